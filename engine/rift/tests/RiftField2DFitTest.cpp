// The rifted 2D field fit from its input record, with the dense reference
// solver behind the rifted solver interface: what the rifts must do to a
// fitted field (nothing outside the window, separate sides, continuity at a
// rift's tip), the limits it must hold, and the records it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

#include "engine/rift/RiftField2DFit.h"
#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/tests/DenseRiftSolver.h"
#include "engine/tests/FitTestSupport.h"

namespace {

using FitTest::Rounding;

// A rifted record over the vectors of a flat builder: the same grid, data
// and limits, plus rift lines given in grid coordinates.
template <class Real>
struct RiftInput {
    FitTest::InputBuilder<Real> flat;
    RiftInputOf<Real> record{};
    std::vector<std::vector<RiftSegmentT<Real>>> lines;
    std::vector<KVS::Array<RiftSegmentT<Real>>> arrays;
    std::vector<Real> coherence;

    RiftInput(CellPair lo, CellPair hi) : flat(lo, hi) {}

    // A polyline through grid points (u, v).
    void AddRift(const std::vector<std::pair<double, double>>& points, double weight)
    {
        lines.emplace_back();
        for (size_t k = 0; k + 1 < points.size(); ++k) {
            double ax, ay, bx, by;
            flat.World(points[k].first, points[k].second, ax, ay);
            flat.World(points[k + 1].first, points[k + 1].second, bx, by);
            lines.back().push_back(RiftSegmentT<Real>{Real(ax), Real(ay), Real(bx), Real(by)});
        }
        coherence.push_back(Real(weight));
    }

    // A value point at grid point (u, v).
    void AddValue(double u, double v, double value, double weight = 1.0, uint8_t exact = 0)
    {
        double x, y;
        flat.World(u, v, x, y);
        flat.values.push_back({Real(x), Real(y), Real(value), Real(weight), exact});
    }

    const RiftInputOf<Real>& Record()
    {
        const FlatInputOf<Real>& f = flat.Record();
        arrays.clear();
        for (auto& l : lines)
            arrays.push_back(KVS::Array<RiftSegmentT<Real>>{l.data(), int32_t(l.size())});
        record.origin.x = f.origin.x;
        record.origin.y = f.origin.y;
        record.cellStep = f.cellStep;
        record.angle = f.angle;
        record.windowLow = f.windowLow;
        record.windowHigh = f.windowHigh;
        record.rifts = FitTest::InputBuilder<Real>::View(arrays);
        record.valueLayers = f.valueLayers;
        record.normalLayers = f.normalLayers;
        record.pointLimitLayers = f.pointLimitLayers;
        record.areaLimits = f.areaLimits;
        record.weights = f.weights;
        record.anisotropy = f.anisotropy;
        record.coherenceWeights = FitTest::InputBuilder<Real>::View(coherence);
        record.lowerBound = f.lowerBound;
        record.upperBound = f.upperBound;
        record.constraintPrecision = f.constraintPrecision;
        record.cutExcess = f.cutExcess;
        record.useAvx = f.useAvx;
        return record;
    }

