#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <set>

#include "base/Owned.h"
#include "engine_gen1/meshes/FaultCutMesh.h"
#include "engine_gen1/meshes/tests/SurfaceFixtures.h"

using namespace KVG;
using namespace netfix;
using namespace meshfix;

namespace
{

// Every link below T is answered by the triangle across, which holds the
// side reversed and links back; returns how many sides carry each label
// T + j (j = 0, 1, ...) and INT_MAX.
std::map<int32_t, int32_t> ExpectWatertight(const TsroTriMesh& mesh)
{
    const int32_t T = mesh.triangles.count;
    std::map<int32_t, int32_t> labels;
    for (int32_t t = 0; t < T; ++t) {
        const MeshTriangle& m = mesh.triangles.items[t];
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t l = m.links[k];
            EXPECT_GE(m.corners[k], 0);
            EXPECT_LT(m.corners[k], mesh.vertices.count);
            if (l >= T) {
                ++labels[l == INT_MAX ? INT_MAX : l - T];
                continue;
            }
            const MeshTriangle& o = mesh.triangles.items[l];
            bool back = false;
            for (int32_t j = 0; j < 3; ++j)
                if (o.corners[j] == m.corners[(k + 1) % 3] && o.corners[(j + 1) % 3] == m.corners[k])
                    back = o.links[j] == t;
            EXPECT_TRUE(back) << "triangle " << t << " side " << k;
        }
    }
    return labels;
}

} // namespace

// Uncut windows: 2a² triangles a cell over the (a m + 1)(a n + 1) lattice
// points, linked across every inner side, the border open; a = 1 on one cell
// links the two triangles by their diagonals only.
TEST(TessellateFieldWithFaults, UncutCountsLinksAndHeights)
{
    struct Case {
        int32_t m, n, a;
    };
    for (const Case c : {Case{1, 1, 1}, Case{1, 1, 3}, Case{2, 3, 2}}) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " a=" << c.a);
        Field f({c.m, c.n});
        for (int32_t i = 0; i < c.m + 2; ++i)
            for (int32_t j = 0; j < c.n + 2; ++j)
                f.coefficients[size_t(f.pieces.coefficientIds.rows[i][j].first)] = float(2 * j + 3 * i);
        TsroTriMesh mesh;
        TessellateFieldWithFaults(f.View(), mesh, c.a, nullptr);
        ASSERT_EQ(mesh.vertices.count, (c.a * c.m + 1) * (c.a * c.n + 1));
        ASSERT_EQ(mesh.triangles.count, 2 * c.a * c.a * c.m * c.n);
        const auto labels = ExpectWatertight(mesh);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels.at(INT_MAX), 2 * c.a * (c.m + c.n));
        for (int32_t v = 0; v < mesh.vertices.count; ++v) {
            const WorldPoint3F p = mesh.vertices.items[v];
            EXPECT_NEAR(p.z, 2.0f * (p.x / 10.0f + 0.5f) + 3.0f * (p.y / 10.0f + 0.5f), 1e-3f);
        }
        if (c.a == 1 && c.m == 1 && c.n == 1) {
            EXPECT_EQ(mesh.triangles.items[0].links[2], 1);
            EXPECT_EQ(mesh.triangles.items[1].links[2], 0);
        }
    }
}

TEST(TessellateFieldWithFaults, SubdivisionAndOldArrays)
{
    Field f({2, 2});
    TsroTriMesh mesh;
    TessellateFieldWithFaults(f.View(), mesh, 2, nullptr);
    ASSERT_EQ(mesh.triangles.count, 32);
    // The refusal comes before anything is touched.
    for (int32_t a : {0, 7, -3}) {
        EXPECT_THROW(TessellateFieldWithFaults(f.View(), mesh, a, nullptr), KVS::EInternal) << a;
        EXPECT_EQ(mesh.triangles.count, 32);
    }
    SurfaceFieldView missing = f.View();
    missing.incidence = nullptr;
    EXPECT_THROW(TessellateFieldWithFaults(missing, mesh, 2, nullptr), KVS::EInvalidPtr);
    EXPECT_EQ(mesh.triangles.count, 0);
    TessellateFieldWithFaults(f.View(), mesh, 2, nullptr);
    // A second mesh into the same record releases the first one's arrays.
    const int64_t live = KVS::TestHooks::LiveBlocks();
    TessellateFieldWithFaults(f.View(), mesh, 1, nullptr);
    EXPECT_EQ(mesh.triangles.count, 8);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
    mesh.Clear();
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live - 2);
}

