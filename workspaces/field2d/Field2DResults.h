// What the 2D field workspace keeps of its last successful calculation: the
// main field in whichever of the three shapes the server sent, the box it was
// computed in, the sample grid of a flat result and the contour lines of the
// fill-level bounds. Also the checks that outcome arrays fit the document
// before anything of them is used.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/Array.h"
#include "engine_gen1/contours/ContourContainers.h"
#include "interfaces/OutcomeRecords.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/field2d/SampleGrid.h"
#include "workspaces/scene/SurfaceArrays.h"
#include "workspaces/views/ContourTracing.h"
#include "workspaces/views/SurfaceGrid.h"

using SurfaceNode = SurfaceNodeT<float>;
using SurfaceTriangleF = SurfaceTriangleT<float>;
using SurfaceMeshF = SurfaceMeshT<float>;

// One computed field; replacing or destroying it frees what it held. Its
// drawing arrays are made once per field: handed over with it, or else at
// the first Arrays().
class ResultRef {
public:
    enum Kind : int32_t { kNone = 0, kGrid = 1, kTriangles = 2, kMesh = 3 };

    ResultRef() noexcept;
    ResultRef(const ResultRef&) = delete;
    ResultRef& operator=(const ResultRef&) = delete;
    ~ResultRef() { Reset(); }

    void Reset() noexcept;
    // Each takes the container (the caller's is left empty).
    void TakeGrid(RowTable<SurfaceNode>& grid) noexcept;
    void TakeTriangles(KVS::Array<SurfaceTriangleF>& triangles) noexcept;
    void TakeMesh(SurfaceMeshF& mesh) noexcept;
    // Arrays made from the field just taken (MakeSurfaceArrays of the same
    // containers), so that Arrays() need not make them.
    void SetArrays(SurfaceArrays&& arrays) noexcept;
    // The drawing arrays of the field; made here the first time when none
    // were handed over. Empty for kNone.
    const SurfaceArrays& Arrays() const;
    // How many times Arrays() had to make them since the field was taken.
    int32_t ArrayBuilds() const noexcept { return arrayBuilds_; }
    // Changes whenever the field or its arrays are replaced (never 0), so
    // that what a view keeps of them can tell they went.
    uint64_t Serial() const noexcept { return serial_; }

    Kind GetKind() const noexcept { return kind_; }
    // The grid as the views read it (only for kGrid).
    VertexGrid Grid() const noexcept;
    const KVS::Array<SurfaceTriangleF>& Triangles() const noexcept { return triangles_; }
    const SurfaceMeshF& Mesh() const noexcept { return mesh_; }

private:
    Kind kind_ = kNone;
    RowTable<SurfaceNode> grid_{};
    KVS::Array<SurfaceTriangleF> triangles_{};
    SurfaceMeshF mesh_{};
    mutable SurfaceArrays arrays_;
    mutable bool arraysMade_ = false;
    mutable int32_t arrayBuilds_ = 0;
    mutable uint64_t serial_;
};

// The drawing arrays of each shape of field.
SurfaceArrays MakeSurfaceArrays(const RowTable<SurfaceNode>& grid);
SurfaceArrays MakeSurfaceArrays(const KVS::Array<SurfaceTriangleF>& triangles);
SurfaceArrays MakeSurfaceArrays(const SurfaceMeshF& mesh);

// One computed attribute field: its geometry in one of the three shapes
// and its values, one set for a deterministic field or one per realisation
// for a stochastic one. Replacing or destroying it frees what it held.
class AttributeResult {
public:
    AttributeResult() = default;
    AttributeResult(const AttributeResult&) = delete;
    AttributeResult& operator=(const AttributeResult&) = delete;
    ~AttributeResult() { Reset(); }

