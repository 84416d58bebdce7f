// Containers of traced lines: finished polylines and pairs of points. The
// project reader builds its polygon lists and rift edges with them as well.
#pragma once

#include <cstdint>

#include "base/Array.h"

struct Point2F {
    float x;
    float y;
};

// {first point, count}: the head of every point sequence (an Array, a
// DynArray, a point deque) reads as one.
struct PointView {
    const Point2F* points;
    int32_t count;
};

using Polyline = KVS::Array<Point2F>;

struct PointPair {
    Point2F first;
    Point2F second;
};

namespace PolylineList {

// Appends a polyline holding an exact-size copy of the view's points ({null, 0}
// for none) and returns its index. EOverflow at INT_MAX polylines, ERange for
// a negative count, EOutOfMemory; the list is unchanged after a throw. The
// caller keeps its source.
int32_t AppendFromDeque(KVS::DynArray<Polyline>& list, PointView view);

// Frees every polyline, last first, then the item buffer; the list is empty.
void Clear(KVS::DynArray<Polyline>& list) noexcept;

} // namespace PolylineList

namespace PointPairArray {

// Appends {first, second}; EOverflow at INT_MAX pairs, EOutOfMemory with the
// array unchanged.
int32_t Append(KVS::DynArray<PointPair>& pairs, Point2F first, Point2F second);

} // namespace PointPairArray
