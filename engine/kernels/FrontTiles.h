// Sets of dots between the rows of the fronts, formed in register tiles
// (B::DotTile, kTileRows x kTileColumns at a time) and in cache blocks (SolverBlocking.h): rows
// of the first set kDotRowBlock at a time, of the second kDotColumnBlock at a
// time, the dots kDotSegment elements at a time, so the operands of a block
// stay in the second-level cache. Each dot is the sum of its segments' tile
// dots, added to it in order, whatever the shape of the tiles and blocks, so
// a caller that cuts its rows among workers gets the same bits as one that
// forms them all at once.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "engine/kernels/PackedDots.h"
#include "engine/solver/SolverBlocking.h"
#include "engine/kernels/VectorKernels.h"

// How many of the ascending js[0..count) are below end.
inline int32_t CountBelow(const int32_t* js, int32_t count, int32_t end) noexcept
{
    while (count > 0 && js[count - 1] >= end)
        --count;
    return count;
}

// One block of DotPairs below, its dots over n elements in one go.
// For every present row i in [aBegin, aEnd) (rowA(i), null when absent) and
// every present row j in [bBegin, bEnd(i')) (rowB(j)), where i' is the last
// row of i's tile, the dot -(rowA(i) . rowB(j)) over n elements, handed
// over a row at a time: deliver(i, js, values, count) with the rows js[k]
// and their dots values[k]. bEnd(i') = i' + 1 gives a triangle (pairs with
// j > i are handed over too and must be dropped by deliver); a constant
// gives a rectangle.
template <class B, class RowA, class EndB, class RowB, class Deliver>
void DotPairsInCache(int32_t aBegin, int32_t aEnd, RowA&& rowA, int32_t bBegin, EndB&& bEnd, RowB&& rowB, int32_t n,
              Deliver&& deliver) noexcept
{
    int32_t ia[kTileRows];
    const double* pa[kTileRows];
    int32_t ma = 0;
    auto flushRows = [&] {
        const int32_t end = bEnd(ia[ma - 1]);
        int32_t jb[kTileColumns];
        const double* pb[kTileColumns];
        int32_t nb = 0;
        double out[4 * kTileRows];
        auto flushColumns = [&] {
            B::DotTile(pa, ma, pb, nb, n, out);
            for (int32_t x = 0; x < ma; ++x)
                deliver(ia[x], static_cast<const int32_t*>(jb), static_cast<const double*>(out + x * 4), nb);
            nb = 0;
        };
        for (int32_t j = bBegin; j < end; ++j) {
            if (const double* p = rowB(j)) {
                jb[nb] = j;
                pb[nb] = p;
                if (++nb == kTileColumns)
                    flushColumns();
            }
        }
        if (nb > 0)
            flushColumns();
        ma = 0;
    };
    for (int32_t i = aBegin; i < aEnd; ++i) {
        if (const double* p = rowA(i)) {
            ia[ma] = i;
            pa[ma] = p;
            if (++ma == kTileRows)
                flushRows();
        }
    }
    if (ma > 0)
        flushRows();
}

// For every present row i in [aBegin, aEnd) (rowA(i), null when absent) and
// every present row j in [bBegin, bEnd(i')) (rowB(j)), where i' is the last
// present row of i's tile, the dot -(rowA(i) . rowB(j)) over n elements, in
// the dot tiles of B, handed over a segment at a time: deliver(i, js, values, count) with the
// rows js[k] and their segment's dots values[k], to be added up. bEnd must
// not decrease with its argument: i' + 1 gives a triangle (pairs with j > i
// are handed over too and must be dropped by deliver); a constant gives a
// rectangle.
template <class B, class RowA, class EndB, class RowB, class Deliver>
void DotPairsTiled(int32_t aBegin, int32_t aEnd, RowA&& rowA, int32_t bBegin, EndB&& bEnd, RowB&& rowB, int32_t n,
              Deliver&& deliver) noexcept
{
    for (int32_t a0 = aBegin; a0 < aEnd; a0 += kDotRowBlock) {
        const int32_t a1 = std::min(aEnd, a0 + kDotRowBlock);
        const int32_t bLast = bEnd(a1 - 1);
        for (int32_t k0 = 0; k0 < n; k0 += kDotSegment) {
            const int32_t len = std::min(kDotSegment, n - k0);
            const auto segA = [&](int32_t i) -> const double* {
                const double* p = rowA(i);
                return p ? p + k0 : nullptr;
            };
            const auto segB = [&](int32_t j) -> const double* {
                const double* p = rowB(j);
                return p ? p + k0 : nullptr;
            };
            for (int32_t b0 = bBegin; b0 < bLast; b0 += kDotColumnBlock) {
                const auto end = [&](int32_t last) { return std::min(b0 + kDotColumnBlock, bEnd(last)); };
                DotPairsInCache<B>(a0, a1, segA, b0, end, segB, len, deliver);
            }
        }
    }
}

