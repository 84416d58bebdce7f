// The 3D direct solver on the normal matrix of a flat 3D fit (the smoothing
// of every cell of a cubic box of cells plus a data term on every
// coefficient), quadratic and cubic. Prints the time of the whole direct
// Solve (tree, assembly, parallel factorisation with forward substitution,
// back substitution), the factor's size, the solver's peak memory above its
// input and the relative residual |A x - b| / |b|.
//
// The same matrix is solved with CHOLMOD (supernodal on the system BLAS,
// which must be OpenBLAS pthread for the figures to mean anything, with the
// same thread count) with its own default ordering and with the direct
// solver's elimination order given as the permutation; ratios are ours /
// theirs, analysis included. Conjugate gradients (plain, and preconditioned
// by the block incomplete factorisation the fit uses) run once per matrix on
// one thread, to a squared relative residual of 1e-12. Every measurement runs
// in a child process so its peak memory is its own; with --repeat N each
// runs N times, interleaved, and the fastest run counts (the machine these
// figures come from is shared, and its load swings the times several-fold).
//
//   solver3d_bench [--threads 4,8] [--orders 3,4] [--repeat N] [--no-cg] [--no-cholmod] [--no-cholmod-default]
//                  [cells per side ...]
//                                                                                      (default 25 50)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CholmodBench.h"
#include "base/ThreadPool.h"
#include "engine/progress/StageProgress.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/field3d/DirectSolver3D.h"
#include "engine/field3d/DissectionTree3D.h"
#include "engine/field3d/IncompleteFactor3D.h"
#include "engine/field3d/LeastSquares3D.h"
#include "engine/field3d/SolveDrivers3D.h"

namespace {

using bench::Csc;
using bench::Result;

template <int Order>
struct Fit3D {
    static constexpr int K = Order - 1;
    int32_t side = 0; // coefficients per axis
    std::unique_ptr<FieldSystem3D<Order, double>> system;
    std::vector<double> rhs; // b before the solve overwrites it

