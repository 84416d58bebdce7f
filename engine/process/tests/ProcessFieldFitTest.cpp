// The stochastic field fit: the spread of the data, reproducible
// realisations whatever the worker count, conditioning that tightens with
// the weight, a sample mean that follows the trend, the zero-spread and
// refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/process/ProcessField2D.h"
#include "engine/process/ProcessMemory.h"
#include "engine/process/ProcessSampling.h"
#include "engine/solver/TreeSolver.h"

namespace {

// Drives the stochastic field fit on small synthetic inputs and checks the coefficients it
// returns. A builder turns points given in grid cells into an input record, Fit runs it on a
// worker pool, and Flatten or Evaluate reads the result back. The noise generator keeps its state
// per thread, so tests that compare realisations give each fit a new thread, while a second fit on
// the same thread draws different noise. Each fitted field is released with Destroy after its
// numbers have been copied out or compared.
template <class Real>
using Input = std::conditional_t<std::is_same_v<Real, float>, StochasticPropertyInputF, StochasticPropertyInputD>;

// Owns the points and the layer arrays that the record refers to, so it has to outlive any fit
// that uses the record. At reads the origin, step and angle when it is called, and AddTrendData
// also reads the window; set those first, unless a test means to change them under points already
// placed.
template <class Real>
struct StochasticBuilder {
    Input<Real> record{};
    std::vector<ValuePointT<Real>> trend, conditioning;
    std::vector<KVS::Array<ValuePointT<Real>>> trendLayers, conditionLayers;

    // CellPair lists the row first. The default window therefore spans rows -2 to 6 and columns 1
    // to 9, which makes the 8 x 8 cells that later size checks and slope tables rely on.
    StochasticBuilder(CellPair lo = {-2, 1}, CellPair hi = {6, 9})
    {
        record.origin.x = Real(10);
        record.origin.y = Real(-4);
        record.cellStep = Real(2.5);
        record.angle = Real(30);
        record.windowLow = lo;
        record.windowHigh = hi;
        record.weights = {Real(1), Real(1), Real(1), Real(1)};
        record.anisotropy = {Real(1), Real(0)};
        record.realisationCount = 4;
        record.sigmaFactor = Real(1);
        record.useAvx = 0;
    }

    void World(double u, double v, double& x, double& y) const
    {
        // The metric is rebuilt from the record on each call, so a test may change the grid
        // between points. It works in double even for a float record.
        GridMetric2DRef m(GridMetric2D::CreateD({double(record.origin.x), double(record.origin.y)},
                                                double(record.cellStep), double(record.angle)));
        m->GridToWorld(u, v, x, y);
    }
    // A point at grid position (u, v).
    ValuePointT<Real> At(double u, double v, double value, double weight = 1.0) const
    {
        // Rounding to Real comes last, after the rotation and scaling in double, so the float and
        // double variants place their points at the same positions up to float precision.
        double x, y;
        World(u, v, x, y);
        return ValuePointT<Real>{Real(x), Real(y), Real(value), Real(weight), 0};
    }

    // Rebuilds the layer arrays from the current points and returns the record itself, not a copy.
    // The layers hold raw pointers into the vectors, so call it again after adding points: a
    // push_back may move the storage. An empty list gives zero layers and a null pointer rather
    // than one empty layer.
    const Input<Real>& Record()
    {
        trendLayers.assign(trend.empty() ? 0 : 1, KVS::Array<ValuePointT<Real>>{trend.data(), int32_t(trend.size())});
        conditionLayers.assign(conditioning.empty() ? 0 : 1,
                               KVS::Array<ValuePointT<Real>>{conditioning.data(), int32_t(conditioning.size())});
        record.trendLayers = {trendLayers.empty() ? nullptr : trendLayers.data(), int32_t(trendLayers.size()),
                              int32_t(trendLayers.size())};
        record.conditionLayers = {conditionLayers.empty() ? nullptr : conditionLayers.data(),
                                  int32_t(conditionLayers.size()), int32_t(conditionLayers.size())};
        return record;
    }

