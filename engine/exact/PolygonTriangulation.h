// Exact triangulation of polygonal areas given as directed segments in fine
// grid coordinates. The covered area is taken by the parity of boundary
// crossings: a ring inside another makes a hole, overlaps cancel. A Delaunay
// triangulation of the convex hull of the end points is built, every segment
// piece is forced in as an edge, and the triangles are marked inside or
// outside by their depth. No floating point is used anywhere.
//
// A polygon ring v[0 .. n-1] is passed as the n segments v[n-1] -> v[0],
// v[0] -> v[1], ..., one ring after the other; the sense of a ring does not
// matter. Coordinates may come from outside: when two x or two y coordinates
// of one call differ by more than int32 can hold, the call is refused with
// KVS::ERange before any kernel sees them. Every result triangle has
// cross(V1 - V0, V2 - V0) < 0.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "engine/exact/ExactContainers.h"
#include "engine/exact/RingCrossings.h"

namespace KVG {

// Segments may cross, touch and overlap: every meeting point becomes an exact
// vertex. Only the part of a segment between the first and the last point
// where it meets another one counts; a piece and its exact reverse cancel.
// The result is a fresh array owned by the caller (no buffer when empty).
KVS::Array<ExactTriangle2> TriangulatePolygonsOnGrid(const KVS::ArraySlice<IntSegment2>& segments);

// Rings laid out as FindRingCrossingItself takes them, tested by it first:
// crossing is its answer, and when a ring crosses itself nothing is
// triangulated (an empty result). Otherwise TriangulatePolygonsOnGrid of
// all the segments. A single ring found not to cross itself meets itself
// only at its vertices, so its cutting takes that from the test instead of
// sweeping the ring once more.
KVS::Array<ExactTriangle2> TriangulateRingsOnGrid(const IntSegment2* segments, int32_t count, const int32_t* ringStarts,
                                                  int32_t rings, RingCrossing& crossing);

// Appends the ring of one polygon of n points (fineAt(i) gives point i in
// fine coordinates, each asked for once) in the order the triangulation
// expects: last -> first, first -> second, ..., next-to-last -> last. One
// point gives a single zero-length segment, none nothing.
template <class FineAt>
void AppendPolygonRing(KVS::DynArray<IntSegment2>& segments, int32_t n, FineAt&& fineAt)
{
    if (n < 1)
        return;
    const IntPoint2 first = fineAt(0);
    const IntPoint2 last = n == 1 ? first : fineAt(n - 1);
    KVS::Append(segments, IntSegment2{last.x, last.y, first.x, first.y});
    IntPoint2 previous = first;
    for (int32_t i = 1; i < n; ++i) {
        const IntPoint2 next = i == n - 1 ? last : fineAt(i);
        KVS::Append(segments, IntSegment2{previous.x, previous.y, next.x, next.y});
        previous = next;
    }
}

// A vertex of a result triangle as integer fine coordinates, each quotient
// truncated toward zero; KVG::EFineOverflow when one does not fit int32.
IntPoint2 FineVertexToGrid(const RationalPoint2& p);

// Segments must not cross: two that meet other than at a common end point
// (or as exact duplicates) fail with KVS::EInternal. The triangles keep
// integer vertices.
KVS::Array<IntTriangle2> TriangulateAreaPolygons(const KVS::ArraySlice<IntSegment2>& segments);

// Adds p to the clockwise hull edge list H (each edge start -> end, the first
// one a single point p -> p while the hull has one point).
void AddHullPoint(KVS::DynArray<IntSegment2>& hull, IntPoint2 p);

// Splits triangle so that every segment becomes an edge: a Delaunay
// insertion of every end point, then each segment forced in. Every result
// triangle keeps the orientation of the starting triangle. Segments must lie
// in the triangle (boundary included) and meet only at common end points;
// points outside the triangle, points with W <= 0 and segments given for a
// degenerate triangle are refused with KVS::EParam, a triangle whose
// coordinate differences leave int32 with KVS::ERange.
KVS::Array<ExactTriangle2> TriangulateWithEdgesExact(const IntTriangle2& triangle,
                                                     const KVS::ArraySlice<ExactSegment2>& segments);

namespace ItemArrayArray {
// Frees the item buffer of each of the count arrays, then the block itself.
template <class T>
int32_t Destroy(KVS::DynArray<T>* arrays, int32_t count) noexcept
{
    if (arrays) {
        for (int32_t i = 0; i < count; ++i)
            KVS::MemFree(arrays[i].items);
    }
    KVS::MemFree(arrays);
    return 0;
}
} // namespace ItemArrayArray

// Frees each of the count rows (null rows allowed), then the row table.
int32_t FreeRowTable(void** rows, int32_t count) noexcept;

} // namespace KVG
