// What a solver reports of the constraint row its solution misses most
// (ActiveSetInterface::FindMissedRow), in a header of its own for the
// solvers' interfaces of both engine generations.
#pragma once

#include <cstdint>

#include "base/CellPair.h"

// The constraint row a solution misses most, as a solver measures it after
// a solve: the miss of row c x = v is |c x - v| / sum |c|, the value of the
// row's mean coefficient (a point's value, a coefficient, an area's mean),
// so that it compares with the limits' precision in the field's units (a
// limit row left out of the factor as dependent counts its shortfall only).
struct RowMiss {
    bool missed = false;
    int32_t groupRow = -1; // a row of the system's groups, counted over them
    int32_t addedRow = -1; // else an added row
    double miss = 0.0;
    double allowed = 0.0;
    CellPair place{};      // the point of the row's largest coefficient
    int32_t layer = -1;
};