// The packed form of DotPairs below: the rows of the second set packed over
// all n elements, as many groups of kPackedColumns at a time as the
// second-level cache holds, and the rows of the first set brought against
// them kPackedTileRows at a time. Each dot is then one chain over all its
// elements, formed and handed over once.
// (kPackedBlockColumns and PackedCacheDoubles, SolverBlocking.h).

struct PackedDotScratch {
    alignas(64) double columns[kPackedBlockColumns * kPackedSegment];
};

// The calling thread's scratch, made on its first use and freed when the
// thread ends; null when there is no memory for it.
PackedDotScratch* ThreadPackedDotScratch() noexcept;
// The calling thread's packing buffer of at least `doubles` (64-byte
// aligned), grown as needed and freed when the thread ends; null when there
// is no memory for it.
double* ThreadPackedColumns(int64_t doubles) noexcept;

// Columns packed ahead by their owner (PackDotColumnSet), for a set that
// many calls bring rows against.
struct PackedColumns {
    const double* data = nullptr;
    int32_t groups = 0;
};

// The doubles PackDotColumnSet needs for `count` columns over n elements.
inline int64_t PackedColumnSetSize(int32_t count, int32_t n) noexcept
{
    return int64_t((count + kPackedColumns - 1) / kPackedColumns) * kPackedColumns * n;
}

// Packs the rows pb[0..count), their n elements from `from` on, group
// after group of kPackedColumns (each n * kPackedColumns doubles).
inline void PackDotGroups(const double* const* pb, int32_t count, int32_t n, double* dst, int32_t from = 0) noexcept
{
    for (int32_t g = 0; g * kPackedColumns < count; ++g) {
        const double* seg[kPackedColumns];
        const int32_t c = std::min(kPackedColumns, count - g * kPackedColumns);
        for (int32_t r = 0; r < c; ++r)
            seg[r] = pb[g * kPackedColumns + r] + from;
        PackDotColumns(seg, c, n, dst + int64_t(g) * kPackedColumns * n);
    }
}

// Packs the present rows (rowB(j), null when absent) of [bBegin, bEnd), at
// most kPackedBlockColumns of them, over n elements into dst
// (PackedColumnSetSize doubles), as DotPairsPacked packs them.
template <class RowB>
PackedColumns PackDotColumnSet(int32_t bBegin, int32_t bEnd, RowB&& rowB, int32_t n, double* dst) noexcept
{
    const double* pb[kPackedBlockColumns];
    int32_t nb = 0;
    for (int32_t j = bBegin; j < bEnd && nb < kPackedBlockColumns; ++j)
        if (const double* p = rowB(j))
            pb[nb++] = p;
    PackDotGroups(pb, nb, n, dst);
    return PackedColumns{dst, (nb + kPackedColumns - 1) / kPackedColumns};
}

// Where a caller's deliver adds a row's dots to consecutive entries of one
// row: target(i, j, count) is the place of the entry of (i, j) in that row,
// the entries of (i, j + 1) .. (i, j + count - 1) after it, or null where
// deliver must be called (it keeps only some of them, or they are not
// consecutive). The dots of a tile whose every row has a place are then
// added there by the tile kernel itself (AddNegatedPackedDotsToRows), the
// same one addition per entry as deliver's, with no buffer between. Only
// where the tiles run in AVX2: that kernel has no AVX-512 form, and the
// AVX-512 tiles are the faster (the bits are the same either way).
struct DeliverOnly {
    double* operator()(int32_t, int32_t, int32_t) const noexcept { return nullptr; }
};

