// The fault-cut quadratic surface of a faulted cube: a deformation fit makes
// every inclined fault a vertical trace in an undeformed reference grid, the
// traces cut the grid's cells into cut cells (one coefficient per side of a
// fault at every node), and one quadratic B-spline surface is fitted there
// to depth-located data: value points (some of them exact), mean layers,
// one-sided bounds at points and bounds over areas, with a smoothing energy
// per cut cell and a coherence term per fault that ties the shapes of the two
// sides.
//
// The surface is the cut-cell record of CutCellMesh.h plus one value per
// coefficient, shared through plain counts (one thread at a time).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "engine/progress/StageProgress.h"
#include "engine_inproc/cutmesh/CutCellMesh.h"
#include "engine_inproc/deformation/FitResult.h"

namespace InProcess {

// Layer items: x, y world coordinates of the cube, z a depth in its range.
struct DepthValuePoint {
    float x;
    float y;
    float z;
    float value;
    float weight;
    // The surface must also pass through the point exactly.
    uint8_t exact;
};

struct DepthMeanPoint {
    float x;
    float y;
    float z;
    float value;
    float weight;
};

struct DepthLimitPoint {
    float x;
    float y;
    float z;
    float value;
    // Non-zero: value bounds the surface from above, else from below.
    uint8_t upper;
};

struct LimitTriangle {
    WorldPointF p[3];
};

// Bounds of the surface's coefficients over the cells whose centre lies in
// the triangles (at the bound's depth), or outside them when inverted. The
// triangles of non-negative world area carry the upper bound, the others the
// lower one. A NaN bound is none.
struct LimitArea {
    KVS::Array<LimitTriangle> triangles{};
    float upper = 0.0f;
    float lower = 0.0f;
    uint8_t invertUpper = 0;
    uint8_t invertLower = 0;
};

// What a surface is fitted from. The arrays are the caller's and are only
// read.
struct FaultSurfaceInput {
    // The deformation fit's settings (their fault lines name the faults).
    FitSettings settings{};
    // The coherence weight of each fault, in the order of settings'
    // fault lines; a fault beyond the list has weight 0.
    KVS::Array<float> faultWeights{};
    // The surface's grid: rows in counts.row, columns in counts.col, the
    // rectangle and the angle in degrees; its cells [lowCorner, highCorner).
    float angle = 0.0f;
    KVS::Array<KVS::Array<DepthValuePoint>> valueLayers{};
    KVS::Array<KVS::Array<DepthMeanPoint>> meanLayers{};
    KVS::Array<KVS::Array<DepthLimitPoint>> limitPointLayers{};
    KVS::Array<LimitArea> limitAreas{};
    CellPair counts{};
    GridRect rect{};
    CellPair lowCorner{};
    CellPair highCorner{};
    // w0..w2: the smoothing terms' weights (w2 == 0 with w1 == 1 takes the
    // mean data spacing for w2); w3 scales every value and mean point's
    // weight.
    float weights[4]{};
    float smoothFactor = 0.0f;
    // The smoothing's stretch: direction, and its squared length the ratio.
    float anisotropyU = 1.0f;
    float anisotropyV = 0.0f;
    float limitTolerance = 0.0f;
    uint8_t clampAfterSolve = 0;
};

// {count block, values, count}: copies share the values.
struct SharedFloatArray {
    int64_t* refCount = nullptr;
    float* items = nullptr;
    int32_t count = 0;

    // n zeros with one reference; KVS::ERange for n < 0, KVS::EOutOfMemory.
    static SharedFloatArray Zeros(int32_t n);
    SharedFloatArray Share() const noexcept
    {
        if (refCount)
            ++*refCount;
        return *this;
    }
    // Drops this holder's reference and empties it.
    void Release() noexcept;
};

struct FittedFaultSurface : FaultSurface {
    // One value per coefficient, in the surface's coefficient order.
    SharedFloatArray values{};

