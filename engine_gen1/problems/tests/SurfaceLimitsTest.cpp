// The limits of one surface: the tests of a violation, the limit loop over
// the solver (with its pass cap and an abort), limit fields that hold their
// bounds after a whole fit, and that fit under allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/problems/ApproximateSurface.h"
#include "engine_gen1/problems/SurfaceLimits.h"
#include "engine_gen1/problems/SurfacePointData.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"
#include "engine_gen1/solver/LsqSolver.h"

using namespace TSRO;
using namespace surffix;

namespace {

double At(const TsroSurfaceField& field, double x, double y)
{
    return field.ValueAt(KVG::IntPoint3{Fine(x), Fine(y), Z / 2});
}

// A bump of height 5 in the middle of a 6 x 6 cell surface.
double Bump(double x, double y)
{
    const double dx = x - 30, dy = y - 30;
    return 5.0 * std::exp(-(dx * dx + dy * dy) / 120.0);
}

class StopAtOnce final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double) override { return true; }
    uint32_t Interval() override { return 0; }
};

} // namespace

// A value off its bound by exactly the tolerance is not a violation; one
// step further is.
TEST(SurfaceLimits, ViolationBeyondTheToleranceOnly)
{
    SurfaceFixture f({5, 5}, {0, 0}, {5, 5});
    const std::vector<float> coefs(49, 0.0f);
    AreaLimitRegion up, down;
    up.value = 2.0f;
    down.value = 1.0f;
    KVS::AssignRepeated(up.mask, 49, uint8_t(0));
    KVS::AssignRepeated(down.mask, 49, uint8_t(0));
    up.mask.items[0] = 1;   // node (0, 0)
    down.mask.items[1] = 1; // node (0, 1)
    const std::vector<LimitPointRecord> point = {{{3, 3}, 18, 0.5, 0.5, 3.0f}};
    SurfaceLimitSources sources;
    sources.upperAreas = {0, 1, &up};
    sources.lowerAreas = {0, 1, &down};
    sources.upperPoints = {0, 1, point.data()};
    sources.tolerance = 0.25;
    SurfaceProblem p(*f.surface, coefs.data(), {0, 0}, {7, 7}, sources);
    const auto set = [&](double coefficientUp, double coefficientDown, double item) {
        p.Rhs()[0] = coefficientUp;
        p.Rhs()[1] = coefficientDown;
        for (int32_t k = 0; k < 9; ++k)
            p.Rhs()[7 * (3 + k / 3) + 3 + k % 3] = item;
        return p.limits.CountViolated();
    };
    EXPECT_EQ(set(2.25, 0.75, 3.25), 0);
    EXPECT_EQ(set(std::nextafter(2.25, 3.0), 0.75, 3.25), 1);
    EXPECT_EQ(set(2.25, std::nextafter(0.75, 0.0), 3.25), 1);
    EXPECT_EQ(set(2.25, 0.75, 3.3), 1);
    EXPECT_EQ(set(9, -9, 9), 3);
    // A limit held by a row (checked bit cleared) is not tested.
    p.limits.MarkHeld(ActiveItem{0, 0, 0, p.limitItems.count});
    EXPECT_EQ(set(9, -9, 9), 2);
    up.Release();
    down.Release();
}

