// Black-box checks of the flat 2D field fit, with the dense reference solver
// behind the solver interface: what any correct fit must reproduce whatever
// its smoothing (constants, exact points, planes without gradient
// smoothing), limits that hold, and a failure that leaves nothing behind.
#include <gtest/gtest.h>

#include <random>

#include "engine/solver/TreeSolver.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/field2d/tests/FitTestSupport.h"

namespace {

using namespace FitTest;

struct Weights {
    double ws, wg, wd, wp, anisotropyU, anisotropyV;
};

template <class Real>
void Scatter(InputBuilder<Real>& in, int count, uint32_t seed, double (*f)(double, double), double noise = 0.0)
{
    std::mt19937 rng(seed);
    const CellPair lo = in.record.windowLow, hi = in.record.windowHigh;
    std::uniform_real_distribution<double> U(lo.col, hi.col), V(lo.row, hi.row), W(0.5, 2.0), E(-noise, noise);
    for (int k = 0; k < count; ++k) {
        double x, y;
        in.World(U(rng), V(rng), x, y);
        in.values.push_back({Real(x), Real(y), Real(f(x, y) + E(rng)), Real(W(rng)), 0});
    }
}

template <int N, class Real>
void ConstantForAnyWeights()
{
    SCOPED_TRACE(testing::Message() << "order " << N << (std::is_same_v<Real, float> ? " float" : " double"));
    ThreadPool pool(2);
    SilentStageProgress progress;
    const Weights cases[] = {
        {1, 1, 1, 1, 1, 0}, {0, 1, 0, 3, 1, 0}, {0, 0, 1, 0.2, 1, 0}, {3, 0.2, 5, 7, 2, 1}, {0.1, 4, 0.01, 1, 0.3, -0.8},
    };
    for (const Weights& w : cases) {
        SCOPED_TRACE(testing::Message() << "weights " << w.ws << " " << w.wg << " " << w.wd << " " << w.wp);
        InputBuilder<Real> in({-2, 3}, {2, 6});
        in.record.weights = {Real(w.ws), Real(w.wg), Real(w.wd), Real(w.wp)};
        in.record.anisotropy = {Real(w.anisotropyU), Real(w.anisotropyV)};
        Scatter(in, 40, 3, [](double, double) { return 7.25; });
        in.values[5].exact = 1;
        SplineField2D<Real> field;
        Fit<N, Real>(field, pool, in.Record(), {}, progress);
        ASSERT_EQ(field.coefficients.rowCount, 4 + N - 1);
        ASSERT_EQ(field.coefficients.colCount, 3 + N - 1);
        for (int32_t i = 0; i < field.coefficients.rowCount; ++i)
            for (int32_t j = 0; j < field.coefficients.colCount; ++j)
                EXPECT_NEAR(double(field.coefficients.rows[i][j]), 7.25, Rounding<Real>(7.25) * 10) << i << "," << j;
        SplineField2D<Real>::Destroy(field);
    }
}

TEST(FlatField2DFit, AConstantIsReproducedForAnyWeights)
{
    ConstantForAnyWeights<3, float>();
    ConstantForAnyWeights<3, double>();
    ConstantForAnyWeights<4, float>();
    ConstantForAnyWeights<4, double>();
}

double Wavy(double x, double y) { return std::sin(0.2 * x) * 3.0 + 0.05 * x * y; }
double Plane(double x, double y) { return 4.0 - 0.75 * x + 0.4 * y; }

template <int N, class Real>
void ExactPointsAndPlanes()
{
    SCOPED_TRACE(testing::Message() << "order " << N << (std::is_same_v<Real, float> ? " float" : " double"));
    ThreadPool pool(2);
    SilentStageProgress progress;
    {
        // Noisy data with every fourth point exact: the exact ones are met.
        InputBuilder<Real> in;
        Scatter(in, 24, 11, &Wavy, 0.5);
        for (size_t k = 0; k < in.values.size(); k += 4)
            in.values[k].exact = 1;
        SplineField2D<Real> field;
        Fit<N, Real>(field, pool, in.Record(), {}, progress);
        for (size_t k = 0; k < in.values.size(); k += 4) {
            const auto& p = in.values[k];
            EXPECT_NEAR((Evaluate<N, Real>(field, p.x, p.y)), double(p.value), Rounding<Real>(p.value) * 20) << k;
        }
        SplineField2D<Real>::Destroy(field);
    }
    {
        // Without gradient smoothing a plane costs no smoothing energy, so
        // the fit of its samples is the plane, between the points too.
        InputBuilder<Real> in;
        in.record.weights = {Real(0.5), Real(0), Real(1), Real(2)};
        Scatter(in, 30, 5, &Plane);
        SplineField2D<Real> field;
        Fit<N, Real>(field, pool, in.Record(), {}, progress);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> U(2.0, 6.0), V(-1.0, 3.0);
        for (int k = 0; k < 20; ++k) {
            double x, y;
            in.World(U(rng), V(rng), x, y);
            EXPECT_NEAR((Evaluate<N, Real>(field, x, y)), Plane(x, y), Rounding<Real>(Plane(x, y)) * 50);
        }
        SplineField2D<Real>::Destroy(field);
    }
}

TEST(FlatField2DFit, ExactPointsAreMetAndAPlaneSurvivesCurvatureSmoothing)
{
    ExactPointsAndPlanes<3, float>();
    ExactPointsAndPlanes<3, double>();
    ExactPointsAndPlanes<4, float>();
    ExactPointsAndPlanes<4, double>();
}

template <int N, class Real>
void LimitsHold()
{
    SCOPED_TRACE(testing::Message() << "order " << N << (std::is_same_v<Real, float> ? " float" : " double"));
    ThreadPool pool(2);
    SilentStageProgress progress;
    const double tolerance = std::is_same_v<Real, float> ? 1e-4 : 1e-7;
    for (uint8_t clamp : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(testing::Message() << "clamp " << int(clamp));
        // Data that overshoots both global limits, an area with a lower
        // upper limit over its cells, and point bounds.
        InputBuilder<Real> in;
        in.record.lowerBound = Real(-2.0);
        in.record.upperBound = Real(2.5);
        in.record.constraintPrecision = Real(tolerance);
        in.record.cutExcess = clamp;
        Scatter(in, 30, 7, [](double x, double y) { return 4.0 * std::sin(0.3 * x + 0.2 * y); });
        // Vertices away from every cell centre, so the area's cells are
        // clear: centre (u, v) is in it when v <= u - 4.2.
        double x0, y0, x1, y1, x2, y2;
        in.World(2.9, -1.3, x0, y0);
        in.World(6.8, -1.3, x1, y1);
        in.World(6.8, 2.6, x2, y2);
        std::vector<AreaTriangleT<Real>> triangle{{Real(x0), Real(y0), Real(x1), Real(y1), Real(x2), Real(y2)}};
        AreaLimitT<Real> area{};
        area.triangles = {triangle.data(), 1};
        area.upper = Real(1.0);
        area.lower = std::numeric_limits<Real>::quiet_NaN();
        in.areaLimits.push_back(area);
        double px, py, qx, qy;
        in.World(2.5, 1.5, px, py);
        in.World(4.25, -0.5, qx, qy);
        in.pointLimits.push_back({Real(px), Real(py), Real(0.5), 1});  // upper
        in.pointLimits.push_back({Real(qx), Real(qy), Real(-1.0), 0}); // lower
        SplineField2D<Real> field;
        Fit<N, Real>(field, pool, in.Record(), {}, progress);

        // The limits of every coefficient, worked out again from the area.
        const CellPair lo = in.record.windowLow;
        int held = 0;
        for (int32_t i = 0; i < field.coefficients.rowCount; ++i) {
            for (int32_t j = 0; j < field.coefficients.colCount; ++j) {
                const double c = double(field.coefficients.rows[i][j]);
                double upper = 2.5;
                // The cells this coefficient acts on, and whether the area has one.
                for (int r = 0; r < N; ++r)
                    for (int k = 0; k < N; ++k) {
                        const int32_t ci = lo.row + i - r, cj = lo.col + j - k;
                        if (ci < lo.row || ci >= in.record.windowHigh.row || cj < lo.col ||
                            cj >= in.record.windowHigh.col)
                            continue;
                        const double u = cj + 0.5, v = ci + 0.5;
                        if (v <= u - 4.2)
                            upper = 1.0;
                    }
                const double slack = clamp ? 0.0 : tolerance + Rounding<Real>(upper);
                EXPECT_LE(c, upper + slack) << i << "," << j;
                EXPECT_GE(c, -2.0 - slack) << i << "," << j;
                held += std::fabs(c - upper) < 1e-3 || std::fabs(c + 2.0) < 1e-3;
            }
        }
        EXPECT_GT(held, 0) << "the data should press against the limits";
        EXPECT_LE((Evaluate<N, Real>(field, px, py)), 0.5 + tolerance + Rounding<Real>(1.0));
        EXPECT_GE((Evaluate<N, Real>(field, qx, qy)), -1.0 - tolerance - Rounding<Real>(1.0));
        SplineField2D<Real>::Destroy(field);
    }
}

TEST(FlatField2DFit, ValueLimitsHoldWithinThePrecision)
{
    LimitsHold<3, float>();
    LimitsHold<3, double>();
    LimitsHold<4, float>();
    LimitsHold<4, double>();
}

// Global limits on both sides with an interval at a point (its lower and
// upper records at one place), and two lower bounds at one place: the rows
// of such bounds were parallel to each other or to the coefficients' rows,
// and the singular constraint block failed the fit.
TEST(FlatField2DFit, BoundsAtOnePlaceAndBoundsTheLimitsImplyStillFit)
{
    ThreadPool pool(2);
    SilentStageProgress progress;
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        InputBuilder<double> in;
        const bool global = variant < 2, pressUp = variant % 2 == 1;
        if (global) {
            in.record.lowerBound = -2.0;
            in.record.upperBound = 3.0;
        }
        in.record.constraintPrecision = 1e-7;
        Scatter(in, 40, 7, [](double, double) { return 0.0; });
        for (size_t k = 0; k < in.values.size(); ++k)
            in.values[k].value = (pressUp ? 1.0 : -1.0) * (5.0 - 0.1 * double(k));
        double qx, qy;
        in.World(4.25, 0.5, qx, qy);
        if (global) {
            in.pointLimits.push_back({qx, qy, -1.0, 0});
            in.pointLimits.push_back({qx, qy, 2.5, 1});
        } else {
            in.pointLimits.push_back({qx, qy, pressUp ? 1.5f : -1.5, uint8_t(pressUp)});
            in.pointLimits.push_back({qx, qy, pressUp ? 1.0f : -1.0, uint8_t(pressUp)});
        }
        SplineField2D<double> field;
        ASSERT_NO_THROW((Fit<4, double>(field, pool, in.Record(), {}, progress)));
        const double v = Evaluate<4, double>(field, qx, qy);
        if (global) {
            EXPECT_GE(v, -1.0 - 1e-6);
            EXPECT_LE(v, 2.5 + 1e-6);
            EXPECT_NEAR(v, pressUp ? 2.5 : -1.0, 1e-6) << "the data press the point onto its interval";
        } else {
            EXPECT_NEAR(v, pressUp ? 1.0 : -1.0, 1e-6) << "the tighter of the two holds";
        }
        SplineField2D<double>::Destroy(field);
    }
}

