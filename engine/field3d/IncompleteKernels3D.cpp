/*
 * Carries out the dense block steps of the incomplete Cholesky factorisation: factor a diagonal
 * block, solve the blocks under it, and apply their products to later blocks. For a column c,
 * SolveFaceRow has to run before UpdateFaceRow or UpdateFacePair, which read the blocks and norms
 * it leaves behind. An update whose norm bound is within the tolerance is skipped and its bound
 * added to the shift of the tiles concerned. That addition takes the tile's lock, so threads can
 * share a tile.
 */
#include "engine/field3d/IncompleteKernels3D.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/spline/EngineExceptions.h"
#include "engine/solver/FrontJob.h"

namespace {

// Held for one addition only, so it spins without yielding.
class TileLock {
public:
    explicit TileLock(SeparatorTile& tile) noexcept : lock_(tile.lock)
    {
        for (;;) {
            // Reset for each try, because a failed exchange stores the value it saw here, and the
            // next try could then swap 1 for 1 and enter a held lock. The acquire pairs with the
            // release in the destructor.
            int32_t expected = 0;
            if (lock_.compare_exchange_weak(expected, 1, std::memory_order_acquire))
                return;
        }
    }
    ~TileLock() { lock_.exchange(0, std::memory_order_release); }
    TileLock(const TileLock&) = delete;
    TileLock& operator=(const TileLock&) = delete;

private:
    std::atomic<int32_t>& lock_;
};

template <class B>
uint64_t Stride(int32_t columns) noexcept
{
    return PadRow<B>(uint64_t(columns));
}

double* PackedRow(double* block, int32_t pad, int32_t i) noexcept
{
    return block + PackedRowStart(pad, i);
}

// Tile t of a neighbour at covered position p of face f.
int32_t CoveredTile(const TileFaceCoupling& f, int32_t p) noexcept
{
    const TreeNode3D& n = *f.neighbour;
    return n.tileMap[int64_t(f.CoveredRow(p)) * n.tileCounts[1] + f.CoveredColumn(p)];
}

// A block left unallocated has null data, but SolveOffDiagonalBlock gives it norm 0, so the bound
// test in the update steps returns before the rows are read.
UpdateFactor3D FaceFactor(TileFaceCoupling& f, int32_t p, int32_t c, int32_t tileCount) noexcept
{
    const int64_t index = int64_t(p) * tileCount + c;
    const int32_t t = CoveredTile(f, p);
    SeparatorTile& tile = f.neighbour->tiles[t];
    return {f.blocks[index].data, f.blockNorms[index], &tile, tile.count};
}

UpdateFactor3D NodeFactor(TreeNode3D& node, int32_t row, int32_t c) noexcept
{
    const int64_t index = TreeNode3D::BlockIndex(row, c);
    SeparatorTile& tile = node.tiles[row];
    return {node.tileBlocks[index].data, node.tileBlockNorms[index], &tile, tile.count};
}

} // namespace

DropRule3D::DropRule3D(double dropTolerance) noexcept : tolerance(dropTolerance)
{
    // The power of two puts a bound equal to the tolerance between 2^63 and 2^64 quanta: for 1e-6,
    // ilogb gives -20 and the scale is 2^83. The cap of 1000 keeps ldexp finite for tiny
    // tolerances. Tolerance 0 needs no scale, since no positive bound is dropped then.
    if (dropTolerance > 0 && std::isfinite(dropTolerance))
        quantaPerUnit = std::ldexp(1.0, std::min(63 - std::ilogb(dropTolerance), 1000));
}

// Reads the sum without the lock, so it has to wait until the updates that may add to this tile
// are finished.
double DropRule3D::Shift(const SeparatorTile& tile) const noexcept
{
    return double(tile.shiftQuanta) / quantaPerUnit;
}

void DropRule3D::AddToShift(SeparatorTile& tile, double bound) const noexcept
{
    // Whole quanta give the same total in whatever order threads arrive, which a floating sum
    // would not guarantee. Converting before the lock keeps the hold short.
    const auto quanta = static_cast<unsigned __int128>(bound * quantaPerUnit);
    TileLock hold(tile);
    tile.shiftQuanta += quanta;
}

template <class B>
void FactorDiagonalBlock(double* block, double shift, int32_t n)
{
    // Row i is solved against the finished rows above it from left to right, since entry j depends
    // on the entries before it, and its pivot comes last. A failure leaves the block partly
    // overwritten.
    for (int32_t i = 0; i < n; ++i) {
        double* row = PackedRow(block, B::kPad, i);
        for (int32_t j = 0; j < i; ++j)
            B::OffDiagonal(row, PackedRow(block, B::kPad, j), j);
        if (ShiftedKernels<B>::PivotShifted(row, shift, i))
            throw GTSR::Exeptions::ECalcImpossible(GTSR::Exeptions::kNoPositivePivot);
    }
}

