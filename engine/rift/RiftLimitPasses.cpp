/*
 * Solves a field system under coefficient and point bounds and copies the solution into the
 * context's store. ApplyLimitPasses drives the rest: tight bounds are settled before the first
 * solve, an active-set loop then works on violated bounds through RiftLimitConstraints, and the
 * coefficients may be cut to their bounds before the copy. The steps share the system's state: the
 * band's right-hand side, which holds the solution once a solve is done, and the kLimitFree bit of
 * the bound flags and record kinds. That bit marks a bound that the violation tests still watch; a
 * bound without it is held by a row or settled beforehand.
 */
#include "engine/rift/RiftLimitPasses.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "engine/rift/RiftNumbering.h"

namespace {

// The tests compare the masked flags with the whole mask, because a bound counts as watched only
// with both bits set. A nonzero test would also accept an upper bound whose free bit has been
// cleared, and would activate it a second time.
constexpr uint8_t kUpperFree = kLimitUpper | kLimitFree;
constexpr uint8_t kLowerFree = kLimitLower | kLimitFree;

template <int K, class Real>
double Solution(const RiftFieldSystemT<K, Real>& s, int32_t k) noexcept
{
    // The solver leaves its result where the right-hand side was, so this is a solution value only
    // after a solve. ResolveTightLimits runs earlier and writes the values of fixed coefficients
    // into the same array.
    return s.band.Rhs()[k];
}

template <int K, class Real>
double UpperBound(const RiftFieldSystemT<K, Real>& s, int32_t k) noexcept
{
    // The array is read unchecked: callers first test HasUpperBounds() or the coefficient's
    // kLimitUpper flag. LowerBound follows the same rule.
    return s.upper.items[k];
}

template <int K, class Real>
double LowerBound(const RiftFieldSystemT<K, Real>& s, int32_t k) noexcept
{
    return s.lower.items[k];
}

// The violation tests. A NaN solution fails the upper test's comparison and
// so counts as violated there.
template <int K, class Real>
bool CoefficientAboveUpper(const RiftFieldSystemT<K, Real>& s, int32_t k) noexcept
{
    // The accuracy widens the bound: with an upper bound of 10 and an accuracy of 0.1, a solution
    // of 10.05 is not a violation and 10.2 is.
    return s.HasUpperBounds() && (s.boundFlags.Get()[k] & kUpperFree) == kUpperFree &&
           !(Solution(s, k) <= UpperBound(s, k) + s.accuracy);
}

template <int K, class Real>
bool CoefficientBelowLower(const RiftFieldSystemT<K, Real>& s, int32_t k) noexcept
{
    return s.HasLowerBounds() && (s.boundFlags.Get()[k] & kLowerFree) == kLowerFree &&
           Solution(s, k) < LowerBound(s, k) - s.accuracy;
}

template <int K>
bool RecordAboveUpper(const PointBoundRecordT<K>& r, double v, double accuracy) noexcept
{
    return (r.kind & kUpperFree) == kUpperFree && v > r.upper + accuracy;
}

template <int K>
bool RecordBelowLower(const PointBoundRecordT<K>& r, double v, double accuracy) noexcept
{
    // The negated comparison makes a NaN value count as below the lower bound, while
    // RecordAboveUpper lets NaN through.
    return (r.kind & kLowerFree) == kLowerFree && !(v >= r.lower - accuracy);
}

template <int K, class Real>
bool HasCoefficientBounds(const RiftFieldSystemT<K, Real>& s) noexcept
{
    // The flag array can be null, and the loops that index it rely on this test having been made
    // first.
    return (s.HasUpperBounds() || s.HasLowerBounds()) && s.boundFlags.Get();
}

// The store index of support coefficient (a, b) of a record.
template <int K, class Real>
int32_t SupportIndex(const RiftFieldSystemT<K, Real>& s, const PointBoundRecordT<K>& r, int a, int b)
{
    return s.band.FreeIndex(RiftBasisKey{r.row + a, r.col + b, r.blocks[a][b]});
}

template <int K, class Real>
bool AllSupportFlagged(const RiftFieldSystemT<K, Real>& s, const PointBoundRecordT<K>& r, uint8_t bit)
{
    // One support coefficient without the bound leaves the point's value unlimited on that side,
    // so a single missing flag rules out an implied bound.
    for (int a = 0; a < K; ++a)
        for (int b = 0; b < K; ++b)
            if (!(s.boundFlags.Get()[SupportIndex(s, r, a, b)] & bit))
                return false;
    return true;
}

// The bound that the coefficients' own bounds imply at a record: the weights
// are the point's basis products, all non-negative.
template <int K, class Real, class Bound>
double ImpliedBound(const RiftFieldSystemT<K, Real>& s, const PointBoundRecordT<K>& r, Bound bound)
{
    // With non-negative weights, replacing each coefficient by its upper bound can only raise the
    // sum, and by its lower bound only lower it. Weights 0.25 and 0.75 on upper bounds 4 and 8,
    // the rest zero, give 1 + 6 = 7 as the point's implied upper bound.
    double sum = 0.0;
    for (int a = 0; a < K; ++a)
        for (int b = 0; b < K; ++b)
            sum += r.weights[a][b] * bound(SupportIndex(s, r, a, b));
    return sum;
}

} // namespace

