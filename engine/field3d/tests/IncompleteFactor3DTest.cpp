/*
 * Checks the incomplete Cholesky factor that preconditions the conjugate gradient solver for 3D
 * spline fields. A smoothing system is built, Prepare factorises it over a tree of tiles, and
 * ApplyForward and ApplyBackward then solve with L and its transpose; Prepare has to succeed
 * before either pass may run. With a drop tolerance of 0 the passes are compared with a dense
 * factor, with the default one through PCG, bitwise repeats and residuals. Further tests cover
 * cancelling, bad pivots, refused arguments and boxes that are empty or away from the origin.
 */
#include "engine/field3d/IncompleteFactor3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "base/Exceptions.h"
#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/field3d/tests/TreeTestSystems3D.h"

namespace {

using namespace tree3d_test;

// Packs an order and a coefficient type into one type, because a typed test suite passes a single
// type parameter to each test.
template <int O, class R>
struct Kind {
    static constexpr int kOrder = O;
    using Real = R;
};

// Cells of a small box whose tree has several levels and faces on every
// axis, and of a larger one for the iterative comparisons.
template <int Order>
constexpr CellTriple kTreeCells = Order == 3 ? CellTriple{8, 7, 9} : CellTriple{7, 6, 8};

// Test bodies reach these names through TestFixture::, since the fixture is a dependent base class
// there.
template <class K>
class IncompleteFactor3DTest : public testing::Test {
protected:
    static constexpr int kOrder = K::kOrder;
    using Real = typename K::Real;
    using System = FieldSystem3D<kOrder, Real>;
    using Factor = IncompleteFactor3D<kOrder, Real>;
};

using Kinds = testing::Types<Kind<3, float>, Kind<3, double>, Kind<4, float>, Kind<4, double>>;
TYPED_TEST_SUITE(IncompleteFactor3DTest, Kinds);

// The SSE2 build is tested on every machine, the AVX one only where IsAvxUsable allows it, as its
// instructions would fault on a processor without them.
std::vector<bool> Builds()
{
    std::vector<bool> builds{false};
    if (IsAvxUsable())
        builds.push_back(true);
    return builds;
}

// Repeatable data without a random generator: salt shifts both the cosine and the period-3 term,
// so the vectors differ between salts. Entry 0 with salt 1 is cos(1) + 0.2, about 0.74.
std::vector<double> TestVector(size_t n, int salt)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = std::cos(0.61 * double(i) + salt) + 0.2 * double((i + salt) % 3);
    return v;
}

