/*
 * Holds the assembled system of one spline field and answers the solver's questions about it. The
 * constructor builds the band over the coefficient window, turns cell points into one-sided bounds
 * and marks which coefficients have a limit; the limit preparation later reads and rewrites these
 * records. The operations below the destructors are thin and pass on to the band, the constraint
 * groups or the pinned mask. Right-hand side and solution share one storage, so writing a solution
 * replaces the right-hand side at that cell. The limit tables are borrowed and have to stay valid
 * until the final clamp.
 */
#include "engine/field2d/FieldSystem2D.h"

#include <cmath>
#include <limits>

#include "engine/spline/BasisTable.h"

namespace {

// An infinite table entry leaves that side of the coefficient unbounded.
bool IsLimit(double x) noexcept { return std::isfinite(x); }

// One point bound per cell point, with the products of the basis values of
// its position; a cell point outside the cell window could not be held by
// coefficients of the field and is refused.
void MakePointBounds(KVS::DynArray<PointBound>& out, const KVS::DynArray<CellPoint>& points, int32_t order,
                     CellPair cellLo, CellPair cellHi)
{
    // An empty list may have a null pointer; a positive count may not.
    if (points.count < 0 || (points.count > 0 && !points.items))
        throw KVS::EParam();
    for (int32_t n = 0; n < points.count; ++n) {
        const CellPoint& point = points.items[n];
        // The window is half-open: with rows [0, 4), row 3 passes and row 4 is refused.
        if (point.cell.row < cellLo.row || point.cell.row >= cellHi.row || point.cell.col < cellLo.col ||
            point.cell.col >= cellHi.col)
            throw KVS::EParam();
        // Value-initialised, as order 3 writes just 9 products where order 4 writes 16.
        PointBound bound{};
        bound.cell = point.cell;
        double wv[4], wu[4];
        if (order == 3) {
            BSplineWeights::QuadValues(point.v, wv);
            BSplineWeights::QuadValues(point.u, wu);
        } else {
            BSplineWeights::CubicValues(point.v, wv);
            BSplineWeights::CubicValues(point.u, wu);
        }
        // Row-major with stride order, v along rows and u along columns; the limit preparation
        // reads the products with the same stride. For order 3, r = 1 and c = 2 land at index 5.
        for (int r = 0; r < order; ++r)
            for (int c = 0; c < order; ++c)
                bound.products[order * r + c] = wv[r] * wu[c];
        constexpr double inf = std::numeric_limits<double>::infinity();
        const bool upper = point.flag != 0;
        bound.upperBound = upper ? point.value : inf;
        bound.lowerBound = upper ? -inf : point.value;
        // An infinite value still gets its entry, without flags, so the bounds stay one per cell
        // point. A value of 5 with a non-zero flag becomes the range from minus infinity to 5,
        // flagged upper and free.
        bound.boundFlags = std::isinf(point.value) ? 0 : upper ? (kLimitUpper | kLimitFree) : (kLimitLower | kLimitFree);
        KVS::Append(out, bound);
    }
}

} // namespace

