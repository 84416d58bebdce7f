/*
 * Solves the normal equations by conjugate gradients, plain or preconditioned, and writes the
 * solution into the caller's coefficient table. Both drivers copy the right-hand side into a flat
 * vector, run the same loop on an operator passed as a callable, and copy the result back once it
 * has converged, so a throw before that leaves the table unwritten. The flat vectors share one
 * numbering of the coefficients, which the copies in and out both take from the same walk.
 */
#include "engine/field3d/SolveDrivers3D.h"

#include <algorithm>
#include <cmath>

#include "base/CheckedArith.h"
#include "engine/spline/EngineExceptions.h"

namespace {

// Calls f(a, index) for every coefficient of the box in the linear order.
template <int Order, class Real, class F>
void ForEachCoefficient(const FieldSystem3D<Order, Real>& system, F&& f)
{
    // The high corner is excluded and x runs fastest: in a box of 2 x 3 x 4, offset (1, 0, 2) gets
    // index 1 * 12 + 0 * 4 + 2 = 14.
    const CellTriple lo = system.LowCorner();
    const CellTriple hi = system.HighCorner();
    int32_t index = 0;
    for (int32_t z = lo.z; z < hi.z; ++z)
        for (int32_t y = lo.y; y < hi.y; ++y)
            for (int32_t x = lo.x; x < hi.x; ++x)
                f(CellTriple{z, y, x}, index++);
}

double Dot(const double* a, const double* b, int32_t n) noexcept
{
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

void CheckTolerance(double tolerance)
{
    // Refuses NaN too. With a tolerance of 0 only an exactly zero residual would end the loop.
    if (!(tolerance > 0.0) || !std::isfinite(tolerance))
        throw GTSR::Exeptions::EInvalidParam();
}

// The conjugate gradient loop on an operator w = M p: x starts at zero, r at
// b. Leaves x in `x`; b is consumed as the residual.
template <class ApplyM>
void ConjugateGradients(double* x, double* r, int32_t n, double tolerance, StageProgress& progress, double lo,
                        double hi, ApplyM&& applyM)
{
    std::fill(x, x + n, 0.0);
    double rho = Dot(r, r, n);
    // A zero right-hand side is solved by x = 0; going on would divide by zero.
    if (rho == 0.0)
        return;
    const double first = rho;
    // Both sides are squared norms, so a tolerance of 1e-12 asks the residual's norm to fall by a
    // factor of 1e-6.
    const double stop = tolerance * rho;
    KVS::OwnedBlock<double> pBlock(n);
    KVS::OwnedBlock<double> wBlock(n);
    double* p = pBlock.Get();
    double* w = wBlock.Get();
    std::copy(r, r + n, p);
    const int64_t cap = IterationCap3D(n);
    for (int64_t step = 0;; ++step) {
        // Tested before the work of a step, so exactly cap steps may run.
        if (step == cap)
            throw GTSR::Exeptions::ECalcImpossible("the iterative 3D solve has not converged within its steps");
        // The share done is how far the residual has fallen on the log scale
        // toward the stop.
        const double share = std::clamp(std::log(rho * (1.0 / first)) / std::log(tolerance), 0.0, 1.0);
        // With a tolerance of 1e-12, a squared residual down by 1e-6 reports half way from lo to
        // hi. The clamp holds the share at 0 when the residual rises above its start.
        ReportOrStop(progress, ProgressPoint(lo, hi, share));
        applyM(w, p);
        const double pw = Dot(p, w, n);
        // A positive definite operator gives a positive value for any nonzero p; otherwise alpha
        // would be meaningless. The negated test also catches NaN.
        if (!(pw > 0.0) || !std::isfinite(pw))
            throw GTSR::Exeptions::ECalcImpossible("a search direction of no positive curvature");
        const double alpha = rho / pw;
        for (int32_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            // The residual is updated rather than recomputed from x, which saves a second operator
            // call per step.
            r[i] -= alpha * w[i];
        }
        const double next = Dot(r, r, n);
        // Needs the old rho, so rho is replaced only after the new direction is formed.
        const double beta = next / rho;
        for (int32_t i = 0; i < n; ++i)
            p[i] = r[i] + beta * p[i];
        rho = next;
        if (rho <= stop)
            return;
    }
}

template <int Order, class Real>
KVS::OwnedBlock<double> RhsVector(const FieldSystem3D<Order, Real>& system, int32_t n)
{
    KVS::OwnedBlock<double> b(n);
    double* out = b.Get();
    ForEachCoefficient(system, [&](CellTriple a, int32_t i) { out[i] = system.Rhs(a); });
    return b;
}

} // namespace

KVS::OwnedBlock<double> FlattenTable3D(const double* const* const* table, int32_t count0, int32_t count1,
                                  int32_t count2)
{
    if (count0 < 0 || count1 < 0 || count2 < 0)
        throw KVS::ERange();
    int32_t plane = 0;
    int32_t n = 0;
    // The plane is checked before the whole: 2000 x 2000 x 2000 passes with 4,000,000 and then
    // overflows at 8,000,000,000. A zero count gives an empty block unless the plane itself
    // overflows.
    if (KVS::MulInt32Checked(&plane, count1, count2) || KVS::MulInt32Checked(&n, count0, plane))
        throw KVS::EOverflow();
    KVS::OwnedBlock<double> v(n);
    double* out = v.Get();
    for (int32_t i = 0; i < count0; ++i)
        for (int32_t j = 0; j < count1; ++j)
            for (int32_t k = 0; k < count2; ++k)
                *out++ = table[i][j][k];
    return v;
}

template <int Order, class Real>
int32_t VectorLength3D(const FieldSystem3D<Order, Real>& system)
{
    const int64_t n = system.Count();
    if (n > INT32_MAX)
        throw KVS::EOverflow();
    return int32_t(n);
}

template <int Order, class Real>
void CopySolution3D(const FieldSystem3D<Order, Real>& system, const double* x, CoefficientTable3D<Real> result)
{
    // The table starts at the low cell, so with a base of (2, 5, 7) coefficient (3, 5, 9) goes to
    // tables[1][0][2].
    const CellTriple base = system.CellLow();
    ForEachCoefficient(system, [&](CellTriple a, int32_t i) {
        result.tables[a.z - base.z][a.y - base.y][a.x - base.x] = static_cast<Real>(x[i]);
    });
}

// Computed in 64 bits because ten times a 32-bit length can pass INT32_MAX; n = 27 gives 1270.
int64_t IterationCap3D(int64_t n) noexcept
{
    // Rounding makes conjugate gradients need more than n steps on badly
    // conditioned systems, rarely more than a few times n; small systems get
    // a floor so that they are not cut short.
    return 10 * n + 1000;
}

template <int Order, class Real>
void SolveField3DCg(const FieldSystem3D<Order, Real>& system, double tolerance, CoefficientTable3D<Real> result,
                    StageProgress& progress, double lo, double hi)
{
    CheckTolerance(tolerance);
    const int32_t n = VectorLength3D(system);
    KVS::OwnedBlock<double> r = RhsVector(system, n);
    KVS::OwnedBlock<double> x(n);
    ConjugateGradients(x.Get(), r.Get(), n, tolerance, progress, lo, hi,
                       [&](double* w, const double* p) { system.Multiply(p, n, w); });
    CopySolution3D(system, x.Get(), result);
}

// Runs the loop on forward * A * backward in the unknown y, where x = backward * y. That operator
// is symmetric, as conjugate gradients require, when the backward step is the transpose of the
// forward one. The tolerance then applies to the transformed residual, forward * (b - A x).
template <int Order, class Real>
void SolveField3DPcg(const FieldSystem3D<Order, Real>& system, PreconditionerInterface<Order, Real>& preconditioner,
                     double tolerance, CoefficientTable3D<Real> result, StageProgress& progress, double lo,
                     double hi)
{
    CheckTolerance(tolerance);
    const int32_t n = VectorLength3D(system);
    // Has to come before the first ApplyForward; it also receives the whole progress span.
    preconditioner.Prepare(system, tolerance, progress, lo, hi);
    KVS::OwnedBlock<double> b = RhsVector(system, n);
    KVS::OwnedBlock<double> r(n);
    preconditioner.ApplyForward(r.Get(), system, b.Get());
    KVS::OwnedBlock<double> y(n);
    KVS::OwnedBlock<double> t(n);
    KVS::OwnedBlock<double> u(n);
    // Both ends are hi because preparation was given the span from lo; each step can still be
    // stopped.
    ConjugateGradients(y.Get(), r.Get(), n, tolerance, progress, hi, hi, [&](double* w, const double* p) {
        preconditioner.ApplyBackward(t.Get(), system, p);
        system.Multiply(t.Get(), n, u.Get());
        preconditioner.ApplyForward(w, system, u.Get());
    });
    // Maps y back to the coefficients, reusing b, whose right-hand side is no longer needed.
    preconditioner.ApplyBackward(b.Get(), system, y.Get());
    CopySolution3D(system, b.Get(), result);
}

// The template bodies live here, so other callers can link only the combinations instantiated
// below.
#define TESSARO_DRIVERS_3D(O, R)                                                                                    \
    template int32_t VectorLength3D<O, R>(const FieldSystem3D<O, R>&);                                             \
    template void CopySolution3D<O, R>(const FieldSystem3D<O, R>&, const double*, CoefficientTable3D<R>);          \
    template void SolveField3DCg<O, R>(const FieldSystem3D<O, R>&, double, CoefficientTable3D<R>, StageProgress&,   \
                                       double, double);                                                            \
    template void SolveField3DPcg<O, R>(const FieldSystem3D<O, R>&, PreconditionerInterface<O, R>&, double,        \
                                        CoefficientTable3D<R>, StageProgress&, double, double);
TESSARO_DRIVERS_3D(3, float)
TESSARO_DRIVERS_3D(3, double)
TESSARO_DRIVERS_3D(4, float)
TESSARO_DRIVERS_3D(4, double)
