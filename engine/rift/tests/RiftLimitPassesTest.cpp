// The limit state of a rifted system in one pass: which violated bounds
// become rows, with which coefficients and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/rift/RiftLimitPasses.h"
#include "engine/rift/RiftNumbering.h"
#include "engine/rift/RiftPointKernels.h"
#include "engine/rift/tests/RiftTestSupport.h"

using rifttest::LineSlice;
using rifttest::Lines;
using rifttest::UnitMetric;

namespace {

// Keeps every row it is offered, as its window terms and value.
class RecordingSolver final : public RiftTreeSolver {
public:
    struct Row {
        std::vector<RiftStencilEntry> entries;
        double value;
    };
    std::vector<Row> rows;

    void Solve(RiftSolveSystem&, StageProgress&, double, double) override {}
    bool AddConstraintRow(RiftSolveSystem& system, const RiftEquation& row) override
    {
        KVS::DynArray<RiftStencilEntry> entries{};
        row.CollectEntries(entries, system.LowCorner(), system.HighCorner());
        rows.push_back(Row{std::vector<RiftStencilEntry>(entries.begin(), entries.end()), row.Value()});
        KVS::DynArrayFree(entries);
        return true;
    }
    void RemoveConstraintRow(int32_t) override {}
    double ConstraintValue(int32_t) const override { return 0.0; }
    void Resolve(RiftSolveSystem&, StageProgress&, double, double) override {}
};

// A quadratic field over [0, 4)^2 cut by a rift along v = 2.5, every
// coefficient bounded above by 1 + k / 64 (k its index; exact in binary, so
// equal excesses tie exactly).
struct Fixture {
    RiftFieldContextT<3, double> f;
    KVS::Array<double> upper{};
    KVS::DynArray<PointBoundItemT<3>> items{};

    explicit Fixture(const std::vector<PointLimitD>& pointLimits = {})
    {
        LineSlice slice(Lines{{{-1.0, 2.5, 5.0, 2.5}}});
        RiftFieldContextT<3, double>::FromRifts(f, UnitMetric(), slice.Slice(), CellPair{0, 0}, CellPair{4, 4}, 0.0);
        KVS::AssignRepeated(upper, f.coefficients.count, 0.0);
        for (int32_t k = 0; k < upper.count; ++k)
            upper.items[k] = 1.0 + k / 64.0;
        CollectRiftPointBounds<3, double>(
            f, {const_cast<PointLimitD*>(pointLimits.data()), int32_t(pointLimits.size())}, items);
    }
    ~Fixture()
    {
        KVS::DynArrayFree(upper);
        KVS::DynArrayFree(items);
    }

    // The store index of node (row, col) in the piece holding grid point
    // (u, v) of cell (cellRow, cellCol).
    int32_t Index(double u, double v, int32_t row, int32_t col) const
    {
        RiftPointPlace<3> place;
        if (!LocateRiftPoint<3, double>(f, u, v, place))
            throw KVS::ERange();
        return f.CoefficientIndex(RiftBasisKey{row, col, place.blocks[row - place.cell.row][col - place.cell.col]});
    }
};

struct Excess {
    double u, v; // a point of the piece
    int32_t row, col;
    double over; // above the bound
};

} // namespace

