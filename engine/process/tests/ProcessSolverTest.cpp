// The process solver on random positive definite band matrices: its factor
// reproduces the matrix (noise rows set to unit vectors give the columns of
// L), the conditioning identity holds, the multipliers match a dense solve,
// results do not depend on the worker count, and the process's sample
// covariance tends to the matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/process/NoiseField.h"
#include "engine/process/ProcessSolver.h"
#include "engine/kernels/VectorKernels.h"

namespace {

using Dense = std::vector<std::vector<double>>;

struct Shape {
    int32_t order;
    CellPair low, high;
};

// Random band entries with a dominant diagonal, every pair added once.
void FillBand(NoiseField& field, uint32_t seed, double diagonal = 6.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    CellPair lo, hi;
    field.LowCorner(&lo);
    field.HighCorner(&hi);
    const int32_t f = field.Order() - 1;
    for (int32_t x = lo.row; x < hi.row; ++x)
        for (int32_t y = lo.col; y < hi.col; ++y)
            for (int32_t dx = -f; dx <= 0; ++dx)
                for (int32_t dy = -f; dy <= f; ++dy) {
                    if (dx == 0 && dy > 0)
                        continue;
                    const CellPair p{x, y}, q{x + dx, y + dy};
                    if (!field.Inside(q))
                        continue;
                    const double v = dx == 0 && dy == 0 ? diagonal : u(rng);
                    if (field.Order() == 3)
                        field.AddEntryQuadD(p, q, v);
                    else
                        field.AddEntryCubicD(p, q, v);
                }
}

void Build(NoiseField& field, const Shape& s, int32_t realisations)
{
    std::vector<KnownCoefficientTable> grids(static_cast<size_t>(realisations));
    if (s.order == 3)
        field.NoiseFieldQuad(grids.data(), realisations, s.low, s.low, s.high);
    else
        field.NoiseFieldCubic(grids.data(), realisations, s.low, s.low, s.high);
}

CellPair At(const NoiseField& field, int32_t j)
{
    CellPair lo, hi;
    field.LowCorner(&lo);
    field.HighCorner(&hi);
    const int32_t w = hi.col - lo.col;
    return CellPair{lo.row + j / w, lo.col + j % w};
}

Dense Matrix(const NoiseField& field)
{
    const int32_t n = field.Size(), f = field.Order() - 1;
    Dense a(size_t(n), std::vector<double>(size_t(n), 0.0));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const CellPair p = At(field, i), q = At(field, j);
            if (std::abs(p.row - q.row) <= f && std::abs(p.col - q.col) <= f)
                a[i][j] = field.MatrixEntry(p, q);
        }
    return a;
}

void AddGroup(NoiseField& field, int32_t rows, uint32_t seed, double diagonal)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    ProcessGroup g;
    g.vectors.rows = AllocTable2DFilled<double>(rows, field.Size(), 0.0);
    g.vectors.rowCount = rows;
    g.vectors.colCount = field.Size();
    g.diagonal.items = DoubleArrayAllocZeroed(rows);
    g.diagonal.count = rows;
    g.values.items = DoubleArrayAllocZeroed(rows);
    g.values.count = rows;
    for (int32_t r = 0; r < rows; ++r) {
        // Sparse-ish rows, as a point's basis functions are.
        for (int32_t j = 0; j < field.Size(); ++j)
            if (rng() % 4 == 0)
                g.vectors.rows[r][j] = u(rng);
        g.diagonal.items[r] = diagonal;
        g.values.items[r] = 3.0 * u(rng);
    }
    field.AppendGroup(g);
}

template <class Solver>
void SolveOn(int32_t threads, NoiseField& field, int32_t chunk = 8)
{
    ThreadPool pool(threads);
    Solver solver(pool, chunk);
    SilentStageProgress progress;
    solver.Solve(field, progress, 0.0, 1.0);
}

// Sets the noise rows to the unit vectors, so row k of the result is column
// k of L (no groups) or of L - A C' Lambda.
void SetUnitNoise(NoiseField& field)
{
    for (int32_t k = 0; k < field.RhsCount(); ++k)
        for (int32_t j = 0; j < field.Size(); ++j)
            field.SetSolution(k, At(field, j), j == k ? 1.0 : 0.0);
}

