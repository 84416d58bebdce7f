// The sparse tree solver on assembled rifted systems (cut cells carrying two
// and three blocks per node) against a dense saddle-point solve written
// here: exact equations and weighted equation groups, fixed coefficients,
// rows added, removed and re-solved; the same bits for 1 and 4 workers;
// contradictory equations and a stop request.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/rift/RiftTreeSolver.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/rift/RiftPointKernels.h"
#include "engine/rift/tests/RiftTestSupport.h"

using rifttest::LineSlice;
using rifttest::Lines;
using rifttest::UnitMetric;

namespace {

// Two rifts a cell apart, the second ending inside the window, so that
// nodes near them see three pieces.
const Lines kTwoRifts{{{-1.0, 3.1, 14.0, 4.4}}, {{1.6, 5.0, 7.4, 5.9}}};

// The case is filled in place on the heap and handed out by unique_ptr, so the context given to
// the system and the buffer behind coherence keep their addresses when MakeCase returns.
template <int K>
struct RiftCase {
    RiftFieldContextT<K, double> context;
    std::unique_ptr<RiftFieldSystemT<K, double>> system;
    // A view into squares, not a copy: squares must not be resized or reassigned once this is set.
    KVS::Array<double> coherence{};
    std::vector<double> squares;
};

// Smoothing, coherence (0.6 across the first rift, 0 across the second),
// value points of distinct values and weights, a few of them exact, and a
// group of weighted equations. With `fix`, coefficients are fixed, among
// them later blocks of cut nodes.
template <int K>
std::unique_ptr<RiftCase<K>> MakeCase(CellPair hi, bool exact, bool fix)
{
    auto c = std::make_unique<RiftCase<K>>();
    LineSlice slice(kTwoRifts);
    RiftFieldContextT<K, double>::FromRifts(c->context, UnitMetric(), slice.Slice(), CellPair{0, 0}, hi, 0.0);
    c->system = std::make_unique<RiftFieldSystemT<K, double>>(c->context);
    RiftFieldSystemT<K, double>& s = *c->system;
    SmoothingStencil<K> S;
    const double weights[3] = {0.0, 1.0, 0.3};
    CellSmoothingStencil<K, double>(S, weights, 0.05, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0, 0.0);
    // The entries are squared coherences, one per rift in the order of kTwoRifts: 0.6 x 0.6 = 0.36
    // for the first, 0 for the second. The view is taken only after the vector has its final size.
    c->squares = {0.36, 0.0};
    c->coherence = KVS::Array<double>{c->squares.data(), 2};
    AddRiftSmoothingTerms<K, double>(s, S);
    AddRiftCoherenceTerms<K, double>(s, S, c->coherence);

    // Points lie on a grid of step 0.45 over the longer side of the window, so in a window that is
    // not square some fall beyond the shorter side. n runs on across both loops: weights cycle
    // through 0.5 to 0.9, and point 17 is still in the first line, at u = 0.2, v = 0.1 + 17 x 0.45
    // = 7.75. The step of 2.0 above v = 4 puts a jump into the data.
    std::vector<ValuePointD> points;
    const double extent = std::max(hi.row, hi.col);
    int n = 0;
    for (double u = 0.2; u < extent; u += 0.45) {
        for (double v = 0.1; v < extent; v += 0.45, ++n) {
            const double value = 1.0 + 0.3 * u - 0.2 * v + 0.1 * std::sin(3.0 * u) + (v > 4.0 ? 2.0 : 0.0);
            const uint8_t isExact = exact && (n == 17 || n == 61 || n == 140) ? 1 : 0;
            points.push_back(ValuePointD{u, v, value, 0.5 + 0.1 * (n % 5), isExact});
        }
    }
    AddRiftValueLayer<K, double>(s, 1.0, {points.data(), int32_t(points.size())});
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns the case. The extra parentheses keep the macro from splitting its argument at the
    // comma of the template list.
    EXPECT_EQ((CountFreeRegions<K, double>(s, c->coherence)), 0);

    // Both weighted equations go into one group and use block 0 at each of their K x K nodes. The
    // arrays are sized for order 4; order 3 reads the first 9 entries.
    if (exact) {
        const int32_t g = s.AddConstraintGroup();
        const int32_t blocks[16] = {};
        double w[16];
        for (int k = 0; k < K * K; ++k)
            w[k] = 0.05 * (k + 1) - 0.02 * (k % 3);
        AddRiftLayerItemWeighted<K, double>(s, g, CellPair{1, 1}, blocks, w, 0.5, 1.7);
        // The weights change sign along the stencil: for order 3 they run from 0.3 down to 0.3 -
        // 0.04 x 8 = -0.02.
        for (int k = 0; k < K * K; ++k)
            w[k] = 0.3 - 0.04 * k;
        AddRiftLayerItemWeighted<K, double>(s, g, CellPair{hi.row - 2, 2}, blocks, w, 0.25, -0.4);
    }
    if (fix) {
        // A fixed coefficient has its flag set and its value in its right-hand side slot. Pinning
        // comes after all terms are added, so the value replaces whatever they summed into that
        // slot.
        uint8_t* flags = s.FixedFlags();
        const auto pin = [&](RiftBasisKey key, double value) {
            flags[s.band.FreeIndex(key)] = 1;
            s.band.Rhs()[s.band.FreeIndex(key)] = value;
        };
        // RowsOnFixedCoefficientsOrAllZeroAreRefused relies on this key being fixed. It is the
        // only pinned first block; the loop below pins blocks from 1 up.
        pin(RiftBasisKey{2, 1, 0}, 0.8);
        // Every third cut node loses a block other than its first, so that
        // fixed sheets lie on separators and on the overlaps of their links.
        int n = 0;
        for (int32_t i = 0; i < s.HighCorner().row; ++i)
            for (int32_t j = 0; j < s.HighCorner().col; ++j) {
                // n counts cut nodes only, since the test on blocks comes first, and it is already
                // one higher when pin runs. The first hit has n = 1: with three blocks it pins
                // block 1 + 1 % 2 = 2 to -0.29. The next hit has n = 4 and pins block 1 there to
                // -0.26. With two blocks the choice is always block 1.
                const int32_t blocks = s.NodeBlockCount(CellPair{i, j});
                if (blocks >= 2 && n++ % 3 == 0)
                    pin(RiftBasisKey{i, j, 1 + n % (blocks - 1)}, -0.3 + 0.01 * n);
            }
    }
    return c;
}

// The system as dense matrices, read before the solver overwrites its
// right-hand side and the equations' values: [A B'; B C] [x; l] = [f; c]
// over every key, fixed keys moved to the right-hand side.
struct DenseProblem {
    // Keys run by row, column, then block, and a position in this list is the index used by fixed,
    // f, both sides of a and the columns of b.
    std::vector<RiftBasisKey> keys;
    std::map<std::tuple<int, int, int>, int> index;
    std::vector<char> fixed;
    // a is row-major over all keys, fixed ones included. For a fixed key f holds its value, not a
    // load.
    std::vector<double> a, f;
    std::vector<std::vector<double>> b;
    std::vector<double> c;
    // The coupling block C, square and of the same size as b has rows; AddRow and DropRow keep the
    // two in step.
    std::vector<std::vector<double>> blockC;

