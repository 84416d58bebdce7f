// The parallel factorisation of one process tree node's extended front, in
// chunks claimed in increasing order (FrontJob.h). The worker of a chunk
// waits for each earlier chunk in turn and applies its finished front columns, factorises
// its own rows, publishes them and then pushes its Schur updates into the
// ancestors and into the group block. Each destination entry has exactly one
// writer in a node's job.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/solver/FrontJob.h"
#include "engine/process/ProcessSolver.h"

template <class B>
class alignas(64) ProcessJob final : public FrontJob<ProcessJob<B>> {
public:
    ProcessJob(ProcessTreeNode& node, ProcessSolverState& solver, const int32_t* bounds, int32_t count,
               StageProgress& progress, double lo, double hi) noexcept
        : FrontJob<ProcessJob<B>>(*solver.pool, bounds, count, progress, lo, hi), node_(&node), solver_(&solver)
    {
    }

    void RunChunk(int32_t c, const int32_t* bounds, std::atomic<int32_t>& pivots, const ThreadPool& pool);

private:
    ProcessTreeNode* node_;
    ProcessSolverState* solver_;
};

template <class B>
void RunProcessWorker(ProcessTreeNode& node, ProcessSolverState& solver, int32_t c, const int32_t* bounds,
                      std::atomic<int32_t>& pivots, const ThreadPool& pool);
