#include "engine/kernels/PackedDots.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "engine/kernels/FrontTiles.h"
#include "engine/kernels/VectorKernels.h"
#include "platform/win/Cpu.h"

namespace {

constexpr uint32_t kAvx2 = 1u << 5;       // CPUID 7.0 EBX
constexpr uint32_t kAvx512F = 1u << 16;   // CPUID 7.0 EBX
constexpr uint64_t kZmmState = 0xe0;      // XCR0: opmask and both halves of the ZMM registers

bool HasLeaf7Bits(uint32_t bits)
{
    int info[4];
    if (!Win::CpuId(info, 0) || static_cast<uint32_t>(info[0]) < 7 || !Win::CpuId(info, 7))
        return false;
    return (static_cast<uint32_t>(info[1]) & bits) == bits;
}

using TileFn = void (*)(const double* const*, int32_t, const double*, int32_t, int32_t, double*, int32_t) noexcept;

struct Choice {
    TileFn negated;
    TileFn add;
};

Choice Choose()
{
    if (IsPackedDotsAvx512())
        return {&NegatedPackedDotsAvx512, &AddPackedDotsAvx512};
    return {&NegatedPackedDotsAvx2, &AddPackedDotsAvx2};
}

// Chosen once: the processor does not change under a running solver.
const Choice& Chosen()
{
    static const Choice choice = Choose();
    return choice;
}

} // namespace

bool IsPackedDotsUsable()
{
    static const bool usable = IsFmaUsable() && HasLeaf7Bits(kAvx2);
    return usable;
}

bool IsPackedDotsAvx512()
{
    static const bool avx512 = IsPackedDotsUsable() && HasLeaf7Bits(kAvx512F) && (Win::XGetBv(0) & kZmmState) == kZmmState;
    return avx512;
}

void NegatedPackedDots(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                       int32_t ld) noexcept
{
    Chosen().negated(x, nx, packed, nc, len, out, ld);
}

void AddPackedDots(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                   int32_t ld) noexcept
{
    Chosen().add(x, nx, packed, nc, len, out, ld);
}

PackedDotScratch* ThreadPackedDotScratch() noexcept
{
    thread_local std::unique_ptr<PackedDotScratch> scratch;
    if (!scratch)
        scratch.reset(new (std::nothrow) PackedDotScratch);
    return scratch.get();
}

namespace {

struct ColumnBuffer {
    double* data = nullptr;
    int64_t capacity = 0;
    ~ColumnBuffer() { std::free(data); }
};

} // namespace

double* ThreadPackedColumns(int64_t doubles) noexcept
{
    thread_local ColumnBuffer buffer;
    if (doubles <= buffer.capacity)
        return buffer.data;
    // Rounded up to whole cache lines, with room to grow by a quarter.
    const int64_t want = (doubles + doubles / 4 + 7) / 8 * 8;
    void* fresh = std::aligned_alloc(64, size_t(want) * sizeof(double));
    if (!fresh)
        return nullptr;
    std::free(buffer.data);
    buffer.data = static_cast<double*>(fresh);
    buffer.capacity = want;
    return buffer.data;
}