const Shape kShapes[] = {
    {3, CellPair{0, 0}, CellPair{9, 11}},  // splits both ways
    {4, CellPair{-3, 5}, CellPair{10, 4 + 9}}, // cubic, shifted corner
    {3, CellPair{2, 2}, CellPair{3, 30}},  // one coefficient wide
};

template <class Solver>
void CheckFactorReproducesTheMatrix()
{
    for (const Shape& s : kShapes) {
        NoiseField field;
        const int32_t n = (s.high.row - s.low.row) * (s.high.col - s.low.col);
        Build(field, s, n);
        FillBand(field, 7u);
        SetUnitNoise(field);
        const Dense a = Matrix(field);
        SolveOn<Solver>(3, field);
        // X X' = L L' = A, with X the rows written back.
        const Table2D<double>& x = field.Noise();
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j <= i; ++j) {
                double sum = 0;
                for (int32_t k = 0; k < n; ++k)
                    sum += x.rows[k][i] * x.rows[k][j];
                ASSERT_NEAR(sum, a[i][j], 1e-12 * 8) << s.order << " " << i << " " << j;
            }
    }
}

TEST(ProcessSolver, FactorTimesItsTransposeIsTheBandMatrix)
{
    CheckFactorReproducesTheMatrix<ProcessSolverSse2>();
    if (IsAvxUsable())
        CheckFactorReproducesTheMatrix<ProcessSolverAvx>();
}

// Dense Gaussian elimination with partial pivoting, for the small checks.
std::vector<double> DenseSolve(Dense m, std::vector<double> b)
{
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c) {
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[p][c]))
                p = r;
        std::swap(m[p], m[c]);
        std::swap(b[p], b[c]);
        for (size_t r = c + 1; r < n; ++r) {
            const double f = m[r][c] / m[c][c];
            for (size_t k = c; k < n; ++k)
                m[r][k] -= f * m[c][k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t k = i + 1; k < n; ++k)
            s -= m[i][k] * x[k];
        x[i] = s / m[i][i];
    }
    return x;
}

template <class Solver>
void CheckConditioning()
{
    const Shape s = kShapes[0];
    const int32_t n = 99, rows = 5;
    // L from an unconditioned solve of the same band (same tree).
    NoiseField plain;
    Build(plain, s, n);
    FillBand(plain, 11u);
    SetUnitNoise(plain);
    SolveOn<Solver>(2, plain);

    NoiseField field;
    Build(field, s, 4);
    FillBand(field, 11u);
    AddGroup(field, rows, 5u, -0.3);
    std::vector<std::vector<double>> b(4);
    for (int32_t k = 0; k < 4; ++k)
        b[k].assign(field.Noise().rows[k], field.Noise().rows[k] + n);
    const Dense a = Matrix(field);

    ThreadPool pool(4);
    Solver solver(pool, 16);
    SilentStageProgress progress;
    solver.Solve(field, progress, 0.0, 1.0);

    // C A C' and the dense multipliers.
    Dense c(rows, std::vector<double>(n));
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < n; ++j)
            c[i][j] = field.ConstraintCoefficient(0, i, At(field, j));
    Dense s2(rows, std::vector<double>(rows));
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < rows; ++j) {
            double sum = 0;
            for (int32_t p = 0; p < n; ++p)
                for (int32_t q = 0; q < n; ++q)
                    sum += c[i][p] * a[p][q] * c[j][q];
            s2[i][j] = (i == j ? field.ConstraintDiagonal(0, i) : 0.0) - sum;
        }
    for (int32_t k = 0; k < 4; ++k) {
        const double* x = field.Noise().rows[k];
        const double* lambda = solver.Multipliers(k);
        std::vector<double> lb(n, 0.0), rhs(rows);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t m = 0; m < n; ++m)
                lb[i] += plain.Noise().rows[m][i] * b[k][m];
        for (int32_t i = 0; i < rows; ++i) {
            double cx = 0, clb = 0;
            for (int32_t j = 0; j < n; ++j) {
                cx += c[i][j] * x[j];
                clb += c[i][j] * lb[j];
            }
            // C x + D l = e to rounding.
            EXPECT_NEAR(cx + field.ConstraintDiagonal(0, i) * lambda[i], field.ConstraintRhs(0, k, i), 1e-11);
            rhs[i] = field.ConstraintRhs(0, k, i) - clb;
        }
        const std::vector<double> expected = DenseSolve(s2, rhs);
        for (int32_t i = 0; i < rows; ++i)
            EXPECT_NEAR(lambda[i], expected[i], 1e-10 * (1 + std::fabs(expected[i])));
        // x = L b - A C' l.
        for (int32_t j = 0; j < n; ++j) {
            double acl = 0;
            for (int32_t q = 0; q < n; ++q)
                for (int32_t i = 0; i < rows; ++i)
                    acl += a[j][q] * c[i][q] * lambda[i];
            EXPECT_NEAR(x[j], lb[j] - acl, 1e-11);
        }
    }
}

