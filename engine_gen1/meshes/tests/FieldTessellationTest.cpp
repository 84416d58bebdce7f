#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "base/Owned.h"
#include "engine_gen1/meshes/FieldTessellation.h"
#include "engine_gen1/meshes/tests/SurfaceFixtures.h"

using namespace KVG;
using namespace netfix;
using namespace meshfix;

namespace
{

// Every link across a side is answered by the quad across with the same two
// corners reversed.
void ExpectReciprocal(const TsroQuadMesh& mesh)
{
    const int32_t Q = mesh.quads.count;
    for (int32_t m = 0; m < Q; ++m)
        for (int32_t k = 0; k < 4; ++k) {
            const QuadLink l = mesh.quads.items[m].links[k];
            if (IsOutlineLink(l))
                continue;
            ASSERT_EQ(l.first, l.second);
            ASSERT_LT(l.first, Q);
            const MeshQuad& o = mesh.quads.items[l.first];
            const QuadLink back = o.links[(k + 2) & 3];
            EXPECT_EQ(back.first, m);
            EXPECT_EQ(o.corners[(k + 2) & 3], mesh.quads.items[m].corners[(k + 1) & 3]);
        }
}

struct AskToStop final : StageProgress {
    int reports = 0;
    bool IsDue() override { return true; }
    bool Report(double) override { return ++reports > 0; }
    uint32_t Interval() override { return 0; }
};

} // namespace

