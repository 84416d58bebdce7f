/*
 * Carries a factorised tree from its constraint values to the solution of the unknowns.
 * FactorConstraintBlock factors the dense block of constraint rows and leaves their values in the
 * state's solution row; SubstituteTree reads that row, so it comes second, and walks the tree with
 * ancestors before descendants, on the caller or on the pool. SolveForRhs is a separate path for a
 * table of right-hand sides: a forward pass with children first, then a back pass with parents
 * first, both on the calling thread. Both paths read the nodes' fronts, coupling blocks and free
 * masks without changing them.
 */
#include "engine/solver/TreeSolver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "base/Array.h"
#include "base/ThreadPool.h"
#include "engine/solver/ConstraintRow.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/solver/FrontJob.h"
#include "engine/solver/SolverJob.h"
#include "engine/solver/TreeSolverOf.h"

namespace {

// The nodes' tables of one table solve, freed when the solve ends however
// it ends: a later Resolve needs only the nodes' own rows.
class TableWorkspace {
public:
    explicit TableWorkspace(TreeNode& root) noexcept : root_(root) {}
    TableWorkspace(const TableWorkspace&) = delete;
    TableWorkspace& operator=(const TableWorkspace&) = delete;
    ~TableWorkspace() { Free(&root_); }

private:
    // Walks the whole subtree; the null test ends the recursion at missing children.
    static void Free(TreeNode* t) noexcept
    {
        if (!t)
            return;
        t->tableRhs.Free();
        t->tableSolution.Free();
        Free(t->left.get());
        Free(t->right.get());
    }

    TreeNode& root_;
};

// Calls take(side, q, x) for overlap unknown q of every active link whose
// unknown is free in the neighbour, x its solution there.
template <class Take>
void ForEachLinkedSolution(const TreeNode& t, Take&& take)
{
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& link = t.links[side];
        // Tested before the neighbour is touched: a side without a neighbour keeps active at 0 and
        // its pointer null.
        if (!link.active || link.unknowns == 0)
            continue;
        const TreeNode& m = *link.neighbour;
        const double* const mx = m.solution.rows[0];
        // Overlap unknowns are consecutive in the neighbour's numbering: with link.start 10, q = 2
        // reads unknown 12 there. The neighbour's solution must be final by now.
        for (int32_t q = 0; q < link.unknowns; ++q)
            if (m.freeMask.bytes[link.start + q])
                take(side, q, mx[link.start + q]);
    }
}

// The multipliers of the node's local rows from z, the constraint values
// and the solutions of the ancestors it links to (LocalRowSet):
// M' l = -(z + sum v_o u_o), into local.work and local.multipliers.
template <class B>
void SubstituteLocalRows(TreeNode& t, const double* lambda) noexcept
{
    LocalRowSet& local = t.local;
    const int32_t k = local.Count();
    if (k == 0)
        return;
    const uint64_t ks = t.local.stride;
    double* const l = local.work.data;
    // The sum is gathered in work with its sign reversed: subtracting with the factors -lambda[i]
    // and -x adds those terms to z, and one negation afterwards gives the right-hand side of the
    // triangular system.
    B::Copy(local.z.data, l, k);
    for (int32_t i = 0; i < t.constraintRows.count; ++i)
        if (t.Stores(i))
            B::SubScaled(l, local.StoredPart(i), -lambda[i], k);
    ForEachLinkedSolution(t, [&](int32_t side, int32_t q, double x) {
        B::SubScaled(l, local.linkParts[side].data + uint64_t(q) * ks, -x, k);
    });
    for (int32_t r = 0; r < k; ++r)
        l[r] = -l[r];
    // Last row first, as the transposed triangle needs: k = 3 takes rows 2, 1, 0, and each step
    // removes the finished multiplier from the rows before it.
    for (int32_t r = k; r-- > 0;)
        B::DivideEliminate(l, local.factor.data + PackedRowStart(B::kPad, r), r);
    for (int32_t r = 0; r < k; ++r)
        local.multipliers.items[r] = l[r];
}

