// The value limits around the solver: the preparation before the first solve
// (pinning, point bounds tightened by the coefficient limits, equality rows
// for bounds whose limits meet), the choice of rows in a pass, and the loop's
// end, including the pass limit that stops a cycling loop.
#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/field2d/CoefficientSolve.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine/solver/ValueLimits.h"
#include "engine/solver/tests/DenseReferenceSolver.h"
#include "engine/solver/tests/StopAtOnce.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A quadratic double system over cells [0, n)^2 (n = 3 unless told),
// coefficients [0, n + 2)^2, with a regular smoothing and data pulling every
// coefficient to `pull`.
struct Fixture {
    SplineField2DD field;
    Table2D<double> lower{}, upper{};
    KVS::DynArray<CellPoint> points{};
    std::unique_ptr<FieldSystem2D> system;
    int32_t n = 3;

    explicit Fixture(int32_t cells = 3) : n(cells)
    {
        GridMetric2DRef metric(GridMetric2D::CreateD({0.0, 0.0}, 1.0, 0.0));
        SplineField2DD::InitQuad(field, metric.get(), {0, 0}, {n, n}, 0.0);
    }
    ~Fixture()
    {
        system.reset();
        FreeRows(lower.rows, lower.rowCount);
        FreeRows(upper.rows, upper.rowCount);
        FreeDynArray(points);
        SplineField2DD::Destroy(field);
    }
    void Fill(Table2D<double>& t, double value) const
    {
        t.rows = AllocTable2DFilled<double>(n + 2, n + 2, value);
        t.rowCount = n + 2;
        t.colCount = n + 2;
    }
    void Point(CellPair cell, double fu, double fv, double value, bool isUpper)
    {
        CellPointArrayD::Append(points, cell, fu, fv, value, isUpper ? 1 : 0);
    }
    FieldSystem2D& Build(double pull, double tolerance = 1e-9, uint8_t clamp = 0, int32_t passLimit = 2000)
    {
        FieldLimitSetup setup;
        setup.lowerLimits = &lower;
        setup.upperLimits = &upper;
        setup.tolerance = tolerance;
        setup.clampAtEnd = clamp;
        setup.cellPoints = &points;
        setup.passLimit = passLimit;
        system = std::make_unique<FieldSystem2D>(3, KnownCoefficientTable::Of(field.coefficients), CellPair{0, 0},
                                                 CellPair{n, n}, CellPair{0, 0}, CellPair{n + 2, n + 2}, setup);
        QuadSmoothingStencil S;
        const double w[3] = {1.0, 1.0, 1.0};
        SmoothingStencilQuadD(S, w, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 1.0, 0.0);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                for (int m = 0; m < 9; ++m) {
                    // b = A (pull, ..., pull): the free solution is pull everywhere.
                    double rowSum = 0.0;
                    for (int m2 = 0; m2 < 9; ++m2) {
                        rowSum += S.At(m, m2);
                        if (m2 <= m)
                            AddMatrixEntry<3, double>(system->band, {i + m / 3, j + m % 3}, {i + m2 / 3, j + m2 % 3},
                                                S.At(m, m2));
                    }
                    AddRhsEntry(system->band, {i + m / 3, j + m % 3}, pull * rowSum);
                }
        return *system;
    }
    double BoundValue(int32_t n) const
    {
        const PointBound& b = system->pointBounds.items[n];
        return PointBoundValue<3>(system->band, b.cell, b.products);
    }
};

TEST(ValueLimits, CoefficientsWhoseLimitsCrossArePinnedAndClampedLowerLast)
{
    for (uint8_t clamp : {uint8_t(0), uint8_t(1)}) {
        Fixture f;
        f.Fill(f.lower, -kInf);
        f.Fill(f.upper, kInf);
        f.lower.rows[2][2] = 5.0;
        f.upper.rows[2][2] = 3.0;
        FieldSystem2D& s = f.Build(0.0, 1e-9, clamp);
        s.PrepareLimits();
        EXPECT_TRUE(s.IsMaskedCell({2, 2}));
        EXPECT_FALSE(s.IsMaskedCell({2, 3}));
        EXPECT_EQ(s.Rhs({2, 2}), 4.0);
        EXPECT_EQ(s.LimitFlagsAt({2, 2}), kLimitLower | kLimitUpper);
        EXPECT_EQ(s.LimitFlagsAt({2, 3}), 0); // infinite limits are none

        DenseReferenceSolver solver;
        SilentStageProgress progress;
        // Fresh system: the solve prepares the limits itself.
        FieldSystem2D& t = f.Build(0.0, 1e-9, clamp);
        SolveFieldSystem2D<3, double>(t, solver, true, progress, 0, 1, f.field);
        EXPECT_EQ(f.field.coefficients.rows[2][2], clamp ? 5.0 : 4.0);
        EXPECT_EQ(t.limits.activeItems.count, 0);
    }
}

