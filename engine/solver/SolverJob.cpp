#include "engine/solver/SolverJob.h"

#include <algorithm>
#include <cmath>

#include "engine/spline/EngineExceptions.h"
#include "engine/kernels/FrontTiles.h"
#include "base/Owned.h"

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

    const double* ConstLinkRow(int32_t side, int32_t r) const noexcept { return LinkRow(side, r); }
};

// True when the coupling block between the neighbours of links `side` and
// `other` is held by side's neighbour (the deeper of the two).
inline bool HoldsPair(const TreeNode& t, int32_t side, int32_t other) noexcept
{
    const int32_t d = t.links[side].neighbour->depth, o = t.links[other].neighbour->depth;
    return side < other ? !(o > d) : d > o;
}

// Calls visit(other, rowOf) for every other active link of t whose coupling
// block with link `side` n holds (HoldsPair): rowOf(s) is the row of that
// block for the other link's row s, from the column of side's first row.
template <class B, class Visit>
void ForEachHeldPair(TreeNode& n, const TreeNode& t, int32_t side, Visit&& visit)
{
    const LinkRecord& link = t.links[side];
    const uint64_t stride = PadRow<B>(uint64_t(n.unknowns));
    for (int32_t other = 0; other < 4; ++other) {
        if (other == side || !t.links[other].active || !HoldsPair(t, side, other))
            continue;
        double* const block = n.links[other].block + uint64_t(link.start);
        const int32_t offset = link.offsets[other];
        visit(other, [=](int32_t s) { return block + uint64_t(offset + s) * stride; });
    }
}

// What the multipliers of t's local rows add to the updates GatherFrom
// gives n through link `side`, rows [r0, r1): +v v' where the front's part
// is -w w', and -v z beside -w y (LocalRowSet).
template <class B>
void GatherLocalParts(TreeNode& n, TreeNode& t, int32_t side, int32_t r0, int32_t r1) noexcept
{
    const LocalRowSet& local = t.local;
    const int32_t k = local.Count();
    const uint64_t ks = t.local.stride;
    const LinkRecord& link = t.links[side];
    const uint8_t* const nMask = n.freeMask.bytes;
    const auto part = [&](int32_t s, int32_t r) -> const double* {
        const LinkRecord& l = t.links[s];
        if (!l.active || r >= l.unknowns || !l.neighbour->freeMask.bytes[l.start + r])
            return nullptr;
        return local.linkParts[s].data + uint64_t(r) * ks;
    };
    const int32_t start = link.start;
    double* const rhs = n.rhs.rows[0];
    const int32_t rows = t.constraintRows.count;
    for (int32_t r = r0; r < r1; ++r) {
        const double* const vr = part(side, r);
        if (!vr || !nMask[start + r])
            continue;
        double* const row = n.front.data + PackedRowStart(B::kPad, start + r) + start;
        for (int32_t q = 0; q <= r; ++q)
            if (const double* vq = part(side, q))
                row[q] -= B::NegDot(vr, vq, k);
        rhs[start + r] += B::NegDot(vr, local.z.data, k);
        for (int32_t l = 0; l < rows; ++l)
            if (t.Stores(l) && n.Stores(l))
                n.constraintRows.items[l].data[start + r] -= B::NegDot(vr, local.StoredPart(l), k);
    }
    ForEachHeldPair<B>(n, t, side, [&](int32_t other, auto&& rowOf) {
        for (int32_t s = 0; s < t.links[other].unknowns; ++s) {
            const double* const vs = part(other, s);
            if (!vs)
                continue;
            double* const row = rowOf(s);
            for (int32_t r = r0; r < r1; ++r)
                if (const double* vr = part(side, r))
                    row[r] -= B::NegDot(vs, vr, k);
        }
    });
}

// No stop to hear: the gathers on the pool, whose pieces are short.
struct NoStop {
    void operator()() const noexcept {}
};

