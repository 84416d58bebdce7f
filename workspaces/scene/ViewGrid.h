// The grid metric of a drawn field, derived from the field's box.
#pragma once

#include <cstdint>

#include "engine/spline/GridMetric2D.h"

// A rectangle {x0, y0, x1, y1}.
struct ViewRect {
    float x0, y0, x1, y1;
};

// A new metric (one reference) with origin (x0, y0), the mean of the two
// cell sides as its step, and the angle in degrees. cells: the x count in
// the high and the y count in the low 32 bits (PackCell({cellsY, cellsX})).
// GTSR::GRID::EInvalidMetric when a count is below 1; the failures of
// GridMetric2D::CreateF otherwise.
GridMetric2D* GridMetric2DFromRect(uint64_t cells, const ViewRect& rect, float angle);
