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

FaultSegmentList FitResult::BuildFaultSegments(const FitResult&, const GridMetric2D&, CellPair, CellPair)
{
    throw KVS::EInternal();
}

void FitResult::CellCornersAtDepth(const FitResult&, int32_t, int32_t, double, WorldCorner[4])
{
    throw KVS::EInternal();
}

MappedPoint FitResult::MapPoint(const FitResult&, double, double, double)
{
    throw KVS::EInternal();
}

MappedPointWithNormal FitResult::MapPointWithNormal(const FitResult&, double, double, double, double, double)
{
    throw KVS::EInternal();
}

FaultStickList FitResult::BuildFaultSticks(const FitResult&, int32_t)
{
    throw KVS::EInternal();
}

FitResult* FitSurface3(const FitSettings3&)
{
    throw KVS::EInternal();
}

FitResult* FitSurface3(const FitSettings3&, StageProgress&)
{
    throw KVS::EInternal();
}

FitResult* FitSurface2(const FitSettings&)
{
    throw KVS::EInternal();
}

FitResult* FitSurface2(const FitSettings&, StageProgress&)
{
    throw KVS::EInternal();
}

LatticeTable EvaluateSurface3(const FitResult&, const DisplacementGrid&, float, int32_t)
{
    throw KVS::EInternal();
}

LatticeTable EvaluateSurface2(const FitResult&, const DisplacementGrid&, float, int32_t)
{
    throw KVS::EInternal();
}

FaultChainList BuildFaultChains(const FitSettings3&, const FitResult&, int32_t)
{
    throw KVS::EInternal();
}

} // namespace InProcess