// A point's value is sum w_q x_q with w_q >= 0, so coefficient limits
// U_q bound it by sum w_q U_q; the first coefficient's limit alone is not a
// bound when the limits differ across the cell. A point side those limits
// already enforce is dropped (its row would be a weighted sum of theirs),
// none is added, and a stricter one stays.
TEST(ValueLimits, PointBoundsKeepOnlyWhatTheirCoefficientLimitsDoNotEnforce)
{
    Fixture f;
    f.Fill(f.upper, 10.0);
    f.upper.rows[1][1] = 0.0; // the bound's first coefficient
    const double w00 = 0.125 * 0.125, implied = 10.0 * (1.0 - w00);
    f.Point({1, 1}, 0.5, 0.5, 5.0, false);
    f.Point({1, 1}, 0.25, 0.5, implied + 1e-9, true); // looser than implied: dropped
    f.Point({2, 1}, 0.5, 0.5, implied - 1e-9, true);  // stricter: kept
    FieldSystem2D& s = f.Build(0.0);
    s.PrepareLimits();
    const PointBound& b = s.pointBounds.items[0];
    EXPECT_EQ(b.lowerBound, 5.0);
    EXPECT_EQ(b.upperBound, std::numeric_limits<double>::infinity());
    EXPECT_EQ(b.boundFlags, kLimitLower | kLimitFree);
    EXPECT_EQ(s.pointBounds.items[1].boundFlags, 0);
    EXPECT_EQ(s.pointBounds.items[2].boundFlags, kLimitUpper | kLimitFree);
    EXPECT_EQ(s.pointBounds.items[2].upperBound, implied - 1e-9);
    EXPECT_EQ(s.ConstraintGroupCount(), 0);

    // The bound is feasible, and the fit meets it under every coefficient limit.
    DenseReferenceSolver solver;
    SilentStageProgress progress;
    FieldSystem2D& t = f.Build(-4.0, 1e-9);
    SolveFieldSystem2D<3, double>(t, solver, true, progress, 0, 1, f.field);
    EXPECT_GE(f.BoundValue(0), 5.0 - 1e-8);
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t j = 0; j < 5; ++j)
            EXPECT_LE(f.field.coefficients.rows[i][j], f.upper.rows[i][j] + 1e-8) << i << "," << j;
}

// Bounds whose lower and upper meet or cross are held at the midpoint by
// rows of one group, exactly, whatever the data pull; the rows after the
// first are held as firmly as the first.
TEST(ValueLimits, BoundsWhoseLimitsMeetAreHeldAtTheirMidpointByEqualities)
{
    for (double pull : {-6.0, 0.0, 9.0}) {
        SCOPED_TRACE(pull);
        Fixture f;
        f.Fill(f.upper, 4.0);
        f.Point({1, 1}, 0.3, 0.7, 7.0, false); // lower 7 over coefficients <= 4: meets at 4
        f.Point({0, 2}, 0.9, 0.2, 4.0, false); // lower exactly at the limit
        f.Point({2, 0}, 0.5, 0.5, 1.0, true);  // an ordinary upper bound
        FieldSystem2D& s = f.Build(pull);
        s.PrepareLimits();
        ASSERT_EQ(s.ConstraintGroupCount(), 1);
        EXPECT_EQ(s.ConstraintRowCount(0), 2);
        EXPECT_EQ(s.ConstraintEntryCount(0), 0);
        EXPECT_EQ(s.pointBounds.items[0].boundFlags & kLimitFree, 0);
        EXPECT_EQ(s.pointBounds.items[2].boundFlags & kLimitFree, kLimitFree);

        DenseReferenceSolver solver;
        SilentStageProgress progress;
        FieldSystem2D& t = f.Build(pull);
        SolveFieldSystem2D<3, double>(t, solver, true, progress, 0, 1, f.field);
        EXPECT_NEAR(f.BoundValue(0), 4.0, 1e-10);
        EXPECT_NEAR(f.BoundValue(1), 4.0, 1e-10);
        EXPECT_LE(f.BoundValue(2), 1.0 + 1e-8);
    }
}

