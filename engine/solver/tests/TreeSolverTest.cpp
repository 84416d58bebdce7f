// The sparse tree solver against the dense reference solver on small fits
// assembled by the real layer code (smoothing, value points, normal points,
// exact points and area integrals as constraint groups, pinned coefficients,
// value-limit rows added and removed), and its factor against an independent
// dense Cholesky of the same permuted matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/field2d/AreaEquations.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/solver/PackedFront.h"
#include "engine/solver/SolverBlocking.h"
#include "engine/field2d/PointEquations.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine/solver/TreeSolver.h"
#include "engine/package/PackageTreeSolver.h"
#include "engine/rift/RiftTreeSolver.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/solver/tests/DenseReferenceSolver.h"

namespace {

// ---------------------------------------------------------------------------
// Storage arithmetic

TEST(PackedFront, SizesAndPaddingOfBothBuilds)
{
    const uint64_t sse2[] = {0, 2, 4, 8, 12, 18, 24, 32};
    const uint64_t avx[] = {0, 4, 8, 12, 16, 24, 32, 40, 48, 60};
    for (uint64_t n = 0; n < 8; ++n) {
        EXPECT_EQ(PackedFrontSizeSse2(n), sse2[n]) << n;
        EXPECT_EQ(PackedRowStart(2, int32_t(n)), sse2[n]) << n;
    }
    for (uint64_t n = 0; n < 10; ++n) {
        EXPECT_EQ(PackedFrontSizeAvx(n), avx[n]) << n;
        EXPECT_EQ(PackedRowStart(4, int32_t(n)), avx[n]) << n;
    }
    EXPECT_EQ(PadRowSse2(0), 0u);
    EXPECT_EQ(PadRowAvx(0), 0u);
    EXPECT_EQ(PadRowSse2(3), 4u);
    EXPECT_EQ(PadRowAvx(3), 4u);
    EXPECT_EQ(PadRowSse2(5), 6u);
    EXPECT_EQ(PadRowAvx(5), 8u);
    EXPECT_THROW(PackedFrontSizeSse2(uint64_t(1) << 40), KVS::EOverflow);
    EXPECT_THROW(PadRowAvx(UINT64_MAX), KVS::EOverflow);
    AlignedRow row;
    EXPECT_THROW(row.Resize(uint64_t(1) << 61, 32), KVS::EOverflow);
    EXPECT_EQ(row.data, nullptr);
    row.Resize(5, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(row.data) % 32, 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(row.data[i], 0.0);
    row.Free();
}

// Row {2, diagonal} after a row of sign +1: pivot d = diagonal - 4 against
// the scale |diagonal| + 4, on both sides of the relative tolerance.
template <class B>
void CheckBlockPivotTolerance()
{
    struct Case {
        double diagonal;
        bool refused;
        double sign;
    };
    const Case cases[] = {
        {4.0, true, 0.0},                  // exactly singular
        {4.0 * (1 + 1e-13), true, 0.0},    // a rounding residue
        {4.0 * (1 - 1e-13), true, 0.0},
        {4.0 * (1 + 1e-11), false, 1.0},   // small, but a pivot
        {4.0 * (1 - 1e-11), false, -1.0},
        {-3.0, false, -1.0},
        {std::nan(""), true, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << B::kPad << " diagonal " << c.diagonal);
        alignas(32) double a[4] = {2.0, c.diagonal, 0.0, 0.0};
        alignas(32) double s[4] = {1.0, 0.5, 0.0, 0.0};
        EXPECT_EQ(SignedBlockPivot<B>(a, s, 1), c.refused);
        if (c.refused) {
            // The row and its sign as they were.
            EXPECT_TRUE(a[1] == c.diagonal || (std::isnan(a[1]) && std::isnan(c.diagonal)));
            EXPECT_EQ(s[1], 0.5);
        } else {
            EXPECT_EQ(s[1], c.sign);
            EXPECT_NEAR(a[1] * a[1], std::fabs(c.diagonal - 4.0), 1e-9 * std::fabs(c.diagonal - 4.0));
        }
    }
}

TEST(PackedFront, BlockPivotsLostInRoundingAreRefused)
{
    CheckBlockPivotTolerance<Sse2Build>();
    if (IsAvxUsable())
        CheckBlockPivotTolerance<AvxBuild>();
}

TEST(SolverTree, ChunkTablesFollowTheWorkOfTheRows)
{
    TreeNode node{};
    node.unknowns = 5;
    auto table = [&](int32_t chunk) {
        const OwnedArray<int32_t> t = BuildChunkTable<Sse2Build>(node, chunk);
        return std::vector<int32_t>(t.begin(), t.end());
    };
    EXPECT_EQ(table(4000), (std::vector<int32_t>{0, 5}));
    // Rows 0-1 (3 entries), 2-3 (7), then the step halves for row 4.
    EXPECT_EQ(table(3), (std::vector<int32_t>{0, 2, 4, 5}));
    node.unknowns = 0;
    EXPECT_EQ(table(4000), (std::vector<int32_t>{0}));
    EXPECT_THROW(BuildChunkTable<Sse2Build>(node, 0), KVS::ERange);
}

// ---------------------------------------------------------------------------
// Test systems

struct Options {
    int order = 3;
    int32_t rows = 8, cols = 7; // cells
    bool groups = false;        // exact points, exact normals, an integral
    bool pins = false;          // some pinned coefficients
    bool indefinite = false;    // a negative diagonal entry, at coefficient indefiniteAt
    unsigned seed = 5;
    bool contradiction = false; // two exact points at one place, values 1 and 2
    int32_t indefiniteAt = 7;
    bool derived = false;       // a derived system: its terms through MatrixEntry
};

// A system derived from the flat one, its terms the same: the solver reads
// them through MatrixEntry, not from the band in place. Counts those reads.
class TermCountingSystem final : public FieldSystem2D {
public:
    using FieldSystem2D::FieldSystem2D;
    mutable int64_t termReads = 0;
    double MatrixEntry(CellPair p, CellPair q) const override
    {
        ++termReads;
        return FieldSystem2D::MatrixEntry(p, q);
    }
};

// Owns a system and what it borrows.
struct TestSystem {
    GridMetric2DRef metric;
    SharedTable2DD coefficients{};
    std::unique_ptr<FieldSystem2D> system;
    CellPair coefLo{}, coefHi{};
    ~TestSystem() { system.reset(), coefficients.Release(); }

    int32_t Cols() const { return coefHi.col - coefLo.col; }
    int32_t Cells() const { return (coefHi.row - coefLo.row) * Cols(); }
    CellPair At(int32_t flat) const { return CellPair{coefLo.row + flat / Cols(), coefLo.col + flat % Cols()}; }
    std::vector<double> Values() const
    {
        std::vector<double> x(static_cast<size_t>(Cells()));
        for (int32_t k = 0; k < Cells(); ++k)
            x[size_t(k)] = system->Rhs(At(k));
        return x;
    }
};

std::unique_ptr<TestSystem> MakeSystem(const Options& o)
{
    auto t = std::make_unique<TestSystem>();
    const int N = o.order;
    t->metric = GridMetric2DRef(GridMetric2D::CreateD({3.0, -2.0}, 2.0, 20.0));
    const CellPair cellLo{-2, 1}, cellHi{cellLo.row + o.rows, cellLo.col + o.cols};
    t->coefLo = cellLo;
    t->coefHi = CellPair{cellHi.row + N - 1, cellHi.col + N - 1};
    t->coefficients.Init(t->coefHi.row - t->coefLo.row, t->coefHi.col - t->coefLo.col, 0.0);
    if (o.derived)
        t->system = std::make_unique<TermCountingSystem>(N, KnownCoefficientTable::Of(t->coefficients), cellLo, cellHi,
                                                         t->coefLo, t->coefHi);
    else
        t->system = std::make_unique<FieldSystem2D>(N, KnownCoefficientTable::Of(t->coefficients), cellLo, cellHi,
                                                    t->coefLo, t->coefHi);
    FieldSystem2D& s = *t->system;

    QuadSmoothingStencil sq;
    CubicSmoothingStencil sc;
    const double weights[3] = {0.2, 1.0, 0.5};
    if (N == 3)
        SmoothingStencilQuadD(sq, weights, 1, 1, 1, 1, t->metric->toGrid[0], t->metric->toGrid[1], 1.5, 0.8);
    else
        SmoothingStencilCubicD(sc, weights, 1, 1, 1, 1, t->metric->toGrid[0], t->metric->toGrid[1], 1.5, 0.8);
    const double* stencil = N == 3 ? sq.matrix : sc.matrix;
    const int F = N * N;
    for (int32_t i = cellLo.row; i < cellHi.row; ++i)
        for (int32_t j = cellLo.col; j < cellHi.col; ++j)
            for (int a = 0; a < F; ++a)
                for (int b = 0; b <= a; ++b) {
                    const CellPair p{i + a / N, j + a % N}, q{i + b / N, j + b % N};
                    (N == 3 ? AddMatrixEntry<3, double> : AddMatrixEntry<4, double>)(s.band, p, q, stencil[a * F + b]);
                }
    if (o.indefinite)
        (N == 3 ? AddMatrixEntry<3, double> : AddMatrixEntry<4, double>)(s.band, t->At(o.indefiniteAt),
                                                                          t->At(o.indefiniteAt), -1e6);

    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> U(cellLo.col + 0.1, cellHi.col - 0.1), V(cellLo.row + 0.1, cellHi.row - 0.1),
        S(-1.0, 1.0);
    auto world = [&](double u, double v) {
        double x, y;
        t->metric->GridToWorld(u, v, x, y);
        return WorldPointD{x, y};
    };
    std::vector<ValuePointD> values;
    for (int k = 0; k < 12; ++k) {
        const WorldPointD w = world(U(rng), V(rng));
        values.push_back({w.x, w.y, 3.0 * S(rng), 0.5 + std::fabs(S(rng)), uint8_t(o.groups && k % 5 == 1)});
    }
    if (o.contradiction) {
        const WorldPointD w = world(cellLo.col + 2.3, cellLo.row + 1.6);
        values.push_back({w.x, w.y, 1.0, 0.8, 1});
        values.push_back({w.x, w.y, 2.0, 1.3, 1});
    }
    std::vector<NormalPointD> normals;
    for (int k = 0; k < 3; ++k) {
        const WorldPointD w = world(U(rng), V(rng));
        normals.push_back({w.x, w.y, S(rng), S(rng), 1.0 + std::fabs(S(rng)), 0.7, S(rng), 0.9, uint8_t(o.groups && k == 2)});
    }
    PointLayerContext pc{cellLo, cellHi, t->metric.get(), 1.0, 1.0, 1.0, 1.5, &s};
    const KVS::Array<ValuePointD> valueLayer{values.data(), int32_t(values.size())};
    const KVS::Array<NormalPointD> normalLayer{normals.data(), int32_t(normals.size())};
    (N == 3 ? AddValuePoints<3, double> : AddValuePoints<4, double>)(pc, valueLayer);
    (N == 3 ? AddNormalPoints<3, double> : AddNormalPoints<4, double>)(pc, normalLayer);
    if (o.groups) {
        const WorldPointD a = world(cellLo.col + 1.1, cellLo.row + 0.7), b = world(cellHi.col - 0.6, cellLo.row + 1.3),
                          c = world(cellLo.col + 2.2, cellHi.row - 0.9);
        AreaTriangleD tri{a.x, a.y, b.x, b.y, c.x, c.y};
        const AreaIntegralD integral{{&tri, 1}, 2.5, 0};
        const AreaIntegralContext ac{t->metric.get(), cellLo, cellHi, &s};
        (N == 3 ? AddAreaIntegral<3, double> : AddAreaIntegral<4, double>)(ac, integral);
    }
    if (o.pins) {
        s.pinnedMask.Resize(t->coefHi.row - t->coefLo.row, t->Cols());
        for (int32_t k = 3; k < t->Cells(); k += 11) {
            const CellPair p = t->At(k);
            s.pinnedMask.rows[p.row - t->coefLo.row][p.col - t->coefLo.col] = 1;
            s.band.RhsAt(p) = 0.25 * (k % 7) - 0.5; // the pinned value
        }
    }
    return t;
}

struct Build {
    const char* name;
    TreeSolverFactory make;
};

std::vector<Build> Builds()
{
    std::vector<Build> b{{"SSE2", &NewTreeSolverSse2}};
    if (IsAvxUsable())
        b.push_back({"AVX", &NewTreeSolverAvx});
    return b;
}

double Scale(const std::vector<double>& x)
{
    double m = 1.0;
    for (double v : x)
        m = std::fmax(m, std::fabs(v));
    return m;
}

void ExpectSame(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what)
{
    ASSERT_EQ(got.size(), want.size());
    const double scale = Scale(want);
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_NEAR(got[k], want[k], tol * scale) << what << " " << k;
}

std::vector<double> GroupValues(const FieldSystem2D& s)
{
    std::vector<double> v;
    for (int32_t g = 0; g < s.ConstraintGroupCount(); ++g)
        for (int32_t r = 0; r < s.ConstraintRowCount(g); ++r)
            v.push_back(s.ConstraintRowValue(g, r));
    return v;
}

// ---------------------------------------------------------------------------
// Solve against the dense reference

struct SolveCase {
    Options options;
    int32_t chunk;
    int32_t threads;
};

TEST(TreeSolver, SolveMatchesTheDenseReference)
{
    const SolveCase cases[] = {
        {{3, 3, 2}, 4000, 1},                          // a single leaf
        {{3, 9, 7}, 4000, 1},                          // splits both ways
        {{3, 9, 7, true, true}, 40, 4},                // groups, pins, many chunks
        {{4, 12, 10}, 4000, 2},                        // cubic
        {{4, 12, 10, true, true, false, 9}, 60, 4},    // cubic, everything
        {{4, 17, 15, true, false, false, 3}, 200, 3},  // deeper tree
    };
    for (const Build& build : Builds()) {
        for (const SolveCase& c : cases) {
            SCOPED_TRACE(testing::Message() << build.name << " order " << c.options.order << " " << c.options.rows
                                            << "x" << c.options.cols << " chunk " << c.chunk);
            ThreadPool pool(c.threads);
            auto mine = MakeSystem(c.options), ref = MakeSystem(c.options);
            KVS::Owned<TreeSolver> solver(build.make(pool, c.chunk));
            DenseReferenceSolver dense;
            SilentStageProgress progress;
            solver->Solve(*mine->system, progress, 0, 1);
            dense.Solve(*ref->system, progress, 0, 1);
            ExpectSame(mine->Values(), ref->Values(), 1e-9, "coefficient");
            ExpectSame(GroupValues(*mine->system), GroupValues(*ref->system), 1e-8, "group value");
        }
    }

    // Contradictory exact data: the constraint block is singular, so both
    // refuse the system rather than return a field that meets neither value.
    const SolveCase refused[] = {
        {{3, 9, 7, false, false, false, 5, true}, 4000, 1},
        {{3, 9, 7, true, true, false, 5, true}, 40, 4},    // among other groups and pins
        {{4, 12, 10, true, false, false, 9, true}, 60, 3}, // cubic
    };
    for (const Build& build : Builds()) {
        for (const SolveCase& c : refused) {
            SCOPED_TRACE(testing::Message() << build.name << " refused, order " << c.options.order << " groups "
                                            << c.options.groups);
            ThreadPool pool(c.threads);
            auto mine = MakeSystem(c.options), ref = MakeSystem(c.options);
            KVS::Owned<TreeSolver> solver(build.make(pool, c.chunk));
            DenseReferenceSolver dense;
            SilentStageProgress progress;
            EXPECT_THROW(dense.Solve(*ref->system, progress, 0, 1), GTSR::Exeptions::ECalcImpossible);
            EXPECT_THROW(solver->Solve(*mine->system, progress, 0, 1), GTSR::Exeptions::ECalcImpossible);
        }
    }
}

// Fronts large enough to be cut into many panels and shared among workers
// (chunk 40: panels of four columns; 4000: of sixty): the same bits whatever
// the number of workers, which also moves nodes between the subtrees run
// side by side and the nodes factorised with the whole pool.
TEST(TreeSolver, BlockedFactorsGiveTheSameBitsOnAnyNumberOfWorkers)
{
    const Options options{4, 46, 40, true, true, false, 9};
    auto dense = MakeSystem(options);
    {
        DenseReferenceSolver solver;
        SilentStageProgress progress;
        solver.Solve(*dense->system, progress, 0, 1);
    }
    for (const Build& build : Builds()) {
        for (const int32_t chunk : {40, 4000}) {
            SCOPED_TRACE(testing::Message() << build.name << " chunk " << chunk);
            std::vector<double> first, firstGroups;
            for (const int32_t threads : {1, 2, 4}) {
                ThreadPool pool(threads);
                auto mine = MakeSystem(options);
                KVS::Owned<TreeSolver> solver(build.make(pool, chunk));
                SilentStageProgress progress;
                solver->Solve(*mine->system, progress, 0, 1);
                const std::vector<double> values = mine->Values(), groups = GroupValues(*mine->system);
                if (first.empty()) {
                    ExpectSame(values, dense->Values(), 1e-9, "coefficient");
                    ExpectSame(groups, GroupValues(*dense->system), 1e-8, "group value");
                    first = values;
                    firstGroups = groups;
                    continue;
                }
                ASSERT_EQ(values.size(), first.size());
                EXPECT_EQ(std::memcmp(values.data(), first.data(), first.size() * sizeof(double)), 0) << threads;
                ASSERT_EQ(groups.size(), firstGroups.size());
                EXPECT_EQ(std::memcmp(groups.data(), firstGroups.data(), groups.size() * sizeof(double)), 0)
                    << threads;
            }
        }
    }
}

// A flat system's band read in place and walked in its storage order (the
// nodes whose unknowns are all free) gives the bits that the same terms
// read one by one through MatrixEntry give (a derived system, every node):
// with pinned coefficients (their nodes walk by points in both) and
// without, constraint rows, both orders, and fronts of many panels.
TEST(TreeSolver, TheBandReadInPlaceGivesTheBitsOfTheTermsReadOneByOne)
{
    const Options cases[] = {{4, 23, 19, true, true, false, 11}, {4, 30, 26, false, false, false, 12},
                             {3, 26, 21, true, false, false, 13}, {3, 17, 15, false, true, false, 14}};
    for (const Build& build : Builds()) {
        for (const Options& base : cases) {
            SCOPED_TRACE(testing::Message() << build.name << " order " << base.order << " pins " << base.pins);
            Options derived = base;
            derived.derived = true;
            ThreadPool pool(2);
            auto inPlace = MakeSystem(base), oneByOne = MakeSystem(derived);
            for (TestSystem* t : {inPlace.get(), oneByOne.get()}) {
                KVS::Owned<TreeSolver> solver(build.make(pool, 40));
                SilentStageProgress progress;
                solver->Solve(*t->system, progress, 0, 1);
            }
            const auto& counting = static_cast<const TermCountingSystem&>(*oneByOne->system);
            EXPECT_GT(counting.termReads, int64_t(base.rows) * base.cols);
            const std::vector<double> a = inPlace->Values(), b = oneByOne->Values();
            ASSERT_EQ(a.size(), b.size());
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
            EXPECT_EQ(GroupValues(*inPlace->system), GroupValues(*oneByOne->system));
            EXPECT_LT(std::count(a.begin(), a.end(), 0.0), std::ptrdiff_t(a.size() / 2));
        }
    }
}

// The block the panels are packed into is kept by each worker of a
// factorisation from node to node, grown to the largest so far: systems of
// growing and shrinking sizes in turn, on one pool per thread count, give
// every system the bits it has alone on a fresh pool of one worker (a block
// too small, or one shared by two workers, would show here or to the
// sanitizers; a scratch indexed past the pool's worker numbers crashed it).
TEST(TreeSolver, PanelBlocksKeptFromNodeToNodeLeaveTheBitsAlone)
{
    const Options sizes[] = {{4, 30, 26, true, true, false, 3}, {4, 8, 7, false, true, false, 4},
                             {4, 52, 44, true, false, false, 5}, {3, 14, 11, true, true, false, 6},
                             {4, 30, 26, true, true, false, 3}};
    for (const Build& build : Builds()) {
        SCOPED_TRACE(build.name);
        std::vector<std::vector<double>> alone;
        for (size_t k = 0; k < std::size(sizes); ++k) {
            ThreadPool pool(1);
            auto mine = MakeSystem(sizes[k]);
            KVS::Owned<TreeSolver> solver(build.make(pool, k % 2 ? 40 : 4000));
            SilentStageProgress progress;
            solver->Solve(*mine->system, progress, 0, 1);
            alone.push_back(mine->Values());
        }
        EXPECT_EQ(alone[0], alone[4]);
        for (const int32_t threads : {1, 3}) {
            ThreadPool pool(threads);
            for (size_t k = 0; k < std::size(sizes); ++k) {
                SCOPED_TRACE(testing::Message() << threads << " threads, system " << k);
                auto mine = MakeSystem(sizes[k]);
                KVS::Owned<TreeSolver> solver(build.make(pool, k % 2 ? 40 : 4000));
                SilentStageProgress progress;
                solver->Solve(*mine->system, progress, 0, 1);
                const std::vector<double> values = mine->Values();
                ASSERT_EQ(values.size(), alone[k].size());
                EXPECT_EQ(std::memcmp(values.data(), alone[k].data(), values.size() * sizeof(double)), 0);
            }
        }
    }
}

// A system whose terms are read once lets the terms of the subtrees go
// before the nodes above them are assembled: the same bits as a solve that
// keeps them, only the upper separators' terms kept, and a second
// factorisation of it refused rather than made from terms that are gone.
TEST(TreeSolver, TermsReadOnceGoBeforeTheUpperNodesWithTheSameBits)
{
    const Options cases[] = {
        {4, 46, 40, true, true, false, 9}, // cubic, groups and pins
        {3, 31, 37, false, true, false, 4}, // quadratic, a taller window
    };
    for (const Build& build : Builds()) {
        for (const Options& options : cases) {
            for (const int32_t threads : {1, 3}) {
                SCOPED_TRACE(testing::Message() << build.name << " order " << options.order << " threads "
                                                << threads);
                ThreadPool pool(threads);
                auto kept = MakeSystem(options), once = MakeSystem(options);
                once->system->termsReadOnce = true;
                SilentStageProgress progress;
                KVS::Owned<TreeSolver> a(build.make(pool, 60)), b(build.make(pool, 60));
                a->Solve(*kept->system, progress, 0, 1);
                b->Solve(*once->system, progress, 0, 1);
                EXPECT_TRUE(kept->system->band.TermsHeld());
                ASSERT_FALSE(once->system->band.TermsHeld());
                const BandMatrix2D& band = once->system->band;
                EXPECT_GT(band.kept.count, 0);
                EXPECT_LT(band.kept.count, kept->Cells() / 2) << "only the separators above the subtrees";
                const std::vector<double> x = kept->Values(), y = once->Values();
                ASSERT_EQ(x.size(), y.size());
                EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0);
                const std::vector<double> g = GroupValues(*kept->system), h = GroupValues(*once->system);
                ASSERT_EQ(g.size(), h.size());
                // No group values leave both empty, and memcmp takes no null pointer.
                EXPECT_TRUE(g.empty() || std::memcmp(g.data(), h.data(), g.size() * sizeof(double)) == 0);
                KVS::Owned<TreeSolver> again(build.make(pool, 60));
                EXPECT_ANY_THROW(again->Solve(*once->system, progress, 0, 1));
            }
        }
    }
}

// The factor of a solver that goes is given back by the releaser thread:
// its end does not wait for the unmapping (it ends while the releaser is
// held, with the fronts and coupling blocks pending), the values it wrote
// stay, and once the releaser has run nothing of it is left mapped.
TEST(TreeSolver, TheFactorGoesToTheReleaserWhenTheSolverGoes)
{
    for (const Build& build : Builds()) {
        SCOPED_TRACE(build.name);
        ThreadPool pool(2);
        auto mine = MakeSystem({4, 96, 83, true, true, false, 17});
        const uint64_t before = AlignedBlocksMappedBytes();
        KVS::Owned<TreeSolver> solver(build.make(pool, 60));
        SilentStageProgress progress;
        solver->Solve(*mine->system, progress, 0, 1);
        const std::vector<double> values = mine->Values();
        const uint64_t factor = AlignedBlocksMappedBytes() - before;
        ASSERT_GE(factor, uint64_t(512) << 10) << "a few of the blocks are mapped";
        AlignedBlocksForTest::HoldReleases(true);
        solver.reset();
        const uint64_t pending = AlignedBlocksPendingBytes();
        AlignedBlocksForTest::HoldReleases(false);
        EXPECT_GT(pending, factor / 2) << "the fronts and coupling blocks, most of the factor";
        EXPECT_LE(pending, factor);
        EXPECT_EQ(AlignedBlocksMappedBytes(), before);
        EXPECT_EQ(AlignedBlocksPendingBytes(), 0u);
        EXPECT_EQ(mine->Values(), values);
    }
}

TEST(SolverTree, SeparatorsCutTheLongerSide)
{
    ThreadPool pool(1);
    SilentStageProgress progress;
    {
        // 5 x 11 coefficients, order 3: four rows below the band, five above.
        auto t = MakeSystem({3, 3, 9});
        TreeSolverSse2 solver(pool, 4000);
        solver.Solve(*t->system, progress, 0, 1);
        const TreeNode& root = *solver.State().root;
        const int32_t y0 = t->coefLo.col;
        EXPECT_EQ(root.sepLow.col, y0 + 4);
        EXPECT_EQ(root.sepHigh.col, y0 + 6);
        EXPECT_TRUE(root.ColumnOrder());
        ASSERT_TRUE(root.left && root.right);
        EXPECT_EQ(root.left->high.col - root.left->low.col, 4);
        EXPECT_EQ(root.right->high.col - root.right->low.col, 5);
        EXPECT_FALSE(root.left->left || root.right->left);
        EXPECT_EQ(root.right->links[kLowerY].neighbour, &root);
        EXPECT_EQ(root.left->links[kUpperY].neighbour, &root);
    }
    {
        // A square window is cut across x by a band of order - 1 columns.
        auto t = MakeSystem({4, 9, 9});
        TreeSolverSse2 solver(pool, 4000);
        solver.Solve(*t->system, progress, 0, 1);
        const TreeNode& root = *solver.State().root;
        EXPECT_EQ(root.sepHigh.row - root.sepLow.row, 3);
        EXPECT_EQ(root.sepHigh.col - root.sepLow.col, 12);
        EXPECT_FALSE(root.ColumnOrder());
        EXPECT_EQ(root.unknowns, 36);
    }
}

// Earlier pivots never read the negative entry, so the factorisation stops
// at its own coefficient, wherever it lies in the tree and whichever worker
// meets it; the failure names that cell (the window starts at row -2).
TEST(TreeSolver, AFrontThatIsNotPositiveDefiniteFailsNamingItsCoefficient)
{
    struct Case {
        int32_t at; // coefficient, row-major from the window's low corner
        int threads;
        int32_t chunk;
    };
    const Case cases[] = {{7, 2, 50}, {0, 1, 4000}, {40, 3, 30}, {98, 2, 60}};
    for (const Build& build : Builds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << build.name << " coefficient " << c.at << " threads " << c.threads);
            ThreadPool pool(c.threads);
            Options o{3, 9, 7, false, false, true};
            o.indefiniteAt = c.at;
            auto t = MakeSystem(o);
            ASSERT_LT(c.at, t->Cells());
            KVS::Owned<TreeSolver> solver(build.make(pool, c.chunk));
            SilentStageProgress progress;
            try {
                solver->Solve(*t->system, progress, 0, 1);
                ADD_FAILURE() << "solved";
            } catch (const GTSR::Exeptions::ECalcImpossible& e) {
                EXPECT_EQ(e.code, GTSR::Exeptions::kCodeCalcImpossible);
                ASSERT_TRUE(e.place.Known());
                EXPECT_EQ(e.place.row, t->At(c.at).row);
                EXPECT_EQ(e.place.col, t->At(c.at).col);
                EXPECT_EQ(e.place.layer, 0);
            }
        }
    }
}

