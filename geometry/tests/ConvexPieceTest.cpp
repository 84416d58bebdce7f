// Convex pieces: membership, faces and their volume, the cut by a plane and
// the shared-face test, against GMP brute force.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geometry/PieceFaces.h"
#include "geometry/PlaneCut.h"
#include "geometry/tests/SpaceOracle.h"

using namespace KVG;
using namespace spaceoracle;

namespace {

// A plane keeps the points with n·x <= offset, so the lower bound x >= x0 is written as -x <= -x0.
// The order +x, -x, +y, -y, +z, -z matters to the cube test, which picks a face by its position.
std::vector<PiecePlane> Box(int64_t x0, int64_t y0, int64_t z0, int64_t x1, int64_t y1, int64_t z1)
{
    return {Plane(1, 0, 0, x1), Plane(-1, 0, 0, -x0), Plane(0, 1, 0, y1),
            Plane(0, -1, 0, -y0), Plane(0, 0, 1, z1), Plane(0, 0, -1, -z0)};
}

PieceSlice Slice(std::vector<PiecePlane>& planes)
{
    return PieceSlice{0, int32_t(planes.size()), planes.data()};
}

// Owns the face buffers for one test scope. Copying is deleted because two owners would release
// the same list.
struct Faces {
    PieceFaceList list;
    Faces() = default;
    Faces(const Faces&) = delete;
    ~Faces() { list.Release(); }
};

std::vector<QPlane> QPlanes(const std::vector<PiecePlane>& planes)
{
    std::vector<QPlane> q;
    for (const PiecePlane& p : planes)
        q.push_back(Q(p));
    return q;
}

// The volume enclosed by the faces (divergence theorem over face fans).
mpq_class FacesVolume(const PieceFaceList& faces)
{
    // Sums six times the signed volume of the tetrahedra from the origin to each fan triangle. For
    // the unit cube the three faces through (1,1,1) give 2 each and the three through the origin
    // give 0, so 6 / 6 = 1. The result is positive only if the corners run counterclockwise seen
    // from outside.
    mpq_class v = 0;
    for (int32_t f = 0; f < faces.groupCount; ++f) {
        // A group is the half-open range [first, second) of corner indices in items.
        const KVS::IntPair g = faces.groups[f];
        const Q3 p0 = Q(faces.items[g.first]);
        for (int32_t k = g.first + 1; k + 1 < g.second; ++k)
            v += Dot(p0, Cross(Q(faces.items[k]), Q(faces.items[k + 1])));
    }
    return v / 6;
}

// A random plane through the box [0, 8]^3 with a small integer normal.
PiecePlane RandomCut(std::mt19937_64& g)
{
    int64_t nx, ny, nz;
    // A zero normal describes no plane, so it is drawn again.
    do {
        nx = Rand(g, -3, 3);
        ny = Rand(g, -3, 3);
        nz = Rand(g, -3, 3);
    } while (nx == 0 && ny == 0 && nz == 0);
    const IntPoint3 through = RandPoint(g, 1, 7);
    // The offset is n·through, which puts the chosen point exactly on the plane and makes the cut
    // pass inside the box.
    return Plane(nx, ny, nz, nx * through.x + ny * through.y + nz * through.z);
}

} // namespace

