// A triangle against convex pieces: the clipped polygon, the contact tests
// and the orientation on a face, against Sutherland-Hodgman in rationals;
// the shared faces and plane cuts of pieces against the brute-force volume.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geometry/PieceClipping.h"
#include "geometry/PieceContact.h"
#include "geometry/PlaneCut.h"
#include "geometry/tests/SpaceOracle.h"

using namespace KVG;
using namespace spaceoracle;

namespace {

// Builds the six half-spaces n·p <= d of an axis-aligned box, so a lower bound x >= x0 is written
// as -x <= -x0. The order matters to callers: index 4 is the top plane z = z1, which the face
// contact table picks out as &cube[4].
std::vector<PiecePlane> Box(int64_t x0, int64_t y0, int64_t z0, int64_t x1, int64_t y1, int64_t z1)
{
    return {Plane(1, 0, 0, x1), Plane(-1, 0, 0, -x0), Plane(0, 1, 0, y1),
            Plane(0, -1, 0, -y0), Plane(0, 0, 1, z1), Plane(0, 0, -1, -z0)};
}

// The slice borrows the vector's storage, so the vector must outlive it and must not grow while it
// is in use. Taking a non-const reference keeps a temporary from binding here, which is why the
// tests first copy a const table entry into a local vector.
PieceSlice Slice(std::vector<PiecePlane>& planes)
{
    return PieceSlice{0, int32_t(planes.size()), planes.data()};
}

// Owns the array a clipping call fills and releases it with KVS::MemFree. The copy constructor is
// deleted because a second owner would free the same items again.
struct Polygon {
    ExactPoint3Array a;
    Polygon() = default;
    Polygon(const Polygon&) = delete;
    ~Polygon() { KVS::MemFree(a.items); }
    std::vector<Q3> Points() const
    {
        std::vector<Q3> q;
        for (int32_t i = 0; i < a.count; ++i)
            q.push_back(Q(a.items[i]));
        return q;
    }
};

// Cuts the triangle by each plane of each piece in turn, in exact rationals. When the triangle
// merely touches a piece the result can be a point or a segment instead of an empty list, so
// callers judge it by its vector area and not by its size.
std::vector<Q3> OracleClip(const IntTriangle3& t, const std::vector<const std::vector<PiecePlane>*>& pieces)
{
    std::vector<Q3> poly = {Q(t.A), Q(t.B), Q(t.C)};
    for (const auto* piece : pieces)
        for (const PiecePlane& p : *piece)
            poly = ClipPolygon(poly, Q(p));
    return poly;
}

PiecePlane RandomCut(std::mt19937_64& g, int32_t lo, int32_t hi)
{
    int64_t nx, ny, nz;
    // A zero normal describes no plane, so such a draw is repeated.
    do {
        nx = Rand(g, -2, 2);
        ny = Rand(g, -2, 2);
        nz = Rand(g, -2, 2);
    } while (nx == 0 && ny == 0 && nz == 0);
    const IntPoint3 p = RandPoint(g, lo, hi);
    // Choosing d from a grid point keeps it an integer and makes the plane pass through that
    // point. With n = (1, -2, 0) and p = (3, 1, 4), d = 3 - 2 = 1.
    return Plane(nx, ny, nz, nx * p.x + ny * p.y + nz * p.z);
}

// Starts from the box 0..6 and adds cuts through grid points inside it. Two cuts can face each
// other and leave a flat or empty piece, which the tests have to expect.
std::vector<PiecePlane> RandomPiece(std::mt19937_64& g)
{
    std::vector<PiecePlane> planes = Box(0, 0, 0, 6, 6, 6);
    const int cuts = Rand(g, 0, 2);
    // The position is random, so a cut may stand before, between or after the box planes and no
    // test can lean on the box planes coming first.
    for (int i = 0; i < cuts; ++i)
        planes.insert(planes.begin() + Rand(g, 0, int32_t(planes.size())), RandomCut(g, 1, 5));
    return planes;
}

// A triangle made to touch the pieces often: vertices on the grid around the
// box, sometimes in one of its face planes.
IntTriangle3 RandomTriangle(std::mt19937_64& g, int round)
{
    IntTriangle3 t{RandPoint(g, -2, 8), RandPoint(g, -2, 8), RandPoint(g, -2, 8)};
    // Every fourth round the triangle is moved into z = 6, the top plane of the uncut box. Free
    // corners would rarely share a face plane, and that is the case where touching and entering
    // differ.
    if (round % 4 == 0)
        t.A.z = t.B.z = t.C.z = 6;
    return t;
}

// True when all three corners satisfy n·p = d exactly for one plane. The planes are taken as
// listed, so one that no longer carries a face counts too.
bool InPiecePlane(const IntTriangle3& t, const std::vector<PiecePlane>& planes)
{
    for (const PiecePlane& p : planes) {
        const QPlane q = Q(p);
        if (Dot(q.n, Q(t.A)) == q.d && Dot(q.n, Q(t.B)) == q.d && Dot(q.n, Q(t.C)) == q.d)
            return true;
    }
    return false;
}

} // namespace

