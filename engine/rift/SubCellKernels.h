// The evaluation of one piece of one cell at the nodes (or centres) of its
// a x a subdivision: a coefficient block M (K x K doubles, M[p][q] of support
// row p and column q) against tabulated basis rows, and the node records the
// resampled meshes, the cut triangulations and the slope samplers are made
// of. Everything is formed in double; the float records round each stored
// component.
#pragma once

#include <cstdint>

#include "engine/spline/BasisTable.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/rift/RiftFieldContext.h"
#include "engine/rift/SubCellGrid.h"

// The value and slope weights at the nodes k / a (k = 0..a) or at the
// centres (2k + 1) / (2a) (k = 0..a - 1) of a cell, K per row.
template <int K>
struct SubcellBasis {
    BasisTable values;
    BasisTable slopes;

    void AtNodes(int32_t a)
    {
        if constexpr (K == 3) {
            BasisTable::QuadValuesAtNodes(values, a);
            BasisTable::QuadSlopesAtNodes(slopes, a);
        } else {
            BasisTable::CubicValuesAtNodes(values, a);
            BasisTable::CubicSlopesAtNodes(slopes, a);
        }
    }
    void AtCentres(int32_t a)
    {
        if constexpr (K == 3) {
            BasisTable::QuadValuesAtCentres(values, a);
            BasisTable::QuadSlopesAtCentres(slopes, a);
        } else {
            BasisTable::CubicValuesAtCentres(values, a);
            BasisTable::CubicSlopesAtCentres(slopes, a);
        }
    }
    const double* V(int32_t k) const noexcept { return values.Row(k, K); }
    const double* D(int32_t k) const noexcept { return slopes.Row(k, K); }
};

// f = V[k]' M V[l]; fu = V[k]' M D[l] (per cell along the columns, grid u);
// fv = D[k]' M V[l] (along the rows, grid v).
struct PatchSample {
    double f;
    double fu;
    double fv;
};

template <int K>
PatchSample EvaluateBilinearForms(const double M[K][K], const double* Vk, const double* Vl, const double* Dk,
                                  const double* Dl) noexcept
{
    PatchSample s{0.0, 0.0, 0.0};
    for (int p = 0; p < K; ++p) {
        double mv = 0.0, md = 0.0;
        for (int q = 0; q < K; ++q) {
            mv += M[p][q] * Vl[q];
            md += M[p][q] * Dl[q];
        }
        s.f += Vk[p] * mv;
        s.fu += Vk[p] * md;
        s.fv += Dk[p] * mv;
    }
    return s;
}

// The value alone.
template <int K>
double EvalPlainValue(const double M[K][K], const double* Vk, const double* Vl) noexcept
{
    double f = 0.0;
    for (int p = 0; p < K; ++p) {
        double mv = 0.0;
        for (int q = 0; q < K; ++q)
            mv += M[p][q] * Vl[q];
        f += Vk[p] * mv;
    }
    return f;
}

// The world gradient of grid slopes through the world-to-grid map
// u = p x + q y + r, v = -q x + p y + s.
inline void WorldSlope(const GridMetric2D& m, double fu, double fv, double& gx, double& gy) noexcept
{
    const double p = m.toGrid[0], q = m.toGrid[1];
    gx = p * fu - q * fv;
    gy = q * fu + p * fv;
}

// The block of the piece with `blocks` of window cell (i, j) of a rifted
// field (its coefficients of nodes (i + p, j + q) plus their blocks),
// widened. KVS::ERange for a block its node lacks.
template <int K, class Real>
void GatherPieceBlock(const RiftFieldContextT<K, Real>& context, int32_t i, int32_t j, const int32_t blocks[K][K],
                      double M[K][K])
{
    for (int p = 0; p < K; ++p) {
        const NodeBlockRange* row = context.nodeBlocks.rows[i + p];
        for (int q = 0; q < K; ++q) {
            const NodeBlockRange range = row[j + q];
            const int32_t k = range.first + blocks[p][q];
            if (blocks[p][q] < 0 || k >= range.end)
                throw KVS::ERange();
            M[p][q] = double(context.coefficients.items[k]);
        }
    }
}

// The block of window cell (i, j) of a flat coefficient grid (a property).
template <int K, class Real>
void GatherPlainBlock(Real* const* rows, int32_t i, int32_t j, double M[K][K]) noexcept
{
    for (int p = 0; p < K; ++p)
        for (int q = 0; q < K; ++q)
            M[p][q] = double(rows[i + p][j + q]);
}

// The place of node (k, l) of window cell (i, j) at ratio a, moved by the
// shift (du, dv) in sub-cell units: grid u and v of the absolute grid.
inline void SubcellNodeGrid(CellPair lo, int32_t i, int32_t j, int32_t a, int32_t k, int32_t l, SubcellShift s,
                            double& u, double& v) noexcept
{
    u = double(lo.col) + j + (l + s.du) / a;
    v = double(lo.row) + i + (k + s.dv) / a;
}

// The value at the moved node: the first-order step from the regular node,
// f + (du fu + dv fv) / a, so that moved relief points and property values
// of one mesh belong to the same nodes.
inline double EvalNodeValue(const PatchSample& s, SubcellShift shift, int32_t a) noexcept
{
    return s.f + (shift.du * s.fu + shift.dv * s.fv) / a;
}