    // Drops the values, then releases the cut-cell record; the record is
    // left zeroed.
    static void ReleaseShared(FittedFaultSurface& surface) noexcept;
};

// Fits the surface of `input`. The progress item hears the solves between
// lo and hi; one that asks to stop ends the fit with GTSR::Exeptions::EAborted.
// The caller owns the result and releases it with ReleaseShared.
// GTSR::GRID::EInvalidMetric for an empty grid, box or window; KVS::EInternal
// for a point of a cut cell's cell that no cut cell holds;
// GTSR::Exeptions::EInvalidParam, before anything is fitted, for a value or
// mean point with a position, value or weight that is not finite, a limit
// point with a position that is not finite (a NaN or infinite limit bound is
// no bound), or a weight, fault weight, smoothing factor, anisotropy or limit
// tolerance of the input that is not finite; KVS::EOverflow for an area or a window whose fine
// coordinates leave int32;
// KVG::EFineOverflow; KVS::EOutOfMemory; GTSR::Exeptions::ECalcImpossible
// for a system the solver cannot factorise. Nothing stays allocated on a
// failure.
FittedFaultSurface BuildFaultSurface(const FaultSurfaceInput& input, StageProgress& progress, double lo, double hi);

// The same over a cut-cell record already built, which moves into the
// result (`surface` is left zeroed, also on a failure, when it is released).
// Its fit, when it has one, places the depth points; without one a point's
// world position is its reference position. The input's settings and grid
// fields are not read. Failures as above.
FittedFaultSurface FitFaultSurface(FaultSurface& surface, const FaultSurfaceInput& input, StageProgress& progress,
                                   double lo, double hi);

// Where the cube workspace's data layers are read from, item by item.
class LayerSource {
public:
    virtual int32_t Count() const = 0;
    // The item's world position and depth (points).
    virtual void Position(int32_t i, float& x, float& y, float& z) const = 0;
    virtual float Value(int32_t i) const = 0;
    // The weight of a value or mean point.
    virtual float Weight(int32_t i) const = 0;
    // The exact flag of a value point, the upper flag of a limit point.
    virtual uint8_t Flag(int32_t i) const = 0;
    // An area's triangle and its bounds.
    virtual LimitTriangle Triangle(int32_t i) const = 0;
    virtual float UpperBound() const = 0;
    virtual float LowerBound() const = 0;
    virtual uint8_t InvertUpper() const = 0;
    virtual uint8_t InvertLower() const = 0;

protected:
    ~LayerSource() = default;
};

// The per-index part of the layer builders: elements [start, end) of a
// fresh buffer, in increasing index, from the source's item of that index.
// What the source throws passes on; the caller frees the buffer.
struct RecordSource {
    // An area's triangle, written whole.
    static void FillRange(LimitTriangle* out, int32_t start, int32_t end, const LayerSource& source);
};
struct PointPairFlagSource {
    // The point, its value and weight, its exact flag.
    static void FillRange(DepthValuePoint* out, int32_t start, int32_t end, const LayerSource& source);
};
struct PointPairSource {
    // The point, its value and weight.
    static void FillRange(DepthMeanPoint* out, int32_t start, int32_t end, const LayerSource& source);
};
struct PointFlagSource {
    // The point, its bound value and upper flag.
    static void FillRange(DepthLimitPoint* out, int32_t start, int32_t end, const LayerSource& source);
};

// The layers of a source, exactly its items; the caller frees them with
// FreeLayer / FreeLimitArea. KVS::ERange for a negative count,
// KVS::EOutOfMemory.
KVS::Array<DepthValuePoint> BuildDepthValueLayer(const LayerSource& source);
KVS::Array<DepthMeanPoint> BuildDepthMeanLayer(const LayerSource& source);
KVS::Array<DepthLimitPoint> BuildDepthLimitLayer(const LayerSource& source);
LimitArea BuildLimitArea(const LayerSource& source);

template <class T>
void FreeLayer(KVS::Array<T>& layer) noexcept
{
    KVS::MemFree(layer.items);
    layer = KVS::Array<T>{};
}
inline void FreeLimitArea(LimitArea& area) noexcept
{
    FreeLayer(area.triangles);
}

} // namespace InProcess
