// The AVX set: four doubles per step. A sum keeps four partial sums over the
// blocks of 4; partials 0 and 2, and 1 and 3, are then added into two; a
// block of 2 is subtracted from these two; the two are added; a last element
// is subtracted from the total. Compiled with -mavx; called only when
// IsAvxUsable says so.
#include <immintrin.h>

#include "engine/kernels/VectorKernels.h"
#include "engine/kernels/VectorKernelsBodies.h"
#include "engine/kernels/VectorKernelsTiles.h"

namespace {

struct AvxOps {
    // Selects t / b[n] * s[n] in the shared signed off-diagonal step.
    static constexpr bool kMultiplySignFirst = false;

    // Folds the four partials into two and leaves the 256-bit registers
    // clean for SSE code that follows.
    static __m128d Fold(__m256d acc) noexcept
    {
        // The upper half has to be extracted before the registers are cleared, or partials 2 and 3
        // would be lost.
        const __m128d two = _mm_add_pd(_mm256_castpd256_pd128(acc), _mm256_extractf128_pd(acc, 1));
        _mm256_zeroupper();
        return two;
    }

    static double Total(__m128d two) noexcept
    {
        alignas(16) double p[2];
        _mm_store_pd(p, two);
        return p[0] + p[1];
    }

    // For a = b = {1, 2, 3, 4, 5, 6, 7} the block leaves {-1, -4, -9, -16}, folded to {-10, -20};
    // the pair 5, 6 makes that {-35, -56}, which totals -91, and the last element brings it to
    // -140. With n = 0 no element is read and the result is zero.
    static double NegDot(const double* a, const double* b, int32_t n) noexcept
    {
        __m256d acc = _mm256_setzero_pd();
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            acc = _mm256_sub_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
        __m128d two = Fold(acc);
        // Fewer than four elements remain here, so one pair and then one single element cover any
        // remainder.
        if (i + 2 <= n) {
            two = _mm_sub_pd(two, _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
            i += 2;
        }
        double total = Total(two);
        if (i < n)
            total -= a[i] * b[i];
        return total;
    }

    // Same blocks and folding as NegDot. Each product a * b is formed first and then multiplied by
    // its sign, in the vector steps and in the scalar tail alike.
    static double NegDotSigned(const double* a, const double* b, const double* s, int32_t n) noexcept
    {
        __m256d acc = _mm256_setzero_pd();
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            acc = _mm256_sub_pd(
                acc, _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)), _mm256_loadu_pd(s + i)));
        __m128d two = Fold(acc);
        if (i + 2 <= n) {
            two = _mm_sub_pd(two, _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)), _mm_loadu_pd(s + i)));
            i += 2;
        }
        double total = Total(two);
        if (i < n)
            total -= a[i] * b[i] * s[i];
        return total;
    }

    // The result is the negated sum, so it is zero or below for ordinary numbers; callers add it
    // to a diagonal element, or negate it again to get a norm.
    static double NegSq(const double* a, int32_t n) noexcept { return NegDot(a, a, n); }

    static double NegSqSigned(const double* a, const double* s, int32_t n) noexcept
    {
        return NegDotSigned(a, a, s, n);
    }

    // Updates a in place over elements 0 to n - 1 and leaves a[n] alone, which DivideAndEliminate
    // relies on because it has just stored its quotient there. Each element is independent, so the
    // block size does not affect how anything is grouped.
    static void SubScaled(double* a, const double* b, double x, int32_t n) noexcept
    {
        const __m256d xx = _mm256_set1_pd(x);
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd(a + i, _mm256_sub_pd(_mm256_loadu_pd(a + i), _mm256_mul_pd(xx, _mm256_loadu_pd(b + i))));
        _mm256_zeroupper();
        // At most three elements are left; with n = 7 the block covers 0 to 3 and this loop 4 to
        // 6.
        for (; i < n; ++i)
            a[i] -= x * b[i];
    }

    // Multiplies x * b[i] before applying s[i], in the blocks and in the tail, so an element is
    // rounded the same way wherever it falls.
    static void SubScaledSigned(double* a, const double* b, const double* s, double x, int32_t n) noexcept
    {
        const __m256d xx = _mm256_set1_pd(x);
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd(a + i, _mm256_sub_pd(_mm256_loadu_pd(a + i),
                                                  _mm256_mul_pd(_mm256_mul_pd(xx, _mm256_loadu_pd(b + i)),
                                                                _mm256_loadu_pd(s + i))));
        _mm256_zeroupper();
        for (; i < n; ++i)
            a[i] -= x * b[i] * s[i];
    }

    // Copies upwards in blocks, so dst must not start inside the source range above src: a later
    // load would pick up elements already overwritten.
    static void Copy(const double* src, double* dst, int32_t n) noexcept
    {
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd(dst + i, _mm256_loadu_pd(src + i));
        _mm256_zeroupper();
        for (; i < n; ++i)
            dst[i] = src[i];
    }

    static void Zero(double* a, int32_t n) noexcept
    {
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd(a + i, _mm256_setzero_pd());
        // Stands before the scalar tail so that it runs for every n, including those too short for
        // a block.
        _mm256_zeroupper();
        for (; i < n; ++i)
            a[i] = 0.0;
    }
};

} // namespace

