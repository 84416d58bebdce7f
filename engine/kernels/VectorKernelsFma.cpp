// The dot tiles with fused multiply-adds (VectorKernelsTiles.h). Compiled with
// -mavx -mfma; called only when IsFmaUsable says so.
#include <immintrin.h>

#include "engine/kernels/VectorKernels.h"
#include "engine/kernels/VectorKernelsTiles.h"

namespace {

struct FmaTileOps : AvxTileBase {
    static Reg Nmadd(Reg x, Reg y, Reg acc) noexcept { return _mm256_fnmadd_pd(x, y, acc); }
};

} // namespace

void NegatedDotTileFma(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                       double* out) noexcept
{
    DotTileAnyShape<FmaTileOps>(a, ma, b, nb, n, out);
    _mm256_zeroupper();
}
