// The two parts of the normal equations of a flat 3D field: the smoothing
// energy of one cell, the same for every cell of the grid and so computed
// once, and the weighted value misfit of the data points.
//
// The field minimises
//   sum over points of w_p (f(X_p) - value_p)^2
//   + integral over the box of [s0^2 f^2 + s1^2 |grad f|^2 + s2^2 (Lap f)^2] dV
// with derivatives and volume in world units (step h along both horizontal
// grid axes, v along z). Local offsets p = (pz, py, px) of a cell number its
// (k+1)^3 acting coefficients, cell + p, from the cell's own index upward.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/spline/BasisTable.h"

#include "engine/spline/GridMetric3D.h"
#include "engine/spline/WindowEdge.h"
#include "engine/field3d/FieldSystem3D.h"
#include "engine/progress/StageProgress.h"

template <int Order>
struct SmoothingStencil3D {
    static_assert(Order == 3 || Order == 4);
    static constexpr int kFunctions = Order * Order * Order;

    double termWeights[3]; // s0, s1, s2
    // S[p][q] at p * kFunctions + q, p = (pz * n + py) * n + px; symmetric.
    double matrix[kFunctions * kFunctions];

    static constexpr int LocalIndex(int pz, int py, int px) noexcept { return (pz * Order + py) * Order + px; }
    double At(int p, int q) const noexcept { return matrix[p * kFunctions + q]; }
};

// The cell stencil.
//   weights: ws, wg, wd; they count by their ratios only (normalised to unit
//            length before the factors apply). All three zero, or any of them
//            not finite, throws GTSR::Exeptions::EInvalidParam.
//   scale, f0, f1, f2: s_i = scale * f_i * w_i / |w|.
//   h, v: the horizontal and vertical steps; not positive or not finite
//            throws GTSR::Exeptions::EInvalidParam.
// On a throw the output is untouched.
template <int Order, class Real>
void CellSmoothingStencil3D(SmoothingStencil3D<Order>& out, const Real* weights, Real scale, Real f0, Real f1,
                            Real f2, double h, double v);

// Adds the stencil of every cell of [cellLo, cellHi) to the system (the
// entries with q not after p).
//
// A large box takes seconds: with a progress item the assembly asks it after
// every layer of cells whether to stop (GTSR::Exeptions::EAborted), telling
// `position` when a report is due.
template <int Order, class Real>
void AddSmoothingCells3D(FieldSystem3D<Order, Real>& system, const SmoothingStencil3D<Order>& stencil,
                         StageProgress* progress = nullptr, double position = 0.0);

// What the value points need besides the system: the point-weight factor
// and the world-to-grid map {c, s, x0, y0, kz, z0}:
// (X, Y, Z) = (c x + s y + x0, c y - s x + y0, kz z + z0), in cell units.
struct PointMap3D {
    double c, s, x0, y0, kz, z0;
};

// The world-to-grid map of a metric.
inline PointMap3D PointMapOf(const GridMetric3D& metric) noexcept
{
    const double* g = metric.toGrid;
    return {g[0], g[1], g[2], g[3], g[4], g[5]};
}

namespace Field3DDetail {

template <int Order>
constexpr CellTriple LocalOffset(int p) noexcept
{
    return {p / (Order * Order), (p / Order) % Order, p % Order};
}

// Every pair of local offsets with q not after p (the local order is the
// linear order of the coefficients), the later coefficient first as the
// system stores it.
template <int Order, class Real, class Entry>
void AddCellPairs(FieldSystem3D<Order, Real>& system, CellTriple cell, Entry entry)
{
    constexpr int kFunctions = Order * Order * Order;
    for (int p = 0; p < kFunctions; ++p) {
        const CellTriple dp = LocalOffset<Order>(p);
        const CellTriple a{cell.z + dp.z, cell.y + dp.y, cell.x + dp.x};
        for (int q = 0; q <= p; ++q) {
            const CellTriple dq = LocalOffset<Order>(q);
            system.AddEntry(a, {cell.z + dq.z, cell.y + dq.y, cell.x + dq.x}, entry(p, q));
        }
    }
}

// The cell along one axis of a coordinate inside [lo, hi], and t in it: a
// coordinate on the high face lies in the last cell at t = 1.
inline int32_t AxisCell(double coordinate, int32_t hi, double& t) noexcept
{
    const int32_t cell = std::min(hi - 1, static_cast<int32_t>(std::floor(coordinate)));
    t = coordinate - cell;
    return cell;
}

} // namespace Field3DDetail

