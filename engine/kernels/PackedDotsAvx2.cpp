// The packed dots in AVX2 (PackedDots.h): sub-tiles of three rows by up to
// four vectors of four columns, each dot one chain of fused multiply-adds.
// Compiled with -mavx2 -mfma; called only when IsPackedDotsUsable says so.
#include <immintrin.h>

#include <algorithm>

#include "engine/kernels/PackedDots.h"

namespace {

// Elements k .. k + 3 of four rows, stored as four rows of four at d, d +
// stride, d + 2 stride and d + 3 stride.
inline void Transpose4(const double* const* r, int32_t k, double* d, int32_t stride) noexcept
{
    const __m256d a = _mm256_loadu_pd(r[0] + k), b = _mm256_loadu_pd(r[1] + k);
    const __m256d e = _mm256_loadu_pd(r[2] + k), f = _mm256_loadu_pd(r[3] + k);
    const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
    const __m256d ef0 = _mm256_unpacklo_pd(e, f), ef1 = _mm256_unpackhi_pd(e, f);
    _mm256_storeu_pd(d, _mm256_permute2f128_pd(ab0, ef0, 0x20));
    _mm256_storeu_pd(d + stride, _mm256_permute2f128_pd(ab1, ef1, 0x20));
    _mm256_storeu_pd(d + 2 * stride, _mm256_permute2f128_pd(ab0, ef0, 0x31));
    _mm256_storeu_pd(d + 3 * stride, _mm256_permute2f128_pd(ab1, ef1, 0x31));
}

// Mode: 0 sets -s, 1 adds s, 2 goes on with the chain whose negation out
// holds; 3 adds -s to the target rows, 4 goes on with out's chain as 2 and
// adds its end to the target rows (out is only read then).
template <int R, int V, int Mode>
void SubTile(const double* const* x, const double* p, int32_t len, double* out, int32_t ld, int32_t nc,
             double* const* targets) noexcept
{
    constexpr bool kFromOut = Mode == 2 || Mode == 4;
    constexpr bool kToTargets = Mode == 3 || Mode == 4;
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d acc[R][V];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            if (!kFromOut) {
                acc[r][v] = _mm256_setzero_pd();
                continue;
            }
            const double* const at = out + r * ld + 4 * v;
            const int32_t lanes = nc - 4 * v;
            if (lanes >= 4) {
                acc[r][v] = _mm256_xor_pd(_mm256_loadu_pd(at), sign);
                continue;
            }
            alignas(32) double t[4] = {};
            for (int32_t l = 0; l < lanes; ++l)
                t[l] = -at[l];
            acc[r][v] = _mm256_load_pd(t);
        }
    for (int32_t k = 0; k < len; ++k) {
        __m256d c[V];
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v)
            c[v] = _mm256_loadu_pd(p + k * kPackedColumns + 4 * v);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m256d b = _mm256_broadcast_sd(x[r] + k);
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v)
                acc[r][v] = _mm256_fmadd_pd(b, c[v], acc[r][v]);
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        if constexpr (kToTargets) {
            // The target's entry plus the negated chain: the one addition
            // a delivery of the chain's negation from a buffer makes.
            double* const row = targets[r];
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) {
                double* const at = row + 4 * v;
                const int32_t lanes = nc - 4 * v;
                const __m256d neg = _mm256_xor_pd(acc[r][v], sign);
                if (lanes >= 4) {
                    _mm256_storeu_pd(at, _mm256_add_pd(_mm256_loadu_pd(at), neg));
                    continue;
                }
                alignas(32) double t[4];
                _mm256_store_pd(t, neg);
                for (int32_t l = 0; l < lanes; ++l)
                    at[l] += t[l];
            }
            continue;
        }
        double* const row = out + r * ld;
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            double* const at = row + 4 * v;
            const int32_t lanes = nc - 4 * v;
            if (lanes >= 4) {
                if (Mode == 1)
                    _mm256_storeu_pd(at, _mm256_add_pd(_mm256_loadu_pd(at), acc[r][v]));
                else
                    _mm256_storeu_pd(at, _mm256_xor_pd(acc[r][v], sign));
                continue;
            }
            alignas(32) double t[4];
            _mm256_store_pd(t, acc[r][v]);
            for (int32_t l = 0; l < lanes; ++l)
                at[l] = Mode == 1 ? at[l] + t[l] : -t[l];
        }
    }
}

using SubTileFn = void (*)(const double* const*, const double*, int32_t, double*, int32_t, int32_t,
                           double* const*) noexcept;

