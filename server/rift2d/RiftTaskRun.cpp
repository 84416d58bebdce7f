#include "server/rift2d/RiftTaskRun.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/field2d/MemoryEstimate.h"
#include "engine/solver/TreeSolver.h"
#include "engine/rift/RiftTreeSolver.h"
#include "engine/rift/RiftField2DFit.h"
#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/RiftSlopeSampling.h"
#include "server/field2d/OutcomeBuilders.h"
#include "server/rift2d/RiftOutcomes.h"
#include "server/rift2d/RiftOutputs.h"
#include "server/common/SingleRecordRun.h"

namespace {

// ---------------------------------------------------------------------------
// The engine members of one precision and spline order.

template <class Real, int Mode>
struct RiftFieldEngine {
    static constexpr int kOrder = Mode + 1;
    using RealType = Real;
    using Input = RiftInputOf<Real>;
    using Field = RiftFieldContextT<kOrder, Real>;
    // The attribute properties are flat fields.
    using Flat = FlatFieldEngine<Real, Mode>;

    static Real Value(const Field& field, WorldPointOf<Real> point)
    {
        return EvaluateRiftField<kOrder, Real>(field, point);
    }
    static void Normal(const Field& field, WorldPointOf<Real> point, SurfaceNormalOf<Real>& normal)
    {
        normal = EvaluateRiftNormal<kOrder, Real>(field, point);
    }
};

// The output chosen by the task's switch: 0 and NaN cut the surface along the
// rifts, any other value resamples it with the switch's magnitude.
template <class Real>
bool Resampling(Real resamplingSwitch) noexcept
{
    return !(resamplingSwitch == 0) && !std::isnan(resamplingSwitch);
}

// Everything a run could refuse, refused before anything is declared or
// computed: each ratio by the rule of the output it feeds (a triangulation
// needs 15360 / a whole, the sub-cell grid of resampling and of slope
// sampling at sub-cell centres 15360 / (2 a) whole), too few coherence
// weights, and a fit with surfaces beyond memory.
template <class Task>
void RequireRunnable(const Task& task)
{
    const auto& input = *task.input;
    const bool resampling = Resampling(task.resamplingSwitch);
    auto outputRatio = [resampling](int32_t a) {
        return resampling ? IsRiftSubcellRatio(a) : IsRiftTriangulationRatio(a);
    };
    if (!outputRatio(task.cellRatio))
        throw KVS::EParam();
    const auto& p = task.properties;
    (void)PropertyCountOf(p);
    auto requireProperties = [&](const auto& ratios, const auto& weights) {
        for (int32_t i = 0; i < ratios.count; ++i) {
            const int32_t a = ratios.items[i];
            if (!outputRatio(a) || (weights.items[i] > 0 && !IsRiftSubcellRatio(a)))
                throw KVS::EParam();
        }
    };
    requireProperties(p.determinedRatios, p.determinedSlopeWeights);
    requireProperties(p.stochasticRatios, p.stochasticSlopeWeights);
    // The builder reads the weight of every rift that cuts a cell.
    CheckHeldBlock(input.rifts.items, input.rifts.count);
    CheckHeldBlock(input.coherenceWeights.items, input.coherenceWeights.count);
    if (input.coherenceWeights.count < input.rifts.count)
        throw KVS::EParam();

    // The fit with the largest of the surfaces must fit in memory: the
    // outputs are built one after another, each beside the fit.
    using Real = decltype(task.resamplingSwitch);
    const uint64_t usable = UsableMemoryBytes();
    auto surface = [&](int32_t a) {
        return RiftSurfaceBytes(input.windowLow, input.windowHigh, a, resampling, sizeof(Real));
    };
    uint64_t largest = surface(task.cellRatio);
    for (const auto* ratios : {&p.determinedRatios, &p.stochasticRatios})
        for (int32_t a : *ratios)
            largest = std::max(largest, surface(a));
    const uint64_t fit =
        EstimateFlatFieldFit(task.mode + 1, input.windowLow, input.windowHigh, 0, sizeof(Real), usable).Total();
    if (largest > usable || fit > usable - largest)
        throw KVS::EOutOfMemory();
}

// ---------------------------------------------------------------------------
// Attribute properties on the rift field's geometry.

template <class Engine, class Task>
struct RiftPropertyContext {
    const Task& task;
    const typename Engine::Field& relief;
    ThreadPool& pool;
    StageProgressList& stages;
    int32_t& stageCounter; // the property built next reports on stageCounter + 1
    double scale;
};

// Frees the slopes and the fitted property however its build ends.
template <class Engine, class Fit>
struct RiftPropertyTemporaries {
    typename Engine::Flat::Slopes slopes{};
    Fit fit{};
    ~RiftPropertyTemporaries()
    {
        Fit::Destroy(fit);
        FreeSlopeTable(slopes);
    }
};

// Property i of one kind: slopes of the relief when its weight asks for them,
// the flat fit over the whole stage, then output(fit, ratio, stage, element,
// companion) on the relief's geometry; the stage counter raised and the stage closed. On a
// failure `element` stays empty and the companion keeps what it holds, for
// its list to free.
template <class Engine, class Kind, class Task, class Element, class Companion, class Output>
void BuildRiftProperty(const RiftPropertyContext<Engine, Task>& context, int32_t i, Element& element,
                       KVS::Array<Companion>& companions, const Output& output)
{
    constexpr int K = Engine::kOrder;
    using Real = typename Engine::RealType;
    const auto& lists = context.task.properties;
    RequirePropertyIndex<Kind>(lists, companions.count, i);
    const int32_t ratio = Kind::Ratios(lists).items[i];
    const Real weight = Kind::Weights(lists).items[i];

    RiftPropertyTemporaries<Engine, typename Kind::Fit> t;
    // NaN, zero and negative weights all mean "no slopes".
    if (weight > 0)
        SampleRiftField<K, Real>(context.relief, t.slopes, ratio, weight);
    const int32_t k = context.stageCounter + 1;
    StageProgressItem& stage = context.stages.Stage(k);
    Kind::FitOne(t.fit, context.pool, Kind::Records(lists).items[i], t.slopes, stage, 0.0, context.scale);
    Element built{};
    output(t.fit, ratio, stage, built, companions.items[i]);
    CloseProperty(stage, context.stageCounter, k, built, element);
}

// The list of one kind (an element per property, built by BuildRiftProperty
// with `output`) and its companion list (made empty first, filled beside).
template <class Engine, class Kind, class Task, class Element, class Values, class Output>
void RiftPropertyList(const RiftPropertyContext<Engine, Task>& context, int32_t count, KVS::Array<Element>& elements,
                      KVS::Array<Values>& values, const Output& output)
{
    values = GenerateArray<Values>(count, [](Values&, int32_t) {});
    elements = GenerateArray<Element>(count, [&](Element& element, int32_t i) {
        BuildRiftProperty<Engine, Kind>(context, i, element, values, output);
    });
}

// ---------------------------------------------------------------------------

template <class Engine, class Task>
struct RiftRunState {
    typename Engine::Field relief;
    RiftField2DOutcomeDataT<typename Engine::RealType> results{};
    ~RiftRunState() { DestroyRiftField2DOutcomeData(results); }
};

template <class Engine, class Task>
HRESULT RunWith(const Task& task, ThreadPool& pool, IJobProgress* progress, IUnknown** outcome)
{
    using Real = typename Engine::RealType;
    RequireRunnable(task);
    const auto& input = *task.input;
    const auto& lists = task.properties;
    StageProgressList stages(progress, PropertyCountOf(lists));
    const double scale = kStageFullScale;
    RiftRunState<Engine, Task> run;
    auto& results = run.results;

    StageProgressItem& relief = stages.Stage(0);
    BuildRiftField2D<Engine::kOrder, Real>(run.relief, pool, input, relief, 0.0, scale, kRiftTreeSolverFactories);
    const bool resampling = Resampling(task.resamplingSwitch);
    if (resampling)
        RiftReliefMesh(run.relief, task.cellRatio, task.resampling, std::fabs(task.resamplingSwitch),
                       MeshAdoptionReport{&relief, scale}, results.reliefMesh);
    else
        RiftReliefTriangles(run.relief, task.cellRatio, results.reliefTriangles);
    results.valueLayerFits = BuildValueLayerFits<Engine>(run.relief, input);
    results.normalLayerFits = BuildNormalLayerFits<Engine>(run.relief, input);
    results.normalLayerNormals = BuildNormalLayerNormals<Engine>(run.relief, input);
    // The closing report's answer is not looked at: a stop asked since the
    // fit's last check (the relief's triangles or mesh, the data-point fits)
    // is heard by one report just before it, instead of after the whole run
    // and the transfer of its outcome.
    if (relief.Report(scale))
        throw GTSR::Exeptions::EAborted();
    relief.Report(kStageFullScale);

    int32_t stageCounter = 0;
    const RiftPropertyContext<Engine, Task> context{task, run.relief, pool, stages, stageCounter, scale};
    using Determined = DeterminedProperties<typename Engine::Flat>;
    using Stochastic = StochasticProperties<typename Engine::Flat>;
    if (resampling) {
        // The adaptation of each property's mesh reports on its stage at the
        // closing position, so that a stop request is heard while it runs.
        const auto meshes = [&](const auto& fit, int32_t ratio, StageProgress& stage, auto& mesh, auto& values) {
            ResampleRiftOutput(run.relief, ratio, task.resampling, std::fabs(task.resamplingSwitch),
                             MeshAdoptionReport{&stage, scale}, fit, mesh, values);
        };
        RiftPropertyList<Engine, Determined>(context, lists.determined.count, results.propertyMeshes,
                                             results.propertyMeshValues, meshes);
        RiftPropertyList<Engine, Stochastic>(context, lists.stochastic.count, results.stochasticPropertyMeshes,
                                             results.stochasticPropertyMeshValues, meshes);
    } else {
        const auto triangles = [&](const auto& fit, int32_t ratio, StageProgress&, auto& made, auto& values) {
            BuildRiftOutputMesh(run.relief, ratio, fit, made, values);
        };
        RiftPropertyList<Engine, Determined>(context, lists.determined.count, results.propertyTriangles,
                                             results.propertyTriangleValues, triangles);
        RiftPropertyList<Engine, Stochastic>(context, lists.stochastic.count, results.stochasticPropertyTriangles,
                                             results.stochasticPropertyTriangleValues, triangles);
    }
    return HandOutOutcome<CoBSRiftField2DOutcome<Real>>(results, outcome);
}

template <class Task>
HRESULT Run(const Task& task, IJobProgress* progress, IUnknown** outcome)
{
    using Real = decltype(task.resamplingSwitch);
    return RunByMode(task, [&](auto order, ThreadPool& pool) {
        return RunWith<RiftFieldEngine<Real, decltype(order)::value - 1>>(task, pool, progress, outcome);
    });
}

} // namespace

HRESULT RunRiftField2DTask(const RiftField2DTaskDataF& task, IJobProgress* progress, IUnknown** outcome)
{
    return Run(task, progress, outcome);
}

HRESULT RunRiftField2DTask(const RiftField2DTaskDataD& task, IJobProgress* progress, IUnknown** outcome)
{
    return Run(task, progress, outcome);
}
