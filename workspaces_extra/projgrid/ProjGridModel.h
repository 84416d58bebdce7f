// The settings of the projective-grid workspace and the geometry its view
// draws: a rectangle or a general quadrilateral given by its four corners,
// the cells per direction with their multiplier, and the value range; the
// grid lines mapped into the quadrilateral and the direction the view looks
// along.
#pragma once

#include <cstdint>
#include <vector>

#include "workspaces/views/GridUtilities.h"

namespace ProjGrid {

struct Corner {
    float x;
    float y;
};

struct ProjGridDomain {
    int32_t columns = 50;
    int32_t rows = 50;
    int32_t multiplier = 2;
    Corner lowerLeft{0.0f, 0.0f};
    Corner upperLeft{0.0f, 100.0f};
    Corner upperRight{100.0f, 100.0f};
    Corner lowerRight{100.0f, 0.0f};
    float valueMin = 0.0f;
    float valueMax = 100.0f;

    // Spans of the rectangle the lower-left and upper-right corners make.
    float XExtent() const noexcept { return upperRight.x - lowerLeft.x; }
    float YExtent() const noexcept { return upperRight.y - lowerLeft.y; }

    // n columns and the rows that keep the cells square (rounded up); false,
    // with nothing changed, for n < 1 or when the rows cannot follow (an
    // empty extent).
    bool SetColumns(int32_t n) noexcept;
    // The same for n rows and the columns that follow.
    bool SetRows(int32_t n) noexcept;
    // The step shown after the columns or the multiplier changed, and after
    // the rows changed.
    float ColumnStep() const noexcept;
    float RowStep() const noexcept;
    // The upper-left and lower-right corners onto the rectangle of the other
    // two.
    void SnapToRectangle() noexcept;

    // The bilinear frame of the grid: grid point (i, j), i along the
    // columns, maps into the quadrilateral.
    QuadFrame Frame() const noexcept;
};

// The box the view shows: the corners' x and y span, the value range in z.
struct GridBox {
    float minX, minY, minZ, maxX, maxY, maxZ;
};
GridBox BoxOf(const ProjGridDomain& domain) noexcept;

struct GridSegment {
    FramePoint from;
    FramePoint to;
};
// The rows + 1 row lines and then the columns + 1 column lines of the grid,
// each end taken through the frame, its inverse and the frame again.
std::vector<GridSegment> GridLines(const ProjGridDomain& domain);

// The model-space unit vector the view looks along after the tilt about x
// and the turn about z (degrees) and the scales f, f, h of the box.
void ViewDirection(float tilt, float turn, float f, float h, float (&out)[3]) noexcept;

} // namespace ProjGrid