    void Reset() noexcept;
    // Each takes the containers (the caller's are left empty); the caller
    // has checked that the values fit the geometry.
    void TakeGrid(RowTable<SurfaceNode>& grid, RowTable<float>& values) noexcept;
    void TakeGrid(RowTable<SurfaceNode>& grid, RowTable3D<float>& variations) noexcept;
    void TakeTriangles(KVS::Array<SurfaceTriangleF>& triangles, KVS::Array<TripleT<float>>& values) noexcept;
    void TakeTriangles(KVS::Array<SurfaceTriangleF>& triangles, RowTable<TripleT<float>>& variations) noexcept;
    void TakeMesh(SurfaceMeshF& mesh, KVS::Array<float>& values) noexcept;
    void TakeMesh(SurfaceMeshF& mesh, RowTable<float>& variations) noexcept;

    ResultRef::Kind GetKind() const noexcept { return geometry_.GetKind(); }
    const ResultRef& Geometry() const noexcept { return geometry_; }
    // See ResultRef::SetArrays; call after a Take.
    void SetArrays(SurfaceArrays&& arrays) noexcept { geometry_.SetArrays(std::move(arrays)); }
    bool Stochastic() const noexcept { return stochastic_; }
    // The realisations of a stochastic field; 0 for a deterministic one.
    int32_t VariationCount() const noexcept;
    // Whether realisation v can be drawn: always for a deterministic field,
    // 0 <= v < VariationCount() for a stochastic one.
    bool Drawable(int32_t v) const noexcept;
    // Kind 1: the value at grid node (i, j); kind 2: corner j of triangle i;
    // kind 3: vertex i. v is the realisation (ignored when deterministic).
    float Value(int32_t v, int32_t i, int32_t j) const noexcept;

private:
    ResultRef geometry_;
    bool stochastic_ = false;
    RowTable<float> gridValues_{};
    RowTable3D<float> gridVariations_{};
    KVS::Array<TripleT<float>> triangleValues_{};
    RowTable<TripleT<float>> triangleVariations_{};
    KVS::Array<float> meshValues_{};
    RowTable<float> meshVariations_{};
};

// The contour lines of one level.
class ContourSet {
public:
    ContourSet() = default;
    explicit ContourSet(KVS::DynArray<Polyline> lines) noexcept : lines_(lines) {}
    ContourSet(ContourSet&& other) noexcept : lines_(other.lines_) { other.lines_ = {}; }
    ContourSet& operator=(ContourSet&& other) noexcept;
    ContourSet(const ContourSet&) = delete;
    ContourSet& operator=(const ContourSet&) = delete;
    ~ContourSet() { PolylineList::Clear(lines_); }
    const KVS::DynArray<Polyline>& Lines() const noexcept { return lines_; }

private:
    KVS::DynArray<Polyline> lines_{};
};

// Sets for the n levels: set i at the lower bound of level i, set n at the
// upper bound of level n - 1; none for no level or an empty grid.
std::vector<ContourSet> TraceLevelContours(const VertexGrid& grid, const KVS::Array<FillLevel>& levels);

struct Field2DResults {
    SampleGrid grid;
    // x0, y0, lowest value, x1, y1, highest value of the box at the last
    // success; +inf three times then -inf three times before the first.
    float box[6];
    ResultRef surface;
    std::vector<ContourSet> contours;
    AttributeResult detResults[Field2DModel::kSlotCount];
    AttributeResult stochResults[Field2DModel::kSlotCount];

    Field2DResults();
    void SetBox(const CellsInfo& cells) noexcept;
};

// What a flat calculation sends back, taken out of the outcome.
struct FlatOutcome {
    GridGeometryT<float> geometry{};
    RowTable<SurfaceNode> grid{};
    KVS::Array<KVS::Array<float>> valueFits{};
    KVS::Array<KVS::Array<float>> normalFits{};
    KVS::Array<KVS::Array<TripleT<float>>> normalVectors{};
    KVS::Array<RowTable<SurfaceNode>> detNodes{};
    KVS::Array<RowTable<float>> detValues{};
    KVS::Array<RowTable<SurfaceNode>> stochNodes{};
    KVS::Array<RowTable3D<float>> stochValues{};

