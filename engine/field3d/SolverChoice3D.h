// The one place where the solver kind of a 3D input picks the solve driver.
#pragma once

#include "base/ThreadPool.h"
#include "engine/field3d/SolveDrivers3D.h"
#include "interfaces/TaskInputs.h"

// Solves the assembled system with the solver of `option` and writes every
// coefficient of its box into `result`:
//   kind 1: conjugate gradients to the option's relative residual;
//   kind 2: conjugate gradients preconditioned by the incomplete
//           factorisation (drop tolerance 1e-6), to the relative residual;
//   kinds 0 and 3: the direct factorisation (chunk 4000).
// The AVX variants of the solver objects are used when UseAvxKernels(useAvx)
// holds.
// Another kind, or a residual kind without its cell, is EInvalidParam.
template <int Order, class Real>
void SolveField3DByKind(const FieldSystem3D<Order, Real>& system, const SolverOption3D& option, uint8_t useAvx,
                        ThreadPool& pool, CoefficientTable3D<Real> result, StageProgress& progress, double lo,
                        double hi);
