// The sparse tree solver on the normal matrix of a flat fit (smoothing of
// every cell plus scattered value points), quadratic and cubic, over square
// windows of cells, with 1, 2, 4 and all threads. Prints the time of the
// factorisation with its solve (Solve), the time of one more solve from the
// kept factor (SolveForRhs with one right-hand side), the process's peak
// memory so far and the relative residual |A x - b| / |b|.
//
//   solver_bench [cells per side ...]     (default 200 500 1000)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/FieldSystem2D.h"
#include "engine/SmoothingStencil.h"
#include "engine/StageProgress.h"
#include "engine/TreeSolver.h"
#include "engine/VectorKernels.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double PeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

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
    auto add = order == 3 ? AddMatrixEntryQuadD : AddMatrixEntryCubicD;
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

} // namespace

int main(int argc, char** argv)
{
    std::vector<int32_t> sizes;
    for (int k = 1; k < argc; ++k)
        sizes.push_back(std::atoi(argv[k]));
    if (sizes.empty())
        sizes = {200, 500, 1000};
    const int32_t all = int32_t(sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<int32_t> threads{1, 2, 4};
    if (all > 4)
        threads.push_back(all);
    const bool avx = IsAvxUsable();
    std::printf("kernels %s, %d processors\n", avx ? "AVX" : "SSE2", all);
    std::printf("%-6s %6s %8s %8s %12s %10s %10s %12s\n", "order", "cells", "unknowns", "threads", "factor+solve",
                "solve", "peak MB", "residual");
    for (int order : {3, 4}) {
        for (int32_t cells : sizes) {
            for (int32_t t : threads) {
                auto fit = MakeFit(order, cells);
                ThreadPool pool(t);
                std::unique_ptr<TreeSolver> solver((avx ? NewTreeSolverAvx : NewTreeSolverSse2)(pool, 4000));
                SilentStageProgress progress;
                auto start = std::chrono::steady_clock::now();
                solver->Solve(*fit->system, progress, 0, 1);
                const double solveTime = Seconds(start);
                const double residual = RelativeResidual(*fit, order);

                Table2D<double> rhs{AllocJaggedZeroed(1, int32_t(fit->rhs.size())), 1, int32_t(fit->rhs.size())};
                for (size_t k = 0; k < fit->rhs.size(); ++k)
                    rhs.rows[0][k] = fit->rhs[k];
                Table2D<double> x{};
                start = std::chrono::steady_clock::now();
                solver->SolveForRhs(x, *fit->system, rhs, progress, 0, 1);
                const double rhsTime = Seconds(start);
                FreeRows(rhs.rows, rhs.rowCount);
                FreeRows(x.rows, x.rowCount);
                std::printf("%-6d %6d %8zu %8d %12.3f %10.3f %10.0f %12.2e\n", order, cells, fit->rhs.size(),
                            pool.WorkerCount(), solveTime, rhsTime, PeakMegabytes(), residual);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