// The Schur-complement updates that source t, factorised, gives node n (an
// ancestor it links to), for n's unknowns [u0, u1): the front rows, the
// right-hand side, the columns of n's constraint rows and of the coupling
// blocks n holds. heard() is called between blocks of the link's rows (a
// stop may end the gather there).
//
// Where the dots run packed, the link's rows go a block of packed columns
// at a time (as many as the second-level cache holds): each block is packed
// once and brought against the rows after it of the front's triangle and
// against every other link's rows of the coupling blocks. Packing the rows
// before a piece's end afresh for every piece and again for the coupling
// blocks cost about as much as all the gathers' own bookkeeping. Every dot
// is still one chain, added once to its entry, so the bits are those of any
// other cut of the rows.
template <class B, class Heard = NoStop>
void GatherFrom(TreeNode& n, TreeNode& t, int32_t u0, int32_t u1, const Heard& heard = {})
{
    const int32_t h = t.unknowns;
    if (h == 0)
        return;
    // Most of a subtree's nodes give n nothing: tell them by their links
    // before anything else of theirs is read.
    bool links = false;
    for (int32_t side = 0; side < 4; ++side)
        links = links || (t.links[side].active && t.links[side].neighbour == &n);
    if (!links)
        return;
    const FrontView<B> src(t);
    const int32_t rows = t.constraintRows.count;
    const double* const y = t.rhs.rows[0];
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& link = t.links[side];
        if (!link.active || link.neighbour != &n)
            continue;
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
        const auto frontRow = [&](int32_t r) { return front + PackedRowStart(B::kPad, start + r) + start; };
        // The triangle's rows [a0, a1) against the link's rows [b0, b1).
        const auto triangle = [&](int32_t a0, int32_t a1, int32_t b0, int32_t b1, PackedColumns packed) {
            DotPairs<B>(
                a0, a1, kRow, b0, [=](int32_t last) { return std::min(last + 1, b1); }, kRow, h,
                [&](int32_t r, const int32_t* qs, const double* v, int32_t count) {
                    AddAtColumns(frontRow(r), qs, v, CountUpTo(qs, count, r));
                },
                packed,
                [&](int32_t r, int32_t q, int32_t count) { return q + count - 1 <= r ? frontRow(r) + q : nullptr; });
        };
        // The coupling blocks' columns of the link's rows [b0, b1).
        const auto held = [&](int32_t b0, int32_t b1, PackedColumns packed) {
            ForEachHeldPair<B>(n, t, side, [&](int32_t other, auto&& rowOf) {
                // The other link's rows lead the tiles, so each tile lands
                // along rows of the block, not down its columns (the dots
                // are symmetric).
                DotPairs<B>(
                    0, t.links[other].unknowns, [&](int32_t s) { return src.ConstLinkRow(other, s); }, b0,
                    [=](int32_t) { return b1; }, kRow, h,
                    [&](int32_t s, const int32_t* rs, const double* v, int32_t count) {
                        AddAtColumns(rowOf(s), rs, v, count);
                    },
                    packed, [&](int32_t s, int32_t r, int32_t) { return rowOf(s) + r; });
            });
        };
        const int32_t blockColumns =
            kPackedColumns * int32_t(std::clamp<int64_t>(PackedCacheDoubles() / (int64_t(kPackedColumns) * h), 1,
                                                         kPackedBlockColumns / kPackedColumns));
        double* const packing = DotPairsArePacked<B>() ? ThreadPackedColumns(int64_t(blockColumns) * h) : nullptr;
        if (!packing) {
            // Each call packs (or tiles) for itself; runs of rows, so a
            // stop is heard in a long gather here too.
            for (int32_t a = r0; a < r1; a += kGatherRunRows) {
                const int32_t b = std::min(r1, a + kGatherRunRows);
                triangle(a, b, 0, b, {});
                held(a, b, {});
                heard();
            }
        } else {
            // Blocks below r0 serve the triangle alone; the block before r0
            // ends there, so the coupling blocks' columns, which start at r0,
            // start on a block.
            const double* pb[kPackedBlockColumns];
            for (int32_t q = 0; q < r1;) {
                const int32_t b0 = q, limit = q < r0 ? r0 : r1;
                int32_t count = 0;
                for (; q < limit && count < blockColumns; ++q)
                    if (const double* p = kRow(q))
                        pb[count++] = p;
                if (count == 0)
                    continue;
                PackDotGroups(pb, count, h, packing);
                const PackedColumns packed{packing, (count + kPackedColumns - 1) / kPackedColumns};
                triangle(std::max(r0, b0), r1, b0, q, packed);
                if (b0 >= r0)
                    held(b0, q, packed);
                heard();
            }
        }
        DotPairsTiled<B>(
            r0, r1, kRow, 0, [](int32_t) { return 1; }, [&](int32_t) { return y; }, h,
            [&](int32_t r, const int32_t*, const double* v, int32_t) { rhs[start + r] += v[0]; });
        DotPairs<B>(
            r0, r1, kRow, 0, [&](int32_t) { return rows; },
            [&](int32_t l) -> const double* { return n.Stores(l) ? src.StoredRow(l) : nullptr; }, h,
            [&](int32_t r, const int32_t* ls, const double* v, int32_t count) {
                for (int32_t k = 0; k < count; ++k)
                    n.constraintRows.items[ls[k]].data[start + r] += v[k];
            });
        if (t.local.Count() > 0)
            GatherLocalParts<B>(n, t, side, r0, r1);
    }
}

template <class B, class Heard = NoStop>
void GatherSubtree(TreeNode& n, TreeNode* t, int32_t u0, int32_t u1, const Heard& heard = {})
{
    if (!t)
        return;
    GatherSubtree<B>(n, t->left.get(), u0, u1, heard);
    GatherSubtree<B>(n, t->right.get(), u0, u1, heard);
    GatherFrom<B>(n, *t, u0, u1, heard);
}


// The block a node's blocked factorisation packs its panels into, kept by
// one worker of a factorisation from node to node and grown to the largest
// it has needed (by a quarter more): the nodes after the largest take no
// fresh memory (no mapping, no page faults) for it. It goes with the
// factorisation's run, so nothing of it outlives the solve.
class PanelScratch : NotCopied {
public:
    // At least `doubles` doubles, 64-byte aligned, until the next call;
    // null for none, or for more than one block can count (the
    // factorisations then pack for themselves). KVS::EOutOfMemory.
    double* Take(int64_t doubles)
    {
        if (doubles <= 0 || doubles > INT32_MAX / 2)
            return nullptr;
        if (block_.Count() < doubles)
            block_ = KVS::OwnedAlignedBlock<double>(doubles + doubles / 4, 64, false);
        return block_.Get();
    }

private:
    KVS::OwnedAlignedBlock<double> block_;
};

