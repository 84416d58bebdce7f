// The kit's names as they were spelt while it lived in the fracture
// workspace, for the package workspaces' code that still says Fracture::.
// It goes once that code names the kit.
#pragma once

#include "workspaces_extra/box3d/BoxModel.h"

namespace Fracture {

using namespace Box3D;
using FractureResults = FaultSpace;

} // namespace Fracture
