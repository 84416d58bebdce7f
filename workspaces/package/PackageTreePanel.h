// "Структура пакета": the package tree in a tree control beside the buttons
// that add a surface, an interlayer or a nested package where the user
// chooses, edit the selected item and delete it. Every change goes to the
// model and to the control in the same handler, so the handle arrays of
// the model always mirror the control.
#pragma once

#include <string>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/TreeView.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/package/PackagePlacement.h"
#include "workspaces/pages/SurfacePanels.h"

class TemplateStore;

namespace Package {

// The surface parameters of a package level as the parameter page edits
// them, and back.
FieldAnisotropy ToPageRecord(const SurfaceParams& params, TemplateStore* store);
SurfaceParams FromPageRecord(const FieldAnisotropy& record);

// A name edit that takes at most 126 characters.
class BoundNameEdit : public KVW::NameEdit {
public:
    explicit BoundNameEdit(const std::u16string& name);
    void OnInit(KVW::Dialog* dialog) override;
};

// The name and the surface parameters of a nested package, on a working
// copy read back after Accept.
class NestedPackageDialog : public KVW::LayoutDialog {
public:
    NestedPackageDialog(const std::u16string& name, const SurfaceParams& params, TemplateStore* store,
                        const WCHAR* caption);
    // After Accept. KVS::EOverflow for a name of 128 characters or more.
    std::u16string Name() const;
    SurfaceParams Params() const { return FromPageRecord(record_); }

    BoundNameEdit& NameField() noexcept { return name_; }
    Pages::AnisotropyPage& ParamsPage() noexcept { return page_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }

private:
    FieldAnisotropy record_;
    BoundNameEdit name_;
    Pages::AnisotropyPage page_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class PackageStructurePanel : public KVW::GroupBox {
public:
    // Nothing is owned: the root, the grid and the store outlive the panel.
    PackageStructurePanel(NestedPackage& root, const CellsInfo& cells, TemplateStore* store);
    void OnInit(KVW::Dialog* dialog) override;

    // The handlers, also for whoever drives the panel; `button` is the
    // control pressed (the placement menu is shown over it).
    void AddSurface(KVW::Window* button);
    void AddInterlayer(KVW::Window* button);
    void AddNestedPackage(KVW::Window* button);
    void EditItem();
    void DeleteItem();

    // Where a new item goes; an empty path when the choice was dismissed.
    Placement ShowPlacementMenu(KVW::Window* button);

    KVW::PushButton& SurfaceButton() noexcept { return surface_; }
    KVW::PushButton& InterlayerButton() noexcept { return interlayer_; }
    KVW::PushButton& NestedButton() noexcept { return nested_; }
    KVW::PushButton& EditButton() noexcept { return edit_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::TreeView& Tree() noexcept { return tree_; }

private:
    void RebuildTree(NestedPackage& package, HTREEITEM parent);
    // Puts the item in the control and the model at the placement.
    void Insert(const Placement& placement, PackageItem item);
    KVW::Window* DialogOwner();

    NestedPackage& root_;
    const CellsInfo& cells_;
    TemplateStore* store_;
    KVW::PushButton surface_, interlayer_, nested_, edit_;
    KVW::Filler spacer_;
    KVW::PushButton delete_;
    KVW::TreeView tree_;
};

} // namespace Package
