/*
 * Builds one attribute property of a flat field run and provides two helpers, one that turns
 * sampled nodes into outcome nodes and one that copies out the grid geometry. Both property kinds
 * go through the same steps: optional slopes, fit, sampling, node table move, closing of the
 * stage. A kind type supplies the lists, the fit and the sampler, and a temporaries object owns
 * the intermediate tables. Properties must be built in turn, since each takes its stage from the
 * shared counter that the one before it raised.
 */
#include "server/field2d/OutcomeBuilders.h"

#include <cstring>

#include "base/Owned.h"

namespace {

// Frees its slope table, fitted field and node table however a property
// build ends.
template <class Engine, class Fit>
struct PropertyTemporaries {
    // All three start empty, because a throw from the first step already runs the destructor over
    // them. The node table is also freed again after its move, so the move must leave it empty.
    typename Engine::Slopes slopes{};
    Fit fit{};
    typename Engine::Nodes nodes{};
    ~PropertyTemporaries()
    {
        FreeNodeTable(nodes);
        Fit::Destroy(fit);
        FreeSlopeTable(slopes);
    }
};

// What tells the two flat property kinds apart: their lists, their fit and
// their sampler.
template <class Engine>
struct DeterminedKind : DeterminedProperties<Engine> {
    using Fit = typename Engine::Field;
    using Values = RowTable<typename Engine::RealType>;
    static void Sample(const typename Engine::Field& relief, typename Engine::Nodes& nodes, ThreadPool& pool,
                       Values& values, int32_t ratio, const Fit& fit, StageProgress& stage, double lo, double hi)
    {
        Engine::SampleProperty(relief, nodes, pool, values, ratio, fit, stage, lo, hi);
    }
};

template <class Engine>
struct StochasticKind : StochasticProperties<Engine> {
    using Real = typename Engine::RealType;
    using Fit = typename Engine::Process;
    using Values = RowTable3D<Real>;
    // The sampler's realisation table and the outcome's 3D table are the
    // same blocks under other names: the element is handed to the sampler
    // (which frees what it held) and taken back however the sampling ends,
    // so a half-made table stays with the list that frees it.
    static void Sample(const typename Engine::Field& relief, typename Engine::Nodes& nodes, ThreadPool& pool,
                       Values& values, int32_t ratio, const Fit& fit, StageProgress& stage, double lo, double hi)
    {
        typename Engine::Realizations realizations{values.tables, values.d0, values.d1, values.d2};
        // Emptied so that the blocks have a single owner while the sampler may free or replace
        // them.
        values = Values{};
        // Never dismissed, so it runs on return and on a throw alike.
        const KVS::ScopeGuard takeBack([&] {
            values = Values{realizations.tables, realizations.count, realizations.rowCount, realizations.colCount};
        });
        Engine::SampleStochastic(relief, nodes, pool, realizations, ratio, fit, stage, lo, hi);
    }
};

// Property i of one kind: slopes when its weight asks for them, the fit and
// the sampling on stage counter + 1, then the stage closed.
template <class Engine, class Kind>
void BuildFlatProperty(const FlatPropertyContext<Engine>& context, int32_t i,
                       RowTable<SurfaceNodeT<typename Engine::RealType>>& nodes,
                       KVS::Array<typename Kind::Values>& values)
{
    const auto& lists = context.properties;
    const auto& records = Kind::Records(lists);
    // Must come before any indexing: the three parallel arrays and the values list, filled with
    // empty elements beforehand, have to agree in length.
    RequirePropertyIndex<Kind>(lists, values.count, i);
    const int32_t ratio = Kind::Ratios(lists).items[i];
    const auto weight = Kind::Weights(lists).items[i];
    PropertyTemporaries<Engine, typename Kind::Fit> t;
    // NaN, zero and negative weights all mean "no slopes".
    if (weight > 0)
        Engine::SampleSlopes(context.relief, t.slopes, ratio, weight);

    // Kept local until the close, so a failed fit or sampling leaves the counter alone. Stage 0 is
    // the relief's; with two deterministic properties built the counter is 2, and the first
    // stochastic one reports on stage 3.
    const int32_t k = context.stageCounter + 1;
    StageProgressItem& stage = context.stages.Stage(k);
    // The fit ends where the sampling starts, so the two share one stage without a jump back in
    // progress.
    const double fitEnd = ProgressPoint(0.0, context.scale, kStageFitShare);
    Kind::FitOne(t.fit, context.pool, records.items[i], t.slopes, stage, 0.0, fitEnd);
    Kind::Sample(context.relief, t.nodes, context.pool, values.items[i], ratio, t.fit, stage, fitEnd, context.scale);
    RowTable<SurfaceNodeT<typename Engine::RealType>> built = MoveNodeTable(t.nodes);
    // The output element is assigned only in here, after the last report that can throw; until
    // then the built table is freed on failure.
    CloseProperty(stage, context.stageCounter, k, built, nodes);
}

} // namespace

