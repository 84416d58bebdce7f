// What the first-generation least-squares solver (LsqSolver.h) asks of a
// problem: one interface per matrix kind, each naming its unknowns its own
// way, and the constraint rows the problems and their limit loops supply.
//
// A cell is an int pair (i, j), i the row of the coefficient grid (world y),
// j its column (world x), held in a CellPair {row = i, col = j}; a window or
// box [low, high) holds the cells low.i <= i < high.i, low.j <= j < high.j.
// Cells less than Order() apart in both indices are the only ones whose
// unknowns couple. The solver asks for sizes, matrix entries and right-hand
// sides and hands back solutions and multipliers, always one call at a time
// and on the thread that called it.
//
// These types belong to the first-generation engine; the like-named types
// of the second-generation engine (engine/solver) are others.
#pragma once

#include <cstdint>
#include <cstring> // base/Array.h uses it without including it

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"

namespace TSRO {

namespace SOLV {

// A factorisation met a pivot of the tree that is not positive (the normal
// matrix is not positive definite on the free unknowns), or a zero or
// undefined pivot of the constraint block (a row that depends on others).
// Outside the coded family (a KVS::Exception handler does not catch it);
// it carries E_FAIL, the code its catch sites report, and for a tree pivot
// the unknown it belongs to: its cell (i, j) as {row, col} and its layer (0
// in the kinds of one layer).
TESSARO_DECLARE_UNCODED_FAILURE(ECalcImpossible);
// A problem the solver cannot work with: an order below 2 (no band to cut a
// window by).
TESSARO_DECLARE_UNCODED_FAILURE(EInvalidParam);

} // namespace SOLV

// The unknowns, one record per matrix kind: kind 0 one per cell; kind 1
// `index` below UnknownCount(cell); kind 2 one per cell and layer; kind 3
// `index` below UnknownCount(cell) in each layer.
struct CellRef {
    int32_t i;
    int32_t j;
};
struct SheetRef {
    int32_t i;
    int32_t j;
    int32_t index;
};
struct LayerRef {
    int32_t i;
    int32_t j;
    int32_t layer;
};
struct LayerSheetRef {
    int32_t i;
    int32_t j;
    int32_t index;
    int32_t layer;
};

// One coefficient of a constraint row, as AppendEntries appends it: the
// unknown followed by the coefficient.
struct CellEntry {
    int32_t i;
    int32_t j;
    double value;
};
struct RowEntry {
    int32_t i;
    int32_t j;
    int32_t index;
    double value;
};
struct LayerEntry {
    int32_t i;
    int32_t j;
    int32_t layer;
    double value;
};
struct LayerSheetEntry {
    int32_t i;
    int32_t j;
    int32_t index;
    int32_t layer;
    double value;
};

// An entry of the small symmetric block D among the rows of one group: row
// i, column j (both counted within the group); only j <= i adds its value.
struct BlockEntry {
    int32_t i;
    int32_t j;
    double value;
};

// One linear equality row: the sum of coefficient x unknown equals Value().
// A row serves one matrix kind: it implements the AppendEntries of that
// kind's entries (with `using LsqConstraintRow::AppendEntries;` beside it); the
// others throw KVS::EInternal. Coefficients that are 0 or NaN count as none.
class LsqConstraintRow {
public:
    virtual ~LsqConstraintRow() = default;

    // Whether the row has a non-zero coefficient on an unknown of [low, high).
    virtual bool TouchesWindow(CellPair low, CellPair high) const = 0;
    // Appends one entry per non-zero coefficient on the cells of [low, high).
    virtual void AppendEntries(KVS::DynArray<CellEntry>& list, CellPair low, CellPair high) const;
    virtual void AppendEntries(KVS::DynArray<RowEntry>& list, CellPair low, CellPair high) const;
    virtual void AppendEntries(KVS::DynArray<LayerEntry>& list, CellPair low, CellPair high) const;
    virtual void AppendEntries(KVS::DynArray<LayerSheetEntry>& list, CellPair low, CellPair high) const;
    // The right-hand side (the bound for a limit row).
    virtual double Value() const = 0;
    // Receives the row's multiplier.
    virtual void SetValue(double value) = 0;
};

// A group of rows with its block entries as a problem keeps it: the rows are
// the group's (made by KVS::MakeOwned, handed over once appended) and go with
// its members.
struct ConstraintRowGroup {
    KVS::DynArray<LsqConstraintRow*> rows;
    KVS::DynArray<BlockEntry> entries;

