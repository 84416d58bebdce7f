// The parallel factorisation of one node's extended front: its front rows,
// then its constraint rows, then the rows of its coupling blocks, cut into
// chunks of rows (the claim loop and waits are FrontJob.h's). The worker of
// a chunk fills its wait for earlier pivots with outer-product work that is
// already possible, factorises its rows, publishes them, and pushes their
// Schur-complement updates into the constraint block and into the node's
// ancestors. Every destination entry has
// exactly one writer in a node's job, so no locks are taken.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/FrontJob.h"
#include "engine/SolverTree.h"
#include "engine/StageProgress.h"

template <class B>
class alignas(64) SolverJob final : public FrontJob<SolverJob<B>> {
public:
    // bounds: the chunk table (count boundaries), alive for the whole run.
    SolverJob(TreeNode& node, ThreadPool& pool, const int32_t* bounds, int32_t count, StageProgress& progress,
              double lo, double hi) noexcept
        : FrontJob<SolverJob<B>>(pool, bounds, count, progress, lo, hi), node_(&node)
    {
    }

    void RunChunk(int32_t c, const int32_t* bounds, std::atomic<int32_t>& pivots, const ThreadPool& pool);

private:
    TreeNode* node_;
};

// The whole job on the calling thread, chunk after chunk: for the many small
// nodes near the leaves, where waking the pool costs more than the work. The
// same sums as the parallel job.
template <class B>
void FactorNodeHere(TreeNode& node, const int32_t* bounds, int32_t count);

// Factorises chunk c of the node's extended front (see above).
template <class B>
void RunSolverWorker(TreeNode& node, int32_t c, const int32_t* bounds, std::atomic<int32_t>& pivots,
                     const ThreadPool& pool);
