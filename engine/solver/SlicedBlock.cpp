/*
 * Map lays out zeroed pages with a holder count each; Hold raises the counts under a slice,
 * Release lowers them and returns the pages that reach zero. Holding everything first matters: a
 * page emptied early would lose its doubles although a later slice still needed it.
 */
#include "engine/solver/SlicedBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

#include "base/Exceptions.h"

namespace {

constexpr size_t kPage = 4096;

} // namespace

void SlicedBlock::Map(uint64_t doubles)
{
    Unmap();
    if (doubles == 0)
        return;
    // Leaves room for the kPage - 1 added in the rounding below, which could otherwise wrap.
    if (doubles > (SIZE_MAX - kPage) / sizeof(double))
        throw KVS::EOverflow();
    const size_t bytes = (size_t(doubles) * sizeof(double) + kPage - 1) & ~(kPage - 1);
    std::unique_ptr<std::atomic<int32_t>[]> holders(new (std::nothrow) std::atomic<int32_t>[bytes / kPage]);
    if (!holders)
        throw KVS::EOutOfMemory();
    for (size_t p = 0; p < bytes / kPage; ++p)
        holders[p].store(0, std::memory_order_relaxed);
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw KVS::EOutOfMemory();
    data_ = static_cast<double*>(data);
    doubles_ = doubles;
    bytes_ = bytes;
    holders_ = std::move(holders);
}

void SlicedBlock::Hold(uint64_t first, uint64_t count) noexcept
{
    if (count == 0 || first + count > doubles_)
        return;
    const size_t p0 = size_t(first) * sizeof(double) / kPage;
    // The slice's last byte decides its last page: first 500, count 100 covers bytes 4000 to 4799,
    // so pages 0 and 1.
    const size_t p1 = (size_t(first + count) * sizeof(double) - 1) / kPage;
    for (size_t p = p0; p <= p1; ++p)
        holders_[p].fetch_add(1, std::memory_order_relaxed);
}

void SlicedBlock::Release(uint64_t first, uint64_t count) noexcept
{
    if (count == 0 || first + count > doubles_)
        return;
    const size_t p0 = size_t(first) * sizeof(double) / kPage;
    const size_t p1 = (size_t(first + count) * sizeof(double) - 1) / kPage;
    // Runs of pages that went free together go back in one call.
    size_t run = p1 + 1;
    // The extra step past p1 counts as not free and closes a run still open; the test of p keeps
    // holders_ from being touched there.
    for (size_t p = p0; p <= p1 + 1; ++p) {
        const bool free = p <= p1 && holders_[p].fetch_sub(1, std::memory_order_acq_rel) == 1;
        if (free && run > p1)
            run = p;
        if (!free && run <= p1) {
            madvise(reinterpret_cast<char*>(data_) + run * kPage, (p - run) * kPage, MADV_DONTNEED);
            run = p1 + 1;
        }
    }
}

void SlicedBlock::Unmap() noexcept
{
    if (data_)
        munmap(data_, bytes_);
    data_ = nullptr;
    doubles_ = 0;
    bytes_ = 0;
    holders_.reset();
}
