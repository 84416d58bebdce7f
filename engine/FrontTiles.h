// Sets of dots between the rows of the fronts, formed in register tiles
// (B::DotTile, kTileRows x kTileColumns at a time) and in cache blocks: rows
// of the first set kDotRowBlock at a time, of the second kDotColumnBlock at a
// time, the dots kDotSegment elements at a time, so the operands of a block
// stay in the second-level cache. Each dot is the sum of its segments' tile
// dots, added to it in order, whatever the shape of the tiles and blocks, so
// a caller that cuts its rows among workers gets the same bits as one that
// forms them all at once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/PackedDots.h"
#include "engine/VectorKernels.h"

constexpr int32_t kDotRowBlock = 48;
constexpr int32_t kDotColumnBlock = 64;
constexpr int32_t kDotSegment = 256;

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

// The packed form of DotPairs below: the rows of the second set packed
// kPackedBlockColumns at a time, a segment at a time, and the rows of the
// first set brought against them kPackedTileRows at a time.
constexpr int32_t kPackedBlockGroups = 16;
constexpr int32_t kPackedBlockColumns = kPackedBlockGroups * kPackedColumns;

struct PackedDotScratch {
    alignas(64) double columns[kPackedBlockColumns * kPackedSegment];
};

// The calling thread's scratch, made on its first use and freed when the
// thread ends; null when there is no memory for it.
PackedDotScratch* ThreadPackedDotScratch() noexcept;

// Columns packed ahead by their owner (PackDotColumnSet), for a set that
// many calls bring rows against: segment after segment, segmentStride apart.
struct PrepackedColumns {
    const double* data = nullptr;
    int64_t segmentStride = 0;
};

// The doubles PackDotColumnSet needs for `count` columns over n elements.
inline int64_t PackedColumnSetStride(int32_t count) noexcept
{
    return int64_t((count + kPackedColumns - 1) / kPackedColumns) * kPackedColumns * kPackedSegment;
}
inline int64_t PackedColumnSetSize(int32_t count, int32_t n) noexcept
{
    return PackedColumnSetStride(count) * ((n + kPackedSegment - 1) / kPackedSegment);
}

// Packs the present rows (rowB(j), null when absent) of [bBegin, bEnd),
// at most kPackedBlockColumns of them, over n elements into dst
// (PackedColumnSetSize doubles), as DotPairsPacked packs them.
template <class RowB>
PrepackedColumns PackDotColumnSet(int32_t bBegin, int32_t bEnd, RowB&& rowB, int32_t n, double* dst) noexcept
{
    const double* pb[kPackedBlockColumns];
    int32_t nb = 0;
    for (int32_t j = bBegin; j < bEnd && nb < kPackedBlockColumns; ++j)
        if (const double* p = rowB(j))
            pb[nb++] = p;
    const PrepackedColumns set{dst, PackedColumnSetStride(nb)};
    for (int32_t k0 = 0; k0 < n; k0 += kPackedSegment) {
        const int32_t len = std::min(kPackedSegment, n - k0);
        double* const segment = dst + set.segmentStride * (k0 / kPackedSegment);
        for (int32_t g = 0; g * kPackedColumns < nb; ++g) {
            const double* seg[kPackedColumns];
            const int32_t count = std::min(kPackedColumns, nb - g * kPackedColumns);
            for (int32_t c = 0; c < count; ++c)
                seg[c] = pb[g * kPackedColumns + c] + k0;
            PackDotColumns(seg, count, len, segment + g * kPackedColumns * kPackedSegment);
        }
    }
    return set;
}

