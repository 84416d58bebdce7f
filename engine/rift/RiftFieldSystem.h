// The normal equations of one rifted-field build as the sparse solver and
// the limit passes see them: the rift band matrix with its right-hand side
// (the solution after a solve), the groups of exact equations, the fixed
// flags, the coefficient and point bounds of the limit passes.
//
// Unknowns are (node, block) keys with absolute node indices; the node
// window spans every coefficient node of the field, so free-coefficient
// indices equal store indices.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine/solver/ValueLimits.h"
#include "engine/rift/PointBoundRecords.h"
#include "engine/rift/RiftBandMatrix.h"
#include "engine/rift/RiftFieldContext.h"
#include "engine/rift/RiftLayerStencils.h"

// What the solver reads of a rifted system, whatever its order and
// precision. p and q lie in the node window and g, k in range, as the solver
// guarantees; none of them throws then.
class RiftSolveSystem {
public:
    virtual int32_t Order() const = 0;
    // The number of unknowns (blocks) of a node of the window.
    virtual int32_t NodeBlockCount(CellPair node) const = 0;
    virtual CellPair LowCorner() const = 0;
    virtual CellPair HighCorner() const = 0;  // exclusive
    // Symmetric: (p, q) and (q, p) read one stored value.
    virtual double MatrixEntry(const RiftBasisKey& p, const RiftBasisKey& q) const = 0;
    virtual double Rhs(const RiftBasisKey& p) const = 0;
    virtual void SetSolution(const RiftBasisKey& p, double x) = 0;
    virtual int32_t ConstraintGroupCount() const = 0;
    virtual int32_t ConstraintRowCount(int32_t g) const = 0;
    virtual int32_t CouplingEntryCount(int32_t g) const = 0;
    virtual RiftEquation& ConstraintRowAt(int32_t g, int32_t k) const = 0;
    virtual ::MatrixEntry CouplingEntry(int32_t g, int32_t k) const = 0;
    virtual double ConstraintRowValue(int32_t g, int32_t k) const = 0;
    virtual void SetConstraintValue(int32_t g, int32_t k, double x) = 0;
    // The unknown's value is fixed and kept in the right-hand side.
    virtual bool IsFixed(const RiftBasisKey& p) const = 0;

protected:
    ~RiftSolveSystem() = default;
};

// The bounds a build hands to its system, owned by the builder and
// outliving the system. A bound array is empty or holds one bound per
// coefficient (+-infinity: none); the items become the point-bound records.
template <int K>
struct RiftLimitSetup {
    const KVS::Array<double>* lower = nullptr;
    const KVS::Array<double>* upper = nullptr;
    const KVS::DynArray<PointBoundItemT<K>>* pointBounds = nullptr;
    double accuracy = 0.0;
    uint8_t cutExcess = 0;
};

template <int K, class Real>
class RiftFieldSystemT final : public RiftSolveSystem {
public:
    // A zero system over every node of the context's field, bound to its
    // node table and store (which must outlive it). A bound array of another
    // length than the store throws KVS::EParam; KVS::EOutOfMemory. Nothing
    // stays allocated on a failure.
    explicit RiftFieldSystemT(const RiftFieldContextT<K, Real>& context, const RiftLimitSetup<K>& setup = {});
    ~RiftFieldSystemT();
    RiftFieldSystemT(const RiftFieldSystemT&) = delete;
    RiftFieldSystemT& operator=(const RiftFieldSystemT&) = delete;

    int32_t Order() const override { return K; }
    int32_t NodeBlockCount(CellPair node) const override;
    CellPair LowCorner() const override { return band.Low(); }
    CellPair HighCorner() const override { return band.High(); }
    double MatrixEntry(const RiftBasisKey& p, const RiftBasisKey& q) const override;
    double Rhs(const RiftBasisKey& p) const override;
    void SetSolution(const RiftBasisKey& p, double x) override;
    int32_t ConstraintGroupCount() const override { return groups.count; }
    int32_t ConstraintRowCount(int32_t g) const override { return groups.items[g].equations.count; }
    int32_t CouplingEntryCount(int32_t g) const override { return groups.items[g].keys.count; }
    RiftEquation& ConstraintRowAt(int32_t g, int32_t k) const override { return *groups.items[g].equations.items[k]; }
    ::MatrixEntry CouplingEntry(int32_t g, int32_t k) const override { return groups.items[g].keys.items[k]; }
    double ConstraintRowValue(int32_t g, int32_t k) const override { return ConstraintRowAt(g, k).Value(); }
    void SetConstraintValue(int32_t g, int32_t k, double x) override { ConstraintRowAt(g, k).SetValue(x); }
    bool IsFixed(const RiftBasisKey& p) const override;

