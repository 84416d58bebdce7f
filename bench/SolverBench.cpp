// The sparse tree solver on the normal matrix of a flat fit (smoothing of
// every cell plus scattered value points), quadratic and cubic, over square
// windows of cells, with 1, 2, 4 and all threads. Prints the time of the
// factorisation with its solve (Solve), the time of one more solve from the
// kept factor (SolveForRhs with one right-hand side), the process's peak
// memory so far, the relative residual |A x - b| / |b| and the processor seconds
// of the factorisation (all threads; steadier than wall time on a busy machine).
//
// The same matrix is then solved with CHOLMOD (supernodal, on the system BLAS,
// which must be OpenBLAS for the figures to mean anything) and with Eigen's
// SimplicialLDLT, each with its own default ordering and with the tree
// solver's elimination order given as the permutation; the ratios are ours /
// theirs. CHOLMOD gets the same thread count through OpenBLAS; Eigen's
// simplicial factorisation has no threads, so it runs once per matrix.
// Every measurement runs in a child process so its peak memory is its own.
//
// CHOLMOD's own OpenMP loops run serial unless --cholmod-omp: its BLAS has the
// thread count, so each side has as many busy threads as it is given (see
// bench::SetBlasThreads for why its loops beside the BLAS threads never end
// on pinned processors). With --cholmod-omp its workers wait passively
// (OMP_WAIT_POLICY=passive, set and the program run again, unless the
// environment already sets a policy).
//
//   solver_bench [--no-eigen] [--no-cholmod-default] [--ours-only] [--cholmod-omp] [--threads N,...]
//                [--orders 3,4] [cells per side ...]
//                                                   (default 200 500 1000)
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CholmodBench.h"
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine/solver/SolverTree.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/TreeSolver.h"
#include "engine/kernels/VectorKernels.h"

namespace {

using bench::BlasName;
using bench::CpuSeconds;
using bench::Csc;
using bench::CscResidual;
using bench::ExtraPeakMb;
using bench::InChild;
using bench::ParseList;
using bench::ResetPeak;
using bench::Result;
using bench::RunCholmod;
using bench::Seconds;

struct Fit {
    SharedTable2DD coefficients{};
    std::unique_ptr<FieldSystem2D> system;
    std::vector<double> rhs; // b before the solve overwrites it
    CellPair lo{}, hi{};
    ~Fit() { system.reset(), coefficients.Release(); }
};

std::unique_ptr<Fit> MakeFit(int order, int32_t cells)
{
    auto f = std::make_unique<Fit>();
    const int32_t n = cells + order - 1;
    f->lo = CellPair{0, 0};
    f->hi = CellPair{n, n};
    f->coefficients.Init(n, n, 0.0);
    f->system = std::make_unique<FieldSystem2D>(order, KnownCoefficientTable::Of(f->coefficients), CellPair{0, 0},
                                                CellPair{cells, cells}, f->lo, f->hi);
    FieldSystem2D& s = *f->system;
    QuadSmoothingStencil sq;
    CubicSmoothingStencil sc;
    const double weights[3] = {0.01, 1.0, 0.5};
    if (order == 3)
        SmoothingStencilQuadD(sq, weights, 1, 1, 1, 1, 1.0, 0.0, 1.0, 0.0);
    else
        SmoothingStencilCubicD(sc, weights, 1, 1, 1, 1, 1.0, 0.0, 1.0, 0.0);
    const double* m = order == 3 ? sq.matrix : sc.matrix;
    const int F = order * order;
    auto add = order == 3 ? AddMatrixEntry<3, double> : AddMatrixEntry<4, double>;
    for (int32_t i = 0; i < cells; ++i)
        for (int32_t j = 0; j < cells; ++j)
            for (int a = 0; a < F; ++a)
                for (int b = 0; b <= a; ++b)
                    add(s.band, CellPair{i + a / order, j + a % order}, CellPair{i + b / order, j + b % order},
                        m[a * F + b]);
    // A data term on every coefficient, varying, as scattered points give.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    f->rhs.resize(size_t(n) * size_t(n));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const CellPair p{i, j};
            add(s.band, p, p, 0.05 + 0.1 * U(rng));
            const double b = std::sin(0.01 * i) + std::cos(0.013 * j) + 0.1 * U(rng);
            s.band.RhsAt(p) = b;
            f->rhs[size_t(i) * size_t(n) + size_t(j)] = b;
        }
    return f;
}

