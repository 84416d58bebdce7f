// The parts that face each other across a fault: the pairs a fit couples so
// that the shapes on the two sides of a fault agree.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Owned.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/problems/TsroSurface.h"

namespace TSRO {

// The part of every piece of the incidence, INT32_MAX for a piece of no part.
// KVS::EInternal for a part that names a piece the incidence does not have.
KVS::OwnedExactArray<int32_t> PiecePartTable(const KVG::FaultCellIncidence& incidence,
                                             const KVG::FaultCellPieces& pieces);

// The grid cell every part acts on: the window's low corner plus the local
// cell that holds it.
KVS::OwnedExactArray<CellPair> PartCellTable(const KVG::FaultCellPieces& pieces, CellPair windowLow);

// Two parts in contact across a fault, each with the cell it acts on: the
// same cell, or two cells that share a side when the fault runs along it.
struct FaultPartPair {
    CellPair firstCell;
    CellPair secondCell;
    int32_t first;  // the part of the piece in front of the fault ...
    int32_t second; // ... and the part of the piece behind it
};

// The pairs of parts whose pieces the incidence links across fault number k
// (CrossedFault), over the local cells [rowLow, rowHigh) x [colLow, colHigh)
// of the fault's cell range, in the order a row-by-row walk meets them. A
// contact is listed by the two pieces it joins; it is taken from the piece
// in front only, so that each contact counts once. A pair is kept once per
// cell of its first part. KVS::EInternal for a link to a piece the incidence
// does not have, and for parts of cells that share no side (the incidence
// links no such pieces).
void CollectFaultPartPairs(KVS::DynArray<FaultPartPair>& pairs, const KVG::FaultCellIncidence& incidence,
                           const KVG::FaultCellPieces& pieces, const int32_t* pieceParts, const CellPair* partCells,
                           int32_t k, int32_t rowLow, int32_t rowHigh, int32_t colLow, int32_t colHigh);

// Every pair a fit of the surface's cells [cellLow, cellHigh) couples: the
// pairs of each fault whose flag is 0, fault after fault, over the fault's
// cells within the window. KVS::EInternal for tables that do not agree.
void CollectCoupledPartPairs(KVS::DynArray<FaultPartPair>& pairs, const TsroSurfacePart& surface, CellPair cellLow,
                             CellPair cellHigh);

// How many nodes apart the unknowns the pairs couple may lie: 2 when every
// pair lies in one cell (the reach of one cell's stencil), 3 when a pair
// joins two neighbouring cells.
int32_t CouplingReach(const KVS::DynArray<FaultPartPair>& pairs) noexcept;

} // namespace TSRO
