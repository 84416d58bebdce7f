// The normal equations of one 2D spline fit in band form.
//
// A coefficient of order k couples only with coefficients whose indices differ
// by at most k - 1 along each axis, so the symmetric matrix is kept as one
// window-sized table per neighbour offset, for the lower half of the offsets
// only. Terms that couple a free coefficient with one outside the window
// (a coefficient whose value is fixed) are moved to the right-hand side at
// once, with the fixed value read from the field's own coefficient table.
//
// Local numbering used by every caller: inside a cell of order n the acting
// coefficients (R + i, K + j) are alpha = n*i + j; a lower-triangle term passes
// the later coefficient first.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "base/Array.h"
#include "engine/spline/Containers.h"
#include "engine/spline/GridMetric2D.h"
#include "base/Owned.h"

// The field's coefficient table as the band borrows it: float cells for a
// float task, double cells for a double task. Never freed by the band.
template <class Real>
struct KnownRows {
    const Real* const* rows = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;

    // Cell (i, j) widened to double. KVS::ERange outside the table rather
    // than a read outside it.
    double At(int64_t i, int64_t j) const
    {
        if (!rows || i < 0 || j < 0 || i >= rowCount || j >= colCount)
            throw KVS::ERange();
        return double(rows[i][j]);
    }
};

class KnownCoefficientTable {
public:
    KnownCoefficientTable() noexcept = default;

    template <class Real>
    static KnownCoefficientTable Of(const SharedTable2D<Real>& t) noexcept
    {
        return KnownCoefficientTable(KnownRows<Real>{t.rows, t.rowCount, t.colCount});
    }
    template <class Real>
    static KnownCoefficientTable Of(const Table2D<Real>& t) noexcept
    {
        return KnownCoefficientTable(KnownRows<Real>{t.rows, t.rowCount, t.colCount});
    }

    // The table when its cells are of type Real; null otherwise.
    template <class Real>
    const KnownRows<Real>* As() const noexcept
    {
        return std::get_if<KnownRows<Real>>(&rows_);
    }
    // Cell (i, j) of whichever precision the table has, widened to double.
    double At(int64_t i, int64_t j) const
    {
        return std::visit([i, j](const auto& t) { return t.At(i, j); }, rows_);
    }
    int32_t RowCount() const noexcept
    {
        return std::visit([](const auto& t) { return t.rowCount; }, rows_);
    }
    int32_t ColCount() const noexcept
    {
        return std::visit([](const auto& t) { return t.colCount; }, rows_);
    }

private:
    template <class Real>
    explicit KnownCoefficientTable(KnownRows<Real> rows) noexcept : rows_(rows)
    {
    }

    std::variant<KnownRows<double>, KnownRows<float>> rows_{};
};
// Tables are copied into raw blocks of the runtime heap (NoiseField).
static_assert(std::is_trivially_copyable_v<KnownCoefficientTable>);

// {index pair, value}: a non-zero coefficient of a constraint row.
struct KeyValue {
    CellPair index;
    double value;
};
struct KeyValueArray {
    static int32_t Append(KVS::DynArray<KeyValue>& array, CellPair index, double value);
};

// {first, second, value}: one entry of a constraint group's block.
struct MatrixEntry {
    int32_t first;
    int32_t second;
    double value;
};
struct MatrixEntryArray {
    static int32_t Append(KVS::DynArray<MatrixEntry>& array, int32_t first, int32_t second, double value);
};

// A window vector: element (i, j) at (i - L.i) * W + (j - L.j), W = H.j - L.j.
// Node buffers of the solver use the same record.
struct WindowVector {
    double* data = nullptr;
};

// Node p lies in the window [lo, hi) on both axes.
inline bool InsideWindow(CellPair p, CellPair lo, CellPair hi) noexcept
{
    return p.row >= lo.row && p.row < hi.row && p.col >= lo.col && p.col < hi.col;
}
// True when q comes after p in the row-major order of a window of
// windowCols columns.
inline bool IsLaterInWindow(CellPair q, CellPair p, int32_t windowCols) noexcept
{
    return int64_t(q.row - p.row) * windowCols + (q.col - p.col) > 0;
}

// The cells of every table of a band in one zeroed block, table after
// table, each row-major over the window, with one block of row pointers into
// it; the band's tables are views of these. Freed with the owner.
struct BandCells : NotCopied {
    double* cells = nullptr;
    double** rowPointers = nullptr;

    BandCells() = default;
    ~BandCells() { Reset(); }
    void Reset() noexcept;
    void Swap(BandCells& other) noexcept;
};

// The terms a band keeps of a few coefficients once the rest of its offset
// grids went back to the system: each kept coefficient's slot in the window
// (-1: not kept), and the slot's row of every place.
struct KeptBandTerms : NotCopied {
    int32_t* slotOfCell = nullptr; // window-sized, row-major
    double* terms = nullptr;  // slot * places + place
    int32_t count = 0;

