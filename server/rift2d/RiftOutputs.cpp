/*
 * Runs the rift engine's surface builders and hands their blocks on under the record types of the
 * outcome. Each output function frees its destinations, lets the engine fill local containers and
 * assigns the destinations only afterwards, so an exception leaves them empty. Triangles and
 * property values merely change their element type in place, while a resampled mesh first passes
 * through CompactMesh, which adds the vertex normals. The size estimate and the ratio tests stand
 * beside them, for a caller to use before it starts a build.
 */
#include "server/rift2d/RiftOutputs.h"

#include <type_traits>

#include "base/Owned.h"
#include "engine/field2d/MemoryEstimate.h"
#include "engine/rift/AdoptedGridResampling.h"
#include "engine/rift/MeshAdoption.h"
#include "engine/rift/RiftSurfaceMesh.h"
#include "engine/rift/SubCellGrid.h"

namespace {

// Guards every reinterpret_cast below at compile time. Size and alignment say nothing about the
// order of the fields, so a change to either record of a pair must be made in both by hand.
template <class To, class From>
constexpr void RequireSameLayout() noexcept
{
    static_assert(sizeof(To) == sizeof(From) && alignof(To) == alignof(From));
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
}

// Passes the block on under another element type, with the same count and without a copy. The
// source is emptied because two arrays naming one block would lead to it being freed twice.
template <class To, class From>
KVS::Array<To> Retyped(KVS::Array<From>& source) noexcept
{
    RequireSameLayout<To, From>();
    const KVS::Array<To> out{reinterpret_cast<To*>(source.items), source.count};
    source = KVS::Array<From>{};
    return out;
}

// Release ends the owner's hold on the table, so from here on whoever receives the result has to
// free it. The row pointers are retyped together with the elements they point at.
template <class To, class From>
RowTable<To> RetypedRows(OwnedTable2D<From>& source) noexcept
{
    RequireSameLayout<To, From>();
    const Table2D<From> rows = source.Release();
    return RowTable<To>{reinterpret_cast<To**>(rows.rows), rows.rowCount, rows.colCount};
}

// The mesh with its normals; a mesh without vertices stays empty.
template <class Real>
SurfaceMeshT<Real> CompactMesh(const PlainAdoptedMesh<Real>& plain)
{
    RequireSameLayout<SurfaceNodeT<Real>, ShadedVertexT<Real>>();
    RequireSameLayout<QuadIndices, MeshQuad>();
    // Holds the shaded blocks while AddMeshNormals fills them; `plain` is only read and stays with
    // the caller.
    AdoptedMesh<ShadedVertexT<Real>> shaded;
    AddMeshNormals<Real>(shaded, plain);
    SurfaceMeshT<Real> out;
    if (shaded.vertexCount > 0) {
        out.vertices = reinterpret_cast<SurfaceNodeT<Real>*>(shaded.vertices);
        out.vertexCount = shaded.vertexCount;
        out.quads = RowTable<QuadIndices>{reinterpret_cast<QuadIndices**>(shaded.quads), shaded.rowCount,
                                          shaded.quadsPerRow};
        // `out` owns these blocks now, so `shaded` must let go of them before it goes out of
        // scope.
        shaded.vertices = nullptr;
        shaded.quads = nullptr;
        shaded.vertexCount = shaded.rowCount = shaded.quadsPerRow = 0;
    }
    return out;
}

// Copies the six weights by position, so both records must keep them in the same order.
template <class Real>
MeshAdoptionParameters<Real> AdoptionBlock(const ResamplingParametersT<Real>& block) noexcept
{
    MeshAdoptionParameters<Real> out;
    for (int k = 0; k < 6; ++k)
        out.item[k] = block.item[k];
    return out;
}

// Start and end are the same position: the adaptation can report, and so hear a stop request,
// without moving the stage's progress.
AdoptionProgress SpanOf(const MeshAdoptionReport& report) noexcept
{
    return AdoptionProgress{report.stage, report.position, report.position};
}

} // namespace

