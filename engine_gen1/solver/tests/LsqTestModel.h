// A test problem for the first-generation solver, seen through each of the
// four problem interfaces, and the dense saddle-point reference gathered from
// the same data and solved in long double.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "base/Exceptions.h"
#include "engine_gen1/solver/LsqProblems.h"

namespace LsqTest {

using namespace TSRO;

// Row, column, index within the cell and layer. Row and column are absolute window coordinates, as
// Cell subtracts the window's low corner itself.
struct Unknown {
    int32_t i, j, m, s;
};

class Random {
public:
    explicit Random(uint32_t seed) : s_(seed) {}
    double Next() // in [-1, 1)
    {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every run
        // and a failing case can be repeated.
        s_ = s_ * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 2^24 - 1, divide exactly in a double. A state of 0x80000000 gives
        // 2^23 / 2^23 - 1 = 0.
        return double(s_ >> 8) / double(1u << 23) - 1.0;
    }
    uint32_t Bits()
    {
        s_ = s_ * 1664525u + 1013904223u;
        // The high half is taken because the low bits of such a generator repeat after very short
        // periods, which would show in the small remainders callers form.
        return s_ >> 16;
    }

private:
    uint32_t s_;
};

// A row over problem unknowns. `throwAt`: the AppendEntries call (counted
// from 1) that throws KVS::EOutOfMemory, 0 for none.
class TestRow final : public LsqConstraintRow {
public:
    std::vector<LayerSheetEntry> coefs;
    double value = 0.0;
    // Stays NaN until the solver hands a multiplier back, so a comparison against a result that
    // was not delivered fails.
    double multiplier = std::numeric_limits<double>::quiet_NaN();
    // Mutable because AppendEntries is const. The four overloads share this one counter.
    mutable int32_t calls = 0;
    int32_t throwAt = 0;

    static bool In(const LayerSheetEntry& e, CellPair lo, CellPair hi)
    {
        // The window is half-open, and a zero coefficient counts as absent, so a row made up of
        // zeros touches no window.
        return e.i >= lo.row && e.i < hi.row && e.j >= lo.col && e.j < hi.col && e.value != 0.0;
    }
    bool TouchesWindow(CellPair lo, CellPair hi) const override
    {
        // Uses the same test as Append, so the answer is true exactly when Append would add at
        // least one entry for this window.
        for (const auto& e : coefs)
            if (In(e, lo, hi))
                return true;
        return false;
    }
    template <class Entry, class Make>
    void Append(KVS::DynArray<Entry>& list, CellPair lo, CellPair hi, Make&& make) const
    {
        // Throws before anything is appended, so the failing call leaves the list as it was. The
        // count goes on, so the next call succeeds; calls starts at 0 and is raised first, which
        // is why throwAt = 0 does not match.
        if (++calls == throwAt)
            throw KVS::EOutOfMemory();
        // Entries keep the order of coefs, and duplicates are passed on unmerged; SolveReference
        // likewise adds them up.
        for (const auto& e : coefs)
            if (In(e, lo, hi))
                KVS::Append(list, make(e));
    }
    void AppendEntries(KVS::DynArray<CellEntry>& l, CellPair lo, CellPair hi) const override
    {
        // This record has no index or layer, so coefficients that differ only in those would reach
        // the solver as the same cell.
        Append(l, lo, hi, [](const LayerSheetEntry& e) { return CellEntry{e.i, e.j, e.value}; });
    }
    void AppendEntries(KVS::DynArray<RowEntry>& l, CellPair lo, CellPair hi) const override
    {
        Append(l, lo, hi, [](const LayerSheetEntry& e) { return RowEntry{e.i, e.j, e.index, e.value}; });
    }
    void AppendEntries(KVS::DynArray<LayerEntry>& l, CellPair lo, CellPair hi) const override
    {
        Append(l, lo, hi, [](const LayerSheetEntry& e) { return LayerEntry{e.i, e.j, e.layer, e.value}; });
    }
    void AppendEntries(KVS::DynArray<LayerSheetEntry>& l, CellPair lo, CellPair hi) const override
    {
        Append(l, lo, hi, [](const LayerSheetEntry& e) { return e; });
    }
    double Value() const override { return value; }
    // Goes to multiplier and not to value, so the row's right-hand side survives for later solves
    // and for the reference.
    void SetValue(double v) override { multiplier = v; }
};

// Rows live behind unique_ptr, so a reference to a row stays valid while more rows or groups are
// added. It also makes a Model impossible to copy. The indices in entries are row numbers local to
// the group.
struct Group {
    std::vector<std::unique_ptr<TestRow>> rows;
    std::vector<BlockEntry> entries;
};

// The data of one problem: the unknowns of a window (counts per cell, layers),
// a symmetric diagonally dominant matrix between unknowns within reach,
// right-hand sides, fixed unknowns, layer sharing (kind 3) and groups.
struct Model {
    // Two unknowns can couple when both their row and column distances are below this, so 3 means
    // at most 2 cells apart. Set it before Build, which uses it to place the matrix entries.
    int32_t order = 3;
    int32_t layers = 1;
    CellPair lo{0, 0}, hi{0, 0};
    std::vector<int32_t> counts;    // per window cell
    // Counted in slots, not ids: each slot holds one id per layer.
    std::vector<int32_t> cellStart; // per window cell, first slot
    std::vector<double> matrix;     // dense over ids, only within reach non-zero
    std::vector<double> rhs, fixedValue, offset;
    std::vector<char> fixed;
    // The layer whose node an unknown stands for, within the same cell and index. Build sets it to
    // the unknown's own layer, meaning no sharing; values must stay in 0 to layers - 1.
    std::vector<int32_t> layerOf;
    std::vector<Group> groups;
    std::vector<double> solution; // NaN until written
    // Counts matrix queries for pairs out of reach, so a test can check that the solver does not
    // ask for them.
    mutable int32_t farQueries = 0;

