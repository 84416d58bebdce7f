// A kind-0 problem over a rectangular window of coefficient positions: one
// unknown per position, a symmetric normal matrix with couplings up to two
// positions apart, a right-hand side per position (the solution after the
// solve), optional fixed positions and groups of constraint rows. An
// assembler fills it entry by entry; couplings with positions outside the
// window fold into the right-hand side at once, with the value a derived
// class gives for such a position (FixedValue), so the solver only ever sees
// the window's unknowns.
//
// Positions are absolute (i, j) indices of the coefficient grid, as CellPair
// {row = i, col = j}.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/solver/LsqProblems.h"

namespace TSRO {

class MatrixAdapter : public CellProblem {
public:
    MatrixAdapter() = default;
    virtual ~MatrixAdapter();
    MatrixAdapter(const MatrixAdapter&) = delete;
    MatrixAdapter& operator=(const MatrixAdapter&) = delete;

    // The known value of a position outside the window.
    virtual double FixedValue(CellPair position) const = 0;

    // The window [low, high) with every coupling and right-hand side 0
    // (nothing allocated when a side is 0); the old tables go first.
    // KVS::ERange when high is below low; KVS::EOutOfMemory, with nothing
    // kept.
    void Init(CellPair low, CellPair high);
    // Adds x to the coupling of p and q, q being p or before it within the
    // 5 x 5 neighbourhood (5 (q.i - p.i) + (q.j - p.j) in -12..0, else
    // KVS::ERange). With one of them outside the window the coupling moves
    // to the inside one's right-hand side; with both outside nothing
    // happens.
    void AddEntry(CellPair p, CellPair q, double x);
    // Adds x to the right-hand side of p when it lies in the window.
    void AddToEntry(CellPair p, double x);

    // A new empty group; its index.
    int32_t AppendGroup();
    // Appends an exact data row on the 3 x 3 positions from `corner` to group
    // g; with w neither 0 nor NaN it first gets the block entry {its row, 0,
    // w}. KVS::ERange for a group that does not exist, KVS::EOverflow for a
    // group of INT_MAX rows.
    void AppendGroupRow(int32_t g, CellPair corner, const double weights[9], double w, double value);

    bool Inside(CellPair p) const noexcept
    {
        return p.row >= low_.row && p.row < high_.row && p.col >= low_.col && p.col < high_.col;
    }
    // The right-hand side (after a solve, the solution) at a window
    // position; KVS::ERange outside the window.
    double Value(CellPair p) const;

    // The kind-0 problem.
    int32_t Order() const override { return 3; }
    CellPair WindowLow() const override { return low_; }
    CellPair WindowHigh() const override { return high_; }
    double MatrixEntry(const CellRef& p, const CellRef& q) const override;
    double RightHandSide(const CellRef& p) const override;
    void SetSolution(const CellRef& p, double value) override;
    int32_t GroupCount() const override { return groups_.count; }
    int32_t GroupRowCount(int32_t g) const override;
    int32_t GroupEntryCount(int32_t g) const override;
    LsqConstraintRow& GroupRow(int32_t g, int32_t r) const override;
    void GroupEntry(BlockEntry& out, int32_t g, int32_t e) const override;
    double GroupRowValue(int32_t g, int32_t r) const override;
    void SetGroupRowValue(int32_t g, int32_t r, double value) override;
    bool IsFixed(const CellRef& p) const override;

protected:
    // Marks a window position fixed (its value is its right-hand side);
    // the mask is made on the first call. KVS::ERange outside the window.
    void MarkFixed(CellPair p);

private:
    using Group = ConstraintRowGroup;

    CellPair low_{}, high_{};
    // Table k holds at position p the entry of p and p + (di, dj) with
    // 5 di + dj = k - 12: the lower half in row-major order, 12 the
    // diagonal. Only the first 13 are used.
    KVG::RowTable<double> couplings_[15]{};
    KVG::RowTable<double> rhs_{};
    KVS::OwnedRecordArray<Group> groups_;
    KVS::OwnedBlock<uint8_t> fixedMask_; // one byte per window position, row-major; null until one is fixed

    void FreeTables() noexcept;
    double& At(const KVG::RowTable<double>& table, CellPair p) const noexcept
    {
        return table.rows[p.row - low_.row][p.col - low_.col];
    }
    const Group& GroupAt(int32_t g) const;
    size_t MaskIndex(CellPair p) const noexcept
    {
        return size_t(p.row - low_.row) * size_t(high_.col - low_.col) + size_t(p.col - low_.col);
    }
};

// A bound on one coefficient: coefficient x value(position) = value. A
// position outside the adapter's window carries its known value over into
// the row's value and leaves no coefficient.
class CoefficientBoundRow final : public LsqConstraintRow {
public:
    CoefficientBoundRow(const MatrixAdapter& adapter, CellPair position, double coefficient, double value);

    using LsqConstraintRow::AppendEntries;
    bool TouchesWindow(CellPair low, CellPair high) const override;
    void AppendEntries(KVS::DynArray<CellEntry>& list, CellPair low, CellPair high) const override;
    double Value() const override { return value_; }
    void SetValue(double value) override { value_ = value; }

private:
    CellPair position_;
    double coefficient_;
    double value_;
};

// An exact value of one cell: the nine coefficients of the positions
// (i + a, j + b), a, b in 0..2, weights row-major by a. Positions outside
// the window carry their known values over into the row's value.
class CellValueRow final : public LsqConstraintRow {
public:
    CellValueRow(const MatrixAdapter& adapter, CellPair corner, const double weights[9], double value);

    using LsqConstraintRow::AppendEntries;
    bool TouchesWindow(CellPair low, CellPair high) const override;
    void AppendEntries(KVS::DynArray<CellEntry>& list, CellPair low, CellPair high) const override;
    double Value() const override { return value_; }
    void SetValue(double value) override { value_ = value; }

private:
    CellPair corner_;
    double coefficients_[9];
    double value_;
};

struct ConstraintRowArray {
    // Appends a new CellValueRow to an array of owned rows; its index.
    // KVS::EOverflow at INT_MAX rows, KVS::EOutOfMemory (nothing kept).
    static int32_t AppendCellValueRow(KVS::DynArray<LsqConstraintRow*>& rows, const MatrixAdapter& adapter,
                                      CellPair corner, const double weights[9], double value);
};

} // namespace TSRO
