// The package problem: its layer count, the band store read in one order,
// the right-hand side of couplings that leave the window, pinch-out labels
// and what the solver is told of glued and fixed unknowns, and the checks of
// every index handed to it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <utility>

#include "base/Owned.h"
#include "engine_gen1/problems/LimitFixing.h"
#include "engine_gen1/problems/PackageLimits.h"
#include "engine_gen1/problems/tests/PackageFixtures.h"

using namespace TSRO;
using namespace surffix;
using namespace pkgfix;

TEST(PackageProblem, ThirtyOneLayersAcceptedThirtyTwoOverflow)
{
    SurfaceFixture f({1, 1}, {0, 0}, {1, 1});
    Level ok(f, 31);
    PackageProblem p(ok.Setup());
    EXPECT_EQ(p.LayerCount(), 31);
    EXPECT_EQ(p.N(), 9);
    EXPECT_EQ(p.activeMask.items[0], 0x7FFFFFFF);
    Level over(f, 32);
    EXPECT_THROW(PackageProblem{over.Setup()}, SOLV::EPackLimOverflow);
    Level none(f, 0);
    EXPECT_THROW(PackageProblem{none.Setup()}, KVS::ERange);
}

TEST(PackageProblem, DistancesRunOverTheGaps)
{
    SurfaceFixture f({1, 1}, {0, 0}, {1, 1});
    Level l(f, 3);
    l.gapPrevious = {1.0f, 2.0f, 4.0f};
    l.gapNext = {8.0f, 16.0f, 32.0f};
    PackageProblem p(l.Setup());
    EXPECT_EQ(p.distanceAbove.items[0], 1.0);
    EXPECT_EQ(p.distanceAbove.items[1], 1.0 + 8 + 2);
    EXPECT_EQ(p.distanceAbove.items[2], 11.0 + 16 + 4);
    EXPECT_EQ(p.distanceBelow.items[2], 32.0);
    EXPECT_EQ(p.distanceBelow.items[1], 16.0 + 4 + 32);
    EXPECT_EQ(p.distanceBelow.items[0], 8.0 + 2 + 52);
}

// Whichever order a coupling was added in, both reads give one stored
// entry; a partner outside the window moves its share to the right-hand side.
TEST(PackageProblem, OneStoredOrderAnswersBoth)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    Level l(f, 2);
    l.coefficients[1][f.surface->pieces->coefficientIds.rows[0][0].first] = 4.0f;
    l.Setup();
    l.setup.nodeLow = CellPair{1, 1};
    PackageProblem p(l.setup);
    const LayerSheetRef a{1, 1, 0, 0}, b{2, 3, 0, 1};
    p.Add(b, a, 3.0); // stored at the later node only
    EXPECT_EQ(p.MatrixEntry(a, b), 3.0);
    EXPECT_EQ(p.MatrixEntry(b, a), 3.0);
    p.Add(a, b, 0.5); // the earlier node's copy is not read
    EXPECT_EQ(p.MatrixEntry(a, b), 3.0);
    EXPECT_EQ(p.MatrixEntry(b, a), 3.0);
    const LayerSheetRef c{2, 2, 0, 0};
    p.Add(c, c, 2.0);
    EXPECT_EQ(p.MatrixEntry(c, c), 2.0);

    const LayerSheetRef outside{0, 0, 0, 1};
    p.Add(c, outside, 0.25);
    EXPECT_EQ(p.RightHandSide(c), -0.25 * 4.0);
    p.Add(outside, c, 100.0); // a row outside the window: nothing
    EXPECT_EQ(p.RightHandSide(c), -1.0);
    // A term that is not finite makes the system unsolvable; nothing is added.
    EXPECT_THROW(p.Add(c, c, std::nan("")), SOLV::ECalcImpossible);
    EXPECT_THROW(p.Add(c, outside, INFINITY), SOLV::ECalcImpossible);
    EXPECT_EQ(p.MatrixEntry(c, c), 2.0);
    EXPECT_EQ(p.RightHandSide(c), -1.0);
    p.Add(outside, c, NAN); // a row outside the window never enters
    EXPECT_EQ(p.RightHandSide(c), -1.0);
}

