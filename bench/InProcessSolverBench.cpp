// The in-process tree solver (InProcessTreeSolver, kind 3 on the calling
// thread) beside CHOLMOD (one thread, OpenBLAS pinned to one thread) on the
// same matrix: one level of a surface package (PackageLevelMatrix.h).
//
// Rows: ours through the active-set interface the package drives (Solve,
// then a Resolve with nothing changed), with its default SSE2 kernels and
// with the AVX ones (when usable), CHOLMOD given our elimination order, and
// CHOLMOD with its own ordering. Columns:
//   analyse  ours: building the tree alone (it is part of ours' Solve, and
//            measured apart); CHOLMOD: cholmod_analyze.
//   factor   ours: the rest of Solve: reading the system, assembly and
//            factorisation of the fronts with the forward substitution, the
//            back substitution, writing the solution; CHOLMOD: factorize
//            plus one solve.
//   total    analyse + factor.
//   solve    ours: Resolve with no row changed (the back substitution and the
//            writing of the solution only); CHOLMOD: one more full solve.
//   cpu      processor seconds of analyse and factor.
//   MB       the solver's peak resident memory above its input.
//   resid    |A x - b| / |b|.
// Each measurement runs in a child process.
//
//   inproc_solver_bench [--only ours|avx|given|own] [layers:cells ...]
//   (default 31:100 10:200; --only runs one row, for a profile)
#include <unistd.h>

#include "CholmodBench.h"
#include "PackageLevelMatrix.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Exceptions.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/TreeSolver.h"
#include "engine_inproc/solver/InProcessTreeSolver.h"

namespace {

using bench::Csc;
using bench::CpuSeconds;
using bench::CscResidual;
using bench::ExtraPeakMb;
using bench::InChild;
using bench::ResetPeak;
using bench::Result;
using bench::Seconds;
using InProcess::ConstraintCoupling;
using InProcess::InProcessConstraintRow;
using InProcess::LayeredPieceKey;

using bench::PackageLevelMatrix;

// The shared level as the in-process solver reads it.
class PackageLevel final : public InProcess::LayeredPieceGridSystem {
public:
    explicit PackageLevel(const PackageLevelMatrix& m) : m_(m), x_(size_t(m.Unknowns()), 0.0) {}

    const PackageLevelMatrix& Matrix() const noexcept { return m_; }
    const std::vector<double>& Solution() const noexcept { return x_; }

