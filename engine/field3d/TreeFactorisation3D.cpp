/*
 * Factorises a tree of separator nodes by recursion, each node's blocks in one parallel job. An
 * item whose row equals its column factors a pivot block and then solves the rows below it in
 * order; the other items apply one solved row to later columns. For the node's own tiles the
 * diagonal item also updates column c + 1, which the next pivot needs first. Two shared counters
 * order the work: rowsDone releases solved rows to their readers, and completed_ releases updated
 * rows to the next column.
 */
#include "engine/field3d/TreeFactorisation3D.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "engine/spline/EngineExceptions.h"
#include "engine/solver/FrontJob.h"
#include "engine/field3d/TreeAssembly3D.h"
#include "platform/win/Kernel.h"

NodeItems3D::NodeItems3D(const TreeNode3D& node) : tiles(node.tileCount), rows(node.tileCount)
{
    for (int32_t k = 0; k < kFaces3D; ++k) {
        const TileFaceCoupling& f = node.faces[k];
        int64_t s = tiles;
        if (f.neighbour)
            s += int64_t(f.coveredTiles[0]) * f.coveredTiles[1];
        if (s > std::numeric_limits<int32_t>::max())
            throw KVS::EOverflow();
        // A face without a neighbour keeps s = tiles, so no row at or beyond tiles passes the test
        // against faceRows and the row loops skip that face.
        faceRows[k] = int32_t(s);
        rows = std::max(rows, faceRows[k]);
    }
    // One more than the items must fit: the job's chunk table counts its ends.
    const int64_t count = ColumnStart(tiles);
    if (count >= std::numeric_limits<int32_t>::max())
        throw KVS::EOverflow();
    // With 3 tiles and 5 rows there are 5 + 4 + 3 = 12 items.
    items = int32_t(count);
}

// Binary search over the column starts; a must lie in [0, items). With 3 tiles and 5 rows the
// columns start at 0, 5 and 9, so item 7 falls in column 1, row 7 - 5 + 1 = 3.
void NodeItems3D::RowColumn(int32_t a, int32_t& row, int32_t& column) const noexcept
{
    int32_t lo = 0, hi = tiles;
    column = 0;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int64_t b = ColumnStart(mid);
        if (a < b) {
            hi = mid;
        } else if (a <= b + rows - mid - 1) {
            column = mid;
            break;
        } else {
            lo = mid + 1;
        }
    }
    row = int32_t(a - ColumnStart(column) + column);
}

namespace {

// Spins until the counter exceeds x, looking at the pool and yielding every
// 8th unsuccessful read.
void WaitAbove(const std::atomic<int32_t>& counter, int64_t x, const ThreadPool& pool)
{
    // The acquire load pairs with the release side of the counter's writers, so block data written
    // before a count is visible once the wait ends.
    for (uint32_t spin = 1; counter.load(std::memory_order_acquire) <= x; ++spin)
        if (spin % 8 == 0) {
            // A worker that failed no longer advances the counter; without this check the others
            // would spin for ever.
            ThrowIfPoolFailed(pool);
            Sleep(0);
        }
}

// One node's job. The frame (the claim loop, the status checks around each
// item, the progress and its time-out) is the 2D solvers' front job, one
// chunk an item; its pivot counter counts the factor rows that the diagonal
// items have finished.
template <class B>
class NodeFactorJob final : public FrontJob<NodeFactorJob<B>> {
    using Frame = FrontJob<NodeFactorJob<B>>;
    friend Frame;

public:
    // The job keeps references to node and shape, so both must outlive it.
    NodeFactorJob(TreeNode3D& node, const NodeItems3D& shape, const FactorRun3D& run, double jobLo, double jobHi)
        : Frame(run.pool, nullptr, shape.items + 1, run.progress, jobLo, jobHi), node_(node), shape_(shape),
          rule_(run.rule), pool_(run.pool), completedItems_(NewArray3D<uint8_t>(shape.items))
    {
    }

private:
    void RunChunk(int32_t a, const int32_t*, std::atomic<int32_t>& rowsDone, const ThreadPool&)
    {
        int32_t r, c;
        shape_.RowColumn(a, r, c);
        if (r == c)
            DiagonalItem(a, c, rowsDone);
        else
            UpdateItem(a, r, c, rowsDone);
    }

