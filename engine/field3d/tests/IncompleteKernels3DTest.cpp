/*
 * Checks the block kernels of an incomplete Cholesky factorization against plain dense arithmetic,
 * once per vector build. Deterministic matrices are packed into padded rows, run through a kernel
 * in place, and compared entry by entry with a dense factor, a dense triangular solve or a triple
 * loop. The kernels chain through a norm: the off-diagonal solve returns the largest row norm of
 * its result, and the update kernels take such norms to decide whether a product is subtracted or
 * dropped onto a tile's shift. The last test covers the shift accumulator alone.
 */
#include "engine/field3d/IncompleteKernels3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/spline/EngineExceptions.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/field3d/tests/TreeTestSystems3D.h"

namespace {

using tree3d_test::DenseCholesky;

// Sizes around the vector widths and the tile counts of quadratic and cubic
// tiles.
constexpr int32_t kSizes[] = {1, 2, 3, 5, 7, 9, 13};

// Deterministic, so a second call with the same salt rebuilds the same data. The magnitude stays
// within 0.5 + 0.04 = 0.54, which Spd relies on for diagonal dominance.
double Value(int32_t i, int32_t j, int32_t salt)
{
    return std::sin(0.7 * i + 1.3 * j + 0.11 * salt) * 0.5 + 0.01 * ((i * 7 + j * 3 + salt) % 5);
}

// A dense symmetric positive definite matrix of order n.
std::vector<double> Spd(int32_t n, int32_t salt)
{
    std::vector<double> a(size_t(n) * n);
    // Positive definite by diagonal dominance: an off-diagonal entry is at most 0.3 * 0.54 =
    // 0.162, so for n = 13 a row's couplings sum to at most 12 * 0.162 = 1.944, below the smallest
    // diagonal 3.0. A much larger n would break this bound.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j <= i; ++j)
            a[i * n + j] = a[j * n + i] = i == j ? 3.0 + 0.1 * i : 0.3 * Value(i, j, salt);
    return a;
}

// Fixture shared by both builds; B supplies the padding and alignment, so the helpers lay out data
// the way the kernel under test reads it. Tests reach the helpers through this-> because the base
// class depends on the type parameter.
template <class B>
class IncompleteKernels3D : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so the build with a padding of 4
        // executes no AVX instruction on a machine that lacks them.
        if (B::kPad == 4 && !IsAvxUsable())
            GTEST_SKIP() << "no AVX";
    }

    static uint64_t Stride(int32_t n) { return PadRow<B>(uint64_t(n)); }

    // Packed lower triangle of a dense matrix, padding zero.
    static void Pack(AlignedRow& row, const std::vector<double>& a, int32_t n)
    {
        // The loop below writes just the entries with j <= i, so the zeros in the padding come
        // from Resize.
        row.Resize(PackedFrontSize<B>(uint64_t(n)), B::kAlign);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j <= i; ++j)
                row.data[PackedRowStart(B::kPad, i) + j] = a[i * n + j];
    }
    static double Packed(const AlignedRow& row, int32_t i, int32_t j)
    {
        return row.data[PackedRowStart(B::kPad, i) + j];
    }

    // rows x columns of distinct values in padded rows.
    static void Rect(AlignedRow& row, int32_t rows, int32_t columns, int32_t salt)
    {
        row.Resize(uint64_t(rows) * Stride(columns), B::kAlign);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < columns; ++j)
                row.data[i * Stride(columns) + j] = Value(i, j, salt);
    }
    // Largest Euclidean length of a row. By Cauchy-Schwarz an entry of L2 L1^T is at most the
    // product of the two blocks' values, which is what makes that product usable as a drop bound.
    static double MaxRowNorm(const AlignedRow& block, int32_t rows, int32_t columns)
    {
        double best = 0;
        for (int32_t i = 0; i < rows; ++i) {
            double s = 0;
            for (int32_t j = 0; j < columns; ++j)
                s += block.data[i * Stride(columns) + j] * block.data[i * Stride(columns) + j];
            best = std::max(best, std::sqrt(s));
        }
        return best;
    }
};

