// The first-generation least-squares solver (LsqSolver on the calling
// thread) beside the second-generation tree solver (one worker, its SSE2 and
// its AVX kernels) and CHOLMOD (one thread, OpenBLAS) on the same matrix, in
// two shapes:
//   - a single quadratic surface of N x N cells (kind 0; the flat tree
//     solver), smoothing of every cell plus a data term on every
//     coefficient, with a varying right-hand side; CHOLMOD with its own
//     ordering;
//   - a package level of L surfaces over N x N cells (PackageLevelMatrix.h;
//     kind 3 with one unknown per cell and layer, none shared, none fixed;
//     the package tree solver), CHOLMOD given the tree's elimination order
//     and with its own.
// Prints the time of the full solve (factorisation with its solve; CHOLMOD's
// analysis shown apart), the peak memory of the solver above its input, the
// relative residual |A x - b| / |b| and the processor seconds of the solve
// (CHOLMOD: with its analysis; OpenBLAS may keep helper threads spinning).
// Each measurement runs in a child process.
//
//   lsq_bench [cells ... | layers:cells ...]   (default 100 300 5:100 15:100)
#include <unistd.h>

#include "CholmodBench.h"
#include "PackageLevelMatrix.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "base/Exceptions.h"
#include "base/ThreadPool.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/package/PackageTreeSolver.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/TreeSolver.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine_gen1/solver/LsqSolver.h"

namespace {

using bench::Csc;
using bench::CpuSeconds;
using bench::CscResidual;
using bench::ExtraPeakMb;
using bench::InChild;
using bench::PackageLevelMatrix;
using bench::ResetPeak;
using bench::Result;
using bench::Seconds;

// A cell touches three coefficients along each axis. MakeFit also writes this as literals
// (AddMatrixEntry<3>, the 9 x 9 stencil and its division by 3), so the constant cannot be changed
// alone.
constexpr int kOrder = 3;

// The normal matrix of the surface as the second-generation fit builds it.
struct Fit {
    // The system is built from a view of this table, so the table has to outlive it.
    SharedTable2DD coefficients{};
    std::unique_ptr<FieldSystem2D> system;
    std::vector<double> rhs; // b, kept: the solve overwrites the system's
    int32_t side = 0;
    // The comma order matters: the system goes first, then the table it was built on is released.
    ~Fit() { system.reset(), coefficients.Release(); }
};

// Builds everything inside one heap object, because the system is set up from the table that lives
// beside it; handing out the pointer leaves both at their addresses.
std::unique_ptr<Fit> MakeFit(int32_t cells)
{
    auto f = std::make_unique<Fit>();
    // Cell i uses coefficients i to i + 2, so the last cell reaches index cells + 1. With 100
    // cells the side is 102 and the surface has 10404 unknowns.
    const int32_t n = cells + kOrder - 1;
    f->side = n;
    f->coefficients.Init(n, n, 0.0);
    f->system = std::make_unique<FieldSystem2D>(kOrder, KnownCoefficientTable::Of(f->coefficients), CellPair{0, 0},
                                                CellPair{cells, cells}, CellPair{0, 0}, CellPair{n, n});
    FieldSystem2D& s = *f->system;
    QuadSmoothingStencil sq;
    const double weights[3] = {0.01, 1.0, 0.5};
    // The stencil is computed once, and the loops below add the same 9 x 9 matrix for every cell.
    SmoothingStencilQuadD(sq, weights, 1, 1, 1, 1, 1.0, 0.0, 1.0, 0.0);
    // Local index a stands for the coefficient a / 3 rows and a % 3 columns from the cell's
    // corner: a = 5 is (i + 1, j + 2). Running b only up to a adds each symmetric pair once, with
    // the later coefficient as the first argument. Neighbouring cells share coefficients, so their
    // contributions accumulate in the band.
    for (int32_t i = 0; i < cells; ++i)
        for (int32_t j = 0; j < cells; ++j)
            for (int a = 0; a < 9; ++a)
                for (int b = 0; b <= a; ++b)
                    AddMatrixEntry<3, double>(s.band, CellPair{i + a / 3, j + a % 3},
                                              CellPair{i + b / 3, j + b % 3}, sq.matrix[a * 9 + b]);
    // The fixed seed makes repeated runs of one build solve the same matrix. Each coefficient
    // draws twice, first for the diagonal and then for the right-hand side; swapping or adding a
    // draw changes all later values.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    f->rhs.resize(size_t(n) * size_t(n));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const CellPair p{i, j};
            // Puts between 0.05 and 0.15 on the diagonal of each coefficient, on top of the
            // smoothing, so that no coefficient is held by the smoothing alone.
            AddMatrixEntry<3, double>(s.band, p, p, 0.05 + 0.1 * U(rng));
            const double b = std::sin(0.01 * i) + std::cos(0.013 * j) + 0.1 * U(rng);
            // The value goes to the system for the tree solver and to the copy for the other
            // solvers and for the residual.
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
    // Fits 32 bits within the limits main sets: 2000 cells give a side of 2002 and 4008004
    // unknowns.
    a.n = side * side;
    a.start.push_back(0);
    for (int32_t i = 0; i < side; ++i)
        for (int32_t j = 0; j < side; ++j) {
            // Two coefficients share a cell only if they are at most two apart on each axis, so
            // this window covers the whole coupling. Taking di from 0 upwards, and dj in ascending
            // order inside it, yields the row numbers of a column already sorted. A column away
            // from the border holds at most 3 + 5 + 5 = 13 entries.
            for (int32_t di = 0; di < kOrder && i + di < side; ++di)
                for (int32_t dj = -(kOrder - 1); dj < kOrder; ++dj) {
                    // The first test drops the entries above the diagonal. The tests on j + dj
                    // keep the number from wrapping: with j = 0 and dj = -1 it would name the last
                    // coefficient of the row before.
                    if ((di == 0 && dj < 0) || j + dj < 0 || j + dj >= side)
                        continue;
                    const double m = s.MatrixEntry(CellPair{i, j}, CellPair{i + di, j + dj});
                    if (m == 0.0)
                        continue;
                    a.row.push_back((i + di) * side + j + dj);
                    a.value.push_back(m);
                }
            // Closes the column: entries start[k] to start[k + 1] - 1 belong to unknown k, and
            // start ends up with n + 1 elements.
            a.start.push_back(int32_t(a.row.size()));
        }
    return a;
}

// The same matrix as a kind-0 problem of the first-generation solver.
class SurfaceCells final : public TSRO::CellProblem {
public:
    // Keeps a reference, so the Fit must outlive this object. The solution starts at zero, with
    // one slot per right-hand side value.
    explicit SurfaceCells(const Fit& f) : f_(f), x_(f.rhs.size(), 0.0) {}

