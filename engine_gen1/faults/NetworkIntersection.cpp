#include "engine_gen1/faults/NetworkIntersection.h"

#include <climits>
#include <cmath>

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "engine_gen1/faults/FacetLoopTracing.h"
#include "engine_gen1/faults/FacetRetriangulation.h"
#include "engine_gen1/faults/FaultPredicates.h"

namespace KVG {

namespace {

// Every point these passes compare with one another is a loop or triangle
// vertex built from int32 input or from a crossing point of 128-bit
// numerators, so no checked difference of theirs can overflow and two of
// them are equal exactly when all their words are: the first word of each
// component rules out almost every pair before the full comparison.
bool SameVertex(const ExactPoint3& a, const ExactPoint3& b)
{
    return a.X.h[0] == b.X.h[0] && a.Y.h[0] == b.Y.h[0] && a.Z.h[0] == b.Z.h[0] && a.W.h[0] == b.W.h[0] &&
           ExactPoint3::Equals(a, b);
}

// No edge of the considered loops leaves j off the line of `extended`.
bool JunctionFree(const FacetLoops* faults, int32_t faultCount, const ExactPoint3& j, const ExactEdge& extended)
{
    for (int32_t f = 0; f < faultCount; ++f) {
        for (const FacetLoop& loop : faults[f].loops) {
            for (const FlaggedExactEdge& e : loop) {
                if (SameVertex(e.start, j) && !ExactEdge::LineContains(extended, e.end))
                    return false;
            }
        }
    }
    return true;
}

void SimplifyLoop(FlaggedExactEdgeArray& loop, const FacetLoops* faults, int32_t faultCount)
{
    while (loop.count > 1) {
        const FlaggedExactEdge& last = loop.items[loop.count - 1];
        const FlaggedExactEdge& first = loop.items[0];
        if (last.flag != first.flag || !ExactEdge::PointAhead(last.Edge(), first.end) ||
            !JunctionFree(faults, faultCount, first.start, last.Edge()))
            break;
        loop.items[0].start = last.start;
        --loop.count;
    }
    for (int32_t b = 1; b < loop.count;) {
        const FlaggedExactEdge& prev = loop.items[b - 1];
        const FlaggedExactEdge& cur = loop.items[b];
        if (prev.flag == cur.flag && ExactEdge::PointAhead(prev.Edge(), cur.end) &&
            JunctionFree(faults, faultCount, prev.end, prev.Edge())) {
            loop.items[b - 1].end = cur.end;
            loop.Erase(b);
        } else {
            ++b;
        }
    }
}

} // namespace

void SimplifyFacetLoops(FacetLoops* faults, int32_t faultCount, int32_t fault)
{
    if (fault < 0 || fault >= faultCount)
        throw KVS::ERange();
    for (FacetLoop& loop : faults[fault].loops)
        SimplifyLoop(AsEdgeArray(loop), faults, faultCount);
}

namespace {

const ExactPoint3& Vertex(const ExactTriangle& t, int k)
{
    return k == 0 ? t.V0 : k == 1 ? t.V1 : t.V2;
}

double Measure(const ExactTriangle& t)
{
    const IntPoint3 a = ToIntPoint(t.V0), b = ToIntPoint(t.V1), c = ToIntPoint(t.V2);
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    return std::sqrt(x * x + y * y + z * z);
}

// The first triangle in list order with the directed edge b → a.
int32_t FindReverse(const FlaggedFault& triangles, const ExactPoint3& a, const ExactPoint3& b)
{
    for (int32_t i = 0; i < triangles.itemCount; ++i) {
        const ExactTriangle& t = triangles.items[i];
        if ((SameVertex(t.V0, b) && SameVertex(t.V1, a)) || (SameVertex(t.V1, b) && SameVertex(t.V2, a)) ||
            (SameVertex(t.V2, b) && SameVertex(t.V0, a)))
            return i;
    }
    return INT32_MAX;
}

// The spread as the recursion it replaces would run it: a triangle's measure,
// then each unflagged edge in order, each neighbour's whole subtree summed
// into its parent when it is done.
template <bool WithMeasure>
double Spread(KVS::Array<int32_t>& labels, const FlaggedFault& triangles, int32_t seed, int32_t label)
{
    if (seed < 0 || seed >= triangles.itemCount || labels.count != triangles.itemCount)
        throw KVS::ERange();
    struct Frame {
        int32_t triangle;
        int32_t edge;
        double sum;
    };
    KVS::OwnedArray<Frame> stack;
    double total = 0.0;
    labels.items[seed] = label;
    KVS::Append(stack, Frame{seed, 0, WithMeasure ? Measure(triangles.items[seed]) : 0.0});
    while (stack.count > 0) {
        Frame& top = stack.items[stack.count - 1];
        if (top.edge == 3) {
            const double sum = top.sum;
            --stack.count;
            if (stack.count > 0)
                stack.items[stack.count - 1].sum += sum;
            else
                total = sum;
            continue;
        }
        const int k = top.edge++;
        const ExactTriangle& t = triangles.items[top.triangle];
        if (t.edgeFlag[k] != 0)
            continue;
        const int32_t next = FindReverse(triangles, Vertex(t, k), Vertex(t, (k + 1) % 3));
        if (next == INT32_MAX || labels.items[next] != INT32_MAX)
            continue;
        labels.items[next] = label;
        const double own = WithMeasure ? Measure(triangles.items[next]) : 0.0;
        KVS::Append(stack, Frame{next, 0, own});
    }
    return total;
}

} // namespace

void LabelComponent(KVS::Array<int32_t>& labels, const FlaggedFault& triangles, int32_t seed, int32_t label)
{
    Spread<false>(labels, triangles, seed, label);
}

double LabelComponentArea(KVS::Array<int32_t>& labels, const FlaggedFault& triangles, int32_t seed, int32_t label)
{
    return Spread<true>(labels, triangles, seed, label);
}

namespace {

struct FacetTriangles {
    KVS::Array<KVS::Array<ExactTriangle>> facets;
    ~FacetTriangles() { ArrayHeaders::Free(facets.items, facets.count); }
};

// Every facet of the fault re-triangulated against its loops and joined into
// one list, one group per facet in facet order.
void RetriangulateFault(FlaggedFault& joined, const SourceFault& fault, const FacetLoops& loops)
{
    joined.Clear();
    if (loops.facetLoopRanges.count != fault.groupCount)
        throw KVS::EInternal();
    FacetTriangles parts;
    parts.facets.items = AllocEmptyArrays<ExactTriangle>(fault.groupCount);
    parts.facets.count = fault.groupCount;
    int32_t total = 0;
    for (int32_t k = 0; k < fault.groupCount; ++k) {
        const KVS::IntPair range = fault.groups[k];
        if (range.first < 0 || range.first > range.second || range.second > fault.itemCount)
            throw KVS::ERange();
        RetriangulateFacet(parts.facets.items[k],
                           KVS::ArraySlice<const IntTriangle3>{range.first, range.second, fault.items}, loops.loops,
                           loops.facetLoopRanges.items[k]);
        if (KVS::AddInt32Checked(&total, total, parts.facets.items[k].count))
            throw KVS::EOverflow();
    }
    joined.Assign(total, fault.groupCount, [&](ExactTriangle* items, KVS::IntPair* groups) {
        int32_t at = 0;
        for (int32_t k = 0; k < parts.facets.count; ++k) {
            const KVS::Array<ExactTriangle>& f = parts.facets.items[k];
            for (int32_t i = 0; i < f.count; ++i)
                items[at + i] = f.items[i];
            groups[k] = KVS::IntPair{at, at + f.count};
            at += f.count;
        }
    });
}

bool HasFlaggedEdge(const ExactTriangle& t)
{
    return t.edgeFlag[0] != 0 || t.edgeFlag[1] != 0 || t.edgeFlag[2] != 0;
}

// The triangles of `faults` labelled `keep`, flags dropped, group by group,
// groups left empty omitted.
void KeepLabelled(TrimmedFault& result, const FlaggedFault& fault, const KVS::Array<int32_t>& labels, int32_t keep)
{
    int32_t items = 0, groups = 0;
    for (int32_t g = 0; g < fault.groupCount; ++g) {
        int32_t inGroup = 0;
        for (int32_t i = fault.groups[g].first; i < fault.groups[g].second; ++i)
            inGroup += labels.items[i] == keep;
        items += inGroup;
        groups += inGroup > 0;
    }
    result.Assign(items, groups, [&](PlainExactTriangle* out, KVS::IntPair* ranges) {
        int32_t at = 0, group = 0;
        for (int32_t g = 0; g < fault.groupCount; ++g) {
            const int32_t begin = at;
            for (int32_t i = fault.groups[g].first; i < fault.groups[g].second; ++i) {
                if (labels.items[i] == keep)
                    out[at++] = fault.items[i].Vertices();
            }
            if (at > begin)
                ranges[group++] = KVS::IntPair{begin, at};
        }
    });
}

void KeepWhole(TrimmedFault& result, const FlaggedFault& fault)
{
    result.Assign(fault.itemCount, fault.groupCount, [&](PlainExactTriangle* out, KVS::IntPair* ranges) {
        for (int32_t i = 0; i < fault.itemCount; ++i)
            out[i] = fault.items[i].Vertices();
        for (int32_t g = 0; g < fault.groupCount; ++g)
            ranges[g] = fault.groups[g];
    });
}

struct Labels : KVS::OwnedExactArray<int32_t> {
    explicit Labels(int32_t n)
    {
        KVS::AssignRepeated(Plain(), n, INT32_MAX);
    }
};

struct LoopsArray {
    KVS::OwnedBlock<FacetLoops> block;
    FacetLoops* items = nullptr;
    int32_t count = 0;
    explicit LoopsArray(int32_t n) : block(KVS::OwnedBlock<FacetLoops>::Adopt(KVS::AllocBlock<FacetLoops>(n)))
    {
        items = block.Get();
        for (; count < n; ++count)
            ::new (static_cast<void*>(items + count)) FacetLoops();
    }
    ~LoopsArray()
    {
        for (int32_t i = count; i > 0; --i)
            items[i - 1].~FacetLoops();
    }
};

// The outline of a trimmed fault: its directed edges that no other triangle
// has reversed, the interior on their left. The trimmed fault comes from the
// caller, so its points are compared in full.
void TrimmedOutline(ExactEdgeArray& outline, const TrimmedFault& fault)
{
    outline.count = 0;
    for (int32_t t = 0; t < fault.itemCount; ++t) {
        const PlainExactTriangle& tri = fault.items[t];
        const ExactEdge edges[3] = {{tri.V0, tri.V1}, {tri.V1, tri.V2}, {tri.V2, tri.V0}};
        for (const ExactEdge& e : edges) {
            int32_t found = -1;
            for (int32_t i = outline.count - 1; i >= 0 && found < 0; --i) {
                if (ExactPoint3::Equals(outline.items[i].start, e.end) &&
                    ExactPoint3::Equals(outline.items[i].end, e.start))
                    found = i;
            }
            if (found >= 0)
                outline.Erase(found);
            else
                outline.Append(e);
        }
    }
}

// Each loop edge's flag: whether it runs along an outline edge
// (EdgeOnOutline). Its start lies on the outline edge, so the boxes of the
// two meet; the outline edges whose box misses the start are passed over
// without the exact test, in the same order.
void FlagOutlineEdges(FacetLoops& loops, const ExactEdgeArray& outline, KVS::DynArray<CutBox>& boxes,
                      BoxRejection rejection)
{
    if (rejection == BoxRejection::Off) {
        for (FacetLoop& loop : loops.loops) {
            for (FlaggedExactEdge& e : loop)
                e.flag = EdgeOnOutline(outline, e) ? 1 : 0;
        }
        return;
    }
    boxes.count = 0;
    for (const ExactEdge& b : outline)
        KVS::Append(boxes, CutBox::Of(b.start).Joined(CutBox::Of(b.end)));
    for (FacetLoop& loop : loops.loops) {
        for (FlaggedExactEdge& e : loop) {
            const CutBox at = CutBox::Of(e.start);
            bool on = false;
            for (int32_t i = 0; i < outline.count && !on; ++i) {
                if (!boxes.items[i].Meets(at))
                    continue;
                const ExactEdge& b = outline.items[i];
                on = ExactEdge::ContainsPoint(b, e.start) && ExactEdge::ContainsPoint(ExactEdge{e.start, b.end}, e.end);
            }
            e.flag = on ? 1 : 0;
        }
    }
}

} // namespace

TrimmedFault& IntersectFaultWithNetwork(TrimmedFault& result, int32_t index, const SourceFault* sourceFaults,
                                        int32_t sourceCount, const TrimmedFault* trimmedFaults,
                                        int32_t trimmedCount, BoxRejection rejection)
{
    result.Clear();
    LoopsArray loops(1);
    CutFaultFacets(loops.items[0], index, sourceFaults, sourceCount, trimmedFaults, trimmedCount, rejection);
    SimplifyFacetLoops(loops.items, 1, 0);
    KVS::OwnedGroupedList<FlaggedFault> joined;
    RetriangulateFault(joined, sourceFaults[index], loops.items[0]);
    Labels labels(joined.itemCount);
    int32_t next = 0, best = 0;
    double bestMeasure = 0.0;
    for (int32_t t = 0; t < joined.itemCount; ++t) {
        if (labels.items[t] != INT32_MAX || !HasFlaggedEdge(joined.items[t]))
            continue;
        const int32_t label = next++;
        const double measure = LabelComponentArea(labels, joined, t, label);
        if (measure > bestMeasure) {
            bestMeasure = measure;
            best = label;
        }
    }
    if (next == 0)
        KeepWhole(result, joined);
    else
        KeepLabelled(result, joined, labels, best);
    return result;
}

KVS::Array<TrimmedFault>& IntersectFaultNetwork(KVS::Array<TrimmedFault>& result, const SourceFault* sourceFaults,
                                                int32_t sourceCount, const TrimmedFault* trimmedFaults,
                                                int32_t trimmedCount, BoxRejection rejection)
{
    KVS::GroupedListArray::Clear(result);
    if (sourceCount < 0)
        throw KVS::EInternal();
    LoopsArray loops(sourceCount);
    {
        KVS::OwnedArrayOf<ExactEdgeArray> outline;
        KVS::OwnedArray<CutBox> outlineBoxes;
        for (int32_t i = 0; i < sourceCount; ++i) {
            CutFaultFacets(loops.items[i], i, sourceFaults, sourceCount, trimmedFaults, trimmedCount, rejection);
            // Fault i is cut, so it is one of the trimmed faults' count; its
            // own trimmed version must be there too.
            if (i >= trimmedCount)
                throw KVS::EInternal();
            TrimmedOutline(outline, trimmedFaults[i]);
            FlagOutlineEdges(loops.items[i], outline, outlineBoxes, rejection);
        }
    }
    for (int32_t i = 0; i < sourceCount; ++i)
        SimplifyFacetLoops(loops.items, sourceCount, i);
    // Each fault made owns its triangles: they go with the list on a throw.
    KVS::OwnedListArrayOf<KVS::DynArray<TrimmedFault>> made;
    for (int32_t i = 0; i < sourceCount; ++i) {
        KVS::OwnedGroupedList<FlaggedFault> joined;
        RetriangulateFault(joined, sourceFaults[i], loops.items[i]);
        if (joined.itemCount == 0)
            throw KVS::EInternal();
        Labels labels(joined.itemCount);
        int32_t seed = -1;
        for (int32_t t = 0; t < joined.itemCount && seed < 0; ++t) {
            if (HasFlaggedEdge(joined.items[t]))
                seed = t;
        }
        if (seed < 0)
            throw KVS::EInternal();
        LabelComponent(labels, joined, seed, 0);
        KVS::OwnedGroupedList<TrimmedFault> kept;
        KeepLabelled(kept, joined, labels, 0);
        KVS::AppendMove(made, kept.Plain());
    }
    const KVS::DynArray<TrimmedFault> handed = made.Release();
    result.items = handed.items;
    result.count = handed.count;
    return result;
}

} // namespace KVG
