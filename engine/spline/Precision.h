// The records of one task precision. The engine's operations are templates
// over the spline order and the real type; the input and point records they
// take are the named F (float) and D (double) records that cross to clients,
// and this is the one place that says which record belongs to which real.
#pragma once

#include <type_traits>

#include "engine/spline/GridMetric2D.h"
#include "interfaces/TaskInputs.h"

struct SurfaceNormalF;
struct SurfaceNormalD;

template <class Real>
struct PrecisionOf {
    static_assert(std::is_same_v<Real, float> || std::is_same_v<Real, double>);
    template <class F, class D>
    using Pick = std::conditional_t<std::is_same_v<Real, float>, F, D>;

    using FlatInput = Pick<FlatField2DInputF, FlatField2DInputD>;
    using StochasticInput = Pick<StochasticPropertyInputF, StochasticPropertyInputD>;
    using Flat3DInput = Pick<FlatField3DInputF, FlatField3DInputD>;
    using RiftInput = Pick<RiftField2DInputF, RiftField2DInputD>;
    using WorldPoint = Pick<WorldPointF, WorldPointD>;
    using SurfaceNormal = Pick<SurfaceNormalF, SurfaceNormalD>;

    // The input checks of the records (TaskInputChecks.h).
    static void CheckFlatInput(const FlatInput& input)
    {
        if constexpr (std::is_same_v<FlatInput, FlatField2DInputF>)
            CheckFlatField2DInputF(input);
        else
            CheckFlatField2DInputD(input);
    }
    static void CheckRiftInput(const RiftInput& input)
    {
        if constexpr (std::is_same_v<RiftInput, RiftField2DInputF>)
            CheckRiftField2DInputF(input);
        else
            CheckRiftField2DInputD(input);
    }
};

template <class Real>
using FlatInputOf = typename PrecisionOf<Real>::FlatInput;
template <class Real>
using StochasticInputOf = typename PrecisionOf<Real>::StochasticInput;
template <class Real>
using Flat3DInputOf = typename PrecisionOf<Real>::Flat3DInput;
template <class Real>
using RiftInputOf = typename PrecisionOf<Real>::RiftInput;
template <class Real>
using WorldPointOf = typename PrecisionOf<Real>::WorldPoint;
template <class Real>
using SurfaceNormalOf = typename PrecisionOf<Real>::SurfaceNormal;