    int32_t Order() const override { return kOrder; }
    CellPair WindowLow() const override { return CellPair{0, 0}; }
    // The window counts coefficients, not cells, and its high corner is exclusive: valid
    // coordinates run from 0 to side - 1.
    CellPair WindowHigh() const override { return CellPair{f_.side, f_.side}; }
    double MatrixEntry(const TSRO::CellRef& a, const TSRO::CellRef& b) const override
    {
        // Reads the band of the tree solver's system directly, so it must run on a system that
        // RunTree has not solved.
        return f_.system->MatrixEntry(CellPair{a.i, a.j}, CellPair{b.i, b.j});
    }
    double RightHandSide(const TSRO::CellRef& a) const override { return f_.rhs[Index(a)]; }
    // Stored under the same numbering as the columns of LowerColumns, so the vector can go to
    // CscResidual as it is.
    void SetSolution(const TSRO::CellRef& a, double v) override { x_[Index(a)] = v; }
    // With no groups there are no constraint rows or entries to hand out. The two accessors that
    // would have to supply one abort, since there is no object they could return or fill.
    int32_t GroupCount() const override { return 0; }
    int32_t GroupRowCount(int32_t) const override { return 0; }
    int32_t GroupEntryCount(int32_t) const override { return 0; }
    TSRO::LsqConstraintRow& GroupRow(int32_t, int32_t) const override { std::abort(); }
    void GroupEntry(TSRO::BlockEntry&, int32_t, int32_t) const override { std::abort(); }
    double GroupRowValue(int32_t, int32_t) const override { return 0.0; }
    void SetGroupRowValue(int32_t, int32_t, double) override {}
    bool IsFixed(const TSRO::CellRef&) const override { return false; }