    // Appends an empty group and returns its index; KVS::EOverflow,
    // KVS::EOutOfMemory (the list keeps what it had).
    int32_t AddConstraintGroup();
    // The fixed flags, made (all zero) on first need.
    uint8_t* FixedFlags();

    bool HasLowerBounds() const noexcept { return lower.end > 0; }
    bool HasUpperBounds() const noexcept { return upper.end > 0; }
    bool IsLimited() const noexcept { return HasLowerBounds() || HasUpperBounds() || pointBounds.count > 0; }

    const RiftFieldContextT<K, Real>& context;
    RiftBandMatrixT<K> band;
    KVS::DynArray<RiftEquationGroup> groups{};
    KVS::OwnedBlock<uint8_t> fixedFlags{};  // one per coefficient; empty until one is fixed
    KVS::ArraySlice<const double> upper{};
    KVS::ArraySlice<const double> lower{};
    double accuracy = 0.0;
    uint8_t cutExcess = 0;
    KVS::Array<PointBoundRecordT<K>> pointBounds{};
    // kLimitLower, kLimitUpper and the check bit kLimitFree per coefficient;
    // empty when both bound arrays are.
    KVS::OwnedBlock<uint8_t> boundFlags{};
};

// The current value of a point-bound record: its weights times the
// coefficients it names, read from the solution (the right-hand side after
// a solve) inside the node window and from the store outside it.
// KVS::ERange for a record naming a coefficient the field lacks.
template <int K, class Real>
double PointBoundValue(const RiftFieldSystemT<K, Real>& system, const PointBoundRecordT<K>& record);

template <class Real>
using RiftFieldSystem = RiftFieldSystemT<3, Real>;
template <class Real>
using RiftFieldSystemCubic = RiftFieldSystemT<4, Real>;

// Adds an equation over the K x K nodes from origin (blocks and weights row
// offset first) with the weights as coefficients to group g, and, for a
// weight w neither 0 nor NaN, first the key {its index, 0, w}. Returns the
// equation's index. KVS::ERange for a group that does not exist; the
// failures of AppendRiftEquation.
template <int K, class Real>
int32_t AddRiftLayerItemWeighted(RiftFieldSystemT<K, Real>& system, int32_t g, CellPair origin,
                                 const int32_t* blocks, const double* weights, double w, double value);

// The smoothing of every cell of the field: the stencil per cell, once for
// an uncut cell (block 0 of every node) and once per piece of a cut cell
// with that piece's blocks.
template <int K, class Real>
void AddRiftSmoothingTerms(RiftFieldSystemT<K, Real>& system, const SmoothingStencil<K>& stencil);

// The coherence across every rift edge between two pieces: w times the cell
// stencil of the difference of the two pieces' surfaces, w the squared
// coherence of the separating line (RiftCoherenceSquares). A support
// position of one piece that the other's cell lacks maps to the nearest one
// of that cell. A list shorter than the lines throws KVS::EParam before
// anything is added; pieces outside the field window are left out.
template <int K, class Real>
void AddRiftCoherenceTerms(RiftFieldSystemT<K, Real>& system, const SmoothingStencil<K>& stencil,
                           const KVS::Array<double>& coherenceSquares);

// The regions of an assembled field that nothing holds in place. Pieces
// joined by shared coefficients form one region; the smoothing gives a
// constant on a region no energy, and so does the coherence (it ties the
// shapes of the pieces across a rift, not their levels), so a region whose constant has no energy in the assembled matrix
// (no value term: below 1e-12 of the region's diagonal) and that no exact
// equation touches leaves the normal equations singular. Also counts a
// coefficient no piece uses. The build refuses a field with such a region
// rather than solve it. KVS::EParam for coherence squares shorter than the
// rift lines; KVS::EOutOfMemory.
template <int K, class Real>
int32_t CountFreeRegions(const RiftFieldSystemT<K, Real>& system, const KVS::Array<double>& coherenceSquares);
