// The surface-with-faults workspace: the grid with its extent, working cells
// and 3D fault networks ("Параметры сетки с 3D разломами"), the surface
// template ("Параметры поверхности") and the Z data layers ("Исходные
// данные") on the parameter page; the 3D view of the grid's box with the
// fault networks, the data points and the tessellated surface of the last
// calculation on the view page. Fault curtains and area limits are
// digitised in the view. Nothing is saved.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jobs/EngineJob.h"
#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces_extra/faultpanels/FaultGridNetworks.h"
#include "workspaces_extra/faultpanels/GridCellsPanel.h"
#include "workspaces_extra/faultpanels/SurfaceTemplatePanel.h"
#include "workspaces_extra/faultpanels/ZValueLayerDialog.h"
#include "workspaces_extra/faultscene/FaultNetworkEditor.h"
#include "workspaces_extra/faultscene/FaultScene.h"
#include "workspaces_extra/box3d/BoxPanels.h"
#include "workspaces_extra/box3d/LinkCommandPanel.h"
#include "workspaces_extra/surfacefaults/SurfaceFaultModel.h"

namespace SurfaceFaults {

// "Вид ограничений для слоя": maxima or minima, worded for depths or heights.
class ZLimitKindGroup final : public KVW::GroupBox {
public:
    ZLimitKindGroup(bool depth, bool upper);
    KVW::RadioButton& UpperButton() noexcept { return upper_; }
    KVW::RadioButton& LowerButton() noexcept { return lower_; }

private:
    KVW::RadioButton upper_, lower_;
};

class PointZLimitLayerDialog final : public FaultPanels::ZLayerPointsDialog {
public:
    PointZLimitLayerDialog(const FaultPanels::WorldBox& box, bool depth, const PointZLimitLayer& layer);
    void OnOK() override;
    PointZLimitLayer& Layer() noexcept { return layer_; }
    ZLimitKindGroup& Group() noexcept { return group_; }

private:
    ZLimitKindGroup group_;
    PointZLimitLayer layer_;
};

// "Параметры плавающего слоя значений": the layer weight and exact passage.
class FloatingLayerParamsGroup final : private Editors::ValueLayerParamsControls, public KVW::GroupBox {
public:
    FloatingLayerParamsGroup(float weight, bool exact);
    KVW::NumberEdit& WeightEdit() noexcept { return weight; }
    KVW::CheckBox& ExactBox() noexcept { return exact; }
};

class FloatingZLayerDialog final : public FaultPanels::ZLayerPointsDialog {
public:
    FloatingZLayerDialog(const FaultPanels::WorldBox& box, const FloatingZLayer& layer);
    void OnOK() override;
    FloatingZLayer& Layer() noexcept { return layer_; }
    FloatingLayerParamsGroup& Group() noexcept { return group_; }

private:
    FloatingLayerParamsGroup group_;
    FloatingZLayer layer_;
};

// "Исходные данные": the Z layers by name; the listeners hear of every
// change made here with the address of the layer list.
class SurfaceZDataPage final : public KVW::DataGroupBox {
public:
    explicit SurfaceZDataPage(FaultPanels::GridSource& grid);

    std::vector<SurfaceZLayer>& Layers() noexcept { return layers_; }
    KVS::ListenerList& Listeners() noexcept { return listeners_; }
    KVW::PushButton& Button(int i) noexcept { return *buttons_[i]; }
    KVW::PushButton& AreaLimitButton() noexcept { return areaLimit_; }
    KVW::DelegateListView& List() noexcept { return list_; }

    // Appends a layer made elsewhere and selects its row; the listeners are
    // not told.
    void AddAreaLimit(AreaZLimit area);
    // Appends an accepted new layer, selects it and tells the listeners.
    void AddLayer(SurfaceZLayer layer);