    // at() throws for a key the system lacks, so a term on a missing block cannot pass unnoticed.
    int Key(int row, int col, int block) const { return index.at({row, col, block}); }

    void AddRow(const RiftEquation& row, CellPair lo, CellPair hi)
    {
        // CollectEntries allocates the list's items, and the caller must free them, which happens
        // once they are copied to the dense row.
        KVS::DynArray<RiftStencilEntry> list{};
        row.CollectEntries(list, lo, hi);
        // Coefficients are added up, so an equation that names one key twice gets the sum.
        std::vector<double> r(keys.size(), 0.0);
        for (int32_t k = 0; k < list.count; ++k)
            r[Key(list.items[k].row, list.items[k].col, list.items[k].block)] += list.items[k].coefficient;
        KVS::MemFree(list.items);
        b.push_back(r);
        c.push_back(row.Value());
        // C grows by one column and one row of zeros. With two rows present, each old line goes
        // from 2 to 3 entries and the new line has 3, because b already counts the new row.
        for (auto& line : blockC)
            line.push_back(0.0);
        blockC.emplace_back(b.size(), 0.0);
    }

    void DropRow(size_t r)
    {
        // Later rows move down by one, which is also how the solver numbers its added rows after
        // RemoveConstraintRow; the comparisons by index depend on it.
        b.erase(b.begin() + long(r));
        c.erase(c.begin() + long(r));
        blockC.erase(blockC.begin() + long(r));
        for (auto& line : blockC)
            line.erase(line.begin() + long(r));
    }

