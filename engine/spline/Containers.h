// The engine's plain heap containers: single blocks, row tables (each row a
// block of its own), three-level tables, reference-counted shared tables,
// indexed tables, pairs of arrays and the growable arrays of engine records.
//
// Every block comes from the C runtime heap through KVS::MemAlloc, so a
// block filled here may be freed by another module. Counts and sizes are
// int32; a negative count never reaches the heap as a huge size without
// being refused, and a size larger than the machine's memory throws
// KVS::EOutOfMemory before anything is allocated (an overcommitting system
// would otherwise hand out the block and kill the process when it is used).
// An empty container holds null and zero counts; freeing is null-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "base/Table2D.h"
#include "engine/spline/GridMetric2D.h"
#include "platform/win/Memory.h"

// Storage that owns its blocks and frees them in its destructor is not
// copied: two holders would free one block twice.
struct NotCopied {
    NotCopied() = default;
    NotCopied(const NotCopied&) = delete;
    NotCopied& operator=(const NotCopied&) = delete;
};

// count objects that can be neither copied nor moved, made in place one
// after another by make(place, i) (which constructs a T at place) and
// destroyed in reverse order; when one throws, those made are destroyed.
template <class T>
class BuiltArray : NotCopied {
public:
    template <class Make>
    BuiltArray(int32_t count, Make&& make) : items_(static_cast<T*>(KVS::MemAllocArray(size_t(count), sizeof(T))))
    {
        try {
            for (; built_ < count; ++built_)
                make(static_cast<void*>(items_ + built_), built_);
        } catch (...) {
            Free();
            throw;
        }
    }
    ~BuiltArray() { Free(); }
    int32_t Count() const noexcept { return built_; }
    T* Data() const noexcept { return items_; }
    T& operator[](int32_t i) const noexcept { return items_[i]; }

private:
    void Free() noexcept
    {
        while (built_ > 0)
            items_[--built_].~T();
        KVS::MemFree(items_);
        items_ = nullptr;
    }

    T* items_;
    int32_t built_ = 0;
};

// ---------------------------------------------------------------------------
// Size checks

// Bytes of physical memory; no single request of the engine may exceed it.
uint64_t EngineMemoryLimit() noexcept;

// count elements of `width` bytes: KVS::EOutOfMemory when the count is
// negative or the product exceeds EngineMemoryLimit. Returns the byte size.
uint64_t CheckedBlockBytes(int64_t count, uint64_t width);
// rows x cols cells of `width` bytes as a row table (the row array
// included): the same refusal for the whole table.
uint64_t CheckedTableBytes(int64_t rows, int64_t cols, uint64_t width);

// ---------------------------------------------------------------------------
// Single blocks (KVS::EOutOfMemory on failure)

void* AllocZeroedBytes(int32_t n);
double* DoubleArrayAllocZeroed(int32_t n);
// Cells of 4 bytes holding the 4-byte pattern of value (an int or float's bits).
int32_t* AllocFilledInts(int32_t n, int32_t value);
int64_t* AllocFilledQwords(int32_t n, int64_t value);
double* AllocFilledDoublesFromFloat(int32_t n, float value);
int32_t* AllocInts(int32_t n);
void* AllocZeroedItems24(int32_t n);
void* AllocZeroedItems24b(int32_t n);
// An array header {items, count} whose element type its owner knows.
struct InnerArray {
    void* items;
    int32_t count;
};
// n array headers {null, 0}.
InnerArray* AllocEmptyArrays(int32_t n);
// A reference count set to 1 for the shared tables.
int64_t* NewRefCount();

void FreeBlock(void* p) noexcept;
int32_t FreeBlockSized(void* p, int64_t size) noexcept;

// Frees the block held in a record's first word (null: nothing).
struct BufferHolder {
    void* block;
    static void Free(BufferHolder* holder) noexcept;
};

// ---------------------------------------------------------------------------
// Row tables (the plain Table2D and FreeRows: base/Table2D.h)

