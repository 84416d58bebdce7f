// The direct solver of a flat 3D field: a complete sparse Cholesky
// factorisation of the normal equations, ordered by nested dissection of the
// coefficient box (DissectionTree3D.h): the small subtrees side by side,
// one per worker, the large nodes above them one at a time with each node's
// rows spread over the pool's workers. (The preconditioner of the
// conjugate gradients is IncompleteFactor3D.)
#pragma once

#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/progress/StageProgress.h"
#include "engine/field3d/DissectionTree3D.h"
#include "engine/field3d/FieldSystem3D.h"
#include "engine/field3d/SolveDrivers3D.h"

template <int Order, class Real>
class DirectSolver3D final {
public:
    using System = FieldSystem3D<Order, Real>;

    // avx: the AVX build, taken only when the processor allows it. minRows:
    // rows of a row block where a node has them (fewer blocks of more rows
    // let each row read serve more products). subtreeShare: see
    // DissectionShared3D. The tree's blocks go to the engine's releaser
    // thread when a new tree replaces it and when the solver goes
    // (DissectionNode3D::DestroyHandingBack), so neither waits for the
    // kernel to take gigabytes back.
    DirectSolver3D(ThreadPool& pool, bool avx, int32_t budget = kDirectBudget3D,
                   int32_t minRows = kDirectMinRows3D, int32_t subtreeShare = kSubtreeShare3D) noexcept;
    ~DirectSolver3D();
    DirectSolver3D(const DirectSolver3D&) = delete;
    DirectSolver3D& operator=(const DirectSolver3D&) = delete;

    // Factorises the system's matrix (progress from lo to hi, EAborted on a
    // cancel, asked for through the back substitution too) and stores the solution through SetSolution.
    // GTSR::Exeptions::ECalcImpossible for a pivot that is not positive;
    // KVS::EOverflow, KVS::EOutOfMemory. The tree stays until the next solve
    // or prepare; a failure while building a new tree keeps the old one.
    void Solve(System& system, StageProgress& progress, double lo, double hi);
    // The same solve leaving the system as it is: the solution goes to x,
    // system.Count() doubles in the system's linear order.
    void SolveInto(const System& system, double* x, StageProgress& progress, double lo, double hi);

    bool UsesAvx() const noexcept { return avx_; }
    // The tree of the last solve (null before); one of the two
    // by the build.
    const DissectionNode3D<Sse2Build>* Sse2Root() const noexcept { return sse2Root_; }
    const DissectionNode3D<AvxBuild>* AvxRoot() const noexcept { return avxRoot_; }

private:
    template <class B>
    DissectionNode3D<B>*& RootOf() noexcept;
    template <class B>
    DissectionNode3D<B>& NewTree(const System& system);
    // f(root, running, total) on a new tree of the system (nothing for an
    // empty system).
    template <class F>
    void WithNewTree(const System& system, F&& f);

    DissectionShared3D shared_;
    bool avx_;
    DissectionNode3D<Sse2Build>* sse2Root_ = nullptr;
    DissectionNode3D<AvxBuild>* avxRoot_ = nullptr;
};

// Solves the system with the direct solver (SolveInto; the system is left
// as it is) and writes every coefficient of the box into the result table,
// each as the nearest Real.
template <int Order, class Real>
void SolveField3DDirect(const FieldSystem3D<Order, Real>& system, DirectSolver3D<Order, Real>& solver,
                        CoefficientTable3D<Real> result, StageProgress& progress, double lo, double hi);
