/*
 * Fits a quadratic B-spline surface over a rectangle of grid cells and samples it on a finer
 * regular grid. A fit first sums the smoothing energy of each cell and the weighted point terms
 * into one set of normal equations, then gathers the limit fields into per-position bounds. It
 * solves once without regard to the bounds, and if there are any, a pass loop turns the worst
 * violations into constraint rows and solves again. The problem object's flag bytes are the state
 * shared between its bound checks and that loop: a position whose row is held stops being watched.
 * Coefficients are copied back to the field only after the last solve, so a fit that throws leaves
 * them as they were.
 */
#include "engine_gen1/problems/SubrangeField.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "engine_gen1/problems/LimitFixing.h"
#include "engine_gen1/solver/LsqActiveSet.h"

namespace TSRO {

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// without it would be local to this source.
const int32_t kSubFieldLimitPassLimit = kLsqLimitPassLimit;

namespace {

// Stands for "no bound" or "no excess". Every ordered comparison with NaN is false, so such a
// position can never pass a test like excess > tolerance.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInvCell = 6.510416666666667e-5;     // 1 / 15360
constexpr double kInvCellSq = 4.238552517361111e-9;   // 1 / 15360²

template <class T>
void CheckList(const SubFieldList<T>& list)
{
    // A null item pointer is accepted only with a count of zero.
    if (list.count < 0 || (list.count > 0 && !list.items))
        throw KVS::ERange();
}

// A field's table must be the one its subrange gives, whole.
void CheckTable(const SubField& field)
{
    // A quadratic spline has three functions alive on a cell and neighbouring cells share two of
    // them, so n cells need n + 2 coefficients: rows 4 to 10 give 6 cells and 8 table rows. The
    // differences are taken in 64 bits so that odd corners cannot wrap into a match.
    const KVG::RowTable<float>& t = field.coefficients;
    if (!t.rows || int64_t(t.rowCount) != int64_t(field.high.row) - field.low.row + 2 ||
        int64_t(t.colCount) != int64_t(field.high.col) - field.low.col + 2)
        throw KVS::ERange();
}

// The quadratic weights at local coordinate s = d / 15360, d the distance in
// fine units from the cell's low side.
void LocalWeights(double d, double out[3]) noexcept
{
    // q is s squared. The three weights sum to 1 at any s: they are 0.5, 0.5, 0 at s = 0, then
    // 0.125, 0.75, 0.125 at s = 0.5, and 0, 0.5, 0.5 at s = 1. The end of one cell thus matches
    // the start of the next, shifted by one coefficient.
    const double s = d * kInvCell, q = d * d * kInvCellSq;
    out[0] = 0.5 - s + q * 0.5;
    out[1] = s + 0.5 - q;
    out[2] = q * 0.5;
}

} // namespace

// ---------------------------------------------------------------------------
// The field

SubField::SubField(const KVG::TsroGridMetricHolder& metric_, CellPair low_, CellPair high_, float fill)
    : metric(metric_), low(low_), high(high_)
{
    // The box is made before the corners are checked, so a corner too large to scale is reported
    // as an overflow and not as a bad subrange.
    box = KVG::MakeScaledCellBox(KVG::GridCounts{low.row, low.col}, KVG::GridCounts{high.row, high.col});
    // The null test has to stay first, because the later terms read the grid's size through the
    // metric.
    if (!metric || low.row < 0 || low.col < 0 || high.row > metric->rowCount || high.col > metric->colCount ||
        low.row >= high.row || low.col >= high.col)
        throw GRID::EInvalidSubrange();
    // The check above guarantees low >= 0, so only the addition of 2 can overflow and the
    // subtraction needs no check of its own.
    const int32_t rows = KVS::CheckedAdd(high.row, 2) - low.row, cols = KVS::CheckedAdd(high.col, 2) - low.col;
    coefficients = AllocFilledFloatTable(rows, cols, fill);
}

SubField::SubField(SubField&& other) noexcept
    : metric(std::move(other.metric)), low(other.low), high(other.high), box(other.box),
      coefficients(other.coefficients)
{
    // The row table is a plain owning handle. Left in place, it would be freed by both
    // destructors.
    other.coefficients = KVG::RowTable<float>{};
}

SubField& SubField::operator=(SubField&& other) noexcept
{
    // On self-assignment the table would be freed and then taken over again, hence the test.
    if (this != &other) {
        // The old table must be freed before its handle is overwritten below, or it would leak.
        KVG::FreeTable2D(coefficients);
        metric = std::move(other.metric);
        low = other.low;
        high = other.high;
        box = other.box;
        coefficients = other.coefficients;
        other.coefficients = KVG::RowTable<float>{};
    }
    return *this;
}

SubField::~SubField() { KVG::FreeTable2D(coefficients); }

SubFieldSamples::SubFieldSamples(SubFieldSamples&& other) noexcept
    : a(other.a), b(other.b), x0(other.x0), y0(other.y0), h(other.h), values(other.values)
{
    // Ownership of the samples moves as for the field's coefficients: the source is left with an
    // empty table.
    other.values = KVG::RowTable<float>{};
}

SubFieldSamples& SubFieldSamples::operator=(SubFieldSamples&& other) noexcept
{
    // Same order as in the field's assignment: free the old table, take the new one, empty the
    // source.
    if (this != &other) {
        KVG::FreeTable2D(values);
        a = other.a, b = other.b, x0 = other.x0, y0 = other.y0, h = other.h;
        values = other.values;
        other.values = KVG::RowTable<float>{};
    }
    return *this;
}

KVG::RowTable<float> AllocFilledFloatTable(int32_t rows, int32_t cols, float value)
{
    KVG::RowTable<float> t = KVG::AllocTable2D<float>(rows, cols);
    // A table with a zero dimension has no row pointers, so the loop condition tests them before
    // any row is touched.
    for (int32_t r = 0; t.rows && r < rows; ++r)
        std::fill(t.rows[r], t.rows[r] + cols, value);
    return t;
}

// ---------------------------------------------------------------------------
// The problem

SubFieldProblem::SubFieldProblem(const SubField& field) : field_(field)
{
    // The sizes below are taken from the table itself, so it must first be known to match the
    // subrange.
    CheckTable(field);
    rows_ = field.coefficients.rowCount;
    cols_ = field.coefficients.colCount;
    // The window is given in absolute grid positions and ends two past the field's high corner,
    // because it covers coefficients and not cells.
    Init(field.low, CellPair{field.low.row + rows_, field.low.col + cols_});
}

SubFieldProblem::~SubFieldProblem() { FreeLimits(); }

void SubFieldProblem::FreeLimits() noexcept
{
    // Used both by the destructor and by SetLimits, which allocates a bound table only when it
    // finds none and so relies on both being empty after this.
    KVG::FreeTable2D(upperTable_);
    KVG::FreeTable2D(lowerTable_);
    boundFlags_ = KVS::OwnedArray<uint8_t>();
}

double SubFieldProblem::FixedValue(CellPair p) const
{
    // The differences are formed in 64 bits, so a position far off the table compares as outside
    // instead of wrapping to a valid index.
    const int64_t r = int64_t(p.row) - field_.low.row, c = int64_t(p.col) - field_.low.col;
    if (r < 0 || c < 0 || r >= rows_ || c >= cols_)
        return 0.0;
    return double(field_.coefficients.rows[r][c]);
}

void SubFieldProblem::SetLimits(SubFieldList<SubField> upper, double upperMargin, SubFieldList<SubField> lower,
                                double lowerMargin)
{
    // Every list and every table is checked before the old bounds are released, so a malformed
    // limit throws with the previous bounds still in place.
    CheckList(upper);
    CheckList(lower);
    for (int32_t n = 0; n < upper.count; ++n)
        CheckTable(upper.items[n]);
    for (int32_t n = 0; n < lower.count; ++n)
        CheckTable(lower.items[n]);
    FreeLimits();
    int32_t cells;
    // Position indices r·cols + c are kept in int32 by the limit loop, so the whole window has to
    // fit that range.
    if (KVS::MulInt32Checked(&cells, rows_, cols_))
        throw KVS::EOverflow();
    KVS::AssignRepeated(boundFlags_, cells, uint8_t(0));
    // Only the size of a margin counts; its sign is dropped, so a margin always narrows the
    // allowed range.
    upperMargin_ = std::fabs(upperMargin);
    lowerMargin_ = std::fabs(lowerMargin);
    const CellPair low = WindowLow();

    // Merges the limit fields of one side into that side's table and sets the side's flag wherever
    // at least one of them covers the window.
    const auto gather = [&](SubFieldList<SubField> list, KVG::RowTable<double>& table, uint8_t side,
                            double (*merge)(double, double) noexcept) {
        for (int32_t n = 0; n < list.count; ++n) {
            const SubField& f = list.items[n];
            // The part of the limit's table that lies in the window, relative
            // to the window.
            const int64_t r0 = std::max<int64_t>(0, int64_t(f.low.row) - low.row);
            const int64_t c0 = std::max<int64_t>(0, int64_t(f.low.col) - low.col);
            // The overlap is half open. With a window of 6 rows from row 10 and a limit of 5 rows
            // from row 12, r runs from 2 to min(6, 7) = 6. A limit that misses the window gives an
            // end not above its start, and the loops do nothing.
            const int64_t r1 = std::min<int64_t>(rows_, int64_t(f.low.row) + f.coefficients.rowCount - low.row);
            const int64_t c1 = std::min<int64_t>(cols_, int64_t(f.low.col) + f.coefficients.colCount - low.col);
            for (int64_t r = r0; r < r1; ++r)
                for (int64_t c = c0; c < c1; ++c) {
                    // The table is made only at the first position really covered. Limits that
                    // miss the window therefore leave HasLimits false, and the fit takes the plain
                    // solve.
                    if (!table.rows)
                        table = KVG::AllocDoubleTable2DZeroed(rows_, cols_);
                    const double v = f.coefficients.rows[r + low.row - f.low.row][c + low.col - f.low.col];
                    uint8_t& flags = boundFlags_.items[r * cols_ + c];
                    double& slot = table.rows[r][c];
                    // The flag, not the slot, tells whether a bound is already there: a fresh slot
                    // is zero, and merging with it would invent a bound of 0.
                    if (flags & side) {
                        slot = merge(slot, v);
                    } else {
                        slot = v;
                        flags |= uint8_t(side | kSubFieldWatched);
                    }
                }
        }
    };
    gather(upper, upperTable_, kSubFieldUpper, &MergeUpperLimit);
    gather(lower, lowerTable_, kSubFieldLower, &MergeLowerLimit);

    // Bounds can only conflict where both sides are present, so a single-sided problem skips this
    // scan.
    if (upperTable_.rows && lowerTable_.rows) {
        constexpr uint8_t both = kSubFieldLower | kSubFieldUpper;
        for (int32_t r = 0; r < rows_; ++r)
            for (int32_t c = 0; c < cols_; ++c) {
                uint8_t& flags = boundFlags_.items[int64_t(r) * cols_ + c];
                if ((flags & both) != both)
                    continue;
                const double U = upperTable_.rows[r][c], L = lowerTable_.rows[r][c];
                if (!LimitsLeaveNoRoom(U, L, upperMargin_, lowerMargin_))
                    continue;
                const CellPair p{low.row + r, low.col + c};
                // With no room between the bounds, two constraint rows would contradict each
                // other. The coefficient is fixed at one value instead of being left to the limit
                // loop.
                MarkFixed(p);
                SetSolution(CellRef{p.row, p.col}, FixedLimitValue(U, L, upperMargin_, lowerMargin_));
                // The side bits stay, so the bounds can still be read, but without the watched bit
                // the excess functions give NaN. The position never gets a row, and so is never
                // handed back to be watched again.
                flags &= uint8_t(~kSubFieldWatched);
            }
    }
}

void SubFieldProblem::CheckPosition(int32_t r, int32_t c) const
{
    if (r < 0 || c < 0 || r >= rows_ || c >= cols_)
        throw KVS::ERange();
}

uint8_t SubFieldProblem::BoundFlags(int32_t r, int32_t c) const
{
    CheckPosition(r, c);
    // Before SetLimits there are no flags, and every position reads as unbounded.
    return boundFlags_.items ? boundFlags_.items[int64_t(r) * cols_ + c] : uint8_t(0);
}

double SubFieldProblem::UpperBound(int32_t r, int32_t c) const
{
    // The side bit must be tested before the table is read, since a side without any covering
    // limit has no table.
    return (BoundFlags(r, c) & kSubFieldUpper) ? upperTable_.rows[r][c] : kNaN;
}

double SubFieldProblem::LowerBound(int32_t r, int32_t c) const
{
    return (BoundFlags(r, c) & kSubFieldLower) ? lowerTable_.rows[r][c] : kNaN;
}

double SubFieldProblem::UpperExcess(int32_t r, int32_t c) const
{
    // Both bits are needed: a watched position may have only the other bound, and a bound may be
    // present but not watched.
    constexpr uint8_t watched = kSubFieldUpper | kSubFieldWatched;
    if ((BoundFlags(r, c) & watched) != watched)
        return kNaN;
    // Positive once the solution rises above bound minus margin. With bound 10, margin 0.5 and
    // value 9.8 the excess is 0.3, although the bound itself is not reached.
    return Value(CellPair{WindowLow().row + r, WindowLow().col + c}) + upperMargin_ - upperTable_.rows[r][c];
}

double SubFieldProblem::LowerExcess(int32_t r, int32_t c) const
{
    constexpr uint8_t watched = kSubFieldLower | kSubFieldWatched;
    if ((BoundFlags(r, c) & watched) != watched)
        return kNaN;
    // The mirror case: with bound 2, margin 0.5 and value 2.4 the excess is 0.1.
    return lowerTable_.rows[r][c] - Value(CellPair{WindowLow().row + r, WindowLow().col + c}) + lowerMargin_;
}

// An unwatched bound gives NaN, which compares false here and counts as kept.
bool SubFieldProblem::LowerViolated(int32_t r, int32_t c) const { return LowerExcess(r, c) > kTolerance; }

bool SubFieldProblem::UpperViolated(int32_t r, int32_t c) const { return UpperExcess(r, c) > kTolerance; }

void SubFieldProblem::FormExcesses(KVS::OwnedArray<double>& excess, KVS::OwnedArray<uint8_t>& upper) const
{
    KVS::Reset(excess, rows_ * cols_);
    KVS::Reset(upper, rows_ * cols_);
    // UpperExcess and LowerExcess, without their checks of the position.
    constexpr uint8_t upperWatched = kSubFieldUpper | kSubFieldWatched, lowerWatched = kSubFieldLower | kSubFieldWatched;
    for (int32_t r = 0; r < rows_; ++r)
        for (int32_t c = 0; c < cols_; ++c) {
            const uint8_t flags = boundFlags_.items ? boundFlags_.items[int64_t(r) * cols_ + c] : uint8_t(0);
            // Starting from the tolerance means only an excess strictly above it registers.
            double worst = kTolerance;
            bool up = false;
            if ((flags & upperWatched) == upperWatched) {
                const double u =
                    Value(CellPair{WindowLow().row + r, WindowLow().col + c}) + upperMargin_ - upperTable_.rows[r][c];
                if (u > worst)
                    worst = u, up = true;
            }
            if ((flags & lowerWatched) == lowerWatched) {
                const double l =
                    lowerTable_.rows[r][c] - Value(CellPair{WindowLow().row + r, WindowLow().col + c}) + lowerMargin_;
                // The lower bound replaces the upper one only when strictly worse, so equal
                // excesses stay with the upper. For 0.2 above and 0.3 below, the entry becomes 0.3
                // with the upper mark cleared.
                if (l > worst)
                    worst = l, up = false;
            }
            excess.items[r * cols_ + c] = worst > kTolerance ? worst : kNaN;
            upper.items[r * cols_ + c] = up ? 1 : 0;
        }
}

bool SubFieldProblem::FirstLargestInSquare(const double* excess, int32_t r, int32_t c) const noexcept
{
    // The square is clipped at the window's edges: around (0, 0) it shrinks to rows and columns 0
    // to 3. The own position is flagged to the search so that ties can be settled by scan order,
    // and the row loop ends early once the outcome is decided.
    FirstLargest first(excess[r * cols_ + c]);
    for (int32_t nr = std::max(r - kRadius, 0); nr < std::min(r + kRadius + 1, rows_) && first.Open(); ++nr)
        for (int32_t nc = std::max(c - kRadius, 0); nc < std::min(c + kRadius + 1, cols_); ++nc)
            first.See(excess[nr * cols_ + nc], nr == r && nc == c);
    return first.Won();
}

void SubFieldProblem::Watch(int32_t index) noexcept
{
    // Setting the bit where no bound exists is harmless, because the excess functions also ask for
    // the side bit.
    if (index >= 0 && boundFlags_.items && int64_t(index) < int64_t(rows_) * cols_)
        boundFlags_.items[index] |= kSubFieldWatched;
}

void SubFieldProblem::Unwatch(int32_t index) noexcept
{
    // Only the watched bit is cleared. It serves both sides, so while a row holds a position at
    // one bound, its other bound is not checked either.
    if (index >= 0 && boundFlags_.items && int64_t(index) < int64_t(rows_) * cols_)
        boundFlags_.items[index] &= uint8_t(kSubFieldLower | kSubFieldUpper);
}

// ---------------------------------------------------------------------------
// The limit loop

// The limits of a subrange fit as the engine's active-set loop drives them:
// in each pass only the worst violation within a (2·radius + 1)² square
// becomes a row holding its coefficient at the bound moved inwards by the
// margin. Items are window position indices r·cols + c.
class SubFieldLimits final : public LsqLimitActiveSet<CellProblem, int32_t> {
public:
    explicit SubFieldLimits(SubFieldProblem& problem) noexcept : problem_(problem) {}

