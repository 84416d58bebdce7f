#include "workspaces/field2d/TaskInputAssembly.h"

#include <cmath>
#include <limits>
#include <vector>

#include "base/Owned.h"
#include "engine/rift/RiftContext.h"
#include "engine/spline/GridMetric2D.h"
#include "workspaces/records/FieldRecords.h"
#include "project/TemplateStore.h"
#include "workspaces/field2d/AreaTriangles.h"
#include "workspaces/views/GridUtilities.h"

namespace {

using FieldRecords::AppendOwned;
using FieldRecords::MakeArray;
using FieldRecords::ValueRecords;
using FieldRecords::WeightsOf;

constexpr float kInfinity = std::numeric_limits<float>::infinity();





KVS::Array<NormalPointF> NormalRecords(const NormalsLayer& layer)
{
    return MakeArray<NormalPointF>(layer.Count(), [&](int32_t i) {
        const Point2F p = layer.Position(i);
        const Point3F n = layer.Normal(i);
        return NormalPointF{p.x, p.y, n.x, n.y, n.z, layer.NormalWeight(), layer.Value(i), layer.ValueWeight(), 0};
    });
}

KVS::Array<PointLimitF> BoundRecords(const IntervalSource& layer)
{
    return MakeArray<PointLimitF>(layer.Count(), [&](int32_t i) {
        const Point2F p = layer.Position(i);
        return PointLimitF{p.x, p.y, layer.Value(i), uint8_t(layer.IsUpper(i) ? 1 : 0)};
    });
}

AreaTriangleF TriangleRecord(const AreaTriangle& t) noexcept
{
    return AreaTriangleF{t.x0, t.y0, t.x1, t.y1, t.x2, t.y2};
}

// The layer's polygons on the calculation's grid become its triangle cache.
void RebuildTriangles(AreaLayer& layer, const GridMetric2D& metric)
{
    TriangleCache* cache = nullptr;
    {
        const KVS::OwnedExactArray<AreaTriangle> fresh(OrientedAreaTriangles(metric, layer));
        cache = TriangleCache::Create(fresh.items, fresh.count);
    }
    layer.ReplaceTriangles(cache);
}

template <class Area>
void AppendArea(KVS::DynArray<Area>& list, Area record)
{
    KVS::ScopeGuard dropTriangles([&] { KVS::MemFree(record.triangles.items); });
    KVS::Append(list, record);
    dropTriangles.Dismiss();
}

void AddAreaLimit(KVS::DynArray<AreaLimitF>& list, AreaLimitLayer& layer, const GridMetric2D& metric)
{
    RebuildTriangles(layer, metric);
    AreaLimitF record{};
    record.triangles =
        MakeArray<AreaTriangleF>(layer.TriangleCount(), [&](int32_t i) { return TriangleRecord(layer.Triangle(i)); });
    record.upper = layer.UpperLimit();
    record.lower = layer.LowerLimit();
    record.invertUpper = layer.InvertUpper() ? 1 : 0;
    record.invertLower = layer.InvertLower() ? 1 : 0;
    AppendArea(list, record);
}

void AddAreaIntegral(KVS::DynArray<AreaIntegralF>& list, AreaIntegralLayer& layer, const GridMetric2D& metric)
{
    RebuildTriangles(layer, metric);
    AreaIntegralF record{};
    record.triangles =
        MakeArray<AreaTriangleF>(layer.TriangleCount(), [&](int32_t i) { return TriangleRecord(layer.Triangle(i)); });
    record.value = layer.IntegralValue();
    record.invert = layer.Invert() ? 1 : 0;
    AppendArea(list, record);
}

// The main field's layers into a flat or a rifted record: the two share
// every layer array but the area integrals, which travel only without rifts.
template <class Record>
void AddFieldLayers(Record& record, SourceLayerList& layers, const GridMetric2D& metric,
                    KVS::DynArray<AreaIntegralF>* areaIntegrals)
{
    for (int32_t k = 0; k < layers.Count(); ++k) {
        const SourceLayerRef& ref = layers.refs.items[k];
        switch (ref.kind) {
        case kValuesKind:
            AppendOwned(record.valueLayers, ValueRecords(*static_cast<ValuesLayer*>(ref.layer)));
            break;
        case kNormalsKind:
            AppendOwned(record.normalLayers, NormalRecords(*static_cast<NormalsLayer*>(ref.layer)));
            break;
        case kIntervalsKind:
            AppendOwned(record.pointLimitLayers, BoundRecords(*static_cast<IntervalsLayer*>(ref.layer)));
            break;
        case kAreaLimitKind:
            AddAreaLimit(record.areaLimits, *static_cast<AreaLimitLayer*>(ref.layer), metric);
            break;
        case kAreaIntegralKind:
            if (areaIntegrals)
                AddAreaIntegral(*areaIntegrals, *static_cast<AreaIntegralLayer*>(ref.layer), metric);
            break;
        default:
            break;
        }
    }
}

template <class Record>
void SetGrid(Record& record, const CellsInfo& cells, float step) noexcept
{
    record.origin = {cells.minX, cells.minY};
    record.cellStep = step;
    record.angle = 0.0f;
    record.windowLow = CellPair{0, 0};
    record.windowHigh = CellPair{cells.cellsY, cells.cellsX};
}

template <class Record>
void SetSolver(Record& record, const SolverSettings2D& solver) noexcept
{
    record.constraintPrecision = solver.constraintAccuracy;
    record.cutExcess = solver.cutExcess ? 1 : 0;
    record.useAvx = solver.useAvx ? 1 : 0;
}

void BuildRift(RiftField2DInputF& r, Field2DModel& model, const GridMetric2D& metric, float step,
               const SolverSettings2D& solver)
{
    const Field2DSettings& settings = model.settings;
    const RiftList& rifts = settings.rifts.rifts;
    SetGrid(r, settings.cells, step);
    for (int32_t k = 0; k < rifts.Count(); ++k) {
        const Rift& rift = rifts[k];
        AppendOwned(r.rifts, MakeArray<RiftSegmentF>(rift.edges.count, [&](int32_t i) {
                        const RiftEdge& e = rift.edges.items[i];
                        return RiftSegmentF{e.ax, e.ay, e.bx, e.by};
                    }));
    }
    AddFieldLayers(r, model.settings.sourceLayers, metric, nullptr);
    const FieldAnisotropy& surface = settings.surface;
    r.weights = WeightsOf(surface.templates, surface.templateName, step, 0.0f, surface.wDivGrad);
    r.anisotropy = AnisotropyVector(surface.alpha, surface.power);
    for (int32_t k = 0; k < rifts.Count(); ++k)
        KVS::Append(r.coherenceWeights, rifts[k].coherence);
    r.lowerBound = -kInfinity;
    r.upperBound = kInfinity;
    SetSolver(r, solver);
}

void BuildFlat(FlatField2DInputF& r, Field2DModel& model, const GridMetric2D& metric, float step,
               const SolverSettings2D& solver)
{
    const Field2DSettings& settings = model.settings;
    SetGrid(r, settings.cells, step);
    AddFieldLayers(r, model.settings.sourceLayers, metric, &r.areaIntegrals);
    const FieldAnisotropy& surface = settings.surface;
    r.weights = WeightsOf(surface.templates, surface.templateName, step, 0.0f, surface.wDivGrad);
    r.anisotropy = AnisotropyVector(surface.alpha, surface.power);
    r.lowerBound = -kInfinity;
    r.upperBound = kInfinity;
    SetSolver(r, solver);
}

void BuildDeterministic(PropertyTaskRecord& p, const DetAttributeSlot& slot, const CellsInfo& cells, float step,
                        const SolverSettings2D& solver)
{
    DeterminedPropertyInputF& r = p.deterministic;
    SetGrid(r, cells, step);
    for (int32_t k = 0; k < slot.layers.Count(); ++k) {
        const SourceLayerRef& ref = slot.layers.refs.items[k];
        if (ref.kind == kAttributeValuesKind)
            AppendOwned(r.valueLayers, ValueRecords(*static_cast<ValuesLayer*>(ref.layer)));
        else if (ref.kind == kAttributeIntervalsKind)
            AppendOwned(r.pointLimitLayers, BoundRecords(*static_cast<IntervalsLayer*>(ref.layer)));
    }
    const DetDependence& d = slot.dependence;
    r.weights = WeightsOf(d.templates, d.templateName, step, 0.0f, d.wDivGrad);
    r.anisotropy = {1.0f, 0.0f};
    r.lowerBound = d.limited ? slot.propCells.minValue : -kInfinity;
    r.upperBound = d.limited ? slot.propCells.maxValue : kInfinity;
    SetSolver(r, solver);
    p.cellsMul = slot.propCells.cellsMul;
    p.reliefAnizotropy = d.reliefAnizotropy;
}

void BuildStochastic(PropertyTaskRecord& p, const StochAttributeSlot& slot, const CellsInfo& cells, float step,
                     const SolverSettings2D& solver)
{
    StochasticPropertyInputF& r = p.random;
    AssembleStochasticRecord(r, slot.layers, cells, step, slot.dependence, solver.useAvx);
    r.anisotropy = {1.0f, 0.0f};
    p.cellsMul = slot.propCells.cellsMul;
    p.reliefAnizotropy = slot.dependence.reliefAnizotropy;
}

} // namespace



