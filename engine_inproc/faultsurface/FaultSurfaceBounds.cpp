// The bounds of a fault-cut surface around its solve: coefficient bounds
// from the limit areas and point bounds from the limit points, enforced by
// the engine's one active-set loop on the kind-2 active set of the
// in-process solver.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Exceptions.h"
#include "engine/solver/ActiveSetLoop.h"
#include "engine_inproc/faultsurface/FaultSurfaceSystem.h"

// The in-process kind-2 instance of the engine's one active-set loop.
template class LimitActiveSetT<InProcess::PieceActiveSet, InProcess::PieceGridSystem, InProcess::InProcessConstraintRow,
                               RiftLimitKey>;

namespace InProcess {

namespace {

// The free bit is part of both masks, so a bound that MarkHeld has taken out of play is neither
// counted nor activated a second time.
constexpr uint8_t kUpperCheck = kLimitUpper | kLimitFree;
constexpr uint8_t kLowerCheck = kLimitLower | kLimitFree;

// True only when every bit of `bits` is set: kLimitUpper alone does not satisfy kUpperCheck.
bool Has(uint8_t flags, uint8_t bits) noexcept
{
    return (flags & bits) == bits;
}

// k counts the nine nodes row by row, so k = 5 is the node at row + 1, col + 2.
int32_t CoefficientOf(const FaultSurfaceSystem& s, const LimitPointRecord& p, int k)
{
    return s.Number(PieceKey{p.row + k / 3, p.col + k % 3, p.keys[k]});
}

// A term on a fixed coefficient is known: it goes into the value.
void AddTerm(const FaultSurfaceSystem& s, SparseEquation& row, const PieceKey& key, double coefficient)
{
    // With a row value of 10, a coefficient of 0.5 and a fixed value of 4, the remaining terms
    // have to make 8.
    const int32_t n = s.Number(key);
    if (s.FixedMask() && s.FixedMask()[n])
        row.SetValue(row.Value() - coefficient * s.Values()[n]);
    else
        row.Add(key, coefficient);
}

// Supplies the active-set loop with the violated bounds as rows of one direction, sum at least
// value: a lower bound enters as x >= l, an upper one as -x >= -u. The free bit in the flags
// records which bounds are still open to activation.
class FaultSurfaceLimits final : public LimitActiveSetT<PieceActiveSet, PieceGridSystem, InProcessConstraintRow, RiftLimitKey> {
public:
    explicit FaultSurfaceLimits(FaultSurfaceSystem& system) noexcept : s_(system) {}

    int32_t CountViolated() override;
    void ActivateViolated(PieceActiveSet& solver) override;
    void MarkFree(const RiftLimitKey& key) override { Flags(key) |= kLimitFree; }
    void MarkHeld(const RiftLimitKey& key) override { Flags(key) &= uint8_t(~kLimitFree); }

private:
    uint8_t& Flags(const RiftLimitKey& key)
    {
        // An item below the limit point count names a limit point; coefficient keys carry the
        // count itself as their item. The number of limit points must therefore stay the same
        // while keys are in use.
        if (key.item < s_.limitPoints.count) {
            if (key.item < 0)
                throw KVS::ERange();
            return s_.limitPoints.items[key.item].flags;
        }
        return s_.flags[s_.Number(PieceKey{key.row, key.col, key.block})];
    }
    double UpperExcess(int32_t n) const
    {
        // Minus infinity stands for no bound or a held one, so it never passes the tolerance test.
        // The bound array is read only after the flag test, since it may be empty on this side.
        return Has(s_.flags[n], kUpperCheck) ? s_.Values()[n] - s_.upper.items[n]
                                             : -std::numeric_limits<double>::infinity();
    }
    double LowerExcess(int32_t n) const
    {
        return Has(s_.flags[n], kLowerCheck) ? s_.lower.items[n] - s_.Values()[n]
                                             : -std::numeric_limits<double>::infinity();
    }
    // Whether g is the worst violation of the coefficients sharing a cut
    // cell with it around node (row, col).
    bool WorstNear(int32_t row, int32_t col, int32_t g) const;