// One scratch per worker of a pool run of `workers`, for any number the
// pool gives its workers (from 1; 0 for the calling thread).
class PanelScratchSet {
public:
    explicit PanelScratchSet(int32_t workers)
        : items_(std::max(0, workers) + 1, [](void* place, int32_t) { ::new (place) PanelScratch; })
    {
    }
    PanelScratch& Of(int32_t worker) const noexcept { return items_[worker]; }

private:
    BuiltArray<PanelScratch> items_;
};

// The blocked factorisation of a node's extended front. The front's columns
// are cut into panels of `width`; panel q's diagonal block is factorised
// once every earlier panel is applied to it, and step q then brings every
// later row (front rows a panel-sized block at a time, then the constraint
// and link rows in blocks of the same size) up to the end of panel q: the
// dots with the rows of panel q over the earlier columns, in register tiles,
// then the triangular solve against the diagonal block. The block of panel
// q + 1 goes first in step q, and its diagonal block is factorised as soon
// as its update is done, so step q + 1 can start at once. Each block writes
// only its own rows, so the blocks of a step may run side by side, and
// every entry is formed by the same sums however they are shared out.
template <class B>
class PanelFactor {
public:
    // The doubles of the store (64-byte aligned) a node factorised in
    // panels of `width` packs its panels into: two panels' worth, none for
    // a node of one panel. Each node's store ends on a cache line, so the
    // next node's in a shared block starts on one.
    static int64_t StoreSize(const TreeNode& node, int32_t width) noexcept
    {
        const int32_t h = node.unknowns;
        if (h <= width || !DotPairsArePacked<B>())
            return 0;
        return (2 * PackedColumnSetSize(width, h) + 7) / 8 * 8;
    }

    // `store`: StoreSize doubles, 64-byte aligned, for the factorisation's
    // life (null for none; each block then packs for itself, to the same
    // bits).
    PanelFactor(TreeNode& node, int32_t width, double* store) : view_(node), width_(width)
    {
        const int32_t h = view_.h;
        if (h == 0)
            return;
        panels_ = int32_t((int64_t(h) + width - 1) / width);
        for (int32_t i = 0; i < view_.nc; ++i)
            if (double* w = view_.StoredRow(i))
                KVS::Append(outer_, w);
        for (int32_t r = 0; r < node.local.rows.count; ++r)
            KVS::Append(outer_, node.local.rows.items[r].data);
        for (int32_t side = 0; side < 4; ++side)
            for (int32_t r = 0; r < node.links[side].unknowns; ++r)
                if (double* k = view_.LinkRow(side, r))
                    KVS::Append(outer_, k);
        outerBlocks_ = int32_t((int64_t(outer_.count) + width - 1) / width);
        // Two panels' worth: step q reads panel q's while its first block
        // packs panel q + 1 and factorises its diagonal block. Without them
        // each block packs the panel itself, to the same bits.
        if (!store || StoreSize(node, width) == 0)
            return;
        const int64_t each = PackedColumnSetSize(width, h);
        packBuffers_[0] = store;
        packBuffers_[1] = store + each;
    }

    // The blocks of step q: the front blocks of the later panels, then the
    // blocks of the outer rows.
    int32_t Tasks(int32_t q) const noexcept { return q < panels_ ? panels_ - q - 1 + outerBlocks_ : 0; }
    int32_t Panels() const noexcept { return panels_; }
    // Panel 0's diagonal block: before step 0.
    void Begin() const
    {
        if (panels_ > 0)
            FactorDiagonal(0);
    }

    void RunTask(int32_t q, int32_t k) const
    {
        const int32_t fronts = panels_ - q - 1;
        if (k < fronts) {
            const Span rows = PanelSpan(q + 1 + k);
            UpdateRows(rows.begin, rows.end, [&](int32_t i) { return FreeFrontRow(i); }, q, true);
            if (k == 0)
                FactorDiagonal(q + 1);
            return;
        }
        const int32_t b = (k - fronts) * width_;
        UpdateRows(b, std::min(outer_.count, b + width_), [&](int32_t i) { return outer_.items[i]; }, q, false);
    }

    void FactorHere() const
    {
        Begin();
        for (int32_t q = 0; q < panels_; ++q)
            for (int32_t k = 0; k < Tasks(q); ++k)
                RunTask(q, k);
    }

    // The dots of step q: rows times the panel's width times the columns
    // before it.
    uint64_t StepWork(int32_t q) const noexcept
    {
        if (q >= panels_)
            return 0;
        const Span cols = PanelSpan(q);
        const uint64_t rows = uint64_t(view_.h - cols.end) + uint64_t(outer_.count);
        return rows * uint64_t(cols.end - cols.begin) * uint64_t(cols.begin + 1);
    }

private:
    Span PanelSpan(int32_t q) const noexcept
    {
        const int32_t b = q * width_;
        return Span{b, std::min(view_.h, b + width_)};
    }
    double* FreeFrontRow(int32_t i) const noexcept { return view_.mask[i] ? view_.FrontRow(i) : nullptr; }
    PackedColumns Packed(int32_t q) const noexcept { return packed_[q % 2]; }

    // Panel q's rows over the columns before it, final once its diagonal
    // block is due, packed once for every block of step q.
    void PackPanel(int32_t q) const noexcept
    {
        const Span cols = PanelSpan(q);
        packed_[q % 2] = packBuffers_[q % 2] && cols.begin > 0
                             ? PackDotColumnSet(cols.begin, cols.end, [&](int32_t j) { return FreeFrontRow(j); },
                                                cols.begin, packBuffers_[q % 2])
                             : PackedColumns{};
    }

