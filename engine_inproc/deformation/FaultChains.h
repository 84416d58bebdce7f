// The fault chains of a deformation fit: the loose pieces of one fault line
// become chains of trace pairs, one pair per grid node that the fault's
// mid-line passes, each holding the fault's positions at z0 and at z1 where
// the mid-line comes closest to that node.
#pragma once

#include <cstdint>

#include "engine_inproc/deformation/FitResult.h"

namespace InProcess {

// Fault line i of the settings, clipped to the window of `fit` (of which the
// grid map and the window are read). Pieces join where one's end pair is
// another's start pair; a node where chains meet or part ends the chains
// there. KVS::ERange for a fault index the settings do not have, a negative
// piece count or missing pieces; KVS::EParam for a piece with a point that
// is not finite; KVS::EOverflow, KVS::EOutOfMemory.
FaultChainList BuildFaultChains(const FitSettings3& settings, const FitResult& fit, int32_t i);

} // namespace InProcess
