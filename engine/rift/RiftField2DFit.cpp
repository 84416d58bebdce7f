#include "engine/rift/RiftField2DFit.h"

#include <cmath>
#include <memory>

#include "base/Owned.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine/field2d/CurvatureGuard.h"
#include "engine/field2d/TaskInputChecks.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/rift/RiftFieldSystem.h"
#include "engine/rift/RiftLimitPasses.h"
#include "engine/rift/RiftPointKernels.h"

namespace {

// The builder's bound arrays, point-bound items and coherence squares,
// freed however the build ends.
template <int K>
struct BuildTemporaries {
    KVS::Array<double> lower{};
    KVS::Array<double> upper{};
    KVS::DynArray<PointBoundItemT<K>> pointBounds{};
    KVS::Array<double> coherenceSquares{};
    ~BuildTemporaries()
    {
        KVS::DynArrayFree(lower);
        KVS::DynArrayFree(upper);
        KVS::DynArrayFree(pointBounds);
        KVS::DynArrayFree(coherenceSquares);
    }
};

// A global bound is one value for every coefficient; an infinite one is none.
template <class Real>
void GlobalBound(KVS::Array<double>& bounds, Real bound, int32_t count)
{
    if (!std::isinf(bound))
        KVS::AssignRepeated(bounds, count, double(bound));
}

template <int K, class Real>
void BuildInto(RiftFieldContextT<K, Real>& context, ThreadPool& pool, const RiftInputOf<Real>& in,
               BuildTemporaries<K>& temporaries, StageProgress& progress, double start, double end,
               const RiftTreeSolverFactories& solvers, int32_t passLimit)
{
    const int32_t count = context.coefficients.count;
    GlobalBound(temporaries.lower, in.lowerBound, count);
    GlobalBound(temporaries.upper, in.upperBound, count);
    for (const auto& record : in.areaLimits)
        ApplyRiftAreaLimit<K, Real>(context, record, temporaries.lower, temporaries.upper);
    for (const auto& layer : in.pointLimitLayers)
        CollectRiftPointBounds<K, Real>(context, layer, temporaries.pointBounds);

    RiftLimitSetup<K> setup;
    setup.lower = &temporaries.lower;
    setup.upper = &temporaries.upper;
    setup.pointBounds = &temporaries.pointBounds;
    setup.accuracy = double(in.constraintPrecision);
    setup.cutExcess = in.cutExcess;
    RiftFieldSystemT<K, Real> system(context, setup);

    // The flat fit's smoothing factors (scale, value, gradient, curvature).
    const GridMetric2D& metric = *context.geometry.metric.get();
    SmoothingStencil<K> S;
    CellSmoothingStencil<K, Real>(S, &in.weights.ws, Real(1), Real(0), Real(1), Real(1), metric.toGrid[0],
                                  metric.toGrid[1], in.anisotropy.x, in.anisotropy.y);
    // As the flat fit: no step at which the curvature drowns the data.
    RequireResolvableCurvature(S.termWeights, metric.toGrid[0] * metric.toGrid[0] + metric.toGrid[1] * metric.toGrid[1],
                               double(in.weights.wp));
    AddRiftSmoothingTerms<K, Real>(system, S);
    AddRiftCoherenceTerms<K, Real>(system, S, temporaries.coherenceSquares);
    const double wp = double(in.weights.wp);
    for (const auto& layer : in.valueLayers)
        AddRiftValueLayer<K, Real>(system, wp, layer);
    for (const auto& layer : in.normalLayers)
        AddRiftNormalLayer<K, Real>(system, wp, layer);

    // A piece whose level nothing fixes would leave the normal equations
    // singular; refuse it before the solver meets a zero pivot somewhere in
    // the middle.
    if (CountFreeRegions<K, Real>(system, temporaries.coherenceSquares) > 0)
        throw GTSR::Exeptions::ECalcImpossible("a piece of the rifted field whose level nothing fixes");

    const RiftTreeSolverFactory factory = UseAvxKernels(in.useAvx) ? solvers.avx : solvers.sse2;
    if (!factory)
        throw KVS::EInvalidPtr();
    KVS::Owned<RiftTreeSolver> solver(factory(pool, kSolverFrontChunk));
    if (!solver)
        throw KVS::EOutOfMemory();
    ApplyLimitPasses<K, Real>(system, context, *solver, true, progress, start, end, passLimit);
}

} // namespace

template <int K, class Real>
RiftFieldContextT<K, Real>& BuildRiftField2D(RiftFieldContextT<K, Real>& context, ThreadPool& pool,
                                             const RiftInputOf<Real>& in, StageProgress& progress, double start,
                                             double end, const RiftTreeSolverFactories& solvers,
                                             int32_t limitPassLimit)
{
    context.Destroy();
    // Everything the record carries is judged before any geometry is built.
    PrecisionOf<Real>::CheckRiftInput(in);
    BuildTemporaries<K> temporaries;
    temporaries.coherenceSquares =
        RiftCoherenceSquares<Real>(in.coherenceWeights.items, in.coherenceWeights.count, in.rifts.count);
    {
        // The context takes its own reference; this one is dropped at the brace.
        GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{double(in.origin.x), double(in.origin.y)},
                                                     double(in.cellStep), double(in.angle)));
        // The geometry only reads the lines through its slice.
        const RiftLinesSlice<Real> lines{0, in.rifts.count,
                                         const_cast<KVS::Array<RiftSegmentT<Real>>*>(in.rifts.items)};
        RiftFieldContextT<K, Real>::FromRifts(context, metric, lines, in.windowLow, in.windowHigh, Real(0));
    }
    KVS::ScopeGuard undo([&] { context.Destroy(); });
    BuildInto<K, Real>(context, pool, in, temporaries, progress, start, end, solvers, limitPassLimit);
    undo.Dismiss();
    return context;
}

#define RIFT_BUILD_FOR(K, Real)                                                                                    \
    template RiftFieldContextT<K, Real>& BuildRiftField2D<K, Real>(                                                \
        RiftFieldContextT<K, Real>&, ThreadPool&, const RiftInputOf<Real>&, StageProgress&, double, double,        \
        const RiftTreeSolverFactories&, int32_t);

RIFT_BUILD_FOR(3, float)
RIFT_BUILD_FOR(3, double)
RIFT_BUILD_FOR(4, float)
RIFT_BUILD_FOR(4, double)
#undef RIFT_BUILD_FOR