void Field2DTaskInput::Clear() noexcept
{
    for (int32_t k = propertyCount; k-- > 0;) {
        DeterminedPropertyInputF::DestroyMembers(&properties[k].deterministic);
        StochasticPropertyInputF::DestroyMembers(&properties[k].random);
        properties[k] = PropertyTaskRecord{};
    }
    propertyCount = 0;
    FlatField2DInputF::DestroyMembers(&flat);
    RiftField2DInputF::DestroyMembers(&rift);
    flat = {};
    rift = {};
    rifted = false;
    for (float& r : resampling)
        r = 0.0f;
    resamplingSwitch = 0.0f;
    cellsMul = basePower = 0;
}

void AssembleField2DTaskInput(Field2DTaskInput& out, Field2DModel& model, const SolverSettings2D& solver)
{
    out.Clear();
    const CellsInfo& cells = model.settings.cells;
    const float step = (cells.maxX - cells.minX) / float(cells.cellsX);
    GridMetric2DRef metric(GridMetric2DFromOriginF(WorldPointF{cells.minX, cells.minY}, step, 0.0f));
    KVS::ScopeGuard clearOnFailure([&] { out.Clear(); });
    const RiftSettings& rifts = model.settings.rifts;
    out.rifted = rifts.rifts.Count() > 0;
    if (out.rifted) {
        BuildRift(out.rift, model, *metric.get(), step, solver);
        const float resampling[6] = {rifts.smoothS, 1.0f, 1.0f, 1.0f, rifts.smoothP, rifts.smoothK};
        for (int i = 0; i < 6; ++i)
            out.resampling[i] = resampling[i];
        out.resamplingSwitch = rifts.use ? rifts.calcEps : 0.0f;
    } else {
        BuildFlat(out.flat, model, *metric.get(), step, solver);
    }
    for (int32_t k = 0; k < Field2DModel::kSlotCount; ++k) {
        PropertyTaskRecord& p = out.properties[out.propertyCount];
        if (model.detSlots[k].isDeterministic) {
            p.slot = k;
            ++out.propertyCount;
            BuildDeterministic(p, model.detSlots[k], cells, step, solver);
        } else if (model.stochSlots[k].isStochastic) {
            p.slot = k;
            p.stochastic = true;
            ++out.propertyCount;
            BuildStochastic(p, model.stochSlots[k], cells, step, solver);
        }
    }
    out.cellsMul = cells.cellsMul;
    out.basePower = cells.basePower;
    clearOnFailure.Dismiss();
}

