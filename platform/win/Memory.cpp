#include "platform/win/Memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace Win {

namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kLarge = uintptr_t(2) << 20;
constexpr size_t kWorthIt = 4 * kPage;

// Cleared once the kernel says it has no such call (before 5.14).
std::atomic<bool> g_available{true};

// The stocks alive in the process, in the order they were made.
std::mutex g_stocksLock;
std::vector<BlocksAhead*>& Stocks()
{
    static std::vector<BlocksAhead*> stocks;
    return stocks;
}

// Large pages asked for on the whole large pages inside the block.
void AdviseLargePages(uintptr_t start, size_t bytes) noexcept
{
    const uintptr_t largeFirst = (start + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t largeLast = (start + bytes) & ~(kLarge - 1);
    if (largeLast > largeFirst)
        (void)madvise(reinterpret_cast<void*>(largeFirst), largeLast - largeFirst, MADV_HUGEPAGE);
}

// The whole pages of the block made present (the call marked missing for
// good when the kernel has none).
void MakePresent(uintptr_t start, size_t bytes) noexcept
{
    // Whole pages only: the pages at the ends may lie past the block's mapping.
    const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = (start + bytes) & ~(kPage - 1);
    if (last <= first)
        return;
    // The large pages come in by a fault each, which takes only the
    // region's own lock: the call below makes pages present under the lock
    // of the whole address space, so several threads preparing large blocks
    // at once (a solver's workers making their fronts, the pieces of
    // PrepareForWritingInParts) waited for one another, and every mapping,
    // protection change or fault of the process waited behind them. The
    // byte keeps its value.
    const uintptr_t largeFirst = (start + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t largeLast = (start + bytes) & ~(kLarge - 1);
    for (uintptr_t p = largeFirst; p < largeLast; p += kLarge)
        __atomic_fetch_or(reinterpret_cast<unsigned char*>(p), static_cast<unsigned char>(0), __ATOMIC_RELAXED);
    // What is left: the small pages at the ends, and any large page the
    // system had none for.
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        g_available.store(false, std::memory_order_relaxed);
}

} // namespace

void PrepareForWriting(void* block, size_t bytes) noexcept
{
    if (!block || bytes < kWorthIt || !g_available.load(std::memory_order_relaxed))
        return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // Large pages where whole ones fit: one fault (and one translation) for
    // 2 MB, and past the first touch the block's pages cost nothing more;
    // small pages made present ahead still cost a hidden fault each on their
    // first access on this kind of machine.
    AdviseLargePages(start, bytes);
    MakePresent(start, bytes);
}

int PrepareForWritingInParts(void* block, size_t bytes, int parts) noexcept
{
    constexpr int kMaxParts = 8;
    int n = parts < kMaxParts ? parts : kMaxParts;
    if (uint64_t(n) > bytes / kPreparedPartBytes)
        n = int(bytes / kPreparedPartBytes);
    cpu_set_t allowed;
    if (n > 1 && sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < n)
        n = CPU_COUNT(&allowed);
    if (!block || n <= 1 || !g_available.load(std::memory_order_relaxed)) {
        PrepareForWriting(block, bytes);
        return 1;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(block), end = start + bytes;
    // At least kPreparedPartBytes: no piece is empty, the last takes the rest.
    const uintptr_t step = (bytes / size_t(n)) & ~(kLarge - 1);
    // Cut k at the large page at or above start + k * step: every piece
    // keeps the whole large pages it would have had in one call.
    const auto cut = [&](int k) {
        const uintptr_t at = (start + uintptr_t(k) * step + kLarge - 1) & ~(kLarge - 1);
        return at < end ? at : end;
    };
    // The advice first, on this thread alone: it takes the mapping lock for
    // writing, which a piece being made present holds for reading, so a
    // helper advising its own piece waited for the caller's to be made.
    AdviseLargePages(start, bytes);
    std::thread helpers[kMaxParts - 1];
    int started = 0;
    for (int k = 1; k < n; ++k) {
        const uintptr_t from = cut(k), to = k + 1 < n ? cut(k + 1) : end;
        if (to <= from)
            continue;
        try {
            helpers[started] = std::thread([from, to] { MakePresent(from, to - from); });
            ++started;
        } catch (const std::system_error&) {
            MakePresent(from, to - from);
        }
    }
    MakePresent(start, cut(1) - start);
    for (int k = 0; k < started; ++k)
        helpers[k].join();
    return 1 + started;
}

void TouchForWriting(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    PrepareForWriting(block, bytes);
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    for (uintptr_t p = (start + kPage - 1) & ~(kPage - 1); p < start + bytes; p += kPage)
        *reinterpret_cast<volatile unsigned char*>(p) = 0;
}

void DiscardPages(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = (start + bytes) & ~(kPage - 1);
    if (last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void TrimHeap() noexcept
{
#ifndef __SANITIZE_ADDRESS__
    malloc_trim(0);
#endif
}

void GiveFreedMemoryBack() noexcept
{
    try {
        std::thread([] { TrimHeap(); }).detach();
    } catch (const std::system_error&) {
        TrimHeap();
    }
}

void PreparedReach::Reach(void* begin, size_t end) noexcept
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(begin);
    const uintptr_t from = reached_ > start ? reached_ : start;
    const uintptr_t to = start + end;
    if (to <= from || to - from < kWorthIt)
        return;
    PrepareForWriting(reinterpret_cast<void*>(from), to - from);
    // The partial page at the end is prepared by the next call.
    reached_ = to & ~(kPage - 1);
}

void PreparedReach::Reset(void* begin, size_t end) noexcept
{
    reached_ = (reinterpret_cast<uintptr_t>(begin) + end) & ~(kPage - 1);
}

BlocksAhead::BlocksAhead(size_t blockBytes, int32_t count) noexcept
    : blockBytes_(blockBytes), count_(count > 0 ? count : 0)
{
    if (blockBytes_ == 0 || count_ == 0 || uint64_t(blockBytes_) * uint64_t(count_) < kWorthIt)
        return;
    try {
        blocks_.reset(new void*[size_t(count_)]);
        {
            const std::lock_guard lock(g_stocksLock);
            Stocks().push_back(this);
        }
        maker_ = std::thread([this] { Make(); });
    } catch (const std::exception&) {
        // Nothing is made: the reader makes its blocks as without a stock.
    }
}

BlocksAhead::~BlocksAhead()
{
    if (blocks_) {
        // Not to be taken while it goes.
        const std::lock_guard lock(g_stocksLock);
        auto& stocks = Stocks();
        stocks.erase(std::remove(stocks.begin(), stocks.end(), this), stocks.end());
    }
    stop_.store(true, std::memory_order_release);
    if (maker_.joinable())
        maker_.join();
    const int32_t made = made_.load(std::memory_order_acquire);
    for (int32_t k = 0; k < made; ++k)
        std::free(blocks_[k]);
}

void BlocksAhead::Make() noexcept
{
    // Made with what the processors have to spare: the computation the
    // blocks wait for comes first, and what is not made when it ends is made
    // by the reader as it would be without a stock.
    const sched_param idle{};
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    for (int32_t k = 0; k < count_ && !stop_.load(std::memory_order_acquire); ++k) {
        void* const block = std::malloc(blockBytes_);
        if (!block)
            return;
        TouchForWriting(block, blockBytes_);
        blocks_[k] = block;
        made_.store(k + 1, std::memory_order_release);
    }
}

int32_t BlocksAhead::HandOver(void** into) noexcept
{
    stop_.store(true, std::memory_order_release);
    if (maker_.joinable())
        maker_.join();
    const int32_t made = made_.exchange(0, std::memory_order_acq_rel);
    std::copy(blocks_.get(), blocks_.get() + made, into);
    return made;
}

int32_t BlocksAhead::Take(size_t blockBytes, int32_t count, void** into) noexcept
{
    if (!into)
        return 0;
    // Held while the blocks change hands, so the stock cannot go meanwhile.
    const std::lock_guard lock(g_stocksLock);
    auto& stocks = Stocks();
    for (auto it = stocks.begin(); it != stocks.end(); ++it) {
        BlocksAhead* const stock = *it;
        if (stock->blockBytes_ != blockBytes || stock->count_ != count)
            continue;
        stocks.erase(it);
        return stock->HandOver(into);
    }
    return 0;
}

} // namespace Win
