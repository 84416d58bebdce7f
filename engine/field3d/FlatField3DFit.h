// The flat 3D field fit: a trivariate quadratic or cubic B-spline over a box
// of cells with rotated horizontal axes, fitted by weighted least squares to
// the values at the input's points with value, gradient and curvature
// smoothing, and solved with the solver the input names.
#pragma once

#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/spline/GridMetric3D.h"
#include "engine/spline/Precision.h"
#include "engine/progress/StageProgress.h"
#include "engine/field3d/FieldSystem3D.h"

// A fitted 3D field. Coefficient (i, j, l) belongs to the product of the 1D
// B-splines i along z, j along y and l along x; cell c uses c .. c + K along
// each axis (K = Order - 1).
template <class Real>
struct SplineField3D {
    GridMetric3D* metric = nullptr; // one reference
    CellTriple cellLow{};           // always (0, 0, 0)
    CellTriple cellHigh{};          // (nz, ny, nx), exclusive
    Real*** coefficients = nullptr; // [z][y][x]
    int32_t countZ = 0, countY = 0, countX = 0;

    // Frees the table, drops the metric reference, leaves the field empty.
    static void Destroy(SplineField3D& field) noexcept;
};
using SplineField3DF = SplineField3D<float>;
using SplineField3DD = SplineField3D<double>;

// The horizontal step of the grid of a box: the larger of the two
// horizontal cell sizes, so that nx steps reach the box's far x face and ny
// steps its far y face (the mean of the two, the step of a square grid
// between them, would end the grid before the box along the longer cells and
// silently drop the points there). With equal cell sizes it is that size.
// GTSR::GRID::EInvalidMetric for a count below 1 or a box extent that is not
// positive.
template <class Real>
Real CoveringHorizontalStep(const Flat3DInputOf<Real>& input);

// The grid of the fit: origin at the low corner, vertical step
// (z1 - z0) / nz, the covering horizontal step, the input's angle.
template <class Real>
GridMetric3D* FieldMetric3D(const Flat3DInputOf<Real>& input);

// result: made empty first, then the fitted field (the caller destroys it).
// pool: the task's pool, for the solver objects. progress, lo, hi: the
// stretch of the stage the solve may use.
//
// Failures, all before anything of the result survives: the input check's
// GTSR::Exeptions::EInvalidParam (also for all-zero smoothing weights), the
// metric's GTSR::GRID::EInvalidMetric, KVS::EOverflow for counts the
// coefficient count cannot hold, ECalcImpossible and EAborted from the
// solve, KVS::EOutOfMemory, and KVS::Exception(E_NOTIMPL) for a solver kind
// that is not connected. A zero right-hand side (no point in the box, or all
// point weights 0) gives the zero field.
template <int Order, class Real>
SplineField3D<Real>& BuildField3D(SplineField3D<Real>& result, ThreadPool& pool, const Flat3DInputOf<Real>& input,
                                  StageProgress& progress, double lo, double hi);

inline constexpr auto &BuildField3DQuadF = BuildField3D<3, float>, &BuildField3DCubicF = BuildField3D<4, float>;
inline constexpr auto &BuildField3DQuadD = BuildField3D<3, double>, &BuildField3DCubicD = BuildField3D<4, double>;