    const std::vector<double>& Solution() const { return x_; }

private:
    const Fit& f_;
    std::vector<double> x_;
    // Both factors are widened before the multiplication. The formula must stay the same as in
    // LowerColumns and in the filling of rhs.
    size_t Index(const TSRO::CellRef& a) const { return size_t(a.i) * size_t(f_.side) + size_t(a.j); }
};

// The package level as a kind-3 problem of the first-generation solver:
// one unknown per cell and layer, each standing for itself.
class LevelCells final : public TSRO::LayeredMultiCellProblem {
public:
    // Holds the level by reference; the caller keeps it alive through the solve and the residual.
    explicit LevelCells(const PackageLevelMatrix& m) : m_(m), x_(size_t(m.Unknowns()), 0.0) {}

    int32_t Order() const override { return PackageLevelMatrix::kOrder; }
    CellPair WindowLow() const override { return CellPair{0, 0}; }
    CellPair WindowHigh() const override { return CellPair{m_.Side(), m_.Side()}; }
    double MatrixEntry(const TSRO::LayerSheetRef& a, const TSRO::LayerSheetRef& b) const override
    {
        // Entries are computed or looked up by the level itself, so both solvers and the CSC
        // matrix draw on one definition.
        return m_.Entry(a.i, a.j, a.layer, b.i, b.j, b.layer);
    }
    double RightHandSide(const TSRO::LayerSheetRef& a) const override { return m_.Rhs()[Index(a)]; }
    void SetSolution(const TSRO::LayerSheetRef& a, double v) override { x_[Index(a)] = v; }
    int32_t GroupCount() const override { return 0; }
    int32_t GroupRowCount(int32_t) const override { return 0; }
    int32_t GroupEntryCount(int32_t) const override { return 0; }
    TSRO::LsqConstraintRow& GroupRow(int32_t, int32_t) const override { std::abort(); }
    void GroupEntry(TSRO::BlockEntry&, int32_t, int32_t) const override { std::abort(); }
    double GroupRowValue(int32_t, int32_t) const override { return 0.0; }
    void SetGroupRowValue(int32_t, int32_t, double) override {}
    int32_t LayerCount() const override { return m_.Layers(); }
    int32_t UnknownCount(CellPair) const override { return 1; }
    // Each unknown reports its own layer, with offset zero, so no layer is tied to another.
    int32_t UnknownLayer(const TSRO::LayerSheetRef& a) const override { return a.layer; }
    double LayerOffset(const TSRO::LayerSheetRef&) const override { return 0.0; }
    bool IsFixed(const TSRO::LayerSheetRef&) const override { return false; }
    double FixedValue(const TSRO::LayerSheetRef&) const override { return 0.0; }

    const std::vector<double>& Solution() const { return x_; }

private:
    const PackageLevelMatrix& m_;
    std::vector<double> x_;
    // The numbering is left to the level, which also numbers the right-hand side; the solution
    // therefore lines up with both the CSC columns and Rhs().
    size_t Index(const TSRO::LayerSheetRef& a) const { return size_t(m_.Number(a.i, a.j, a.layer)); }
};

// The package level as the second-generation package tree solver reads it:
// one block per site.
class LevelSystem final : public PackageSolveSystem {
public:
    explicit LevelSystem(const PackageLevelMatrix& m) : m_(m), x_(size_t(m.Unknowns()), 0.0) {}