// Adds each point's misfit (weight * pointFactor)^2 (f - value)^2 when the
// point maps into the cell box (faces included; NaN never does). Point
// records of either precision with x, y, z, value and weight; the sums are
// formed in double. With a progress item, asked whether to stop every 4096
// points, as the smoothing cells are.
template <int Order, class Real, class Point>
void AddValuePoints3D(FieldSystem3D<Order, Real>& system, const PointMap3D& map, double pointFactor,
                      const Point* points, int32_t count, StageProgress* progress = nullptr, double position = 0.0)
{
    constexpr int kFunctions = Order * Order * Order;
    const CellTriple lo = system.CellLow(), hi = system.CellHigh();
    if (hi.z <= lo.z || hi.y <= lo.y || hi.x <= lo.x)
        return; // no cell to hold a point
    for (int32_t i = 0; i < count; ++i) {
        if (progress && i % 4096 == 4095)
            ReportOrStop(*progress, position);
        const Point& point = points[i];
        const double x = point.x, y = point.y, z = point.z;
        double X = map.c * x + map.s * y + map.x0;
        double Y = map.c * y - map.s * x + map.y0;
        double Z = map.kz * z + map.z0;
        // A point on a face within rounding is on it (the slack worked out
        // only for points not plainly inside); a NaN coordinate fails.
        if (!(lo.x <= X && X <= hi.x && lo.y <= Y && Y <= hi.y && lo.z <= Z && Z <= hi.z)) {
            const double slack = kEdgeSlack<decltype(point.x)>;
            const double horizontal = std::max(std::fabs(map.c * x) + std::fabs(map.s * y) + std::fabs(map.x0),
                                               std::fabs(map.c * y) + std::fabs(map.s * x) + std::fabs(map.y0));
            const double vertical = std::fabs(map.kz * z) + std::fabs(map.z0);
            if (!SnapOntoAxis(X, lo.x, hi.x, EdgeSlack(slack, lo.x, hi.x, horizontal)) ||
                !SnapOntoAxis(Y, lo.y, hi.y, EdgeSlack(slack, lo.y, hi.y, horizontal)) ||
                !SnapOntoAxis(Z, lo.z, hi.z, EdgeSlack(slack, lo.z, hi.z, vertical)))
                continue;
        }
        double tz, ty, tx;
        using Field3DDetail::AxisCell;
        const CellTriple cell{AxisCell(Z, hi.z, tz), AxisCell(Y, hi.y, ty), AxisCell(X, hi.x, tx)};
        double bz[Order], by[Order], bx[Order];
        BSplineWeights::Values<Order>(tz, bz);
        BSplineWeights::Values<Order>(ty, by);
        BSplineWeights::Values<Order>(tx, bx);
        double basis[kFunctions];
        for (int p = 0; p < kFunctions; ++p) {
            const CellTriple d = Field3DDetail::LocalOffset<Order>(p);
            basis[p] = bz[d.z] * by[d.y] * bx[d.x];
        }
        const double weight = static_cast<double>(point.weight) * pointFactor;
        const double omega = weight * weight;
        Field3DDetail::AddCellPairs(system, cell, [&](int p, int q) { return omega * basis[p] * basis[q]; });
        const double target = omega * static_cast<double>(point.value);
        for (int p = 0; p < kFunctions; ++p) {
            const CellTriple d = Field3DDetail::LocalOffset<Order>(p);
            system.AddRhs({cell.z + d.z, cell.y + d.y, cell.x + d.x}, target * basis[p]);
        }
    }
}
