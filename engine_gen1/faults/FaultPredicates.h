// The searches of the fault geometry over slices of triangles. The exact
// point, segment and triangle predicates themselves are members of the
// records (FaultRecords.h); all of them form every product at full width,
// check every sum and difference (KVG::EFineOverflow) and never allocate.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/FaultRecords.h"

namespace KVG {

namespace ExactTriangleSlice {
// The first index i (begin <= i < end, element items[i]) whose triangle has
// the directed edge e.end → e.start, edges tried V0→V1, V1→V2, V2→V0;
// INT_MAX when none. Points compare by their stored components.
int32_t FindReverseEdge(const KVS::ArraySlice<const ExactTriangle>& slice, const ExactEdge& e);
} // namespace ExactTriangleSlice

namespace IndexTriangleSlice {
// The same search over node triples for the edge q → p.
int32_t FindReverseEdge(const KVS::ArraySlice<const IndexTriangle>& slice, int32_t p, int32_t q);
} // namespace IndexTriangleSlice

} // namespace KVG
