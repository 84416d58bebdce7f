// The direct sparse solver of the 2D field systems: nested dissection of
// the coefficient window into a tree of packed dense fronts (SolverTree.h),
// factorised node by node with the fronts of one node on the pool's workers
// (SolverJob.h), a dense constraint block with signed pivots for the
// saddle-point rows, and an active set of added rows that is refactorised
// incrementally between solves.
//
// The system solved is A x + B' l = f, B x + C l = c, with A the system's
// matrix over its free coefficients, B the constraint rows (the system's
// groups first, then the added rows), C the groups' block entries; l are the
// constraint values. It goes through S = C - B A^-1 B'.
#pragma once

#include <cstdint>

#include "engine/solver/SolverInterface.h"
#include "engine/solver/SolverKinds.h"
#include "engine/solver/SolverTree.h"

// The solver over one kind of system (SolverKinds.h), answering through the
// kind's interface; everything but the table solve of the grid kind.
template <class B, class Kind>
class SparseTreeSolverOf : public Kind::Interface {
public:
    using System = typename Kind::System;
    using Row = typename Kind::Row;

    // chunkSize: work units (matrix entries) per chunk of a front job; > 0.
    // Not copied: the state owns the tree and the block.
    SparseTreeSolverOf(ThreadPool& pool, int32_t chunkSize) { state_.Settle(pool, chunkSize); }
    // Without a pool: every pass on the calling thread.
    explicit SparseTreeSolverOf(int32_t chunkSize) { state_.SettleOnCaller(chunkSize); }
    ~SparseTreeSolverOf() override { DestroyTreeHandingBack(state_.root); }

    void Solve(System& system, StageProgress& progress, double lo, double hi) override;
    bool AddConstraintRow(System& system, const Row& row) override;
    void RemoveConstraintRow(int32_t index) override;
    // NaN for an index outside the added rows.
    double ConstraintValue(int32_t index) const override;
    // A row that the factor, formed or modified here, finds dependent on the
    // rows held with it (its pivot lost in the rounding) is left inert: it
    // keeps its index, ConstraintValue gives 0 for it, and it leaves the
    // factor, which is formed again without it. A local row's dependence
    // shows among its node's rows (the later one goes); a row through the
    // tree at its block pivot; a group row's block pivot, which held alone
    // in Solve, fails only through the local rows eliminated before it, and
    // the last of those goes.
    void Resolve(System& system, StageProgress& progress, double lo, double hi) override;
    RowMiss FindMissedRow(const System& system, double precision) const override;
    int32_t TakeBackConflict(double precision, KVS::DynArray<int32_t>& sharing) override;

    // The added rows held now.
    int32_t AddedRowCount() const noexcept { return state_.added.count; }
    // For tests that look inside.
    const SolverState& State() const noexcept { return state_; }
    // For tests that take a path the settings keep for larger systems.
    SolverSettings& Settings() noexcept { return state_; }

protected:
    SolverState state_;

private:
    void BuildSolverTree(System& system, StageProgress& progress, double lo, double hi);
    // The constraint block of the group rows and of the added rows held
    // through the tree, as before any factorisation.
    void ResetConstraintBlock(const System& system);
    // The whole tree factorised again from its first assembly with the rows
    // held now, then solved.
    void Refactor(System& system, StageProgress& progress, double lo, double hi);
    // Resolve as it goes when no row turns out dependent.
    void ResolveOnce(System& system, StageProgress& progress, double lo, double hi);
    // The added row the failed factorisation found dependent, -1 for none.
    int32_t DependentAddedRow() const noexcept;
    // Takes added row k out of the factor, keeping its place as inert.
    void MakeInert(int32_t k);
    // Puts inert row k back as a held row, at its node or through the tree
    // as its coefficients lie, with a new serial.
    void TakeBack(int32_t k);
    // Throws GTSR::Exeptions::ECalcImpossible naming the unknown of the
    // tree pivot that failed.
    void FactorTree(TreeNode& node, System& system, StageProgress& progress, double lo, double hi, uint64_t& work);
    void FactorTreeNodes(TreeNode& node, System& system, StageProgress& progress, double lo, double hi,
                         uint64_t& work);
    // Every node's solution on the pool, then into the system.
    void BackSubstitute(System& system, StageProgress& progress, double lo, double hi);
    void WriteSolution(const TreeNode& node, System& system);
    void WriteGroupValues(System& system);
};

// What does not depend on the kind: the constraint block's factor and
// values from firstChanged on (GTSR::Exeptions::ECalcImpossible for a pivot
// lost in the rounding, its row in dependentBlockRow), and the elimination
// of the rows added since the last factorisation through the subtree. On
// the calling thread: `poll` hears a stop as the rows go.
template <class B>
void FactorConstraintBlock(SolverState& s, StopPoll& poll);
// Every node's solution from the factor and the constraint values on the
// pool: the nodes above the subtrees a depth at a time, shallowest first,
// the nodes of a depth side by side (none is another's ancestor); then the
// subtrees side by side, largest first. Every node's solution is the same
// sum however the nodes are shared out.
template <class B>
void SubstituteTree(SolverState& s, StageProgress& progress, double lo, double hi);
template <class B>
void EliminateNewConstraintRows(SolverState& s, TreeNode& node, StageProgress& progress, double lo, double hi,
                                uint64_t& work);

template <class B>
class SparseTreeSolver final : public SparseTreeSolverOf<B, GridKind> {
public:
    using SparseTreeSolverOf<B, GridKind>::SparseTreeSolverOf;

    void SolveForRhs(Table2D<double>& out, FieldSystem2D& system, const Table2D<double>& rhs,
                     StageProgress& progress, double from, double to) override;

private:
    using SparseTreeSolverOf<B, GridKind>::state_;

    void ForwardSubstituteTable(TreeNode& node, const FieldSystem2D& system, const Table2D<double>& rhs);
    void BackSubstituteTable(TreeNode& node, const FieldSystem2D& system, Table2D<double>& result);
};

using TreeSolverSse2 = SparseTreeSolver<Sse2Build>;
using TreeSolverAvx = SparseTreeSolver<AvxBuild>;

// The factories the fit is handed (KVS::EOutOfMemory, KVS::ERange for a
// chunk size below 1).
KVS::Owned<TreeSolver> NewTreeSolverSse2(ThreadPool& pool, int32_t chunkSize);
KVS::Owned<TreeSolver> NewTreeSolverAvx(ThreadPool& pool, int32_t chunkSize);
constexpr TreeSolverFactories kTreeSolverFactories{&NewTreeSolverSse2, &NewTreeSolverAvx};
