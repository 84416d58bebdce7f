/*
 * Evaluates fitted fields and packs the results into the arrays, node tables and geometry records
 * that callers receive. The layer builders share one walker that checks each list before reading
 * it, then calls the engine once per point. The property builder runs in a fixed order: optional
 * slopes, fit, sampling, then transfer of the node table to its result type. Its intermediate
 * tables belong to a scope object, so a throw at any step still releases them.
 */
#include "server/OutcomeBuilders.h"

#include <cstring>

namespace {

// A list or layer about to be walked: its count and block must agree.
template <class A>
void CheckWalkable(const A& array)
{
    // A count of 0 passes even with a null block, since nothing will be read; a count of 3 with a
    // null block, or any negative count, throws.
    if (array.count < 0 || (array.count > 0 && !array.items))
        throw KVS::ERange();
}

// One element per point of every layer of `layers`, point(element, p).
template <class Out, class Layers, class Point>
KVS::Array<KVS::Array<Out>> PerPointOfLayers(const Layers& layers, Point&& point)
{
    CheckWalkable(layers);
    // The result has the shape of the input: layers of 3 and 0 points give two elements, the first
    // with 3 entries, the second built from a count of 0. Each layer is checked only when its turn
    // comes.
    return GenerateArray<KVS::Array<Out>>(layers.count, [&](KVS::Array<Out>& element, int32_t i) {
        const auto& layer = layers.items[i];
        CheckWalkable(layer);
        element = GenerateArray<Out>(layer.count, [&](Out& out, int32_t j) { point(out, layer.items[j]); });
    });
}

template <class Engine, class Record>
typename Engine::Precision::WorldPoint PositionOf(const Record& record) noexcept
{
    // The braces refuse a narrowing conversion, so an engine whose WorldPoint is narrower than the
    // record's coordinates does not compile.
    return {record.x, record.y};
}

// Frees its slope table and fitted field however a property build ends.
template <class Engine>
struct PropertyTemporaries {
    // All three start value-initialised because the destructor also runs when a throw comes before
    // some of them are filled.
    typename Engine::Slopes slopes{};
    typename Engine::Field fit{};
    typename Engine::Nodes nodes{};
    ~PropertyTemporaries()
    {
        // After a successful MoveNodeTable this table is empty again, so the rows handed to the
        // result are not touched here.
        FreeNodeTable(nodes);
        Engine::Field::Destroy(fit);
        FreeSlopeTable(slopes);
    }
};

} // namespace

template <class Engine>
KVS::Array<KVS::Array<typename Engine::RealType>> BuildValueLayerFits(const typename Engine::Field& field,
                                                                      const typename Engine::Input& input)
{
    using Real = typename Engine::RealType;
    return PerPointOfLayers<Real>(input.valueLayers, [&field](Real& out, const ValuePointT<Real>& p) {
        out = Engine::Value(field, PositionOf<Engine>(p));
    });
}

template <class Engine>
KVS::Array<KVS::Array<typename Engine::RealType>> BuildNormalLayerFits(const typename Engine::Field& field,
                                                                       const typename Engine::Input& input)
{
    using Real = typename Engine::RealType;
    return PerPointOfLayers<Real>(input.normalLayers, [&field](Real& out, const NormalPointT<Real>& p) {
        out = Engine::Value(field, PositionOf<Engine>(p));
    });
}

template <class Engine>
KVS::Array<KVS::Array<TripleT<typename Engine::RealType>>> BuildNormalLayerNormals(
    const typename Engine::Field& field, const typename Engine::Input& input)
{
    using Real = typename Engine::RealType;
    return PerPointOfLayers<TripleT<Real>>(
        input.normalLayers, [&field](TripleT<Real>& out, const NormalPointT<Real>& p) {
            // The engine writes the normal in its own precision type, which is why it goes through
            // a local before becoming a TripleT. Only the record's x and y are used.
            typename Engine::Precision::Normal n{};
            Engine::Normal(field, PositionOf<Engine>(p), n);
            out = TripleT<Real>{n.nx, n.ny, n.nz};
        });
}

