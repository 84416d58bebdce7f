/*
 * Sets up the least-squares system of a stack of M surfaces, keeps the surfaces apart from each
 * other and from two bounding surfaces, and writes the coefficients out. The constructor turns
 * gaps and bounds into limits per window position, AddValuePoint accumulates the fitted values,
 * and SolvePackageModel then solves, iterates the limits, cuts what still exceeds them and stores.
 * Limit passes share checkMask, where bit k at position p says that surface k may still be tested
 * there. A limit is known to the active set by the code k * N + p, N being the number of
 * positions. ApplyLimits and Store both work on the band's right-hand side arrays, so they belong
 * after the last solve.
 */
#include "engine/package/PackageSurfaceModel.h"

#include <algorithm>
#include <limits>

#include "engine/solver/ActiveSetLoop.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/rift/RiftNumbering.h"

namespace {

// The limit of a bounding surface at every window position: its coefficient
// at the position's site and block, moved by sign x gap in the task's
// precision.
template <int K, class Real>
ZeroedBlock<double> BoundLimit(const PackageBandMatrixT<K, Real>& band, Table2D<NodeBlockRange> nodeTable,
                               CellPair tableLow, const PackageBound<Real>& bound, Real sign)
{
    // Without a surface the block stays empty, so a limit may be read only after HasUpper or
    // HasLower has been asked, as UpperApplies and LowerApplies do.
    if (bound.surface.Empty())
        return {};
    ZeroedBlock<double> limit(band.PositionCount());
    const CellPair L = band.Low(), H = band.High();
    for (int32_t i = L.row; i < H.row; ++i) {
        for (int32_t j = L.col; j < H.col; ++j) {
            // Two numberings meet here: node.first counts in the surface's own coefficients and
            // its table starts at tableLow, while window.first counts positions of the band
            // window. Block b is the same offset in both.
            const NodeBlockRange node = nodeTable.rows[i - tableLow.row][j - tableLow.col];
            const NodeBlockRange window = band.WindowRange(i, j);
            for (int32_t b = 0; b < window.end - window.first; ++b) {
                // Widened to 64 bits before the addition, so a large node.first cannot wrap round
                // and slip past the range check.
                const int64_t index = int64_t(node.first) + b;
                if (index >= bound.surface.count)
                    throw KVS::ERange();
                // Rounded to Real before it is widened again, so a float task gets a limit that is
                // exactly a float. With sign -1, a surface value of 10 and a gap of 0.5 give 9.5.
                limit.Get()[window.first + b] = double(Real(bound.surface.items[index] + sign * bound.gap));
            }
        }
    }
    return limit;
}

} // namespace

