// The in-process tree solver against a dense saddle-point reference gathered
// from the same callbacks (long double Gaussian elimination), for the four
// kinds it serves: solutions and multipliers through add, remove and
// re-solve sequences, the queries of the assembly, kind 3's keys that share
// another layer's unknown or are shifted from it, the cut of the window, the
// constraint block of one row and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <thread>
#include <vector>

#include "base/Owned.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_inproc/solver/InProcessTreeSolver.h"

using namespace InProcess;

namespace {

constexpr double kTolerance = 1e-10;
constexpr double kLayeredFixedRhs = -7.5;

struct Key4 {
    int32_t i, j, c, layer;
    auto operator<=>(const Key4&) const = default;
};

Key4 ToKey4(const PieceKey& k) { return Key4{k.i, k.j, k.c, 0}; }
Key4 ToKey4(const LayeredPieceKey& k) { return Key4{k.i, k.j, k.c, k.layer}; }

class Random {
public:
    explicit Random(uint32_t seed) : s_(seed) {}
    double Next() // in [-1, 1)
    {
        s_ = s_ * 1664525u + 1013904223u;
        return double(s_ >> 8) / double(1u << 23) - 1.0;
    }
    uint32_t Bits()
    {
        s_ = s_ * 1664525u + 1013904223u;
        return s_ >> 16;
    }

private:
    uint32_t s_;
};

// The unknowns of a window with a symmetric, diagonally dominant band matrix
// (entries only between cells less than `order` apart), right-hand sides,
// fixed unknowns with their values, and what the solver hands back.
struct Model {
    int32_t order = 3;
    int32_t layers = 1;
    CellPair lo{0, 0}, hi{0, 0};
    std::function<int32_t(int32_t, int32_t)> count;
    std::vector<Key4> keys;
    std::map<Key4, int32_t> index;
    std::vector<double> a, b, fixedValue;
    std::vector<char> fixed;
    std::vector<double> solution;
    std::vector<int32_t> writes;
    mutable std::map<std::pair<int32_t, int32_t>, int32_t> queries;
    // Set when the system is called from another thread than the test's.
    mutable bool offThread = false;
    std::thread::id thread = std::this_thread::get_id();

    int32_t N() const { return int32_t(keys.size()); }
    double& A(int32_t p, int32_t q) { return a[size_t(p) * keys.size() + q]; }
    double A(int32_t p, int32_t q) const { return a[size_t(p) * keys.size() + q]; }
    bool Near(int32_t p, int32_t q) const
    {
        return std::abs(keys[p].i - keys[q].i) < order && std::abs(keys[p].j - keys[q].j) < order;
    }
    int32_t Query(const Key4& x, const Key4& y) const
    {
        const int32_t p = index.at(x), q = index.at(y);
        offThread |= std::this_thread::get_id() != thread;
        ++queries[{std::min(p, q), std::max(p, q)}];
        return p;
    }
    void ClearWrites() { std::fill(writes.begin(), writes.end(), 0); }
};

int32_t MixedCount(int32_t i, int32_t j)
{
    const int32_t h = (i * 7 + j * 13) % 9;
    return h == 0 ? 0 : h <= 2 ? 2 : 1;
}

Model MakeModel(int32_t order, int32_t layers, CellPair hi, uint32_t seed, bool withFixed,
                std::function<int32_t(int32_t, int32_t)> count = MixedCount)
{
    Model m;
    m.order = order;
    m.layers = layers;
    m.hi = hi;
    m.count = count;
    for (int32_t i = 0; i < hi.row; ++i)
        for (int32_t j = 0; j < hi.col; ++j)
            for (int32_t c = 0; c < count(i, j); ++c)
                for (int32_t l = 0; l < layers; ++l) {
                    m.index[Key4{i, j, c, l}] = m.N();
                    m.keys.push_back(Key4{i, j, c, l});
                }
    const int32_t n = m.N();
    Random r(seed);
    m.a.assign(size_t(n) * n, 0.0);
    for (int32_t p = 0; p < n; ++p)
        for (int32_t q = p + 1; q < n; ++q)
            if (m.Near(p, q))
                m.A(p, q) = m.A(q, p) = 0.3 * r.Next();
    for (int32_t p = 0; p < n; ++p) {
        double sum = 0.5 + 0.5 * std::fabs(r.Next());
        for (int32_t q = 0; q < n; ++q)
            sum += q != p ? std::fabs(m.A(p, q)) : 0.0;
        m.A(p, p) = sum;
        m.b.push_back(r.Next());
        m.fixedValue.push_back(2.0 * r.Next());
        m.fixed.push_back(withFixed && r.Bits() % 6 == 0);
    }
    m.solution.assign(n, 0.0);
    m.writes.assign(n, 0);
    return m;
}

// An equality row over some unknowns of the model, and in kinds 1 and 3 over
// the keys of `extra` too (keys the model may lack; kind 1 reads no piece);
// its third CollectEntries call throws when failOnThirdCall is set.
class TestRow final : public InProcess::InProcessConstraintRow {
public:
    TestRow(const Model& m, std::vector<double> coefficients, double value)
        : m_(m), coefficients(std::move(coefficients)), value(value)
    {
    }

    bool TouchesWindow(CellPair lo, CellPair hi) const override
    {
        for (int32_t p = 0; p < m_.N(); ++p)
            if (coefficients[p] != 0.0 && In(p, lo, hi))
                return true;
        for (const Key4& k : extra)
            if (In(k, lo, hi))
                return true;
        return false;
    }
    void CollectEntries(KVS::DynArray<GridRowEntry>& list, CellPair lo, CellPair hi) const override
    {
        Fail();
        for (int32_t p = 0; p < m_.N(); ++p)
            if (coefficients[p] != 0.0 && In(p, lo, hi))
                KVS::Append(list, GridRowEntry{{m_.keys[p].i, m_.keys[p].j}, coefficients[p]});
    }
    void CollectEntries(KVS::DynArray<LayeredGridRowEntry>& list, CellPair lo, CellPair hi) const override
    {
        Fail();
        for (int32_t p = 0; p < m_.N(); ++p)
            if (coefficients[p] != 0.0 && In(p, lo, hi)) {
                const Key4& k = m_.keys[p];
                KVS::Append(list, LayeredGridRowEntry{{k.i, k.j, k.layer}, coefficients[p]});
            }
        for (const Key4& k : extra)
            if (In(k, lo, hi))
                KVS::Append(list, LayeredGridRowEntry{{k.i, k.j, k.layer}, kExtraCoefficient});
    }
    void CollectEntries(KVS::DynArray<PieceRowEntry>& list, CellPair lo, CellPair hi) const override
    {
        Fail();
        for (int32_t p = 0; p < m_.N(); ++p)
            if (coefficients[p] != 0.0 && In(p, lo, hi))
                KVS::Append(list, PieceRowEntry{{m_.keys[p].i, m_.keys[p].j, m_.keys[p].c}, coefficients[p]});
    }
    void CollectEntries(KVS::DynArray<LayeredPieceRowEntry>& list, CellPair lo, CellPair hi) const override
    {
        Fail();
        for (int32_t p = 0; p < m_.N(); ++p)
            if (coefficients[p] != 0.0 && In(p, lo, hi)) {
                const Key4& k = m_.keys[p];
                KVS::Append(list, LayeredPieceRowEntry{{k.i, k.j, k.c, k.layer}, coefficients[p]});
            }
        for (const Key4& k : extra)
            if (In(k, lo, hi))
                KVS::Append(list, LayeredPieceRowEntry{{k.i, k.j, k.c, k.layer}, kExtraCoefficient});
    }
    double Value() const override { return value; }
    void SetValue(double x) override { value = x; }

