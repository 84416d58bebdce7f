/*
 * Handles the bookkeeping around the solver tree's numerical work: cutting a node's rows into
 * chunks, finding the node or point behind an unknown, keeping local and constraint rows in step,
 * recording failures and counting work. Workers meet in two places, the claims in SolverState and
 * the process-wide counter totals, and both are updated through atomics. The rest changes plain
 * node data, so callers must not change the same node at once. The recursive functions visit a
 * node before its children and end at a missing child.
 */
#include "engine/solver/SolverTree.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/progress/StageProgress.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/solver/SolverKinds.h"
#include "engine/solver/TreeSolverOf.h"

template <class B>
OwnedArray<int32_t> BuildChunkTable(const TreeNode& node, int32_t chunkSize)
{
    const uint64_t c = ChunkUnits(chunkSize);
    const int64_t n = node.unknowns;
    const int64_t nc = node.constraintRows.count;
    // The sums are formed in 64 bits and checked first, because the chunk boundaries are stored as
    // int32.
    if (n + nc > INT32_MAX)
        throw KVS::EOverflow();
    int64_t extent[4];
    int64_t m = n + nc;
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& link = node.links[side];
        extent[side] = n + nc + (link.active ? link.unknowns : 0);
        if (extent[side] > INT32_MAX)
            throw KVS::EOverflow();
        m = std::max(m, extent[side]);
    }
    int64_t s = B::kPad;
    return CutIntoChunks(m, [&](int64_t& i, uint64_t& w) {
        TakeFrontRows(i, s, n, w, c);
        TakeRows(i, n + nc, uint64_t(n), w, c);
        while (i < m && w < c) {
            // The links' rows share the indices from n + nc on, so a row costs n entries for each
            // link that reaches past it. With n = 10, nc = 2 and links of 5 and 3 unknowns, rows
            // 12 to 14 weigh 20 each and rows 15 and 16 weigh 10.
            for (int32_t side = 0; side < 4; ++side)
                if (extent[side] > i)
                    w += uint64_t(n);
            ++i;
        }
    });
}

UnknownPoint PointOfUnknown(const TreeNode& t, int32_t u) noexcept
{
    // Kinds with sheets number a point's unknowns together: its point is the
    // last whose first unknown is not past u (points without unknowns share
    // their first with the next one).
    int32_t k = u;
    int32_t sheet = 0;
    if (t.sepIndex.count > 0) {
        const int32_t* const first = t.sepIndex.items;
        // The last entry is the total and stays out of the search. With first = {0, 2, 2, 5}, u =
        // 2 gives k = 2, sheet 0, passing over the empty point 1; u = 1 gives k = 0, sheet 1.
        const int32_t* const at = std::upper_bound(first, first + t.sepIndex.count - 1, u);
        k = int32_t(at - first) - 1;
        sheet = u - first[k];
    }
    CellPair p;
    // Here the column runs fastest: with SepY() = 3, k = 7 lies 2 rows and 1 column from sepLow.
    // In the other branch the row runs fastest.
    if (t.ColumnOrder()) {
        p.row = t.sepLow.row + k / t.SepY();
        p.col = t.sepLow.col + k % t.SepY();
    } else {
        p.col = t.sepLow.col + k / t.SepX();
        p.row = t.sepLow.row + k % t.SepX();
    }
    return UnknownPoint{p, sheet};
}

void ThrowPivotFailure(const TreeNode& t, int32_t u, KVS::SourcePlace at)
{
    SolverState& s = *t.owner;
    // The exchange lets one worker through per factorisation, so the plain fields below have a
    // single writer.
    if (std::atomic_ref<int32_t>(s.pivotClaimed).exchange(1, std::memory_order_acq_rel) == 0) {
        const UnknownPoint at = PointOfUnknown(t, u);
        s.pivotPoint = at.point;
        s.pivotSheet = at.sheet;
    }
    // Losers of the claim throw too. The inner `at` has gone out of scope, so this is the caller's
    // place.
    throw GTSR::Exeptions::ECalcImpossible(GTSR::Exeptions::kNoPositivePivot, at);
}

