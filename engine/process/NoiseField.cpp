/*
 * Keeps, for a window of spline coefficients, a symmetric band matrix and one row of random values
 * per realisation, next to the tables of known coefficients. A build sizes and fills these, after
 * which AddEntry spreads matrix entries: a pair inside the window goes to the band, and a pair
 * with one side outside is moved to the noise rows by way of the known value. Finished groups are
 * handed over through AppendGroup and live until Free or the next build.
 */
#include "engine/process/NoiseField.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "platform/win/Crt.h"

// The row count is cleared only after FreeRows has used it. Everything ends null and zero, so a
// second call finds nothing to free.
void ProcessGroup::Free() noexcept
{
    KVS::MemFree(values.items);
    values = {};
    KVS::MemFree(diagonal.items);
    diagonal = {};
    vectors.rows = FreeRows(vectors.rows, vectors.rowCount);
    vectors.rowCount = vectors.colCount = 0;
}

// Summing six draws gives a bell-shaped spread instead of a flat one. Each value uses up six
// draws, so the order in which values are filled is part of the result for a given generator
// state.
double DrawNoiseValue() noexcept
{
    int32_t sum = 0;
    for (int32_t i = 0; i < 6; ++i)
        sum += Win::CrtRand();
    return double(sum) * kNoiseScale - kNoiseOffset;
}

// The groups own blocks of their own and go before the array that holds them. With order_ back at
// 0, AddEntry refuses entries until the next build.
void NoiseField::Free() noexcept
{
    for (int32_t g = groups_.count; g-- > 0;)
        groups_.items[g].Free();
    KVS::MemFree(groups_.items);
    groups_ = {};
    noise_.Reset();
    for (OwnedTable2D<double>& place : band_)
        place.Reset();
    KVS::MemFree(grids_.items);
    grids_ = {};
    order_ = 0;
    size_ = 0;
    origin_ = low_ = high_ = CellPair{};
}

// Order 3 couples coefficients up to two steps apart on each axis.
void NoiseField::NoiseFieldQuad(const KnownCoefficientTable* grids, int32_t count, CellPair origin, CellPair low,
                                CellPair high)
{
    Build(3, grids, count, origin, low, high);
}

// Order 4 couples coefficients up to three steps apart on each axis.
void NoiseField::NoiseFieldCubic(const KnownCoefficientTable* grids, int32_t count, CellPair origin, CellPair low,
                                 CellPair high)
{
    Build(4, grids, count, origin, low, high);
}

// The old contents go first, so a refused argument also leaves the field empty, and grids must not
// point into this field's own tables. The high corner is exclusive; an empty window is accepted
// and gets no band or noise.
void NoiseField::Build(int32_t order, const KnownCoefficientTable* grids, int32_t count, CellPair origin,
                       CellPair low, CellPair high)
{
    Free();
    const int64_t dx = int64_t(high.row) - low.row, dy = int64_t(high.col) - low.col;
    if (dx < 0 || dy < 0 || count < 0 || (count > 0 && !grids))
        throw KVS::ERange();
    // Each side is tested before the product is formed, which keeps the product within 64 bits. A
    // window of 65536 x 32768 is the first power of two refused.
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

    // Built aside and swapped in whole: a failed allocation frees what the
    // owners hold and leaves the field empty.
    KVS::OwnedBlock<KnownCoefficientTable> kept(count);
    std::copy(grids, grids + count, kept.Get());
    OwnedTable2D<double> band[BandMatrix2D::kMaxPlaces];
    OwnedTable2D<double> noise;
    if (n > 0) {
        for (int32_t s = 0; s < places; ++s) {
            OwnedTable2D<double> made(AllocTable2DFilled<double>(int32_t(dx), int32_t(dy), 0.0), int32_t(dx),
                                      int32_t(dy));
            band[s].Swap(made);
        }
        if (count > 0) {
            OwnedTable2D<double> made(AllocTable2D<double>(count, n), count, n);
            noise.Swap(made);
        }
    }
    grids_ = {kept.Release(), count};
    for (int32_t s = 0; s < places; ++s)
        band_[s].Swap(band[s]);
    noise_.Swap(noise);
    order_ = order;
    origin_ = origin;
    low_ = low;
    high_ = high;
    size_ = n;
    // Goes by noise_.rowCount and not by count, because an empty window has no rows even when
    // realisations were asked for.
    for (int32_t k = 0; k < noise_.rowCount; ++k) {
        double* const row = noise_.rows[k];
        for (int32_t j = 0; j < n; ++j)
            row[j] = DrawNoiseValue();
    }
}

