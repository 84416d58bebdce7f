/*
 * Lays out and fills the dense blocks of a package level's equations. The constructor first
 * numbers the blocks of the window sites, then uses that numbering to size one value array per
 * site offset and the right-hand sides. Element turns a pair of unknowns into an address by the
 * same layout, so the size and address formulas must change together. AddPackageMatrixEntry sends
 * a term either to such an element or, when its second unknown lies outside the window, through
 * Known to the right-hand side.
 */
#include "engine/package/PackageBandMatrix.h"

#include <algorithm>
#include <limits>

#include "engine/spline/EngineExceptions.h"
#include "engine/package/InterlayerSampling.h"

// A count of zero allocates nothing and leaves Get() null, which lets an empty window or an empty
// surface list pass through without special cases.
template <class T>
ZeroedBlock<T>::ZeroedBlock(int64_t count)
{
    if (count < 0)
        throw KVS::ERange();
    if (count > 0)
        items_ = static_cast<T*>(KVS::MemAllocZeroed(size_t(count), sizeof(T)));
}

template <int K, class Real>
PackageBandMatrixT<K, Real>::PackageBandMatrixT(Table2D<NodeBlockRange> nodeTable,
                                                const CoefficientView<Real>* members, int32_t memberCount,
                                                CellPair tableLow, CellPair tableHigh, CellPair windowLow,
                                                CellPair windowHigh)
    : nodeTable_(nodeTable), members_(memberCount), tableLow_(tableLow), tableHigh_(tableHigh), low_(windowLow),
      high_(windowHigh)
{
    if (memberCount > kPackageMemberLimit)
        throw GTSR::Exeptions::EPackLimOverflow();
    if (memberCount < 0 || (memberCount > 0 && !members))
        throw KVS::ERange();
    const int32_t rows = high_.row - low_.row, cols = high_.col - low_.col;
    if (rows < 0 || cols < 0)
        throw KVS::ERange();
    views_ = ZeroedBlock<CoefficientView<Real>>(memberCount);
    std::copy(members, members + memberCount, views_.Get());

    // Running totals over the sites, row by row, give each its range of positions. Sites with 1, 2
    // and 1 blocks get [0, 1), [1, 3) and [3, 4), four positions in all. This index must be
    // complete before the offset loop below, which reads it through WindowRange.
    windowIndex_ = ZeroedBlock<NodeBlockRange>(int64_t(rows) * cols);
    int64_t total = 0;
    for (int32_t i = low_.row; i < high_.row; ++i) {
        for (int32_t j = low_.col; j < high_.col; ++j) {
            const NodeBlockRange r = NodeBlocks(i, j);
            const int64_t before = total;
            total += r.end - r.first;
            if (total > std::numeric_limits<int32_t>::max())
                throw KVS::EOverflow();
            windowIndex_.Get()[int64_t(i - low_.row) * cols + (j - low_.col)] =
                NodeBlockRange{int32_t(before), int32_t(total)};
        }
    }
    positions_ = int32_t(total);

    const int64_t pairs = int64_t(memberCount) * memberCount;
    for (int32_t di = -kReach; di <= kReach; ++di) {
        for (int32_t dj = -kReach; dj <= kReach; ++dj) {
            const int32_t o = OffsetTable(di, dj);
            starts_[o] = ZeroedBlock<int64_t>(int64_t(rows) * cols);
            int64_t size = 0;
            for (int32_t i = low_.row; i < high_.row; ++i) {
                for (int32_t j = low_.col; j < high_.col; ++j) {
                    int64_t& start = starts_[o].Get()[int64_t(i - low_.row) * cols + (j - low_.col)];
                    // A partner outside the window has no unknowns, so no storage is set aside.
                    // Element tests both sites first and so never uses the -1 as an offset.
                    if (!Inside(i + di, j + dj)) {
                        start = -1;
                        continue;
                    }
                    const NodeBlockRange a = WindowRange(i, j), b = WindowRange(i + di, j + dj);
                    start = size;
                    // With 2 surfaces, 1 block at the first site and 2 at the second, the pair
                    // takes 4 * 1 * 2 = 8 doubles.
                    size += pairs * (a.end - a.first) * (b.end - b.first);
                }
            }
            values_[o] = ZeroedBlock<double>(size);
        }
    }
    rhs_ = ZeroedBlock<double>(int64_t(memberCount) * positions_);
}

