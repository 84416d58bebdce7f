/*
 * Fits a trend surface to weighted points and adds random deviations tied to a second set of
 * points, giving one coefficient grid per realisation. FitProcessField2D clears the result, checks
 * the input and calls FitInto, which allocates the grids, measures mean and sigma, assembles the
 * system and picks the solvers. Smoothing goes into two band matrices, one for the trend and one
 * for the process; trend points enter the first, while conditioning points become dense rows.
 * SolveProcessField solves the trend first because conditioning works on residuals from it, then
 * passes the process values through the trend matrix to get deviations.
 */
#include "engine/process/ProcessField2D.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "base/Owned.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field2d/CurvatureGuard.h"
#include "engine/field2d/PointEquations.h"
#include "engine/process/ProcessFieldSystem2D.h"
#include "engine/process/ProcessSolver.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine/solver/TreeSolver.h"
#include "engine/kernels/VectorKernels.h"

// Brings a field back to the empty state, whether it was filled completely or partly.
// FitProcessField2D runs it both before a fit and when a fit throws, so it relies on
// realizations.count covering just the grids that were initialised.
template <class Real>
void ProcessField2D<Real>::Destroy(ProcessField2D& field) noexcept
{
    for (int32_t r = 0; r < field.realizations.count; ++r)
        field.realizations.items[r].Release();
    KVS::MemFree(field.realizations.items);
    // Clears pointer and count together, so a later call finds no grids to release.
    field.realizations = {};
    GridMetric2DRef::Release(field.metric);
    field.metric = nullptr;
    field.lo = field.hi = CellPair{0, 0};
}

// The member is defined in this source file, so these two instantiations are what other
// translation units link against.
template struct ProcessField2D<float>;
template struct ProcessField2D<double>;

namespace {

// Refuses a negative count and a null pointer with a positive count; a null pointer with count 0
// passes as an empty list. Each point must be finite even if it lies outside the window, because
// its position is only compared with the window later.
template <class Layers>
void CheckLayerList(const Layers& layers)
{
    if (layers.count < 0 || (layers.count > 0 && !layers.items))
        throw GTSR::Exeptions::EInvalidParam();
    for (int32_t k = 0; k < layers.count; ++k) {
        const auto& layer = layers.items[k];
        if (layer.count < 0 || (layer.count > 0 && !layer.items))
            throw GTSR::Exeptions::EInvalidParam();
        for (int32_t i = 0; i < layer.count; ++i) {
            const auto& point = layer.items[i];
            RequireFinite(double(point.x));
            RequireFinite(double(point.y));
            RequireFinite(double(point.value));
            RequireFinite(double(point.weight));
        }
    }
}

// Where a point of the record falls: its cell of the closed window and the
// position inside it; false outside (or for a window the metric refuses).
// A point outside by no more than the rounding of its records' precision
// Real is on the window's edge.
template <class Real>
bool Locate(const GridMetric2D& metric, CellPair lo, CellPair hi, double x, double y, CellPair& cell, double& s,
            double& t) noexcept
{
    double u, v;
    // The && keeps u and v from being read when WorldToWindow refuses the point. The last two
    // arguments are crossed on purpose: t belongs to u, the column direction, and s to v, the row
    // direction, which is the order PointWeights expects.
    return metric.WorldToWindow(x, y, lo, hi, kEdgeSlack<Real>, u, v) && LocateInWindow(u, v, lo, hi, cell, t, s);
}

} // namespace

