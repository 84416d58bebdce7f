// The deformation fits of a faulted cube: the settings they read, the shared
// result they build (two displacement grids, at the cube's bottom and top
// depths, and the fault chains of trace pairs) and the operations on it.
//
// A fault is given twice, as a line at the box's depth z0 and as one at z1.
// The fit moves the fault's mid-line onto the line at z0 with grids[0] and
// onto the line at z1 with grids[1]; in between the displacement changes
// linearly with depth, so in the undeformed reference grid every inclined
// fault keeps one vertical trace, its mid-line.
//
// Grid coordinates are in cells of side h from the box's first corner, gx
// along the columns (x), gy along the rows (y); the fit grid is not rotated.
// A displacement is in grid units, u along x, v along y.
//
// A result is shared through a plain (not atomic) count: one thread at a
// time takes and drops references, and nothing changes it after the fit.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Table2D.h"
#include "engine/progress/StageProgress.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/spline/CellWindow.h"

namespace InProcess {

// One piece of a fault in world coordinates: a0 -> a1 on the z0 line, b0 ->
// b1 on the z1 line, stored in the order a0, b0, b1, a1.
struct FaultQuad {
    WorldPointF a0;
    WorldPointF b0;
    WorldPointF b1;
    WorldPointF a1;
};

// The pieces of one fault (not owned by the settings' readers).
struct FaultLine {
    FaultQuad* quads = nullptr;
    int32_t count = 0;
};

// The settings of the order-3 (quadratic) fit. rows, cols: cells along y and
// x; box: x0, y0, z0, x1, y1, z1; fitWeights: the weights of the
// displacement, gradient, curl and divergence terms; dataWeight: the weight
// of the fault data.
struct FitSettings3 {
    int32_t rows = 0;
    int32_t cols = 0;
    float box[6]{};
    float fitWeights[4]{};
    float dataWeight = 0.0f;
    KVS::DynArray<FaultLine> faultLines{};
};

// The settings of the order-2 (linear) fit: those of the order-3 fit, the
// factor of its curl and divergence terms, and whether the gradient term is
// dropped (the border coefficients are then held at zero).
struct FitSettings : FitSettings3 {
    float curlDivFactor = 0.0f;
    uint8_t noGradient = 0;
};

// A point of a fault's mid-line: the fault's position at z0 (a) and at z1
// (b), in fit grid coordinates.
struct TracePair {
    float ax;
    float ay;
    float bx;
    float by;
};

// The chains of one fault: trace pairs, one group {first, end} (end
// exclusive) per chain of consecutive items.
using FaultChainList = KVS::GroupedList<TracePair>;

// A fault trace piece in fine units (15360 per cell side) of a target grid.
struct FaultSegment {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
};

// The fault segments for a target grid, one group per fault of the fit (in
// fault order; a group may be empty).
using FaultSegmentList = KVS::GroupedList<FaultSegment>;

// One coefficient position of a displacement grid.
struct Displacement {
    float u;
    float v;
};

// Row r, column c is the coefficient (row0 + r, col0 + c) of the fit's
// coefficient window.
using DisplacementGrid = Table2D<Displacement>;

// The fit grid's map: world to grid gx = x invStep + y invStepSin + offsetX,
// gy = y invStep - x invStepSin + offsetY; grid to world x = gx step +
// gy stepSin + originX, y = gy step - gx stepSin + originY.
struct FitGridMap {
    double step;
    double stepSin;
    double originX;
    double originY;
    double invStep;
    double invStepSin;
    double offsetX;
    double offsetY;
};

// A world position at a depth, and with the (unnormalised) normal of a
// mapped surface.
struct MappedPoint {
    double x;
    double y;
    double z;
};
struct MappedPointWithNormal {
    double x;
    double y;
    double z;
    double nx;
    double ny;
    double nz;
};

// A corner of a deformed cell in world coordinates.
struct WorldCorner {
    double x;
    double y;
};

// A fault's world position at z0, then at z1.
struct FaultStick {
    float x0;
    float y0;
    float z0;
    float x1;
    float y1;
    float z1;
};
using FaultStickList = KVS::GroupedList<FaultStick>;

struct FitResult {
    int64_t refCount;
    float cellSize;
    float z0;
    float z1;
    FitGridMap map;
    // The cells {0, 0}-{rows, cols}; the coefficients run k - 1 further on
    // both axes (k the fit's order).
    CellWindow window;
    // The displacement at z0 (grids[0]) and at z1 (grids[1]).
    DisplacementGrid grids[2];
    // Left empty by the fits; released with the record.
    DisplacementGrid spareGrids[2];
    // One list per fault line of the settings, in their order.
    FaultChainList* faultChains;
    int32_t faultCount;

