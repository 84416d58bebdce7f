/*
 * Factorises the nodes of the sparse solver's tree and carries their Schur-complement updates
 * towards the root. For a node, GatherUpdates first adds what the factorised descendants give it;
 * then its rows are worked off in chunks, where ApplyChunk brings the earlier chunks into chunk c
 * in ascending order and FactorChunk finishes c itself. RunSolverWorker does this for one chunk,
 * paced by a shared pivot counter, and FactorNodeHere for a whole node on one thread. SubtreeJob
 * assembles and factorises claimed subtrees, GatherJob splits one node's gathering by ranges of
 * unknowns, and AddToConstraintBlock sums a factorised subtree into the solver's block.
 */
#include "engine/SolverJob.h"

#include <algorithm>

#include "engine/EngineExceptions.h"
#include "engine/FrontTiles.h"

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
    // Zero for a fixed unknown, whose row and column the factorisation skips.
    const uint8_t* mask;
    double* front;
    // Right-hand side, overwritten row by row with the forward-substituted values; null when the
    // node has no unknowns.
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
    // Null when the node stores no values for constraint row i; callers skip such rows.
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
        // The four-way kernel needs a full group, so one to three rows take the one-row path.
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
            // The dot covers columns 0 to j - 1, not just those from j0 on, so the rows must
            // already be final before j0. With front rows (2) and (2, 3), a row (8, 11) becomes 8
            // / 2 = 4, then (11 - 4 * 2) / 3 = 1.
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
        // Only the first count entries of both arrays are set.
        int32_t count = 0;
    };

    // Applies the columns [j0, j1) to the group's rows, then adds each row's
    // right-hand-side contribution over those columns (front rows only: the
    // rows past the front give theirs when their owners gather them).
    void FlushGroup(RowGroup& g, int32_t j0, int32_t j1) const noexcept
    {
        ApplyColumnsToGroup(g.rows, g.count, j0, j1);
        const int32_t len = j1 - j0;
        // The first target decides for the whole group, so rows with and without a right-hand side
        // must not be mixed. It is read without a look at count, which is why callers never flush
        // an empty group.
        if (!g.rhs[0]) {
            g.count = 0;
            return;
        }
        if (g.count == 4) {
            const double* shifted[4] = {g.rows[0] + j0, g.rows[1] + j0, g.rows[2] + j0, g.rows[3] + j0};
            double out[4];
            // Only the columns from j0 to j1 count here: the part of earlier columns was added
            // when their own chunk was applied.
            B::NegDot4(y + j0, shifted, len, out);
            for (int32_t k = 0; k < 4; ++k)
                *g.rhs[k] += out[k];
        } else {
            for (int32_t k = 0; k < g.count; ++k)
                *g.rhs[k] += B::NegDot(g.rows[k] + j0, y + j0, len);
        }
        g.count = 0;
    }

    // Flushes by itself at the fourth row; after the last row the caller must flush the rest.
    // Seven rows give one pass of four and a final flush of three.
    void AddToGroup(RowGroup& g, double* row, double* rhs, int32_t j0, int32_t j1) const noexcept
    {
        g.rows[g.count] = row;
        g.rhs[g.count] = rhs;
        if (++g.count == 4)
            FlushGroup(g, j0, j1);
    }

    // The constraint and link rows of a by the front columns [j0, j1).
    void ApplyToOuterRows(Span a, int32_t j0, int32_t j1) const noexcept
    {
        RowGroup g;
        const Span cons = ConstraintPart(a);
        for (int32_t i = cons.begin; i < cons.end; ++i)
            if (double* w = StoredRow(i))
                AddToGroup(g, w, nullptr, j0, j1);
        const Span links = LinkPart(a);
        // One r stands for row r of all four links together; LinkRow returns null where a link is
        // shorter, inactive or fixed there.
        for (int32_t r = links.begin; r < links.end; ++r)
            for (int32_t side = 0; side < 4; ++side)
                if (double* k = LinkRow(side, r))
                    AddToGroup(g, k, nullptr, j0, j1);
        if (g.count > 0)
            FlushGroup(g, j0, j1);
    }

    // Brings the finished columns of chunk b into the rows of chunk a. Calls for one a must go
    // through b in ascending order, because each step reads the results of the columns before it.
    void ApplyChunk(Span a, Span b) const noexcept
    {
        const Span cols = FrontPart(b);
        // A chunk that lies wholly past the front has no pivot columns, so later chunks need
        // nothing from it.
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

    // Finishes chunk a after all earlier chunks were applied to it. A chunk may straddle the end
    // of the front: with h = 10 and two or more constraint rows, rows 8 to 11 are front rows 8 and
    // 9 and constraint rows 0 and 1. The outer rows come last, since they need all pivots of the
    // chunk.
    void FactorChunk(Span a) const
    {
        const Span rows = FrontPart(a);
        for (int32_t i = rows.begin; i < rows.end; ++i) {
            if (!mask[i])
                continue;
            double* row = FrontRow(i);
            ApplyColumns(row, rows.begin, i);
            // The diagonal entry is the divisor for y[i] and for column i of later rows, so a
            // failed pivot ends the factorisation here.
            if (B::Pivot(row, i))
                throw GTSR::Exeptions::ECalcImpossible();
            // The sum starts at the chunk's first row because FlushGroup has already added the
            // share of earlier chunks to y[i].
            y[i] = (y[i] + B::NegDot(y + rows.begin, row + rows.begin, i - rows.begin)) / row[i];
        }
        if (!rows.Empty())
            ApplyToOuterRows(a, rows.begin, rows.end);
    }

    const double* ConstLinkRow(int32_t side, int32_t r) const noexcept { return LinkRow(side, r); }
};