    explicit Fit3D(int32_t cells) : side(cells + K)
    {
        system = std::make_unique<FieldSystem3D<Order, double>>(CellTriple{0, 0, 0},
                                                                 CellTriple{cells, cells, cells},
                                                                 CellTriple{0, 0, 0}, CellTriple{side, side, side});
        auto stencil = std::make_unique<SmoothingStencil3D<Order>>();
        const double weights[3] = {0.01, 1.0, 0.5};
        CellSmoothingStencil3D<Order, double>(*stencil, weights, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
        AddSmoothingCells3D(*system, *stencil);
        // A data term on every coefficient, varying, as scattered points give.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        for (int32_t z = 0; z < side; ++z)
            for (int32_t y = 0; y < side; ++y)
                for (int32_t x = 0; x < side; ++x) {
                    const CellTriple p{z, y, x};
                    system->AddEntry(p, p, 0.05 + 0.1 * U(rng));
                    const double b = std::sin(0.1 * z) + std::cos(0.13 * y) + 0.05 * x + 0.1 * U(rng);
                    system->AddRhs(p, b);
                    rhs.push_back(b);
                }
    }
    int32_t Flat(CellTriple a) const { return (a.z * side + a.y) * side + a.x; }
    std::vector<double> Solution() const
    {
        std::vector<double> x(rhs.size());
        for (int32_t z = 0; z < side; ++z)
            for (int32_t y = 0; y < side; ++y)
                for (int32_t xx = 0; xx < side; ++xx)
                    x[size_t(Flat({z, y, xx}))] = system->Rhs({z, y, xx});
        return x;
    }
};

// The lower columns in the linear order (z, y, x).
template <int Order>
Csc LowerColumns(const Fit3D<Order>& f)
{
    constexpr int K = Order - 1;
    const int32_t n = f.side;
    Csc a;
    a.n = n * n * n;
    a.start.push_back(0);
    for (int32_t z = 0; z < n; ++z)
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                const CellTriple p{z, y, x};
                for (int dz = 0; dz <= K && z + dz < n; ++dz)
                    for (int dy = -K; dy <= K; ++dy)
                        for (int dx = -K; dx <= K; ++dx) {
                            if (dz == 0 && (dy < 0 || (dy == 0 && dx < 0)))
                                continue;
                            const CellTriple q{z + dz, y + dy, x + dx};
                            if (q.y < 0 || q.y >= n || q.x < 0 || q.x >= n)
                                continue;
                            const double v = f.system->MatrixEntry(p, q);
                            if (v == 0.0)
                                continue;
                            a.row.push_back(f.Flat(q));
                            a.value.push_back(v);
                        }
                a.start.push_back(int32_t(a.row.size()));
            }
    return a;
}

// The direct solver's elimination order: children first, then each
// separator in its own order; also the factor's size in doubles.
template <class B, int Order>
void AppendOrder(const DissectionNode3D<B>& node, const Fit3D<Order>& f, std::vector<int32_t>& order)
{
    if (node.Left()) {
        AppendOrder(*node.Left(), f, order);
        AppendOrder(*node.Right(), f, order);
    }
    const size_t base = order.size();
    order.resize(base + size_t(node.Unknowns()));
    node.SeparatorOrder().ForEach([&](CellTriple u, int32_t i) { order[base + size_t(i)] = f.Flat(u); });
}

template <int Order>
std::vector<int32_t> TreeOrder(const Fit3D<Order>& f, uint64_t& storage)
{
    DissectionShared3D shared;
    shared.order = Order;
    DissectionNode3D<AvxBuild>* const none[6] = {};
    DissectionNode3D<AvxBuild>* root =
        DissectionNode3D<AvxBuild>::Create(shared, 1, {0, 0, 0}, {f.side, f.side, f.side}, none, -1);
    std::vector<int32_t> order;
    AppendOrder(*root, f, order);
    storage = root->Storage();
    DissectionNode3D<AvxBuild>::Destroy(root);
    return order;
}

template <int Order>
Result RunDirect(int32_t cells, const Csc& a, int32_t threads)
{
    Result r;
    Fit3D<Order> fit(cells);
    ThreadPool pool(threads);
    DirectSolver3D<Order, double> solver(pool, true);
    SilentStageProgress progress;
    const double before = bench::ResetPeak();
    const double cpu = bench::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    solver.Solve(*fit.system, progress, 0, 1);
    r.factor = bench::Seconds(start);
    r.cpu = bench::CpuSeconds() - cpu;
    r.peakMb = bench::ExtraPeakMb(before);
    const std::vector<double> x = fit.Solution();
    r.residual = bench::CscResidual(a, x.data(), fit.rhs);
    r.bits = bench::BitsHash(x.data(), x.size());
    r.ok = true;
    return r;
}

// The result table of a solve over the whole box.
struct Table3D {
    std::vector<double> cells;
    std::vector<double*> rows;
    std::vector<double**> planes;
    explicit Table3D(int32_t n) : cells(size_t(n) * n * n), rows(size_t(n) * n), planes(size_t(n))
    {
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = cells.data() + i * size_t(n);
        for (size_t i = 0; i < planes.size(); ++i)
            planes[i] = rows.data() + i * size_t(n);
    }
    CoefficientTable3D<double> View() { return {planes.data()}; }
};

template <int Order>
Result RunIterative(int32_t cells, const Csc& a, bool preconditioned)
{
    Result r;
    Fit3D<Order> fit(cells);
    ThreadPool pool(1);
    Table3D table(fit.side);
    SilentStageProgress progress;
    const double before = bench::ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    if (preconditioned) {
        IncompleteFactor3D<Order, double> preconditioner(pool, true);
        SolveField3DPcg(*fit.system, preconditioner, 1e-12, table.View(), progress, 0, 1);
    } else {
        SolveField3DCg(*fit.system, 1e-12, table.View(), progress, 0, 1);
    }
    r.factor = bench::Seconds(start);
    r.peakMb = bench::ExtraPeakMb(before);
    r.residual = bench::CscResidual(a, table.cells.data(), fit.rhs);
    r.ok = true;
    return r;
}

// Keeps the faster of two runs of the same measurement.
void Fastest(Result& best, const Result& run)
{
    if (run.ok && (!best.ok || run.Total() < best.Total()))
        best = run;
}

std::string Cell(const Result& r, double ours)
{
    char text[96];
    if (!r.ok)
        return "failed";
    std::snprintf(text, sizeof text, "%.2f+%.2f (%.2fx), cpu %.1f, %.0f MB", r.analyse, r.factor, ours / r.Total(),
                  r.cpu, r.peakMb);
    return text;
}

template <int Order>
void RunOrder(int32_t cells, const std::vector<int32_t>& threads, int32_t repeat, bool cg, bool cholmod,
              bool cholmodDefault, int limit)
{
    // The inputs the references need are built once per matrix and shared
    // with the children (fork copies them).
    Csc a;
    std::vector<double> b;
    std::vector<int32_t> perm;
    uint64_t storage = 0;
    {
        const Fit3D<Order> fit(cells);
        a = LowerColumns(fit);
        b = fit.rhs;
        perm = TreeOrder(fit, storage);
    }
    if (perm.size() != size_t(a.n)) {
        std::printf("tree order covers %zu of %d unknowns\n", perm.size(), a.n);
        return;
    }
    for (int32_t t : threads) {
        Result ours{}, chDefault{}, chOurs{};
        for (int32_t k = 0; k < repeat; ++k) {
            Fastest(ours, bench::InChild([&] { return RunDirect<Order>(cells, a, t); }, limit));
            if (cholmod) {
                if (cholmodDefault)
                    Fastest(chDefault, bench::InChild([&] { return bench::RunCholmod(a, b, {}, t); }, limit));
                Fastest(chOurs, bench::InChild([&] { return bench::RunCholmod(a, b, perm, t); }, limit));
            }
        }
        const double total = ours.ok ? ours.factor : NAN;
        constexpr double kMb = 8.0 / 1048576.0;
        std::printf("| %d | %d | %d | %d | %.2f | %.1f | %.0f | %.0f | %.1e | %s | %s | %.0f / %.0f | %.1f / %.1f "
                    "| %.1e | %016llx |\n",
                    Order, cells, a.n, t, total, ours.cpu, double(storage) * kMb, ours.peakMb, ours.residual,
                    Cell(chDefault, total).c_str(), Cell(chOurs, total).c_str(), chDefault.nnzL * kMb,
                    chOurs.nnzL * kMb, chDefault.flops * 1e-9, chOurs.flops * 1e-9, chOurs.residual,
                    static_cast<unsigned long long>(ours.bits));
        std::fflush(stdout);
    }
    if (!cg)
        return;
    for (bool preconditioned : {false, true}) {
        const Result r = bench::InChild([&] { return RunIterative<Order>(cells, a, preconditioned); }, limit);
        if (r.ok)
            std::printf("  %s, 1 thread: %.2f s, %.0f MB, residual %.1e\n",
                        preconditioned ? "PCG (incomplete tree factor)" : "CG", r.factor, r.peakMb, r.residual);
        else
            std::printf("  %s, 1 thread: failed or over %d s\n", preconditioned ? "PCG" : "CG", limit);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int32_t> sizes, orders{3, 4}, threads{4};
    int32_t repeat = 1;
    bool cg = true, cholmod = true, cholmodDefault = true;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--no-cg") == 0)
            cg = false;
        else if (std::strcmp(argv[k], "--no-cholmod") == 0)
            cholmod = false;
        else if (std::strcmp(argv[k], "--no-cholmod-default") == 0)
            cholmodDefault = false;
        else if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc)
            threads = bench::ParseList(argv[++k]);
        else if (std::strcmp(argv[k], "--orders") == 0 && k + 1 < argc)
            orders = bench::ParseList(argv[++k]);
        else if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++k]));
        else
            sizes.push_back(std::atoi(argv[k]));
    }
    if (sizes.empty())
        sizes = {25, 50};
    const int limit = 1200;
    std::printf("kernels %s, %ld processors; BLAS: %s\n", IsAvxUsable() ? "AVX" : "SSE2",
                sysconf(_SC_NPROCESSORS_ONLN), bench::BlasName());
    std::printf("| order | cells | unknowns | thr | ours s | ours cpu s | factor MB | ours peak MB | resid | "
                "CHOLMOD default (analyse+factor&solve, ours/theirs, peak) | CHOLMOD our order | "
                "CHOLMOD L MB (default / ours) | "
                "GFlop (default / ours) | CH resid | ours bits |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (int order : orders)
        for (int32_t cells : sizes) {
            if (order == 3)
                RunOrder<3>(cells, threads, repeat, cg, cholmod, cholmodDefault, limit);
            else
                RunOrder<4>(cells, threads, repeat, cg, cholmod, cholmodDefault, limit);
        }
    return 0;
}
