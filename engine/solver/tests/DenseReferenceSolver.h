// A test-only solver of the sparse solver's interface that reads a field
// system through the same operations the sparse solver uses and solves the
// whole saddle-point system densely:
//
//   [ A  C' ] [ x ]   [ b ]
//   [ C  D  ] [ l ] = [ v ]
//
// A over the free coefficients of the window (pinned ones moved to the
// right-hand sides with their fixed values), C the group rows followed by the
// added rows, D the groups' block entries. Meant for windows of a few dozen
// coefficients, to check fits against; it refuses anything large.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/Array.h"
#include "engine/solver/ConstraintRow.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/solver/SolverInterface.h"

class DenseReferenceSolver final : public TreeSolver {
public:
    static constexpr int32_t kMaxUnknowns = 2000;

    void Solve(FieldSystem2D& system, StageProgress& progress, double lo, double hi) override
    {
        if (progress.Report(lo))
            throw GTSR::Exeptions::EAborted();
        Build(system);
        Factorise();
        SolveAndWrite(system);
        if (progress.Report(hi))
            throw GTSR::Exeptions::EAborted();
    }

    // With the last factorisation: every row of rhs as the coefficient part
    // of the right-hand side, the constraint part zero. Pinned coefficients
    // come out as 0.
    void SolveForRhs(Table2D<double>& out, FieldSystem2D& system, const Table2D<double>& rhs, StageProgress&,
                     double, double) override
    {
        FreeRows(out.rows, out.rowCount);
        out = Table2D<double>{};
        if (rhs.colCount != cells_)
            throw KVS::ERange();
        (void)system;
        out.rows = AllocJaggedZeroed(rhs.rowCount, rhs.colCount);
        out.rowCount = rhs.rowCount;
        out.colCount = rhs.colCount;
        for (int32_t r = 0; r < rhs.rowCount; ++r) {
            std::vector<double> y(size_t(size_), 0.0);
            for (int32_t f = 0; f < free_; ++f)
                y[size_t(f)] = rhs.rows[r][freeCells_[size_t(f)]];
            Substitute(y);
            for (int32_t f = 0; f < free_; ++f)
                out.rows[r][freeCells_[size_t(f)]] = y[size_t(f)];
        }
    }

    bool AddConstraintRow(FieldSystem2D& system, const FieldConstraintRow& row) override
    {
        RawRow r = Read(system, row, row.Value());
        if (r.items.empty())
            return false;
        added_.push_back(std::move(r));
        return true;
    }

    void RemoveConstraintRow(int32_t index) override
    {
        if (index < 0 || size_t(index) >= added_.size())
            throw KVS::ERange();
        added_.erase(added_.begin() + index);
    }

    double ConstraintValue(int32_t index) const override { return addedValues_.at(size_t(index)); }

    // The system's right-hand sides and group row values hold the last
    // solution by now, so those parts of the right-hand side are the ones
    // read by Solve; the added rows keep the values they were added with.
    void Resolve(FieldSystem2D& system, StageProgress& progress, double lo, double hi) override
    {
        if (progress.Report(lo))
            throw GTSR::Exeptions::EAborted();
        const std::vector<double> coefficientRhs(rhs_.begin(), rhs_.begin() + free_ + groupRows_);
        Build(system);
        std::copy(coefficientRhs.begin(), coefficientRhs.end(), rhs_.begin());
        Factorise();
        SolveAndWrite(system);
        if (progress.Report(hi))
            throw GTSR::Exeptions::EAborted();
    }

    // Rows of the last solve, for tests that look inside.
    int32_t Unknowns() const noexcept { return size_; }

private:
    struct RawRow {
        std::vector<KeyValue> items; // the row's non-zero window coefficients
        double value;
    };
    struct Row {
        std::vector<double> coefficients; // over the free unknowns
        double value;
    };

    static RawRow Read(const FieldSystem2D& system, const FieldConstraintRow& row, double value)
    {
        CellPair lo, hi;
        system.LowCorner(&lo);
        system.HighCorner(&hi);
        KVS::DynArray<KeyValue> items{};
        try {
            row.CollectCoefficients(items, lo, hi);
        } catch (...) {
            KVS::MemFree(items.items);
            throw;
        }
        RawRow r{std::vector<KeyValue>(items.begin(), items.end()), value};
        KVS::MemFree(items.items);
        return r;
    }

    // Pinned coefficients move into the row's value with their fixed values.
    Row Reduce(const FieldSystem2D& system, const RawRow& raw) const
    {
        Row r{std::vector<double>(size_t(free_), 0.0), raw.value};
        for (const KeyValue& kv : raw.items) {
            if (system.IsMaskedCell(kv.index))
                r.value -= kv.value * system.Rhs(kv.index);
            else
                r.coefficients[size_t(freeIndex_[size_t(Flat(kv.index))])] += kv.value;
        }
        return r;
    }

    int32_t Flat(CellPair p) const noexcept { return (p.row - low_.row) * cols_ + (p.col - low_.col); }
    CellPair At(int32_t flat) const noexcept { return CellPair{low_.row + flat / cols_, low_.col + flat % cols_}; }