TEST(ClipTriangleToPiece, TableOfContacts)
{
    const IntTriangle3 t{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    struct Case {
        const char* what;
        std::vector<PiecePlane> piece;
        std::vector<Q3> corners;
    };
    // The corner lists are compared in order, so the starting corner is checked along with the
    // shape. In "an edge in a piece plane", x = 4 meets the hypotenuse x + y = 10 at y = 6, giving
    // (4, 6, 0). Contacts without area, at a vertex or along an edge, expect an empty polygon.
    const std::vector<Case> cases = {
        {"the corner piece", {Plane(1, 0, 0, 2), Plane(0, 1, 0, 2)}, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}},
        {"strictly inside", Box(-1, -1, -1, 11, 11, 1), {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}},
        {"outside", Box(20, 20, -1, 30, 30, 1), {}},
        {"touching at a vertex", Box(10, -5, -1, 12, 5, 1), {}},
        {"touching along an edge", {Plane(0, 1, 0, 0), Plane(0, -1, 0, 0)}, {}},
        {"a plane through a vertex", {Plane(1, 1, 0, 10), Plane(-1, 0, 0, -5)}, {{10, 0, 0}, {5, 5, 0}, {5, 0, 0}}},
        {"an edge in a piece plane", {Plane(0, -1, 0, 0), Plane(1, 0, 0, 4)}, {{0, 0, 0}, {4, 0, 0}, {4, 6, 0}, {0, 10, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<PiecePlane> piece = c.piece;
        Polygon p;
        ClipTriangleToPiece(p.a, t, Slice(piece));
        EXPECT_EQ(p.Points(), c.corners) << c.what;
    }
    // Two pieces: a plane of B equal to a defining plane of A is tested and
    // passes, since the candidate lies on it.
    std::vector<PiecePlane> a = {Plane(1, 0, 0, 2), Plane(0, 1, 0, 2)};
    std::vector<PiecePlane> b = {Plane(1, 0, 0, 2), Plane(-1, 0, 0, -1)};
    Polygon p;
    ClipTriangleToPiecePair(p.a, t, Slice(a), Slice(b));
    // The region is 1 <= x <= 2, 0 <= y <= 2. Corner A is cut away, so the list starts at (2, 0,
    // 0), where edge AB meets x = 2.
    EXPECT_EQ(p.Points(), (std::vector<Q3>{{2, 0, 0}, {2, 2, 0}, {1, 2, 0}, {1, 0, 0}}));
    // A triangle without area keeps its three collinear corners.
    std::vector<PiecePlane> big = Box(-20, -20, -20, 20, 20, 20);
    // p still holds the four corners of the pair, so a count of 3 also shows that a call replaces
    // the earlier contents.
    ClipTriangleToPiece(p.a, IntTriangle3{{0, 0, 0}, {2, 2, 2}, {5, 5, 5}}, Slice(big));
    EXPECT_EQ(p.a.count, 3);
}

TEST(ClipTriangleToPiece, AgreesWithSutherlandHodgman)
{
    std::mt19937_64 g(19113);
    int nonEmpty = 0;
    for (int round = 0; round < 600; ++round) {
        std::vector<PiecePlane> a = RandomPiece(g);
        // The lower corner stays at or below 3 and the upper one is at 7, so this box overlaps the
        // box 0..6 and the pair often leaves an area to compare.
        std::vector<PiecePlane> b = Box(Rand(g, -1, 3), Rand(g, -1, 3), Rand(g, -1, 3), 7, 7, 7);
        const IntTriangle3 t = RandomTriangle(g, round);
        const Q3 N = Cross(Q(t.B) - Q(t.A), Q(t.C) - Q(t.A));
        // Triangles without area are skipped because they keep their collinear corners, which
        // would contradict the empty result demanded below for zero area.
        if (IsZero(N))
            continue;
        for (int pair = 0; pair < 2; ++pair) {
            Polygon p;
            if (pair == 0)
                ClipTriangleToPiece(p.a, t, Slice(a));
            else
                ClipTriangleToPiecePair(p.a, t, Slice(a), Slice(b));
            const std::vector<Q3> expected =
                pair == 0 ? OracleClip(t, {&a}) : OracleClip(t, {&a, &b});
            const Q3 area = AreaVector(expected);
            const std::vector<Q3> got = p.Points();
            // The oracle may still hold a collapsed polygon here, while the clipper must report
            // nothing at all. The continue moves on to the pair run of the same round.
            if (IsZero(area)) {
                ASSERT_EQ(p.a.count, 0) << round;
                continue;
            }
            ++nonEmpty;
            // The same region: the same vector area, every corner canonical
            // and in the triangle's plane, the boundary turning
            // counter-clockwise about the normal, starting at the first
            // candidate.
            ASSERT_EQ(AreaVector(got), area) << round << " " << pair;
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_TRUE(Canonical(p.a.items[i]));
                ASSERT_EQ(Dot(N, got[i] - Q(t.A)), 0);
                const Q3& u = got[i];
                const Q3& v = got[(i + 1) % got.size()];
                const Q3& w = got[(i + 2) % got.size()];
                // The comparison is strict, so repeated or collinear corners fail with a zero
                // cross product. The area check alone would not notice them.
                ASSERT_GT(Dot(Cross(v - u, w - v), N), 0) << round;
            }
        }
    }
    // Guards against a run that passes because nearly every polygon was empty.
    EXPECT_GT(nonEmpty, 300);
}

// Entering means sharing area with the interior. A triangle lying in a face plane does not enter,
// however much of the face it covers, and the second table hands exactly those triangles to
// FaceContact.
TEST(TriangleEntersPiece, TableOfContacts)
{
    std::vector<PiecePlane> cube = Box(0, 0, 0, 4, 4, 4);
    struct Case {
        const char* what;
        IntTriangle3 t;
        bool enters;
    };
    const Case cases[] = {
        {"strictly inside", {{1, 1, 1}, {3, 1, 1}, {1, 3, 2}}, true},
        {"overlapping the top face in its plane", {{1, 1, 4}, {3, 1, 4}, {1, 3, 4}}, false},
        {"touching a corner", {{4, 4, 4}, {6, 4, 5}, {5, 6, 6}}, false},
        {"touching along an edge", {{0, 4, 4}, {4, 4, 4}, {2, 8, 8}}, false},
        {"crossing through", {{-2, 2, 2}, {6, 2, 2}, {2, 2, 9}}, true},
        {"without area, inside", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TriangleEntersPiece(Slice(cube), c.t), c.enters) << c.what;
    }
    // Triangles in the plane of the top face: overlapping it, outside it,
    // touching it along an edge or at a corner.
    const struct {
        IntTriangle3 t;
        bool overlaps;
    } onTop[] = {
        {{{1, 1, 4}, {3, 1, 4}, {1, 3, 4}}, true},
        {{{-5, -5, 4}, {9, -5, 4}, {-5, 9, 4}}, true},
        {{{5, 5, 4}, {7, 5, 4}, {5, 7, 4}}, false},
        {{{4, 0, 4}, {4, 4, 4}, {6, 2, 4}}, false},
        {{{4, 4, 4}, {6, 4, 4}, {4, 6, 4}}, false},
    };
    for (const auto& c : onTop) {
        ContactPointSet set;
        // The plane pointer refers to the same vector as the slice. Each case gets a fresh set, so
        // points from one triangle cannot fill it for the next.
        FaceContact contact{Slice(cube), c.t, &cube[4], set};
        EXPECT_EQ(contact.Test(), c.overlaps);
    }
}

TEST(TriangleEntersPiece, AgreesWithTheClippedArea)
{
    std::mt19937_64 g(19115);
    int enters = 0, not_ = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<PiecePlane> piece = RandomPiece(g);
        const IntTriangle3 t = RandomTriangle(g, round);
        const bool flat = IsZero(Cross(Q(t.B) - Q(t.A), Q(t.C) - Q(t.A)));
        // Clipping uses closed half-spaces, so a triangle lying on a face keeps a positive area.
        // It has to be excluded separately, since it touches the piece without entering.
        const bool expected = !flat && !IsZero(AreaVector(OracleClip(t, {&piece}))) && !InPiecePlane(t, piece);
        ASSERT_EQ(TriangleEntersPiece(Slice(piece), t), expected) << round;
        (expected ? enters : not_)++;
    }
    EXPECT_GT(enters, 200);
    EXPECT_GT(not_, 200);
}

TEST(ContactPointSet, CanonicalDistinctPointsUpToThree)
{
    ContactPointSet set;
    // (2, 4, 6) over -2 is (-1, -2, -3). Adding that integer point next must find the stored one,
    // so the count stays 1, and W = 1 shows the fraction was reduced with its sign moved into the
    // numerators.
    EXPECT_EQ(ContactPointSet::AddFraction(set, Fine224::FromInt32(2), Fine224::FromInt32(4), Fine224::FromInt32(6),
                                           Fine192::FromInt32(-2)),
              0);
    EXPECT_EQ(ContactPointSet::AddIntPoint(set, IntPoint3{-1, -2, -3}), 0);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(Q(set.points[0]), (Q3{-1, -2, -3}));
    EXPECT_EQ(set.points[0].W, Fine192::FromInt32(1));
    ContactPointSet::AddIntPoint(set, IntPoint3{1, 0, 0});
    ContactPointSet::AddIntPoint(set, IntPoint3{2, 0, 0});
    // The set now holds three distinct points, so a fourth one throws. The line after it shows
    // that a known point is still accepted in a full set: the search for duplicates must come
    // before the capacity check.
    EXPECT_THROW(ContactPointSet::AddIntPoint(set, IntPoint3{3, 0, 0}), KVS::EOverflow);
    EXPECT_EQ(ContactPointSet::AddIntPoint(set, IntPoint3{-1, -2, -3}), 0);
}

// The sign compares the triangle's normal with the outward normal of the face it lies on: 1 for
// the same direction, -1 for the opposite. It is 0 when the triangle is beside the face, off every
// face plane or without area.
TEST(TrianglePlaneOrientation, FacingOfATriangleOnAFace)
{
    std::vector<PiecePlane> cube = Box(0, 0, 0, 4, 4, 4);
    const struct {
        IntTriangle3 t;
        int expected;
    } cases[] = {
        {{{1, 1, 4}, {3, 1, 4}, {1, 3, 4}}, 1},
        {{{1, 1, 4}, {1, 3, 4}, {3, 1, 4}}, -1},
        {{{5, 5, 4}, {7, 5, 4}, {5, 7, 4}}, 0},
        {{{1, 1, 1}, {3, 1, 1}, {1, 3, 2}}, 0},
        {{{1, 1, 4}, {2, 2, 4}, {3, 3, 4}}, 0},
        {{{0, 1, 1}, {0, 1, 3}, {0, 3, 1}}, 1},  // on x = 0, normal -x: out of the cube
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrianglePlaneOrientation(Slice(cube), c.t), c.expected);
}

TEST(PiecesShareFace, NeighboursAcrossAFaceOnly)
{
    std::vector<PiecePlane> a = Box(0, 0, 0, 1, 1, 1);
    struct Case {
        const char* what;
        std::vector<PiecePlane> b;
        bool shared;
    };
    const Case cases[] = {
        {"side by side", Box(1, 0, 0, 2, 1, 1), true},
        {"half a face", Box(1, 0, 0, 2, 1, 2), true},
        {"along an edge", Box(1, 1, 0, 2, 2, 1), false},
        {"at a corner", Box(1, 1, 1, 2, 2, 2), false},
        {"apart", Box(3, 0, 0, 4, 1, 1), false},
    };
    for (const Case& c : cases) {
        std::vector<PiecePlane> b = c.b;
        EXPECT_EQ(PiecesShareFace(Slice(a), Slice(b)), c.shared) << c.what;
    }
    // An unbounded piece, x <= 5, that contains the whole cube. Its one boundary plane stays clear
    // of the cube, so there is no common face.
    std::vector<PiecePlane> none = {Plane(1, 0, 0, 5)};
    EXPECT_FALSE(PiecesShareFace(Slice(a), Slice(none)));
}

TEST(ClipPieceByPlane, KeepsThePlanesThatStillBoundAndMatchesTheBruteForceVolume)
{
    std::vector<PiecePlane> cube = Box(0, 0, 0, 4, 4, 4);
    struct Case {
        const char* what;
        PiecePlane E;
        size_t planes;
        bool appended;
    };
    // "cut through" drops x <= 4 and adds x <= 2, so six planes remain. x + y + z <= 11 takes off
    // just the corner with sum 12, so all six stay and E makes seven. For the piece's own plane
    // the count is unchanged but the plane moves from first to last place, E having taken over
    // from its equal.
    const Case cases[] = {
        {"piece strictly inside", Plane(1, 0, 0, 10), 6, false},
        {"cut through", Plane(1, 0, 0, 2), 6, true},
        {"cut off a corner", Plane(1, 1, 1, 11), 7, true},
        {"entirely outside", Plane(1, 0, 0, -1), 0, false},
        {"touching a face", Plane(-1, 0, 0, -4), 0, false},
        {"touching an edge", Plane(-1, -1, 0, -8), 0, false},
        {"the piece's own plane", Plane(1, 0, 0, 4), 6, true},
        {"a multiple of the piece's plane", Plane(2, 0, 0, 8), 6, true},
    };
    for (const Case& c : cases) {
        PlaneArray result{};
        ClipPieceByPlane(result, Slice(cube), c.E);
        EXPECT_EQ(size_t(result.count), c.planes) << c.what;
        // An empty result has no last plane to read, so for those cases the appended flag goes
        // unchecked.
        if (result.count > 0) {
            EXPECT_EQ(SamePlane(result.items[result.count - 1], c.E), c.appended) << c.what;
        }
        KVS::MemFree(result.items);
    }
    std::mt19937_64 g(19116);
    for (int round = 0; round < 200; ++round) {
        std::vector<PiecePlane> piece = RandomPiece(g);
        // The anchor point may lie outside the box, so the run also includes planes that miss the
        // piece.
        const PiecePlane E = RandomCut(g, -1, 7);
        PlaneArray result{};
        ClipPieceByPlane(result, Slice(piece), E);
        std::vector<QPlane> cut;
        for (const PiecePlane& p : piece)
            cut.push_back(Q(p));
        // The reference keeps all planes of the piece plus E, since redundant half-spaces do not
        // change a volume. The clipped list must give the same volume with the redundant ones
        // removed.
        cut.push_back(Q(E));
        std::vector<QPlane> kept;
        for (int32_t i = 0; i < result.count; ++i)
            kept.push_back(Q(result.items[i]));
        const mpq_class expected = PolytopeVolume(cut);
        std::vector<QPlane> whole;
        for (const PiecePlane& p : piece)
            whole.push_back(Q(p));
        // A flat piece keeps its planes though nothing has volume.
        if (PolytopeVolume(whole) != 0) {
            // A piece with volume that loses all of it must come back without planes, even if a
            // flat contact with E remains.
            if (expected == 0)
                EXPECT_EQ(result.count, 0) << round;
            else
                EXPECT_EQ(PolytopeVolume(kept), expected) << round;
        }
        KVS::MemFree(result.items);
    }
}
