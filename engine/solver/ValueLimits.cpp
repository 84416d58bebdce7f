#include "engine/solver/ValueLimits.h"

#include <algorithm>
#include <atomic>
#include <tuple>

#include "engine/solver/ConstraintRow.h"
#include "engine/field2d/RowAdders.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/solver/SolverInterface.h"
#include "engine/solver/ActiveSetLoop.h"

namespace {

double PointValue(const BandMatrix2D& band, CellPair cell, const double* products, int k)
{
    double value = 0.0;
    for (int r = 0; r < k; ++r) {
        for (int c = 0; c < k; ++c) {
            const CellPair p{cell.row + r, cell.col + c};
            const double x = band.Inside(p) ? band.RhsAt(p) : band.Known(p);
            value += x * products[k * r + c];
        }
    }
    return value;
}

double BoundValue(const FieldSystem2D& system, const PointBound& bound)
{
    return PointValue(system.band, bound.cell, bound.products, system.band.order);
}

// The violation tests. A NaN solution fails the upper test's comparison and
// so counts as violated there.
bool CoefficientAboveUpper(const FieldSystem2D& s, CellPair p, uint8_t flags)
{
    return (flags & (kLimitUpper | kLimitFree)) == (kLimitUpper | kLimitFree) &&
           !(s.band.RhsAt(p) <= s.EnforcedUpper(p) + s.tolerance);
}

bool CoefficientBelowLower(const FieldSystem2D& s, CellPair p, uint8_t flags)
{
    return (flags & (kLimitLower | kLimitFree)) == (kLimitLower | kLimitFree) &&
           s.band.RhsAt(p) < s.EnforcedLower(p) - s.tolerance;
}

bool BoundAboveUpper(const FieldSystem2D& s, const PointBound& b, double v)
{
    return (b.boundFlags & (kLimitUpper | kLimitFree)) == (kLimitUpper | kLimitFree) && v > b.upperBound + s.tolerance;
}

bool BoundBelowLower(const FieldSystem2D& s, const PointBound& b, double v)
{
    return (b.boundFlags & (kLimitLower | kLimitFree)) == (kLimitLower | kLimitFree) && v < b.lowerBound - s.tolerance;
}

bool HasCoefficientLimits(const FieldSystem2D& s) noexcept
{
    return (s.HasUpperLimits() || s.HasLowerLimits()) && s.limitFlags.rows;
}

// The point row of a bound; scale -1 for an upper bound, +1 for a lower one.
template <class Row>
void AddBoundRow(LimitActiveSet& set, TreeSolver& solver, FieldSystem2D& system, const PointBound& bound,
                 double scale, double value, const LimitItemRef& item)
{
    const Row row(system.band, bound.cell, bound.products, scale, value);
    set.AddRow(solver, system, row, item);
}

} // namespace

// ---------------------------------------------------------------------------

template <int Order>
double PointBoundValue(const BandMatrix2D& band, CellPair cell, const double* products)
{
    return PointValue(band, cell, products, Order);
}
template double PointBoundValue<3>(const BandMatrix2D&, CellPair, const double*);
template double PointBoundValue<4>(const BandMatrix2D&, CellPair, const double*);

template class LimitActiveSetT<TreeSolver, FieldSystem2D, FieldConstraintRow, LimitItemRef>;
template class LimitActiveSetT<RiftTreeSolver, RiftSolveSystem, RiftEquation, RiftLimitKey>;

namespace {
std::atomic<int64_t> passesRun{0};
} // namespace

int64_t LimitPassesRun() noexcept { return passesRun.load(std::memory_order_relaxed); }
void CountLimitPass() noexcept { passesRun.fetch_add(1, std::memory_order_relaxed); }

void IterateLimitConstraints(LimitActiveSet& limits, TreeSolver& solver, FieldSystem2D& system, bool allowRelease,
                             double tolerance, StageProgress& progress, double lo, double hi, int32_t passLimit)
{
    limits.Iterate(solver, system, allowRelease, tolerance, progress, lo, hi, passLimit,
                   LimitPassReport::ThroughResolves);
}

void IterateLimitConstraints(RiftLimitActiveSet& limits, RiftTreeSolver& solver, RiftSolveSystem& system,
                             bool allowRelease, double tolerance, StageProgress& progress, double lo, double hi,
                             int32_t passLimit)
{
    limits.Iterate(solver, system, allowRelease, tolerance, progress, lo, hi, passLimit,
                   LimitPassReport::ThroughResolves);
}

// ---------------------------------------------------------------------------
// The flat 2D kind

int32_t LimitConstraints::CountViolated()
{
    FieldSystem2D& s = system_;
    int32_t count = 0;
    if (HasCoefficientLimits(s)) {
        const CellPair L = s.band.windowLow, H = s.band.windowHigh;
        for (int32_t i = L.row; i < H.row; ++i) {
            Heed(uint64_t(H.col - L.col));
            for (int32_t j = L.col; j < H.col; ++j) {
                const CellPair p{i, j};
                const uint8_t flags = s.LimitFlagsAt(p);
                if ((s.HasUpperLimits() && CoefficientAboveUpper(s, p, flags)) ||
                    (s.HasLowerLimits() && CoefficientBelowLower(s, p, flags)))
                    ++count;
            }
        }
    }
    for (int32_t n = 0; n < s.pointBounds.count; ++n) {
        const PointBound& b = s.pointBounds.items[n];
        Heed(16);
        if (!(b.boundFlags & kLimitFree))
            continue;
        const double v = BoundValue(s, b);
        if (BoundAboveUpper(s, b, v) || BoundBelowLower(s, b, v))
            ++count;
    }
    return count;
}

