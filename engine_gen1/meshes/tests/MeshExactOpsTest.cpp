/*
 * Checks the exact integer helpers for meshes on small inputs whose results can be worked out by
 * hand, and at the limits of their ranges. Pt and Big build the wide operands. Points carry a
 * weight W, so several cases give the same place with W other than 1, where code that ignored W
 * would answer differently. Where an operation can fail, the tests also fix which exception it
 * throws.
 */
#include <gtest/gtest.h>

#include <climits>

#include "engine_gen1/meshes/MeshExactOps.h"
#include "geometry/ExactOps.h"

using namespace KVG;

namespace {

// The point meant is (x / w, y / w, z / w), so fractions can be given exactly: (10, 20, 30) with w
// = 2 is (5, 10, 15).
ExactPoint3 Pt(int64_t x, int64_t y, int64_t z, int64_t w = 1)
{
    return ExactPoint3{Fine224::FromInt64(x), Fine224::FromInt64(y), Fine224::FromInt64(z), Fine192::FromInt64(w)};
}

FineInt<11> Big(int64_t v)
{
    return FineInt<11>::FromInt64(v);
}

} // namespace

TEST(MeshExactOps, CrossAndDotProductsAreExact)
{
    EXPECT_EQ(ExactCross3D({1, 0, 0}, {0, 1, 0}), (IntNormal3{0, 0, 1}));
    EXPECT_EQ(ExactCross3D({2, 3, 5}, {7, 11, 13}), (IntNormal3{3 * 13 - 5 * 11, 5 * 7 - 2 * 13, 2 * 11 - 3 * 7}));
    // The products are exact, and int32 operands keep even the widest
    // difference inside int64.
    const IntNormal3 big = ExactCross3D({0, INT_MIN, INT_MIN}, {0, INT_MAX, INT_MIN});
    // This is 2^62 + (2^62 - 2^31) = 2^63 - 2^31, still below the int64 limit. The casts widen
    // before multiplying, since the products would overflow int.
    EXPECT_EQ(big.nx, int64_t(INT_MIN) * INT_MIN - int64_t(INT_MIN) * INT_MAX);
    EXPECT_EQ(big.ny, 0);
    EXPECT_EQ(big.nz, 0);
    const FineVec3<8> c = CrossInt32ByFine224({1, 0, 0}, FineVec3<7>::FromInt64(0, 1, 0));
    EXPECT_EQ(c, FineVec3<8>::FromInt64(0, 0, 1));
    EXPECT_EQ(DotInt32ByFine224(FineVec3<7>::FromInt64(2, 3, 4), {5, -6, 7}), Fine256::FromInt64(10 - 18 + 28));
    // The result grows by the width of the narrow factor: 256 + 64 = 320 bits here, and 224 + 64 =
    // 288 bits, or nine words, on the next line.
    EXPECT_EQ(DotFine256ByInt64(FineVec3<8>::FromInt64(2, 3, 4), {5, -6, 7}), Fine320::FromInt64(20));
    EXPECT_EQ(DotInt64ByFine224({5, -6, 7}, FineVec3<7>::FromInt64(2, 3, 4)), FineInt<9>::FromInt64(20));
    EXPECT_EQ(ScaleByW({3, -4, 5}, Fine192::FromInt64(7)), FineVec3<7>::FromInt64(21, -28, 35));
}

TEST(MeshExactOps, QuotientAndNarrowing)
{
    // The quotient is cut towards zero: -3.5 becomes -3, not -4.
    EXPECT_EQ(Fine352Div(Big(-7), Big(2)), Big(-3));
    EXPECT_THROW(Fine352Div(Big(1), Big(0)), KVS::EDivisionByZero);
    EXPECT_EQ(Fine352ToInt32(Big(INT_MIN)), INT_MIN);
    EXPECT_EQ(Fine352ToInt32(Big(INT_MAX)), INT_MAX);
    EXPECT_THROW(Fine352ToInt32(Big(int64_t(1) << 31)), EFineOverflow);
    Fine320 top{};
    for (uint32_t& h : top.h)
        h = 0xFFFFFFFFu;
    // The last word is the highest, and its top bit is the sign. With that bit clear and all
    // others set this is the largest positive value, so adding 1 must throw.
    top.h[9] = 0x7FFFFFFFu;
    EXPECT_THROW(Fine320Add(top, Fine320::FromInt32(1)), EFineOverflow);
}

TEST(MeshExactOps, FacetFromFineTriangle)
{
    // Nine different magnitudes, so that a swapped vertex or coordinate shows up.
    const ExactFacet f = ExactFacetFromFineTriangle({{1, 2, 3}, {-4, 5, 6}, {7, 8, -9}});
    EXPECT_TRUE(SameExactPoint(f.V0, Pt(1, 2, 3)));
    EXPECT_TRUE(SameExactPoint(f.V1, Pt(-4, 5, 6)));
    EXPECT_TRUE(SameExactPoint(f.V2, Pt(7, 8, -9)));
}

