/*
 * Stores a block-structured band matrix and its right-hand side for the unknowns of a window of
 * grid nodes. The constructor first numbers the window's blocks consecutively, then builds one
 * grid of coupling matrices per node offset, and last sizes the right-hand side from the block
 * count. AddRiftMatrixEntry then accumulates into these couplings, or moves the term to the
 * right-hand side when the column's node lies outside the window and its value is known. Entry,
 * FreeIndex and Coupling read the result.
 */
#include "engine/rift/RiftBandMatrix.h"

#include <algorithm>
#include <climits>

namespace {

// A block of count doubles, all zero; more than int32 holds is more than
// the store can address.
void ZeroedValues(KVS::OwnedBlock<double>& out, int64_t count)
{
    if (count > INT32_MAX)
        throw KVS::EOutOfMemory();
    KVS::OwnedBlock<double> block{int32_t(count)};
    std::fill_n(block.Get(), count, 0.0);
    out.Swap(block);
}

} // namespace

template <int K>
template <class Real>
RiftBandMatrixT<K>::RiftBandMatrixT(Table2D<NodeBlockRange> nodeBlocks, KVS::ArraySlice<const Real> known,
                                    CellPair base, CellPair cellHigh, CellPair low, CellPair high)
    : nodeBlocks_(nodeBlocks), known_(known), base_(base), cellHigh_(cellHigh), low_(low), high_(high)
{
    // The differences are taken in 64 bits, so an extreme window is rejected here before its size
    // is used as an int32.
    if (int64_t(high.row) - low.row < 0 || int64_t(high.col) - low.col < 0 ||
        int64_t(high.row) - low.row > INT32_MAX || int64_t(high.col) - low.col > INT32_MAX)
        throw KVS::ERange();
    // An empty window stops before the node table is consulted and gets no couplings.
    if (WindowRows() == 0 || WindowCols() == 0)
        return;
    // Must come first: BuildOffset reads the ranges, and the right-hand side needs freeCount_.
    BuildFreeRanges();
    for (int32_t dr = -kReach; dr <= kReach; ++dr)
        for (int32_t dc = -kReach; dc <= kReach; ++dc)
            BuildOffset(dr, dc);
    ZeroedValues(rhs_, freeCount_);
}

// Returns the node's range in absolute block numbers, the numbering Known uses, unlike FreeRange,
// which counts from the window's first block.
template <int K>
NodeBlockRange RiftBandMatrixT<K>::NodeBlocks(CellPair node) const
{
    const int64_t r = int64_t(node.row) - base_.row;
    const int64_t c = int64_t(node.col) - base_.col;
    if (!nodeBlocks_.rows || r < 0 || c < 0 || r >= nodeBlocks_.rowCount || c >= nodeBlocks_.colCount)
        throw KVS::ERange();
    const NodeBlockRange range = nodeBlocks_.rows[r][c];
    if (range.end < range.first)
        throw KVS::ERange();
    return range;
}

// Numbers the blocks row by row through the window. Nodes with 1, 3 and 0 blocks get {0, 1}, {1,
// 4} and {4, 4}. A window node outside the node table makes NodeBlocks throw, and the members are
// set only once every node has passed.
template <int K>
void RiftBandMatrixT<K>::BuildFreeRanges()
{
    const int64_t cells = int64_t(WindowRows()) * WindowCols();
    if (cells > INT32_MAX)
        throw KVS::EOutOfMemory();
    KVS::OwnedBlock<NodeBlockRange> ranges{int32_t(cells)};
    int64_t count = 0;
    NodeBlockRange* out = ranges.Get();
    for (int32_t row = low_.row; row < high_.row; ++row) {
        for (int32_t col = low_.col; col < high_.col; ++col, ++out) {
            const NodeBlockRange node = NodeBlocks(CellPair{row, col});
            const int64_t end = count + (int64_t(node.end) - node.first);
            if (end > INT32_MAX)
                throw KVS::EOverflow();
            *out = NodeBlockRange{int32_t(count), int32_t(end)};
            count = end;
        }
    }
    freeRanges_.Swap(ranges);
    freeCount_ = int32_t(count);
}

template <int K>
void RiftBandMatrixT<K>::BuildOffset(int32_t dr, int32_t dc)
{
    const int32_t rows = WindowRows();
    const int32_t cols = WindowCols();
    const NodeBlockRange* ranges = freeRanges_.Get();
    auto blocks = [&](int32_t r, int32_t c) {
        const NodeBlockRange n = ranges[int64_t(r) * cols + c];
        return int64_t(n.end) - n.first;
    };
    // Sized first, so that one block holds every coupling of the offset.
    int64_t total = 0;
    // The bounds keep both r and r + dr inside the window: with 5 rows, dr = -2 visits rows 2..4
    // and dr = 2 visits rows 0..2. The filling loop must use the same bounds, or the slices would
    // not add up to total.
    for (int32_t r = std::max(0, -dr); r < std::min(rows, rows - dr); ++r)
        for (int32_t c = std::max(0, -dc); c < std::min(cols, cols - dc); ++c)
            total += blocks(r, c) * blocks(r + dr, c + dc);
    // The narrowing is exact because BuildFreeRanges has already refused more than INT32_MAX
    // cells.
    KVS::OwnedBlock<RiftCouplingMatrix> cells{int32_t(int64_t(rows) * cols)};
    std::fill_n(cells.Get(), int64_t(rows) * cols, RiftCouplingMatrix{});
    KVS::OwnedBlock<double> values;
    ZeroedValues(values, total);
    double* next = values.Get();
    for (int32_t r = std::max(0, -dr); r < std::min(rows, rows - dr); ++r) {
        for (int32_t c = std::max(0, -dc); c < std::min(cols, cols - dc); ++c) {
            const int32_t a = int32_t(blocks(r, c));
            const int32_t b = int32_t(blocks(r + dr, c + dc));
            if (a == 0 || b == 0)
                continue;
            // Each coupling is a view of a x b doubles inside the shared block, not an owner of
            // its own.
            cells.Get()[int64_t(r) * cols + c] = RiftCouplingMatrix{next, a, b};
            next += int64_t(a) * b;
        }
    }
    OffsetGrid& slot = tables_[OffsetTable(dr, dc)];
    // The cells point into values, so both go into the slot together.
    slot.cells.Swap(cells);
    slot.values.Swap(values);
}

