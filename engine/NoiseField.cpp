/*
 * Holds a banded symmetric matrix over a window of spline coefficients, with one row of random
 * values per realisation as its right-hand side. Build allocates and draws the noise; AddEntry
 * then accumulates matrix entries, moving those that couple to a known coefficient outside the
 * window over to the noise rows. MatrixEntry reads the band back, and AppendGroup takes over
 * groups of vectors sized to the window. Build must therefore come first, and calling it again
 * discards everything gathered so far.
 */
#include "engine/NoiseField.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "platform/win/Crt.h"

// The row count is cleared after FreeRows, which needs it to release the rows.
void ProcessGroup::Free() noexcept
{
    KVS::MemFree(values.items);
    values = {};
    KVS::MemFree(diagonal.items);
    diagonal = {};
    vectors.rows = FreeRows(vectors.rows, vectors.rowCount);
    vectors.rowCount = vectors.colCount = 0;
}

// The sum of six uniform draws is roughly bell-shaped; scale and offset then map it to the noise
// range. Each value uses up six numbers of the generator, so the order of calls decides the
// results.
double DrawNoiseValue() noexcept
{
    int32_t sum = 0;
    for (int32_t i = 0; i < 6; ++i)
        sum += Win::CrtRand();
    return double(sum) * kNoiseScale - kNoiseOffset;
}

void NoiseField::Free() noexcept
{
    // Each group's own blocks go before the array that holds the groups.
    for (int32_t g = groups_.count; g-- > 0;)
        groups_.items[g].Free();
    KVS::MemFree(groups_.items);
    groups_ = {};
    noise_.rows = FreeRows(noise_.rows, noise_.rowCount);
    noise_.rowCount = noise_.colCount = 0;
    for (Table2D<double>& place : band_) {
        place.rows = FreeRows(place.rows, place.rowCount);
        place.rowCount = place.colCount = 0;
    }
    // Only the copied descriptors are released; the coefficient rows they point to stay with the
    // caller.
    KVS::MemFree(grids_.items);
    grids_ = {};
    order_ = 0;
    size_ = 0;
    origin_ = low_ = high_ = CellPair{};
}

void NoiseField::NoiseFieldQuad(const KnownCoefficientTable* grids, int32_t count, CellPair origin, CellPair low,
                                CellPair high)
{
    Build(3, grids, count, origin, low, high);
}

void NoiseField::NoiseFieldCubic(const KnownCoefficientTable* grids, int32_t count, CellPair origin, CellPair low,
                                 CellPair high)
{
    Build(4, grids, count, origin, low, high);
}

void NoiseField::Build(int32_t order, const KnownCoefficientTable* grids, int32_t count, CellPair origin,
                       CellPair low, CellPair high)
{
    // Clearing first means that a failure anywhere below leaves an empty field, not the previous
    // one.
    Free();
    const int64_t dx = int64_t(high.row) - low.row, dy = int64_t(high.col) - low.col;
    if (dx < 0 || dy < 0 || count < 0 || (count > 0 && !grids))
        throw KVS::ERange();
    // Both sides are bounded before they are multiplied, so the 64-bit product cannot overflow. A
    // window of 65536 x 65536 gives 2^32 and is refused, as coefficients are numbered in int32_t.
    if (dx > INT32_MAX || dy > INT32_MAX || dx * dy > INT32_MAX)
        throw KVS::EOverflow();
    const int32_t n = int32_t(dx * dy);
    const int32_t places = BandMatrix2D::AllocatedPlaces(order);

    // The whole request is measured before the first block, so a realisation
    // count that cannot fit with the window fails without touching the heap.
    if (n > 0) {
        const uint64_t bandBytes = CheckedTableBytes(int64_t(places) * dx, dy, sizeof(double));
        const uint64_t noiseBytes = CheckedTableBytes(count, n, sizeof(double));
        if (bandBytes + noiseBytes > EngineMemoryLimit())
            throw KVS::EOutOfMemory();
    }

    try {
        if (count > 0) {
            grids_.items = static_cast<KnownCoefficientTable*>(
                KVS::MemAllocArray(size_t(count), sizeof(KnownCoefficientTable)));
            grids_.count = count;
            // This copies descriptors, not coefficients, so the caller's tables must stay alive
            // until the last AddEntry.
            std::copy(grids, grids + count, grids_.items);
        }
        if (n > 0) {
            for (int32_t s = 0; s < places; ++s) {
                // The band starts at zero because AddEntry adds to it; the noise rows need no
                // fill, being drawn below.
                band_[s].rows = AllocTable2DFilled<double>(int32_t(dx), int32_t(dy), 0.0);
                band_[s].rowCount = int32_t(dx);
                band_[s].colCount = int32_t(dy);
            }
            if (count > 0) {
                noise_.rows = AllocTable2D<double>(count, n);
                noise_.rowCount = count;
                noise_.colCount = n;
            }
        }
    } catch (...) {
        Free();
        throw;
    }
    order_ = order;
    origin_ = origin;
    low_ = low;
    high_ = high;
    size_ = n;
    for (int32_t k = 0; k < noise_.rowCount; ++k) {
        double* const row = noise_.rows[k];
        for (int32_t j = 0; j < n; ++j)
            row[j] = DrawNoiseValue();
    }
}

