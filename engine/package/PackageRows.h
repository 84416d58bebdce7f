// The rows of a package level: a stencil row per exactly fitted value point
// (the K x K sites of its cell, one surface) and the one- and two-term rows
// of the active non-crossing limits. A term whose site lies outside the band
// window is folded into the value with the surface's known coefficient when
// the row is made, so the solver only ever sees unknowns.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/package/PackageBandMatrix.h"
#include "engine/package/PackageSolverInterface.h"

namespace PackageRowDetail {
// The coefficient kept for a term: c inside the window; outside 0, and the
// value loses c times the known coefficient.
template <int K, class Real>
double Fold(const PackageBandMatrixT<K, Real>& band, const PackageUnknown& u, double c, double& value)
{
    if (band.Inside(u.i, u.j))
        return c;
    value -= c * band.Known(u.layer, u.i, u.j, u.sheet);
    return 0.0;
}
} // namespace PackageRowDetail

// Entry (di, dj) of the cell from anchor is site anchor + (di, dj) with
// blocks[K di + dj] and coefficients[K di + dj]; all terms of one surface.
template <int K>
class PackageStencilRowT final : public PackageEquation {
public:
    template <class Real>
    static PackageStencilRowT Make(const PackageBandMatrixT<K, Real>& band, CellPair anchor, int32_t member,
                                   const int32_t* blocks, const double* coefficients, double value);

    bool TouchesWindow(CellPair lo, CellPair hi) const override;
    void CollectEntries(KVS::DynArray<PackageRowEntry>& sink, CellPair lo, CellPair hi) const override;
    double Value() const override { return value; }
    void SetValue(double x) override { value = x; }

    PackageUnknown Term(int32_t n) const noexcept
    {
        return PackageUnknown{anchor.row + n / K, anchor.col + n % K, blocks[n], member};
    }

    CellPair anchor{};
    int32_t member = 0;
    int32_t blocks[K * K]{};
    double coefficients[K * K]{};
    double value = 0.0;
};

// Up to two terms (count 1 or 2): the rows of the limits.
class PackageTermRow final : public PackageEquation {
public:
    template <int K, class Real>
    static PackageTermRow One(const PackageBandMatrixT<K, Real>& band, const PackageUnknown& item, double c,
                              double value);
    template <int K, class Real>
    static PackageTermRow Two(const PackageBandMatrixT<K, Real>& band, const PackageUnknown& first, double c1,
                              const PackageUnknown& second, double c2, double value);

    bool TouchesWindow(CellPair lo, CellPair hi) const override;
    void CollectEntries(KVS::DynArray<PackageRowEntry>& sink, CellPair lo, CellPair hi) const override;
    double Value() const override { return value; }
    void SetValue(double x) override { value = x; }

    PackageUnknown items[2]{};
    double coefficients[2]{};
    int32_t count = 0;
    double value = 0.0;
};

// The rows of one group (owned, each made by KVS::MakeOwned) and its block
// entries {row, row, value}. A plain record, moved bitwise in its array.
struct PackageRowGroup {
    KVS::DynArray<PackageEquation*> rows{};
    KVS::DynArray<MatrixEntry> entries{};

    // Appends a heap copy of the row; its index. KVS::EOverflow at INT_MAX
    // rows, KVS::EOutOfMemory; the group is unchanged on a failure.
    template <class Row>
    int32_t Append(const Row& row);
    // Destroys the rows, last first, and frees both arrays.
    void Free() noexcept;
};