    static void DestroyMembers(ConstraintRowGroup* group) noexcept
    {
        for (int32_t r = group->rows.count; r-- > 0;)
            KVS::OwnedDelete()(group->rows.items[r]);
        KVS::DynArrayFree(group->rows);
        KVS::DynArrayFree(group->entries);
    }
};

// The operations every kind's problem has, over its unknown record. The
// groups' rows are the first constraint rows of every solve; a group's block
// entries name rows of that group (KVS::ERange otherwise).
template <class Ref>
class ProblemOf {
public:
    using Unknown = Ref;

    // One more than the reach of the couplings: 3 for the quadratic stencil
    // of one cell, 4 for a problem that also couples the stencils of two
    // neighbouring cells. The bands that cut the window are Order() - 1
    // cells wide, so that no coupling crosses one.
    virtual int32_t Order() const = 0;
    virtual CellPair WindowLow() const = 0;
    // One past the window's last cell in i and in j.
    virtual CellPair WindowHigh() const = 0;
    // The normal matrix entry of two unknowns (symmetric); asked only of
    // unknowns within reach of each other.
    virtual double MatrixEntry(const Ref& a, const Ref& b) const = 0;
    // The right-hand side; for a fixed unknown of kinds 0 to 2 its value.
    virtual double RightHandSide(const Ref& a) const = 0;
    virtual void SetSolution(const Ref& a, double value) = 0;
    virtual int32_t GroupCount() const = 0;
    virtual int32_t GroupRowCount(int32_t group) const = 0;
    virtual int32_t GroupEntryCount(int32_t group) const = 0;
    virtual LsqConstraintRow& GroupRow(int32_t group, int32_t row) const = 0;
    virtual void GroupEntry(BlockEntry& out, int32_t group, int32_t entry) const = 0;
    virtual double GroupRowValue(int32_t group, int32_t row) const = 0;
    virtual void SetGroupRowValue(int32_t group, int32_t row, double value) = 0;

protected:
    ~ProblemOf() = default;
};

// The second interface of kinds 0 to 2: a fixed unknown is not solved; its
// value is what RightHandSide gives.
template <class Ref>
class FixedUnknowns {
public:
    virtual bool IsFixed(const Ref& a) const = 0;

protected:
    ~FixedUnknowns() = default;
};

// Kind 0: one unknown per cell.
class CellProblem : public ProblemOf<CellRef>, public FixedUnknowns<CellRef> {
protected:
    ~CellProblem() = default;
};

// Kind 1: UnknownCount(cell) unknowns per cell.
class MultiCellProblem : public ProblemOf<SheetRef>, public FixedUnknowns<SheetRef> {
public:
    virtual int32_t UnknownCount(CellPair cell) const = 0;

protected:
    ~MultiCellProblem() = default;
};

// Kind 2: LayerCount() layers of one unknown per cell.
class LayeredCellProblem : public ProblemOf<LayerRef>, public FixedUnknowns<LayerRef> {
public:
    virtual int32_t LayerCount() const = 0;

protected:
    ~LayeredCellProblem() = default;
};

// Kind 3: LayerCount() layers of UnknownCount(cell) unknowns per cell. An
// unknown may stand for another layer's unknown of the same cell and index:
// its value is that unknown's plus LayerOffset (a fixed one takes the fixed
// value alone). Of the unknowns that share one, the one of the highest layer
// decides whether it is fixed and with which FixedValue; an unknown no other
// stands for is not solved and is 0.
class LayeredMultiCellProblem : public ProblemOf<LayerSheetRef> {
public:
    virtual int32_t LayerCount() const = 0;
    virtual int32_t UnknownCount(CellPair cell) const = 0;
    // The layer whose unknown this one shares (its own when it shares none).
    virtual int32_t UnknownLayer(const LayerSheetRef& a) const = 0;
    virtual double LayerOffset(const LayerSheetRef& a) const = 0;
    virtual bool IsFixed(const LayerSheetRef& a) const = 0;
    virtual double FixedValue(const LayerSheetRef& a) const = 0;

protected:
    ~LayeredMultiCellProblem() = default;
};

} // namespace TSRO
