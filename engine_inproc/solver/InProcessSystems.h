// The systems the in-process engine hands to its tree solver, one interface
// per matrix kind, and the constraint rows they and the active-set loop
// supply. A cell is a grid position (i, j) of the half-open window
// [LowCorner, HighCorner), i first (CellPair::row); the solver asks for sizes,
// matrix entries and right-hand sides and hands back solutions and
// multipliers, always one call at a time.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"

namespace InProcess {

// The unknown of cell (i, j).
struct GridKey {
    int32_t i;
    int32_t j;
};

// The unknown of cell (i, j) in one layer.
struct LayeredGridKey {
    int32_t i;
    int32_t j;
    int32_t layer;
};

// Unknown c of cell (i, j).
struct PieceKey {
    int32_t i;
    int32_t j;
    int32_t c;
};

// Unknown c of cell (i, j) in one layer.
struct LayeredPieceKey {
    int32_t i;
    int32_t j;
    int32_t c;
    int32_t layer;
};

// One coefficient of a row as CollectEntries appends it.
struct GridRowEntry {
    GridKey key;
    double coefficient;
};
struct LayeredGridRowEntry {
    LayeredGridKey key;
    double coefficient;
};
struct PieceRowEntry {
    PieceKey key;
    double coefficient;
};
struct LayeredPieceRowEntry {
    LayeredPieceKey key;
    double coefficient;
};

// An entry of the constraint block between rows a and b of one group
// (counted within the group); only b <= a is used.
struct ConstraintCoupling {
    int32_t a;
    int32_t b;
    double value;
};

// A linear equality row over the unknowns of a system: sum of coefficient x
// unknown = Value(). Rows carry only coefficients of the window; what fixed
// unknowns outside it contribute is in the value already. A row serves one
// kind: it implements the CollectEntries of that kind's entries (with
// `using InProcessConstraintRow::CollectEntries;` beside it), and the other one
// throws KVS::EInternal. Entries name unknowns the system has (pieces below
// CellUnknownCount, layers below LayerCount).
class InProcessConstraintRow {
public:
    virtual ~InProcessConstraintRow() = default;

    // Some coefficient neither 0 nor NaN lies on a cell of [lo, hi).
    virtual bool TouchesWindow(CellPair lo, CellPair hi) const = 0;
    // Appends the coefficients on the cells of [lo, hi).
    virtual void CollectEntries(KVS::DynArray<GridRowEntry>& list, CellPair lo, CellPair hi) const;
    virtual void CollectEntries(KVS::DynArray<LayeredGridRowEntry>& list, CellPair lo, CellPair hi) const;
    virtual void CollectEntries(KVS::DynArray<PieceRowEntry>& list, CellPair lo, CellPair hi) const;
    virtual void CollectEntries(KVS::DynArray<LayeredPieceRowEntry>& list, CellPair lo, CellPair hi) const;
    virtual double Value() const = 0;
    virtual void SetValue(double x) = 0;
};

// Matrix kind 0: one unknown per cell.
class GridSystem {
public:
    // Spline order k: cells k or more apart in i or in j do not couple.
    virtual int32_t Order() const = 0;
    virtual CellPair LowCorner() const = 0;
    virtual CellPair HighCorner() const = 0; // exclusive
    // Symmetric in its arguments.
    virtual double MatrixEntry(const GridKey& a, const GridKey& b) const = 0;
    // The fixed value for a fixed unknown.
    virtual double Rhs(const GridKey& a) const = 0;
    virtual void SetSolution(const GridKey& a, double x) = 0;
    virtual int32_t ConstraintGroupCount() const = 0;
    virtual int32_t ConstraintRowCount(int32_t g) const = 0;
    virtual int32_t CouplingCount(int32_t g) const = 0;
    virtual InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const = 0;
    virtual void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t e) const = 0;
    virtual double ConstraintRowValue(int32_t g, int32_t r) const = 0;
    virtual void SetConstraintRowValue(int32_t g, int32_t r, double x) = 0;
    // An unknown that is not solved and keeps the value Rhs.
    virtual bool IsFixed(const GridKey& a) const = 0;

protected:
    ~GridSystem() = default;
};

