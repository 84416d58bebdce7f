// The fit of a fault-cut surface: the smoothing per cut cell, the coherence
// across faults, the four kinds of data layers, then the bounded solve.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "base/Exceptions.h"
#include "base/FineKernels.h"
#include "base/Owned.h"
#include "engine/rift/RiftPredicates.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine_inproc/cutmesh/MeanDataSpacing.h"
#include "engine_inproc/faultsurface/FaultSurfaceSystem.h"

namespace InProcess {

namespace {

// Fine units per grid cell: grid coordinate 2.5 becomes 38400.
constexpr double kFine = 15360.0;

// The grid position of world point (x, y) when it lies in the surface's
// closed window, on its edge when rounding alone put it outside (the input
// records hold floats).
bool InWindow(const FaultSurface& s, const GridMetric2D& metric, double x, double y, double& u, double& v) noexcept
{
    return metric.WorldToWindow(x, y, s.window.lower, s.window.upper, kEdgeSlack<float>, u, v);
}

// A point located in the surface: its grid cell, the local copy of each of
// the cell's nine nodes and the fractions in the cell.
struct Located {
    int32_t row;
    int32_t col;
    int32_t cutCell; // within the cell's range; 0 in a plain cell
    int32_t keys[9];
    double fx;
    double fy;