template <class Real>
void CheckStochasticInput(const StochasticInputOf<Real>& in)
{
    RequireFinite(double(in.origin.x));
    RequireFinite(double(in.origin.y));
    RequireFinite(double(in.angle));
    RequireFinite(double(in.weights.ws));
    RequireFinite(double(in.weights.wg));
    RequireFinite(double(in.weights.wd));
    RequireFinite(double(in.weights.wp));
    RequireFinite(double(in.anisotropy.x));
    RequireFinite(double(in.anisotropy.y));
    RequireFinite(double(in.sigmaFactor));
    // The layers are checked before the loop below, which walks their points and needs valid
    // pointers and finite coordinates.
    CheckLayerList(in.trendLayers);
    CheckLayerList(in.conditionLayers);
    // Without a value term the process matrix is zero and no realisation
    // exists.
    if (in.weights.ws == Real(0))
        throw GTSR::Exeptions::EInvalidParam();
    // A conditioning point of weight 0 would have an infinite variance
    // (diagonal -1/0); one outside the window is never used, so it is only
    // refused inside. A step the metric refuses is left to the metric.
    if (!std::isfinite(double(in.cellStep)) || in.cellStep == Real(0))
        return;
    // A metric made for this check alone; the fit builds its own from the same input, so both see
    // the same points as inside.
    GridMetric2DRef metric(GridMetric2DFromInput(in));
    for (int32_t k = 0; k < in.conditionLayers.count; ++k) {
        const auto& layer = in.conditionLayers.items[k];
        for (int32_t i = 0; i < layer.count; ++i) {
            CellPair cell;
            double s, t;
            if (!Locate<Real>(*metric.get(), in.windowLow, in.windowHigh, double(layer.items[i].x),
                              double(layer.items[i].y), cell, s, t))
                continue;
            // The product is tested rather than the two factors, since wp = 0 and a point weight
            // of 0 both end in the same infinite diagonal.
            if (double(in.weights.wp) * double(layer.items[i].weight) == 0.0)
                throw GTSR::Exeptions::EInvalidParam();
        }
    }
}

// Weighted mean and scaled standard deviation of the trend and conditioning points inside the
// window. Values 2 and 4 with weight 1 give W = 2, S1 = 6, S2 = 20, so mean 3 and variance 10 - 9
// = 1; with sigmaFactor 0.5 the returned sigma is 0.5.
template <class Real>
DataSpread StochasticDataSpread(const StochasticInputOf<Real>& in, const GridMetric2D& metric)
{
    // |w| value^2 rather than (|w| value)^2: the second moment of the same
    // weighted distribution as the mean, so the variance is never negative
    // but for rounding, which the clamp takes.
    double W = 0.0, S1 = 0.0, S2 = 0.0;
    for (const auto* layers : {&in.trendLayers, &in.conditionLayers}) {
        for (int32_t k = 0; k < layers->count; ++k) {
            const auto& layer = layers->items[k];
            for (int32_t i = 0; i < layer.count; ++i) {
                const auto& point = layer.items[i];
                CellPair cell;
                double s, t;
                if (!Locate<Real>(metric, in.windowLow, in.windowHigh, double(point.x), double(point.y), cell, s, t))
                    continue;
                // The sign of a weight is dropped here, in line with the equations, where weights
                // enter squared.
                const double w = std::fabs(double(point.weight)), value = double(point.value);
                W += w;
                S1 += value * w;
                S2 += w * value * value;
            }
        }
    }
    // With no weight inside the window there is nothing to divide by. Sigma 0 then makes
    // SolveProcessField write the bare trend into the realisations.
    if (W == 0.0)
        return DataSpread{0.0, 0.0};
    const double mean = S1 / W;
    const double variance = std::fmax(0.0, S2 / W - mean * mean);
    return DataSpread{mean, std::sqrt(variance) * double(in.sigmaFactor)};
}

template void CheckStochasticInput<float>(const StochasticPropertyInputF&);
template void CheckStochasticInput<double>(const StochasticPropertyInputD&);
template DataSpread StochasticDataSpread<float>(const StochasticPropertyInputF&, const GridMetric2D&);
template DataSpread StochasticDataSpread<double>(const StochasticPropertyInputD&, const GridMetric2D&);

