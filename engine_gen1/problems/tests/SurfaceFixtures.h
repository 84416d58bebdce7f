// Surfaces for the tests of the single-surface fit: a grid of step 10 (world
// units) from the origin, uncut or cut by hand-made faults, with its
// incidence and pieces built by the fault code, and helpers that fill the
// data layers in world units.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "base/Owned.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/faults/tests/NetworkFixtures.h"
#include "engine_gen1/problems/TsroSurface.h"

namespace surffix {

using namespace TSRO;
using netfix::S;
using netfix::Z;

// Fine units of a world coordinate on the step-10 grid.
inline int32_t Fine(double world) { return int32_t(std::lround(world / 10.0 * S)); }
// The world coordinate of the fine position nearest to `world`.
inline double Snap(double world) { return Fine(world) * 10.0 / S; }

struct SurfaceFixture {
    KVG::TsroGridMetricHolder metric;
    KVG::FaultNetwork* network = nullptr;
    std::vector<KVG::TrimmedFault> trimmed;
    std::vector<KVG::FaultNetworkEntry> entries;
    KVG::FaultCellIncidence* incidence = KVS::MakeOwned<KVG::FaultCellIncidence>().release();
    KVG::FaultCellPieces* pieces = KVS::MakeOwned<KVG::FaultCellPieces>().release();
    std::unique_ptr<TsroSurface> surface;

    // The cells [low, high) of a rows x columns grid, cut by the faults
    // given (one triangle list each, flags 0 unless given).
    SurfaceFixture(KVG::GridCounts counts, CellPair low, CellPair high,
                   std::vector<std::vector<netfix::Tri>> faults = {}, std::vector<uint8_t> flags = {})
        : metric(netfix::Metric(counts))
    {
        if (!faults.empty()) {
            network = KVS::MakeOwned<KVG::FaultNetwork>().release();
            for (const auto& f : faults)
                trimmed.push_back(netfix::MakeTrimmed({f}));
            flags.resize(faults.size(), 0);
            KVG::FaultNetwork::Assemble(*network, *metric, trimmed.data(), int32_t(trimmed.size()), flags.data());
            entries.emplace_back(network, metric.get());
        }
        const KVS::ArraySlice<const KVG::FaultNetworkEntry> slice{0, int32_t(entries.size()), entries.data()};
        KVG::BuildFaultCellIncidence(*incidence, *metric, slice);
        const KVG::GridCounts start{low.row, low.col}, end{high.row, high.col};
        KVG::BuildFaultCellPieces(*pieces,
                                  KVG::FaultSurfaceCells{start, end, KVG::MakeScaledCellBox(start, end), incidence},
                                  slice);
        surface = std::make_unique<TsroSurface>(low, high, incidence, pieces, metric);
    }
    ~SurfaceFixture()
    {
        surface.reset();
        KVG::FaultCellPieces::Release(pieces);
        KVG::FaultCellIncidence::Release(incidence);
        entries.clear();
        for (auto& f : trimmed)
            f.Clear();
        KVG::FaultNetwork::Release(network);
    }

    // A value layer of the points (world x, y) with the function's values.
    void AddValues(const std::vector<std::pair<double, double>>& at, const std::function<double(double, double)>& f,
                   float weight = 1.0f, bool exact = false)
    {
        KVG::GridValueLayer layer;
        layer.interpolate = exact ? 1 : 0;
        KVS::AssignFilled(layer.points, int32_t(at.size()), [&](KVG::GridValuePoint* p, int32_t n) {
            for (int32_t k = 0; k < n; ++k)
                p[k] = KVG::GridValuePoint{Fine(at[k].first), Fine(at[k].second), Z / 2,
                                           float(f(Snap(at[k].first), Snap(at[k].second))), weight};
        });
        KVS::Append(surface->valueLayers, layer);
    }
    void AddRelative(const std::vector<std::pair<double, double>>& at, const std::function<double(double, double)>& f,
                     const char16_t* name)
    {
        KVG::GridNamedValueLayer layer;
        KVS::AssignFilled(layer.points, int32_t(at.size()), [&](KVG::GridValuePoint* p, int32_t n) {
            for (int32_t k = 0; k < n; ++k)
                p[k] = KVG::GridValuePoint{Fine(at[k].first), Fine(at[k].second), Z / 2,
                                           float(f(Snap(at[k].first), Snap(at[k].second))), 1.0f};
        });
        layer.name = KVS::SharedString(name);
        KVS::AppendWith(surface->relativeLayers, [&](KVG::GridNamedValueLayer* slot) {
            ::new (static_cast<void*>(slot)) KVG::GridNamedValueLayer();
            slot->points = layer.points;
            slot->name = layer.name;
        });
        layer.points = {};
        layer.Release();
    }
    // A limit area over the world rectangle [x0, x1] x [y0, y1] (two
    // clockwise triangles) holding the surface below (upper) or above value.
    void AddArea(double x0, double y0, double x1, double y1, float value, bool isUpper)
    {
        KVG::GridAreaLayer area;
        const KVG::IntPoint2 a{Fine(x0), Fine(y0)}, b{Fine(x1), Fine(y0)}, c{Fine(x1), Fine(y1)}, d{Fine(x0), Fine(y1)};
        KVS::AssignFilled(area.triangles, 2, [&](KVG::IntTriangle2* t, int32_t) {
            t[0] = KVG::IntTriangle2{a, d, c};
            t[1] = KVG::IntTriangle2{a, c, b};
        });
        area.weight = value;
        area.flag = isUpper ? 1 : 0;
        KVS::Append(surface->limitAreas, area);
    }
};

// Points of a regular lattice of world positions, `spacing` apart.
inline std::vector<std::pair<double, double>> Lattice(double x0, double y0, double x1, double y1, double spacing)
{
    std::vector<std::pair<double, double>> at;
    for (double y = y0; y <= y1 + 1e-9; y += spacing)
        for (double x = x0; x <= x1 + 1e-9; x += spacing)
            at.emplace_back(x, y);
    return at;
}

} // namespace surffix
