/*
 * Solves a prepared field system and stores the result in the spline field it was built on.
 * Without limits a single solve is enough; with limits, an unconstrained solve is followed by
 * passes that enforce them. The solution arrives in the band's right-hand side table and is copied
 * from there into the field's coefficients.
 */
#include "engine/CoefficientSolve.h"

#include <type_traits>

#include "engine/ValueLimits.h"

namespace {

template <int N, class Real>
void Solve(FieldSystem2D& system, TreeSolver& solver, bool allowRelease, StageProgress& progress, double lo,
           double hi, SplineField2D<Real>& field)
{
    const BandMatrix2D& band = system.band;
    const KnownCoefficientTable& known = band.knownCoefficients;
    // The copy below writes through the field's rows at the band's offsets:
    // only the table the band reads its fixed coefficients from is safe.
    if (band.order != N || known.isFloat != std::is_same_v<Real, float> ||
        known.rows != reinterpret_cast<const void* const*>(field.coefficients.rows) ||
        known.rowCount != field.coefficients.rowCount || known.colCount != field.coefficients.colCount ||
        band.windowLow.row < band.tableLow.row || band.windowLow.col < band.tableLow.col ||
        band.windowHigh.row - band.tableLow.row > known.rowCount ||
        band.windowHigh.col - band.tableLow.col > known.colCount)
        throw KVS::EParam();

    if (!system.IsLimited()) {
        // A single solve takes the whole progress range.
        solver.Solve(system, progress, lo, hi);
    } else {
        system.PrepareLimits();
        // The first solve and the limit passes get half the progress range each: from 0.2 to 0.8
        // they meet at 0.5.
        const double mid = (lo + hi) * 0.5;
        solver.Solve(system, progress, lo, mid);
        // Runs after the plain solve, so the passes start from an unconstrained solution.
        IterateLimitConstraints(system.limits, solver, system, allowRelease, system.tolerance, progress, mid, hi,
                                system.limitPassLimit);
        system.ApplyLimits();
    }

    // The two tables start at different corners: with the table at row 10 and the window at row
    // 12, row 12 is row 2 of the field but row 0 of the solution. Coefficients outside the window
    // keep their known values.
    const CellPair O = band.tableLow, L = band.windowLow, H = band.windowHigh;
    for (int32_t i = L.row; i < H.row; ++i)
        for (int32_t j = L.col; j < H.col; ++j)
            field.coefficients.rows[i - O.row][j - O.col] = static_cast<Real>(band.rhs.rows[i - L.row][j - L.col]);
}

} // namespace

// Only the order is spelled out in these four; the precision is deduced from the field.
void SolveFieldSystem2DQuadF(FieldSystem2D& system, TreeSolver& solver, bool allowRelease, StageProgress& progress,
                             double lo, double hi, SplineField2DF& field)
{
    Solve<3>(system, solver, allowRelease, progress, lo, hi, field);
}
void SolveFieldSystem2DQuadD(FieldSystem2D& system, TreeSolver& solver, bool allowRelease, StageProgress& progress,
                             double lo, double hi, SplineField2DD& field)
{
    Solve<3>(system, solver, allowRelease, progress, lo, hi, field);
}
void SolveFieldSystem2DCubicF(FieldSystem2D& system, TreeSolver& solver, bool allowRelease, StageProgress& progress,
                              double lo, double hi, SplineField2DF& field)
{
    Solve<4>(system, solver, allowRelease, progress, lo, hi, field);
}
void SolveFieldSystem2DCubicD(FieldSystem2D& system, TreeSolver& solver, bool allowRelease, StageProgress& progress,
                              double lo, double hi, SplineField2DD& field)
{
    Solve<4>(system, solver, allowRelease, progress, lo, hi, field);
}