    // A spread of trend data over the window.
    void AddTrendData()
    {
        const CellPair lo = record.windowLow, hi = record.windowHigh;
        for (int32_t i = 0; i < 9; ++i) {
            // Columns advance evenly while rows are shuffled by (i * 5) % 9, which takes each
            // value from 0 to 8 once, so the points do not lie on a line. In the default window u
            // runs from 1.8 to 8.2 and v from -0.8 to 4.32, all inside.
            const double u = lo.col + (hi.col - lo.col) * (0.1 + 0.1 * i);
            const double v = lo.row + (hi.row - lo.row) * (0.15 + 0.08 * ((i * 5) % 9));
            trend.push_back(At(u, v, 3.0 + std::sin(double(i)), 1.0));
        }
    }
};

template <int N, class Real>
ProcessField2D<Real>& Fit(ProcessField2D<Real>& result, ThreadPool& pool, const Input<Real>& input)
{
    SilentStageProgress progress;
    // An empty slope table selects the flat branch of the fit; the slope branch has its own test
    // below.
    const Table2D<SlopePair<Real>> slopes{};
    return FitProcessField2D<N, Real>(result, pool, input, slopes, progress, 0, 500, kTreeSolverFactories);
}

template <int N, class Real>
std::vector<double> Evaluate(const ProcessField2D<Real>& field, const ValuePointT<Real>& p)
{
    // The evaluation allocates the array, one value per realisation, and the caller frees it. The
    // values are copied into a vector first so that callers need not manage that memory.
    KVS::Array<Real> values{};
    EvaluateProcessField<N, Real>(field, values, {p.x, p.y});
    std::vector<double> out(values.items, values.items + values.count);
    KVS::MemFree(values.items);
    return out;
}

// Every coefficient of every realisation, in order.
template <class Real>
std::vector<Real> Flatten(const ProcessField2D<Real>& f)
{
    // Each realisation adds rowCount * colCount numbers row by row, so with equal grids
    // realisation r starts at r times that product. The zero-factor check relies on this layout.
    std::vector<Real> out;
    for (int32_t r = 0; r < f.realizations.count; ++r) {
        const SharedTable2D<Real>& g = f.realizations.items[r];
        for (int32_t i = 0; i < g.rowCount; ++i)
            out.insert(out.end(), g.rows[i], g.rows[i] + g.colCount);
    }
    return out;
}

// The generator's state is per thread and starts at 1 on a new one.
template <class F>
void OnFreshThread(F&& f)
{
    // Joining before returning is what lets callers capture their locals by reference. An ASSERT
    // inside f leaves only f, not the test, and an exception that escaped f would end the process.
    std::thread t(std::forward<F>(f));
    t.join();
}

template <int N, class Real>
std::vector<Real> FitOnFreshThread(const Input<Real>& input, int32_t threads)
{
    std::vector<Real> out;
    // The pool and the field both live on the new thread, so the draw starts from the same state
    // whatever the test did before. Only the flattened copy leaves it.
    OnFreshThread([&] {
        ThreadPool pool(threads);
        ProcessField2D<Real> f;
        Fit<N, Real>(f, pool, input);
        out = Flatten(f);
        ProcessField2D<Real>::Destroy(f);
    });
    return out;
}

template <class T>
struct ProcessFit : ::testing::Test {};
// Packs the order and the number type into one type, since a typed test takes a single type
// parameter. Order 3 is the quadratic spline and order 4 the cubic; a window of n cells has n + N
// - 1 coefficients along that side.
template <int N, class Real>
struct Variant {
    static constexpr int kOrder = N;
    using RealType = Real;
};
using Variants = ::testing::Types<Variant<3, float>, Variant<3, double>, Variant<4, float>, Variant<4, double>>;
TYPED_TEST_SUITE(ProcessFit, Variants);

TYPED_TEST(ProcessFit, SameRealisationsBitForBitOnOneOrFourThreadsAndRunAfterRun)
{
    constexpr int N = TypeParam::kOrder;
    using Real = typename TypeParam::RealType;
    StochasticBuilder<Real> b;
    b.AddTrendData();
    b.conditioning.push_back(b.At(4.3, 1.7, 2.0, 3.0));
    b.conditioning.push_back(b.At(7.1, 4.2, 5.0, 1.0));
    const auto& input = b.Record();
    const std::vector<Real> one = FitOnFreshThread<N, Real>(input, 1);
    const std::vector<Real> four = FitOnFreshThread<N, Real>(input, 4);
    const std::vector<Real> again = FitOnFreshThread<N, Real>(input, 4);
    // Four realisations of an 8 x 8 cell window: 4 * 10 * 10 = 400 coefficients for order 3 and 4
    // * 11 * 11 = 484 for order 4.
    ASSERT_EQ(one.size(), size_t(4) * (8 + N - 1) * (8 + N - 1));
    for (Real x : one)
        ASSERT_TRUE(std::isfinite(double(x)));
    // Comparing bytes rather than values leaves no tolerance: a sum taken in another order by
    // other workers could change the last bit and would show here.
    EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(Real)), 0);
    EXPECT_EQ(std::memcmp(one.data(), again.data(), one.size() * sizeof(Real)), 0);

    // A second fit on the same thread continues the generator's sequence:
    // other realisations over the same trend.
    OnFreshThread([&] {
        ThreadPool pool(2);
        ProcessField2D<Real> f1, f2;
        Fit<N, Real>(f1, pool, input);
        Fit<N, Real>(f2, pool, input);
        // The first fit on this thread must repeat the earlier result, now with two workers. Only
        // the second one starts from an advanced generator state and has to differ.
        EXPECT_EQ(std::memcmp(Flatten(f1).data(), one.data(), one.size() * sizeof(Real)), 0);
        EXPECT_NE(Flatten(f1), Flatten(f2));
        ProcessField2D<Real>::Destroy(f1);
        ProcessField2D<Real>::Destroy(f2);
    });
}

