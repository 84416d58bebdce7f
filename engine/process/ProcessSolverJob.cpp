/*
 * Does the work of one chunk of a node's extended front while other workers handle the other
 * chunks. RunProcessWorker wraps the node in a ProcessView, applies the front columns of the
 * earlier chunks in order, finishes its own rows and column steps, and counts itself as done
 * before it pushes updates out. That count orders the workers: a chunk reads only node rows that
 * it finished itself or that were counted.
 */
#include "engine/process/ProcessSolverJob.h"

#include <algorithm>

#include "engine/spline/EngineExceptions.h"
#include "engine/process/ProcessSolverFront.h"

namespace {

using Span = FrontSpan;

template <class B>
struct ProcessView {
    ProcessTreeNode& node;
    ProcessSolverState& solver;
    ProcessFrontLayout f;
    uint64_t e;
    double* front;

    ProcessView(ProcessTreeNode& t, ProcessSolverState& s)
        : node(t), solver(s), f(t, s.rowCount), e(PadRow<B>(uint64_t(t.unknowns))), front(t.front.data)
    {
    }

    double* FrontRow(int32_t i) const noexcept { return front + PackedRowStart(B::kPad, i); }
    // Each part is clipped to its range and numbered from 0 within it. With 4 front rows, a
    // longest link of 3 and 2 group rows, the parts begin at 0, 4, 7 and 11, so chunk [3, 9) holds
    // front row 3, link rows 0 to 2 and columns 0 and 1.
    Span FrontPart(Span s) const noexcept { return FrontSpanPart(s, 0, f.t); }
    Span LinkPart(Span s) const noexcept { return FrontSpanPart(s, f.t, f.linkEnd); }
    Span ColumnPart(Span s) const noexcept { return FrontSpanPart(s, f.linkEnd, f.columnEnd); }
    Span GroupPart(Span s) const noexcept { return FrontSpanPart(s, f.columnEnd, f.end); }
    // One link row number covers row r of all four sides; a side that is inactive or shorter gives
    // null.
    double* LinkRow(int32_t side, int32_t r) const noexcept
    {
        const ProcessLink& link = node.links[side];
        if (!link.active || r >= link.unknowns)
            return nullptr;
        return link.block + uint64_t(r) * e;
    }

    // Left-looking: the row divided through the finished columns [j0, j1).
    void ApplyColumns(double* row, int32_t j0, int32_t j1) const noexcept
    {
        // The order matters, as column j + 1 uses the result of column j. Through front rows (2)
        // and (1, 3), the row (4, 11) becomes 4 / 2 = 2 and then (11 - 2 * 1) / 3 = 3.
        for (int32_t j = j0; j < j1; ++j)
            B::OffDiagonal(row, FrontRow(j), j);
    }

    void ApplyToLinkRows(Span a, int32_t j0, int32_t j1) const noexcept
    {
        const Span links = LinkPart(a);
        for (int32_t r = links.begin; r < links.end; ++r)
            for (int32_t side = 0; side < 4; ++side)
                if (double* k = LinkRow(side, r))
                    ApplyColumns(k, j0, j1);
    }

    void ApplyChunk(Span a, Span b) const noexcept
    {
        const Span cols = FrontPart(b);
        if (cols.Empty())
            return;
        const Span rows = FrontPart(a);
        for (int32_t i = rows.begin; i < rows.end; ++i)
            ApplyColumns(FrontRow(i), cols.begin, cols.end);
        ApplyToLinkRows(a, cols.begin, cols.end);
    }

    void FactorChunk(Span a) const
    {
        const Span rows = FrontPart(a);
        for (int32_t i = rows.begin; i < rows.end; ++i) {
            double* row = FrontRow(i);
            // Columns before rows.begin were applied by ApplyChunk, so only this chunk's own
            // finished rows remain.
            ApplyColumns(row, rows.begin, i);
            if (B::Pivot(row, i))
                throw GTSR::Exeptions::ECalcImpossible(GTSR::Exeptions::kNoPositivePivot);
        }
        // A chunk can hold the last front rows together with the first link rows, and those need
        // the pivots just made.
        if (!rows.Empty())
            ApplyToLinkRows(a, rows.begin, rows.end);
    }

