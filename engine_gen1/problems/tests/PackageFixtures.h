// Package levels for the tests of the package problem and its limits: the
// surfaces of a step-10 grid (SurfaceFixtures.h) as layers of one problem,
// each drawn by the smoothing of its cells and a value term on every
// coefficient towards a plane of its own, so that the planes decide where the
// layers want to lie and the limits decide where they may.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine_gen1/problems/PackageProblem.h"
#include "engine_gen1/problems/SmoothingElementMatrix.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"
#include "engine_gen1/meshes/CellPartStencils.h"

namespace pkgfix {

using namespace TSRO;

struct Level {
    surffix::SurfaceFixture& surface;
    int32_t M;
    std::vector<std::vector<float>> coefficients; // per layer
    std::vector<float*> layerPointers;
    std::vector<uint8_t> nextConformable, previousConformable;
    std::vector<float> gapNext, gapPrevious;
    KVS::Owned<TsroSurfaceField> lower, upper;
    PackageProblemSetup setup;

    Level(surffix::SurfaceFixture& s, int32_t layers)
        : surface(s), M(layers), coefficients(size_t(layers), std::vector<float>(size_t(Count()), 0.0f)),
          nextConformable(size_t(layers), 1), previousConformable(size_t(layers), 1),
          gapNext(size_t(layers), 0.0f), gapPrevious(size_t(layers), 0.0f)
    {
    }
    int32_t Count() const { return surface.surface->CoefficientCount(); }

    // A bounding surface with every coefficient at `value`.
    void SetLower(float value, float gap)
    {
        lower = KVS::MakeOwned<TsroSurfaceField>(*surface.surface, value);
        setup.lowerSurface = lower.get();
        setup.lowerGap = gap;
    }
    void SetUpper(float value, float gap)
    {
        upper = KVS::MakeOwned<TsroSurfaceField>(*surface.surface, value);
        setup.upperSurface = upper.get();
        setup.upperGap = gap;
    }

    // The setup over the whole node table.
    const PackageProblemSetup& Setup(double threshold = 0.0, uint8_t enforce = 0)
    {
        layerPointers.clear();
        for (auto& c : coefficients)
            layerPointers.push_back(c.data());
        setup.base = surface.surface.get();
        setup.layers = layerPointers.data();
        setup.layerCount = M;
        setup.nodeLow = surface.surface->NodeLow();
        setup.nodeHigh = surface.surface->NodeHigh();
        setup.nextConformable = nextConformable.data();
        setup.previousConformable = previousConformable.data();
        setup.gapNext = gapNext.data();
        setup.gapPrevious = gapPrevious.data();
        setup.releaseThreshold = threshold;
        setup.enforceGaps = enforce;
        return setup;
    }
};

// Layer m drawn towards target(m, node row, node column) with weight w on
// every coefficient, and smoothed over every cell part.
inline void Fill(PackageProblem& p, const TsroSurfacePart& base, const std::function<double(int32_t, double, double)>& target,
                 double w = 1.0, float smoothing = 0.01f)
{
    double K[81];
    const TsroSurfaceWeights weights{{0.0f, smoothing, smoothing, 0.0f, 0.0f, 0.0f, 0.0f}};
    SmoothingElementMatrix(K, weights, 1.0f, 0.0f, 1.0f, 10.0f, AnisotropyVector{1.0f, 0.0f});
    const KVG::FaultCellPieces& pieces = *base.pieces;
    for (int32_t m = 0; m < p.LayerCount(); ++m) {
        for (int32_t r = base.cellLow.row; r < base.cellHigh.row; ++r)
            for (int32_t c = base.cellLow.col; c < base.cellHigh.col; ++c) {
                const KVS::IntPair parts = pieces.cellParts.rows[r - base.cellLow.row][c - base.cellLow.col];
                for (int32_t part = parts.first; part < parts.second; ++part) {
                    const int32_t* st = KVG::PartStencil(pieces, part);
                    const auto ref = [&](int32_t s) {
                        const int32_t i = r + s / 3, j = c + s % 3;
                        return LayerSheetRef{i, j, st[s] - p.CoefficientId(i, j, 0), m};
                    };
                    for (int32_t s = 0; s < 9; ++s)
                        for (int32_t t = 0; t < 9; ++t)
                            p.Add(ref(s), ref(t), K[9 * s + t]);
                }
            }
        const CellPair lo = p.WindowLow(), hi = p.WindowHigh();
        for (int32_t i = lo.row; i < hi.row; ++i)
            for (int32_t j = lo.col; j < hi.col; ++j)
                for (int32_t k = 0; k < p.UnknownCount(CellPair{i, j}); ++k) {
                    const LayerSheetRef u{i, j, k, m};
                    p.Add(u, u, w);
                    p.AddRightHandSide(u, w * target(m, i, j));
                }
    }
}

} // namespace pkgfix