// The tests multiply relative tolerances by this to get absolute ones; an empty vector gives 0.
double MaxAbs(const std::vector<double>& v)
{
    double m = 0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

// The positions of the elimination order in the linear order.
template <class System>
std::vector<size_t> Permutation(const System& system, const TreeNode3D& root)
{
    // perm[i] is the FlatIndex of the unknown eliminated i-th. Reading b[perm[i]] therefore
    // gathers a vector into elimination order, and out[perm[i]] finds the entry that belongs to
    // step i.
    std::vector<size_t> perm;
    for (const CellTriple& p : EliminationOrder(root))
        perm.push_back(size_t(system.FlatIndex(p)));
    return perm;
}

TYPED_TEST(IncompleteFactor3DTest, WithoutDroppedFillItIsTheDenseCholeskyInTheTreesOrder)
{
    using Factor = typename TestFixture::Factor;
    auto system = SmoothingSystem<TestFixture::kOrder, typename TestFixture::Real>(kTreeCells<TestFixture::kOrder>);
    // Both orders reach the same size: a box has kOrder - 1 more coefficients than cells per axis,
    // so 8 x 7 x 9 cells at order 3 and 7 x 6 x 8 at order 4 both give 10 x 9 x 11 = 990 unknowns.
    const size_t n = size_t(system->Count());
    ThreadPool pool(4);
    for (const bool avx : Builds()) {
        SCOPED_TRACE(avx ? "AVX" : "SSE2");
        // The third argument is the drop tolerance; 0 keeps all fill, so the factor has to equal
        // the dense one up to rounding.
        Factor factor(pool, avx, 0.0);
        SilentStageProgress silent;
        factor.Prepare(*system, 1e-6, silent, 0.0, 1.0);
        ASSERT_NE(factor.Root(), nullptr);
        // A tree that is a single leaf would leave the elimination between nodes untested.
        ASSERT_FALSE(factor.Root()->IsLeaf());
        const std::vector<size_t> perm = Permutation(*system, *factor.Root());
        ASSERT_EQ(perm.size(), n);
        std::vector<CellTriple> order(n);
        const std::vector<CellTriple> cells = BoxPositions(*system);
        for (size_t i = 0; i < n; ++i)
            order[i] = cells[perm[i]];
        // A Cholesky factor depends on the order of the unknowns, so the dense matrix is laid out
        // in the tree's order before it is factorised. In another order the full solve would still
        // agree, but the single passes would not.
        const std::vector<double> l = DenseCholesky(DenseMatrix(*system, order), n);
        ASSERT_FALSE(l.empty());
        for (int salt = 0; salt < 3; ++salt) {
            const std::vector<double> b = TestVector(n, salt);
            std::vector<double> pb(n);
            for (size_t i = 0; i < n; ++i)
                pb[i] = b[perm[i]];
            const std::vector<double> forward = LowerSolve(l, pb);
            // Both passes start from the same pb instead of being chained, so an error in one is
            // not carried into the check of the other.
            const std::vector<double> backward = UpperSolve(l, pb);
            // The -7 fill makes an entry that a pass leaves unwritten stand out.
            std::vector<double> out(n, -7.0), back(n, -7.0);
            factor.ApplyForward(out.data(), *system, b.data());
            factor.ApplyBackward(back.data(), *system, b.data());
            const double scaleF = MaxAbs(forward), scaleB = MaxAbs(backward);
            for (size_t i = 0; i < n; ++i) {
                EXPECT_NEAR(out[perm[i]], forward[i], 1e-10 * scaleF) << i;
                EXPECT_NEAR(back[perm[i]], backward[i], 1e-10 * scaleB) << i;
            }
        }
    }
}

// Factorises one system with 1, 3 and 8 workers and demands identical bits. Floating-point
// addition is not associative, so this needs updates to be summed in an order that does not follow
// the scheduling.
TYPED_TEST(IncompleteFactor3DTest, TheFactorDoesNotDependOnTheWorkerCount)
{
    using Factor = typename TestFixture::Factor;
    // Large enough for the default tolerance to drop fill.
    auto system = SmoothingSystem<TestFixture::kOrder, typename TestFixture::Real>({13, 12, 14});
    const size_t n = size_t(system->Count());
    const std::vector<double> b = TestVector(n, 4);
    for (const bool avx : Builds()) {
        SCOPED_TRACE(avx ? "AVX" : "SSE2");
        std::vector<std::vector<double>> results;
        for (const int workers : {1, 3, 8}) {
            ThreadPool pool(workers);
            Factor factor(pool, avx);
            SilentStageProgress silent;
            factor.Prepare(*system, 1e-6, silent, 0.0, 1.0);
            std::vector<double> out(n), back(n);
            factor.ApplyForward(out.data(), *system, b.data());
            // Chained here, so the compared bits depend on both passes.
            factor.ApplyBackward(back.data(), *system, out.data());
            results.push_back(back);
            if (workers == 1) {
                // The default tolerance dropped updates onto some diagonal.
                double shifts = 0;
                // Sums the entries of the diagonal blocks (k, k) over the whole tree. A total of 0
                // would mean that no fill was dropped, and the comparison would then say nothing
                // about dropping.
                ForEachNodePostOrder(*factor.Root(), [&](const TreeNode3D& node) {
                    for (int32_t k = 0; k < node.tileCount; ++k)
                        shifts += node.tileBlockNorms[TreeNode3D::BlockIndex(k, k)];
                });
                EXPECT_GT(shifts, 0.0);
            }
        }
        // Runs are compared within one instruction set; SSE2 and AVX results are not required to
        // match each other.
        for (size_t r = 1; r < results.size(); ++r)
            EXPECT_EQ(std::memcmp(results[0].data(), results[r].data(), n * sizeof(double)), 0) << r;
    }
}

// The table a solve writes: [z][y][x] over the coefficient box.
template <class Real>
struct Table {
    // cells owns the values, rows points into cells and planes into rows. For an extent of 2 x 3 x
    // 4, [1][2][3] goes through row 1 * 3 + 2 = 5 to cell 5 * 4 + 3 = 23. The vectors must keep
    // the size the constructor gives them, as a reallocation would leave the pointers dangling,
    // and a copied Table would still point into the original. The -99 fill exposes cells a solve
    // does not write.
    std::vector<Real> cells;
    std::vector<Real*> rows;
    std::vector<Real**> planes;
    explicit Table(CellTriple extent)
        : cells(size_t(extent.z) * extent.y * extent.x, Real(-99)), rows(size_t(extent.z) * extent.y),
          planes(size_t(extent.z))
    {
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = cells.data() + i * extent.x;
        for (size_t i = 0; i < planes.size(); ++i)
            planes[i] = rows.data() + i * extent.y;
    }
    // The view borrows planes, so it must not outlive the Table.
    CoefficientTable3D<Real> View() { return {planes.data()}; }
};

// Snapshots the reports made up to the end of Prepare, so the steps of the
// iterations can be told from the factorisation's reports.
template <int Order, class Real>
struct PreparedCount final : PreconditionerInterface<Order, Real> {
    // Both references are borrowed. progress has to be the object that is also handed to the
    // solver, or the snapshot would count something else.
    PreconditionerInterface<Order, Real>& inner;
    const CountingProgress& progress;
    // Stays -1 until Prepare returns; an exception from the inner Prepare leaves it unchanged.
    int reportsAfterPrepare = -1;
    PreparedCount(PreconditionerInterface<Order, Real>& p, const CountingProgress& c) : inner(p), progress(c) {}
    void Prepare(const FieldSystem3D<Order, Real>& s, double t, StageProgress& item, double lo, double hi) override
    {
        inner.Prepare(s, t, item, lo, hi);
        reportsAfterPrepare = progress.reports;
    }
    void ApplyForward(double* out, const FieldSystem3D<Order, Real>& s, const double* in) override
    {
        inner.ApplyForward(out, s, in);
    }
    void ApplyBackward(double* out, const FieldSystem3D<Order, Real>& s, const double* in) override
    {
        inner.ApplyBackward(out, s, in);
    }
};

template <class System>
std::vector<double> DenseAnswer(const System& system)
{
    // Solves A x = b directly through L L^T in the order of BoxPositions. The tests rely on
    // Table::cells having that same order when they compare the two index by index.
    const std::vector<CellTriple> cells = BoxPositions(system);
    const size_t n = cells.size();
    const std::vector<double> l = DenseCholesky(DenseMatrix(system, cells), n);
    std::vector<double> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = system.Rhs(cells[i]);
    return UpperSolve(l, LowerSolve(l, b));
}

TYPED_TEST(IncompleteFactor3DTest, PcgReachesTheDenseAnswerInFewerStepsThanCg)
{
    using Real = typename TestFixture::Real;
    constexpr int kOrder = TestFixture::kOrder;
    auto system = SmoothingSystem<kOrder, Real>({5, 6, 7}, 0.05, true);
    const CellTriple extent = system->HighCorner();
    const std::vector<double> expected = DenseAnswer(*system);
    const double scale = MaxAbs(expected);
    // A float table holds the answer to its own precision only; the cubic
    // system is the worse conditioned. The residual that ends plain CG
    // leaves a larger error on these systems than the preconditioned one.
    const double close = (std::is_same_v<Real, float> ? 2e-7 : kOrder == 3 ? 1e-10 : 1e-8) * scale;
    const double cgClose = 1e-4 * scale;
    ThreadPool pool(3);
    for (const bool avx : Builds()) {
        SCOPED_TRACE(avx ? "AVX" : "SSE2");
        Table<Real> cg(extent), pcg(extent);
        CountingProgress cgSteps, pcgReports;
        // The tolerance applies to squared norms, so 1e-20 asks for a residual of about 1e-10
        // times the right-hand side.
        SolveField3DCg(*system, 1e-20, cg.View(), cgSteps, 0.0, 1.0);
        typename TestFixture::Factor factor(pool, avx);
        PreparedCount<kOrder, Real> counted(factor, pcgReports);
        SolveField3DPcg(*system, counted, 1e-20, pcg.View(), pcgReports, 0.0, 1.0);
        // Prepare reports through the same progress object, so its share is taken off to leave the
        // solver's steps.
        const int pcgSteps = pcgReports.reports - counted.reportsAfterPrepare;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(cg.cells[i], expected[i], cgClose) << i;
            EXPECT_NEAR(pcg.cells[i], expected[i], close) << i;
        }
        EXPECT_GT(pcgSteps, 0);
        // Asks for fewer than half the steps: against 41 CG reports, 20 would pass and 21 would
        // not.
        EXPECT_LT(2 * pcgSteps, cgSteps.reports) << pcgSteps << " against " << cgSteps.reports;
    }
}

