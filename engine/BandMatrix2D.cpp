/*
 * Keeps a symmetric matrix over the cells of a window as one table per coupling offset, together
 * with a right-hand side table of the same size. Setup allocates zeroed tables, and matrix and
 * right-hand side contributions are then summed in one by one. A contribution that couples a
 * window cell with a cell outside moves to the right-hand side, using the known coefficient there.
 * The matrix can be read with its two cells in either order, and rectangles can be copied between
 * a window-sized vector and a packed buffer.
 */
#include "engine/BandMatrix2D.h"

#include <type_traits>

namespace {

template <class T>
int32_t AppendPlain(KVS::DynArray<T>& array, const T& value)
{
    return KVS::Append(array, value);
}

// The window is half-open: rows 2 to 7 make 5 rows. The old tables are freed before the checks, so
// a band that fails them holds no tables.
void InitBand(BandMatrix2D& band, int32_t order, KnownCoefficientTable known, CellPair tableLow,
              CellPair tableHigh, CellPair windowLow, CellPair windowHigh)
{
    band.Free();
    // Taken in 64 bits: corners at -2000000000 and 2000000000 give 4000000000, which is refused
    // below instead of wrapping.
    const int64_t rows = int64_t(windowHigh.row) - windowLow.row;
    const int64_t cols = int64_t(windowHigh.col) - windowLow.col;
    if (rows < 0 || cols < 0 || rows > INT32_MAX || cols > INT32_MAX)
        throw KVS::ERange();
    const int32_t places = BandMatrix2D::AllocatedPlaces(order);
    // The whole band at once: each table alone may fit while all of them
    // together would not.
    if (rows > 0 && cols > 0)
        CheckedTableBytes(rows * (places + 1), cols, sizeof(double));

    band.tableLow = tableLow;
    band.tableHigh = tableHigh;
    band.windowLow = windowLow;
    band.windowHigh = windowHigh;
    band.knownCoefficients = known;
    band.order = order;
    // An empty window is valid: the band keeps its corners and order but owns no tables.
    if (rows == 0 || cols == 0)
        return;
    try {
        for (int32_t s = 0; s < places; ++s) {
            band.offsetGrids[s].rows = AllocJaggedZeroed(int32_t(rows), int32_t(cols));
            // Set straight after the rows, because Free hands this count to FreeRows if a later
            // allocation throws.
            band.offsetGrids[s].rowCount = int32_t(rows);
            band.offsetGrids[s].colCount = int32_t(cols);
        }
        band.rhs.rows = AllocJaggedZeroed(int32_t(rows), int32_t(cols));
        band.rhs.rowCount = int32_t(rows);
        band.rhs.colCount = int32_t(cols);
    } catch (...) {
        band.Free();
        throw;
    }
}

template <class Known>
double KnownAt(const BandMatrix2D& band, CellPair p)
{
    const KnownCoefficientTable& t = band.knownCoefficients;
    // The rows are untyped pointers, so a read with the wrong type would yield garbage without any
    // other sign.
    if (t.isFloat != std::is_same_v<Known, float>)
        throw KVS::EInternal();
    // Indexed from the table's corner, not the window's, since AddEntry asks for cells outside the
    // window.
    const int64_t i = int64_t(p.row) - band.tableLow.row;
    const int64_t j = int64_t(p.col) - band.tableLow.col;
    if (!t.rows || i < 0 || j < 0 || i >= t.rowCount || j >= t.colCount)
        throw KVS::ERange();
    return double(static_cast<const Known*>(t.rows[i])[j]);
}

// Sums x into the coupling of p and q. With both in the window it is stored once, under p. With
// one inside, x times the known value of the other is taken off the inside cell's right-hand side:
// a known 5 and x = 2 lower it by 10. With neither inside there is no equation to change.
template <int K, class Known>
void AddEntry(BandMatrix2D& band, CellPair p, CellPair q, double x)
{
    if (band.order != K)
        throw KVS::EInternal();
    const bool pIn = band.Inside(p);
    const bool qIn = band.Inside(q);
    if (pIn && qIn) {
        const int32_t di = q.row - p.row;
        const int32_t dj = q.col - p.col;
        // The stored half has q at or before p in row-major order: for K = 3 the offset (-1, 2) is
        // accepted and (0, 1) refused. The place is computed first but not used until the test has
        // passed.
        const int32_t s = BandMatrix2D::OffsetPlace(K, di, dj);
        // A pair outside the stored half would land in a foreign table or
        // outside the array: a caller's fault, never a silent write.
        if (di < -(K - 1) || di > 0 || dj < -(K - 1) || dj > K - 1 || (di == 0 && dj > 0))
            throw KVS::EInternal();
        band.offsetGrids[s].rows[p.row - band.windowLow.row][p.col - band.windowLow.col] += x;
    } else if (pIn) {
        band.RhsAt(p) -= KnownAt<Known>(band, q) * x;
    } else if (qIn) {
        band.RhsAt(q) -= KnownAt<Known>(band, p) * x;
    }
}

// Copies the rectangle from lo up to, but not including, hi. The vector covers the whole window
// row by row, the buffer is packed without gaps. No range is checked: the rectangle must lie in
// the window and the buffer must hold all its cells.
template <bool ByRows, bool Gather>
void Copy(const BandMatrix2D& band, WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) noexcept
{
    const int64_t w = band.WindowCols();
    double* b = buffer.data;
    auto at = [&](int32_t i, int32_t j) -> double& {
        // With 5 window columns and the low corner at (2, 3), cell (4, 6) is element 2 * 5 + 3 =
        // 13.
        return vector.data[(int64_t(i) - band.windowLow.row) * w + (int64_t(j) - band.windowLow.col)];
    };
    if (ByRows) {
        for (int32_t i = lo.row; i < hi.row; ++i)
            for (int32_t j = lo.col; j < hi.col; ++j, ++b)
                Gather ? (void)(*b = at(i, j)) : (void)(at(i, j) = *b);
    } else {
        // Cells of one column are adjacent in the buffer here, so a buffer gathered by columns
        // must be scattered by columns too.
        for (int32_t j = lo.col; j < hi.col; ++j)
            for (int32_t i = lo.row; i < hi.row; ++i, ++b)
                Gather ? (void)(*b = at(i, j)) : (void)(at(i, j) = *b);
    }
}

} // namespace