// True when the coupling block between the neighbours of links `side` and
// `other` is held by side's neighbour (the deeper of the two).
inline bool HoldsPair(const TreeNode& t, int32_t side, int32_t other) noexcept
{
    // Equal depths go to the lower side number, so exactly one order of a pair answers true. With
    // depth 3 on sides 0 and 2, (0, 2) gives true and (2, 0) gives false.
    const int32_t d = t.links[side].neighbour->depth, o = t.links[other].neighbour->depth;
    return side < other ? !(o > d) : d > o;
}

// The Schur-complement updates that source t, factorised, gives node n (an
// ancestor it links to), for n's unknowns [u0, u1): the front rows, the
// right-hand side, the columns of n's constraint rows and of the coupling
// blocks n holds.
template <class B>
void GatherFrom(TreeNode& n, TreeNode& t, int32_t u0, int32_t u1) noexcept
{
    // Without unknowns the source has no columns to form products over.
    const int32_t h = t.unknowns;
    if (h == 0)
        return;
    const FrontView<B> src(t);
    const int32_t rows = t.constraintRows.count;
    const double* const y = t.rhs.rows[0];
    const auto diagonal = [](int32_t last) { return last + 1; };
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& link = t.links[side];
        if (!link.active || link.neighbour != &n)
            continue;
        // Link rows whose unknown in n falls into [u0, u1). With start 10, 8 link unknowns and the
        // range 12 to 16, r runs from 2 to 5. Every write below is indexed by start + r, so calls
        // with disjoint ranges never touch the same entry.
        const int32_t r0 = std::max(0, u0 - link.start), r1 = std::min(link.unknowns, u1 - link.start);
        if (r0 >= r1)
            continue;
        const int32_t start = link.start;
        double* const rhs = n.rhs.rows[0];
        if (const double* pushes = t.fixedPushes[side].data)
            for (int32_t r = r0; r < r1; ++r)
                rhs[start + r] += pushes[r];
        const auto kRow = [&](int32_t r) { return src.ConstLinkRow(side, r); };
        double* const front = n.front.data;
        // Link rows against themselves give the front update. Entries with q above r are dropped,
        // as the packed row ends at its diagonal and the product is symmetric.
        DotPairs<B>(r0, r1, kRow, 0, diagonal, kRow, h,
                    [&](int32_t r, const int32_t* qs, const double* v, int32_t count) {
                        double* const row = front + PackedRowStart(B::kPad, start + r) + start;
                        for (int32_t k = 0; k < count && qs[k] <= r; ++k)
                            row[qs[k]] += v[k];
                    });
        DotPairs<B>(
            r0, r1, kRow, 0, [](int32_t) { return 1; }, [&](int32_t) { return y; }, h,
            [&](int32_t r, const int32_t*, const double* v, int32_t) { rhs[start + r] += v[0]; });
        // Constraint row l has the same number in both nodes; the product is formed only where
        // both store it.
        DotPairs<B>(
            r0, r1, kRow, 0, [&](int32_t) { return rows; },
            [&](int32_t l) -> const double* { return n.Stores(l) ? src.StoredRow(l) : nullptr; }, h,
            [&](int32_t r, const int32_t* ls, const double* v, int32_t count) {
                for (int32_t k = 0; k < count; ++k)
                    n.constraintRows.items[ls[k]].data[start + r] += v[k];
            });
        const uint64_t stride = PadRow<B>(uint64_t(n.unknowns));
        for (int32_t other = 0; other < 4; ++other) {
            // The product of two links belongs to one coupling block only; HoldsPair picks the
            // side that takes it, so it is not added twice.
            if (other == side || !t.links[other].active || !HoldsPair(t, side, other))
                continue;
            double* const block = n.links[other].block;
            // Shifts row s of the other link to its row in n's block. With offset 3, s = 2, stride
            // 8 and start + r = 5, the entry is 5 * 8 + 5 = 45.
            const int32_t offset = link.offsets[other];
            DotPairs<B>(
                r0, r1, kRow, 0, [&](int32_t) { return t.links[other].unknowns; },
                [&](int32_t s) { return src.ConstLinkRow(other, s); }, h,
                [&](int32_t r, const int32_t* ss, const double* v, int32_t count) {
                    double* const column = block + uint64_t(start + r);
                    for (int32_t k = 0; k < count; ++k)
                        column[uint64_t(offset + ss[k]) * stride] += v[k];
                });
        }
    }
}

