// The structure panel of the package workspace and its nested-package
// dialog, which the package-3D workspace shows too.
#pragma once

#include <optional>
#include <string>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/package/PackageModel.h"
#include "workspaces/package/StructurePanel.h"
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

// "Структура пакета" of this workspace: the root of the workspace's model,
// with the surface dialog, interlayers without one and the nested-package
// dialog.
class PackageStructurePanel : public StructurePanel {
public:
    // Nothing is owned: the root, the grid and the store outlive the panel.
    PackageStructurePanel(NestedPackage& root, const CellsInfo& cells, TemplateStore* store);

protected:
    std::optional<PackageItem> NewSurface(const PackagePath& path, KVW::Window* owner) override;
    std::optional<PackageItem> NewStratum(const PackagePath& path, KVW::Window* owner) override;
    std::optional<PackageItem> NewNestedPackage(const PackagePath& path, KVW::Window* owner) override;
    bool EditMember(const PackagePath& path, PackageItem& member, KVW::Window* owner) override;

private:
    const CellsInfo& cells_;
    TemplateStore* store_;
};

} // namespace Package