// Without faults: a × a quads a cell and the (a m + 1)(a n + 1) lattice
// corners, linked to each other and to the border; nothing moves, and a field
// linear in the coefficients' positions gives its plane at every corner.
TEST(TessellateField, UncutWindowCountsPositionsAndValues)
{
    struct Case {
        int32_t m, n, a;
    };
    for (const Case c : {Case{1, 1, 2}, Case{2, 3, 2}, Case{3, 2, 3}, Case{1, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " a=" << c.a);
        Field f({c.m, c.n});
        const int32_t C = c.n + 2;
        for (int32_t i = 0; i < c.m + 2; ++i)
            for (int32_t j = 0; j < C; ++j)
                f.coefficients[size_t(f.pieces.coefficientIds.rows[i][j].first)] = float(2 * j + 3 * i);
        TsroQuadMesh mesh;
        TessellateField(f.View(), mesh, c.a);
        ASSERT_EQ(mesh.quads.count, c.a * c.a * c.m * c.n);
        ASSERT_EQ(mesh.vertices.count, (c.a * c.m + 1) * (c.a * c.n + 1));
        EXPECT_EQ(mesh.extra.count, 0);
        ExpectReciprocal(mesh);
        // World step 10 a cell: corners at multiples of 10 / a, each once.
        std::map<std::pair<int, int>, int> seen;
        for (int32_t v = 0; v < mesh.vertices.count; ++v) {
            const WorldPoint3F p = mesh.vertices.items[v];
            const float gx = p.x * c.a / 10.0f, gy = p.y * c.a / 10.0f;
            EXPECT_FLOAT_EQ(gx, std::round(gx));
            EXPECT_FLOAT_EQ(gy, std::round(gy));
            ++seen[{int(std::lround(gx)), int(std::lround(gy))}];
            // Coefficient j acting on a cell's column j + c: value x + 1/2 in cells.
            const float want = 2.0f * (p.x / 10.0f + 0.5f) + 3.0f * (p.y / 10.0f + 0.5f);
            EXPECT_NEAR(p.z, want, 1e-4f);
        }
        EXPECT_EQ(int32_t(seen.size()), mesh.vertices.count);
        int32_t border = 0;
        for (int32_t q = 0; q < mesh.quads.count; ++q)
            for (const QuadLink l : mesh.quads.items[q].links)
                border += (l.first == INT_MAX && l.second == INT_MAX) ? 1 : 0;
        EXPECT_EQ(border, 2 * c.a * (c.m + c.n));
    }
}

TEST(TessellateField, SubdivisionMustDivideTheCellSide)
{
    Field f({1, 1});
    TsroQuadMesh mesh;
    for (int32_t a : {0, -2, 7, 15361}) {
        EXPECT_THROW(TessellateField(f.View(), mesh, a), KVS::EInternal) << a;
        EXPECT_EQ(mesh.quads.count, 0);
        EXPECT_EQ(mesh.vertices.count, 0);
    }
    // An empty window: nothing.
    SurfaceFieldView empty = f.View();
    empty.high = empty.low;
    TessellateField(empty, mesh, 2);
    EXPECT_EQ(mesh.quads.count, 0);
    EXPECT_EQ(mesh.vertices.items, nullptr);
    // Pieces of another window.
    SurfaceFieldView other = f.View();
    other.high = GridCounts{1, 2};
    EXPECT_THROW(TessellateField(other, mesh, 2), TSRO::GRID::EIncompatible);
    // Fewer coefficients than the pieces number; no pieces at all.
    SurfaceFieldView few = f.View();
    few.coefficientCount -= 1;
    EXPECT_THROW(TessellateField(few, mesh, 2), TSRO::GRID::EIncompatible);
    SurfaceFieldView missing = f.View();
    missing.pieces = nullptr;
    EXPECT_THROW(TessellateField(missing, mesh, 2), KVS::EInvalidPtr);
}

// A straight fault through the middle column: the same quads as without it,
// the corners on the fault doubled, the quads beside it linked to fault 0 on
// one side each, and the outline's fault runs along the fault's two sides.
TEST(TessellateField, OneFaultSplitsTheCornersAndTheOutlineFollowsIt)
{
    const int32_t X = S + S / 2;
    Field f({3, 3}, {PlaneX(X, 0, 3 * S)});
    TsroQuadMesh mesh;
    TessellateField(f.View(), mesh, 2);
    const int32_t Q = mesh.quads.count;
    ASSERT_EQ(Q, 36);
    EXPECT_EQ(mesh.vertices.count, 49 + 7);
    ExpectReciprocal(mesh);
    int32_t faultSides[2] = {0, 0};
    std::set<int32_t> left, right;
    for (int32_t m = 0; m < Q; ++m) {
        const MeshQuad& q = mesh.quads.items[m];
        for (int32_t k = 0; k < 4; ++k) {
            const QuadLink l = q.links[k];
            if (!IsOutlineLink(l) || (l.first == INT_MAX && l.second == INT_MAX))
                continue;
            // Only the sides on the fault's plane, world x = 15.
            EXPECT_TRUE(k == 1 || k == 3) << m;
            const int32_t slot = l.first == INT_MAX ? 1 : 0;
            EXPECT_EQ(slot == 1 ? l.second : l.first, Q + 0);
            ++faultSides[slot];
            for (int32_t c : {q.corners[k], q.corners[(k + 1) & 3]}) {
                EXPECT_FLOAT_EQ(mesh.vertices.items[c].x, 15.0f);
                (k == 1 ? left : right).insert(c);
            }
        }
    }
    // Six sides on each side of the fault, seven corners each, none shared.
    EXPECT_EQ(faultSides[0], 6);
    EXPECT_EQ(faultSides[1], 6);
    EXPECT_EQ(left.size(), 7u);
    EXPECT_EQ(right.size(), 7u);
    for (int32_t c : left)
        EXPECT_EQ(right.count(c), 0u);

    QuadOutline outline;
    TraceCellRegionOutline(outline, mesh.quads.items, Q);
    int32_t faultRuns = 0;
    for (int32_t r = 0; r < outline.groupCount; ++r) {
        const OutlineRun run = outline.groups[r];
        if (run.linkA == INT_MAX && run.linkB == INT_MAX)
            continue;
        ++faultRuns;
        EXPECT_EQ(run.endEdge - run.firstEdge, 6);
        EXPECT_EQ(run.linkA == INT_MAX ? run.linkB : run.linkA, 0);
        for (int32_t e = run.firstEdge; e < run.endEdge; ++e)
            EXPECT_FLOAT_EQ(mesh.vertices.items[outline.items[e].first].x, 15.0f);
    }
    EXPECT_EQ(faultRuns, 2);
    outline.Clear();
}

namespace
{

// Three quads of side U in a row whose upper side is a fault with a step up
// at its second corner: the relaxation pulls the step down.
struct Staircase {
    static constexpr int32_t U = S / 2;
    KVS::OwnedExactArray<IntPoint2> positions;
    KVS::OwnedExactArray<CornerSlope> slopes;
    KVS::OwnedExactArray<MeshQuad> quads;
    IntBox3 box{0, 0, 0, 3 * U, 3 * U, Z};

    Staircase()
    {
        // Corners 0..3 along the bottom, 4..7 along the top from the left.
        const IntPoint2 p[8] = {{0, 0}, {U, 0}, {2 * U, 0}, {3 * U, 0}, {0, U}, {U, 2 * U}, {2 * U, U}, {3 * U, U}};
        KVS::AssignCopy(positions, 8, p);
        const CornerSlope s{1.0f, 2.0f, 4.0f};
        KVS::AssignRepeated(slopes, 8, s);
        const QuadLink B{INT_MAX, INT_MAX}, F{INT_MAX, 3 + 2};
        const MeshQuad q[3] = {{{0, 1, 5, 4}, {B, {1, 1}, F, B}},
                               {{1, 2, 6, 5}, {B, {2, 2}, F, {0, 0}}},
                               {{2, 3, 7, 6}, {B, B, F, {1, 1}}}};
        KVS::AssignCopy(quads, 3, q);
    }
};

} // namespace

TEST(RelaxQuadMesh, FaultRunsAreSmoothedTheBorderKept)
{
    Staircase s;
    const TsroGridMetricHolder metric = Metric({2, 2});
    TsroQuadMesh mesh;
    RelaxQuadMesh(mesh, s.positions, s.slopes, s.quads, *metric, s.box, {});
    ASSERT_EQ(mesh.vertices.count, 8);
    ASSERT_EQ(mesh.quads.count, 3);
    // The bottom corners stay where they are (on the border in y; the end
    // ones in x as well), the step corner comes down, the corners on the left
    // and right border keep their x.
    const float toWorld = 10.0f / S;
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(mesh.vertices.items[c].y, 0.0f) << c;
    }
    EXPECT_FLOAT_EQ(mesh.vertices.items[0].x, 0.0f);
    EXPECT_FLOAT_EQ(mesh.vertices.items[4].x, 0.0f);
    EXPECT_FLOAT_EQ(mesh.vertices.items[7].x, 3 * Staircase::U * toWorld);
    const WorldPoint3F step = mesh.vertices.items[5];
    EXPECT_LT(step.y, 2 * Staircase::U * toWorld - 0.5f);
    EXPECT_GT(step.y, Staircase::U * toWorld);
    // Z follows the slopes over the move (per cell length).
    const double dx = step.x / 10.0 - 0.5, dy = step.y / 10.0 - 1.0;
    EXPECT_NEAR(step.z, 1.0 + 2.0 * dx + 4.0 * dy, 1e-4);
}