// A row table that frees its rows (rowCount of them) and its row array when
// it goes, unless it was handed out first.
// Code that reads rows, counts and items sees the plain table; a build that
// may fail half-way fills an owner of its own and swaps it in whole.
template <class T>
struct OwnedTable2D : Table2D<T>, NotCopied {
    OwnedTable2D() = default;
    explicit OwnedTable2D(Table2D<T> table) noexcept : Table2D<T>(table) {}
    // Takes over rowCount x colCount rows (null when either is 0).
    OwnedTable2D(T** rows, int32_t rowCount, int32_t colCount) noexcept : Table2D<T>{rows, rowCount, colCount} {}
    ~OwnedTable2D() { Reset(); }

    // Frees the rows and leaves the table empty.
    void Reset() noexcept
    {
        FreeRows(this->rows, this->rowCount);
        Plain() = Table2D<T>{};
    }
    void Swap(OwnedTable2D& other) noexcept { std::swap(Plain(), other.Plain()); }
    // Hands the rows to the caller and leaves the table empty.
    Table2D<T> Release() noexcept { return std::exchange(Plain(), Table2D<T>{}); }

private:
    Table2D<T>& Plain() noexcept { return *this; }
};

namespace ContainerDetail {

// The row array first, then each row; a failed row frees the rows made so
// far (last first) and the row array before the failure propagates.
template <class T, class Init>
T** AllocRowTable(int32_t rows, int32_t cols, Init&& init)
{
    CheckedTableBytes(rows, cols, sizeof(T));
    OwnedTable2D<T> table(Table2D<T>{static_cast<T**>(KVS::MemAlloc(size_t(rows) * sizeof(T*))), 0, cols});
    while (table.rowCount < rows) {
        T* const row = static_cast<T*>(KVS::MemAlloc(size_t(cols) * sizeof(T)));
        table.rows[table.rowCount++] = row;
        Win::PrepareForWriting(row, size_t(cols) * sizeof(T));
        init(row, cols);
    }
    return table.Release().rows;
}

template <class T>
struct NoInit {
    void operator()(T*, int32_t) const noexcept {}
};

template <class T>
struct FillWith {
    T value;
    void operator()(T* row, int32_t n) const noexcept
    {
        for (int32_t j = 0; j < n; ++j)
            row[j] = value;
    }
};

template <size_t N>
struct Cell {
    unsigned char bytes[N];
};

} // namespace ContainerDetail

// Uninitialised cells.
template <class T>
T** AllocTable2D(int32_t rows, int32_t cols)
{
    return ContainerDetail::AllocRowTable<T>(rows, cols, ContainerDetail::NoInit<T>{});
}

template <class T>
T** AllocTable2DFilled(int32_t rows, int32_t cols, T value)
{
    return ContainerDetail::AllocRowTable<T>(rows, cols, ContainerDetail::FillWith<T>{value});
}

// The named widths. The cell type is the caller's; only its width is fixed.
template <class T = int32_t>
T** AllocTable2DChecked(int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 4);
    return AllocTable2D<T>(rows, cols);
}
template <class T = double>
T** AllocTable2D8(int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 8);
    return AllocTable2D<T>(rows, cols);
}
template <class T = ContainerDetail::Cell<12>>
T** AllocTable2D12(int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 12);
    return AllocTable2D<T>(rows, cols);
}
template <class T = ContainerDetail::Cell<16>>
T** AllocTable2D16(int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 16);
    return AllocTable2D<T>(rows, cols);
}
template <class T = ContainerDetail::Cell<24>>
T** AllocTable2D24(int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 24);
    return AllocTable2D<T>(rows, cols);
}
template <class T = ContainerDetail::Cell<48>>
T** AllocTable2D48(int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 48);
    return AllocTable2D<T>(rows, cols);
}

int32_t** AllocTable2DFilledInts(int32_t rows, int32_t cols, int32_t value);
int64_t** AllocTable2DFilledQwords(int32_t rows, int32_t cols, int64_t value);
double** AllocTable2DFilledDoublesFromFloat(int32_t rows, int32_t cols, float value);
// 8-byte cells set to 0.
double** AllocJaggedZeroed(int32_t rows, int32_t cols);
uint8_t** AllocJaggedBytes(int32_t rows, int32_t cols);

