/*
 * Fits a surface by filling one least-squares system and solving it once under thickness and area
 * limits. ApproximateSurface settles the weights and makes the field, then SolveSurfaceProblem
 * gathers the limits, adds the smoothing, coupling and point data to a SurfaceProblem, and hands
 * that to the solver, which fills the field's coefficients. Limits and fault pairs have to be
 * collected first, because the problem is constructed from them. The shifts of relative layers are
 * rows of the same system, so they are read back after the solve.
 */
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
    // Out() has to be filled before the first call. The check runs here and not when the matrix is
    // built, so weights that spoil a matrix no cell or pair needs do not stop the fit.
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
    // The nine positions run row by row over a 3 x 3 block of nodes: k = 5 gives row + 1, col + 2.
    // The stencil holds global coefficient numbers, while a SheetRef wants the number within its
    // node, so the node's first id is subtracted: number 42 at a node whose ids start at 40 is
    // sheet 2.
    const int32_t i = cell.row + k / 3, j = cell.col + k % 3;
    return SheetRef{i, j, numbers[k] - problem.NodeIds(i, j).first};
}

// E over the difference of two parts' coefficient sets, each acting on its
// own cell: the same cell for two parts of a cut cell, two neighbouring
// cells for the parts of a fault that runs along their common side.
void AddDifferenceEnergy(SurfaceProblem& problem, const double e[81], CellPair pCell, const int32_t* p,
                         CellPair qCell, const int32_t* q)
{
    for (int32_t a = 0; a < 9; ++a) {
        const SheetRef pa = PartUnknown(problem, pCell, p, a), qa = PartUnknown(problem, qCell, q, a);
        for (int32_t b = 0; b < 9; ++b) {
            const SheetRef pb = PartUnknown(problem, pCell, p, b), qb = PartUnknown(problem, qCell, q, b);
            // Expands (q - p)' E (q - p) into its four blocks: plus for qq and pp, minus for the
            // two mixed ones. Where p and q hold the same coefficient at position a, the plus and
            // minus entries of that row cancel, so a shared coefficient adds no energy.
            const double v = e[9 * a + b];
            problem.AddMatrixEntry(qa, qb, v);
            problem.AddMatrixEntry(pa, pb, v);
            problem.AddMatrixEntry(pa, qb, -v);
            problem.AddMatrixEntry(qa, pb, -v);
        }
    }
}

// Destroys the collected groups on each way out of the fit, including a throw from the data or
// solve steps.
struct GroupList {
    KVS::DynArray<RelativeLayerGroup> items{};
    ~GroupList()
    {
        KVS::FreeEach(items, [](RelativeLayerGroup& g) noexcept { g.~RelativeLayerGroup(); });
    }
};

} // namespace

void AddFaultCoupling(SurfaceProblem& problem, const TsroSurfacePart& surface,
                      const KVS::DynArray<FaultPartPair>& pairs, const double e[81])
{
    const KVG::FaultCellPieces& pieces = *surface.pieces;
    for (const FaultPartPair& pair : pairs)
        AddDifferenceEnergy(problem, e, pair.firstCell, KVG::PartStencil(pieces, pair.first), pair.secondCell,
                            KVG::PartStencil(pieces, pair.second));
}

