/*
 * Checks the tests that compare the nine coefficient numbers of two cell parts, and the gathering
 * of a part's coefficient values. Stencils are made by formula for an uncut field, some then
 * altered by an offset, and packed into a FaultCellPieces. One table runs pairs of them through
 * the continuation, sharing and ordering tests against expected answers. Two further tests cover
 * equal stencils and the order in which values are gathered.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine_gen1/meshes/CellPartStencils.h"

using namespace KVG;

namespace {

using Stencil = std::array<int32_t, 9>;

// The stencil of cell (r, c) of an uncut field whose coefficient (i, j) is
// number i·W + j.
constexpr int32_t W = 5;
// Rows of the field run along u and columns along v, so Uncut(1, 1) is 6 7 8, 11 12 13, 16 17 18.
// Stencils of neighbouring cells overlap in two rows or columns: Uncut(2, 1) starts with 11 12 13,
// the middle row of Uncut(1, 1).
Stencil Uncut(int32_t r, int32_t c)
{
    Stencil s;
    for (int u = 0; u < 3; ++u)
        for (int v = 0; v < 3; ++v)
            s[3 * u + v] = (r + u) * W + c + v;
    return s;
}

// Part p gets the p-th stencil of the list, so positions in that list serve as part numbers in the
// tests.
struct Parts {
    FaultCellPieces pieces;
    explicit Parts(const std::vector<Stencil>& stencils)
    {
        const int32_t n = int32_t(stencils.size());
        pieces.partCoefficients.Assign(9 * n, n, [&](int32_t* items, KVS::IntPair* groups) {
            for (int32_t p = 0; p < n; ++p) {
                // Stored back to front, so that the group ranges are read.
                const int32_t first = 9 * (n - 1 - p);
                // The range is half open. With ten stencils part 0 takes items 81 to 89 and part 9
                // takes items 0 to 8.
                groups[p] = {first, first + 9};
                for (int k = 0; k < 9; ++k)
                    items[first + k] = stencils[p][k];
            }
        });
    }
};

// Part numbers into the list in Fixture; both must keep the same order and length, or the table
// rows test other stencils than they name.
enum : int32_t { kCentre, kAbove, kBelow, kLeft, kRight, kLowerLeft, kLowerRight, kColumn2, kHigher, kLower };

// The stencil is taken by value, so the caller's one stays as it was; `at` holds positions 0 to 8,
// not coefficient numbers.
Stencil With(Stencil s, std::initializer_list<int> at, int32_t add)
{
    for (int k : at)
        s[k] += add;
    return s;
}

const Parts& Fixture()
{
    // Built on the first call and then shared; it is const, so no test can alter it for another.
    static const Parts parts({
        Uncut(1, 1), Uncut(2, 1), Uncut(0, 1), Uncut(1, 0), Uncut(1, 2), Uncut(0, 0), Uncut(0, 2),
        With(Uncut(1, 1), {2, 5, 8}, 100),            // differs only in column 2
        With(Uncut(1, 1), {0, 1, 2, 3, 4, 5, 6, 7, 8}, 1000),
        With(Uncut(1, 1), {4}, -1),                    // one entry lower
    });
    return parts;
}

using StencilTest = bool (*)(const FaultCellPieces&, int32_t, int32_t) noexcept;

// The order of a and b matters, as the continuation and ordering tests are not symmetric.
struct Row {
    const char* name;
    StencilTest test;
    int32_t a;
    int32_t b;
    bool expected;
};

} // namespace

TEST(CellPartStencils, ContinuityAndOrderingTable)
{
    // The tests compare overlapping blocks. For kCentre and kAbove the upper two rows of the
    // first, 11 12 13 and 16 17 18, meet the lower two of the second and agree. With kLower the
    // middle entry is 11 instead of 12, so NotBelowAbove against kAbove fails on that single
    // entry.
    const Row rows[] = {
        // Neighbours of an uncut field continue, in one direction only.
        {"ContinuesAbove", StencilContinuesAbove, kCentre, kAbove, true},
        {"ContinuesAbove", StencilContinuesAbove, kAbove, kCentre, false},
        {"ContinuesAbove", StencilContinuesAbove, kCentre, kColumn2, false},
        {"ContinuesBelow", StencilContinuesBelow, kAbove, kCentre, true},
        {"ContinuesBelow", StencilContinuesBelow, kCentre, kBelow, true},
        {"ContinuesBelow", StencilContinuesBelow, kCentre, kAbove, false},
        {"ContinuesLeft", StencilContinuesLeft, kCentre, kLeft, true},
        {"ContinuesLeft", StencilContinuesLeft, kCentre, kRight, false},
        {"ContinuesLeft", StencilContinuesLeft, kRight, kCentre, true},
        {"ContinuesRight", StencilContinuesRight, kCentre, kRight, true},
        {"ContinuesRight", StencilContinuesRight, kLeft, kCentre, true},
        {"ContinuesRight", StencilContinuesRight, kCentre, kLeft, false},
        {"ContinuesRight", StencilContinuesRight, kColumn2, kRight, false},
        {"ContinuesLowerLeft", StencilContinuesLowerLeft, kCentre, kLowerLeft, true},
        {"ContinuesLowerLeft", StencilContinuesLowerLeft, kCentre, kLowerRight, false},
        {"ContinuesLowerLeft", StencilContinuesLowerLeft, kColumn2, kLowerLeft, true},
        {"ContinuesLowerRight", StencilContinuesLowerRight, kCentre, kLowerRight, true},
        {"ContinuesLowerRight", StencilContinuesLowerRight, kColumn2, kLowerRight, false},
        {"ContinuesLowerRight", StencilContinuesLowerRight, kCentre, kLowerLeft, false},
        // Two parts of one cell that differ only in column 2.
        {"SharesLeftEdge", StencilSharesLeftEdge, kCentre, kColumn2, true},
        {"SharesLowerLeftCorner", StencilSharesLowerLeftCorner, kCentre, kColumn2, true},
        {"SharesUpperLeftCorner", StencilSharesUpperLeftCorner, kCentre, kColumn2, true},
        {"SharesLowerRightCorner", StencilSharesLowerRightCorner, kCentre, kColumn2, false},
        {"SharesUpperRightCorner", StencilSharesUpperRightCorner, kCentre, kColumn2, false},
        {"SharesBottomEdge", StencilSharesBottomEdge, kCentre, kColumn2, false},
        {"SharesTopEdge", StencilSharesTopEdge, kCentre, kColumn2, false},
        {"SharesRightEdge", StencilSharesRightEdge, kCentre, kColumn2, false},
        {"SharesAnyCorner", StencilSharesAnyCorner, kCentre, kColumn2, true},
        // The centre entry lies in every corner block and both edges of each axis.
        {"SharesAnyCorner", StencilSharesAnyCorner, kCentre, kLower, false},
        {"SharesBottomEdge", StencilSharesBottomEdge, kCentre, kLower, false},
        {"SharesAnyCorner", StencilSharesAnyCorner, kCentre, kHigher, false},
        // Ordering over each block.
        {"NotBelowSame", StencilNotBelowSame, kHigher, kCentre, true},
        {"NotBelowSame", StencilNotBelowSame, kCentre, kHigher, false},
        {"NotBelowSame", StencilNotBelowSame, kCentre, kLower, true},
        {"NotBelowSame", StencilNotBelowSame, kLower, kCentre, false},
        {"NotBelowSame", StencilNotBelowSame, kColumn2, kCentre, true},
        {"NotBelowAbove", StencilNotBelowAbove, kCentre, kAbove, true},
        {"NotBelowAbove", StencilNotBelowAbove, kLower, kAbove, false},
        {"NotBelowAbove", StencilNotBelowAbove, kCentre, kCentre, true},
        {"NotBelowBelow", StencilNotBelowBelow, kCentre, kBelow, true},
        {"NotBelowBelow", StencilNotBelowBelow, kBelow, kCentre, false},
        {"NotBelowLeft", StencilNotBelowLeft, kCentre, kLeft, true},
        {"NotBelowLeft", StencilNotBelowLeft, kLeft, kRight, false},
        {"NotBelowRight", StencilNotBelowRight, kCentre, kRight, true},
        {"NotBelowRight", StencilNotBelowRight, kLeft, kRight, false},
        {"NotBelowRight", StencilNotBelowRight, kRight, kCentre, true},
        {"NotBelowRight", StencilNotBelowRight, kCentre, kLeft, true},
    };
    const FaultCellPieces& p = Fixture().pieces;
    // The message gives the two part numbers, since many rows share one test name.
    for (const Row& r : rows)
        EXPECT_EQ(r.test(p, r.a, r.b), r.expected) << r.name << "(" << r.a << ", " << r.b << ")";
}

// Equal stencils pass every same-cell test in both orders.
TEST(CellPartStencils, EqualStencilsShareEverything)
{
    // The two copies lie in separate item ranges, so the tests can pass only by comparing the
    // numbers held there.
    const Parts parts({Uncut(1, 1), Uncut(1, 1)});
    // The continuation tests are left out because they compare shifted blocks: a stencil of the
    // uncut field does not continue into itself.
    const StencilTest same[] = {StencilSharesLowerLeftCorner, StencilSharesLowerRightCorner, StencilSharesUpperLeftCorner,
                         StencilSharesUpperRightCorner, StencilSharesBottomEdge, StencilSharesTopEdge,
                         StencilSharesLeftEdge, StencilSharesRightEdge, StencilSharesAnyCorner, StencilNotBelowSame};
    for (StencilTest t : same) {
        EXPECT_TRUE(t(parts.pieces, 0, 1));
        EXPECT_TRUE(t(parts.pieces, 1, 0));
    }
}

TEST(CellPartStencils, GatherInStencilOrder)
{
    // Part 1 is gathered, whose items are stored first; reading from item 9 without looking at the
    // group would give the numbers of part 0.
    const Parts parts({Uncut(0, 0), Uncut(1, 2)});
    // 23 values, enough for the highest number used, 19 in Uncut(1, 2).
    std::vector<float> coefficients(3 * W + 8);
    // Each value is distinct and a multiple of a quarter, hence exact in float and double, which
    // lets the check below use plain equality. Number 7, the first of Uncut(1, 2), holds 9.25.
    for (size_t i = 0; i < coefficients.size(); ++i)
        coefficients[i] = 0.5f + float(i) * 1.25f;
    double values[9];
    GatherPartCoefficients(parts.pieces, coefficients.data(), values, 1);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(values[k], double(coefficients[Uncut(1, 2)[k]])) << k;
}
