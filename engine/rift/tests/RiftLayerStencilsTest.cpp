/*
 * Builds small rifted fields over a window of 4 x 4 cells, assembles linear systems on them and
 * checks the stored numbers against values worked out by hand. A field comes from FromRifts, a
 * system is constructed over it, terms and constraint items are added, and the matrix, right side,
 * constraint rows or solution are then read back. Refusals are observed through KVS::GuardedCall,
 * which turns a thrown error into an HRESULT that can be compared. Arrays of type KVS::DynArray
 * are released by hand, and two tests compare the count of live blocks before and after.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/solver/ValueLimits.h"
#include "engine/rift/RiftPointKernels.h"
#include "engine/rift/tests/RiftTestSupport.h"

using rifttest::LineSlice;
using rifttest::Lines;
using rifttest::LineSliceOf;
using rifttest::UnitMetric;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A rift-free quadratic field over cells [0, 4)^2 with distinct stored
// values 0.5 + 0.25 k.
template <class Real>
struct PlainField {
    RiftFieldContextT<3, Real> f;
    PlainField()
    {
        // With no lines each node has a single block, which lets Known compute a coefficient's
        // index from row and column alone.
        LineSliceOf<Real> none(Lines{});
        RiftFieldContextT<3, Real>::FromRifts(f, UnitMetric(), none.Slice(), CellPair{0, 0}, CellPair{4, 4},
                                              Real(0));
        for (int32_t k = 0; k < f.coefficients.count; ++k)
            f.coefficients.items[k] = Real(0.5 + 0.25 * k);
    }
    // Four cells at order 3 give 4 + 3 - 1 = 6 nodes a row. Node (0, 3) is item 3 and holds 0.5 +
    // 0.25 * 3 = 1.25. The formula holds only while no rift gives a node a second block.
    double Known(int row, int col) const { return double(f.coefficients.items[row * 6 + col]); }
};

// Block 0 is the only one a rift-free node has. The weights below are distinct and nonzero, so a
// swapped or dropped node changes a checked number.
const int32_t kBlocks[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
const double kWeights[9] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};

} // namespace

// Terms of nodes outside the band window fold into the value with the
// store's fixed values; the rest keep multiplier x weight.
TEST(RiftLayerStencil, NodesOutsideTheWindowFoldIntoTheValue)
{
    PlainField<double> field;
    // The band covers node rows 1 to 3 and columns 1 to 4, its high corner being exclusive. Row 0
    // and column 0 of the field stay outside and act as known values.
    const RiftBandMatrixT<3> band(field.f.NodeTable(), field.f.Store(), CellPair{0, 0}, CellPair{4, 4},
                                  CellPair{1, 1}, CellPair{4, 5});
    // The nine nodes take rows 1 to 3 and columns 2 to 4, ending exactly at the band's high
    // corner, so nothing folds and the value stays 3.5.
    const RiftLayerStencil inside = RiftLayerStencil::Make<double>(band, CellPair{1, 2}, kBlocks, kWeights, 1.0, 3.5);
    EXPECT_EQ(inside.value, 3.5);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(inside.coefficients[k / 3][k % 3], kWeights[k]);

    // From (0, 0) only the nodes (1..2, 1..2) lie in the band; the other five fold into the value.
    const RiftLayerStencil edge = RiftLayerStencil::Make<double>(band, CellPair{0, 0}, kBlocks, kWeights, -2.0, 3.5);
    double value = 3.5;
    for (int k = 0; k < 9; ++k) {
        const int r = k / 3, c = k % 3;
        const bool in = r >= 1 && c >= 1;
        EXPECT_EQ(edge.coefficients[r][c], in ? -2.0 * kWeights[k] : 0.0) << k;
        // A known term moves to the right side with its sign turned. Node (0, 0) gives 3.5 + 2.0 *
        // 0.1 * 0.5 = 3.6, and node (0, 1) then adds 2.0 * 0.2 * 0.75 to reach 3.9.
        if (!in)
            value -= -2.0 * kWeights[k] * field.Known(r, c);
    }
    EXPECT_DOUBLE_EQ(edge.value, value);

    // Only the nodes of the window asked for, in row then column order.
    KVS::DynArray<RiftStencilEntry> sink{};
    // The stencil reaches rows 1 to 3, so a window starting at row 3 takes only its last row,
    // which is weights 6 to 8 at columns 2 to 4.
    inside.CollectEntries(sink, CellPair{3, 0}, CellPair{6, 6});
    ASSERT_EQ(sink.count, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sink.items[k].row, 3);
        EXPECT_EQ(sink.items[k].col, 2 + k);
        EXPECT_EQ(sink.items[k].coefficient, kWeights[6 + k]);
    }
    KVS::DynArrayFree(sink);
    // Touching is judged by the coefficients left after folding, not by the nine nodes covered.
    // The second window holds only nodes of row 0, whose coefficients became 0.
    EXPECT_TRUE(edge.TouchesWindow(CellPair{1, 1}, CellPair{2, 2}));
    EXPECT_FALSE(edge.TouchesWindow(CellPair{0, 0}, CellPair{1, 3}));

    // The NaN sits at node (2, 2), inside the band, so it is not folding that removes it: a NaN
    // weight counts as no term, just like a zero.
    const double zeros[9] = {0, 0, 0, 0, kNaN, 0, 0, 0, 0};
    const RiftLayerStencil none = RiftLayerStencil::Make<double>(band, CellPair{1, 1}, kBlocks, zeros, 1.0, 0.0);
    EXPECT_FALSE(none.TouchesWindow(CellPair{-10, -10}, CellPair{10, 10}));
    KVS::DynArray<RiftStencilEntry> empty{};
    none.CollectEntries(empty, CellPair{-10, -10}, CellPair{10, 10});
    EXPECT_EQ(empty.count, 0);

    // The same folding for an equation of one term: node (0, 3) is outside the band, so the
    // coefficient becomes 0 and the value 4.0 - 1.5 * 1.25 = 2.125.
    const RiftSingleTermEquation outside =
        RiftSingleTermEquation::Make<3, double>(band, RiftBasisKey{0, 3, 0}, 1.5, 4.0);
    EXPECT_EQ(outside.coefficient, 0.0);
    EXPECT_FALSE(outside.TouchesWindow(CellPair{-10, -10}, CellPair{10, 10}));
    EXPECT_DOUBLE_EQ(outside.value, 4.0 - 1.5 * field.Known(0, 3));
    const RiftSingleTermEquation in = RiftSingleTermEquation::Make<3, double>(band, RiftBasisKey{2, 3, 0}, 1.5, 4.0);
    EXPECT_EQ(in.coefficient, 1.5);
    EXPECT_EQ(in.value, 4.0);
    // A block the node lacks, or a store of the other precision, is a fault.
    for (const bool wrongPrecision : {false, true}) {
        const HRESULT hr = KVS::GuardedCall([&] {
            if (wrongPrecision)
                RiftSingleTermEquation::Make<3, float>(band, RiftBasisKey{0, 3, 0}, 1.0, 0.0);
            else
                RiftSingleTermEquation::Make<3, double>(band, RiftBasisKey{0, 3, 1}, 1.0, 0.0);
        });
        EXPECT_EQ(uint32_t(hr), 0x85210002u);
    }
}

TEST(RiftLayerStencil, WeightedItemsAddAKeyOnlyForARealWeight)
{
    PlainField<float> field;
    RiftFieldSystemT<3, float> system(field.f);
    // No constraint group exists yet, so an item for group 0 is refused.
    EXPECT_EQ(uint32_t(KVS::GuardedCall([&] {
                  AddRiftLayerItemWeighted<3, float>(system, 0, CellPair{0, 0}, kBlocks, kWeights, 1.0, 0.0);
              })),
              0x85210007u);
    const int32_t g = system.AddConstraintGroup();
    const double weights[] = {0.0, 1.0, kNaN, 2.5};
    // An item gets its row whatever its weight, which keeps the returned indices consecutive.
    // Weights 0 and NaN only leave out the coupling entry, so entries 0 and 1 belong to rows 1 and
    // 3.
    for (int k = 0; k < 4; ++k) {
        const int32_t index =
            AddRiftLayerItemWeighted<3, float>(system, g, CellPair{1, 1}, kBlocks, kWeights, weights[k], k);
        EXPECT_EQ(index, k);
    }
    ASSERT_EQ(system.ConstraintRowCount(g), 4);
    ASSERT_EQ(system.CouplingEntryCount(g), 2);
    EXPECT_EQ(system.CouplingEntry(g, 0).first, 1);
    EXPECT_EQ(system.CouplingEntry(g, 0).second, 0);
    EXPECT_EQ(system.CouplingEntry(g, 0).value, 1.0);
    EXPECT_EQ(system.CouplingEntry(g, 1).first, 3);
    EXPECT_EQ(system.CouplingEntry(g, 1).value, 2.5);
    // Row 2 is the one with the NaN weight; its value can still be replaced though it has no
    // coupling entry.
    system.SetConstraintValue(g, 2, -7.0);
    EXPECT_EQ(system.ConstraintRowValue(g, 2), -7.0);
}

TEST(PointBoundRecords, WeightsBoundsAndKinds)
{
    // At tu = tv = 0 the quadratic weights are 0.5, 0.5, 0 along each axis, so their products are
    // 0.25 in the first 2 x 2 nodes and 0 elsewhere. The last member, 1, makes the value an upper
    // bound; 0 makes it a lower one.
    PointBoundItemT<3> q{2, -1, {{0, 1, 0}, {0, 1, 1}, {2, 0, 0}}, 0.0, 0.0, 1.25, 1};
    const PointBoundRecordT<3> r = MakePointBoundRecord<3>(q);
    const double quad[3][3] = {{0.25, 0.25, 0}, {0.25, 0.25, 0}, {0, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(r.weights[i][j], quad[i][j]);
            EXPECT_EQ(r.blocks[i][j], q.blocks[i][j]);
        }
    EXPECT_EQ(r.row, 2);
    EXPECT_EQ(r.col, -1);
    EXPECT_EQ(r.upper, 1.25);
    EXPECT_EQ(r.lower, -kInf);
    EXPECT_EQ(r.kind, kLimitUpper | kLimitFree);

    PointBoundItemT<4> c{};
    c.value = -3.0;
    const PointBoundRecordT<4> rc = MakePointBoundRecord<4>(c);
    // Cubic weights at parameter 0. The last is 0, so the fourth row and column of the record
    // vanish.
    const double w[4] = {1.0 / 6, 2.0 / 3, 1.0 / 6, 0.0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(rc.weights[i][j], w[i] * w[j], 1e-16);
    EXPECT_EQ(rc.kind, kLimitLower | kLimitFree);
    EXPECT_EQ(rc.lower, -3.0);
    EXPECT_EQ(rc.upper, kInf);

    // Rows along tv, columns along tu; every record sums to 1.
    c.tu = 0.8;
    c.tv = 0.15;
    const PointBoundRecordT<4> moved = MakePointBoundRecord<4>(c);
    double sum = 0.0;
    for (const auto& row : moved.weights)
        for (double x : row)
            sum += x;
    EXPECT_NEAR(sum, 1.0, 1e-15);
    // This catches swapped axes: with tu = 0.8 and tv = 0.15 the left side is about 0.055 and the
    // right about 0.00016.
    EXPECT_GT(moved.weights[1][3], moved.weights[3][1]);

    // An infinite bound limits nothing, so the record loses its kLimitFree flag too and both sides
    // stay open.
    q.value = kInf;
    const PointBoundRecordT<3> inert = MakePointBoundRecord<3>(q);
    EXPECT_EQ(inert.kind, 0);
    EXPECT_EQ(inert.upper, kInf);
    EXPECT_EQ(inert.lower, -kInf);
}

TEST(RiftFieldSystem, BoundFlagsAndRefusals)
{
    // The inner scope destroys the field and the systems before the count is compared, including
    // what the refused constructor had allocated.
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        PlainField<double> field;
        const int32_t n = field.f.coefficients.count;
        std::vector<double> lo(size_t(n), 1.0), hi(size_t(n), kInf);
        lo[1] = -kInf;
        lo[2] = kNaN;
        hi[3] = 4.0;
        lo[4] = kInf;
        KVS::Array<double> lower{lo.data(), n}, upper{hi.data(), n}, empty{};
        RiftLimitSetup<3> setup;
        setup.lower = &lower;
        setup.upper = &upper;
        RiftFieldSystemT<3, double> system(field.f, setup);
        // An infinite entry of either sign sets no flag, as entries 1 and 4 show. NaN is not
        // infinite, so entry 2 still counts as a lower limit.
        const uint8_t* flags = system.boundFlags.Get();
        EXPECT_EQ(flags[0], kLimitLower | kLimitFree);
        EXPECT_EQ(flags[1], 0);
        EXPECT_EQ(flags[2], kLimitLower | kLimitFree);
        EXPECT_EQ(flags[3], kLimitLower | kLimitUpper | kLimitFree);
        EXPECT_EQ(flags[4], 0);

        // Empty arrays mean no limits: no flags are allocated and no key is fixed. The setup holds
        // pointers, so the change made here is seen by the next constructor.
        setup.upper = &empty;
        setup.lower = &empty;
        RiftFieldSystemT<3, double> free(field.f, setup);
        EXPECT_EQ(free.boundFlags.Get(), nullptr);
        EXPECT_FALSE(free.IsLimited());
        EXPECT_FALSE(free.IsFixed(RiftBasisKey{0, 0, 0}));

        // An array that is not empty must match the coefficient count; one entry short is refused.
        KVS::Array<double> shorter{lo.data(), n - 1};
        setup.lower = &shorter;
        EXPECT_EQ(uint32_t(KVS::GuardedCall([&] { RiftFieldSystemT<3, double> bad(field.f, setup); })), 0x8521000Bu);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

// Two keys of one node read the two orders of its own matrix; keys of two
// nodes read one stored value either way.
TEST(RiftFieldSystem, MatrixEntriesAreReadSymmetrically)
{
    RiftFieldContextT<3, double> f;
    // The rift runs past the window on both sides at y = 1.5, so it cuts the field fully in two
    // and the nodes whose support it crosses get two blocks.
    LineSlice slice(Lines{{{-1, 1.5, 5, 1.5}}});
    RiftFieldContextT<3, double>::FromRifts(f, UnitMetric(), slice.Slice(), CellPair{0, 0}, CellPair{4, 4}, 0.0);
    RiftFieldSystemT<3, double> system(f);
    ASSERT_EQ(system.NodeBlockCount(CellPair{2, 2}), 2);
    const RiftBasisKey a{2, 2, 0}, b{2, 2, 1}, c{3, 1, 1};
    // Keys a and b share node (2, 2), so 1.5 and -0.5 must stay apart. For c and a both orders are
    // added, yet the entry reads 2.25 and not 4.5, so a caller may add both without doubling.
    AddRiftMatrixEntry<3, double>(system.band, a, b, 1.5);
    AddRiftMatrixEntry<3, double>(system.band, b, a, -0.5);
    AddRiftMatrixEntry<3, double>(system.band, c, a, 2.25);
    AddRiftMatrixEntry<3, double>(system.band, a, c, 2.25);
    EXPECT_EQ(system.MatrixEntry(a, b), 1.5);
    EXPECT_EQ(system.MatrixEntry(b, a), -0.5);
    EXPECT_EQ(system.MatrixEntry(a, c), 2.25);
    EXPECT_EQ(system.MatrixEntry(c, a), 2.25);
    // The solution lives where the right side was, so setting it overwrites the assembled value at
    // the key's coefficient index.
    system.SetSolution(c, 9.0);
    EXPECT_EQ(system.Rhs(c), 9.0);
    EXPECT_EQ(system.band.Rhs()[f.CoefficientIndex(c)], 9.0);
    EXPECT_EQ(system.LowCorner(), (CellPair{0, 0}));
    EXPECT_EQ(system.HighCorner(), (CellPair{6, 6}));
    EXPECT_EQ(system.Order(), 3);

    // Coherence weights shorter than the rifts are refused before any term.
    SmoothingStencil<3> S;
    const double weights[3] = {1.0, 1.0, 0.0};
    CellSmoothingStencil<3, double>(S, weights, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 1.0, 0.0);
    // The field has one rift, so an empty weight array is too short. The matrix entry read
    // afterwards must still be 0.
    KVS::Array<double> none{};
    EXPECT_EQ(uint32_t(KVS::GuardedCall([&] { AddRiftCoherenceTerms<3, double>(system, S, none); })), 0x8521000Bu);
    EXPECT_EQ(system.MatrixEntry(RiftBasisKey{0, 0, 0}, RiftBasisKey{0, 0, 0}), 0.0);
}

// A layer with a number that is not finite changes nothing.
TEST(RiftPointKernels, LayersAreCheckedWholeFirst)
{
    PlainField<double> field;
    RiftFieldSystemT<3, double> system(field.f);
    std::vector<ValuePointD> values{{1.5, 1.5, 2.0, 1.0, 1}, {kNaN, 1.0, 1.0, 1.0, 0}};
    // The expected code is taken from the exception itself, so the test does not repeat its
    // number.
    const HRESULT invalid = KVS::GuardedCall([] { throw GTSR::Exeptions::EInvalidParam(); });
    EXPECT_EQ(KVS::GuardedCall([&] { AddRiftValueLayer<3, double>(system, 1.0, {values.data(), 2}); }), invalid);
    // So nearly horizontal that the slope overflows.
    std::vector<NormalPointD> normals{{1.5, 1.5, 1.0, 0.0, 1e-320, 1.0, 1.0, 1.0, 0}};
    // All inputs are finite, but 1 / 1e-320 exceeds the largest double, so the check has to cover
    // the derived slope as well.
    EXPECT_EQ(KVS::GuardedCall([&] { AddRiftNormalLayer<3, double>(system, 1.0, {normals.data(), 1}); }), invalid);
    for (int32_t k = 0; k < system.band.FreeCount(); ++k)
        EXPECT_EQ(system.band.Rhs()[k], 0.0);
    // The first value point is valid and exact. Adding points as they are checked would have left
    // a constraint group behind before the second one failed.
    EXPECT_EQ(system.ConstraintGroupCount(), 0);

    // The infinite bound alone would merely be skipped; the NaN after it makes the whole call fail
    // with nothing appended.
    std::vector<PointLimitD> bounds{{1.0, 1.0, kInf, 1}, {2.0, 2.0, kNaN, 0}};
    KVS::DynArray<PointBoundItemT<3>> items{};
    EXPECT_EQ(KVS::GuardedCall([&] { CollectRiftPointBounds<3, double>(field.f, {bounds.data(), 2}, items); }),
              invalid);
    EXPECT_EQ(items.count, 0);
    bounds[1].value = 0.5;
    bounds.push_back(PointLimitD{4.5, 2.0, 1.0, 0});  // outside
    // Of the three, the infinite bound and the point at x = 4.5 beyond the window are dropped
    // without an error, leaving the one with value 0.5.
    CollectRiftPointBounds<3, double>(field.f, {bounds.data(), 3}, items);
    ASSERT_EQ(items.count, 1);
    EXPECT_EQ(items.items[0].value, 0.5);
    KVS::DynArrayFree(items);
}

namespace {

// A closed rift loop around the cells (1..2, 1..2) of a 4 x 4 window cuts
// an island off; only data hold a region in place.
template <int K>
int FreeRegionsOf(const std::vector<ValuePointD>& points, double coherence)
{
    RiftFieldContextT<K, double> f;
    LineSlice slice(Lines{{{1.5, 1.5, 2.5, 1.5}, {2.5, 1.5, 2.5, 2.5}, {2.5, 2.5, 1.5, 2.5}, {1.5, 2.5, 1.5, 1.5}}});
    RiftFieldContextT<K, double>::FromRifts(f, UnitMetric(), slice.Slice(), CellPair{0, 0}, CellPair{4, 4}, 0.0);
    RiftFieldSystemT<K, double> system(f);
    SmoothingStencil<K> S;
    const double weights[3] = {0.2, 1.0, 0.5};
    CellSmoothingStencil<K, double>(S, weights, 1.0, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0, 0.0);
    // The four segments form one rift, so one coherence weight is enough. The view points at the
    // parameter, which lives until the function returns.
    KVS::Array<double> squares{&coherence, 1};
    // Counting comes last because it judges regions by the terms already in the system, exact
    // points included.
    AddRiftSmoothingTerms<K, double>(system, S);
    AddRiftCoherenceTerms<K, double>(system, S, squares);
    AddRiftValueLayer<K, double>(system, 1.0, {const_cast<ValuePointD*>(points.data()), int32_t(points.size())});
    return CountFreeRegions<K, double>(system, squares);
}

} // namespace

TEST(RiftFieldSystem, RegionsWithoutDataAreFound)
{
    // The first point lies outside the loop, the other two on the island. The weight 0.01 shows
    // that even a weak point holds its region.
    const ValuePointD outside{0.5, 3.2, 1.0, 0.7, 0}, inside{2.1, 1.9, 2.0, 0.01, 0}, held{2.2, 2.2, 3.0, 0.0, 1};
    for (int k : {3, 4}) {
        SCOPED_TRACE(k);
        // The order is a template argument, so the run-time k has to pick one of two
        // instantiations.
        const auto count = [k](const std::vector<ValuePointD>& p, double w) {
            return k == 3 ? FreeRegionsOf<3>(p, w) : FreeRegionsOf<4>(p, w);
        };
        EXPECT_EQ(count({}, 0.0), 2);
        EXPECT_EQ(count({outside}, 0.0), 1);
        EXPECT_EQ(count({inside}, 0.0), 1);
        EXPECT_EQ(count({outside, inside}, 0.0), 0);
        // Coherence ties the island's shape to the rest, not its level.
        EXPECT_EQ(count({outside}, 0.25), 1);
        EXPECT_EQ(count({}, 0.25), 2);
        EXPECT_EQ(count({outside, inside}, 0.25), 0);
        // An exact point of weight 0 holds its region by its equation.
        EXPECT_EQ(count({outside, held}, 0.0), 0);
    }
}

// A point bound on the far side of a rift reads the coefficients of its own
// piece from the solution.
TEST(RiftFieldSystem, PointBoundsReadTheirPieceOfTheSolution)
{
    RiftFieldContextT<3, float> f;
    LineSliceOf<float> slice(Lines{{{-1, 1.5, 5, 1.5}}});
    RiftFieldContextT<3, float>::FromRifts(f, UnitMetric(), slice.Slice(), CellPair{0, 0}, CellPair{4, 4}, 0.0f);
    // Both points lie in the same cell, at y = 1.4 and y = 1.6 on either side of the rift at 1.5.
    // They share their nodes and can differ only in the blocks chosen.
    std::vector<PointLimitF> bounds{{1.25, 1.4, 2.0f, 1}, {1.25, 1.6, -1.0f, 0}};
    KVS::DynArray<PointBoundItemT<3>> items{};
    CollectRiftPointBounds<3, float>(f, {bounds.data(), 2}, items);
    RiftLimitSetup<3> setup;
    setup.pointBounds = &items;
    RiftFieldSystemT<3, float> system(f, setup);
    // The items may go once the system is built, since it keeps records of its own; the reads
    // below depend on that.
    KVS::DynArrayFree(items);
    ASSERT_EQ(system.pointBounds.count, 2);
    EXPECT_TRUE(system.IsLimited());
    const PointBoundRecordT<3>& below = system.pointBounds.items[0];
    const PointBoundRecordT<3>& above = system.pointBounds.items[1];
    EXPECT_NE(std::memcmp(below.blocks, above.blocks, sizeof(below.blocks)), 0);
    // The solution: 1 on every block 0, 5 on every block 1.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            for (int b = 0; b < system.NodeBlockCount(CellPair{i, j}); ++b)
                system.SetSolution(RiftBasisKey{i, j, b}, b == 0 ? 1.0 : 5.0);
    // The weights sum to 1, so the expected value is 1 plus 4 times the weight lying on blocks 1.
    // Both 1 and 5 are exact in float, so the system's precision adds no error.
    double expectBelow = 0.0, expectAbove = 0.0;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            expectBelow += below.weights[a][b] * (below.blocks[a][b] == 0 ? 1.0 : 5.0);
            expectAbove += above.weights[a][b] * (above.blocks[a][b] == 0 ? 1.0 : 5.0);
        }
    }
    const double gotBelow = PointBoundValue<3, float>(system, below);
    const double gotAbove = PointBoundValue<3, float>(system, above);
    EXPECT_DOUBLE_EQ(gotBelow, expectBelow);
    EXPECT_DOUBLE_EQ(gotAbove, expectAbove);
    // Without this the test would also pass if both bounds read the same piece.
    EXPECT_NE(expectBelow, expectAbove);
}

TEST(RiftFieldSystem, AllocationFailureLeavesNothingBehind)
{
    RiftFieldContextT<4, double> f;
    LineSlice slice(Lines{{{-1, 1.5, 5, 1.5}}});
    RiftFieldContextT<4, double>::FromRifts(f, UnitMetric(), slice.Slice(), CellPair{0, 0}, CellPair{4, 4}, 0.0);
    std::vector<double> bounds(size_t(f.coefficients.count), 2.0);
    const KVS::Array<double> upper{bounds.data(), f.coefficients.count};
    KVS::DynArray<PointBoundItemT<4>> items{};
    // A point bound and an upper limit are both given so that the constructor runs through the
    // allocations for each.
    KVS::Append(items, PointBoundItemT<4>{1, 1, {}, 0.5, 0.5, 1.0, 1});
    RiftLimitSetup<4> setup;
    setup.upper = &upper;
    setup.pointBounds = &items;
    // Taken after the field and the items were allocated, so only blocks left by the system can
    // change the count.
    const int64_t before = KVS::TestHooks::LiveBlocks();
    // Each round lets the failure strike one allocation later, until the constructor and the added
    // group succeed. Every earlier round must report the same error and return to the starting
    // count.
    for (int n = 0;; ++n) {
        KVS::TestHooks::FailAllocationAfter(n);
        const HRESULT hr = KVS::GuardedCall([&] {
            RiftFieldSystemT<4, double> system(f, setup);
            system.AddConstraintGroup();
        });
        // Switches the forced failure off before anything else allocates.
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << n;
        if (hr == S_OK) {
            // Guards against an empty test: success after only a few rounds would mean that few
            // failure points were tried.
            EXPECT_GT(n, 50);
            break;
        }
        EXPECT_EQ(uint32_t(hr), 0x85210004u);
    }
    KVS::DynArrayFree(items);
}
