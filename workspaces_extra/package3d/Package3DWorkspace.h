// The package-3D workspace: the box, the transformation and the inclined
// faults ("Параметры куба"), the package tree of surfaces, strata and nested
// packages ("Параметры пакета"), and the package fitted in this process,
// shown in the 3D view ("Просмотр") as its surfaces, their grid lines and
// the volumes of its strata. Nothing is saved.
#pragma once

#include <optional>
#include <vector>

#include "jobs/EngineJob.h"
#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "ui/TreeView.h"
#include "workspaces/editors/PointTables.h"
#include "workspaces/package/StructurePanel.h"
#include "workspaces/package/SurfaceDialog.h"
#include "workspaces/pages/Fields.h"
#include "workspaces/pages/SurfacePanels.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces_extra/box3d/BoxPanels.h"
#include "workspaces_extra/box3d/BoxModel.h"
#include "workspaces_extra/box3d/LinkCommandPanel.h"
#include "workspaces_extra/box3d/SceneWindow.h"
#include "workspaces_extra/package3d/Package3DModel.h"
#include "workspaces_extra/package3d/surface/PackageSurfaceDialog.h"

namespace Package3D {

using Box3D::Gap;

// The fracture scene with the outline of the spline grid and the package of
// the last calculation in it.
class Package3DScene final : public Box3D::SceneWindow {
public:
    Package3DScene(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                   const Box3D::GridDomain& grid, const Package3DResults& results);
    void Render(int width, int height) override;

    bool showVolumeGrid = true; // kept; the drawing does not read it
    bool showVolume = false;
    bool showSurfaceGrid = true;
    bool showSurface = false;

private:
    const Box3D::GridDomain& grid_;
    const Package3DResults& package_;
};

// The Z-level table on a working copy of one layer, its random points in the
// workspace's box; after acceptance TakeLayer hands the edited layer over.
struct WorkingZLevelLayer {
    explicit WorkingZLevelLayer(const ZLevelLayer& layer);
    ~WorkingZLevelLayer();
    WorkingZLevelLayer(const WorkingZLevelLayer&) = delete;
    WorkingZLevelLayer& operator=(const WorkingZLevelLayer&) = delete;

    KVS::WideString name;
    KVS::DynArray<ValuePoint3D> points{};
};

class ZLevelLayerDialog : private WorkingZLevelLayer, public Editors::ZLevelValuesTable {
public:
    ZLevelLayerDialog(const ZLevelLayer& layer, const CubeDomain& box);
    // KVS::EOverflow for a name of 128 characters or more.
    ZLevelLayer TakeLayer();
};

// A data cube of the stratum dialog: its cells in depth and its Z-level
// layers by name. "Добавить" opens the table on a new layer, which joins
// the list when accepted; a double click edits a layer on a copy, which
// replaces it when accepted; "Удалить" removes the selected ones. The frame
// is drawn greyed, the controls inside stay enabled.
class DataCubeGroup : public KVW::GroupBox {
public:
    static constexpr int32_t kDefaultDepthCells = 10;
    static constexpr int32_t kMaxDepthCells = kMaxDataStratumCells;
    // An empty cube of kDefaultDepthCells cells in depth.
    DataCubeGroup(const WCHAR* caption, const CubeDomain& box);
    // The stratum's cells in depth and a copy of its layers.
    static DataCubeGroup DataCubeGroupFromStratum(const WCHAR* caption, const CubeDomain& box,
                                                  const PackageStratum& stratum);

    ZLevelLayerArray& Layers() noexcept { return layers_; }
    KVW::NumberEdit& DepthEdit() noexcept { return depth_.Edit(); }
    Pages::SpinField& Depth() noexcept { return depth_; }
    KVW::PushButton& AddButton() noexcept { return add_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }
    // The table on a new layer, appended and marked when accepted.
    void AddLayer(KVW::Window* owner);
    // The table on a copy of layer `row`, which takes the edit when accepted.
    void EditLayer(int32_t row, KVW::Window* owner);
    void DeleteSelected();

private:
    DataCubeGroup(const WCHAR* caption, const CubeDomain& box, int32_t depthCells,
                  const ZLevelLayerArray* layers);
    int32_t Rows() { return layers_.Count(); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);
    // The table over `layer`; true with the accepted layer in it.
    bool RunTable(ZLevelLayer& layer, KVW::Window* owner);