int32_t KeyValueArray::Append(KVS::DynArray<KeyValue>& array, CellPair index, double value)
{
    return AppendPlain(array, KeyValue{index, value});
}

int32_t MatrixEntryArray::Append(KVS::DynArray<MatrixEntry>& array, int32_t first, int32_t second, double value)
{
    return AppendPlain(array, MatrixEntry{first, second, value});
}

// Order 3 lets two cells couple when they are at most 2 apart on each axis.
void BandMatrix2D::InitQuad(BandMatrix2D& band, KnownCoefficientTable known, CellPair tableLow, CellPair tableHigh,
                            CellPair windowLow, CellPair windowHigh)
{
    InitBand(band, 3, known, tableLow, tableHigh, windowLow, windowHigh);
}

// Order 4 extends the reach to 3 cells on each axis.
void BandMatrix2D::InitCubic(BandMatrix2D& band, KnownCoefficientTable known, CellPair tableLow,
                             CellPair tableHigh, CellPair windowLow, CellPair windowHigh)
{
    InitBand(band, 4, known, tableLow, tableHigh, windowLow, windowHigh);
}

// Each table is reset to empty so that no freed pointer stays behind. Corners, order and the known
// coefficients are left as they were.
void BandMatrix2D::Free() noexcept
{
    for (Table2D<double>& t : offsetGrids) {
        FreeRows(t.rows, t.rowCount);
        t = Table2D<double>{};
    }
    FreeRows(rhs.rows, rhs.rowCount);
    rhs = Table2D<double>{};
}

double BandMatrix2D::Known(CellPair p) const
{
    return knownCoefficients.isFloat ? KnownAt<float>(*this, p) : KnownAt<double>(*this, p);
}

// Just one half is stored, so a later q swaps roles with p: the entry for (2, 3) and (2, 5) is
// read under (2, 5) at offset (0, -2). Both cells must lie in the window and within reach of each
// other, as nothing is checked here.
double BandMatrix2D::Entry(CellPair p, CellPair q) const noexcept
{
    const int32_t k = order;
    if (IsLater(q, p)) {
        const int32_t s = OffsetPlace(k, p.row - q.row, p.col - q.col);
        return offsetGrids[s].rows[q.row - windowLow.row][q.col - windowLow.col];
    }
    const int32_t s = OffsetPlace(k, q.row - p.row, q.col - p.col);
    return offsetGrids[s].rows[p.row - windowLow.row][p.col - windowLow.col];
}

void BandMatrix2D::GatherRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept
{
    Copy<true, true>(*this, buffer, lo, hi, vector);
}

void BandMatrix2D::GatherColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept
{
    Copy<false, true>(*this, buffer, lo, hi, vector);
}

void BandMatrix2D::ScatterRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept
{
    Copy<true, false>(*this, buffer, lo, hi, vector);
}

void BandMatrix2D::ScatterColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept
{
    Copy<false, false>(*this, buffer, lo, hi, vector);
}

// F and D give the type of the known coefficients; x is a double in all four. A band of the other
// type is noticed only when a pair crosses the window's edge and KnownAt is called, while a wrong
// order throws at once.
void AddMatrixEntryQuadF(BandMatrix2D& band, CellPair p, CellPair q, double x) { AddEntry<3, float>(band, p, q, x); }
void AddMatrixEntryQuadD(BandMatrix2D& band, CellPair p, CellPair q, double x) { AddEntry<3, double>(band, p, q, x); }
void AddMatrixEntryCubicF(BandMatrix2D& band, CellPair p, CellPair q, double x) { AddEntry<4, float>(band, p, q, x); }
void AddMatrixEntryCubicD(BandMatrix2D& band, CellPair p, CellPair q, double x) { AddEntry<4, double>(band, p, q, x); }

// A cell outside the window has no equation, so its contribution is dropped.
void AddRhsEntryQuad(BandMatrix2D& band, CellPair p, double x) noexcept
{
    if (band.Inside(p))
        band.RhsAt(p) += x;
}

void AddRhsEntryCubic(BandMatrix2D& band, CellPair p, double x) noexcept
{
    if (band.Inside(p))
        band.RhsAt(p) += x;
}