// ---------------------------------------------------------------------------
// Three-level tables: `count` row tables of one rows x cols shape. The owner
// keeps the three sizes (FreeTable3DOf: base/Table2D.h).

template <class T>
T*** AllocTable3D(int32_t count, int32_t rows, int32_t cols)
{
    CheckedBlockBytes(count, sizeof(T**));
    if (count > 0 && rows > 0 && cols > 0)
        CheckedBlockBytes(int64_t(count) * rows, cols * sizeof(T)); // the cells of all tables
    // The tables made so far, freed on a failure.
    struct Made {
        T*** block;
        int32_t count;
        int32_t rows;
        ~Made() { FreeTable3DOf(block, count, rows); }
    } made{static_cast<T***>(KVS::MemAlloc(size_t(count) * sizeof(T**))), 0, rows};
    for (; made.count < count; ++made.count)
        made.block[made.count] = AllocTable2D<T>(rows, cols);
    return std::exchange(made.block, nullptr);
}

template <class T = int32_t>
T*** AllocTable3DChecked(int32_t count, int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 4);
    return AllocTable3D<T>(count, rows, cols);
}
template <class T = double>
T*** AllocTable3D8(int32_t count, int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 8);
    return AllocTable3D<T>(count, rows, cols);
}
template <class T = ContainerDetail::Cell<12>>
T*** AllocTable3D12(int32_t count, int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 12);
    return AllocTable3D<T>(count, rows, cols);
}
template <class T = ContainerDetail::Cell<24>>
T*** AllocTable3D24(int32_t count, int32_t rows, int32_t cols)
{
    static_assert(sizeof(T) == 24);
    return AllocTable3D<T>(count, rows, cols);
}

// Untyped form: frees every row and row array, last table first, then the
// block; returns null.
void* FreeTable3D(void* block, int32_t count, int32_t rows) noexcept;

// ---------------------------------------------------------------------------
// Grid arrays, pointer tables, indexed tables

// A row table whose column count the owner keeps elsewhere.
struct GridArrayEntry {
    void** rows;
    int32_t rowCount;
};
struct GridArray {
    GridArrayEntry* entries = nullptr;
    int32_t count = 0;
};

GridArrayEntry* DestroyGridArray(GridArrayEntry* entries, int32_t count) noexcept;
void DestroyGridArrayHeld(GridArray* holder) noexcept;

// A row table of pointers to separately allocated blocks.
struct PointerTable2D {
    void*** table = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;
};
void FreePointerTable2D(void*** table, int32_t rowCount, int32_t colCount) noexcept;
void DestroyPointerTable2D(PointerTable2D* holder) noexcept;

struct PointerTableEntry {
    void*** table;
    int32_t rowCount;
    int32_t colCount;
    int32_t spare;
};
struct PointerTableArray {
    PointerTableEntry* entries = nullptr;
    int32_t count = 0;
    static void Destroy(PointerTableArray* holder) noexcept;
};

// A list of items and a rowCount x colCount table whose cells refer into it.
struct IndexedTable {
    void* lead = nullptr; // not touched by these operations
    void* items = nullptr;
    int32_t itemCount = 0;
    void** rows = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;

    // Frees the old contents, then n items of ItemT and a rows x cols table
    // of CellT, both written by one call generate(ItemT* items, CellT** rows).
    // Nothing is allocated (and the generator is not called) when rows or
    // cols is 0. A negative size throws KVS::ERange; a failing generator
    // frees the new blocks and leaves the record empty.
    template <class ItemT, class CellT, class Generate>
    void AssignFromSource(int32_t n, int32_t rowCount, int32_t colCount, Generate&& generate);

    void FreeContents() noexcept;
};

struct IndexedTableArray {
    IndexedTable* records = nullptr;
    int32_t count = 0;
};
IndexedTable* DestroyBufferTableArray(IndexedTable* records, int32_t count) noexcept;
void DestroyBufferTableArrayHeld(IndexedTableArray* holder) noexcept;

