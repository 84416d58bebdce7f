/*
 * Estimates the bytes of a stochastic run from its window, order and counts, in arithmetic that
 * stops at UINT64_MAX. The realisations, conditioning and outputs are closed formulas and come
 * first, because what they leave below the stop limits how far the trend's solver tree is
 * measured. The overload for a whole input first counts the conditioning points that land in the
 * window and then hands plain numbers to the formula version.
 */
#include "engine/process/ProcessMemory.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "engine/field2d/MemoryEstimate.h"
#include "engine/field2d/PointEquations.h"

namespace {

uint64_t Add(uint64_t a, uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Capping instead of wrapping keeps an oversized part from looking small. The test for a zero
// factor also keeps the division defined.
uint64_t Mul(uint64_t a, uint64_t b) noexcept { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// The subtraction runs in 64 bits, since a window from -2000000000 to 2000000000 has 4000000000
// cells, more than int32 holds.
uint64_t Extent(int32_t low, int32_t high) noexcept { return high > low ? uint64_t(int64_t(high) - low) : 0; }

} // namespace

uint64_t ProcessMemoryEstimate::Fit() const noexcept { return Add(Add(trend, realisations), conditioning); }

uint64_t ProcessMemoryEstimate::Peak() const noexcept { return std::max(Fit(), outputs); }

ProcessMemoryEstimate EstimateProcessRun(int32_t order, CellPair low, CellPair high, int32_t realisations,
                                         int64_t conditioningPoints, int32_t cellRatio, uint32_t realBytes,
                                         uint64_t stopAbove)
{
    ProcessMemoryEstimate e;
    const uint64_t cellRows = Extent(low.row, high.row), cellCols = Extent(low.col, high.col);
    if (cellRows == 0 || cellCols == 0 || order < 2)
        return e;
    const uint64_t r = realisations > 0 ? uint64_t(realisations) : 0;
    const uint64_t k = conditioningPoints > 0 ? uint64_t(conditioningPoints) : 0;
    // Each axis has order - 1 more coefficients than cells: 10 x 20 cells at order 4 give 13 x 23
    // = 299.
    const uint64_t n = Mul(cellRows + uint64_t(order) - 1, cellCols + uint64_t(order) - 1);
    const uint64_t real = Mul(n, sizeof(double));

    const uint64_t grids = Mul(Mul(r, n), realBytes);
    // Noise, the tree's right-hand side and solution, the solved rows.
    e.realisations = Add(grids, Mul(Mul(r, real), 4));
    // Four dense rows per point, the packed lower triangle of the block and
    // one multiplier per point and realisation.
    const uint64_t pairs = k % 2 == 0 ? Mul(k / 2, k + 1) : Mul(k, (k + 1) / 2);
    // The pair count k(k + 1)/2 was formed by halving whichever factor is even, so nothing larger
    // than the result is computed on the way: k = 4 gives 2 * 5 = 10 and k = 5 gives 5 * 3 = 15.
    e.conditioning = Add(Add(Mul(Mul(k, real), 4), Mul(pairs, sizeof(double))), Mul(Mul(r, k), sizeof(double)));
    if (cellRatio > 0) {
        // Neighbouring cells share their edge nodes, so 10 cells at ratio 4 have 41 node rows, not
        // 50.
        const uint64_t nodeRows = Add(Mul(cellRows, uint64_t(cellRatio)), 1);
        const uint64_t nodeCols = Add(Mul(cellCols, uint64_t(cellRatio)), 1);
        const uint64_t table = nodeRows > INT64_MAX || nodeCols > INT64_MAX
                                   ? UINT64_MAX
                                   : RowTableBytes(int64_t(nodeRows), int64_t(nodeCols), 6 * uint64_t(realBytes));
        e.outputs = Add(Mul(table, r), grids);
    }

    // The trend fit's own parts (coefficients in double, its band and tree);
    // the process tree has the same fronts again.
    const uint64_t others = std::max(Add(e.realisations, e.conditioning), e.outputs);
    // The fit and the outputs do not coexist, so the larger of them is set against the stop. The
    // comparison keeps the unsigned subtraction from wrapping when nothing is left.
    const uint64_t room = stopAbove > others ? stopAbove - others : 0;
    const FitMemoryEstimate fit = EstimateFlatFieldFit(order, low, high, 0, sizeof(double), room);
    e.partial = fit.partial || others > stopAbove;
    e.trend = Add(Add(fit.coefficients, fit.band), Mul(fit.solver, 2));
    return e;
}

template <class Real>
int64_t ConditioningPointsInWindow(const StochasticInputOf<Real>& in) noexcept
{
    int64_t count = 0;
    // The metric is built before the first point is looked at, so a refused metric leaves the
    // count at 0.
    KVS::GuardedCall([&] {
        if (in.conditionLayers.count < 0 || (in.conditionLayers.count > 0 && !in.conditionLayers.items))
            return;
        GridMetric2DRef metric(GridMetric2DFromInput(in));
        for (int32_t l = 0; l < in.conditionLayers.count; ++l) {
            const auto& layer = in.conditionLayers.items[l];
            // A malformed layer is passed over and the others still count, whereas a malformed
            // layer list above ends the count at 0.
            if (layer.count < 0 || (layer.count > 0 && !layer.items))
                continue;
            for (int32_t i = 0; i < layer.count; ++i) {
                double u, v, s, t;
                CellPair cell;
                // As the fit locates them: a point on the edge within
                // rounding counts.
                count += metric.get()->WorldToWindow(double(layer.items[i].x), double(layer.items[i].y), in.windowLow,
                                                     in.windowHigh, kEdgeSlack<Real>, u, v) &&
                                 LocateInWindow(u, v, in.windowLow, in.windowHigh, cell, t, s)
                             ? 1
                             : 0;
            }
        }
    });
    return count;
}

template <class Real>
ProcessMemoryEstimate EstimateProcessRun(const StochasticInputOf<Real>& in, int32_t order, int32_t cellRatio,
                                         uint64_t stopAbove)
{
    return EstimateProcessRun(order, in.windowLow, in.windowHigh, in.realisationCount,
                              ConditioningPointsInWindow<Real>(in), cellRatio, uint32_t(sizeof(Real)), stopAbove);
}

template int64_t ConditioningPointsInWindow<float>(const StochasticPropertyInputF&) noexcept;
template int64_t ConditioningPointsInWindow<double>(const StochasticPropertyInputD&) noexcept;
template ProcessMemoryEstimate EstimateProcessRun<float>(const StochasticPropertyInputF&, int32_t, int32_t, uint64_t);
template ProcessMemoryEstimate EstimateProcessRun<double>(const StochasticPropertyInputD&, int32_t, int32_t, uint64_t);
