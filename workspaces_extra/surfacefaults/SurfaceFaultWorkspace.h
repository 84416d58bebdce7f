// The surface-with-faults workspace: the grid with its extent, working cells
// and 3D fault networks ("Параметры сетки с 3D разломами"), the surface
// template ("Параметры поверхности") and the Z data layers ("Исходные
// данные") on the parameter page; the 3D view of the grid's box with the
// fault networks, the data points and the tessellated surface of the last
// calculation on the view page. Fault curtains and area limits are
// digitised in the view with its point pick tool. Nothing is saved.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jobs/InProcessJobDialog.h"
#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces_extra/faultpanels/GridCellsPanel.h"
#include "workspaces_extra/faultpanels/SurfaceTemplatePanel.h"
#include "workspaces_extra/faultpanels/ZValueLayerDialog.h"
#include "workspaces_extra/fracture/SceneWindow.h"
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

class PointZLimitLayerDialog final : public FaultPanels::ZPointListDialog {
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

class FloatingZLayerDialog final : public FaultPanels::ZPointListDialog {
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

// A fault network: its name and the fault surfaces it was digitised from.
struct FaultNetworkRecord {
    std::u16string name;
    std::vector<FaultSurface> surfaces;
};

// "3D разломы": the fault networks by name; "Создать" (bound by the
// workspace) and "Удалить". The networks are built on the grid lazily and
// dropped whenever the grid changes.
class FaultNetworksPage final : public KVW::TableLayout, public KVW::TabPage {
public:
    explicit FaultNetworksPage(FaultPanels::GridSource& grid);
    LPCWSTR TabCaption() override { return u"3D разломы"; }

    const std::vector<FaultNetworkRecord>& Records() const noexcept { return records_; }
    // Builds the networks that are missing on the current grid, in order.
    const std::vector<KVG::FaultNetworkEntry>& BuildNetworks();
    const std::vector<KVG::FaultNetworkEntry>& Built() const noexcept { return built_; }
    void AddNetwork(FaultNetworkRecord record);
    void OnGridChanged(const KVG::TsroGridMetricHolder* metric) { built_.clear(); }