    PieceKey Key(int k) const noexcept { return PieceKey{row + k / 3, col + k % 3, keys[k]}; }
};

// Product of the row and column weights in the order of Located::Key, so entry 5 is by[1] * bx[2]
// and belongs to the node at row + 1, col + 2.
void Weights9(double fx, double fy, double out[9]) noexcept
{
    double bx[3], by[3];
    BSplineWeights::QuadValues(fx, bx);
    BSplineWeights::QuadValues(fy, by);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = by[i] * bx[j];
}

// Global number of the node's first copy. Callers ask for nodes up to two rows and columns past a
// cell, so the node table has to reach that far beyond the last cell.
int32_t NodeFirst(const FaultSurface& s, int32_t row, int32_t col) noexcept
{
    return s.nodes.rows[row - s.window.lower.row][col - s.window.lower.col].first;
}

// KVS::EInternal for a point of a cut grid cell that no cut cell holds.
Located Locate(const FaultSurface& s, double u, double v)
{
    const KVG::IntPoint2 fine{int32_t(u * kFine), int32_t(v * kFine)};
    const CellPair cell = PointToCell(s.window, u, v);
    Located out{};
    out.row = cell.row;
    out.col = cell.col;
    out.fx = u - cell.col;
    out.fy = v - cell.row;
    const CutCellRange cuts = s.cells.rows[cell.row - s.window.lower.row][cell.col - s.window.lower.col];
    // In a plain cell the keys stay zero, which selects the first copy of each node.
    if (cuts.first == cuts.end)
        return out;
    for (int32_t p = cuts.first; p < cuts.end; ++p) {
        const CutCell& cut = s.cutCells.items[p];
        // The first cut cell with a containing triangle wins, so a point on an edge shared by two
        // cut cells goes to the lower-numbered one.
        for (const RationalTriangle2& t : cut.triangles)
            if (KVG::FineTriangleContainsPoint(t, fine)) {
                out.cutCell = p - cuts.first;
                // The cut cell stores global coefficient numbers; subtracting the node's first
                // number gives the copy number used in keys.
                for (int k = 0; k < 9; ++k)
                    out.keys[k] = cut.coef[k / 3][k % 3] - NodeFirst(s, cell.row + k / 3, cell.col + k % 3);
                return out;
            }
    }
    throw KVS::EInternal();
}

// Where a depth point lies in the surface's reference grid: the fit cell
// whose deformed quadrilateral at the point's depth holds it, and the
// fractions in that cell by bisection. False for a point no fit cell holds.
bool PlaceInFit(const FitResult& fit, double x, double y, double z, double& gx, double& gy)
{
    const CellWindow& w = fit.window;
    // Cells are tried row by row and the first that holds the point is taken, so a point on a
    // common edge belongs to the earlier cell.
    for (int32_t i = w.lower.row; i < w.upper.row; ++i)
        for (int32_t j = w.lower.col; j < w.upper.col; ++j) {
            WorldCorner P[4];
            FitResult::CellCornersAtDepth(fit, i, j, z, P);
            auto cross = [](double ax, double ay, double bx, double by) { return ax * by - ay * bx; };
            bool outside = false;
            for (int k = 0; k < 4 && !outside; ++k) {
                const WorldCorner& a = P[k];
                const WorldCorner& b = P[(k + 1) % 4];
                // A positive cross product lies left of the edge, so the corners are expected to
                // run clockwise with y upwards. The strict test keeps points on an edge inside.
                outside = cross(b.x - a.x, b.y - a.y, x - a.x, y - a.y) > 0;
            }
            if (outside)
                continue;
            // Slides a line across the cell, from a0-b0 at s = 0 to a1-b1 at s = 1, and halves the
            // interval by the side on which the point lies. Ten halvings leave a width of 1/1024,
            // so the returned middle is within 1/2048 of the crossing.
            auto bisect = [&](const WorldCorner& a0, const WorldCorner& a1, const WorldCorner& b0,
                              const WorldCorner& b1, bool upperOnNonNegative) {
                double lo = 0.0, hi = 1.0;
                for (int n = 0; n < 10; ++n) {
                    const double s = (lo + hi) / 2;
                    const double ax = a0.x + s * (a1.x - a0.x), ay = a0.y + s * (a1.y - a0.y);
                    const double bx = b0.x + s * (b1.x - b0.x), by = b0.y + s * (b1.y - b0.y);
                    const bool nonNegative = cross(bx - ax, by - ay, x - ax, y - ay) >= 0;
                    if (nonNegative == upperOnNonNegative)
                        hi = s;
                    else
                        lo = s;
                }
                return (lo + hi) / 2;
            };
            // The column fraction moves from edge P0-P1 to P3-P2, the row fraction from P0-P3 to
            // P1-P2. The point changes sides in opposite senses for the two, hence the opposite
            // flags.
            const double t = bisect(P[0], P[3], P[1], P[2], true);
            const double r = bisect(P[0], P[1], P[3], P[2], false);
            gx = j + t;
            gy = i + r;
            return true;
        }
    return false;
}

// What the layer functions share: they locate points in `surface` through `metric` and write their
// terms into `system`.
struct FitContext {
    const FaultSurface& surface;
    const GridMetric2D& metric;
    FaultSurfaceSystem& system;
    // Factor from input.weights[3] that multiplies each point's own weight before squaring.
    double w3;
};

// The reference position of a depth point, false when it is dropped.
bool Reference(const FitContext& c, double x, double y, double z, double& u, double& v)
{
    // With a deformation fit, the point is placed in the deformed grid at its depth and carried
    // back to the reference position. Without one, z is not used.
    if (c.surface.fit) {
        const FitResult& fit = *c.surface.fit;
        double gx, gy;
        if (!PlaceInFit(fit, x, y, z, gx, gy))
            return false;
        x = gx * fit.map.step + gy * fit.map.stepSin + fit.map.originX;
        y = gy * fit.map.step - gx * fit.map.stepSin + fit.map.originY;
    }
    return InWindow(c.surface, c.metric, x, y, u, v);
}

// The value terms of one located point of weight a.
void AddValueTerms(FaultSurfaceSystem& s, const Located& p, const double w[9], double a, double value)
{
    // Normal equations of a * (sum of w[k] * c[k] - value) squared: a * w[k] * w[l] in the matrix
    // and a * w[k] * value on the right. Both (k, l) and (l, k) are added.
    for (int k = 0; k < 9; ++k)
        for (int l = 0; l < 9; ++l)
            s.AddEntry(p.Key(k), p.Key(l), a * w[k] * w[l]);
    for (int k = 0; k < 9; ++k)
        s.AddRhs(p.Key(k), w[k] * (a * value));
}

// Each point adds least-squares terms, and an exact one adds an equation on top of them. Points
// that Reference drops leave no trace.
void AddDepthValueLayer(const FitContext& c, const KVS::Array<DepthValuePoint>& layer)
{
    int32_t exactItem = INT_MAX;
    for (const DepthValuePoint& q : layer) {
        double u, v;
        if (!Reference(c, q.x, q.y, q.z, u, v))
            continue;
        const Located p = Locate(c.surface, u, v);
        double w[9];
        Weights9(p.fx, p.fy, w);
        // The weight scales the residual and so enters squared: a factor of 2 and a point weight
        // of 3 give 36.
        const double aw = c.w3 * double(q.weight);
        AddValueTerms(c.system, p, w, aw * aw, q.value);
        if (q.exact) {
            // INT_MAX means no group yet; a layer without exact points adds none.
            if (exactItem == INT_MAX)
                exactItem = c.system.AddGroup();
            SparseEquation& row = c.system.AddRow(exactItem, 0.0, q.value);
            for (int k = 0; k < 9; ++k)
                row.Add(p.Key(k), w[k]);
        }
    }
}

// Besides the points' own terms, the layer gets one equation that makes the weighted mean of the
// surface at its points equal that of the data. Both sides stay undivided by the total weight:
// weights a of 1 and 3 with values 10 and 20 require a weighted sum of 70, which is a mean of
// 17.5.
void AddDepthMeanLayer(const FitContext& c, const KVS::Array<DepthMeanPoint>& layer)
{
    const int32_t n = c.surface.coefficientCount;
    KVS::OwnedBlock<double> mean(n);
    std::fill(mean.Get(), mean.Get() + n, 0.0);
    double d = 0.0, sum = 0.0;
    for (const DepthMeanPoint& q : layer) {
        double u, v;
        if (!Reference(c, q.x, q.y, q.z, u, v))
            continue;
        const Located p = Locate(c.surface, u, v);
        double w[9];
        Weights9(p.fx, p.fy, w);
        const double aw = c.w3 * double(q.weight);
        const double a = aw * aw;
        AddValueTerms(c.system, p, w, a, q.value);
        // Points share nodes, so their weights are gathered by global number first and each
        // coefficient enters the row once.
        for (int k = 0; k < 9; ++k)
            mean[c.system.Number(p.Key(k))] += a * w[k];
        d += a;
        sum += a * q.value;
    }
    // No point was kept or all weights are zero; the equation would have no terms.
    if (!(d > 0.0))
        return;
    const int32_t g = c.system.AddGroup();
    // A hard equation: booking d as the row's coupling in the constraint
    // block gives a surface that no longer holds the layer's mean at all.
    SparseEquation& row = c.system.AddRow(g, 0.0, sum);
    const CellPair lo = c.system.LowCorner(), hi = c.system.HighCorner();
    for (int32_t r = lo.row; r < hi.row; ++r)
        for (int32_t col = lo.col; col < hi.col; ++col) {
            // Walking the nodes turns each global number back into the key that the row needs.
            const NodeRange range = c.surface.nodes.rows[r - lo.row][col - lo.col];
            for (int32_t m = range.first; m < range.end; ++m)
                if (mean[m] != 0.0)
                    row.Add(PieceKey{r, col, m - range.first}, mean[m]);
        }
}

// Infinite bounds are dropped here; the records are made with the system.
void CollectDepthLimitPoints(const FitContext& c, const KVS::Array<DepthLimitPoint>& layer, KVG::DynArray48& points)
{
    for (const DepthLimitPoint& q : layer) {
        double u, v;
        if (!Reference(c, q.x, q.y, q.z, u, v))
            continue;
        const Located p = Locate(c.surface, u, v);
        // isinf is false for NaN, so a NaN bound is passed on with the points. The test comes
        // after Locate, so a point that no cut cell holds throws even if its bound is infinite.
        if (std::isinf(q.value))
            continue;
        points.Emplace(p.row, p.col, p.cutCell, p.fx, p.fy, double(q.value), q.upper);
    }
}

int32_t FineChecked(double grid)
{
    const double f = std::floor(grid * kFine + 0.5);
    // The range is tested before the cast, as converting an outlying double to int32_t is
    // undefined. The negated form also catches NaN. Grid coordinates beyond about 139810 throw.
    if (!(f >= -2147483648.0 && f <= 2147483647.0))
        throw KVS::EOverflow();
    return int32_t(f);
}

// No window test is made here, so corners of a limit area may lie outside the surface.
KVG::IntPoint2 FineOf(const GridMetric2D& metric, double x, double y)
{
    double u, v;
    metric.WorldToGrid(x, y, u, v);
    return KVG::IntPoint2{FineChecked(u), FineChecked(v)};
}

// Bounds the coefficients of each grid cell whose centre the area covers. Calls for several areas
// work on the same two arrays and keep the tightest bound.
void ApplyLimitArea(const FitContext& c, const LimitArea& area, KVS::Array<double>& upper, KVS::Array<double>& lower)
{
    KVS::OwnedArray<KVG::IntTriangle2> upperArea, lowerArea;
    for (const LimitTriangle& t : area.triangles) {
        KVG::IntTriangle2 f{FineOf(c.metric, t.p[0].x, t.p[0].y), FineOf(c.metric, t.p[1].x, t.p[1].y),
                            FineOf(c.metric, t.p[2].x, t.p[2].y)};
        // The difference of two int32 values needs 33 bits and a product of two such differences
        // can pass 64, so the sum is formed in 128 bits and then checked.
        const __int128 cross = __int128(int64_t(f.B.x) - f.A.x) * (int64_t(f.C.y) - f.A.y) -
                               __int128(int64_t(f.C.x) - f.A.x) * (int64_t(f.B.y) - f.A.y);
        if (cross > INT64_MAX || cross < INT64_MIN)
            throw KVG::EFineOverflow();
        // Turns every triangle to one orientation for ContainsPoint, whichever way the input ran.
        if (!(cross < 0))
            std::swap(f.B, f.C);
        // The input orientation chooses the side: counter-clockwise or zero area goes to the upper
        // limit, clockwise to the lower. It is computed from the original corners because those of
        // f may just have been swapped.
        const float signedArea = (t.p[1].x - t.p[0].x) * (t.p[2].y - t.p[0].y) - (t.p[2].x - t.p[0].x) * (t.p[1].y - t.p[0].y);
        KVS::Append(signedArea >= 0.0f ? upperArea : lowerArea, f);
    }
    const FaultSurface& s = c.surface;
    const int32_t n = s.coefficientCount;
    auto apply = [&](float bound, const KVS::DynArray<KVG::IntTriangle2>& tris, uint8_t invert,
                     KVS::Array<double>& bounds, double fill, bool isUpper) {
        // A NaN bound leaves this side of the area without effect.
        if (bound != bound)
            return;
        for (int32_t row = s.window.lower.row; row < s.window.upper.row; ++row)
            for (int32_t col = s.window.lower.col; col < s.window.upper.col; ++col) {
                double x, y;
                c.metric.GridToWorld(col + 0.5, row + 0.5, x, y);
                if (s.fit) {
                    // The area is compared at the deformed position, so the cell centre is mapped
                    // at the depth of the bound itself.
                    const MappedPoint m = FitResult::MapPoint(*s.fit, x, y, bound);
                    x = m.x;
                    y = m.y;
                }
                const KVG::IntPoint2 centre = FineOf(c.metric, x, y);
                bool inside = false;
                for (const KVG::IntTriangle2& t : tris)
                    if (t.ContainsPoint(centre)) {
                        inside = true;
                        break;
                    }
                // Inversion bounds the cells outside the triangles; with no triangles at all it
                // bounds every cell, where the plain case bounds none.
                if (inside == (invert != 0))
                    continue;
                // The array is made at the first bounded cell. A count of 0 thus means no bounds
                // on this side, which the solve tests to choose its path.
                if (bounds.count == 0) {
                    bounds.items = static_cast<double*>(KVS::MemAllocArray(size_t(n), sizeof(double)));
                    bounds.count = n;
                    std::fill(bounds.items, bounds.items + n, fill);
                }
                auto bind = [&](int32_t k) {
                    double& b = bounds.items[k];
                    // Overlapping areas keep the tighter bound: uppers 5 and 3 leave 3, lowers 5
                    // and 3 leave 5. An infinite entry is still the fill value and is replaced.
                    if (std::isinf(b) || (isUpper ? bound < b : bound > b))
                        b = bound;
                };
                const CutCellRange cuts = s.cells.rows[row - s.window.lower.row][col - s.window.lower.col];
                // A quadratic B-spline stays within the range of the nine coefficients acting on
                // the cell, so bounding all nine bounds the surface there.
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        if (cuts.first == cuts.end)
                            bind(NodeFirst(s, row + i, col + j));
                        // The centre decides for the whole grid cell, so every cut cell in it is
                        // bounded, on both sides of a fault.
                        for (int32_t p = cuts.first; p < cuts.end; ++p)
                            bind(s.cutCells.items[p].coef[i][j]);
                    }
            }
    };
    const double inf = std::numeric_limits<double>::infinity();
    apply(area.upper, upperArea, area.invertUpper, upper, inf, true);
    apply(area.lower, lowerArea, area.invertLower, lower, -inf, false);
}

// The key of copy `coef` of node (row, col).
PieceKey KeyAt(const FaultSurface& s, int32_t row, int32_t col, int32_t coef) noexcept
{
    return PieceKey{row, col, coef - NodeFirst(s, row, col)};
}

// Adds the smoothing stencil once for each plain cell and each cut cell, then couples neighbouring
// cut cells across faults. Cut cells use their own node copies, so smoothing does not tie copies
// that differ, and the coherence terms do that instead.
void AddSmoothingAndCoherence(FaultSurfaceSystem& system, const FaultSurface& s, const SmoothingStencil<3>& S,
                              const KVS::Array<float>& faultWeights)
{
    const CellWindow& w = s.window;
    // The grid cell of every cut cell.
    KVS::OwnedBlock<CellPair> cellOf(s.cutCells.count);
    for (int32_t row = w.lower.row; row < w.upper.row; ++row)
        for (int32_t col = w.lower.col; col < w.upper.col; ++col) {
            const CutCellRange cuts = s.cells.rows[row - w.lower.row][col - w.lower.col];
            // Checked for the whole window here, so the loops below can index the cut cells by
            // these ranges without testing again.
            if (cuts.first < 0 || cuts.end > s.cutCells.count || cuts.first > cuts.end)
                throw KVS::EInternal();
            for (int32_t p = cuts.first; p < cuts.end; ++p)
                cellOf[p] = CellPair{row, col};
        }
    for (int32_t row = w.lower.row; row < w.upper.row; ++row)
        for (int32_t col = w.lower.col; col < w.upper.col; ++col) {
            const CutCellRange cuts = s.cells.rows[row - w.lower.row][col - w.lower.col];
            if (cuts.first == cuts.end) {
                for (int e = 0; e < 81; ++e) {
                    // The digits of e in base 3 are the two nodes: e = 32 gives (1, 0) and (1, 2).
                    const int a = e / 27, b = e / 9 % 3, a2 = e / 3 % 3, b2 = e % 3;
                    system.AddEntry(PieceKey{row + a, col + b, 0}, PieceKey{row + a2, col + b2, 0}, S.matrix[e]);
                }
                continue;
            }
            for (int32_t p = cuts.first; p < cuts.end; ++p) {
                const CutCell& P = s.cutCells.items[p];
                auto keyP = [&](int a, int b) { return KeyAt(s, row + a, col + b, P.coef[a][b]); };
                for (int e = 0; e < 81; ++e) {
                    const int a = e / 27, b = e / 9 % 3, a2 = e / 3 % 3, b2 = e % 3;
                    system.AddEntry(keyP(a, b), keyP(a2, b2), S.matrix[e]);
                }
            }
        }
    for (int32_t row = w.lower.row; row < w.upper.row; ++row)
        for (int32_t col = w.lower.col; col < w.upper.col; ++col) {
            const CutCellRange cuts = s.cells.rows[row - w.lower.row][col - w.lower.col];
            for (int32_t p = cuts.first; p < cuts.end; ++p) {
                const CutCell& P = s.cutCells.items[p];
                for (const CutCellNeighbour& nb : P.neighbours) {
                    if (nb.cutCell < 0 || nb.cutCell >= s.cutCells.count)
                        throw KVS::EInternal();
                    // A neighbour whose fault has no weight in the input gets 0, which adds only
                    // zero entries and leaves the sides uncoupled.
                    const double fw = nb.fault >= 0 && nb.fault < faultWeights.count ? faultWeights.items[nb.fault] : 0.0;
                    const double weight = fw * fw;
                    const CutCell& Q = s.cutCells.items[nb.cutCell];
                    const int32_t dr = cellOf[nb.cutCell].row - row, dc = cellOf[nb.cutCell].col - col;
                    // Node patches three wide overlap only partly between adjacent cells; the
                    // mapping below is meant for the same cell or a direct neighbour.
                    if (dr < -1 || dr > 1 || dc < -1 || dc > 1)
                        throw KVS::EInternal();
                    int rowMap[3], colMap[3];
                    for (int k = 0; k < 3; ++k) {
                        // Pairs each node of P with the nearest node that Q also has. For dr = 1
                        // the rows 0, 1, 2 map to 1, 1, 2; for dr = -1 to 0, 1, 1; for dr = 0 to
                        // themselves.
                        rowMap[k] = dr + std::clamp(k - dr, 0, 2);
                        colMap[k] = dc + std::clamp(k - dc, 0, 2);
                    }
                    auto keyP = [&](int a, int b) { return KeyAt(s, row + a, col + b, P.coef[a][b]); };
                    auto keyQ = [&](int a, int b) {
                        // The maps are offsets from P's cell; subtracting dr and dc gives the
                        // index 0..2 within Q's own patch.
                        return KeyAt(s, row + rowMap[a], col + colMap[b], Q.coef[rowMap[a] - dr][colMap[b] - dc]);
                    };
                    for (int e = 0; e < 81; ++e) {
                        const int a = e / 27, b = e / 9 % 3, a2 = e / 3 % 3, b2 = e % 3;
                        const double x = weight * S.matrix[e];
                        // The four blocks apply the stencil to the difference of the two sides, P
                        // minus Q. Where both use the same copies the entries cancel, so only
                        // separated nodes are pulled together.
                        system.AddEntry(keyP(a, b), keyP(a2, b2), x);
                        system.AddEntry(keyP(a, b), keyQ(a2, b2), -x);
                        system.AddEntry(keyQ(a, b), keyP(a2, b2), -x);
                        system.AddEntry(keyQ(a, b), keyQ(a2, b2), x);
                    }
                }
            }
        }
}

// The mean spacing of the value and mean points in the window.
double DataSpacing(const FaultSurface& s, const FaultSurfaceInput& input, const GridMetric2D& metric)
{
    KVS::OwnedArray<KVG::IntPoint2> points;
    auto add = [&](double x, double y) {
        double u, v;
        // Points outside the window do not count towards the spacing.
        if (InWindow(s, metric, x, y, u, v))
            KVS::Append(points, KVG::IntPoint2{int32_t(u * kFine + 0.5), int32_t(v * kFine + 0.5)});
    };
    for (const KVS::Array<DepthValuePoint>& layer : input.valueLayers)
        for (const DepthValuePoint& q : layer)
            add(q.x, q.y);
    for (const KVS::Array<DepthMeanPoint>& layer : input.meanLayers)
        for (const DepthMeanPoint& q : layer)
            add(q.x, q.y);
    return MeanDataSpacing(s, KVS::ArraySlice<const KVG::IntPoint2>{0, points.count, points.items});
}

void CheckLayerCounts(const FaultSurfaceInput& input)
{
    auto check = [](int32_t n, const void* items) {
        // An empty array may have a null pointer; a negative count, or entries without a pointer,
        // throws.
        if (n < 0 || (n > 0 && !items))
            throw KVS::ERange();
    };
    check(input.faultWeights.count, input.faultWeights.items);
    check(input.valueLayers.count, input.valueLayers.items);
    check(input.meanLayers.count, input.meanLayers.items);
    check(input.limitPointLayers.count, input.limitPointLayers.items);
    check(input.limitAreas.count, input.limitAreas.items);
    // The inner arrays are checked only after the outer ones, because these loops already walk the
    // outer ones.
    for (const auto& l : input.valueLayers)
        check(l.count, l.items);
    for (const auto& l : input.meanLayers)
        check(l.count, l.items);
    for (const auto& l : input.limitPointLayers)
        check(l.count, l.items);
    for (const auto& a : input.limitAreas)
        check(a.triangles.count, a.triangles.items);
}

bool Finite(float x, float y, float z) noexcept { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// One non-finite number of a value or mean point reaches every coefficient
// through the solve, and a non-finite position is placed somewhere all the
// same; such a layer is refused, never fitted into a NaN surface. A limit
// point's bound is the one number allowed to be NaN or infinite: it bounds
// nothing then.
void CheckLayerNumbers(const FaultSurfaceInput& input)
{
    for (const auto& layer : input.valueLayers)
        for (const DepthValuePoint& q : layer)
            if (!Finite(q.x, q.y, q.z) || !std::isfinite(q.value) || !std::isfinite(q.weight))
                throw GTSR::Exeptions::EInvalidParam();
    for (const auto& layer : input.meanLayers)
        for (const DepthMeanPoint& q : layer)
            if (!Finite(q.x, q.y, q.z) || !std::isfinite(q.value) || !std::isfinite(q.weight))
                throw GTSR::Exeptions::EInvalidParam();
    for (const auto& layer : input.limitPointLayers)
        for (const DepthLimitPoint& q : layer)
            if (!Finite(q.x, q.y, q.z))
                throw GTSR::Exeptions::EInvalidParam();
}

// The fit's own numbers: a NaN or infinite weight, factor or tolerance
// reaches every coefficient just as a bad point would.
void CheckSettingNumbers(const FaultSurfaceInput& input)
{
    for (const float w : input.weights)
        if (!std::isfinite(w))
            throw GTSR::Exeptions::EInvalidParam();
    if (!std::isfinite(input.smoothFactor) || !std::isfinite(input.anisotropyU) ||
        !std::isfinite(input.anisotropyV) || !std::isfinite(input.limitTolerance))
        throw GTSR::Exeptions::EInvalidParam();
    for (const float w : input.faultWeights)
        if (!std::isfinite(w))
            throw GTSR::Exeptions::EInvalidParam();
}

void CheckLayers(const FaultSurfaceInput& input)
{
    // The counts go first, since the other two checks iterate over the arrays they verify.
    CheckLayerCounts(input);
    CheckSettingNumbers(input);
    CheckLayerNumbers(input);
}

void StopIfAsked(StageProgress& progress, double position)
{
    // A true return from Report is the request to stop, and it unwinds the fit as an exception.
    if (progress.IsDue() && progress.Report(position))
        throw GTSR::Exeptions::EAborted();
}

// Assembles the system in the order the solve relies on: bounds and limit points, then smoothing,
// coherence and data terms. The solved coefficients go straight into result.values.
void Fit(FittedFaultSurface& result, const FaultSurfaceInput& input, StageProgress& progress, double lo, double hi)
{
    // FitFaultSurface can be called without BuildFaultSurface, so the input is checked here as
    // well.
    CheckLayers(input);
    const FaultSurface& s = result;
    if (!s.metric)
        throw KVS::EInvalidPtr();
    const GridMetric2D& metric = *s.metric;
    result.values = SharedFloatArray::Zeros(s.coefficientCount);

    float w[3] = {input.weights[0], input.weights[1], input.weights[2]};
    // True only for w[2] equal to 0 together with w[1] equal to 1; in that case w[2] is taken from
    // the spacing of the data.
    if (!(w[2] != 0.0f) && !(w[1] != 1.0f))
        w[2] = float(DataSpacing(s, input, metric));

    FaultSurfaceSystem system(s);
    const FitContext c{s, metric, system, double(input.weights[3])};

    // The system takes the bounds over; they are freed here only if it fails first.
    KVS::OwnedExactArray<double> upper, lower;
    for (const LimitArea& area : input.limitAreas)
        ApplyLimitArea(c, area, upper, lower);
    system.SetBounds(upper, lower);
    KVS::OwnedArrayOf<KVG::DynArray48> limitPoints;
    for (const auto& layer : input.limitPointLayers)
        CollectDepthLimitPoints(c, layer, limitPoints);
    system.SetLimitPoints(limitPoints);
    system.tolerance = input.limitTolerance;
    system.clampAfterSolve = input.clampAfterSolve;

    SmoothingStencil<3> S;
    // One stencil serves every cell, so it is computed once before the assembly.
    CellSmoothingStencil<3, float>(S, w, 1.0f, 0.0f, 1.0f, input.smoothFactor, metric.toGrid[0], metric.toGrid[1],
                                   input.anisotropyU, input.anisotropyV);
    AddSmoothingAndCoherence(system, s, S, input.faultWeights);
    for (const auto& layer : input.valueLayers)
        AddDepthValueLayer(c, layer);
    for (const auto& layer : input.meanLayers)
        AddDepthMeanLayer(c, layer);
    StopIfAsked(progress, lo);

    InProcessTreeSolver solver;
    SolveFaultSurfaceSystem(system, solver, true, progress, lo, hi, result.values.items);
}

} // namespace

// Takes the surface over from the caller, whose object is left empty even when the fit throws.
FittedFaultSurface FitFaultSurface(FaultSurface& surface, const FaultSurfaceInput& input, StageProgress& progress,
                                   double lo, double hi)
{
    FittedFaultSurface result;
    static_cast<FaultSurface&>(result) = surface;
    // Clearing the source right after the copy leaves `result` as the one holder of the shared
    // parts, so the guard below cannot release something the caller still uses.
    surface = FaultSurface{};
    KVS::ScopeGuard release([&] { FittedFaultSurface::ReleaseShared(result); });
    Fit(result, input, progress, lo, hi);
    // Reached only when Fit has succeeded; before this, any exception releases what `result`
    // holds.
    release.Dismiss();
    return result;
}

FittedFaultSurface BuildFaultSurface(const FaultSurfaceInput& input, StageProgress& progress, double lo, double hi)
{
    // Before the deformation fit, which a bad layer would only waste.
    CheckLayers(input);
    FitResultRef fit(FitSurface2(input.settings, progress));
    StopIfAsked(progress, lo);
    FaultSurface surface;
    // Rows go into the low 32 bits and columns into the high ones. The casts through uint32_t keep
    // a negative row count from spreading its sign into the column half.
    const uint64_t counts = uint64_t(uint32_t(input.counts.row)) | (uint64_t(uint32_t(input.counts.col)) << 32);
    BuildCutCellMesh(surface, fit.Get(), counts, input.rect, input.angle, input.lowCorner, input.highCorner);
    return FitFaultSurface(surface, input, progress, lo, hi);
}

} // namespace InProcess
