/*
 * Builds reference-counted 3D grid maps, either from an origin and steps or from a box and its
 * cell counts. Every creating function ends in CreateMetric, which validates in double and fills
 * the map in both directions. The caller receives one reference and gives it back through Release.
 */
#include "engine/spline/GridMetric3D.h"

#include <cmath>

#include "base/Array.h"

namespace {

GridMetric3D* CreateMetric(double x0, double y0, double z0, double h, double c, double angle)
{
    auto* m = static_cast<GridMetric3D*>(KVS::MemAlloc(sizeof(GridMetric3D)));
    m->refCount = 1;
    m->horizontalStep = h;
    m->verticalStep = c;
    // No owner holds the block yet, so each rejection frees it before throwing.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(z0) || !std::isfinite(angle)) {
        KVS::MemFree(m);
        throw GTSR::Exeptions::EInvalidParam();
    }
    const double ic = 1.0 / c;
    // A step such as 1e-310 is finite but its inverse overflows, so both are tested. A negative
    // step passes.
    if (c == 0 || !std::isfinite(c) || !std::isfinite(ic) || ic == 0 ||
        !RotatedGridMaps(x0, y0, h, angle, m->toWorld, m->toGrid)) {
        KVS::MemFree(m);
        throw GTSR::GRID::EInvalidMetric();
    }
    m->toWorld[4] = c;
    m->toWorld[5] = z0;
    m->toGrid[4] = ic;
    // Inverse of z = c w + z0: with c = 5 and z0 = 100, z = 110 gives 0.2 * 110 - 20 = 2.
    m->toGrid[5] = -z0 / c;
    return m;
}

template <class Box, class Real>
GridMetric3D* FromBox(const Box& box)
{
    if (box.nz <= 0 || box.ny <= 0 || box.nx <= 0)
        throw GTSR::GRID::EInvalidMetric();
    const Real c = (box.maxCorner.z - box.minCorner.z) / Real(box.nz);
    // 10 rows over 100 and 20 columns over 240 give cell sizes 10 and 12, so h = 11.
    const Real h = ((box.maxCorner.y - box.minCorner.y) / Real(box.ny) +
                    (box.maxCorner.x - box.minCorner.x) / Real(box.nx)) *
                   Real(0.5);
    return CreateMetric(double(box.minCorner.x), double(box.minCorner.y), double(box.minCorner.z), double(h),
                        double(c), double(box.angle));
}

} // namespace

GridMetric3D* GridMetric3D::CreateF(WorldPoint3F origin, float horizontalStep, float verticalStep, float angle)
{
    return CreateMetric(origin.x, origin.y, origin.z, horizontalStep, verticalStep, angle);
}

GridMetric3D* GridMetric3D::CreateD(WorldPoint3D origin, double horizontalStep, double verticalStep, double angle)
{
    return CreateMetric(origin.x, origin.y, origin.z, horizontalStep, verticalStep, angle);
}

void GridMetric3D::Release(GridMetric3D* metric) noexcept
{
    if (metric && --metric->refCount == 0)
        KVS::MemFree(metric);
}

GridMetric3D* GridMetric3DFromBoxF(const GridBox3F& box) { return FromBox<GridBox3F, float>(box); }
GridMetric3D* GridMetric3DFromBoxD(const GridBox3D& box) { return FromBox<GridBox3D, double>(box); }
