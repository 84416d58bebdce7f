// Hand-made cut faults and the networks and incidences built from them,
// shared by the network, incidence, piece and shared-operation tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "base/Owned.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/FaultNetwork.h"
#include "geometry/ConvexPieces.h"

namespace netfix {

using namespace KVG;

constexpr int32_t S = kFineCellSide;
constexpr int32_t Z = kFineZStep;

struct Tri {
    IntPoint3 a, b, c;
};

// One facet per triangle list; a trimmed fault owns its buffers.
inline TrimmedFault MakeTrimmed(std::initializer_list<std::vector<Tri>> facets)
{
    int32_t n = 0;
    for (const auto& f : facets)
        n += int32_t(f.size());
    TrimmedFault t;
    t.Assign(n, int32_t(facets.size()), [&](PlainExactTriangle* items, KVS::IntPair* groups) {
        int32_t k = 0, g = 0;
        for (const auto& f : facets) {
            groups[g].first = k;
            for (const Tri& tri : f)
                items[k++] = PlainExactTriangle{ToExactPoint3(tri.a), ToExactPoint3(tri.b), ToExactPoint3(tri.c)};
            groups[g++].second = k;
        }
    });
    return t;
}

// A metric of step 10 from the origin, Z step 100, holding `counts` cells.
inline TsroGridMetricHolder Metric(GridCounts counts)
{
    return TsroGridMetricHolder::Create(counts, 10.0f, {0, 0, 0}, 100.0f, nullptr);
}

// A network assembled from cut faults (one facet each), one reference held.
struct Network {
    FaultNetwork* net = KVS::MakeOwned<FaultNetwork>().release();
    std::vector<TrimmedFault> faults;

    Network(const TsroGridMetric& metric, std::initializer_list<std::vector<Tri>> perFault,
            std::vector<uint8_t> flags = {})
    {
        for (const auto& f : perFault)
            faults.push_back(MakeTrimmed({f}));
        flags.resize(faults.size(), 0);
        FaultNetwork::Assemble(*net, metric, faults.data(), int32_t(faults.size()), flags.data());
    }
    ~Network()
    {
        for (auto& f : faults)
            f.Clear();
        FaultNetwork::Release(net);
    }
};

// The rectangle x = X from (X, y0) to (X, y1) over the whole Z range, normal
// +x, as two triangles.
inline std::vector<Tri> PlaneX(int32_t X, int32_t y0, int32_t y1)
{
    return {Tri{{X, y0, 0}, {X, y1, 0}, {X, y1, Z}}, Tri{{X, y0, 0}, {X, y1, Z}, {X, y0, Z}}};
}

// An incidence over one network on the metric's grid.
struct Incidence {
    FaultNetworkEntry entry;
    FaultCellIncidence inc;

    Incidence(const TsroGridMetricHolder& metric, FaultNetwork* net) : entry(net, metric.get())
    {
        BuildFaultCellIncidence(inc, *metric, KVS::ArraySlice<const FaultNetworkEntry>{0, 1, &entry});
    }
    int32_t Pieces(int32_t r, int32_t c) const
    {
        const KVS::IntPair p = inc.CellPieceRange(r, c);
        return p.second - p.first;
    }
    std::vector<KVS::IntPair> Links(int32_t p) const
    {
        const KVS::IntPair g = inc.pieceLinks.groups[p];
        return std::vector<KVS::IntPair>(inc.pieceLinks.items + g.first, inc.pieceLinks.items + g.second);
    }
};

inline bool Has(const std::vector<KVS::IntPair>& links, KVS::IntPair l)
{
    for (const auto& x : links)
        if (x.first == l.first && x.second == l.second)
            return true;
    return false;
}

} // namespace netfix
