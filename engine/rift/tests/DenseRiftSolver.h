// A test-only solver of the rifted solver interface: it reads a rifted
// system through the operations the sparse solver uses and solves the
// saddle-point system
//
//   [ A  C' ] [ x ]   [ b ]
//   [ C  D  ] [ l ] = [ v ]
//
// densely by its Schur complement: A (the free unknowns, fixed ones moved to
// the right-hand sides) and C A^-1 C' - D by Cholesky. C is the group rows
// followed by the added rows, D the groups' block entries. Meant for windows
// of a few hundred unknowns, to check builds against.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/spline/EngineExceptions.h"
#include "engine/solver/SolverInterface.h"
#include "engine/rift/RiftFieldSystem.h"
#include "engine/rift/tests/RiftTestSupport.h"

// Solve has to run first: it reads the numbering, the matrix and its factor, which
// AddConstraintRow and Resolve then use again. Added rows take part from the next Resolve on.
class DenseRiftSolver final : public RiftTreeSolver {
public:
    // Counts fixed unknowns too. At the limit, with all of them free, one dense matrix of doubles
    // takes 1500 * 1500 * 8 = 18 million bytes.
    static constexpr size_t kMaxUnknowns = 1500;

    // An abort at lo leaves the system unread and unchanged; one at hi comes after the solution
    // has been written.
    void Solve(RiftSolveSystem& system, StageProgress& progress, double lo, double hi) override
    {
        Report(progress, lo);
        Read(system);
        SolveAndWrite(system);
        Report(progress, hi);
    }

    // A row whose window terms all fall on fixed unknowns has no free coefficient left. It would
    // put a zero row and column into S, which has no Cholesky factor, so it is turned down with
    // false and not stored.
    bool AddConstraintRow(RiftSolveSystem& system, const RiftEquation& row) override
    {
        Row r = Collect(system, row);
        bool any = false;
        for (double c : r.coefficients)
            any = any || RiftEquation::IsNonZero(c);
        if (!any)
            return false;
        added_.push_back(std::move(r));
        return true;
    }

    // Later rows move down by one index, so a caller that removes several should go from the
    // highest index to the lowest.
    void RemoveConstraintRow(int32_t index) override
    {
        if (index < 0 || size_t(index) >= added_.size())
            throw KVS::ERange();
        added_.erase(added_.begin() + index);
    }

    // Values date from the last solve. With two rows solved and a third appended, index 2 gives
    // NaN until Resolve has run.
    double ConstraintValue(int32_t index) const override
    {
        return index >= 0 && size_t(index) < addedValues_.size() ? addedValues_[size_t(index)] : std::nan("");
    }

    // The system's right-hand sides and group values hold the last solution
    // by now; the ones read by Solve are used again.
    void Resolve(RiftSolveSystem& system, StageProgress& progress, double lo, double hi) override
    {
        Report(progress, lo);
        SolveAndWrite(system);
        Report(progress, hi);
    }

    size_t Unknowns() const noexcept { return keys_.size(); }
    int32_t Solves() const noexcept { return solves_; }

private:
    struct Row {
        std::vector<double> coefficients; // over the free unknowns
        double value;
    };

    static void Report(StageProgress& progress, double position)
    {
        if (progress.Report(position))
            throw GTSR::Exeptions::EAborted();
    }

    // The nodes of the window are numbered row by row: with 4 columns, a node one row and one
    // column past the low corner is number 5, and its block is added to that node's first unknown.
    // The entry must lie inside the window, as there is no check here.
    size_t IndexOf(const RiftSolveSystem& system, const RiftStencilEntry& e) const
    {
        const CellPair lo = system.LowCorner();
        const int32_t cols = system.HighCorner().col - lo.col;
        return size_t(nodeFirst_[size_t((e.row - lo.row) * cols + (e.col - lo.col))] + e.block);
    }