TYPED_TEST(ProcessFit, RealisationsApproachConditioningValuesAsTheWeightGrows)
{
    constexpr int N = TypeParam::kOrder;
    using Real = typename TypeParam::RealType;
    // Each fit on a fresh thread, so all of them draw the same noise.
    double previous = std::numeric_limits<double>::infinity();
    // Starting from infinity lets the first weight pass with any finite error; each later weight
    // must then beat the one before it.
    for (double weight : {1.0, 30.0, 1000.0, 30000.0}) {
        StochasticBuilder<Real> b;
        b.record.realisationCount = 6;
        b.AddTrendData();
        b.conditioning = {b.At(3.4, 0.6, 7.0, weight), b.At(6.2, 3.3, -1.0, weight), b.At(2.5, 4.9, 4.0, weight)};
        // The largest miss over three points and six realisations, 18 differences per weight.
        // Taking the worst rather than the mean means that no single realisation may lag behind.
        double worst = 0.0;
        OnFreshThread([&] {
            ThreadPool pool(2);
            ProcessField2D<Real> f;
            Fit<N, Real>(f, pool, b.Record());
            for (const auto& p : b.conditioning)
                for (double value : Evaluate<N, Real>(f, p))
                    worst = std::fmax(worst, std::fabs(value - double(p.value)));
            ProcessField2D<Real>::Destroy(f);
        });
        EXPECT_LT(worst, previous) << weight;
        previous = worst;
    }
    // The last value kept comes from weight 30000, so this bounds the strongest conditioning in
    // absolute terms, not just relative to the weaker ones.
    EXPECT_LT(previous, 1e-3);
}

TYPED_TEST(ProcessFit, ZeroSpreadGivesTheTrendInEveryRealisation)
{
    constexpr int N = TypeParam::kOrder;
    using Real = typename TypeParam::RealType;
    ThreadPool pool(2);
    // Equal values: the trend is that value everywhere (the pull towards the
    // mean and the data agree), conditioning points included.
    StochasticBuilder<Real> b;
    for (auto p : {b.At(2.0, 0.5, 5.0, 2.0), b.At(6.5, 3.0, 5.0), b.At(8.0, 6.0, 5.0)})
        b.trend.push_back(p);
    b.conditioning.push_back(b.At(4.0, 2.0, 5.0, 4.0));
    ProcessField2D<Real> f;
    Fit<N, Real>(f, pool, b.Record());
    const double tolerance = std::is_same_v<Real, float> ? 1e-5 : 1e-9;
    // Spline basis functions sum to one, so a field that equals 5 everywhere has 5 as each of its
    // coefficients. The allowed error is relative: 5e-5 in float and 5e-9 in double.
    for (Real x : Flatten(f))
        ASSERT_NEAR(double(x), 5.0, 5.0 * tolerance);
    ProcessField2D<Real>::Destroy(f);

    // A zero factor: every realisation is the same trend.
    StochasticBuilder<Real> c;
    c.AddTrendData();
    c.conditioning.push_back(c.At(4.0, 2.0, 9.0, 4.0));
    c.record.sigmaFactor = Real(0);
    Fit<N, Real>(f, pool, c.Record());
    const std::vector<Real> all = Flatten(f);
    // The builder asks for four realisations, so n is the size of one. Coefficient k is compared
    // with the same place in the first: for order 3, n is 100 and coefficient 250 is checked
    // against coefficient 50. Equality is exact because a zero factor leaves nothing random to
    // add.
    const size_t n = all.size() / 4;
    for (size_t k = n; k < all.size(); ++k)
        ASSERT_EQ(all[k], all[k % n]);
    ProcessField2D<Real>::Destroy(f);
}

