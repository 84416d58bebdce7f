// Node sampling and slope sampling against the single-point evaluators at
// the same positions: values, normals and positions of every node, the
// property's value, and the scaled slopes at sub-cell centres.
#include <gtest/gtest.h>

#include <random>
#include <type_traits>

#include "engine/spline/FieldEvaluation.h"
#include "engine/spline/NodeSampling.h"
#include "engine/spline/SlopeSampling.h"

namespace {

// Fills the whole coefficient table, not just the cell range, with values in [-3, 3). Draws are
// made in double and then rounded to Real, so one seed gives the float and double fields the same
// shape.
template <int N, class Real>
void RandomField(SplineField2D<Real>& field, GridMetric2D* metric, CellPair lo, CellPair hi, uint32_t seed)
{
    if constexpr (N == 3)
        SplineField2D<Real>::InitQuad(field, metric, lo, hi, Real(0));
    else
        SplineField2D<Real>::InitCubic(field, metric, lo, hi, Real(0));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-3.0, 3.0);
    for (int32_t i = 0; i < field.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < field.coefficients.colCount; ++j)
            field.coefficients.rows[i][j] = Real(U(rng));
}

template <int N, class Real>
double Value(const SplineField2D<Real>& f, double x, double y)
{
    return EvaluateField2D<N, Real>(f, {Real(x), Real(y)});
}

// The components are those of an unnormalised normal whose z is 1, so nx and ny are the negated
// slopes. The slope checks below rely on that sign.
template <int N, class Real>
void Normal(const SplineField2D<Real>& f, double x, double y, double& nx, double& ny)
{
    SurfaceNormalOf<Real> n;
    EvaluateField2DGrad<N, Real>(f, {Real(x), Real(y)}, n);
    nx = n.nx, ny = n.ny;
}

template <int N, class Real>
Table2D<GridNode<Real>>& SampleProperty(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                        ThreadPool& pool, Table2D<Real>& values, int32_t a,
                                        const SplineField2D<Real>& property, StageProgress& progress)
{
    return SamplePropertyNodes<N, Real>(field, out, pool, values, a, property, progress, 490, 500);
}

template <int N, class Real>
Table2D<SlopePair<Real>>& Slopes(const SplineField2D<Real>& field, Table2D<SlopePair<Real>>& out, int32_t a, Real s)
{
    return SampleFieldSlopes<N, Real>(field, out, a, s);
}