    KVW::PushButton& CreateButton() noexcept { return create_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }

private:
    void OnDelete(KVW::Dialog*);
    int32_t RowCount() { return static_cast<int32_t>(records_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    FaultPanels::GridSource& grid_;
    std::vector<FaultNetworkRecord> records_;
    std::vector<KVG::FaultNetworkEntry> built_;
    KVW::PushButton create_, delete_;
    Fracture::Gap gap_;
    KVW::DelegateListView list_;
};

// The results a calculation leaves: the tessellated surface as quads.
struct SurfaceResults {
    KVG::TsroQuadMesh quads;
    bool present = false;
};

// The view: the grid's box, the fault networks (shaded or as wire frames),
// the Z marks and, with "Квадратура", the tessellated surface.
struct SurfaceSceneData {
    std::vector<Fracture::InclinedFault> noFaults;
    Fracture::CubeDomain box;
    Fracture::FractureResults noSpace;
};

class SurfaceFaultScene final : private SurfaceSceneData, public Fracture::SceneWindow {
public:
    SurfaceFaultScene(const std::vector<FaultNetworkRecord>& networks, const std::vector<SurfaceZLayer>& layers,
                      const SurfaceResults& results);
    void Render(int width, int height) override;
    // The box of the grid the metric describes.
    void SetGrid(const KVG::TsroGridMetric& metric);
    const Fracture::CubeDomain& Box() const noexcept { return box; }

    bool showWire = false, showShaded = true, showSurface = true, showQuadrature = false, showPoints = true,
         showConstructions = false;

private:
    const std::vector<FaultNetworkRecord>& networks_;
    const std::vector<SurfaceZLayer>& layers_;
    const SurfaceResults& results_;
};

class SurfaceViewPage final : public KVW::TableLayout {
public:
    SurfaceViewPage(const std::vector<FaultNetworkRecord>& networks, const std::vector<SurfaceZLayer>& layers);
    SurfaceFaultScene& Scene() noexcept { return scene_; }
    SurfaceResults& Results() noexcept { return results_; }
    KVW::CheckBox& Toggle(int i) noexcept { return *toggles_[i]; }
    // The job's quads become the page's; the scene redraws.
    void TakeResults(KVG::TsroQuadMesh& quads);

private:
    void OnToggle(KVW::CheckBox* box);

    SurfaceResults results_;
    KVW::CheckBox sourceFaults_, digitisedFaults_, surface_, quadrature_, points_, constructions_;
    KVW::CheckBox* toggles_[6];
    KVW::Filler gap_{false, true};
    SurfaceFaultScene scene_;
};

// The calculation's worker body; the workspace is given another one only by
// tests.
using SurfaceEngine = void (*)(const SurfaceTask& task, StageProgress& progress, KVG::TsroQuadMesh& out);

class SurfaceFaultJob final : public InProcessJobDialog {
public:
    SurfaceFaultJob(const SurfaceTask& task, SurfaceEngine engine) : task_(task), engine_(engine) {}
    ~SurfaceFaultJob() override { StopWorker(); }
    KVG::TsroQuadMesh& Quads() noexcept { return quads_; }

protected:
    void Compute(StageProgress& progress) override { engine_(task_, progress, quads_); }

private:
    const SurfaceTask& task_;
    SurfaceEngine engine_;
    KVG::TsroQuadMesh quads_;
};

// Page 0: the grid group, the surface template and the data page.
class SurfaceFaultParamsPanel final : public KVW::BoxLayout {
public:
    SurfaceFaultParamsPanel();
    FaultPanels::FaultGridGroup& Grid() noexcept { return grid_; }
    FaultNetworksPage& Networks() noexcept { return networks_; }
    FaultPanels::SurfaceTemplatePanel& Template() noexcept { return template_; }
    SurfaceZDataPage& Data() noexcept { return data_; }

    // The settings of a calculation from the template panel.
    SurfaceSettings Settings() const;
    // The extent-from-data listener of the data page.
    void ExtentFromData(const std::vector<SurfaceZLayer>* layers);

private:
    FaultNetworksPage networks_;
    FaultPanels::FaultGridGroup grid_;
    FaultPanels::SurfaceTemplatePanel template_;
    SurfaceZDataPage data_;
};

class SurfaceFaultWorkspace final : public Shell::WorkspaceWindow {
public:
    explicit SurfaceFaultWorkspace(SurfaceEngine engine = &RunSurfaceFault);
    ~SurfaceFaultWorkspace() override;

    void OnCalculate() override;
    // "Создать": fault curtains picked in the view; each polyline a fault
    // surface of vertical segments through the box.
    void EditFaultNetwork();
    void OnFaultNetworkDrawn(const std::vector<Fracture::PickPolyline>& polylines);
    // "Площадное ограничение Z": the first polyline picked is the ring.
    void EditAreaLimit();
    void OnAreaLimitDrawn(const std::vector<Fracture::PickPolyline>& polylines);
    // "подобрать по данным": the mean spacing of the Z marks over the
    // working cells.
    float AutoPointSpacing();

    SurfaceFaultParamsPanel& Params() noexcept { return params_; }
    SurfaceViewPage& View() noexcept { return view_; }
    SurfaceFaultScene& Scene() noexcept { return view_.Scene(); }
    KVW::PushButton& SaveButton() noexcept { return Panel().Button(0); }

protected:
    bool InitWorkspace(KVW::Window* focus) override;

private:
    void OnCreate(KVW::Dialog*) { EditFaultNetwork(); }
    void OnAreaLimit(KVW::Dialog*) { EditAreaLimit(); }
    void OnGridChanged(const KVG::TsroGridMetricHolder* metric);
    // A problem shown before anything is built; false then.
    bool Refuse(const char16_t* problem);

    SurfaceEngine engine_;
    SurfaceFaultParamsPanel params_;
    SurfaceViewPage view_;
};

} // namespace SurfaceFaults
