// The hull step and the two solid-against-triangle tests built on it, against
// an exact separating-axis oracle.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "geometry/ConvexPieces.h"
#include "geometry/SpatialPredicates.h"
#include "geometry/tests/SpaceOracle.h"

using namespace KVG;
using namespace spaceoracle;

namespace {

// Closed convex point sets meet exactly when no axis separates them; for a
// solid and a triangle the face normals of both and the cross products of
// their edge directions are enough, degenerate triangles included.
bool SeparatingAxisMeet(const std::vector<Q3>& solid, const std::vector<Q3>& faceNormals,
                        const std::vector<Q3>& edgeDirs, const IntTriangle3& t)
{
    const std::vector<Q3> tri = {Q(t.A), Q(t.B), Q(t.C)};
    std::vector<Q3> axes = faceNormals;
    // The edges run head to tail, so te[0] x te[1] is the triangle's normal. For collinear corners
    // it is zero, and the other axes decide.
    const Q3 te[3] = {tri[1] - tri[0], tri[2] - tri[1], tri[0] - tri[2]};
    axes.push_back(Cross(te[0], te[1]));
    for (const Q3& e : te)
        for (const Q3& d : edgeDirs)
            axes.push_back(Cross(e, d));
    for (const Q3& a : axes) {
        // A zero cross product, as from parallel edges, projects every point to 0 and can never
        // separate, so skipping it changes no answer.
        if (IsZero(a))
            continue;
        mpq_class smin = Dot(a, solid[0]), smax = smin, tmin = Dot(a, tri[0]), tmax = tmin;
        for (const Q3& p : solid) {
            smin = std::min(smin, Dot(a, p));
            smax = std::max(smax, Dot(a, p));
        }
        for (const Q3& p : tri) {
            tmin = std::min(tmin, Dot(a, p));
            tmax = std::max(tmax, Dot(a, p));
        }
        // The strict comparisons count touching as meeting: a box ending at x = 10 and a triangle
        // starting there give smax = tmin = 10, which is no gap. A single separating axis settles
        // the answer.
        if (smax < tmin || tmax < smin)
            return false;
    }
    return true;
}

bool BoxOracle(const IntBox3& b, const IntTriangle3& t)
{
    std::vector<Q3> corners;
    for (int32_t x : {b.minX, b.maxX})
        for (int32_t y : {b.minY, b.maxY})
            for (int32_t z : {b.minZ, b.maxZ})
                corners.push_back(Q3{x, y, z});
    // A box's face normals and edge directions are the same three unit vectors, so one list serves
    // as both: 3 + 1 + 9 = 13 axes.
    const std::vector<Q3> axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    return SeparatingAxisMeet(corners, axes, axes, t);
}

bool TetrahedronOracle(const IntTetrahedron& s, const IntTriangle3& t)
{
    const std::vector<Q3> v = {Q(s.v0), Q(s.v1), Q(s.v2), Q(s.v3)};
    std::vector<Q3> normals, edges;
    // i < j < k visits the six edges and four faces once each. Vertex order can flip a normal, but
    // that only mirrors both intervals, so the oracle answers alike for either orientation.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            edges.push_back(v[j] - v[i]);
            for (int k = j + 1; k < 4; ++k)
                normals.push_back(Cross(v[j] - v[i], v[k] - v[i]));
        }
    return SeparatingAxisMeet(v, normals, edges, t);
}

IntTriangle3 RandomTriangle(std::mt19937_64& g, int32_t lo, int32_t hi)
{
    return IntTriangle3{RandPoint(g, lo, hi), RandPoint(g, lo, hi), RandPoint(g, lo, hi)};
}

IntPoint3 Scaled(IntPoint3 p, int32_t k)
{
    // The products are plain int32: with k = 2^26 a coordinate must stay within -32..31.
    return IntPoint3{p.x * k, p.y * k, p.z * k};
}

} // namespace