// One node's back substitution: its solution from its forward-substituted
// right-hand side, the constraint values and the solutions of the ancestors
// it links to, which are all known by then. It writes only the node's own
// solution, so nodes none of which is another's ancestor go side by side.
template <class B>
void SubstituteNode(TreeNode& t, const double* lambda) noexcept
{
    const int32_t n = t.unknowns;
    if (n == 0)
        return;
    const uint64_t e = PadRow<B>(uint64_t(t.unknowns));
    const uint8_t* const mask = t.freeMask.bytes;
    double* const x = t.solution.rows[0];
    // Has to come before the loop over the local rows below, which takes their multipliers from
    // local.work. Both need the ancestors' solutions.
    SubstituteLocalRows<B>(t, lambda);
    // Works on a copy, so the forward-substituted right-hand side stays as it was and the node can
    // be substituted again with other constraint values.
    B::Copy(t.rhs.rows[0], x, n);
    for (int32_t i = 0; i < t.constraintRows.count; ++i)
        if (t.Stores(i))
            B::SubScaled(x, t.constraintRows.items[i].data, lambda[i], n);
    LocalRowSet& local = t.local;
    for (int32_t r = 0; r < local.Count(); ++r)
        B::SubScaled(x, local.rows.items[r].data, local.work.data[r], n);
    ForEachLinkedSolution(t, [&](int32_t side, int32_t q, double value) {
        B::SubScaled(x, t.links[side].block + uint64_t(q) * e, value, n);
    });
    // Runs down from n - 1, since unknown j must be finished before it is eliminated from those
    // below it. Fixed unknowns are passed over, so their pivots never divide.
    for (int32_t j = n; j-- > 0;)
        if (mask[j])
            B::DivideEliminate(x, t.front.data + PackedRowStart(B::kPad, j), j);
}

// One claim's whole subtree, parents first. The pool is checked before every node, so a failure in
// another claim ends this one early through an exception instead of after the full subtree.
template <class B>
void SubstituteSubtree(TreeNode& t, const double* lambda, const ThreadPool& pool)
{
    ThrowIfPoolFailed(pool);
    SubstituteNode<B>(t, lambda);
    if (t.right)
        SubstituteSubtree<B>(*t.right, lambda, pool);
    if (t.left)
        SubstituteSubtree<B>(*t.left, lambda, pool);
}

// The same on the calling thread, parents first, with a report after each
// node.
template <class B>
void SubstituteSubtreeOnCaller(TreeNode& t, const TreeNode& root, const double* lambda, StageProgress& progress,
                               double lo, double hi, uint64_t& work)
{
    SubstituteNode<B>(t, lambda);
    // Own weights add up without overlap: a node of weight 100 with children of 30 and 25 adds 45
    // here, and the children add the other 55. After the last node, work equals the root's weight.
    work += t.OwnWeight();
    ReportOrStop(progress, ProgressPoint(lo, hi, WorkShare(&root, work)));
    if (t.right)
        SubstituteSubtreeOnCaller<B>(*t.right, root, lambda, progress, lo, hi, work);
    if (t.left)
        SubstituteSubtreeOnCaller<B>(*t.left, root, lambda, progress, lo, hi, work);
}

} // namespace

// ---------------------------------------------------------------------------
// Constraint block: S = L D L' with D the signs, then the values.

