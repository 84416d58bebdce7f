// World slopes of a fitted relief at the centres of a x a sub-cells of every
// cell, scaled: the table a property fit measures its slope-scaled smoothing
// on. Entry (k + a (i - cellLo.row), l + a (j - cellLo.col)) belongs to
// sub-cell (k, l) of cell (i, j) and holds s (dz/dx, dz/dy).
#pragma once

#include <cstdint>

#include "engine/spline/Containers.h"
#include "engine/spline/SplineField2D.h"

template <class Real>
struct SlopePair {
    Real dx;
    Real dy;
};
using SlopePairF = SlopePair<float>;
using SlopePairD = SlopePair<double>;
using SlopeTableF = Table2D<SlopePairF>;
using SlopeTableD = Table2D<SlopePairD>;

// Frees a slope table's rows and leaves it empty.
template <class Real>
void FreeSlopeTable(Table2D<SlopePair<Real>>& table) noexcept
{
    FreeRows(table.rows, table.rowCount);
    table = Table2D<SlopePair<Real>>{};
}

// out is freed and remade with (cell rows) a x (cell columns) a entries. F
// computes each slope in double, rounds it to float and scales it in float.
// KVS::EParam for a ratio that is not a positive divisor of 15360 (out
// untouched), KVS::EOverflow for a table size beyond int32,
// KVS::EOutOfMemory; on a failure after the check out is left empty.
template <int Order, class Real>
Table2D<SlopePair<Real>>& SampleFieldSlopes(const SplineField2D<Real>& field, Table2D<SlopePair<Real>>& out, int32_t a,
                                            Real s);
inline constexpr auto &SampleFieldSlopesQuadF = SampleFieldSlopes<3, float>,
                      &SampleFieldSlopesCubicF = SampleFieldSlopes<4, float>;
inline constexpr auto &SampleFieldSlopesQuadD = SampleFieldSlopes<3, double>,
                      &SampleFieldSlopesCubicD = SampleFieldSlopes<4, double>;
