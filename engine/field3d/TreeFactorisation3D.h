// The numeric phase of the 3D block incomplete Cholesky preconditioner: one
// walk of the elimination tree that assembles each node before its children
// and factorises the nodes in post-order, each node's tiles by one parallel
// job on the worker pool. The job's work items are the block rows of the
// node's columns: rows of its own tiles, then one row per covered tile of
// its faces (row p of every face at once). Each item pushes its part of the
// node's Schur complement straight into the blocks of the neighbours it
// changes; small updates are dropped onto the diagonal shifts.
//
// The order of the items is kept by two counters: the factor rows that the
// diagonal items have finished, and the longest prefix of completed items.
// Every writer of one block row runs after the previous one, and the dropped
// bounds are summed exactly (SeparatorTile::shiftQuanta), so the factor does
// not depend on the number of workers or on their timing.
#pragma once

#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/progress/StageProgress.h"
#include "engine/field3d/EliminationTree3D.h"
#include "engine/field3d/FieldSystem3D.h"
#include "engine/field3d/IncompleteKernels3D.h"

struct FactorRun3D {
    ThreadPool& pool;
    StageProgress& progress;
    double lo, hi;
    uint64_t total; // the root's storage: the measure of the whole walk
    DropRule3D rule;
};

// Factorises the node's subtree, reporting its share of [lo, hi]; `done`
// (work before the subtree, 0 at the root) advances past it.
// GTSR::Exeptions::ECalcImpossible for a pivot that is not positive after
// its shift, EAborted when the progress item asks to stop, KVS::EOutOfMemory.
// After a failure the tree is partly factorised and must not be applied.
template <class B, int Order, class Real>
void FactorSubtree3D(TreeNode3D& node, const FieldSystem3D<Order, Real>& system, const FactorRun3D& run,
                     uint64_t& done);

// The work items of a node: rows [0, X) by columns [0, P), column c holding
// rows c .. X - 1, numbered column by column.
struct NodeItems3D {
    int32_t tiles;           // P
    int32_t rows;            // X: P plus the most covered tiles of any face
    int32_t faceRows[kFaces3D]; // s_k: P plus face k's covered tiles when it has a neighbour
    int32_t items;

    explicit NodeItems3D(const TreeNode3D& node);
    // The first item of column c.
    int64_t ColumnStart(int32_t c) const noexcept { return int64_t(c) * (2 * int64_t(rows) - c + 1) / 2; }
    // The (row, column) of item a.
    void RowColumn(int32_t a, int32_t& row, int32_t& column) const noexcept;
};