// The constraint block's pivots belong to no coefficient: the failure says
// nothing of a place.
TEST(TreeSolver, AContradictionOfExactDataNamesNoCoefficient)
{
    ThreadPool pool(2);
    Options o{3, 9, 7};
    o.contradiction = true;
    auto t = MakeSystem(o);
    KVS::Owned<TreeSolver> solver(NewTreeSolverSse2(pool, 40));
    SilentStageProgress progress;
    try {
        solver->Solve(*t->system, progress, 0, 1);
        ADD_FAILURE() << "solved";
    } catch (const GTSR::Exeptions::ECalcImpossible& e) {
        EXPECT_FALSE(e.place.Known());
    }
}

// ---------------------------------------------------------------------------
// The factor is unique for the elimination order: compare it with a dense
// Cholesky of the matrix permuted into that order (nodes in post-order, each
// separator in its own numbering).

void PostOrder(const TreeNode* t, std::vector<const TreeNode*>& out)
{
    if (t->left)
        PostOrder(t->left.get(), out);
    if (t->right)
        PostOrder(t->right.get(), out);
    out.push_back(t);
}

template <class B>
void CheckFactorAgainstDenseCholesky(int order, int32_t rows, int32_t cols)
{
    ThreadPool pool(3);
    auto t = MakeSystem({order, rows, cols});
    SparseTreeSolver<B> solver(pool, 30);
    // The matrix before the solve overwrites the right-hand side.
    std::vector<double> dense;
    std::vector<const TreeNode*> nodes;
    SilentStageProgress progress;
    solver.Solve(*t->system, progress, 0, 1);
    PostOrder(solver.State().root.get(), nodes);
    ASSERT_GT(nodes.size(), 3u);
    std::vector<CellPair> point; // global elimination number -> coefficient
    std::vector<int32_t> offset;
    for (const TreeNode* n : nodes) {
        offset.push_back(int32_t(point.size()));
        const int32_t first = int32_t(point.size());
        point.resize(point.size() + size_t(n->unknowns));
        for (int32_t x = n->sepLow.row; x < n->sepHigh.row; ++x)
            for (int32_t y = n->sepLow.col; y < n->sepHigh.col; ++y)
                point[size_t(first + n->Index(x, y))] = CellPair{x, y};
    }
    const int32_t m = int32_t(point.size());
    ASSERT_EQ(m, t->Cells());
    std::vector<double> L(size_t(m) * size_t(m), 0.0);
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j <= i; ++j)
            if (std::abs(point[i].row - point[j].row) < order && std::abs(point[i].col - point[j].col) < order)
                L[size_t(i) * m + j] = t->system->MatrixEntry(point[i], point[j]);
    for (int32_t j = 0; j < m; ++j) {
        double d = L[size_t(j) * m + j];
        for (int32_t k = 0; k < j; ++k)
            d -= L[size_t(j) * m + k] * L[size_t(j) * m + k];
        ASSERT_GT(d, 0.0);
        L[size_t(j) * m + j] = std::sqrt(d);
        for (int32_t i = j + 1; i < m; ++i) {
            double s = L[size_t(i) * m + j];
            for (int32_t k = 0; k < j; ++k)
                s -= L[size_t(i) * m + k] * L[size_t(j) * m + k];
            L[size_t(i) * m + j] = s / L[size_t(j) * m + j];
        }
    }
    auto node = [&](const TreeNode* n) { return size_t(std::find(nodes.begin(), nodes.end(), n) - nodes.begin()); };
    for (size_t k = 0; k < nodes.size(); ++k) {
        const TreeNode* n = nodes[k];
        const int32_t o = offset[k];
        for (int32_t i = 0; i < n->unknowns; ++i)
            for (int32_t j = 0; j <= i; ++j)
                ASSERT_NEAR(n->front.data[PackedRowStart(B::kPad, i) + j], L[size_t(o + i) * m + o + j], 1e-10)
                    << "node " << k << " front " << i << "," << j;
        const uint64_t e = PadRow<B>(uint64_t(n->unknowns));
        for (int32_t side = 0; side < 4; ++side) {
            const LinkRecord& link = n->links[side];
            if (!link.active)
                continue;
            const int32_t mo = offset[node(link.neighbour)];
            for (int32_t q = 0; q < link.unknowns; ++q)
                for (int32_t a = 0; a < n->unknowns; ++a)
                    ASSERT_NEAR(link.block[uint64_t(q) * e + a], L[size_t(mo + link.start + q) * m + o + a], 1e-10)
                        << "node " << k << " link " << side << " row " << q;
        }
    }
}

