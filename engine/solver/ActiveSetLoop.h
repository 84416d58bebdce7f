// The members of LimitActiveSetT (ValueLimits.h): the active-set loop and
// its steps, for any kind of solver, system, row and item. Only a file that
// instantiates the template for a kind includes it: ValueLimits.cpp the flat
// and rifted kinds, PackageSurfaceModel.cpp of the package engine the package
// one; so the loop is one implementation while the solver's core includes no
// engine built on it.
#pragma once

#include <algorithm>
#include <cstring>

#include "base/Array.h"
#include "engine/progress/StageProgress.h"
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
void LimitActiveSetT<Solver, System, Row, Item>::ReleasePass(Solver& solver, bool allowRelease, double tolerance)
{
    for (int32_t n = 0; n < rejectedItems.count; ++n)
        MarkHeld(rejectedItems.items[n]);
    for (int32_t n = 0; n < addedItems.count; ++n)
        MarkHeld(addedItems.items[n]);
    addedSinceRelease += addedItems.count;
    if (addedItems.count == 0 && rejectedItems.count == 0) {
        int32_t removed = 0;
        double largest = 0.0;
        if (allowRelease) {
            for (int32_t n = activeItems.count; n-- > 0;) {
                const double m = solver.ConstraintValue(n);
                Heed(1);
                if (m > 0.0) {
                    // The solver's and the loop's lists move down behind it.
                    Heed(uint64_t(activeItems.count - n) + 64);
                    solver.RemoveConstraintRow(n);
                    MarkFree(activeItems.items[n]);
                    std::memmove(static_cast<void*>(activeItems.items + n), activeItems.items + n + 1,
                                 size_t(activeItems.count - n - 1) * sizeof(Item));
                    --activeItems.count;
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
        ReleasePass(solver, allowRelease, tolerance);
        if (!continueIteration)
            return;
        // A loop that still changes its rows after this many passes is
        // cycling, not converging.
        if (pass >= passLimit)
            throw GTSR::Exeptions::ECalcImpossible();
        // Rows added, or released (the last ones too: then nothing stands
        // after the lowest change, but the solution still holds them).
        if (activeItems.count > firstChanged || firstChanged < before)
            solver.Resolve(system, progress, position, position);
    }
}
