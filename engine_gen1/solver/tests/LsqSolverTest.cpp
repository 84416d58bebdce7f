// LsqSolver against a dense saddle-point reference gathered from the same
// data (long double Gaussian elimination) for every matrix kind, through
// add, remove and re-solve sequences of constraint rows; the rebuild solve;
// the cut of the window; and the refusals and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/solver/PackedFront.h"
#include "engine/solver/SolverTree.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/solver/LsqSolver.h"
#include "engine_gen1/solver/tests/LsqTestModel.h"

using namespace TSRO;
using namespace LsqTest;

namespace {

constexpr double kTolerance = 1e-10;

template <class Problem>
struct KindOf;
template <>
struct KindOf<CellModel> {
    static constexpr bool kAllWritten = false;
};
template <>
struct KindOf<MultiCellModel> {
    static constexpr bool kAllWritten = false;
};
template <>
struct KindOf<LayeredCellModel> {
    static constexpr bool kAllWritten = false;
};
template <>
struct KindOf<LayeredMultiCellModel> {
    static constexpr bool kAllWritten = true;
};

// Every unknown the solver writes against the reference; kinds 0 to 2 leave
// fixed unknowns unwritten. Returns the largest change against `before`.
double ExpectSolution(const Model& m, const Reference& ref, bool allWritten, const std::vector<double>& before,
                      const char* step)
{
    double moved = 0.0;
    for (int32_t u = 0; u < m.N(); ++u) {
        if (!allWritten && m.fixed[u]) {
            EXPECT_TRUE(std::isnan(m.solution[u])) << step << " unknown " << u;
            continue;
        }
        EXPECT_NEAR(m.solution[u], double(ref.x[u]), kTolerance) << step << " unknown " << u;
        if (!before.empty())
            moved = std::max(moved, std::fabs(m.solution[u] - before[u]));
    }
    return moved;
}

void ExpectMultipliers(const Model& m, const LsqSolver& solver, const Reference& ref, int32_t added,
                       const char* step)
{
    size_t r = 0;
    for (const Group& g : m.groups)
        for (const auto& row : g.rows)
            EXPECT_NEAR(row->multiplier, double(ref.multipliers[r++]), kTolerance) << step << " group row";
    ASSERT_EQ(solver.AddedRowCount(), added) << step;
    for (int32_t k = 0; k < added; ++k)
        EXPECT_NEAR(solver.ConstraintValue(k), double(ref.multipliers[r + k]), kTolerance) << step << " row " << k;
}

// Two groups (one with its own block D, one plain); then on the solver: a
// full solve, three rows added, one removed from the middle, two removed
// from the last to the first, two added again, and a fresh solve that drops
// them. After every step each unknown and multiplier matches the reference,
// and every step moves the solution by far more than the tolerance.
template <class Problem>
void RunSequence(Model& m, uint32_t seed)
{
    Random r(seed);
    const CellPair mid{(m.lo.row + m.hi.row) / 2, (m.lo.col + m.hi.col) / 2};
    const int32_t g0 = m.AddGroup();
    m.AddGroupRow(g0, m.RandomRow(r, m.lo.row + 1, m.lo.col + 1, 4));
    m.AddGroupRow(g0, m.RandomRow(r, mid.row, mid.col, 5));
    m.groups[g0].entries = {BlockEntry{0, 0, 0.4}, BlockEntry{1, 0, -0.1}, BlockEntry{0, 1, 5.0},
                            BlockEntry{1, 1, 0.0}};
    const int32_t g1 = m.AddGroup();
    m.AddGroupRow(g1, m.RandomRow(r, m.hi.row - 2, m.hi.col - 2, 6));

    Problem problem(m);
    LsqSolver solver;
    SilentStageProgress progress;
    std::vector<TestRow> pool;
    for (int32_t k = 0; k < 5; ++k)
        pool.push_back(m.RandomRow(r, m.lo.row + int32_t(r.Bits() % uint32_t(m.hi.row - m.lo.row)),
                                   m.lo.col + int32_t(r.Bits() % uint32_t(m.hi.col - m.lo.col)), 5));
    std::vector<const TestRow*> added;
    std::vector<double> before;
    auto check = [&](const char* step, bool expectMove) {
        const Reference ref = SolveReference(m, added);
        const double moved = ExpectSolution(m, ref, KindOf<Problem>::kAllWritten, before, step);
        if (expectMove) {
            EXPECT_GT(moved, 1e-6) << step;
        }
        ExpectMultipliers(m, solver, ref, int32_t(added.size()), step);
        before = m.solution;
    };
    auto add = [&](int32_t k) {
        ASSERT_TRUE(solver.AddConstraintRow(problem, pool[k]));
        added.push_back(&pool[k]);
    };

    solver.Solve(problem, progress, 0.0, 1.0);
    check("solve", false);
    const std::vector<double> first = m.solution;
    add(0);
    add(1);
    add(2);
    solver.Resolve(problem, progress, 0.0, 1.0);
    check("three added", true);
    solver.RemoveConstraintRow(1);
    added.erase(added.begin() + 1);
    solver.Resolve(problem, progress, 0.0, 1.0);
    check("middle removed", true);
    solver.RemoveConstraintRow(1);
    solver.RemoveConstraintRow(0);
    added.clear();
    solver.Resolve(problem, progress, 0.0, 1.0);
    check("all removed", true);
    add(3);
    add(4);
    solver.Resolve(problem, progress, 0.0, 1.0);
    check("two added", true);
    solver.Solve(problem, progress, 0.0, 1.0);
    added.clear();
    check("solved again", true);
    for (int32_t u = 0; u < m.N(); ++u)
        if (!std::isnan(first[u])) {
            EXPECT_NEAR(m.solution[u], first[u], 1e-12) << u;
        }
    EXPECT_EQ(m.farQueries, 0) << "the solver asked for entries out of reach";
}

// The solver's state is a block of the runtime heap: a refused one is
// EOutOfMemory with nothing left, a made one goes with the solver.
TEST(LsqSolver, StateIsARuntimeBlock)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_THROW({ LsqSolver refused; }, KVS::EOutOfMemory);
    KVS::TestHooks::FailAllocationAfter(-1);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
    {
        LsqSolver solver;
        EXPECT_GT(KVS::TestHooks::LiveBlocks(), before);
        EXPECT_EQ(solver.Tree(), nullptr);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

TEST(LsqSolver, CellKindMatchesDenseReference)
{
    Model m;
    m.Build(CellPair{3, -2}, CellPair{17, 7}, 1, [](int32_t, int32_t) { return 1; }, 11, 0.1);
    RunSequence<CellModel>(m, 21);
}

TEST(LsqSolver, MultiCellKindMatchesDenseReference)
{
    // Cells with no unknown at all among them.
    Model m;
    m.Build(CellPair{0, 0}, CellPair{11, 8}, 1, [](int32_t i, int32_t j) { return (i * 7 + j * 3) % 4 == 0 ? 0 : 1 + (i + j) % 2; },
            12, 0.1);
    RunSequence<MultiCellModel>(m, 22);
}

TEST(LsqSolver, LayeredCellKindMatchesDenseReference)
{
    Model m;
    m.Build(CellPair{-4, 0}, CellPair{5, 7}, 3, [](int32_t, int32_t) { return 1; }, 13, 0.1);
    RunSequence<LayeredCellModel>(m, 23);
}

// Kind 3 with layer sharing: on a third of the slots layer 1 stands for
// layer 0 with an offset, on some of those layer 2 for layer 1 (whose own
// unknown then nobody else uses); on a few slots the shared unknown is fixed.
TEST(LsqSolver, LayeredMultiCellKindWithSharingMatchesDenseReference)
{
    Model m;
    m.Build(CellPair{0, 0}, CellPair{9, 8}, 3, [](int32_t i, int32_t j) { return 1 + (i + 2 * j) % 2; }, 14, 0.0);
    Random r(99);
    for (int32_t slot = 0; slot * m.layers < m.N(); ++slot) {
        const int32_t base = slot * m.layers;
        const uint32_t kind = r.Bits() % 6;
        if (kind < 2) {
            m.layerOf[base + 1] = 0;
            m.offset[base + 1] = 0.25 + 0.1 * r.Next();
        }
        if (kind == 1) {
            m.layerOf[base + 2] = 1;
            m.offset[base + 2] = -0.5;
        }
        if (kind == 2) {
            m.layerOf[base + 1] = 0;
            m.offset[base + 1] = 0.4;
            m.fixed[base + 0] = m.fixed[base + 1] = 1;
            m.fixedValue[base + 0] = m.fixedValue[base + 1] = 0.75;
        }
        if (kind == 3) {
            m.fixed[base + 2] = 1;
            m.fixedValue[base + 2] = -1.25;
        }
    }
    RunSequence<LayeredMultiCellModel>(m, 24);
}

// Order 4: unknowns three cells apart couple (the stencils of two
// neighbouring cells across a fault on their side), the bands are three
// cells wide, and both kinds with several unknowns per cell still match the
// dense solve, the added rows included, without asking beyond the reach.
TEST(LsqSolver, OrderFourCouplesCellsThreeApartInTheSheetKinds)
{
    {
        Model m;
        m.order = 4;
        m.Build(CellPair{0, 0}, CellPair{13, 11}, 1, [](int32_t i, int32_t j) { return 1 + (i + 3 * j) % 3 % 2; },
                31, 0.1);
        int32_t far = 0;
        for (int32_t p = 0; p < m.N(); ++p)
            for (int32_t q = 0; q < m.N(); ++q) {
                const Unknown a = m.Of(p), b = m.Of(q);
                far += m.A(p, q) != 0.0 && (std::abs(a.i - b.i) == 3 || std::abs(a.j - b.j) == 3);
            }
        EXPECT_GT(far, 100);
        RunSequence<MultiCellModel>(m, 32);
    }
    {
        Model m;
        m.order = 4;
        m.Build(CellPair{2, 1}, CellPair{12, 10}, 2, [](int32_t i, int32_t j) { return 1 + (2 * i + j) % 2; }, 33,
                0.1);
        Random r(34);
        for (int32_t slot = 0; slot * m.layers < m.N(); ++slot)
            if (r.Bits() % 4 == 0) {
                m.layerOf[slot * m.layers + 1] = 0;
                m.offset[slot * m.layers + 1] = 0.3;
            }
        RunSequence<LayeredMultiCellModel>(m, 35);
    }
}

// The rebuild solve: every unknown free and written, no groups, no sharing.
template <class Problem>
void ExpectRebuild(Model& m)
{
    Random r(5);
    const int32_t g = m.AddGroup();
    m.AddGroupRow(g, m.RandomRow(r, m.lo.row + 2, m.lo.col + 2, 4));
    Problem problem(m);
    LsqSolver solver;
    solver.RebuildTree(problem);
    const Reference ref = SolveReference(m, {}, true, !std::is_same_v<Problem, LayeredMultiCellModel>);
    for (int32_t u = 0; u < m.N(); ++u)
        EXPECT_NEAR(m.solution[u], double(ref.x[u]), kTolerance) << u;
    EXPECT_TRUE(std::isnan(m.groups[g].rows[0]->multiplier));
    EXPECT_THROW(solver.ConstraintValue(0), KVS::ERange);
    TestRow row = m.RandomRow(r, m.lo.row + 1, m.lo.col + 1, 3);
    EXPECT_THROW(solver.AddConstraintRow(problem, row), KVS::EInternal);
}

TEST(LsqSolver, RebuildTreeSolvesEveryUnknownFree)
{
    {
        Model m;
        m.Build(CellPair{0, 0}, CellPair{8, 7}, 1, [](int32_t i, int32_t) { return i % 3; }, 31, 0.3);
        ExpectRebuild<MultiCellModel>(m);
    }
    {
        Model m;
        m.Build(CellPair{0, 0}, CellPair{7, 6}, 2, [](int32_t, int32_t) { return 1; }, 32, 0.3);
        ExpectRebuild<LayeredCellModel>(m);
    }
    {
        Model m;
        m.Build(CellPair{0, 0}, CellPair{7, 7}, 2, [](int32_t, int32_t j) { return 1 + j % 2; }, 33, 0.3);
        m.layerOf[1] = 0;
        m.offset[1] = 3.0;
        ExpectRebuild<LayeredMultiCellModel>(m);
    }
}

// A window of 10 x 4 cells whose separator band (i = 4..5) has no unknown:
// the root holds the rows of both leaves with no segment of its own, and
// the block still gets their rows.
TEST(LsqSolver, BandWithoutUnknownsStillClosesTheRows)
{
    Model m;
    m.Build(CellPair{0, 0}, CellPair{10, 4}, 1, [](int32_t i, int32_t) { return i == 4 || i == 5 ? 0 : 2; }, 41, 0.0);
    const int32_t g = m.AddGroup();
    TestRow low, high;
    low.coefs = {LayerSheetEntry{1, 1, 0, 0, 1.0}, LayerSheetEntry{3, 2, 1, 0, 0.5}};
    low.value = 0.3;
    high.coefs = {LayerSheetEntry{6, 0, 1, 0, 1.0}, LayerSheetEntry{8, 3, 0, 0, -0.7}};
    high.value = -0.2;
    m.AddGroupRow(g, low);
    m.AddGroupRow(g, high);
    MultiCellModel problem(m);
    LsqSolver solver;
    SilentStageProgress progress;
    solver.Solve(problem, progress, 0.0, 1.0);
    const DomainTreeNode* root = solver.Tree();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->unknowns, 0);
    EXPECT_TRUE(root->Holds(0));
    EXPECT_TRUE(root->Holds(1));
    EXPECT_FALSE(root->Stores(0));
    const Reference ref = SolveReference(m, {});
    ExpectSolution(m, ref, false, {}, "solve");
    ExpectMultipliers(m, solver, ref, 0, "solve");
    TestRow added;
    added.coefs = {LayerSheetEntry{2, 2, 0, 0, 1.0}, LayerSheetEntry{7, 2, 0, 0, 1.0}};
    added.value = 0.1;
    ASSERT_TRUE(solver.AddConstraintRow(problem, added));
    solver.Resolve(problem, progress, 0.0, 1.0);
    const Reference ref2 = SolveReference(m, {&added});
    ExpectSolution(m, ref2, false, {}, "added");
    ExpectMultipliers(m, solver, ref2, 1, "added");
}

// ---------------------------------------------------------------------------
// The cut of the window (order 3: a side below 6 cells is a leaf).

struct Box {
    CellPair low, high;
};

void ExpectBox(CellPair low, CellPair high, Box want, const char* what)
{
    EXPECT_EQ(low.row, want.low.row) << what;
    EXPECT_EQ(low.col, want.low.col) << what;
    EXPECT_EQ(high.row, want.high.row) << what;
    EXPECT_EQ(high.col, want.high.col) << what;
}

TEST(LsqSolver, TreeCutTable)
{
    struct Case {
        CellPair low, high;
        Box band;
        Box lowChild;  // empty: a leaf
        Box highChild;
    };
    const Case cases[] = {
        {{0, 0}, {5, 5}, {{0, 0}, {5, 5}}, {}, {}},
        {{0, 0}, {10, 4}, {{4, 0}, {6, 4}}, {{0, 0}, {4, 4}}, {{6, 0}, {10, 4}}},
        {{0, 0}, {13, 13}, {{5, 0}, {7, 13}}, {{0, 0}, {5, 13}}, {{7, 0}, {13, 13}}},
        {{0, 0}, {5, 40}, {{0, 19}, {5, 21}}, {{0, 0}, {5, 19}}, {{0, 21}, {5, 40}}},
        {{7, -3}, {13, 1}, {{9, -3}, {11, 1}}, {{7, -3}, {9, 1}}, {{11, -3}, {13, 1}}},
    };
    for (const Case& c : cases) {
        Model m;
        m.Build(c.low, c.high, 1, [](int32_t, int32_t) { return 1; }, 51, 0.0);
        CellModel problem(m);
        LsqSolver solver;
        SilentStageProgress progress;
        solver.Solve(problem, progress, 0.0, 1.0);
        const DomainTreeNode* root = solver.Tree();
        ASSERT_NE(root, nullptr);
        ExpectBox(root->sepLow, root->sepHigh, c.band, "band");
        const bool leaf = c.lowChild.high.row == 0 && c.lowChild.high.col == 0;
        EXPECT_EQ(root->left == nullptr, leaf);
        EXPECT_EQ(root->right == nullptr, leaf);
        if (leaf)
            continue;
        ExpectBox(root->left->low, root->left->high, c.lowChild, "low child");
        ExpectBox(root->right->low, root->right->high, c.highChild, "high child");
    }
}

TEST(LsqSolver, TreeCutNeighboursAndRectangles)
{
    // 10 x 4: the leaves border the root on their high-i and low-i sides;
    // the low leaf's rectangle there is the whole root band.
    Model m;
    m.Build(CellPair{0, 0}, CellPair{10, 4}, 1, [](int32_t, int32_t) { return 1; }, 52, 0.0);
    CellModel problem(m);
    LsqSolver solver;
    SilentStageProgress progress;
    solver.Solve(problem, progress, 0.0, 1.0);
    const DomainTreeNode* root = solver.Tree();
    ASSERT_NE(root->left, nullptr);
    const DomainTreeNode& low = *root->left;
    const DomainTreeNode& high = *root->right;
    EXPECT_EQ(low.links[kUpperX].neighbour, root);
    EXPECT_EQ(high.links[kLowerX].neighbour, root);
    for (int32_t side : {kLowerY, kUpperY, kLowerX})
        EXPECT_EQ(low.links[side].neighbour, nullptr) << side;
    EXPECT_EQ(low.links[kUpperX].lo, 0);
    EXPECT_EQ(low.links[kUpperX].hi, 4);
    EXPECT_EQ(low.links[kUpperX].unknowns, 8);
    EXPECT_EQ(low.left, nullptr);
    // 13 x 13: the low half (5 x 13) is cut across j.
    Model m2;
    m2.Build(CellPair{0, 0}, CellPair{13, 13}, 1, [](int32_t, int32_t) { return 1; }, 53, 0.0);
    CellModel problem2(m2);
    solver.Solve(problem2, progress, 0.0, 1.0);
    const DomainTreeNode* lowHalf = solver.Tree()->left.get();
    ExpectBox(lowHalf->sepLow, lowHalf->sepHigh, Box{{0, 5}, {5, 7}}, "low half band");
    ExpectBox(lowHalf->left->low, lowHalf->left->high, Box{{0, 0}, {5, 5}}, "5 x 5");
    ExpectBox(lowHalf->right->low, lowHalf->right->high, Box{{0, 7}, {5, 13}}, "5 x 6");
}

TEST(LsqSolver, PackedRowsStartAtHalfTheSquare)
{
    for (int32_t r = 0; r < 40; ++r)
        EXPECT_EQ(PackedRowStart(Sse2Build::kPad, r), uint64_t((r + 1) * (r + 1) / 2)) << r;
    EXPECT_EQ(PackedRowStart(Sse2Build::kPad, 5), 18u);
}

// ---------------------------------------------------------------------------
// Refusals and failures

class StopAtOnce final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double) override { return true; }
    uint32_t Interval() override { return 0; }
};

