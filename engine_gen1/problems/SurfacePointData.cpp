/*
 * Turns point and area data into terms, rows and limit records for a surface problem. Each point
 * that passes the filters goes through LocateSurfacePoint, which gives its cell part, its nine
 * basis weights and the sheet of each of its nine unknowns. The value layers feed these to the
 * normal equations and, where a layer asks for it, to exact rows in a group. The limit functions
 * do not touch the problem: they only collect records and node masks, which the problem's
 * constructor takes in later.
 */
#include "engine_gen1/problems/SurfacePointData.h"

#include <algorithm>
#include <cmath>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/faults/SharedFaultOps.h"
#include "engine_gen1/meshes/CellPartStencils.h"

namespace TSRO {

namespace {

constexpr int32_t kSide = KVG::kFineCellSide;

// The 64-bit argument lets callers add or subtract a step near the ends of the int32_t range
// without overflow before the value is cut back.
int32_t Clamp(int64_t v, int32_t lo, int32_t hi) noexcept
{
    return int32_t(std::min<int64_t>(std::max<int64_t>(v, lo), hi));
}

} // namespace

void QuadraticStencilWeights(double tx, double ty, double phi[9]) noexcept
{
    // These are the three quadratic B-spline pieces over one cell, and they add up to 1 for every
    // t. At t = 0 they are 0.5, 0.5, 0; at t = 0.5 they are 0.125, 0.75, 0.125; at t = 1 they are
    // 0, 0.5, 0.5.
    const double bx[3] = {0.5 - tx + 0.5 * tx * tx, tx + 0.5 - tx * tx, 0.5 * tx * tx};
    const double by[3] = {0.5 - ty + 0.5 * ty * ty, ty + 0.5 - ty * ty, 0.5 * ty * ty};
    for (int32_t k = 0; k < 9; ++k)
        phi[k] = by[k / 3] * bx[k % 3];
}

SurfacePointLocation LocateSurfacePoint(const TsroSurfacePart& surface, const KVG::IntPoint3& p)
{
    if (!surface.pieces || !surface.incidence || !InSurfaceBox(surface, p.x, p.y) || surface.CellRows() <= 0 ||
        surface.CellColumns() <= 0)
        throw KVS::ERange();
    const KVG::IntBox3& box = surface.box;
    // Taking 1 off before the division puts a grid-line point into the lower cell: at minX + kSide
    // the offset is kSide - 1, which gives column 0. At minX itself the clamp brings the offset
    // back to 0.
    const int32_t c = (Clamp(int64_t(p.x) - 1, box.minX, box.maxX) - box.minX) / kSide;
    const int32_t r = (Clamp(int64_t(p.y) - 1, box.minY, box.maxY) - box.minY) / kSide;
    SurfacePointLocation at{};
    at.cell = CellPair{surface.cellLow.row + r, surface.cellLow.col + c};
    // The local coordinate is measured from the absolute cell number times the cell side, so the
    // box's low corner has to lie on that same grid.
    at.tx = double(int64_t(p.x) - int64_t(at.cell.col) * kSide) / double(kSide);
    at.ty = double(int64_t(p.y) - int64_t(at.cell.row) * kSide) / double(kSide);
    QuadraticStencilWeights(at.tx, at.ty, at.phi);
    const KVG::FaultCellPieces& pieces = *surface.pieces;
    const KVS::IntPair parts = pieces.cellParts.rows[r][c];
    at.part = -1;
    for (int32_t part = parts.first; part < parts.second && at.part < 0; ++part) {
        // A part with an empty piece list takes the point without a geometric test, so the order
        // of the parts decides who gets a point that several could hold.
        const KVS::IntPair list = pieces.partPieces.groups[part];
        if (list.first == list.second ||
            KVG::CellPiecesContainPoint(*surface.incidence,
                                        KVS::ArraySlice<const int32_t>{list.first, list.second, pieces.partPieces.items},
                                        p))
            at.part = part;
    }
    if (at.part < 0)
        throw KVS::EInternal();
    const int32_t* numbers = KVG::PartStencil(pieces, at.part);
    // PartStencil gives surface-wide coefficient numbers; taking off the node's first number
    // leaves the sheet index that SheetRef expects. Nodes and cells count from the same low corner
    // here, so cell (r, c) uses nodes r to r + 2 and c to c + 2.
    for (int32_t k = 0; k < 9; ++k)
        at.sheets[k] = numbers[k] - pieces.coefficientIds.rows[r + k / 3][c + k % 3].first;
    return at;
}

namespace {

SheetRef Unknown(const SurfacePointLocation& at, int32_t k) noexcept
{
    return SheetRef{at.cell.row + k / 3, at.cell.col + k % 3, at.sheets[k]};
}

// The point's terms H (f - value)^2 in the normal equations.
void AddPointTerms(SurfaceProblem& problem, const SurfacePointLocation& at, double h, double value)
{
    // Both orders of every pair are added, 81 entries in all, because AddMatrixEntry fills only
    // the block of the row it is given. Rows and columns outside the window are sorted out there.
    for (int32_t a = 0; a < 9; ++a) {
        const SheetRef ra = Unknown(at, a);
        for (int32_t b = 0; b < 9; ++b)
            problem.AddMatrixEntry(ra, Unknown(at, b), h * at.phi[a] * at.phi[b]);
        problem.AddRightHandSide(ra, h * value * at.phi[a]);
    }
}

bool Usable(const TsroSurfacePart& surface, const KVG::GridValuePoint& q) noexcept
{
    // The box test has to come before LocateSurfacePoint, which throws for a point outside.
    return InSurfaceBox(surface, q.X, q.Y) && std::isfinite(q.value) && std::isfinite(q.weight);
}

} // namespace

void AddValuePointLayer(SurfaceDataContext& context, const KVG::GridValueLayer& layer)
{
    int32_t group = -1;
    for (int32_t n = 0; n < layer.points.count; ++n) {
        const KVG::GridValuePoint& q = layer.points.items[n];
        if (!Usable(context.surface, q))
            continue;
        const SurfacePointLocation at = LocateSurfacePoint(context.surface, KVG::IntPoint3{q.X, q.Y, q.Z});
        // The weight acts squared: a layer factor of 0.5 and a point weight of 4 give e = 2 and h
        // = 4.
        const double e = double(context.weights.w[3]) * double(q.weight);
        AddPointTerms(context.problem, at, e * e, q.value);
        if (layer.interpolate) {
            if (group < 0)
                group = context.problem.NewGroup();
            // The exact row comes on top of the least-squares terms. Coupling 0 means that it
            // involves no shift.
            context.problem.AddStencilGroupRow(group, at.cell, at.sheets, at.phi, 0.0, q.value);
        }
    }
}

// Minimises the sum of h (f + s - value)^2 over the coefficients and the shift s. The derivative
// by s is one equation, sums · c + weightSum · s = valueSum, which is gathered over the points and
// added as a dense row. For two points of h = 1 with values 12 and 14 over a level surface at 10,
// it reads 20 + 2 s = 26, so s = 3.
void AddRelativePointLayer(SurfaceDataContext& context, const KVG::GridNamedValueLayer& layer)
{
    SurfaceProblem& problem = context.problem;
    const int32_t count = context.surface.CoefficientCount();
    KVS::OwnedExactArray<double> sums;
    KVS::AssignRepeated(sums, count, 0.0);
    double weightSum = 0.0, valueSum = 0.0;
    int32_t used = 0;
    for (int32_t n = 0; n < layer.points.count; ++n) {
        const KVG::GridValuePoint& q = layer.points.items[n];
        if (!Usable(context.surface, q))
            continue;
        const SurfacePointLocation at = LocateSurfacePoint(context.surface, KVG::IntPoint3{q.X, q.Y, q.Z});
        const double e = double(context.weights.w[3]) * double(q.weight);
        const double h = e * e;
        AddPointTerms(problem, at, h, q.value);
        for (int32_t k = 0; k < 9; ++k)
            sums.items[problem.FlatId(Unknown(at, k))] += h * at.phi[k];
        weightSum += h;
        valueSum += h * q.value;
        ++used;
    }
    if (used == 0)
        return;
    const int32_t g = problem.NewGroup();
    KVS::Append(context.relativeGroups, RelativeLayerGroup{layer.name, g});
    // This must be the group's first row, since the couplings of later rows refer to row 0 as the
    // shift.
    problem.AddDenseGroupRow(g, sums.items, weightSum, valueSum);
    if (!layer.interpolate)
        return;
    for (int32_t n = 0; n < layer.points.count; ++n) {
        const KVG::GridValuePoint& q = layer.points.items[n];
        if (!Usable(context.surface, q))
            continue;
        const SurfacePointLocation at = LocateSurfacePoint(context.surface, KVG::IntPoint3{q.X, q.Y, q.Z});
        // Coupling 1 adds the shift once, so the row reads f + s = value.
        problem.AddStencilGroupRow(g, at.cell, at.sheets, at.phi, 1.0, q.value);
    }
}

void CollectLimitPoints(const TsroSurfacePart& surface, const KVG::GridPointLayer& layer,
                        KVS::DynArray<LimitPointRecord>& upper, KVS::DynArray<LimitPointRecord>& lower)
{
    for (int32_t n = 0; n < layer.points.count; ++n) {
        const KVG::GridFlagPoint& q = layer.points.items[n];
        if (!InSurfaceBox(surface, q.X, q.Y) || !std::isfinite(q.value))
            continue;
        const SurfacePointLocation at = LocateSurfacePoint(surface, KVG::IntPoint3{q.X, q.Y, q.Z});
        // The local coordinates are kept unrounded because MergePoints later compares them for
        // equality to find points at the same place.
        const LimitPointRecord record{at.cell, at.part, at.tx, at.ty, q.value};
        KVS::Append(q.flag ? upper : lower, record);
    }
}

AreaCellRange AreaLimitCells(const TsroSurfacePart& surface, const KVG::GridAreaLayer& area)
{
    if (area.triangles.count <= 0)
        throw KVS::ERange();
    int32_t xMin = INT32_MAX, yMin = INT32_MAX, xMax = INT32_MIN, yMax = INT32_MIN;
    for (const KVG::IntTriangle2& t : area.triangles)
        for (const KVG::IntPoint2& v : {t.A, t.B, t.C}) {
            xMin = std::min(xMin, v.x);
            xMax = std::max(xMax, v.x);
            yMin = std::min(yMin, v.y);
            yMax = std::max(yMax, v.y);
        }
    const KVG::IntBox3& b = surface.box;
    AreaCellRange range{};
    range.rowFirst = (Clamp(int64_t(yMin) - 1, b.minY, b.maxY) - b.minY) / kSide;
    // The end reaches one cell past a grid line that the box touches: with minY = 0, a triangle
    // from kSide to 2 kSide gives rows 0 to 2, end 3, if the window is large enough. For an area
    // wholly beyond one side of the window both ends clamp to the same edge and the range is
    // empty.
    range.rowEnd = (Clamp(int64_t(yMax) + kSide, b.minY, b.maxY) - b.minY) / kSide;
    range.colFirst = (Clamp(int64_t(xMin) - 1, b.minX, b.maxX) - b.minX) / kSide;
    range.colEnd = (Clamp(int64_t(xMax) + kSide, b.minX, b.maxX) - b.minX) / kSide;
    return range;
}

void BuildAreaLimitRegion(AreaLimitRegion& out, const TsroSurfacePart& surface, const KVG::GridAreaLayer& area)
{
    out.Release();
    out.value = area.weight;
    // A quadratic cell needs three nodes each way, so there are two more node rows and columns
    // than cells. BuildLimits refuses a mask of another size.
    const int32_t nodeRows = surface.CellRows() + 2, nodeCols = surface.CellColumns() + 2;
    const AreaCellRange range = AreaLimitCells(surface, area);
    KVS::OwnedExactArray<uint8_t> mask;
    KVS::AssignRepeated(mask, nodeRows * nodeCols, uint8_t(0));
    const KVG::IntBox3& b = surface.box;
    for (int32_t i = range.rowFirst; i < range.rowEnd; ++i)
        for (int32_t j = range.colFirst; j < range.colEnd; ++j) {
            const KVG::IntPoint2 centre{b.minX + j * kSide + kSide / 2, b.minY + i * kSide + kSide / 2};
            bool inside = false;
            for (int32_t t = 0; t < area.triangles.count && !inside; ++t)
                inside = area.triangles.items[t].ContainsPoint(centre);
            if (!inside)
                continue;
            const KVS::IntPair ids = surface.pieces->coefficientIds.rows[i][j];
            if (ids.second <= ids.first)
                continue;
            // Neighbouring cells share nodes, so a node is marked as soon as one of its cells
            // counts. With 10 node columns, cell (1, 2) marks 12 to 14, 22 to 24 and 32 to 34.
            for (int32_t k = 0; k < 9; ++k)
                mask.items[(i + k / 3) * nodeCols + (j + k % 3)] = 1;
        }
    out.mask = mask.Release();
}

} // namespace TSRO