// The window has K - 1 more sites than cells in each direction, because a cell reaches K sites
// from its anchor: cells 0 to 4 with K = 4 need sites 0 to 7.
template <int K, class Real>
PackageSurfaceModelT<K, Real>::PackageSurfaceModelT(const PackageModelSetup<K, Real>& s)
    : geometry(*s.geometry), cellLow(s.cellLow), cellHigh(s.cellHigh),
      band(s.nodeTable, s.views, s.memberCount, s.cellLow,
           CellPair{s.cellHigh.row + K - 1, s.cellHigh.col + K - 1}, s.cellLow,
           CellPair{s.cellHigh.row + K - 1, s.cellHigh.col + K - 1}),
      nextConformable(s.nextConformable), previousConformable(s.previousConformable),
      tolerance(double(s.tolerance)), cutExcess(s.cutExcess)
{
    const int32_t M = band.MemberCount(), N = band.PositionCount();
    nextGap = ZeroedBlock<double>(M);
    previousGap = ZeroedBlock<double>(M);
    gapToUpperBound = ZeroedBlock<double>(M);
    gapFromLowerBound = ZeroedBlock<double>(M);
    for (int32_t k = 0; k < M; ++k) {
        nextGap.Get()[k] = double(s.nextGaps[k]);
        previousGap.Get()[k] = double(s.previousGaps[k]);
    }
    if (M > 0) {
        // Running totals of the clearances between a surface and each bound, the upper one filled
        // from the last surface down and the lower one from the first up. With nextGap {1, 2, 3}
        // and previousGap {4, 5, 6}, up becomes {17, 11, 3} and low becomes {4, 10, 18}. The
        // bounds' own gaps are not included; BoundLimit has already applied them.
        double* up = gapToUpperBound.Get();
        double* low = gapFromLowerBound.Get();
        up[M - 1] = nextGap.Get()[M - 1];
        for (int32_t m = M - 1; m >= 1; --m)
            up[m - 1] = nextGap.Get()[m - 1] + previousGap.Get()[m] + up[m];
        low[0] = previousGap.Get()[0];
        for (int32_t m = 1; m < M; ++m)
            low[m] = low[m - 1] + nextGap.Get()[m - 1] + previousGap.Get()[m];
    }
    upperLimit = BoundLimit<K, Real>(band, s.nodeTable, s.cellLow, s.upper, Real(-1));
    lowerLimit = BoundLimit<K, Real>(band, s.nodeTable, s.cellLow, s.lower, Real(1));
    // Limit codes and the sizes of the violation arrays are 32-bit products of surfaces and
    // positions, so a level whose product does not fit is refused here.
    if (int64_t(M) * N > std::numeric_limits<int32_t>::max())
        throw KVS::EOverflow();
    checkMask = ZeroedBlock<int32_t>(N);
    // One bit per surface, all free at the start: M = 3 gives 7. From 31 surfaces on a constant is
    // used, as the shift would be undefined at 32.
    const int32_t all = M >= 31 ? int32_t(0x7FFFFFFF) : int32_t((1u << M) - 1u);
    for (int32_t p = 0; p < N; ++p)
        checkMask.Get()[p] = all;
}

template <int K, class Real>
PackageSurfaceModelT<K, Real>::~PackageSurfaceModelT()
{
    // A group is a plain record without a destructor, so its rows have to be freed before the
    // array that holds the groups.
    for (int32_t g = groups.count; g-- > 0;)
        groups.items[g].Free();
    KVS::DynArrayFree(groups);
}

template <int K, class Real>
int32_t PackageSurfaceModelT<K, Real>::PointUnknownCount(CellPair site) const
{
    const NodeBlockRange r = band.WindowRange(site.row, site.col);
    return r.end - r.first;
}

template <int K, class Real>
double PackageSurfaceModelT<K, Real>::MatrixEntry(const PackageUnknown& a, const PackageUnknown& b) const
{
    // Both copies of a pair hold the same value; the later site's is read.
    const int64_t W = band.WindowCols();
    // Row-major keys that serve only to compare the two sites, so the window's low corner need not
    // be subtracted. With W = 10, sites (2, 3) and (2, 5) give 23 and 25, and the element is
    // looked up from the second site.
    const int64_t ka = int64_t(a.i) * W + a.j, kb = int64_t(b.i) * W + b.j;
    const double* e = kb > ka ? band.Element(b, a) : band.Element(a, b);
    // A pair for which the band has no element counts as 0.
    return e ? *e : 0.0;
}

template <int K, class Real>
int32_t PackageSurfaceModelT<K, Real>::AddConstraintGroup()
{
    return KVS::Append(groups, PackageRowGroup{});
}

