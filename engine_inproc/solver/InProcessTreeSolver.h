// The direct solver of the in-process engine: the sparse tree solver of
// engine/solver (nested dissection of the cell window, packed dense fronts,
// a constraint block with signed pivots for the equality rows, an active set
// of added rows refactorised incrementally) over the in-process kinds of
// system (InProcessSolverKinds.h). A builder makes one in its own storage
// for one computation and uses the tables of the kind its system
// implements, with the same system, from a solve to its follow-ups.
//
// The solver has one worker of its own: the tree passes run there while the
// calling thread waits, so the system is never called from two threads at
// once, and the calling thread watches the progress item meanwhile: a
// progress item that asks to stop ends a solve with
// GTSR::Exeptions::EAborted at the next pass boundary.
#pragma once

#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/solver/SolverInterface.h"
#include "engine/solver/StageProgress.h"
#include "engine/solver/TreeSolver.h"
#include "engine_inproc/solver/InProcessSolverKinds.h"
#include "engine_inproc/solver/InProcessSystems.h"

namespace InProcess {

// What SolveForRhs gives: this solver offers no solves for further
// right-hand sides, so always {nullptr, 0}.
struct RhsSolutions {
    double* values = nullptr;
    int32_t count = 0;
};

template <class System>
class UnconstrainedSolveInterface {
public:
    // Solves the system's matrix with every unknown free and without
    // constraint rows (the groups are not read, IsFixed is not asked),
    // handing every unknown to SetSolution. Only a Solve may follow.
    virtual void SolveUnconstrained(System& system) = 0;

protected:
    ~UnconstrainedSolveInterface() = default;
};

template <class System>
class SolveInterface {
public:
    // The same as the active set's Solve.
    virtual void SolveOnce(System& system, StageProgress& progress, double lo, double hi) = 0;
    virtual RhsSolutions SolveForRhs(System& system) = 0;

protected:
    ~SolveInterface() = default;
};

// The tree solver over one kind with the in-process contracts:
// - Solve (and SolveOnce): GTSR::Exeptions::EInvalidParam for an order
//   below 2 (no band to cut by) or, in kind 3, a layer count outside
//   1..kLayerStride; then as the tree solver's (TreeSolver.h).
// - ConstraintValue: KVS::ERange for an index outside the added rows.
// - AddConstraintRow leaves the solver as it was when it fails.
template <class Kind>
class InProcessKindSolver final : public SparseTreeSolverOf<Sse2Build, Kind>,
                                  public SolveInterface<typename Kind::System>,
                                  public UnconstrainedSolveInterface<typename Kind::System> {
public:
    using System = typename Kind::System;
    using Base = SparseTreeSolverOf<Sse2Build, Kind>;

    explicit InProcessKindSolver(ThreadPool& pool);

    void Solve(System& system, StageProgress& progress, double lo, double hi) override;
    double ConstraintValue(int32_t index) const override;
    void SolveOnce(System& system, StageProgress& progress, double lo, double hi) override
    {
        Solve(system, progress, lo, hi);
    }
    RhsSolutions SolveForRhs(System&) override { return RhsSolutions{}; }
    void SolveUnconstrained(System& system) override;
};

using PieceTreeSolver = InProcessKindSolver<PieceGridKind>;
using LayeredPieceTreeSolver = InProcessKindSolver<LayeredPieceGridKind>;

class InProcessTreeSolver {
public:
    // KVS::EOutOfMemory, KVS::EOutOfResource or KVS::EThread when its
    // worker cannot be made.
    InProcessTreeSolver();
    InProcessTreeSolver(const InProcessTreeSolver&) = delete;
    InProcessTreeSolver& operator=(const InProcessTreeSolver&) = delete;

    // Kind 2 (PieceGridSystem).
    UnconstrainedSolveInterface<PieceGridSystem>& PieceUnconstrained() noexcept { return piece_; }
    SolveInterface<PieceGridSystem>& PieceSolve() noexcept { return piece_; }
    PieceActiveSet& PieceActiveSetInterface() noexcept { return piece_; }
    // Kind 3 (LayeredPieceGridSystem).
    UnconstrainedSolveInterface<LayeredPieceGridSystem>& LayeredPieceUnconstrained() noexcept { return layered_; }
    SolveInterface<LayeredPieceGridSystem>& LayeredPieceSolve() noexcept { return layered_; }
    LayeredPieceActiveSet& LayeredPieceActiveSetInterface() noexcept { return layered_; }

    // For tests that look inside.
    const SolverState& PieceState() const noexcept { return piece_.State(); }
    const SolverState& LayeredPieceState() const noexcept { return layered_.State(); }

private:
    ThreadPool pool_;
    PieceTreeSolver piece_;
    LayeredPieceTreeSolver layered_;
};

} // namespace InProcess
