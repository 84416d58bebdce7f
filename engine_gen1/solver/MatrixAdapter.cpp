/*
 * Stores a symmetric banded system over a window of positions and hands it to a solver through the
 * CellProblem calls. Init must come first, since it sets the bounds and allocates the tables that
 * the other accessors index. AddEntry and AddToEntry then accumulate couplings and right-hand
 * sides, and a coupling that crosses the window's edge becomes a right-hand side term through
 * FixedValue. The solver reads with MatrixEntry and RightHandSide, and SetSolution writes its
 * result over the right-hand sides. The two row classes apply the same folding to constraint rows
 * when they are built.
 */
#include "engine_gen1/solver/MatrixAdapter.h"

#include <cmath>

#include "base/Exceptions.h"

namespace TSRO {

namespace {

// Less than or greater than 0: NaN counts as zero.
bool NonZero(double x) noexcept { return x < 0.0 || x > 0.0; }

bool InBox(CellPair p, CellPair low, CellPair high) noexcept
{
    return p.row >= low.row && p.row < high.row && p.col >= low.col && p.col < high.col;
}

} // namespace

MatrixAdapter::~MatrixAdapter()
{
    FreeTables();
}

void MatrixAdapter::FreeTables() noexcept
{
    for (KVG::RowTable<double>& t : couplings_)
        KVG::FreeTable2D(t);
    KVG::FreeTable2D(rhs_);
}

void MatrixAdapter::Init(CellPair low, CellPair high)
{
    if (high.row < low.row || high.col < low.col)
        throw KVS::ERange();
    FreeTables();
    // The mask is indexed by the window's width, so under new bounds an old one would mark other
    // positions. The groups are left as they are.
    fixedMask_ = KVS::OwnedBlock<uint8_t>();
    low_ = low;
    high_ = high;
    // Widened before subtracting, because the difference of two int32 bounds can need 33 bits.
    const int64_t rows = int64_t(high.row) - low.row, cols = int64_t(high.col) - low.col;
    if (rows > INT32_MAX || cols > INT32_MAX)
        throw KVS::EOverflow();
    // If a later allocation throws, the tables already made are freed.
    KVS::ScopeGuard undo([&] { FreeTables(); });
    for (int32_t k = 0; k < 13; ++k)
        couplings_[k] = KVG::AllocDoubleTable2DZeroed(int32_t(rows), int32_t(cols));
    rhs_ = KVG::AllocDoubleTable2DZeroed(int32_t(rows), int32_t(cols));
    undo.Dismiss();
}

void MatrixAdapter::AddEntry(CellPair p, CellPair q, double x)
{
    // Example: p = (5, 5) and q = (4, 6) give 12 - 5 + 1 = 8. The column limits below are needed
    // because k alone is ambiguous: offsets (0, -3) and (-1, 2) both give 9.
    const int64_t k = 12 + 5 * (int64_t(q.row) - p.row) + (int64_t(q.col) - p.col);
    if (k < 0 || k > 12 || q.row > p.row || q.row < int64_t(p.row) - 2 || q.col > int64_t(p.col) + 2 ||
        q.col < int64_t(p.col) - 2)
        throw KVS::ERange();
    const bool pIn = Inside(p), qIn = Inside(q);
    if (pIn && qIn)
        At(couplings_[k], p) += x;
    else if (pIn)
        At(rhs_, p) -= FixedValue(q) * x;
    else if (qIn)
        At(rhs_, q) -= FixedValue(p) * x;
}

void MatrixAdapter::AddToEntry(CellPair p, double x)
{
    if (Inside(p))
        At(rhs_, p) += x;
}

int32_t MatrixAdapter::AppendGroup() { return KVS::Append(groups_, Group{}); }

const MatrixAdapter::Group& MatrixAdapter::GroupAt(int32_t g) const
{
    if (g < 0 || g >= groups_.count)
        throw KVS::ERange();
    return groups_.items[g];
}

void MatrixAdapter::AppendGroupRow(int32_t g, CellPair corner, const double weights[9], double w, double value)
{
    // Called only for its range check, as it returns a const reference and the group is changed
    // below.
    GroupAt(g);
    Group& group = groups_.items[g];
    if (group.rows.count == INT32_MAX)
        throw KVS::EOverflow();
    const int32_t entries = group.entries.count;
    // The entry names the row by the index it is about to get, so it goes in before the row.
    // Should appending the row throw, the guard restores the old entry count and no entry points
    // at a missing row.
    if (NonZero(w))
        KVS::Append(group.entries, BlockEntry{group.rows.count, 0, w});
    KVS::ScopeGuard undo([&] { group.entries.count = entries; });
    ConstraintRowArray::AppendCellValueRow(group.rows, *this, corner, weights, value);
    undo.Dismiss();
}

double MatrixAdapter::Value(CellPair p) const
{
    if (!Inside(p))
        throw KVS::ERange();
    return At(rhs_, p);
}

double MatrixAdapter::MatrixEntry(const CellRef& a, const CellRef& b) const
{
    const CellPair p{a.i, a.j}, q{b.i, b.j};
    if (!Inside(p) || !Inside(q))
        return 0.0;
    const int64_t w = int64_t(high_.col) - low_.col;
    // Row-major distance from p to q; the later of the two holds the entry, so either argument
    // order reads the same element. With w = 10, (2, 3) and (3, 1) give s = 8, and the entry is
    // read at (3, 1) from table 12 - 5 + 2 = 9.
    const int64_t s = (int64_t(q.row) - p.row) * w + (int64_t(q.col) - p.col);
    const CellPair at = s > 0 ? q : p;
    const CellPair other = s > 0 ? p : q;
    const int64_t k = 12 + 5 * (int64_t(other.row) - at.row) + (int64_t(other.col) - at.col);
    // Pairs out of reach read as 0 instead of throwing. Without the column test, an offset of (-1,
    // 5) would give k = 12 and return a diagonal entry.
    if (k < 0 || k > 12 || other.col > int64_t(at.col) + 2 || other.col < int64_t(at.col) - 2)
        return 0.0;
    return At(couplings_[k], at);
}

double MatrixAdapter::RightHandSide(const CellRef& p) const { return Value(CellPair{p.i, p.j}); }

void MatrixAdapter::SetSolution(const CellRef& p, double value)
{
    const CellPair c{p.i, p.j};
    if (!Inside(c))
        throw KVS::ERange();
    // Shares the table with the right-hand side, so RightHandSide returns the solution for p from
    // here on.
    At(rhs_, c) = value;
}

int32_t MatrixAdapter::GroupRowCount(int32_t g) const { return GroupAt(g).rows.count; }
int32_t MatrixAdapter::GroupEntryCount(int32_t g) const { return GroupAt(g).entries.count; }

LsqConstraintRow& MatrixAdapter::GroupRow(int32_t g, int32_t r) const
{
    const Group& group = GroupAt(g);
    if (r < 0 || r >= group.rows.count)
        throw KVS::ERange();
    // The group holds pointers, so a const adapter still yields a row that can be changed;
    // SetGroupRowValue relies on this.
    return *group.rows.items[r];
}

void MatrixAdapter::GroupEntry(BlockEntry& out, int32_t g, int32_t e) const
{
    const Group& group = GroupAt(g);
    if (e < 0 || e >= group.entries.count)
        throw KVS::ERange();
    out = group.entries.items[e];
}

double MatrixAdapter::GroupRowValue(int32_t g, int32_t r) const { return GroupRow(g, r).Value(); }
void MatrixAdapter::SetGroupRowValue(int32_t g, int32_t r, double value) { GroupRow(g, r).SetValue(value); }

bool MatrixAdapter::IsFixed(const CellRef& p) const
{
    const CellPair c{p.i, p.j};
    // Inside has to be tested before MaskIndex, which is meaningful only for window positions.
    return fixedMask_.Get() && Inside(c) && fixedMask_[MaskIndex(c)] != 0;
}

void MatrixAdapter::MarkFixed(CellPair p)
{
    if (!Inside(p))
        throw KVS::ERange();
    if (!fixedMask_.Get())
        fixedMask_ = KVS::OwnedBlock<uint8_t>::Adopt(
            static_cast<uint8_t*>(KVS::MemAllocZeroed(size_t(high_.row - low_.row) * size_t(high_.col - low_.col), 1)));
    fixedMask_[MaskIndex(p)] = 1;
}

// ---------------------------------------------------------------------------
// Rows

CoefficientBoundRow::CoefficientBoundRow(const MatrixAdapter& adapter, CellPair position, double coefficient,
                                         double value)
    : position_(position), coefficient_(coefficient), value_(value)
{
    // Example: coefficient 2, value 6 and a known value of 1.5 leave the row with value 3 and
    // coefficient 0, so it touches no window.
    if (!adapter.Inside(position)) {
        coefficient_ = 0.0;
        value_ = value - adapter.FixedValue(position) * coefficient;
    }
}

bool CoefficientBoundRow::TouchesWindow(CellPair low, CellPair high) const
{
    return InBox(position_, low, high) && NonZero(coefficient_);
}

void CoefficientBoundRow::AppendEntries(KVS::DynArray<CellEntry>& list, CellPair low, CellPair high) const
{
    if (TouchesWindow(low, high))
        KVS::Append(list, CellEntry{position_.row, position_.col, coefficient_});
}

CellValueRow::CellValueRow(const MatrixAdapter& adapter, CellPair corner, const double weights[9], double value)
    : corner_(corner), value_(value)
{
    for (int32_t a = 0; a < 3; ++a) {
        for (int32_t b = 0; b < 3; ++b) {
            const CellPair p{corner.row + a, corner.col + b};
            // Weight 3a + b belongs to corner + (a, b): index 5 is one row down and two columns
            // across.
            const double w = weights[3 * a + b];
            if (adapter.Inside(p)) {
                coefficients_[3 * a + b] = w;
            } else {
                coefficients_[3 * a + b] = 0.0;
                value_ -= adapter.FixedValue(p) * w;
            }
        }
    }
}

bool CellValueRow::TouchesWindow(CellPair low, CellPair high) const
{
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 3; ++b)
            if (NonZero(coefficients_[3 * a + b]) &&
                InBox(CellPair{corner_.row + a, corner_.col + b}, low, high))
                return true;
    return false;
}

void CellValueRow::AppendEntries(KVS::DynArray<CellEntry>& list, CellPair low, CellPair high) const
{
    for (int32_t a = 0; a < 3; ++a) {
        for (int32_t b = 0; b < 3; ++b) {
            const CellPair p{corner_.row + a, corner_.col + b};
            const double c = coefficients_[3 * a + b];
            if (NonZero(c) && InBox(p, low, high))
                KVS::Append(list, CellEntry{p.row, p.col, c});
        }
    }
}

int32_t ConstraintRowArray::AppendCellValueRow(KVS::DynArray<LsqConstraintRow*>& rows, const MatrixAdapter& adapter,
                                               CellPair corner, const double weights[9], double value)
{
    if (rows.count == INT32_MAX)
        throw KVS::EOverflow();
    // The local owner frees the row if Append throws. It lets go only after the array has the
    // pointer, so the row has an owner throughout.
    KVS::Owned<CellValueRow> row = KVS::MakeOwned<CellValueRow>(adapter, corner, weights, value);
    const int32_t index = KVS::Append(rows, static_cast<LsqConstraintRow*>(row.get()));
    row.release();
    return index;
}

} // namespace TSRO
