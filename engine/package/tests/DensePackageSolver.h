// A test-only package solver that reads a package level through the same
// operations as the sparse solver and solves the whole saddle-point system
//
//   [ A  C' ] [ x ]   [ b ]
//   [ C  0  ] [ l ] = [ v ]
//
// densely (A over every unknown of the window, C the group rows then the
// added rows), writing the solution and the multipliers back. For levels
// of a few hundred unknowns.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/spline/EngineExceptions.h"
#include "engine/package/PackageSolverInterface.h"

// Solve fixes the numbering of the unknowns and the right sides; Resolve and the row operations
// rely on both, so a Solve comes first. An added row takes part from the next solve on.
class DensePackageSolver final : public PackageTreeSolver {
public:
    // Bounds unknowns and rows together: at 4000 the matrix alone takes 4000 x 4000 doubles, 128
    // MB.
    static constexpr int32_t kMaxSize = 4000;

    void Solve(PackageSolveSystem& system, StageProgress& progress, double lo, double hi) override
    {
        Report(progress, lo);
        Number(system);
        // Rhs is read only here: the surface model keeps right side and solution in the same
        // vector, so once SetSolution has run, Rhs gives the solution. Resolve works from this
        // copy.
        rhs_.clear();
        for (const PackageUnknown& u : unknowns_)
            rhs_.push_back(system.Rhs(u));
        SolveAll(system);
        ++solves;
        Report(progress, hi);
    }

    bool AddConstraintRow(PackageSolveSystem& system, const PackageEquation& row) override
    {
        Row r = Read(system, row);
        bool any = false;
        for (double c : r.coefficients)
            any = any || PackageEquation::IsNonZero(c);
        // A row without a nonzero coefficient would put a zero row into the matrix and make it
        // singular, so it is refused and the caller is told.
        if (!any)
            return false;
        added_.push_back(std::move(r));
        return true;
    }

    void RemoveConstraintRow(int32_t index) override
    {
        if (index < 0 || size_t(index) >= added_.size())
            throw KVS::ERange();
        added_.erase(added_.begin() + index);
        // addedValues_ covers only rows that took part in the last solve. With two solved rows and
        // a third added since, removing index 2 leaves it alone, while removing index 0 shifts
        // both lists together.
        if (size_t(index) < addedValues_.size())
            addedValues_.erase(addedValues_.begin() + index);
    }

    // The multiplier from the last solve. A row added since then has none and gives NaN, as does a
    // negative index, which the cast turns into a huge one.
    double ConstraintValue(int32_t index) const override
    {
        return size_t(index) < addedValues_.size() ? addedValues_[size_t(index)] : std::nan("");
    }

    void Resolve(PackageSolveSystem& system, StageProgress& progress, double lo, double hi) override
    {
        Report(progress, lo);
        // Matrix and group rows are read afresh; numbering and right sides stay those of the last
        // Solve.
        SolveAll(system);
        ++resolves;
        Report(progress, hi);
    }

    int32_t solves = 0;
    int32_t resolves = 0;
    size_t AddedRows() const noexcept { return added_.size(); }

private:
    struct Row {
        std::vector<double> coefficients;
        double value;
    };

    static void Report(StageProgress& progress, double at)
    {
        if (progress.Report(at))
            throw GTSR::Exeptions::EAborted();
    }

    int32_t IndexOf(const PackageUnknown& u) const
    {
        for (size_t n = 0; n < unknowns_.size(); ++n)
            if (unknowns_[n] == u)
                return int32_t(n);
        // Reached when a row names an unknown outside the numbered window.
        throw KVS::EInternal();
    }

    void Number(const PackageSolveSystem& system)
    {
        lo_ = system.LowCorner();
        hi_ = system.HighCorner();
        unknowns_.clear();
        // The high corner is exclusive. With two surfaces and one block per site, the first site
        // takes indices 0 and 1 and the next site along the row starts at 2.
        for (int32_t i = lo_.row; i < hi_.row; ++i)
            for (int32_t j = lo_.col; j < hi_.col; ++j)
                for (int32_t b = 0; b < system.PointUnknownCount(CellPair{i, j}); ++b)
                    for (int32_t k = 0; k < system.UnknownsPerPoint(); ++k)
                        unknowns_.push_back(PackageUnknown{i, j, b, k});
    }

    Row Read(const PackageSolveSystem& system, const PackageEquation& row) const
    {
        KVS::DynArray<PackageRowEntry> entries{};
        row.CollectEntries(entries, lo_, hi_);
        Row r{std::vector<double>(unknowns_.size(), 0.0), row.Value()};
        // Entries that name the same unknown add up.
        for (const PackageRowEntry& e : entries)
            r.coefficients[size_t(IndexOf(e.unknown))] += e.coefficient;
        KVS::MemFree(entries.items);
        (void)system;
        return r;
    }

