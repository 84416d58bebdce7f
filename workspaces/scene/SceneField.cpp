/*
 * Converts a model's bounds and cell counts into the form the scenes draw from, with the step
 * taken from a grid metric.
 */
#include "workspaces/scene/SceneField.h"

#include "workspaces/core/Field2DModel.h"
#include "workspaces/scene/ViewGrid.h"

SceneField SceneFieldOf(const CellsInfo& c)
{
    SceneField f{};
    f.cells = PackSceneCells(c.cellsX, c.cellsY);
    f.box = SceneBox{c.minX, c.minY, c.minValue, c.maxX, c.maxY, c.maxValue};
    GridMetric2DRef metric(GridMetric2DFromRect(f.cells, ViewRect{c.minX, c.minY, c.maxX, c.maxY}, 0.0f));
    f.step = static_cast<float>(metric->step);
    return f;
}

bool TrySceneFieldOf(const CellsInfo& cells, SceneField& field) noexcept
{
    try {
        field = SceneFieldOf(cells);
        return true;
    } catch (...) {
        // Whatever SceneFieldOf throws becomes false, and field keeps its former value.
        return false;
    }
}
