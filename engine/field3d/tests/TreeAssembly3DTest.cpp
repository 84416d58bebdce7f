/*
 * Checks that assembling the nodes of an elimination tree copies the right system entries into
 * their tile and face blocks, and that NodeItems3D numbers a node's work items as expected. The
 * first test builds a tree over a smoothing system, then assembles and checks the nodes from the
 * root down. The checkers list the unknowns of two tiles, work out from their distances which
 * entries must exist, and compare the stored blocks with MatrixEntry. The second test needs no
 * system and fills in bare nodes by hand.
 */
#include "engine/field3d/TreeAssembly3D.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/field3d/TreeFactorisation3D.h"
#include "engine/field3d/tests/TreeTestSystems3D.h"

namespace {

using tree3d_test::SmoothingSystem;

bool Coupled(CellTriple a, CellTriple b, int32_t w)
{
    return std::abs(a.z - b.z) <= w && std::abs(a.y - b.y) <= w && std::abs(a.x - b.x) <= w;
}

// The order of the list matters: an unknown's place in it is its row or column in the blocks the
// checkers read.
std::vector<CellTriple> TileUnknowns(const TreeNode3D& node, int32_t k)
{
    std::vector<CellTriple> cells;
    ForEachTileUnknown(node, k, [&](CellTriple p, int32_t) { cells.push_back(p); });
    return cells;
}

// Checks every tile block of an assembled node against the system.
template <class System>
void CheckTileBlocks(const TreeNode3D& node, const System& system, int32_t w)
{
    for (int32_t j = 0; j < node.tileCount; ++j) {
        const std::vector<CellTriple> uj = TileUnknowns(node, j);
        int32_t neighbours = 0;
        for (int32_t k = 0; k < node.tileCount; ++k) {
            const bool near = std::abs(node.tiles[j].a - node.tiles[k].a) <= 1 &&
                              std::abs(node.tiles[j].b - node.tiles[k].b) <= 1;
            // Counted before the skip below, because blocks are stored only for k <= j while the
            // neighbour count needs the tiles on both sides of j.
            neighbours += near && k != j ? 1 : 0;
            if (k > j)
                continue;
            const AlignedRow& block = node.tileBlocks[TreeNode3D::BlockIndex(j, k)];
            ASSERT_EQ(block.data != nullptr, near) << j << " " << k;
            if (!near)
                continue;
            const std::vector<CellTriple> uk = TileUnknowns(node, k);
            // Rows are padded, so the stride comes from the column tile's size, not from the row
            // tile's.
            const uint64_t stride = PadRowSse2(uk.size());
            for (size_t i = 0; i < uj.size(); ++i)
                for (size_t c = 0; c < (k == j ? i + 1 : uk.size()); ++c) {
                    // A diagonal block is a packed lower triangle, its row i holding i + 1 entries
                    // from PackedRowStart on. The other blocks are full rectangles with a fixed
                    // stride.
                    const double stored = k == j ? block.data[PackedRowStart(2, int32_t(i)) + c]
                                                 : block.data[i * stride + c];
                    // Neighbouring tiles can hold pairs further apart than w; their places in the
                    // block must be exact zeros.
                    const double expected = Coupled(uj[i], uk[c], w) ? system.MatrixEntry(uj[i], uk[c]) : 0.0;
                    ASSERT_EQ(stored, expected) << j << " " << k << " " << i << " " << c;
                }
        }
        // A corner tile of a grid of at least 2 x 2 has 3 grid neighbours, an
        // edge tile 5 and an inner one 8.
        const bool edgeA = node.tiles[j].a == 0 || node.tiles[j].a == node.tileCounts[0] - 1;
        const bool edgeB = node.tiles[j].b == 0 || node.tiles[j].b == node.tileCounts[1] - 1;
        EXPECT_EQ(neighbours, edgeA && edgeB ? 3 : edgeA || edgeB ? 5 : 8);
    }
}

// Checks the face blocks of an assembled node: present exactly where a
// separator unknown within w of the face couples to the covered tile.
template <class System>
void CheckFaces(const TreeNode3D& node, const System& system, int32_t w)
{
    for (int32_t f = 0; f < kFaces3D; ++f) {
        const TileFaceCoupling& face = node.faces[f];
        ASSERT_EQ(face.active, face.neighbour ? 1 : 0);
        if (!face.neighbour)
            continue;
        const TreeNode3D& n = *face.neighbour;
        const int32_t normal = FaceNormalAxis(f);
        // The high bound is exclusive, hence the - 1. For a box over [0, 10) the high face has
        // edge 9, and with w = 2 the unknowns at 8 and 9 are near it while 7 is not.
        const int32_t edge = FaceIsHigh(f) ? AxisValue(node.boxHigh, normal) - 1 : AxisValue(node.boxLow, normal);
        for (int32_t p = 0; p < face.CoveredTileCount(); ++p) {
            // Tile p is counted within the covered part of the neighbour's grid; tileMap turns its
            // grid row and column into the neighbour's own tile number.
            const int32_t m = n.tileMap[face.CoveredRow(p) * n.tileCounts[1] + face.CoveredColumn(p)];
            const std::vector<CellTriple> theirs = TileUnknowns(n, m);
            for (int32_t k = 0; k < node.tileCount; ++k) {
                const std::vector<CellTriple> ours = TileUnknowns(node, k);
                const AlignedRow& block = face.blocks[p * node.tileCount + k];
                bool any = false;
                // In a face block the rows are the neighbour's unknowns and the columns this
                // node's, so the padding follows ours.
                const uint64_t stride = PadRowSse2(ours.size());
                for (size_t r = 0; r < theirs.size(); ++r)
                    for (size_t c = 0; c < ours.size(); ++c) {
                        const bool nearFace = std::abs(AxisValue(ours[c], normal) - edge) < w;
                        const bool entry = nearFace && Coupled(theirs[r], ours[c], w);
                        any = any || entry;
                        if (block.data) {
                            ASSERT_EQ(block.data[r * stride + c], entry ? system.MatrixEntry(ours[c], theirs[r]) : 0.0);
                        }
                    }
                // Tested both ways: a coupled pair without a block fails, and so does a block in
                // which no pair couples.
                EXPECT_EQ(block.data != nullptr, any) << f << " " << p << " " << k;
            }
        }
    }
}

TEST(TreeAssembly3D, FillsGridNeighbourBlocksAndTheFacesThatCoupledEntriesReach)
{
    // Quadratic coefficients 10 x 10 x 12: the root cuts x and has 3 x 3
    // tiles over (z, y); its children meet it on one face each.
    auto system = SmoothingSystem<3, double>({8, 8, 10});
    TreeOwner3D owner;
    owner.order = 3;
    TreeNode3D* const none[kFaces3D] = {};
    TreeNodePtr3D root = NewTreeNode3D<Sse2Build>(owner, 1, system->LowCorner(), system->HighCorner(), none, -1);
    ASSERT_EQ(root->tileCounts[0], 3);
    ASSERT_EQ(root->tileCounts[1], 3);
    int32_t visited = 0;
    // Pre-order, as the factorisation assembles.
    const auto visit = [&](auto& self, TreeNode3D& node) -> void {
        AssembleNode3D<Sse2Build>(node, *system);
        // The neighbour counts in CheckTileBlocks hold only for grids of at least 2 x 2, so nodes
        // with a single row or column of tiles get the remaining checks alone.
        if (node.tileCounts[0] > 1 && node.tileCounts[1] > 1)
            CheckTileBlocks(node, *system, 2);
        CheckFaces(node, *system, 2);
        for (int32_t k = 0; k < node.tileCount; ++k)
            EXPECT_EQ(node.tileVectors[k].count, uint64_t(node.tiles[k].count));
        ++visited;
        if (node.lower)
            self(self, *node.lower);
        if (node.upper)
            self(self, *node.upper);
    };
    visit(visit, *root);
    // The root and its two children make 3, so a larger count shows that the walk went at least
    // one level deeper.
    EXPECT_GT(visited, 3);
    EXPECT_EQ(root->faces[0].active, 0);
    EXPECT_EQ(root->lower->faces[1].active, 1);
}

TEST(NodeItems3D, NumbersTheLowerTrapezoidColumnByColumn)
{
    struct Case {
        int32_t tiles, covered, items;
    };
    // P = 2, X = 5: 9 items; P = 1, X = 5: 5; no face: P (P + 1) / 2.
    for (const Case c : {Case{2, 3, 9}, Case{1, 4, 5}, Case{4, 0, 10}, Case{3, 5, 3 * (2 * 8 - 3 + 1) / 2}}) {
        TreeNode3D node;
        node.tileCount = c.tiles;
        TreeNode3D neighbour;
        if (c.covered > 0) {
            // The neighbour pointer is set only when tiles are covered, so the case with covered =
            // 0 tests a node without any face.
            node.faces[3].neighbour = &neighbour;
            node.faces[3].coveredTiles[0] = 1;
            node.faces[3].coveredTiles[1] = c.covered;
        }
        const NodeItems3D shape(node);
        EXPECT_EQ(shape.rows, c.tiles + c.covered);
        EXPECT_EQ(shape.items, c.items);
        // Both lines fit an end of rows for a face: face 3 ends after its covered tiles, while
        // face 0, having no neighbour, ends where the node's own tiles do.
        EXPECT_EQ(shape.faceRows[3], c.tiles + c.covered);
        EXPECT_EQ(shape.faceRows[0], c.tiles);
        int32_t a = 0;
        for (int32_t col = 0; col < c.tiles; ++col)
            for (int32_t row = col; row < shape.rows; ++row, ++a) {
                int32_t r, k;
                // A column starts at its diagonal row. With 2 tiles and 5 rows, column 0 takes
                // items 0 to 4 and column 1 items 5 to 8, so item 5 is row 1, column 1.
                shape.RowColumn(a, r, k);
                EXPECT_EQ(r, row);
                EXPECT_EQ(k, col);
            }
        EXPECT_EQ(a, shape.items);
    }
}

} // namespace