TEST(ProcessFitSlopes, LevelReliefGivesTheFlatFit)
{
    // The slope branch over a level relief measures the same isotropic energy
    // per sub-cell; summed over the sub-cells it is the flat branch's.
    StochasticBuilder<double> b;
    b.AddTrendData();
    b.conditioning.push_back(b.At(4.3, 1.7, 2.0, 3.0));
    const auto& input = b.Record();
    // Two sub-cells per cell and side, giving a 16 x 16 table of zero slopes over the 8 x 8 cells.
    // The row pointers refer into cells, which must not be resized afterwards.
    const int32_t a = 2;
    std::vector<SlopePairD> cells(size_t(8 * a * 8 * a), SlopePairD{0.0, 0.0});
    std::vector<SlopePairD*> rows;
    for (int32_t i = 0; i < 8 * a; ++i)
        rows.push_back(cells.data() + size_t(i) * 8 * a);
    const SlopeTableD slopes{rows.data(), 8 * a, 8 * a};
    for (int order : {3, 4}) {
        std::vector<double> flat, sloped;
        // The null entry stands for the flat fit and is swapped for an empty table below. Its cast
        // gives both list entries the same pointer type, without which the list's type could not
        // be deduced.
        for (const SlopeTableD* table : {static_cast<const SlopeTableD*>(nullptr), &slopes}) {
            // A new thread for each fit gives both branches the same noise, so the remaining
            // differences are rounding from summing the energy over sub-cells.
            OnFreshThread([&] {
                ThreadPool pool(2);
                SilentStageProgress progress;
                ProcessField2DD f;
                const SlopeTableD none{};
                const SlopeTableD& t = table ? *table : none;
                if (order == 3)
                    FitProcessField2DQuadD(f, pool, input, t, progress, 0, 500, kTreeSolverFactories);
                else
                    FitProcessField2DCubicD(f, pool, input, t, progress, 0, 500, kTreeSolverFactories);
                (table ? sloped : flat) = Flatten(f);
                ProcessField2DD::Destroy(f);
            });
        }
        ASSERT_EQ(flat.size(), sloped.size());
        for (size_t k = 0; k < flat.size(); ++k)
            ASSERT_NEAR(flat[k], sloped[k], 1e-8 * std::fmax(1.0, std::fabs(flat[k]))) << order << " " << k;
    }
    // A table that does not cover the window.
    ThreadPool pool(1);
    SilentStageProgress progress;
    ProcessField2DD f;
    // Four rows of slopes cannot cover eight rows of cells. The fit has to refuse the table and
    // leave the field empty, so nothing needs destroying afterwards.
    const SlopeTableD shorter{rows.data(), 4, 8 * a};
    EXPECT_THROW(FitProcessField2DQuadD(f, pool, input, shorter, progress, 0, 500, kTreeSolverFactories), KVS::EParam);
    EXPECT_TRUE(f.IsEmpty());
}