uint64_t RiftSurfaceBytes(CellPair lo, CellPair hi, int32_t a, bool resampling, uint32_t realBytes) noexcept
{
    // Widened before subtracting, since the distance between two int32 bounds can exceed int32.
    const int64_t cellRows = int64_t(hi.row) - lo.row, cellCols = int64_t(hi.col) - lo.col;
    if (cellRows <= 0 || cellCols <= 0 || a < 1)
        return 0;
    const int64_t rows = cellRows * a, cols = cellCols * a; // below 2^63: int32 times int32
    // For a window of 10 by 20 cells at a = 4 there are 40 sub-cell rows of 80 columns, hence 160
    // triangles a row. In float each triangle counts 3 * 7 * 4 = 84 bytes, so the elements alone
    // come to 40 * 160 * 84 = 537600 bytes.
    if (!resampling) {
        // Two triangles of three vertices of six reals, and three values, a
        // sub-cell.
        return RowTableBytes(rows, 2 * cols, 3 * 7 * uint64_t(realBytes));
    }
    // Per sub-cell its piece and side flags and its quad; per node its
    // shift, its adaptation equations and at least one plain and one shaded
    // vertex.
    const uint64_t cells = RowTableBytes(rows, cols, sizeof(int32_t) + sizeof(SubcellSides) + sizeof(MeshQuad));
    // Nodes bound the sub-cells on both sides, hence one more in each direction: 40 by 80
    // sub-cells have 41 by 81 = 3321 nodes.
    const uint64_t nodes = RowTableBytes(rows + 1, cols + 1,
                                         sizeof(SubcellShift) + sizeof(MeshVertex) + 9 * uint64_t(realBytes));
    // Compared by subtraction because the sum itself could wrap to a small number and let an
    // impossible size pass the memory check.
    return cells > UINT64_MAX - nodes ? UINT64_MAX : cells + nodes;
}

// The two rules differ for some ratios: 15360 / 1024 = 15 is whole, but 15360 / 2048 = 7.5 is not,
// so 1024 meets the division rule for triangles and fails the one for the sub-cell grid.
bool IsRiftTriangulationRatio(int32_t a) noexcept { return IsTriangulationRatio(a); }
bool IsRiftSubcellRatio(int32_t a) noexcept { return IsSubcellGridRatio(a); }

template <int K, class Real>
void RiftReliefTriangles(const RiftFieldContextT<K, Real>& relief, int32_t a,
                         KVS::Array<SurfaceTriangleT<Real>>& triangles)
{
    FreeContainer(triangles);
    KVS::Array<ShadedTriangleT<Real>> made{};
    TriangulateRiftSurface<K, Real>(relief, a, made);
    // `made` is a plain array that does not free itself; no guard is needed because nothing after
    // the engine call can throw.
    triangles = Retyped<SurfaceTriangleT<Real>>(made);
}

// Triangles and corner values are made by one engine call and belong together by index: values[i]
// holds the three corner values of triangles[i].
template <int K, class Real>
void BuildRiftOutputMesh(const RiftFieldContextT<K, Real>& relief, int32_t a, const SplineField2D<Real>& property,
                         KVS::Array<SurfaceTriangleT<Real>>& triangles, KVS::Array<TripleT<Real>>& values)
{
    FreeContainer(triangles);
    FreeContainer(values);
    KVS::Array<ShadedTriangleT<Real>> made{};
    KVS::Array<TriangleValuesT<Real>> corners{};
    BuildPropertyMesh<K, Real>(relief, made, corners, a, property);
    triangles = Retyped<SurfaceTriangleT<Real>>(made);
    values = Retyped<TripleT<Real>>(corners);
}

// The stochastic form differs in its values, a table with a row per realisation over one shared
// set of triangles. The table is held by an owner until RetypedRows releases it.
template <int K, class Real>
void BuildRiftOutputMesh(const RiftFieldContextT<K, Real>& relief, int32_t a, const ProcessField2D<Real>& property,
                         KVS::Array<SurfaceTriangleT<Real>>& triangles, RowTable<TripleT<Real>>& values)
{
    FreeContainer(triangles);
    FreeContainer(values);
    KVS::Array<ShadedTriangleT<Real>> made{};
    OwnedTable2D<TriangleValuesT<Real>> corners;
    BuildStochasticPropertyMesh<K, Real>(relief, made, corners, a, property);
    triangles = Retyped<SurfaceTriangleT<Real>>(made);
    values = RetypedRows<TripleT<Real>>(corners);
}

template <int K, class Real>
void RiftReliefMesh(const RiftFieldContextT<K, Real>& relief, int32_t a, const ResamplingParametersT<Real>& block,
                    Real magnitude, const MeshAdoptionReport& report, SurfaceMeshT<Real>& mesh)
{
    FreeContainer(mesh);
    PlainAdoptedMesh<Real> plain;
    ResampleRiftField<K, Real>(relief, plain, a, AdoptionBlock(block), magnitude, SpanOf(report));
    // Adding the normals can still fail, and `mesh` is assigned only once CompactMesh has
    // returned, so it stays empty in that case.
    mesh = CompactMesh(plain);
}

