// The outcome lists a package calculation must bring back, counted from the
// record, and the check that keeps broken or miscounted lists from another
// process out of the workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "engine/spline/Containers.h"
#include "project/TemplateStore.h"
#include "workspaces/package/PackageCalc.h"
#include "workspaces/package/PackageResults.h"

namespace {

using namespace Package;

PackageItem S() { return PackageItem::Of(PackageSurface{}); }
PackageItem I() { return MakeInterlayer(); }
template <class... T>
std::vector<PackageItem> Items(T... items)
{
    // Members are pushed one at a time because the elements of a braced initializer list are const
    // and would have to be copied. The fold keeps their order, and with no arguments the vector
    // stays empty.
    std::vector<PackageItem> v;
    (v.push_back(std::move(items)), ...);
    return v;
}

PackageItem N(std::vector<PackageItem> items)
{
    NestedPackage n;
    n.members = std::move(items);
    return PackageItem::Of(std::move(n));
}

// Counts from a record built out of the tree, not from the tree itself, so the conversion is part
// of what the cases check.
ExpectedOutputs Count(std::vector<PackageItem> items, bool sampled)
{
    NestedPackage root;
    root.members = std::move(items);
    TemplateStore store;
    RiftPackageInputF record{};
    BuildTaskInput(CellsInfo{}, root, {}, store, {}, record);
    // The counter reads the record's member lists, so it has to run before they are destroyed.
    const ExpectedOutputs e = CountExpectedOutputs(record.rootPackage, sampled);
    RiftPackageInputF::DestroyMembers(&record);
    return e;
}

TEST(PackageOutputs, AnInterlayerIsSampledOnlyWithASurfaceOrABoundOnEachSide)
{
    struct Case {
        const char* what;
        // A function instead of a ready list, because Count consumes its items and each case needs
        // them twice, with and without sampling.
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
             // The nested package is empty, so the interlayer's neighbour on that side is the
             // surface behind it.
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
             // The first interlayer lies between the outer surface before the package and the
             // inner one, the second between the inner one and the outer surface after. Both
             // count, since the search for a neighbour continues outside the nested package.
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
             // Nothing stands before this interlayer, neither in its own package nor outside it,
             // so it is not sampled although a surface follows.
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
        // Mesh i gets i + 1 triangles, so sizes tell the meshes apart.
        SurfaceMesh mesh{};
        mesh.count = i + 1;
        mesh.items = KVS::AllocBlock<Triangle>(mesh.count);
        KVS::Append(m, mesh);
    }
    // The result takes over the list and its blocks, which is why nothing is freed here; the same
    // goes for the grids.
    r.TakeMeshes(m);
    KVS::DynArray<CellGrid> g{};
    for (int32_t i = 0; i < grids; ++i)
        KVS::Append(g, CellGrid{AllocTable3D<Cell>(4, 2, 3), 4, 2, 3});
    r.TakeGrids(g);
}

TEST(PackageOutputs, OnlyWholeListsOfTheCountsAskedForAreTaken)
{
    // Taken outside the inner block so that both results are destroyed before the count is
    // compared again. Whatever a step below frees or allocates by hand must therefore balance.
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        PackageResults r;
        Fill(r, 2, 1);
        EXPECT_TRUE(r.Matches({2, 1}));
        EXPECT_FALSE(r.Matches({3, 1})) << "a surface short";
        EXPECT_FALSE(r.Matches({2, 0})) << "a grid too many";
        EXPECT_FALSE(r.Matches({1, 1}));

        // The pointer is cleared after freeing, so the result holds no dangling block, while the
        // count still says 2. Setting the count to 0 then makes the mesh consistent again.
        KVS::MemFree(r.meshes.items[1].items);
        r.meshes.items[1].items = nullptr;
        EXPECT_FALSE(r.Matches({2, 1})) << "a mesh whose count promises triangles that are not there";
        r.meshes.items[1].count = 0;
        EXPECT_TRUE(r.Matches({2, 1})) << "an empty mesh is whole";
        r.meshes.items[0].count = -1;
        EXPECT_FALSE(r.Matches({2, 1}));
        // Back to the size Fill gave this mesh, so the grid checks that follow can fail only
        // because of the grid.
        r.meshes.items[0].count = 1;

        CellGrid& g = r.grids.items[0];
        KVS::MemFree(g.tables[3][1]);
        g.tables[3][1] = nullptr;
        EXPECT_FALSE(r.Matches({2, 1})) << "a row missing";
        // Three cells, the row length d2, replace the row just freed.
        g.tables[3][1] = static_cast<Cell*>(KVS::MemAlloc(3 * sizeof(Cell)));
        // Takes away a whole level with its 2 rows; a table of 2 rows by 3 cells puts it back
        // afterwards.
        FreeRows(g.tables[2], 2);
        g.tables[2] = nullptr;
        EXPECT_FALSE(r.Matches({2, 1})) << "a level table missing";
        g.tables[2] = AllocTable2D<Cell>(2, 3);
        EXPECT_TRUE(r.Matches({2, 1}));
        g.d2 = 0;
        EXPECT_FALSE(r.Matches({2, 1})) << "tables without a size";
        // Restored because the grid is handed on below and must still match there.
        g.d2 = 3;

        // Starts with a mesh of its own, so taking over the other result has something to release;
        // the block count at the end shows whether it did.
        PackageResults moved;
        Fill(moved, 1, 0);
        moved.TakeFrom(r);
        EXPECT_TRUE(r.Empty());
        EXPECT_TRUE(moved.Matches({2, 1})) << "the old lists were freed, the new ones taken";
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

// Meshes of distinct heights and grids of flat cells, one rift mark on the
// first cell of every level.
void FillDrawable(PackageResults& r, int32_t meshes, int32_t grids)
{
    Fill(r, meshes, grids);
    // The height is 10 x mesh + triangle, so the first triangle of mesh 2 lies at 20, and no two
    // heights coincide while a mesh has at most ten triangles.
    for (int32_t m = 0; m < meshes; ++m)
        for (int32_t t = 0; t < r.meshes.items[m].count; ++t)
            for (int k = 0; k < 3; ++k)
                r.meshes.items[m].items[t].corner[k] =
                    SurfaceNodeT<float>{float(k == 1), float(k == 2), float(10 * m + t), 0, 0, 1};
    for (const CellGrid& g : r.grids)
        for (int32_t l = 0; l < g.d0; ++l)
            for (int32_t p = 0; p < g.d1; ++p)
                for (int32_t q = 0; q < g.d2; ++q) {
                    Cell& c = g.tables[l][p][q];
                    // x follows q, y follows p and z follows the level. Corners 0 to 3 go round
                    // the bottom as (0,0), (0,1), (1,1), (1,0). The top does not start above
                    // corner 0: 4 lies above 1, 5 above 0, 6 above 3 and 7 above 2.
                    for (int v = 0; v < 8; ++v) {
                        c.vertices[v][0] = float(q + (v == 2 || v == 3 || v == 6 || v == 7));
                        c.vertices[v][1] = float(p + (v == 1 || v == 2 || v == 4 || v == 7));
                        c.vertices[v][2] = float(l + (v >= 4));
                        c.marks[v] = 0;
                    }
                    c.marks[1] = p == 0 && q == 0;
                }
}

TEST(PackageOutputs, TheDrawingArraysAreMadeOncePerResultAndMovedWithIt)
{
    PackageResults computed;
    FillDrawable(computed, 3, 1);
    // The callback is the abort question; answering false lets the preparation finish.
    ASSERT_TRUE(computed.PrepareDrawing([] { return false; }));
    ASSERT_EQ(computed.meshArrays.size(), 3u);
    ASSERT_EQ(computed.gridArrays.size(), 1u);
    EXPECT_EQ(computed.meshArrays[2].FaceCount(), 3u) << "mesh k's arrays are made of mesh k";
    EXPECT_EQ(computed.meshArrays[2].vertices[0].z, 20.0f);
    PackageResults shown;
    // Taking over a result must change the serial, so that a holder of the old number can tell the
    // contents are different.
    const uint64_t before = shown.Serial();
    shown.TakeFrom(computed);
    EXPECT_NE(shown.Serial(), before);
    EXPECT_TRUE(computed.meshArrays.empty() && computed.gridArrays.empty());
    EXPECT_EQ(shown.meshArrays.size(), 3u);
    EXPECT_EQ(shown.gridArrays.size(), 1u);
    // Replacing the meshes alone, even by an empty list, drops the grid arrays as well.
    KVS::DynArray<SurfaceMesh> none{};
    shown.TakeMeshes(none);
    EXPECT_TRUE(shown.meshArrays.empty() && shown.gridArrays.empty()) << "new lists: the old arrays go";
}

TEST(PackageOutputs, AnAbortLeavesNoArraysAndTheListsWhole)
{
    // Two meshes and one grid mean three questions, so stops 1 to 3 abort and 4 is never reached.
    // At stop 3 both meshes have already been asked about, yet no mesh arrays may remain.
    for (int stop = 1; stop <= 4; ++stop) {
        PackageResults r;
        FillDrawable(r, 2, 1);
        int asked = 0;
        const bool done = r.PrepareDrawing([&] { return ++asked == stop; });
        EXPECT_EQ(done, stop > 3) << "asked before each mesh and grid";
        EXPECT_EQ(r.meshArrays.size(), done ? 2u : 0u) << stop;
        EXPECT_EQ(r.gridArrays.size(), done ? 1u : 0u) << stop;
        EXPECT_TRUE(r.Matches({2, 1}));
    }
}

TEST(PackageOutputs, AnInterlayerVolumeHasItsCapsOuterWallsAndRiftWalls)
{
    PackageResults r;
    FillDrawable(r, 0, 1);
    const CellGrid& g = r.grids.items[0]; // 4 levels of 2 rows of 3 cells
    // Walls: 4 levels x 2 rows x 2 sides plus 4 levels x 3 cells x 2 sides make 40 faces, or 80
    // triangles. The caps have 24 triangles and the rift walls 8.
    const InterlayerArrays v = InterlayerVolumeArrays(g);
    EXPECT_EQ(v.caps.FaceCount(), size_t(2 * 2 * 2 * 3)) << "bottom and top, two triangles a cell";
    EXPECT_EQ(v.walls.FaceCount(), size_t(2 * (4 * 2 * 2 + 4 * 3 * 2)));
    EXPECT_EQ(v.riftWalls.FaceCount(), size_t(2 * 4)) << "the marked face of one cell per level";
    float lowest = 1e9f, highest = -1e9f;
    // The cells reach from level 0 to the top of level 3, at height 4. A height of 1, 2 or 3 would
    // mean that faces between levels had got into the caps.
    for (const SurfaceVertex& p : v.caps.vertices) {
        lowest = std::min(lowest, p.z);
        highest = std::max(highest, p.z);
        EXPECT_TRUE(p.z == 0.0f || p.z == 4.0f) << "caps lie on the bottom and the top only: " << p.z;
    }
    EXPECT_EQ(lowest, 0.0f);
    EXPECT_EQ(highest, 4.0f);
    for (const SurfaceVertex& p : v.riftWalls.vertices)
        EXPECT_EQ(p.x, 0.0f) << "the low-q side of the first cell";
    CellGrid none{};
    EXPECT_TRUE(InterlayerVolumeArrays(none).caps.Empty());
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
    // The smoothing values go to places 0, 4 and 5, and the three between are 1. They are filled
    // in even while the adaptive grid is off.
    const float block[6] = {0.25f, 1, 1, 1, 2.5f, 30.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(off.resampling.item[i], block[i]) << i;
    // The flag decides only the switch here: calcEps is passed on when it is set, 0 otherwise.
    adoption.use = true;
    EXPECT_FLOAT_EQ(MakeCalcRequest(cells, adoption, 7).resamplingSwitch, 0.125f);
}

} // namespace