double RelativeResidual(const Fit& f, int order)
{
    const FieldSystem2D& s = *f.system;
    const int32_t n = f.hi.row;
    double r2 = 0.0, b2 = 0.0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const CellPair p{i, j};
            double ax = 0.0;
            for (int32_t di = -(order - 1); di < order; ++di)
                for (int32_t dj = -(order - 1); dj < order; ++dj) {
                    const CellPair q{i + di, j + dj};
                    if (q.row >= 0 && q.row < n && q.col >= 0 && q.col < n)
                        ax += s.MatrixEntry(p, q) * s.Rhs(q);
                }
            const double b = f.rhs[size_t(i) * size_t(n) + size_t(j)];
            r2 += (ax - b) * (ax - b);
            b2 += b * b;
        }
    return std::sqrt(r2 / b2);
}


// ---------------------------------------------------------------------------
// The matrix as compressed lower columns, and the tree solver's order.

// Unknown (i, j) is number i * side + j, as in the window vectors.
Csc LowerColumns(const Fit& f, int order)
{
    const FieldSystem2D& s = *f.system;
    const int32_t side = f.hi.row;
    Csc a;
    a.n = side * side;
    a.start.reserve(size_t(a.n) + 1);
    a.start.push_back(0);
    for (int32_t i = 0; i < side; ++i)
        for (int32_t j = 0; j < side; ++j) {
            const CellPair p{i, j};
            for (int32_t di = 0; di < order && i + di < side; ++di)
                for (int32_t dj = -(order - 1); dj < order; ++dj) {
                    if (di == 0 && dj < 0)
                        continue;
                    const CellPair q{i + di, j + dj};
                    if (q.col < 0 || q.col >= side)
                        continue;
                    const double m = s.MatrixEntry(p, q);
                    if (m == 0.0)
                        continue;
                    a.row.push_back(q.row * side + q.col);
                    a.value.push_back(m);
                }
            a.start.push_back(int32_t(a.row.size()));
        }
    return a;
}

// Children first (lower, then upper), then the node's separator in its own
// numbering: the order the tree factorises in.
void AppendOrder(const TreeNode* t, int32_t side, std::vector<int32_t>& order)
{
    if (!t)
        return;
    AppendOrder(t->left.get(), side, order);
    AppendOrder(t->right.get(), side, order);
    const size_t base = order.size();
    order.resize(base + size_t(t->unknowns));
    for (int32_t x = t->sepLow.row; x < t->sepHigh.row; ++x)
        for (int32_t y = t->sepLow.col; y < t->sepHigh.col; ++y)
            order[base + size_t(t->Index(x, y))] = x * side + y;
}

std::vector<int32_t> TreeOrder(int order, int32_t cells)
{
    auto fit = MakeFit(order, cells);
    // Only the tree is wanted, and its shape is the same for both builds.
    SolverState state;
    state.order = order;
    const TreeNodePtr root = NewTreeNode<AvxBuild, GridKind>(state, *fit->system, 1, fit->lo, fit->hi, nullptr,
                                                             nullptr, nullptr, nullptr, -1);
    std::vector<int32_t> perm;
    AppendOrder(root.get(), fit->hi.row, perm);
    return perm;
}

