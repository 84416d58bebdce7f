// The records an outcome hands over to its client, and the results of one
// flat 2D field run as an outcome holds them: grid geometry, the relief node
// table, the three per-layer row lists and the four per-property lists.
//
// All blocks live on the C runtime heap; whoever holds a container last
// frees it, inner blocks first.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Table2D.h"

// ---------------------------------------------------------------------------
// Containers

// A point of a sampled surface: world position, value, upward normal.
template <class Real>
struct SurfaceNodeT {
    Real x, y, z;
    Real nx, ny, nz;
};

template <class Real>
struct TripleT {
    Real a, b, c;
};

static_assert(sizeof(SurfaceNodeT<float>) == 24 && sizeof(SurfaceNodeT<double>) == 48);
static_assert(sizeof(TripleT<float>) == 12 && sizeof(TripleT<double>) == 24);

template <class Real>
struct RealPairT {
    Real x, y;
};

// {row pointers; rows; columns}, each row a block of its own.
template <class T>
using RowTable = Table2D<T>;

// {d0 pointers, each to d1 row pointers; d0; d1; d2}, each row a block of d2.
template <class T>
struct RowTable3D {
    T*** tables = nullptr;
    int32_t d0 = 0;
    int32_t d1 = 0;
    int32_t d2 = 0;
};

// The three corners of a triangle of a rift-cut surface, counter-clockwise
// in the grid frame.
template <class Real>
struct SurfaceTriangleT {
    SurfaceNodeT<Real> corner[3];
};
static_assert(sizeof(SurfaceTriangleT<float>) == 72 && sizeof(SurfaceTriangleT<double>) == 144);

// Four vertex indices of one quad of a mesh, in one turning order.
struct QuadIndices {
    int32_t a, b, c, d;
};
static_assert(sizeof(QuadIndices) == 16);

// A resampled surface: its vertices (position, value, the mean normal of
// the triangles that use the vertex, so nz is not fixed at 1) and rows x
// columns quads of vertex indices. The vertices go with the mesh even when
// it has no quads.
template <class Real>
struct SurfaceMeshT {
    SurfaceNodeT<Real>* vertices = nullptr;
    int32_t vertexCount = 0;
    RowTable<QuadIndices> quads;
};

namespace OutcomeRecordsDetail {

template <class T>
struct IsArray : std::false_type {};
template <class T>
struct IsArray<KVS::Array<T>> : std::true_type {};
template <class T>
struct IsTable : std::false_type {};
template <class T>
struct IsTable<Table2D<T>> : std::true_type {};
template <class T>
struct IsTable3D : std::false_type {};
template <class T>
struct IsTable3D<RowTable3D<T>> : std::true_type {};
template <class T>
struct IsMesh : std::false_type {};
template <class Real>
struct IsMesh<SurfaceMeshT<Real>> : std::true_type {};

} // namespace OutcomeRecordsDetail

// Arrays, row tables and 3D tables: what holds blocks of its own.
template <class C>
inline constexpr bool kIsOutcomeContainer = OutcomeRecordsDetail::IsArray<C>::value ||
                                            OutcomeRecordsDetail::IsTable<C>::value ||
                                            OutcomeRecordsDetail::IsTable3D<C>::value ||
                                            OutcomeRecordsDetail::IsMesh<C>::value;

// Freeing: every block, inner first; the container is left empty.
template <class Real>
void FreeContainer(SurfaceMeshT<Real>& mesh) noexcept;

template <class T>
void FreeContainer(KVS::Array<T>& array) noexcept
{
    if constexpr (kIsOutcomeContainer<T>) {
        for (int32_t i = array.items ? array.count : 0; i-- > 0;)
            FreeContainer(array.items[i]);
    }
    KVS::MemFree(array.items);
    array = KVS::Array<T>{};
}

template <class T>
void FreeContainer(RowTable<T>& table) noexcept
{
    FreeRows(table.rows, table.rowCount);
    table = RowTable<T>{};
}

template <class T>
void FreeContainer(RowTable3D<T>& table) noexcept
{
    FreeTable3DOf(table.tables, table.d0, table.d1);
    table = RowTable3D<T>{};
}

template <class Real>
void FreeContainer(SurfaceMeshT<Real>& mesh) noexcept
{
    FreeContainer(mesh.quads);
    KVS::MemFree(mesh.vertices);
    mesh = SurfaceMeshT<Real>{};
}

// ---------------------------------------------------------------------------
// The flat 2D field kind

template <class Real>
struct GridGeometryT {
    struct {
        Real x, y;
    } origin; // the fitted metric's two translation terms
    Real step;
    Real angle; // degrees
    CellPair low;
    CellPair high;
    int32_t cellRatio;
};

