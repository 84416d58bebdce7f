/*
 * Turns layers of Z marks and a cell range of a grid into level lines, and works out the box and
 * transform of the 2D views. RandomJobInput::Check comes first, BuildSubFieldTask then converts
 * the layers into a task, and RunRandomJob fits the field, samples it and traces ten levels.
 * Polylines and converted layers are plain structs that own memory, so they are handed on by
 * copying the struct and blanking the source, which leaves one owner to free each block.
 */
#include "workspaces_extra/random/RandomModel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "engine_gen1/meshes/SubFieldLevelLines.h"
#include "jobs/CalcDialog.h"

namespace RandomData {

ZMarkLayer ZMarkLayer::Blank()
{
    ZMarkLayer layer;
    layer.set = ZPoints::ZPointSet(u"Point LeveL");
    return layer;
}

ZMarkLayer ZMarkLayer::CreateRandom(const WCHAR* name, int32_t count, float minX, float minY, float maxX, float maxY,
                                    float zMin, float zMax)
{
    ZMarkLayer layer;
    layer.set = ZPoints::ZPointSet::ZPointSetRandom(name, count, minX, minY, maxX, maxY, zMin, zMax);
    return layer;
}

KVG::WorldPoint3F ZMarkLayerSource::Point(int32_t i) const
{
    if (i < 0 || i >= layer_.set.points.count)
        throw KVS::ERange();
    const ZPoints::ZPoint& p = layer_.set.points[i];
    return KVG::WorldPoint3F{p.x, p.y, p.z};
}

// Goes through Point so that an index out of range throws KVS::ERange here too.
float ZMarkLayerSource::Value(int32_t i) const { return Point(i).z; }

// ---------------------------------------------------------------------------
// BufferArray

void BufferArray::Destroy(LevelLines& lines) noexcept
{
    // The points of each line go first, because the array about to be freed holds the only
    // pointers to them.
    for (Polyline& line : lines)
        KVS::DynArrayFree(line);
    std::free(lines.items);
    lines = LevelLines{};
}

int32_t BufferArray::AssignMove(LevelLines& lines, Polyline* source, int32_t n)
{
    // The old lines are gone before n is checked, so a failure leaves the array empty and source
    // untouched. For the same reason source must not point into lines.
    Destroy(lines);
    if (n < 0)
        throw KVS::ERange();
    if (n == 0)
        return 0;
    // Taken with malloc because Destroy gives the array back with std::free.
    auto* items = static_cast<Polyline*>(std::malloc(sizeof(Polyline) * size_t(n)));
    if (!items)
        throw KVS::EOutOfMemory();
    for (int32_t i = 0; i < n; ++i) {
        items[i] = source[i];
        // Without this both arrays would own the same points and free them twice.
        source[i] = Polyline{};
    }
    lines.items = items;
    lines.count = n;
    lines.capacity = n;
    return n;
}

OwnedLevelLines& OwnedLevelLines::operator=(OwnedLevelLines&& other) noexcept
{
    // Moving an object onto itself would otherwise destroy its own lines before taking them over.
    if (this != &other) {
        BufferArray::Destroy(lines);
        lines = other.lines;
        other.lines = LevelLines{};
    }
    return *this;
}

// ---------------------------------------------------------------------------
// SubFieldTask

SubFieldTask::SubFieldTask(const KVG::TsroGridMetricHolder& metric, KVG::GridCounts start, KVG::GridCounts end,
                           float surfaceWeight, float curvatureWeight)
    : start_(start), end_(end)
{
    // The metric is tested first because the later terms read through it. The end is exclusive: on
    // 10 rows, 9 to 10 is one row and 10 to 10 is refused.
    if (!metric || start.rows < 0 || start.columns < 0 || start.rows >= end.rows || start.columns >= end.columns ||
        end.rows > metric->rowCount || end.columns > metric->colCount)
        throw TSRO::GRID::EInvalidSubrange();
    int32_t sum = 0;
    // The sum itself is not used; only the overflow counts. The largest end that passes is INT_MAX
    // - 2.
    if (KVS::AddInt32Checked(&sum, end.rows, 2) || KVS::AddInt32Checked(&sum, end.columns, 2))
        throw KVS::EOverflow();
    box_ = KVG::MakeScaledCellBox(start, end);
    metric_ = metric;
    weights_ = TSRO::TsroSurfaceWeights{{0.0f, surfaceWeight, curvatureWeight, 10.0f, 1.0f, 1.0f, 0.0f}};
}

std::u16string RandomJobInput::Check() const
{
    const auto finite = [](float v) { return std::isfinite(v); };
    // The same conditions as in the SubFieldTask constructor, so an input that passes here does
    // not make it throw EInvalidSubrange. Change the two together.
    if (!metric || start.rows < 0 || start.columns < 0 || start.rows >= end.rows || start.columns >= end.columns ||
        end.rows > metric->rowCount || end.columns > metric->colCount)
        return u"Отступы не оставляют ни одной ячейки рабочей подобласти.";
    // Written as a negated >= so that NaN, for which every comparison is false, is refused as
    // well; the finite test then catches infinity.
    if (!(surfaceWeight >= 0.0f) || !(curvatureWeight >= 0.0f) || !finite(surfaceWeight) || !finite(curvatureWeight))
        return u"Веса минимума поверхности и кривизны должны быть неотрицательными числами.";
    if (!finite(z0) || !finite(z1))
        return u"Диапазон Z сетки должен быть задан конечными числами.";
    // 64 bits wide, because the int32 counts of several layers can add up to more than an int32
    // holds.
    int64_t points = 0;
    for (const ZMarkLayer& layer : layers) {
        if (!(layer.weight >= 0.0f) || !finite(layer.weight))
            return u"Вес слоя должен быть неотрицательным числом.";
        for (const ZPoints::ZPoint& p : layer.set.points)
            if (!finite(p.x) || !finite(p.y) || !finite(p.z))
                return u"Координаты и значения точек слоя должны быть конечными числами.";
        points += layer.set.points.count;
    }
    // An empty layer is accepted as long as some other layer has a point.
    if (points == 0)
        return u"Нет ни одной точки данных.";
    return {};
}

std::unique_ptr<SubFieldTask> BuildSubFieldTask(const RandomJobInput& input)
{
    auto task = std::make_unique<SubFieldTask>(input.metric, input.start, input.end, input.surfaceWeight,
                                               input.curvatureWeight);
    // Each source only refers to its layer and lasts for one call. If a later layer throws, the
    // unique_ptr destroys the task with the layers already added.
    for (const ZMarkLayer& layer : input.layers)
        task->AppendPointLayer(ZMarkLayerSource(layer));
    return task;
}

SubFieldTask::~SubFieldTask()
{
    // Freeing the array does not release what its elements own, so each layer is released first.
    for (KVG::GridSubFieldLayer& layer : layers_)
        layer.Release();
    KVS::DynArrayFree(layers_);
}

int32_t SubFieldTask::AppendPointLayer(const KVG::PointLayerSource& layer)
{
    if (layers_.count == INT_MAX)
        throw KVS::EOverflow();
    KVG::GridSubFieldLayer converted;
    KVG::PointLayerToSubField(converted, metric_, layer);
    try {
        // The callback blanks the local layer once it has been moved, leaving the array as its
        // sole owner. If the append throws, the layer is still owned here and is released below.
        return KVS::AppendMove(layers_, converted, [](KVG::GridSubFieldLayer& moved) noexcept {
            moved = KVG::GridSubFieldLayer{};
        });
    } catch (...) {
        converted.Release();
        throw;
    }
}

TSRO::SubFieldDefinition SubFieldTask::Definition() const
{
    TSRO::SubFieldDefinition d;
    d.metric = metric_;
    d.low = CellPair{start_.rows, start_.columns};
    d.high = CellPair{end_.rows, end_.columns};
    d.weights = weights_;
    d.anisotropy = anisotropy_;
    // Takes the items and count as they are now, so ask for the definition after the last
    // AppendPointLayer.
    d.layers = TSRO::SubFieldList<TSRO::SubFieldLayer>{layers_.items, layers_.count};
    return d;
}

// ---------------------------------------------------------------------------
// The worker

void RunRandomJob(const SubFieldTask& task, float z0, float z1, StageProgress& progress, OwnedLevelLines& out)
{
    const TSRO::SubField field = TSRO::SubFieldCreate(task.Definition(), progress, 0.0, kCalcBarRange);
    const TSRO::SubFieldSamples samples = TSRO::TessellateSubField(field, 2);
    // Lines gather here and reach out only at the end, so an exception on the way frees them and
    // leaves out as it was.
    OwnedLevelLines collected;
    for (int i = 0; i < 10; ++i) {
        // With z0 = 100 and z1 = 200 the levels are 100, 110 and so on up to 190; z1 itself is not
        // traced.
        const float level = (z1 - z0) * static_cast<float>(i) * 0.1f + z0;
        OwnedLevelLines traced;
        traced.lines = KVG::TraceSubFieldLevelLines(samples, level);
        for (Polyline& line : traced.lines)
            KVS::AppendMove(collected.lines, line);
    }
    out = std::move(collected);
}

// ---------------------------------------------------------------------------
// The views

ViewBox DataViewBox(const FaultPanels::Extent& extent, const std::vector<const ZMarkLayer*>& layers) noexcept
{
    ViewBox box{extent.x0, extent.x1, extent.y0, extent.y1};
    for (const ZMarkLayer* layer : layers)
        for (const ZPoints::ZPoint& p : layer->set.points) {
            // The current bound stands first on purpose: std::min and std::max return their first
            // argument when the comparison fails, so a NaN coordinate leaves the box unchanged.
            box.x0 = std::min(box.x0, p.x);
            box.x1 = std::max(box.x1, p.x);
            box.y0 = std::min(box.y0, p.y);
            box.y1 = std::max(box.y1, p.y);
        }
    return box;
}

bool ViewTransformOf(const ViewBox& box, uint32_t width, uint32_t height, ViewTransform& out) noexcept
{
    if (!(box.x0 < box.x1) || !(box.y0 < box.y1) || width == 0 || height == 0)
        return false;
    const float w = static_cast<float>(width) - 1.0f, h = static_cast<float>(height) - 1.0f;
    // The smaller of the two scales, so that the whole box fits and both axes keep the same scale.
    const float t = std::min(h / (box.y1 - box.y0), w / (box.x1 - box.x0));
    // A view one pixel wide or high gives a scale of 0, which must not reach the division below.
    if (!(t > 0.0f))
        return false;
    const float p = 1.0f / t;
    out.t = t;
    out.pixel = p;
    // Half the spare room goes on each side, plus half a pixel. A box of 100 by 50 from the origin
    // in 201 x 201 pixels gives t = 2, dx = 0.5 and dy = 50.5, so y runs from 50.5 to 150.5.
    out.dx = ((p * w - (box.x1 - box.x0)) * 0.5f - box.x0 + p * 0.5f) * t;
    out.dy = ((p * h - (box.y1 - box.y0)) * 0.5f - box.y0 + p * 0.5f) * t;
    return true;
}

} // namespace RandomData