// Adds one weighted observation to the normal equations: w * B[p] * B[q] to the matrix and value *
// w * B[p] to the right-hand side. With bi[1] = 0.5 and bj[2] = 0.4, B[K + 2] is 0.2; for w = 2
// and value 10 that term adds 0.08 to its diagonal and 4 to its right-hand side.
template <int K, class Real>
void PackageSurfaceModelT<K, Real>::AddValuePoint(int32_t k, CellPair cell, const int32_t blocks[K][K],
                                                  const double bi[K], const double bj[K], double w, double value,
                                                  bool exact, int32_t& group)
{
    PackageUnknown site[K * K];
    double B[K * K];
    for (int a = 0; a < K; ++a) {
        for (int b = 0; b < K; ++b) {
            site[K * a + b] = PackageUnknown{cell.row + a, cell.col + b, blocks[a][b], k};
            B[K * a + b] = bi[a] * bj[b];
        }
    }
    for (int p = 0; p < K * K; ++p)
        for (int q = 0; q < K * K; ++q)
            AddPackageMatrixEntry<K, Real>(band, site[p], site[q], w * B[p] * B[q]);
    // Position is asked only for sites inside the window; the others have no right-hand side
    // entry.
    for (int p = 0; p < K * K; ++p)
        if (band.Inside(site[p].i, site[p].j))
            band.Rhs(k)[band.Position(site[p])] += value * w * B[p];
    if (!exact)
        return;
    // The group is created at the first exact point and handed back through the reference, so
    // later points passed with the same variable join it. A level without exact points gets no
    // group from here.
    if (group < 0)
        group = AddConstraintGroup();
    // The flat view of blocks runs in the same K * a + b order as B, which Make relies on. An
    // exact point has also entered the weighted sums above; its row takes the value unweighted.
    groups.items[group].Append(
        PackageStencilRowT<K>::template Make<Real>(band, cell, k, &blocks[0][0], B, value));
}

// Any surface may be held by the upper bound directly, whereas only surface 0 is tested against
// the lower one; the surfaces above it are tested against their neighbour below.
template <int K, class Real>
bool PackageSurfaceModelT<K, Real>::UpperApplies(int32_t k) const noexcept
{
    return nextConformable[k] && HasUpper();
}

template <int K, class Real>
bool PackageSurfaceModelT<K, Real>::OrderApplies(int32_t k) const noexcept
{
    return k > 0 && previousConformable[k] && nextConformable[k - 1];
}

template <int K, class Real>
bool PackageSurfaceModelT<K, Real>::LowerApplies(int32_t k) const noexcept
{
    return k == 0 && previousConformable[0] && HasLower();
}

template <int K, class Real>
double PackageSurfaceModelT<K, Real>::UpperAmount(int32_t k, int32_t p) const noexcept
{
    // Positive when the surface is too high: with limit 9.5 and a total gap of 3, a solution of 7
    // exceeds 6.5 by 0.5.
    return Solution(k, p) - (upperLimit.Get()[p] - gapToUpperBound.Get()[k]);
}

template <int K, class Real>
double PackageSurfaceModelT<K, Real>::OrderAmount(int32_t k, int32_t p) const noexcept
{
    // Positive when two neighbours are too close: 5 with a next gap of 1 reaches 6, 7.5 with a
    // previous gap of 2 reaches down to 5.5, so the amount is 0.5.
    return (Solution(k - 1, p) + nextGap.Get()[k - 1]) - (Solution(k, p) - previousGap.Get()[k]);
}

template <int K, class Real>
double PackageSurfaceModelT<K, Real>::LowerAmount(int32_t k, int32_t p) const noexcept
{
    return (lowerLimit.Get()[p] + gapFromLowerBound.Get()[0]) - Solution(0, p);
}

template <int K, class Real>
double PackageSurfaceModelT<K, Real>::Violation(int32_t k, int32_t p, Limit& kind) const noexcept
{
    // The first limit beyond the tolerance is reported, not the largest: with tolerance 0.1, an
    // upper excess of 0.2 hides an order excess of 0.9. Order needs k > 0 and Lower needs k = 0,
    // so the two never compete. A NaN amount fails the comparison and counts as no violation.
    kind = Limit::None;
    if (UpperApplies(k)) {
        const double d = UpperAmount(k, p);
        if (d > tolerance) {
            kind = Limit::Upper;
            return d;
        }
    }
    if (OrderApplies(k)) {
        const double d = OrderAmount(k, p);
        if (d > tolerance) {
            kind = Limit::Order;
            return d;
        }
    } else if (LowerApplies(k)) {
        const double d = LowerAmount(k, p);
        if (d > tolerance) {
            kind = Limit::Lower;
            return d;
        }
    }
    return 0.0;
}

