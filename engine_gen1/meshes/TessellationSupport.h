// What the quad and the volume tessellations of a fitted surface both use:
// working blocks that free themselves, checked sizes, and the quadratic
// B-spline's weights and slopes at a cell-local coordinate.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "base/Owned.h"

namespace KVG::TessellationSupport {

template <class T>
using Block = KVS::OwnedBlock<T>;

template <class T>
Block<T> Repeated(int32_t n, const T& value)
{
    return Block<T>::Adopt(KVS::AllocRepeated<T>(n, value));
}

using KVS::CheckedAdd;
using KVS::CheckedMul;

inline void QuadraticWeights(double t, double w[3]) noexcept
{
    w[0] = (1.0 - t) * (1.0 - t) / 2.0;
    w[1] = 0.5 + t - t * t;
    w[2] = t * t / 2.0;
}

inline void QuadraticSlopes(double t, double w[3]) noexcept
{
    w[0] = t - 1.0;
    w[1] = 1.0 - 2.0 * t;
    w[2] = t;
}

// Σ_r Σ_c wy[r]·wx[c]·coef[3r + c].
inline double Evaluate(const double coef[9], const double wy[3], const double wx[3]) noexcept
{
    double sum = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            sum += wy[r] * wx[c] * coef[3 * r + c];
    return sum;
}

} // namespace KVG::TessellationSupport