TEST(LsqSolver, Refusals)
{
    Model m;
    m.Build(CellPair{0, 0}, CellPair{8, 8}, 1, [](int32_t, int32_t) { return 1; }, 61, 0.2);
    CellModel problem(m);
    LsqSolver solver;
    SilentStageProgress progress;
    EXPECT_THROW(solver.ConstraintValue(0), KVS::ERange);
    EXPECT_THROW(solver.RemoveConstraintRow(0), KVS::ERange);
    TestRow inside;
    inside.coefs = {LayerSheetEntry{3, 3, 0, 0, 1.0}};
    EXPECT_THROW(solver.AddConstraintRow(problem, inside), KVS::EInternal);
    EXPECT_THROW(solver.Resolve(problem, progress, 0.0, 1.0), KVS::EInternal);
    problem.order = 1;
    EXPECT_THROW(solver.Solve(problem, progress, 0.0, 1.0), SOLV::EInvalidParam);
    problem.order = 3;
    StopAtOnce stop;
    EXPECT_THROW(solver.Solve(problem, stop, 0.0, 1.0), GTSR::Exeptions::EAborted);

    solver.Solve(problem, progress, 0.0, 1.0);
    // Rows with nothing on a free unknown of the window are refused and
    // change nothing.
    TestRow outside;
    outside.coefs = {LayerSheetEntry{8, 3, 0, 0, 1.0}, LayerSheetEntry{-1, 0, 0, 0, 1.0}};
    EXPECT_FALSE(solver.AddConstraintRow(problem, outside));
    TestRow onFixed;
    for (int32_t u = 0; u < m.N(); ++u)
        if (m.fixed[u]) {
            const Unknown x = m.Of(u);
            onFixed.coefs.push_back(LayerSheetEntry{x.i, x.j, 0, 0, 1.0});
        }
    ASSERT_FALSE(onFixed.coefs.empty());
    EXPECT_FALSE(solver.AddConstraintRow(problem, onFixed));
    EXPECT_EQ(solver.AddedRowCount(), 0);
    EXPECT_EQ(solver.State()->blockRows.count, 0);
    EXPECT_EQ(solver.Tree()->constraintRows.count, 0);

    ASSERT_TRUE(solver.AddConstraintRow(problem, inside));
    solver.Resolve(problem, progress, 0.0, 1.0);
    EXPECT_NO_THROW(solver.ConstraintValue(0));
    EXPECT_THROW(solver.ConstraintValue(1), KVS::ERange);
    EXPECT_THROW(solver.ConstraintValue(-1), KVS::ERange);
    EXPECT_THROW(solver.RemoveConstraintRow(1), KVS::ERange);
    EXPECT_THROW(solver.RemoveConstraintRow(-1), KVS::ERange);

    // The same row twice: the second depends on the first and adds nothing,
    // so it is left inert (multiplier 0), and the solution meets both.
    ASSERT_TRUE(solver.AddConstraintRow(problem, inside));
    EXPECT_NO_THROW(solver.Resolve(problem, progress, 0.0, 1.0));
    EXPECT_EQ(solver.ConstraintValue(1), 0.0);
    EXPECT_FALSE(solver.FindMissedRow(problem, 1e-9).missed);
}

