/*
 * Walks the outline sides of a quad mesh into closed loops and cuts each loop into runs with equal
 * links. The builder does all its work in its constructor: it scans for an outline side not yet
 * done, and TraceLoop emits sides quad by quad, using TurnAroundCorner to find the next quad,
 * until the loop is back at its first corner. AlignAndCut then records the runs. Edges and their
 * links sit in two parallel arrays that must change together, and the done flags keep a side from
 * being emitted twice.
 */
#include "engine_gen1/meshes/QuadOutlines.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "base/Owned.h"

namespace KVG
{

namespace
{

// Both slots must agree, so the two sides of one fault, which hold its number in opposite slots,
// never share a run.
bool SameLink(QuadLink a, QuadLink b) noexcept
{
    return a.first == b.first && a.second == b.second;
}

int32_t RunValue(int32_t v, int32_t quadCount) noexcept
{
    return v == INT_MAX ? INT_MAX : v - quadCount;
}

} // namespace

int32_t OutlineRunArray::Append(KVS::DynArray<OutlineRun>& runs, int32_t a, int32_t b, int32_t c, int32_t d)
{
    return KVS::Append(runs, OutlineRun{a, b, c, d});
}

void AssignOutline(QuadOutline& outline, const KVS::IntPair* edges, int32_t edgeCount, const OutlineRun* runs,
                   int32_t runCount)
{
    outline.Assign(edgeCount, runCount, [&](KVS::IntPair* items, OutlineRun* groups) {
        std::copy(edges, edges + edgeCount, items);
        std::copy(runs, runs + runCount, groups);
    });
}

QuadOutlineBuilder::QuadOutlineBuilder(const MeshQuad* quads, int32_t quadCount) : quads_(quads), quadCount_(quadCount)
{
    if (quadCount < 0)
        throw KVS::ERange();
    if (quadCount > 0)
        sideDone_ = KVS::OwnedBlock<uint8_t>::Adopt(static_cast<uint8_t*>(KVS::MemAllocZeroed(size_t(quadCount), 4)));
    for (int32_t q = 0; q < quadCount; ++q) {
        for (int32_t k = 0; k < 4; ++k) {
            if (IsOutlineLink(quads[q].links[k]) && !sideDone_[4 * q + k]) {
                TraceLoop(q);
                // Each TraceLoop call marks at least one side of q done or throws, so these
                // restarts come to an end.
                k = -1; // the same quad again from side 0
            }
        }
    }
}

void QuadOutlineBuilder::Emit(int32_t quad, int32_t side)
{
    const MeshQuad& q = quads_[quad];
    KVS::Append(edges_, KVS::IntPair{q.corners[side], q.corners[(side + 1) & 3]});
    // If appending the link throws, the guard takes the edge off again, so the two arrays keep
    // equal lengths.
    KVS::ScopeGuard undo([&] { --edges_.count; });
    KVS::Append(edgeLinks_, q.links[side]);
    undo.Dismiss();
    sideDone_[4 * quad + side] = 1;
}

int32_t QuadOutlineBuilder::TurnAroundCorner(int32_t quad, int32_t last, int32_t& side) const
{
    // Around one corner the walk crosses inner sides only; more crossings than
    // quads means the links go round in a circle.
    QuadLink across = quads_[quad].links[(last + 1) & 3];
    // Across side s the neighbour is met at its side s + 2, so its side leaving the same corner
    // has the number `last`, and one less at each further crossing. After a bottom side 0 the walk
    // tests side 0 of the right neighbour, then side 3 of the quad below that.
    int32_t tested = last;
    for (int32_t steps = 0; steps <= quadCount_; ++steps) {
        if (IsOutlineLink(across))
            throw KVS::EInternal();
        const int32_t next = LinkedQuad(across);
        if (next < 0 || next >= quadCount_)
            throw KVS::EInternal();
        if (IsOutlineLink(quads_[next].links[tested])) {
            side = tested;
            return next;
        }
        across = quads_[next].links[tested];
        tested = (tested + 3) & 3;
    }
    throw KVS::EInternal();
}

void QuadOutlineBuilder::TraceLoop(int32_t start)
{
    const int32_t loopStart = edges_.count;
    int32_t quad = start;
    for (;;) {
        const MeshQuad& q = quads_[quad];
        bool outline[4];
        int32_t outlineCount = 0, runStarts = 0, runStart = 0;
        for (int32_t k = 0; k < 4; ++k)
            outlineCount += (outline[k] = IsOutlineLink(q.links[k])) ? 1 : 0;
        for (int32_t k = 0; k < 4; ++k)
            if (outline[k] && !outline[(k + 3) & 3]) {
                ++runStarts;
                runStart = k;
            }
        const bool empty = edges_.count == loopStart;
        auto continues = [&](int32_t side) {
            return !sideDone_[4 * quad + side] && (empty || q.corners[side] == edges_.items[edges_.count - 1].second);
        };
        int32_t last;
        if (outlineCount == 4) {
            for (int32_t k = 0; k < 4; ++k) {
                if (sideDone_[4 * quad + k])
                    throw KVS::EInternal();
                Emit(quad, k);
            }
            last = 3;
        } else if (runStarts == 1) {
            // The sides of a single run are emitted in walking order, also past side 3: outline
            // sides 3 and 0 start at 3 and end with last = 0. The loop stops because at least one
            // side is not outline.
            if (!continues(runStart))
                throw KVS::EInternal();
            int32_t k = runStart;
            do {
                if (sideDone_[4 * quad + k])
                    throw KVS::EInternal();
                Emit(quad, k);
                last = k;
                k = (k + 1) & 3;
            } while (outline[k]);
        } else if (runStarts == 2) {
            // Two runs mean two opposite outline sides, which may belong to different loops. Only
            // the one starting at the corner where the last edge ended is emitted; at the start of
            // a loop either will do.
            const int32_t lo = outline[0] ? 0 : 1;
            if (continues(lo))
                last = lo;
            else if (continues(lo + 2))
                last = lo + 2;
            else
                throw KVS::EInternal();
            Emit(quad, last);
        } else {
            throw KVS::EInternal();
        }
        if (edges_.items[edges_.count - 1].second == edges_.items[loopStart].first)
            break;
        int32_t side = 0;
        quad = TurnAroundCorner(quad, last, side);
    }
    AlignAndCut(loopStart);
}

void QuadOutlineBuilder::AlignAndCut(int32_t loopStart)
{
    const int32_t end = edges_.count;
    const int32_t n = end - loopStart;
    const QuadLink head = edgeLinks_.items[loopStart];
    // A trace can start in the middle of a run. Edges at the end with the head's link are moved to
    // the front, so links A A B B A become A A A B B, cut into runs of three and two. If all links
    // are equal, nothing needs to move.
    int32_t tail = 0;
    while (tail < n && SameLink(edgeLinks_.items[end - 1 - tail], head))
        ++tail;
    if (tail < n) {
        std::rotate(edges_.items + loopStart, edges_.items + end - tail, edges_.items + end);
        std::rotate(edgeLinks_.items + loopStart, edgeLinks_.items + end - tail, edgeLinks_.items + end);
    }
    int32_t first = loopStart;
    for (int32_t e = loopStart + 1; e <= end; ++e) {
        // Testing e == end first closes the last run without reading a link past the end.
        if (e == end || !SameLink(edgeLinks_.items[e], edgeLinks_.items[first])) {
            const QuadLink l = edgeLinks_.items[first];
            OutlineRunArray::Append(runs_, RunValue(l.first, quadCount_), RunValue(l.second, quadCount_), first, e);
            first = e;
        }
    }
}

QuadOutline& TraceCellRegionOutline(QuadOutline& out, const MeshQuad* quads, int32_t quadCount)
{
    // Tracing finishes before `out` is touched, so links that do not close leave the old outline
    // in place.
    QuadOutlineBuilder builder(quads, quadCount);
    AssignOutline(out, builder.Edges().items, builder.Edges().count, builder.Runs().items, builder.Runs().count);
    return out;
}

} // namespace KVG
