// The computed field as the workspaces hold it: vertices with their surface
// normals, in rows.
#pragma once

#include <cstdint>

struct SurfaceVertex {
    float x, y, z;
    float nx, ny, nz;
};
static_assert(sizeof(SurfaceVertex) == 24);

// rows[i][j] is the vertex in row i, column j; every row holds colCount.
struct VertexGrid {
    SurfaceVertex** rows = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;
};
