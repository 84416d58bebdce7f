// The active set of added constraint rows: insertion into and removal from
// the factorised tree, the incremental elimination of the changed rows and
// the re-solve. Everything here runs on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Array.h"
#include "engine/ConstraintRow.h"
#include "engine/EngineExceptions.h"
#include "engine/FieldSystem2D.h"
#include "engine/TreeSolver.h"

// ---------------------------------------------------------------------------
// Rows in the tree

template <class B>
bool InsertConstraintRowGrid(TreeNode& t, const ConstraintRow& row, KVS::DynArray<KeyValue>& scratch)
{
    // Walks the tree children first and appends one slot per node, even where the row has nothing,
    // so that index n means the same row in each node. The result tells whether this node or one
    // below it holds the row.
    SolverState& solver = *t.owner;
    const int32_t n = t.constraintRows.AppendEmpty();
    const bool leftHolds = t.left && InsertConstraintRowGrid<B>(*t.left, row, scratch);
    // Both children are visited before the results are combined; a short-circuit between them
    // would leave one subtree without its slot.
    const bool rightHolds = t.right && InsertConstraintRowGrid<B>(*t.right, row, scratch);
    const bool touches = row.HasCoefficientIn(t.sepLow, t.sepHigh);
    DoubleRow& entry = t.constraintRows.items[n];
    // A holding child is enough to need storage here, even without own coefficients, because
    // ReduceRowsThroughLink skips a neighbour that does not store the row.
    if ((leftHolds || rightHolds || touches) && t.unknowns > 0)
        entry.Reset(t.unknowns, B::kAlign);
    bool nonZero = false;
    if (touches && t.unknowns > 0) {
        scratch.count = 0;
        row.CollectCoefficients(scratch, t.sepLow, t.sepHigh);
        const uint8_t* const mask = t.freeMask.bytes;
        const double* const rhs = t.rhs.rows[0];
        // The top of the value stack belongs to this row: AddConstraintRow pushes it before the
        // walk starts.
        double& value = solver.valueStack.items[solver.valueStack.count - 1];
        for (int32_t j = 0; j < scratch.count; ++j) {
            const KeyValue& kv = scratch.items[j];
            const int32_t a = t.Index(kv.index.row, kv.index.col);
            // A free unknown keeps its coefficient; a fixed one moves to the right-hand side with
            // its known value. For 2x + 3y = 10 with x fixed at 4, the entry keeps 3 for y and the
            // value becomes 10 - 2 * 4 = 2.
            if (mask[a])
                entry.data[a] += kv.value;
            else
                value -= rhs[a] * kv.value;
        }
        // Tested only after the sums are complete, since several coefficients may fall on one
        // unknown: 1 and -1 cancel and leave nothing to hold.
        for (int32_t j = 0; j < scratch.count && !nonZero; ++j) {
            const KeyValue& kv = scratch.items[j];
            nonZero = ConstraintRow::IsNonZero(entry.data[t.Index(kv.index.row, kv.index.col)]);
        }
    }
    // A row whose coefficients here all fall on fixed unknowns carries
    // nothing but its value change: its elimination would be all zero and
    // leave a zero block pivot, so it is kept only where a child holds it.
    const bool held = leftHolds || rightHolds || nonZero;
    // Only the storage goes; the slot stays so that the numbering still agrees between nodes.
    if (!held)
        entry.Free();
    entry.held = held ? 1 : 0;
    return held;
}

template <class B>
void ReduceRowsThroughLink(TreeNode& t, const LinkRecord& link, LinkSide)
{
    // Carries the rows added since the last factorisation from t into a linked neighbour. With w =
    // (1, 2) and a block run (3, 4), the neighbour's entry changes by -(1 * 3 + 2 * 4) = -11.
    SolverState& solver = *t.owner;
    const int32_t d = t.unknowns;
    if (d == 0 || link.unknowns == 0)
        return;
    TreeNode& m = *link.neighbour;
    // The block holds one run of d values per neighbour unknown, the runs starting e apart, so e
    // has to match the padding the block was stored with.
    const uint64_t e = PadRow<B>(uint64_t(d));
    // The neighbour's unknowns of the range are one run of its numbering.
    for (int32_t i = solver.factoredRows; i < t.constraintRows.count; ++i) {
        if (!t.Stores(i) || !m.Stores(i))
            continue;
        const double* const w = t.constraintRows.items[i].data;
        double* const target = m.constraintRows.items[i].data;
        for (int32_t q = 0; q < link.unknowns; ++q)
            if (m.freeMask.bytes[link.start + q])
                target[link.start + q] += B::NegDot(w, link.block + uint64_t(q) * e, d);
    }
}

