/*
 * Checks fixed-width vector arithmetic and homogeneous points against GMP integers. Random
 * operands are converted to GMP, the expected value is computed there without a width limit, and
 * the result is converted back for comparison or the operation must throw when the value does not
 * fit. Output vectors are preset with markers to show that a throwing operation leaves them alone.
 * Worked examples then pin the ends of the ranges, and the last part checks reduction to lowest
 * terms and the making of points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/tests/FineOracle.h"
#include "geometry/FineVec3.h"
#include "geometry/RationalPoints.h"

using namespace KVG;
using fineoracle::Fits;
using fineoracle::FromHalves;
using fineoracle::Mpz;
using fineoracle::ToHalves;

namespace {

// N counts 32-bit halves, so FineInt<N> has 32N bits. Z and F are inverse to each other for values
// that fit.
template <uint32_t N>
Mpz Z(const FineInt<N>& v)
{
    return FromHalves(v.h, N);
}

// The value must fit in N halves; the tests check with Fits first wherever that is not certain.
template <uint32_t N>
FineInt<N> F(const Mpz& z)
{
    FineInt<N> r{};
    const auto h = ToHalves(z, N);
    std::copy(h.begin(), h.end(), r.h);
    return r;
}

Mpz Pow2(unsigned k)
{
    Mpz p;
    mpz_setbit(p.get(), k);
    return p;
}

Mpz Neg(const Mpz& a)
{
    Mpz r;
    mpz_neg(r.get(), a.get());
    return r;
}

Mpz Add(const Mpz& a, const Mpz& b)
{
    Mpz r;
    mpz_add(r.get(), a.get(), b.get());
    return r;
}

Mpz Sub(const Mpz& a, const Mpz& b)
{
    Mpz r;
    mpz_sub(r.get(), a.get(), b.get());
    return r;
}

Mpz Mul(const Mpz& a, const Mpz& b)
{
    Mpz r;
    mpz_mul(r.get(), a.get(), b.get());
    return r;
}

template <uint32_t N>
FineInt<N> Random(std::mt19937_64& g)
{
    FineInt<N> r{};
    fineoracle::RandomHalves(r.h, N, g);
    return r;
}

template <uint32_t N>
FineVec3<N> RandomVec(std::mt19937_64& g)
{
    return FineVec3<N>{Random<N>(g), Random<N>(g), Random<N>(g)};
}

// A marker that must survive a throwing operation.
template <uint32_t N>
FineInt<N> Marker()
{
    // A small value that a real result is very unlikely to equal by chance.
    return FineInt<N>::FromInt32(12345);
}

// One checked step of the oracle: the exact value, or "overflowed".
struct Checked {
    Mpz value;
    bool overflow = false;
};

template <uint32_t W>
void Step(Checked& c, const Mpz& v)
{
    c.value = v;
    if (!Fits(v, W))
        c.overflow = true;
}

template <uint32_t N, uint32_t M>
void CheckCross(std::mt19937_64& g, int rounds)
{
    // A product of N and M halves fits in N + M halves, so R is the natural result width.
    constexpr uint32_t R = N + M;
    for (int i = 0; i < rounds; ++i) {
        const FineVec3<N> a = RandomVec<N>(g);
        const FineVec3<M> b = RandomVec<M>(g);
        const Mpz ex = Sub(Mul(Z(a.y), Z(b.z)), Mul(Z(a.z), Z(b.y)));
        const Mpz ey = Sub(Mul(Z(a.z), Z(b.x)), Mul(Z(a.x), Z(b.z)));
        const Mpz ez = Sub(Mul(Z(a.x), Z(b.y)), Mul(Z(a.y), Z(b.x)));
        FineVec3<R> out{Marker<R>(), Marker<R>(), Marker<R>()};
        // All three components are examined before the call, because the operation either delivers
        // the whole vector or throws and leaves the output as it was.
        if (Fits(ex, R) && Fits(ey, R) && Fits(ez, R)) {
            a.Cross(out, b);
            EXPECT_EQ(out.x, F<R>(ex));
            EXPECT_EQ(out.y, F<R>(ey));
            EXPECT_EQ(out.z, F<R>(ez));
        } else {
            EXPECT_THROW(a.Cross(out, b), EFineOverflow);
            EXPECT_EQ(out.x, Marker<R>());
            EXPECT_EQ(out.z, Marker<R>());
        }
    }
}

template <uint32_t N, uint32_t M>
void CheckDot(std::mt19937_64& g, int rounds)
{
    constexpr uint32_t R = N + M;
    for (int i = 0; i < rounds; ++i) {
        const FineVec3<N> a = RandomVec<N>(g);
        const FineVec3<M> b = RandomVec<M>(g);
        // The first partial sum is checked on its own.
        const Mpz partial = Add(Mul(Z(a.x), Z(b.x)), Mul(Z(a.y), Z(b.y)));
        const Mpz total = Add(partial, Mul(Z(a.z), Z(b.z)));
        FineInt<R> out = Marker<R>();
        if (Fits(partial, R) && Fits(total, R)) {
            a.Dot(out, b);
            EXPECT_EQ(out, F<R>(total));
        } else {
            EXPECT_THROW(a.Dot(out, b), EFineOverflow);
            EXPECT_EQ(out, Marker<R>());
        }
    }
}

template <uint32_t N, uint32_t M>
void CheckScale(std::mt19937_64& g, int rounds)
{
    constexpr uint32_t R = N + M;
    for (int i = 0; i < rounds; ++i) {
        const FineVec3<N> v = RandomVec<N>(g);
        const FineInt<M> s = Random<M>(g);
        FineVec3<R> out;
        // A component is one product, at most 2^(32R - 2) in size, so scaling cannot overflow and
        // needs no throwing branch.
        v.Scale(out, s);
        EXPECT_EQ(out.x, F<R>(Mul(Z(v.x), Z(s))));
        EXPECT_EQ(out.y, F<R>(Mul(Z(v.y), Z(s))));
        EXPECT_EQ(out.z, F<R>(Mul(Z(v.z), Z(s))));
    }
}

TEST(FineVec3, CrossDotAndScaleAgreeWithTheOracleAtEveryWidthInUse)
{
    // The template arguments are operand widths in halves: CheckScale<77, 76> multiplies 2464 by
    // 2432 bits. The wider the numbers, the fewer the rounds.
    std::mt19937_64 g(19101);
    CheckCross<13, 2>(g, 60);
    CheckCross<13, 19>(g, 30);
    CheckCross<19, 13>(g, 30);
    CheckCross<13, 13>(g, 30);
    CheckCross<1, 2>(g, 200);
    CheckDot<13, 13>(g, 60);
    CheckDot<15, 13>(g, 60);
    CheckDot<2, 1>(g, 200);
    CheckDot<3, 1>(g, 200);
    CheckDot<2, 2>(g, 200);
    CheckDot<2, 4>(g, 200);
    CheckDot<1, 1>(g, 200);
    CheckDot<5, 5>(g, 100);
    CheckScale<7, 6>(g, 30);
    CheckScale<13, 6>(g, 30);
    CheckScale<26, 6>(g, 20);
    CheckScale<32, 6>(g, 20);
    CheckScale<13, 26>(g, 20);
    CheckScale<39, 26>(g, 10);
    CheckScale<65, 12>(g, 10);
    CheckScale<77, 76>(g, 10);
    CheckScale<1, 4>(g, 100);
}

TEST(FineVec3, ComponentSumsAndDifferencesAreCheckedAsAWhole)
{
    std::mt19937_64 g(77);
    for (int i = 0; i < 300; ++i) {
        const FineVec3<4> a = RandomVec<4>(g), b = RandomVec<4>(g);
        const Mpz sx = Add(Z(a.x), Z(b.x)), sy = Add(Z(a.y), Z(b.y)), sz = Add(Z(a.z), Z(b.z));
        FineVec3<4> out{Marker<4>(), Marker<4>(), Marker<4>()};
        // One component out of range is enough to refuse the whole sum, and x must then still hold
        // its marker even if its own sum would have fitted.
        if (Fits(sx, 4) && Fits(sy, 4) && Fits(sz, 4)) {
            a.Add128(out, b);
            EXPECT_EQ(out, (FineVec3<4>{F<4>(sx), F<4>(sy), F<4>(sz)}));
        } else {
            EXPECT_THROW(a.Add128(out, b), EFineOverflow);
            EXPECT_EQ(out.x, Marker<4>());
        }
        const FineVec3<5> c = RandomVec<5>(g), d = RandomVec<5>(g);
        const Mpz dx = Sub(Z(c.x), Z(d.x)), dy = Sub(Z(c.y), Z(d.y)), dz = Sub(Z(c.z), Z(d.z));
        FineVec3<5> diff;
        if (Fits(dx, 5) && Fits(dy, 5) && Fits(dz, 5)) {
            // The 160-bit difference follows the same rule: one component that does not fit makes
            // the whole operation throw.
            c.Sub160(diff, d);
            EXPECT_EQ(diff, (FineVec3<5>{F<5>(dx), F<5>(dy), F<5>(dz)}));
        } else {
            EXPECT_THROW(c.Sub160(diff, d), EFineOverflow);
        }
    }
}

TEST(FineVec3, WorkedExamples)
{
    // Fine416Sub at the top and the bottom of its width.
    FineInt<13> d;
    // (2^415 - 1) - (-1) = 2^415 is one past the top of 416 bits, while -2^415 - 0 is the lowest
    // value and still fits.
    EXPECT_THROW(Fine416Sub(d, F<13>(Sub(Pow2(415), Mpz(1))), F<13>(Mpz(-1))), EFineOverflow);
    EXPECT_EQ(Fine416Sub(d, F<13>(Neg(Pow2(415))), F<13>(Mpz(0))), F<13>(Neg(Pow2(415))));
    // Products at full width never overflow.
    FineInt<52> p;
    // The largest possible product, (-2^831)^2 = 2^1662, lies below the limit 2^1663 of 1664 bits.
    EXPECT_EQ(Fine832Mul(p, F<26>(Neg(Pow2(831))), F<26>(Neg(Pow2(831)))), F<52>(Pow2(1662)));
    FineInt<153> big;
    // 2463 + 2431 = 4894, so the unequal widths give 2^4894 in 4896 bits.
    Fine2464MulBy2432(big, F<77>(Neg(Pow2(2463))), F<76>(Neg(Pow2(2431))));
    EXPECT_TRUE(Fine4896Equal(big, F<153>(Pow2(4894))));
    // Equality throws rather than answering when the difference leaves 128 bits.
    EXPECT_THROW(Fine128Equal(F<4>(Sub(Pow2(127), Mpz(1))), F<4>(Mpz(-1))), EFineOverflow);
    EXPECT_TRUE(Fine128Equal(F<4>(Mpz(-99)), F<4>(Mpz(-99))));
    // Absolute values.
    Fine192 abs;
    // The lowest value has no positive counterpart in the same width, so its absolute value
    // throws.
    EXPECT_THROW(Fine192Abs(abs, F<6>(Neg(Pow2(191)))), EFineOverflow);
    EXPECT_EQ(Fine192Abs(abs, F<6>(Mpz(-1))), F<6>(Mpz(1)));
    Fine128 abs128;
    EXPECT_THROW(Fine128Abs(abs128, F<4>(Neg(Pow2(127)))), EFineOverflow);
    EXPECT_EQ(Fine128Abs(abs128, F<4>(Mpz(-1))), F<4>(Mpz(1)));
    EXPECT_TRUE(Fine128Greater(F<4>(Mpz(3)), F<4>(Mpz(-3))));
    EXPECT_FALSE(Fine128Greater(F<4>(Mpz(3)), F<4>(Mpz(3))));

    // Cross products of unit vectors, and of a vector with itself.
    const FineVec3<13> ex = FineVec3<13>::FromInt64(1, 0, 0), ey = FineVec3<13>::FromInt64(0, 1, 0);
    FineVec3<26> c;
    // The operations return their output, which allows the call to stand inside the comparison.
    EXPECT_EQ(ex.Cross(c, ey), (FineVec3<26>::FromInt64(0, 0, 1)));
    const FineVec3<13> v = FineVec3<13>::FromInt64(-7, 123456789, 5);
    EXPECT_EQ(v.Cross(c, v), (FineVec3<26>::FromInt64(0, 0, 0)));
    const IntVec3 iz = ToFineVec3(IntPoint3{0, 0, 1});
    FineVec3<3> c96;
    // The operands have different widths, 32 and 64 bits, and z × x = y.
    EXPECT_EQ(iz.Cross(c96, ToFineVec3(IntNormal3{1, 0, 0})), (FineVec3<3>::FromInt64(0, 1, 0)));

    // A dot product whose first partial sum overflows throws even though the
    // total would fit.
    const FineVec3<13> top{F<13>(Neg(Pow2(415))), F<13>(Neg(Pow2(415))), F<13>(Neg(Pow2(415)))};
    // The first two products are 2^830 each and sum to 2^831, one past the top of 832 bits. The
    // third is -2^830 + 2^415 and would bring the total down to 2^830 + 2^415, which fits.
    const FineVec3<13> w{F<13>(Neg(Pow2(415))), F<13>(Neg(Pow2(415))), F<13>(Sub(Pow2(415), Mpz(1)))};
    FineInt<26> dot;
    EXPECT_THROW(top.Dot(dot, w), EFineOverflow);

    // (2^62, 2^62, 0)·(2, 2, 0) = 2^64 fits 96 bits.
    const Int64Vec3 a{F<2>(Pow2(62)), F<2>(Pow2(62)), F<2>(Mpz(0))};
    FineInt<3> d96;
    EXPECT_EQ(a.Dot(d96, ToFineVec3(IntPoint3{2, 2, 0})), F<3>(Pow2(64)));
    // Squared lengths of int32 vectors.
    FineInt<2> len;
    // 2^62 + 2^62 = 2^63 is one too many for int64; the next line gives 9 + 16 + 144 = 169.
    EXPECT_THROW(ToFineVec3(IntPoint3{INT32_MIN, INT32_MIN, 0}).LengthSquared(len), EFineOverflow);
    EXPECT_EQ(ToFineVec3(IntPoint3{3, 4, 12}).LengthSquared(len), F<2>(Mpz(169)));

    // Scaling a numerator by W = 1 sign-extends it.
    const FineVec3<7> numer{F<7>(Mpz(-5)), F<7>(Sub(Pow2(223), Mpz(1))), F<7>(Mpz(0))};
    FineVec3<13> scaled;
    // The result grows from 7 to 13 halves, so -5 has to fill the six new ones with its sign.
    numer.Scale(scaled, FineInt<6>::FromInt32(1));
    EXPECT_EQ(scaled, (FineVec3<13>{F<13>(Mpz(-5)), F<13>(Sub(Pow2(223), Mpz(1))), F<13>(Mpz(0))}));
    // Both entry forms of the int32 by 128-bit scaling.
    FineVec3<5> s1, s2;
    // Negative, zero and largest components together; the last gives (2^31 - 1) × 2^100, which
    // needs more than 128 bits and fits in 160.
    const IntVec3 iv = ToFineVec3(IntPoint3{-3, 0, INT32_MAX});
    iv.Scale(s1, F<4>(Pow2(100)));
    FineVec3<5>::Scale(s2, iv, F<4>(Pow2(100)));
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(s1.z, F<5>(Mul(Mpz(INT32_MAX), Pow2(100))));
}

// ---------------------------------------------------------------------------
// Lowest terms

template <class Point>
void CheckReduce(const Point& in, std::mt19937_64& g)
{
    (void)g;
    constexpr uint32_t N = decltype(in.X)::kHalves;
    // The gcd is gathered over all four coordinates. A zero coordinate does not change it, but
    // four zeros would make it 0 and the divisions below invalid, so callers must not pass such a
    // point.
    Mpz gcd;
    mpz_gcd(gcd.get(), Z(in.X).get(), Z(in.Y).get());
    mpz_gcd(gcd.get(), gcd.get(), Z(in.Z).get());
    mpz_gcd(gcd.get(), gcd.get(), Z(in.W).get());
    Point p = in;
    p.Reduce();
    Mpz q;
    // The division is exact, so truncation loses nothing, and as the gcd is positive the signs
    // stay.
    mpz_tdiv_q(q.get(), Z(in.X).get(), gcd.get());
    EXPECT_EQ(p.X, F<N>(q));
    mpz_tdiv_q(q.get(), Z(in.Y).get(), gcd.get());
    EXPECT_EQ(p.Y, F<N>(q));
    mpz_tdiv_q(q.get(), Z(in.Z).get(), gcd.get());
    EXPECT_EQ(p.Z, F<N>(q));
    mpz_tdiv_q(q.get(), Z(in.W).get(), gcd.get());
    // The weight is one half narrower than the numerators.
    EXPECT_EQ(p.W, F<N - 1>(q));
}

// Points with a planted common factor, from tiny values to the top of the
// widths; the most negative numerator is avoided (it has its own test).
template <class Point>
void ReduceAgainstOracle(std::mt19937_64& g)
{
    constexpr uint32_t N = decltype(Point::X)::kHalves;
    for (int i = 0; i < 200; ++i) {
        Point p;
        // Kind 0 draws tiny values, kind 1 wide ones, and kind 2 wide ones with a factor that also
        // contains 2^20.
        const int kind = i % 3;
        const auto draw = [&](uint32_t halves) {
            Mpz v;
            if (kind == 0) {
                // Values from -6 to 6, so zeros and small shared factors are frequent.
                v = Mpz(long(g() % 13) - 6);
            } else {
                FineInt<N> r = Random<N>(g);
                v = Z(r);
                // Cuts the value down to the target width less 40 bits. The planted factor is at
                // most 60 × 2^20, below 2^26, so the product fits.
                mpz_tdiv_q_2exp(v.get(), v.get(), 32 * (N - halves) + 40);
            }
            return v;
        };
        Mpz factor(long(1 + g() % 60));
        if (kind == 2)
            mpz_mul_2exp(factor.get(), factor.get(), 20);
        p.X = F<N>(Mul(draw(N), factor));
        p.Y = F<N>(Mul(draw(N), factor));
        p.Z = F<N>(Mul(draw(N), factor));
        Mpz w = draw(N - 1);
        // Reduce refuses a negative weight; zero is allowed.
        mpz_abs(w.get(), w.get());
        p.W = F<N - 1>(Mul(w, factor));
        // A point of four zeros has no common divisor and is tested separately.
        if (p.X.IsZero() && p.Y.IsZero() && p.Z.IsZero() && p.W.IsZero())
            continue;
        CheckReduce(p, g);
    }
}

TEST(HomogeneousReduction, AgreesWithTheOracleForEveryPointWidth)
{
    std::mt19937_64 g(19102);
    ReduceAgainstOracle<RationalPoint3N96>(g);
    ReduceAgainstOracle<RationalPoint3N128>(g);
    ReduceAgainstOracle<RationalPoint3>(g);
    ReduceAgainstOracle<HomogeneousPoint3<7, 6>>(g);
}

TEST(HomogeneousReduction, WorkedExamplesAndFailures)
{
    struct Case {
        long in[4];
        long out[4];
    };
    // Zeros do not count towards the divisor: (0, 0, 5, 10) is divided by 5. A zero weight is
    // accepted too, as (4, 6, 0, 0) becomes (2, 3, 0, 0), and negative numerators keep their sign.
    const Case cases[] = {
        {{6, 4, 2, 2}, {3, 2, 1, 1}},    {{-6, 4, 2, 2}, {-3, 2, 1, 1}}, {{0, 0, 5, 10}, {0, 0, 1, 2}},
        {{0, 0, 0, 7}, {0, 0, 0, 1}},    {{4, 6, 0, 0}, {2, 3, 0, 0}},   {{3, 5, 7, 2}, {3, 5, 7, 2}},
        {{-9, 0, 12, 0}, {-3, 0, 4, 0}},
    };
    for (const Case& c : cases) {
        RationalPoint3N96 p{Fine96::FromInt64(c.in[0]), Fine96::FromInt64(c.in[1]), Fine96::FromInt64(c.in[2]),
                            Fine64::FromInt64(c.in[3])};
        p.Reduce();
        EXPECT_EQ(p, (RationalPoint3N96{Fine96::FromInt64(c.out[0]), Fine96::FromInt64(c.out[1]),
                                        Fine96::FromInt64(c.out[2]), Fine64::FromInt64(c.out[3])}))
            << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.in[3];
        // The same case again at 224 and 192 bits, since narrow and wide points must agree.
        ExactPoint3 e{Fine224::FromInt64(c.in[0]), Fine224::FromInt64(c.in[1]), Fine224::FromInt64(c.in[2]),
                      Fine192::FromInt64(c.in[3])};
        e.Reduce();
        EXPECT_EQ(e.X, Fine224::FromInt64(c.out[0]));
        EXPECT_EQ(e.W, Fine192::FromInt64(c.out[3]));
    }

    RationalPoint3 zero{};
    EXPECT_THROW(zero.Reduce(), KVS::EDivisionByZero);

    // All coordinates share the factor 2, yet the lowest numerator -2^159 makes Reduce throw, and
    // the point must stay as it was.
    RationalPoint3 low{F<5>(Neg(Pow2(159))), F<5>(Mpz(2)), F<5>(Mpz(0)), F<4>(Mpz(2))};
    const RationalPoint3 before = low;
    EXPECT_THROW(low.Reduce(), EFineOverflow);
    EXPECT_EQ(low, before);

    // A negative weight would never let the divisor search end.
    RationalPoint3N128 negative{F<4>(Mpz(1)), F<4>(Mpz(1)), F<4>(Mpz(1)), F<3>(Mpz(-2))};
    EXPECT_THROW(negative.Reduce(), KVS::ERange);

    // The top of the width reduces without overflow.
    ExactPoint3 top{F<7>(Sub(Pow2(223), Mpz(1))), F<7>(Mpz(0)), F<7>(Mpz(0)), F<6>(Mpz(1))};
    const ExactPoint3 same = top;
    top.Reduce();
    EXPECT_TRUE(ExactPoint3::Equals(top, same));
    // The numerator 2^223 - 2 and the weight 2 share the factor 2, leaving (2^222 - 1) / 1.
    ExactPoint3 even{F<7>(Sub(Pow2(223), Pow2(1))), F<7>(Mpz(0)), F<7>(Mpz(0)), F<6>(Mpz(2))};
    even.Reduce();
    EXPECT_EQ(even.X, F<7>(Sub(Pow2(222), Mpz(1))));
    EXPECT_EQ(even.W, F<6>(Mpz(1)));
}

TEST(RationalPoint3, MakeAndFromIntPoint)
{
    // make goes through the normalising constructor function, while point stores its four values
    // as given and serves as the expected result.
    const auto make = [](long x, long y, long z, long w) {
        return RationalPoint3::Make(F<5>(Mpz(x)), F<5>(Mpz(y)), F<5>(Mpz(z)), F<4>(Mpz(w)));
    };
    const auto point = [](long x, long y, long z, long w) {
        return RationalPoint3{F<5>(Mpz(x)), F<5>(Mpz(y)), F<5>(Mpz(z)), F<4>(Mpz(w))};
    };
    // The signs flip to (-3, 6, -9, 3) because of the negative weight, then 3 is divided out.
    EXPECT_EQ(make(3, -6, 9, -3), point(-1, 2, -3, 1));
    EXPECT_EQ(make(0, 0, 0, 5), point(0, 0, 0, 1));
    EXPECT_EQ(make(10, 4, -2, 6), point(5, 2, -1, 3));
    EXPECT_THROW(make(0, 0, 0, 0), KVS::EDivisionByZero);
    // The flip can fail on either side: here on the numerator -2^159, below on the weight -2^127.
    EXPECT_THROW(RationalPoint3::Make(F<5>(Neg(Pow2(159))), F<5>(Mpz(0)), F<5>(Mpz(0)), F<4>(Mpz(-1))),
                 EFineOverflow);
    EXPECT_THROW(RationalPoint3::Make(F<5>(Mpz(1)), F<5>(Mpz(0)), F<5>(Mpz(0)), F<4>(Neg(Pow2(127)))), EFineOverflow);
    EXPECT_EQ(RationalPoint3::FromIntPoint(IntPoint3{-5, 0, 7}), point(-5, 0, 7, 1));
    // The int32 extremes are widened before use, so even INT32_MIN passes unchanged with weight 1.
    EXPECT_EQ(RationalPoint3::FromIntPoint(IntPoint3{INT32_MIN, INT32_MAX, 0}),
              point(long(INT32_MIN), long(INT32_MAX), 0, 1));
}

} // namespace
