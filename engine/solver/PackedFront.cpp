#include "engine/solver/PackedFront.h"

#include <sys/mman.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "base/Array.h"
#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "platform/win/Memory.h"

namespace {

uint64_t CheckedSquare(uint64_t m)
{
    if (m > 0xFFFFFFFFull)
        throw KVS::EOverflow();
    return m * m;
}

using KVS::CheckedAdd;

constexpr uint64_t kMaxDoubles = (uint64_t(1) << 61) - 1;

} // namespace

uint64_t PackedFrontSizeSse2(uint64_t n) { return CheckedSquare(CheckedAdd(n, 1)) >> 1; }

uint64_t PackedFrontSizeAvx(uint64_t n)
{
    const uint64_t s = CheckedSquare(CheckedAdd(n, 2)) >> 1;
    return n % 4 == 0 ? s - 2 : s;
}

uint64_t PadRowSse2(uint64_t n) { return CheckedAdd(n, n % 2); }

uint64_t PadRowAvx(uint64_t n) { return n % 4 == 0 ? n : CheckedAdd(n, 4 - n % 4); }

namespace {

// Fresh memory is mapped lazily: the first read of a page maps the shared
// zero page, and the write that follows (every update here is a
// read-modify-write) faults again and makes the kernel flush that mapping
// from the TLB of every processor running one of our threads, an interrupt
// to each of the pool's workers per page. Every block is about to be filled,
// so a mapped block's pages are made writable at once (Win::PrepareForWriting,
// large pages included) and a heap block's by its first writes (the zero
// fill of a zeroed one). A heap block is not prepared: the threads' heaps
// grow a few pages at a time, each step a protection change under the lock
// of the whole address space, and a preparation holds that lock while it
// makes the block's pages present, so with four workers assembling
// subtrees at once every step of one worker's heap waited behind another's
// preparation and every fault of the process behind the step: 2.5 to 9.5
// of the 10 to 20 worker seconds of a four-thread 1000 x 1000 cubic
// subtree phase went off the processors. Written, the pages fault under the
// lock of their own region.
// Which page size wins depends on the machine: on one build machine a fresh
// large page was backed by its host 4 KB at a time and plain pages won; on
// the one of today a fault costs 11-15 us a page and the 1000 x 1000 cubic
// factor is a tenth faster with large pages (bench/README.md).
constexpr size_t kPageBytes = 4096;

// A block of this size or more is mapped for itself: its pages go back to
// the system the moment it is freed, and the heap's arenas, which keep what
// is freed between blocks still in use, never see the factor. From the heap,
// the fronts and coupling blocks of a 250 x 250 cubic fit took a tenth more
// resident memory than they held, and what a large job left there stayed
// resident while a smaller one ran.
constexpr size_t kMappedBlockBytes = 256 * 1024;

// The bytes of the mapped blocks held now (AlignedBlocksMappedBytes).
std::atomic<uint64_t> g_mappedBytes{0};

// What sits just below a block, for AlignedFreeDoubles: the address the heap
// or the mapping gave, and the mapping's length (0 for a heap block).
struct BlockHeader {
    void* raw;
    size_t mapped;
};

// ---------------------------------------------------------------------------
// The releaser: a thread that gives handed-over blocks back to the system.
// Unmapping the populated pages of a large solver tree and freeing its tens
// of thousands of heap blocks hold the end of a run up for a good part of a
// second at 60^3 cells (bench/README.md, abort3d_bench); the run need not
// wait for that, but no aligned block may be allocated before it is done
// (the next solve would hold both trees at once), and every reading of the
// mapped bytes sees it done.
//
// The state is built once in static storage and never destroyed, and the
// thread is detached and lives only while there is something to give back:
// at exit, or in the computation server's module (loaded never to leave the
// process), no destructor can run under a thread still at work, nor a
// joinable thread end the process. A block waiting for the thread is linked
// through its own first bytes, so handing one over allocates nothing and
// cannot fail.
struct PendingBlock {
    PendingBlock* next;
    size_t mapped; // the mapping's length; 0 for a heap block
};

// Unmapped a piece at a time from the end: the kernel holds the process's
// mapping lock while it frees a piece, and the threads of the next step
// (their own mappings, their page faults) get it between the pieces.
constexpr size_t kUnmapPieceBytes = size_t(64) << 20;

class Releaser {
public:
    static Releaser& Get() noexcept
    {
        alignas(Releaser) static unsigned char storage[sizeof(Releaser)];
        static Releaser* const releaser = [] {
            Releaser* made = ::new (static_cast<void*>(storage)) Releaser;
            // A process that ends right after a solve waits for its tree to
            // be given back: nothing handed over is left behind unfreed
            // (the leak checker, which runs after this, would count the heap
            // blocks as lost, their chain passing through mappings it does
            // not read).
            std::atexit([] { Get().WaitUntilSettled(); });
            return made;
        }();
        return *releaser;
    }

