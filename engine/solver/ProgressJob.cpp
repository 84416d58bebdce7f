/*
 * Workers claim numbered parts from one atomic counter and count finished ones in another; the
 * waiting thread's Tick turns that count into progress between lo and hi. A stored failure ends a
 * worker's loop by an exception, and a cancel leaves Tick the same way.
 */
#include "engine/solver/ProgressJob.h"

#include <algorithm>

#include "engine/solver/ClaimLoop.h"
#include "engine/spline/EngineExceptions.h"
#include "platform/win/Kernel.h"

ProgressJob::ProgressJob(ThreadPool& pool, IndexRange range, int32_t chunk, StageProgress& progress, double lo,
                         double hi)
    : progress_(progress), lo_(lo), hi_(hi), first_(range.first), end_(range.end), pool_(&pool)
{
    const int64_t n = int64_t(range.end) - range.first;
    if (n <= 0 || chunk < 1)
        throw KVS::ERange();
    // As even as the chunk allows: 4001 indices with chunk 4000 give 2001 + 2000.
    const int64_t parts = (n + chunk - 1) / chunk;
    partCount_ = int32_t(parts);
    // Rounding up never passes chunk, so the last part may be shorter but is never empty: 10
    // indices with chunk 4 give 4 + 4 + 2.
    partSize_ = int32_t((n + parts - 1) / parts);
}

DWORD ProgressJob::TimeoutMs() { return ProgressTickMs(progress_); }

void ProgressJob::Run(int32_t)
{
    for (int32_t k = claimed_.fetch_add(1, std::memory_order_acq_rel) + 1; k <= partCount_;
         k = claimed_.fetch_add(1, std::memory_order_acq_rel) + 1) {
        const int32_t begin = int32_t(first_ + int64_t(k - 1) * partSize_);
        // Part numbers start at 1; the 64-bit product lets the last part's nominal end pass int32
        // before it is cut to end_.
        const int32_t stop = int32_t(std::min<int64_t>(first_ + int64_t(k) * partSize_, end_));
        RunPart(begin, stop);
        // Another worker or the waiting thread has failed: stop after this part.
        const HRESULT status = pool_->Status();
        if (status < 0)
            throw KVS::Exception(status);
        done_.fetch_add(1, std::memory_order_acq_rel);
    }
}

void ProgressJob::Tick()
{
    if (!progress_.IsDue())
        return;
    const double f = Fraction();
    if (progress_.Report((1 - f) * lo_ + f * hi_))
        throw GTSR::Exeptions::EAborted();
}

double ProgressJob::Fraction() const noexcept
{
    return double(done_.load(std::memory_order_acquire)) / double(partCount_);
}

int32_t WindowCellCount(CellPair lo, CellPair hi)
{
    if (lo.row >= hi.row || lo.col >= hi.col)
        throw GTSR::GRID::EInvalidMetric();
    const int64_t rows = int64_t(hi.row) - lo.row;
    const int64_t cols = int64_t(hi.col) - lo.col;
    // Testing each side first keeps the product below 2^62, inside int64.
    if (rows > INT32_MAX || cols > INT32_MAX || rows * cols > INT32_MAX)
        throw KVS::EOverflow();
    return int32_t(rows * cols);
}
