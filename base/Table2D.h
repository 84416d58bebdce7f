// Row tables as the records of the system hold them: a block of row
// pointers, each row a block of its own on the C runtime heap (KVS::MemAlloc),
// and the three-level form, a block of such row tables. Freeing is null-safe
// and goes inner blocks first.
#pragma once

#include <cstdint>

#include "base/Array.h"

template <class T>
struct Table2D {
    T** rows = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;

    T& At(int32_t i, int32_t j) const noexcept { return rows[i][j]; }
};

// Frees rowCount rows, last first, then the row array; returns null.
template <class T>
T** FreeRows(T** rows, int32_t rowCount) noexcept
{
    if (!rows)
        return nullptr;
    for (int32_t i = rowCount; i-- > 0;)
        KVS::MemFree(rows[i]);
    KVS::MemFree(rows);
    return nullptr;
}

// Frees `count` row tables of `rows` rows each, last first, then the block;
// returns null.
template <class T>
T** FreeTable3DOf(T*** block, int32_t count, int32_t rows) noexcept
{
    if (!block)
        return nullptr;
    for (int32_t k = count; k-- > 0;)
        FreeRows(block[k], rows);
    KVS::MemFree(block);
    return nullptr;
}
