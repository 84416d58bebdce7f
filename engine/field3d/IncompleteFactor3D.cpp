/*
 * Prepares and applies an incomplete Cholesky preconditioner. Prepare builds a tree for the
 * system's coefficient box and factors it from the root; ApplyForward and ApplyBackward then run
 * the two triangular substitutions over that same tree. The flag factored_ and the stored corners
 * tie the phases together: an apply is refused until a factorisation for an equal box has
 * finished. The choice between AVX and SSE2 is made once in the constructor and steers both
 * phases.
 */
#include "engine/field3d/IncompleteFactor3D.h"

#include <cmath>

#include "engine/spline/EngineExceptions.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/field3d/TreeFactorisation3D.h"
#include "engine/field3d/TreeSubstitution3D.h"

template <int Order, class Real>
IncompleteFactor3D<Order, Real>::IncompleteFactor3D(ThreadPool& pool, bool useAvx, double dropTolerance)
    : pool_(pool), avx_(useAvx && IsAvxUsable())
{
    // The negated comparison also catches NaN, and isfinite catches infinity.
    if (!(dropTolerance >= 0.0) || !std::isfinite(dropTolerance))
        throw GTSR::Exeptions::EInvalidParam();
    owner_.order = Order;
    owner_.dropTolerance = dropTolerance;
}

template <int Order, class Real>
IncompleteFactor3D<Order, Real>::~IncompleteFactor3D() = default;

template <int Order, class Real>
template <class B>
void IncompleteFactor3D<Order, Real>::PrepareWith(const FieldSystem3D<Order, Real>& system, StageProgress& progress,
                                                  double lo, double hi)
{
    // Cleared first, so that if anything below throws, Apply refuses to run even when root_ still
    // holds the earlier tree.
    factored_ = false;
    low_ = system.LowCorner();
    high_ = system.HighCorner();
    // An empty system has no tree but counts as prepared; Apply then returns without touching its
    // output.
    if (system.Count() == 0) {
        root_.reset();
        factored_ = true;
        return;
    }
    TreeNode3D* const noNeighbours[kFaces3D] = {};
    TreeNodePtr3D root = NewTreeNode3D<B>(owner_, 1, low_, high_, noNeighbours, -1);
    root_ = std::move(root);
    const FactorRun3D run{pool_, progress, lo, hi, root_->storage, DropRule3D(owner_.dropTolerance)};
    uint64_t done = 0;
    FactorSubtree3D<B>(*root_, system, run, done);
    factored_ = true;
}

template <int Order, class Real>
void IncompleteFactor3D<Order, Real>::Prepare(const FieldSystem3D<Order, Real>& system, double, StageProgress& progress,
                                              double lo, double hi)
{
    if (avx_)
        PrepareWith<AvxBuild>(system, progress, lo, hi);
    else
        PrepareWith<Sse2Build>(system, progress, lo, hi);
}

namespace {

template <bool Forward, class B, int Order, class Real>
void Pass(TreeNode3D& root, const FieldSystem3D<Order, Real>& system, const double* in, double* out)
{
    if constexpr (Forward)
        ForwardSubtree3D<B>(root, system, in, out);
    else
        BackwardSubtree3D<B>(root, system, in, out);
}

} // namespace

template <int Order, class Real>
template <bool Forward>
void IncompleteFactor3D<Order, Real>::Apply(double* out, const FieldSystem3D<Order, Real>& system, const double* in)
{
    if (!factored_ || !(system.LowCorner() == low_) || !(system.HighCorner() == high_))
        throw KVS::ERange();
    if (!root_)
        return;
    // Must be the build that Prepare used, because the kernels pad block rows by the build's
    // width. avx_ is set in the constructor alone, which keeps the two in step.
    if (avx_)
        Pass<Forward, AvxBuild>(*root_, system, in, out);
    else
        Pass<Forward, Sse2Build>(*root_, system, in, out);
}

template <int Order, class Real>
void IncompleteFactor3D<Order, Real>::ApplyForward(double* out, const FieldSystem3D<Order, Real>& system,
                                                   const double* in)
{
    Apply<true>(out, system, in);
}

template <int Order, class Real>
void IncompleteFactor3D<Order, Real>::ApplyBackward(double* out, const FieldSystem3D<Order, Real>& system,
                                                    const double* in)
{
    Apply<false>(out, system, in);
}

template class IncompleteFactor3D<3, float>;
template class IncompleteFactor3D<3, double>;
template class IncompleteFactor3D<4, float>;
template class IncompleteFactor3D<4, double>;