// A right-hand term that is not finite is refused like a matrix term, not
// dropped with its point's matrix terms left in; a row outside the window
// takes nothing either way.
TEST(PackageProblem, ARightHandTermThatIsNotFiniteIsRefused)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    Level l(f, 2);
    l.Setup();
    l.setup.nodeLow = CellPair{1, 1};
    PackageProblem p(l.setup);
    const LayerSheetRef in{2, 2, 0, 1}, out{0, 0, 0, 1};
    p.AddRightHandSide(in, 1.25);
    p.AddRightHandSide(in, -0.5);
    EXPECT_EQ(p.RightHandSide(in), 0.75);
    struct Case {
        double x;
        bool refused;
    };
    const Case cases[] = {{std::nan(""), true}, {INFINITY, true}, {-INFINITY, true}, {2.375, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const double before = p.RightHandSide(in);
        if (c.refused) {
            EXPECT_THROW(p.AddRightHandSide(in, c.x), SOLV::ECalcImpossible);
            EXPECT_EQ(p.RightHandSide(in), before);
        } else {
            p.AddRightHandSide(in, c.x);
            EXPECT_EQ(p.RightHandSide(in), before + c.x);
        }
        p.AddRightHandSide(out, c.x); // outside the window: never enters
    }
    EXPECT_EQ(p.RightHandSide(LayerSheetRef{2, 2, 0, 0}), 0.0);
}