// Visits the whole subtree, children before their parent; nodes without an active link to n add
// nothing. The fixed order keeps the additions into an entry in the same sequence however the
// unknowns are split into ranges.
template <class B>
void GatherSubtree(TreeNode& n, TreeNode* t, int32_t u0, int32_t u1) noexcept
{
    if (!t)
        return;
    GatherSubtree<B>(n, t->left.get(), u0, u1);
    GatherSubtree<B>(n, t->right.get(), u0, u1);
    GatherFrom<B>(n, *t, u0, u1);
}

} // namespace

// Waiting for each earlier chunk in turn makes chunks finish in ascending order, so a single
// counter is enough to tell which rows are ready.
template <class B>
void RunSolverWorker(TreeNode& node, int32_t c, const int32_t* bounds, std::atomic<int32_t>& pivots,
                     const ThreadPool& pool)
{
    const FrontView<B> view(node);
    const Span a{bounds[c], bounds[c + 1]};
    for (int32_t b = 0; b < c; ++b) {
        WaitForPivots(pivots, b, pool);
        view.ApplyChunk(a, Span{bounds[b], bounds[b + 1]});
    }
    view.FactorChunk(a);
    // Checked before publishing, so a chunk finished after the pool has failed is not announced.
    ThrowIfPoolFailed(pool);
    // The release half makes the finished rows and y values visible to a worker that acquires the
    // new count.
    pivots.fetch_add(1, std::memory_order_acq_rel);
}

// A table of count boundaries describes count - 1 chunks; they run in the order the parallel job
// would publish them, so no waits are needed.
template <class B>
void FactorNodeHere(TreeNode& node, const int32_t* bounds, int32_t count)
{
    const FrontView<B> view(node);
    for (int32_t c = 0; c + 1 < count; ++c) {
        const Span a{bounds[c], bounds[c + 1]};
        for (int32_t b = 0; b < c; ++b)
            view.ApplyChunk(a, Span{bounds[b], bounds[b + 1]});
        view.FactorChunk(a);
    }
}

// Both subtrees must be fully factorised, and the node's own front assembled but not yet
// factorised, since the updates are added to its entries.
template <class B>
void GatherUpdates(TreeNode& node, int32_t u0, int32_t u1) noexcept
{
    GatherSubtree<B>(node, node.left.get(), u0, u1);
    GatherSubtree<B>(node, node.right.get(), u0, u1);
}

// Adds the products of the constraint rows of a factorised subtree to the lower triangle of the
// solver's block and to its right-hand side. These targets are shared by all nodes and written
// without locks, so only one thread may run this at a time.
template <class B>
void AddToConstraintBlock(TreeNode& t) noexcept
{
    if (t.left)
        AddToConstraintBlock<B>(*t.left);
    if (t.right)
        AddToConstraintBlock<B>(*t.right);
    const int32_t h = t.unknowns;
    if (h == 0)
        return;
    const FrontView<B> view(t);
    SolverState& solver = *t.owner;
    const auto wRow = [&](int32_t i) -> const double* { return view.StoredRow(i); };
    const int32_t rows = t.constraintRows.count;
    const double* const y = t.rhs.rows[0];
    DotPairs<B>(0, rows, wRow, 0, [](int32_t last) { return last + 1; }, wRow, h,
                [&](int32_t i, const int32_t* ls, const double* v, int32_t count) {
                    for (int32_t k = 0; k < count && ls[k] <= i; ++k)
                        solver.blockRows.items[i].data[ls[k]] += v[k];
                });
    DotPairs<B>(
        0, rows, wRow, 0, [](int32_t) { return 1; }, [&](int32_t) { return y; }, h,
        [&](int32_t i, const int32_t*, const double* v, int32_t) { solver.blockRhs.items[i] += v[0]; });
}

// ---------------------------------------------------------------------------

template <class B>
void SolverJob<B>::RunChunk(int32_t c, const int32_t* bounds, std::atomic<int32_t>& pivots, const ThreadPool& pool)
{
    RunSolverWorker<B>(*node_, c, bounds, pivots, pool);
}

