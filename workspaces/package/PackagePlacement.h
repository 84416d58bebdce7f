// Where a new item of the package tree goes, from the item selected in the
// tree control: after it, before it (only for the first item of a
// package), or at the end of it (only for a nested package). Control item
// handles are opaque values here; a null parent stands for the root.
#pragma once

#include "workspaces/package/PackageModel.h"

namespace Package {

// The placement commands, also the menu's command ids.
constexpr int32_t kPlaceAfter = 1024;
constexpr int32_t kPlaceBefore = 2048;
constexpr int32_t kPlaceInside = 4096;

struct Placement {
    enum class After { First, Last, Item };

    PackagePath path;             // entry 0: package and insertion index; empty: nothing goes in
    TreeHandle parent = nullptr;  // the control item the new one goes under; null: the root
    After where = After::Last;
    TreeHandle after = nullptr;   // the control item it follows when where is Item
    int32_t offers = 0;           // the commands to choose from; 0: no choice to make
    TreeHandle selected = nullptr;

    // A choice is asked for only when there is more than "after".
    bool NeedsChoice() const noexcept { return offers != 0 && offers != kPlaceAfter; }
};

// With nothing selected: the end of the root, no choice. Otherwise the
// item's path with the offers (kPlaceAfter always, kPlaceBefore for the
// first item of its package, kPlaceInside for a nested package) and the
// place after it. KVS::EInternal when the selected item is not in the tree.
Placement FindPlacement(NestedPackage& root, TreeHandle selected);

// Applies a chosen command; any other (a dismissed choice) empties the path.
void ChoosePlacement(Placement& placement, int32_t command);

} // namespace Package