namespace {

// ---- assembly

// The plain stencil with the given value and derivative factors.
template <int N, class Real>
void PlainStencil(SmoothingStencil<N>& S, const StochasticInputOf<Real>& in, const GridMetric2D& metric,
                  Real derivatives)
{
    // The trend passes 1 for derivatives and the process passes 0, so the process matrix is built
    // from the value term without the gradient and curvature terms.
    CellSmoothingStencil<N, Real>(S, &in.weights.ws, Real(1), Real(1), derivatives, derivatives, metric.toGrid[0],
                                  metric.toGrid[1], in.anisotropy.x, in.anisotropy.y);
}

template <int N, class Real>
void SlopeStencil(SmoothingStencil<N>& S, const StochasticInputOf<Real>& in, const GridMetric2D& metric,
                  Real derivatives, double ua, double ub, double va, double vb, const SlopePair<Real>& slope)
{
    SlopeSmoothingStencil<N, Real>(S, &in.weights.ws, Real(1), Real(1), derivatives, derivatives, ua, ub, va, vb,
                                   metric.toGrid[0], metric.toGrid[1], slope.dx, slope.dy);
}

// The trend stencil's lower triangle into the band and its pull towards
// the mean into the right-hand side, at cell (i, j).
template <int N, class Real>
void AddTrendStencil(BandMatrix2D& band, const SmoothingStencil<N>& S, double meanPull, int32_t i, int32_t j)
{
    for (int a = 0; a < N * N; ++a) {
        // The local index a runs over the N x N coefficients of the cell with the column fastest:
        // for N = 3, a = 5 is the coefficient at (i + 1, j + 2).
        const CellPair p{i + a / N, j + a % N};
        // Stopping at b = a hands over each unordered pair once. Running b over the full range
        // would count the off-diagonal entries twice, as the matrix is symmetric.
        for (int b = 0; b <= a; ++b)
            AddMatrixEntry<N, Real>(band, p, CellPair{i + b / N, j + b % N}, S.At(a, b));
        AddRhsEntry(band, p, meanPull * S.basisIntegrals[a]);
    }
}

// Adds matrix entries and no right-hand side, because the noise rows drawn when the NoiseField was
// built already serve as the right-hand sides.
template <int N, class Real>
void AddProcessStencil(NoiseField& noise, const SmoothingStencil<N>& S, int32_t i, int32_t j)
{
    for (int a = 0; a < N * N; ++a) {
        const CellPair p{i + a / N, j + a % N};
        for (int b = 0; b <= a; ++b)
            noise.AddEntry<N, Real>(p, CellPair{i + b / N, j + b % N}, S.At(a, b));
    }
}

// Adds the smoothing of every window cell to both matrices. Without a slope table one pair of
// stencils serves all cells; with one, each cell is cut into aRow x aCol parts and each part gets
// stencils from its own slope.
template <int N, class Real>
void AddSmoothing(ProcessFieldSystem2D& system, const StochasticInputOf<Real>& in,
                  const Table2D<SlopePair<Real>>& slopes, const GridMetric2D& metric, double mean)
{
    const CellPair lo = in.windowLow, hi = in.windowHigh;
    SmoothingStencil<N> S, P;
    if (!slopes.rows || slopes.rowCount <= 0 || slopes.colCount <= 0) {
        PlainStencil<N, Real>(S, in, metric, Real(1));
        PlainStencil<N, Real>(P, in, metric, Real(0));
        // Weight of the value term. Its square times the mean is the right-hand side that belongs
        // to a squared, weighted distance from the mean, so the trend tends to the mean, not to
        // zero, where data are sparse.
        const double x = S.termWeights[0];
        for (int32_t i = lo.row; i < hi.row; ++i)
            for (int32_t j = lo.col; j < hi.col; ++j) {
                AddTrendStencil<N, Real>(system.trend.band, S, mean * x * x, i, j);
                AddProcessStencil<N, Real>(system.noise, P, i, j);
            }
        return;
    }
    // Table rows and columns per cell, rounded down, so a surplus at the end of the table stays
    // unread: 25 rows over 10 cells give aRow = 2 and use the first 20.
    const int32_t aRow = slopes.rowCount / (hi.row - lo.row);
    const int32_t aCol = slopes.colCount / (hi.col - lo.col);
    // A table shorter than the window would leave cells without smoothing.
    if (aRow < 1 || aCol < 1)
        throw KVS::EParam();
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j)
            for (int32_t k = 0; k < aRow; ++k)
                for (int32_t l = 0; l < aCol; ++l) {
                    // Parts of one cell are adjacent in the table: with aRow = 2, part k = 1 of
                    // the third cell row reads table row 2 * 2 + 1 = 5.
                    const SlopePair<Real>& slope = slopes.rows[(i - lo.row) * aRow + k][(j - lo.col) * aCol + l];
                    // The part's extent as fractions of the cell, u along columns and v along
                    // rows. With aCol = 4, l = 1 covers u from 0.25 to 0.5, and the parts together
                    // cover the cell without gap or overlap.
                    const double ua = double(l) / aCol, ub = double(l + 1) / aCol;
                    const double va = double(k) / aRow, vb = double(k + 1) / aRow;
                    SlopeStencil<N, Real>(S, in, metric, Real(1), ua, ub, va, vb, slope);
                    // Read only after SlopeStencil has refilled S for this part.
                    const double x = S.termWeights[0];
                    AddTrendStencil<N, Real>(system.trend.band, S, mean * x * x, i, j);
                    SlopeStencil<N, Real>(P, in, metric, Real(0), ua, ub, va, vb, slope);
                    AddProcessStencil<N, Real>(system.noise, P, i, j);
                }
}

