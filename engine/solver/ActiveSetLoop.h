// The members of LimitActiveSetT (ValueLimits.h): the active-set loop and
// its steps, for any kind of solver, system, row and item. Only the files
// that instantiate the template for a kind include it (ValueLimits.cpp the
// flat and rifted kinds, PackageSurfaceModel.cpp the package one, the
// first-generation kinds through LsqActiveSet.h, the in-process ones in
// their own engines); so the loop is one implementation while the solver's
// core includes no engine built on it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/RowMiss.h"
#include "engine/solver/ValueLimits.h"
#include "engine/spline/EngineExceptions.h"

template <class Solver, class System, class Row, class Item>
void LimitActiveSetT<Solver, System, Row, Item>::AddRow(Solver& solver, System& system, const Row& row,
                                                         const Item& item)
{
    // An insertion may walk the tree.
    Heed(64);
    if (solver.AddConstraintRow(system, row)) {
        KVS::Append(activeItems, item);
        KVS::Append(addedItems, item);
    } else {
        KVS::Append(rejectedItems, item);
    }
}

template <class Solver, class System, class Row, class Item>
void LimitActiveSetT<Solver, System, Row, Item>::ReleaseRow(Solver& solver, int32_t n)
{
    solver.RemoveConstraintRow(n);
    MarkFree(activeItems.items[n]);
    std::memmove(static_cast<void*>(activeItems.items + n), activeItems.items + n + 1,
                 size_t(activeItems.count - n - 1) * sizeof(Item));
    --activeItems.count;
}

template <class Solver, class System, class Row, class Item>
void LimitActiveSetT<Solver, System, Row, Item>::ReleasePass(Solver& solver, bool allowRelease, double tolerance,
                                                           bool releaseOne)
{
    for (int32_t n = 0; n < rejectedItems.count; ++n)
        MarkHeld(rejectedItems.items[n]);
    for (int32_t n = 0; n < addedItems.count; ++n)
        MarkHeld(addedItems.items[n]);
    addedSinceRelease += addedItems.count;
    if (addedItems.count == 0 && rejectedItems.count == 0) {
        int32_t removed = 0;
        double largest = 0.0;
        if (allowRelease && releaseOne) {
            int32_t at = -1;
            for (int32_t n = activeItems.count; n-- > 0;) {
                const double m = solver.ConstraintValue(n);
                Heed(1);
                if (m > largest) {
                    largest = m;
                    at = n;
                }
            }
            if (at >= 0) {
                Heed(uint64_t(activeItems.count - at) + 64);
                ReleaseRow(solver, at);
                removed = 1;
                firstChanged = at;
            }
        } else if (allowRelease) {
            for (int32_t n = activeItems.count; n-- > 0;) {
                const double m = solver.ConstraintValue(n);
                Heed(1);
                if (m > 0.0) {
                    Heed(uint64_t(activeItems.count - n) + 64);
                    ReleaseRow(solver, n);
                    ++removed;
                    firstChanged = n;
                    largest = std::max(largest, m);
                }
            }
        }
        continueIteration =
            largest > tolerance && (removed != addedSinceRelease || firstChanged != activeItems.count);
        addedSinceRelease = 0;
    }
    addedItems.count = 0;
    rejectedItems.count = 0;
}

template <class Solver, class System, class Row, class Item>
void LimitActiveSetT<Solver, System, Row, Item>::FreeLists() noexcept
{
    FreeDynArray(activeItems);
    FreeDynArray(addedItems);
    FreeDynArray(rejectedItems);
}

