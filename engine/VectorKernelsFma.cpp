// The dot tiles with fused multiply-adds (VectorKernelsTiles.h). Compiled with
// -mavx -mfma; called only when IsFmaUsable says so.
#include <immintrin.h>

#include "engine/VectorKernels.h"
#include "engine/VectorKernelsTiles.h"

namespace {

struct FmaTileOps {
    using Reg = __m256d;
    static constexpr int32_t kWidth = 4;
    static Reg Zero() noexcept { return _mm256_setzero_pd(); }
    static Reg Load(const double* p) noexcept { return _mm256_loadu_pd(p); }
    // count must be 0 to 3, as it indexes the mask table. Lanes beyond count become 0 and their
    // memory is not read, so a short tail never touches doubles past its end.
    static Reg LoadPart(const double* p, int32_t count) noexcept
    {
        alignas(32) static const int64_t masks[4][4] = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};
        return _mm256_maskload_pd(p, _mm256_load_si256(reinterpret_cast<const __m256i*>(masks[count])));
    }
    // acc - x * y with a single rounding.
    static Reg Nmadd(Reg x, Reg y, Reg acc) noexcept { return _mm256_fnmadd_pd(x, y, acc); }
    // (lane 0 + lane 1) + (lane 2 + lane 3).
    static double Sum(Reg acc) noexcept
    {
        // Adds neighbours within each half: lanes 1, 2, 3, 4 give 3, 3, 7, 7, and the low lanes of
        // the two halves then add to 10.
        const __m256d pairs = _mm256_hadd_pd(acc, acc);
        return _mm_cvtsd_f64(_mm_add_sd(_mm256_castpd256_pd128(pairs), _mm256_extractf128_pd(pairs, 1)));
    }
};

} // namespace

void NegatedDotTileFma(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                       double* out) noexcept
{
    DotTileAnyShape<FmaTileOps>(a, ma, b, nb, n, out);
    // Clears the upper register halves so that SSE code run afterwards pays no transition penalty.
    _mm256_zeroupper();
}