// Weights of the N x N coefficients at a point, as products of one-dimensional B-spline values.
// Rows take s and columns take t, and the layout matches the local index of the assembly loops:
// for N = 3, B[5] is bv[1] * bu[2].
template <int N>
void PointWeights(double s, double t, double (&B)[N * N])
{
    double bv[N], bu[N];
    BSplineWeights::Values<N>(s, bv);
    BSplineWeights::Values<N>(t, bu);
    for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q)
            B[p * N + q] = bv[p] * bu[q];
}

// Adds the least-squares equations of one layer to the trend: B[a] B[b] tau in the matrix and B[a]
// tau value on the right. Points outside the window are skipped, and the process matrix is left
// alone.
template <int N, class Real>
void AddTrendPoints(ProcessFieldSystem2D& system, const StochasticInputOf<Real>& in, const GridMetric2D& metric,
                    const KVS::Array<ValuePointT<Real>>& layer)
{
    for (int32_t k = 0; k < layer.count; ++k) {
        const ValuePointT<Real>& point = layer.items[k];
        CellPair cell;
        double s, t;
        if (!Locate<Real>(metric, in.windowLow, in.windowHigh, double(point.x), double(point.y), cell, s, t))
            continue;
        const double pw = double(in.weights.wp) * double(point.weight);
        // Weights act on the residual before squaring, so they enter squared: wp = 2 and weight 3
        // give tau = 36.
        const double tau = pw * pw;
        double B[N * N];
        PointWeights<N>(s, t, B);
        for (int a = 0; a < N * N; ++a) {
            const CellPair p{cell.row + a / N, cell.col + a % N};
            for (int b = 0; b <= a; ++b)
                AddMatrixEntry<N, Real>(system.trend.band, p, CellPair{cell.row + b / N, cell.col + b % N},
                                      B[a] * B[b] * tau);
            AddRhsEntry(system.trend.band, p, B[a] * tau * double(point.value));
        }
    }
}

// Turns each point inside the window into one dense row over all n coefficients, leaving both
// matrices unchanged. The condition is imposed later, when SolveProcessField builds the group for
// the process solver.
template <int N, class Real>
void AddConditioningPoints(ProcessFieldSystem2D& system, const StochasticInputOf<Real>& in, const GridMetric2D& metric,
                           CellPair coefLo, int32_t C, int32_t n, const KVS::Array<ValuePointT<Real>>& layer)
{
    SmoothingStencil<N> P;
    PlainStencil<N, Real>(P, in, metric, Real(0));
    const double x = P.termWeights[0];
    // The value weight of the process stencil times the grid step; dividing by its square below
    // expresses the point's weight relative to the process. With wp = 2, weight 3, step 10 and x =
    // 0.5 the stored weight is 36 / 25 = 1.44.
    const double scale = metric.step * x;
    for (int32_t k = 0; k < layer.count; ++k) {
        const ValuePointT<Real>& point = layer.items[k];
        CellPair cell;
        double s, t;
        if (!Locate<Real>(metric, in.windowLow, in.windowHigh, double(point.x), double(point.y), cell, s, t))
            continue;
        double B[N * N];
        PointWeights<N>(s, t, B);
        double* row = DoubleArrayAllocZeroed(n);
        // Flat position in the coefficient window, x-major with C columns. The noise rows and the
        // m / C, m % C split in SolveProcessField use the same order, so a change here must be
        // made there too.
        for (int a = 0; a < N * N; ++a)
            row[(cell.row + a / N - coefLo.row) * C + (cell.col + a % N - coefLo.col)] = B[a];
        const double pw = double(in.weights.wp) * double(point.weight);
        system.AppendConditioning(row, n, double(point.value), (pw * pw) / (scale * scale));
    }
}

// ---- the solve

