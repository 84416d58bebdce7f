#include "engine/PointEquations.h"

#include <cmath>
#include <type_traits>

#include "engine/BasisTable.h"
#include "engine/EngineExceptions.h"

namespace {

template <class Real>
constexpr bool kFloat = std::is_same_v<Real, float>;

template <int N, class Real>
void AddEntry(BandMatrix2D& band, CellPair p, CellPair q, double x)
{
    if constexpr (N == 3)
        kFloat<Real> ? AddMatrixEntryQuadF(band, p, q, x) : AddMatrixEntryQuadD(band, p, q, x);
    else
        kFloat<Real> ? AddMatrixEntryCubicF(band, p, q, x) : AddMatrixEntryCubicD(band, p, q, x);
}

template <int N>
void AddRhs(BandMatrix2D& band, CellPair p, double x) noexcept
{
    if constexpr (N == 3)
        AddRhsEntryQuad(band, p, x);
    else
        AddRhsEntryCubic(band, p, x);
}

template <int N, class Real>
int32_t AddPointRow(FieldSystem2D& system, int32_t g, CellPair corner, const double* weights, double value)
{
    if constexpr (N == 3)
        return kFloat<Real> ? AddPointRowQuadF(system, g, corner, weights, 0.0, value)
                            : AddPointRowQuadD(system, g, corner, weights, 0.0, value);
    else
        return kFloat<Real> ? AddPointRowCubicF(system, g, corner, weights, 0.0, value)
                            : AddPointRowCubicD(system, g, corner, weights, 0.0, value);
}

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
    if (layer.count < 0 || (layer.count > 0 && !layer.items))
        throw GTSR::Exeptions::EInvalidParam();
}

void RequireContext(const PointLayerContext& context)
{
    if (!context.system || !context.metric)
        throw KVS::EInvalidPtr();
    RequireFiniteValue(context.wp);
}

// The world slope (A, B) of the plane with normal (nx, ny, nz), in the
// records' precision; a horizontal normal asks for no slope.
template <class Real>
void TargetSlope(const NormalPointT<Real>& point, Real& A, Real& B) noexcept
{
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
    double phi[N * N];
    double phiU[N * N];
    double phiV[N * N];

    CellPair At(int alpha) const noexcept { return CellPair{cell.row + alpha / N, cell.col + alpha % N}; }
};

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
        const double kw = w * w;
        const double value = double(point.value);
        for (int a = 0; a < N * N; ++a) {
            for (int b = 0; b <= a; ++b)
                AddEntry<N, Real>(system.band, basis.At(a), basis.At(b), kw * basis.phi[a] * basis.phi[b]);
            AddRhs<N>(system.band, basis.At(a), kw * value * basis.phi[a]);
        }
        if (point.exact) {
            if (group < 0)
                group = system.AddConstraintGroup();
            AddPointRow<N, Real>(system, group, basis.cell, basis.phi, value);
        }
    }
}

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
        const double kg = wg * wg / (h * h);
        const double value = double(point.value);
        for (int i = 0; i < N * N; ++i) {
            for (int j = 0; j <= i; ++j) {
                const double e = kv * basis.phi[i] * basis.phi[j] +
                                 kg * (basis.phiU[i] * basis.phiU[j] + basis.phiV[i] * basis.phiV[j]);
                AddEntry<N, Real>(system.band, basis.At(i), basis.At(j), e);
            }
            AddRhs<N>(system.band, basis.At(i),
                      kv * value * basis.phi[i] + kg * (basis.phiU[i] * tu + basis.phiV[i] * tv));
        }
        if (point.exact) {
            if (group < 0)
                group = system.AddConstraintGroup();
            AddPointRow<N, Real>(system, group, basis.cell, basis.phiU, tu);
            AddPointRow<N, Real>(system, group, basis.cell, basis.phiV, tv);
        }
    }
}

} // namespace

bool LocateInWindow(double u, double v, CellPair cellLo, CellPair cellHi, CellPair& cell, double& fu,
                    double& fv) noexcept
{
    // Written so that a NaN fails every comparison and is outside.
    if (!(u >= double(cellLo.col) && u <= double(cellHi.col) && v >= double(cellLo.row) && v <= double(cellHi.row)))
        return false;
    if (cellHi.row <= cellLo.row || cellHi.col <= cellLo.col)
        return false;
    // floor, not truncation: in a window that starts below zero a point at
    // -0.5 is in cell -1.
    double r = std::floor(v);
    double k = std::floor(u);
    if (r > double(cellHi.row - 1))
        r = double(cellHi.row - 1);
    if (k > double(cellHi.col - 1))
        k = double(cellHi.col - 1);
    cell = CellPair{int32_t(r), int32_t(k)};
    fv = v - r;
    fu = u - k;
    return true;
}

void AddValuePointsQuadF(const PointLayerContext& c, const KVS::Array<ValuePointF>& l) { AddValuePoints<3, float>(c, l); }
void AddValuePointsQuadD(const PointLayerContext& c, const KVS::Array<ValuePointD>& l) { AddValuePoints<3, double>(c, l); }
void AddValuePointsCubicF(const PointLayerContext& c, const KVS::Array<ValuePointF>& l) { AddValuePoints<4, float>(c, l); }
void AddValuePointsCubicD(const PointLayerContext& c, const KVS::Array<ValuePointD>& l) { AddValuePoints<4, double>(c, l); }

void AddNormalPointsQuadF(const PointLayerContext& c, const KVS::Array<NormalPointF>& l) { AddNormalPoints<3, float>(c, l); }
void AddNormalPointsQuadD(const PointLayerContext& c, const KVS::Array<NormalPointD>& l) { AddNormalPoints<3, double>(c, l); }
void AddNormalPointsCubicF(const PointLayerContext& c, const KVS::Array<NormalPointF>& l) { AddNormalPoints<4, float>(c, l); }
void AddNormalPointsCubicD(const PointLayerContext& c, const KVS::Array<NormalPointD>& l) { AddNormalPoints<4, double>(c, l); }