TEST(TreeSolver, FactorEqualsTheDenseCholeskyOfThePermutedMatrix)
{
    CheckFactorAgainstDenseCholesky<Sse2Build>(3, 10, 9);
    CheckFactorAgainstDenseCholesky<Sse2Build>(4, 13, 11);
    if (IsAvxUsable())
        CheckFactorAgainstDenseCholesky<AvxBuild>(4, 13, 11);
}

// ---------------------------------------------------------------------------
// Active set: the same add / remove / resolve steps on both solvers.

struct Step {
    enum Kind { kAdd, kRemove, kResolve } kind;
    int32_t k; // flat coefficient of an added row, or the added row to remove
    double value;
};

// Point rows over a cell (on one node's coefficients or across a separator,
// so eliminated at their node or in the constraint block) and rows on one
// coefficient (always at their node, the factor modified as they come and
// go), with the system's own group rows beside them: every re-solve gives
// the dense solve of the rows active then, with the same bits on any number
// of workers.
TEST(TreeSolver, ActiveSetStepsMatchTheDenseReference)
{
    const std::vector<Step> steps = {
        {Step::kAdd, 20, 0.4},  {Step::kAdd, 57, -0.3}, {Step::kAdd, 90, 0.1}, {Step::kResolve, 0, 0},
        {Step::kAdd, 33, 0.2},  {Step::kResolve, 0, 0}, {Step::kRemove, 3, 0}, {Step::kRemove, 1, 0},
        {Step::kResolve, 0, 0}, {Step::kRemove, 0, 0},  {Step::kAdd, 70, 0.5}, {Step::kAdd, 12, -0.2},
        {Step::kResolve, 0, 0}, {Step::kResolve, 0, 0},
    };
    for (const Build& build : Builds()) {
        for (int order : {3, 4}) {
            for (const bool single : {false, true}) {
                std::vector<double> first;
                for (const int32_t threads : {3, 1}) {
                    SCOPED_TRACE(testing::Message() << build.name << " order " << order
                                                    << (single ? " single-coefficient rows" : " point rows")
                                                    << " threads " << threads);
                    ThreadPool pool(threads);
                    const Options o{order, 10, 9, true, true};
                    auto mine = MakeSystem(o);
                    KVS::Owned<TreeSolver> solver(build.make(pool, 100));
                    SilentStageProgress progress;
                    solver->Solve(*mine->system, progress, 0, 1);
                    // The reference solves afresh with the rows active at each re-solve.
                    std::vector<std::unique_ptr<FieldConstraintRow>> rows;
                    int32_t active = 0;
                    for (const Step& s : steps) {
                        if (s.kind == Step::kAdd) {
                            std::unique_ptr<FieldConstraintRow> row;
                            if (single) {
                                // As a coefficient limit would add it.
                                row = std::make_unique<SingleCoefficientRow>(mine->system->band, mine->At(s.k),
                                                                             s.k % 2 ? 1.0 : -1.0, s.value);
                            } else {
                                // A point row over a cell, as a value limit would add it.
                                const double w[16] = {0.1, 0.2, 0.1, 0.05, 0.2, 0.4, 0.2, 0.1,
                                                      0.1, 0.2, 0.1, 0.05, 0,   0.1, 0,   0};
                                // Its cell's coefficients all inside the window.
                                const CellPair a = mine->At(s.k);
                                const CellPair c{std::min(a.row, mine->coefHi.row - order),
                                                 std::min(a.col, mine->coefHi.col - order)};
                                if (order == 3)
                                    row = std::make_unique<QuadPointRow>(mine->system->band, c, w, 1.0, s.value);
                                else
                                    row = std::make_unique<CubicPointRow>(mine->system->band, c, w, 1.0, s.value);
                            }
                            ASSERT_TRUE(solver->AddConstraintRow(*mine->system, *row));
                            rows.push_back(std::move(row));
                            ++active;
                        } else if (s.kind == Step::kRemove) {
                            solver->RemoveConstraintRow(s.k);
                            rows.erase(rows.begin() + s.k);
                            --active;
                        } else {
                            solver->Resolve(*mine->system, progress, 0.5, 0.5);
                            auto ref = MakeSystem(o);
                            DenseReferenceSolver dense;
                            for (const auto& row : rows)
                                ASSERT_TRUE(dense.AddConstraintRow(*ref->system, *row));
                            dense.Solve(*ref->system, progress, 0, 1);
                            ExpectSame(mine->Values(), ref->Values(), 1e-9, "coefficient");
                            ExpectSame(GroupValues(*mine->system), GroupValues(*ref->system), 1e-8, "group value");
                            for (int32_t k = 0; k < active; ++k)
                                ASSERT_NEAR(solver->ConstraintValue(k), dense.ConstraintValue(k),
                                            1e-8 * (1 + std::fabs(dense.ConstraintValue(k))))
                                    << "active row " << k;
                        }
                    }
                    EXPECT_THROW(solver->RemoveConstraintRow(active), KVS::ERange);
                    const std::vector<double> values = mine->Values();
                    if (first.empty())
                        first = values;
                    else
                        EXPECT_EQ(std::memcmp(values.data(), first.data(), first.size() * sizeof(double)), 0);
                }
            }
        }
    }
}

