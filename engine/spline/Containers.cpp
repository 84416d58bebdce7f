/*
 * Allocates, fills and frees the engine's heap blocks, row tables and record arrays. Block
 * requests are measured against physical memory before the heap is asked, and the typed allocators
 * are thin wrappers over a few templates. Resizable containers release their old contents first
 * and record new sizes only once the allocation has succeeded, so a failure leaves them empty. The
 * free functions taking a holder release what it points to but do not reset its fields, while the
 * Free and FreeContents members do.
 */
#include "engine/spline/Containers.h"

#include <cmath>
#include <unistd.h>

namespace {

template <class T>
T* AllocCells(int32_t n)
{
    // Called for its refusal alone: a negative n must throw here, before the cast to size_t turns
    // it into a huge size.
    CheckedBlockBytes(n, sizeof(T));
    return static_cast<T*>(KVS::MemAlloc(size_t(n) * sizeof(T)));
}

template <class T>
T* AllocFilled(int32_t n, T value)
{
    T* p = AllocCells<T>(n);
    for (int32_t i = 0; i < n; ++i)
        p[i] = value;
    return p;
}

void* AllocZeroed(int64_t n, uint64_t width)
{
    const uint64_t bytes = CheckedBlockBytes(n, width);
    void* p = KVS::MemAlloc(size_t(bytes));
    std::memset(p, 0, size_t(bytes));
    return p;
}

template <class T>
int32_t AppendBuilt(KVS::DynArray<T>& array, const T& element)
{
    // The element is copied byte by byte into raw storage, so T has to be trivially copyable.
    return KVS::AppendWith(array, [&element](T* slot) { std::memcpy(static_cast<void*>(slot), &element, sizeof(T)); });
}

template <class Item>
int32_t AppendDataItem(KVS::DynArray<Item>& array, CellPair key, int64_t index, double value, double weight,
                       uint8_t flag)
{
    return KVS::AppendWith(array, [&](Item* slot) {
        // Clears the whole slot, so the payload and the padding after flag are zero too; the
        // fields set below never touch the payload, which the caller fills later.
        std::memset(static_cast<void*>(slot), 0, sizeof(Item));
        slot->key = key;
        slot->index = index;
        slot->value = value;
        slot->weight = weight;
        slot->flag = flag;
    });
}

} // namespace

uint64_t EngineMemoryLimit() noexcept
{
    // Computed at the first call and kept; initialisation of a local static is thread-safe.
    static const uint64_t limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long size = sysconf(_SC_PAGESIZE);
        // sysconf reports failure as -1. The limit then becomes 2^40 bytes (1 TiB), since a limit
        // of 0 would refuse every non-empty request.
        if (pages <= 0 || size <= 0)
            return uint64_t(1) << 40;
        return uint64_t(pages) * uint64_t(size);
    }();
    return limit;
}

uint64_t CheckedBlockBytes(int64_t count, uint64_t width)
{
    if (count < 0)
        throw KVS::EOutOfMemory();
    const uint64_t limit = EngineMemoryLimit();
    // Dividing the limit avoids a product that could wrap. With a limit of 100 and a width of 24
    // the quotient is 4, so 4 elements (96 bytes) pass and 5 (120 bytes) are refused. A width of 0
    // skips the division and yields 0 bytes.
    if (width != 0 && uint64_t(count) > limit / width)
        throw KVS::EOutOfMemory();
    return uint64_t(count) * width;
}

uint64_t CheckedTableBytes(int64_t rows, int64_t cols, uint64_t width)
{
    if (rows < 0 || cols < 0)
        throw KVS::EOutOfMemory();
    // Each row costs its cells plus one pointer in the row array: 3 rows of 5 doubles need 3 * (40
    // + 8) = 144 bytes with 8-byte pointers. The cells are checked first, so adding the pointer
    // cannot wrap.
    const uint64_t rowBytes = CheckedBlockBytes(cols, width) + sizeof(void*);
    return CheckedBlockBytes(rows, rowBytes);
}

