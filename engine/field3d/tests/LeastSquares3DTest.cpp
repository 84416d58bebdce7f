#include "engine/field3d/LeastSquares3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/spline/EngineExceptions.h"

namespace {

// The one-dimensional pieces and their first two derivatives, written from
// their polynomials, independently of the engine's tables.
void Pieces(int order, double t, double b[4], double d1[4], double d2[4])
{
    if (order == 3) {
        const double v[3] = {(1 - t) * (1 - t) / 2, 0.5 + t - t * t, t * t / 2};
        const double s[3] = {t - 1, 1 - 2 * t, t};
        const double c[3] = {1, -2, 1};
        for (int i = 0; i < 3; ++i)
            b[i] = v[i], d1[i] = s[i], d2[i] = c[i];
        return;
    }
    const double v[4] = {(1 - t) * (1 - t) * (1 - t) / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                         (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
    const double s[4] = {-(1 - t) * (1 - t) / 2, (9 * t * t - 12 * t) / 6, (-9 * t * t + 6 * t + 3) / 6, t * t / 2};
    const double c[4] = {1 - t, (18 * t - 12) / 6, (-18 * t + 6) / 6, t};
    for (int i = 0; i < 4; ++i)
        b[i] = v[i], d1[i] = s[i], d2[i] = c[i];
}

// The smoothing energy of local functions p and q by 4-point Gauss
// quadrature per axis (exact for these polynomial products), derivatives in
// world units.
template <int Order>
double QuadratureEntry(int p, int q, const double s[3], double h, double v)
{
    const double g[4] = {0.5 - 0.4305681557970263, 0.5 - 0.1699905217924281, 0.5 + 0.1699905217924281,
                         0.5 + 0.4305681557970263};
    const double w[4] = {0.1739274225687269, 0.3260725774312731, 0.3260725774312731, 0.1739274225687269};
    const int p3[3] = {p / (Order * Order), (p / Order) % Order, p % Order};
    const int q3[3] = {q / (Order * Order), (q / Order) % Order, q % Order};
    const double step[3] = {v, h, h};
    double sum = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) {
                const double t[3] = {g[i], g[j], g[k]};
                double fp = 1, fq = 1, gradient = 0, lapP = 0, lapQ = 0;
                double val[3][2], der[3][2], sec[3][2];
                for (int a = 0; a < 3; ++a) {
                    double b[4], d1[4], d2[4];
                    Pieces(Order, t[a], b, d1, d2);
                    val[a][0] = b[p3[a]], der[a][0] = d1[p3[a]] / step[a], sec[a][0] = d2[p3[a]] / (step[a] * step[a]);
                    val[a][1] = b[q3[a]], der[a][1] = d1[q3[a]] / step[a], sec[a][1] = d2[q3[a]] / (step[a] * step[a]);
                    fp *= val[a][0];
                    fq *= val[a][1];
                }
                for (int a = 0; a < 3; ++a) {
                    double dp = der[a][0], dq = der[a][1], sp = sec[a][0], sq = sec[a][1];
                    for (int o = 0; o < 3; ++o)
                        if (o != a) {
                            dp *= val[o][0], dq *= val[o][1], sp *= val[o][0], sq *= val[o][1];
                        }
                    gradient += dp * dq;
                    lapP += sp;
                    lapQ += sq;
                }
                const double density = s[0] * s[0] * fp * fq + s[1] * s[1] * gradient + s[2] * s[2] * lapP * lapQ;
                sum += w[i] * w[j] * w[k] * density;
            }
    return sum * h * h * v;
}

struct StencilCase {
    double weights[3];
    double scale;
    double factors[3];
    double h, v;
};

template <int Order>
void CheckStencil(const StencilCase& c)
{
    auto stencil = std::make_unique<SmoothingStencil3D<Order>>();
    CellSmoothingStencil3D<Order, double>(*stencil, c.weights, c.scale, c.factors[0], c.factors[1], c.factors[2],
                                          c.h, c.v);
    const double norm = std::sqrt(c.weights[0] * c.weights[0] + c.weights[1] * c.weights[1] +
                                  c.weights[2] * c.weights[2]);
    double s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = c.scale * c.factors[i] * c.weights[i] / norm;
        EXPECT_NEAR(stencil->termWeights[i], s[i], 1e-15);
    }
    constexpr int n = SmoothingStencil3D<Order>::kFunctions;
    double largest = 0.0;
    for (int p = 0; p < n; ++p)
        largest = std::fmax(largest, std::fabs(stencil->At(p, p)));
    for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
            ASSERT_NEAR(stencil->At(p, q), QuadratureEntry<Order>(p, q, s, c.h, c.v), 1e-12 * largest)
                << p << " " << q;
}

// Distinct steps and weights; one case without the curvature term and one
// without the gradient term, so a term that leaks into another shows.
TEST(SmoothingStencil3D, MatchesAnIndependentQuadrature)
{
    const StencilCase cases[] = {
        {{0.3, 1.7, 0.9}, 1.0, {1.0, 1.0, 1.0}, 2.5, 0.4},
        {{0.2, 1.1, 0.0}, 1.0, {0.0, 1.0, 1.0}, 0.7, 1.9},
        {{1.3, 0.0, 2.2}, 1.5, {0.8, 1.0, 1.2}, 1.3, 3.1},
    };
    for (const StencilCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << c.h << " v " << c.v);
        CheckStencil<3>(c);
        CheckStencil<4>(c);
    }
}

