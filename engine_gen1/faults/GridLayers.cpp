/*
 * Converts point and area layers from world coordinates into the fine integer units of the grid.
 * Point layers pass through a box test that yields the indices to keep, then a second pass builds
 * one record per kept index, with the entry points differing in the record they construct. Area
 * layers take another path: their rings become closed chains of integer segments, which go to the
 * exact triangulation without a box test. Both paths run inside one wrapper that empties the
 * output first and empties it again if anything throws.
 */
#include "engine_gen1/faults/GridLayers.h"

#include <cmath>
#include <new>

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "engine/exact/ExactContainers.h"
#include "engine/exact/PolygonTriangulation.h"
#include "engine/spline/WindowEdge.h"
#include "geometry/ConvexPieces.h"

namespace KVG {

// May run twice in a row without a conversion filling the layer in between: once before the
// conversion starts and again if it throws early.
void GridPointLayer::Release() noexcept
{
    KVS::DynArrayClear(points);
}

void GridNamedValueLayer::Release() noexcept
{
    KVS::DynArrayClear(points);
    name.Release();
}

void GridAreaLayer::Release() noexcept
{
    KVS::DynArrayClear(triangles);
}

void GridAreaWeightLayer::Release() noexcept
{
    KVS::DynArrayClear(triangles);
}

namespace {

// The fine X and Y of a point in the box's X and Y range, mapped in single
// precision as the grid's conversions are. A point outside by no more than
// the rounding of that map (four units in the last place of the largest of
// its terms and the box's bounds) is on the box's side; a NaN is outside.
bool FineInBox(const TsroGridMetric& m, const IntBox3& box, const WorldPoint3F& p, float& X, float& Y) noexcept
{
    X = m.ToFineX(p.x, p.y);
    Y = m.ToFineY(p.x, p.y);
    const double slack = kEdgeSlack<float>;
    // The magnitudes are summed because the terms can cancel: two terms near 1000000000 and
    // -1000000000 may leave a result near 0, yet floats of that size are 64 apart, so the error is
    // far larger than the result suggests.
    const double scaleX = std::fabs(double(m.toFineScale) * p.x) + std::fabs(double(m.toFineTurn) * p.y) +
                          std::fabs(double(m.toFineOffsetX));
    const double scaleY = std::fabs(double(m.toFineScale) * p.y) + std::fabs(double(m.toFineTurn) * p.x) +
                          std::fabs(double(m.toFineOffsetY));
    double x = X, y = Y;
    // The axis tests work on double copies, so when a point is rejected X and Y keep their
    // unsnapped values and the caller must not use them.
    if (!SnapOntoAxis(x, box.minX, box.maxX, EdgeSlack(slack, box.minX, box.maxX, scaleX)) ||
        !SnapOntoAxis(y, box.minY, box.maxY, EdgeSlack(slack, box.minY, box.maxY, scaleY)))
        return false;
    // The bounds are multiples of 15360, so exact as floats.
    X = float(x);
    Y = float(y);
    return true;
}

// The indices of the points whose fine X and Y lie in the box.
KVS::OwnedArray<int32_t> PointsInBox(const TsroGridMetric& m, const IntBox3& box, const PointLayerSource& layer)
{
    // Indices are gathered in ascending order, so the converted points keep the order of the
    // layer.
    KVS::OwnedArray<int32_t> kept;
    const int32_t n = layer.Count();
    for (int32_t i = 0; i < n; ++i) {
        float X, Y;
        if (FineInBox(m, box, layer.Point(i), X, Y))
            KVS::Append(kept, i);
    }
    return kept;
}

int32_t ClampedFineZ(const TsroGridMetric& m, const IntBox3& box, float z)
{
    float Z = m.ToFineZ(z);
    // A NaN fails both comparisons below and would reach the truncation unclamped, so it is
    // settled first.
    if (Z != Z)
        return 0;
    if (Z < float(box.minZ))
        Z = float(box.minZ);
    if (Z > float(box.maxZ))
        Z = float(box.maxZ);
    // Truncation drops the fraction: a clamped Z of 12.9 becomes 12.
    return TruncateToInt32<KVS::EOverflow>(Z);
}

// Fills points with one record per point of the layer inside the grid, made
// by make(slot, i, X, Y, z).
template <class P, class Make>
void ConvertPoints(KVS::Array<P>& points, const TsroGridMetric& m, const PointLayerSource& layer, Make&& make)
{
    const IntBox3 box = m.FineBox();
    // The box test runs ahead of the fill because the output's size must be known before its
    // records are made.
    const KVS::OwnedArray<int32_t> kept = PointsInBox(m, box, layer);
    // Slot k and layer index i differ once a point is dropped: with points 0 and 2 kept, slot 1 is
    // made from point 2, so values and weights must be looked up by i.
    KVS::AssignGenerated(points, kept.count, [&](P* slot, int32_t k) {
        const int32_t i = kept.items[k];
        const WorldPoint3F p = layer.Point(i);
        float fineX, fineY;
        // The same point as the one kept, so on the box's side again.
        (void)FineInBox(m, box, p, fineX, fineY);
        const int32_t X = TruncateToInt32<KVS::EOverflow>(fineX);
        const int32_t Y = TruncateToInt32<KVS::EOverflow>(fineY);
        make(slot, i, X, Y, ClampedFineZ(m, box, p.z));
    });
}

template <class Out, class Convert>
void Converting(Out& out, Convert&& convert)
{
    out.Release();
    // Armed before the conversion runs, so an exception from the layer, an allocation or a
    // truncation leaves no partly filled output.
    KVS::ScopeGuard releaseOut([&] { out.Release(); });
    convert();
    releaseOut.Dismiss();
}

} // namespace

void PointLayerToGrid(GridPointLayer& out, const TsroGridMetricHolder& metric, const PointLayerSource& layer)
{
    Converting(out, [&] {
        ConvertPoints(out.points, *metric, layer, [&](GridFlagPoint* slot, int32_t i, int32_t X, int32_t Y, int32_t Z) {
            ::new (static_cast<void*>(slot)) GridFlagPoint{X, Y, Z, layer.Value(i), layer.Flag(i)};
        });
    });
}

void PointLayerToGrid2(GridValueLayer& out, const TsroGridMetricHolder& metric, const PointLayerSource& layer)
{
    Converting(out, [&] {
        out.interpolate = layer.InterpolateFlag();
        ConvertPoints(out.points, *metric, layer,
                      [&](GridValuePoint* slot, int32_t i, int32_t X, int32_t Y, int32_t Z) {
                          ::new (static_cast<void*>(slot)) GridValuePoint{X, Y, Z, layer.Value(i), layer.Weight(i)};
                      });
    });
}

void PointLayerToGrid3(GridNamedValueLayer& out, const TsroGridMetricHolder& metric, const PointLayerSource& layer)
{
    Converting(out, [&] {
        out.interpolate = layer.InterpolateFlag();
        out.name = layer.Name();
        ConvertPoints(out.points, *metric, layer,
                      [&](GridValuePoint* slot, int32_t i, int32_t X, int32_t Y, int32_t Z) {
                          ::new (static_cast<void*>(slot)) GridValuePoint{X, Y, Z, layer.Value(i), layer.Weight(i)};
                      });
    });
}

void PointLayerToSubField(GridSubFieldLayer& out, const TsroGridMetricHolder& metric, const PointLayerSource& layer)
{
    Converting(out, [&] {
        out.interpolate = layer.InterpolateFlag();
        ConvertPoints(out.points, *metric, layer, [&](SubFieldPoint* slot, int32_t i, int32_t X, int32_t Y, int32_t) {
            ::new (static_cast<void*>(slot)) SubFieldPoint{X, Y, layer.Value(i), layer.Weight(i)};
        });
    });
}

namespace {

KVS::Array<IntTriangle2> TriangulateRings(const TsroGridMetric& m, const AreaLayerSource& layer)
{
    const int32_t rings = layer.RingCount();
    // A negative count would otherwise skip both loops below and pass for a layer without rings.
    if (rings < 0)
        throw KVS::ERange();
    // A closed ring has as many segments as vertices, so the vertex total is also the segment
    // total: rings of 3 and 4 vertices need 7.
    int32_t total = 0;
    for (int32_t r = 0; r < rings; ++r) {
        const int32_t n = layer.VertexCount(r);
        if (n < 0)
            throw KVS::ERange();
        if (n > 0 && KVS::AddInt32Checked(&total, total, n))
            throw KVS::EOverflow();
    }
    // Vertices are truncated toward zero and are neither clamped nor dropped, since losing one
    // would change the shape of its ring.
    const auto fine = [&m](WorldPoint2F v) {
        const int32_t X = TruncateToInt32<KVS::EOverflow>(m.ToFineX(v.x, v.y));
        const int32_t Y = TruncateToInt32<KVS::EOverflow>(m.ToFineY(v.x, v.y));
        return IntPoint2{X, Y};
    };
    KVS::OwnedExactArray<IntSegment2> segments;
    KVS::AssignFilled(segments, total, [&](IntSegment2* out, int32_t count) {
        int32_t k = 0;
        for (int32_t r = 0; r < rings; ++r) {
            const int32_t n = layer.VertexCount(r);
            // An empty ring has no vertex 0 to start from and added nothing to the total.
            if (n <= 0)
                continue;
            // The layer answers the same count again; a source that does not
            // would overrun the block.
            if (n > count - k)
                throw KVS::ERange();
            const IntPoint2 first = fine(layer.Vertex(r, 0));
            IntPoint2 previous = first;
            // For vertices A, B, C this writes AB and BC, and the line after the loop adds CA; a
            // ring of one vertex gets just a segment from that vertex to itself.
            for (int32_t j = 1; j < n; ++j) {
                const IntPoint2 next = fine(layer.Vertex(r, j));
                out[k++] = IntSegment2{previous.x, previous.y, next.x, next.y};
                previous = next;
            }
            out[k++] = IntSegment2{previous.x, previous.y, first.x, first.y};
        }
        // Fewer segments than were counted would leave the end of the block unwritten, and the
        // triangulation would read it.
        if (k != count)
            throw KVS::ERange();
    });
    return TriangulateAreaPolygons(KVS::ArraySlice<IntSegment2>{0, segments.count, segments.items});
}

} // namespace

void AreaLayerToGrid(GridAreaLayer& out, const TsroGridMetricHolder& metric, const AreaLayerSource& layer)
{
    Converting(out, [&] {
        out.weight = layer.Weight();
        out.flag = layer.Flag();
        // The wrapper has already freed the old triangles, so this assignment replaces an empty
        // array.
        out.triangles = TriangulateRings(*metric, layer);
    });
}

void AreaLayerToGrid2(GridAreaWeightLayer& out, const TsroGridMetricHolder& metric, const AreaLayerSource& layer)
{
    Converting(out, [&] {
        out.weight = layer.Weight();
        out.triangles = TriangulateRings(*metric, layer);
    });
}

} // namespace KVG
