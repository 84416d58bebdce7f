// The editors of the package-with-faults workspace: the surface parameters
// of a package, the structure editor with its tree and the dialogs of its
// members (surface, stratum, nested package), and the scene the stratum
// dialog shows its computed stratum in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "ui/TreeView.h"
#include "workspaces/package/StructurePanel.h"
#include "workspaces/package/SurfaceDialog.h"
#include "workspaces_extra/faultpanels/FaultGridNetworks.h"
#include "workspaces_extra/faultpanels/GridCellsPanel.h"
#include "workspaces_extra/faultpanels/SurfaceTemplatePanel.h"
#include "workspaces_extra/faultscene/FaultNetworkEditor.h"
#include "workspaces_extra/faultscene/FaultScene.h"
#include "workspaces_extra/box3d/BoxPanels.h"
#include "workspaces_extra/box3d/BoxModel.h"
#include "workspaces_extra/package3d/surface/PackageSurfaceDialog.h"
#include "workspaces_extra/packagefaults/PackageFaultTask.h"

namespace PackageFaults {

// What the editors and their scenes stand on: the grid group, the grid as
// the scenes ask for it and the fault networks entered on it.
struct GridSource {
    FaultPanels::FaultGridGroup& grid;
    FaultScenes::GridSource& scene;
    FaultScenes::FaultNetworkEditor& networks;
};

// The engine networks of the editor on the current grid, built where
// missing.
std::vector<KVG::FaultNetworkEntry> BuiltNetworks(FaultScenes::FaultNetworkEditor& networks);

// The surface parameters a template panel holds.
PackageParams ParamsOf(const FaultPanels::SurfaceTemplatePanel& panel);

// What "Сохранить" of the stratum dialog says once a name was chosen.
inline constexpr WCHAR kStratumNotSaved[] = u"Файл прослойки не записан: формат файлов *.boundf3d не определён, "
                                            u"прослойка в файл не сохраняется.";

// The dialog of a stratum member: its name, and on "Просмотр" the stratum
// of the last calculation. "Сохранить" asks for a "*.boundf3d" name and
// writes nothing (no such file is made or read anywhere), which it then
// says in a message box.
class FaultStratumDialog : public KVW::LayoutDialog {
public:
    FaultStratumDialog(const std::u16string& name, const GridSource& grid);
    FaultStratumDialog(const GridSource& grid, const FaultStratum& record);
    bool OnInitDialog(KVW::Window* focus) override;

    // After OK; KVS::EOverflow for a name of 128 characters or more.
    std::u16string Name() const;
    const std::vector<FaultScenes::SceneTriangle>& Triangles() const noexcept { return triangles_; }
    bool SaveEnabled() const noexcept { return hasStratum_; }

    KVW::NameEdit& NameField() noexcept { return name_; }
    KVW::CheckBox& ParamsToggle() noexcept { return paramsToggle_; }
    KVW::CheckBox& ViewToggle() noexcept { return viewToggle_; }
    KVW::PushButton& SaveButton() noexcept { return save_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }
    FaultScenes::StratumScene& Scene() noexcept { return scene_; }
    int32_t CurrentPage() const noexcept { return currentPage_; }

    void SelectParamsPage();
    void SelectViewPage();
    void OnSave();

private:
    FaultStratumDialog(const std::u16string& name, const GridSource& grid,
                       std::vector<FaultScenes::SceneTriangle> triangles, bool hasStratum);
    void OnParams(KVW::CheckBox*) { SelectParamsPage(); }
    void OnView(KVW::CheckBox*) { SelectViewPage(); }
    void OnSaveClick(KVW::Dialog*) { OnSave(); }
    void OnSwitch(KVW::CheckBox* box);

