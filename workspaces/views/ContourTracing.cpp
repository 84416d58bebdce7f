/*
 * Traces one level's contours by giving TraceLevelLines a reader of the grid's corners.
 */
#include "workspaces/views/ContourTracing.h"

#include "engine_gen1/contours/LevelLineWalk.h"

KVS::DynArray<Polyline> TraceIsolines(const VertexGrid& grid, float level)
{
    // Fewer than two rows or columns form no cell, so nothing can be crossed.
    if (grid.rowCount < 2 || grid.colCount < 2 || !grid.rows)
        return KVS::DynArray<Polyline>{};
    const auto corners = [&grid](int32_t i, int32_t j) {
        const SurfaceVertex& v = grid.rows[i][j];
        return CornerSample{v.x, v.y, v.z};
    };
    return TraceLevelLines(corners, grid.rowCount, grid.colCount, level);
}
