// The factorisation of the tree's nodes. A node first gathers the
// Schur-complement updates of its descendants (every node whose link borders
// it) into its own front, right-hand side, constraint rows and the coupling
// blocks it holds, in the fixed order of the descendants' factorisation; then
// it factorises its extended front (its front rows, then its constraint
// rows, then the rows of its coupling blocks) as blocked dense work: column
// panels, register-tiled dots, a block of rows per task (PanelFactor in
// SolverJob.cpp). A node writes only its own storage and reads only its
// descendants', so subtrees are independent: the small ones near the leaves
// run side by side in one pool run (FactorSubtrees), the large ones near the
// root a depth at a time with the pool on their pieces and blocks
// (FactorNodesAbove), as TreeSchedule.h cuts the tree.
// Every entry is formed by the same sums however the work is cut, so the
// factor does not depend on the number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/solver/FrontJob.h"
#include "engine/solver/SolverBlocking.h"
#include "engine/solver/SolverTree.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/TreeSchedule.h"

// The updates of the node's descendants for its unknowns [u0, u1) (see
// above); pieces gathered apart give the same sums as the whole range.
template <class B>
void GatherUpdates(TreeNode& node, int32_t u0, int32_t u1) noexcept;

// The node's own constraint rows into the solver's constraint block and its
// right-hand side, with what its fixed unknowns take from the rows' values,
// over the whole subtree (children first): after every node is factorised,
// on the calling thread, where `poll` hears a stop (a large active set
// makes it long).
template <class B>
void AddToConstraintBlock(TreeNode& node, StopPoll& poll);

// Gathers and factorises one node on the calling thread, its panels
// PanelColumns(chunkSize) wide.
template <class B>
void FactorNodeWhole(TreeNode& node, int32_t chunkSize);

// How a node's dense data is filled (the kind of system the tree solves):
// writes only the node's own storage and reads only its ancestors' masks.
struct NodeAssembly {
    virtual void Assemble(TreeNode& node) const = 0;

protected:
    ~NodeAssembly() = default;
};

// The 2D tree as the schedule (TreeSchedule.h) sees it: weighed by its work.
struct TreeNodeAccess {
    static uint64_t Weight(const TreeNode& t) noexcept { return t.weight; }
    static int32_t Depth(const TreeNode& t) noexcept { return t.depth; }
    static TreeNode* Child(const TreeNode& t, int32_t side) noexcept { return (side == 0 ? t.left : t.right).get(); }
    static void MarkAbove(TreeNode&, bool) noexcept {}
};
using TreeCut2D = TreeCut<TreeNode, TreeNodeAccess>;

// The cut of the tree into the subtrees the pool's workers take whole and
// the nodes above them, the same for the factorisation and the substitution.
inline TreeCut2D CutForPool(TreeNode& root, const ThreadPool& pool)
{
    return TreeCut2D(root, SubtreeLimit(root.weight, pool.WorkerCount()), false);
}

// The subtrees of the cut side by side, each on one worker, largest first:
// each subtree root and its descendants assembled, parents first, then
// factorised, children first. Progress is the share of the tree's weight
// done, `work` of it before the run; `work` moves past the subtrees.
template <class B>
void FactorSubtrees(const TreeCut2D& cut, const NodeAssembly& assembly, const TreeNode& root, ThreadPool& pool,
                    int32_t chunkSize, StageProgress& progress, double lo, double hi, uint64_t& work);

// The whole tree on the calling thread, for a solver without a pool: every
// node assembled, parents first, then factorised, children first, with a
// report (EAborted when asked to stop) after each node.
template <class B>
void FactorTreeOnCaller(TreeNode& root, const NodeAssembly& assembly, int32_t chunkSize, StageProgress& progress,
                        double lo, double hi);

// The nodes above the subtrees of the cut (which are done): assembled,
// gathered and factorised a depth at a time, deepest first: the nodes of a
// depth assembled side by side, then the pool's workers on their gathers
// and on the blocks of each panel step. The same sums, so the same factor, as
// FactorNodeWhole. Progress is the share of the root's weight done, `work`
// of it before the call; `work` moves past the nodes.
template <class B>
void FactorNodesAbove(const TreeCut2D& cut, const NodeAssembly& assembly, const TreeNode& root, ThreadPool& pool,
                      int32_t chunkSize, StageProgress& progress, double lo, double hi, uint64_t& work);
