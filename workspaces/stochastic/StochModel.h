// The settings of the stochastic workspace: grid, domain and spline degree
// (in the form the domain and grid pages edit), the stochastic model's
// template, factors and realisation count, the anisotropy pair, the two
// kinds of point layers and the display colours. Nothing of it is saved;
// it lives as long as the window.
#pragma once

#include <cstdint>

#include "workspaces/core/Field2DModel.h"

class TemplateStore;

struct StochModel {
    // The defaults: 50 x 50 cells, ratio 4, the box (0, 0, 0)-(100, 100,
    // 100), quadratic splines, factors 1, 100 realisations, angle 0, power 1.
    explicit StochModel(TemplateStore* templates) noexcept;
    StochModel(const StochModel&) = delete;
    StochModel& operator=(const StochModel&) = delete;

    // Cells, domain box and spline degree; its surface and layers are unused.
    Field2DSettings settings;
    // Template name, curvature factor (wDivGrad), trend factor (wStohastic),
    // realisation count (varCount) and sigma factor.
    StochDependence dependence;
    float anisotropyAngle = 0.0f; // degrees
    float anisotropyPower = 1.0f;
    StochasticLayerList layers;
    FieldDecoration decoration;
};
