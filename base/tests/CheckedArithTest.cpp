/*
 * Checks integer arithmetic that reports overflow, in three shapes: routines that return a flag
 * and store through a pointer, routines that produce a double-width product, and forms that return
 * the value or throw EOverflow. The first test compares the flag routines with exact 128-bit
 * results over pairs of edge and random values. The later tests use literal expected values near
 * the limits, plus a random sweep of the wide products. For add, subtract and multiply the stored
 * value is checked even when the flag is set, so the wrapped low bits are part of the contract.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "base/CheckedArith.h"

using namespace KVS;

namespace {

// Every 32- and 64-bit routine against the exact value computed in 128 bits,
// on the extremes and a fixed-seed random sample.
TEST(CheckedArith, FlagsExactlyWhenTheTrueResultDoesNotFit)
{
    // The standard fixes this generator's output for a given seed, so a failing pair comes back on
    // the next run.
    std::mt19937_64 g(0x5eed1105);
    // 3037000499 is the largest integer whose square fits in int64_t, so it and its neighbour
    // straddle the multiplication edge. The values around 2^31 and 2^32 exercise the boundary
    // between the low and high halves.
    std::vector<int64_t> v64 = {0, 1, -1, 2, -2, INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1,
                                INT32_MAX, INT32_MIN, int64_t(1) << 32, -(int64_t(1) << 32), 3037000499LL,
                                3037000500LL, -3037000500LL};
    // 46340 and 46341 straddle the square root of INT32_MAX in the same way, and 65536 with 32768
    // gives exactly 2^31, one past the maximum.
    std::vector<int32_t> v32 = {0, 1, -1, 2, -2, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1,
                                65536, 32768, -65536, 46340, 46341, -46341};
    for (int i = 0; i < 200; ++i) {
        v64.push_back(int64_t(g()));
        // Two full-width random factors nearly always overflow. Shifting by 0 to 63 bits spreads
        // the magnitudes, so products that fit are sampled too.
        v64.push_back(int64_t(g()) >> (g() % 64));
        v32.push_back(int32_t(g()));
        v32.push_back(int32_t(g()) >> (g() % 32));
    }
    // The 128-bit operands keep the check itself from overflowing: the largest product of two
    // 64-bit signed values is 2^126.
    auto fits32 = [](__int128 x) { return x >= INT32_MIN && x <= INT32_MAX; };
    auto fits64 = [](__int128 x) { return x >= INT64_MIN && x <= INT64_MAX; };

    for (int32_t a : v32) {
        int32_t r = 0;
        EXPECT_EQ(IncInt32Checked(&r, a), !fits32(__int128(a) + 1));
        // The expected value is formed in unsigned arithmetic because signed overflow is undefined
        // in C++. For INT32_MAX the sum is 0x80000000, which reads back as INT32_MIN.
        EXPECT_EQ(r, int32_t(uint32_t(a) + 1u));
        uint32_t u = 0;
        EXPECT_EQ(IncUInt32Carry(&u, uint32_t(a)), uint32_t(a) == UINT32_MAX);
        EXPECT_EQ(u, uint32_t(a) + 1u);
        for (int32_t b : v32) {
            const __int128 A = a, B = b;
            EXPECT_EQ(AddInt32Checked(&r, a, b), !fits32(A + B));
            EXPECT_EQ(r, int32_t(uint32_t(a) + uint32_t(b)));
            EXPECT_EQ(SubInt32Checked(&r, a, b), !fits32(A - B));
            EXPECT_EQ(r, int32_t(uint32_t(a) - uint32_t(b)));
            EXPECT_EQ(MulInt32Checked(&r, a, b), !fits32(A * B)) << a << " * " << b;
            // The low 32 bits of a product are the same for signed and unsigned factors, so the
            // unsigned product also gives the wrapped signed result.
            EXPECT_EQ(r, int32_t(uint32_t(a) * uint32_t(b)));
            // Going through uint32_t first zero-extends: -1 becomes 4294967295. A direct
            // conversion to uint64_t would sign-extend and spoil the carry comparison below.
            const uint64_t ua = uint32_t(a), ub = uint32_t(b);
            EXPECT_EQ(AddUInt32Carry(&u, uint32_t(a), uint32_t(b)), ua + ub > UINT32_MAX);
            EXPECT_EQ(u, uint32_t(ua + ub));
            EXPECT_EQ(MulUInt32Checked(&u, uint32_t(a), uint32_t(b)), ua * ub > UINT32_MAX);
            EXPECT_EQ(u, uint32_t(ua * ub));
            EXPECT_EQ(MulInt32Wide(a, b), int64_t(A * B));
            // The reference division A / B is itself undefined for zero; BoundaryTable covers that
            // divisor.
            if (b != 0) {
                // A value left over from the multiplication could hide a missing store, so r is
                // reset before the division.
                r = 12345;
                const __int128 q = A / B;
                EXPECT_EQ(DivInt32Checked(&r, a, b), !fits32(q));
                // The one quotient that does not fit is INT32_MIN / -1 = 2^31, and the routine
                // must then store INT32_MIN.
                EXPECT_EQ(r, fits32(q) ? int32_t(q) : INT32_MIN);
            }
        }
    }
    for (int64_t a : v64) {
        uint64_t u = 0;
        EXPECT_EQ(IncUInt64Carry(&u, uint64_t(a)), uint64_t(a) == UINT64_MAX);
        EXPECT_EQ(u, uint64_t(a) + 1u);
        for (int64_t b : v64) {
            const __int128 A = a, B = b;
            int64_t r = 0;
            EXPECT_EQ(AddInt64Checked(&r, a, b), !fits64(A + B));
            EXPECT_EQ(r, int64_t(uint64_t(a) + uint64_t(b)));
            EXPECT_EQ(SubInt64Checked(&r, a, b), !fits64(A - B));
            EXPECT_EQ(r, int64_t(uint64_t(a) - uint64_t(b)));
            EXPECT_EQ(MulInt64Checked(&r, a, b), !fits64(A * B)) << a << " * " << b;
            EXPECT_EQ(r, int64_t(uint64_t(a) * uint64_t(b)));
            // The inner cast to uint64_t matters here as well: a negative value widened straight
            // to 128 bits would have its upper half filled with ones.
            const unsigned __int128 ua = uint64_t(a), ub = uint64_t(b);
            // A nonzero upper half is the carry. For UINT64_MAX + 1 the sum is 2^64, so the shift
            // gives 1 and the stored low half is 0.
            EXPECT_EQ(AddUInt64Carry(&u, uint64_t(a), uint64_t(b)), ((ua + ub) >> 64) != 0);
            EXPECT_EQ(u, uint64_t(ua + ub));
            EXPECT_EQ(MulUInt64Checked(&u, uint64_t(a), uint64_t(b)), ((ua * ub) >> 64) != 0);
            EXPECT_EQ(u, uint64_t(ua * ub));
        }
    }
}

// Expected results are written out as literals here, so these cases do not depend on the 128-bit
// reference arithmetic.
TEST(CheckedArith, BoundaryTable)
{
    int32_t r = 0;
    EXPECT_TRUE(IncInt32Checked(&r, INT32_MAX));
    EXPECT_EQ(r, INT32_MIN);
    // -1 + 1 carries out of the top bit when read as unsigned, yet it is no signed overflow, so
    // the flag must stay false.
    EXPECT_FALSE(IncInt32Checked(&r, -1));
    EXPECT_EQ(r, 0);

    // The nonzero start shows that the 0 expected after the wrap was really stored.
    uint64_t u = 7;
    EXPECT_TRUE(IncUInt64Carry(&u, UINT64_MAX));
    EXPECT_EQ(u, 0u);
    EXPECT_FALSE(IncUInt64Carry(&u, UINT64_MAX - 1));

    EXPECT_TRUE(MulInt32Checked(&r, 65536, 32768));
    EXPECT_EQ(r, INT32_MIN);
    // -2^16 * 2^15 is exactly -2^31 and fits. The stored bits equal those of the overflowing
    // product above, so the flag alone tells the two apart.
    EXPECT_FALSE(MulInt32Checked(&r, -65536, 32768));
    EXPECT_EQ(r, INT32_MIN);

    struct DivRow { int32_t a, b, q; bool flag; };
    // Quotients truncate toward zero: -7 / 2 is -3, not the -4 that an arithmetic shift would
    // give.
    const DivRow rows[] = {{-7, 2, -3, false}, {7, -2, -3, false}, {-7, -2, 3, false},
                           {INT32_MIN, -1, INT32_MIN, true}, {INT32_MIN, 1, INT32_MIN, false},
                           {INT32_MIN, 2, -1073741824, false}, {INT32_MAX, -1, -INT32_MAX, false}};
    for (const DivRow& row : rows) {
        r = 99;
        EXPECT_EQ(DivInt32Checked(&r, row.a, row.b), row.flag) << row.a << " / " << row.b;
        EXPECT_EQ(r, row.q) << row.a << " / " << row.b;
    }
    // With a zero divisor the flag is set and the output stays untouched, unlike INT32_MIN / -1,
    // which sets the flag and also stores a value.
    for (int32_t a : {0, 5, INT32_MIN, INT32_MAX}) {
        r = 4242;
        EXPECT_TRUE(DivInt32Checked(&r, a, 0));
        EXPECT_EQ(r, 4242);
    }
}

TEST(CheckedArith, WideProductsAreExact)
{
    // Filling with ones makes a stored zero visible and shows whether the fourth word was touched.
    uint32_t w[4] = {1, 1, 1, 1};
    // (-2^63)·(-2^31) = 2^94: low word 0, high word 0x40000000.
    MulInt64ByInt32Wide(w, INT64_MIN, INT32_MIN);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[2], 0x40000000u);
    EXPECT_EQ(w[3], 1u);  // only three halves written

    std::mt19937_64 g(0x5eed0105);
    for (int i = 0; i < 500; ++i) {
        const int64_t a = int64_t(g()) >> (g() % 64);
        const int64_t b = int64_t(g()) >> (g() % 64);
        const int32_t c = int32_t(g()) >> (g() % 32);
        // The magnitude is at most 2^63 * 2^31 = 2^94, so three 32-bit words hold the signed
        // product.
        const __int128 p3 = __int128(a) * c;
        MulInt64ByInt32Wide(w, a, c);
        // Words are stored least significant first. The cast before the shift is needed because
        // shifting a 32-bit value by 32 is undefined.
        EXPECT_EQ(w[0] | (uint64_t(w[1]) << 32), uint64_t(p3));
        // The top word carries the sign, so it is compared as signed with the upper part of the
        // reference.
        EXPECT_EQ(int32_t(w[2]), int32_t(int64_t(p3 >> 64)));
        const __int128 p4 = __int128(a) * b;
        MulInt64Wide(w, a, b);
        EXPECT_EQ(w[0] | (uint64_t(w[1]) << 32), uint64_t(p4));
        EXPECT_EQ(w[2] | (uint64_t(w[3]) << 32), uint64_t(p4 >> 64));
    }
}

// The throwing forms on each side of every edge: the last result that fits
// comes back exactly, the first one past it throws.
TEST(CheckedArith, ThrowingFormsReturnTheFitAndThrowPastTheEdge)
{
    // When fits is false, r is a placeholder that the loops below do not read.
    struct Row32 {
        int32_t a, b;
        bool fits;
        int32_t r;
    };
    const Row32 add32[] = {{INT32_MAX - 7, 7, true, INT32_MAX}, {INT32_MAX - 7, 8, false, 0},
                           {INT32_MIN + 5, -5, true, INT32_MIN}, {INT32_MIN + 5, -6, false, 0},
                           {INT32_MAX, INT32_MIN, true, -1},     {-3, 11, true, 8}};
    // Operands of opposite sign cannot overflow: INT32_MAX + INT32_MIN is -1, even though both sit
    // at their limits.
    for (const Row32& row : add32) {
        if (row.fits)
            EXPECT_EQ(CheckedAdd(row.a, row.b), row.r) << row.a << " + " << row.b;
        else
            EXPECT_THROW(CheckedAdd(row.a, row.b), EOverflow) << row.a << " + " << row.b;
    }
    // 46341² = 2147488281 is the first square past INT32_MAX.
    const Row32 mul32[] = {{46340, 46340, true, 2147395600},  {46341, 46341, false, 0},
                           {-46340, 46340, true, -2147395600}, {-46341, 46341, false, 0},
                           {INT32_MIN, 1, true, INT32_MIN},    {INT32_MIN, -1, false, 0},
                           {-1073741824, 2, true, INT32_MIN},  {1073741824, 2, false, 0},
                           {-7, -13, true, 91}};
    // The negative side reaches one further: -2^30 * 2 is INT32_MIN and fits, while 2^30 * 2 is
    // 2^31 and throws.
    for (const Row32& row : mul32) {
        if (row.fits)
            EXPECT_EQ(CheckedMul(row.a, row.b), row.r) << row.a << " * " << row.b;
        else
            EXPECT_THROW(CheckedMul(row.a, row.b), EOverflow) << row.a << " * " << row.b;
    }

    struct Row64 {
        int64_t a, b;
        bool fits;
        int64_t r;
    };
    // The last two rows leave the 32-bit range by one and must still return normally, so the
    // 64-bit form may not narrow its operands or its result.
    const Row64 add64[] = {{INT64_MAX - 9, 9, true, INT64_MAX},        {INT64_MAX - 9, 10, false, 0},
                           {INT64_MIN + 4, -4, true, INT64_MIN},       {INT64_MIN + 4, -5, false, 0},
                           {INT32_MAX, 1, true, int64_t(INT32_MAX) + 1}, {INT32_MIN, -1, true, int64_t(INT32_MIN) - 1}};
    for (const Row64& row : add64) {
        if (row.fits)
            EXPECT_EQ(CheckedAdd(row.a, row.b), row.r) << row.a << " + " << row.b;
        else
            EXPECT_THROW(CheckedAdd(row.a, row.b), EOverflow) << row.a << " + " << row.b;
    }
    // 3037000499² fits, 3037000500² does not.
    const Row64 mul64[] = {{3037000499LL, 3037000499LL, true, 9223372030926249001LL},
                           {3037000500LL, 3037000500LL, false, 0},
                           {-3037000499LL, 3037000499LL, true, -9223372030926249001LL},
                           {-3037000500LL, 3037000500LL, false, 0},
                           {INT64_MIN, 1, true, INT64_MIN},
                           {INT64_MIN, -1, false, 0},
                           {int64_t(INT32_MAX), int64_t(INT32_MAX), true, 4611686014132420609LL},
                           {int64_t(1) << 62, 2, false, 0}};
    for (const Row64& row : mul64) {
        if (row.fits)
            EXPECT_EQ(CheckedMul(row.a, row.b), row.r) << row.a << " * " << row.b;
        else
            EXPECT_THROW(CheckedMul(row.a, row.b), EOverflow) << row.a << " * " << row.b;
    }

    // Unsigned sizes carry out at the top only.
    EXPECT_EQ(CheckedAdd(UINT64_MAX - 3, 3), UINT64_MAX);
    EXPECT_THROW(CheckedAdd(UINT64_MAX - 3, 4), EOverflow);
    // 2^32 * (2^32 - 1) is 2^64 - 2^32, which fits. One more on the second factor gives 2^64 and
    // throws.
    EXPECT_EQ(CheckedMul(uint64_t(4294967296), 4294967295u), 18446744069414584320ull);
    EXPECT_THROW(CheckedMul(uint64_t(4294967296), 4294967296u), EOverflow);
}

} // namespace