    // What PrepareFlatResults makes of the above away from the message
    // loop; unprepared outcomes have it made when they are stored.
    bool prepared = false;
    std::vector<FillLevel> contourLevels; // the levels the contours were traced at
    std::vector<ContourSet> contours;
    SurfaceArrays surfaceArrays;
    std::vector<SurfaceArrays> detArrays, stochArrays;

    FlatOutcome() = default;
    FlatOutcome(const FlatOutcome&) = delete;
    FlatOutcome& operator=(const FlatOutcome&) = delete;
    ~FlatOutcome();
};

// What a rifted calculation sends back.
struct RiftOutcome {
    KVS::Array<SurfaceTriangleF> triangles{};
    SurfaceMeshF mesh{};
    KVS::Array<KVS::Array<float>> valueFits{};
    KVS::Array<KVS::Array<float>> normalFits{};
    KVS::Array<KVS::Array<TripleT<float>>> normalVectors{};
    KVS::Array<KVS::Array<SurfaceTriangleF>> detTriangles{};
    KVS::Array<KVS::Array<TripleT<float>>> detTriangleValues{};
    KVS::Array<KVS::Array<SurfaceTriangleF>> stochTriangles{};
    KVS::Array<RowTable<TripleT<float>>> stochTriangleValues{};
    KVS::Array<SurfaceMeshF> detMeshes{};
    KVS::Array<KVS::Array<float>> detMeshValues{};
    KVS::Array<SurfaceMeshF> stochMeshes{};
    KVS::Array<RowTable<float>> stochMeshValues{};

    // As for FlatOutcome.
    bool prepared = false;
    SurfaceArrays surfaceArrays;
    std::vector<SurfaceArrays> detArrays, stochArrays;

    RiftOutcome() = default;
    RiftOutcome(const RiftOutcome&) = delete;
    RiftOutcome& operator=(const RiftOutcome&) = delete;
    ~RiftOutcome();
};

// Whether the outcome fits the document it was computed from: the window
// (0, 0)-(cellsX, cellsY), a positive ratio, a grid of (cellsY·r + 1) rows of
// (cellsX·r + 1) nodes, one fit per point of every values and normals
// layer, and one attribute entry per attribute slot in use whose values
// match its geometry. A mismatch is a failed calculation.
bool FlatOutcomeFits(const FlatOutcome& outcome, const Field2DModel& model) noexcept;
// The same for a rifted outcome: the layer fits, quads whose vertex
// indices lie inside the mesh, and the attribute entries as above.
bool RiftOutcomeFits(const RiftOutcome& outcome, const Field2DModel& model) noexcept;

// The fits go back into the layers: values layers get the error of each
// point, normals layers the fitted normal and value. Call after the checks.
void StoreLayerFits(Field2DModel& model, const KVS::Array<KVS::Array<float>>& valueFits,
                    const KVS::Array<KVS::Array<float>>& normalFits,
                    const KVS::Array<KVS::Array<TripleT<float>>>& normalVectors) noexcept;

// The heavy part of taking a checked outcome over, safe on a worker while
// the document is only read: the contours at the levels the document will
// have once the results are stored, and the drawing arrays of the main and
// attribute fields. `aborted` is asked between the steps; false when it
// answered true (the outcome then stays unprepared).
template <class Aborted>
bool PrepareFlatResults(FlatOutcome& outcome, const Field2DModel& model, Aborted&& aborted);
template <class Aborted>
bool PrepareRiftResults(RiftOutcome& outcome, const Field2DModel& model, Aborted&& aborted);
// The levels StoreFlatResults leaves in the document: its own, or the 10
// initial ones over the value range when it has none.
std::vector<FillLevel> LevelsAfterStore(const Field2DModel& model);

