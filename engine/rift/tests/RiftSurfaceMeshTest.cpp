#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/RiftSurfaceMesh.h"
#include "engine/rift/tests/RiftOutputSupport.h"

using riftout::Plane;
using riftout::PlaneField;
using rifttest::Lines;

namespace {

template <class Real>
constexpr double Tol()
{
    return sizeof(Real) == 4 ? 3e-4 : 1e-9;
}

template <class Real>
struct Freed {
    KVS::Array<Real> a{};
    ~Freed() { KVS::MemFree(a.items); }
};

// Twice the signed area in the grid frame of the world triangle (the metric
// keeps orientation).
template <class Real>
double Orientation(const ShadedTriangleT<Real>& t)
{
    return (double(t.v[1].x) - t.v[0].x) * (double(t.v[2].y) - t.v[0].y) -
           (double(t.v[1].y) - t.v[0].y) * (double(t.v[2].x) - t.v[0].x);
}

// No rift: 2 a^2 triangles per cell in row order, the corners at the
// sub-grid nodes with the field's value and normal, all counter-clockwise.
template <int K, class Real>
void ExpectUncut()
{
    SCOPED_TRACE(::testing::Message() << "order " << K << (sizeof(Real) == 4 ? " float" : " double"));
    const GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{1.0, 1.0}, 2.0, 40.0));
    PlaneField<K, Real> field(metric, Lines{}, CellPair{0, -1}, CellPair{2, 1}, 1e9);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int32_t k = 0; k < field.f.coefficients.count; ++k)
        field.f.coefficients.items[k] = Real(d(rng));
    const int32_t a = 3;
    Freed<ShadedTriangleT<Real>> mesh;
    TriangulateRiftSurface<K, Real>(field.f, a, mesh.a);
    ASSERT_EQ(mesh.a.count, 4 * 2 * a * a);
    // Cell (0, 0) of the window (absolute column -1), sub-cell (1, 2).
    const int32_t first = (1 * a + 2) * 2;
    const ShadedTriangleT<Real>& t = mesh.a.items[first];
    const double nodes[3][2] = {{-1.0 + 2.0 / 3, 1.0 / 3}, {-1.0 + 1.0, 1.0 / 3}, {-1.0 + 2.0 / 3, 2.0 / 3}};
    for (int n = 0; n < 3; ++n) {
        double x, y;
        metric->GridToWorld(nodes[n][0], nodes[n][1], x, y);
        EXPECT_NEAR(t.v[n].x, x, Tol<Real>());
        EXPECT_NEAR(t.v[n].y, y, Tol<Real>());
    }
    for (const ShadedTriangleT<Real>& tri : mesh.a) {
        EXPECT_GT(Orientation(tri), 0.0);
        for (const ShadedVertexT<Real>& v : tri.v) {
            const WorldPointOf<Real> p{v.x, v.y};
            EXPECT_NEAR(v.z, double(EvaluateRiftField<K, Real>(field.f, p)), Tol<Real>());
            const SurfaceNormalOf<Real> n = EvaluateRiftNormal<K, Real>(field.f, p);
            EXPECT_NEAR(v.nx, double(n.nx), 20 * Tol<Real>());
            EXPECT_NEAR(v.ny, double(n.ny), 20 * Tol<Real>());
            EXPECT_EQ(v.nz, Real(1));
        }
    }
}