TEST(FlatField2DFit, LimitsThatNothingReachesLeaveTheFreeFit)
{
    ThreadPool pool(2);
    SilentStageProgress progress;
    InputBuilder<double> in;
    Scatter(in, 20, 9, &Wavy);
    SplineField2DD free, limited;
    FitField2D<4, double>(free, pool, in.Record(), {}, progress, 0, 490, kDenseSolvers);
    in.record.lowerBound = -100;
    in.record.upperBound = 100;
    in.pointLimits.push_back({in.values[0].x, in.values[0].y, 1000.0, 1});
    FitField2D<4, double>(limited, pool, in.Record(), {}, progress, 0, 490, kDenseSolvers);
    for (int32_t i = 0; i < free.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < free.coefficients.colCount; ++j)
            EXPECT_EQ(free.coefficients.rows[i][j], limited.coefficients.rows[i][j]);
    SplineField2DD::Destroy(free);
    SplineField2DD::Destroy(limited);
}

// A point whose lower bound is at the coefficients' upper limit can only be
// met with the value at that limit: the limit preparation holds it there by
// an equality row, and the fit must keep it there, not drift away from it.
TEST(FlatField2DFit, APointBoundPressedOntoTheCoefficientLimitIsHeldThere)
{
    ThreadPool pool(2);
    SilentStageProgress progress;
    for (double pull : {-3.0, 6.0}) {
        InputBuilder<double> in;
        in.record.upperBound = 2.0;
        in.record.lowerBound = -5.0;
        Scatter(in, 25, 13, [](double, double) { return 0.0; });
        for (auto& p : in.values)
            p.value = pull;
        double px, py;
        in.World(3.3, 1.6, px, py);
        in.pointLimits.push_back({px, py, 2.0, 0});
        SplineField2DD field;
        FitField2D<3, double>(field, pool, in.Record(), {}, progress, 0, 490, kDenseSolvers);
        EXPECT_NEAR(EvaluateField2DQuadD(field, {px, py}), 2.0, 1e-9) << pull;
        SplineField2DD::Destroy(field);
    }
}

