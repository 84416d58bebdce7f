// What the memory an outcome lands in costs on this machine: rows x cols
// nodes of 48 bytes, each row a heap block of its own, filled in 64 KB copies
// as the outcome's reader fills them. Fresh rows made present in one call
// first (as the reader does), fresh rows left to fault page by page, the same
// rows again once resident, and one block of the same size with large pages.
// Each case runs in a process of its own so that no case finds the memory of
// another.
//
//     fresh_memory_bench [rows] [cols]        (default 1001 x 1001)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win/Memory.h"

namespace {

constexpr size_t kNodeBytes = 48;
constexpr size_t kPiece = 65536;
constexpr size_t kLargePage = size_t{2} << 20;

double Ms(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

void Fill(char* to, size_t bytes, const char* piece)
{
    for (size_t at = 0; at < bytes; at += kPiece)
        std::memcpy(to + at, piece, bytes - at < kPiece ? bytes - at : kPiece);
}

// 0: rows made present first, 1: rows faulted, 2: rows again, 3: one block.
double RunCase(int which, size_t rows, size_t cols)
{
    const size_t rowBytes = cols * kNodeBytes;
    std::vector<char> piece(kPiece, 7);
    std::vector<char*> table(rows);
    if (which == 3) {
        const size_t bytes = rows * rowBytes;
        const auto t0 = std::chrono::steady_clock::now();
        auto* block = static_cast<char*>(std::aligned_alloc(kLargePage, (bytes + kLargePage - 1) / kLargePage * kLargePage));
        if (!block)
            return -1;
        Win::PrepareForWriting(block, bytes);
        Fill(block, bytes, piece.data());
        return Ms(t0);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rows; ++i) {
        table[i] = static_cast<char*>(std::malloc(rowBytes));
        if (!table[i])
            return -1;
        if (which != 1)
            Win::PrepareForWriting(table[i], rowBytes);
        Fill(table[i], rowBytes, piece.data());
    }
    if (which != 2)
        return Ms(t0);
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rows; ++i)
        Fill(table[i], rowBytes, piece.data());
    return Ms(t0);
}

} // namespace

int main(int argc, char** argv)
{
    const size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1001;
    const size_t cols = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1001;
    if (rows == 0 || cols == 0 || rows > 100000 || cols > 100000) {
        std::fprintf(stderr, "usage: fresh_memory_bench [rows] [cols] (1 to 100000 each)\n");
        return 2;
    }
    std::printf("%zu x %zu nodes of %zu bytes (%.1f MB)\n", rows, cols, kNodeBytes,
                double(rows * cols * kNodeBytes) / (1 << 20));
    const char* names[] = {"fresh rows, made present first", "fresh rows, a fault a page", "the rows again, resident",
                           "one fresh block, large pages"};
    for (int which = 0; which < 4; ++which) {
        int ends[2];
        if (pipe(ends) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            const double ms = RunCase(which, rows, cols);
            _exit(write(ends[1], &ms, sizeof ms) == sizeof ms ? 0 : 1);
        }
        double ms = -1;
        if (child < 0 || read(ends[0], &ms, sizeof ms) != sizeof ms)
            ms = -1;
        close(ends[0]);
        close(ends[1]);
        if (child > 0)
            waitpid(child, nullptr, 0);
        std::printf("  %-34s %8.1f ms\n", names[which], ms);
    }
    return 0;
}
