// Value limits of a 2D field and the active set that enforces them around the
// sparse solver.
//
// Limits come per coefficient (tables over the coefficient window) and at
// single points (point bounds). Before the first solve, coefficients whose
// limits leave no room are pinned and point bounds are tightened by the
// coefficient limits under them; after it, violated limits become equality
// rows holding the coefficient or point value at its bound, rows whose
// multiplier shows the bound pulling the wrong way are released again, and
// the loop repeats until nothing changes. The loop itself is generic over the
// kind of limit item; LimitConstraints is the flat 2D kind.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "base/Array.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/progress/StageProgress.h"
#include "engine/spline/EngineExceptions.h"

class FieldSystem2D;
class TreeSolver;
class FieldConstraintRow;
class RiftTreeSolver;
class RiftSolveSystem;
class RiftEquation;
struct BandMatrix2D;

// Bits of a coefficient's limit flags and of a point bound's flags.
constexpr uint8_t kLimitLower = 1;
constexpr uint8_t kLimitUpper = 2;
// The item may still receive a row; cleared while it holds one, after a
// rejection and once pinned.
constexpr uint8_t kLimitFree = 4;

// Passes of the active-set loop before it gives up with
// GTSR::Exeptions::ECalcImpossible. Far more than a converging loop takes;
// it only stops a job whose rows keep cycling from holding the scheduler.
constexpr int32_t kDefaultLimitPassLimit = 2000;

// Bounds at one place (same(a, b): equal cells and weights) act as one: the
// first in input order takes the tightest bound of each side and every side
// flag, the others become inert through drop(keep, other). Two items at one
// place would otherwise receive parallel rows in the same pass (an interval's
// lower and upper records, once each has gained the other side from the
// coefficient limits, are such a pair), and the constraint block of parallel
// rows is singular. less orders places; n items, KVS::EOutOfMemory.
template <class Item, class Less, class Same, class Drop>
void MergeCoincidentBounds(Item* items, int32_t n, Less less, Same same, Drop drop)
{
    if (n < 2)
        return;
    int32_t* order = static_cast<int32_t*>(KVS::MemAlloc(sizeof(int32_t) * size_t(n)));
    for (int32_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order, order + n, [&](int32_t a, int32_t b) {
        if (less(items[a], items[b]))
            return true;
        if (less(items[b], items[a]))
            return false;
        return a < b;
    });
    for (int32_t first = 0, next = 1; next <= n; ++next) {
        if (next < n && same(items[order[first]], items[order[next]])) {
            drop(items[order[first]], items[order[next]]);
            continue;
        }
        first = next;
    }
    KVS::MemFree(order);
}

// What the limits of every coefficient under a point make of the point's own
// bounds. The point's value is a weighted mean of those coefficients, so
// they hold it within [impliedLower, impliedUpper] (a side is NaN when not
// every coefficient has that limit). Bounds that leave no room between them
// (upper <= lower once each side is tightened and the other clamped to it)
// come back with both sides set, for the caller to hold the point at their
// middle. Otherwise a side that the coefficient limits already enforce is
// dropped, because its row would be a weighted sum of theirs, and the block
// of rows it forms with them once they all hold is singular; a side the
// point lacks is not added; a stricter side stays. No side left: flags 0.
struct PointBoundSides {
    double lower;
    double upper;
    uint8_t flags;
};
inline PointBoundSides TightenPointBound(double lower, double upper, uint8_t flags, double impliedLower,
                                         double impliedUpper) noexcept
{
    constexpr uint8_t both = kLimitLower | kLimitUpper;
    const bool hasU = impliedUpper == impliedUpper, hasL = impliedLower == impliedLower;
    double U = upper, L = lower;
    uint8_t f = flags;
    if (hasU) {
        U = (f & kLimitUpper) ? std::min(U, impliedUpper) : impliedUpper;
        if (f & kLimitLower)
            L = std::min(L, impliedUpper);
        f |= kLimitUpper | kLimitFree;
    }
    if (hasL) {
        L = (f & kLimitLower) ? std::max(L, impliedLower) : impliedLower;
        if (f & kLimitUpper)
            U = std::max(U, impliedLower);
        f |= kLimitLower | kLimitFree;
    }
    if ((f & both) == both && U <= L)
        return PointBoundSides{L, U, f};
    PointBoundSides kept{lower, upper, flags};
    if (hasU && (flags & kLimitUpper) && !(upper < impliedUpper)) {
        kept.upper = std::numeric_limits<double>::infinity();
        kept.flags &= uint8_t(~kLimitUpper);
    }
    if (hasL && (flags & kLimitLower) && !(lower > impliedLower)) {
        kept.lower = -std::numeric_limits<double>::infinity();
        kept.flags &= uint8_t(~kLimitLower);
    }
    if (!(kept.flags & both))
        kept.flags = 0;
    return kept;
}

