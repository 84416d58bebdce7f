// Tabulated uniform B-spline weights for the regular sample patterns of a cell.
//
// A sampler that visits many points at the same positions inside every cell
// builds one table per axis before its workers start and forms each point as a
// tensor product of two table rows with a coefficient block, so no polynomial is
// evaluated per point. Row r of a table holds the `order` weights (or d/dt
// weights, per cell unit) of the cell's acting coefficients at sample r; entry 0
// belongs to the basis function whose support ends with the cell.
#pragma once

#include <cstdint>

#include "base/Array.h"

// Weights of one cell-local coordinate t; the single-point evaluators use the
// same formulas, so a table row and a point evaluation agree bit for bit.
namespace BSplineWeights {

inline void QuadValues(double t, double w[3]) noexcept
{
    const double t2 = t * t;
    w[0] = (0.5 - t) + t2 * 0.5;
    w[1] = (t + 0.5) - t2;
    w[2] = t2 * 0.5;
}

inline void QuadSlopes(double t, double w[3]) noexcept
{
    w[0] = t - 1.0;
    w[1] = 1.0 - 2.0 * t;
    w[2] = t;
}

inline void CubicValues(double t, double w[4]) noexcept
{
    constexpr double kSixth = 1.0 / 6.0;
    constexpr double kTwoThirds = 2.0 / 3.0;
    constexpr double kThird = 1.0 / 3.0;
    const double h = t / 2.0;
    const double s = t * t;
    const double g = s * h;
    const double e = g * kThird;
    w[0] = ((kSixth - h) + s / 2.0) - e;
    w[1] = (kTwoThirds - s) + g;
    w[2] = ((s / 2.0 + h) + kSixth) - g;
    w[3] = e;
}

inline void CubicSlopes(double t, double w[4]) noexcept
{
    const double b = t * t / 2.0;
    w[0] = (t - 0.5) - b;
    w[1] = 3.0 * b - 2.0 * t;
    w[2] = (t + 0.5) - 3.0 * b;
    w[3] = b;
}

// The same for an order N (3 quadratic, 4 cubic) known at compile time.
template <int N>
void Values(double t, double w[N]) noexcept
{
    static_assert(N == 3 || N == 4);
    if constexpr (N == 3)
        QuadValues(t, w);
    else
        CubicValues(t, w);
}

template <int N>
void Slopes(double t, double w[N]) noexcept
{
    static_assert(N == 3 || N == 4);
    if constexpr (N == 3)
        QuadSlopes(t, w);
    else
        CubicSlopes(t, w);
}

} // namespace BSplineWeights

// An Array of doubles: `count` = order x samples. Owns its buffer; a local of the
// operation that samples, so it frees itself however that operation ends.
struct BasisTable : KVS::Array<double> {
    // The Array is not copied out of it (base/Array.h, RecordOwner).
    using OwnsRecordBlocks = void;

    BasisTable() = default;
    BasisTable(const BasisTable&) = delete;
    BasisTable& operator=(const BasisTable&) = delete;
    ~BasisTable() { KVS::MemFree(items); }

    // The `order` weights of sample `row`.
    const double* Row(int32_t row, int32_t order) const noexcept { return items + static_cast<int64_t>(row) * order; }

    // Each builder replaces the content for the sub-cell ratio a. Nodes are the
    // a + 1 positions i / a (both cell edges), centres the a positions
    // (2i + 1) / (2a). The old buffer is released first; a ratio below 1 (which
    // would divide by zero or give a negative length) throws KVS::ERange and
    // allocation failure KVS::EOutOfMemory, both leaving the table empty.
    static void QuadValuesAtNodes(BasisTable& table, int32_t a);     // 3a + 3 entries
    static void QuadSlopesAtNodes(BasisTable& table, int32_t a);     // 3a + 3
    static void QuadValuesAtCentres(BasisTable& table, int32_t a);   // 3a
    static void QuadSlopesAtCentres(BasisTable& table, int32_t a);   // 3a
    static void CubicValuesAtNodes(BasisTable& table, int32_t a);    // 4a + 4
    static void CubicSlopesAtNodes(BasisTable& table, int32_t a);    // 4a + 4
    static void CubicValuesAtCentres(BasisTable& table, int32_t a);  // 4a
    static void CubicSlopesAtCentres(BasisTable& table, int32_t a);  // 4a
};

