// The in-process tree solver (InProcessTreeSolver, kind 3 on the calling
// thread) beside CHOLMOD (one thread, OpenBLAS pinned to one thread) on the
// same matrix: one level of a surface package, L quadratic surfaces over
// N x N grid cells, assembled the way the package level system assembles
// its energy. Per surface the smoothing stencil of every cell (3 x 3
// coefficients, weighted by the surface's own similarity weight) and one
// data point per cell at a random position; per pair of neighbouring
// surfaces the smoothing energy of their difference, which couples the
// coefficient of one surface at a node with the coefficients of the other
// at the nodes of the same 5 x 5 neighbourhood. Every node carries one
// coefficient per surface; there are no constraint rows and nothing is
// fixed.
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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/Exceptions.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/solver/StageProgress.h"
#include "engine/solver/TreeSolver.h"
#include "engine/solver/TreeSolverOf.h" // NewTreeNode of this kind, for the order alone
#include "engine/spline/SmoothingStencil.h"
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
using InProcess::ConstraintRow;
using InProcess::LayeredPieceKey;

constexpr int32_t kOrder = 3;
constexpr int32_t kReach = 2 * (kOrder - 1) + 1; // nodes per side of a node's neighbourhood
constexpr int32_t kNeighbours = kReach * kReach;

// Offset of node b from node a in a's neighbourhood table, or -1.
inline int32_t Offset(int32_t di, int32_t dj) noexcept
{
    if (di < -(kOrder - 1) || di > kOrder - 1 || dj < -(kOrder - 1) || dj > kOrder - 1)
        return -1;
    return (di + kOrder - 1) * kReach + (dj + kOrder - 1);
}

// One package level as the solver reads it. Unknown (node, layer) is number
// node * layers + layer, node = i * side + j: point by point, layer after
// layer, as the tree numbers a separator.
class PackageLevel final : public InProcess::LayeredPieceGridSystem {
public:
    PackageLevel(int32_t layers, int32_t cells);

    int32_t Side() const noexcept { return side_; }
    int32_t Unknowns() const noexcept { return side_ * side_ * layers_; }
    int32_t Number(int32_t i, int32_t j, int32_t layer) const noexcept { return (i * side_ + j) * layers_ + layer; }
    const std::vector<double>& RhsVector() const noexcept { return rhs_; }
    const std::vector<double>& Solution() const noexcept { return x_; }

    int32_t Order() const override { return kOrder; }
    int32_t LayerCount() const override { return layers_; }
    int32_t CellUnknownCount(CellPair) const override { return 1; }
    CellPair LowCorner() const override { return CellPair{0, 0}; }
    CellPair HighCorner() const override { return CellPair{side_, side_}; }
    double MatrixEntry(const LayeredPieceKey& a, const LayeredPieceKey& b) const override
    {
        const int32_t off = Offset(b.i - a.i, b.j - a.j);
        if (off < 0 || a.c != 0 || b.c != 0)
            return 0.0;
        const size_t node = size_t(a.i) * size_t(side_) + size_t(a.j);
        if (a.layer == b.layer)
            return own_[(size_t(a.layer) * nodes_ + node) * kNeighbours + size_t(off)];
        if (a.layer - b.layer == 1 || b.layer - a.layer == 1)
            return -similarity_[size_t(std::min(a.layer, b.layer))] * smoothing_[node * kNeighbours + size_t(off)];
        return 0.0;
    }
    double Rhs(const LayeredPieceKey& a) const override { return rhs_[size_t(Number(a.i, a.j, a.layer))]; }
    void SetSolution(const LayeredPieceKey& a, double x) override { x_[size_t(Number(a.i, a.j, a.layer))] = x; }
    int32_t ConstraintGroupCount() const override { return 0; }
    int32_t ConstraintRowCount(int32_t) const override { throw KVS::EInternal(); }
    int32_t CouplingCount(int32_t) const override { throw KVS::EInternal(); }
    ConstraintRow& GetConstraintRow(int32_t, int32_t) const override { throw KVS::EInternal(); }
    void CouplingEntry(ConstraintCoupling&, int32_t, int32_t) const override { throw KVS::EInternal(); }
    double ConstraintRowValue(int32_t, int32_t) const override { throw KVS::EInternal(); }
    void SetConstraintRowValue(int32_t, int32_t, double) override { throw KVS::EInternal(); }
    int32_t LayerOf(const LayeredPieceKey& a) const override { return a.layer; }
    double ReferenceValue(const LayeredPieceKey&) const override { return 0.0; }
    bool IsFixed(const LayeredPieceKey&) const override { return false; }
    double FixedValue(const LayeredPieceKey&) const override { return 0.0; }

private:
    int32_t layers_, cells_, side_;
    size_t nodes_;
    // The smoothing stencil summed over the cells, per node its 5 x 5
    // neighbourhood; every surface's smoothing and every similarity term is
    // a multiple of it.
    std::vector<double> smoothing_;
    // Per layer and node: the layer's own block (smoothing with its weight,
    // the similarity terms' share on the diagonal, the data points).
    std::vector<double> own_;
    std::vector<double> similarity_; // sigma between layer l and l + 1
    std::vector<double> rhs_, x_;
};