template <int K, class Real>
int32_t PackageSurfaceModelT<K, Real>::CountViolated()
{
    int32_t count = 0;
    for (int32_t k = 0; k < MemberCount(); ++k) {
        for (int32_t p = 0; p < PositionCount(); ++p) {
            Limit kind;
            // Violation is called for the kind it sets and its amount is dropped. A held limit has
            // its bit cleared and is not counted.
            if ((checkMask.Get()[p] >> k & 1) && (Violation(k, p, kind), kind != Limit::None))
                ++count;
        }
    }
    return count;
}

template <int K, class Real>
void PackageSurfaceModelT<K, Real>::AddLimitRow(PackageTreeSolver& solver, int32_t k, const PackageUnknown& at,
                                                Limit kind)
{
    const int32_t p = band.Position(at);
    PackageTermRow row;
    switch (kind) {
    case Limit::Upper:
        // Limit rows mean "at least", so x <= limit - gap is entered with both sides negated:
        // limit 9.5 and gap 3 give -x >= -6.5.
        row = PackageTermRow::One<K, Real>(band, at, -1.0, gapToUpperBound.Get()[k] - upperLimit.Get()[p]);
        break;
    case Limit::Order: {
        PackageUnknown below = at;
        below.layer = k - 1;
        // The difference of the running totals is nextGap[k - 1] + previousGap[k], the distance
        // the two surfaces must keep. With totals 10 and 4 the row reads x(k) - x(k - 1) >= 6.
        row = PackageTermRow::Two<K, Real>(band, at, 1.0, below, -1.0,
                                           gapFromLowerBound.Get()[k] - gapFromLowerBound.Get()[k - 1]);
        break;
    }
    case Limit::Lower:
        row = PackageTermRow::One<K, Real>(band, at, 1.0, lowerLimit.Get()[p] + gapFromLowerBound.Get()[0]);
        break;
    case Limit::None:
        return;
    }
    // MarkFree and MarkHeld take this code apart again, so the three must agree on its layout.
    AddRow(solver, *this, row, k * PositionCount() + p);
}

