// The block kernel of the 3D direct factorisation: the dot products of a few
// rows with a few others at once, so that each row read from memory serves
// several products. Nearly all of the factorisation's work passes through it.
// Two builds of identical meaning, SSE2 (4 x 2 products) and AVX (4 x 3,
// with fused multiply-adds where the processor has them; called only when
// IsAvxUsable says so); both accept any n >= 0 and unaligned rows.
#pragma once

#include "engine/kernels/VectorKernels.h"

#include <cstdint>

#include "engine/solver/PackedFront.h"

// out[q * stride + p] += sum_{i < n} x[q][i] * y[p][i] for q < 4 and p below
// the build's tile width. The sum of each entry is grouped the same way
// whatever the other rows are, on a given processor.
void DotTile42Sse2(const double* const* x, const double* const* y, int32_t n, double* out, int32_t stride) noexcept;
void DotTile43Avx(const double* const* x, const double* const* y, int32_t n, double* out, int32_t stride) noexcept;

template <class B>
constexpr int32_t kDotTileColumns = B::kPad == 2 ? 2 : 3;

template <class B>
inline void DotTile(const double* const* x, const double* const* y, int32_t n, double* out, int32_t stride) noexcept
{
    if constexpr (B::kPad == 2)
        DotTile42Sse2(x, y, n, out, stride);
    else
        DotTile43Avx(x, y, n, out, stride);
}