// Records the rows a pass hands over.
class SpySolver final : public TreeSolver {
public:
    struct Row {
        std::vector<KeyValue> items;
        double value;
    };
    std::vector<Row> rows;
    void Solve(FieldSystem2D&, StageProgress&, double, double) override {}
    void SolveForRhs(Table2D<double>&, FieldSystem2D&, const Table2D<double>&, StageProgress&, double,
                     double) override
    {
    }
    bool AddConstraintRow(FieldSystem2D& system, const FieldConstraintRow& row) override
    {
        KVS::DynArray<KeyValue> items{};
        row.CollectCoefficients(items, system.band.windowLow, system.band.windowHigh);
        rows.push_back({std::vector<KeyValue>(items.begin(), items.end()), row.Value()});
        KVS::MemFree(items.items);
        return true;
    }
    void RemoveConstraintRow(int32_t) override {}
    double ConstraintValue(int32_t) const override { return -1.0; }
    void Resolve(FieldSystem2D&, StageProgress&, double, double) override {}
};

TEST(ValueLimits, APassGivesARowOnlyToTheLargestViolationAroundIt)
{
    Fixture f;
    f.Fill(f.upper, 1.0);
    f.Point({0, 0}, 0.5, 0.5, 0.2, true);
    FieldSystem2D& s = f.Build(0.0, 0.1);
    s.band.RhsAt({2, 2}) = 1.3;  // shares cells with (2, 3)
    s.band.RhsAt({2, 3}) = 1.5;
    s.band.RhsAt({4, 0}) = 1.05; // within the tolerance
    SpySolver spy;
    EXPECT_EQ(s.limits.CountViolated(), 2);
    s.limits.ActivateViolated(spy);
    ASSERT_EQ(spy.rows.size(), 1u);
    ASSERT_EQ(spy.rows[0].items.size(), 1u);
    EXPECT_EQ(spy.rows[0].items[0].index, (CellPair{2, 3}));
    EXPECT_EQ(spy.rows[0].items[0].value, -1.0);
    EXPECT_EQ(spy.rows[0].value, -1.0);

    // The point bound's value in the solution is 0; pushed over its bound it
    // gets a point row of scale -1.
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            s.band.RhsAt({i, j}) = 1.0;
    EXPECT_EQ(f.BoundValue(0), 1.0);
    spy.rows.clear();
    s.limits.ActivateViolated(spy);
    const auto point = std::find_if(spy.rows.begin(), spy.rows.end(), [](const SpySolver::Row& r) {
        return r.items.size() == 9;
    });
    ASSERT_NE(point, spy.rows.end());
    EXPECT_EQ(point->value, -0.2);
    EXPECT_EQ(point->items[0].value, -0.125 * 0.125);
}

