// Level surfaces of a sampled 3D field: the triangle records, the per-cell
// triangulation (MarchCube) and the parallel tracing of a list of levels.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "workspaces/views/SurfaceGrid.h"

class ProgressCallback;
class ThreadPool;

// (b - a) x (c - a) points toward the side where the field is at or above
// the level. Triangles share nothing: each carries its own vertices.
struct SurfaceTriangle {
    SurfaceVertex a, b, c;
};

namespace TriangleList {

// Appends (a, b, c) to a growable list and returns its index: EOverflow at
// INT_MAX triangles, EOutOfMemory with the list unchanged.
int32_t Append(KVS::DynArray<SurfaceTriangle>& list, const SurfaceVertex& a, const SurfaceVertex& b,
               const SurfaceVertex& c);
// destination[k] = source[k - start] for k in [start, end).
void CopyRange(SurfaceTriangle* destination, int32_t start, int32_t end, const SurfaceTriangle* source);
// Frees the current buffer, then holds a copy of n triangles: ERange for
// n < 0 (the list stays empty), EOutOfMemory.
void Assign(KVS::Array<SurfaceTriangle>& list, int32_t n, const SurfaceTriangle* source);

} // namespace TriangleList

// The corners of one cell, numbered 0 (x0, y0, z0), 1 (x0, y1, z0),
// 2 (x1, y1, z0), 3 (x1, y0, z0) and 4 to 7 the same one step up in z.
// Each corner's vertex holds the node position and, as its normal, the
// gradient there.
struct CellCorners {
    SurfaceVertex vertex[8];
    float value[8];
};

// Appends the 0 to 6 triangles of the level surface in the cell. A corner is
// inside when its value >= level (a NaN is outside). The failures of
// TriangleList::Append pass on; triangles already appended stay.
void MarchCube(KVS::DynArray<SurfaceTriangle>& list, float level, const CellCorners& cell);

// How a corner pattern (bit k: corner k inside) is triangulated: its case
// (1 to 21, 0 for the two empty patterns) and the rotation of the cube that
// carries the case's canonical corners onto the cell's: rotation[k] is the
// cell corner that plays canonical corner k.
struct CubePattern {
    int8_t caseNumber;
    uint8_t rotation[8];
};
const CubePattern& CubePatternOf(uint8_t insideMask) noexcept;
// Triangles of a case (0 for case 0).
int32_t CubeCaseTriangleCount(int32_t caseNumber) noexcept;

// A three-level nested grid: items[k][j][i], k < K, j < J, i < I.
template <class T>
struct Array3D {
    T*** items = nullptr;
    int32_t K = 0;
    int32_t J = 0;
    int32_t I = 0;
};

struct Float3 {
    float x, y, z;
};

// The level surfaces of a node grid, one exact-size list per level in level
// order; the caller owns them (FreeLevelSurfaces). Node (k, j, i) lies at
// origin + (i h, j h, k v), each coordinate formed in float; its gradient,
// read from the grid of the same shape, becomes the normal. Levels are traced
// one per worker of the pool at a time; progress goes to the callback from
// lo to hi. Throws ERange (negative level count), EOverflow (more than
// INT_MAX nodes), EOutOfMemory, a KVS::Exception with the code of a worker's
// or the callback's failure, or with the code of GTSR::Exeptions::EAborted
// when the user stops; nothing partial is returned.
KVS::Array<KVS::Array<SurfaceTriangle>> TraceLevelSurfaces(ThreadPool& pool, const KVS::Array<float>& levels,
                                                           const Array3D<float>& values,
                                                           const Array3D<Float3>& gradients, Float3 origin,
                                                           float horizontalStep, float verticalStep,
                                                           ProgressCallback& callback, double lo, double hi);

void FreeLevelSurfaces(KVS::Array<KVS::Array<SurfaceTriangle>>& surfaces) noexcept;