// With `prepacked`, the present rows of [bBegin, bEnd(aEnd - 1)) must be
// the set that was packed, or its first ones. False when there was no
// memory to pack into (nothing handed over then).
template <class RowA, class EndB, class RowB, class Deliver, class Target = DeliverOnly>
bool DotPairsPacked(int32_t aBegin, int32_t aEnd, RowA&& rowA, int32_t bBegin, EndB&& bEnd, RowB&& rowB, int32_t n,
                    Deliver&& deliver, PackedColumns prepacked = {}, const Target& target = {}) noexcept
{
    constexpr bool kTargets = !std::is_same_v<Target, DeliverOnly>;
    if (aBegin >= aEnd || n <= 0)
        return true;
    static const bool targetsInTiles = !IsPackedDotsAvx512();
    const int32_t bLast = bEnd(aEnd - 1);
    const int32_t blockColumns =
        prepacked.data ? kPackedBlockColumns
                       : kPackedColumns * int32_t(std::clamp<int64_t>(PackedCacheDoubles() / (int64_t(kPackedColumns) * n),
                                                                    1, kPackedBlockColumns / kPackedColumns));
    double* const buffer = prepacked.data ? nullptr : ThreadPackedColumns(int64_t(blockColumns) * n);
    if (!prepacked.data && !buffer)
        return false;
    int32_t js[kPackedBlockColumns];
    const double* pb[kPackedBlockColumns];
    int32_t ia[kPackedTileRows];
    const double* pa[kPackedTileRows];
    alignas(64) double out[kPackedTileRows * kPackedColumns];
    // The tile's sums over a whole column block, for the long dots.
    alignas(64) double sums[kPackedTileRows * kPackedBlockColumns];
    for (int32_t j = bBegin; j < bLast;) {
        int32_t nb = 0;
        for (; j < bLast && nb < blockColumns; ++j)
            if (const double* p = rowB(j)) {
                js[nb] = j;
                pb[nb++] = p;
            }
        if (nb == 0)
            break;
        const double* columns = prepacked.data;
        if (!columns) {
            PackDotGroups(pb, nb, n, buffer);
            columns = buffer;
        }
        int32_t ma = 0;
        // The places of group g's dots for the tile's rows (rows[g]), when
        // every row has them and the group's columns are consecutive.
        double* rows[kPackedBlockColumns / kPackedColumns][kPackedTileRows];
        bool placed[kPackedBlockColumns / kPackedColumns] = {};
        const auto place = [&](int32_t g, int32_t width) {
            placed[g] = false;
            if constexpr (kTargets) {
                if (!targetsInTiles)
                    return;
                const int32_t* const jg = js + g * kPackedColumns;
                if (jg[width - 1] - jg[0] != width - 1)
                    return;
                for (int32_t x = 0; x < ma; ++x)
                    if (!(rows[g][x] = target(ia[x], jg[0], width)))
                        return;
                placed[g] = true;
            }
        };
        const auto flush = [&] {
            const int32_t count = CountBelow(js, nb, bEnd(ia[ma - 1]));
            if (n <= kDotLengthBlock) {
                for (int32_t g = 0; g * kPackedColumns < count; ++g) {
                    const int32_t width = std::min(kPackedColumns, count - g * kPackedColumns);
                    place(g, width);
                    if (placed[g]) {
                        AddNegatedPackedDotsToRows(pa, ma, columns + int64_t(g) * kPackedColumns * n, width, n,
                                                   rows[g], nullptr, 0);
                        continue;
                    }
                    NegatedPackedDots(pa, ma, columns + int64_t(g) * kPackedColumns * n, width, n, out,
                                      kPackedColumns);
                    for (int32_t x = 0; x < ma; ++x)
                        deliver(ia[x], static_cast<const int32_t*>(js + g * kPackedColumns),
                                static_cast<const double*>(out + x * kPackedColumns), width);
                }
                ma = 0;
                return;
            }
            // Long dots a length block at a time, the tile's rows over the
            // block staying in the cache while every group goes by them;
            // each chain is taken up where the block before left it, and
            // the last block's end goes to the dots' places where they
            // have them.
            for (int32_t g = 0; g * kPackedColumns < count; ++g)
                place(g, std::min(kPackedColumns, count - g * kPackedColumns));
            for (int32_t k0 = 0; k0 < n; k0 += kDotLengthBlock) {
                const int32_t len = std::min(kDotLengthBlock, n - k0);
                const bool last = k0 + len == n;
                const double* seg[kPackedTileRows];
                for (int32_t x = 0; x < ma; ++x)
                    seg[x] = pa[x] + k0;
                for (int32_t g = 0; g * kPackedColumns < count; ++g) {
                    const int32_t width = std::min(kPackedColumns, count - g * kPackedColumns);
                    const double* const group = columns + int64_t(g) * kPackedColumns * n + int64_t(k0) * kPackedColumns;
                    double* const at = sums + g * kPackedColumns;
                    if (last && placed[g])
                        AddNegatedPackedDotsToRows(seg, ma, group, width, len, rows[g], k0 == 0 ? nullptr : at,
                                                   kPackedBlockColumns);
                    else if (k0 == 0)
                        NegatedPackedDots(seg, ma, group, width, len, at, kPackedBlockColumns);
                    else
                        ContinueNegatedPackedDots(seg, ma, group, width, len, at, kPackedBlockColumns);
                }
            }
            for (int32_t g = 0; g * kPackedColumns < count; ++g) {
                const int32_t width = std::min(kPackedColumns, count - g * kPackedColumns);
                if (placed[g])
                    continue;
                for (int32_t x = 0; x < ma; ++x)
                    deliver(ia[x], static_cast<const int32_t*>(js + g * kPackedColumns),
                            static_cast<const double*>(sums + x * kPackedBlockColumns + g * kPackedColumns), width);
            }
            ma = 0;
        };
        for (int32_t i = aBegin; i < aEnd; ++i) {
            if (const double* p = rowA(i)) {
                ia[ma] = i;
                pa[ma] = p;
                if (++ma == kPackedTileRows)
                    flush();
            }
        }
        if (ma > 0)
            flush();
    }
    return true;
}

