/*
 * Cuts the triangulated facets of one fault along its crossings with other faults and turns the
 * resulting edges into loops. CutFaultFacets starts each triangle with its three plain edges, lets
 * InsertCutSegment add the stretches that lie on the trimmed surfaces of the other faults, and
 * merges the triangles of a facet so that inner plain edges vanish and cut edges stay.
 * TraceFacetLoops then reads the merged edges. The optional boxes only skip triangles that cannot
 * touch, which is why a box must err on the large side. Edges carry flag 0 while plain and flag 1
 * once cut.
 */
#include "engine_gen1/faults/FacetCutting.h"

#include <algorithm>
#include <climits>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/faults/FacetLoopTracing.h"
#include "geometry/FineVec3.h"
#include "geometry/TriplePoint.h"

namespace KVG {

// Meets every box, is neutral in Common and absorbs any other box in Joined, so one unknown corner
// keeps a joined box unbounded.
CutBox CutBox::Everything() noexcept
{
    return CutBox{INT64_MIN, INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MAX};
}

CutBox CutBox::Of(const IntTriangle3& t) noexcept
{
    return CutBox{std::min({t.A.x, t.B.x, t.C.x}), std::min({t.A.y, t.B.y, t.C.y}), std::min({t.A.z, t.B.z, t.C.z}),
                  std::max({t.A.x, t.B.x, t.C.x}), std::max({t.A.y, t.B.y, t.C.y}), std::max({t.A.z, t.B.z, t.C.z})};
}

CutBox CutBox::Of(const ExactPoint3& p) noexcept
{
    IntPoint3 q;
    try {
        q = ToIntPoint(p);
    } catch (const EFineOverflow&) {
        // Outside int32: nothing is ruled out.
        return Everything();
    } catch (const KVS::EDivisionByZero&) {
        // No point at all (W = 0): nothing is ruled out either.
        return Everything();
    }
    // The margin of one absorbs the rounding: x = 7/2 becomes 3 or 4, and both 2 .. 4 and 3 .. 5
    // hold it. It is added in 64 bits so that the int32 limits do not overflow.
    return CutBox{int64_t(q.x) - 1, int64_t(q.y) - 1, int64_t(q.z) - 1,
                  int64_t(q.x) + 1, int64_t(q.y) + 1, int64_t(q.z) + 1};
}

CutBox CutBox::Of(const PlainExactTriangle& t)
{
    // The closed triangle tests hold every point for a triangle without
    // area, so such a triangle must meet every box.
    FineVec3<26> n;
    ScaledDifference(t.V1, t.V0).Cross(n, ScaledDifference(t.V2, t.V0));
    if (n.x.IsZero() && n.y.IsZero() && n.z.IsZero())
        return Everything();
    return Of(t.V0).Joined(Of(t.V1)).Joined(Of(t.V2));
}

// Bounds are inclusive, so boxes that share only a face or a corner meet; a contact at a single
// point must still reach the exact tests.
bool CutBox::Meets(const CutBox& o) const noexcept
{
    return minX <= o.maxX && o.minX <= maxX && minY <= o.maxY && o.minY <= maxY && minZ <= o.maxZ &&
           o.minZ <= maxZ;
}

CutBox CutBox::Common(const CutBox& o) const noexcept
{
    return CutBox{std::max(minX, o.minX), std::max(minY, o.minY), std::max(minZ, o.minZ),
                  std::min(maxX, o.maxX), std::min(maxY, o.maxY), std::min(maxZ, o.maxZ)};
}

CutBox CutBox::Joined(const CutBox& o) const noexcept
{
    return CutBox{std::min(minX, o.minX), std::min(minY, o.minY), std::min(minZ, o.minZ),
                  std::max(maxX, o.maxX), std::max(maxY, o.maxY), std::max(maxZ, o.maxZ)};
}

FaultCutBoxes::~FaultCutBoxes()
{
    Clear();
}

void FaultCutBoxes::Clear() noexcept
{
    ArrayHeaders::Free(source.items, source.count);
    ArrayHeaders::Free(trimmed.items, trimmed.count);
    source = {};
    trimmed = {};
}

// Box i of fault f sits at the same indices as its triangle. Each count is set before its boxes
// are computed, so that if a computation throws, Clear still frees what was allocated.
void FaultCutBoxes::Build(const SourceFault* sourceFaults, int32_t sourceCount, const TrimmedFault* trimmedFaults,
                          int32_t trimmedCount)
{
    Clear();
    if (sourceCount < 0 || trimmedCount < 0)
        throw KVS::ERange();
    source.items = AllocEmptyArrays<CutBox>(sourceCount);
    source.count = sourceCount;
    trimmed.items = AllocEmptyArrays<CutBox>(trimmedCount);
    trimmed.count = trimmedCount;
    for (int32_t f = 0; f < sourceCount; ++f) {
        const SourceFault& fault = sourceFaults[f];
        KVS::AssignGenerated(source.items[f], fault.itemCount, [&fault](CutBox* slot, int32_t i) {
            *slot = CutBox::Of(fault.items[i]);
        });
    }
    for (int32_t f = 0; f < trimmedCount; ++f) {
        const TrimmedFault& fault = trimmedFaults[f];
        KVS::AssignGenerated(trimmed.items[f], fault.itemCount, [&fault](CutBox* slot, int32_t i) {
            *slot = CutBox::Of(fault.items[i]);
        });
    }
}

namespace {

bool SamePoint(const RationalPoint3N128& a, const RationalPoint3N128& b)
{
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z && FineDifference(a.W, b.W).IsZero();
}

// Splits the first edge from `from` on that holds p strictly inside: the
// edge ends at p and its second half follows it. Returns the index of the
// edge split, -1 when none was.
int32_t SplitFirstEdgeAt(FlaggedExactEdgeArray& edges, int32_t from, const ExactPoint3& p)
{
    for (int32_t i = from; i < edges.count; ++i) {
        if (ExactEdge::ContainsPointStrictly(edges.items[i].Edge(), p)) {
            // The copy is needed because the entry is overwritten. An edge A to C split at B
            // becomes A to B followed by B to C, both with the old flag.
            const FlaggedExactEdge old = edges.items[i];
            edges.Insert(i + 1, ExactEdge{p, old.end}, old.flag);
            edges.items[i].end = p;
            return i;
        }
    }
    return -1;
}

// Every edge that holds p strictly inside is split at it; the second halves
// are not looked at again.
void SplitEveryEdgeAt(FlaggedExactEdgeArray& edges, const ExactPoint3& p)
{
    // Unlike SplitFirstEdgeAt this goes through the whole list, as a cut stretch is stored as two
    // opposite edges and both must be split.
    for (int32_t i = 0; i < edges.count; ++i) {
        if (ExactEdge::ContainsPointStrictly(edges.items[i].Edge(), p)) {
            const FlaggedExactEdge old = edges.items[i];
            edges.Insert(i + 1, ExactEdge{p, old.end}, old.flag);
            edges.items[i].end = p;
            ++i;
        }
    }
}

// The pieces cover one straight segment without overlapping, so at most one holds p strictly
// inside. An end point, or a triple point found twice, splits nothing.
void SplitFirstPieceAt(ExactEdgeArray& pieces, const ExactPoint3& p)
{
    for (int32_t i = 0; i < pieces.count; ++i) {
        if (ExactEdge::ContainsPointStrictly(pieces.items[i], p)) {
            const ExactEdge old = pieces.items[i];
            pieces.Insert(i + 1, p, old.end);
            pieces.items[i].end = p;
            return;
        }
    }
}

const IntTriangle3& SourceTriangle(const SourceFault& fault, int32_t i)
{
    if (i < 0 || i >= fault.itemCount)
        throw KVS::ERange();
    return fault.items[i];
}

} // namespace

// The caller must have set c.t, c.j and c.u for the pair that produced the segment. Changes only
// the triangle's edge list and the pieces buffer.
void InsertCutSegment(FaultCutContext& c, const TrianglePairSegment& segment)
{
    if (!segment.found)
        return;
    const TrimmedFault& surface = c.trimmedFaults[c.j];
    const KVS::Array<CutBox>* surfaceBoxes = c.boxes ? &c.boxes->trimmed.items[c.j] : nullptr;
    FlaggedExactEdgeArray& edges = *c.triangleEdges;
    // A contact at a single point adds no cut edge. If the point lies on the trimmed surface, it
    // merely splits the first edge that holds it; inside the triangle nothing changes.
    if (SamePoint(segment.first, segment.second)) {
        const ExactPoint3 p = ToExactPoint3(segment.first);
        const CutBox box = CutBox::Of(p);
        for (int32_t k = 0; k < surface.itemCount; ++k) {
            if (surfaceBoxes && !surfaceBoxes->items[k].Meets(box))
                continue;
            if (ExactTriangle::ContainsPoint(surface.items[k], p)) {
                SplitFirstEdgeAt(edges, 0, p);
                return;
            }
        }
        return;
    }
    const IntTriangle3& T = SourceTriangle(c.sourceFaults[c.a], c.t);
    const IntTriangle3& U = SourceTriangle(c.sourceFaults[c.j], c.u);
    ExactEdgeArray& pieces = *c.pieces;
    pieces.count = 0;
    pieces.AppendPoints(ToExactPoint3(segment.first), ToExactPoint3(segment.second));
    // A triple point lies in T and in U, so a third triangle can only supply one if its box
    // reaches the overlap of both boxes.
    const CutBox both = c.boxes ? c.boxes->source.items[c.a].items[c.t].Common(c.boxes->source.items[c.j].items[c.u])
                                : CutBox::Everything();
    for (int32_t i = 0; i < c.faultCount; ++i) {
        if (i == c.a || i == c.j)
            continue;
        const SourceFault& third = c.sourceFaults[i];
        for (int32_t w = 0; w < third.itemCount; ++w) {
            if (c.boxes && !c.boxes->source.items[i].items[w].Meets(both))
                continue;
            // Splitting at third faults lets each piece be kept or dropped by itself: if R divides
            // P to Q and only P to R lies on the trimmed surface, R to Q is left out.
            const TriplePointResult r = TriangleTriplePoint(T, U, third.items[w]);
            if (r.found)
                SplitFirstPieceAt(pieces, r.point);
        }
    }
    for (int32_t b = 0; b < pieces.count; ++b) {
        const ExactEdge B = pieces.items[b];
        const CutBox box = c.boxes ? CutBox::Of(B.start).Joined(CutBox::Of(B.end)) : CutBox::Everything();
        bool onSurface = false;
        for (int32_t k = 0; k < surface.itemCount && !onSurface; ++k) {
            if (surfaceBoxes && !surfaceBoxes->items[k].Meets(box))
                continue;
            onSurface = ExactTriangle::ContainsEdgeMidpoint(surface.items[k], B);
        }
        if (!onSurface)
            continue;
        // Must come before the search: an existing edge that runs through B is cut down to exactly
        // B's length and can then be found by its end points.
        SplitEveryEdgeAt(edges, B.start);
        SplitEveryEdgeAt(edges, B.end);
        int32_t same = -1, reverse = -1;
        for (int32_t e = 0; e < edges.count && (same < 0 || reverse < 0); ++e) {
            const FlaggedExactEdge& x = edges.items[e];
            if (same < 0 && ExactPoint3::Equals(x.start, B.start) && ExactPoint3::Equals(x.end, B.end))
                same = e;
            else if (reverse < 0 && ExactPoint3::Equals(x.start, B.end) && ExactPoint3::Equals(x.end, B.start))
                reverse = e;
        }
        // A new stretch bounds the area on both sides, hence one edge in each direction. A stretch
        // already present in either direction is only flagged, so nothing is stored twice.
        if (same < 0 && reverse < 0) {
            edges.AppendPoints(B.start, B.end, 1);
            edges.AppendPoints(B.end, B.start, 1);
        } else {
            if (same >= 0)
                edges.items[same].flag = 1;
            if (reverse >= 0)
                edges.items[reverse].flag = 1;
        }
    }
    pieces.count = 0;
}

namespace {

// Merges one triangle's edges into the facet's: a plain edge cancels the
// newest plain edge that runs against it, a cut edge always stays.
void MergeIntoFacet(FlaggedExactEdgeArray& facet, const FlaggedExactEdgeArray& triangle)
{
    // Neighbouring triangles of the same orientation run their shared edge in opposite directions:
    // A to B in the facet and B to A from the next triangle both vanish. If either is flagged they
    // both stay, and the cut remains part of the outline.
    for (int32_t i = 0; i < triangle.count; ++i) {
        const FlaggedExactEdge& e = triangle.items[i];
        bool cancelled = false;
        if (e.flag == 0) {
            for (int32_t k = facet.count - 1; k >= 0; --k) {
                const FlaggedExactEdge& f = facet.items[k];
                if (f.flag == 0 && ExactPoint3::Equals(f.start, e.end) && ExactPoint3::Equals(f.end, e.start)) {
                    facet.Erase(k);
                    cancelled = true;
                    break;
                }
            }
        }
        if (!cancelled)
            facet.Append(e);
    }
}

struct CutScratch {
    KVS::OwnedArrayOf<FlaggedExactEdgeArray> triangleEdges;
    KVS::OwnedArrayOf<FlaggedExactEdgeArray> facetEdges;
    KVS::OwnedArrayOf<ExactEdgeArray> pieces;
    KVS::OwnedArray<int32_t> candidates;
    FaultCutBoxes boxes;
};

} // namespace

FacetLoops& CutFaultFacets(FacetLoops& result, int32_t a, const SourceFault* sourceFaults, int32_t sourceCount,
                           const TrimmedFault* trimmedFaults, int32_t trimmedCount, BoxRejection rejection)
{
    result.Clear();
    const int32_t n = trimmedCount;
    // a may equal n: such a fault has no trimmed surface of its own here, and no j is skipped
    // below.
    if (n < 0 || a < 0 || sourceCount < n || n < a || a >= sourceCount)
        throw KVS::EInternal();
    const SourceFault& fault = sourceFaults[a];
    if (fault.groupCount < 0 || fault.itemCount < 0 || (fault.groupCount > 0 && !fault.groups))
        throw KVS::ERange();
    CutScratch s;
    KVS::ScopeGuard clearResult([&] { result.Clear(); });
    if (rejection == BoxRejection::On)
        s.boxes.Build(sourceFaults, sourceCount, trimmedFaults, n);
    FaultCutContext c{sourceFaults, trimmedFaults, n, a, 0, 0, 0, &s.triangleEdges, &s.pieces,
                      rejection == BoxRejection::On ? &s.boxes : nullptr};
    for (int32_t g = 0; g < fault.groupCount; ++g) {
        const KVS::IntPair range = fault.groups[g];
        if (range.first < 0 || range.first > range.second || range.second > fault.itemCount)
            throw KVS::ERange();
        s.facetEdges.count = 0;
        for (int32_t t = range.first; t < range.second; ++t) {
            const IntTriangle3& T = fault.items[t];
            s.triangleEdges.count = 0;
            s.triangleEdges.AppendPoints(ToExactPoint3(T.A), ToExactPoint3(T.B), 0);
            s.triangleEdges.AppendPoints(ToExactPoint3(T.B), ToExactPoint3(T.C), 0);
            s.triangleEdges.AppendPoints(ToExactPoint3(T.C), ToExactPoint3(T.A), 0);
            c.t = t;
            for (int32_t j = 0; j < n; ++j) {
                if (j == a)
                    continue;
                const SourceFault& other = sourceFaults[j];
                c.j = j;
                for (int32_t u = 0; u < other.itemCount; ++u) {
                    if (c.boxes && !c.boxes->source.items[a].items[t].Meets(c.boxes->source.items[j].items[u]))
                        continue;
                    c.u = u;
                    InsertCutSegment(c, CrossingSegment(T, other.items[u]));
                }
            }
            MergeIntoFacet(s.facetEdges, s.triangleEdges);
        }
        // An empty group still appends an empty range, which keeps facetLoopRanges aligned with
        // the fault's groups. Otherwise the first triangle's normal stands for the whole facet.
        KVS::IntPair loops{result.loops.count, result.loops.count};
        if (range.second > range.first)
            loops = TraceFacetLoops(s.candidates, s.facetEdges, fault.items[range.first].Normal(), result.loops);
        KVS::Append(result.facetLoopRanges, loops);
    }
    clearResult.Dismiss();
    return result;
}

} // namespace KVG