TESSARO_DEFINE_KERNEL_SET(Avx, AvxOps)

void NegatedDot4Avx(const double* a, const double* const* b, int32_t n, double* out) noexcept
{
    // All four row pointers are read whatever n is, so b must hold four entries; a caller with
    // fewer rows needs the single kernel or a tile.
    const double *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
    __m256d c0 = _mm256_setzero_pd(), c1 = c0, c2 = c0, c3 = c0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(a + i);
        c0 = _mm256_sub_pd(c0, _mm256_mul_pd(x, _mm256_loadu_pd(b0 + i)));
        c1 = _mm256_sub_pd(c1, _mm256_mul_pd(x, _mm256_loadu_pd(b1 + i)));
        c2 = _mm256_sub_pd(c2, _mm256_mul_pd(x, _mm256_loadu_pd(b2 + i)));
        c3 = _mm256_sub_pd(c3, _mm256_mul_pd(x, _mm256_loadu_pd(b3 + i)));
    }
    // Fold is written out here because it clears the upper register halves at once, while c1 to c3
    // would still hold live partials. The clearing waits until all four sums are down to 128 bits.
    // The additions are the same as in Fold, which keeps each result equal to that of the single
    // kernel.
    __m128d t0 = _mm_add_pd(_mm256_castpd256_pd128(c0), _mm256_extractf128_pd(c0, 1));
    __m128d t1 = _mm_add_pd(_mm256_castpd256_pd128(c1), _mm256_extractf128_pd(c1, 1));
    __m128d t2 = _mm_add_pd(_mm256_castpd256_pd128(c2), _mm256_extractf128_pd(c2, 1));
    __m128d t3 = _mm_add_pd(_mm256_castpd256_pd128(c3), _mm256_extractf128_pd(c3, 1));
    _mm256_zeroupper();
    if (i + 2 <= n) {
        const __m128d x = _mm_loadu_pd(a + i);
        t0 = _mm_sub_pd(t0, _mm_mul_pd(x, _mm_loadu_pd(b0 + i)));
        t1 = _mm_sub_pd(t1, _mm_mul_pd(x, _mm_loadu_pd(b1 + i)));
        t2 = _mm_sub_pd(t2, _mm_mul_pd(x, _mm_loadu_pd(b2 + i)));
        t3 = _mm_sub_pd(t3, _mm_mul_pd(x, _mm_loadu_pd(b3 + i)));
        i += 2;
    }
    double r0 = AvxOps::Total(t0), r1 = AvxOps::Total(t1), r2 = AvxOps::Total(t2), r3 = AvxOps::Total(t3);
    if (i < n) {
        r0 -= a[i] * b0[i];
        r1 -= a[i] * b1[i];
        r2 -= a[i] * b2[i];
        r3 -= a[i] * b3[i];
    }
    // Written only after the last read of a and the b rows.
    out[0] = r0, out[1] = r1, out[2] = r2, out[3] = r3;
}

double NegatedWeightedSquaredNormAvx(const double* a, const double* s, int32_t n) noexcept
{
    return AvxOps::NegSqSigned(a, s, n);
}

namespace {

// The tiles without fused multiply-adds (see VectorKernelsTiles.h).
struct AvxTileOps : AvxTileBase {
    // Two roundings, one for the product and one for the difference, where the fused version has
    // one; the two AVX tiles can therefore differ in the last bits.
    static Reg Nmadd(Reg x, Reg y, Reg acc) noexcept { return _mm256_sub_pd(acc, _mm256_mul_pd(x, y)); }
};

} // namespace

void NegatedDotTileAvxPlain(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                            double* out) noexcept
{
    DotTileAnyShape<AvxTileOps>(a, ma, b, nb, n, out);
    // Done here and not in the shared tile body, which also serves the SSE2 unit.
    _mm256_zeroupper();
}