// Takes the source's contents one row at a time: allocate, copy, free the old row. At most one row
// exists twice, so a large table never needs double the memory. If an allocation throws, both the
// new rows and what remains of the source are freed.
template <class Real>
RowTable<SurfaceNodeT<Real>> MoveNodeTable(Table2D<GridNode<Real>>& source)
{
    using Node = SurfaceNodeT<Real>;
    // Rows are copied as raw bytes, so the sizes must agree. The assertion does not compare field
    // order, which has to be kept the same in both types.
    static_assert(sizeof(Node) == sizeof(GridNode<Real>));
    RowTable<Node> out;
    // Past this test both counts are positive, so the conversions to size_t below cannot turn a
    // negative count into a huge one.
    if (source.rowCount <= 0 || source.colCount <= 0 || !source.rows) {
        FreeNodeTable(source);
        return out;
    }
    const int32_t rows = source.rowCount;
    const size_t rowBytes = size_t(source.colCount) * sizeof(Node);
    Node** fresh = nullptr;
    // Counts finished rows only. If allocating row 3 throws, made is 3 and the handler passes
    // exactly rows 0 to 2 to FreeRows.
    int32_t made = 0;
    try {
        fresh = static_cast<Node**>(KVS::MemAlloc(size_t(rows) * sizeof(Node*)));
        for (; made < rows; ++made) {
            fresh[made] = static_cast<Node*>(KVS::MemAlloc(rowBytes));
            std::memcpy(static_cast<void*>(fresh[made]), source.rows[made], rowBytes);
            KVS::MemFree(source.rows[made]);
            // Cleared at once, so that FreeNodeTable in the handler does not free this row a
            // second time.
            source.rows[made] = nullptr;
        }
    } catch (...) {
        FreeRows(fresh, made);
        FreeNodeTable(source);
        throw;
    }
    // The rows themselves are gone by now; only the block of row pointers is left to free.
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
    const auto& lists = context.properties;
    const int32_t count = lists.determined.count;
    // The three property lists and the output array run in parallel and are all indexed by i, so
    // their counts must match before any is read.
    if (lists.determinedRatios.count != count || lists.determinedSlopeWeights.count != count ||
        values.count != count)
        throw KVS::EInternal();
    if (i < 0 || i >= count)
        throw KVS::ERange();

    const int32_t ratio = lists.determinedRatios.items[i];
    const auto weight = lists.determinedSlopeWeights.items[i];
    PropertyTemporaries<Engine> t;
    // NaN, zero and negative weights all mean "no slopes".
    if (weight > 0)
        Engine::SampleSlopes(context.relief, t.slopes, ratio, weight);

    // With the counter at 4 this property reports on stage 5. The counter itself moves only after
    // the nodes have been transferred, so a failed fit or sampling leaves it at 4.
    const int32_t k = context.stageCounter + 1;
    StageProgressItem& stage = context.stages.Stage(k);
    // The closing bounds of the two engine calls meet: with a scale of 100, Fit gets 0 and 98,
    // SampleProperty 98 and 100. Change the factor 0.98 in all places together.
    Engine::Fit(t.fit, context.pool, lists.determined.items[i], t.slopes, stage, 0.0, context.scale * 0.98);
    Engine::SampleProperty(context.relief, t.nodes, context.pool, values.items[i], ratio, t.fit, stage,
                           context.scale * 0.98, context.scale);
    RowTable<SurfaceNodeT<typename Engine::RealType>> built = MoveNodeTable(t.nodes);
    context.stageCounter = k;
    try {
        stage.Report(kStageFullScale);
    } catch (...) {
        // The temporaries no longer own these rows, so a throwing Report has to free them here.
        // The caller's nodes is assigned last and stays as it was.
        FreeContainer(built);
        throw;
    }
    nodes = built;
}

template <class Real>
GridGeometryT<Real> FlatGridGeometry(const SplineField2D<Real>& relief, int32_t cellRatio)
{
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
    // The ratio is only stored beside the step, not applied to it: a step of 10 with a ratio of 4
    // is passed on as 10 and 4.
    g.cellRatio = cellRatio;
    return g;
}

// The template bodies live in this source file, so each engine used elsewhere needs its
// instantiation here or linking fails.
#define TESSARO_INSTANTIATE_BUILDERS(REAL, MODE)                                                                \
    template KVS::Array<KVS::Array<REAL>> BuildValueLayerFits<FlatFieldEngine<REAL, MODE>>(                     \
        const SplineField2D<REAL>&, const FlatFieldEngine<REAL, MODE>::Input&);                                 \
    template KVS::Array<KVS::Array<REAL>> BuildNormalLayerFits<FlatFieldEngine<REAL, MODE>>(                    \
        const SplineField2D<REAL>&, const FlatFieldEngine<REAL, MODE>::Input&);                                 \
    template KVS::Array<KVS::Array<TripleT<REAL>>> BuildNormalLayerNormals<FlatFieldEngine<REAL, MODE>>(        \
        const SplineField2D<REAL>&, const FlatFieldEngine<REAL, MODE>::Input&);                                 \
    template void BuildFlatDeterminedProperty<FlatFieldEngine<REAL, MODE>>(                                     \
        const FlatPropertyContext<FlatFieldEngine<REAL, MODE>>&, int32_t, RowTable<SurfaceNodeT<REAL>>&,       \
        KVS::Array<RowTable<REAL>>&)

TESSARO_INSTANTIATE_BUILDERS(float, 2);
TESSARO_INSTANTIATE_BUILDERS(float, 3);
TESSARO_INSTANTIATE_BUILDERS(double, 2);
TESSARO_INSTANTIATE_BUILDERS(double, 3);

#undef TESSARO_INSTANTIATE_BUILDERS

// These depend on the real type alone. Inside the macro they would be instantiated once per mode,
// and a repeated explicit instantiation is an error.
template RowTable<SurfaceNodeT<float>> MoveNodeTable(Table2D<GridNode<float>>&);
template RowTable<SurfaceNodeT<double>> MoveNodeTable(Table2D<GridNode<double>>&);
template GridGeometryT<float> FlatGridGeometry(const SplineField2D<float>&, int32_t);
template GridGeometryT<double> FlatGridGeometry(const SplineField2D<double>&, int32_t);