TEST(LsqSolver, MultiCellRefusesNegativeCountsAndBadEntries)
{
    Model m;
    m.Build(CellPair{0, 0}, CellPair{6, 6}, 1, [](int32_t, int32_t) { return 1; }, 62, 0.0);
    MultiCellModel problem(m);
    LsqSolver solver;
    SilentStageProgress progress;
    m.counts[7] = -1;
    EXPECT_THROW(solver.Solve(problem, progress, 0.0, 1.0), KVS::ERange);
    m.counts[7] = 1;
    solver.Solve(problem, progress, 0.0, 1.0);
    // An entry on an index the cell lacks.
    TestRow bad;
    bad.coefs = {LayerSheetEntry{2, 2, 0, 0, 1.0}, LayerSheetEntry{2, 3, 1, 0, 1.0}};
    EXPECT_THROW(solver.AddConstraintRow(problem, bad), KVS::ERange);
    EXPECT_EQ(solver.AddedRowCount(), 0);
    EXPECT_EQ(solver.Tree()->constraintRows.count, 0);
}

TEST(LsqSolver, NotPositiveDefiniteIsCalcImpossible)
{
    Model m;
    m.Build(CellPair{0, 0}, CellPair{7, 4}, 1, [](int32_t, int32_t) { return 1; }, 63, 0.0);
    m.A(9, 9) = -1.0;
    CellModel problem(m);
    LsqSolver solver;
    SilentStageProgress progress;
    EXPECT_THROW(solver.Solve(problem, progress, 0.0, 1.0), SOLV::ECalcImpossible);
}