TEST(RelaxQuadMesh, IterationCapAndAbortAreFailures)
{
    Staircase s;
    const TsroGridMetricHolder metric = Metric({2, 2});
    TsroQuadMesh mesh;
    QuadRelaxationControl capped;
    capped.maxIterations = 3;
    EXPECT_THROW(RelaxQuadMesh(mesh, s.positions, s.slopes, s.quads, *metric, s.box, capped),
                 GTSR::Exeptions::ECalcImpossible);
    EXPECT_EQ(mesh.vertices.count, 0);
    EXPECT_EQ(mesh.quads.count, 0);
    AskToStop stop;
    QuadRelaxationControl aborted;
    aborted.progress = &stop;
    EXPECT_THROW(RelaxQuadMesh(mesh, s.positions, s.slopes, s.quads, *metric, s.box, aborted),
                 GTSR::Exeptions::EAborted);
    EXPECT_EQ(stop.reports, 1);
    EXPECT_EQ(mesh.vertices.count, 0);
    // Corner arrays of different lengths.
    s.slopes.count = 7;
    EXPECT_THROW(RelaxQuadMesh(mesh, s.positions, s.slopes, s.quads, *metric, s.box, {}), KVS::EInternal);
    s.slopes.count = 8;
}

// Faults inclined across the rows, one of them dipping too: the staircase
// outlines along them are smoothed, yet no quad reaches across the fault's
// trace on the surface.
TEST(TessellateField, RelaxedQuadsStayOnTheirSideOfAnInclinedFault)
{
    for (const FaultTrace& fault : {FaultTrace{7 * S / 10, 0, 22 * S / 10, 3 * S, 0},
                                    FaultTrace{2 * S / 10, 0, 17 * S / 10, 3 * S, S}}) {
        Field f({3, 3}, {fault.Plane()});
        TsroQuadMesh mesh;
        TessellateField(f.View(), mesh, 2);
        ASSERT_GT(mesh.quads.count, 30);
        const Crossing c = MeasureCrossing(mesh.vertices, mesh.quads, &MeshQuad::corners, fault);
        EXPECT_EQ(c.elements, 0) << fault.dip << ": deepest " << c.deepest;
    }
}

