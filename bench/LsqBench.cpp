// The first-generation least-squares solver (LsqSolver, kind 0 on the
// calling thread) beside the second-generation tree solver (one worker, its
// SSE2 and its AVX kernels) and CHOLMOD (one thread, OpenBLAS, its own
// ordering) on the same matrix: a single quadratic surface of N x N cells,
// smoothing of every cell plus a data term on every coefficient, with a
// varying right-hand side. Prints the time of the full solve (factorisation
// with its solve; CHOLMOD's analysis shown apart), the peak memory of the
// solver above its input, the relative residual |A x - b| / |b| and the
// processor seconds of the solve (CHOLMOD: with its analysis; OpenBLAS may
// keep helper threads spinning). Each measurement runs in a child process.
//
//   lsq_bench [cells per side ...]     (default 100 300)
#include <unistd.h>

#include "CholmodBench.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/solver/StageProgress.h"
#include "engine/solver/TreeSolver.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine_gen1/solver/LsqSolver.h"

namespace {

using bench::Csc;
using bench::CpuSeconds;
using bench::CscResidual;
using bench::ExtraPeakMb;
using bench::InChild;
using bench::ResetPeak;
using bench::Result;
using bench::Seconds;

constexpr int kOrder = 3;

// The normal matrix of the surface as the second-generation fit builds it.
struct Fit {
    SharedTable2DD coefficients{};
    std::unique_ptr<FieldSystem2D> system;
    std::vector<double> rhs; // b, kept: the solve overwrites the system's
    int32_t side = 0;
    ~Fit() { system.reset(), coefficients.Release(); }
};

std::unique_ptr<Fit> MakeFit(int32_t cells)
{
    auto f = std::make_unique<Fit>();
    const int32_t n = cells + kOrder - 1;
    f->side = n;
    f->coefficients.Init(n, n, 0.0);
    f->system = std::make_unique<FieldSystem2D>(kOrder, KnownCoefficientTable::Of(f->coefficients), CellPair{0, 0},
                                                CellPair{cells, cells}, CellPair{0, 0}, CellPair{n, n});
    FieldSystem2D& s = *f->system;
    QuadSmoothingStencil sq;
    const double weights[3] = {0.01, 1.0, 0.5};
    SmoothingStencilQuadD(sq, weights, 1, 1, 1, 1, 1.0, 0.0, 1.0, 0.0);
    for (int32_t i = 0; i < cells; ++i)
        for (int32_t j = 0; j < cells; ++j)
            for (int a = 0; a < 9; ++a)
                for (int b = 0; b <= a; ++b)
                    AddMatrixEntry<3, double>(s.band, CellPair{i + a / 3, j + a % 3},
                                              CellPair{i + b / 3, j + b % 3}, sq.matrix[a * 9 + b]);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    f->rhs.resize(size_t(n) * size_t(n));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const CellPair p{i, j};
            AddMatrixEntry<3, double>(s.band, p, p, 0.05 + 0.1 * U(rng));
            const double b = std::sin(0.01 * i) + std::cos(0.013 * j) + 0.1 * U(rng);
            s.band.RhsAt(p) = b;
            f->rhs[size_t(i) * size_t(n) + size_t(j)] = b;
        }
    return f;
}

// Unknown (i, j) is number i * side + j.
Csc LowerColumns(const Fit& f)
{
    const FieldSystem2D& s = *f.system;
    const int32_t side = f.side;
    Csc a;
    a.n = side * side;
    a.start.push_back(0);
    for (int32_t i = 0; i < side; ++i)
        for (int32_t j = 0; j < side; ++j) {
            for (int32_t di = 0; di < kOrder && i + di < side; ++di)
                for (int32_t dj = -(kOrder - 1); dj < kOrder; ++dj) {
                    if ((di == 0 && dj < 0) || j + dj < 0 || j + dj >= side)
                        continue;
                    const double m = s.MatrixEntry(CellPair{i, j}, CellPair{i + di, j + dj});
                    if (m == 0.0)
                        continue;
                    a.row.push_back((i + di) * side + j + dj);
                    a.value.push_back(m);
                }
            a.start.push_back(int32_t(a.row.size()));
        }
    return a;
}

// The same matrix as a kind-0 problem of the first-generation solver.
class SurfaceCells final : public TSRO::CellProblem {
public:
    explicit SurfaceCells(const Fit& f) : f_(f), x_(f.rhs.size(), 0.0) {}

