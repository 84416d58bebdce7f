// The thickness limits of a package level: the tests of a violation, one row
// per stencil neighbourhood and pass, the limit loop over the solver (its
// pass cap and an abort), the final push of the gaps, and whole solves in
// which two crossing surfaces end the gap apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/problems/PackageLimits.h"
#include "engine_gen1/problems/tests/PackageFixtures.h"
#include "engine_gen1/solver/LsqSolver.h"

using namespace TSRO;
using namespace surffix;
using namespace pkgfix;

namespace {

class StopAtOnce final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double) override { return true; }
    uint32_t Interval() override { return 0; }
};

// Forwards to a real solver and counts the calls; or, without one, only
// records the rows it is handed.
class CountingSolver final : public ActiveSetInterface<LayeredMultiCellProblem> {
public:
    explicit CountingSolver(LsqSolver* solver = nullptr) : solver_(solver) {}
    void Solve(LayeredMultiCellProblem& p, StageProgress& g, double a, double b) override
    {
        ++solves;
        if (solver_)
            solver_->Solve(p, g, a, b);
    }
    void NoOp() override {}
    bool AddConstraintRow(LayeredMultiCellProblem& p, const TSRO::LsqConstraintRow& row) override
    {
        ++added;
        KVS::OwnedArray<LayerSheetEntry> entries;
        row.AppendEntries(entries, p.WindowLow(), p.WindowHigh());
        rows.emplace_back(entries.items, entries.items + entries.count);
        values.push_back(row.Value());
        return solver_ ? solver_->AddConstraintRow(p, row) : true;
    }
    void RemoveConstraintRow(int32_t k) override
    {
        if (solver_)
            solver_->RemoveConstraintRow(k);
    }
    double ConstraintValue(int32_t k) const override { return solver_ ? solver_->ConstraintValue(k) : -1.0; }
    void Resolve(LayeredMultiCellProblem& p, StageProgress& g, double a, double b) override
    {
        ++resolves;
        if (solver_)
            solver_->Resolve(p, g, a, b);
    }

    int32_t solves = 0, resolves = 0, added = 0;
    std::vector<std::vector<LayerSheetEntry>> rows;
    std::vector<double> values;

private:
    LsqSolver* solver_;
};

// Two planes that cross along x = 20 on a 4 x 4 cell surface: layer 0 wants
// 30 + (x - 20) / 2, layer 1 wants 30 - (x - 20) / 2 (node column j at x
// = 10 j - 10).
double Crossing(int32_t m, double, double j)
{
    const double x = 10.0 * j - 10.0;
    return m == 0 ? 30.0 + (x - 20.0) / 2 : 30.0 - (x - 20.0) / 2;
}

} // namespace

// A value off its bound by exactly the threshold is not a violation; one
// step further is. Each kind applies only where its layers are conformable.
TEST(PackageLimits, ViolationBeyondTheThresholdOnly)
{
    SurfaceFixture f({1, 1}, {0, 0}, {1, 1});
    Level l(f, 2);
    l.gapNext = {1.0f, 0.0f};
    l.gapPrevious = {0.0f, 1.0f};
    l.SetLower(50.0f, 0.0f);
    l.SetUpper(10.0f, 0.0f);
    PackageProblem p(l.Setup(0.5));
    for (int32_t u = 0; u < p.N(); ++u) {
        p.Solution(0, u) = 20.0;
        p.Solution(1, u) = 40.0;
    }
    EXPECT_EQ(p.limits.CountViolated(), 0);
    p.Solution(1, 0) = 50.5; // lower: exactly the threshold beyond 50
    EXPECT_EQ(p.limits.CountViolated(), 0);
    p.Solution(1, 0) = 50.75;
    EXPECT_EQ(p.limits.CountViolated(), 1);
    p.Solution(0, 1) = 9.5; // upper: exactly the threshold above 10
    EXPECT_EQ(p.limits.CountViolated(), 1);
    p.Solution(0, 1) = 9.25;
    EXPECT_EQ(p.limits.CountViolated(), 2);
    p.Solution(1, 2) = 21.5; // pair: 20 + 2 wanted, 21.5 just the threshold off
    EXPECT_EQ(p.limits.CountViolated(), 2);
    p.Solution(1, 2) = 21.25;
    EXPECT_EQ(p.limits.CountViolated(), 3);
    double amount;
    EXPECT_EQ(p.WorstViolation(1, 2, amount), PackageLimitKind::Pair);
    EXPECT_DOUBLE_EQ(amount, 0.75);

    l.nextConformable = {1, 0};
    l.previousConformable = {0, 1};
    PackageProblem q(l.Setup(0.5));
    for (int32_t u = 0; u < q.N(); ++u) {
        q.Solution(0, u) = 5.0;  // above the upper bound, not checked
        q.Solution(1, u) = 60.0; // below the lower bound, not checked
    }
    EXPECT_EQ(q.limits.CountViolated(), 0);
    q.Solution(0, 0) = 70.0; // layer 0 keeps its lower limit and its pair
    EXPECT_EQ(q.limits.CountViolated(), 2);
    EXPECT_EQ(q.WorstViolation(0, 0, amount), PackageLimitKind::Lower);
}

