// A fitted flat field evaluated at single world points: the value, or the
// upward surface normal (-dz/dx, -dz/dy, 1) with slopes per world unit (not
// normalised). Regular patterns of points go through the table-driven
// samplers instead; both use the same weights and agree at the same grid
// position.
//
// A point outside the window is evaluated at the nearest point of the window
// rectangle in grid coordinates (each coordinate clamped to its axis), so the
// field continues constant across each edge along the grid axis and the
// normal keeps the slope at the edge; a coordinate that is not a number
// evaluates at the lower bound of its axis. Nothing is rejected, nothing is
// allocated, nothing is thrown; any number of threads may evaluate one field.
//
// The Quad operations expect a field made by SplineField2D::InitQuad, the
// Cubic ones one made by InitCubic.
#pragma once

#include "engine/GridMetric2D.h"
#include "engine/SplineField2D.h"

struct SurfaceNormalF {
    float nx, ny, nz;
};
struct SurfaceNormalD {
    double nx, ny, nz;
};

float EvaluateField2DQuadF(const SplineField2DF& field, WorldPointF point) noexcept;
double EvaluateField2DQuadD(const SplineField2DD& field, WorldPointD point) noexcept;
float EvaluateField2DCubicF(const SplineField2DF& field, WorldPointF point) noexcept;
double EvaluateField2DCubicD(const SplineField2DD& field, WorldPointD point) noexcept;

void EvaluateField2DGradQuadF(const SplineField2DF& field, WorldPointF point, SurfaceNormalF& normal) noexcept;
void EvaluateField2DGradQuadD(const SplineField2DD& field, WorldPointD point, SurfaceNormalD& normal) noexcept;
void EvaluateField2DGradCubicF(const SplineField2DF& field, WorldPointF point, SurfaceNormalF& normal) noexcept;
void EvaluateField2DGradCubicD(const SplineField2DD& field, WorldPointD point, SurfaceNormalD& normal) noexcept;
