// The parts of a cut cell that face each other across a fault: the pairs a
// fit couples so that the shapes on the two sides of a fault agree.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Owned.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"

namespace TSRO {

// The part of every piece of the incidence, INT32_MAX for a piece of no part.
// KVS::EInternal for a part that names a piece the incidence does not have.
KVS::OwnedExactArray<int32_t> PiecePartTable(const KVG::FaultCellIncidence& incidence, const KVG::FaultCellPieces& pieces);

struct FaultPartPair {
    CellPair cell;  // grid cell: the window's low corner plus the local one
    int32_t first;  // the part whose piece is linked ...
    int32_t second; // ... to a piece of this part of the same cell
};

// The pairs of parts of one cell whose pieces the incidence links across
// fault number k (CrossedFault), over the local cells [rowLow, rowHigh) x
// [colLow, colHigh) of the fault's cell range, each pair once, in the order
// a row-by-row walk meets them. Parts of different cells are left out: they
// would couple nodes three apart, beyond the solver's band, and the faults'
// pieces meet within one cell. KVS::EInternal for a link to a piece the
// incidence does not have.
void CollectFaultPartPairs(KVS::DynArray<FaultPartPair>& pairs, const KVG::FaultCellIncidence& incidence,
                           const KVG::FaultCellPieces& pieces, const int32_t* pieceParts, int32_t k,
                           CellPair windowLow, int32_t rowLow, int32_t rowHigh, int32_t colLow, int32_t colHigh);

} // namespace TSRO
