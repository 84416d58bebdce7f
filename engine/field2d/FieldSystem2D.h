// The assembled normal-equation system of one 2D spline field as the sparse
// solver sees it: the band matrix with its right-hand side, the permanent
// constraint groups, the mask of pinned coefficients and the value-limit
// data. The solver touches none of the storage directly; it reads the window,
// the entries, the right-hand sides and the rows through the operations below
// and writes the solution and the solved constraint values back through them,
// always on the thread that runs the solve.
//
// None of the solver's operations checks its indices: p and q lie in the
// window, g and k in range, as the solver guarantees.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/solver/ConstraintRow.h"
#include "engine/spline/Containers.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/solver/ValueLimits.h"

// The second interface of a field system: whether a coefficient is pinned
// (its value fixed and kept in the right-hand side at its cell).
class MaskedCellTest {
public:
    virtual bool IsMaskedCell(CellPair p) const = 0;

protected:
    ~MaskedCellTest() = default;
};

// What the value limits start from. The tables are over the coefficient
// window (cell p - coefLo), borrowed and possibly empty. A cell point is a
// one-sided bound at a point: its cell (inside the cell window), the
// position (u, v) inside the cell (0..1), the value and a flag (non-zero:
// an upper bound); an infinite value bounds nothing.
struct FieldLimitSetup {
    const Table2D<double>* lowerLimits = nullptr;
    const Table2D<double>* upperLimits = nullptr;
    double upperMargin = 0.0;
    double lowerMargin = 0.0;
    double tolerance = 0.0;
    uint8_t clampAtEnd = 0;
    const KVS::DynArray<CellPoint>* cellPoints = nullptr;
    // Passes of the limit iteration before it gives up; at least 1.
    int32_t passLimit = kDefaultLimitPassLimit;
};

// The storage of a field system: the band, the groups, the mask and the
// limit records, freed when the system goes, also when its constructor fails
// half-way.
struct FieldSystem2DStorage {
    FieldSystem2DStorage() noexcept = default;
    FieldSystem2DStorage(const FieldSystem2DStorage&) = delete;
    FieldSystem2DStorage& operator=(const FieldSystem2DStorage&) = delete;
    ~FieldSystem2DStorage();

    BandMatrix2D band;
    KVS::DynArray<ConstraintGroup> groups{};
    ByteTable2D pinnedMask{}; // over the window; empty until a coefficient is pinned
    KVS::DynArray<PointBound> pointBounds{};
    ByteTable2D limitFlags{}; // over the window; empty when both limit tables are
};

class FieldSystem2D : public MaskedCellTest, public FieldSystem2DStorage {
public:
    // A system over the coefficient window [coefLo, coefHi) of a field whose
    // coefficient table starts at coefLo, bound to that table for the values
    // of coefficients outside the band window. Band zero, no groups, empty
    // mask. The limit setup gives the point bounds (one per cell point, in
    // order) and, when a limit table is non-empty, the limit flags of every
    // coefficient. Failures as BandMatrix2D::InitQuad / InitCubic;
    // KVS::EParam for a pass limit below 1 or a cell point outside the cell
    // window; KVS::EOutOfMemory. Nothing stays allocated on a failure.
    FieldSystem2D(int32_t order, KnownCoefficientTable coefficients, CellPair cellLo, CellPair cellHi,
                  CellPair coefLo, CellPair coefHi, const FieldLimitSetup& limitSetup = {});
    virtual ~FieldSystem2D();
    FieldSystem2D(const FieldSystem2D&) = delete;
    FieldSystem2D& operator=(const FieldSystem2D&) = delete;

    // ---- the solver's view, in slot order
    virtual int32_t Order() const;
    virtual CellPair* LowCorner(CellPair* out) const;
    virtual CellPair* HighCorner(CellPair* out) const;
    virtual void GatherRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const;
    virtual void GatherColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const;
    virtual void ScatterRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const;
    virtual void ScatterColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const;
    virtual double MatrixEntry(CellPair p, CellPair q) const;
    virtual double Rhs(CellPair p) const;
    virtual void SetSolution(CellPair p, double x);
    virtual int32_t ConstraintGroupCount() const;
    virtual int32_t ConstraintRowCount(int32_t g) const;
    virtual int32_t ConstraintEntryCount(int32_t g) const;
    virtual FieldConstraintRow& ConstraintRowAt(int32_t g, int32_t k) const;
    virtual ::MatrixEntry* ConstraintEntry(::MatrixEntry* out, int32_t g, int32_t k) const;
    virtual double ConstraintRowValue(int32_t g, int32_t k) const;
    virtual void SetConstraintRowValue(int32_t g, int32_t k, double x);

    // Set when one factorisation is all that will ever read the matrix
    // terms (a solve without limits): the solver may then give back the terms
    // its remaining nodes no longer read (BandMatrix2D::KeepTermsOnlyAt).
    bool termsReadOnce = false;

    // ---- the cell test: pinned coefficients (false while the mask is empty)
    bool IsMaskedCell(CellPair p) const override;

    // ---- assembly
    // Appends an empty group and returns its index. KVS::EOutOfMemory,
    // KVS::EOverflow (the list keeps what it had).
    int32_t AddConstraintGroup();

    bool HasUpperLimits() const noexcept
    {
        return upperLimits && upperLimits->rowCount > 0 && upperLimits->colCount > 0;
    }
    bool HasLowerLimits() const noexcept
    {
        return lowerLimits && lowerLimits->rowCount > 0 && lowerLimits->colCount > 0;
    }
    // Any coefficient limit or point bound: the solve then runs the limit
    // iteration.
    bool IsLimited() const noexcept { return HasUpperLimits() || HasLowerLimits() || pointBounds.count > 0; }

    // ---- value limits (defined with the iteration, ValueLimits.cpp)
    // Before the first solve: pins the coefficients whose limits leave no
    // room, tightens the point bounds by the coefficient limits under them
    // and holds the point bounds whose limits meet by equality rows at their
    // midpoint (one new group). Nothing when the system has no limits.
    void PrepareLimits();
    // After the iteration, when clampAtEnd is set: clamps every limited
    // coefficient of the solution into its limits, the lower one last.
    void ApplyLimits() noexcept;
    // Flags of window coefficient p (p - L in limitFlags); the table exists.
    uint8_t& LimitFlagsAt(CellPair p) const noexcept
    {
        return limitFlags.rows[p.row - band.windowLow.row][p.col - band.windowLow.col];
    }
    // The limits enforced at window coefficient p (margins applied).
    double EnforcedUpper(CellPair p) const noexcept
    {
        return upperLimits->rows[p.row - band.windowLow.row][p.col - band.windowLow.col] - upperMargin;
    }
    double EnforcedLower(CellPair p) const noexcept
    {
        return lowerLimits->rows[p.row - band.windowLow.row][p.col - band.windowLow.col] + lowerMargin;
    }

    // Value-limit data (borrowed tables).
    CellPair cellLo;
    CellPair cellHi;
    const Table2D<double>* upperLimits;
    double upperMargin;
    const Table2D<double>* lowerLimits;
    double lowerMargin;
    double tolerance;
    uint8_t clampAtEnd;
    int32_t limitPassLimit;
    LimitConstraints limits{*this};
};
