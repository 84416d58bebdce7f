// Random fills of the layers' point arrays: positions uniform in the field's
// domain rectangle, values (bounds, normal components) uniform in the ranges
// the user confirmed. The draws come from the C runtime's generator of the
// calling thread, so a run that makes the same requests makes the same
// points.
#pragma once

#include <cstdint>

#include "workspaces/core/SourceLayers.h"

namespace RandomPoints {

struct Box {
    float minX;
    float minY;
    float maxX;
    float maxY;
};

struct Range {
    float from;
    float to;
};

// The single-precision value nearest 1/32767, so a draw of 32767 gives hi.
constexpr float kDrawScale = 32769.0f * 0x1p-30f;

// One draw: (hi - lo) * (r * K) + lo in single precision.
float Uniform(float lo, float hi) noexcept;

// Each resets the points to room for exactly n (n < 0: KVS::ERange; 0
// leaves none), then makes n points with ids 1..n, drawing each point's
// fields from the last to x. After a failure the points are empty.
// values: value, y, x; fit not computed.
void Fill(ValuesLayer& layer, int32_t n, const Box& box, Range values);
// values: value, y, x; no variations.
void Fill(VariationValuesLayer& layer, int32_t n, const Box& box, Range values);
// upper in its range, lower in its range, y, x.
void Fill(IntervalsLayer& layer, int32_t n, const Box& box, Range lower, Range upper);
// value, nz, ny, nx each in its range of {nx, ny, nz, value}, y, x; the
// normal is not normalised; fitted fields 0, 0, 0 and not computed.
void Fill(NormalsLayer& layer, int32_t n, const Box& box, const float (&low)[4], const float (&high)[4]);

// The point tables' records: value, y, x; fit not computed.
void Fill(KVS::DynArray<TableValuePoint>& points, int32_t n, const Box& box, Range values);
// value, y, x; no variations.
void Fill(KVS::DynArray<TableVariationPoint>& points, int32_t n, const Box& box, Range values);
// upper, lower, y, x.
void Fill(KVS::DynArray<IntervalPoint>& points, int32_t n, const Box& box, Range lower, Range upper);
// value, nz, ny, nx each in its range of {nx, ny, nz, value}, y, x; the
// fitted normal 0, 0, 0, the fitted value not computed.
void Fill(KVS::DynArray<TableNormalPoint>& points, int32_t n, const Box& box, const float (&low)[4],
          const float (&high)[4]);

// A box with z.
struct Box3 {
    float minX;
    float minY;
    float minZ;
    float maxX;
    float maxY;
    float maxZ;
};
// value, z, y, x; fit not computed.
void Fill(KVS::DynArray<ValuePoint3D>& points, int32_t n, const Box3& box, Range values);

} // namespace RandomPoints