template <int N, class Real>
void NodesAgreeWithEvaluation()
{
    SCOPED_TRACE(testing::Message() << "order " << N << (std::is_same_v<Real, float> ? " float" : " double"));
    // The base tolerance is multiplied at each check: positions get 30 times it (6e-3 in float),
    // values and normals 10 times, slopes 20 times.
    const double tol = std::is_same_v<Real, float> ? 2e-4 : 1e-11;
    ThreadPool pool(2);
    SilentStageProgress progress;
    GridMetric2DRef metric(GridMetric2D::CreateD({3.0, -7.0}, 1.5, 25.0));
    // CellPair is row first and hi is exclusive: rows -2 to 1 make 3 cells and columns 1 to 5 make
    // 4. The two counts differ so that swapped axes show up in the table sizes.
    const CellPair lo{-2, 1}, hi{1, 5};
    SplineField2D<Real> relief, property;
    RandomField<N>(relief, metric.get(), lo, hi, 1);
    RandomField<N>(property, metric.get(), lo, hi, 2);
    // Neighbouring cells share their border nodes, so n cells give n * a + 1 nodes: 4 by 5 for a =
    // 1 and 10 by 13 for a = 3.
    for (int32_t a : {1, 3}) {
        SCOPED_TRACE(a);
        Table2D<GridNode<Real>> nodes{};
        Table2D<Real> values{};
        SampleProperty<N>(relief, nodes, pool, values, a, property, progress);
        ASSERT_EQ(nodes.rowCount, 3 * a + 1);
        ASSERT_EQ(nodes.colCount, 4 * a + 1);
        ASSERT_EQ(values.rowCount, nodes.rowCount);
        ASSERT_EQ(values.colCount, nodes.colCount);
        for (int32_t i = 0; i < nodes.rowCount; ++i) {
            for (int32_t j = 0; j < nodes.colCount; ++j) {
                const GridNode<Real>& n = nodes.rows[i][j];
                double x, y, nx, ny;
                // GridToWorld takes the column first, the reverse of CellPair. With a = 3, j = 4
                // lies at column 1 + 4/3, and the last node, j = 12, lies on the upper edge at
                // column 5.
                metric->GridToWorld(double(lo.col) + double(j) / a, double(lo.row) + double(i) / a, x, y);
                // A wrong position makes the later comparisons meaningless, so these two checks
                // stop the function while the ones on values and normals carry on.
                ASSERT_NEAR(double(n.x), x, tol * 30) << i << "," << j;
                ASSERT_NEAR(double(n.y), y, tol * 30) << i << "," << j;
                EXPECT_NEAR(double(n.z), (Value<N, Real>(relief, x, y)), tol * 10) << i << "," << j;
                Normal<N, Real>(relief, x, y, nx, ny);
                EXPECT_NEAR(double(n.nx), nx, tol * 10);
                EXPECT_NEAR(double(n.ny), ny, tol * 10);
                EXPECT_EQ(n.nz, Real(1));
                EXPECT_NEAR(double(values.rows[i][j]), (Value<N, Real>(property, x, y)), tol * 10);
            }
        }
        FreeNodeTable(nodes);
        FreeNodeTable(values);
    }

    // Slopes at sub-cell centres are the evaluator's (scaled) slopes there.
    Table2D<SlopePair<Real>> slopes{};
    // Slopes belong to sub-cells, not nodes, so there is no extra row or column: 3 * 2 by 4 * 2.
    Slopes<N>(relief, slopes, 2, Real(2));
    ASSERT_EQ(slopes.rowCount, 6);
    ASSERT_EQ(slopes.colCount, 8);
    for (int32_t i = 0; i < 6; ++i) {
        for (int32_t j = 0; j < 8; ++j) {
            double x, y, nx, ny;
            // For j = 0 and 1 this gives 0.25 and 0.75 of the first cell, the middles of its two
            // halves.
            metric->GridToWorld(lo.col + (j + 0.5) / 2, lo.row + (i + 0.5) / 2, x, y);
            Normal<N, Real>(relief, x, y, nx, ny);
            // The factor -2 is the scale passed to the sampler, with the sign turned because nx is
            // the negated slope.
            EXPECT_NEAR(double(slopes.rows[i][j].dx), -2 * nx, tol * 20) << i << "," << j;
            EXPECT_NEAR(double(slopes.rows[i][j].dy), -2 * ny, tol * 20) << i << "," << j;
        }
    }
    // The table still holds the 6 by 8 result here and must come back as 3 by 4. A scale of 0 has
    // to wipe out every slope of the random field.
    Slopes<N>(relief, slopes, 1, Real(0));
    EXPECT_EQ(slopes.rowCount, 3);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_TRUE(slopes.rows[i][j].dx == 0 && slopes.rows[i][j].dy == 0);
    FreeSlopeTable(slopes);
    SplineField2D<Real>::Destroy(relief);
    SplineField2D<Real>::Destroy(property);
}

TEST(NodeSampling, NodesAndSlopesAgreeWithThePointEvaluators)
{
    NodesAgreeWithEvaluation<3, float>();
    NodesAgreeWithEvaluation<3, double>();
    NodesAgreeWithEvaluation<4, float>();
    NodesAgreeWithEvaluation<4, double>();
}