// The tables start at origin_, not at the window's low corner: with origin (-2, -2), coefficient
// (0, 1) is read at (2, 3). Realisation k has its own table k.
double NoiseField::KnownValue(int32_t k, CellPair p) const
{
    const KnownCoefficientTable& grid = grids_.items[k];
    const int64_t i = int64_t(p.row) - origin_.row, j = int64_t(p.col) - origin_.col;
    return grid.At(i, j);
}

// Order and Real have to match the build and its tables. A pair with both sides outside the window
// is dropped, as it touches no unknown.
template <int Order, class Real>
void NoiseField::AddEntry(CellPair p, CellPair q, double v)
{
    constexpr int32_t order = Order;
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
        // In a window 10 columns wide, p = (2, 3) and q = (3, 1) give 1 * 10 - 2 = 8 > 0, so they
        // are swapped and the entry is stored at (3, 1) with offset (-1, 2).
        const int32_t s = BandMatrix2D::OffsetPlace(order, q.row - p.row, q.col - p.col);
        band_[s].rows[p.row - low_.row][p.col - low_.col] += v;
        return;
    }
    if (pIn == qIn)
        return;
    const CellPair in = pIn ? p : q, out = pIn ? q : p;
    // Every table is checked before the first subtraction, so a wrong Real leaves all rows
    // unchanged.
    for (int32_t k = 0; k < grids_.count; ++k)
        if (!grids_.items[k].As<Real>())
            throw KVS::EParam();
    const int32_t a = Index(in);
    // The known coefficient's share goes to the right-hand side: v = 2 with a known value of 1.5
    // lowers the row by 3.
    for (int32_t k = 0; k < noise_.rowCount; ++k)
        noise_.rows[k][a] -= v * KnownValue(k, out);
}

// The template body is in this source file, so other files can link only against these four: the
// two orders the builds use, each in float and double.
template void NoiseField::AddEntry<3, float>(CellPair, CellPair, double);
template void NoiseField::AddEntry<3, double>(CellPair, CellPair, double);
template void NoiseField::AddEntry<4, float>(CellPair, CellPair, double);
template void NoiseField::AddEntry<4, double>(CellPair, CellPair, double);

// Swaps the pair by the same rule as AddEntry, so both orders read the same element. It checks
// nothing: both coefficients must lie inside the window and less than the order apart on each
// axis.
double NoiseField::MatrixEntry(CellPair p, CellPair q) const noexcept
{
    const int64_t later = (int64_t(q.row) - p.row) * (int64_t(high_.col) - low_.col) + (int64_t(q.col) - p.col);
    if (later > 0)
        std::swap(p, q);
    const int32_t s = BandMatrix2D::OffsetPlace(order_, q.row - p.row, q.col - p.col);
    return band_[s].rows[p.row - low_.row][p.col - low_.col];
}

// Takes over the group's blocks. A group with vectors needs one value and one diagonal element for
// each of them, and rows as long as the window's size.
void NoiseField::AppendGroup(ProcessGroup& group)
{
    const int32_t k = group.vectors.rowCount;
    if (k < 0 || group.diagonal.count != k || group.values.count != k ||
        (k > 0 && group.vectors.colCount != size_))
        throw KVS::ERange();
    // The caller's group is emptied only after the append has succeeded: a failure leaves it the
    // owner, and without the reset both sides would free the same blocks.
    KVS::Append(groups_, group);
    group = ProcessGroup{};
}