Result RunOurs(int order, int32_t cells, int32_t threads)
{
    Result r;
    auto fit = MakeFit(order, cells);
    const bool avx = IsAvxUsable();
    ThreadPool pool(threads);
    KVS::Owned<TreeSolver> solver((avx ? NewTreeSolverAvx : NewTreeSolverSse2)(pool, 4000));
    SilentStageProgress progress;
    const double before = ResetPeak();
    auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    solver->Solve(*fit->system, progress, 0, 1);
    r.factor = Seconds(start);
    r.cpu = CpuSeconds() - cpu;
    r.residual = RelativeResidual(*fit, order);
    if (std::getenv("TESSARO_BENCH_DIGEST")) {
        // The solution's bits, for a check that two builds solve alike.
        const int32_t n = fit->hi.row;
        std::vector<double> values;
        values.reserve(size_t(n) * size_t(n));
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                values.push_back(fit->system->Rhs(CellPair{i, j}));
        const uint64_t digest = bench::BitsHash(values.data(), values.size());
        std::fprintf(stderr, "solution digest %016llx\n", static_cast<unsigned long long>(digest));
    }
    Table2D<double> rhs{AllocJaggedZeroed(1, int32_t(fit->rhs.size())), 1, int32_t(fit->rhs.size())};
    for (size_t k = 0; k < fit->rhs.size(); ++k)
        rhs.rows[0][k] = fit->rhs[k];
    Table2D<double> x{};
    start = std::chrono::steady_clock::now();
    solver->SolveForRhs(x, *fit->system, rhs, progress, 0, 1);
    r.solve = Seconds(start);
    r.peakMb = ExtraPeakMb(before);
    FreeRows(rhs.rows, rhs.rowCount);
    FreeRows(x.rows, x.rowCount);
    r.ok = true;
    return r;
}

using EigenMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

EigenMatrix ToEigen(const Csc& a, const std::vector<int32_t>& perm)
{
    std::vector<int32_t> inverse(size_t(a.n));
    for (int32_t k = 0; k < a.n; ++k)
        inverse[perm.empty() ? k : perm[k]] = k;
    std::vector<Eigen::Triplet<double, int>> t;
    t.reserve(a.row.size());
    for (int32_t j = 0; j < a.n; ++j)
        for (int32_t k = a.start[j]; k < a.start[j + 1]; ++k) {
            const int32_t i = inverse[a.row[k]], jj = inverse[j];
            t.emplace_back(std::max(i, jj), std::min(i, jj), a.value[k]);
        }
    EigenMatrix m(a.n, a.n);
    m.setFromTriplets(t.begin(), t.end());
    return m;
}

template <class Solver>
Result RunEigenWith(const Csc& a, const std::vector<double>& b, const std::vector<int32_t>& perm)
{
    Result r;
    const EigenMatrix m = ToEigen(a, perm);
    Eigen::VectorXd rhs(a.n);
    for (int32_t k = 0; k < a.n; ++k)
        rhs[k] = b[size_t(perm.empty() ? k : perm[k])];
    const double before = ResetPeak();
    Solver solver;
    auto start = std::chrono::steady_clock::now();
    solver.analyzePattern(m);
    r.analyse = Seconds(start);
    start = std::chrono::steady_clock::now();
    solver.factorize(m);
    Eigen::VectorXd x = solver.solve(rhs);
    r.factor = Seconds(start);
    start = std::chrono::steady_clock::now();
    Eigen::VectorXd x2 = solver.solve(rhs);
    r.solve = Seconds(start);
    r.peakMb = ExtraPeakMb(before);
    if (solver.info() == Eigen::Success) {
        std::vector<double> y(size_t(a.n));
        for (int32_t k = 0; k < a.n; ++k)
            y[size_t(perm.empty() ? k : perm[k])] = x[k];
        r.residual = CscResidual(a, y.data(), b);
        r.ok = true;
    }
    return r;
}

Result RunEigen(const Csc& a, const std::vector<double>& b, const std::vector<int32_t>& perm)
{
    if (perm.empty())
        return RunEigenWith<Eigen::SimplicialLDLT<EigenMatrix, Eigen::Lower>>(a, b, perm);
    return RunEigenWith<Eigen::SimplicialLDLT<EigenMatrix, Eigen::Lower, Eigen::NaturalOrdering<int>>>(a, b, perm);
}