template <class B>
double SolveOffDiagonalBlock(double* block, const double* pivot, int32_t count, int32_t n) noexcept
{
    double norm = 0.0;
    if (!block)
        return norm;
    const uint64_t stride = Stride<B>(count);
    for (int32_t i = 0; i < n; ++i) {
        double* row = block + uint64_t(i) * stride;
        for (int32_t j = 0; j < count; ++j)
            B::OffDiagonal(row, pivot + PackedRowStart(B::kPad, j), j);
        ShiftedKernels<B>::MaxNorm(&norm, row, count);
    }
    return norm;
}

template <class B>
void UpdateDiagonalBlock(double* target, SeparatorTile& tile, const double* l, double x, int32_t a, int32_t n,
                         const DropRule3D& rule) noexcept
{
    const double bound = x * x;
    // With tolerance 1e-6, x = 5e-4 gives bound 2.5e-7: the update is skipped and 2.5e-7 goes to
    // the tile's shift. x = 2e-3 gives 4e-6 and is carried out.
    if (rule.tolerance >= bound) {
        if (x > 0)
            rule.AddToShift(tile, bound);
        return;
    }
    const uint64_t stride = Stride<B>(a);
    for (int32_t i = 0; i < n; ++i) {
        const double* li = l + uint64_t(i) * stride;
        double* row = PackedRow(target, B::kPad, i);
        {
            DotBatch<B> batch(li, a);
            for (int32_t j = 0; j < i; ++j)
                batch.Add(l + uint64_t(j) * stride, &row[j]);
        }
        row[i] += B::NegSq(li, a);
    }
}

template <class B>
void UpdateBlock(AlignedRow& target, int32_t a, const UpdateFactor3D& l1, const UpdateFactor3D& l2,
                 const DropRule3D& rule)
{
    const double bound = l1.norm * l2.norm;
    if (rule.tolerance >= bound) {
        // The dropped block has a mirror image across the diagonal, so both tiles take the bound.
        // The locks are taken one after the other, not nested, so threads holding the tiles in
        // swapped order cannot deadlock.
        if (bound > 0) {
            rule.AddToShift(*l1.tile, bound);
            rule.AddToShift(*l2.tile, bound);
        }
        return;
    }
    const uint64_t targetStride = Stride<B>(l1.rowCount);
    // Allocated at the first update that is kept. l2 supplies the target's rows and l1 its
    // columns.
    if (!target.data)
        target.Resize(CheckedMul(uint64_t(l2.rowCount), targetStride), B::kAlign);
    const uint64_t stride = Stride<B>(a);
    for (int32_t i = 0; i < l2.rowCount; ++i) {
        double* row = target.data + uint64_t(i) * targetStride;
        DotBatch<B> batch(l2.rows + uint64_t(i) * stride, a);
        for (int32_t j = 0; j < l1.rowCount; ++j)
            batch.Add(l1.rows + uint64_t(j) * stride, &row[j]);
    }
}

template <class B>
void SolveFaceRow(TreeNode3D& node, int32_t c, int32_t r, TileFaceCoupling& f, const DropRule3D& rule)
{
    const int32_t tiles = node.tileCount;
    const int32_t p = r - tiles;
    const int64_t index = int64_t(p) * tiles + c;
    const int32_t sizeC = node.tiles[c].count;
    const int32_t t = CoveredTile(f, p);
    f.blockNorms[index] = SolveOffDiagonalBlock<B>(f.blocks[index].data,
                                                   node.tileBlocks[TreeNode3D::BlockIndex(c, c)].data, sizeC,
                                                   f.neighbour->tiles[t].count);
    // Column c + 1 is updated here and UpdateFaceRow goes on from c + 2: with 6 tiles and c = 2,
    // this handles column 3 and the other 4 and 5. The two starts must change together.
    if (c + 1 < tiles)
        UpdateBlock<B>(f.blocks[index + 1], sizeC, NodeFactor(node, c + 1, c), FaceFactor(f, p, c, tiles), rule);
}