    const Model& m_;
    std::vector<double> coefficients;
    double value;
    std::vector<Key4> extra;
    static constexpr double kExtraCoefficient = 0.5;
    bool failOnThirdCall = false;
    mutable int32_t calls = 0;

private:
    bool In(int32_t p, CellPair lo, CellPair hi) const { return In(m_.keys[p], lo, hi); }
    static bool In(const Key4& k, CellPair lo, CellPair hi)
    {
        return k.i >= lo.row && k.i < hi.row && k.j >= lo.col && k.j < hi.col;
    }
    void Fail() const
    {
        if (failOnThirdCall && calls++ == 2)
            throw GTSR::Exeptions::EInvalidParam();
    }
};

// A row over the unknowns of the cells within `reach` of `centre`.
TestRow MakeRow(const Model& m, CellPair centre, int32_t reach, uint32_t seed)
{
    Random r(seed);
    std::vector<double> c(m.N(), 0.0);
    for (int32_t p = 0; p < m.N(); ++p)
        if (std::abs(m.keys[p].i - centre.row) <= reach && std::abs(m.keys[p].j - centre.col) <= reach)
            c[p] = r.Next();
    return TestRow(m, c, 3.0 * r.Next());
}

struct Group {
    std::vector<TestRow*> rows;
    std::vector<ConstraintCoupling> couplings;
    std::vector<double> multipliers;
};

// What both kinds' test systems share: the groups over the model.
struct GroupsOf {
    std::vector<Group> groups;

    int32_t GroupCount() const { return int32_t(groups.size()); }
    int32_t RowCount(int32_t g) const { return int32_t(groups.at(g).rows.size()); }
    int32_t Couplings(int32_t g) const { return int32_t(groups.at(g).couplings.size()); }
    void SetMultiplier(int32_t g, int32_t r, double x)
    {
        auto& mult = groups.at(g).multipliers;
        mult.resize(groups[g].rows.size(), std::nan(""));
        mult.at(r) = x;
    }
};

// What the systems of kinds 0 to 2 share: the keys are the model's, a fixed
// unknown answers Rhs with its fixed value and is never handed back.
template <class Interface>
class SystemOf : public Interface, public GroupsOf {
public:
    static constexpr bool kWritesFixed = false;

    explicit SystemOf(Model& m) : m_(m) {}

    int32_t Order() const override { return m_.order; }
    CellPair LowCorner() const override { return m_.lo; }
    CellPair HighCorner() const override { return m_.hi; }
    int32_t ConstraintGroupCount() const override { return GroupCount(); }
    int32_t ConstraintRowCount(int32_t g) const override { return RowCount(g); }
    int32_t CouplingCount(int32_t g) const override { return Couplings(g); }
    InProcess::InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const override { return *groups.at(g).rows.at(r); }
    void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t e) const override
    {
        out = groups.at(g).couplings.at(e);
    }
    double ConstraintRowValue(int32_t g, int32_t r) const override { return groups.at(g).rows.at(r)->value; }
    void SetConstraintRowValue(int32_t g, int32_t r, double x) override { SetMultiplier(g, r, x); }

protected:
    Model& m_;

    double Entry(const Key4& x, const Key4& y) const
    {
        m_.Query(x, y);
        return m_.A(m_.index.at(x), m_.index.at(y));
    }
    double RhsOf(const Key4& x) const
    {
        const int32_t p = m_.index.at(x);
        return m_.fixed[p] ? m_.fixedValue[p] : m_.b[p];
    }
    void Write(const Key4& x, double v)
    {
        const int32_t p = m_.index.at(x);
        m_.solution[p] = v;
        ++m_.writes[p];
        m_.offThread |= std::this_thread::get_id() != m_.thread;
    }
    bool Fixed(const Key4& x) const { return m_.fixed[m_.index.at(x)] != 0; }
};

Key4 ToKey4(const GridKey& k) { return Key4{k.i, k.j, 0, 0}; }
Key4 ToKey4(const LayeredGridKey& k) { return Key4{k.i, k.j, 0, k.layer}; }

class GridTestSystem final : public SystemOf<GridSystem> {
public:
    using SystemOf::SystemOf;

    double MatrixEntry(const GridKey& x, const GridKey& y) const override { return Entry(ToKey4(x), ToKey4(y)); }
    double Rhs(const GridKey& x) const override { return RhsOf(ToKey4(x)); }
    void SetSolution(const GridKey& x, double v) override { Write(ToKey4(x), v); }
    bool IsFixed(const GridKey& x) const override { return Fixed(ToKey4(x)); }
};

class LayeredGridTestSystem final : public SystemOf<LayeredGridSystem> {
public:
    using SystemOf::SystemOf;

    int32_t LayerCount() const override { return m_.layers; }
    double MatrixEntry(const LayeredGridKey& x, const LayeredGridKey& y) const override
    {
        return Entry(ToKey4(x), ToKey4(y));
    }
    double Rhs(const LayeredGridKey& x) const override { return RhsOf(ToKey4(x)); }
    void SetSolution(const LayeredGridKey& x, double v) override { Write(ToKey4(x), v); }
    bool IsFixed(const LayeredGridKey& x) const override { return Fixed(ToKey4(x)); }
};

class PieceSystem final : public PieceGridSystem, public GroupsOf {
public:
    static constexpr bool kWritesFixed = false;

    explicit PieceSystem(Model& m) : m_(m) {}

    int32_t Order() const override { return m_.order; }
    int32_t CellUnknownCount(CellPair cell) const override { return m_.count(cell.row, cell.col); }
    CellPair LowCorner() const override { return m_.lo; }
    CellPair HighCorner() const override { return m_.hi; }
    double MatrixEntry(const PieceKey& x, const PieceKey& y) const override
    {
        m_.Query(ToKey4(x), ToKey4(y));
        return m_.A(m_.index.at(ToKey4(x)), m_.index.at(ToKey4(y)));
    }
    double Rhs(const PieceKey& x) const override
    {
        const int32_t p = m_.index.at(ToKey4(x));
        return m_.fixed[p] ? m_.fixedValue[p] : m_.b[p];
    }
    void SetSolution(const PieceKey& x, double v) override
    {
        const int32_t p = m_.index.at(ToKey4(x));
        m_.solution[p] = v;
        ++m_.writes[p];
        m_.offThread |= std::this_thread::get_id() != m_.thread;
    }
    int32_t ConstraintGroupCount() const override { return GroupCount(); }
    int32_t ConstraintRowCount(int32_t g) const override { return RowCount(g); }
    int32_t CouplingCount(int32_t g) const override { return Couplings(g); }
    InProcess::InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const override { return *groups.at(g).rows.at(r); }
    void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t e) const override
    {
        out = groups.at(g).couplings.at(e);
    }
    double ConstraintRowValue(int32_t g, int32_t r) const override { return groups.at(g).rows.at(r)->value; }
    void SetConstraintRowValue(int32_t g, int32_t r, double x) override { SetMultiplier(g, r, x); }
    bool IsFixed(const PieceKey& x) const override { return m_.fixed[m_.index.at(ToKey4(x))] != 0; }