// One pass: among violated coefficients that share a piece of a cell only
// the largest excess gets a row; coefficients on the two sides of the rift
// share no piece, and an excess within the accuracy is none.
TEST(RiftLimitConstraints, OnlyTheLargestExcessOfAPieceGetsARow)
{
    struct Case {
        const char* name;
        std::vector<Excess> excesses;
        std::vector<size_t> rows; // indices into excesses, in row order
    };
    const Case cases[] = {
        {"neighbours on one side", {{0.5, 0.5, 1, 1, 0.5}, {0.5, 0.5, 1, 2, 0.75}}, {1}},
        {"a tie keeps the first", {{0.5, 0.5, 1, 1, 0.625}, {0.5, 0.5, 1, 2, 0.625}}, {0}},
        {"far apart", {{0.5, 0.5, 0, 0, 0.5}, {3.5, 0.5, 0, 5, 0.375}}, {0, 1}},
        {"one node, two sides", {{0.5, 2.3, 2, 1, 0.5}, {0.5, 2.7, 2, 1, 0.75}}, {0, 1}},
        {"neighbours across the rift", {{0.5, 2.3, 2, 1, 0.5}, {0.5, 2.7, 3, 1, 0.75}}, {0, 1}},
        {"within the accuracy", {{0.5, 0.5, 1, 1, 0.25}, {3.5, 3.5, 5, 5, 0.375}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        RiftLimitSetup<3> setup;
        setup.upper = &fx.upper;
        setup.accuracy = 0.25;
        RiftFieldSystemT<3, double> system(fx.f, setup);
        std::vector<int32_t> index;
        for (const Excess& e : c.excesses) {
            index.push_back(fx.Index(e.u, e.v, e.row, e.col));
            system.band.Rhs()[index.back()] = fx.upper.items[index.back()] + e.over;
        }
        ASSERT_NE(index[0], index[1]);
        RiftLimitConstraints<3, double> limits(system);
        EXPECT_EQ(limits.CountViolated(), int32_t(std::count_if(c.excesses.begin(), c.excesses.end(),
                                                                 [](const Excess& e) { return e.over > 0.25; })));
        RecordingSolver solver;
        limits.ActivateViolated(solver);
        ASSERT_EQ(solver.rows.size(), c.rows.size());
        ASSERT_EQ(limits.addedItems.count, int32_t(c.rows.size()));
        for (size_t n = 0; n < c.rows.size(); ++n) {
            const Excess& e = c.excesses[c.rows[n]];
            const int32_t k = index[c.rows[n]];
            // -x = -upper: the coefficient is held at its bound.
            ASSERT_EQ(solver.rows[n].entries.size(), 1u);
            const RiftStencilEntry& t = solver.rows[n].entries[0];
            EXPECT_EQ(fx.f.CoefficientIndex(RiftBasisKey{t.row, t.col, t.block}), k);
            EXPECT_EQ(t.coefficient, -1.0);
            EXPECT_EQ(solver.rows[n].value, -fx.upper.items[k]);
            const RiftLimitKey key = limits.addedItems.items[n];
            EXPECT_EQ(key.row, e.row);
            EXPECT_EQ(key.col, e.col);
            EXPECT_EQ(key.item, 0);
            // Held, the bound leaves the checks; freed, it is back.
            limits.MarkHeld(key);
            EXPECT_EQ(system.boundFlags.Get()[k], kLimitUpper);
            limits.MarkFree(key);
            EXPECT_EQ(system.boundFlags.Get()[k], kLimitUpper | kLimitFree);
        }
    }
}

// The rows of a pass against the rule read straight: each violated free
// coefficient (by node, row-major, and block) gets a row when its excess,
// the upper bound's then the lower one's each taken only when larger and
// beyond the accuracy, is the first largest among the coefficients of the
// pieces that hold it, met cell by cell, piece by piece and row by row.
// Excesses on a coarse binary grid make equal ones common, so the order
// that decides between them is tested too; some bounds are held, both
// bounds apply, the rift splits neighbourhoods.
TEST(RiftLimitConstraints, APassChoosesTheRowsTheNeighbourRuleGivesWithEqualExcesses)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Fixture fx;
        KVS::Array<double> lower{};
        KVS::AssignRepeated(lower, fx.upper.count, 0.0);
        for (int32_t k = 0; k < lower.count; ++k)
            lower.items[k] = -1.0 - k / 128.0;
        RiftLimitSetup<3> setup;
        setup.upper = &fx.upper;
        setup.lower = &lower;
        setup.accuracy = 0.1;
        RiftFieldSystemT<3, double> system(fx.f, setup);
        std::mt19937 rng(seed);
        const RiftBandMatrixT<3>& band = system.band;
        for (int32_t q = 0; q < band.FreeCount(); ++q) {
            const double step = 0.125 * double(rng() % 5);
            const unsigned side = rng() % 3;
            system.band.Rhs()[q] = side == 0 ? fx.upper.items[q] + step : side == 1 ? lower.items[q] - step : 0.0;
            if (rng() % 8 == 0)
                system.boundFlags.Get()[q] &= kLimitLower | kLimitUpper;
        }
        const auto walk = [&](int32_t q, double& best, int32_t& at, bool& atUpper) {
            const uint8_t flags = system.boundFlags.Get()[q];
            const double x = system.band.Rhs()[q];
            const uint8_t upperFree = kLimitUpper | kLimitFree, lowerFree = kLimitLower | kLimitFree;
            if ((flags & upperFree) == upperFree && x - fx.upper.items[q] > 0.1 && x - fx.upper.items[q] > best) {
                best = x - fx.upper.items[q];
                at = q;
                atUpper = true;
            }
            if ((flags & lowerFree) == lowerFree && lower.items[q] - x > 0.1 && lower.items[q] - x > best) {
                best = lower.items[q] - x;
                at = q;
                atUpper = false;
            }
        };
        struct Expected {
            int32_t index;
            bool upper;
        };
        std::vector<Expected> expected;
        int ties = 0;
        const RiftFieldContextT<3, double>& context = system.context;
        for (int32_t g = band.Low().row; g < band.High().row; ++g)
            for (int32_t u = band.Low().col; u < band.High().col; ++u) {
                const NodeBlockRange range = band.FreeRange(CellPair{g, u});
                for (int32_t j = 0; j < range.end - range.first; ++j) {
                    const int32_t k = range.first + j;
                    double own = 0.0;
                    int32_t self = -1;
                    bool ownUpper = false;
                    walk(k, own, self, ownUpper);
                    if (self != k)
                        continue;
                    double best = 0.0;
                    int32_t at = -1;
                    bool atUpper = false;
                    int equal = 0;
                    for (int32_t F = std::max(context.lo.row, g - 2); F <= std::min(g, context.hi.row - 1); ++F)
                        for (int32_t c = std::max(context.lo.col, u - 2); c <= std::min(u, context.hi.col - 1); ++c)
                            ForEachCellPiece<3>(context.geometry, context.lo, F - context.lo.row, c - context.lo.col,
                                                [&](const int32_t blocks[3][3]) {
                                                    if (blocks[g - F][u - c] != j)
                                                        return;
                                                    for (int a = 0; a < 3; ++a)
                                                        for (int b = 0; b < 3; ++b) {
                                                            const int32_t q = band.FreeIndex(
                                                                RiftBasisKey{F + a, c + b, blocks[a][b]});
                                                            const int32_t was = at;
                                                            double e = 0.0;
                                                            int32_t mine = -1;
                                                            bool up = false;
                                                            walk(q, e, mine, up);
                                                            walk(q, best, at, atUpper);
                                                            equal += mine == q && at == was && e == best && q != at;
                                                            if (at != was)
                                                                equal = 0;
                                                        }
                                                });
                    ties += equal > 0 ? 1 : 0;
                    if (at == k)
                        expected.push_back({k, atUpper});
                }
            }
        RecordingSolver solver;
        RiftLimitConstraints<3, double> limits(system);
        limits.ActivateViolated(solver);
        ASSERT_EQ(solver.rows.size(), expected.size());
        int uppers = 0;
        for (size_t n = 0; n < expected.size(); ++n) {
            ASSERT_EQ(solver.rows[n].entries.size(), 1u);
            const RiftStencilEntry& t = solver.rows[n].entries[0];
            EXPECT_EQ(band.FreeIndex(RiftBasisKey{t.row, t.col, t.block}), expected[n].index) << n;
            EXPECT_EQ(t.coefficient, expected[n].upper ? -1.0 : 1.0) << n;
            uppers += expected[n].upper ? 1 : 0;
        }
        EXPECT_GE(expected.size(), 3u);
        EXPECT_GT(uppers, 0);
        EXPECT_LT(uppers, int(expected.size()));
        EXPECT_GE(ties, 2);
        KVS::DynArrayFree(lower);
    }
}

