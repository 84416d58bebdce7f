// The constraint-row adders of FieldConstraintRow.h by the spline order and the
// coefficient precision of the system they add to, for the templates of the
// assembly; each named adder refuses a system of another kind.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/solver/ConstraintRow.h"
#include "engine/field2d/FieldSystem2D.h"

namespace RowAddersDetail {

// Quad F, Quad D, Cubic F, Cubic D.
constexpr int Kind(int32_t order, bool isFloat) noexcept { return (order == 3 ? 0 : 2) + (isFloat ? 0 : 1); }
template <int Order, class Real>
constexpr int kKind = Kind(Order, std::is_same_v<Real, float>);

inline constexpr decltype(&AddGridRowQuadF) kGridRows[4] = {AddGridRowQuadF, AddGridRowQuadD, AddGridRowCubicF,
                                                            AddGridRowCubicD};
inline constexpr decltype(&AddPointRowQuadF) kPointRows[4] = {AddPointRowQuadF, AddPointRowQuadD,
                                                              AddPointRowCubicF, AddPointRowCubicD};

} // namespace RowAddersDetail

template <int Order, class Real>
int32_t AddGridRow(FieldSystem2D& system, int32_t g, CellPair start, const Table2D<double>& grid, double blockValue,
                   double value)
{
    static_assert(Order == 3 || Order == 4);
    return RowAddersDetail::kGridRows[RowAddersDetail::kKind<Order, Real>](system, g, start, grid, blockValue, value);
}

template <int Order, class Real>
int32_t AddPointRow(FieldSystem2D& system, int32_t g, CellPair corner, const double* weights, double blockValue,
                    double value)
{
    static_assert(Order == 3 || Order == 4);
    return RowAddersDetail::kPointRows[RowAddersDetail::kKind<Order, Real>](system, g, corner, weights, blockValue,
                                                                            value);
}

// A point row of the system's own order and coefficient precision.
inline int32_t AddPointRowOfSystem(FieldSystem2D& system, int32_t g, CellPair corner, const double* weights,
                                   double blockValue, double value)
{
    const BandMatrix2D& band = system.band;
    const int kind = RowAddersDetail::Kind(band.order, band.knownCoefficients.As<float>() != nullptr);
    return RowAddersDetail::kPointRows[kind](system, g, corner, weights, blockValue, value);
}