    // For rows [a0, a1) (rowOf(i), null when absent): the dots with the
    // rows of panel q over the columns before it, added into their entries
    // of the panel's columns; `triangle` keeps only the entries on or left
    // of the diagonal (the diagonal block itself).
    template <class RowOf>
    void AddPanelDots(int32_t a0, int32_t a1, RowOf&& rowOf, int32_t q, bool triangle) const noexcept
    {
        const Span cols = PanelSpan(q);
        if (cols.begin == 0)
            return;
        const auto rowB = [&](int32_t j) -> const double* { return view_.mask[j] ? view_.FrontRow(j) : nullptr; };
        const auto end = [&](int32_t last) { return triangle ? last + 1 : cols.end; };
        DotPairs<B>(
            a0, a1, rowOf, cols.begin, end, rowB, cols.begin,
            [&](int32_t i, const int32_t* js, const double* v, int32_t count) {
                AddAtColumns(rowOf(i), js, v, triangle ? CountUpTo(js, count, i) : count);
            },
            Packed(q),
            [&](int32_t i, int32_t j, int32_t count) -> double* {
                return !triangle || j + count - 1 <= i ? rowOf(i) + j : nullptr;
            });
    }

    // Up to four rows solved against panel q's diagonal block (its columns
    // c0 .. of each row, the earlier ones applied), then, for front rows,
    // their right-hand-side entries by the panel's part of y.
    void SolveGroup(double* const* rows, double* const* rhs, int32_t count, int32_t q) const noexcept
    {
        const Span cols = PanelSpan(q);
        const int32_t c0 = cols.begin;
        const double* shifted[4];
        for (int32_t k = 0; k < count; ++k)
            shifted[k] = rows[k] + c0;
        double out[4];
        for (int32_t j = c0; j < cols.end; ++j) {
            if (!view_.mask[j])
                continue;
            const double* const b = view_.FrontRow(j);
            if (count == 4) {
                B::NegDot4(b + c0, shifted, j - c0, out);
                for (int32_t k = 0; k < 4; ++k)
                    rows[k][j] = (rows[k][j] + out[k]) / b[j];
            } else {
                for (int32_t k = 0; k < count; ++k)
                    B::OffDiagonal(rows[k] + c0, b + c0, j - c0);
            }
        }
        if (!rhs[0])
            return;
        const int32_t len = cols.end - c0;
        if (count == 4) {
            B::NegDot4(view_.y + c0, shifted, len, out);
            for (int32_t k = 0; k < 4; ++k)
                *rhs[k] += out[k];
        } else {
            for (int32_t k = 0; k < count; ++k)
                *rhs[k] += B::NegDot(rows[k] + c0, view_.y + c0, len);
        }
    }

    // Up to kPackedSolveRows rows solved against panel q's diagonal block
    // with the rows in the vector lanes, then their right-hand-side
    // entries as SolveGroup forms them.
    void SolveGroupPacked(double* const* rows, double* const* rhs, int32_t count, int32_t q) const noexcept
    {
        const Span cols = PanelSpan(q);
        const int32_t c0 = cols.begin, w = cols.end - c0;
        const double* l[kPackedSolveColumns];
        double* shifted[kPackedSolveRows];
        for (int32_t j = 0; j < w; ++j)
            l[j] = view_.mask[c0 + j] ? view_.FrontRow(c0 + j) + c0 : nullptr;
        for (int32_t k = 0; k < count; ++k)
            shifted[k] = rows[k] + c0;
        SolveRowsAgainstLower(shifted, count, l, view_.mask + c0, w);
        if (!rhs[0])
            return;
        double out[4];
        int32_t k = 0;
        for (; k + 4 <= count; k += 4) {
            B::NegDot4(view_.y + c0, shifted + k, w, out);
            for (int32_t m = 0; m < 4; ++m)
                *rhs[k + m] += out[m];
        }
        for (; k < count; ++k)
            *rhs[k] += B::NegDot(shifted[k], view_.y + c0, w);
    }

    // Rows [a0, a1) (front rows when `front`, numbered as such) brought up
    // to the end of panel q.
    template <class RowOf>
    void UpdateRows(int32_t a0, int32_t a1, RowOf&& rowOf, int32_t q, bool front) const noexcept
    {
        AddPanelDots(a0, a1, rowOf, q, false);
        const bool lanes = DotPairsArePacked<B>() && width_ <= kPackedSolveColumns;
        const int32_t group = lanes ? kPackedSolveRows : 4;
        double* rows[kPackedSolveRows];
        double* rhs[kPackedSolveRows] = {};
        int32_t count = 0;
        const auto solve = [&] {
            if (lanes)
                SolveGroupPacked(rows, rhs, count, q);
            else
                SolveGroup(rows, rhs, count, q);
            count = 0;
        };
        for (int32_t i = a0; i < a1; ++i) {
            double* const row = rowOf(i);
            if (!row)
                continue;
            rows[count] = row;
            rhs[count] = front ? &view_.y[i] : nullptr;
            if (++count == group)
                solve();
        }
        if (count > 0)
            solve();
    }