template <class Real>
struct FlatField2DOutcomeDataT {
    using RealType = Real;
    using Node = SurfaceNodeT<Real>;

    GridGeometryT<Real> geometry{};
    RowTable<Node> reliefNodes;
    KVS::Array<KVS::Array<Real>> valueLayerFits;
    KVS::Array<KVS::Array<Real>> normalLayerFits;
    KVS::Array<KVS::Array<TripleT<Real>>> normalLayerNormals;
    KVS::Array<RowTable<Node>> propertyNodes;
    KVS::Array<RowTable<Real>> propertyValues;
    KVS::Array<RowTable<Node>> stochasticPropertyNodes;
    KVS::Array<RowTable3D<Real>> stochasticPropertyValues;
};
using FlatField2DOutcomeDataF = FlatField2DOutcomeDataT<float>;
using FlatField2DOutcomeDataD = FlatField2DOutcomeDataT<double>;

// Calls f on every container after the geometry, in field order (which is
// also their order in the serialized outcome).
template <class Data, class F>
void ForEachOutcomeContainer(Data& d, F&& f)
{
    f(d.reliefNodes);
    f(d.valueLayerFits);
    f(d.normalLayerFits);
    f(d.normalLayerNormals);
    f(d.propertyNodes);
    f(d.propertyValues);
    f(d.stochasticPropertyNodes);
    f(d.stochasticPropertyValues);
}

// Frees every container; the geometry is kept.
template <class Real>
void DestroyFlatField2DOutcomeData(FlatField2DOutcomeDataT<Real>& outcome) noexcept
{
    ForEachOutcomeContainer(outcome, [](auto& container) { FreeContainer(container); });
}

// ---------------------------------------------------------------------------
// The flat 3D field kind

// The fitted field on the refined node grid of its box, first index along z,
// then the grid's y axis, then its x axis: the value at every node, and the
// gradient in cell units {d/dX, d/dY, d/dZ} (not rotated to world axes).
template <class Real>
struct FlatField3DOutcomeDataT {
    using RealType = Real;

    RowTable3D<Real> valueGrid;
    RowTable3D<TripleT<Real>> gradientGrid;
};
using FlatField3DOutcomeDataF = FlatField3DOutcomeDataT<float>;
using FlatField3DOutcomeDataD = FlatField3DOutcomeDataT<double>;

// Both containers in field order (their order in the serialized outcome).
template <class Data, class F>
    requires std::is_same_v<std::remove_const_t<Data>,
                            FlatField3DOutcomeDataT<typename std::remove_const_t<Data>::RealType>>
void ForEachOutcomeContainer(Data& d, F&& f)
{
    f(d.valueGrid);
    f(d.gradientGrid);
}

template <class Real>
void DestroyFlatField3DOutcomeData(FlatField3DOutcomeDataT<Real>& outcome) noexcept
{
    ForEachOutcomeContainer(outcome, [](auto& container) { FreeContainer(container); });
}

// ---------------------------------------------------------------------------
// The flat 2D stochastic process kind

// One node table per realisation on the refined node grid of the fit window,
// and per layer of the trend and of the conditioning points one row per point
// holding the value of every realisation there.
template <class Real>
struct FlatProcess2DOutcomeDataT {
    using RealType = Real;
    using Node = SurfaceNodeT<Real>;

    KVS::Array<RowTable<Node>> realisationNodes;
    KVS::Array<KVS::Array<KVS::Array<Real>>> trendPointValues;
    KVS::Array<KVS::Array<KVS::Array<Real>>> conditionPointValues;
};
using FlatProcess2DOutcomeDataF = FlatProcess2DOutcomeDataT<float>;
using FlatProcess2DOutcomeDataD = FlatProcess2DOutcomeDataT<double>;

// The three containers in field order (their order in the serialized outcome).
template <class Data, class F>
    requires std::is_same_v<std::remove_const_t<Data>,
                            FlatProcess2DOutcomeDataT<typename std::remove_const_t<Data>::RealType>>
void ForEachOutcomeContainer(Data& d, F&& f)
{
    f(d.realisationNodes);
    f(d.trendPointValues);
    f(d.conditionPointValues);
}

template <class Real>
void DestroyFlatProcess2DOutcomeData(FlatProcess2DOutcomeDataT<Real>& outcome) noexcept
{
    ForEachOutcomeContainer(outcome, [](auto& container) { FreeContainer(container); });
}

// ---------------------------------------------------------------------------
// The rifted 2D field kind: the relief and its properties either as
// triangles cut along the rifts (resampling switch 0) or as resampled meshes
// (any other switch); the containers of the other output stay empty.

template <class Real>
struct RiftField2DOutcomeDataT {
    using RealType = Real;
    using Triangle = SurfaceTriangleT<Real>;
    using Mesh = SurfaceMeshT<Real>;

