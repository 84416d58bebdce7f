/*
 * Compares the nine-number stencils of two cell parts and gathers the coefficients they point to.
 * One template loop does all the comparing; each named test only picks a block of A and the shift
 * that leads to the matching entries of B. For a neighbouring cell the shift is one row, one
 * column or both, since the stencils of adjacent cells overlap there; for two parts of one cell it
 * is zero.
 */
#include "engine_gen1/meshes/CellPartStencils.h"

namespace KVG {

namespace {

// S_A[r][c] against S_B[r + dr][c + dc] over rows r0 .. r1 and columns
// c0 .. c1 of A, rows first.
template <bool Ordered>
bool Compare(const FaultCellPieces& pieces, int32_t a, int32_t b, int r0, int r1, int c0, int c1, int dr,
             int dc) noexcept
{
    const int32_t* A = PartStencil(pieces, a);
    const int32_t* B = PartStencil(pieces, b);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            // The ranges must keep r + dr and c + dc within 0 .. 2, or the read leaves B's nine
            // numbers. For the cell above, rows 1 and 2 of A meet rows 0 and 1 of B, so A[3] is
            // compared with B[0].
            const int32_t x = A[3 * r + c], y = B[3 * (r + dr) + c + dc];
            if (Ordered ? x < y : x != y)
                return false;
        }
    return true;
}

constexpr auto Equal = Compare<false>;
// Every entry has to pass, and equal numbers do. Two parts may therefore fail both ways: entries 1
// and 5 against 2 and 4 are ordered in neither direction.
constexpr auto NotBelow = Compare<true>;

} // namespace

bool StencilContinuesAbove(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 1, 2, 0, 2, -1, 0); }
bool StencilContinuesBelow(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 1, 0, 2, 1, 0); }
bool StencilContinuesLeft(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 2, 0, 1, 0, 1); }
bool StencilContinuesRight(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 2, 1, 2, 0, -1); }
bool StencilContinuesLowerLeft(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 1, 0, 1, 1, 1); }
bool StencilContinuesLowerRight(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 1, 1, 2, 1, -1); }

bool StencilSharesLowerLeftCorner(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 1, 0, 1, 0, 0); }
bool StencilSharesLowerRightCorner(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 1, 1, 2, 0, 0); }
bool StencilSharesUpperLeftCorner(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 1, 2, 0, 1, 0, 0); }
bool StencilSharesUpperRightCorner(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 1, 2, 1, 2, 0, 0); }
bool StencilSharesBottomEdge(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 1, 0, 2, 0, 0); }
bool StencilSharesTopEdge(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 1, 2, 0, 2, 0, 0); }
bool StencilSharesLeftEdge(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 2, 0, 1, 0, 0); }
bool StencilSharesRightEdge(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return Equal(p, a, b, 0, 2, 1, 2, 0, 0); }

bool StencilSharesAnyCorner(const FaultCellPieces& p, int32_t a, int32_t b) noexcept
{
    // A shared edge contains two shared corner blocks, so parts that share an edge pass here as
    // well.
    return StencilSharesLowerLeftCorner(p, a, b) || StencilSharesLowerRightCorner(p, a, b) ||
           StencilSharesUpperLeftCorner(p, a, b) || StencilSharesUpperRightCorner(p, a, b);
}

bool StencilNotBelowAbove(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return NotBelow(p, a, b, 1, 2, 0, 2, -1, 0); }
bool StencilNotBelowBelow(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return NotBelow(p, a, b, 0, 1, 0, 2, 1, 0); }
bool StencilNotBelowLeft(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return NotBelow(p, a, b, 0, 2, 0, 1, 0, 1); }
bool StencilNotBelowRight(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return NotBelow(p, a, b, 0, 2, 1, 2, 0, -1); }
bool StencilNotBelowSame(const FaultCellPieces& p, int32_t a, int32_t b) noexcept { return NotBelow(p, a, b, 0, 2, 0, 2, 0, 0); }

void GatherPartCoefficients(const FaultCellPieces& pieces, const float* coefficients, double values[9],
                            int32_t part) noexcept
{
    // The nine numbers index the whole coefficient array, so the pointer must be to its start, not
    // to the cell's own coefficients.
    const int32_t* S = PartStencil(pieces, part);
    for (int k = 0; k < 9; ++k)
        values[k] = coefficients[S[k]];
}

} // namespace KVG
