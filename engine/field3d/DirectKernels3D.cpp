/*
 * Adds the dot products of four x rows with two or three y rows, each taken over n doubles, into a
 * small block of a larger row-major array. Partial sums stay in vector registers while the rows
 * are walked, are then folded to scalars and topped up with leftover elements, and reach the
 * output only at the end. The SSE2 version stands alone, while the AVX version picks between two
 * builds of one macro body, with or without fused multiply-add. Results are added to what the
 * output already holds, so the caller must initialise it.
 */
#include "engine/field3d/DirectKernels3D.h"

#include <emmintrin.h>
#include <immintrin.h>

#include "engine/kernels/VectorKernels.h"
#include "platform/win/Cpu.h"

namespace {

// Eight partial sums per tile, one register each, and every x row loaded
// once per step for both y rows.
inline double Total(__m128d v) noexcept
{
    // The aligned store needs a 16-byte boundary, hence the alignas; the two lanes are then added
    // as ordinary doubles.
    alignas(16) double p[2];
    _mm_store_pd(p, v);
    return p[0] + p[1];
}

} // namespace

// Entry (q, p) is the dot product of x[q] and y[p], added to out[q * stride + p]. Each row must
// hold at least n readable doubles but needs no special alignment, since the loads are unaligned.
// The stride counts doubles, not bytes, and must be at least 2 to keep the output rows apart. With
// n of zero, only zeros are added.
void DotTile42Sse2(const double* const* x, const double* const* y, int32_t n, double* out, int32_t stride) noexcept
{
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3], *y0 = y[0], *y1 = y[1];
    __m128d c00 = _mm_setzero_pd(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00, c30 = c00, c31 = c00;
    int32_t i = 0;
    // Testing i + 2 <= n keeps a two-wide load from running past the row. For n = 5 the steps
    // start at 0 and 2, leaving element 4 for the scalar code below.
    for (; i + 2 <= n; i += 2) {
        const __m128d b0 = _mm_loadu_pd(y0 + i), b1 = _mm_loadu_pd(y1 + i);
        __m128d a = _mm_loadu_pd(x0 + i);
        c00 = _mm_add_pd(c00, _mm_mul_pd(a, b0));
        c01 = _mm_add_pd(c01, _mm_mul_pd(a, b1));
        a = _mm_loadu_pd(x1 + i);
        c10 = _mm_add_pd(c10, _mm_mul_pd(a, b0));
        c11 = _mm_add_pd(c11, _mm_mul_pd(a, b1));
        a = _mm_loadu_pd(x2 + i);
        c20 = _mm_add_pd(c20, _mm_mul_pd(a, b0));
        c21 = _mm_add_pd(c21, _mm_mul_pd(a, b1));
        a = _mm_loadu_pd(x3 + i);
        c30 = _mm_add_pd(c30, _mm_mul_pd(a, b0));
        c31 = _mm_add_pd(c31, _mm_mul_pd(a, b1));
    }
    // Lane 0 has summed the even-indexed products and lane 1 the odd ones, so rounding can differ
    // from a simple left-to-right sum. Entry (q, p) lands in r[2 * q + p]: x2 with y1 is r[5].
    double r[8] = {Total(c00), Total(c01), Total(c10), Total(c11), Total(c20), Total(c21), Total(c30), Total(c31)};
    // A step of two leaves at most one element, so an if is enough where the four-wide tile needs
    // a loop.
    if (i < n) {
        const double* rows[4] = {x0, x1, x2, x3};
        for (int q = 0; q < 4; ++q) {
            r[2 * q] += rows[q][i] * y0[i];
            r[2 * q + 1] += rows[q][i] * y1[i];
        }
    }
    // Output is written only after the last read of the input rows.
    for (int q = 0; q < 4; ++q) {
        out[q * stride] += r[2 * q];
        out[q * stride + 1] += r[2 * q + 1];
    }
}

