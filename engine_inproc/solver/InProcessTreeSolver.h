// The direct solver of the in-process engine: the sparse tree solver of
// engine/solver (nested dissection of the cell window, packed dense fronts,
// a constraint block with signed pivots for the equality rows, an active set
// of added rows refactorised incrementally) over the in-process kinds of
// system (InProcessSolverKinds.h). A builder makes one in its own storage
// for one computation and uses the tables of the kind its system
// implements, with the same system, from a solve to its follow-ups.
//
// Everything runs on the calling thread, without a pool: the system is only
// called from there, and what it throws reaches the caller unchanged. The
// progress item hears the share of the tree done after each node, and one
// that asks to stop ends the solve there with GTSR::Exeptions::EAborted.
#pragma once

#include <cstdint>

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
// - Solve and Resolve of kind 3 hand every key of the window to SetSolution,
//   a fixed one with its FixedValue, after the solved ones.
// - ConstraintValue: KVS::ERange for an index outside the added rows.
// - AddConstraintRow leaves the solver as it was when it fails.
template <class Kind>
class InProcessKindSolver final : public SparseTreeSolverOf<Sse2Build, Kind>,
                                  public SolveInterface<typename Kind::System>,
                                  public UnconstrainedSolveInterface<typename Kind::System> {
public:
    using System = typename Kind::System;
    using Base = SparseTreeSolverOf<Sse2Build, Kind>;

    InProcessKindSolver();

    void Solve(System& system, StageProgress& progress, double lo, double hi) override;
    void Resolve(System& system, StageProgress& progress, double lo, double hi) override;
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
    InProcessTreeSolver() = default;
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
    PieceTreeSolver piece_;
    LayeredPieceTreeSolver layered_;
};

} // namespace InProcess
