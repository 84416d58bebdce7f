/*
 * Inserts the data points into a triangulation of the window in fine integer units and averages a
 * size measure over its triangles. Triangles at a window corner that is not marked are left out,
 * since the window and not the data shapes them. Edges are measured through the linear part of the
 * surface's metric, which makes the result a world length.
 */
#include "engine_inproc/cutmesh/MeanDataSpacing.h"

#include <cmath>

#include "base/Exceptions.h"
#include "engine_gen1/faults/SpacingTriangulation.h"
#include "engine_gen1/faults/TsroGridMetric.h"
#include "geometry/ConvexPieces.h"

namespace InProcess {

double MeanDataSpacing(const FaultSurface& surface, const KVS::ArraySlice<const KVG::IntPoint2>& points)
{
    if (points.begin < 0 || points.end < points.begin)
        throw KVS::ERange();
    if (points.end > points.begin && !points.items)
        throw KVS::EInvalidPtr();
    if (!surface.metric)
        throw KVS::EInvalidPtr();
    const CellWindow& w = surface.window;
    const int64_t x0 = int64_t(kFinePerCell) * w.lower.col, x1 = int64_t(kFinePerCell) * w.upper.col;
    const int64_t y0 = int64_t(kFinePerCell) * w.lower.row, y1 = int64_t(kFinePerCell) * w.upper.row;
    // The products are formed in 64 bits and tested here because the box and the corners below
    // narrow them to int32.
    for (int64_t v : {x0, x1, y0, y1})
        if (v < INT32_MIN || v > INT32_MAX)
            throw KVS::EOverflow();
    const KVG::IntBox3 box{int32_t(x0), int32_t(y0), 0, int32_t(x1), int32_t(y1), 0};
    // The insertion never reads the first-generation metric; only its own
    // mean would.
    const KVG::TsroGridMetric unusedMetric(KVG::GridCounts{0, 0}, 1.0f, KVG::WorldPoint3F{0.0f, 0.0f, 0.0f}, 1.0f,
                                           nullptr);
    KVG::SpacingTriangulation triangulation;
    triangulation.Init(box, unusedMetric);
    for (int32_t k = points.begin; k < points.end; ++k)
        triangulation.Insert(points.items[k]);

    // Corners in the order BL, TL, TR, BR.
    const KVG::IntPoint2 corners[4] = {{int32_t(x0), int32_t(y0)},
                                       {int32_t(x0), int32_t(y1)},
                                       {int32_t(x1), int32_t(y1)},
                                       {int32_t(x1), int32_t(y0)}};
    const double a = surface.metric->toWorld[0], b = surface.metric->toWorld[1];
    // Edge lengths come out 15360 times the world ones: the sum of three
    // times 1/92160 is a sixth of the world perimeter.
    constexpr double kSixthOfFine = 1.0 / 92160.0;
    double total = 0.0;
    int64_t counted = 0;
    for (int32_t t = 0; t < triangulation.TriangleCount(); ++t) {
        const KVG::IntTriangle2& tri = triangulation.Triangle(t);
        bool skip = false;
        // The index k has to mean the same corner in `corners` as in CornerMarked, so the order of
        // that array must not change.
        for (int k = 0; k < 4 && !skip; ++k)
            skip = !triangulation.CornerMarked(k) &&
                   (tri.A == corners[k] || tri.B == corners[k] || tri.C == corners[k]);
        if (skip)
            continue;
        const auto length = [&](KVG::IntPoint2 p, KVG::IntPoint2 q) {
            const double dx = double(q.x) - p.x, dy = double(q.y) - p.y;
            // This matrix rotates and scales equally in all directions, so a length is multiplied
            // by hypot(a, b): with a = 3 and b = 4 the step (1, 0) becomes (3, -4), of length 5.
            return std::hypot(a * dx + b * dy, -b * dx + a * dy);
        };
        // A triangle with world sides 3, 4 and 5 has edge lengths adding up to 12 * 15360 = 184320
        // here, which gives 2, a sixth of 12.
        total += (length(tri.A, tri.B) + length(tri.B, tri.C) + length(tri.C, tri.A)) * kSixthOfFine;
        ++counted;
    }
    return counted == 0 ? 1.0 : total / double(counted);
}

} // namespace InProcess
