// The matrix the layered solver benchmarks share: one level of a surface
// package, L quadratic surfaces over N x N grid cells, assembled the way the
// package level system assembles its energy. Per surface the smoothing
// stencil of every cell (3 x 3 coefficients, weighted by the surface's own
// similarity weight) and one data point per cell at a random position; per
// pair of neighbouring surfaces the smoothing energy of their difference,
// which couples the coefficient of one surface at a node with the
// coefficients of the other at the nodes of the same 5 x 5 neighbourhood.
// Every node carries one coefficient per surface; there are no constraint
// rows and nothing is fixed. Each benchmark wraps it in the interface its
// solver reads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "CholmodBench.h"

#include "engine/solver/TreeSolverOf.h" // NewTreeNode of a kind, for the order alone
#include "engine/spline/SmoothingStencil.h"

namespace bench {

class PackageLevelMatrix {
public:
    static constexpr int32_t kOrder = 3;
    static constexpr int32_t kReach = 2 * (kOrder - 1) + 1; // nodes per side of a node's neighbourhood
    static constexpr int32_t kNeighbours = kReach * kReach;

    PackageLevelMatrix(int32_t layers, int32_t cells);

    int32_t Layers() const noexcept { return layers_; }
    int32_t Side() const noexcept { return side_; }
    int32_t Unknowns() const noexcept { return side_ * side_ * layers_; }
    // Unknown (node, layer) is number node * layers + layer, node = i * side
    // + j: point by point, layer after layer, as the tree numbers a
    // separator.
    int32_t Number(int32_t i, int32_t j, int32_t layer) const noexcept { return (i * side_ + j) * layers_ + layer; }
    const std::vector<double>& Rhs() const noexcept { return rhs_; }

    // The entry of unknown (ai, aj, al) with (bi, bj, bl); 0 beyond reach.
    double Entry(int32_t ai, int32_t aj, int32_t al, int32_t bi, int32_t bj, int32_t bl) const noexcept
    {
        const int32_t off = Offset(bi - ai, bj - aj);
        if (off < 0)
            return 0.0;
        const size_t node = size_t(ai) * size_t(side_) + size_t(aj);
        if (al == bl)
            return own_[(size_t(al) * nodes_ + node) * kNeighbours + size_t(off)];
        if (al - bl == 1 || bl - al == 1)
            return -similarity_[size_t(std::min(al, bl))] * smoothing_[node * kNeighbours + size_t(off)];
        return 0.0;
    }

    // The matrix as compressed lower columns in Number's numbering.
    Csc LowerColumns() const;

    // Offset of node b from node a in a's neighbourhood table, or -1.
    static int32_t Offset(int32_t di, int32_t dj) noexcept
    {
        if (di < -(kOrder - 1) || di > kOrder - 1 || dj < -(kOrder - 1) || dj > kOrder - 1)
            return -1;
        return (di + kOrder - 1) * kReach + (dj + kOrder - 1);
    }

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
    std::vector<double> rhs_;
};

inline PackageLevelMatrix::PackageLevelMatrix(int32_t layers, int32_t cells)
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

inline Csc PackageLevelMatrix::LowerColumns() const
{
    Csc a;
    a.n = Unknowns();
    a.start.reserve(size_t(a.n) + 1);
    a.start.push_back(0);
    for (int32_t i = 0; i < side_; ++i)
        for (int32_t j = 0; j < side_; ++j)
            for (int32_t l = 0; l < layers_; ++l) {
                for (int32_t di = 0; di < kOrder && i + di < side_; ++di)
                    for (int32_t dj = -(kOrder - 1); dj < kOrder; ++dj) {
                        if ((di == 0 && dj < 0) || j + dj < 0 || j + dj >= side_)
                            continue;
                        const int32_t first = di == 0 && dj == 0 ? l : std::max(l - 1, 0);
                        for (int32_t m = first; m <= std::min(l + 1, layers_ - 1); ++m) {
                            const double v = Entry(i, j, l, i + di, j + dj, m);
                            if (v == 0.0)
                                continue;
                            a.row.push_back(Number(i + di, j + dj, m));
                            a.value.push_back(v);
                        }
                    }
                a.start.push_back(int32_t(a.row.size()));
            }
    return a;
}

// Children first (lower, then upper), then the node's separator point by
// point, each point's sheets (its layers: every kind the benchmarks use
// numbers a point's sheets by layer) in turn: the order the tree eliminates
// in.
inline void AppendTreeOrder(const TreeNode* t, const PackageLevelMatrix& m, std::vector<int32_t>& order)
{
    if (!t)
        return;
    AppendTreeOrder(t->left.get(), m, order);
    AppendTreeOrder(t->right.get(), m, order);
    const size_t base = order.size();
    order.resize(base + size_t(t->unknowns), -1);
    for (int32_t x = t->sepLow.row; x < t->sepHigh.row; ++x)
        for (int32_t y = t->sepLow.col; y < t->sepHigh.col; ++y) {
            const int32_t k = t->Index(x, y);
            const int32_t first = t->sepIndex.items[k], count = t->sepIndex.items[k + 1] - first;
            for (int32_t sheet = 0; sheet < count; ++sheet)
                order[base + size_t(first + sheet)] = m.Number(x, y, sheet);
        }
}

// The tree of the given solver kind over the system wrapping m, alone.
template <class Kind>
TreeNodePtr BuildLevelTree(SolverState& state, const typename Kind::System& s)
{
    state.order = PackageLevelMatrix::kOrder;
    return NewTreeNode<Sse2Build, Kind>(state, s, 1, Kind::Low(s), Kind::High(s), nullptr, nullptr, nullptr, nullptr,
                                        -1);
}

// The tree's elimination order of m's unknowns; empty when it is not a
// permutation of them.
template <class Kind>
std::vector<int32_t> LevelTreeOrder(const typename Kind::System& s, const PackageLevelMatrix& m)
{
    SolverState state;
    const TreeNodePtr root = BuildLevelTree<Kind>(state, s);
    std::vector<int32_t> perm;
    AppendTreeOrder(root.get(), m, perm);
    std::vector<char> seen(size_t(m.Unknowns()), 0);
    for (int32_t u : perm) {
        if (u < 0 || u >= m.Unknowns() || seen[size_t(u)])
            return {};
        seen[size_t(u)] = 1;
    }
    if (perm.size() != seen.size())
        return {};
    return perm;
}

} // namespace bench
