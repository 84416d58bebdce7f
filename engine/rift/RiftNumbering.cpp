/*
 * Numbers the coefficients of a field whose nodes may carry several blocks, and gives access to
 * the per-cell block tables behind that numbering. CountNodeBlocks finds the cells around a node
 * through FieldCellEntries and hands each node a consecutive index range; its total is the number
 * of coefficients.
 */
#include "engine/rift/RiftNumbering.h"

#include <algorithm>
#include <climits>
#include <cstring>

template <int K>
EntryRange FieldCellEntries(const RiftGeometry<K>& geometry, CellPair lo, int32_t r, int32_t c)
{
    if (!geometry.ranges)
        throw KVS::ERange();
    // Turns a cell counted from lo into one counted from the geometry's own corner: lo.row 10,
    // geometry.lo.row 4 and r = 2 give row 8. The sum is formed in 64 bits so that the subtraction
    // cannot overflow.
    return geometry.ranges->At(int32_t(int64_t(lo.row) - geometry.lo.row + r),
                               int32_t(int64_t(lo.col) - geometry.lo.col + c));
}

template <int K>
int32_t CountNodeBlocks(const RiftGeometry<K>& geometry, CellPair lo, CellPair hi, OwnedTable2D<NodeBlockRange>& table)
{
    table.Reset();
    const int32_t nodeRows = K == 3 ? CoefficientCountQuad(lo.row, hi.row) : CoefficientCountCubic(lo.row, hi.row);
    const int32_t nodeCols = K == 3 ? CoefficientCountQuad(lo.col, hi.col) : CoefficientCountCubic(lo.col, hi.col);
    if (!geometry.ranges || !geometry.entries || lo.row < geometry.lo.row || lo.col < geometry.lo.col ||
        hi.row > geometry.hi.row || hi.col > geometry.hi.col)
        throw KVS::ERange();
    const int32_t cellRows = hi.row - lo.row, cellCols = hi.col - lo.col;
    const RiftCellEntryT<K>* entries = geometry.entries->entries.items;

    OwnedTable2D<NodeBlockRange> made(AllocTable2D<NodeBlockRange>(nodeRows, nodeCols), nodeRows, nodeCols);
    int64_t counter = 0;
    for (int32_t r = 0; r < nodeRows; ++r) {
        for (int32_t c = 0; c < nodeCols; ++c) {
            // Starting at zero gives a node one block even if no cell around it has entries, which
            // agrees with the zero table EntryBlocks returns for a negative entry.
            int32_t largest = 0;
            // Limits i so that cell row r - i exists. With K = 3 and 4 cell rows, node row 0 uses
            // i = 0 and node row 5 uses i = 2, cell row 3.
            for (int32_t i = std::max(0, r - cellRows + 1); i <= std::min(K - 1, r); ++i) {
                for (int32_t j = std::max(0, c - cellCols + 1); j <= std::min(K - 1, c); ++j) {
                    const EntryRange range = FieldCellEntries(geometry, lo, r - i, c - j);
                    for (int32_t e = range.first; e < range.end; ++e)
                        largest = std::max(largest, entries[e].blocks[i][j]);
                }
            }
            // Block numbers start at zero, hence the + 1. Largest blocks 0, 2, 0 give the ranges
            // [0,1), [1,4), [4,5) and a total of 5.
            const int64_t end = counter + int64_t(largest) + 1;
            if (end > INT32_MAX)
                throw KVS::EOverflow();
            made.rows[r][c] = NodeBlockRange{int32_t(counter), int32_t(end)};
            counter = end;
        }
    }
    // Swapped in when complete; after an exception the caller's table stays reset.
    table.Swap(made);
    return int32_t(counter);
}

template <class Real>
void FillCoefficientStore(KVS::Array<Real>& store, int32_t count, Real initial)
{
    KVS::AssignRepeated(store, count, initial);
}

template <int K>
void EntryBlocks(const RiftCellEntryTableT<K>& table, int32_t entry, int32_t blocks[K][K])
{
    // A negative entry means the cell has no table of its own, so each of its nodes uses block 0.
    if (entry < 0)
        std::memset(blocks, 0, sizeof(int32_t) * K * K);
    else
        std::memcpy(blocks, table.entries.items[entry].blocks, sizeof(int32_t) * K * K);
}

template EntryRange FieldCellEntries<3>(const RiftGeometry<3>&, CellPair, int32_t, int32_t);
template EntryRange FieldCellEntries<4>(const RiftGeometry<4>&, CellPair, int32_t, int32_t);
template int32_t CountNodeBlocks<3>(const RiftGeometry<3>&, CellPair, CellPair, OwnedTable2D<NodeBlockRange>&);
template int32_t CountNodeBlocks<4>(const RiftGeometry<4>&, CellPair, CellPair, OwnedTable2D<NodeBlockRange>&);
template void FillCoefficientStore<float>(KVS::Array<float>&, int32_t, float);
template void FillCoefficientStore<double>(KVS::Array<double>&, int32_t, double);
template void EntryBlocks<3>(const RiftCellEntryTableT<3>&, int32_t, int32_t[3][3]);
template void EntryBlocks<4>(const RiftCellEntryTableT<4>&, int32_t, int32_t[4][4]);
