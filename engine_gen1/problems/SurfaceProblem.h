// The normal equations of one first-generation surface, as the kind-1
// problem (several unknowns per node) of LsqSolver, with its groups of
// constraint rows and the per-coefficient and per-point limits that its
// limit loop enforces (SurfaceLimits.h).
//
// The unknowns are the coefficients of the nodes of a solve window; a node
// of a cut surface has one coefficient per sheet (the node as seen from each
// side of the faults around it), numbered by the node table of the surface's
// pieces. Coefficients outside the window are fixed at the field's values.
// The normal matrix is kept as dense blocks between nodes at most `reach`
// rows and columns apart, both orientations of every pair: 2 holds the
// stencil of one cell, 3 also the coupling of the stencils of two
// neighbouring cells (the parts of a fault that runs along their side).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Owned.h"
#include "engine_gen1/problems/TsroSurface.h"
#include "engine_gen1/solver/LsqActiveSet.h"
#include "engine_gen1/solver/LsqProblems.h"

namespace TSRO {

class SurfaceProblem;

// A row over every coefficient of the node table: weights in node-table
// order; what falls outside the window moves to the value.
class DenseRow final : public LsqConstraintRow {
public:
    // weights: one per coefficient number of the node table.
    DenseRow(const SurfaceProblem& problem, const double* weights, double value);
    ~DenseRow() override = default;
    DenseRow(const DenseRow&) = delete;
    DenseRow& operator=(const DenseRow&) = delete;

    using LsqConstraintRow::AppendEntries;
    bool TouchesWindow(CellPair low, CellPair high) const override;
    void AppendEntries(KVS::DynArray<RowEntry>& list, CellPair low, CellPair high) const override;
    double Value() const override { return value_; }
    void SetValue(double value) override { value_ = value; }

private:
    const SurfaceProblem& problem_;
    KVS::OwnedBlock<double> weights_; // one per window unknown, window order
    double value_;
};

// a x the weighted value of one cell part: the nine coefficients of nodes
// cell + (r, c), sheet sheets[3 r + c]; nodes outside the window move their
// share to the value.
class StencilRow final : public LsqConstraintRow {
public:
    StencilRow(const SurfaceProblem& problem, CellPair cell, const int32_t sheets[9], const double weights[9],
               double a, double value);

    using LsqConstraintRow::AppendEntries;
    bool TouchesWindow(CellPair low, CellPair high) const override;
    void AppendEntries(KVS::DynArray<RowEntry>& list, CellPair low, CellPair high) const override;
    double Value() const override { return value_; }
    void SetValue(double value) override { value_ = value; }

    double Coefficient(int32_t k) const noexcept { return coefficients_[k]; }

private:
    CellPair cell_;
    int32_t sheets_[9];
    double coefficients_[9];
    double value_;
};

// x times one coefficient.
class CoefRow final : public LsqConstraintRow {
public:
    CoefRow(const SurfaceProblem& problem, SheetRef ref, double x, double value);

    using LsqConstraintRow::AppendEntries;
    bool TouchesWindow(CellPair low, CellPair high) const override;
    void AppendEntries(KVS::DynArray<RowEntry>& list, CellPair low, CellPair high) const override;
    double Value() const override { return value_; }
    void SetValue(double value) override { value_ = value; }

private:
    SheetRef ref_;
    double coefficient_;
    double value_;
};

// A bound on the surface value at one point: the nine coefficients of its
// cell part weighted by the point's basis products B_r(ty) B_c(tx).
struct LimitItem {
    CellPair cell;
    int32_t sheets[9];
    double weights[9];
    double upper;
    double lower;
    uint8_t flags;
};

// A limit point located in its cell part, in local coordinates.
struct LimitPointRecord {
    CellPair cell;
    int32_t part;
    double tx;
    double ty;
    float value;
};

// The nodes a limit area covers, all held to one bound: a mask over the
// surface's (R + 2) x (C + 2) nodes, row-major.
struct AreaLimitRegion {
    float value = 0.0f;
    KVS::Array<uint8_t> mask{};
    void Release() noexcept { KVS::DynArrayClear(mask); }
    static void DestroyMembers(AreaLimitRegion* region) noexcept { region->Release(); }
};

// Limit sources of a surface problem.
struct SurfaceLimitSources {
    KVS::ArraySlice<const AreaLimitRegion> upperAreas{};
    KVS::ArraySlice<const LimitPointRecord> upperPoints{};
    double upperMargin = 0.0;
    KVS::ArraySlice<const AreaLimitRegion> lowerAreas{};
    KVS::ArraySlice<const LimitPointRecord> lowerPoints{};
    double lowerMargin = 0.0;
    double tolerance = 0.0;
    bool clampAfterSolve = false;
};

// One limit of the loop: LimitItem `item` when it is below the item count,
// else the coefficient (row, column, sheet) with item = the item count.
struct ActiveItem {
    int32_t row;
    int32_t column;
    int32_t sheet;
    int32_t item;
};

// The limits of one surface problem driven by the engine's active-set loop.
class SurfaceLimitSet final : public LsqLimitActiveSet<MultiCellProblem, ActiveItem> {
public:
    explicit SurfaceLimitSet(SurfaceProblem& problem) noexcept : problem_(problem) {}

