#include "engine/field3d/EliminationTree3D.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <tuple>
#include <vector>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/field3d/tests/TreeTestSystems3D.h"

namespace {

using tree3d_test::EliminationOrder;

struct Tree {
    TreeOwner3D owner;
    TreeNodePtr3D root;
};

template <class B = Sse2Build>
Tree Build(int32_t order, CellTriple low, CellTriple high)
{
    Tree t;
    t.owner.order = order;
    TreeNode3D* const none[kFaces3D] = {};
    t.root = NewTreeNode3D<B>(t.owner, 1, low, high, none, -1);
    return t;
}

TEST(EliminationTree3D, SplitsTheLongestAxisThroughItsMiddle)
{
    struct Case {
        int32_t order;
        CellTriple extent; // z, y, x
        int32_t axis;      // -1: a leaf
        int32_t cut;       // the separator's low side along the axis
    };
    const Case cases[] = {
        {3, {6, 6, 6}, kAxisX, 2},  // equal extents: x; 6 = 3w splits
        {3, {5, 5, 5}, -1, 0},      // 5 < 3w
        {4, {9, 9, 9}, kAxisX, 3},  // cubic: 9 splits
        {4, {8, 8, 8}, -1, 0},      // and 8 does not
        {3, {7, 7, 5}, kAxisY, 2},  // equal z and y above x: y
        {3, {8, 5, 5}, kAxisZ, 3},
        {3, {6, 7, 6}, kAxisY, 2},
        {4, {12, 4, 11}, kAxisZ, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " extent " << c.extent.z << "," << c.extent.y
                                        << "," << c.extent.x);
        const CellTriple low{10, -3, 7};
        const CellTriple high{low.z + c.extent.z, low.y + c.extent.y, low.x + c.extent.x};
        const Tree t = Build(c.order, low, high);
        const TreeNode3D& root = *t.root;
        const int32_t w = c.order - 1;
        if (c.axis < 0) {
            EXPECT_TRUE(root.IsLeaf());
            EXPECT_EQ(root.thicknessAxis, kAxisZ);
            EXPECT_EQ(root.sepLow, low);
            EXPECT_EQ(root.sepHigh, high);
            continue;
        }
        ASSERT_FALSE(root.IsLeaf());
        EXPECT_EQ(root.thicknessAxis, c.axis);
        EXPECT_EQ(AxisValue(root.sepLow, c.axis), AxisValue(low, c.axis) + c.cut);
        EXPECT_EQ(AxisValue(root.sepHigh, c.axis), AxisValue(low, c.axis) + c.cut + w);
        EXPECT_EQ(AxisValue(root.lower->boxHigh, c.axis), AxisValue(root.sepLow, c.axis));
        EXPECT_EQ(AxisValue(root.upper->boxLow, c.axis), AxisValue(root.sepHigh, c.axis));
        EXPECT_EQ(root.lower->depth, 2);
        // The children name the root on the faces toward the separator only.
        const int32_t lowFace = c.axis == kAxisX ? 0 : c.axis == kAxisY ? 2 : 4;
        for (int32_t f = 0; f < kFaces3D; ++f) {
            EXPECT_EQ(root.lower->faces[f].neighbour, f == lowFace + 1 ? t.root.get() : nullptr) << f;
            EXPECT_EQ(root.upper->faces[f].neighbour, f == lowFace ? t.root.get() : nullptr) << f;
        }
    }
}

TEST(EliminationTree3D, QuadraticCubeOfSixHasThreeSlabsOfTwo)
{
    const Tree t = Build(3, {0, 0, 0}, {6, 6, 6});
    const TreeNode3D& root = *t.root;
    EXPECT_EQ(root.lower->boxLow, (CellTriple{0, 0, 0}));
    EXPECT_EQ(root.lower->boxHigh, (CellTriple{6, 6, 2}));
    EXPECT_EQ(root.sepLow, (CellTriple{0, 0, 2}));
    EXPECT_EQ(root.sepHigh, (CellTriple{6, 6, 4}));
    EXPECT_EQ(root.upper->boxLow, (CellTriple{0, 0, 4}));
    EXPECT_EQ(root.upper->boxHigh, (CellTriple{6, 6, 6}));
    // Split along x: tiles over (z, y), 2 x 2 of them, the last ones 2 wide.
    EXPECT_EQ(root.tileCounts[0], 2);
    EXPECT_EQ(root.tileCounts[1], 2);
    const int32_t counts[2][2] = {{4 * 4 * 2, 4 * 2 * 2}, {2 * 4 * 2, 2 * 2 * 2}};
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(root.tiles[k].count, counts[root.tiles[k].a][root.tiles[k].b]);
}

TEST(EliminationTree3D, LeafTilesSpanTheWholeZExtentAndNarrowAtTheEnd)
{
    // A quadratic leaf of 3 (z) x 5 (y) x 2 (x): tiles over (y, x).
    const Tree t = Build(3, {0, 0, 0}, {3, 5, 2});
    const TreeNode3D& leaf = *t.root;
    ASSERT_TRUE(leaf.IsLeaf());
    EXPECT_EQ(leaf.tileCounts[0], 2);
    EXPECT_EQ(leaf.tileCounts[1], 1);
    ASSERT_EQ(leaf.tileCount, 2);
    EXPECT_EQ(leaf.tiles[0].count, 3 * 4 * 2);
    EXPECT_EQ(leaf.tiles[1].count, 3 * 1 * 2);
    const TileBox3D last = TileSubBox(leaf, 1);
    EXPECT_EQ(last.low, (CellTriple{0, 4, 0}));
    EXPECT_EQ(last.high, (CellTriple{3, 5, 2}));
    // In-tile order: z slowest, then y, then x.
    const TileLocation3D at = LocateCoefficient(leaf, {2, 1, 1});
    EXPECT_EQ(at.tile, 0);
    EXPECT_EQ(at.offset, (2 * 4 + 1) * 2 + 1);
    EXPECT_EQ(LocateCoefficient(leaf, {1, 4, 1}).offset, 1 * 2 + 1);
    // Storage: both packed triangles and the block of tile 1 toward tile 0.
    EXPECT_EQ(leaf.storage, PackedFrontSizeSse2(24) + PackedFrontSizeSse2(6) + 6 * PadRowSse2(24));
    const Tree avx = Build<AvxBuild>(3, {0, 0, 0}, {3, 5, 2});
    EXPECT_EQ(avx.root->storage, PackedFrontSizeAvx(24) + PackedFrontSizeAvx(6) + 6 * PadRowAvx(24));
}

// A bare node with an a x b tile grid, numbered from 0.
std::vector<std::pair<int32_t, int32_t>> NumberGrid(int32_t na, int32_t nb)
{
    TreeNode3D node;
    node.tileCounts[0] = na;
    node.tileCounts[1] = nb;
    node.tileCount = na * nb;
    node.tiles = NewArray3D<SeparatorTile>(node.tileCount);
    node.tileMap = NewArray3D<int32_t>(node.tileCount);
    EXPECT_EQ(OrderTiles(node, 0, na, 0, nb, 0), na * nb);
    std::vector<std::pair<int32_t, int32_t>> order;
    for (int32_t k = 0; k < node.tileCount; ++k) {
        order.emplace_back(node.tiles[k].a, node.tiles[k].b);
        EXPECT_EQ(node.tileMap[node.tiles[k].a * nb + node.tiles[k].b], k);
    }
    return order;
}

TEST(EliminationTree3D, NumbersTileGridsByNestedDissection)
{
    // 5 x 5: no split, a outer and b inner.
    const auto square = NumberGrid(5, 5);
    for (int32_t k = 0; k < 25; ++k)
        EXPECT_EQ(square[k], std::make_pair(k / 5, k % 5));
    // 3 x 7: b splits at 2; [0, 3) x [0, 2) (a outer), then [0, 3) x [4, 7),
    // then the strip [0, 3) x [2, 4) with b outer.
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 2; ++b)
            expected.emplace_back(a, b);
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 4; b < 7; ++b)
            expected.emplace_back(a, b);
    for (int32_t b = 2; b < 4; ++b)
        for (int32_t a = 0; a < 3; ++a)
            expected.emplace_back(a, b);
    EXPECT_EQ(NumberGrid(3, 7), expected);
    // 8 x 8 splits a at 3 and then the kept strip along b at 3: every tile
    // once, the cross of the two strips last.
    const auto big = NumberGrid(8, 8);
    const std::set<std::pair<int32_t, int32_t>> distinct(big.begin(), big.end());
    EXPECT_EQ(distinct.size(), 64u);
    const std::vector<std::pair<int32_t, int32_t>> cross(big.end() - 4, big.end());
    const std::vector<std::pair<int32_t, int32_t>> centre{{3, 3}, {3, 4}, {4, 3}, {4, 4}};
    EXPECT_EQ(cross, centre);
}