TEST(HullPolyhedron, PointInAFacePlaneBeyondAnEdgeGrowsThatFaceAndConesTheVisibleOne)
{
    // P lies below the face y = -12, so it sees that face, and it lies in the plane of the top
    // face z = -10. The quad it sees goes, the top quad gains P as a fifth corner, and the three
    // edges not shared with the top face become triangles: 6 - 1 + 3 = 8 faces and 24 - 4 + 1 + 9
    // = 30 points.
    const IntBox3 box{-12, -12, -12, -10, -10, -10};
    BoxHull hull = box.StartHull(IntPoint3{0, 0, 0});
    const IntPoint3 P{-11, -13, -10};
    EXPECT_FALSE(hull.AddPoint(P));
    ASSERT_EQ(hull.faces.count, 8);
    const int16_t ranges[8][2] = {{0, 4}, {4, 9}, {9, 13}, {13, 17}, {17, 21}, {21, 24}, {24, 27}, {27, 30}};
    for (int f = 0; f < 8; ++f) {
        EXPECT_EQ(hull.faces.items[f].start, ranges[f][0]) << f;
        EXPECT_EQ(hull.faces.items[f].end, ranges[f][1]) << f;
    }
    EXPECT_EQ(hull.points.count, 30);
    // P sits between the two ends of the edge it lies beyond, which keeps the loop convex and in
    // order. The grown face is the second one, so its points start at index 4.
    const IntPoint3 expected[] = {
        {-12, -10, -10}, {-12, -12, -10}, {-11, -13, -10}, {-10, -12, -10}, {-10, -10, -10},  // the pentagon
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(hull.points.items[4 + i], expected[i]) << i;
    // Each cone is one edge of the removed face, in that face's direction, followed by P. The edge
    // from (-10, -12, -10) to (-12, -12, -10) has none because the pentagon took it over.
    const IntPoint3 cones[9] = {{-12, -12, -12}, {-10, -12, -12}, P, {-10, -12, -12}, {-10, -12, -10}, P,
                                {-12, -12, -10}, {-12, -12, -12}, P};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(hull.points.items[21 + i], cones[i]) << i;
}

TEST(HullPolyhedron, PointsInsideOrOnAFaceChangeNothing)
{
    const IntBox3 box{-12, -12, -12, -10, -10, -10};
    // In order: an interior point, the middle of the top face, a corner, and the middle of an
    // edge. The last two lie in several face planes at once, yet beyond no edge.
    for (const IntPoint3 P : {IntPoint3{-11, -11, -11}, IntPoint3{-11, -11, -10}, IntPoint3{-10, -10, -10},
                              IntPoint3{-12, -11, -10}}) {
        BoxHull hull = box.StartHull(IntPoint3{0, 0, 0});
        const BoxHull before = hull;
        EXPECT_FALSE(hull.AddPoint(P));
        ASSERT_EQ(hull.faces.count, before.faces.count);
        ASSERT_EQ(hull.points.count, before.points.count);
        for (int i = 0; i < hull.points.count; ++i)
            EXPECT_EQ(hull.points.items[i], before.points.items[i]);
    }
}

TEST(HullPolyhedron, AVisibleTriangleBecomesThreeAndTheOriginTestDecides)
{
    // Negatively oriented: the faces point out.
    const IntTetrahedron tet{{10, 10, 10}, {10, 20, 10}, {20, 10, 10}, {10, 10, 20}};
    TetrahedronHull hull = tet.StartHull(IntPoint3{0, 0, 0});
    // Sees only the face x + y + z = 40 and lies in no face plane; the origin
    // is far behind.
    EXPECT_FALSE(hull.AddPoint(IntPoint3{16, 16, 16}));
    // The one visible triangle is replaced by three cones over its edges: 4 - 1 + 3 = 6 faces of
    // three points each.
    EXPECT_EQ(hull.faces.count, 6);
    EXPECT_EQ(hull.points.count, 18);
    // A point whose pyramid over the face x = 10 holds the origin.
    TetrahedronHull again = tet.StartHull(IntPoint3{0, 0, 0});
    // The origin is the midpoint of this point and the corner (10, 10, 10), so the grown hull
    // holds it and AddPoint reports true.
    EXPECT_TRUE(again.AddPoint(IntPoint3{-10, -10, -10}));
}

TEST(HullPolyhedron, SpliceAndHorizonToggle)
{
    HullPointList<60> list;
    list.count = 58;
    for (int i = 0; i < 58; ++i)
        list.items[i] = IntPoint3{i, 0, 0};
    const IntPoint3 fresh[4] = {{-1, 0, 0}, {-2, 0, 0}, {-3, 0, 0}, {-4, 0, 0}};
    const PointSlice slice{0, 4, fresh};
    // Three items from index 10 make way for four, so the count goes from 58 to 59, the tail
    // shifts by one and the old item 13 lands at 14. The result is the index where the new run
    // starts.
    EXPECT_EQ(HullPointList<60>::Splice(list, 10, 3, slice, 4), 10);
    EXPECT_EQ(list.count, 59);
    EXPECT_EQ(list.items[13], (IntPoint3{-4, 0, 0}));
    EXPECT_EQ(list.items[14], (IntPoint3{13, 0, 0}));
    list.count = 60;
    const HullPointList<60> full = list;
    // 60 - 3 + 4 = 61 exceeds the capacity. The throw has to come before anything moves, so the
    // count and the item after the gap are compared with the copy.
    EXPECT_THROW(HullPointList<60>::Splice(list, 10, 3, slice, 4), KVS::EOverflow);
    EXPECT_EQ(list.count, 60);
    EXPECT_EQ(list.items[14], full.items[14]);
    // This insertion would overflow too, so expecting ERange pins the position check as the one
    // that answers first.
    EXPECT_THROW(HullPointList<60>::Splice(list, 61, 0, slice, 1), KVS::ERange);

    HorizonList<30> horizon;
    horizon.Toggle(IntPoint3{1, 0, 0}, IntPoint3{2, 0, 0});
    // An edge followed by its reverse cancels out, as for an edge shared by two visible faces;
    // only the unmatched first edge stays.
    horizon.Toggle(IntPoint3{0, 1, 0}, IntPoint3{0, 2, 0});
    horizon.Toggle(IntPoint3{0, 2, 0}, IntPoint3{0, 1, 0});
    ASSERT_EQ(horizon.count, 1);
    EXPECT_EQ(horizon.items[0].a, (IntPoint3{1, 0, 0}));
    // 29 further edges, none the reverse of another, fill the list to its 30 places, so the next
    // new one must throw.
    for (int i = 1; i < 30; ++i)
        horizon.Toggle(IntPoint3{i, 5, 0}, IntPoint3{i, 6, 0});
    EXPECT_THROW(horizon.Toggle(IntPoint3{7, 7, 7}, IntPoint3{8, 8, 8}), KVS::EOverflow);
}

TEST(IntBox3, VertexInTheBoxAnswersWithoutTheHull)
{
    const IntBox3 box{0, 0, 0, 10, 20, 30};
    // The other vertices are far enough that any hull step would overflow.
    const IntPoint3 far{INT32_MIN, INT32_MIN, INT32_MIN};
    for (const IntPoint3 v : {IntPoint3{7, 8, 9}, IntPoint3{10, 20, 30}, IntPoint3{0, 0, 0}}) {
        EXPECT_TRUE(box.IntersectsTriangle(IntTriangle3{v, far, far}));
        EXPECT_TRUE(box.IntersectsTriangle(IntTriangle3{far, far, v}));
    }
}

TEST(IntBox3, AgreesWithTheSeparatingAxisOracleWithTouchingAndCoplanarContacts)
{
    // The fixed seed, with Rand's plain modulo in place of a library distribution, makes a failing
    // round number reproducible.
    std::mt19937_64 g(19108);
    int meets = 0, misses = 0;
    for (int round = 0; round < 4000; ++round) {
        // Small coordinates make faces, edges and corners touch often; the
        // scaled rounds put the hull's differences near the top of int32.
        const int32_t k = round % 4 == 3 ? (1 << 26) : 1;
        IntPoint3 a = RandPoint(g, -4, 4), b = RandPoint(g, -4, 4);
        // Adding 1 to each maximum keeps the box at least k thick even when a and b share a
        // coordinate, because flat boxes are refused.
        const IntBox3 box{std::min(a.x, b.x) * k, std::min(a.y, b.y) * k, std::min(a.z, b.z) * k,
                          (std::max(a.x, b.x) + 1) * k, (std::max(a.y, b.y) + 1) * k, (std::max(a.z, b.z) + 1) * k};
        IntTriangle3 t = RandomTriangle(g, -6, 6);
        if (round % 5 == 0)
            t.C = IntPoint3{2 * t.B.x - t.A.x, 2 * t.B.y - t.A.y, 2 * t.B.z - t.A.z};  // without area
        if (round % 7 == 0)
            t.A.z = t.B.z = t.C.z = box.maxZ / k;  // in the plane of a face
        // The face plane above was divided by k so that this scaling puts it back exactly on
        // box.maxZ. The widest difference is 24 * 2^26 = 1610612736, between A and C of a triangle
        // without area, which still fits int32.
        t = IntTriangle3{Scaled(t.A, k), Scaled(t.B, k), Scaled(t.C, k)};
        const bool expected = BoxOracle(box, t);
        ASSERT_EQ(box.IntersectsTriangle(t), expected) << round;
        (expected ? meets : misses)++;
    }
    // Both outcomes must be common, or a test that nearly always gave one answer could pass.
    EXPECT_GT(meets, 500);
    EXPECT_GT(misses, 500);
}

TEST(IntBox3, CoordinateDifferencesBeyondInt32OverflowAndFlatBoxesAreRefused)
{
    const IntBox3 box{INT32_MAX - 10, 0, 0, INT32_MAX, 10, 10};
    const IntTriangle3 far{{-5, 0, 0}, {-5, 5, 0}, {-5, 0, 5}};
    // From maxX to x = -5 is 2147483652, just past INT32_MAX, while the distance from minX still
    // fits.
    EXPECT_THROW(box.IntersectsTriangle(far), EFineOverflow);
    const IntBox3 flat{0, 0, 0, 10, 10, 0};
    // The triangle lies wholly beyond x = 10, so no vertex in the box can settle the answer before
    // the flat box is noticed.
    EXPECT_THROW(flat.IntersectsTriangle(IntTriangle3{{20, 0, 0}, {20, 5, 0}, {20, 0, 5}}), KVS::EParam);
}

TEST(IntTetrahedron, IntersectsTriangleAgreesWithTheSeparatingAxisOracle)
{
    std::mt19937_64 g(19106);
    int meets = 0, misses = 0;
    for (int round = 0; round < 3000; ++round) {
        IntTetrahedron s{RandPoint(g, -4, 4), RandPoint(g, -4, 4), RandPoint(g, -4, 4), RandPoint(g, -4, 4)};
        const Fine96 det = s.Orientation();
        if (det.IsZero())
            continue;
        // Only negatively oriented solids are accepted; swapping two vertices flips the sign and
        // keeps the same point set.
        if (det.IsPositive())
            std::swap(s.v1, s.v2);
        IntTriangle3 t = RandomTriangle(g, -5, 5);
        if (round % 6 == 0) {  // in the plane of a face, or sharing a vertex
            // Taken after the swap, so the triangle shares a vertex, or with B the whole edge
            // v0-v1, of the solid as tested.
            t.A = s.v0;
            if (round % 12 == 0)
                t.B = s.v1;
        }
        const bool expected = TetrahedronOracle(s, t);
        ASSERT_EQ(s.IntersectsTriangle(t), expected) << round;
        (expected ? meets : misses)++;
    }
    EXPECT_GT(meets, 300);
    EXPECT_GT(misses, 300);
    const IntTetrahedron positive{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    EXPECT_THROW(positive.IntersectsTriangle(IntTriangle3{{20, 20, 20}, {21, 20, 20}, {20, 21, 20}}), KVS::EParam);
}
