/*
 * Compares integer predicates on planar triangles (containment, circumcircle membership, shared
 * circles and the circumcentre) with answers computed exactly in GMP rationals. CheckAgainstOracle
 * derives the expected results from edge signs and a rational circle, and the random box test
 * feeds it triangles from tiny and large boxes. The remaining tests cover coordinates too far
 * apart, which must throw instead of giving an answer, and small examples worked by hand.
 * Containment depends on orientation, clockwise triangles being the ones with an interior, while
 * the circle tests give the same answer for both orientations.
 */
#include <gtest/gtest.h>
#include <gmp.h>

#include <climits>
#include <optional>
#include <random>

#include "geometry/PlanarPredicates.h"

using namespace KVG;

namespace {

// Exact rational oracle for the circle through three integer points.
struct Q {
    mpq_t v;
    Q() { mpq_init(v); }
    explicit Q(long long x) : Q() { Set(x); }
    Q(const Q& o) : Q() { mpq_set(v, o.v); }
    Q& operator=(const Q& o)
    {
        mpq_set(v, o.v);
        return *this;
    }
    ~Q() { mpq_clear(v); }
    void Set(long long x)
    {
        mpz_t z;
        mpz_init(z);
        // The values passed in are int32 coordinates or the constant 2, so they fit long even
        // where it has 32 bits. An integer gives denominator 1, so the fraction needs no
        // reduction.
        mpz_set_si(z, long(x));
        mpq_set_z(v, z);
        mpz_clear(z);
    }
    friend Q operator+(const Q& a, const Q& b)
    {
        Q r;
        mpq_add(r.v, a.v, b.v);
        return r;
    }
    friend Q operator-(const Q& a, const Q& b)
    {
        Q r;
        mpq_sub(r.v, a.v, b.v);
        return r;
    }
    friend Q operator*(const Q& a, const Q& b)
    {
        Q r;
        mpq_mul(r.v, a.v, b.v);
        return r;
    }
    // b must not be zero, as GMP traps on a zero divisor. Circumcircle returns before dividing
    // when its determinant vanishes.
    friend Q operator/(const Q& a, const Q& b)
    {
        Q r;
        mpq_div(r.v, a.v, b.v);
        return r;
    }
    int Sign() const { return mpq_sgn(v); }
};

// Positive when b lies counter-clockwise of a, zero when they are parallel or one is zero.
Q Cross(const Q& ax, const Q& ay, const Q& bx, const Q& by)
{
    return ax * by - ay * bx;
}

// For a degenerate triangle the centre and r2 stay zero and mean nothing, so degenerate has to be
// read first.
struct Circle {
    bool degenerate;
    Q ox, oy, r2;
};

Circle Circumcircle(const IntTriangle2& t)
{
    const Q x0(t.A.x), y0(t.A.y), x1(t.B.x), y1(t.B.y), x2(t.C.x), y2(t.C.y);
    const Q ux = x1 - x0, uy = y1 - y0, vx = x2 - x0, vy = y2 - y0;
    const Q c = Cross(ux, uy, vx, vy);
    // The determinant is zero for collinear corners and for coinciding ones alike.
    Circle k{c.Sign() == 0, Q(), Q(), Q()};
    if (k.degenerate)
        return k;
    const Q lu = ux * ux + uy * uy, lv = vx * vx + vy * vy, two(2);
    // Solves 2u·d = |u|² and 2v·d = |v|² for the centre relative to A. For (0, 0), (10, 0), (0,
    // 10), c = 100 and lu = lv = 100, so dx = dy = 1000 / 200 = 5 and r2 = 50. Swapping B and C
    // flips numerator and divisor together, leaving the circle unchanged.
    const Q dx = (lu * vy - lv * uy) / (two * c);
    const Q dy = (lv * ux - lu * vx) / (two * c);
    k.ox = x0 + dx;
    k.oy = y0 + dy;
    k.r2 = dx * dx + dy * dy;
    return k;
}

// Sign of |q - O|² - r²: negative inside, zero on, positive outside.
int PowerSign(const Circle& k, IntPoint2 q)
{
    const Q dx = Q(q.x) - k.ox, dy = Q(q.y) - k.oy;
    return (dx * dx + dy * dy - k.r2).Sign();
}

// Positive when p is to the left of the directed line from a to b, zero on it.
int EdgeSign(IntPoint2 a, IntPoint2 b, IntPoint2 p)
{
    return Cross(Q(b.x) - Q(a.x), Q(b.y) - Q(a.y), Q(p.x) - Q(a.x), Q(p.y) - Q(a.y)).Sign();
}

std::optional<int32_t> TruncatedInt32(const Q& q)
{
    mpz_t z;
    mpz_init(z);
    // Rounds toward zero, so -3/2 becomes -1. The range is tested after rounding: a value half a
    // unit above INT32_MAX still yields INT32_MAX.
    mpz_tdiv_q(z, mpq_numref(q.v), mpq_denref(q.v));
    std::optional<int32_t> r;
    if (mpz_cmp_si(z, INT32_MIN) >= 0 && mpz_cmp_si(z, INT32_MAX) <= 0)
        r = int32_t(mpz_get_si(z));
    mpz_clear(z);
    return r;
}

void CheckAgainstOracle(const IntTriangle2& t, IntPoint2 q)
{
    // Point in triangle: no edge has q on its left.
    const int s0 = EdgeSign(t.A, t.B, q), s1 = EdgeSign(t.B, t.C, q), s2 = EdgeSign(t.C, t.A, q);
    EXPECT_EQ(t.ContainsPoint(q), s0 <= 0 && s1 <= 0 && s2 <= 0);
    EXPECT_EQ(t.ContainsPointStrictly(q), s0 < 0 && s1 < 0 && s2 < 0);

    const Circle k = Circumcircle(t);
    if (k.degenerate) {
        // Without a circle the variants disagree by design: A accepts every point, B rejects every
        // point, and the centre has no value to return.
        EXPECT_TRUE(InCircumcircleVariantA(t, q));
        EXPECT_FALSE(InCircumcircleVariantB(t, q));
        EXPECT_THROW(t.Circumcentre(), KVS::EDivisionByZero);
        return;
    }
    const int power = PowerSign(k, q);
    EXPECT_EQ(InCircumcircleVariantA(t, q), power <= 0);
    EXPECT_EQ(InCircumcircleVariantB(t, q), power < 0);
    // The same answers for the other orientation.
    const IntTriangle2 r{t.A, t.C, t.B};
    EXPECT_EQ(InCircumcircleVariantA(r, q), power <= 0);
    // The second triangle shares A and B with t, so the circles agree exactly when q is on the
    // circle. If q equals B it is degenerate, and true is still expected because its corners all
    // lie on the circle.
    EXPECT_EQ(SharesCircumcircle(t, IntTriangle2{q, t.A, t.B}), power == 0);

    const auto ox = TruncatedInt32(k.ox), oy = TruncatedInt32(k.oy);
    // A nearly collinear triangle can have its centre far outside int32, even with small
    // coordinates differences relative to the range, and then an exception is expected in place of
    // a point.
    if (ox && oy)
        EXPECT_EQ(t.Circumcentre(), (IntPoint2{*ox, *oy}));
    else
        EXPECT_THROW(t.Circumcentre(), EFineOverflow);
}

IntPoint2 RandomPoint(std::mt19937_64& g, int64_t cx, int64_t cy, int64_t half)
{
    const auto coord = [&](int64_t c) {
        // The remainder covers 0 to 2 * half, so half = 2 gives offsets -2 to 2. The clamp matters
        // for the wide test, where centre and half are both 2^30 and the top value 2^31 becomes
        // INT32_MAX.
        int64_t v = c + int64_t(g() % uint64_t(2 * half + 1)) - half;
        return int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
    };
    return IntPoint2{coord(cx), coord(cy)};
}

TEST(PlanarPredicates, AgreeWithTheOracleInTinyBoxesAndNearTheLimits)
{
    std::mt19937_64 g(19104);
    struct Box {
        int64_t cx, cy, half;
    };
    // Tiny boxes hit collinear, co-circular and boundary cases; boxes of side
    // 2^29 anywhere in the int32 range exercise the widths without leaving them.
    const Box boxes[] = {
        {0, 0, 2},
        {15360 * 7, -15360 * 3, 3},
        {INT32_MAX - 3, INT32_MIN + 3, 3},
        {0, 0, 40},
        {INT32_MAX - (1 << 28), INT32_MAX - (1 << 28), 1 << 28},
        {INT32_MIN + (1 << 28), INT32_MAX - (1 << 28), 1 << 28},
        {0, 0, 1 << 28},
    };
    for (const Box& b : boxes) {
        for (int i = 0; i < 400; ++i) {
            // Braced initialisers are evaluated left to right, so the fixed seed yields the same
            // corners with every compiler.
            const IntTriangle2 t{RandomPoint(g, b.cx, b.cy, b.half), RandomPoint(g, b.cx, b.cy, b.half),
                                 RandomPoint(g, b.cx, b.cy, b.half)};
            CheckAgainstOracle(t, RandomPoint(g, b.cx, b.cy, b.half));
            // A vertex and a point on the circle of a right triangle.
            CheckAgainstOracle(t, t.B);
        }
    }
}

TEST(PlanarPredicates, WideTrianglesThrowInsteadOfAnswering)
{
    std::mt19937_64 g(5);
    int answered = 0;
    for (int i = 0; i < 300; ++i) {
        const IntTriangle2 t{RandomPoint(g, -(1ll << 30), 0, 1ll << 30), RandomPoint(g, 1ll << 30, 0, 1ll << 30),
                             RandomPoint(g, 0, 0, 1ll << 30)};
        const IntPoint2 q = RandomPoint(g, 0, 0, 1ll << 30);
        // Subtracts in 64 bits to see whether each coordinate difference would fit int32, from
        // INT32_MIN to INT32_MAX inclusive.
        const auto differencesFit = [&](IntPoint2 a, IntPoint2 b) {
            return int64_t(a.x) - b.x >= INT32_MIN && int64_t(a.x) - b.x <= INT32_MAX &&
                   int64_t(a.y) - b.y >= INT32_MIN && int64_t(a.y) - b.y <= INT32_MAX;
        };
        const bool fit = differencesFit(t.A, t.B) && differencesFit(t.B, t.C) && differencesFit(t.C, t.A) &&
                         differencesFit(q, t.A);
        // An answer must be right and needs fitting differences. EFineOverflow is allowed when
        // they fit but the later arithmetic is too wide, and ERange is allowed just when one does
        // not fit.
        try {
            const bool in = InCircumcircleVariantA(t, q);
            ASSERT_TRUE(fit);
            const Circle k = Circumcircle(t);
            EXPECT_EQ(in, k.degenerate || PowerSign(k, q) <= 0);
            ++answered;
        } catch (const EFineOverflow&) {
            EXPECT_TRUE(fit);
        } catch (const KVS::ERange&) {
            EXPECT_FALSE(fit);
        }
    }
    EXPECT_GT(answered, 0);
}

TEST(PlanarPredicates, OutsideCoordinatesAreRefusedWithRange)
{
    const IntTriangle2 far{{INT32_MIN, 0}, {INT32_MAX, 0}, {0, 10}};
    EXPECT_THROW(far.ContainsPoint(IntPoint2{0, 1}), KVS::ERange);
    EXPECT_THROW(InCircumcircleVariantB(far, IntPoint2{0, 1}), KVS::ERange);
    const IntTriangle2 t{{10, 0}, {10, 10}, {20, 0}};
    EXPECT_THROW(t.ContainsPoint(IntPoint2{INT32_MIN, 0}), KVS::ERange);
    // The triangle is only 5 wide, but -5 - INT32_MAX = -2147483652 is below INT32_MIN, so the
    // query point alone causes the refusal.
    EXPECT_THROW(InCircumcircleVariantA(IntTriangle2{{INT32_MAX, 0}, {INT32_MAX, 5}, {INT32_MAX - 5, 0}},
                                        IntPoint2{-5, 0}),
                 KVS::ERange);
}

TEST(PlanarPredicates, WorkedExamples)
{
    const IntTriangle2 cw{{0, 0}, {0, 10}, {10, 0}};
    struct PointCase {
        IntPoint2 p;
        bool closed, open;
    };
    for (const PointCase& c : {PointCase{{2, 2}, true, true}, PointCase{{5, 5}, true, false},
                               PointCase{{0, 0}, true, false}, PointCase{{20, 20}, false, false},
                               PointCase{{-1, 1}, false, false}}) {
        EXPECT_EQ(cw.ContainsPoint(c.p), c.closed) << c.p.x << "," << c.p.y;
        EXPECT_EQ(cw.ContainsPointStrictly(c.p), c.open) << c.p.x << "," << c.p.y;
    }
    // With the corners reversed even the corner (0, 0) is refused, being to the left of the edge
    // from (10, 0) to (0, 10).
    const IntTriangle2 ccw{{0, 0}, {10, 0}, {0, 10}};
    EXPECT_FALSE(ccw.ContainsPoint(IntPoint2{2, 2}));
    EXPECT_FALSE(ccw.ContainsPoint(IntPoint2{0, 0}));
    EXPECT_FALSE(ccw.ContainsPointStrictly(IntPoint2{2, 2}));
    const IntTriangle2 line{{0, 0}, {1, 1}, {2, 2}};
    // All three edges lie on one line, so the closed test accepts any point on it, even beyond the
    // corners, and the strict test accepts none.
    EXPECT_TRUE(line.ContainsPoint(IntPoint2{5, 5}));
    EXPECT_FALSE(line.ContainsPoint(IntPoint2{5, 4}));
    EXPECT_FALSE(line.ContainsPointStrictly(IntPoint2{1, 1}));

    struct CircleCase {
        IntPoint2 q;
        bool closed, open;
    };
    // Both triangles have centre (5, 5) and r² = 50. (9, 9) is at squared distance 32, (-1, 5) at
    // 36, (10, 10) at exactly 50 and (11, 11) at 72.
    for (const IntTriangle2& t : {ccw, cw}) {
        for (const CircleCase& c :
             {CircleCase{{5, 5}, true, true}, CircleCase{{9, 9}, true, true}, CircleCase{{-1, 5}, true, true},
              CircleCase{{10, 10}, true, false}, CircleCase{{0, 0}, true, false}, CircleCase{{11, 11}, false, false},
              CircleCase{{20, 0}, false, false}}) {
            EXPECT_EQ(InCircumcircleVariantA(t, c.q), c.closed) << c.q.x << "," << c.q.y;
            EXPECT_EQ(InCircumcircleVariantB(t, c.q), c.open) << c.q.x << "," << c.q.y;
        }
    }
    EXPECT_TRUE(SharesCircumcircle(ccw, IntTriangle2{{10, 10}, {0, 0}, {10, 0}}));
    EXPECT_FALSE(SharesCircumcircle(ccw, IntTriangle2{{10, 10}, {0, 0}, {9, 9}}));
    EXPECT_TRUE(TrianglesCocircular(ccw, IntTriangle2{{10, 10}, {0, 0}, {10, 0}}));

    EXPECT_EQ(ccw.Circumcentre(), (IntPoint2{5, 5}));
    EXPECT_EQ((IntTriangle2{{0, 0}, {3, 0}, {0, 3}}).Circumcentre(), (IntPoint2{1, 1}));
    // The exact centre is (-1.5, -1.5). Rounding down would give -2, so this case pins rounding
    // toward zero.
    EXPECT_EQ((IntTriangle2{{0, 0}, {-3, 0}, {0, -3}}).Circumcentre(), (IntPoint2{-1, -1}));
    EXPECT_EQ((IntTriangle2{{-7, 2}, {5, 9}, {3, -4}}).Circumcentre(), (IntPoint2{0, 3}));
    EXPECT_THROW((IntTriangle2{{0, 0}, {1, 1}, {2, 2}}).Circumcentre(), KVS::EDivisionByZero);
    EXPECT_THROW((IntTriangle2{{4, 4}, {4, 4}, {4, 4}}).Circumcentre(), KVS::EDivisionByZero);
}

} // namespace
