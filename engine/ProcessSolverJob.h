// The parallel factorisation of one process tree node's extended front, in
// chunks claimed in increasing order. The worker of a chunk waits for each
// earlier chunk in turn and applies its finished front columns, factorises
// its own rows, publishes them and then pushes its Schur updates into the
// ancestors and into the group block. Each destination entry has exactly one
// writer in a node's job.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/ProcessSolver.h"

template <class B>
class alignas(64) ProcessJob final : public ParallelTask {
public:
    ProcessJob(ProcessTreeNode& node, ProcessSolverState& solver, const int32_t* bounds, int32_t count,
               StageProgress& progress, double lo, double hi) noexcept;

    int32_t Count() override { return count_ - 1 > 0 ? count_ - 1 : 0; }
    DWORD TimeoutMs() override;
    void Run(int32_t worker) override;
    void Tick() override;
    double Fraction() const noexcept;

private:
    StageProgress& progress_;
    double lo_, hi_;
    ProcessTreeNode* node_;
    ProcessSolverState* solver_;
    int32_t count_;
    const int32_t* bounds_;
    ThreadPool* pool_;
    alignas(64) std::atomic<int32_t> claim_{0};
    alignas(64) std::atomic<int32_t> pivots_{0};
    alignas(64) std::atomic<int32_t> done_{0};
};

template <class B>
void RunProcessWorker(ProcessTreeNode& node, ProcessSolverState& solver, int32_t c, const int32_t* bounds,
                      std::atomic<int32_t>& pivots, const ThreadPool& pool);
