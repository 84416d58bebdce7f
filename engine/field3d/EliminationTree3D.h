// The elimination tree of the block incomplete Cholesky preconditioner of a
// flat 3D field. The coefficient box is cut by nested dissection into slab
// separators w = order - 1 layers thick (w is also the coupling reach), each
// separator into tiles of at most 4 x 4 lines, and the tiles of one separator
// are numbered by a 2D nested dissection of their grid. The factor is stored
// in blocks: one per pair of tiles of a separator, and, per face of a node's
// box, one per pair (tile of the nearest ancestor separator on that side
// that the node's couplings reach, own tile). The build reserves empty block
// headers only; the factorisation allocates a block when it first writes it.
//
// Elimination order: the tree in post-order (lower subtree, upper subtree,
// own separator); tiles in tile order; inside a tile the thickness axis
// slowest, then the first and the second in-plane axis. The in-plane axes of
// a thickness axis are the two that follow it in the cycle z -> y -> x -> z;
// a leaf takes z as its thickness axis (its separator is its whole box).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "engine/solver/PackedFront.h"
#include "engine/solver/SolverTreeCore.h"
#include "engine/field3d/FieldSystem3D.h"

// Axes as the positions of CellTriple: z, y, x.
enum Axis3D : int32_t { kAxisZ = 0, kAxisY = 1, kAxisX = 2 };

inline int32_t AxisValue(const CellTriple& c, int32_t axis) noexcept
{
    return axis == kAxisZ ? c.z : axis == kAxisY ? c.y : c.x;
}
inline int32_t& AxisValue(CellTriple& c, int32_t axis) noexcept
{
    return axis == kAxisZ ? c.z : axis == kAxisY ? c.y : c.x;
}
// The first and the second in-plane axis of a separator of thickness axis a.
constexpr int32_t FirstInPlaneAxis(int32_t a) noexcept { return (a + 1) % 3; }
constexpr int32_t SecondInPlaneAxis(int32_t a) noexcept { return (a + 2) % 3; }

// Lines of unknowns along each in-plane side of a tile.
constexpr int32_t kTileSide = 4;
// Faces of a node's box: -x, +x, -y, +y, -z, +z.
constexpr int32_t kFaces3D = 6;
constexpr int32_t FaceNormalAxis(int32_t face) noexcept
{
    return face < 2 ? kAxisX : face < 4 ? kAxisY : kAxisZ;
}
constexpr bool FaceIsHigh(int32_t face) noexcept { return (face & 1) != 0; }

// A tile of a separator. Its three groups each start a cache line, so the
// lock word that the factorisation's workers spin on shares its line with
// nothing but the value it guards.
struct alignas(64) SeparatorTile {
    int32_t a = 0; // position along the first in-plane axis of the tile grid
    int32_t b = 0; // and along the second
    alignas(64) std::atomic<int32_t> lock{0};
    // Sum of the bounds of the updates dropped onto this tile, in whole
    // quanta of the factorisation's drop scale. The bounds arrive from many
    // workers in an order that depends on the timing; integer sums do not
    // depend on the order, so the factor is the same for any worker count.
    unsigned __int128 shiftQuanta = 0;
    alignas(64) int32_t count = 0; // unknowns of the tile
};

struct TreeNode3D;

// The coupling of a node's tiles with the separator of the nearest ancestor
// that bounds one face of the node's box. In-plane coordinates are those of
// the face (the neighbour's tile plane), first axis then second.
struct TileFaceCoupling {
    uint8_t active = 0;               // set by the assembly: the face has a neighbour
    TreeNode3D* neighbour = nullptr;  // not owned; null on the outer boundary
    int32_t coveredTiles[2]{};        // neighbour tiles covered along each axis
    int32_t overlapLow[2]{};          // covered window, aligned to the neighbour's tile grid
    int32_t neighbourLow[2]{};        // the neighbour separator's low corner
    int32_t overlapHigh[2]{};         // exclusive; clipped to the neighbour separator
    int32_t neighbourHigh[2]{};
    int32_t blockCount = 0;           // coveredTiles[0] x coveredTiles[1] x own tiles
    // Block (p, k) at p * T + k: rows of neighbour tile p (row-major over the
    // window), columns of own tile k; count(p) rows of Pad(count(k)) doubles.
    KVS::OwnedItems<AlignedRow> blocks;
    KVS::OwnedItems<double> blockNorms; // largest row norm of each factor block

    // The neighbour's tile grid position of covered tile p.
    int32_t CoveredRow(int32_t p) const noexcept
    {
        return (overlapLow[0] - neighbourLow[0]) / kTileSide + p / coveredTiles[1];
    }
    int32_t CoveredColumn(int32_t p) const noexcept
    {
        return (overlapLow[1] - neighbourLow[1]) / kTileSide + p % coveredTiles[1];
    }
    int32_t CoveredTileCount() const noexcept { return coveredTiles[0] * coveredTiles[1]; }
};

// What the tree reads of its owner.
struct TreeOwner3D {
    int32_t order = 3;            // spline order, 3 or 4
    double dropTolerance = 1e-6;  // read by the factorisation
};

struct TreeNode3D;
using TreeNodePtr3D = NodePtr<TreeNode3D>;