    // The row's window terms; those on fixed unknowns move to its value.
    Row Collect(const RiftSolveSystem& system, const RiftEquation& equation) const
    {
        KVS::DynArray<RiftStencilEntry> entries{};
        // Frees the entries also when an allocation or a call below throws.
        struct Freed {
            KVS::DynArray<RiftStencilEntry>& a;
            ~Freed() { KVS::DynArrayFree(a); }
        } freed{entries};
        equation.CollectEntries(entries, system.LowCorner(), system.HighCorner());
        Row row{std::vector<double>(free_.size(), 0.0), equation.Value()};
        // A fixed unknown at 1.5 with coefficient 2 turns a value of 7 into 4. Entries that name
        // the same free unknown add up.
        for (const RiftStencilEntry& e : entries) {
            const size_t k = IndexOf(system, e);
            if (freeOf_[k] < 0)
                row.value -= e.coefficient * fixedValue_[k];
            else
                row.coefficients[size_t(freeOf_[k])] += e.coefficient;
        }
        return row;
    }

    // The order matters: Collect needs the numbering, the free list and the fixed values, so the
    // group rows come after those.
    void Read(const RiftSolveSystem& system)
    {
        const int K = system.Order();
        const CellPair lo = system.LowCorner(), hi = system.HighCorner();
        keys_.clear();
        nodeFirst_.clear();
        for (int32_t i = lo.row; i < hi.row; ++i) {
            for (int32_t j = lo.col; j < hi.col; ++j) {
                nodeFirst_.push_back(int32_t(keys_.size()));
                for (int32_t b = 0; b < system.NodeBlockCount(CellPair{i, j}); ++b)
                    keys_.push_back(RiftBasisKey{i, j, b});
            }
        }
        if (keys_.size() > kMaxUnknowns)
            throw KVS::EParam();
        const size_t n = keys_.size();
        freeOf_.assign(n, -1);
        fixedValue_.assign(n, 0.0);
        free_.clear();
        for (size_t k = 0; k < n; ++k) {
            if (system.IsFixed(keys_[k])) {
                // For a fixed unknown the right-hand side slot holds its value.
                fixedValue_[k] = system.Rhs(keys_[k]);
            } else {
                freeOf_[k] = int32_t(free_.size());
                free_.push_back(k);
            }
        }
        const size_t m = free_.size();
        A_.assign(m * m, 0.0);
        b_.assign(m, 0.0);
        for (size_t a = 0; a < m; ++a) {
            const RiftBasisKey& p = keys_[free_[a]];
            b_[a] = system.Rhs(p);
            for (size_t k = 0; k < n; ++k) {
                const RiftBasisKey& q = keys_[k];
                // Basis functions K or more nodes apart in either direction do not overlap, so the
                // entry stays zero and is not asked for.
                if (std::abs(q.row - p.row) >= K || std::abs(q.col - p.col) >= K)
                    continue;
                const double e = system.MatrixEntry(p, q);
                if (freeOf_[k] < 0)
                    b_[a] -= e * fixedValue_[k];
                else
                    A_[a * m + size_t(freeOf_[k])] = e;
            }
        }
        groupRows_.clear();
        std::vector<size_t> groupStart;
        for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
            groupStart.push_back(groupRows_.size());
            for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k)
                groupRows_.push_back(Collect(system, system.ConstraintRowAt(g, k)));
        }
        D_.assign(groupRows_.size() * groupRows_.size(), 0.0);
        for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
            for (int32_t k = 0; k < system.CouplingEntryCount(g); ++k) {
                const MatrixEntry e = system.CouplingEntry(g, k);
                // Only entries on or below the diagonal are taken, and each is mirrored, so a pair
                // listed in both orders counts once. Indices are local to the group: after a group
                // of 2 rows, entry (1, 0) of the next lands at (3, 2) and (2, 3).
                if (e.first < e.second || !RiftEquation::IsNonZero(e.value))
                    continue;
                const size_t r = groupStart[size_t(g)] + size_t(e.first), c = groupStart[size_t(g)] + size_t(e.second);
                D_[r * groupRows_.size() + c] += e.value;
                if (r != c)
                    D_[c * groupRows_.size() + r] += e.value;
            }
        }
        L_ = A_;
        if (!rifttest::CholeskyFactor(L_, m))
            throw GTSR::Exeptions::ECalcImpossible();
    }

    // From the first block row x = x0 - Y l, with x0 = A^-1 b; putting this into the second gives
    // the system for l. With A = 2, b = 4 and the row x = 1: x0 = 2, Y = 0.5, S = 0.5, l = 2, and
    // x = 2 - 0.5 * 2 = 1.
    void SolveAndWrite(RiftSolveSystem& system)
    {
        ++solves_;
        const size_t m = free_.size();
        std::vector<const Row*> rows;
        for (const Row& r : groupRows_)
            rows.push_back(&r);
        for (const Row& r : added_)
            rows.push_back(&r);
        const size_t c = rows.size();
        // Y = A^-1 C', S = C Y - D, l from S l = C A^-1 b - v.
        std::vector<double> x0 = b_;
        rifttest::CholeskySolve(L_, m, x0);
        std::vector<std::vector<double>> Y(c);
        for (size_t r = 0; r < c; ++r) {
            Y[r] = rows[r]->coefficients;
            rifttest::CholeskySolve(L_, m, Y[r]);
        }
        std::vector<double> S(c * c, 0.0), t(c, 0.0);
        const size_t g = groupRows_.size();
        for (size_t r = 0; r < c; ++r) {
            for (size_t q = 0; q < c; ++q) {
                double s = 0.0;
                for (size_t a = 0; a < m; ++a)
                    s += rows[r]->coefficients[a] * Y[q][a];
                // D covers only the group rows, which come first in the list; added rows hold
                // exactly and get no such term.
                S[r * c + q] = s - (r < g && q < g ? D_[r * g + q] : 0.0);
            }
            double s = 0.0;
            for (size_t a = 0; a < m; ++a)
                s += rows[r]->coefficients[a] * x0[a];
            t[r] = s - rows[r]->value;
        }
        // Linearly dependent rows without a D term make S singular. The throw comes before
        // anything is written to the system.
        if (!rifttest::CholeskyFactor(S, c))
            throw GTSR::Exeptions::ECalcImpossible();
        rifttest::CholeskySolve(S, c, t);
        for (size_t a = 0; a < m; ++a) {
            double x = x0[a];
            for (size_t r = 0; r < c; ++r)
                x -= Y[r][a] * t[r];
            system.SetSolution(keys_[free_[a]], x);
        }
        size_t r = 0;
        // Walks groups and rows in the order Read collected them, so r matches each multiplier to
        // its row.
        for (int32_t gi = 0; gi < system.ConstraintGroupCount(); ++gi)
            for (int32_t k = 0; k < system.ConstraintRowCount(gi); ++k)
                system.SetConstraintValue(gi, k, t[r++]);
        addedValues_.assign(t.begin() + std::ptrdiff_t(g), t.end());
    }

    std::vector<RiftBasisKey> keys_;
    // freeOf_ maps an unknown to its place among the free ones, or -1 when it is fixed; free_ is
    // the reverse map.
    std::vector<int32_t> nodeFirst_, freeOf_;
    std::vector<size_t> free_;
    std::vector<double> fixedValue_, A_, L_, b_, D_, addedValues_;
    std::vector<Row> groupRows_, added_;
    int32_t solves_ = 0;
};

inline KVS::Owned<RiftTreeSolver> NewDenseRiftSolver(ThreadPool&, int32_t)
{
    return KVS::MakeOwned<DenseRiftSolver>();
}
inline constexpr RiftTreeSolverFactories kDenseRiftSolvers{&NewDenseRiftSolver, &NewDenseRiftSolver};
