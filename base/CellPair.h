// The (row, column) index pair of a cell, node or coefficient of a grid, as
// every record of the system stores it, with its 64-bit packing.
#pragma once

#include <cstdint>

// A cell, node or coefficient index. In memory (and packed as 64 bits) the row
// is the low half, the column the high half.
struct CellPair {
    int32_t row;
    int32_t col;
};

inline uint64_t PackCell(CellPair c) noexcept
{
    return uint64_t(uint32_t(c.row)) | (uint64_t(uint32_t(c.col)) << 32);
}

inline CellPair UnpackCell(uint64_t packed) noexcept
{
    return CellPair{int32_t(uint32_t(packed)), int32_t(uint32_t(packed >> 32))};
}

inline bool operator==(CellPair a, CellPair b) noexcept { return a.row == b.row && a.col == b.col; }