template <class B>
void FactorConstraintBlock(SolverState& s, StopPoll& poll)
{
    const int32_t n = s.blockRows.count;
    double* const signs = s.signs.items;
    double* const z = s.blockRhs.items;
    auto factorRow = [&](int32_t j, int32_t firstColumn) {
        DoubleRow& row = s.blockRows.items[j];
        // An empty row takes no part: its sign is 0, later rows skip it as a column, and the back
        // substitution leaves its value as it stands in z.
        if (row.length == 0) {
            signs[j] = 0.0;
            return;
        }
        // The row against every row before it.
        poll.Worked(uint64_t(j - firstColumn + 1) * uint64_t(j + 1));
        // Columns in ascending order, because the entry at l is computed from the finished entries
        // before it. Starting past column 0 relies on the row still holding its earlier results
        // for the columns before firstColumn.
        for (int32_t l = firstColumn; l < j; ++l)
            if (s.blockRows.items[l].length > 0)
                B::SignedOffDiagonal(row.data, s.blockRows.items[l].data, signs, l);
        // A true result means the pivot cannot be used. The row's index goes into the state before
        // the throw, so it can still be read there once the exception has been caught.
        if (SignedBlockPivot<B>(row.data, signs, j)) {
            s.dependentBlockRow = j;
            throw GTSR::Exeptions::ECalcImpossible(GTSR::Exeptions::kDependentRows, j);
        }
        // Forward substitution of the values goes along with the factorisation: z[j] needs only
        // row j and the entries of z before it.
        B::OffDiagonal(z, row.data, j);
    };
    // Rows before firstChanged keep their factor, already factored rows after it are redone from
    // that column on, and new rows start at column 0. With firstChanged 4, factoredRows 6 and n 8,
    // rows 4 and 5 start at column 4, rows 6 and 7 at column 0.
    for (int32_t j = s.firstChanged; j < s.factoredRows; ++j)
        factorRow(j, s.firstChanged);
    for (int32_t j = s.factoredRows; j < n; ++j)
        factorRow(j, 0);

    double* const lambda = s.solution.items;
    for (int32_t i = 0; i < n; ++i)
        lambda[i] = z[i];
    for (int32_t m = n; m-- > 0;)
        if (s.blockRows.items[m].length > 0) {
            poll.Worked(uint64_t(m) + 1);
            B::SignedDivideEliminate(lambda, s.blockRows.items[m].data, signs, m);
        }
    // Reached only when every row has its pivot; a throw above leaves both marks as they were. A
    // following call without new or changed rows then skips both loops and repeats only the back
    // substitution.
    s.factoredRows = s.firstChanged = n;
}

// ---------------------------------------------------------------------------
// Substitution

template <class B>
void SubstituteTree(SolverState& s, StageProgress& progress, double lo, double hi)
{
    TreeNode& root = *s.root;
    const double* const lambda = s.solution.items;
    // Decided before the pool is dereferenced, as its pointer is null in this mode.
    if (s.OnCaller()) {
        uint64_t done = 0;
        SubstituteSubtreeOnCaller<B>(root, root, lambda, progress, lo, hi, done);
        return;
    }
    ThreadPool& pool = *s.pool;
    const TreeCut2D cut = CutForPool(root, pool);
    uint64_t work = 0;
    const auto position = [&] { return ProgressPoint(lo, hi, WorkShare(&root, work)); };
    // Shallowest depth first: the next depth starts only when this one is done, since its nodes
    // read the solutions of their ancestors. A depth of one node is run directly, without claims.
    cut.ForEachDepth(false, [&](TreeNode* const* level, int32_t count) {
        uint64_t levelWork = 0;
        for (int32_t k = 0; k < count; ++k)
            levelWork += level[k]->OwnWeight();
        if (count == 1)
            SubstituteNode<B>(*level[0], lambda);
        else
            RunClaims(
                pool, count, progress, [&](int32_t k, int32_t) { SubstituteNode<B>(*level[k], lambda); }, position);
        // Added after the whole depth, so position() stays at the depth's start while its claims
        // run.
        work += levelWork;
        ReportOrStop(progress, position());
    });
    // All nodes above the cut are solved now, so the subtrees depend on nothing in each other.
    // Their claims finish in varying order, hence the atomic sum; a subtree counts with its full
    // weight once it is complete.
    const uint64_t before = work;
    std::atomic<uint64_t> done{0};
    RunClaims(
        pool, cut.subtrees.count, progress,
        [&](int32_t k, int32_t) {
            SubstituteSubtree<B>(*cut.subtrees.items[k], lambda, pool);
            done.fetch_add(cut.subtrees.items[k]->weight, std::memory_order_acq_rel);
        },
        [&] { return ProgressPoint(lo, hi, WorkShare(&root, before + done.load(std::memory_order_acquire))); });
}

