#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/package/PackageSurfaceModel.h"
#include "engine/package/tests/DensePackageSolver.h"
#include "engine/rift/RiftNumbering.h"

namespace {

// A node table of rows x cols sites from `low`, every site one block except
// those listed with two.
struct NodeTable {
    std::vector<NodeBlockRange> cells;
    std::vector<NodeBlockRange*> rows;
    int32_t total = 0;

    NodeTable(int32_t r, int32_t c, std::vector<CellPair> doubled)
    {
        cells.resize(size_t(r * c));
        for (int32_t i = 0; i < r; ++i)
            for (int32_t j = 0; j < c; ++j) {
                int32_t n = 1;
                for (CellPair d : doubled)
                    if (d.row == i && d.col == j)
                        n = 2;
                cells[size_t(i * c + j)] = NodeBlockRange{total, total + n};
                total += n;
            }
        for (int32_t i = 0; i < r; ++i)
            rows.push_back(&cells[size_t(i * c)]);
    }
    Table2D<NodeBlockRange> Table() { return Table2D<NodeBlockRange>{rows.data(), int32_t(rows.size()), int32_t(cells.size() / rows.size())}; }
};

TEST(PackageBandMatrix, SiteMatricesFollowTheBlocksOfBothSites)
{
    NodeTable t(3, 4, {{1, 1}});
    std::vector<double> known0(size_t(t.total)), known1(size_t(t.total));
    for (int32_t n = 0; n < t.total; ++n) {
        known0[size_t(n)] = 0.5 + n;
        known1[size_t(n)] = -2.0 - 0.25 * n;
    }
    const CoefficientView<double> views[2] = {{0, t.total, known0.data()}, {0, t.total, known1.data()}};
    // The window leaves out the last site row of the table.
    PackageBandMatrixT<3, double> band(t.Table(), views, 2, CellPair{0, 0}, CellPair{3, 4}, CellPair{0, 0},
                                       CellPair{2, 4});
    EXPECT_EQ(band.PositionCount(), 9);
    // The cut site against its uncut neighbour: 2 x 1 one way, 1 x 2 the other.
    EXPECT_NE(band.Element({1, 1, 1, 0}, {1, 2, 0, 1}), nullptr);
    EXPECT_EQ(band.Element({1, 1, 0, 0}, {1, 2, 1, 1}), nullptr);
    EXPECT_NE(band.Element({1, 2, 0, 1}, {1, 1, 1, 0}), nullptr);
    EXPECT_EQ(band.Element({0, 0, 0, 0}, {0, 3, 0, 0}), nullptr); // beyond reach

    AddPackageMatrixEntry<3, double>(band, {1, 1, 1, 0}, {0, 2, 0, 1}, 1.5);
    EXPECT_EQ(*band.Element({1, 1, 1, 0}, {0, 2, 0, 1}), 1.5);
    EXPECT_EQ(*band.Element({0, 2, 0, 1}, {1, 1, 1, 0}), 0.0);
    // b outside the window: only a's right-hand side changes, by its known
    // coefficient (member 1, site (2, 1): node index 10) times the value.
    AddPackageMatrixEntry<3, double>(band, {1, 1, 1, 0}, {2, 1, 0, 1}, 2.0);
    EXPECT_EQ(band.Rhs(0)[band.Position({1, 1, 1, 0})], -2.0 * known1[10]);
    // a outside the window: nothing.
    AddPackageMatrixEntry<3, double>(band, {2, 1, 0, 0}, {1, 1, 0, 0}, 7.0);
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t p = 0; p < band.PositionCount(); ++p)
            EXPECT_EQ(band.Rhs(k)[p], k == 0 && p == band.Position({1, 1, 1, 0}) ? -2.0 * known1[10] : 0.0);
    EXPECT_THROW((AddPackageMatrixEntry<3, double>(band, {0, 0, 0, 0}, {0, 3, 0, 0}, 1.0)), KVS::EInternal);
}