using Builds = testing::Types<Sse2Build, AvxBuild>;
TYPED_TEST_SUITE(IncompleteKernels3D, Builds);

TYPED_TEST(IncompleteKernels3D, FactorDiagonalBlockIsTheShiftedDenseCholesky)
{
    using B = TypeParam;
    for (const int32_t n : kSizes) {
        SCOPED_TRACE(n);
        std::vector<double> a = Spd(n, n);
        AlignedRow block;
            this->Pack(block, a, n);
        const double shift = 0.25;
        // Factors in place with the shift added to the diagonal. The dense matrix gets the same
        // shift only afterwards, which is fine because Pack has already copied it.
        FactorDiagonalBlock<B>(block.data, shift, n);
        for (int32_t i = 0; i < n; ++i)
            a[i * n + i] += shift;
        const std::vector<double> l = DenseCholesky(a, size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j <= i; ++j)
                EXPECT_NEAR(this->Packed(block, i, j), l[i * n + j], 1e-13);
            // Walks the slots between the row's last entry and its padded end. With rows padded to
            // multiples of 4, row 4 holds 5 entries and slots 5 to 7 are checked.
            for (int32_t j = i + 1; j < int32_t(PadRow<B>(uint64_t(i + 1))); ++j)
                EXPECT_EQ(this->Packed(block, i, j), 0.0); // padding untouched
        }
    }
}

TYPED_TEST(IncompleteKernels3D, FactorDiagonalBlockRefusesAPivotThatIsNotPositive)
{
    using B = TypeParam;
    std::vector<double> a = Spd(5, 1);
    a[3 * 5 + 3] = 0.0; // row 3 loses its pivot to the couplings
    AlignedRow block;
            this->Pack(block, a, 5);
    // Pivot 3 is 0 minus the squares of the row's earlier factor entries, hence negative.
    EXPECT_THROW(FactorDiagonalBlock<B>(block.data, 0.0, 5), GTSR::Exeptions::ECalcImpossible);
    // The shift can save it, and a NaN cannot be saved.
    this->Pack(block, a, 5);
    // With the shift, diagonal 3 becomes 0 + 3 = 3 against four couplings of at most 0.162 each,
    // so the matrix is dominant again.
    EXPECT_NO_THROW(FactorDiagonalBlock<B>(block.data, 3.0, 5));
    // A NaN compares false with everything, so a pivot test written as "pivot <= 0" would let it
    // pass; the kernel has to refuse whatever is not greater than 0.
    a[2 * 5 + 2] = std::nan("");
    // Packed afresh because the previous factorization overwrote the block.
    this->Pack(block, a, 5);
    EXPECT_THROW(FactorDiagonalBlock<B>(block.data, 3.0, 5), GTSR::Exeptions::ECalcImpossible);
}

TYPED_TEST(IncompleteKernels3D, SolveOffDiagonalBlockAgainstADenseSolve)
{
    using B = TypeParam;
    for (const int32_t count : kSizes)
        for (const int32_t rows : {1, 4, 6}) {
            SCOPED_TRACE(testing::Message() << count << " x " << rows);
            const std::vector<double> a = Spd(count, 2);
            AlignedRow pivot;
            this->Pack(pivot, a, count);
            FactorDiagonalBlock<B>(pivot.data, 0.0, count);
            const std::vector<double> l = DenseCholesky(a, size_t(count));
            AlignedRow block;
            this->Rect(block, rows, count, 5);
            AlignedRow original;
            // Same salt as block, so this is an identical copy; the solve overwrites block and the
            // right-hand sides are still needed for the dense check.
            this->Rect(original, rows, count, 5);
            const double norm = SolveOffDiagonalBlock<B>(block.data, pivot.data, count, rows);
            for (int32_t i = 0; i < rows; ++i) {
                // X L^T = A, row by row: L x = a.
                std::vector<double> b(count);
                for (int32_t j = 0; j < count; ++j)
                    b[j] = original.data[i * this->Stride(count) + j];
                const std::vector<double> x = tree3d_test::LowerSolve(l, b);
                for (int32_t j = 0; j < count; ++j)
                    EXPECT_NEAR(block.data[i * this->Stride(count) + j], x[j], 1e-13);
            }
            // The returned norm belongs to the solved rows, not to the input, since block now
            // holds X.
            EXPECT_NEAR(norm, this->MaxRowNorm(block, rows, count), 1e-14);
            EXPECT_GT(norm, 0.0);
        }
    // An absent block solves to norm 0 and stays absent.
    AlignedRow pivot;
            this->Pack(pivot, Spd(3, 0), 3);
    EXPECT_EQ(SolveOffDiagonalBlock<B>(nullptr, pivot.data, 3, 4), 0.0);
}