// A straight fault through the middle column, off the sub-cell lines: the
// mesh is watertight away from the fault; the sides on the fault carry fault
// 0's two labels, the front part's (its numbers not below the other's) the
// even one, and no vertex is shared across.
TEST(TessellateFieldWithFaults, OneFaultTwoSheetsAndTheirTraces)
{
    const int32_t X = S + S / 3;
    Field f({3, 3}, {PlaneX(X, 0, 3 * S)});
    TsroTriMesh mesh;
    KVS::OwnedArray<FaultTraceSegment> traces;
    TessellateFieldWithFaults(f.View(), mesh, 2, &traces);
    const int32_t T = mesh.triangles.count;
    ASSERT_GT(T, 36 * 2);
    const auto labels = ExpectWatertight(mesh);
    ASSERT_EQ(labels.count(0), 1u);
    ASSERT_EQ(labels.count(1), 1u);
    EXPECT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels.at(0), labels.at(1));
    // The border's sub-cell sides, the two that the fault splits at the
    // bottom and the top counted twice.
    EXPECT_EQ(labels.at(INT_MAX), 2 * 2 * (3 + 3) + 2);
    // Along the fault on each side: the 7 sub-cell rows' lines and the 6
    // diagonals it crosses make 12 sides.
    EXPECT_EQ(labels.at(0), 12);
    const float xWorld = 10.0f * float(X) / S;
    std::set<int32_t> sheet[2];
    for (int32_t t = 0; t < T; ++t) {
        const MeshTriangle& m = mesh.triangles.items[t];
        float cx = 0;
        for (int32_t c : m.corners)
            cx += mesh.vertices.items[c].x / 3.0f;
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t l = m.links[k];
            if (l != T && l != T + 1)
                continue;
            // Front is +x, where the plane's normal points.
            EXPECT_EQ(l == T, cx > xWorld) << t;
            for (int32_t c : {m.corners[k], m.corners[(k + 1) % 3]}) {
                EXPECT_NEAR(mesh.vertices.items[c].x, xWorld, 1e-4f);
                sheet[l - T].insert(c);
            }
        }
    }
    EXPECT_EQ(sheet[0].size(), sheet[1].size());
    for (int32_t c : sheet[0])
        EXPECT_EQ(sheet[1].count(c), 0u);

    // The flat field meets the fault at one height on both sides: every
    // trace segment starts and ends on the fault at that height.
    EXPECT_GE(traces.count, labels.at(0));
    for (const FaultTraceSegment& s : traces) {
        EXPECT_NEAR(s.front.x, xWorld, 1e-3f);
        EXPECT_NEAR(s.back.x, xWorld, 1e-3f);
        EXPECT_NEAR(s.front.y, s.back.y, 1e-3f);
        EXPECT_NEAR(s.front.z, 50.0f, 1e-2f);
        EXPECT_NEAR(s.back.z, 50.0f, 1e-2f);
    }
}

// A layout triangle without area would take every point at weights 0 / 0; it
// is passed over and the next triangle places the point.
TEST(LayoutPointToWorld, TrianglesWithoutAreaArePassedOver)
{
    const TsroGridMetricHolder metric = Metric({1, 1});
    const IntTriangle3 tris[2] = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {S, 0, 0}, {0, 0, Z}}};
    const LayoutTriangle layout[2] = {{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}},
                                      {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}}};
    WorldPoint3F p{-1, -1, -1};
    ASSERT_TRUE(LayoutPointToWorld({0, 2, tris}, layout, *metric, {0.25f, 0.5f}, p));
    EXPECT_FLOAT_EQ(p.x, 2.5f);
    EXPECT_FLOAT_EQ(p.y, 0.0f);
    EXPECT_FLOAT_EQ(p.z, 50.0f);
    WorldPoint3F q{-1, -1, -1};
    EXPECT_FALSE(LayoutPointToWorld({0, 1, tris}, layout, *metric, {0.5f, 0.5f}, q));
    EXPECT_FALSE(LayoutPointToWorld({0, 2, tris}, layout, *metric, {0.75f, 0.5f}, q));
    EXPECT_EQ(q.x, -1.0f);
}

