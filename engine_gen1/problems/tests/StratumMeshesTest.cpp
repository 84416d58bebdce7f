#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/problems/StratumMeshes.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"

using namespace TSRO;
using namespace surffix;
using KVG::CellSide;
using KVG::HexCell;
using KVG::TsroVolumeMesh;

namespace {

// The corner cycles of the six sides of a cell.
constexpr int32_t kCycle[6][4] = {{0, 1, 2, 3}, {0, 5, 4, 1}, {0, 3, 6, 5}, {7, 2, 1, 4}, {7, 6, 3, 2}, {7, 4, 5, 6}};

// Every cell named behind a side names the cell back behind the opposite
// side and shares that side's four corners.
void ExpectReciprocal(const TsroVolumeMesh& mesh)
{
    const int32_t n = mesh.cells.count;
    for (int32_t c = 0; c < n; ++c)
        for (int32_t s = 0; s < 6; ++s) {
            const CellSide side = mesh.cells.items[c].sides[s];
            if (!side.IsInterior())
                continue;
            ASSERT_LT(side.first, n);
            const HexCell& o = mesh.cells.items[side.first];
            EXPECT_EQ(o.sides[5 - s].first, c);
            EXPECT_EQ(o.sides[5 - s].second, c);
            std::set<int32_t> mine, theirs;
            for (int32_t k = 0; k < 4; ++k) {
                mine.insert(mesh.cells.items[c].corners[kCycle[s][k]]);
                theirs.insert(o.corners[kCycle[5 - s][k]]);
            }
            EXPECT_EQ(mine, theirs) << c << " side " << s;
        }
}

struct Stratum {
    SurfaceFixture f;
    TsroSurfaceField upper, lower;
    TsroStratum stratum;
    Stratum(int32_t m, int32_t n, std::vector<std::vector<netfix::Tri>> faults = {})
        : f({m, n}, {0, 0}, {m, n}, std::move(faults)), upper(*f.surface, 20.0f), lower(*f.surface, 60.0f),
          stratum(lower, upper)
    {
    }
};

struct AskToStop final : StageProgress {
    int reports = 0;
    bool IsDue() override { return true; }
    bool Report(double) override { return ++reports > 0; }
    uint32_t Interval() override { return 0; }
};

// A vertical fault across the window along y = S/3 + 2x/3.
std::vector<netfix::Tri> Slanted()
{
    const KVG::IntPoint3 p{0, S / 3, 0}, q{3 * S, 2 * S + S / 3, 0};
    return {netfix::Tri{p, q, {q.x, q.y, Z}}, netfix::Tri{p, {q.x, q.y, Z}, {p.x, p.y, Z}}};
}

double DistanceToFault(double x, double y) { return std::abs(y - (10.0 / 3.0 + 2.0 * x / 3.0)) / std::sqrt(13.0 / 9.0); }

} // namespace

// Without faults, a = 2 and L = 4: 16 cells a grid cell, the lattice's
// 5 (2m + 1)(2n + 1) corners at their lattice places with the stratum's value
// (20 at the top, 60 at the bottom, linear between), nothing moved; the bottom
// and top sides carry the keys of no faults, the border its own.
TEST(StratumVolumeMesh, UncutWindowCountsKeysAndPositions)
{
    struct Case {
        int32_t m, n;
    };
    for (const Case c : {Case{1, 1}, Case{2, 3}, Case{3, 2}}) {
        Stratum s(c.m, c.n);
        TsroVolumeMesh mesh;
        BuildVolumeMesh(s.stratum, mesh, 4, 2);
        ASSERT_EQ(mesh.cells.count, 16 * c.m * c.n);
        ASSERT_EQ(mesh.vertices.count, 5 * (2 * c.m + 1) * (2 * c.n + 1));
        EXPECT_EQ(mesh.extra.count, 0);
        ExpectReciprocal(mesh);
        std::set<std::tuple<float, float, float>> places;
        for (int32_t v = 0; v < mesh.vertices.count; ++v) {
            const KVG::WorldPoint3F p = mesh.vertices.items[v];
            // On the lattice of sub-cell side 5 (world) and of depth step 10.
            EXPECT_EQ(std::fmod(p.x, 5.0f), 0.0f) << v;
            EXPECT_EQ(std::fmod(p.y, 5.0f), 0.0f) << v;
            EXPECT_EQ(std::fmod(p.z, 10.0f), 0.0f) << v;
            EXPECT_GE(p.z, 20.0f);
            EXPECT_LE(p.z, 60.0f);
            places.insert({p.x, p.y, p.z});
        }
        EXPECT_EQ(int32_t(places.size()), mesh.vertices.count);
        int32_t bottom = 0, top = 0, border = 0;
        for (int32_t n = 0; n < mesh.cells.count; ++n) {
            const HexCell& h = mesh.cells.items[n];
            const CellSide b = h.sides[0], t = h.sides[5];
            if (b.first == INT_MAX && b.second == 0) {
                ++bottom;
                for (int32_t k = 0; k < 4; ++k)
                    EXPECT_EQ(mesh.vertices.items[h.corners[k]].z, 20.0f);
            }
            if (t.first == 0 && t.second == INT_MAX) {
                ++top;
                for (int32_t k = 4; k < 8; ++k)
                    EXPECT_EQ(mesh.vertices.items[h.corners[k]].z, 60.0f);
            }
            for (int32_t side = 1; side < 5; ++side) {
                const CellSide l = h.sides[side];
                if (!l.IsInterior()) {
                    EXPECT_EQ(l.first, INT_MAX);
                    EXPECT_EQ(l.second, INT_MAX);
                    ++border;
                }
            }
        }
        EXPECT_EQ(bottom, 4 * c.m * c.n);
        EXPECT_EQ(top, 4 * c.m * c.n);
        EXPECT_EQ(border, 16 * (c.m + c.n));

        // The boundary faces: one patch each for the bottom, the border and the
        // top, in the order of their seeds on cell 0.
        KVS::Array<KVG::HexFacePatch> patches{};
        BuildHexMeshFaces(mesh, patches);
        ASSERT_EQ(patches.count, 3);
        EXPECT_EQ(patches.items[0].key.second, 0);
        EXPECT_EQ(patches.items[0].faces.count, 4 * c.m * c.n);
        EXPECT_EQ(patches.items[1].key.first, INT_MAX);
        EXPECT_EQ(patches.items[1].key.second, INT_MAX);
        EXPECT_EQ(patches.items[1].faces.count, 16 * (c.m + c.n));
        EXPECT_EQ(patches.items[2].key.first, 0);
        EXPECT_EQ(patches.items[2].faces.count, 4 * c.m * c.n);
        KVG::HexFacePatchArray::Free(patches);
    }
}

