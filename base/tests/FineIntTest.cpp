/*
 * Checks multi-word signed integer arithmetic, stored as 32-bit halves with the lowest first in
 * two's complement, against exact GMP results. The oracle tests draw operands from a seeded
 * generator, run the raw routines, compute the same value in GMP, and compare both the overflow
 * flag and the wrapped halves. The edge tests pin hand-picked cases such as the most negative
 * value, unsupported widths and truncating division. The wrapper tests cover the typed layer,
 * where a raised flag turns into an exception and the destination must keep its old value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/FineInt.h"
#include "base/tests/FineOracle.h"

using namespace KVG;
using fineoracle::Fits;
using fineoracle::FromHalves;
using fineoracle::Halves;
using fineoracle::Mpz;
using fineoracle::Operands;
using fineoracle::ToHalves;

namespace {

using Value = std::vector<uint32_t>;

const uint32_t kWidths[] = {1, 2, 3, 4, 6, 7, 8, 10, 29, 57};
const uint32_t kMixedWidths[] = {1, 2, 3, 4, 6, 7, 8, 10};
// Outputs are filled with this pattern before a call, so a half that the routine failed to write,
// or wrote although it refused the operands, shows up in the comparison.
constexpr uint32_t kSentinel = 0xA5A5A5A5u;

std::string Show(const Value& v)
{
    return FromHalves(v.data(), uint32_t(v.size())).Str();
}

// Checks one flagged result against the exact value: the flag is raised
// exactly when the value does not fit, and the halves are the wrapped value.
void ExpectWrapped(const char* op, const Value& a, const Value& b, const Value& got, bool flag, const Mpz& exact)
{
    // The exact value is judged at the width of the output, not of the operands: a quotient is
    // checked at the dividend's width whatever the divisor's. A failed ASSERT here leaves only
    // this helper, so the calling test carries on with its next case.
    const uint32_t n = uint32_t(got.size());
    ASSERT_EQ(flag, !Fits(exact, n)) << op << " " << Show(a) << ", " << Show(b);
    ASSERT_EQ(got, ToHalves(exact, n)) << op << " " << Show(a) << ", " << Show(b);
}

TEST(FineIntOracle, AddSubNegAbsResizeAndPredicatesAgreeWithGmp)
{
    std::mt19937_64 g(0x5eed1106);
    for (uint32_t n : kWidths) {
        // The pair loop grows with the square of the operand count, so widths above 10 ask for
        // half as many operands and take only every third one as the second operand.
        const auto ops = Operands(n, n > 10 ? 40 : 80, g);
        for (size_t i = 0; i < ops.size(); ++i) {
            const Value& a = ops[i];
            const Mpz za = FromHalves(a.data(), n);
            for (size_t j = 0; j < ops.size(); j += (n > 10 ? 3 : 1)) {
                const Value& b = ops[j];
                const Mpz zb = FromHalves(b.data(), n);
                Mpz sum, diff;
                mpz_add(sum.get(), za.get(), zb.get());
                mpz_sub(diff.get(), za.get(), zb.get());
                Value out(n);
                bool flag = FineAdd(out.data(), a.data(), b.data(), n);
                ExpectWrapped("add", a, b, out, flag, sum);
                flag = FineSub(out.data(), a.data(), b.data(), n);
                ExpectWrapped("sub", a, b, out, flag, diff);
                // In place: the output is the first operand.
                Value inPlace = a;
                flag = FineSub(inPlace.data(), inPlace.data(), b.data(), n);
                ExpectWrapped("sub in place", a, b, inPlace, flag, diff);
            }

            Mpz neg, mag;
            mpz_neg(neg.get(), za.get());
            mpz_abs(mag.get(), za.get());
            Value out(n);
            // The last parameters are evaluated before the helper's body runs, and got is a
            // reference, so the comparison sees what FineNeg stored. Only the most negative value
            // may raise the flag here and in FineAbs: at n = 1, -2^31 would need +2^31, which one
            // half cannot hold.
            ExpectWrapped("neg", a, a, out, FineNeg(out.data(), a.data(), n), neg);
            ExpectWrapped("abs", a, a, out, FineAbs(out.data(), a.data(), n), mag);

            EXPECT_EQ(FineIsZero(a.data(), n), mpz_sgn(za.get()) == 0);
            EXPECT_EQ(FineIsNegative(a.data(), n), mpz_sgn(za.get()) < 0);
            EXPECT_EQ(FineIsPositive(a.data(), n), mpz_sgn(za.get()) > 0);
            // At n = 1 the value always fits, so the predicate must be false for every operand
            // there.
            EXPECT_EQ(FineNotInt32(a.data(), n), !Fits(za, 1)) << Show(a);

            // The first width equals the source and must give a plain copy; the others must fill
            // the added halves with the sign, 0 or 0xFFFFFFFF, over the sentinel.
            for (uint32_t wider : {n, n + 1, n + 4}) {
                Value r(wider, kSentinel);
                FineResize(r.data(), a.data(), FineSizes(wider, n));
                EXPECT_EQ(r, ToHalves(za, wider));
            }
        }
    }
}

TEST(FineIntOracle, FromIntAgreesWithGmp)
{
    const int64_t values[] = {0, 1, -1, -5, INT32_MAX, INT32_MIN, int64_t(INT32_MAX) + 1, INT64_MAX, INT64_MIN,
                              0x123456789abcdefLL, -0x123456789abcdefLL};
    for (uint32_t n : kWidths) {
        for (int64_t v : values) {
            Value out(n);
            FineFromInt64(out.data(), v, n);
            Mpz z;
            mpz_import(z.get(), 1, -1, sizeof v, 0, 0, &v);
            // mpz_import reads the bytes as an unsigned number, so a negative v arrives 2^64 too
            // large. For v = -1 it yields 2^64 - 1, and subtracting 2^64 restores -1.
            if (v < 0) {
                Mpz t;
                mpz_setbit(t.get(), 64);
                mpz_sub(z.get(), z.get(), t.get());
            }
            // One half keeps the low 32 bits, which is the wrapped value.
            EXPECT_EQ(out, ToHalves(z, n)) << n << " " << v;
            // The cast keeps the low 32 bits, so INT64_MAX becomes -1 and INT64_MIN becomes 0; the
            // result must then be sign-extended from that half to all n.
            FineFromInt32(out.data(), int32_t(v), n);
            EXPECT_EQ(out, ToHalves(Mpz(long(int32_t(v))), n));
        }
    }
}

TEST(FineIntOracle, ProductsAreExactAtEveryWidthPair)
{
    std::mt19937_64 g(0x5eed0002);
    for (uint32_t n : kMixedWidths) {
        const auto as = Operands(n, 30, g);
        for (uint32_t m : kMixedWidths) {
            const auto bs = Operands(m, 30, g);
            for (const Value& a : as) {
                const Mpz za = FromHalves(a.data(), n);
                for (const Value& b : bs) {
                    Mpz p;
                    mpz_mul(p.get(), za.get(), FromHalves(b.data(), m).get());
                    Value out(n + m, kSentinel);
                    FineMulWide(out.data(), a.data(), b.data(), FineSizes(n, m));
                    // A full product cannot overflow, which is why FineMulWide has no flag to
                    // check: the largest magnitude is 2^(32n-1) · 2^(32m-1) = 2^(32(n+m)-2), still
                    // below the limit of 2^(32(n+m)-1).
                    ASSERT_TRUE(Fits(p, n + m));
                    ASSERT_EQ(out, ToHalves(p, n + m)) << Show(a) << " * " << Show(b);
                }
                for (int32_t b : {0, 1, -1, INT32_MIN, INT32_MAX, 65536, -3, int32_t(g())}) {
                    Mpz p;
                    mpz_mul_si(p.get(), za.get(), b);
                    Value out(n + 1, kSentinel);
                    FineMulInt32(out.data(), a.data(), b, n);
                    ASSERT_EQ(out, ToHalves(p, n + 1)) << Show(a) << " * " << b;
                }
            }
        }
    }
}

TEST(FineIntOracle, DivModGcdAreExactAndFlagExactlyWhenNeeded)
{
    std::mt19937_64 g(0x5eed0003);
    for (uint32_t n : kMixedWidths) {
        const auto as = Operands(n, 40, g);
        for (uint32_t m : kMixedWidths) {
            auto bs = Operands(m, 40, g);
            // Divisors whose top 64-bit word is all ones or a small value, the
            // two extremes of the normalisation.
            for (uint32_t top : {0xFFFFFFFFu, 1u}) {
                Value b(m, 0xFFFFFFFFu);
                b[m - 1] = top == 1u ? 1u : 0x7FFFFFFFu;
                // Clearing the top half keeps the divisor positive while the halves below it stay
                // all ones: m = 3 gives {0xFFFFFFFF, 0xFFFFFFFF, 0}, which is 2^64 - 1. With m = 1
                // there is no half to give up, and the divisor stays 0x7FFFFFFF.
                if (m >= 2 && top == 0xFFFFFFFFu)
                    b[m - 1] = 0, b[m - 2] = 0xFFFFFFFFu;
                bs.push_back(b);
            }
            for (const Value& a : as) {
                const Mpz za = FromHalves(a.data(), n);
                for (const Value& b : bs) {
                    const Mpz zb = FromHalves(b.data(), m);
                    const uint64_t sizes = FineSizes(n, m);
                    // Quotient and remainder take the dividend's width, since neither can exceed
                    // it in magnitude; the common divisor takes the narrower of the two widths.
                    Value q(n, kSentinel), r(n, kSentinel), d(std::min(n, m), kSentinel);
                    const bool qf = FineDiv(q.data(), a.data(), b.data(), sizes);
                    const bool rf = FineMod(r.data(), a.data(), b.data(), sizes);
                    const bool df = FineGcd(d.data(), a.data(), b.data(), sizes);
                    // A zero divisor must raise all three flags and leave the outputs alone. The
                    // continue has to come before mpz_tdiv_qr, because GMP itself aborts on a zero
                    // divisor.
                    if (mpz_sgn(zb.get()) == 0) {
                        ASSERT_TRUE(qf && rf && df);
                        ASSERT_EQ(q, Value(n, kSentinel));
                        ASSERT_EQ(r, Value(n, kSentinel));
                        ASSERT_EQ(d, Value(std::min(n, m), kSentinel));
                        continue;
                    }
                    Mpz eq, er, eg;
                    mpz_tdiv_qr(eq.get(), er.get(), za.get(), zb.get());
                    // The quotient overflows in one case only, the most negative dividend over -1.
                    // The remainder is 0 there, so FineMod must stay unflagged even when FineDiv
                    // is not.
                    ExpectWrapped("div", a, b, q, qf, eq);
                    ASSERT_FALSE(rf);
                    ExpectWrapped("mod", a, b, r, rf, er);

                    mpz_gcd(eg.get(), za.get(), zb.get());
                    const uint32_t k = std::min(n, m);
                    // GMP defines gcd(0, b) as |b|, but FineGcd refuses a zero first operand. The
                    // other refusal is a divisor of exactly 2^(32k-1), as for a = -2^31 in one
                    // half and b = 2^32 in two: the gcd 2^31 does not fit k = 1.
                    if (mpz_sgn(za.get()) == 0 || !Fits(eg, k)) {
                        ASSERT_TRUE(df) << Show(a) << " gcd " << Show(b);
                        ASSERT_EQ(d, Value(k, kSentinel));
                    } else {
                        ASSERT_FALSE(df) << Show(a) << " gcd " << Show(b);
                        ASSERT_EQ(d, ToHalves(eg, k)) << Show(a) << " gcd " << Show(b);
                    }
                }
            }
        }
    }
}

TEST(FineIntOracle, DivisionIsExactOnConstructedQuotients)
{
    // a = q·b + r with chosen q, b and 0 <= r < |b| puts the quotient estimate
    // right at its limits, which random dividends rarely do.
    std::mt19937_64 g(0x5eed0004);
    for (int round = 0; round < 3000; ++round) {
        const uint32_t m = 1 + uint32_t(g() % 8);
        // The quotient gets n - m + 1 halves, so q·b can need up to n + 1 halves; the Fits test
        // below drops the dividends that do not fit n.
        const uint32_t n = m + uint32_t(g() % 6);
        Value b(m), q(n - m + 1);
        fineoracle::RandomHalves(b.data(), m, g);
        fineoracle::RandomHalves(q.data(), uint32_t(q.size()), g);
        const Mpz zb = FromHalves(b.data(), m);
        if (mpz_sgn(zb.get()) == 0)
            continue;
        Mpz za, zr;
        mpz_mul(za.get(), FromHalves(q.data(), uint32_t(q.size())).get(), zb.get());
        mpz_abs(zr.get(), zb.get());
        mpz_sub_ui(zr.get(), zr.get(), g() % 2);  // remainder |b| - 1 or the largest such
        // The added part must share the product's sign, or truncation would change the quotient:
        // with b = 7 and q = -3, -21 - 6 = -27 divides to -3, while -21 + 6 = -15 would divide to
        // -2.
        if (mpz_sgn(za.get()) < 0)
            mpz_neg(zr.get(), zr.get());
        mpz_add(za.get(), za.get(), zr.get());
        if (!Fits(za, n))
            continue;
        const Value a = ToHalves(za, n);
        Value got(n);
        Mpz eq, er;
        // The expected values are computed again instead of taken from q and zr, because zr can
        // equal |b|. With b = 7 and q = 3, adding 6 gives 27 = 3·7 + 6, but adding 7 gives 28,
        // whose quotient is 4 and remainder 0.
        mpz_tdiv_qr(eq.get(), er.get(), za.get(), zb.get());
        ExpectWrapped("div", a, b, got, FineDiv(got.data(), a.data(), b.data(), FineSizes(n, m)), eq);
        ExpectWrapped("mod", a, b, got, FineMod(got.data(), a.data(), b.data(), FineSizes(n, m)), er);
    }
}

Value Of(long v, uint32_t n)
{
    return ToHalves(Mpz(v), n);
}

// -2^(32n-1), the one value whose negation does not fit the same width. It is what makes division
// by -1 and the magnitude overflow.
Value MostNegative(uint32_t n)
{
    Value v(n, 0);
    v[n - 1] = 0x80000000u;
    return v;
}

Value Largest(uint32_t n)
{
    Value v(n, 0xFFFFFFFFu);
    v[n - 1] = 0x7FFFFFFFu;
    return v;
}

TEST(FineIntEdges, TruncatingDivisionSigns)
{
    struct Row { long a, b, q, r; };
    // Quotients round toward zero and the remainder takes the dividend's sign, so -7 = -3·2 - 1.
    // Rounding down would give -4 and 1 instead.
    const Row rows[] = {{-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {7, 2, 3, 1}};
    for (const Row& row : rows) {
        for (uint32_t n : {1u, 3u, 7u}) {
            for (uint32_t m : {1u, 2u, 6u}) {
                const Value a = Of(row.a, n), b = Of(row.b, m);
                Value q(n), r(n);
                EXPECT_FALSE(FineDiv(q.data(), a.data(), b.data(), FineSizes(n, m)));
                EXPECT_FALSE(FineMod(r.data(), a.data(), b.data(), FineSizes(n, m)));
                EXPECT_EQ(q, Of(row.q, n)) << row.a << " / " << row.b;
                EXPECT_EQ(r, Of(row.r, n)) << row.a << " % " << row.b;
            }
        }
    }
}

TEST(FineIntEdges, TableOfBoundaryResults)
{
    Value q(3);
    const Value min96 = MostNegative(3);
    // An overflowing quotient is flagged and still stored in wrapped form: 2^95 wraps back to
    // -2^95. This differs from a zero divisor, which leaves the output as it was.
    EXPECT_TRUE(FineDiv(q.data(), min96.data(), Of(-1, 3).data(), FineSizes(3, 3)));
    EXPECT_EQ(q, min96);
    EXPECT_FALSE(FineDiv(q.data(), min96.data(), Of(1, 3).data(), FineSizes(3, 3)));
    EXPECT_EQ(q, min96);

    // 2^64 - 1 as a 96-bit divisor: its top 64-bit word is all ones.
    const Value allOnes = {0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    const Value dividend = {5, 7, 0x40000000u};
    Value r(3);
    // The dividend is 2^94 + 7·2^32 + 5. Since 2^64 leaves 1 modulo 2^64 - 1, 2^94 leaves 2^30, so
    // the remainder is {0x40000005, 7, 0}.
    EXPECT_FALSE(FineMod(r.data(), dividend.data(), allOnes.data(), FineSizes(3, 3)));
    Mpz er;
    mpz_tdiv_r(er.get(), FromHalves(dividend.data(), 3).get(), FromHalves(allOnes.data(), 3).get());
    EXPECT_EQ(r, ToHalves(er, 3));

    Value p(4);
    const Value min64 = MostNegative(2);
    FineMulWide(p.data(), min64.data(), min64.data(), FineSizes(2, 2));
    EXPECT_EQ(p, (Value{0, 0, 0, 0x40000000u}));  // 2^126

    Value s(3);
    EXPECT_TRUE(FineAdd(s.data(), Largest(3).data(), Of(1, 3).data(), 3));
    EXPECT_EQ(s, min96);

    Value f(3);
    FineFromInt32(f.data(), -5, 3);
    EXPECT_EQ(f, (Value{uint32_t(-5), 0xFFFFFFFFu, 0xFFFFFFFFu}));

    Value d(2);  // min(N, M) halves
    EXPECT_FALSE(FineGcd(d.data(), Of(12, 2).data(), Of(-18, 3).data(), FineSizes(2, 3)));
    EXPECT_EQ(d, Of(6, 2));
    // Mathematically the answer would be 5, but a zero first operand is refused.
    EXPECT_TRUE(FineGcd(d.data(), Of(0, 1).data(), Of(5, 1).data(), FineSizes(1, 1)));
    // The common divisor 2^63 of two most negative 64-bit values has no
    // non-negative 64-bit form: flagged, not returned as a negative value.
    Value d2(2, kSentinel);
    EXPECT_TRUE(FineGcd(d2.data(), min64.data(), min64.data(), FineSizes(2, 2)));
    EXPECT_EQ(d2, Value(2, kSentinel));
}

TEST(FineIntEdges, UnsupportedWidthsAreRejectedBeforeWriting)
{
    Value a(kFineMaxHalves + 1, 1), b(kFineMaxHalves + 1, 1), out(2 * kFineMaxHalves + 2, kSentinel);
    const Value untouched = out;
    // Each width is allowed by itself; it is their sum, the width of the product, that exceeds the
    // limit.
    EXPECT_THROW(FineMulWide(out.data(), a.data(), b.data(), FineSizes(100, 61)), KVS::ERange);
    // The product with an int32 takes one half more than the operand, so an operand already at the
    // limit has no room for it.
    EXPECT_THROW(FineMulInt32(out.data(), a.data(), 3, kFineMaxHalves), KVS::ERange);
    EXPECT_THROW(FineDiv(out.data(), a.data(), b.data(), FineSizes(kFineMaxHalves + 1, 2)), KVS::ERange);
    EXPECT_THROW(FineMod(out.data(), a.data(), b.data(), FineSizes(2, 0)), KVS::ERange);
    EXPECT_THROW(FineGcd(out.data(), a.data(), b.data(), FineSizes(0x100000000ull - 1, 2)), KVS::ERange);
    EXPECT_THROW(FineResize(out.data(), a.data(), FineSizes(2, 3)), KVS::ERange);
    EXPECT_THROW(FineAdd(out.data(), a.data(), b.data(), 0), KVS::ERange);
    // One comparison covers all seven calls above, since any write by any of them would remain in
    // out.
    EXPECT_EQ(out, untouched);

    // The widest accepted product still works.
    Value x(kFineMaxHalves / 2, 0xFFFFFFFFu), y(kFineMaxHalves / 2, 0xFFFFFFFFu);
    x.back() = y.back() = 0x7FFFFFFFu;
    Value p(kFineMaxHalves);
    FineMulWide(p.data(), x.data(), y.data(), FineSizes(kFineMaxHalves / 2, kFineMaxHalves / 2));
    Mpz e;
    mpz_mul(e.get(), FromHalves(x.data(), kFineMaxHalves / 2).get(), FromHalves(y.data(), kFineMaxHalves / 2).get());
    EXPECT_EQ(p, ToHalves(e, kFineMaxHalves));
}

template <uint32_t N>
FineInt<N> Typed(const Value& v)
{
    FineInt<N> r;
    // Copies as many halves as v holds without checking against N, so v must have exactly N
    // halves: more would overrun r.h, fewer would leave the upper halves unset by this copy.
    std::copy(v.begin(), v.end(), r.h);
    return r;
}

TEST(FineIntWrappers, ThrowWhereTheFlagIsRaised)
{
    const Fine192 max192 = Typed<6>(Largest(6));
    Fine192 s192 = Fine192::FromInt32(9);
    EXPECT_THROW(Fine192Add(s192, max192, Fine192::FromInt32(1)), EFineOverflow);
    EXPECT_EQ(s192, Fine192::FromInt32(9));  // untouched by the failed call
    Fine192Add(s192, max192, Fine192::FromInt32(-1));
    Value belowMax = Largest(6);
    belowMax[0] = 0xFFFFFFFEu;
    EXPECT_EQ(s192, Typed<6>(belowMax));
    EXPECT_TRUE(FineLess(s192, max192));

    Fine256 s256;
    // The sum 2^64 - 2 fills both low halves; read as 64 bits it would be -2, so the carry into
    // the sign has to be kept by the wider type.
    Fine256Add(s256, Fine256::FromInt64(INT64_MAX), Fine256::FromInt64(INT64_MAX));
    EXPECT_EQ(s256.h[1], 0xFFFFFFFFu);
    EXPECT_EQ(s256.h[0], 0xFFFFFFFEu);
    EXPECT_THROW(Fine256Add(s256, Typed<8>(MostNegative(8)), Fine256::FromInt32(-1)), EFineOverflow);

    EXPECT_TRUE(Fine320Less(Fine320::FromInt32(-3), Fine320::FromInt32(2)));
    EXPECT_FALSE(Fine320Less(Fine320::FromInt32(2), Fine320::FromInt32(2)));
    // The first value is plainly smaller, yet the call throws: the difference -2^319 - 1 does not
    // fit 320 bits. Callers of these comparisons must keep operands close enough for their
    // difference to fit.
    EXPECT_THROW(Fine320Less(Typed<10>(MostNegative(10)), Fine320::FromInt32(1)), EFineOverflow);

    EXPECT_TRUE(Fine224Equal(Fine224::FromInt64(-77), Fine224::FromInt64(-77)));
    EXPECT_FALSE(Fine224Equal(Fine224::FromInt64(-77), Fine224::FromInt64(77)));
    EXPECT_THROW(Fine224Equal(Typed<7>(Largest(7)), Typed<7>(MostNegative(7))), EFineOverflow);
    // The family relation: an EOverflow handler receives the fine overflow.
    try {
        Fine224Equal(Typed<7>(Largest(7)), Typed<7>(MostNegative(7)));
        ADD_FAILURE();
    } catch (const KVS::EOverflow& e) {
        EXPECT_EQ(uint32_t(e.code), 0x85210008u);
    }

    Fine224 q;
    // -1000 / 7 is about -142.86 and truncates to -142, not -143.
    Fine224DivBy192(q, Fine224::FromInt64(-1000), Fine192::FromInt32(7));
    EXPECT_EQ(q, Fine224::FromInt32(-142));
    q = Fine224::FromInt32(5);
    EXPECT_THROW(Fine224DivBy192(q, Fine224::FromInt32(1), Fine192::FromInt32(0)), KVS::EDivisionByZero);
    // 2^223 does not fit 224 bits. Unlike the raw FineDiv, which stores the wrapped quotient, the
    // wrapper must leave q at 5, as the check after it shows.
    EXPECT_THROW(Fine224DivBy192(q, Typed<7>(MostNegative(7)), Fine192::FromInt32(-1)), EFineOverflow);
    EXPECT_EQ(q, Fine224::FromInt32(5));

    Fine64 m;
    Fine64Abs(m, Fine64::FromInt64(-9));
    EXPECT_EQ(m.ToInt64(), 9);
    EXPECT_THROW(Fine64Abs(m, Fine64::FromInt64(INT64_MIN)), EFineOverflow);

    // The wrapper reports the refused zero operand as a division by zero, not as an overflow.
    EXPECT_THROW(FineCommonDivisor(Fine64::FromInt32(0), Fine96::FromInt32(4)), KVS::EDivisionByZero);
    EXPECT_EQ(FineCommonDivisor(Fine64::FromInt32(-24), Fine96::FromInt32(36)), Fine64::FromInt32(12));
    EXPECT_EQ((FineRemainder(Fine96::FromInt32(-7), Fine64::FromInt32(2))), Fine96::FromInt32(-1));
    EXPECT_EQ((FineWidened<5>(Fine96::FromInt32(-2))), FineInt<5>::FromInt32(-2));
}

TEST(FineIntWrappers, ExactPointEqualityComparesStoredComponents)
{
    auto point = [](int64_t x, int64_t y, int64_t z, int64_t w) {
        return ExactPoint3{Fine224::FromInt64(x), Fine224::FromInt64(y), Fine224::FromInt64(z), Fine192::FromInt64(w)};
    };
    EXPECT_TRUE(ExactPoint3::Equals(point(1, -2, 3, 5), point(1, -2, 3, 5)));
    // The first point is twice the second in every component, so all ratios agree, but the stored
    // components differ and the answer is false. Points must be brought to the same scale before
    // they are compared.
    EXPECT_FALSE(ExactPoint3::Equals(point(2, -4, 6, 10), point(1, -2, 3, 5)));
    EXPECT_FALSE(ExactPoint3::Equals(point(1, -2, 3, 6), point(1, -2, 3, 5)));
    ExactPoint3 far = point(0, 0, 0, 1);
    far.Z = Typed<7>(Largest(7));
    ExactPoint3 low = point(0, 0, 0, 1);
    low.Z = Typed<7>(MostNegative(7));
    // X and Y agree, so the outcome rests on Z, where 2^223 - 1 minus -2^223 overflows 224 bits.
    // The result is an exception instead of false.
    EXPECT_THROW(ExactPoint3::Equals(far, low), EFineOverflow);
}

} // namespace
