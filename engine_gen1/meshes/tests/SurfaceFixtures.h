// A fitted surface made for the display-mesh tests: the whole grid of a
// metric (step 10, Z step 100) as its window, the faults of one network or
// none, and one coefficient per virtual coefficient.
#pragma once

#include <memory>
#include <vector>

#include "engine_gen1/faults/tests/NetworkFixtures.h"
#include "engine_gen1/meshes/FieldTessellation.h"

namespace meshfix
{

using namespace KVG;
using namespace netfix;

struct Field {
    TsroGridMetricHolder metric;
    std::unique_ptr<Network> network;
    std::unique_ptr<Incidence> incidence;
    FaultCellIncidence none;
    FaultCellPieces pieces;
    std::vector<float> coefficients;

    Field(GridCounts counts, std::initializer_list<std::vector<Tri>> faults = {}) : metric(Metric(counts))
    {
        const FaultCellIncidence* inc = &none;
        KVS::ArraySlice<const FaultNetworkEntry> entries{};
        if (faults.size() != 0) {
            network = std::make_unique<Network>(*metric, faults);
            incidence = std::make_unique<Incidence>(metric, network->net);
            inc = &incidence->inc;
            entries = KVS::ArraySlice<const FaultNetworkEntry>{0, 1, &incidence->entry};
        } else {
            BuildFaultCellIncidence(none, *metric, {});
        }
        const FaultSurfaceCells cells{{0, 0}, counts, MakeScaledCellBox({0, 0}, counts), inc};
        BuildFaultCellPieces(pieces, cells, entries);
        coefficients.assign(size_t(pieces.virtualCount), 50.0f);
    }
    SurfaceFieldView View() const
    {
        const GridCounts high = metric->Counts();
        return SurfaceFieldView{{0, 0},
                                high,
                                MakeScaledCellBox({0, 0}, high),
                                incidence ? &incidence->inc : &none,
                                &pieces,
                                coefficients.data(),
                                int32_t(coefficients.size()),
                                metric.get()};
    }
};

} // namespace meshfix
