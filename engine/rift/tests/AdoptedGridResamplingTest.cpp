#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/rift/AdoptedGridResampling.h"
#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/RiftSlopeSampling.h"
#include "engine/rift/tests/RiftOutputSupport.h"

using riftout::Plane;
using riftout::PlaneField;
using rifttest::Lines;

namespace {

template <class Real>
constexpr double Tol()
{
    return sizeof(Real) == 4 ? 2e-4 : 1e-10;
}

template <class Real>
MeshAdoptionParameters<Real> Adoption()
{
    return MeshAdoptionParameters<Real>{{Real(1), Real(1), Real(1), Real(1), Real(1), Real(1)}};
}

// A flat property on the relief's window with coefficients from fill(i, j).
template <int K, class Real, class Fill>
void MakeProperty(SplineField2D<Real>& p, const RiftFieldContextT<K, Real>& relief, Fill&& fill)
{
    if constexpr (K == 3)
        SplineField2D<Real>::InitQuad(p, relief.geometry.metric.get(), relief.lo, relief.hi, Real(0));
    else
        SplineField2D<Real>::InitCubic(p, relief.geometry.metric.get(), relief.lo, relief.hi, Real(0));
    for (int32_t i = 0; i < p.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < p.coefficients.colCount; ++j)
            p.coefficients.rows[i][j] = Real(fill(i, j));
}

// No rift: one vertex per node at its regular place with the field's value,
// and the quad of sub-cell (R, C) the fixed index formula.
template <int K, class Real>
void ExpectPlainGrid()
{
    SCOPED_TRACE(::testing::Message() << "order " << K << (sizeof(Real) == 4 ? " float" : " double"));
    const GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{2.0, -1.0}, 0.75, 25.0));
    PlaneField<K, Real> field(metric, Lines{}, CellPair{-1, 2}, CellPair{1, 5}, 1e9);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-1.0, 2.0);
    for (int32_t k = 0; k < field.f.coefficients.count; ++k)
        field.f.coefficients.items[k] = Real(d(rng));
    const int32_t a = 3;
    PlainAdoptedMesh<Real> mesh;
    ResampleRiftField<K, Real>(field.f, mesh, a, Adoption<Real>(), Real(1e-10));
    const int32_t Nr = 2 * a + 1, Nc = 3 * a + 1;
    ASSERT_EQ(mesh.vertexCount, Nr * Nc);
    ASSERT_EQ(mesh.rowCount, Nr - 1);
    ASSERT_EQ(mesh.quadsPerRow, Nc - 1);
    for (int32_t R = 0; R < Nr - 1; ++R)
        for (int32_t C = 0; C < Nc - 1; ++C) {
            const MeshQuad q = mesh.quads[R][C];
            EXPECT_EQ(q.a, R * Nc + C + 1);
            EXPECT_EQ(q.b, (R + 1) * Nc + C + 1);
            EXPECT_EQ(q.c, (R + 1) * Nc + C);
            EXPECT_EQ(q.d, R * Nc + C);
        }
    for (int32_t r = 0; r < Nr; ++r) {
        for (int32_t c = 0; c < Nc; ++c) {
            const MeshVertexT<Real>& v = mesh.vertices[r * Nc + c];
            double x, y;
            metric->GridToWorld(2.0 + double(c) / a, -1.0 + double(r) / a, x, y);
            EXPECT_NEAR(v.x, x, Tol<Real>());
            EXPECT_NEAR(v.y, y, Tol<Real>());
            EXPECT_NEAR(v.z, double(EvaluateRiftField<K, Real>(field.f, WorldPointOf<Real>{Real(x), Real(y)})),
                        Tol<Real>());
        }
    }
}

} // namespace

TEST(ResampleRiftField, WithoutRiftsEveryNodeIsOneVertex)
{
    ExpectPlainGrid<3, float>();
    ExpectPlainGrid<3, double>();
    ExpectPlainGrid<4, float>();
    ExpectPlainGrid<4, double>();
}