// Two planes on the two sides of a bent rift through cells (a horizontal
// part at v = 1.5 crossed by nothing, on a rotated grid): every triangle lies
// on one side, takes that side's plane at its corners, is counter-clockwise,
// and the triangles cover each cell's area once per side they belong to;
// corners on the rift lie on the fine grid within one unit of the line.
template <int K, class Real>
void ExpectTwoPlanes()
{
    SCOPED_TRACE(::testing::Message() << "order " << K << (sizeof(Real) == 4 ? " float" : " double"));
    const GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{-2.0, 3.0}, 1.5, 15.0));
    const GridMetric2D& m = *metric.get();
    double ax, ay, bx, by;
    m.GridToWorld(-1.0, 1.5, ax, ay);
    m.GridToWorld(5.0, 1.5, bx, by);
    PlaneField<K, Real> field(metric, Lines{{{ax, ay, bx, by}}}, CellPair{0, 0}, CellPair{3, 3}, 1.5);
    const Plane below{1.0, 0.5, -2.0}, above{-3.0, -1.5, 0.25};
    field.Fill(below, above);
    const double p = m.toGrid[0], q = m.toGrid[1];
    for (int32_t a : {1, 3}) {
        SCOPED_TRACE(a);
        Freed<ShadedTriangleT<Real>> mesh;
        TriangulateRiftSurface<K, Real>(field.f, a, mesh.a);
        double area = 0.0;
        for (const ShadedTriangleT<Real>& t : mesh.a) {
            EXPECT_GE(Orientation(t), 0.0);
            area += Orientation(t) / 2.0;
            double v[3][2];
            double cv = 0.0;
            for (int n = 0; n < 3; ++n) {
                double u, vv;
                m.WorldToGrid(double(t.v[n].x), double(t.v[n].y), u, vv);
                v[n][0] = u;
                v[n][1] = vv;
                cv += vv / 3.0;
            }
            const Plane& side = cv < 1.5 ? below : above;
            for (int n = 0; n < 3; ++n) {
                EXPECT_NEAR(t.v[n].z, side.At(v[n][0], v[n][1]), 20 * Tol<Real>());
                EXPECT_NEAR(t.v[n].nx, -(p * side.cu - q * side.cv), 20 * Tol<Real>());
                EXPECT_NEAR(t.v[n].ny, -(q * side.cu + p * side.cv), 20 * Tol<Real>());
                // A corner beside the rift lies on the fine grid next to it.
                const double gap = std::abs(v[n][1] - 1.5);
                EXPECT_TRUE(gap < 1e-3 ? gap < 1.0 / 15360 + 1e-6 : true);
            }
        }
        // Each cell once (the triangles of both sides of the rift together).
        EXPECT_NEAR(area, 9.0 * 1.5 * 1.5, 1e-3);
        EXPECT_GT(mesh.a.count, 9 * 2 * a * a);
    }
}

} // namespace

TEST(TriangulateRiftSurface, UncutCellsOnTheSubGrid)
{
    ExpectUncut<3, float>();
    ExpectUncut<3, double>();
    ExpectUncut<4, float>();
    ExpectUncut<4, double>();
}

TEST(TriangulateRiftSurface, EachSideTakesItsOwnPlane)
{
    ExpectTwoPlanes<3, float>();
    ExpectTwoPlanes<3, double>();
    ExpectTwoPlanes<4, float>();
    ExpectTwoPlanes<4, double>();
}

TEST(TriangulateRiftSurface, RatiosAndSizes)
{
    PlaneField<3, double> field(rifttest::UnitMetric(), Lines{{{0.3, -1.0, 0.8, 2.0}}}, CellPair{0, 0},
                                CellPair{1, 1}, 1e9);
    Freed<ShadedTriangleD> mesh;
    for (int32_t a : {0, -2, 7, 2048, 30720})
        EXPECT_THROW(TriangulateRiftSurfaceQuadD(field.f, a, mesh.a), KVS::EParam) << a;
    for (int32_t a : {1, 5}) {
        TriangulateRiftSurfaceQuadD(field.f, a, mesh.a);
        EXPECT_GT(mesh.a.count, 2 * a * a) << a;
    }
    // 2 a^2 triangles per cell of a huge window are refused before anything
    // is allocated.
    PlaneField<3, double> wide(rifttest::UnitMetric(), Lines{}, CellPair{0, 0}, CellPair{400, 400}, 1e9);
    EXPECT_THROW(TriangulateRiftSurfaceQuadD(wide.f, 15360, mesh.a), KVS::EOverflow);
    EXPECT_EQ(mesh.a.count, 0);
}

