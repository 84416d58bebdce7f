// Small maps between a grid and its users: cell windows whose fine
// coordinates and vertex counts are known to fit int32, the cell of a grid
// point, and a bilinear quadrilateral frame.
#pragma once

#include <cstdint>

#include "engine/spline/GridMetric2D.h"

// Cells from lower (inclusive) to upper (exclusive); row is y, col is x.
struct CellWindow {
    CellPair lower;
    CellPair upper;
};

// GTSR::GRID::EInvalidMetric unless lower < upper on both axes; KVS::EOverflow
// when a corner times 15360, an upper bound plus 1 (plus 2) or the vertex
// count (cells + 1, or + 2, per axis, multiplied) leaves int32.
CellWindow MakeCellWindowPlus1(CellPair lower, CellPair upper);
CellWindow MakeCellWindowPlus2(CellPair lower, CellPair upper);

// The cell holding grid point (x, y): floor of each coordinate, clamped to
// the window. A coordinate beyond int32 or NaN clamps like any other (NaN to
// the lower bound) instead of going through an undefined conversion.
CellPair PointToCell(const CellWindow& window, double x, double y) noexcept;

struct FramePoint {
    double x, y;
};

// C0 is the image of grid point (0, 0), C1 of (0, ny), C2 of (nx, ny), C3 of
// (nx, 0). The inverse needs C0, C3, C2, C1 counter-clockwise.
struct QuadFrame {
    int32_t ny;
    int32_t nx;
    FramePoint C0, C1, C2, C3;

    FramePoint Map(double a, double b) const noexcept;
    FramePoint InverseMap(FramePoint p) const noexcept;
};
