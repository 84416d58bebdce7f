// The area polygons of the views cut along the grid's cells. The cell
// windows and the quadrilateral frame they share with the engines are in
// engine/spline/CellWindow.h.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/CellWindow.h"
#include "engine/spline/GridMetric2D.h"
#include "workspaces/core/SourceLayers.h"

// The world triangles that cover the area polygons [first, end) on the
// metric's grid, cut along its cell boundaries, vertices rounded to float.
// Polygons of one or two points cover nothing. KVS::EFatal for a point that
// does not fit the fine grid (or is not finite); KVS::ERange for points that
// lie too far apart for one triangulation; KVS::EInternal for a polygon
// whose own edges cross (or that crosses itself at a point it passes
// twice); KVG::EFineOverflow,
// KVS::EOutOfMemory.
KVS::Array<AreaTriangle> AreaPolygonsToGridTriangles(const GridMetric2D& metric,
                                                     const KVS::ArraySlice<const AreaPolygon>& polygons);
