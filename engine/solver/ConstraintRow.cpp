/*
 * Turns linear constraints on a 2D field into row objects and appends them to the groups of a
 * FieldSystem2D. Each constructor splits the incoming weights by the band: cells inside are kept
 * as coefficients, and cells outside are multiplied by the band's known value and subtracted from
 * the right-hand side. That split happens once, so a known coefficient changed afterwards does not
 * reach a row already built. The two queries clip the row's own rectangle to the requested one and
 * visit only the overlap. The adders at the end check the system's kind, then go through AddRow,
 * whose allocation DestroyRow must undo.
 */
#include "engine/solver/ConstraintRow.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/Owned.h"
#include "engine/field2d/FieldSystem2D.h"

namespace {

bool InWindow(CellPair p, CellPair lo, CellPair hi) noexcept
{
    // Half-open on both axes: with lo.row 2 and hi.row 5, rows 2, 3 and 4 are inside and 5 is not.
    return p.row >= lo.row && p.row < hi.row && p.col >= lo.col && p.col < hi.col;
}

// [a, b) intersected with [lo, hi), per axis; false when empty.
bool Intersect(CellPair a, CellPair b, CellPair lo, CellPair hi, CellPair& from, CellPair& to) noexcept
{
    // Rows [2, 6) against [4, 9) give [4, 6). from and to are written even when the result is
    // false, so callers must test the result before using them.
    from = CellPair{std::max(a.row, lo.row), std::max(a.col, lo.col)};
    to = CellPair{std::min(b.row, hi.row), std::min(b.col, hi.col)};
    return from.row < to.row && from.col < to.col;
}

// Walks the cells of [from, to), i outer and j inner, until visit says stop.
template <class Visit>
bool WalkRect(CellPair from, CellPair to, Visit&& visit)
{
    // The result is true only when visit stopped the walk. The existence queries return that as
    // their answer, while the collecting visitors keep returning false so that every cell is seen.
    for (int32_t i = from.row; i < to.row; ++i)
        for (int32_t j = from.col; j < to.col; ++j)
            if (visit(CellPair{i, j}))
                return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------

GridConstraintRow::GridConstraintRow(const BandMatrix2D& band, CellPair start, const Table2D<double>& grid,
                                     double value)
    : low{start.row + grid.rowCount, start.col + grid.colCount}, high(start), coefficients{}, rowValue(value)
{
    // The box starts inverted, low at the grid's far end and high at its start, so the first hit
    // sets both. For start (10, 20) and a 3 x 4 grid, low is (13, 24) and high (10, 20); a single
    // hit at r = 1, c = 2 gives low (11, 22) and high (12, 23), a 1 x 1 table.
    const CellPair& L = band.windowLow;
    const CellPair& H = band.windowHigh;
    for (int32_t r = 0; r < grid.rowCount; ++r) {
        for (int32_t c = 0; c < grid.colCount; ++c) {
            const CellPair p{start.row + r, start.col + c};
            if (InWindow(p, L, H) && IsNonZero(grid.rows[r][c])) {
                low = CellPair{std::min(low.row, p.row), std::min(low.col, p.col)};
                high = CellPair{std::max(high.row, p.row + 1), std::max(high.col, p.col + 1)};
            }
        }
    }
    // Without a hit the box stays inverted and no table is made; the queries recognise such a row
    // by its null rows pointer.
    const bool empty = low.row >= high.row || low.col >= high.col;
    if (!empty) {
        coefficients.rows = AllocTable2D8<double>(high.row - low.row, high.col - low.col);
        coefficients.rowCount = high.row - low.row;
        coefficients.colCount = high.col - low.col;
    }
    // Needs the finished box, hence a second pass. The box lies within both the window and the
    // grid, so each table entry is written here, zeros and NaNs included; the queries filter those
    // out again with IsNonZero.
    for (int32_t r = 0; r < grid.rowCount; ++r) {
        for (int32_t c = 0; c < grid.colCount; ++c) {
            const CellPair p{start.row + r, start.col + c};
            const double g = grid.rows[r][c];
            if (!empty && InWindow(p, low, high))
                coefficients.rows[p.row - low.row][p.col - low.col] = g;
            else if (!InWindow(p, L, H) && IsNonZero(g))
                rowValue -= band.Known(p) * g;
            // A zero (or NaN) cell inside the window but outside the box
            // contributes nothing.
        }
    }
}

bool GridConstraintRow::HasCoefficientIn(CellPair lo, CellPair hi) const
{
    CellPair from, to;
    if (!coefficients.rows || !Intersect(low, high, lo, hi, from, to))
        return false;
    // The table is trimmed to the box, so field indices are shifted by low before they address it.
    return WalkRect(from, to,
                    [&](CellPair p) { return IsNonZero(coefficients.rows[p.row - low.row][p.col - low.col]); });
}

void GridConstraintRow::CollectCoefficients(KVS::DynArray<KeyValue>& out, CellPair lo, CellPair hi) const
{
    CellPair from, to;
    if (!coefficients.rows || !Intersect(low, high, lo, hi, from, to))
        return;
    WalkRect(from, to, [&](CellPair p) {
        const double c = coefficients.rows[p.row - low.row][p.col - low.col];
        if (IsNonZero(c))
            KeyValueArray::Append(out, p, c);
        return false;
    });
}

// ---------------------------------------------------------------------------

template <int N>
PointConstraintRow<N>::PointConstraintRow(const BandMatrix2D& band, CellPair corner_, const double* weights,
                                          double scale, double value)
    : corner(corner_), coefficients{}, rowValue(value)
{
    // Unlike a grid row, this one is not trimmed: it keeps all N x N places, with zeros for cells
    // outside the band. weights must therefore hold N * N entries; for N = 4, r = 2, q = 1 reads
    // entry 9.
    for (int r = 0; r < N; ++r) {
        for (int q = 0; q < N; ++q) {
            const CellPair p{corner.row + r, corner.col + q};
            const double c = scale * weights[N * r + q];
            if (band.Inside(p)) {
                coefficients[N * r + q] = c;
            } else {
                coefficients[N * r + q] = 0.0;
                // With value 3, a known coefficient of 8 and c = 0.25, the row's value becomes 3 -
                // 8 * 0.25 = 1.
                if (IsNonZero(c))
                    rowValue -= band.Known(p) * c;
            }
        }
    }
}

template <int N>
bool PointConstraintRow<N>::HasCoefficientIn(CellPair lo, CellPair hi) const
{
    CellPair from, to;
    if (!Intersect(corner, CellPair{corner.row + N, corner.col + N}, lo, hi, from, to))
        return false;
    return WalkRect(from, to, [&](CellPair p) {
        return IsNonZero(coefficients[N * (p.row - corner.row) + (p.col - corner.col)]);
    });
}

template <int N>
void PointConstraintRow<N>::CollectCoefficients(KVS::DynArray<KeyValue>& out, CellPair lo, CellPair hi) const
{
    CellPair from, to;
    if (!Intersect(corner, CellPair{corner.row + N, corner.col + N}, lo, hi, from, to))
        return;
    WalkRect(from, to, [&](CellPair p) {
        const double c = coefficients[N * (p.row - corner.row) + (p.col - corner.col)];
        if (IsNonZero(c))
            KeyValueArray::Append(out, p, c);
        return false;
    });
}

// The member templates are defined in this source file, so other translation units can link only
// against the sizes instantiated here.
template class PointConstraintRow<3>;
template class PointConstraintRow<4>;

// ---------------------------------------------------------------------------

SingleCoefficientRow::SingleCoefficientRow(const BandMatrix2D& band, CellPair index_, double coefficient_,
                                           double value)
    : index(index_), coefficient(coefficient_), rowValue(value)
{
    // The value must be corrected before the coefficient is cleared, as the product needs it.
    // Afterwards the zero keeps the row from reporting any coefficient.
    if (!band.Inside(index)) {
        if (IsNonZero(coefficient))
            rowValue -= band.Known(index) * coefficient;
        coefficient = 0.0;
    }
}

bool SingleCoefficientRow::HasCoefficientIn(CellPair lo, CellPair hi) const
{
    return InWindow(index, lo, hi) && IsNonZero(coefficient);
}

void SingleCoefficientRow::CollectCoefficients(KVS::DynArray<KeyValue>& out, CellPair lo, CellPair hi) const
{
    if (HasCoefficientIn(lo, hi))
        KeyValueArray::Append(out, index, coefficient);
}

// ---------------------------------------------------------------------------


namespace {

void DestroyRow(FieldConstraintRow* row) noexcept
{
    // The cast yields the address of the complete object, which is what MemAlloc returned. It has
    // to come before the destructor call, because the dynamic type is gone afterwards.
    void* block = dynamic_cast<void*>(row);
    row->~FieldConstraintRow();
    KVS::MemFree(block);
}

// Rows are built by placement new in MemAlloc memory, so unique_ptr's default delete would release
// them with the wrong allocator.
struct RowDelete {
    void operator()(FieldConstraintRow* row) const noexcept { DestroyRow(row); }
};

// The row is made before it is appended, so a failed append frees it and
// leaves the group's row count as it was; a block entry already appended
// stays.
template <class Row, class... Args>
int32_t AddRow(FieldSystem2D& system, int32_t g, double blockValue, bool entryOnDiagonal, const Args&... args)
{
    if (g < 0 || g >= system.groups.count)
        throw KVS::ERange();
    ConstraintGroup& group = system.groups.items[g];
    const int32_t k = group.groupRows.count;
    if (FieldConstraintRow::IsNonZero(blockValue))
        MatrixEntryArray::Append(group.entries, k, entryOnDiagonal ? k : 0, blockValue);
    // Until construction succeeds, block owns the raw memory, so a throwing Row constructor (a
    // grid row allocates its table) leaks nothing. Then row takes over, and block lets go before
    // anything else can throw. The group stores a plain pointer, so row gives up ownership only
    // once the append has succeeded.
    auto block = KVS::OwnedBlock<void>::Adopt(KVS::MemAlloc(sizeof(Row)));
    std::unique_ptr<FieldConstraintRow, RowDelete> row(new (block.Get()) Row(system.band, args...));
    block.Release();
    KVS::Append(group.groupRows, row.get());
    row.release();
    return k;
}

// The twins of one adder differ in the order and precision of the system
// they were written for; handing one the other kind's system is a fault.
void RequireKind(const FieldSystem2D& system, int32_t order, bool isFloat)
{
    // A system counts as double whenever As<float>() yields null. The adders call this first, so a
    // mismatch throws before the group is touched.
    if (system.band.order != order || (system.band.knownCoefficients.As<float>() != nullptr) != isFloat)
        throw KVS::EInternal("a row adder of another order or precision than its system");
}

template <class Row>
int32_t AddGrid(FieldSystem2D& system, int32_t g, CellPair start, const Table2D<double>& grid, double blockValue,
                double value)
{
    return AddRow<Row>(system, g, blockValue, true, start, grid, value);
}

template <class Row>
int32_t AddPoint(FieldSystem2D& system, int32_t g, CellPair corner, const double* weights, double blockValue,
                 double value)
{
    // The weights are used as given, with scale 1.0; the false puts the block entry in column 0
    // instead of on the diagonal.
    return AddRow<Row>(system, g, blockValue, false, corner, weights, 1.0, value);
}

} // namespace

void ConstraintGroup::Free() noexcept
{
    // The array holds the only pointers to the rows, so they are destroyed before it is freed.
    for (int32_t k = groupRows.count; k-- > 0;)
        DestroyRow(groupRows.items[k]);
    FreeDynArray(groupRows);
    FreeDynArray(entries);
}

// The four grid adders build the same row class, as a grid brings its own size; they differ only
// in the order (3 or 4) and precision they demand.
int32_t AddGridRowQuadF(FieldSystem2D& s, int32_t g, CellPair start, const Table2D<double>& grid, double bv, double v)
{
    RequireKind(s, 3, true);
    return AddGrid<GridConstraintRow>(s, g, start, grid, bv, v);
}
int32_t AddGridRowQuadD(FieldSystem2D& s, int32_t g, CellPair start, const Table2D<double>& grid, double bv, double v)
{
    RequireKind(s, 3, false);
    return AddGrid<GridConstraintRow>(s, g, start, grid, bv, v);
}
int32_t AddGridRowCubicF(FieldSystem2D& s, int32_t g, CellPair start, const Table2D<double>& grid, double bv,
                         double v)
{
    RequireKind(s, 4, true);
    return AddGrid<GridConstraintRow>(s, g, start, grid, bv, v);
}
int32_t AddGridRowCubicD(FieldSystem2D& s, int32_t g, CellPair start, const Table2D<double>& grid, double bv,
                         double v)
{
    RequireKind(s, 4, false);
    return AddGrid<GridConstraintRow>(s, g, start, grid, bv, v);
}
// For point rows the order also fixes the row class: order 3 reads 9 weights and order 4 reads 16,
// so the pairing in each adder must stay matched.
int32_t AddPointRowQuadF(FieldSystem2D& s, int32_t g, CellPair corner, const double* w, double bv, double v)
{
    RequireKind(s, 3, true);
    return AddPoint<QuadPointRow>(s, g, corner, w, bv, v);
}
int32_t AddPointRowQuadD(FieldSystem2D& s, int32_t g, CellPair corner, const double* w, double bv, double v)
{
    RequireKind(s, 3, false);
    return AddPoint<QuadPointRow>(s, g, corner, w, bv, v);
}
int32_t AddPointRowCubicF(FieldSystem2D& s, int32_t g, CellPair corner, const double* w, double bv, double v)
{
    RequireKind(s, 4, true);
    return AddPoint<CubicPointRow>(s, g, corner, w, bv, v);
}
int32_t AddPointRowCubicD(FieldSystem2D& s, int32_t g, CellPair corner, const double* w, double bv, double v)
{
    RequireKind(s, 4, false);
    return AddPoint<CubicPointRow>(s, g, corner, w, bv, v);
}
