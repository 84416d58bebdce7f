/*
 * Solves a package's layers under their limits and writes the result back. SolveAndStore first
 * solves without new limit rows, then runs the limit loop, which turns violated limits into solver
 * rows, then lets EnforceGaps push the layers apart and stores them. Layer m at unknown u is item
 * m * N + u, and bit m of activeMask[u] is set while that layer is free there. Violation measures
 * one limit, WorstViolation picks between a layer's two, and both the count and the choice of new
 * rows rest on it.
 */
#include "engine_gen1/problems/PackageLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Exceptions.h"
#include "engine/solver/ActiveSetLoop.h"
#include "engine/solver/ValueLimits.h"
#include "engine_gen1/meshes/CellPartStencils.h"

namespace TSRO {

// Positive means violated, and NaN that the limit does not exist here. Values grow downwards: a
// layer must stay at or above the upper bound plus its distance, and at or below the lower bound
// minus its distance.
double PackageProblem::Violation(PackageLimitKind kind, int32_t m, int32_t u) const noexcept
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (kind) {
    case PackageLimitKind::Lower:
        if (!nextConformable.items[m] || !HasLowerBound())
            return nan;
        return Solution(m, u) - (lowerBound_.items[u] - distanceBelow.items[m]);
    case PackageLimitKind::Upper:
        if (m != 0 || !previousConformable.items[0] || !HasUpperBound())
            return nan;
        return (upperBound_.items[u] + distanceAbove.items[0]) - Solution(0, u);
    case PackageLimitKind::Pair:
        // A pair limit belongs to the lower layer of the two and needs both to be conformable
        // towards each other.
        if (m == 0 || !previousConformable.items[m] || !nextConformable.items[m - 1])
            return nan;
        // With the layer above at 100, its gap 5, this layer at 103 and its gap 2, the result is
        // 105 - 101 = 4.
        return (Solution(m - 1, u) + gapNext.items[m - 1]) - (Solution(m, u) - gapPrevious.items[m]);
    default:
        return nan;
    }
}

PackageLimitKind PackageProblem::WorstViolation(int32_t m, int32_t u, double& amount) const noexcept
{
    PackageLimitKind worst = PackageLimitKind::None;
    amount = 0.0;
    // Layer 0 has no layer above it in the package, so the surface above the package takes that
    // place.
    const PackageLimitKind kinds[2] = {PackageLimitKind::Lower,
                                       m == 0 ? PackageLimitKind::Upper : PackageLimitKind::Pair};
    for (const PackageLimitKind kind : kinds) {
        const double a = Violation(kind, m, u);
        // NaN fails the first comparison, so a missing limit is never chosen. On equal amounts the
        // lower limit stays, being tested first.
        if (a > releaseThreshold && (worst == PackageLimitKind::None || a > amount)) {
            worst = kind;
            amount = a;
        }
    }
    return worst;
}

KVS::Owned<LsqConstraintRow> PackageProblem::LimitRow(PackageLimitKind kind, int32_t m, const LayerSheetRef& at) const
{
    const int32_t u = Unknown(at);
    switch (kind) {
    case PackageLimitKind::Lower:
        // The lower limit with its sign turned: for bound 50 and distance 4, x <= 46 becomes -x >=
        // -46.
        return KVS::MakeOwned<TsroBoundRow>(*this, at, -1.0, distanceBelow.items[m] - lowerBound_.items[u]);
    case PackageLimitKind::Upper:
        return KVS::MakeOwned<TsroBoundRow>(*this, at, 1.0, upperBound_.items[u] + distanceAbove.items[0]);
    case PackageLimitKind::Pair:
        // The layer's value minus that of the layer above is set against the same difference of
        // distances that EnforceGaps uses.
        return KVS::MakeOwned<TsroGapRow>(*this, at, 1.0, LayerSheetRef{at.i, at.j, at.index, m - 1}, -1.0,
                              distanceAbove.items[m] - distanceAbove.items[m - 1]);
    default:
        throw KVS::EInternal();
    }
}

// Counts layers at unknowns, not limits: a layer that violates two limits counts once. Neighbours
// are not weighed against each other as in ActivateViolated, so the count can exceed the rows one
// pass adds.
int32_t PackageLimits::CountViolated()
{
    const PackageProblem& p = problem_;
    int32_t count = 0;
    for (int32_t u = 0; u < p.N(); ++u) {
        const int32_t mask = p.activeMask.items[u];
        for (int32_t m = 0; m < p.LayerCount(); ++m) {
            double amount;
            if ((mask >> m) & 1 && p.WorstViolation(m, u, amount) != PackageLimitKind::None)
                ++count;
        }
    }
    return count;
}