// The rows of a pass against the rule read straight: each violated
// coefficient z (row-major) gets a row when it is the first largest excess
// past a free limit, beyond the tolerance, among the coefficients sharing a
// cell with z, cell by cell and within a cell row by row. Values on a coarse
// grid make equal excesses common, so the order that decides between them
// is tested too; some coefficients are held (not free), both limits vary.
TEST(ValueLimits, APassChoosesTheRowsTheNeighbourRuleGivesWithEqualExcesses)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Fixture f(9);
        const int32_t m = f.n + 2;
        std::mt19937 rng(seed);
        f.Fill(f.upper, 1.0);
        f.Fill(f.lower, -1.0);
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < m; ++j) {
                f.upper.rows[i][j] = 1.0 + 0.25 * double(rng() % 3);
                f.lower.rows[i][j] = -1.0 - 0.25 * double(rng() % 2);
            }
        const double tolerance = 0.1;
        FieldSystem2D& s = f.Build(0.0, tolerance);
        s.PrepareLimits();
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < m; ++j) {
                s.band.RhsAt({i, j}) = 0.25 * double(int32_t(rng() % 17) - 8);
                if (rng() % 9 == 0)
                    s.LimitFlagsAt({i, j}) &= kLimitLower | kLimitUpper;
            }
        const auto excess = [&](CellPair q, bool& up) {
            const uint8_t flags = s.LimitFlagsAt(q);
            double e = 0.0;
            if ((flags & (kLimitUpper | kLimitFree)) == (kLimitUpper | kLimitFree) &&
                s.band.RhsAt(q) - s.EnforcedUpper(q) > tolerance) {
                e = s.band.RhsAt(q) - s.EnforcedUpper(q);
                up = true;
            }
            if ((flags & (kLimitLower | kLimitFree)) == (kLimitLower | kLimitFree) &&
                s.EnforcedLower(q) - s.band.RhsAt(q) > std::max(tolerance, e)) {
                e = s.EnforcedLower(q) - s.band.RhsAt(q);
                up = false;
            }
            return e;
        };
        std::vector<std::pair<CellPair, double>> expected;
        int ties = 0;
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < m; ++j) {
                bool zUp = false;
                if (excess({i, j}, zUp) == 0.0)
                    continue;
                double best = 0.0;
                CellPair at{-1, -1};
                bool up = false;
                int equal = 0;
                for (int32_t ar = std::max(0, i - 2); ar <= std::min(i, f.n - 1); ++ar)
                    for (int32_t ac = std::max(0, j - 2); ac <= std::min(j, f.n - 1); ++ac)
                        for (int32_t qr = ar; qr < ar + 3; ++qr)
                            for (int32_t qc = ac; qc < ac + 3; ++qc) {
                                bool qUp = false;
                                const double e = excess({qr, qc}, qUp);
                                equal += e > 0.0 && e == best && !(CellPair{qr, qc} == at) ? 1 : 0;
                                if (e > best) {
                                    best = e;
                                    at = {qr, qc};
                                    up = qUp;
                                    equal = 0;
                                }
                            }
                ties += equal > 0 ? 1 : 0;
                if (at == CellPair{i, j})
                    expected.push_back({at, up ? -1.0 : 1.0});
            }
        SpySolver spy;
        s.limits.ActivateViolated(spy);
        ASSERT_EQ(spy.rows.size(), expected.size());
        for (size_t r = 0; r < expected.size(); ++r) {
            ASSERT_EQ(spy.rows[r].items.size(), 1u);
            EXPECT_EQ(spy.rows[r].items[0].index, expected[r].first) << r;
            EXPECT_EQ(spy.rows[r].items[0].value, expected[r].second) << r;
        }
        EXPECT_GE(expected.size(), 3u);
        EXPECT_GE(ties, 3);
    }
}

// A point bound counts as violated only beyond the tolerance, on either side:
// an upper bound above value + tolerance, a lower one below value -
// tolerance. Inside it, no violation and no row; past it, one point row of
// scale -1 (upper) or +1 (lower).
TEST(ValueLimits, PointBoundsAreViolatedOnlyBeyondTheTolerance)
{
    struct Case {
        bool isUpper;
        double solution; // every coefficient, so the point's value too
        int32_t violated;
    };
    const Case cases[] = {
        {true, 0.58, 0}, {true, 0.62, 1}, {false, 0.42, 0}, {false, 0.38, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isUpper ? "upper" : "lower") << " at " << c.solution);
        Fixture f;
        f.Point({1, 1}, 0.25, 0.75, 0.5, c.isUpper);
        FieldSystem2D& s = f.Build(0.0, 0.1);
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t j = 0; j < 5; ++j)
                s.band.RhsAt({i, j}) = c.solution;
        EXPECT_NEAR(f.BoundValue(0), c.solution, 1e-12);
        EXPECT_EQ(s.limits.CountViolated(), c.violated);
        SpySolver spy;
        s.limits.ActivateViolated(spy);
        ASSERT_EQ(spy.rows.size(), size_t(c.violated));
        if (c.violated) {
            const double scale = c.isUpper ? -1.0 : 1.0;
            ASSERT_EQ(spy.rows[0].items.size(), 9u);
            EXPECT_EQ(spy.rows[0].value, scale * 0.5);
            EXPECT_GT(scale * spy.rows[0].items[0].value, 0.0);
        }
    }
}

// A solver whose answer never settles: a limited coefficient violates its
// limit exactly when it holds no row, and the oldest row always asks to be
// released. The loop then adds and releases forever.
class CyclingSolver final : public TreeSolver {
public:
    std::vector<CellPair> active;
    std::vector<double> positions;
    CellPair a{0, 0}, b{4, 4};