// Where the inclined faults meet the window's border, the relaxation smooths
// the staircase along them and brings back what it carried across: the
// quads' sides on the border stay on it, and corners there move only along it.
TEST(TessellateField, RelaxedQuadsKeepTheirBorderSidesOnTheBorder)
{
    for (const FaultTrace& fault : {FaultTrace{7 * S / 10, 0, 22 * S / 10, 3 * S, 0},
                                    FaultTrace{2 * S / 10, 0, 17 * S / 10, 3 * S, S}}) {
        SCOPED_TRACE(fault.dip);
        Field f({3, 3}, {fault.Plane()});
        TsroQuadMesh mesh;
        TessellateField(f.View(), mesh, 2);
        ASSERT_GT(mesh.quads.count, 30);
        // The world box of 3 x 3 cells of side 10; sub-cells of side 5.
        auto onLine = [](float a, float b, float line) { return a == line && b == line; };
        int32_t borderSides[4] = {};
        int32_t movedAlong = 0;
        for (int32_t m = 0; m < mesh.quads.count; ++m)
            for (int32_t k = 0; k < 4; ++k) {
                const QuadLink l = mesh.quads.items[m].links[k];
                if (l.first != INT_MAX || l.second != INT_MAX)
                    continue;
                const WorldPoint3F& p = mesh.vertices.items[mesh.quads.items[m].corners[k]];
                const WorldPoint3F& q = mesh.vertices.items[mesh.quads.items[m].corners[(k + 1) & 3]];
                const bool bottom = onLine(p.y, q.y, 0.0f), top = onLine(p.y, q.y, 30.0f);
                const bool left = onLine(p.x, q.x, 0.0f), right = onLine(p.x, q.x, 30.0f);
                EXPECT_TRUE(bottom || top || left || right)
                    << "quad " << m << " side " << k << ": (" << p.x << ", " << p.y << ") (" << q.x << ", " << q.y
                    << ")";
                borderSides[bottom ? 0 : top ? 1 : left ? 2 : 3] += 1;
                for (const WorldPoint3F* c : {&p, &q})
                    movedAlong += (bottom || top ? std::fmod(c->x, 5.0f) : std::fmod(c->y, 5.0f)) != 0.0f;
            }
        for (const int32_t n : borderSides)
            EXPECT_GT(n, 0);
        EXPECT_GT(movedAlong, 0);
    }
}
