#include "engine/field2d/PointEquations.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "engine/field2d/RowAdders.h"

namespace {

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
};

// The grid position of a record's point in the closed window, on the edge
// when rounding alone put it outside; false outside.
template <class Record>
bool PointInWindow(const PointLayerContext& context, const Record& point, CellPair& cell, double& fu, double& fv)
{
    double u, v;
    return context.metric->WorldToWindow(double(point.x), double(point.y), context.cellLo, context.cellHi,
                                         kEdgeSlack<decltype(point.x)>, u, v) &&
           LocateInWindow(u, v, context.cellLo, context.cellHi, cell, fu, fv);
}

template <int N, class Record>
bool Locate(const PointLayerContext& context, const Record& point, PointBasis<N>& basis, bool withSlopes)
{
    double fu, fv;
    if (!PointInWindow(context, point, basis.cell, fu, fv))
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

// Rows of the band per strip of the assembly: about this many bytes of its
// tables, so that the cells a strip's points touch stay in the caches.
constexpr int64_t kStripBytes = 128 * 1024;
// Points of a strip whose records are asked for ahead of their turn.
constexpr int64_t kAhead = 8;

// Adds the terms of every point of the layer inside the window
// (terms(point, basis, wp, rowLo, rowHi): the point's terms that target the
// coefficient rows [rowLo, rowHi)), then the constraint rows of its exact
// points in layer order (rows(point, basis, group), the layer's group made
// at the first of them).
//
// Scattered points touch the band all over; taken in layer order, nearly
// every term would miss the caches. So the points are taken a strip of
// target rows at a time, the points of each strip in layer order, each
// adding only its terms that target the strip: every band cell still gets
// its terms in layer order, so the sums are the same to the last bit as
// when the points go one after the other. A point whose rows straddle two
// strips is taken in both.
template <int N, class Record, class Terms, class Rows>
void AddLayer(const PointLayerContext& context, const KVS::Array<Record>& layer, bool withSlopes, Terms& terms,
              Rows& rows)
{
    const BandMatrix2D& band = context.system->band;
    const double wp = context.wp;
    const int64_t rowBytes =
        int64_t(BandMatrix2D::AllocatedPlaces(N) + 1) * std::max<int64_t>(band.WindowCols(), 1) * int64_t(sizeof(double));
    const int64_t height = std::max<int64_t>(N, kStripBytes / rowBytes);
    // Target rows are the rows of the cells' coefficients:
    // [cellLo.row, cellHi.row + N - 1).
    const int64_t targetRows = std::max<int64_t>(int64_t(context.cellHi.row) - context.cellLo.row + N - 1, 0);
    const int64_t strips = (targetRows + height - 1) / height;
    auto inLayerOrder = [&] {
        for (const Record& point : layer) {
            PointBasis<N> basis;
            if (Locate<N>(context, point, basis, withSlopes))
                terms(point, basis, wp, INT32_MIN, INT32_MAX);
        }
    };
    if (strips <= 1 || layer.count < 2) {
        inLayerOrder();
    } else {
        auto strip = [&context, height](int64_t row) { return (row - context.cellLo.row) / height; };
        // The cell row of each point (kOutside: not in the window) and the
        // points of each strip in layer order: start[s] .. start[s + 1] of
        // members.
        constexpr int64_t kOutside = INT64_MIN;
        KVS::OwnedBlock<int64_t> start{int32_t(strips) + 1};
        std::fill(start.Get(), start.Get() + strips + 1, int64_t(0));
        KVS::OwnedBlock<int64_t> cellRows{layer.count};
        for (int32_t k = 0; k < layer.count; ++k) {
            // Only the cell is wanted here: its basis is made in its strips.
            double fu, fv;
            CellPair cell;
            cellRows.Get()[k] = kOutside;
            if (!PointInWindow(context, layer.items[k], cell, fu, fv))
                continue;
            cellRows.Get()[k] = cell.row;
            const int64_t first = strip(cell.row), last = strip(int64_t(cell.row) + N - 1);
            ++start.Get()[first + 1];
            if (last != first)
                ++start.Get()[last + 1];
        }
        for (int64_t s = 0; s < strips; ++s)
            start.Get()[s + 1] += start.Get()[s];
        if (start.Get()[strips] > INT32_MAX) {
            // More memberships than one index table holds: the same sums
            // come from the points in layer order, only slower.
            inLayerOrder();
        } else {
            KVS::OwnedBlock<int32_t> members{int32_t(start.Get()[strips])};
            {
                KVS::OwnedBlock<int64_t> next{int32_t(strips)};
                std::copy(start.Get(), start.Get() + strips, next.Get());
                for (int32_t k = 0; k < layer.count; ++k) {
                    const int64_t row = cellRows.Get()[k];
                    if (row == kOutside)
                        continue;
                    const int64_t first = strip(row), last = strip(row + N - 1);
                    members.Get()[next.Get()[first]++] = k;
                    if (last != first)
                        members.Get()[next.Get()[last]++] = k;
                }
            }
            for (int64_t s = 0; s < strips; ++s) {
                const int64_t rowLo = context.cellLo.row + s * height;
                const int32_t lo = int32_t(rowLo), hi = int32_t(std::min<int64_t>(rowLo + height, INT32_MAX));
                const int64_t end = start.Get()[s + 1];
                for (int64_t m = start.Get()[s]; m < end; ++m) {
                    // A strip's points lie far apart in the layer: each
                    // would be a cache miss without asking for it ahead.
                    if (m + kAhead < end)
                        __builtin_prefetch(&layer.items[members.Get()[m + kAhead]]);
                    const Record& point = layer.items[members.Get()[m]];
                    PointBasis<N> basis;
                    if (Locate<N>(context, point, basis, withSlopes))
                        terms(point, basis, wp, lo, hi);
                }
            }
        }
    }
    int32_t group = -1;
    for (const Record& point : layer) {
        if (!point.exact)
            continue;
        PointBasis<N> basis;
        if (!Locate<N>(context, point, basis, withSlopes))
            continue;
        if (group < 0)
            group = context.system->AddConstraintGroup();
        rows(point, basis, group);
    }
}

} // namespace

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
    auto terms = [&system](const ValuePointT<Real>& point, const PointBasis<N>& basis, double wp, int32_t rowLo,
                           int32_t rowHi) {
        const double w = wp * double(point.weight);
        const double kw = w * w;
        const double value = double(point.value);
        const double* const phi = basis.phi;
        AddCellTerms<N, Real>(
            system.band, basis.cell, [kw, phi](int a, int b) { return kw * phi[a] * phi[b]; },
            [kw, value, phi](int a) { return kw * value * phi[a]; }, rowLo, rowHi);
    };
    auto rows = [&system](const ValuePointT<Real>& point, const PointBasis<N>& basis, int32_t group) {
        AddPointRow<N, Real>(system, group, basis.cell, basis.phi, 0.0, double(point.value));
    };
    AddLayer<N>(context, layer, false, terms, rows);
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
    // Change of the field per cell step along u and v for the world
    // gradient (A, B) of the point's normal.
    auto targets = [a, b](const NormalPointT<Real>& point, double& tu, double& tv) {
        Real A, B;
        TargetSlope(point, A, B);
        tu = double(A) * a - double(B) * b;
        tv = double(A) * b + double(B) * a;
    };
    auto terms = [&system, &targets, h](const NormalPointT<Real>& point, const PointBasis<N>& f, double wp,
                                        int32_t rowLo, int32_t rowHi) {
        double tu, tv;
        targets(point, tu, tv);
        const double wv = wp * double(point.valueWeight);
        const double wg = wp * double(point.normalWeight);
        const double kv = wv * wv;
        const double kg = wg * wg / (h * h);
        const double value = double(point.value);
        AddCellTerms<N, Real>(
            system.band, f.cell,
            [kv, kg, &f](int i, int j) {
                return kv * f.phi[i] * f.phi[j] + kg * (f.phiU[i] * f.phiU[j] + f.phiV[i] * f.phiV[j]);
            },
            [kv, kg, value, tu, tv, &f](int i) {
                return kv * value * f.phi[i] + kg * (f.phiU[i] * tu + f.phiV[i] * tv);
            },
            rowLo, rowHi);
    };
    auto rows = [&system, &targets](const NormalPointT<Real>& point, const PointBasis<N>& basis, int32_t group) {
        double tu, tv;
        targets(point, tu, tv);
        AddPointRow<N, Real>(system, group, basis.cell, basis.phiU, 0.0, tu);
        AddPointRow<N, Real>(system, group, basis.cell, basis.phiV, 0.0, tv);
    };
    AddLayer<N>(context, layer, true, terms, rows);
}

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

template void AddValuePoints<3, float>(const PointLayerContext&, const KVS::Array<ValuePointF>&);
template void AddValuePoints<3, double>(const PointLayerContext&, const KVS::Array<ValuePointD>&);
template void AddValuePoints<4, float>(const PointLayerContext&, const KVS::Array<ValuePointF>&);
template void AddValuePoints<4, double>(const PointLayerContext&, const KVS::Array<ValuePointD>&);
template void AddNormalPoints<3, float>(const PointLayerContext&, const KVS::Array<NormalPointF>&);
template void AddNormalPoints<3, double>(const PointLayerContext&, const KVS::Array<NormalPointD>&);
template void AddNormalPoints<4, float>(const PointLayerContext&, const KVS::Array<NormalPointF>&);
template void AddNormalPoints<4, double>(const PointLayerContext&, const KVS::Array<NormalPointD>&);
