// The packed dots in AVX2 (PackedDots.h): sub-tiles of three rows by up to
// four vectors of four columns, each dot one chain of fused multiply-adds.
// Compiled with -mavx2 -mfma; called only when IsPackedDotsUsable says so.
#include <immintrin.h>

#include "engine/PackedDots.h"

namespace {

// PackDotColumns reads these zeros in place of the rows from ny on, so its transpose needs no
// special case. With fewer than kPackedColumns rows, len must therefore not exceed kPackedSegment.
alignas(64) const double kZeros[kPackedSegment] = {};

// The packed operand is element-major: element k of every column lies at p + k * kPackedColumns.
// One broadcast of x[r][k] therefore multiplies four columns per vector, and each of the R x V
// accumulators holds four finished dots after len steps.
template <int R, int V, bool Add>
void SubTile(const double* const* x, const double* p, int32_t len, double* out, int32_t ld, int32_t nc) noexcept
{
    __m256d acc[R][V];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v)
            acc[r][v] = _mm256_setzero_pd();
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
    // Flipping the sign bit negates without a subtraction, so a dot of +0.0 becomes -0.0, just as
    // the scalar tail gives.
    const __m256d sign = _mm256_set1_pd(-0.0);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        double* const row = out + r * ld;
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            double* const at = row + 4 * v;
            // Counts the columns left for this vector. With nc = 10 and V = 3 the values are 10, 6
            // and 2: two full stores, then two elements copied through t, so out is not touched
            // past column nc.
            const int32_t lanes = nc - 4 * v;
            if (lanes >= 4) {
                if (Add)
                    _mm256_storeu_pd(at, _mm256_add_pd(_mm256_loadu_pd(at), acc[r][v]));
                else
                    _mm256_storeu_pd(at, _mm256_xor_pd(acc[r][v], sign));
                continue;
            }
            alignas(32) double t[4];
            _mm256_store_pd(t, acc[r][v]);
            for (int32_t l = 0; l < lanes; ++l)
                at[l] = Add ? at[l] + t[l] : -t[l];
        }
    }
}

using SubTileFn = void (*)(const double* const*, const double*, int32_t, double*, int32_t, int32_t) noexcept;

// Cuts nx rows into groups of three with a shorter last one, and picks the kernel by row and
// vector count: nx = 7 and nc = 10 run as 3, 3 and 1 rows of three vectors.
template <bool Add>
void Tile(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
          int32_t ld) noexcept
{
    static constexpr SubTileFn table[3][4] = {
        {&SubTile<1, 1, Add>, &SubTile<1, 2, Add>, &SubTile<1, 3, Add>, &SubTile<1, 4, Add>},
        {&SubTile<2, 1, Add>, &SubTile<2, 2, Add>, &SubTile<2, 3, Add>, &SubTile<2, 4, Add>},
        {&SubTile<3, 1, Add>, &SubTile<3, 2, Add>, &SubTile<3, 3, Add>, &SubTile<3, 4, Add>},
    };
    // Empty or oversized tiles return with out untouched, which also keeps rows - 1 and v - 1 from
    // going negative as table indices.
    if (nx <= 0 || nc <= 0 || nx > kPackedTileRows || nc > kPackedColumns)
        return;
    const int32_t v = (nc + 3) / 4;
    for (int32_t r = 0; r < nx; r += 3) {
        const int32_t rows = nx - r < 3 ? nx - r : 3;
        table[rows - 1][v - 1](x + r, packed, len, out + r * ld, ld, nc);
    }
    // Clears the upper register halves, so that SSE code run afterwards pays no transition
    // penalty.
    _mm256_zeroupper();
}

} // namespace

// Overwrites out; its old contents are not read.
void NegatedPackedDotsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                           int32_t ld) noexcept
{
    Tile<false>(x, nx, packed, nc, len, out, ld);
}

// Accumulates onto out, so the caller must have initialised the nx x nc entries.
void AddPackedDotsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                       int32_t ld) noexcept
{
    Tile<true>(x, nx, packed, nc, len, out, ld);
}

void PackDotColumns(const double* const* y, int32_t ny, int32_t len, double* dst) noexcept
{
    if (len <= 0)
        return;
    // Four rows at a time, four elements of each transposed into four
    // element-major quarters of the packed rows.
    for (int32_t c = 0; c < kPackedColumns; c += 4) {
        const double* r[4];
        for (int32_t q = 0; q < 4; ++q)
            r[q] = c + q < ny ? y[c + q] : kZeros;
        int32_t k = 0;
        for (; k + 4 <= len; k += 4) {
            const __m256d a = _mm256_loadu_pd(r[0] + k), b = _mm256_loadu_pd(r[1] + k);
            const __m256d e = _mm256_loadu_pd(r[2] + k), f = _mm256_loadu_pd(r[3] + k);
            // The unpacks pair a with b and e with f: ab0 is a0 b0 a2 b2. Selector 0x20 joins the
            // low halves into a0 b0 e0 f0, and 0x31 joins the high halves into a2 b2 e2 f2.
            const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
            const __m256d ef0 = _mm256_unpacklo_pd(e, f), ef1 = _mm256_unpackhi_pd(e, f);
            double* const d = dst + k * kPackedColumns + c;
            _mm256_storeu_pd(d, _mm256_permute2f128_pd(ab0, ef0, 0x20));
            _mm256_storeu_pd(d + kPackedColumns, _mm256_permute2f128_pd(ab1, ef1, 0x20));
            _mm256_storeu_pd(d + 2 * kPackedColumns, _mm256_permute2f128_pd(ab0, ef0, 0x31));
            _mm256_storeu_pd(d + 3 * kPackedColumns, _mm256_permute2f128_pd(ab1, ef1, 0x31));
        }
        for (; k < len; ++k)
            for (int32_t q = 0; q < 4; ++q)
                dst[k * kPackedColumns + c + q] = r[q][k];
    }
    _mm256_zeroupper();
}
