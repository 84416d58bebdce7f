// The parallel factorisation of one node's extended front: its front rows,
// then its constraint rows, then the rows of its coupling blocks, cut into
// chunks of rows. Pool threads claim chunks in increasing order; the worker
// of a chunk waits for the pivots of the chunks before it (filling the wait
// with outer-product work that is already possible), factorises its rows,
// publishes them, and pushes their Schur-complement updates into the
// constraint block and into the node's ancestors. Every destination entry has
// exactly one writer in a node's job, so no locks are taken.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/SolverTree.h"
#include "engine/StageProgress.h"

template <class B>
class alignas(64) SolverJob final : public ParallelTask {
public:
    // bounds: the chunk table (count boundaries), alive for the whole run.
    SolverJob(TreeNode& node, ThreadPool& pool, const int32_t* bounds, int32_t count, StageProgress& progress,
              double lo, double hi) noexcept;

    int32_t Count() override { return end_ - first_ - 1 > 0 ? end_ - first_ - 1 : 0; }
    DWORD TimeoutMs() override;
    void Run(int32_t worker) override;
    // Reports the share of chunks done; EAborted when asked to stop.
    void Tick() override;
    double Fraction() const noexcept;

private:
    void CheckStatus() const;

    StageProgress& progress_;
    double lo_, hi_;
    TreeNode* node_;
    int32_t first_;
    int32_t end_;
    const int32_t* bounds_;
    alignas(64) std::atomic<int32_t> claim_{0};
    ThreadPool* claimStatus_;
    alignas(64) std::atomic<int32_t> pivots_{0};
    ThreadPool* pivotStatus_;
    alignas(64) std::atomic<int32_t> done_{0};
    ThreadPool* doneStatus_;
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