    // Panel q's diagonal block, its rows up to date to the panel's start:
    // the earlier columns applied, then factorised with its part of y.
    void FactorDiagonal(int32_t q) const
    {
        const Span cols = PanelSpan(q);
        const int32_t c0 = cols.begin;
        PackPanel(q);
        AddPanelDots(cols.begin, cols.end, [&](int32_t i) { return FreeFrontRow(i); }, q, true);
        double* const y = view_.y;
        // Column by column: a pivot, then its column of the later rows four
        // at a time against it (DotBatch, whose dots are summed as
        // OffDiagonal sums its one), so every entry is what the row-by-row
        // order gives it, and the first pivot to fail is the same; the
        // pivot's row is read once for four rows, not once for each.
        double* rows[PanelColumns(INT32_MAX)];
        int32_t at[PanelColumns(INT32_MAX)];
        int32_t count = 0;
        for (int32_t i = cols.begin; i < cols.end; ++i)
            if (double* const row = FreeFrontRow(i)) {
                rows[count] = row + c0;
                at[count++] = i;
            }
        for (int32_t p = 0; p < count; ++p) {
            double* const pivot = rows[p];
            const int32_t i = at[p], n = i - c0;
            if (B::Pivot(pivot, n))
                ThrowPivotFailure(view_.node, i);
            y[i] = (y[i] + B::NegDot(y + c0, pivot, n)) / pivot[n];
            {
                DotBatch<B> batch(pivot, n);
                for (int32_t m = p + 1; m < count; ++m)
                    batch.Add(rows[m], rows[m] + n);
            }
            for (int32_t m = p + 1; m < count; ++m)
                rows[m][n] /= pivot[n];
        }
    }

    const FrontView<B> view_;
    int32_t width_;
    int32_t panels_ = 0;
    OwnedArray<double*> outer_;
    int32_t outerBlocks_ = 0;
    double* packBuffers_[2] = {};
    mutable PackedColumns packed_[2];
};

// Claim k of step q of several nodes' blocked factorisations (none an
// ancestor of another) in one pool run: the first tasks of the nodes that
// have any, in order, whose diagonal blocks the next step waits for, then the
// others, node after node.
template <class B>
void RunStepClaim(const PanelFactor<B>* factors, int32_t count, int32_t step, int32_t k)
{
    for (int32_t i = 0; i < count; ++i) {
        if (factors[i].Tasks(step) == 0)
            continue;
        if (k == 0) {
            factors[i].RunTask(step, 0);
            return;
        }
        --k;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t rest = std::max(0, factors[i].Tasks(step) - 1);
        if (k < rest) {
            factors[i].RunTask(step, k + 1);
            return;
        }
        k -= rest;
    }
}

// The blocked factorisations of nodes that are no ancestors of one another,
// built for the whole run and freed with it.
template <class B>
class PanelFactorSet {
public:
    PanelFactorSet(TreeNode* const* nodes, int32_t count, int32_t width, PanelScratch& scratch)
        : items_(count,
                 [&, at = scratch.Take(StoreSize(nodes, count, width))](void* place, int32_t i) mutable {
                     ::new (place) PanelFactor<B>(*nodes[i], width, at);
                     if (at)
                         at += PanelFactor<B>::StoreSize(*nodes[i], width);
                 })
    {
    }

    // Every step of every node, each step of all of them in one pool run
    // when it is worth waking the pool. Progress moves from `from` to `to`.
    void Factor(ThreadPool& pool, StageProgress& progress, double from, double to) const
    {
        int32_t steps = 0;
        for (int32_t i = 0; i < items_.Count(); ++i) {
            items_[i].Begin();
            steps = std::max(steps, items_[i].Panels());
        }
        for (int32_t q = 0; q < steps; ++q) {
            int32_t tasks = 0;
            uint64_t work = 0;
            for (int32_t i = 0; i < items_.Count(); ++i) {
                tasks += items_[i].Tasks(q);
                work += items_[i].StepWork(q);
            }
            if (tasks > 1 && pool.WorkerCount() > 1 && work >= kPoolStepWork) {
                const double at = ProgressPoint(from, to, double(q) / double(steps));
                RunClaims(
                    pool, tasks, progress,
                    [&](int32_t k, int32_t) { RunStepClaim<B>(items_.Data(), items_.Count(), q, k); },
                    [&] { return at; });
                continue;
            }
            for (int32_t i = 0; i < items_.Count(); ++i)
                for (int32_t k = 0; k < items_[i].Tasks(q); ++k)
                    items_[i].RunTask(q, k);
            // On the calling thread alone, a step is where a stop is heard.
            ReportOrStop(progress, ProgressPoint(from, to, double(q + 1) / double(steps)));
        }
    }

private:
    static int64_t StoreSize(TreeNode* const* nodes, int32_t count, int32_t width) noexcept
    {
        int64_t doubles = 0;
        for (int32_t i = 0; i < count; ++i)
            doubles += PanelFactor<B>::StoreSize(*nodes[i], width);
        return doubles;
    }

    BuiltArray<PanelFactor<B>> items_;
};

// The nodes of one depth assembled side by side (each writes only its own
// storage and its fresh blocks are mapped by the worker that assembles it).
// Progress stays at `at`.
void AssembleOnPool(TreeNode* const* nodes, int32_t count, const NodeAssembly& assembly, ThreadPool& pool,
                    StageProgress& progress, double at)
{
    if (count > 1 && pool.WorkerCount() > 1) {
        RunClaims(
            pool, count, progress, [&](int32_t k, int32_t) { assembly.Assemble(*nodes[k]); }, [&] { return at; });
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        assembly.Assemble(*nodes[k]);
        ReportOrStop(progress, at);
    }
}

