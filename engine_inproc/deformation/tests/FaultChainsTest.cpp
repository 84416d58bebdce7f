// Fault pieces into chains of trace pairs (lattice walks, branches, pieces
// outside the window) and chains into fine fault segments of another grid.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "base/Exceptions.h"
#include "engine_inproc/deformation/FaultChains.h"

using namespace InProcess;

namespace {

// Settings whose fault lines point into the test's own vectors.
struct Faults {
    std::vector<std::vector<FaultQuad>> quads;
    std::vector<FaultLine> lines;
    FitSettings settings{};

    explicit Faults(int32_t cells, std::vector<std::vector<FaultQuad>> q) : quads(std::move(q))
    {
        for (auto& line : quads)
            lines.push_back(FaultLine{line.data(), int32_t(line.size())});
        settings.rows = cells;
        settings.cols = cells;
        // Cells of side 1 from the origin, so grid and world coincide.
        const float box[6] = {0, 0, 0, float(cells), float(cells), 1};
        std::copy(box, box + 6, settings.box);
        const float w[4] = {0, 1, 1, 1};
        std::copy(w, w + 4, settings.fitWeights);
        settings.dataWeight = 1;
        settings.curlDivFactor = 1;
        settings.faultLines = KVS::DynArray<FaultLine>{lines.data(), int32_t(lines.size()), int32_t(lines.size())};
    }
};

// A piece whose z0 and z1 lines are the same line.
FaultQuad Flat(float x0, float y0, float x1, float y1)
{
    return FaultQuad{{x0, y0}, {x0, y0}, {x1, y1}, {x1, y1}};
}

// A fit with the settings' grid and no faults, for the chains to read.
FitResultRef EmptyFit(const Faults& f)
{
    FitSettings empty = f.settings;
    empty.faultLines = {};
    return FitResultRef(FitSurface2(empty));
}

struct Mid {
    double x, y;
};

void ExpectChain(const FaultChainList& list, int32_t group, const std::vector<Mid>& points)
{
    ASSERT_LT(group, list.groupCount);
    const KVS::IntPair g = list.groups[group];
    ASSERT_EQ(g.second - g.first, int32_t(points.size())) << "group " << group;
    for (size_t k = 0; k < points.size(); ++k) {
        const TracePair& p = list.items[g.first + int32_t(k)];
        EXPECT_FLOAT_EQ(p.ax, float(points[k].x)) << "group " << group << " item " << k;
        EXPECT_FLOAT_EQ(p.ay, float(points[k].y)) << "group " << group << " item " << k;
        EXPECT_EQ(p.ax, p.bx);
        EXPECT_EQ(p.ay, p.by);
    }
}

} // namespace

TEST(BuildFaultChains, StraightPieceStepsThroughTheLatticeNodes)
{
    Faults f(5, {{Flat(1, 1, 4, 1)}});
    FitResultRef fit = EmptyFit(f);
    FaultChainList list = BuildFaultChains(f.settings, *fit, 0);
    ASSERT_EQ(list.groupCount, 1);
    EXPECT_EQ(list.groups[0].first, 0);
    EXPECT_EQ(list.groups[0].second, 4);
    ExpectChain(list, 0, {{1, 1}, {2, 1}, {3, 1}, {4, 1}});
    list.Release();
}

TEST(BuildFaultChains, BranchesEndChainsAndTheLastEdgeGoesFirst)
{
    Faults f(5, {{Flat(1, 1, 3, 1), Flat(3, 1, 4, 3), Flat(3, 1, 4, 0.2f)}});
    FitResultRef fit = EmptyFit(f);
    FaultChainList list = BuildFaultChains(f.settings, *fit, 0);
    ASSERT_EQ(list.groupCount, 3);
    ExpectChain(list, 0, {{1, 1}, {2, 1}, {3, 1}});
    // The end pair of the branch edge is (4, 0.2) as a float widened to
    // double, so the interpolated point carries that value too.
    const double y = double(0.2f);
    const double t = 1 / (1 + (1 - y) * (1 - y));
    ExpectChain(list, 1, {{3, 1}, {3 + t, 1 + (y - 1) * t}, {4, y}});
    EXPECT_NEAR(list.items[4].ax, 148.0 / 41, 1e-6);
    EXPECT_NEAR(list.items[4].ay, 21.0 / 41, 1e-6);
    ExpectChain(list, 2, {{3, 1}, {3.4, 1.8}, {3.6, 2.2}, {4, 3}});
    EXPECT_EQ(list.groups[1].first, 3);
    EXPECT_EQ(list.groups[2].first, 6);
    EXPECT_EQ(list.groups[2].second, 10);
    list.Release();
}