    KeptBandTerms() = default;
    ~KeptBandTerms() { Reset(); }
    void Reset() noexcept;
};

struct BandMatrix2D {
    static constexpr int kMaxPlaces = 28;
    // Lower-triangle terms of one cell's coefficients: 16 x 17 / 2 (cubic).
    static constexpr int kMaxCellTerms = 136;

    CellPair tableLow{};  // first coefficient of the field's coefficient table
    CellPair tableHigh{}; // end of that table's range, kept for the owner
    CellPair windowLow{}; // L: first free coefficient
    CellPair windowHigh{}; // H: end of the free coefficients (exclusive)
    KnownCoefficientTable knownCoefficients{};
    // Place s(d) holds A[p][p + d] at cell p - L for the lower-half offset d.
    Table2D<double> offsetGrids[kMaxPlaces]{};
    Table2D<double> rhs{}; // b; after the solve the solution
    int32_t order = 0;     // 3 or 4; 0 while not initialised
    BandCells storage{};   // the cells of the offset grids and of rhs
    KeptBandTerms kept{};  // set once the offset grids went back but for these
    // For the terms of one cell's n x n coefficients (alpha = n i + j, the
    // terms (alpha, beta <= alpha) in that order): where each term's cell lies
    // from the cell of the cell's first coefficient in rhs, and where each
    // alpha's right-hand side lies from it. Set by the initialisers.
    ptrdiff_t cellTermOffsets[kMaxCellTerms]{};
    ptrdiff_t cellRhsOffsets[16]{};

    BandMatrix2D() noexcept = default;
    BandMatrix2D(const BandMatrix2D&) = delete;
    BandMatrix2D& operator=(const BandMatrix2D&) = delete;
    ~BandMatrix2D() = default;

    // Store the window and the borrowed table, then allocate the 13 (25)
    // offset grids and rhs, all zero. A reversed window throws KVS::ERange, a
    // window of zero extent leaves every table empty; a band larger than the
    // machine's memory throws KVS::EOutOfMemory before anything is allocated.
    // On a failure nothing stays allocated. Any earlier contents are freed.
    static void InitQuad(BandMatrix2D& band, KnownCoefficientTable known, CellPair tableLow, CellPair tableHigh,
                         CellPair windowLow, CellPair windowHigh);
    static void InitCubic(BandMatrix2D& band, KnownCoefficientTable known, CellPair tableLow, CellPair tableHigh,
                          CellPair windowLow, CellPair windowHigh);

    void Free() noexcept;

    // Place of offset (di, dj) of the lower half for order k:
    // (2k - 1)(di + k - 1) + (dj + k - 1).
    static int32_t OffsetPlace(int32_t k, int32_t di, int32_t dj) noexcept
    {
        return (2 * k - 1) * (di + k - 1) + (dj + k - 1);
    }
    // Number of allocated places: 13 (order 3) or 25 (order 4).
    static int32_t AllocatedPlaces(int32_t k) noexcept { return (2 * k - 1) * (k - 1) + k; }

    bool Inside(CellPair p) const noexcept { return InsideWindow(p, windowLow, windowHigh); }
    int32_t WindowRows() const noexcept { return windowHigh.row - windowLow.row; }
    int32_t WindowCols() const noexcept { return windowHigh.col - windowLow.col; }

    // True when q comes after p in the window's row-major order.
    bool IsLater(CellPair q, CellPair p) const noexcept { return IsLaterInWindow(q, p, WindowCols()); }

    // The fixed value of coefficient p from the field's coefficient table,
    // widened to double. A p outside that table throws KVS::ERange rather
    // than reading outside it.
    double Known(CellPair p) const;

    // A[p][q] for two window coefficients within the band, in either order.
    // Only while every term is held (TermsHeld).
    // Inline: the solver's assembly reads every term of its fronts through
    // it.
    double Entry(CellPair p, CellPair q) const noexcept
    {
        // Kept at the later of the two coefficients, in the place of the
        // earlier one's offset from it.
        const bool qLater = IsLater(q, p);
        const CellPair at = qLater ? q : p, other = qLater ? p : q;
        const int32_t place = OffsetPlace(order, other.row - at.row, other.col - at.col);
        return offsetGrids[place].rows[at.row - windowLow.row][at.col - windowLow.col];
    }
    // A[p][q] as Entry, also once only some coefficients' terms are kept: a
    // term stored at a coefficient not kept throws KVS::EInternal.
    double Term(CellPair p, CellPair q) const;

