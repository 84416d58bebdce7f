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
//
// The dense kernels are the SSE2 ones unless the builder asks for the AVX
// ones: on fronts of many layers those are several times faster, and their
// sums round differently, so the choice is the caller's, as the calculation
// settings make it for the 2D solver.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "engine/solver/SolverInterface.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/TreeSolver.h"
#include "engine_inproc/solver/InProcessSolverKinds.h"
#include "engine_inproc/solver/InProcessSystems.h"
#include "engine_inproc/solver/SharedLayerView.h"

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

// The tree solver over one kind and kernel set B with the in-process
// contracts:
// - Solve (and SolveOnce): GTSR::Exeptions::EInvalidParam for an order
//   below 2 (no band to cut by), a layer count below 1 in kind 1 or outside
//   1..kLayerStride in kind 3; then as the tree solver's (TreeSolver.h).
// - Solve and Resolve of kind 3 hand every key of the window to SetSolution,
//   a fixed one with its FixedValue; keys that share an unknown or are
//   shifted from it as SharedLayerView.h says (KVS::EInternal for a LayerOf
//   outside the layers).
// - A row entry of kind 3 on a layer outside the system's: KVS::ERange from
//   Solve (a row of the system's groups) and AddConstraintRow, as for an
//   entry on a key the tree does not have.
// - ConstraintValue: KVS::ERange for an index outside the added rows.
// - AddConstraintRow leaves the solver as it was when it fails. A row whose
//   coefficients all fall on fixed unknowns is refused (false) in every
//   kind: kept, it would leave a zero pivot in the constraint block.
// - SolveUnconstrained of kind 0 does nothing.
template <class B, class Kind>
class InProcessKindSolver final : public SparseTreeSolverOf<B, Kind>,
                                  public SolveInterface<typename Kind::System>,
                                  public UnconstrainedSolveInterface<typename Kind::System> {
public:
    using System = typename Kind::System;
    using Base = SparseTreeSolverOf<B, Kind>;

    InProcessKindSolver();

    void Solve(System& system, StageProgress& progress, double lo, double hi) override;
    bool AddConstraintRow(System& system, const InProcessConstraintRow& row) override;
    void Resolve(System& system, StageProgress& progress, double lo, double hi) override;
    double ConstraintValue(int32_t index) const override;
    // Measured over what the tree reads: the shared view, when there is one.
    RowMiss FindMissedRow(const System& system, double precision) const override;
    void SolveOnce(System& system, StageProgress& progress, double lo, double hi) override
    {
        Solve(system, progress, lo, hi);
    }
    RhsSolutions SolveForRhs(System&) override { return RhsSolutions{}; }
    void SolveUnconstrained(System& system) override;

private:
    static constexpr bool kLayerTable = std::is_same_v<Kind, LayeredPieceGridKind>;

    // Kind 3 whose keys share or are shifted: the view the tree reads since
    // the last Solve; null when the tree reads the system itself.
    std::unique_ptr<SharedLayerView> shared_;
};

using GridTreeSolver = InProcessKindSolver<Sse2Build, GridSystemKind>;
using LayeredGridTreeSolver = InProcessKindSolver<Sse2Build, LayeredGridSystemKind>;
using GridTreeSolverAvx = InProcessKindSolver<AvxBuild, GridSystemKind>;
using LayeredGridTreeSolverAvx = InProcessKindSolver<AvxBuild, LayeredGridSystemKind>;
using PieceTreeSolver = InProcessKindSolver<Sse2Build, PieceGridKind>;
using LayeredPieceTreeSolver = InProcessKindSolver<Sse2Build, LayeredPieceGridKind>;
using PieceTreeSolverAvx = InProcessKindSolver<AvxBuild, PieceGridKind>;
using LayeredPieceTreeSolverAvx = InProcessKindSolver<AvxBuild, LayeredPieceGridKind>;

class InProcessTreeSolver {
public:
    // The SSE2 kernels.
    InProcessTreeSolver() = default;
    // The AVX kernels when avx is set and the processor and the system
    // support them (IsAvxUsable), the SSE2 ones otherwise.
    explicit InProcessTreeSolver(bool avx);
    InProcessTreeSolver(const InProcessTreeSolver&) = delete;
    InProcessTreeSolver& operator=(const InProcessTreeSolver&) = delete;