// The updates of the descendants of a depth's nodes, on the pool when there
// is more than one piece: the pieces (GatherPieces) shared out over the
// nodes, so that a depth of many nodes cuts none of them. Claim k is piece
// `pieces - 1 - k / count` of node k % count, so the last (largest) piece of
// every node goes first. Progress stays at `at`.
template <class B>
void GatherOnPool(TreeNode* const* nodes, int32_t count, ThreadPool& pool, StageProgress& progress, double at)
{
    const int32_t pieces = GatherPieces(INT32_MAX, count, pool.WorkerCount());
    if (pool.WorkerCount() > 1 && count * pieces > 1) {
        RunClaims(
            pool, count * pieces, progress,
            [&](int32_t k, int32_t) {
                TreeNode& node = *nodes[k % count];
                const int32_t own = GatherPieces(node.unknowns, count, pool.WorkerCount());
                const int32_t piece = pieces - 1 - k / count;
                if (piece >= own)
                    return;
                const int64_t n = node.unknowns;
                GatherUpdates<B>(node, int32_t(n * piece / own), int32_t(n * (piece + 1) / own));
            },
            [&] { return at; });
        return;
    }
    // On the calling thread each source's updates go whole, a stop heard
    // between its blocks of rows (GatherFrom), so no block is packed twice;
    // every entry takes its sources' updates in the same order as when the
    // rows are cut into pieces (as on the pool), so the same bits.
    const auto heard = [&] { ReportOrStop(progress, at); };
    for (int32_t k = 0; k < count; ++k) {
        TreeNode& node = *nodes[k];
        GatherSubtree<B>(node, node.left.get(), 0, node.unknowns, heard);
        GatherSubtree<B>(node, node.right.get(), 0, node.unknowns, heard);
        ReportOrStop(progress, at);
    }
}

// The local rows of a depth's nodes, side by side when there are several.
template <class B>
void FactorLocalRowsOnPool(TreeNode* const* nodes, int32_t count, ThreadPool& pool, StageProgress& progress,
                           double at)
{
    int32_t withRows = 0;
    for (int32_t k = 0; k < count; ++k)
        withRows += nodes[k]->local.Count() > 0 ? 1 : 0;
    if (withRows > 1 && pool.WorkerCount() > 1) {
        RunClaims(
            pool, count, progress, [&](int32_t k, int32_t) { FactorLocalRows<B>(*nodes[k]); }, [&] { return at; });
        return;
    }
    // On the calling thread: the rows of one node may take long.
    StopPoll poll(&progress, at);
    for (int32_t k = 0; k < count; ++k)
        FactorLocalRows<B>(*nodes[k], &poll);
}

} // namespace

template <class B>
void GatherUpdates(TreeNode& node, int32_t u0, int32_t u1) noexcept
{
    GatherSubtree<B>(node, node.left.get(), u0, u1);
    GatherSubtree<B>(node, node.right.get(), u0, u1);
}

template <class B>
void AddToConstraintBlock(TreeNode& t, StopPoll& poll)
{
    if (t.left)
        AddToConstraintBlock<B>(*t.left, poll);
    if (t.right)
        AddToConstraintBlock<B>(*t.right, poll);
    SolverState& solver = *t.owner;
    if (const double* pushes = t.blockRhsPushes.data)
        for (uint64_t i = 0; i < t.blockRhsPushes.count; ++i)
            solver.blockRhs.items[i] += pushes[i];
    const int32_t h = t.unknowns;
    if (h == 0)
        return;
    const FrontView<B> view(t);
    const auto wRow = [&](int32_t i) -> const double* { return view.StoredRow(i); };
    const int32_t rows = t.constraintRows.count;
    const double* const y = t.rhs.rows[0];
    // The pairs of the node's stored rows over its unknowns.
    poll.Worked(uint64_t(rows) * uint64_t(rows + 1) / 2 * uint64_t(h) + uint64_t(rows) * uint64_t(h));
    DotPairs<B>(0, rows, wRow, 0, [](int32_t last) { return last + 1; }, wRow, h,
                [&](int32_t i, const int32_t* ls, const double* v, int32_t count) {
                    AddAtColumns(solver.blockRows.items[i].data, ls, v, CountUpTo(ls, count, i));
                });
    DotPairsTiled<B>(
        0, rows, wRow, 0, [](int32_t) { return 1; }, [&](int32_t) { return y; }, h,
        [&](int32_t i, const int32_t*, const double* v, int32_t) { solver.blockRhs.items[i] += v[0]; });
    const int32_t k = t.local.Count();
    if (k == 0)
        return;
    for (int32_t i = 0; i < rows; ++i) {
        if (!t.Stores(i))
            continue;
        poll.Worked(uint64_t(i + 2) * uint64_t(k));
        const double* const vi = t.local.StoredPart(i);
        double* const block = solver.blockRows.items[i].data;
        for (int32_t l = 0; l <= i; ++l)
            if (t.Stores(l))
                block[l] -= B::NegDot(vi, t.local.StoredPart(l), k);
        solver.blockRhs.items[i] += B::NegDot(vi, t.local.z.data, k);
    }
}

template <class B>
void SolveLocalValues(TreeNode& t) noexcept
{
    LocalRowSet& local = t.local;
    const int32_t k = local.rows.count, h = t.unknowns;
    const double* const y = t.rhs.rows[0];
    for (int32_t r = 0; r < k; ++r)
        local.z.data[r] = local.values.items[r] + B::NegDot(local.rows.items[r].data, y, h);
    for (int32_t r = 0; r < k; ++r)
        B::OffDiagonal(local.z.data, local.factor.data + PackedRowStart(B::kPad, r), r);
}

