// The area layers of a flat 2D field: a prescribed integral of the field over
// an area, and upper or lower limits of the field over an area. An area is a
// list of world triangles; it is never clipped against the grid. A cell
// belongs to it when the cell's fine centre lies in one of its triangles
// (closed, exact test in fine coordinates), or in none of them when the area
// is inverted.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/Containers.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/spline/GridMetric2D.h"
#include "interfaces/TaskInputs.h"

// The cells of [cellLo, cellHi) that an area selects, rows outer, columns
// inner. Fine triangles are in clockwise order.
struct AreaCellSelection {
    const FineTriangle* triangles;
    int32_t count;
    bool invert;

    // KVS::EOverflow when the cell's centre has no fine coordinates.
    bool Selects(CellPair cell) const;
    // Fine centre of cell (i, j): (15360 j + 7680, 15360 i + 7680);
    // KVS::EOverflow outside int32.
    static FinePoint CellCentre(CellPair cell);
};

struct AreaIntegralContext {
    const GridMetric2D* metric; // the field's grid: fine conversion and cell area
    CellPair cellLo;
    CellPair cellHi;
    FieldSystem2D* system;
};

// Appends one group with one grid row: sum over the selected cells of the
// world-space integral of each basis function, times its coefficient, equals
// the record's value. An area that selects no cell adds nothing when the value
// is 0 and throws GTSR::Exeptions::EInvalidParam otherwise (the integral could
// not be met). A non-finite value or vertex: EInvalidParam; a vertex outside
// the fine range: KVS::EOverflow; KVS::EOutOfMemory.
template <int Order, class Real>
void AddAreaIntegral(const AreaIntegralContext& context, const AreaIntegralT<Real>& record);

struct AreaLimitContext {
    const GridMetric2D* metric;
    CellPair cellLo;
    CellPair cellHi;
    Table2D<double>* lowerTable; // over [coefLo, coefHi); made on first need
    CellPair coefLo;
    CellPair coefHi;
    Table2D<double>* upperTable;
};

// Tightens the limit tables over the coefficients of every selected cell:
// the largest lower and the smallest upper limit win. A NaN limit is none;
// an infinite one counts. A table is made (filled with -inf or +inf) only
// when a present limit selects a cell. Failures as for the integrals.
template <int Order, class Real>
void ApplyAreaLimit(const AreaLimitContext& context, const AreaLimitT<Real>& record);
