// The triangles of an area layer as the computation and the scene use
// them. The triangulation works exactly but rounds its corners to float,
// and rounding can turn a thin triangle over; every consumer therefore
// takes each triangle's orientation from its float corners.
#pragma once

#include "base/Array.h"
#include "engine/spline/GridMetric2D.h"
#include "workspaces/core/SourceLayers.h"

// Twice the signed area of the float triangle, > 0 counter-clockwise. The
// sign is exact: differences and products of floats are exact in double.
double TwiceSignedArea(const AreaTriangle& t) noexcept;
// Turns every clockwise triangle counter-clockwise by exchanging its second
// and third corners; a triangle without area stays as it is.
void OrientCounterClockwise(KVS::Array<AreaTriangle>& triangles) noexcept;
// The polygons' triangles on the metric's grid, counter-clockwise; the
// failures of AreaPolygonsToGridTriangles.
KVS::Array<AreaTriangle> OrientedAreaTriangles(const GridMetric2D& metric, const AreaLayer& layer);
