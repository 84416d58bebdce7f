// Fresh rows made resident ahead of the reader that fills them. On a virtual
// machine the first write to a fresh page costs far more than filling it, so
// a large table read from a stream spends most of its time on first
// touches; helper threads take them over row by row ahead of the reader,
// whose copies then meet resident pages while the next bytes are on their
// way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/win/Memory.h"

class ResidentAhead {
public:
    // Tables below this many bytes are read as they come: a thread would
    // cost more than their first touches.
    static constexpr uint64_t kWorthIt = Win::BlocksAhead::kWorthIt;

    // For rowCount rows of rowBytes bytes each, the first `resident` of them
    // resident already (never touched here). Starts no thread: that comes
    // with the first offer, and not at all when none can be started.
    ResidentAhead(int32_t rowCount, size_t rowBytes, int32_t resident = 0);
    // Stops the helpers and waits for them: the rows may go right after.
    ~ResidentAhead();
    ResidentAhead(const ResidentAhead&) = delete;
    ResidentAhead& operator=(const ResidentAhead&) = delete;

    // rows[0, count) are allocated (count only grows) and their pointers are
    // not written again. The block of row pointers is the same at every
    // offer and stays where it is while this object lives.
    // The first offer starts the helpers: up to three, fewer on a machine of
    // few processors.
    void Offer(void* const* rows, int32_t count);
    // The reader is about to fill row k (in order): once this returns, the
    // helpers never write to row k, and have finished with it if one started.
    void Claim(int32_t k) noexcept;

private:
    enum : uint8_t { kFree, kTouching, kTaken };
    void Run() noexcept;

    const int32_t rowCount_;
    const size_t rowBytes_;
    std::unique_ptr<std::atomic<uint8_t>[]> state_;
    std::atomic<void* const*> rows_{nullptr}; // read after offered_
    std::atomic<int32_t> offered_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int32_t> cursor_{0};
    std::thread helpers_[3];
    int helperCount_ = 0;
    bool tried_ = false;
};