TYPED_TEST(IncompleteKernels3D, UpdateDiagonalBlockKeepsOrDropsByTheSquaredNorm)
{
    using B = TypeParam;
    for (const int32_t n : kSizes)
        for (const int32_t columns : {1, 3, 6}) {
            SCOPED_TRACE(testing::Message() << n << " x " << columns);
            const std::vector<double> a = Spd(n, 3);
            AlignedRow l;
            this->Rect(l, n, columns, 9);
            const double x = this->MaxRowNorm(l, n, columns);
            // Kept just below the bound: target -= L L^T.
            SeparatorTile tile;
            AlignedRow target;
            this->Pack(target, a, n);
            // nextafter gives the largest double below x * x, so the bound exceeds the tolerance
            // by a single step and the update must be kept. Together with the equal case further
            // down this pins the comparison: a bound equal to the tolerance is dropped.
            UpdateDiagonalBlock<B>(target.data, tile, l.data, x, columns, n, DropRule3D(std::nextafter(x * x, 0.0)));
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j <= i; ++j) {
                    double s = a[i * n + j];
                    for (int32_t k = 0; k < columns; ++k)
                        s -= l.data[i * this->Stride(columns) + k] * l.data[j * this->Stride(columns) + k];
                    EXPECT_NEAR(this->Packed(target, i, j), s, 1e-13);
                }
            EXPECT_EQ(tile.shiftQuanta, 0u);
            // Dropped at the bound itself: the target stays, the shift grows by x^2.
            const DropRule3D rule(x * x);
            AlignedRow same;
            this->Pack(same, a, n);
            UpdateDiagonalBlock<B>(same.data, tile, l.data, x, columns, n, rule);
            // Exact equality, because a dropped update must not touch the target even by rounding.
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j <= i; ++j)
                    EXPECT_EQ(this->Packed(same, i, j), a[i * n + j]);
            // The kept update left the tile at zero, so the shift read here is from this one drop.
            // It is held as an integer count of quanta and converted back by the rule, hence the
            // small relative tolerance.
            EXPECT_NEAR(rule.Shift(tile), x * x, 1e-15 * x * x);
        }
}

