/*
 * Wraps the C runtime heap so that a failed request throws EOutOfMemory, and keeps a process-wide
 * count of live blocks. Each allocating path first consults a per-thread countdown that can refuse
 * the request, then counts the block it obtained; MemFree takes it off again. The table destructor
 * and the colour fill at the end build on these blocks.
 */
#include "base/Array.h"

#include <atomic>
#include <cstdlib>

#include "platform/win/Crt.h"

namespace KVS {

namespace {

thread_local int t_failAfter = -1;
std::atomic<int64_t> g_liveBlocks{0};

// With the countdown at 2, two calls pass (2 to 1, 1 to 0), the third is refused and resets it to
// -1, so later calls pass again.
bool RefuseThisAllocation() noexcept
{
    if (t_failAfter < 0)
        return false;
    if (t_failAfter == 0) {
        t_failAfter = -1;
        return true;
    }
    --t_failAfter;
    return false;
}

} // namespace

void* MemAlloc(size_t bytes)
{
    if (RefuseThisAllocation())
        throw EOutOfMemory();
    // malloc(0) may legally return null; a real block keeps "null means failed".
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block)
        throw EOutOfMemory();
    // Relaxed order is enough because the counter guards no other memory.
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void AdoptBlocks(int64_t count) noexcept
{
    if (count > 0)
        g_liveBlocks.fetch_add(count, std::memory_order_relaxed);
}

void DisownBlocks(int64_t count) noexcept
{
    if (count > 0)
        g_liveBlocks.fetch_sub(count, std::memory_order_relaxed);
}

void* MemAllocArray(size_t count, size_t size)
{
    // Dividing avoids a product that wraps to a small block; the zero test keeps the division
    // valid.
    if (size != 0 && count > SIZE_MAX / size)
        throw EOutOfMemory();
    return MemAlloc(count * size);
}

void* MemAllocZeroed(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        throw EOutOfMemory();
    // calloc bypasses MemAlloc, so the countdown must be consulted here too.
    if (RefuseThisAllocation())
        throw EOutOfMemory();
    void* block = std::calloc(count && size ? count : 1, count && size ? size : 1);
    if (!block)
        throw EOutOfMemory();
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void MemFree(void* block) noexcept
{
    if (!block)
        return;
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void* MemAllocAligned(size_t bytes, size_t align)
{
    if (RefuseThisAllocation())
        throw EOutOfMemory();
    // A zero request becomes one full alignment unit, keeping the size a multiple of align.
    void* block = std::aligned_alloc(align, bytes ? bytes : align);
    if (!block)
        throw EOutOfMemory();
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void MemFreeAligned(void* block) noexcept
{
    MemFree(block);
}

void* MemFreeZero(void* block) noexcept
{
    MemFree(block);
    return nullptr;
}

namespace TestHooks {

void FailAllocationAfter(int successes) noexcept
{
    t_failAfter = successes < 0 ? -1 : successes;
}

int64_t LiveBlocks() noexcept
{
    return g_liveBlocks.load(std::memory_order_relaxed);
}

} // namespace TestHooks

PointerTable2D::~PointerTable2D()
{
    if (!rows)
        return;
    for (int32_t r = 0; r < rowCount; ++r) {
        void** row = rows[r];
        // Null rows are skipped, so unfilled entries must be null, not uninitialised.
        if (!row)
            continue;
        for (int32_t c = 0; c < colCount; ++c)
            MemFree(row[c]);
        MemFree(row);
    }
    MemFree(rows);
}

namespace DynArray16 {

int32_t Assign(DynArray<Colour4F>& a, int32_t n)
{
    return AssignGenerated(a, n, [](Colour4F* slot, int32_t) {
        // The order of these two draws decides which component gets which number.
        const float r1 = static_cast<float>(Win::CrtRand()) / 32767.0f;
        const float r2 = static_cast<float>(Win::CrtRand()) / 32767.0f;
        *slot = Colour4F{{1.0f, r2, r1, 1.0f}};
    });
}

} // namespace DynArray16

} // namespace KVS