// What the solver owns is freed on every path: a failure at any heap
// allocation of a solve, an added row, a re-solve or a table solve leaves no
// block behind once the solver is gone.
TEST(TreeSolver, AFailureAtAnyAllocationLeavesNothingBehind)
{
    const Options o{3, 9, 7, true, true};
    const double w[9] = {0.1, 0.2, 0.1, 0.2, 0.4, 0.2, 0.1, 0.2, 0.05};
    ThreadPool pool(2);
    SilentStageProgress progress;
    bool completed = false;
    int failures = 0;
    for (int n = 0; !completed && n < 5000; ++n) {
        auto t = MakeSystem(o);
        const QuadPointRow row(t->system->band, t->At(30), w, 1.0, 0.3);
        Table2D<double> rhs{AllocJaggedZeroed(2, t->Cells()), 2, t->Cells()};
        rhs.rows[1][17] = 1.0;
        Table2D<double> out{};
        const int64_t before = KVS::TestHooks::LiveBlocks();
        {
            KVS::Owned<TreeSolver> solver;
            KVS::TestHooks::FailAllocationAfter(n);
            try {
                solver = NewTreeSolverSse2(pool, 40);
                solver->Solve(*t->system, progress, 0, 1);
                ASSERT_TRUE(solver->AddConstraintRow(*t->system, row));
                solver->Resolve(*t->system, progress, 0, 1);
                solver->SolveForRhs(out, *t->system, rhs, progress, 0, 1);
                completed = true;
            } catch (const KVS::Exception& e) {
                EXPECT_EQ(e.code, KVS::EOutOfMemory().code) << n;
                ++failures;
            }
            KVS::TestHooks::FailAllocationAfter(-1);
            FreeRows(out.rows, out.rowCount);
        }
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << n;
        FreeRows(rhs.rows, rhs.rowCount);
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, 20); // the solve's own blocks, not just the first one
}

// Every kind's factory hands out an owner whose block is the first
// allocation the hook sees: refused, it is EOutOfMemory and nothing is left;
// made, the owner gives every block back when it goes.
TEST(TreeSolver, TheFactoriesHandOutOwnersOfTheSolversOwnBlock)
{
    ThreadPool pool(2);
    const auto check = [&](const char* name, auto make) {
        SCOPED_TRACE(name);
        const int64_t before = KVS::TestHooks::LiveBlocks();
        KVS::TestHooks::FailAllocationAfter(0);
        try {
            auto refused = make(pool, 40);
            ADD_FAILURE() << "made without a block of its own";
        } catch (const KVS::Exception& e) {
            EXPECT_EQ(e.code, KVS::EOutOfMemory().code);
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
        auto made = make(pool, 40);
        ASSERT_TRUE(made);
        EXPECT_GT(KVS::TestHooks::LiveBlocks(), before);
        made.reset();
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
    };
    check("flat SSE2", kTreeSolverFactories.sse2);
    check("flat AVX", kTreeSolverFactories.avx);
    check("rift SSE2", kRiftTreeSolverFactories.sse2);
    check("rift AVX", kRiftTreeSolverFactories.avx);
    check("package SSE2", kPackageTreeSolverFactories.sse2);
    check("package AVX", kPackageTreeSolverFactories.avx);
}

// A re-solve that modifies the factor by local rows (one vector each, made
// as the changes reach their nodes) fails at any of its allocations with
// EOutOfMemory, leaves no block behind, and the re-solve after it holds
// every row exactly.
template <class S>
void FailAtEachModificationAllocation()
{
    ThreadPool pool(2);
    SilentStageProgress progress;
    const int32_t at[3] = {5, 40, 77};
    const double weight[3] = {0.5, 0.75, 1.25}, value[3] = {0.35, -1.25, 2.5};
    bool completed = false;
    int failures = 0;
    for (int n = 0; !completed && n < 2000; ++n) {
        auto t = MakeSystem({3, 9, 8});
        const int64_t before = KVS::TestHooks::LiveBlocks();
        {
            S solver(pool, 4000);
            solver.Solve(*t->system, progress, 0, 1);
            std::vector<std::unique_ptr<SingleCoefficientRow>> rows;
            for (int32_t i = 0; i < 3; ++i) {
                rows.push_back(std::make_unique<SingleCoefficientRow>(t->system->band, t->At(at[i]), weight[i],
                                                                      value[i]));
                ASSERT_TRUE(solver.AddConstraintRow(*t->system, *rows.back()));
            }
            ASSERT_EQ(solver.State().localRows, 3);
            bool removed = false;
            KVS::TestHooks::FailAllocationAfter(n);
            try {
                solver.Resolve(*t->system, progress, 1, 1);
                solver.RemoveConstraintRow(1);
                removed = true;
                solver.Resolve(*t->system, progress, 1, 1);
                completed = true;
            } catch (const KVS::Exception& e) {
                EXPECT_EQ(e.code, KVS::EOutOfMemory().code) << n;
                ++failures;
            }
            KVS::TestHooks::FailAllocationAfter(-1);
            if (!completed) {
                if (!removed)
                    solver.RemoveConstraintRow(1);
                solver.Resolve(*t->system, progress, 1, 1);
            }
            for (int32_t i : {0, 2})
                EXPECT_NEAR(weight[i] * t->system->Rhs(t->At(at[i])), value[i], 1e-12) << n;
        }
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << n;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, 4);
}

TEST(TreeSolver, AFailedFactorModificationLeavesNothingAndSolvesAgain)
{
    FailAtEachModificationAllocation<TreeSolverSse2>();
    if (IsAvxUsable())
        FailAtEachModificationAllocation<TreeSolverAvx>();
}

TEST(TreeSolver, ValuesBelowTheLowestRemovedRowStayCurrent)
{
    // Rows on one coefficient stay at the node of their coefficient; rows
    // on two far-apart coefficients go through the tree to the constraint
    // block, whose factor is kept below the lowest removed row.
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local rows" : "rows through the tree");
        ThreadPool pool(2);
        auto t = MakeSystem({3, 9, 8});
        TreeSolverSse2 solver(pool, 4000);
        SilentStageProgress progress;
        solver.Solve(*t->system, progress, 0, 1);
        const int32_t cells = t->Cells();
        std::vector<std::unique_ptr<FieldConstraintRow>> rows;
        for (int32_t k : {5, 40, 77}) {
            if (local) {
                rows.push_back(std::make_unique<SingleCoefficientRow>(t->system->band, t->At(k), 1.0, 0.1 * k));
                continue;
            }
            OwnedTable2D<double> grid(Table2D<double>{AllocJaggedZeroed(t->coefHi.row - t->coefLo.row, t->Cols()),
                                                      t->coefHi.row - t->coefLo.row, t->Cols()});
            grid.rows[k / t->Cols()][k % t->Cols()] = 1.0;
            const int32_t far = cells - 1 - k / 2;
            grid.rows[far / t->Cols()][far % t->Cols()] = 0.5;
            rows.push_back(std::make_unique<GridConstraintRow>(t->system->band, t->coefLo, grid, 0.1 * k));
        }
        for (auto& r : rows)
            ASSERT_TRUE(solver.AddConstraintRow(*t->system, *r));
        EXPECT_EQ(solver.State().localRows, local ? 3 : 0);
        solver.Resolve(*t->system, progress, 1, 1);
        const double v0 = solver.ConstraintValue(0), v1 = solver.ConstraintValue(1);
        solver.RemoveConstraintRow(2);
        EXPECT_EQ(solver.ConstraintValue(0), v0);
        EXPECT_EQ(solver.ConstraintValue(1), v1);
        solver.RemoveConstraintRow(1);
        EXPECT_EQ(solver.ConstraintValue(0), v0);
        EXPECT_TRUE(std::isnan(solver.ConstraintValue(1)));
        if (!local) {
            EXPECT_EQ(solver.State().factoredRows, 1);
            EXPECT_EQ(solver.State().firstChanged, 1);
        }
        // An active row holds its value exactly.
        solver.Resolve(*t->system, progress, 1, 1);
        const int32_t far = cells - 1 - 5 / 2;
        const double held = t->system->Rhs(t->At(5)) + (local ? 0.0 : 0.5 * t->system->Rhs(t->At(far)));
        EXPECT_NEAR(held, 0.5, 1e-12);
    }
}

