// The top of the exact fault-network intersection: every fault is cut along
// its crossings with the other faults, re-triangulated so that the cut lines
// are triangle edges, and trimmed to one connected piece. Faults are added to
// a network one by one (IntersectFaultWithNetwork keeps the largest piece a
// new fault is cut into by the faults before it), then the finished network
// is cut once more as a whole (IntersectFaultNetwork keeps of every fault
// the part inside its own trimmed outline, so that faults meet along shared
// edges).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/FacetCutting.h"
#include "engine_gen1/faults/FaultRecords.h"

namespace KVG {

// The re-triangulated triangles of one fault, one group per facet, flags kept.
using FlaggedFault = KVS::GroupedList<ExactTriangle>;

// Source fault `index` cut by source faults 0 … trimmedCount - 1 other than
// itself where they lie on their trimmed versions, re-triangulated, and cut
// down to its component of greatest area (the first of equal ones); a fault
// nothing cuts comes back whole, every facet a group. Fills `result` (its
// old content freed first). KVS::EInternal for counts out of order and for
// degenerate facets; KVS::EOverflow when the triangle count leaves int32;
// KVG::EFineOverflow; KVS::ERange, KVS::EOutOfMemory. The caller's faults
// are not changed, also when it throws.
TrimmedFault& IntersectFaultWithNetwork(TrimmedFault& result, int32_t index, const SourceFault* sourceFaults,
                                        int32_t sourceCount, const TrimmedFault* trimmedFaults,
                                        int32_t trimmedCount, BoxRejection rejection = BoxRejection::On);

// Every source fault cut by all the others, re-triangulated, and cut down to
// the part inside the outline of its trimmed version (trimmed fault i that of
// source fault i). Fills `result` with one fault per source fault (its old
// content freed first). KVS::EInternal for counts out of order, a fault
// without triangles or without a loop edge on its trimmed outline, and the
// failures of IntersectFaultWithNetwork.
KVS::Array<TrimmedFault>& IntersectFaultNetwork(KVS::Array<TrimmedFault>& result, const SourceFault* sourceFaults,
                                                int32_t sourceCount, const TrimmedFault* trimmedFaults,
                                                int32_t trimmedCount, BoxRejection rejection = BoxRejection::On);

// Merges, in every loop of faults[fault] in turn, consecutive collinear
// edges of equal flag running the same way (the last edge into the first one
// too), unless an edge of the loops of faults 0 … faultCount - 1 leaves the
// junction off the line. The loops change in place, so later junction tests
// see earlier merges. KVS::ERange for a fault outside the list;
// KVG::EFineOverflow.
void SimplifyFacetLoops(FacetLoops* faults, int32_t faultCount, int32_t fault);

// Spreads `label` from triangle `seed` to every triangle reached across
// unflagged edges, the neighbour across an edge being the first triangle of
// the list with that edge reversed; labelled triangles stop the spread. An
// explicit stack keeps the depth off the call stack. KVS::ERange for a seed
// or label array outside the list.
void LabelComponent(KVS::Array<int32_t>& labels, const FlaggedFault& triangles, int32_t seed, int32_t label);

// The same spread, returning the sum over the triangles it labelled of
// |(V1 - V0) × (V2 - V0)| in double from the vertices truncated to int32:
// twice the area in fine units squared. KVG::EFineOverflow when a vertex
// does not fit int32.
double LabelComponentArea(KVS::Array<int32_t>& labels, const FlaggedFault& triangles, int32_t seed, int32_t label);

} // namespace KVG
