// The two linear systems of a process-field fit over one coefficient window
// and the data that couple them: the trend system (an ordinary field system
// without limits, solved by the tree solver), the process system (a noise
// field, solved by the process solver for every realisation at once) and,
// between the trend solve and the process solve, the conditioning points as
// dense coefficient rows with their values and weights.
//
// The composite lives for one fit. Its members are destroyed in the reverse
// order of their declaration: the conditioning values, the conditioning rows,
// the noise field, then the trend system.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/Containers.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/process/NoiseField.h"
#include "engine/progress/StageProgress.h"

// Solver calls whose progress nobody watches: never due, never cancels, and
// waits without a time-out.
using SilentProgress = SilentStageProgress;

// One conditioning point: its value and its weight omega.
struct ConditioningValue {
    double value;
    double weight;
};

// n doubles in flat coefficient order, owned by the list that holds it.
struct ConditioningRow {
    double* entries;
    int32_t count;
};

class ProcessFieldSystem2D {
public:
    // The trend system of order 3 or 4 over the coefficient window
    // [coefLo, coefHi) of cells [cellLo, cellHi), bound to `known` for the
    // values outside that window (never consulted: the window is the whole
    // coefficient range). Failures as FieldSystem2D's; the noise field is left
    // for the fit to build.
    ProcessFieldSystem2D(int32_t order, KnownCoefficientTable known, CellPair cellLo, CellPair cellHi,
                         CellPair coefLo, CellPair coefHi);
    ~ProcessFieldSystem2D();
    ProcessFieldSystem2D(const ProcessFieldSystem2D&) = delete;
    ProcessFieldSystem2D& operator=(const ProcessFieldSystem2D&) = delete;

    // Takes over `row` (n doubles from KVS::MemAlloc; null and 0 on return)
    // and appends {value, weight} beside it. KVS::EOverflow when the lists
    // would pass int32 entries, KVS::EOutOfMemory; on a failure the row is
    // freed and both lists keep what they had.
    void AppendConditioning(double*& row, int32_t count, double value, double weight);

    int32_t ConditioningCount() const noexcept { return conditioningValues.count; }

    FieldSystem2D trend;
    NoiseField noise;
    KVS::DynArray<ConditioningRow> conditioningRows{};
    KVS::DynArray<ConditioningValue> conditioningValues{};
};
