// Read-outs of a stochastic field: node samples of one realisation agree
// with the evaluation of all realisations at the nodes, evaluation clamps to
// the window, and the stochastic property sampler gives the relief's nodes
// with every realisation's values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/spline/FieldEvaluation.h"
#include "engine/spline/NodeSampling.h"
#include "engine/process/ProcessSampling.h"

namespace {

// Checks the ways of reading a stochastic field against each other instead of against stored
// numbers. MakeField fills a field with seeded random coefficients without running a fit. The
// tests then compare node samples with point evaluation, node normals with the gradient of a flat
// field sharing the same grid, and the combined property sampler with the separate relief and
// field samplers. Sampled tables and value arrays belong to the caller, who frees them.
template <int N, class Real>
struct Variant {
    static constexpr int kOrder = N;
    using RealType = Real;
};

// A field with random coefficients over a rotated grid.
template <int N, class Real>
ProcessField2D<Real> MakeField(CellPair lo, CellPair hi, int32_t count, uint32_t seed)
{
    ProcessField2D<Real> f;
    f.metric = GridMetric2D::CreateD({3.0, -7.0}, 1.5, 25.0);
    f.lo = lo;
    f.hi = hi;
    // Room for at least one table is requested, so a field with no realisations still has an
    // array. The count starts at zero and grows only after a grid is filled, so it never covers an
    // unfinished table.
    f.realizations.items = static_cast<SharedTable2D<Real>*>(
        KVS::MemAllocArray(size_t(count > 0 ? count : 1), sizeof(SharedTable2D<Real>)));
    // A fixed seed repeats the same coefficients on each run. The draws are made in double and
    // rounded to Real, so the float variant holds the rounded coefficients of the double one.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-2.0, 2.0);
    for (int32_t r = 0; r < count; ++r) {
        SharedTable2D<Real>& g = f.realizations.items[r];
        g = SharedTable2D<Real>{};
        // A spline of order N needs N - 1 more coefficients than cells along each side: three
        // cells give 5 for the quadratic and 6 for the cubic.
        g.Init(hi.row - lo.row + N - 1, hi.col - lo.col + N - 1, Real(0));
        for (int32_t i = 0; i < g.rowCount; ++i)
            for (int32_t j = 0; j < g.colCount; ++j)
                g.rows[i][j] = Real(d(rng));
        f.realizations.count = r + 1;
    }
    return f;
}

template <int N, class Real>
Table2D<GridNode<Real>>& SampleOne(const ProcessField2D<Real>& f, Table2D<GridNode<Real>>& out, int32_t r, int32_t a)
{
    return SampleProcessFieldNodes<N, Real>(f, out, r, a);
}

template <int N, class Real>
std::vector<double> EvaluateAll(const ProcessField2D<Real>& f, double x, double y)
{
    // The position is rounded to Real before evaluation, as a float caller's would be. The
    // returned array holds one value per realisation and is freed once copied.
    KVS::Array<Real> values{};
    EvaluateProcessField<N, Real>(f, values, {Real(x), Real(y)});
    std::vector<double> out(values.items, values.items + values.count);
    KVS::MemFree(values.items);
    return out;
}

// Realisation r as a flat field sharing its grid.
template <class Real>
SplineField2D<Real> AsSpline(const ProcessField2D<Real>& f, int32_t r)
{
    // Lets the flat field's gradient functions act as the reference for the normals of one
    // realisation, on the same coefficients, metric and window.
    SplineField2D<Real> s;
    s.metric = f.metric;
    s.cellLo = f.lo;
    s.cellHi = f.hi;
    s.coefficients = f.realizations.items[r];
    return s;
}

template <class Real>
double Tolerance(double scale)
{
    // Relative for magnitudes above 1 and absolute below: in float a value of 7 may be off by
    // 1.4e-4, a value of 0.2 by 2e-5. The floor keeps values near zero from demanding an
    // impossible match.
    return (std::is_same_v<Real, float> ? 2e-5 : 1e-12) * std::fmax(1.0, std::fabs(scale));
}

template <class T>
struct ProcessSampling : ::testing::Test {};
using Variants = ::testing::Types<Variant<3, float>, Variant<3, double>, Variant<4, float>, Variant<4, double>>;
TYPED_TEST_SUITE(ProcessSampling, Variants);

TYPED_TEST(ProcessSampling, NodesAgreeWithEvaluationAndTheFlatFieldNormals)
{
    constexpr int N = TypeParam::kOrder;
    using Real = typename TypeParam::RealType;
    ProcessField2D<Real> f = MakeField<N, Real>({-1, 2}, {2, 5}, 3, 7);
    for (int32_t a : {1, 4}) {
        for (int32_t r = 0; r < 3; ++r) {
            Table2D<GridNode<Real>> nodes{};
            SampleOne<N, Real>(f, nodes, r, a);
            // Three cells per side with a steps each, plus the closing node: 4 x 4 nodes for a = 1
            // and 13 x 13 for a = 4.
            ASSERT_EQ(nodes.rowCount, 3 * a + 1);
            ASSERT_EQ(nodes.colCount, 3 * a + 1);
            const SplineField2D<Real> s = AsSpline(f, r);
            for (int32_t i = 0; i < nodes.rowCount; ++i)
                for (int32_t j = 0; j < nodes.colCount; ++j) {
                    const GridNode<Real>& node = nodes.rows[i][j];
                    // The node's own position, from the grid.
                    double x, y;
                    // Columns follow j and rows follow i, counted from the lower window corner.
                    // With a = 4, node j = 6 lies at column 2 + 1.5 = 3.5.
                    f.metric->GridToWorld(f.lo.col + double(j) / a, f.lo.row + double(i) / a, x, y);
                    ASSERT_NEAR(double(node.x), x, Tolerance<Real>(x));
                    ASSERT_NEAR(double(node.y), y, Tolerance<Real>(y));
                    const std::vector<double> all = EvaluateAll<N, Real>(f, x, y);
                    ASSERT_EQ(all.size(), 3u);
                    // Evaluation returns all realisations at once, so element r must match the
                    // table sampled for realisation r. This also catches a mix-up in their order.
                    ASSERT_NEAR(double(node.z), all[size_t(r)], Tolerance<Real>(all[size_t(r)]));
                    double nx, ny;
                    // The gradient functions are named by order and type, so the branch has to be
                    // chosen at compile time; the calls for the other type would not suit this
                    // field.
                    if constexpr (std::is_same_v<Real, float>) {
                        SurfaceNormalF n;
                        if constexpr (N == 3)
                            EvaluateField2DGradQuadF(s, {float(x), float(y)}, n);
                        else
                            EvaluateField2DGradCubicF(s, {float(x), float(y)}, n);
                        nx = n.nx, ny = n.ny;
                    } else {
                        SurfaceNormalD n;
                        if constexpr (N == 3)
                            EvaluateField2DGradQuadD(s, {x, y}, n);
                        else
                            EvaluateField2DGradCubicD(s, {x, y}, n);
                        nx = n.nx, ny = n.ny;
                    }
                    // Slopes get ten times the tolerance of the values, since differentiating
                    // magnifies rounding. With nz fixed at exactly 1 the normals are not scaled to
                    // unit length, so nx and ny can be compared directly.
                    ASSERT_NEAR(double(node.nx), nx, 10 * Tolerance<Real>(nx));
                    ASSERT_NEAR(double(node.ny), ny, 10 * Tolerance<Real>(ny));
                    ASSERT_EQ(node.nz, Real(1));
                }
            FreeNodeTable(nodes);
        }
    }
    ProcessField2D<Real>::Destroy(f);
}

TYPED_TEST(ProcessSampling, EvaluationClampsToTheWindow)
{
    constexpr int N = TypeParam::kOrder;
    using Real = typename TypeParam::RealType;
    ProcessField2D<Real> f = MakeField<N, Real>({-1, 2}, {2, 5}, 2, 11);
    double x, y, ex, ey;
    // Beyond the column side only, then the same point moved onto the edge.
    f.metric->GridToWorld(0.5, 0.25, x, y);
    // CellPair lists the row first, so the window covers rows -1 to 2 and columns 2 to 5. Column
    // 0.5 is clamped to 2 while row 0.25 stays. The grid is rotated, so clamping has to happen in
    // grid coordinates, not in world ones.
    f.metric->GridToWorld(2.0, 0.25, ex, ey);
    const std::vector<double> outside = EvaluateAll<N, Real>(f, x, y), edge = EvaluateAll<N, Real>(f, ex, ey);
    ASSERT_EQ(outside.size(), 2u);
    for (size_t r = 0; r < 2; ++r)
        EXPECT_NEAR(outside[r], edge[r], Tolerance<Real>(edge[r]));
    // NaN goes to the lower corner.
    f.metric->GridToWorld(2.0, -1.0, ex, ey);
    const std::vector<double> corner = EvaluateAll<N, Real>(f, ex, ey);
    const std::vector<double> nan = EvaluateAll<N, Real>(f, std::nan(""), std::nan(""));
    for (size_t r = 0; r < 2; ++r)
        EXPECT_NEAR(nan[r], corner[r], Tolerance<Real>(corner[r]));
    ProcessField2D<Real>::Destroy(f);
}

TYPED_TEST(ProcessSampling, StochasticPropertyNodesCarryEveryRealisation)
{
    constexpr int N = TypeParam::kOrder;
    using Real = typename TypeParam::RealType;
    ProcessField2D<Real> process = MakeField<N, Real>({0, -2}, {3, 2}, 3, 5);
    // The relief over the same metric and window.
    SplineField2D<Real> relief;
    if constexpr (N == 3)
        SplineField2D<Real>::InitQuad(relief, process.metric, process.lo, process.hi, Real(0));
    else
        SplineField2D<Real>::InitCubic(relief, process.metric, process.lo, process.hi, Real(0));
    for (int32_t i = 0; i < relief.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < relief.coefficients.colCount; ++j)
            relief.coefficients.rows[i][j] = Real(0.3 * i - 0.2 * j * j);

    ThreadPool pool(4);
    SilentStageProgress progress;
    const int32_t a = 3;
    Table2D<GridNode<Real>> out{}, expected{};
    RealizationTable<Real> values{};
    // One call fills both the relief nodes and the values of each realisation at those nodes. The
    // window is 3 x 4 cells, so a = 3 gives 10 x 13 nodes.
    SampleStochasticPropertyNodes<N, Real>(relief, out, pool, values, a, process, progress, 490, 500);
    SampleField2DNodes<N, Real>(relief, expected, pool, a, progress, 490, 500);
    ASSERT_EQ(out.rowCount, 3 * a + 1);
    ASSERT_EQ(out.colCount, 4 * a + 1);
    ASSERT_EQ(values.count, 3);
    ASSERT_EQ(values.rowCount, out.rowCount);
    ASSERT_EQ(values.colCount, out.colCount);
    for (int32_t i = 0; i < out.rowCount; ++i)
        for (int32_t j = 0; j < out.colCount; ++j)
            ASSERT_EQ(std::memcmp(&out.rows[i][j], &expected.rows[i][j], sizeof(GridNode<Real>)), 0);
    for (int32_t r = 0; r < 3; ++r) {
        Table2D<GridNode<Real>> one{};
        SampleOne<N, Real>(process, one, r, a);
        for (int32_t i = 0; i < out.rowCount; ++i)
            for (int32_t j = 0; j < out.colCount; ++j)
                ASSERT_EQ(values.tables[r][i][j], one.rows[i][j].z);
        FreeNodeTable(one);
    }
    FreeNodeTable(out);
    FreeNodeTable(expected);
    FreeRealizationTable(values);

    // Without realisations both outputs stay empty.
    ProcessField2D<Real> none = MakeField<N, Real>({0, -2}, {3, 2}, 0, 5);
    // The output tables were freed just before, which leaves them empty, so the null checks show
    // that this call allocates nothing.
    SampleStochasticPropertyNodes<N, Real>(relief, out, pool, values, a, none, progress, 490, 500);
    EXPECT_EQ(out.rows, nullptr);
    EXPECT_EQ(values.tables, nullptr);
    EXPECT_EQ(values.count, 0);
    EXPECT_TRUE((EvaluateAll<N, Real>(none, 1.0, 1.0).empty()));
    ProcessField2D<Real>::Destroy(none);
    SplineField2D<Real>::Destroy(relief);
    ProcessField2D<Real>::Destroy(process);
}

TEST(ProcessSamplingChecks, BadRatiosRealisationsAndWindows)
{
    ProcessField2DD f = MakeField<3, double>({0, 0}, {2, 3}, 2, 3);
    Table2D<GridNodeD> nodes{};
    SampleProcessFieldNodesQuadD(f, nodes, 1, 1);
    EXPECT_EQ(nodes.rowCount, 3);
    EXPECT_EQ(nodes.colCount, 4);
    // The table from the successful call is still held here, so a refused ratio must neither free
    // nor resize it.
    for (int32_t a : {0, -2, 7})
        EXPECT_THROW(SampleProcessFieldNodesQuadD(f, nodes, 0, a), KVS::EParam) << a;
    // The failed call left the earlier table untouched.
    EXPECT_EQ(nodes.rowCount, 3);
    FreeNodeTable(nodes);
    // Two realisations make 0 and 1 the valid indices; these are the nearest values on either
    // side.
    for (int32_t r : {-1, 2})
        EXPECT_THROW(SampleProcessFieldNodesQuadD(f, nodes, r, 1), KVS::EParam) << r;
    EXPECT_EQ(nodes.rows, nullptr);
    // A cubic reader of a quadratic field's grids.
    EXPECT_THROW(SampleProcessFieldNodesCubicD(f, nodes, 0, 1), KVS::EParam);
    KVS::Array<double> values{};
    EXPECT_THROW(EvaluateProcessFieldCubicD(f, values, {0.0, 0.0}), KVS::EParam);
    EXPECT_EQ(values.items, nullptr);
    ProcessField2DD::Destroy(f);
    ProcessField2DD::Destroy(f); // a second destroy is harmless

    double patch[4][4], w[4] = {0.1, 0.2, 0.3, 0.4};
    for (auto& row : patch)
        for (double& x : row)
            x = 1.0;
    // The weights add up to 1 in each direction, so a patch of ones must give 1 again. A term
    // missed or counted twice among the 16 would change the sum.
    EXPECT_DOUBLE_EQ(EvalBicubicPatch(patch, w, w), 1.0);
}

} // namespace
