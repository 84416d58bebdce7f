/*
 * Turns the data layers, the fault networks and the chosen cells into a surface task, fits the
 * surface and cuts it into a quad mesh. Small adapters present each kind of layer to the engine's
 * converters, which write grid-unit copies into the task. An input is meant to pass
 * SurfaceJobInput::Check first; BuildSurfaceTask then makes the incidence, the pieces and the
 * surface in that order, because each is built from the ones before it. RunSurfaceFault reads the
 * finished task, and MeanPointSpacing needs just its box, metric and Z marks.
 */
#include "workspaces_extra/surfacefaults/SurfaceFaultModel.h"

#include <climits>
#include <cmath>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/faults/SpacingTriangulation.h"
#include "engine_gen1/problems/ApproximateSurface.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "engine_gen1/problems/SurfaceMeshes.h"
#include "jobs/CalcDialog.h"

namespace SurfaceFaults {

namespace {

// The points of a layer of the page as the engine's conversion reads them.
class PointsSource : public KVG::PointLayerSource {
public:
    // Keeps a reference to the points, so a source must not outlive its layer. The size is checked
    // once here, which lets Count narrow it to int32_t without loss.
    explicit PointsSource(const std::vector<ZPoint>& points) : points_(points)
    {
        if (points.size() > size_t(INT32_MAX))
            throw KVS::EOverflow();
    }
    int32_t Count() const override { return static_cast<int32_t>(points_.size()); }
    KVG::WorldPoint3F Point(int32_t i) const override
    {
        const ZPoint& p = At(i);
        return KVG::WorldPoint3F{p.x, p.y, p.z};
    }
    float Value(int32_t i) const override { return At(i).z; }

protected:
    // Throws ERange for an index outside the points. The negative test comes first, so the cast to
    // size_t sees non-negative values alone.
    const ZPoint& At(int32_t i) const
    {
        if (i < 0 || size_t(i) >= points_.size())
            throw KVS::ERange();
        return points_[size_t(i)];
    }

private:
    const std::vector<ZPoint>& points_;
};

// The limit's direction belongs to the whole layer, so Flag ignores the point index.
class LimitSource final : public PointsSource {
public:
    explicit LimitSource(const PointZLimitLayer& layer) : PointsSource(layer.points), upper_(layer.upper) {}
    uint8_t Flag(int32_t) const override { return upper_; }

private:
    uint8_t upper_;
};

class FloatingSource final : public PointsSource {
public:
    explicit FloatingSource(const FloatingZLayer& layer) : PointsSource(layer.points), layer_(layer) {}
    // A flagged point brings its own weight, the others take the layer's. With a layer weight of
    // 1, a point of weight 3 counts as 3 when flagged and as 1 when not.
    float Weight(int32_t i) const override
    {
        const ZPoint& p = At(i);
        return p.flag ? p.weight : layer_.weight;
    }
    uint8_t InterpolateFlag() const override { return layer_.exact; }
    KVS::SharedString Name() const override { return layer_.reference; }

private:
    const FloatingZLayer& layer_;
};

// Shows the rings of an area limit to the converter. Check runs before a ring's point count is
// asked for, so a bad ring index ends in ERange and never reaches the area.
class AreaSource final : public KVG::AreaLayerSource {
public:
    explicit AreaSource(const AreaZLimit& area) noexcept : area_(area) {}
    int32_t RingCount() const override { return area_.RingCount(); }
    int32_t VertexCount(int32_t ring) const override
    {
        Check(ring);
        return area_.RingPointCount(ring);
    }
    KVG::WorldPoint2F Vertex(int32_t ring, int32_t j) const override
    {
        Check(ring);
        if (j < 0 || j >= area_.RingPointCount(ring))
            throw KVS::ERange();
        const Point2F p = area_.RingPoint(ring, j);
        return KVG::WorldPoint2F{p.x, p.y};
    }
    float Weight() const override { return area_.Value(); }
    uint8_t Flag() const override { return area_.Flag() ? 1 : 0; }

private:
    void Check(int32_t ring) const
    {
        if (ring < 0 || ring >= area_.RingCount())
            throw KVS::ERange();
    }
    const AreaZLimit& area_;
};

// Appends a converted layer; the array takes the converter's output only
// once it is complete.
template <class Layer, class Convert>
void AppendConverted(KVS::DynArray<Layer>& array, Convert&& convert)
{
    // Release is called by hand when Append throws, because no array entry then holds what the
    // converter produced. After a successful Append the layer's contents are left to the array.
    Layer layer;
    convert(layer);
    try {
        KVS::Append(array, layer);
    } catch (...) {
        layer.Release();
        throw;
    }
}

} // namespace

std::u16string NameOf(const SurfaceZLayer& layer)
{
    // The area is handled apart because its name is read through Text(). The visitor must still
    // compile for each alternative, so its area branch exists for the compiler and is not reached.
    if (const AreaZLimit* a = std::get_if<AreaZLimit>(&layer))
        return std::u16string(a->name.Text());
    return std::visit(
        [](const auto& l) -> std::u16string {
            if constexpr (std::is_same_v<std::decay_t<decltype(l)>, AreaZLimit>)
                return {};
            else
                return l.name;
        },
        layer);
}

std::vector<const ZValueLayer*> ZMarkLayers(const std::vector<SurfaceZLayer>& layers)
{
    // The pointers lead into the caller's vector and become invalid once it grows, shrinks or is
    // destroyed.
    std::vector<const ZValueLayer*> out;
    for (const SurfaceZLayer& l : layers)
        if (const ZValueLayer* z = std::get_if<ZValueLayer>(&l))
            out.push_back(z);
    return out;
}

const char16_t* RangeProblem(const CellRange& r, const KVG::TsroGridMetric& m) noexcept
{
    // Both ranges are half-open, so an end equal to the grid's count is allowed. On a grid of 10
    // rows, rows 2 to 10 pass and cover eight rows, while 10 to 10 is refused as empty.
    if (r.firstRow < 0 || r.firstColumn < 0 || r.rowEnd > m.rowCount || r.columnEnd > m.colCount ||
        r.firstRow >= r.rowEnd || r.firstColumn >= r.columnEnd)
        return u"Отступы рабочей подобласти не оставляют ячеек сетки.";
    return nullptr;
}

SurfaceTask::~SurfaceTask()
{
    // The surface was given raw pointers to both blocks, so it goes first; left to the member's
    // own destruction, it would go after them. This also runs when BuildSurfaceTask throws
    // halfway, while the later members are still null.
    surface_.reset();
    KVG::FaultCellPieces::Release(pieces_);
    KVG::FaultCellIncidence::Release(incidence_);
}

std::unique_ptr<SurfaceTask> BuildSurfaceTask(const KVG::TsroGridMetricHolder& metric, const CellRange& range,
                                              KVS::ArraySlice<const KVG::FaultNetworkEntry> networks,
                                              const SurfaceSettings& settings,
                                              const std::vector<SurfaceZLayer>& layers, bool zMarksOnly)
{
    // Refused before anything is allocated. The null test must stay first, since RangeProblem
    // takes the dereferenced metric.
    if (!metric || RangeProblem(range, *metric))
        throw TSRO::GRID::EInvalidSubrange();
    // The sum itself is not used; the additions are there to refuse ends too close to the int32_t
    // limit. An end of 2147483645 still passes, 2147483646 throws.
    int32_t sum = 0;
    if (KVS::AddInt32Checked(&sum, range.rowEnd, 2) || KVS::AddInt32Checked(&sum, range.columnEnd, 2))
        throw KVS::EOverflow();
    // An empty slice may carry a null pointer, as it can when the list has no networks; a
    // non-empty one may not.
    if (networks.begin < 0 || networks.end < networks.begin || (networks.end > networks.begin && !networks.items))
        throw KVS::ERange();
    auto task = std::make_unique<SurfaceTask>();
    const KVS::ArraySlice<const KVG::FaultNetworkEntry>& slice = networks;
    // The task takes the block before it is filled, so a throw from the builder below still
    // releases it through the task's destructor. The pieces follow the same pattern.
    task->incidence_ = KVS::MakeOwned<KVG::FaultCellIncidence>().release();
    KVG::BuildFaultCellIncidence(*task->incidence_, *metric, slice);
    task->pieces_ = KVS::MakeOwned<KVG::FaultCellPieces>().release();
    const KVG::GridCounts start{range.firstRow, range.firstColumn}, end{range.rowEnd, range.columnEnd};
    // The pieces are computed from the incidence, which therefore has to be filled by now.
    KVG::BuildFaultCellPieces(*task->pieces_,
                              KVG::FaultSurfaceCells{start, end, KVG::MakeScaledCellBox(start, end), task->incidence_},
                              slice);
    task->surface_ = std::make_unique<TSRO::TsroSurface>(CellPair{range.firstRow, range.firstColumn},
                                                         CellPair{range.rowEnd, range.columnEnd}, task->incidence_,
                                                         task->pieces_, metric);
    TSRO::TsroSurface& s = *task->surface_;
    const SurfaceTemplateWeights& w = settings.weights;
    // The weights are passed by position, so their order here must match what TsroSurfaceWeights
    // expects.
    s.weights = TSRO::TsroSurfaceWeights{
        {w.trend, w.surface, w.curvature, w.values, w.derivatives, w.secondDerivatives, w.faultAmplitude}};
    s.curvatureFactor = settings.balance;
    s.anisotropy = TSRO::AnisotropyVector{settings.anisotropy[0], settings.anisotropy[1]};
    s.tolerance = settings.tolerance;
    s.clampAfterSolve = settings.flag;
    // Each kind of layer goes to a list of its own in the surface, and layers of one kind keep
    // their order. The zMarksOnly test stands after the Z-mark branch so that it skips just the
    // other kinds.
    for (const SurfaceZLayer& layer : layers) {
        if (const ZValueLayer* z = std::get_if<ZValueLayer>(&layer)) {
            const FaultPanels::ZValueLayerSource source(*z);
            AppendConverted(s.valueLayers,
                            [&](KVG::GridValueLayer& out) { KVG::PointLayerToGrid2(out, s.metric, source); });
        } else if (zMarksOnly) {
            continue;
        } else if (const PointZLimitLayer* l = std::get_if<PointZLimitLayer>(&layer)) {
            const LimitSource source(*l);
            AppendConverted(s.limitPointLayers,
                            [&](KVG::GridPointLayer& out) { KVG::PointLayerToGrid(out, s.metric, source); });
        } else if (const FloatingZLayer* f = std::get_if<FloatingZLayer>(&layer)) {
            const FloatingSource source(*f);
            AppendConverted(s.relativeLayers,
                            [&](KVG::GridNamedValueLayer& out) { KVG::PointLayerToGrid3(out, s.metric, source); });
        } else if (const AreaZLimit* a = std::get_if<AreaZLimit>(&layer)) {
            const AreaSource source(*a);
            AppendConverted(s.limitAreas, [&](KVG::GridAreaLayer& out) { KVG::AreaLayerToGrid(out, s.metric, source); });
        }
    }
    return task;
}

namespace {

bool Finite(float v) noexcept { return std::isfinite(v); }
// Zero counts as a weight. NaN fails the comparison, and positive infinity is left for isfinite to
// refuse.
bool Weight(float v) noexcept { return v >= 0.0f && std::isfinite(v); }

// Points whose coordinates and values are finite, each flagged point's own
// weight (the one the conversion takes) a weight.
const char16_t* PointsProblem(const std::vector<ZPoint>& points) noexcept
{
    for (const ZPoint& p : points) {
        if (!Finite(p.x) || !Finite(p.y) || !Finite(p.z))
            return u"Координаты и значения точек слоя должны быть конечными числами.";
        // An unflagged point may hold a weight of -1 and still pass, because FloatingSource then
        // reads the layer's weight instead.
        if (p.flag && !Weight(p.weight))
            return u"Вес слоя должен быть неотрицательным числом.";
    }
    return nullptr;
}

} // namespace

// Returns the first problem found, going from the range through the settings to the layers in list
// order.
std::u16string SurfaceJobInput::Check() const
{
    if (!metric || RangeProblem(range, *metric))
        return u"Отступы рабочей подобласти не оставляют ячеек сетки.";
    const SurfaceTemplateWeights& w = settings.weights;
    for (float v : {w.trend, w.surface, w.curvature, w.values, w.derivatives, w.secondDerivatives, w.faultAmplitude})
        if (!Weight(v))
            return u"Веса шаблона поверхности должны быть неотрицательными числами.";
    if (!Finite(settings.balance) || !Finite(settings.anisotropy[0]) || !Finite(settings.anisotropy[1]))
        return u"Баланс и анизотропия поверхности должны быть конечными числами.";
    // The comparison is negated so that NaN is refused along with zero and negative values;
    // infinity needs the second test.
    if (!(settings.tolerance > 0.0f) || !Finite(settings.tolerance))
        return u"Точность расчёта должна быть положительным числом.";
    for (const SurfaceZLayer& layer : layers) {
        const char16_t* problem = nullptr;
        if (const ZValueLayer* z = std::get_if<ZValueLayer>(&layer)) {
            problem = Weight(z->weight) ? PointsProblem(z->points) : u"Вес слоя должен быть неотрицательным числом.";
        } else if (const PointZLimitLayer* l = std::get_if<PointZLimitLayer>(&layer)) {
            problem = PointsProblem(l->points);
        } else if (const FloatingZLayer* f = std::get_if<FloatingZLayer>(&layer)) {
            problem = Weight(f->weight) ? PointsProblem(f->points) : u"Вес слоя должен быть неотрицательным числом.";
        } else if (const AreaZLimit* a = std::get_if<AreaZLimit>(&layer)) {
            if (!Finite(a->Value()))
                problem = u"Координаты и значения точек слоя должны быть конечными числами.";
            // Both loops also test problem, so they stop at the first bad corner and do not start
            // when the area's value was already refused.
            for (int32_t r = 0; !problem && r < a->RingCount(); ++r)
                for (int32_t j = 0; !problem && j < a->RingPointCount(r); ++j) {
                    const Point2F p = a->RingPoint(r, j);
                    if (!Finite(p.x) || !Finite(p.y))
                        problem = u"Координаты и значения точек слоя должны быть конечными числами.";
                }
        }
        if (problem)
            return problem;
    }
    return {};
}

std::unique_ptr<SurfaceTask> BuildSurfaceTask(const SurfaceJobInput& input)
{
    if (input.networks.size() > size_t(INT32_MAX))
        throw KVS::EOverflow();
    const int32_t n = static_cast<int32_t>(input.networks.size());
    // The slice points straight into input.networks, so the input has to live through the call.
    // The flag zMarksOnly stays at its default, which converts all four kinds.
    return BuildSurfaceTask(input.metric, input.range, {0, n, input.networks.data()}, input.settings, input.layers);
}

std::vector<SurfaceZLayer> JobLayersOf(const std::vector<SurfaceZLayer>& layers)
{
    // After this plain copy the references still share their blocks with the originals, and
    // replacing them below counts those blocks down again. The function must therefore run on the
    // thread that counts the originals, before the worker gets the copies.
    std::vector<SurfaceZLayer> copies = layers;
    for (SurfaceZLayer& layer : copies)
        if (FloatingZLayer* f = std::get_if<FloatingZLayer>(&layer); f && !f->reference.IsStaticEmpty())
            f->reference = KVS::SharedString::Create(f->reference.Text(), f->reference.Length());
    return copies;
}

float MeanPointSpacing(const SurfaceTask& task)
{
    // Points from the value layers of all Z marks enter one triangulation, in grid coordinates.
    // Limits and floating marks are not inserted, so a task built with zMarksOnly is enough.
    const TSRO::TsroSurface& s = task.Surface();
    KVG::SpacingTriangulation spacing;
    spacing.Init(s.box, *s.metric);
    for (const KVG::GridValueLayer& layer : s.valueLayers)
        for (const KVG::GridValuePoint& p : layer.points)
            spacing.Insert(KVG::IntPoint2{p.X, p.Y});
    return spacing.Mean();
}

void RunSurfaceFault(const SurfaceTask& task, StageProgress& progress, KVG::TsroQuadMesh& out)
{
    const TSRO::TsroSurfaceField field = TSRO::ApproximateSurface(task.Surface(), progress, 0.0, kCalcBarRange);
    // The mesh is built in a local so that a throw or a stop leaves out as it was.
    KVG::TsroQuadMesh mesh;
    // The relaxation hears a stop too, with the bar left where the fit ended.
    KVG::QuadRelaxationControl control;
    control.progress = &progress;
    control.from = kCalcBarRange;
    control.to = kCalcBarRange;
    TSRO::TessellateField(field, mesh, 2, control);
    // The arrays are assigned to out and then blanked in mesh, so that out alone refers to them
    // when mesh goes out of scope.
    out.Clear();
    out.vertices = mesh.vertices;
    out.quads = mesh.quads;
    out.extra = mesh.extra;
    mesh.vertices = {};
    mesh.quads = {};
    mesh.extra = {};
}

} // namespace SurfaceFaults