// A limit row whose coefficients all fall on pinned coefficients could only
// add a zero pivot: it is refused, and the value limits go on.
TEST(TreeSolver, ARowOnPinnedCoefficientsOnlyIsRefused)
{
    for (const Build& build : Builds()) {
        ThreadPool pool(2);
        auto t = MakeSystem({3, 9, 7, false, true});
        KVS::Owned<TreeSolver> solver(build.make(pool, 4000));
        SilentStageProgress progress;
        solver->Solve(*t->system, progress, 0, 1);
        SingleCoefficientRow pinned(t->system->band, t->At(3), 1.0, 2.0); // flat 3 is pinned
        SingleCoefficientRow outside(t->system->band, t->At(5), 0.0, 2.0); // no coefficient
        SingleCoefficientRow free(t->system->band, t->At(4), 1.0, 2.0);
        EXPECT_FALSE(solver->AddConstraintRow(*t->system, pinned));
        EXPECT_FALSE(solver->AddConstraintRow(*t->system, outside));
        EXPECT_TRUE(solver->AddConstraintRow(*t->system, free));
        solver->Resolve(*t->system, progress, 1, 1);
        EXPECT_NEAR(t->system->Rhs(t->At(4)), 2.0, 1e-12);
        EXPECT_EQ(t->system->Rhs(t->At(3)), 0.25 * 3 - 0.5);
    }
}

// An added row that repeats the rows held with it (scaled) adds nothing:
// the factor, formed or modified at the next Resolve, finds its pivot lost
// and leaves it inert (its index kept, multiplier 0, out of the factor),
// and the solution meets it; one that contradicts them is inert too and is
// reported missed by its shortfall. Local rows (on one node, the factor
// modified by AppendColumn, which gives up, then formed again) and rows
// held through the tree (the constraint block) alike.
TEST(TreeSolver, ADependentAddedRowIsLeftInert)
{
    for (const Build& build : Builds()) {
        for (bool local : {true, false}) {
            SCOPED_TRACE(testing::Message() << build.name << (local ? " local" : " through"));
            ThreadPool pool(2);
            auto t = MakeSystem({3, 9, 7, false, false});
            KVS::Owned<TreeSolver> solver(build.make(pool, 4000));
            SilentStageProgress progress;
            solver->Solve(*t->system, progress, 0, 1);
            const int32_t k = 20, far = t->Cells() - 3;
            const auto make = [&](double scale, double value) -> std::unique_ptr<FieldConstraintRow> {
                if (local)
                    return std::make_unique<SingleCoefficientRow>(t->system->band, t->At(k), scale, value);
                OwnedTable2D<double> grid(Table2D<double>{AllocJaggedZeroed(t->coefHi.row - t->coefLo.row, t->Cols()),
                                                          t->coefHi.row - t->coefLo.row, t->Cols()});
                grid.rows[k / t->Cols()][k % t->Cols()] = scale;
                grid.rows[far / t->Cols()][far % t->Cols()] = 0.5 * scale;
                return std::make_unique<GridConstraintRow>(t->system->band, t->coefLo, grid, value);
            };
            const auto held = [&] {
                return t->system->Rhs(t->At(k)) + (local ? 0.0 : 0.5 * t->system->Rhs(t->At(far)));
            };
            const auto first = make(1.0, 2.0), twice = make(-2.0, -4.0), against = make(1.0, 3.0);
            ASSERT_TRUE(solver->AddConstraintRow(*t->system, *first));
            solver->Resolve(*t->system, progress, 1, 1);
            EXPECT_NEAR(held(), 2.0, 1e-10);
            const double m0 = solver->ConstraintValue(0);
            ASSERT_TRUE(solver->AddConstraintRow(*t->system, *twice));
            EXPECT_NO_THROW(solver->Resolve(*t->system, progress, 1, 1));
            EXPECT_EQ(solver->ConstraintValue(1), 0.0);
            EXPECT_NEAR(solver->ConstraintValue(0), m0, 1e-9 * std::max(1.0, std::fabs(m0)));
            EXPECT_NEAR(held(), 2.0, 1e-10);
            EXPECT_FALSE(solver->FindMissedRow(*t->system, 1e-9).missed);
            // Held at 2 by the first row, the third (x = 3) falls short by 1.
            ASSERT_TRUE(solver->AddConstraintRow(*t->system, *against));
            EXPECT_NO_THROW(solver->Resolve(*t->system, progress, 1, 1));
            EXPECT_EQ(solver->ConstraintValue(2), 0.0);
            const RowMiss m = solver->FindMissedRow(*t->system, 0.5);
            EXPECT_TRUE(m.missed);
            EXPECT_EQ(m.addedRow, 2);
            EXPECT_NEAR(m.miss, local ? 1.0 : 1.0 / 1.5, 1e-9); // the shortfall over sum |c|
            EXPECT_FALSE(solver->FindMissedRow(*t->system, 1.1).missed);
            // Inert rows go as the others do; the first stays held.
            solver->RemoveConstraintRow(2);
            solver->RemoveConstraintRow(1);
            EXPECT_TRUE(std::isnan(solver->ConstraintValue(1)));
            solver->Resolve(*t->system, progress, 1, 1);
            EXPECT_NEAR(held(), 2.0, 1e-10);
            EXPECT_NEAR(solver->ConstraintValue(0), m0, 1e-9 * std::max(1.0, std::fabs(m0)));
        }
    }
}

// ---------------------------------------------------------------------------
// Tables of right-hand sides

TEST(TreeSolver, TablesOfRightHandSidesMatchTheDenseReference)
{
    for (const Build& build : Builds()) {
        for (bool pins : {false, true}) {
            SCOPED_TRACE(testing::Message() << build.name << (pins ? " pinned" : ""));
            ThreadPool pool(2);
            const Options o{4, 12, 11, false, pins};
            auto mine = MakeSystem(o), ref = MakeSystem(o);
            KVS::Owned<TreeSolver> solver(build.make(pool, 300));
            DenseReferenceSolver dense;
            SilentStageProgress progress;
            solver->Solve(*mine->system, progress, 0, 1);
            dense.Solve(*ref->system, progress, 0, 1);
            const int32_t cells = mine->Cells();
            Table2D<double> rhs{AllocJaggedZeroed(3, cells), 3, cells};
            std::mt19937 rng(3);
            std::uniform_real_distribution<double> S(-1, 1);
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t k = 0; k < cells; ++k)
                    rhs.rows[r][k] = S(rng);
            Table2D<double> got{}, want{};
            solver->SolveForRhs(got, *mine->system, rhs, progress, 0, 1);
            dense.SolveForRhs(want, *ref->system, rhs, progress, 0, 1);
            ASSERT_EQ(got.rowCount, 3);
            ASSERT_EQ(got.colCount, cells);
            for (int32_t r = 0; r < 3; ++r)
                ExpectSame(std::vector<double>(got.rows[r], got.rows[r] + cells),
                           std::vector<double>(want.rows[r], want.rows[r] + cells), 1e-9, "table");
            // The factor and the fit's right-hand side are untouched.
            const std::vector<double> before = mine->Values();
            solver->Resolve(*mine->system, progress, 1, 1);
            ExpectSame(mine->Values(), before, 1e-12, "coefficient after the table");

            Table2D<double> none{nullptr, 0, cells};
            solver->SolveForRhs(got, *mine->system, none, progress, 0, 1);
            EXPECT_EQ(got.rows, nullptr);
            EXPECT_EQ(got.rowCount, 0);
            Table2D<double> bad{rhs.rows, 3, cells - 1};
            EXPECT_THROW(solver->SolveForRhs(got, *mine->system, bad, progress, 0, 1), KVS::ERange);
            FreeRows(rhs.rows, rhs.rowCount);
            FreeRows(want.rows, want.rowCount);
        }
    }
}

// ---------------------------------------------------------------------------
// Progress and cancellation

class RecordingProgress final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        positions.push_back(position);
        return (stopAt >= 0 && int(positions.size()) > stopAt) || position > stopPast;
    }
    uint32_t Interval() override { return 0xFFFFFFFFu; }
    std::vector<double> positions;
    int stopAt = -1;
    double stopPast = std::numeric_limits<double>::infinity();
};

TEST(TreeSolver, ProgressRisesThroughTheRangeAndAStopEndsTheSolve)
{
    ThreadPool pool(4);
    auto t = MakeSystem({4, 60, 60});
    {
        RecordingProgress progress;
        TreeSolverSse2 solver(pool, 4000);
        solver.Solve(*t->system, progress, 2, 3);
        ASSERT_GT(progress.positions.size(), 10u);
        for (size_t k = 1; k < progress.positions.size(); ++k)
            ASSERT_GE(progress.positions[k], progress.positions[k - 1] - 1e-12);
        EXPECT_GE(progress.positions.front(), 2.0);
        EXPECT_NEAR(progress.positions.back(), 3.0, 1e-12);
    }
    auto big = MakeSystem({4, 200, 180});
    RecordingProgress stop;
    stop.stopAt = 0;
    TreeSolverSse2 solver(pool, 4000);
    EXPECT_THROW(solver.Solve(*big->system, stop, 0, 1), GTSR::Exeptions::EAborted);
    EXPECT_EQ(stop.positions.size(), 1u);

    // A stop asked for once the factorisation is done ends the back
    // substitution, which runs on the pool, with nothing written as solved.
    RecordingProgress late;
    late.stopPast = kSolveFactorShare + 1e-9;
    auto other = MakeSystem({4, 200, 180});
    const std::vector<double> unsolved = other->Values();
    TreeSolverSse2 again(pool, 4000);
    EXPECT_THROW(again.Solve(*other->system, late, 0, 1), GTSR::Exeptions::EAborted);
    ASSERT_FALSE(late.positions.empty());
    EXPECT_GT(late.positions.back(), kSolveFactorShare);
    EXPECT_LT(late.positions.back(), 1.0);
    EXPECT_EQ(other->Values(), unsolved);
}