TEST(PackageBandMatrix, HoldsThirtyOneMembersAndRefusesThirtyTwo)
{
    NodeTable t(2, 2, {});
    std::vector<float> known(size_t(t.total), 1.0f);
    std::vector<CoefficientView<float>> views(32, CoefficientView<float>{0, t.total, known.data()});
    PackageBandMatrixT<4, float> held(t.Table(), views.data(), 31, {0, 0}, {2, 2}, {0, 0}, {2, 2});
    EXPECT_EQ(held.MemberCount(), 31);
    EXPECT_NE(held.Element({0, 0, 0, 30}, {1, 1, 0, 29}), nullptr);
    try {
        PackageBandMatrixT<4, float> refused(t.Table(), views.data(), 32, {0, 0}, {2, 2}, {0, 0}, {2, 2});
        FAIL();
    } catch (const GTSR::Exeptions::EPackLimOverflow& e) {
        EXPECT_EQ(uint32_t(e.code), 0x852102C3u);
    }
    EXPECT_THROW((PackageBandMatrixT<4, float>(t.Table(), views.data(), 1, {0, 0}, {2, 2}, {0, 1}, {2, 0})),
                 KVS::ERange);
}

// A level over one uncut cell (3 x 3 sites) without rifts.
template <class Real>
struct OneCellLevel {
    RiftGeometry<3> geometry;
    OwnedTable2D<NodeBlockRange> nodes;
    int32_t count = 0;

    OneCellLevel()
    {
        GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{0, 0}, 1.0, 0.0));
        BuildRiftContext<3, double>(geometry, metric, RiftLinesSlice<double>{}, CellPair{0, 0}, CellPair{1, 1});
        count = CountNodeBlocks<3>(geometry, CellPair{0, 0}, CellPair{1, 1}, nodes);
    }
    PackageModelSetup<3, Real> Setup(const CoefficientView<Real>* views, int32_t m, const uint8_t* flags,
                                     const Real* next, const Real* previous) const
    {
        PackageModelSetup<3, Real> s;
        s.geometry = &geometry;
        s.cellLow = CellPair{0, 0};
        s.cellHigh = CellPair{1, 1};
        s.nodeTable = nodes;
        s.views = views;
        s.memberCount = m;
        s.nextConformable = flags;
        s.previousConformable = flags;
        s.nextGaps = next;
        s.previousGaps = previous;
        s.tolerance = Real(0.001);
        return s;
    }
};

TEST(PackageSurfaceModel, GapSumsAndBoundLimits)
{
    OneCellLevel<float> level;
    std::vector<float> a(size_t(level.count), 0.0f), upper(size_t(level.count), 1.0f), lower(size_t(level.count));
    for (int32_t n = 0; n < level.count; ++n)
        lower[size_t(n)] = -3.0f + 0.125f * float(n);
    const CoefficientView<float> views[3] = {{0, level.count, a.data()}, {0, level.count, a.data()},
                                             {0, level.count, a.data()}};
    const uint8_t flags[3] = {1, 1, 1};
    const float next[3] = {0.1f, 0.2f, 0.4f}, previous[3] = {0.3f, 0.5f, 0.7f};
    PackageModelSetup<3, float> s = level.Setup(views, 3, flags, next, previous);
    s.upper = PackageBound<float>{{0, level.count, upper.data()}, 0.1f};
    s.lower = PackageBound<float>{{0, level.count, lower.data()}, 0.25f};
    PackageSurfaceModelT<3, float> model(s);
    const double toUpper[3] = {double(0.1f) + double(0.5f) + double(0.2f) + double(0.7f) + double(0.4f),
                               double(0.2f) + double(0.7f) + double(0.4f), double(0.4f)};
    const double fromLower[3] = {double(0.3f), double(0.3f) + double(0.1f) + double(0.5f),
                                 double(0.3f) + double(0.1f) + double(0.5f) + double(0.2f) + double(0.7f)};
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(model.gapToUpperBound.Get()[k], toUpper[k]);
        EXPECT_DOUBLE_EQ(model.gapFromLowerBound.Get()[k], fromLower[k]);
    }
    // The limits are float differences, widened afterwards.
    EXPECT_EQ(model.upperLimit.Get()[0], double(1.0f - 0.1f));
    EXPECT_NE(model.upperLimit.Get()[0], 0.9);
    EXPECT_EQ(model.lowerLimit.Get()[5], double(-3.0f + 0.625f + 0.25f));
    EXPECT_EQ(model.checkMask.Get()[4], 7);
}