// Of the unknowns that share a stencil only the worst violated gets a row in
// a pass, and its row holds the limit exactly.
TEST(PackageLimits, OneRowPerStencilNeighbourhood)
{
    SurfaceFixture f({1, 1}, {0, 0}, {1, 1});
    Level l(f, 1);
    l.gapNext = {2.0f};
    l.SetLower(50.0f, 1.0f);
    PackageProblem p(l.Setup(0.0));
    for (int32_t u = 0; u < p.N(); ++u)
        p.Solution(0, u) = 40.0;
    const int32_t a = p.Unknown(LayerSheetRef{0, 1, 0, 0}), b = p.Unknown(LayerSheetRef{1, 1, 0, 0});
    p.Solution(0, a) = 48.0;
    p.Solution(0, b) = 49.0; // bound 50 - 1 - 2 = 47
    CountingSolver s;
    p.limits.ActivateViolated(s);
    ASSERT_EQ(s.added, 1);
    ASSERT_EQ(s.rows[0].size(), 1u);
    EXPECT_EQ(s.rows[0][0].i, 1);
    EXPECT_EQ(s.rows[0][0].j, 1);
    EXPECT_EQ(s.rows[0][0].value, -1.0);
    EXPECT_EQ(s.values[0], 2.0 - (50.0 - 1.0)); // -x = distanceBelow - lowerBound
    ASSERT_EQ(p.limits.activeItems.count, 1);
    EXPECT_EQ(p.limits.activeItems.items[0], b);
}

