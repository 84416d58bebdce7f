#include "engine/field2d/CurvatureGuard.h"

#include <algorithm>
#include <cmath>

#include "engine/spline/EngineExceptions.h"

void RequireResolvableCurvature(const double termWeights[3], double m, double pointWeight)
{
    if (CurvatureStiffness(termWeights, m, pointWeight) > kCurvatureStiffnessLimit)
        throw GTSR::Exeptions::EInvalidParam();
}

void RequireResolvableCurvature3D(const double termWeights[3], double h, double v, double pointWeight)
{
    // Per cell the terms weigh value s0^2 h^2 v, gradient s1^2 h^2 v / s^2
    // and curvature s2^2 h^2 v / s^4 along the smaller side s, the points
    // wp^2 each: over h^2 v / s^2 they are the flat fit's at step s with the
    // points weighing wp^2 s^2 / (h^2 v). The ratio keeps the powers of tiny
    // or huge steps inside the double range.
    const double s = std::min(h, v);
    const double ratio = h / s;
    RequireResolvableCurvature(termWeights, 1.0 / (s * s), pointWeight / (ratio * std::sqrt(v)));
}
