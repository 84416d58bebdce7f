// The refusal every fit makes of a step at which its curvature term would
// drown its data (CurvatureStiffness, SmoothingStencil.h): solved, such a
// system gives a field whose harmonic part comes out of rounding noise, or a
// solver that meets a pivot lost in that noise.
#pragma once

#include "engine/spline/SmoothingStencil.h"

// GTSR::Exeptions::EInvalidParam when CurvatureStiffness(termWeights, m,
// pointWeight) exceeds kCurvatureStiffnessLimit; m = 1/h^2 in cell units.
void RequireResolvableCurvature(const double termWeights[3], double m, double pointWeight);

// The same for a fit in three dimensions over cells of horizontal side h and
// vertical side v: its terms per cell, taken over the cell's volume divided
// by the square of its smaller side, are those of the flat fit with that
// side as its step and the point weight scaled to match.
void RequireResolvableCurvature3D(const double termWeights[3], double h, double v, double pointWeight);
