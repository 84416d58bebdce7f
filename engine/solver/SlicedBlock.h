// One mapped block of doubles cut into slices, whose pages go back to the
// system as soon as every slice with a part on them is let go: many small
// lists that are dropped one by one, in an order nobody fixes, without the
// heap keeping the room they took.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class SlicedBlock {
public:
    SlicedBlock() noexcept = default;
    SlicedBlock(const SlicedBlock&) = delete;
    SlicedBlock& operator=(const SlicedBlock&) = delete;
    ~SlicedBlock() { Unmap(); }

    // A fresh block of `doubles` zeros, any earlier one unmapped first;
    // KVS::EOutOfMemory, KVS::EOverflow.
    void Map(uint64_t doubles);
    // Slice [first, first + count) holds its pages until released. Before
    // any Release; a slice of no doubles holds nothing.
    void Hold(uint64_t first, uint64_t count) noexcept;
    // The slice is done with: the pages no other held slice shares go back
    // to the system (they read as zero afterwards). From any thread.
    void Release(uint64_t first, uint64_t count) noexcept;
    void Unmap() noexcept;

    bool Mapped() const noexcept { return data_ != nullptr; }
    uint64_t Size() const noexcept { return doubles_; }
    double* Data() const noexcept { return data_; }

private:
    double* data_ = nullptr;
    uint64_t doubles_ = 0;
    size_t bytes_ = 0;
    std::unique_ptr<std::atomic<int32_t>[]> holders_; // per page
};