template <class B>
void FactorLocalRows(TreeNode& t, StopPoll* poll)
{
    StopPoll none(nullptr, 0.0);
    StopPoll& heed = poll ? *poll : none;
    LocalRowSet& local = t.local;
    const int32_t k = local.Count();
    if (k == 0) {
        // The parts of an earlier factorisation number the rows stored then.
        local.ForgetFactor();
        return;
    }
    const int32_t h = t.unknowns;
    if (local.rows.count != k || h == 0)
        throw KVS::EInternal("a node's local rows do not match its count, or it has no unknowns");
    const auto w = [&](int32_t r) { return local.rows.items[r].data; };
    local.factor.Resize(PackedFrontSize<B>(uint64_t(k)), B::kAlign);
    double* const m = local.factor.data;
    const auto mRow = [&](int32_t r) { return m + PackedRowStart(B::kPad, r); };
    // M M' = W W', with the pivot test of the constraint block: dependent
    // rows leave a residue lost in the rounding of the terms it comes from.
    for (int32_t r = 0; r < k; ++r) {
        heed.Worked(uint64_t(r + 1) * uint64_t(h));
        double* const row = mRow(r);
        for (int32_t q = 0; q <= r; ++q)
            row[q] = -B::NegDot(w(r), w(q), h);
        for (int32_t q = 0; q < r; ++q)
            B::OffDiagonal(row, mRow(q), q);
        const double scale = std::fabs(row[r]) - B::NegSq(row, r);
        if (B::Pivot(row, r) || !(row[r] * row[r] > kBlockPivotTolerance * scale)) {
            // The row adds nothing to the node's earlier rows: the re-solve
            // that formed this factor leaves it inert.
            ClaimDependentRow(*t.owner, local.serials.items[r]);
            throw GTSR::Exeptions::ECalcImpossible(GTSR::Exeptions::kDependentRows, local.serials.items[r]);
        }
    }
    const uint64_t ks = PadRow<B>(uint64_t(k));
    local.stride = ks;
    // Solves u = M^-1 (W w) for the node's row w into `out`.
    const auto part = [&](const double* row, double* out) {
        heed.Worked(uint64_t(k) * uint64_t(h));
        for (int32_t r = 0; r < k; ++r)
            out[r] = -B::NegDot(w(r), row, h);
        for (int32_t r = 0; r < k; ++r)
            B::OffDiagonal(out, mRow(r), r);
    };
    local.z.Resize(ks, B::kAlign);
    SolveLocalValues<B>(t);
    const int32_t rows = t.constraintRows.count;
    local.storedParts.Resize(uint64_t(NumberStoredRows(t)) * ks, B::kAlign);
    for (int32_t l = 0; l < rows; ++l)
        if (t.Stores(l))
            part(t.constraintRows.items[l].data, local.StoredPart(l));
    const FrontView<B> view(t);
    for (int32_t side = 0; side < 4; ++side) {
        local.linkParts[side].Free();
        const LinkRecord& link = t.links[side];
        if (!link.active || link.unknowns == 0)
            continue;
        local.linkParts[side].Resize(uint64_t(link.unknowns) * ks, B::kAlign);
        for (int32_t r = 0; r < link.unknowns; ++r)
            if (const double* row = view.ConstLinkRow(side, r))
                part(row, local.linkParts[side].data + uint64_t(r) * ks);
    }
    local.work.Resize(ks, B::kAlign);
    local.factored.count = 0;
    for (int32_t r = 0; r < k; ++r)
        KVS::Append(local.factored, local.serials.items[r]);
}

// ---------------------------------------------------------------------------

namespace {

template <class B>
void FactorNodeWith(TreeNode& node, int32_t chunkSize, PanelScratch& scratch)
{
    GatherUpdates<B>(node, 0, node.unknowns);
    const int32_t width = PanelColumns(chunkSize);
    const PanelFactor<B> factor(node, width, scratch.Take(PanelFactor<B>::StoreSize(node, width)));
    factor.FactorHere();
    FactorLocalRows<B>(node);
}

} // namespace

template <class B>
void FactorNodeWhole(TreeNode& node, int32_t chunkSize)
{
    PanelScratch scratch;
    FactorNodeWith<B>(node, chunkSize, scratch);
}

template <class B>
void FactorNodesAbove(const TreeCut2D& cut, const NodeAssembly& assembly, const TreeNode& root, ThreadPool& pool,
                      int32_t chunkSize, StageProgress& progress, double lo, double hi, uint64_t& work)
{
    PanelScratch scratch;
    cut.ForEachDepth(true, [&](TreeNode* const* level, int32_t count) {
        uint64_t levelWork = 0;
        for (int32_t k = 0; k < count; ++k)
            levelWork += level[k]->OwnWeight();
        const double from = ProgressPoint(lo, hi, WorkShare(&root, work));
        const double to = ProgressPoint(lo, hi, WorkShare(&root, work + levelWork));
        RunTypedFailures([&] {
            AssembleOnPool(level, count, assembly, pool, progress, from);
            ThrowIfPoolFailed(pool);
            GatherOnPool<B>(level, count, pool, progress, from);
            const PanelFactorSet<B> factors(level, count, PanelColumns(chunkSize), scratch);
            factors.Factor(pool, progress, from, to);
            FactorLocalRowsOnPool<B>(level, count, pool, progress, to);
            ReportOrStop(progress, to);
        });
        work += levelWork;
    });
}

