#include "engine/SolverJob.h"

#include <algorithm>

#include "engine/EngineExceptions.h"

namespace {

using Span = FrontSpan;

// The node as one worker sees it: the three parts of the extended front.
template <class B>
struct FrontView {
    TreeNode& node;
    SolverState& solver;
    int32_t h;  // front rows
    int32_t nc; // constraint rows
    uint64_t e; // stride of the coupling blocks
    const uint8_t* mask;
    double* front;
    double* y;

    explicit FrontView(TreeNode& t)
        : node(t),
          solver(*t.owner),
          h(t.unknowns),
          nc(t.constraintRows.count),
          e(PadRow<B>(uint64_t(t.unknowns))),
          mask(t.freeMask.bytes),
          front(t.front.data),
          y(t.unknowns > 0 ? t.rhs.rows[0] : nullptr)
    {
    }

    double* FrontRow(int32_t i) const noexcept { return front + PackedRowStart(B::kPad, i); }
    Span FrontPart(Span s) const noexcept { return FrontSpanPart(s, 0, h); }
    // Constraint-row numbers of the span.
    Span ConstraintPart(Span s) const noexcept { return FrontSpanPart(s, h, h + nc); }
    // Link-row numbers of the span.
    Span LinkPart(Span s) const noexcept { return FrontSpanPart(s, h + nc, INT32_MAX); }
    double* StoredRow(int32_t i) const noexcept
    {
        const DoubleRow& row = node.constraintRows.items[i];
        return row.length > 0 ? row.data : nullptr;
    }
    // Row r of a link's block when it takes part: the link is active, has
    // the row, and the neighbour's unknown is free.
    double* LinkRow(int32_t side, int32_t r) const noexcept
    {
        const LinkRecord& link = node.links[side];
        if (!link.active || r >= link.unknowns || !link.neighbour->freeMask.bytes[link.start + r])
            return nullptr;
        return link.block + uint64_t(r) * e;
    }

    // Left-looking update of one row by the finished front columns [j0, j1).
    void ApplyColumns(double* row, int32_t j0, int32_t j1) const noexcept
    {
        for (int32_t j = j0; j < j1; ++j)
            if (mask[j])
                B::OffDiagonal(row, FrontRow(j), j);
    }

    // The same for up to four rows at once: each front row is read once for
    // the group, and every entry is the sum the one-row update forms.
    void ApplyColumnsToGroup(double* const* rows, int32_t count, int32_t j0, int32_t j1) const noexcept
    {
        if (count < 4) {
            for (int32_t k = 0; k < count; ++k)
                ApplyColumns(rows[k], j0, j1);
            return;
        }
        double out[4];
        for (int32_t j = j0; j < j1; ++j) {
            if (!mask[j])
                continue;
            const double* const b = FrontRow(j);
            B::NegDot4(b, rows, j, out);
            for (int32_t k = 0; k < 4; ++k)
                rows[k][j] = (rows[k][j] + out[k]) / b[j];
        }
    }

    // Rows gathered four at a time, with the entry each one's right-hand
    // side contribution over the applied columns goes to.
    struct RowGroup {
        double* rows[4];
        double* rhs[4];
        int32_t count = 0;
    };

    // Applies the columns [j0, j1) to the group's rows, then adds each row's
    // right-hand-side contribution over those columns.
    void FlushGroup(RowGroup& g, int32_t j0, int32_t j1) const noexcept
    {
        ApplyColumnsToGroup(g.rows, g.count, j0, j1);
        const int32_t len = j1 - j0;
        if (g.count == 4) {
            const double* shifted[4] = {g.rows[0] + j0, g.rows[1] + j0, g.rows[2] + j0, g.rows[3] + j0};
            double out[4];
            B::NegDot4(y + j0, shifted, len, out);
            for (int32_t k = 0; k < 4; ++k)
                *g.rhs[k] += out[k];
        } else {
            for (int32_t k = 0; k < g.count; ++k)
                *g.rhs[k] += B::NegDot(g.rows[k] + j0, y + j0, len);
        }
        g.count = 0;
    }

    void AddToGroup(RowGroup& g, double* row, double* rhs, int32_t j0, int32_t j1) const noexcept
    {
        g.rows[g.count] = row;
        g.rhs[g.count] = rhs;
        if (++g.count == 4)
            FlushGroup(g, j0, j1);
    }

    // The constraint and link rows of a by the front columns [j0, j1), with
    // their right-hand-side contributions over those columns.
    void ApplyToOuterRows(Span a, int32_t j0, int32_t j1) const noexcept
    {
        RowGroup g;
        const Span cons = ConstraintPart(a);
        for (int32_t i = cons.begin; i < cons.end; ++i)
            if (double* w = StoredRow(i))
                AddToGroup(g, w, &solver.blockRhs.items[i], j0, j1);
        const Span links = LinkPart(a);
        for (int32_t r = links.begin; r < links.end; ++r) {
            for (int32_t side = 0; side < 4; ++side) {
                double* k = LinkRow(side, r);
                if (!k)
                    continue;
                const LinkRecord& link = node.links[side];
                AddToGroup(g, k, &link.neighbour->rhs.rows[0][link.start + r], j0, j1);
            }
        }
        if (g.count > 0)
            FlushGroup(g, j0, j1);
    }

    void ApplyChunk(Span a, Span b) const noexcept
    {
        const Span cols = FrontPart(b);
        if (cols.Empty())
            return;
        const Span rows = FrontPart(a);
        RowGroup g;
        for (int32_t i = rows.begin; i < rows.end; ++i)
            if (mask[i])
                AddToGroup(g, FrontRow(i), &y[i], cols.begin, cols.end);
        if (g.count > 0)
            FlushGroup(g, cols.begin, cols.end);
        ApplyToOuterRows(a, cols.begin, cols.end);
    }

