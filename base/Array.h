// The system's two collection templates and the one rule set they share.
//
// `Array` is an exact-size array, `DynArray` a growable one. Both are plain
// records over bitwise-movable elements: a buffer grows with memcpy and
// elements shift with memmove, so an element type must never hold a pointer
// into itself. Buffers come from the C runtime heap (malloc/free) so that a
// module can free an array another module filled.
//
// After any throw an array is consistent: an append or insertion leaves it as
// it was, an assignment leaves it empty (its old content is gone).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/Exceptions.h"

namespace KVS {

// ---------------------------------------------------------------------------
// Raw heap blocks

// malloc that throws EOutOfMemory instead of returning null.
void* MemAlloc(size_t bytes);
// count * size bytes; a product that does not fit size_t is a failed allocation.
void* MemAllocArray(size_t count, size_t size);
// count * size bytes, all zero, as MemAllocArray otherwise. From calloc, so a
// large block of fresh pages from the system is not written over once more.
void* MemAllocZeroed(size_t count, size_t size);
void MemFree(void* block) noexcept;
// bytes on an alignment of `align` (a power of two the caller checked; bytes
// a whole number of it), EOutOfMemory as MemAlloc; given back to
// MemFreeAligned only.
void* MemAllocAligned(size_t bytes, size_t align);
void MemFreeAligned(void* block) noexcept;
// count blocks from malloc made elsewhere (another module's code) that are
// this code's from now on, to be given back to MemFree like its own.
void AdoptBlocks(int64_t count) noexcept;
// The mirror: count blocks of MemAlloc's that are not counted live from now
// on: let go of for a thread of their owner's that gives them back to
// std::free later, or kept by a thread for its whole life (adopted again
// just before they go back to MemFree).
void DisownBlocks(int64_t count) noexcept;
// Frees and returns null, for roll-back paths that reset their pointer.
void* MemFreeZero(void* block) noexcept;

// Hooks that let tests drive the allocation failure paths without exhausting
// memory. They only observe or refuse MemAlloc (and MemAllocZeroed) calls;
// nothing else changes.
namespace TestHooks {
// The allocation that follows `successes` further successful ones on this
// thread fails (once). A negative value cancels a pending failure.
void FailAllocationAfter(int successes) noexcept;
// Blocks handed out by MemAlloc and not yet given back to MemFree, process-wide.
int64_t LiveBlocks() noexcept;
} // namespace TestHooks

// ---------------------------------------------------------------------------
// The records

// An owner of one of these records (base/Owned.h) derives from it, so that
// every function on the record takes the owner as well, and says so with
// `using OwnsRecordBlocks = void;`. A copy of the record taken out of such an
// owner would be a second holder of its blocks, left dangling when the owner
// goes (or freeing them twice), so the records refuse to be built or assigned
// from one: the compiler rejects the slicing copy. A plain view of an owner's
// record is taken on purpose with its Plain().
template <class D, class R>
concept RecordOwner =
    std::is_base_of_v<R, D> && !std::is_same_v<D, R> && requires { typename D::OwnsRecordBlocks; };

template <class T>
struct Array {
    T* items = nullptr;
    int32_t count = 0;

    Array() = default;
    constexpr Array(T* items_, int32_t count_) noexcept : items(items_), count(count_) {}
    template <RecordOwner<Array> D>
    Array(const D&) = delete;
    template <RecordOwner<Array> D>
    Array& operator=(const D&) = delete;

    T& operator[](int32_t i) const noexcept { return items[i]; }
    T* begin() const noexcept { return items; }
    T* end() const noexcept { return items + count; }
};

// The first two members read exactly like an Array, so code that only reads or
// frees the items treats both alike.
template <class T>
struct DynArray {
    T* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    DynArray() = default;
    constexpr DynArray(T* items_, int32_t count_, int32_t capacity_) noexcept
        : items(items_), count(count_), capacity(capacity_)
    {
    }
    template <RecordOwner<DynArray> D>
    DynArray(const D&) = delete;
    template <RecordOwner<DynArray> D>
    DynArray& operator=(const D&) = delete;

