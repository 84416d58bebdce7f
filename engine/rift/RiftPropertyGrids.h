// The coefficient grids of an attribute property of a rifted field (a flat
// deterministic field, or a process field with one grid per realisation),
// checked against the relief's window before any output reads them: a
// property has no rift blocks, so cell (i, j) of the relief's window reads
// coefficients (i + p, j + q) of every grid plainly.
#pragma once

#include <cstdint>

#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "engine/process/ProcessField2D.h"
#include "engine/spline/SplineField2D.h"
#include "engine/rift/RiftFieldContext.h"

template <class Real>
struct PropertyGrids {
    KVS::OwnedBlock<Real* const*> rows;  // per grid: its coefficient rows
    int32_t count = 0;
};

// KVS::EParam unless the grid is (cell rows + K - 1) x (cell columns + K - 1)
// over the relief's cell window.
template <int K, class Real>
void RequirePropertyGrid(const RiftFieldContextT<K, Real>& relief, CellPair lo, CellPair hi,
                         const SharedTable2D<Real>& grid)
{
    const int64_t rows = int64_t(relief.hi.row) - relief.lo.row + K - 1;
    const int64_t cols = int64_t(relief.hi.col) - relief.lo.col + K - 1;
    if (!(lo == relief.lo) || !(hi == relief.hi) || grid.rowCount != rows || grid.colCount != cols ||
        (rows > 0 && cols > 0 && !grid.rows))
        throw KVS::EParam();
}

template <int K, class Real>
void CollectPropertyGrids(const RiftFieldContextT<K, Real>& relief, const SplineField2D<Real>& property,
                          PropertyGrids<Real>& out)
{
    RequirePropertyGrid(relief, property.cellLo, property.cellHi, property.coefficients);
    KVS::OwnedBlock<Real* const*> rows(1);
    rows.Get()[0] = property.coefficients.rows;
    out.rows.Swap(rows);
    out.count = 1;
}

// KVS::ERange for a negative realisation count (or a count without grids).
template <int K, class Real>
void CollectPropertyGrids(const RiftFieldContextT<K, Real>& relief, const ProcessField2D<Real>& property,
                          PropertyGrids<Real>& out)
{
    const int32_t n = property.realizations.count;
    if (n < 0 || (n > 0 && !property.realizations.items))
        throw KVS::ERange();
    KVS::OwnedBlock<Real* const*> rows(n);
    for (int32_t g = 0; g < n; ++g) {
        RequirePropertyGrid(relief, property.lo, property.hi, property.realizations.items[g]);
        rows.Get()[g] = property.realizations.items[g].rows;
    }
    out.rows.Swap(rows);
    out.count = n;
}
