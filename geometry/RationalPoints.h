// Homogeneous exact 3D points (X/W, Y/W, Z/W) at the widths the exact
// constructions produce. Every constructed point has W >= 0 and is in lowest
// terms, so two points are the same exactly when their stored components are.
#pragma once

#include <cstdint>

#include "base/FineKernels.h"
#include "base/FineReduce.h"

namespace KVG {

template <uint32_t N, uint32_t WN>
struct HomogeneousPoint3 {
    static_assert(WN + 1 == N, "the weight is one half narrower than the numerators");
    FineInt<N> X;
    FineInt<N> Y;
    FineInt<N> Z;
    FineInt<WN> W;

    bool operator==(const HomogeneousPoint3&) const = default;

    // Lowest terms in place (ReduceHomogeneous): KVS::EDivisionByZero for the
    // all-zero point, KVG::EFineOverflow for a most negative numerator,
    // KVS::ERange for a negative W. Unchanged when it throws.
    void Reduce() { ReduceHomogeneous(X, Y, Z, W); }

    // A point from three numerators over a denominator of either sign: W > 0
    // afterwards (or W = 0 for a direction), in lowest terms.
    static HomogeneousPoint3 Make(const FineInt<N>& x, const FineInt<N>& y, const FineInt<N>& z,
                                  const FineInt<WN>& w)
    {
        HomogeneousPoint3 p;
        if (w.IsNegative()) {
            p.Z = FineNegated(z);
            p.Y = FineNegated(y);
            p.X = FineNegated(x);
        } else {
            p.X = x;
            p.Y = y;
            p.Z = z;
        }
        p.W = FineMagnitude(w);
        p.Reduce();
        return p;
    }

    // (p.x, p.y, p.z, 1): already in lowest terms.
    static HomogeneousPoint3 FromIntPoint(const IntPoint3& p)
    {
        return HomogeneousPoint3{FineInt<N>::FromInt32(p.x), FineInt<N>::FromInt32(p.y), FineInt<N>::FromInt32(p.z),
                                 FineInt<WN>::FromInt32(1)};
    }
};

using RationalPoint3N96 = HomogeneousPoint3<3, 2>;
using RationalPoint3N128 = HomogeneousPoint3<4, 3>;
using RationalPoint3 = HomogeneousPoint3<5, 4>;

} // namespace KVG
