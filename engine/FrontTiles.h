// Sets of dots between the rows of the fronts, formed in register tiles
// (B::DotTile, kTileRows x kTileColumns at a time). Each dot is the same sum
// however the rows fall into tiles, so a caller that cuts its rows among
// workers gets the same bits as one that forms them all at once.
#pragma once

#include <cstdint>

#include "engine/VectorKernels.h"

// For every present row i in [aBegin, aEnd) (rowA(i), null when absent) and
// every present row j in [bBegin, bEnd(i')) (rowB(j)), where i' is the last
// row of i's tile, the dot -(rowA(i) . rowB(j)) over n elements, handed
// over a row at a time: deliver(i, js, values, count) with the rows js[k]
// and their dots values[k]. bEnd(i') = i' + 1 gives a triangle (pairs with
// j > i are handed over too and must be dropped by deliver); a constant
// gives a rectangle.
template <class B, class RowA, class EndB, class RowB, class Deliver>
void DotPairs(int32_t aBegin, int32_t aEnd, RowA&& rowA, int32_t bBegin, EndB&& bEnd, RowB&& rowB, int32_t n,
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