template <int Mode>
void Tile(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
          int32_t ld, double* const* targets = nullptr) noexcept
{
    static constexpr SubTileFn table[3][4] = {
        {&SubTile<1, 1, Mode>, &SubTile<1, 2, Mode>, &SubTile<1, 3, Mode>, &SubTile<1, 4, Mode>},
        {&SubTile<2, 1, Mode>, &SubTile<2, 2, Mode>, &SubTile<2, 3, Mode>, &SubTile<2, 4, Mode>},
        {&SubTile<3, 1, Mode>, &SubTile<3, 2, Mode>, &SubTile<3, 3, Mode>, &SubTile<3, 4, Mode>},
    };
    if (nx <= 0 || nc <= 0 || nx > kPackedTileRows || nc > kPackedColumns)
        return;
    const int32_t v = (nc + 3) / 4;
    for (int32_t r = 0; r < nx; r += 3) {
        const int32_t rows = nx - r < 3 ? nx - r : 3;
        table[rows - 1][v - 1](x + r, packed, len, out ? out + r * ld : nullptr, ld, nc,
                               targets ? targets + r : nullptr);
    }
    _mm256_zeroupper();
}

} // namespace

void NegatedPackedDotsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                           int32_t ld) noexcept
{
    Tile<0>(x, nx, packed, nc, len, out, ld);
}

void AddPackedDotsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                       int32_t ld) noexcept
{
    Tile<1>(x, nx, packed, nc, len, out, ld);
}

void ContinueNegatedPackedDotsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                                   double* out, int32_t ld) noexcept
{
    Tile<2>(x, nx, packed, nc, len, out, ld);
}

void AddNegatedPackedDotsToRowsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                                    double* const* targets, const double* from, int32_t ld) noexcept
{
    if (from)
        Tile<4>(x, nx, packed, nc, len, const_cast<double*>(from), ld, targets);
    else
        Tile<3>(x, nx, packed, nc, len, nullptr, 0, targets);
}

void PackDotColumns(const double* const* y, int32_t ny, int32_t len, double* dst) noexcept
{
    if (len <= 0)
        return;
    // Four rows at a time, four elements of each transposed into four
    // element-major quarters of the packed rows.
    for (int32_t c = 0; c < kPackedColumns; c += 4) {
        if (c >= ny) {
            for (int32_t k = 0; k < len; ++k)
                _mm256_storeu_pd(dst + k * kPackedColumns + c, _mm256_setzero_pd());
            continue;
        }
        const double* r[4];
        for (int32_t q = 0; q < 4; ++q)
            r[q] = c + q < ny ? y[c + q] : y[c];
        int32_t k = 0;
        for (; k + 4 <= len; k += 4) {
            Transpose4(r, k, dst + k * kPackedColumns + c, kPackedColumns);
        }
        for (; k < len; ++k)
            for (int32_t q = 0; q < 4; ++q)
                dst[k * kPackedColumns + c + q] = r[q][k];
        // The stand-ins for the rows past ny were row c: their places zeroed.
        for (int32_t q = ny - c; q < 4; ++q)
            for (k = 0; k < len; ++k)
                dst[k * kPackedColumns + c + q] = 0.0;
    }
    _mm256_zeroupper();
}

namespace {

// Rows in the lanes, V vectors of four; the sums over the even and the odd
// columns kept apart so that 2 V chains of multiply-adds overlap.
template <int V>
void SolveTransposed(double (*t)[kPackedSolveRows], const double* const* l, const uint8_t* live, int32_t w) noexcept
{
    for (int32_t j = 0; j < w; ++j) {
        if (!live[j])
            continue;
        const double* const lj = l[j];
        __m256d even[V], odd[V];
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v)
            even[v] = odd[v] = _mm256_setzero_pd();
        int32_t i = 0;
        for (; i + 1 < j; i += 2) {
            const __m256d b0 = _mm256_broadcast_sd(lj + i), b1 = _mm256_broadcast_sd(lj + i + 1);
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) {
                even[v] = _mm256_fnmadd_pd(_mm256_load_pd(t[i] + 4 * v), b0, even[v]);
                odd[v] = _mm256_fnmadd_pd(_mm256_load_pd(t[i + 1] + 4 * v), b1, odd[v]);
            }
        }
        if (i < j) {
            const __m256d b0 = _mm256_broadcast_sd(lj + i);
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v)
                even[v] = _mm256_fnmadd_pd(_mm256_load_pd(t[i] + 4 * v), b0, even[v]);
        }
        // One division per column, not one per lane group: the solve is
        // short enough for the divider to dominate it otherwise.
        const __m256d inverse = _mm256_set1_pd(1.0 / lj[j]);
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            double* const at = t[j] + 4 * v;
            _mm256_store_pd(at,
                            _mm256_mul_pd(_mm256_add_pd(_mm256_load_pd(at), _mm256_add_pd(even[v], odd[v])), inverse));
        }
    }
}

} // namespace