// The unknown (i, j, index, layer) given a negative diagonal entry is the
// first pivot to fail (the pivots before it never read it): the failure
// keeps its type and E_FAIL and names the cell and the layer.
template <class Problem>
void ExpectPivotPlace(Model& m, int32_t i, int32_t j, int32_t index, int32_t layer)
{
    SCOPED_TRACE(testing::Message() << "cell " << i << "," << j << " index " << index << " layer " << layer);
    const int32_t u = m.Id(i, j, index, layer);
    m.A(u, u) = -1e6;
    Problem problem(m);
    LsqSolver solver;
    SilentStageProgress progress;
    try {
        solver.Solve(problem, progress, 0.0, 1.0);
        ADD_FAILURE() << "solved";
    } catch (const SOLV::ECalcImpossible& e) {
        EXPECT_EQ(e.code, E_FAIL);
        ASSERT_TRUE(e.place.Known());
        EXPECT_EQ(e.place.row, i);
        EXPECT_EQ(e.place.col, j);
        EXPECT_EQ(e.place.layer, layer);
    }
}

TEST(LsqSolver, AFailedPivotNamesItsCellAndLayerInEveryKind)
{
    const auto one = [](int32_t, int32_t) { return 1; };
    const auto two = [](int32_t i, int32_t j) { return 1 + (i + 2 * j) % 2; };
    {
        Model m;
        m.Build(CellPair{3, -2}, CellPair{12, 6}, 1, one, 71, 0.0);
        ExpectPivotPlace<CellModel>(m, 8, -1, 0, 0);
    }
    {
        Model m;
        m.Build(CellPair{0, 0}, CellPair{9, 7}, 1, two, 72, 0.0);
        ExpectPivotPlace<MultiCellModel>(m, 5, 3, 1, 0);
    }
    {
        Model m;
        m.Build(CellPair{-4, 0}, CellPair{5, 7}, 3, one, 73, 0.0);
        ExpectPivotPlace<LayeredCellModel>(m, 2, 5, 0, 2);
    }
    {
        Model m;
        m.Build(CellPair{0, 0}, CellPair{9, 8}, 3, two, 74, 0.0);
        ExpectPivotPlace<LayeredMultiCellModel>(m, 6, 2, 0, 1);
        Model n;
        n.Build(CellPair{0, 0}, CellPair{9, 8}, 3, two, 75, 0.0);
        ExpectPivotPlace<LayeredMultiCellModel>(n, 1, 4, 1, 2);
    }
}