    T& operator[](int32_t i) const noexcept { return items[i]; }
    T* begin() const noexcept { return items; }
    T* end() const noexcept { return items + count; }
};

// The `end` - `begin` elements of `items` from index `begin` on.
template <class T>
struct ArraySlice {
    int32_t begin = 0;
    int32_t end = 0;
    T* items = nullptr;
};

struct IntPair {
    int32_t first;
    int32_t second;
};

// ---------------------------------------------------------------------------
// Growth

// From an empty array the capacities run 2, 5, 9, 15, 24, ...; near the top the
// step goes straight to INT_MAX rather than overflowing.
constexpr int32_t GrowCapacity(int32_t capacity, int32_t needed) noexcept
{
    if (capacity >= 2147483645 - capacity / 2)
        return INT32_MAX;
    const int32_t grown = capacity + capacity / 2 + 2;
    return grown < needed ? needed : grown;
}

namespace ArrayDetail {

template <class T>
T* AllocItems(int32_t n)
{
    if (n <= 0)
        return nullptr;
    return static_cast<T*>(MemAllocArray(static_cast<size_t>(n), sizeof(T)));
}

// Bitwise relocation; elements are never copy-constructed when a buffer moves.
template <class T>
void Relocate(T* to, const T* from, int32_t n) noexcept
{
    if (n > 0)
        std::memmove(static_cast<void*>(to), static_cast<const void*>(from), static_cast<size_t>(n) * sizeof(T));
}

template <class T>
bool Within(const T* p, const T* items, int32_t count) noexcept
{
    if (!items || count <= 0)
        return false;
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto lo = reinterpret_cast<uintptr_t>(items);
    const auto hi = reinterpret_cast<uintptr_t>(items + count);
    return a >= lo && a < hi;
}

template <class T>
bool Overlaps(const void* srcBegin, const void* srcEnd, const T* items, int32_t count) noexcept
{
    if (!items || count <= 0 || srcBegin == srcEnd)
        return false;
    const auto a = reinterpret_cast<uintptr_t>(srcBegin);
    const auto b = reinterpret_cast<uintptr_t>(srcEnd);
    const auto lo = reinterpret_cast<uintptr_t>(items);
    const auto hi = reinterpret_cast<uintptr_t>(items + count);
    return a < hi && lo < b;
}

template <class T>
struct NoUndo {
    void operator()(T&) const noexcept {}
};

// The one assignment rule. The old buffer is freed and the array emptied before
// n is looked at. A source that reads from the old buffer itself (a slice of the
// array, a value inside it) would then read freed memory, so in that case alone
// the old buffer lives until the new one is filled.
template <class T, class Fill>
int32_t AssignImpl(T*& items, int32_t& count, int32_t* capacity, int32_t n, Fill&& fill,
                   const void* srcBegin = nullptr, const void* srcEnd = nullptr)
{
    T* old = items;
    const bool keepOld = Overlaps(srcBegin, srcEnd, old, count);
    items = nullptr;
    count = 0;
    if (capacity)
        *capacity = 0;
    if (!keepOld)
        MemFree(old);
    struct OldBlock {
        T* p;
        ~OldBlock() { MemFree(p); }
    } pending{keepOld ? old : nullptr};

    if (n < 0)
        throw ERange();
    if (n == 0)
        return 0;
    T* fresh = AllocItems<T>(n);
    try {
        fill(fresh, n);
    } catch (...) {
        MemFree(fresh);
        throw;
    }
    items = fresh;
    count = n;
    if (capacity)
        *capacity = n;
    return n;
}

template <class T>
int32_t* CapacityOf(Array<T>&) noexcept { return nullptr; }
template <class T>
int32_t* CapacityOf(DynArray<T>& a) noexcept { return &a.capacity; }

template <class T>
void ClearMoved(T& source) noexcept(std::is_nothrow_default_constructible_v<T>)
{
    source = T{};
}

// Takes the element over from the record: a plain record is copied bitwise and
// then cleared by the caller; a class with its own move does it itself.
template <class T>
void MoveInto(T* slot, T& source)
{
    if constexpr (std::is_trivially_copyable_v<T>)
        std::memcpy(static_cast<void*>(slot), static_cast<const void*>(&source), sizeof(T));
    else
        ::new (static_cast<void*>(slot)) T(std::move(source));
}

} // namespace ArrayDetail

// ---------------------------------------------------------------------------
// Append, insertion

// Builds the new element with build(T* slot). When the buffer grows, the new
// element is built in the new buffer before the old one is freed, so a source
// element that lies inside the array stays readable while it is built.
template <class T, class Build>
int32_t AppendWith(DynArray<T>& a, Build&& build)
{
    if (a.count == INT32_MAX)
        throw EOverflow();
    const int32_t index = a.count;
    if (a.capacity < index + 1) {
        const int32_t capacity = GrowCapacity(a.capacity, index + 1);
        T* fresh = ArrayDetail::AllocItems<T>(capacity);
        ArrayDetail::Relocate(fresh, a.items, index);
        try {
            build(fresh + index);
        } catch (...) {
            MemFree(fresh);
            throw;
        }
        MemFree(a.items);
        a.items = fresh;
        a.capacity = capacity;
    } else {
        build(a.items + index);
    }
    a.count = index + 1;
    return index;
}

template <class T>
int32_t Append(DynArray<T>& a, const std::type_identity_t<T>& value)
{
    return AppendWith(a, [&value](T* slot) { ::new (static_cast<void*>(slot)) T(value); });
}

// The element's owned members are taken over; the source is left empty, and
// only once the append has succeeded.
template <class T, class Clear = void (*)(T&)>
int32_t AppendMove(DynArray<T>& a, T& source, Clear clear = &ArrayDetail::ClearMoved<T>)
{
    const int32_t index = AppendWith(a, [&source](T* slot) { ArrayDetail::MoveInto(slot, source); });
    if constexpr (std::is_trivially_copyable_v<T>)
        clear(source);
    return index;
}

template <class T, class Build>
int32_t InsertWith(DynArray<T>& a, int32_t index, Build&& build)
{
    if (index < 0 || index > a.count)
        throw ERange();
    if (a.count == INT32_MAX)
        throw EOverflow();
    const int32_t tail = a.count - index;
    if (a.capacity < a.count + 1) {
        const int32_t capacity = GrowCapacity(a.capacity, a.count + 1);
        T* fresh = ArrayDetail::AllocItems<T>(capacity);
        ArrayDetail::Relocate(fresh, a.items, index);
        try {
            build(fresh + index);
        } catch (...) {
            MemFree(fresh);
            throw;
        }
        ArrayDetail::Relocate(fresh + index + 1, a.items + index, tail);
        MemFree(a.items);
        a.items = fresh;
        a.capacity = capacity;
    } else {
        ArrayDetail::Relocate(a.items + index + 1, a.items + index, tail);
        try {
            build(a.items + index);
        } catch (...) {
            ArrayDetail::Relocate(a.items + index, a.items + index + 1, tail);
            throw;
        }
    }
    ++a.count;
    return index;
}

template <class T>
int32_t InsertAt(DynArray<T>& a, int32_t index, const std::type_identity_t<T>& value)
{
    // A value taken from the array's own tail has moved up one place by the
    // time it is copied when the insertion happens in place.
    const T* source = &value;
    const bool inPlace = a.capacity > a.count;
    if (inPlace && index >= 0 && index <= a.count && ArrayDetail::Within(source, a.items + index, a.count - index))
        ++source;
    return InsertWith(a, index, [source](T* slot) { ::new (static_cast<void*>(slot)) T(*source); });
}

template <class T, class Clear = void (*)(T&)>
int32_t InsertMove(DynArray<T>& a, int32_t index, T& source, Clear clear = &ArrayDetail::ClearMoved<T>)
{
    InsertWith(a, index, [&source](T* slot) { ArrayDetail::MoveInto(slot, source); });
    if constexpr (std::is_trivially_copyable_v<T>)
        clear(source);
    return index;
}

// Takes the element at index out; the later ones move down. Plain items
// only (nothing to destroy). KVS::ERange outside the array.
template <class T>
void EraseAt(DynArray<T>& a, int32_t index)
{
    static_assert(std::is_trivially_copyable_v<T>, "an erased item is a plain record");
    if (index < 0 || index >= a.count)
        throw ERange();
    std::memmove(static_cast<void*>(a.items + index), a.items + index + 1, size_t(a.count - index - 1) * sizeof(T));
    --a.count;
}

// The insertion at 0; when the buffer grows the new element is written first
// and the old elements behind it.
template <class T>
int32_t PushFront(DynArray<T>& a, const std::type_identity_t<T>& value)
{
    return InsertAt(a, 0, value);
}

// ---------------------------------------------------------------------------
// Range helpers: fill destination elements [start, end), taking source element
// i - start (counted from `begin` for a slice).

template <class T>
void CopyRange(T* destination, int32_t start, int32_t end, const T* source)
{
    for (int32_t i = start; i < end; ++i)
        ::new (static_cast<void*>(destination + i)) T(source[i - start]);
}

template <class T, class U>
void CopySliceRange(T* destination, int32_t start, int32_t end, const ArraySlice<U>& source)
{
    static_assert(std::is_same_v<std::remove_const_t<U>, T>);
    CopyRange<T>(destination, start, end, source.items + source.begin);
}

// generator(T* slot, int32_t sourceIndex) builds one element in place.
template <class T, class Generator>
void FillByIndex(T* destination, int32_t start, int32_t end, Generator&& generator)
{
    for (int32_t i = start; i < end; ++i)
        generator(destination + i, i - start);
}

// ---------------------------------------------------------------------------
// Assignment. Each form works on an Array and on a DynArray (whose capacity
// becomes n) and returns n. The old buffer is freed first; n < 0 throws ERange
// with the array left empty; n == 0 allocates nothing.

template <class A>
concept ArrayRecord = requires(A a) {
    a.items;
    a.count;
};

template <class A>
using ItemOf = std::remove_pointer_t<decltype(A::items)>;

// fill(T* items, int32_t n) fills the whole new buffer in one call.
template <ArrayRecord A, class Fill>
int32_t AssignFilled(A& a, int32_t n, Fill&& fill)
{
    using T = ItemOf<A>;
    return ArrayDetail::AssignImpl<T>(a.items, a.count, ArrayDetail::CapacityOf(a), n, fill);
}

// generator(T* slot, int32_t i) builds element i. When it throws, undo(T&) is
// applied to the elements already built, last first, and the buffer freed.
template <ArrayRecord A, class Generator, class Undo = ArrayDetail::NoUndo<ItemOf<A>>>
int32_t AssignGenerated(A& a, int32_t n, Generator&& generator, Undo undo = Undo{})
{
    using T = ItemOf<A>;
    return ArrayDetail::AssignImpl<T>(a.items, a.count, ArrayDetail::CapacityOf(a), n, [&](T* items, int32_t count) {
        int32_t built = 0;
        try {
            for (; built < count; ++built)
                generator(items + built, built);
        } catch (...) {
            while (built > 0)
                undo(items[--built]);
            throw;
        }
    });
}

// Element i is source[i].
template <ArrayRecord A>
int32_t AssignCopy(A& a, int32_t n, const ItemOf<A>* source)
{
    using T = ItemOf<A>;
    const T* sourceEnd = n > 0 ? source + n : source;
    return ArrayDetail::AssignImpl<T>(
        a.items, a.count, ArrayDetail::CapacityOf(a), n,
        [source](T* items, int32_t count) { CopyRange<T>(items, 0, count, source); }, source, sourceEnd);
}

// Element i is slice.items[slice.begin + i]; n is end - begin.
template <ArrayRecord A, class U>
int32_t AssignSlice(A& a, const ArraySlice<U>& slice)
{
    using T = ItemOf<A>;
    static_assert(std::is_same_v<std::remove_const_t<U>, T>);
    const int32_t n = slice.begin < 0 ? -1 : slice.end - slice.begin;
    const T* first = slice.items + (n > 0 ? slice.begin : 0);
    return ArrayDetail::AssignImpl<T>(
        a.items, a.count, ArrayDetail::CapacityOf(a), n,
        [&slice](T* items, int32_t count) { CopySliceRange(items, 0, count, slice); }, first,
        n > 0 ? first + n : first);
}

// n copies of one value.
template <ArrayRecord A>
int32_t AssignRepeated(A& a, int32_t n, const ItemOf<A>& value)
{
    using T = ItemOf<A>;
    const T* p = &value;
    return ArrayDetail::AssignImpl<T>(
        a.items, a.count, ArrayDetail::CapacityOf(a), n,
        [p](T* items, int32_t count) {
            for (int32_t i = 0; i < count; ++i)
                ::new (static_cast<void*>(items + i)) T(*p);
        },
        p, p + 1);
}

// Like an assignment, with the n new elements left uninitialised.
template <ArrayRecord A>
int32_t Reset(A& a, int32_t n)
{
    using T = ItemOf<A>;
    return ArrayDetail::AssignImpl<T>(a.items, a.count, ArrayDetail::CapacityOf(a), n, [](T*, int32_t) {});
}

// ---------------------------------------------------------------------------
// Raw blocks

// n uninitialised cells; null for 0.
template <class T>
T* AllocBlock(int32_t n)
{
    if (n < 0)
        throw ERange();
    return ArrayDetail::AllocItems<T>(n);
}

inline void** AllocPointerBlock(int32_t n)
{
    return AllocBlock<void*>(n);
}

template <class T>
T* AllocRepeated(int32_t n, const T& value)
{
    T* block = AllocBlock<T>(n);
    for (int32_t i = 0; i < n; ++i)
        ::new (static_cast<void*>(block + i)) T(value);
    return block;
}

// ---------------------------------------------------------------------------
// Destruction. Destroying an array leaves its members as they were: the owning
// object is going away. The Clear forms also empty the array, for arrays that
// stay in use.

// For arrays whose elements own nothing.
template <ArrayRecord A>
void DynArrayFree(A& a) noexcept
{
    MemFree(a.items);
}

template <ArrayRecord A>
void DynArrayClear(A& a) noexcept
{
    MemFree(a.items);
    a.items = nullptr;
    a.count = 0;
    if constexpr (requires { a.capacity; })
        a.capacity = 0;
}

// For arrays whose elements own buffers: release(T&) each element, last first,
// then free the buffer.
template <ArrayRecord A, class Release>
void FreeEach(A& a, Release&& release) noexcept
{
    for (int32_t i = a.count; i > 0; --i)
        release(a.items[i - 1]);
    MemFree(a.items);
}

namespace PtrArray {
// An array of owned heap blocks: frees every pointed-to block, then the buffer.
template <ArrayRecord A>
void Free(A& a) noexcept
{
    for (int32_t i = 0; i < a.count; ++i)
        MemFree(const_cast<void*>(static_cast<const void*>(a.items[i])));
    MemFree(a.items);
}
} // namespace PtrArray

// ---------------------------------------------------------------------------
// GroupedList: items stored so that each group is one contiguous run of them;
// a group entry is a pair of item indices whose meaning the user fixes.

template <class Item, class Group = IntPair>
struct GroupedList {
    const void* descriptor = nullptr;  // never read or written here
    Item* items = nullptr;
    int32_t itemCount = 0;
    Group* groups = nullptr;
    int32_t groupCount = 0;

