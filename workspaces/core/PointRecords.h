// The point records of the source-data layers and the operations on their
// arrays that differ from the plain DynArray rules.
#pragma once

#include <bit>
#include <cstdint>

#include "base/Array.h"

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

namespace VariationPoints {

// Moves the record in: the array takes the variations and the source is left
// with an empty list once the append has succeeded.
int32_t Append(KVS::DynArray<VariationPoint>& points, VariationPoint& source);
// Replaces the content by deep copies of n records; after a throw the array is
// empty.
void AssignCopy(KVS::DynArray<VariationPoint>& points, int32_t n, const VariationPoint* source);
// Frees the element's list and closes the gap; ERange outside 0..count-1.
void EraseAt(KVS::DynArray<VariationPoint>& points, int32_t index);
// Frees every list and the buffer.
void Clear(KVS::DynArray<VariationPoint>& points) noexcept;

} // namespace VariationPoints
