// The dialog of one package surface, new or edited: its links to the next
// and the previous surface of the package (weight, indent, disagreement),
// its name and its weight on independence, and its data layers. Nothing is
// written to the tree here; the caller builds the surface after Accept.
#pragma once

#include <string>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "workspaces/package/PackageModel.h"
#include "workspaces/package/SurfaceDataPage.h"

namespace Package {

class NeighbourLinkGroup : public KVW::GroupBox {
public:
    NeighbourLinkGroup(const WCHAR* caption, const PackageSurface* neighbour, float weight, float indent,
                       bool disagreement);
    NeighbourLinkGroup(const WCHAR* caption, const char16_t* neighbourName, float weight, float indent,
                       bool disagreement);
    void OnInit(KVW::Dialog* dialog) override;

    float Weight() const noexcept { return weight_.FloatValue(); }
    float Indent() const noexcept { return indent_.FloatValue(); }
    bool Disagreement() const noexcept { return disagreement_.State(); }

    KVW::NumberEdit& WeightEdit() noexcept { return weight_; }
    KVW::NumberEdit& IndentEdit() noexcept { return indent_; }
    NeighbourNameField& NameField() noexcept { return name_; }
    KVW::CheckBox& DisagreementBox() noexcept { return disagreement_; }

private:
    KVW::NumberEdit weight_;
    NeighbourNameField name_;
    KVW::NumberEdit indent_;
    // How a disagreement is set is not settled: shown, never changed here.
    KVW::CheckBox disagreement_;
};

class CurrentSurfaceGroup : public KVW::GroupBox {
public:
    CurrentSurfaceGroup(const std::u16string& name, float independence);
    KVW::NameEdit& NameField() noexcept { return name_; }
    KVW::NumberEdit& IndependenceEdit() noexcept { return independence_; }

private:
    KVW::NameEdit name_;
    KVW::NumberEdit independence_;
};

class ParamsViewBar : public KVW::TableLayout {
public:
    ParamsViewBar();
    KVW::CheckBox& Params() noexcept { return params_; }
    KVW::CheckBox& View() noexcept { return view_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }

private:
    KVW::CheckBox params_;
    KVW::CheckBox view_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// What a workspace's surface dialog is made of.
struct SurfaceDialogForm {
    DataPageForm data;
    // The package workspace calls the surface below its previous one, the
    // package-3D editor the one above. Either way the groups stand as the
    // tree does: the link to the surface above, the surface's own group,
    // the link to the surface below.
    bool previousBelow = true;
    // "несогласие" of both links and "Просмотр" can be changed.
    bool linksSettable = false;
};
// The package workspace's.
const SurfaceDialogForm& PackageSurfaceForm();

class SurfaceDialog : public KVW::LayoutDialog {
public:
    // A new surface at the insertion point of path. The form outlives the
    // dialog.
    SurfaceDialog(const SurfaceDialogForm& form, const SurfaceBox& box, PackagePath path, const std::u16string& name);
    // The surface that path names, edited.
    SurfaceDialog(const SurfaceDialogForm& form, const SurfaceBox& box, PackagePath path,
                  const PackageSurface& surface);
    // The package workspace's dialog over its grid.
    SurfaceDialog(const CellsInfo& cells, PackagePath path, const std::u16string& name);
    SurfaceDialog(const CellsInfo& cells, PackagePath path, const PackageSurface& surface);

    // After Accept: the surface the dialog shows (KVS::EOverflow for a name
    // of 128 characters or more).
    PackageSurface BuildSurface();
    // "Принять" is refused, with the field named, while a number field
    // shows no number: the surface would take the last one it read.
    void OnOK() override;

    const PackageSurface* PreviousNeighbour() const noexcept { return previous_; }
    const PackageSurface* NextNeighbour() const noexcept { return next_; }
    NeighbourLinkGroup& NextLink() noexcept { return nextLink_; }
    NeighbourLinkGroup& PreviousLink() noexcept { return previousLink_; }
    CurrentSurfaceGroup& Current() noexcept { return current_; }
    SurfaceDataPage& Data() noexcept { return data_; }
    ParamsViewBar& Bar() noexcept { return bar_; }

protected:
    bool OnInitDialog(KVW::Window* focus) override;

private:
    SurfaceDialog(const SurfaceDialogForm& form, const SurfaceBox& box, PackagePath path, const PackageSurface& values,
                  const PackageSurface* edited);
    void OnParamsToggle(KVW::CheckBox* box);
    void OnViewToggle(KVW::CheckBox* box);
    void OnDisagreement(KVW::CheckBox* box);

    const SurfaceDialogForm& form_;
    SurfaceBox box_;
    PackagePath path_;
    const PackageSurface* edited_;
    const PackageSurface* previous_;
    const PackageSurface* next_;
    NeighbourLinkGroup nextLink_;
    CurrentSurfaceGroup current_;
    NeighbourLinkGroup previousLink_;
    SurfaceDataPage data_;
    KVW::BoxLayout page_;
    KVW::PageLayout pageSet_;
    ParamsViewBar bar_;
};

} // namespace Package