bool RiftsCross(const Field2DModel& model)
{
    const CellsInfo& cells = model.settings.cells;
    const RiftList& rifts = model.settings.rifts.rifts;
    std::vector<std::vector<RiftSegmentF>> segments(size_t(rifts.Count()));
    std::vector<KVS::Array<RiftSegmentF>> lines;
    for (int32_t k = 0; k < rifts.Count(); ++k) {
        const Rift& rift = rifts[k];
        for (int32_t i = 0; i < rift.edges.count; ++i) {
            const RiftEdge& e = rift.edges.items[i];
            segments[size_t(k)].push_back(RiftSegmentF{e.ax, e.ay, e.bx, e.by});
        }
        lines.push_back(KVS::Array<RiftSegmentF>{segments[size_t(k)].data(), rift.edges.count});
    }
    // The grid as the fit makes it from the record AssembleField2DTaskInput sends.
    const float step = (cells.maxX - cells.minX) / float(cells.cellsX);
    GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{double(cells.minX), double(cells.minY)}, double(step), 0.0));
    const RiftLinesSlice<float> slice{0, static_cast<int32_t>(lines.size()), lines.data()};
    return RiftLinesCross(metric, slice, CellPair{0, 0}, CellPair{cells.cellsY, cells.cellsX});
}