namespace {

// Keeps the rows it is offered, as their terms; takes every one.
class RecordingPackageSolver final : public PackageTreeSolver {
public:
    void Solve(PackageSolveSystem&, StageProgress&, double, double) override {}
    bool AddConstraintRow(PackageSolveSystem& s, const PackageEquation& row) override
    {
        KVS::DynArray<PackageRowEntry> entries{};
        row.CollectEntries(entries, s.LowCorner(), s.HighCorner());
        rows.emplace_back(entries.items, entries.items + entries.count);
        KVS::MemFree(entries.items);
        return true;
    }
    void RemoveConstraintRow(int32_t) override {}
    double ConstraintValue(int32_t) const override { return -1.0; }
    void Resolve(PackageSolveSystem&, StageProgress&, double, double) override {}

    std::vector<std::vector<PackageRowEntry>> rows;
};

} // namespace

// The rows of a pass against the rule read straight: each violated free
// pair (site by site, row-major, then surface) gets a row when its
// violation (the upper limit's when beyond the tolerance, else the order
// or the lower one's) is the first largest of its surface among the sites
// of the cell pieces that hold it, met cell by cell, piece by piece and row
// by row. Values on a coarse binary grid make equal violations common, so
// the order that decides between them is tested too; some pairs are held,
// all three kinds apply.
TEST(PackageSurfaceModel, APassChoosesTheRowsTheNeighbourRuleGivesWithEqualViolations)
{
    const int32_t n = 5;
    RiftGeometry<3> geometry;
    OwnedTable2D<NodeBlockRange> nodes;
    GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{0, 0}, 1.0, 0.0));
    BuildRiftContext<3, double>(geometry, metric, RiftLinesSlice<double>{}, CellPair{0, 0}, CellPair{n, n});
    const int32_t count = CountNodeBlocks<3>(geometry, CellPair{0, 0}, CellPair{n, n}, nodes);
    int kinds[3] = {};
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::vector<double> a(size_t(count), 0.0), b(size_t(count), 0.0), upper(size_t(count), 1.0),
            lower(size_t(count), -0.5);
        const CoefficientView<double> views[2] = {{0, count, a.data()}, {0, count, b.data()}};
        const uint8_t flags[2] = {1, 1};
        const double next[2] = {0.25, 0.0}, previous[2] = {0.0, 0.25};
        PackageModelSetup<3, double> s;
        s.geometry = &geometry;
        s.cellLow = CellPair{0, 0};
        s.cellHigh = CellPair{n, n};
        s.nodeTable = nodes;
        s.views = views;
        s.memberCount = 2;
        s.nextConformable = flags;
        s.previousConformable = flags;
        s.nextGaps = next;
        s.previousGaps = previous;
        s.upper = PackageBound<double>{{0, count, upper.data()}, 0.0};
        s.lower = PackageBound<double>{{0, count, lower.data()}, 0.0};
        s.tolerance = 0.1;
        PackageSurfaceModelT<3, double> model(s);
        const int32_t N = model.PositionCount();
        std::mt19937 rng(seed);
        for (int32_t p = 0; p < N; ++p) {
            for (int32_t k = 0; k < 2; ++k)
                model.band.Rhs(k)[p] = 0.25 * double(int32_t(rng() % 13) - 6);
            if (rng() % 7 == 0)
                model.MarkHeld(int32_t(rng() % 2) * N + p);
        }
        // 0 upper, 1 order, 2 lower; -1 none.
        const auto violation = [&](int32_t k, int32_t p, int& kind) {
            kind = -1;
            if (!(model.checkMask.Get()[p] >> k & 1))
                return 0.0;
            if (model.UpperApplies(k) && model.UpperAmount(k, p) > 0.1) {
                kind = 0;
                return model.UpperAmount(k, p);
            }
            if (model.OrderApplies(k)) {
                if (model.OrderAmount(k, p) > 0.1) {
                    kind = 1;
                    return model.OrderAmount(k, p);
                }
            } else if (model.LowerApplies(k) && model.LowerAmount(k, p) > 0.1) {
                kind = 2;
                return model.LowerAmount(k, p);
            }
            return 0.0;
        };
        struct Expected {
            int32_t code;
            int kind;
        };
        std::vector<Expected> expected;
        int ties = 0;
        const CellPair L = model.band.Low(), H = model.band.High();
        for (int32_t g = L.row; g < H.row; ++g)
            for (int32_t u = L.col; u < H.col; ++u) {
                const NodeBlockRange range = model.band.WindowRange(g, u);
                for (int32_t block = 0; block < range.end - range.first; ++block)
                    for (int32_t k = 0; k < 2; ++k) {
                        const int32_t p = range.first + block;
                        int own;
                        violation(k, p, own);
                        if (own < 0)
                            continue;
                        double best = 0.0;
                        int32_t at = -1;
                        int atKind = -1, equal = 0;
                        for (int32_t r = std::max(0, g - 2); r <= std::min(g, n - 1); ++r)
                            for (int32_t c = std::max(0, u - 2); c <= std::min(u, n - 1); ++c)
                                ForEachCellPiece<3>(geometry, CellPair{0, 0}, r, c, [&](const int32_t blocks[3][3]) {
                                    if (blocks[g - r][u - c] != block)
                                        return;
                                    for (int e = 0; e < 9; ++e) {
                                        const PackageUnknown site{r + e / 3, c + e % 3, blocks[e / 3][e % 3], k};
                                        if (!model.band.Inside(site.i, site.j))
                                            continue;
                                        const int32_t q = model.band.Position(site);
                                        int kind;
                                        const double d = violation(k, q, kind);
                                        if (kind < 0)
                                            continue;
                                        equal += d == best && q != at ? 1 : 0;
                                        if (d > best) {
                                            best = d;
                                            at = q;
                                            atKind = kind;
                                            equal = 0;
                                        }
                                    }
                                });
                        ties += equal > 0 ? 1 : 0;
                        if (at == p)
                            expected.push_back({k * N + p, atKind});
                    }
            }
        RecordingPackageSolver solver;
        model.ActivateViolated(solver);
        ASSERT_EQ(size_t(model.addedItems.count), expected.size());
        ASSERT_EQ(solver.rows.size(), expected.size());
        for (size_t r = 0; r < expected.size(); ++r) {
            EXPECT_EQ(model.addedItems.items[r], expected[r].code) << r;
            ++kinds[expected[r].kind];
            // Upper: -x; lower: +x; order: both surfaces.
            ASSERT_EQ(solver.rows[r].size(), expected[r].kind == 1 ? 2u : 1u) << r;
            if (expected[r].kind != 1) {
                EXPECT_EQ(solver.rows[r][0].coefficient, expected[r].kind == 0 ? -1.0 : 1.0) << r;
            }
        }
        EXPECT_GE(expected.size(), 4u);
        EXPECT_GE(ties, 3);
    }
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[1], 0);
    EXPECT_GT(kinds[2], 0);
}