// A sub-cell ratio that does not divide 15360 and a layer count below 1 are
// refused and leave the result empty.
TEST(StratumVolumeMesh, RefusedRatiosAndLayers)
{
    Stratum s(2, 2);
    struct Case {
        int32_t L, a;
        bool internal;
    };
    for (const Case c : {Case{4, 7, true}, Case{4, 0, true}, Case{4, -2, true}, Case{4, 15361, true},
                         Case{0, 2, false}, Case{-1, 2, false}}) {
        TsroVolumeMesh mesh;
        BuildVolumeMesh(s.stratum, mesh, 4, 2);
        ASSERT_GT(mesh.cells.count, 0);
        if (c.internal)
            EXPECT_THROW(BuildVolumeMesh(s.stratum, mesh, c.L, c.a), KVS::EInternal) << c.a;
        else
            EXPECT_THROW(BuildVolumeMesh(s.stratum, mesh, c.L, c.a), KVS::ERange) << c.L;
        EXPECT_EQ(mesh.cells.count, 0);
        EXPECT_EQ(mesh.vertices.count, 0);
    }
    // 15360 / 5 and a single layer are fine.
    TsroVolumeMesh mesh;
    BuildVolumeMesh(s.stratum, mesh, 1, 5);
    EXPECT_EQ(mesh.cells.count, 4 * 25);
    EXPECT_EQ(mesh.vertices.count, 2 * 11 * 11);
}

