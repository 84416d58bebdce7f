// "Структура пакета" of the package workspaces: the package tree in a tree
// control beside the buttons that add a surface, a stratum or a nested
// package where the user chooses, edit the selected member and delete it.
// Every change goes to the model and to the control in the same handler, so
// the handle arrays of the model always mirror the control, and every link
// of the tree stays on its target. What a workspace adds is its member
// dialogs and the look of its group.
#pragma once

#include <functional>
#include <optional>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/TreeView.h"
#include "workspaces/package/tree/PackageTree.h"

namespace Package {

// How a workspace's structure group looks and what follows an edit.
struct StructureForm {
    int16_t left = 2, right = 2, top = 2, bottom = 2; // the group's inner margins
    bool spacerBeforeDelete = false; // the stretching gap between "Редактировать" and "Удалить", else after it
    bool wideSpacer = false;         // the gap stretches across as well
    KVW::ControlGeometry tree{0, 40, 2, 2, 2, 2, true, true};
    // The placement menu's entries, and whether it opens over the tree
    // rather than over the button pressed.
    const WCHAR* placeBefore = u"Разместить перед";
    const WCHAR* placeInside = u"Разместить внутрь";
    const WCHAR* placeAfter = u"Разместить после";
    bool menuOverTree = false;
    // The captions of the links to a surface renamed in its dialog, made
    // anew with this rule; null: they wait for their own refresh.
    PackageModel::SimilarityCaptionRule renameRule = nullptr;
};

// The tree of a panel that holds its own: a base of the panel, so that the
// tree exists before the panel refers to it.
struct OwnRoot {
    PackageModel::NestedPackage ownRoot;
};

class StructurePanel : public KVW::GroupBox {
public:
    // The root outlives the panel.
    StructurePanel(PackageModel::NestedPackage& root, const StructureForm& form);
    void OnInit(KVW::Dialog* dialog) override;

    PackageModel::NestedPackage& Root() noexcept { return root_; }

    // The handlers, also for whoever drives the panel; `button` is the
    // control pressed.
    void AddSurface(KVW::Window* button);
    void AddStratum(KVW::Window* button);
    void AddNestedPackage(KVW::Window* button);
    void EditSelected();
    void DeleteSelected();

    // Where a new member goes: the end of the root without a selection,
    // else a place next to the selected member, from the menu when there is
    // more than one; an empty path when the menu was dismissed.
    PackageModel::Placement ChoosePlacement(KVW::Window* button);
    // The path of the selected member; empty without one.
    PackageModel::PackagePath SelectionPath();

    KVW::PushButton& SurfaceButton() noexcept { return surface_; }
    KVW::PushButton& StratumButton() noexcept { return stratum_; }
    KVW::PushButton& NestedButton() noexcept { return nested_; }
    KVW::PushButton& EditButton() noexcept { return edit_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::TreeView& Tree() noexcept { return tree_; }

    // Told after the tree was filled and after every change of it.
    std::function<void()> changed;

protected:
    // The workspace's member dialogs, owned by `owner`: the record of a new
    // member at `path` (nothing when cancelled), and the edit of the member
    // at `path` in place (true when it was accepted).
    virtual std::optional<PackageModel::PackageItem> NewSurface(const PackageModel::PackagePath& path,
                                                                KVW::Window* owner) = 0;
    virtual std::optional<PackageModel::PackageItem> NewStratum(const PackageModel::PackagePath& path,
                                                                KVW::Window* owner) = 0;
    virtual std::optional<PackageModel::PackageItem> NewNestedPackage(const PackageModel::PackagePath& path,
                                                                      KVW::Window* owner) = 0;
    virtual bool EditMember(const PackageModel::PackagePath& path, PackageModel::PackageItem& member,
                            KVW::Window* owner) = 0;

private:
    using Make = std::optional<PackageModel::PackageItem> (StructurePanel::*)(const PackageModel::PackagePath&,
                                                                              KVW::Window*);
    void Add(KVW::Window* button, Make make);
    void FillTree(PackageModel::NestedPackage& package, HTREEITEM parent);
    // Puts the member in the model, its links kept, and then in the control.
    void Insert(const PackageModel::Placement& placement, PackageModel::PackageItem member);
    KVW::Window* DialogOwner();
    void Changed();

    PackageModel::NestedPackage& root_;
    StructureForm form_;
    KVW::PushButton surface_, stratum_, nested_, edit_, delete_;
    KVW::Filler spacer_;
    KVW::TreeView tree_;
};

} // namespace Package