    int32_t H() const { return hi.col - lo.col; }
    int32_t Cell(int32_t i, int32_t j) const { return (i - lo.row) * H() + (j - lo.col); }
    int32_t Count(int32_t i, int32_t j) const { return counts[Cell(i, j)]; }
    // The layer varies fastest. With 2 layers and a cell starting at slot 3, index 1 on layer 1 is
    // (3 + 1) * 2 + 1 = 9.
    int32_t Id(int32_t i, int32_t j, int32_t m, int32_t s) const { return (cellStart[Cell(i, j)] + m) * layers + s; }
    int32_t N() const { return int32_t(rhs.size()); }
    Unknown Of(int32_t id) const
    {
        // Inverts Id: for id 9 with 2 layers the slot is 4, the cell starting at 3 gives index 1,
        // and 9 % 2 gives layer 1. An empty cell spans no slots, so the search passes over it.
        const int32_t slot = id / layers;
        for (int32_t i = lo.row; i < hi.row; ++i)
            for (int32_t j = lo.col; j < hi.col; ++j)
                if (slot >= cellStart[Cell(i, j)] && slot < cellStart[Cell(i, j)] + Count(i, j))
                    return Unknown{i, j, slot - cellStart[Cell(i, j)], id % layers};
        // This failure does not stop the test; the caller goes on with an all-zero Unknown.
        ADD_FAILURE() << "no unknown " << id;
        return {};
    }
    // The widening to size_t comes before the product, so large models do not overflow int32_t.
    double& A(int32_t p, int32_t q) { return matrix[size_t(p) * N() + q]; }
    double A(int32_t p, int32_t q) const { return matrix[size_t(p) * N() + q]; }

