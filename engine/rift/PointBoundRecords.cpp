/*
 * Turns located one-sided point bounds into records that hold both limits, a kind mask and the
 * tensor-product basis weights. MakePointBoundRecord converts one item, and MakePointBoundRecords
 * applies it by index, so record i belongs to item i.
 */
#include "engine/rift/PointBoundRecords.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/spline/BasisTable.h"
#include "engine/solver/ValueLimits.h"

template <int K>
PointBoundRecordT<K> MakePointBoundRecord(const PointBoundItemT<K>& item) noexcept
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    PointBoundRecordT<K> record;
    record.row = item.row;
    record.col = item.col;
    std::memcpy(record.blocks, item.blocks, sizeof(record.blocks));
    // The side without a bound gets the infinity that can never bind: an upper bound of 5 gives
    // upper = 5 and lower = -infinity.
    record.upper = item.isUpper ? item.value : inf;
    record.lower = item.isUpper ? -inf : item.value;
    // Either sign of infinity switches the record off, whichever side it is on.
    if (std::isinf(item.value))
        record.kind = 0;
    else
        record.kind = uint8_t(kLimitFree | (item.isUpper ? kLimitUpper : kLimitLower));
    double rows[K], cols[K];
    BSplineWeights::Values<K>(item.tv, rows);
    BSplineWeights::Values<K>(item.tu, cols);
    for (int i = 0; i < K; ++i)
        for (int j = 0; j < K; ++j)
            record.weights[i][j] = rows[i] * cols[j];
    return record;
}

template <int K>
void MakePointBoundRecords(KVS::Array<PointBoundRecordT<K>>& records, const KVS::DynArray<PointBoundItemT<K>>& items)
{
    KVS::AssignGenerated(records, items.count, [&items](PointBoundRecordT<K>* slot, int32_t i) {
        *slot = MakePointBoundRecord<K>(items.items[i]);
    });
}

// The template bodies live here, so another K needs its own instantiation.
template PointBoundRecordT<3> MakePointBoundRecord<3>(const PointBoundItemT<3>&) noexcept;
template PointBoundRecordT<4> MakePointBoundRecord<4>(const PointBoundItemT<4>&) noexcept;
template void MakePointBoundRecords<3>(KVS::Array<PointBoundRecordT<3>>&, const KVS::DynArray<PointBoundItemT<3>>&);
template void MakePointBoundRecords<4>(KVS::Array<PointBoundRecordT<4>>&, const KVS::DynArray<PointBoundItemT<4>>&);
