// How a flat 2D field run turns fitted fields into the arrays its outcome
// carries: one element per data layer (the relief evaluated at every data
// point) or per attribute property (the property fitted, then sampled with the
// relief on the property's node grid), and the grid geometry of the relief.
//
// Everything here runs on the run's thread, one element after another; only
// the engine's fits and node samplings use the run's pool.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/Owned.h"
#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/spline/FieldEvaluation.h"
#include "engine/field2d/FlatField2DFit.h"
#include "engine/spline/NodeSampling.h"
#include "engine/spline/Precision.h"
#include "engine/process/ProcessField2D.h"
#include "engine/process/ProcessSampling.h"
#include "engine/spline/SlopeSampling.h"
#include "engine/solver/TreeSolver.h"
#include "server/field2d/FlatField2DOutcome.h"
#include "server/common/ProgressStages.h"
#include "server/field2d/TaskWire.h"

// ---------------------------------------------------------------------------
// The engine members of one precision and task mode: mode 2 is the quadratic
// spline, mode 3 the cubic one.

template <class Real, int Mode>
struct FlatFieldEngine {
    static_assert(Mode == 2 || Mode == 3);
    static constexpr int kOrder = Mode + 1;

    using RealType = Real;
    using Input = FlatInputOf<Real>;
    using Lists = PropertyListsOf<Real>;
    using Field = SplineField2D<Real>;
    using Slopes = Table2D<SlopePair<Real>>;
    using Nodes = Table2D<GridNode<Real>>;
    using Process = ProcessField2D<Real>;
    using Realizations = RealizationTable<Real>;

    static void Fit(Field& result, ThreadPool& pool, const Input& input, const Slopes& slopes,
                    StageProgress& progress, double lo, double hi)
    {
        FitField2D<kOrder, Real>(result, pool, input, slopes, progress, lo, hi, kTreeSolverFactories);
    }
    static void SampleNodes(const Field& field, Nodes& out, ThreadPool& pool, int32_t ratio,
                            StageProgress& progress, double lo, double hi)
    {
        SampleField2DNodes<kOrder, Real>(field, out, pool, ratio, progress, lo, hi);
    }
    static void SampleProperty(const Field& relief, Nodes& out, ThreadPool& pool, Table2D<Real>& values,
                               int32_t ratio, const Field& property, StageProgress& progress, double lo, double hi)
    {
        SamplePropertyNodes<kOrder, Real>(relief, out, pool, values, ratio, property, progress, lo, hi);
    }
    static void FitProcess(Process& result, ThreadPool& pool, const StochasticInputOf<Real>& input,
                           const Slopes& slopes, StageProgress& progress, double lo, double hi)
    {
        FitProcessField2D<kOrder, Real>(result, pool, input, slopes, progress, lo, hi, kTreeSolverFactories);
    }
    static void SampleStochastic(const Field& relief, Nodes& out, ThreadPool& pool, Realizations& values,
                                 int32_t ratio, const Process& process, StageProgress& progress, double lo,
                                 double hi)
    {
        SampleStochasticPropertyNodes<kOrder, Real>(relief, out, pool, values, ratio, process, progress, lo, hi);
    }
    static void SampleSlopes(const Field& field, Slopes& out, int32_t ratio, Real weight)
    {
        SampleFieldSlopes<kOrder, Real>(field, out, ratio, weight);
    }
    static Real Value(const Field& field, WorldPointOf<Real> point) noexcept
    {
        return EvaluateField2D<kOrder, Real>(field, point);
    }
    static void Normal(const Field& field, WorldPointOf<Real> point, SurfaceNormalOf<Real>& normal) noexcept
    {
        EvaluateField2DGrad<kOrder, Real>(field, point, normal);
    }
};

// ---------------------------------------------------------------------------
// Arrays built element by element.

// n elements, each first empty, built in index order by build(element, i) on
// the calling thread. n < 0 is KVS::ERange, n = 0 the empty array. When a
// build fails, the elements made so far (and the failing one, which the
// builder leaves empty or whole) are freed with the array and the exception
// passes on.
template <class T, class Build>
KVS::Array<T> GenerateArray(int32_t n, Build&& build)
{
    static_assert(std::is_trivially_copyable_v<T>);
    T* items = KVS::AllocBlock<T>(n);
    int32_t i = 0;
    KVS::ScopeGuard undo([&] {
        if constexpr (kIsOutcomeContainer<T>) {
            for (int32_t k = i < n ? i + 1 : n; k-- > 0;)
                FreeContainer(items[k]);
        }
        KVS::MemFree(items);
    });
    for (; i < n; ++i) {
        items[i] = T{};
        build(items[i], i);
    }
    undo.Dismiss();
    return KVS::Array<T>{items, n};
}

