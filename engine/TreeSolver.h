// The direct sparse solver of the flat 2D field system: nested dissection of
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

#include "engine/SolverInterface.h"
#include "engine/SolverTree.h"

template <class B>
class SparseTreeSolver final : public TreeSolver {
public:
    // chunkSize: work units (matrix entries) per chunk of a front job; > 0.
    // Not copied: the state owns the tree and the block.
    SparseTreeSolver(ThreadPool& pool, int32_t chunkSize) { state_.Settle(pool, chunkSize); }

    void Solve(FieldSystem2D& system, StageProgress& progress, double lo, double hi) override;
    void SolveForRhs(Table2D<double>& out, FieldSystem2D& system, const Table2D<double>& rhs,
                     StageProgress& progress, double from, double to) override;
    bool AddConstraintRow(FieldSystem2D& system, const ConstraintRow& row) override;
    void RemoveConstraintRow(int32_t index) override;
    // NaN for an index outside the added rows.
    double ConstraintValue(int32_t index) const override;
    void Resolve(FieldSystem2D& system, StageProgress& progress, double lo, double hi) override;

    // For tests that look inside.
    const SolverState& State() const noexcept { return state_; }

private:
    void BuildSolverTree(FieldSystem2D& system, StageProgress& progress, double lo, double hi);
    void FactorTree(TreeNode& node, FieldSystem2D& system, StageProgress& progress, double lo, double hi,
                    uint64_t& work);
    void FactorConstraintBlock();
    void BackSubstituteNode(TreeNode& node, FieldSystem2D& system, StageProgress& progress, double lo, double hi,
                            uint64_t& work);
    void EliminateNewConstraintRows(TreeNode& node, StageProgress& progress, double lo, double hi, uint64_t& work);
    void WriteGroupValues(FieldSystem2D& system);
    void ForwardSubstituteTable(TreeNode& node, const FieldSystem2D& system, const Table2D<double>& rhs);
    void BackSubstituteTable(TreeNode& node, const FieldSystem2D& system, Table2D<double>& result);

    SolverState state_;
};

using TreeSolverSse2 = SparseTreeSolver<Sse2Build>;
using TreeSolverAvx = SparseTreeSolver<AvxBuild>;

// The factories the fit is handed (KVS::EOutOfMemory, KVS::ERange for a
// chunk size below 1).
TreeSolver* NewTreeSolverSse2(ThreadPool& pool, int32_t chunkSize);
TreeSolver* NewTreeSolverAvx(ThreadPool& pool, int32_t chunkSize);
constexpr TreeSolverFactories kTreeSolverFactories{&NewTreeSolverSse2, &NewTreeSolverAvx};

// The same solver for rifted systems; failures as above.
RiftTreeSolver* NewRiftTreeSolverSse2(ThreadPool& pool, int32_t chunkSize);
RiftTreeSolver* NewRiftTreeSolverAvx(ThreadPool& pool, int32_t chunkSize);
constexpr RiftTreeSolverFactories kRiftTreeSolverFactories{&NewRiftTreeSolverSse2, &NewRiftTreeSolverAvx};
