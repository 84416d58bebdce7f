/*
 * Decides at run time which instruction set the numeric kernels may use, and hands out the tables
 * of kernel pointers. The processor registers are read in one function and judged in another that
 * takes them as plain numbers, so the rule can be exercised with made-up values. The FMA test
 * builds on the AVX one, and the tile dispatcher keeps its outcome in a function-local static. The
 * table getters test nothing themselves, so the AVX table is for callers that have already found
 * AVX usable.
 */
#include "engine/kernels/VectorKernels.h"

#include "platform/win/Cpu.h"

namespace {
constexpr uint32_t kOsXsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28;
constexpr uint32_t kFma = 1u << 12;
constexpr uint64_t kXmmYmmState = 0x6;

using TileFn = void (*)(const double* const*, int32_t, const double* const*, int32_t, int32_t, double*) noexcept;

// Falls back to plain AVX without testing for it, so the caller must already know that AVX is
// usable.
TileFn ChooseAvxTile()
{
    return IsFmaUsable() ? &NegatedDotTileFma : &NegatedDotTileAvxPlain;
}
} // namespace

bool IsAvxUsableFrom(uint32_t maxLeaf, uint32_t leaf1Ecx, uint64_t xcr0) noexcept
{
    if (maxLeaf < 1)
        return false;
    if ((leaf1Ecx & (kOsXsave | kAvx)) != (kOsXsave | kAvx))
        return false;
    // Both bits must be set: 0x7 passes, while 0x3 & 0x6 leaves 0x2 and fails.
    return (xcr0 & kXmmYmmState) == kXmmYmmState;
}

bool IsAvxUsable()
{
    int info[4];
    if (!Win::CpuId(info, 0))
        return false;
    const auto maxLeaf = static_cast<uint32_t>(info[0]);
    if (maxLeaf < 1)
        return false;
    Win::CpuId(info, 1);
    const auto ecx = static_cast<uint32_t>(info[2]);
    // XGETBV faults unless the system has enabled it (OSXSAVE): ask only then.
    const uint64_t xcr0 = (ecx & kOsXsave) ? Win::XGetBv(0) : 0;
    return IsAvxUsableFrom(maxLeaf, ecx, xcr0);
}

bool IsFmaUsable()
{
    int info[4];
    if (!IsAvxUsable() || !Win::CpuId(info, 1))
        return false;
    return (static_cast<uint32_t>(info[2]) & kFma) != 0;
}

void NegatedDotTileAvx(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                       double* out) noexcept
{
    // Chosen once: the processor does not change under a running solver.
    static const TileFn tile = ChooseAvxTile();
    tile(a, ma, b, nb, n, out);
}

// The initializers are positional, so their order must follow the fields of VectorKernelSet; two
// neighbours of the same signature could be swapped without a compile error. ZeroDoubles has no
// slot in the table.
#define TESSARO_KERNEL_TABLE(Suffix, padding)                                                                   \
    {                                                                                                           \
        &CholeskyPivot##Suffix, &SignedCholeskyPivot##Suffix, &CholeskyPivotShifted##Suffix,                    \
            &CholeskyOffDiagonal##Suffix, &SignedCholeskyOffDiagonal##Suffix, &NegatedSquaredNorm##Suffix,      \
            &NegatedDot##Suffix, &MaxRowNorm##Suffix, &DivideAndEliminate##Suffix,                              \
            &SignedDivideAndEliminate##Suffix, &SubtractScaled##Suffix, &SignedSubtractScaled##Suffix,          \
            &CopyDoubles##Suffix, padding                                                                       \
    }

const VectorKernelSet& Sse2KernelSet() noexcept
{
    static const VectorKernelSet set = TESSARO_KERNEL_TABLE(Sse2, 2);
    return set;
}

const VectorKernelSet& AvxKernelSet() noexcept
{
    static const VectorKernelSet set = TESSARO_KERNEL_TABLE(Avx, 4);
    return set;
}
