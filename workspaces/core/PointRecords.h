// The point records of the source-data layers and the operations on their
// arrays that differ from the plain DynArray rules.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/Array.h"
#include "base/Exceptions.h"

// The quiet NaN every "not computed yet" result holds (bit pattern 0xFFC00000).
inline float NotComputed() noexcept { return std::bit_cast<float>(0xFFC00000u); }

struct ValuePoint {
    int32_t id;
    float x;
    float y;
    float fit;
    float value;
};

// A missing bound is stored as the infinity on its side.
struct IntervalPoint {
    int32_t id;
    float x;
    float y;
    float lower;
    float upper;
};

struct NormalPoint {
    int32_t id;
    float x;
    float y;
    float fitNx;
    float fitNy;
    float fitNz;
    float fitValue;
    float nx;
    float ny;
    float nz;
    float value;
};

// One fitted value per variation of the last stochastic calculation, owned by
// the record.
struct VariationPoint {
    int32_t id;
    float x;
    float y;
    KVS::Array<float> variations;
    float value;
};

// The older point tables keep the data fields before the fitted ones.
struct TableValuePoint {
    int32_t id;
    float x;
    float y;
    float value;
    float fit;
};

struct TableNormalPoint {
    int32_t id;
    float x;
    float y;
    float nx;
    float ny;
    float nz;
    float value;
    float fitNx;
    float fitNy;
    float fitNz;
    float fitValue;
};

struct TableVariationPoint {
    int32_t id;
    float x;
    float y;
    float value;
    KVS::Array<float> variations;
};

struct ValuePoint3D {
    int32_t id;
    float x;
    float y;
    float z;
    float value;
    float fit;
};

struct PolygonVertex {
    float x;
    float y;
};
using PolygonVertices = KVS::DynArray<PolygonVertex>;

// {minX, minY, minValue, maxX, maxY, maxValue}
struct LayerBounds {
    float minX;
    float minY;
    float minValue;
    float maxX;
    float maxY;
    float maxValue;
};

// What an empty layer reports: every range empty.
inline LayerBounds EmptyBounds() noexcept
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {inf, inf, inf, -inf, -inf, -inf};
}

// A NaN never replaces a running value: the comparisons are false for it.
inline void Widen(float& lo, float& hi, float v) noexcept
{
    if (v < lo)
        lo = v;
    if (v > hi)
        hi = v;
}

// Bounds of points with x, y and a value range [low(p), high(p)].
template <class P, class Lo, class Hi>
LayerBounds PointBounds(const KVS::DynArray<P>& points, Lo low, Hi high) noexcept
{
    if (points.count == 0)
        return EmptyBounds();
    const P& first = points.items[0];
    LayerBounds b{first.x, first.y, low(first), first.x, first.y, high(first)};
    for (int32_t i = 1; i < points.count; ++i) {
        const P& p = points.items[i];
        Widen(b.minX, b.maxX, p.x);
        Widen(b.minY, b.maxY, p.y);
        const float l = low(p), h = high(p);
        if (l < b.minValue)
            b.minValue = l;
        if (h > b.maxValue)
            b.maxValue = h;
    }
    return b;
}

// Operations shared by the arrays of records that own nothing.
namespace PointArrays {

// Closes the gap; the capacity stays. ERange outside 0..count-1.
template <class T>
void EraseAt(KVS::DynArray<T>& points, int32_t index)
{
    KVS::EraseAt(points, index);
}

// Empty with room for exactly n: a buffer of that size already held is kept,
// so the generators that reset and then append n records never grow.
template <class T>
void ResetTo(KVS::DynArray<T>& points, int32_t n)
{
    if (n < 0)
        throw KVS::ERange();
    if (points.capacity == n) {
        points.count = 0;
        return;
    }
    KVS::DynArrayClear(points);
    if (n > 0) {
        points.items = KVS::ArrayDetail::AllocItems<T>(n);
        points.capacity = n;
    }
}

} // namespace PointArrays

namespace TablePoints {

int32_t AppendValue(KVS::DynArray<TableValuePoint>& points, int32_t id, float x, float y, float value, float fit);
int32_t AppendValue3D(KVS::DynArray<ValuePoint3D>& points, int32_t id, float x, float y, float z, float value,
                      float fit);
// The fitted normal starts at 0, 0, 0 and the fitted value as not computed.
int32_t AppendNormal(KVS::DynArray<TableNormalPoint>& points, int32_t id, float x, float y, float nx, float ny,
                     float nz, float value);
// rest: nx, ny, nz, value, fitNx, fitNy, fitNz, fitValue.
int32_t InsertNormal(KVS::DynArray<TableNormalPoint>& points, int32_t index, int32_t id, float x, float y,
                     const float (&rest)[8]);
// The variations are copied into a list of the new element's own.
int32_t AppendVariation(KVS::DynArray<TableVariationPoint>& points, int32_t id, float x, float y, float value,
                        const float* variations, int32_t count);
int32_t InsertVariation(KVS::DynArray<TableVariationPoint>& points, int32_t index, int32_t id, float x, float y,
                        float value, const float* variations, int32_t count);
void EraseVariation(KVS::DynArray<TableVariationPoint>& points, int32_t index);
void ResetVariations(KVS::DynArray<TableVariationPoint>& points, int32_t n);
void ClearVariations(KVS::DynArray<TableVariationPoint>& points) noexcept;
// {+inf, +inf, +inf, -inf, -inf, -inf} for no points.
LayerBounds Bounds(const KVS::DynArray<TableValuePoint>& points) noexcept;

} // namespace TablePoints

int32_t AppendVertex(PolygonVertices& vertices, float x, float y);

namespace VariationPoints {

// Moves the record in: the array takes the variations and the source is left
// with an empty list once the append has succeeded.
int32_t Append(KVS::DynArray<VariationPoint>& points, VariationPoint& source);
// Replaces the content by deep copies of n records; after a throw the array is
// empty.
void AssignCopy(KVS::DynArray<VariationPoint>& points, int32_t n, const VariationPoint* source);
// Frees the element's list and closes the gap; ERange outside 0..count-1.
void EraseAt(KVS::DynArray<VariationPoint>& points, int32_t index);
// Moves the record in at the index (ERange outside 0..count).
int32_t InsertAt(KVS::DynArray<VariationPoint>& points, int32_t index, VariationPoint& source);
// Frees every list; then as PointArrays::ResetTo.
void ResetTo(KVS::DynArray<VariationPoint>& points, int32_t n);
// Frees every list and the buffer.
void Clear(KVS::DynArray<VariationPoint>& points) noexcept;

} // namespace VariationPoints