// A violated point bound becomes a row of its own piece's coefficients:
// -weights for an upper bound (value -bound), +weights for a lower one.
TEST(RiftLimitConstraints, PointBoundRowsUseTheirPiece)
{
    Fixture fx({{1.3, 2.4, 0.5, 1}, {1.3, 2.6, -0.4, 0}, {3.1, 0.7, -5.0, 0}});
    RiftLimitSetup<3> setup;
    setup.pointBounds = &fx.items;
    setup.accuracy = 1e-3;
    RiftFieldSystemT<3, double> system(fx.f, setup);
    ASSERT_EQ(system.pointBounds.count, 3);
    // Below the rift the field is 0.8, above it -0.9; the third bound holds.
    for (int32_t k = 0; k < fx.f.coefficients.count; ++k)
        system.band.Rhs()[k] = 0.0;
    for (int32_t r = 0; r < 2; ++r) {
        const PointBoundRecordT<3>& rec = system.pointBounds.items[r];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                system.band.Rhs()[fx.f.CoefficientIndex(RiftBasisKey{rec.row + a, rec.col + b, rec.blocks[a][b]})] =
                    r == 0 ? 0.8 : -0.9;
    }
    RiftLimitConstraints<3, double> limits(system);
    EXPECT_EQ(limits.CountViolated(), 2);
    RecordingSolver solver;
    limits.ActivateViolated(solver);
    ASSERT_EQ(solver.rows.size(), 2u);
    for (int32_t r = 0; r < 2; ++r) {
        const PointBoundRecordT<3>& rec = system.pointBounds.items[r];
        const double sign = r == 0 ? -1.0 : 1.0;
        EXPECT_EQ(solver.rows[size_t(r)].value, r == 0 ? -0.5 : -0.4);
        ASSERT_EQ(solver.rows[size_t(r)].entries.size(), 9u);
        for (int k = 0; k < 9; ++k) {
            const RiftStencilEntry& t = solver.rows[size_t(r)].entries[size_t(k)];
            EXPECT_EQ(t.block, rec.blocks[k / 3][k % 3]);
            EXPECT_EQ(t.coefficient, sign * rec.weights[k / 3][k % 3]);
        }
        EXPECT_EQ(limits.addedItems.items[r].item, r);
    }
    // The two pieces differ: the rows do not share a coefficient.
    EXPECT_NE(solver.rows[0].entries[3].block, solver.rows[1].entries[3].block);
}