// Matrix kind 1: one unknown per cell in each of LayerCount layers.
class LayeredGridSystem {
public:
    virtual int32_t Order() const = 0;
    virtual int32_t LayerCount() const = 0;
    virtual CellPair LowCorner() const = 0;
    virtual CellPair HighCorner() const = 0; // exclusive
    virtual double MatrixEntry(const LayeredGridKey& a, const LayeredGridKey& b) const = 0;
    // The fixed value for a fixed unknown.
    virtual double Rhs(const LayeredGridKey& a) const = 0;
    virtual void SetSolution(const LayeredGridKey& a, double x) = 0;
    virtual int32_t ConstraintGroupCount() const = 0;
    virtual int32_t ConstraintRowCount(int32_t g) const = 0;
    virtual int32_t CouplingCount(int32_t g) const = 0;
    virtual InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const = 0;
    virtual void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t e) const = 0;
    virtual double ConstraintRowValue(int32_t g, int32_t r) const = 0;
    virtual void SetConstraintRowValue(int32_t g, int32_t r, double x) = 0;
    virtual bool IsFixed(const LayeredGridKey& a) const = 0;

protected:
    ~LayeredGridSystem() = default;
};

// Matrix kind 2: CellUnknownCount(cell) unknowns per cell, one layer.
class PieceGridSystem {
public:
    // Spline order k: cells k or more apart in i or in j do not couple.
    virtual int32_t Order() const = 0;
    virtual int32_t CellUnknownCount(CellPair cell) const = 0;
    virtual CellPair LowCorner() const = 0;
    virtual CellPair HighCorner() const = 0; // exclusive
    // Symmetric in its arguments.
    virtual double MatrixEntry(const PieceKey& a, const PieceKey& b) const = 0;
    // The fixed value for a fixed unknown.
    virtual double Rhs(const PieceKey& a) const = 0;
    virtual void SetSolution(const PieceKey& a, double x) = 0;
    virtual int32_t ConstraintGroupCount() const = 0;
    virtual int32_t ConstraintRowCount(int32_t g) const = 0;
    virtual int32_t CouplingCount(int32_t g) const = 0;
    virtual InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const = 0;
    virtual void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t e) const = 0;
    virtual double ConstraintRowValue(int32_t g, int32_t r) const = 0;
    virtual void SetConstraintRowValue(int32_t g, int32_t r, double x) = 0;
    // An unknown that is not solved and keeps the value Rhs.
    virtual bool IsFixed(const PieceKey& a) const = 0;

protected:
    ~PieceGridSystem() = default;
};

// Matrix kind 3: CellUnknownCount(cell) unknowns per cell in each of
// LayerCount layers.
class LayeredPieceGridSystem {
public:
    virtual int32_t Order() const = 0;
    virtual int32_t LayerCount() const = 0;
    virtual int32_t CellUnknownCount(CellPair cell) const = 0;
    virtual CellPair LowCorner() const = 0;
    virtual CellPair HighCorner() const = 0; // exclusive
    virtual double MatrixEntry(const LayeredPieceKey& a, const LayeredPieceKey& b) const = 0;
    virtual double Rhs(const LayeredPieceKey& a) const = 0;
    virtual void SetSolution(const LayeredPieceKey& a, double x) = 0;
    virtual int32_t ConstraintGroupCount() const = 0;
    virtual int32_t ConstraintRowCount(int32_t g) const = 0;
    virtual int32_t CouplingCount(int32_t g) const = 0;
    virtual InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const = 0;
    virtual void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t e) const = 0;
    virtual double ConstraintRowValue(int32_t g, int32_t r) const = 0;
    virtual void SetConstraintRowValue(int32_t g, int32_t r, double x) = 0;
    // The layer (0 to LayerCount - 1) whose unknown of the same cell and
    // piece the key uses, and the constant by which the key's value differs
    // from that unknown: keys of several layers may share one unknown. Of
    // the keys that share an unknown the one of the highest layer decides
    // whether it is fixed, and at which FixedValue; then every one of them
    // takes that value, unshifted. An unknown no key uses is fixed at 0.
    virtual int32_t LayerOf(const LayeredPieceKey& a) const = 0;
    virtual double ReferenceValue(const LayeredPieceKey& a) const = 0;
    // A fixed unknown is not solved and keeps FixedValue.
    virtual bool IsFixed(const LayeredPieceKey& a) const = 0;
    virtual double FixedValue(const LayeredPieceKey& a) const = 0;

protected:
    ~LayeredPieceGridSystem() = default;
};

} // namespace InProcess