template <class ItemT, class CellT, class Generate>
void IndexedTable::AssignFromSource(int32_t n, int32_t newRows, int32_t newCols, Generate&& generate)
{
    FreeContents();
    if (n < 0 || newRows < 0 || newCols < 0)
        throw KVS::ERange();
    if (newRows == 0 || newCols == 0)
        return;
    CheckedBlockBytes(n, sizeof(ItemT));
    auto freshItems = KVS::OwnedBlock<ItemT>::Adopt(static_cast<ItemT*>(KVS::MemAlloc(size_t(n) * sizeof(ItemT))));
    OwnedTable2D<CellT> freshRows(Table2D<CellT>{AllocTable2D<CellT>(newRows, newCols), newRows, newCols});
    generate(freshItems.Get(), freshRows.rows);
    items = freshItems.Release();
    itemCount = n;
    rows = reinterpret_cast<void**>(freshRows.Release().rows);
    rowCount = newRows;
    colCount = newCols;
}

// ---------------------------------------------------------------------------
// Shared tables

// {count block; rows; rowCount; colCount}. A copy shares rows and count
// block; the last release frees every row, the row array and the count
// block. An empty shared table still owns a count block. Counts are plain:
// only the thread that builds the engine's objects copies and releases.
template <class T>
struct SharedTable2D {
    int64_t* refCount = nullptr;
    T** rows = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;

    // Builds a fresh table over this holder, whose old contents are not
    // looked at, filled with value. KVS::ERange for a negative size before
    // anything is allocated; an empty size gets only the count block (sizes
    // 0 and 0); a failed row allocation frees the count block too.
    void Init(int32_t rows, int32_t cols, T value);

    // Another holder of the same table (the count goes up by one).
    SharedTable2D Share() const noexcept
    {
        if (refCount)
            ++*refCount;
        return *this;
    }

    // Drops this holder's reference (freeing at the last) and empties it.
    void Release() noexcept;

    T& At(int32_t i, int32_t j) const noexcept { return rows[i][j]; }
};

using SharedTable2DF = SharedTable2D<float>;
using SharedTable2DD = SharedTable2D<double>;

struct SharedPtrArray {
    template <class T>
    static void Release(SharedTable2D<T>& table) noexcept { table.Release(); }
};

template <class T>
void SharedTable2D<T>::Init(int32_t newRows, int32_t newCols, T value)
{
    if (newRows < 0 || newCols < 0)
        throw KVS::ERange();
    auto count = KVS::OwnedBlock<int64_t>::Adopt(NewRefCount());
    if (newRows == 0 || newCols == 0) {
        refCount = count.Release();
        rows = nullptr;
        rowCount = 0;
        colCount = 0;
        return;
    }
    T** const fresh = AllocTable2DFilled<T>(newRows, newCols, value);
    refCount = count.Release();
    rows = fresh;
    rowCount = newRows;
    colCount = newCols;
}

template <class T>
void SharedTable2D<T>::Release() noexcept
{
    if (refCount && --*refCount == 0) {
        FreeRows(rows, rowCount);
        KVS::MemFree(refCount);
    }
    refCount = nullptr;
    rows = nullptr;
    rowCount = 0;
    colCount = 0;
}

// ---------------------------------------------------------------------------
// Resizable plain containers. Each resize frees the old contents first and
// leaves the container empty; a negative size then throws KVS::ERange. Each
// owns its blocks and frees them when it goes.

struct ByteArray : NotCopied {
    uint8_t* bytes = nullptr;
    int32_t count = 0;
    ~ByteArray() { Free(); }
    // n zeroed bytes.
    void Resize(int32_t n);
    void Free() noexcept;
};

struct ByteTable2D : NotCopied {
    uint8_t** rows = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;
    ~ByteTable2D() { Free(); }
    // rows x cols zeroed bytes; nothing when either is 0.
    void Resize(int32_t rows, int32_t cols);
    void Free() noexcept;
};

// An array of {items, count} arrays whose inner blocks it owns.
struct ArrayOfArrays : NotCopied {
    InnerArray* items = nullptr;
    int32_t count = 0;
    ~ArrayOfArrays() { Free(); }
    // n empty inner arrays; the old inner blocks are freed first.
    void Resize(int32_t n);
    void Free() noexcept;
};

