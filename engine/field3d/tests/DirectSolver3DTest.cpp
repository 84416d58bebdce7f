#include "engine/field3d/DirectSolver3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "base/Exceptions.h"
#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/field3d/DissectionTree3D.h"

namespace {

// ---------------------------------------------------------------------------
// The tree's shape

template <class B>
struct Tree {
    DissectionShared3D shared;
    DissectionNode3D<B>* root = nullptr;
    Tree(int32_t order, CellTriple extents)
    {
        shared.order = order;
        DissectionNode3D<B>* const none[6] = {};
        root = DissectionNode3D<B>::Create(shared, 1, {0, 0, 0}, extents, none, -1);
    }
    ~Tree() { DissectionNode3D<B>::Destroy(root); }
};

struct SplitCase {
    int32_t order;
    CellTriple extents;
    bool leaf;
    DissectionBox3D separator;
    DissectionBox3D left, right; // children's boxes
};

TEST(DissectionTree3D, SplitsAlongTheLongestAxisWithTiesToZThenY)
{
    const SplitCase cases[] = {
        // (5, 5, 6): x is strictly longest; F = (6 - 2) / 2 = 2.
        {3, {5, 5, 6}, false, {{0, 0, 2}, {5, 5, 4}}, {{0, 0, 0}, {5, 5, 2}}, {{0, 0, 4}, {5, 5, 6}}},
        // (6, 6, 6): ties go to z.
        {3, {6, 6, 6}, false, {{2, 0, 0}, {4, 6, 6}}, {{0, 0, 0}, {2, 6, 6}}, {{4, 0, 0}, {6, 6, 6}}},
        // (6, 7, 7): y over x on a tie; F = (7 - 2) / 2 = 2.
        {3, {6, 7, 7}, false, {{0, 2, 0}, {6, 4, 7}}, {{0, 0, 0}, {6, 2, 7}}, {{0, 4, 0}, {6, 7, 7}}},
        // Longest 5 < 3g = 6: a leaf.
        {3, {5, 4, 5}, true, {{0, 0, 0}, {5, 4, 5}}, {}, {}},
        // Order 4: extent 9 gives F = 3, three layers each.
        {4, {9, 4, 4}, false, {{3, 0, 0}, {6, 4, 4}}, {{0, 0, 0}, {3, 4, 4}}, {{6, 0, 0}, {9, 4, 4}}},
        {4, {8, 8, 8}, true, {{0, 0, 0}, {8, 8, 8}}, {}, {}},
    };
    for (const SplitCase& c : cases) {
        Tree<Sse2Build> tree(c.order, c.extents);
        const DissectionNode3D<Sse2Build>& root = *tree.root;
        SCOPED_TRACE(testing::Message() << c.order << ": " << c.extents.z << " " << c.extents.y << " " << c.extents.x);
        EXPECT_EQ(root.Separator(), c.separator);
        EXPECT_EQ(root.Left() == nullptr, c.leaf);
        if (c.leaf)
            continue;
        EXPECT_EQ(root.Left()->Box(), c.left);
        EXPECT_EQ(root.Right()->Box(), c.right);
        EXPECT_EQ(root.Left()->Depth(), 2);
        // The left child sees the root on the high side of the split axis,
        // the right child on the low side; nothing else.
        const int axis = root.SplitAxis();
        const int lowFace = 2 * (2 - axis);
        for (int f = 0; f < 6; ++f) {
            EXPECT_EQ(root.Left()->Face(f).neighbour, f == lowFace + 1 ? &root : nullptr) << f;
            EXPECT_EQ(root.Right()->Face(f).neighbour, f == lowFace ? &root : nullptr) << f;
        }
    }
}

TEST(DissectionTree3D, OverlapBoxesAndStorageFollowFromTheGeometry)
{
    // Order 3 over (5, 5, 6): the left child's face 1 overlap is the root's
    // separator (x in [2, 4)) over the child's box widened by 2 and clipped.
    Tree<Sse2Build> tree(3, {5, 5, 6});
    const auto& left = *tree.root->Left();
    EXPECT_EQ(left.Face(1).overlapBox, (DissectionBox3D{{0, 0, 2}, {5, 5, 4}}));
    EXPECT_EQ(left.Face(1).overlapCount, 50);

    // A deeper tree: order 3 over 12 x 13 x 14. Every child's overlap lies in
    // its neighbour's separator, and the root's storage is the sum of every
    // node's front and blocks.
    for (int avx = 0; avx < 2; ++avx) {
        const auto check = [&](auto build) {
            using B = decltype(build);
            Tree<B> deep(3, {12, 13, 14});
            uint64_t sum = 0;
            std::function<void(const DissectionNode3D<B>&)> walk = [&](const DissectionNode3D<B>& n) {
                const uint64_t m = uint64_t(n.Unknowns());
                const uint64_t pad = (m + B::kPad - 1) / B::kPad * B::kPad;
                sum += PackedRowStart(B::kPad, int32_t(m));
                for (int f = 0; f < 6; ++f) {
                    const FaceCoupling3D<B>& face = n.Face(f);
                    if (!face.neighbour)
                        continue;
                    const DissectionBox3D& o = face.overlapBox;
                    const DissectionBox3D& s = face.neighbour->Separator();
                    for (int a = 0; a < 3; ++a) {
                        EXPECT_GE(AxisOf(o.lo, a), AxisOf(s.lo, a));
                        EXPECT_LE(AxisOf(o.hi, a), AxisOf(s.hi, a));
                        EXPECT_GE(o.Extent(a), a == FaceAxis(f) ? 2 : n.Box().Extent(a));
                    }
                    sum += uint64_t(face.overlapCount) * pad;
                }
                if (n.Left())
                    walk(*n.Left()), walk(*n.Right());
            };
            walk(*deep.root);
            EXPECT_EQ(deep.root->Storage(), sum);
        };
        if (avx)
            check(AvxBuild{});
        else
            check(Sse2Build{});
    }
}

std::vector<int32_t> Bounds(const DissectionNode3D<Sse2Build>& n, int32_t budget, int32_t minRows)
{
    KVS::DynArray<int32_t> out{};
    n.SplitRows(budget, minRows, out);
    std::vector<int32_t> v(out.items, out.items + out.count);
    KVS::DynArrayFree(out);
    return v;
}

TEST(DissectionTree3D, RowBlocksHoldTheBudgetAndTheirMinimumRows)
{
    // A leaf of 100 unknowns (order 4, 4 x 5 x 5): the first block holds rows
    // 0-89 (4095 entries, the first sum to reach 4000), the second the rest.
    Tree<Sse2Build> leaf(4, {4, 5, 5});
    EXPECT_EQ(Bounds(*leaf.root, 4000, 1), (std::vector<int32_t>{0, 90, 100}));
    EXPECT_EQ(Bounds(*leaf.root, 4000, 32), (std::vector<int32_t>{0, 90, 100}));

    // AVX, 18 unknowns: groups of 4 up to row 16, then a pair; one block.
    Tree<AvxBuild> small(4, {2, 3, 3});
    KVS::DynArray<int32_t> out{};
    small.root->SplitRows(4000, 1, out);
    EXPECT_EQ(std::vector<int32_t>(out.items, out.items + out.count), (std::vector<int32_t>{0, 18}));
    KVS::DynArrayFree(out);

    // A node with couplings: face rows cost m per face still open; with a
    // minimum of 32 rows no block but the last is shorter.
    Tree<Sse2Build> tree(4, {20, 9, 9});
    const auto& child = *tree.root->Left()->Left();
    const int32_t m = child.Unknowns();
    for (int32_t minRows : {1, 32}) {
        const std::vector<int32_t> b = Bounds(child, 4000, minRows);
        EXPECT_EQ(b.front(), 0);
        EXPECT_EQ(b.back(), child.ExtendedRows());
        EXPECT_GT(child.ExtendedRows(), m);
        for (size_t k = 1; k + 1 < b.size(); ++k) {
            EXPECT_GT(b[k], b[k - 1]);
            if (minRows > 1) {
                EXPECT_GE(b[k] - b[k - 1], minRows);
            }
            if (b[k] <= m) {
                EXPECT_EQ(b[k] % 2, 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Systems

constexpr CellTriple kOrigin{0, 0, 0};

template <int Order>
struct Problem {
    static constexpr int K = Order - 1;
    CellTriple coefHi;
    FieldSystem3D<Order, double> system;
    std::vector<double> dense; // n x n over the linear order
    std::vector<double> rhs;
    std::vector<CellTriple> cells;

    // Couplings of distinct values scaled by `coupling`; every diagonal
    // exceeds its row's off-diagonal sum, so the matrix is positive definite.
    Problem(CellTriple hi, double coupling, double rhsScale = 1.0)
        : coefHi(hi), system(kOrigin, CellTriple{hi.z - K, hi.y - K, hi.x - K}, kOrigin, hi)
    {
        for (int32_t z = 0; z < hi.z; ++z)
            for (int32_t y = 0; y < hi.y; ++y)
                for (int32_t x = 0; x < hi.x; ++x)
                    cells.push_back({z, y, x});
        const size_t n = cells.size();
        dense.assign(n * n, 0.0);
        rhs.assign(n, 0.0);
        std::vector<double> rowSum(n, 0.0);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < i; ++j) {
                const CellTriple a = cells[i], b = cells[j];
                if (std::abs(a.z - b.z) > K || std::abs(a.y - b.y) > K || std::abs(a.x - b.x) > K)
                    continue;
                const double v = -coupling * (1.0 + 0.2 * double((i * 7 + j * 3) % 11));
                system.AddEntry(a, b, v);
                dense[i * n + j] = dense[j * n + i] = v;
                rowSum[i] += std::abs(v);
                rowSum[j] += std::abs(v);
            }
        for (size_t i = 0; i < n; ++i) {
            const double d = 1.0 + rowSum[i] + 0.05 * double(i % 5);
            system.AddEntry(cells[i], cells[i], d);
            dense[i * n + i] = d;
            rhs[i] = rhsScale * (0.3 + std::sin(0.7 * double(i)));
            system.AddRhs(cells[i], rhs[i]);
        }
    }
    size_t Flat(CellTriple a) const { return size_t((a.z * coefHi.y + a.y) * coefHi.x + a.x); }
    std::vector<double> Solution() const
    {
        std::vector<double> x;
        for (CellTriple a : cells)
            x.push_back(system.Rhs(a));
        return x;
    }
};

// Dense Cholesky A = L L^T of a row-major matrix, written independently of
// the solver.
std::vector<double> DenseCholesky(std::vector<double> a, size_t n)
{
    for (size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (size_t k = 0; k < j; ++k)
            d -= a[j * n + k] * a[j * n + k];
        a[j * n + j] = std::sqrt(d);
        for (size_t i = j + 1; i < n; ++i) {
            double v = a[i * n + j];
            for (size_t k = 0; k < j; ++k)
                v -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = v / a[j * n + j];
        }
        for (size_t k = j + 1; k < n; ++k)
            a[j * n + k] = 0.0;
    }
    return a;
}

std::vector<double> DenseSolve(const std::vector<double>& a, std::vector<double> b)
{
    const size_t n = b.size();
    const std::vector<double> l = DenseCholesky(a, n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < i; ++k)
            b[i] -= l[i * n + k] * b[k];
        b[i] /= l[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {
        for (size_t k = i + 1; k < n; ++k)
            b[i] -= l[k * n + i] * b[k];
        b[i] /= l[i * n + i];
    }
    return b;
}

// The tree's elimination order: children before parents, each separator in
// its own order. Returns the position of every coefficient (by flat index)
// and each node's first position.
template <class B, int Order>
struct TreeOrder {
    std::vector<size_t> position;
    std::vector<std::pair<const DissectionNode3D<B>*, size_t>> firsts;
    size_t next = 0;

    TreeOrder(const DissectionNode3D<B>& root, const Problem<Order>& p) : position(p.cells.size())
    {
        Walk(root, p);
    }
    void Walk(const DissectionNode3D<B>& n, const Problem<Order>& p)
    {
        if (n.Left())
            Walk(*n.Left(), p), Walk(*n.Right(), p);
        firsts.push_back({&n, next});
        n.SeparatorOrder().ForEach([&](CellTriple u, int32_t i) { position[p.Flat(u)] = next + size_t(i); });
        next += size_t(n.Unknowns());
    }
    size_t First(const DissectionNode3D<B>* n) const
    {
        for (const auto& [node, first] : firsts)
            if (node == n)
                return first;
        return SIZE_MAX;
    }
};

// The largest difference between the tree's factor and the dense factor of
// the permuted matrix, and the largest dense entry the tree does not hold.
template <class B, int Order>
std::pair<double, double> CompareWithDense(const DissectionNode3D<B>& root, const Problem<Order>& p)
{
    const TreeOrder<B, Order> order(root, p);
    const size_t n = p.cells.size();
    std::vector<double> permuted(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            permuted[order.position[i] * n + order.position[j]] = p.dense[i * n + j];
    const std::vector<double> l = DenseCholesky(permuted, n);
    std::vector<char> held(n * n, 0);
    double worst = 0;
    const auto compare = [&](size_t i, size_t j, double v) {
        worst = std::max(worst, std::abs(v - l[i * n + j]));
        held[i * n + j] = 1;
    };
    for (const auto& [node, first] : order.firsts) {
        const int32_t m = node->Unknowns();
        for (int32_t t = 0; t < m; ++t)
            for (int32_t c = 0; c <= t; ++c)
                compare(first + size_t(t), first + size_t(c), node->FrontRow(t)[c]);
        for (int f = 0; f < 6; ++f) {
            const FaceCoupling3D<B>& face = node->Face(f);
            if (!face.nonEmpty)
                continue;
            const size_t theirs = order.First(face.neighbour);
            for (int32_t r = 0; r < face.overlapCount; ++r)
                for (int32_t c = 0; c < m; ++c)
                    compare(theirs + size_t(face.neighbourIndex.Get()[r]), first + size_t(c),
                            node->FaceRow(f, r)[c]);
        }
    }
    double outside = 0;
    for (size_t i = 0; i < n * n; ++i)
        if (!held[i])
            outside = std::max(outside, std::abs(l[i]));
    return {worst, outside};
}

// Due at every check; stops at the stopAt-th report. An interval of
// 0xFFFFFFFF takes away the pool's timed ticks (only the one at the end of
// each run is left), so that a loaded machine makes no extra checks.
struct RecordingProgress final : StageProgress {
    int stopAt = 0;
    uint32_t interval = 0;
    std::vector<double> positions;
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        positions.push_back(position);
        return int(positions.size()) == stopAt;
    }
    uint32_t Interval() override { return interval; }
};

template <int Order>
struct SolveCase {
    CellTriple coefHi;
    bool leafOnly;
};

template <int Order>
void CheckFactorAgainstDense(CellTriple hi, bool avx, int32_t subtreeShare = 64, int32_t budget = 300)
{
    SCOPED_TRACE(testing::Message() << "order " << Order << " box " << hi.z << "x" << hi.y << "x" << hi.x
                                    << (avx ? " avx" : " sse2") << " share " << subtreeShare << " budget " << budget);
    Problem<Order> p(hi, 0.01);
    ThreadPool pool(3);
    // A small budget and no minimum spread even small nodes over many blocks.
    DirectSolver3D<Order, double> solver(pool, avx, budget, 1, subtreeShare);
    SilentStageProgress silent;
    solver.Solve(p.system, silent, 0.0, 1.0);
    const std::pair<double, double> diff =
        avx ? CompareWithDense(*solver.AvxRoot(), p) : CompareWithDense(*solver.Sse2Root(), p);
    EXPECT_LT(diff.first, 1e-12);
    EXPECT_LT(diff.second, 1e-12);
    const std::vector<double> expected = DenseSolve(p.dense, p.rhs);
    const std::vector<double> x = p.Solution();
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], expected[i], 1e-12) << i;
}

TEST(DirectSolver3D, FactorEqualsTheDenseCholeskyInTheTreeOrder)
{
    for (bool avx : {false, true}) {
        if (avx && !IsAvxUsable())
            continue;
        CheckFactorAgainstDense<3>({8, 8, 8}, avx);    // splits along z, y and x
        CheckFactorAgainstDense<3>({9, 7, 11}, avx);   // uneven halves
        CheckFactorAgainstDense<3>({5, 4, 5}, avx);    // a single leaf
        CheckFactorAgainstDense<4>({10, 9, 10}, avx);  // cubic, three layers per slab
        CheckFactorAgainstDense<4>({8, 6, 7}, avx);    // cubic single leaf
        // Cuts: only the root above the subtrees, and every inner node above.
        CheckFactorAgainstDense<3>({9, 7, 11}, avx, 1);
        CheckFactorAgainstDense<3>({9, 7, 11}, avx, 1 << 30);
        // Whole nodes as one block: hundreds of rows against each column
        // panel and face panel, which are then packed once for all of them.
        CheckFactorAgainstDense<4>({12, 11, 13}, avx, 64, 1 << 30);
    }
}

// Every entry of the factor, node by node in post-order: the front, then
// each face block's rows over the node's unknowns.
template <class B>
void AppendFactor(const DissectionNode3D<B>& n, std::vector<double>& out)
{
    if (n.Left())
        AppendFactor(*n.Left(), out), AppendFactor(*n.Right(), out);
    const int32_t m = n.Unknowns();
    for (int32_t t = 0; t < m; ++t)
        out.insert(out.end(), n.FrontRow(t), n.FrontRow(t) + t + 1);
    for (int f = 0; f < 6; ++f)
        if (n.Face(f).nonEmpty)
            for (int32_t r = 0; r < n.Face(f).overlapCount; ++r)
                out.insert(out.end(), n.FaceRow(f, r), n.FaceRow(f, r) + m);
}

// Nodes above the cut, and roots of the subtrees below it.
template <class B>
void CountCut(const DissectionNode3D<B>& n, int& above, int& roots)
{
    if (!n.AboveCut()) {
        ++roots;
        return;
    }
    ++above;
    if (n.Left())
        CountCut(*n.Left(), above, roots), CountCut(*n.Right(), above, roots);
}

TEST(DirectSolver3D, FactorAndSolutionHaveTheSameBitsForAnyWorkerCount)
{
    for (bool avx : {false, true}) {
        if (avx && !IsAvxUsable())
            continue;
        std::vector<std::vector<double>> solutions, factors;
        for (int32_t workers : {1, 2, 4, 5}) {
            Problem<4> p({14, 13, 15}, 0.01);
            ThreadPool pool(workers);
            DirectSolver3D<4, double> solver(pool, avx, 1500, 8);
            SilentStageProgress silent;
            solver.Solve(p.system, silent, 0.0, 1.0);
            solutions.push_back(p.Solution());
            factors.emplace_back();
            int above = 0, roots = 0;
            if (avx) {
                AppendFactor(*solver.AvxRoot(), factors.back());
                CountCut(*solver.AvxRoot(), above, roots);
            } else {
                AppendFactor(*solver.Sse2Root(), factors.back());
                CountCut(*solver.Sse2Root(), above, roots);
            }
            // Both halves of the work take part: nodes above the cut
            // besides the root, and more subtrees than workers.
            EXPECT_GT(above, 2);
            EXPECT_GT(roots, 5);
        }
        for (size_t k = 1; k < solutions.size(); ++k) {
            ASSERT_EQ(factors[k].size(), factors[0].size());
            for (size_t i = 0; i < factors[0].size(); ++i)
                ASSERT_EQ(factors[k][i], factors[0][i]) << avx << " " << k << " " << i;
            for (size_t i = 0; i < solutions[0].size(); ++i)
                ASSERT_EQ(solutions[k][i], solutions[0][i]) << avx << " " << k << " " << i;
        }
    }
}

TEST(DirectSolver3D, ProgressStaysInItsRangeAndACancelStopsTheSolve)
{
    Problem<3> p({12, 12, 12}, 0.01);
    ThreadPool pool(2);
    DirectSolver3D<3, double> solver(pool, false);
    RecordingProgress progress;
    solver.Solve(p.system, progress, 40.0, 90.0);
    ASSERT_FALSE(progress.positions.empty());
    double last = 40.0;
    for (double x : progress.positions) {
        EXPECT_GE(x, last);
        EXPECT_LE(x, 90.0);
        last = x;
    }
    EXPECT_EQ(progress.positions.back(), 90.0);

    // Solving again replaces the tree and gives the same answer.
    const std::vector<double> first = p.Solution();
    Problem<3> again({12, 12, 12}, 0.01);
    SilentStageProgress silent;
    solver.Solve(again.system, silent, 0.0, 1.0);
    EXPECT_EQ(again.Solution(), first);

    Problem<3> cancelled({12, 12, 12}, 0.01);
    RecordingProgress stop;
    stop.stopAt = 3;
    // No timed ticks: on a loaded machine one could report again between
    // the stop and the workers seeing it.
    stop.interval = 0xFFFFFFFFu;
    EXPECT_THROW(solver.Solve(cancelled.system, stop, 0.0, 1.0), GTSR::Exeptions::EAborted);
    EXPECT_EQ(stop.positions.size(), 3u);
}

TEST(DirectSolver3D, APivotThatIsNotPositiveIsRefused)
{
    // One diagonal made negative deep in the tree (a leaf) and one in the
    // root's separator: the factorisation stops.
    for (CellTriple bad : {CellTriple{0, 0, 0}, CellTriple{5, 5, 5}}) {
        Problem<3> p({10, 10, 10}, 0.01);
        p.system.AddEntry(bad, bad, -1000.0);
        ThreadPool pool(3);
        DirectSolver3D<3, double> solver(pool, false);
        SilentStageProgress silent;
        EXPECT_THROW(solver.Solve(p.system, silent, 0.0, 1.0), GTSR::Exeptions::ECalcImpossible);
    }
}

// The result table over a coefficient box.
struct Table {
    std::vector<double> cells;
    std::vector<double*> rows;
    std::vector<double**> planes;
    explicit Table(CellTriple hi)
        : cells(size_t(hi.z * hi.y * hi.x), -99.0), rows(size_t(hi.z * hi.y)), planes(size_t(hi.z))
    {
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = cells.data() + i * size_t(hi.x);
        for (size_t i = 0; i < planes.size(); ++i)
            planes[i] = rows.data() + i * size_t(hi.y);
    }
    CoefficientTable3D<double> View() { return {planes.data()}; }
};

TEST(DirectSolver3D, SolveIntoLeavesTheSystemAndGivesTheBitsOfItsOwnSolve)
{
    const CellTriple hi{11, 12, 10};
    for (double coupling : {0.01, 2e-4}) {
        SCOPED_TRACE(coupling);
        Problem<3> direct(hi, coupling);
        ThreadPool pool(2);
        DirectSolver3D<3, double> solver(pool, false);
        Table exact(hi);
        SilentStageProgress silent;
        SolveField3DDirect(direct.system, solver, exact.View(), silent, 0.0, 1.0);
        // The system is left as it was; its own solve gives the same bits.
        EXPECT_EQ(direct.Solution(), direct.rhs);
        solver.Solve(direct.system, silent, 0.0, 1.0);
        EXPECT_EQ(exact.cells, direct.Solution());
        const auto complete = CompareWithDense(*solver.Sse2Root(), direct);
        EXPECT_LT(complete.first, 1e-12);
    }
}

} // namespace

// A stop at any check ends the solve there: no check is made after the one
// that answered it, whatever phase it fell in (the subtrees, a depth's set-up,
// gathers and row blocks, the back substitution). The back substitution of a
// large tree takes seconds, so it asks too, once per node above the cut at
// the end of the range and in its run over the subtrees.
TEST(DirectSolver3D, AStopAtAnyCheckEndsTheSolveThere)
{
    Problem<4> p({14, 13, 15}, 0.01);
    ThreadPool pool(3);
    const uint64_t mappedBefore = AlignedBlocksMappedBytes();
    auto solver = std::make_unique<DirectSolver3D<4, double>>(pool, false, 1500, 8);
    std::vector<double> x(p.cells.size());
    RecordingProgress whole;
    whole.interval = 0xFFFFFFFFu;
    solver->SolveInto(p.system, x.data(), whole, 20.0, 70.0);
    int above = 0, roots = 0;
    CountCut(*solver->Sse2Root(), above, roots);
    ASSERT_GT(above, 2);
    const int total = int(whole.positions.size());
    // The factorisation ends at 70 with the root's blocks and its depth's
    // report; the substitution adds one per node above the cut and the
    // final tick of its run over the subtrees.
    const int atEnd = int(std::count(whole.positions.begin(), whole.positions.end(), 70.0));
    EXPECT_EQ(atEnd, 2 + above + 1);
    for (int k = 1; k <= total; ++k) {
        SCOPED_TRACE(k);
        RecordingProgress stop;
        stop.interval = 0xFFFFFFFFu;
        stop.stopAt = k;
        std::vector<double> y(p.cells.size(), -1.0);
        EXPECT_THROW(solver->SolveInto(p.system, y.data(), stop, 20.0, 70.0), GTSR::Exeptions::EAborted);
        ASSERT_EQ(int(stop.positions.size()), k) << "a check after the stop";
    }
    // Nothing of the aborted runs is left in the next solve.
    std::vector<double> again(p.cells.size());
    SilentStageProgress silent;
    solver->SolveInto(p.system, again.data(), silent, 0.0, 1.0);
    EXPECT_EQ(again, x);
    // The tree goes to the releaser: the solver's end does not wait for
    // the unmapping (it ends while the releaser is held), and once the
    // releaser has run nothing is left mapped.
    const uint64_t tree = AlignedBlocksMappedBytes() - mappedBefore;
    EXPECT_GT(tree, 0u);
    AlignedBlocksForTest::HoldReleases(true);
    solver.reset();
    EXPECT_EQ(AlignedBlocksPendingBytes(), tree);
    AlignedBlocksForTest::HoldReleases(false);
    EXPECT_EQ(AlignedBlocksMappedBytes(), mappedBefore);
    EXPECT_EQ(AlignedBlocksPendingBytes(), 0u);
}