// The AVX tile, 4 x 3: twelve partial sums and three y rows in registers.
// MADD(a, b, c) is c + a b, fused or not.
#define TESSARO_DOT_TILE_43_BODY(MADD)                                                                              \
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3], *y0 = y[0], *y1 = y[1], *y2 = y[2];                \
    __m256d c[12];                                                                                                  \
    for (__m256d& v : c)                                                                                            \
        v = _mm256_setzero_pd();                                                                                    \
    int32_t i = 0;                                                                                                  \
    for (; i + 4 <= n; i += 4) {                                                                                    \
        const __m256d b0 = _mm256_loadu_pd(y0 + i), b1 = _mm256_loadu_pd(y1 + i), b2 = _mm256_loadu_pd(y2 + i);   \
        __m256d a = _mm256_loadu_pd(x0 + i);                                                                        \
        c[0] = MADD(a, b0, c[0]), c[1] = MADD(a, b1, c[1]), c[2] = MADD(a, b2, c[2]);                               \
        a = _mm256_loadu_pd(x1 + i);                                                                                \
        c[3] = MADD(a, b0, c[3]), c[4] = MADD(a, b1, c[4]), c[5] = MADD(a, b2, c[5]);                               \
        a = _mm256_loadu_pd(x2 + i);                                                                                \
        c[6] = MADD(a, b0, c[6]), c[7] = MADD(a, b1, c[7]), c[8] = MADD(a, b2, c[8]);                               \
        a = _mm256_loadu_pd(x3 + i);                                                                                \
        c[9] = MADD(a, b0, c[9]), c[10] = MADD(a, b1, c[10]), c[11] = MADD(a, b2, c[11]);                           \
    }                                                                                                               \
    /* Each 4-wide sum folded to two lanes and then one, in the same order for every entry. */                     \
    double r[12];                                                                                                   \
    for (int k = 0; k < 12; ++k) {                                                                                  \
        const __m128d two = _mm_add_pd(_mm256_castpd256_pd128(c[k]), _mm256_extractf128_pd(c[k], 1));              \
        alignas(16) double p[2];                                                                                    \
        _mm_store_pd(p, two);                                                                                       \
        r[k] = p[0] + p[1];                                                                                         \
    }                                                                                                               \
    _mm256_zeroupper();                                                                                             \
    const double* rows[4] = {x0, x1, x2, x3};                                                                       \
    for (; i < n; ++i)                                                                                              \
        for (int q = 0; q < 4; ++q) {                                                                               \
            r[3 * q] += rows[q][i] * y0[i];                                                                         \
            r[3 * q + 1] += rows[q][i] * y1[i];                                                                     \
            r[3 * q + 2] += rows[q][i] * y2[i];                                                                     \
        }                                                                                                           \
    for (int q = 0; q < 4; ++q)                                                                                     \
        for (int p = 0; p < 3; ++p)                                                                                 \
            out[q * stride + p] += r[3 * q + p];

namespace {

// Rounds twice, once after the product and once after the sum.
#define TESSARO_MUL_ADD(a, b, c) _mm256_add_pd(c, _mm256_mul_pd(a, b))
// Rounds once, so its last bits can differ from the unfused form.
#define TESSARO_FUSED_MUL_ADD(a, b, c) _mm256_fmadd_pd(a, b, c)

// The target attribute enables AVX instructions for this function alone, so it must run only on a
// processor that has them. The parameter names matter, because the macro body refers to x, y, n,
// out and stride directly.
__attribute__((target("avx"))) void DotTile43Plain(const double* const* x, const double* const* y, int32_t n,
                                                   double* out, int32_t stride) noexcept
{
    // For n = 7 one vector step covers elements 0 to 3 and the scalar loop takes 4 to 6. Sum c[3 *
    // q + p] belongs to x row q and y row p, so c[7] ends in out[2 * stride + 1]. The upper
    // register halves are cleared before the tail to avoid slow transitions into SSE code.
    TESSARO_DOT_TILE_43_BODY(TESSARO_MUL_ADD)
}

// Needs FMA as well as AVX, so it is reached only through the kUseFma test.
__attribute__((target("avx,fma"))) void DotTile43Fused(const double* const* x, const double* const* y, int32_t n,
                                                       double* out, int32_t stride) noexcept
{
    // Twelve sums, three y vectors and one x vector make sixteen, exactly the vector registers AVX
    // offers in 64-bit mode.
    TESSARO_DOT_TILE_43_BODY(TESSARO_FUSED_MUL_ADD)
}

#undef TESSARO_MUL_ADD
#undef TESSARO_FUSED_MUL_ADD
#undef TESSARO_DOT_TILE_43_BODY


// Chosen once: the processor does not change under a running program.
const bool kUseFma = IsFmaUsable();

} // namespace

// The caller must already know that AVX is usable, because both branches need it and the test here
// decides only about FMA. The stride must be at least 3 to keep the output rows apart.
void DotTile43Avx(const double* const* x, const double* const* y, int32_t n, double* out, int32_t stride) noexcept
{
    // Reading a stored flag keeps processor detection out of each tile call and holds the same
    // rounding behaviour for the whole run once the flag is set.
    if (kUseFma)
        DotTile43Fused(x, y, n, out, stride);
    else
        DotTile43Plain(x, y, n, out, stride);
}