    // Factorises column c's pivot block and computes the column's factor
    // rows in order, each after every item up to (row, c - 1) is complete.
    void DiagonalItem(int32_t a, int32_t c, std::atomic<int32_t>& rowsDone)
    {
        TreeNode3D& node = node_;
        const int32_t tiles = shape_.tiles;
        // Each earlier column finishes as many factor rows as it has items, and column c starts at
        // item a, so rowsDone >= a means that all earlier columns are solved.
        if (a > 0)
            WaitAbove(rowsDone, a - 1, pool_);
        SeparatorTile& tile = node.tiles[c];
        const int64_t diagonal = TreeNode3D::BlockIndex(c, c);
        // Read only now, after the earlier columns have updated tile c. The diagonal's slot in the
        // norm table holds this shift, not a norm.
        const double shift = rule_.Shift(tile);
        node.tileBlockNorms[diagonal] = shift;
        FactorDiagonalBlock<B>(node.tileBlocks[diagonal].data, shift, tile.count);
        // Marked before the rows below are solved, so that the completed prefix can move on
        // through this column's update items meanwhile.
        Complete(a);
        FinishRow(rowsDone);
        for (int32_t d = c + 1; d < shape_.rows; ++d) {
            // a - rows + d is item (d, c - 1): with 5 rows, c = 1, a = 5 and d = 3 it is 3, the
            // item (3, 0). Once the prefix has passed it, the items of earlier columns for row d
            // are all complete and the row may be changed here.
            if (a > 0)
                WaitAbove(completed_, int64_t(a) - shape_.rows + d, pool_);
            if (d < tiles) {
                const int64_t index = TreeNode3D::BlockIndex(d, c);
                node.tileBlockNorms[index] = SolveOffDiagonalBlock<B>(
                    node.tileBlocks[index].data, node.tileBlocks[diagonal].data, tile.count, node.tiles[d].count);
                const UpdateFactor3D ld{node.tileBlocks[index].data, node.tileBlockNorms[index], &node.tiles[d],
                                        node.tiles[d].count};
                // Brings row d of column c + 1 up to date at once; the update items leave that
                // column out, so each block gets column c's share just once.
                if (d == c + 1) {
                    UpdateDiagonalBlock<B>(node.tileBlocks[TreeNode3D::BlockIndex(d, d)].data, node.tiles[d],
                                           ld.rows, ld.norm, tile.count, ld.rowCount, rule_);
                } else {
                    // Row c + 1 was the first row of this loop, so L(c + 1, c) is already final.
                    const int64_t next = TreeNode3D::BlockIndex(c + 1, c);
                    const UpdateFactor3D ln{node.tileBlocks[next].data, node.tileBlockNorms[next],
                                            &node.tiles[c + 1], node.tiles[c + 1].count};
                    UpdateBlock<B>(node.tileBlocks[TreeNode3D::BlockIndex(d, c + 1)], tile.count, ln, ld, rule_);
                }
            } else {
                // Row d stands for covered tile d - tiles of each face that has so many; they are
                // solved together because the row is counted once.
                for (int32_t k = 0; k < kFaces3D; ++k)
                    if (d < shape_.faceRows[k])
                        SolveFaceRow<B>(node, c, d, node.faces[k], rule_);
            }
            FinishRow(rowsDone);
        }
    }

    // Row r's share of column c's Schur complement, once L(r, c) is final.
    void UpdateItem(int32_t a, int32_t r, int32_t c, std::atomic<int32_t>& rowsDone)
    {
        TreeNode3D& node = node_;
        const int32_t tiles = shape_.tiles;
        // Factor rows finish in item order, so rowsDone > a means that L(r, c) and the rows above
        // it in column c, read below as lj, are final.
        WaitAbove(rowsDone, a, pool_);
        const int32_t sizeC = node.tiles[c].count;
        if (r < tiles) {
            const int64_t index = TreeNode3D::BlockIndex(r, c);
            const UpdateFactor3D lr{node.tileBlocks[index].data, node.tileBlockNorms[index], &node.tiles[r],
                                    node.tiles[r].count};
            // Starts at c + 2 because the diagonal item served column c + 1. For r = 4 and c = 1
            // the loop changes block (4, 3), and the diagonal block (4, 4) follows.
            for (int32_t j = c + 2; j < r; ++j) {
                const int64_t jc = TreeNode3D::BlockIndex(j, c);
                const UpdateFactor3D lj{node.tileBlocks[jc].data, node.tileBlockNorms[jc], &node.tiles[j],
                                        node.tiles[j].count};
                UpdateBlock<B>(node.tileBlocks[TreeNode3D::BlockIndex(r, j)], sizeC, lj, lr, rule_);
            }
            if (r > c + 1)
                UpdateDiagonalBlock<B>(node.tileBlocks[TreeNode3D::BlockIndex(r, r)].data, node.tiles[r], lr.rows,
                                       lr.norm, sizeC, lr.rowCount, rule_);
        } else {
            for (int32_t k = 0; k < kFaces3D; ++k)
                if (r < shape_.faceRows[k])
                    UpdateFaceRow<B>(node, c, r, node.faces[k], rule_);
            for (int32_t k = 0; k < kFaces3D; ++k)
                for (int32_t l = k + 1; l < kFaces3D; ++l) {
                    TileFaceCoupling& fk = node.faces[k];
                    TileFaceCoupling& fl = node.faces[l];
                    if (!fk.active || !fl.active)
                        continue;
                    // The coupling of two neighbours is taken from the one with the larger depth,
                    // in its face toward the other: faces[l] of fk's neighbour, or faces[k] of
                    // fl's.
                    if (fl.neighbour->depth < fk.neighbour->depth)
                        UpdateFacePair<B>(node, c, r, fk, fk.neighbour->faces[l], fl, rule_);
                    else
                        UpdateFacePair<B>(node, c, r, fl, fl.neighbour->faces[k], fk, rule_);
                }
        }
        Complete(a);
    }