    void FactorChunk(Span a) const
    {
        const Span rows = FrontPart(a);
        for (int32_t i = rows.begin; i < rows.end; ++i) {
            if (!mask[i])
                continue;
            double* row = FrontRow(i);
            ApplyColumns(row, rows.begin, i);
            if (B::Pivot(row, i))
                throw GTSR::Exeptions::ECalcImpossible();
            y[i] = (y[i] + B::NegDot(y + rows.begin, row + rows.begin, i - rows.begin)) / row[i];
        }
        if (!rows.Empty())
            ApplyToOuterRows(a, rows.begin, rows.end);
    }

    // Schur-complement updates of every pair of rows past the front with the
    // later row in a and the earlier in range (pairs inside a once).
    void OuterProducts(Span a, Span range) const noexcept
    {
        const Span ownCons = ConstraintPart(a), rangeCons = ConstraintPart(range);
        const Span ownLinks = LinkPart(a), rangeLinks = LinkPart(range);
        if (h == 0)
            return;

        // Constraint block.
        for (int32_t i = ownCons.begin; i < ownCons.end; ++i) {
            const double* wi = StoredRow(i);
            if (!wi)
                continue;
            double* s = solver.blockRows.items[i].data;
            const int32_t last = std::min(i, rangeCons.end - 1);
            DotBatch<B> batch(wi, h);
            for (int32_t l = rangeCons.begin; l <= last; ++l)
                if (const double* wl = StoredRow(l))
                    batch.Add(wl, &s[l]);
        }

        // Each link into its own neighbour: constraint rows and front.
        for (int32_t side = 0; side < 4; ++side) {
            const LinkRecord& link = node.links[side];
            if (!link.active)
                continue;
            TreeNode& n = *link.neighbour;
            for (int32_t r = ownLinks.begin; r < ownLinks.end; ++r) {
                const double* kr = LinkRow(side, r);
                if (!kr)
                    continue;
                const int32_t u = link.start + r;
                DotBatch<B> batch(kr, h);
                for (int32_t l = rangeCons.begin; l < rangeCons.end; ++l) {
                    const double* wl = StoredRow(l);
                    if (wl && n.Stores(l))
                        batch.Add(wl, &n.constraintRows.items[l].data[u]);
                }
                double* nRow = n.front.data + PackedRowStart(B::kPad, u);
                const int32_t last = std::min(r, rangeLinks.end - 1);
                for (int32_t s = rangeLinks.begin; s <= last; ++s)
                    if (const double* ks = LinkRow(side, s))
                        batch.Add(ks, &nRow[link.start + s]);
            }
        }

        // Pairs of links into the coupling block between their neighbours.
        UpdateLinkPairs<B>(node, h, ownLinks, rangeLinks,
                           [this](int32_t side, int32_t r) { return LinkRow(side, r); });
    }
};

} // namespace

template <class B>
void RunSolverWorker(TreeNode& node, int32_t c, const int32_t* bounds, std::atomic<int32_t>& pivots,
                     const ThreadPool& pool)
{
    const FrontView<B> view(node);
    const Span a{bounds[c], bounds[c + 1]};
    int32_t nextOuter = 0; // first earlier chunk whose outer-product work is not done
    for (int32_t b = 0; b < c; ++b) {
        for (;;) {
            ThrowIfPoolFailed(pool);
            if (pivots.load(std::memory_order_acquire) > b)
                break;
            if (nextOuter < b) {
                // Only once the front lies in finished chunks are the rows of a final.
                const Span d{bounds[nextOuter], bounds[nextOuter + 1]};
                if (d.end > view.h)
                    view.OuterProducts(a, d);
                ++nextOuter;
                continue;
            }
            WaitForPivots(pivots, b, pool);
            break;
        }
        view.ApplyChunk(a, Span{bounds[b], bounds[b + 1]});
    }
    view.FactorChunk(a);
    ThrowIfPoolFailed(pool);
    pivots.fetch_add(1, std::memory_order_acq_rel);
    view.OuterProducts(a, Span{bounds[nextOuter], a.end});
}

template <class B>
void FactorNodeHere(TreeNode& node, const int32_t* bounds, int32_t count)
{
    const FrontView<B> view(node);
    for (int32_t c = 0; c + 1 < count; ++c) {
        const Span a{bounds[c], bounds[c + 1]};
        for (int32_t b = 0; b < c; ++b)
            view.ApplyChunk(a, Span{bounds[b], bounds[b + 1]});
        view.FactorChunk(a);
        view.OuterProducts(a, Span{bounds[0], a.end});
    }
}

// ---------------------------------------------------------------------------

template <class B>
void SolverJob<B>::RunChunk(int32_t c, const int32_t* bounds, std::atomic<int32_t>& pivots, const ThreadPool& pool)
{
    RunSolverWorker<B>(*node_, c, bounds, pivots, pool);
}

template class SolverJob<Sse2Build>;
template class SolverJob<AvxBuild>;
template void FactorNodeHere<Sse2Build>(TreeNode&, const int32_t*, int32_t);
template void FactorNodeHere<AvxBuild>(TreeNode&, const int32_t*, int32_t);
template void RunSolverWorker<Sse2Build>(TreeNode&, int32_t, const int32_t*, std::atomic<int32_t>&, const ThreadPool&);
template void RunSolverWorker<AvxBuild>(TreeNode&, int32_t, const int32_t*, std::atomic<int32_t>&, const ThreadPool&);