    bool UsesAvx() const noexcept { return avx_; }

    // Kind 0 (GridSystem).
    UnconstrainedSolveInterface<GridSystem>& GridUnconstrained() noexcept
    {
        return Pick<UnconstrainedSolveInterface<GridSystem>>(grid_, gridAvx_);
    }
    SolveInterface<GridSystem>& GridSolve() noexcept { return Pick<SolveInterface<GridSystem>>(grid_, gridAvx_); }
    GridActiveSet& GridActiveSetInterface() noexcept { return Pick<GridActiveSet>(grid_, gridAvx_); }
    // Kind 1 (LayeredGridSystem).
    UnconstrainedSolveInterface<LayeredGridSystem>& LayeredGridUnconstrained() noexcept
    {
        return Pick<UnconstrainedSolveInterface<LayeredGridSystem>>(layeredGrid_, layeredGridAvx_);
    }
    SolveInterface<LayeredGridSystem>& LayeredGridSolve() noexcept
    {
        return Pick<SolveInterface<LayeredGridSystem>>(layeredGrid_, layeredGridAvx_);
    }
    LayeredGridActiveSet& LayeredGridActiveSetInterface() noexcept
    {
        return Pick<LayeredGridActiveSet>(layeredGrid_, layeredGridAvx_);
    }
    // Kind 2 (PieceGridSystem).
    UnconstrainedSolveInterface<PieceGridSystem>& PieceUnconstrained() noexcept
    {
        return Pick<UnconstrainedSolveInterface<PieceGridSystem>>(piece_, pieceAvx_);
    }
    SolveInterface<PieceGridSystem>& PieceSolve() noexcept
    {
        return Pick<SolveInterface<PieceGridSystem>>(piece_, pieceAvx_);
    }
    PieceActiveSet& PieceActiveSetInterface() noexcept { return Pick<PieceActiveSet>(piece_, pieceAvx_); }
    // Kind 3 (LayeredPieceGridSystem).
    UnconstrainedSolveInterface<LayeredPieceGridSystem>& LayeredPieceUnconstrained() noexcept
    {
        return Pick<UnconstrainedSolveInterface<LayeredPieceGridSystem>>(layered_, layeredAvx_);
    }
    SolveInterface<LayeredPieceGridSystem>& LayeredPieceSolve() noexcept
    {
        return Pick<SolveInterface<LayeredPieceGridSystem>>(layered_, layeredAvx_);
    }
    LayeredPieceActiveSet& LayeredPieceActiveSetInterface() noexcept
    {
        return Pick<LayeredPieceActiveSet>(layered_, layeredAvx_);
    }

    // For tests that look inside.
    const SolverState& GridState() const noexcept { return avx_ ? gridAvx_.State() : grid_.State(); }
    const SolverState& LayeredGridState() const noexcept
    {
        return avx_ ? layeredGridAvx_.State() : layeredGrid_.State();
    }
    const SolverState& PieceState() const noexcept { return avx_ ? pieceAvx_.State() : piece_.State(); }
    const SolverState& LayeredPieceState() const noexcept { return avx_ ? layeredAvx_.State() : layered_.State(); }

private:
    // One kernel set is used for the solver's life; the other's objects stay
    // empty (no tree, no block).
    bool avx_ = false;
    GridTreeSolver grid_;
    LayeredGridTreeSolver layeredGrid_;
    PieceTreeSolver piece_;
    LayeredPieceTreeSolver layered_;
    GridTreeSolverAvx gridAvx_;
    LayeredGridTreeSolverAvx layeredGridAvx_;
    PieceTreeSolverAvx pieceAvx_;
    LayeredPieceTreeSolverAvx layeredAvx_;

    template <class Interface, class Sse2, class Avx>
    Interface& Pick(Sse2& sse2, Avx& avx) noexcept
    {
        if (avx_)
            return avx;
        return sse2;
    }
};

} // namespace InProcess