template <class Real>
void WriteRealisations(ProcessField2D<Real>& result, const Table2D<double>& T, const Table2D<double>* S,
                       double sigma)
{
    // T is the trend as an R x C table, while S holds one flat row of R * C deviations per
    // realisation. A null S stands for no deviations.
    const int32_t R = T.rowCount, C = T.colCount;
    for (int32_t r = 0; r < result.realizations.count; ++r) {
        Real** grid = result.realizations.items[r].rows;
        for (int32_t i = 0; i < R; ++i)
            for (int32_t j = 0; j < C; ++j) {
                // Sigma undoes the division applied to the conditioning residuals. With C = 5,
                // coefficient (2, 3) is read from position 13.
                const double d = S ? sigma * S->rows[r][i * C + j] : 0.0;
                grid[i][j] = static_cast<Real>(d + T.rows[i][j]);
            }
    }
}

// Runs the three solves in their required order: the trend, the process under its conditions, and
// the deviations. The trend takes the first half of the progress range and the process solve the
// second.
template <class Real>
void SolveProcessField(ProcessField2D<Real>& result, ProcessFieldSystem2D& system, TreeSolver& tree,
                       ProcessSolver& process, double sigma, StageProgress& progress, double from, double to)
{
    const double mid = (from + to) * 0.5;
    tree.Solve(system.trend, progress, from, mid);
    // After Solve the right-hand side holds the trend coefficients; this is a reference to them,
    // not a copy.
    const Table2D<double>& T = system.trend.band.rhs;
    const int32_t C = T.colCount;
    const int32_t n = system.noise.Size();

    // Without spread every realisation is the trend: the scaled residuals
    // would divide by zero and the deviations are multiplied by zero anyway.
    if (sigma == 0.0) {
        WriteRealisations<Real>(result, T, nullptr, 0.0);
        return;
    }

    const int32_t K = system.ConditioningCount();
    // The group's arrays until the noise field takes them over.
    ProcessGroup group{};
    // Releases the arrays if a step below throws. Once AppendGroup has taken them, the record is
    // empty and the guard has nothing left to free.
    const KVS::ScopeGuard freeGroup([&group] { group.Free(); });
    {
        group.diagonal.items = DoubleArrayAllocZeroed(K);
        group.diagonal.count = K;
        group.values.items = DoubleArrayAllocZeroed(K);
        group.values.count = K;
        OwnedTable2D<double> rows;
        // With no conditioning points the table stays empty and no allocation of zero rows is
        // attempted.
        if (K > 0) {
            OwnedTable2D<double> made(AllocTable2D<double>(K, n), K, n);
            rows.Swap(made);
        }
        for (int32_t k = 0; k < K; ++k) {
            const double* g = system.conditioningRows.items[k].entries;
            const ConditioningValue& cv = system.conditioningValues.items[k];
            double fitted = 0.0;
            // The trend's value at the conditioning point: the row holds the basis weights, so its
            // product with the flattened trend evaluates the spline there.
            for (int32_t m = 0; m < n; ++m)
                fitted += g[m] * T.rows[m / C][m % C];
            // The deviation needed at the point, in units of sigma. A value of 12 over a trend of
            // 10 with sigma 4 gives 0.5, which WriteRealisations scales back to 2.
            group.values.items[k] = (cv.value - fitted) / sigma;
            // A large weight brings this term close to zero, so the condition is held more
            // tightly. The weight is not zero here because CheckStochasticInput refuses such
            // points inside the window.
            group.diagonal.items[k] = -1.0 / cv.weight;
            std::memcpy(rows.rows[k], g, size_t(n) * sizeof(double));
        }
        SilentProgress silent;
        // The deviations are the process values solved through the trend matrix A. As A is
        // symmetric, applying row g to them equals applying A^-1 g to the process values, so these
        // solved rows state the conditions directly in the process solver's unknowns.
        tree.SolveForRhs(group.vectors, system.trend, rows, silent, 0.0, 1.0);
        // AppendGroup compares the row length with the window even for an empty group, so the
        // length is set by hand when there was nothing to solve.
        if (K == 0)
            group.vectors.colCount = n;
        system.noise.AppendGroup(group);
    }

    // Overwrites each noise row with its process values, so Noise() must not be read as a
    // right-hand side for the deviations before this call.
    process.Solve(system.noise, progress, mid, to);
    OwnedTable2D<double> solved;
    SilentProgress silent;
    tree.SolveForRhs(solved, system.trend, system.noise.Noise(), silent, 0.0, 1.0);
    // WriteRealisations reads one solved row per grid, so a differing row count is stopped here.
    // With no realisations there is nothing to read.
    if (result.realizations.count > 0 && solved.rowCount != result.realizations.count)
        throw KVS::EInternal();
    WriteRealisations<Real>(result, T, &solved, sigma);
}