    int32_t CountViolated() override;
    void ActivateViolated(ActiveSetInterface<MultiCellProblem>& solver) override;
    // Sets the checked bit of the limit.
    void MarkFree(const ActiveItem& item) override;
    // Clears it: the limit holds a row, or was refused one.
    void MarkHeld(const ActiveItem& item) override;

private:
    SurfaceProblem& problem_;
    // A pass's excess per coefficient number of the window (NaN where none
    // is beyond the tolerance) and whether it is the upper limit's.
    KVS::OwnedExactArray<double> excess_;
    KVS::OwnedExactArray<uint8_t> excessUpper_;
};

class SurfaceProblem final : public MultiCellProblem {
public:
    // The nodes [windowLow, windowHigh) of the surface's node table are
    // solved; the rest keep the values of `coefficients` (one per
    // coefficient number). KVS::ERange for a window outside the node table;
    // KVS::EInternal for tables that do not agree; KVS::EOverflow,
    // KVS::EOutOfMemory. The surface, the coefficients and the sources must
    // outlive the problem (the sources only its construction). A reach
    // other than 2 or 3: KVS::ERange.
    SurfaceProblem(const TsroSurfacePart& surface, const float* coefficients, CellPair windowLow,
                   CellPair windowHigh, const SurfaceLimitSources& limits, int32_t reach = 2);
    ~SurfaceProblem();
    SurfaceProblem(const SurfaceProblem&) = delete;
    SurfaceProblem& operator=(const SurfaceProblem&) = delete;

    // The kind-1 problem: the solver's bands are as wide as the reach.
    int32_t Order() const override { return reach_ + 1; }
    int32_t UnknownCount(CellPair node) const override;
    CellPair WindowLow() const override { return windowLow_; }
    CellPair WindowHigh() const override { return windowHigh_; }
    double MatrixEntry(const SheetRef& a, const SheetRef& b) const override;
    double RightHandSide(const SheetRef& a) const override;
    void SetSolution(const SheetRef& a, double value) override;
    int32_t GroupCount() const override { return groups_.count; }
    int32_t GroupRowCount(int32_t g) const override;
    int32_t GroupEntryCount(int32_t g) const override;
    LsqConstraintRow& GroupRow(int32_t g, int32_t r) const override;
    void GroupEntry(BlockEntry& out, int32_t g, int32_t e) const override;
    double GroupRowValue(int32_t g, int32_t r) const override;
    void SetGroupRowValue(int32_t g, int32_t r, double value) override;
    bool IsFixed(const SheetRef& a) const override;

    // Adds v to the normal matrix at (r, c): nothing when r lies outside
    // the window; with c outside, rhs(r) -= v x the field's value of c. The
    // nodes must be within two rows and two columns (KVS::ERange), the
    // sheets within their nodes (KVS::ERange). A v that is not finite and
    // would enter the system makes it unsolvable: SOLV::ECalcImpossible.
    void AddMatrixEntry(const SheetRef& r, const SheetRef& c, double v);
    // rhs(r) += v when r lies in the window. A v that is not finite and
    // would enter the system: SOLV::ECalcImpossible, nothing added.
    void AddRightHandSide(const SheetRef& r, double v);

    // A new empty group; its index.
    int32_t NewGroup();
    // The group's next row: a DenseRow, with the block entry (its row, 0,
    // weightSum) first when weightSum is not 0. Returns the row's number.
    int32_t AddDenseGroupRow(int32_t g, const double* weights, double weightSum, double value);
    // The group's next row: a StencilRow with multiplier 1, with the block
    // entry (its row, 0, coupling) first when coupling is not 0.
    int32_t AddStencilGroupRow(int32_t g, CellPair cell, const int32_t sheets[9], const double weights[9],
                               double coupling, double value);