TEST(SmoothingStencil3D, RefusesWeightsAndStepsItCannotUse)
{
    auto stencil = std::make_unique<SmoothingStencil3D<3>>();
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    const float some[3] = {1.0f, 2.0f, 0.5f};
    EXPECT_THROW((CellSmoothingStencil3D<3, float>(*stencil, zero, 1, 0, 1, 1, 1.0, 1.0)),
                 GTSR::Exeptions::EInvalidParam);
    for (const double step : {0.0, -1.0, std::nan("")}) {
        EXPECT_THROW((CellSmoothingStencil3D<3, float>(*stencil, some, 1, 0, 1, 1, step, 1.0)),
                     GTSR::Exeptions::EInvalidParam);
        EXPECT_THROW((CellSmoothingStencil3D<3, float>(*stencil, some, 1, 0, 1, 1, 1.0, step)),
                     GTSR::Exeptions::EInvalidParam);
    }
}

struct TestPoint {
    double x, y, z, value, weight;
};

// Cubic, 2 x 2 x 2 cells, the identity map: a point's row sums are the
// squared weight times the value (the pieces sum to one), and the product
// of all ones is the squared weight in every row that the point touches.
TEST(ValuePoints3D, AddTheWeightedMisfitOfPointsInTheBox)
{
    const PointMap3D identity{1, 0, 0, 0, 1, 0};
    struct Case {
        TestPoint point;
        double factor;
        double expectedWeight; // (weight * factor)^2
        int lastOnly;          // on the high faces: only the last k coefficients per axis
    };
    const Case cases[] = {
        {{0.3, 1.6, 0.8, 2.5, 1.5}, 2.0, 9.0, 0},
        {{0.3, 1.6, 0.8, 2.5, -1.5}, 2.0, 9.0, 0},     // the weight is squared
        {{2.0, 2.0, 2.0, -1.25, 0.5}, 1.0, 0.25, 1},    // all high faces: t = 1
        {{2.0001, 1.0, 1.0, 3.0, 1.0}, 1.0, 0.0, 0},    // just outside
        {{std::nan(""), 1.0, 1.0, 3.0, 1.0}, 1.0, 0.0, 0},
        {{1.0, 1.0, 1.0, 3.0, 0.0}, 1.0, 0.0, 0},
        {{1.0, 1.0, 1.0, 3.0, 2.0}, 0.0, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << " " << c.point.weight);
        FieldSystem3D<4, double> system({0, 0, 0}, {2, 2, 2}, {0, 0, 0}, {5, 5, 5});
        AddValuePoints3D(system, identity, c.factor, &c.point, 1);
        std::vector<double> ones(size_t(system.Count()), 1.0), product(ones.size());
        system.Multiply(ones.data(), system.Count(), product.data());
        double rhsTotal = 0.0, productTotal = 0.0;
        for (int z = 0; z < 5; ++z)
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 5; ++x) {
                    const double rhs = system.Rhs({z, y, x});
                    rhsTotal += rhs;
                    productTotal += product[size_t(system.FlatIndex({z, y, x}))];
                    if (c.lastOnly && (z < 2 || y < 2 || x < 2)) {
                        EXPECT_NEAR(rhs, 0.0, 1e-15) << z << y << x;
                    }
                }
        EXPECT_NEAR(rhsTotal, c.expectedWeight * c.point.value, 1e-12);
        // Sum over rows of A 1 = 1' A 1 = w (sum of the pieces)^2 = w.
        EXPECT_NEAR(productTotal, c.expectedWeight, 1e-12);
    }
}

} // namespace