// The realisation grids and the noise rows together, before either exists.
void CheckRealisationMemory(int32_t count, int32_t n, size_t cell)
{
    // Two int32 counts and a cell of up to 16 bytes can reach about 2^66, beyond 64 bits. For
    // scale, 100 float realisations of 1,000,000 coefficients need 100 * 1,000,000 * 12 = 1.2
    // billion bytes.
    const unsigned __int128 bytes = (unsigned __int128)uint64_t(count) * uint64_t(n) * (cell + sizeof(double));
    if (bytes > (unsigned __int128)EngineMemoryLimit())
        throw KVS::EOutOfMemory();
}

// Does the fit into a result whose metric and window are already set. It may throw at any step and
// leaves the cleaning of the result to the caller's guard.
template <int N, class Real>
void FitInto(ProcessField2D<Real>& result, ThreadPool& pool, const StochasticInputOf<Real>& in,
             const Table2D<SlopePair<Real>>& slopes, StageProgress& progress, double from, double to,
             const TreeSolverFactories& solvers)
{
    const GridMetric2D& metric = *result.metric;
    {
        // The trend's smoothing as PlainStencil weighs it: as the flat fit,
        // no step at which its curvature drowns the data.
        double terms[3];
        SmoothingTermWeights(terms, double(in.weights.ws), double(in.weights.wg), double(in.weights.wd), 1.0, 1.0, 1.0,
                             1.0);
        RequireResolvableCurvature(terms, metric.toGrid[0] * metric.toGrid[0] + metric.toGrid[1] * metric.toGrid[1],
                                   double(in.weights.wp));
    }
    const CellPair lo = in.windowLow, hi = in.windowHigh;
    const int32_t R = N == 3 ? CoefficientCountQuad(lo.row, hi.row) : CoefficientCountCubic(lo.row, hi.row);
    const int32_t C = N == 3 ? CoefficientCountQuad(lo.col, hi.col) : CoefficientCountCubic(lo.col, hi.col);
    // The product is formed in 64 bits and checked before it is narrowed to n.
    if (int64_t(R) * C > INT32_MAX)
        throw KVS::EOverflow();
    const int32_t n = R * C;
    const CellPair coefLo = lo, coefHi{lo.row + R, lo.col + C};

    const int32_t count = in.realisationCount;
    // Must come before CheckRealisationMemory, whose conversion to uint64_t would turn -1 into a
    // huge count.
    if (count < 0)
        throw KVS::ERange();
    CheckRealisationMemory(count, n, sizeof(Real));
    if (count > 0) {
        result.realizations.items =
            static_cast<SharedTable2D<Real>*>(KVS::MemAllocArray(size_t(count), sizeof(SharedTable2D<Real>)));
        for (int32_t r = 0; r < count; ++r) {
            SharedTable2D<Real>& grid = result.realizations.items[r];
            // The block is raw memory, so each record is given its empty state before Init works
            // on it.
            grid = SharedTable2D<Real>{};
            grid.Init(R, C, Real(0));
            // Raised one grid at a time, so if a later Init throws, Destroy releases the finished
            // grids and does not touch uninitialised records.
            result.realizations.count = r + 1;
        }
    }

    const DataSpread spread = StochasticDataSpread<Real>(in, metric);

    // Known coefficients of the trend system, all zero. It is declared before the system so that
    // it is destroyed after it.
    const OwnedTable2D<Real> known(AllocTable2DFilled<Real>(R, C, Real(0)), R, C);

    ProcessFieldSystem2D system(N, KnownCoefficientTable::Of(known), lo, hi, coefLo, coefHi);
    {
        // Only the list of table views ends with this block; the grids they point to live in the
        // result. The field must be built before AddSmoothing, since building clears the band and
        // draws the noise.
        const KVS::OwnedBlock<KnownCoefficientTable> grids(count);
        for (int32_t r = 0; r < count; ++r)
            grids.Get()[r] = KnownCoefficientTable::Of(result.realizations.items[r]);
        // Origin and low corner are both coefLo, so element [0][0] of a grid is the first
        // coefficient of the window.
        if constexpr (N == 3)
            system.noise.NoiseFieldQuad(grids.Get(), count, coefLo, coefLo, coefHi);
        else
            system.noise.NoiseFieldCubic(grids.Get(), count, coefLo, coefLo, coefHi);
    }

    AddSmoothing<N, Real>(system, in, slopes, metric, spread.mean);
    for (int32_t k = 0; k < in.trendLayers.count; ++k)
        AddTrendPoints<N, Real>(system, in, metric, in.trendLayers.items[k]);
    for (int32_t k = 0; k < in.conditionLayers.count; ++k)
        AddConditioningPoints<N, Real>(system, in, metric, coefLo, C, n, in.conditionLayers.items[k]);

    // One choice governs both solvers, so the process solver and the tree factory come from the
    // same instruction set.
    const bool avx = UseAvxKernels(in.useAvx);
    KVS::Owned<ProcessSolver> process(avx ? NewProcessSolverAvx(pool, kSolverFrontChunk)
                                          : NewProcessSolverSse2(pool, kSolverFrontChunk));
    const TreeSolverFactory factory = avx ? solvers.avx : solvers.sse2;
    if (!factory)
        throw KVS::EInvalidPtr();
    KVS::Owned<TreeSolver> tree(factory(pool, kSolverFrontChunk));
    if (!tree || !process)
        throw KVS::EOutOfMemory();
    SolveProcessField<Real>(result, system, *tree, *process, spread.sigma, progress, from, to);
}

} // namespace