    // Takes the chain first .. last of `count` blocks, `mapped` bytes of
    // them mappings, which stay counted as mapped until they are gone.
    void Hand(PendingBlock* first, PendingBlock* last, uint64_t count, uint64_t mapped) noexcept
    {
        bool start;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            last->next = head_;
            head_ = first;
            pendingBlocks_ += count;
            pendingMappedBytes_ += mapped;
            Publish();
            start = !running_;
            running_ = true;
        }
        if (!start) {
            work_.notify_one();
            return;
        }
        try {
            std::thread([this] { Drain(); }).detach();
        } catch (...) {
            // No thread: the caller gives back what is pending itself.
            Drain();
        }
    }

    void WaitUntilSettled() noexcept
    {
        if (pending_.load(std::memory_order_acquire) == 0)
            return;
        std::unique_lock<std::mutex> hold(lock_);
        ++waiters_;
        settled_.wait(hold, [this] { return pendingBlocks_ == 0; });
        --waiters_;
    }

    uint64_t PendingMapped() const noexcept { return pendingMapped_.load(std::memory_order_acquire); }

    void HoldForTest(bool held) noexcept
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            held_ = held;
        }
        work_.notify_all();
    }

    int32_t WaitersForTest() noexcept
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return waiters_;
    }

private:
    Releaser() noexcept = default;

    // Under lock_: the figures the readers look at without it.
    void Publish() noexcept
    {
        pending_.store(pendingBlocks_, std::memory_order_release);
        pendingMapped_.store(pendingMappedBytes_, std::memory_order_release);
    }

    // Until nothing is left; then the thread ends.
    void Drain() noexcept
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            work_.wait(hold, [this] { return !held_; });
            PendingBlock* entry = head_;
            if (!entry) {
                running_ = false;
                hold.unlock();
                settled_.notify_all();
                return;
            }
            head_ = nullptr;
            hold.unlock();
            uint64_t count = 0, mapped = 0;
            bool heap = false;
            while (entry) {
                PendingBlock* const next = entry->next;
                const size_t length = entry->mapped;
                if (length) {
                    for (size_t left = length; left > 0;) {
                        const size_t piece = left > kUnmapPieceBytes ? kUnmapPieceBytes : left;
                        left -= piece;
                        munmap(reinterpret_cast<unsigned char*>(entry) + left, piece);
                    }
                    // Counted out of the mapped bytes before the pending
                    // ones, so a reader that sees nothing pending sees the
                    // settled figure.
                    g_mappedBytes.fetch_sub(length, std::memory_order_relaxed);
                    mapped += length;
                } else {
                    std::free(entry);
                    heap = true;
                }
                ++count;
                entry = next;
            }
            // The heap blocks were freed into the arenas of the threads that
            // made them, where their pages would stay resident.
            if (heap)
                Win::TrimHeap();
            hold.lock();
            pendingBlocks_ -= count;
            pendingMappedBytes_ -= mapped;
            Publish();
        }
    }

    std::mutex lock_;
    std::condition_variable work_;    // held_ cleared
    std::condition_variable settled_; // nothing pending
    // Under lock_:
    PendingBlock* head_ = nullptr;
    uint64_t pendingBlocks_ = 0;     // handed over and not yet given back
    uint64_t pendingMappedBytes_ = 0; // their mapped bytes
    bool running_ = false;           // a drain is under way
    bool held_ = false;
    int32_t waiters_ = 0;
    // Copies for readers without the lock.
    std::atomic<uint64_t> pending_{0};
    std::atomic<uint64_t> pendingMapped_{0};
};