template <int K, class Real>
void PackageSurfaceModelT<K, Real>::ActivateViolated(PackageTreeSolver& solver)
{
    const CellPair L = band.Low(), H = band.High();
    const int32_t cellRows = cellHigh.row - cellLow.row, cellCols = cellHigh.col - cellLow.col;
    const int32_t N = PositionCount(), M = MemberCount();
    // Each site's violation is read once per pass (a neighbourhood looks at
    // a site up to K^2 times): only a free one that is beyond the tolerance
    // and positive can win a neighbourhood. The solver leaves the solution
    // and the masks alone until the pass is over.
    KVS::Reset(violation_, N * M);
    KVS::Reset(violationKind_, N * M);
    for (int32_t k = 0; k < M; ++k) {
        Heed(uint64_t(N));
        for (int32_t q = 0; q < N; ++q) {
            Limit kind = Limit::None;
            double d = 0.0;
            if (checkMask.Get()[q] >> k & 1)
                d = Violation(k, q, kind);
            const bool counts = kind != Limit::None && d > 0.0;
            // NaN compares false with every number, so a held or satisfied neighbour can never
            // look larger than a real violation.
            violation_.items[k * N + q] = counts ? d : std::numeric_limits<double>::quiet_NaN();
            violationKind_.items[k * N + q] = counts ? kind : Limit::None;
        }
    }
    for (int32_t g = L.row; g < H.row; ++g) {
        for (int32_t u = L.col; u < H.col; ++u) {
            const NodeBlockRange range = band.WindowRange(g, u);
            Heed(uint64_t((range.end - range.first) * M));
            for (int32_t b = 0; b < range.end - range.first; ++b) {
                const int32_t p = range.first + b;
                for (int32_t k = 0; k < M; ++k) {
                    // Free and violated; one that is not positive cannot win.
                    if (violationKind_.items[k * N + p] == Limit::None)
                        continue;
                    // The largest violation of surface k over the sites that
                    // share a cell piece with (g, u, b); the first in scan
                    // order wins a tie.
                    Heed(uint64_t(3 * K * K));
                    const double* violation = violation_.items + k * N;
                    const PackageUnknown at{g, u, b, k};
                    FirstLargest first(violation[p]);
                    auto consider = [&](const PackageUnknown& c) {
                        if (!band.Inside(c.i, c.j))
                            return;
                        // The scan also meets the unknown itself, once or more; c == at tells that
                        // visit from a rival with an equal amount.
                        first.See(violation[band.Position(c)], c == at);
                    };
                    // Cells that contain row g have anchors g - (K - 1) to g, cut to the cells of
                    // the model: g = 5 and K = 4 give 2 to 5, or 3 to 5 when cellLow.row is 3.
                    // This also keeps g - r and u - c within 0 to K - 1 for the block lookup
                    // below.
                    const int32_t r0 = std::max(cellLow.row, g - (K - 1)), r1 = std::min(g + 1, cellLow.row + cellRows);
                    const int32_t c0 = std::max(cellLow.col, u - (K - 1)), c1 = std::min(u + 1, cellLow.col + cellCols);
                    for (int32_t r = r0; r < r1 && first.Open(); ++r) {
                        for (int32_t c = c0; c < c1 && first.Open(); ++c) {
                            const EntryRange entries = FieldCellEntries<K>(geometry, cellLow, r - cellLow.row,
                                                                           c - cellLow.col);
                            int32_t blocks[K][K];
                            auto visit = [&]() {
                                for (int a = 0; a < K; ++a)
                                    for (int d = 0; d < K; ++d)
                                        consider(PackageUnknown{r + a, c + d, blocks[a][d], k});
                            };
                            // A cell without entries is still visited once, with the blocks
                            // EntryBlocks gives for index -1; otherwise its sites would be left
                            // out of the comparison.
                            if (entries.first == entries.end) {
                                EntryBlocks<K>(*geometry.entries, -1, blocks);
                                visit();
                            }
                            for (int32_t e = entries.first; e < entries.end && first.Open(); ++e) {
                                EntryBlocks<K>(*geometry.entries, e, blocks);
                                // Entries of one cell may use different blocks at this site. Only
                                // those that use block b are neighbours of the unknown.
                                if (blocks[g - r][u - c] == b)
                                    visit();
                            }
                        }
                    }
                    // Only the winner of a neighbourhood gets a row in this pass. The scan reads
                    // the amounts gathered above, so adding a row does not change who wins later
                    // in the same pass.
                    if (first.Won())
                        AddLimitRow(solver, k, at, violationKind_.items[k * N + p]);
                }
            }
        }
    }
}

template <int K, class Real>
void PackageSurfaceModelT<K, Real>::MarkFree(const int32_t& code)
{
    const int32_t N = PositionCount();
    // With N = 100, code 207 is surface 2 at position 7, so bit 2 of entry 7 is set and the limit
    // is tested again.
    checkMask.Get()[code % N] |= int32_t(1u << (code / N));
}

template <int K, class Real>
void PackageSurfaceModelT<K, Real>::MarkHeld(const int32_t& code)
{
    const int32_t N = PositionCount();
    // Clears the one bit, which keeps CountViolated and ActivateViolated from picking up a limit
    // that already has a row.
    checkMask.Get()[code % N] &= ~int32_t(1u << (code / N));
}