// The rows of a pass against the rule read straight: each violated free
// limit of layer m at node (i, j) (row-major, layer by layer) gets a row
// when its worst violation is the first largest among the nodes of the
// cells that hold it, met cell by cell and within a cell row by row. Values
// on a coarse grid make equal amounts common, so the order that decides
// between them is tested too; some limits are held, all three kinds apply.
TEST(PackageLimits, APassChoosesTheRowsTheNeighbourRuleGivesWithEqualAmounts)
{
    int kinds[4] = {};
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const int32_t n = 5, m = n + 2;
        SurfaceFixture f({n, n}, {0, 0}, {n, n});
        Level l(f, 2);
        l.gapNext = {0.5f, 0.0f};
        l.gapPrevious = {0.0f, 0.25f};
        l.SetLower(2.0f, 0.5f);
        l.SetUpper(-1.0f, 0.25f);
        PackageProblem p(l.Setup(0.1));
        std::mt19937 rng(seed);
        for (int32_t u = 0; u < p.N(); ++u) {
            p.Solution(0, u) = 0.25 * double(int32_t(rng() % 13) - 6);
            p.Solution(1, u) = 0.25 * double(int32_t(rng() % 13) - 6);
            if (rng() % 7 == 0)
                p.limits.MarkHeld(int32_t(rng() % 2) * p.N() + u);
        }
        struct Expected {
            int32_t item;
            PackageLimitKind kind;
        };
        std::vector<Expected> expected;
        int ties = 0;
        const auto worst = [&](int32_t layer, int32_t u, double& a) {
            return (p.activeMask.items[u] >> layer) & 1 ? p.WorstViolation(layer, u, a) : PackageLimitKind::None;
        };
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < m; ++j)
                for (int32_t layer = 0; layer < 2; ++layer) {
                    const int32_t u = p.Unknown(LayerSheetRef{i, j, 0, layer});
                    double own;
                    if (worst(layer, u, own) == PackageLimitKind::None)
                        continue;
                    double best = -std::numeric_limits<double>::infinity();
                    int32_t at = -1;
                    PackageLimitKind atKind = PackageLimitKind::None;
                    int equal = 0;
                    for (int32_t r = std::max(0, i - 2); r <= std::min(i, n - 1); ++r)
                        for (int32_t c = std::max(0, j - 2); c <= std::min(j, n - 1); ++c)
                            for (int32_t k = 0; k < 9; ++k) {
                                const int32_t v = p.Unknown(LayerSheetRef{r + k / 3, c + k % 3, 0, layer});
                                double a;
                                const PackageLimitKind kind = worst(layer, v, a);
                                if (kind == PackageLimitKind::None)
                                    continue;
                                equal += a == best && v != at ? 1 : 0;
                                if (a > best) {
                                    best = a;
                                    at = v;
                                    atKind = kind;
                                    equal = 0;
                                }
                            }
                    ties += equal > 0 ? 1 : 0;
                    if (at == u)
                        expected.push_back({layer * p.N() + u, atKind});
                }
        CountingSolver s;
        p.limits.ActivateViolated(s);
        ASSERT_EQ(size_t(p.limits.activeItems.count), expected.size());
        ASSERT_EQ(s.rows.size(), expected.size());
        for (size_t r = 0; r < expected.size(); ++r) {
            EXPECT_EQ(p.limits.activeItems.items[r], expected[r].item) << r;
            ++kinds[int(expected[r].kind)];
            // Lower: -x; upper: +x; pair: both layers.
            const size_t terms = expected[r].kind == PackageLimitKind::Pair ? 2u : 1u;
            ASSERT_EQ(s.rows[r].size(), terms) << r;
            if (terms == 1) {
                EXPECT_EQ(s.rows[r][0].value, expected[r].kind == PackageLimitKind::Lower ? -1.0 : 1.0) << r;
            }
        }
        EXPECT_GE(expected.size(), 4u);
        EXPECT_GE(ties, 3);
    }
    EXPECT_GT(kinds[int(PackageLimitKind::Lower)], 0);
    EXPECT_GT(kinds[int(PackageLimitKind::Upper)], 0);
    EXPECT_GT(kinds[int(PackageLimitKind::Pair)], 0);
}

// One surface alone solves once; with a surface below it the loop runs, and
// with its next unconformity set no limit applies.
TEST(PackageLimits, TheLoopRunsOnlyWhereLimitsCanApply)
{
    SurfaceFixture f({2, 2}, {0, 0}, {2, 2});
    const auto target = [](int32_t, double, double) { return 30.0; };
    SilentStageProgress silent;
    {
        Level l(f, 1);
        PackageProblem p(l.Setup());
        Fill(p, *f.surface, target);
        LsqSolver solver;
        CountingSolver s(&solver);
        EXPECT_FALSE(p.HasLimits());
        SolveAndStore(p, s, true, silent, 0, 1);
        EXPECT_EQ(s.solves, 1);
        EXPECT_EQ(s.added, 0);
        for (float c : l.coefficients[0])
            EXPECT_NEAR(c, 30.0, 1e-4);
    }
    {
        Level l(f, 1);
        l.SetLower(20.0f, 0.0f); // the surface wants to lie below its bound
        l.nextConformable = {0};
        PackageProblem p(l.Setup(0.0, 1));
        Fill(p, *f.surface, target);
        LsqSolver solver;
        CountingSolver s(&solver);
        SolveAndStore(p, s, true, silent, 0, 1);
        EXPECT_EQ(s.solves, 1);
        EXPECT_EQ(s.added, 0);
        for (float c : l.coefficients[0])
            EXPECT_NEAR(c, 30.0, 1e-4);
    }
    {
        Level l(f, 1);
        l.SetLower(20.0f, 0.0f);
        PackageProblem p(l.Setup(0.0, 0));
        Fill(p, *f.surface, target);
        LsqSolver solver;
        CountingSolver s(&solver);
        SolveAndStore(p, s, true, silent, 0, 1);
        EXPECT_GT(s.added, 0);
        EXPECT_GT(s.resolves, 0);
        for (float c : l.coefficients[0])
            EXPECT_LE(c, 20.0 + 1e-4);
        // Without the final push the layer holds exactly the solver's values.
        for (int32_t u = 0; u < p.N(); ++u)
            EXPECT_EQ(l.coefficients[0][size_t(u)], float(p.Solution(0, u)));
    }
}

