/*
 * Implements the editing operations of the edge and triangle lists, the sorted int set and the int
 * sort, and allocates the zeroed, filled and row-table blocks. Growing a list goes through the
 * base array templates, which hand out a slot where the new element is built in place, while erase
 * and swap share two bounds-checked helpers that work on the items directly. Erasing keeps the
 * order of the remaining elements, which matters to the toggle, as it searches from the end.
 */
#include "engine_gen1/faults/FaultContainers.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "base/Owned.h"

namespace KVG {

namespace {

// Both indices are checked before anything moves, so a throw leaves the list untouched; i equal to
// j is accepted and changes nothing.
template <class A>
int32_t SwapElements(A& a, int32_t i, int32_t j)
{
    if (i < 0 || i >= a.count || j < 0 || j >= a.count)
        throw KVS::ERange();
    std::swap(a.items[i], a.items[j]);
    return i;
}

// Closes the gap by moving the tail down one place as raw bytes: with 5 elements and i = 1, the 3
// behind it move. No destructor runs, so it suits only elements that own nothing. Erasing the last
// element moves zero bytes.
template <class A>
int32_t EraseElement(A& a, int32_t i)
{
    if (i < 0 || i >= a.count)
        throw KVS::ERange();
    std::memmove(static_cast<void*>(a.items + i), static_cast<const void*>(a.items + i + 1),
                 size_t(a.count - i - 1) * sizeof(a.items[0]));
    --a.count;
    return i;
}

} // namespace

int32_t FlaggedExactEdgeArray::Append(const FlaggedExactEdge& e)
{
    return KVS::Append<FlaggedExactEdge>(*this, e);
}

int32_t FlaggedExactEdgeArray::AppendEdge(const ExactEdge& e, uint8_t flag)
{
    return KVS::AppendWith<FlaggedExactEdge>(*this, [&](FlaggedExactEdge* slot) {
        ::new (static_cast<void*>(slot)) FlaggedExactEdge{e.start, e.end, flag};
    });
}

int32_t FlaggedExactEdgeArray::AppendPoints(const ExactPoint3& start, const ExactPoint3& end, uint8_t flag)
{
    return KVS::AppendWith<FlaggedExactEdge>(*this, [&](FlaggedExactEdge* slot) {
        ::new (static_cast<void*>(slot)) FlaggedExactEdge{start, end, flag};
    });
}

int32_t FlaggedExactEdgeArray::Insert(int32_t i, const ExactEdge& e, uint8_t flag)
{
    // Built from a copy: e may be an element that the insertion moves.
    const FlaggedExactEdge value{e.start, e.end, flag};
    return KVS::InsertWith<FlaggedExactEdge>(*this, i, [&value](FlaggedExactEdge* slot) {
        ::new (static_cast<void*>(slot)) FlaggedExactEdge(value);
    });
}

// Two triangles of the same orientation run their shared edge in opposite directions, so toggling
// the edges of a set of triangles cancels the inner ones and leaves the border. Flags take no part
// in the match, and the flag of the erased edge is lost. A second edge in the same direction does
// not match and is appended.
bool FlaggedExactEdgeArray::Toggle(const FlaggedExactEdge& e)
{
    for (int32_t i = count - 1; i >= 0; --i) {
        if (ExactPoint3::Equals(items[i].start, e.end) && ExactPoint3::Equals(items[i].end, e.start)) {
            Erase(i);
            return false;
        }
    }
    Append(e);
    return true;
}

int32_t FlaggedExactEdgeArray::Swap(int32_t i, int32_t j)
{
    return SwapElements(*this, i, j);
}

int32_t FlaggedExactEdgeArray::Erase(int32_t i)
{
    return EraseElement(*this, i);
}

int32_t ExactEdgeArray::Append(const ExactEdge& e)
{
    return KVS::Append<ExactEdge>(*this, e);
}

int32_t ExactEdgeArray::AppendPoints(const ExactPoint3& start, const ExactPoint3& end)
{
    return KVS::AppendWith<ExactEdge>(
        *this, [&](ExactEdge* slot) { ::new (static_cast<void*>(slot)) ExactEdge{start, end}; });
}

int32_t ExactEdgeArray::Insert(int32_t i, const ExactPoint3& start, const ExactPoint3& end)
{
    // The points may belong to an element of this list, so they are copied before the insertion
    // shifts anything.
    const ExactEdge value{start, end};
    return KVS::InsertWith<ExactEdge>(*this, i,
                                      [&value](ExactEdge* slot) { ::new (static_cast<void*>(slot)) ExactEdge(value); });
}

int32_t ExactEdgeArray::Swap(int32_t i, int32_t j)
{
    return SwapElements(*this, i, j);
}

int32_t ExactEdgeArray::Erase(int32_t i)
{
    return EraseElement(*this, i);
}

int32_t ExactTriangleArray::AppendBuilt(const ExactPoint3& v0, const ExactPoint3& v1, const ExactPoint3& v2,
                                        uint8_t f0, uint8_t f1, uint8_t f2)
{
    return KVS::AppendWith<ExactTriangle>(*this, [&](ExactTriangle* slot) {
        ::new (static_cast<void*>(slot)) ExactTriangle(v0, v1, v2, f0, f1, f2);
    });
}

int32_t ExactTriangleArray::AppendBuilt(const ExactEdge& e, const ExactPoint3& p)
{
    return KVS::AppendWith<ExactTriangle>(*this, [&](ExactTriangle* slot) {
        ::new (static_cast<void*>(slot)) ExactTriangle(ExactTriangle::FromEdgeAndPoint(e, p));
    });
}

int32_t ExactTriangleArray::AppendBuilt(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c)
{
    return KVS::AppendWith<ExactTriangle>(*this, [&](ExactTriangle* slot) {
        ::new (static_cast<void*>(slot)) ExactTriangle(ExactTriangle::FromPoints(a, b, c));
    });
}

int32_t ExactTriangleArray::Erase(int32_t i)
{
    return EraseElement(*this, i);
}

// Binary search narrows to the first element above value. For {2, 5, 9} and 7 the middle 5 moves
// lo to 2, then 9 moves hi to 2, and 7 goes in at index 2; an empty set gives index 0.
int32_t SortedIntSet::Insert(KVS::DynArray<int32_t>& set, int32_t value)
{
    int32_t lo = 0;
    int32_t hi = set.count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (set.items[mid] == value)
            return INT32_MAX;
        if (set.items[mid] < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return KVS::InsertAt(set, lo, value);
}

void IntRange::Sort(int32_t begin, int32_t end, int32_t* items) noexcept
{
    // Quicksort on the middle element; the smaller side recurses, the larger
    // one loops, so the depth stays logarithmic whatever the order.
    while (end - begin >= 5) {
        const int32_t pivot = items[begin + (end - begin) / 2];
        int32_t i = begin;
        int32_t j = end - 1;
        while (i <= j) {
            // The pivot value, and after a swap the swapped elements, stop both scans inside the
            // range, so neither loop tests its bounds.
            while (items[i] < pivot)
                ++i;
            while (pivot < items[j])
                --j;
            if (i <= j)
                std::swap(items[i++], items[j--]);
        }
        // [begin, j] <= pivot <= [i, end)
        if (j + 1 - begin < end - i) {
            Sort(begin, j + 1, items);
            begin = i;
        } else {
            Sort(i, end, items);
            end = j + 1;
        }
    }
    // At most four elements are left, which insertion sort finishes; a range of none or one passes
    // through unchanged.
    for (int32_t i = begin + 1; i < end; ++i)
        for (int32_t k = i; k > begin && items[k] < items[k - 1]; --k)
            std::swap(items[k], items[k - 1]);
}

int32_t* IntArrayAllocZeroed(int32_t n)
{
    return KVS::AllocRepeated<int32_t>(n, 0);
}

double* DoubleArrayAllocZeroed(int32_t n)
{
    return KVS::AllocRepeated<double>(n, 0.0);
}

uint8_t* ByteArrayAllocFilled(int32_t n, uint8_t value)
{
    return KVS::AllocRepeated<uint8_t>(n, value);
}

void** RowTableDetail::AllocRows(int32_t rows, int32_t columns, size_t cellSize)
{
    if (rows < 0 || columns < 0)
        throw KVS::ERange();
    if (rows == 0 || columns == 0)
        return nullptr;
    void** table = KVS::AllocPointerBlock(rows);
    int32_t made = 0;
    // The guard reads made by reference, so when a row fails it frees the rows already stored and
    // does not look at the pointers behind them.
    KVS::ScopeGuard undo([&] { FreeRows(table, made); });
    for (; made < rows; ++made)
        table[made] = KVS::MemAllocArray(size_t(columns), cellSize);
    undo.Dismiss();
    return table;
}

void RowTableDetail::FreeRows(void** rows, int32_t count) noexcept
{
    if (!rows)
        return;
    for (int32_t r = 0; r < count; ++r)
        KVS::MemFree(rows[r]);
    KVS::MemFree(rows);
}

RowTable<double> AllocDoubleTable2DZeroed(int32_t rows, int32_t columns)
{
    RowTable<double> t = AllocTable2D<double>(rows, columns);
    // t.rows is null when either size is 0 although the table still records the sizes asked for,
    // so 3 rows of 0 columns must not be indexed.
    for (int32_t r = 0; t.rows && r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            t.rows[r][c] = 0.0;
    return t;
}

void FacetLoopsArray::Free(KVS::DynArray<FacetLoops>& array) noexcept
{
    KVS::FreeEach(array, [](FacetLoops& loops) noexcept { loops.~FacetLoops(); });
    array = {};
}

} // namespace KVG