TYPED_TEST(IncompleteFactor3DTest, CgAndPcgEachMeetTheirStopRule)
{
    using Real = typename TestFixture::Real;
    constexpr int kOrder = TestFixture::kOrder;
    // Built in double whatever the Kind, because residual hands the table's cells straight to
    // Multiply as doubles.
    auto system = SmoothingSystem<kOrder, double>({5, 6, 7}, 0.02);
    const CellTriple extent = system->HighCorner();
    const size_t n = size_t(system->Count());
    const std::vector<CellTriple> cells = BoxPositions(*system);
    std::vector<double> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = system->Rhs(cells[i]);
    const auto dot = [](const std::vector<double>& u, const std::vector<double>& v) {
        double s = 0;
        for (size_t i = 0; i < u.size(); ++i)
            s += u[i] * v[i];
        return s;
    };
    const double tolerance = 1e-8;
    ThreadPool pool(2);
    Table<double> cg(extent), pcg(extent);
    SilentStageProgress silent;
    SolveField3DCg(*system, tolerance, cg.View(), silent, 0.0, 1.0);
    IncompleteFactor3D<kOrder, double> factor(pool, false);
    // PCG prepares the factor itself, and the ApplyForward calls below rely on that factor still
    // being held after the solve.
    SolveField3DPcg(*system, factor, tolerance, pcg.View(), silent, 0.0, 1.0);
    const auto residual = [&](const std::vector<double>& x) {
        std::vector<double> ax(n), r(n);
        // The residual b - A x is computed afresh from the finished table, so the check does not
        // lean on the value the solver tracked.
        system->Multiply(x.data(), int64_t(n), ax.data());
        for (size_t i = 0; i < n; ++i)
            r[i] = b[i] - ax[i];
        return r;
    };
    // CG: |r|^2 <= tolerance |b|^2; PCG the same for L^-1 r and L^-1 b. The
    // recurrences drift a little from the true residuals.
    const std::vector<double> rc = residual(cg.cells);
    EXPECT_LE(dot(rc, rc), 1.01 * tolerance * dot(b, b));
    std::vector<double> lr(n), lb(n);
    // PCG's rule is stated in the preconditioned norm, so both the residual and b go through the
    // forward pass before their squared norms are compared.
    factor.ApplyForward(lr.data(), *system, residual(pcg.cells).data());
    factor.ApplyForward(lb.data(), *system, b.data());
    EXPECT_LE(dot(lr, lr), 1.01 * tolerance * dot(lb, lb));
    // And CG stops short of the exact answer: the rule, not the solve, ends it.
    EXPECT_GT(dot(rc, rc), 1e-6 * tolerance * dot(b, b));
    (void)sizeof(Real);
}

