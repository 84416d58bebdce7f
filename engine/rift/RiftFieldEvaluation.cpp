/*
 * Evaluates a rifted spline field at one world point, as a value or as a normal. The point is
 * mapped to grid coordinates, clamped to the window and located in a cell; the piece of the cell
 * that holds it then selects one block for each of the K x K coefficients. Both evaluators share
 * this gathering step and differ only in the weights they apply to the result.
 */
#include "engine/rift/RiftFieldEvaluation.h"

#include "engine/spline/BasisTable.h"
#include "engine/field2d/PointEquations.h"

namespace {

// A failing comparison (NaN) keeps the bound.
double ClampToAxis(double x, int32_t lo, int32_t hi) noexcept
{
    x = x >= double(lo) ? x : double(lo);
    return x <= double(hi) ? x : double(hi);
}

// The coefficients and the position in the cell of a world point.
template <int K, class Real>
struct Gathered {
    double c[K][K];
    // Position within the cell, tu along the columns and tv along the rows.
    double tu;
    double tv;

    Gathered(const RiftFieldContextT<K, Real>& context, double x, double y)
    {
        const GridMetric2D* metric = context.geometry.metric.get();
        if (!metric)
            throw KVS::EInvalidPtr();
        double u, v;
        metric->WorldToGrid(x, y, u, v);
        // After both clamps the point lies in the closed window, even for NaN input, so a refusal
        // by LocateInWindow below is an internal error and not a bad point.
        u = ClampToAxis(u, context.lo.col, context.hi.col);
        v = ClampToAxis(v, context.lo.row, context.hi.row);
        CellPair cell;
        if (!LocateInWindow(u, v, context.lo, context.hi, cell, tu, tv))
            throw KVS::EInternal();
        GatherRiftCoefficients<K, Real>(context, cell, u, v, c);
    }
};

} // namespace

template <int K, class Real>
void GatherRiftCoefficients(const RiftFieldContextT<K, Real>& context, CellPair cell, double u, double v,
                            double c[K][K])
{
    int32_t blocks[K][K];
    // One entry supplies the blocks of the whole table, so coefficients from two sides of a rift
    // are never mixed in one evaluation.
    const int32_t entry = LocateRiftEntryInCell(context.geometry, cell, u, v);
    EntryBlocks<K>(*context.geometry.entries, entry, blocks);
    for (int a = 0; a < K; ++a) {
        for (int b = 0; b < K; ++b) {
            // With cell (5, 8), a = 2 and b = 1 address node (7, 9); the block is relative to that
            // node's own slot range.
            const int32_t k = context.CoefficientIndex(RiftBasisKey{cell.row + a, cell.col + b, blocks[a][b]});
            c[a][b] = double(context.coefficients.items[k]);
        }
    }
}

template <int K, class Real>
Real EvaluateRiftField(const RiftFieldContextT<K, Real>& context, WorldPointOf<Real> point)
{
    const Gathered<K, Real> at(context, double(point.x), double(point.y));
    double R[K], C[K];
    BSplineWeights::Values<K>(at.tv, R);
    BSplineWeights::Values<K>(at.tu, C);
    double z = 0.0;
    // Each row is summed over its columns first, which takes K * K + K products, 12 for the
    // quadratic.
    for (int a = 0; a < K; ++a) {
        double inner = 0.0;
        for (int b = 0; b < K; ++b)
            inner += C[b] * at.c[a][b];
        z += R[a] * inner;
    }
    return Real(z);
}

// With du/dx = p, du/dy = q, dv/dx = -q, dv/dy = p the world slopes are
// df/dx = p fu - q fv and df/dy = q fu + p fv.
template <int K, class Real>
SurfaceNormalOf<Real> EvaluateRiftNormal(const RiftFieldContextT<K, Real>& context, WorldPointOf<Real> point)
{
    const Gathered<K, Real> at(context, double(point.x), double(point.y));
    double R[K], C[K], dR[K], dC[K];
    BSplineWeights::Values<K>(at.tv, R);
    BSplineWeights::Values<K>(at.tu, C);
    BSplineWeights::Slopes<K>(at.tv, dR);
    BSplineWeights::Slopes<K>(at.tu, dC);
    double fu = 0.0, fv = 0.0;
    for (int a = 0; a < K; ++a) {
        for (int b = 0; b < K; ++b) {
            // The slope weights go on the axis being differentiated and the value weights on the
            // other, giving slopes per grid cell.
            fu += R[a] * dC[b] * at.c[a][b];
            fv += dR[a] * C[b] * at.c[a][b];
        }
    }
    // The metric needs no null test here, since gathering has already thrown without one.
    const double p = context.geometry.metric->toGrid[0], q = context.geometry.metric->toGrid[1];
    // Not scaled to unit length: p = 0.5, q = 0, fu = 2 and fv = 4 give (-1, -2, 1).
    return SurfaceNormalOf<Real>{Real(-(p * fu - q * fv)), Real(-(q * fu + p * fv)), Real(1)};
}

#define RIFT_EVALUATION_FOR(K, Real)                                                                              \
    template void GatherRiftCoefficients<K, Real>(const RiftFieldContextT<K, Real>&, CellPair, double, double,    \
                                                  double[K][K]);                                                  \
    template Real EvaluateRiftField<K, Real>(const RiftFieldContextT<K, Real>&, WorldPointOf<Real>);             \
    template SurfaceNormalOf<Real> EvaluateRiftNormal<K, Real>(const RiftFieldContextT<K, Real>&, WorldPointOf<Real>);

// The template bodies are visible only here, so another order or scalar type needs its own line to
// link.
RIFT_EVALUATION_FOR(3, float)
RIFT_EVALUATION_FOR(3, double)
RIFT_EVALUATION_FOR(4, float)
RIFT_EVALUATION_FOR(4, double)
#undef RIFT_EVALUATION_FOR
