/*
 * Solves a field's linear system, with or without limits on the coefficients, and copies the
 * solution from the band's right-hand side into the field's own coefficient table. The checks come
 * first because the copy relies on the band and the field sharing that table and on the band's
 * window lying within it.
 */
#include "engine/field2d/CoefficientSolve.h"

#include "engine/solver/ValueLimits.h"

template <int N, class Real>
void SolveFieldSystem2D(FieldSystem2D& system, TreeSolver& solver, bool allowRelease, StageProgress& progress,
                        double lo, double hi, SplineField2D<Real>& field)
{
    const BandMatrix2D& band = system.band;
    const KnownRows<Real>* known = band.knownCoefficients.As<Real>();
    // The copy below writes through the field's rows at the band's offsets:
    // only the table the band reads its fixed coefficients from is safe.
    if (band.order != N || !known || known->rows != field.coefficients.rows ||
        known->rowCount != field.coefficients.rowCount || known->colCount != field.coefficients.colCount ||
        band.windowLow.row < band.tableLow.row || band.windowLow.col < band.tableLow.col ||
        band.windowHigh.row - band.tableLow.row > known->rowCount ||
        band.windowHigh.col - band.tableLow.col > known->colCount)
        throw KVS::EParam();

    if (!system.IsLimited()) {
        // Set only on this branch, which gives the system to the solver once; the limited branch
        // passes it on again to the limit iteration.
        system.termsReadOnce = true;
        solver.Solve(system, progress, lo, hi);
    } else {
        system.PrepareLimits();
        // The progress range is halved between the first solve and the limit iteration: from 0 to
        // 1, the solve reports up to 0.5 and the iteration covers the rest.
        const double mid = (lo + hi) * 0.5;
        solver.Solve(system, progress, lo, mid);
        IterateLimitConstraints(system.limits, solver, system, allowRelease, system.tolerance, progress, mid, hi,
                                system.limitPassLimit);
        system.ApplyLimits();
    }

    // The two tables start at different corners. If the table begins at row 10 and the window at
    // row 12, coefficient row 12 is read from row 0 of the right-hand side and written to row 2 of
    // the field. Coefficients outside the window are not touched by this copy.
    const CellPair O = band.tableLow, L = band.windowLow, H = band.windowHigh;
    for (int32_t i = L.row; i < H.row; ++i)
        for (int32_t j = L.col; j < H.col; ++j)
            field.coefficients.rows[i - O.row][j - O.col] = static_cast<Real>(band.rhs.rows[i - L.row][j - L.col]);
}

template void SolveFieldSystem2D<3, float>(FieldSystem2D&, TreeSolver&, bool, StageProgress&, double, double,
                                          SplineField2DF&);
template void SolveFieldSystem2D<3, double>(FieldSystem2D&, TreeSolver&, bool, StageProgress&, double, double,
                                           SplineField2DD&);
template void SolveFieldSystem2D<4, float>(FieldSystem2D&, TreeSolver&, bool, StageProgress&, double, double,
                                          SplineField2DF&);
template void SolveFieldSystem2D<4, double>(FieldSystem2D&, TreeSolver&, bool, StageProgress&, double, double,
                                           SplineField2DD&);