    // Gaussian elimination with partial pivoting of the saddle-point system
    // over the free keys; x over every key (fixed ones keep their value),
    // then the row values.
    void Solve(std::vector<double>& x, std::vector<double>& l) const
    {
        const size_t n = keys.size(), nr = b.size();
        // free maps an unknown of the reduced system to its key. Unknowns 0 to nf - 1 are the free
        // coefficients, and nf to m - 1 are the row values.
        std::vector<int> free;
        for (size_t p = 0; p < n; ++p)
            if (!fixed[p])
                free.push_back(int(p));
        const size_t nf = free.size(), m = nf + nr;
        std::vector<double> M(m * m, 0.0), y(m, 0.0);
        for (size_t i = 0; i < nf; ++i) {
            // The known part moves over: each fixed key q takes a[i][q] times its value off the
            // load of equation i.
            y[i] = f[free[i]];
            for (size_t q = 0; q < n; ++q)
                if (fixed[q])
                    y[i] -= a[free[i] * n + q] * f[q];
            for (size_t j = 0; j < nf; ++j)
                M[i * m + j] = a[free[i] * n + free[j]];
            // The same coefficient is written to B' above the diagonal and to B below it, which
            // keeps the system symmetric.
            for (size_t r = 0; r < nr; ++r)
                M[i * m + nf + r] = M[(nf + r) * m + i] = b[r][free[i]];
        }
        for (size_t r = 0; r < nr; ++r) {
            // The row's target loses what its fixed coefficients already contribute, just as the
            // loads above do.
            y[nf + r] = c[r];
            for (size_t q = 0; q < n; ++q)
                if (fixed[q])
                    y[nf + r] -= b[r][q] * f[q];
            for (size_t s = 0; s < nr; ++s)
                M[(nf + r) * m + nf + s] = blockC[r][s];
        }
        // Exact equations have zeros on their part of the diagonal, so elimination without row
        // exchanges could meet a zero pivot even in a solvable system.
        for (size_t k = 0; k < m; ++k) {
            size_t p = k;
            for (size_t i = k + 1; i < m; ++i)
                if (std::fabs(M[i * m + k]) > std::fabs(M[p * m + k]))
                    p = i;
            ASSERT_GT(std::fabs(M[p * m + k]), 1e-12) << "dense system singular at " << k;
            // Whole rows are exchanged, including the columns left of k. Those hold leftovers of
            // earlier steps that nothing reads again.
            for (size_t j = 0; j < m; ++j)
                std::swap(M[k * m + j], M[p * m + j]);
            std::swap(y[k], y[p]);
            for (size_t i = k + 1; i < m; ++i) {
                // The factor is taken before the inner loop, which starts at column k and so
                // overwrites the entry it was formed from.
                const double t = M[i * m + k] / M[k * m + k];
                for (size_t j = k; j < m; ++j)
                    M[i * m + j] -= t * M[k * m + j];
                y[i] -= t * y[k];
            }
        }
        // Back substitution, written so that the unsigned index stops after 0.
        for (size_t k = m; k-- > 0;) {
            for (size_t j = k + 1; j < m; ++j)
                y[k] -= M[k * m + j] * y[j];
            y[k] /= M[k * m + k];
        }
        // Starting from f leaves the fixed keys at their values; only free positions are
        // overwritten.
        x = f;
        for (size_t i = 0; i < nf; ++i)
            x[free[i]] = y[i];
        l.assign(y.begin() + long(nf), y.end());
    }
};

DenseProblem ReadDense(const RiftSolveSystem& s)
{
    DenseProblem d;
    const CellPair lo = s.LowCorner(), hi = s.HighCorner();
    // The loops over nodes and blocks set the key order, and nodes with no blocks add nothing to
    // it.
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j)
            for (int32_t k = 0; k < s.NodeBlockCount(CellPair{i, j}); ++k) {
                d.index[{i, j, k}] = int(d.keys.size());
                d.keys.push_back(RiftBasisKey{i, j, k});
            }
    const size_t n = d.keys.size();
    // Nodes couple up to order - 1 apart in each direction, two for order 3. MatrixEntry is asked
    // only within that reach; SheetSystem, for one, returns non-zero values for pairs further
    // apart too.
    const int reach = s.Order() - 1;
    d.a.assign(n * n, 0.0);
    for (size_t p = 0; p < n; ++p) {
        d.f.push_back(s.Rhs(d.keys[p]));
        d.fixed.push_back(s.IsFixed(d.keys[p]) ? 1 : 0);
        for (size_t q = 0; q < n; ++q)
            if (std::abs(d.keys[p].row - d.keys[q].row) <= reach && std::abs(d.keys[p].col - d.keys[q].col) <= reach)
                d.a[p * n + q] = s.MatrixEntry(d.keys[p], d.keys[q]);
    }
    for (int32_t g = 0; g < s.ConstraintGroupCount(); ++g) {
        // Entries of a group count rows from the group's own start, so base shifts them to the
        // dense numbering. All rows of the group are added first, because AddRow is what makes
        // room in blockC.
        const size_t base = d.b.size();
        for (int32_t k = 0; k < s.ConstraintRowCount(g); ++k)
            d.AddRow(s.ConstraintRowAt(g, k), lo, hi);
        for (int32_t k = 0; k < s.CouplingEntryCount(g); ++k) {
            const MatrixEntry e = s.CouplingEntry(g, k);
            // Only the lower triangle is taken, and each entry below the diagonal is mirrored.
            // With base 3, entry (2, 0) goes to [5][3] and [3][5], while a diagonal entry is added
            // once.
            if (e.first < e.second || e.value == 0.0)
                continue;
            d.blockC[base + e.first][base + e.second] += e.value;
            if (e.first != e.second)
                d.blockC[base + e.second][base + e.first] += e.value;
        }
    }
    return d;
}

