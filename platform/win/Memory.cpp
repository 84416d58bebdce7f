#include "platform/win/Memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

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

} // namespace

void PrepareForWriting(void* block, size_t bytes) noexcept
{
    if (!block || bytes < kWorthIt || !g_available.load(std::memory_order_relaxed))
        return;
    // Whole pages only: the pages at the ends may lie past the block's mapping.
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = (start + bytes) & ~(kPage - 1);
    if (last <= first)
        return;
    // Large pages where whole ones fit: one fault (and one translation) for
    // 2 MB, and past the first touch the block's pages cost nothing more;
    // small pages made present ahead still cost a hidden fault each on their
    // first access on this kind of machine.
    const uintptr_t largeFirst = (start + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t largeLast = (start + bytes) & ~(kLarge - 1);
    if (largeLast > largeFirst)
        (void)madvise(reinterpret_cast<void*>(largeFirst), largeLast - largeFirst, MADV_HUGEPAGE);
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        g_available.store(false, std::memory_order_relaxed);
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

void GiveFreedMemoryBack() noexcept
{
    try {
        std::thread([] { malloc_trim(0); }).detach();
    } catch (const std::system_error&) {
        malloc_trim(0);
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

} // namespace Win
