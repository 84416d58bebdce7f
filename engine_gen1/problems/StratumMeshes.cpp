#include "engine_gen1/problems/StratumMeshes.h"

namespace TSRO {

namespace {

// The stratum's slopes are per unit of the parameter of one depth interval;
// D - 2 such intervals make up the whole depth t.
void StratumPartCoefficients(const void* context, int32_t part, double t, double values[9], double slopes[9])
{
    const TsroStratum& stratum = *static_cast<const TsroStratum*>(context);
    stratum.PartCoefficientsWithDepthSlope(values, slopes, part, t);
    const double intervals = double(stratum.DepthNodeCount() - 2);
    for (int32_t k = 0; k < 9; ++k)
        slopes[k] *= intervals;
}

} // namespace

KVG::StratumVolumeView StratumView(const TsroStratum& stratum) noexcept
{
    // The first depth row stands in for the coefficients the view's checks
    // count; the mesh reads the depths through the stratum alone.
    const KVG::SurfaceFieldView surface{KVG::GridCounts{stratum.cellLow.row, stratum.cellLow.col},
                                        KVG::GridCounts{stratum.cellHigh.row, stratum.cellHigh.col},
                                        stratum.box,
                                        stratum.incidence,
                                        stratum.pieces,
                                        stratum.depthNodes.items,
                                        stratum.depthNodes.count > 0 ? stratum.CoefficientCount() : 0,
                                        stratum.metric.get()};
    return KVG::StratumVolumeView{surface, &stratum, &StratumPartCoefficients};
}

KVG::TsroVolumeMesh& BuildVolumeMesh(const TsroStratum& stratum, KVG::TsroVolumeMesh& result, int32_t L, int32_t a,
                                     const KVG::VolumeRelaxationControl& control)
{
    return KVG::BuildVolumeMesh(StratumView(stratum), result, L, a, control);
}

} // namespace TSRO
