// A fitted flat field: a uniform quadratic or cubic B-spline over a cell
// window of a rotated grid. The record does not store its order; the family of
// operations used on it (Quad or Cubic) does, and its coefficient table has
// the matching size: (rows + 2) x (columns + 2) for the quadratic spline,
// (rows + 3) x (columns + 3) for the cubic one. Coefficient (i, j) of the
// coefficient window [cellLo, cellHi + (order - 1, order - 1)) is the basis
// function whose support ends with cell (i, j); it is stored at row
// i - cellLo.row, position j - cellLo.col.
//
// The field owns one reference on its metric and one on its coefficient
// table. A default record is empty and may be destroyed.
#pragma once

#include <cstdint>

#include "engine/spline/Containers.h"
#include "engine/spline/GridMetric2D.h"

template <class Real>
struct SplineField2D {
    GridMetric2D* metric = nullptr;
    CellPair cellLo{0, 0};
    CellPair cellHi{0, 0};
    SharedTable2D<Real> coefficients;

    // Makes the field over the window [cellLo, cellHi) of the metric with
    // every coefficient set to fill, first destroying what the record held.
    // Takes its own reference on the metric. GTSR::GRID::EInvalidMetric for
    // an empty window, KVS::EOverflow for one that leaves the fine range,
    // KVS::EOutOfMemory; on failure the record is empty and the metric's
    // count unchanged.
    static void InitQuad(SplineField2D& field, GridMetric2D* metric, CellPair cellLo, CellPair cellHi, Real fill);
    static void InitCubic(SplineField2D& field, GridMetric2D* metric, CellPair cellLo, CellPair cellHi, Real fill);

    // Releases the coefficient table, then the metric reference, and leaves
    // the record empty (so a second Destroy does nothing).
    static void Destroy(SplineField2D& field) noexcept;

    bool IsEmpty() const noexcept { return metric == nullptr; }
};

using SplineField2DF = SplineField2D<float>;
using SplineField2DD = SplineField2D<double>;
