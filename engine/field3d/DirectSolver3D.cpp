/*
 * Each solve builds a new tree over the system's box, factorises it and substitutes back. The
 * constructor settles the vector build once; WithNewTree then passes the root of that build to a
 * generic callable, so each solve is written once for both node types. The tree outlives its solve
 * and is replaced by the next.
 */
#include "engine/field3d/DirectSolver3D.h"

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/kernels/VectorKernels.h"

template <int Order, class Real>
DirectSolver3D<Order, Real>::DirectSolver3D(ThreadPool& pool, bool avx, int32_t budget, int32_t minRows,
                                            int32_t subtreeShare) noexcept
    : avx_(avx && IsAvxUsable())
{
    // Every node keeps a pointer to shared_, so these settings must stay in place as long as a
    // root exists.
    shared_.order = Order;
    shared_.pool = &pool;
    shared_.budget = budget;
    shared_.minRows = minRows;
    shared_.subtreeShare = subtreeShare;
}

template <int Order, class Real>
DirectSolver3D<Order, Real>::~DirectSolver3D()
{
    // avx_ is fixed at construction, so at most one root is set; the call returns at once for the
    // null one.
    DissectionNode3D<Sse2Build>::DestroyHandingBack(sse2Root_);
    DissectionNode3D<AvxBuild>::DestroyHandingBack(avxRoot_);
}

template <int Order, class Real>
template <class B>
DissectionNode3D<B>*& DirectSolver3D<Order, Real>::RootOf() noexcept
{
    if constexpr (B::kPad == 2)
        return sse2Root_;
    else
        return avxRoot_;
}

template <int Order, class Real>
template <class B>
DissectionNode3D<B>& DirectSolver3D<Order, Real>::NewTree(const System& system)
{
    DissectionNode3D<B>* const none[6] = {};
    DissectionNode3D<B>* fresh =
        DissectionNode3D<B>::Create(shared_, 1, system.LowCorner(), system.HighCorner(), none, -1);
    DissectionNode3D<B>*& root = RootOf<B>();
    // The old tree goes only after Create has succeeded, so a throw there leaves the previous root
    // in place.
    DissectionNode3D<B>::DestroyHandingBack(root);
    root = fresh;
    return *fresh;
}

template <int Order, class Real>
template <class F>
void DirectSolver3D<Order, Real>::WithNewTree(const System& system, F&& f)
{
    uint64_t running = 0;
    // An empty system leaves the previous tree standing and f uncalled, so SolveInto then writes
    // nothing to x.
    if (system.Count() == 0)
        return;
    if (avx_) {
        DissectionNode3D<AvxBuild>& root = NewTree<AvxBuild>(system);
        f(root, running, root.Storage());
    } else {
        DissectionNode3D<Sse2Build>& root = NewTree<Sse2Build>(system);
        f(root, running, root.Storage());
    }
}

template <int Order, class Real>
void DirectSolver3D<Order, Real>::Solve(System& system, StageProgress& progress, double lo, double hi)
{
    WithNewTree(system, [&](auto& root, uint64_t& running, uint64_t total) {
        // Factor must come first: the back substitution reads the factor it leaves in the tree.
        root.Factor(system, progress, lo, hi, running, total);
        root.BackSubstitute(system, progress, hi);
    });
}

template <int Order, class Real>
void DirectSolver3D<Order, Real>::SolveInto(const System& system, double* x, StageProgress& progress, double lo,
                                            double hi)
{
    WithNewTree(system, [&](auto& root, uint64_t& running, uint64_t total) {
        root.Factor(system, progress, lo, hi, running, total);
        root.BackSubstituteInto(system, x, progress, hi);
    });
}

template <int Order, class Real>
void SolveField3DDirect(const FieldSystem3D<Order, Real>& system, DirectSolver3D<Order, Real>& solver,
                        CoefficientTable3D<Real> result, StageProgress& progress, double lo, double hi)
{
    // The system is const here, so the solution passes through a vector of doubles; a throw from
    // the solve leaves result untouched.
    KVS::OwnedBlock<double> x(VectorLength3D(system));
    solver.SolveInto(system, x.Get(), progress, lo, hi);
    CopySolution3D(system, x.Get(), result);
}

#define TESSARO_DIRECT_3D(O, R)                                                                                     \
    template class DirectSolver3D<O, R>;                                                                            \
    template void SolveField3DDirect<O, R>(const FieldSystem3D<O, R>&, DirectSolver3D<O, R>&,                       \
                                           CoefficientTable3D<R>, StageProgress&, double, double);
TESSARO_DIRECT_3D(3, float)
TESSARO_DIRECT_3D(3, double)
TESSARO_DIRECT_3D(4, float)
TESSARO_DIRECT_3D(4, double)