    // Window, counts per cell and layers; then random matrix and right-hand
    // sides, `fixedShare` of the unknowns fixed.
    void Build(CellPair low, CellPair high, int32_t layerCount, const std::function<int32_t(int32_t, int32_t)>& count,
               uint32_t seed, double fixedShare)
    {
        // The window has to be stored first, since Cell, and through it Of, reads lo and hi.
        lo = low;
        hi = high;
        layers = layerCount;
        counts.clear();
        cellStart.clear();
        int32_t slots = 0;
        for (int32_t i = lo.row; i < hi.row; ++i)
            for (int32_t j = lo.col; j < hi.col; ++j) {
                // The loops run in the row-major order of Cell, so each push lands at index
                // Cell(i, j).
                counts.push_back(count(i, j));
                cellStart.push_back(slots);
                slots += counts.back();
            }
        const int32_t n = slots * layers;
        Random r(seed);
        rhs.assign(n, 0.0);
        fixedValue.assign(n, 0.0);
        offset.assign(n, 0.0);
        fixed.assign(n, 0);
        layerOf.assign(n, 0);
        matrix.assign(size_t(n) * n, 0.0);
        solution.assign(n, std::numeric_limits<double>::quiet_NaN());
        std::vector<Unknown> us(n);
        for (int32_t id = 0; id < n; ++id)
            us[id] = Of(id);
        for (int32_t p = 0; p < n; ++p) {
            layerOf[p] = us[p].s;
            rhs[p] = r.Next();
            // Only the lower triangle is drawn and each value is mirrored, which keeps the matrix
            // exactly symmetric.
            for (int32_t q = 0; q < p; ++q) {
                if (std::abs(us[p].i - us[q].i) >= order || std::abs(us[p].j - us[q].j) >= order)
                    continue;
                // Leaves about a third of the pairs within reach at zero, so the solver also meets
                // gaps inside the band.
                if (r.Bits() % 3 == 0)
                    continue;
                A(p, q) = A(q, p) = 0.3 * r.Next();
            }
        }
        // A second pass, because the diagonal needs the finished off-diagonal sum of its whole
        // row.
        for (int32_t p = 0; p < n; ++p) {
            double sum = 0.0;
            for (int32_t q = 0; q < n; ++q)
                sum += q == p ? 0.0 : std::abs(A(p, q));
            // Exceeds the sum of the absolute off-diagonals by 0.5 to 1.5, which makes the
            // symmetric matrix positive definite. Off-diagonals -0.2 and 0.1 with a draw of 0 give
            // 0.5 + 0.3 + 0.5 = 1.3.
            A(p, p) = 0.5 + sum + 0.5 * (r.Next() + 1.0);
            // A share of 0.25 fixes on remainders 0 to 249; 0 fixes none and 1 fixes all, as the
            // remainder stops at 999. A fixed unknown keeps its drawn rhs as well.
            if ((r.Bits() % 1000) < fixedShare * 1000) {
                fixed[p] = 1;
                fixedValue[p] = 2.0 * r.Next();
            }
        }
    }

    bool Near(const Unknown& a, const Unknown& b) const
    {
        return std::abs(a.i - b.i) < order && std::abs(a.j - b.j) < order;
    }
    double Entry(const Unknown& a, const Unknown& b) const
    {
        // A far query is counted but still answered, with the zero Build left there.
        if (!Near(a, b))
            ++farQueries;
        return A(Id(a.i, a.j, a.m, a.s), Id(b.i, b.j, b.m, b.s));
    }