    const CubeDomain& box_;
    ZLevelLayerArray layers_;
    Pages::SpinField depth_;
    KVW::PushButton add_, delete_;
    KVW::Filler spacer_;
    KVW::DelegateListView list_;
    KVW::TableLayout inner_;
};

// "Параметры прослойки": the sub-cells of the grid, the cells in depth and
// the divisor (shown, not kept) and the name.
class StratumCellsGroup : public KVW::GroupBox {
public:
    static constexpr int32_t kMaxStratumDepthCells = 500;
    static constexpr int32_t kMaxGridDivisor = 16;

    StratumCellsGroup(const std::u16string& name, int32_t horizontal, int32_t vertical);
    void OnInit(KVW::Dialog* dialog) override;
    KVW::NameEdit& NameField() noexcept { return name_; }
    KVW::NumberEdit& HorizontalEdit() noexcept { return horizontal_; }
    KVW::NumberEdit& VerticalEdit() noexcept { return vertical_; }
    Pages::SpinField& Depth() noexcept { return depth_; }
    Pages::SpinField& Divisor() noexcept { return divisor_; }

private:
    int32_t horizontalCells_, verticalCells_;
    KVW::NumberEdit horizontal_, vertical_;
    Pages::SpinField depth_, divisor_;
    KVW::NameEdit name_;
};

// What the stratum dialog previews: the workspace's faults, box and spline
// grid.
struct StratumContext {
    const std::vector<InclinedFault>& faults;
    const CubeDomain& domain;
    const Box3D::GridDomain& grid;
};

// "Просмотр" of the stratum dialog: the box, its faults and the outline of
// the spline grid, nothing computed.
class StratumPreviewPage : public KVW::TableLayout {
public:
    explicit StratumPreviewPage(const StratumContext& context);
    Package3DScene& Scene() noexcept { return scene_; }

private:
    KVW::Filler spacer_;
    Package3DResults nothing_;
    Package3DScene scene_;
};

// The cells of the grid are its counts times its multiplier. A new stratum's
// data cubes are empty; an existing one's first cube is built from it.
class StratumCubeDialog : public KVW::LayoutDialog {
public:
    StratumCubeDialog(const StratumContext& context, const std::u16string& name);
    StratumCubeDialog(const StratumContext& context, const PackageStratum& stratum);
    void OnOK() override;
    // After Accept; KVS::EOverflow for a name too long.
    std::unique_ptr<PackageStratum> BuildStratum();
    StratumCellsGroup& Cells() noexcept { return cells_; }
    DataCubeGroup& Cube1() noexcept { return cube1_; }
    DataCubeGroup& Cube2() noexcept { return cube2_; }
    StratumPreviewPage& Preview() noexcept { return preview_; }
    KVW::CheckBox& ParamsToggle() noexcept { return params_; }
    KVW::CheckBox& ViewToggle() noexcept { return view_; }
    // The page shown: 0 the parameters, 1 the preview.
    int32_t CurrentPage() const noexcept { return shown_; }

private:
    StratumCubeDialog(const StratumContext& context, const std::u16string& name,
                      const PackageStratum* from);
    void OnToggle(KVW::CheckBox* box);

