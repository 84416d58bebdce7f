/*
 * Maps the solver kind of an option onto one of three solve drivers and hands on the caller's
 * system, result table and progress range. The two conjugate gradient kinds first read their stop
 * residual from the option's cell; the direct kind leaves the cell unread. Solver objects are
 * locals of their case and live for one solve.
 */
#include "engine/field3d/SolverChoice3D.h"

#include "engine/spline/EngineExceptions.h"
#include "engine/field3d/DirectSolver3D.h"
#include "engine/field3d/IncompleteFactor3D.h"

namespace {

double RelativeResidual(const SolverOption3D& option)
{
    if (!option.cell)
        throw GTSR::Exeptions::EInvalidParam();
    // The cast checks nothing: the caller must have pointed the cell at a double.
    return *static_cast<const double*>(option.cell);
}

} // namespace

template <int Order, class Real>
void SolveField3DByKind(const FieldSystem3D<Order, Real>& system, const SolverOption3D& option, uint8_t useAvx,
                        ThreadPool& pool, CoefficientTable3D<Real> result, StageProgress& progress, double lo,
                        double hi)
{
    switch (option.kind) {
    case kSolver3DConjugateGradients:
        SolveField3DCg(system, RelativeResidual(option), result, progress, lo, hi);
        return;
    case kSolver3DPreconditioned: {
        // Read before the factor object is built, so an option without its cell is refused first.
        const double residual = RelativeResidual(option);
        IncompleteFactor3D<Order, Real> factor(pool, UseAvxKernels(useAvx));
        SolveField3DPcg(system, factor, residual, result, progress, lo, hi);
        return;
    }
    case kSolver3DNoChoice:
    case kSolver3DDirect: {
        DirectSolver3D<Order, Real> solver(pool, UseAvxKernels(useAvx));
        SolveField3DDirect(system, solver, result, progress, lo, hi);
        return;
    }
    default:
        throw GTSR::Exeptions::EInvalidParam();
    }
}

// The template's body is visible only here, so a further order or Real needs its own line below to
// link.
#define TESSARO_SOLVER_CHOICE_3D(O, R)                                                                              \
    template void SolveField3DByKind<O, R>(const FieldSystem3D<O, R>&, const SolverOption3D&, uint8_t, ThreadPool&, \
                                           CoefficientTable3D<R>, StageProgress&, double, double);
TESSARO_SOLVER_CHOICE_3D(3, float)
TESSARO_SOLVER_CHOICE_3D(3, double)
TESSARO_SOLVER_CHOICE_3D(4, float)
TESSARO_SOLVER_CHOICE_3D(4, double)