// Bounds of one point that cross by more than the limits' precision leave
// no value between them: the fit would hold the point at their middle and
// miss both. GTSR::Exeptions::ECalcImpossible then, with a log line naming
// the point's cell (its first coefficient) and layer.
inline void RefuseCrossedPointBounds(double lower, double upper, double tolerance, CellPair cell, int32_t layer)
{
    if (!(upper < lower - std::max(tolerance, 0.0)))
        return;
    std::fprintf(stderr,
                 "tessaro: the constraints cannot all be met: the point bounds at cell (row %d, col %d), layer %d, "
                 "cross: lower %.9g above upper %.9g\n",
                 cell.row, cell.col, layer, lower, upper);
    throw GTSR::Exeptions::ECalcImpossible("the constraints cannot all be met");
}

// A bound on the field's value at one point: the k x k coefficients of the
// cell that holds it (k = 3 or 4), weighted by the point's basis products
// (row-major, entry k r + c for coefficient cell + (r, c)).
struct PointBound {
    CellPair cell;
    double products[16];
    double upperBound; // +infinity: none
    double lowerBound; // -infinity: none
    uint8_t boundFlags;
};

// One limit item: point bound `index` when index < the number of point
// bounds (i and j then carry the window's high corner), else coefficient
// (i, j) with index = the number of point bounds.
struct LimitItemRef {
    int32_t i;
    int32_t j;
    int32_t index;
};

// One limit item of a rifted field: point bound `item` when item is below
// the number of point-bound records, else the coefficient bound of (row,
// col, block).
struct RiftLimitKey {
    int32_t row;
    int32_t col;
    int32_t block;
    int32_t item;
};

// Where the loop reports its position: through its re-solves only, or also
// before every pass, so that a request to stop is honoured before a pass
// adds rows and in a loop that ends without solving again.
enum class LimitPassReport : uint8_t { ThroughResolves, BeforeEachPass };

// The passes every active-set loop of the process has begun, for the
// benchmarks that report how the passes grow with the size of a job.
int64_t LimitPassesRun() noexcept;
void CountLimitPass() noexcept;

// The neighbour rule of every kind's scan: a violated item gets a row in a
// pass when it is the first largest violation among its neighbours, walked
// in the kind's own order (the item itself among them, maybe more than once;
// the walk passes only violated ones). The kinds read each violation once
// per pass and hand the walk's values here, so the rule, ties included, is
// the one of a walk that kept the first largest and asked whether it was z.
// A NaN stands for an item with nothing violated, which the walk passes over.
class FirstLargest {
public:
    explicit FirstLargest(double own) noexcept : own_(own) {}
    void See(double value, bool self) noexcept
    {
        if (value != value)
            return;
        if (self)
            seen_ = true;
        else if (value > own_ || (value == own_ && !seen_))
            lost_ = true;
    }
    // False once the walk's outcome is known to be another item.
    bool Open() const noexcept { return !lost_; }
    bool Won() const noexcept { return seen_ && !lost_; }

private:
    double own_;
    bool seen_ = false, lost_ = false;
};

// The iteration state, its generic steps and the loop, for one kind of
// system: its solver, system, row and item types (the flat kind below, the
// rifted kind in the rift engine, the package kind in the package engine).
// The members are in ActiveSetLoop.h, for the file that instantiates a kind.
template <class Solver, class System, class Row, class Item>
class LimitActiveSetT {
public:
    // The number of violated free items.
    virtual int32_t CountViolated() = 0;
    // Adds rows for violated free items through AddRow.
    virtual void ActivateViolated(Solver& solver) = 0;
    virtual void MarkFree(const Item& item) = 0;
    virtual void MarkHeld(const Item& item) = 0;