    StratumCellsGroup cells_;
    DataCubeGroup cube1_, cube2_;
    KVW::TableLayout page_;
    StratumPreviewPage preview_;
    KVW::PageLayout pages_;
    KVW::CheckBox params_, view_;
    KVW::PushButton save_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
    KVW::TableLayout bar_;
    int32_t depth_ = 0;
    int32_t shown_ = 0;
};

// "Структура пакета" of this workspace: its tree, with the surface dialog of
// the package editors, the stratum dialog over the workspace's box and the
// nested-package dialog.
class Package3DStructurePanel : private Package::OwnRoot, public Package::StructurePanel {
public:
    // The stratum dialogs preview `context`; the nested-package dialogs
    // offer the templates of `store` (none when null).
    Package3DStructurePanel(const StratumContext& context, TemplateStore* store = nullptr);

protected:
    std::optional<PackageModel::PackageItem> NewSurface(const PackageModel::PackagePath& path,
                                                        KVW::Window* owner) override;
    std::optional<PackageModel::PackageItem> NewStratum(const PackageModel::PackagePath& path,
                                                        KVW::Window* owner) override;
    std::optional<PackageModel::PackageItem> NewNestedPackage(const PackageModel::PackagePath& path,
                                                              KVW::Window* owner) override;
    bool EditMember(const PackageModel::PackagePath& path, PackageModel::PackageItem& member,
                    KVW::Window* owner) override;

private:
    PackageSurfaceDialogs::SurfaceBox Box() const;

    StratumContext context_;
    TemplateStore* store_;
};

using Package3DEngine = void (*)(const Package3DJobInput& input, StageProgress& progress, Package3DResults& out);

using Package3DJob = EngineJob<Package3DJobInput, Package3DResults>;

// "Просмотр": the five view-layer boxes and the scene.
class Package3DScenePage : public KVW::TableLayout {
public:
    Package3DScenePage(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                       const Box3D::GridDomain& grid);
    Package3DScene& Scene() noexcept { return scene_; }
    Package3DResults& Results() noexcept { return results_; }
    KVW::CheckBox& Box(int i) noexcept { return *boxes_[i]; }

private:
    void OnBox(KVW::CheckBox* box);

    Package3DResults results_;
    KVW::CheckBox sourceFaults_, volumeGrid_, volume_, surfaceGrid_, surface_;
    KVW::CheckBox* boxes_[5];
    Gap gap_;
    Package3DScene scene_;
};

class Package3DWorkspace : public Shell::WorkspaceWindow {
public:
    explicit Package3DWorkspace(TemplateStore& store, Package3DEngine engine = &RunPackage3D);
    ~Package3DWorkspace() override;

    void OnCalculate() override;
    void OnCreateFault(KVW::Dialog* dialog);
    void OnSetGridFrame(KVW::Dialog* dialog);

    Box3D::CubeParamsPanel& CubePanel() noexcept { return cube_; }
    Box3D::TransformParamsGroup& Transform() noexcept { return transform_; }
    Box3D::InclinedFaultsGroup& FaultsGroup() noexcept { return faults_; }
    Box3D::GridParamsPanel& Grid() noexcept { return grid_; }
    Pages::SurfaceParamPanel& SurfaceParams() noexcept { return surface_; }
    Package3DStructurePanel& Structure() noexcept { return structure_; }
    Package3DScenePage& ScenePage() noexcept { return scenePage_; }
    Package3DScene& Scene() noexcept { return scenePage_.Scene(); }
    Package3DResults& Results() noexcept { return scenePage_.Results(); }
    KVW::CommandLink& SaveButton() noexcept { return static_cast<Box3D::LinkCommandPanel&>(Panel()).SaveLink(); }

protected:
    bool InitWorkspace(KVW::Window* focus) override;

private:
    Package3DEngine engine_;
    TemplateStore& store_;
    Box3D::CubeParamsPanel cube_;
    Box3D::TransformParamsGroup transform_;
    Box3D::InclinedFaultsGroup faults_;
    Box3D::GridParamsPanel grid_;
    Pages::SurfaceParamPanel surface_;
    Package3DStructurePanel structure_;
    KVW::TableLayout page0_;
    KVW::TableLayout page1_;
    Package3DScenePage scenePage_;
};

} // namespace Package3D
