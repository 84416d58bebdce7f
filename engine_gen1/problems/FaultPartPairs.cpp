/*
 * Finds the pairs of parts that touch across faults and tells how far such pairs reach.
 * CollectCoupledPartPairs first builds two lookup tables, piece to part and part to grid cell,
 * then takes each fault whose flag is 0 and clips its cells to the window. For each such fault
 * CollectFaultPartPairs walks from cell to part to piece to link and uses the tables to find the
 * part on the other side. CouplingReach reads the finished list. Tables that contradict each other
 * end in KVS::EInternal.
 */
#include "engine_gen1/problems/FaultPartPairs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/Exceptions.h"
#include "engine_gen1/meshes/MeshExactOps.h"

namespace TSRO {

KVS::OwnedExactArray<int32_t> PiecePartTable(const KVG::FaultCellIncidence& incidence,
                                             const KVG::FaultCellPieces& pieces)
{
    KVS::OwnedExactArray<int32_t> table;
    // A piece that no part lists keeps INT32_MAX, which CollectFaultPartPairs reads as having
    // nothing to couple.
    KVS::AssignRepeated(table, incidence.pieceCount, INT32_MAX);
    for (int32_t q = 0; q < pieces.partCoefficients.groupCount; ++q) {
        const KVS::IntPair list = pieces.partPieces.groups[q];
        for (int32_t k = list.first; k < list.second; ++k) {
            const int32_t piece = pieces.partPieces.items[k];
            if (piece < 0 || piece >= incidence.pieceCount)
                throw KVS::EInternal();
            // The group number is the part number; a piece listed by two parts keeps the later
            // one.
            table.items[piece] = q;
        }
    }
    return table;
}

KVS::OwnedExactArray<CellPair> PartCellTable(const KVG::FaultCellPieces& pieces, CellPair windowLow)
{
    KVS::OwnedExactArray<CellPair> table;
    // A part that no cell holds keeps row INT32_MAX, and CollectFaultPartPairs throws when a link
    // leads to it.
    KVS::AssignRepeated(table, pieces.partCoefficients.groupCount, CellPair{INT32_MAX, INT32_MAX});
    for (int32_t r = 0; r < pieces.cellParts.rowCount; ++r)
        for (int32_t c = 0; c < pieces.cellParts.colCount; ++c) {
            const KVS::IntPair parts = pieces.cellParts.rows[r][c];
            if (parts.first < 0 || parts.second > table.count)
                throw KVS::EInternal();
            // With the window's low corner at (10, 20), the parts of local cell (2, 3) get grid
            // cell (12, 23).
            for (int32_t p = parts.first; p < parts.second; ++p)
                table.items[p] = CellPair{windowLow.row + r, windowLow.col + c};
        }
    return table;
}

void CollectFaultPartPairs(KVS::DynArray<FaultPartPair>& pairs, const KVG::FaultCellIncidence& incidence,
                           const KVG::FaultCellPieces& pieces, const int32_t* pieceParts, const CellPair* partCells,
                           int32_t k, int32_t rowLow, int32_t rowHigh, int32_t colLow, int32_t colHigh)
{
    pairs.count = 0;
    for (int32_t r = rowLow; r < rowHigh; ++r)
        for (int32_t c = colLow; c < colHigh; ++c) {
            const KVS::IntPair parts = pieces.cellParts.rows[r][c];
            // The search for duplicates starts here, so it compares only pairs found from the
            // current cell.
            const int32_t cellStart = pairs.count;
            for (int32_t P = parts.first; P < parts.second; ++P) {
                const KVS::IntPair list = pieces.partPieces.groups[P];
                for (int32_t s = list.first; s < list.second; ++s) {
                    // Piece and part numbers index directly: PiecePartTable and PartCellTable have
                    // checked them, so both tables must come from this same incidence and these
                    // same pieces.
                    const KVS::IntPair links = incidence.pieceLinks.groups[pieces.partPieces.items[s]];
                    for (int32_t l = links.first; l < links.second; ++l) {
                        const KVS::IntPair link = incidence.pieceLinks.items[l];
                        // {other, crossing}: this piece is in front. The piece
                        // behind lists the same contact as {crossing, other}.
                        if (link.first >= link.second || KVG::CrossedFault(incidence.pieceCount, link) != k)
                            continue;
                        const int32_t other = link.first;
                        if (other < 0 || other >= incidence.pieceCount)
                            throw KVS::EInternal();
                        const int32_t Q = pieceParts[other];
                        // Nothing is coupled when the piece behind has no part, or when both
                        // pieces belong to one part.
                        if (Q == INT32_MAX || Q == P)
                            continue;
                        const CellPair a = partCells[P], b = partCells[Q];
                        // The row is tested first, so no distance is computed from INT32_MAX. Sum
                        // 0 is the same cell and 1 a shared side; a diagonal neighbour gives 2 and
                        // throws.
                        if (b.row == INT32_MAX || std::abs(a.row - b.row) + std::abs(a.col - b.col) > 1)
                            throw KVS::EInternal();
                        bool held = false;
                        // Several pieces of P may touch several pieces of Q; these contacts give
                        // one pair.
                        for (int32_t n = cellStart; n < pairs.count && !held; ++n)
                            held = pairs.items[n].first == P && pairs.items[n].second == Q;
                        if (!held)
                            KVS::Append(pairs, FaultPartPair{a, b, P, Q});
                    }
                }
            }
        }
}

void CollectCoupledPartPairs(KVS::DynArray<FaultPartPair>& pairs, const TsroSurfacePart& surface, CellPair cellLow,
                             CellPair cellHigh)
{
    pairs.count = 0;
    if (!surface.pieces || !surface.incidence)
        throw KVS::EInternal();
    const KVG::FaultCellPieces& pieces = *surface.pieces;
    const KVG::FaultCellIncidence& incidence = *surface.incidence;
    const KVS::OwnedExactArray<int32_t> pieceParts = PiecePartTable(incidence, pieces);
    const KVS::OwnedExactArray<CellPair> partCells = PartCellTable(pieces, surface.cellLow);
    const int32_t R = surface.CellRows(), C = surface.CellColumns();
    KVS::OwnedArray<FaultPartPair> fault;
    for (int32_t k = 0; k < pieces.faultCellRanges.itemCount; ++k) {
        // Number k runs through the faults of all entries; the reference splits it into an entry
        // and a fault within that entry.
        const KVG::FaultRef ref = KVG::FaultOfNumber(incidence.entries, k);
        const KVG::FaultNetwork* network = incidence.entries.items[ref.entry].network;
        if (!network || ref.fault >= network->faultFlags.count)
            throw KVS::EInternal();
        if (network->faultFlags.items[ref.fault] != 0)
            continue;
        const KVG::CellRange range = pieces.faultCellRanges.items[k];
        // Fault ranges are local while the window is in grid cells, so the surface's low corner is
        // subtracted. With that corner at row 10, a fault range of rows [1, 8) and a window of
        // [14, 16) leave local rows [4, 6). An empty overlap gives no pairs.
        const int32_t r0 = std::max({range.start.rows, cellLow.row - surface.cellLow.row, 0});
        const int32_t r1 = std::min({range.end.rows, cellHigh.row - surface.cellLow.row, R});
        const int32_t c0 = std::max({range.start.columns, cellLow.col - surface.cellLow.col, 0});
        const int32_t c1 = std::min({range.end.columns, cellHigh.col - surface.cellLow.col, C});
        // The call empties `fault` first, so its storage serves every fault. Duplicates are
        // dropped within one fault only: parts that meet across two faults are listed for both.
        CollectFaultPartPairs(fault, incidence, pieces, pieceParts.items, partCells.items, k, r0, r1, c0, c1);
        for (const FaultPartPair& pair : fault)
            KVS::Append(pairs, pair);
    }
}

int32_t CouplingReach(const KVS::DynArray<FaultPartPair>& pairs) noexcept
{
    // One pair in two cells settles the answer; an empty list gives 2.
    for (const FaultPartPair& pair : pairs)
        if (!(pair.firstCell == pair.secondCell))
            return 3;
    return 2;
}

} // namespace TSRO
