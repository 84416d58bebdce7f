// Owners of the engine's raw storage blocks; the row-table owner
// (OwnedTable2D) lives with the tables in engine/Containers.h.
#pragma once

#include <cstdint>
#include <utility>

#include "base/Array.h"
#include "engine/spline/Containers.h"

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
    OwnedBlock(OwnedBlock&& other) noexcept : items_(other.Release()) {}
    ~OwnedBlock() { KVS::MemFree(items_); }

    T* Get() const noexcept { return items_; }
    void Swap(OwnedBlock& other) noexcept { std::swap(items_, other.items_); }
    // Hands the block to the caller.
    T* Release() noexcept { return std::exchange(items_, nullptr); }

private:
    T* items_ = nullptr;
};
