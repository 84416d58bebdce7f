// The memory a stochastic process run takes, estimated before anything is
// allocated, so that a run the machine cannot hold is refused at once rather
// than after minutes of solving.
//
// What grows with the run is counted, each part no larger than what the fit
// really holds at one time (so the estimate is a lower bound):
// - the trend system: its coefficient table, band and tree factor, and the
//   process solver's tree, which follows the same splitting rule;
// - the realisations: one coefficient grid, one noise row, and in the
//   process tree one right-hand side and one solution row each, plus the
//   solved rows;
// - the conditioning points: each a dense row over the whole coefficient
//   window, held four times at the process solve (the system's row, its
//   trend-solved copy, the gathered and the reduced rows of the tree), and
//   the packed block D - C A C' of one entry per pair of points, with one
//   multiplier per point and realisation;
// - the outputs: the node table of every realisation once, with the
//   coefficient grids they are sampled from. The computation server holds
//   all the tables when the last is sampled; while they cross to the
//   program (a process of the same machine) every row is freed in the server
//   as soon as the program has read it, so the two processes together hold
//   about one copy and what is in flight, and the program holds one copy
//   afterwards (what it makes of them to draw is the program's to add).
// The fit and the outputs do not live at once: the run's peak is the larger.
#pragma once

#include <cstdint>

#include "engine/spline/GridMetric2D.h"
#include "engine/spline/Precision.h"
#include "interfaces/TaskInputs.h"

struct ProcessMemoryEstimate {
    uint64_t trend = 0;         // trend system and both solver trees
    uint64_t realisations = 0;  // grids, noise and solved rows, the tree's rows of them
    uint64_t conditioning = 0;  // dense point rows, the block and its multipliers
    uint64_t outputs = 0;       // the node tables once, with the grids
    // The solver trees were not measured to the end (the estimate passed its
    // stop): trend, and so Peak(), are lower bounds.
    bool partial = false;

    // trend + realisations + conditioning, UINT64_MAX when it does not fit.
    uint64_t Fit() const noexcept;
    // The larger of Fit() and outputs.
    uint64_t Peak() const noexcept;
};

// A run of `order` (3: quadratic, 4: cubic) over the cell window [low, high)
// with `realisations` realisations, `conditioningPoints` conditioning points
// inside the window, reals of realBytes in the grids and the outputs, and
// nodes sampled at cellRatio per cell. Parts too large to count are
// UINT64_MAX. The trees are not walked once the other parts exceed
// stopAbove (see EstimateFlatFieldFit). Empty windows, an order below 2 and
// negative counts count as nothing.
ProcessMemoryEstimate EstimateProcessRun(int32_t order, CellPair low, CellPair high, int32_t realisations,
                                         int64_t conditioningPoints, int32_t cellRatio, uint32_t realBytes,
                                         uint64_t stopAbove = UINT64_MAX);

// The same for the run of `input` at `order`: its window and realisation
// count, and the conditioning points that fall inside its window (none when
// its metric is refused, which fails the run anyway).
template <class Real>
ProcessMemoryEstimate EstimateProcessRun(const StochasticInputOf<Real>& input, int32_t order, int32_t cellRatio,
                                         uint64_t stopAbove = UINT64_MAX);

// The conditioning points of `input` inside its window, as the fit counts
// them; 0 for a metric it refuses.
template <class Real>
int64_t ConditioningPointsInWindow(const StochasticInputOf<Real>& input) noexcept;