    // Columns [u, v) of every reduced group row: the front's and the
    // coupling blocks' share of L' c_i.
    void ColumnSteps(Span a) const noexcept
    {
        const Span cols = ColumnPart(a);
        if (cols.Empty())
            return;
        const int32_t u = cols.begin, v = cols.end;
        for (int32_t i = 0; i < solver.rowCount; ++i) {
            double* const red = node.reduced.rows[i];
            const double* const c = node.coefficients.rows[i];
            // Adds c[j] times factor row j, cut off at the diagonal. For u = 2 and v = 6, row 3
            // gives min(6, 4) - 2 = 2 entries and row 9 gives 4.
            for (int32_t j = u; j < f.t; ++j) {
                const int32_t len = std::min(v, j + 1) - u;
                if (c[j] != 0.0)
                    B::SubScaled(red + u, FrontRow(j) + u, -c[j], len);
            }
            for (int32_t side = 0; side < 4; ++side) {
                const ProcessLink& link = node.links[side];
                if (!link.active || link.unknowns == 0)
                    continue;
                const double* const nc = link.neighbour->coefficients.rows[i] + link.start;
                for (int32_t q = 0; q < link.unknowns; ++q)
                    if (nc[q] != 0.0)
                        B::SubScaled(red + u, link.block + uint64_t(q) * e + u, -nc[q], v - u);
            }
        }
    }

    // Schur updates whose later row lies in a; every earlier row is final.
    void OuterProducts(Span a) const noexcept
    {
        const int32_t h = f.t;
        if (h == 0)
            return;
        const Span own = LinkPart(a);
        for (int32_t side = 0; side < 4; ++side) {
            const ProcessLink& link = node.links[side];
            if (!link.active)
                continue;
            ProcessTreeNode& n = *link.neighbour;
            for (int32_t r = own.begin; r < std::min(own.end, link.unknowns); ++r) {
                const double* kr = LinkRow(side, r);
                double* nRow = n.front.data + PackedRowStart(B::kPad, link.start + r);
                // Taking a pair by its later row, with s up to r, gives each pair to exactly one
                // chunk and fills just the lower triangle.
                for (int32_t s = 0; s <= r; ++s)
                    nRow[link.start + s] += B::NegDot(kr, LinkRow(side, s), h);
            }
        }
        // Every earlier link row is final: the range is all of them.
        UpdateLinkPairs<B>(node, h, own, Span{0, own.end},
                           [this](int32_t side, int32_t r) { return LinkRow(side, r); });
        const Span groups = GroupPart(a);
        // C A C' is the sum over the nodes of products of their reduced rows, and this takes off
        // one node's share. The reduced rows are complete by now, because every column step lies
        // in this chunk or in one already counted.
        for (int32_t i = groups.begin; i < groups.end; ++i) {
            const double* const ri = node.reduced.rows[i];
            double* const row = solver.block.data + PackedRowStart(B::kPad, i);
            for (int32_t j = 0; j <= i; ++j)
                row[j] += B::NegDot(ri, node.reduced.rows[j], h);
            for (int32_t k = 0; k < solver.rhsCount; ++k)
                solver.blockRhs.rows[k][i] += B::NegDot(ri, node.rhs.rows[k], h);
        }
    }
};

} // namespace

template <class B>
void RunProcessWorker(ProcessTreeNode& node, ProcessSolverState& solver, int32_t c, const int32_t* bounds,
                      std::atomic<int32_t>& pivots, const ThreadPool& pool)
{
    const ProcessView<B> view(node, solver);
    const Span a{bounds[c], bounds[c + 1]};
    // Waiting for every earlier chunk makes the count rise in chunk order, so a count of 3 means
    // that chunks 0, 1 and 2 are done.
    for (int32_t b = 0; b < c; ++b) {
        WaitForPivots(pivots, b, pool);
        view.ApplyChunk(a, Span{bounds[b], bounds[b + 1]});
    }
    view.FactorChunk(a);
    view.ColumnSteps(a);
    ThrowIfPoolFailed(pool);
    // The release half makes the rows written above visible to a worker that reads the new count
    // with acquire.
    pivots.fetch_add(1, std::memory_order_acq_rel);
    // Runs after the count so that later chunks need not wait for it; it changes none of the node
    // rows they read.
    view.OuterProducts(a);
}

template <class B>
void ProcessJob<B>::RunChunk(int32_t c, const int32_t* bounds, std::atomic<int32_t>& pivots, const ThreadPool& pool)
{
    RunProcessWorker<B>(*node_, *solver_, c, bounds, pivots, pool);
}

template class ProcessJob<Sse2Build>;
template class ProcessJob<AvxBuild>;
template void RunProcessWorker<Sse2Build>(ProcessTreeNode&, ProcessSolverState&, int32_t, const int32_t*,
                                          std::atomic<int32_t>&, const ThreadPool&);
template void RunProcessWorker<AvxBuild>(ProcessTreeNode&, ProcessSolverState&, int32_t, const int32_t*,
                                         std::atomic<int32_t>&, const ThreadPool&);