TEST(ProcessSolver, ConditionedRowsMeetTheirValuesWithTheDenseMultipliers)
{
    CheckConditioning<ProcessSolverSse2>();
    if (IsAvxUsable())
        CheckConditioning<ProcessSolverAvx>();
}

TEST(ProcessSolver, RowsApproachTheirValuesAsTheDiagonalVanishes)
{
    double previous = INFINITY;
    for (double d : {-1.0, -1e-2, -1e-4, -1e-6}) {
        NoiseField field;
        Build(field, kShapes[1], 3);
        FillBand(field, 3u);
        AddGroup(field, 4, 9u, d);
        SolveOn<ProcessSolverSse2>(2, field);
        double worst = 0;
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t i = 0; i < 4; ++i) {
                double cx = 0;
                for (int32_t j = 0; j < field.Size(); ++j)
                    cx += field.ConstraintCoefficient(0, i, At(field, j)) * field.Noise().rows[k][j];
                worst = std::max(worst, std::fabs(cx - field.ConstraintRhs(0, k, i)));
            }
        EXPECT_LT(worst, previous);
        previous = worst;
    }
    EXPECT_LT(previous, 1e-4);
}

// Noise drawn on a fresh thread, solved on `threads` workers.
std::vector<double> RunOnFreshThread(int32_t threads, bool avx)
{
    std::vector<double> out;
    std::thread([&] {
        NoiseField field;
        Build(field, Shape{3, CellPair{0, 0}, CellPair{17, 14}}, 6);
        FillBand(field, 21u);
        AddGroup(field, 7, 2u, -0.05);
        if (avx)
            SolveOn<ProcessSolverAvx>(threads, field, 12);
        else
            SolveOn<ProcessSolverSse2>(threads, field, 12);
        for (int32_t k = 0; k < field.RhsCount(); ++k)
            out.insert(out.end(), field.Noise().rows[k], field.Noise().rows[k] + field.Size());
    }).join();
    return out;
}

TEST(ProcessSolver, SameRealisationsBitForBitRunAfterRunAndOnOneOrFourThreads)
{
    for (bool avx : {false, true}) {
        if (avx && !IsAvxUsable())
            continue;
        const std::vector<double> one = RunOnFreshThread(1, avx);
        const std::vector<double> four = RunOnFreshThread(4, avx);
        const std::vector<double> again = RunOnFreshThread(4, avx);
        ASSERT_EQ(one.size(), four.size());
        EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(four.data(), again.data(), one.size() * sizeof(double)), 0);
    }
}

