// The engine's active-set loop driving LsqSolver: lower limits on the
// coefficients of a kind-0 adapter held by bound rows until none is violated
// and every held row pushes the right way; the pass cap and an abort.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/solver/LsqActiveSet.h"
#include "engine_gen1/solver/MatrixAdapter.h"

using namespace TSRO;

namespace {

class Surface final : public MatrixAdapter {
public:
    // With 0 outside the window, couplings across its edge leave the right-hand sides unchanged.
    double FixedValue(CellPair) const override { return 0.0; }
};

// A smoothing system pulled towards a bowl that dips below 0 in the middle.
void Fill(Surface& s, int32_t n)
{
    s.Init(CellPair{0, 0}, CellPair{n, n});
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            // The diagonal 4.2 exceeds the sum 4 of the four neighbour couplings, which keeps the
            // matrix positive definite. Each neighbour pair is entered once, from its later
            // position.
            s.AddEntry(CellPair{i, j}, CellPair{i, j}, 4.2);
            s.AddEntry(CellPair{i, j}, CellPair{i, j - 1}, -1.0);
            s.AddEntry(CellPair{i, j}, CellPair{i - 1, j}, -1.0);
            // For n = 15 the centre is 7: the right-hand side is -0.2 there and 0.2 * (0.02 * 98 -
            // 1) = 0.192 in the corners.
            const double di = i - 0.5 * (n - 1), dj = j - 0.5 * (n - 1);
            s.AddToEntry(CellPair{i, j}, 0.2 * (0.02 * (di * di + dj * dj) - 1.0));
        }
}

// x >= 0 at every position: row x = 0 while held.
class NonNegative final : public LsqLimitActiveSet<CellProblem, int32_t> {
public:
    // Positions are numbered k = i * n + j, and none is held at the start. The surface is kept by
    // reference and must outlive this object.
    NonNegative(Surface& s, int32_t n) : s_(s), n_(n), held_(size_t(n) * size_t(n), 0) {}

    int32_t CountViolated() override
    {
        int32_t v = 0;
        // Uses the same test as ActivateViolated, so the count equals the number of rows that
        // would be added. Held positions are skipped because they already have a row.
        for (int32_t k = 0; k < n_ * n_; ++k)
            v += !held_[k] && Value(k) < -kTolerance;
        return v;
    }
    void ActivateViolated(ActiveSetInterface<CellProblem>& solver) override
    {
        for (int32_t k = 0; k < n_ * n_; ++k)
            if (!held_[k] && Value(k) < -kTolerance) {
                // For n = 15, k = 37 is position (2, 7). held_ is not touched here; it changes
                // only in MarkHeld and MarkFree.
                const CoefficientBoundRow row(s_, CellPair{k / n_, k % n_}, 1.0, 0.0);
                AddRow(solver, s_, row, k);
            }
    }
    void MarkFree(const int32_t& k) override { held_[k] = 0; }
    void MarkHeld(const int32_t& k) override { held_[k] = 1; }

    double Value(int32_t k) const { return s_.Value(CellPair{k / n_, k % n_}); }
    static constexpr double kTolerance = 1e-9;

private:
    Surface& s_;
    int32_t n_;
    std::vector<char> held_;
};

class StopAtOnce final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double) override { return true; }
    uint32_t Interval() override { return 0; }
};

TEST(LsqActiveSet, LowerLimitsHoldAfterTheLoop)
{
    constexpr int32_t n = 15;
    Surface s;
    Fill(s, n);
    LsqSolver solver;
    SilentStageProgress progress;
    // The loop judges violations by the values in s, so an unlimited solution has to be there
    // first.
    solver.Solve(s, progress, 0.0, 1.0);
    int32_t below = 0;
    for (int32_t k = 0; k < n * n; ++k)
        below += s.Value(CellPair{k / n, k % n}) < 0.0;
    // Makes sure the limits matter: with hardly any negative value the loop would have nothing to
    // do.
    ASSERT_GT(below, 4);
    NonNegative limits(s, n);
    limits.Iterate(solver, s, true, NonNegative::kTolerance, progress, 0.0, 1.0, kLsqLimitPassLimit,
                   LimitPassReport::ThroughResolves);
    ASSERT_GT(limits.activeItems.count, 0);
    EXPECT_LT(limits.activeItems.count, below + 8);
    for (int32_t k = 0; k < n * n; ++k)
        EXPECT_GE(limits.Value(k), -NonNegative::kTolerance) << k;
    // Held rows sit on the limit and push upwards (a positive multiplier
    // would have released them).
    for (int32_t a = 0; a < limits.activeItems.count; ++a) {
        // Item a and the solver's added row a are taken to be the same limit, so both lists must
        // stay in the same order.
        EXPECT_NEAR(limits.Value(limits.activeItems.items[a]), 0.0, 1e-12);
        EXPECT_LE(solver.ConstraintValue(a), NonNegative::kTolerance);
    }
}

TEST(LsqActiveSet, PassCapAndAbortAreFailures)
{
    constexpr int32_t n = 15;
    Surface s;
    Fill(s, n);
    LsqSolver solver;
    SilentStageProgress progress;
    solver.Solve(s, progress, 0.0, 1.0);
    NonNegative capped(s, n);
    // The 1 is the pass cap, too few passes for this surface to settle.
    EXPECT_THROW(capped.Iterate(solver, s, true, NonNegative::kTolerance, progress, 0.0, 1.0, 1,
                                LimitPassReport::ThroughResolves),
                 GTSR::Exeptions::ECalcImpossible);
    // A full solve drops the rows the capped run added, matching the new limit set, which holds
    // nothing.
    solver.Solve(s, progress, 0.0, 1.0);
    NonNegative stopped(s, n);
    StopAtOnce stop;
    // Only the loop gets the stopping progress; the solve before it ran with the silent one, so
    // the abort comes from Iterate.
    EXPECT_THROW(stopped.Iterate(solver, s, true, NonNegative::kTolerance, stop, 0.0, 1.0, kLsqLimitPassLimit,
                                 LimitPassReport::BeforeEachPass),
                 GTSR::Exeptions::EAborted);
}

} // namespace