    void Write(FieldSystem2D& s)
    {
        for (CellPair p : {a, b})
            s.SetSolution(p, std::find(active.begin(), active.end(), p) == active.end() ? 1.0 : 0.0);
    }
    void Solve(FieldSystem2D& s, StageProgress&, double, double) override { Write(s); }
    void SolveForRhs(Table2D<double>&, FieldSystem2D&, const Table2D<double>&, StageProgress&, double,
                     double) override
    {
    }
    bool AddConstraintRow(FieldSystem2D& s, const FieldConstraintRow& row) override
    {
        KVS::DynArray<KeyValue> items{};
        row.CollectCoefficients(items, s.band.windowLow, s.band.windowHigh);
        active.push_back(items.items[0].index);
        KVS::MemFree(items.items);
        return true;
    }
    void RemoveConstraintRow(int32_t n) override { active.erase(active.begin() + n); }
    double ConstraintValue(int32_t n) const override { return n == 0 ? 1.0 : -1.0; }
    void Resolve(FieldSystem2D& s, StageProgress&, double lo, double) override
    {
        positions.push_back(lo);
        Write(s);
    }
};

TEST(ValueLimits, ACyclingLoopStopsAtThePassLimit)
{
    Fixture f;
    f.Fill(f.upper, kInf);
    f.upper.rows[0][0] = 0.0;
    f.upper.rows[4][4] = 0.0;
    FieldSystem2D& s = f.Build(0.0, 0.01, 0, 40);
    CyclingSolver solver;
    SilentStageProgress progress;
    solver.Solve(s, progress, 0, 1);
    EXPECT_THROW(IterateLimitConstraints(s.limits, solver, s, true, 0.01, progress, 100, 200, 40),
                 GTSR::Exeptions::ECalcImpossible);
    EXPECT_LE(solver.positions.size(), 40u);
    EXPECT_GE(solver.positions.size(), 10u);
    // The first re-solve comes after a pass in which nothing was settled.
    EXPECT_EQ(solver.positions[0], 100.0);

    // The same through the solve routine with the system's own limit.
    FieldSystem2D& t = f.Build(0.0, 0.01, 0, 40);
    CyclingSolver again;
    EXPECT_THROW((SolveFieldSystem2D<3, double>(t, again, true, progress, 0, 1, f.field)), GTSR::Exeptions::ECalcImpossible);

    // Without release the same solver converges: add both, then stop.
    FieldSystem2D& u = f.Build(0.0, 0.01, 0, 2);
    CyclingSolver held;
    SolveFieldSystem2D<3, double>(u, held, false, progress, 0, 1, f.field);
    EXPECT_EQ(u.limits.activeItems.count, 2);
    EXPECT_EQ(f.field.coefficients.rows[0][0], 0.0);
    EXPECT_EQ(f.field.coefficients.rows[4][4], 0.0);

    FieldSystem2D& v = f.Build(0.0, 0.01, 0, 1);
    CyclingSolver once;
    EXPECT_THROW((SolveFieldSystem2D<3, double>(v, once, false, progress, 0, 1, f.field)), GTSR::Exeptions::ECalcImpossible);

    f.system.reset();
    EXPECT_THROW(f.Build(0.0, 0.01, 0, 0), KVS::EParam);
}

// Holding a pulls b below its limit, so once both hold rows, b's row asks to
// be released; without it, b settles below the limit.
class ReleasingSolver final : public TreeSolver {
public:
    std::vector<CellPair> active;
    int resolves = 0;
    CellPair a{0, 0}, b{4, 4};

    bool Holds(CellPair p) const { return std::find(active.begin(), active.end(), p) != active.end(); }
    void Write(FieldSystem2D& s)
    {
        s.SetSolution(a, Holds(a) ? 0.0 : 1.0);
        s.SetSolution(b, Holds(b) ? 0.0 : Holds(a) ? -0.5 : 1.0);
    }
    void Solve(FieldSystem2D& s, StageProgress&, double, double) override { Write(s); }
    void SolveForRhs(Table2D<double>&, FieldSystem2D&, const Table2D<double>&, StageProgress&, double,
                     double) override
    {
    }
    bool AddConstraintRow(FieldSystem2D& s, const FieldConstraintRow& row) override
    {
        KVS::DynArray<KeyValue> items{};
        row.CollectCoefficients(items, s.band.windowLow, s.band.windowHigh);
        active.push_back(items.items[0].index);
        KVS::MemFree(items.items);
        return true;
    }
    void RemoveConstraintRow(int32_t n) override { active.erase(active.begin() + n); }
    double ConstraintValue(int32_t n) const override { return active[size_t(n)] == b && Holds(a) ? 1.0 : -1.0; }
    void Resolve(FieldSystem2D& s, StageProgress&, double, double) override
    {
        ++resolves;
        Write(s);
    }
};

