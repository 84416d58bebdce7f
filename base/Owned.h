// The one family of owners of this system's memory. Each owner frees what it
// holds when it goes, moves (leaving the source empty) and never copies: two
// holders would free one block twice. The compiler keeps that rule: every
// owner's copy is deleted, and the owners that are read as the plain record
// they hold (the arrays, the lists) are refused by that record's own
// constructors (base/Array.h, RecordOwner), so the slicing copy of the record
// out of an owner does not compile either (base/tests/OwnedTraitsTest.cpp).
//
//   Owned<T>              one object on the runtime heap (MakeOwned)
//   OwnedItems<T>         an exact number of objects, built and destroyed with it
//                         (over-aligned ones on their alignment)
//   OwnedBlock<T>         a raw block of plain items from the runtime heap
//   OwnedAlignedBlock<T>  a raw block of plain items on an alignment of its own
//   OwnedArray<T>         a growable array (DynArray) that frees its block
//   OwnedExactArray<T>    an exact-size array (Array) that frees its block
//   OwnedRecord<T>        a plain record whose members its type frees
//   OwnedRecordArray<T>   a growable array of such records
//   OwnedPointerArray<T>  a growable array of owned objects (Owned<T> each)
//   OwnedGroupedList<L>   a GroupedList; OwnedListArrayOf<A> an array of them
//   ScopeGuard            any other clean-up, on every path out of a scope
//
// Every allocation goes through MemAlloc (MemAllocAligned for the aligned
// block), so a failed one is KVS::EOutOfMemory on every path and
// TestHooks::FailAllocationAfter drives it in tests. The records themselves
// stay plain (they cross modules and processes); an owner wraps one for the
// length of a scope or a member's life and hands it over with Release().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "base/Array.h"

namespace KVS {

// ---------------------------------------------------------------------------
// Objects

// Destroys an object MakeOwned built and gives its block back; an object
// reached through a base class (whose destructor must then be virtual, as for
// delete) is destroyed through it and its whole block is freed.
struct OwnedDelete {
    template <class T>
    void operator()(T* object) const noexcept
    {
        if (!object)
            return;
        if constexpr (std::is_polymorphic_v<T>) {
            void* whole = dynamic_cast<void*>(object);
            object->~T();
            MemFree(whole);
        } else {
            object->~T();
            MemFree(object);
        }
    }
};

// One object on the runtime heap: made by MakeOwned, freed with the owner
// (an Owned<Derived> moves into an Owned<Base>). Move-only.
template <class T>
using Owned = std::unique_ptr<T, OwnedDelete>;

// A new T built from args; EOutOfMemory when its block cannot be had (and
// whatever T's constructor throws, the block given back).
template <class T, class... Args>
Owned<T> MakeOwned(Args&&... args)
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "an over-aligned object needs an aligned block");
    void* block = MemAlloc(sizeof(T));
    T* object;
    try {
        object = ::new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        MemFree(block);
        throw;
    }
    return Owned<T>(object);
}

// count objects, each value-initialised (zero for plain items), destroyed
// last first with the owner. Items aligned past the heap's own (a record
// that keeps a lock word on a cache line of its own) get a block from
// MemAllocAligned on their alignment. Move-only.
template <class T>
class OwnedItems {
    static constexpr bool kOverAligned = alignof(T) > alignof(std::max_align_t);

public:
    OwnedItems() noexcept = default;
    // KVS::ERange for count < 0, none for 0; EOutOfMemory (a size that does
    // not fit the address space included). When an item's constructor throws,
    // the items made are destroyed and the block given back.
    explicit OwnedItems(int64_t count)
    {
        if (count < 0)
            throw ERange();
        if (count == 0)
            return;
        if (uint64_t(count) > SIZE_MAX / sizeof(T))
            throw EOutOfMemory();
        // sizeof(T) is a whole number of alignof(T), as aligned_alloc wants.
        T* items = static_cast<T*>(kOverAligned ? MemAllocAligned(size_t(count) * sizeof(T), alignof(T))
                                                : MemAllocArray(size_t(count), sizeof(T)));
        int64_t made = 0;
        try {
            for (; made < count; ++made)
                ::new (static_cast<void*>(items + made)) T();
        } catch (...) {
            DestroyItems(items, made);
            throw;
        }
        items_ = items;
        count_ = count;
    }
    OwnedItems(const OwnedItems&) = delete;
    OwnedItems& operator=(const OwnedItems&) = delete;
    OwnedItems(OwnedItems&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), count_(std::exchange(other.count_, 0))
    {
    }
    OwnedItems& operator=(OwnedItems&& other) noexcept
    {
        OwnedItems(std::move(other)).Swap(*this);
        return *this;
    }
    ~OwnedItems() { DestroyItems(items_, count_); }

