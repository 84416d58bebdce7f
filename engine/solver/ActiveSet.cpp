// The active set of added constraint rows: insertion into and removal from
// the factorised tree, the incremental elimination of the changed rows and
// the re-solve. Everything here runs on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Array.h"
#include "engine/solver/ConstraintRow.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/PackageTreeSolver.h"
#include "engine/RiftTreeSolver.h"
#include "engine/solver/TreeSolver.h"

// ---------------------------------------------------------------------------
// Rows in the tree

template <class B, class Kind>
bool InsertConstraintRow(TreeNode& t, const typename Kind::Row& row, KVS::DynArray<typename Kind::Entry>& scratch)
{
    SolverState& solver = *t.owner;
    const int32_t n = t.constraintRows.AppendEmpty();
    const bool leftHolds = t.left && InsertConstraintRow<B, Kind>(*t.left, row, scratch);
    const bool rightHolds = t.right && InsertConstraintRow<B, Kind>(*t.right, row, scratch);
    const bool touches = Kind::Touches(row, t.sepLow, t.sepHigh);
    DoubleRow& entry = t.constraintRows.items[n];
    if ((leftHolds || rightHolds || touches) && t.unknowns > 0)
        entry.Reset(t.unknowns, B::kAlign);
    bool nonZero = false;
    if (touches && t.unknowns > 0) {
        scratch.count = 0;
        Kind::Collect(row, scratch, t.sepLow, t.sepHigh);
        const uint8_t* const mask = t.freeMask.bytes;
        const double* const rhs = t.rhs.rows[0];
        double& value = solver.valueStack.items[solver.valueStack.count - 1];
        for (int32_t j = 0; j < scratch.count; ++j) {
            const typename Kind::Entry& kv = scratch.items[j];
            const int32_t a = EntryUnknown<Kind>(t, kv);
            if (mask[a])
                entry.data[a] += Kind::EntryValue(kv);
            else
                value -= rhs[a] * Kind::EntryValue(kv);
        }
        for (int32_t j = 0; j < scratch.count && !nonZero; ++j)
            nonZero = ConstraintRow::IsNonZero(entry.data[EntryUnknown<Kind>(t, scratch.items[j])]);
    }
    // A row whose coefficients here all fall on fixed unknowns carries
    // nothing but its value change: its elimination would be all zero and
    // leave a zero block pivot, so it is kept only where a child holds it.
    const bool held = leftHolds || rightHolds || nonZero;
    if (!held)
        entry.Free();
    entry.held = held ? 1 : 0;
    return held;
}

