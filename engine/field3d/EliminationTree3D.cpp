/*
 * Builds the nested dissection tree and reserves its block headers. NewTreeNode3D fills in a
 * node's box and hands it to BuildNode, which places the separator, numbers and measures its
 * tiles, recurses into the two halves and then sizes the face couplings. Descendants hold raw
 * pointers to their ancestors and read the ancestors' tile maps and counts, so a node's tiles must
 * be complete before its children are made. TileSubBox and LocateCoefficient later convert between
 * tile numbers and coordinates by the same tile ranges.
 */
#include "engine/field3d/EliminationTree3D.h"

#include <algorithm>
#include <limits>

namespace {

// Narrows a count worked out in 64 bits; a negative value is refused like one that is too large.
int32_t CheckedInt32(int64_t v)
{
    if (v < 0 || v > std::numeric_limits<int32_t>::max())
        throw KVS::EOverflow();
    return int32_t(v);
}

int32_t TilesAlong(int32_t extent)
{
    // Rounds up, so a partly filled last tile counts: 9 lines give (9 + 3) / 4 = 3 tiles, and 0
    // lines give none.
    return CheckedInt32((int64_t(extent) + kTileSide - 1) / kTileSide);
}

int32_t CheckedProduct(int32_t a, int32_t b)
{
    return CheckedInt32(int64_t(a) * b);
}

// [start, end) of tile `index` along an axis of a separator [low, high).
void TileRange(int32_t low, int32_t high, int32_t index, int32_t& start, int32_t& end) noexcept
{
    const int64_t s = int64_t(low) + int64_t(kTileSide) * index;
    start = int32_t(s);
    // Clipping to high can leave the last tile short: over [10, 17), tile 1 is [14, 17).
    end = int32_t(std::min<int64_t>(high, s + kTileSide));
}

// The split axis: the longest, ties going to x, then y, then z.
int32_t LongestAxis(int64_t ez, int64_t ey, int64_t ex) noexcept
{
    if (ex >= ey && ex >= ez)
        return kAxisX;
    if (ey >= ez)
        return kAxisY;
    return kAxisZ;
}

// The face of the node on the low or the high side of an axis.
int32_t FaceOf(int32_t axis, bool high) noexcept
{
    // Must agree with FaceNormalAxis and FaceIsHigh: y on its high side gives 2 + 1 = 3.
    const int32_t base = axis == kAxisX ? 0 : axis == kAxisY ? 2 : 4;
    return base + (high ? 1 : 0);
}

// Finds the window of neighbour tiles that the node's box, widened by the coupling reach w, can
// touch, and reserves one block header and one norm for each pair of a covered tile and an own
// tile. Needs the tile counts of both nodes.
template <class B>
void SizeFace(TreeNode3D& node, int32_t f, int32_t w)
{
    TileFaceCoupling& face = node.faces[f];
    const TreeNode3D& n = *face.neighbour;
    const int32_t axes[2] = {FirstInPlaneAxis(FaceNormalAxis(f)), SecondInPlaneAxis(FaceNormalAxis(f))};
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t axis = axes[i];
        const int64_t nLow = AxisValue(n.sepLow, axis), nHigh = AxisValue(n.sepHigh, axis);
        int64_t low = std::max<int64_t>(int64_t(AxisValue(node.boxLow, axis)) - w, nLow);
        int64_t high = std::min<int64_t>(int64_t(AxisValue(node.boxHigh, axis)) + w, nHigh);
        // The window must begin on a whole neighbour tile, because CoveredRow and CoveredColumn
        // count in tiles from it. With a neighbour over [0, 40), a box side [11, 20) and w = 2,
        // the window [9, 22) becomes [8, 22), which is 4 tiles and so ends at 24.
        low -= (low - nLow) % kTileSide;
        const int32_t covered = CheckedInt32((std::max<int64_t>(high - low, 0) + kTileSide - 1) / kTileSide);
        high = std::min<int64_t>(low + int64_t(kTileSide) * covered, nHigh);
        face.overlapLow[i] = int32_t(low);
        face.overlapHigh[i] = int32_t(high);
        face.neighbourLow[i] = int32_t(nLow);
        face.neighbourHigh[i] = int32_t(nHigh);
        face.coveredTiles[i] = covered;
    }
    face.blockCount = CheckedProduct(CheckedProduct(face.coveredTiles[0], face.coveredTiles[1]), node.tileCount);
    face.blocks = NewArray3D<AlignedRow>(face.blockCount);
    face.blockNorms = NewArray3D<double>(face.blockCount);
    uint64_t neighbourUnknowns = 0, ownPadded = 0;
    for (int32_t p = 0; p < face.CoveredTileCount(); ++p) {
        const int32_t m = n.tileMap[int64_t(face.CoveredRow(p)) * n.tileCounts[1] + face.CoveredColumn(p)];
        neighbourUnknowns = CheckedSum(neighbourUnknowns, uint64_t(n.tiles[m].count));
    }
    for (int32_t k = 0; k < node.tileCount; ++k)
        ownPadded = CheckedSum(ownPadded, PadRow<B>(uint64_t(node.tiles[k].count)));
    // Block (p, k) takes count(p) x Pad(count(k)) doubles, so the sum over all pairs is the
    // product of the two sums.
    node.storage += CheckedMul(neighbourUnknowns, ownPadded);
}

