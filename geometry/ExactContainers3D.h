// Containers of the exact 3D code and of the engines that read its pieces:
// the table of per-cell reference arrays, a shared int array with its holder
// count, the data point records of cut cells, and the copy of a grouped list
// from slices. They follow the base library's array rules: an allocation
// failure throws KVS::EOutOfMemory, a negative count KVS::ERange, and a
// failed assignment leaves the container empty.
#pragma once

#include <cstdint>

#include "base/Array.h"

namespace KVG {

// rows × cols cells, each a growable array of references, empty to start.
template <class T>
struct CellArrayTable {
    KVS::DynArray<T*>** cells = nullptr;
    int32_t rows = 0;
    int32_t cols = 0;

    // Nothing is allocated when either count is zero (both stay 0).
    CellArrayTable(int32_t nRows, int32_t nCols)
    {
        if (nRows < 0 || nCols < 0)
            throw KVS::ERange();
        if (nRows == 0 || nCols == 0)
            return;
        auto** table = static_cast<KVS::DynArray<T*>**>(KVS::MemAllocArray(size_t(nRows), sizeof(void*)));
        int32_t made = 0;
        try {
            for (; made < nRows; ++made) {
                table[made] = static_cast<KVS::DynArray<T*>*>(KVS::MemAllocArray(size_t(nCols), sizeof(KVS::DynArray<T*>)));
                for (int32_t c = 0; c < nCols; ++c)
                    table[made][c] = KVS::DynArray<T*>{};
            }
        } catch (...) {
            while (made > 0)
                KVS::MemFree(table[--made]);
            KVS::MemFree(table);
            throw;
        }
        cells = table;
        rows = nRows;
        cols = nCols;
    }
    CellArrayTable(const CellArrayTable&) = delete;
    CellArrayTable& operator=(const CellArrayTable&) = delete;
    ~CellArrayTable() { Release(); }

    KVS::DynArray<T*>& At(int32_t row, int32_t col) const { return cells[row][col]; }

    // Each cell's buffer, each row, then the row pointers.
    void Release() noexcept
    {
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < cols; ++c)
                KVS::MemFree(cells[r][c].items);
            KVS::MemFree(cells[r]);
        }
        KVS::MemFree(cells);
        cells = nullptr;
        rows = cols = 0;
    }
};

// An int array with a heap holder count that starts at 1.
struct SharedArray {
    int64_t* countBlock = nullptr;
    int32_t* items = nullptr;
    int32_t count = 0;

    // n copies of value; n = 0 still makes the count block.
    SharedArray(int32_t n, const int32_t& value);
    SharedArray(const SharedArray&) = delete;
    SharedArray& operator=(const SharedArray&) = delete;
    // Drops this holder; the last one frees the block and the items.
    ~SharedArray();
};

// One data point that falls into a cut grid cell: its cell and piece, its
// offsets within the cell in cell units, its value and flag.
struct CellDataPoint {
    int32_t row;
    int32_t col;
    int32_t piece;
    double x;
    double y;
    double value;
    uint8_t flag;
};

struct DynArray48 : KVS::DynArray<CellDataPoint> {
    // Appends one record by the growth rule; returns its index.
    int32_t Emplace(int32_t row, int32_t col, int32_t piece, double x, double y, const double& value,
                    const uint8_t& flag);
};

// Replaces both parts of the list with copies of the slices' elements; no
// groups leaves the list empty whatever the item count.
template <class Item, class Group>
void AssignFromSlice(KVS::GroupedList<Item, Group>& list, const KVS::ArraySlice<Item>& items, int32_t itemCount,
                     const KVS::ArraySlice<Group>& groups, int32_t groupCount)
{
    list.Assign(itemCount, groupCount, [&](Item* i, Group* g) {
        KVS::CopySliceRange(i, 0, itemCount, items);
        KVS::CopySliceRange(g, 0, groupCount, groups);
    });
}

} // namespace KVG
