#include "engine/field3d/DirectKernels3D.h"

#include <emmintrin.h>
#include <immintrin.h>

namespace {

// Eight partial sums per tile, one register each, and every x row loaded
// once per step for both y rows.
inline double Total(__m128d v) noexcept
{
    alignas(16) double p[2];
    _mm_store_pd(p, v);
    return p[0] + p[1];
}

} // namespace

void DotTile42Sse2(const double* const* x, const double* const* y, int32_t n, double* out, int32_t stride) noexcept
{
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3], *y0 = y[0], *y1 = y[1];
    __m128d c00 = _mm_setzero_pd(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00, c30 = c00, c31 = c00;
    int32_t i = 0;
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
    double r[8] = {Total(c00), Total(c01), Total(c10), Total(c11), Total(c20), Total(c21), Total(c30), Total(c31)};
    if (i < n) {
        const double* rows[4] = {x0, x1, x2, x3};
        for (int q = 0; q < 4; ++q) {
            r[2 * q] += rows[q][i] * y0[i];
            r[2 * q + 1] += rows[q][i] * y1[i];
        }
    }
    for (int q = 0; q < 4; ++q) {
        out[q * stride] += r[2 * q];
        out[q * stride + 1] += r[2 * q + 1];
    }
}

__attribute__((target("avx"))) void DotTile42Avx(const double* const* x, const double* const* y, int32_t n,
                                                 double* out, int32_t stride) noexcept
{
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3], *y0 = y[0], *y1 = y[1];
    __m256d c00 = _mm256_setzero_pd(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00, c30 = c00,
            c31 = c00;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d b0 = _mm256_loadu_pd(y0 + i), b1 = _mm256_loadu_pd(y1 + i);
        __m256d a = _mm256_loadu_pd(x0 + i);
        c00 = _mm256_add_pd(c00, _mm256_mul_pd(a, b0));
        c01 = _mm256_add_pd(c01, _mm256_mul_pd(a, b1));
        a = _mm256_loadu_pd(x1 + i);
        c10 = _mm256_add_pd(c10, _mm256_mul_pd(a, b0));
        c11 = _mm256_add_pd(c11, _mm256_mul_pd(a, b1));
        a = _mm256_loadu_pd(x2 + i);
        c20 = _mm256_add_pd(c20, _mm256_mul_pd(a, b0));
        c21 = _mm256_add_pd(c21, _mm256_mul_pd(a, b1));
        a = _mm256_loadu_pd(x3 + i);
        c30 = _mm256_add_pd(c30, _mm256_mul_pd(a, b0));
        c31 = _mm256_add_pd(c31, _mm256_mul_pd(a, b1));
    }
    // Fold each 4-wide sum to two lanes, in the same order for every entry.
    const __m256d acc[8] = {c00, c01, c10, c11, c20, c21, c30, c31};
    alignas(16) double r[8];
    for (int k = 0; k < 8; ++k) {
        const __m128d two = _mm_add_pd(_mm256_castpd256_pd128(acc[k]), _mm256_extractf128_pd(acc[k], 1));
        alignas(16) double p[2];
        _mm_store_pd(p, two);
        r[k] = p[0] + p[1];
    }
    _mm256_zeroupper();
    const double* rows[4] = {x0, x1, x2, x3};
    for (; i < n; ++i)
        for (int q = 0; q < 4; ++q) {
            r[2 * q] += rows[q][i] * y0[i];
            r[2 * q + 1] += rows[q][i] * y1[i];
        }
    for (int q = 0; q < 4; ++q) {
        out[q * stride] += r[2 * q];
        out[q * stride + 1] += r[2 * q + 1];
    }
}
