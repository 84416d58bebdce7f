/*
 * Follows the flagged sides of a table of sub-cells as closed loops and cuts each loop into chains
 * of equal flag value. TraceAll scans for a side not yet visited and starts a walk there; Walk
 * emits the flagged sides of one sub-cell, asks Next for the sub-cell that continues from the end
 * vertex, and stops when it would repeat its first side. The segments of all walks gather in one
 * array, from which each finished walk is cut into chains. Sides are directed clockwise, with
 * their own sub-cell on the right.
 */
#include "engine_inproc/cutmesh/SplitChains.h"

#include <algorithm>
#include <climits>

#include "base/Exceptions.h"
#include "base/Owned.h"

namespace InProcess {

namespace {

// Indices into SplitFlags::side and offsets into a visited_ row. The order is clockwise, so each
// side ends where the next one begins, and the bottom ends where the left begins.
constexpr int kLeft = 0, kTop = 1, kRight = 2, kBottom = 3;
// Directions of the turning search, in its cyclic order.
constexpr int kGoRight = 0, kGoUp = 1, kGoLeft = 2, kGoDown = 3;

} // namespace

// Frees what the chain owns but not the record itself, which lies in the array's block.
void SplitChain::DestroyMembers(SplitChain* chain) noexcept
{
    KVS::DynArrayFree(chain->segments);
}

void ReleaseSplitChains(KVS::Array<SplitChain>& chains) noexcept
{
    KVS::FreeEach(chains, [](SplitChain& chain) noexcept { SplitChain::DestroyMembers(&chain); });
    // Set back to empty so that no pointer to freed chains stays behind and the array can be
    // filled again.
    chains = KVS::Array<SplitChain>{};
}

SplitChainTracer::SplitChainTracer(const Table2D<SplitFlags>& flags, int32_t h, KVS::IntPair origin)
    : flags_(flags), h_(h), x0_(origin.first), y0_(origin.second)
{
    if (flags.rowCount < 0 || flags.colCount < 0)
        throw KVS::ERange();
    if (flags.rowCount > 0 && flags.colCount > 0) {
        if (!flags.rows)
            throw KVS::EInvalidPtr();
        for (int32_t r = 0; r < flags.rowCount; ++r)
            if (!flags.rows[r])
                throw KVS::EInvalidPtr();
    }
    if (h < 1)
        throw KVS::EParam();
    // Every corner of the table must be an int32 fine point.
    const int64_t xEnd = int64_t(x0_) + int64_t(flags.colCount) * h;
    // The origin is already int32 and h is positive, so testing the far corner covers the corners
    // between.
    const int64_t yEnd = int64_t(y0_) + int64_t(flags.rowCount) * h;
    if (xEnd > INT32_MAX || yEnd > INT32_MAX)
        throw KVS::EOverflow();
    if (int64_t(flags.colCount) * 4 > INT32_MAX)
        throw KVS::EOverflow();
    sideLimit_ = 4 * int64_t(flags.rowCount) * flags.colCount;
    // One row per table row and four entries per sub-cell: side s of sub-cell (r, c) is at [r][4 *
    // c + s]. An empty table needs none, because TraceAll then has nothing to visit.
    if (flags.rowCount > 0 && flags.colCount > 0) {
        OwnedTable2D<uint8_t> fresh(AllocTable2DFilled<uint8_t>(flags.rowCount, 4 * flags.colCount, 0),
                                    flags.rowCount, 4 * flags.colCount);
        visited_.Swap(fresh);
    }
}

bool SplitChainTracer::Flagged(int32_t r, int32_t c, int side) const noexcept
{
    // Positions outside the table count as not flagged, which lets Search probe all four sub-cells
    // around a vertex on the border.
    return r >= 0 && c >= 0 && r < flags_.rowCount && c < flags_.colCount && flags_.rows[r][c].side[side] != 0;
}

SplitSegment SplitChainTracer::SideSegment(int32_t r, int32_t c, int side) const noexcept
{
    // With origin (0, 0) and h = 10, sub-cell (1, 2) spans x 20 to 30 and y 10 to 20; its left
    // side runs from (20, 10) to (20, 20) and its top from there to (30, 20).
    const int32_t xa = x0_ + c * h_, xb = xa + h_;
    const int32_t ya = y0_ + r * h_, yb = ya + h_;
    const int32_t value = flags_.rows[r][c].side[side];
    switch (side) {
    case kLeft:
        return SplitSegment{xa, ya, xa, yb, value};
    case kTop:
        return SplitSegment{xa, yb, xb, yb, value};
    case kRight:
        return SplitSegment{xb, yb, xb, ya, value};
    default:
        return SplitSegment{xb, ya, xa, ya, value};
    }
}

bool SplitChainTracer::LastEndsAt(int32_t walkStart, int32_t x, int32_t y) const noexcept
{
    // A walk without segments has no end to match, so any side may begin it.
    if (segments_.count == walkStart)
        return true;
    const SplitSegment& last = segments_.items[segments_.count - 1];
    return last.x1 == x && last.y1 == y;
}

void SplitChainTracer::Emit(int32_t r, int32_t c, int side, int32_t walkStart)
{
    // A consistent table never passes over a side twice in one walk, so a
    // walk longer than all sides together is going round a loop that does
    // not close at its start.
    if (int64_t(segments_.count) - walkStart >= sideLimit_)
        throw KVS::EInternal();
    // The first side emitted is what Walk compares against to end. It can differ from the side
    // that TraceAll found, since a run of adjacent sides is emitted from its beginning.
    if (segments_.count == walkStart) {
        startCell_ = KVS::IntPair{r, c};
        startSide_ = side;
    }
    KVS::Append(segments_, SideSegment(r, c, side));
    visited_.rows[r][4 * c + side] = 1;
}

SplitChainTracer::Found SplitChainTracer::Search(int32_t vr, int32_t vc, int firstDirection) const
{
    // Vertex (vr, vc) is the lower-left corner of sub-cell (vr, vc). Each direction is tested on
    // the sub-cell to the right of the travel: going right from the vertex follows the top of the
    // sub-cell below it. If no direction is flagged, the walk has a dead end and the table is
    // inconsistent.
    for (int k = 0; k < 4; ++k) {
        switch ((firstDirection + k) % 4) {
        case kGoRight:
            if (Flagged(vr - 1, vc, kTop))
                return Found{KVS::IntPair{vr - 1, vc}, kTop};
            break;
        case kGoUp:
            if (Flagged(vr, vc, kLeft))
                return Found{KVS::IntPair{vr, vc}, kLeft};
            break;
        case kGoLeft:
            if (Flagged(vr, vc - 1, kBottom))
                return Found{KVS::IntPair{vr, vc - 1}, kBottom};
            break;
        default:
            if (Flagged(vr - 1, vc - 1, kRight))
                return Found{KVS::IntPair{vr - 1, vc - 1}, kRight};
            break;
        }
    }
    throw KVS::EInternal();
}

// From the end of side `lastSide` of sub-cell (r, c), one turn right of its
// direction first. The four edges at a vertex belong to four different
// sub-cells, so the sub-cell found also tells which of its sides it is.
SplitChainTracer::Found SplitChainTracer::Next(int32_t r, int32_t c, int lastSide) const
{
    KVS::IntPair cell;
    int32_t vr, vc;  // the vertex the search turns at
    switch (lastSide) {
    case kLeft:  // going up
        cell = NextFromRight(r, c);
        vr = r + 1, vc = c;
        break;
    case kTop:  // going right
        cell = NextFromDown(r, c);
        vr = r + 1, vc = c + 1;
        break;
    case kRight:  // going down
        cell = NextFromLeft(r, c);
        vr = r, vc = c + 1;
        break;
    default:  // going left
        cell = NextFromUp(r, c);
        vr = r, vc = c;
        break;
    }
    // For vertex (3, 5), sub-cell (2, 5) gives its top, (2, 4) its right, (3, 5) its left and (3,
    // 4) its bottom.
    const int side = cell.first == vr - 1 ? (cell.second == vc ? kTop : kRight) : (cell.second == vc ? kLeft : kBottom);
    return Found{cell, side};
}

// The direction in the names of these four is the one tried first, not the one travelled.
// NextFromRight, for instance, serves a walk that goes up the left side, because a right turn from
// up is right.
KVS::IntPair SplitChainTracer::NextFromUp(int32_t r, int32_t c) const
{
    return Search(r, c, kGoUp).cell;
}
KVS::IntPair SplitChainTracer::NextFromLeft(int32_t r, int32_t c) const
{
    return Search(r, c + 1, kGoLeft).cell;
}
KVS::IntPair SplitChainTracer::NextFromDown(int32_t r, int32_t c) const
{
    return Search(r + 1, c + 1, kGoDown).cell;
}
KVS::IntPair SplitChainTracer::NextFromRight(int32_t r, int32_t c) const
{
    return Search(r + 1, c, kGoRight).cell;
}

void SplitChainTracer::TraceAll()
{
    for (int32_t r = 0; r < flags_.rowCount; ++r) {
        for (int32_t c = 0; c < flags_.colCount; ++c) {
            for (int side = 0; side < 4; ++side) {
                // The visited test keeps a later sub-cell of a loop already walked from tracing
                // that loop again. A sub-cell starts at most one walk.
                if (flags_.rows[r][c].side[side] != 0 && !visited_.rows[r][4 * c + side]) {
                    Walk(r, c);
                    break;
                }
            }
        }
    }
}

void SplitChainTracer::Walk(int32_t r, int32_t c)
{
    const int32_t b = segments_.count;
    for (;;) {
        const bool L = Flagged(r, c, kLeft), T = Flagged(r, c, kTop), Rt = Flagged(r, c, kRight),
                   B = Flagged(r, c, kBottom);
        const auto run = [&](std::initializer_list<int> sides) {
            for (int side : sides)
                Emit(r, c, side, b);
        };
        const int32_t xa = x0_ + c * h_, xb = xa + h_, ya = y0_ + r * h_, yb = ya + h_;
        int last = -1;
        // One bit per side: left 1, top 2, right 4, bottom 8. Adjacent flagged sides are emitted
        // as one connected run in clockwise order, starting after the gap: left, top and bottom
        // make 11, and the run is bottom, left, top. `last` is the side where the run ends, from
        // which Next goes on.
        const int pattern = (L ? 1 : 0) | (T ? 2 : 0) | (Rt ? 4 : 0) | (B ? 8 : 0);
        switch (pattern) {
        case 15:
            run({kLeft, kTop, kRight, kBottom});
            last = -2;  // the walk ends at once
            break;
        case 1 | 2 | 4:
            run({kLeft, kTop, kRight});
            last = kRight;
            break;
        case 1 | 2 | 8:
            run({kBottom, kLeft, kTop});
            last = kTop;
            break;
        case 1 | 4 | 8:
            run({kRight, kBottom, kLeft});
            last = kLeft;
            break;
        case 2 | 4 | 8:
            run({kTop, kRight, kBottom});
            last = kBottom;
            break;
        case 1 | 2:
            run({kLeft, kTop});
            last = kTop;
            break;
        case 2 | 4:
            run({kTop, kRight});
            last = kRight;
            break;
        case 4 | 8:
            run({kRight, kBottom});
            last = kBottom;
            break;
        case 1 | 8:
            run({kBottom, kLeft});
            last = kLeft;
            break;
        case 1:
        case 2:
        case 4:
        case 8:
            last = pattern == 1 ? kLeft : pattern == 2 ? kTop : pattern == 4 ? kRight : kBottom;
            Emit(r, c, last, b);
            break;
        case 1 | 4: {
            // Left and right do not touch, so just one of them continues the walk: left starts at
            // (xa, ya) and right at (xb, yb), and the one that starts where the last segment ended
            // is taken. The other side is left for another pass or another walk. Top and bottom
            // below are chosen in the same way.
            const bool leftDone = visited_.rows[r][4 * c + kLeft] != 0;
            if (!leftDone && LastEndsAt(b, xa, ya)) {
                last = kLeft;
            } else {
                if (visited_.rows[r][4 * c + kRight] || !LastEndsAt(b, xb, yb))
                    throw KVS::EInternal();
                last = kRight;
            }
            Emit(r, c, last, b);
            break;
        }
        case 2 | 8:
            if (!visited_.rows[r][4 * c + kTop] && LastEndsAt(b, xa, yb)) {
                last = kTop;
            } else {
                if (visited_.rows[r][4 * c + kBottom] || !LastEndsAt(b, xb, ya))
                    throw KVS::EInternal();
                last = kBottom;
            }
            Emit(r, c, last, b);
            break;
        default:
            throw KVS::EInternal();
        }
        if (last == -2)
            break;
        const SplitSegment& end = segments_.items[segments_.count - 1];
        const SplitSegment& start = segments_.items[b];
        // Being back at the start point is not enough, because a loop can pass through its first
        // vertex and go on. The walk is closed only if the next side is also the first one
        // emitted.
        const bool atStart = end.x1 == start.x0 && end.y1 == start.y0;
        const Found next = Next(r, c, last);
        if (atStart && next.cell.first == startCell_.first && next.cell.second == startCell_.second &&
            next.side == startSide_)
            break;
        r = next.cell.first;
        c = next.cell.second;
    }

    // The run that the walk's start cut in two becomes one: its tail goes to
    // the front.
    const int32_t n = segments_.count;
    // If the values run 5, 5, 7, 7, 5, the last segment moves to the front and gives 5, 5, 5, 7,
    // 7, so two chains result instead of three. The loop is closed, so the moved tail ends where
    // the old first segment starts.
    const int32_t value = segments_.items[b].value;
    bool uniform = true;
    for (int32_t k = b; k < n && uniform; ++k)
        uniform = segments_.items[k].value == value;
    if (!uniform) {
        int32_t tail = n;
        while (tail > b && segments_.items[tail - 1].value == value)
            --tail;
        if (tail < n)
            MoveBlock(b, tail, n - tail);
    }
    CutIntoChains(b);
}

void SplitChainTracer::MoveBlock(int32_t destination, int32_t first, int32_t count)
{
    // The block moves down to `destination`, and the segments it passes shift up behind it, both
    // keeping their order. The rotation needs destination <= first, and `count > n - first` avoids
    // a sum that could overflow.
    const int32_t n = segments_.count;
    if (destination < 0 || first < 0 || count < 0 || destination > n || first > n || count > n - first ||
        destination > first)
        throw KVS::ERange();
    std::rotate(segments_.items + destination, segments_.items + first, segments_.items + first + count);
}

void SplitChainTracer::CutIntoChains(int32_t first)
{
    // Starts at the walk's own first segment, since those of earlier walks are still in the array
    // and have been cut already.
    const int32_t n = segments_.count;
    for (int32_t k = first; k < n;) {
        int32_t end = k + 1;
        while (end < n && segments_.items[end].value == segments_.items[k].value)
            ++end;
        KVS::OwnedRecord<SplitChain> chain(SplitChain{segments_.items[k].value, KVS::Array<SplitEdge>{}});
        KVS::AssignGenerated(chain->segments, end - k, [&](SplitEdge* slot, int32_t i) {
            const SplitSegment& s = segments_.items[k + i];
            *slot = SplitEdge{s.x0, s.y0, s.x1, s.y1};
        });
        // The record is released only after the append has succeeded; if the append throws,
        // `chain` still owns its edges and frees them.
        KVS::Append(chains_, *chain);
        chain.Release();
        k = end;
    }
}

KVS::Array<SplitChain> SplitChainTracer::TakeChains()
{
    KVS::Array<SplitChain> out{};
    // Copied before chains_ is released, so a failing copy leaves the chains with the tracer.
    KVS::AssignCopy(out, chains_.count, chains_.items);
    // The copies now own the segment arrays: only the block goes.
    KVS::OwnedArray<SplitChain> block(chains_.Release());
    return out;
}

KVS::Array<SplitChain>& TraceSplitChains(KVS::Array<SplitChain>& result, const Table2D<SplitFlags>& flags,
                                         int32_t h, KVS::IntPair origin)
{
    // The old chains go first, so `result` is empty if the tracer throws.
    ReleaseSplitChains(result);
    SplitChainTracer tracer(flags, h, origin);
    tracer.TraceAll();
    result = tracer.TakeChains();
    return result;
}

} // namespace InProcess
