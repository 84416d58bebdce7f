/*
 * Holds the symmetric system of one field: the constructor checks the box and allocates, AddEntry
 * and AddRhs accumulate, and a solver reads single entries or applies the whole matrix with
 * Multiply. SlotOf picks the table of an offset and FlatIndex the cell in it, the row being that
 * of the later coefficient. SetSolution writes into the right-hand side's own array, so the
 * assembled values there are lost once a solution is stored.
 */
#include "engine/field3d/FieldSystem3D.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/spline/Containers.h"

namespace {

// An extent that is negative or that no int32 can hold is refused.
int32_t Extent(int32_t lo, int32_t hi)
{
    // The difference of two int32 values can need 33 bits, so it is taken in 64 before the range
    // test.
    const int64_t extent = int64_t(hi) - lo;
    if (extent < 0 || extent > std::numeric_limits<int32_t>::max())
        throw KVS::ERange();
    return static_cast<int32_t>(extent);
}

// lo <= inner <= innerHi <= hi + k on every axis (in 64 bits, so no sum wraps).
bool Within(CellTriple lo, CellTriple hi, int k, CellTriple innerLo, CellTriple innerHi) noexcept
{
    const auto axis = [k](int32_t l, int32_t h, int32_t il, int32_t ih) {
        return l <= il && int64_t(ih) <= int64_t(h) + k;
    };
    return axis(lo.z, hi.z, innerLo.z, innerHi.z) && axis(lo.y, hi.y, innerLo.y, innerHi.y) &&
           axis(lo.x, hi.x, innerLo.x, innerHi.x);
}

// a before b in the linear order (z, y, x)?
bool Before(CellTriple a, CellTriple b) noexcept
{
    if (a.z != b.z)
        return a.z < b.z;
    if (a.y != b.y)
        return a.y < b.y;
    return a.x < b.x;
}

} // namespace

template <int Order, class Real>
FieldSystem3D<Order, Real>::FieldSystem3D(CellTriple cellLo, CellTriple cellHi, CellTriple coefLo,
                                          CellTriple coefHi)
    : cellLo_(cellLo), cellHi_(cellHi), coefLo_(coefLo), coefHi_(coefHi)
{
    // The results are dropped; these calls serve to reject a bad cell box.
    Extent(cellLo.z, cellHi.z);
    Extent(cellLo.y, cellHi.y);
    Extent(cellLo.x, cellHi.x);
    extentZ_ = Extent(coefLo.z, coefHi.z);
    extentY_ = Extent(coefLo.y, coefHi.y);
    extentX_ = Extent(coefLo.x, coefHi.x);
    // The solved coefficients are the field's own, [cellLo, cellHi + K); a
    // part of them would leave the rest without a value.
    if (!Within(cellLo, cellHi, kHalfWidth, coefLo, coefHi))
        throw KVS::ERange();
    const bool whole = coefLo == cellLo && int64_t(coefHi.z) == int64_t(cellHi.z) + kHalfWidth &&
                       int64_t(coefHi.y) == int64_t(cellHi.y) + kHalfWidth &&
                       int64_t(coefHi.x) == int64_t(cellHi.x) + kHalfWidth;

    // The whole system is refused before its first table when it could not
    // be held.
    const int64_t plane = int64_t(extentY_) * extentX_;
    // plane, a product of two int32 extents, fits in 64 bits. The division tests the third factor
    // before it is multiplied in, and an extent of 0 skips it.
    if (extentZ_ > 0 && plane > std::numeric_limits<int64_t>::max() / extentZ_)
        throw KVS::EOutOfMemory();
    count_ = plane * extentZ_;
    // The extra one is the right-hand side. Order 3 has 63 tables and this vector, 64 x 8 = 512
    // bytes per coefficient, so a box of 100 x 100 x 100 needs 512 MB.
    if (count_ > std::numeric_limits<int64_t>::max() / (kStoredSlots + 1))
        throw KVS::EOutOfMemory();
    if (count_ > 0 && !whole)
        throw KVS::ERange();
    CheckedBlockBytes(count_ * (kStoredSlots + 1), sizeof(double));
    if (count_ == 0)
        return;
    try {
        // Zeroed pages from the system, not cleared here: clearing every
        // slot of a large box takes most of a second before the assembly's
        // first stop check, and the pages are touched row by row there.
        for (double*& slot : slots_)
            slot = static_cast<double*>(KVS::MemAllocZeroed(size_t(count_), sizeof(double)));
        rhs_ = static_cast<double*>(KVS::MemAllocZeroed(size_t(count_), sizeof(double)));
    } catch (...) {
        // The destructor does not run for a constructor that throws. rhs_ is allocated last, so
        // only the tables can need freeing here.
        for (double*& slot : slots_)
            KVS::MemFree(std::exchange(slot, nullptr));
        throw;
    }
}

