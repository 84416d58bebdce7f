// The drawn-fault model on a 4 x 3 grid of step 10 (Z step 64): curtains of
// rays into fine triangles and coplanar groups, the cut of a later fault by
// an earlier one, the outline flags of the display triangles, a refused
// fault that leaves the model usable; and the network list's lazy builds.
#include <gtest/gtest.h>

#include <algorithm>

#include "workspaces_extra/faultscene/FaultModel.h"

namespace {

using namespace FaultScenes;
using KVG::IntPoint3;

KVG::TsroGridMetricHolder Grid()
{
    return KVG::TsroGridMetricHolder::Create({3, 4}, 10.0f, {0, 0, 0}, 64.0f, nullptr);
}

Ray R(float x, float y) { return Ray{{x, y, 0.0f}, {x, y, 64.0f}}; }

int Flags(const DisplayFault& f)
{
    int n = 0;
    for (const DisplayTriangle& t : f.triangles)
        n += t.outline[0] + t.outline[1] + t.outline[2];
    return n;
}

TEST(FaultModel, CurtainsOfRaysBecomeFineTrianglesInCoplanarGroups)
{
    const auto metric = Grid();
    struct Case {
        const char* what;
        std::vector<Ray> rays;
        int triangles;
        int groups;
        int outlineEdges;
    };
    const Case cases[] = {
        {"two rays", {R(5, 5), R(35, 5)}, 2, 1, 4},
        {"three rays on one line", {R(5, 5), R(20, 15), R(35, 25)}, 4, 1, 4},
        {"a bend", {R(5, 5), R(20, 5), R(20, 25)}, 4, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultModel model;
        EXPECT_EQ(model.AddFault(c.rays, *metric), 0);
        ASSERT_EQ(model.Surfaces().size(), 1u);
        ASSERT_EQ(model.Pieces().size(), 1u);
        ASSERT_EQ(model.Display().size(), 1u);
        EXPECT_EQ(model.Faults()[0].flag, 0);
        const KVG::SourceFault& s = model.Surfaces()[0];
        EXPECT_EQ(s.itemCount, c.triangles);
        EXPECT_EQ(s.groupCount, c.groups);
        EXPECT_EQ(model.Display()[0].groups.size(), size_t(c.groups));
        // Each group is one flat rectangle once cut and re-triangulated:
        // only its rim is outlined.
        EXPECT_EQ(Flags(model.Display()[0]), c.outlineEdges);
    }

    // The order of the two triangles of a ray pair: (top c, bottom c,
    // bottom p), then (bottom p, top p, top c), in truncated fine units.
    FaultModel model;
    model.AddFault({R(5, 5), R(35, 5)}, *metric);
    const KVG::SourceFault& s = model.Surfaces()[0];
    const IntPoint3 topC{53760, 7680, 15728640}, bottomC{53760, 7680, 0}, bottomP{7680, 7680, 0},
        topP{7680, 7680, 15728640};
    EXPECT_EQ(s.items[0].A, topC);
    EXPECT_EQ(s.items[0].B, bottomC);
    EXPECT_EQ(s.items[0].C, bottomP);
    EXPECT_EQ(s.items[1].A, bottomP);
    EXPECT_EQ(s.items[1].B, topP);
    EXPECT_EQ(s.items[1].C, topC);
}

TEST(FaultModel, ALaterFaultIsCutByTheOneBeforeAndAnUpToDateModelStaysAsItIs)
{
    const auto metric = Grid();
    FaultModel model;
    model.AddFault({R(20, 1), R(20, 29)}, *metric);
    // From x = 5 to 30 across the first fault at x = 20: the longer side stays.
    model.AddFault({R(5, 15), R(30, 15)}, *metric);
    ASSERT_EQ(model.Processed(), 2);
    const DisplayFault& second = model.Display()[1];
    ASSERT_FALSE(second.triangles.empty());
    int minX = INT32_MAX, maxX = INT32_MIN;
    for (const DisplayTriangle& t : second.triangles)
        for (const IntPoint3& v : t.v) {
            minX = std::min(minX, v.x);
            maxX = std::max(maxX, v.x);
        }
    EXPECT_EQ(minX, 5 * 1536);
    EXPECT_EQ(maxX, 20 * 1536);
    // The first fault is not cut by the one drawn after it.
    EXPECT_EQ(model.Display()[0].triangles.size(), 2u);

    const KVG::TrimmedFault* pieces = model.Pieces().data();
    const KVG::PlainExactTriangle* items = model.Pieces()[1].items;
    model.Update(*metric);
    EXPECT_EQ(model.Pieces().data(), pieces);
    EXPECT_EQ(model.Pieces()[1].items, items);

    std::vector<KVG::SourceFault> network;
    model.BuildNetwork(*metric, network);
    EXPECT_EQ(network.size(), 2u);
    for (auto& f : network) {
        EXPECT_GT(f.itemCount, 0);
        f.Release();
    }

    std::vector<DrawnFault> taken = model.TakeFaults();
    ASSERT_EQ(taken.size(), 2u);
    const std::vector<FaultSurface> surfaces = AsSurfaces(std::move(taken));
    ASSERT_EQ(surfaces.size(), 2u);
    EXPECT_EQ(surfaces[1].flag, 0);
    ASSERT_EQ(surfaces[1].segments.size(), 2u);
    EXPECT_EQ(surfaces[1].segments[1].first.x, 30.0f);
    EXPECT_EQ(surfaces[1].segments[1].second.z, 64.0f);
    EXPECT_TRUE(model.Faults().empty());
    EXPECT_TRUE(model.Surfaces().empty());
    EXPECT_TRUE(model.Pieces().empty());
    EXPECT_TRUE(model.Display().empty());
}

TEST(FaultModel, ARefusedFaultCanBeDroppedAndTheNextOneIsBuilt)
{
    const auto metric = Grid();
    FaultModel model;
    EXPECT_THROW(model.AddFault({}, *metric), KVS::EInternal);
    EXPECT_TRUE(model.Faults().empty());

    model.AddFault({R(5, 5), R(35, 5)}, *metric);
    // A top far outside the fine range of the grid.
    model.Append({Ray{{5, 20, 0}, {5, 20, 1e30f}}, R(35, 20)});
    EXPECT_THROW(model.Update(*metric), KVG::EFineOverflow);
    EXPECT_EQ(model.Faults().size(), 2u);
    EXPECT_EQ(model.Processed(), 1);
    EXPECT_EQ(model.Surfaces().size(), 1u);
    EXPECT_EQ(model.Pieces().size(), 1u);
    model.DropUnprocessed();
    EXPECT_EQ(model.Faults().size(), 1u);
    EXPECT_EQ(model.AddFault({R(5, 25), R(35, 25)}, *metric), 1);
    EXPECT_EQ(model.Processed(), 2);
}

FaultSurface Wall(float x)
{
    FaultSurface s;
    s.segments = {R(x, 0), R(x, 30)};
    return s;
}

FaultNetworkItem Item(const char16_t* name, float x) { return FaultNetworkItem{name, {Wall(x)}}; }

TEST(NetworkSource, NetworksAreBuiltOnceOnTheirGridAndDroppedOnAGridChange)
{
    const auto metric = Grid();
    NetworkSource source;
    // Built (both empty): an add builds its network at once.
    EXPECT_EQ(source.Add(metric, Item(u"a", 10)), 0);
    ASSERT_EQ(source.Entries().count, 1);
    KVG::FaultNetwork* first = source.Entries()[0].network;
    EXPECT_EQ(source.Entries()[0].metric, metric.get());
    EXPECT_EQ(source.Networks(metric).items[0].network, first);
    EXPECT_EQ(source.Networks(metric).count, 1);

    // After a grid change an add builds nothing; the next request builds all.
    source.DropNetworks();
    EXPECT_EQ(source.Entries().count, 0);
    source.Add(metric, Item(u"b", 20));
    source.Add(metric, Item(u"c", 30));
    EXPECT_EQ(source.Entries().count, 0);
    const auto other = KVG::TsroGridMetricHolder::Create({3, 4}, 10.0f, {0, 0, 0}, 64.0f, nullptr);
    const auto& built = source.Networks(other);
    ASSERT_EQ(built.count, 3);
    EXPECT_EQ(built[2].metric, other.get());
    ASSERT_NE(built[1].network, nullptr);
    EXPECT_EQ(built[1].network->faults.count, 1);

    // A replace rebuilds exactly that network.
    KVG::FaultNetwork* kept0 = built[0].network;
    KVG::FaultNetwork* kept2 = built[2].network;
    KVG::FaultNetwork* old1 = built[1].network;
    source.Replace(metric, 1, FaultNetworkItem{u"b2", {Wall(15), Wall(25)}});
    EXPECT_EQ(source.Items()[1].name, u"b2");
    EXPECT_EQ(source.Entries()[0].network, kept0);
    EXPECT_EQ(source.Entries()[2].network, kept2);
    EXPECT_NE(source.Entries()[1].network, old1);
    EXPECT_EQ(source.Entries()[1].network->faults.count, 2);
    EXPECT_EQ(source.Entries()[1].metric, metric.get());

    // A removal takes the network with it.
    EXPECT_EQ(source.RemoveAt(0), 0);
    ASSERT_EQ(source.Items().size(), 2u);
    EXPECT_EQ(source.Items()[0].name, u"b2");
    ASSERT_EQ(source.Entries().count, 2);
    EXPECT_EQ(source.Entries()[1].network, kept2);
    EXPECT_THROW(source.RemoveAt(2), KVS::ERange);
    EXPECT_THROW(source.RemoveAt(-1), KVS::ERange);
    EXPECT_THROW(source.Replace(metric, 2, Item(u"x", 5)), KVS::ERange);
}

} // namespace
