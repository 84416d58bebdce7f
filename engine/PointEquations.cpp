/*
 * Turns layers of value points and normal points into weighted least-squares terms of a
 * FieldSystem2D. An adder first checks its context and the whole layer, then takes the points one
 * by one: the metric maps the position to the grid, LocateInWindow finds the cell, and Locate
 * evaluates the N x N spline products there. Those products feed the matrix band and the
 * right-hand side. Points marked exact also add constraint rows, gathered in one group per call,
 * and points outside the window are skipped.
 */
#include "engine/PointEquations.h"

#include <cmath>

#include "engine/BasisTable.h"
#include "engine/EngineExceptions.h"
#include "engine/RowAdders.h"

namespace {

// Rejects NaN and both infinities. Float fields widen to double exactly, so the test is the same
// for either record precision.
void RequireFiniteValue(double x)
{
    if (!std::isfinite(x))
        throw GTSR::Exeptions::EInvalidParam();
}

// A layer that came from another process: its count and block are checked
// before any record is read.
template <class Record>
void RequireLayer(const KVS::Array<Record>& layer)
{
    // An empty layer may have null items; a positive count may not.
    if (layer.count < 0 || (layer.count > 0 && !layer.items))
        throw GTSR::Exeptions::EInvalidParam();
}

void RequireContext(const PointLayerContext& context)
{
    // The pointers are tested before wp is read as a number, and wp must be finite because it
    // multiplies every point weight.
    if (!context.system || !context.metric)
        throw KVS::EInvalidPtr();
    RequireFiniteValue(context.wp);
}

// The world slope (A, B) of the plane with normal (nx, ny, nz), in the
// records' precision; a horizontal normal asks for no slope.
template <class Real>
void TargetSlope(const NormalPointT<Real>& point, Real& A, Real& B) noexcept
{
    // Solving nx x + ny y + nz z = c for z gives the slopes -nx / nz and -ny / nz: normal (1, 0,
    // 2) gives A = -0.5 and B = 0. Only an exact zero takes the other branch, so a tiny nz still
    // divides and may overflow.
    if (point.nz != Real(0)) {
        A = -point.nx / point.nz;
        B = -point.ny / point.nz;
    } else {
        A = Real(0);
        B = Real(0);
    }
}

// The n x n local functions of one point.
template <int N>
struct PointBasis {
    CellPair cell;
    // Entry N * i + j is the product for row offset i and column offset j.
    double phi[N * N];
    // The slopes along u (columns) and v (rows) are filled only when Locate is called with
    // withSlopes; otherwise they stay uninitialised.
    double phiU[N * N];
    double phiV[N * N];

    // Reverses the N * i + j numbering: with N = 3, alpha = 7 is two rows and one column past
    // cell.
    CellPair At(int alpha) const noexcept { return CellPair{cell.row + alpha / N, cell.col + alpha % N}; }
};

// Returns false for a point outside the window and leaves the basis values unset, so the caller
// must skip the point. Here u runs along columns and v along rows, hence nv pairs with i and nu
// with j.
template <int N>
bool Locate(const PointLayerContext& context, double x, double y, PointBasis<N>& basis, bool withSlopes)
{
    double u, v;
    context.metric->WorldToGrid(x, y, u, v);
    double fu, fv;
    if (!LocateInWindow(u, v, context.cellLo, context.cellHi, basis.cell, fu, fv))
        return false;
    double nu[N], nv[N];
    BSplineWeights::Values<N>(fu, nu);
    BSplineWeights::Values<N>(fv, nv);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            basis.phi[N * i + j] = nv[i] * nu[j];
    if (withSlopes) {
        double du[N], dv[N];
        BSplineWeights::Slopes<N>(fu, du);
        BSplineWeights::Slopes<N>(fv, dv);
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) {
                basis.phiU[N * i + j] = nv[i] * du[j];
                basis.phiV[N * i + j] = dv[i] * nu[j];
            }
        }
    }
    return true;
}

} // namespace

// Each point adds the normal equations of kw * (sum of phi * c - value)^2. All records are checked
// in a pass of their own, so a bad one throws before the first point has changed the system.
template <int N, class Real>
void AddValuePoints(const PointLayerContext& context, const KVS::Array<ValuePointT<Real>>& layer)
{
    RequireContext(context);
    RequireLayer(layer);
    for (const ValuePointT<Real>& point : layer) {
        RequireFiniteValue(point.x);
        RequireFiniteValue(point.y);
        RequireFiniteValue(point.value);
        RequireFiniteValue(point.weight);
    }
    FieldSystem2D& system = *context.system;
    int32_t group = -1;
    for (const ValuePointT<Real>& point : layer) {
        PointBasis<N> basis;
        if (!Locate<N>(context, double(point.x), double(point.y), basis, false))
            continue;
        const double w = context.wp * double(point.weight);
        // The weight multiplies the residual and so enters squared: wp = 2 and weight = 3 give w =
        // 6 and kw = 36.
        const double kw = w * w;
        const double value = double(point.value);
        // The matrix is symmetric, so only pairs with b <= a are passed on: 45 of 81 for N = 3.
        for (int a = 0; a < N * N; ++a) {
            for (int b = 0; b <= a; ++b)
                AddMatrixEntry<N, Real>(system.band, basis.At(a), basis.At(b), kw * basis.phi[a] * basis.phi[b]);
            AddRhsEntry(system.band, basis.At(a), kw * value * basis.phi[a]);
        }
        if (point.exact) {
            // The group is opened at the first exact point inside the window, so a layer without
            // one leaves no empty group behind.
            if (group < 0)
                group = system.AddConstraintGroup();
            AddPointRow<N, Real>(system, group, basis.cell, basis.phi, 0.0, value);
        }
    }
}