// ---------------------------------------------------------------------------
// The limit state

template <int K, class Real>
int32_t RiftLimitConstraints<K, Real>::CountViolated()
{
    const RiftFieldSystemT<K, Real>& s = system_;
    // A coefficient or record adds at most one, whichever side it breaks. Coefficients that lose
    // their neighbourhood in ActivateViolated are counted too, so the count can exceed the number
    // of rows a pass adds.
    int32_t count = 0;
    if (HasCoefficientBounds(s)) {
        for (int32_t k = 0; k < s.band.FreeCount(); ++k)
            if (CoefficientAboveUpper(s, k) || CoefficientBelowLower(s, k))
                ++count;
    }
    for (const PointBoundRecordT<K>& r : s.pointBounds) {
        const double v = PointBoundValue(s, r);
        if (RecordAboveUpper(r, v, s.accuracy) || RecordBelowLower(r, v, s.accuracy))
            ++count;
    }
    return count;
}

// Works in three steps: the excess of every free coefficient is tabulated, each violated
// coefficient is then compared with those sharing a piece with it and gets a row if it wins, and
// last the point-bound records are tested one by one. Held bounds drop out through their missing
// free bit.
template <int K, class Real>
void RiftLimitConstraints<K, Real>::ActivateViolated(RiftTreeSolver& solver)
{
    RiftFieldSystemT<K, Real>& s = system_;
    const RiftFieldContextT<K, Real>& context = s.context;
    const RiftBandMatrixT<K>& band = s.band;
    const CellPair L = band.Low(), H = band.High();
    if (HasCoefficientBounds(s)) {
        // Each coefficient's excess is read once per pass (a neighbourhood
        // looks at a coefficient up to K^2 times): the larger of its free
        // bounds' beyond the accuracy and above zero, the upper one on a
        // tie, NaN for none. The solver leaves the solution and the flags
        // alone until the pass is over.
        const int32_t n = band.FreeCount();
        KVS::Reset(excess_, n);
        KVS::Reset(excessUpper_, n);
        Heed(uint64_t(n));
        for (int32_t q = 0; q < n; ++q) {
            const uint8_t flags = s.boundFlags.Get()[q];
            const double x = Solution(s, q);
            // Starting from zero keeps a bound from winning without a positive excess, even if the
            // accuracy were zero. The strict comparison in the lower branch is what leaves a tie
            // with the upper bound.
            double best = 0.0;
            bool upper = false, any = false;
            if (s.HasUpperBounds() && (flags & kUpperFree) == kUpperFree) {
                const double excess = x - UpperBound(s, q);
                if (excess > s.accuracy && excess > best) {
                    best = excess;
                    upper = any = true;
                }
            }
            if (s.HasLowerBounds() && (flags & kLowerFree) == kLowerFree) {
                const double excess = LowerBound(s, q) - x;
                if (excess > s.accuracy && excess > best) {
                    best = excess;
                    upper = false;
                    any = true;
                }
            }
            // A NaN solution fails both comparisons above and so ends as NaN here as well,
            // although the violation test reports it.
            excess_.items[q] = any ? best : std::numeric_limits<double>::quiet_NaN();
            excessUpper_.items[q] = upper ? 1 : 0;
        }
        for (int32_t g = L.row; g < H.row; ++g) {
            for (int32_t u = L.col; u < H.col; ++u) {
                const NodeBlockRange range = band.FreeRange(CellPair{g, u});
                Heed(uint64_t(range.end - range.first));
                for (int32_t j = 0; j < range.end - range.first; ++j) {
                    // Blocks of a node are numbered consecutively in the band, so block j of node
                    // (g, u) sits j places after the start of the node's range.
                    const int32_t k = range.first + j;
                    // Cheap filter ahead of the neighbourhood walk, which visits up to K x K cells
                    // and K x K coefficients for each piece of them.
                    if (!CoefficientAboveUpper(s, k) && !CoefficientBelowLower(s, k))
                        continue;
                    // The largest excess among the coefficients that share a
                    // piece of a cell with (g, u, j); the first keeps a tie.
                    Heed(uint64_t(3 * K * K));
                    FirstLargest first(excess_.items[k]);
                    const auto visit = [&](int32_t q) { first.See(excess_.items[q], q == k); };
                    // A node touches the K cell rows that end at its own index, cut to the
                    // context's cells. With K = 3 and g = 5 these are rows 3 to 5; if the context
                    // starts at row 4, rows 4 and 5. Columns work alike.
                    const int32_t rowLo = std::max(context.lo.row, g - (K - 1)), rowHi = std::min(g, context.hi.row - 1);
                    const int32_t colLo = std::max(context.lo.col, u - (K - 1)), colHi = std::min(u, context.hi.col - 1);
                    for (int32_t F = rowLo; F <= rowHi && first.Open(); ++F) {
                        for (int32_t c = colLo; c <= colHi && first.Open(); ++c) {
                            ForEachCellPiece<K>(context.geometry, context.lo, F - context.lo.row, c - context.lo.col,
                                                [&](const int32_t blocks[K][K]) {
                                                    // Node (g, u) is entry (g - F, u - c) of the piece's
                                                    // block table. A piece that names another block
                                                    // there uses a different coefficient of the same
                                                    // node, so its coefficients do not compete with k.
                                                    // The walk also stops early once the comparison is
                                                    // no longer open.
                                                    if (!first.Open() || blocks[g - F][u - c] != j)
                                                        return;
                                                    for (int a = 0; a < K; ++a)
                                                        for (int b = 0; b < K; ++b)
                                                            visit(band.FreeIndex(
                                                                RiftBasisKey{F + a, c + b, blocks[a][b]}));
                                                });
                        }
                    }
                    // A loser keeps its free bit and gets no row now; if it is still violated
                    // after the next solve, a later pass can pick it up.
                    if (!first.Won())
                        continue;
                    const RiftBasisKey key{g, u, j};
                    // An item equal to the record count marks the key as a coefficient's. MarkFree
                    // and MarkHeld decide by the same comparison, so the number of records must
                    // not change while such keys are in use.
                    const RiftLimitKey item{g, u, j, s.pointBounds.count};
                    // Both sides are written so that the allowed region is "row value at least
                    // right-hand side": an upper bound of 5 becomes -x = -5, a lower bound of 2
                    // becomes x = 2. The two kinds of row then share one sign convention, which a
                    // change here must keep.
                    const RiftSingleTermEquation row =
                        excessUpper_.items[k] ? RiftSingleTermEquation::Make<K, Real>(band, key, -1.0, -UpperBound(s, k))
                                              : RiftSingleTermEquation::Make<K, Real>(band, key, 1.0, LowerBound(s, k));
                    AddRow(solver, s, row, item);
                }
            }
        }
    }
    for (int32_t n = 0; n < s.pointBounds.count; ++n) {
        const PointBoundRecordT<K>& r = s.pointBounds.items[n];
        const double v = PointBoundValue(s, r);
        const bool above = RecordAboveUpper(r, v, s.accuracy);
        if (!above && !RecordBelowLower(r, v, s.accuracy))
            continue;
        // The same sign convention as for coefficients: the stencil is scaled by -1 for an upper
        // bound and its right-hand side negated with it.
        const RiftLayerStencilT<K> row = RiftLayerStencilT<K>::template Make<Real>(
            band, CellPair{r.row, r.col}, &r.blocks[0][0], &r.weights[0][0], above ? -1.0 : 1.0,
            above ? -r.upper : r.lower);
        // The node part of the key is left at zero, since an item below the record count
        // identifies the record by itself.
        AddRow(solver, s, row, RiftLimitKey{0, 0, 0, n});
    }
}