struct TreeNode3D {
    const TreeOwner3D* owner = nullptr;
    int32_t depth = 0;
    // Declared before the node's arrays so that they go first, then the
    // upper child, then the lower.
    TreeNodePtr3D lower;
    TreeNodePtr3D upper;
    CellTriple boxLow{}, boxHigh{};
    CellTriple sepLow{}, sepHigh{};
    int32_t thicknessAxis = kAxisZ; // the split axis; z for a leaf
    int32_t tileCounts[2]{};
    int32_t tileCount = 0;          // T
    KVS::OwnedItems<SeparatorTile> tiles;
    KVS::OwnedItems<int32_t> tileMap; // tile index at a * tileCounts[1] + b
    uint64_t storage = 0;           // doubles the factor blocks of the subtree may take
    TileFaceCoupling faces[kFaces3D];
    // Block (k, l), l <= k, at k (k + 1) / 2 + l: (k, k) a packed triangle,
    // (k, l) count(k) rows of Pad(count(l)) doubles.
    KVS::OwnedItems<AlignedRow> tileBlocks;
    // Largest row norm of an off-diagonal factor block; the diagonal shift
    // the factorisation used for a diagonal block.
    KVS::OwnedItems<double> tileBlockNorms;
    KVS::OwnedItems<AlignedRow> tileVectors; // the tiles' parts of a vector in a pass

    bool IsLeaf() const noexcept { return !lower && !upper; }
    static int64_t BlockIndex(int32_t k, int32_t l) noexcept { return int64_t(k) * (k + 1) / 2 + l; }
    int32_t FirstAxis() const noexcept { return FirstInPlaneAxis(thicknessAxis); }
    int32_t SecondAxis() const noexcept { return SecondInPlaneAxis(thicknessAxis); }
};

// The sub-box of one tile of a node, and the in-tile offset of a position.
struct TileBox3D {
    CellTriple low, high;
    int32_t Extent(int32_t axis) const noexcept { return AxisValue(high, axis) - AxisValue(low, axis); }
};
TileBox3D TileSubBox(const TreeNode3D& node, int32_t tile) noexcept;

struct TileLocation3D {
    int32_t tile;
    int32_t offset;
};
// The tile and the in-tile offset of a position of the node's separator.
TileLocation3D LocateCoefficient(const TreeNode3D& node, CellTriple position) noexcept;

// Calls visit(position, offset) for every unknown of tile `tile` in in-tile
// order.
template <class Visit>
void ForEachTileUnknown(const TreeNode3D& node, int32_t tile, Visit&& visit)
{
    const TileBox3D box = TileSubBox(node, tile);
    const int32_t a = node.thicknessAxis, u = node.FirstAxis(), v = node.SecondAxis();
    int32_t offset = 0;
    CellTriple p{};
    for (AxisValue(p, a) = AxisValue(box.low, a); AxisValue(p, a) < AxisValue(box.high, a); ++AxisValue(p, a))
        for (AxisValue(p, u) = AxisValue(box.low, u); AxisValue(p, u) < AxisValue(box.high, u); ++AxisValue(p, u))
            for (AxisValue(p, v) = AxisValue(box.low, v); AxisValue(p, v) < AxisValue(box.high, v);
                 ++AxisValue(p, v))
                visit(static_cast<const CellTriple&>(p), offset++);
}

// Builds the node over [low, high) and its whole subtree. neighbours: the
// six face neighbours in face order; maxDepth < 0 means no limit. B sets the
// row padding the storage is measured in. KVS::EOverflow when a count or a
// size leaves its range (a separator of more than 46340 tiles),
// KVS::EOutOfMemory; a failed build frees what it made.
template <class B>
TreeNodePtr3D NewTreeNode3D(const TreeOwner3D& owner, int32_t depth, CellTriple low, CellTriple high,
                            TreeNode3D* const neighbours[kFaces3D], int32_t maxDepth);

// Numbers the tiles of [a0, a1) x [b0, b1) of the node's grid from `next` by
// a 2D nested dissection and returns the next free index.
int32_t OrderTiles(TreeNode3D& node, int32_t a0, int32_t a1, int32_t b0, int32_t b1, int32_t next) noexcept;

// Calls visit(node) for every node of the subtree in elimination order
// (post-order).
template <class Node, class Visit>
void ForEachNodePostOrder(Node& node, Visit&& visit)
{
    if (node.lower)
        ForEachNodePostOrder(*node.lower, visit);
    if (node.upper)
        ForEachNodePostOrder(*node.upper, visit);
    visit(node);
}

// n zero-initialised records (the tiles on their cache lines);
// KVS::EOverflow for a size that leaves the block range, KVS::EOutOfMemory.
template <class T>
KVS::OwnedItems<T> NewArray3D(int64_t n)
{
    if (n < 0)
        throw KVS::ERange();
    CheckedBlockBytes(n, sizeof(T));
    return KVS::OwnedItems<T>(n);
}

// Calls M(build, order, real) for both builds and the four systems, for the
// explicit instantiations of the tree's templates.
#define TESSARO_EACH_BUILD_AND_SYSTEM_3D(M)                                                                        \
    M(Sse2Build, 3, float)                                                                                         \
    M(Sse2Build, 3, double)                                                                                        \
    M(Sse2Build, 4, float)                                                                                         \
    M(Sse2Build, 4, double)                                                                                        \
    M(AvxBuild, 3, float)                                                                                          \
    M(AvxBuild, 3, double)                                                                                         \
    M(AvxBuild, 4, float)                                                                                          \
    M(AvxBuild, 4, double)