namespace {

// Always due; asks to stop at report stopAt (never when 0).
struct StopAtProgress final : StageProgress {
    int stopAt = 0;
    int reports = 0;
    std::vector<double> positions;
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        positions.push_back(position);
        return ++reports == stopAt;
    }
    uint32_t Interval() override { return 0; }
};

} // namespace

// The assembly of a large box runs for seconds before the solver first looks
// at the progress item: it asks for itself, once per row of cells and every
// 4096 points, and a stop leaves it at once.
TEST(Assembly3D, AsksWhetherToStopAsItGoesAndStopsWhenTold)
{
    auto stencil = std::make_unique<SmoothingStencil3D<3>>();
    const double weights[3] = {0.3, 1.7, 0.9};
    CellSmoothingStencil3D<3, double>(*stencil, weights, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
    const PointMap3D identity{1, 0, 0, 0, 1, 0};
    std::vector<TestPoint> points(9000);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = TestPoint{0.5 + double(i % 3), 0.25 + double(i % 4), 0.75 + double(i % 5), double(i % 7), 1.5};
    {
        StopAtProgress progress;
        FieldSystem3D<3, double> system({0, 0, 0}, {5, 4, 3}, {0, 0, 0}, {7, 6, 5});
        AddSmoothingCells3D(system, *stencil, &progress, 12.5);
        AddValuePoints3D(system, identity, 1.0, points.data(), int32_t(points.size()), &progress, 12.5);
        // 5 x 4 rows of cells, then points 4096 and 8192.
        EXPECT_EQ(progress.reports, 5 * 4 + 2);
        EXPECT_EQ(progress.positions.front(), 12.5);
        EXPECT_EQ(progress.positions.back(), 12.5);
    }
    for (int stopAt : {1, 7, 21, 22}) {
        SCOPED_TRACE(stopAt);
        StopAtProgress progress;
        progress.stopAt = stopAt;
        FieldSystem3D<3, double> system({0, 0, 0}, {5, 4, 3}, {0, 0, 0}, {7, 6, 5});
        EXPECT_THROW(
            {
                AddSmoothingCells3D(system, *stencil, &progress, 0.0);
                AddValuePoints3D(system, identity, 1.0, points.data(), int32_t(points.size()), &progress, 0.0);
            },
            GTSR::Exeptions::EAborted);
        EXPECT_EQ(progress.reports, stopAt) << "nothing is asked after the stop";
    }
    // Without an item nothing is asked and the sums are those with one.
    StopAtProgress never;
    FieldSystem3D<3, double> with({0, 0, 0}, {5, 4, 3}, {0, 0, 0}, {7, 6, 5});
    FieldSystem3D<3, double> without({0, 0, 0}, {5, 4, 3}, {0, 0, 0}, {7, 6, 5});
    AddSmoothingCells3D(with, *stencil, &never, 0.0);
    AddValuePoints3D(with, identity, 1.0, points.data(), int32_t(points.size()), &never, 0.0);
    AddSmoothingCells3D(without, *stencil);
    AddValuePoints3D(without, identity, 1.0, points.data(), int32_t(points.size()));
    std::vector<double> ones(size_t(with.Count()), 1.0), a(ones.size()), b(ones.size());
    with.Multiply(ones.data(), with.Count(), a.data());
    without.Multiply(ones.data(), without.Count(), b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(with.Rhs({2, 2, 2}), without.Rhs({2, 2, 2}));
    EXPECT_NE(with.Rhs({2, 2, 2}), 0.0);
}