    int32_t AddGroup()
    {
        groups.emplace_back();
        return int32_t(groups.size()) - 1;
    }
    // Copies the row to the heap and returns the stored one; read multiplier and calls there, as
    // the caller's original is not updated.
    TestRow& AddGroupRow(int32_t g, TestRow row)
    {
        groups[g].rows.push_back(std::make_unique<TestRow>(row));
        return *groups[g].rows.back();
    }
    // A row of `terms` random coefficients on unknowns around (i, j).
    TestRow RandomRow(Random& r, int32_t i, int32_t j, int32_t terms) const
    {
        TestRow row;
        row.value = r.Next();
        // The row can end up with fewer than `terms` coefficients, or none, when draws hit empty
        // cells, and can name one unknown twice.
        for (int32_t t = 0; t < terms; ++t) {
            // Moves by -1, 0 or 1 and clamps to the window, which must not be empty. The cast
            // comes before the subtraction so that -1 is signed.
            const int32_t ii = std::clamp(i + int32_t(r.Bits() % 3) - 1, lo.row, hi.row - 1);
            const int32_t jj = std::clamp(j + int32_t(r.Bits() % 3) - 1, lo.col, hi.col - 1);
            const int32_t c = Count(ii, jj);
            // Also keeps the remainder by c below from dividing by zero.
            if (c == 0)
                continue;
            // Coefficients lie in [0.5, 1.5), so none is zero and dropped by In. Braces evaluate
            // left to right, which fixes the order of the draws.
            row.coefs.push_back(LayerSheetEntry{ii, jj, int32_t(r.Bits() % c), int32_t(r.Bits() % layers),
                                                0.5 + 0.5 * (r.Next() + 1.0)});
        }
        return row;
    }
};

// The problem unknown a kind's record names.
inline Unknown U(const CellRef& r) { return Unknown{r.i, r.j, 0, 0}; }
// Fields a record lacks become 0, so kinds without an index or layer need a model with one unknown
// per cell or one layer.
inline Unknown U(const SheetRef& r) { return Unknown{r.i, r.j, r.index, 0}; }
inline Unknown U(const LayerRef& r) { return Unknown{r.i, r.j, 0, r.layer}; }
inline Unknown U(const LayerSheetRef& r) { return Unknown{r.i, r.j, r.index, r.layer}; }

// The problem operations every kind shares, over the model.
template <class Base, class Ref>
class ModelProblem : public Base {
public:
    // Order is copied, so a test can change what the problem reports without changing the model's
    // reach. The model is held by reference and must outlive this object.
    explicit ModelProblem(Model& m) : order(m.order), m_(m) {}
    int32_t order;