// ---------------------------------------------------------------------------
// The relief at the data points. Lists follow the layers of the input
// record, their elements the points of each layer in stored order. A layer
// list or a layer whose count is negative, or positive without a block, is
// KVS::ERange.

namespace OutcomeBuildersDetail {

// A list or layer about to be walked: its count and block must agree.
template <class A>
void CheckWalkable(const A& array)
{
    if (array.count < 0 || (array.count > 0 && !array.items))
        throw KVS::ERange();
}

// One element per point of every layer of `layers`, point(element, p).
template <class Out, class Layers, class Point>
KVS::Array<KVS::Array<Out>> PerPointOfLayers(const Layers& layers, Point&& point)
{
    CheckWalkable(layers);
    return GenerateArray<KVS::Array<Out>>(layers.count, [&](KVS::Array<Out>& element, int32_t i) {
        const auto& layer = layers.items[i];
        CheckWalkable(layer);
        element = GenerateArray<Out>(layer.count, [&](Out& out, int32_t j) { point(out, layer.items[j]); });
    });
}

template <class Engine, class Record>
WorldPointOf<typename Engine::RealType> PositionOf(const Record& record) noexcept
{
    return {record.x, record.y};
}

} // namespace OutcomeBuildersDetail

// Value of the field at every point of every value layer.
template <class Engine>
KVS::Array<KVS::Array<typename Engine::RealType>> BuildValueLayerFits(const typename Engine::Field& field,
                                                                      const typename Engine::Input& input)
{
    using Real = typename Engine::RealType;
    return OutcomeBuildersDetail::PerPointOfLayers<Real>(input.valueLayers, [&field](Real& out, const ValuePointT<Real>& p) {
        out = Engine::Value(field, OutcomeBuildersDetail::PositionOf<Engine>(p));
    });
}

// Value of the field at every point of every normals layer.
template <class Engine>
KVS::Array<KVS::Array<typename Engine::RealType>> BuildNormalLayerFits(const typename Engine::Field& field,
                                                                       const typename Engine::Input& input)
{
    using Real = typename Engine::RealType;
    return OutcomeBuildersDetail::PerPointOfLayers<Real>(input.normalLayers, [&field](Real& out, const NormalPointT<Real>& p) {
        out = Engine::Value(field, OutcomeBuildersDetail::PositionOf<Engine>(p));
    });
}

// (-df/dx, -df/dy, 1) per normal point, for the client to set against the
// point's target normal.
template <class Engine>
KVS::Array<KVS::Array<TripleT<typename Engine::RealType>>> BuildNormalLayerNormals(
    const typename Engine::Field& field, const typename Engine::Input& input)
{
    using Real = typename Engine::RealType;
    return OutcomeBuildersDetail::PerPointOfLayers<TripleT<Real>>(
        input.normalLayers, [&field](TripleT<Real>& out, const NormalPointT<Real>& p) {
            SurfaceNormalOf<Real> n{};
            Engine::Normal(field, OutcomeBuildersDetail::PositionOf<Engine>(p), n);
            out = TripleT<Real>{n.nx, n.ny, n.nz};
        });
}

// ---------------------------------------------------------------------------
// Node tables: the engine's sampled nodes as the outcome's surface nodes.

// Takes the rows over one by one (each source row is freed as soon as it is
// copied) and leaves the source empty. KVS::EOutOfMemory frees both tables.
template <class Real>
RowTable<SurfaceNodeT<Real>> MoveNodeTable(Table2D<GridNode<Real>>& source);

// ---------------------------------------------------------------------------
// Attribute properties of the flat task.

// The number of attribute properties of a 2D task (deterministic plus
// stochastic): KVS::ERange for a negative count, KVS::EInternal for lists
// whose parallel arrays differ in length, KVS::EOverflow beyond int32.
template <class Lists>
int32_t PropertyCountOf(const Lists& lists)
{
    const int32_t d = lists.determined.count;
    const int32_t s = lists.stochastic.count;
    if (d < 0 || s < 0)
        throw KVS::ERange();
    if (lists.determinedRatios.count != d || lists.determinedSlopeWeights.count != d ||
        lists.stochasticRatios.count != s || lists.stochasticSlopeWeights.count != s)
        throw KVS::EInternal();
    if (int64_t(d) + s > INT32_MAX)
        throw KVS::EOverflow();
    return d + s;
}

