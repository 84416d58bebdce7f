// The factorisation of the tree's nodes. A node first gathers the
// Schur-complement updates of its descendants (every node whose link borders
// it) into its own front, right-hand side, constraint rows and the coupling
// blocks it holds, in the fixed order of the descendants' factorisation; then
// it factorises its extended front (its front rows, then its constraint
// rows, then the rows of its coupling blocks) as blocked dense work: column
// panels, register-tiled dots, a block of rows per task (PanelFactor in
// SolverJob.cpp). A node writes only its own storage and reads only its
// descendants', so subtrees are independent: the small ones near the leaves
// run side by side in one pool run (SubtreeJob), the large ones near the
// root a depth at a time with the pool on their pieces and blocks
// (GatherJob, PanelStepJob).
// Every entry is formed by the same sums however the work is cut, so the
// factor does not depend on the number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/solver/FrontJob.h"
#include "engine/solver/SolverTree.h"
#include "engine/solver/StageProgress.h"

// Columns per panel of a node's blocked factorisation, from the solver's
// chunk size (work units per chunk): a multiple of four, 4 to 60.
constexpr int32_t PanelColumns(int32_t chunkSize) noexcept
{
    return std::max(4, std::min(60, chunkSize / 256 * 4));
}

// The updates of the node's descendants for its unknowns [u0, u1) (see
// above); pieces gathered apart give the same sums as the whole range.
template <class B>
void GatherUpdates(TreeNode& node, int32_t u0, int32_t u1) noexcept;

// The node's own constraint rows into the solver's constraint block and its
// right-hand side, with what its fixed unknowns take from the rows' values,
// over the whole subtree (children first): after every node is factorised.
template <class B>
void AddToConstraintBlock(TreeNode& node) noexcept;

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

// The nodes above the subtrees (`count` of them, each with all its
// descendants among them or in the subtrees, which are done): assembled,
// gathered and factorised a depth at a time, deepest first: the nodes of a
// depth assembled side by side, then the pool's workers on their gathers
// and on the blocks of each panel step. The same sums, so the same factor, as
// FactorNodeWhole. Progress is the share of the root's weight done, `work`
// of it before the call; `work` moves past the nodes.
template <class B>
void FactorNodesAbove(TreeNode* const* nodes, int32_t count, const NodeAssembly& assembly, const TreeNode& root,
                      ThreadPool& pool, int32_t chunkSize, StageProgress& progress, double lo, double hi,
                      uint64_t& work);

// Whole subtrees, each on one worker, claimed largest first: roots[k] and
// its descendants assembled, parents first, then factorised, children
// first. Progress is the share of the tree's weight done, `before` of it
// before the run.
template <class B>
class alignas(64) SubtreeJob final : public ParallelTask {
public:
    SubtreeJob(TreeNode* const* roots, int32_t count, const NodeAssembly& assembly, const TreeNode& tree,
               ThreadPool& pool, int32_t chunkSize, StageProgress& progress, double lo, double hi,
               uint64_t before) noexcept
        : roots_(roots),
          assembly_(assembly),
          count_(count),
          tree_(tree),
          pool_(pool),
          chunkSize_(chunkSize),
          progress_(progress),
          lo_(lo),
          hi_(hi),
          before_(before)
    {
    }

    int32_t Count() override { return count_ < pool_.WorkerCount() ? count_ : pool_.WorkerCount(); }
    DWORD TimeoutMs() override { return ProgressTickMs(progress_); }
    void Run(int32_t) override;
    void Tick() override;

private:
    void AssembleSubtreeHere(TreeNode& t);
    void FactorSubtreeHere(TreeNode& t);

    TreeNode* const* roots_;
    const NodeAssembly& assembly_;
    int32_t count_;
    const TreeNode& tree_;
    ThreadPool& pool_;
    int32_t chunkSize_;
    StageProgress& progress_;
    double lo_, hi_;
    uint64_t before_;
    alignas(64) std::atomic<int32_t> claim_{0};
    alignas(64) std::atomic<uint64_t> done_{0};
};

// The updates of the descendants of nodes of which none is another's
// ancestor (each writes only its own storage), every node's unknowns cut
// into up to `pieces` ranges claimed by the workers, the last (largest)
// range of every node first. Progress stays at `at`.
template <class B>
class alignas(64) GatherJob final : public ParallelTask {
public:
    GatherJob(TreeNode* const* nodes, int32_t count, int32_t pieces, ThreadPool& pool, StageProgress& progress,
              double at) noexcept
        : nodes_(nodes), count_(count), pieces_(pieces), pool_(pool), progress_(progress), at_(at)
    {
    }

    int32_t Count() override
    {
        const int32_t claims = count_ * pieces_;
        return claims < pool_.WorkerCount() ? claims : pool_.WorkerCount();
    }
    DWORD TimeoutMs() override { return ProgressTickMs(progress_); }
    void Run(int32_t) override;
    void Tick() override;
    // The pieces of a node of h unknowns: none smaller than the least size.
    int32_t PiecesOf(int32_t h) const noexcept;

private:
    TreeNode* const* nodes_;
    int32_t count_;
    int32_t pieces_;
    ThreadPool& pool_;
    StageProgress& progress_;
    double at_;
    alignas(64) std::atomic<int32_t> claim_{0};
};