    int32_t Order() const override { return PackageLevelMatrix::kOrder; }
    int32_t LayerCount() const override { return m_.Layers(); }
    int32_t CellUnknownCount(CellPair) const override { return 1; }
    CellPair LowCorner() const override { return CellPair{0, 0}; }
    CellPair HighCorner() const override { return CellPair{m_.Side(), m_.Side()}; }
    double MatrixEntry(const LayeredPieceKey& a, const LayeredPieceKey& b) const override
    {
        if (a.c != 0 || b.c != 0)
            return 0.0;
        return m_.Entry(a.i, a.j, a.layer, b.i, b.j, b.layer);
    }
    double Rhs(const LayeredPieceKey& a) const override { return m_.Rhs()[size_t(m_.Number(a.i, a.j, a.layer))]; }
    void SetSolution(const LayeredPieceKey& a, double x) override { x_[size_t(m_.Number(a.i, a.j, a.layer))] = x; }
    int32_t ConstraintGroupCount() const override { return 0; }
    int32_t ConstraintRowCount(int32_t) const override { throw KVS::EInternal(); }
    int32_t CouplingCount(int32_t) const override { throw KVS::EInternal(); }
    InProcessConstraintRow& GetConstraintRow(int32_t, int32_t) const override { throw KVS::EInternal(); }
    void CouplingEntry(ConstraintCoupling&, int32_t, int32_t) const override { throw KVS::EInternal(); }
    double ConstraintRowValue(int32_t, int32_t) const override { throw KVS::EInternal(); }
    void SetConstraintRowValue(int32_t, int32_t, double) override { throw KVS::EInternal(); }
    int32_t LayerOf(const LayeredPieceKey& a) const override { return a.layer; }
    double ReferenceValue(const LayeredPieceKey&) const override { return 0.0; }
    bool IsFixed(const LayeredPieceKey&) const override { return false; }
    double FixedValue(const LayeredPieceKey&) const override { return 0.0; }

private:
    const PackageLevelMatrix& m_;
    std::vector<double> x_;
};

// The tree alone, then Solve and a Resolve with nothing changed, as the
// package level's active-set loop drives the solver.
template <class Solver>
Result RunOurs(PackageLevel& s, const Csc& a, Solver& solver)
{
    Result r;
    SilentStageProgress progress;
    const double before = ResetPeak();
    const double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    {
        SolverState state;
        const TreeNodePtr root = bench::BuildLevelTree<InProcess::LayeredPieceGridKind>(state, s);
    }
    r.analyse = Seconds(start);
    start = std::chrono::steady_clock::now();
    solver.Solve(s, progress, 0.0, 1.0);
    r.factor = Seconds(start) - r.analyse;
    r.cpu = CpuSeconds() - cpu;
    start = std::chrono::steady_clock::now();
    solver.Resolve(s, progress, 0.0, 1.0);
    r.solve = Seconds(start);
    r.peakMb = ExtraPeakMb(before);
    r.residual = CscResidual(a, s.Solution().data(), s.Matrix().Rhs());
    r.ok = true;
    return r;
}

Result RunInProcess(PackageLevel& s, const Csc& a, bool avx)
{
    InProcess::InProcessTreeSolver solver(avx);
    if (solver.UsesAvx() != avx)
        return Result{};
    return RunOurs(s, a, solver.LayeredPieceActiveSetInterface());
}

void Print(const char* name, int32_t layers, int32_t cells, int32_t unknowns, const Result& r, double base)
{
    if (!r.ok) {
        std::printf("%-22s %3d %4d %7d | failed\n", name, layers, cells, unknowns);
        return;
    }
    std::printf("%-22s %3d %4d %7d | %7.3f %7.3f %7.3f %7.3f %7.3f %6.0f %8.1e %6.2f\n", name, layers, cells,
                unknowns, r.analyse, r.factor, r.Total(), r.solve, r.cpu, r.peakMb, r.residual, r.Total() / base);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<int32_t, int32_t>> cases;
    const char* only = nullptr;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--only") == 0 && k + 1 < argc) {
            only = argv[++k];
            continue;
        }
        int32_t layers = 0, cells = 0;
        if (std::sscanf(argv[k], "%d:%d", &layers, &cells) != 2 || layers < 1 || layers > 31 || cells < 1 ||
            cells > 2000) {
            std::fprintf(stderr, "usage: inproc_solver_bench [--only ours|avx|given|own] [layers:cells ...] "
                                 "(layers 1..31, cells 1..2000)\n");
            return 2;
        }
        cases.emplace_back(layers, cells);
    }
    if (cases.empty())
        cases = {{31, 100}, {10, 200}};
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0)
        load[0] = load[1] = load[2] = NAN;
    std::printf("AVX %s; BLAS: %s; load average %.2f %.2f %.2f\n", IsAvxUsable() ? "usable" : "not usable",
                bench::BlasName(), load[0], load[1], load[2]);
    std::printf("one thread each; times in s; x = total / CHOLMOD's total with our order\n");
    std::printf("%-22s %3s %4s %7s | %7s %7s %7s %7s %7s %6s %8s %6s\n", "solver", "L", "N", "unknowns", "analyse",
                "factor", "total", "solve", "cpu", "MB", "resid", "x");
    const int limit = 1800;
    for (const auto& [layers, cells] : cases) {
        const PackageLevelMatrix matrix(layers, cells);
        PackageLevel level(matrix);
        const Csc a = matrix.LowerColumns();
        const std::vector<int32_t> perm = bench::LevelTreeOrder<InProcess::LayeredPieceGridKind>(level, matrix);
        if (perm.empty()) {
            std::printf("the tree's order is not a permutation of the %d unknowns\n", a.n);
            return 1;
        }
        const auto wanted = [&](const char* row) { return !only || std::strcmp(only, row) == 0; };
        const Result ours =
            wanted("ours") ? InChild([&] { return RunInProcess(level, a, false); }, limit) : Result{};
        const Result avx =
            wanted("avx") && IsAvxUsable() ? InChild([&] { return RunInProcess(level, a, true); }, limit) : Result{};
        const Result given =
            wanted("given") ? InChild([&] { return bench::RunCholmod(a, matrix.Rhs(), perm, 1); }, limit)
                            : Result{};
        const Result own =
            wanted("own") ? InChild([&] { return bench::RunCholmod(a, matrix.Rhs(), {}, 1); }, limit) : Result{};
        const double base = given.ok ? given.Total() : NAN;
        if (wanted("ours"))
            Print("in-process (SSE2)", layers, cells, a.n, ours, base);
        if (wanted("avx") && IsAvxUsable())
            Print("in-process (AVX)", layers, cells, a.n, avx, base);
        if (wanted("given"))
            Print("CHOLMOD our order", layers, cells, a.n, given, base);
        if (wanted("own"))
            Print("CHOLMOD own order", layers, cells, a.n, own, base);
        if (given.ok && own.ok)
            std::printf("  CHOLMOD nnz(L) %.3g / %.3g, flops %.3g / %.3g (our order / its own)\n", given.nnzL,
                        own.nnzL, given.flops, own.flops);
        std::fflush(stdout);
    }
    return 0;
}