// The solver's coefficients and row values against the dense solve, to
// 1e-9 of the largest.
void ExpectDenseSolution(const RiftSolveSystem& s, const DenseProblem& d, const RiftTreeSolver& solver,
                         int32_t groupRows)
{
    std::vector<double> x, l;
    d.Solve(x, l);
    // Starting at 1.0 keeps the tolerance from shrinking with small solutions: a largest
    // coefficient of 4 allows 4e-9, one of 0.2 still allows 1e-9. Row values are held to 1e-8 of
    // their own scale.
    double scale = 1.0;
    for (double v : x)
        scale = std::max(scale, std::fabs(v));
    for (size_t p = 0; p < d.keys.size(); ++p) {
        const RiftBasisKey& k = d.keys[p];
        ASSERT_NEAR(s.Rhs(k), x[p], 1e-9 * scale) << k.row << " " << k.col << " " << k.block;
    }
    double lScale = 1.0;
    for (double v : l)
        lScale = std::max(lScale, std::fabs(v));
    // The dense rows come in the solver's order: all group rows first, then the added rows, which
    // the solver numbers from 0.
    int32_t r = 0;
    for (int32_t g = 0; g < s.ConstraintGroupCount(); ++g)
        for (int32_t k = 0; k < s.ConstraintRowCount(g); ++k, ++r)
            EXPECT_NEAR(s.ConstraintRowValue(g, k), l[size_t(r)], 1e-8 * lScale) << "group " << g << " row " << k;
    ASSERT_EQ(r, groupRows);
    for (size_t k = size_t(groupRows); k < l.size(); ++k)
        EXPECT_NEAR(solver.ConstraintValue(int32_t(k) - groupRows), l[k], 1e-8 * lScale) << "added row " << k;
    // The index just past the last added row must give NaN, which shows that the solver holds no
    // more rows than the dense system.
    EXPECT_TRUE(std::isnan(solver.ConstraintValue(int32_t(l.size()) - groupRows)));
}

int32_t MaxBlocks(const RiftSolveSystem& s)
{
    int32_t most = 0;
    for (int32_t i = s.LowCorner().row; i < s.HighCorner().row; ++i)
        for (int32_t j = s.LowCorner().col; j < s.HighCorner().col; ++j)
            most = std::max(most, s.NodeBlockCount(CellPair{i, j}));
    return most;
}

int32_t GroupRows(const RiftSolveSystem& s)
{
    int32_t rows = 0;
    for (int32_t g = 0; g < s.ConstraintGroupCount(); ++g)
        rows += s.ConstraintRowCount(g);
    return rows;
}

struct Build {
    const char* name;
    RiftTreeSolverFactory make;
};

std::vector<Build> Builds()
{
    std::vector<Build> b{{"SSE2", kRiftTreeSolverFactories.sse2}};
    // Code built for AVX must not run on a processor or system without it, so that build joins
    // only after the check.
    if (IsAvxUsable())
        b.push_back({"AVX", kRiftTreeSolverFactories.avx});
    return b;
}

// Solve, then rows added (on a plain node, on a second block, a stencil
// across a cut cell), re-solved, one removed, another added, re-solved.
template <int K>
void ExpectActiveSetAgainstDense(const Build& build, bool exact, bool fix)
{
    SCOPED_TRACE(::testing::Message() << build.name << " order " << K << (exact ? " exact" : "")
                                      << (fix ? " fixed" : ""));
    auto c = MakeCase<K>(CellPair{10, 9}, exact, fix);
    RiftFieldSystemT<K, double>& s = *c->system;
    // Guards the test itself: without a node of three blocks the case would not exercise what it
    // is meant to.
    ASSERT_GE(MaxBlocks(s), 3);
    DenseProblem d = ReadDense(s);
    const int32_t groupRows = GroupRows(s);
    // Three exact value points (n = 17, 61 and 140) and the two weighted equations make 5 rows.
    ASSERT_EQ(groupRows, exact ? 5 : 0);

    // The pool is declared before the solver and so outlives it.
    ThreadPool pool(3);
    KVS::Owned<RiftTreeSolver> solver(build.make(pool, 30));
    SilentStageProgress progress;
    solver->Solve(s, progress, 0, 1);
    ExpectDenseSolution(s, d, *solver, groupRows);

    const CellPair lo = s.LowCorner(), hi = s.HighCorner();
    // Looks from the last row upwards for a second block that is not fixed, as a row on a fixed
    // coefficient alone would be refused. A find sets block to 1, which also ends the outer loop;
    // if there is none, the assertion below fails.
    RiftBasisKey second{};
    for (int32_t i = hi.row; i-- > lo.row && second.block == 0;)
        for (int32_t j = lo.col; j < hi.col; ++j)
            if (s.NodeBlockCount(CellPair{i, j}) >= 2 && !s.IsFixed(RiftBasisKey{i, j, 1})) {
                second = RiftBasisKey{i, j, 1};
                break;
            }
    ASSERT_EQ(second.block, 1);
    int32_t blocks[K * K];
    double weights[K * K];
    // The stencil covers K x K nodes from (4, 1) and takes the last block at each, so its blocks
    // vary where the cells are cut. For order 3, k = 5 is node (5, 3).
    for (int k = 0; k < K * K; ++k) {
        const CellPair node{4 + k / K, 1 + k % K};
        blocks[k] = s.NodeBlockCount(node) - 1;
        weights[k] = 0.1 + 0.07 * k;
    }
    std::vector<std::unique_ptr<RiftEquation>> rows;
    rows.emplace_back(new RiftSingleTermEquation(
        RiftSingleTermEquation::Make<K, double>(s.band, RiftBasisKey{3, 5, 0}, 1.0, 0.35)));
    rows.emplace_back(new RiftSingleTermEquation(RiftSingleTermEquation::Make<K, double>(s.band, second, -2.0, 0.9)));
    rows.emplace_back(new RiftLayerStencilT<K>(
        RiftLayerStencilT<K>::template Make<double>(s.band, CellPair{4, 1}, blocks, weights, 1.0, 1.25)));
    // Rows enter the solver and the dense system in the same order, since their values are later
    // compared by index.
    for (const auto& row : rows) {
        ASSERT_TRUE(solver->AddConstraintRow(s, *row));
        d.AddRow(*row, lo, hi);
    }
    solver->Resolve(s, progress, 0, 1);
    ExpectDenseSolution(s, d, *solver, groupRows);

    // Drops the row on the second block. The stencil row moves from index 2 to 1 and the next row
    // added takes index 2; in the dense system the dropped row sits behind the group rows, at 5 +
    // 1 = 6 in an exact case.
    solver->RemoveConstraintRow(1);
    d.DropRow(size_t(groupRows) + 1);
    // The high corner is exclusive, so this is a node of the last row. Its first block is free in
    // every case, because MakeCase pins no first block but that of (2, 1).
    rows.emplace_back(new RiftSingleTermEquation(
        RiftSingleTermEquation::Make<K, double>(s.band, RiftBasisKey{hi.row - 1, hi.col - 2, 0}, 0.5, -0.2)));
    ASSERT_TRUE(solver->AddConstraintRow(s, *rows.back()));
    d.AddRow(*rows.back(), lo, hi);
    solver->Resolve(s, progress, 0, 1);
    ExpectDenseSolution(s, d, *solver, groupRows);

    // Three rows are active, numbered 0 to 2, so 3 and -1 are the nearest indices outside.
    EXPECT_THROW(solver->RemoveConstraintRow(3), KVS::ERange);
    EXPECT_THROW(solver->RemoveConstraintRow(-1), KVS::ERange);
}

} // namespace

