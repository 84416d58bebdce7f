// A named set of closed rings with a value and a flag: the area limits of
// the surface workspaces (the value is the limit, the flag set for a
// maximum). Each ring owns its vertices; a copy is deep.
#pragma once

#include <cstdint>

#include "base/Strings.h"
#include "workspaces/core/SourceLayers.h"

namespace Editors {

class NamedArea {
public:
    NamedArea() = default;
    // The name must have fewer than 128 characters (KVS::EOverflow); the
    // edges are cut into rings as the area layers cut a drawn outline. On a
    // failure nothing is left allocated.
    NamedArea(const WCHAR* name, const Segment* edges, int32_t n, float value, bool flag);
    NamedArea(const NamedArea& other);
    NamedArea& operator=(const NamedArea& other);
    ~NamedArea();

    int32_t RingCount() const noexcept { return rings.count; }
    // i and j are taken as valid indexes.
    int32_t RingPointCount(int32_t i) const noexcept { return rings.items[i].count; }
    Point2F RingPoint(int32_t i, int32_t j) const noexcept { return rings.items[i].items[j]; }
    float Value() const noexcept { return value; }
    bool Flag() const noexcept { return flag; }

    KVS::WideString name;
    KVS::DynArray<AreaPolygon> rings{};
    float value = 0.0f;
    bool flag = false;
};

} // namespace Editors