namespace {

void AssembleSubtreeHere(TreeNode& t, const NodeAssembly& assembly, const ThreadPool& pool)
{
    ThrowIfPoolFailed(pool);
    assembly.Assemble(t);
    if (t.left)
        AssembleSubtreeHere(*t.left, assembly, pool);
    if (t.right)
        AssembleSubtreeHere(*t.right, assembly, pool);
}

template <class B>
void FactorSubtreeHere(TreeNode& t, const ThreadPool& pool, int32_t chunkSize, std::atomic<uint64_t>& done,
                       PanelScratch& scratch)
{
    if (t.left)
        FactorSubtreeHere<B>(*t.left, pool, chunkSize, done, scratch);
    if (t.right)
        FactorSubtreeHere<B>(*t.right, pool, chunkSize, done, scratch);
    ThrowIfPoolFailed(pool);
    FactorNodeWith<B>(t, chunkSize, scratch);
    done.fetch_add(t.OwnWeight(), std::memory_order_acq_rel);
}

void AssembleSubtreeOnCaller(TreeNode& t, const NodeAssembly& assembly)
{
    assembly.Assemble(t);
    if (t.left)
        AssembleSubtreeOnCaller(*t.left, assembly);
    if (t.right)
        AssembleSubtreeOnCaller(*t.right, assembly);
}

template <class B>
void FactorSubtreeOnCaller(TreeNode& t, const TreeNode& root, int32_t chunkSize, StageProgress& progress, double lo,
                           double hi, uint64_t& work, PanelScratch& scratch)
{
    if (t.left)
        FactorSubtreeOnCaller<B>(*t.left, root, chunkSize, progress, lo, hi, work, scratch);
    if (t.right)
        FactorSubtreeOnCaller<B>(*t.right, root, chunkSize, progress, lo, hi, work, scratch);
    FactorNodeWith<B>(t, chunkSize, scratch);
    work += t.OwnWeight();
    ReportOrStop(progress, ProgressPoint(lo, hi, WorkShare(&root, work)));
}

} // namespace

template <class B>
void FactorTreeOnCaller(TreeNode& root, const NodeAssembly& assembly, int32_t chunkSize, StageProgress& progress,
                        double lo, double hi)
{
    AssembleSubtreeOnCaller(root, assembly);
    uint64_t work = 0;
    PanelScratch scratch;
    FactorSubtreeOnCaller<B>(root, root, chunkSize, progress, lo, hi, work, scratch);
}

template <class B>
void FactorSubtrees(const TreeCut2D& cut, const NodeAssembly& assembly, const TreeNode& root, ThreadPool& pool,
                    int32_t chunkSize, StageProgress& progress, double lo, double hi, uint64_t& work)
{
    const uint64_t before = work;
    std::atomic<uint64_t> done{0};
    const PanelScratchSet scratch(pool.WorkerCount());
    RunClaims(
        pool, cut.subtrees.count, progress,
        [&](int32_t k, int32_t worker) {
            AssembleSubtreeHere(*cut.subtrees.items[k], assembly, pool);
            FactorSubtreeHere<B>(*cut.subtrees.items[k], pool, chunkSize, done, scratch.Of(worker));
        },
        [&] { return ProgressPoint(lo, hi, WorkShare(&root, before + done.load(std::memory_order_acquire))); });
    for (int32_t k = 0; k < cut.subtrees.count; ++k)
        work += cut.subtrees.items[k]->weight;
}

template void FactorNodeWhole<Sse2Build>(TreeNode&, int32_t);
template void FactorNodeWhole<AvxBuild>(TreeNode&, int32_t);
template void FactorNodesAbove<Sse2Build>(const TreeCut2D&, const NodeAssembly&, const TreeNode&, ThreadPool&,
                                          int32_t, StageProgress&, double, double, uint64_t&);
template void FactorNodesAbove<AvxBuild>(const TreeCut2D&, const NodeAssembly&, const TreeNode&, ThreadPool&,
                                         int32_t, StageProgress&, double, double, uint64_t&);
template void FactorTreeOnCaller<Sse2Build>(TreeNode&, const NodeAssembly&, int32_t, StageProgress&, double, double);
template void FactorTreeOnCaller<AvxBuild>(TreeNode&, const NodeAssembly&, int32_t, StageProgress&, double, double);
template void FactorSubtrees<Sse2Build>(const TreeCut2D&, const NodeAssembly&, const TreeNode&, ThreadPool&,
                                        int32_t, StageProgress&, double, double, uint64_t&);
template void FactorSubtrees<AvxBuild>(const TreeCut2D&, const NodeAssembly&, const TreeNode&, ThreadPool&,
                                       int32_t, StageProgress&, double, double, uint64_t&);
template void GatherUpdates<Sse2Build>(TreeNode&, int32_t, int32_t) noexcept;
template void GatherUpdates<AvxBuild>(TreeNode&, int32_t, int32_t) noexcept;
template void AddToConstraintBlock<Sse2Build>(TreeNode&, StopPoll&);
template void AddToConstraintBlock<AvxBuild>(TreeNode&, StopPoll&);
template void SolveLocalValues<Sse2Build>(TreeNode&) noexcept;
template void SolveLocalValues<AvxBuild>(TreeNode&) noexcept;
template void FactorLocalRows<Sse2Build>(TreeNode&, StopPoll*);
template void FactorLocalRows<AvxBuild>(TreeNode&, StopPoll*);