    T* Get() const noexcept { return items_; }
    int64_t Count() const noexcept { return count_; }
    T& operator[](ptrdiff_t i) const noexcept { return items_[i]; }
    explicit operator bool() const noexcept { return items_ != nullptr; }
    void Swap(OwnedItems& other) noexcept
    {
        std::swap(items_, other.items_);
        std::swap(count_, other.count_);
    }
    // Destroys the items and empties the owner.
    void Reset() noexcept { OwnedItems().Swap(*this); }

private:
    static void DestroyItems(T* items, int64_t count) noexcept
    {
        for (int64_t i = count; i > 0; --i)
            items[i - 1].~T();
        if constexpr (kOverAligned)
            MemFreeAligned(items);
        else
            MemFree(items);
    }

    T* items_ = nullptr;
    int64_t count_ = 0;
};

// ---------------------------------------------------------------------------
// Blocks

// A block of count items from the runtime heap, freed with the owner;
// OwnedBlock<void> holds a raw block (Adopt), made into an object in place.
template <class T>
class OwnedBlock {
public:
    OwnedBlock() noexcept = default;
    // count items (none for count 0); EOutOfMemory.
    explicit OwnedBlock(int32_t count)
        : items_(count > 0 ? static_cast<T*>(MemAllocArray(size_t(count), sizeof(T))) : nullptr)
    {
    }
    // Takes over a block the caller allocated with MemAlloc (or null).
    static OwnedBlock Adopt(T* items) noexcept
    {
        OwnedBlock block;
        block.items_ = items;
        return block;
    }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    OwnedBlock(OwnedBlock&& other) noexcept : items_(other.Release()) {}
    OwnedBlock& operator=(OwnedBlock&& other) noexcept
    {
        OwnedBlock(std::move(other)).Swap(*this);
        return *this;
    }
    ~OwnedBlock() { MemFree(items_); }

    T* Get() const noexcept { return items_; }
    std::add_lvalue_reference_t<T> operator[](ptrdiff_t i) const noexcept { return items_[i]; }
    void Swap(OwnedBlock& other) noexcept { std::swap(items_, other.items_); }
    // Hands the block to the caller.
    T* Release() noexcept { return std::exchange(items_, nullptr); }

private:
    T* items_ = nullptr;
};

// A block of count plain items on an alignment of `align` bytes (a power of
// two, at least the items' own), from MemAllocAligned and freed with the
// owner. KVS::ERange for count < 0 or an alignment that is not one, none for
// 0; EOutOfMemory, a size that does not fit the address space included.
// Move-only.
template <class T>
class OwnedAlignedBlock {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "an aligned block holds plain items");

public:
    OwnedAlignedBlock() noexcept = default;
    OwnedAlignedBlock(int64_t count, size_t align, bool zeroed)
    {
        if (count < 0 || align < alignof(T) || (align & (align - 1)) != 0)
            throw ERange();
        if (count == 0)
            return;
        if (uint64_t(count) > (SIZE_MAX - align) / sizeof(T))
            throw EOutOfMemory();
        // aligned_alloc wants a whole number of alignments.
        const size_t bytes = (size_t(count) * sizeof(T) + align - 1) / align * align;
        void* block = MemAllocAligned(bytes, align);
        if (zeroed)
            std::memset(block, 0, bytes);
        items_ = static_cast<T*>(block);
        count_ = count;
    }
    OwnedAlignedBlock(const OwnedAlignedBlock&) = delete;
    OwnedAlignedBlock& operator=(const OwnedAlignedBlock&) = delete;
    OwnedAlignedBlock(OwnedAlignedBlock&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), count_(std::exchange(other.count_, 0))
    {
    }
    OwnedAlignedBlock& operator=(OwnedAlignedBlock&& other) noexcept
    {
        OwnedAlignedBlock(std::move(other)).Swap(*this);
        return *this;
    }
    ~OwnedAlignedBlock() { MemFreeAligned(items_); }

    T* Get() const noexcept { return items_; }
    int64_t Count() const noexcept { return count_; }
    T& operator[](ptrdiff_t i) const noexcept { return items_[i]; }
    void Swap(OwnedAlignedBlock& other) noexcept
    {
        std::swap(items_, other.items_);
        std::swap(count_, other.count_);
    }
    void Reset() noexcept { OwnedAlignedBlock().Swap(*this); }