// The defaults: 50 x 50 cells, ratio 4, a rift on the grid line u = 25: the
// 201 nodes on it have two vertices each (40,602 in all), the sub-cells left
// of it use copy 0 and those right of it copy 1 (so on the bottom border the
// sub-cell above right takes 1), and each vertex carries the field of its
// own side.
TEST(ResampleRiftField, GridLineRiftAtTheDefaultsDuplicatesItsNodes)
{
    PlaneField<4, double> field(rifttest::UnitMetric(), Lines{{{25.0, -2.0, 25.0, 52.0}}}, CellPair{0, 0},
                                CellPair{50, 50}, 1e9);
    // Left and right of the rift: two planes in u, told apart by the
    // middle of the pieces in u.
    std::vector<int> side(size_t(field.f.coefficients.count), 0);
    const auto& entries = field.f.geometry.entries->entries;
    for (int32_t r = 0; r < 50; ++r)
        for (int32_t c = 0; c < 50; ++c) {
            const EntryRange range = field.f.geometry.ranges->At(r, c);
            for (int32_t e = range.first; e < range.end; ++e) {
                double sum = 0.0;
                for (const RationalTriangle2& t : entries.items[e].triangles)
                    for (const KVG::RationalPoint2& p : t.V)
                        sum += PlaneField<4, double>::AsDouble(p.X) / PlaneField<4, double>::AsDouble(p.W) / 15360 - 25.0;
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j)
                        side[size_t(field.f.CoefficientIndex(RiftBasisKey{r + i, c + j, entries.items[e].blocks[i][j]}))] =
                            sum < 0 ? 1 : 2;
            }
        }
    const Plane left{1.0, 0.25, -0.5}, right{7.0, -0.125, 0.75};
    for (int32_t i = 0; i < field.f.nodeBlocks.rowCount; ++i)
        for (int32_t j = 0; j < field.f.nodeBlocks.colCount; ++j) {
            const NodeBlockRange range = field.f.nodeBlocks.rows[i][j];
            for (int32_t k = range.first; k < range.end; ++k) {
                const int s = side[size_t(k)] ? side[size_t(k)] : (j - 1.5 < 25.0 ? 1 : 2);
                field.f.coefficients.items[k] = (s == 1 ? left : right).At(j - 1.0, i - 1.0);
            }
        }
    PlainAdoptedMesh<double> mesh;
    ResampleRiftFieldCubicD(field.f, mesh, 4, Adoption<double>(), 1e-12);
    ASSERT_EQ(mesh.vertexCount, 40602);
    const int32_t Nc = 201;
    // First vertex of node (r, c): one per node before it, plus one per rift
    // node before it.
    const auto first = [&](int32_t r, int32_t c) { return r * Nc + c + r + (c > 100 ? 1 : 0); };
    for (int32_t R = 0; R < 200; ++R) {
        for (int32_t C = 0; C < 200; ++C) {
            const MeshQuad q = mesh.quads[R][C];
            const int32_t corners[4][2] = {{R, C + 1}, {R + 1, C + 1}, {R + 1, C}, {R, C}};
            const int32_t got[4] = {q.a, q.b, q.c, q.d};
            for (int n = 0; n < 4; ++n) {
                const int32_t r = corners[n][0], c = corners[n][1];
                const int32_t copy = (c == 100 && C == 100) ? 1 : 0;
                ASSERT_EQ(got[n], first(r, c) + copy) << R << "," << C << " corner " << n;
                const MeshVertexD& v = mesh.vertices[got[n]];
                EXPECT_DOUBLE_EQ(v.x, c / 4.0);
                EXPECT_DOUBLE_EQ(v.y, r / 4.0);
                ASSERT_NEAR(v.z, (C < 100 ? left : right).At(v.x, v.y), 1e-10) << R << "," << C;
            }
        }
    }
}

