// A finished rifted field evaluated at single world points: the value, or
// the upward normal (-df/dx, -df/dy, 1) in world units, both with the
// coefficients of the piece that holds the point, so on its own side of a
// rift. A point outside the window is evaluated at the nearest point of the
// window rectangle in grid coordinates (a NaN coordinate at the lower bound
// of its axis), as in the flat field; the cell is found by floor.
//
// KVS::EInternal for a point of a cut cell that no piece holds,
// KVG::EFineOverflow from the exact point test. The evaluators only read
// the context.
#pragma once

#include "engine/spline/FieldEvaluation.h"
#include "engine/spline/Precision.h"
#include "engine/rift/RiftFieldContext.h"

// The K x K coefficients acting at grid point (u, v) of window cell `cell`
// (absolute), widened to double, row offset first.
template <int K, class Real>
void GatherRiftCoefficients(const RiftFieldContextT<K, Real>& context, CellPair cell, double u, double v,
                            double c[K][K]);

template <int K, class Real>
Real EvaluateRiftField(const RiftFieldContextT<K, Real>& context, WorldPointOf<Real> point);
template <int K, class Real>
SurfaceNormalOf<Real> EvaluateRiftNormal(const RiftFieldContextT<K, Real>& context, WorldPointOf<Real> point);

inline constexpr auto& EvaluateRiftFieldQuadF = EvaluateRiftField<3, float>;
inline constexpr auto& EvaluateRiftFieldQuadD = EvaluateRiftField<3, double>;
inline constexpr auto& EvaluateRiftFieldCubicF = EvaluateRiftField<4, float>;
inline constexpr auto& EvaluateRiftFieldCubicD = EvaluateRiftField<4, double>;
inline constexpr auto& EvaluateRiftNormalQuadF = EvaluateRiftNormal<3, float>;
inline constexpr auto& EvaluateRiftNormalQuadD = EvaluateRiftNormal<3, double>;
inline constexpr auto& EvaluateRiftNormalCubicF = EvaluateRiftNormal<4, float>;
inline constexpr auto& EvaluateRiftNormalCubicD = EvaluateRiftNormal<4, double>;
