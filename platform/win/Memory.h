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