// Surface 1 is pulled to 0 and surface 0 to b[p] = 1 + 0.01 p, so the two
// cross at every position, solved once.
struct CrossedPair {
    OneCellLevel<double> level;
    std::vector<double> a, b;
    CoefficientView<double> views[2];
    uint8_t flags[2] = {1, 1};
    double gaps[2] = {0.0, 0.0};
    PackageSurfaceModelT<3, double> model;
    DensePackageSolver solver;

    CrossedPair()
        : a(size_t(level.count)), b(size_t(level.count)),
          views{{0, level.count, a.data()}, {0, level.count, b.data()}},
          model(level.Setup(views, 2, flags, gaps, gaps))
    {
        for (int32_t p = 0; p < model.PositionCount(); ++p)
            for (int32_t k = 0; k < 2; ++k) {
                const PackageUnknown u{p / 3, p % 3, 0, k};
                AddPackageMatrixEntry<3, double>(model.band, u, u, 1.0);
                model.band.Rhs(k)[p] = k == 0 ? 1.0 + 0.01 * p : 0.0;
            }
        SilentStageProgress quiet;
        solver.Solve(model, quiet, 0.0, 1.0);
    }
};

// The ordering rows pinch the pair to b[p] / 2. All positions share one
// cell, so each pass adds the row of the one largest violation: nine
// passes, the tenth finds nothing to do.
struct LoopCase {
    int32_t passLimit;
    bool completes;
};

class PackageLimitLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(PackageLimitLoop, AddsOneRowPerNeighbourhoodAndPassLimitStopsIt)
{
    CrossedPair pair;
    PackageSurfaceModelT<3, double>& model = pair.model;
    const int32_t N = model.PositionCount();
    EXPECT_EQ(model.CountViolated(), N);
    SilentStageProgress progress;
    const LoopCase c = GetParam();
    if (!c.completes) {
        EXPECT_THROW(IteratePackageLimits(model, pair.solver, true, progress, 0.0, 1.0, c.passLimit),
                     GTSR::Exeptions::ECalcImpossible);
        return;
    }
    IteratePackageLimits(model, pair.solver, true, progress, 0.0, 1.0, c.passLimit);
    EXPECT_EQ(pair.solver.AddedRows(), size_t(N));
    EXPECT_EQ(pair.solver.resolves, N);
    for (int32_t p = 0; p < N; ++p) {
        EXPECT_NEAR(model.Solution(0, p), 0.5 * (1.0 + 0.01 * p), 1e-12);
        EXPECT_NEAR(model.Solution(1, p), model.Solution(0, p), 1e-12);
    }
    EXPECT_EQ(model.CountViolated(), 0);
}

INSTANTIATE_TEST_SUITE_P(Passes, PackageLimitLoop,
                         ::testing::Values(LoopCase{10, true}, LoopCase{9, false}));

// A solver that writes a scripted solution of the crossed pair, by which of
// the ordering rows at sites a = (0, 0) and b = (2, 2) (when b is crossed
// too) it holds. Held, a pair meets at the middle; a is pulled furthest, so
// it is held first. Once every crossed site is held, the row at `wrong`
// pulls the wrong way; released, that site settles uncrossed.
class ScriptedPairSolver final : public PackageTreeSolver {
public:
    ScriptedPairSolver(bool withB, CellPair wrong) : withB_(withB), wrong_(wrong) {}

    void Solve(PackageSolveSystem& s, StageProgress&, double, double) override { Write(s); }
    bool AddConstraintRow(PackageSolveSystem&, const PackageEquation& row) override
    {
        KVS::DynArray<PackageRowEntry> entries{};
        row.CollectEntries(entries, CellPair{0, 0}, CellPair{3, 3});
        for (const PackageRowEntry& e : entries)
            if (e.unknown.layer == 1)
                held.push_back(CellPair{e.unknown.i, e.unknown.j});
        KVS::MemFree(entries.items);
        return true;
    }
    void RemoveConstraintRow(int32_t n) override
    {
        released_.push_back(held[size_t(n)]);
        held.erase(held.begin() + n);
    }
    double ConstraintValue(int32_t n) const override
    {
        return held[size_t(n)] == wrong_ && held.size() == (withB_ ? 2u : 1u) ? 1.0 : -1.0;
    }
    void Resolve(PackageSolveSystem& s, StageProgress&, double, double) override
    {
        ++resolves;
        Write(s);
    }

