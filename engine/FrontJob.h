// The parallel job of one tree node's extended front, shared by the field
// solver (SolverJob.h) and the process solver (ProcessSolverJob.h). Pool
// threads claim chunks in increasing order; the worker of chunk c waits for
// the pivots of every earlier chunk before it applies that chunk's columns,
// factorises its own rows, publishes them by counting up the pivots, and
// then pushes its Schur-complement updates onwards. What a chunk does is the
// solver's own (Derived::RunChunk); the claim loop, the waits and the
// progress are here.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/Array.h"
#include "base/ThreadPool.h"
#include "engine/Containers.h"
#include "engine/EngineExceptions.h"
#include "engine/StageProgress.h"
#include "platform/win/Kernel.h"

// Rows [begin, end) of an extended front.
struct FrontSpan {
    int32_t begin;
    int32_t end;
    bool Empty() const noexcept { return begin >= end; }
};

// The part of s inside [lo, hi), numbered from lo; empty parts have
// begin == end.
inline FrontSpan FrontSpanPart(FrontSpan s, int32_t lo, int32_t hi) noexcept
{
    const int32_t b = std::max(s.begin, lo), e = std::min(s.end, hi);
    return FrontSpan{b - lo, std::max(b, e) - lo};
}

// A failure of another worker ends this one too.
inline void ThrowIfPoolFailed(const ThreadPool& pool)
{
    const HRESULT status = pool.Status();
    if (status < 0)
        throw KVS::Exception(status);
}

// Until chunk b's pivots are published; yields now and then.
inline void WaitForPivots(const std::atomic<int32_t>& pivots, int32_t b, const ThreadPool& pool)
{
    for (uint32_t spin = 0;; ++spin) {
        ThrowIfPoolFailed(pool);
        if (pivots.load(std::memory_order_acquire) > b)
            return;
        if (spin % 32 == 31)
            Sleep(0);
    }
}

// The pool hands a worker's failure back as a plain code; the solvers' own
// two failures are thrown as themselves so callers can tell them apart.
[[noreturn]] inline void RethrowSolverFailure(const KVS::Exception& e)
{
    if (e.code == GTSR::Exeptions::ECalcImpossible().code)
        throw GTSR::Exeptions::ECalcImpossible();
    if (e.code == GTSR::Exeptions::kCodeAborted)
        throw GTSR::Exeptions::EAborted();
    throw;
}

template <class Derived>
class alignas(64) FrontJob : public ParallelTask {
public:
    int32_t Count() override { return count_ - 1 > 0 ? count_ - 1 : 0; }

    DWORD TimeoutMs() override
    {
        const uint32_t interval = progress_.Interval();
        if (interval == 0xFFFFFFFFu)
            return INFINITE;
        return std::max<uint32_t>(interval / 2, 200u);
    }

    void Run(int32_t) override
    {
        for (;;) {
            ThrowIfPoolFailed(*claimStatus_);
            const int32_t k = claim_.fetch_add(1, std::memory_order_acq_rel);
            if (k + 1 >= count_)
                return;
            static_cast<Derived*>(this)->RunChunk(k, bounds_, pivots_, *pivotStatus_);
            ThrowIfPoolFailed(*doneStatus_);
            done_.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    // Reports the share of chunks done; EAborted when asked to stop.
    void Tick() override
    {
        if (!progress_.IsDue())
            return;
        if (progress_.Report(ProgressPoint(lo_, hi_, Fraction())))
            throw GTSR::Exeptions::EAborted();
    }

    double Fraction() const noexcept
    {
        const int32_t chunks = count_ - 1;
        if (chunks <= 0)
            return 1.0;
        return double(done_.load(std::memory_order_acquire)) / double(chunks);
    }

protected:
    // bounds: the chunk table (count boundaries), alive for the whole run.
    FrontJob(ThreadPool& pool, const int32_t* bounds, int32_t count, StageProgress& progress, double lo,
             double hi) noexcept
        : progress_(progress),
          lo_(lo),
          hi_(hi),
          count_(count),
          bounds_(bounds),
          claimStatus_(&pool),
          pivotStatus_(&pool),
          doneStatus_(&pool)
    {
    }

private:
    StageProgress& progress_;
    double lo_, hi_;
    int32_t count_;
    const int32_t* bounds_;
    // Each counter with its own copy of the pool pointer on its cache line.
    alignas(64) std::atomic<int32_t> claim_{0};
    ThreadPool* claimStatus_;
    alignas(64) std::atomic<int32_t> pivots_{0};
    ThreadPool* pivotStatus_;
    alignas(64) std::atomic<int32_t> done_{0};
    ThreadPool* doneStatus_;
};

// Runs run(); the solvers' own failures, which the pool hands back as plain
// codes, come out typed.
template <class Run>
void RunTypedFailures(Run&& run)
{
    try {
        run();
    } catch (const KVS::Exception& e) {
        RethrowSolverFailure(e);
    }
}