// Three rifts meeting at a node: that node has three vertices; a rift that
// ends inside the window leaves its end node one vertex.
TEST(ResampleRiftField, CopiesAtMeetingPointsAndTips)
{
    const Lines lines{{{2.0, 2.0, -1.0, 2.0}}, {{2.0, 2.0, 3.5, 2.0}}, {{2.0, 2.0, 2.0, -1.0}}};
    PlaneField<3, float> field(rifttest::UnitMetric(), lines, CellPair{0, 0}, CellPair{4, 4}, 1e9);
    SubcellCut cut;
    CutCellPieces(field.f, 2, cut);
    NodeCopies copies;
    CountNodeCopies(cut.sides, copies);
    const auto count = [&](int32_t r, int32_t c) {
        const int32_t next = c + 1 < 9 ? copies.first.rows[r][c + 1]
                                       : (r + 1 < 9 ? copies.first.rows[r + 1][0] : copies.total);
        return next - copies.first.rows[r][c];
    };
    EXPECT_EQ(count(4, 4), 3);            // the meeting point
    EXPECT_EQ(count(4, 2), 2);            // on the horizontal rift
    EXPECT_EQ(count(2, 4), 2);            // on the vertical rift
    EXPECT_EQ(count(4, 7), 1);            // the tip of the rift that ends inside
    EXPECT_EQ(count(0, 4), 2);            // where the vertical rift meets the bottom border
    EXPECT_EQ(count(4, 0), 2);            // and the horizontal one the left border
    EXPECT_EQ(count(6, 6), 1);            // away from the rifts
    PlainAdoptedMesh<float> mesh;
    ResampleRiftFieldQuadF(field.f, mesh, 2, Adoption<float>(), 1e-8f);
    EXPECT_EQ(mesh.vertexCount, copies.total);
    // The three vertices of the meeting point are used by the three sectors.
    const int32_t f0 = copies.first.rows[4][4];
    EXPECT_EQ(mesh.quads[3][3].b, f0 + 0);  // below left: corner (R + 1, C + 1)
    EXPECT_EQ(mesh.quads[3][4].c, f0 + 2);  // below right: corner (R + 1, C)
    EXPECT_EQ(mesh.quads[4][4].d, f0 + 1);  // above right: corner (R, C)
    EXPECT_EQ(mesh.quads[4][3].a, f0 + 1);  // above left: corner (R, C + 1)
}