// ---------------------------------------------------------------------------
// Tables of right-hand sides. Fixed unknowns take no part: their pivots are
// never applied and their solutions come out 0.

template <class B>
void SparseTreeSolver<B>::SolveForRhs(Table2D<double>& out, FieldSystem2D& system, const Table2D<double>& rhs,
                                      StageProgress&, double, double)
{
    // The old rows go first, so any failure below leaves out empty. For the same reason rhs must
    // not share its rows with out.
    FreeRows(out.rows, out.rowCount);
    out = Table2D<double>{};
    if (rhs.rowCount < 0 || rhs.colCount < 0)
        throw KVS::ERange();
    if (!state_.root)
        throw KVS::EInternal("a solve for right-hand sides before the system was factorised");
    // With local rows the fronts above them are no longer the matrix's own
    // factor.
    if (state_.localRows > 0 || state_.factorModified)
        throw KVS::EInternal("a solve for right-hand sides on a factor that holds added rows");
    // An empty table is answered with an empty result, before its width is compared with the
    // window.
    if (rhs.rowCount == 0 || rhs.colCount == 0)
        return;
    const TreeNode& root = *state_.root;
    const int64_t cells =
        int64_t(root.high.row - root.low.row) * int64_t(root.high.col - root.low.col);
    // Each row of rhs holds one value per point of the root's window: a window of 4 by 3 points
    // needs 12 columns.
    if (rhs.colCount != cells)
        throw KVS::ERange();
    OwnedTable2D<double> result(Table2D<double>{AllocJaggedZeroed(rhs.rowCount, rhs.colCount), rhs.rowCount, rhs.colCount});
    // Declared ahead of both passes, so the nodes' tables are freed even when an allocation in the
    // middle of a pass throws.
    const TableWorkspace tables(*state_.root);
    ForwardSubstituteTable(*state_.root, system, rhs);
    BackSubstituteTable(*state_.root, system, result);
    out = result.Release();
}

// Gathers on the way down and eliminates on the way up. The node's rows must be filled before the
// recursion, because the descendants add their contributions to them, and may be eliminated only
// after it, when all contributions are in.
template <class B>
void SparseTreeSolver<B>::ForwardSubstituteTable(TreeNode& t, const FieldSystem2D& system,
                                                 const Table2D<double>& rhs)
{
    const int32_t k = rhs.rowCount;
    const int32_t n = t.unknowns;
    const uint8_t* const mask = t.freeMask.bytes;
    t.tableRhs.Reset(k, n, B::kAlign, false);
    for (int32_t r = 0; r < k && n > 0; ++r) {
        double* const y = t.tableRhs.rows[r];
        // Column order walks the first index outer.
        if (t.ColumnOrder())
            system.GatherRows(WindowVector{y}, t.sepLow, t.sepHigh, WindowVector{rhs.rows[r]});
        else
            system.GatherColumns(WindowVector{y}, t.sepLow, t.sepHigh, WindowVector{rhs.rows[r]});
        for (int32_t j = 0; j < n; ++j)
            if (!mask[j])
                y[j] = 0.0;
    }
    if (t.left)
        ForwardSubstituteTable(*t.left, system, rhs);
    if (t.right)
        ForwardSubstituteTable(*t.right, system, rhs);
    if (n == 0)
        return;
    for (int32_t r = 0; r < k; ++r)
        for (int32_t j = 0; j < n; ++j)
            if (mask[j])
                B::OffDiagonal(t.tableRhs.rows[r], t.front.data + PackedRowStart(B::kPad, j), j);
    const uint64_t e = PadRow<B>(uint64_t(t.unknowns));
    // Passes the finished rows on to the ancestors this node borders. Different subtrees add to
    // the same ancestor row, so they have to run one after the other, as they do here.
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& link = t.links[side];
        if (!link.active)
            continue;
        TreeNode& m = *link.neighbour;
        for (int32_t q = 0; q < link.unknowns; ++q) {
            if (!m.freeMask.bytes[link.start + q])
                continue;
            const double* const row = link.block + uint64_t(q) * e;
            for (int32_t r = 0; r < k; ++r)
                m.tableRhs.rows[r][link.start + q] += B::NegDot(t.tableRhs.rows[r], row, n);
        }
    }
}