// A slanted fault through the stratum: the cells keep their count (every
// sample centre lies on one side), every link answers back, the sides on the
// fault carry its key and share no corner across it, the border and the
// bottom and top stay in place, and the relaxed fault surface keeps closer
// to the fault than its staircase of sub-cell corners.
TEST(StratumVolumeMesh, CutStratumLinksFaultKeysAndRelaxation)
{
    Stratum s(3, 3, {Slanted()});
    TsroVolumeMesh mesh;
    BuildVolumeMesh(s.stratum, mesh, 4, 2);
    ASSERT_EQ(mesh.cells.count, 16 * 9);
    EXPECT_GT(mesh.vertices.count, 5 * 7 * 7);
    ExpectReciprocal(mesh);
    std::set<int32_t> front, behind;
    int32_t faultSides = 0;
    for (int32_t n = 0; n < mesh.cells.count; ++n) {
        const HexCell& h = mesh.cells.items[n];
        // One fault: the bottom and top keys name E = 1.
        EXPECT_TRUE(h.sides[0].IsInterior() || (h.sides[0].first == INT_MAX && h.sides[0].second == 1));
        EXPECT_TRUE(h.sides[5].IsInterior() || (h.sides[5].first == 1 && h.sides[5].second == INT_MAX));
        for (int32_t side = 1; side < 5; ++side) {
            const CellSide l = h.sides[side];
            if (l.IsInterior() || (l.first == INT_MAX && l.second == INT_MAX))
                continue;
            ASSERT_TRUE((l.first == INT_MAX && l.second == 0) || (l.first == 0 && l.second == INT_MAX)) << n;
            ++faultSides;
            for (int32_t k = 0; k < 4; ++k)
                (l.first == INT_MAX ? front : behind).insert(h.corners[kCycle[side][k]]);
        }
    }
    EXPECT_GT(faultSides, 0);
    for (int32_t c : front)
        EXPECT_EQ(behind.count(c), 0u) << c;

    double relaxed = 0.0, stair = 0.0;
    int32_t moved = 0;
    for (const std::set<int32_t>* side : {&front, &behind})
        for (int32_t c : *side) {
            const KVG::WorldPoint3F p = mesh.vertices.items[c];
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
            const double sx = 5.0 * std::round(p.x / 5.0), sy = 5.0 * std::round(p.y / 5.0);
            relaxed += DistanceToFault(p.x, p.y);
            stair += DistanceToFault(sx, sy);
            moved += std::abs(p.x - sx) > 1e-3 || std::abs(p.y - sy) > 1e-3;
        }
    EXPECT_GT(moved, 0);
    EXPECT_LT(relaxed, stair);
    for (int32_t v = 0; v < mesh.vertices.count; ++v) {
        const KVG::WorldPoint3F p = mesh.vertices.items[v];
        EXPECT_GE(p.x, 0.0f);
        EXPECT_LE(p.x, 30.0f);
        EXPECT_GE(p.y, 0.0f);
        EXPECT_LE(p.y, 30.0f);
    }
    for (int32_t n = 0; n < mesh.cells.count; ++n) {
        const HexCell& h = mesh.cells.items[n];
        if (!h.sides[0].IsInterior()) {
            for (int32_t k = 0; k < 4; ++k)
                EXPECT_EQ(mesh.vertices.items[h.corners[k]].z, 20.0f);
        }
        if (!h.sides[5].IsInterior()) {
            for (int32_t k = 4; k < 8; ++k)
                EXPECT_EQ(mesh.vertices.items[h.corners[k]].z, 60.0f);
        }
    }
    // The −X sides on the window's left border keep x = 0.
    int32_t leftCorners = 0;
    for (int32_t n = 0; n < mesh.cells.count; ++n) {
        const HexCell& h = mesh.cells.items[n];
        const CellSide l = h.sides[2];
        if (l.first != INT_MAX || l.second != INT_MAX)
            continue;
        for (int32_t k : kCycle[2])
            if (mesh.vertices.items[h.corners[k]].x < 2.5f) {
                EXPECT_EQ(mesh.vertices.items[h.corners[k]].x, 0.0f);
                ++leftCorners;
            }
    }
    EXPECT_GT(leftCorners, 0);
}

// The view gives the depth slopes per unit of the whole depth t, which is
// D - 2 depth intervals: against the change of the values over a small step
// of t, at points inside every interval, for the package's three nodes and
// for five.
TEST(StratumVolumeMesh, ViewDepthSlopesPerUnitOfDepth)
{
    for (const int32_t D : {3, 5}) {
        Stratum s(1, 1);
        const int32_t count = s.stratum.CoefficientCount();
        KVS::AssignRepeated(s.stratum.depthNodes, D * count, 0.0f);
        s.stratum.depthCount = D;
        for (int32_t d = 0; d < D; ++d)
            for (int32_t id = 0; id < count; ++id)
                s.stratum.depthNodes.items[d * count + id] = float(20 + 7 * d + 3 * d * d + id);
        const KVG::StratumVolumeView view = StratumView(s.stratum);
        for (const double t : {0.1, 0.3, 0.45, 0.6, 0.9}) {
            constexpr double h = 1e-6;
            double values[9], slopes[9], above[9], below[9], unused[9];
            view.partCoefficients(view.context, 0, t, values, slopes);
            view.partCoefficients(view.context, 0, t - h, above, unused);
            view.partCoefficients(view.context, 0, t + h, below, unused);
            for (int32_t k = 0; k < 9; ++k) {
                const double change = (below[k] - above[k]) / (2 * h);
                ASSERT_GT(std::abs(change), 1.0) << D << " " << t << " " << k;
                EXPECT_NEAR(slopes[k], change, 1e-4 * std::abs(change)) << D << " " << t << " " << k;
            }
        }
    }
}

// The relaxation of a cut stratum needs more than one sweep: a cap of one is
// a failure, and so is an abort asked after the first sweep; both leave the
// result empty.
TEST(StratumVolumeMesh, RelaxationCapAndAbortAreFailures)
{
    Stratum s(3, 3, {Slanted()});
    TsroVolumeMesh mesh;
    KVG::VolumeRelaxationControl capped;
    capped.maxIterations = 1;
    EXPECT_THROW(BuildVolumeMesh(s.stratum, mesh, 4, 2, capped), GTSR::Exeptions::ECalcImpossible);
    EXPECT_EQ(mesh.cells.count, 0);
    EXPECT_EQ(mesh.vertices.count, 0);
    AskToStop stop;
    KVG::VolumeRelaxationControl aborted;
    aborted.progress = &stop;
    EXPECT_THROW(BuildVolumeMesh(s.stratum, mesh, 4, 2, aborted), GTSR::Exeptions::EAborted);
    EXPECT_EQ(stop.reports, 1);
    EXPECT_EQ(mesh.cells.count, 0);
    // Uncut, the first sweep ends the loop: a cap of one is enough.
    Stratum plain(2, 2);
    BuildVolumeMesh(plain.stratum, mesh, 4, 2, capped);
    EXPECT_EQ(mesh.cells.count, 64);
}