// The public entry for order N - 1 splines. Any earlier content of the result is gone even when
// the input is then refused, and a failed fit leaves the result empty.
template <int N, class Real>
ProcessField2D<Real>& FitProcessField2D(ProcessField2D<Real>& result, ThreadPool& pool,
                                        const StochasticInputOf<Real>& in, const Table2D<SlopePair<Real>>& slopes,
                                        StageProgress& progress, double from, double to,
                                        const TreeSolverFactories& solvers)
{
    ProcessField2D<Real>::Destroy(result);
    CheckStochasticInput<Real>(in);
    // A table with zero rows or columns may have a null pointer; AddSmoothing takes it as no
    // slopes and uses the plain stencil.
    if (slopes.rowCount < 0 || slopes.colCount < 0 || (slopes.rowCount > 0 && slopes.colCount > 0 && !slopes.rows))
        throw KVS::EParam();
    result.metric = GridMetric2DFromInput(in);
    result.lo = in.windowLow;
    result.hi = in.windowHigh;
    // Set once the result owns the metric. It clears a half-built result on any exception until
    // Dismiss marks the fit as complete.
    KVS::ScopeGuard undo([&] { ProcessField2D<Real>::Destroy(result); });
    FitInto<N, Real>(result, pool, in, slopes, progress, from, to, solvers);
    undo.Dismiss();
    return result;
}

// The body is visible only in this source file, so callers can link just these combinations: N = 3
// or 4 with float or double.
template ProcessField2DF& FitProcessField2D<3, float>(ProcessField2DF&, ThreadPool&, const StochasticPropertyInputF&,
                                                      const SlopeTableF&, StageProgress&, double, double,
                                                      const TreeSolverFactories&);
template ProcessField2DD& FitProcessField2D<3, double>(ProcessField2DD&, ThreadPool&,
                                                       const StochasticPropertyInputD&, const SlopeTableD&,
                                                       StageProgress&, double, double, const TreeSolverFactories&);
template ProcessField2DF& FitProcessField2D<4, float>(ProcessField2DF&, ThreadPool&, const StochasticPropertyInputF&,
                                                      const SlopeTableF&, StageProgress&, double, double,
                                                      const TreeSolverFactories&);
template ProcessField2DD& FitProcessField2D<4, double>(ProcessField2DD&, ThreadPool&,
                                                       const StochasticPropertyInputD&, const SlopeTableD&,
                                                       StageProgress&, double, double, const TreeSolverFactories&);