    void LoadZMarks();
    void LoadFloatingZ();
    void LoadPointLimits();
    void EditLayer(int32_t row);
    void DeleteSelected();

private:
    void OnZMarks(KVW::Dialog*) { LoadZMarks(); }
    void OnFloating(KVW::Dialog*) { LoadFloatingZ(); }
    void OnLimits(KVW::Dialog*) { LoadPointLimits(); }
    void OnDelete(KVW::Dialog*) { DeleteSelected(); }
    void OnEdit(KVW::ListView*, int32_t row) { EditLayer(row); }
    int32_t RowCount() { return static_cast<int32_t>(layers_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);
    void Notify() { listeners_.Notify(reinterpret_cast<KVS::ClosureWord>(&layers_)); }
    FaultPanels::WorldBox Box();
    KVW::Window* Owner() { return list_.FindOwner(); }

    FaultPanels::GridSource& grid_;
    std::vector<SurfaceZLayer> layers_;
    KVW::PushButton zMarks_, floating_, derivatives_, extrema_, integral_, limits_, areaLimit_, amplitudes_, delete_;
    KVW::PushButton* buttons_[9];
    KVW::Filler gap_{false, true};
    KVW::DelegateListView list_;
    KVS::ListenerList listeners_;
};

// The results a calculation leaves: the tessellated surface as quads.
struct SurfaceResults {
    KVG::TsroQuadMesh quads;
    bool present = false;
};

// The data layers as the scene draws them: the Z marks as points, the area
// limits as rings.
std::vector<FaultScenes::SceneLayer> SceneLayersOf(const std::vector<SurfaceZLayer>& layers);

// The six toggles of what the scene shows and the scene itself.
class SurfaceViewPage final : public KVW::TableLayout {
public:
    SurfaceViewPage(FaultScenes::GridSource& grid, FaultScenes::NetworkSource& networks);
    FaultScenes::SurfaceFaultScene& Scene() noexcept { return scene_; }
    SurfaceResults& Results() noexcept { return results_; }
    KVW::CheckBox& Toggle(int i) noexcept { return *toggles_[i]; }
    // The job's quads become the page's; the scene redraws.
    void TakeResults(KVG::TsroQuadMesh& quads);
    // The data page's layers as the scene shows them from now on.
    void SetLayers(const std::vector<SurfaceZLayer>& layers);

private:
    void OnToggle(KVW::CheckBox* box);
    void Repaint();

    SurfaceResults results_;
    std::vector<FaultScenes::SceneLayer> layers_;
    KVW::CheckBox sourceFaults_, digitisedFaults_, surface_, quadrature_, points_, constructions_;
    KVW::CheckBox* toggles_[6];
    KVW::Filler gap_{false, true};
    FaultScenes::SurfaceFaultScene scene_;
};

// The calculation's worker body; the workspace is given another one only by
// tests.
using SurfaceEngine = void (*)(const SurfaceTask& task, StageProgress& progress, KVG::TsroQuadMesh& out);

// The job owns a copy of what the workspace hands over when the run starts
// and builds its task from it on the worker.
using SurfaceFaultJob = EngineJob<SurfaceJobInput, KVG::TsroQuadMesh>;

// Page 0: the grid group, the surface template and the data page.
// The grid with its networks is a base so that it stands before the layout
// that holds its group.
class SurfaceFaultParamsPanel final : private FaultPanels::FaultGridNetworks, public KVW::BoxLayout {
public:
    SurfaceFaultParamsPanel();
    FaultPanels::FaultGridGroup& Grid() noexcept { return FaultGridNetworks::Grid(); }
    FaultPanels::SceneGrid& GridSource() noexcept { return SceneSource(); }
    FaultScenes::FaultNetworkEditor& Networks() noexcept { return FaultGridNetworks::Networks(); }
    FaultPanels::FaultGridNetworks& GridNetworks() noexcept { return *this; }
    FaultPanels::SurfaceTemplatePanel& Template() noexcept { return template_; }
    SurfaceZDataPage& Data() noexcept { return data_; }

    // The settings of a calculation from the template panel.
    SurfaceSettings Settings() const;
    // The extent-from-data listener of the data page.
    void ExtentFromData(const std::vector<SurfaceZLayer>* layers);

private:
    FaultPanels::SurfaceTemplatePanel template_;
    SurfaceZDataPage data_;
};

class SurfaceFaultWorkspace final : public Shell::WorkspaceWindow {
public:
    explicit SurfaceFaultWorkspace(SurfaceEngine engine = &RunSurfaceFault);
    ~SurfaceFaultWorkspace() override;

    void OnCalculate() override;
    // "Создать": fault curtains digitised in the view become one network.
    void EditFaultNetwork();
    void OnFaultNetworkDrawn(FaultScenes::FaultScene& scene);
    // "Площадное ограничение Z": the area drawn on the box's top face.
    void EditAreaLimit();
    void OnAreaLimitDrawn(const std::vector<FaultScenes::AreaSegment>& segments);
    // "подобрать по данным": the mean spacing of the Z marks over the
    // working cells.
    float AutoPointSpacing();

    SurfaceFaultParamsPanel& Params() noexcept { return params_; }
    SurfaceViewPage& View() noexcept { return view_; }
    FaultScenes::SurfaceFaultScene& Scene() noexcept { return view_.Scene(); }
    KVW::CommandLink& SaveButton() noexcept { return static_cast<Box3D::LinkCommandPanel&>(Panel()).SaveLink(); }

protected:
    bool InitWorkspace(KVW::Window* focus) override;

private:
    void OnCreate(KVW::Dialog*) { EditFaultNetwork(); }
    void OnAreaLimit(KVW::Dialog*) { EditAreaLimit(); }
    void OnLayersChanged(const std::vector<SurfaceZLayer>*) { view_.SetLayers(params_.Data().Layers()); }
    // A problem shown before anything is built; false then.

    SurfaceEngine engine_;
    SurfaceFaultParamsPanel params_;
    SurfaceViewPage view_;
};

} // namespace SurfaceFaults