    bool InWindow(int32_t row, int32_t col) const noexcept
    {
        return row >= windowLow_.row && row < windowHigh_.row && col >= windowLow_.col && col < windowHigh_.col;
    }
    bool InTable(int32_t row, int32_t col) const noexcept
    {
        return row >= tableLow_.row && row < tableHigh_.row && col >= tableLow_.col && col < tableHigh_.col;
    }
    // The coefficient numbers {first, end} of a node; KVS::ERange outside
    // the node table.
    KVS::IntPair NodeIds(int32_t row, int32_t col) const;
    // The coefficient number of an unknown; KVS::ERange for a sheet the node
    // lacks.
    int32_t FlatId(const SheetRef& a) const;
    // The window's running number of an unknown; KVS::ERange outside the
    // window or for a sheet the node lacks.
    int32_t WindowIndex(const SheetRef& a) const;
    // The field's value of a coefficient number.
    double FieldValue(int32_t id) const noexcept { return coefficients_[id]; }
    // The solution of an unknown inside the window, the field's value
    // outside.
    double Solution(const SheetRef& a) const;
    int32_t WindowUnknownCount() const noexcept { return unknownCount_; }
    // The window's first running number of a node inside it.
    int32_t NodeStart(int32_t row, int32_t col) const noexcept
    {
        return nodeStart_.items[(row - windowLow_.row) * windowCols_ + (col - windowLow_.col)];
    }

    const TsroSurfacePart& Surface() const noexcept { return surface_; }
    CellPair TableLow() const noexcept { return tableLow_; }
    CellPair TableHigh() const noexcept { return tableHigh_; }

    // The limits (SurfaceLimits.cpp reads and settles them).
    SurfaceLimitSet limits;
    KVS::OwnedExactArray<uint8_t> fixedMask; // per window unknown; empty until one is fixed
    KVS::OwnedExactArray<double> upper;      // per coefficient number; empty until one has an upper limit
    KVS::OwnedExactArray<double> lower;
    double upperMargin = 0.0;
    double lowerMargin = 0.0;
    double tolerance = 0.0;
    bool clampAfterSolve = false;
    KVS::OwnedArray<LimitItem> limitItems;
    KVS::OwnedExactArray<uint8_t> flags; // per coefficient number: 1 lower, 2 upper, 4 checked

    // The value of a limit item for the current solution.
    double ItemValue(const LimitItem& item) const;
    // The coefficient number of stencil position k of an item.
    int32_t ItemCoefficient(const LimitItem& item, int32_t k) const
    {
        return FlatId(SheetRef{item.cell.row + k / 3, item.cell.col + k % 3, item.sheets[k]});
    }
    double* Rhs() noexcept { return rhs_.items; }

private:
    using RowGroup = ConstraintRowGroup;

    const RowGroup& GroupAt(int32_t g) const;
    // Appends the row to group g, whose it is from then on, and first its
    // coupling entry {row, 0, coupling} when NonZero(coupling).
    int32_t AppendRow(int32_t g, KVS::Owned<LsqConstraintRow> row, double coupling);
    int32_t Span() const noexcept { return 2 * reach_ + 1; }
    int32_t OffsetIndex(int32_t dr, int32_t dc) const noexcept { return (dr + reach_) * Span() + (dc + reach_); }
    bool InReach(int32_t dr, int32_t dc) const noexcept
    {
        return dr >= -reach_ && dr <= reach_ && dc >= -reach_ && dc <= reach_;
    }
    double* Block(int32_t node, int32_t offset) const noexcept
    {
        const int64_t at = blockAt_.items[size_t(node) * size_t(Span() * Span()) + size_t(offset)];
        return at < 0 ? nullptr : pool_.Get() + at;
    }
    int32_t NodeNumber(int32_t row, int32_t col) const noexcept
    {
        return (row - windowLow_.row) * windowCols_ + (col - windowLow_.col);
    }
    void BuildStore();
    void BuildLimits(const SurfaceLimitSources& limits);

    const TsroSurfacePart& surface_;
    const float* coefficients_;
    CellPair tableLow_{}, tableHigh_{};
    CellPair windowLow_{}, windowHigh_{};
    int32_t windowRows_ = 0, windowCols_ = 0;
    int32_t reach_ = 2;
    KVS::OwnedExactArray<int32_t> nodeStart_; // per window node, and the total
    int32_t unknownCount_ = 0;
    // Span() x Span() per window node: the block's offset in the pool, -1 for none.
    KVS::OwnedExactArray<int64_t> blockAt_;
    KVS::OwnedBlock<double> pool_;
    KVS::OwnedExactArray<double> rhs_;
    KVS::OwnedRecordArray<RowGroup> groups_;

    friend class DenseRow;
};

} // namespace TSRO