// Stores a checked flat outcome: grid, box, main field, attribute fields,
// fits, fill levels (10 over the value range when there are none) and
// contours.
void StoreFlatResults(Field2DResults& results, Field2DModel& model, FlatOutcome& outcome);
// Stores a checked rifted outcome; the sample grid stays, the contours go.
void StoreRiftResults(Field2DResults& results, Field2DModel& model, RiftOutcome& outcome);

// Runs step(0) .. step(count - 1), each on one of at most `threads`
// threads of its own, in order of start; `aborted` is asked on the calling
// thread before each step is handed out, and at the first yes no further
// step starts: false once those running have ended. A step's exception
// reaches the caller, the first of them, after every step has ended.
bool RunPreparationSteps(size_t count, unsigned threads, const std::function<void(size_t)>& step,
                         const std::function<bool()>& aborted);

template <class Aborted>
bool PrepareFlatResults(FlatOutcome& o, const Field2DModel& model, Aborted&& aborted)
{
    o.prepared = false;
    o.contourLevels = LevelsAfterStore(model);
    const VertexGrid grid{reinterpret_cast<SurfaceVertex**>(o.grid.rows), o.grid.rowCount, o.grid.colCount};
    const bool traced = !o.contourLevels.empty() && grid.rows && grid.rowCount >= 2 && grid.colCount >= 2;
    const size_t det = static_cast<size_t>(std::max(o.detNodes.count, 0)),
                 stoch = static_cast<size_t>(std::max(o.stochNodes.count, 0)),
                 sets = traced ? o.contourLevels.size() + 1 : 0;
    o.surfaceArrays = SurfaceArrays{};
    o.detArrays.assign(det, SurfaceArrays{});
    o.stochArrays.assign(stoch, SurfaceArrays{});
    o.contours.clear();
    o.contours.resize(sets);
    // The steps share nothing but the outcome's grids, which they only
    // read: the arrays of each field, then the contour set of each bound.
    const bool done = RunPreparationSteps(
        1 + det + stoch + sets, 4,
        [&](size_t k) {
            if (k == 0) {
                o.surfaceArrays = MakeSurfaceArrays(o.grid);
            } else if (k <= det) {
                o.detArrays[k - 1] = MakeSurfaceArrays(o.detNodes[static_cast<int32_t>(k - 1)]);
            } else if (k <= det + stoch) {
                o.stochArrays[k - 1 - det] = MakeSurfaceArrays(o.stochNodes[static_cast<int32_t>(k - 1 - det)]);
            } else {
                const size_t i = k - 1 - det - stoch;
                const float level = i < o.contourLevels.size() ? o.contourLevels[i].from : o.contourLevels.back().to;
                o.contours[i] = ContourSet(TraceIsolines(grid, level));
            }
        },
        [&] { return static_cast<bool>(aborted()); });
    if (!done)
        return false;
    o.prepared = true;
    return true;
}

template <class Aborted>
bool PrepareRiftResults(RiftOutcome& o, const Field2DModel&, Aborted&& aborted)
{
    o.prepared = false;
    if (aborted())
        return false;
    o.surfaceArrays = o.triangles.count > 0 ? MakeSurfaceArrays(o.triangles) : MakeSurfaceArrays(o.mesh);
    o.detArrays.clear();
    o.stochArrays.clear();
    const bool detTriangles = o.detTriangles.count > 0, stochTriangles = o.stochTriangles.count > 0;
    for (int32_t d = 0; d < (detTriangles ? o.detTriangles.count : o.detMeshes.count); ++d) {
        if (aborted())
            return false;
        o.detArrays.push_back(detTriangles ? MakeSurfaceArrays(o.detTriangles[d]) : MakeSurfaceArrays(o.detMeshes[d]));
    }
    for (int32_t t = 0; t < (stochTriangles ? o.stochTriangles.count : o.stochMeshes.count); ++t) {
        if (aborted())
            return false;
        o.stochArrays.push_back(stochTriangles ? MakeSurfaceArrays(o.stochTriangles[t])
                                               : MakeSurfaceArrays(o.stochMeshes[t]));
    }
    o.prepared = true;
    return true;
}
