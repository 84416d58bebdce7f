/*
 * Scans the current solution of a 2D field for values outside their limits and turns them into
 * equality rows for the solver. Both scans read the solved coefficients through the band, so they
 * mean something only after a solve; the loop counts violations first, then adds rows, then
 * settles which items are held or released. The free bit in each item's flags links these steps: a
 * scan looks only at free items, and the marking methods clear or restore that bit. The loop's
 * generic members are also instantiated here for the flat and rifted kinds, next to a process-wide
 * pass counter.
 */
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

// Sums the k x k coefficients from `cell` on, each times its weight in row-major order: with k =
// 4, offset (1, 2) uses products[6]. Cells at the window's edge reach past it, so each coefficient
// is looked up on its own: solved ones from the right-hand side, outside ones from the known
// values.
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
    // Both bits must be set: flags 6 (upper and free) are tested, while 2, an upper limit that is
    // held or was rejected, is not. Without the free bit a held item could be counted again and
    // receive a second row.
    return (flags & (kLimitUpper | kLimitFree)) == (kLimitUpper | kLimitFree) &&
           !(s.band.RhsAt(p) <= s.EnforcedUpper(p) + s.tolerance);
}

// A NaN solution fails this comparison and so is not below its lower limit; only the upper test
// catches it.
bool CoefficientBelowLower(const FieldSystem2D& s, CellPair p, uint8_t flags)
{
    return (flags & (kLimitLower | kLimitFree)) == (kLimitLower | kLimitFree) &&
           s.band.RhsAt(p) < s.EnforcedLower(p) - s.tolerance;
}

bool BoundAboveUpper(const FieldSystem2D& s, const PointBound& b, double v)
{
    // Unlike the coefficient test, this comparison is false for a NaN value, so such a point bound
    // counts as met on both sides.
    return (b.boundFlags & (kLimitUpper | kLimitFree)) == (kLimitUpper | kLimitFree) && v > b.upperBound + s.tolerance;
}

bool BoundBelowLower(const FieldSystem2D& s, const PointBound& b, double v)
{
    return (b.boundFlags & (kLimitLower | kLimitFree)) == (kLimitLower | kLimitFree) && v < b.lowerBound - s.tolerance;
}

bool HasCoefficientLimits(const FieldSystem2D& s) noexcept
{
    // The flag table may have no rows even when a limit is set; the scans call this before they
    // read any flag from it.
    return (s.HasUpperLimits() || s.HasLowerLimits()) && s.limitFlags.rows;
}