// Needs the forward pass's tableRhs in the whole tree. The node's solution is completed before the
// recursion, since the descendants read it through their links.
template <class B>
void SparseTreeSolver<B>::BackSubstituteTable(TreeNode& t, const FieldSystem2D& system, Table2D<double>& result)
{
    const int32_t k = result.rowCount;
    const int32_t n = t.unknowns;
    const uint8_t* const mask = t.freeMask.bytes;
    t.tableSolution.Reset(k, n, B::kAlign, false);
    if (n > 0) {
        const uint64_t e = PadRow<B>(uint64_t(t.unknowns));
        for (int32_t r = 0; r < k; ++r)
            B::Copy(t.tableRhs.rows[r], t.tableSolution.rows[r], n);
        for (int32_t side = 0; side < 4; ++side) {
            const LinkRecord& link = t.links[side];
            if (!link.active)
                continue;
            const TreeNode& m = *link.neighbour;
            for (int32_t q = 0; q < link.unknowns; ++q) {
                if (!m.freeMask.bytes[link.start + q])
                    continue;
                const double* const row = link.block + uint64_t(q) * e;
                for (int32_t r = 0; r < k; ++r)
                    B::SubScaled(t.tableSolution.rows[r], row, m.tableSolution.rows[r][link.start + q], n);
            }
        }
        for (int32_t r = 0; r < k; ++r)
            for (int32_t j = n; j-- > 0;)
                if (mask[j])
                    B::DivideEliminate(t.tableSolution.rows[r], t.front.data + PackedRowStart(B::kPad, j), j);
    }
    if (t.right)
        BackSubstituteTable(*t.right, system, result);
    if (t.left)
        BackSubstituteTable(*t.left, system, result);
    // The window vector is written in the same order in which the forward pass gathered it.
    // Separators do not overlap, so each node fills its own points and the moment of writing does
    // not matter.
    for (int32_t r = 0; r < k && n > 0; ++r) {
        if (t.ColumnOrder())
            system.ScatterRows(WindowVector{t.tableSolution.rows[r]}, t.sepLow, t.sepHigh,
                               WindowVector{result.rows[r]});
        else
            system.ScatterColumns(WindowVector{t.tableSolution.rows[r]}, t.sepLow, t.sepHigh,
                                  WindowVector{result.rows[r]});
    }
}

// ---------------------------------------------------------------------------

KVS::Owned<TreeSolver> NewTreeSolverSse2(ThreadPool& pool, int32_t chunkSize)
{
    // Handed back as the common TreeSolver, so the caller's code is the same for either build.
    return NewSolverBuild<TreeSolverSse2>(pool, chunkSize);
}

KVS::Owned<TreeSolver> NewTreeSolverAvx(ThreadPool& pool, int32_t chunkSize)
{
    return NewSolverBuild<TreeSolverAvx>(pool, chunkSize);
}

TESSARO_TREE_SOLVER_OF_KIND(GridKind)
template void SubstituteTree<Sse2Build>(SolverState&, StageProgress&, double, double);
// The templates are defined in this source file, so other sources can link only to the builds
// instantiated here; a further build needs its own lines.
template void SubstituteTree<AvxBuild>(SolverState&, StageProgress&, double, double);
template void FactorConstraintBlock<Sse2Build>(SolverState&, StopPoll&);
template void FactorConstraintBlock<AvxBuild>(SolverState&, StopPoll&);
template class SparseTreeSolver<Sse2Build>;
template class SparseTreeSolver<AvxBuild>;
