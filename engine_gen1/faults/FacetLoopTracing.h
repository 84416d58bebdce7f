// Tracing the edges of a cut facet into closed loops: at every vertex a loop
// takes the most counter-clockwise continuation about the facet normal, so
// each loop is one face of the cut facet with its interior on the left.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/faults/FaultRecords.h"

namespace KVG {

// b turns counter-clockwise from a about n: ((d_a × n) · d_b) < 0 with d an
// edge's direction scaled by both weights. KVG::EFineOverflow.
bool TurnsLeft(const IntNormal3& n, const FlaggedExactEdge& a, const FlaggedExactEdge& b);

// Whether the candidate at `position` of `candidates` (indices into
// facetEdges) is the sharpest left turn from the loop's last edge: no other
// candidate turns further left (a straight-back candidate only when every
// other one points straight back too).
bool IsSharpestLeftTurn(const IntNormal3& n, const FacetLoop& loop, const FlaggedExactEdgeArray& facetEdges,
                        const KVS::DynArray<int32_t>& candidates, int32_t position);

// Moves every facet edge into closed loops appended to `loops` and returns the
// range {begin, end} of the loops it made. The candidate list is scratch space
// and is left empty. KVS::EInternal for a zero normal (no turn could be told)
// and for edges that do not close into loops (an open chain), with the facet
// list then holding what was not traced; KVG::EFineOverflow.
KVS::IntPair TraceFacetLoops(KVS::DynArray<int32_t>& candidates, FlaggedExactEdgeArray& facetEdges,
                             const IntNormal3& n, KVS::DynArray<FacetLoop>& loops);

// e lies on one of the outline edges in the same direction: its start on the
// closed outline edge and its end on the closed segment from its start to the
// outline edge's end. KVG::EFineOverflow.
bool EdgeOnOutline(const KVS::DynArray<ExactEdge>& outline, const FlaggedExactEdge& e);

} // namespace KVG