PackageLevel::PackageLevel(int32_t layers, int32_t cells)
    : layers_(layers), cells_(cells), side_(cells + kOrder - 1), nodes_(size_t(side_) * size_t(side_))
{
    // The package's stencil: gradient and curvature terms, no value term
    // (the data points make the system definite).
    QuadSmoothingStencil sq;
    const double weights[3] = {1.0, 1.0, 4.0};
    SmoothingStencilQuadD(sq, weights, 1.0, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0, 0.0);
    smoothing_.assign(nodes_ * kNeighbours, 0.0);
    for (int32_t i = 0; i < cells_; ++i)
        for (int32_t j = 0; j < cells_; ++j)
            for (int a = 0; a < 9; ++a)
                for (int b = 0; b < 9; ++b) {
                    const size_t node = size_t(i + a / 3) * size_t(side_) + size_t(j + a % 3);
                    smoothing_[node * kNeighbours + size_t(Offset(b / 3 - a / 3, b % 3 - a % 3))] +=
                        sq.matrix[a * 9 + b];
                }

    // The similarity matrix of a level: each surface's own weight on the
    // diagonal, its weights towards the previous and the next surface beside
    // it; those of the first and the last surface without a partner go to
    // the diagonal.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    const size_t count = size_t(layers);
    std::vector<double> prev(count), next(count), diagonal(count);
    for (int32_t l = 0; l < layers; ++l) {
        prev[size_t(l)] = 0.2 + 0.6 * U(rng);
        next[size_t(l)] = 0.2 + 0.6 * U(rng);
        diagonal[size_t(l)] = 1.0 + (l == 0 ? prev[0] : 0.0) + (l == layers - 1 ? next[size_t(l)] : 0.0);
    }
    similarity_.assign(size_t(std::max(layers - 1, 1)), 0.0);
    for (int32_t l = 0; l + 1 < layers; ++l)
        similarity_[size_t(l)] = next[size_t(l)] + prev[size_t(l) + 1];

    own_.assign(size_t(layers) * nodes_ * kNeighbours, 0.0);
    rhs_.assign(size_t(Unknowns()), 0.0);
    x_.assign(size_t(Unknowns()), 0.0);
    for (int32_t l = 0; l < layers; ++l) {
        double w = diagonal[size_t(l)];
        if (l > 0)
            w += similarity_[size_t(l) - 1];
        if (l + 1 < layers)
            w += similarity_[size_t(l)];
        double* const block = own_.data() + size_t(l) * nodes_ * kNeighbours;
        for (size_t k = 0; k < nodes_ * kNeighbours; ++k)
            block[k] = w * smoothing_[k];
        // One point per cell: later surfaces lie higher, each a smooth
        // undulation with some noise.
        for (int32_t i = 0; i < cells_; ++i)
            for (int32_t j = 0; j < cells_; ++j) {
                const double tv = U(rng), tu = U(rng);
                const double bv[3] = {0.5 - tv + 0.5 * tv * tv, 0.5 + tv - tv * tv, 0.5 * tv * tv};
                const double bu[3] = {0.5 - tu + 0.5 * tu * tu, 0.5 + tu - tu * tu, 0.5 * tu * tu};
                const double omega = 0.5 + U(rng);
                const double value = 10.0 * l + std::sin(0.05 * (i + tv) + 0.3 * l) +
                                     std::cos(0.04 * (j + tu)) + 0.05 * U(rng);
                for (int a = 0; a < 9; ++a) {
                    const double ba = bv[a / 3] * bu[a % 3];
                    const size_t node = size_t(i + a / 3) * size_t(side_) + size_t(j + a % 3);
                    rhs_[node * size_t(layers) + size_t(l)] += omega * value * ba;
                    for (int b = 0; b < 9; ++b)
                        block[node * kNeighbours + size_t(Offset(b / 3 - a / 3, b % 3 - a % 3))] +=
                            omega * ba * bv[b / 3] * bu[b % 3];
                }
            }
    }
}