    void FinishRow(std::atomic<int32_t>& rowsDone)
    {
        ThrowIfPoolFailed(pool_);
        rowsDone.fetch_add(1, std::memory_order_acq_rel);
    }

    // Marks item a complete and moves the completed prefix past every item
    // that has completed in a row.
    void Complete(int32_t a)
    {
        for (uint32_t spin = 1;; ++spin) {
            // A failed exchange overwrites expected, so it is reset for each try.
            int32_t expected = 0;
            if (lock_.compare_exchange_weak(expected, 1, std::memory_order_acquire))
                break;
            if (spin % 8 == 0) {
                ThrowIfPoolFailed(pool_);
                Sleep(0);
            }
        }
        completedItems_[a] = 1;
        int32_t n = completed_.load(std::memory_order_relaxed);
        // With items 0, 1 and 3 done the count stays at 2; when item 2 completes it jumps to 4.
        while (n < shape_.items && completedItems_[n])
            ++n;
        completed_.store(n, std::memory_order_release);
        lock_.exchange(0, std::memory_order_release);
        ThrowIfPoolFailed(pool_);
    }

    TreeNode3D& node_;
    const NodeItems3D& shape_;
    const DropRule3D rule_;
    ThreadPool& pool_;
    KVS::OwnedItems<uint8_t> completedItems_; // guarded by lock_
    // Own cache lines keep threads that poll completed_ from contending with those that take the
    // lock.
    alignas(64) std::atomic<int32_t> completed_{0};
    alignas(64) std::atomic<int32_t> lock_{0};
};

} // namespace

template <class B, int Order, class Real>
void FactorSubtree3D(TreeNode3D& node, const FieldSystem3D<Order, Real>& system, const FactorRun3D& run,
                     uint64_t& done)
{
    // Assembly assigns entries instead of adding them, so it has to come before the children,
    // whose jobs push updates into their neighbours' blocks. Run later, it would overwrite those
    // updates.
    AssembleNode3D<B>(node, system);
    if (node.lower)
        FactorSubtree3D<B>(*node.lower, system, run, done);
    if (node.upper)
        FactorSubtree3D<B>(*node.upper, system, run, done);
    const NodeItems3D shape(node);
    // storage covers the whole subtree, so the children's parts come off. At a root of 100 with
    // children of 30 and 50, the node's own 20 is reported from 0.8 to 1 of the range.
    const uint64_t own = node.storage - (node.lower ? node.lower->storage : 0) - (node.upper ? node.upper->storage : 0);
    const uint64_t before = done;
    done = before + own;
    // Divided, not scaled by the reciprocal, so that the last node ends
    // exactly at hi.
    const auto share = [&](uint64_t work) { return run.total > 0 ? double(work) / double(run.total) : 1.0; };
    const double jobLo = ProgressPoint(run.lo, run.hi, share(before));
    const double jobHi = ProgressPoint(run.lo, run.hi, share(done));
    // A node without tiles has no items to run, yet its storage is already counted in done.
    if (shape.items == 0)
        return;
    RunTypedFailures([&] { run.pool.Run(MakeParallelTask<NodeFactorJob<B>>(node, shape, run, jobLo, jobHi)); });
}

#define TESSARO_FACTOR_SUBTREE_3D(B, O, R)                                                                          \
    template void FactorSubtree3D<B, O, R>(TreeNode3D&, const FieldSystem3D<O, R>&, const FactorRun3D&, uint64_t&);
TESSARO_EACH_BUILD_AND_SYSTEM_3D(TESSARO_FACTOR_SUBTREE_3D)