// B-spline basis functions sum to one at any point, so equal coefficients must give that same
// value and no slope. The 1e-14 leaves room for rounding in that sum.
TEST(NodeSampling, AConstantFieldIsFlatAndOneCellGivesItsOwnNodes)
{
    ThreadPool pool(2);
    SilentStageProgress progress;
    GridMetric2DRef metric(GridMetric2D::CreateD({0.0, 0.0}, 2.0, 40.0));
    SplineField2DD field;
    SplineField2DD::InitCubic(field, metric.get(), {4, -3}, {5, -2}, 2.5);
    Table2D<GridNodeD> nodes{};
    SampleField2DNodesCubicD(field, nodes, pool, 2, progress, 0, 1);
    ASSERT_EQ(nodes.rowCount, 3);
    ASSERT_EQ(nodes.colCount, 3);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) {
            EXPECT_NEAR(nodes.rows[i][j].z, 2.5, 1e-14);
            EXPECT_NEAR(nodes.rows[i][j].nx, 0.0, 1e-14);
            EXPECT_NEAR(nodes.rows[i][j].ny, 0.0, 1e-14);
        }
    double x, y;
    // Node [2][2] is the upper corner of the single cell, row 5 and column -2, passed here column
    // first.
    metric->GridToWorld(-2.0, 5.0, x, y);
    EXPECT_NEAR(nodes.rows[2][2].x, x, 1e-12);
    EXPECT_NEAR(nodes.rows[2][2].y, y, 1e-12);
    FreeNodeTable(nodes);
    SplineField2DD::Destroy(field);
}

TEST(NodeSampling, BadRatiosMismatchedPropertiesAndCancelsLeaveNoOutput)
{
    // Each accepted ratio divides 15360, while 7, 11 and 15361 do not; 0 and -3 stand for the
    // ratios that are not positive.
    for (int32_t a : {1, 2, 3, 4, 5, 6, 8, 10, 15360})
        EXPECT_NO_THROW(CheckSubCellRatio(a)) << a;
    for (int32_t a : {0, -3, 7, 11, 15361})
        EXPECT_THROW(CheckSubCellRatio(a), KVS::EParam) << a;
    EXPECT_THROW(CheckedInc(INT32_MAX), KVS::EOverflow);
    EXPECT_EQ(CheckedInc(41), 42);

    ThreadPool pool(2);
    SilentStageProgress progress;
    GridMetric2DRef metric(GridMetric2D::CreateD({0.0, 0.0}, 1.0, 0.0));
    SplineField2DF field, other;
    SplineField2DF::InitQuad(field, metric.get(), {0, 0}, {2, 3}, 1.0f);
    // One column of cells fewer than field, so the two cell ranges disagree although order and
    // metric are the same.
    SplineField2DF::InitQuad(other, metric.get(), {0, 0}, {2, 2}, 1.0f);
    // The tables start with null rows, so the null checks after the failed calls show that nothing
    // was left in them.
    Table2D<GridNodeF> nodes{};
    Table2D<float> values{};
    SlopeTableF slopes{};
    EXPECT_THROW(SampleField2DNodesQuadF(field, nodes, pool, 7, progress, 0, 1), KVS::EParam);
    EXPECT_THROW(SampleFieldSlopesQuadF(field, slopes, 0, 1.0f), KVS::EParam);
    EXPECT_THROW(SamplePropertyNodesQuadF(field, nodes, pool, values, 2, other, progress, 0, 1), KVS::EParam);
    // A cubic sampler on a quadratic field would read past its coefficients.
    EXPECT_THROW(SampleField2DNodesCubicF(field, nodes, pool, 2, progress, 0, 1), KVS::EParam);
    EXPECT_EQ(nodes.rows, nullptr);
    EXPECT_EQ(values.rows, nullptr);
    EXPECT_EQ(slopes.rows, nullptr);

    // Reports are due at every query, and a true result from Report asks the sampler to stop,
    // which surfaces as EAborted.
    struct Cancel final : StageProgress {
        bool IsDue() override { return true; }
        bool Report(double) override { return true; }
        uint32_t Interval() override { return 0; }
    } cancel;
    // Counted after the fields exist, so the comparison below covers only what the cancelled call
    // allocated.
    const int64_t before = KVS::TestHooks::LiveBlocks();
    // The field serves as its own property, so the ranges match and the cancel is what ends the
    // call.
    EXPECT_THROW(SamplePropertyNodesQuadF(field, nodes, pool, values, 2, field, cancel, 0, 1),
                 GTSR::Exeptions::EAborted);
    EXPECT_EQ(nodes.rows, nullptr);
    EXPECT_EQ(nodes.rowCount, 0);
    // The test does not require values to be empty after a cancel. It is freed before the count so
    // that a table still held there is not taken for a leak.
    FreeNodeTable(values);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
    SplineField2DF::Destroy(field);
    SplineField2DF::Destroy(other);
}

} // namespace