void* AllocZeroedBytes(int32_t n) { return AllocZeroed(n, 1); }
double* DoubleArrayAllocZeroed(int32_t n) { return static_cast<double*>(AllocZeroed(n, sizeof(double))); }
int32_t* AllocFilledInts(int32_t n, int32_t value) { return AllocFilled<int32_t>(n, value); }
int64_t* AllocFilledQwords(int32_t n, int64_t value) { return AllocFilled<int64_t>(n, value); }
// The value is widened once, so the cells keep float precision: 0.1f is stored as about
// 0.100000001, not as the double 0.1.
double* AllocFilledDoublesFromFloat(int32_t n, float value) { return AllocFilled<double>(n, double(value)); }
int32_t* AllocInts(int32_t n) { return AllocCells<int32_t>(n); }
void* AllocZeroedItems24(int32_t n) { return AllocZeroed(n, 24); }
void* AllocZeroedItems24b(int32_t n) { return AllocZeroed(n, 24); }
// Zero bytes serve as the empty header here: a null items pointer and a count of 0.
InnerArray* AllocEmptyArrays(int32_t n) { return static_cast<InnerArray*>(AllocZeroed(n, sizeof(InnerArray))); }

int64_t* NewRefCount()
{
    auto* count = static_cast<int64_t*>(KVS::MemAlloc(sizeof(int64_t)));
    *count = 1;
    return count;
}

void FreeBlock(void* p) noexcept { KVS::MemFree(p); }

// The size is ignored and the result is always 0.
int32_t FreeBlockSized(void* p, int64_t) noexcept
{
    KVS::MemFree(p);
    return 0;
}

// Neither frees the holder itself nor clears its block pointer, so the same holder must not be
// passed twice.
void BufferHolder::Free(BufferHolder* holder) noexcept
{
    if (holder)
        KVS::MemFree(holder->block);
}

int32_t** AllocTable2DFilledInts(int32_t rows, int32_t cols, int32_t value)
{
    return AllocTable2DFilled<int32_t>(rows, cols, value);
}

int64_t** AllocTable2DFilledQwords(int32_t rows, int32_t cols, int64_t value)
{
    return AllocTable2DFilled<int64_t>(rows, cols, value);
}

double** AllocTable2DFilledDoublesFromFloat(int32_t rows, int32_t cols, float value)
{
    return AllocTable2DFilled<double>(rows, cols, double(value));
}

double** AllocJaggedZeroed(int32_t rows, int32_t cols) { return AllocTable2DFilled<double>(rows, cols, 0.0); }
uint8_t** AllocJaggedBytes(int32_t rows, int32_t cols) { return AllocTable2DFilled<uint8_t>(rows, cols, 0); }

// The block stores no sizes, so count and rows must be the ones it was allocated with.
void* FreeTable3D(void* block, int32_t count, int32_t rows) noexcept
{
    return FreeTable3DOf(static_cast<void***>(block), count, rows);
}

// The rows go before the entries array, because their pointers and counts are read from it. The
// null result lets a caller overwrite its pointer in the same statement.
GridArrayEntry* DestroyGridArray(GridArrayEntry* entries, int32_t count) noexcept
{
    if (!entries)
        return nullptr;
    for (int32_t i = 0; i < count; ++i)
        FreeRows(entries[i].rows, entries[i].rowCount);
    KVS::MemFree(entries);
    return nullptr;
}

void DestroyGridArrayHeld(GridArray* holder) noexcept
{
    if (holder && holder->entries)
        DestroyGridArray(holder->entries, holder->count);
}

// Frees from the inside out, cells, then their row, then the row array, as each level holds the
// pointers to the next. A null row is skipped, so a partly filled table is accepted if its unused
// rows are null.
void FreePointerTable2D(void*** table, int32_t rowCount, int32_t colCount) noexcept
{
    if (!table)
        return;
    for (int32_t i = 0; i < rowCount; ++i) {
        if (!table[i])
            continue;
        for (int32_t j = 0; j < colCount; ++j)
            KVS::MemFree(table[i][j]);
        KVS::MemFree(table[i]);
    }
    KVS::MemFree(table);
}

