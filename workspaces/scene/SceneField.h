// What a scene reads of its field on every paint: the packed cell counts,
// the box, and the cell step of the field's grid.
#pragma once

#include "workspaces/scene/SceneCamera.h"

struct CellsInfo;

struct SceneField {
    uint64_t cells; // x high, y low
    SceneBox box;
    float step;
};

// The step is that of the grid metric made from the field's rectangle at
// angle 0 (the metric is released at once); GTSR::GRID::EInvalidMetric for
// cell counts below 1.
SceneField SceneFieldOf(const CellsInfo& cells);
// The same, false (and nothing drawn) for a box no grid can be laid over:
// a zero or non-finite step, counts below 1.
bool TrySceneFieldOf(const CellsInfo& cells, SceneField& field) noexcept;