template <int K, class Real>
NodeBlockRange PackageBandMatrixT<K, Real>::NodeBlocks(int32_t i, int32_t j) const
{
    // Subtracted in 64 bits, so a site far from the table can't wrap round into a valid index.
    const int64_t r = int64_t(i) - tableLow_.row, c = int64_t(j) - tableLow_.col;
    if (!nodeTable_.rows || r < 0 || c < 0 || r >= nodeTable_.rowCount || c >= nodeTable_.colCount)
        throw KVS::ERange();
    const NodeBlockRange range = nodeTable_.rows[r][c];
    if (range.end < range.first)
        throw KVS::ERange();
    return range;
}

// Within a site pair the surface pair is the outer index, then a's block, then b's. With 2
// surfaces, na = 2 and nb = 3, layers 1 and 0 with sheets 1 and 2 give pair 2 and slot (2 * 2 + 1)
// * 3 + 2 = 17 of 24. Elements (a, b) and (b, a) are stored separately.
template <int K, class Real>
double* PackageBandMatrixT<K, Real>::Element(const PackageUnknown& a, const PackageUnknown& b) const noexcept
{
    const int32_t di = b.i - a.i, dj = b.j - a.j;
    if (!Inside(a.i, a.j) || !Inside(b.i, b.j) || di < -kReach || di > kReach || dj < -kReach || dj > kReach)
        return nullptr;
    if (a.layer < 0 || a.layer >= members_ || b.layer < 0 || b.layer >= members_)
        return nullptr;
    const NodeBlockRange ra = WindowRange(a.i, a.j), rb = WindowRange(b.i, b.j);
    const int32_t na = ra.end - ra.first, nb = rb.end - rb.first;
    if (a.sheet < 0 || a.sheet >= na || b.sheet < 0 || b.sheet >= nb)
        return nullptr;
    const int32_t o = OffsetTable(di, dj);
    const int64_t start = starts_[o].Get()[int64_t(a.i - low_.row) * WindowCols() + (a.j - low_.col)];
    const int64_t pair = int64_t(a.layer) * members_ + b.layer;
    return values_[o].Get() + start + (pair * na + a.sheet) * nb + b.sheet;
}

template <int K, class Real>
double PackageBandMatrixT<K, Real>::Known(int32_t k, int32_t i, int32_t j, int32_t block) const
{
    if (k < 0 || k >= members_)
        throw KVS::ERange();
    const NodeBlockRange range = NodeBlocks(i, j);
    const CoefficientView<Real>& view = views_.Get()[k];
    const int64_t index = int64_t(range.first) + block;
    // The block is checked against the site and the index against the vector, because a surface's
    // vector can be shorter than the node table implies.
    if (block < 0 || block >= range.end - range.first || index >= view.count || !view.items)
        throw KVS::ERange();
    return double(view.items[index]);
}

template <int K, class Real>
void AddPackageMatrixEntry(PackageBandMatrixT<K, Real>& band, const PackageUnknown& a, const PackageUnknown& b,
                           double v)
{
    if (!band.Inside(a.i, a.j))
        return;
    // Terms accumulate, so repeated calls for one pair add up.
    if (band.Inside(b.i, b.j)) {
        double* e = band.Element(a, b);
        if (!e)
            throw KVS::EInternal();
        *e += v;
        return;
    }
    const NodeBlockRange ra = band.WindowRange(a.i, a.j);
    if (a.layer < 0 || a.layer >= band.MemberCount() || a.sheet < 0 || a.sheet >= ra.end - ra.first)
        throw KVS::EInternal();
    // The known term moves to the other side of the equation: v = 2 with a known coefficient of 3
    // lowers a's entry by 6.
    band.Rhs(a.layer)[ra.first + a.sheet] -= v * band.Known(b.layer, b.i, b.j, b.sheet);
}

#define PACKAGE_BAND(K, Real)                                                                                      \
    template class PackageBandMatrixT<K, Real>;                                                                    \
    template void AddPackageMatrixEntry<K, Real>(PackageBandMatrixT<K, Real>&, const PackageUnknown&,             \
                                                 const PackageUnknown&, double);
PACKAGE_BAND(3, float)
PACKAGE_BAND(3, double)
PACKAGE_BAND(4, float)
PACKAGE_BAND(4, double)
#undef PACKAGE_BAND

template class ZeroedBlock<double>;
// The constructor is defined in this source file, so an element type used with a count elsewhere
// needs a line here.
template class ZeroedBlock<int64_t>;
template class ZeroedBlock<NodeBlockRange>;
template class ZeroedBlock<int32_t>;
template class ZeroedBlock<uint8_t>;
template class ZeroedBlock<CoefficientView<float>>;
template class ZeroedBlock<CoefficientView<double>>;
// sizeof needs the complete record type, which is why InterlayerSampling.h is included above.
template class ZeroedBlock<InterlayerCellRecord<float>>;
template class ZeroedBlock<InterlayerCellRecord<double>>;