// ---------------------------------------------------------------------------
// The four operations

template <class B>
bool SparseTreeSolver<B>::AddConstraintRow(FieldSystem2D&, const ConstraintRow& row)
{
    SolverState& s = state_;
    if (!s.root)
        throw KVS::EInternal();
    // Pushed before the insertion, which subtracts the fixed unknowns' share from this entry.
    DoubleArray::Append(s.valueStack, row.Value());
    const int32_t n = s.root->constraintRows.count;
    OwnedArray<KeyValue> scratch;
    const bool held = InsertConstraintRowGrid<B>(*s.root, row, scratch);
    if (!held) {
        // The walk has left an empty slot in the nodes, so the row is erased again from the root
        // and its value popped. The block arrays have not grown yet and need no undoing.
        EraseConstraintRow(*s.root, n);
        if (s.valueStack.count == 0)
            throw KVS::ERange();
        --s.valueStack.count;
        return false;
    }
    // Row i of the constraint block is a lower-triangle row of i + 1 entries. The signs,
    // right-hand side and solution grow with it, so the index is shared by all four.
    const int32_t i = s.blockRows.AppendEmpty();
    s.signs.Append(0.0, B::kAlign);
    s.blockRhs.Append(0.0, B::kAlign);
    s.solution.Append(0.0, B::kAlign);
    s.blockRows.items[i].Reset(i + 1, B::kAlign);
    return true;
}

template <class B>
void SparseTreeSolver<B>::RemoveConstraintRow(int32_t k)
{
    SolverState& s = state_;
    if (!s.root || k < 0 || k >= s.valueStack.count)
        throw KVS::ERange();
    // k counts the added rows only, while the tree and the block also number the baseRows rows
    // before them.
    const int32_t m = s.baseRows + k;
    // A row added since the last factorisation has no factor to undo.
    if (m < s.factoredRows) {
        // Factor rows from m on depend on the removed one and must be redone. With six factored
        // rows and m = 3, five remain and Resolve starts again at 3 or earlier.
        --s.factoredRows;
        s.firstChanged = std::min(s.firstChanged, m);
    }
    EraseConstraintRow(*s.root, m);
    s.blockRows.Erase(m);
    // Closes the gap so that the values keep the order of the rows; the ranges overlap, hence
    // memmove.
    std::memmove(s.valueStack.items + k, s.valueStack.items + k + 1,
                 size_t(s.valueStack.count - k - 1) * sizeof(double));
    --s.valueStack.count;
    s.signs.DropLast();
    // Dropping the last entry is enough here, since Resolve refills the right-hand side from
    // firstChanged on.
    s.blockRhs.DropLast();
    s.solution.DropLast();
}

template <class B>
double SparseTreeSolver<B>::ConstraintValue(int32_t k) const
{
    // Added in 64 bits so that a large k cannot overflow; an index out of range gives NaN instead
    // of an exception.
    const int64_t i = int64_t(state_.baseRows) + k;
    if (k < 0 || i >= state_.solution.count)
        return std::nan("");
    return state_.solution.items[i];
}

template <class B>
void SparseTreeSolver<B>::Resolve(FieldSystem2D& system, StageProgress& progress, double lo, double hi)
{
    SolverState& s = state_;
    if (!s.root)
        throw KVS::EInternal();
    // The elimination adds into these entries, so the old factor is cleared first. With
    // firstChanged = 3 and five factored rows, (3,3), (4,3) and (4,4) are zeroed, and columns 0 to
    // 2 keep their values.
    for (int32_t j = s.firstChanged; j < s.factoredRows; ++j) {
        double* const row = s.blockRows.items[j].data;
        for (int32_t c = s.firstChanged; c <= j; ++c)
            row[c] = 0.0;
    }
    // Starts from the stored values, from which the elimination then takes each node's share.
    // firstChanged must not lie below baseRows, or the index would be negative.
    for (int32_t i = s.firstChanged; i < s.blockRows.count; ++i)
        s.blockRhs.items[i] = s.valueStack.items[i - s.baseRows];
    const double mid = ProgressPoint(lo, hi, kResolveFactorShare);
    uint64_t work = 0;
    EliminateNewConstraintRows(*s.root, progress, lo, mid, work);
    FactorConstraintBlock();
    // The second walk over the tree counts its work from zero again, within mid to hi.
    work = 0;
    BackSubstituteNode(*s.root, system, progress, mid, hi, work);
    WriteGroupValues(system);
}

