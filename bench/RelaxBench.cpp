// The relaxation of the first-generation display meshes on a faulted window:
// the volume mesh of a stratum (L = 4, a = 2) beside the quad mesh of its
// upper surface (a = 2). Slanted vertical faults cut about a tenth of the
// cells. Prints the cells, corners, sweeps and seconds of each.
//
//     relax_bench [cells per side ...]      (default 32 64)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/Owned.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/faults/FaultNetwork.h"
#include "engine_gen1/faults/FaultRecords.h"
#include "engine_gen1/problems/StratumMeshes.h"
#include "engine_gen1/problems/SurfaceMeshes.h"

using namespace KVG;

namespace {

constexpr int32_t S = kFineCellSide;
constexpr int32_t Z = kFineZStep;

// Counts the sweeps: every sweep but the last asks whether to stop.
struct SweepCounter final : StageProgress {
    int32_t sweeps = 0;
    bool IsDue() override { return true; }
    bool Report(double) override
    {
        ++sweeps;
        return false;
    }
    uint32_t Interval() override { return 0; }
};

// A vertical fault over the whole Z range along the segment (x0, y0)–(x1, y1)
// in fine units, as one facet of two triangles.
TrimmedFault Wall(IntPoint3 p, IntPoint3 q)
{
    TrimmedFault t;
    t.Assign(2, 1, [&](PlainExactTriangle* items, KVS::IntPair* groups) {
        const IntPoint3 qz{q.x, q.y, Z}, pz{p.x, p.y, Z};
        items[0] = PlainExactTriangle{ToExactPoint3(p), ToExactPoint3(q), ToExactPoint3(qz)};
        items[1] = PlainExactTriangle{ToExactPoint3(p), ToExactPoint3(qz), ToExactPoint3(pz)};
        groups[0] = KVS::IntPair{0, 2};
    });
    return t;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Run(int32_t n)
{
    const GridCounts counts{n, n};
    TsroGridMetricHolder metric = TsroGridMetricHolder::Create(counts, 10.0f, {0, 0, 0}, 100.0f, nullptr);
    // Parallel slanted faults from the bottom to the top of the window, each
    // across 2n/3 columns, one for every 16 or so cells of side: each cuts
    // about 5n/3 cells, together about a tenth.
    std::vector<TrimmedFault> walls;
    const int32_t f = std::max(1, int32_t(std::lround(0.06 * n)));
    for (int32_t k = 0; k < f; ++k) {
        const int32_t x0 = int32_t((k + 0.5) * (double(n) * S / 3.0) / f) + S / 7;
        walls.push_back(Wall({x0, 0, 0}, {x0 + 2 * (n * S / 3), n * S, 0}));
    }
    std::vector<uint8_t> flags(walls.size(), 0);
    FaultNetwork* network = KVS::MakeOwned<FaultNetwork>().release();
    FaultNetwork::Assemble(*network, *metric, walls.data(), int32_t(walls.size()), flags.data());
    FaultNetworkEntry entry(network, metric.get());
    const KVS::ArraySlice<const FaultNetworkEntry> slice{0, 1, &entry};
    auto* incidence = KVS::MakeOwned<FaultCellIncidence>().release();
    auto* pieces = KVS::MakeOwned<FaultCellPieces>().release();
    BuildFaultCellIncidence(*incidence, *metric, slice);
    BuildFaultCellPieces(*pieces, FaultSurfaceCells{{0, 0}, counts, MakeScaledCellBox({0, 0}, counts), incidence},
                         slice);
    int32_t cut = 0;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) {
            const KVS::IntPair parts = pieces->cellParts.rows[r][c];
            cut += parts.second - parts.first > 1;
        }
    {
        TSRO::TsroSurfacePart part(CellPair{0, 0}, CellPair{n, n}, incidence, pieces, metric);
        TSRO::TsroSurfaceField upper(part, 20.0f), lower(part, 60.0f);
        // A tilted top over a flat bottom, so that the stratum's value varies.
        for (int32_t i = 0; i < upper.coefficients.count; ++i)
            upper.coefficients.items[i] = 20.0f + float(i % (n + 2)) * 0.5f;
        TSRO::TsroStratum stratum(lower, upper);

        SweepCounter volumeSweeps;
        VolumeRelaxationControl volumeControl;
        volumeControl.progress = &volumeSweeps;
        TsroVolumeMesh volume;
        auto t0 = std::chrono::steady_clock::now();
        TSRO::BuildVolumeMesh(stratum, volume, 4, 2, volumeControl);
        const double volumeSeconds = Seconds(t0);

        SweepCounter quadSweeps;
        QuadRelaxationControl quadControl;
        quadControl.progress = &quadSweeps;
        TsroQuadMesh quads;
        t0 = std::chrono::steady_clock::now();
        TSRO::TessellateField(upper, quads, 2, quadControl);
        const double quadSeconds = Seconds(t0);

        std::printf("%4d² cells, %5.1f %% cut | volume: %7d cells %7d corners %6d sweeps %8.3f s | quad: %6d quads "
                    "%6d corners %6d sweeps %8.3f s\n",
                    n, 100.0 * cut / (double(n) * n), volume.cells.count, volume.vertices.count,
                    volumeSweeps.sweeps + 1, volumeSeconds, quads.quads.count, quads.vertices.count,
                    quadSweeps.sweeps + 1, quadSeconds);
        std::fflush(stdout);
    }
    FaultCellPieces::Release(pieces);
    FaultCellIncidence::Release(incidence);
    for (auto& w : walls)
        w.Clear();
    FaultNetwork::Release(network);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int32_t> sides;
    for (int i = 1; i < argc; ++i)
        sides.push_back(std::atoi(argv[i]));
    if (sides.empty())
        sides = {32, 64};
    for (int32_t n : sides) {
        if (n < 1) {
            std::fprintf(stderr, "relax_bench: cells per side must be positive\n");
            return 2;
        }
        Run(n);
    }
    return 0;
}