// Gathering must come first: factorising overwrites the front entries the updates are meant for.
template <class B>
void FactorNodeWhole(TreeNode& node, int32_t chunkSize)
{
    GatherUpdates<B>(node, 0, node.unknowns);
    const OwnedArray<int32_t> chunks = BuildChunkTable<B>(node, chunkSize);
    FactorNodeHere<B>(node, chunks.items, chunks.count);
}

// Runs over the complete subtree before any of its nodes is factorised, because gathering adds to
// assembled values.
template <class B>
void SubtreeJob<B>::AssembleSubtreeHere(TreeNode& t)
{
    ThrowIfPoolFailed(pool_);
    assembly_.Assemble(t);
    if (t.left)
        AssembleSubtreeHere(*t.left);
    if (t.right)
        AssembleSubtreeHere(*t.right);
}

// Children first, as a node gathers from its factorised descendants.
template <class B>
void SubtreeJob<B>::FactorSubtreeHere(TreeNode& t)
{
    if (t.left)
        FactorSubtreeHere(*t.left);
    if (t.right)
        FactorSubtreeHere(*t.right);
    ThrowIfPoolFailed(pool_);
    FactorNodeWhole<B>(t, chunkSize_);
    // Counted after the node is finished, so Tick reports completed work only.
    done_.fetch_add(t.OwnWeight(), std::memory_order_acq_rel);
}

template <class B>
void SubtreeJob<B>::Run(int32_t)
{
    for (;;) {
        ThrowIfPoolFailed(pool_);
        // The atomic add hands out each root once. With three roots, the claims 0, 1 and 2 get
        // work and any later claim ends its loop.
        const int32_t k = claim_.fetch_add(1, std::memory_order_acq_rel);
        if (k >= count_)
            return;
        AssembleSubtreeHere(*roots_[k]);
        FactorSubtreeHere(*roots_[k]);
    }
}

template <class B>
void SubtreeJob<B>::Tick()
{
    if (!progress_.IsDue())
        return;
    // Work finished before this job plus the weights of the nodes done so far in it.
    const uint64_t work = before_ + done_.load(std::memory_order_acquire);
    if (progress_.Report(ProgressPoint(lo_, hi_, WorkShare(&tree_, work))))
        throw GTSR::Exeptions::EAborted();
}

template <class B>
void GatherJob<B>::Run(int32_t)
{
    const int64_t n = node_.unknowns;
    for (;;) {
        ThrowIfPoolFailed(pool_);
        const int32_t k = claim_.fetch_add(1, std::memory_order_acq_rel);
        if (k >= pieces_)
            return;
        // Neighbouring pieces share a boundary, so nothing is missed or gathered twice: 10
        // unknowns in 4 pieces are cut at 0, 2, 5, 7 and 10. The products are formed in 64 bits to
        // avoid overflow.
        GatherUpdates<B>(node_, int32_t(n * k / pieces_), int32_t(n * (k + 1) / pieces_));
    }
}

// Reports the same position each time; the call serves to notice a cancel request during the
// gathering.
template <class B>
void GatherJob<B>::Tick()
{
    if (progress_.IsDue() && progress_.Report(at_))
        throw GTSR::Exeptions::EAborted();
}

// The template bodies are visible only in this source file, so both builds have to be instantiated
// here for other files to link.
template class SubtreeJob<Sse2Build>;
template class SubtreeJob<AvxBuild>;
template class GatherJob<Sse2Build>;
template class GatherJob<AvxBuild>;
template void FactorNodeWhole<Sse2Build>(TreeNode&, int32_t);
template void FactorNodeWhole<AvxBuild>(TreeNode&, int32_t);
template class SolverJob<Sse2Build>;
template class SolverJob<AvxBuild>;
template void FactorNodeHere<Sse2Build>(TreeNode&, const int32_t*, int32_t);
template void FactorNodeHere<AvxBuild>(TreeNode&, const int32_t*, int32_t);
template void RunSolverWorker<Sse2Build>(TreeNode&, int32_t, const int32_t*, std::atomic<int32_t>&, const ThreadPool&);
template void RunSolverWorker<AvxBuild>(TreeNode&, int32_t, const int32_t*, std::atomic<int32_t>&, const ThreadPool&);
template void GatherUpdates<Sse2Build>(TreeNode&, int32_t, int32_t) noexcept;
template void GatherUpdates<AvxBuild>(TreeNode&, int32_t, int32_t) noexcept;
template void AddToConstraintBlock<Sse2Build>(TreeNode&) noexcept;
template void AddToConstraintBlock<AvxBuild>(TreeNode&) noexcept;