template <class B>
void UpdateFaceRow(TreeNode3D& node, int32_t c, int32_t r, TileFaceCoupling& f, const DropRule3D& rule)
{
    const int32_t tiles = node.tileCount;
    const int32_t p = r - tiles;
    const int32_t sizeC = node.tiles[c].count;
    const UpdateFactor3D lf = FaceFactor(f, p, c, tiles);
    for (int32_t i = c + 2; i < tiles; ++i)
        UpdateBlock<B>(f.blocks[int64_t(p) * tiles + i], sizeC, NodeFactor(node, i, c), lf, rule);
    TreeNode3D& n = *f.neighbour;
    const int32_t t = CoveredTile(f, p);
    // Row p takes the pairs with lower positions, so a pair is met once over the rows. The column
    // c blocks of those lower rows must be solved already.
    for (int32_t q = 0; q < p; ++q) {
        const UpdateFactor3D lq = FaceFactor(f, q, c, tiles);
        const int32_t m = CoveredTile(f, q);
        // The neighbour stores its lower triangle, so the larger tile number must be the row;
        // window order need not agree with the neighbour's numbering.
        if (t > m)
            UpdateBlock<B>(n.tileBlocks[TreeNode3D::BlockIndex(t, m)], sizeC, lq, lf, rule);
        else
            UpdateBlock<B>(n.tileBlocks[TreeNode3D::BlockIndex(m, t)], sizeC, lf, lq, rule);
    }
    UpdateDiagonalBlock<B>(n.tileBlocks[TreeNode3D::BlockIndex(t, t)].data, n.tiles[t], lf.rows, lf.norm, sizeC,
                           n.tiles[t].count, rule);
}

template <class B>
void UpdateFacePair(TreeNode3D& node, int32_t c, int32_t r, TileFaceCoupling& first, TileFaceCoupling& target,
                    TileFaceCoupling& second, const DropRule3D& rule)
{
    const int32_t tiles = node.tileCount;
    const int32_t p = r - tiles;
    const int32_t countA = first.CoveredTileCount(), countB = second.CoveredTileCount();
    const int32_t sizeC = node.tiles[c].count;
    // The target's blocks are laid out by the tile count of first's neighbour, not by this node's.
    const int32_t deeperTiles = first.neighbour->tileCount;
    const auto pair = [&](int32_t pa, int32_t pb) {
        const UpdateFactor3D la = FaceFactor(first, pa, c, tiles);
        const UpdateFactor3D lb = FaceFactor(second, pb, c, tiles);
        const int32_t ta = CoveredTile(first, pa);
        // pb's place in the target's window over the same neighbour grid.
        const int32_t rowT =
            (second.CoveredRow(pb) + (second.neighbourLow[0] - target.overlapLow[0]) / kTileSide) *
                target.coveredTiles[1] +
            second.CoveredColumn(pb) + (second.neighbourLow[1] - target.overlapLow[1]) / kTileSide;
        UpdateBlock<B>(target.blocks[int64_t(rowT) * deeperTiles + ta], sizeC, la, lb, rule);
    };
    // Step p takes the pairs whose larger position is p, so the steps together cover both windows
    // once. With countA = 2 and countB = 3, p = 0 does (0,0), p = 1 does (1,0), (0,1) and (1,1),
    // and p = 2 does (0,2) and (1,2), six in total.
    if (p < countA)
        for (int32_t q = 0; q < std::min(p, countB); ++q)
            pair(p, q);
    if (p < countB)
        for (int32_t q = 0; q < std::min(p, countA); ++q)
            pair(q, p);
    if (p < countA && p < countB)
        pair(p, p);
}

#define TESSARO_INCOMPLETE_KERNELS_3D(B)                                                                            \
    template void FactorDiagonalBlock<B>(double*, double, int32_t);                                                 \
    template double SolveOffDiagonalBlock<B>(double*, const double*, int32_t, int32_t) noexcept;                    \
    template void UpdateDiagonalBlock<B>(double*, SeparatorTile&, const double*, double, int32_t, int32_t,         \
                                         const DropRule3D&) noexcept;                                              \
    template void UpdateBlock<B>(AlignedRow&, int32_t, const UpdateFactor3D&, const UpdateFactor3D&,               \
                                 const DropRule3D&);                                                               \
    template void SolveFaceRow<B>(TreeNode3D&, int32_t, int32_t, TileFaceCoupling&, const DropRule3D&);            \
    template void UpdateFaceRow<B>(TreeNode3D&, int32_t, int32_t, TileFaceCoupling&, const DropRule3D&);           \
    template void UpdateFacePair<B>(TreeNode3D&, int32_t, int32_t, TileFaceCoupling&, TileFaceCoupling&,           \
                                    TileFaceCoupling&, const DropRule3D&);
TESSARO_INCOMPLETE_KERNELS_3D(Sse2Build)
TESSARO_INCOMPLETE_KERNELS_3D(AvxBuild)