TEST(PackageProblem, IndicesAreChecked)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    Level l(f, 2);
    PackageProblem p(l.Setup());
    const LayerSheetRef a{1, 1, 0, 0};
    EXPECT_THROW(p.Add(a, LayerSheetRef{4, 1, 0, 0}, 1.0), KVS::ERange);  // three rows apart
    EXPECT_THROW(p.Add(a, LayerSheetRef{1, 2, 1, 0}, 1.0), KVS::ERange);  // an index the node lacks
    EXPECT_THROW(p.Add(a, LayerSheetRef{1, 2, 0, 2}, 1.0), KVS::ERange);  // a third layer
    EXPECT_THROW(p.Add(a, LayerSheetRef{1, 2, -1, 0}, 1.0), KVS::ERange);
    EXPECT_THROW(p.RightHandSide(LayerSheetRef{5, 0, 0, 0}), KVS::ERange);
    EXPECT_THROW(p.UnknownCount(CellPair{0, 5}), KVS::ERange);
    EXPECT_THROW(p.MergePinchOut(SheetRef{1, 1, 0}, 1, 1), KVS::ERange);
    EXPECT_THROW(p.MergePinchOut(SheetRef{1, 1, 0}, 0, 2), KVS::ERange);
    EXPECT_THROW(p.PinchToUpper(SheetRef{1, 1, 3}, 0), KVS::ERange);
    EXPECT_THROW(p.limits.MarkFree(2 * p.N()), KVS::ERange);
    EXPECT_THROW(p.limits.MarkHeld(-1), KVS::ERange);
    EXPECT_THROW(p.GroupRow(0, 0), KVS::ERange);
    const int32_t g = p.NewGroup();
    EXPECT_EQ(p.GroupRowCount(g), 0);
    const int32_t ks[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double w[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_THROW(TsroPointRow(p, CellPair{3, 0}, ks, w, 0, 1.0), KVS::ERange); // a cell outside
    const int32_t bad[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_THROW(TsroPointRow(p, CellPair{0, 0}, bad, w, 0, 1.0), KVS::ERange);

    Level window(f, 1);
    window.Setup();
    window.setup.nodeHigh = CellPair{6, 5};
    EXPECT_THROW(PackageProblem{window.setup}, KVS::ERange);
}

// A constraint row is the group's once appended and gone on every failure
// before: a limit row whose block cannot be had is KVS::EOutOfMemory, a row
// for a group that is not there or whose list cannot grow is destroyed with
// the call; the problem frees the rows it holds.
TEST(PackageProblem, GroupRowsAreOwnedOnEveryPath)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    Level l(f, 2);
    l.SetUpper(10.0f, 2.0f);
    l.SetLower(90.0f, 3.0f);
    const int32_t ks[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double w[9] = {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5};
    const int64_t outside = KVS::TestHooks::LiveBlocks();
    {
        PackageProblem p(l.Setup());
        const LayerSheetRef at{1, 1, 0, 1};
        const PackageLimitKind kinds[] = {PackageLimitKind::Lower, PackageLimitKind::Upper, PackageLimitKind::Pair};
        for (const PackageLimitKind kind : kinds) {
            const int64_t blocks = KVS::TestHooks::LiveBlocks();
            KVS::TestHooks::FailAllocationAfter(0);
            EXPECT_THROW(p.LimitRow(kind, 1, at), KVS::EOutOfMemory) << int(kind);
            KVS::TestHooks::FailAllocationAfter(-1);
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks) << int(kind);
            EXPECT_TRUE(p.LimitRow(kind, 1, at)->TouchesWindow(p.WindowLow(), p.WindowHigh())) << int(kind);
        }

        const int32_t g = p.NewGroup();
        const int64_t blocks = KVS::TestHooks::LiveBlocks();
        EXPECT_THROW(p.AddGroupRow(g + 1, KVS::MakeOwned<TsroPointRow>(p, CellPair{0, 0}, ks, w, 0, 1.5)),
                     KVS::ERange);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks);
        KVS::Owned<LsqConstraintRow> row = KVS::MakeOwned<TsroPointRow>(p, CellPair{0, 0}, ks, w, 1, 2.5);
        KVS::TestHooks::FailAllocationAfter(0); // the group's first row needs its list
        EXPECT_THROW(p.AddGroupRow(g, std::move(row)), KVS::EOutOfMemory);
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(p.GroupRowCount(g), 0);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks);

        row = KVS::MakeOwned<TsroPointRow>(p, CellPair{0, 0}, ks, w, 1, 3.5);
        const LsqConstraintRow* held = row.get();
        EXPECT_EQ(p.AddGroupRow(g, std::move(row)), 0);
        EXPECT_EQ(&p.GroupRow(g, 0), held);
        EXPECT_EQ(p.GroupRowCount(g), 1);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks + 2); // the row and the group's list
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), outside);
}

// A pinch-out of layer 2 onto layer 0 takes layer 1 with it; once layer 0
// is glued upwards a pinch of layer 1 downwards is refused.
TEST(PackageProblem, PinchOutLabels)
{
    SurfaceFixture f({2, 2}, {0, 0}, {2, 2});
    Level l(f, 4);
    l.gapNext = {1.0f, 1.0f, 1.0f, 1.0f};
    l.gapPrevious = {0.5f, 0.5f, 0.5f, 0.5f};
    l.SetUpper(10.0f, 2.0f);
    l.SetLower(90.0f, 3.0f);
    PackageProblem p(l.Setup());
    const SheetRef at{1, 2, 0};
    const int32_t u = p.Unknown(LayerSheetRef{1, 2, 0, 0});
    p.MergePinchOut(at, 0, 2);
    EXPECT_EQ(p.Label(0, u), 0);
    EXPECT_EQ(p.Label(1, u), 0);
    EXPECT_EQ(p.Label(2, u), 0);
    EXPECT_EQ(p.Label(3, u), 3);
    const LayerSheetRef u2{1, 2, 0, 2};
    EXPECT_EQ(p.UnknownLayer(u2), 0);
    EXPECT_EQ(p.LayerOffset(u2), p.distanceAbove.items[2] - p.distanceAbove.items[0]);
    EXPECT_FALSE(p.IsFixed(u2));

    p.PinchToUpper(SheetRef{1, 2, 0}, 0); // the merged group goes with it
    for (int32_t m = 0; m < 3; ++m)
        EXPECT_EQ(p.Label(m, u), INT_MIN);
    EXPECT_TRUE(p.IsFixed(u2));
    EXPECT_EQ(p.FixedValue(u2), 12.0 + p.distanceAbove.items[2]);
    EXPECT_THROW(p.PinchToLower(SheetRef{1, 2, 0}, 1), SOLV::EInvalidParam);

    const SheetRef other{2, 2, 0};
    const int32_t v = p.Unknown(LayerSheetRef{2, 2, 0, 0});
    p.PinchToLower(other, 2);
    EXPECT_EQ(p.Label(1, v), 1);
    EXPECT_EQ(p.Label(2, v), INT_MAX);
    EXPECT_EQ(p.Label(3, v), INT_MAX);
    EXPECT_EQ(p.FixedValue(LayerSheetRef{2, 2, 0, 3}), 87.0 - p.distanceBelow.items[3]);
    p.MergePinchOut(other, 1, 2); // onto a layer glued downwards: glued too
    EXPECT_EQ(p.Label(1, v), INT_MAX);
    EXPECT_THROW(p.PinchToUpper(other, 1), SOLV::EInvalidParam);
    p.PinchToUpper(other, 0); // layer 0 alone may still go up
    EXPECT_EQ(p.Label(0, v), INT_MIN);
}