// Two faults of one network, in columns 1 and 3: a side on a fault carries
// that fault's number, in the triangle labels and in the quad links alike, and
// the number leads through FaultOfNumber to the fault's own triangles.
TEST(TessellateFieldWithFaults, LabelsAndQuadLinksNameTheFaultTheyLieOn)
{
    const int32_t X[2] = {S + S / 3, 3 * S + S / 3};
    Field f({2, 5}, {PlaneX(X[0], 0, 2 * S), PlaneX(X[1], 0, 2 * S)});
    const FaultCellIncidence& inc = f.incidence->inc;
    float faultX[2];
    for (int32_t k = 0; k < 2; ++k) {
        const FaultRef ref = FaultOfNumber(inc.entries, k);
        SourceFault tris;
        FaultNetwork::FaultTriangleCoords(inc.entries.items[ref.entry], tris, ref.fault);
        ASSERT_GT(tris.itemCount, 0);
        faultX[k] = 10.0f * float(tris.items[0].A.x) / S;
        tris.Clear();
    }
    EXPECT_NE(faultX[0], faultX[1]);

    TsroTriMesh mesh;
    TessellateFieldWithFaults(f.View(), mesh, 2, nullptr);
    const int32_t T = mesh.triangles.count;
    const auto labels = ExpectWatertight(mesh);
    for (int32_t j = 0; j < 4; ++j)
        EXPECT_EQ(labels.count(j), 1u) << j;
    for (int32_t t = 0; t < T; ++t)
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t l = mesh.triangles.items[t].links[k];
            if (l < T || l == INT_MAX)
                continue;
            const int32_t fault = (l - T) / 2;
            ASSERT_LT(fault, 2);
            EXPECT_NEAR(mesh.vertices.items[mesh.triangles.items[t].corners[k]].x, faultX[fault], 1e-4f);
        }

    TsroQuadMesh quads;
    TessellateField(f.View(), quads, 2);
    const int32_t Q = quads.quads.count;
    int32_t onFault[2] = {0, 0};
    for (int32_t m = 0; m < Q; ++m)
        for (int32_t k = 0; k < 4; ++k) {
            const QuadLink l = quads.quads.items[m].links[k];
            if (!IsOutlineLink(l) || (l.first == INT_MAX && l.second == INT_MAX))
                continue;
            const int32_t fault = (l.first == INT_MAX ? l.second : l.first) - Q;
            ASSERT_TRUE(fault == 0 || fault == 1);
            ++onFault[fault];
            // The corners of a side on a fault lie next to that fault: the
            // nearest sub-cell line to it.
            const float x = quads.vertices.items[quads.quads.items[m].corners[k]].x;
            EXPECT_LT(std::fabs(x - faultX[fault]), 2.5f) << m;
        }
    EXPECT_EQ(onFault[0], 2 * 2 * 2);
    EXPECT_EQ(onFault[1], 2 * 2 * 2);
}

// A slanted fault across the window: both meshes hold together (links
// reciprocal, the cut mesh watertight off the fault), the quad mesh's fault
// outline is smoothed off the staircase of sub-cells, and both of the cut
// mesh's sheets meet the fault.
TEST(TessellateFieldWithFaults, SlantedFaultBothMeshes)
{
    const IntPoint3 p{0, S / 3, 0}, q{3 * S, 2 * S + S / 3, 0};
    Field f({3, 3}, {{Tri{p, q, {q.x, q.y, Z}}, Tri{p, {q.x, q.y, Z}, {p.x, p.y, Z}}}});
    TsroTriMesh mesh;
    TessellateFieldWithFaults(f.View(), mesh, 2, nullptr);
    const auto labels = ExpectWatertight(mesh);
    ASSERT_EQ(labels.count(0), 1u);
    ASSERT_EQ(labels.count(1), 1u);
    // Every vertex of a fault side lies on the fault's line y = S/3 + 2x/3.
    const int32_t T = mesh.triangles.count;
    for (int32_t t = 0; t < T; ++t)
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t l = mesh.triangles.items[t].links[k];
            if (l != T && l != T + 1)
                continue;
            const WorldPoint3F v = mesh.vertices.items[mesh.triangles.items[t].corners[k]];
            EXPECT_NEAR(v.y, 10.0f / 3.0f + 2.0f * v.x / 3.0f, 1e-3f);
        }

    TsroQuadMesh quads;
    TessellateField(f.View(), quads, 2);
    ASSERT_GT(quads.quads.count, 0);
    const int32_t Q = quads.quads.count;
    int32_t onFault = 0;
    float worst = 0.0f, stair = 0.0f;
    for (int32_t m = 0; m < Q; ++m)
        for (int32_t k = 0; k < 4; ++k) {
            const QuadLink l = quads.quads.items[m].links[k];
            if (!IsOutlineLink(l)) {
                ASSERT_LT(l.first, Q);
                EXPECT_EQ(LinkedQuad(quads.quads.items[l.first].links[(k + 2) & 3]), m);
                continue;
            }
            if (l.first == INT_MAX && l.second == INT_MAX)
                continue;
            ++onFault;
            const WorldPoint3F v = quads.vertices.items[quads.quads.items[m].corners[k]];
            const auto off = [](float x, float y) { return std::fabs(y - (10.0f / 3.0f + 2.0f * x / 3.0f)); };
            worst = std::max(worst, off(v.x, v.y));
            // Where the corner stood before the relaxation: on the lattice of
            // sub-cell corners, 5 world units apart (it moves less than half
            // of that).
            stair = std::max(stair, off(5.0f * std::round(v.x / 5.0f), 5.0f * std::round(v.y / 5.0f)));
        }
    EXPECT_GT(onFault, 0);
    // Relaxed, the fault outline keeps closer to the fault than the
    // staircase of sub-cell corners it started from.
    EXPECT_LT(worst, 0.75f * stair);
}
