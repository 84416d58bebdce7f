// The exact display mesh: the regular lattice of a plain surface, the
// pieces of cut cells that break along the fault and cover the window, and
// the refusal of sub-cell factors that do not divide 15360 and of a piece
// held by two cut cells.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "base/Exceptions.h"
#include "engine/rift/SubCellGrid.h"
#include "engine_inproc/faultsurface/SurfaceDisplayMesh.h"

using namespace InProcess;

namespace {

using Plane = std::function<double(double, double)>;

FaultSurface Surface(int32_t n, bool faulted)
{
    FaultSegmentList faults{};
    faults.Assign(faulted ? 1 : 0, 1, [&](FaultSegment* items, KVS::IntPair* groups) {
        if (faulted)
            items[0] = FaultSegment{int32_t(2.5 * 15360), 0, int32_t(2.5 * 15360), n * 15360};
        groups[0] = KVS::IntPair{0, faulted ? 1 : 0};
    });
    FaultSurface s{};
    BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                 CellPair{0, 0}, CellPair{n, n}, faults);
    faults.Release();
    return s;
}

// Every copy of a node takes the plane at the node's own position (node (r,
// c) of a uniform quadratic spline reproduces a plane with the value at
// (c - 0.5, r - 0.5)); copies left of the fault one plane, right the other.
FittedFaultSurface WithPlanes(FaultSurface s, const Plane& left, const Plane& right)
{
    FittedFaultSurface f;
    static_cast<FaultSurface&>(f) = s;
    f.values = SharedFloatArray::Zeros(s.coefficientCount);
    for (int32_t r = 0; r < s.nodes.rowCount; ++r)
        for (int32_t c = 0; c < s.nodes.colCount; ++c) {
            const NodeRange range = s.nodes.rows[r][c];
            for (int32_t k = range.first; k < range.end; ++k)
                f.values.items[k] = float(left(c - 0.5, r - 0.5));
        }
    // A cut cell right of the fault gives its copies the right plane.
    for (int32_t p = 0; p < s.cutCells.count; ++p) {
        const CutCell& cut = s.cutCells.items[p];
        const auto& t = cut.triangles.items[0];
        double cx = 0.0;
        for (const auto& v : t.V)
            cx += TruncatedFine(v.X, v.W) / 15360.0 / 3.0;
        if (cx < 2.5)
            continue;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                int32_t row = -1, col = -1;
                for (int32_t r = 0; r < s.nodes.rowCount && row < 0; ++r)
                    for (int32_t c = 0; c < s.nodes.colCount; ++c)
                        if (s.nodes.rows[r][c].first <= cut.coef[i][j] && cut.coef[i][j] < s.nodes.rows[r][c].end) {
                            row = r;
                            col = c;
                            break;
                        }
                f.values.items[cut.coef[i][j]] = float(right(col - 0.5, row - 0.5));
            }
    }
    return f;
}

struct Mesh {
    KVS::Array<DisplayTriangle> t{};
    ~Mesh() { KVS::MemFree(t.items); }
};

double Area(const DisplayTriangle& t)
{
    return 0.5 * ((t.v[1].x - t.v[0].x) * (t.v[2].y - t.v[0].y) - (t.v[2].x - t.v[0].x) * (t.v[1].y - t.v[0].y));
}

const Plane kLeft = [](double x, double y) { return 0.5 * x + 0.25 * y + 1.0; };
const Plane kRight = [](double x, double y) { return -0.25 * x + 0.5 * y + 4.0; };

} // namespace

TEST(SurfaceDisplayMesh, APlainSurfaceGivesTheRegularLattice)
{
    for (const int32_t a : {1, 2, 3, 5}) {
        SCOPED_TRACE(a);
        FittedFaultSurface f = WithPlanes(Surface(4, false), kLeft, kLeft);
        Mesh m;
        m.t = BuildSurfaceDisplayMesh(f, a);
        EXPECT_EQ(m.t.count, 2 * a * a * 4 * 4);
        double area = 0.0;
        for (const DisplayTriangle& t : m.t) {
            area += Area(t);
            for (const DisplayVertex& v : t.v) {
                EXPECT_NEAR(v.z, kLeft(v.x, v.y), 1e-4);
                EXPECT_NEAR(v.nx, -0.5, 1e-5);
                EXPECT_NEAR(v.ny, -0.25, 1e-5);
                EXPECT_EQ(v.nz, 1.0f);
            }
        }
        // Every triangle turns counter-clockwise and together they cover the
        // window once.
        EXPECT_NEAR(area, 16.0, 1e-3);
        FittedFaultSurface::ReleaseShared(f);
    }
}