// {lead; 16-byte elements; count1; 8-byte elements; count2}.
struct PairOfArrays : NotCopied {
    void* lead = nullptr; // not touched by these operations
    void* first = nullptr;
    int32_t count1 = 0;
    void* second = nullptr;
    int32_t count2 = 0;
    ~PairOfArrays() { Free(); }

    // Copies count1 16-byte and count2 8-byte elements from the slices'
    // items (element k from the slice's begin + k). Both arrays stay empty
    // when count2 is 0.
    template <class A, class B>
    void Resize(const KVS::ArraySlice<A>& slice1, int32_t count1, const KVS::ArraySlice<B>& slice2, int32_t count2)
    {
        static_assert(sizeof(A) == 16 && sizeof(B) == 8);
        ResizeRaw(slice1.items ? slice1.items + slice1.begin : nullptr, count1,
                  slice2.items ? slice2.items + slice2.begin : nullptr, count2);
    }
    void ResizeRaw(const void* source1, int32_t count1, const void* source2, int32_t count2);
    void Free() noexcept;
};

// ---------------------------------------------------------------------------
// Growable arrays of engine records (KVS::DynArray's growth rule; each append
// returns the new element's index and leaves the array unchanged on failure)

struct DoubleArray {
    static int32_t Append(KVS::DynArray<double>& array, double value);
};

// A data point assigned to its cell: grid coordinates, value and a flag.
struct CellPoint {
    CellPair cell;
    double u;
    double v;
    double value;
    uint8_t flag;
};

struct CellPointArrayF {
    static int32_t Append(KVS::DynArray<CellPoint>& array, CellPair cell, double u, double v, float value,
                          uint8_t flag);
};
struct CellPointArrayD {
    static int32_t Append(KVS::DynArray<CellPoint>& array, CellPair cell, double u, double v, double value,
                          uint8_t flag);
};

struct IntTriple {
    int32_t a, b, c;
};
struct IntTripleArray {
    static int32_t Append(KVS::DynArray<IntTriple>& array, int32_t a, int32_t b, int32_t c);
};

struct PtrTriple {
    void* a;
    void* b;
    void* c;
};
struct PtrTripleArray {
    static int32_t Append(KVS::DynArray<PtrTriple>& array, void* a, void* b, void* c);
};
struct TriangleRefArray {
    static int32_t Append(KVS::DynArray<PtrTriple>& array, void* a, void* b, void* c);
};

// Data items: key, a payload the caller fills through the returned index
// (zeroed by the append), index, value, weight and flag.
template <size_t Payload>
struct DataItem {
    CellPair key;
    unsigned char payload[Payload];
    int64_t index;
    double value;
    double weight;
    uint8_t flag;
};
using DataItem80 = DataItem<40>;
using DataItem104 = DataItem<64>;
static_assert(sizeof(DataItem80) == 80 && sizeof(DataItem104) == 104);

struct DataItemArray80 {
    static int32_t Append(KVS::DynArray<DataItem80>& array, CellPair key, int64_t index, double value, float weight,
                          uint8_t flag);
    static int32_t AppendD(KVS::DynArray<DataItem80>& array, CellPair key, int64_t index, double value,
                           double weight, uint8_t flag);
};
struct DataItemArray104 {
    static int32_t Append(KVS::DynArray<DataItem104>& array, CellPair key, int64_t index, double value,
                          float weight, uint8_t flag);
    static int32_t AppendD(KVS::DynArray<DataItem104>& array, CellPair key, int64_t index, double value,
                           double weight, uint8_t flag);
};

// Frees a DynArray's block and empties it.
template <class T>
void FreeDynArray(KVS::DynArray<T>& array) noexcept
{
    KVS::DynArrayClear(array);
}

// A DynArray that frees its block when it goes (base's owner).
using KVS::OwnedArray;

// ---------------------------------------------------------------------------
// Limit-presence mask of coefficient i: 1 marks a first bound, 2 a second
// bound, 4 any bound. An empty array or an infinite entry is no bound; a NaN
// entry counts as present.
uint8_t LimitPresenceMask(const KVS::Array<double>& first, const KVS::Array<double>& second, int32_t i) noexcept;
