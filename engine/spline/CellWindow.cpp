/*
 * Builds cell windows whose derived sizes are checked once, so that later int32 arithmetic on them
 * cannot overflow, and finds the cell of a point by clamping into such a window. Separately, it
 * maps grid coordinates to a quadrilateral and back.
 */
#include "engine/spline/CellWindow.h"

#include <cmath>
#include <initializer_list>

#include "engine/spline/EngineExceptions.h"

namespace {

bool FitsInt32(int64_t v) noexcept { return v >= INT32_MIN && v <= INT32_MAX; }

CellWindow MakeCellWindow(CellPair lower, CellPair upper, int32_t extra)
{
    const CellWindow window{lower, upper};
    if (!(lower.row < upper.row && lower.col < upper.col))
        throw GTSR::GRID::EInvalidMetric();
    for (int32_t corner : {lower.col, lower.row, upper.col, upper.row})
        if (!FitsInt32(int64_t(corner) * kFinePerCell))
            throw KVS::EOverflow();
    const int64_t rowEnd = int64_t(upper.row) + extra, colEnd = int64_t(upper.col) + extra;
    // Rows 0 to 10 and columns 0 to 20 with extra = 1 give 11 * 21 = 231 vertices. The corner
    // check above already keeps the corners small, so this product cannot overflow int64.
    if (!FitsInt32(colEnd) || !FitsInt32(rowEnd) || !FitsInt32((rowEnd - lower.row) * (colEnd - lower.col)))
        throw KVS::EOverflow();
    return window;
}

int32_t ClampedFloor(double v, int32_t lo, int32_t hiExclusive) noexcept
{
    const double f = std::floor(v);
    if (!(f > lo)) // NaN too
        return lo;
    // Compared as doubles before the cast, so infinity and huge values never reach it. For the
    // range 0 to 10, both 9.7 and 10.0 give 9: a point on the upper edge belongs to the last cell.
    if (f >= double(hiExclusive) - 1)
        return hiExclusive - 1;
    return int32_t(f);
}

double Cross(FramePoint p, FramePoint q) noexcept { return p.x * q.y - p.y * q.x; }
FramePoint Minus(FramePoint p, FramePoint q) noexcept { return FramePoint{p.x - q.x, p.y - q.y}; }

} // namespace

CellWindow MakeCellWindowPlus1(CellPair lower, CellPair upper) { return MakeCellWindow(lower, upper, 1); }
CellWindow MakeCellWindowPlus2(CellPair lower, CellPair upper) { return MakeCellWindow(lower, upper, 2); }

CellPair PointToCell(const CellWindow& window, double x, double y) noexcept
{
    return CellPair{ClampedFloor(y, window.lower.row, window.upper.row),
                    ClampedFloor(x, window.lower.col, window.upper.col)};
}

// Interpolates along both C0-C3 and C1-C2 by s, then between the results by t. Neither nx nor ny
// may be 0.
FramePoint QuadFrame::Map(double a, double b) const noexcept
{
    const double s = a / nx, t = b / ny;
    return FramePoint{(1 - t) * ((1 - s) * C0.x + s * C3.x) + t * ((1 - s) * C1.x + s * C2.x),
                      (1 - t) * ((1 - s) * C0.y + s * C3.y) + t * ((1 - s) * C1.y + s * C2.y)};
}

// Solves one quadratic per coordinate from cross products relative to C0. For the square C0 (0,0),
// C1 (0,4), C2 (4,4), C3 (4,0) with nx = ny = 2, the point (1,2) gives d = -4, g = 16, h = 0 and e
// = 8, hence a = -16 / -32 = 0.5 and b = 32 / 32 = 1.
FramePoint QuadFrame::InverseMap(FramePoint p) const noexcept
{
    const FramePoint E1 = Minus(C1, C0), E3 = Minus(C3, C0);
    const FramePoint T{C0.x - C1.x + C2.x - C3.x, C0.y - C1.y + C2.y - C3.y};
    const FramePoint Q = Minus(p, C0);
    const double d = Cross(E1, Q), g = Cross(E3, E1), h = Cross(T, Q), e = Cross(E3, Q);
    // The roots of the bilinear equations in the form that stays finite for a
    // parallelogram (T = 0).
    const double a = 2 * nx * d / (-(g + h) - std::sqrt(4 * d * Cross(T, E3) + (g + h) * (g + h)));
    const double b = 2 * ny * e / (std::sqrt(4 * e * Cross(T, E1) + (h - g) * (h - g)) - (h - g));
    return FramePoint{a, b};
}