TEST(EliminationTree3D, TilesPartitionTheBox)
{
    const std::tuple<int32_t, CellTriple> cases[] = {
        {3, {1, 1, 1}}, {3, {6, 6, 6}}, {3, {13, 9, 17}}, {4, {11, 20, 9}}, {4, {3, 30, 2}}, {3, {2, 2, 40}},
    };
    for (const auto& [order, extent] : cases) {
        const CellTriple low{-4, 5, 100};
        const CellTriple high{low.z + extent.z, low.y + extent.y, low.x + extent.x};
        const Tree t = Build(order, low, high);
        std::set<std::tuple<int32_t, int32_t, int32_t>> seen;
        for (const CellTriple& p : EliminationOrder(*t.root)) {
            EXPECT_TRUE(low.z <= p.z && p.z < high.z && low.y <= p.y && p.y < high.y && low.x <= p.x && p.x < high.x);
            EXPECT_TRUE(seen.insert({p.z, p.y, p.x}).second);
        }
        EXPECT_EQ(seen.size(), size_t(extent.z) * extent.y * extent.x);
        // Every node's located positions come back to their own tiles.
        ForEachNodePostOrder(*t.root, [](const TreeNode3D& node) {
            for (int32_t k = 0; k < node.tileCount; ++k)
                ForEachTileUnknown(node, k, [&](CellTriple p, int32_t offset) {
                    const TileLocation3D at = LocateCoefficient(node, p);
                    EXPECT_EQ(at.tile, k);
                    EXPECT_EQ(at.offset, offset);
                });
        });
    }
}