    double At(const RiftFieldContextT<3, Real>& c, double u, double v) const { return Eval(c, u, v); }
    double At(const RiftFieldContextT<4, Real>& c, double u, double v) const { return Eval(c, u, v); }

private:
    template <int K>
    double Eval(const RiftFieldContextT<K, Real>& c, double u, double v) const
    {
        double x, y;
        flat.World(u, v, x, y);
        return double(EvaluateRiftField<K, Real>(c, WorldPointOf<Real>{Real(x), Real(y)}));
    }
};

template <int K, class Real>
void Build(RiftFieldContextT<K, Real>& context, RiftInput<Real>& in,
           const RiftTreeSolverFactories& solvers = kDenseRiftSolvers, int32_t passLimit = kDefaultLimitPassLimit)
{
    ThreadPool pool(1);
    SilentStageProgress progress;
    BuildRiftField2D<K, Real>(context, pool, in.Record(), progress, 0.0, 500.0, solvers, passLimit);
}

template <class Real>
const char* Precision()
{
    return std::is_same_v<Real, float> ? "float" : "double";
}

double Wavy(double x, double y) { return std::sin(0.2 * x) * 3.0 + 0.05 * x * y; }

// Scattered points of f over the window, with distinct weights.
template <class Real>
void Scatter(RiftInput<Real>& in, int count, uint32_t seed, double (*f)(double, double))
{
    std::mt19937 rng(seed);
    const CellPair lo = in.flat.record.windowLow, hi = in.flat.record.windowHigh;
    std::uniform_real_distribution<double> U(lo.col, hi.col), V(lo.row, hi.row), W(0.5, 2.0);
    for (int k = 0; k < count; ++k) {
        double x, y;
        in.flat.World(U(rng), V(rng), x, y);
        in.flat.values.push_back({Real(x), Real(y), Real(f(x, y)), Real(W(rng)), 0});
    }
}

// ---------------------------------------------------------------------------

// A rift that misses the window changes nothing: the coefficients are those
// of the flat fit of the same record, with and without limits.
template <int K, class Real>
void OutsideRiftGivesTheFlatFit()
{
    SCOPED_TRACE(testing::Message() << "order " << K << " " << Precision<Real>());
    struct Case {
        const char* name;
        double lower, upper;
        bool exact, pointLimits;
        uint8_t cut;
    };
    // An exact point would be a combination of the rows of held
    // coefficients around it, so it comes only without limits.
    const Case cases[] = {
        {"free, one exact point", -FitTest::kInf, FitTest::kInf, true, false, 0},
        {"global bounds", -2.6, 6.5, false, false, 0},
        {"point limits, upper bound, cut", -FitTest::kInf, 6.5, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiftInput<Real> in({-1, 2}, {3, 6});
        Scatter(in, 30, 7, &Wavy);
        in.flat.values[4].exact = c.exact;
        in.flat.record.lowerBound = Real(c.lower);
        in.flat.record.upperBound = Real(c.upper);
        in.flat.record.cutExcess = c.cut;
        in.flat.record.constraintPrecision = Real(1e-4);
        if (c.pointLimits) {
            const auto& p = in.flat.values[2];
            const auto& q = in.flat.values[21];
            in.flat.pointLimits.push_back({p.x, p.y, Real(p.value - 0.2), 1});
            in.flat.pointLimits.push_back({q.x, q.y, Real(q.value + 0.2), 0});
        }
        in.AddRift({{10.0, -3.0}, {12.0, 8.0}}, 0.7);

        ThreadPool pool(1);
        SilentStageProgress progress;
        SplineField2D<Real> flat;
        FitField2D<K, Real>(flat, pool, in.flat.Record(), {}, progress, 0.0, 500.0, FitTest::kDenseSolvers);
        RiftFieldContextT<K, Real> rifted;
        Build<K, Real>(rifted, in);
        ASSERT_EQ(rifted.coefficients.count, flat.coefficients.rowCount * flat.coefficients.colCount);
        for (int32_t i = 0; i < flat.coefficients.rowCount; ++i)
            for (int32_t j = 0; j < flat.coefficients.colCount; ++j)
                EXPECT_NEAR(double(rifted.coefficients.items[i * flat.coefficients.colCount + j]),
                            double(flat.coefficients.rows[i][j]), Rounding<Real>(3.0) * 50)
                    << i << "," << j;
        SplineField2D<Real>::Destroy(flat);
    }
}

TEST(RiftField2DFit, ARiftOutsideTheWindowGivesTheFlatFit)
{
    OutsideRiftGivesTheFlatFit<3, float>();
    OutsideRiftGivesTheFlatFit<3, double>();
    OutsideRiftGivesTheFlatFit<4, float>();
    OutsideRiftGivesTheFlatFit<4, double>();
}

// Value points on a grid over [0, 5]^2: `below(u)` under v = 2.5, `above(u)`
// over it.
template <class Real, class Below, class Above>
void SidedData(RiftInput<Real>& in, Below below, Above above)
{
    int k = 0;
    for (double u = 0.2; u < 5.0; u += 0.4)
        for (double v = 0.2; v < 5.0; v += 0.4, ++k)
            in.AddValue(u, v, v < 2.5 ? below(u) : above(u), 0.6 + 0.1 * (k % 7));
}

// Coherence 0: each side reproduces its own constant, and data moved on one
// side leave the other as it was.
template <int K, class Real>
void SidesFitTheirOwnData()
{
    SCOPED_TRACE(testing::Message() << "order " << K << " " << Precision<Real>());
    const double tol = Rounding<Real>(3.0) * 50;
    RiftInput<Real> in({0, 0}, {5, 5});
    in.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, 0.0);
    SidedData(in, [](double) { return 1.25; }, [](double) { return -3.5; });
    RiftFieldContextT<K, Real> f;
    Build<K, Real>(f, in);
    for (double u : {0.1, 1.7, 4.9}) {
        EXPECT_NEAR(in.At(f, u, 0.3), 1.25, tol);
        EXPECT_NEAR(in.At(f, u, 2.45), 1.25, tol);
        EXPECT_NEAR(in.At(f, u, 2.55), -3.5, tol);
        EXPECT_NEAR(in.At(f, u, 4.8), -3.5, tol);
    }

    RiftInput<Real> moved({0, 0}, {5, 5});
    moved.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, 0.0);
    SidedData(moved, [](double) { return 1.25; }, [](double u) { return -3.5 + 0.8 * u * u; });
    RiftFieldContextT<K, Real> g;
    Build<K, Real>(g, moved);
    for (double u : {0.1, 1.7, 4.9})
        for (double v : {0.3, 1.2, 2.45})
            EXPECT_NEAR(in.At(g, u, v), in.At(f, u, v), tol) << u << "," << v;
    EXPECT_GT(std::fabs(in.At(g, 4.0, 4.0) - in.At(f, 4.0, 4.0)), 1.0);
}

