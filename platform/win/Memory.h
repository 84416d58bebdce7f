// Fresh memory about to be written, made resident ahead of the writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Win {

// Makes the whole pages of [block, block + bytes) present and writable in
// one system call, before the caller writes them, with large pages asked for
// where whole ones fit. On a virtual machine a first touch of a page can cost
// far more than the write: here a fault took 11-15 us a page where one call
// for the same pages took about 1 us a page. Only for memory the caller is
// about to fill: pages made present count as resident whether written or not.
// Blocks under a few pages are left to fault (the call would cost more than
// it saves); so is everything on a system without the call. The contents are
// unchanged.
void PrepareForWriting(void* block, size_t bytes) noexcept;

// Gives the whole pages inside [block, block + bytes) back to the system
// while the block stays allocated: they no longer count as resident and read
// as zeros afterwards. For the part of a block whose contents are no longer
// needed but which is freed only with the rest. The partial pages at the
// ends keep their contents.
void DiscardPages(void* block, size_t bytes) noexcept;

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

} // namespace Win
