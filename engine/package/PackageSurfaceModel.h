// The equation system of one package level: the band matrix of its
// surfaces, the exact rows of their value points, and the non-crossing
// limits: every surface keeps its gaps to its neighbours (surface k not
// below surface k - 1 by previousGap[k] + nextGap[k - 1]), and a nested
// level stays below its upper and above its lower bounding surface. The
// limits are held by an active set of rows around the sparse solver: the
// model is the package kind's limit table of the shared active-set loop.
//
// Unknown positions: the window sites row by row, each site's blocks in
// turn (N per surface); a limit is coded k N + p. The system answers the
// solver's unknown-map questions directly: every unknown is its own
// surface's, unshifted and free.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/ValueLimits.h"
#include "engine/rift/RiftContext.h"
#include "engine/package/PackageBandMatrix.h"
#include "engine/package/PackageRows.h"
#include "engine/package/PackageSolverInterface.h"

// What bounds a level from outside: a solved surface's coefficients (empty:
// none) and its gap.
template <class Real>
struct PackageBound {
    CoefficientView<Real> surface{0, 0, nullptr};
    Real gap = Real(0);
};

// Everything the model is built from; the tables, flags and vectors are
// borrowed and must outlive it.
template <int K, class Real>
struct PackageModelSetup {
    const RiftGeometry<K>* geometry = nullptr;
    CellPair cellLow{}, cellHigh{};   // the level's cell window
    Table2D<NodeBlockRange> nodeTable{}; // sites from cellLow
    const CoefficientView<Real>* views = nullptr; // level order
    int32_t memberCount = 0;
    const uint8_t* nextConformable = nullptr;
    const uint8_t* previousConformable = nullptr;
    const Real* nextGaps = nullptr;
    const Real* previousGaps = nullptr;
    PackageBound<Real> upper{};
    PackageBound<Real> lower{};
    Real tolerance = Real(0);
    uint8_t cutExcess = 0;
};

// The limit table of a level in the active-set loop: the loop's state and
// the four operations the model gives it; an item is a limit's code k N + p.
using PackageLimitConstraints = LimitActiveSetT<PackageTreeSolver, PackageSolveSystem, PackageEquation, int32_t>;

template <int K, class Real>
class PackageSurfaceModelT final : public PackageSolveSystem, public PackageLimitConstraints {
public:
    // Failures of the band matrix (EPackLimOverflow beyond 31 surfaces),
    // KVS::EOverflow when M N leaves int32, KVS::EOutOfMemory; nothing stays
    // allocated on a failure.
    explicit PackageSurfaceModelT(const PackageModelSetup<K, Real>& setup);
    ~PackageSurfaceModelT();
    PackageSurfaceModelT(const PackageSurfaceModelT&) = delete;
    PackageSurfaceModelT& operator=(const PackageSurfaceModelT&) = delete;

    int32_t Order() const override { return K; }
    int32_t UnknownsPerPoint() const override { return band.MemberCount(); }
    int32_t PointUnknownCount(CellPair site) const override;
    CellPair LowCorner() const override { return band.Low(); }
    CellPair HighCorner() const override { return band.High(); }
    double MatrixEntry(const PackageUnknown& a, const PackageUnknown& b) const override;
    double Rhs(const PackageUnknown& a) const override { return band.Rhs(a.layer)[band.Position(a)]; }
    void SetSolution(const PackageUnknown& a, double x) override { band.Rhs(a.layer)[band.Position(a)] = x; }
    int32_t ConstraintGroupCount() const override { return groups.count; }
    int32_t ConstraintRowCount(int32_t g) const override { return groups.items[g].rows.count; }
    int32_t CouplingEntryCount(int32_t g) const override { return groups.items[g].entries.count; }
    PackageEquation& ConstraintRowAt(int32_t g, int32_t r) const override { return *groups.items[g].rows.items[r]; }
    ::MatrixEntry CouplingEntry(int32_t g, int32_t e) const override { return groups.items[g].entries.items[e]; }
    double ConstraintRowValue(int32_t g, int32_t r) const override { return ConstraintRowAt(g, r).Value(); }
    void SetConstraintValue(int32_t g, int32_t r, double x) override { ConstraintRowAt(g, r).SetValue(x); }
    int32_t RepresentativeLayer(const PackageUnknown& a) const override { return a.layer; }
    double LayerShift(const PackageUnknown&) const override { return 0.0; }
    bool IsFixed(const PackageUnknown&) const override { return false; }