TEST(FlatField2DFit, ZeroSlopesOnSubCellsGiveTheFlatSmoothing)
{
    ThreadPool pool(2);
    SilentStageProgress progress;
    InputBuilder<double> in;
    Scatter(in, 20, 21, &Wavy, 0.2);
    const int32_t rows = 2 * 4, cols = 3 * 4;
    SlopeTableD slopes{AllocTable2D<SlopePairD>(rows, cols), rows, cols};
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            slopes.rows[i][j] = {0.0, 0.0};
    SplineField2DD flat, sloped;
    FitField2D<4, double>(flat, pool, in.Record(), {}, progress, 0, 490, kDenseSolvers);
    FitField2D<4, double>(sloped, pool, in.Record(), slopes, progress, 0, 490, kDenseSolvers);
    for (int32_t i = 0; i < flat.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < flat.coefficients.colCount; ++j)
            EXPECT_NEAR(flat.coefficients.rows[i][j], sloped.coefficients.rows[i][j], 1e-9);

    // A tilted relief changes the smoothing, so the fit moves.
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            slopes.rows[i][j] = {1.5, -0.5};
    FitField2D<4, double>(sloped, pool, in.Record(), slopes, progress, 0, 490, kDenseSolvers);
    double moved = 0;
    for (int32_t i = 0; i < flat.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < flat.coefficients.colCount; ++j)
            moved = std::fmax(moved, std::fabs(flat.coefficients.rows[i][j] - sloped.coefficients.rows[i][j]));
    EXPECT_GT(moved, 1e-6);

    // A table that does not cover the window is refused.
    SlopeTableD shortTable{slopes.rows, 3, cols};
    EXPECT_THROW((FitField2D<4, double>(sloped, pool, in.Record(), shortTable, progress, 0, 490, kDenseSolvers)), KVS::EParam);
    EXPECT_TRUE(sloped.IsEmpty());
    FreeSlopeTable(slopes);
    SplineField2DD::Destroy(flat);
}