// A row whose entries throw part of the way through the tree is taken out
// of every node again: the next re-solve gives what the solver had before.
TEST(LsqSolver, FailedRowInsertionIsRolledBack)
{
    Model m;
    m.Build(CellPair{0, 0}, CellPair{14, 9}, 1, [](int32_t, int32_t) { return 1; }, 64, 0.1);
    CellModel problem(m);
    LsqSolver solver;
    SilentStageProgress progress;
    solver.Solve(problem, progress, 0.0, 1.0);
    Random r(7);
    TestRow kept = m.RandomRow(r, 6, 4, 6);
    ASSERT_TRUE(solver.AddConstraintRow(problem, kept));
    solver.Resolve(problem, progress, 0.0, 1.0);
    const std::vector<double> before = m.solution;
    const double multiplier = solver.ConstraintValue(0);

    // Two free unknowns at opposite corners: a row held through the tree,
    // whose first call finds where it lies and whose third throws half-way
    // through the insertion.
    int32_t first = 0, last = m.N() - 1;
    while (m.fixed[first])
        ++first;
    while (m.fixed[last])
        --last;
    TestRow failing;
    failing.coefs = {LayerSheetEntry{m.Of(first).i, m.Of(first).j, 0, 0, 1.0},
                     LayerSheetEntry{m.Of(last).i, m.Of(last).j, 0, 0, 1.0}};
    failing.value = 2.0;
    failing.throwAt = 3;
    EXPECT_THROW(solver.AddConstraintRow(problem, failing), KVS::EOutOfMemory);
    EXPECT_EQ(solver.AddedRowCount(), 1);
    EXPECT_EQ(solver.State()->blockRows.count, 1);
    EXPECT_EQ(solver.Tree()->constraintRows.count, 1);
    EXPECT_EQ(solver.Tree()->left->constraintRows.count, 1);
    EXPECT_EQ(solver.Tree()->right->constraintRows.count, 1);
    solver.Resolve(problem, progress, 0.0, 1.0);
    for (int32_t u = 0; u < m.N(); ++u)
        if (!m.fixed[u]) {
            EXPECT_NEAR(m.solution[u], before[u], 1e-13) << u;
        }
    EXPECT_NEAR(solver.ConstraintValue(0), multiplier, 1e-13);
}

