// How the tree solvers (2D, 3D, process) share work out over the pool: the
// workers of a run claim items [0, count) one at a time in increasing order
// until none is left or another worker has failed. Every parallel step of a
// factorisation or substitution is such a run; what an item is (a subtree,
// a node, a piece of a node's gather, a row block) is the caller's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "base/Exceptions.h"
#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/progress/StageProgress.h"
#include "platform/win/Kernel.h"

// A failure of another worker ends this one too.
inline void ThrowIfPoolFailed(const ThreadPool& pool)
{
    const HRESULT status = pool.Status();
    if (status < 0)
        throw KVS::Exception(status);
}

// The claim loop: item(k) for every k claimed from `claim` below count.
template <class Item>
void ClaimEach(std::atomic<int32_t>& claim, int32_t count, const ThreadPool& pool, Item&& item)
{
    for (;;) {
        ThrowIfPoolFailed(pool);
        const int32_t k = claim.fetch_add(1, std::memory_order_acq_rel);
        if (k >= count)
            return;
        item(k);
    }
}

// The pool hands a worker's failure back as a plain code; the solvers' own
// two failures are thrown as themselves so callers can tell them apart.
// Each keeps the note the worker's failure had.
[[noreturn]] inline void RethrowSolverFailure(const KVS::Exception& e)
{
    if (e.code == GTSR::Exeptions::kCodeCalcImpossible) {
        GTSR::Exeptions::ECalcImpossible typed;
        static_cast<KVS::FailureNote&>(typed) = e;
        throw typed;
    }
    if (e.code == GTSR::Exeptions::kCodeAborted) {
        GTSR::Exeptions::EAborted typed;
        static_cast<KVS::FailureNote&>(typed) = e;
        throw typed;
    }
    throw;
}

// Runs run(); the solvers' own failures, which the pool hands back as plain
// codes, come out typed.
template <class Run>
void RunTypedFailures(Run&& run)
{
    try {
        run();
    } catch (const GTSR::Exeptions::ECalcImpossible&) {
        throw; // already typed, with what it knows of its pivot
    } catch (const KVS::Exception& e) {
        RethrowSolverFailure(e);
    }
}

// The tick interval of a pool run that reports to `progress`: a tenth of
// its reporting interval, at least 20 ms, so that a report falls due at
// most that long before a tick makes it. At half the interval, reports of a
// 500 ms item (the computation server's) came up to 750 ms apart, and a
// stop the user asked for waited for them. An item due at every look (no
// interval) is ticked every 200 ms, as it reports at each tick; INFINITE
// when it never reports.
inline DWORD ProgressTickMs(StageProgress& progress)
{
    const uint32_t interval = progress.Interval();
    if (interval == 0xFFFFFFFFu)
        return INFINITE;
    if (interval == 0)
        return 200;
    return std::max<uint32_t>(interval / 10, 20u);
}

// Items [0, count) claimed by the pool's workers: work(k, worker), worker
// from 1; the ticks report position() when a report is due (EAborted when
// asked to stop).
template <class Work, class Position>
class alignas(64) ClaimJob final : public ParallelTask {
public:
    ClaimJob(ThreadPool& pool, int32_t count, StageProgress& progress, Work& work, Position& position) noexcept
        : pool_(pool), count_(count), progress_(progress), work_(work), position_(position)
    {
    }

    int32_t Count() override { return std::min(count_, pool_.WorkerCount()); }
    DWORD TimeoutMs() override { return ProgressTickMs(progress_); }
    void Run(int32_t worker) override
    {
        ClaimEach(claim_, count_, pool_, [&](int32_t k) { work_(k, worker); });
    }
    void Tick() override
    {
        if (progress_.IsDue() && progress_.Report(position_()))
            throw GTSR::Exeptions::EAborted();
    }

private:
    ThreadPool& pool_;
    int32_t count_;
    StageProgress& progress_;
    Work& work_;
    Position& position_;
    alignas(64) std::atomic<int32_t> claim_{0};
};

// One pool run of ClaimJob over [0, count), nothing when count <= 0; the
// solvers' failures come out typed.
template <class Work, class Position>
void RunClaims(ThreadPool& pool, int32_t count, StageProgress& progress, Work&& work, Position&& position)
{
    if (count <= 0)
        return;
    RunTypedFailures([&] {
        pool.Run(MakeParallelTask<ClaimJob<std::remove_reference_t<Work>, std::remove_reference_t<Position>>>(
            pool, count, progress, work, position));
    });
}
