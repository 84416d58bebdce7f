// The refined display meshes: the shared lattice of a plain surface, the
// break along a fault (copies of the nodes on the fault, quads that never
// span it, split flags on both sides), the numbering of a node's copies
// between its split edges, the order of the quad list, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_inproc/displaymesh/SurfaceQuadMesh.h"
#include "engine_inproc/displaymesh/tests/PlaneSurface.h"

using namespace InProcess;
// Not the relaxation records of the rifted engine.
using Vertex = InProcess::MeshVertex;
using Quad = InProcess::MeshQuad;

using namespace DisplayMeshTest;

namespace {

constexpr RelaxWeights kWeights{0.1f, 0.0f, 1.0f, 1.0f, 0.1f, 10.0f};
constexpr float kTolerance = 1e-10f;

struct List {
    KVS::OwnedExactArray<Quad> q;
};

// The plane of the region a quad's centre lies in fits all its corners.
void ExpectQuadOnItsSide(const Vertex* v, const std::vector<Plane>& planes, const Region& region)
{
    double cx = 0.0, cy = 0.0;
    for (int k = 0; k < 4; ++k) {
        cx += v[k].x / 4.0;
        cy += v[k].y / 4.0;
    }
    const Plane& plane = planes[size_t(region(cx, cy))];
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(v[k].z, plane(v[k].x, v[k].y), 2e-4) << cx << ' ' << cy;
}


} // namespace

TEST(SurfaceQuadMesh, APlainSurfaceSharesEveryNode)
{
    for (const int32_t a : {1, 2, 3}) {
        SCOPED_TRACE(a);
        Surface s(3, 4, {}, {kLeft}, kOnePlane);
        const int32_t R = 3 * a, C = 4 * a;
        SurfaceQuadMesh m;
        BuildSurfaceQuadMesh(s.f, m, a, kWeights, kTolerance);
        ASSERT_EQ(m.vertexCount, uint32_t((R + 1) * (C + 1)));
        ASSERT_EQ(m.quadRows, R);
        ASSERT_EQ(m.quadCols, uint32_t(C));
        for (int32_t r = 0; r < R; ++r)
            for (int32_t c = 0; c < C; ++c) {
                // Node (r, c) is vertex r (C + 1) + c: corners (r, c + 1),
                // (r + 1, c + 1), (r + 1, c), (r, c).
                const QuadCorners q = m.quads[r][c];
                const int32_t n = r * (C + 1) + c;
                EXPECT_EQ(q.v[0], n + 1);
                EXPECT_EQ(q.v[1], n + C + 2);
                EXPECT_EQ(q.v[2], n + C + 1);
                EXPECT_EQ(q.v[3], n);
            }
        for (int32_t r = 0; r <= R; ++r)
            for (int32_t c = 0; c <= C; ++c) {
                const Vertex v = m.vertices[r * (C + 1) + c];
                EXPECT_NEAR(v.x, double(c) / a, 1e-6);
                EXPECT_NEAR(v.y, double(r) / a, 1e-6);
                EXPECT_NEAR(v.z, kLeft(v.x, v.y), 1e-5);
            }

        List l;
        BuildSurfaceQuadList(s.f, l.q, a, kWeights, kTolerance);
        ASSERT_EQ(l.q.count, R * C);
        for (int32_t k = 0; k < l.q.count; ++k) {
            const Quad& q = l.q.items[k];
            // Cells in row, then column order, each one's sub-cells in row,
            // then column order.
            const int32_t cell = k / (a * a), i = cell / 4, j = cell % 4, p = (k % (a * a)) / a, u = k % a;
            const double x0 = j + double(u) / a, y0 = i + double(p) / a, h = 1.0 / a;
            const double xs[4] = {x0, x0 + h, x0 + h, x0}, ys[4] = {y0, y0, y0 + h, y0 + h};
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(q.v[c].x, xs[c], 1e-6);
                EXPECT_NEAR(q.v[c].y, ys[c], 1e-6);
                EXPECT_NEAR(q.v[c].z, kLeft(xs[c], ys[c]), 1e-5);
                EXPECT_EQ(q.split[c], 0);
            }
        }
    }
}

