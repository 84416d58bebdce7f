// Whether the segments of one polygon ring cross one another, found by a
// sweep over their end points in O(n log n).
#pragma once

#include <cstdint>

#include "engine/exact/ExactContainers.h"

namespace KVG {

struct SegmentPair {
    int32_t first;
    int32_t second;
};

// Two of the count segments that meet as SegmentsIntersectExact says (at a
// point that is not an end point of both, or overlapping on one line), the
// smaller index first; {-1, -1} when no two do. Zero-length segments are
// passed over. Any two coordinates of the segments must differ by at most
// what int32 holds (KVS::ERange otherwise).
SegmentPair FindCrossingSegments(const IntSegment2* segments, int32_t count);

// A ring that passes through one point twice and crosses itself there: the
// count segments are one ring in the callers' order (segment k ends where
// segment k + 1 starts, the last where the first starts; zero-length ones are
// passed over). Gives the segments that come into the point on the two
// passages that cross, the smaller index first, or {-1, -1}. A point where
// two passages share a direction (a side run there and back) is passed over:
// which way such passages turn is not decided there, and a side that runs
// along another is FindCrossingSegments' to find.
SegmentPair FindCrossingAtVertex(const IntSegment2* segments, int32_t count);

// The first of several rings that crosses itself, by either test above.
struct RingCrossing {
    int32_t ring;        // -1 when none does
    SegmentPair segments; // in the ring's own numbering: segment k ends at vertex k
    bool atVertex;        // crossing at a point it passes twice (FindCrossingAtVertex)
};

// The rings lie one after the other in segments[0 .. count): ring r from
// ringStarts[r] to the next ring's start (the last to count), each as
// AppendPolygonRing makes it. Starts out of order or outside the segments
// are refused with KVS::ERange, as are coordinates the tests above refuse.
RingCrossing FindRingCrossingItself(const IntSegment2* segments, int32_t count, const int32_t* ringStarts,
                                    int32_t rings);

} // namespace KVG
