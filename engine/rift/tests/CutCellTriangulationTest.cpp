/*
 * Checks the triangulation of a grid cell cut by pieces, and the edge lookups on linked triangles,
 * in exact rational arithmetic. Test points are built with a common denominator, and ExpectCutCell
 * turns the resulting corners into exact rationals, so vertices, edges and areas are compared with
 * no tolerance. Both the fixed cases and the seeded random pieces run through it. The lookup test
 * builds its four triangles by hand instead, so the indices it expects do not depend on how the
 * triangulation orders its output.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/exact/tests/ExactOracle.h"
#include "engine/rift/CutCellTriangulation.h"

using namespace KVG;
using exactoracle::Cross;
using exactoracle::P;
using exactoracle::Q;
using exactoracle::QPoint;

namespace {

// The point stands for (x / w, y / w), so w must not be zero: R(7, 3, 2) lies at (3.5, 1.5).
// Callers scale whole coordinates by w themselves.
RationalPoint2 R(int64_t x, int64_t y, int64_t w = 1)
{
    RationalPoint2 p{Fine96::FromInt64(x), Fine96::FromInt64(y), Fine64::FromInt64(w)};
    p.Reduce();
    return p;
}

// Owns the array the triangulation returns and frees it on scope exit, also when a check leaves
// early. It must not be copied, since both copies would free the same array.
struct Triangles {
    KVS::Array<RationalTriangle2> a;
    ~Triangles() { KVS::DynArrayFree(a); }
};

// Direction is ignored: a piece may be walked either way by the triangle that has it as a side.
// Comparing through P makes equal points match whatever their denominators are.
bool HasEdge(const KVS::Array<RationalTriangle2>& tris, const RationalPoint2& p, const RationalPoint2& q)
{
    for (const RationalTriangle2& t : tris) {
        for (int k = 0; k < 3; ++k) {
            const QPoint a = P(t.V[k]), b = P(t.V[(k + 1) % 3]);
            if ((a == P(p) && b == P(q)) || (a == P(q) && b == P(p)))
                return true;
        }
    }
    return false;
}

bool HasVertex(const KVS::Array<RationalTriangle2>& tris, const RationalPoint2& p)
{
    for (const RationalTriangle2& t : tris) {
        for (const RationalPoint2& v : t.V) {
            if (P(v) == P(p))
                return true;
        }
    }
    return false;
}

// Clockwise triangles that tile the cell exactly (their areas sum to the
// cell's), each piece an edge and each piece end a vertex.
void ExpectCutCell(const FineRect& cell, const std::vector<RiftCellPiece>& pieces, const std::string& name)
{
    Triangles t{TriangulateCellWithPieces(cell, pieces.data(), int32_t(pieces.size()))};
    Q area;
    for (const RationalTriangle2& tri : t.a) {
        const Q c = Cross(P(tri.V[0]), P(tri.V[1]), P(tri.V[2]));
        EXPECT_LT(c.Sign(), 0) << name << ": a triangle is not clockwise";
        // A clockwise triangle has a negative cross product, so subtracting half of it adds its
        // area: (0,0), (0,2), (2,0) gives -4 and adds 2. A triangle wound the other way would
        // lower the sum.
        area = area - c / Q(2);
    }
    EXPECT_EQ(area, Q(int64_t(cell.X1 - cell.X0) * (cell.Y1 - cell.Y0))) << name;
    for (const RiftCellPiece& p : pieces) {
        EXPECT_TRUE(HasVertex(t.a, p.start)) << name;
        EXPECT_TRUE(HasVertex(t.a, p.end)) << name;
        // A piece of zero length has no edge to look for; the two vertex checks above are all it
        // can be held to.
        if (!(P(p.start) == P(p.end))) {
            EXPECT_TRUE(HasEdge(t.a, p.start, p.end)) << name << ": a piece is not an edge";
        }
    }
}

// A square of side 15360 away from the origin, so code that forgets to add the cell's corner does
// not pass by luck.
const FineRect kCell{15360, 30720, 30720, 46080};

} // namespace

TEST(TriangulateCellWithPieces, TilesTheCellWithEveryPieceAsAnEdge)
{
    const int32_t X0 = kCell.X0, Y0 = kCell.Y0, X1 = kCell.X1, Y1 = kCell.Y1, H = 7680;
    struct Case {
        const char* name;
        std::vector<RiftCellPiece> pieces;
        // With n vertices, b of them on the boundary, a triangulation has 2n - 2 - b triangles. A
        // point inside gives n = 5, b = 4 and so 4; on a side b = 5 and so 3; at a corner nothing
        // is added to the plain 2.
        int32_t triangles;  // 0: not checked
    };
    // The rational case mixes denominators: its first piece runs from (X0, Y0 + 1/3) to (X1, Y1 -
    // 5/7), and its second starts at (X0 + 4/11, Y1). The flat case forces slivers one unit high
    // over the whole width.
    const Case cases[] = {
        {"no pieces", {}, 2},
        {"side to side", {{R(X0, Y0 + H), R(X1, Y0 + H), 0}}, 4},
        {"ends inside", {{R(X0, Y0 + H), R(X0 + H, Y0 + H), 0}}, 0},
        {"degenerate inside", {{R(X0 + 100, Y0 + 200), R(X0 + 100, Y0 + 200), 0}}, 4},
        {"degenerate on a side", {{R(X0 + 100, Y0), R(X0 + 100, Y0), 0}}, 3},
        {"degenerate at a corner", {{R(X1, Y1), R(X1, Y1), 0}}, 2},
        {"along a side", {{R(X0, Y0), R(X1, Y0), 0}}, 2},
        {"corner to corner against the diagonal", {{R(X0, Y0), R(X1, Y1), 0}}, 2},
        {"two pieces sharing an end",
         {{R(X0, Y0 + 100), R(X0 + H, Y0 + H), 0}, {R(X0 + H, Y0 + H), R(X1, Y0 + 300), 1}},
         0},
        {"rational ends",
         {{R(3 * X0, 3 * Y0 + 1, 3), R(7 * X1, 7 * Y1 - 5, 7), 0}, {R(11 * X0 + 4, 11 * Y1, 11), R(X0 + 9, Y1 - 2), 1}},
         0},
        {"long and flat", {{R(X0, Y0 + 1), R(X1, Y0 + 2), 0}, {R(X0, Y0 + 3), R(X1 - 1, Y0 + 3), 0}}, 0},
    };
    for (const Case& c : cases) {
        ExpectCutCell(kCell, c.pieces, c.name);
        if (c.triangles > 0) {
            Triangles t{TriangulateCellWithPieces(kCell, c.pieces.data(), int32_t(c.pieces.size()))};
            EXPECT_EQ(t.a.count, c.triangles) << c.name;
        }
    }
}

// Fans of pieces from one rational point, and parallel chords, at random.
TEST(TriangulateCellWithPieces, RandomNonCrossingPieces)
{
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int32_t> off(0, 15360), den(1, 9), count(1, 6);
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<RiftCellPiece> pieces;
        const int64_t w = den(rng);
        // The hub lies 1/w to 7680 + 1/w from X0 and from Y0, so it is strictly inside the cell.
        // Distinct boundary points are then seen from it in distinct directions, and two pieces
        // meet only at the hub unless they coincide.
        const RationalPoint2 hub = R(w * kCell.X0 + off(rng) * w / 2 + 1, w * kCell.Y0 + off(rng) * w / 2 + 1, w);
        const int n = count(rng);
        for (int i = 0; i < n; ++i) {
            // A boundary point of the cell, one side after another.
            const int32_t o = off(rng);
            const RationalPoint2 ends[4] = {R(kCell.X0, kCell.Y0 + o), R(kCell.X0 + o, kCell.Y1),
                                            R(kCell.X1, kCell.Y1 - o), R(kCell.X1 - o, kCell.Y0)};
            const RationalPoint2 end = ends[i % 4];
            if (P(end) == P(hub))
                continue;
            // Odd pieces leave the hub and even ones arrive at it, so both directions are covered
            // within one fan.
            pieces.push_back(i % 2 ? RiftCellPiece{hub, end, i} : RiftCellPiece{end, hub, i});
        }
        ExpectCutCell(kCell, pieces, "fan " + std::to_string(trial));

        std::vector<RiftCellPiece> chords;
        for (int i = 1; i <= n; ++i) {
            // With n at most 6 the chords are at least 2194 apart, while each rises by at most 2/3
            // on its way to x = X1 - 1/3, so they cannot cross. Their right ends stop just inside
            // the cell.
            const int32_t v = kCell.Y0 + i * 15360 / (n + 1);
            chords.push_back(RiftCellPiece{R(kCell.X0, v), R(3 * kCell.X1 - 1, 3 * v + off(rng) % 3, 3), i});
        }
        ExpectCutCell(kCell, chords, "chords " + std::to_string(trial));
    }
}

TEST(TriangulateCellWithPieces, RefusesPointsOutsideTheCellAndEmptyCells)
{
    const RiftCellPiece outside{R(kCell.X0 - 1, kCell.Y0), R(kCell.X1, kCell.Y1), 0};
    EXPECT_THROW(TriangulateCellWithPieces(kCell, &outside, 1), KVS::EParam);
    const RiftCellPiece inside{R(kCell.X0, kCell.Y0), R(kCell.X1, kCell.Y1), 0};
    EXPECT_THROW(TriangulateCellWithPieces(FineRect{0, 0, 0, 10}, &inside, 1), KVS::EParam);
    EXPECT_THROW(TriangulateCellWithPieces(kCell, nullptr, 1), KVS::EParam);
}

TEST(CutCellLookups, EdgesRotationsAndNeighboursAcrossCells)
{
    // Two cells side by side, (0, 0) and (0, 1) of a window at lo = (2, 1).
    const CellPair lo{2, 1};
    // Cell (row, col) starts at (col * 15360, row * 15360), so lo = (2, 1) puts the first cell's
    // corner at (15360, 30720).
    const int32_t X0 = 15360, X1 = 30720, X2 = 46080, Y0 = 30720, Y1 = 46080;
    // Link k belongs to the edge from corner k to the next one, and its distinct value shows where
    // that edge went after a rotation.
    const auto linked = [](const RationalPoint2& a, const RationalPoint2& b, const RationalPoint2& c) {
        LinkedTriangle t;
        t.tri = RationalTriangle2{{a, b, c}};
        t.link[0] = EdgeLink{10, 10};
        t.link[1] = EdgeLink{11, 11};
        t.link[2] = EdgeLink{12, 12};
        return t;
    };
    const LinkedTriangle tris[4] = {linked(R(X0, Y0), R(X0, Y1), R(X1, Y0)), linked(R(X1, Y1), R(X1, Y0), R(X0, Y1)),
                                    linked(R(X1, Y0), R(X1, Y1), R(X2, Y0)), linked(R(X2, Y1), R(X2, Y0), R(X1, Y1))};
    const KVS::IntPair ranges[2] = {{0, 2}, {2, 4}};
    const CellTriangleLayout layout{tris, ranges, 1, 2, lo};

    EXPECT_EQ(FindTriangleWithEdge(tris, 0, 4, R(X1, Y0), R(X0, Y1)), 1);
    EXPECT_EQ(FindTriangleWithReversedEdge(tris, 0, 4, R(X1, Y0), R(X0, Y1)), 0);
    // The end of the index range is exclusive: triangle 1 has this edge but is not searched.
    EXPECT_EQ(FindTriangleWithEdge(tris, 0, 1, R(X1, Y0), R(X0, Y1)), kNoTriangle);
    EXPECT_TRUE(TriangleHasReversedEdge(tris[0].tri, R(X1, Y0), R(X0, Y1)));
    EXPECT_FALSE(TriangleHasReversedEdge(tris[0].tri, R(X0, Y1), R(X1, Y0)));

    // Rotation puts the named edge between corners 1 and 2. Here it runs from corner 2 to corner
    // 0, so everything moves by one place and link 2 becomes link 1.
    const LinkedTriangle r = RotateTriangleToEdge(tris[0], R(X1, Y0), R(X0, Y0));
    EXPECT_EQ(P(r.tri.V[1]), P(R(X1, Y0)));
    EXPECT_EQ(P(r.tri.V[2]), P(R(X0, Y0)));
    EXPECT_EQ(r.link[1].a, 12);  // the link moved with its edge
    const LinkedTriangle s = RotateTriangleToReversedEdge(tris[0], R(X0, Y0), R(X1, Y0));
    EXPECT_EQ(s.link[1].a, 12);
    // The triangle has this edge only in the opposite direction, which a directed rotation must
    // refuse.
    EXPECT_THROW(RotateTriangleToEdge(tris[0], R(X0, Y1), R(X0, Y0)), KVS::EInternal);

    // Inside the cell, across the shared vertical side, and off the window.
    EXPECT_EQ(FindNeighbourTriangle(layout, 0, 0, R(X0, Y1), R(X1, Y0)), 1);
    // The cell address is relative to the window, but the result indexes the whole triangle array,
    // hence 2 for the first triangle of the second cell.
    EXPECT_EQ(FindNeighbourTriangle(layout, 0, 0, R(X1, Y1), R(X1, Y0)), 2);
    EXPECT_EQ(FindNeighbourTriangle(layout, 0, 1, R(X1, Y0), R(X1, Y1)), 1);
    EXPECT_EQ(FindNeighbourTriangle(layout, 0, 0, R(X0, Y0), R(X0, Y1)), kNoTriangle);
    EXPECT_EQ(FindNeighbourTriangle(layout, 0, 0, R(X0, Y1), R(X1, Y1)), kNoTriangle);
    EXPECT_THROW(FindNeighbourTriangle(layout, 1, 0, R(X0, Y0), R(X0, Y1)), KVS::ERange);
}