// One solver object serves another kind after a kind was solved: the rows
// go with the kind solved last.
TEST(LsqSolver, KindsShareOneObject)
{
    Model a, b;
    a.Build(CellPair{0, 0}, CellPair{6, 6}, 1, [](int32_t, int32_t) { return 1; }, 71, 0.0);
    b.Build(CellPair{0, 0}, CellPair{6, 6}, 2, [](int32_t, int32_t) { return 1; }, 72, 0.0);
    CellModel pa(a);
    LayeredCellModel pb(b);
    LsqSolver solver;
    SilentStageProgress progress;
    TestRow row;
    row.coefs = {LayerSheetEntry{2, 2, 0, 0, 1.0}};
    solver.Solve(pa, progress, 0.0, 1.0);
    ASSERT_TRUE(solver.AddConstraintRow(pa, row));
    solver.Solve(pb, progress, 0.0, 1.0);
    EXPECT_EQ(solver.AddedRowCount(), 0);
    EXPECT_THROW(solver.AddConstraintRow(pa, row), KVS::EInternal);
    ASSERT_TRUE(solver.AddConstraintRow(pb, row));
    solver.Resolve(pb, progress, 0.0, 1.0);
    const Reference ref = SolveReference(b, {&row});
    ExpectSolution(b, ref, false, {}, "kind 2");
}

} // namespace