    int32_t Order() const override { return order; }
    CellPair WindowLow() const override { return m_.lo; }
    CellPair WindowHigh() const override { return m_.hi; }
    double MatrixEntry(const Ref& a, const Ref& b) const override { return m_.Entry(U(a), U(b)); }
    double RightHandSide(const Ref& a) const override
    {
        const int32_t id = IdOf(a);
        // Where the interface has no FixedValue override here, a fixed unknown's value travels as
        // its right-hand side. SolveReference mirrors this with fixedRhsIsValue.
        return m_.fixed[id] && !kLayered ? m_.fixedValue[id] : m_.rhs[id];
    }
    void SetSolution(const Ref& a, double v) override { m_.solution[IdOf(a)] = v; }
    int32_t GroupCount() const override { return int32_t(m_.groups.size()); }
    int32_t GroupRowCount(int32_t g) const override { return int32_t(m_.groups[g].rows.size()); }
    int32_t GroupEntryCount(int32_t g) const override { return int32_t(m_.groups[g].entries.size()); }
    LsqConstraintRow& GroupRow(int32_t g, int32_t r) const override { return *m_.groups[g].rows[r]; }
    void GroupEntry(BlockEntry& out, int32_t g, int32_t e) const override { out = m_.groups[g].entries[e]; }
    double GroupRowValue(int32_t g, int32_t r) const override { return m_.groups[g].rows[r]->value; }
    // Stores to the same field as TestRow::SetValue, leaving the value that GroupRowValue reports
    // untouched.
    void SetGroupRowValue(int32_t g, int32_t r, double v) override { m_.groups[g].rows[r]->multiplier = v; }

protected:
    // True just for the layered multi-cell kind. The layered single-cell kind counts as false and
    // so reports fixed values through RightHandSide.
    static constexpr bool kLayered = std::is_same_v<Base, LayeredMultiCellProblem>;
    Model& m_;
    int32_t IdOf(const Ref& a) const
    {
        const Unknown u = U(a);
        return m_.Id(u.i, u.j, u.m, u.s);
    }
};

class CellModel final : public ModelProblem<CellProblem, CellRef> {
public:
    using ModelProblem::ModelProblem;
    bool IsFixed(const CellRef& a) const override { return m_.fixed[IdOf(a)] != 0; }
};

class MultiCellModel final : public ModelProblem<MultiCellProblem, SheetRef> {
public:
    using ModelProblem::ModelProblem;
    int32_t UnknownCount(CellPair c) const override { return m_.Count(c.row, c.col); }
    bool IsFixed(const SheetRef& a) const override { return m_.fixed[IdOf(a)] != 0; }
};

class LayeredCellModel final : public ModelProblem<LayeredCellProblem, LayerRef> {
public:
    using ModelProblem::ModelProblem;
    int32_t LayerCount() const override { return m_.layers; }
    bool IsFixed(const LayerRef& a) const override { return m_.fixed[IdOf(a)] != 0; }
};

class LayeredMultiCellModel final : public ModelProblem<LayeredMultiCellProblem, LayerSheetRef> {
public:
    using ModelProblem::ModelProblem;
    int32_t LayerCount() const override { return m_.layers; }
    int32_t UnknownCount(CellPair c) const override { return m_.Count(c.row, c.col); }
    // Answers from layerOf, not from the record's own layer; this is how sharing set up in the
    // model reaches the solver.
    int32_t UnknownLayer(const LayerSheetRef& a) const override { return m_.layerOf[IdOf(a)]; }
    double LayerOffset(const LayerSheetRef& a) const override { return m_.offset[IdOf(a)]; }
    bool IsFixed(const LayerSheetRef& a) const override { return m_.fixed[IdOf(a)] != 0; }
    double FixedValue(const LayerSheetRef& a) const override { return m_.fixedValue[IdOf(a)]; }
};

// The reference: x_u = X_k(u) + o_u over the free node unknowns k (kinds 0
// to 2: k(u) = u, o = 0), fixed node unknowns at their values, and
// [P'NP (CP)'; CP D] [X; l] = [P'(b - Nc); d - Cc] in long double.
struct Reference {
    // Indexed by Model::Id and filled for fixed unknowns too.
    std::vector<long double> x;           // per problem unknown
    std::vector<long double> multipliers; // group rows, then added rows
};

// rebuild: every unknown free, no groups, no sharing; its right-hand side
// is what RightHandSide gives (kinds 0 to 2: a fixed unknown's value).
inline Reference SolveReference(const Model& m, const std::vector<const TestRow*>& added, bool rebuild = false,
                                bool fixedRhsIsValue = false)
{
    const int32_t n = m.N();
    const int32_t L = m.layers;
    // Node state: the highest layer standing for a node decides.
    std::vector<int32_t> node(n);
    // For each node, the unknown on the highest layer mapped to it, or -1 if none is. Its fixed
    // state and fixed value hold for all unknowns sharing that node.
    std::vector<int32_t> decider(n, -1);
    for (int32_t u = 0; u < n; ++u) {
        // Keeps the slot and replaces the layer. With L = 3, unknown 7 with layerOf 0 maps to (7 /
        // 3) * 3 + 0 = node 6.
        node[u] = rebuild ? u : (u / L) * L + m.layerOf[u];
        if (decider[node[u]] < 0 || u % L > decider[node[u]] % L)
            decider[node[u]] = u;
    }
    std::vector<int32_t> freeIndex(n, -1);
    int32_t nf = 0;
    // Nodes nobody maps to get no index; they would otherwise leave an all-zero row and make the
    // system singular.
    for (int32_t k = 0; k < n; ++k)
        if (decider[k] >= 0 && (rebuild || !m.fixed[decider[k]]))
            freeIndex[k] = nf++;
    std::vector<long double> c(n, 0.0L);
    for (int32_t u = 0; u < n; ++u) {
        const int32_t k = node[u];
        // The known part of each unknown: its offset on a free node, or the decider's fixed value,
        // without offset, on a fixed one.
        c[u] = freeIndex[k] >= 0 ? (rebuild ? 0.0L : (long double)m.offset[u]) : (long double)m.fixedValue[decider[k]];
    }
    // Rows: groups first, then the added ones.
    std::vector<const TestRow*> rows;
    std::vector<int32_t> groupStart;
    if (!rebuild)
        for (const Group& g : m.groups) {
            groupStart.push_back(int32_t(rows.size()));
            for (const auto& r : g.rows)
                rows.push_back(r.get());
        }
    for (const TestRow* r : added)
        rows.push_back(r);
    const int32_t nr = int32_t(rows.size());
    const int32_t t = nf + nr;
    std::vector<long double> K(size_t(t) * t, 0.0L), f(t, 0.0L);
    auto at = [&](int32_t a, int32_t b) -> long double& { return K[size_t(a) * t + b]; };
    for (int32_t u = 0; u < n; ++u) {
        const int32_t fu = freeIndex[node[u]];
        if (fu < 0)
            continue;
        // Unknowns sharing a node add their equations into one row, which forms P'b; the loop
        // below does the same for P'NP.
        f[fu] += rebuild && fixedRhsIsValue && m.fixed[u] ? m.fixedValue[u] : m.rhs[u];
        for (int32_t v = 0; v < n; ++v) {
            const long double a = m.A(u, v);
            if (a == 0.0L)
                continue;
            // Done before the test for a free column, because the known part counts for both
            // cases: a free unknown may carry an offset. An entry 0.5 against a known 2 takes 1
            // off the right-hand side.
            f[fu] -= a * c[v];
            const int32_t fv = freeIndex[node[v]];
            if (fv >= 0)
                at(fu, fv) += a;
        }
    }
    for (int32_t r = 0; r < nr; ++r) {
        f[nf + r] = rows[r]->value;
        for (const LayerSheetEntry& e : rows[r]->coefs) {
            const int32_t u = m.Id(e.i, e.j, e.index, e.layer);
            f[nf + r] -= (long double)e.value * c[u];
            const int32_t fu = freeIndex[node[u]];
            // A coefficient on a fixed unknown has already moved to the right-hand side and gets
            // no column.
            if (fu >= 0) {
                at(nf + r, fu) += e.value;
                at(fu, nf + r) += e.value;
            }
        }
    }
    // Skipped on a rebuild, where the group rows were left out and groupStart is empty.
    for (size_t g = 0; !rebuild && g < m.groups.size(); ++g)
        for (const BlockEntry& e : m.groups[g].entries)
            if (e.value != 0.0 && e.j <= e.i) {
                // Reads the lower triangle and mirrors it; entries above the diagonal are ignored.
                // An entry (1, 0) of 0.3 sets both (1, 0) and (0, 1), while a diagonal entry is
                // added once.
                at(nf + groupStart[g] + e.i, nf + groupStart[g] + e.j) += e.value;
                if (e.i != e.j)
                    at(nf + groupStart[g] + e.j, nf + groupStart[g] + e.i) += e.value;
            }
    // Gaussian elimination with partial pivoting.
    std::vector<int32_t> perm(t);
    // Pivoting is required: added rows have a zero diagonal, and the system is indefinite. The
    // rows must be independent enough to leave it non-singular, as pivots are not tested for zero.
    for (int32_t k = 0; k < t; ++k) {
        int32_t p = k;
        for (int32_t r = k + 1; r < t; ++r)
            if (std::fabs(at(r, k)) > std::fabs(at(p, k)))
                p = r;
        if (p != k) {
            for (int32_t cc = 0; cc < t; ++cc)
                std::swap(at(k, cc), at(p, cc));
            // The right-hand side moves with its row. Columns stay in place, so y comes out in the
            // original order of unknowns.
            std::swap(f[k], f[p]);
        }
        for (int32_t r = k + 1; r < t; ++r) {
            const long double q = at(r, k) / at(k, k);
            if (q == 0.0L)
                continue;
            for (int32_t cc = k; cc < t; ++cc)
                at(r, cc) -= q * at(k, cc);
            f[r] -= q * f[k];
        }
    }
    std::vector<long double> y(t);
    // Back substitution from the last row up; the loop does nothing when t is 0.
    for (int32_t k = t; k-- > 0;) {
        long double s = f[k];
        for (int32_t cc = k + 1; cc < t; ++cc)
            s -= at(k, cc) * y[cc];
        y[k] = s / at(k, k);
    }
    Reference out;
    out.x.resize(n);
    for (int32_t u = 0; u < n; ++u) {
        const int32_t fu = freeIndex[node[u]];
        // Adds the known part back. Two unknowns sharing a node at 1.5 with offsets 0 and 0.25 get
        // 1.5 and 1.75.
        out.x[u] = fu >= 0 ? y[fu] + c[u] : c[u];
    }
    // The signs follow Nx + C'l = b and Cx + Dl = d, so compare solver multipliers under that
    // convention.
    out.multipliers.assign(y.begin() + nf, y.end());
    return out;
}

} // namespace LsqTest