void SolveSurfaceProblem(TsroSurfaceField& field, CellPair cellLow, CellPair cellHigh, CellPair nodeLow,
                         CellPair nodeHigh, const TsroSurface& surface, const TsroSurfaceWeights& weights,
                         StageProgress& progress, double from, double to)
{
    // The field must use the very same piece tables as the surface, not equal copies, and have one
    // value per coefficient. The cell window must lie within the surface's, since cellParts is
    // indexed below relative to surface.cellLow.
    if (!field.pieces || field.pieces != surface.pieces || field.coefficients.count != surface.CoefficientCount() ||
        cellLow.row < surface.cellLow.row || cellLow.col < surface.cellLow.col ||
        cellHigh.row > surface.cellHigh.row || cellHigh.col > surface.cellHigh.col)
        throw KVS::EInternal();
    const KVG::FaultCellPieces& pieces = *surface.pieces;

    // Limit sources.
    KVS::OwnedRecordArray<AreaLimitRegion> upperAreas, lowerAreas;
    for (const KVG::GridAreaLayer& area : surface.limitAreas) {
        if (area.triangles.count <= 0 || AreaLimitCells(surface, area).Empty())
            continue;
        KVS::OwnedRecord<AreaLimitRegion> region;
        BuildAreaLimitRegion(*region, surface, area);
        KVS::Append(area.flag ? upperAreas : lowerAreas, *region);
        // The array now holds the region, so the local owner lets go of it; otherwise it would be
        // destroyed twice. Until the append succeeds, the local owner still cleans up.
        region.Release();
    }
    KVS::OwnedArray<LimitPointRecord> upperPoints, lowerPoints;
    for (const KVG::GridPointLayer& layer : surface.limitPointLayers)
        CollectLimitPoints(surface, layer, upperPoints, lowerPoints);
    // The sources point into the four arrays above without owning them, so those arrays must be
    // complete here and must not grow while the problem is in use.
    SurfaceLimitSources sources;
    sources.upperAreas = {0, upperAreas.count, upperAreas.items};
    sources.upperPoints = {0, upperPoints.count, upperPoints.items};
    sources.lowerAreas = {0, lowerAreas.count, lowerAreas.items};
    sources.lowerPoints = {0, lowerPoints.count, lowerPoints.items};
    sources.tolerance = surface.tolerance;
    sources.clampAfterSolve = surface.clampAfterSolve != 0;
    // The parts tied across the faults; a pair of neighbouring cells needs
    // the wider band.
    KVS::OwnedArray<FaultPartPair> pairs;
    CollectCoupledPartPairs(pairs, surface, cellLow, cellHigh);
    SurfaceProblem problem(field, field.coefficients.items, nodeLow, nodeHigh, sources, CouplingReach(pairs));

    const float step = surface.metric->step;
    // The matrices depend on the weights and grid step but not on the cell, so one of each kind
    // serves the whole window: e1 inside a part, e2 between parts of one cell, e3 across faults.
    CheckedElement e1, e2, e3;
    SmoothingElementMatrix(e1.Out(), weights, 1.0f, 0.0f, surface.curvatureFactor, step, surface.anisotropy);
    SmoothingElementMatrix(e2.Out(), weights, 1.0f, 0.01f, surface.curvatureFactor, step, surface.anisotropy);
    SmoothingElementMatrix(e3.Out(), weights, weights.w[6], 0.0f, surface.curvatureFactor, step,
                           surface.anisotropy);

    for (int32_t i = cellLow.row; i < cellHigh.row; ++i)
        for (int32_t j = cellLow.col; j < cellHigh.col; ++j) {
            const CellPair cell{i, j};
            const KVS::IntPair parts = pieces.cellParts.rows[i - surface.cellLow.row][j - surface.cellLow.col];
            // The part range is half open. An uncut cell with one part gets its smoothing here and
            // has no pair for the loop below.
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
                    // Both stencils cover the same nodes, so comparing equal positions is enough
                    // to find a common coefficient. Parts without one stay untied here and can be
                    // joined only through the fault pairs.
                    for (int32_t k = 0; k < 9 && !shared; ++k)
                        shared = a[k] == b[k];
                    if (shared)
                        AddDifferenceEnergy(problem, e2.Use(), cell, a, cell, b);
                }
        }

    // Coupling across the faults whose flag allows it.
    if (pairs.count > 0)
        AddFaultCoupling(problem, surface, pairs, e3.Use());

    // Data.
    GroupList relative;
    // The relative layers record their groups in relative.items while adding rows; the list is
    // read after the solve to find each layer's shift.
    SurfaceDataContext context{surface, weights, problem, relative.items};
    for (const KVG::GridValueLayer& layer : surface.valueLayers)
        AddValuePointLayer(context, layer);
    for (const KVG::GridNamedValueLayer& layer : surface.relativeLayers)
        AddRelativePointLayer(context, layer);

    LsqSolver solver;
    SolveSurface(problem, static_cast<ActiveSetInterface<MultiCellProblem>&>(solver), true, progress, from, to,
                 field.coefficients.items);

    // Shifts left from an earlier fit of this field are destroyed and the array is emptied before
    // the new ones go in, so repeated fits do not pile up entries.
    KVS::FreeEach(field.relativeShifts, [](RelativeShift& s) noexcept { s.~RelativeShift(); });
    field.relativeShifts = {};
    for (const RelativeLayerGroup& g : relative.items)
        KVS::Append(field.relativeShifts, RelativeShift{g.name, problem.GroupRowValue(g.group, 0)});
}

TsroSurfaceField ApproximateSurface(const TsroSurface& surface, StageProgress& progress, double from, double to)
{
    // The surface is const and keeps its own weight of 0; the replacement lives in this copy,
    // which is what the solve receives.
    TsroSurfaceWeights weights = surface.weights;
    if (weights.w[2] == 0.0f) {
        KVG::SpacingTriangulation spacing;
        spacing.Init(surface.box, *surface.metric);
        // Points of all value layers go into one triangulation, so the mean is taken over them
        // together. Relative layers and limit points have no influence on it.
        for (const KVG::GridValueLayer& layer : surface.valueLayers)
            for (const KVG::GridValuePoint& p : layer.points)
                spacing.Insert(KVG::IntPoint2{p.X, p.Y});
        weights.w[2] = spacing.Mean();
    }
    TsroSurfaceField field(surface, 0.0f);
    // Passes the surface's full cell and node windows, so the whole field is fitted in one go.
    SolveSurfaceProblem(field, surface.cellLow, surface.cellHigh, surface.NodeLow(), surface.NodeHigh(), surface,
                        weights, progress, from, to);
    return field;
}

} // namespace TSRO
