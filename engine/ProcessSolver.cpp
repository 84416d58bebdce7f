/*
 * Solves a noise field with constraint groups by a sparse tree factorisation bordered by a dense
 * block for the group rows. Solve builds the node tree, FactorTree assembles and factorises the
 * fronts from the leaves up while their updates gather in the ancestors and in the block,
 * FactorBlock then solves the block, and BackPass uses that result to form the solutions and write
 * them to the field. The three stages must run in this order, as each reads what the previous one
 * left in state_.
 */
#include "engine/ProcessSolver.h"

#include <new>

#include "base/Array.h"
#include "base/ThreadPool.h"
#include "engine/EngineExceptions.h"
#include "engine/NoiseField.h"
#include "engine/FrontJob.h"
#include "engine/ProcessSolverJob.h"
#include "engine/SolverTreeCore.h"

namespace {

// Chooses the kernel at compile time from the padding width, so both builds share FactorBlock.
template <class B>
void SignedSubtractScaled(double* a, const double* b, const double* s, double x, int32_t n) noexcept
{
    if constexpr (B::kPad == 2)
        SignedSubtractScaledSse2(a, b, s, x, n);
    else
        SignedSubtractScaledAvx(a, b, s, x, n);
}

} // namespace

// Only the address of the pool is kept, so the pool must outlive every Solve.
template <class B>
ProcessTreeSolver<B>::ProcessTreeSolver(ThreadPool& pool, int32_t chunkSize)
{
    if (chunkSize < 1)
        throw KVS::ERange();
    state_.pool = &pool;
    state_.chunkSize = chunkSize;
}

template <class B>
ProcessTreeSolver<B>::~ProcessTreeSolver()
{
    state_.blockRhs.Free();
    state_.block.Free();
    DestroyProcessTreeNode(state_.root);
}

template <class B>
double ProcessTreeSolver<B>::Share(uint64_t work) const noexcept
{
    return WorkShare(state_.root, work);
}

template <class B>
void ProcessTreeSolver<B>::Solve(NoiseField& field, StageProgress& progress, double lo, double hi)
{
    ProcessSolverState& s = state_;
    // The old tree goes first, and root is cleared at once: if a check below throws, the
    // destructor would otherwise free the same tree again.
    DestroyProcessTreeNode(s.root);
    s.root = nullptr;
    s.order = field.Order();
    if (s.order != 3 && s.order != 4)
        throw KVS::EParam();
    s.rhsCount = field.RhsCount();
    if (s.rhsCount < 0)
        throw KVS::ERange();
    int32_t rows = 0;
    for (int32_t g = 0; g < field.GroupCount(); ++g) {
        const int32_t k = field.GroupRowCount(g);
        if (k < 0)
            throw KVS::ERange();
        // Compares with the remaining room before adding, so the signed sum itself cannot
        // overflow.
        if (k > INT32_MAX - rows)
            throw KVS::EOverflow();
        rows += k;
    }
    s.rowCount = rows;

    CellPair low, high;
    field.LowCorner(&low);
    field.HighCorner(&high);
    // Order and rowCount must be set by now: the tree construction takes the separator width from
    // one and counts the other in the node weights.
    s.root = NewProcessTreeNode<B>(s, 1, low, high, nullptr, nullptr, nullptr, nullptr);
    s.block.Resize(PackedFrontSize<B>(uint64_t(rows)), B::kAlign);
    s.blockRhs.Reset(s.rhsCount, rows, B::kAlign, true);

    // Factorisation gets the first 95 percent of the progress range and the back pass the rest: lo
    // = 0 and hi = 100 give mid = 95.
    const double mid = lo * 0.050000000000000044 + hi * 0.95;
    uint64_t work = 0;
    FactorTree(*s.root, field, progress, lo, mid, work);

    // Index i numbers the rows through all groups in turn, as the assembly of the coefficients
    // does: after a group of two rows, row 0 of the next group is i = 2.
    int32_t i = 0;
    for (int32_t g = 0; g < field.GroupCount(); ++g)
        for (int32_t r = 0; r < field.GroupRowCount(g); ++r, ++i) {
            s.block.data[PackedRowStart(B::kPad, i) + uint64_t(i)] += field.ConstraintDiagonal(g, r);
            for (int32_t k = 0; k < s.rhsCount; ++k)
                s.blockRhs.rows[k][i] += field.ConstraintRhs(g, k, r);
        }
    FactorBlock();

    work = 0;
    BackPass(*s.root, field, progress, mid, hi, work);
}

template <class B>
void ProcessTreeSolver<B>::FactorTree(ProcessTreeNode& t, const NoiseField& field, StageProgress& progress,
                                      double lo, double hi, uint64_t& work)
{
    // A node is assembled before its children are factorised, because their jobs push updates into
    // this front and its link blocks, which assembly sets up afresh.
    AssembleProcessFront<B>(t, state_, field);
    if (t.left)
        FactorTree(*t.left, field, progress, lo, hi, work);
    if (t.right)
        FactorTree(*t.right, field, progress, lo, hi, work);

    // Maps the node's own work to a slice of the progress range: with lo = 0, hi = 95 and f0 = 0.2
    // the job starts reporting at 19.
    const uint64_t done = work;
    const uint64_t after = done + t.OwnWeight();
    const double f0 = Share(done), f1 = Share(after);
    const double from = (1 - f0) * lo + f0 * hi;
    const double to = (1 - f1) * lo + f1 * hi;

    // A table of n bounds describes n - 1 chunks. A node without work yields the single bound 0
    // and thus an empty job.
    KVS::DynArray<int32_t> table = ProcessChunkTable<B>(t, state_);
    RunOverChunkTable(table, [&](const KVS::DynArray<int32_t>& chunks) {
        state_.pool->Run(
            MakeParallelTask<ProcessJob<B>>(t, state_, chunks.items, chunks.count, progress, from, to));
    });
    work = after;
}

