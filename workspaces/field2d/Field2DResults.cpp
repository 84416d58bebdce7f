/*
 * Checks, stores and serves the results of a 2D field computation. FlatOutcomeFits or
 * RiftOutcomeFits compares an outcome's shapes with the model; StoreFlatResults or
 * StoreRiftResults then moves its arrays into the results, indexing by the model's slots, so slots
 * and layers must not change in between. Arrays change owner without being copied, and the
 * outcome's destructor frees what stays behind. Drawing arrays and contours prepared beforehand
 * are adopted if they still match; otherwise contours are traced while storing and drawing arrays
 * are built on first use. RunPreparationSteps spreads numbered steps over threads.
 */
#include "workspaces/field2d/Field2DResults.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>

#include "engine/spline/GridMetric2D.h"
#include "jobs/OutcomeShapes.h"
#include "workspaces/display/FillLevels.h"
#include "workspaces/views/ContourTracing.h"

namespace {

using OutcomeShapes::Holds;
using OutcomeShapes::Table3DShaped;
using OutcomeShapes::TableShaped;

// Shared by StoreCommon and LevelsAfterStore, which have to agree for contours traced ahead of
// storing to be usable.
constexpr int32_t kInitialLevelCount = 10;

template <class T>
void Steal(T& to, T& from) noexcept
{
    // Copies the container's pointers and counts and empties the source, so one side owns the
    // memory. What the target held is not freed here, which is why the Take methods call Reset
    // first.
    to = from;
    from = T{};
}

// Fits of one kind: as many arrays as layers of the kind, each as long as
// its layer.
template <class Fit, class CountOf>
bool FitsLayers(const KVS::Array<KVS::Array<Fit>>& fits, const SourceLayerList& layers, int32_t kind,
                CountOf countOf) noexcept
{
    // k counts the layers of this kind alone. For layers of kinds values, normals, values, the
    // value fits 0 and 1 belong to the first and third layer.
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
    // Arrays left over after the last layer are a mismatch too.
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


// Tests each quad's four indices against the vertex count, so later code can follow them without
// checks of its own. With no vertices no index can pass, so a mesh with quads then fails.
bool MeshFits(const SurfaceMeshF& mesh) noexcept
{
    if (mesh.quads.rowCount < 0 || mesh.quads.colCount < 0 || mesh.vertexCount < 0)
        return false;
    if (mesh.quads.rowCount > 0 && (!mesh.quads.rows || (mesh.vertexCount > 0 && !mesh.vertices)))
        return false;
    for (int32_t r = 0; r < mesh.quads.rowCount; ++r) {
        const QuadIndices* row = mesh.quads.rows[r];
        // A null row is acceptable only when the rows have no columns.
        if (!row && mesh.quads.colCount > 0)
            return false;
        for (int32_t c = 0; c < mesh.quads.colCount; ++c)
            for (int32_t v : {row[c].a, row[c].b, row[c].c, row[c].d})
                if (v < 0 || v >= mesh.vertexCount)
                    return false;
    }
    return true;
}

// The slots whose records the task carried, in the order of the records:
// a slot is deterministic or else stochastic, never both.
bool IsDeterministicSlot(const Field2DModel& m, int32_t k) noexcept { return m.detSlots[k].isDeterministic; }
// A slot with both flags set counts as deterministic, the same precedence as the if/else chains in
// the store functions.
bool IsStochasticSlot(const Field2DModel& m, int32_t k) noexcept
{
    return !m.detSlots[k].isDeterministic && m.stochSlots[k].isStochastic;
}

int32_t CountSlots(const Field2DModel& m, bool (*flagged)(const Field2DModel&, int32_t)) noexcept
{
    int32_t n = 0;
    for (int32_t k = 0; k < Field2DModel::kSlotCount; ++k)
        n += flagged(m, k);
    return n;
}



// Realisation rows of `cols` entries each; any number of rows.
template <class T>
bool VariationRows(const RowTable<T>& t, int64_t cols) noexcept
{
    // The column count matters only when there are rows, so an empty table fits whatever length is
    // expected.
    if (t.rowCount < 0 || (t.rowCount > 0 && !t.rows) || (t.rowCount > 0 && t.colCount != cols))
        return false;
    for (int32_t i = 0; i < t.rowCount; ++i)
        if (!t.rows[i] && cols > 0)
            return false;
    return true;
}

bool FlatAttributesFit(const FlatOutcome& o, const Field2DModel& model) noexcept
{
    // The numbers of arrays must equal the numbers of flagged slots exactly, because storing steps
    // through them with one counter per kind.
    const int32_t nDet = CountSlots(model, IsDeterministicSlot), nStoch = CountSlots(model, IsStochasticSlot);
    if (o.detNodes.count != nDet || o.detValues.count != nDet || o.stochNodes.count != nStoch ||
        o.stochValues.count != nStoch || (nDet > 0 && (!o.detNodes.items || !o.detValues.items)) ||
        (nStoch > 0 && (!o.stochNodes.items || !o.stochValues.items)))
        return false;
    for (int32_t d = 0; d < nDet; ++d) {
        // Each attribute's node grid sets its own size, and the values have to match it; the
        // stochastic table adds the variation as its outermost dimension.
        const RowTable<SurfaceNode>& nodes = o.detNodes[d];
        if (!TableShaped(nodes, nodes.rowCount, nodes.colCount) ||
            !TableShaped(o.detValues[d], nodes.rowCount, nodes.colCount))
            return false;
    }
    for (int32_t t = 0; t < nStoch; ++t) {
        const RowTable<SurfaceNode>& nodes = o.stochNodes[t];
        if (!TableShaped(nodes, nodes.rowCount, nodes.colCount) ||
            !Table3DShaped(o.stochValues[t], nodes.rowCount, nodes.colCount))
            return false;
    }
    return true;
}

bool RiftAttributesFit(const RiftOutcome& o, const Field2DModel& model) noexcept
{
    const int32_t nDet = CountSlots(model, IsDeterministicSlot), nStoch = CountSlots(model, IsStochasticSlot);
    // A non-empty triangle array makes triangles the form in use, otherwise meshes. The choice is
    // made separately for the deterministic and stochastic slots, and StoreRiftResults repeats the
    // same tests.
    if (o.detTriangles.count > 0) {
        if (!Holds(o.detTriangles, nDet) || !Holds(o.detTriangleValues, nDet))
            return false;
        for (int32_t d = 0; d < nDet; ++d)
            if (o.detTriangles[d].count < 0 || (o.detTriangles[d].count > 0 && !o.detTriangles[d].items) ||
                !Holds(o.detTriangleValues[d], o.detTriangles[d].count))
                return false;
    } else {
        // This branch also covers having no deterministic slot at all, where the mesh arrays are
        // expected to hold zero entries.
        if (!Holds(o.detMeshes, nDet) || !Holds(o.detMeshValues, nDet))
            return false;
        for (int32_t d = 0; d < nDet; ++d)
            if (!MeshFits(o.detMeshes[d]) || !Holds(o.detMeshValues[d], o.detMeshes[d].vertexCount))
                return false;
    }
    if (o.stochTriangles.count > 0) {
        if (!Holds(o.stochTriangles, nStoch) || !Holds(o.stochTriangleValues, nStoch))
            return false;
        for (int32_t t = 0; t < nStoch; ++t)
            if (o.stochTriangles[t].count < 0 || (o.stochTriangles[t].count > 0 && !o.stochTriangles[t].items) ||
                !VariationRows(o.stochTriangleValues[t], o.stochTriangles[t].count))
                return false;
    } else {
        if (!Holds(o.stochMeshes, nStoch) || !Holds(o.stochMeshValues, nStoch))
            return false;
        for (int32_t t = 0; t < nStoch; ++t)
            if (!MeshFits(o.stochMeshes[t]) || !VariationRows(o.stochMeshValues[t], o.stochMeshes[t].vertexCount))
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
    // Levels already present are kept; a first result gets an initial set spread over the cells'
    // value range.
    if (model.decoration.fillLevels.count == 0)
        InitFillLevels(model.decoration, model.settings.cells.minValue, model.settings.cells.maxValue,
                       kInitialLevelCount);
}

} // namespace

// ---------------------------------------------------------------------------

bool RunPreparationSteps(size_t count, unsigned threads, const std::function<void(size_t)>& step,
                         const std::function<bool()>& aborted)
{
    // At least one thread and at most the smallest of request, hardware and steps: 8 requested on
    // 4 cores for 100 steps gives min(8, 4, 64) = 4. hardware_concurrency may return 0, hence the
    // inner maximum, and the bound of 64 comes before the narrowing to unsigned.
    threads = std::max(1u, std::min({threads, std::max(1u, std::thread::hardware_concurrency()),
                                     static_cast<unsigned>(std::min<size_t>(count, 64))}));
    std::mutex m;
    std::condition_variable changed;
    std::deque<size_t> queue;
    size_t busy = 0;
    bool closed = false;
    std::exception_ptr failure;
    // Worker loop: the mutex is held except while a step runs, so queue, busy, closed and failure
    // are touched under it.
    auto work = [&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            changed.wait(lock, [&] { return !queue.empty() || closed; });
            // An empty queue after the wait means closed, so steps queued before closing are still
            // run.
            if (queue.empty())
                return;
            const size_t k = queue.front();
            queue.pop_front();
            // Raised under the same lock as the pop, so queue.size() + busy never misses a step on
            // its way from one to the other.
            ++busy;
            lock.unlock();
            std::exception_ptr thrown;
            // An exception leaving a thread's function would end the process, so it is kept and
            // the first one is rethrown by the caller's thread.
            try {
                step(k);
            } catch (...) {
                thrown = std::current_exception();
            }
            lock.lock();
            --busy;
            if (thrown && !failure)
                failure = thrown;
            // Workers and the handing-out loop wait on the same condition, so waking a single
            // waiter could reach the wrong one.
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    bool stopped = false;
    {
        // Threads that cannot start leave the steps to those that did, or to
        // this thread when none did.
        try {
            for (unsigned t = 0; t < threads; ++t)
                pool.emplace_back(work);
        } catch (const std::system_error&) {
        }
    }
    for (size_t k = 0; k < count && !stopped; ++k) {
        if (!pool.empty()) {
            std::unique_lock<std::mutex> lock(m);
            // A step is queued only when a thread is free for it: with 4 threads the fifth waits
            // until one of the first four has ended. An abort therefore leaves at most the steps
            // already handed out to finish.
            changed.wait(lock, [&] { return queue.size() + busy < pool.size() || failure; });
            if (failure)
                break;
        }
        // Asked on the calling thread and without the mutex, once before each step.
        if (aborted()) {
            stopped = true;
            break;
        }
        if (pool.empty()) {
            // Without a pool the step runs here, and its exception goes directly to the caller.
            step(k);
            continue;
        }
        std::lock_guard<std::mutex> lock(m);
        queue.push_back(k);
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Set after a normal end, an abort or a failure alike; otherwise the workers would wait
        // forever and the joins below would not return.
        closed = true;
        changed.notify_all();
    }
    for (std::thread& t : pool)
        t.join();
    // Read after the joins, so no lock is needed and a failure in the last steps is seen as well.
    // A failure takes precedence over an abort.
    if (failure)
        std::rethrow_exception(failure);
    return !stopped;
}

SurfaceArrays MakeSurfaceArrays(const RowTable<SurfaceNode>& grid)
{
    return GridSurfaceArrays(grid.rows, grid.rowCount, grid.colCount);
}

SurfaceArrays MakeSurfaceArrays(const KVS::Array<SurfaceTriangleF>& triangles)
{
    return TriangleSurfaceArrays(triangles.items, triangles.count);
}

SurfaceArrays MakeSurfaceArrays(const SurfaceMeshF& mesh)
{
    return MeshSurfaceArrays(mesh.vertices, mesh.vertexCount, mesh.quads.rows, mesh.quads.rowCount,
                             mesh.quads.colCount);
}

namespace {

std::atomic<uint64_t> g_resultSerial{0};

// One counter serves every ResultRef, so two results never share a number and a changed serial
// tells that the content is new. The first number is 1; relaxed order is enough because only
// uniqueness counts.
uint64_t NextSerial() noexcept { return g_resultSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

} // namespace

ResultRef::ResultRef() noexcept : serial_(NextSerial()) {}

// Frees whichever form was held, drops the drawing arrays and takes a new serial, so that a
// remembered one no longer matches.
void ResultRef::Reset() noexcept
{
    FreeContainer(grid_);
    FreeContainer(triangles_);
    FreeContainer(mesh_);
    kind_ = kNone;
    arrays_ = SurfaceArrays{};
    arraysMade_ = false;
    arrayBuilds_ = 0;
    serial_ = NextSerial();
}

// Must follow the Take call, whose Reset would discard the arrays. arrayBuilds_ stays as it is,
// since it counts only the builds made by Arrays.
void ResultRef::SetArrays(SurfaceArrays&& arrays) noexcept
{
    arrays_ = std::move(arrays);
    arraysMade_ = true;
    serial_ = NextSerial();
}

// Builds the arrays on first use and returns the stored ones afterwards. That first call writes to
// the object although it is const, so calls from several threads need the arrays made beforehand.
const SurfaceArrays& ResultRef::Arrays() const
{
    if (arraysMade_)
        return arrays_;
    switch (kind_) {
    case kGrid:
        arrays_ = MakeSurfaceArrays(grid_);
        break;
    case kTriangles:
        arrays_ = MakeSurfaceArrays(triangles_);
        break;
    case kMesh:
        arrays_ = MakeSurfaceArrays(mesh_);
        break;
    default:
        arrays_ = SurfaceArrays{};
        break;
    }
    arraysMade_ = true;
    ++arrayBuilds_;
    // The serial moves on when the arrays are built, so a serial read before the first Arrays call
    // is out of date after it.
    serial_ = NextSerial();
    return arrays_;
}

void ResultRef::TakeGrid(RowTable<SurfaceNode>& grid) noexcept
{
    // Reset empties all three forms first, so at most the one named by kind_ is filled.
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

VertexGrid ResultRef::Grid() const noexcept
{
    // The node rows are viewed as vertex rows in place, without a copy, which needs both types to
    // have the same size. The view is valid until the next Reset; other kinds give an empty grid.
    static_assert(sizeof(SurfaceNode) == sizeof(SurfaceVertex));
    if (kind_ != kGrid)
        return {};
    return VertexGrid{reinterpret_cast<SurfaceVertex**>(grid_.rows), grid_.rowCount, grid_.colCount};
}

void AttributeResult::Reset() noexcept
{
    geometry_.Reset();
    FreeContainer(gridValues_);
    FreeContainer(gridVariations_);
    FreeContainer(triangleValues_);
    FreeContainer(triangleVariations_);
    FreeContainer(meshValues_);
    FreeContainer(meshVariations_);
    stochastic_ = false;
}

void AttributeResult::TakeGrid(RowTable<SurfaceNode>& grid, RowTable<float>& values) noexcept
{
    Reset();
    geometry_.TakeGrid(grid);
    Steal(gridValues_, values);
}

// The type of the second argument selects the overload: a table with one more dimension marks the
// result as stochastic.
void AttributeResult::TakeGrid(RowTable<SurfaceNode>& grid, RowTable3D<float>& variations) noexcept
{
    Reset();
    geometry_.TakeGrid(grid);
    Steal(gridVariations_, variations);
    stochastic_ = true;
}

void AttributeResult::TakeTriangles(KVS::Array<SurfaceTriangleF>& triangles, KVS::Array<TripleT<float>>& values) noexcept
{
    Reset();
    geometry_.TakeTriangles(triangles);
    Steal(triangleValues_, values);
}

void AttributeResult::TakeTriangles(KVS::Array<SurfaceTriangleF>& triangles,
                                    RowTable<TripleT<float>>& variations) noexcept
{
    Reset();
    geometry_.TakeTriangles(triangles);
    Steal(triangleVariations_, variations);
    stochastic_ = true;
}

void AttributeResult::TakeMesh(SurfaceMeshF& mesh, KVS::Array<float>& values) noexcept
{
    Reset();
    geometry_.TakeMesh(mesh);
    Steal(meshValues_, values);
}

void AttributeResult::TakeMesh(SurfaceMeshF& mesh, RowTable<float>& variations) noexcept
{
    Reset();
    geometry_.TakeMesh(mesh);
    Steal(meshVariations_, variations);
    stochastic_ = true;
}

int32_t AttributeResult::VariationCount() const noexcept
{
    // A deterministic result has no variations, which is why Drawable does not test its index
    // against this count.
    if (!stochastic_)
        return 0;
    switch (GetKind()) {
    case ResultRef::kGrid:
        return gridVariations_.d0;
    case ResultRef::kTriangles:
        return triangleVariations_.rowCount;
    case ResultRef::kMesh:
        return meshVariations_.rowCount;
    default:
        return 0;
    }
}

// The test to make before Value, which indexes without checks; for a deterministic result v is
// ignored.
bool AttributeResult::Drawable(int32_t v) const noexcept
{
    if (GetKind() == ResultRef::kNone)
        return false;
    return !stochastic_ || (v >= 0 && v < VariationCount());
}

// The indices depend on the kind: row and column for a grid, triangle and corner for triangles,
// and the vertex alone for a mesh, where j is unused.
float AttributeResult::Value(int32_t v, int32_t i, int32_t j) const noexcept
{
    switch (GetKind()) {
    case ResultRef::kGrid:
        return stochastic_ ? gridVariations_.tables[v][i][j] : gridValues_.rows[i][j];
    case ResultRef::kTriangles: {
        const TripleT<float>& t = stochastic_ ? triangleVariations_.rows[v][i] : triangleValues_[i];
        // A j other than 0 or 1 reads the third corner.
        return j == 0 ? t.a : j == 1 ? t.b : t.c;
    }
    case ResultRef::kMesh:
        return stochastic_ ? meshVariations_.rows[v][i] : meshValues_[i];
    default:
        return 0.0f;
    }
}

ContourSet& ContourSet::operator=(ContourSet&& other) noexcept
{
    // Moving onto itself must do nothing, since Clear would destroy the very lines about to be
    // taken.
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
    // Isolines need at least one cell, that is two rows and two columns; a result that is not a
    // grid arrives with null rows and gives no sets.
    if (levels.count <= 0 || !grid.rows || grid.rowCount < 2 || grid.colCount < 2)
        return sets;
    sets.reserve(static_cast<size_t>(levels.count) + 1);
    // Traces each level's lower bound and finally the upper bound of the last: levels 0-10 and
    // 10-20 give sets at 0, 10 and 20. The other upper bounds are not traced, so adjoining levels
    // share a line.
    for (int32_t i = 0; i < levels.count; ++i)
        sets.emplace_back(TraceIsolines(grid, levels[i].from));
    sets.emplace_back(TraceIsolines(grid, levels[levels.count - 1].to));
    return sets;
}

Field2DResults::Field2DResults()
{
    // An inverted box stands for no data: the lower bounds are +inf and the upper ones -inf until
    // SetBox is called.
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        box[i] = inf;
        box[i + 3] = -inf;
    }
}

void Field2DResults::SetBox(const CellsInfo& c) noexcept
{
    // The three minima come first and the three maxima after them, the layout the constructor uses
    // as well.
    const float b[6] = {c.minX, c.minY, c.minValue, c.maxX, c.maxY, c.maxValue};
    for (int i = 0; i < 6; ++i)
        box[i] = b[i];
}

FlatOutcome::~FlatOutcome()
{
    // Storing empties the single tables it takes but leaves the outer arrays here, so these calls
    // release those and anything never stored.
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
    // The grid has to cover the model's cells exactly, from cell 0 to the full cell counts.
    if (g.low.row != 0 || g.low.col != 0 || g.high.row != c.cellsY || g.high.col != c.cellsX)
        return false;
    if (g.cellRatio <= 0 || !std::isfinite(g.step) || g.step <= 0.0f)
        return false;
    // Computed in 64 bits so that a large ratio cannot overflow. The grid has one node more than
    // subdivided cells: 20 cells at ratio 4 need 81.
    const int64_t r = g.cellRatio;
    if (!TableShaped(o.grid, int64_t(c.cellsY) * r + 1, int64_t(c.cellsX) * r + 1))
        return false;
    return LayerFitsMatch(model, o.valueFits, o.normalFits, o.normalVectors) && FlatAttributesFit(o, model);
}

bool RiftOutcomeFits(const RiftOutcome& o, const Field2DModel& model) noexcept
{
    if (o.triangles.count < 0 || (o.triangles.count > 0 && !o.triangles.items))
        return false;
    // Checked even when triangles are present and the mesh will not be stored.
    if (!MeshFits(o.mesh))
        return false;
    return LayerFitsMatch(model, o.valueFits, o.normalFits, o.normalVectors) && RiftAttributesFit(o, model);
}

void StoreLayerFits(Field2DModel& model, const KVS::Array<KVS::Array<float>>& valueFits,
                    const KVS::Array<KVS::Array<float>>& normalFits,
                    const KVS::Array<KVS::Array<TripleT<float>>>& normalVectors) noexcept
{
    const SourceLayerList& layers = model.settings.sourceLayers;
    // Separate counters for the two kinds, walked in the layer order FitsLayers checks, so the
    // k-th array of a kind meets the k-th layer of that kind.
    int32_t v = 0, n = 0;
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        const SourceLayerRef& ref = layers.refs[i];
        if (ref.kind == kValuesKind && v < valueFits.count) {
            auto* layer = static_cast<ValuesLayer*>(ref.layer);
            const KVS::Array<float>& fit = valueFits[v++];
            // Stops at the shorter of the two lengths, so a mismatch leaves points without a new
            // fit instead of reading past the end.
            for (int32_t p = 0; p < layer->points.count && p < fit.count; ++p)
                layer->points[p].fit = fit[p];
        } else if (ref.kind == kNormalsKind && n < normalFits.count && n < normalVectors.count) {
            auto* layer = static_cast<NormalsLayer*>(ref.layer);
            const KVS::Array<float>& fit = normalFits[n];
            const KVS::Array<TripleT<float>>& normal = normalVectors[n];
            // The value fits and the normals of one layer share this index, so it advances once
            // for both.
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

std::vector<FillLevel> LevelsAfterStore(const Field2DModel& model)
{
    // Tells, without changing the model, which levels StoreCommon will leave in it, so contours
    // can be traced before storing. If the two differ after all, SameLevels notices and the
    // contours are traced again.
    const FieldDecoration& d = model.decoration;
    if (d.fillLevels.count > 0)
        return std::vector<FillLevel>(d.fillLevels.items, d.fillLevels.items + d.fillLevels.count);
    const CellsInfo& c = model.settings.cells;
    std::vector<FillLevel> levels;
    for (int32_t i = 0; i < kInitialLevelCount; ++i)
        levels.push_back(MakeFillLevel(c.minValue, c.maxValue, kInitialLevelCount, d.levelStartColor,
                                       d.levelEndColor, i));
    return levels;
}

namespace {

bool SameLevels(const std::vector<FillLevel>& traced, const KVS::Array<FillLevel>& levels) noexcept
{
    if (traced.size() != static_cast<size_t>(levels.count < 0 ? 0 : levels.count))
        return false;
    // Only the bounds are compared, since the contours depend on them and not on the colours.
    // Written as a negated equality, so a NaN bound counts as different.
    for (size_t i = 0; i < traced.size(); ++i)
        if (!(traced[i].from == levels.items[i].from && traced[i].to == levels.items[i].to))
            return false;
    return true;
}

// The arrays prepared for entry k, when there are as many as entries.
SurfaceArrays* PreparedArrays(bool prepared, std::vector<SurfaceArrays>& arrays, int32_t k, int32_t entries) noexcept
{
    // Null leaves the result without prepared arrays, and ResultRef::Arrays then builds them on
    // demand.
    if (!prepared || arrays.size() != static_cast<size_t>(entries) || k < 0 || k >= entries)
        return nullptr;
    return &arrays[static_cast<size_t>(k)];
}

template <class Result>
void AdoptArrays(Result& result, SurfaceArrays* arrays) noexcept
{
    if (arrays)
        result.SetArrays(std::move(*arrays));
}

} // namespace

void StoreFlatResults(Field2DResults& results, Field2DModel& model, FlatOutcome& o)
{
    const GridGeometryT<float>& g = o.geometry;
    // The metric and the grid are made before anything is stored, so a failure here leaves results
    // and model unchanged.
    GridMetric2DRef metric(GridMetric2DFromOriginF(WorldPointF{g.origin.x, g.origin.y}, g.step, g.angle));
    SampleGrid grid(metric, g.low, g.high, g.cellRatio);
    StoreCommon(results, model, o.valueFits, o.normalFits, o.normalVectors);
    results.grid = grid;
    // Taking the grid resets the surface, so the prepared arrays can be set only after it.
    results.surface.TakeGrid(o.grid);
    if (o.prepared)
        results.surface.SetArrays(std::move(o.surfaceArrays));
    // k runs over the slots, d and t over the outcome's entries. Slots deterministic, stochastic,
    // deterministic take detNodes[0], stochNodes[0] and detNodes[1].
    int32_t d = 0, t = 0;
    for (int32_t k = 0; k < Field2DModel::kSlotCount; ++k) {
        // Both kinds are cleared for every slot, so one that changed its kind or was switched off
        // keeps no earlier result.
        results.detResults[k].Reset();
        results.stochResults[k].Reset();
        if (IsDeterministicSlot(model, k)) {
            results.detResults[k].TakeGrid(o.detNodes[d], o.detValues[d]);
            AdoptArrays(results.detResults[k], PreparedArrays(o.prepared, o.detArrays, d, o.detNodes.count));
            ++d;
        } else if (IsStochasticSlot(model, k)) {
            results.stochResults[k].TakeGrid(o.stochNodes[t], o.stochValues[t]);
            AdoptArrays(results.stochResults[k], PreparedArrays(o.prepared, o.stochArrays, t, o.stochNodes.count));
            ++t;
        }
    }
    // Compared after StoreCommon, which may just have created the levels. On a match the former
    // contours are swapped into the outcome and cleared there.
    if (o.prepared && SameLevels(o.contourLevels, model.decoration.fillLevels)) {
        results.contours.swap(o.contours);
        o.contours.clear();
    } else {
        std::vector<ContourSet> contours = TraceLevelContours(results.surface.Grid(), model.decoration.fillLevels);
        results.contours.swap(contours);
    }
    // The prepared pieces have been moved out, so the outcome must not pass for prepared any
    // longer.
    o.prepared = false;
}

void StoreRiftResults(Field2DResults& results, Field2DModel& model, RiftOutcome& o)
{
    StoreCommon(results, model, o.valueFits, o.normalFits, o.normalVectors);
    if (o.triangles.count > 0)
        results.surface.TakeTriangles(o.triangles);
    else
        results.surface.TakeMesh(o.mesh);
    if (o.prepared)
        results.surface.SetArrays(std::move(o.surfaceArrays));
    // The prepared arrays are matched against the entry count of the form in use, triangles before
    // meshes as in the branches below.
    const int32_t detEntries = o.detTriangles.count > 0 ? o.detTriangles.count : o.detMeshes.count;
    const int32_t stochEntries = o.stochTriangles.count > 0 ? o.stochTriangles.count : o.stochMeshes.count;
    int32_t d = 0, t = 0;
    for (int32_t k = 0; k < Field2DModel::kSlotCount; ++k) {
        results.detResults[k].Reset();
        results.stochResults[k].Reset();
        if (IsDeterministicSlot(model, k)) {
            if (o.detTriangles.count > 0)
                results.detResults[k].TakeTriangles(o.detTriangles[d], o.detTriangleValues[d]);
            else
                results.detResults[k].TakeMesh(o.detMeshes[d], o.detMeshValues[d]);
            AdoptArrays(results.detResults[k], PreparedArrays(o.prepared, o.detArrays, d, detEntries));
            ++d;
        } else if (IsStochasticSlot(model, k)) {
            if (o.stochTriangles.count > 0)
                results.stochResults[k].TakeTriangles(o.stochTriangles[t], o.stochTriangleValues[t]);
            else
                results.stochResults[k].TakeMesh(o.stochMeshes[t], o.stochMeshValues[t]);
            AdoptArrays(results.stochResults[k], PreparedArrays(o.prepared, o.stochArrays, t, stochEntries));
            ++t;
        }
    }
    // A rifted surface is not a grid and gets no contours, so those of an earlier flat result are
    // dropped.
    results.contours.clear();
    o.prepared = false;
}
