/*
 * Fits all surfaces of one package level in a single least-squares solve, then fills in the
 * members between them. ApproximatePackage gives the result one entry per member, builds the
 * weight matrix T from the similarities and hands both to SolveLevel, which assembles pinch-outs,
 * smoothing, fault coupling and data points into a PackageProblem over the result's coefficient
 * arrays. With the surfaces solved, nested packages are fitted recursively between their nearest
 * surfaces above and below, and strata are built from the same two. The stack shared by the
 * recursion holds the results of the enclosing packages, innermost first.
 */
#include "engine_gen1/problems/ApproximatePackage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/meshes/MeshExactOps.h"
#include "engine_gen1/problems/FaultPartPairs.h"
#include "engine_gen1/problems/PackageLimits.h"
#include "engine_gen1/problems/PackageProblem.h"
#include "engine_gen1/problems/SmoothingElementMatrix.h"
#include "engine_gen1/problems/SurfacePointData.h"
#include "engine_gen1/solver/LsqSolver.h"

namespace TSRO {

namespace {

// Side of a grid cell in fine units: cell n starts at n * 15360 and its centre lies 7680 further
// on.
constexpr int32_t kCellSide = 15360;

// The sum of one side's gaps through a nested package: a surface adds the
// pending value and its gap, a nested package raises the pending value to
// its own sum; what is pending after the last surface of the side is
// dropped. Both sides are summed in member order, as the package engine
// of the computation server sums them.
double SumMemberGaps(const TsroPackage& p, bool previousSide)
{
    // Neighbouring nested packages lie side by side in the gap sense: the larger sum counts, not
    // the total. Surface gap 2, nested sums 5 and 3, surface gap 1 give 2 + (max(5, 3) + 1) = 8. A
    // package without surfaces sums to 0.
    double sum = 0.0, pending = 0.0;
    for (int32_t k = 0; k < p.MemberCount(); ++k) {
        const TsroPackageMember& m = p.members.items[k];
        if (m.kind == kPackageSurface) {
            const auto& surface = *static_cast<const TsroPackageSurface*>(m.item);
            sum += pending + (previousSide ? surface.previousGap : surface.nextGap);
            pending = 0.0;
        } else if (m.kind == kPackageNested) {
            pending = std::max(pending, SumMemberGaps(*static_cast<const TsroPackage*>(m.item), previousSide));
        }
    }
    return sum;
}

// The room surface m needs towards its next surface on one side, where above means towards smaller
// member indices. The walk stops at the first surface and takes the largest sum among the nested
// packages passed on the way; strata add nothing. With nested sums 3 and 5 in between and an own
// gap of 2 the result is 7. The neighbouring surface's own gap is not added here.
double GapTowards(const TsroPackage& d, int32_t m, bool above)
{
    const TsroPackageSurface& own = d.SurfaceAt(m);
    double g = 0.0;
    for (int32_t k = above ? m - 1 : m + 1; k >= 0 && k < d.MemberCount(); k += above ? -1 : 1) {
        const TsroPackageMember& e = d.members.items[k];
        if (e.kind == kPackageSurface)
            break;
        if (e.kind == kPackageNested)
            g = std::max(g, SumMemberGaps(*static_cast<const TsroPackage*>(e.item), above));
    }
    return g + (above ? own.previousGap : own.nextGap);
}

// What the steps of one level's fit share. It holds references and plain pointers, so the
// definition, the result and the bounding surfaces must outlive it. Either bounding surface may be
// null, which means the level is open on that side.
struct LevelContext {
    const TsroPackage& definition;
    TsroPackageField& result;
    const TsroSurfaceField* lowerSurface;
    float lowerGap;
    const TsroSurfaceField* upperSurface;
    float upperGap;
    // A row is the position of a surface among the surfaces of the level, counted from the top.
    // Rows number the layers of the problem, while members also count nested packages and strata.
    std::vector<int32_t> rowToMember;
    // INT32_MAX for a member that is not a surface, so a comparison with the row count rejects it.
    std::vector<int32_t> memberToRow;
    // Row-major: T[a * rows + b] weighs the likeness of surfaces a and b, T[a * rows + a] the
    // smoothness of surface a by itself.
    std::vector<double> T; // rows x rows
};

// Turns entry s of a part's 3 x 3 stencil into an unknown of the given layer. Entries run row by
// row, so s = 5 in cell (r, c) is node (r + 1, c + 2). The stencil stores coefficient ids;
// subtracting the id of the node's first sheet leaves the sheet's number at that node, which tells
// apart the coefficients a node has on different sides of a fault.
LayerSheetRef PartUnknown(const PackageProblem& p, int32_t r, int32_t c, const int32_t* stencil, int32_t s,
                          int32_t layer)
{
    const int32_t i = r + s / 3, j = c + s % 3;
    return LayerSheetRef{i, j, stencil[s] - p.CoefficientId(i, j, 0), layer};
}

// An element matrix that the weights made infinite or NaN cannot enter the
// system: the level is refused as unsolvable when it would be used.
void RequireFiniteElement(const double K[81])
{
    for (int32_t k = 0; k < 81; ++k)
        if (!std::isfinite(K[k]))
            throw SOLV::ECalcImpossible();
}

// The product fits in 32 bits up to cell 139810, which gives 2147481600; cell 139811 throws
// EOverflow.
int32_t FineOfCell(int32_t cell)
{
    int32_t v;
    if (KVS::MulInt32Checked(&v, cell, kCellSide))
        throw KVS::EOverflow();
    return v;
}

// Ties surfaces together where one pinches out. For each cell whose centre lies in a triangle of
// the area, the nine unknowns of each part of that cell are tied to the target: the surface
// bounding the level above or below, or another surface of the same level. Cells are taken whole,
// so the tied region follows the grid and not the triangle edges.
void AddPinchOuts(LevelContext& L, PackageProblem& p)
{
    const TsroSurfacePart& base = L.result;
    const KVG::FaultCellPieces& pieces = *base.pieces;
    const int32_t rows = int32_t(L.rowToMember.size());
    // Clamps a fine coordinate to the surface's box before dividing, so an area reaching far
    // outside the grid still gives a cell number that fits. The arguments are 64-bit because the
    // callers add a cell side to, or take 1 from, coordinates that may lie at the ends of the
    // 32-bit range.
    const auto cellOf = [](int64_t v, int32_t low, int32_t high, int32_t cellLow) {
        const int64_t c = std::clamp<int64_t>(v, low, high);
        return int32_t((c - low) / kCellSide) + cellLow;
    };
    for (int32_t r = 0; r < rows; ++r) {
        const TsroPackageSurface& s = L.definition.SurfaceAt(L.rowToMember[size_t(r)]);
        for (int32_t a = 0; a < s.pinchOuts.count; ++a) {
            const PinchOutArea& area = s.pinchOuts.items[a];
            // An area without triangles is passed over before its target is looked at, so its
            // target is not checked either.
            if (area.triangles.count == 0)
                continue;
            int32_t target;
            // INT_MIN and INT_MAX stand for the surfaces bounding the level above and below. Where
            // the level has no such surface there is nothing to tie to and the area is dropped,
            // whereas a target that is not a surface member of this package is an error.
            if (area.target == INT_MIN) {
                if (!L.upperSurface)
                    continue;
                target = INT_MIN;
            } else if (area.target == INT_MAX) {
                if (!L.lowerSurface)
                    continue;
                target = INT_MAX;
            } else if (area.target >= 0 && area.target < L.definition.MemberCount() &&
                       L.definition.KindAt(area.target) == kPackageSurface) {
                target = L.memberToRow[size_t(area.target)];
            } else {
                throw SOLV::EInvalidParam();
            }
            int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
            for (int32_t t = 0; t < area.triangles.count; ++t)
                for (const KVG::IntPoint2& v : {area.triangles.items[t].A, area.triangles.items[t].B,
                                                area.triangles.items[t].C}) {
                    x0 = std::min<int64_t>(x0, v.x), x1 = std::max<int64_t>(x1, v.x);
                    y0 = std::min<int64_t>(y0, v.y), y1 = std::max<int64_t>(y1, v.y);
                }
            // The cell range is widened and the centre test below decides. Taking 1 from the lower
            // bound includes the cell before one whose edge the area touches; adding a cell side
            // to the upper bound makes the end exclusive. With the box starting at 0 and cell 0, y
            // from 15360 to 20000 gives (15359 / 15360) = 0 and (35360 / 15360) = 2, thus cells 0
            // and 1.
            const int32_t rFirst = std::max(cellOf(y0 - 1, base.box.minY, base.box.maxY, base.cellLow.row), base.cellLow.row);
            const int32_t rEnd = std::min(cellOf(y1 + kCellSide, base.box.minY, base.box.maxY, base.cellLow.row), base.cellHigh.row);
            const int32_t cFirst = std::max(cellOf(x0 - 1, base.box.minX, base.box.maxX, base.cellLow.col), base.cellLow.col);
            const int32_t cEnd = std::min(cellOf(x1 + kCellSide, base.box.minX, base.box.maxX, base.cellLow.col), base.cellHigh.col);
            for (int32_t i = rFirst; i < rEnd; ++i)
                for (int32_t j = cFirst; j < cEnd; ++j) {
                    // Adding half a cell cannot overflow here: SolveLevel has already put the
                    // window's end cells through FineOfCell, and the centre of a cell before the
                    // end lies below the end's coordinate.
                    const KVG::IntPoint2 centre{FineOfCell(j) + kCellSide / 2, FineOfCell(i) + kCellSide / 2};
                    bool inside = false;
                    for (int32_t t = 0; t < area.triangles.count && !inside; ++t)
                        inside = area.triangles.items[t].ContainsPoint(centre);
                    if (!inside)
                        continue;
                    const KVS::IntPair parts = pieces.cellParts.rows[i - base.cellLow.row][j - base.cellLow.col];
                    for (int32_t part = parts.first; part < parts.second; ++part) {
                        const int32_t* stencil = KVG::PartStencil(pieces, part);
                        for (int32_t q = 0; q < 9; ++q) {
                            // Layer 0 serves merely to find node and sheet; both are the same in
                            // each layer, and the layers to be tied are given by r and target.
                            const LayerSheetRef u = PartUnknown(p, i, j, stencil, q, 0);
                            const SheetRef at{u.i, u.j, u.index};
                            if (target == INT_MIN)
                                p.PinchToUpper(at, r);
                            else if (target == INT_MAX)
                                p.PinchToLower(at, r);
                            else if (target != r)
                                p.MergePinchOut(at, std::min(r, target), std::max(r, target));
                        }
                    }
                }
        }
    }
}

// Adds the smoothing energy of each surface and of the differences between surfaces. An ordered
// pair (a, b) puts w K on block (a, a) and -w K on block (a, b); the pair (b, a) supplies the
// other half. With T[0][1] = T[1][0] = 2 the blocks are 2K, -2K, -2K, 2K, which is 2 (x0 - x1)' K
// (x0 - x1). This needs T symmetric, or the two cross blocks would differ. For a = b what is left
// is w K on the surface itself.
void AddSmoothing(LevelContext& L, PackageProblem& p, const double K[81])
{
    const TsroSurfacePart& base = L.result;
    const KVG::FaultCellPieces& pieces = *base.pieces;
    const int32_t rows = int32_t(L.rowToMember.size());
    for (int32_t a = 0; a < rows; ++a)
        for (int32_t b = 0; b < rows; ++b) {
            const double w = L.T[size_t(a) * rows + b];
            if (w == 0.0)
                continue;
            RequireFiniteElement(K);
            for (int32_t i = base.cellLow.row; i < base.cellHigh.row; ++i)
                for (int32_t j = base.cellLow.col; j < base.cellHigh.col; ++j) {
                    const KVS::IntPair parts = pieces.cellParts.rows[i - base.cellLow.row][j - base.cellLow.col];
                    for (int32_t part = parts.first; part < parts.second; ++part) {
                        const int32_t* st = KVG::PartStencil(pieces, part);
                        for (int32_t s = 0; s < 9; ++s) {
                            const LayerSheetRef us = PartUnknown(p, i, j, st, s, a);
                            for (int32_t t = 0; t < 9; ++t) {
                                const double e = w * K[9 * s + t];
                                p.Add(us, PartUnknown(p, i, j, st, t, a), e);
                                if (a != b)
                                    p.Add(us, PartUnknown(p, i, j, st, t, b), -e);
                            }
                        }
                    }
                }
        }
}

// w E2 over the difference of the two parts of every pair in each layer m
// (w = T[m][m]), each part's unknowns taken in its own cell.
void AddFaultCoupling(LevelContext& L, PackageProblem& p, const double K[81],
                      const KVS::DynArray<FaultPartPair>& pairs)
{
    const KVG::FaultCellPieces& pieces = *L.result.pieces;
    const int32_t rows = int32_t(L.rowToMember.size());
    for (int32_t m = 0; m < rows; ++m) {
        const double w = L.T[size_t(m) * rows + m];
        // Skipping comes before the check of the matrix, so a matrix that is not finite refuses
        // the level just when a coupled pair and a nonzero weight would use it.
        if (w == 0.0 || pairs.count == 0)
            continue;
        RequireFiniteElement(K);
        for (const FaultPartPair& pr : pairs) {
            const int32_t* sp = KVG::PartStencil(pieces, pr.first);
            const int32_t* sq = KVG::PartStencil(pieces, pr.second);
            const CellPair P = pr.firstCell, Q = pr.secondCell;
            for (int32_t s = 0; s < 9; ++s)
                for (int32_t t = 0; t < 9; ++t) {
                    const double e = w * K[9 * s + t];
                    // The four blocks of the squared difference: + within each part, - across the
                    // two. Equal values on both sides of the fault thus cost nothing.
                    p.Add(PartUnknown(p, P.row, P.col, sp, s, m), PartUnknown(p, P.row, P.col, sp, t, m), e);
                    p.Add(PartUnknown(p, P.row, P.col, sp, s, m), PartUnknown(p, Q.row, Q.col, sq, t, m), -e);
                    p.Add(PartUnknown(p, Q.row, Q.col, sq, s, m), PartUnknown(p, P.row, P.col, sp, t, m), -e);
                    p.Add(PartUnknown(p, Q.row, Q.col, sq, s, m), PartUnknown(p, Q.row, Q.col, sq, t, m), e);
                }
        }
    }
}

// Adds the data points of one value layer to the fit of surface `row`. A point is an equation b *
// (phi . x) = b * value with b = w3 * weight, entered as normal equations: b² phi phi' on the
// left, b² value phi on the right. For w3 = 2 and weight 3, b is 6 and the terms carry 36.
void AddPointLayer(LevelContext& L, PackageProblem& p, int32_t row, const KVG::GridValueLayer& layer, float w3)
{
    const TsroSurfacePart& base = L.result;
    const KVG::FaultCellPieces& pieces = *base.pieces;
    int32_t group = -1;
    for (int32_t n = 0; n < layer.points.count; ++n) {
        const KVG::GridValuePoint& pt = layer.points.items[n];
        if (!InSurfaceBox(base, pt.X, pt.Y))
            continue;
        // The product is formed in double, so two large floats do not overflow. Points whose
        // weight or value is not finite are left out, since one NaN would spread through the whole
        // system.
        const double b = double(w3) * double(pt.weight);
        if (!std::isfinite(b) || !std::isfinite(pt.value))
            continue;
        const SurfacePointLocation at = LocateSurfacePoint(base, KVG::IntPoint3{pt.X, pt.Y, pt.Z});
        const int32_t* st = KVG::PartStencil(pieces, at.part);
        const double b2 = b * b;
        for (int32_t s = 0; s < 9; ++s) {
            const LayerSheetRef us = PartUnknown(p, at.cell.row, at.cell.col, st, s, row);
            for (int32_t t = 0; t < 9; ++t)
                p.Add(us, PartUnknown(p, at.cell.row, at.cell.col, st, t, row), at.phi[s] * at.phi[t] * b2);
            p.AddRightHandSide(us, b2 * double(pt.value) * at.phi[s]);
        }
        // Points of an interpolating layer get a group row on top of their least-squares term,
        // also when their weight is zero. The group is made at the first accepted point, so a
        // layer whose points are all skipped leaves no empty group.
        if (layer.interpolate) {
            if (group < 0)
                group = p.NewGroup();
            int32_t ks[9];
            for (int32_t s = 0; s < 9; ++s)
                ks[s] = PartUnknown(p, at.cell.row, at.cell.col, st, s, row).index;
            p.AddGroupRow(group, KVS::MakeOwned<TsroPointRow>(p, at.cell, ks, at.phi, row, pt.value));
        }
    }
}

// The progress item hears the solve from 0 to 1 and may stop it
// (GTSR::Exeptions::EAborted).
void SolveLevel(LevelContext& L, StageProgress& progress)
{
    // Runs after the result has a field for each surface and T is complete, as both are read here.
    // It is not called for a level without surfaces.
    const TsroPackage& d = L.definition;
    const TsroSurfacePart& base = L.result;
    const int32_t rows = int32_t(L.rowToMember.size());
    TsroSurfaceWeights weights = d.weights;
    // The weights are a local copy because an entry of 0 or NaN is replaced by the mean point
    // spacing; the definition keeps its own value.
    if (weights.w[2] == 0.0f || std::isnan(weights.w[2]))
        weights.w[2] = d.MeanPointSpacing();
    const float step = base.metric->step;
    double K1[81], K2[81];
    SmoothingElementMatrix(K1, weights, 1.0f, 0.0f, d.curvatureFactor, step, d.anisotropy);
    SmoothingElementMatrix(K2, weights, weights.w[6], 0.0f, d.curvatureFactor, step, d.anisotropy);

    const size_t n = static_cast<size_t>(rows);
    std::vector<float> gapPrevious(n), gapNext(n);
    std::vector<uint8_t> previousConformable(n), nextConformable(n);
    std::vector<float*> layers(n);
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t m = L.rowToMember[size_t(r)];
        const TsroPackageSurface& s = d.SurfaceAt(m);
        gapPrevious[size_t(r)] = float(PackageGapAbove(d, m));
        gapNext[size_t(r)] = float(PackageGapBelow(d, m));
        previousConformable[size_t(r)] = s.previousUnconformity == 0;
        nextConformable[size_t(r)] = s.nextUnconformity == 0;
        // The problem works on the coefficient arrays of the result's own surface fields.
        layers[size_t(r)] = L.result.SurfaceAt(m).coefficients.items;
    }
    // The data window must be representable in fine units.
    for (const int32_t c : {base.cellLow.row, base.cellHigh.row, base.cellLow.col, base.cellHigh.col})
        FineOfCell(c);