// Property meshes: the triangles equal the relief's element by element; a
// constant property gives that constant at every corner, cut cells
// included; a plane property is exact at every corner; a stochastic one
// gives one row per realisation, an empty table for none; a property on
// another window is refused.
TEST(BuildPropertyMesh, SameTrianglesAndExactValues)
{
    const GridMetric2DRef metric = rifttest::UnitMetric();
    PlaneField<4, double> field(metric, Lines{{{-0.5, 0.3, 1.7, 1.2}, {1.7, 1.2, 2.3, 3.6}}}, CellPair{0, 0},
                                CellPair{3, 3}, 1e9);
    const Plane relief{0.5, 1.0, -1.0};
    field.Fill(relief, relief);
    const int32_t a = 2;
    Freed<ShadedTriangleD> base, tris;
    TriangulateRiftSurfaceCubicD(field.f, a, base.a);

    SplineField2D<double> prop;
    SplineField2D<double>::InitCubic(prop, metric.get(), field.f.lo, field.f.hi, 0.0);
    const Plane pp{2.0, -0.75, 0.5};
    for (int32_t i = 0; i < prop.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < prop.coefficients.colCount; ++j)
            prop.coefficients.rows[i][j] = pp.At(j - 1.0, i - 1.0);
    Freed<TriangleValuesD> values;
    BuildPropertyMeshCubicD(field.f, tris.a, values.a, a, prop);
    ASSERT_EQ(tris.a.count, base.a.count);
    ASSERT_EQ(values.a.count, tris.a.count);
    for (int32_t t = 0; t < tris.a.count; ++t) {
        ASSERT_EQ(std::memcmp(&tris.a.items[t], &base.a.items[t], sizeof(ShadedTriangleD)), 0) << t;
        for (int n = 0; n < 3; ++n)
            EXPECT_NEAR(values.a.items[t].v[n], pp.At(tris.a.items[t].v[n].x, tris.a.items[t].v[n].y), 1e-9);
    }

    ProcessField2D<double> process;
    process.metric = metric.get();
    ++process.metric->refCount;
    process.lo = field.f.lo;
    process.hi = field.f.hi;
    KVS::AssignRepeated(process.realizations, 2, SharedTable2D<double>{});
    process.realizations.items[0].Init(6, 6, 3.25);
    process.realizations.items[1].Init(6, 6, -1.0);
    OwnedTable2D<TriangleValuesD> table;
    BuildStochasticPropertyMeshCubicD(field.f, tris.a, table, a, process);
    ASSERT_EQ(tris.a.count, base.a.count);
    ASSERT_EQ(table.rowCount, 2);
    ASSERT_EQ(table.colCount, tris.a.count);
    for (int32_t t = 0; t < tris.a.count; ++t)
        for (int n = 0; n < 3; ++n) {
            EXPECT_DOUBLE_EQ(table.rows[0][t].v[n], 3.25);
            EXPECT_DOUBLE_EQ(table.rows[1][t].v[n], -1.0);
        }
    ProcessField2D<double> none;
    none.lo = field.f.lo;
    none.hi = field.f.hi;
    BuildStochasticPropertyMeshCubicD(field.f, tris.a, table, a, none);
    EXPECT_EQ(tris.a.count, base.a.count);
    EXPECT_EQ(table.rows, nullptr);
    process.realizations.items[1].Release();
    process.realizations.items[1].Init(6, 5, 0.0);
    EXPECT_THROW(BuildStochasticPropertyMeshCubicD(field.f, tris.a, table, a, process), KVS::EParam);
    EXPECT_EQ(tris.a.count, 0);
    ProcessField2D<double>::Destroy(process);
    prop.cellLo.row -= 1;
    EXPECT_THROW(BuildPropertyMeshCubicD(field.f, tris.a, values.a, a, prop), KVS::EParam);
    EXPECT_EQ(values.a.count, 0);
    SplineField2D<double>::Destroy(prop);
}