void PackageLimits::ActivateViolated(ActiveSetInterface<LayeredMultiCellProblem>& solver)
{
    PackageProblem& p = problem_;
    const KVG::FaultCellPieces& pieces = *p.Base().pieces;
    const CellPair lo = p.WindowLow(), hi = p.WindowHigh();
    const CellPair cellLow = p.CellLow(), cellHigh = p.CellHigh();
    const int32_t N = p.N(), M = p.LayerCount();
    // Each free limit's worst violation is read once per pass: a stencil
    // neighbourhood looks at every unknown up to nine times. Rows go to the
    // solver, which leaves the solution and the masks alone until the pass
    // is over.
    KVS::Reset(worst_, N * M);
    KVS::Reset(worstKind_, N * M);
    for (int32_t m = 0; m < M; ++m) {
        Heed(uint64_t(N));
        for (int32_t u = 0; u < N; ++u) {
            double a = 0.0;
            const PackageLimitKind kind =
                (p.activeMask.items[u] >> m) & 1 ? p.WorstViolation(m, u, a) : PackageLimitKind::None;
            // Layers follow one another: with N = 100, layer 2 at unknown 7 is stored at 207.
            worst_.items[m * N + u] = a;
            worstKind_.items[m * N + u] = kind;
        }
    }
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j) {
            const int32_t count = p.UnknownCount(CellPair{i, j});
            Heed(uint64_t(count * M));
            for (int32_t k = 0; k < count; ++k) {
                // u numbers the unknowns of the window, id the coefficient in the layout the
                // stencils refer to; both are needed below.
                const int32_t u = p.NodeStart(i, j) + k;
                const int32_t id = p.CoefficientId(i, j, k);
                for (int32_t m = 0; m < M; ++m) {
                    const PackageLimitKind kind = worstKind_.items[m * N + u];
                    if (kind == PackageLimitKind::None)
                        continue;
                    // Of the unknowns that share a stencil with u only the
                    // worst violated gets a row in this pass: a row moves its
                    // neighbours too. An equal one goes to the first met, in
                    // the order of the cells, their parts and the stencils.
                    Heed(27);
                    FirstLargest first(worst_.items[m * N + u]);
                    // A cell's stencil covers 3 x 3 nodes from its own corner, so node row 5 is
                    // reached from cell rows 3, 4 and 5, clipped to the cells of the window.
                    for (int32_t r = std::max(cellLow.row, i - 2); r <= std::min(i, cellHigh.row - 1) && first.Open();
                         ++r)
                        for (int32_t c = std::max(cellLow.col, j - 2);
                             c <= std::min(j, cellHigh.col - 1) && first.Open(); ++c) {
                            const KVS::IntPair parts = pieces.cellParts.rows[r - cellLow.row][c - cellLow.col];
                            for (int32_t part = parts.first; part < parts.second && first.Open(); ++part) {
                                const int32_t* stencil = KVG::PartStencil(pieces, part);
                                // Slot of this node in the cell's stencil: node (5, 7) seen from
                                // cell (4, 5) is 1 * 3 + 2 = 5. The loop over t turns slots back
                                // into nodes the same way.
                                const int32_t s = (i - r) * 3 + (j - c);
                                // A node may carry several coefficients, and a part that uses
                                // another one here does not tie u to its neighbours.
                                if (stencil[s] != id)
                                    continue;
                                for (int32_t t = 0; t < 9 && first.Open(); ++t) {
                                    const int32_t vi = r + t / 3, vj = c + t % 3;
                                    // Stencil nodes outside the window have no unknown to compare
                                    // with.
                                    if (!p.InWindow(vi, vj))
                                        continue;
                                    // Turns a coefficient number back into an unknown: if the
                                    // node's first coefficient is 40 and its first unknown 12,
                                    // coefficient 41 is unknown 13.
                                    const int32_t v =
                                        p.NodeStart(vi, vj) + (stencil[t] - p.CoefficientId(vi, vj, 0));
                                    if (worstKind_.items[m * N + v] != PackageLimitKind::None)
                                        first.See(worst_.items[m * N + v], v == u);
                                }
                            }
                        }
                    if (!first.Won())
                        continue;
                    const KVS::Owned<LsqConstraintRow> row = p.LimitRow(kind, m, LayerSheetRef{i, j, k, m});
                    // The item number passed along is the one MarkHeld and MarkFree take apart
                    // again.
                    AddRow(solver, p, *row, m * N + u);
                }
            }
        }
}