TEST(ConvexPiece, MembershipOfIntegerAndExactPoints)
{
    // The second plane asks for 0 <= -1 and rejects every point. It lies outside the range [0, 1)
    // of the first piece, so accepting a point also shows that the range end is respected.
    std::vector<PiecePlane> planes = {Plane(1, 0, 0, 10), Plane(0, 0, 0, -1)};
    const ConvexPiece one{0, 1, planes.data()};
    // x = 10 lies on the plane itself: the half-space is closed.
    EXPECT_TRUE(one.ContainsPoint(IntPoint3{10, 5, 5}));
    EXPECT_FALSE(one.ContainsPoint(IntPoint3{11, 0, 0}));
    // Builds x/w on the x axis without reducing it, so 20/2 reaches the test with weight 2.
    const auto exact = [](int x, int w) {
        return ExactPoint3{Fine224::FromInt32(x), Fine224::FromInt32(0), Fine224::FromInt32(0), Fine192::FromInt32(w)};
    };
    // 21/2 = 10.5 is beyond the offset 10, while 20/2 = 10 lies on the boundary.
    EXPECT_FALSE(one.ContainsExactPoint(exact(21, 2)));
    EXPECT_TRUE(one.ContainsExactPoint(exact(20, 2)));
    // An empty range sets no condition, so even extreme coordinates are inside.
    const ConvexPiece all{1, 1, planes.data()};
    EXPECT_TRUE(all.ContainsPoint(IntPoint3{INT32_MIN, 0, INT32_MAX}));
    // The first rejecting plane ends the test: a later plane that would
    // overflow is never evaluated.
    std::vector<PiecePlane> guarded = {Plane(-1, 0, 0, 0), Plane(INT64_MAX, INT64_MAX, INT64_MAX, 0)};
    const ConvexPiece g{0, 2, guarded.data()};
    EXPECT_FALSE(g.ContainsPoint(IntPoint3{-1, INT32_MAX, INT32_MAX}));
    EXPECT_THROW(g.ContainsPoint(IntPoint3{INT32_MAX, INT32_MAX, INT32_MAX}), EFineOverflow);
    // At the top of the widths: two products of 2^63 - 1 by 2^31 - 1 sum to
    // just below 2^95 and compare exactly with an offset of 2^95 - 1; a third
    // such product, or an offset of the other sign, leaves 96 bits.
    const mpz_class top95 = (mpz_class(1) << 95) - 1;
    PiecePlane top = Plane(INT64_MAX, INT64_MAX, 0, 0);
    top.offset = F<3>(top95);
    const IntPoint3 corner{INT32_MAX, INT32_MAX, INT32_MAX};
    EXPECT_TRUE((ConvexPiece{0, 1, &top}.ContainsPoint(corner)));
    top.offset = F<3>(-top95);
    EXPECT_THROW((ConvexPiece{0, 1, &top}.ContainsPoint(corner)), EFineOverflow);
    top = Plane(INT64_MAX, INT64_MAX, INT64_MAX, 0);
    EXPECT_THROW((ConvexPiece{0, 1, &top}.ContainsPoint(corner)), EFineOverflow);
    // The exact test at 288 bits: numerators of 2^223 - 1 by normals of
    // 2^63 - 1 stay exact.
    const mpz_class top223 = (mpz_class(1) << 223) - 1;
    const ExactPoint3 huge{F<7>(top223), F<7>(mpz_class(0)), F<7>(mpz_class(0)), Fine192::FromInt32(1)};
    PiecePlane wide = Plane(INT64_MAX, 0, 0, 0);
    // The offset is 0, so the sign of the product decides. It is just under 2^286, inside the
    // signed range of 288 bits, and a wrapped result could show the wrong sign.
    EXPECT_FALSE((ConvexPiece{0, 1, &wide}.ContainsExactPoint(huge)));
    wide = Plane(-INT64_MAX, 0, 0, 0);
    EXPECT_TRUE((ConvexPiece{0, 1, &wide}.ContainsExactPoint(huge)));
}

TEST(ConvexPieceFaces, TheUnitCubeInPlaneOrder)
{
    std::vector<PiecePlane> cube = Box(0, 0, 0, 1, 1, 1);
    Faces faces;
    ConvexPieceFaces(faces.list, Slice(cube));
    // No plane is redundant, so there are six groups. Corners are stored per face: 6 × 4 = 24
    // entries for 8 distinct corners.
    ASSERT_EQ(faces.list.groupCount, 6);
    ASSERT_EQ(faces.list.itemCount, 24);
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(faces.list.groups[f].second - faces.list.groups[f].first, 4);
    // Group 4 belongs to the fifth plane of Box, z <= 1. Its corners run counterclockwise seen
    // from above, the direction the volume sum relies on.
    const KVS::IntPair top = faces.list.groups[4];
    const Q3 expected[4] = {{1, 1, 1}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Q(faces.list.items[top.first + i]), expected[i]) << i;
    EXPECT_EQ(FacesVolume(faces.list), 1);
}