TYPED_TEST(IncompleteKernels3D, UpdateBlockFormsFillInOrDropsOntoBothShifts)
{
    using B = TypeParam;
    for (const int32_t a : {1, 3, 8})
        for (const int32_t rows1 : {1, 2, 5})
            for (const int32_t rows2 : {3, 7}) {
                SCOPED_TRACE(testing::Message() << a << " " << rows1 << " " << rows2);
                AlignedRow l1;
            this->Rect(l1, rows1, a, 4);
                AlignedRow l2;
            this->Rect(l2, rows2, a, 8);
                const double x1 = this->MaxRowNorm(l1, rows1, a), x2 = this->MaxRowNorm(l2, rows2, a);
                SeparatorTile t1, t2;
                const UpdateFactor3D f1{l1.data, x1, &t1, rows1}, f2{l2.data, x2, &t2, rows2};
                // An absent target receiving a kept update is created zeroed.
                AlignedRow fill;
                // With a tolerance of 0 the positive bound x1 * x2 is always kept, so the empty
                // row has to be allocated and zeroed before the product is subtracted. The target
                // has a row per row of f2 and a column per row of f1.
                UpdateBlock<B>(fill, a, f1, f2, DropRule3D(0.0));
                ASSERT_NE(fill.data, nullptr);
                EXPECT_EQ(fill.count, uint64_t(rows2) * this->Stride(rows1));
                // A present target is added to.
                AlignedRow present;
            this->Rect(present, rows2, rows1, 6);
                UpdateBlock<B>(present, a, f1, f2, DropRule3D(std::nextafter(x1 * x2, 0.0)));
                for (int32_t i = 0; i < rows2; ++i)
                    for (int32_t j = 0; j < rows1; ++j) {
                        // Starts from 0 and collects minus the product, so the same s checks both
                        // targets: fill must equal s, present its old value plus s.
                        double s = 0;
                        for (int32_t k = 0; k < a; ++k)
                            s -= l2.data[i * this->Stride(a) + k] * l1.data[j * this->Stride(a) + k];
                        EXPECT_NEAR(fill.data[i * this->Stride(rows1) + j], s, 1e-14);
                        EXPECT_NEAR(present.data[i * this->Stride(rows1) + j], Value(i, j, 6) + s, 1e-14);
                    }
                // Both tiles took part in two kept updates by now, and neither may have moved.
                EXPECT_EQ(t1.shiftQuanta, 0u);
                EXPECT_EQ(t2.shiftQuanta, 0u);
                // At the bound: dropped, both shifts grow, no block is made.
                const DropRule3D rule(x1 * x2);
                AlignedRow none;
                UpdateBlock<B>(none, a, f1, f2, rule);
                EXPECT_EQ(none.data, nullptr);
                EXPECT_NEAR(rule.Shift(t1), x1 * x2, 1e-15 * x1 * x2);
                EXPECT_EQ(t1.shiftQuanta, t2.shiftQuanta);
                // A bound of 0 (an absent factor block) changes nothing.
                const UpdateFactor3D absent{nullptr, 0.0, &t1, rows1};
                // The tiles already carry the drop above, so the check is for no change rather
                // than for zero.
                const unsigned __int128 before = t1.shiftQuanta;
                UpdateBlock<B>(none, a, absent, f2, rule);
                UpdateBlock<B>(none, a, absent, f2, DropRule3D(0.0));
                EXPECT_EQ(none.data, nullptr);
                EXPECT_TRUE(t1.shiftQuanta == before && t2.shiftQuanta == before);
            }
}

// Adds 200 bounds forwards and backwards. Integer quanta sum associatively, so the totals match
// exactly, whereas a floating-point sum could differ in its last bits with the order of the
// updates.
TEST(DropRule3D, SumsDroppedBoundsInAnyOrderToTheSameBits)
{
    const DropRule3D rule(1e-6);
    std::vector<double> bounds;
    for (int i = 0; i < 200; ++i)
        bounds.push_back(1e-6 * std::fabs(std::sin(0.37 * i + 0.1)) + 1e-13 * i);
    SeparatorTile forward, backward;
    double plain = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
        rule.AddToShift(forward, bounds[i]);
        rule.AddToShift(backward, bounds[bounds.size() - 1 - i]);
        plain += bounds[i];
    }
    EXPECT_TRUE(forward.shiftQuanta == backward.shiftQuanta);
    // The quanta must also be fine enough: the sum is about 200 * 0.64e-6 = 1.3e-4, so the
    // rounding of all 200 terms together may cost only about 1.3e-19.
    EXPECT_NEAR(rule.Shift(forward), plain, 1e-15 * plain);
    // Nothing is dropped with a tolerance of 0, so its scale is never used.
    EXPECT_EQ(DropRule3D(0.0).tolerance, 0.0);
}

} // namespace