template <class B>
void BuildNode(TreeNode3D& node, TreeNode3D* const neighbours[kFaces3D], int32_t maxDepth)
{
    const int32_t w = node.owner->order - 1;
    node.sepLow = node.boxLow;
    node.sepHigh = node.boxHigh;
    for (int32_t f = 0; f < kFaces3D; ++f)
        node.faces[f].neighbour = neighbours[f];

    int64_t extents[3];
    for (int32_t axis = 0; axis < 3; ++axis)
        extents[axis] = int64_t(AxisValue(node.boxHigh, axis)) - AxisValue(node.boxLow, axis);
    const int32_t axis = LongestAxis(extents[kAxisZ], extents[kAxisY], extents[kAxisX]);
    // An extent of 3 w is the least that leaves both halves w layers: with w = 2 and the range [0,
    // 6), cut is 2, the separator [2, 4), and the halves [0, 2) and [4, 6).
    const bool split = extents[axis] >= 3 * int64_t(w) && (maxDepth < 0 || node.depth < maxDepth);
    int32_t cut = 0;
    if (split) {
        node.thicknessAxis = axis;
        cut = int32_t(AxisValue(node.boxLow, axis) + (extents[axis] - w) / 2);
        AxisValue(node.sepLow, axis) = cut;
        AxisValue(node.sepHigh, axis) = cut + w;
    } else {
        node.thicknessAxis = kAxisZ;
    }

    const int32_t u = node.FirstAxis(), v = node.SecondAxis(), a = node.thicknessAxis;
    node.tileCounts[0] = TilesAlong(AxisValue(node.sepHigh, u) - AxisValue(node.sepLow, u));
    node.tileCounts[1] = TilesAlong(AxisValue(node.sepHigh, v) - AxisValue(node.sepLow, v));
    const int32_t t = CheckedProduct(node.tileCounts[0], node.tileCounts[1]);
    // The range check is on t (t + 1), before the halving, so 46340 tiles with a product of
    // 2147441940 still pass and 46341 do not.
    const int32_t pairs = CheckedInt32(int64_t(t) * (int64_t(t) + 1)) / 2;
    node.tileCount = t;
    node.tileMap = NewArray3D<int32_t>(t);
    node.tiles = NewArray3D<SeparatorTile>(t);
    OrderTiles(node, 0, node.tileCounts[0], 0, node.tileCounts[1], 0);
    node.tileBlocks = NewArray3D<AlignedRow>(pairs);
    node.tileBlockNorms = NewArray3D<double>(pairs);
    node.tileVectors = NewArray3D<AlignedRow>(t);

    const int32_t thickness = AxisValue(node.sepHigh, a) - AxisValue(node.sepLow, a);
    uint64_t earlierPadded = 0;
    for (int32_t k = 0; k < t; ++k) {
        SeparatorTile& tile = node.tiles[k];
        int32_t s1, e1, s2, e2;
        TileRange(AxisValue(node.sepLow, u), AxisValue(node.sepHigh, u), tile.a, s1, e1);
        TileRange(AxisValue(node.sepLow, v), AxisValue(node.sepHigh, v), tile.b, s2, e2);
        tile.count = CheckedProduct(CheckedProduct(e1 - s1, e2 - s2), thickness);
        const uint64_t count = uint64_t(tile.count);
        // The off-diagonal blocks of tile k have count(k) rows of Pad(count(l)) doubles for each l
        // < k. earlierPadded is the sum of those row lengths, so tile k joins it after its own
        // use.
        node.storage += CheckedMul(count, earlierPadded);
        node.storage += PackedFrontSize<B>(count);
        earlierPadded = CheckedSum(earlierPadded, PadRow<B>(count));
    }

    if (split) {
        TreeNode3D* lowerFaces[kFaces3D];
        TreeNode3D* upperFaces[kFaces3D];
        std::copy(neighbours, neighbours + kFaces3D, lowerFaces);
        std::copy(neighbours, neighbours + kFaces3D, upperFaces);
        // Each half sees this separator on the side of the cut and inherits the other five faces,
        // which is how a face comes to name the nearest ancestor. The children keep this node's
        // address, so it must not move while they use it.
        lowerFaces[FaceOf(axis, true)] = &node;
        upperFaces[FaceOf(axis, false)] = &node;
        CellTriple lowerHigh = node.boxHigh, upperLow = node.boxLow;
        AxisValue(lowerHigh, axis) = cut;
        AxisValue(upperLow, axis) = cut + w;
        node.lower = NewTreeNode3D<B>(*node.owner, node.depth + 1, node.boxLow, lowerHigh, lowerFaces, maxDepth);
        node.upper = NewTreeNode3D<B>(*node.owner, node.depth + 1, upperLow, node.boxHigh, upperFaces, maxDepth);
    }
    for (int32_t f = 0; f < kFaces3D; ++f)
        if (node.faces[f].neighbour)
            SizeFace<B>(node, f, w);
    if (node.lower)
        node.storage += node.lower->storage;
    if (node.upper)
        node.storage += node.upper->storage;
}

