// The levels of the cut cells of a fault-cut surface: a cut cell lies a
// level above every cut cell it lists across a fault, so the start -> end
// side of a fault (the side that lists the other) gets the higher level.
// The oriented sub-cell layout marks that side of a split edge with +1.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_inproc/cutmesh/CutCellMesh.h"

namespace InProcess {

// One level per cut cell, in cut-cell order: sweeps over the cut cells in
// index order give a cut cell still at level 0 whose listed neighbours all
// have a level 1 + the largest of theirs (1 when it lists none), until every
// one has a level. A listing that goes round in a cycle (a cut cell listing
// itself included) would never let that happen: a sweep that gives no level
// while some are missing throws KVS::EInternal. KVS::ERange for a
// neighbour index outside the cut cells or a malformed array;
// KVS::EOutOfMemory. The caller owns the array.
KVS::Array<int32_t> ComputeCutCellLevels(const FaultSurface& surface);

} // namespace InProcess
