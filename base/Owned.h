// Owners of the plain records the system passes around: a raw heap block, a
// growable array, a record whose members its type frees, a grouped list and
// an array of them, and a scope guard for any other clean-up. The records themselves stay plain (they cross
// modules and processes); an owner wraps one for the length of a scope or a
// member's life and hands it over with Release().
//
// Owners move (leaving the source empty) and never copy: two holders would
// free one block twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/Array.h"

namespace KVS {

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

// An Array or DynArray record that frees its block when it goes; it is filled
// and read as the record itself (every array function takes it). Its items
// own nothing, or the caller frees what they own first.
template <class A>
struct OwnedArrayOf : A {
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

// A GroupedList that frees both its blocks when it goes; filled and read as
// the list itself (every list function takes it). It hands its content over
// only by moving Plain() out (AppendMove, std::exchange); the list's own
// Release, which frees and leaves the members dangling, is not there.
template <class L>
struct OwnedGroupedList : L {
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
