// The Z layers of the cube workspace's surface: values at points ("Отметки
// Z"), floating values at points ("Плавающие Z"), limits at points
// ("Точечные ограничения Z") and a limit over an area ("Площадное
// ограничение Z"), each a record with the name every layer has and the
// operations through which a calculation reads it, and the list entry that
// holds one of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "workspaces_extra/box3d/BoxModel.h"

namespace Cube {

using Box3D::CubeDomain;

// A value the surface should take at a point of the plane.
struct ValuePoint {
    float x;
    float y;
    float value;
};

// A lower and an upper limit of the surface at a point; NaN for no limit.
struct LimitPoint {
    float x;
    float y;
    float minimum;
    float maximum;
};

// The kinds of Z layer, as the list entries number them.
enum ZLayerKind : int32_t {
    kNoLayer = 0,
    kValueLayer = 1,
    kFloatingLayer = 2,
    kPointLimitLayer = 3,
    kAreaLimitLayer = 4,
};

// A closed ring of an area limit, its corners in order.
struct RingPoint {
    float x;
    float y;
};
using Ring = std::vector<RingPoint>;

// Names of layers are shorter than this.
constexpr size_t kLayerNameLimit = 128;

// What every layer begins with.
struct ZLayerHead {
    std::u16string name;
    const std::u16string& Name() const noexcept { return name; }
};

// Values the surface passes through (exactly when `exact`), with the
// layer's weight.
struct ValueLayerData : ZLayerHead {
    std::vector<ValuePoint> points;
    float weight = 1.0f;
    bool exact = false;

    int32_t Count() const noexcept { return static_cast<int32_t>(points.size()); }
    ValuePoint Point(int32_t i) const { return points.at(size_t(i)); }
    float Value(int32_t i) const { return points.at(size_t(i)).value; }
    float Weight() const noexcept { return weight; }
    bool Exact() const noexcept { return exact; }
};

// Values whose mean the surface takes, with the layer's weight.
struct FloatingValueLayer : ZLayerHead {
    std::vector<ValuePoint> points;
    float weight = 1.0f;

    int32_t Count() const noexcept { return static_cast<int32_t>(points.size()); }
    ValuePoint Point(int32_t i) const { return points.at(size_t(i)); }
    float Value(int32_t i) const { return points.at(size_t(i)).value; }
    float Weight() const noexcept { return weight; }
};

// A lower and an upper limit at each point, read as two entries a point:
// entry 2i is the lower limit of point i, entry 2i + 1 its upper one.
struct PointLimitLayer : ZLayerHead {
    std::vector<LimitPoint> limits;

    int32_t Count() const noexcept { return static_cast<int32_t>(2 * limits.size()); }
    ValuePoint Entry(int32_t k) const;
    static bool IsUpper(int32_t k) noexcept { return k % 2 != 0; }
    float Limit(int32_t k) const;
};

// A limit of the surface over the area of its rings: from above when
// `upper` (the surface stays below `value`), else from below.
struct NamedPolyline : ZLayerHead {
    std::vector<Ring> rings;
    float value = 0.0f;
    bool upper = true;

    // The limit of the side the layer holds; the quiet NaN of the bits
    // 0xFFC00000 (no limit) on the other.
    float UpperLimit() const noexcept;
    float LowerLimit() const noexcept;
};

// An entry of the Z-layer list: one layer of its kind, or none. Copies copy
// the layer.
struct ZLayerRef {
    std::variant<std::monostate, ValueLayerData, FloatingValueLayer, PointLimitLayer, NamedPolyline> layer;

    ZLayerRef() = default;
    ZLayerRef(ValueLayerData l) : layer(std::move(l)) {}
    ZLayerRef(FloatingValueLayer l) : layer(std::move(l)) {}
    ZLayerRef(PointLimitLayer l) : layer(std::move(l)) {}
    ZLayerRef(NamedPolyline l) : layer(std::move(l)) {}

    // The variant's alternatives are in the order of the kinds.
    int32_t Kind() const noexcept { return static_cast<int32_t>(layer.index()); }
    template <class T> T* As() noexcept { return std::get_if<T>(&layer); }
    template <class T> const T* As() const noexcept { return std::get_if<T>(&layer); }
    // The layer's name; empty for no layer.
    std::u16string Name() const;
};

// A new layer of the kind (1 to 3) with its name ("значения Z в точках",
// "плавающие значения Z в точках", "ограничение значений в точках"), no
// points, weight 1 and no exact passage; no layer for another kind.
ZLayerRef NewLayer(int32_t kind);

// The closed rings of a segment list, found from its end towards its start:
// segments b..e form a ring when segment b starts exactly where segment e
// ends; the ring holds their start points and the next run ends at b - 1.
// Segments at the front that never close are dropped.
std::vector<Ring> RingsOfSegments(const Box3D::PolygonSegments& segments);

// The area-limit layer of a drawn outline: its name, its rings, the limit
// and whether it is an upper one. KVS::EOverflow for a name of
// kLayerNameLimit characters or more.
ZLayerRef MakeAreaLimitLayer(std::u16string_view name, const Box3D::PolygonSegments& segments, float limit,
                             bool upper);

} // namespace Cube