template <int K, class Real>
void PackageSurfaceModelT<K, Real>::ApplyLimits() noexcept
{
    if (!cutExcess)
        return;
    for (int32_t p = 0; p < PositionCount(); ++p) {
        // Surfaces are taken upwards because each is compared with the one below after that one
        // has been cut; the other direction would compare with values that still change.
        for (int32_t k = 0; k < MemberCount(); ++k) {
            double& x = band.Rhs(k)[p];
            if (UpperApplies(k))
                x = std::min(x, upperLimit.Get()[p] - gapToUpperBound.Get()[k]);
            if (k == 0 && HasLower())
                x = std::max(x, lowerLimit.Get()[p] + gapFromLowerBound.Get()[0]);
            if (k > 0) {
                const double below = band.Rhs(k - 1)[p];
                // Tested as in OrderAmount, then set to the exact distance that the order row asks
                // for. With 5 below, gaps 1 and 2 and x = 7.5, 5.5 is less than 6 and x becomes 8.
                if (x - previousGap.Get()[k] < below + nextGap.Get()[k - 1])
                    x = below + (gapFromLowerBound.Get()[k] - gapFromLowerBound.Get()[k - 1]);
            }
        }
    }
}

template <int K, class Real>
void PackageSurfaceModelT<K, Real>::Store() const
{
    const CellPair L = band.Low(), H = band.High();
    for (int32_t i = L.row; i < H.row; ++i) {
        for (int32_t j = L.col; j < H.col; ++j) {
            const NodeBlockRange node = band.NodeBlocks(i, j);
            const NodeBlockRange window = band.WindowRange(i, j);
            for (int32_t b = 0; b < window.end - window.first; ++b) {
                for (int32_t k = 0; k < MemberCount(); ++k) {
                    const CoefficientView<Real>& view = band.Member(k);
                    const int64_t index = int64_t(node.first) + b;
                    // Checked at each coefficient, so a missing or short view throws with the
                    // coefficients stored before it already overwritten.
                    if (!view.items || index >= view.count)
                        throw KVS::ERange();
                    view.items[index] = Real(band.Rhs(k)[window.first + b]);
                }
            }
        }
    }
}

template <int K, class Real>
void IteratePackageLimits(PackageSurfaceModelT<K, Real>& model, PackageTreeSolver& solver, bool allowRelease,
                          StageProgress& progress, double lo, double hi, int32_t passLimit)
{
    // The model is passed in two roles: as the base that runs the passes and as the system the
    // solver reads. The tolerance handed over is the one Violation uses.
    PackageLimitConstraints& limits = model;
    limits.Iterate(solver, model, allowRelease, model.tolerance, progress, lo, hi, passLimit,
                   LimitPassReport::BeforeEachPass);
}

template <int K, class Real>
void SolvePackageModel(PackageSurfaceModelT<K, Real>& model, PackageTreeSolver& solver, bool allowRelease,
                       StageProgress& progress, double start, double end, int32_t passLimit)
{
    // Without limits one solve takes the whole progress range; otherwise the first solve and the
    // passes get half each, so 0 to 1 splits at 0.5. ApplyLimits comes after the passes because it
    // edits the solution itself, and Store comes last so that it writes the cut values.
    if (!model.HasLimits()) {
        solver.Solve(model, progress, start, end);
    } else {
        const double mid = (start + end) * 0.5;
        solver.Solve(model, progress, start, mid);
        IteratePackageLimits(model, solver, allowRelease, progress, mid, end, passLimit);
        model.ApplyLimits();
    }
    model.Store();
}

// The last argument, int32_t, is the type of the limit codes that MarkFree and MarkHeld receive.
template class LimitActiveSetT<PackageTreeSolver, PackageSolveSystem, PackageEquation, int32_t>;

#define PACKAGE_MODEL(K, Real)                                                                                     \
    template class PackageSurfaceModelT<K, Real>;                                                                  \
    template void IteratePackageLimits<K, Real>(PackageSurfaceModelT<K, Real>&, PackageTreeSolver&, bool,         \
                                                StageProgress&, double, double, int32_t);                         \
    template void SolvePackageModel<K, Real>(PackageSurfaceModelT<K, Real>&, PackageTreeSolver&, bool,            \
                                             StageProgress&, double, double, int32_t);
// Each supported K and precision is listed here, since the bodies above are not visible to other
// units.
PACKAGE_MODEL(3, float)
PACKAGE_MODEL(3, double)
PACKAGE_MODEL(4, float)
PACKAGE_MODEL(4, double)
#undef PACKAGE_MODEL
