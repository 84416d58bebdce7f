/*
 * Keeps a grid's column and row counts in step with its rectangle, and turns the grid into the
 * box, line segments and view direction that a scene draws. The setters work out the second count
 * from the extents before storing either. GridLines maps grid points through the quadrilateral
 * made by Frame, while BoxOf reads the corners directly.
 */
#include "workspaces_extra/projgrid/ProjGridModel.h"

#include <algorithm>
#include <cmath>

#include "workspaces_extra/box3d/BoxModel.h"

namespace ProjGrid {

bool ProjGridDomain::SetColumns(int32_t n) noexcept
{
    if (n < 1)
        return false;
    // For a rectangle 100 wide and 45 high, 10 columns make cells 10 wide, and 45 / 10 rounded up
    // gives 5 rows.
    const int32_t following = Box3D::FollowingCount(YExtent(), n, XExtent());
    if (following < 1)
        return false;
    columns = n;
    rows = following;
    return true;
}

bool ProjGridDomain::SetRows(int32_t n) noexcept
{
    if (n < 1)
        return false;
    const int32_t following = Box3D::FollowingCount(XExtent(), n, YExtent());
    if (following < 1)
        return false;
    rows = n;
    columns = following;
    return true;
}

float ProjGridDomain::ColumnStep() const noexcept
{
    // With the default settings this is 100 / (2 * 50) = 1.
    return XExtent() / static_cast<float>(multiplier * columns);
}

float ProjGridDomain::RowStep() const noexcept { return YExtent() / static_cast<float>(multiplier * rows); }

void ProjGridDomain::SnapToRectangle() noexcept
{
    upperLeft = Corner{lowerLeft.x, upperRight.y};
    lowerRight = Corner{upperRight.x, lowerLeft.y};
}

QuadFrame ProjGridDomain::Frame() const noexcept
{
    auto p = [](Corner c) { return FramePoint{c.x, c.y}; };
    // The corners go round the outline from the lower left by way of the upper left, and rows come
    // before columns; the order has to match QuadFrame's fields.
    return QuadFrame{rows, columns, p(lowerLeft), p(upperLeft), p(upperRight), p(lowerRight)};
}

GridBox BoxOf(const ProjGridDomain& d) noexcept
{
    // All four corners are compared because in a general quadrilateral the extremes can lie at any
    // of them; the value range is taken as it stands, without ordering.
    const Corner c[4] = {d.lowerLeft, d.upperLeft, d.upperRight, d.lowerRight};
    GridBox box{c[0].x, c[0].y, d.valueMin, c[0].x, c[0].y, d.valueMax};
    for (const Corner& k : c) {
        box.minX = std::min(box.minX, k.x);
        box.maxX = std::max(box.maxX, k.x);
        box.minY = std::min(box.minY, k.y);
        box.maxY = std::max(box.maxY, k.y);
    }
    return box;
}

std::vector<GridSegment> GridLines(const ProjGridDomain& d)
{
    const QuadFrame frame = d.Frame();
    auto through = [&frame](double i, double j) {
        const FramePoint back = frame.InverseMap(frame.Map(i, j));
        return frame.Map(back.x, back.y);
    };
    std::vector<GridSegment> lines;
    // The counts are widened before they are added, so the sum cannot overflow int32_t; the 2
    // covers the closing line in each direction.
    lines.reserve(static_cast<size_t>(d.rows) + static_cast<size_t>(d.columns) + 2);
    for (int32_t j = 0; j <= d.rows; ++j)
        lines.push_back(GridSegment{through(0, j), through(d.columns, j)});
    for (int32_t i = 0; i <= d.columns; ++i)
        lines.push_back(GridSegment{through(i, 0), through(i, d.rows)});
    return lines;
}

void ViewDirection(float tilt, float turn, float f, float h, float (&out)[3]) noexcept
{
    // R = Rx(-tilt) Rz(turn); the third row of R diag(f, f, h).
    const double a = -tilt * M_PI / 180.0, b = turn * M_PI / 180.0;
    const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    // Rx(a) = [1 0 0; 0 ca -sa; 0 sa ca], Rz(b) = [cb -sb 0; sb cb 0; 0 0 1]:
    // row 3 of the product is (sa sb, sa cb, ca).
    const double v[3] = {sa * sb * f, sa * cb * f, ca * h};
    // Untilted, the vector is (0, 0, h) and comes out as (0, 0, 1) for a positive h; a zero length
    // gives a zero vector instead of a division by zero.
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>(n > 0.0 ? v[k] / n : 0.0);
}

} // namespace ProjGrid