std::string Cell(const Result& r, bool withRatio, double ours)
{
    char text[96];
    if (!r.ok)
        return "      failed";
    if (withRatio)
        std::snprintf(text, sizeof text, "%7.2f+%6.2f %5.2fx", r.analyse, r.factor, ours / r.Total());
    else
        std::snprintf(text, sizeof text, "%7.2f+%6.2f", r.analyse, r.factor);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int32_t> sizes, orders{3, 4}, threads;
    bool eigen = true, cholmodDefault = true, cholmod = true, cholmodOmp = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--no-eigen") == 0)
            eigen = false;
        else if (std::strcmp(argv[k], "--cholmod-omp") == 0)
            cholmodOmp = true;
        else if (std::strcmp(argv[k], "--no-cholmod-default") == 0)
            cholmodDefault = false;
        else if (std::strcmp(argv[k], "--ours-only") == 0)
            eigen = cholmodDefault = cholmod = false;
        else if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc)
            threads = ParseList(argv[++k]);
        else if (std::strcmp(argv[k], "--orders") == 0 && k + 1 < argc)
            orders = ParseList(argv[++k]);
        else
            sizes.push_back(std::atoi(argv[k]));
    }
    // libgomp reads its wait policy once, as it is loaded: only a new image
    // of the program sees one set here.
    if (cholmodOmp && cholmod && !std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv("/proc/self/exe", argv);
        std::perror("solver_bench: running again with OMP_WAIT_POLICY=passive");
        return 1;
    }
    if (sizes.empty())
        sizes = {200, 500, 1000};
    const int32_t all = int32_t(sysconf(_SC_NPROCESSORS_ONLN));
    if (threads.empty()) {
        threads = {1, 2, 4};
        if (all > 4)
            threads.push_back(all);
    }
    const int limit = 1800;
    std::printf("kernels %s, %d processors; BLAS: %s; CHOLMOD's OpenMP loops %s\n", IsAvxUsable() ? "AVX" : "SSE2",
                all, BlasName(), cholmodOmp ? "on (OMP_WAIT_POLICY as set)" : "serial");
    std::printf("times in s; reference columns: analyse+factor&solve and ours/theirs (both totals)\n");
    std::printf("%-5s %5s %8s %3s | %7s %6s %6s %8s | %-20s %-20s | %-20s %-20s | %6s %6s %8s %8s | %7s %7s\n",
                "order", "cells", "unknowns", "thr", "ours", "solve", "MB", "resid", "CHOLMOD default",
                "CHOLMOD our order", "Eigen default", "Eigen our order", "ch MB", "eig MB", "ch resid", "eig res",
                "our cpu", "ch cpu");
    for (int order : orders) {
        for (int32_t cells : sizes) {
            const int32_t side = cells + order - 1;
            // The inputs the references need are built once per matrix and
            // shared with the children (fork copies them).
            auto fit = MakeFit(order, cells);
            const Csc a = LowerColumns(*fit, order);
            const std::vector<double> b = fit->rhs;
            fit.reset();
            const std::vector<int32_t> perm = TreeOrder(order, cells);
            if (perm.size() != size_t(a.n)) {
                std::printf("tree order covers %zu of %d unknowns\n", perm.size(), a.n);
                return 1;
            }
            Result eigenDefault{}, eigenOurs{};
            if (eigen) {
                eigenDefault = InChild([&] { return RunEigen(a, b, {}); }, limit);
                eigenOurs = InChild([&] { return RunEigen(a, b, perm); }, limit);
            }
            for (int32_t t : threads) {
                const Result ours = InChild([&] { return RunOurs(order, cells, t); }, limit);
                const Result chDefault =
                    cholmodDefault ? InChild([&] { return RunCholmod(a, b, {}, t, cholmodOmp); }, limit) : Result{};
                const Result chOurs =
                    cholmod ? InChild([&] { return RunCholmod(a, b, perm, t, cholmodOmp); }, limit) : Result{};
                const double total = ours.ok ? ours.factor : NAN;
                std::printf("%-5d %5d %8d %3d | %7.2f %6.2f %6.0f %8.1e | %-20s %-20s | %-20s %-20s | %6.0f %6.0f "
                            "%8.1e %8.1e | %7.2f %7.2f\n",
                            order, cells, side * side, t, total, ours.solve, ours.peakMb, ours.residual,
                            (cholmodDefault ? Cell(chDefault, true, total) : std::string("-")).c_str(),
                            (cholmod ? Cell(chOurs, true, total) : std::string("-")).c_str(),
                            eigen ? Cell(eigenDefault, true, total).c_str() : "-",
                            eigen ? Cell(eigenOurs, true, total).c_str() : "-", chDefault.peakMb,
                            eigenDefault.peakMb, chDefault.residual, eigenDefault.residual, ours.cpu, chOurs.cpu);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