    int32_t Order() const override { return PackageLevelMatrix::kOrder; }
    int32_t UnknownsPerPoint() const override { return m_.Layers(); }
    int32_t PointUnknownCount(CellPair) const override { return 1; }
    CellPair LowCorner() const override { return CellPair{0, 0}; }
    CellPair HighCorner() const override { return CellPair{m_.Side(), m_.Side()}; }
    // Inside the class this member hides the global type of the same name, which is why the return
    // type of CouplingEntry is written ::MatrixEntry.
    double MatrixEntry(const PackageUnknown& a, const PackageUnknown& b) const override
    {
        return m_.Entry(a.i, a.j, a.layer, b.i, b.j, b.layer);
    }
    double Rhs(const PackageUnknown& a) const override { return m_.Rhs()[Index(a)]; }
    void SetSolution(const PackageUnknown& a, double x) override { x_[Index(a)] = x; }
    // Zero groups means the constraint accessors below have nothing to answer. They throw, so an
    // unexpected call stops the solve instead of feeding it an invented value.
    int32_t ConstraintGroupCount() const override { return 0; }
    int32_t ConstraintRowCount(int32_t) const override { throw KVS::EInternal(); }
    int32_t CouplingEntryCount(int32_t) const override { throw KVS::EInternal(); }
    PackageEquation& ConstraintRowAt(int32_t, int32_t) const override { throw KVS::EInternal(); }
    ::MatrixEntry CouplingEntry(int32_t, int32_t) const override { throw KVS::EInternal(); }
    double ConstraintRowValue(int32_t, int32_t) const override { throw KVS::EInternal(); }
    void SetConstraintValue(int32_t, int32_t, double) override { throw KVS::EInternal(); }
    // An unknown represents itself, with no shift, which matches UnknownLayer and LayerOffset in
    // LevelCells.
    int32_t RepresentativeLayer(const PackageUnknown& a) const override { return a.layer; }
    double LayerShift(const PackageUnknown&) const override { return 0.0; }
    bool IsFixed(const PackageUnknown&) const override { return false; }

    const std::vector<double>& Solution() const { return x_; }

private:
    const PackageLevelMatrix& m_;
    std::vector<double> x_;
    size_t Index(const PackageUnknown& a) const { return size_t(m_.Number(a.i, a.j, a.layer)); }
};

// The problem, with its solution vector, and the solver object exist before the baseline is taken,
// so the peak covers what Solve allocates. The other Run functions here keep the same order of
// steps.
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
    // Wall time is read first, so the bookkeeping after it is not counted. This solver has no
    // separate analysis, and the whole solve is reported as factor.
    r.factor = Seconds(start);
    r.cpu = CpuSeconds() - cpu;
    // Must be read before the residual is computed, or memory used there could count as the
    // solver's.
    r.peakMb = ExtraPeakMb(before);
    r.residual = CscResidual(a, problem.Solution().data(), fit.rhs);
    r.ok = true;
    return r;
}

// Takes the Fit non-const because the solve replaces the system's right-hand side with the
// solution. A second solve on the same Fit would start from that solution, so each call needs an
// unsolved system. With avx set, the caller must have checked IsAvxUsable.
Result RunTree(Fit& fit, const Csc& a, bool avx)
{
    Result r;
    ThreadPool pool(1);
    // The conditional picks the factory, which is then called once. The pool is declared first so
    // that it is destroyed after the solver using it.
    KVS::Owned<TreeSolver> solver((avx ? NewTreeSolverAvx : NewTreeSolverSse2)(pool, kSolverFrontChunk));
    SilentStageProgress progress;
    const double before = ResetPeak();
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    solver->Solve(*fit.system, progress, 0, 1);
    r.factor = Seconds(start);
    r.cpu = CpuSeconds() - cpu;
    r.peakMb = ExtraPeakMb(before);
    // Allocated only after the peak was read. The loop copies the solution out of the system in
    // row order, the numbering of the matrix columns.
    std::vector<double> x(fit.rhs.size());
    for (int32_t i = 0; i < fit.side; ++i)
        for (int32_t j = 0; j < fit.side; ++j)
            x[size_t(i) * size_t(fit.side) + size_t(j)] = fit.system->Rhs(CellPair{i, j});
    r.residual = CscResidual(a, x.data(), fit.rhs);
    r.ok = true;
    return r;
}

