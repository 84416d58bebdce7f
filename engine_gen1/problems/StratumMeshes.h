// The volume display mesh of a stratum: the mesh reads the stratum through a
// view of what it needs, filled here from the stratum.
#pragma once

#include <cstdint>

#include "engine_gen1/meshes/VolumeMesh.h"
#include "engine_gen1/problems/Stratum.h"

namespace TSRO {

// The stratum's window, fine box, shared incidence and pieces and metric,
// and its depth nodes as the source of a part's values at a depth; valid
// while the stratum lives.
KVG::StratumVolumeView StratumView(const TsroStratum& stratum) noexcept;

// KVG::BuildVolumeMesh over the stratum.
KVG::TsroVolumeMesh& BuildVolumeMesh(const TsroStratum& stratum, KVG::TsroVolumeMesh& result, int32_t L, int32_t a,
                                     const KVG::VolumeRelaxationControl& control = {});

} // namespace TSRO