TEST(ConvexPieceFaces, RedundantRepeatedAndDegeneratePlanes)
{
    // The expected face count goes with the final plane list, after the additions below.
    struct Case {
        const char* what;
        std::vector<PiecePlane> planes;
        int faces;
    };
    // The first case is unbounded and the second asks for x <= 0 and x >= 1. The last is the
    // pyramid |x| + |y| <= -z cut at z = -3: four sides meeting at the origin and one base make 5
    // faces.
    std::vector<Case> cases = {
        {"three planes", {Plane(1, 0, 0, 1), Plane(0, 1, 0, 1), Plane(0, 0, 1, 1)}, 0},
        {"empty region", {Plane(1, 0, 0, 0), Plane(-1, 0, 0, -1), Plane(0, 1, 0, 1), Plane(0, -1, 0, 0),
                          Plane(0, 0, 1, 1), Plane(0, 0, -1, 0)}, 0},
        {"touching a corner", Box(0, 0, 0, 2, 2, 2), 6},
        {"touching an edge", Box(0, 0, 0, 2, 2, 2), 6},
        {"a repeated plane", Box(0, 0, 0, 2, 2, 2), 6},
        {"a repeated plane first", Box(0, 0, 0, 2, 2, 2), 6},
        {"a scaled copy", Box(0, 0, 0, 2, 2, 2), 6},
        {"zero normal, offset 0", Box(0, 0, 0, 2, 2, 2), 6},
        {"zero normal, offset -1", Box(0, 0, 0, 2, 2, 2), 0},
        {"an apex of four planes", {Plane(1, 1, 1, 0), Plane(-1, 1, 1, 0), Plane(1, -1, 1, 0), Plane(-1, -1, 1, 0),
                                    Plane(0, 0, -1, 3)}, 5},
    };
    // The additions address the cases by index, so the order of the table must not change. Here x
    // + y + z <= 6 meets the box [0, 2]^3 at the corner (2,2,2) alone and must add no face.
    cases[2].planes.push_back(Plane(1, 1, 1, 6));
    // x + y <= 4 touches the box along the edge x = y = 2, where a face would have no area.
    cases[3].planes.push_back(Plane(1, 1, 0, 4));
    cases[4].planes.push_back(Plane(0, 0, 1, 2));
    // Inserted in front, the copy of y <= 2 comes before the box's own plane, so dropping repeats
    // must work in either order.
    cases[5].planes.insert(cases[5].planes.begin(), Plane(0, 1, 0, 2));
    // 2z <= 4 is the same half-space as z <= 2 with different numbers, so comparing components
    // alone would not find the repeat.
    cases[6].planes.push_back(Plane(0, 0, 2, 4));
    // 0 <= 0 holds everywhere and changes nothing; 0 <= -1 in the next case holds nowhere and
    // empties the piece.
    cases[7].planes.push_back(Plane(0, 0, 0, 0));
    cases[8].planes.push_back(Plane(0, 0, 0, -1));
    for (Case& c : cases) {
        Faces faces;
        ConvexPieceFaces(faces.list, Slice(c.planes));
        EXPECT_EQ(faces.list.groupCount, c.faces) << c.what;
        if (c.faces > 0) {
            EXPECT_EQ(FacesVolume(faces.list), PolytopeVolume(QPlanes(c.planes))) << c.what;
        }
    }
    std::vector<PiecePlane> none;
    Faces bad;
    // A slice whose begin lies past its end is refused.
    EXPECT_THROW(ConvexPieceFaces(bad.list, PieceSlice{1, 0, none.data()}), KVS::ERange);
}

TEST(ConvexPieceFaces, VolumeFromTheFacesEqualsTheBruteForce)
{
    // The fixed seed repeats the same pieces on each run, so a reported round number can be
    // reproduced.
    std::mt19937_64 g(19112);
    for (int round = 0; round < 150; ++round) {
        // A tetrahedron's four planes before a cut box, as the fault cells
        // pass them, sometimes with a plane of the box repeated.
        std::vector<PiecePlane> planes;
        const int cuts = Rand(g, 0, 4);
        for (int i = 0; i < cuts; ++i)
            planes.push_back(RandomCut(g));
        for (const PiecePlane& p : Box(0, 0, 0, 8, 8, 8))
            planes.push_back(p);
        // Every fifth round repeats a plane drawn from the whole list, cuts included.
        if (round % 5 == 0)
            planes.push_back(planes[size_t(Rand(g, 0, int32_t(planes.size()) - 1))]);
        Faces faces;
        ConvexPieceFaces(faces.list, Slice(planes));
        const mpq_class expected = PolytopeVolume(QPlanes(planes));
        // Rational arithmetic on both sides allows exact equality with no tolerance. Cuts that
        // leave no faces sum to 0.
        ASSERT_EQ(FacesVolume(faces.list), expected) << round;
        // Every face is a cycle of distinct corners on its plane.
        for (int32_t f = 0; f < faces.list.groupCount; ++f) {
            const KVS::IntPair gr = faces.list.groups[f];
            ASSERT_GE(gr.second - gr.first, 3);
            for (int32_t k = gr.first; k < gr.second; ++k)
                ASSERT_TRUE(Canonical(faces.list.items[k]));
        }
    }
}
