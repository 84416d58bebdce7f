// The solve drivers of a flat 3D field: they take an assembled FieldSystem3D
// and leave the solved coefficients in the field's coefficient table.
//
// Vectors run over the system's coefficient box in its linear order (z
// outermost, x innermost), system.Count() cells each. The iterative drivers
// stop when the squared residual has fallen to `tolerance` times its first
// value. Unlike a bare conjugate gradient loop they give up after a bounded
// number of steps (GTSR::Exeptions::ECalcImpossible), report through the
// stage item and stop when the user asks (EAborted): one endless job would
// block every client of the one-job server.
#pragma once

#include <cstdint>

#include "base/Owned.h"
#include "engine/progress/StageProgress.h"
#include "engine/field3d/FieldSystem3D.h"

// The result table of a solve: Real cells indexed [z][y][x] relative to the
// system's cell box low corner, large enough for its whole coefficient box.
template <class Real>
struct CoefficientTable3D {
    Real*** tables = nullptr;
};

// A split preconditioner L L^T ~ A for conjugate gradients on L^-1 A L^-T.
template <int Order, class Real>
class PreconditionerInterface {
public:
    // Builds L for the system's matrix, reporting within [lo, hi] of the
    // item. EAborted, ECalcImpossible, KVS::EOutOfMemory.
    virtual void Prepare(const FieldSystem3D<Order, Real>& system, double tolerance, StageProgress& progress,
                         double lo, double hi) = 0;
    // out = L^-1 in; out and in do not overlap.
    virtual void ApplyForward(double* out, const FieldSystem3D<Order, Real>& system, const double* in) = 0;
    // out = L^-T in; out and in do not overlap.
    virtual void ApplyBackward(double* out, const FieldSystem3D<Order, Real>& system, const double* in) = 0;

protected:
    ~PreconditionerInterface() = default;
};

// The flat vector of a three-level table, first index outermost. KVS::ERange
// for a negative size, KVS::EOverflow when the length leaves 32 bits.
KVS::OwnedBlock<double> FlattenTable3D(const double* const* const* table, int32_t count0, int32_t count1,
                                  int32_t count2);

// The system's length as a vector length; KVS::EOverflow beyond 32 bits.
template <int Order, class Real>
int32_t VectorLength3D(const FieldSystem3D<Order, Real>& system);

// Writes x into the result table, z, then y, then x over the coefficient
// box, each value as the nearest Real.
template <int Order, class Real>
void CopySolution3D(const FieldSystem3D<Order, Real>& system, const double* x, CoefficientTable3D<Real> result);

// Steps allowed to an iterative solve of n unknowns before it is called
// impossible: well beyond what conjugate gradients need on these systems.
int64_t IterationCap3D(int64_t n) noexcept;

// Conjugate gradients without preconditioner (progress within [lo, hi] as
// the residual falls toward the stop), and preconditioned by P (the item and
// [lo, hi] go to P.Prepare; its iterations report hi while they run). A tolerance <= 0 or not finite is refused (EInvalidParam); a zero
// right-hand side gives the zero field without a step.
template <int Order, class Real>
void SolveField3DCg(const FieldSystem3D<Order, Real>& system, double tolerance, CoefficientTable3D<Real> result,
                    StageProgress& progress, double lo, double hi);
template <int Order, class Real>
void SolveField3DPcg(const FieldSystem3D<Order, Real>& system, PreconditionerInterface<Order, Real>& preconditioner,
                     double tolerance, CoefficientTable3D<Real> result, StageProgress& progress, double lo,
                     double hi);
