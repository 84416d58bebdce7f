/*
 * Compares and takes magnitudes at fixed widths; Fine128Greater forms a - b first, so operands of
 * opposite sign near the width's limits throw instead of comparing.
 */
#include "geometry/FineVec3.h"

namespace KVG {

bool Fine128Equal(const Fine128& a, const Fine128& b)
{
    return FineEqual(a, b);
}

bool Fine4896Equal(const FineInt<153>& a, const FineInt<153>& b)
{
    return FineEqual(a, b);
}

bool Fine128Greater(const Fine128& a, const Fine128& b)
{
    return FineDifference(a, b).IsPositive();
}

Fine128& Fine128Abs(Fine128& out, const Fine128& a)
{
    out = FineMagnitude(a);
    return out;
}

Fine192& Fine192Abs(Fine192& out, const Fine192& a)
{
    out = FineMagnitude(a);
    return out;
}

} // namespace KVG
