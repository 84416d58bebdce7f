// The kind-0 matrix adapter: its coupling tables, the folding of known
// values outside the window, its two row classes, and a solve through
// LsqSolver with exact data rows and a bound row.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/solver/LsqSolver.h"
#include "engine_gen1/solver/MatrixAdapter.h"

using namespace TSRO;

namespace {

// Known values outside the window: scale x (1000 i + j).
class Adapter final : public MatrixAdapter {
public:
    double scale = 1.0;
    double FixedValue(CellPair p) const override { return scale * (1000.0 * p.row + p.col); }
    using MatrixAdapter::MarkFixed;
};

TEST(MatrixAdapter, EntriesAreSymmetricAndFoldOutsideValues)
{
    Adapter a;
    a.Init(CellPair{2, 3}, CellPair{6, 8});
    a.AddEntry(CellPair{3, 4}, CellPair{3, 4}, 2.5);
    a.AddEntry(CellPair{3, 4}, CellPair{3, 4}, 0.5);
    a.AddEntry(CellPair{4, 5}, CellPair{3, 3}, -0.25);  // (di, dj) = (-1, -2)
    a.AddEntry(CellPair{4, 3}, CellPair{2, 5}, 0.125);  // (-2, +2)
    EXPECT_EQ(a.MatrixEntry(CellRef{3, 4}, CellRef{3, 4}), 3.0);
    EXPECT_EQ(a.MatrixEntry(CellRef{4, 5}, CellRef{3, 3}), -0.25);
    EXPECT_EQ(a.MatrixEntry(CellRef{3, 3}, CellRef{4, 5}), -0.25);
    EXPECT_EQ(a.MatrixEntry(CellRef{2, 5}, CellRef{4, 3}), 0.125);
    EXPECT_EQ(a.MatrixEntry(CellRef{4, 3}, CellRef{2, 5}), 0.125);
    EXPECT_EQ(a.MatrixEntry(CellRef{4, 4}, CellRef{3, 4}), 0.0);

    // One outside: the inside right-hand side takes -known x coupling.
    a.AddEntry(CellPair{2, 3}, CellPair{1, 3}, 0.5);
    EXPECT_EQ(a.RightHandSide(CellRef{2, 3}), -0.5 * 1003.0);
    a.AddEntry(CellPair{6, 4}, CellPair{5, 3}, 2.0);
    EXPECT_EQ(a.RightHandSide(CellRef{5, 3}), -2.0 * 6004.0);
    a.AddEntry(CellPair{7, 4}, CellPair{6, 4}, 2.0); // both outside
    a.AddToEntry(CellPair{5, 7}, 1.5);
    a.AddToEntry(CellPair{6, 7}, 1.5); // outside: nothing
    EXPECT_EQ(a.RightHandSide(CellRef{5, 7}), 1.5);
    EXPECT_THROW(a.AddEntry(CellPair{3, 3}, CellPair{3, 4}, 1.0), KVS::ERange); // after p
    EXPECT_THROW(a.AddEntry(CellPair{5, 3}, CellPair{2, 3}, 1.0), KVS::ERange); // 3 rows apart
    EXPECT_THROW(a.Init(CellPair{2, 3}, CellPair{1, 8}), KVS::ERange);
}

TEST(MatrixAdapter, EmptyWindowTakesNothing)
{
    Adapter a;
    a.Init(CellPair{2, 3}, CellPair{2, 8});
    a.AddEntry(CellPair{2, 3}, CellPair{2, 3}, 1.0);
    a.AddToEntry(CellPair{2, 3}, 1.0);
    EXPECT_FALSE(a.Inside(CellPair{2, 3}));
    EXPECT_THROW(a.Value(CellPair{2, 3}), KVS::ERange);
}

TEST(MatrixAdapter, RowsCarryOutsideValuesOver)
{
    Adapter a;
    a.Init(CellPair{0, 1}, CellPair{5, 5});
    const double w[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Corner one column left of the window: its first column is known.
    const CellValueRow left(a, CellPair{1, 0}, w, 100.0);
    EXPECT_DOUBLE_EQ(left.Value(), 100.0 - (1 * 1000.0 + 4 * 2000.0 + 7 * 3000.0));
    KVS::OwnedArray<CellEntry> list;
    left.AppendEntries(list, CellPair{0, 0}, CellPair{10, 10});
    ASSERT_EQ(list.count, 6);
    EXPECT_EQ(list.items[0].i, 1);
    EXPECT_EQ(list.items[0].j, 1);
    EXPECT_EQ(list.items[0].value, 2.0);
    EXPECT_EQ(list.items[5].value, 9.0);
    EXPECT_TRUE(left.TouchesWindow(CellPair{3, 2}, CellPair{4, 3}));
    EXPECT_FALSE(left.TouchesWindow(CellPair{0, 0}, CellPair{5, 1}));
    list.count = 0;
    left.AppendEntries(list, CellPair{2, 2}, CellPair{3, 3});
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.items[0].value, 6.0);

    const CoefficientBoundRow outside(a, CellPair{5, 2}, 2.0, 1.0);
    EXPECT_EQ(outside.Value(), 1.0 - 2.0 * 5002.0);
    EXPECT_FALSE(outside.TouchesWindow(CellPair{0, 0}, CellPair{10, 10}));
    const CoefficientBoundRow nan(a, CellPair{2, 2}, std::numeric_limits<double>::quiet_NaN(), 1.0);
    EXPECT_FALSE(nan.TouchesWindow(CellPair{0, 0}, CellPair{10, 10}));
}

// A smoothing-like system with two weighted exact data rows in a group and
// an added bound on one coefficient. A row's weight lands in column 0 of the
// group's block, so D = [[0.2, 0.3], [0.3, 0]]: the rows hold as
// row + D x multipliers = value (the multipliers are what SetValue left in
// the rows), and the bound holds.
TEST(MatrixAdapter, SolvesThroughLsqSolver)
{
    Adapter a;
    a.scale = 1e-4;
    a.Init(CellPair{0, 0}, CellPair{9, 12});
    for (int32_t i = -1; i < 10; ++i)
        for (int32_t j = -1; j < 13; ++j) {
            a.AddEntry(CellPair{i, j}, CellPair{i, j}, 4.5);
            a.AddEntry(CellPair{i, j}, CellPair{i, j - 1}, -1.0);
            a.AddEntry(CellPair{i, j}, CellPair{i - 1, j}, -1.0);
            a.AddEntry(CellPair{i, j}, CellPair{i - 1, j - 2}, 0.1);
            a.AddToEntry(CellPair{i, j}, 0.01 * i - 0.02 * j);
        }
    a.MarkFixed(CellPair{8, 11});
    const int32_t g = a.AppendGroup();
    const double w[9] = {0.0625, 0.375, 0.0625, 0.125, 0.25, 0.0, 0.0, 0.125, 0.0};
    a.AppendGroupRow(g, CellPair{2, 3}, w, 0.2, 0.5);
    a.AppendGroupRow(g, CellPair{6, 10}, w, 0.3, -0.5); // reaches column 12, outside
    a.AppendGroupRow(g, CellPair{0, 0}, w, std::numeric_limits<double>::quiet_NaN(), 0.25);
    ASSERT_EQ(a.GroupEntryCount(g), 2);
    const double fixed = a.Value(CellPair{8, 11});

    LsqSolver solver;
    SilentStageProgress progress;
    solver.Solve(a, progress, 0.0, 1.0);
    const CoefficientBoundRow bound(a, CellPair{4, 6}, 1.0, 0.75);
    ASSERT_TRUE(solver.AddConstraintRow(a, bound));
    solver.Resolve(a, progress, 0.0, 1.0);

    auto rowSum = [&](CellPair corner) {
        double s = 0.0;
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 3; ++c) {
                const CellPair p{corner.row + r, corner.col + c};
                s += w[3 * r + c] * (a.Inside(p) ? a.Value(p) : a.FixedValue(p));
            }
        return s;
    };
    BlockEntry e{};
    a.GroupEntry(e, g, 1);
    EXPECT_EQ(e.i, 1);
    EXPECT_EQ(e.j, 0);
    const double l0 = a.GroupRow(g, 0).Value(), l1 = a.GroupRow(g, 1).Value();
    EXPECT_NEAR(rowSum(CellPair{2, 3}) + 0.2 * l0 + 0.3 * l1, 0.5, 1e-12);
    EXPECT_NEAR(rowSum(CellPair{6, 10}) + 0.3 * l0, -0.5, 1e-12);
    EXPECT_NEAR(rowSum(CellPair{0, 0}), 0.25, 1e-12);
    EXPECT_GT(std::fabs(l0), 1e-6);
    EXPECT_GT(std::fabs(l1), 1e-6);
    EXPECT_NEAR(a.Value(CellPair{4, 6}), 0.75, 1e-12);
    EXPECT_EQ(a.Value(CellPair{8, 11}), fixed);
    EXPECT_GT(std::fabs(solver.ConstraintValue(0)), 1e-6);
}

} // namespace