    // Keeps the terms stored at the given window coefficients (the later
    // coefficient of a pair stores it) and gives the pages of every other
    // term back to the system. For a factorisation whose remaining
    // assembly reads only those coefficients' terms: the big fronts it is
    // left with then never meet the whole band. Coefficients outside the
    // window are passed over; rhs stays whole. KVS::EOutOfMemory leaves the
    // band as it was. Once only: a band that keeps some terms already
    // throws KVS::EInternal.
    void KeepTermsOnlyAt(const CellPair* points, int32_t count);
    bool TermsHeld() const noexcept { return kept.slotOfCell == nullptr; }

    double& RhsAt(CellPair p) const noexcept { return rhs.rows[p.row - windowLow.row][p.col - windowLow.col]; }

    // Copies between a window vector and a contiguous buffer over the
    // sub-window [lo, hi): rows walk i outer, columns j outer.
    void GatherRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept;
    void GatherColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept;
    void ScatterRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept;
    void ScatterColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept;
};

// Adds x to A[p][q] of a band of order Order over a coefficient table of
// Real cells; p is the later coefficient of the two (or the same). Both
// inside: the offset grid of q - p at p. One outside: the other's
// right-hand side loses known x x. Both outside: nothing. KVS::EInternal for
// a band of another order or table precision, or a pair outside the stored
// half; KVS::ERange for a known coefficient the table does not hold.
template <int Order, class Real>
void AddMatrixEntry(BandMatrix2D& band, CellPair p, CellPair q, double x);

// b[p] += x when p is inside the window; otherwise nothing.
void AddRhsEntry(BandMatrix2D& band, CellPair p, double x) noexcept;

// The same terms as AddMatrixEntry and AddRhsEntry would add, for the n x n
// coefficients corner + (i, j), alpha = n i + j, of one cell (n = Order):
// matrix(alpha, beta) for every beta <= alpha and, unless rhs is null,
// rhs(alpha); of these only the terms whose target (the matrix or
// right-hand-side cell they change) lies in a coefficient row of
// [rowLo, rowHi), so that a caller can add its cells a band of rows at a time
// and still give every target its terms in the same order. A cell whose
// coefficients all lie in the window adds straight into the band's cells,
// the same sums to the last bit as term by term; any other cell (one with a
// fixed coefficient) goes term by term through AddMatrixEntry and
// AddRhsEntry. KVS::EInternal for a band of another order.
template <int Order, class Real, class Matrix, class Rhs>
void AddCellTerms(BandMatrix2D& band, CellPair corner, Matrix&& matrix, Rhs&& rhs, int32_t rowLo = INT32_MIN,
                  int32_t rowHi = INT32_MAX)
{
    static_assert(Order == 3 || Order == 4);
    constexpr bool withRhs = !std::is_same_v<std::decay_t<Rhs>, std::nullptr_t>;
    if (band.order != Order)
        throw KVS::EInternal();
    // The rows i of the cell whose coefficients are targets here.
    const int32_t i0 = int32_t(std::clamp<int64_t>(int64_t(rowLo) - corner.row, 0, Order));
    const int32_t i1 = int32_t(std::clamp<int64_t>(int64_t(rowHi) - corner.row, i0, Order));
    const CellPair lo = band.windowLow, hi = band.windowHigh;
    if (corner.row >= lo.row && corner.col >= lo.col && int64_t(corner.row) + Order <= hi.row &&
        int64_t(corner.col) + Order <= hi.col) {
        // Term (alpha, beta) targets coefficient alpha: rows i0..i1 - 1 are
        // the terms from alpha = n i0 on.
        double* const at = band.rhs.rows[corner.row - lo.row] + (corner.col - lo.col);
        const ptrdiff_t* term = band.cellTermOffsets + (Order * i0) * (Order * i0 + 1) / 2;
        for (int a = Order * i0; a < Order * i1; ++a) {
            for (int b = 0; b <= a; ++b, ++term)
                at[*term] += matrix(a, b);
            if constexpr (withRhs)
                at[band.cellRhsOffsets[a]] += rhs(a);
        }
        return;
    }
    if (i0 == i1)
        return;
    // A term with a fixed coefficient changes the right-hand side of the
    // free one: that is its target.
    auto coefficient = [corner](int a) { return CellPair{corner.row + a / Order, corner.col + a % Order}; };
    auto targeted = [rowLo, rowHi](int32_t row) { return row >= rowLo && row < rowHi; };
    for (int a = 0; a < Order * Order; ++a) {
        const CellPair p = coefficient(a);
        const bool pIn = band.Inside(p);
        for (int b = 0; b <= a; ++b) {
            const CellPair q = coefficient(b);
            if (pIn ? targeted(p.row) : band.Inside(q) && targeted(q.row))
                AddMatrixEntry<Order, Real>(band, p, q, matrix(a, b));
        }
        if constexpr (withRhs)
            if (targeted(p.row))
                AddRhsEntry(band, p, rhs(a));
    }
}
