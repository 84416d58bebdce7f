/*
 * Integrates the smoothing energy of one grid cell into a dense matrix, then adds that matrix to
 * the normal equations for each cell of the box. The matrix depends on weights and steps but not
 * on position, so it is computed once and must be ready before the assembly reads it. Its entries
 * are products of one-dimensional unit-cell integrals, with the steps applied as scale factors.
 */
#include "engine/field3d/LeastSquares3D.h"

#include <algorithm>
#include <cmath>

#include "engine/spline/EngineExceptions.h"
#include "engine/spline/SmoothingStencil.h"

namespace {

void RefuseBadStep(double step)
{
    // The negated comparison refuses NaN as well as zero and negative steps.
    if (!(step > 0.0) || !std::isfinite(step))
        throw GTSR::Exeptions::EInvalidParam();
}

} // namespace

template <int Order, class Real>
void CellSmoothingStencil3D(SmoothingStencil3D<Order>& out, const Real* weights, Real scale, Real f0, Real f1,
                            Real f2, double h, double v)
{
    // The weights go to a local array and both steps are checked before out is written, so a throw
    // leaves it as it was.
    double s[3];
    SmoothingTermWeights(s, weights[0], weights[1], weights[2], scale, f0, f1, f2);
    RefuseBadStep(h);
    RefuseBadStep(v);
    const BasisProducts1D<Order>& t = BasisProducts1D<Order>::WholeCell();
    const auto& M = t.m00;
    const auto& D1 = t.m11;
    const auto& D2 = t.m22;
    const auto& T = t.m02; // piece a times the second derivative of piece b
    // Each derivative divides by its step and the volume multiplies. With h = 2 and v = 0.5 the
    // volume is 2, so horizontal gradient products are scaled by 2 / 4 = 0.5 and vertical ones by
    // 2 / 0.25 = 8.
    const double volume = h * h * v;
    const double h2 = h * h, v2 = v * v;
    const double h4 = h2 * h2, v4 = v2 * v2, hv = h2 * v2;
    const double s0 = s[0] * s[0], s1 = s[1] * s[1], s2 = s[2] * s[2];
    std::copy(s, s + 3, out.termWeights);
    // The cursor matches At only through the loop nesting: p outside q, x fastest. For Order 3, p
    // = (1, 0, 2) is 11 and q = (0, 0, 1) is 1, giving entry 11 * 27 + 1 = 298.
    double* cell = out.matrix;
    for (int pz = 0; pz < Order; ++pz)
        for (int py = 0; py < Order; ++py)
            for (int px = 0; px < Order; ++px)
                for (int qz = 0; qz < Order; ++qz)
                    for (int qy = 0; qy < Order; ++qy)
                        for (int qx = 0; qx < Order; ++qx) {
                            const double Mz = M[pz][qz], My = M[py][qy], Mx = M[px][qx];
                            const double Tz = T[pz][qz], Ty = T[py][qy], Tx = T[px][qx];
                            // Swapping the indices moves the second derivative onto p's piece; the
                            // mixed terms need both forms to stay symmetric in p and q.
                            const double Tzt = T[qz][pz], Tyt = T[qy][py], Txt = T[qx][px];
                            const double value = Mz * My * Mx;
                            const double gradient =
                                (Mz * D1[py][qy] * Mx + Mz * My * D1[px][qx]) / h2 + D1[pz][qz] * My * Mx / v2;
                            // The product of the two Laplacians, mixed second
                            // derivatives included.
                            const double curvature = (Mz * My * D2[px][qx] + Mz * D2[py][qy] * Mx) / h4 +
                                                     D2[pz][qz] * My * Mx / v4 + Mz * (Txt * Ty + Tx * Tyt) / h4 +
                                                     My * (Tz * Txt + Tzt * Tx) / hv +
                                                     Mx * (Tzt * Ty + Tz * Tyt) / hv;
                            *cell++ = volume * (s0 * value + s1 * gradient + s2 * curvature);
                        }
}

template <int Order, class Real>
void AddSmoothingCells3D(FieldSystem3D<Order, Real>& system, const SmoothingStencil3D<Order>& stencil,
                         StageProgress* progress, double position)
{
    const CellTriple lo = system.CellLow(), hi = system.CellHigh();
    const auto entry = [&stencil](int p, int q) { return stencil.At(p, q); };
    for (int32_t z = lo.z; z < hi.z; ++z)
        for (int32_t y = lo.y; y < hi.y; ++y) {
            // Asked before each row along x; cells added before a stop remain in the system.
            if (progress)
                ReportOrStop(*progress, position);
            // Only entries with q <= p are read, 378 of 729 for Order 3.
            for (int32_t x = lo.x; x < hi.x; ++x)
                Field3DDetail::AddCellPairs(system, {z, y, x}, entry);
        }
}


template void CellSmoothingStencil3D<3, float>(SmoothingStencil3D<3>&, const float*, float, float, float, float,
                                               double, double);
template void CellSmoothingStencil3D<3, double>(SmoothingStencil3D<3>&, const double*, double, double, double,
                                                double, double, double);
template void CellSmoothingStencil3D<4, float>(SmoothingStencil3D<4>&, const float*, float, float, float, float,
                                               double, double);
template void CellSmoothingStencil3D<4, double>(SmoothingStencil3D<4>&, const double*, double, double, double,
                                                double, double, double);
template void AddSmoothingCells3D(FieldSystem3D<3, float>&, const SmoothingStencil3D<3>&, StageProgress*, double);
template void AddSmoothingCells3D(FieldSystem3D<3, double>&, const SmoothingStencil3D<3>&, StageProgress*, double);
template void AddSmoothingCells3D(FieldSystem3D<4, float>&, const SmoothingStencil3D<4>&, StageProgress*, double);
template void AddSmoothingCells3D(FieldSystem3D<4, double>&, const SmoothingStencil3D<4>&, StageProgress*, double);
