// One-sided bounds of a rifted field at points, as the limit passes use
// them. The point-bound collection locates each bound in its cell and in
// the piece of the cell that holds it (an item); the assembly object turns
// every item into a record with the point's basis weights, in item order.
#pragma once

#include <cstdint>

#include "base/Array.h"

// One bound at a point: the absolute cell, the blocks of the K x K support
// coefficients (row offset first) in the piece that holds the point, the
// position in the cell (tu along the columns, tv along the rows, 0..1), the
// bound and its side (non-zero: the field stays at or below it).
template <int K>
struct PointBoundItemT {
    int32_t row;
    int32_t col;
    int32_t blocks[K][K];
    double tu;
    double tv;
    double value;
    uint8_t isUpper;
};

// The record of an item: weights[i][j] = B_i(tv) B_j(tu) multiplies the
// coefficient (row + i, col + j, blocks[i][j]); upper and lower are the
// bounds (+-infinity: none); kind carries kLimitLower, kLimitUpper and the
// check bit kLimitFree (ValueLimits.h), 0 for an infinite bound.
template <int K>
struct PointBoundRecordT {
    int32_t row;
    int32_t col;
    int32_t blocks[K][K];
    double weights[K][K];
    double upper;
    double lower;
    uint8_t kind;
};

using PointBoundItem = PointBoundItemT<3>;
using PointBoundItemCubic = PointBoundItemT<4>;
using PointBoundRecord = PointBoundRecordT<3>;
using PointBoundRecordCubic = PointBoundRecordT<4>;

template <int K>
PointBoundRecordT<K> MakePointBoundRecord(const PointBoundItemT<K>& item) noexcept;

// One record per item, in order, into `records` (old items freed first).
// KVS::ERange for a negative count, KVS::EOutOfMemory.
template <int K>
void MakePointBoundRecords(KVS::Array<PointBoundRecordT<K>>& records, const KVS::DynArray<PointBoundItemT<K>>& items);