void ClaimDependentRow(SolverState& s, int32_t serial) noexcept
{
    std::atomic_ref<int32_t> claim(s.dependentSerial);
    int32_t seen = claim.load(std::memory_order_acquire);
    // A failed exchange reloads `seen`, so the test runs again on the newest claim. Claims of 7, 4
    // and 9 in any order leave 4.
    while ((seen < 0 || serial < seen) &&
           !claim.compare_exchange_weak(seen, serial, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
}

int32_t LocalRowSet::SlotOf(int32_t serial) const noexcept
{
    const int32_t* const begin = serials.items;
    const int32_t* const end = begin + serials.count;
    const int32_t* const at = std::lower_bound(begin, end, serial);
    return at != end && *at == serial ? int32_t(at - serials.items) : -1;
}

void LocalRowSet::Erase(int32_t slot) noexcept
{
    const int32_t k = Count();
    // The bounds are read before anything moves. Erasing slot 1 from starts {0, 2, 5, 6} gives n =
    // 3 and leaves {0, 2, 3}. The factor's rows and `factored` are not touched.
    const int32_t b = starts.items[slot], e = starts.items[slot + 1], n = e - b;
    const int32_t total = starts.items[k];
    std::memmove(unknowns.items + b, unknowns.items + e, size_t(total - e) * sizeof(int32_t));
    std::memmove(coefficients.items + b, coefficients.items + e, size_t(total - e) * sizeof(double));
    unknowns.count -= n;
    coefficients.count -= n;
    // Ascending order matters: each start is read before the next pass overwrites it.
    for (int32_t r = slot + 1; r <= k; ++r)
        starts.items[r - 1] = starts.items[r] - n;
    --starts.count;
    KVS::EraseAt(serials, slot);
    KVS::EraseAt(values, slot);
    KVS::EraseAt(multipliers, slot);
}

int32_t NumberStoredRows(TreeNode& t)
{
    OwnedArray<int32_t>& partOf = t.local.partOf;
    partOf.count = 0;
    int32_t stored = 0;
    // Rows stored, empty, stored are numbered 0, -1, 1, and 2 is returned. PartsFollowRows checks
    // for just this numbering.
    for (int32_t i = 0; i < t.constraintRows.count; ++i)
        KVS::Append(partOf, t.Stores(i) ? stored++ : -1);
    return stored;
}

void StopPoll::Worked(uint64_t units)
{
    if (!progress_)
        return;
    work_ += units;
    if (work_ < kPollWork)
        return;
    // Cleared before the report, which may throw, so counting starts afresh either way. Units past
    // the threshold are dropped: one large call gives one report.
    work_ = 0;
    ReportOrStop(*progress_, position_);
}

namespace {
// Entry i of `summed` belongs to kSummed[i]; both loops below rely on this pairing.
constexpr size_t kSummedCounters = std::size(SolverCounters::kSummed);
struct CounterTotals {
    std::atomic<int64_t> summed[kSummedCounters] = {};
    std::atomic<int64_t> peakFactorBytes{0};
};
CounterTotals counterTotals;
} // namespace

void CountSolverWork(SolverCounters& counters, const SolverCounters& d) noexcept
{
    // This addition is not atomic, so calls for the same solver's counters must not overlap; the
    // totals below may be shared.
    counters += d;
    CounterTotals& t = counterTotals;
    for (size_t i = 0; i < kSummedCounters; ++i)
        if (const int64_t v = d.*SolverCounters::kSummed[i]; v != 0)
            t.summed[i].fetch_add(v, std::memory_order_relaxed);
    int64_t peak = t.peakFactorBytes.load(std::memory_order_relaxed);
    // Raises the peak only while ours is larger; a failed exchange reloads `peak`, so a higher
    // value from another thread ends the loop.
    while (d.peakFactorBytes > peak &&
           !t.peakFactorBytes.compare_exchange_weak(peak, d.peakFactorBytes, std::memory_order_relaxed)) {
    }
}

SolverCounters SolverCountersRun() noexcept
{
    const CounterTotals& t = counterTotals;
    SolverCounters c;
    // Each counter is loaded on its own, so a reading taken while solvers run may mix moments.
    for (size_t i = 0; i < kSummedCounters; ++i)
        c.*SolverCounters::kSummed[i] = t.summed[i].load(std::memory_order_relaxed);
    c.peakFactorBytes = t.peakFactorBytes.load(std::memory_order_relaxed);
    return c;
}

bool PartsFollowRows(const TreeNode& t) noexcept
{
    const LocalRowSet& local = t.local;
    if (local.partOf.count != t.constraintRows.count)
        return false;
    int32_t stored = 0;
    for (int32_t i = 0; i < t.constraintRows.count; ++i) {
        const int32_t part = local.partOf.items[i];
        // `stored` advances only on stored rows, so a gap, a swap or a stale -1 fails the
        // comparison.
        if (t.Stores(i) ? part != stored++ : part != -1)
            return false;
    }
    if (local.storedParts.count != uint64_t(stored) * local.stride)
        return false;
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& link = t.links[side];
        // With stride 0 the link parts are not checked, while storedParts must then be empty.
        if (link.active && link.unknowns > 0 && local.stride > 0 &&
            local.linkParts[side].count != uint64_t(link.unknowns) * local.stride)
            return false;
    }
    return true;
}

void LocalRowSet::ForgetFactor() noexcept
{
    rows.Clear();
    factor.Free();
    z.Free();
    storedParts.Free();
    // With no numbering left, PartsFollowRows returns false for a node that has constraint rows.
    // The rows' coefficients, values and multipliers stay.
    partOf.count = 0;
    for (AlignedRow& parts : linkParts)
        parts.Free();
    work.Free();
    stride = 0;
    factored.count = 0;
}

namespace {

void HandFactorBlocks(TreeNode* t, AlignedReleaseBatch& batch) noexcept
{
    if (!t)
        return;
    t->front.HandTo(batch);
    for (AlignedRow& block : t->linkBlocks)
        block.HandTo(batch);
    // The links' blocks pointed into linkBlocks.
    for (TreeLink<TreeNode>& link : t->links)
        link.block = nullptr;
    HandFactorBlocks(t->left.get(), batch);
    HandFactorBlocks(t->right.get(), batch);
}

} // namespace

void DestroyTreeHandingBack(TreeNodePtr& root) noexcept
{
    AlignedReleaseBatch batch;
    // The blocks must go into the batch while the nodes still exist, hence before the reset. A
    // null root passes through harmlessly.
    HandFactorBlocks(root.get(), batch);
    batch.Hand();
    root.reset();
}

TreeNode* SeparatorNodeOf(TreeNode* t, CellPair p) noexcept
{
    const auto inside = [&](CellPair lo, CellPair hi) {
        return p.row >= lo.row && p.row < hi.row && p.col >= lo.col && p.col < hi.col;
    };
    if (!t || !inside(t->low, t->high))
        return nullptr;
    // Windows are half-open, so a point on a shared edge belongs to the side that starts there.
    // Each step descends into the child whose window holds p.
    while (t) {
        if (inside(t->sepLow, t->sepHigh))
            return t;
        if (t->left && inside(t->left->low, t->left->high))
            t = t->left.get();
        else if (t->right && inside(t->right->low, t->right->high))
            t = t->right.get();
        else
            return nullptr;
    }
    return nullptr;
}

void EraseConstraintRow(TreeNode& node, int32_t m)
{
    // There is no range check here: each node of the subtree must have an entry m.
    // DropConstraintRowFrom copes with uneven nodes.
    node.constraintRows.Erase(m);
    if (node.right)
        EraseConstraintRow(*node.right, m);
    if (node.left)
        EraseConstraintRow(*node.left, m);
}

void DropConstraintRowFrom(TreeNode& node, int32_t n, int32_t serial) noexcept
{
    if (n >= 0 && n < node.constraintRows.count)
        node.constraintRows.Erase(n);
    // Only the tail is searched, which suffices because the failed row's coefficients were the
    // last appended. Older rows' entries stop the loop.
    while (node.through.count > 0 && node.through.items[node.through.count - 1].serial == serial)
        --node.through.count;
    if (node.right)
        DropConstraintRowFrom(*node.right, n, serial);
    if (node.left)
        DropConstraintRowFrom(*node.left, n, serial);
}

// Templates whose bodies stand in a source file need an explicit instantiation for each build used
// elsewhere; a further build type needs its lines here.
#define TESSARO_TREE_NODE_BUILD(B, Kind)                                                                   \
    template TreeNodePtr NewTreeNode<B, Kind>(SolverState&, const Kind::System&, int32_t, CellPair, CellPair, \
                                              TreeNode*, TreeNode*, TreeNode*, TreeNode*, int32_t);
TESSARO_TREE_NODE_BUILD(Sse2Build, GridKind)
TESSARO_TREE_NODE_BUILD(AvxBuild, GridKind)
#undef TESSARO_TREE_NODE_BUILD
template OwnedArray<int32_t> BuildChunkTable<Sse2Build>(const TreeNode&, int32_t);
template OwnedArray<int32_t> BuildChunkTable<AvxBuild>(const TreeNode&, int32_t);
