/*
 * Makes the layers the cube workspace works with and reads limits and names out of them. Outlines
 * arrive as loose segments and are grouped into closed rings before they become an area limit.
 */
#include "workspaces_extra/cube/ZLayers.h"

#include <bit>

#include "base/Exceptions.h"

namespace Cube {

namespace {

// A quiet NaN with the sign bit set. It compares unequal even to itself, so a missing limit has to
// be tested with isnan.
const float kNoLimit = std::bit_cast<float>(uint32_t(0xFFC00000u));

} // namespace

// Each point counts as two entries, the minimum at even k and the maximum at odd k: k = 5 is the
// maximum of point 2.
ValuePoint PointLimitLayer::Entry(int32_t k) const
{
    const LimitPoint& p = limits.at(size_t(k / 2));
    return ValuePoint{p.x, p.y, k % 2 ? p.maximum : p.minimum};
}

float PointLimitLayer::Limit(int32_t k) const
{
    const LimitPoint& p = limits.at(size_t(k / 2));
    return k % 2 ? p.maximum : p.minimum;
}

float NamedPolyline::UpperLimit() const noexcept { return upper ? value : kNoLimit; }
float NamedPolyline::LowerLimit() const noexcept { return upper ? kNoLimit : value; }

std::u16string ZLayerRef::Name() const
{
    return std::visit(
        [](const auto& l) -> std::u16string {
            if constexpr (std::is_same_v<std::decay_t<decltype(l)>, std::monostate>)
                return {};
            else
                return l.Name();
        },
        layer);
}

ZLayerRef NewLayer(int32_t kind)
{
    switch (kind) {
    case kValueLayer: {
        ValueLayerData l;
        l.name = u"значения Z в точках";
        return l;
    }
    case kFloatingLayer: {
        FloatingValueLayer l;
        l.name = u"плавающие значения Z в точках";
        return l;
    }
    case kPointLimitLayer: {
        PointLimitLayer l;
        l.name = u"ограничение значений в точках";
        return l;
    }
    default: return {};
    }
}

// Walks backwards, closing a ring where a segment starts exactly at the end point of segment e.
// With a triangle in segments 0-2 and a square in 3-6, the square comes out first, then the
// triangle. If no start meets that end, the remaining segments give no ring.
std::vector<Ring> RingsOfSegments(const Box3D::PolygonSegments& s)
{
    std::vector<Ring> rings;
    int64_t e = static_cast<int64_t>(s.size()) - 1;
    for (int64_t b = e; b >= 0; --b) {
        if (e < 0)
            break;
        if (s[size_t(b)].x0 == s[size_t(e)].x1 && s[size_t(b)].y0 == s[size_t(e)].y1) {
            Ring ring;
            // Only start points are stored, because each segment ends where the next begins.
            for (int64_t i = b; i <= e; ++i)
                ring.push_back(RingPoint{s[size_t(i)].x0, s[size_t(i)].y0});
            rings.push_back(std::move(ring));
            e = b - 1;
        }
    }
    return rings;
}

ZLayerRef MakeAreaLimitLayer(std::u16string_view name, const Box3D::PolygonSegments& segments, float limit,
                             bool upper)
{
    if (name.size() >= kLayerNameLimit)
        throw KVS::EOverflow();
    NamedPolyline layer;
    layer.name = name;
    layer.rings = RingsOfSegments(segments);
    layer.value = limit;
    layer.upper = upper;
    return layer;
}

} // namespace Cube