// Coefficients whose bounds meet are fixed (midpoint when they cross) and
// leave the checks, bounds a hair apart are not; the clamp cuts the others
// only with the flag set, and leaves the fixed ones alone.
TEST(RiftLimitPasses, TightBoundsAreFixedAndTheClampSkipsThem)
{
    for (uint8_t cut : {uint8_t(0), uint8_t(1)}) {
        Fixture fx;
        KVS::Array<double> lower{};
        KVS::AssignRepeated(lower, fx.f.coefficients.count, -2.0);
        lower.items[7] = 5.0, fx.upper.items[7] = 5.0;
        lower.items[8] = 6.0, fx.upper.items[8] = 4.0;
        lower.items[9] = std::nextafter(3.0, 0.0), fx.upper.items[9] = 3.0;
        RiftLimitSetup<3> setup;
        setup.upper = &fx.upper;
        setup.lower = &lower;
        setup.cutExcess = cut;
        RiftFieldSystemT<3, double> system(fx.f, setup);
        ResolveTightLimits<3, double>(system);
        ASSERT_NE(system.fixedFlags.Get(), nullptr);
        for (int32_t k = 0; k < fx.f.coefficients.count; ++k) {
            const bool fixed = k == 7 || k == 8;
            EXPECT_EQ(system.fixedFlags.Get()[k], fixed ? 1 : 0) << k;
            EXPECT_EQ(system.boundFlags.Get()[k] & kLimitFree, fixed ? 0 : kLimitFree) << k;
        }
        EXPECT_EQ(system.band.Rhs()[7], 5.0);
        EXPECT_EQ(system.band.Rhs()[8], 5.0);
        EXPECT_EQ(system.band.Rhs()[9], 0.0);
        system.band.Rhs()[8] = 9.0; // as if a solve had moved it
        system.band.Rhs()[3] = 9.0;
        system.band.Rhs()[4] = -7.0;
        ClampCoefficientsToLimits<3, double>(system);
        EXPECT_EQ(system.band.Rhs()[8], 9.0);
        EXPECT_EQ(system.band.Rhs()[3], cut ? fx.upper.items[3] : 9.0);
        EXPECT_EQ(system.band.Rhs()[4], cut ? -2.0 : -7.0);
        KVS::DynArrayFree(lower);
    }
}