private:
    Model& m_;
};

class LayeredSystem final : public LayeredPieceGridSystem, public GroupsOf {
public:
    static constexpr bool kWritesFixed = true;

    explicit LayeredSystem(Model& m) : m_(m) {}

    int32_t Order() const override { return m_.order; }
    int32_t LayerCount() const override { return m_.layers; }
    int32_t CellUnknownCount(CellPair cell) const override { return m_.count(cell.row, cell.col); }
    CellPair LowCorner() const override { return m_.lo; }
    CellPair HighCorner() const override { return m_.hi; }
    double MatrixEntry(const LayeredPieceKey& x, const LayeredPieceKey& y) const override
    {
        m_.Query(ToKey4(x), ToKey4(y));
        return m_.A(m_.index.at(ToKey4(x)), m_.index.at(ToKey4(y)));
    }
    // Fixed keys keep FixedValue; their Rhs counts only where nothing is
    // fixed.
    double Rhs(const LayeredPieceKey& x) const override
    {
        const int32_t p = m_.index.at(ToKey4(x));
        return m_.fixed[p] ? kLayeredFixedRhs : m_.b[p];
    }
    void SetSolution(const LayeredPieceKey& x, double v) override
    {
        const int32_t p = m_.index.at(ToKey4(x));
        m_.solution[p] = v;
        ++m_.writes[p];
        m_.offThread |= std::this_thread::get_id() != m_.thread;
    }
    int32_t ConstraintGroupCount() const override { return GroupCount(); }
    int32_t ConstraintRowCount(int32_t g) const override { return RowCount(g); }
    int32_t CouplingCount(int32_t g) const override { return Couplings(g); }
    InProcess::InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const override { return *groups.at(g).rows.at(r); }
    void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t e) const override
    {
        out = groups.at(g).couplings.at(e);
    }
    double ConstraintRowValue(int32_t g, int32_t r) const override { return groups.at(g).rows.at(r)->value; }
    void SetConstraintRowValue(int32_t g, int32_t r, double x) override { SetMultiplier(g, r, x); }
    int32_t LayerOf(const LayeredPieceKey& x) const override
    {
        return layerOf.empty() ? x.layer : layerOf[m_.index.at(ToKey4(x))];
    }
    double ReferenceValue(const LayeredPieceKey& x) const override
    {
        return shift.empty() ? 0.0 : shift[m_.index.at(ToKey4(x))];
    }
    bool IsFixed(const LayeredPieceKey& x) const override { return m_.fixed[m_.index.at(ToKey4(x))] != 0; }
    double FixedValue(const LayeredPieceKey& x) const override { return m_.fixedValue[m_.index.at(ToKey4(x))]; }

    // Per key of the model, when not empty.
    std::vector<int32_t> layerOf;
    std::vector<double> shift;

private:
    Model& m_;
};

// Kind 3's keys that stand for other keys' unknowns: per key of the model
// the key whose unknown it uses (a key of the same cell and piece) and its
// shift from it. Of the keys on one unknown the last in the model's order
// (the highest layer) decides whether it is fixed, and at which value.
struct Sharing {
    std::vector<int32_t> unknownOf;
    std::vector<double> shift;
};

// The dense saddle-point system [A R'; R K] [x; l] = [b; v] over the free
// unknowns, fixed ones moved to the right, solved in long double. With a
// sharing the matrix is gathered through x = P u + s (P taking every key to
// the unknown it uses, s the shifts of the keys on free unknowns and the
// fixed values of the others): P'AP u + (RP)' l = P'(b - A s),
// RP u + K l = v - R s.
struct Reference {
    std::vector<double> x;      // every key (those on fixed unknowns at their values)
    std::vector<double> lambda; // per row
    std::vector<char> onFixed;  // per key: its unknown is fixed
};

Reference DenseSolve(const Model& m, const std::vector<const TestRow*>& rows,
                     const std::vector<std::vector<long double>>& k, bool allFree = false,
                     const Sharing* sharing = nullptr)
{
    const int32_t keys = m.N();
    std::vector<int32_t> unknownOf(keys);
    std::vector<int32_t> decider(keys, -1);
    for (int32_t p = 0; p < keys; ++p) {
        unknownOf[p] = sharing ? sharing->unknownOf[p] : p;
        decider[unknownOf[p]] = p;
    }
    std::vector<int32_t> slot(keys, -1); // per unknown its place among the free ones
    std::vector<int32_t> free;
    for (int32_t u = 0; u < keys; ++u)
        if (decider[u] >= 0 && (allFree || !m.fixed[decider[u]])) {
            slot[u] = int32_t(free.size());
            free.push_back(u);
        }
    Reference ref;
    std::vector<long double> s0(keys);
    for (int32_t p = 0; p < keys; ++p) {
        const int32_t u = unknownOf[p];
        ref.onFixed.push_back(slot[u] < 0);
        s0[p] = slot[u] < 0 ? m.fixedValue[decider[u]] : sharing ? sharing->shift[p] : 0.0;
    }
    const size_t f = free.size(), nr = rows.size(), n = f + nr;
    std::vector<std::vector<long double>> s(n, std::vector<long double>(n + 1, 0.0L));
    for (int32_t p = 0; p < keys; ++p) {
        const int32_t r = slot[unknownOf[p]];
        if (r < 0)
            continue;
        long double rhs = m.b[p];
        for (int32_t q = 0; q < keys; ++q) {
            rhs -= (long double)m.A(p, q) * s0[q];
            if (slot[unknownOf[q]] >= 0)
                s[r][slot[unknownOf[q]]] += m.A(p, q);
        }
        s[r][n] += rhs;
        for (size_t t = 0; t < nr; ++t) {
            s[r][f + t] += rows[t]->coefficients[p];
            s[f + t][r] += rows[t]->coefficients[p];
        }
    }
    for (size_t t = 0; t < nr; ++t) {
        for (size_t u = 0; u < nr; ++u)
            s[f + t][f + u] = k[t][u];
        long double v = rows[t]->value;
        for (int32_t q = 0; q < keys; ++q)
            v -= (long double)rows[t]->coefficients[q] * s0[q];
        s[f + t][n] = v;
    }
    for (size_t c = 0; c < n; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(s[r][c]) > std::fabs(s[pivot][c]))
                pivot = r;
        std::swap(s[c], s[pivot]);
        for (size_t r = c + 1; r < n; ++r) {
            const long double q = s[r][c] / s[c][c];
            for (size_t x = c; x <= n; ++x)
                s[r][x] -= q * s[c][x];
        }
    }
    std::vector<long double> y(n);
    for (size_t c = n; c-- > 0;) {
        long double v = s[c][n];
        for (size_t x = c + 1; x < n; ++x)
            v -= s[c][x] * y[x];
        y[c] = v / s[c][c];
    }
    for (int32_t p = 0; p < keys; ++p) {
        const int32_t r = slot[unknownOf[p]];
        ref.x.push_back(double(r < 0 ? s0[p] : y[r] + s0[p]));
    }
    for (size_t t = 0; t < nr; ++t)
        ref.lambda.push_back(double(y[f + t]));
    return ref;
}

