// What "Вычислить" of the stochastic workspace sends, and the check of what
// comes back before anything of it is used.
#pragma once

#include <cstdint>

#include "interfaces/OutcomeRecords.h"
#include "interfaces/TaskInputs.h"
#include "workspaces/stochastic/StochModel.h"

// Fills `out` (cleared first) from the model: origin (x0, y0), step
// (x1 - x0) / nx in float, no rotation, the reference layers then the model
// layers, the window (0, 0)-(nx, ny) stored y first, the weights of the
// template (or of the grid step), the anisotropy vector, the realisation
// count, sigma factor 1 and the AVX flag. GTSR::GRID::EInvalidMetric for a
// step that is not a positive number, before any array is built;
// allocation failures leave `out` empty.
void AssembleStochTaskInput(FlatProcess2DInputF& out, const StochModel& model, bool useAvx);

// What the process task sends back, taken out of the outcome.
struct StochOutcome {
    KVS::Array<RowTable<SurfaceNodeT<float>>> realisations{};
    KVS::Array<KVS::Array<KVS::Array<float>>> referenceVariations{};
    KVS::Array<KVS::Array<KVS::Array<float>>> modelVariations{};

    StochOutcome() = default;
    StochOutcome(const StochOutcome&) = delete;
    StochOutcome& operator=(const StochOutcome&) = delete;
    ~StochOutcome() { Clear(); }
    void Clear() noexcept;
};

// Whether the outcome fits the model it was computed from (whose layers
// cannot change while the computation runs): the model's realisation
// count, each realisation a grid of (ny·ratio + 1) rows of (nx·ratio + 1)
// nodes, and per layer of each kind one row per point holding one value per
// realisation. A mismatch is a failed computation.
bool StochOutcomeFits(const StochOutcome& outcome, const StochModel& model) noexcept;
