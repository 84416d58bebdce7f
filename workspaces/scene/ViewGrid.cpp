/*
 * Turns a rectangle and packed cell counts into a grid metric, refusing counts below 1 first so
 * that neither side is divided by zero.
 */
#include "workspaces/scene/ViewGrid.h"

GridMetric2D* GridMetric2DFromRect(uint64_t cells, const ViewRect& rect, float angle)
{
    const CellPair counts = UnpackCell(cells);
    const int32_t nx = counts.col;
    const int32_t ny = counts.row;
    if (nx < 1 || ny < 1)
        throw GTSR::GRID::EInvalidMetric();
    const float step = ((rect.x1 - rect.x0) / static_cast<float>(nx) + (rect.y1 - rect.y0) / static_cast<float>(ny)) * 0.5f;
    return GridMetric2D::CreateF(WorldPointF{rect.x0, rect.y0}, step, angle);
}
