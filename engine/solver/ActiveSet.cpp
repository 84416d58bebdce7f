// The active set of added constraint rows, what does not depend on the kind
// of system (the solver's members and the insertion of a row are in
// TreeSolverOf.h): the incremental elimination of the changed rows through
// the tree. Everything here runs on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Array.h"
#include "engine/solver/ConstraintRow.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/solver/TreeSolver.h"

// ---------------------------------------------------------------------------
// Rows in the tree

template <class B>
void ReduceRowsThroughLink(TreeNode& t, const LinkRecord& link, LinkSide)
{
    // Works on rows already eliminated in this node: each one's finished segment is multiplied by
    // the link block and subtracted from the same row's segment in the neighbour. Rows below
    // factoredRows are skipped.
    SolverState& solver = *t.owner;
    const int32_t d = t.unknowns;
    if (d == 0 || link.unknowns == 0)
        return;
    TreeNode& m = *link.neighbour;
    // Vectors of the link block lie e apart, the padded length, though only d entries enter the
    // dot product.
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

// Post-order walk: both subtrees are done before the node itself. The block entries are sums over
// the nodes, so they must hold their starting values before the call on the root.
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
            // Ascending j matters: entry j is reduced with the j entries before it, which must be
            // final.
            for (int32_t j = 0; j < n; ++j)
                if (mask[j])
                    B::OffDiagonal(row(i), t.front.data + PackedRowStart(B::kPad, j), j);
        }
        auto update = [&](int32_t i, int32_t firstColumn) {
            double* const block = s.blockRows.items[i].data;
            // Only the lower triangle, d <= i, is updated.
            for (int32_t d = firstColumn; d <= i; ++d)
                if (t.Stores(d))
                    block[d] += B::NegDot(row(i), row(d), n);
            s.blockRhs.items[i] += B::NegDot(row(i), y, n);
        };
        // With firstChanged 3, factoredRows 5 and 7 rows, rows 3 and 4 gain columns 3..i here and
        // keep columns 0..2, while rows 5 and 6 below gain columns 0..i.
        for (int32_t i = s.firstChanged; i < s.factoredRows; ++i)
            if (t.Stores(i))
                update(i, s.firstChanged);
        for (int32_t i = s.factoredRows; i < rows; ++i)
            if (t.Stores(i))
                update(i, 0);
        // Has to follow the elimination above, because the links read the finished segments.
        for (int32_t side = 0; side < 4; ++side)
            if (t.links[side].active)
                ReduceRowsThroughLink<B>(t, t.links[side], LinkSide(side));
    }

    // Reached by nodes without unknowns too.
    ReportOrStop(progress, NodeProgressSpan(s.root.get(), t, work, lo, hi).to);
}

// The template bodies live in this source file, so another build type needs its own pair of
// instantiations here to link.
template void ReduceRowsThroughLink<Sse2Build>(TreeNode&, const LinkRecord&, LinkSide);
template void ReduceRowsThroughLink<AvxBuild>(TreeNode&, const LinkRecord&, LinkSide);
template void EliminateNewConstraintRows<Sse2Build>(SolverState&, TreeNode&, StageProgress&, double, double,
                                                    uint64_t&);
template void EliminateNewConstraintRows<AvxBuild>(SolverState&, TreeNode&, StageProgress&, double, double,
                                                   uint64_t&);

