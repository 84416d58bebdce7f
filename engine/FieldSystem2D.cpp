/*
 * Presents the equations of a fit to the solver: matrix, right-hand side and copy requests go to
 * the band it owns, next to the constraint groups and the mask of pinned cells. Contributions are
 * summed into the band first; the solver then reads them through the accessors and writes its
 * solution back over the right-hand side.
 */
#include "engine/FieldSystem2D.h"

// The same corners serve as table and window, so every coefficient of the table is an unknown.
// Margins are stored by size, so -0.5 and 0.5 mean the same.
FieldSystem2D::FieldSystem2D(int32_t order, KnownCoefficientTable coefficients, CellPair cellLo_, CellPair cellHi_,
                             CellPair coefLo, CellPair coefHi, const FieldLimitSetup& limitSetup)
    : cellLo(cellLo_),
      cellHi(cellHi_),
      upperLimits(limitSetup.upperLimits),
      upperMargin(limitSetup.upperMargin < 0.0 ? -limitSetup.upperMargin : limitSetup.upperMargin),
      lowerLimits(limitSetup.lowerLimits),
      lowerMargin(limitSetup.lowerMargin < 0.0 ? -limitSetup.lowerMargin : limitSetup.lowerMargin),
      tolerance(limitSetup.tolerance),
      clampAtEnd(limitSetup.clampAtEnd)
{
    // If this throws, the destructor does not run; InitBand has by then freed its own tables.
    if (order == 3)
        BandMatrix2D::InitQuad(band, coefficients, coefLo, coefHi, coefLo, coefHi);
    else if (order == 4)
        BandMatrix2D::InitCubic(band, coefficients, coefLo, coefHi, coefLo, coefHi);
    else
        throw KVS::EParam();
}

// Each group releases its own contents before the array that holds the groups goes.
FieldSystem2D::~FieldSystem2D()
{
    pinnedMask.Free();
    for (int32_t g = groups.count; g-- > 0;)
        groups.items[g].Free();
    FreeDynArray(groups);
    band.Free();
}

int32_t FieldSystem2D::Order() const { return band.order; }

CellPair* FieldSystem2D::LowCorner(CellPair* out) const
{
    *out = band.windowLow;
    return out;
}

// The corner is exclusive: loops over the window stop before it.
CellPair* FieldSystem2D::HighCorner(CellPair* out) const
{
    *out = band.windowHigh;
    return out;
}

void FieldSystem2D::GatherRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const
{
    band.GatherRows(buffer, lo, hi, vector);
}

void FieldSystem2D::GatherColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const
{
    band.GatherColumns(buffer, lo, hi, vector);
}

void FieldSystem2D::ScatterRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const
{
    band.ScatterRows(buffer, lo, hi, vector);
}

void FieldSystem2D::ScatterColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const
{
    band.ScatterColumns(buffer, lo, hi, vector);
}

double FieldSystem2D::MatrixEntry(CellPair p, CellPair q) const { return band.Entry(p, q); }

double FieldSystem2D::Rhs(CellPair p) const { return band.RhsAt(p); }

// Overwrites the right-hand side, so Rhs returns the solution for this cell from then on.
void FieldSystem2D::SetSolution(CellPair p, double x) { band.RhsAt(p) = x; }

int32_t FieldSystem2D::ConstraintGroupCount() const { return groups.count; }

int32_t FieldSystem2D::ConstraintRowCount(int32_t g) const { return groups.items[g].groupRows.count; }

int32_t FieldSystem2D::ConstraintEntryCount(int32_t g) const { return groups.items[g].entries.count; }

// Assembly numbers the rows straight through the groups: after a group of 2 rows, row 1 of the
// next group is number 3.
ConstraintRow& FieldSystem2D::ConstraintRowAt(int32_t g, int32_t k) const { return *groups.items[g].groupRows.items[k]; }

::MatrixEntry* FieldSystem2D::ConstraintEntry(::MatrixEntry* out, int32_t g, int32_t k) const
{
    *out = groups.items[g].entries.items[k];
    return out;
}

double FieldSystem2D::ConstraintRowValue(int32_t g, int32_t k) const
{
    return groups.items[g].groupRows.items[k]->Value();
}

void FieldSystem2D::SetConstraintRowValue(int32_t g, int32_t k, double x)
{
    groups.items[g].groupRows.items[k]->SetValue(x);
}

// Without a mask every cell is free. For a masked cell, assembly takes the right-hand side as its
// fixed value and moves its couplings to the free cells' side. The cell must lie in the window.
bool FieldSystem2D::IsMaskedCell(CellPair p) const
{
    if (!pinnedMask.rows || pinnedMask.rowCount <= 0 || pinnedMask.colCount <= 0)
        return false;
    return pinnedMask.rows[p.row - band.windowLow.row][p.col - band.windowLow.col] != 0;
}

int32_t FieldSystem2D::AddConstraintGroup()
{
    return KVS::Append(groups, ConstraintGroup{});
}
