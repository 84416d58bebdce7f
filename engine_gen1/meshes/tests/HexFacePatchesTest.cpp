/*
 * Checks how the outer sides of a set of hexahedral cells are gathered into patches of quads that
 * share a key and are linked across their edges. MakeCells builds the cells from lattice
 * positions, BuildHexFacePatches turns them into patches held by Patches, and CheckLinks compares
 * the links with the faces that a plain search for the reversed edge finds. The small cases also
 * pin the order of patches, faces and corners, which CheckLinks leaves open. The search relies on
 * an edge belonging to exactly two faces, so a new cell set must not touch itself along an edge
 * alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "engine_gen1/meshes/HexFacePatches.h"

using namespace KVG;

namespace {

struct Lattice {
    int32_t i, j, k;
};

// Cells at lattice positions, corner ids the lattice points' own numbers so
// that faces across an edge share its two ids; a boundary side's key from
// key(cell, side).
std::vector<HexCell> MakeCells(const std::vector<Lattice>& at, const std::function<CellSide(int32_t, int)>& key)
{
    // Corners 0 to 3 go round the layer k = 0, but 4 to 7 start at (1, 0, 1), so corner 4 lies
    // above 1 and corner 5 above 0. The corner cycles in SideCorners depend on this numbering.
    static const Lattice kCorner[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                       {1, 0, 1}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    // Opposite sides add up to 5: 0 and 5 along k, 1 and 4 along j, 2 and 3 along i.
    static const Lattice kBehind[6] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<HexCell> cells(at.size());
    for (size_t c = 0; c < at.size(); ++c) {
        for (int v = 0; v < 8; ++v) {
            const Lattice p{at[c].i + kCorner[v].i, at[c].j + kCorner[v].j, at[c].k + kCorner[v].k};
            // Ids stay distinct while j and k are between 0 and 99. Corner 2 of the cell at (1, 0,
            // 0) is the point (2, 1, 0) and gets 20100, the same id as corner 1 of a cell at (1,
            // 1, 0).
            cells[c].corners[v] = 10000 * p.i + 100 * p.j + p.k;
        }
        for (int s = 0; s < 6; ++s) {
            const Lattice n{at[c].i + kBehind[s].i, at[c].j + kBehind[s].j, at[c].k + kBehind[s].k};
            // The key goes in first and a neighbour found below overwrites it, so a key function
            // may answer for shared sides too.
            cells[c].sides[s] = key(int32_t(c), s);
            for (size_t d = 0; d < at.size(); ++d)
                if (at[d].i == n.i && at[d].j == n.j && at[d].k == n.k)
                    cells[c].sides[s] = CellSide{int32_t(d), int32_t(d)};
        }
    }
    return cells;
}

// Owns the built patches and frees them at the end of the test, also when a failed ASSERT leaves
// it early.
struct Patches {
    KVS::Array<HexFacePatch> p;
    explicit Patches(const std::vector<HexCell>& cells) { BuildHexFacePatches(p, cells.data(), int32_t(cells.size())); }
    ~Patches() { HexFacePatchArray::Free(p); }
    const HexFace& Face(int32_t patch, int32_t face) const { return p.items[patch].faces.items[face]; }
};

// The edge reversed in another face: (patch, face, edge), or patch -1.
struct EdgePlace {
    int32_t patch, face, edge;
};
// Edge e runs from corner e to corner (e + 1) % 4, and neighbouring faces run their common edge in
// opposite directions. The face across the edge from a to b therefore holds b followed by a.
EdgePlace FindReversedEdge(const Patches& ps, int32_t a, int32_t b)
{
    for (int32_t p = 0; p < ps.p.count; ++p)
        for (int32_t f = 0; f < ps.p.items[p].faces.count; ++f)
            for (int e = 0; e < 4; ++e) {
                const HexFace& x = ps.Face(p, f);
                if (x.corners[e] == b && x.corners[(e + 1) % 4] == a)
                    return {p, f, e};
            }
    return {-1, -1, -1};
}

// Every link is set and names the face that has its edge reversed, the way
// back named alike: local indices inside a patch, the patch across patches.
void CheckLinks(const Patches& ps, int32_t boundarySides)
{
    int32_t faces = 0;
    for (int32_t p = 0; p < ps.p.count; ++p) {
        faces += ps.p.items[p].faces.count;
        for (int32_t f = 0; f < ps.p.items[p].faces.count; ++f)
            for (int e = 0; e < 4; ++e) {
                const HexFace& x = ps.Face(p, f);
                const FaceLink l = x.links[e];
                const EdgePlace o = FindReversedEdge(ps, x.corners[e], x.corners[(e + 1) % 4]);
                // A failed ASSERT leaves only this function and the calling test goes on; here it
                // keeps patch -1 from being used as an index.
                ASSERT_GE(o.patch, 0) << "an open edge";
                const FaceLink back = ps.Face(o.patch, o.face).links[o.edge];
                // The first value has two meanings: a face of the same patch when the second
                // repeats it, another patch when the second is INT_MAX. The second has to be
                // looked at before the first is used.
                if (o.patch == p) {
                    EXPECT_EQ(l.first, o.face);
                    EXPECT_EQ(l.second, o.face);
                    EXPECT_EQ(back.first, f);
                    EXPECT_EQ(back.second, f);
                } else {
                    EXPECT_EQ(l.first, o.patch);
                    EXPECT_EQ(l.second, INT_MAX);
                    EXPECT_EQ(back.first, p);
                    EXPECT_EQ(back.second, INT_MAX);
                }
            }
    }
    // The loops see only faces that exist, so a closed surface dropped as a whole would pass them;
    // the total catches that.
    EXPECT_EQ(faces, boundarySides);
}

// The corner ids of side g of cell c.
std::vector<int32_t> SideCorners(const HexCell& c, int g)
{
    // An edge of the cell occurs in two cycles, once in each direction: side 0 runs from 0 to 1
    // and side 1 from 1 to 0. Sides 0 to 2 start at corner 0, sides 3 to 5 at corner 7, and the
    // tests compare the start as well as the order.
    static const int kCycle[6][4] = {{0, 1, 2, 3}, {0, 5, 4, 1}, {0, 3, 6, 5}, {7, 2, 1, 4}, {7, 6, 3, 2}, {7, 4, 5, 6}};
    return {c.corners[kCycle[g][0]], c.corners[kCycle[g][1]], c.corners[kCycle[g][2]], c.corners[kCycle[g][3]]};
}
std::vector<int32_t> Corners(const HexFace& f)
{
    return {f.corners[0], f.corners[1], f.corners[2], f.corners[3]};
}

const CellSide kNone{INT_MAX, INT_MAX};
// The same numbers swapped make a different key, and neither is interior because its two values
// differ.
const CellSide kK{7, 3}, kR{3, 7};

} // namespace

TEST(HexSides, StartStepsAndWalks)
{
    // The same cell's side across each edge, as the side table gives it.
    const int across[6][4][2] = {{{1, 3}, {3, 1}, {4, 2}, {2, 0}}, {{2, 3}, {5, 1}, {3, 2}, {0, 0}},
                                 {{0, 3}, {4, 1}, {5, 2}, {1, 0}}, {{4, 3}, {0, 1}, {1, 2}, {5, 0}},
                                 {{5, 3}, {2, 1}, {0, 2}, {3, 0}}, {{3, 3}, {1, 1}, {2, 2}, {4, 0}}};
    for (int g = 0; g < 6; ++g)
        for (int k = 0; k < 4; ++k) {
            // Edge 1 of side 0 runs from corner 1 to 2, and edge 1 of side 3 runs from 2 to 1,
            // hence the entry {3, 1}.
            EXPECT_EQ(HexStartStep(g, k).side, across[g][k][0]);
            EXPECT_EQ(HexStartStep(g, k).edge, across[g][k][1]);
        }

    const CellSide interior{5, 5};
    EXPECT_TRUE(interior.IsInterior());
    EXPECT_FALSE((CellSide{5, 7}).IsInterior());
    EXPECT_FALSE((CellSide{INT_MAX, 5}).IsInterior());
    EXPECT_FALSE(kNone.IsInterior());

    struct Walk {
        const char* name;
        std::vector<Lattice> at;
        int32_t cell, side, edge;  // the face's side and edge, from cell
        HexWalkEnd end;
    };
    // In the L, edge 3 of cell 0's side 4 is the inner corner line. Going round it leads through
    // cell 1 into cell 2, whose side 2 meets the same line with its edge 3.
    const Walk walks[] = {
        {"convex edge of a lone cell", {{0, 0, 0}}, 0, 0, 1, {0, 3, 1}},
        {"flat continuation", {{0, 0, 0}, {1, 0, 0}}, 0, 0, 1, {1, 0, 3}},
        {"concave edge of an L", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0, 4, 3, {2, 2, 3}},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        const std::vector<HexCell> cells = MakeCells(w.at, [](int32_t, int) { return kNone; });
        const HexWalkEnd e = WalkAcrossHexEdge(cells.data(), w.cell, HexStartStep(w.side, w.edge));
        EXPECT_EQ(e.cell, w.end.cell);
        EXPECT_EQ(e.side, w.end.side);
        EXPECT_EQ(e.edge, w.end.edge);
    }
}

TEST(HexFacePatches, EmptyAndNegative)
{
    KVS::Array<HexFacePatch> out;
    BuildHexFacePatches(out, nullptr, 0);
    EXPECT_EQ(out.count, 0);
    EXPECT_THROW(BuildHexFacePatches(out, nullptr, -1), KVS::ERange);
    EXPECT_EQ(out.count, 0);
}

TEST(HexFacePatches, OneCellOneKey)
{
    const std::vector<HexCell> cells = MakeCells({{0, 0, 0}}, [](int32_t, int) { return kNone; });
    const Patches ps(cells);
    ASSERT_EQ(ps.p.count, 1);
    EXPECT_TRUE(CellSide::Equals(ps.p.items[0].key, kNone));
    ASSERT_EQ(ps.p.items[0].faces.count, 6);
    for (int g = 0; g < 6; ++g) {
        EXPECT_EQ(Corners(ps.Face(0, g)), SideCorners(cells[0], g));
        for (int k = 0; k < 4; ++k) {
            // One patch holds the six sides in order, so face index and side number coincide and
            // the start step gives the expected link directly.
            EXPECT_EQ(ps.Face(0, g).links[k].first, HexStartStep(g, k).side);
            EXPECT_EQ(ps.Face(0, g).links[k].second, HexStartStep(g, k).side);
        }
    }
    CheckLinks(ps, 6);
}

TEST(HexFacePatches, OneCellSixKeys)
{
    const std::vector<HexCell> cells = MakeCells({{0, 0, 0}}, [](int32_t, int s) { return CellSide{s, 40 + s}; });
    const Patches ps(cells);
    ASSERT_EQ(ps.p.count, 6);
    for (int g = 0; g < 6; ++g) {
        EXPECT_TRUE(CellSide::Equals(ps.p.items[g].key, CellSide{g, 40 + g}));
        ASSERT_EQ(ps.p.items[g].faces.count, 1);
        EXPECT_EQ(Corners(ps.Face(g, 0)), SideCorners(cells[0], g));
        for (int k = 0; k < 4; ++k) {
            // Each face is a patch of its own, so the first value is now a patch number. It equals
            // the side number because the patches come out in side order.
            EXPECT_EQ(ps.Face(g, 0).links[k].first, HexStartStep(g, k).side);
            EXPECT_EQ(ps.Face(g, 0).links[k].second, INT_MAX);
        }
    }
    const int toPatches[4] = {1, 3, 4, 2};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(ps.Face(0, 0).links[k].first, toPatches[k]);
    CheckLinks(ps, 6);
}

TEST(HexFacePatches, TwoCellsOneKey)
{
    const std::vector<HexCell> cells = MakeCells({{0, 0, 0}, {1, 0, 0}}, [](int32_t, int) { return kK; });
    ASSERT_TRUE(cells[0].sides[3].IsInterior());
    const Patches ps(cells);
    ASSERT_EQ(ps.p.count, 1);
    ASSERT_EQ(ps.p.items[0].faces.count, 10);
    // Side 3 of cell 0 and side 2 of cell 1 are shared and give no face, which leaves 12 - 2 = 10.
    const int sides0[5] = {0, 1, 2, 4, 5}, sides1[5] = {0, 1, 3, 4, 5};
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(Corners(ps.Face(0, f)), SideCorners(cells[0], sides0[f]));
        EXPECT_EQ(Corners(ps.Face(0, 5 + f)), SideCorners(cells[1], sides1[f]));
    }
    // Face 0 is side 0 of cell 0. Its edge 1 continues flat onto side 0 of cell 1, which is face
    // 5; side 4 is face 3 because side 3 was skipped.
    const int links[4] = {1, 5, 3, 2};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(ps.Face(0, 0).links[k].first, links[k]);
    CheckLinks(ps, 10);
}

// Sides 0 and 5 of key K are an opposite pair in both cells: the first flood
// of K takes only the lower sides, the upper ones come from a later one.
TEST(HexFacePatches, OppositeSidesOfOneKeyMakeTwoPatches)
{
    const std::vector<HexCell> cells =
        MakeCells({{0, 0, 0}, {1, 0, 0}}, [](int32_t, int s) { return s == 0 || s == 5 ? kK : kR; });
    const Patches ps(cells);
    ASSERT_EQ(ps.p.count, 3);
    const CellSide keys[3] = {kK, kR, kK};
    // R takes sides 1, 2, 4 of cell 0 and 1, 3, 4 of cell 1, which join into one ring between the
    // two K patches.
    const int32_t counts[3] = {2, 6, 2};
    for (int p = 0; p < 3; ++p) {
        EXPECT_TRUE(CellSide::Equals(ps.p.items[p].key, keys[p])) << p;
        EXPECT_EQ(ps.p.items[p].faces.count, counts[p]) << p;
    }
    EXPECT_EQ(Corners(ps.Face(0, 0)), SideCorners(cells[0], 0));
    EXPECT_EQ(Corners(ps.Face(0, 1)), SideCorners(cells[1], 0));
    EXPECT_EQ(Corners(ps.Face(2, 0)), SideCorners(cells[0], 5));
    EXPECT_EQ(Corners(ps.Face(2, 1)), SideCorners(cells[1], 5));
    CheckLinks(ps, 10);
}

// Larger sets: every boundary side gets one face and every link names the
// face across, for one key, for a key per direction, and with a concave
// corner and a notch.
TEST(HexFacePatches, LargerSetsAreLinkedThroughout)
{
    std::vector<Lattice> block;
    // A pit in the top layer and a notch at a corner, apart from each other
    // so that every edge has two faces.
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t k = 0; k < 2; ++k)
                if (!(i == 1 && j == 1 && k == 1) && !(i == 3 && j == 3))
                    block.push_back({i, j, k});
    // Counts the expected faces from the cells alone. The block has 64 outer sides when full; the
    // pit adds 4 and the notch takes 2 away, so 66 remain.
    const auto boundary = [](const std::vector<HexCell>& cells) {
        int32_t n = 0;
        for (const HexCell& c : cells)
            for (const CellSide& s : c.sides)
                n += !s.IsInterior();
        return n;
    };
    // A patches value of -1 means that the number of patches is not checked.
    struct Keys {
        const char* name;
        std::function<CellSide(int32_t, int)> key;
        int32_t patches;
    };
    const Keys keys[] = {
        {"one key", [](int32_t, int) { return kK; }, 1},
        {"a key per direction", [](int32_t, int s) { return CellSide{s, -1}; }, -1},
        {"two keys by cell", [](int32_t c, int) { return c % 2 ? kK : kR; }, -1},
    };
    for (const Keys& k : keys) {
        SCOPED_TRACE(k.name);
        const std::vector<HexCell> cells = MakeCells(block, k.key);
        const Patches ps(cells);
        if (k.patches > 0) {
            EXPECT_EQ(ps.p.count, k.patches);
        }
        for (int32_t p = 0; p < ps.p.count; ++p)
            EXPECT_GT(ps.p.items[p].faces.count, 0);
        CheckLinks(ps, boundary(cells));
    }
}
