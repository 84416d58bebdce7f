// The data layers of a first-generation surface as terms of its problem:
// value points as weighted least-squares terms (and, for an exact layer,
// equality rows), relative points with the shift of their layer as an extra
// unknown, limit points located in their cell parts, and limit areas as the
// nodes they hold to a bound. Every point is first placed in the part of its
// cell that contains it; its nine unknowns are that part's coefficients.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Strings.h"
#include "engine_gen1/faults/GridLayers.h"
#include "engine_gen1/problems/SurfaceProblem.h"
#include "engine_gen1/problems/TsroSurface.h"

namespace TSRO {

// Where a fine point of the window lies: its absolute cell, the part of the
// cell that holds it, its local coordinates and basis products, and the
// sheet of each stencil node in that part.
struct SurfacePointLocation {
    CellPair cell;
    int32_t part;
    double tx;
    double ty;
    double phi[9];
    int32_t sheets[9];
};

// Whether a fine point lies in the window's closed box.
inline bool InSurfaceBox(const TsroSurfacePart& surface, int32_t x, int32_t y) noexcept
{
    return x >= surface.box.minX && x <= surface.box.maxX && y >= surface.box.minY && y <= surface.box.maxY;
}

// A point on a grid line belongs to the cell below or left of it (local
// coordinate 1), except on the window's low edges; the cell's parts are
// tried in order, the first without pieces or with a piece that holds the
// point taking it. KVS::EInternal when no part does, KVS::ERange for a point
// outside the window's box.
SurfacePointLocation LocateSurfacePoint(const TsroSurfacePart& surface, const KVG::IntPoint3& p);

// The basis products B_r(ty) B_c(tx) at 3 r + c.
void QuadraticStencilWeights(double tx, double ty, double phi[9]) noexcept;

// A relative layer's group in the problem.
struct RelativeLayerGroup {
    KVS::SharedString name;
    int32_t group;
};

struct SurfaceDataContext {
    const TsroSurfacePart& surface;
    const TsroSurfaceWeights& weights;
    SurfaceProblem& problem;
    // Receives one entry per relative layer that made a group.
    KVS::DynArray<RelativeLayerGroup>& relativeGroups;
};

// Points outside the window's box are skipped, and so are points whose
// value or weight is not finite (one bad record must not spoil the fit).
// An exact layer adds an equality row per used point, in a group of its own
// made at the first one.
void AddValuePointLayer(SurfaceDataContext& context, const KVG::GridValueLayer& layer);
// The layer's points fit the surface plus a shift of the layer's own:
// the shift is row 0 of a new group (only when a point was used), whose
// value after the solve is the shift; an exact layer holds each point at
// surface + shift by a row of that group.
void AddRelativePointLayer(SurfaceDataContext& context, const KVG::GridNamedValueLayer& layer);
// Appends the layer's points inside the window (finite values only) to the
// upper list (flag not 0) or the lower list.
void CollectLimitPoints(const TsroSurfacePart& surface, const KVG::GridPointLayer& layer,
                        KVS::DynArray<LimitPointRecord>& upper, KVS::DynArray<LimitPointRecord>& lower);

// The cells [first, end) relative to the window, by rows and columns, that
// the bounding box of the area's triangles reaches. KVS::ERange for an area
// without triangles.
struct AreaCellRange {
    int32_t rowFirst, rowEnd, colFirst, colEnd;
    bool Empty() const noexcept { return rowEnd <= rowFirst || colEnd <= colFirst; }
};
AreaCellRange AreaLimitCells(const TsroSurfacePart& surface, const KVG::GridAreaLayer& area);
// The nodes of every cell of that range whose centre one of the triangles
// holds (the exact closed test) and whose first node has a coefficient,
// bound at the area's weight (out replaced).
void BuildAreaLimitRegion(AreaLimitRegion& out, const TsroSurfacePart& surface, const KVG::GridAreaLayer& area);

} // namespace TSRO
