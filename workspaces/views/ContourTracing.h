// Contour lines of one level of a computed 2D field: marching squares over
// the vertex grid with visit bits, so that every piece of contour is traced
// once. A contour that closes inside the grid comes back closed (its first
// point repeated at the end), one that reaches the border open, running from
// the end found walking backward to the end found walking forward.
#pragma once

#include "base/Array.h"
#include "engine_gen1/contours/ContourContainers.h"
#include "workspaces/views/SurfaceGrid.h"

// A vertex is high when z >= level. A cell with a corner whose value is not
// finite has no contour: lines end at its edges as they do at the border.
// The list belongs to the caller (PolylineList::Clear). EOutOfMemory,
// EOverflow; nothing is left behind after a throw.
KVS::DynArray<Polyline> TraceIsolines(const VertexGrid& grid, float level);