    int32_t MemberCount() const noexcept { return band.MemberCount(); }
    int32_t PositionCount() const noexcept { return band.PositionCount(); }
    double Solution(int32_t k, int32_t p) const noexcept { return band.Rhs(k)[p]; }
    bool HasUpper() const noexcept { return upperLimit.Get() != nullptr; }
    bool HasLower() const noexcept { return lowerLimit.Get() != nullptr; }
    bool HasLimits() const noexcept { return HasUpper() || HasLower() || MemberCount() >= 2; }

    // Appends an empty group; its index. KVS::EOverflow, KVS::EOutOfMemory.
    int32_t AddConstraintGroup();

    // One value point of surface k in cell `cell` (absolute) with the blocks
    // of the piece holding it and the basis values along the rows (bi) and
    // columns (bj): the least-squares term of weight w and, when exact, a row
    // of the layer's group (made on first need; -1: none yet).
    void AddValuePoint(int32_t k, CellPair cell, const int32_t blocks[K][K], const double bi[K], const double bj[K],
                       double w, double value, bool exact, int32_t& group);

    // The limits: violation amounts (positive: violated) and whether the
    // limit applies to surface k.
    bool UpperApplies(int32_t k) const noexcept;
    bool OrderApplies(int32_t k) const noexcept;
    bool LowerApplies(int32_t k) const noexcept;
    double UpperAmount(int32_t k, int32_t p) const noexcept;
    double OrderAmount(int32_t k, int32_t p) const noexcept;
    double LowerAmount(int32_t k, int32_t p) const noexcept;

    // The pairs (k, p) whose check bit is set and that violate a limit by
    // more than the tolerance.
    int32_t CountViolated() override;
    // A row for every violated pair that is the largest violation of its
    // surface in its neighbourhood.
    void ActivateViolated(PackageTreeSolver& solver) override;
    // Sets (MarkFree) or clears (MarkHeld) the check bit of the code's pair.
    void MarkFree(const int32_t& code) override;
    void MarkHeld(const int32_t& code) override;
    // The final clamp, when cutExcess is set.
    void ApplyLimits() noexcept;
    // Writes every surface's solution into its coefficient vector.
    void Store() const;

    const RiftGeometry<K>& geometry;
    const CellPair cellLow, cellHigh;
    PackageBandMatrixT<K, Real> band;
    ZeroedBlock<double> upperLimit, lowerLimit; // N each, or none
    ZeroedBlock<double> nextGap, previousGap, gapToUpperBound, gapFromLowerBound; // M each
    const uint8_t* nextConformable;
    const uint8_t* previousConformable;
    double tolerance;
    uint8_t cutExcess;
    ZeroedBlock<int32_t> checkMask; // N: bit k, surface k takes part in the limit search
    KVS::DynArray<PackageRowGroup> groups{};

private:
    enum class Limit { None, Upper, Order, Lower };
    // The largest violation of (k, p) that applies, upper first.
    double Violation(int32_t k, int32_t p, Limit& kind) const noexcept;
    void AddLimitRow(PackageTreeSolver& solver, int32_t k, const PackageUnknown& at, Limit kind);

    // A pass's violation per pair (k N + p): NaN where the pair is held or
    // its violation cannot win a neighbourhood; its kind.
    KVS::OwnedExactArray<double> violation_;
    KVS::OwnedExactArray<Limit> violationKind_;
};

// Runs the active-set loop (LimitActiveSetT::Iterate) after a first solve,
// with the model's tolerance, reporting before every pass too.
// GTSR::Exeptions::ECalcImpossible when pass passLimit would be followed by
// another; GTSR::Exeptions::EAborted when the progress item asks to stop;
// the solver's failures.
template <int K, class Real>
void IteratePackageLimits(PackageSurfaceModelT<K, Real>& model, PackageTreeSolver& solver, bool allowRelease,
                          StageProgress& progress, double lo, double hi, int32_t passLimit = kDefaultLimitPassLimit);

// Solves a filled model, runs the limit loop and the clamp when the level has
// limits, and stores the solution into the surfaces.
template <int K, class Real>
void SolvePackageModel(PackageSurfaceModelT<K, Real>& model, PackageTreeSolver& solver, bool allowRelease,
                       StageProgress& progress, double start, double end,
                       int32_t passLimit = kDefaultLimitPassLimit);