TEST(ProcessFitStatistics, SampleMeanFollowsTheTrend)
{
    // The deviations of many realisations from the trend (the fit with a
    // zero factor) average out: every coefficient's sample mean lies well
    // within its own standard error. The noise is the fixed sequence of a
    // fresh thread, so the check is deterministic.
    StochasticBuilder<double> b({0, 0}, {14, 14});
    b.record.realisationCount = 400;
    b.AddTrendData();
    OnFreshThread([&] {
        ThreadPool pool(4);
        ProcessField2DD trend, f;
        // The factor is changed directly on the record between the fits, so both use the same
        // points and window. With a zero factor all realisations are the trend, and the first one
        // serves as the reference.
        b.record.sigmaFactor = 0.0;
        Fit<3, double>(trend, pool, b.Record());
        b.record.sigmaFactor = 1.0;
        Fit<3, double>(f, pool, b.Record());
        const SharedTable2DD& T = trend.realizations.items[0];
        const double R = f.realizations.count;
        int32_t outside = 0, cells = 0;
        double sum = 0.0, sumSquares = 0.0;
        for (int32_t i = 0; i < T.rowCount; ++i)
            for (int32_t j = 0; j < T.colCount; ++j) {
                double s1 = 0.0, s2 = 0.0;
                for (int32_t r = 0; r < f.realizations.count; ++r) {
                    const double d = f.realizations.items[r].rows[i][j] - T.rows[i][j];
                    s1 += d;
                    s2 += d * d;
                }
                // The variance is the mean square minus the squared mean. A positive sd also shows
                // that the noise reached this coefficient.
                const double mean = s1 / R, sd = std::sqrt(s2 / R - mean * mean);
                ASSERT_GT(sd, 0.0);
                // With 400 realisations the standard error is sd / 20, so the limit is 0.15 sd.
                if (std::fabs(mean) > 3.0 * sd / std::sqrt(R))
                    ++outside;
                ++cells;
                sum += s1;
                sumSquares += s2;
            }
        // About 0.3 % of them beyond three standard errors for independent
        // cells; neighbours correlate, so allow a generous share.
        EXPECT_LT(outside, cells / 10);
        // Pools all deviations to catch a small common offset that the per-coefficient limit would
        // let through: the overall mean must stay below a tenth of the root mean square deviation.
        EXPECT_LT(std::fabs(sum / (R * cells)), 0.1 * std::sqrt(sumSquares / (R * cells)));
        ProcessField2DD::Destroy(trend);
        ProcessField2DD::Destroy(f);
    });
}

TEST(ProcessFitSpread, WeightedMeanAndSpreadNeverNegative)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> points; // value, weight
        double mean, sigma;
    };
    // Sigma is the weighted root mean square deviation times the factor 2. In the second case the
    // weights count as 3 and 1: the mean is 4 / 4 = 1 and the variance (3 * 1 + 1 * 9) / 4 = 3.
    // Zero total weight gives zeros instead of a division by zero.
    const Case cases[] = {
        {"unit weights", {{1, 1}, {2, 1}, {3, 1}}, 2.0, std::sqrt(2.0 / 3.0) * 2.0},
        {"weights count by magnitude", {{0, -3}, {4, 1}}, 1.0, std::sqrt(3.0) * 2.0},
        // (value w)^2 would give a spread of 2 here and a NaN below.
        {"equal values, weight 2", {{1, 2}, {1, 2}}, 1.0, 0.0},
        {"equal values, weight 1/2", {{1, 0.5}, {1, 0.5}}, 1.0, 0.0},
        {"all weights zero", {{1, 0}, {7, 0}}, 0.0, 0.0},
        {"no data", {}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        StochasticBuilder<double> b({0, 0}, {4, 4});
        b.record.sigmaFactor = 2.0;
        for (size_t k = 0; k < c.points.size(); ++k) {
            // Points alternate between the conditioning and trend lists, so the expected numbers
            // come out only if both are pooled.
            auto p = b.At(0.5 + k, 1.5, c.points[k].first, c.points[k].second);
            (k % 2 ? b.trend : b.conditioning).push_back(p);
        }
        // Counting it would be obvious: the unit weights case would have a mean of 106 / 4 = 26.5
        // instead of 2.
        b.trend.push_back(b.At(9.0, 1.0, 100.0, 1.0)); // outside: not counted
        GridMetric2DRef metric(GridMetric2DFromInput(b.Record()));
        const DataSpread s = StochasticDataSpread<double>(b.Record(), *metric.get());
        EXPECT_NEAR(s.mean, c.mean, 1e-12) << c.what;
        EXPECT_NEAR(s.sigma, c.sigma, 1e-12) << c.what;
    }
    // The upper window edge is inside (an unrotated unit grid, so the
    // positions are exact).
    StochasticBuilder<double> b({0, 0}, {4, 4});
    b.record.origin = {0.0, 0.0};
    b.record.cellStep = 1.0;
    b.record.angle = 0.0;
    // The mean is (3 + 1) / 2 = 2. If the point on the upper corner were dropped, it would be 1.
    b.trend = {b.At(4.0, 4.0, 3.0), b.At(0.0, 0.0, 1.0)};
    GridMetric2DRef metric(GridMetric2DFromInput(b.Record()));
    EXPECT_NEAR(StochasticDataSpread<double>(b.Record(), *metric.get()).mean, 2.0, 1e-12);
}

