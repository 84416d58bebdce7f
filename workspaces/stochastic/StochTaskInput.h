// What "Вычислить" of the stochastic workspace sends, and the check of what
// comes back before anything of it is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/OutcomeRecords.h"
#include "interfaces/TaskInputs.h"
#include "workspaces/scene/SurfaceArrays.h"
#include "workspaces/stochastic/StochModel.h"

// Fills `out` (cleared first) from the model: origin (x0, y0), step
// (x1 - x0) / nx in float, no rotation, the reference layers then the model
// layers, the window (0, 0)-(nx, ny) stored y first, the weights of the
// template (or of the grid step), the anisotropy vector, the realisation
// count, sigma factor 1 and the AVX flag. GTSR::GRID::EInvalidMetric for a
// step that is not a positive number, before any array is built;
// allocation failures leave `out` empty.
void AssembleStochTaskInput(FlatProcess2DInputF& out, const StochModel& model, bool useAvx);

// Why the run of `input` (assembled from `model`) cannot be computed with
// `usable` bytes of memory: what the run needs at least, the larger of the
// engine's fit (EstimateProcessRun) and its outputs with the drawing arrays
// the workspace makes of them (StochDrawingBytes), what takes it, and what
// to reduce; empty when it fits.
std::u16string StochMemoryRefusal(const FlatProcess2DInputF& input, const StochModel& model, uint64_t usable);

// The bytes the node tables of computed realisations hold (row pointers
// included), saturating at UINT64_MAX. The workspace keeps its earlier
// realisations and their drawing arrays while a new run computes and
// crosses, so they are memory the new run cannot have.
uint64_t StochRealisationBytes(const KVS::Array<RowTable<SurfaceNodeT<float>>>& realisations) noexcept;
// The bytes of the elements of drawing arrays.
uint64_t StochArraysBytes(const std::vector<SurfaceArrays>& arrays) noexcept;
// What PrepareStochArrays makes for a run of `model` (its node grid drawn
// through the lines GridSurfaceArrays keeps, once per realisation), in the
// same count as StochArraysBytes: at 50 x 50 cells and ratio 4 about four
// times the node tables.
uint64_t StochDrawingBytes(const StochModel& model) noexcept;

// What the process task sends back, taken out of the outcome.
struct StochOutcome {
    KVS::Array<RowTable<SurfaceNodeT<float>>> realisations{};
    KVS::Array<KVS::Array<KVS::Array<float>>> referenceVariations{};
    KVS::Array<KVS::Array<KVS::Array<float>>> modelVariations{};
    // The drawing arrays of every realisation, made by PrepareStochArrays
    // away from the message loop; empty while unprepared.
    std::vector<SurfaceArrays> arrays;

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

// The drawing arrays of every realisation of a checked outcome, one after
// the other, `aborted` asked before each: false (and no arrays) when it
// answered true.
template <class Aborted>
bool PrepareStochArrays(StochOutcome& o, Aborted&& aborted)
{
    o.arrays.clear();
    o.arrays.reserve(static_cast<size_t>(o.realisations.count > 0 ? o.realisations.count : 0));
    for (int32_t k = 0; k < o.realisations.count; ++k) {
        if (aborted()) {
            o.arrays.clear();
            return false;
        }
        const RowTable<SurfaceNodeT<float>>& nodes = o.realisations.items[k];
        o.arrays.push_back(GridSurfaceArrays(nodes.rows, nodes.rowCount, nodes.colCount));
    }
    return true;
}