    int32_t Order() const override { return kOrder; }
    CellPair WindowLow() const override { return CellPair{0, 0}; }
    CellPair WindowHigh() const override { return CellPair{f_.side, f_.side}; }
    double MatrixEntry(const TSRO::CellRef& a, const TSRO::CellRef& b) const override
    {
        return f_.system->MatrixEntry(CellPair{a.i, a.j}, CellPair{b.i, b.j});
    }
    double RightHandSide(const TSRO::CellRef& a) const override { return f_.rhs[Index(a)]; }
    void SetSolution(const TSRO::CellRef& a, double v) override { x_[Index(a)] = v; }
    int32_t GroupCount() const override { return 0; }
    int32_t GroupRowCount(int32_t) const override { return 0; }
    int32_t GroupEntryCount(int32_t) const override { return 0; }
    TSRO::ConstraintRow& GroupRow(int32_t, int32_t) const override { std::abort(); }
    void GroupEntry(TSRO::BlockEntry&, int32_t, int32_t) const override { std::abort(); }
    double GroupRowValue(int32_t, int32_t) const override { return 0.0; }
    void SetGroupRowValue(int32_t, int32_t, double) override {}
    bool IsFixed(const TSRO::CellRef&) const override { return false; }

    const std::vector<double>& Solution() const { return x_; }

private:
    const Fit& f_;
    std::vector<double> x_;
    size_t Index(const TSRO::CellRef& a) const { return size_t(a.i) * size_t(f_.side) + size_t(a.j); }
};

Result RunLsq(const Fit& fit, const Csc& a)
{
    Result r;
    SurfaceCells problem(fit);
    TSRO::LsqSolver solver;
    SilentStageProgress progress;
    const double before = ResetPeak();
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    solver.Solve(problem, progress, 0.0, 1.0);
    r.factor = Seconds(start);
    r.cpu = CpuSeconds() - cpu;
    r.peakMb = ExtraPeakMb(before);
    r.residual = CscResidual(a, problem.Solution().data(), fit.rhs);
    r.ok = true;
    return r;
}

Result RunTree(Fit& fit, const Csc& a, bool avx)
{
    Result r;
    ThreadPool pool(1);
    std::unique_ptr<TreeSolver> solver((avx ? NewTreeSolverAvx : NewTreeSolverSse2)(pool, kSolverFrontChunk));
    SilentStageProgress progress;
    const double before = ResetPeak();
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    solver->Solve(*fit.system, progress, 0, 1);
    r.factor = Seconds(start);
    r.cpu = CpuSeconds() - cpu;
    r.peakMb = ExtraPeakMb(before);
    std::vector<double> x(fit.rhs.size());
    for (int32_t i = 0; i < fit.side; ++i)
        for (int32_t j = 0; j < fit.side; ++j)
            x[size_t(i) * size_t(fit.side) + size_t(j)] = fit.system->Rhs(CellPair{i, j});
    r.residual = CscResidual(a, x.data(), fit.rhs);
    r.ok = true;
    return r;
}

void Print(const char* name, int32_t cells, int32_t unknowns, const Result& r, double lsq)
{
    if (!r.ok) {
        std::printf("%-22s %5d %8d | failed\n", name, cells, unknowns);
        return;
    }
    std::printf("%-22s %5d %8d | %7.3f %7.3f %7.3f %7.3f %6.0f %8.1e %6.2f\n", name, cells, unknowns, r.analyse,
                r.factor, r.Total(), r.cpu, r.peakMb, r.residual, r.Total() / lsq);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int32_t> sizes;
    for (int k = 1; k < argc; ++k)
        sizes.push_back(std::atoi(argv[k]));
    if (sizes.empty())
        sizes = {100, 300};
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0)
        load[0] = load[1] = load[2] = NAN;
    std::printf("kernels of the tree solver's AVX build %s; BLAS: %s; load average %.2f %.2f %.2f\n",
                IsAvxUsable() ? "usable" : "not usable", bench::BlasName(), load[0], load[1], load[2]);
    std::printf("one thread each; times in s; x LsqSolver = total / LsqSolver's total\n");
    std::printf("%-22s %5s %8s | %7s %7s %7s %7s %6s %8s %6s\n", "solver", "cells", "unknowns", "analyse", "factor",
                "total", "cpu", "MB", "resid", "x Lsq");
    const int limit = 1800;
    for (int32_t cells : sizes) {
        auto fit = MakeFit(cells);
        const Csc a = LowerColumns(*fit);
        const Result lsq = InChild([&] { return RunLsq(*fit, a); }, limit);
        const Result sse2 = InChild([&] { return RunTree(*fit, a, false); }, limit);
        const Result avx = IsAvxUsable() ? InChild([&] { return RunTree(*fit, a, true); }, limit) : Result{};
        const Result cholmod = InChild([&] { return bench::RunCholmod(a, fit->rhs, {}, 1); }, limit);
        const double base = lsq.ok ? lsq.Total() : NAN;
        Print("LsqSolver (SSE2)", cells, a.n, lsq, base);
        Print("tree solver SSE2", cells, a.n, sse2, base);
        if (IsAvxUsable())
            Print("tree solver AVX", cells, a.n, avx, base);
        Print("CHOLMOD default order", cells, a.n, cholmod, base);
        std::fflush(stdout);
    }
    return 0;
}