TEST(EliminationTree3D, FaceWindowsReachWBeyondTheBoxOnWholeNeighbourTiles)
{
    // Quadratic 6 (z) x 14 (y) x 14 (x): the root cuts x at [6, 8), its lower
    // child cuts y at [6, 8); the two grandchildren meet the root's
    // separator (tiles over z, y from (0, 0) to (6, 14)) on their +x face.
    const Tree t = Build(3, {0, 0, 0}, {6, 14, 14});
    const TreeNode3D& root = *t.root;
    ASSERT_EQ(root.thicknessAxis, kAxisX);
    const TreeNode3D& lower = *root.lower;
    ASSERT_EQ(lower.thicknessAxis, kAxisY);
    const TileFaceCoupling& below = lower.lower->faces[1];
    const TileFaceCoupling& above = lower.upper->faces[1];
    ASSERT_EQ(below.neighbour, &root);
    ASSERT_EQ(above.neighbour, &root);
    // y of [0, 6) reaches [0, 8): two tiles; z is clipped to the separator.
    EXPECT_EQ(below.overlapLow[0], 0);
    EXPECT_EQ(below.overlapHigh[0], 6);
    EXPECT_EQ(below.overlapLow[1], 0);
    EXPECT_EQ(below.overlapHigh[1], 8);
    EXPECT_EQ(below.coveredTiles[0], 2);
    EXPECT_EQ(below.coveredTiles[1], 2);
    // y of [8, 14) reaches [6, 14), widened down to the tile edge 4.
    EXPECT_EQ(above.overlapLow[1], 4);
    EXPECT_EQ(above.overlapHigh[1], 14);
    EXPECT_EQ(above.coveredTiles[1], 3);
    EXPECT_EQ(above.neighbourLow[1], 0);
    EXPECT_EQ(above.neighbourHigh[1], 14);
    EXPECT_EQ(above.blockCount, 2 * 3 * lower.upper->tileCount);
    EXPECT_EQ(above.CoveredRow(4), 1);
    EXPECT_EQ(above.CoveredColumn(4), 2);
    // Faces on the outer boundary have no neighbour and no blocks.
    EXPECT_EQ(lower.lower->faces[0].neighbour, nullptr);
    EXPECT_EQ(lower.lower->faces[0].blockCount, 0);
    // The inner separator's -y face-less sides: its own faces toward the root.
    EXPECT_EQ(lower.faces[1].neighbour, &root);
    EXPECT_EQ(lower.faces[2].neighbour, nullptr);
}