TEST(RiftTreeSolver, SolvesAndResolvesAsTheDenseSaddlePointSystem)
{
    // The four runs cover each combination of exact and fixed once, spread over orders 3 and 4.
    for (const Build& build : Builds()) {
        ExpectActiveSetAgainstDense<3>(build, false, false);
        ExpectActiveSetAgainstDense<3>(build, true, true);
        ExpectActiveSetAgainstDense<4>(build, true, false);
        ExpectActiveSetAgainstDense<4>(build, false, true);
    }
}

// A row whose coefficients fall only on fixed coefficients, or are all zero,
// is refused and leaves the active rows as they were.
TEST(RiftTreeSolver, RowsOnFixedCoefficientsOrAllZeroAreRefused)
{
    auto c = MakeCase<3>(CellPair{8, 8}, false, true);
    RiftFieldSystemT<3, double>& s = *c->system;
    ThreadPool pool(2);
    KVS::Owned<RiftTreeSolver> solver(kRiftTreeSolverFactories.sse2(pool, 4000));
    SilentStageProgress progress;
    solver->Solve(s, progress, 0, 1);
    const RiftSingleTermEquation onFixed =
        RiftSingleTermEquation::Make<3, double>(s.band, RiftBasisKey{2, 1, 0}, 1.0, 0.5);
    EXPECT_FALSE(solver->AddConstraintRow(s, onFixed));
    const int32_t blocks[9] = {};
    const double zeros[9] = {};
    const RiftLayerStencilT<3> nothing =
        RiftLayerStencilT<3>::Make<double>(s.band, CellPair{3, 3}, blocks, zeros, 1.0, 0.5);
    EXPECT_FALSE(solver->AddConstraintRow(s, nothing));
    // A refused row takes no index, so row 0 does not exist yet.
    EXPECT_TRUE(std::isnan(solver->ConstraintValue(0)));
    // Block 0 of (2, 2) is not among the pinned keys. With coefficient 1 and value 0.5 the
    // coefficient itself must come out as 0.5.
    const RiftSingleTermEquation free = RiftSingleTermEquation::Make<3, double>(s.band, RiftBasisKey{2, 2, 0}, 1.0, 0.5);
    EXPECT_TRUE(solver->AddConstraintRow(s, free));
    solver->Resolve(s, progress, 0, 1);
    EXPECT_NEAR(s.Rhs(RiftBasisKey{2, 2, 0}), 0.5, 1e-12);
    EXPECT_FALSE(std::isnan(solver->ConstraintValue(0)));
    EXPECT_TRUE(std::isnan(solver->ConstraintValue(1)));
}

