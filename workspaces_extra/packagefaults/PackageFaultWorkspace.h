// The package-with-faults workspace: a package of surfaces, strata and
// nested packages, built as a tree, over a grid cut by faults entered by
// clicks in the 3D view; computed in this process by the first-generation
// package fit, and shown as the surfaces' fault-cut meshes and the strata's
// volume meshes over the box. Nothing is saved.
#pragma once

#include <memory>
#include <vector>

#include "jobs/InProcessJobDialog.h"
#include "ui/Buttons.h"
#include "ui/Layout.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces_extra/fracture/FractureWorkspace.h"
#include "workspaces_extra/fracture/SceneWindow.h"
#include "workspaces_extra/packagefaults/PackageFaultEditors.h"
#include "workspaces_extra/packagefaults/PackageFaultTask.h"

namespace PackageFaults {

// The scene of the view page: the box and the fault networks, the surface
// meshes, the strata's boundary faces and the Z marks of the tree.
class PackageFaultScene final : public NetworkScene {
public:
    PackageFaultScene(const GridSource& grid, const NestedPackage& root, const PackageMeshes& meshes);
    void Render(int width, int height) override;

    bool showSurfaces = false;
    bool showVolumes = true;
    bool showPoints = true;

private:
    const NestedPackage& root_;
    const PackageMeshes& meshes_;
};

// "Просмотр": the switches and the scene; the page owns the meshes of the
// last calculation.
class PackageFaultViewPage : public KVW::TableLayout {
public:
    PackageFaultViewPage(const GridSource& grid, const NestedPackage& root);
    PackageFaultScene& Scene() noexcept { return scene_; }
    PackageMeshes& Meshes() noexcept { return meshes_; }
    KVW::CheckBox& Switch(int i) noexcept { return *switches_[i]; }
    // Disables what has nothing to show.
    void InitSwitches();

private:
    void OnSwitch(KVW::CheckBox* box);

    PackageMeshes meshes_;
    KVW::CheckBox sourceFaults_, drawnFaults_, surfaces_, volumes_, points_;
    KVW::CheckBox* switches_[5];
    Fracture::Gap gap_;
    PackageFaultScene scene_;
};

// The calculation's worker body: solve the definition and mesh the result.
// The workspace is given another one only by tests.
using PackageFaultEngine = void (*)(const TSRO::TsroPackage& definition, StageProgress& progress,
                                    std::unique_ptr<TSRO::TsroPackageField>& field, PackageMeshes& meshes);
void RunPackageFaults(const TSRO::TsroPackage& definition, StageProgress& progress,
                      std::unique_ptr<TSRO::TsroPackageField>& field, PackageMeshes& meshes);

// The calculation dialog over a definition the workspace keeps alive.
class PackageFaultJob final : public InProcessJobDialog {
public:
    PackageFaultJob(const TSRO::TsroPackage& definition, PackageFaultEngine engine)
        : definition_(definition), engine_(engine)
    {
    }
    ~PackageFaultJob() override { StopWorker(); }
    TSRO::TsroPackageField* Field() noexcept { return field_.get(); }
    PackageMeshes& Meshes() noexcept { return meshes_; }

protected:
    void Compute(StageProgress& progress) override { engine_(definition_, progress, field_, meshes_); }

private:
    const TSRO::TsroPackage& definition_;
    PackageFaultEngine engine_;
    std::unique_ptr<TSRO::TsroPackageField> field_;
    PackageMeshes meshes_;
};

class PackageFaultWorkspace : public Shell::WorkspaceWindow {
public:
    explicit PackageFaultWorkspace(PackageFaultEngine engine = &RunPackageFaults);
    ~PackageFaultWorkspace() override;

    void OnCalculate() override;
    // "Создать": fault curtains picked in the view, each polyline a fault
    // surface of vertical segments through the box, as one network.
    void EditFaultNetwork();
    void OnFaultNetworkDrawn(const std::vector<Fracture::PickPolyline>& polylines);
    // "подобрать по данным": the mean point spacing of the root's surfaces'
    // Z marks on the grid with its networks.
    float AutoPointSpacing();

    FaultPanels::FaultGridGroup& Grid() noexcept { return grid_; }
    SurfaceFaults::FaultNetworksPage& Networks() noexcept { return networks_; }
    FaultPanels::SurfaceTemplatePanel& Template() noexcept { return template_; }
    PackageStructureEditor& Structure() noexcept { return structure_; }
    PackageFaultViewPage& ViewPage() noexcept { return viewPage_; }
    PackageFaultScene& Scene() noexcept { return viewPage_.Scene(); }
    PackageMeshes& Meshes() noexcept { return viewPage_.Meshes(); }
    KVW::PushButton& SaveButton() noexcept { return Panel().Button(0); }

protected:
    bool InitWorkspace(KVW::Window* focus) override;

private:
    void OnCreate(KVW::Dialog*) { EditFaultNetwork(); }
    void OnGridChanged(const KVG::TsroGridMetricHolder* metric);

    PackageFaultEngine engine_;
    Fracture::CubeDomain box_;
    // The grid group holds the networks page among its tabs; the page reads
    // its grid through the group.
    FaultPanels::FaultGridGroup grid_;
    SurfaceFaults::FaultNetworksPage networks_;
    GridSource source_;
    FaultPanels::SurfaceTemplatePanel template_;
    PackageStructureEditor structure_;
    KVW::BoxLayout page0_;
    PackageFaultViewPage viewPage_;
};

} // namespace PackageFaults
