// Source layers of a surface converted into fine grid units for the
// first-generation engine: point layers become integer points carrying their
// value and weight (or flag), area layers become triangles in fine units.
// Points outside the grid are dropped here.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "base/Strings.h"
#include "engine_gen1/faults/TsroGridMetric.h"

namespace KVG {

// A point layer as the workspaces hand it over; each kind answers the
// operations it has (the point's z is its value in world units).
class PointLayerSource {
public:
    virtual ~PointLayerSource() = default;
    virtual int32_t Count() const = 0;
    virtual WorldPoint3F Point(int32_t i) const = 0;
    virtual float Value(int32_t i) const = 0;
    // First and third kinds.
    virtual float Weight(int32_t i) const { return 0.0f; }
    // Second kind: one byte, the same for every point of the layer.
    virtual uint8_t Flag(int32_t i) const { return 0; }
    // The surface must pass exactly through the points.
    virtual uint8_t InterpolateFlag() const { return 0; }
    // Third kind.
    virtual KVS::SharedString Name() const { return KVS::SharedString(); }
};

class AreaLayerSource {
public:
    virtual ~AreaLayerSource() = default;
    virtual int32_t RingCount() const = 0;
    virtual int32_t VertexCount(int32_t ring) const = 0;
    virtual WorldPoint2F Vertex(int32_t ring, int32_t j) const = 0;
    virtual float Weight() const = 0;
    virtual uint8_t Flag() const = 0;
};

struct GridValuePoint {
    int32_t X;
    int32_t Y;
    int32_t Z;
    float value;
    float weight;
};

struct GridFlagPoint {
    int32_t X;
    int32_t Y;
    int32_t Z;
    float value;
    uint8_t flag;
};

struct SubFieldPoint {
    int32_t X;
    int32_t Y;
    float value;
    float weight;
};

// Each converted layer owns its arrays (and its name): Release frees them.
struct GridPointLayer {
    KVS::Array<GridFlagPoint> points;
    void Release() noexcept;
};

template <class P>
struct GridValueLayerOf {
    uint8_t interpolate = 0;
    KVS::Array<P> points;
    void Release() noexcept
    {
        KVS::DynArrayClear(points);
    }
};
using GridValueLayer = GridValueLayerOf<GridValuePoint>;
using GridSubFieldLayer = GridValueLayerOf<SubFieldPoint>;

struct GridNamedValueLayer {
    uint8_t interpolate = 0;
    KVS::Array<GridValuePoint> points;
    KVS::SharedString name;
    void Release() noexcept;
};

struct GridAreaLayer {
    KVS::Array<IntTriangle2> triangles;
    float weight = 0.0f;
    uint8_t flag = 0;
    void Release() noexcept;
};

// The package variant keeps only the weight.
struct GridAreaWeightLayer {
    KVS::Array<IntTriangle2> triangles;
    float weight = 0.0f;
    void Release() noexcept;
};

// Each conversion replaces the output's content. Points whose forward-mapped
// X and Y lie outside the grid's fine box (borders kept, NaN dropped) are
// left out; Z is clamped to the box's [0, 15728640] (NaN becomes 0).
// KVS::EOverflow when the fine box leaves int32; on any failure the output is
// left released and the exception passes on.
void PointLayerToGrid(GridPointLayer& out, const TsroGridMetricHolder& metric, const PointLayerSource& layer);
void PointLayerToGrid2(GridValueLayer& out, const TsroGridMetricHolder& metric, const PointLayerSource& layer);
void PointLayerToGrid3(GridNamedValueLayer& out, const TsroGridMetricHolder& metric,
                       const PointLayerSource& layer);
void PointLayerToSubField(GridSubFieldLayer& out, const TsroGridMetricHolder& metric,
                          const PointLayerSource& layer);

// The rings as closed chains of directed fine segments (vertex j - 1 to j,
// then the last back to the first), triangulated by the exact polygon
// triangulation. A vertex whose forward map is NaN or leaves int32 is refused
// with KVS::EOverflow, as is a vertex total beyond int32; a negative ring or
// vertex count with KVS::ERange; crossing rings with KVS::EInternal.
void AreaLayerToGrid(GridAreaLayer& out, const TsroGridMetricHolder& metric, const AreaLayerSource& layer);
void AreaLayerToGrid2(GridAreaWeightLayer& out, const TsroGridMetricHolder& metric, const AreaLayerSource& layer);

} // namespace KVG
