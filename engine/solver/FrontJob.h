// The parallel job of one tree node's extended front of the process solver
// (ProcessSolverJob.h), and the pool helpers the field solver's jobs
// (SolverJob.h) share with it. Pool threads claim chunks in increasing
// order; the worker of chunk c waits for the pivots of every earlier chunk
// before it applies that chunk's columns, factorises its own rows, publishes
// them by counting up the pivots, and then pushes its Schur-complement
// updates onwards. What a chunk does is the solver's own (Derived::RunChunk);
// the claim loop (ClaimLoop.h), the waits, the progress and the update of the coupling
// blocks between two linked neighbours are here.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/Array.h"
#include "base/ThreadPool.h"
#include "engine/solver/ClaimLoop.h"
#include "engine/spline/Containers.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/solver/PackedFront.h"
#include "engine/progress/StageProgress.h"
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

// Dots of one row with up to four others at a time, each added into its
// own destination; every destination receives the sum the one-dot kernel
// forms (B::NegDot4 groups each sum as B::NegDot does).
template <class B>
struct DotBatch {
    const double* a;
    int32_t n;
    const double* b[4];
    double* dest[4];
    int32_t count = 0;

    DotBatch(const double* row, int32_t length) noexcept : a(row), n(length) {}
    DotBatch(const DotBatch&) = delete;
    DotBatch& operator=(const DotBatch&) = delete;
    void Add(const double* row, double* d) noexcept
    {
        b[count] = row;
        dest[count] = d;
        if (++count == 4) {
            double out[4];
            B::NegDot4(a, b, n, out);
            for (int32_t k = 0; k < 4; ++k)
                *dest[k] += out[k];
            count = 0;
        }
    }
    ~DotBatch()
    {
        for (int32_t k = 0; k < count; ++k)
            *dest[k] += B::NegDot(a, b[k], n);
    }
};

// The Schur updates between the rows of two different active links of a
// node: -(K_p,r . K_q,s) over the node's h front columns into the coupling
// block between the two neighbours, which the deeper one holds towards the
// other (its block row offsets[q's side] + s, column start + r), for every
// pair of link rows with the later row in `own` and the earlier in `range`
// (a pair inside `own` once). linkRow(side, r): row r of the link's block
// when it takes part, else null. Spans are in link-row numbers.
template <class B, class Node, class LinkRow>
void UpdateLinkPairs(Node& node, int32_t h, FrontSpan own, FrontSpan range, LinkRow&& linkRow) noexcept
{
    if (own.Empty())
        return;
    for (int32_t p = 0; p < 4; ++p) {
        for (int32_t q = p + 1; q < 4; ++q) {
            if (!node.links[p].active || !node.links[q].active)
                continue;
            int32_t hs = p, os = q;
            if (node.links[q].neighbour->depth > node.links[p].neighbour->depth)
                std::swap(hs, os);
            const auto& hl = node.links[hs];
            const auto& ol = node.links[os];
            Node& holder = *hl.neighbour;
            double* const block = holder.links[os].block;
            const uint64_t stride = PadRow<B>(uint64_t(holder.unknowns));
            auto target = [&](int32_t r, int32_t s) {
                return &block[uint64_t(hl.offsets[os] + s) * stride + uint64_t(hl.start + r)];
            };
            for (int32_t r = own.begin; r < std::min(own.end, hl.unknowns); ++r) {
                const double* kr = linkRow(hs, r);
                if (!kr)
                    continue;
                DotBatch<B> batch(kr, h);
                for (int32_t s = range.begin; s < std::min(range.end, ol.unknowns) && s <= r; ++s)
                    if (const double* ks = linkRow(os, s))
                        batch.Add(ks, target(r, s));
            }
            for (int32_t s = own.begin; s < std::min(own.end, ol.unknowns); ++s) {
                const double* ks = linkRow(os, s);
                if (!ks)
                    continue;
                DotBatch<B> batch(ks, h);
                for (int32_t r = range.begin; r < std::min(range.end, hl.unknowns) && r < s; ++r)
                    if (const double* kr = linkRow(hs, r))
                        batch.Add(kr, target(r, s));
            }
        }
    }
}

template <class Derived>
class alignas(64) FrontJob : public ParallelTask {
public:
    int32_t Count() override { return count_ - 1 > 0 ? count_ - 1 : 0; }

    DWORD TimeoutMs() override { return ProgressTickMs(progress_); }

    void Run(int32_t) override
    {
        ClaimEach(claim_, count_ - 1, *claimStatus_, [&](int32_t k) {
            static_cast<Derived*>(this)->RunChunk(k, bounds_, pivots_, *pivotStatus_);
            ThrowIfPoolFailed(*doneStatus_);
            done_.fetch_add(1, std::memory_order_acq_rel);
        });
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