// Signed Cholesky of D - C A C' (negative definite in a fit, indefinite in
// general), then l_k for every realisation.
template <class B>
void ProcessTreeSolver<B>::FactorBlock()
{
    const int32_t n = state_.rowCount;
    if (n == 0)
        return;
    // Holds the sign of each pivot, so that the block is factorised as L S L' with S = diag(s). A
    // plain Cholesky would need every pivot positive.
    AlignedRow signs{};
    signs.Resize(uint64_t(n), B::kAlign);
    try {
        double* const s = signs.data;
        double* const block = state_.block.data;
        for (int32_t i = 0; i < n; ++i) {
            double* const row = block + PackedRowStart(B::kPad, i);
            for (int32_t j = 0; j < i; ++j)
                B::SignedOffDiagonal(row, block + PackedRowStart(B::kPad, j), s, j);
            // A true result means that row i has no usable pivot, which ends the whole solve with
            // ECalcImpossible.
            if (B::SignedPivot(row, s, i))
                throw GTSR::Exeptions::ECalcImpossible();
            // Forward substitution runs along with the factorisation, since it needs only row i
            // and the entries already reduced.
            for (int32_t k = 0; k < state_.rhsCount; ++k)
                B::OffDiagonal(state_.blockRhs.rows[k], row, i);
        }
        for (int32_t k = 0; k < state_.rhsCount; ++k) {
            double* const y = state_.blockRhs.rows[k];
            // Solves L' x = S y from the last row up. The sign applied in the subtraction cancels
            // with s[i] when that row's turn comes. For a 1 x 1 block of -4 and right-hand side 8:
            // row = 2, s = -1, forward gives 4, and the result is -2.
            for (int32_t i = n - 1; i >= 0; --i) {
                const double* const row = block + PackedRowStart(B::kPad, i);
                y[i] = s[i] * y[i] / row[i];
                SignedSubtractScaled<B>(y, row, s, y[i], i);
            }
        }
    } catch (...) {
        signs.Free();
        throw;
    }
    signs.Free();
}

// Visits a node before its children but writes its solution after them. The node adds its share to
// its own solution and, through the active links, to those of its ancestors.
template <class B>
void ProcessTreeSolver<B>::BackPass(ProcessTreeNode& t, NoiseField& field, StageProgress& progress, double lo,
                                    double hi, uint64_t& work)
{
    const int32_t d = t.unknowns;
    const uint64_t e = PadRow<B>(uint64_t(d));
    if (d > 0) {
        for (int32_t k = 0; k < state_.rhsCount; ++k) {
            double* const r = t.rhs.rows[k];
            // Takes the group rows' part out of the right-hand side, which is why FactorBlock must
            // have finished.
            for (int32_t i = 0; i < state_.rowCount; ++i)
                B::SubScaled(r, t.reduced.rows[i], state_.blockRhs.rows[k][i], d);
            double* const x = t.solution.rows[k];
            // The front is a packed lower triangle, so row j has j + 1 entries.
            for (int32_t j = 0; j < d; ++j)
                x[j] -= B::NegDot(t.front.data + PackedRowStart(B::kPad, j), r, j + 1);
            for (const ProcessLink& link : t.links) {
                if (!link.active)
                    continue;
                // The link covers only a run of the neighbour's unknowns, beginning at link.start.
                double* const nx = link.neighbour->solution.rows[k] + link.start;
                for (int32_t q = 0; q < link.unknowns; ++q)
                    nx[q] -= B::NegDot(link.block + uint64_t(q) * e, r, d);
            }
        }
    }
    const uint64_t after = work + t.OwnWeight();
    const double f = Share(after);
    // A true result from Report is a request to stop and unwinds the whole recursion with
    // EAborted.
    if (progress.IsDue() && progress.Report((1 - f) * lo + f * hi))
        throw GTSR::Exeptions::EAborted();
    work = after;
    if (t.left)
        BackPass(*t.left, field, progress, lo, hi, work);
    if (t.right)
        BackPass(*t.right, field, progress, lo, hi, work);

    if (d == 0)
        return;
    // Must follow both recursive calls: descendants still add to this node's solution through
    // their links, and earlier values would be incomplete.
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        const int32_t a = t.Index(x, y);
        for (int32_t k = 0; k < state_.rhsCount; ++k)
            field.SetSolution(k, CellPair{x, y}, t.solution.rows[k][a]);
    });
}

template class ProcessTreeSolver<Sse2Build>;
template class ProcessTreeSolver<AvxBuild>;

// Returns a solver the caller owns. The nothrow form turns a failed allocation into EOutOfMemory,
// while an ERange from the constructor passes through unchanged.
ProcessSolver* NewProcessSolverSse2(ThreadPool& pool, int32_t chunkSize)
{
    auto* solver = new (std::nothrow) ProcessSolverSse2(pool, chunkSize);
    if (!solver)
        throw KVS::EOutOfMemory();
    return solver;
}

ProcessSolver* NewProcessSolverAvx(ThreadPool& pool, int32_t chunkSize)
{
    auto* solver = new (std::nothrow) ProcessSolverAvx(pool, chunkSize);
    if (!solver)
        throw KVS::EOutOfMemory();
    return solver;
}