private:
    T* items_ = nullptr;
    int64_t count_ = 0;
};

// ---------------------------------------------------------------------------
// Arrays

// An Array or DynArray record that frees its block when it goes; it is filled
// and read as the record itself (every array function takes it). Its items
// own nothing, or the caller frees what they own first.
template <class A>
struct OwnedArrayOf : A {
    using OwnsRecordBlocks = void;

    OwnedArrayOf() noexcept : A{} {}
    // Takes over the block of `array`.
    explicit OwnedArrayOf(A array) noexcept : A(array) {}
    OwnedArrayOf(OwnedArrayOf&& other) noexcept : A(other.Release()) {}
    OwnedArrayOf& operator=(OwnedArrayOf&& other) noexcept
    {
        Reset();
        Plain() = other.Release();
        return *this;
    }
    OwnedArrayOf(const OwnedArrayOf&) = delete;
    OwnedArrayOf& operator=(const OwnedArrayOf&) = delete;
    ~OwnedArrayOf() { MemFree(this->items); }

    A& Plain() noexcept { return *this; }
    // Frees the block and empties the array.
    void Reset() noexcept { DynArrayClear(Plain()); }
    // Hands the array to the caller and empties this one.
    A Release() noexcept { return std::exchange(Plain(), A{}); }
};

template <class T>
using OwnedArray = OwnedArrayOf<DynArray<T>>;
template <class T>
using OwnedExactArray = OwnedArrayOf<Array<T>>;

// A record whose members are freed by its type's static DestroyMembers(T*):
// the record lives inside the owner and is destroyed with it.
template <class T>
class OwnedRecord {
    static_assert(std::is_trivially_copyable_v<T>, "an owned record is a plain record");

public:
    // An empty record (every member zero).
    OwnedRecord() noexcept : record_{} {}
    // Takes over the members of `record`; the caller's copy no longer owns them.
    explicit OwnedRecord(const T& record) noexcept : record_(record) {}
    OwnedRecord(OwnedRecord&& other) noexcept : record_(other.Release()) {}
    OwnedRecord& operator=(OwnedRecord&&) = delete;
    OwnedRecord(const OwnedRecord&) = delete;
    OwnedRecord& operator=(const OwnedRecord&) = delete;
    ~OwnedRecord() { T::DestroyMembers(&record_); }

    T* Get() noexcept { return &record_; }
    T& operator*() noexcept { return record_; }
    T* operator->() noexcept { return &record_; }
    // Hands the members to the caller; the owner is left an empty record.
    T Release() noexcept { return std::exchange(record_, T{}); }

private:
    T record_;
};

// A growable array of records whose members their type's static
// DestroyMembers(T*) frees: each item's members, last first, then the block,
// when the owner goes. Filled and read as the DynArray itself; an item taken
// out of it (moved elsewhere bitwise) must be emptied or its count dropped.
template <class T>
struct OwnedRecordArray : DynArray<T> {
    static_assert(std::is_trivially_copyable_v<T>, "an owned record is a plain record");
    using OwnsRecordBlocks = void;

    OwnedRecordArray() noexcept : DynArray<T>{} {}
    OwnedRecordArray(OwnedRecordArray&& other) noexcept : DynArray<T>(other.Release()) {}
    OwnedRecordArray& operator=(OwnedRecordArray&& other) noexcept
    {
        Reset();
        Plain() = other.Release();
        return *this;
    }
    OwnedRecordArray(const OwnedRecordArray&) = delete;
    OwnedRecordArray& operator=(const OwnedRecordArray&) = delete;
    ~OwnedRecordArray() { Reset(); }

    DynArray<T>& Plain() noexcept { return *this; }
    // Frees every item's members and the block, and empties the array.
    void Reset() noexcept
    {
        FreeEach(Plain(), [](T& item) noexcept { T::DestroyMembers(&item); });
        Plain() = DynArray<T>{};
    }
    // Hands the array with its items' members to the caller.
    DynArray<T> Release() noexcept { return std::exchange(Plain(), DynArray<T>{}); }
};

// A growable array of objects each owned as an Owned<T> would be (made by
// MakeOwned and handed in with Append): each is destroyed, last first, then
// the block, when the owner goes. Read as the DynArray of pointers itself; an
// item is taken out only with Take, which hands over its ownership.
template <class T>
struct OwnedPointerArray : DynArray<T*> {
    using OwnsRecordBlocks = void;