    // Counts each violating position once, whichever side it breaks. The count can exceed the rows
    // added in a pass, since only the worst position in its square gets one.
    int32_t CountViolated() override
    {
        int32_t n = 0;
        for (int32_t r = 0; r < problem_.Rows(); ++r)
            for (int32_t c = 0; c < problem_.Cols(); ++c)
                n += problem_.LowerViolated(r, c) || problem_.UpperViolated(r, c);
        return n;
    }

    void ActivateViolated(ActiveSetInterface<CellProblem>& solver) override
    {
        const int32_t rows = problem_.Rows(), cols = problem_.Cols(), R = SubFieldProblem::kRadius;
        // Each position's excess is read once per pass, not once for each
        // square it lies in; the solver leaves the solution and the watched
        // bounds alone until the pass is over.
        Heed(uint64_t(rows) * uint64_t(cols));
        problem_.FormExcesses(excess_, upper_);
        for (int32_t r = 0; r < rows; ++r) {
            Heed(uint64_t(cols));
            for (int32_t c = 0; c < cols; ++c) {
                // Violated: beyond the tolerance past a watched bound.
                if (std::isnan(excess_.items[r * cols + c]))
                    continue;
                Heed(uint64_t((2 * R + 1) * (2 * R + 1)));
                if (!problem_.FirstLargestInSquare(excess_.items, r, c))
                    continue;
                const CellPair p{problem_.Low().row + r, problem_.Low().col + c};
                // Both rows are oriented so that the allowed side lies at or above the right-hand
                // value. For upper bound 10 and margin 0.5 the row is -x = -9.5, holding x at 9.5;
                // for lower bound 2 it is x = 2.5.
                const CoefficientBoundRow row =
                    upper_.items[r * cols + c]
                        ? CoefficientBoundRow(problem_, p, -1.0, problem_.UpperMargin() - problem_.UpperBound(r, c))
                        : CoefficientBoundRow(problem_, p, 1.0, problem_.LowerBound(r, c) + problem_.LowerMargin());
                // The index passed along is the one MarkHeld and MarkFree later receive, so it
                // must use the same row-major layout as the flags.
                AddRow(solver, problem_, row, r * cols + c);
            }
        }
    }