TEST(ProcessSolver, SampleCovarianceOfTheProcessTendsToTheMatrix)
{
    // Fixed noise (a fresh thread's generator), generous bounds.
    std::thread([] {
        const int32_t r = 4000;
        NoiseField field;
        Build(field, Shape{3, CellPair{0, 0}, CellPair{5, 6}}, r);
        FillBand(field, 4u, 3.0);
        const Dense a = Matrix(field);
        SolveOn<ProcessSolverSse2>(2, field, 20);
        const int32_t n = field.Size();
        for (int32_t i = 0; i < n; ++i) {
            double mean = 0;
            for (int32_t k = 0; k < r; ++k)
                mean += field.Noise().rows[k][i];
            mean /= r;
            EXPECT_LT(std::fabs(mean), 5 * std::sqrt(a[i][i] / r)) << i;
            for (int32_t j = 0; j <= i; ++j) {
                double cov = 0;
                for (int32_t k = 0; k < r; ++k)
                    cov += field.Noise().rows[k][i] * field.Noise().rows[k][j];
                cov /= r;
                EXPECT_NEAR(cov, a[i][j], 5 * std::sqrt(2.0 * a[i][i] * a[j][j] / r)) << i << " " << j;
            }
        }
    }).join();
}

struct StopAtOnce final : StageProgress {
    bool IsDue() override { return true; }
    bool Report(double) override { return true; }
    uint32_t Interval() override { return 0; }
};

TEST(ProcessSolver, RefusesIndefiniteMatricesAndStopsWhenAsked)
{
    NoiseField field;
    Build(field, kShapes[0], 2);
    FillBand(field, 1u, -1.0);
    ThreadPool pool(2);
    ProcessSolverSse2 solver(pool, 8);
    SilentStageProgress silent;
    EXPECT_THROW(solver.Solve(field, silent, 0, 1), GTSR::Exeptions::ECalcImpossible);

    NoiseField good;
    Build(good, kShapes[0], 2);
    FillBand(good, 1u);
    StopAtOnce stop;
    EXPECT_THROW(solver.Solve(good, stop, 0, 1), GTSR::Exeptions::EAborted);
    // A zero block pivot: a row with no coefficients and a zero diagonal.
    ProcessGroup zero;
    zero.vectors.rows = AllocTable2DFilled<double>(1, good.Size(), 0.0);
    zero.vectors.rowCount = 1;
    zero.vectors.colCount = good.Size();
    zero.diagonal.items = DoubleArrayAllocZeroed(1);
    zero.diagonal.count = 1;
    zero.values.items = DoubleArrayAllocZeroed(1);
    zero.values.count = 1;
    good.AppendGroup(zero);
    EXPECT_THROW(solver.Solve(good, silent, 0, 1), GTSR::Exeptions::ECalcImpossible);
    EXPECT_THROW(ProcessSolverSse2(pool, 0), KVS::ERange);
}

// Asked at every chance (always due): the reports at the point between the
// tree's factorisation and its back pass, and a stop from the n-th of them.
struct CountAtBlock final : StageProgress {
    double at = -1;
    int reports = 0;
    int stopAt = 0; // 0: never
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        if (position != at)
            return false;
        ++reports;
        return stopAt > 0 && reports >= stopAt;
    }
    uint32_t Interval() override { return 0; }
};

// The dense block of the group rows is factorised row by row, hearing the
// progress item at each: a block of many points can be stopped while it is
// factorised, not only before or after.
TEST(ProcessSolver, TheDenseBlockHearsAStopAtEveryRow)
{
    constexpr int32_t kRows = 40;
    ThreadPool pool(2);
    const double mid = ProgressPoint(0.0, 1.0, kSolveFactorShare);
    NoiseField field;
    Build(field, kShapes[0], 2);
    FillBand(field, 3u);
    AddGroup(field, kRows, 11u, -0.5);
    CountAtBlock count;
    count.at = mid;
    ProcessSolverSse2 solver(pool, 8);
    solver.Solve(field, count, 0.0, 1.0);
    EXPECT_GE(count.reports, kRows);

    NoiseField again;
    Build(again, kShapes[0], 2);
    FillBand(again, 3u);
    AddGroup(again, kRows, 11u, -0.5);
    CountAtBlock stop;
    stop.at = mid;
    stop.stopAt = count.reports - kRows / 2; // inside the block's rows
    ProcessSolverSse2 other(pool, 8);
    EXPECT_THROW(other.Solve(again, stop, 0.0, 1.0), GTSR::Exeptions::EAborted);
    EXPECT_EQ(stop.reports, stop.stopAt);
}

