/*
 * Solves with the finished factor by walking the tree: children before their node in the forward
 * pass, node before its children in the backward pass. Each node copies its unknowns from the flat
 * input into its tile vectors, works there and copies them to the output. Nodes exchange values
 * through the tile vectors of their face neighbours, so these are state shared by the whole tree,
 * and two substitutions must not run on one tree at once.
 */
#include "engine/field3d/TreeSubstitution3D.h"

#include "engine/solver/PackedFront.h"

namespace {

template <int Order, class Real>
void Gather(TreeNode3D& node, const FieldSystem3D<Order, Real>& system, const double* in)
{
    for (int32_t k = 0; k < node.tileCount; ++k) {
        double* x = node.tileVectors[k].data;
        // The in-tile offset o is also the row and column number inside the blocks, so the kernels
        // can run on x directly.
        ForEachTileUnknown(node, k, [&](CellTriple p, int32_t o) { x[o] = in[system.FlatIndex(p)]; });
    }
}

template <int Order, class Real>
void Scatter(const TreeNode3D& node, const FieldSystem3D<Order, Real>& system, double* out)
{
    for (int32_t k = 0; k < node.tileCount; ++k) {
        const double* x = node.tileVectors[k].data;
        ForEachTileUnknown(node, k, [&](CellTriple p, int32_t o) { out[system.FlatIndex(p)] = x[o]; });
    }
}

// Calls step(x_m of the neighbour, count(m), block rows, own tile k) for
// every present block (p, k) of an active face.
template <class Step>
void ForEachFaceBlock(TreeNode3D& node, Step&& step)
{
    for (TileFaceCoupling& f : node.faces) {
        if (!f.active)
            continue;
        TreeNode3D& n = *f.neighbour;
        for (int32_t p = 0; p < f.CoveredTileCount(); ++p) {
            // Turns the p-th covered tile of the face into the neighbour's own tile number; p
            // itself only indexes the face's blocks.
            const int32_t m = n.tileMap[int64_t(f.CoveredRow(p)) * n.tileCounts[1] + f.CoveredColumn(p)];
            for (int32_t k = 0; k < node.tileCount; ++k)
                if (const double* block = f.blocks[int64_t(p) * node.tileCount + k].data)
                    step(n.tileVectors[m].data, n.tiles[m].count, block, k);
        }
    }
}

// Calls step(x_l, count(l), block rows, row stride) for every present block
// (k, l) toward an earlier tile l.
template <class B, class Step>
void ForEachEarlierBlock(TreeNode3D& node, int32_t k, Step&& step)
{
    for (int32_t l = 0; l < k; ++l)
        if (const double* block = node.tileBlocks[TreeNode3D::BlockIndex(k, l)].data)
            step(node.tileVectors[l].data, node.tiles[l].count, block, PadRow<B>(uint64_t(node.tiles[l].count)));
}

} // namespace

template <class B, int Order, class Real>
void ForwardSubtree3D(TreeNode3D& node, const FieldSystem3D<Order, Real>& system, const double* in, double* out)
{
    // Gathered before the children run, because they subtract their face contributions from the
    // vectors of their neighbours; a later copy would wipe these out.
    Gather(node, system, in);
    if (node.lower)
        ForwardSubtree3D<B>(*node.lower, system, in, out);
    if (node.upper)
        ForwardSubtree3D<B>(*node.upper, system, in, out);
    for (int32_t k = 0; k < node.tileCount; ++k) {
        double* xk = node.tileVectors[k].data;
        const int32_t count = node.tiles[k].count;
        ForEachEarlierBlock<B>(node, k, [&](const double* xl, int32_t countL, const double* block, uint64_t stride) {
            // Each row takes off the product of L(k, l) with the already solved tile l, which is
            // why k rises.
            for (int32_t r = 0; r < count; ++r)
                xk[r] += B::NegDot(xl, block + uint64_t(r) * stride, countL);
        });
        const double* diagonal = node.tileBlocks[TreeNode3D::BlockIndex(k, k)].data;
        // Rows rise because row r needs the solved entries before it. With L rows (2) and (1, 1)
        // and input (4, 3) the results are 4 / 2 = 2 and 3 - 1 * 2 = 1.
        for (int32_t r = 0; r < count; ++r)
            B::OffDiagonal(xk, diagonal + PackedRowStart(B::kPad, r), r);
    }
    // Runs after all tiles are solved and carries their effect into the neighbours, which must
    // still be unsolved at this point.
    ForEachFaceBlock(node, [&](double* xm, int32_t countM, const double* block, int32_t k) {
        const int32_t count = node.tiles[k].count;
        const uint64_t stride = PadRow<B>(uint64_t(count));
        const double* xk = node.tileVectors[k].data;
        for (int32_t r = 0; r < countM; ++r)
            xm[r] += B::NegDot(xk, block + uint64_t(r) * stride, count);
    });
    Scatter(node, system, out);
}

template <class B, int Order, class Real>
void BackwardSubtree3D(TreeNode3D& node, const FieldSystem3D<Order, Real>& system, const double* in, double* out)
{
    Gather(node, system, in);
    // The transposed use of the face blocks: row r, scaled by the neighbour's value xm[r], is
    // taken off xk. The neighbours must therefore be solved already, the reverse of the forward
    // pass.
    ForEachFaceBlock(node, [&](const double* xm, int32_t countM, const double* block, int32_t k) {
        const int32_t count = node.tiles[k].count;
        const uint64_t stride = PadRow<B>(uint64_t(count));
        double* xk = node.tileVectors[k].data;
        for (int32_t r = 0; r < countM; ++r)
            B::SubScaled(xk, block + uint64_t(r) * stride, xm[r], count);
    });
    for (int32_t k = node.tileCount - 1; k >= 0; --k) {
        double* xk = node.tileVectors[k].data;
        const int32_t count = node.tiles[k].count;
        const double* diagonal = node.tileBlocks[TreeNode3D::BlockIndex(k, k)].data;
        // Descends because each solved entry is removed from those before it. With L rows (2) and
        // (1, 1) and input (2, 1) the last entry is 1 and the first (2 - 1 * 1) / 2 = 0.5.
        for (int32_t r = count - 1; r >= 0; --r)
            B::DivideEliminate(xk, diagonal + PackedRowStart(B::kPad, r), r);
        // Once tile k is solved its share is pushed to the earlier tiles, so each tile is complete
        // when the descending loop reaches it.
        ForEachEarlierBlock<B>(node, k, [&](double* xl, int32_t countL, const double* block, uint64_t stride) {
            for (int32_t r = count - 1; r >= 0; --r)
                B::SubScaled(xl, block + uint64_t(r) * stride, xk[r], countL);
        });
    }
    // The children come last, since their face blocks read the values this node has just solved.
    if (node.upper)
        BackwardSubtree3D<B>(*node.upper, system, in, out);
    if (node.lower)
        BackwardSubtree3D<B>(*node.lower, system, in, out);
    Scatter(node, system, out);
}

#define TESSARO_SUBSTITUTION_3D(B, O, R)                                                                            \
    template void ForwardSubtree3D<B, O, R>(TreeNode3D&, const FieldSystem3D<O, R>&, const double*, double*);      \
    template void BackwardSubtree3D<B, O, R>(TreeNode3D&, const FieldSystem3D<O, R>&, const double*, double*);
TESSARO_EACH_BUILD_AND_SYSTEM_3D(TESSARO_SUBSTITUTION_3D)