// The rows of the system's groups, then the added rows, with the block K of
// the groups' couplings (b <= a only, mirrored).
template <class System>
Reference ExpectedFor(const Model& m, const System& sys, const std::vector<const TestRow*>& added,
                      const Sharing* sharing)
{
    std::vector<const TestRow*> rows;
    std::vector<size_t> starts;
    for (const Group& g : sys.groups) {
        starts.push_back(rows.size());
        rows.insert(rows.end(), g.rows.begin(), g.rows.end());
    }
    rows.insert(rows.end(), added.begin(), added.end());
    std::vector<std::vector<long double>> k(rows.size(), std::vector<long double>(rows.size(), 0.0L));
    for (size_t g = 0; g < sys.groups.size(); ++g)
        for (const ConstraintCoupling& c : sys.groups[g].couplings)
            if (c.b <= c.a) {
                k[starts[g] + c.a][starts[g] + c.b] += c.value;
                if (c.a != c.b)
                    k[starts[g] + c.b][starts[g] + c.a] += c.value;
            }
    return DenseSolve(m, rows, k, false, sharing);
}

// Every free unknown written once with the reference value; a fixed one
// not at all in kinds 0 to 2, once with its fixed value in kind 3; the
// groups' multipliers and the added rows' values as the reference has them.
template <class System, class Solver>
void ExpectSolved(const Model& m, const System& sys, const Solver& solver, const std::vector<const TestRow*>& added,
                  const Sharing* sharing = nullptr)
{
    const Reference ref = ExpectedFor(m, sys, added, sharing);
    for (int32_t p = 0; p < m.N(); ++p) {
        if (ref.onFixed[p]) {
            if constexpr (!System::kWritesFixed) {
                EXPECT_EQ(m.writes[p], 0) << p;
            } else {
                EXPECT_EQ(m.writes[p], 1) << p;
                EXPECT_EQ(m.solution[p], ref.x[p]) << p;
            }
            continue;
        }
        EXPECT_EQ(m.writes[p], 1) << p;
        EXPECT_NEAR(m.solution[p], ref.x[p], kTolerance) << p;
    }
    size_t t = 0;
    for (const Group& g : sys.groups)
        for (size_t r = 0; r < g.rows.size(); ++r, ++t)
            EXPECT_NEAR(g.multipliers.at(r), ref.lambda[t], kTolerance) << "group row " << t;
    for (size_t a = 0; a < added.size(); ++a, ++t)
        EXPECT_NEAR(solver.ConstraintValue(int32_t(a)), ref.lambda[t], kTolerance) << "added row " << a;
}

// Each pair of unknowns within reach of which one is free asked once, no
// other pair ever.
void ExpectEachPairQueriedOnce(const Model& m)
{
    int32_t asked = 0;
    for (int32_t p = 0; p < m.N(); ++p)
        for (int32_t q = p; q < m.N(); ++q) {
            const auto it = m.queries.find({p, q});
            const int32_t got = it == m.queries.end() ? 0 : it->second;
            const int32_t want = m.Near(p, q) && (!m.fixed[p] || !m.fixed[q]) ? 1 : 0;
            ASSERT_EQ(got, want) << p << " " << q;
            asked += got;
        }
    EXPECT_GT(asked, m.N());
}

int32_t OnePerCell(int32_t, int32_t) { return 1; }

struct GridAccess {
    using System = GridTestSystem;
    static GridActiveSet& Set(InProcessTreeSolver& s) { return s.GridActiveSetInterface(); }
    static UnconstrainedSolveInterface<GridSystem>& Unconstrained(InProcessTreeSolver& s)
    {
        return s.GridUnconstrained();
    }
    static const SolverState& State(const InProcessTreeSolver& s) { return s.GridState(); }
    static Model MakeTestModel(bool withFixed) { return MakeModel(3, 1, CellPair{10, 13}, 31, withFixed, OnePerCell); }
};
struct LayeredGridAccess {
    using System = LayeredGridTestSystem;
    static LayeredGridActiveSet& Set(InProcessTreeSolver& s) { return s.LayeredGridActiveSetInterface(); }
    static UnconstrainedSolveInterface<LayeredGridSystem>& Unconstrained(InProcessTreeSolver& s)
    {
        return s.LayeredGridUnconstrained();
    }
    static const SolverState& State(const InProcessTreeSolver& s) { return s.LayeredGridState(); }
    static Model MakeTestModel(bool withFixed) { return MakeModel(3, 3, CellPair{8, 9}, 37, withFixed, OnePerCell); }
};
struct PieceAccess {
    using System = PieceSystem;
    static UnconstrainedSolveInterface<PieceGridSystem>& Unconstrained(InProcessTreeSolver& s)
    {
        return s.PieceUnconstrained();
    }
    static PieceActiveSet& Set(InProcessTreeSolver& s) { return s.PieceActiveSetInterface(); }
    static const SolverState& State(const InProcessTreeSolver& s) { return s.PieceState(); }
    static Model MakeTestModel(bool withFixed) { return MakeModel(3, 1, CellPair{10, 13}, 11, withFixed); }
};
struct LayeredAccess {
    using System = LayeredSystem;
    static UnconstrainedSolveInterface<LayeredPieceGridSystem>& Unconstrained(InProcessTreeSolver& s)
    {
        return s.LayeredPieceUnconstrained();
    }
    static LayeredPieceActiveSet& Set(InProcessTreeSolver& s) { return s.LayeredPieceActiveSetInterface(); }
    static const SolverState& State(const InProcessTreeSolver& s) { return s.LayeredPieceState(); }
    static Model MakeTestModel(bool withFixed) { return MakeModel(3, 2, CellPair{8, 9}, 23, withFixed); }
};

template <class T>
class KindTest : public ::testing::Test {};
using Kinds = ::testing::Types<GridAccess, LayeredGridAccess, PieceAccess, LayeredAccess>;
TYPED_TEST_SUITE(KindTest, Kinds);

void CountRowEntries(const TreeNode& t, std::vector<int32_t>& counts)
{
    counts.push_back(t.constraintRows.count);
    if (t.left)
        CountRowEntries(*t.left, counts);
    if (t.right)
        CountRowEntries(*t.right, counts);
}