TYPED_TEST(IncompleteFactor3DTest, ABoxOfOneCellIsOneTileSolvedExactly)
{
    using Real = typename TestFixture::Real;
    constexpr int kOrder = TestFixture::kOrder;
    auto system = SmoothingSystem<kOrder, Real>({1, 1, 1});
    ThreadPool pool(2);
    typename TestFixture::Factor factor(pool, false);
    CountingProgress reports;
    PreparedCount<kOrder, Real> counted(factor, reports);
    Table<Real> t(system->HighCorner());
    SolveField3DPcg(*system, counted, 1e-20, t.View(), reports, 0.0, 1.0);
    const TreeNode3D& root = *factor.Root();
    EXPECT_TRUE(root.IsLeaf());
    EXPECT_EQ(root.tileCount, 1);
    // One cell touches kOrder coefficients per axis, so the tile holds 27 unknowns at order 3 and
    // 64 at order 4.
    EXPECT_EQ(root.tiles[0].count, kOrder * kOrder * kOrder);
    // The one tile's factor is complete: a single step solves the system.
    EXPECT_EQ(reports.reports - counted.reportsAfterPrepare, 1);
    const std::vector<double> expected = DenseAnswer(*system);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(t.cells[i], expected[i], (std::is_same_v<Real, float> ? 1e-6 : 1e-9) * MaxAbs(expected));
}