// With `prepacked`, [bBegin, bEnd(aEnd - 1)) must lie within the set that
// was packed, from the same bBegin.
template <class RowA, class EndB, class RowB, class Deliver>
void DotPairsPacked(int32_t aBegin, int32_t aEnd, RowA&& rowA, int32_t bBegin, EndB&& bEnd, RowB&& rowB, int32_t n,
                    Deliver&& deliver, PackedDotScratch& s, PrepackedColumns prepacked = {}) noexcept
{
    if (aBegin >= aEnd)
        return;
    const int32_t bLast = bEnd(aEnd - 1);
    int32_t js[kPackedBlockColumns];
    const double* pb[kPackedBlockColumns];
    int32_t ia[kPackedTileRows];
    const double* pa[kPackedTileRows];
    alignas(64) double out[kPackedTileRows * kPackedColumns];
    for (int32_t b0 = bBegin; b0 < bLast; b0 += kPackedBlockColumns) {
        const int32_t b1 = std::min(bLast, b0 + kPackedBlockColumns);
        int32_t nb = 0;
        for (int32_t j = b0; j < b1; ++j)
            if (const double* p = rowB(j)) {
                js[nb] = j;
                pb[nb++] = p;
            }
        if (nb == 0)
            continue;
        for (int32_t k0 = 0; k0 < n; k0 += kPackedSegment) {
            const int32_t len = std::min(kPackedSegment, n - k0);
            const double* columns = s.columns;
            if (prepacked.data) {
                columns = prepacked.data + prepacked.segmentStride * (k0 / kPackedSegment);
            } else {
                for (int32_t g = 0; g * kPackedColumns < nb; ++g) {
                    const double* seg[kPackedColumns];
                    const int32_t count = std::min(kPackedColumns, nb - g * kPackedColumns);
                    for (int32_t c = 0; c < count; ++c)
                        seg[c] = pb[g * kPackedColumns + c] + k0;
                    PackDotColumns(seg, count, len, s.columns + g * kPackedColumns * kPackedSegment);
                }
            }
            int32_t ma = 0;
            const auto flush = [&] {
                const int32_t end = std::min(b1, bEnd(ia[ma - 1]));
                int32_t count = nb;
                while (count > 0 && js[count - 1] >= end)
                    --count;
                for (int32_t g = 0; g * kPackedColumns < count; ++g) {
                    const int32_t width = std::min(kPackedColumns, count - g * kPackedColumns);
                    NegatedPackedDots(pa, ma, columns + g * kPackedColumns * kPackedSegment, width, len, out,
                                      kPackedColumns);
                    for (int32_t x = 0; x < ma; ++x)
                        deliver(ia[x], static_cast<const int32_t*>(js + g * kPackedColumns),
                                static_cast<const double*>(out + x * kPackedColumns), width);
                }
                ma = 0;
            };
            for (int32_t i = aBegin; i < aEnd; ++i) {
                if (const double* p = rowA(i)) {
                    ia[ma] = i;
                    pa[ma] = p + k0;
                    if (++ma == kPackedTileRows)
                        flush();
                }
            }
            if (ma > 0)
                flush();
        }
    }
}

// For every present row i in [aBegin, aEnd) (rowA(i), null when absent) and
// every present row j in [bBegin, bEnd(i')) (rowB(j)), where i' is the last
// present row of i's tile, the dot -(rowA(i) . rowB(j)) over n elements,
// handed over a segment (or less) at a time: deliver(i, js, values, count)
// with rows js[k] in ascending order and their dots values[k], to be added
// up; each dot's parts come in the order of its elements. bEnd must not
// decrease with its argument: i' + 1 gives a triangle (pairs with j > i are
// handed over too and must be dropped by deliver); a constant gives a
// rectangle. The AVX build forms them packed where the processor allows
// (the same bits however the rows are cut), the SSE2 build in its tiles.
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
template <class B, class RowA, class EndB, class RowB, class Deliver>
void DotPairs(int32_t aBegin, int32_t aEnd, RowA&& rowA, int32_t bBegin, EndB&& bEnd, RowB&& rowB, int32_t n,
              Deliver&& deliver, PrepackedColumns prepacked = {}) noexcept
{
    if (DotPairsArePacked<B>())
        if (PackedDotScratch* s = ThreadPackedDotScratch()) {
            DotPairsPacked(aBegin, aEnd, rowA, bBegin, bEnd, rowB, n, deliver, *s, prepacked);
            return;
        }
    DotPairsTiled<B>(aBegin, aEnd, rowA, bBegin, bEnd, rowB, n, deliver);
}

// row[js[k]] += v[k] for k < count (js ascending), a run of consecutive
// columns in one vector loop.
inline void AddAtColumns(double* row, const int32_t* js, const double* v, int32_t count) noexcept
{
    if (count > 0 && js[count - 1] - js[0] == count - 1) {
        double* const at = row + js[0];
        for (int32_t k = 0; k < count; ++k)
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