TYPED_TEST(KindTest, MatchesTheDenseReferenceThroughAddRemoveAndResolve)
{
    Model m = TypeParam::MakeTestModel(true);
    typename TypeParam::System sys(m);
    TestRow g0a = MakeRow(m, CellPair{1, 1}, 1, 101), g0b = MakeRow(m, CellPair{4, 5}, 2, 102);
    TestRow g1 = MakeRow(m, CellPair{6, 2}, 1, 103);
    sys.groups.push_back(Group{{&g0a, &g0b}, {{1, 0, 0.05}, {0, 1, 7.0}}, {}});
    sys.groups.push_back(Group{{&g1}, {{0, 0, 0.02}}, {}});
    InProcessTreeSolver solver;
    auto& set = TypeParam::Set(solver);
    SilentStageProgress silent;

    set.Solve(sys, silent, 0.0, 1.0);
    ExpectEachPairQueriedOnce(m);
    ExpectSolved(m, sys, set, {});
    // The tree is cut, so rows and couplings cross nodes.
    ASSERT_TRUE(TypeParam::State(solver).root->left);

    TestRow corner = MakeRow(m, CellPair{0, 0}, 1, 201), middle = MakeRow(m, CellPair{4, 4}, 1, 202);
    TestRow wide = MakeRow(m, CellPair{5, 6}, 3, 203);
    for (TestRow* r : {&corner, &middle, &wide})
        ASSERT_TRUE(set.AddConstraintRow(sys, *r));
    // A row on fixed unknowns only is refused and leaves nothing behind.
    std::vector<double> onFixed(m.N(), 0.0);
    for (int32_t p = 0; p < m.N(); ++p)
        if (m.fixed[p]) {
            onFixed[p] = 1.5;
            break;
        }
    TestRow fixedOnly(m, onFixed, 1.0);
    EXPECT_FALSE(set.AddConstraintRow(sys, fixedOnly));

    // Rows on one node's unknowns are eliminated at that node, so the nodes
    // above it are factorised again: the matrix is read once more, each pair
    // once; rows through the tree alone leave the factor as it is.
    m.queries.clear();
    m.ClearWrites();
    set.Resolve(sys, silent, 0.0, 1.0);
    if (TypeParam::State(solver).localRows > 0)
        ExpectEachPairQueriedOnce(m);
    else
        EXPECT_TRUE(m.queries.empty());
    ExpectSolved(m, sys, set, {&corner, &middle, &wide});

    set.RemoveConstraintRow(0);
    m.ClearWrites();
    set.Resolve(sys, silent, 0.0, 1.0);
    ExpectSolved(m, sys, set, {&middle, &wide});

    TestRow late = MakeRow(m, CellPair{2, 7}, 2, 204);
    ASSERT_TRUE(set.AddConstraintRow(sys, late));
    set.RemoveConstraintRow(1);
    m.ClearWrites();
    set.Resolve(sys, silent, 0.0, 1.0);
    ExpectSolved(m, sys, set, {&middle, &late});

    // A new Solve starts over from the system's own rows.
    m.ClearWrites();
    set.Solve(sys, silent, 0.0, 1.0);
    ExpectSolved(m, sys, set, {});
    EXPECT_FALSE(m.offThread);
    EXPECT_EQ(TypeParam::State(solver).valueStack.count, 0);
    EXPECT_EQ(TypeParam::State(solver).blockRows.count, 3);
}

// The AVX kernels, when asked for, solve through the same contracts; a
// solver asked for the SSE2 ones, or built without a choice, never uses them.
TYPED_TEST(KindTest, TheAvxKernelsWhenAskedForMatchTheDenseReference)
{
    EXPECT_FALSE(InProcessTreeSolver().UsesAvx());
    EXPECT_FALSE(InProcessTreeSolver(false).UsesAvx());
    InProcessTreeSolver solver(true);
    ASSERT_EQ(solver.UsesAvx(), IsAvxUsable());
    if (!IsAvxUsable())
        GTEST_SKIP() << "no AVX on this processor";
    Model m = TypeParam::MakeTestModel(true);
    typename TypeParam::System sys(m);
    TestRow g0 = MakeRow(m, CellPair{1, 2}, 2, 501);
    sys.groups.push_back(Group{{&g0}, {{0, 0, 0.03}}, {}});
    auto& set = TypeParam::Set(solver);
    SilentStageProgress silent;
    set.Solve(sys, silent, 0.0, 1.0);
    ExpectSolved(m, sys, set, {});
    ASSERT_TRUE(TypeParam::State(solver).root);

    TestRow added = MakeRow(m, CellPair{5, 4}, 1, 502);
    ASSERT_TRUE(set.AddConstraintRow(sys, added));
    m.ClearWrites();
    set.Resolve(sys, silent, 0.0, 1.0);
    ExpectSolved(m, sys, set, {&added});
}

TYPED_TEST(KindTest, AFailedInsertionLeavesTheSolverAsItWas)
{
    Model m = TypeParam::MakeTestModel(false);
    typename TypeParam::System sys(m);
    TestRow base = MakeRow(m, CellPair{3, 3}, 1, 301);
    sys.groups.push_back(Group{{&base}, {}, {}});
    InProcessTreeSolver solver;
    auto& set = TypeParam::Set(solver);
    SilentStageProgress silent;
    set.Solve(sys, silent, 0.0, 1.0);

    // Touches every node, so the third node it reaches throws.
    TestRow failing = MakeRow(m, CellPair{4, 4}, 20, 302);
    failing.failOnThirdCall = true;
    EXPECT_THROW(set.AddConstraintRow(sys, failing), GTSR::Exeptions::EInvalidParam);
    EXPECT_EQ(failing.calls, 3);
    const SolverState& state = TypeParam::State(solver);
    std::vector<int32_t> counts;
    CountRowEntries(*state.root, counts);
    EXPECT_EQ(counts, std::vector<int32_t>(counts.size(), 1));
    EXPECT_EQ(state.blockRows.count, 1);
    EXPECT_EQ(state.valueStack.count, 0);

    TestRow good = MakeRow(m, CellPair{1, 6}, 2, 303);
    ASSERT_TRUE(set.AddConstraintRow(sys, good));
    m.ClearWrites();
    set.Resolve(sys, silent, 0.0, 1.0);
    ExpectSolved(m, sys, set, {&good});
}

