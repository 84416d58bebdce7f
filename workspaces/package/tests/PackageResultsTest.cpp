// The outcome lists a package calculation must bring back, counted from the
// record, and the check that keeps broken or miscounted lists from another
// process out of the workspace.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/spline/Containers.h"
#include "project/TemplateStore.h"
#include "workspaces/package/PackageCalc.h"
#include "workspaces/package/PackageResults.h"

namespace {

using namespace Package;

PackageItem S() { return PackageItem::Of(PackageSurface{}); }
PackageItem I() { return PackageItem::Of(Interlayer{}); }
template <class... T>
std::vector<PackageItem> Items(T... items)
{
    std::vector<PackageItem> v;
    (v.push_back(std::move(items)), ...);
    return v;
}

PackageItem N(std::vector<PackageItem> items)
{
    NestedPackage n;
    n.items = std::move(items);
    return PackageItem::Of(std::move(n));
}

ExpectedOutputs Count(std::vector<PackageItem> items, bool sampled)
{
    NestedPackage root;
    root.items = std::move(items);
    TemplateStore store;
    RiftPackageInputF record{};
    BuildTaskInput(CellsInfo{}, root, {}, store, {}, record);
    const ExpectedOutputs e = CountExpectedOutputs(record.rootPackage, sampled);
    RiftPackageInputF::DestroyMembers(&record);
    return e;
}

TEST(PackageOutputs, AnInterlayerIsSampledOnlyWithASurfaceOrABoundOnEachSide)
{
    struct Case {
        const char* what;
        std::function<std::vector<PackageItem>()> items;
        int64_t surfaces, interlayers;
    };
    const Case cases[] = {
        {"nothing", [] { return Items(); }, 0, 0},
        {"between two surfaces", [] { return Items(S(), I(), S()); }, 2, 1},
        {"first member of the top package", [] { return Items(I(), S(), S()); }, 2, 0},
        {"last member of the top package", [] { return Items(S(), I()); }, 1, 0},
        {"over a nested package to the surface after it",
         [] {
             std::vector<PackageItem> v;
             v.push_back(S());
             v.push_back(I());
             v.push_back(N(Items()));
             v.push_back(S());
             return v;
         },
         2, 1},
        {"inside a nested package between the surfaces around it",
         [] {
             std::vector<PackageItem> inner;
             inner.push_back(I());
             inner.push_back(S());
             inner.push_back(I());
             std::vector<PackageItem> v;
             v.push_back(S());
             v.push_back(N(std::move(inner)));
             v.push_back(S());
             return v;
         },
         3, 2},
        {"inside a nested package at the top of the tree",
         [] {
             std::vector<PackageItem> inner;
             inner.push_back(I());
             inner.push_back(S());
             std::vector<PackageItem> v;
             v.push_back(N(std::move(inner)));
             v.push_back(S());
             return v;
         },
         2, 0},
        {"two in a row both",
         [] { return Items(S(), I(), I(), S()); }, 2, 2},
    };
    for (const Case& c : cases) {
        const ExpectedOutputs sampled = Count(c.items(), true);
        EXPECT_EQ(sampled.surfaces, c.surfaces) << c.what;
        EXPECT_EQ(sampled.interlayers, c.interlayers) << c.what;
        EXPECT_EQ(Count(c.items(), false).interlayers, 0) << c.what << ": none without sampling";
    }
}

// Lists of the given sizes as an outcome hands them over.
void Fill(PackageResults& r, int32_t meshes, int32_t grids)
{
    KVS::DynArray<SurfaceMesh> m{};
    for (int32_t i = 0; i < meshes; ++i) {
        SurfaceMesh mesh{};
        mesh.count = i + 1;
        mesh.items = KVS::AllocBlock<Triangle>(mesh.count);
        KVS::Append(m, mesh);
    }
    r.TakeMeshes(m);
    KVS::DynArray<CellGrid> g{};
    for (int32_t i = 0; i < grids; ++i)
        KVS::Append(g, CellGrid{AllocTable3D<Cell>(4, 2, 3), 4, 2, 3});
    r.TakeGrids(g);
}

TEST(PackageOutputs, OnlyWholeListsOfTheCountsAskedForAreTaken)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        PackageResults r;
        Fill(r, 2, 1);
        EXPECT_TRUE(r.Matches({2, 1}));
        EXPECT_FALSE(r.Matches({3, 1})) << "a surface short";
        EXPECT_FALSE(r.Matches({2, 0})) << "a grid too many";
        EXPECT_FALSE(r.Matches({1, 1}));

        KVS::MemFree(r.meshes.items[1].items);
        r.meshes.items[1].items = nullptr;
        EXPECT_FALSE(r.Matches({2, 1})) << "a mesh whose count promises triangles that are not there";
        r.meshes.items[1].count = 0;
        EXPECT_TRUE(r.Matches({2, 1})) << "an empty mesh is whole";
        r.meshes.items[0].count = -1;
        EXPECT_FALSE(r.Matches({2, 1}));
        r.meshes.items[0].count = 1;

        CellGrid& g = r.grids.items[0];
        KVS::MemFree(g.tables[3][1]);
        g.tables[3][1] = nullptr;
        EXPECT_FALSE(r.Matches({2, 1})) << "a row missing";
        g.tables[3][1] = static_cast<Cell*>(KVS::MemAlloc(3 * sizeof(Cell)));
        FreeRows(g.tables[2], 2);
        g.tables[2] = nullptr;
        EXPECT_FALSE(r.Matches({2, 1})) << "a level table missing";
        g.tables[2] = AllocTable2D<Cell>(2, 3);
        EXPECT_TRUE(r.Matches({2, 1}));
        g.d2 = 0;
        EXPECT_FALSE(r.Matches({2, 1})) << "tables without a size";
        g.d2 = 3;

        PackageResults moved;
        Fill(moved, 1, 0);
        moved.TakeFrom(r);
        EXPECT_TRUE(r.Empty());
        EXPECT_TRUE(moved.Matches({2, 1})) << "the old lists were freed, the new ones taken";
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

TEST(PackageOutputs, TheRequestFollowsTheGridAndTheAdaptiveGridSettings)
{
    CellsInfo cells;
    cells.basePower = 3;
    cells.cellsMul = 5;
    RiftSettings adoption;
    adoption.smoothS = 0.25f;
    adoption.smoothP = 2.5f;
    adoption.smoothK = 30.0f;
    adoption.calcEps = 0.125f;
    CalcRequest off = MakeCalcRequest(cells, adoption, 7);
    EXPECT_EQ(off.mode, 3);
    EXPECT_EQ(off.cellRatio, 5);
    EXPECT_EQ(off.threadLimit, 7);
    EXPECT_FLOAT_EQ(off.resamplingSwitch, 0.0f) << "no adaptive grid: no interlayer volumes";
    const float block[6] = {0.25f, 1, 1, 1, 2.5f, 30.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(off.resampling.item[i], block[i]) << i;
    adoption.use = true;
    EXPECT_FLOAT_EQ(MakeCalcRequest(cells, adoption, 7).resamplingSwitch, 0.125f);
}

} // namespace
