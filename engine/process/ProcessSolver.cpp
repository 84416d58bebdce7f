/*
 * Runs a solve over one state shared by the tree nodes and their jobs. Solve builds the tree and
 * FactorTree assembles and factorises its nodes, whose jobs also add their share to the dense
 * block and its right-hand rows. After Solve has added the groups' own terms, FactorBlock
 * factorises that block and turns the right-hand rows into the multipliers. BackPass needs both
 * the multipliers and the node factors, so the phases cannot change places.
 */
#include "engine/process/ProcessSolver.h"

#include <new>

#include "base/Array.h"
#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/process/NoiseField.h"
#include "engine/solver/FrontJob.h"
#include "engine/process/ProcessSolverJob.h"
#include "engine/solver/SolverTreeCore.h"

namespace {

// The pad width picks the kernel. FactorBlock relies on a[j] losing b[j] * s[j] * x for every j
// below n.
template <class B>
void SignedSubtractScaled(double* a, const double* b, const double* s, double x, int32_t n) noexcept
{
    if constexpr (B::kPad == 2)
        SignedSubtractScaledSse2(a, b, s, x, n);
    else
        SignedSubtractScaledAvx(a, b, s, x, n);
}

} // namespace

template <class B>
void ProcessTreeSolver<B>::Solve(NoiseField& field, StageProgress& progress, double lo, double hi)
{
    ProcessSolverState& s = state_;
    s.root.reset();
    s.order = field.Order();
    if (s.order != 3 && s.order != 4)
        throw KVS::EParam();
    s.rhsCount = field.RhsCount();
    if (s.rhsCount < 0)
        throw KVS::ERange();
    // Group rows are numbered straight through, group by group: with groups of 2 and 3 rows, row 1
    // of group 1 is row 3. AssembleProcessFront has to count in the same order, or coefficients
    // and right-hand values no longer match.
    const int32_t rows =
        CountConstraintRows(field.GroupCount(), [&](int32_t g) { return field.GroupRowCount(g); });
    s.rowCount = rows;

    CellPair low, high;
    field.LowCorner(&low);
    field.HighCorner(&high);
    s.root = NewProcessTreeNode<B>(s, 1, low, high, nullptr, nullptr, nullptr, nullptr);
    s.block.Resize(PackedFrontSize<B>(uint64_t(rows)), B::kAlign);
    s.blockRhs.Reset(s.rhsCount, rows, B::kAlign, true);

    const double mid = ProgressPoint(lo, hi, kSolveFactorShare);
    uint64_t work = 0;
    FactorTree(*s.root, field, progress, lo, mid, work);

    // The node jobs have already subtracted C A C' and C L b_k, so D and e are added to what they
    // left, before FactorBlock overwrites both.
    int32_t i = 0;
    for (int32_t g = 0; g < field.GroupCount(); ++g)
        for (int32_t r = 0; r < field.GroupRowCount(g); ++r, ++i) {
            s.block.data[PackedRowStart(B::kPad, i) + uint64_t(i)] += field.ConstraintDiagonal(g, r);
            for (int32_t k = 0; k < s.rhsCount; ++k)
                s.blockRhs.rows[k][i] += field.ConstraintRhs(g, k, r);
        }
    FactorBlock(progress, mid);

    work = 0;
    BackPass(*s.root, field, progress, mid, hi, work);
}

template <class B>
void ProcessTreeSolver<B>::FactorTree(ProcessTreeNode& root, const NoiseField& field, StageProgress& progress,
                                      double lo, double hi, uint64_t& work)
{
    // Assembly assigns entries of the front, so it has to come before any node below adds its
    // updates; factorising has to come after them.
    auto assemble = [&](ProcessTreeNode& t) { AssembleProcessFront<B>(t, state_, field); };
    auto factor = [&](ProcessTreeNode& t, ProgressSpan span) {
        const OwnedArray<int32_t> chunks = ProcessChunkTable<B>(t, state_);
        RunTypedFailures([&] {
            state_.pool->Run(MakeParallelTask<ProcessJob<B>>(t, state_, chunks.items, chunks.count, progress,
                                                             span.from, span.to));
        });
    };
    FactorSubtree(root, state_.root.get(), work, lo, hi, assemble, factor);
}

