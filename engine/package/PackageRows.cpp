/*
 * Makes the linear rows of a package level, answers window queries on them and keeps them in
 * groups. Making a row moves each term outside the band window into the value and leaves 0 as its
 * coefficient, so one nonzero test lets the queries drop folded terms. A group holds heap copies
 * of finished rows until Free is called on it.
 */
#include "engine/package/PackageRows.h"

#include <new>

#include "base/Owned.h"

namespace {

// Half-open in both directions: with lo (2, 2) and hi (4, 4), site (3, 3) is inside and (4, 3) is
// not.
bool InsideCells(int32_t i, int32_t j, CellPair lo, CellPair hi) noexcept
{
    return i >= lo.row && i < hi.row && j >= lo.col && j < hi.col;
}

void AppendEntry(KVS::DynArray<PackageRowEntry>& sink, const PackageUnknown& u, double c)
{
    KVS::Append(sink, PackageRowEntry{u, c});
}

} // namespace

template <int K>
template <class Real>
PackageStencilRowT<K> PackageStencilRowT<K>::Make(const PackageBandMatrixT<K, Real>& band, CellPair anchor,
                                                  int32_t member, const int32_t* blocks, const double* coefficients,
                                                  double value)
{
    PackageStencilRowT row;
    row.anchor = anchor;
    row.member = member;
    row.value = value;
    for (int32_t n = 0; n < K * K; ++n) {
        row.blocks[n] = blocks[n];
        // Term(n) reads anchor, member and blocks[n], so all three are set before this call. Fold
        // lowers row.value in place: from value 3, an outside term with c 0.5 and known
        // coefficient 4 leaves value 1 and coefficient 0.
        row.coefficients[n] = PackageRowDetail::Fold(band, row.Term(n), coefficients[n], row.value);
    }
    return row;
}

template <int K>
bool PackageStencilRowT<K>::TouchesWindow(CellPair lo, CellPair hi) const
{
    for (int32_t n = 0; n < K * K; ++n) {
        const PackageUnknown u = Term(n);
        if (InsideCells(u.i, u.j, lo, hi) && IsNonZero(coefficients[n]))
            return true;
    }
    return false;
}

template <int K>
void PackageStencilRowT<K>::CollectEntries(KVS::DynArray<PackageRowEntry>& sink, CellPair lo, CellPair hi) const
{
    for (int32_t n = 0; n < K * K; ++n) {
        const PackageUnknown u = Term(n);
        // The sink is not cleared, so entries of several rows can be gathered in one list.
        if (InsideCells(u.i, u.j, lo, hi) && IsNonZero(coefficients[n]))
            AppendEntry(sink, u, coefficients[n]);
    }
}

template <int K, class Real>
PackageTermRow PackageTermRow::One(const PackageBandMatrixT<K, Real>& band, const PackageUnknown& item, double c,
                                   double value)
{
    PackageTermRow row;
    row.value = value;
    row.count = 1;
    row.items[0] = item;
    row.coefficients[0] = PackageRowDetail::Fold(band, item, c, row.value);
    return row;
}

template <int K, class Real>
PackageTermRow PackageTermRow::Two(const PackageBandMatrixT<K, Real>& band, const PackageUnknown& first, double c1,
                                   const PackageUnknown& second, double c2, double value)
{
    // One has already folded the first term, so the second is taken off the reduced value. With
    // both terms outside, count is still 2 but both coefficients are 0, and the row touches no
    // window.
    PackageTermRow row = One(band, first, c1, value);
    row.count = 2;
    row.items[1] = second;
    row.coefficients[1] = PackageRowDetail::Fold(band, second, c2, row.value);
    return row;
}

bool PackageTermRow::TouchesWindow(CellPair lo, CellPair hi) const
{
    for (int32_t n = 0; n < count; ++n)
        if (InsideCells(items[n].i, items[n].j, lo, hi) && IsNonZero(coefficients[n]))
            return true;
    return false;
}

void PackageTermRow::CollectEntries(KVS::DynArray<PackageRowEntry>& sink, CellPair lo, CellPair hi) const
{
    for (int32_t n = 0; n < count; ++n)
        if (InsideCells(items[n].i, items[n].j, lo, hi) && IsNonZero(coefficients[n]))
            AppendEntry(sink, items[n], coefficients[n]);
}

template <class Row>
int32_t PackageRowGroup::Append(const Row& row)
{
    // The copy stays owned until its pointer is stored. If the append throws, the copy is
    // destroyed with its owner; releasing it before the append would leak it.
    KVS::Owned<Row> copy = KVS::MakeOwned<Row>(row);
    const int32_t at = KVS::Append(rows, static_cast<PackageEquation*>(copy.get()));
    copy.release();
    return at;
}

void PackageRowGroup::Free() noexcept
{
    // Deletes through the base pointer, which the virtual destructor of PackageEquation allows. An
    // empty group skips the loop.
    for (int32_t n = rows.count; n-- > 0;)
        KVS::OwnedDelete{}(rows.items[n]);
    KVS::DynArrayFree(rows);
    KVS::DynArrayFree(entries);
    rows = {};
    entries = {};
}

// The template bodies are in a .cpp, so other units can link only to the combinations instantiated
// from here on; another K or Real needs its own lines.
template class PackageStencilRowT<3>;
template class PackageStencilRowT<4>;
template int32_t PackageRowGroup::Append<PackageStencilRowT<3>>(const PackageStencilRowT<3>&);
template int32_t PackageRowGroup::Append<PackageStencilRowT<4>>(const PackageStencilRowT<4>&);

#define PACKAGE_ROWS(K, Real)                                                                                      \
    template PackageStencilRowT<K> PackageStencilRowT<K>::Make<Real>(const PackageBandMatrixT<K, Real>&, CellPair, \
                                                                     int32_t, const int32_t*, const double*,      \
                                                                     double);                                     \
    template PackageTermRow PackageTermRow::One<K, Real>(const PackageBandMatrixT<K, Real>&,                      \
                                                         const PackageUnknown&, double, double);                  \
    template PackageTermRow PackageTermRow::Two<K, Real>(const PackageBandMatrixT<K, Real>&,                      \
                                                         const PackageUnknown&, double, const PackageUnknown&,    \
                                                         double, double);
PACKAGE_ROWS(3, float)
PACKAGE_ROWS(3, double)
PACKAGE_ROWS(4, float)
PACKAGE_ROWS(4, double)
#undef PACKAGE_ROWS