Result RunLsqLevel(const PackageLevelMatrix& m, const Csc& a)
{
    Result r;
    LevelCells problem(m);
    TSRO::LsqSolver solver;
    SilentStageProgress progress;
    const double before = ResetPeak();
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    // The cast names the interface for layered problems, so the call goes to that Solve whichever
    // others LsqSolver offers.
    static_cast<TSRO::SolveOnceInterface<TSRO::LayeredMultiCellProblem>&>(solver).Solve(problem, progress, 0.0, 1.0);
    r.factor = Seconds(start);
    r.cpu = CpuSeconds() - cpu;
    r.peakMb = ExtraPeakMb(before);
    r.residual = CscResidual(a, problem.Solution().data(), m.Rhs());
    r.ok = true;
    return r;
}

// Unlike RunTree this leaves its input alone: the solution lands in the local LevelSystem, and the
// residual is taken against the level's own right-hand side.
Result RunPackageTree(const PackageLevelMatrix& m, const Csc& a, bool avx)
{
    Result r;
    LevelSystem system(m);
    ThreadPool pool(1);
    KVS::Owned<PackageTreeSolver> solver(
        (avx ? NewPackageTreeSolverAvx : NewPackageTreeSolverSse2)(pool, kSolverFrontChunk));
    SilentStageProgress progress;
    const double before = ResetPeak();
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    solver->Solve(system, progress, 0, 1);
    r.factor = Seconds(start);
    r.cpu = CpuSeconds() - cpu;
    r.peakMb = ExtraPeakMb(before);
    r.residual = CscResidual(a, system.Solution().data(), m.Rhs());
    r.ok = true;
    return r;
}

// lsq is the total time of the first-generation solver on the same case. A solver taking 0.5 s
// against its 2 s shows 0.25, so smaller is faster.
void Print(const char* name, const char* label, int32_t unknowns, const Result& r, double lsq)
{
    if (!r.ok) {
        std::printf("%-22s %7s %8d | failed\n", name, label, unknowns);
        return;
    }
    // The field widths repeat those of the heading printed in main; change both together.
    std::printf("%-22s %7s %8d | %7.3f %7.3f %7.3f %7.3f %6.0f %8.1e %6.2f\n", name, label, unknowns, r.analyse,
                r.factor, r.Total(), r.cpu, r.peakMb, r.residual, r.Total() / lsq);
}

constexpr int kLimit = 1800;

void RunSurface(int32_t cells)
{
    auto fit = MakeFit(cells);
    const Csc a = LowerColumns(*fit);
    // The child solves its own copy of the memory, so the parent's Fit is still unsolved when the
    // next measurement starts. Only the Result comes back.
    const Result lsq = InChild([&] { return RunLsq(*fit, a); }, kLimit);
    const Result sse2 = InChild([&] { return RunTree(*fit, a, false); }, kLimit);
    // The empty Result only fills the variable when AVX cannot be used; the same test below keeps
    // it from being printed.
    const Result avx = IsAvxUsable() ? InChild([&] { return RunTree(*fit, a, true); }, kLimit) : Result{};
    // An empty permutation leaves the ordering to CHOLMOD.
    const Result cholmod = InChild([&] { return bench::RunCholmod(a, fit->rhs, {}, 1); }, kLimit);
    // If the reference solver failed, NAN carries through the division and the ratio column shows
    // nan, while the other times still print.
    const double base = lsq.ok ? lsq.Total() : NAN;
    const std::string label = std::to_string(cells);
    Print("LsqSolver (SSE2)", label.c_str(), a.n, lsq, base);
    Print("tree solver SSE2", label.c_str(), a.n, sse2, base);
    if (IsAvxUsable())
        Print("tree solver AVX", label.c_str(), a.n, avx, base);
    Print("CHOLMOD default order", label.c_str(), a.n, cholmod, base);
}

