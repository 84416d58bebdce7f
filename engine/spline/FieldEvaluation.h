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

#include "engine/spline/GridMetric2D.h"
#include "engine/spline/Precision.h"
#include "engine/spline/SplineField2D.h"

struct SurfaceNormalF {
    float nx, ny, nz;
};
struct SurfaceNormalD {
    double nx, ny, nz;
};

// The value at a world point, and (-df/dx, -df/dy, 1) there, for a field of
// spline order Order.
template <int Order, class Real>
Real EvaluateField2D(const SplineField2D<Real>& field, WorldPointOf<Real> point) noexcept;
template <int Order, class Real>
void EvaluateField2DGrad(const SplineField2D<Real>& field, WorldPointOf<Real> point,
                         SurfaceNormalOf<Real>& normal) noexcept;

// The named members of both families.
inline constexpr auto &EvaluateField2DQuadF = EvaluateField2D<3, float>,
                      &EvaluateField2DCubicF = EvaluateField2D<4, float>;
inline constexpr auto &EvaluateField2DQuadD = EvaluateField2D<3, double>,
                      &EvaluateField2DCubicD = EvaluateField2D<4, double>;
inline constexpr auto &EvaluateField2DGradQuadF = EvaluateField2DGrad<3, float>,
                      &EvaluateField2DGradCubicF = EvaluateField2DGrad<4, float>;
inline constexpr auto &EvaluateField2DGradQuadD = EvaluateField2DGrad<3, double>,
                      &EvaluateField2DGradCubicD = EvaluateField2DGrad<4, double>;