// True when DotPairs of build B runs packed on this processor.
template <class B>
bool DotPairsArePacked() noexcept
{
    if constexpr (B::kPad == 4) {
        static const bool packed = IsPackedDotsUsable();
        return packed;
    } else {
        return false;
    }
}

// `prepacked` (from PackDotColumnSet, only where DotPairsArePacked) spares
// the packing of a column set many calls share.
// `target` (DotPairsPacked) spares the packed tiles the round trip through
// deliver where its dots go to consecutive entries.
template <class B, class RowA, class EndB, class RowB, class Deliver, class Target = DeliverOnly>
void DotPairs(int32_t aBegin, int32_t aEnd, RowA&& rowA, int32_t bBegin, EndB&& bEnd, RowB&& rowB, int32_t n,
              Deliver&& deliver, PackedColumns prepacked = {}, const Target& target = {}) noexcept
{
    if (DotPairsArePacked<B>() &&
        DotPairsPacked(aBegin, aEnd, rowA, bBegin, bEnd, rowB, n, deliver, prepacked, target))
        return;
    DotPairsTiled<B>(aBegin, aEnd, rowA, bBegin, bEnd, rowB, n, deliver);
}

// row[js[k]] += v[k] for k < count (js ascending), a run of consecutive
// columns in one vector loop.
inline void AddAtColumns(double* row, const int32_t* js, const double* v, int32_t count) noexcept
{
    if (count > 0 && js[count - 1] - js[0] == count - 1) {
        // Two at a time by hand: the build's optimiser leaves such a loop
        // scalar. Each entry is the same one addition either way.
        double* const at = row + js[0];
        int32_t k = 0;
        for (; k + 2 <= count; k += 2)
            _mm_storeu_pd(at + k, _mm_add_pd(_mm_loadu_pd(at + k), _mm_loadu_pd(v + k)));
        if (k < count)
            at[k] += v[k];
        return;
    }
    for (int32_t k = 0; k < count; ++k)
        row[js[k]] += v[k];
}

// How many of the ascending js[0..count) are at most last.
inline int32_t CountUpTo(const int32_t* js, int32_t count, int32_t last) noexcept
{
    while (count > 0 && js[count - 1] > last)
        --count;
    return count;
}
