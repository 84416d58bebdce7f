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
// present row of i's tile, the dot -(rowA(i) . rowB(j)) over n elements,
// handed over a segment at a time: deliver(i, js, values, count) with the
// rows js[k] and their segment's dots values[k], to be added up. bEnd must
// not decrease with its argument: i' + 1 gives a triangle (pairs with j > i
// are handed over too and must be dropped by deliver); a constant gives a
// rectangle.
template <class B, class RowA, class EndB, class RowB, class Deliver>
void DotPairs(int32_t aBegin, int32_t aEnd, RowA&& rowA, int32_t bBegin, EndB&& bEnd, RowB&& rowB, int32_t n,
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