    void Build(const FieldSystem2D& system)
    {
        order_ = system.Order();
        system.LowCorner(&low_);
        system.HighCorner(&high_);
        cols_ = high_.col - low_.col;
        cells_ = (high_.row - low_.row) * cols_;
        freeIndex_.assign(size_t(cells_), -1);
        freeCells_.clear();
        for (int32_t f = 0; f < cells_; ++f) {
            if (!system.IsMaskedCell(At(f))) {
                freeIndex_[size_t(f)] = int32_t(freeCells_.size());
                freeCells_.push_back(f);
            }
        }
        free_ = int32_t(freeCells_.size());

        std::vector<Row> rows;
        std::vector<int32_t> groupStart;
        for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
            groupStart.push_back(int32_t(rows.size()));
            for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k)
                rows.push_back(
                    Reduce(system, Read(system, system.ConstraintRowAt(g, k), system.ConstraintRowValue(g, k))));
        }
        groupRows_ = int32_t(rows.size());
        for (const RawRow& r : added_)
            rows.push_back(Reduce(system, r));
        const int64_t size = int64_t(free_) + int64_t(rows.size());
        if (size > kMaxUnknowns)
            throw KVS::EParam();
        size_ = int32_t(size);
        K_.assign(size_t(size_) * size_t(size_), 0.0);
        rhs_.assign(size_t(size_), 0.0);

        const int32_t reach = order_ - 1;
        for (int32_t a = 0; a < free_; ++a) {
            const CellPair p = At(freeCells_[size_t(a)]);
            rhs_[size_t(a)] = system.Rhs(p);
            for (int32_t di = -reach; di <= reach; ++di) {
                for (int32_t dj = -reach; dj <= reach; ++dj) {
                    const CellPair q{p.row + di, p.col + dj};
                    if (q.row < low_.row || q.row >= high_.row || q.col < low_.col || q.col >= high_.col)
                        continue;
                    const double e = system.MatrixEntry(p, q);
                    if (system.IsMaskedCell(q))
                        rhs_[size_t(a)] -= e * system.Rhs(q);
                    else
                        K_[Index(a, freeIndex_[size_t(Flat(q))])] = e;
                }
            }
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            const int32_t m = free_ + int32_t(r);
            rhs_[size_t(m)] = rows[r].value;
            for (int32_t a = 0; a < free_; ++a) {
                K_[Index(m, a)] = rows[r].coefficients[size_t(a)];
                K_[Index(a, m)] = rows[r].coefficients[size_t(a)];
            }
        }
        for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
            const int32_t s = free_ + groupStart[size_t(g)];
            for (int32_t k = 0; k < system.ConstraintEntryCount(g); ++k) {
                MatrixEntry e;
                system.ConstraintEntry(&e, g, k);
                if (e.first < e.second || !FieldConstraintRow::IsNonZero(e.value))
                    continue;
                K_[Index(s + e.first, s + e.second)] += e.value;
                if (e.first != e.second)
                    K_[Index(s + e.second, s + e.first)] += e.value;
            }
        }
    }

    size_t Index(int32_t r, int32_t c) const noexcept { return size_t(r) * size_t(size_) + size_t(c); }

    // LU with partial pivoting: the saddle-point matrix is indefinite.
    void Factorise()
    {
        pivots_.assign(size_t(size_), 0);
        double scale = 0.0;
        for (double v : K_)
            scale = std::fmax(scale, std::fabs(v));
        const double tiny = scale * 1e-13 * size_;
        for (int32_t c = 0; c < size_; ++c) {
            int32_t best = c;
            for (int32_t r = c + 1; r < size_; ++r)
                if (std::fabs(K_[Index(r, c)]) > std::fabs(K_[Index(best, c)]))
                    best = r;
            if (!(std::fabs(K_[Index(best, c)]) > tiny))
                throw GTSR::Exeptions::ECalcImpossible();
            pivots_[size_t(c)] = best;
            if (best != c)
                for (int32_t j = 0; j < size_; ++j)
                    std::swap(K_[Index(c, j)], K_[Index(best, j)]);
            for (int32_t r = c + 1; r < size_; ++r) {
                const double f = K_[Index(r, c)] / K_[Index(c, c)];
                K_[Index(r, c)] = f;
                // The band leaves most of a column zero: nothing to take
                // (the matrix is finite, so the rows are as they would be).
                if (f == 0.0)
                    continue;
                for (int32_t j = c + 1; j < size_; ++j)
                    K_[Index(r, j)] -= f * K_[Index(c, j)];
            }
        }
    }

    void Substitute(std::vector<double>& y) const
    {
        for (int32_t c = 0; c < size_; ++c)
            std::swap(y[size_t(c)], y[size_t(pivots_[size_t(c)])]);
        for (int32_t r = 0; r < size_; ++r)
            for (int32_t j = 0; j < r; ++j)
                y[size_t(r)] -= K_[Index(r, j)] * y[size_t(j)];
        for (int32_t r = size_; r-- > 0;) {
            for (int32_t j = r + 1; j < size_; ++j)
                y[size_t(r)] -= K_[Index(r, j)] * y[size_t(j)];
            y[size_t(r)] /= K_[Index(r, r)];
        }
    }

    void SolveAndWrite(FieldSystem2D& system)
    {
        std::vector<double> y = rhs_;
        Substitute(y);
        for (int32_t a = 0; a < free_; ++a)
            system.SetSolution(At(freeCells_[size_t(a)]), y[size_t(a)]);
        int32_t m = free_;
        for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g)
            for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k)
                system.SetConstraintRowValue(g, k, y[size_t(m++)]);
        addedValues_.assign(y.begin() + m, y.end());
    }

    int32_t order_ = 0;
    CellPair low_{}, high_{};
    int32_t cols_ = 0, cells_ = 0, free_ = 0, groupRows_ = 0, size_ = 0;
    std::vector<int32_t> freeIndex_, freeCells_, pivots_;
    std::vector<double> K_, rhs_, addedValues_;
    std::vector<RawRow> added_;
};
