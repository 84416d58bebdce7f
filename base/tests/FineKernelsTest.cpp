#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "base/FineKernels.h"
#include "base/tests/FineOracle.h"

using namespace KVG;
using fineoracle::Fits;
using fineoracle::FromHalves;
using fineoracle::Mpz;
using fineoracle::ToHalves;

namespace {

template <uint32_t N>
Mpz Z(const FineInt<N>& v)
{
    return FromHalves(v.h, N);
}

template <uint32_t N>
FineInt<N> F(const Mpz& z)
{
    FineInt<N> r;
    const auto h = ToHalves(z, N);
    std::copy(h.begin(), h.end(), r.h);
    return r;
}

RationalPoint2 Point(long x, long y, long w)
{
    return RationalPoint2{Fine96::FromInt64(x), Fine96::FromInt64(y), Fine64::FromInt64(w)};
}

void ExpectPoint(const RationalPoint2& p, long x, long y, long w)
{
    EXPECT_EQ(p.X, Fine96::FromInt64(x));
    EXPECT_EQ(p.Y, Fine96::FromInt64(y));
    EXPECT_EQ(p.W, Fine64::FromInt64(w));
}

// Lowest terms: no common factor above 1 among |X|, |Y|, |W|.
bool LowestTerms(const RationalPoint2& p)
{
    Mpz g;
    mpz_gcd(g.get(), Z(p.X).get(), Z(p.Y).get());
    mpz_gcd(g.get(), g.get(), Z(p.W).get());
    return mpz_cmp_ui(g.get(), 1) == 0;
}

TEST(IntTriangle3Kernels, NormalIsTheExactCrossProduct)
{
    const IntTriangle3 unit{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(unit.Normal(), (IntNormal3{0, 0, 1}));
    const IntTriangle3 reversed{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    EXPECT_EQ(reversed.Normal(), (IntNormal3{0, 0, -1}));

    std::mt19937_64 g(0x5eed1107);
    for (int i = 0; i < 300; ++i) {
        auto c = [&] { return int32_t(g()) >> 1; };  // pairwise differences fit in int32
        const IntTriangle3 t{{c(), c(), c()}, {c(), c(), c()}, {c(), c(), c()}};
        const __int128 d1x = t.B.x - int64_t(t.A.x), d1y = t.B.y - int64_t(t.A.y), d1z = t.B.z - int64_t(t.A.z);
        const __int128 d2x = t.C.x - int64_t(t.A.x), d2y = t.C.y - int64_t(t.A.y), d2z = t.C.z - int64_t(t.A.z);
        const IntNormal3 n = t.Normal();
        EXPECT_EQ(n.nx, int64_t(d1y * d2z - d1z * d2y));
        EXPECT_EQ(n.ny, int64_t(d1z * d2x - d1x * d2z));
        EXPECT_EQ(n.nz, int64_t(d1x * d2y - d1y * d2x));
    }

    // A coordinate difference that leaves int32 would wrap: it is an overflow.
    const IntTriangle3 wide{{INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}, {0, 1, 0}};
    EXPECT_THROW(wide.Normal(), EFineOverflow);
}

TEST(IntTriangle3Kernels, CoplanarityIsExactToOneFineUnit)
{
    // The plane 3x + 5y + 7z = 0 through large coordinates.
    const IntTriangle3 t{{0, 0, 0}, {700000000, 0, -300000000}, {0, 700000000, -500000000}};
    // A second triangle of the same plane, far outside the first one.
    const IntTriangle3 far{{-700000000, 1400000000, -700000000}, {-7, -14, 13}, {1050000000, -700000000, 50000000}};
    ASSERT_EQ(3LL * far.C.x + 5LL * far.C.y + 7LL * far.C.z, 0);
    EXPECT_TRUE(t.IsCoplanarWith(far));
    EXPECT_TRUE(t.IsCoplanarWith(t));
    for (int k = 0; k < 3; ++k) {
        for (int axis = 0; axis < 3; ++axis) {
            IntTriangle3 off = far;
            IntPoint3& v = k == 0 ? off.A : k == 1 ? off.B : off.C;
            (axis == 0 ? v.x : axis == 1 ? v.y : v.z) += 1;
            EXPECT_FALSE(t.IsCoplanarWith(off)) << k << " " << axis;
        }
    }
}

TEST(RationalPoint2Kernels, ReduceTable)
{
    struct Row { long x, y, w, rx, ry, rw; };
    const Row rows[] = {
        {6, 9, 3, 2, 3, 1},   {0, 0, 5, 0, 0, 1},     {4, -6, 1, 4, -6, 1}, {-12, 0, 8, -3, 0, 2},
        {0, 10, 4, 0, 5, 2},  {14, 21, 0, 2, 3, 0},   {0, -9, 0, 0, -1, 0}, {7, 7, 7, 1, 1, 1},
        // A negative W keeps its sign; the divisor is found on its magnitude.
        {4, 6, -2, 2, 3, -1}, {3, 5, -2, 3, 5, -2},
    };
    for (const Row& r : rows) {
        RationalPoint2 p = Point(r.x, r.y, r.w);
        p.Reduce();
        ExpectPoint(p, r.rx, r.ry, r.rw);
    }
    RationalPoint2 zero = Point(0, 0, 0);
    EXPECT_THROW(zero.Reduce(), KVS::EDivisionByZero);

    RationalPoint2 extreme = Point(0, 2, 2);
    extreme.X.h[2] = 0x80000000u;  // X = -2^95 has no 96-bit magnitude
    const RationalPoint2 before = extreme;
    EXPECT_THROW(extreme.Reduce(), EFineOverflow);
    EXPECT_EQ(extreme.X, before.X);
    EXPECT_EQ(extreme.W, before.W);
}

TEST(RationalPoint2Kernels, ReduceGivesLowestTermsOfTheSameValue)
{
    std::mt19937_64 g(0x5eed0207);
    for (int i = 0; i < 400; ++i) {
        // X = f·x, Y = f·y, W = f·w with a random common factor f.
        const int64_t f = int64_t(1 + g() % (uint64_t(1) << (g() % 40)));
        const int64_t w = int64_t(g() % (uint64_t(INT64_MAX) / uint64_t(f)));
        Mpz x(long(int64_t(g()) >> (g() % 63))), y(long(int64_t(g()) >> (g() % 63)));
        if (g() % 5 == 0)
            mpz_set_ui(x.get(), 0);
        mpz_mul_si(x.get(), x.get(), long(f));
        mpz_mul_si(y.get(), y.get(), long(f));
        RationalPoint2 p{F<3>(x), F<3>(y), Fine64::FromInt64(w * f)};
        if (p.X.IsZero() && p.Y.IsZero() && p.W.IsZero())
            continue;
        const RationalPoint2 in = p;
        p.Reduce();
        EXPECT_TRUE(LowestTerms(p));
        // Same value: X'·W = X·W' and Y'·W = Y·W', and the common factor is
        // exactly what was divided out.
        Mpz l, r;
        mpz_mul(l.get(), Z(p.X).get(), Z(in.W).get());
        mpz_mul(r.get(), Z(in.X).get(), Z(p.W).get());
        EXPECT_EQ(mpz_cmp(l.get(), r.get()), 0);
        mpz_mul(l.get(), Z(p.Y).get(), Z(in.W).get());
        mpz_mul(r.get(), Z(in.Y).get(), Z(p.W).get());
        EXPECT_EQ(mpz_cmp(l.get(), r.get()), 0);
        Mpz gin;
        mpz_gcd(gin.get(), Z(in.X).get(), Z(in.Y).get());
        mpz_gcd(gin.get(), gin.get(), Z(in.W).get());
        mpz_mul(l.get(), Z(p.W).get(), gin.get());
        EXPECT_EQ(mpz_cmp(l.get(), Z(in.W).get()), 0);
    }
}

TEST(IntersectLines, Examples)
{
    ExpectPoint(IntersectLinesRational({0, 0}, {4, 4}, {0, 4}, {4, 0}), 2, 2, 1);
    ExpectPoint(IntersectLinesRational({0, 0}, {3, 0}, {1, 1}, {1, -2}), 1, 0, 1);
    ExpectPoint(IntersectLinesRational({0, 0}, {3, 1}, {0, 1}, {1, 0}), 3, 1, 4);
    // Parallel lines: a reduced direction with W = 0.
    const RationalPoint2 dir = IntersectLinesRational({0, 0}, {2, 2}, {0, 1}, {3, 4});
    EXPECT_TRUE(dir.W.IsZero());
    EXPECT_EQ(Z(dir.X).Str(), Z(dir.Y).Str());
    EXPECT_TRUE(LowestTerms(dir));
    EXPECT_THROW(IntersectLinesRational({0, 0}, {2, 2}, {5, 5}, {-1, -1}), KVS::EDivisionByZero);
}

// The exact intersection by Cramer's rule in GMP rationals.
TEST(IntersectLines, AgreesWithExactRationalsOnRandomSegments)
{
    std::mt19937_64 g(0x5eed0307);
    mpq_t s, px, py, t;
    mpq_inits(s, px, py, t, nullptr);
    for (int i = 0; i < 1500; ++i) {
        const int shift = (i % 3 == 0) ? 58 : (i % 3 == 1) ? 33 : 32;
        auto c = [&] { return int32_t(int64_t(g()) >> shift); };  // ±32, ±2^30 or full int32
        const IntPoint2 p0{c(), c()}, p1{c(), c()}, q0{c(), c()}, q1{c(), c()};
        const int64_t d[2] = {int64_t(p1.x) - p0.x, int64_t(p1.y) - p0.y};
        const int64_t w[2] = {int64_t(q0.x) - p0.x, int64_t(q0.y) - p0.y};
        const int64_t e[2] = {int64_t(q1.x) - q0.x, int64_t(q1.y) - q0.y};
        bool wraps = false;
        for (int64_t v : {d[0], d[1], w[0], w[1], e[0], e[1]})
            wraps |= v < INT32_MIN || v > INT32_MAX;
        if (wraps) {
            EXPECT_THROW(IntersectLinesRational(p0, p1, q0, q1), EFineOverflow);
            continue;
        }
        Mpz den, num, tmp;
        mpz_set_si(den.get(), long(d[0]));
        mpz_mul_si(den.get(), den.get(), long(e[1]));
        mpz_set_si(tmp.get(), long(d[1]));
        mpz_mul_si(tmp.get(), tmp.get(), long(e[0]));
        mpz_sub(den.get(), den.get(), tmp.get());  // cross(d, e)
        mpz_set_si(num.get(), long(w[0]));
        mpz_mul_si(num.get(), num.get(), long(e[1]));
        mpz_set_si(tmp.get(), long(w[1]));
        mpz_mul_si(tmp.get(), tmp.get(), long(e[0]));
        mpz_sub(num.get(), num.get(), tmp.get());  // cross(w, e): the parameter on s
        if (mpz_sgn(den.get()) == 0) {
            // Parallel: the direction num_t·e with num_t = cross(w, d), which
            // vanishes when q0 lies on the line of s (or either segment is a
            // point): then nothing is left to reduce.
            const __int128 numT = __int128(w[0]) * d[1] - __int128(w[1]) * d[0];
            if (numT == 0 || (e[0] == 0 && e[1] == 0)) {
                EXPECT_THROW(IntersectLinesRational(p0, p1, q0, q1), KVS::EDivisionByZero);
            } else {
                const RationalPoint2 r = IntersectLinesRational(p0, p1, q0, q1);
                EXPECT_TRUE(r.W.IsZero());
                EXPECT_TRUE(LowestTerms(r));
                Mpz l, rr;
                mpz_mul_si(l.get(), Z(r.X).get(), long(e[1]));
                mpz_mul_si(rr.get(), Z(r.Y).get(), long(e[0]));
                EXPECT_EQ(mpz_cmp(l.get(), rr.get()), 0);
            }
            continue;
        }
        mpq_set_num(s, num.get());
        mpq_set_den(s, den.get());
        if (mpz_sgn(den.get()) < 0) {
            mpz_neg(mpq_numref(s), mpq_numref(s));
            mpz_neg(mpq_denref(s), mpq_denref(s));
        }
        mpq_canonicalize(s);
        // P = p0 + s·d
        mpq_set_si(t, long(d[0]), 1);
        mpq_mul(px, s, t);
        mpq_set_si(t, p0.x, 1);
        mpq_add(px, px, t);
        mpq_set_si(t, long(d[1]), 1);
        mpq_mul(py, s, t);
        mpq_set_si(t, p0.y, 1);
        mpq_add(py, py, t);

        const RationalPoint2 r = IntersectLinesRational(p0, p1, q0, q1);
        ASSERT_TRUE(r.W.IsPositive());
        ASSERT_TRUE(LowestTerms(r));
        // Lowest terms with W > 0 is unique: X/W and Y/W are the canonical
        // fractions of the exact coordinates over the common denominator.
        Mpz lx, ly;
        mpz_mul(lx.get(), mpq_numref(px), Z(r.W).get());
        mpz_mul(tmp.get(), Z(r.X).get(), mpq_denref(px));
        ASSERT_EQ(mpz_cmp(lx.get(), tmp.get()), 0) << i;
        mpz_mul(ly.get(), mpq_numref(py), Z(r.W).get());
        mpz_mul(tmp.get(), Z(r.Y).get(), mpq_denref(py));
        ASSERT_EQ(mpz_cmp(ly.get(), tmp.get()), 0) << i;
    }
    mpq_clears(s, px, py, t, nullptr);
}

TEST(IntTriangle2Kernels, ScaledOffsetIsExactAndChecked)
{
    const RationalPoint2 p = Point(7, -3, 4);
    const FineVec2<3> d = RationalPoint2::ScaledOffset({2, 5}, p);
    EXPECT_EQ(d.x, Fine96::FromInt32(1));
    EXPECT_EQ(d.y, Fine96::FromInt32(23));

    RationalPoint2 big = Point(0, 0, INT64_MAX);
    big.X.h[2] = 0x80000000u;  // -2^95
    EXPECT_THROW(RationalPoint2::ScaledOffset({INT32_MAX, 0}, big), EFineOverflow);
}

// Oracle form of the edge metric, exact in GMP.
Mpz Metric(const IntTriangle2& t, const Mpz& dx, const Mpz& dy)
{
    const IntPoint2 from[3] = {t.A, t.B, t.C}, to[3] = {t.B, t.C, t.A};
    Mpz sum, c, tmp;
    for (int k = 0; k < 3; ++k) {
        mpz_mul_si(c.get(), dy.get(), long(to[k].x) - from[k].x);
        mpz_mul_si(tmp.get(), dx.get(), long(to[k].y) - from[k].y);
        mpz_sub(c.get(), c.get(), tmp.get());
        mpz_addmul(sum.get(), c.get(), c.get());
    }
    return sum;
}

TEST(IntTriangle2Kernels, EdgeMetricAgreesWithGmpUpToTheExtremes)
{
    // The three edge products sum to zero, so the metric stays below
    // 2·(2^127)² = 2^255 for every offset and every triangle whose coordinate
    // differences fit in int32: the checked sums must never throw there.
    std::mt19937_64 g(0x5eed0407);
    for (int i = 0; i < 600; ++i) {
        // Every third case at the extremes (coordinates ±2^30, offsets near
        // ±2^95).
        const bool extreme = i % 3 == 0;
        auto c = [&] { return extreme ? ((g() & 1) ? (1 << 30) - 1 : -(1 << 30)) : int32_t(int64_t(g()) >> 33); };
        const IntTriangle2 t{{c(), c()}, {c(), c()}, {c(), c()}};
        FineVec2<3> d;
        fineoracle::RandomHalves(d.x.h, 3, g);
        fineoracle::RandomHalves(d.y.h, 3, g);
        if (extreme) {
            d.x.h[2] = (g() & 1) ? 0x7FFFFFFFu : 0x80000000u;
            d.y.h[2] = (g() & 1) ? 0x7FFFFFFFu : 0x80000000u;
        }
        const Mpz exact = Metric(t, Z(d.x), Z(d.y));
        ASSERT_TRUE(Fits(exact, 8));
        EXPECT_EQ(Z(t.EdgeMetric(d)).Str(), exact.Str()) << i;
    }
    const IntTriangle2 wide{{INT32_MIN, 0}, {INT32_MAX, 0}, {0, 0}};
    EXPECT_THROW(wide.EdgeMetric(FineVec2<3>{Fine96::FromInt32(1), Fine96::FromInt32(1)}), EFineOverflow);
}

IntPoint2 OracleNearest(const IntTriangle2& t, const RationalPoint2& p)
{
    const IntPoint2 v[3] = {t.A, t.B, t.C};
    int best = 0;
    Mpz bestMetric;
    for (int k = 0; k < 3; ++k) {
        Mpz dx, dy;
        mpz_mul_si(dx.get(), Z(p.W).get(), v[k].x);
        mpz_sub(dx.get(), dx.get(), Z(p.X).get());
        mpz_mul_si(dy.get(), Z(p.W).get(), v[k].y);
        mpz_sub(dy.get(), dy.get(), Z(p.Y).get());
        const Mpz m = Metric(t, dx, dy);
        const int cmp = k == 0 ? -1 : mpz_cmp(m.get(), bestMetric.get());
        if (cmp < 0 || (cmp == 0 && (v[k].y < v[best].y || (v[k].y == v[best].y && v[k].x < v[best].x)))) {
            best = k;
            bestMetric = m;
        }
    }
    return v[best];
}

TEST(IntTriangle2Kernels, NearestVertexTiesGoToSmallerYThenSmallerX)
{
    struct Row { IntTriangle2 t; RationalPoint2 p; IntPoint2 want; };
    const Row rows[] = {
        // Mirror-symmetric about x = 0: A and B tie, equal y, smaller x wins.
        {{{-5, 0}, {5, 0}, {0, 10}}, Point(0, 0, 1), {-5, 0}},
        // Mirror-symmetric about y = 0: the smaller y wins.
        {{{0, 5}, {0, -5}, {10, 0}}, Point(0, 0, 1), {0, -5}},
        {{{0, 0}, {10, 0}, {0, 10}}, Point(17, 3, 2), {10, 0}},
        // Degenerate: two identical vertices and a collinear third, all at
        // the same metric; the identical pair is nearest by y and is returned
        // whatever its place in the vertex order.
        {{{0, 0}, {0, 0}, {10, 10}}, Point(3, 1, 1), {0, 0}},
        {{{0, 0}, {10, 10}, {0, 0}}, Point(3, 1, 1), {0, 0}},
        {{{10, 10}, {0, 0}, {0, 0}}, Point(3, 1, 1), {0, 0}},
        {{{4, 4}, {4, 4}, {4, 4}}, Point(0, 0, 1), {4, 4}},
    };
    for (const Row& row : rows) {
        IntPoint2 v[3] = {row.t.A, row.t.B, row.t.C};
        std::sort(v, v + 3, [](IntPoint2 a, IntPoint2 b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        do {  // every vertex order gives the same answer
            const IntTriangle2 t{v[0], v[1], v[2]};
            const IntPoint2 got = t.NearestVertex(row.p);
            EXPECT_EQ(got, row.want) << got.x << "," << got.y;
        } while (std::next_permutation(v, v + 3, [](IntPoint2 a, IntPoint2 b) {
            return a.x != b.x ? a.x < b.x : a.y < b.y;
        }));
    }

    std::mt19937_64 g(0x5eed0507);
    for (int i = 0; i < 400; ++i) {
        auto c = [&] { return int32_t(int64_t(g()) >> (i % 2 ? 60 : 36)); };
        IntTriangle2 t{{c(), c()}, {c(), c()}, {c(), c()}};
        if (i % 7 == 0)
            t.C = t.A;
        RationalPoint2 p = Point(c(), c(), 1 + long(g() % 9));
        EXPECT_EQ(t.NearestVertex(p), OracleNearest(t, p)) << i;
    }
}

} // namespace
