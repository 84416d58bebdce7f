// The solver of a NoiseField: turns every realisation's noise row b_k into
// correlated noise conditioned on the field's groups. With A = L L' the
// Cholesky factorisation of the field's band matrix in the elimination order
// of the nested-dissection tree, C the group rows, D their diagonal terms and
// e their right-hand values, it computes for every realisation
//
//     (D - C A C') l_k = e - C L b_k,    x_k = L b_k - A C' l_k,
//
// so that C x_k + D l_k = e, and writes x_k over b_k. No system is solved
// with A: the factor multiplies the noise, and all realisations share one
// factorisation. The multipliers l_k stay inside the solver.
//
// The tree follows the sparse tree solver's splitting rule (SolverTreeCore.h);
// its nodes carry R noise rows and, for every group row, the gathered
// coefficients and the reduced row L' c_i on the node's separator. One
// node's extended front (front rows, link rows, column steps of the reduced
// rows, group rows) is cut into chunks that the pool's workers factorise in
// chunk order; every destination entry has one writer per node, so the
// result is the same bit for bit whatever the number of workers.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/solver/PackedFront.h"
#include "engine/solver/SolverTreeCore.h"
#include "engine/progress/StageProgress.h"

class NoiseField;
class ThreadPool;

struct ProcessTreeNode;
using ProcessLink = TreeLink<ProcessTreeNode>;
using ProcessTreeNodePtr = NodePtr<ProcessTreeNode>;

// rhs: R gathered noise rows; solution: R rows of L r_k.
struct ProcessTreeNode : TreeNodeCore<ProcessTreeNode> {
    AlignedRowSet coefficients{}; // n gathered group rows
    AlignedRowSet reduced{};      // n rows of L' c_i on the separator
};

// What the nodes share with their solver; it owns the tree and the block.
struct ProcessSolverState : SolverSettings {
    int32_t order = 0;
    int32_t rhsCount = 0;
    int32_t rowCount = 0;
    ProcessTreeNodePtr root;
    AlignedRow block{};      // D - C A C', packed lower triangle of rowCount rows
    AlignedRowSet blockRhs{}; // R rows of rowCount: e - C L b_k, then l_k
};

class ProcessSolver {
public:
    virtual ~ProcessSolver() = default;

    // Replaces every noise row of the field by x_k (see above), reporting
    // positions between lo and hi. An earlier tree is discarded.
    // GTSR::Exeptions::ECalcImpossible: the band matrix is not positive
    // definite, or a pivot of D - C A C' is zero, not a number or lost
    // in rounding (a singular block);
    // GTSR::Exeptions::EAborted: the progress item asked to stop (it is
    // asked in every part of the solve, the dense block's rows included);
    // KVS::EOverflow: a count, a weight or a chunk sum overflows;
    // KVS::EParam: a field that was never built (order not 3 or 4);
    // KVS::EOutOfMemory. After a failure the solver is only destroyed.
    virtual void Solve(NoiseField& field, StageProgress& progress, double lo, double hi) = 0;
};

template <class B>
class ProcessTreeSolver final : public ProcessSolver {
public:
    // chunkSize: work units per chunk of a front job; > 0 (KVS::ERange).
    // Not copied: the state owns the tree and the block.
    ProcessTreeSolver(ThreadPool& pool, int32_t chunkSize) { state_.Settle(pool, chunkSize); }

    void Solve(NoiseField& field, StageProgress& progress, double lo, double hi) override;

    // The multipliers of realisation k after a solve.
    const double* Multipliers(int32_t k) const noexcept { return state_.blockRhs.rows[k]; }
    const ProcessSolverState& State() const noexcept { return state_; }

private:
    void FactorTree(ProcessTreeNode& node, const NoiseField& field, StageProgress& progress, double lo, double hi,
                    uint64_t& work);
    void FactorBlock(StageProgress& progress, double at);
    void BackPass(ProcessTreeNode& node, NoiseField& field, StageProgress& progress, double lo, double hi,
                  uint64_t& work);

    ProcessSolverState state_;
};

using ProcessSolverSse2 = ProcessTreeSolver<Sse2Build>;
using ProcessSolverAvx = ProcessTreeSolver<AvxBuild>;

// The two builds behind the interface, for a fit that picks one at run time
// (KVS::EOutOfMemory, KVS::ERange for a chunk size below 1).
KVS::Owned<ProcessSolver> NewProcessSolverSse2(ThreadPool& pool, int32_t chunkSize);
KVS::Owned<ProcessSolver> NewProcessSolverAvx(ThreadPool& pool, int32_t chunkSize);

// ---- the tree (ProcessSolverTree.cpp)

// Builds a node and its subtree over [low, high) (links lower-y, upper-y,
// lower-x, upper-x); what was built is freed on a failure.
template <class B>
ProcessTreeNodePtr NewProcessTreeNode(ProcessSolverState& solver, int32_t depth, CellPair low, CellPair high,
                                      ProcessTreeNode* lowerY, ProcessTreeNode* upperY, ProcessTreeNode* lowerX,
                                      ProcessTreeNode* upperX);
// Fills the node's front, noise rows, gathered group rows and coupling
// blocks from the field (the node's neighbours are assembled already).
template <class B>
void AssembleProcessFront(ProcessTreeNode& node, const ProcessSolverState& solver, const NoiseField& field);
// Chunk boundaries over the node's extended front: 0 first, its row count last.
template <class B>
OwnedArray<int32_t> ProcessChunkTable(const ProcessTreeNode& node, const ProcessSolverState& solver);
