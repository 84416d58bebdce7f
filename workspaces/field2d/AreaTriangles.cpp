/*
 * Gets an area layer's triangles from AreaPolygonsToGridTriangles and exchanges two corners of
 * those with a negative signed area.
 */
#include "workspaces/field2d/AreaTriangles.h"

#include <utility>

#include "workspaces/views/GridUtilities.h"

double TwiceSignedArea(const AreaTriangle& t) noexcept
{
    // Widened before subtracting, since a float difference could round and change the sign. The
    // corners (0,0), (1,0), (0,1) give 1 * 1 - 0 * 0 = 1, counter-clockwise.
    const double ax = double(t.x1) - double(t.x0), ay = double(t.y1) - double(t.y0);
    const double bx = double(t.x2) - double(t.x0), by = double(t.y2) - double(t.y0);
    return ax * by - ay * bx;
}

void OrientCounterClockwise(KVS::Array<AreaTriangle>& triangles) noexcept
{
    for (AreaTriangle& t : triangles)
        if (TwiceSignedArea(t) < 0.0) {
            std::swap(t.x1, t.x2);
            std::swap(t.y1, t.y2);
        }
}

KVS::Array<AreaTriangle> OrientedAreaTriangles(const GridMetric2D& metric, const AreaLayer& layer)
{
    KVS::Array<AreaTriangle> triangles = AreaPolygonsToGridTriangles(
        metric, KVS::ArraySlice<const AreaPolygon>{0, layer.polygons.count, layer.polygons.items});
    OrientCounterClockwise(triangles);
    return triangles;
}