    OwnedPointerArray() noexcept : DynArray<T*>{} {}
    OwnedPointerArray(OwnedPointerArray&& other) noexcept : DynArray<T*>(std::exchange(other.Plain(), DynArray<T*>{}))
    {
    }
    OwnedPointerArray& operator=(OwnedPointerArray&& other) noexcept
    {
        Reset();
        Plain() = std::exchange(other.Plain(), DynArray<T*>{});
        return *this;
    }
    OwnedPointerArray(const OwnedPointerArray&) = delete;
    OwnedPointerArray& operator=(const OwnedPointerArray&) = delete;
    ~OwnedPointerArray() { Reset(); }

    DynArray<T*>& Plain() noexcept { return *this; }
    // Takes over `object` at the end and returns its index; when the array
    // cannot grow (EOutOfMemory, EOverflow) the object is destroyed with the
    // argument and the array is as it was.
    template <class U>
    int32_t Append(Owned<U> object)
    {
        const int32_t at = KVS::Append(Plain(), static_cast<T*>(object.get()));
        object.release();
        return at;
    }
    // Takes over `object` at item i; what was there is destroyed.
    template <class U>
    void Put(int32_t i, Owned<U> object) noexcept
    {
        OwnedDelete{}(std::exchange(this->items[i], static_cast<T*>(object.release())));
    }
    // Hands item i over and leaves null in its place.
    Owned<T> Take(int32_t i) noexcept { return Owned<T>(std::exchange(this->items[i], nullptr)); }
    // Destroys every object, last first, then frees the block; the array is empty.
    void Reset() noexcept
    {
        FreeEach(Plain(), [](T*& object) noexcept { OwnedDelete{}(object); });
        Plain() = DynArray<T*>{};
    }
};

// ---------------------------------------------------------------------------
// Lists

// A GroupedList that frees both its blocks when it goes; filled and read as
// the list itself (every list function takes it). It hands its content over
// only by moving Plain() out (AppendMove, std::exchange); the list's own
// Release, which frees and leaves the members dangling, is not there.
template <class L>
struct OwnedGroupedList : L {
    using OwnsRecordBlocks = void;

    OwnedGroupedList() noexcept : L{} {}
    // Takes over the blocks of `list`.
    explicit OwnedGroupedList(L list) noexcept : L(list) {}
    OwnedGroupedList(OwnedGroupedList&& other) noexcept : L(std::exchange(other.Plain(), L{})) {}
    OwnedGroupedList& operator=(OwnedGroupedList&&) = delete;
    OwnedGroupedList(const OwnedGroupedList&) = delete;
    OwnedGroupedList& operator=(const OwnedGroupedList&) = delete;
    ~OwnedGroupedList() { this->Clear(); }

    L& Plain() noexcept { return *this; }
    void Release() = delete;
};

// An Array or DynArray of GroupedLists whose blocks go with the owner: each
// list's, last first, then the array's. Filled and read as the array record
// itself.
template <class A>
struct OwnedListArrayOf : A {
    using OwnsRecordBlocks = void;

    OwnedListArrayOf() noexcept : A{} {}
    OwnedListArrayOf(OwnedListArrayOf&& other) noexcept : A(other.Release()) {}
    OwnedListArrayOf& operator=(OwnedListArrayOf&& other) noexcept
    {
        Reset();
        Plain() = other.Release();
        return *this;
    }
    OwnedListArrayOf(const OwnedListArrayOf&) = delete;
    OwnedListArrayOf& operator=(const OwnedListArrayOf&) = delete;
    ~OwnedListArrayOf() { Reset(); }

    A& Plain() noexcept { return *this; }
    // Frees every list and the block, and empties the array.
    void Reset() noexcept { GroupedListArray::Clear(Plain()); }
    // Hands the array with its lists to the caller and empties this one.
    A Release() noexcept { return std::exchange(Plain(), A{}); }
};

// ---------------------------------------------------------------------------
// Any other clean-up

// Runs a clean-up when the scope ends, on every path out, unless dismissed:
// `ScopeGuard undo([&] { ... });` ... `undo.Dismiss();` once the work stands.
// The clean-up must not throw.
template <class F>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(F cleanUp) noexcept(std::is_nothrow_move_constructible_v<F>) : cleanUp_(std::move(cleanUp))
    {
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard()
    {
        if (armed_)
            cleanUp_();
    }
    void Dismiss() noexcept { armed_ = false; }

private:
    F cleanUp_;
    bool armed_ = true;
};

} // namespace KVS