TEST(SurfaceQuadMesh, AFaultOnTheLatticeGivesItsNodesTwoCopies)
{
    // The fault runs along node column 5 of a = 2: each of its nodes has a
    // copy on either side, the left one first.
    const std::vector<Plane> planes{kLeft, kRight};
    Surface s(4, 5, {FaultSegment{int32_t(2.5 * F), 0, int32_t(2.5 * F), 4 * F}}, planes, kVertical);
    const int32_t a = 2, R = 8, C = 10;
    SurfaceQuadMesh m;
    BuildSurfaceQuadMesh(s.f, m, a, kWeights, kTolerance);
    ASSERT_EQ(m.vertexCount, uint32_t((R + 1) * (C + 2)));
    for (int32_t r = 0; r < R; ++r)
        for (int32_t c = 0; c < C; ++c) {
            SCOPED_TRACE(testing::Message() << r << ' ' << c);
            Vertex v[4];
            for (int k = 0; k < 4; ++k) {
                ASSERT_GE(m.quads[r][c].v[k], 0);
                ASSERT_LT(uint32_t(m.quads[r][c].v[k]), m.vertexCount);
                v[k] = m.vertices[m.quads[r][c].v[k]];
            }
            ExpectQuadOnItsSide(v, planes, kVertical);
            if (c == 4) {
                // Across the split edge: the same place, not the same vertex.
                for (const auto& [mine, theirs] : {std::pair{0, 3}, std::pair{1, 2}}) {
                    const int32_t i = m.quads[r][c].v[mine], j = m.quads[r][c + 1].v[theirs];
                    EXPECT_EQ(j, i + 1);
                    EXPECT_NEAR(m.vertices[i].x, 2.5, 1e-6);
                    EXPECT_NEAR(m.vertices[j].x, 2.5, 1e-6);
                    EXPECT_NEAR(m.vertices[i].y, m.vertices[j].y, 1e-6);
                    EXPECT_GT(std::fabs(m.vertices[i].z - m.vertices[j].z), 0.5);
                }
            }
            // Elsewhere neighbours share their common corners.
            if (c + 1 < C && c != 4) {
                EXPECT_EQ(m.quads[r][c].v[0], m.quads[r][c + 1].v[3]);
                EXPECT_EQ(m.quads[r][c].v[1], m.quads[r][c + 1].v[2]);
            }
            if (r + 1 < R) {
                EXPECT_EQ(m.quads[r][c].v[1], m.quads[r + 1][c].v[0]);
            }
        }

    List l;
    BuildSurfaceQuadList(s.f, l.q, a, kWeights, kTolerance);
    ASSERT_EQ(l.q.count, R * C);
    int32_t flagged = 0, lastCell = -1;
    for (const Quad& q : l.q) {
        ExpectQuadOnItsSide(q.v, planes, kVertical);
        const double cx = (q.v[0].x + q.v[2].x) / 2.0, cy = (q.v[0].y + q.v[2].y) / 2.0;
        // Grouped by cell in row, then column order.
        const int32_t cell = int32_t(cy) * 5 + int32_t(cx);
        EXPECT_GE(cell, lastCell);
        lastCell = cell;
        const bool leftOfFault = std::fabs(cx - 2.25) < 1e-6, rightOfFault = std::fabs(cx - 2.75) < 1e-6;
        EXPECT_EQ(q.split[0], 0);
        EXPECT_EQ(q.split[2], 0);
        EXPECT_EQ(q.split[1], leftOfFault ? 1 : 0) << cx;
        EXPECT_EQ(q.split[3], rightOfFault ? 1 : 0) << cx;
        flagged += q.split[1] + q.split[3];
    }
    EXPECT_EQ(flagged, 2 * R);
}

