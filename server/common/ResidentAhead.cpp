/*
 * Helper threads and one reader share a table's rows through a state byte per row. Offer publishes
 * how many rows exist, each helper in Run draws row numbers from a shared cursor and waits until
 * its row is offered, and Claim settles whether helper or reader got there first.
 */
#include "server/common/ResidentAhead.h"

#include <system_error>

#include "platform/win/Memory.h"

ResidentAhead::ResidentAhead(int32_t rowCount, size_t rowBytes, int32_t resident)
    : rowCount_(rowCount > 0 ? rowCount : 0), rowBytes_(rowBytes),
      state_(new std::atomic<uint8_t>[size_t(rowCount_ > 0 ? rowCount_ : 1)]),
      cursor_(resident > 0 ? resident : 0)
{
    for (int32_t k = 0; k < rowCount_; ++k)
        state_[k].store(kFree, std::memory_order_relaxed);
}

ResidentAhead::~ResidentAhead()
{
    // The stop flag goes first: a helper that sees -1 then also sees the flag and leaves instead
    // of waiting on -1.
    stop_.store(true, std::memory_order_release);
    // A value no helper waits on, so their waits return.
    offered_.store(-1, std::memory_order_release);
    offered_.notify_all();
    for (int i = 0; i < helperCount_; ++i)
        helpers_[i].join();
}

void ResidentAhead::Offer(void* const* rows, int32_t count)
{
    rows_.store(rows, std::memory_order_relaxed);
    if (count > rowCount_)
        count = rowCount_;
    // The release store publishes the row pointers along with the count, which is why rows_ itself
    // can be relaxed.
    offered_.store(count, std::memory_order_release);
    offered_.notify_one();
    if (tried_)
        return;
    // Set before the attempt, so a failed start is not repeated at the next offer. It is a plain
    // bool: offers come from one thread.
    tried_ = true;
    const unsigned processors = std::thread::hardware_concurrency();
    const int helpers = processors > 4 ? 3 : processors > 2 ? 2 : 1;
    try {
        for (int i = 0; i < helpers; ++i) {
            std::thread helper([this] { Run(); });
            // Counted only once the thread is in its slot, so the destructor joins just the
            // started ones.
            helpers_[helperCount_] = std::move(helper);
            ++helperCount_;
        }
    } catch (const std::system_error&) {
        // Fewer helpers, or none: the reader meets the rest of the fresh
        // pages itself, as without them.
    }
}

void ResidentAhead::Claim(int32_t k) noexcept
{
    if (k < 0 || k >= rowCount_)
        return;
    uint8_t expected = kFree;
    // Winning kFree to kTaken makes a helper that comes later skip the row.
    if (state_[k].compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel))
        return;
    // A helper is on this row: a few microseconds.
    while (state_[k].load(std::memory_order_acquire) == kTouching)
        std::this_thread::yield();
}

void ResidentAhead::Run() noexcept
{
    for (int32_t k = cursor_.fetch_add(1, std::memory_order_relaxed); k < rowCount_;
         k = cursor_.fetch_add(1, std::memory_order_relaxed)) {
        int32_t offered = offered_.load(std::memory_order_acquire);
        while (k >= offered && !stop_.load(std::memory_order_acquire)) {
            offered_.wait(offered, std::memory_order_acquire);
            offered = offered_.load(std::memory_order_acquire);
        }
        if (stop_.load(std::memory_order_acquire))
            return;
        uint8_t expected = kFree;
        if (!state_[k].compare_exchange_strong(expected, kTouching, std::memory_order_acq_rel))
            continue; // the reader is there already
        Win::TouchForWriting(rows_.load(std::memory_order_relaxed)[k], rowBytes_);
        state_[k].store(kTaken, std::memory_order_release);
    }
}