// Moving row by row keeps the extra memory to one row and a second pointer array: with 1000 rows,
// at most 1001 rows exist at a time instead of 2000.
template <class Real>
RowTable<SurfaceNodeT<Real>> MoveNodeTable(Table2D<GridNode<Real>>& source)
{
    using Node = SurfaceNodeT<Real>;
    // Compares sizes only; the byte copy below also relies on both node types having the same
    // member layout.
    static_assert(sizeof(Node) == sizeof(GridNode<Real>));
    RowTable<Node> out;
    if (source.rowCount <= 0 || source.colCount <= 0 || !source.rows) {
        FreeNodeTable(source);
        return out;
    }
    const int32_t rows = source.rowCount;
    const size_t rowBytes = size_t(source.colCount) * sizeof(Node);
    Node** fresh = nullptr;
    int32_t made = 0;
    // Captures by reference, so it sees the current row count. If the allocation for row 1 of 3
    // fails, it frees new row 0 and source rows 1 and 2; the unset new entries lie beyond the
    // count and are not touched.
    KVS::ScopeGuard undo([&] {
        FreeRows(fresh, made);
        FreeNodeTable(source);
    });
    fresh = static_cast<Node**>(KVS::MemAlloc(size_t(rows) * sizeof(Node*)));
    for (; made < rows; ++made) {
        fresh[made] = static_cast<Node*>(KVS::MemAlloc(rowBytes));
        std::memcpy(static_cast<void*>(fresh[made]), source.rows[made], rowBytes);
        KVS::MemFree(source.rows[made]);
        // Cleared so that the guard's release of the source cannot free this row twice.
        source.rows[made] = nullptr;
    }
    undo.Dismiss();
    // Only the pointer array is left to free, as every source row went in the loop.
    KVS::MemFree(source.rows);
    out.rows = fresh;
    out.rowCount = rows;
    out.colCount = source.colCount;
    source = Table2D<GridNode<Real>>{};
    return out;
}

template <class Engine>
void BuildFlatDeterminedProperty(const FlatPropertyContext<Engine>& context, int32_t i,
                                 RowTable<SurfaceNodeT<typename Engine::RealType>>& nodes,
                                 KVS::Array<RowTable<typename Engine::RealType>>& values)
{
    BuildFlatProperty<Engine, DeterminedKind<Engine>>(context, i, nodes, values);
}

template <class Engine>
void BuildFlatStochasticProperty(const FlatPropertyContext<Engine>& context, int32_t j,
                                 RowTable<SurfaceNodeT<typename Engine::RealType>>& nodes,
                                 KVS::Array<RowTable3D<typename Engine::RealType>>& values)
{
    BuildFlatProperty<Engine, StochasticKind<Engine>>(context, j, nodes, values);
}

template <class Real>
GridGeometryT<Real> FlatGridGeometry(const SplineField2D<Real>& relief, int32_t cellRatio)
{
    // The metric is held by pointer and is dereferenced next.
    if (!relief.metric)
        throw KVS::EInternal();
    const GridMetric2D& m = *relief.metric;
    GridGeometryT<Real> g{};
    g.origin.x = Real(m.toWorld[2]);
    g.origin.y = Real(m.toWorld[3]);
    g.step = Real(m.step);
    g.angle = Real(m.angle);
    g.low = relief.cellLo;
    g.high = relief.cellHi;
    g.cellRatio = cellRatio;
    return g;
}

// The property builders' bodies are visible only here, so each engine used elsewhere needs its
// line below; these four cover modes 2 and 3, the ones a task run accepts.
#define TESSARO_INSTANTIATE_BUILDERS(REAL, MODE)                                                                \
    template KVS::Array<KVS::Array<REAL>> BuildValueLayerFits<FlatFieldEngine<REAL, MODE>>(                     \
        const SplineField2D<REAL>&, const FlatFieldEngine<REAL, MODE>::Input&);                                 \
    template KVS::Array<KVS::Array<REAL>> BuildNormalLayerFits<FlatFieldEngine<REAL, MODE>>(                    \
        const SplineField2D<REAL>&, const FlatFieldEngine<REAL, MODE>::Input&);                                 \
    template KVS::Array<KVS::Array<TripleT<REAL>>> BuildNormalLayerNormals<FlatFieldEngine<REAL, MODE>>(        \
        const SplineField2D<REAL>&, const FlatFieldEngine<REAL, MODE>::Input&);                                 \
    template void BuildFlatDeterminedProperty<FlatFieldEngine<REAL, MODE>>(                                     \
        const FlatPropertyContext<FlatFieldEngine<REAL, MODE>>&, int32_t, RowTable<SurfaceNodeT<REAL>>&,       \
        KVS::Array<RowTable<REAL>>&);                                                                           \
    template void BuildFlatStochasticProperty<FlatFieldEngine<REAL, MODE>>(                                     \
        const FlatPropertyContext<FlatFieldEngine<REAL, MODE>>&, int32_t, RowTable<SurfaceNodeT<REAL>>&,       \
        KVS::Array<RowTable3D<REAL>>&)

TESSARO_INSTANTIATE_BUILDERS(float, 2);
TESSARO_INSTANTIATE_BUILDERS(float, 3);
TESSARO_INSTANTIATE_BUILDERS(double, 2);
TESSARO_INSTANTIATE_BUILDERS(double, 3);

#undef TESSARO_INSTANTIATE_BUILDERS

// These depend on the precision alone. Inside the macro, modes 2 and 3 would instantiate each of
// them twice, which the language forbids.
template RowTable<SurfaceNodeT<float>> MoveNodeTable(Table2D<GridNode<float>>&);
template RowTable<SurfaceNodeT<double>> MoveNodeTable(Table2D<GridNode<double>>&);
template GridGeometryT<float> FlatGridGeometry(const SplineField2D<float>&, int32_t);
template GridGeometryT<double> FlatGridGeometry(const SplineField2D<double>&, int32_t);