TEST(FlatField2DFit, AFailureAtAnyAllocationLeavesNothingBehind)
{
    ThreadPool pool(2);
    SilentStageProgress progress;
    InputBuilder<float> in;
    in.record.upperBound = 1.0f;
    Scatter(in, 12, 4, &Wavy);
    in.values[2].exact = 1;
    double px, py;
    in.World(3.5, 0.5, px, py);
    in.pointLimits.push_back({float(px), float(py), 0.0f, 1});
    const FlatField2DInputF& record = in.Record();
    bool completed = false;
    for (int n = 0; !completed && n < 2000; ++n) {
        SplineField2DF field;
        const int64_t before = KVS::TestHooks::LiveBlocks();
        KVS::TestHooks::FailAllocationAfter(n);
        try {
            FitField2D<3, float>(field, pool, record, {}, progress, 0, 490, kDenseSolvers);
            completed = true;
            KVS::TestHooks::FailAllocationAfter(-1);
            SplineField2DF::Destroy(field);
        } catch (const KVS::EOutOfMemory&) {
            EXPECT_TRUE(field.IsEmpty()) << n;
        }
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << n;
    }
    EXPECT_TRUE(completed);

    // Input the fit cannot use: nothing is made either.
    in.record.anisotropy = {0.0f, 0.0f};
    SplineField2DF field;
    EXPECT_THROW((FitField2D<3, float>(field, pool, in.Record(), {}, progress, 0, 490, kDenseSolvers)),
                 GTSR::Exeptions::EInvalidParam);
    EXPECT_TRUE(field.IsEmpty());
}

} // namespace