void LimitConstraints::ActivateViolated(TreeSolver& solver)
{
    FieldSystem2D& s = system_;
    const int32_t k = s.band.order;
    const CellPair L = s.band.windowLow, H = s.band.windowHigh;
    const bool upper = s.HasUpperLimits(), lower = s.HasLowerLimits();
    if (HasCoefficientLimits(s)) {
        for (int32_t i = L.row; i < H.row; ++i) {
            Heed(uint64_t(H.col - L.col));
            for (int32_t j = L.col; j < H.col; ++j) {
                const CellPair z{i, j};
                const uint8_t zFlags = s.LimitFlagsAt(z);
                if (!((upper && CoefficientAboveUpper(s, z, zFlags)) || (lower && CoefficientBelowLower(s, z, zFlags))))
                    continue;
                // The neighbours' search: k^2 cells of k^2 coefficients.
                Heed(uint64_t(k * k * k * k));
                // Only the largest violation among the coefficients sharing a
                // cell with z gets a row in this pass: holding it moves its
                // neighbours too.
                double best = 0.0;
                CellPair bestAt{H.row, H.col};
                bool bestUpper = false;
                const int32_t aRowLo = std::max(z.row - (k - 1), s.cellLo.row);
                const int32_t aRowHi = std::min(z.row, s.cellHi.row - 1);
                const int32_t aColLo = std::max(z.col - (k - 1), s.cellLo.col);
                const int32_t aColHi = std::min(z.col, s.cellHi.col - 1);
                for (int32_t ar = aRowLo; ar <= aRowHi; ++ar) {
                    for (int32_t ac = aColLo; ac <= aColHi; ++ac) {
                        for (int32_t qr = std::max(ar, L.row); qr < std::min(ar + k, H.row); ++qr) {
                            for (int32_t qc = std::max(ac, L.col); qc < std::min(ac + k, H.col); ++qc) {
                                const CellPair q{qr, qc};
                                const uint8_t flags = s.LimitFlagsAt(q);
                                const double x = s.band.RhsAt(q);
                                if (upper && (flags & (kLimitUpper | kLimitFree)) == (kLimitUpper | kLimitFree)) {
                                    const double excess = x - s.EnforcedUpper(q);
                                    if (excess > s.tolerance && excess > best) {
                                        best = excess;
                                        bestAt = q;
                                        bestUpper = true;
                                    }
                                }
                                if (lower && (flags & (kLimitLower | kLimitFree)) == (kLimitLower | kLimitFree)) {
                                    const double excess = s.EnforcedLower(q) - x;
                                    if (excess > s.tolerance && excess > best) {
                                        best = excess;
                                        bestAt = q;
                                        bestUpper = false;
                                    }
                                }
                            }
                        }
                    }
                }
                if (!(bestAt == z))
                    continue;
                const LimitItemRef item{z.row, z.col, s.pointBounds.count};
                if (bestUpper) {
                    const SingleCoefficientRow row(s.band, z, -1.0, -s.EnforcedUpper(z));
                    AddRow(solver, s, row, item);
                } else {
                    const SingleCoefficientRow row(s.band, z, 1.0, s.EnforcedLower(z));
                    AddRow(solver, s, row, item);
                }
            }
        }
    }
    for (int32_t n = 0; n < s.pointBounds.count; ++n) {
        const PointBound& b = s.pointBounds.items[n];
        if (!(b.boundFlags & kLimitFree))
            continue;
        Heed(16);
        const double v = BoundValue(s, b);
        const LimitItemRef item{H.row, H.col, n};
        if (BoundAboveUpper(s, b, v)) {
            if (k == 3)
                AddBoundRow<QuadPointRow>(*this, solver, s, b, -1.0, -b.upperBound, item);
            else
                AddBoundRow<CubicPointRow>(*this, solver, s, b, -1.0, -b.upperBound, item);
        } else if (BoundBelowLower(s, b, v)) {
            if (k == 3)
                AddBoundRow<QuadPointRow>(*this, solver, s, b, 1.0, b.lowerBound, item);
            else
                AddBoundRow<CubicPointRow>(*this, solver, s, b, 1.0, b.lowerBound, item);
        }
    }
}

void LimitConstraints::MarkFree(const LimitItemRef& item)
{
    if (item.index < system_.pointBounds.count)
        system_.pointBounds.items[item.index].boundFlags |= kLimitFree;
    else
        system_.LimitFlagsAt(CellPair{item.i, item.j}) |= kLimitFree;
}

void LimitConstraints::MarkHeld(const LimitItemRef& item)
{
    if (item.index < system_.pointBounds.count)
        system_.pointBounds.items[item.index].boundFlags &= kLimitLower | kLimitUpper;
    else
        system_.LimitFlagsAt(CellPair{item.i, item.j}) &= kLimitLower | kLimitUpper;
}
