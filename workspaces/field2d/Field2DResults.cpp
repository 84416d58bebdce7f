#include "workspaces/field2d/Field2DResults.h"

#include <cmath>
#include <limits>

#include "engine/GridMetric2D.h"
#include "workspaces/views/ContourTracing.h"

namespace {

constexpr int32_t kInitialLevelCount = 10;

template <class T>
void Steal(T& to, T& from) noexcept
{
    to = from;
    from = T{};
}

// Fits of one kind: as many arrays as layers of the kind, each as long as
// its layer.
template <class Fit, class CountOf>
bool FitsLayers(const KVS::Array<KVS::Array<Fit>>& fits, const SourceLayerList& layers, int32_t kind,
                CountOf countOf) noexcept
{
    int32_t k = 0;
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        const SourceLayerRef& ref = layers.refs[i];
        if (ref.kind != kind)
            continue;
        if (k >= fits.count || !fits.items)
            return false;
        const KVS::Array<Fit>& fit = fits.items[k++];
        if (fit.count != countOf(ref.layer) || (fit.count > 0 && !fit.items))
            return false;
    }
    return k == fits.count;
}

bool LayerFitsMatch(const Field2DModel& model, const KVS::Array<KVS::Array<float>>& valueFits,
                    const KVS::Array<KVS::Array<float>>& normalFits,
                    const KVS::Array<KVS::Array<TripleT<float>>>& normalVectors) noexcept
{
    const SourceLayerList& layers = model.settings.sourceLayers;
    auto values = [](SourceLayer* l) { return static_cast<ValuesLayer*>(l)->Count(); };
    auto normals = [](SourceLayer* l) { return static_cast<NormalsLayer*>(l)->Count(); };
    return FitsLayers(valueFits, layers, kValuesKind, values) && FitsLayers(normalFits, layers, kNormalsKind, normals) &&
           FitsLayers(normalVectors, layers, kNormalsKind, normals);
}

template <class T>
bool TableShaped(const RowTable<T>& t, int64_t rows, int64_t cols) noexcept
{
    if (!t.rows || t.rowCount != rows || t.colCount != cols)
        return false;
    for (int32_t i = 0; i < t.rowCount; ++i)
        if (!t.rows[i])
            return false;
    return true;
}

bool MeshFits(const SurfaceMeshF& mesh) noexcept
{
    if (mesh.quads.rowCount < 0 || mesh.quads.colCount < 0 || mesh.vertexCount < 0)
        return false;
    if (mesh.quads.rowCount > 0 && (!mesh.quads.rows || (mesh.vertexCount > 0 && !mesh.vertices)))
        return false;
    for (int32_t r = 0; r < mesh.quads.rowCount; ++r) {
        const QuadIndices* row = mesh.quads.rows[r];
        if (!row && mesh.quads.colCount > 0)
            return false;
        for (int32_t c = 0; c < mesh.quads.colCount; ++c)
            for (int32_t v : {row[c].a, row[c].b, row[c].c, row[c].d})
                if (v < 0 || v >= mesh.vertexCount)
                    return false;
    }
    return true;
}

void StoreCommon(Field2DResults& results, Field2DModel& model, const KVS::Array<KVS::Array<float>>& valueFits,
                 const KVS::Array<KVS::Array<float>>& normalFits,
                 const KVS::Array<KVS::Array<TripleT<float>>>& normalVectors)
{
    results.SetBox(model.settings.cells);
    StoreLayerFits(model, valueFits, normalFits, normalVectors);
    if (model.decoration.fillLevels.count == 0)
        InitFillLevels(model.decoration, model.settings.cells.minValue, model.settings.cells.maxValue,
                       kInitialLevelCount);
}

} // namespace

// ---------------------------------------------------------------------------

void ResultRef::Reset() noexcept
{
    FreeContainer(grid_);
    FreeContainer(triangles_);
    FreeContainer(mesh_);
    kind_ = kNone;
}

void ResultRef::TakeGrid(RowTable<SurfaceNode>& grid) noexcept
{
    Reset();
    Steal(grid_, grid);
    kind_ = kGrid;
}

void ResultRef::TakeTriangles(KVS::Array<SurfaceTriangleF>& triangles) noexcept
{
    Reset();
    Steal(triangles_, triangles);
    kind_ = kTriangles;
}

void ResultRef::TakeMesh(SurfaceMeshF& mesh) noexcept
{
    Reset();
    Steal(mesh_, mesh);
    kind_ = kMesh;
}

void ResultRef::MoveFrom(ResultRef& other) noexcept
{
    if (&other == this)
        return;
    Reset();
    Steal(grid_, other.grid_);
    Steal(triangles_, other.triangles_);
    Steal(mesh_, other.mesh_);
    kind_ = other.kind_;
    other.kind_ = kNone;
}

VertexGrid ResultRef::Grid() const noexcept
{
    static_assert(sizeof(SurfaceNode) == sizeof(SurfaceVertex));
    if (kind_ != kGrid)
        return {};
    return VertexGrid{reinterpret_cast<SurfaceVertex**>(grid_.rows), grid_.rowCount, grid_.colCount};
}

ContourSet& ContourSet::operator=(ContourSet&& other) noexcept
{
    if (&other != this) {
        PolylineList::Clear(lines_);
        lines_ = other.lines_;
        other.lines_ = {};
    }
    return *this;
}