// A property with all coefficients c gives c at every vertex, duplicated
// ones included, on a bent rift that moves the grid; its mesh equals the
// relief's; the relief of a field continuous across the rift (one plane for
// every block) lies on that plane at every moved vertex; a stochastic
// property gives one row per realisation and none for none.
TEST(ResampleProperty, ConstantPropertyAndTheReliefsMesh)
{
    const Lines lines{{{-0.5, 0.3, 1.7, 1.2}, {1.7, 1.2, 2.3, 3.6}}};
    PlaneField<4, float> field(rifttest::UnitMetric(), lines, CellPair{0, 0}, CellPair{4, 4}, 1e9);
    const Plane plane{0.5, 0.75, -0.25};
    field.Fill(plane, plane);
    SplineField2D<float> constant, other;
    MakeProperty<4, float>(constant, field.f, [](int32_t, int32_t) { return 2.5; });
    PlainAdoptedMesh<float> relief, mesh;
    KVS::Array<float> values{};
    ResampleRiftFieldCubicF(field.f, relief, 4, Adoption<float>(), 1e-8f);
    ResampleDeterminedPropertyCubicF(field.f, mesh, values, 4, constant, Adoption<float>(), 1e-8f);
    ASSERT_EQ(values.count, mesh.vertexCount);
    ASSERT_EQ(mesh.vertexCount, relief.vertexCount);
    EXPECT_GT(mesh.vertexCount, 17 * 17);
    double moved = 0.0;
    for (int32_t v = 0; v < mesh.vertexCount; ++v) {
        EXPECT_FLOAT_EQ(values.items[v], 2.5f);
        EXPECT_EQ(mesh.vertices[v].x, relief.vertices[v].x);
        EXPECT_EQ(mesh.vertices[v].z, relief.vertices[v].z);
        EXPECT_NEAR(relief.vertices[v].z, plane.At(relief.vertices[v].x, relief.vertices[v].y), 1e-5);
        const double u = relief.vertices[v].x * 4;
        moved = std::max(moved, std::abs(u - std::round(u)));
    }
    EXPECT_GT(moved, 1e-3);
    for (int32_t r = 0; r < mesh.rowCount; ++r)
        for (int32_t c = 0; c < mesh.quadsPerRow; ++c)
            EXPECT_EQ(mesh.quads[r][c].a, relief.quads[r][c].a);
    KVS::DynArrayClear(values);

    ProcessField2D<float> process;
    process.metric = field.f.geometry.metric.get();
    ++process.metric->refCount;
    process.lo = field.f.lo;
    process.hi = field.f.hi;
    KVS::AssignRepeated(process.realizations, 2, SharedTable2D<float>{});
    process.realizations.items[0].Init(7, 7, 1.5f);
    process.realizations.items[1].Init(7, 7, -4.0f);
    OwnedTable2D<float> table;
    ResampleStochasticPropertyCubicF(field.f, mesh, table, 4, process, Adoption<float>(), 1e-8f);
    ASSERT_EQ(table.rowCount, 2);
    ASSERT_EQ(table.colCount, mesh.vertexCount);
    for (int32_t v = 0; v < mesh.vertexCount; ++v) {
        EXPECT_FLOAT_EQ(table.rows[0][v], 1.5f);
        EXPECT_FLOAT_EQ(table.rows[1][v], -4.0f);
    }
    // A grid of another window is refused before anything is read.
    process.realizations.items[1].Release();
    process.realizations.items[1].Init(6, 7, 0.0f);
    EXPECT_THROW(ResampleStochasticPropertyCubicF(field.f, mesh, table, 4, process, Adoption<float>(), 1e-8f),
                 KVS::EParam);
    EXPECT_EQ(mesh.vertexCount, 0);
    ProcessField2D<float>::Destroy(process);
    MakeProperty<4, float>(other, field.f, [](int32_t, int32_t) { return 1.0; });
    other.cellHi.col += 1;
    EXPECT_THROW(ResampleDeterminedPropertyCubicF(field.f, mesh, values, 4, other, Adoption<float>(), 1e-8f),
                 KVS::EParam);
    SplineField2D<float>::Destroy(constant);
    SplineField2D<float>::Destroy(other);
}

TEST(ResampleRiftField, RatioAndEmptyWindow)
{
    PlaneField<3, double> field(rifttest::UnitMetric(), Lines{}, CellPair{0, 0}, CellPair{2, 2}, 1e9);
    PlainAdoptedMesh<double> mesh;
    for (int32_t a : {0, 7, 0x40000000})
        EXPECT_THROW(ResampleRiftFieldQuadD(field.f, mesh, a, Adoption<double>(), 1e-9), KVS::EInternal) << a;
    ResampleRiftFieldQuadD(field.f, mesh, 1, Adoption<double>(), 1e-9);
    EXPECT_EQ(mesh.vertexCount, 9);
    EXPECT_EQ(mesh.rowCount, 2);
}