    // The setup takes plain pointers into the vectors above. They are declared before the problem
    // and therefore outlive it; they must not be resized once their pointers are taken.
    PackageProblemSetup setup;
    setup.base = &base;
    setup.layers = layers.data();
    setup.layerCount = rows;
    setup.nodeLow = base.NodeLow();
    setup.nodeHigh = base.NodeHigh();
    setup.nextConformable = nextConformable.data();
    setup.previousConformable = previousConformable.data();
    setup.gapNext = gapNext.data();
    setup.gapPrevious = gapPrevious.data();
    setup.lowerSurface = L.lowerSurface;
    setup.lowerGap = L.lowerGap;
    setup.upperSurface = L.upperSurface;
    setup.upperGap = L.upperGap;
    setup.releaseThreshold = d.releaseThreshold;
    setup.enforceGaps = d.enforceGaps;
    // The parts tied across the faults; a pair of neighbouring cells needs
    // the wider band.
    KVS::OwnedArray<FaultPartPair> pairs;
    if (base.incidence)
        CollectCoupledPartPairs(pairs, base, base.cellLow, base.cellHigh);
    setup.reach = CouplingReach(pairs);
    PackageProblem problem(setup);

    AddPinchOuts(L, problem);
    AddSmoothing(L, problem, K1);
    AddFaultCoupling(L, problem, K2, pairs);
    for (int32_t r = 0; r < rows; ++r) {
        const TsroPackageSurface& s = d.SurfaceAt(L.rowToMember[size_t(r)]);
        for (int32_t l = 0; l < s.valueLayers.count; ++l)
            AddPointLayer(L, problem, r, s.valueLayers.items[l], weights.w[3]);
    }
    LsqSolver solver;
    SolveAndStore(problem, static_cast<ActiveSetInterface<LayeredMultiCellProblem>&>(solver), true, progress, 0.0,
                  1.0);
}

// One step of the recursion: the nested package becomes a level of its own, with the given
// surfaces as its bounds. The field is owned here until it is returned, so a throw from the fit
// releases it.
KVS::Owned<TsroPackageField> ComputeNestedPackage(const TsroPackage& nested, KVS::DynArray<TsroPackageField*>& stack,
                                                   const TsroSurfaceField* lower, float lowerGap,
                                                   const TsroSurfaceField* upper, float upperGap,
                                                   StageProgress& progress)
{
    KVS::Owned<TsroPackageField> field = KVS::MakeOwned<TsroPackageField>(nested);
    ApproximatePackage(*field, nested, stack, lower, lowerGap, upper, upperGap, progress);
    return field;
}

} // namespace

