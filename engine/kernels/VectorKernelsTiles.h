// The body of the dot tiles (VectorKernels.h, NegatedDotTile*), shared by the
// SSE2, AVX and FMA translation units, each with its own vector primitives.
// Internal linkage on purpose, as in VectorKernelsBodies.h: the units are
// compiled for different instruction sets.
//
// Every entry of a tile is formed the same way whatever the tile's shape:
// one accumulator per entry with kWidth lanes, decreased by the products of
// each whole block of kWidth elements, then by the products of the last
// partial block loaded with zeros past the end, and the lanes summed in the
// fixed order Ops::Sum gives. So a caller may cut a set of dots into tiles
// any way it likes and gets the same bits.
#pragma once

#include <cstdint>

#ifdef __AVX__
#include <immintrin.h>
#endif

namespace {

// Ops: Reg, kWidth, Zero(), Load(p), LoadPart(p, count) (count < kWidth,
// zeros after), Nmadd(x, y, acc) = acc - x * y, Sum(acc).
template <class Ops, int MA, int NB>
void DotTileFixed(const double* const* a, const double* const* b, int32_t n, double* out) noexcept
{
    using Reg = typename Ops::Reg;
    Reg acc[MA][NB];
#pragma GCC unroll 4
    for (int i = 0; i < MA; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < NB; ++j)
            acc[i][j] = Ops::Zero();
    int32_t k = 0;
    for (; k + Ops::kWidth <= n; k += Ops::kWidth) {
        Reg x[MA];
#pragma GCC unroll 4
        for (int i = 0; i < MA; ++i)
            x[i] = Ops::Load(a[i] + k);
#pragma GCC unroll 4
        for (int j = 0; j < NB; ++j) {
            const Reg y = Ops::Load(b[j] + k);
#pragma GCC unroll 4
            for (int i = 0; i < MA; ++i)
                acc[i][j] = Ops::Nmadd(x[i], y, acc[i][j]);
        }
    }
    if (k < n) {
        const int32_t rest = n - k;
        Reg x[MA];
#pragma GCC unroll 4
        for (int i = 0; i < MA; ++i)
            x[i] = Ops::LoadPart(a[i] + k, rest);
#pragma GCC unroll 4
        for (int j = 0; j < NB; ++j) {
            const Reg y = Ops::LoadPart(b[j] + k, rest);
#pragma GCC unroll 4
            for (int i = 0; i < MA; ++i)
                acc[i][j] = Ops::Nmadd(x[i], y, acc[i][j]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < MA; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < NB; ++j)
            out[i * 4 + j] = Ops::Sum(acc[i][j]);
}

// Any shape up to kTileRows x kTileColumns (checked by the public wrapper).
template <class Ops>
void DotTileAnyShape(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                     double* out) noexcept
{
    using Fn = void (*)(const double* const*, const double* const*, int32_t, double*) noexcept;
    static constexpr Fn table[3][4] = {
        {&DotTileFixed<Ops, 1, 1>, &DotTileFixed<Ops, 1, 2>, &DotTileFixed<Ops, 1, 3>, &DotTileFixed<Ops, 1, 4>},
        {&DotTileFixed<Ops, 2, 1>, &DotTileFixed<Ops, 2, 2>, &DotTileFixed<Ops, 2, 3>, &DotTileFixed<Ops, 2, 4>},
        {&DotTileFixed<Ops, 3, 1>, &DotTileFixed<Ops, 3, 2>, &DotTileFixed<Ops, 3, 3>, &DotTileFixed<Ops, 3, 4>},
    };
    if (ma < 1 || ma > 3 || nb < 1 || nb > 4)
        return;
    table[ma - 1][nb - 1](a, b, n, out);
}

#ifdef __AVX__
// What the AVX and FMA tiles share: four lanes, masked loads of a last
// partial block, lanes summed as (0 + 1) + (2 + 3).
struct AvxTileBase {
    using Reg = __m256d;
    static constexpr int32_t kWidth = 4;
    static Reg Zero() noexcept { return _mm256_setzero_pd(); }
    static Reg Load(const double* p) noexcept { return _mm256_loadu_pd(p); }
    static Reg LoadPart(const double* p, int32_t count) noexcept
    {
        alignas(32) static const int64_t masks[4][4] = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};
        return _mm256_maskload_pd(p, _mm256_load_si256(reinterpret_cast<const __m256i*>(masks[count])));
    }
    static double Sum(Reg acc) noexcept
    {
        const __m256d pairs = _mm256_hadd_pd(acc, acc);
        return _mm_cvtsd_f64(_mm_add_sd(_mm256_castpd256_pd128(pairs), _mm256_extractf128_pd(pairs, 1)));
    }
};
#endif

} // namespace