TEST(SurfaceDisplayMesh, CutCellsBreakAlongTheFault)
{
    // The fault x = 2.5 cuts the five cells of column 2. Each sub-cell is
    // halved along its diagonal first: a half the fault crosses becomes a
    // triangle and a quadrilateral, three pieces. a = 1: 20 plain cells of 2
    // and 5 cut cells of 6; a = 3: the fault runs down the middle column of
    // sub-cells, so a cut cell has 6 whole sub-cells of 2 and 3 of 6.
    const struct {
        int32_t a, triangles;
    } cases[] = {{1, 20 * 2 + 5 * 6}, {3, 20 * 18 + 5 * (6 * 2 + 3 * 6)}};
    for (const auto& [a, triangles] : cases) {
        SCOPED_TRACE(a);
        FittedFaultSurface f = WithPlanes(Surface(5, true), kLeft, kRight);
        Mesh m;
        m.t = BuildSurfaceDisplayMesh(f, a);
        EXPECT_EQ(m.t.count, triangles);
        double area = 0.0;
        for (const DisplayTriangle& t : m.t) {
            area += Area(t);
            const double cx = (t.v[0].x + t.v[1].x + t.v[2].x) / 3.0;
            const Plane& plane = cx < 2.5 ? kLeft : kRight;
            for (const DisplayVertex& v : t.v)
                EXPECT_NEAR(v.z, plane(v.x, v.y), 1e-3);
        }
        EXPECT_NEAR(area, 25.0, 1e-3);
        FittedFaultSurface::ReleaseShared(f);
    }
}

TEST(SurfaceDisplayMesh, FactorsThatDoNotDivide15360AreRefused)
{
    FittedFaultSurface f = WithPlanes(Surface(2, false), kLeft, kLeft);
    // The factor is looked at first: without a metric a factor that passes
    // is refused for the metric, one that fails for itself. 1024, 3072,
    // 5120 and 15360 divide 15360 but not 7680.
    GridMetric2D* metric = f.metric;
    f.metric = nullptr;
    for (const int32_t a : {1, 2, 1024, 3072, 5120, 7680, 15360})
        EXPECT_THROW(BuildSurfaceDisplayMesh(f, a), KVS::EInvalidPtr) << a;
    for (const int32_t a : {0, -2, -15360, 7, 2048, 7681, 30720})
        EXPECT_THROW(BuildSurfaceDisplayMesh(f, a), KVS::EInternal) << a;
    f.metric = metric;
    // Values that do not cover the coefficients.
    --f.values.count;
    EXPECT_THROW(BuildSurfaceDisplayMesh(f, 1), KVS::EInternal);
    ++f.values.count;
    FittedFaultSurface::ReleaseShared(f);
}

// A cell whose second cut cell claims the first one's triangles: every
// piece on the left is held twice and every piece on the right by none, as
// many doubles as misses. The mesh is refused, not drawn with the left
// pieces twice and a hole on the right.
TEST(SurfaceDisplayMesh, APieceHeldTwiceIsRefusedEvenWhenAnotherIsMissed)
{
    FittedFaultSurface f = WithPlanes(Surface(5, true), kLeft, kRight);
    const CutCellRange cuts = f.cells.rows[0][2];
    ASSERT_EQ(cuts.end - cuts.first, 2);
    CutCell& left = f.cutCells.items[cuts.first];
    CutCell& right = f.cutCells.items[cuts.first + 1];
    {
        Mesh whole;
        whole.t = BuildSurfaceDisplayMesh(f, 1);
        EXPECT_EQ(whole.t.count, 20 * 2 + 5 * 6);
    }
    const KVS::Array<RationalTriangle2> own = right.triangles;
    right.triangles = left.triangles;
    EXPECT_THROW(BuildSurfaceDisplayMesh(f, 1), KVS::EInternal);
    right.triangles = own;
    FittedFaultSurface::ReleaseShared(f);
}
