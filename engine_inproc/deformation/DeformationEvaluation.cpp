/*
 * Evaluates a fitted displacement field in two ways. One samples a given coefficient grid with
 * quadratic or linear B-spline weights on a lattice of U steps per cell and returns a table of
 * world points. The other maps single points or cell corners with the two grids of the fit,
 * bilinearly within a cell and linearly between depth z0 (grids[0]) and z1 (grids[1]). Both add
 * the displacement in grid coordinates and convert to world coordinates last. The sampling route
 * checks the grid's size, while the point route relies on grids that fill the window.
 */
#include <algorithm>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "engine/spline/Containers.h"
#include "engine_inproc/deformation/FitResult.h"

namespace InProcess {

namespace {

struct WorldXY {
    double x;
    double y;
};

WorldXY World(const FitGridMap& m, double gx, double gy) noexcept
{
    return WorldXY{gx * m.step + gy * m.stepSin + m.originX, gy * m.step - gx * m.stepSin + m.originY};
}

double ClampedDepth(const FitResult& f, double z) noexcept
{
    // Outside z0..z1 the displacement of the nearer end is used, not an extrapolated one.
    return std::min(std::max(z, double(f.z0)), double(f.z1));
}

const Displacement& At(const DisplacementGrid& g, const CellWindow& w, int32_t row, int32_t col) noexcept
{
    // row and col count from the same zero as the window, the grid from the window's lower corner.
    // Nothing is checked here: callers clamp or test sizes first.
    return g.rows[row - w.lower.row][col - w.lower.col];
}

// Uniform B-spline weights at offset t in 0..1 of a cell; they add up to 1. The quadratic ones are
// (0.5, 0.5, 0) at t = 0 and (0, 0.5, 0.5) at t = 1, so neighbouring cells, whose coefficients are
// one apart, meet without a jump.
template <int K>
void Basis(double t, double* out) noexcept
{
    if constexpr (K == 3) {
        out[0] = 0.5 - t + t * t / 2;
        out[1] = t + 0.5 - t * t;
        out[2] = t * t / 2;
    } else {
        out[0] = 1 - t;
        out[1] = t;
    }
}

template <int K>
LatticeTable Evaluate(const FitResult& f, const DisplacementGrid& grid, float z, int32_t U)
{
    if (U <= 0 || U > kFinePerCell)
        throw KVS::EInternal();
    const CellWindow& w = f.window;
    // K weights reach K - 1 coefficients past the last cell: 4 cell rows need 6 grid rows for K =
    // 3 and 5 for K = 2.
    const int32_t cellRows = w.upper.row - w.lower.row, cellCols = w.upper.col - w.lower.col;
    // The grid is read over every coefficient of the window.
    if (!grid.rows || grid.rowCount < int64_t(cellRows) + K - 1 || grid.colCount < int64_t(cellCols) + K - 1)
        throw KVS::ERange();
    int32_t rows = 0, cols = 0;
    if (KVS::MulInt32Checked(&cols, cellCols, U) || KVS::IncInt32Checked(&cols, cols) || KVS::MulInt32Checked(&rows, cellRows, U) ||
        KVS::IncInt32Checked(&rows, rows))
        throw KVS::EOverflow();
    if (rows < 0 || cols < 0)
        throw KVS::ERange();

    KVS::OwnedBlock<double> basis(int32_t((int64_t(U) + 1) * K));
    for (int32_t n = 0; n <= U; ++n)
        Basis<K>(double(n) / double(U), basis.Get() + int64_t(n) * K);

    OwnedTable2D<LatticePoint> table(AllocTable2D<LatticePoint>(rows, cols), rows, cols);
    const double inv = 1.0 / U;
    for (int32_t row = w.lower.row; row < w.upper.row; ++row) {
        // A cell's last lattice row is the first row of the next cell, so just the last cell
        // writes it: 2 cells with U = 4 write 4 + 5 = 9 rows.
        const int32_t aEnd = row + 1 == w.upper.row ? U + 1 : U;
        for (int32_t col = w.lower.col; col < w.upper.col; ++col) {
            const int32_t bEnd = col + 1 == w.upper.col ? U + 1 : U;
            for (int32_t a = 0; a < aEnd; ++a) {
                const double* by = basis.Get() + int64_t(a) * K;
                for (int32_t b = 0; b < bEnd; ++b) {
                    const double* bx = basis.Get() + int64_t(b) * K;
                    double du = 0.0, dv = 0.0;
                    for (int i = 0; i < K; ++i) {
                        double su = 0.0, sv = 0.0;
                        for (int j = 0; j < K; ++j) {
                            const Displacement& d = At(grid, w, row + i, col + j);
                            su += bx[j] * d.u;
                            sv += bx[j] * d.v;
                        }
                        du += by[i] * su;
                        dv += by[i] * sv;
                    }
                    // The displacement is in cells: row 2, a = 1, U = 4 and dv = 0.5 give (8 + 1 +
                    // 2) / 4 = 2.75.
                    const double gy = (double(row) * U + a + dv * U) * inv;
                    const double gx = (double(col) * U + b + du * U) * inv;
                    const WorldXY p = World(f.map, gx, gy);
                    // z is copied into the points and does not choose or blend the grid; the
                    // caller has to pass the grid that belongs to it.
                    table.rows[int64_t(row - w.lower.row) * U + a][int64_t(col - w.lower.col) * U + b] =
                        LatticePoint{float(p.x), float(p.y), z};
                }
            }
        }
    }
    return table.Release();
}

// The bilinear lookup of MapPoint: the cell of the clamped position and the
// offsets in it.
struct Lookup {
    int32_t row;
    int32_t col;
    double tx;
    double ty;
};

Lookup LookupOf(const FitResult& f, double gx, double gy) noexcept
{
    // Positions outside the window are moved to its border, so they take the displacement found
    // there. The caller goes on with its own unclamped gx and gy.
    const CellWindow& w = f.window;
    const double px = std::min(std::max(gx, double(w.lower.col)), double(w.upper.col));
    const double py = std::min(std::max(gy, double(w.lower.row)), double(w.upper.row));
    const CellPair cell = PointToCell(w, px, py);
    return Lookup{cell.row, cell.col, px - cell.col, py - cell.row};
}

struct Pair2 {
    double u;
    double v;
};

Pair2 Bilinear(const FitResult& f, const DisplacementGrid& g, const Lookup& l) noexcept
{
    // Reads the grid entries as values at the cell corners, the same as the linear weights in
    // Evaluate<2>. The grid must reach one row and column beyond the cell.
    const Displacement& d00 = At(g, f.window, l.row, l.col);
    const Displacement& d01 = At(g, f.window, l.row, l.col + 1);
    const Displacement& d10 = At(g, f.window, l.row + 1, l.col);
    const Displacement& d11 = At(g, f.window, l.row + 1, l.col + 1);
    auto blend = [&](double a, double b, double c, double d) {
        return (a * (1 - l.tx) + b * l.tx) * (1 - l.ty) + (c * (1 - l.tx) + d * l.tx) * l.ty;
    };
    return Pair2{blend(d00.u, d01.u, d10.u, d11.u), blend(d00.v, d01.v, d10.v, d11.v)};
}

// The differences along gx and gy of u (first) and v (second).
struct Slopes {
    double ux;
    double uy;
    double vx;
    double vy;
};

Slopes Differences(const FitResult& f, const DisplacementGrid& g, const Lookup& l) noexcept
{
    const Displacement& d00 = At(g, f.window, l.row, l.col);
    const Displacement& d01 = At(g, f.window, l.row, l.col + 1);
    const Displacement& d10 = At(g, f.window, l.row + 1, l.col);
    const Displacement& d11 = At(g, f.window, l.row + 1, l.col + 1);
    auto alongX = [&](double a, double b, double c, double d) { return (b - a) * (1 - l.ty) + (d - c) * l.ty; };
    auto alongY = [&](double a, double b, double c, double d) {
        return (c * (1 - l.tx) + d * l.tx) - (a * (1 - l.tx) + b * l.tx);
    };
    return Slopes{alongX(d00.u, d01.u, d10.u, d11.u), alongY(d00.u, d01.u, d10.u, d11.u),
                  alongX(d00.v, d01.v, d10.v, d11.v), alongY(d00.v, d01.v, d10.v, d11.v)};
}

// d1 (zc - z0) + d0 (z1 - zc), over z1 - z0.
double Blend(const FitResult& f, double zc, double d0, double d1) noexcept
{
    // With z0 = 0, z1 = 10, zc = 2.5, d0 = 1 and d1 = 5 the result is (12.5 + 7.5) / 10 = 2. z0
    // and z1 must differ.
    return (d1 * (zc - f.z0) + d0 * (f.z1 - zc)) * (1.0 / (double(f.z1) - f.z0));
}

} // namespace

LatticeTable EvaluateSurface3(const FitResult& fit, const DisplacementGrid& grid, float z, int32_t U)
{
    return Evaluate<3>(fit, grid, z, U);
}

LatticeTable EvaluateSurface2(const FitResult& fit, const DisplacementGrid& grid, float z, int32_t U)
{
    return Evaluate<2>(fit, grid, z, U);
}

void FitResult::CellCornersAtDepth(const FitResult& f, int32_t row, int32_t col, double z, WorldCorner out[4])
{
    const CellWindow& w = f.window;
    // A cell outside the window borrows the displacements of the nearest cell inside, while its
    // position below still uses the given row and col.
    const int32_t r = std::min(std::max(row, w.lower.row), w.upper.row - 1);
    const int32_t c = std::min(std::max(col, w.lower.col), w.upper.col - 1);
    const double s = (ClampedDepth(f, z) - f.z0) * (1.0 / (double(f.z1) - f.z0));
    static constexpr int kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        const int di = kCorners[k][0], dj = kCorners[k][1];
        const Displacement& A = At(f.grids[0], w, r + di, c + dj);
        const Displacement& B = At(f.grids[1], w, r + di, c + dj);
        const double gx = double(col) + dj + A.u + (double(B.u) - A.u) * s;
        const double gy = double(row) + di + A.v + (double(B.v) - A.v) * s;
        const WorldXY p = World(f.map, gx, gy);
        out[k] = WorldCorner{p.x, p.y};
    }
}

