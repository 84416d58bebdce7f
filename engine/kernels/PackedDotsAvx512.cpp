// The packed dots in AVX-512 (PackedDots.h): tiles of up to twelve rows by
// one or two vectors of eight columns, each dot one chain of fused
// multiply-adds as in the AVX2 build. Compiled with -mavx512f -mfma; called
// only when IsPackedDotsAvx512 says so.
#include <immintrin.h>

#include <array>
#include <utility>

#include "engine/kernels/PackedDots.h"

namespace {

// Mode: 0 sets -s, 1 adds s, 2 goes on with the chain whose negation out
// holds.
template <int R, int V, int Mode>
void Tile(const double* const* xs, const double* p, int32_t len, double* out, int32_t ld, int32_t nc) noexcept
{
    const double* x[R];
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r)
        x[r] = xs[r];
    const __m512d sign = _mm512_set1_pd(-0.0);
    // The sign bit is flipped through the integer domain because a floating-point xor of 512-bit
    // vectors needs AVX512DQ, while this file is built for AVX512F only. The flip is exact, so
    // negating twice gives back the same bits.
    const auto negate = [&](__m512d a) {
        return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(sign)));
    };
    // One bit per column still wanted in vector v: with nc = 11, vector 0 gets 0xff and vector 1
    // has 3 lanes left, giving 0x7.
    const auto maskOf = [&](int v) {
        const int32_t lanes = nc - 8 * v;
        return lanes >= 8 ? __mmask8(0xff) : __mmask8((1u << lanes) - 1);
    };
    __m512d acc[R][V];
#pragma GCC unroll 12
    // In mode 2, out holds -s, so its negation is the accumulator exactly as the earlier call left
    // it. Masked-off lanes start at zero and their places in out are not read.
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v)
            acc[r][v] = Mode == 2 ? negate(_mm512_maskz_loadu_pd(maskOf(v), out + r * ld + 8 * v)) : _mm512_setzero_pd();
#pragma GCC unroll 2
    // Each dot keeps a single accumulator, so unrolling leaves the order of its additions alone.
    // The largest tile, 12 by 2, needs 24 accumulators, 2 packed vectors and a broadcast, which
    // fit in the 32 ZMM registers.
    for (int32_t k = 0; k < len; ++k) {
        __m512d c[V];
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v)
            c[v] = _mm512_loadu_pd(p + k * kPackedColumns + 8 * v);
#pragma GCC unroll 12
        for (int r = 0; r < R; ++r) {
            const __m512d b = _mm512_set1_pd(x[r][k]);
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v)
                acc[r][v] = _mm512_fmadd_pd(b, c[v], acc[r][v]);
        }
    }
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
        double* const row = out + r * ld;
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) {
            double* const at = row + 8 * v;
            const __mmask8 mask = maskOf(v);
            // The finished sum is added to out in one step; starting the chain from out would
            // round differently. The masked store leaves columns from nc on untouched.
            if (Mode == 1)
                _mm512_mask_storeu_pd(at, mask, _mm512_add_pd(_mm512_maskz_loadu_pd(mask, at), acc[r][v]));
            else
                _mm512_mask_storeu_pd(at, mask, negate(acc[r][v]));
        }
    }
}

using TileFn = void (*)(const double* const*, const double*, int32_t, double*, int32_t, int32_t) noexcept;

// R runs from 0, so entry nx - 1 holds the tile of nx rows.
template <int V, int Mode, int... R>
constexpr auto RowTable(std::integer_sequence<int, R...>)
{
    return std::array<TileFn, sizeof...(R)>{&Tile<R + 1, V, Mode>...};
}

template <int Mode>
void Run(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out, int32_t ld) noexcept
{
    static constexpr auto one = RowTable<1, Mode>(std::make_integer_sequence<int, kPackedTileRows>{});
    static constexpr auto two = RowTable<2, Mode>(std::make_integer_sequence<int, kPackedTileRows>{});
    // This guards the table index below. A len of 0 still passes, and mode 0 then writes -0.0.
    if (nx <= 0 || nc <= 0 || nx > kPackedTileRows || nc > kPackedColumns)
        return;
    (nc > 8 ? two : one)[nx - 1](x, packed, len, out, ld, nc);
    // Clears the upper register halves, so that SSE code run afterwards pays no transition
    // penalty.
    _mm256_zeroupper();
}

} // namespace

void NegatedPackedDotsAvx512(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                             double* out, int32_t ld) noexcept
{
    Run<0>(x, nx, packed, nc, len, out, ld);
}

void AddPackedDotsAvx512(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                         int32_t ld) noexcept
{
    Run<1>(x, nx, packed, nc, len, out, ld);
}

void ContinueNegatedPackedDotsAvx512(const double* const* x, int32_t nx, const double* packed, int32_t nc,
                                     int32_t len, double* out, int32_t ld) noexcept
{
    Run<2>(x, nx, packed, nc, len, out, ld);
}