template <int Order, class Real>
FieldSystem3D<Order, Real>::~FieldSystem3D()
{
    KVS::MemFree(rhs_);
    for (double* slot : slots_)
        KVS::MemFree(slot);
}

template <int Order, class Real>
bool FieldSystem3D<Order, Real>::Inside(CellTriple a) const noexcept
{
    return coefLo_.z <= a.z && a.z < coefHi_.z && coefLo_.y <= a.y && a.y < coefHi_.y && coefLo_.x <= a.x &&
           a.x < coefHi_.x;
}

template <int Order, class Real>
int64_t FieldSystem3D<Order, Real>::FlatIndex(CellTriple a) const noexcept
{
    // With extents y = 5 and x = 6, the position (1, 2, 3) from the low corner gives (1 x 5 + 2) x
    // 6 + 3 = 45.
    return (int64_t(a.z - coefLo_.z) * extentY_ + (a.y - coefLo_.y)) * extentX_ + (a.x - coefLo_.x);
}

template <int Order, class Real>
void FieldSystem3D<Order, Real>::AddEntry(CellTriple a, CellTriple b, double v) noexcept
{
    if (Inside(a) && Inside(b))
        Cell(SlotOf(b.z - a.z, b.y - a.y, b.x - a.x), a) += v;
}

template <int Order, class Real>
void FieldSystem3D<Order, Real>::AddRhs(CellTriple a, double v) noexcept
{
    if (Inside(a))
        rhs_[FlatIndex(a)] += v;
}

template <int Order, class Real>
double FieldSystem3D<Order, Real>::MatrixEntry(CellTriple a, CellTriple b) const noexcept
{
    // An entry sits at the row of the later coefficient, so an earlier a swaps roles with b. Equal
    // triples fall through to the diagonal slot.
    if (Before(a, b))
        return Cell(SlotOf(a.z - b.z, a.y - b.y, a.x - b.x), b);
    return Cell(SlotOf(b.z - a.z, b.y - a.y, b.x - a.x), a);
}

template <int Order, class Real>
double FieldSystem3D<Order, Real>::Rhs(CellTriple a) const noexcept
{
    return rhs_[FlatIndex(a)];
}

template <int Order, class Real>
void FieldSystem3D<Order, Real>::SetSolution(CellTriple a, double v) noexcept
{
    rhs_[FlatIndex(a)] = v;
}

// Uses each stored off-diagonal entry twice: the row gathers e x[b] into sum and scatters e x[a]
// to the earlier row b. Later rows still add to y[row], so y is final only when the loops end. y
// is cleared first, so it must not overlap x.
template <int Order, class Real>
void FieldSystem3D<Order, Real>::Multiply(const double* x, int64_t length, double* y) const
{
    if (length != count_)
        throw KVS::ERange();
    constexpr int K = kHalfWidth;
    std::fill(y, y + length, 0.0);
    int64_t row = 0;
    for (int32_t iz = 0; iz < extentZ_; ++iz)
        for (int32_t iy = 0; iy < extentY_; ++iy)
            for (int32_t ix = 0; ix < extentX_; ++ix, ++row) {
                const double xa = x[row];
                double sum = 0.0;
                for (int dz = std::max(-K, -iz); dz <= 0; ++dz) {
                    const int dyLo = std::max(-K, -iy);
                    const int dyHi = dz < 0 ? std::min(K, extentY_ - 1 - iy) : 0;
                    for (int dy = dyLo; dy <= dyHi; ++dy) {
                        const int dxLo = std::max(-K, -ix);
                        // In an earlier plane or line dx may run to +K within the box; in the
                        // row's own line it stops at -1, which leaves the diagonal to be added
                        // once below. In order 3 with ix = 1 and extent 10 the ranges are [-1, 2]
                        // and [-1, -1].
                        const int dxHi = (dz < 0 || dy < 0) ? std::min(K, extentX_ - 1 - ix) : -1;
                        const int64_t base = row + (int64_t(dz) * extentY_ + dy) * extentX_;
                        for (int dx = dxLo; dx <= dxHi; ++dx) {
                            const double e = slots_[SlotOf(dz, dy, dx)][row];
                            sum += e * x[base + dx];
                            y[base + dx] += e * xa;
                        }
                    }
                }
                y[row] += sum + slots_[kDiagonalSlot][row] * xa;
            }
}

// The tables are double in both variants; Real does not change the arithmetic here.
template class FieldSystem3D<3, float>;
template class FieldSystem3D<3, double>;
template class FieldSystem3D<4, float>;
template class FieldSystem3D<4, double>;