    // Hands the row to the solver; the item goes to activeItems and
    // addedItems when the solver took it, to rejectedItems when not.
    void AddRow(Solver& solver, System& system, const Row& row, const Item& item);
    // Ends a pass: holds what was tried; when nothing was, releases rows
    // whose multiplier is positive (allowRelease), or only the row of the
    // largest (releaseOne: the loop has run half its passes), and decides
    // whether the loop goes on.
    void ReleasePass(Solver& solver, bool allowRelease, double tolerance, bool releaseOne = false);
    // Takes active row n out of the solver and frees its item (the solver's
    // and the loop's lists move down behind it).
    void ReleaseRow(Solver& solver, int32_t n);
    // After a re-solve: for every row the solver left inert that the
    // solution misses beyond the tolerance and takes back
    // (TakeBackConflict), releases the held row that gives way to it and
    // re-solves.
    void ReleaseConflicts(Solver& solver, System& system, double tolerance, StageProgress& progress,
                          double position);
    // Frees the three lists and leaves them empty.
    void FreeLists() noexcept;
    // The active-set loop: passes of CountViolated, ActivateViolated and
    // ReleasePass, re-solving after each pass that changed rows. Reports
    // positions between lo and hi by the share of settled items.
    // GTSR::Exeptions::ECalcImpossible when the loop would start pass number
    // passLimit + 1, when it ends with a row of the system or a held limit
    // missed by more than the tolerance (the solver's FindMissedRow; the row
    // is named in the log), and from the solver; EAborted from the solver
    // and, with BeforeEachPass, from the progress item.
    void Iterate(Solver& solver, System& system, bool allowRelease, double tolerance, StageProgress& progress,
                 double lo, double hi, int32_t passLimit, LimitPassReport report);

    bool continueIteration = false;
    int32_t addedSinceRelease = 0;
    int32_t firstChanged = 0;
    KVS::DynArray<Item> activeItems{}; // in the order of the solver's added rows
    KVS::DynArray<Item> addedItems{};
    KVS::DynArray<Item> rejectedItems{};
    int32_t passes = 0; // passes the last Iterate began

protected:
    // The scans and row changes of a pass report the pass's position as
    // they go (so a stop is heard there, EAborted): every so many units of
    // work (items looked at, entries moved) they ask the progress item
    // whether a report is due. Outside Iterate it does nothing.
    void Heed(uint64_t units)
    {
        if (!progress_)
            return;
        heedWork_ += units;
        if (heedWork_ < kHeedWork)
            return;
        heedWork_ = 0;
        ReportOrStop(*progress_, position_);
    }

    LimitActiveSetT() = default;
    ~LimitActiveSetT() { FreeLists(); }
    LimitActiveSetT(const LimitActiveSetT&) = delete;
    LimitActiveSetT& operator=(const LimitActiveSetT&) = delete;

private:
    static constexpr uint64_t kHeedWork = uint64_t(1) << 16;
    StageProgress* progress_ = nullptr;
    double position_ = 0.0;
    uint64_t heedWork_ = 0;
};

using LimitActiveSet = LimitActiveSetT<TreeSolver, FieldSystem2D, FieldConstraintRow, LimitItemRef>;
using RiftLimitActiveSet = LimitActiveSetT<RiftTreeSolver, RiftSolveSystem, RiftEquation, RiftLimitKey>;

// The flat 2D kind: coefficient limits and point bounds of one FieldSystem2D.
class LimitConstraints final : public LimitActiveSet {
public:
    explicit LimitConstraints(FieldSystem2D& owner) noexcept : system_(owner) {}

    int32_t CountViolated() override;
    void ActivateViolated(TreeSolver& solver) override;
    void MarkFree(const LimitItemRef& item) override;
    void MarkHeld(const LimitItemRef& item) override;

private:
    FieldSystem2D& system_;
};

// Runs the active-set loop (LimitActiveSetT::Iterate), reporting through the
// re-solves only.
void IterateLimitConstraints(LimitActiveSet& limits, TreeSolver& solver, FieldSystem2D& system, bool allowRelease,
                             double tolerance, StageProgress& progress, double lo, double hi, int32_t passLimit);
void IterateLimitConstraints(RiftLimitActiveSet& limits, RiftTreeSolver& solver, RiftSolveSystem& system,
                             bool allowRelease, double tolerance, StageProgress& progress, double lo, double hi,
                             int32_t passLimit);

// The value of a point bound's k x k coefficients in the band's current
// solution (Order x Order coefficients); coefficients outside the band
// window are the field's own, of the precision its table has.
template <int Order>
double PointBoundValue(const BandMatrix2D& band, CellPair cell, const double* products);