void DestroyPointerTable2D(PointerTable2D* holder) noexcept
{
    if (holder)
        FreePointerTable2D(holder->table, holder->rowCount, holder->colCount);
}

void PointerTableArray::Destroy(PointerTableArray* holder) noexcept
{
    if (!holder || !holder->entries)
        return;
    for (int32_t i = 0; i < holder->count; ++i)
        FreePointerTable2D(holder->entries[i].table, holder->entries[i].rowCount, holder->entries[i].colCount);
    KVS::MemFree(holder->entries);
}

// Resets everything except lead, so a second call finds nothing to free. AssignFromSource relies
// on this: if it throws after this call, the record is already empty.
void IndexedTable::FreeContents() noexcept
{
    KVS::MemFree(items);
    FreeRows(rows, rowCount);
    items = nullptr;
    itemCount = 0;
    rows = nullptr;
    rowCount = 0;
    colCount = 0;
}

IndexedTable* DestroyBufferTableArray(IndexedTable* records, int32_t count) noexcept
{
    if (!records)
        return nullptr;
    // The fields are not reset as in FreeContents, because the records themselves are freed right
    // after the loop. Whatever lead points to stays with its owner.
    for (int32_t i = 0; i < count; ++i) {
        KVS::MemFree(records[i].items);
        FreeRows(records[i].rows, records[i].rowCount);
    }
    KVS::MemFree(records);
    return nullptr;
}

void DestroyBufferTableArrayHeld(IndexedTableArray* holder) noexcept
{
    if (holder && holder->records)
        DestroyBufferTableArray(holder->records, holder->count);
}

void ByteArray::Free() noexcept
{
    KVS::MemFree(bytes);
    bytes = nullptr;
    count = 0;
}

void ByteArray::Resize(int32_t n)
{
    // Runs before the size check, so even a refused negative size discards the old bytes.
    Free();
    if (n < 0)
        throw KVS::ERange();
    if (n == 0)
        return;
    bytes = static_cast<uint8_t*>(AllocZeroed(n, 1));
    count = n;
}

void ByteTable2D::Free() noexcept
{
    FreeRows(rows, rowCount);
    rows = nullptr;
    rowCount = 0;
    colCount = 0;
}

void ByteTable2D::Resize(int32_t newRows, int32_t newCols)
{
    Free();
    if (newRows < 0 || newCols < 0)
        throw KVS::ERange();
    // One zero dimension makes both counts 0: a request for 5 x 0 leaves a 0 x 0 table, not five
    // empty rows.
    if (newRows == 0 || newCols == 0)
        return;
    rows = AllocJaggedBytes(newRows, newCols);
    rowCount = newRows;
    colCount = newCols;
}

void ArrayOfArrays::Free() noexcept
{
    if (items) {
        // The inner blocks must go first, since their only pointers here lie in the items array
        // freed afterwards.
        for (int32_t i = count; i-- > 0;)
            KVS::MemFree(items[i].items);
        KVS::MemFree(items);
    }
    items = nullptr;
    count = 0;
}

void ArrayOfArrays::Resize(int32_t n)
{
    Free();
    if (n < 0)
        throw KVS::ERange();
    if (n == 0)
        return;
    items = AllocEmptyArrays(n);
    count = n;
}

void PairOfArrays::Free() noexcept
{
    KVS::MemFree(first);
    KVS::MemFree(second);
    first = second = nullptr;
    count1 = count2 = 0;
}