// Keeps tiles and tileMap inverse to each other; count stays 0 until BuildNode measures the tile.
void NumberTile(TreeNode3D& node, int32_t a, int32_t b, int32_t index) noexcept
{
    SeparatorTile& tile = node.tiles[index];
    tile.a = a;
    tile.b = b;
    tile.lock.store(0, std::memory_order_relaxed);
    tile.count = 0;
    node.tileMap[int64_t(a) * node.tileCounts[1] + b] = index;
}

} // namespace

template <class B>
TreeNodePtr3D NewTreeNode3D(const TreeOwner3D& owner, int32_t depth, CellTriple low, CellTriple high,
                            TreeNode3D* const neighbours[kFaces3D], int32_t maxDepth)
{
    TreeNodePtr3D node = KVS::MakeOwned<TreeNode3D>();
    node->owner = &owner;
    node->depth = depth;
    node->boxLow = low;
    node->boxHigh = high;
    // BuildNode reads the owner, depth and box set above, so they must come first.
    BuildNode<B>(*node, neighbours, maxDepth);
    return node;
}

template TreeNodePtr3D NewTreeNode3D<Sse2Build>(const TreeOwner3D&, int32_t, CellTriple, CellTriple,
                                                TreeNode3D* const[kFaces3D], int32_t);
template TreeNodePtr3D NewTreeNode3D<AvxBuild>(const TreeOwner3D&, int32_t, CellTriple, CellTriple,
                                               TreeNode3D* const[kFaces3D], int32_t);