// False when the tree's order is not a permutation of the unknowns.
bool RunPackage(int32_t layers, int32_t cells)
{
    const PackageLevelMatrix m(layers, cells);
    const Csc a = m.LowerColumns();
    // The order is worked out once in the parent, outside the timed runs, from a temporary system
    // that is needed only for this call.
    const std::vector<int32_t> perm = bench::LevelTreeOrder<PackageKind>(LevelSystem(m), m);
    if (perm.empty()) {
        std::printf("the tree's order is not a permutation of the %d unknowns\n", a.n);
        return false;
    }
    const Result lsq = InChild([&] { return RunLsqLevel(m, a); }, kLimit);
    const Result sse2 = InChild([&] { return RunPackageTree(m, a, false); }, kLimit);
    const Result avx = IsAvxUsable() ? InChild([&] { return RunPackageTree(m, a, true); }, kLimit) : Result{};
    // This run and the next factor the same matrix and differ only in the permutation, so their
    // difference is the effect of the elimination order.
    const Result given = InChild([&] { return bench::RunCholmod(a, m.Rhs(), perm, 1); }, kLimit);
    const Result own = InChild([&] { return bench::RunCholmod(a, m.Rhs(), {}, 1); }, kLimit);
    const double base = lsq.ok ? lsq.Total() : NAN;
    const std::string label = std::to_string(layers) + ":" + std::to_string(cells);
    Print("LsqSolver kind 3", label.c_str(), a.n, lsq, base);
    Print("package tree SSE2", label.c_str(), a.n, sse2, base);
    if (IsAvxUsable())
        Print("package tree AVX", label.c_str(), a.n, avx, base);
    Print("CHOLMOD our order", label.c_str(), a.n, given, base);
    Print("CHOLMOD own order", label.c_str(), a.n, own, base);
    // Fill and operation counts are compared only when both factorisations succeeded.
    if (given.ok && own.ok)
        std::printf("  CHOLMOD nnz(L) %.3g / %.3g, flops %.3g / %.3g (our order / its own)\n", given.nnzL, own.nnzL,
                    given.flops, own.flops);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<int32_t, int32_t>> cases; // layers 0: a single surface
    for (int k = 1; k < argc; ++k) {
        int32_t layers = 0, cells = 0;
        char tail = 0;
        const bool package = std::strchr(argv[k], ':') != nullptr;
        // The extra %c catches trailing text: "100" converts one item and passes, "100x" converts
        // two and is refused. Likewise "5:100" gives the required two, but "5:" gives one and
        // "5:100x" three.
        const bool parsed = package ? std::sscanf(argv[k], "%d:%d%c", &layers, &cells, &tail) == 2
                                    : std::sscanf(argv[k], "%d%c", &cells, &tail) == 1;
        // "0:100" is refused here, which keeps layers 0 free as the mark of a single surface.
        // Every argument is checked before the first case runs.
        if (!parsed || (package && (layers < 1 || layers > 31)) || cells < 1 || cells > 2000) {
            std::fprintf(stderr, "usage: lsq_bench [cells ... | layers:cells ...] (layers 1..31, cells 1..2000)\n");
            return 2;
        }
        cases.emplace_back(package ? layers : 0, cells);
    }
    if (cases.empty())
        cases = {{0, 100}, {0, 300}, {5, 100}, {15, 100}};
    double load[3] = {0, 0, 0};
    // Without a load average the line prints nan rather than zeros, which would look like an idle
    // machine.
    if (getloadavg(load, 3) < 0)
        load[0] = load[1] = load[2] = NAN;
    std::printf("kernels of the tree solver's AVX build %s; BLAS: %s; load average %.2f %.2f %.2f\n",
                IsAvxUsable() ? "usable" : "not usable", bench::BlasName(), load[0], load[1], load[2]);
    std::printf("one thread each; times in s; case: cells per side, or surfaces:cells; "
                "x Lsq = total / LsqSolver's total\n");
    std::printf("%-22s %7s %8s | %7s %7s %7s %7s %6s %8s %6s\n", "solver", "case", "unknowns", "analyse", "factor",
                "total", "cpu", "MB", "resid", "x Lsq");
    for (const auto& [layers, cells] : cases) {
        // A failed measurement only prints a failed row and the run goes on; an invalid tree order
        // ends the program with status 1.
        if (layers == 0)
            RunSurface(cells);
        else if (!RunPackage(layers, cells))
            return 1;
        // Shows the rows of a finished case at once, even when the output goes to a file or a
        // pipe.
        std::fflush(stdout);
    }
    return 0;
}