// A pass whose only change releases the last rows still re-solves, so the
// field does not keep a released limit.
TEST(ValueLimits, ReleasingTheLastRowsIsSolvedAgain)
{
    Fixture f;
    f.Fill(f.upper, kInf);
    f.upper.rows[0][0] = 0.0;
    f.upper.rows[4][4] = 0.0;
    FieldSystem2D& s = f.Build(0.0, 0.01);
    ReleasingSolver solver;
    SilentStageProgress progress;
    solver.Solve(s, progress, 0, 1);
    IterateLimitConstraints(s.limits, solver, s, true, 0.01, progress, 0, 1, 100);
    EXPECT_EQ(solver.active, (std::vector<CellPair>{solver.a}));
    EXPECT_EQ(solver.resolves, 2);
    EXPECT_EQ(s.band.RhsAt(solver.a), 0.0);
    EXPECT_EQ(s.band.RhsAt(solver.b), -0.5);
}

// A window large enough that one scan of its coefficients is long: the loop
// reports from within the scan, so a stop is heard there, before any row is
// added; the loop reports nothing else but through the re-solves, which
// this solver leaves alone.
TEST(ValueLimits, AStopIsHeardWithinTheScanOfALargeWindow)
{
    const int32_t cells = 300, n = cells + 2;
    SplineField2DD field;
    GridMetric2DRef metric(GridMetric2D::CreateD({0.0, 0.0}, 1.0, 0.0));
    SplineField2DD::InitQuad(field, metric.get(), {0, 0}, {cells, cells}, 0.0);
    Table2D<double> upper{AllocTable2DFilled<double>(n, n, 1.0), n, n};
    {
        FieldLimitSetup setup;
        setup.upperLimits = &upper;
        setup.tolerance = 0.01;
        FieldSystem2D s(3, KnownCoefficientTable::Of(field.coefficients), CellPair{0, 0}, CellPair{cells, cells},
                        CellPair{0, 0}, CellPair{n, n}, setup);
        // Only the last coefficient above its limit: a scan that did not
        // report would reach it and give it a row.
        s.band.RhsAt({n - 1, n - 1}) = 2.0;
        SpySolver spy;
        StopAtOnce stop;
        EXPECT_THROW(IterateLimitConstraints(s.limits, spy, s, true, 0.01, stop, 0.3, 0.6, 100),
                     GTSR::Exeptions::EAborted);
        EXPECT_TRUE(spy.rows.empty());
        ASSERT_EQ(stop.positions.size(), 1u);
        EXPECT_EQ(stop.positions[0], 0.3);
        EXPECT_EQ(s.limits.passes, 1);
    }
    FreeRows(upper.rows, upper.rowCount);
    SplineField2DD::Destroy(field);
}

TEST(ValueLimits, TheSolveRefusesAFieldTheSystemWasNotBuiltOn)
{
    Fixture f;
    FieldSystem2D& s = f.Build(1.0);
    SplineField2DD other;
    GridMetric2DRef metric(GridMetric2D::CreateD({0.0, 0.0}, 1.0, 0.0));
    SplineField2DD::InitQuad(other, metric.get(), {0, 0}, {3, 3}, 0.0);
    DenseReferenceSolver solver;
    SilentStageProgress progress;
    EXPECT_THROW((SolveFieldSystem2D<3, double>(s, solver, true, progress, 0, 1, other)), KVS::EParam);
    EXPECT_THROW((SolveFieldSystem2D<4, double>(s, solver, true, progress, 0, 1, f.field)), KVS::EParam);
    SolveFieldSystem2D<3, double>(s, solver, true, progress, 0, 1, f.field);
    EXPECT_NEAR(f.field.coefficients.rows[2][2], s.Rhs({2, 2}), 0.0);
    SplineField2DD::Destroy(other);
}

} // namespace
