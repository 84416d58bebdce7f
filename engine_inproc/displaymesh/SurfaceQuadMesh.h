// The refined display meshes of a fitted fault-cut surface: every cell of
// the window in a x a sub-cells, one quad per sub-cell on the surface of the
// cut cell that covers it, the lattice nodes moved by the sub-cell layout's
// relaxation so that the split edges follow the faults, and every vertex
// carried by the surface's deformation fit to its world position at its
// depth. Quads on the two sides of a split edge never share that edge's
// vertices: they sit at the same x and y with the depth of their own side.
//
// Sub-cell (r, c) lies in window cell (r / a, c / a); node (r, c), r in
// 0..R, c in 0..C (R = a rows, C = a columns of the window).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/Containers.h"
#include "engine_inproc/cutmesh/NodeRelaxation.h"
#include "engine_inproc/cutmesh/SplitChains.h"
#include "engine_inproc/faultsurface/FittedFaultSurface.h"

namespace InProcess {

struct MeshVertex {
    float x;
    float y;
    float z;
};

// Corners at the nodes (r, c), (r, c + 1), (r + 1, c + 1), (r + 1, c) of
// sub-cell (r, c); split[k] is 1 when the edge from corner k to corner
// k + 1 (mod 4) is a split edge: bottom, right, top, left.
struct MeshQuad {
    MeshVertex v[4];
    uint8_t split[4];
};

// Four vertex numbers at the corners (r, c + 1), (r + 1, c + 1), (r + 1, c),
// (r, c) of sub-cell (r, c).
struct QuadCorners {
    int32_t v[4];
};

// One vertex per node and per side of the split edges that meet there (the
// sides numbered from the lower-left sub-cell on, counter-clockwise); quad
// (r, c) in row r, column c of the quad table. Owns its blocks.
struct SurfaceQuadMesh : NotCopied {
    MeshVertex* vertices = nullptr;
    uint32_t vertexCount = 0;
    QuadCorners** quads = nullptr;
    int32_t quadRows = 0;
    uint32_t quadCols = 0;

    SurfaceQuadMesh() = default;
    ~SurfaceQuadMesh() { Release(); }
    void Release() noexcept;
    void Swap(SurfaceQuadMesh& other) noexcept;
};

// The sides of the split edges around node (r, c) of an oriented flag
// table (R x C sub-cells, r in 0..R, c in 0..C): its quadrants, the
// sub-cells lower-left (r - 1, c - 1), upper-left (r, c - 1), upper-right
// (r, c) and lower-right (r - 1, c), fall into sectors between split edges,
// numbered from 0 in that order (a quadrant outside the table has none);
// count is the number of sectors, one vertex each. KVS::EInternal for a
// split flag on the table's border.
struct NodeSectors {
    uint8_t sector[4];
    uint8_t count;
};
NodeSectors SplitSectorsAt(const Table2D<SplitFlags>& flags, int32_t r, int32_t c);

// The indexed mesh over the oriented layout, and the quad list over the
// plain layout, grouped by cell and within a cell by cut cell (each cut
// cell's sub-cells in row, then column order). What the result held is
// released first; on a failure it is left empty. weights and tolerance go to
// the layout's relaxation. A node move that is not a number leaves its node
// on the lattice.
//
// KVS::EInternal for a factor outside 1 <= a with 15360 mod 2a = 0, a
// surface whose tables do not match its window, coefficient numbers beyond
// its values, a sub-cell of a cut cell that none of its cut cells covers and
// a split flag on the window's border; KVS::EInvalidPtr for a surface
// without a metric; KVS::ERange for more vertices than int32 counts;
// KVS::EOverflow for more sub-cells or quads than 32 bits count; the
// layout's refusals (GTSR::Exeptions::ECalcImpossible when its relaxation
// diverges or reaches its step cap, KVS::EParam for a tolerance that is not
// a positive number, KVG::EFineOverflow); KVS::EOutOfMemory.
SurfaceQuadMesh& BuildSurfaceQuadMesh(const FittedFaultSurface& surface, SurfaceQuadMesh& result, int32_t a,
                                      const RelaxWeights& weights, float tolerance);
KVS::Array<MeshQuad>& BuildSurfaceQuadList(const FittedFaultSurface& surface, KVS::Array<MeshQuad>& result, int32_t a,
                                           const RelaxWeights& weights, float tolerance);

} // namespace InProcess
