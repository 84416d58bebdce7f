// Lowest terms of a homogeneous exact 3D point (X, Y, Z; W), shared by every
// point width. Equality of reduced points with W >= 0 is then equality of
// their stored components, so no caller ever cross-multiplies to compare.
#pragma once

#include "base/FineInt.h"

namespace KVG {

// Divides X, Y, Z (N halves) and W (WN halves, WN <= N) by the greatest
// common divisor of |X|, |Y|, |Z| and W. The divisor is found by repeated
// remainders on the smallest working value, zeros first replaced by the
// first non-zero value so that no remainder is ever taken by zero.
// KVS::EDivisionByZero for the all-zero point; KVG::EFineOverflow when a
// numerator is the most negative N-half value; KVS::ERange for W < 0 (the
// search assumes non-negative values and would never end on a negative W).
// The point is unchanged when it throws.
template <uint32_t N, uint32_t WN>
void ReduceHomogeneous(FineInt<N>& X, FineInt<N>& Y, FineInt<N>& Z, FineInt<WN>& W)
{
    static_assert(WN <= N, "the weight is never wider than the numerators");
    if (W.IsNegative())
        throw KVS::ERange();
    FineInt<N> v[4] = {FineMagnitude(X), FineMagnitude(Y), FineMagnitude(Z), FineWidened<N>(W)};
    int first = 0;
    while (first < 4 && v[first].IsZero())
        ++first;
    if (first == 4)
        throw KVS::EDivisionByZero();
    for (FineInt<N>& value : v) {
        if (value.IsZero())
            value = v[first];
    }

    const auto notAbove = [](const FineInt<N>& a, const FineInt<N>& b) { return !FineDifference(a, b).IsPositive(); };
    for (;;) {
        if (FineEqual(v[0], v[1]) && FineEqual(v[1], v[2]) && FineEqual(v[2], v[3]))
            break;
        int m;
        if (notAbove(v[0], v[1]) && notAbove(v[0], v[2]) && notAbove(v[0], v[3]))
            m = 0;
        else if (notAbove(v[1], v[2]) && notAbove(v[1], v[3]))
            m = 1;
        else if (FineDifference(v[2], v[3]).IsPositive())
            m = 3;
        else
            m = 2;
        for (int k = 0; k < 4; ++k) {
            if (k == m)
                continue;
            const FineInt<N> r = FineRemainder(v[k], v[m]);
            v[k] = r.IsZero() ? v[m] : r;
        }
    }

    const FineInt<N>& g = v[0];
    if (FineDifference(g, FineInt<N>::FromInt32(1)).IsZero())
        return;
    X = FineQuotient(X, g);
    Y = FineQuotient(Y, g);
    Z = FineQuotient(Z, g);
    W = FineQuotient(W, g);
}

} // namespace KVG