    static constexpr CellPair kA{0, 0}, kB{2, 2};
    std::vector<CellPair> held;
    int32_t resolves = 0;

private:
    static bool Has(const std::vector<CellPair>& list, CellPair p)
    {
        return std::find(list.begin(), list.end(), p) != list.end();
    }
    void Write(PackageSolveSystem& s) const
    {
        auto set = [&](CellPair p, double lower, double upper) {
            s.SetSolution(PackageUnknown{p.row, p.col, 0, 0}, lower);
            s.SetSolution(PackageUnknown{p.row, p.col, 0, 1}, upper);
        };
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j)
                set(CellPair{i, j}, 0.0, 0.0);
        for (CellPair p : {kA, kB}) {
            if (p == kB && !withB_)
                continue;
            const double pulled = p == kA ? 1.0 : 0.5, middle = pulled / 2;
            if (Has(held, p))
                set(p, middle, middle);
            else if (Has(released_, p))
                set(p, 0.3, 0.4);
            else
                set(p, pulled, 0.0);
        }
    }
    bool withB_;
    CellPair wrong_;
    std::vector<CellPair> released_;
};

struct ReleaseCase {
    bool withB;
    CellPair wrong;
    std::vector<CellPair> held; // at the end, in the order added
    int32_t resolves;
    double lowerAtWrong, upperAtWrong;
};

class PackageLimitRelease : public ::testing::TestWithParam<ReleaseCase> {};

// A released row is solved again without it, also when it was the last one
// added, and its limit is checked again while a held one is not; a release
// that gives back just what was added since the last one ends the loop
// (which would otherwise add and release a until its pass limit), the
// solution still the one that held it.
TEST_P(PackageLimitRelease, ReleasesRowsPullingTheWrongWay)
{
    const ReleaseCase c = GetParam();
    CrossedPair pair;
    PackageSurfaceModelT<3, double>& model = pair.model;
    ScriptedPairSolver solver(c.withB, c.wrong);
    SilentStageProgress progress;
    solver.Solve(model, progress, 0.0, 1.0);
    IteratePackageLimits(model, solver, true, progress, 0.0, 1.0, 10);
    EXPECT_EQ(solver.held, c.held);
    EXPECT_EQ(solver.resolves, c.resolves);
    const int32_t wrong = model.band.Position({c.wrong.row, c.wrong.col, 0, 0});
    EXPECT_EQ(model.Solution(0, wrong), c.lowerAtWrong);
    EXPECT_EQ(model.Solution(1, wrong), c.upperAtWrong);
    for (CellPair p : {ScriptedPairSolver::kA, ScriptedPairSolver::kB}) {
        const bool held = std::find(c.held.begin(), c.held.end(), p) != c.held.end();
        EXPECT_EQ(model.checkMask.Get()[model.band.Position({p.row, p.col, 0, 0})], held ? 1 : 3);
    }
}

constexpr CellPair kSiteA = ScriptedPairSolver::kA, kSiteB = ScriptedPairSolver::kB;
INSTANTIATE_TEST_SUITE_P(Releases, PackageLimitRelease,
                         ::testing::Values(ReleaseCase{true, kSiteA, {kSiteB}, 3, 0.3, 0.4},
                                           ReleaseCase{true, kSiteB, {kSiteA}, 3, 0.3, 0.4},
                                           ReleaseCase{false, kSiteA, {}, 1, 0.5, 0.5}));

class AbortingProgress final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double) override { return true; }
    uint32_t Interval() override { return 0; }
};

TEST(PackageSurfaceModel, LimitLoopStopsWhenAskedTo)
{
    CrossedPair pair;
    AbortingProgress stop;
    EXPECT_THROW(IteratePackageLimits(pair.model, pair.solver, true, stop, 0.0, 1.0), GTSR::Exeptions::EAborted);
    EXPECT_EQ(pair.solver.AddedRows(), 0u);
}

} // namespace