// Where every coefficient under a point has an upper limit, their limits
// bound the point's value by the weighted sum less the margin (1.75 here):
// a looser point bound is tightened to it, a point with only a lower bound
// gains it, a stricter bound stays, and a lower bound above it meets it and
// holds the point exactly there. A point on coefficients without limits
// keeps what it had.
TEST(SurfaceLimits, PointBoundsTakeTheBoundsTheirCoefficientsImply)
{
    SurfaceFixture f({5, 5}, {0, 0}, {5, 5});
    const std::vector<float> coefs(49, 0.0f);
    AreaLimitRegion up;
    up.value = 2.0f;
    KVS::AssignRepeated(up.mask, 49, uint8_t(1));
    for (int32_t j = 4; j < 7; ++j)
        for (int32_t i = 4; i < 7; ++i)
            up.mask.items[7 * i + j] = 0; // nodes (4..6, 4..6): the stencil of cell (4, 4) is free
    const auto at = [](int32_t row, int32_t col, float value) {
        return LimitPointRecord{{row, col}, 5 * row + col, 0.5, 0.5, value};
    };
    const std::vector<LimitPointRecord> uppers = {at(0, 0, 5.0f), at(1, 1, 1.0f), at(4, 4, 5.0f)};
    const std::vector<LimitPointRecord> lowers = {at(3, 0, 1.5f), at(0, 3, 3.0f), at(1, 0, -4.0f)};
    SurfaceLimitSources sources;
    sources.upperAreas = {0, 1, &up};
    sources.upperPoints = {0, int32_t(uppers.size()), uppers.data()};
    sources.lowerPoints = {0, int32_t(lowers.size()), lowers.data()};
    sources.upperMargin = 0.25;
    sources.tolerance = 0.001;
    SurfaceProblem p(*f.surface, coefs.data(), {0, 0}, {7, 7}, sources);
    ASSERT_EQ(p.limitItems.count, 6);
    PrepareLimits(p);
    struct Expected {
        CellPair cell;
        uint8_t flags;
        double upper, lower;
    };
    const double inf = INFINITY;
    const Expected expected[] = {
        {{0, 0}, 6, 1.75, -inf}, // 5 tightened to 1.75
        {{1, 1}, 6, 1.0, -inf},  // stricter: stays
        {{4, 4}, 6, 5.0, -inf},  // no limits under it: as given
        {{3, 0}, 7, 1.75, 1.5},  // gains the upper bound
        {{0, 3}, 3, 1.75, 1.75}, // lower 3 clamped to 1.75: held there by an exact row
        {{1, 0}, 7, 1.75, -4.0},
    };
    int32_t checked = 0;
    for (const Expected& e : expected)
        for (int32_t k = 0; k < p.limitItems.count; ++k) {
            const LimitItem& item = p.limitItems.items[k];
            if (item.cell.row != e.cell.row || item.cell.col != e.cell.col)
                continue;
            ++checked;
            SCOPED_TRACE(testing::Message() << "point in cell " << e.cell.row << ", " << e.cell.col);
            EXPECT_EQ(item.flags, e.flags);
            if (e.flags & 2) {
                EXPECT_EQ(item.upper, e.upper);
            }
            if (e.flags & 1) {
                EXPECT_EQ(item.lower, e.lower);
            }
        }
    EXPECT_EQ(checked, 6);
    ASSERT_EQ(p.GroupCount(), 1);
    ASSERT_EQ(p.GroupRowCount(0), 1);
    EXPECT_EQ(p.GroupRowValue(0, 0), 1.75);
    up.Release();
}

// An upper area over the whole window caps the bump; the loop alone (no
// clamp) keeps every coefficient and the field within the tolerance, and a
// lower limit point holds the surface up at its place.
TEST(SurfaceLimits, LimitFieldsHoldTheirBounds)
{
    const auto points = Lattice(2, 2, 58, 58, 4);
    for (const bool limited : {true, false}) {
        SurfaceFixture f({6, 6}, {0, 0}, {6, 6});
        f.surface->clampAfterSolve = 0;
        f.AddValues(points, Bump);
        if (limited) {
            f.AddArea(0, 0, 60, 60, 2.0f, true);
            KVG::GridPointLayer layer;
            KVS::AssignRepeated(layer.points, 1, KVG::GridFlagPoint{Fine(12), Fine(47), Z / 2, 1.5f, 0});
            KVS::Append(f.surface->limitPointLayers, layer);
        }
        SilentStageProgress progress;
        const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);
        float top = -1e9f;
        for (const float c : field.coefficients)
            top = std::max(top, c);
        double peak = -1e9;
        for (const auto& [x, y] : Lattice(1, 1, 59, 59, 2.3))
            peak = std::max(peak, At(field, x, y));
        const double held = At(field, 12, 47);
        if (limited) {
            EXPECT_LE(top, 2.0f + 0.001f);
            EXPECT_LE(peak, 2.0 + 0.001);
            EXPECT_GT(peak, 1.9);
            EXPECT_GE(held, 1.5 - 0.001);
        } else {
            EXPECT_GT(top, 3.0f);
            EXPECT_GT(peak, 3.0);
            EXPECT_LT(held, 0.5);
        }
    }
}

// The fit with an area on each side under every allocation failure in turn:
// each failure passes on as out of memory and leaves no block behind, the
// regions built from the areas included.
TEST(SurfaceLimits, AllocationFailuresLeaveNothing)
{
    SurfaceFixture f({6, 6}, {0, 0}, {6, 6});
    f.surface->clampAfterSolve = 0;
    f.AddValues(Lattice(2, 2, 58, 58, 8), Bump);
    f.AddArea(0, 0, 60, 30, 2.0f, true);
    f.AddArea(0, 30, 60, 60, -1.0f, false);
    int failures = 0;
    for (int k = 0;; ++k) {
        const int64_t before = KVS::TestHooks::LiveBlocks();
        bool done = false;
        KVS::TestHooks::FailAllocationAfter(k);
        try {
            SilentStageProgress progress;
            const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);
            done = true;
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        ASSERT_EQ(KVS::TestHooks::LiveBlocks(), before) << "failing allocation " << k;
        if (done)
            break;
    }
    EXPECT_GT(failures, 10);
}

