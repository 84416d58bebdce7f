// Level lines of one value over the samples of a subrange field, by marching
// squares over the sample grid: every crossed cell holds one segment of the
// line, or two in a saddle cell, whose halves are split the same way
// whichever diagonal is high (one half around corner (i, j), one around
// corner (i + 1, j + 1), both through the crossing of the diagonals).
#pragma once

#include "base/Array.h"
#include "engine_gen1/contours/ContourContainers.h"
#include "engine_gen1/problems/SubrangeField.h"

namespace KVG {

// The level line of `level` as polylines of world points, in the order of
// the first cell of each that a row-by-row scan meets. A sample is high when
// its value >= level. A closed line repeats its first point at its end; an
// open one runs from the edge its prepending walk reached to the edge its
// appending walk reached.
//
// A cell with a sample that is not finite has no crossing that means
// anything: it is never crossed and a walk that reaches it stops there as at
// the border, so no NaN enters a line.
//
// No rows or columns, or a single one, give no line. KVS::ERange for a
// negative count or a missing sample row; KVS::EOverflow, KVS::EOutOfMemory;
// nothing is left behind after a throw.
KVS::DynArray<Polyline> TraceSubFieldLevelLines(const TSRO::SubFieldSamples& samples, float level);

} // namespace KVG