void SolveRowsAgainstLower(double* const* x, int32_t nx, const double* const* l, const uint8_t* live,
                           int32_t w) noexcept
{
    if (nx <= 0 || nx > kPackedSolveRows || w <= 0 || w > kPackedSolveColumns)
        return;
    // The rows in the lanes: t[i] holds column i of every row, which is the
    // packed layout of the tiles (kPackedColumns = kPackedSolveRows lanes).
    alignas(64) double t[kPackedSolveColumns][kPackedSolveRows];
    const int32_t lanes = (nx + 3) / 4 * 4;
    // In four rows by four columns at a time.
    alignas(32) static const double zeros[kPackedSolveColumns] = {};
    for (int32_t r = 0; r < lanes; r += 4) {
        const double* q[4];
        for (int32_t m = 0; m < 4; ++m)
            q[m] = r + m < nx ? x[r + m] : zeros;
        int32_t i = 0;
        for (; i + 4 <= w; i += 4) {
            Transpose4(q, i, t[i] + r, kPackedSolveRows);
        }
        for (; i < w; ++i)
            for (int32_t m = 0; m < 4; ++m)
                t[i][r + m] = q[m][i];
    }
    for (int32_t j0 = 0; j0 < w; j0 += kPackedSolveBlock) {
        const int32_t c = std::min(kPackedSolveBlock, w - j0);
        if (j0 > 0) {
            // The block's sums over the columns before it, the block's rows
            // of l brought against the solved columns: out[j][r] = -sum
            // l[j0 + j][i] t[i][r], each one chain of the tile.
            const double* rows[kPackedSolveBlock];
            for (int32_t j = 0; j < c; ++j)
                rows[j] = live[j0 + j] ? l[j0 + j] : zeros;
            alignas(64) double out[kPackedSolveBlock][kPackedSolveRows];
            NegatedPackedDots(rows, c, &t[0][0], lanes, j0, &out[0][0], kPackedSolveRows);
            for (int32_t j = 0; j < c; ++j) {
                if (!live[j0 + j])
                    continue;
                double* const at = t[j0 + j];
                for (int32_t v = 0; v < lanes; v += 4)
                    _mm256_store_pd(at + v, _mm256_add_pd(_mm256_load_pd(at + v), _mm256_load_pd(out[j] + v)));
            }
        }
        // The block's own triangle, its rows from its first column.
        const double* lb[kPackedSolveBlock];
        for (int32_t j = 0; j < c; ++j)
            lb[j] = live[j0 + j] ? l[j0 + j] + j0 : nullptr;
        double (*const tb)[kPackedSolveRows] = t + j0;
        switch (lanes / 4) {
        case 1: SolveTransposed<1>(tb, lb, live + j0, c); break;
        case 2: SolveTransposed<2>(tb, lb, live + j0, c); break;
        case 3: SolveTransposed<3>(tb, lb, live + j0, c); break;
        default: SolveTransposed<4>(tb, lb, live + j0, c); break;
        }
    }
    // Back four by four, the columns that are not live too: their lanes
    // still hold the values they came with, so they are written back
    // unchanged, and the rows are this call's alone.
    int32_t i = 0;
    for (; i + 4 <= w; i += 4) {
        for (int32_t r = 0; r < nx; r += 4) {
            const __m256d a = _mm256_load_pd(t[i] + r), b = _mm256_load_pd(t[i + 1] + r);
            const __m256d e = _mm256_load_pd(t[i + 2] + r), f = _mm256_load_pd(t[i + 3] + r);
            const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
            const __m256d ef0 = _mm256_unpacklo_pd(e, f), ef1 = _mm256_unpackhi_pd(e, f);
            const __m256d out[4] = {_mm256_permute2f128_pd(ab0, ef0, 0x20), _mm256_permute2f128_pd(ab1, ef1, 0x20),
                                    _mm256_permute2f128_pd(ab0, ef0, 0x31), _mm256_permute2f128_pd(ab1, ef1, 0x31)};
            for (int32_t m = 0; m < 4 && r + m < nx; ++m)
                _mm256_storeu_pd(x[r + m] + i, out[m]);
        }
    }
    _mm256_zeroupper();
    for (int32_t r = 0; r < nx; ++r)
        for (int32_t k = i; k < w; ++k)
            if (live[k])
                x[r][k] = t[k][r];
}