    GroupedList() = default;
    template <RecordOwner<GroupedList> D>
    GroupedList(const D&) = delete;
    template <RecordOwner<GroupedList> D>
    GroupedList& operator=(const D&) = delete;

    // Replaces both parts; fill(Item* items, Group* groups) fills both new
    // buffers in one call. Both old buffers are freed first. A list without
    // groups holds nothing, so a group count of 0 leaves the list empty whatever
    // the item count.
    template <class Fill>
    void Assign(int32_t nItems, int32_t nGroups, Fill&& fill)
    {
        Clear();
        if (nItems < 0 || nGroups < 0)
            throw ERange();
        if (nGroups == 0)
            return;
        Item* newItems = ArrayDetail::AllocItems<Item>(nItems);
        Group* newGroups = nullptr;
        try {
            newGroups = ArrayDetail::AllocItems<Group>(nGroups);
            fill(newItems, newGroups);
        } catch (...) {
            MemFree(newGroups);
            MemFree(newItems);
            throw;
        }
        items = newItems;
        itemCount = nItems;
        groups = newGroups;
        groupCount = nGroups;
    }

    // Frees both buffers; the members are left as they were.
    void Release() noexcept
    {
        MemFree(items);
        MemFree(groups);
    }

    void Clear() noexcept
    {
        Release();
        items = nullptr;
        itemCount = 0;
        groups = nullptr;
        groupCount = 0;
    }