std::vector<ContourSet> TraceLevelContours(const VertexGrid& grid, const KVS::Array<FillLevel>& levels)
{
    std::vector<ContourSet> sets;
    if (levels.count <= 0 || !grid.rows || grid.rowCount < 2 || grid.colCount < 2)
        return sets;
    sets.reserve(static_cast<size_t>(levels.count) + 1);
    for (int32_t i = 0; i < levels.count; ++i)
        sets.emplace_back(TraceIsolines(grid, levels[i].from));
    sets.emplace_back(TraceIsolines(grid, levels[levels.count - 1].to));
    return sets;
}

Field2DResults::Field2DResults()
{
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        box[i] = inf;
        box[i + 3] = -inf;
    }
}

void Field2DResults::SetBox(const CellsInfo& c) noexcept
{
    const float b[6] = {c.minX, c.minY, c.minValue, c.maxX, c.maxY, c.maxValue};
    for (int i = 0; i < 6; ++i)
        box[i] = b[i];
}

FlatOutcome::~FlatOutcome()
{
    FreeContainer(grid);
    FreeContainer(valueFits);
    FreeContainer(normalFits);
    FreeContainer(normalVectors);
    FreeContainer(detNodes);
    FreeContainer(detValues);
    FreeContainer(stochNodes);
    FreeContainer(stochValues);
}

RiftOutcome::~RiftOutcome()
{
    FreeContainer(triangles);
    FreeContainer(mesh);
    FreeContainer(valueFits);
    FreeContainer(normalFits);
    FreeContainer(normalVectors);
    FreeContainer(detTriangles);
    FreeContainer(detTriangleValues);
    FreeContainer(stochTriangles);
    FreeContainer(stochTriangleValues);
    FreeContainer(detMeshes);
    FreeContainer(detMeshValues);
    FreeContainer(stochMeshes);
    FreeContainer(stochMeshValues);
}

bool FlatOutcomeFits(const FlatOutcome& o, const Field2DModel& model) noexcept
{
    const CellsInfo& c = model.settings.cells;
    const GridGeometryT<float>& g = o.geometry;
    if (g.low.row != 0 || g.low.col != 0 || g.high.row != c.cellsY || g.high.col != c.cellsX)
        return false;
    if (g.cellRatio <= 0 || !std::isfinite(g.step) || g.step <= 0.0f)
        return false;
    const int64_t r = g.cellRatio;
    if (!TableShaped(o.grid, int64_t(c.cellsY) * r + 1, int64_t(c.cellsX) * r + 1))
        return false;
    return LayerFitsMatch(model, o.valueFits, o.normalFits, o.normalVectors);
}

bool RiftOutcomeFits(const RiftOutcome& o, const Field2DModel& model) noexcept
{
    if (o.triangles.count < 0 || (o.triangles.count > 0 && !o.triangles.items))
        return false;
    if (!MeshFits(o.mesh))
        return false;
    return LayerFitsMatch(model, o.valueFits, o.normalFits, o.normalVectors);
}

void StoreLayerFits(Field2DModel& model, const KVS::Array<KVS::Array<float>>& valueFits,
                    const KVS::Array<KVS::Array<float>>& normalFits,
                    const KVS::Array<KVS::Array<TripleT<float>>>& normalVectors) noexcept
{
    const SourceLayerList& layers = model.settings.sourceLayers;
    int32_t v = 0, n = 0;
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        const SourceLayerRef& ref = layers.refs[i];
        if (ref.kind == kValuesKind && v < valueFits.count) {
            auto* layer = static_cast<ValuesLayer*>(ref.layer);
            const KVS::Array<float>& fit = valueFits[v++];
            for (int32_t p = 0; p < layer->points.count && p < fit.count; ++p)
                layer->points[p].fit = fit[p];
        } else if (ref.kind == kNormalsKind && n < normalFits.count && n < normalVectors.count) {
            auto* layer = static_cast<NormalsLayer*>(ref.layer);
            const KVS::Array<float>& fit = normalFits[n];
            const KVS::Array<TripleT<float>>& normal = normalVectors[n];
            ++n;
            for (int32_t p = 0; p < layer->points.count && p < fit.count && p < normal.count; ++p) {
                NormalPoint& q = layer->points[p];
                q.fitNx = normal[p].a;
                q.fitNy = normal[p].b;
                q.fitNz = normal[p].c;
                q.fitValue = fit[p];
            }
        }
    }
}

void StoreFlatResults(Field2DResults& results, Field2DModel& model, FlatOutcome& o)
{
    const GridGeometryT<float>& g = o.geometry;
    GridMetric2DRef metric(GridMetric2DFromOriginF(WorldPointF{g.origin.x, g.origin.y}, g.step, g.angle));
    SampleGrid grid(metric, g.low, g.high, g.cellRatio);
    StoreCommon(results, model, o.valueFits, o.normalFits, o.normalVectors);
    results.grid = grid;
    results.surface.TakeGrid(o.grid);
    std::vector<ContourSet> contours = TraceLevelContours(results.surface.Grid(), model.decoration.fillLevels);
    results.contours.swap(contours);
}

void StoreRiftResults(Field2DResults& results, Field2DModel& model, RiftOutcome& o)
{
    StoreCommon(results, model, o.valueFits, o.normalFits, o.normalVectors);
    if (o.triangles.count > 0)
        results.surface.TakeTriangles(o.triangles);
    else
        results.surface.TakeMesh(o.mesh);
    results.contours.clear();
}