// The chain link of a block about to be handed over, and its mapped bytes.
PendingBlock* PendingOf(double* p, uint64_t& mapped) noexcept
{
    const BlockHeader header = reinterpret_cast<const BlockHeader*>(p)[-1];
    auto* entry = static_cast<PendingBlock*>(header.raw);
    entry->mapped = header.mapped;
    mapped += header.mapped;
    return entry;
}

// n doubles on an `align` boundary. A small block comes from KVS::MemAlloc
// (so a test's refusal reaches it), cleared when zeroed; a large one is
// mapped, zeroed by the system.
double* AllocAligned(uint64_t n, size_t align, bool zeroed)
{
    if (n == 0)
        return nullptr;
    if (n > kMaxDoubles)
        throw KVS::EOverflow();
    if (align < alignof(BlockHeader))
        align = alignof(BlockHeader);
    const size_t bytes = size_t(n) * sizeof(double);
    const size_t extra = align + sizeof(BlockHeader);
    if (bytes > SIZE_MAX - extra - kPageBytes)
        throw KVS::EOverflow();
    const size_t total = bytes + extra;
    void* raw;
    size_t mapped = 0;
    // A tree that is still being given back goes first.
    Releaser::Get().WaitUntilSettled();
    if (total >= kMappedBlockBytes) {
        mapped = (total + kPageBytes - 1) & ~(kPageBytes - 1);
        raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw KVS::EOutOfMemory();
        g_mappedBytes.fetch_add(mapped, std::memory_order_relaxed);
    } else {
        raw = KVS::MemAlloc(total);
    }
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + extra - 1) & ~uintptr_t(align - 1);
    reinterpret_cast<BlockHeader*>(start)[-1] = BlockHeader{raw, mapped};
    if (mapped)
        Win::PrepareForWriting(reinterpret_cast<void*>(start), bytes);
    else if (zeroed)
        std::memset(reinterpret_cast<void*>(start), 0, bytes);
    return reinterpret_cast<double*>(start);
}

} // namespace

double* AllocAlignedDoubles(uint64_t n, size_t align) { return AllocAligned(n, align, false); }

double* AllocAlignedZeroed(uint64_t n, size_t align) { return AllocAligned(n, align, true); }

uint64_t AlignedBlocksMappedBytes() noexcept
{
    Releaser::Get().WaitUntilSettled();
    return g_mappedBytes.load(std::memory_order_relaxed);
}

uint64_t AlignedBlocksPendingBytes() noexcept { return Releaser::Get().PendingMapped(); }

void WaitForPendingReleases() noexcept { Releaser::Get().WaitUntilSettled(); }

void AlignedFreeDoubles(double* p) noexcept
{
    if (!p)
        return;
    const BlockHeader header = reinterpret_cast<const BlockHeader*>(p)[-1];
    if (header.mapped) {
        munmap(header.raw, header.mapped);
        g_mappedBytes.fetch_sub(header.mapped, std::memory_order_relaxed);
    } else {
        KVS::MemFree(header.raw);
    }
}

void AlignedReleaseBatch::Add(double* p) noexcept
{
    if (!p)
        return;
    PendingBlock* entry = PendingOf(p, mapped_);
    // A heap block is the releaser's from here on; it goes to std::free.
    if (!entry->mapped)
        KVS::DisownBlocks(1);
    entry->next = nullptr;
    if (last_)
        static_cast<PendingBlock*>(last_)->next = entry;
    else
        first_ = entry;
    last_ = entry;
    ++count_;
}

void AlignedReleaseBatch::Hand() noexcept
{
    if (!first_)
        return;
    Releaser::Get().Hand(static_cast<PendingBlock*>(first_), static_cast<PendingBlock*>(last_), count_, mapped_);
    first_ = last_ = nullptr;
    count_ = mapped_ = 0;
}

namespace AlignedBlocksForTest {

void HoldReleases(bool held) noexcept { Releaser::Get().HoldForTest(held); }

int32_t ReleaseWaiters() noexcept { return Releaser::Get().WaitersForTest(); }

} // namespace AlignedBlocksForTest

// ---------------------------------------------------------------------------

void AlignedRow::Resize(uint64_t n, size_t align)
{
    Free();
    if (n > kMaxDoubles)
        throw KVS::EOverflow();
    data = AllocAlignedZeroed(n, align);
    count = n;
}

void AlignedRow::Free() noexcept
{
    AlignedFreeDoubles(data);
    data = nullptr;
    count = 0;
}