TEST(SurfaceQuadMesh, ASlantedFaultBreaksTheMeshWithoutAQuadAcrossIt)
{
    // The relaxation moves the staircase's nodes toward the fault; every
    // quad keeps the depths of one side, and quads of the two sides share
    // no vertex and meet at split edges.
    const FaultSegment fault{0, 4000, 6 * F, 6 * F - 9000};
    const std::vector<Plane> planes{kLeft, kRight};
    const Region side = [&](double x, double y) {
        return (fault.x1 - fault.x0) * (y * F - fault.y0) - (fault.y1 - fault.y0) * (x * F - fault.x0) > 0 ? 1 : 0;
    };
    // The plane all four corners keep (-1 for none). Where the fault leaves
    // the window, through the left and right columns, the copies beyond the
    // window serve both sides, so only quads inside are asked.
    const auto planeOf = [&](const Vertex* v) {
        const double cx = (v[0].x + v[1].x + v[2].x + v[3].x) / 4.0;
        if (cx < 1.0 || cx > 5.0)
            return -2;
        for (int p = 0; p < 2; ++p) {
            bool fits = true;
            for (int k = 0; k < 4; ++k)
                fits = fits && std::fabs(v[k].z - planes[size_t(p)](v[k].x, v[k].y)) < 2e-4;
            if (fits)
                return p;
        }
        return -1;
    };
    Surface s(6, 6, {fault}, planes, side);
    // (With a = 1 a cut cell's one sub-cell spans the fault.)
    for (const int32_t a : {2, 4}) {
        SCOPED_TRACE(a);
        const int32_t R = 6 * a;
        SurfaceQuadMesh m;
        BuildSurfaceQuadMesh(s.f, m, a, kWeights, kTolerance);
        EXPECT_GT(m.vertexCount, uint32_t((R + 1) * (R + 1)));
        bool moved = false;
        std::set<int32_t> used;
        std::vector<std::vector<int>> plane(size_t(R), std::vector<int>(size_t(R), 0));
        for (int32_t r = 0; r < R; ++r)
            for (int32_t c = 0; c < R; ++c) {
                Vertex v[4];
                for (int k = 0; k < 4; ++k) {
                    ASSERT_LT(uint32_t(m.quads[r][c].v[k]), m.vertexCount);
                    used.insert(m.quads[r][c].v[k]);
                    v[k] = m.vertices[m.quads[r][c].v[k]];
                    const double lx = (c + (k < 2 ? 1 : 0)) / double(a), ly = (r + (k == 1 || k == 2)) / double(a);
                    moved = moved || std::fabs(v[k].x - lx) + std::fabs(v[k].y - ly) > 1e-3;
                }
                plane[size_t(r)][size_t(c)] = planeOf(v);
                EXPECT_NE(plane[size_t(r)][size_t(c)], -1) << r << ' ' << c;
            }
        int32_t crossings = 0;
        for (int32_t r = 0; r < R; ++r)
            for (int32_t c = 0; c < R; ++c) {
                const int mine = plane[size_t(r)][size_t(c)];
                if (mine < 0)
                    continue;
                if (c + 1 < R && plane[size_t(r)][size_t(c + 1)] >= 0 && plane[size_t(r)][size_t(c + 1)] != mine) {
                    ++crossings;
                    EXPECT_NE(m.quads[r][c].v[0], m.quads[r][c + 1].v[3]);
                    EXPECT_NE(m.quads[r][c].v[1], m.quads[r][c + 1].v[2]);
                }
                if (r + 1 < R && plane[size_t(r + 1)][size_t(c)] >= 0 && plane[size_t(r + 1)][size_t(c)] != mine) {
                    ++crossings;
                    EXPECT_NE(m.quads[r][c].v[1], m.quads[r + 1][c].v[0]);
                    EXPECT_NE(m.quads[r][c].v[2], m.quads[r + 1][c].v[3]);
                }
            }
        EXPECT_GE(crossings, 4 * a);
        EXPECT_EQ(used.size(), size_t(m.vertexCount));
        EXPECT_TRUE(moved);

        // The list: the same split, shown as flags on the quads along it.
        List l;
        BuildSurfaceQuadList(s.f, l.q, a, kWeights, kTolerance);
        ASSERT_EQ(l.q.count, R * R);
        int32_t flagged = 0;
        for (const Quad& q : l.q) {
            EXPECT_NE(planeOf(q.v), -1);
            for (const uint8_t f : q.split)
                flagged += f;
        }
        // A staircase from the left border to the right one, flagged on both
        // sides.
        EXPECT_GE(flagged, 2 * R);
        EXPECT_EQ(flagged % 2, 0);
    }
}

