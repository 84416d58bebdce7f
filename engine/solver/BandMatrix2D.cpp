/*
 * Builds, fills and reads the symmetric band system of a 2D spline fit inside one zeroed block of
 * window-sized tables, with the right-hand side as the last table. Both initialisers go through
 * InitBand, which allocates the block, points the table views into it and precomputes the offsets
 * used for adding whole cells. Entries then accumulate in place, and couplings with coefficients
 * outside the window turn into right-hand-side changes. Once the terms are added, KeepTermsOnlyAt
 * can copy those of chosen coefficients and give up the grids' pages; from then on matrix terms
 * must be read through Term, not Entry.
 */
#include "engine/solver/BandMatrix2D.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include "engine/solver/SolverBlocking.h"
#include "platform/win/Memory.h"

namespace {

template <class T>
int32_t AppendPlain(KVS::DynArray<T>& array, const T& value)
{
    return KVS::Append(array, value);
}

void InitBand(BandMatrix2D& band, int32_t order, KnownCoefficientTable known, CellPair tableLow,
              CellPair tableHigh, CellPair windowLow, CellPair windowHigh)
{
    band.Free();
    // Widened before subtracting, so window corners far apart cannot overflow. The tables store
    // their extents as int32_t, hence the upper limit as well as the test for a reversed window.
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
    // An empty window is a valid band: order and corners are already set, the tables stay empty,
    // and no coefficient is Inside, so added entries have no effect.
    if (rows == 0 || cols == 0)
        return;
    // Built aside and swapped in whole: a failed allocation frees what the
    // owner holds and leaves the band's tables empty. The cells come zeroed
    // from the allocator and are not written again before the assembly.
    const size_t tables = size_t(places) + 1;
    const size_t plane = size_t(rows) * size_t(cols);
    BandCells made;
    // Zeroed cells are required, not just convenient: AddMatrixEntry and AddRhsEntry only ever add
    // to or subtract from what is there.
    made.cells = static_cast<double*>(KVS::MemAllocZeroed(tables * plane, sizeof(double)));
    // 52 MB at 500 x 500 cubic cells, made present before a term is added:
    // the assembly itself took less time than the fresh pages did on one
    // thread.
    Win::PrepareForWritingInParts(made.cells, tables * plane * sizeof(double), kBandPreparedParts);
    made.rowPointers = static_cast<double**>(KVS::MemAllocArray(tables * size_t(rows), sizeof(double*)));
    // Row i of table t gets pointer t * rows + i, so each view below needs only the start of its
    // own run of row pointers.
    for (size_t t = 0; t < tables; ++t)
        for (size_t i = 0; i < size_t(rows); ++i)
            made.rowPointers[t * size_t(rows) + i] = made.cells + t * plane + i * size_t(cols);
    band.storage.Swap(made);
    for (int32_t s = 0; s < places; ++s)
        band.offsetGrids[s] = Table2D<double>{band.storage.rowPointers + size_t(s) * size_t(rows), int32_t(rows),
                                              int32_t(cols)};
    // The right-hand side comes after all offset grids. The cell offsets below and the page
    // discard in KeepTermsOnlyAt both depend on this order.
    band.rhs = Table2D<double>{band.storage.rowPointers + size_t(places) * size_t(rows), int32_t(rows), int32_t(cols)};

    // The cell terms from the rhs cell of a cell's first coefficient: term
    // (alpha, beta) sits in the grid of offset beta - alpha at coefficient
    // alpha.
    const int32_t n = order;
    // Runs through the lower triangle row by row, so term (a, b) has index a(a + 1) / 2 + b.
    // AddCellTerms uses that formula to start at a later row of the cell.
    int term = 0;
    for (int32_t a = 0; a < n * n; ++a) {
        const int32_t i = a / n, j = a % n;
        for (int32_t b = 0; b <= a; ++b, ++term) {
            // For order 4, a = 5 and b = 0 give i = j = 1 and offset (-1, -1), so place 7 * 2 + 2
            // = 16. That grid starts 16 - 25 = -9 planes from rhs, and the term lies one row and
            // one column further on.
            const int32_t place = BandMatrix2D::OffsetPlace(n, b / n - i, b % n - j);
            band.cellTermOffsets[term] = (ptrdiff_t(place) - places) * ptrdiff_t(plane) + ptrdiff_t(i) * cols + j;
        }
        band.cellRhsOffsets[a] = ptrdiff_t(i) * cols + j;
    }
}

// Reads a fixed coefficient when the caller already knows the table's precision. As returns null
// if the table holds the other cell type, which is reported as an internal error. Indices are
// taken relative to tableLow, not to the window.
template <class Real>
double KnownAt(const BandMatrix2D& band, CellPair p)
{
    const KnownRows<Real>* t = band.knownCoefficients.As<Real>();
    if (!t)
        throw KVS::EInternal();
    return t->At(int64_t(p.row) - band.tableLow.row, int64_t(p.col) - band.tableLow.col);
}

// Shared loop of the four gather and scatter methods. The buffer pointer advances once per
// element, so the loop order alone decides the buffer layout: over a 2 x 3 sub-window, buffer[1]
// is element (0, 1) by rows but (1, 0) by columns. Nothing is bounds-checked; the sub-window must
// lie in the window and the buffer must hold its full area.
template <bool ByRows, bool Gather>
void Copy(const BandMatrix2D& band, WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) noexcept
{
    const int64_t w = band.WindowCols();
    double* b = buffer.data;
    auto at = [&](int32_t i, int32_t j) -> double& {
        return vector.data[(int64_t(i) - band.windowLow.row) * w + (int64_t(j) - band.windowLow.col)];
    };
    if (ByRows) {
        for (int32_t i = lo.row; i < hi.row; ++i)
            for (int32_t j = lo.col; j < hi.col; ++j, ++b)
                Gather ? (void)(*b = at(i, j)) : (void)(at(i, j) = *b);
    } else {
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

void BandMatrix2D::InitQuad(BandMatrix2D& band, KnownCoefficientTable known, CellPair tableLow, CellPair tableHigh,
                            CellPair windowLow, CellPair windowHigh)
{
    InitBand(band, 3, known, tableLow, tableHigh, windowLow, windowHigh);
}

void BandMatrix2D::InitCubic(BandMatrix2D& band, KnownCoefficientTable known, CellPair tableLow,
                             CellPair tableHigh, CellPair windowLow, CellPair windowHigh)
{
    InitBand(band, 4, known, tableLow, tableHigh, windowLow, windowHigh);
}

// The pointers are cleared after freeing because the destructor calls Reset again after an
// explicit Free.
void BandCells::Reset() noexcept
{
    KVS::MemFree(cells);
    KVS::MemFree(rowPointers);
    cells = nullptr;
    rowPointers = nullptr;
}

void BandCells::Swap(BandCells& other) noexcept
{
    std::swap(cells, other.cells);
    std::swap(rowPointers, other.rowPointers);
}

// The views are emptied along with the block they point into, so none is left dangling. Resetting
// kept also makes TermsHeld true again, which a reinitialised band needs. Order, window and
// offsets are left as they were.
void BandMatrix2D::Free() noexcept
{
    for (Table2D<double>& t : offsetGrids)
        t = Table2D<double>{};
    rhs = Table2D<double>{};
    storage.Reset();
    kept.Reset();
}

// A null slotOfCell is what TermsHeld tests, so this also ends the kept state.
void KeptBandTerms::Reset() noexcept
{
    KVS::MemFree(slotOfCell);
    KVS::MemFree(terms);
    slotOfCell = nullptr;
    terms = nullptr;
    count = 0;
}

void BandMatrix2D::KeepTermsOnlyAt(const CellPair* points, int32_t count)
{
    if (!TermsHeld() || count < 0)
        throw KVS::EInternal();
    const int32_t rows = WindowRows(), cols = WindowCols();
    // A band without cells has nothing to reduce and stays in the state where TermsHeld is true.
    if (!storage.cells || rows <= 0 || cols <= 0)
        return;
    const int32_t places = AllocatedPlaces(order);
    const size_t plane = size_t(rows) * size_t(cols);
    KeptBandTerms made;
    made.slotOfCell = static_cast<int32_t*>(KVS::MemAllocArray(plane, sizeof(int32_t)));
    std::fill(made.slotOfCell, made.slotOfCell + plane, -1);
    // Sized for every given point, so duplicates and points outside the window merely leave rows
    // unused at the end. At least one row is requested even when count is zero.
    made.terms = static_cast<double*>(KVS::MemAllocArray(std::max<size_t>(size_t(count), 1) * size_t(places),
                                                         sizeof(double)));
    for (int32_t k = 0; k < count; ++k) {
        const CellPair p = points[k];
        if (!Inside(p))
            continue;
        int32_t& slot = made.slotOfCell[size_t(p.row - windowLow.row) * size_t(cols) + size_t(p.col - windowLow.col)];
        // A repeated point keeps its first slot: for points p, p, q the slots are 0 for p and 1
        // for q, and count ends at 2.
        if (slot >= 0)
            continue;
        slot = made.count++;
        double* const row = made.terms + size_t(slot) * size_t(places);
        for (int32_t s = 0; s < places; ++s)
            row[s] = offsetGrids[s].rows[p.row - windowLow.row][p.col - windowLow.col];
    }
    // Committed only after both allocations succeeded and all wanted terms were copied, since the
    // grids' contents are given up right after. The entry check guarantees kept was empty, so made
    // is left with nothing to free.
    std::swap(kept.slotOfCell, made.slotOfCell);
    std::swap(kept.terms, made.terms);
    std::swap(kept.count, made.count);
    // The offset grids lie first in the band's block, rhs after them.
    Win::DiscardPages(storage.cells, size_t(places) * plane * sizeof(double));
}

// Unlike KnownAt, this accepts a table of either precision, at the cost of choosing the cell type
// on each call.
double BandMatrix2D::Known(CellPair p) const
{
    return knownCoefficients.At(int64_t(p.row) - tableLow.row, int64_t(p.col) - tableLow.col);
}

namespace {

// Where A[p][q] is kept: at the later of the two coefficients, in the place
// of the earlier one's offset from it.
struct StoredTerm {
    CellPair at;
    int32_t place;
};

// Swaps the pair when q is the later one, so the offset always falls in the lower half. For order
// 4, p = (2, 3) and q = (3, 1) are stored at q with offset (-1, 2), place 7 * 2 + 5 = 19. Equal
// coefficients give the diagonal, place 24.
StoredTerm StoredAt(const BandMatrix2D& band, CellPair p, CellPair q) noexcept
{
    if (band.IsLater(q, p))
        return {q, BandMatrix2D::OffsetPlace(band.order, p.row - q.row, p.col - q.col)};
    return {p, BandMatrix2D::OffsetPlace(band.order, q.row - p.row, q.col - p.col)};
}

} // namespace

double BandMatrix2D::Term(CellPair p, CellPair q) const
{
    if (TermsHeld())
        return Entry(p, q);
    const StoredTerm t = StoredAt(*this, p, q);
    const int32_t slot =
        kept.slotOfCell[size_t(t.at.row - windowLow.row) * size_t(WindowCols()) + size_t(t.at.col - windowLow.col)];
    // The slot test covers only coefficients inside the window; both p and q must lie there, as
    // the lookup itself is unchecked.
    if (slot < 0)
        throw KVS::EInternal();
    return kept.terms[size_t(slot) * size_t(AllocatedPlaces(order)) + size_t(t.place)];
}

void BandMatrix2D::GatherRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept
{
    Copy<true, true>(*this, buffer, lo, hi, vector);
}

void BandMatrix2D::GatherColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept
{
    Copy<false, true>(*this, buffer, lo, hi, vector);
}

// Reads the buffer in the order GatherRows fills it, so a gather followed by a scatter over the
// same sub-window restores the same elements.
void BandMatrix2D::ScatterRows(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept
{
    Copy<true, false>(*this, buffer, lo, hi, vector);
}

void BandMatrix2D::ScatterColumns(WindowVector buffer, CellPair lo, CellPair hi, WindowVector vector) const noexcept
{
    Copy<false, false>(*this, buffer, lo, hi, vector);
}

template <int K, class Real>
void AddMatrixEntry(BandMatrix2D& band, CellPair p, CellPair q, double x)
{
    // K fixes both the place formula and the reach of the band, so a band of another order would
    // be indexed wrongly.
    if (band.order != K)
        throw KVS::EInternal();
    const bool pIn = band.Inside(p);
    const bool qIn = band.Inside(q);
    if (pIn && qIn) {
        const int32_t di = q.row - p.row;
        const int32_t dj = q.col - p.col;
        // The place alone does not reveal a bad offset: for K = 4, (-1, 4) gives 7 * 2 + 7 = 21,
        // which is also the place of (0, -3). The offsets themselves are therefore tested before s
        // is used.
        const int32_t s = BandMatrix2D::OffsetPlace(K, di, dj);
        // A pair outside the stored half would land in a foreign table or
        // outside the array: a caller's fault, never a silent write.
        if (di < -(K - 1) || di > 0 || dj < -(K - 1) || dj > K - 1 || (di == 0 && dj > 0))
            throw KVS::EInternal();
        band.offsetGrids[s].rows[p.row - band.windowLow.row][p.col - band.windowLow.col] += x;
    } else if (pIn) {
        // The product with a fixed value is a constant, so it changes sides with its sign
        // reversed: a known value of 2 and x = 0.5 lower b[p] by 1. By symmetry the same x serves
        // the branch where p is the fixed one.
        band.RhsAt(p) -= KnownAt<Real>(band, q) * x;
    } else if (qIn) {
        band.RhsAt(q) -= KnownAt<Real>(band, p) * x;
    }
}

// The template body is in this source file, so the combinations that AddCellTerms calls from the
// header must be instantiated here. A further order or cell type needs its own line.
template void AddMatrixEntry<3, float>(BandMatrix2D&, CellPair, CellPair, double);
template void AddMatrixEntry<3, double>(BandMatrix2D&, CellPair, CellPair, double);
template void AddMatrixEntry<4, float>(BandMatrix2D&, CellPair, CellPair, double);
template void AddMatrixEntry<4, double>(BandMatrix2D&, CellPair, CellPair, double);

void AddRhsEntry(BandMatrix2D& band, CellPair p, double x) noexcept
{
    if (band.Inside(p))
        band.RhsAt(p) += x;
}