void AlignedRow::HandTo(AlignedReleaseBatch& batch) noexcept
{
    batch.Add(data);
    data = nullptr;
    count = 0;
}

void DoubleRow::Reset(int32_t n, size_t align)
{
    Free();
    if (n < 0)
        throw KVS::ERange();
    data = AllocAlignedZeroed(uint64_t(n), align);
    length = n;
}

void DoubleRow::Free() noexcept
{
    AlignedFreeDoubles(data);
    data = nullptr;
    length = 0;
}

// ---------------------------------------------------------------------------

void AlignedRowArray::Reserve(int32_t n)
{
    if (n < 0)
        throw KVS::ERange();
    if (n <= capacity)
        return;
    // The rows move bitwise into the larger table (their storage with them).
    KVS::OwnedBlock<DoubleRow> fresh(n);
    if (count > 0)
        std::memcpy(fresh.Get(), items, size_t(count) * sizeof(DoubleRow));
    KVS::MemFree(std::exchange(items, fresh.Release()));
    capacity = n;
}

int32_t AlignedRowArray::AppendEmpty()
{
    if (count == INT32_MAX)
        throw KVS::EOverflow();
    if (count == capacity)
        Reserve(KVS::GrowCapacity(capacity, count + 1));
    items[count] = DoubleRow{};
    return count++;
}

void AlignedRowArray::Erase(int32_t i)
{
    if (i < 0 || i >= count)
        throw KVS::ERange();
    items[i].Free();
    std::memmove(items + i, items + i + 1, size_t(count - i - 1) * sizeof(DoubleRow));
    --count;
}

void AlignedRowArray::Clear() noexcept
{
    for (int32_t i = 0; i < count; ++i)
        items[i].Free();
    count = 0;
}

void AlignedRowArray::Free() noexcept
{
    Clear();
    KVS::MemFree(items);
    items = nullptr;
    capacity = 0;
}

// ---------------------------------------------------------------------------

int32_t AlignedDoubleArray::Append(double value, size_t align)
{
    if (count == INT32_MAX)
        throw KVS::EOverflow();
    if (count == capacity) {
        const int32_t grown = KVS::GrowCapacity(capacity, count + 1);
        double* fresh = AllocAlignedDoubles(uint64_t(grown), align);
        if (count > 0)
            std::memcpy(fresh, items, size_t(count) * sizeof(double));
        AlignedFreeDoubles(items);
        items = fresh;
        capacity = grown;
    }
    items[count] = value;
    return count++;
}

void AlignedDoubleArray::ResetCapacity(int32_t n, size_t align)
{
    if (n < 0)
        throw KVS::ERange();
    count = 0;
    if (capacity == n)
        return;
    Free();
    items = AllocAlignedDoubles(uint64_t(n), align);
    capacity = n;
}

void AlignedDoubleArray::DropLast()
{
    if (count <= 0)
        throw KVS::ERange();
    --count;
}

void AlignedDoubleArray::Free() noexcept
{
    AlignedFreeDoubles(items);
    items = nullptr;
    count = 0;
    capacity = 0;
}

// ---------------------------------------------------------------------------

void AlignedRowSet::Reset(int32_t rows_, int32_t length_, size_t align, bool zeroed)
{
    Free();
    if (rows_ < 0 || length_ < 0)
        throw KVS::ERange();
    if (rows_ == 0 || length_ == 0)
        return;
    // Built apart, its rowCount counting the rows made: a failure frees
    // exactly those and the table, and leaves this set empty.
    AlignedRowSet fresh;
    fresh.rows = static_cast<double**>(KVS::MemAllocArray(size_t(rows_), sizeof(double*)));
    fresh.length = length_;
    for (; fresh.rowCount < rows_; ++fresh.rowCount)
        fresh.rows[fresh.rowCount] = zeroed ? AllocAlignedZeroed(uint64_t(length_), align)
                                            : AllocAlignedDoubles(uint64_t(length_), align);
    Swap(fresh);
}

void AlignedRowSet::Free() noexcept
{
    if (rows) {
        for (int32_t i = rowCount; i-- > 0;)
            AlignedFreeDoubles(rows[i]);
        KVS::MemFree(rows);
    }
    rows = nullptr;
    rowCount = 0;
    length = 0;
}