TYPED_TEST(KindTest, UnconstrainedSolveIgnoresGroupsAndFixedUnknowns)
{
    Model m = TypeParam::MakeTestModel(true);
    typename TypeParam::System sys(m);
    TestRow base = MakeRow(m, CellPair{3, 3}, 1, 401);
    sys.groups.push_back(Group{{&base}, {}, {}});
    InProcessTreeSolver solver;
    TypeParam::Unconstrained(solver).SolveUnconstrained(sys);
    EXPECT_TRUE(sys.groups[0].multipliers.empty());
    // Kind 0 has no unconstrained solve.
    if constexpr (std::is_same_v<TypeParam, GridAccess>) {
        EXPECT_EQ(std::count(m.writes.begin(), m.writes.end(), 0), m.N());
        EXPECT_FALSE(TypeParam::State(solver).root);
        return;
    }
    // Every unknown free, with the right-hand side the system answers.
    Model all = m;
    for (int32_t p = 0; p < m.N(); ++p)
        if (m.fixed[p])
            all.b[p] = std::is_same_v<TypeParam, LayeredAccess> ? kLayeredFixedRhs : m.fixedValue[p];
    const Reference ref = DenseSolve(all, {}, {}, true);
    for (int32_t p = 0; p < m.N(); ++p) {
        EXPECT_EQ(m.writes[p], 1) << p;
        EXPECT_NEAR(m.solution[p], ref.x[p], kTolerance) << p;
    }
}

TYPED_TEST(KindTest, RefusalsAndTheRangeOfConstraintValue)
{
    Model m = TypeParam::MakeTestModel(false);
    typename TypeParam::System sys(m);
    InProcessTreeSolver solver;
    auto& set = TypeParam::Set(solver);
    SilentStageProgress silent;
    for (const int32_t order : {1, 0, -2}) {
        m.order = order;
        EXPECT_THROW(set.Solve(sys, silent, 0.0, 1.0), GTSR::Exeptions::EInvalidParam) << order;
    }
    m.order = 3;
    set.Solve(sys, silent, 0.0, 1.0);
    EXPECT_THROW(set.ConstraintValue(0), KVS::ERange);
    TestRow row = MakeRow(m, CellPair{2, 2}, 1, 501);
    ASSERT_TRUE(set.AddConstraintRow(sys, row));
    set.Resolve(sys, silent, 0.0, 1.0);
    EXPECT_TRUE(std::isfinite(set.ConstraintValue(0)));
    EXPECT_THROW(set.ConstraintValue(1), KVS::ERange);
    EXPECT_THROW(set.ConstraintValue(-1), KVS::ERange);

    // A multiple of a present row would make the block singular: it adds
    // nothing, so it is left inert (multiplier 0, out of the factor), and
    // the solution meets it with the row it repeats.
    std::vector<double> triple = row.coefficients;
    for (double& c : triple)
        c *= 3.0;
    TestRow repeated(m, triple, 3.0 * row.value);
    ASSERT_TRUE(set.AddConstraintRow(sys, repeated));
    EXPECT_NO_THROW(set.Resolve(sys, silent, 0.0, 1.0));
    EXPECT_EQ(set.ConstraintValue(1), 0.0);
    EXPECT_FALSE(set.FindMissedRow(sys, 1e-9).missed);
}

TYPED_TEST(KindTest, AProgressItemThatAsksToStopEndsTheSolve)
{
    class Stopping final : public StageProgress {
    public:
        bool IsDue() override { return true; }
        bool Report(double) override { return true; }
        uint32_t Interval() override { return 0; }
    };
    Model m = TypeParam::MakeTestModel(true);
    typename TypeParam::System sys(m);
    InProcessTreeSolver solver;
    auto& set = TypeParam::Set(solver);
    Stopping stop;
    SilentStageProgress silent;
    EXPECT_THROW(set.Solve(sys, stop, 0.0, 1.0), GTSR::Exeptions::EAborted);
    m.ClearWrites();
    set.Solve(sys, silent, 0.0, 1.0);
    ExpectSolved(m, sys, set, {});
    TestRow row = MakeRow(m, CellPair{2, 2}, 1, 601);
    ASSERT_TRUE(set.AddConstraintRow(sys, row));
    EXPECT_THROW(set.Resolve(sys, stop, 0.0, 1.0), GTSR::Exeptions::EAborted);
}

// A negative diagonal entry: the pivots before it never read it, so the
// factorisation stops at that unknown, and the failure names its cell and
// layer (its last piece and layer where the kind has several).
TYPED_TEST(KindTest, ANegativeDiagonalStopsTheFactorisationAtItsCellAndLayer)
{
    for (const CellPair cell : {CellPair{5, 3}, CellPair{1, 7}}) {
        SCOPED_TRACE(testing::Message() << "cell " << cell.row << "," << cell.col);
        Model m = TypeParam::MakeTestModel(false);
        const int32_t pieces = m.count(cell.row, cell.col);
        ASSERT_GT(pieces, 0);
        const Key4 key{cell.row, cell.col, pieces - 1, m.layers - 1};
        const int32_t p = m.index.at(key);
        const double diagonal = m.A(p, p);
        m.A(p, p) = -1e6;
        typename TypeParam::System sys(m);
        InProcessTreeSolver solver;
        auto& set = TypeParam::Set(solver);
        SilentStageProgress silent;
        const auto expectPlace = [&](auto&& call) {
            try {
                call();
                ADD_FAILURE() << "solved";
            } catch (const GTSR::Exeptions::ECalcImpossible& e) {
                ASSERT_TRUE(e.place.Known());
                EXPECT_EQ(e.place.row, key.i);
                EXPECT_EQ(e.place.col, key.j);
                EXPECT_EQ(e.place.layer, key.layer);
            }
        };
        expectPlace([&] { set.Solve(sys, silent, 0.0, 1.0); });
        // The same solver takes the mended system.
        m.A(p, p) = diagonal;
        set.Solve(sys, silent, 0.0, 1.0);
        ExpectSolved(m, sys, set, {});
    }
}

// Kind 3 keys that use another layer's unknown of their cell and piece, or
// are shifted from it: all layers onto layer 0, layers 0 and 1 swapped, layer
// 2 onto layer 1, and keys of their own, cell by cell; shifts of distinct
// sizes on two keys in three. Fixed keys fall at random, so some unknowns are
// fixed and some keys that share one disagree on being fixed.
struct SharingCase {
    const char* name;
    bool share;
    bool shift;
};

Sharing MakeSharing(const Model& m, const SharingCase& c, LayeredSystem& sys)
{
    Sharing sh;
    Random r(77);
    for (int32_t p = 0; p < m.N(); ++p) {
        Key4 k = m.keys[p];
        const int32_t own = k.layer;
        switch (c.share ? (k.i * 5 + k.j * 3 + k.c) % 4 : 0) {
        case 1:
            k.layer = 0;
            break;
        case 2:
            k.layer = own < 2 ? 1 - own : own;
            break;
        case 3:
            k.layer = own == 2 ? 1 : own;
            break;
        default:
            break;
        }
        sys.layerOf.push_back(k.layer);
        sh.unknownOf.push_back(m.index.at(k));
        sh.shift.push_back(c.shift && p % 3 != 0 ? 1.5 * r.Next() : 0.0);
    }
    sys.shift = sh.shift;
    return sh;
}

