// How the first-generation numbering counts the unknowns of a cell box
// [low, high): cells i-major (i outer, j inner), a cell's unknowns after
// those of the cells before it, one layer after another.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring> // base/Array.h uses it without including it

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Exceptions.h"
#include "base/Owned.h"

namespace TSRO {

// One unknown per cell: both counts are the box's cells (0 for an empty
// box). KVS::EOverflow when they leave int32.
inline void CountWindowCells(CellPair low, CellPair high, int32_t& rowsPerLayer, int32_t& unknownCount)
{
    const int64_t w = std::max<int64_t>(0, int64_t(high.row) - low.row);
    const int64_t h = std::max<int64_t>(0, int64_t(high.col) - low.col);
    if (w * h > INT32_MAX)
        throw KVS::EOverflow();
    rowsPerLayer = unknownCount = int32_t(w * h);
}

// problem.UnknownCount(cell) unknowns per cell: offsets gets one entry per
// cell, the unknowns of the cells before it, and one more, the total; both
// counts are the total. KVS::ERange for a negative count, KVS::EOverflow
// when the cells or the total leave int32; the outputs are then unchanged.
template <class Problem>
void BuildCellRowOffsets(const Problem& problem, CellPair low, CellPair high, int32_t& rowsPerLayer,
                         int32_t& unknownCount, KVS::OwnedArray<int32_t>& offsets)
{
    int32_t cells = 0, unused = 0;
    CountWindowCells(low, high, cells, unused);
    KVS::OwnedArray<int32_t> table;
    KVS::AssignRepeated(table, cells + 1, 0);
    int64_t total = 0;
    for (int32_t i = low.row, c = 0; cells > 0 && i < high.row; ++i)
        for (int32_t j = low.col; j < high.col; ++j, ++c) {
            const int32_t m = problem.UnknownCount(CellPair{i, j});
            if (m < 0)
                throw KVS::ERange();
            table.items[c] = int32_t(total);
            total += m;
            if (total > INT32_MAX)
                throw KVS::EOverflow();
        }
    table.items[cells] = int32_t(total);
    offsets = std::move(table);
    rowsPerLayer = unknownCount = int32_t(total);
}

} // namespace TSRO
