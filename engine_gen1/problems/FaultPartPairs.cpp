#include "engine_gen1/problems/FaultPartPairs.h"

#include <algorithm>
#include <climits>

#include "base/Exceptions.h"
#include "engine_gen1/meshes/MeshExactOps.h"

namespace TSRO {

KVS::OwnedExactArray<int32_t> PiecePartTable(const KVG::FaultCellIncidence& incidence,
                                             const KVG::FaultCellPieces& pieces)
{
    KVS::OwnedExactArray<int32_t> table;
    KVS::AssignRepeated(table, incidence.pieceCount, INT32_MAX);
    for (int32_t q = 0; q < pieces.partCoefficients.groupCount; ++q) {
        const KVS::IntPair list = pieces.partPieces.groups[q];
        for (int32_t k = list.first; k < list.second; ++k) {
            const int32_t piece = pieces.partPieces.items[k];
            if (piece < 0 || piece >= incidence.pieceCount)
                throw KVS::EInternal();
            table.items[piece] = q;
        }
    }
    return table;
}

void CollectFaultPartPairs(KVS::DynArray<FaultPartPair>& pairs, const KVG::FaultCellIncidence& incidence,
                           const KVG::FaultCellPieces& pieces, const int32_t* pieceParts, int32_t k,
                           CellPair windowLow, int32_t rowLow, int32_t rowHigh, int32_t colLow, int32_t colHigh)
{
    pairs.count = 0;
    for (int32_t r = rowLow; r < rowHigh; ++r)
        for (int32_t c = colLow; c < colHigh; ++c) {
            const KVS::IntPair parts = pieces.cellParts.rows[r][c];
            for (int32_t P = parts.first; P < parts.second; ++P) {
                const KVS::IntPair list = pieces.partPieces.groups[P];
                for (int32_t s = list.first; s < list.second; ++s) {
                    const KVS::IntPair links = incidence.pieceLinks.groups[pieces.partPieces.items[s]];
                    for (int32_t l = links.first; l < links.second; ++l) {
                        const KVS::IntPair link = incidence.pieceLinks.items[l];
                        if (KVG::CrossedFault(incidence.pieceCount, link) != k)
                            continue;
                        const int32_t other = std::min(link.first, link.second);
                        if (other < 0 || other >= incidence.pieceCount)
                            throw KVS::EInternal();
                        const int32_t Q = pieceParts[other];
                        if (Q == INT32_MAX || Q == P || Q < parts.first || Q >= parts.second)
                            continue;
                        bool held = false;
                        for (int32_t n = 0; n < pairs.count && !held; ++n)
                            held = pairs.items[n].first == P && pairs.items[n].second == Q;
                        if (!held)
                            KVS::Append(pairs, FaultPartPair{CellPair{windowLow.row + r, windowLow.col + c}, P, Q});
                    }
                }
            }
        }
}

} // namespace TSRO