// Two package surfaces that want to cross end at least the sum of their gaps
// apart everywhere, with and without the final push; where they are far
// apart the limits leave them alone.
TEST(PackageLimits, CrossingSurfacesEndTheGapApart)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    for (const uint8_t enforce : {uint8_t(0), uint8_t(1)}) {
        Level l(f, 2);
        l.gapNext = {2.0f, 0.0f};
        l.gapPrevious = {0.0f, 3.0f};
        PackageProblem p(l.Setup(1e-6, enforce));
        Fill(p, *f.surface, Crossing);
        LsqSolver solver;
        SilentStageProgress silent;
        SolveAndStore(p, solver, true, silent, 0, 1);
        double least = 1e9;
        for (int32_t id = 0; id < f.surface->CoefficientCount(); ++id)
            least = std::min(least, double(l.coefficients[1][size_t(id)]) - l.coefficients[0][size_t(id)]);
        EXPECT_GE(least, 5.0 - (enforce ? 1e-5 : 1e-3)) << int(enforce);
        EXPECT_LT(least, 5.0 + 1e-3) << int(enforce);
        // Columns 0 and 6 want 20 and 40 apart: free of the limits.
        const int32_t id = f.surface->pieces->coefficientIds.rows[3][0].first;
        EXPECT_GT(l.coefficients[1][size_t(id)] - l.coefficients[0][size_t(id)], 10.0f);
    }
}

// The loop is a failure when it has not settled within its passes, and stops
// when the progress item asks.
TEST(PackageLimits, PassCapAndAbortEndTheLoop)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    Level l(f, 2);
    l.gapNext = {2.0f, 0.0f};
    l.gapPrevious = {0.0f, 3.0f};
    {
        PackageProblem p(l.Setup(1e-6));
        Fill(p, *f.surface, Crossing);
        LsqSolver solver;
        SilentStageProgress silent;
        EXPECT_THROW(SolveAndStore(p, solver, true, silent, 0, 1, 1), GTSR::Exeptions::ECalcImpossible);
        for (float c : l.coefficients[0])
            EXPECT_EQ(c, 0.0f); // nothing stored
    }
    {
        PackageProblem p(l.Setup(1e-6));
        Fill(p, *f.surface, Crossing);
        LsqSolver solver;
        SilentStageProgress silent;
        solver.Solve(p, silent, 0, 1);
        StopAtOnce stop;
        EXPECT_THROW(IterateLimits(p.limits, solver, p, true, 1e-6, stop, 0, 1), GTSR::Exeptions::EAborted);
    }
}

// Layers merged by a pinch-out share their unknown at the fixed distance; a
// layer glued to the surface above takes its value there.
TEST(PackageLimits, PinchedLayersSolveTogether)
{
    SurfaceFixture f({2, 2}, {0, 0}, {2, 2});
    Level l(f, 2);
    l.gapNext = {1.0f, 0.0f};
    l.gapPrevious = {0.5f, 1.0f};
    l.SetUpper(5.0f, 1.0f);
    PackageProblem p(l.Setup(1e-6));
    Fill(p, *f.surface, [](int32_t m, double, double) { return m == 0 ? 20.0 : 40.0; });
    p.MergePinchOut(SheetRef{2, 2, 0}, 0, 1);
    p.PinchToUpper(SheetRef{0, 0, 0}, 1);
    LsqSolver solver;
    SilentStageProgress silent;
    SolveAndStore(p, solver, true, silent, 0, 1);
    const int32_t merged = p.CoefficientId(2, 2, 0), glued = p.CoefficientId(0, 0, 0);
    EXPECT_NEAR(l.coefficients[1][size_t(merged)] - l.coefficients[0][size_t(merged)], 2.0, 1e-4);
    EXPECT_NEAR(l.coefficients[0][size_t(merged)], 29.0, 1.0); // between the two wishes
    EXPECT_EQ(l.coefficients[0][size_t(glued)], float(6.0 + 0.5));
    EXPECT_EQ(l.coefficients[1][size_t(glued)], float(6.0 + 2.5));
}
