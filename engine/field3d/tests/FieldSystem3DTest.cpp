#include "engine/field3d/FieldSystem3D.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/Array.h"
#include "base/Exceptions.h"

namespace {

// Every coefficient of a box in the linear order.
std::vector<CellTriple> BoxCells(CellTriple lo, CellTriple hi)
{
    std::vector<CellTriple> cells;
    for (int32_t z = lo.z; z < hi.z; ++z)
        for (int32_t y = lo.y; y < hi.y; ++y)
            for (int32_t x = lo.x; x < hi.x; ++x)
                cells.push_back({z, y, x});
    return cells;
}

bool Near(CellTriple a, CellTriple b, int k)
{
    return std::abs(a.z - b.z) <= k && std::abs(a.y - b.y) <= k && std::abs(a.x - b.x) <= k;
}

// A distinct value for the pair (i, j), i >= j, of the linear order.
double PairValue(size_t i, size_t j)
{
    return 1.0 + 0.37 * double(i) - 0.011 * double(j) + 0.0007 * double(i * j);
}

// Fills every pair within the band with a distinct value, the later
// coefficient first; returns the same matrix as a dense symmetric one.
template <class System>
std::vector<double> FillBand(System& system, const std::vector<CellTriple>& cells)
{
    const size_t n = cells.size();
    std::vector<double> dense(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= i; ++j)
            if (Near(cells[i], cells[j], System::kHalfWidth)) {
                // Added in two parts, so a store that overwrites is caught.
                system.AddEntry(cells[i], cells[j], 0.25 * PairValue(i, j));
                system.AddEntry(cells[i], cells[j], 0.75 * PairValue(i, j));
                dense[i * n + j] = dense[j * n + i] = PairValue(i, j);
            }
    return dense;
}

struct BoxCase {
    CellTriple hi; // cells [0, hi); the coefficients [0, hi + K)
};

template <int Order>
void CheckProductAndEntries(CellTriple cellHi)
{
    using System = FieldSystem3D<Order, double>;
    constexpr int K = System::kHalfWidth;
    const CellTriple coefHi{cellHi.z + K, cellHi.y + K, cellHi.x + K};
    System system({0, 0, 0}, cellHi, {0, 0, 0}, coefHi);
    const std::vector<CellTriple> cells = BoxCells({0, 0, 0}, coefHi);
    ASSERT_EQ(system.Count(), int64_t(cells.size()));
    const std::vector<double> dense = FillBand(system, cells);
    const size_t n = cells.size();

    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (Near(cells[i], cells[j], K)) {
                ASSERT_EQ(system.MatrixEntry(cells[i], cells[j]), dense[i * n + j]) << i << " " << j;
                ASSERT_EQ(system.MatrixEntry(cells[j], cells[i]), system.MatrixEntry(cells[i], cells[j]));
            }

    std::vector<double> x(n), y(n, 99.0);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5 + 0.13 * double(i % 7) - 0.05 * double(i % 3);
    system.Multiply(x.data(), int64_t(n), y.data());
    for (size_t i = 0; i < n; ++i) {
        double expected = 0.0;
        for (size_t j = 0; j < n; ++j)
            expected += dense[i * n + j] * x[j];
        EXPECT_NEAR(y[i], expected, 1e-12 * (1.0 + std::abs(expected))) << i;
    }
}

// Boxes thinner than the band along one axis or another: the product must
// skip the offsets that reach out of them, at the low and the high faces.
TEST(FieldSystem3D, MultiplyMatchesTheDenseProduct)
{
    for (const CellTriple hi : {CellTriple{1, 1, 1}, CellTriple{2, 3, 1}, CellTriple{1, 2, 4}, CellTriple{3, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << hi.z << "x" << hi.y << "x" << hi.x);
        CheckProductAndEntries<3>(hi);
        CheckProductAndEntries<4>(hi);
    }
}

TEST(FieldSystem3D, CoefficientsOutsideTheFieldAddNothing)
{
    // One cubic cell away from the origin; its coefficients are [2, 6) x [1, 5) x [3, 7).
    FieldSystem3D<4, double> system({2, 1, 3}, {3, 2, 4}, {2, 1, 3}, {6, 5, 7});
    system.AddEntry({2, 2, 3}, {1, 2, 3}, 2.0);  // b before the field
    system.AddEntry({6, 1, 3}, {5, 1, 3}, 5.0);  // a beyond it
    system.AddEntry({3, 4, 6}, {2, 1, 3}, 4.0);  // both in the field
    system.AddRhs({1, 1, 3}, 7.0);
    system.AddRhs({5, 4, 7}, 3.0);
    system.AddRhs({5, 4, 6}, 0.5);
    const std::vector<CellTriple> cells = BoxCells({2, 1, 3}, {6, 5, 7});
    for (const CellTriple c : cells)
        EXPECT_EQ(system.Rhs(c), (c == CellTriple{5, 4, 6}) ? 0.5 : 0.0) << c.z << c.y << c.x;
    EXPECT_EQ(system.MatrixEntry({2, 1, 3}, {3, 4, 6}), 4.0);
    // Only the one pair inside shows in the product.
    std::vector<double> x(cells.size(), 1.0), y(cells.size());
    system.Multiply(x.data(), int64_t(x.size()), y.data());
    double total = 0.0;
    for (const double v : y)
        total += v;
    EXPECT_EQ(total, 8.0);
    system.SetSolution({4, 1, 3}, -3.25);
    EXPECT_EQ(system.Rhs({4, 1, 3}), -3.25);
}

TEST(FieldSystem3D, BadSizesAreRefusedBeforeAnyAllocation)
{
    const int64_t live = KVS::TestHooks::LiveBlocks();
    using Quad = FieldSystem3D<3, float>;
    using Cubic = FieldSystem3D<4, double>;
    // Negative extents, of the cells and of the coefficients.
    EXPECT_THROW(Quad({0, 0, 0}, {1, -1, 1}, {0, 0, 0}, {3, 0, 3}), KVS::ERange);
    EXPECT_THROW(Quad({0, 0, 0}, {1, 1, 1}, {0, 2, 0}, {3, 1, 3}), KVS::ERange);
    // An extent that no int32 holds, and coefficients beyond the field's.
    EXPECT_THROW(Cubic({0, 0, -2000000000}, {1, 1, 2000000000}, {0, 0, 0}, {4, 4, 4}), KVS::ERange);
    EXPECT_THROW(Cubic({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {4, 4, 5}), KVS::ERange);
    // Part of the coefficients solved, from either end.
    EXPECT_THROW(Cubic({0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {4, 4, 4}), KVS::ERange);
    EXPECT_THROW(Cubic({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {4, 3, 4}), KVS::ERange);
    // Too large to hold: refused as a whole, also where the count overflows.
    EXPECT_THROW(Quad({0, 0, 0}, {2000, 2000, 2000}, {0, 0, 0}, {2002, 2002, 2002}), KVS::EOutOfMemory);
    EXPECT_THROW(Cubic({0, 0, 0}, {2000000000, 2000000000, 2000000000}, {0, 0, 0},
                       {2000000003, 2000000003, 2000000003}),
                 KVS::EOutOfMemory);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);

    Quad empty({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 2, 2});
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);

    Quad small({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {3, 3, 3});
    double x[27] = {}, y[27] = {};
    EXPECT_THROW(small.Multiply(x, 26, y), KVS::ERange);
    EXPECT_THROW(small.Multiply(x, -1, y), KVS::ERange);
}

TEST(FieldSystem3D, AFailedAllocationLeavesNothingBehind)
{
    const int64_t live = KVS::TestHooks::LiveBlocks();
    for (int successes : {0, 1, 30, 62, 63}) {
        KVS::TestHooks::FailAllocationAfter(successes);
        EXPECT_THROW((FieldSystem3D<3, double>({0, 0, 0}, {1, 2, 1}, {0, 0, 0}, {3, 4, 3})), KVS::EOutOfMemory)
            << successes;
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
    }
}

} // namespace
