// The field document as the pages see it. The contour containers name their
// point runs `Polyline`, which is also the name of a GDI drawing function the
// window layer declares; a page needs both, so the document is included here
// with the contour name spelt differently. The alias only names
// KVS::Array<Point2F>, so nothing changes for the linker.
#pragma once

#define Polyline ContourPolyline
#include "workspaces/core/Field2DModel.h"
#undef Polyline
