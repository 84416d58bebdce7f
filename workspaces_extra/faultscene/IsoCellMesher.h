// The level surface of a scalar field inside one hexahedral cell, case by
// case: each case knows which corners lie on the marked side of the level and
// appends the triangles joining the crossing points on the cell's edges,
// interpolated linearly. Corners 0-3 go round one face, 4-7 lie opposite in
// the same order; edges 0-1, 1-2, 2-3, 3-0, 4-5, 5-6, 6-7, 7-4, 0-4, 1-5,
// 2-6, 3-7. No classifier picks a case: a caller renumbers the corners of
// its cell to match one.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "workspaces_extra/faultscene/SceneGl.h"

namespace FaultScenes {

struct IsoPoint {
    float x, y, z;
};

struct IsoTriangle {
    IsoPoint p[3];
};

struct IsoCorner {
    IsoPoint p;
    float value;
};

// The triangles of one case as the edges their points lie on, in order.
struct IsoCaseTriangle {
    uint8_t edges[3][2];
};

struct IsoCase {
    uint8_t marked;       // bit k: corner k is marked
    uint8_t triangleCount;
    IsoCaseTriangle triangles[6];
    bool normalTowardMarked;
};

// Cases 1 to 21 at indices 0 to 20.
extern const IsoCase kIsoCases[21];

class IsoCellMesher {
public:
    explicit IsoCellMesher(float level = 0.0f) noexcept : level(level) {}
    IsoCellMesher(const IsoCellMesher&) = delete;
    IsoCellMesher& operator=(const IsoCellMesher&) = delete;
    ~IsoCellMesher() { KVS::DynArrayFree(triangles); }

    // Appends the triangles of case `number` (1 to 21; KVS::ERange
    // otherwise); corners a case does not read are ignored.
    void EmitCase(int number, const IsoCorner corners[8]);
    void EmitCase01(const IsoCorner c[8]) { EmitCase(1, c); }
    void EmitCase21(const IsoCorner c[8]) { EmitCase(21, c); }

    // The unit cube's edges, its marked corners and case 21 on it (values +1
    // at corners 0, 2, 5, 7, -1 elsewhere), two-sided; the triangle count.
    int32_t DrawTest(SceneGl& gl, float tilt, float turn);

    float level;
    KVS::DynArray<IsoTriangle> triangles{};
};

// The unit cube of the test drawing: 0 (0,0,0), 1 (0,1,0), 2 (1,1,0),
// 3 (1,0,0), 4 to 7 the same at z = 1.
IsoPoint UnitCubeCorner(int k) noexcept;

} // namespace FaultScenes
