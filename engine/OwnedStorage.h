// Owners of the engine's raw storage records: each one is the record itself
// (so code that reads rows, counts and items sees no difference) and frees
// what it holds when it goes, however its scope or its object ends. A build
// that may fail half-way fills owners of its own and swaps them in whole.
#pragma once

#include <cstdint>
#include <utility>

#include "base/Array.h"
#include "engine/Containers.h"

// A row table that frees its rows.
template <class T>
class OwnedTable2D : public Table2D<T> {
public:
    OwnedTable2D() noexcept = default;
    // Takes over rows x cols rows (null when rows or cols is 0).
    OwnedTable2D(T** rows, int32_t rowCount, int32_t colCount) noexcept : Table2D<T>{rows, rowCount, colCount} {}
    OwnedTable2D(const OwnedTable2D&) = delete;
    OwnedTable2D& operator=(const OwnedTable2D&) = delete;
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

// A block of count items from the runtime heap, freed with the owner.
template <class T>
class OwnedBlock {
public:
    OwnedBlock() noexcept = default;
    // count items (none for count 0); KVS::EOutOfMemory.
    explicit OwnedBlock(int32_t count)
        : items_(count > 0 ? static_cast<T*>(KVS::MemAllocArray(size_t(count), sizeof(T))) : nullptr)
    {
    }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    ~OwnedBlock() { KVS::MemFree(items_); }

    T* Get() const noexcept { return items_; }
    void Swap(OwnedBlock& other) noexcept { std::swap(items_, other.items_); }
    // Hands the block to the caller.
    T* Release() noexcept { return std::exchange(items_, nullptr); }

private:
    T* items_ = nullptr;
};