    // Takes one more reference (null is ignored).
    static void AddRef(FitResult* fit) noexcept;
    // Drops one reference (null is ignored); the last one frees the chains,
    // the grids and the record.
    static void Release(FitResult* fit) noexcept;

    // The mid-lines of every fault's chains, from the fit grid through the
    // world onto the target grid of `metric`, clipped to its cells
    // [lowCorner, highCorner) and rounded to fine units; segments that round
    // to one point are left out. KVS::ERange for a fault list with a
    // negative count or a group outside its items; KVS::EOverflow,
    // KVS::EOutOfMemory.
    static FaultSegmentList BuildFaultSegments(const FitResult& fit, const GridMetric2D& metric, CellPair lowCorner,
                                               CellPair highCorner);

    // The world corners of cell (row, col) at depth z, in the order (0, 0),
    // (1, 0), (1, 1), (0, 1) (row offset first); the coefficients are looked
    // up in the nearest cell of the window, the positions are the cell's own.
    // Order-2 results.
    static void CellCornersAtDepth(const FitResult& fit, int32_t row, int32_t col, double z, WorldCorner out[4]);
    // The world position of (x, y) at depth z; a point outside the window
    // moves with the displacement at the nearest edge. Order-2 results.
    static MappedPoint MapPoint(const FitResult& fit, double x, double y, double z);
    // The same with the normal of a surface of depth gradient (gzx, gzy).
    static MappedPointWithNormal MapPointWithNormal(const FitResult& fit, double x, double y, double z, double gzx,
                                                    double gzy);
    // Fault i's trace pairs as world sticks from z0 to z1, grouped as its
    // chains. KVS::ERange for a fault index the result does not have or a
    // negative count; KVS::EOutOfMemory.
    static FaultStickList BuildFaultSticks(const FitResult& fit, int32_t i);
};

// The fits. The caller owns the one reference of the result. The settings
// are only read. GTSR::GRID::EInvalidMetric for counts below 1 or a box
// that is empty on an axis (NaN too), has an infinite bound or a cell size
// that is not a positive float; KVS::EOverflow for a window whose fine
// coordinates leave int32; KVS::ERange for a fault line with a negative
// count or pieces missing; KVS::EParam for a fault point, a weight or the
// curl and divergence factor that is not finite (before anything is built);
// KVS::EOutOfMemory. A fit that has no
// trace pair at all has nothing to fit and gives zero grids. The progress
// item hears the solves; one that asks to stop ends the fit with
// GTSR::Exeptions::EAborted. Nothing stays allocated on a failure.
FitResult* FitSurface3(const FitSettings3& settings);
FitResult* FitSurface3(const FitSettings3& settings, StageProgress& progress);
FitResult* FitSurface2(const FitSettings& settings);
FitResult* FitSurface2(const FitSettings& settings, StageProgress& progress);

// The deformed lattice of a whole level: grid is one of the fit's grids
// (grids[0] with z = z0, grids[1] with z = z1), U the refinement ratio; the
// table has (rows U + 1) x (cols U + 1) points (x, y, z). Order 3
// (quadratic basis) and order 2 (linear basis). KVS::EInternal for U outside
// 1..15360; KVS::EOverflow, KVS::EOutOfMemory.
struct LatticePoint {
    float x;
    float y;
    float z;
};
using LatticeTable = Table2D<LatticePoint>;
LatticeTable EvaluateSurface3(const FitResult& fit, const DisplacementGrid& grid, float z, int32_t U);
LatticeTable EvaluateSurface2(const FitResult& fit, const DisplacementGrid& grid, float z, int32_t U);

// An owner of one reference.
class FitResultRef {
public:
    FitResultRef() noexcept = default;
    explicit FitResultRef(FitResult* fit) noexcept : fit_(fit) {}
    FitResultRef(const FitResultRef&) = delete;
    FitResultRef& operator=(const FitResultRef&) = delete;
    ~FitResultRef() { FitResult::Release(fit_); }

    FitResult* Get() const noexcept { return fit_; }
    FitResult* operator->() const noexcept { return fit_; }
    FitResult& operator*() const noexcept { return *fit_; }
    FitResult* Release() noexcept
    {
        FitResult* fit = fit_;
        fit_ = nullptr;
        return fit;
    }

private:
    FitResult* fit_ = nullptr;
};

} // namespace InProcess