template <class B>
void SparseTreeSolver<B>::EliminateNewConstraintRows(TreeNode& t, StageProgress& progress, double lo, double hi,
                                                     uint64_t& work)
{
    // Children come first: their links add into rows of neighbouring nodes, and those sums must be
    // complete before such a node is eliminated itself.
    SolverState& s = state_;
    if (t.left)
        EliminateNewConstraintRows(*t.left, progress, lo, hi, work);
    if (t.right)
        EliminateNewConstraintRows(*t.right, progress, lo, hi, work);

    const int32_t n = t.unknowns;
    const int32_t rows = t.constraintRows.count;
    if (n > 0) {
        const uint8_t* const mask = t.freeMask.bytes;
        const double* const y = t.rhs.rows[0];
        auto row = [&](int32_t i) { return t.constraintRows.items[i].data; };
        // Rows below factoredRows were reduced by an earlier pass and stay as they are. Within a
        // row, j must ascend because step j uses the entries before it; fixed unknowns are
        // skipped.
        for (int32_t i = s.factoredRows; i < rows; ++i) {
            if (!t.Stores(i))
                continue;
            for (int32_t j = 0; j < n; ++j)
                if (mask[j])
                    B::OffDiagonal(row(i), t.front.data + PackedRowStart(B::kPad, j), j);
        }
        // Adds this node's share to block row i from firstColumn to the diagonal, and to its
        // right-hand side. Rows not stored here contribute nothing.
        auto update = [&](int32_t i, int32_t firstColumn) {
            double* const block = s.blockRows.items[i].data;
            for (int32_t d = firstColumn; d <= i; ++d)
                if (t.Stores(d))
                    block[d] += B::NegDot(row(i), row(d), n);
            s.blockRhs.items[i] += B::NegDot(row(i), y, n);
        };
        // Resolve cleared these rows only from firstChanged on, so adding to earlier columns would
        // spoil the factor entries kept there.
        for (int32_t i = s.firstChanged; i < s.factoredRows; ++i)
            if (t.Stores(i))
                update(i, s.firstChanged);
        // New rows have no earlier factor entries, so their columns are summed from 0.
        for (int32_t i = s.factoredRows; i < rows; ++i)
            if (t.Stores(i))
                update(i, 0);
        // Comes after the forward elimination above, because the links need the reduced rows.
        for (int32_t side = 0; side < 4; ++side)
            if (t.links[side].active)
                ReduceRowsThroughLink<B>(t, t.links[side], LinkSide(side));
    }

    // Outside the n > 0 block, so a node without unknowns reports progress too.
    ReportOrStop(progress, NodeProgressSpan(s.root.get(), t, work, lo, hi).to);
}

// The template bodies are in this source file, so both builds are instantiated here for callers
// elsewhere to link against.
template bool InsertConstraintRowGrid<Sse2Build>(TreeNode&, const ConstraintRow&, KVS::DynArray<KeyValue>&);
template bool InsertConstraintRowGrid<AvxBuild>(TreeNode&, const ConstraintRow&, KVS::DynArray<KeyValue>&);
template void ReduceRowsThroughLink<Sse2Build>(TreeNode&, const LinkRecord&, LinkSide);
template void ReduceRowsThroughLink<AvxBuild>(TreeNode&, const LinkRecord&, LinkSide);

// One list for both builds; a member template added to this file needs a line here as well.
#define TESSARO_ACTIVE_SET_MEMBERS(B)                                                                         \
    template bool SparseTreeSolver<B>::AddConstraintRow(FieldSystem2D&, const ConstraintRow&);               \
    template void SparseTreeSolver<B>::RemoveConstraintRow(int32_t);                                          \
    template double SparseTreeSolver<B>::ConstraintValue(int32_t) const;                                      \
    template void SparseTreeSolver<B>::Resolve(FieldSystem2D&, StageProgress&, double, double);               \
    template void SparseTreeSolver<B>::EliminateNewConstraintRows(TreeNode&, StageProgress&, double, double, \
                                                                  uint64_t&);
TESSARO_ACTIVE_SET_MEMBERS(Sse2Build)
TESSARO_ACTIVE_SET_MEMBERS(AvxBuild)
#undef TESSARO_ACTIVE_SET_MEMBERS
