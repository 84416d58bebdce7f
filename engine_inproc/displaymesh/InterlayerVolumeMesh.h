// The volume meshes of package interlayers: the volume between the surface
// before and the surface after an interlayer cut into L levels, every level
// surface on the relaxed sub-cell grid of the quad list, and one hexahedron
// per level and sub-cell whose side faces carry the sub-cell's split flags.
#pragma once

#include <cstdint>

#include "engine_inproc/cutmesh/NodeRelaxation.h"
#include "engine_inproc/displaymesh/SurfaceQuadMesh.h"
#include "engine_inproc/package/PackageMemberResult.h"

namespace InProcess {

struct MeshPointA {
    float x;
    float y;
    float z;
    float value;
};

// Level k below, k + 1 above, over sub-cell (r, c), (p, q) naming node
// (r + p, c + q): corners level k (0, 0), (1, 0), (1, 1), (0, 1), then level
// k + 1 (1, 0), (0, 0), (0, 1), (1, 1). Faces: lower level, left (column
// c - 1), bottom (row r - 1), top (row r + 1), right (column c + 1), upper
// level; a side is 1 on a split edge, the level faces always 0.
template <class Corner>
struct LayerHexT {
    Corner corners[8];
    uint8_t faces[6];
};
using LayerHex = LayerHexT<MeshVertex>;
using LayerHexA = LayerHexT<MeshPointA>;

// items[k][r][c]: level k, sub-cell (r, c). Owns its blocks.
template <class Hex>
struct LayerHexGridT : NotCopied {
    Hex*** items = nullptr;
    int32_t L = 0;
    int32_t R = 0;
    int32_t C = 0;

    LayerHexGridT() = default;
    ~LayerHexGridT() { Release(); }
    void Release() noexcept
    {
        if (items)
            for (int32_t k = 0; k < L; ++k)
                FreeRows(items[k], R);
        KVS::MemFree(items);
        items = nullptr;
        L = R = C = 0;
    }
    void Swap(LayerHexGridT& other) noexcept
    {
        std::swap(items, other.items);
        std::swap(L, other.L);
        std::swap(R, other.R);
        std::swap(C, other.C);
    }
};
using LayerHexGrid = LayerHexGridT<LayerHex>;
using LayerHexGridA = LayerHexGridT<LayerHexA>;

// L >= 1 levels at t = k / L, the level surface's coefficients the open
// quadratic spline in t over the three layers (previous, mean, next); the
// layered interlayer's corners carry the random field's value, its d
// layers blended by the quadratic weights of t (d - 2). What the result
// held is released first; on a failure it is left empty.
//
// KVS::ERange for L < 1; KVS::EInternal for layers that do not cover the
// coefficients (three rows of coefficientCount values), a random table
// that does not match the node table or has fewer than three layers, and
// what the quad list refuses (the factor, the window's tables, the
// coverage of the sub-cells); KVS::EOverflow for more hexahedra than 32
// bits count; the layout's refusals; KVS::EOutOfMemory.
LayerHexGrid& BuildInterlayerVolumeMesh(const InterlayerResult& member, LayerHexGrid& result, int32_t L, int32_t a,
                                        const RelaxWeights& weights, float tolerance);
LayerHexGridA& BuildLayeredInterlayerVolumeMesh(const LayeredInterlayerResult& member, LayerHexGridA& result,
                                                int32_t L, int32_t a, const RelaxWeights& weights, float tolerance);

} // namespace InProcess