namespace {

// The sparse solver must give the dense reference's fit, free and with value
// limits, on both kernel sets (the AVX one only where the processor has it).
template <int N>
void SparseMatchesDense(const TreeSolverFactories& sparse)
{
    ThreadPool pool(4);
    SilentStageProgress progress;
    InputBuilder<double> in({-2, -1}, {9, 11});
    Scatter(in, 60, 21, &Wavy, 0.25);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            in.record.lowerBound = -2.0;
            in.record.upperBound = 2.0;
        }
        SplineField2DD dense, tree;
        Fit<N, double>(dense, pool, in.Record(), {}, progress, kDenseSolvers);
        Fit<N, double>(tree, pool, in.Record(), {}, progress, sparse);
        ASSERT_EQ(dense.coefficients.rowCount, tree.coefficients.rowCount);
        ASSERT_EQ(dense.coefficients.colCount, tree.coefficients.colCount);
        double worst = 0;
        for (int32_t i = 0; i < dense.coefficients.rowCount; ++i)
            for (int32_t j = 0; j < dense.coefficients.colCount; ++j)
                worst = std::max(worst, std::abs(dense.coefficients.rows[i][j] - tree.coefficients.rows[i][j]));
        EXPECT_LT(worst, 1e-8) << "order " << N << (pass ? " with limits" : " free");
        SplineField2DD::Destroy(dense);
        SplineField2DD::Destroy(tree);
    }
}

} // namespace

TEST(FlatField2DFit, TheSparseSolverGivesTheDenseFit)
{
    const TreeSolverFactories sse2Only{kTreeSolverFactories.sse2, kTreeSolverFactories.sse2};
    SparseMatchesDense<3>(sse2Only);
    SparseMatchesDense<4>(sse2Only);
    if (IsAvxUsable()) {
        const TreeSolverFactories avxOnly{kTreeSolverFactories.avx, kTreeSolverFactories.avx};
        SparseMatchesDense<3>(avxOnly);
        SparseMatchesDense<4>(avxOnly);
    }
}

namespace {

// The fit of one set of data given in cell units on a grid of step h with
// smoothing weights (0, 1, w, 1): the points sit at the same grid positions
// and carry the same values whatever the step, the origin moves with it.
template <int N>
SplineField2DD FitInCellUnits(ThreadPool& pool, double h, const SurfaceWeightsT<double>& weights, int points = 40)
{
    SilentStageProgress progress;
    InputBuilder<double> in({0, 0}, {4, 5});
    in.record.origin = {10.0 * h, -4.0 * h};
    in.record.cellStep = h;
    in.record.weights = weights;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> U(0.0, 5.0), V(0.0, 4.0);
    for (int k = 0; k < points; ++k) {
        const double u = U(rng), v = V(rng);
        double x, y;
        in.World(u, v, x, y);
        in.values.push_back({x, y, std::sin(0.9 * u) + 0.3 * v * v - 0.2 * u * v, 1.0, 0});
    }
    SplineField2DD field;
    Fit<N, double>(field, pool, in.Record(), {}, progress, kTreeSolverFactories);
    return field;
}

double LargestDifference(const SplineField2DD& a, const SplineField2DD& b)
{
    double worst = 0;
    for (int32_t i = 0; i < a.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < a.coefficients.colCount; ++j)
            worst = std::max(worst, std::abs(a.coefficients.rows[i][j] - b.coefficients.rows[i][j]));
    return worst;
}

// In cell units the step enters only through the curvature term, weighed
// z_w^2 / h^2 against the gradient term's y_w^2 and the points: a fit at
// step h with curvature weight w is the fit at step 1 with weight w / h,
// the points weighted to make up for the other normalisation. It is that
// fit for every step the fit resolves, from 1e-12 to 1e150, and refused
// where the curvature would drown the data; a step whose square leaves the
// double range gives no metric at all.
template <int N>
void SameInCellUnits()
{
    SCOPED_TRACE(testing::Message() << "order " << N);
    ThreadPool pool(2);
    struct Case {
        double h, w;
        bool refused;
        double tolerance; // the rounding of a solve about 1e-14 times as stiff
    };
    // Stiffness z_w^2 / (h^2 max(y_w^2, 1)) = w^2 / ((1 + w^2) h^2).
    const Case cases[] = {
        {1e-12, 1e-9, false, 1e-8}, // 1e6
        {1e-12, 1e-6, true, 0},     // 1e12
        {1e-12, 0.0, false, 1e-12},
        {1e-6, 1e-3, false, 1e-8},                         // 1e6
        {1e-6, std::sqrt(0.9e-4 / (1 - 0.9e-4)), false, 2e-6}, // 0.9e8, within the limit
        {1e-6, std::sqrt(1.1e-4 / (1 - 1.1e-4)), true, 0},     // 1.1e8, beyond it
        {1e-6, 1.0, true, 0},
        {1.0, 1.0, false, 1e-12},
        {1e5, 1.0, false, 1e-12},
        {1e150, 1.0, false, 1e-12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.h << " curvature weight " << c.w);
        const SurfaceWeightsT<double> weights{0.0, 1.0, c.w, 1.0};
        if (c.refused) {
            EXPECT_THROW(FitInCellUnits<N>(pool, c.h, weights), GTSR::Exeptions::EInvalidParam);
            continue;
        }
        SplineField2DD field = FitInCellUnits<N>(pool, c.h, weights);
        const double wd = c.w / c.h;
        const double lambda = (1.0 + c.w * c.w) / (1.0 + wd * wd);
        SplineField2DD reference = FitInCellUnits<N>(pool, 1.0, {0.0, 1.0, wd, std::sqrt(lambda)});
        EXPECT_LT(LargestDifference(field, reference), c.tolerance);
        SplineField2DD::Destroy(field);
        SplineField2DD::Destroy(reference);
    }
    for (double h : {1e-160, 1e200})
        EXPECT_THROW(FitInCellUnits<N>(pool, h, {0.0, 1.0, 1.0, 1.0}, 0), GTSR::GRID::EInvalidMetric) << h;
}

} // namespace