// On a 1000 x 1000 map of 49 x 49 cells the far corner maps to
// 49.00000000000001 cells: a point there is on the edge and counts, for the
// spread and the memory estimate alike; one a millionth of the map out does
// not.
TEST(ProcessFitSpread, PointsOnTheEdgeWithinRoundingCount)
{
    StochasticBuilder<double> b({0, 0}, {49, 49});
    b.record.origin = {0.0, 0.0};
    b.record.cellStep = 1000.0 / 49;
    b.record.angle = 0.0;
    const auto point = [](double x, double y, double value) { return ValuePointT<double>{x, y, value, 1.0, 0}; };
    // Three points count, two from the trend and one from conditioning: (3 + 1 + 2) / 3 = 2. The
    // excluded ones overshoot by 0.001, about 5e-5 of a cell, far more than the rounding of about
    // 1e-14 that is tolerated.
    b.trend = {point(1000, 1000, 3.0), point(0, 0, 1.0), point(1000.001, 500, 100.0)};
    b.conditioning = {point(1000, 500, 2.0), point(500, 1000 + 1e-3, 2.0)};
    GridMetric2DRef metric(GridMetric2DFromInput(b.Record()));
    EXPECT_NEAR(StochasticDataSpread<double>(b.Record(), *metric.get()).mean, 2.0, 1e-12);
    EXPECT_EQ(ConditioningPointsInWindow<double>(b.Record()), 1);
}

TEST(ProcessFitInput, RefusedBeforeAnythingIsKept)
{
    ThreadPool pool(2);
    enum Expect { kInvalidParam, kInvalidMetric, kRange, kOutOfMemory, kFine };
    struct Case {
        const char* what;
        // A plain function pointer is enough because the edits capture nothing. They run after the
        // trend data is placed, so a broken step or window does not disturb the points already
        // there.
        void (*edit)(StochasticBuilder<double>&);
        Expect expect;
    };
    const Case cases[] = {
        {"ws 0", [](StochasticBuilder<double>& b) { b.record.weights.ws = 0.0; }, kInvalidParam},
        {"conditioning weight 0", [](StochasticBuilder<double>& b) { b.conditioning.push_back(b.At(1, 1, 2, 0)); },
         kInvalidParam},
        {"wp 0 with conditioning",
         [](StochasticBuilder<double>& b) {
             b.record.weights.wp = 0.0;
             b.conditioning.push_back(b.At(1, 1, 2, 1));
         },
         kInvalidParam},
        {"weight 0 outside the window", [](StochasticBuilder<double>& b) { b.conditioning.push_back(b.At(-5, 1, 2, 0)); },
         kFine},
        {"NaN value", [](StochasticBuilder<double>& b) { b.trend.push_back(b.At(1, 1, std::nan(""), 1)); },
         kInvalidParam},
        {"zero anisotropy", [](StochasticBuilder<double>& b) { b.record.anisotropy = {0.0, 0.0}; }, kInvalidParam},
        {"zero step", [](StochasticBuilder<double>& b) { b.record.cellStep = 0.0; }, kInvalidMetric},
        {"empty window", [](StochasticBuilder<double>& b) { b.record.windowHigh = b.record.windowLow; },
         kInvalidMetric},
        {"negative count", [](StochasticBuilder<double>& b) { b.record.realisationCount = -1; }, kRange},
        {"count x grid beyond memory",
         [](StochasticBuilder<double>& b) {
             // 3002 * 3002 quadratic coefficients of 8 bytes, times two billion realisations, come
             // to about 1.4e17 bytes. The request has to be refused as a whole.
             b.record.windowLow = {0, 0};
             b.record.windowHigh = {3000, 3000};
             b.record.realisationCount = 2000000000;
         },
         kOutOfMemory},
        {"no realisations", [](StochasticBuilder<double>& b) { b.record.realisationCount = 0; }, kFine},
    };
    for (const Case& c : cases) {
        StochasticBuilder<double> b({0, 0}, {3, 3});
        b.AddTrendData();
        c.edit(b);
        ProcessField2DD f;
        try {
            Fit<3, double>(f, pool, b.Record());
            // Reached only when the fit did not throw, so an expected refusal that never came
            // fails here. Zero realisations still give a field that is not empty, with a count of
            // 0.
            EXPECT_EQ(c.expect, kFine) << c.what;
            EXPECT_FALSE(f.IsEmpty()) << c.what;
            EXPECT_EQ(f.realizations.count, b.record.realisationCount) << c.what;
        } catch (const GTSR::Exeptions::EInvalidParam&) {
            EXPECT_EQ(c.expect, kInvalidParam) << c.what;
        } catch (const GTSR::GRID::EInvalidMetric&) {
            EXPECT_EQ(c.expect, kInvalidMetric) << c.what;
        } catch (const KVS::ERange&) {
            EXPECT_EQ(c.expect, kRange) << c.what;
        } catch (const KVS::EOutOfMemory&) {
            EXPECT_EQ(c.expect, kOutOfMemory) << c.what;
        }
        if (c.expect != kFine) {
            EXPECT_TRUE(f.IsEmpty()) << c.what;
            EXPECT_EQ(f.realizations.count, 0) << c.what;
        }
        // Runs after refused fits as well; destroying an empty field is allowed.
        ProcessField2DD::Destroy(f);
    }
}

} // namespace