double PackageGapAbove(const TsroPackage& definition, int32_t m) { return GapTowards(definition, m, true); }
double PackageGapBelow(const TsroPackage& definition, int32_t m) { return GapTowards(definition, m, false); }

void ApproximatePackage(TsroPackageField& result, const TsroPackage& definition,
                        KVS::DynArray<TsroPackageField*>& stack, const TsroSurfaceField* lowerSurface, float lowerGap,
                        const TsroSurfaceField* upperSurface, float upperGap, StageProgress& progress)
{
    // The stencils are read from the result's pieces, so both sides must share the same division
    // of cells into parts.
    if (result.pieces != definition.pieces)
        throw TSRO::GRID::EIncompatible();
    // Member m of the definition is entry m of the result.
    if (result.MemberCount() != 0)
        throw KVS::EInternal();
    // The current result is entry 0, the directly enclosing package entry 1, and so on outwards.
    // This is the numbering that the level of a similarity link refers to.
    KVS::PushFront(stack, &result);
    const int32_t count = definition.MemberCount();

    LevelContext L{definition, result, lowerSurface, lowerGap, upperSurface, upperGap, {}, {}, {}};
    L.memberToRow.assign(size_t(count), INT32_MAX);
    for (int32_t m = 0; m < count; ++m) {
        if (definition.KindAt(m) == kPackageSurface) {
            L.memberToRow[size_t(m)] = int32_t(L.rowToMember.size());
            L.rowToMember.push_back(m);
            result.AddSurfaceField(KVS::MakeOwned<TsroSurfaceField>(result, 0.0f));
        } else {
            // Nested packages and strata get a placeholder, which keeps member and entry numbers
            // equal and lets links from nested packages find this level's surfaces at their final
            // index.
            result.AddEmpty();
        }
    }
    const int32_t rows = int32_t(L.rowToMember.size());
    if (rows > kPackageLayerLimit)
        throw SOLV::EPackLimOverflow();
    L.T.assign(size_t(rows) * size_t(rows), 0.0);
    for (int32_t r = 0; r < rows; ++r) {
        const TsroPackageSurface& s = definition.SurfaceAt(L.rowToMember[size_t(r)]);
        // A gap that is not finite would make every limit of the level, and
        // so every coefficient, NaN.
        if (!std::isfinite(s.previousGap) || !std::isfinite(s.nextGap))
            throw SOLV::EInvalidParam();
        double* row = L.T.data() + size_t(r) * rows;
        // The similarities to the previous and next surface go beside the diagonal; at the first
        // and last row, where there is no such neighbour, they go onto it. Two surfaces, both with
        // own weight 1, previous 2 and next 4, give the rows (3, 4) and (2, 5). A single surface
        // gets 1 + 2 + 4 = 7.
        row[r] += s.ownWeight;
        if (r > 0)
            row[r - 1] += s.previousSimilarity;
        else
            row[r] += s.previousSimilarity;
        if (r < rows - 1)
            row[r + 1] += s.nextSimilarity;
        else
            row[r] += s.nextSimilarity;
        for (int32_t k = 0; k < s.similarities.count; ++k) {
            const SimilarityLink& link = s.similarities.items[k];
            if (link.level < 0 || link.target < 0)
                throw SOLV::EInvalidParam();
            if (link.level == 0) {
                // The comparison with rows rejects targets that are nested packages or strata,
                // whose entry is INT32_MAX.
                if (link.target >= count || L.memberToRow[size_t(link.target)] >= rows)
                    throw SOLV::EInvalidParam();
                row[L.memberToRow[size_t(link.target)]] += link.weight;
            } else {
                // Links to the surfaces of enclosing packages are checked;
                // they add no term to this level's fit.
                if (link.level >= stack.count)
                    throw SOLV::EInvalidParam();
                const TsroPackageField& outer = *stack.items[link.level];
                if (link.target >= outer.MemberCount() || outer.KindAt(link.target) != kPackageSurface)
                    throw SOLV::EInvalidParam();
            }
        }
    }
    // Makes T symmetric, as AddSmoothing requires: the rows (3, 4) and (2, 5) become (3, 3) and
    // (3, 5). A link of weight 6 given on one side alone counts as 3 in both entries.
    for (int32_t a = 0; a < rows; ++a)
        for (int32_t b = a + 1; b < rows; ++b) {
            const double mean = 0.5 * (L.T[size_t(a) * rows + b] + L.T[size_t(b) * rows + a]);
            L.T[size_t(a) * rows + b] = L.T[size_t(b) * rows + a] = mean;
        }

    if (rows > 0)
        SolveLevel(L, progress);

    // From here on the level's surfaces serve as bounds, so this pass must follow the solve.
    // `above` is the last surface passed, together with its gap downwards; until one is passed it
    // is the level's own upper bound.
    const TsroSurfaceField* above = upperSurface;
    float aboveGap = upperGap;
    // The next surface after member m with its gap upwards, or the level's lower bound, which may
    // be null. Two nested packages between the same surfaces get the same bounds and do not see
    // each other.
    const auto firstBelow = [&](int32_t m, float& gap) -> const TsroSurfaceField* {
        for (int32_t k = m + 1; k < count; ++k)
            if (definition.KindAt(k) == kPackageSurface) {
                gap = definition.SurfaceAt(k).previousGap;
                return &result.SurfaceAt(k);
            }
        gap = lowerGap;
        return lowerSurface;
    };
    for (int32_t m = 0; m < count; ++m) {
        const int32_t kind = definition.KindAt(m);
        if (kind == kPackageSurface) {
            above = &result.SurfaceAt(m);
            aboveGap = definition.SurfaceAt(m).nextGap;
        } else if (kind == kPackageNested) {
            float belowGap;
            const TsroSurfaceField* below = firstBelow(m, belowGap);
            result.Replace(m, ComputeNestedPackage(definition.NestedAt(m), stack, below, belowGap, above, aboveGap,
                                                   progress));
        } else if (kind == kPackageStratum) {
            float belowGap;
            const TsroSurfaceField* below = firstBelow(m, belowGap);
            // A stratum needs both surfaces; at an open end of the outermost level its entry stays
            // empty.
            if (below && above)
                result.Replace(m, KVS::MakeOwned<TsroStratum>(*below, *above));
        }
    }
    // Takes this result off the front of the stack again, so that entry 0 is the enclosing package
    // when the caller goes on. With three entries the last two pointers move down by one. The
    // stack holds plain pointers, so nothing is destroyed.
    if (stack.count == 0)
        throw KVS::ERange();
    std::memmove(static_cast<void*>(stack.items), stack.items + 1, size_t(stack.count - 1) * sizeof(*stack.items));
    --stack.count;
}

} // namespace TSRO
