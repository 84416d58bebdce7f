// What the spline field core asks of the direct sparse solver of the 2D
// kinds. The fit hands its assembled FieldSystem2D to a TreeSolver, which
// reads it, factorises, and writes the solution back through the system's
// own operations (SetSolution, SetConstraintRowValue), always on the thread
// that called it; its workers factorise only the solver's own buffers.
//
// The sparse solver and the test-only dense reference solver implement this
// interface; the fit and the value-limit iteration only call it.
#pragma once

#include <cstdint>

#include "engine/spline/Containers.h"
#include "engine/solver/StageProgress.h"

class ThreadPool;
class FieldSystem2D;
class ConstraintRow;

class TreeSolver {
public:
    virtual ~TreeSolver() = default;

    // Builds the elimination over the system's coefficient window (the rows
    // of the system's constraint groups become the first constraint rows; an
    // entry {first, second, value} of group g with a non-zero value lands at
    // (s + first, s + second) of the constraint block, s the rows of the
    // groups before g, only when first >= second); coefficients the system
    // reports as masked move to the right-hand sides. Writes every free
    // coefficient and every group row's constraint value back to the system
    // and keeps the factorisation for later solves of the same system.
    // Reports positions between lo and hi.
    // GTSR::Exeptions::ECalcImpossible: a pivot that is not positive, or a
    // singular constraint block (contradictory or repeated exact rows);
    // GTSR::Exeptions::EAborted: the progress item asked to stop;
    // KVS::EOverflow: the constraint row count overflows; KVS::EOutOfMemory.
    virtual void Solve(FieldSystem2D& system, StageProgress& progress, double lo, double hi) = 0;

    // With the factorisation of the last Solve of this system, solves
    // A x = b for every row b of rhs (colCount = the window's coefficient
    // count, flat row-major order over the window) into a new table `out` of
    // the same size (its old contents are freed first). The progress
    // arguments are not used.
    virtual void SolveForRhs(Table2D<double>& out, FieldSystem2D& system, const Table2D<double>& rhs,
                             StageProgress& progress, double from, double to) = 0;

    // Reads the row at once and appends it as the last added constraint
    // row; false (nothing kept) when it has no non-zero coefficient inside
    // the window. Coefficients on masked coefficients go to the row's
    // right-hand side. Added rows are indexed from 0 in the order added; the
    // rows of the system's groups are not counted.
    virtual bool AddConstraintRow(FieldSystem2D& system, const ConstraintRow& row) = 0;

    // Removes added row `index` (later rows move down); the next Resolve
    // refactorises from the lowest changed row. KVS::ERange when there is
    // no such row. Does not re-solve.
    virtual void RemoveConstraintRow(int32_t index) = 0;

    // The solved constraint value (multiplier) of added row `index` from the
    // last solve or re-solve.
    virtual double ConstraintValue(int32_t index) const = 0;

    // Refactorises the constraint block from the lowest changed row on and
    // solves again, writing back as Solve does; failures as there.
    virtual void Resolve(FieldSystem2D& system, StageProgress& progress, double lo, double hi) = 0;
};

class RiftSolveSystem;
class RiftEquation;

// The same solver for a rifted system: unknowns are (node, block) keys, a
// node holding RiftSolveSystem::NodeBlockCount of them; there is no solve for
// a table of right-hand sides. Contracts and failures as for TreeSolver.
class RiftTreeSolver {
public:
    virtual ~RiftTreeSolver() = default;

    virtual void Solve(RiftSolveSystem& system, StageProgress& progress, double lo, double hi) = 0;
    virtual bool AddConstraintRow(RiftSolveSystem& system, const RiftEquation& row) = 0;
    virtual void RemoveConstraintRow(int32_t index) = 0;
    virtual double ConstraintValue(int32_t index) const = 0;
    virtual void Resolve(RiftSolveSystem& system, StageProgress& progress, double lo, double hi) = 0;
};

using RiftTreeSolverFactory = RiftTreeSolver* (*)(ThreadPool& pool, int32_t frontChunk);

struct RiftTreeSolverFactories {
    RiftTreeSolverFactory sse2;
    RiftTreeSolverFactory avx;
};

// Makes the solver of one kernel set, bound to the task's pool; frontChunk
// is the number of indices per part of its parallel front jobs (the engine
// passes kSolverFrontChunk). KVS::EOutOfMemory.
using TreeSolverFactory = TreeSolver* (*)(ThreadPool& pool, int32_t frontChunk);

constexpr int32_t kSolverFrontChunk = 4000;

// The two factories of one solver implementation; the fit chooses the AVX
// one only when UseAvxKernels says so (engine/VectorKernels.h).
struct TreeSolverFactories {
    TreeSolverFactory sse2;
    TreeSolverFactory avx;
};