// A negative margin is taken by its size: -0.5 becomes 0.5. EnforcedUpper subtracts the margin and
// EnforcedLower adds it, so a margin narrows the allowed range whichever sign the caller gave.
FieldSystem2D::FieldSystem2D(int32_t order, KnownCoefficientTable coefficients, CellPair cellLo_, CellPair cellHi_,
                             CellPair coefLo, CellPair coefHi, const FieldLimitSetup& limitSetup)
    : cellLo(cellLo_),
      cellHi(cellHi_),
      upperLimits(limitSetup.upperLimits),
      upperMargin(limitSetup.upperMargin < 0.0 ? -limitSetup.upperMargin : limitSetup.upperMargin),
      lowerLimits(limitSetup.lowerLimits),
      lowerMargin(limitSetup.lowerMargin < 0.0 ? -limitSetup.lowerMargin : limitSetup.lowerMargin),
      tolerance(limitSetup.tolerance),
      clampAtEnd(limitSetup.clampAtEnd),
      limitPassLimit(limitSetup.passLimit)
{
    if (limitPassLimit < 1)
        throw KVS::EParam();
    // Orders other than 3 and 4 stop here, which MakePointBounds relies on: it treats whatever is
    // not 3 as cubic.
    if (order == 3)
        BandMatrix2D::InitQuad(band, coefficients, coefLo, coefHi, coefLo, coefHi);
    else if (order == 4)
        BandMatrix2D::InitCubic(band, coefficients, coefLo, coefHi, coefLo, coefHi);
    else
        throw KVS::EParam();
    // The storage is a base: it frees itself when the constructor throws.
    if (limitSetup.cellPoints)
        MakePointBounds(pointBounds, *limitSetup.cellPoints, order, cellLo, cellHi);
    const bool upper = HasUpperLimits(), lower = HasLowerLimits();
    // With both tables empty limitFlags stays empty, and ApplyLimits then returns at once.
    if (upper || lower) {
        const int32_t rows = band.WindowRows(), cols = band.WindowCols();
        // A larger table is accepted; a smaller one would be read past its end in the loop below.
        if ((upper && (upperLimits->rowCount < rows || upperLimits->colCount < cols)) ||
            (lower && (lowerLimits->rowCount < rows || lowerLimits->colCount < cols)))
            throw KVS::EParam();
        // Every cell is written below: the rows need no zeroing first.
        limitFlags.Free();
        if (rows > 0 && cols > 0) {
            limitFlags.rows = AllocTable2D<uint8_t>(rows, cols);
            limitFlags.rowCount = rows;
            limitFlags.colCount = cols;
        }
        for (int32_t i = 0; i < rows; ++i) {
            for (int32_t j = 0; j < cols; ++j) {
                // A NaN limit would clamp the field to NaN: it counts as none.
                uint8_t flags = 0;
                if (lower && IsLimit(lowerLimits->rows[i][j]))
                    flags |= kLimitLower;
                if (upper && IsLimit(upperLimits->rows[i][j]))
                    flags |= kLimitUpper;
                // The free bit accompanies a limit bit and is not set alone. A coefficient with
                // lower limit 0 and an infinite upper limit gets lower and free; one without
                // finite limits gets 0.
                limitFlags.rows[i][j] = flags ? uint8_t(flags | kLimitFree) : uint8_t(0);
            }
        }
    }
}

FieldSystem2DStorage::~FieldSystem2DStorage()
{
    limitFlags.Free();
    FreeDynArray(pointBounds);
    pinnedMask.Free();
    // Each group releases its own lists before the array that holds the groups goes.
    for (int32_t g = groups.count; g-- > 0;)
        groups.items[g].Free();
    FreeDynArray(groups);
}

// The body runs before the storage base is destroyed, so the band and the groups still exist while
// limits gives up its lists.
FieldSystem2D::~FieldSystem2D() { limits.FreeLists(); }

int32_t FieldSystem2D::Order() const { return band.order; }

CellPair* FieldSystem2D::LowCorner(CellPair* out) const
{
    *out = band.windowLow;
    return out;
}

// The high corner is exclusive: the window's last row is windowHigh.row - 1.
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

double FieldSystem2D::MatrixEntry(CellPair p, CellPair q) const { return band.Term(p, q); }

double FieldSystem2D::Rhs(CellPair p) const { return band.RhsAt(p); }

// Overwrites the right-hand side: from here Rhs(p) returns the solution, and ApplyLimits clamps it
// in the same place.
void FieldSystem2D::SetSolution(CellPair p, double x) { band.RhsAt(p) = x; }

int32_t FieldSystem2D::ConstraintGroupCount() const { return groups.count; }

int32_t FieldSystem2D::ConstraintRowCount(int32_t g) const { return groups.items[g].groupRows.count; }

int32_t FieldSystem2D::ConstraintEntryCount(int32_t g) const { return groups.items[g].entries.count; }

// Returns the stored row itself, so changes made through the reference stay in the group.
FieldConstraintRow& FieldSystem2D::ConstraintRowAt(int32_t g, int32_t k) const { return *groups.items[g].groupRows.items[k]; }

::MatrixEntry* FieldSystem2D::ConstraintEntry(::MatrixEntry* out, int32_t g, int32_t k) const
{
    *out = groups.items[g].entries.items[k];
    // The caller gets a copy. The return type needs its leading colons because the member function
    // MatrixEntry hides the type of that name.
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

bool FieldSystem2D::IsMaskedCell(CellPair p) const
{
    if (!pinnedMask.rows || pinnedMask.rowCount <= 0 || pinnedMask.colCount <= 0)
        return false;
    // Mask indices count from the window's low corner: with windowLow (2, 3), p = (4, 3) reads
    // rows[2][0]. PrepareLimits tests that p is inside the band window before it asks.
    return pinnedMask.rows[p.row - band.windowLow.row][p.col - band.windowLow.col] != 0;
}

int32_t FieldSystem2D::AddConstraintGroup()
{
    // PrepareLimits calls this at its first equality row, so a system that needs none gets no
    // empty group from it.
    return KVS::Append(groups, ConstraintGroup{});
}