// The point row of a bound; scale -1 for an upper bound, +1 for a lower one.
template <class Row>
void AddBoundRow(LimitActiveSet& set, TreeSolver& solver, FieldSystem2D& system, const PointBound& bound,
                 double scale, double value, const LimitItemRef& item)
{
    // Scale -1 writes an upper bound v <= U as -v >= -U, the same direction as a lower bound, so
    // one sign of the multiplier means "pulling the wrong way" for both sides.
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
// The template's body is in this source file, so other sources can link only the orders
// instantiated here, 3 and 4.
template double PointBoundValue<3>(const BandMatrix2D&, CellPair, const double*);
template double PointBoundValue<4>(const BandMatrix2D&, CellPair, const double*);

// Emits the loop's members, whose bodies come from ActiveSetLoop.h, once for each of these two
// kinds.
template class LimitActiveSetT<TreeSolver, FieldSystem2D, FieldConstraintRow, LimitItemRef>;
template class LimitActiveSetT<RiftTreeSolver, RiftSolveSystem, RiftEquation, RiftLimitKey>;

namespace {
// Relaxed order is enough: the counter is a statistic and no other data is published through it.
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
    // Counts every violated free item, including coefficients that ActivateViolated passes over in
    // favour of a worse neighbour, so the count can exceed the rows added in the same pass. An
    // item past both its limits counts once.
    FieldSystem2D& s = system_;
    int32_t count = 0;
    if (HasCoefficientLimits(s)) {
        const CellPair L = s.band.windowLow, H = s.band.windowHigh;
        for (int32_t i = L.row; i < H.row; ++i) {
            // Charged per row rather than per coefficient to keep the inner loop cheap. A stop
            // request leaves from here as an exception; the scan has changed nothing by then.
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

namespace {

// A coefficient's violation as the neighbours' search weighs it: the larger
// excess past its free limits beyond the tolerance (the upper one on a tie),
// 0 for none.
struct Excess {
    double value = 0.0;
    bool upper = false;
};

Excess CoefficientExcess(const FieldSystem2D& s, CellPair q, bool upper, bool lower)
{
    Excess e;
    const uint8_t flags = s.LimitFlagsAt(q);
    const double x = s.band.RhsAt(q);
    if (upper && (flags & (kLimitUpper | kLimitFree)) == (kLimitUpper | kLimitFree)) {
        const double excess = x - s.EnforcedUpper(q);
        // The strict comparison keeps the upper side on a tie: with limits upper 1 and lower 3 and
        // x = 2, both excesses are 1 and the result stays upper. A NaN x fails both comparisons
        // and gives 0.
        if (excess > s.tolerance && excess > e.value)
            e = Excess{excess, true};
    }
    if (lower && (flags & (kLimitLower | kLimitFree)) == (kLimitLower | kLimitFree)) {
        const double excess = s.EnforcedLower(q) - x;
        if (excess > s.tolerance && excess > e.value)
            e = Excess{excess, false};
    }
    return e;
}

// The coefficients that share a cell with z: rows and columns [lo, hi) of
// the window; empty when z lies in no cell.
struct Neighbourhood {
    CellPair lo, hi;
};

Neighbourhood NeighboursOf(const FieldSystem2D& s, CellPair z)
{
    const int32_t k = s.band.order;
    const CellPair L = s.band.windowLow, H = s.band.windowHigh;
    // A cell starting at row a covers rows a to a + k - 1, so the cells holding z start between
    // z.row - (k - 1) and z.row. With k = 4 and z.row = 10 these are 7 to 10, and together they
    // cover rows 7 to 13, that is 2k - 1 rows, before clipping.
    const int32_t aRowLo = std::max(z.row - (k - 1), s.cellLo.row), aRowHi = std::min(z.row, s.cellHi.row - 1);
    const int32_t aColLo = std::max(z.col - (k - 1), s.cellLo.col), aColHi = std::min(z.col, s.cellHi.col - 1);
    if (aRowLo > aRowHi || aColLo > aColHi)
        return Neighbourhood{z, z};
    // Clipping to the window matters to the caller, whose ring has entries for window rows and
    // columns only.
    return Neighbourhood{CellPair{std::max(aRowLo, L.row), std::max(aColLo, L.col)},
                         CellPair{std::min(aRowHi + k, H.row), std::min(aColHi + k, H.col)}};
}

} // namespace

void LimitConstraints::ActivateViolated(TreeSolver& solver)
{
    FieldSystem2D& s = system_;
    const int32_t k = s.band.order;
    const CellPair L = s.band.windowLow, H = s.band.windowHigh;
    const bool upper = s.HasUpperLimits(), lower = s.HasLowerLimits();
    if (HasCoefficientLimits(s) && H.row > L.row && H.col > L.col) {
        // Each coefficient's excess is read once, into a ring of the 2k - 1
        // window rows around the row being scanned: only the largest
        // violation among the coefficients sharing a cell with z gets a row
        // in this pass (holding it moves its neighbours too), and that is z
        // when no neighbour's excess is larger; an equal one is decided by
        // the order of the cells.
        const int32_t width = H.col - L.col, ring = 2 * k - 1;
        OwnedArray<double> excess;
        OwnedArray<uint8_t> upperOf;
        for (int32_t n = 0; n < width * ring; ++n) {
            KVS::Append(excess, 0.0);
            KVS::Append(upperOf, uint8_t(0));
        }
        int32_t formed = L.row; // rows [.., formed) are in the ring
        // Rows that lie 2k - 1 apart share a slot. With k = 4 the ring has 7 rows, and forming row
        // L.row + 7 overwrites row L.row.
        const auto at = [&](int32_t row, int32_t col) { return ((row - L.row) % ring) * width + (col - L.col); };
        for (int32_t i = L.row; i < H.row; ++i) {
            // Row i needs rows i - (k - 1) to i + k - 1, so the ring is filled k - 1 rows ahead
            // and no further. With k = 4, scanning L.row + 4 forms L.row + 7 over L.row, which no
            // later neighbourhood reaches; filling earlier would destroy a row still in use.
            for (; formed < std::min(H.row, i + k); ++formed) {
                Heed(uint64_t(width));
                for (int32_t j = L.col; j < H.col; ++j) {
                    const Excess e = CoefficientExcess(s, CellPair{formed, j}, upper, lower);
                    excess.items[at(formed, j)] = e.value;
                    upperOf.items[at(formed, j)] = e.upper ? 1 : 0;
                }
            }
            Heed(uint64_t(width));
            for (int32_t j = L.col; j < H.col; ++j) {
                const CellPair z{i, j};
                const uint8_t zFlags = s.LimitFlagsAt(z);
                if (!((upper && CoefficientAboveUpper(s, z, zFlags)) || (lower && CoefficientBelowLower(s, z, zFlags))))
                    continue;
                const double own = excess.items[at(i, j)];
                // The violation test and the excess are computed differently: a NaN solution
                // passes the upper test but has excess 0, and rounding can split the two near the
                // tolerance. Such a coefficient gets no row, and the tie test below can rely on
                // own being positive.
                if (!(own > 0.0))
                    continue;
                const Neighbourhood around = NeighboursOf(s, z);
                // An empty neighbourhood fails this test, so a coefficient that lies in no cell
                // never gets a row.
                if (!(around.lo.row <= z.row && z.row < around.hi.row && around.lo.col <= z.col &&
                      z.col < around.hi.col))
                    continue;
                Heed(uint64_t((2 * k - 1) * (2 * k - 1)));
                bool larger = false, tie = false;
                for (int32_t qr = around.lo.row; qr < around.hi.row && !larger; ++qr)
                    for (int32_t qc = around.lo.col; qc < around.hi.col; ++qc) {
                        if (qr == i && qc == j)
                            continue;
                        const double other = excess.items[at(qr, qc)];
                        if (other > own) {
                            larger = true;
                            break;
                        }
                        // Items without a violation hold 0 and cannot tie, since own is positive.
                        // The flag may be incomplete after the break, but then z has already lost
                        // and it is not read.
                        tie = tie || other == own;
                    }
                if (larger)
                    continue;
                const bool bestUpper = upperOf.items[at(i, j)] != 0;
                if (tie) {
                    // An equal excess goes to the first met, cell by cell
                    // and within a cell row by row, from the ring.
                    Heed(uint64_t(k * k * k * k));
                    // Take k = 3 and equal excesses at (5, 5) and (5, 6), away from the edges. For
                    // (5, 5) the first cell starts at (3, 3) and ends at column 5, so it meets
                    // itself first and wins; for (5, 6) the first cell starts at (3, 4) and meets
                    // (5, 5) first, so it loses.
                    FirstLargest first(own);
                    const int32_t aRowLo = std::max(i - (k - 1), s.cellLo.row), aRowHi = std::min(i, s.cellHi.row - 1);
                    const int32_t aColLo = std::max(j - (k - 1), s.cellLo.col), aColHi = std::min(j, s.cellHi.col - 1);
                    for (int32_t ar = aRowLo; ar <= aRowHi && first.Open(); ++ar)
                        for (int32_t ac = aColLo; ac <= aColHi && first.Open(); ++ac)
                            for (int32_t qr = std::max(ar, L.row); qr < std::min(ar + k, H.row) && first.Open(); ++qr)
                                for (int32_t qc = std::max(ac, L.col); qc < std::min(ac + k, H.col); ++qc) {
                                    const double e = excess.items[at(qr, qc)];
                                    if (e > 0.0)
                                        first.See(e, qr == i && qc == j);
                                }
                    if (!first.Won())
                        continue;
                }
                // An index equal to the number of point bounds marks a coefficient: with 5 bounds,
                // 0 to 4 are bounds and 5 means (i, j).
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
    // Point bounds have no neighbour rule: each violated free one is tried in this pass. Two at
    // the same place would give parallel rows, which is what MergeCoincidentBounds guards against.
    for (int32_t n = 0; n < s.pointBounds.count; ++n) {
        const PointBound& b = s.pointBounds.items[n];
        if (!(b.boundFlags & kLimitFree))
            continue;
        Heed(16);
        const double v = BoundValue(s, b);
        // The high corner lies just outside the half-open window, so it cannot be mistaken for a
        // real coefficient.
        const LimitItemRef item{H.row, H.col, n};
        // At most one side gets a row, the upper one first. With upper bound 2 and value 2.5, the
        // row demands -v = -2.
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

// The kind of item is told by comparing its index with the current number of point bounds, so that
// number must not change while items are in the loop's lists; otherwise a coefficient's item could
// be read as a bound.
void LimitConstraints::MarkFree(const LimitItemRef& item)
{
    if (item.index < system_.pointBounds.count)
        system_.pointBounds.items[item.index].boundFlags |= kLimitFree;
    else
        system_.LimitFlagsAt(CellPair{item.i, item.j}) |= kLimitFree;
}

// The mask clears every bit except the two sides: 6 becomes 2. Keeping the side bits lets MarkFree
// restore the item to 6 without knowing which limits it had.
void LimitConstraints::MarkHeld(const LimitItemRef& item)
{
    if (item.index < system_.pointBounds.count)
        system_.pointBounds.items[item.index].boundFlags &= kLimitLower | kLimitUpper;
    else
        system_.LimitFlagsAt(CellPair{item.i, item.j}) &= kLimitLower | kLimitUpper;
}
