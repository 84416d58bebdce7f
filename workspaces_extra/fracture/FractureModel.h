// The fracture workspace's calculation without its windows: the record a
// calculation takes over from the box kit's values and its run through the
// deformation fit to the fault space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/progress/StageProgress.h"
#include "engine_inproc/deformation/FitResult.h"
#include "workspaces_extra/box3d/BoxModel.h"

namespace Fracture {

// The workspace is built of the box kit.
using namespace Box3D;

// The results of a calculation: the fitted fault space.
using FractureResults = FaultSpace;

// What a calculation takes over: the box, the five weights (all 1: four of
// the fit, one of the fault data) and a copy of every fault's panels in list
// order; names and coherence weights stay behind.
struct FractureJobInput {
    int32_t rows = 0;
    int32_t columns = 0;
    float box[6]{}; // x0, y0, z0, x1, y1, z1
    float weights[5]{};
    std::vector<std::vector<FaultQuad>> faults;

    // The box's problem (see BoxProblem); empty when the fit can take it.
    std::u16string Check() const;
};
FractureJobInput BuildJobInput(const CubeDomain& d, const std::vector<InclinedFault>& faults);

// The fit's settings over the input (the fault lines point into it).
struct FitSettingsView {
    InProcess::FitSettings3 settings;
    std::vector<InProcess::FaultLine> lines;
};
void MakeFitSettings(const FractureJobInput& input, FitSettingsView& out);

// The calculation: the order-3 fit with the progress item, the traces of
// every fault, the grids of both fitted sets at refinement 4. Throws what
// the engine throws (its invalid metric included); `out` is only written
// once everything is built.
void RunFracture(const FractureJobInput& input, StageProgress& progress, FractureResults& out);

} // namespace Fracture
