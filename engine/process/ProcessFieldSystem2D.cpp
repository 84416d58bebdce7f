/*
 * Ties the trend system and the noise field to two parallel conditioning lists, where entry k of
 * one belongs to entry k of the other. The append keeps their lengths equal.
 */
#include "engine/process/ProcessFieldSystem2D.h"

#include "base/Owned.h"

ProcessFieldSystem2D::ProcessFieldSystem2D(int32_t order, KnownCoefficientTable known, CellPair cellLo,
                                           CellPair cellHi, CellPair coefLo, CellPair coefHi)
    : trend(order, known, cellLo, cellHi, coefLo, coefHi)
{
}

ProcessFieldSystem2D::~ProcessFieldSystem2D()
{
    FreeDynArray(conditioningValues);
    // The entry blocks go before the array, which holds the only pointers to them.
    for (int32_t k = 0; k < conditioningRows.count; ++k)
        KVS::MemFree(conditioningRows.items[k].entries);
    FreeDynArray(conditioningRows);
    noise.Free();
}

void ProcessFieldSystem2D::AppendConditioning(double*& row, int32_t count, double value, double weight)
{
    double* const held = row;
    row = nullptr;
    KVS::ScopeGuard freeRow([&] { KVS::MemFree(held); });
    // Both lists must be able to take the entry before either does, so
    // they stay parallel whatever fails.
    if (conditioningValues.count != conditioningRows.count)
        throw KVS::EInternal();
    KVS::Append(conditioningValues, ConditioningValue{value, weight});
    // If the row append throws, lowering the count takes the value back, so neither list has
    // grown.
    KVS::ScopeGuard dropValue([&] { --conditioningValues.count; });
    KVS::Append(conditioningRows, ConditioningRow{held, count});
    dropValue.Dismiss();
    freeRow.Dismiss();
}