// A loop that has not settled within its passes is a failure, and so is a
// request to stop.
TEST(SurfaceLimits, PassCapAndAbortAreFailures)
{
    for (const bool abort : {false, true}) {
        SurfaceFixture f({6, 6}, {0, 0}, {6, 6});
        f.AddValues(Lattice(2, 2, 58, 58, 4), Bump);
        f.AddArea(0, 0, 60, 60, 2.0f, true);
        TsroSurfaceField field(*f.surface, 0.0f);
        // The bump's data under the area's limit, with a small value term in
        // place of the smoothing, solved once without limits.
        AreaLimitRegion region;
        BuildAreaLimitRegion(region, *f.surface, f.surface->limitAreas[0]);
        SurfaceLimitSources sources;
        sources.upperAreas = {0, 1, &region};
        sources.tolerance = 0.001;
        SurfaceProblem p(field, field.coefficients.items, field.NodeLow(), field.NodeHigh(), sources);
        TsroSurfaceWeights w = f.surface->weights;
        KVS::OwnedArray<RelativeLayerGroup> none;
        SurfaceDataContext context{*f.surface, w, p, none};
        AddValuePointLayer(context, f.surface->valueLayers[0]);
        for (int32_t n = 0; n < p.WindowUnknownCount(); ++n)
            p.AddMatrixEntry(SheetRef{n / 8, n % 8, 0}, SheetRef{n / 8, n % 8, 0}, 1e-3);
        LsqSolver solver;
        auto& active = static_cast<ActiveSetInterface<MultiCellProblem>&>(solver);
        SilentStageProgress silent;
        StopAtOnce stop;
        PrepareLimits(p);
        active.Solve(p, silent, 0, 1);
        ASSERT_GT(p.limits.CountViolated(), 0);
        if (abort)
            EXPECT_THROW(IterateSurfaceLimits(p.limits, active, p, true, 0.001, stop, 0, 1), GTSR::Exeptions::EAborted);
        else
            EXPECT_THROW(IterateSurfaceLimits(p.limits, active, p, true, 0.001, silent, 0, 1, 1),
                         GTSR::Exeptions::ECalcImpossible);
        region.Release();
    }
}

namespace {

// Takes or refuses every row and keeps what it was given.
class RecordingSolver final : public ActiveSetInterface<MultiCellProblem> {
public:
    explicit RecordingSolver(bool accept) : accept_(accept) {}
    void Solve(MultiCellProblem&, StageProgress&, double, double) override {}
    void NoOp() override {}
    bool AddConstraintRow(MultiCellProblem&, const TSRO::LsqConstraintRow& row) override
    {
        KVS::OwnedArray<RowEntry> entries;
        row.AppendEntries(entries, {0, 0}, {100, 100});
        rows.push_back(std::vector<RowEntry>(entries.items, entries.items + entries.count));
        values.push_back(row.Value());
        return accept_;
    }
    void RemoveConstraintRow(int32_t) override {}
    double ConstraintValue(int32_t) const override { return 0.0; }
    void Resolve(MultiCellProblem&, StageProgress&, double, double) override {}

    std::vector<std::vector<RowEntry>> rows;
    std::vector<double> values;

private:
    bool accept_;
};

} // namespace

// Of two coefficients of one part above their limits only the worse gets a
// row in a pass; a row the solver refuses leaves its limit untested for the
// rest of the solve.
TEST(SurfaceLimits, WorstOfAPartAndRefusedRows)
{
    for (const bool accept : {true, false}) {
        SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
        const std::vector<float> coefs(25, 0.0f);
        AreaLimitRegion up;
        up.value = 1.0f;
        KVS::AssignRepeated(up.mask, 25, uint8_t(1));
        SurfaceLimitSources sources;
        sources.upperAreas = {0, 1, &up};
        sources.tolerance = 0.001;
        SurfaceProblem p(*f.surface, coefs.data(), {0, 0}, {5, 5}, sources);
        p.Rhs()[5 * 2 + 2] = 1.5; // node (2, 2)
        p.Rhs()[5 * 2 + 3] = 1.8; // node (2, 3), the worse, in every part with (2, 2)
        ASSERT_EQ(p.limits.CountViolated(), 2);
        RecordingSolver solver(accept);
        p.limits.firstChanged = 0;
        p.limits.ActivateViolated(solver);
        ASSERT_EQ(solver.rows.size(), 1u);
        ASSERT_EQ(solver.rows[0].size(), 1u);
        EXPECT_EQ(solver.rows[0][0].i, 2);
        EXPECT_EQ(solver.rows[0][0].j, 3);
        EXPECT_EQ(solver.rows[0][0].value, -1.0);
        EXPECT_EQ(solver.values[0], -1.0); // -x = -(upper - margin)
        EXPECT_EQ(p.limits.activeItems.count, accept ? 1 : 0);
        EXPECT_EQ(p.limits.rejectedItems.count, accept ? 0 : 1);
        p.limits.ReleasePass(solver, true, 0.001);
        // Held or given up, (2, 3) is no longer tested; (2, 2) is.
        EXPECT_EQ(p.limits.CountViolated(), 1);
        up.Release();
    }
}