// The trend's curvature term weighs w^2 / ((2 + w^2) h^2) times its
// points at weights (1, 1, w, 1) in cell units: beyond 1e8 the fit is
// refused with the flat fit's error (the solver would otherwise meet a pivot
// lost in rounding), within it the realisations are made, from steps of
// 1e-12 to 1e150.
TEST(ProcessFitSteps, RefusedWhereTheCurvatureDrownsTheData)
{
    struct Case {
        double h, w;
        bool refused;
    };
    // For w = 1 the ratio is 1 / (3 h^2): a third at step 1 but 3.3e23 at 1e-12. With w = 1e-9
    // that small step gives only 5e5. The two cases at 1e-6 solve the formula for w: a ratio q /
    // h^2 needs w^2 = 2q / (1 - q), and q = 0.9e-4 or 1.1e-4 lands just either side of the limit.
    const Case cases[] = {
        {1.0, 1.0, false},
        {1e-12, 1e-9, false},
        {1e-12, 1.0, true},
        {1e-6, std::sqrt(1.8e-4 / (1 - 0.9e-4)), false}, // 0.9e8
        {1e-6, std::sqrt(2.2e-4 / (1 - 1.1e-4)), true},  // 1.1e8
        {1e-150, 1.0, true},
        {1e150, 1.0, false},
    };
    // The expected code is obtained by sending the exception through the same wrapper as the fit,
    // so the test does not depend on its numeric value.
    const HRESULT invalidParam = KVS::GuardedCall([] { throw GTSR::Exeptions::EInvalidParam(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.h << " curvature weight " << c.w);
        StochasticBuilder<double> b({0, 0}, {6, 6});
        // The origin scales with the step and stays 10 and -4 steps away. With a fixed origin,
        // adding a step of 1e-150 would be lost in rounding and all points would coincide.
        b.record.origin = {10.0 * c.h, -4.0 * c.h};
        b.record.cellStep = c.h;
        b.record.weights = {1.0, 1.0, c.w, 1.0};
        b.record.realisationCount = 2;
        for (int i = 0; i < 12; ++i)
            b.trend.push_back(b.At(0.4 + 0.45 * i, 0.3 + 0.5 * ((i * 5) % 11), 0.5 + 0.4 * std::sin(double(i)), 1.0));
        b.conditioning.push_back(b.At(2.3, 1.7, 0.2, 3.0));
        ThreadPool pool(1);
        ProcessField2DD f;
        const HRESULT code = KVS::GuardedCall([&] { Fit<4, double>(f, pool, b.Record()); });
        if (c.refused) {
            EXPECT_EQ(code, invalidParam);
            EXPECT_TRUE(f.IsEmpty());
            // A refused fit leaves nothing to release, so the loop can skip Destroy.
            continue;
        }
        ASSERT_EQ(code, S_OK);
        ASSERT_EQ(f.realizations.count, 2);
        int32_t notFinite = 0;
        for (int32_t r = 0; r < f.realizations.count; ++r)
            for (int32_t i = 0; i < f.realizations.items[r].rowCount; ++i)
                for (int32_t j = 0; j < f.realizations.items[r].colCount; ++j)
                    notFinite += !std::isfinite(f.realizations.items[r].rows[i][j]);
        EXPECT_EQ(notFinite, 0);
        ProcessField2DD::Destroy(f);
    }
}