// Fits the value and both slopes of the field at each point, with separate weights. The slopes are
// computed once in the checking pass and again here, so that an infinite one throws before
// anything is added.
template <int N, class Real>
void AddNormalPoints(const PointLayerContext& context, const KVS::Array<NormalPointT<Real>>& layer)
{
    RequireContext(context);
    RequireLayer(layer);
    for (const NormalPointT<Real>& point : layer) {
        for (Real x : {point.x, point.y, point.nx, point.ny, point.nz, point.normalWeight, point.value,
                       point.valueWeight})
            RequireFiniteValue(x);
        // A nearly horizontal nz can turn the slope infinite in the records'
        // precision; such a target cannot be fitted.
        Real A, B;
        TargetSlope(point, A, B);
        RequireFiniteValue(A);
        RequireFiniteValue(B);
    }
    FieldSystem2D& system = *context.system;
    // The chain rule below treats one cell step along u as the world move (a, -b) and one along v
    // as (b, a). With a = 2, b = 0, A = 0.5 and B = 1 the targets are tu = 1 and tv = 2.
    const double a = context.metric->toWorld[0];
    const double b = context.metric->toWorld[1];
    const double h = context.metric->step;
    int32_t group = -1;
    for (const NormalPointT<Real>& point : layer) {
        PointBasis<N> basis;
        if (!Locate<N>(context, double(point.x), double(point.y), basis, true))
            continue;
        Real A, B;
        TargetSlope(point, A, B);
        // Change of the field per cell step along u and v for the world
        // gradient (A, B).
        const double tu = double(A) * a - double(B) * b;
        const double tv = double(A) * b + double(B) * a;
        const double wv = context.wp * double(point.valueWeight);
        const double wg = context.wp * double(point.normalWeight);
        const double kv = wv * wv;
        // Slope residuals are taken per cell step, so their squares are divided by the squared
        // metric step: wg = 4 and h = 2 give kg = 4.
        const double kg = wg * wg / (h * h);
        const double value = double(point.value);
        for (int i = 0; i < N * N; ++i) {
            for (int j = 0; j <= i; ++j) {
                const double e = kv * basis.phi[i] * basis.phi[j] +
                                 kg * (basis.phiU[i] * basis.phiU[j] + basis.phiV[i] * basis.phiV[j]);
                AddMatrixEntry<N, Real>(system.band, basis.At(i), basis.At(j), e);
            }
            AddRhsEntry(system.band, basis.At(i),
                      kv * value * basis.phi[i] + kg * (basis.phiU[i] * tu + basis.phiV[i] * tv));
        }
        if (point.exact) {
            if (group < 0)
                group = system.AddConstraintGroup();
            // An exact normal point pins both slopes with one row each. Its value gets no row and
            // remains a weighted term.
            AddPointRow<N, Real>(system, group, basis.cell, basis.phiU, 0.0, tu);
            AddPointRow<N, Real>(system, group, basis.cell, basis.phiV, 0.0, tv);
        }
    }
}

// The window is closed at its upper edge too. On failure cell, fu and fv are left as they were.
bool LocateInWindow(double u, double v, CellPair cellLo, CellPair cellHi, CellPair& cell, double& fu,
                    double& fv) noexcept
{
    // Written so that a NaN fails every comparison and is outside.
    if (!(u >= double(cellLo.col) && u <= double(cellHi.col) && v >= double(cellLo.row) && v <= double(cellHi.row)))
        return false;
    // Needed after the range test, because a window of zero width still accepts a point lying
    // exactly on it but has no cell to return.
    if (cellHi.row <= cellLo.row || cellHi.col <= cellLo.col)
        return false;
    // floor, not truncation: in a window that starts below zero a point at
    // -0.5 is in cell -1.
    double r = std::floor(v);
    double k = std::floor(u);
    // A point on the upper edge goes to the last cell with fraction 1: cellHi.row = 10 and v = 10
    // give row 9 and fv = 1.
    if (r > double(cellHi.row - 1))
        r = double(cellHi.row - 1);
    if (k > double(cellHi.col - 1))
        k = double(cellHi.col - 1);
    cell = CellPair{int32_t(r), int32_t(k)};
    fv = v - r;
    fu = u - k;
    return true;
}

// The templates are defined in this source file, so each spline order and record precision that
// callers use has to be instantiated here.
template void AddValuePoints<3, float>(const PointLayerContext&, const KVS::Array<ValuePointF>&);
template void AddValuePoints<3, double>(const PointLayerContext&, const KVS::Array<ValuePointD>&);
template void AddValuePoints<4, float>(const PointLayerContext&, const KVS::Array<ValuePointF>&);
template void AddValuePoints<4, double>(const PointLayerContext&, const KVS::Array<ValuePointD>&);
template void AddNormalPoints<3, float>(const PointLayerContext&, const KVS::Array<NormalPointF>&);
template void AddNormalPoints<3, double>(const PointLayerContext&, const KVS::Array<NormalPointD>&);
template void AddNormalPoints<4, float>(const PointLayerContext&, const KVS::Array<NormalPointF>&);
template void AddNormalPoints<4, double>(const PointLayerContext&, const KVS::Array<NormalPointD>&);