    FaultSurfaceSystem& s_;
};

// Counts each violation beyond the tolerance, while ActivateViolated adds only the locally worst
// coefficients; the count can exceed the rows one pass adds.
int32_t FaultSurfaceLimits::CountViolated()
{
    int32_t count = 0;
    const double tol = s_.tolerance;
    if (s_.flags.Get())
        for (int32_t n = 0; n < s_.UnknownCount(); ++n)
            if (UpperExcess(n) > tol || LowerExcess(n) > tol)
                ++count;
    for (const LimitPointRecord& p : s_.limitPoints) {
        if (!(p.flags & kLimitFree))
            continue;
        const double v = LimitPointValue(s_, p);
        if ((Has(p.flags, kUpperCheck) && v > p.upper + tol) || (Has(p.flags, kLowerCheck) && v < p.lower - tol))
            ++count;
    }
    return count;
}

bool FaultSurfaceLimits::WorstNear(int32_t row, int32_t col, int32_t g) const
{
    const double tol = s_.tolerance;
    int32_t best = -1;
    double bestScore = 0.0;
    ForEachCoefficientBeside(s_.Surface(), row, col, g, [&](int32_t h) {
        // The comparison is strict, so of equal excesses the one visited first stays the worst and
        // the other coefficient is passed over.
        for (const double e : {UpperExcess(h), LowerExcess(h)})
            if (e > tol && (best < 0 || e > bestScore)) {
                best = h;
                bestScore = e;
            }
        return true;
    });
    return best == g;
}

void FaultSurfaceLimits::ActivateViolated(PieceActiveSet& solver)
{
    const FaultSurface& surface = s_.Surface();
    const double tol = s_.tolerance;
    if (s_.flags.Get()) {
        const CellPair lo = s_.LowCorner(), hi = s_.HighCorner();
        for (int32_t row = lo.row; row < hi.row; ++row)
            for (int32_t col = lo.col; col < hi.col; ++col) {
                // The range holds the global numbers of this node's copies; g - range.first is the
                // local copy number that a PieceKey needs.
                const NodeRange range = surface.nodes.rows[row - lo.row][col - lo.col];
                for (int32_t g = range.first; g < range.end; ++g) {
                    const bool above = UpperExcess(g) > tol;
                    if (!above && !(LowerExcess(g) > tol))
                        continue;
                    // Coefficients sharing a cut cell influence each other, so only the worst
                    // becomes a row now. The rest remain free and are tested again if another pass
                    // runs.
                    if (!WorstNear(row, col, g))
                        continue;
                    const PieceKey key{row, col, g - range.first};
                    // Plain Add is enough here: a coefficient fixed by PrepareFaultSurfaceBounds
                    // has lost its free bit and does not get this far.
                    SparseEquation equation;
                    if (above) {
                        equation.Add(key, -1.0);
                        equation.SetValue(-s_.upper.items[g]);
                    } else {
                        equation.Add(key, 1.0);
                        equation.SetValue(s_.lower.items[g]);
                    }
                    AddRow(solver, s_, equation, RiftLimitKey{row, col, key.c, s_.limitPoints.count});
                }
            }
    }
    // Limit points have no neighbour test: each violated one gets its row in the same pass.
    for (int32_t i = 0; i < s_.limitPoints.count; ++i) {
        const LimitPointRecord& p = s_.limitPoints.items[i];
        const double v = LimitPointValue(s_, p);
        const bool above = Has(p.flags, kUpperCheck) && v > p.upper + tol;
        if (!above && !(Has(p.flags, kLowerCheck) && v < p.lower - tol))
            continue;
        const double sign = above ? -1.0 : 1.0;
        SparseEquation equation;
        equation.SetValue(above ? -p.upper : p.lower);
        for (int k = 0; k < 9; ++k)
            AddTerm(s_, equation, PieceKey{p.row + k / 3, p.col + k % 3, p.keys[k]}, sign * p.weights[k]);
        AddRow(solver, s_, equation, RiftLimitKey{p.row, p.col, 0, i});
    }
}

void ClampToBounds(FaultSurfaceSystem& s) noexcept
{
    // Presses out what the tolerance left over, for held and free bounds alike. Nothing is solved
    // again afterwards, so equations through a moved coefficient may shift slightly.
    if (!s.flags.Get() || !s.clampAfterSolve)
        return;
    double* x = s.Values();
    for (int32_t n = 0; n < s.UnknownCount(); ++n) {
        // A fixed value can lie outside its own bounds: upper 2 and lower 4 were fixed at 3, which
        // the two tests below would turn into 2 and then 4.
        if (s.FixedMask() && s.FixedMask()[n])
            continue;
        if ((s.flags[n] & kLimitUpper) && x[n] > s.upper.items[n])
            x[n] = s.upper.items[n];
        if ((s.flags[n] & kLimitLower) && x[n] < s.lower.items[n])
            x[n] = s.lower.items[n];
    }
}

} // namespace

// Settles contradictory bounds before the first solve, since it fixes unknowns and adds equations.
// Coefficients come first because the limit points take over their bounds and need to know which
// are fixed.
void PrepareFaultSurfaceBounds(FaultSurfaceSystem& s)
{
    const int32_t n = s.UnknownCount();
    bool anyFixed = false;
    if (s.upper.count && s.lower.count)
        for (int32_t k = 0; k < n; ++k) {
            const double u = s.upper.items[k], l = s.lower.items[k];
            // Equal bounds count as crossed too: the coefficient has no room left and is fixed at
            // their mean.
            if (Has(s.flags[k], kLimitLower | kLimitUpper) && l >= u) {
                s.Fix(k, (u + l) / 2);
                anyFixed = true;
            }
        }
    const bool bounded = s.upper.count || s.lower.count;
    if (bounded)
        for (LimitPointRecord& p : s.limitPoints) {
            // With non-negative weights the value at the point cannot exceed the weighted sum of
            // its nine upper bounds, nor fall below that of the lower ones. The sums count only if
            // all nine coefficients have the bound; a partial sum is dropped.
            bool allUpper = true, allLower = true;
            double su = 0.0, sl = 0.0;
            for (int k = 0; k < 9; ++k) {
                const int32_t c = CoefficientOf(s, p, k);
                allUpper = allUpper && (s.flags[c] & kLimitUpper);
                allLower = allLower && (s.flags[c] & kLimitLower);
                if (allUpper)
                    su += p.weights[k] * s.upper.items[c];
                if (allLower)
                    sl += p.weights[k] * s.lower.items[c];
            }
            if (allUpper) {
                if (p.flags & kLimitUpper) {
                    p.upper = std::min(p.upper, su);
                } else {
                    p.upper = su;
                    p.flags |= kLimitFree | kLimitUpper;
                }
                // The coefficient bounds win over the point's own. With su = 5, a point bounded to
                // 8..10 gets upper 5 and lower 5, and becomes an equation below unless the lower
                // sums move it.
                if (p.flags & kLimitLower)
                    p.lower = std::min(p.lower, su);
            }
            if (allLower) {
                if (p.flags & kLimitLower) {
                    p.lower = std::max(p.lower, sl);
                } else {
                    p.lower = sl;
                    p.flags |= kLimitFree | kLimitLower;
                }
                if (p.flags & kLimitUpper)
                    p.upper = std::max(p.upper, sl);
            }
        }
    if (anyFixed && bounded)
        for (int32_t k = 0; k < n; ++k)
            if (s.FixedMask()[k])
                s.flags[k] &= uint8_t(~kLimitFree);
    // One group, made at the first need, is shared by all the equations added here.
    int32_t group = -1;
    for (LimitPointRecord& p : s.limitPoints) {
        if (anyFixed) {
            bool allFixed = true;
            for (int k = 0; k < 9 && allFixed; ++k)
                allFixed = s.FixedMask()[CoefficientOf(s, p, k)] != 0;
            // Nothing is left to solve for at this point, and a row would have no terms.
            if (allFixed) {
                p.flags &= uint8_t(~kLimitFree);
                continue;
            }
        }
        if (Has(p.flags, kLimitLower | kLimitUpper) && p.upper <= p.lower) {
            p.flags &= uint8_t(~kLimitFree);
            if (group < 0)
                group = s.AddGroup();
            // Held exactly, as the mean equations are.
            SparseEquation& row = s.AddRow(group, 0.0, (p.upper + p.lower) / 2);
            for (int k = 0; k < 9; ++k)
                AddTerm(s, row, PieceKey{p.row + k / 3, p.col + k % 3, p.keys[k]}, p.weights[k]);
        }
    }
}

// With bounds, the first half of the progress range goes to a solve without the inequalities and
// the second half to the passes that enforce them. Without bounds one solve takes the whole range.
// `values` must have room for UnknownCount floats.
void SolveFaultSurfaceSystem(FaultSurfaceSystem& s, InProcessTreeSolver& solver, bool release,
                             StageProgress& progress, double lo, double hi, float* values)
{
    PieceActiveSet& active = solver.PieceActiveSetInterface();
    if (s.upper.count || s.lower.count || s.limitPoints.count) {
        PrepareFaultSurfaceBounds(s);
        const double mid = (lo + hi) / 2;
        active.Solve(s, progress, lo, mid);
        FaultSurfaceLimits limits(s);
        limits.Iterate(active, s, release, s.tolerance, progress, mid, hi, kDefaultLimitPassLimit,
                       LimitPassReport::BeforeEachPass);
        ClampToBounds(s);
    } else {
        solver.PieceSolve().SolveOnce(s, progress, lo, hi);
    }
    const double* x = s.Values();
    for (int32_t n = 0; n < s.UnknownCount(); ++n)
        values[n] = float(x[n]);
}

} // namespace InProcess
