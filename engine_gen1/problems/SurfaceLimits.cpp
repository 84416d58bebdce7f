/*
 * Solves a surface under upper and lower bounds on its coefficients and on single points.
 * SolveSurface drives the rest: PrepareLimits settles the bounds that leave nothing to choose, the
 * solver makes a first solution, the limit loop corrects it, ApplyLimits may clamp it, and the
 * result is rounded into the caller's array. The steps share the problem's flag bytes, where 1
 * means a lower bound, 2 an upper one and 4 a bound the loop may still turn into a row. They also
 * share Rhs(), which holds the solution once the solver has run, so their order matters.
 */
#include "engine_gen1/problems/SurfaceLimits.h"

#include <algorithm>
#include <cmath>

#include "base/Exceptions.h"
#include "engine/solver/ActiveSetLoop.h"
#include "engine_gen1/problems/LimitFixing.h"

namespace TSRO {

bool HasLimits(const SurfaceProblem& problem) noexcept
{
    // The bound arrays stay empty until a first bound of their kind is stored, so a count above
    // zero means that some coefficient has one.
    return problem.upper.count > 0 || problem.lower.count > 0 || problem.limitItems.count > 0;
}

void PrepareLimits(SurfaceProblem& problem)
{
    SurfaceProblem& p = problem;
    const CellPair lo = p.WindowLow(), hi = p.WindowHigh();
    if (p.upper.count > 0 && p.lower.count > 0) {
        for (int32_t i = lo.row; i < hi.row; ++i)
            for (int32_t j = lo.col; j < hi.col; ++j) {
                const KVS::IntPair ids = p.NodeIds(i, j);
                for (int32_t id = ids.first; id < ids.second; ++id) {
                    if ((p.flags.items[id] & 3) != 3)
                        continue;
                    const double u = p.upper.items[id], l = p.lower.items[id];
                    if (!LimitsLeaveNoRoom(u, l, p.upperMargin, p.lowerMargin))
                        continue;
                    // The mask is made at the first fixed coefficient; IsFixed reads an empty mask
                    // as nothing fixed.
                    if (p.fixedMask.count == 0)
                        KVS::AssignRepeated(p.fixedMask, p.WindowUnknownCount(), uint8_t(0));
                    // id numbers the coefficients of the whole surface, while the mask and Rhs()
                    // go by window unknown, hence the change of index.
                    const int32_t w = p.NodeStart(i, j) + (id - ids.first);
                    p.fixedMask.items[w] = 1;
                    p.Rhs()[w] = FixedLimitValue(u, l, p.upperMargin, p.lowerMargin);
                    // Dropping bit 4 keeps the loop from adding a row for an unknown that no
                    // longer moves; bits 1 and 2 still say which bounds exist.
                    p.flags.items[id] &= 3;
                }
            }
    }

    // A point's value is a weighted mean of its nine coefficients, so where
    // all of them have a limit of one kind the point gets the bound their
    // limits imply: its own bound is tightened to it or, when it had none
    // of that kind, it is given that bound. Its other bound is clamped so
    // that the two never cross the wrong way; where they meet, the point is
    // held exactly below.
    for (int32_t k = 0; k < p.limitItems.count; ++k) {
        LimitItem& item = p.limitItems.items[k];
        bool allUpper = p.upper.count > 0, allLower = p.lower.count > 0;
        for (int32_t s = 0; s < 9; ++s) {
            const uint8_t f = p.flags.items[p.ItemCoefficient(item, s)];
            allUpper = allUpper && (f & 2);
            allLower = allLower && (f & 1);
        }
        if (allUpper) {
            double w = 0.0;
            for (int32_t s = 0; s < 9; ++s)
                w += item.weights[s] * p.upper.items[p.ItemCoefficient(item, s)];
            w -= p.upperMargin;
            if (item.flags & 2) {
                item.upper = std::min(item.upper, w);
            } else {
                item.upper = w;
                item.flags |= 6;
            }
            // An implied upper bound of 10 brings an own lower bound of 12 down to 10. The two
            // then meet, and unless the lower step changes them the point is held at 10.
            if (item.flags & 1)
                item.lower = std::min(item.lower, w);
        }
        if (allLower) {
            double w = 0.0;
            for (int32_t s = 0; s < 9; ++s)
                w += item.weights[s] * p.lower.items[p.ItemCoefficient(item, s)];
            w += p.lowerMargin;
            if (item.flags & 1) {
                item.lower = std::max(item.lower, w);
            } else {
                item.lower = w;
                item.flags |= 5;
            }
            // Coming second, the lower side wins a conflict: implied bounds of 4 above and 6 below
            // first give upper 4 and lower 6, then upper is raised to 6.
            if (item.flags & 2)
                item.upper = std::max(item.upper, w);
        }
    }

    int32_t exactGroup = -1;
    for (int32_t k = 0; k < p.limitItems.count; ++k) {
        LimitItem& item = p.limitItems.items[k];
        if (!(item.flags & 3))
            continue;
        bool free = false;
        for (int32_t s = 0; s < 9 && !free; ++s) {
            const SheetRef ref{item.cell.row + s / 3, item.cell.col + s % 3, item.sheets[s]};
            // IsFixed may look up a window index, which throws for a node outside, so InWindow is
            // tested first. The fixed mask must be finished by now, which is why the coefficients
            // are handled before the points.
            free = p.InWindow(ref.i, ref.j) && !p.IsFixed(ref);
        }
        if (!free) {
            item.flags &= 3;
            continue;
        }
        if ((item.flags & 3) == 3 && item.upper <= item.lower) {
            // Without bit 4 the loop leaves the point to its exact row instead of adding a second
            // one. Bounds of 3 above and 5 below are held at 4.
            item.flags &= 3;
            if (exactGroup < 0)
                exactGroup = p.NewGroup();
            p.AddStencilGroupRow(exactGroup, item.cell, item.sheets, item.weights, 0.0,
                                 0.5 * (item.upper + item.lower));
        }
    }
}

void IterateSurfaceLimits(SurfaceLimitSet& limits, ActiveSetInterface<MultiCellProblem>& solver,
                          SurfaceProblem& problem, bool allowRelease, double tolerance, StageProgress& progress,
                          double from, double to, int32_t passLimit)
{
    limits.Iterate(solver, problem, allowRelease, tolerance, progress, from, to, passLimit,
                   LimitPassReport::BeforeEachPass);
}

void ApplyLimits(SurfaceProblem& problem)
{
    SurfaceProblem& p = problem;
    if (!p.clampAfterSolve)
        return;
    const CellPair lo = p.WindowLow(), hi = p.WindowHigh();
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j) {
            const KVS::IntPair ids = p.NodeIds(i, j);
            for (int32_t id = ids.first; id < ids.second; ++id) {
                const SheetRef ref{i, j, id - ids.first};
                // A fixed unknown keeps the value PrepareLimits chose for it.
                if (p.IsFixed(ref))
                    continue;
                double& x = p.Rhs()[p.WindowIndex(ref)];
                if (p.upper.count > 0 && (p.flags.items[id] & 2)) {
                    const double u = p.upper.items[id] - p.upperMargin;
                    // The negated test also replaces a NaN by the bound.
                    if (!(x <= u))
                        x = u;
                }
                if (p.lower.count > 0 && (p.flags.items[id] & 1)) {
                    const double l = p.lower.items[id] + p.lowerMargin;
                    // Lower comes last and wins where the band is crossed: with u 4 and l 5, an x
                    // of 6 becomes 4 and then 5.
                    if (x < l)
                        x = l;
                }
            }
        }
}

void SolveSurface(SurfaceProblem& problem, ActiveSetInterface<MultiCellProblem>& solver, bool allowRelease,
                  StageProgress& progress, double from, double to, float* coefficients, int32_t passLimit)
{
    if (HasLimits(problem)) {
        PrepareLimits(problem);
        const double mid = ProgressPoint(from, to, 0.5);
        solver.Solve(problem, progress, from, mid);
        IterateSurfaceLimits(problem.limits, solver, problem, allowRelease, problem.tolerance, progress, mid, to,
                             passLimit);
        ApplyLimits(problem);
    } else {
        solver.Solve(problem, progress, from, to);
    }
    // An exception from the steps above skips this loop, so the output array is not half written.
    // Numbers of nodes outside the window are left alone.
    const CellPair lo = problem.WindowLow(), hi = problem.WindowHigh();
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j) {
            const KVS::IntPair ids = problem.NodeIds(i, j);
            for (int32_t id = ids.first; id < ids.second; ++id)
                coefficients[id] = float(problem.Rhs()[problem.NodeStart(i, j) + (id - ids.first)]);
        }
}

} // namespace TSRO
