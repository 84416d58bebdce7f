// The engine's parallel loops. A ProgressJob cuts a range of indices into
// parts of about `chunk` indices; every pool worker claims parts by locked
// increments until none is left, and stops after the part in which it sees a
// failure stored by another worker. Meanwhile the waiting thread reports the
// share of parts done to the stage's progress item and turns a cancel into
// GTSR::Exeptions::EAborted.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/progress/StageProgress.h"

struct IndexRange {
    int32_t first;
    int32_t end;
};

class alignas(64) ProgressJob : public ParallelTask {
public:
    // KVS::ERange for an empty range or a chunk below 1.
    ProgressJob(ThreadPool& pool, IndexRange range, int32_t chunk, StageProgress& progress, double lo, double hi);

    int32_t Count() override { return partCount_; }
    DWORD TimeoutMs() override;
    void Run(int32_t worker) override;
    void Tick() override;
    // Share of parts finished, 0..1.
    double Fraction() const noexcept;

    int32_t PartCount() const noexcept { return partCount_; }
    int32_t PartSize() const noexcept { return partSize_; }

protected:
    // Computes the output cells of exactly the indices [begin, stop).
    virtual void RunPart(int32_t begin, int32_t stop) = 0;

private:
    StageProgress& progress_;
    double lo_, hi_;
    int32_t partCount_;
    int32_t partSize_;
    int32_t first_, end_;
    alignas(64) std::atomic<int32_t> claimed_{0};
    alignas(64) std::atomic<int32_t> done_{0};
    alignas(64) ThreadPool* pool_;
};

// A job whose parts call kernel(begin, stop). The kernel is the capture
// record: read by all workers, owned by the caller for the run.
template <class Kernel>
class KernelProgressJob final : public ProgressJob {
public:
    KernelProgressJob(const Kernel& kernel, ThreadPool& pool, IndexRange range, int32_t chunk,
                      StageProgress& progress, double lo, double hi)
        : ProgressJob(pool, range, chunk, progress, lo, hi), kernel_(kernel)
    {
    }

private:
    void RunPart(int32_t begin, int32_t stop) override { kernel_(begin, stop); }
    const Kernel& kernel_;
};

constexpr int32_t kEngineChunk = 4000;

// Runs kernel over [range.first, range.end) on the pool, reporting from lo to
// hi; returns when every worker has finished and rethrows the stored failure
// (KVS::Exception with its code; EAborted's code for a cancel).
template <class Kernel>
void RunProgressJob(ThreadPool& pool, const Kernel& kernel, IndexRange range, StageProgress& progress, double lo,
                    double hi, int32_t chunk = kEngineChunk)
{
    pool.Run(MakeParallelTask<KernelProgressJob<Kernel>>(kernel, pool, range, chunk, progress, lo, hi));
}

// Number of cells of the window [lo, hi): rows x columns, KVS::EOverflow when
// it leaves int32, EInvalidMetric for an empty or reversed window.
int32_t WindowCellCount(CellPair lo, CellPair hi);