TEST(InProcessTreeSolverTest, SharedAndShiftedKeysMatchTheDenseReference)
{
    const SharingCase cases[] = {
        {"shared and shifted", true, true},
        {"shifted only", false, true},
        {"shared only", true, false},
    };
    for (const SharingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Model m = MakeModel(3, 3, CellPair{8, 9}, 41, true);
        // The right-hand side the system answers for a fixed key, which
        // counts where the key's unknown is free.
        for (int32_t p = 0; p < m.N(); ++p)
            if (m.fixed[p])
                m.b[p] = kLayeredFixedRhs;
        LayeredSystem sys(m);
        const Sharing sharing = MakeSharing(m, c, sys);
        if (c.share) {
            // Keys that disagree on an unknown, and fixed shared unknowns.
            int32_t disagree = 0, fixedShared = 0;
            for (int32_t p = 0; p < m.N(); ++p)
                for (int32_t q = p + 1; q < m.N(); ++q)
                    if (sharing.unknownOf[p] == sharing.unknownOf[q]) {
                        disagree += m.fixed[p] != m.fixed[q];
                        fixedShared += m.fixed[q];
                    }
            ASSERT_GT(disagree, 0);
            ASSERT_GT(fixedShared, 0);
        }
        TestRow g0a = MakeRow(m, CellPair{1, 1}, 1, 111), g0b = MakeRow(m, CellPair{5, 6}, 2, 112);
        sys.groups.push_back(Group{{&g0a, &g0b}, {{1, 0, 0.04}}, {}});
        InProcessTreeSolver solver;
        auto& set = solver.LayeredPieceActiveSetInterface();
        SilentStageProgress silent;

        set.Solve(sys, silent, 0.0, 1.0);
        ExpectSolved(m, sys, set, {}, &sharing);
        ASSERT_TRUE(solver.LayeredPieceState().root->left);
        // The shifts' couplings are asked within the reach only.
        for (const auto& [pair, count] : m.queries)
            ASSERT_TRUE(m.Near(pair.first, pair.second)) << pair.first << " " << pair.second;

        TestRow corner = MakeRow(m, CellPair{0, 0}, 1, 211), middle = MakeRow(m, CellPair{4, 4}, 1, 212);
        TestRow wide = MakeRow(m, CellPair{3, 6}, 3, 213);
        for (TestRow* r : {&corner, &middle, &wide})
            ASSERT_TRUE(set.AddConstraintRow(sys, *r));
        m.ClearWrites();
        set.Resolve(sys, silent, 0.0, 1.0);
        ExpectSolved(m, sys, set, {&corner, &middle, &wide}, &sharing);

        set.RemoveConstraintRow(0);
        m.ClearWrites();
        set.Resolve(sys, silent, 0.0, 1.0);
        ExpectSolved(m, sys, set, {&middle, &wide}, &sharing);

        // The same system with every key its own again is solved from the
        // system itself.
        sys.layerOf.clear();
        sys.shift.clear();
        m.ClearWrites();
        set.Solve(sys, silent, 0.0, 1.0);
        ExpectSolved(m, sys, set, {});
    }
}

TEST(InProcessTreeSolverTest, LayerCountsAndLayerTablesTheSolverRefuses)
{
    Model m = MakeModel(3, 2, CellPair{4, 4}, 7, false);
    LayeredSystem sys(m);
    LayeredGridTestSystem grid(m);
    InProcessTreeSolver solver;
    SilentStageProgress silent;
    for (const int32_t layers : {0, LayeredPieceGridKind::kLayerStride + 1}) {
        m.layers = layers;
        EXPECT_THROW(solver.LayeredPieceSolve().SolveOnce(sys, silent, 0.0, 1.0), GTSR::Exeptions::EInvalidParam)
            << layers;
    }
    for (const int32_t layers : {0, -1}) {
        m.layers = layers;
        EXPECT_THROW(solver.LayeredGridSolve().SolveOnce(grid, silent, 0.0, 1.0), GTSR::Exeptions::EInvalidParam)
            << layers;
    }
    m.layers = 2;
    // A key whose unknown would lie in a layer the system does not have.
    for (const int32_t bad : {2, -1}) {
        sys.layerOf.assign(m.N(), 0);
        for (int32_t p = 0; p < m.N(); ++p)
            sys.layerOf[p] = m.keys[p].layer;
        sys.layerOf[size_t(m.N() / 2)] = bad;
        EXPECT_THROW(solver.LayeredPieceSolve().SolveOnce(sys, silent, 0.0, 1.0), KVS::EInternal) << bad;
    }
}

// The most layers the stride holds: every slot of a piece's stride is a
// layer, so piece c's last layer sits right below piece c + 1's first. A row
// on the top layer alone and one across every layer, fixed keys on any
// layer.
TEST(InProcessTreeSolverTest, AsManyLayersAsTheStrideSolveAsTheDenseReference)
{
    const int32_t layers = LayeredPieceGridKind::kLayerStride;
    Model m = MakeModel(3, layers, CellPair{3, 4}, 53, true);
    int32_t twoPieces = 0, fixedTop = 0;
    for (int32_t p = 0; p < m.N(); ++p) {
        twoPieces += m.keys[p].c == 1;
        fixedTop += m.fixed[p] && m.keys[p].layer == layers - 1;
    }
    ASSERT_GT(twoPieces, 0);
    ASSERT_GT(fixedTop, 0);
    LayeredSystem sys(m);
    TestRow across = MakeRow(m, CellPair{2, 2}, 1, 121);
    std::vector<double> top(size_t(m.N()), 0.0);
    for (int32_t p = 0; p < m.N(); ++p)
        if (m.keys[p].layer == layers - 1 && m.keys[p].i <= 1 && !m.fixed[p])
            top[p] = 0.25 + 0.125 * m.keys[p].j;
    TestRow onTop(m, top, -0.75);
    sys.groups.push_back(Group{{&across}, {{0, 0, 0.03}}, {}});
    InProcessTreeSolver solver;
    auto& set = solver.LayeredPieceActiveSetInterface();
    SilentStageProgress silent;

    set.Solve(sys, silent, 0.0, 1.0);
    ExpectSolved(m, sys, set, {});
    ASSERT_TRUE(set.AddConstraintRow(sys, onTop));
    m.ClearWrites();
    set.Resolve(sys, silent, 0.0, 1.0);
    ExpectSolved(m, sys, set, {&onTop});
}

// A row whose one entry lies at cell (1, 1), piece 0, on `layer`.
TestRow LayerRow(const Model& m, int32_t layer)
{
    TestRow row(m, std::vector<double>(size_t(m.N()), 0.0), 1.0);
    row.extra.push_back(Key4{1, 1, 0, layer});
    return row;
}

