// The 3D grid: the rotated horizontal grid of GridMetric2D with a vertical
// axis of its own step. z = c w + z0 for the vertical grid coordinate w.
#pragma once

#include <cstdint>

#include "engine/spline/GridMetric2D.h"

struct WorldPoint3F {
    float x, y, z;
};
struct WorldPoint3D {
    double x, y, z;
};

// A 3D grid description: cell counts (vertical, along y, along x), the two
// corners of the box and the angle.
struct GridBox3F {
    int32_t nz, ny, nx;
    WorldPoint3F minCorner;
    WorldPoint3F maxCorner;
    float angle;
};
struct GridBox3D {
    int32_t nz, ny, nx;
    WorldPoint3D minCorner;
    WorldPoint3D maxCorner;
    double angle;
};

struct GridMetric3D {
    int64_t refCount;
    // {a, b, tx, ty, c, z0}
    double toWorld[6];
    // {p, q, r, s, 1/c, -z0/c}
    double toGrid[6];
    double horizontalStep;
    double verticalStep;

    // EInvalidMetric for a zero (or unusable) horizontal or vertical step,
    // EInvalidParam for a non-finite origin or angle, KVS::EOutOfMemory.
    static GridMetric3D* CreateF(WorldPoint3F origin, float horizontalStep, float verticalStep, float angle);
    static GridMetric3D* CreateD(WorldPoint3D origin, double horizontalStep, double verticalStep, double angle);

    // Drops one reference (null: nothing); frees with the last.
    static void Release(GridMetric3D* metric) noexcept;
};

// Steps from the box: vertical (zmax - zmin) / nz, horizontal the mean of
// the two horizontal cell sizes (in float for F); origin the min corner.
// EInvalidMetric when a count is not positive.
GridMetric3D* GridMetric3DFromBoxF(const GridBox3F& box);
GridMetric3D* GridMetric3DFromBoxD(const GridBox3D& box);