void PairOfArrays::ResizeRaw(const void* source1, int32_t n1, const void* source2, int32_t n2)
{
    // The sources must not point into this record's own arrays, which are released here before
    // anything is copied.
    Free();
    if (n1 < 0 || n2 < 0)
        throw KVS::ERange();
    // The second count decides: n1 = 3 with n2 = 0 copies nothing and leaves both arrays empty.
    if (n2 == 0)
        return;
    if ((n1 > 0 && !source1) || !source2)
        throw KVS::EInvalidPtr();
    // Holds the first copy until the second is complete. If the second allocation throws, this
    // owner frees the first block and the record stays empty; the fields are set only when nothing
    // can fail any more.
    KVS::OwnedBlock<void> a;
    if (n1 > 0) {
        const uint64_t bytes1 = CheckedBlockBytes(n1, 16);
        a = KVS::OwnedBlock<void>::Adopt(KVS::MemAlloc(size_t(bytes1)));
        std::memcpy(a.Get(), source1, size_t(bytes1));
    }
    const uint64_t bytes2 = CheckedBlockBytes(n2, 8);
    void* const b = KVS::MemAlloc(size_t(bytes2));
    std::memcpy(b, source2, size_t(bytes2));
    first = a.Release();
    count1 = n1;
    second = b;
    count2 = n2;
}

int32_t DoubleArray::Append(KVS::DynArray<double>& array, double value) { return AppendBuilt(array, value); }

int32_t CellPointArrayF::Append(KVS::DynArray<CellPoint>& array, CellPair cell, double u, double v, float value,
                                uint8_t flag)
{
    return AppendBuilt(array, CellPoint{cell, u, v, double(value), flag});
}

int32_t CellPointArrayD::Append(KVS::DynArray<CellPoint>& array, CellPair cell, double u, double v, double value,
                                uint8_t flag)
{
    return AppendBuilt(array, CellPoint{cell, u, v, value, flag});
}

int32_t IntTripleArray::Append(KVS::DynArray<IntTriple>& array, int32_t a, int32_t b, int32_t c)
{
    return AppendBuilt(array, IntTriple{a, b, c});
}

int32_t PtrTripleArray::Append(KVS::DynArray<PtrTriple>& array, void* a, void* b, void* c)
{
    // Only the three pointer values are stored; the append neither copies nor takes charge of what
    // they point to.
    return AppendBuilt(array, PtrTriple{a, b, c});
}

int32_t TriangleRefArray::Append(KVS::DynArray<PtrTriple>& array, void* a, void* b, void* c)
{
    return AppendBuilt(array, PtrTriple{a, b, c});
}

int32_t DataItemArray80::Append(KVS::DynArray<DataItem80>& array, CellPair key, int64_t index, double value,
                                float weight, uint8_t flag)
{
    // The float weight is widened to double, so both append forms store the same record layout.
    return AppendDataItem(array, key, index, value, double(weight), flag);
}

int32_t DataItemArray80::AppendD(KVS::DynArray<DataItem80>& array, CellPair key, int64_t index, double value,
                                 double weight, uint8_t flag)
{
    return AppendDataItem(array, key, index, value, weight, flag);
}

int32_t DataItemArray104::Append(KVS::DynArray<DataItem104>& array, CellPair key, int64_t index, double value,
                                 float weight, uint8_t flag)
{
    return AppendDataItem(array, key, index, value, double(weight), flag);
}

int32_t DataItemArray104::AppendD(KVS::DynArray<DataItem104>& array, CellPair key, int64_t index, double value,
                                  double weight, uint8_t flag)
{
    return AppendDataItem(array, key, index, value, weight, flag);
}

uint8_t LimitPresenceMask(const KVS::Array<double>& first, const KVS::Array<double>& second, int32_t i) noexcept
{
    // The empty test comes first so that items is not read then; a non-empty array must have an
    // entry i. Here a and b mean that the bound is absent.
    const bool a = first.count == 0 || std::isinf(first.items[i]);
    const bool b = second.count == 0 || std::isinf(second.items[i]);
    // A first bound alone gives 1 + 4 = 5, a second alone 2 + 4 = 6, both 7 and neither 0.
    return uint8_t((a ? 0 : 1) + (b ? 0 : 2) + (a && b ? 0 : 4));
}
