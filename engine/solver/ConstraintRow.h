// Linear equality rows c . x = v over the coefficients of a 2D field, as the
// sparse solver reads them: only through the four operations of
// FieldConstraintRow. A row carries coefficients of the band window only; what a
// fixed coefficient outside the window contributes is moved into its value
// when the row is built.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/spline/Containers.h"
#include "engine/spline/GridMetric2D.h"

class FieldConstraintRow {
public:
    virtual ~FieldConstraintRow() = default;

    // True when a non-zero coefficient lies in [lo, hi). A NaN counts as zero.
    virtual bool HasCoefficientIn(CellPair lo, CellPair hi) const = 0;
    // Appends every non-zero coefficient inside [lo, hi), i outer, j inner.
    virtual void CollectCoefficients(KVS::DynArray<KeyValue>& out, CellPair lo, CellPair hi) const = 0;
    virtual double Value() const = 0;
    virtual void SetValue(double x) = 0;

    // c < 0 or c > 0: the one test for a coefficient that takes part.
    static bool IsNonZero(double c) noexcept { return c < 0.0 || c > 0.0; }
};

// Any rectangle [low, high) of coefficients.
class GridConstraintRow final : public FieldConstraintRow {
public:
    // grid covers [start, start + (rows, cols)); its non-zero cells inside the
    // band window become the row (trimmed to their bounding box), the others
    // move into the value with the field's fixed coefficients.
    // KVS::EOutOfMemory when the table cannot be made.
    GridConstraintRow(const BandMatrix2D& band, CellPair start, const Table2D<double>& grid, double value);
    GridConstraintRow(const GridConstraintRow&) = delete;
    GridConstraintRow& operator=(const GridConstraintRow&) = delete;

    bool HasCoefficientIn(CellPair lo, CellPair hi) const override;
    void CollectCoefficients(KVS::DynArray<KeyValue>& out, CellPair lo, CellPair hi) const override;
    double Value() const override { return rowValue; }
    void SetValue(double x) override { rowValue = x; }

    CellPair low;
    CellPair high;
    OwnedTable2D<double> coefficients; // empty when no coefficient lies in the window
    double rowValue;
};

// The n x n coefficients of one cell, row-major: entry n*r + q belongs to
// (corner.row + r, corner.col + q).
template <int N>
class PointConstraintRow final : public FieldConstraintRow {
    static_assert(N == 3 || N == 4);

public:
    // Coefficient (r, q) = scale x weights[N r + q] inside the window; a cell
    // outside gets 0 and value -= known x scale x weight.
    PointConstraintRow(const BandMatrix2D& band, CellPair corner, const double* weights, double scale, double value);

    bool HasCoefficientIn(CellPair lo, CellPair hi) const override;
    void CollectCoefficients(KVS::DynArray<KeyValue>& out, CellPair lo, CellPair hi) const override;
    double Value() const override { return rowValue; }
    void SetValue(double x) override { rowValue = x; }

    CellPair corner;
    double coefficients[N * N];
    double rowValue;
};

using QuadPointRow = PointConstraintRow<3>;
using CubicPointRow = PointConstraintRow<4>;

class SingleCoefficientRow final : public FieldConstraintRow {
public:
    SingleCoefficientRow(const BandMatrix2D& band, CellPair index, double coefficient, double value);

    bool HasCoefficientIn(CellPair lo, CellPair hi) const override;
    void CollectCoefficients(KVS::DynArray<KeyValue>& out, CellPair lo, CellPair hi) const override;
    double Value() const override { return rowValue; }
    void SetValue(double x) override { rowValue = x; }

    CellPair index;
    double coefficient;
    double rowValue;
};

// Permanent rows of the system and the entries of their block of the
// saddle-point system ({first, second} counted from the group's first row,
// only first >= second used). Owns its rows.
struct ConstraintGroup {
    KVS::DynArray<FieldConstraintRow*> groupRows{};
    KVS::DynArray<MatrixEntry> entries{};

    // Releases the rows (with their tables), then the row array and the
    // entry array; the group is empty afterwards.
    void Free() noexcept;
};

class FieldSystem2D;

// Adders of one row to group g of the system; each returns the index the row
// got in its group. A non-zero blockValue (neither 0 nor NaN) first appends a
// block entry: (k, k) for a grid row, (k, 0) for a point row, k the new
// row's index. On a failure the group's row count is unchanged.
int32_t AddGridRowQuadF(FieldSystem2D& system, int32_t g, CellPair start, const Table2D<double>& grid,
                        double blockValue, double value);
int32_t AddGridRowQuadD(FieldSystem2D& system, int32_t g, CellPair start, const Table2D<double>& grid,
                        double blockValue, double value);
int32_t AddGridRowCubicF(FieldSystem2D& system, int32_t g, CellPair start, const Table2D<double>& grid,
                         double blockValue, double value);
int32_t AddGridRowCubicD(FieldSystem2D& system, int32_t g, CellPair start, const Table2D<double>& grid,
                         double blockValue, double value);
// weights: the 9 (16) basis weights of the cell at corner, row-major.
int32_t AddPointRowQuadF(FieldSystem2D& system, int32_t g, CellPair corner, const double* weights,
                         double blockValue, double value);
int32_t AddPointRowQuadD(FieldSystem2D& system, int32_t g, CellPair corner, const double* weights,
                         double blockValue, double value);
int32_t AddPointRowCubicF(FieldSystem2D& system, int32_t g, CellPair corner, const double* weights,
                          double blockValue, double value);
int32_t AddPointRowCubicD(FieldSystem2D& system, int32_t g, CellPair corner, const double* weights,
                          double blockValue, double value);