TEST(MeshExactOps, PointsOnSegmentsAndEdges)
{
    const IntPoint3 p0{0, 0, 0}, p1{10, 20, 30};
    // Only the first end of the edge is varied; the second stays at p0, which itself does not
    // count as inside.
    const auto inside = [&](const ExactPoint3& a) { return ExactPointInsideFineSegment(ExactEdge{a, Pt(0, 0, 0)}, p0, p1); };
    EXPECT_FALSE(inside(Pt(0, 0, 0)));
    EXPECT_FALSE(inside(Pt(10, 20, 30)));
    EXPECT_TRUE(inside(Pt(10, 20, 30, 2)));  // the midpoint as halves
    EXPECT_TRUE(inside(Pt(1, 2, 3)));
    EXPECT_FALSE(inside(Pt(11, 22, 33)));    // beyond p1
    EXPECT_FALSE(inside(Pt(-1, -2, -3)));    // before p0
    EXPECT_FALSE(inside(Pt(1, 2, 4)));       // off the line

    const ExactEdge e{Pt(0, 0, 0), Pt(4, 4, 0)};
    EXPECT_TRUE(ExactPointInsideEdge(Pt(2, 2, 0), e));
    // This is (3, 3, 0); read without the weight, it would lie beyond the end at (4, 4, 0).
    EXPECT_TRUE(ExactPointInsideEdge(Pt(6, 6, 0, 2), e));
    EXPECT_FALSE(ExactPointInsideEdge(Pt(4, 4, 0), e));
    EXPECT_FALSE(ExactPointInsideEdge(Pt(5, 5, 0), e));
    // The line test has no ends: it accepts a point past the edge as well as the end points that
    // the inside test refuses.
    EXPECT_TRUE(ExactPointOnEdgeLine(Pt(5, 5, 0), e));
    EXPECT_TRUE(ExactPointOnEdgeLine(Pt(0, 0, 0), e));
    EXPECT_FALSE(ExactPointOnEdgeLine(Pt(5, 4, 0), e));
}

TEST(MeshExactOps, LocateOnFaultTriangle)
{
    const IntTriangle3 t{{0, 0, 0}, {100, 0, 0}, {0, 0, 100}};
    const LayoutTriangle L{{0.25f, 0.5f}, {1.0f, 0.5f}, {0.25f, 1.5f}};
    LayoutPoint at{-7.0f, -7.0f};

    // Corner P1: C1 = 2^31 - 1, C2 = 0, in float arithmetic.
    ASSERT_TRUE(LocateOnFaultTriangle(t, L, Pt(100, 0, 0), at));
    // A float cannot hold 2^31 - 1 and rounds it to 2^31, so the corner comes out exactly at u =
    // 1.
    const float c1 = float(INT_MAX);
    const float expectU = ((L.L1.u - L.L0.u) * c1 + L.L0.u * 2147483648.0f - (L.L0.u - L.L2.u) * 0.0f) *
                          (1.0f / 2147483648.0f);
    EXPECT_EQ(at.u, expectU);
    EXPECT_EQ(at.v, 0.5f);

    // A point inside, given with W = 4: weights 1/4 and 1/2.
    ASSERT_TRUE(LocateOnFaultTriangle(t, L, Pt(100, 0, 200, 4), at));
    // The point is (25, 0, 50), so u = 0.4375 and v = 1.
    EXPECT_NEAR(at.u, 0.25f + 0.75f * 0.25f, 1e-6);
    EXPECT_NEAR(at.v, 0.5f + 1.0f * 0.5f, 1e-6);

    // On a side: found.
    EXPECT_TRUE(LocateOnFaultTriangle(t, L, Pt(50, 0, 50), at));
    // Off the plane and outside the triangle: not found, position kept.
    at = LayoutPoint{-7.0f, -7.0f};
    EXPECT_FALSE(LocateOnFaultTriangle(t, L, Pt(10, 1, 10), at));
    EXPECT_FALSE(LocateOnFaultTriangle(t, L, Pt(60, 0, 60), at));
    EXPECT_FALSE(LocateOnFaultTriangle(t, L, Pt(-1, 0, 10), at));
    EXPECT_EQ(at.u, -7.0f);
    EXPECT_EQ(at.v, -7.0f);

    // A triangle without area finds every point and cannot weigh it.
    EXPECT_THROW(LocateOnFaultTriangle({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, L, Pt(3, 3, 3), at),
                 KVS::EDivisionByZero);
}

TEST(MeshExactOps, Edge2DAppend)
{
    KVS::DynArray<Edge2D> a;
    // Append returns the index of the new entry.
    EXPECT_EQ(Edge2DArray::Append(a, {1, 2}, {3, 4}), 0);
    EXPECT_EQ(Edge2DArray::Append(a, {5, 6}, {7, 8}), 1);
    EXPECT_EQ(a.items[1].ax, 5.0f);
    EXPECT_EQ(a.items[1].by, 8.0f);
    EXPECT_EQ(a.items[0].bx, 3.0f);
    KVS::DynArrayClear(a);
}

// Links across faults carry one fault number, counted over the entries in
// order, and it names the entry and the fault inside it.
TEST(MeshExactOps, FaultNumbersOfLinks)
{
    // Numbers from 10 upwards stand for faults, so 12 gives fault 2 and 10 gives fault 0. Either
    // place of the link may hold it, and INT_MAX means that no fault is crossed.
    EXPECT_EQ(CrossedFault(10, {3, 3}), INT_MAX);
    EXPECT_EQ(CrossedFault(10, {3, 12}), 2);
    EXPECT_EQ(CrossedFault(10, {10, 4}), 0);
    EXPECT_EQ(CrossedFault(10, {3, 7}), INT_MAX);
}