    KVS::Array<Triangle> reliefTriangles;
    Mesh reliefMesh;
    KVS::Array<KVS::Array<Real>> valueLayerFits;
    KVS::Array<KVS::Array<Real>> normalLayerFits;
    KVS::Array<KVS::Array<TripleT<Real>>> normalLayerNormals;
    // Per deterministic property its triangles and, per triangle, its values
    // at the three corners; per stochastic property one row of corner
    // values per realisation.
    KVS::Array<KVS::Array<Triangle>> propertyTriangles;
    KVS::Array<KVS::Array<TripleT<Real>>> propertyTriangleValues;
    KVS::Array<KVS::Array<Triangle>> stochasticPropertyTriangles;
    KVS::Array<RowTable<TripleT<Real>>> stochasticPropertyTriangleValues;
    // Per property its mesh and a value per vertex (a row per realisation).
    KVS::Array<Mesh> propertyMeshes;
    KVS::Array<KVS::Array<Real>> propertyMeshValues;
    KVS::Array<Mesh> stochasticPropertyMeshes;
    KVS::Array<RowTable<Real>> stochasticPropertyMeshValues;
};
using RiftField2DOutcomeDataF = RiftField2DOutcomeDataT<float>;
using RiftField2DOutcomeDataD = RiftField2DOutcomeDataT<double>;

// The thirteen containers in field order (their order in the serialized
// outcome).
template <class Data, class F>
    requires std::is_same_v<std::remove_const_t<Data>,
                            RiftField2DOutcomeDataT<typename std::remove_const_t<Data>::RealType>>
void ForEachOutcomeContainer(Data& d, F&& f)
{
    f(d.reliefTriangles);
    f(d.reliefMesh);
    f(d.valueLayerFits);
    f(d.normalLayerFits);
    f(d.normalLayerNormals);
    f(d.propertyTriangles);
    f(d.propertyTriangleValues);
    f(d.stochasticPropertyTriangles);
    f(d.stochasticPropertyTriangleValues);
    f(d.propertyMeshes);
    f(d.propertyMeshValues);
    f(d.stochasticPropertyMeshes);
    f(d.stochasticPropertyMeshValues);
}

template <class Real>
void DestroyRiftField2DOutcomeData(RiftField2DOutcomeDataT<Real>& outcome) noexcept
{
    ForEachOutcomeContainer(outcome, [](auto& container) { FreeContainer(container); });
}

// ---------------------------------------------------------------------------
// The rifted package kind

// One hexahedral cell of a sampled interlayer volume: the eight corners
// {x, y, z} (the four at the lower level, then the four at the upper one)
// and eight bytes of the cell's rift marks, carried unchanged.
template <class Real>
struct PackageCellT {
    Real vertices[8][3];
    uint8_t marks[8];
};
static_assert(sizeof(PackageCellT<float>) == 104 && sizeof(PackageCellT<double>) == 200);

// {layer pointers; layers; rows; columns}; every level a block of its own.
template <class Real>
using PackageCellGridT = RowTable3D<PackageCellT<Real>>;

// One surface of a package tree meshed along the rifts.
template <class Real>
using PackageSurfaceMeshT = KVS::Array<SurfaceTriangleT<Real>>;

// The results of one rifted package run: one mesh per surface and one cell
// grid per sampled interlayer, in depth-first member order. The lists carry
// the capacities of their blocks for the getters, which hand out
// {items, count, capacity}.
template <class Real>
struct RiftPackageOutcomeDataT {
    using RealType = Real;

    KVS::Array<PackageSurfaceMeshT<Real>> surfaceMeshes;
    KVS::Array<PackageCellGridT<Real>> interlayerGrids;
    int32_t surfaceMeshCapacity = 0;
    int32_t interlayerGridCapacity = 0;
};
using RiftPackageOutcomeDataF = RiftPackageOutcomeDataT<float>;
using RiftPackageOutcomeDataD = RiftPackageOutcomeDataT<double>;

// The two lists in buffer order.
template <class Data, class F>
    requires std::is_same_v<std::remove_const_t<Data>,
                            RiftPackageOutcomeDataT<typename std::remove_const_t<Data>::RealType>>
void ForEachOutcomeContainer(Data& d, F&& f)
{
    f(d.surfaceMeshes);
    f(d.interlayerGrids);
}

template <class Real>
void DestroyRiftPackageOutcomeData(RiftPackageOutcomeDataT<Real>& outcome) noexcept
{
    ForEachOutcomeContainer(outcome, [](auto& container) { FreeContainer(container); });
    outcome.surfaceMeshCapacity = outcome.interlayerGridCapacity = 0;
}