// One row of coefficients twice, as two conditioning points at one place
// give it, with the values 1 and 2 and the diagonal d for both.
void AddRepeatedRow(NoiseField& field, uint32_t seed, double d)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    ProcessGroup g;
    g.vectors.rows = AllocTable2DFilled<double>(2, field.Size(), 0.0);
    g.vectors.rowCount = 2;
    g.vectors.colCount = field.Size();
    for (int32_t j = 0; j < field.Size(); ++j)
        if (rng() % 3 == 0)
            g.vectors.rows[0][j] = g.vectors.rows[1][j] = u(rng);
    g.diagonal.items = DoubleArrayAllocZeroed(2);
    g.diagonal.count = 2;
    g.diagonal.items[0] = g.diagonal.items[1] = d;
    g.values.items = DoubleArrayAllocZeroed(2);
    g.values.count = 2;
    g.values.items[0] = 1.0;
    g.values.items[1] = 2.0;
    field.AppendGroup(g);
}

// Exact rows that contradict each other make D - C A C' singular: refused,
// in both builds, alone or after other groups, while the same rows with a
// diagonal term (no longer exact) are solved.
TEST(ProcessSolver, RefusesContradictoryExactRows)
{
    for (const bool avx : {false, true}) {
        if (avx && !IsAvxUsable())
            continue;
        for (const int32_t others : {0, 3}) {
            for (const double d : {0.0, -0.2}) {
                SCOPED_TRACE(testing::Message() << (avx ? "AVX" : "SSE2") << " others " << others << " d " << d);
                NoiseField field;
                Build(field, kShapes[0], 3);
                FillBand(field, 13u);
                if (others > 0)
                    AddGroup(field, others, 4u, -0.3);
                AddRepeatedRow(field, 17u, d);
                auto solve = [&] {
                    if (avx)
                        SolveOn<ProcessSolverAvx>(3, field, 12);
                    else
                        SolveOn<ProcessSolverSse2>(3, field, 12);
                };
                if (d == 0.0)
                    EXPECT_THROW(solve(), GTSR::Exeptions::ECalcImpossible);
                else
                    EXPECT_NO_THROW(solve());
            }
        }
    }
}

// The tree, the block and the chunk tables are freed on every path: a
// failure at any heap allocation of a solve leaves no block behind once the
// solver is gone.
TEST(ProcessSolver, AFailureAtAnyAllocationLeavesNothingBehind)
{
    ThreadPool pool(2);
    SilentStageProgress progress;
    bool completed = false;
    int failures = 0;
    for (int n = 0; !completed && n < 5000; ++n) {
        NoiseField field;
        Build(field, kShapes[0], 3);
        FillBand(field, 5u);
        AddGroup(field, 3, 8u, -0.4);
        const int64_t before = KVS::TestHooks::LiveBlocks();
        {
            KVS::Owned<ProcessSolver> solver;
            KVS::TestHooks::FailAllocationAfter(n);
            try {
                solver = NewProcessSolverSse2(pool, 10);
                solver->Solve(field, progress, 0.0, 1.0);
                completed = true;
            } catch (const KVS::Exception& e) {
                EXPECT_EQ(e.code, KVS::EOutOfMemory().code) << n;
                ++failures;
            }
            KVS::TestHooks::FailAllocationAfter(-1);
        }
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << n;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, 20);
}

TEST(ProcessSolver, EmptyWindowAndNoRealisations)
{
    NoiseField empty;
    Build(empty, Shape{3, CellPair{0, 0}, CellPair{0, 5}}, 2);
    SolveOn<ProcessSolverSse2>(1, empty);
    NoiseField none;
    Build(none, kShapes[0], 0);
    FillBand(none, 2u);
    AddGroup(none, 2, 3u, -1.0);
    SolveOn<ProcessSolverSse2>(2, none);
    EXPECT_EQ(none.RhsCount(), 0);
}

} // namespace