TEST(IncompleteFactor3D, ReportsWithinItsRangeAndStopsWhenAsked)
{
    auto system = SmoothingSystem<3, double>({8, 7, 9});
    ThreadPool pool(3);
    IncompleteFactor3D<3, double> factor(pool, false);
    CountingProgress progress;
    factor.Prepare(*system, 1e-6, progress, 120.0, 380.0);
    // Ensures that back() has an element and that a stop at the third report, tried below, falls
    // inside the factorisation.
    ASSERT_GT(progress.positions.size(), 3u);
    for (size_t i = 0; i < progress.positions.size(); ++i) {
        EXPECT_GE(progress.positions[i], 120.0);
        EXPECT_LE(progress.positions[i], 380.0);
        if (i > 0) {
            EXPECT_GE(progress.positions[i], progress.positions[i - 1]);
        }
    }
    // Exact equality: the last report has to land on the end of the range, not just near it.
    EXPECT_EQ(progress.positions.back(), 380.0);

    for (const int stopAt : {1, 3}) {
        CountingProgress stop;
        stop.stopAt = stopAt;
        EXPECT_THROW(factor.Prepare(*system, 1e-6, stop, 0.0, 1.0), GTSR::Exeptions::EAborted) << stopAt;
        // No report may follow the one that asked for the stop.
        EXPECT_EQ(stop.reports, stopAt);
        // A half-made factor is not applied.
        std::vector<double> v(size_t(system->Count()), 1.0), out(v.size());
        // The object held a complete factor from the first Prepare, so this also shows that an
        // aborted Prepare does not leave the earlier factor in use.
        EXPECT_THROW(factor.ApplyForward(out.data(), *system, v.data()), KVS::ERange);
    }
}

TEST(IncompleteFactor3D, APivotThatIsNotPositiveFailsTheFactorisation)
{
    // Run with one worker and with four, since the failure has to reach the caller of Prepare
    // whichever thread meets it.
    for (const int workers : {1, 4}) {
        auto system = SmoothingSystem<3, double>({8, 7, 9});
        // An indefinite diagonal deep in the box, and one in the root's separator.
        for (const CellTriple a : {CellTriple{1, 1, 1}, CellTriple{5, 4, 5}}) {
            // Built anew for each position, so that it carries one bad entry at a time. The box
            // has 10 x 9 x 11 coefficients, which puts {5, 4, 5} in its middle.
            auto bad = SmoothingSystem<3, double>({8, 7, 9});
            // A positive definite matrix has positive diagonal entries, so pushing a single one
            // below zero is enough to make the factorisation impossible.
            bad->AddEntry(a, a, -50.0);
            ThreadPool pool(workers);
            IncompleteFactor3D<3, double> factor(pool, false);
            SilentStageProgress silent;
            EXPECT_THROW(factor.Prepare(*bad, 1e-6, silent, 0.0, 1.0), GTSR::Exeptions::ECalcImpossible);
            std::vector<double> v(size_t(bad->Count()), 1.0), out(v.size());
            EXPECT_THROW(factor.ApplyBackward(out.data(), *bad, v.data()), KVS::ERange);
            // The same object factorises a good system afterwards.
            EXPECT_NO_THROW(factor.Prepare(*system, 1e-6, silent, 0.0, 1.0));
            EXPECT_NO_THROW(factor.ApplyForward(out.data(), *system, v.data()));
        }
    }
}

TEST(IncompleteFactor3D, RefusesWhatItCannotWorkWith)
{
    ThreadPool pool(1);
    // Negative, NaN and infinite drop tolerances. NaN is listed because a plain test for "below
    // zero" is false for it. The extra parentheses round the constructor call keep the commas of
    // the template arguments from splitting the macro argument.
    for (const double bad : {-1e-6, std::nan(""), HUGE_VAL})
        EXPECT_THROW((IncompleteFactor3D<3, double>(pool, false, bad)), GTSR::Exeptions::EInvalidParam) << bad;
    IncompleteFactor3D<3, double> factor(pool, false);
    auto system = SmoothingSystem<3, double>({2, 2, 2});
    auto other = SmoothingSystem<3, double>({2, 3, 2});
    // Sized for the larger box, 4 x 5 x 4 = 80 against 4 x 4 x 4 = 64, so the vectors are long
    // enough for either system and the refusals come from the factor's state.
    std::vector<double> v(size_t(other->Count()), 1.0), out(v.size());
    EXPECT_THROW(factor.ApplyForward(out.data(), *system, v.data()), KVS::ERange); // before any Prepare
    SilentStageProgress silent;
    factor.Prepare(*system, 1e-6, silent, 0.0, 1.0);
    EXPECT_THROW(factor.ApplyForward(out.data(), *other, v.data()), KVS::ERange); // another box
    // An empty box has no tree and nothing to apply.
    FieldSystem3D<3, double> empty({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0});
    // Replaces the tree of the earlier box. Root becomes null, yet applying is allowed because
    // Prepare has succeeded, in contrast to the refused call before the first Prepare.
    factor.Prepare(empty, 1e-6, silent, 0.0, 1.0);
    EXPECT_EQ(factor.Root(), nullptr);
    EXPECT_NO_THROW(factor.ApplyForward(out.data(), empty, v.data()));
}

