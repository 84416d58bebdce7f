// The records of a rifted field's display outputs: vertices with and
// without normals, the triangles of the rift-cut meshes with their per-corner
// property values, and the adopted quad mesh of the resampled grid (a vertex
// array and one quad of four vertex indices per sub-cell, row by row).
//
// Normals are not normalised. Blocks come from the C runtime heap
// (KVS::MemAlloc), so an outcome may hand them to a client that frees them.
#pragma once

#include <cstdint>
#include <utility>

#include "base/Array.h"
#include "engine/spline/Containers.h"

template <class Real>
struct MeshVertexT {
    Real x, y, z;
};
using MeshVertexF = MeshVertexT<float>;
using MeshVertexD = MeshVertexT<double>;

template <class Real>
struct ShadedVertexT {
    Real x, y, z;
    Real nx, ny, nz;
};
using ShadedVertexF = ShadedVertexT<float>;
using ShadedVertexD = ShadedVertexT<double>;

// Three corners in their stored order, counter-clockwise in the grid frame.
template <class Real>
struct ShadedTriangleT {
    ShadedVertexT<Real> v[3];
};
using ShadedTriangleF = ShadedTriangleT<float>;
using ShadedTriangleD = ShadedTriangleT<double>;
static_assert(sizeof(ShadedTriangleF) == 72 && sizeof(ShadedTriangleD) == 144);

// A property at the three corners of the triangle of the same index.
template <class Real>
struct TriangleValuesT {
    Real v[3];
};
using TriangleValuesF = TriangleValuesT<float>;
using TriangleValuesD = TriangleValuesT<double>;

// Four vertex indices in one turning order around a sub-cell.
struct MeshQuad {
    int32_t a, b, c, d;
};

// {vertices; count; quad rows; row count; quads per row}, owning its blocks.
template <class Vertex>
struct AdoptedMesh : NotCopied {
    Vertex* vertices = nullptr;
    int32_t vertexCount = 0;
    MeshQuad** quads = nullptr;
    int32_t rowCount = 0;
    int32_t quadsPerRow = 0;

    AdoptedMesh() = default;
    ~AdoptedMesh() { Free(); }

    void Free() noexcept
    {
        KVS::MemFree(vertices);
        FreeRows(quads, rowCount);
        vertices = nullptr;
        quads = nullptr;
        vertexCount = rowCount = quadsPerRow = 0;
    }
    void Swap(AdoptedMesh& other) noexcept
    {
        std::swap(vertices, other.vertices);
        std::swap(vertexCount, other.vertexCount);
        std::swap(quads, other.quads);
        std::swap(rowCount, other.rowCount);
        std::swap(quadsPerRow, other.quadsPerRow);
    }

    // Frees the old contents; KVS::ERange for a negative size; with no rows
    // or no quads per row the mesh stays empty (its vertices too); else n
    // vertices and rows x cols quads, which generate(vertices, quads) fills
    // completely. On a failure the mesh is left empty.
    template <class Generate>
    void AssignGenerated(int32_t n, int32_t rows, int32_t cols, Generate&& generate)
    {
        Free();
        if (n < 0 || rows < 0 || cols < 0)
            throw KVS::ERange();
        if (rows == 0 || cols == 0)
            return;
        CheckedBlockBytes(n, sizeof(Vertex));
        AdoptedMesh fresh;
        fresh.vertices = static_cast<Vertex*>(KVS::MemAllocArray(size_t(n > 0 ? n : 1), sizeof(Vertex)));
        fresh.vertexCount = n;
        fresh.quads = AllocTable2D<MeshQuad>(rows, cols);
        fresh.rowCount = rows;
        fresh.quadsPerRow = cols;
        generate(fresh.vertices, fresh.quads);
        Swap(fresh);
    }
};

using AdoptedMeshF = AdoptedMesh<ShadedVertexF>;
using AdoptedMeshD = AdoptedMesh<ShadedVertexD>;
// The resampled mesh before its normals.
template <class Real>
using PlainAdoptedMesh = AdoptedMesh<MeshVertexT<Real>>;

// The destination with the source's positions and quads and, at every
// vertex, the mean of the unnormalised normals of the triangles that touch
// it: each quad split along the diagonal whose smaller triangle is larger
// (b-d on a tie), the split only deciding which triangles count. A vertex no
// quad uses gets (0, 0, 0). Computed in Real. The destination is emptied
// first and left empty on a failure; the source is only read.
template <class Real>
void AddMeshNormals(AdoptedMesh<ShadedVertexT<Real>>& destination, const PlainAdoptedMesh<Real>& source);

inline void AddMeshNormalsF(AdoptedMeshF& destination, const PlainAdoptedMesh<float>& source)
{
    AddMeshNormals<float>(destination, source);
}
inline void AddMeshNormalsD(AdoptedMeshD& destination, const PlainAdoptedMesh<double>& source)
{
    AddMeshNormals<double>(destination, source);
}
