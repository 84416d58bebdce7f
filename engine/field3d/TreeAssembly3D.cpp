/*
 * Copies the matrix entries that belong to one separator node into the node's dense tile and face
 * blocks. Two unknowns are taken as coupled when they lie at most w = order - 1 apart on each
 * axis, and the loops over the partner unknown are clipped to that reach. Pairs inside the node go
 * to the lower triangle of its tile blocks; pairs with a neighbour's separator go to face blocks
 * kept with this node. Uncoupled entries are never written, so they rest on Resize clearing a
 * block.
 */
#include "engine/field3d/TreeAssembly3D.h"

#include <algorithm>

namespace {

// [max(c - w, lo), min(c + w + 1, hi)) along one axis.
struct Reach {
    int32_t begin, end;
};

Reach ReachOf(int32_t c, int32_t w, int32_t lo, int32_t hi) noexcept
{
    // The sums are taken in 64 bits so that cells near the int32_t limits cannot wrap. For c = 5,
    // w = 3 and the range [0, 7) the result is [2, 7). A range out of reach gives begin >= end,
    // which the loops take as empty.
    return {int32_t(std::max<int64_t>(int64_t(c) - w, lo)), int32_t(std::min<int64_t>(int64_t(c) + w + 1, hi))};
}

// Every unknown v of tile k coupled to u, with its in-tile offset.
template <class Visit>
void ForEachCoupledInTile(const TreeNode3D& node, int32_t k, CellTriple u, int32_t w, Visit&& visit)
{
    const TileBox3D box = TileSubBox(node, k);
    const int32_t a = node.thicknessAxis, s = node.FirstAxis(), t = node.SecondAxis();
    const Reach ra = ReachOf(AxisValue(u, a), w, AxisValue(box.low, a), AxisValue(box.high, a));
    const Reach rs = ReachOf(AxisValue(u, s), w, AxisValue(box.low, s), AxisValue(box.high, s));
    const Reach rt = ReachOf(AxisValue(u, t), w, AxisValue(box.low, t), AxisValue(box.high, t));
    const int32_t es = box.Extent(s), et = box.Extent(t);
    CellTriple v{};
    for (AxisValue(v, a) = ra.begin; AxisValue(v, a) < ra.end; ++AxisValue(v, a))
        for (AxisValue(v, s) = rs.begin; AxisValue(v, s) < rs.end; ++AxisValue(v, s))
            for (AxisValue(v, t) = rt.begin; AxisValue(v, t) < rt.end; ++AxisValue(v, t)) {
                // Row-major with the thickness axis outermost: for es = 4, et = 8 and v at (1, 2,
                // 3) from the low corner it is (1 * 4 + 2) * 8 + 3 = 51. It has to agree with the
                // numbering of ForEachTileUnknown, because the diagonal block compares the two.
                const int32_t offset = ((AxisValue(v, a) - AxisValue(box.low, a)) * es +
                                        (AxisValue(v, s) - AxisValue(box.low, s))) *
                                           et +
                                       (AxisValue(v, t) - AxisValue(box.low, t));
                visit(static_cast<const CellTriple&>(v), offset);
            }
}

template <class B, class System>
void AssembleTileBlocks(TreeNode3D& node, const System& system, int32_t w)
{
    for (int32_t j = 0; j < node.tileCount; ++j) {
        const SeparatorTile& tj = node.tiles[j];
        // As long as w does not exceed the tile side, coupled unknowns lie in the 3 by 3 tiles
        // around j. Blocks toward tiles farther off get no storage here.
        for (int32_t ga = std::max(0, tj.a - 1); ga < std::min(tj.a + 2, node.tileCounts[0]); ++ga)
            for (int32_t gb = std::max(0, tj.b - 1); gb < std::min(tj.b + 2, node.tileCounts[1]); ++gb) {
                const int32_t k = node.tileMap[int64_t(ga) * node.tileCounts[1] + gb];
                // Only the lower triangle is stored; this pair is filled when j reaches the larger
                // index.
                if (k > j)
                    continue;
                AlignedRow& block = node.tileBlocks[TreeNode3D::BlockIndex(j, k)];
                const int32_t countK = node.tiles[k].count;
                if (k == j) {
                    block.Resize(PackedFrontSize<B>(uint64_t(tj.count)), B::kAlign);
                    ForEachTileUnknown(node, j, [&](CellTriple u, int32_t i) {
                        double* row = block.data + PackedRowStart(B::kPad, i);
                        ForEachCoupledInTile(node, k, u, w, [&](CellTriple v, int32_t o) {
                            // Packed row i ends at its diagonal entry, so a write with o > i would
                            // run past the row.
                            if (o <= i)
                                row[o] = system.MatrixEntry(u, v);
                        });
                    });
                } else {
                    // Rows belong to tile j and columns to tile k; readers must derive the same
                    // padded stride from tile k's count.
                    const uint64_t stride = PadRow<B>(uint64_t(countK));
                    block.Resize(CheckedMul(uint64_t(tj.count), stride), B::kAlign);
                    ForEachTileUnknown(node, j, [&](CellTriple u, int32_t i) {
                        double* row = block.data + uint64_t(i) * stride;
                        ForEachCoupledInTile(node, k, u, w,
                                             [&](CellTriple v, int32_t o) { row[o] = system.MatrixEntry(u, v); });
                    });
                }
            }
    }
}

template <class B, class System>
void AssembleFace(TreeNode3D& node, int32_t f, const System& system, int32_t w)
{
    TileFaceCoupling& face = node.faces[f];
    const TreeNode3D& n = *face.neighbour;
    const int32_t normal = FaceNormalAxis(f);
    const int32_t axes[2] = {FirstInPlaneAxis(normal), SecondInPlaneAxis(normal)};
    // The separator's unknowns within w of the face.
    CellTriple lo = node.sepLow, hi = node.sepHigh;
    if (FaceIsHigh(f)) {
        // boxHigh is exclusive: with boxHigh = 20 and w = 3 the first unknown that reaches cell 20
        // is 17. A separator that lies farther away leaves lo >= hi, and the face gets no block.
        const int64_t nearFace = int64_t(AxisValue(node.boxHigh, normal)) - w;
        AxisValue(lo, normal) = int32_t(std::max<int64_t>(AxisValue(lo, normal), nearFace));
    } else {
        // The mirror case: with boxLow = 10 and w = 3 the unknowns up to 12 reach cell 9.
        const int64_t nearFace = int64_t(AxisValue(node.boxLow, normal)) + w;
        AxisValue(hi, normal) = int32_t(std::min<int64_t>(AxisValue(hi, normal), nearFace));
    }
    for (int32_t z = lo.z; z < hi.z; ++z)
        for (int32_t y = lo.y; y < hi.y; ++y)
            for (int32_t x = lo.x; x < hi.x; ++x) {
                const CellTriple u{z, y, x};
                const TileLocation3D own = LocateCoefficient(node, u);
                const uint64_t stride = PadRow<B>(uint64_t(node.tiles[own.tile].count));
                const Reach rn =
                    ReachOf(AxisValue(u, normal), w, AxisValue(n.sepLow, normal), AxisValue(n.sepHigh, normal));
                const Reach r0 = ReachOf(AxisValue(u, axes[0]), w, face.overlapLow[0], face.overlapHigh[0]);
                const Reach r1 = ReachOf(AxisValue(u, axes[1]), w, face.overlapLow[1], face.overlapHigh[1]);
                CellTriple v{};
                for (AxisValue(v, normal) = rn.begin; AxisValue(v, normal) < rn.end; ++AxisValue(v, normal))
                    for (AxisValue(v, axes[0]) = r0.begin; AxisValue(v, axes[0]) < r0.end; ++AxisValue(v, axes[0]))
                        for (AxisValue(v, axes[1]) = r1.begin; AxisValue(v, axes[1]) < r1.end;
                             ++AxisValue(v, axes[1])) {
                            // p counts the covered tiles row by row: tile row 2, column 1 of a
                            // face with three covered columns is 2 * 3 + 1 = 7. The overlap must
                            // begin on a tile boundary of the neighbour, or one p would mix two of
                            // its tiles.
                            const int32_t p =
                                ((AxisValue(v, axes[0]) - face.overlapLow[0]) / kTileSide) * face.coveredTiles[1] +
                                (AxisValue(v, axes[1]) - face.overlapLow[1]) / kTileSide;
                            const TileLocation3D theirs = LocateCoefficient(n, v);
                            AlignedRow& block = face.blocks[int64_t(p) * node.tileCount + own.tile];
                            if (!block.data)
                                block.Resize(CheckedMul(uint64_t(n.tiles[theirs.tile].count), stride), B::kAlign);
                            // The neighbour's unknown picks the row and the node's own unknown the
                            // column, so the stride comes from the own tile's count.
                            block.data[uint64_t(theirs.offset) * stride + uint64_t(own.offset)] =
                                system.MatrixEntry(u, v);
                        }
            }
}

} // namespace

template <class B, int Order, class Real>
void AssembleNode3D(TreeNode3D& node, const FieldSystem3D<Order, Real>& system)
{
    // Order 4 gives w = 3, so an unknown couples with at most 7 * 7 * 7 unknowns, itself included.
    const int32_t w = node.owner->order - 1;
    AssembleTileBlocks<B>(node, system, w);
    // The substitution gathers straight into these vectors and allocates nothing itself, so they
    // must have their full length here.
    for (int32_t k = 0; k < node.tileCount; ++k)
        node.tileVectors[k].Resize(uint64_t(node.tiles[k].count), B::kAlign);
    for (int32_t f = 0; f < kFaces3D; ++f) {
        node.faces[f].active = node.faces[f].neighbour ? 1 : 0;
        if (node.faces[f].active)
            AssembleFace<B>(node, f, system, w);
    }
}

#define TESSARO_ASSEMBLE_NODE_3D(B, O, R) \
    template void AssembleNode3D<B, O, R>(TreeNode3D&, const FieldSystem3D<O, R>&);
TESSARO_EACH_BUILD_AND_SYSTEM_3D(TESSARO_ASSEMBLE_NODE_3D)