template <int K, class Real>
void RiftLimitConstraints<K, Real>::MarkFree(const RiftLimitKey& key)
{
    RiftFieldSystemT<K, Real>& s = system_;
    // Setting the free bit puts the bound back under the violation tests; its side bits and values
    // were kept while it was held.
    if (key.item < s.pointBounds.count)
        s.pointBounds.items[key.item].kind |= kLimitFree;
    else
        s.boundFlags.Get()[s.band.FreeIndex(RiftBasisKey{key.row, key.col, key.block})] |= kLimitFree;
}

template <int K, class Real>
void RiftLimitConstraints<K, Real>::MarkHeld(const RiftLimitKey& key)
{
    RiftFieldSystemT<K, Real>& s = system_;
    // Masking with the two side bits clears the free bit but keeps which sides are limited, so
    // MarkFree can restore the bound and ClampCoefficientsToLimits still sees it.
    if (key.item < s.pointBounds.count)
        s.pointBounds.items[key.item].kind &= kLimitLower | kLimitUpper;
    else
        s.boundFlags.Get()[s.band.FreeIndex(RiftBasisKey{key.row, key.col, key.block})] &= kLimitLower | kLimitUpper;
}

// ---------------------------------------------------------------------------
// Before and after the iteration

template <int K, class Real>
void ResolveTightLimits(RiftFieldSystemT<K, Real>& s)
{
    const int32_t n = s.band.FreeCount();
    const bool flagged = HasCoefficientBounds(s);

    using Record = PointBoundRecordT<K>;
    // The steps below build on each other: coincident records are merged first, tight coefficients
    // fixed next, the records then tightened, and only after that are fixed coefficients and tight
    // records taken out of the checks. Tightening can make a record's sides meet, so the equations
    // must come last.
    const auto place = [](const Record& r) {
        return std::make_tuple(r.row, r.col);
    };
    const auto sameBlocksAndWeights = [](const Record& a, const Record& b) {
        return std::equal(&a.blocks[0][0], &a.blocks[0][0] + K * K, &b.blocks[0][0]) &&
               std::equal(&a.weights[0][0], &a.weights[0][0] + K * K, &b.weights[0][0]);
    };
    MergeCoincidentBounds(
        s.pointBounds.items, s.pointBounds.count,
        [&](const Record& a, const Record& b) {
            // Orders by place, then blocks, then weights, the same fields that the equality test
            // compares, so that equal records become neighbours. Weights are compared exactly:
            // points that differ even slightly stay separate records.
            if (place(a) != place(b))
                return place(a) < place(b);
            if (!std::equal(&a.blocks[0][0], &a.blocks[0][0] + K * K, &b.blocks[0][0]))
                return std::lexicographical_compare(&a.blocks[0][0], &a.blocks[0][0] + K * K, &b.blocks[0][0],
                                                    &b.blocks[0][0] + K * K);
            return std::lexicographical_compare(&a.weights[0][0], &a.weights[0][0] + K * K, &b.weights[0][0],
                                                &b.weights[0][0] + K * K);
        },
        [&](const Record& a, const Record& b) { return place(a) == place(b) && sameBlocksAndWeights(a, b); },
        [](Record& keep, Record& other) {
            // The merged record keeps the intersection: [1, 5] and [2, 9] become [2, 5]. The other
            // record's kind is zeroed, so later steps treat it as limiting nothing.
            keep.lower = std::max(keep.lower, other.lower);
            keep.upper = std::min(keep.upper, other.upper);
            keep.kind |= other.kind;
            other.kind = 0;
        });

    if (flagged && s.HasUpperBounds() && s.HasLowerBounds()) {
        for (int32_t k = 0; k < n; ++k) {
            if ((s.boundFlags.Get()[k] & (kLimitLower | kLimitUpper)) != (kLimitLower | kLimitUpper))
                continue;
            const double lo = s.lower.items[k], up = s.upper.items[k];
            // Bounds that meet or cross leave no interval to iterate in. Both 4 and 4, and a lower
            // 5 with an upper 3, fix the coefficient at 4. A NaN bound fails the comparison and
            // fixes nothing.
            if (!(lo >= up))
                continue;
            s.FixedFlags()[k] = 1;
            s.band.Rhs()[k] = (up + lo) * 0.5;
        }
    }

    if (flagged) {
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        for (PointBoundRecordT<K>& r : s.pointBounds) {
            if (!(r.kind & (kLimitLower | kLimitUpper)))
                continue;
            // NaN stands for "no implied bound" on that side when some support coefficient lacks
            // the flag.
            const double u = AllSupportFlagged(s, r, kLimitUpper)
                                 ? ImpliedBound(s, r, [&](int32_t k) { return UpperBound(s, k); })
                                 : none;
            const double l = AllSupportFlagged(s, r, kLimitLower)
                                 ? ImpliedBound(s, r, [&](int32_t k) { return LowerBound(s, k); })
                                 : none;
            const PointBoundSides sides = TightenPointBound(r.lower, r.upper, r.kind, l, u);
            r.lower = sides.lower;
            r.upper = sides.upper;
            r.kind = sides.flags;
        }
    }

    // Read after the midpoint loop, which may have marked further coefficients. A null pointer
    // means that nothing is fixed.
    const uint8_t* fixed = s.fixedFlags.Get();
    if (fixed && flagged) {
        // A fixed coefficient cannot move, so a row for its bound could achieve nothing; without
        // the free bit the violation tests pass over it.
        for (int32_t k = 0; k < n; ++k)
            if (fixed[k])
                s.boundFlags.Get()[k] &= kLimitLower | kLimitUpper;
    }

    int32_t group = -1;
    for (PointBoundRecordT<K>& r : s.pointBounds) {
        if (fixed) {
            // With all K x K support coefficients fixed the point's value is already determined,
            // and an equation for it would have no unknown left.
            bool allFixed = true;
            for (int a = 0; a < K && allFixed; ++a)
                for (int b = 0; b < K && allFixed; ++b)
                    allFixed = fixed[SupportIndex(s, r, a, b)] != 0;
            if (allFixed) {
                r.kind &= kLimitLower | kLimitUpper;
                continue;
            }
        }
        if ((r.kind & (kLimitLower | kLimitUpper)) == (kLimitLower | kLimitUpper) && r.upper <= r.lower) {
            // The crossing is checked against the accuracy before the midpoint is used, and before
            // a group is added. The group is created at the first tight record and shared by the
            // later ones, so a system without such records gets none.
            RefuseCrossedPointBounds(r.lower, r.upper, s.accuracy, CellPair{r.row, r.col}, 0);
            if (group < 0)
                group = s.AddConstraintGroup();
            r.kind &= kLimitLower | kLimitUpper;
            // The equation holds the point exactly: no entry in the group's
            // block, which would turn the equality into a reversed penalty
            // pushing the point away from the value.
            AddRiftLayerItemWeighted<K, Real>(s, group, CellPair{r.row, r.col}, &r.blocks[0][0], &r.weights[0][0],
                                              0.0, (r.lower + r.upper) * 0.5);
        }
    }
}