// Adopted mesh normals: the flat square's tie takes b-d and every normal is
// (0, 0, 1); a vertex no quad uses keeps (0, 0, 0); reversing the turning
// order reverses the normals; a mesh without quads gives an empty one.
TEST(AddMeshNormals, MeanOfTheChosenSplit)
{
    PlainAdoptedMesh<double> square;
    square.AssignGenerated(5, 1, 1, [](MeshVertexD* v, MeshQuad** q) {
        v[0] = {0, 0, 0};
        v[1] = {1, 0, 0};
        v[2] = {1, 1, 0};
        v[3] = {0, 1, 0};
        v[4] = {5, 5, 5};
        q[0][0] = MeshQuad{0, 1, 2, 3};
    });
    AdoptedMeshD out;
    AddMeshNormalsD(out, square);
    ASSERT_EQ(out.vertexCount, 5);
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(out.vertices[v].nx, 0.0);
        EXPECT_EQ(out.vertices[v].ny, 0.0);
        EXPECT_EQ(out.vertices[v].nz, 1.0);
    }
    EXPECT_EQ(out.vertices[4].nz, 0.0);
    EXPECT_EQ(out.vertices[4].x, 5.0);
    square.quads[0][0] = MeshQuad{3, 2, 1, 0};
    AddMeshNormalsD(out, square);
    EXPECT_EQ(out.vertices[0].nz, -1.0);

    // a-c degenerate (a, b, c collinear), b-d sound: both b-d triangles
    // have area; the sums at the ends of b-d hold two contributions.
    PlainAdoptedMesh<float> kite;
    kite.AssignGenerated(4, 1, 1, [](MeshVertexF* v, MeshQuad** q) {
        v[0] = {0, 0, 0};
        v[1] = {1, 1, 0};
        v[2] = {2, 2, 0};
        v[3] = {0, 2, 1};
        q[0][0] = MeshQuad{0, 1, 2, 3};
    });
    AdoptedMeshF k;
    AddMeshNormalsF(k, kite);
    // b-d: (1, 2, 3) and (3, 0, 1); vertex 0 only in the second, whose
    // normal is (0, -2, -1) x (1, -1, -1) = (1, -1, 2).
    EXPECT_FLOAT_EQ(k.vertices[0].nx, 1.0f);
    EXPECT_FLOAT_EQ(k.vertices[0].ny, -1.0f);
    EXPECT_FLOAT_EQ(k.vertices[0].nz, 2.0f);

    PlainAdoptedMesh<double> empty;
    empty.AssignGenerated(3, 0, 4, [](MeshVertexD*, MeshQuad**) { FAIL(); });
    AddMeshNormalsD(out, empty);
    EXPECT_EQ(out.vertexCount, 0);
    EXPECT_EQ(out.vertices, nullptr);
}

// Slope sampling: two planes on the two sides of a horizontal rift through
// cells, on a rotated grid: every centre gets the world gradient of its own
// side's plane times the scale.
template <int K, class Real>
void ExpectSlopesOfTwoPlanes()
{
    SCOPED_TRACE(::testing::Message() << "order " << K << (sizeof(Real) == 4 ? " float" : " double"));
    const GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{1.0, 2.0}, 0.5, -30.0));
    const GridMetric2D& m = *metric.get();
    double ax, ay, bx, by;
    m.GridToWorld(-1.0, 1.5, ax, ay);
    m.GridToWorld(5.0, 1.5, bx, by);
    PlaneField<K, Real> field(metric, Lines{{{ax, ay, bx, by}}}, CellPair{0, 0}, CellPair{3, 4}, 1.5);
    const Plane below{1.0, 0.5, -2.0}, above{-3.0, -1.5, 0.25};
    field.Fill(below, above);
    const int32_t a = 4;
    const Real s = Real(1.5);
    Table2D<SlopePair<Real>> out{};
    SampleRiftField<K, Real>(field.f, out, a, s);
    ASSERT_EQ(out.rowCount, 12);
    ASSERT_EQ(out.colCount, 16);
    for (int32_t r = 0; r < 12; ++r) {
        const Plane& p = (r + 0.5) / a < 1.5 ? below : above;
        double gx, gy;
        gx = m.toGrid[0] * p.cu - m.toGrid[1] * p.cv;
        gy = m.toGrid[1] * p.cu + m.toGrid[0] * p.cv;
        for (int32_t c = 0; c < 16; ++c) {
            EXPECT_NEAR(out.rows[r][c].dx, gx * s, 50 * Tol<Real>()) << r << "," << c;
            EXPECT_NEAR(out.rows[r][c].dy, gy * s, 50 * Tol<Real>()) << r << "," << c;
        }
    }
    EXPECT_THROW((SampleRiftField<K, Real>(field.f, out, 7, s)), KVS::EInternal);
    EXPECT_EQ(out.rows, nullptr);
    FreeSlopeTable(out);
}

TEST(SampleRiftField, EachCentreTakesTheSlopeOfItsSide)
{
    ExpectSlopesOfTwoPlanes<3, float>();
    ExpectSlopesOfTwoPlanes<3, double>();
    ExpectSlopesOfTwoPlanes<4, float>();
    ExpectSlopesOfTwoPlanes<4, double>();
}