// A loop that ends with a row missed by more than the limits' precision
// has not met its constraints: no field holds them all (the row that could
// not join the others was left inert, or a group row gave way), and that
// field must not pass for one that does. The precision is the loop's own
// tolerance: a limit the loop calls violated only beyond it, so a held
// limit or an exact row missed by more is a violation in the loop's terms.
template <class Solver, class System>
void RefuseMissedRows(const Solver& solver, const System& system, double tolerance)
{
    const RowMiss m = solver.FindMissedRow(system, std::max(tolerance, 0.0));
    if (!m.missed)
        return;
    if (m.groupRow >= 0)
        std::fprintf(stderr,
                     "tessaro: the constraints cannot all be met: the fit's own constraint row %d (exact data) at "
                     "cell (row %d, col %d), layer %d, is missed by %.6g, more than the precision %.6g\n",
                     m.groupRow, m.place.row, m.place.col, m.layer, m.miss, m.allowed);
    else
        std::fprintf(stderr,
                     "tessaro: the constraints cannot all be met: limit row %d of the active set (a bound) at "
                     "cell (row %d, col %d), layer %d, is missed by %.6g, more than the precision %.6g\n",
                     m.addedRow, m.place.row, m.place.col, m.layer, m.miss, m.allowed);
    throw GTSR::Exeptions::ECalcImpossible("the constraints cannot all be met");
}

template <class Solver, class System, class Row, class Item>
void LimitActiveSetT<Solver, System, Row, Item>::ReleaseConflicts(Solver& solver, System& system, double tolerance,
                                                                  StageProgress& progress, double position)
{
    // A row the solver left inert because it depends on held rows, and
    // which the solution still misses, cannot hold beside all of them: the
    // solver takes it back and names the held row that gives way (its item
    // free again, to be caught by the passes that follow as the activation
    // rule has it), and the solution is brought up to date without it. A
    // row is taken back a few times at most (each time one more held row
    // gives way), so this ends; a row that no held row can give way to, or
    // that conflicts again after its last round, stays inert, for the check
    // at the end.
    KVS::OwnedArray<int32_t> sharing;
    for (;;) {
        const int32_t k = solver.TakeBackConflict(std::max(tolerance, 0.0), sharing);
        if (k < 0)
            return;
        for (int32_t m = sharing.count; m-- > 0;) {
            ReleaseRow(solver, sharing.items[m]);
        }
        solver.Resolve(system, progress, position, position);
    }
}

template <class Solver, class System, class Row, class Item>
void LimitActiveSetT<Solver, System, Row, Item>::Iterate(Solver& solver, System& system, bool allowRelease,
                                                          double tolerance, StageProgress& progress, double lo,
                                                          double hi, int32_t passLimit, LimitPassReport report)
{
    activeItems.count = 0;
    addedItems.count = 0;
    rejectedItems.count = 0;
    addedSinceRelease = 0;
    continueIteration = true;
    passes = 0;
    progress_ = &progress;
    heedWork_ = 0;
    struct Unheed {
        StageProgress*& progress;
        ~Unheed() { progress = nullptr; }
    } unheed{progress_};
    for (int32_t pass = 1;; ++pass) {
        CountLimitPass();
        ++passes;
        // Until this pass's position is known, its scan reports the last.
        if (pass == 1)
            position_ = lo;
        int32_t e = CountViolated();
        int32_t s = 0;
        for (int32_t n = 0; n < activeItems.count; ++n) {
            if (solver.ConstraintValue(n) > 0.0)
                ++e;
            else
                ++s;
        }
        Heed(uint64_t(activeItems.count));
        const double f = e + s > 0 ? double(s) / double(e + s) : 0.0;
        const double position = (1.0 - f) * lo + f * hi;
        position_ = position;
        if (report == LimitPassReport::BeforeEachPass)
            ReportOrStop(progress, position);
        const int32_t before = activeItems.count;
        firstChanged = before;
        ActivateViolated(solver);
        ReleasePass(solver, allowRelease, tolerance, pass > passLimit / 2);
        if (!continueIteration) {
            RefuseMissedRows(solver, system, tolerance);
            return;
        }
        // A loop that still changes its rows after this many passes is
        // cycling, not converging.
        if (pass >= passLimit)
            throw GTSR::Exeptions::ECalcImpossible(GTSR::Exeptions::kActiveSetCycles, pass);
        // Rows added, or released (the last ones too: then nothing stands
        // after the lowest change, but the solution still holds them).
        if (activeItems.count > firstChanged || firstChanged < before) {
            solver.Resolve(system, progress, position, position);
            ReleaseConflicts(solver, system, tolerance, progress, position);
        }
    }
}