    std::vector<FaultScenes::SceneTriangle> triangles_;
    bool hasStratum_;
    int32_t currentPage_ = 0;
    KVW::NameEdit name_;
    KVW::GroupBox paramsGroup_;
    KVW::TableLayout page0_;
    KVW::CheckBox sourceFaults_, drawnFaults_, stratumSwitch_, pointsSwitch_;
    Box3D::Gap viewGap_;
    FaultScenes::StratumScene scene_;
    KVW::TableLayout page1_;
    KVW::PageLayout pages_;
    KVW::CheckBox paramsToggle_, viewToggle_;
    KVW::PushButton save_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
    KVW::TableLayout bar_;
};

// The layers of a surface as its scenes draw them: the points of each
// Z-value layer.
std::vector<FaultScenes::SceneLayer> SceneLayersOf(const SurfaceLayerArray& layers);

// A pinch-out layer onto the chosen candidate of the surface at `path`
// over the rings (moved in).
SurfaceLayer PinchOutLayerTo(const PackagePath& path, const PackageModel::PinchOutCandidate& candidate,
                             std::vector<PackageModel::Ring>& rings);

// The drawn segments as the pinch-out dialog takes them.
std::vector<Segment> SegmentsOf(const std::vector<FaultScenes::AreaSegment>& drawn);

// "Исходные данные" of this workspace's surfaces: Z-value layers in their own
// dialog, shown with their point count, similarity links whose weight can be
// edited, and "Выклинивание", which is the surface dialog's.
class FaultSurfaceDataPage : public Package::SurfaceDataPage {
public:
    // path and self (null for a new surface) outlive the page.
    FaultSurfaceDataPage(const GridSource& grid, const PackagePath& path, const PackageSurface* self,
                         SurfaceLayerArray layers);
    // Told after every change of the layers.
    std::function<void()> changed;

protected:
    std::optional<SurfaceLayer> NewValueLayer(KVW::Window* owner) override;
    bool EditValueLayer(SurfaceLayer& layer, KVW::Window* owner) override;
    std::u16string RowOf(const SurfaceLayer& layer) override;
    void LayersChanged() override;

private:
    FaultPanels::WorldBox Box() const;

    GridSource grid_;
};

// The dialog of a surface member: its links to the surfaces around it (whose
// names it shows), its independence weight and its data layers (Z values,
// similarity and pinch-out links); "Просмотр" shows the points of its
// Z-value layers in the fault scene, where a pinch-out area is drawn.
class PackageSurfaceDialog : public KVW::LayoutDialog {
public:
    // A new surface at the insertion place of the path.
    PackageSurfaceDialog(const GridSource& grid, PackagePath path, const std::u16string& name);
    // The surface the path names.
    PackageSurfaceDialog(const GridSource& grid, PackagePath path, const PackageSurface& record);
    bool OnInitDialog(KVW::Window* focus) override;

    // The record after OK; KVS::EOverflow for a name of 128 characters or
    // more; null with the problem when a number is not usable.
    const char16_t* TakeRecord(PackageSurface& out);

    KVW::NameEdit& NameField() noexcept { return current_.NameField(); }
    KVW::NumberEdit& IndependenceEdit() noexcept { return current_.IndependenceEdit(); }
    KVW::NumberEdit& PreviousWeightEdit() noexcept { return previousLink_.WeightEdit(); }
    KVW::NumberEdit& NextWeightEdit() noexcept { return nextLink_.WeightEdit(); }
    Package::NeighbourNameField& PreviousName() noexcept { return previousLink_.NameField(); }
    Package::NeighbourNameField& NextName() noexcept { return nextLink_.NameField(); }
    Package::NeighbourLinkGroup& PreviousLink() noexcept { return previousLink_; }
    Package::NeighbourLinkGroup& NextLink() noexcept { return nextLink_; }
    FaultSurfaceDataPage& Data() noexcept { return data_; }
    KVW::PushButton& ZLayerButton() noexcept { return data_.ValuesButton(); }
    KVW::PushButton& FloatingButton() noexcept { return data_.FloatingButton(); }
    KVW::PushButton& DeleteButton() noexcept { return data_.DeleteButton(); }
    KVW::PushButton& SimilarityButton() noexcept { return data_.SimilarityButton(); }
    KVW::PushButton& PinchOutButton() noexcept { return data_.PinchOutButton(); }
    KVW::DelegateListView& List() noexcept { return data_.List(); }
    KVW::CheckBox& ParamsToggle() noexcept { return paramsToggle_; }
    KVW::CheckBox& ViewToggle() noexcept { return viewToggle_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }
    FaultScenes::MemberSurfaceScene& Scene() noexcept { return scene_; }
    KVW::CheckBox& PointsSwitch() noexcept { return pointsSwitch_; }
    SurfaceLayerArray& Layers() noexcept { return data_.Layers(); }
    int32_t CurrentPage() const noexcept { return currentPage_; }