// Where the bounds leave no room for the gaps every layer is fixed between
// them, each in the ratio of its distances; elsewhere nothing is fixed.
TEST(PackageProblem, NoRoomBetweenTheBoundsFixesEveryLayer)
{
    SurfaceFixture f({1, 1}, {0, 0}, {1, 1});
    Level l(f, 2);
    l.gapNext = {2.0f, 1.0f};
    l.gapPrevious = {1.0f, 2.0f};
    l.SetUpper(40.0f, 0.0f);
    l.SetLower(60.0f, 0.0f);
    const int32_t squeezedId = f.surface->pieces->coefficientIds.rows[1][1].first;
    l.lower->coefficients.items[squeezedId] = 44.0f; // 4 of room where 6 are needed
    PackageProblem p(l.Setup());
    const int32_t u = p.Unknown(LayerSheetRef{1, 1, 0, 0});
    EXPECT_TRUE(p.Squeezed(u));
    EXPECT_EQ(p.activeMask.items[u], 0);
    for (int32_t m = 0; m < 2; ++m) {
        const LayerSheetRef ref{1, 1, 0, m};
        EXPECT_TRUE(p.IsFixed(ref));
        EXPECT_EQ(p.FixedValue(ref), FixedLimitValue(44.0, 40.0, p.distanceBelow.items[m], p.distanceAbove.items[m]));
    }
    EXPECT_DOUBLE_EQ(p.FixedValue(LayerSheetRef{1, 1, 0, 0}), 44.0 - 4.0 * 5.0 / 6.0);
    EXPECT_DOUBLE_EQ(p.FixedValue(LayerSheetRef{1, 1, 0, 1}), 44.0 - 4.0 * 1.0 / 6.0);
    EXPECT_FALSE(p.IsFixed(LayerSheetRef{0, 0, 0, 0}));
    EXPECT_FALSE(p.Squeezed(p.Unknown(LayerSheetRef{0, 0, 0, 1})));

    Level other(f, 1);
    SurfaceFixture g({2, 2}, {0, 0}, {2, 2});
    other.setup.lowerSurface = nullptr;
    TsroSurfaceField foreign(*g.surface, 1.0f);
    other.Setup();
    other.setup.lowerSurface = &foreign;
    EXPECT_THROW(PackageProblem{other.setup}, TSRO::GRID::EIncompatible);
}

