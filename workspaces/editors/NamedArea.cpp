/*
 * Manages the rings of a named area, which own their vertices and so need explicit deep copying
 * and clearing.
 */
#include "workspaces/editors/NamedArea.h"

#include "base/Owned.h"

namespace Editors {

NamedArea::NamedArea(const WCHAR* text, const Segment* edges, int32_t n, float v, bool f) : value(v), flag(f)
{
    KVS::WideString::AssignName(name, text ? text : u"");
    // If cutting the rings throws, the destructor does not run for this unfinished object, so the
    // guard frees them.
    KVS::ScopeGuard clearRings([&] { PolygonList::Clear(rings); });
    PolygonList::AppendRingsFromEdges(rings, edges, n);
    clearRings.Dismiss();
}

NamedArea::NamedArea(const NamedArea& other) : value(other.value), flag(other.flag)
{
    KVS::WideString::AssignName(name, other.name.Text());
    PolygonList::Assign(rings, other.rings.count, other.rings.items);
}

NamedArea& NamedArea::operator=(const NamedArea& other)
{
    if (this == &other)
        return *this;
    // Everything is built before anything is replaced.
    NamedArea copy(other);
    KVS::WideString::AssignName(name, copy.name.Text());
    PolygonList::Clear(rings);
    rings = copy.rings;
    // The ring storage now belongs to this object; emptying the copy keeps its destructor from
    // clearing it.
    copy.rings = KVS::DynArray<AreaPolygon>{};
    value = copy.value;
    flag = copy.flag;
    return *this;
}

NamedArea::~NamedArea() { PolygonList::Clear(rings); }

} // namespace Editors