    void SolveAll(PackageSolveSystem& system)
    {
        std::vector<Row> rows;
        for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g)
            for (int32_t r = 0; r < system.ConstraintRowCount(g); ++r)
                rows.push_back(Read(system, system.ConstraintRowAt(g, r)));
        // Marks where the added rows begin among the multipliers. With 100 unknowns, 3 group rows
        // and 2 added rows, y[100] to y[102] belong to the groups and y[103] and y[104] to the
        // added rows.
        const size_t groupRows = rows.size();
        for (const Row& r : added_)
            rows.push_back(r);
        const size_t n = unknowns_.size(), size = n + rows.size();
        if (size > size_t(kMaxSize))
            throw KVS::EParam();
        std::vector<double> A(size * size, 0.0), y(size, 0.0);
        const int32_t reach = system.Order() - 1;
        for (size_t a = 0; a < n; ++a) {
            const PackageUnknown& u = unknowns_[a];
            y[a] = rhs_[a];
            for (size_t b = 0; b < n; ++b) {
                const PackageUnknown& v = unknowns_[b];
                // Basis functions of order K overlap only up to K - 1 sites apart, 2 for order 3;
                // pairs further apart keep their zero without asking the system.
                if (std::abs(v.i - u.i) <= reach && std::abs(v.j - u.j) <= reach)
                    A[a * size + b] = system.MatrixEntry(u, v);
            }
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            y[n + r] = rows[r].value;
            for (size_t a = 0; a < n; ++a) {
                A[(n + r) * size + a] = rows[r].coefficients[a];
                A[a * size + n + r] = rows[r].coefficients[a];
            }
        }
        Eliminate(A, y, size);
        for (size_t a = 0; a < n; ++a)
            system.SetSolution(unknowns_[a], y[a]);
        // Walks the groups in the order their rows were gathered above, so each multiplier returns
        // to its own row.
        size_t m = n;
        for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g)
            for (int32_t r = 0; r < system.ConstraintRowCount(g); ++r)
                system.SetConstraintValue(g, r, y[m++]);
        addedValues_.assign(y.begin() + std::ptrdiff_t(n + groupRows), y.end());
    }

    // Gaussian elimination with partial pivoting (the system is indefinite).
    static void Eliminate(std::vector<double>& A, std::vector<double>& y, size_t size)
    {
        double scale = 0.0;
        for (double v : A)
            scale = std::fmax(scale, std::fabs(v));
        // Relative to the largest entry: with scale 1 and size 100, a pivot up to 1e-11 counts as
        // zero.
        const double tiny = scale * 1e-13 * double(size);
        for (size_t c = 0; c < size; ++c) {
            size_t best = c;
            for (size_t r = c + 1; r < size; ++r)
                if (std::fabs(A[r * size + c]) > std::fabs(A[best * size + c]))
                    best = r;
            // Dependent rows end here, as their pivot shrinks to rounding noise. The negated
            // comparison also rejects a NaN pivot, which a plain "<= tiny" would let through.
            if (!(std::fabs(A[best * size + c]) > tiny))
                throw GTSR::Exeptions::ECalcImpossible();
            if (best != c) {
                for (size_t j = 0; j < size; ++j)
                    std::swap(A[c * size + j], A[best * size + j]);
                std::swap(y[c], y[best]);
            }
            for (size_t r = c + 1; r < size; ++r) {
                const double f = A[r * size + c] / A[c * size + c];
                if (f == 0.0)
                    continue;
                for (size_t j = c; j < size; ++j)
                    A[r * size + j] -= f * A[c * size + j];
                y[r] -= f * y[c];
            }
        }
        for (size_t r = size; r-- > 0;) {
            for (size_t j = r + 1; j < size; ++j)
                y[r] -= A[r * size + j] * y[j];
            y[r] /= A[r * size + r];
        }
    }

    CellPair lo_{}, hi_{};
    std::vector<PackageUnknown> unknowns_;
    std::vector<double> rhs_;
    std::vector<Row> added_;
    std::vector<double> addedValues_;
};

inline KVS::Owned<PackageTreeSolver> MakeDensePackageSolver(ThreadPool&, int32_t)
{
    return KVS::MakeOwned<DensePackageSolver>();
}

// Both entries name the same maker, so a level gets the dense solver whichever build is chosen.
inline const PackageTreeSolverFactories kDensePackageSolvers{&MakeDensePackageSolver, &MakeDensePackageSolver};
