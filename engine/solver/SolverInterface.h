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

#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/RowMiss.h"

class ThreadPool;
class FieldSystem2D;
class FieldConstraintRow;

// The operations every kind of system's solver offers (the flat, rifted and
// package kinds of SolverKinds.h alike), over the kind's System and its
// constraint Row; the contracts are those of TreeSolver below, whose
// comments they share.
template <class System, class Row>
class ActiveSetInterface {
public:
    virtual ~ActiveSetInterface() = default;

    virtual void Solve(System& system, StageProgress& progress, double lo, double hi) = 0;
    virtual bool AddConstraintRow(System& system, const Row& row) = 0;
    virtual void RemoveConstraintRow(int32_t index) = 0;
    virtual double ConstraintValue(int32_t index) const = 0;
    virtual void Resolve(System& system, StageProgress& progress, double lo, double hi) = 0;
    // After a solve: among the system's rows and the added ones, the row
    // whose miss exceeds the larger of `precision` and its rounding by the
    // most (RowMiss::missed false when none does). A solver that cannot
    // measure its rows reports none.
    virtual RowMiss FindMissedRow(const System&, double) const { return {}; }
    // After a Resolve: the first added row left inert (dependent on the
    // others up to rounding) whose c x >= v the solution misses beyond
    // `precision`, and that was not taken back before. Such a row conflicts
    // with the held rows it is made of: when it is, over their coefficients,
    // a combination of the added rows that share its unknowns with a
    // positive share for one of them, it is taken back into the factor (a
    // held row again, at its index) and the row of the largest share is put
    // in `sharing`, for the caller to release before the next Resolve; when
    // not, it stays inert for good. Its index, or -1 when there is none.
    virtual int32_t TakeBackConflict(double, KVS::DynArray<int32_t>&) { return -1; }
};

// The two factories of one solver implementation over one kind, each making
// the solver of one kernel set bound to the task's pool; frontChunk is the
// number of indices per part of its parallel front jobs (the engine passes
// kSolverFrontChunk). KVS::EOutOfMemory, KVS::ERange for a chunk below 1.
// The fit chooses the AVX one only when UseAvxKernels says so
// (engine/VectorKernels.h); the caller owns and deletes what it gets.
template <class Solver>
struct SolverFactories {
    using Factory = KVS::Owned<Solver> (*)(ThreadPool& pool, int32_t frontChunk);
    Factory sse2;
    Factory avx;
};

// The solver of the flat kind: the operations of every kind, with the
// contracts below, and the solve for a table of right-hand sides.
class TreeSolver : public ActiveSetInterface<FieldSystem2D, FieldConstraintRow> {
public:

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
    void Solve(FieldSystem2D& system, StageProgress& progress, double lo, double hi) override = 0;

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
    bool AddConstraintRow(FieldSystem2D& system, const FieldConstraintRow& row) override = 0;

    // Removes added row `index` (later rows move down); the next Resolve
    // refactorises from the lowest changed row. KVS::ERange when there is
    // no such row. Does not re-solve.
    void RemoveConstraintRow(int32_t index) override = 0;

    // The solved constraint value (multiplier) of added row `index` from the
    // last solve or re-solve.
    double ConstraintValue(int32_t index) const override = 0;

    // Refactorises the constraint block from the lowest changed row on and
    // solves again, writing back as Solve does; failures as there.
    void Resolve(FieldSystem2D& system, StageProgress& progress, double lo, double hi) override = 0;
};

class RiftSolveSystem;
class RiftEquation;

// The same solver for a rifted system (RiftTreeSolver.h of the rift engine):
// unknowns are (node, block) keys, a node holding
// RiftSolveSystem::NodeBlockCount of them; there is no solve for a table of
// right-hand sides. Named here for the limit passes that drive it.
class RiftTreeSolver : public ActiveSetInterface<RiftSolveSystem, RiftEquation> {};

using TreeSolverFactory = SolverFactories<TreeSolver>::Factory;
using TreeSolverFactories = SolverFactories<TreeSolver>;
using RiftTreeSolverFactory = SolverFactories<RiftTreeSolver>::Factory;
using RiftTreeSolverFactories = SolverFactories<RiftTreeSolver>;

constexpr int32_t kSolverFrontChunk = 4000;
