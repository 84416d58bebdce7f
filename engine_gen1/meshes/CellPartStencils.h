// Whether two cell parts of a fault-cut surface carry the same field along a
// shared cell edge or at a shared corner. A part's nine virtual coefficient
// numbers form its stencil S[r][c] (r along the rows, fine y; c along the
// columns, fine x); along an edge of the cell the field depends only on the
// two stencil rows or columns next to it, at a corner only on the 2 × 2
// block there, so two parts continue into each other exactly where those
// numbers are equal. The ordering tests compare the numbers as signed ints;
// the mesh uses them to tell the two sides of a fault apart.
//
// Every test takes part A first and part B second, stops at the first entry
// that fails and checks nothing: part numbers are trusted.
#pragma once

#include <cstdint>

#include "engine_gen1/faults/CellPieces.h"

namespace KVG {

// The stencil of a part: nine numbers, S[r][c] at 3·r + c.
inline const int32_t* PartStencil(const FaultCellPieces& pieces, int32_t part) noexcept
{
    return pieces.partCoefficients.items + pieces.partCoefficients.groups[part].first;
}

// B in the named neighbouring cell of A's cell.
bool StencilContinuesAbove(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilContinuesBelow(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilContinuesLeft(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilContinuesRight(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilContinuesLowerLeft(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilContinuesLowerRight(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;

// Two parts of one cell.
bool StencilSharesLowerLeftCorner(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilSharesLowerRightCorner(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilSharesUpperLeftCorner(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilSharesUpperRightCorner(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilSharesBottomEdge(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilSharesTopEdge(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilSharesLeftEdge(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilSharesRightEdge(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilSharesAnyCorner(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;

// A's numbers not below B's over the blocks of the continuity tests.
bool StencilNotBelowAbove(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilNotBelowBelow(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilNotBelowLeft(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilNotBelowRight(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;
bool StencilNotBelowSame(const FaultCellPieces& pieces, int32_t a, int32_t b) noexcept;

// values[3·r + c] = coefficients[S[r][c]] widened to double; the numbers
// are absolute indices into the coefficients, not checked.
void GatherPartCoefficients(const FaultCellPieces& pieces, const float* coefficients, double values[9],
                            int32_t part) noexcept;

// The piece list of a part with the links among its own pieces is
// PartLinkPairs (engine_gen1/faults/SharedFaultOps.h).

} // namespace KVG