// Local rows that came and went modify the factor before the re-solve's
// first report of its own: a stop asked for then is heard within the
// modifications (at the start of the range), not once they are done, and
// the factor is left to a whole factorisation.
template <class B>
void CheckStopDuringModifications()
{
    ThreadPool pool(2);
    auto t = MakeSystem({4, 60, 60});
    SparseTreeSolver<B> solver(pool, 4000);
    SilentStageProgress silent;
    solver.Solve(*t->system, silent, 0, 1);
    const TreeNode& root = *solver.State().root;
    ASSERT_GT(root.unknowns, 120);
    std::vector<std::unique_ptr<FieldConstraintRow>> rows;
    // Coefficients of the root's separator, apart from each other.
    const auto add = [&](int32_t k, double v) {
        rows.push_back(std::make_unique<SingleCoefficientRow>(t->system->band, PointOfUnknown(root, 7 * k + 3).point,
                                                              k % 2 ? 1.0 : -1.0, v));
        ASSERT_TRUE(solver.AddConstraintRow(*t->system, *rows.back()));
    };
    for (int32_t k = 0; k < 6; ++k)
        add(k, 0.1 * k - 0.2);
    solver.Resolve(*t->system, silent, 0, 1);
    ASSERT_EQ(solver.State().counters.modifiedResolves, 1);
    for (int32_t k = 6; k < 16; ++k)
        add(k, 0.3 - 0.04 * k);
    solver.RemoveConstraintRow(2);
    RecordingProgress stop;
    stop.stopAt = 0;
    EXPECT_THROW(solver.Resolve(*t->system, stop, 0.25, 0.75), GTSR::Exeptions::EAborted);
    ASSERT_EQ(stop.positions.size(), 1u);
    EXPECT_EQ(stop.positions[0], 0.25);
    EXPECT_EQ(solver.State().counters.modifiedResolves, 1);
    EXPECT_TRUE(solver.State().needsRefactor);
}

TEST(TreeSolver, AStopIsHeardWhileLocalRowsModifyTheFactor)
{
    CheckStopDuringModifications<Sse2Build>();
    if (IsAvxUsable())
        CheckStopDuringModifications<AvxBuild>();
}

// Many rows held through the tree make the constraint block's factor (and,
// in a whole factorisation, the nodes' pairs of stored rows that build it)
// the long part of a re-solve: it reports its own position as it goes, so a
// stop is heard within it. Rows on two far-apart coefficients each, of
// distinct values: the block re-solve eliminates only them; after a local
// row the whole tree is factorised again.
TEST(TreeSolver, AStopIsHeardInTheConstraintBlock)
{
    for (const bool refactor : {false, true}) {
        SCOPED_TRACE(refactor ? "a whole factorisation" : "a block re-solve");
        ThreadPool pool(2);
        auto t = MakeSystem({4, 60, 60});
        TreeSolverSse2 solver(pool, 4000);
        SilentStageProgress silent;
        solver.Solve(*t->system, silent, 0, 1);
        std::vector<std::unique_ptr<FieldConstraintRow>> rows;
        if (refactor) {
            rows.push_back(std::make_unique<SingleCoefficientRow>(t->system->band, t->At(t->Cells() / 2 + 7), 1.0, 0.2));
            ASSERT_TRUE(solver.AddConstraintRow(*t->system, *rows.back()));
            solver.Resolve(*t->system, silent, 0, 1);
            ASSERT_EQ(solver.State().localRows, 1);
        }
        const int32_t cells = t->Cells();
        for (int32_t j = 0; j < 360; ++j) {
            const int32_t k = 3 * j, far = cells - 1 - 2 * j;
            OwnedTable2D<double> grid(Table2D<double>{AllocJaggedZeroed(t->coefHi.row - t->coefLo.row, t->Cols()),
                                                      t->coefHi.row - t->coefLo.row, t->Cols()});
            grid.rows[k / t->Cols()][k % t->Cols()] = 1.0;
            grid.rows[far / t->Cols()][far % t->Cols()] = 0.25 + 0.001 * j;
            rows.push_back(std::make_unique<GridConstraintRow>(t->system->band, t->coefLo, grid, 0.01 * (j % 17)));
            ASSERT_TRUE(solver.AddConstraintRow(*t->system, *rows.back()));
        }
        const double mid = ProgressPoint(0.25, 0.75, refactor ? kSolveFactorShare : kResolveFactorShare);
        RecordingProgress progress;
        solver.Resolve(*t->system, progress, 0.25, 0.75);
        EXPECT_EQ(solver.State().counters.factorisations, refactor ? 2 : 1);
        EXPECT_EQ(solver.State().counters.blockResolves, refactor ? 0 : 1);
        const auto atMid = std::count(progress.positions.begin(), progress.positions.end(), mid);
        EXPECT_GT(atMid, 20);
        // A stop asked for there ends the re-solve there. Without the first
        // of the rows through the tree every row after it is factorised again.
        RecordingProgress stop;
        stop.stopPast = mid - 1e-12;
        solver.RemoveConstraintRow(refactor ? 1 : 0);
        EXPECT_THROW(solver.Resolve(*t->system, stop, 0.25, 0.75), GTSR::Exeptions::EAborted);
        ASSERT_FALSE(stop.positions.empty());
        EXPECT_EQ(stop.positions.back(), mid);
    }
}

// The (node, side) links to `n` of the nodes below it: the sources whose
// updates its gather brings in, each a report or more on the calling thread.
void CountLinksTo(const TreeNode* t, const TreeNode* n, int32_t& links, int32_t& longest)
{
    if (!t)
        return;
    CountLinksTo(t->left.get(), n, links, longest);
    CountLinksTo(t->right.get(), n, links, longest);
    for (const LinkRecord& link : t->links)
        if (link.active && link.neighbour == n && t->unknowns > 0) {
            ++links;
            longest = std::max(longest, link.unknowns);
        }
}

// On one worker the nodes above the subtrees gather each source's updates
// whole, a stop heard between the blocks of its link's rows (each packed
// once for the front's triangle and the coupling blocks): the root's gather
// reports at least once for every link to it, a stop asked for within it
// ends the solve there, and the bits are those of three workers, whose
// pieces cut the link rows elsewhere (blocks below a piece serve only its
// triangle). The SSE2 build tiles its dots (no packing at all), so the two
// builds agree only within rounding, which a block brought against the
// wrong rows would be far outside.
template <class B>
std::vector<double> CheckGatherBlocksOnOneWorker(const Options& options)
{
    auto t = MakeSystem(options);
    RecordingProgress progress;
    std::vector<double> values;
    {
        ThreadPool pool(1);
        SparseTreeSolver<B> solver(pool, 4000);
        solver.Solve(*t->system, progress, 0, 1);
        values = t->Values();
        const TreeNode* root = solver.State().root.get();
        int32_t links = 0, longest = 0;
        CountLinksTo(root->left.get(), root, links, longest);
        CountLinksTo(root->right.get(), root, links, longest);
        // More rows than any block holds: every machine cuts them.
        EXPECT_GT(longest, kPackedBlockColumns);
        size_t runStart = 0, runLength = 0;
        for (size_t k = 0, from = 0; k <= progress.positions.size(); ++k) {
            if (k < progress.positions.size() && progress.positions[k] == progress.positions[from])
                continue;
            if (k - from > runLength)
                runStart = from, runLength = k - from;
            from = k;
        }
        // The assembly's report and the one after the gather besides.
        EXPECT_GE(runLength, size_t(links) + 2) << links << " links";
        RecordingProgress stop;
        stop.stopAt = int(runStart + runLength / 2);
        auto again = MakeSystem(options);
        SparseTreeSolver<B> stopped(pool, 4000);
        EXPECT_THROW(stopped.Solve(*again->system, stop, 0, 1), GTSR::Exeptions::EAborted);
        EXPECT_EQ(stop.positions.size(), runStart + runLength / 2 + 1);
        EXPECT_EQ(stop.positions.back(), progress.positions[runStart]);
    }
    ThreadPool pool(3);
    auto shared = MakeSystem(options);
    SparseTreeSolver<B> solver(pool, 4000);
    SilentStageProgress silent;
    solver.Solve(*shared->system, silent, 0, 1);
    const std::vector<double> pieces = shared->Values();
    EXPECT_EQ(std::memcmp(values.data(), pieces.data(), values.size() * sizeof(double)), 0);
    return values;
}

TEST(TreeSolver, OneWorkerGathersSourcesWholeAndHearsAStopBetweenTheirBlocks)
{
    const Options options{4, 190, 170, false, true, false, 8};
    const std::vector<double> sse2 = CheckGatherBlocksOnOneWorker<Sse2Build>(options);
    if (IsAvxUsable())
        ExpectSame(CheckGatherBlocksOnOneWorker<AvxBuild>(options), sse2, 1e-9, "coefficient");
}