// The factor is formed by the same sums however the work is shared out.
TEST(RiftTreeSolver, WorkerCountDoesNotChangeTheBits)
{
    for (const Build& build : Builds()) {
        SCOPED_TRACE(build.name);
        std::vector<std::vector<double>> results;
        for (int32_t workers : {1, 4}) {
            // The case is built anew for each worker count, because a solve overwrites the
            // right-hand side with the solution.
            auto c = MakeCase<4>(CellPair{26, 24}, true, true);
            RiftFieldSystemT<4, double>& s = *c->system;
            ThreadPool pool(workers);
            KVS::Owned<RiftTreeSolver> solver(build.make(pool, 40));
            SilentStageProgress progress;
            solver->Solve(s, progress, 0, 1);
            const RiftSingleTermEquation row =
                RiftSingleTermEquation::Make<4, double>(s.band, RiftBasisKey{12, 11, 0}, 1.0, 2.5);
            ASSERT_TRUE(solver->AddConstraintRow(s, row));
            solver->Resolve(s, progress, 0, 1);
            // After the solve the right-hand side holds the coefficients; the value of the added
            // row is compared along with them.
            std::vector<double> values(s.band.Rhs(), s.band.Rhs() + s.band.FreeCount());
            values.push_back(solver->ConstraintValue(0));
            results.push_back(values);
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        // Plain equality without tolerance. The runs compared belong to one build, so SSE2 and AVX
        // may still differ from each other.
        for (size_t k = 0; k < results[0].size(); ++k)
            ASSERT_EQ(results[0][k], results[1][k]) << k;
    }
}

// Two exact equations on one coefficient with different values, as a group
// or as added rows, leave the constraint block singular.
TEST(RiftTreeSolver, ContradictoryEquationsAreRefused)
{
    for (const Build& build : Builds()) {
        SCOPED_TRACE(build.name);
        ThreadPool pool(2);
        SilentStageProgress progress;
        {
            auto c = MakeCase<3>(CellPair{8, 7}, false, false);
            RiftFieldSystemT<3, double>& s = *c->system;
            const int32_t g = s.AddConstraintGroup();
            // Both equations have the same coefficient on the same key, so their rows are
            // identical and only the targets 1 and 2 differ. In a group this makes Solve throw.
            for (double value : {1.0, 2.0})
                AppendRiftEquation(s.groups.items[g],
                                   RiftSingleTermEquation::Make<3, double>(s.band, RiftBasisKey{4, 3, 0}, 1.0, value));
            KVS::Owned<RiftTreeSolver> solver(build.make(pool, 4000));
            EXPECT_THROW(solver->Solve(s, progress, 0, 1), GTSR::Exeptions::ECalcImpossible);
        }
        // A fresh case, since the one above carries the contradictory group.
        auto c = MakeCase<3>(CellPair{8, 7}, false, false);
        RiftFieldSystemT<3, double>& s = *c->system;
        KVS::Owned<RiftTreeSolver> solver(build.make(pool, 4000));
        solver->Solve(s, progress, 0, 1);
        const RiftSingleTermEquation one = RiftSingleTermEquation::Make<3, double>(s.band, RiftBasisKey{4, 3, 0}, 1.0, 1.0);
        const RiftSingleTermEquation two = RiftSingleTermEquation::Make<3, double>(s.band, RiftBasisKey{4, 3, 0}, 2.0, 4.0);
        // Added rows that contradict: the later one depends on the first, is
        // left inert (multiplier 0), and the solution misses it by
        // |2 x 1 - 4| / 2 = 1, the miss the limit loop refuses.
        ASSERT_TRUE(solver->AddConstraintRow(s, one));
        ASSERT_TRUE(solver->AddConstraintRow(s, two));
        // Unlike a group, dependent added rows do not make the solver throw; the contradiction
        // shows only through FindMissedRow.
        EXPECT_NO_THROW(solver->Resolve(s, progress, 0, 1));
        EXPECT_EQ(solver->ConstraintValue(1), 0.0);
        const RowMiss m = solver->FindMissedRow(s, 1e-3);
        EXPECT_TRUE(m.missed);
        EXPECT_EQ(m.addedRow, 1);
        // -1 marks that the missed row is not a group row.
        EXPECT_EQ(m.groupRow, -1);
        EXPECT_NEAR(m.miss, 1.0, 1e-9);
        // The same miss of 1.0 lies within a tolerance of 1.5 and is not reported.
        EXPECT_FALSE(solver->FindMissedRow(s, 1.5).missed);
    }
}

namespace {

class StoppingProgress final : public StageProgress {
public:
    bool IsDue() override { return true; }
    // Returning true is the request to stop. Each position is recorded first, so the test can
    // count the reports.
    bool Report(double position) override
    {
        positions.push_back(position);
        return true;
    }
    uint32_t Interval() override { return 0xFFFFFFFFu; }
    std::vector<double> positions;
};

} // namespace

TEST(RiftTreeSolver, AStopRequestEndsTheSolve)
{
    auto c = MakeCase<3>(CellPair{26, 24}, false, false);
    ThreadPool pool(4);
    StoppingProgress stop;
    KVS::Owned<RiftTreeSolver> solver(kRiftTreeSolverFactories.sse2(pool, 40));
    EXPECT_THROW(solver->Solve(*c->system, stop, 0, 1), GTSR::Exeptions::EAborted);
    // The first report already asks to stop, and no second one may follow, even with four workers.
    EXPECT_EQ(stop.positions.size(), 1u);
}

namespace {

// A made-up rifted system for what real fields seldom show: nodes without
// unknowns (a whole separator band of them), up to three blocks elsewhere,
// and rows that name a block a node lacks. Its matrix couples every pair of
// keys within the order's reach with distinct values and a dominant
// diagonal.
class SheetSystem final : public RiftSolveSystem {
public:
    int32_t Order() const override { return 3; }
    // Counted from the window's first node, which is not the origin.
    int32_t NodeBlockCount(CellPair p) const override
    {
        // Counts and the empty band depend on the offset from kLow, while IsFixed, Value and the
        // solution map use the key's own row and column.
        const int32_t r = p.row - kLow.row, c = p.col - kLow.col;
        // The empty band is two rows deep, the full reach of order 3: offsets 4 and 7 are 3 apart,
        // so no matrix entry links the two sides. negativeAt turns one column of the band to -1;
        // its default of -1 matches no column of the window.
        if (r == 5 || r == 6)
            return negativeAt == c ? -1 : 0;
        // Gives 0 to 3 blocks: offset (1, 4) has 23 % 4 = 3, and offset (3, 4) has 29 % 4 = 1.
        return (r * 3 + c * 5) % 4;
    }
    CellPair LowCorner() const override { return kLow; }
    CellPair HighCorner() const override { return CellPair{kLow.row + 12, kLow.col + 11}; }
    double MatrixEntry(const RiftBasisKey& p, const RiftBasisKey& q) const override
    {
        // The diagonal is above 9, while other entries stay within 0.07 in size. A key has at most
        // 25 x 3 - 1 = 74 partners in reach, at most 5.18 together, so the matrix is positive
        // definite.
        if (p.row == q.row && p.col == q.col && p.block == q.block)
            return 9.0 + 0.1 * p.block + 0.01 * (p.row + 2 * p.col);
        // Built from sums of the two keys, so exchanging p and q gives the same value and the
        // matrix is symmetric.
        const int32_t h = (p.row + q.row) * 7 + (p.col + q.col) * 3 + (p.block + q.block) * 5;
        return 0.05 * std::cos(double(h)) + 0.02;
    }
    // The solution goes to a map of its own, so the right-hand side survives a solve and the same
    // system can be solved again.
    double Rhs(const RiftBasisKey& p) const override { return Value(p); }
    void SetSolution(const RiftBasisKey& p, double x) override { solution[Name(p)] = x; }
    int32_t ConstraintGroupCount() const override { return int32_t(groups.size()); }
    int32_t ConstraintRowCount(int32_t g) const override { return int32_t(groups[size_t(g)].size()); }
    // With a count of 0 ReadDense asks for no coupling entry. The type in the next function is
    // written ::MatrixEntry because the member function of that name hides it inside the class.
    int32_t CouplingEntryCount(int32_t) const override { return 0; }
    RiftEquation& ConstraintRowAt(int32_t g, int32_t k) const override { return *groups[size_t(g)][size_t(k)]; }
    ::MatrixEntry CouplingEntry(int32_t, int32_t) const override { return ::MatrixEntry{}; }
    double ConstraintRowValue(int32_t g, int32_t k) const override { return ConstraintRowAt(g, k).Value(); }
    void SetConstraintValue(int32_t g, int32_t k, double x) override { ConstraintRowAt(g, k).SetValue(x); }
    // Fixes about one key in seven. At offset (2, 3), block 0, the key is (5, 5, 0) and 10 % 7 =
    // 3, so it is fixed.
    bool IsFixed(const RiftBasisKey& p) const override { return (p.row + p.col + p.block) % 7 == 3; }

    static constexpr CellPair kLow{3, 2};
    // Key (r, c, block) counted from the window's first node.
    static RiftStencilEntry Term(int32_t r, int32_t c, int32_t block, double coefficient)
    {
        return RiftStencilEntry{kLow.row + r, kLow.col + c, block, coefficient};
    }
    static double Value(const RiftBasisKey& p) { return 1.0 + 0.3 * p.row - 0.2 * p.col + 0.5 * p.block; }
    static std::tuple<int, int, int> Name(const RiftBasisKey& p) { return {p.row, p.col, p.block}; }

    // The equations are not owned and must outlive every solve, which also writes the row values
    // into them.
    std::vector<std::vector<RiftEquation*>> groups;
    std::map<std::tuple<int, int, int>, double> solution;
    int32_t negativeAt = -1;
};

// Terms on given keys, whatever the system has there.
class TermsEquation final : public RiftEquation {
public:
    TermsEquation(std::vector<RiftStencilEntry> terms, double v) : terms_(std::move(terms)), value_(v) {}
    bool TouchesWindow(CellPair lo, CellPair hi) const override
    {
        // The window is half-open, and CollectEntries applies the same test, so the two agree. The
        // block is not checked, which lets a test pass on a block the node lacks.
        for (const RiftStencilEntry& t : terms_)
            if (t.row >= lo.row && t.row < hi.row && t.col >= lo.col && t.col < hi.col && IsNonZero(t.coefficient))
                return true;
        return false;
    }
    void CollectEntries(KVS::DynArray<RiftStencilEntry>& sink, CellPair lo, CellPair hi) const override
    {
        for (const RiftStencilEntry& t : terms_)
            if (t.row >= lo.row && t.row < hi.row && t.col >= lo.col && t.col < hi.col && IsNonZero(t.coefficient))
                KVS::Append(sink, t);
    }
    double Value() const override { return value_; }
    void SetValue(double x) override { value_ = x; }

private:
    std::vector<RiftStencilEntry> terms_;
    double value_;
};

} // namespace

// The first cut of the window falls on nodes without unknowns: the root
// has none and passes nothing on, while a row that spans both sides still
// couples them through the block. Terms a node cannot hold are refused.
TEST(RiftTreeSolver, NodesWithoutUnknownsAndRowsAcrossThem)
{
    for (const Build& build : Builds()) {
        SCOPED_TRACE(build.name);
        SheetSystem s;
        // Row 0 spans the empty band; row 1 lies on a three-block node.
        using S = SheetSystem;
        // The first term falls on a fixed key of value 1 + 0.3 x 5 - 0.2 x 5 = 1.5, so the target
        // 0.7 becomes -0.8 for the other two. Those are free and lie on opposite sides of the
        // band, at offsets 4 and 9.
        TermsEquation across({S::Term(2, 3, 0, 1.0), S::Term(9, 4, 1, -0.5), S::Term(4, 3, 2, 0.25)}, 0.7);
        TermsEquation third({S::Term(1, 4, 2, 1.0), S::Term(0, 6, 1, 0.4)}, -1.1);
        ASSERT_EQ(s.NodeBlockCount(CellPair{S::kLow.row + 1, S::kLow.col + 4}), 3);
        s.groups.push_back({&across, &third});
        // Must come before Solve, which replaces the values of both equations with their row
        // values.
        DenseProblem d = ReadDense(s);
        ThreadPool pool(4);
        KVS::Owned<RiftTreeSolver> solver(build.make(pool, 20));
        SilentStageProgress progress;
        solver->Solve(s, progress, 0, 1);
        std::vector<double> x, l;
        d.Solve(x, l);
        int32_t written = 0;
        for (size_t p = 0; p < d.keys.size(); ++p) {
            const auto it = s.solution.find(SheetSystem::Name(d.keys[p]));
            // Fixed keys must not be written at all, not even with their own value.
            if (d.fixed[p]) {
                EXPECT_TRUE(it == s.solution.end()) << "a fixed key was written";
                continue;
            }
            ASSERT_TRUE(it != s.solution.end());
            EXPECT_NEAR(it->second, x[p], 1e-11) << p;
            ++written;
        }
        // Equal counts show that nothing was written under a key the system does not have.
        EXPECT_EQ(size_t(written), s.solution.size());
        EXPECT_NEAR(across.Value(), l[0], 1e-11);
        EXPECT_NEAR(third.Value(), l[1], 1e-11);

        // The node has one block, so block 3 does not exist there. This raises an error, whereas a
        // row on fixed coefficients is refused by returning false.
        TermsEquation wrongBlock({S::Term(3, 4, 3, 1.0)}, 0.0);
        ASSERT_EQ(s.NodeBlockCount(CellPair{S::kLow.row + 3, S::kLow.col + 4}), 1);
        EXPECT_THROW(solver->AddConstraintRow(s, wrongBlock), KVS::ERange);
        // An equation that touches a window but hands over a term outside it.
        class Stray final : public RiftEquation {
        public:
            bool TouchesWindow(CellPair, CellPair) const override { return true; }
            void CollectEntries(KVS::DynArray<RiftStencilEntry>& sink, CellPair, CellPair) const override
            {
                KVS::Append(sink, RiftStencilEntry{-50, 7, 0, 1.0});
            }
            double Value() const override { return 0.0; }
            void SetValue(double) override {}
        } stray;
        // The stray row is tried on a solver that has no failed call behind it.
        KVS::Owned<RiftTreeSolver> fresh(build.make(pool, 20));
        fresh->Solve(s, progress, 0, 1);
        EXPECT_THROW(fresh->AddConstraintRow(s, stray), KVS::ERange);
    }
    SheetSystem negative;
    // Offset column 4 of the empty band now reports -1 blocks, which Solve must reject instead of
    // taking it for an empty node.
    negative.negativeAt = 4;
    ThreadPool pool(1);
    KVS::Owned<RiftTreeSolver> solver(kRiftTreeSolverFactories.sse2(pool, 4000));
    SilentStageProgress progress;
    EXPECT_THROW(solver->Solve(negative, progress, 0, 1), KVS::ERange);
}
