// The direct least-squares solver of the first-generation engine. A problem
// (LsqProblems.h) describes a quadratic energy over the unknowns of a cell
// window and a set of constraint rows; the solver finds the unknowns that
// minimise it subject to the rows, with one multiplier per row, by solving
//
//     [ N  C' ] [ x ]   [ b ]
//     [ C  D  ] [ l ] = [ d ]
//
// N the normal matrix of the free unknowns, C the rows (the problem's
// groups first, then the rows added one at a time), D the groups' small
// block. It is the engine's one sparse tree solver (engine/solver): nested
// dissection of the window by bands Order() - 1 cells wide, packed dense
// fronts, the Schur complement S = D - C N^-1 C' in a dense block factorised
// with signed pivots, and an active set of added rows refactorised only from
// the first changed row. Everything runs on the calling thread.
//
// One object serves the four matrix kinds, each through the interfaces its
// problem type selects. Between a Solve and the next, the rows are added,
// removed and re-solved on the kind that was solved last.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/progress/StageProgress.h"
#include "base/Array.h"
#include "base/Owned.h"
#include "engine/solver/RowMiss.h"
#include "engine_gen1/solver/LsqProblems.h"

// The engine's tree and block (engine/solver/SolverTree.h, for the code that
// looks inside; this header keeps the engine's containers out of its users).
struct TreeNode;
struct SolverState;