TEST(IncompleteFactor3D, ForwardThenBackwardInvertsTheFactor)
{
    // L^-T L^-1 (L L^T) v = v for the incomplete factor itself: apply L L^T
    // through the passes' inverses by solving back from a known product.
    auto system = SmoothingSystem<4, double>({9, 8, 10});
    const size_t n = size_t(system->Count());
    ThreadPool pool(4);
    IncompleteFactor3D<4, double> factor(pool, false);
    SilentStageProgress silent;
    factor.Prepare(*system, 1e-6, silent, 0.0, 1.0);
    const std::vector<double> b = TestVector(n, 2);
    std::vector<double> y(n), x(n);
    factor.ApplyForward(y.data(), *system, b.data());
    factor.ApplyBackward(x.data(), *system, y.data());
    // x = (L L^T)^-1 b is close to A^-1 b: A x is close to b.
    std::vector<double> ax(n);
    system->Multiply(x.data(), int64_t(n), ax.data());
    // err / norm is the squared relative residual. Dropped fill makes x inexact, so the bound is
    // loose, but x = 0 would score exactly 1 and fail.
    double err = 0, norm = 0;
    for (size_t i = 0; i < n; ++i) {
        err += (ax[i] - b[i]) * (ax[i] - b[i]);
        norm += b[i] * b[i];
    }
    EXPECT_LT(std::sqrt(err / norm), 0.5);
    // A second application gives the same bits: nothing of a pass survives.
    std::vector<double> again(n);
    factor.ApplyForward(again.data(), *system, b.data());
    EXPECT_EQ(std::memcmp(again.data(), y.data(), n * sizeof(double)), 0);
}

} // namespace

TEST(IncompleteFactor3D, ABoxAwayFromTheCellCornerIsSolvedInItsOwnCoordinates)
{
    // Cells [1, 6) x [2, 6) x [1, 7) of a quadratic field: its coefficients
    // are [1, 8) x [2, 8) x [1, 9).
    FieldSystem3D<3, double> system({1, 2, 1}, {6, 6, 7}, {1, 2, 1}, {8, 8, 9});
    auto stencil = std::make_unique<SmoothingStencil3D<3>>();
    const double weights[3] = {0.05, 1.0, 0.4};
    CellSmoothingStencil3D<3, double>(*stencil, weights, 1.0, 1.0, 1.0, 1.0, 1.0, 0.8);
    AddSmoothingCells3D(system, *stencil);
    const std::vector<CellTriple> positions = BoxPositions(system);
    for (size_t i = 0; i < positions.size(); ++i)
        system.AddRhs(positions[i], std::cos(0.3 * double(i)));
    ThreadPool pool(3);
    IncompleteFactor3D<3, double> factor(pool, false, 0.0);
    SilentStageProgress silent;
    factor.Prepare(system, 1e-6, silent, 0.0, 1.0);
    ASSERT_FALSE(factor.Root()->IsLeaf());
    EXPECT_EQ(factor.Root()->boxLow, (CellTriple{1, 2, 1}));
    // Without drops the two passes solve the system.
    const size_t n = positions.size();
    // These vectors are counted from 0 in the order of positions, while the tree keeps the
    // system's own coordinates; the passes have to translate between the two.
    std::vector<double> b(n), y(n), x(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = system.Rhs(positions[i]);
    factor.ApplyForward(y.data(), system, b.data());
    factor.ApplyBackward(x.data(), system, y.data());
    const std::vector<double> expected = DenseAnswer(system);
    for (size_t i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], expected[i], 1e-9 * MaxAbs(expected)) << i;
}
