// The boundary of a set of hexahedral cells as quadrilateral faces grouped
// into patches of one boundary key, each face linked to the faces across its
// four edges.
//
// Corners c0 .. c7 of a cell sit at lattice offsets (i, j, k): c0 (0,0,0),
// c1 (1,0,0), c2 (1,1,0), c3 (0,1,0), c4 (1,0,1), c5 (0,0,1), c6 (0,1,1),
// c7 (1,1,1). Sides 0 .. 5 lie at k = 0, j = 0, i = 0, i = 1, j = 1, k = 1
// (opposite sides add up to 5), with the corner cycles
//   0: c0 c1 c2 c3   1: c0 c5 c4 c1   2: c0 c3 c6 c5
//   3: c7 c2 c1 c4   4: c7 c6 c3 c2   5: c7 c4 c5 c6
// and edge e of a side running from its corner e to corner (e + 1) mod 4.
// Every cell edge belongs to two sides, run in opposite directions, so the
// faces of one cell are wound alike.
//
// The cells of a set must be oriented alike (the cell behind side s is
// entered through its opposite side, with the same lattice corners) and name
// each other symmetrically; the builder relies on that and does not check it.
#pragma once

#include <cstdint>

#include "base/Array.h"

namespace KVG {

// {n, n} with n != INT_MAX: the cell n lies behind the side. Any other pair
// is a boundary side and its whole pair is the side's key; (INT_MAX, INT_MAX)
// is an ordinary key.
struct CellSide {
    int32_t first;
    int32_t second;

    bool IsInterior() const noexcept { return first == second && first != INT32_MAX; }
    static bool Equals(const CellSide& a, const CellSide& b) noexcept
    {
        return a.first == b.first && a.second == b.second;
    }
};

struct HexCell {
    int32_t corners[8];
    CellSide sides[6];
};

// (x, x), x != INT_MAX: face x of the same patch; (p, INT_MAX): a face of
// patch p, another patch; (INT_MAX, INT_MAX): nothing known across.
struct FaceLink {
    int32_t first;
    int32_t second;
};

// The corner ids of a side's cycle and the link of each edge.
struct HexFace {
    int32_t corners[4];
    FaceLink links[4];
};

struct HexFacePatch {
    CellSide key;
    KVS::Array<HexFace> faces;
};

// One step of the walk around a cell edge: look at side `side` of the current
// cell; when it is a boundary side, the face across is on it and `edge` is
// the number of that edge there.
struct HexStep {
    int32_t side;
    int32_t edge;
};

// The side of the same cell across edge `edge` of side `side`, with the
// number of that edge there: where the walk for that edge starts.
HexStep HexStartStep(int32_t side, int32_t edge) noexcept;

struct HexWalkEnd {
    int32_t cell;
    int32_t side;
    int32_t edge;
};

// Walks around the cell edge from cell `cell` and its start step, through
// interior sides, to the first boundary side: on the same cell (a convex
// edge), on the neighbour (a flat continuation), on the cell diagonally
// across (a concave edge) or, at the fourth step, back to back with the
// start. KVS::EInternal when four steps find no boundary side, which cells
// oriented alike never do.
HexWalkEnd WalkAcrossHexEdge(const HexCell* cells, int32_t cell, HexStep start);

// The patches of the boundary faces of cells[0 .. cellCount - 1] in the
// order they were built (out replaced; the caller frees it with
// HexFacePatchArray::Free). Patches are seeded by the lowest cell, then the
// lowest side, without a face yet; each flood takes in the faces of its key
// that touch it across edges. A link between faces of one key that ended in
// two patches names the other patch, as across keys. KVS::ERange for a
// negative count; KVS::EInternal for a visited cell without a side of the
// patch's key, or an opposite pair of such sides neither of which can join
// the patch; KVS::EOverflow, KVS::EOutOfMemory. Nothing is left allocated
// on a failure.
KVS::Array<HexFacePatch>& BuildHexFacePatches(KVS::Array<HexFacePatch>& out, const HexCell* cells,
                                              int32_t cellCount);

namespace HexFacePatchArray {
// Frees every patch's faces, last first, then the array.
void Free(KVS::Array<HexFacePatch>& patches) noexcept;
} // namespace HexFacePatchArray

} // namespace KVG