    // Watches the bound of a position again, or stops watching it while
    // its row holds it.
    void Activate(int32_t index) noexcept { problem_.Watch(index); }
    void Deactivate(int32_t index) noexcept { problem_.Unwatch(index); }
    void MarkFree(const int32_t& index) override { Activate(index); }
    void MarkHeld(const int32_t& index) override { Deactivate(index); }

private:
    SubFieldProblem& problem_;
    KVS::OwnedArray<double> excess_;
    KVS::OwnedArray<uint8_t> upper_;
};

// ---------------------------------------------------------------------------
// Assembly and fit

int32_t AddSubFieldLayer(SubFieldProblem& problem, const SubField& field, const TsroSurfaceWeights& weights,
                         const SubFieldLayer& layer)
{
    if (layer.points.count < 0 || (layer.points.count > 0 && !layer.points.items))
        throw KVS::ERange();
    const KVG::IntBox3& box = field.box;
    int32_t group = -1, taken = 0;
    for (int32_t n = 0; n < layer.points.count; ++n) {
        const SubFieldPoint& pt = layer.points.items[n];
        // The box is closed: points on its outer edges take part.
        if (pt.X < box.minX || pt.X > box.maxX || pt.Y < box.minY || pt.Y > box.maxY)
            continue;
        // One point without a number would turn the whole field into NaN;
        // it is left out as the single surface leaves such points out.
        if (!std::isfinite(pt.value) || !std::isfinite(pt.weight))
            continue;
        // A point on an inner grid line belongs to the cell below or left of
        // it, at local coordinate 1.
        const int32_t ci = field.low.row + (std::clamp(pt.Y - 1, box.minY, box.maxY) - box.minY) / KVG::kFineCellSide;
        // Subtracting 1 before the division moves a point on a grid line into the lower cell, and
        // the clamp keeps a point on the box's low edge in the first cell. With low column 2 and
        // minX 30720, X = 46080 gives (46079 - 30720) / 15360 = 0, so cell 2 at local coordinate
        // 1. X = maxX likewise lands in the last cell and not past it.
        const int32_t cj = field.low.col + (std::clamp(pt.X - 1, box.minX, box.maxX) - box.minX) / KVG::kFineCellSide;
        double R[3], C[3];
        LocalWeights(double(pt.Y) - double(ci) * KVG::kFineCellSide, R);
        LocalWeights(double(pt.X) - double(cj) * KVG::kFineCellSide, C);
        // The weight enters squared because the normal equations come from squared weighted
        // residuals: w3 = 2 and point weight 3 give a factor of 36.
        const double J = double(weights.w[3]) * double(pt.weight), J2 = J * J;
        // A point of zero weight still counts in an exact layer, since its exact row determines
        // the field without the weight.
        taken += J2 > 0.0 || layer.interpolate;
        for (int32_t k1 = 0; k1 < 9; ++k1) {
            // The nine coefficients acting on a cell are numbered k = 3a + b, so k = 5 is row
            // offset 1, column offset 2. The matrix is symmetric, and only pairs with k2 <= k1 are
            // added, 45 per point.
            const int32_t a1 = k1 / 3, b1 = k1 % 3;
            for (int32_t k2 = 0; k2 <= k1; ++k2) {
                const int32_t a2 = k2 / 3, b2 = k2 % 3;
                problem.AddEntry(CellPair{ci + a1, cj + b1}, CellPair{ci + a2, cj + b2},
                                 C[b1] * R[a1] * R[a2] * C[b2] * J2);
            }
        }
        // The right-hand side of the same weighted term: basis product times squared weight times
        // the point's value.
        for (int32_t a = 0; a < 3; ++a)
            for (int32_t b = 0; b < 3; ++b)
                problem.AddToEntry(CellPair{ci + a, cj + b}, R[a] * C[b] * (J2 * double(pt.value)));
        if (layer.interpolate) {
            // The group is opened at the first accepted point, so a layer whose points are all
            // skipped leaves no empty group behind.
            if (group < 0)
                group = problem.AppendGroup();
            double products[9];
            for (int32_t k = 0; k < 9; ++k)
                products[k] = R[k / 3] * C[k % 3];
            // The exact row uses the bare basis products and value; the weight plays no part, so
            // the spline must pass through the point.
            problem.AppendGroupRow(group, CellPair{ci, cj}, products, 0.0, double(pt.value));
        }
    }
    return taken;
}

void FitSubField(SubField& field, const SubFieldDefinition& definition, StageProgress& progress, double from,
                 double to, int32_t passLimit)
{
    CheckList(definition.layers);
    CheckList(definition.upperLimits);
    CheckList(definition.lowerLimits);
    // The metric's step is needed for the smoothing matrix below, so a field without a metric is
    // refused first.
    if (!field.metric)
        throw GRID::EInvalidSubrange();
    SubFieldProblem problem(field);

    // All cells have the same size, so one 9 by 9 matrix serves every cell. Its rows use the same
    // k = 3a + b numbering as the data terms, and only its lower half is read.
    double E[81];
    SmoothingElementMatrix(E, definition.weights, 1.0f, 0.0f, 1.0f, field.metric->step, definition.anisotropy);
    // Neighbouring cells share coefficients, so their contributions add up: a coefficient well
    // inside the subrange collects terms from nine cells.
    for (int32_t i = field.low.row; i < field.high.row; ++i)
        for (int32_t j = field.low.col; j < field.high.col; ++j)
            for (int32_t k1 = 0; k1 < 9; ++k1)
                for (int32_t k2 = 0; k2 <= k1; ++k2)
                    problem.AddEntry(CellPair{i + k1 / 3, j + k1 % 3}, CellPair{i + k2 / 3, j + k2 % 3},
                                     E[9 * k1 + k2]);

    int32_t taken = 0;
    for (int32_t n = 0; n < definition.layers.count; ++n)
        taken += AddSubFieldLayer(problem, field, definition.weights, definition.layers.items[n]);
    // The smoothing has no value term here, so without a single data term
    // or exact row it leaves every plane free: the normal matrix is
    // singular whatever rounding lets the factorisation see, and its zero
    // solution would pass for a fitted field.
    if (taken == 0)
        throw SOLV::ECalcImpossible{};
    // With zero margins an active row holds its coefficient on the bound itself. A violation still
    // has to exceed the tolerance to be noticed, so the result may pass a limit by up to that
    // amount.
    problem.SetLimits(definition.upperLimits, 0.0, definition.lowerLimits, 0.0);

    LsqSolver solver;
    ActiveSetInterface<CellProblem>& active = solver;
    if (problem.HasLimits()) {
        static_assert(SubFieldProblem::kRadius >= 1, "the worst violation is searched around each position");
        const double mid = (to - from) * 0.5 + from;
        // The unconstrained solution has to come first, because violations are measured on the
        // current solution. Progress running from 0.2 to 0.8 would spend 0.2 to 0.5 here and the
        // rest in the loop.
        active.Solve(problem, progress, from, mid);
        SubFieldLimits limits(problem);
        // No row is released again: a subrange's limits only tighten. The
        // loop asks the progress item before every pass, so a stop request
        // is heard even in a loop that ends without solving again.
        limits.Iterate(active, problem, false, SubFieldProblem::kTolerance, progress, mid, to, passLimit,
                       LimitPassReport::BeforeEachPass);
    } else {
        // Also taken when limit fields were given but none of them covers the window.
        active.Solve(problem, progress, from, to);
    }

    // Window positions are absolute and the table is relative, hence the offset. Values narrow
    // from double to float only here, after all solving is done.
    const CellPair low = problem.WindowLow();
    for (int32_t r = 0; r < problem.Rows(); ++r)
        for (int32_t c = 0; c < problem.Cols(); ++c)
            field.coefficients.rows[r][c] = float(problem.Value(CellPair{low.row + r, low.col + c}));
}

SubField SubFieldCreate(const SubFieldDefinition& definition, StageProgress& progress, double from, double to,
                        int32_t passLimit)
{
    // The constructor checks the subrange and makes a table of matching size, so the fit can rely
    // on both. If the fit throws, the field's destructor releases the table.
    SubField field(definition.metric, definition.low, definition.high, 0.0f);
    FitSubField(field, definition, progress, from, to, passLimit);
    return field;
}

// ---------------------------------------------------------------------------
// Tessellation

namespace {

// Fills the samples cell by cell: in each cell its a × a sub-nodes from the
// cell's low corner, and the far side's too in the last row and column of
// cells. basis holds the three weights of every sub-node 0..a.
void SampleSubFieldCells(const SubField& field, int32_t a, const double* basis, KVG::RowTable<float>& values)
{
    const int32_t ni = field.high.row - field.low.row, nj = field.high.col - field.low.col;
    for (int32_t ci = 0; ci < ni; ++ci)
        for (int32_t cj = 0; cj < nj; ++cj) {
            // Nodes on a shared cell border are written once, by the cell above or right of it.
            // With a = 4 and 3 cells a side gets 4 + 4 + 5 = 13 samples, which is 3·4 + 1.
            const int32_t lEnd = ci == ni - 1 ? a : a - 1, mEnd = cj == nj - 1 ? a : a - 1;
            for (int32_t l = 0; l <= lEnd; ++l)
                for (int32_t m = 0; m <= mEnd; ++m) {
                    const double* Rl = basis + 3 * l;
                    const double* Cm = basis + 3 * m;
                    double sum = 0.0;
                    for (int32_t p = 0; p < 3; ++p) {
                        // The surface is a product of row and column weights, so each of the three
                        // coefficient rows is first combined along the columns and the results are
                        // then weighted by row.
                        double row = 0.0;
                        for (int32_t q = 0; q < 3; ++q)
                            row += Cm[q] * double(field.coefficients.rows[ci + p][cj + q]);
                        sum += Rl[p] * row;
                    }
                    values.rows[ci * a + l][cj * a + m] = float(sum);
                }
        }
}

} // namespace

SubFieldSamples TessellateSubField(const SubField& field, int32_t a)
{
    // The sign test comes first to keep zero out of the remainder. A divisor of 15360 gives a
    // whole sample spacing: 4 passes, 7 leaves a remainder of 2 and is refused. It also caps a at
    // 15360, which keeps the basis size small.
    if (a <= 0 || KVG::kFineCellSide % a != 0)
        throw KVS::EInternal();
    CheckTable(field);
    if (!field.metric)
        throw GRID::EInvalidSubrange();
    KVS::OwnedArray<double> basis;
    KVS::AssignRepeated(basis, (a + 1) * 3, 0.0);
    // The weights have the same form as LocalWeights and depend only on the sub-node, so a + 1
    // triples serve every cell in both directions. Node a is included for the far edge, with
    // weights 0, 0.5, 0.5.
    for (int32_t k = 0; k <= a; ++k) {
        const double t = double(k) / double(a);
        basis.items[3 * k] = 0.5 - t + t * t * 0.5;
        basis.items[3 * k + 1] = t + 0.5 - t * t;
        basis.items[3 * k + 2] = t * t * 0.5;
    }
    const int32_t ni = field.high.row - field.low.row, nj = field.high.col - field.low.col;
    int32_t rows, cols;
    // Each step runs only if the one before it did not overflow, so the extra 1 for the closing
    // edge is never added to a wrapped product.
    if (KVS::MulInt32Checked(&rows, ni, a) || KVS::IncInt32Checked(&rows, rows) ||
        KVS::MulInt32Checked(&cols, nj, a) || KVS::IncInt32Checked(&cols, cols))
        throw KVS::EOverflow();

    // Created before the table is allocated so that its destructor owns the samples from then on.
    SubFieldSamples out;
    out.values = KVG::AllocTable2D<float>(rows, cols);
    SampleSubFieldCells(field, a, basis.items, out.values);

    const KVG::TsroGridMetric& metric = *field.metric;
    const float X = float(field.box.minX), Y = float(field.box.minY);
    out.a = metric.toWorldScale;
    out.b = metric.toWorldTurn;
    // The box's low corner is scaled and turned into world axes, which places sample (0, 0). With
    // turn 0, scale 2, origin 100 and X = 15360, x0 is 30820.
    out.x0 = metric.originX + out.a * X + out.b * Y;
    out.y0 = metric.originY - out.b * X + out.a * Y;
    // The division is exact thanks to the check on a. The spacing stays in fine units, 3840 for a
    // = 4, so the scale must still be applied to get world distances.
    out.h = float(KVG::kFineCellSide / a);
    return out;
}

} // namespace TSRO
