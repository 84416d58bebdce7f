/*
 * Turns the rational triangles of a surface's cut cells into float world triangles in two passes.
 * The first pass checks every slice and counts the triangles, so the list can be allocated once at
 * its exact size; the second fills it and notes the range of items that belongs to each cut cell.
 */
#include "engine_inproc/cutmesh/CutCellWorldTriangles.h"

#include "base/Exceptions.h"
#include "engine/rift/SubCellGrid.h"

namespace InProcess {

namespace {

// Writes the items and the groups of `out` from the surface's cut cells.
void FillCutCellWorldTriangles(const FaultSurface& surface, CutCellWorldTriangle* items, KVS::IntPair* groups)
{
    const GridMetric2D& metric = *surface.metric;
    constexpr double kInverse = 1.0 / kFinePerCell;
    int32_t at = 0;
    for (int32_t x = 0; x < surface.cutCells.count; ++x) {
        const CutCell& cut = surface.cutCells.items[x];
        groups[x].first = at;
        for (const RationalTriangle2& t : cut.triangles) {
            float w[6];
            for (int v = 0; v < 3; ++v) {
                // The fraction is cut toward zero to whole fine units, so 7/2 gives 3 and -7/2
                // gives -3; kInverse then turns fine units into cells for the metric.
                const int32_t fx = TruncatedFine(t.V[v].X, t.V[v].W);
                const int32_t fy = TruncatedFine(t.V[v].Y, t.V[v].W);
                double wx, wy;
                metric.GridToWorld(fx * kInverse, fy * kInverse, wx, wy);
                w[2 * v] = float(wx);
                w[2 * v + 1] = float(wy);
            }
            items[at++] = CutCellWorldTriangle{w[0], w[1], w[2], w[3], w[4], w[5]};
        }
        // `at` runs on across cut cells: with 2, 0 and 3 triangles the groups are {0, 2}, {2, 2}
        // and {2, 5}.
        groups[x].second = at;
    }
}

} // namespace

CutCellTriangleList& CutCellWorldTriangles(const FaultSurface& surface, CutCellTriangleList& out)
{
    out.Clear();
    const SharedCutCells& cuts = surface.cutCells;
    if (cuts.count < 0 || (cuts.count > 0 && !cuts.items))
        throw KVS::ERange();
    // Summed in 64 bits so that the total cannot wrap before it is tested against INT32_MAX.
    int64_t total = 0;
    for (int32_t x = 0; x < cuts.count; ++x) {
        if (cuts.items[x].triangles.count < 0 || (cuts.items[x].triangles.count > 0 && !cuts.items[x].triangles.items))
            throw KVS::ERange();
        total += cuts.items[x].triangles.count;
    }
    if (total > INT32_MAX)
        throw KVS::EOverflow();
    if (cuts.count > 0 && !surface.metric)
        throw KVS::EInvalidPtr();
    out.Assign(int32_t(total), cuts.count, [&](CutCellWorldTriangle* items, KVS::IntPair* groups) {
        FillCutCellWorldTriangles(surface, items, groups);
    });
    return out;
}

} // namespace InProcess