    // Frees the buffers and, when bit 0 of flags is set, the list itself (which
    // must then come from MemAlloc).
    static void DeletingDtor(GroupedList* list, unsigned flags) noexcept
    {
        if (!list)
            return;
        list->Release();
        if (flags & 1u)
            MemFree(list);
    }
};

namespace GroupedListArray {

template <ArrayRecord A>
void FreeItems(A& a) noexcept
{
    FreeEach(a, [](auto& list) noexcept { list.Release(); });
}

template <ArrayRecord A>
void Clear(A& a) noexcept
{
    FreeItems(a);
    a.items = nullptr;
    a.count = 0;
    if constexpr (requires { a.capacity; })
        a.capacity = 0;
}

// The old lists' buffers are freed first; generator(list*, i) builds list i in
// place. When it throws, the lists already made are released, last first.
template <ArrayRecord A, class Generator>
int32_t Assign(A& a, int32_t n, Generator&& generator)
{
    Clear(a);
    return AssignGenerated(a, n, generator, [](auto& list) noexcept { list.Release(); });
}

} // namespace GroupedListArray

// ---------------------------------------------------------------------------
// PointerTable2D: rows of equal length of heap pointers; every row and every
// cell is a heap block of its own, all owned by the table.

struct PointerTable2D {
    void*** rows = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;

    PointerTable2D() = default;
    PointerTable2D(const PointerTable2D&) = delete;
    PointerTable2D& operator=(const PointerTable2D&) = delete;
    ~PointerTable2D();
};

// ---------------------------------------------------------------------------
// The random colour table of a scene.

struct Colour4F {
    float c[4];
};

namespace DynArray16 {
// n colours {1, r2, r1, 1} from two successive draws of the runtime generator
// divided by 32767, the first draw going to the third component.
int32_t Assign(DynArray<Colour4F>& a, int32_t n);
} // namespace DynArray16

} // namespace KVS