// The two property kinds of a 2D task: their parallel arrays and their fit,
// made by Engine (a FlatFieldEngine: every property is fitted as a flat
// field, also in the rifted task).
template <class Engine>
struct DeterminedProperties {
    using Fit = typename Engine::Field;
    template <class Lists>
    static const auto& Records(const Lists& l) { return l.determined; }
    template <class Lists>
    static const auto& Ratios(const Lists& l) { return l.determinedRatios; }
    template <class Lists>
    static const auto& Weights(const Lists& l) { return l.determinedSlopeWeights; }
    template <class Record>
    static void FitOne(Fit& fit, ThreadPool& pool, const Record& record, const typename Engine::Slopes& slopes,
                       StageProgress& stage, double lo, double hi)
    {
        Engine::Fit(fit, pool, record, slopes, stage, lo, hi);
    }
};

template <class Engine>
struct StochasticProperties {
    using Fit = typename Engine::Process;
    template <class Lists>
    static const auto& Records(const Lists& l) { return l.stochastic; }
    template <class Lists>
    static const auto& Ratios(const Lists& l) { return l.stochasticRatios; }
    template <class Lists>
    static const auto& Weights(const Lists& l) { return l.stochasticSlopeWeights; }
    template <class Record>
    static void FitOne(Fit& fit, ThreadPool& pool, const Record& record, const typename Engine::Slopes& slopes,
                       StageProgress& stage, double lo, double hi)
    {
        Engine::FitProcess(fit, pool, record, slopes, stage, lo, hi);
    }
};

// Property i of a kind about to be built beside a companion list of
// `companionCount` elements: the kind's three arrays and the companion of
// one length (KVS::EInternal), i inside them (KVS::ERange).
template <class Kind, class Lists>
void RequirePropertyIndex(const Lists& lists, int32_t companionCount, int32_t i)
{
    const int32_t count = Kind::Records(lists).count;
    if (Kind::Ratios(lists).count != count || Kind::Weights(lists).count != count || companionCount != count)
        throw KVS::EInternal();
    if (i < 0 || i >= count)
        throw KVS::ERange();
}

// The end of a property's build on stage k: one report of full scale whose
// answer is looked at (a stop asked since the stage's last check, in the
// sampling's last stretch or the node table's move, ends the run here
// rather than after its outcome has crossed; the counter stays and the
// element is freed), then the counter raised to k, the stage closed with a
// report of full scale whose answer is not looked at, and the built element
// handed over; a failing closing report frees it.
template <class Element>
void CloseProperty(StageProgressItem& stage, int32_t& stageCounter, int32_t k, Element& built, Element& element)
{
    KVS::ScopeGuard undo([&] { FreeContainer(built); });
    if (stage.Report(kStageFullScale))
        throw GTSR::Exeptions::EAborted();
    stageCounter = k;
    stage.Report(kStageFullScale);
    undo.Dismiss();
    element = built;
}

// What the property builders of one run share.
template <class Engine>
struct FlatPropertyContext {
    using Real = typename Engine::RealType;
    const typename Engine::Lists& properties;
    const typename Engine::Field& relief;
    ThreadPool& pool;
    StageProgressList& stages;
    int32_t& stageCounter; // the property built next reports on stageCounter + 1
    double scale;          // the full-scale position of a stage
};

// Property i of the deterministic list: fitted on stage counter + 1 (guided
// by the relief's slopes when its slope weight is above 0), then sampled with
// the relief at the property's ratio into `nodes` and values[i]. The counter
// is raised once the output is complete, and the stage is closed with a
// report of full scale whose answer is not looked at. On a failure `nodes`
// stays empty, and values[i] may hold a table, which stays with the list;
// the counter is raised only when the failure is the closing report's.
template <class Engine>
void BuildFlatDeterminedProperty(const FlatPropertyContext<Engine>& context, int32_t i,
                                 RowTable<SurfaceNodeT<typename Engine::RealType>>& nodes,
                                 KVS::Array<RowTable<typename Engine::RealType>>& values);

// Property j of the stochastic list, as a deterministic property but fitted
// as a stochastic process field and sampled into values[j], one table of
// node values per realisation (realisations x rows x columns); a property
// without realisations leaves both `nodes` and values[j] empty. The process
// must be over the relief's window (KVS::EParam from the sampler otherwise).
// Failures as for a deterministic property: `nodes` stays empty, values[j]
// may hold a table, which stays with the list.
template <class Engine>
void BuildFlatStochasticProperty(const FlatPropertyContext<Engine>& context, int32_t j,
                                 RowTable<SurfaceNodeT<typename Engine::RealType>>& nodes,
                                 KVS::Array<RowTable3D<typename Engine::RealType>>& values);

// ---------------------------------------------------------------------------
// Grid geometry of an outcome: the relief's metric (its two translation
// terms, step and angle, rounded to Real), its cell window and the ratio.
// KVS::EInternal for a field without a metric.
template <class Real>
GridGeometryT<Real> FlatGridGeometry(const SplineField2D<Real>& relief, int32_t cellRatio);