TEST(SurfaceQuadMesh, SplitEdgesAtANodeNumberItsCopiesInQuadrantOrder)
{
    // A 2 x 2 sub-cell table around inner node (1, 1), with the split edges
    // among the four from the node (left, up, right, down) flagged on both
    // their sub-cells.
    struct Case {
        const char* what;
        bool left, up, right, down;
        std::array<int, 4> sectors;  // lower-left, upper-left, upper-right, lower-right
        int count;
    };
    const std::vector<Case> cases{
        {"none", false, false, false, false, {0, 0, 0, 0}, 1},
        {"a fault ending at the node", false, true, false, false, {0, 0, 0, 0}, 1},
        {"straight up and down", false, true, false, true, {0, 0, 1, 1}, 2},
        {"straight left and right", true, false, true, false, {0, 1, 1, 0}, 2},
        {"a corner up and right", false, true, true, false, {0, 0, 1, 0}, 2},
        {"three", true, true, false, true, {0, 1, 2, 2}, 3},
        {"four", true, true, true, true, {0, 1, 2, 3}, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OwnedTable2D<SplitFlags> flags(AllocTable2DFilled(2, 2, SplitFlags{{0, 0, 0, 0}}), 2, 2);
        // Sub-cells [row][col]; sides [left, top, right, bottom].
        auto split = [&](int32_t r1, int32_t c1, int s1, int32_t r2, int32_t c2, int s2) {
            flags.rows[r1][c1].side[s1] = 1;
            flags.rows[r2][c2].side[s2] = -1;
        };
        if (k.left)
            split(0, 0, 1, 1, 0, 3);
        if (k.up)
            split(1, 0, 2, 1, 1, 0);
        if (k.right)
            split(0, 1, 1, 1, 1, 3);
        if (k.down)
            split(0, 0, 2, 0, 1, 0);
        const NodeSectors n = SplitSectorsAt(flags, 1, 1);
        EXPECT_EQ(n.count, k.count);
        for (int q = 0; q < 4; ++q)
            EXPECT_EQ(n.sector[q], k.sectors[size_t(q)]) << q;
        // The border nodes of the table: the bottom middle node sees only the
        // two lower sub-cells, cut when the edge down from the centre is.
        const NodeSectors b = SplitSectorsAt(flags, 0, 1);
        EXPECT_EQ(b.count, k.down ? 2 : 1);
        EXPECT_EQ(b.sector[2], k.down ? 1 : 0);
        EXPECT_EQ(SplitSectorsAt(flags, 0, 0).count, 1);
    }
    // A split flag on the table's border cuts nothing.
    OwnedTable2D<SplitFlags> flags(AllocTable2DFilled(2, 2, SplitFlags{{0, 0, 0, 0}}), 2, 2);
    flags.rows[0][0].side[3] = 1;
    EXPECT_THROW(SplitSectorsAt(flags, 0, 1), KVS::EInternal);
    EXPECT_THROW(SplitSectorsAt(flags, 0, 0), KVS::EInternal);
    EXPECT_NO_THROW(SplitSectorsAt(flags, 1, 1));
}

TEST(SurfaceQuadMesh, RefusalsLeaveTheResultEmpty)
{
    Surface s(2, 2, {FaultSegment{0, 5000, 2 * F, F + 7000}}, {kLeft, kRight}, kOnePlane);
    struct Case {
        const char* what;
        int32_t a;
        float tolerance;
        std::function<void(FittedFaultSurface&)> spoil;
        int expected;  // 0 EInternal, 1 EParam, 2 EInvalidPtr
    };
    const auto none = [](FittedFaultSurface&) {};
    const std::vector<Case> cases{
        {"zero factor", 0, kTolerance, none, 0},
        {"negative factor", -2, kTolerance, none, 0},
        {"7 does not divide 7680", 7, kTolerance, none, 0},
        {"7681", 7681, kTolerance, none, 0},
        {"15360", 15360, kTolerance, none, 0},
        {"tolerance zero", 2, 0.0f, none, 1},
        {"tolerance NaN", 2, std::nanf(""), none, 1},
        {"values short of the coefficients", 2, kTolerance, [](FittedFaultSurface& f) { --f.values.count; }, 0},
        {"cells short of the window", 2, kTolerance, [](FittedFaultSurface& f) { --f.cells.rowCount; }, 0},
        {"cut cells beyond the list", 2, kTolerance, [](FittedFaultSurface& f) { --f.cutCells.count; }, 0},
        {"no metric", 2, kTolerance, [](FittedFaultSurface& f) { f.metric = nullptr; }, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FittedFaultSurface f = s.f;
        k.spoil(f);
        // Results that held a mesh before.
        SurfaceQuadMesh m;
        BuildSurfaceQuadMesh(s.f, m, 1, kWeights, kTolerance);
        List l;
        BuildSurfaceQuadList(s.f, l.q, 1, kWeights, kTolerance);
        auto check = [&](auto&& build) {
            switch (k.expected) {
            case 0:
                EXPECT_THROW(build(), KVS::EInternal);
                break;
            case 1:
                EXPECT_THROW(build(), KVS::EParam);
                break;
            default:
                EXPECT_THROW(build(), KVS::EInvalidPtr);
            }
        };
        check([&] { BuildSurfaceQuadMesh(f, m, k.a, kWeights, k.tolerance); });
        check([&] { BuildSurfaceQuadList(f, l.q, k.a, kWeights, k.tolerance); });
        EXPECT_EQ(m.vertices, nullptr);
        EXPECT_EQ(m.quads, nullptr);
        EXPECT_EQ(m.vertexCount, 0u);
        EXPECT_EQ(l.q.items, nullptr);
        EXPECT_EQ(l.q.count, 0);
    }
    // The largest factors that halve into 15360 on one cell's worth of work.
    for (const int32_t a : {60, 120}) {
        Surface one(1, 1, {}, {kLeft}, kOnePlane);
        List l;
        EXPECT_NO_THROW(BuildSurfaceQuadList(one.f, l.q, a, kWeights, kTolerance)) << a;
        EXPECT_EQ(l.q.count, a * a);
    }
}

TEST(SurfaceQuadMesh, EveryFailedAllocationLeavesNothingBehind)
{
    Surface s(2, 2, {FaultSegment{0, 5000, 2 * F, F + 7000}}, {kLeft, kRight}, kOnePlane);
    const int64_t base = KVS::TestHooks::LiveBlocks();
    for (int variant = 0; variant < 2; ++variant) {
        int failures = 0;
        for (int n = 0;; ++n) {
            SurfaceQuadMesh m;
            List l;
            KVS::TestHooks::FailAllocationAfter(n);
            bool built = false;
            try {
                if (variant == 0)
                    BuildSurfaceQuadMesh(s.f, m, 2, kWeights, kTolerance);
                else
                    BuildSurfaceQuadList(s.f, l.q, 2, kWeights, kTolerance);
                built = true;
            } catch (const KVS::EOutOfMemory&) {
                ++failures;
            }
            KVS::TestHooks::FailAllocationAfter(-1);
            if (built)
                break;
            EXPECT_EQ(m.vertices, nullptr);
            EXPECT_EQ(l.q.items, nullptr);
            ASSERT_EQ(KVS::TestHooks::LiveBlocks(), base) << variant << ' ' << n;
        }
        EXPECT_GT(failures, 10) << variant;
    }
}
