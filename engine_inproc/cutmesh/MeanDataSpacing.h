// How densely data points cover the cell window of a fault-cut surface: the
// window corners and the points inside it are triangulated (exact Delaunay
// in fine units, cocircular triangles kept in groups), and the mean of one
// sixth of the world perimeter of the triangles among data points is the
// spacing, in world units. The fault-cut surface takes it as its smoothing
// weight when that is to be chosen automatically.
#pragma once

#include "base/Array.h"
#include "base/FineKernels.h"
#include "engine_inproc/cutmesh/CutCellMesh.h"

namespace InProcess {

// points: fine coordinates of the surface's grid. A point outside the
// closed window is ignored, one on a window corner only lets the triangles
// at that corner count. 1.0 when no triangle counts (a triangle at a corner
// no point lies on does not). KVS::ERange / KVS::EInvalidPtr for a malformed
// slice, KVS::EInvalidPtr for a surface without a metric; KVG::EFineOverflow,
// KVS::EOverflow, KVS::EOutOfMemory. Nothing of the surface changes.
double MeanDataSpacing(const FaultSurface& surface, const KVS::ArraySlice<const KVG::IntPoint2>& points);

} // namespace InProcess