TEST(RiftField2DFit, SidesOfAnUncoupledRiftFitTheirOwnData)
{
    SidesFitTheirOwnData<3, float>();
    SidesFitTheirOwnData<3, double>();
    SidesFitTheirOwnData<4, float>();
    SidesFitTheirOwnData<4, double>();
}

// The smoothing energy of a constant difference is 0, so a pure throw across
// the rift costs nothing whatever the coherence, while the part of the jump
// that varies along the rift (sides of different slopes) shrinks as the
// coherence grows.
TEST(RiftField2DFit, CoherenceNarrowsTheVaryingPartOfTheJump)
{
    const auto jump = [](RiftInput<double>& in, const RiftFieldContextT<4, double>& f, double u) {
        return in.At(f, u, 2.52) - in.At(f, u, 2.48);
    };
    for (double c : {0.0, 4.0}) {
        RiftInput<double> in({0, 0}, {5, 5});
        in.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, c);
        SidedData(in, [](double) { return 1.0; }, [](double) { return 3.0; });
        RiftFieldContextT<4, double> f;
        Build<4, double>(f, in);
        EXPECT_NEAR(jump(in, f, 1.5), 2.0, 1e-9) << "coherence " << c;
    }
    double last = 0.0;
    for (double c : {0.0, 0.3, 1.0, 3.0, 10.0, 30.0}) {
        RiftInput<double> in({0, 0}, {5, 5});
        in.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, c);
        SidedData(in, [](double u) { return 1.0 + 0.3 * u; }, [](double u) { return 3.0 - 0.4 * u; });
        RiftFieldContextT<4, double> f;
        Build<4, double>(f, in);
        const double varying = std::fabs(jump(in, f, 4.5) - jump(in, f, 0.5));
        // The data's own varying part is 0.7 per unit over 4 units; the
        // smoothing takes a little of it even without coherence.
        if (c == 0.0)
            EXPECT_GT(varying, 0.85 * 0.7 * 4.0);
        else
            EXPECT_LT(varying, last) << "coherence " << c;
        last = varying;
    }
    EXPECT_LT(last, 0.1);
}

// A rift that stops in the middle of a cell does not cut that cell apart:
// around its tip the field is continuous, while further along the rift it
// jumps by nearly the step of the data.
template <int K, class Real>
void ContinuousAroundTheTip()
{
    SCOPED_TRACE(testing::Message() << "order " << K << " " << Precision<Real>());
    RiftInput<Real> in({0, 0}, {5, 5});
    in.AddRift({{-1.0, 2.5}, {1.2, 2.45}, {2.5, 2.5}}, 0.0);
    SidedData(in, [](double) { return 0.0; }, [](double) { return 2.0; });
    RiftFieldContextT<K, Real> f;
    Build<K, Real>(f, in);
    EXPECT_GT(in.At(f, 0.5, 2.52) - in.At(f, 0.5, 2.44), 1.2);
    const int n = 72;
    const double r = 0.2, step = 2.0 * M_PI * r / n;
    double previous = in.At(f, 2.5 + r, 2.5), largest = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        const double value = in.At(f, 2.5 + r * std::cos(a), 2.5 + r * std::sin(a));
        largest = std::max(largest, std::fabs(value - previous));
        previous = value;
    }
    // A continuous field with slopes of a few units changes by a few steps
    // between neighbouring samples; a jump of the data's size would not.
    EXPECT_LT(largest, 5.0 * step) << "largest change between neighbours " << largest;
}

TEST(RiftField2DFit, AFieldIsContinuousAroundARiftTip)
{
    ContinuousAroundTheTip<3, float>();
    ContinuousAroundTheTip<3, double>();
    ContinuousAroundTheTip<4, float>();
    ContinuousAroundTheTip<4, double>();
}

} // namespace
