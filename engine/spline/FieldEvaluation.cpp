#include "engine/spline/FieldEvaluation.h"

#include <cassert>
#include <cmath>

#include "engine/spline/BasisTable.h"

namespace {

// A comparison that fails (NaN) keeps the bound, so a coordinate that is not a
// number ends at the lower bound and never reaches the integer conversion.
double ClampToAxis(double x, int32_t lo, int32_t hi) noexcept
{
    const double low = static_cast<double>(lo), high = static_cast<double>(hi);
    x = x >= low ? x : low;
    x = x <= high ? x : high;
    return x;
}

// The cell of a clamped coordinate: floor, so that a window below the origin
// picks the cell that holds the point (truncation toward zero would pick the
// next one up and extrapolate its piece); the upper edge belongs to the last
// cell at t = 1.
int32_t CellOnAxis(double x, int32_t hi) noexcept
{
    const int32_t k = static_cast<int32_t>(std::floor(x));
    return k < hi - 1 ? k : hi - 1;
}

struct Located {
    int32_t row, col;  // relative to the window's first cell
    double tv, tu;
};

template <class Real>
Located Locate(const SplineField2D<Real>& field, double x, double y, int order) noexcept
{
    assert(field.metric && field.coefficients.rows);
    assert(field.coefficients.rowCount == field.cellHi.row - field.cellLo.row + order - 1);
    assert(field.coefficients.colCount == field.cellHi.col - field.cellLo.col + order - 1);
    (void)order;
    const double* g = field.metric->toGrid;
    double u = g[0] * x + g[1] * y + g[2];
    double v = -g[1] * x + g[0] * y + g[3];
    v = ClampToAxis(v, field.cellLo.row, field.cellHi.row);
    u = ClampToAxis(u, field.cellLo.col, field.cellHi.col);
    const int32_t i = CellOnAxis(v, field.cellHi.row);
    const int32_t j = CellOnAxis(u, field.cellHi.col);
    return Located{i - field.cellLo.row, j - field.cellLo.col, v - i, u - j};
}

template <int N, class Real>
double Value(const SplineField2D<Real>& field, double x, double y) noexcept
{
    const Located at = Locate(field, x, y, N);
    double wv[N], wu[N];
    BSplineWeights::Values<N>(at.tv, wv);
    BSplineWeights::Values<N>(at.tu, wu);
    double z = 0.0;
    for (int m = 0; m < N; ++m) {
        const Real* row = field.coefficients.rows[at.row + m] + at.col;
        double inner = 0.0;
        for (int n = 0; n < N; ++n)
            inner += static_cast<double>(row[n]) * wu[n];
        z += wv[m] * inner;
    }
    return z;
}

// -dz/dx and -dz/dy. With du/dx = p, du/dy = q, dv/dx = -q, dv/dy = p the
// world slopes are dz/dx = p zu - q zv and dz/dy = q zu + p zv.
template <int N, class Real>
void Normal(const SplineField2D<Real>& field, double x, double y, double& nx, double& ny) noexcept
{
    const Located at = Locate(field, x, y, N);
    double wv[N], wu[N], dv[N], du[N];
    BSplineWeights::Values<N>(at.tv, wv);
    BSplineWeights::Values<N>(at.tu, wu);
    BSplineWeights::Slopes<N>(at.tv, dv);
    BSplineWeights::Slopes<N>(at.tu, du);
    double zv = 0.0, zu = 0.0;
    for (int m = 0; m < N; ++m) {
        const Real* row = field.coefficients.rows[at.row + m] + at.col;
        double alongU = 0.0, slopeU = 0.0;
        for (int n = 0; n < N; ++n) {
            const double c = static_cast<double>(row[n]);
            alongU += c * wu[n];
            slopeU += c * du[n];
        }
        zv += dv[m] * alongU;
        zu += wv[m] * slopeU;
    }
    const double p = field.metric->toGrid[0], q = field.metric->toGrid[1];
    const double dzdx = p * zu - q * zv;
    const double dzdy = q * zu + p * zv;
    nx = -dzdx;
    ny = -dzdy;
}

} // namespace

template <int Order, class Real>
Real EvaluateField2D(const SplineField2D<Real>& field, WorldPointOf<Real> point) noexcept
{
    return static_cast<Real>(Value<Order>(field, point.x, point.y));
}

template <int Order, class Real>
void EvaluateField2DGrad(const SplineField2D<Real>& field, WorldPointOf<Real> point,
                         SurfaceNormalOf<Real>& normal) noexcept
{
    double nx, ny;
    Normal<Order>(field, point.x, point.y, nx, ny);
    normal = SurfaceNormalOf<Real>{static_cast<Real>(nx), static_cast<Real>(ny), Real(1)};
}

template float EvaluateField2D<3, float>(const SplineField2DF&, WorldPointF) noexcept;
template double EvaluateField2D<3, double>(const SplineField2DD&, WorldPointD) noexcept;
template float EvaluateField2D<4, float>(const SplineField2DF&, WorldPointF) noexcept;
template double EvaluateField2D<4, double>(const SplineField2DD&, WorldPointD) noexcept;
template void EvaluateField2DGrad<3, float>(const SplineField2DF&, WorldPointF, SurfaceNormalF&) noexcept;
template void EvaluateField2DGrad<3, double>(const SplineField2DD&, WorldPointD, SurfaceNormalD&) noexcept;
template void EvaluateField2DGrad<4, float>(const SplineField2DF&, WorldPointF, SurfaceNormalF&) noexcept;
template void EvaluateField2DGrad<4, double>(const SplineField2DD&, WorldPointD, SurfaceNormalD&) noexcept;