// A row entry on a layer the system lacks, added or among the system's own
// rows, in kind 1, in kind 3 read directly (where a layer below the stride
// still names one of the cell's slots) and in kind 3 through the sharing.
TEST(InProcessTreeSolverTest, ARowEntryOnALayerTheSystemLacksIsRefused)
{
    // Two pieces per cell, so that kind 3 has room in its strides above the
    // system's layers.
    Model m = MakeModel(3, 2, CellPair{4, 4}, 9, false, [](int32_t, int32_t) { return 2; });
    LayeredGridTestSystem grid(m);
    LayeredSystem direct(m), shared(m);
    // Layer 1 onto layer 0 in every cell: the tree reads kind 3 through
    // the sharing.
    shared.layerOf.assign(size_t(m.N()), 0);
    InProcessTreeSolver solver, sharedSolver;
    LayeredGridActiveSet& kind1 = solver.LayeredGridActiveSetInterface();
    LayeredPieceActiveSet& kind3 = solver.LayeredPieceActiveSetInterface();
    LayeredPieceActiveSet& kind3Shared = sharedSolver.LayeredPieceActiveSetInterface();
    SilentStageProgress silent;
    kind1.Solve(grid, silent, 0.0, 1.0);
    kind3.Solve(direct, silent, 0.0, 1.0);
    kind3Shared.Solve(shared, silent, 0.0, 1.0);
    const int32_t stride = LayeredPieceGridKind::kLayerStride;
    const int32_t strayLayers[] = {2, stride - 1, stride, -1};
    for (const int32_t layer : strayLayers) {
        const TestRow row = LayerRow(m, layer);
        EXPECT_THROW(kind1.AddConstraintRow(grid, row), KVS::ERange) << layer;
        EXPECT_THROW(kind3.AddConstraintRow(direct, row), KVS::ERange) << layer;
        EXPECT_THROW(kind3Shared.AddConstraintRow(shared, row), KVS::ERange) << layer;
    }
    // The solvers go on as before.
    const TestRow good = LayerRow(m, 1);
    EXPECT_TRUE(kind1.AddConstraintRow(grid, good));
    EXPECT_TRUE(kind3.AddConstraintRow(direct, good));
    EXPECT_TRUE(kind3Shared.AddConstraintRow(shared, good));

    for (const int32_t layer : strayLayers) {
        TestRow row = LayerRow(m, layer);
        for (GroupsOf* sys : std::initializer_list<GroupsOf*>{&grid, &direct, &shared})
            sys->groups = {Group{{&row}, {}, {}}};
        EXPECT_THROW(kind1.Solve(grid, silent, 0.0, 1.0), KVS::ERange) << layer;
        EXPECT_THROW(kind3.Solve(direct, silent, 0.0, 1.0), KVS::ERange) << layer;
        EXPECT_THROW(kind3Shared.Solve(shared, silent, 0.0, 1.0), KVS::ERange) << layer;
    }
}

TEST(InProcessTreeSolverTest, SolveForRhsGivesNothing)
{
    Model m = MakeModel(3, 2, CellPair{4, 4}, 7, false);
    GridTestSystem grid(m);
    LayeredGridTestSystem layeredGrid(m);
    PieceSystem piece(m);
    LayeredSystem layered(m);
    InProcessTreeSolver solver;
    for (const RhsSolutions& got :
         {solver.GridSolve().SolveForRhs(grid), solver.LayeredGridSolve().SolveForRhs(layeredGrid),
          solver.PieceSolve().SolveForRhs(piece), solver.LayeredPieceSolve().SolveForRhs(layered)}) {
        EXPECT_EQ(got.values, nullptr);
        EXPECT_EQ(got.count, 0);
    }
}

// One unknown with A = [a], right-hand side b and one equality row r x = v:
// the block pivot is -r^2/a (sign -1) and the multiplier
// (v - r b / a) / (-r^2 / a).
TEST(InProcessTreeSolverTest, OneEqualityRowOnOneUnknown)
{
    Model m = MakeModel(2, 1, CellPair{1, 1}, 1, false, [](int32_t, int32_t) { return 1; });
    const double a = 4.0, b = 2.0, r = 0.5, v = 3.0;
    m.A(0, 0) = a;
    m.b[0] = b;
    PieceSystem sys(m);
    TestRow row(m, {r}, v);
    sys.groups.push_back(Group{{&row}, {}, {}});
    InProcessTreeSolver solver;
    SilentStageProgress silent;
    solver.PieceSolve().SolveOnce(sys, silent, 0.0, 1.0);
    EXPECT_EQ(solver.PieceState().signs.items[0], -1.0);
    EXPECT_NEAR(sys.groups[0].multipliers.at(0), (v - r * b / a) / (-r * r / a), 1e-12);
    EXPECT_NEAR(m.solution[0], v / r, 1e-12);
}

struct CutCase {
    const char* name;
    int32_t order;
    CellPair high;
    bool cut;
    bool leafChildren;
    CellPair sepLow, sepHigh, leftHigh, rightLow;
};

TEST(InProcessTreeSolverTest, TheWindowIsCutByBandsOfOrderMinusOneCells)
{
    const CutCase cases[] = {
        // Ej > Ei: across j, h = (5 - 1) / 2 = 2.
        {"3x5, g 1", 2, {3, 5}, true, false, {0, 2}, {3, 3}, {3, 2}, {0, 3}},
        // A square box is cut across i.
        {"6x6, g 1", 2, {6, 6}, true, false, {2, 0}, {3, 6}, {2, 6}, {3, 0}},
        // An extent of exactly 3g: three parts of g cells.
        {"6x2, g 2", 3, {6, 2}, true, true, {2, 0}, {4, 2}, {2, 2}, {4, 0}},
        // Below 3g: one leaf over the whole window.
        {"5x2, g 2", 3, {5, 2}, false, false, {0, 0}, {5, 2}, {}, {}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Model m = MakeModel(c.order, 1, c.high, 5, false, [](int32_t, int32_t) { return 1; });
        PieceSystem sys(m);
        InProcessTreeSolver solver;
        SilentStageProgress silent;
        solver.PieceSolve().SolveOnce(sys, silent, 0.0, 1.0);
        const TreeNode& root = *solver.PieceState().root;
        EXPECT_EQ(root.sepLow, c.sepLow);
        EXPECT_EQ(root.sepHigh, c.sepHigh);
        ASSERT_EQ(root.left != nullptr, c.cut);
        if (!c.cut)
            continue;
        const TreeNode& left = *root.left;
        const TreeNode& right = *root.right;
        EXPECT_EQ(left.low, (CellPair{0, 0}));
        EXPECT_EQ(left.high, c.leftHigh);
        EXPECT_EQ(right.low, c.rightLow);
        EXPECT_EQ(right.high, c.high);
        EXPECT_EQ(!left.left && !right.left, c.leafChildren);
        // Each child's one neighbour is the root, on the side facing the band.
        const bool acrossJ = c.sepLow.col > 0;
        for (int32_t side = 0; side < 4; ++side) {
            EXPECT_EQ(left.links[side].neighbour, side == (acrossJ ? kUpperY : kUpperX) ? &root : nullptr) << side;
            EXPECT_EQ(right.links[side].neighbour, side == (acrossJ ? kLowerY : kLowerX) ? &root : nullptr) << side;
        }
        for (int32_t p = 0; p < m.N(); ++p)
            EXPECT_NEAR(m.solution[p], DenseSolve(m, {}, {}).x[p], kTolerance);
    }
}

} // namespace
