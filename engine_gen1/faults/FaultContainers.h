// The container operations of the fault geometry over the base library's
// arrays (base/Array.h): appends and inserts by the common growth rule, the
// erase, swap and toggle of edge lists, the sorted int set, the sort of an int
// range, zero-filled and filled blocks and the row tables of the cell code.
// Appends and inserts leave the array as it was when they throw; assigns leave
// it empty.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/FaultRecords.h"

namespace KVG {

struct FlaggedExactEdgeArray : KVS::DynArray<FlaggedExactEdge> {
    int32_t Append(const FlaggedExactEdge& e);
    int32_t AppendEdge(const ExactEdge& e, uint8_t flag);
    int32_t AppendPoints(const ExactPoint3& start, const ExactPoint3& end, uint8_t flag);
    // KVS::ERange unless 0 <= i <= count.
    int32_t Insert(int32_t i, const ExactEdge& e, uint8_t flag);
    // Erases the last element that is e reversed and returns false, or appends
    // e and returns true.
    bool Toggle(const FlaggedExactEdge& e);
    int32_t Swap(int32_t i, int32_t j);
    // KVS::ERange unless 0 <= i < count.
    int32_t Erase(int32_t i);
    void Clear() noexcept { KVS::DynArrayClear(*this); }
};
static_assert(sizeof(FlaggedExactEdgeArray) == sizeof(FacetLoop));

struct ExactEdgeArray : KVS::DynArray<ExactEdge> {
    int32_t Append(const ExactEdge& e);
    int32_t AppendPoints(const ExactPoint3& start, const ExactPoint3& end);
    int32_t Insert(int32_t i, const ExactPoint3& start, const ExactPoint3& end);
    int32_t Swap(int32_t i, int32_t j);
    int32_t Erase(int32_t i);
    void Clear() noexcept { KVS::DynArrayClear(*this); }
};

struct ExactTriangleArray : KVS::DynArray<ExactTriangle> {
    int32_t AppendBuilt(const ExactPoint3& v0, const ExactPoint3& v1, const ExactPoint3& v2, uint8_t f0, uint8_t f1,
                        uint8_t f2);
    int32_t AppendBuilt(const ExactEdge& e, const ExactPoint3& p);
    int32_t AppendBuilt(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c);
    int32_t Erase(int32_t i);
    void Clear() noexcept { KVS::DynArrayClear(*this); }
};

// Views of the arrays as the loops of a FacetLoops record hold them.
inline FlaggedExactEdgeArray& AsEdgeArray(FacetLoop& loop) noexcept
{
    return static_cast<FlaggedExactEdgeArray&>(loop);
}

namespace SortedIntSet {
// Inserts value into the ascending set without duplicates: INT_MAX when it is
// present, else the index it was inserted at.
int32_t Insert(KVS::DynArray<int32_t>& set, int32_t value);
} // namespace SortedIntSet

namespace IntRange {
// Sorts items[begin, end) ascending in place.
void Sort(int32_t begin, int32_t end, int32_t* items) noexcept;
} // namespace IntRange

// Blocks of n elements (null for 0; KVS::ERange for n < 0; KVS::EOutOfMemory).
int32_t* IntArrayAllocZeroed(int32_t n);
double* DoubleArrayAllocZeroed(int32_t n);
uint8_t* ByteArrayAllocFilled(int32_t n, uint8_t value);
// n empty array headers.
template <class T>
KVS::Array<T>* AllocEmptyArrays(int32_t n)
{
    KVS::Array<T>* block = KVS::AllocBlock<KVS::Array<T>>(n);
    for (int32_t i = 0; i < n; ++i)
        ::new (static_cast<void*>(block + i)) KVS::Array<T>{};
    return block;
}

// A row table: every row its own block of columns cells.
template <class T>
struct RowTable {
    T** rows = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;
};

namespace RowTableDetail {
void** AllocRows(int32_t rows, int32_t columns, size_t cellSize);
void FreeRows(void** rows, int32_t count) noexcept;
} // namespace RowTableDetail

// rows × columns uninitialised cells; the rows made so far are freed when a
// later one cannot be allocated. A table with 0 rows or 0 columns has no
// blocks. KVS::ERange for a negative size.
template <class T>
RowTable<T> AllocTable2D(int32_t rows, int32_t columns)
{
    RowTable<T> t;
    t.rows = reinterpret_cast<T**>(RowTableDetail::AllocRows(rows, columns, sizeof(T)));
    t.rowCount = rows;
    t.colCount = columns;
    return t;
}
RowTable<double> AllocDoubleTable2DZeroed(int32_t rows, int32_t columns);
// Cells are empty arrays.
template <class T>
RowTable<KVS::Array<T>> AllocArrayTable2D(int32_t rows, int32_t columns)
{
    RowTable<KVS::Array<T>> t = AllocTable2D<KVS::Array<T>>(rows, columns);
    for (int32_t r = 0; r < (t.rows ? rows : 0); ++r)
        for (int32_t c = 0; c < columns; ++c)
            ::new (static_cast<void*>(&t.rows[r][c])) KVS::Array<T>{};
    return t;
}

template <class T>
void FreeTable2D(RowTable<T>& t) noexcept
{
    RowTableDetail::FreeRows(reinterpret_cast<void**>(t.rows), t.rows ? t.rowCount : 0);
    t = RowTable<T>{};
}

namespace ArrayTable2D {
// Frees the buffer of every cell, every row, then the table.
template <class T>
void Free(RowTable<KVS::Array<T>>& t) noexcept
{
    if (t.rows) {
        for (int32_t r = 0; r < t.rowCount; ++r)
            for (int32_t c = 0; t.rows[r] && c < t.colCount; ++c)
                KVS::MemFree(t.rows[r][c].items);
    }
    FreeTable2D(t);
}
} // namespace ArrayTable2D

namespace ArrayHeaders {
// Frees the buffer of each of the n headers, then the block.
template <class T>
void Free(KVS::Array<T>* block, int32_t n) noexcept
{
    for (int32_t i = 0; block && i < n; ++i)
        KVS::MemFree(block[i].items);
    KVS::MemFree(block);
}
} // namespace ArrayHeaders

namespace GroupedBufferList {
// A grouped list whose items are arrays: frees each item's buffer, then the
// items and the groups, and leaves the list empty.
template <class T, class G>
void Free(KVS::GroupedList<KVS::Array<T>, G>& list) noexcept
{
    for (int32_t i = 0; list.items && i < list.itemCount; ++i)
        KVS::MemFree(list.items[i].items);
    list.Clear();
}
} // namespace GroupedBufferList

namespace FacetLoopsArray {
// Destroys the elements last first, then frees the buffer; the array is empty.
void Free(KVS::DynArray<FacetLoops>& array) noexcept;
} // namespace FacetLoopsArray

} // namespace KVG
