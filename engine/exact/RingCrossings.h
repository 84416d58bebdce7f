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

} // namespace KVG