// The matrix as compressed lower columns in the system's numbering.
Csc LowerColumns(const PackageLevel& s)
{
    const int32_t side = s.Side(), layers = s.LayerCount();
    Csc a;
    a.n = s.Unknowns();
    a.start.reserve(size_t(a.n) + 1);
    a.start.push_back(0);
    for (int32_t i = 0; i < side; ++i)
        for (int32_t j = 0; j < side; ++j)
            for (int32_t l = 0; l < layers; ++l) {
                const LayeredPieceKey p{i, j, 0, l};
                for (int32_t di = 0; di < kOrder && i + di < side; ++di)
                    for (int32_t dj = -(kOrder - 1); dj < kOrder; ++dj) {
                        if ((di == 0 && dj < 0) || j + dj < 0 || j + dj >= side)
                            continue;
                        const int32_t first = di == 0 && dj == 0 ? l : std::max(l - 1, 0);
                        for (int32_t m = first; m <= std::min(l + 1, layers - 1); ++m) {
                            const double v = s.MatrixEntry(p, LayeredPieceKey{i + di, j + dj, 0, m});
                            if (v == 0.0)
                                continue;
                            a.row.push_back(s.Number(i + di, j + dj, m));
                            a.value.push_back(v);
                        }
                    }
                a.start.push_back(int32_t(a.row.size()));
            }
    return a;
}

// Children first (lower, then upper), then the node's separator point by
// point, each point's sheets (its layers) in turn: the order the tree
// eliminates in.
void AppendOrder(const TreeNode* t, const PackageLevel& s, std::vector<int32_t>& order)
{
    if (!t)
        return;
    AppendOrder(t->left.get(), s, order);
    AppendOrder(t->right.get(), s, order);
    const size_t base = order.size();
    order.resize(base + size_t(t->unknowns), -1);
    for (int32_t x = t->sepLow.row; x < t->sepHigh.row; ++x)
        for (int32_t y = t->sepLow.col; y < t->sepHigh.col; ++y) {
            const int32_t k = t->Index(x, y);
            const int32_t first = t->sepIndex.items[k], count = t->sepIndex.items[k + 1] - first;
            for (int32_t sheet = 0; sheet < count; ++sheet)
                order[base + size_t(first + sheet)] = s.Number(x, y, sheet);
        }
}

TreeNodePtr BuildTree(SolverState& state, const PackageLevel& s)
{
    state.order = kOrder;
    return NewTreeNode<Sse2Build, InProcess::LayeredPieceGridKind>(state, s, 1, s.LowCorner(), s.HighCorner(),
                                                                   nullptr, nullptr, nullptr, nullptr, -1);
}

// Empty when the tree's numbering is not a permutation of the unknowns.
std::vector<int32_t> TreeOrder(const PackageLevel& s)
{
    SolverState state;
    const TreeNodePtr root = BuildTree(state, s);
    std::vector<int32_t> perm;
    AppendOrder(root.get(), s, perm);
    std::vector<char> seen(size_t(s.Unknowns()), 0);
    for (int32_t u : perm) {
        if (u < 0 || u >= s.Unknowns() || seen[size_t(u)])
            return {};
        seen[size_t(u)] = 1;
    }
    if (perm.size() != seen.size())
        return {};
    return perm;
}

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
        const TreeNodePtr root = BuildTree(state, s);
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
    r.residual = CscResidual(a, s.Solution().data(), s.RhsVector());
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
        PackageLevel level(layers, cells);
        const Csc a = LowerColumns(level);
        const std::vector<int32_t> perm = TreeOrder(level);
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
            wanted("given") ? InChild([&] { return bench::RunCholmod(a, level.RhsVector(), perm, 1); }, limit)
                            : Result{};
        const Result own =
            wanted("own") ? InChild([&] { return bench::RunCholmod(a, level.RhsVector(), {}, 1); }, limit) : Result{};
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
