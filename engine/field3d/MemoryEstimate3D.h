// The memory a flat 3D fit takes at its peak, estimated from the box alone
// before anything is allocated, so that a box the machine cannot hold is
// refused at once rather than grown until the kernel kills the process.
//
// The fit holds, while it solves: the coefficient table, the normal
// equations (one table per stored offset and the right-hand side), the
// solution vector and, for the direct solver, its dissection tree (packed
// fronts, coupling blocks, right-hand sides and indices of every node: the
// whole factor, known from the geometry, walked with the tree's own cutting
// rule). After the solve the system and the solver are gone and the value
// and gradient grids are sampled. The peak is the larger of the two phases.
#pragma once

#include <cstdint>

struct Field3DMemoryEstimate {
    uint64_t coefficients = 0; // the field's coefficient table
    uint64_t system = 0;       // the normal equations' tables and right-hand side
    uint64_t solver = 0;       // the solver's own blocks (the direct solver's tree, the vectors of a solve)
    uint64_t grids = 0;        // the value and gradient grids at the node ratio
    // The direct solver's tree was not walked to the end (the estimate
    // passed its stop): solver, and so Peak(), are lower bounds.
    bool partial = false;

    // The larger of the solve (coefficients, system, solver) and the
    // sampling (coefficients, grids), with the allocator's and the
    // process's overhead on top; UINT64_MAX when it does not fit.
    uint64_t Peak() const noexcept;
};

// A fit of nz x ny x nx cells with `order` coefficients per cell and axis
// (3: quadratic, 4: cubic), coefficients and grids in reals of realBytes,
// grids at nodesPerCell nodes per cell (0: none), solved with solverKind (a
// kSolver3D* of interfaces/TaskInputs.h: 0 and 3 the direct solver, 2 the
// preconditioned conjugate gradients, whose incomplete factor is counted as
// the direct solver's tree, 1 the plain conjugate gradients). The tree is not walked further once the sum
// exceeds stopAbove (Peak() > stopAbove is all that is known then, and the
// estimate is partial). An empty box or an order below 2 counts as empty.
Field3DMemoryEstimate EstimateFlatField3DFit(int32_t order, int32_t nz, int32_t ny, int32_t nx, int32_t nodesPerCell,
                                             uint32_t realBytes, int32_t solverKind,
                                             uint64_t stopAbove = UINT64_MAX);

// The check at the start of a flat 3D task run of `mode` (2: quadratic,
// 3: cubic; other modes are refused by the run itself and pass here):
// KVS::EOutOfMemory when the fit's peak would exceed AvailableMemoryBytes().
void RequireMemoryForFlatField3DTask(int32_t mode, int32_t nz, int32_t ny, int32_t nx, int32_t cellRatio,
                                     uint32_t realBytes, int32_t solverKind);