namespace TSRO {

// The shared tree's node: its window, its band (the separator; the whole
// window for a leaf), its children and its four links (low-j, high-j, low-i,
// high-i).
using DomainTreeNode = ::TreeNode;

// A full solve. The progress item hears the share of the tree done after
// each node; one that asks to stop ends the solve with
// GTSR::Exeptions::EAborted.
template <class Problem>
class SolveOnceInterface {
public:
    virtual void Solve(Problem& problem, StageProgress& progress, double from, double to) = 0;

protected:
    ~SolveOnceInterface() = default;
};

// The operations of an active-set loop over constraint rows.
template <class Problem>
class ActiveSetInterface {
public:
    // The same as SolveOnceInterface::Solve: discards every added row.
    virtual void Solve(Problem& problem, StageProgress& progress, double from, double to) = 0;
    virtual void NoOp() = 0;
    // Reads the row at once (its entries and value are copied) and appends
    // it as the next added row; false, with nothing kept, when no
    // coefficient falls on a free unknown of the window. What falls on fixed
    // unknowns moves to the row's value. A row that throws part of the way
    // leaves the solver as it was. KVS::EInternal before the first Solve.
    virtual bool AddConstraintRow(Problem& problem, const LsqConstraintRow& row) = 0;
    // Removes added row k (later rows move down); the next Resolve
    // refactorises from there. KVS::ERange when there is no such row.
    virtual void RemoveConstraintRow(int32_t k) = 0;
    // The multiplier of added row k after the last Solve or Resolve;
    // KVS::ERange when there is no such row.
    virtual double ConstraintValue(int32_t k) const = 0;
    // Brings the solution up to date after rows were added or removed,
    // writing back as Solve does.
    virtual void Resolve(Problem& problem, StageProgress& progress, double from, double to) = 0;
    // After a Solve or Resolve: the row the solution misses most beyond
    // the precision, as ::ActiveSetInterface::FindMissedRow (none from a
    // solver that cannot measure its rows).
    virtual RowMiss FindMissedRow(const Problem&, double) const { return {}; }
    // As ::ActiveSetInterface::TakeBackConflict.
    virtual int32_t TakeBackConflict(double, KVS::DynArray<int32_t>&) { return -1; }

protected:
    ~ActiveSetInterface() = default;
};

// Solves the problem's matrix with every unknown free and no constraint
// rows at all (IsFixed, the groups and, in kind 3, the layer sharing are not
// asked), writing every unknown back. Only a Solve or another RebuildTree
// may follow.
template <class Problem>
class TreeRebuildInterface {
public:
    virtual void RebuildTree(Problem& problem) = 0;

protected:
    ~TreeRebuildInterface() = default;
};

// Failures of every operation: TSRO::SOLV::EInvalidParam for an order below
// 2; TSRO::SOLV::ECalcImpossible for a tree pivot that is not positive or a
// constraint-block pivot that is zero, undefined or lost to rounding against
// its row (a row that depends on others); KVS::ERange for a negative
// unknown or layer count, a negative group row count, a block entry outside
// its group, or a row entry on an unknown the cell lacks (kind 3: or a
// layer UnknownLayer names outside the layers); KVS::EOverflow for counts that leave int32;
// KVS::EOutOfMemory; GTSR::Exeptions::EAborted when the progress item asks
// to stop. After a failure the results are void until the next Solve.
//
// Solve writes every free unknown through SetSolution (kind 3: every
// unknown, a shared one as its layer's value plus LayerOffset, a fixed one
// with its value) and every group row's multiplier through
// SetGroupRowValue; Resolve does the same.
class LsqSolver : public SolveOnceInterface<CellProblem>,
                  public ActiveSetInterface<CellProblem>,
                  public TreeRebuildInterface<LayeredCellProblem>,
                  public SolveOnceInterface<LayeredCellProblem>,
                  public ActiveSetInterface<LayeredCellProblem>,
                  public TreeRebuildInterface<MultiCellProblem>,
                  public SolveOnceInterface<MultiCellProblem>,
                  public ActiveSetInterface<MultiCellProblem>,
                  public TreeRebuildInterface<LayeredMultiCellProblem>,
                  public SolveOnceInterface<LayeredMultiCellProblem>,
                  public ActiveSetInterface<LayeredMultiCellProblem> {
public:
    LsqSolver();
    ~LsqSolver();
    LsqSolver(const LsqSolver&) = delete;
    LsqSolver& operator=(const LsqSolver&) = delete;

    void Solve(CellProblem& problem, StageProgress& progress, double from, double to) override;
    void Solve(MultiCellProblem& problem, StageProgress& progress, double from, double to) override;
    void Solve(LayeredCellProblem& problem, StageProgress& progress, double from, double to) override;
    void Solve(LayeredMultiCellProblem& problem, StageProgress& progress, double from, double to) override;

    void NoOp() override {}

    bool AddConstraintRow(CellProblem& problem, const LsqConstraintRow& row) override;
    bool AddConstraintRow(MultiCellProblem& problem, const LsqConstraintRow& row) override;
    bool AddConstraintRow(LayeredCellProblem& problem, const LsqConstraintRow& row) override;
    bool AddConstraintRow(LayeredMultiCellProblem& problem, const LsqConstraintRow& row) override;

    void RemoveConstraintRow(int32_t k) override;
    double ConstraintValue(int32_t k) const override;

    RowMiss FindMissedRow(const CellProblem& problem, double precision) const override;
    RowMiss FindMissedRow(const MultiCellProblem& problem, double precision) const override;
    RowMiss FindMissedRow(const LayeredCellProblem& problem, double precision) const override;
    RowMiss FindMissedRow(const LayeredMultiCellProblem& problem, double precision) const override;
    int32_t TakeBackConflict(double precision, KVS::DynArray<int32_t>& sharing) override;

    void Resolve(CellProblem& problem, StageProgress& progress, double from, double to) override;
    void Resolve(MultiCellProblem& problem, StageProgress& progress, double from, double to) override;
    void Resolve(LayeredCellProblem& problem, StageProgress& progress, double from, double to) override;
    void Resolve(LayeredMultiCellProblem& problem, StageProgress& progress, double from, double to) override;

    void RebuildTree(MultiCellProblem& problem) override;
    void RebuildTree(LayeredCellProblem& problem) override;
    void RebuildTree(LayeredMultiCellProblem& problem) override;

    // For tests that look inside: the tree and the constraint block of the
    // kind solved last (null before the first solve).
    const DomainTreeNode* Tree() const noexcept;
    const SolverState* State() const noexcept;
    // Rows added since the last Solve that are still present.
    int32_t AddedRowCount() const noexcept;

    struct Impl;

private:
    // Impl is complete only in LsqSolver.cpp, where the destructor that
    // frees it is defined.
    KVS::Owned<Impl> impl_;
};

} // namespace TSRO
