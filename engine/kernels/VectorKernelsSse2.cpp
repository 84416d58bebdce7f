// The SSE2 set: two doubles per step. A sum keeps two partial sums, both
// decreased by each product: partial 0 takes the even elements and an odd
// last one, partial 1 the odd elements; the total is partial 1 + partial 0.
#include <emmintrin.h>

#include "engine/kernels/VectorKernels.h"
#include "engine/kernels/VectorKernelsBodies.h"
#include "engine/kernels/VectorKernelsTiles.h"

namespace {

struct Sse2Ops {
    // Selects t * s[n] / b[n] in the shared signed off-diagonal step. With signs of exactly 1.0 or
    // -1.0 the multiplication does not round, so both orders give the same value.
    static constexpr bool kMultiplySignFirst = true;

    // Loads are unaligned-tolerant: on rows that are aligned (as the solvers
    // keep them) they cost the same as aligned ones, and a caller that breaks
    // the alignment rule gets a correct result instead of a fault.
    static double Total(__m128d acc, double tail) noexcept
    {
        alignas(16) double p[2];
        _mm_store_pd(p, acc);
        // The tail is taken from partial 0 before the two are added. For a = b = {1, 2, 3} the
        // partials are {-1, -4} and the tail is 9, so the result is -4 + (-1 - 9) = -14.
        return p[1] + (p[0] - tail);
    }

    static double NegDot(const double* a, const double* b, int32_t n) noexcept
    {
        __m128d acc = _mm_setzero_pd();
        int32_t i = 0;
        for (; i + 2 <= n; i += 2)
            acc = _mm_sub_pd(acc, _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
        // The condition guards the read as well: for even n, element i lies outside the summed
        // range and 0.0 stands in for its product.
        return Total(acc, i < n ? a[i] * b[i] : 0.0);
    }

    // The odd last product takes its factors in the same order as the vector step, a * b and then
    // the sign.
    static double NegDotSigned(const double* a, const double* b, const double* s, int32_t n) noexcept
    {
        __m128d acc = _mm_setzero_pd();
        int32_t i = 0;
        for (; i + 2 <= n; i += 2)
            acc = _mm_sub_pd(acc,
                             _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)), _mm_loadu_pd(s + i)));
        return Total(acc, i < n ? a[i] * b[i] * s[i] : 0.0);
    }

    static double NegSq(const double* a, int32_t n) noexcept { return NegDot(a, a, n); }

    static double NegSqSigned(const double* a, const double* s, int32_t n) noexcept
    {
        return NegDotSigned(a, a, s, n);
    }

    // Leaves a[n] untouched, as DivideAndEliminate requires.
    static void SubScaled(double* a, const double* b, double x, int32_t n) noexcept
    {
        const __m128d xx = _mm_set1_pd(x);
        int32_t i = 0;
        for (; i + 2 <= n; i += 2)
            _mm_storeu_pd(a + i, _mm_sub_pd(_mm_loadu_pd(a + i), _mm_mul_pd(xx, _mm_loadu_pd(b + i))));
        // Steps of two leave at most one element, so a test is enough where the AVX set needs a
        // loop.
        if (i < n)
            a[i] -= x * b[i];
    }

    static void SubScaledSigned(double* a, const double* b, const double* s, double x, int32_t n) noexcept
    {
        const __m128d xx = _mm_set1_pd(x);
        int32_t i = 0;
        for (; i + 2 <= n; i += 2)
            _mm_storeu_pd(a + i, _mm_sub_pd(_mm_loadu_pd(a + i),
                                            _mm_mul_pd(_mm_mul_pd(xx, _mm_loadu_pd(b + i)), _mm_loadu_pd(s + i))));
        if (i < n)
            a[i] -= x * b[i] * s[i];
    }

    // Runs upwards in pairs, so dst must not begin inside the source range above src.
    static void Copy(const double* src, double* dst, int32_t n) noexcept
    {
        int32_t i = 0;
        for (; i + 2 <= n; i += 2)
            _mm_storeu_pd(dst + i, _mm_loadu_pd(src + i));
        if (i < n)
            dst[i] = src[i];
    }

    static void Zero(double* a, int32_t n) noexcept
    {
        int32_t i = 0;
        for (; i + 2 <= n; i += 2)
            _mm_storeu_pd(a + i, _mm_setzero_pd());
        if (i < n)
            a[i] = 0.0;
    }
};

} // namespace

// Needs the whole of Sse2Ops above it, and gives the exported functions that Sse2KernelSet points
// to.
TESSARO_DEFINE_KERNEL_SET(Sse2, Sse2Ops)

void NegatedDot4Sse2(const double* a, const double* const* b, int32_t n, double* out) noexcept
{
    // b must hold four row pointers even when n is 0.
    const double *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
    __m128d c0 = _mm_setzero_pd(), c1 = c0, c2 = c0, c3 = c0;
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(a + i);
        c0 = _mm_sub_pd(c0, _mm_mul_pd(x, _mm_loadu_pd(b0 + i)));
        c1 = _mm_sub_pd(c1, _mm_mul_pd(x, _mm_loadu_pd(b1 + i)));
        c2 = _mm_sub_pd(c2, _mm_mul_pd(x, _mm_loadu_pd(b2 + i)));
        c3 = _mm_sub_pd(c3, _mm_mul_pd(x, _mm_loadu_pd(b3 + i)));
    }
    const bool odd = i < n;
    // Going through the same Total with the same tail keeps each result bit for bit equal to
    // NegatedDotSse2 on that row.
    out[0] = Sse2Ops::Total(c0, odd ? a[i] * b0[i] : 0.0);
    out[1] = Sse2Ops::Total(c1, odd ? a[i] * b1[i] : 0.0);
    out[2] = Sse2Ops::Total(c2, odd ? a[i] * b2[i] : 0.0);
    out[3] = Sse2Ops::Total(c3, odd ? a[i] * b3[i] : 0.0);
}

namespace {

struct Sse2TileOps {
    using Reg = __m128d;
    // Blocks of two mean that a partial block has exactly one element.
    static constexpr int32_t kWidth = 2;
    static Reg Zero() noexcept { return _mm_setzero_pd(); }
    static Reg Load(const double* p) noexcept { return _mm_loadu_pd(p); }
    // The count can be ignored because it is 1 whenever this is called. The load reads a single
    // double and zeroes the upper lane, so nothing past the end of the row is touched.
    static Reg LoadPart(const double* p, int32_t) noexcept { return _mm_load_sd(p); }
    static Reg Nmadd(Reg x, Reg y, Reg acc) noexcept { return _mm_sub_pd(acc, _mm_mul_pd(x, y)); }
    // Copies lane 1 down and adds it to lane 0.
    static double Sum(Reg acc) noexcept { return _mm_cvtsd_f64(_mm_add_sd(acc, _mm_unpackhi_pd(acc, acc))); }
};

} // namespace

void NegatedDotTileSse2(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                        double* out) noexcept
{
    // Works in 128-bit registers, so unlike the AVX tiles it has no upper halves to clear
    // afterwards.
    DotTileAnyShape<Sse2TileOps>(a, ma, b, nb, n, out);
}
