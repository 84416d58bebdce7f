// The sub-cell layout of a fault-cut surface for its display meshes, a x a
// sub-cells per cell of the window: the cut cell of every sub-cell of a cut
// grid cell (its exact outline digitised on the node lattice and filled by
// parity), the sub-cell sides where the cut cells on the two sides use
// different coefficients on their common support (split edges), and the
// move of every lattice node that draws the staircases of split edges
// toward smooth lines (the node relaxation).
//
// Sub-cell (r, c) lies in window cell (r / a, c / a); node (r, c), r in
// 0..R, c in 0..C, at the fine point (15360 col0 + c h, 15360 row0 + r h),
// h = 15360 / a. Flags are [left, top, right, bottom].
#pragma once

#include <cstdint>

#include "engine/spline/Containers.h"
#include "engine/rift/SubCellGrid.h"
#include "engine_inproc/cutmesh/CutCellMesh.h"
#include "engine_inproc/cutmesh/NodeRelaxation.h"
#include "engine_inproc/cutmesh/SplitChains.h"

namespace InProcess {

// The oriented layout: each side of a split edge is +1 on the sub-cell
// whose cut cell has the higher level (ComputeCutCellLevels; the left or
// lower one on a tie) and -1 on the other; the +1 sides are traced into
// chains, whose ends and junctions (nodes of degree 1 or at least 3) are
// held, and whose segments contract in the relaxation.
//
// The plain layout: both sides of a split edge are 1; the split edges are
// traced into closed walks, whose turning points are held, and each walk
// side contracts.
//
// Outputs (owned by the caller; what they held is freed first, and they
// are left empty on a failure): pieceOf R x C cut-cell indices (0 in plain
// cells and where no outline reaches), splitFlags R x C, displacement
// (R + 1) x (C + 1) moves in sub-cell units. Returns the displacement.
//
// KVS::EInternal for a factor outside 1 <= a with 15360 mod 2a = 0, an
// inconsistent mesh (outline points outside their cell, split flags that
// trace into unclosed walks, cut-cell levels that never settle) and trace
// segments that are not lattice sides; KVS::ERange for a mesh whose tables
// do not match its window or name cut cells it lacks; KVS::EOverflow for
// more sub-cells or nodes than 32 bits count; KVG::EFineOverflow; the
// relaxation's refusals (KVS::EParam for a tolerance that is not a positive
// number, GTSR::Exeptions::ECalcImpossible when it diverges or reaches its
// step cap); KVS::EOutOfMemory.
OwnedTable2D<SubcellShift>& BuildOrientedSubcellLayout(const FaultSurface& surface,
                                                       OwnedTable2D<SubcellShift>& displacement, int32_t a,
                                                       const RelaxWeights& weights, float tolerance,
                                                       OwnedTable2D<int32_t>& pieceOf,
                                                       OwnedTable2D<SplitFlags>& splitFlags);
OwnedTable2D<SubcellShift>& BuildSubcellLayout(const FaultSurface& surface, OwnedTable2D<SubcellShift>& displacement,
                                               int32_t a, const RelaxWeights& weights, float tolerance,
                                               OwnedTable2D<int32_t>& pieceOf,
                                               OwnedTable2D<SubcellSides>& splitFlags);

} // namespace InProcess