TEST(BuildFaultChains, TiesStepAlongYAndShortPiecesKeepBothEnds)
{
    struct Case {
        const char* name;
        FaultQuad quad;
        std::vector<Mid> chain;
    };
    const std::vector<Case> cases = {
        // From (1, 1) to (2, 2) both first steps are equally close: along y.
        {"diagonal", Flat(1, 1, 2, 2), {{1, 1}, {1.5, 1.5}, {2, 2}}},
        // Start and end round to the same node: the start pair and the end pair.
        {"short", Flat(2.1f, 2.1f, 2.3f, 2.2f), {{2.1f, 2.1f}, {2.3f, 2.2f}}},
        // Only the part inside the window is kept.
        {"clipped", Flat(-1, 1, 2, 1), {{0, 1}, {1, 1}, {2, 1}}},
    };
    for (const Case& c : cases) {
        Faults f(5, {{c.quad}});
        FitResultRef fit = EmptyFit(f);
        FaultChainList list = BuildFaultChains(f.settings, *fit, 0);
        ASSERT_EQ(list.groupCount, 1) << c.name;
        ExpectChain(list, 0, c.chain);
        list.Release();
    }
}

TEST(BuildFaultChains, KeepsTheTwoDepthsApart)
{
    // z0 line x = 2, z1 line x = 4, mid-line x = 3 from y = 1 to y = 3.
    Faults f(5, {{FaultQuad{{2, 1}, {4, 1}, {4, 3}, {2, 3}}}});
    FitResultRef fit = EmptyFit(f);
    FaultChainList list = BuildFaultChains(f.settings, *fit, 0);
    ASSERT_EQ(list.groupCount, 1);
    ASSERT_EQ(list.itemCount, 3);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(list.items[k].ax, 2.0f);
        EXPECT_EQ(list.items[k].bx, 4.0f);
        EXPECT_EQ(list.items[k].ay, 1.0f + k);
        EXPECT_EQ(list.items[k].by, 1.0f + k);
    }
    list.Release();
}

TEST(BuildFaultChains, NothingInsideAndCheckedCounts)
{
    Faults f(5, {{Flat(6, 6, 8, 9), Flat(-3, 2, -1, 4)}, {}});
    FitResultRef fit = EmptyFit(f);
    for (int32_t i : {0, 1}) {
        FaultChainList list = BuildFaultChains(f.settings, *fit, i);
        EXPECT_EQ(list.groupCount, 0);
        EXPECT_EQ(list.itemCount, 0);
        EXPECT_EQ(list.items, nullptr);
    }
    EXPECT_THROW(BuildFaultChains(f.settings, *fit, 2), KVS::ERange);
    EXPECT_THROW(BuildFaultChains(f.settings, *fit, -1), KVS::ERange);
    f.lines[0].count = -1;
    EXPECT_THROW(BuildFaultChains(f.settings, *fit, 0), KVS::ERange);
    f.lines[0].count = 1;
    f.lines[0].quads = nullptr;
    EXPECT_THROW(BuildFaultChains(f.settings, *fit, 0), KVS::ERange);
    // A piece inside the window with one point that is not a number: its
    // walk would never reach its end.
    f.lines[0] = FaultLine{f.quads[0].data(), 2};
    f.quads[0][0] = Flat(1, 1, 3, 2);
    f.quads[0][0].b1.y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(BuildFaultChains(f.settings, *fit, 0), KVS::EParam);
}

TEST(BuildFaultSegments, MidLinesInFineUnitsOfTheTargetGrid)
{
    // Fault 0 walks (1, 1) -> (4, 1) on the fit grid; fault 1 lies outside
    // the fit's window and has no chain; fault 2 is one short chain of two
    // pairs whose segment rounds to a single fine point.
    Faults f(5, {{Flat(1, 1, 4, 1)}, {Flat(7, 7, 9, 9)}, {Flat(1.5f, 1.5f, 1.50001f, 1.5f)}});
    FitResultRef fit(FitSurface2(f.settings));
    ASSERT_EQ(fit->faultCount, 3);
    // The target grid: cells of side 2 from world (0.5, 0), window cells
    // (0, 0)-(1, 1), i.e. world x in [0.5, 2.5], y in [0, 2].
    GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{0.5, 0.0}, 2.0, 0.0));
    FaultSegmentList segments = FitResult::BuildFaultSegments(*fit, *metric.get(), CellPair{0, 0}, CellPair{1, 1});
    ASSERT_EQ(segments.groupCount, 3);
    // World (1, 1) -> (2, 1) is target (0.25, 0.5) -> (0.75, 0.5); (2, 1) ->
    // (3, 1) is cut at x = 2.5, target 1.0.
    EXPECT_EQ(segments.groups[0].first, 0);
    ASSERT_EQ(segments.groups[0].second, 2);
    const FaultSegment expected[2] = {{3840, 7680, 11520, 7680}, {11520, 7680, 15360, 7680}};
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(segments.items[k].x0, expected[k].x0);
        EXPECT_EQ(segments.items[k].y0, expected[k].y0);
        EXPECT_EQ(segments.items[k].x1, expected[k].x1);
        EXPECT_EQ(segments.items[k].y1, expected[k].y1);
    }
    EXPECT_EQ(segments.groups[1].first, 2);
    EXPECT_EQ(segments.groups[1].second, 2);
    EXPECT_EQ(segments.groups[2].first, 2);
    EXPECT_EQ(segments.groups[2].second, 2);
    EXPECT_EQ(fit->faultChains[2].itemCount, 2);
    segments.Release();
}