    void SelectParamsPage();
    void SelectViewPage();
    // "Выклинивание": the area drawn in the scene, then the surface the
    // pinch-out goes to.
    void DrawPinchOutArea();
    void OnPinchOutAreaDrawn(const std::vector<FaultScenes::AreaSegment>& drawn);

private:
    PackageSurfaceDialog(const GridSource& grid, PackagePath path, const PackageSurface& record,
                         const PackageSurface* edited);
    void OnPinchOut(KVW::Dialog*);
    void OnUnconformity(KVW::CheckBox* box);
    void OnParams(KVW::CheckBox*) { SelectParamsPage(); }
    void OnView(KVW::CheckBox*) { SelectViewPage(); }
    void OnSwitch(KVW::CheckBox* box);
    void LayersChanged();

    GridSource grid_;
    PackagePath path_;
    const PackageSurface* edited_;
    std::vector<FaultScenes::SceneLayer> sceneLayers_;
    int32_t currentPage_ = 0;
    Package::NeighbourLinkGroup previousLink_;
    Package::CurrentSurfaceGroup current_;
    Package::NeighbourLinkGroup nextLink_;
    FaultSurfaceDataPage data_;
    KVW::TableLayout page0_;
    KVW::CheckBox sourceFaults_, drawnFaults_, surfaceSwitch_, pointsSwitch_;
    Box3D::Gap viewGap_;
    FaultScenes::MemberSurfaceScene scene_;
    KVW::TableLayout page1_;
    KVW::PageLayout pages_;
    KVW::CheckBox paramsToggle_, viewToggle_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
    KVW::TableLayout bar_;
};

// The dialog of a nested package: its name and its surface parameters,
// whose panel follows the workspace's.
class NestedPackageDialog : public KVW::LayoutDialog {
public:
    NestedPackageDialog(const std::u16string& name, FaultPanels::SurfaceTemplatePanel& linked);
    NestedPackageDialog(const NestedPackage& record, FaultPanels::SurfaceTemplatePanel& linked);
    bool OnInitDialog(KVW::Window* focus) override;
    // After OK: KVS::EOverflow for a name of 128 characters or more.
    std::u16string Name() const;

    KVW::NameEdit& NameField() noexcept { return name_; }
    FaultPanels::SurfaceTemplatePanel& Params() noexcept { return params_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }

private:
    std::u16string initial_;
    KVW::NameEdit name_;
    FaultPanels::SurfaceTemplatePanel params_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// The mean point spacing of the Z marks of the package's own surfaces on
// the grid with its networks (the data-fit value of a nested package).
float PackagePointSpacing(const GridSource& grid, const NestedPackage& package, float angle, float power);

// "Структура пакета" of this workspace: its tree, with this workspace's
// surface, stratum and nested-package dialogs.
class PackageStructureEditor : private Package::OwnRoot, public Package::StructurePanel {
public:
    PackageStructureEditor(const GridSource& grid, FaultPanels::SurfaceTemplatePanel& params);

protected:
    std::optional<PackageItem> NewSurface(const PackagePath& path, KVW::Window* owner) override;
    std::optional<PackageItem> NewStratum(const PackagePath& path, KVW::Window* owner) override;
    std::optional<PackageItem> NewNestedPackage(const PackagePath& path, KVW::Window* owner) override;
    bool EditMember(const PackagePath& path, PackageItem& member, KVW::Window* owner) override;

private:
    GridSource grid_;
    FaultPanels::SurfaceTemplatePanel& params_;
};

} // namespace PackageFaults