// Reach 3 keeps, within each layer, the couplings three nodes apart (the
// parts of two neighbouring cells across a fault on their side): stored
// once, read in either order, the solver's bands one node wider. Between two
// layers, and beyond three nodes, the band holds nothing: such a term is
// refused, not dropped. A gap that is not finite is refused.
TEST(PackageProblem, ReachThreeHoldsNeighbouringCellsWithinALayer)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    Level l(f, 2);
    const LayerSheetRef a{1, 1, 0, 1}, b{4, 2, 0, 1}, c{2, 4, 0, 1}, other{4, 2, 0, 0};
    {
        PackageProblem narrow(l.Setup());
        EXPECT_EQ(narrow.Order(), 3);
        EXPECT_THROW(narrow.Add(a, b, 1.0), KVS::ERange);
        EXPECT_EQ(narrow.MatrixEntry(a, b), 0.0);
    }
    l.Setup();
    l.setup.reach = 3;
    PackageProblem p(l.setup);
    EXPECT_EQ(p.Order(), 4);
    // Stored at the later node, as in every reach.
    p.Add(b, a, 2.5);
    p.Add(c, a, -1.25);
    p.Add(LayerSheetRef{2, 2, 0, 1}, a, 0.5);
    EXPECT_EQ(p.MatrixEntry(a, b), 2.5);
    EXPECT_EQ(p.MatrixEntry(b, a), 2.5);
    EXPECT_EQ(p.MatrixEntry(a, c), -1.25);
    EXPECT_EQ(p.MatrixEntry(c, a), -1.25);
    EXPECT_EQ(p.MatrixEntry(a, LayerSheetRef{2, 2, 0, 1}), 0.5);
    EXPECT_EQ(p.MatrixEntry(LayerSheetRef{1, 1, 0, 0}, b), 0.0);
    EXPECT_THROW(p.Add(a, other, 1.0), KVS::ERange);
    EXPECT_THROW(p.Add(LayerSheetRef{0, 0, 0, 1}, LayerSheetRef{4, 1, 0, 1}, 1.0), KVS::ERange);
    EXPECT_EQ(p.MatrixEntry(LayerSheetRef{0, 0, 0, 1}, LayerSheetRef{4, 1, 0, 1}), 0.0);
    l.setup.reach = 4;
    EXPECT_THROW(PackageProblem{l.setup}, KVS::ERange);

    // A window that leaves the first row and column out: a partner three
    // away outside it moves its share to the right-hand side, and the
    // blocks at the window's far edges are there to be read.
    Level w(f, 2);
    w.coefficients[1][f.surface->pieces->coefficientIds.rows[0][0].first] = 4.0f;
    w.Setup();
    w.setup.nodeLow = CellPair{1, 1};
    w.setup.reach = 3;
    PackageProblem q(w.setup);
    const LayerSheetRef corner{3, 3, 0, 1}, last{5, 5, 0, 1}, edge{2, 5, 0, 1};
    q.Add(corner, LayerSheetRef{0, 0, 0, 1}, 0.5);
    EXPECT_EQ(q.RightHandSide(corner), -0.5 * 4.0);
    q.Add(last, edge, 0.75);
    q.Add(last, LayerSheetRef{2, 2, 0, 1}, -2.0);
    EXPECT_EQ(q.MatrixEntry(edge, last), 0.75);
    EXPECT_EQ(q.MatrixEntry(LayerSheetRef{2, 2, 0, 1}, last), -2.0);
    EXPECT_EQ(q.MatrixEntry(LayerSheetRef{2, 2, 0, 0}, last), 0.0);

    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        Level g(f, 2);
        g.gapNext[0] = bad;
        EXPECT_THROW(PackageProblem{g.Setup()}, SOLV::EInvalidParam);
        Level h(f, 2);
        h.SetLower(10.0f, bad);
        EXPECT_THROW(PackageProblem{h.Setup()}, SOLV::EInvalidParam);
    }
    Level fine(f, 2);
    fine.gapNext[0] = 3.0f;
    fine.SetLower(10.0f, 0.5f);
    EXPECT_NO_THROW(PackageProblem{fine.Setup()});
}
