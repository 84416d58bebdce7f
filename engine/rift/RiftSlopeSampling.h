// The slope of a solved rifted relief at the centre of every sub-cell of
// ratio a, scaled: the slope grid that an attribute property's fit follows
// in its anisotropic smoothing. Each centre takes the coefficients of the
// piece that holds it, so a step across a rift never shows in a slope.
//
// Entry [a (i - lo.row) + k][a (j - lo.col) + m] holds sub-cell (k, m) of
// cell (i, j): (gx s, gy s), the world gradient. The float members round gx
// and gy to float and scale in float.
#pragma once

#include <cstdint>

#include "engine/spline/SlopeSampling.h"
#include "engine/rift/RiftFieldContext.h"

// `out` is freed first and left empty on a failure. KVS::EInternal for a
// ratio outside IsSubcellGridRatio (before anything is allocated) and for a
// centre of a cut cell that no piece holds; KVS::EOverflow for a table
// beyond int32; KVG::EFineOverflow from the exact test; KVS::EOutOfMemory.
template <int K, class Real>
Table2D<SlopePair<Real>>& SampleRiftField(const RiftFieldContextT<K, Real>& relief, Table2D<SlopePair<Real>>& out,
                                          int32_t a, Real s);

inline constexpr auto& SampleRiftFieldQuadF = SampleRiftField<3, float>;
inline constexpr auto& SampleRiftFieldQuadD = SampleRiftField<3, double>;
inline constexpr auto& SampleRiftFieldCubicF = SampleRiftField<4, float>;
inline constexpr auto& SampleRiftFieldCubicD = SampleRiftField<4, double>;
