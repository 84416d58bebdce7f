#include "engine_gen1/problems/ApproximateSurface.h"

#include <climits>
#include <cmath>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/faults/SpacingTriangulation.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/meshes/MeshExactOps.h"
#include "engine_gen1/problems/FaultPartPairs.h"
#include "engine_gen1/problems/SurfaceLimits.h"
#include "engine_gen1/problems/SurfacePointData.h"
#include "engine_gen1/problems/SurfaceProblem.h"
#include "engine_gen1/solver/LsqSolver.h"

namespace TSRO {

namespace {

// An element matrix that the weights made infinite or NaN cannot enter the
// system: the fit is refused as unsolvable the first time it would be used.
class CheckedElement {
public:
    double* Out() noexcept { return e_; }
    const double* Use()
    {
        if (!checked_) {
            for (int32_t k = 0; k < 81; ++k)
                if (!std::isfinite(e_[k]))
                    throw SOLV::ECalcImpossible();
            checked_ = true;
        }
        return e_;
    }

private:
    double e_[81];
    bool checked_ = false;
};

// The unknown of stencil position k of a part acting on a cell.
SheetRef PartUnknown(const SurfaceProblem& problem, CellPair cell, const int32_t* numbers, int32_t k)
{
    const int32_t i = cell.row + k / 3, j = cell.col + k % 3;
    return SheetRef{i, j, numbers[k] - problem.NodeIds(i, j).first};
}

// E over the difference of two parts' coefficient sets acting on one cell.
void AddDifferenceEnergy(SurfaceProblem& problem, const double e[81], CellPair cell, const int32_t* p,
                         const int32_t* q)
{
    for (int32_t a = 0; a < 9; ++a) {
        const SheetRef pa = PartUnknown(problem, cell, p, a), qa = PartUnknown(problem, cell, q, a);
        for (int32_t b = 0; b < 9; ++b) {
            const SheetRef pb = PartUnknown(problem, cell, p, b), qb = PartUnknown(problem, cell, q, b);
            const double v = e[9 * a + b];
            problem.AddMatrixEntry(qa, qb, v);
            problem.AddMatrixEntry(pa, pb, v);
            problem.AddMatrixEntry(pa, qb, -v);
            problem.AddMatrixEntry(qa, pb, -v);
        }
    }
}

struct GroupList {
    KVS::DynArray<RelativeLayerGroup> items{};
    ~GroupList()
    {
        KVS::FreeEach(items, [](RelativeLayerGroup& g) noexcept { g.~RelativeLayerGroup(); });
    }
};

} // namespace

void SolveSurfaceProblem(TsroSurfaceField& field, CellPair cellLow, CellPair cellHigh, CellPair nodeLow,
                         CellPair nodeHigh, const TsroSurface& surface, const TsroSurfaceWeights& weights,
                         StageProgress& progress, double from, double to)
{
    if (!field.pieces || field.pieces != surface.pieces || field.coefficients.count != surface.CoefficientCount() ||
        cellLow.row < surface.cellLow.row || cellLow.col < surface.cellLow.col ||
        cellHigh.row > surface.cellHigh.row || cellHigh.col > surface.cellHigh.col)
        throw KVS::EInternal();
    const KVG::FaultCellPieces& pieces = *surface.pieces;
    const KVG::FaultCellIncidence& incidence = *surface.incidence;

    // Limit sources.
    KVS::OwnedRecordArray<AreaLimitRegion> upperAreas, lowerAreas;
    for (const KVG::GridAreaLayer& area : surface.limitAreas) {
        if (area.triangles.count <= 0 || AreaLimitCells(surface, area).Empty())
            continue;
        KVS::OwnedRecord<AreaLimitRegion> region;
        BuildAreaLimitRegion(*region, surface, area);
        KVS::Append(area.flag ? upperAreas : lowerAreas, *region);
        region.Release();
    }
    KVS::OwnedArray<LimitPointRecord> upperPoints, lowerPoints;
    for (const KVG::GridPointLayer& layer : surface.limitPointLayers)
        CollectLimitPoints(surface, layer, upperPoints, lowerPoints);
    SurfaceLimitSources sources;
    sources.upperAreas = {0, upperAreas.count, upperAreas.items};
    sources.upperPoints = {0, upperPoints.count, upperPoints.items};
    sources.lowerAreas = {0, lowerAreas.count, lowerAreas.items};
    sources.lowerPoints = {0, lowerPoints.count, lowerPoints.items};
    sources.tolerance = surface.tolerance;
    sources.clampAfterSolve = surface.clampAfterSolve != 0;
    SurfaceProblem problem(field, field.coefficients.items, nodeLow, nodeHigh, sources);

    // Which cell each part acts on, which part each piece belongs to.
    const KVS::OwnedExactArray<int32_t> pieceParts = PiecePartTable(incidence, pieces);

    const float step = surface.metric->step;
    CheckedElement e1, e2, e3;
    SmoothingElementMatrix(e1.Out(), weights, 1.0f, 0.0f, surface.curvatureFactor, step, surface.anisotropy);
    SmoothingElementMatrix(e2.Out(), weights, 1.0f, 0.01f, surface.curvatureFactor, step, surface.anisotropy);
    SmoothingElementMatrix(e3.Out(), weights, weights.w[6], 0.0f, surface.curvatureFactor, step,
                           surface.anisotropy);

    for (int32_t i = cellLow.row; i < cellHigh.row; ++i)
        for (int32_t j = cellLow.col; j < cellHigh.col; ++j) {
            const CellPair cell{i, j};
            const KVS::IntPair parts = pieces.cellParts.rows[i - surface.cellLow.row][j - surface.cellLow.col];
            for (int32_t p = parts.first; p < parts.second; ++p) {
                const double* E1 = e1.Use();
                const int32_t* ids = KVG::PartStencil(pieces, p);
                for (int32_t a = 0; a < 9; ++a) {
                    const SheetRef ua = PartUnknown(problem, cell, ids, a);
                    for (int32_t b = 0; b < 9; ++b)
                        problem.AddMatrixEntry(ua, PartUnknown(problem, cell, ids, b), E1[9 * a + b]);
                }
            }
            for (int32_t p = parts.first; p < parts.second; ++p)
                for (int32_t q = p + 1; q < parts.second; ++q) {
                    const int32_t *a = KVG::PartStencil(pieces, p), *b = KVG::PartStencil(pieces, q);
                    bool shared = false;
                    for (int32_t k = 0; k < 9 && !shared; ++k)
                        shared = a[k] == b[k];
                    if (shared)
                        AddDifferenceEnergy(problem, e2.Use(), cell, a, b);
                }
        }

    // Coupling across the faults whose flag allows it.
    KVS::OwnedArray<FaultPartPair> pairs;
    const int32_t R = surface.CellRows(), C = surface.CellColumns();
    for (int32_t k = 0; k < pieces.faultCellRanges.itemCount; ++k) {
        const KVG::FaultRef ref = KVG::FaultOfNumber(incidence.entries, k);
        const KVG::FaultNetwork* network = incidence.entries.items[ref.entry].network;
        if (!network || ref.fault >= network->faultFlags.count)
            throw KVS::EInternal();
        if (network->faultFlags.items[ref.fault] != 0)
            continue;
        const KVG::CellRange range = pieces.faultCellRanges.items[k];
        const int32_t r0 = std::max(range.start.rows, cellLow.row - surface.cellLow.row);
        const int32_t r1 = std::min(range.end.rows, cellHigh.row - surface.cellLow.row);
        const int32_t c0 = std::max(range.start.columns, cellLow.col - surface.cellLow.col);
        const int32_t c1 = std::min(range.end.columns, cellHigh.col - surface.cellLow.col);
        CollectFaultPartPairs(pairs, incidence, pieces, pieceParts.items, k, surface.cellLow, std::max(r0, 0),
                              std::min(r1, R), std::max(c0, 0), std::min(c1, C));
        for (const FaultPartPair& pair : pairs)
            AddDifferenceEnergy(problem, e3.Use(), pair.cell, KVG::PartStencil(pieces, pair.first),
                                KVG::PartStencil(pieces, pair.second));
    }

    // Data.
    GroupList relative;
    SurfaceDataContext context{surface, weights, problem, relative.items};
    for (const KVG::GridValueLayer& layer : surface.valueLayers)
        AddValuePointLayer(context, layer);
    for (const KVG::GridNamedValueLayer& layer : surface.relativeLayers)
        AddRelativePointLayer(context, layer);

    LsqSolver solver;
    SolveSurface(problem, static_cast<ActiveSetInterface<MultiCellProblem>&>(solver), true, progress, from, to,
                 field.coefficients.items);

    KVS::FreeEach(field.relativeShifts, [](RelativeShift& s) noexcept { s.~RelativeShift(); });
    field.relativeShifts = {};
    for (const RelativeLayerGroup& g : relative.items)
        KVS::Append(field.relativeShifts, RelativeShift{g.name, problem.GroupRowValue(g.group, 0)});
}

TsroSurfaceField ApproximateSurface(const TsroSurface& surface, StageProgress& progress, double from, double to)
{
    TsroSurfaceWeights weights = surface.weights;
    if (weights.w[2] == 0.0f) {
        KVG::SpacingTriangulation spacing;
        spacing.Init(surface.box, *surface.metric);
        for (const KVG::GridValueLayer& layer : surface.valueLayers)
            for (const KVG::GridValuePoint& p : layer.points)
                spacing.Insert(KVG::IntPoint2{p.X, p.Y});
        weights.w[2] = spacing.Mean();
    }
    TsroSurfaceField field(surface, 0.0f);
    SolveSurfaceProblem(field, surface.cellLow, surface.cellHigh, surface.NodeLow(), surface.NodeHigh(), surface,
                        weights, progress, from, to);
    return field;
}

} // namespace TSRO