// An empty window has no work at all: every report is the end of its range,
// and a group row there keeps its own block.
TEST(TreeSolver, AnEmptyWindowReportsTheEndsOfItsRanges)
{
    ThreadPool pool(2);
    SharedTable2DD coefficients{};
    coefficients.Init(4, 4, 1.0);
    struct Release {
        SharedTable2DD& t;
        ~Release() { t.Release(); }
    } release{coefficients};
    FieldSystem2D system(3, KnownCoefficientTable::Of(coefficients), {0, 0}, {0, 0}, {2, 2}, {2, 2});
    const int32_t g = system.AddConstraintGroup();
    KVS::Append(system.groups.items[g].groupRows,
                static_cast<FieldConstraintRow*>(::new (KVS::MemAlloc(sizeof(SingleCoefficientRow)))
                                                SingleCoefficientRow(system.band, {1, 1}, 0.0, 3.0)));
    MatrixEntryArray::Append(system.groups.items[g].entries, 0, 0, 2.0);
    RecordingProgress progress;
    TreeSolverAvx solver(pool, 4000);
    if (IsAvxUsable()) {
        solver.Solve(system, progress, 0, 1);
        ASSERT_FALSE(progress.positions.empty());
        for (double p : progress.positions)
            EXPECT_TRUE(p == 1.0 || p == 0.95) << p;
        EXPECT_DOUBLE_EQ(system.ConstraintRowValue(g, 0), 1.5);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Local rows: rows whose coefficients all lie on one node's separator, which
// the factor takes by modification; rows held through the tree beside them.

// The node whose separator holds coefficient p.
const TreeNode* NodeOf(const TreeNode& root, CellPair p)
{
    return SeparatorNodeOf(const_cast<TreeNode*>(&root), p);
}

bool Within(CellPair p, CellPair lo, CellPair hi)
{
    return p.row >= lo.row && p.row < hi.row && p.col >= lo.col && p.col < hi.col;
}

// Every node with factor columns of local rows has its parts laid out for
// exactly the rows it stores.
void ExpectPartsFollowRows(const TreeNode& t)
{
    if (t.local.rows.count > 0) {
        EXPECT_TRUE(PartsFollowRows(t)) << "node at depth " << t.depth;
    }
    if (t.left)
        ExpectPartsFollowRows(*t.left);
    if (t.right)
        ExpectPartsFollowRows(*t.right);
}

// One tree solver of kernel set B and the rows it holds; every re-solve is
// checked against a dense solve of the same rows.
template <class B>
struct LocalRowRun {
    Options options;
    std::unique_ptr<TestSystem> mine;
    SparseTreeSolver<B> solver;
    std::vector<std::unique_ptr<FieldConstraintRow>> rows;
    std::vector<std::vector<CellPair>> supports; // of each row, its non-zero coefficients
    SilentStageProgress silent;
    int resolves = 0;

    LocalRowRun(ThreadPool& pool, const Options& o) : options(o), mine(MakeSystem(o)), solver(pool, 100)
    {
        solver.Solve(*mine->system, silent, 0, 1);
    }
    const TreeNode& Root() const { return *solver.State().root; }
    const SolverCounters& Counters() const { return solver.State().counters; }

    // Point row over the cell at `corner` with weights w (order x order).
    std::unique_ptr<FieldConstraintRow> PointRow(CellPair corner, const double* w, double value) const
    {
        if (options.order == 3)
            return std::make_unique<QuadPointRow>(mine->system->band, corner, w, 1.0, value);
        return std::make_unique<CubicPointRow>(mine->system->band, corner, w, 1.0, value);
    }
    std::unique_ptr<FieldConstraintRow> CoefficientRow(CellPair p, double coefficient, double value) const
    {
        return std::make_unique<SingleCoefficientRow>(mine->system->band, p, coefficient, value);
    }
    // Whether the solver keeps the row at a node (local) or through the tree.
    bool LastIsLocal() const { return solver.State().added.items[solver.State().added.count - 1].node != nullptr; }

    void Add(std::unique_ptr<FieldConstraintRow> row, std::vector<CellPair> support = {})
    {
        ASSERT_TRUE(solver.AddConstraintRow(*mine->system, *row));
        rows.push_back(std::move(row));
        supports.push_back(std::move(support));
    }
    void Remove(int32_t k)
    {
        solver.RemoveConstraintRow(k);
        rows.erase(rows.begin() + k);
        supports.erase(supports.begin() + k);
    }
    void ResolveAndCompare(double tolerance = 1e-9)
    {
        ++resolves;
        SCOPED_TRACE(testing::Message() << "re-solve " << resolves << " with " << rows.size() << " rows");
        solver.Resolve(*mine->system, silent, 0.5, 0.5);
        ExpectPartsFollowRows(Root());
        auto ref = MakeSystem(options);
        DenseReferenceSolver dense;
        for (const auto& row : rows)
            ASSERT_TRUE(dense.AddConstraintRow(*ref->system, *row));
        dense.Solve(*ref->system, silent, 0, 1);
        ExpectSame(mine->Values(), ref->Values(), tolerance, "coefficient");
        ExpectSame(GroupValues(*mine->system), GroupValues(*ref->system), 10 * tolerance, "group value");
        for (int32_t k = 0; k < int32_t(rows.size()); ++k)
            ASSERT_NEAR(solver.ConstraintValue(k), dense.ConstraintValue(k),
                        10 * tolerance * (1 + std::fabs(dense.ConstraintValue(k))))
                << "row " << k;
    }
};

// The coefficients of a point row over the cell at `corner` with weights w.
std::vector<CellPair> PointSupport(CellPair corner, const double* w, int order)
{
    std::vector<CellPair> support;
    for (int r = 0; r < order; ++r)
        for (int c = 0; c < order; ++c)
            if (w[order * r + c] != 0.0)
                support.push_back(CellPair{corner.row + r, corner.col + c});
    return support;
}

// A point row over the cell at `corner` that is held through the tree: its
// coefficients lie on several nodes.
bool IsThrough(const TreeNode& root, const std::vector<CellPair>& support)
{
    for (const CellPair& p : support)
        if (NodeOf(root, p) != NodeOf(root, support.front()))
            return true;
    return false;
}

// A node that had local rows, lost them, and was factorised again while rows
// held through the tree came or went at it must lay its parts out for the
// rows it stores then when a local row comes again: the parts of the old
// layout number rows that moved (a row now stored where none was, or past
// the old count), and the factor's list of rows still names the old ones.
template <class B>
void CheckPartsAfterAFactorisationWithoutLocalRows(bool removeFirst)
{
    ThreadPool pool(2);
    const Options o{3, 12, 11, true, false};
    LocalRowRun<B> run(pool, o);
    const TreeNode& root = run.Root();
    ASSERT_TRUE(root.left && root.left->unknowns > 0);
    const TreeNode& t = *root.left; // not the root: a row elsewhere is not held here
    const double w[16] = {0.1, 0.25, 0.05, 0.2, 0.4, 0.15, 0.05, 0.3, 0.1};
    // Through rows: one held at t, one never.
    std::vector<CellPair> heldAt, notHeld;
    CellPair heldCorner{}, otherCorner{};
    const CellPair lo{-2, 1};
    for (int32_t r = lo.row; r < lo.row + o.rows && (heldAt.empty() || notHeld.empty()); ++r)
        for (int32_t c = lo.col; c < lo.col + o.cols; ++c) {
            const std::vector<CellPair> s = PointSupport({r, c}, w, 3);
            if (!IsThrough(root, s))
                continue;
            bool touches = false, inside = false;
            for (const CellPair& p : s) {
                touches = touches || Within(p, t.sepLow, t.sepHigh);
                inside = inside || Within(p, t.low, t.high);
            }
            if (heldAt.empty() && touches)
                heldAt = s, heldCorner = {r, c};
            if (notHeld.empty() && !inside)
                notHeld = s, otherCorner = {r, c};
        }
    ASSERT_FALSE(heldAt.empty());
    ASSERT_FALSE(notHeld.empty());
    const CellPair c0 = t.sepLow, c1{t.sepLow.row + 1, t.sepLow.col + 1};
    ASSERT_TRUE(Within(c1, t.sepLow, t.sepHigh));

    if (removeFirst) {
        // A row not stored at t numbered before one that is: when the first
        // goes, the second takes its index, which the old layout gave no part.
        run.Add(run.PointRow(otherCorner, w, 0.3));
        run.Add(run.PointRow(heldCorner, w, -0.2));
        run.ResolveAndCompare();
    }
    const int32_t base = int32_t(run.rows.size());
    run.Add(run.CoefficientRow(c0, -1.0, 0.4));
    ASSERT_TRUE(run.LastIsLocal());
    run.ResolveAndCompare();
    run.Remove(base);
    run.ResolveAndCompare();
    // Rows through the tree change the rows t stores; the factorisation that
    // follows finds no local row at t.
    if (removeFirst)
        run.Remove(0);
    else
        run.Add(run.PointRow(heldCorner, w, -0.2));
    const int64_t factorisations = run.Counters().factorisations;
    run.ResolveAndCompare();
    EXPECT_EQ(run.Counters().factorisations, factorisations + 1);
    // The local rows come back, by modification, and go again.
    run.Add(run.CoefficientRow(c1, 1.0, -0.35));
    run.Add(run.CoefficientRow(c0, -1.0, 0.25));
    const int64_t modified = run.Counters().modifiedResolves;
    run.ResolveAndCompare();
    EXPECT_EQ(run.Counters().modifiedResolves, modified + 1);
    run.Remove(int32_t(run.rows.size()) - 2);
    run.ResolveAndCompare();
    EXPECT_EQ(run.Counters().modifiedResolves, modified + 2);
}

TEST(TreeSolver, LocalRowsAfterAFactorisationWithoutThemGetTheirParts)
{
    for (const bool removeFirst : {false, true}) {
        SCOPED_TRACE(removeFirst ? "a through row removed" : "a through row added");
        CheckPartsAfterAFactorisationWithoutLocalRows<Sse2Build>(removeFirst);
        if (IsAvxUsable())
            CheckPartsAfterAFactorisationWithoutLocalRows<AvxBuild>(removeFirst);
    }
}

// Which path each re-solve takes: local rows that came or went modify the
// factor (one modification per row that reached the factor; a row added and
// removed before the re-solve costs nothing); a row held through the tree
// while local rows are held factorises again; rows through the tree alone
// are eliminated into the constraint block.
template <class B>
void CheckResolvePaths()
{
    ThreadPool pool(2);
    const Options o{4, 10, 9, true, false};
    const double w[16] = {0.1, 0.2, 0.05, 0.02, 0.2, 0.4, 0.15, 0.03, 0.05, 0.3, 0.1, 0.01, 0.02, 0.04, 0.02, 0.01};
    struct Expect {
        int64_t factorisations, modified, rows, block;
    };
    LocalRowRun<B> run(pool, o);
    const TreeNode& root = run.Root();
    ASSERT_TRUE(root.left && root.left->unknowns > 0);
    // A cell across the root's separator: held through the tree.
    CellPair across{};
    bool found = false;
    for (int32_t r = run.mine->coefLo.row; r < run.mine->coefLo.row + o.rows && !found; ++r)
        for (int32_t c = run.mine->coefLo.col; c < run.mine->coefLo.col + o.cols && !found; ++c) {
            const std::vector<CellPair> s = PointSupport({r, c}, w, 4);
            found = IsThrough(root, s) && std::any_of(s.begin(), s.end(), [&](CellPair p) {
                        return Within(p, root.sepLow, root.sepHigh);
                    });
            across = {r, c};
        }
    ASSERT_TRUE(found);
    const auto step = [&](const Expect& e, const char* what) {
        SCOPED_TRACE(what);
        const SolverCounters before = run.Counters();
        run.ResolveAndCompare();
        const SolverCounters& after = run.Counters();
        EXPECT_EQ(after.factorisations - before.factorisations, e.factorisations);
        EXPECT_EQ(after.modifiedResolves - before.modifiedResolves, e.modified);
        EXPECT_EQ(after.rowsModified - before.rowsModified, e.rows);
        EXPECT_EQ(after.blockResolves - before.blockResolves, e.block);
        EXPECT_EQ(after.gaveUp - before.gaveUp, 0);
    };
    EXPECT_EQ(run.Counters().factorisations, 1);
    run.Add(run.CoefficientRow(root.sepLow, -1.0, 0.4));
    run.Add(run.CoefficientRow(root.left->sepLow, 1.0, -0.3));
    run.Add(run.CoefficientRow({root.sepLow.row + 1, root.sepLow.col}, 1.0, 0.2));
    ASSERT_TRUE(run.LastIsLocal());
    step({0, 1, 3, 0}, "three local rows came");
    run.Add(run.CoefficientRow({root.sepLow.row + 2, root.sepLow.col + 1}, -1.0, 0.1));
    run.Remove(3);
    run.Remove(1);
    step({0, 1, 1, 0}, "one came and went, one went");
    run.Add(run.PointRow(across, w, 0.3));
    ASSERT_FALSE(run.LastIsLocal());
    step({1, 0, 0, 0}, "a row through the tree beside local rows");
    run.Remove(2);
    step({1, 0, 0, 0}, "that row went");
    run.Remove(0);
    run.Remove(0);
    step({0, 1, 2, 0}, "the local rows went");

    LocalRowRun<B> plain(pool, o);
    plain.Add(plain.PointRow(across, w, 0.3));
    const SolverCounters before = plain.Counters();
    plain.ResolveAndCompare();
    plain.Remove(0);
    plain.ResolveAndCompare();
    EXPECT_EQ(plain.Counters().blockResolves - before.blockResolves, 2);
    EXPECT_EQ(plain.Counters().factorisations, before.factorisations);
}

// The process's totals are what the benchmarks read: every counter that adds
// up is added (each a value of its own, so a counter summed into another's
// place shows), and the peak is the largest seen, never a sum.
TEST(TreeSolver, TheProcessTotalsAddEveryCounterAndKeepThePeak)
{
    const SolverCounters before = SolverCountersRun();
    SolverCounters mine{};
    SolverCounters d{};
    int64_t value = 3;
    for (int64_t SolverCounters::* c : SolverCounters::kSummed)
        d.*c = value *= 2;
    d.peakFactorBytes = before.peakFactorBytes + 4096;
    CountSolverWork(mine, d);
    SolverCounters smaller = d;
    smaller.peakFactorBytes = 7;
    CountSolverWork(mine, smaller);
    const SolverCounters after = SolverCountersRun();
    for (int64_t SolverCounters::* c : SolverCounters::kSummed) {
        EXPECT_EQ(after.*c - before.*c, 2 * (d.*c));
        EXPECT_EQ(mine.*c, 2 * (d.*c));
    }
    EXPECT_EQ(after.peakFactorBytes, d.peakFactorBytes);
    EXPECT_EQ(mine.peakFactorBytes, d.peakFactorBytes);
    // Every counter but the peak is in the list.
    EXPECT_EQ(std::size(SolverCounters::kSummed) + 1, sizeof(SolverCounters) / sizeof(int64_t));
}

TEST(TreeSolver, ResolvesTakeTheModificationPathWhereOnlyLocalRowsChanged)
{
    CheckResolvePaths<Sse2Build>();
    if (IsAvxUsable())
        CheckResolvePaths<AvxBuild>();
}

// Random sequences of rows that come and go between re-solves, each re-solve
// against the dense solve of the rows held then: local rows on a few nodes,
// single coefficients and point rows of unequal length (only their weights
// on the node's separator) side by side, removed from anywhere in their
// node's set, some added and removed before the next re-solve; rows held
// through the tree mixed in. Rows never share a coefficient, and never
// cover one of the system's exact rows, so the set is always independent.
// How a stress sequence runs: the window, the most rows held at once, the
// chance of a re-solve after each step, the steps, the chance of a step
// adding a row through the tree (each makes the next re-solve factorise)
// and how many such rows it must have had.
struct StressShape {
    int32_t rows = 8, cols = 6;
    int32_t held = 28;
    double resolve = 0.45;
    int ops = 64;
    double through = 0.08;
    int minThrough = 2;
    size_t focusNodes = 3; // the nodes local rows go to: the root and a chain below it
};

template <class B>
SolverCounters StressLocalRows(int order, unsigned seed, int threads, StressShape shape = {},
                               int32_t blockedFrom = kBlockedFrom)
{
    SCOPED_TRACE(testing::Message() << B::kPad << " order " << order << " seed " << seed << " window " << shape.rows
                                    << "x" << shape.cols);
    ThreadPool pool(threads);
    const Options o{order, shape.rows, shape.cols, true, false, false, seed};
    LocalRowRun<B> run(pool, o);
    run.solver.Settings().blockedFrom = blockedFrom;
    const TreeNode& root = run.Root();
    const CellPair lo = run.mine->coefLo, hi = run.mine->coefHi;
    std::mt19937 rng(seed * 7919u + unsigned(order));
    std::uniform_real_distribution<double> weight(0.05, 0.6), value(-0.6, 0.6), unit(0.0, 1.0);

    // The nodes local rows go to: the root and a chain below it, so that
    // each holds several rows at once.
    std::vector<const TreeNode*> focus;
    for (const TreeNode* t = &root; t && focus.size() < shape.focusNodes; t = t->left.get())
        if (t->unknowns > 0)
            focus.push_back(t);
    EXPECT_GE(focus.size(), 2u);
    if (focus.size() < 2)
        return {};
    std::vector<std::vector<CellPair>> exact; // the supports of the system's own rows
    for (int32_t g = 0; g < run.mine->system->ConstraintGroupCount(); ++g)
        for (FieldConstraintRow* row : run.mine->system->groups.items[g].groupRows) {
            KVS::DynArray<KeyValue> items{};
            row->CollectCoefficients(items, lo, hi);
            std::vector<CellPair> s;
            for (int32_t k = 0; k < items.count; ++k)
                s.push_back(items.items[k].index);
            KVS::MemFree(items.items);
            exact.push_back(s);
        }
    const auto used = [&](CellPair p) {
        for (const auto& s : run.supports)
            for (const CellPair& q : s)
                if (q == p)
                    return true;
        return false;
    };
    // A support that keeps the rows independent: no coefficient taken, no
    // exact row covered by the rows' coefficients.
    const auto fits = [&](const std::vector<CellPair>& s) {
        for (const CellPair& p : s)
            if (used(p))
                return false;
        for (const auto& e : exact) {
            bool covered = true;
            for (const CellPair& p : e) {
                bool in = used(p);
                for (const CellPair& q : s)
                    in = in || q == p;
                covered = covered && in;
            }
            if (covered)
                return false;
        }
        return true;
    };
    const auto randomCell = [&] {
        return CellPair{lo.row + int32_t(rng() % uint32_t(o.rows)), lo.col + int32_t(rng() % uint32_t(o.cols))};
    };
    // A local row at one of the focus nodes: a single coefficient, or a point
    // row with weights only where the cell's coefficients lie on that node.
    const auto addLocal = [&](bool point) {
        const TreeNode& t = *focus[rng() % focus.size()];
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (!point) {
                const CellPair p{t.sepLow.row + int32_t(rng() % uint32_t(t.sepHigh.row - t.sepLow.row)),
                                 t.sepLow.col + int32_t(rng() % uint32_t(t.sepHigh.col - t.sepLow.col))};
                if (!fits({p}))
                    continue;
                run.Add(run.CoefficientRow(p, rng() % 2 ? 1.0 : -1.0, value(rng)), {p});
                return true;
            }
            const CellPair c = randomCell();
            double w[16] = {};
            for (int r = 0; r < order; ++r)
                for (int q = 0; q < order; ++q)
                    if (NodeOf(root, {c.row + r, c.col + q}) == &t && unit(rng) < 0.8)
                        w[order * r + q] = weight(rng);
            const std::vector<CellPair> s = PointSupport(c, w, order);
            if (s.size() < 2 || !fits(s))
                continue;
            run.Add(run.PointRow(c, w, value(rng)), s);
            return true;
        }
        return false;
    };
    const auto addThrough = [&] {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const CellPair c = randomCell();
            double w[16] = {};
            for (int k = 0; k < order * order; ++k)
                w[k] = weight(rng);
            const std::vector<CellPair> s = PointSupport(c, w, order);
            if (!IsThrough(root, s) || !fits(s))
                continue;
            run.Add(run.PointRow(c, w, value(rng)), s);
            return true;
        }
        return false;
    };

    int local = 0, point = 0, through = 0, cancelled = 0, middle = 0;
    for (int op = 0; op < shape.ops; ++op) {
        const double r = unit(rng);
        const int32_t held = int32_t(run.rows.size());
        if (held < shape.held && r < 0.3) {
            local += addLocal(false) ? 1 : 0;
        } else if (held < shape.held && r < 0.5) {
            point += addLocal(true) ? 1 : 0;
        } else if (held < shape.held && r < 0.5 + shape.through) {
            through += addThrough() ? 1 : 0;
        } else if (r < 0.85 && held > 0) {
            const int32_t k = int32_t(rng() % uint32_t(held));
            middle += k + 1 < held ? 1 : 0;
            run.Remove(k);
        } else if (r < 0.93 && held < shape.held) {
            // Comes and goes before the re-solve sees it.
            if (addLocal(unit(rng) < 0.5)) {
                run.Remove(int32_t(run.rows.size()) - 1);
                ++cancelled;
            }
        } else if (held > 0) {
            run.Remove(held - 1);
        }
        if (::testing::Test::HasFatalFailure())
            return {};
        if (unit(rng) < shape.resolve) {
            run.ResolveAndCompare(1e-8);
            if (::testing::Test::HasFatalFailure())
                return {};
        }
    }
    run.ResolveAndCompare(1e-8);
    // The sequence did what it is for.
    EXPECT_GE(local, 8);
    EXPECT_GE(point, 5);
    EXPECT_GE(through, shape.minThrough);
    EXPECT_GE(cancelled, 1);
    EXPECT_GE(middle, 5);
    // Every solve took one path, and most re-solves the modification.
    const SolverCounters& c = run.Counters();
    EXPECT_EQ(c.factorisations + c.modifiedResolves + c.blockResolves, 1 + run.resolves);
    EXPECT_GE(3 * c.modifiedResolves, run.resolves);
    EXPECT_GE(c.rowsModified, c.modifiedResolves);
    return c;
}

