#include "engine_inproc/deformation/FitResult.h"

#include <atomic>

#include "base/Exceptions.h"

namespace InProcess {

// The result is shared by package members that other threads may copy and
// drop, so its count changes atomically.
void FitResult::AddRef(FitResult* fit) noexcept
{
    if (fit)
        std::atomic_ref<int64_t>(fit->refCount).fetch_add(1, std::memory_order_relaxed);
}

void FitResult::Release(FitResult* fit) noexcept
{
    if (!fit || std::atomic_ref<int64_t>(fit->refCount).fetch_sub(1, std::memory_order_acq_rel) > 1)
        return;
    if (fit->faultChains) {
        for (int32_t i = fit->faultCount; i-- > 0;)
            fit->faultChains[i].Release();
        KVS::MemFree(fit->faultChains);
    }
    for (DisplacementGrid& grid : fit->grids)
        FreeRows(grid.rows, grid.rowCount);
    for (DisplacementGrid& grid : fit->spareGrids)
        FreeRows(grid.rows, grid.rowCount);
    KVS::MemFree(fit);
}

} // namespace InProcess
