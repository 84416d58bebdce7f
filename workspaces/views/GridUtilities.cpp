/*
 * Turns area polygons into world triangles cut along the metric's cells. World points become
 * integer fine-grid points, the edges of all rings gather in one segment list, and that list is
 * triangulated in one pass, so overlapping polygons are resolved together. The corners return to
 * world coordinates at the end.
 */
#include "workspaces/views/GridUtilities.h"

#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/exact/PolygonTriangulation.h"
#include "engine/exact/RingCrossings.h"

KVS::Array<AreaTriangle> AreaPolygonsToGridTriangles(const GridMetric2D& metric,
                                                     const KVS::ArraySlice<const AreaPolygon>& polygons)
{
    // Declared in this order so the segments go before the triangles.
    KVS::OwnedExactArray<KVG::ExactTriangle2> exact;
    KVS::OwnedArray<KVG::IntSegment2> segments;
    KVS::OwnedArray<int32_t> ringStarts;
    KVS::Array<AreaTriangle> result{};
    for (int32_t k = polygons.begin; k < polygons.end; ++k) {
        const AreaPolygon& polygon = polygons.items[k];
        // Noted before the ring's edges are appended, so it is the index of this ring's first
        // segment.
        KVS::Append(ringStarts, segments.count);
        KVG::AppendPolygonRing(segments, polygon.count, [&](int32_t i) {
            FinePoint f;
            try {
                f = GridMetric2D::WorldToFineD(&metric, WorldPointD{polygon.items[i].x, polygon.items[i].y});
            } catch (const KVS::EOverflow&) {
                // Both conversion failures leave as one exception type, so callers need not know
                // the metric's own.
                throw KVS::EFatal();
            } catch (const GTSR::Exeptions::EInvalidParam&) {
                throw KVS::EFatal();
            }
            return KVG::IntPoint2{f.U, f.V};
        });
    }
    // Rings may overlap one another (the overlaps cancel), but a ring whose
    // own edges cross bounds no area.
    if (KVG::FindRingCrossingItself(segments.items, segments.count, ringStarts.items, ringStarts.count).ring >= 0)
        throw KVS::EInternal();
    // Without segments exact stays empty, and so does the result.
    if (segments.count > 0)
        exact.Plain() =
            KVG::TriangulatePolygonsOnGrid(KVS::ArraySlice<KVG::IntSegment2>{0, segments.count, segments.items});
    KVS::AssignGenerated(result, exact.count, [&](AreaTriangle* slot, int32_t i) {
        float world[6];
        for (int v = 0; v < 3; ++v) {
            const KVG::IntPoint2 f = KVG::FineVertexToGrid(exact.items[i].V[v]);
            double x, y;
            // Fine coordinates divided by kFinePerCell are in cells, the unit GridToWorld takes;
            // rounding to float comes last.
            metric.GridToWorld(f.x * (1.0 / kFinePerCell), f.y * (1.0 / kFinePerCell), x, y);
            world[2 * v] = float(x);
            world[2 * v + 1] = float(y);
        }
        *slot = AreaTriangle{world[0], world[1], world[2], world[3], world[4], world[5]};
    });
    return result;
}