template <int K>
NodeBlockRange RiftBandMatrixT<K>::FreeRange(CellPair node) const
{
    if (!Inside(node))
        throw KVS::ERange();
    return freeRanges_.Get()[int64_t(node.row - low_.row) * WindowCols() + (node.col - low_.col)];
}

template <int K>
int32_t RiftBandMatrixT<K>::FreeIndex(const RiftBasisKey& key) const
{
    const NodeBlockRange range = FreeRange(CellPair{key.row, key.col});
    if (key.block < 0 || key.block >= range.end - range.first)
        throw KVS::ERange();
    return range.first + key.block;
}

template <int K>
const RiftCouplingMatrix& RiftBandMatrixT<K>::Coupling(CellPair node, int32_t dr, int32_t dc) const
{
    if (!Inside(node) || dr < -kReach || dr > kReach || dc < -kReach || dc > kReach)
        throw KVS::ERange();
    return CouplingAt(node, dr, dc);
}

// Depending on the window order of the two nodes, reads either (p, q) or its mirror, with the
// offset negated and the blocks swapped. The mirror holds what was added as (q, p), so the result
// stands for (p, q) only if the matrix was filled symmetrically. Nodes further apart than kReach
// throw instead of giving zero.
template <int K>
double RiftBandMatrixT<K>::Entry(const RiftBasisKey& p, const RiftBasisKey& q) const
{
    const CellPair pn{p.row, p.col};
    const CellPair qn{q.row, q.col};
    // Both keys checked, so a bad one never reads elsewhere.
    FreeIndex(p);
    FreeIndex(q);
    if (IsLaterInWindow(qn, pn, WindowCols()))
        return Coupling(qn, p.row - q.row, p.col - q.col).At(q.block, p.block);
    return Coupling(pn, q.row - p.row, q.col - p.col).At(p.block, q.block);
}

template <int K>
template <class Real>
double RiftBandMatrixT<K>::Known(int64_t index) const
{
    const KVS::ArraySlice<const Real>* known = std::get_if<KVS::ArraySlice<const Real>>(&known_);
    if (!known)
        throw KVS::EInternal();
    if (!known->items || index < known->begin || index >= known->end)
        throw KVS::ERange();
    // The items are addressed by the absolute index itself, not by its distance from begin.
    return double(known->items[index]);
}

// Adds x to one row of the system and never to its mirror, so the caller supplies both orders of a
// pair. A row whose node is outside the window is dropped, as it has no equation here.
template <int K, class Real>
void AddRiftMatrixEntry(RiftBandMatrixT<K>& band, const RiftBasisKey& p, const RiftBasisKey& q, double x)
{
    const CellPair pn{p.row, p.col};
    const CellPair qn{q.row, q.col};
    if (!band.Inside(pn))
        return;
    const NodeBlockRange pr = band.FreeRange(pn);
    const int32_t dr = q.row - p.row;
    const int32_t dc = q.col - p.col;
    constexpr int32_t reach = RiftBandMatrixT<K>::kReach;
    if (p.block < 0 || p.block >= pr.end - pr.first || dr < -reach || dr > reach || dc < -reach || dc > reach)
        throw KVS::EInternal();
    if (band.Inside(qn)) {
        const RiftCouplingMatrix& m = band.CouplingAt(pn, dr, dc);
        if (q.block < 0 || q.block >= m.colCount)
            throw KVS::EInternal();
        // The reference is const, but the coupling is a view, so this changes the stored values.
        m.At(p.block, q.block) += x;
        return;
    }
    const NodeBlockRange qr = band.NodeBlocks(qn);
    if (q.block < 0 || q.block >= qr.end - qr.first)
        throw KVS::EInternal();
    // A known factor moves across the equals sign: x = 2 with a known value of 3 lowers the
    // right-hand side by 6.
    band.Rhs()[pr.first + p.block] -= x * band.template Known<Real>(int64_t(qr.first) + q.block);
}

#define RIFT_BAND_FOR(K, Real)                                                                                    \
    template RiftBandMatrixT<K>::RiftBandMatrixT(Table2D<NodeBlockRange>, KVS::ArraySlice<const Real>, CellPair,  \
                                                 CellPair, CellPair, CellPair);                                   \
    template double RiftBandMatrixT<K>::Known<Real>(int64_t) const;                                              \
    template void AddRiftMatrixEntry<K, Real>(RiftBandMatrixT<K>&, const RiftBasisKey&, const RiftBasisKey&, double);

template class RiftBandMatrixT<2>;
template class RiftBandMatrixT<3>;
template class RiftBandMatrixT<4>;
// Instantiating the class does not cover its templated constructor and Known, nor the free
// function, so each pair of K and Real in use needs a line here.
RIFT_BAND_FOR(2, float)
RIFT_BAND_FOR(3, float)
RIFT_BAND_FOR(3, double)
RIFT_BAND_FOR(4, float)
RIFT_BAND_FOR(4, double)
#undef RIFT_BAND_FOR