// Finds p relative to origin_: with origin (10, 5), p = (12, 5) reads rows[2][0]. A coefficient
// outside the table throws ERange.
double NoiseField::KnownValue(int32_t k, CellPair p) const
{
    const KnownCoefficientTable& grid = grids_.items[k];
    const int64_t i = int64_t(p.row) - origin_.row, j = int64_t(p.col) - origin_.col;
    if (i < 0 || j < 0 || i >= grid.rowCount || j >= grid.colCount)
        throw KVS::ERange();
    return grid.isFloat ? double(static_cast<const float*>(grid.rows[i])[j])
                        : static_cast<const double*>(grid.rows[i])[j];
}

// Adds v for the unordered pair p, q. Giving the same pair both ways round counts it twice.
void NoiseField::AddEntry(int32_t order, bool isFloat, CellPair p, CellPair q, double v)
{
    if (order != order_)
        throw KVS::EParam();
    const int64_t dx = int64_t(q.row) - p.row, dy = int64_t(q.col) - p.col;
    if (dx < -(order - 1) || dx > order - 1 || dy < -(order - 1) || dy > order - 1)
        throw KVS::ERange();
    const bool pIn = Inside(p), qIn = Inside(q);
    if (pIn && qIn) {
        // The entry is symmetric: a pair given the other way round is stored
        // from its later coefficient rather than outside the stored half.
        if (dx * (int64_t(high_.col) - low_.col) + dy > 0)
            std::swap(p, q);
        // The offset is taken afresh because p and q may have changed places. With 10 columns, p =
        // (4, 5) and q = (5, 3) give 10 - 2 = 8, so the entry is kept at (5, 3) with offset (-1,
        // 2).
        const int32_t s = BandMatrix2D::OffsetPlace(order, q.row - p.row, q.col - p.col);
        band_[s].rows[p.row - low_.row][p.col - low_.col] += v;
        return;
    }
    // Both are outside here, so the entry touches no unknown.
    if (pIn == qIn)
        return;
    const CellPair in = pIn ? p : q, out = pIn ? q : p;
    for (int32_t k = 0; k < grids_.count; ++k)
        if (grids_.items[k].isFloat != isFloat)
            throw KVS::EParam();
    const int32_t a = Index(in);
    // The known term moves to the right-hand side with its sign turned: v = 2 and a known value of
    // 3 take 6 off. Noise row k goes with grid k.
    for (int32_t k = 0; k < noise_.rowCount; ++k)
        noise_.rows[k][a] -= v * KnownValue(k, out);
}

// Gives the same value for (p, q) and (q, p). Both must lie in the window with offsets below
// order_ in size, as nothing is checked here.
double NoiseField::MatrixEntry(CellPair p, CellPair q) const noexcept
{
    const int64_t later = (int64_t(q.row) - p.row) * (int64_t(high_.col) - low_.col) + (int64_t(q.col) - p.col);
    if (later > 0)
        std::swap(p, q);
    const int32_t s = BandMatrix2D::OffsetPlace(order_, q.row - p.row, q.col - p.col);
    return band_[s].rows[p.row - low_.row][p.col - low_.col];
}

void NoiseField::AppendGroup(ProcessGroup& group)
{
    const int32_t k = group.vectors.rowCount;
    if (k < 0 || group.diagonal.count != k || group.values.count != k ||
        (k > 0 && group.vectors.colCount != size_))
        throw KVS::ERange();
    KVS::Append(groups_, group);
    // The field now owns the blocks; emptying the caller's group keeps them from being freed
    // twice.
    group = ProcessGroup{};
}
