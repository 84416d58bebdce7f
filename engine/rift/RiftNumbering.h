// The numbering of the coefficients of a rifted 2D field: every coefficient
// node of the field window gets one slot per block that the rift context
// gives it, the slots of the nodes following each other in row-major node
// order from 0; and the coefficient store of one value per slot.
//
// With order K the field window [lo, hi) has (rows + K - 1) x (cols + K - 1)
// nodes, node (r, c) relative to lo. Its block count is 1 + the largest block
// that an entry of a window cell of its support names for it, 1 where no cut
// cell is near.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/Containers.h"
#include "engine/rift/RiftBandMatrix.h"
#include "engine/rift/RiftContext.h"

// The entry range of window cell (r, c) of the field window whose first
// cell is lo, read from the geometry's range table (whose window may be
// larger). KVS::ERange for a cell the geometry does not hold.
template <int K>
EntryRange FieldCellEntries(const RiftGeometry<K>& geometry, CellPair lo, int32_t r, int32_t c);

// The node block table of the field window [lo, hi) of the geometry into
// `table` (its old rows freed first); returns the slot total. The window is
// checked before anything is allocated: empty or reversed
// GTSR::GRID::EInvalidMetric, borders beyond the fine range KVS::EOverflow
// (CoefficientCountQuad / Cubic), a window the geometry does not cover or a
// geometry without tables KVS::ERange; more slots than int32 holds
// KVS::EOverflow; KVS::EOutOfMemory. On a failure the table is empty.
template <int K>
int32_t CountNodeBlocks(const RiftGeometry<K>& geometry, CellPair lo, CellPair hi, OwnedTable2D<NodeBlockRange>& table);

// A store of count copies of initial (its old items freed first);
// KVS::ERange for a negative count.
template <class Real>
void FillCoefficientStore(KVS::Array<Real>& store, int32_t count, Real initial);

// The K x K blocks of a cell's entry, or all 0 for an uncut cell (entry < 0),
// row offset first.
template <int K>
void EntryBlocks(const RiftCellEntryTableT<K>& table, int32_t entry, int32_t blocks[K][K]);

// Calls visit(blocks) once for an uncut window cell (r, c) of the field
// window from lo (all blocks 0) and once per piece of a cut cell, in range
// order, with that piece's blocks.
template <int K, class Visit>
void ForEachCellPiece(const RiftGeometry<K>& geometry, CellPair lo, int32_t r, int32_t c, Visit&& visit)
{
    const EntryRange range = FieldCellEntries(geometry, lo, r, c);
    int32_t blocks[K][K];
    if (range.first == range.end) {
        EntryBlocks<K>(*geometry.entries, -1, blocks);
        visit(blocks);
    }
    for (int32_t e = range.first; e < range.end; ++e) {
        EntryBlocks<K>(*geometry.entries, e, blocks);
        visit(blocks);
    }
}