// Numbers the parts on both sides of a two-tile strip first and the strip last. On a 6 x 6 grid a
// is cut at c = 2: rows [0, 2) take indices 0 to 11 and rows [4, 6) take 12 to 23. The strip [2,
// 4) is then cut along b, its ends taking 24 to 31 and the 2 x 2 centre 32 to 35.
int32_t OrderTiles(TreeNode3D& node, int32_t a0, int32_t a1, int32_t b0, int32_t b1, int32_t next) noexcept
{
    const int32_t na = a1 - a0, nb = b1 - b0;
    int32_t ka0 = a0, ka1 = a1, kb0 = b0, kb1 = b1; // the kept strips
    const auto splitA = [&]() {
        // Fewer than 6 tiles stay whole, so each part beside a strip is at least 2 tiles wide.
        if (ka1 - ka0 < 6)
            return;
        const int32_t c = ka0 + (ka1 - ka0 - 2) / 2;
        next = OrderTiles(node, ka0, c, kb0, kb1, next);
        next = OrderTiles(node, c + 2, ka1, kb0, kb1, next);
        ka0 = c;
        ka1 = c + 2;
    };
    const auto splitB = [&]() {
        if (kb1 - kb0 < 6)
            return;
        const int32_t m = kb0 + (kb1 - kb0 - 2) / 2;
        next = OrderTiles(node, ka0, ka1, kb0, m, next);
        next = OrderTiles(node, ka0, ka1, m + 2, kb1, next);
        kb0 = m;
        kb1 = m + 2;
    };
    // The longer side is cut first and runs in the outer loop. The second cut sees just the strip
    // kept by the first, as both lambdas change the same bounds.
    if (na < nb) {
        splitB();
        splitA();
        for (int32_t b = kb0; b < kb1; ++b)
            for (int32_t a = ka0; a < ka1; ++a)
                NumberTile(node, a, b, next++);
    } else {
        splitA();
        splitB();
        for (int32_t a = ka0; a < ka1; ++a)
            for (int32_t b = kb0; b < kb1; ++b)
                NumberTile(node, a, b, next++);
    }
    return next;
}

TileBox3D TileSubBox(const TreeNode3D& node, int32_t tile) noexcept
{
    const SeparatorTile& t = node.tiles[tile];
    TileBox3D box{node.sepLow, node.sepHigh};
    const int32_t u = node.FirstAxis(), v = node.SecondAxis();
    TileRange(AxisValue(node.sepLow, u), AxisValue(node.sepHigh, u), t.a, AxisValue(box.low, u),
              AxisValue(box.high, u));
    TileRange(AxisValue(node.sepLow, v), AxisValue(node.sepHigh, v), t.b, AxisValue(box.low, v),
              AxisValue(box.high, v));
    return box;
}

TileLocation3D LocateCoefficient(const TreeNode3D& node, CellTriple position) noexcept
{
    const int32_t a = node.thicknessAxis, u = node.FirstAxis(), v = node.SecondAxis();
    // The position must lie in the node's separator, or the tile map is read outside its range.
    const int32_t ta = (AxisValue(position, u) - AxisValue(node.sepLow, u)) / kTileSide;
    const int32_t tb = (AxisValue(position, v) - AxisValue(node.sepLow, v)) / kTileSide;
    const int32_t tile = node.tileMap[int64_t(ta) * node.tileCounts[1] + tb];
    const TileBox3D box = TileSubBox(node, tile);
    const int32_t t = AxisValue(position, a) - AxisValue(box.low, a);
    const int32_t i = AxisValue(position, u) - AxisValue(box.low, u);
    const int32_t j = AxisValue(position, v) - AxisValue(box.low, v);
    // Gives the order of ForEachTileUnknown. The strides are the tile's own extents, which may be
    // below 4 at the edge: t = 1, i = 1, j = 2 in a tile of 3 x 4 lines gives (1 x 3 + 1) x 4 + 2
    // = 18.
    const int32_t offset = (t * box.Extent(u) + i) * box.Extent(v) + j;
    return {tile, offset};
}
