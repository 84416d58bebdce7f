// The preconditioner of the preconditioned iterative 3D solve: a block
// incomplete Cholesky factor L L^T ~ A over the 3D elimination tree
// (EliminationTree3D.h), factorised in parallel on the task's pool
// (TreeFactorisation3D.h) and applied by tree substitutions
// (TreeSubstitution3D.h).
#pragma once

#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/field3d/EliminationTree3D.h"
#include "engine/field3d/SolveDrivers3D.h"

// The drop tolerance of the iterative solve's preconditioner.
constexpr double kDropTolerance3D = 1e-6;

template <int Order, class Real>
class IncompleteFactor3D final : public PreconditionerInterface<Order, Real> {
public:
    // useAvx: the AVX kernels (rows of 4 doubles) when the processor has
    // them, else SSE2 (rows of 2). dropTolerance: updates whose bound is at
    // most this are dropped onto the diagonal; 0 keeps every update that is
    // not exactly zero. A negative or non-finite tolerance is refused
    // (GTSR::Exeptions::EInvalidParam).
    IncompleteFactor3D(ThreadPool& pool, bool useAvx, double dropTolerance = kDropTolerance3D);
    ~IncompleteFactor3D();
    IncompleteFactor3D(const IncompleteFactor3D&) = delete;
    IncompleteFactor3D& operator=(const IncompleteFactor3D&) = delete;

    // Builds a new tree of the system's coefficient box (the old one stays
    // when the build fails) and factorises it, reporting within [lo, hi].
    // The residual tolerance is the driver's and is not used here.
    // GTSR::Exeptions::ECalcImpossible for a pivot that is not positive after
    // its shift, EAborted, KVS::EOutOfMemory, KVS::EOverflow.
    void Prepare(const FieldSystem3D<Order, Real>& system, double tolerance, StageProgress& progress, double lo,
                 double hi) override;
    // out = L^-1 in and out = L^-T in, Count() entries each. KVS::ERange
    // unless a Prepare of a system of the same box has succeeded.
    void ApplyForward(double* out, const FieldSystem3D<Order, Real>& system, const double* in) override;
    void ApplyBackward(double* out, const FieldSystem3D<Order, Real>& system, const double* in) override;

    bool UsesAvx() const noexcept { return avx_; }
    // The tree of the last Prepare; null before it and for an empty box.
    const TreeNode3D* Root() const noexcept { return root_.get(); }

private:
    template <class B>
    void PrepareWith(const FieldSystem3D<Order, Real>& system, StageProgress& progress, double lo, double hi);
    template <bool Forward>
    void Apply(double* out, const FieldSystem3D<Order, Real>& system, const double* in);

    ThreadPool& pool_;
    bool avx_;
    TreeOwner3D owner_;
    TreeNodePtr3D root_;
    bool factored_ = false;
    CellTriple low_{}, high_{};
};
