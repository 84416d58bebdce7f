// Level lines of one height over a triangulated surface whose triangles know
// their neighbours. The height is linear in a triangle, so a crossed triangle
// holds one segment of the line and the walk goes from triangle to triangle
// across the crossed edges; there are no saddles.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/contours/ContourContainers.h"

namespace KVG {

struct SurfaceVertex3F {
    float x;
    float y;
    float z;
};

// Neighbour k lies across the edge from vertex k to vertex k + 1 (edge 2
// runs from vertex 2 to vertex 0); an index outside 0 .. count - 1 marks the
// border.
struct SurfaceTriangle {
    int32_t vertex[3];
    int32_t neighbour[3];
};

struct TriangleSurface {
    const SurfaceVertex3F* vertices;
    int32_t vertexCount;
    const SurfaceTriangle* triangles;
    int32_t triangleCount;
};

// The level line of `level` as polylines of (x, y) points (out replaced). A
// vertex is high when z >= level (NaN is low); a triangle with a high and a
// low vertex is crossed on two edges, the crossing interpolated from x, y and
// z. Open lines run from the border the prepending walk reached to the one
// the appending walk reached; a closed line repeats its first point at its
// end. Lines come in the order of their lowest crossed triangle.
//
// A triangle of a degenerate element, one with a vertex whose x, y or z is
// not finite, has no crossing that means anything: it is never crossed and a
// walk that reaches it stops there as at the border, so no NaN enters a
// line.
//
// KVS::ERange for a negative count or a vertex index outside the vertices;
// KVS::EOverflow, KVS::EOutOfMemory, with out left empty.
KVS::DynArray<Polyline>& TraceSurfaceLevelLines(KVS::DynArray<Polyline>& out, const TriangleSurface& surface,
                                                float level);

} // namespace KVG
