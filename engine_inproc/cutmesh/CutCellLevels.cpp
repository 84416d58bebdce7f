/*
 * Gives cut cells their levels by repeated in-place sweeps over the neighbour lists, after a first
 * pass has checked the lists and their indices. The sweeps end when no cut cell is left at level
 * 0, and the finished array is then released to the caller.
 */
#include "engine_inproc/cutmesh/CutCellLevels.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "base/Owned.h"

namespace InProcess {

KVS::Array<int32_t> ComputeCutCellLevels(const FaultSurface& surface)
{
    const SharedCutCells& cuts = surface.cutCells;
    if (cuts.count < 0 || (cuts.count > 0 && !cuts.items))
        throw KVS::ERange();
    for (int32_t x = 0; x < cuts.count; ++x) {
        const KVS::Array<CutCellNeighbour>& list = cuts.items[x].neighbours;
        if (list.count < 0 || (list.count > 0 && !list.items))
            throw KVS::ERange();
        for (const CutCellNeighbour& n : list)
            if (n.cutCell < 0 || n.cutCell >= cuts.count)
                throw KVS::ERange();
    }
    KVS::OwnedExactArray<int32_t> levels;
    KVS::AssignRepeated(levels, cuts.count, int32_t(0));
    int32_t missing = cuts.count;
    while (missing > 0) {
        int32_t given = 0;
        // A level given earlier in a sweep counts at once: if cut cell 1 lists 0, one sweep gives
        // levels 1 and 2, but if 0 lists 1, cut cell 0 waits for the second sweep.
        for (int32_t x = 0; x < cuts.count; ++x) {
            if (levels.items[x] != 0)
                continue;
            int32_t top = 0;
            bool ready = true;
            for (const CutCellNeighbour& n : cuts.items[x].neighbours) {
                const int32_t level = levels.items[n.cutCell];
                ready = ready && level > 0;
                top = std::max(top, level);
            }
            if (!ready)
                continue;
            if (top == INT32_MAX)
                throw KVS::EOverflow();
            levels.items[x] = top + 1;
            ++given;
        }
        if (given == 0)
            throw KVS::EInternal();
        missing -= given;
    }
    return levels.Release();
}

} // namespace InProcess