// Signed Cholesky of D - C A C' (negative definite in a fit, indefinite in
// general), then l_k for every realisation. Row i costs i^2 / 2 products, so
// a block of thousands of points takes minutes: the progress item is asked
// once per row, at `at`, to hear a stop.
template <class B>
void ProcessTreeSolver<B>::FactorBlock(StageProgress& progress, double at)
{
    const int32_t n = state_.rowCount;
    if (n == 0)
        return;
    AlignedRow signs{};
    signs.Resize(uint64_t(n), B::kAlign);
    double* const s = signs.data;
    double* const block = state_.block.data;
    for (int32_t i = 0; i < n; ++i) {
        ReportOrStop(progress, at);
        double* const row = block + PackedRowStart(B::kPad, i);
        for (int32_t j = 0; j < i; ++j)
            B::SignedOffDiagonal(row, block + PackedRowStart(B::kPad, j), s, j);
        if (SignedBlockPivot<B>(row, s, i))
            throw GTSR::Exeptions::ECalcImpossible(GTSR::Exeptions::kDependentRows, i);
        // Forward substitution keeps pace with the factorisation, since entry i needs only row i
        // and the entries before it.
        for (int32_t k = 0; k < state_.rhsCount; ++k)
            B::OffDiagonal(state_.blockRhs.rows[k], row, i);
    }
    // Back substitution through the signs and the transposed factor. For a 1 by 1 block of -4,
    // held as 2 with sign -1, a right-hand value of 8 became 4 going forward and becomes -1 * 4 /
    // 2 = -2 here.
    for (int32_t k = 0; k < state_.rhsCount; ++k) {
        double* const y = state_.blockRhs.rows[k];
        for (int32_t i = n - 1; i >= 0; --i) {
            const double* const row = block + PackedRowStart(B::kPad, i);
            y[i] = s[i] * y[i] / row[i];
            // Entries before i have not had their own sign applied yet, so s[j] goes into the
            // update and cancels when their turn comes.
            SignedSubtractScaled<B>(y, row, s, y[i], i);
        }
    }
}

template <class B>
void ProcessTreeSolver<B>::BackPass(ProcessTreeNode& t, NoiseField& field, StageProgress& progress, double lo,
                                    double hi, uint64_t& work)
{
    const int32_t d = t.unknowns;
    const uint64_t e = PadRow<B>(uint64_t(d));
    if (d > 0) {
        for (int32_t k = 0; k < state_.rhsCount; ++k) {
            double* const r = t.rhs.rows[k];
            // Leaves r = b_k - L' C' l_k on this separator. It works in place, so a node can pass
            // here only once per assembly.
            for (int32_t i = 0; i < state_.rowCount; ++i)
                B::SubScaled(r, t.reduced.rows[i], state_.blockRhs.rows[k][i], d);
            double* const x = t.solution.rows[k];
            for (int32_t j = 0; j < d; ++j)
                x[j] -= B::NegDot(t.front.data + PackedRowStart(B::kPad, j), r, j + 1);
            // The factor's rows beyond this separator belong to the linked ancestors, so their
            // share of L r is added to those nodes' solutions.
            for (const ProcessLink& link : t.links) {
                if (!link.active)
                    continue;
                double* const nx = link.neighbour->solution.rows[k] + link.start;
                for (int32_t q = 0; q < link.unknowns; ++q)
                    nx[q] -= B::NegDot(link.block + uint64_t(q) * e, r, d);
            }
        }
    }
    ReportOrStop(progress, NodeProgressSpan(state_.root.get(), t, work, lo, hi).to);
    if (t.left)
        BackPass(*t.left, field, progress, lo, hi, work);
    if (t.right)
        BackPass(*t.right, field, progress, lo, hi, work);

    // The write waits for both subtrees because they still add to this node's solution through
    // their links. Overwriting the field's noise is possible because assembly copied it into the
    // nodes.
    if (d == 0)
        return;
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        const int32_t a = t.Index(x, y);
        for (int32_t k = 0; k < state_.rhsCount; ++k)
            field.SetSolution(k, CellPair{x, y}, t.solution.rows[k][a]);
    });
}

template class ProcessTreeSolver<Sse2Build>;
template class ProcessTreeSolver<AvxBuild>;

KVS::Owned<ProcessSolver> NewProcessSolverSse2(ThreadPool& pool, int32_t chunkSize)
{
    return NewSolverBuild<ProcessSolverSse2>(pool, chunkSize);
}

KVS::Owned<ProcessSolver> NewProcessSolverAvx(ThreadPool& pool, int32_t chunkSize)
{
    return NewSolverBuild<ProcessSolverAvx>(pool, chunkSize);
}