TEST(TreeSolver, LocalRowsThatComeAndGoMatchTheDenseReference)
{
    for (const int order : {3, 4})
        for (const unsigned seed : {1u, 2u}) {
            StressLocalRows<Sse2Build>(order, seed, 1 + int(seed % 2) * 2);
            if (IsAvxUsable())
                StressLocalRows<AvxBuild>(order, seed, 1 + int(seed % 2) * 2);
        }
}

// Many rows between re-solves, so that many vectors cross the same nodes in
// one pass: with fused multiply-adds they go through each node as one
// multiple-rank change (groups of up to 32 vectors, the node's columns in
// blocks), against the dense reference; the SSE2 build takes them one by
// one. The wider window gives fronts of several column blocks. These small
// systems seldom send kBlockedFrom vectors through one node, so the blocked
// change is taken from 4 here; at the default, groups that small go one by
// one.
TEST(TreeSolver, ManyLocalRowsInOnePassMatchTheDenseReference)
{
    const StressShape shapes[] = {
        {8, 6, 28, 0.08, 90, 0.02, 1},
        {14, 11, 70, 0.04, 200, 0.01, 1},
        {22, 18, 160, 0.01, 300, 0.004, 0, 8},
    };
    for (const StressShape& shape : shapes)
        for (const int order : {3, 4})
            for (const unsigned seed : {3u, 4u}) {
                // Without fused multiply-adds the vectors go one by one.
                EXPECT_EQ(StressLocalRows<Sse2Build>(order, seed, 2, shape).groupSweeps, 0);
                if (IsAvxUsable()) {
                    const int64_t groups = StressLocalRows<AvxBuild>(order, seed, 1, shape, 4).groupSweeps;
                    if (IsFmaUsable()) {
                        EXPECT_GT(groups, 0);
                    } else {
                        EXPECT_EQ(groups, 0);
                    }
                    // The first window never sends 16 vectors through a node.
                    if (shape.rows == shapes[0].rows) {
                        EXPECT_EQ(StressLocalRows<AvxBuild>(order, seed, 1, shape).groupSweeps, 0);
                    }
                }
            }
}