template <class B>
void ReduceRowsThroughLink(TreeNode& t, const LinkRecord& link, LinkSide)
{
    SolverState& solver = *t.owner;
    const int32_t d = t.unknowns;
    if (d == 0 || link.unknowns == 0)
        return;
    TreeNode& m = *link.neighbour;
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

template <class B, class Kind>
bool SparseTreeSolverOf<B, Kind>::AddConstraintRow(System&, const Row& row)
{
    SolverState& s = state_;
    if (!s.root)
        throw KVS::EInternal();
    DoubleArray::Append(s.valueStack, row.Value());
    const int32_t n = s.root->constraintRows.count;
    OwnedArray<typename Kind::Entry> scratch;
    const bool held = InsertConstraintRow<B, Kind>(*s.root, row, scratch);
    if (!held) {
        EraseConstraintRow(*s.root, n);
        if (s.valueStack.count == 0)
            throw KVS::ERange();
        --s.valueStack.count;
        return false;
    }
    const int32_t i = s.blockRows.AppendEmpty();
    s.signs.Append(0.0, B::kAlign);
    s.blockRhs.Append(0.0, B::kAlign);
    s.solution.Append(0.0, B::kAlign);
    s.blockRows.items[i].Reset(i + 1, B::kAlign);
    return true;
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::RemoveConstraintRow(int32_t k)
{
    SolverState& s = state_;
    if (!s.root || k < 0 || k >= s.valueStack.count)
        throw KVS::ERange();
    const int32_t m = s.baseRows + k;
    // A row added since the last factorisation has no factor to undo.
    if (m < s.factoredRows) {
        --s.factoredRows;
        s.firstChanged = std::min(s.firstChanged, m);
    }
    EraseConstraintRow(*s.root, m);
    s.blockRows.Erase(m);
    std::memmove(s.valueStack.items + k, s.valueStack.items + k + 1,
                 size_t(s.valueStack.count - k - 1) * sizeof(double));
    --s.valueStack.count;
    s.signs.DropLast();
    s.blockRhs.DropLast();
    s.solution.DropLast();
}

template <class B, class Kind>
double SparseTreeSolverOf<B, Kind>::ConstraintValue(int32_t k) const
{
    const int64_t i = int64_t(state_.baseRows) + k;
    if (k < 0 || i >= state_.solution.count)
        return std::nan("");
    return state_.solution.items[i];
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::Resolve(System& system, StageProgress& progress, double lo, double hi)
{
    SolverState& s = state_;
    if (!s.root)
        throw KVS::EInternal();
    for (int32_t j = s.firstChanged; j < s.factoredRows; ++j) {
        double* const row = s.blockRows.items[j].data;
        for (int32_t c = s.firstChanged; c <= j; ++c)
            row[c] = 0.0;
    }
    for (int32_t i = s.firstChanged; i < s.blockRows.count; ++i)
        s.blockRhs.items[i] = s.valueStack.items[i - s.baseRows];
    const double mid = ProgressPoint(lo, hi, kResolveFactorShare);
    uint64_t work = 0;
    EliminateNewConstraintRows<B>(s, *s.root, progress, lo, mid, work);
    FactorConstraintBlock<B>(s);
    BackSubstitute(system, progress, mid, hi);
    WriteGroupValues(system);
}

template <class B>
void EliminateNewConstraintRows(SolverState& s, TreeNode& t, StageProgress& progress, double lo, double hi,
                                uint64_t& work)
{
    if (t.left)
        EliminateNewConstraintRows<B>(s, *t.left, progress, lo, hi, work);
    if (t.right)
        EliminateNewConstraintRows<B>(s, *t.right, progress, lo, hi, work);

    const int32_t n = t.unknowns;
    const int32_t rows = t.constraintRows.count;
    if (n > 0) {
        const uint8_t* const mask = t.freeMask.bytes;
        const double* const y = t.rhs.rows[0];
        auto row = [&](int32_t i) { return t.constraintRows.items[i].data; };
        for (int32_t i = s.factoredRows; i < rows; ++i) {
            if (!t.Stores(i))
                continue;
            for (int32_t j = 0; j < n; ++j)
                if (mask[j])
                    B::OffDiagonal(row(i), t.front.data + PackedRowStart(B::kPad, j), j);
        }
        auto update = [&](int32_t i, int32_t firstColumn) {
            double* const block = s.blockRows.items[i].data;
            for (int32_t d = firstColumn; d <= i; ++d)
                if (t.Stores(d))
                    block[d] += B::NegDot(row(i), row(d), n);
            s.blockRhs.items[i] += B::NegDot(row(i), y, n);
        };
        for (int32_t i = s.firstChanged; i < s.factoredRows; ++i)
            if (t.Stores(i))
                update(i, s.firstChanged);
        for (int32_t i = s.factoredRows; i < rows; ++i)
            if (t.Stores(i))
                update(i, 0);
        for (int32_t side = 0; side < 4; ++side)
            if (t.links[side].active)
                ReduceRowsThroughLink<B>(t, t.links[side], LinkSide(side));
    }

    ReportOrStop(progress, NodeProgressSpan(s.root.get(), t, work, lo, hi).to);
}

template void ReduceRowsThroughLink<Sse2Build>(TreeNode&, const LinkRecord&, LinkSide);
template void ReduceRowsThroughLink<AvxBuild>(TreeNode&, const LinkRecord&, LinkSide);
template void EliminateNewConstraintRows<Sse2Build>(SolverState&, TreeNode&, StageProgress&, double, double,
                                                    uint64_t&);
template void EliminateNewConstraintRows<AvxBuild>(SolverState&, TreeNode&, StageProgress&, double, double,
                                                   uint64_t&);

#define TESSARO_ACTIVE_SET_MEMBERS(B, Kind)                                                            \
    template bool InsertConstraintRow<B, Kind>(TreeNode&, const Kind::Row&, KVS::DynArray<Kind::Entry>&); \
    template bool SparseTreeSolverOf<B, Kind>::AddConstraintRow(Kind::System&, const Kind::Row&);        \
    template void SparseTreeSolverOf<B, Kind>::RemoveConstraintRow(int32_t);                             \
    template double SparseTreeSolverOf<B, Kind>::ConstraintValue(int32_t) const;                         \
    template void SparseTreeSolverOf<B, Kind>::Resolve(Kind::System&, StageProgress&, double, double);
TESSARO_ACTIVE_SET_MEMBERS(Sse2Build, GridKind)
TESSARO_ACTIVE_SET_MEMBERS(AvxBuild, GridKind)
TESSARO_ACTIVE_SET_MEMBERS(Sse2Build, RiftKind)
TESSARO_ACTIVE_SET_MEMBERS(AvxBuild, RiftKind)
TESSARO_ACTIVE_SET_MEMBERS(Sse2Build, PackageKind)
TESSARO_ACTIVE_SET_MEMBERS(AvxBuild, PackageKind)
#undef TESSARO_ACTIVE_SET_MEMBERS