template <int K, class Real>
void ClampCoefficientsToLimits(RiftFieldSystemT<K, Real>& s) noexcept
{
    if (!s.boundFlags.Get() || !s.cutExcess)
        return;
    // Fixed coefficients are skipped, as they already have their value. This also leaves out pairs
    // of crossed bounds that ResolveTightLimits fixed, for which the order of the two cuts would
    // matter.
    const uint8_t* fixed = s.fixedFlags.Get();
    for (int32_t k = 0; k < s.band.FreeCount(); ++k) {
        if (fixed && fixed[k])
            continue;
        const uint8_t flags = s.boundFlags.Get()[k];
        double& x = s.band.Rhs()[k];
        // The free bit is not asked for, so bounds held by a row are cut too, and no accuracy is
        // allowed: 10.05 under a bound of 10 passes the violation test but becomes 10 here. The
        // negated comparison also replaces a NaN by the upper bound.
        if (s.HasUpperBounds() && (flags & kLimitUpper) && !(x <= UpperBound(s, k)))
            x = UpperBound(s, k);
        if (s.HasLowerBounds() && (flags & kLimitLower) && LowerBound(s, k) > x)
            x = LowerBound(s, k);
    }
}

template <int K, class Real>
void ApplyLimitPasses(RiftFieldSystemT<K, Real>& system, RiftFieldContextT<K, Real>& context, RiftTreeSolver& solver,
                      bool allowRelease, StageProgress& progress, double lo, double hi, int32_t passLimit)
{
    // The store is written at the band's free indices, which are the store's
    // own only for the context the system was built on.
    if (&system.context != &context || system.band.FreeCount() != context.coefficients.count)
        throw KVS::EParam();
    if (!system.IsLimited()) {
        solver.Solve(system, progress, lo, hi);
    } else {
        // Must precede the first solve, since it fixes coefficients and adds equations that the
        // solve has to take into account.
        ResolveTightLimits<K, Real>(system);
        const double mid = ProgressPoint(lo, hi, 0.5);
        solver.Solve(system, progress, lo, mid);
        RiftLimitConstraints<K, Real> limits(system);
        IterateLimitConstraints(limits, solver, system, allowRelease, system.accuracy, progress,
                                                    mid, hi, passLimit);
        ClampCoefficientsToLimits<K, Real>(system);
    }
    // The copy comes last, after the clamp, so an exception from any earlier step leaves the store
    // untouched.
    const double* x = system.band.Rhs();
    for (int32_t k = 0; k < context.coefficients.count; ++k)
        context.coefficients.items[k] = static_cast<Real>(x[k]);
}

// The templates are defined in this source file, so a further K or Real needs its own line below
// to be usable from elsewhere.
#define RIFT_LIMITS_FOR(K, Real)                                                                                  \
    template class RiftLimitConstraints<K, Real>;                                                                 \
    template void ResolveTightLimits<K, Real>(RiftFieldSystemT<K, Real>&);                                        \
    template void ClampCoefficientsToLimits<K, Real>(RiftFieldSystemT<K, Real>&) noexcept;                        \
    template void ApplyLimitPasses<K, Real>(RiftFieldSystemT<K, Real>&, RiftFieldContextT<K, Real>&,              \
                                            RiftTreeSolver&, bool, StageProgress&, double, double, int32_t);

RIFT_LIMITS_FOR(3, float)
RIFT_LIMITS_FOR(3, double)
RIFT_LIMITS_FOR(4, float)
RIFT_LIMITS_FOR(4, double)
#undef RIFT_LIMITS_FOR