TEST(EliminationTree3D, StorageCountsFacesAndChildren)
{
    // Quadratic 5 x 5 x 6: the root cuts x at [2, 4); its lower child, 5 x 5
    // x 2, is a leaf with tiles over (y, x) of 40 and 10 unknowns.
    const Tree t = Build(3, {0, 0, 0}, {5, 5, 6});
    const TreeNode3D& root = *t.root;
    const TreeNode3D& lower = *root.lower;
    ASSERT_TRUE(lower.IsLeaf());
    ASSERT_EQ(lower.tileCount, 2);
    ASSERT_EQ(lower.tiles[0].count, 40);
    ASSERT_EQ(lower.tiles[1].count, 10);
    const uint64_t own = PackedFrontSizeSse2(40) + PackedFrontSizeSse2(10) + 10 * PadRowSse2(40);
    // The +x face covers all 4 root tiles (50 unknowns) against both own tiles.
    ASSERT_EQ(lower.faces[1].coveredTiles[0] * lower.faces[1].coveredTiles[1], 4);
    const uint64_t face = 50 * (PadRowSse2(40) + PadRowSse2(10));
    EXPECT_EQ(lower.storage, own + face);
    EXPECT_GT(root.storage, root.lower->storage + root.upper->storage);
}

TEST(EliminationTree3D, RefusesSeparatorsWhoseBlockTableLeavesInt32)
{
    // 9 x 5149 = 46341 tiles on the root's x separator: T (T + 1) > INT32_MAX.
    EXPECT_THROW(Build(3, {0, 0, 0}, {36, 4 * 5149, 4 * 5149}), KVS::EOverflow);
}

// The build allocates node after node and face after face: a refusal at any
// one of its allocations frees everything made before it. The tiles' arrays
// are counted among the blocks (they come from the runtime heap) and sit on
// their cache lines.
TEST(EliminationTree3D, ARefusedAllocationLeavesNothingBehind)
{
    const CellTriple low{0, 0, 0}, high{9, 6, 11};
    const int64_t live = KVS::TestHooks::LiveBlocks();
    int64_t held = 0;
    int32_t nodes = 0;
    {
        const Tree t = Build(3, low, high);
        held = KVS::TestHooks::LiveBlocks() - live;
        ForEachNodePostOrder(*t.root, [&](const TreeNode3D& node) {
            ++nodes;
            ASSERT_GT(node.tileCount, 0);
            for (int32_t k = 0; k < node.tileCount; ++k)
                EXPECT_EQ(reinterpret_cast<uintptr_t>(&node.tiles[k].lock) % 64, 0u) << k;
        });
    }
    ASSERT_GT(nodes, 2);
    // The node and its five tile arrays, each of them a block of its own.
    EXPECT_GE(held, 6 * nodes);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);

    int32_t refused = 0;
    for (int32_t successes = 0;; ++successes) {
        KVS::TestHooks::FailAllocationAfter(successes);
        bool built = false;
        try {
            const Tree t = Build(3, low, high);
            built = true;
        } catch (const KVS::EOutOfMemory&) {
            ++refused;
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        ASSERT_EQ(KVS::TestHooks::LiveBlocks(), live) << successes;
        if (built)
            break;
    }
    EXPECT_GE(refused, held);
}

TEST(EliminationTree3D, TilesNearTheTopOfTheCoordinateRange)
{
    const int32_t top = INT32_MAX;
    const Tree t = Build(3, {0, top - 5, top - 2}, {2, top, top});
    const TreeNode3D& leaf = *t.root;
    ASSERT_TRUE(leaf.IsLeaf());
    EXPECT_EQ(leaf.tileCounts[0], 2);
    EXPECT_EQ(leaf.tiles[leaf.tileMap[1]].count, 2 * 1 * 2);
    const TileLocation3D at = LocateCoefficient(leaf, {1, top - 1, top - 1});
    EXPECT_EQ(at.tile, leaf.tileMap[1]);
    EXPECT_EQ(at.offset, 3);
}

} // namespace
