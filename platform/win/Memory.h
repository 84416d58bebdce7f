// Fresh memory about to be written, made resident ahead of the writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace Win {

// Makes the whole pages of [block, block + bytes) present and writable
// before the caller writes them, with large pages asked for where whole ones
// fit (each brought in by one write that keeps its byte, the rest by one
// system call). On a virtual machine a first touch of a page can cost
// far more than the write: here a fault took 11-15 us a page where one call
// for the same pages took about 1 us a page. Only for memory the caller is
// about to fill: pages made present count as resident whether written or not.
// Blocks under a few pages are left to fault (the call would cost more than
// it saves); so is everything on a system without the call. The contents are
// unchanged.
void PrepareForWriting(void* block, size_t bytes) noexcept;
// PrepareForWriting of a large block cut at large-page boundaries into up to
// `parts` pieces of at least kPreparedPartBytes, each made present on a thread
// of its own (the caller's one of them), never more threads than processors
// the process may run on. Memory the host has not backed lately costs up to
// 4 ms a megabyte here, paid by the processor that asks for it: two pieces
// made side by side took about half the time of the whole on one. Returns
// the pieces made (1 when the caller's thread made the block alone).
constexpr size_t kPreparedPartBytes = size_t(8) << 20;
int PrepareForWritingInParts(void* block, size_t bytes, int parts) noexcept;
// PrepareForWriting, and then a byte written in every page: on this kind of
// machine a page made present still costs a hidden fault at its first write.
// Writes zeros into the block: only for memory whose contents are to come.
void TouchForWriting(void* block, size_t bytes) noexcept;

// Gives the whole pages inside [block, block + bytes) back to the system
// while the block stays allocated: they no longer count as resident and read
// as zeros afterwards. For the part of a block whose contents are no longer
// needed but which is freed only with the rest. The partial pages at the
// ends keep their contents.
void DiscardPages(void* block, size_t bytes) noexcept;

// malloc_trim(0): the pages of the C heap's free blocks back to the system,
// every arena's, on the caller's thread. Nothing under AddressSanitizer,
// whose allocator is not the C library's: there the C library's trim only
// sets up arena state for the calling thread, which that thread's exit then
// finds inconsistent and aborts the process.
void TrimHeap() noexcept;

// Gives the pages of the C heap's freed blocks back to the system, every
// arena's, on a thread of its own (on the caller's when no thread can be
// started): memory a large step freed in the arenas of other threads (a
// pool's workers) stays resident otherwise, and the next step of another
// thread cannot reuse it. Tens of milliseconds of page-table work for a
// factor's worth of memory, done beside the caller's next step.
void GiveFreedMemoryBack() noexcept;

// How far a buffer filled piece by piece has been prepared: Reach(begin, end)
// prepares the pages below begin + end that earlier calls did not, once they
// are worth a call, so the room reserved past what is written (an announced
// size, a doubled capacity) never becomes resident before the bytes arrive.
// Reset when the buffer moves.
class PreparedReach {
public:
    void Reach(void* begin, size_t end) noexcept;
    void Reset() noexcept { reached_ = 0; }
    // The buffer moved to begin, prepared below begin + end.
    void Reset(void* begin, size_t end) noexcept;

private:
    uintptr_t reached_ = 0; // a page boundary inside the buffer, or 0
};


// Blocks of one size made on a thread of its own, each made resident as it is
// made, for a reader this process expects to need them: the rows of a table
// another process is still computing, made meanwhile, so the reader meets no
// first touch when the table comes. The reader takes them with Take; what was
// not taken goes with this object.
class BlocksAhead {
public:
    // Smaller stocks are not made: a thread costs more than their touches.
    static constexpr uint64_t kWorthIt = uint64_t(8) << 20;

    // count blocks of blockBytes bytes each, from std::malloc. Makes nothing
    // below kWorthIt in all, or when no thread can be started.
    BlocksAhead(size_t blockBytes, int32_t count) noexcept;
    // Stops the making and frees every block not taken.
    ~BlocksAhead();
    BlocksAhead(const BlocksAhead&) = delete;
    BlocksAhead& operator=(const BlocksAhead&) = delete;

    // The blocks made so far by a stock of this process of count blocks of
    // blockBytes bytes, the caller's from now on (std::free frees each),
    // written into into[0, n), n returned; the stock makes no more. 0 when
    // no such stock is alive. into has room for count pointers.
    static int32_t Take(size_t blockBytes, int32_t count, void** into) noexcept;
    // How many are made and not taken, for now.
    int32_t Made() const noexcept { return made_.load(std::memory_order_acquire); }

private:
    void Make() noexcept;
    int32_t HandOver(void** into) noexcept;

    const size_t blockBytes_;
    const int32_t count_;
    std::unique_ptr<void*[]> blocks_;
    std::atomic<int32_t> made_{0};
    std::atomic<bool> stop_{false};
    std::thread maker_;
};

} // namespace Win
