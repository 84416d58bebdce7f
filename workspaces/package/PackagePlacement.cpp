/*
 * Finds where a new tree item goes and which placements the user may choose from. FindPlacement
 * searches for the selected handle and settles the place at once when "after" is the only offer;
 * otherwise the caller asks and passes the answer to ChoosePlacement. That call works once: it
 * clears the offers, and a call without offers empties the path.
 */
#include "workspaces/package/PackagePlacement.h"

#include "base/Exceptions.h"

namespace Package {

namespace {

// Depth first in list order; on a hit the path is built on the way back,
// innermost first, and the offers and the parent come from the hit.
bool Locate(NestedPackage& package, TreeHandle packageHandle, TreeHandle selected, Placement& out)
{
    for (size_t i = 0; i < package.items.size(); ++i) {
        PackageItem& item = package.items[i];
        // The handle list may be shorter than the items. A missing handle reads as null and
        // matches nothing, since a null selection never gets this far.
        const TreeHandle handle = i < package.handles.size() ? package.handles[i] : nullptr;
        const bool nested = item.kind == ItemKind::Nested && item.nested;
        if (handle == selected) {
            out.parent = packageHandle;
            // A nested package that is first in its list offers all three: 1024 + 2048 + 4096 =
            // 7168.
            out.offers = kPlaceAfter | (i == 0 ? kPlaceBefore : 0) | (nested ? kPlaceInside : 0);
        } else if (!nested || !Locate(*item.nested, handle, selected, out)) {
            continue;
        }
        out.path.push_back({&package, static_cast<int32_t>(i)});
        return true;
    }
    return false;
}

} // namespace

Placement FindPlacement(NestedPackage& root, TreeHandle selected)
{
    Placement p;
    if (!selected) {
        p.path.push_back({&root, static_cast<int32_t>(root.items.size())});
        return p;
    }
    if (!Locate(root, nullptr, selected, p))
        throw KVS::EInternal();
    p.selected = selected;
    if (!p.NeedsChoice())
        ChoosePlacement(p, kPlaceAfter);
    return p;
}

void ChoosePlacement(Placement& p, int32_t command)
{
    // The second test rejects combined bits such as 3072, which would pass the mask.
    if (p.path.empty() || !(command & p.offers) ||
        (command != kPlaceAfter && command != kPlaceBefore && command != kPlaceInside)) {
        p.path.clear();
        return;
    }
    PathEntry& e = p.path.front();
    if (command == kPlaceAfter) {
        p.where = Placement::After::Item;
        p.after = p.selected;
        e.index += 1;
    } else if (command == kPlaceBefore) {
        p.where = Placement::After::First;
        e.index = 0;
    } else {
        NestedPackage* inner = e.package->items[static_cast<size_t>(e.index)].nested.get();
        // The insertion may move the entries, so e must not be used after it. The old front entry
        // stays behind as the step that leads into the inner package.
        p.path.insert(p.path.begin(), PathEntry{inner, static_cast<int32_t>(inner->items.size())});
        p.parent = p.selected;
        p.where = Placement::After::Last;
    }
    p.offers = 0; // chosen once
}

} // namespace Package