template <int K, class Real>
void ResampleRiftOutput(const RiftFieldContextT<K, Real>& relief, int32_t a, const ResamplingParametersT<Real>& block,
                        Real magnitude, const MeshAdoptionReport& report, const SplineField2D<Real>& property,
                        SurfaceMeshT<Real>& mesh, KVS::Array<Real>& values)
{
    FreeContainer(mesh);
    FreeContainer(values);
    PlainAdoptedMesh<Real> plain;
    KVS::Array<Real> made{};
    ResampleDeterminedProperty<K, Real>(relief, plain, made, a, property, AdoptionBlock(block), magnitude,
                                        SpanOf(report));
    // CompactMesh may throw while `made` has no owner, so the guard frees the values until the
    // mesh is finished. It is dismissed just before they move to `values`; left armed, it would
    // free the block the caller has received.
    KVS::ScopeGuard undo([&] { FreeContainer(made); });
    mesh = CompactMesh(plain);
    undo.Dismiss();
    values = made;
}

template <int K, class Real>
void ResampleRiftOutput(const RiftFieldContextT<K, Real>& relief, int32_t a, const ResamplingParametersT<Real>& block,
                        Real magnitude, const MeshAdoptionReport& report, const ProcessField2D<Real>& property,
                        SurfaceMeshT<Real>& mesh, RowTable<Real>& values)
{
    FreeContainer(mesh);
    FreeContainer(values);
    PlainAdoptedMesh<Real> plain;
    // Unlike the plain array of the overload above, this table frees itself, so a throw from
    // CompactMesh needs no guard.
    OwnedTable2D<Real> rows;
    ResampleStochasticProperty<K, Real>(relief, plain, rows, a, property, AdoptionBlock(block), magnitude,
                                        SpanOf(report));
    mesh = CompactMesh(plain);
    // The element type stays the same here; the call only turns the owned table into the record's
    // plain one.
    values = RetypedRows<Real>(rows);
}

// The templates are defined in this file, so other files can link only against the combinations
// instantiated here. A new output function needs its entry in this list.
#define TESSARO_RIFT_OUTPUTS(K, REAL)                                                                              \
    template void RiftReliefTriangles<K, REAL>(const RiftFieldContextT<K, REAL>&, int32_t,                         \
                                               KVS::Array<SurfaceTriangleT<REAL>>&);                               \
    template void BuildRiftOutputMesh<K, REAL>(const RiftFieldContextT<K, REAL>&, int32_t,                         \
                                               const SplineField2D<REAL>&, KVS::Array<SurfaceTriangleT<REAL>>&,    \
                                               KVS::Array<TripleT<REAL>>&);                                        \
    template void BuildRiftOutputMesh<K, REAL>(const RiftFieldContextT<K, REAL>&, int32_t,                         \
                                               const ProcessField2D<REAL>&, KVS::Array<SurfaceTriangleT<REAL>>&,   \
                                               RowTable<TripleT<REAL>>&);                                          \
    template void RiftReliefMesh<K, REAL>(const RiftFieldContextT<K, REAL>&, int32_t,                              \
                                          const ResamplingParametersT<REAL>&, REAL, const MeshAdoptionReport&,     \
                                          SurfaceMeshT<REAL>&);                                                    \
    template void ResampleRiftOutput<K, REAL>(const RiftFieldContextT<K, REAL>&, int32_t,                          \
                                              const ResamplingParametersT<REAL>&, REAL, const MeshAdoptionReport&, \
                                              const SplineField2D<REAL>&, SurfaceMeshT<REAL>&, KVS::Array<REAL>&); \
    template void ResampleRiftOutput<K, REAL>(const RiftFieldContextT<K, REAL>&, int32_t,                          \
                                              const ResamplingParametersT<REAL>&, REAL, const MeshAdoptionReport&, \
                                              const ProcessField2D<REAL>&, SurfaceMeshT<REAL>&, RowTable<REAL>&)

// K is the spline order, which the task run derives as mode + 1, so orders 3 and 4 serve modes 2
// and 3. A further mode needs its own pair of lines.
TESSARO_RIFT_OUTPUTS(3, float);
TESSARO_RIFT_OUTPUTS(3, double);
TESSARO_RIFT_OUTPUTS(4, float);
TESSARO_RIFT_OUTPUTS(4, double);

#undef TESSARO_RIFT_OUTPUTS