// The rows of a pass against the rule read straight: each violated
// coefficient q (row-major) gets a row when it is the first largest excess
// past a free limit, beyond the tolerance, among the coefficients of the
// parts that hold q, met cell by cell and within a cell row by row. Values
// on a coarse grid make equal excesses common, so the order that decides
// between them is tested too; some limits are held, both kinds apply.
TEST(SurfaceLimits, APassChoosesTheRowsTheNeighbourRuleGivesWithEqualExcesses)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        const int32_t n = 6, m = n + 2;
        SurfaceFixture f({n, n}, {0, 0}, {n, n});
        const std::vector<float> coefs(size_t(m * m), 0.0f);
        std::mt19937 rng(seed);
        AreaLimitRegion up, down;
        up.value = 1.0f;
        down.value = -1.0f;
        KVS::AssignRepeated(up.mask, m * m, uint8_t(1));
        KVS::AssignRepeated(down.mask, m * m, uint8_t(1));
        for (int32_t q = 0; q < m * m; ++q) {
            up.mask.items[q] = rng() % 5 != 0;
            down.mask.items[q] = rng() % 4 != 0;
        }
        SurfaceLimitSources sources;
        sources.upperAreas = {0, 1, &up};
        sources.lowerAreas = {0, 1, &down};
        sources.upperMargin = 0.25;
        sources.lowerMargin = 0.5;
        sources.tolerance = 0.1;
        SurfaceProblem p(*f.surface, coefs.data(), {0, 0}, {m, m}, sources);
        for (int32_t q = 0; q < m * m; ++q) {
            p.Rhs()[q] = 0.25 * double(int32_t(rng() % 17) - 8);
            if (rng() % 9 == 0)
                p.limits.MarkHeld(ActiveItem{q / m, q % m, 0, p.limitItems.count});
        }
        // The walk of the rule: the upper excess, then the lower one, each
        // replacing the best only when larger.
        const auto excess = [&](int32_t q, bool& upper) {
            double e = 0.0;
            const double x = p.Rhs()[q];
            if ((p.flags.items[q] & 6) == 6 && x - (p.upper.items[q] - p.upperMargin) > p.tolerance) {
                e = x - (p.upper.items[q] - p.upperMargin);
                upper = true;
            }
            if ((p.flags.items[q] & 5) == 5 && (p.lower.items[q] + p.lowerMargin) - x > std::max(p.tolerance, e)) {
                e = (p.lower.items[q] + p.lowerMargin) - x;
                upper = false;
            }
            return e;
        };
        struct Expected {
            int32_t i, j;
            double scale;
        };
        std::vector<Expected> expected;
        int ties = 0;
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < m; ++j) {
                bool zUp = false;
                if (excess(i * m + j, zUp) == 0.0)
                    continue;
                double best = 0.0;
                int32_t at = -1;
                bool atUp = false;
                int equal = 0;
                for (int32_t r = std::max(0, i - 2); r <= std::min(i, n - 1); ++r)
                    for (int32_t c = std::max(0, j - 2); c <= std::min(j, n - 1); ++c)
                        for (int32_t k = 0; k < 9; ++k) {
                            const int32_t q = (r + k / 3) * m + c + k % 3;
                            bool qUp = false;
                            const double e = excess(q, qUp);
                            equal += e > 0.0 && e == best && q != at ? 1 : 0;
                            if (e > best) {
                                best = e;
                                at = q;
                                atUp = qUp;
                                equal = 0;
                            }
                        }
                ties += equal > 0 ? 1 : 0;
                if (at == i * m + j)
                    expected.push_back({i, j, atUp ? -1.0 : 1.0});
            }
        RecordingSolver solver(true);
        p.limits.ActivateViolated(solver);
        ASSERT_EQ(solver.rows.size(), expected.size());
        for (size_t r = 0; r < expected.size(); ++r) {
            ASSERT_EQ(solver.rows[r].size(), 1u);
            EXPECT_EQ(solver.rows[r][0].i, expected[r].i) << r;
            EXPECT_EQ(solver.rows[r][0].j, expected[r].j) << r;
            EXPECT_EQ(solver.rows[r][0].value, expected[r].scale) << r;
        }
        EXPECT_GE(expected.size(), 3u);
        EXPECT_GE(ties, 3);
        up.Release();
        down.Release();
    }
}
