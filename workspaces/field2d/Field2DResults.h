// What the 2D field workspace keeps of its last successful calculation: the
// main field in whichever of the three shapes the server sent, the box it was
// computed in, the sample grid of a flat result and the contour lines of the
// fill-level bounds. Also the checks that outcome arrays fit the document
// before anything of them is used.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Array.h"
#include "engine_gen1/contours/ContourContainers.h"
#include "interfaces/OutcomeRecords.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/field2d/SampleGrid.h"
#include "workspaces/views/SurfaceGrid.h"

using SurfaceNode = SurfaceNodeT<float>;
using SurfaceTriangleF = SurfaceTriangleT<float>;
using SurfaceMeshF = SurfaceMeshT<float>;

// One computed field; replacing or destroying it frees what it held.
class ResultRef {
public:
    enum Kind : int32_t { kNone = 0, kGrid = 1, kTriangles = 2, kMesh = 3 };

    ResultRef() = default;
    ResultRef(const ResultRef&) = delete;
    ResultRef& operator=(const ResultRef&) = delete;
    ~ResultRef() { Reset(); }

    void Reset() noexcept;
    // Each takes the container (the caller's is left empty).
    void TakeGrid(RowTable<SurfaceNode>& grid) noexcept;
    void TakeTriangles(KVS::Array<SurfaceTriangleF>& triangles) noexcept;
    void TakeMesh(SurfaceMeshF& mesh) noexcept;
    // Moves everything of `other` here (other becomes kNone).
    void MoveFrom(ResultRef& other) noexcept;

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

    RiftOutcome() = default;
    RiftOutcome(const RiftOutcome&) = delete;
    RiftOutcome& operator=(const RiftOutcome&) = delete;
    ~RiftOutcome();
};

// Whether the outcome fits the document it was computed from: the window
// (0, 0)-(cellsX, cellsY), a positive ratio, a grid of (cellsY·r + 1) rows of
// (cellsX·r + 1) nodes, and one fit per point of every values and normals
// layer. A mismatch is a failed calculation.
bool FlatOutcomeFits(const FlatOutcome& outcome, const Field2DModel& model) noexcept;
// The same for a rifted outcome: the layer fits, and quads whose vertex
// indices lie inside the mesh.
bool RiftOutcomeFits(const RiftOutcome& outcome, const Field2DModel& model) noexcept;

// The fits go back into the layers: values layers get the error of each
// point, normals layers the fitted normal and value. Call after the checks.
void StoreLayerFits(Field2DModel& model, const KVS::Array<KVS::Array<float>>& valueFits,
                    const KVS::Array<KVS::Array<float>>& normalFits,
                    const KVS::Array<KVS::Array<TripleT<float>>>& normalVectors) noexcept;

// Stores a checked flat outcome: grid, box, main field, fits, fill levels
// (10 over the value range when there are none) and contours.
void StoreFlatResults(Field2DResults& results, Field2DModel& model, FlatOutcome& outcome);
// Stores a checked rifted outcome; the sample grid stays, the contours go.
void StoreRiftResults(Field2DResults& results, Field2DModel& model, RiftOutcome& outcome);