void PackageLimits::MarkFree(const int32_t& item)
{
    const int32_t N = problem_.N();
    // N is tested first because the next test divides by it.
    if (N <= 0 || item < 0 || item / N >= problem_.LayerCount())
        throw KVS::ERange();
    // With N = 100, item 207 sets bit 2 of unknown 7. The shift is unsigned so that bit 31 can be
    // formed as well.
    problem_.activeMask.items[item % N] |= int32_t(uint32_t(1) << (item / N));
}

void PackageLimits::MarkHeld(const int32_t& item)
{
    const int32_t N = problem_.N();
    if (N <= 0 || item < 0 || item / N >= problem_.LayerCount())
        throw KVS::ERange();
    // One bit stands for all limits of the layer at this unknown, so while it is cleared neither
    // CountViolated nor ActivateViolated looks at any of them.
    problem_.activeMask.items[item % N] &= ~int32_t(uint32_t(1) << (item / N));
}

void PackageProblem::EnforceGaps()
{
    if (!enforceGaps)
        return;
    for (int32_t u = 0; u < N_; ++u) {
        if (Squeezed(u))
            continue;
        // The layers must be taken from the top down, since each is measured against the one above
        // after that one has moved.
        for (int32_t m = 0; m < M_; ++m) {
            double& x = Solution(m, u);
            if (nextConformable.items[m] && HasLowerBound())
                x = std::min(x, lowerBound_.items[u] - distanceBelow.items[m]);
            // Comes after the lower bound, so where the two conflict the upper bound decides; the
            // gap to the layer above likewise has the last word for deeper layers.
            if (m == 0 && HasUpperBound())
                x = std::max(x, upperBound_.items[u] + distanceAbove.items[0]);
            // No tolerance applies here, so violations too small for the limit loop are corrected
            // too.
            if (m > 0 && x - gapPrevious.items[m] < Solution(m - 1, u) + gapNext.items[m - 1])
                x = Solution(m - 1, u) + distanceAbove.items[m] - distanceAbove.items[m - 1];
        }
    }
}

void PackageProblem::Store() const
{
    for (int32_t i = nodeLow_.row; i < nodeHigh_.row; ++i)
        for (int32_t j = nodeLow_.col; j < nodeHigh_.col; ++j)
            for (int32_t k = 0; k < NodeCount(i, j); ++k) {
                const int32_t u = NodeStart(i, j) + k;
                for (int32_t m = 0; m < M_; ++m)
                    layers_.items[m][CoefficientId(i, j, k)] = float(Solution(m, u));
            }
}

void IterateLimits(LsqLimitActiveSet<LayeredMultiCellProblem, int32_t>& limits,
                   ActiveSetInterface<LayeredMultiCellProblem>& solver, LayeredMultiCellProblem& problem,
                   bool releaseRows, double threshold, StageProgress& progress, double from, double to,
                   int32_t passLimit)
{
    limits.Iterate(solver, problem, releaseRows, threshold, progress, from, to, passLimit,
                   LimitPassReport::BeforeEachPass);
}

void SolveAndStore(PackageProblem& problem, ActiveSetInterface<LayeredMultiCellProblem>& solver, bool releaseRows,
                   StageProgress& progress, double from, double to, int32_t passLimit)
{
    if (problem.HasLimits()) {
        // The first solve and the limit loop each get half of the progress range: 0.2 to 0.8 is
        // split at 0.5.
        const double mid = (to - from) * 0.5 + from;
        solver.Solve(problem, progress, from, mid);
        IterateLimits(problem.limits, solver, problem, releaseRows, problem.releaseThreshold, progress, mid, to,
                      passLimit);
        // Has to follow the loop, which solves anew, and precede Store, which copies the solution
        // as it stands.
        problem.EnforceGaps();
    } else {
        solver.Solve(problem, progress, from, to);
    }
    problem.Store();
}

} // namespace TSRO
