// Value limits of a rifted field around its solve, and the store of the
// solution. Coefficient bounds (the system's bound arrays) and point bounds
// (its point-bound records) are enforced as in the flat field: before the
// first solve coefficients whose bounds leave no room are fixed and point
// bounds are tightened by the coefficient bounds under them; after it, the
// active-set loop turns violated bounds into equality rows and releases rows
// that pull the wrong way; at the end the excess may be cut.
#pragma once

#include <cstdint>

#include "base/Owned.h"

#include "engine/solver/SolverInterface.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/ValueLimits.h"
#include "engine/rift/RiftFieldContext.h"
#include "engine/rift/RiftFieldSystem.h"

// The limit state of one rifted system for the active-set loop: the bound
// flags and point-bound records of the system.
template <int K, class Real>
class RiftLimitConstraints final : public RiftLimitActiveSet {
public:
    explicit RiftLimitConstraints(RiftFieldSystemT<K, Real>& owner) noexcept : system_(owner) {}

    int32_t CountViolated() override;
    // Coefficients: only the largest violation among the coefficients that
    // share a piece with a violated one gets a row in a pass, since holding
    // it moves its neighbours too. Point bounds: every violated one.
    void ActivateViolated(RiftTreeSolver& solver) override;
    void MarkFree(const RiftLimitKey& key) override;
    void MarkHeld(const RiftLimitKey& key) override;

private:
    RiftFieldSystemT<K, Real>& system_;
    // A pass's excess per free coefficient, NaN where none can win a
    // neighbourhood, and whether it is the upper bound's.
    KVS::OwnedExactArray<double> excess_;
    KVS::OwnedExactArray<uint8_t> excessUpper_;
};

// Fixes the coefficients whose two bounds meet or cross (at their
// midpoint) and takes them out of the checks; gives every point
// bound the bound its coefficients' bounds imply; turns point bounds whose
// two sides meet into exact equations of a new group (a bound all of whose
// coefficients are fixed is left out instead). KVS::EOverflow,
// KVS::EOutOfMemory.
template <int K, class Real>
void ResolveTightLimits(RiftFieldSystemT<K, Real>& system);

// With the cut-excess flag set: every coefficient bound that is not fixed
// is cut back to its bound; point bounds are not clamped.
template <int K, class Real>
void ClampCoefficientsToLimits(RiftFieldSystemT<K, Real>& system) noexcept;

// Solves the system, with the limit passes when it has any bound (the first
// solve over the first half of [lo, hi], the loop over the second), and
// writes every coefficient of the solution into the context's store (rounded
// to Real). context must be the system's own (KVS::EParam before anything
// is solved). The solver's failures and the loop's pass limit
// (GTSR::Exeptions::ECalcImpossible) pass out, the store then as it was.
template <int K, class Real>
void ApplyLimitPasses(RiftFieldSystemT<K, Real>& system, RiftFieldContextT<K, Real>& context, RiftTreeSolver& solver,
                      bool allowRelease, StageProgress& progress, double lo, double hi,
                      int32_t passLimit = kDefaultLimitPassLimit);
