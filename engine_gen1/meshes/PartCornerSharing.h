// The sub-cell corners a part of a cut cell shares with the parts numbered
// before it: across the lower-left, lower, lower-right and left neighbours
// where the coefficient stencils continue, and with the earlier parts of its
// own cell where the stencils share a corner or an edge. The quad and the
// volume tessellations number their corners the same way; they differ only
// in what one copy moves (one corner, or a corner on every level).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/meshes/CellPartStencils.h"

namespace KVG {

// Part p of grid cell (row, col) on a × a sub-cells; lower / left / right say
// whether the neighbours below, left and right lie in the window;
// cellParts(r, c) gives a cell's part range; copy(u, i, j, p, i2, j2) makes
// corner (i2, j2) of part p the same as corner (i, j) of part u.
template <class CellParts, class Copy>
void ShareSubCellCorners(const FaultCellPieces& pieces, int32_t p, int32_t row, int32_t col, bool lower, bool left,
                         bool right, int32_t a, const CellParts& cellParts, const Copy& copy)
{
    auto each = [&](int32_t r, int32_t c, auto&& f) {
        const KVS::IntPair parts = cellParts(r, c);
        for (int32_t u = parts.first; u < parts.second; ++u)
            f(u);
    };
    if (lower && left)
        each(row - 1, col - 1, [&](int32_t u) {
            if (StencilContinuesLowerLeft(pieces, p, u))
                copy(u, a, a, p, 0, 0);
        });
    if (lower)
        each(row - 1, col, [&](int32_t u) {
            if (StencilContinuesBelow(pieces, p, u))
                for (int32_t l = 0; l <= a; ++l)
                    copy(u, a, l, p, 0, l);
        });
    if (lower && right)
        each(row - 1, col + 1, [&](int32_t u) {
            if (StencilContinuesLowerRight(pieces, p, u))
                copy(u, a, 0, p, 0, a);
        });
    if (left)
        each(row, col - 1, [&](int32_t u) {
            if (StencilContinuesLeft(pieces, p, u))
                for (int32_t l = 0; l <= a; ++l)
                    copy(u, l, a, p, l, 0);
        });
    for (int32_t u = cellParts(row, col).first; u < p; ++u) {
        if (StencilSharesLowerLeftCorner(pieces, p, u))
            copy(u, 0, 0, p, 0, 0);
        if (StencilSharesLowerRightCorner(pieces, p, u))
            copy(u, 0, a, p, 0, a);
        if (StencilSharesUpperLeftCorner(pieces, p, u))
            copy(u, a, 0, p, a, 0);
        if (StencilSharesUpperRightCorner(pieces, p, u))
            copy(u, a, a, p, a, a);
        for (int32_t t = 0; t <= a; ++t) {
            if (StencilSharesBottomEdge(pieces, p, u))
                copy(u, 0, t, p, 0, t);
            if (StencilSharesTopEdge(pieces, p, u))
                copy(u, a, t, p, a, t);
            if (StencilSharesLeftEdge(pieces, p, u))
                copy(u, t, 0, p, t, 0);
            if (StencilSharesRightEdge(pieces, p, u))
                copy(u, t, a, p, t, a);
        }
    }
}

} // namespace KVG
