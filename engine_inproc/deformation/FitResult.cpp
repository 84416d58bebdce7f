#include "engine_inproc/deformation/FitResult.h"

#include "base/Exceptions.h"

namespace InProcess {

void FitResult::AddRef(FitResult* fit) noexcept
{
    ++fit->refCount;
}

void FitResult::Release(FitResult* fit) noexcept
{
    if (!fit || --fit->refCount > 0)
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