MappedPoint FitResult::MapPoint(const FitResult& f, double x, double y, double z)
{
    const FitGridMap& m = f.map;
    // This undoes World only if the map's inverse fields match its forward ones, with invStepSin =
    // -stepSin / (step * step + stepSin * stepSin).
    const double gx = x * m.invStep + y * m.invStepSin + m.offsetX;
    const double gy = y * m.invStep - x * m.invStepSin + m.offsetY;
    const Lookup l = LookupOf(f, gx, gy);
    const Pair2 d0 = Bilinear(f, f.grids[0], l), d1 = Bilinear(f, f.grids[1], l);
    const double zc = ClampedDepth(f, z);
    // The displacement is added to the true position, not to the clamped one, and z is returned as
    // given, even outside z0..z1.
    const WorldXY p = World(m, gx + Blend(f, zc, d0.u, d1.u), gy + Blend(f, zc, d0.v, d1.v));
    return MappedPoint{p.x, p.y, z};
}

MappedPointWithNormal FitResult::MapPointWithNormal(const FitResult& f, double x, double y, double z, double gzx,
                                                    double gzy)
{
    const MappedPoint p = MapPoint(f, x, y, z);
    const FitGridMap& m = f.map;
    // MapPoint does not hand out its lookup, so it is worked out again here; the two formulas have
    // to stay the same.
    const double gx = x * m.invStep + y * m.invStepSin + m.offsetX;
    const double gy = y * m.invStep - x * m.invStepSin + m.offsetY;
    const Lookup l = LookupOf(f, gx, gy);
    const Slopes s0 = Differences(f, f.grids[0], l), s1 = Differences(f, f.grids[1], l);
    const double zc = ClampedDepth(f, z);
    const double dux = Blend(f, zc, s0.ux, s1.ux), duy = Blend(f, zc, s0.uy, s1.uy);
    const double dvx = Blend(f, zc, s0.vx, s1.vx), dvy = Blend(f, zc, s0.vy, s1.vy);
    const double ux = m.invStep * dux - m.invStepSin * duy, uy = m.invStep * duy + m.invStepSin * dux;
    const double vx = m.invStep * dvx - m.invStepSin * dvy, vy = m.invStep * dvy + m.invStepSin * dvx;
    return MappedPointWithNormal{p.x,
                                 p.y,
                                 p.z,
                                 uy * gzy - gzx * (1 + vy),
                                 gzx * vx - (1 + ux) * gzy,
                                 (1 + ux) * (1 + vy) - uy * vx};
}

} // namespace InProcess