TEST(FlatField2DFit, TheSameInCellUnitsWhateverTheStepOrRefused)
{
    SameInCellUnits<3>();
    SameInCellUnits<4>();
}

namespace {

enum class EdgeConstraint { None, UpperLimit, Exact };

// A 1000 x 1000 map of n x n cells, the map's own grid as a user builds it
// from its corners (step 1000 / n), fitted by curvature alone to 80 points
// of a plane that rises from 80 to 150 across it, with one upper limit 60 or
// one exact value 0 at (x, y): either pulls the field there far below the
// plane, so whether it was kept shows. The value of the fit at (x, y).
template <int N, class Real>
SplineField2D<Real> EdgeFit(ThreadPool& pool, int32_t n, double x, double y, EdgeConstraint constraint)
{
    SilentStageProgress progress;
    InputBuilder<Real> in({0, 0}, {n, n});
    in.record.origin = {Real(0), Real(0)};
    in.record.cellStep = Real(1000.0 / n);
    in.record.angle = Real(0);
    in.record.weights = {Real(0), Real(0), Real(1), Real(1)};
    in.record.constraintPrecision = Real(1e-5);
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> P(20.0, 980.0);
    for (int k = 0; k < 80; ++k) {
        const double px = P(rng), py = P(rng);
        in.values.push_back({Real(px), Real(py), Real(80 + 0.04 * px + 0.03 * py), Real(1), 0});
    }
    if (constraint == EdgeConstraint::Exact)
        in.values.push_back({Real(x), Real(y), Real(0), Real(1), 1});
    if (constraint == EdgeConstraint::UpperLimit)
        in.pointLimits.push_back({Real(x), Real(y), Real(60), 1});
    SplineField2D<Real> field;
    Fit<N, Real>(field, pool, in.Record(), {}, progress, kTreeSolverFactories);
    return field;
}

// The value at (x, y) of the fit with that constraint there; the evaluators
// clamp into the window, so a point outside reads the edge.
template <int N, class Real>
double EdgeFitValue(ThreadPool& pool, int32_t n, double x, double y, EdgeConstraint constraint)
{
    SplineField2D<Real> field = EdgeFit<N, Real>(pool, n, x, y, constraint);
    const double value = Evaluate<N, Real>(field, x, y);
    SplineField2D<Real>::Destroy(field);
    return value;
}

template <int N, class Real>
void EdgeConstraints()
{
    SCOPED_TRACE(testing::Message() << "order " << N << (std::is_same_v<Real, float> ? " float" : " double"));
    constexpr bool kFloat = std::is_same_v<Real, float>;
    // The slack is relative to the coordinate scale, here the 1000 of the
    // map (n cells of 1000 / n): inside it a point is on the edge, a little
    // beyond it outside.
    const double slack = kEdgeSlack<Real> * 1000.0;
    struct Place {
        const char* name;
        bool fromNode; // the world position of grid point (n x, n y), else (x, y) as given
        double x, y;
        bool bothSides; // also tried on both sides of the slack (exact values)
    };
    const Place places[] = {
        {"node (n, n)", true, 1.0, 1.0, true},
        {"grid point (n, n / 2)", true, 1.0, 0.5, false},
        {"grid point (n / 2, n)", true, 0.5, 1.0, false},
        {"corner", false, 1000.0, 1000.0, false},
        {"left edge", false, 0.0, 300.0, true},
    };
    struct Shift {
        const char* name;
        double by; // away from the window, on each coordinate on an edge
        bool kept;
        bool slackSide;
    };
    // Float records carry the step in float, which moves the window's edge
    // itself by more than a double slack: only the clear cases there.
    std::vector<Shift> shifts{{"on", 0.0, true, false}, {"a millionth of the map out", 1e-3, false, false}};
    if (!kFloat) {
        shifts.push_back({"a quarter of the slack out", 0.25 * slack, true, true});
        shifts.push_back({"four slacks out", 4.0 * slack, false, true});
    }
    ThreadPool pool(1);
    for (int32_t n : {10, 30, 49}) {
        SplineField2D<Real> free = EdgeFit<N, Real>(pool, n, 0.0, 0.0, EdgeConstraint::None);
        GridMetric2DRef metric(GridMetric2D::CreateD({0.0, 0.0}, double(Real(1000.0 / n)), 0.0));
        for (const Place& place : places) {
            double x = place.x, y = place.y;
            if (place.fromNode)
                metric->GridToWorld(n * place.x, n * place.y, x, y);
            auto away = [](double c, double by) { return c > 999.0 ? c + by : c < 1.0 ? c - by : c; };
            EXPECT_GT((Evaluate<N, Real>(free, x, y)), 80.0);
            for (const Shift& shift : shifts) {
                if (shift.slackSide && !place.bothSides)
                    continue;
                SCOPED_TRACE(testing::Message() << n << " cells, " << place.name << ", " << shift.name);
                const double sx = away(x, shift.by), sy = away(y, shift.by);
                const double exact = EdgeFitValue<N, Real>(pool, n, sx, sy, EdgeConstraint::Exact);
                // Ignored: the free fit to the bit, read at the edge.
                const double atEdge = Evaluate<N, Real>(free, sx, sy);
                if (shift.kept)
                    EXPECT_NEAR(exact, 0.0, kFloat ? 1e-3 : 1e-8);
                else
                    EXPECT_EQ(exact, atEdge);
                if (shift.slackSide)
                    continue;
                const double limited = EdgeFitValue<N, Real>(pool, n, sx, sy, EdgeConstraint::UpperLimit);
                if (shift.kept)
                    EXPECT_LE(limited, 60.0 + 1e-4);
                else
                    EXPECT_EQ(limited, atEdge);
            }
        }
        SplineField2D<Real>::Destroy(free);
    }
    // At 30 cells the node position of the last column is past the edge by
    // rounding (1000.0000000000001), the case that was dropped.
    if (!kFloat) {
        GridMetric2DRef metric(GridMetric2D::CreateD({0.0, 0.0}, 1000.0 / 30, 0.0));
        double x, y;
        metric->GridToWorld(30, 30, x, y);
        EXPECT_GT(x, 1000.0);
    }
}

} // namespace

// A point on the window's edge within rounding (a node position made from
// the step, the map's corner that maps to 49.00000000000001 cells, the low
// edges alike) is on the edge and its constraint kept; one genuinely outside
// is ignored.
TEST(FlatField2DFit, AConstraintOnTheEdgeWithinRoundingIsKept)
{
    EdgeConstraints<3, double>();
    EdgeConstraints<4, double>();
    EdgeConstraints<4, float>();
}
