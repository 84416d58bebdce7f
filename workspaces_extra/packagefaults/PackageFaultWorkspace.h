// The package-with-faults workspace: a package of surfaces, strata and
// nested packages, built as a tree, over a grid cut by faults entered by
// clicks in the 3D view; computed in this process by the first-generation
// package fit, and shown as the surfaces' fault-cut meshes and the strata's
// volume meshes over the box. Nothing is saved.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "base/Owned.h"
#include "jobs/EngineJob.h"
#include "ui/Buttons.h"
#include "ui/Layout.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces_extra/box3d/BoxPanels.h"
#include "workspaces_extra/box3d/BoxModel.h"
#include "workspaces_extra/box3d/LinkCommandPanel.h"
#include "workspaces_extra/packagefaults/PackageFaultEditors.h"
#include "workspaces_extra/packagefaults/PackageFaultTask.h"

namespace PackageFaults {

// The package tree as the scene walks it: the Z marks of every surface as
// points, nested packages with their members. Rebuilt from the tree.
struct ScenePackageTree {
    std::vector<FaultScenes::ScenePackageItem> root;
    std::deque<std::vector<FaultScenes::SceneLayer>> layers;
    std::deque<std::vector<FaultScenes::ScenePackageItem>> lists;
};
void BuildScenePackage(const NestedPackage& package, ScenePackageTree& tree);

// "Просмотр": the switches and the scene; the page owns the meshes of the
// last calculation.
class PackageFaultViewPage : public KVW::TableLayout {
public:
    PackageFaultViewPage(const GridSource& grid);
    FaultScenes::PackageFaultScene& Scene() noexcept { return scene_; }
    PackageMeshes& Meshes() noexcept { return meshes_; }
    KVW::CheckBox& Switch(int i) noexcept { return *switches_[i]; }
    // The meshes of a calculation become the page's.
    void TakeMeshes(PackageMeshes& meshes);
    // The marks of the tree as the scene shows them from now on.
    void ShowTree(const NestedPackage& root);

private:
    void OnSwitch(KVW::CheckBox* box);

    PackageMeshes meshes_;
    std::vector<const KVG::TsroTriMesh*> surfaces_;
    std::vector<const KVG::TsroVolumeMesh*> volumes_;
    ScenePackageTree tree_;
    KVW::CheckBox sourceFaults_, drawnFaults_, surfaceSwitch_, volumeSwitch_, pointsSwitch_;
    KVW::CheckBox* switches_[5];
    Box3D::Gap gap_;
    FaultScenes::PackageFaultScene scene_;
};

// The calculation's worker body: solve the definition and mesh the result.
// The workspace is given another one only by tests.
using PackageFaultEngine = void (*)(const TSRO::TsroPackage& definition, StageProgress& progress,
                                    KVS::Owned<TSRO::TsroPackageField>& field, PackageMeshes& meshes);
void RunPackageFaults(const TSRO::TsroPackage& definition, StageProgress& progress,
                      KVS::Owned<TSRO::TsroPackageField>& field, PackageMeshes& meshes);

// The calculation dialog over a definition the workspace keeps alive.
// The job owns its definition: the workspace hands it over when the run
// starts.
struct PackageFaultJobInput {
    KVS::Owned<TSRO::TsroPackage> definition;

    // What the package fit would refuse of the definition, at any depth:
    // a level of more surfaces than kPackageLayerLimit, a gap that is not a
    // finite number, a similarity link that names no surface (of this
    // package at level 0, of the level-th enclosing one else). Empty when
    // the fit can take it.
    std::u16string Check() const;
};
struct PackageFaultResults {
    KVS::Owned<TSRO::TsroPackageField> field;
    PackageMeshes meshes;
};
using PackageFaultJob = EngineJob<PackageFaultJobInput, PackageFaultResults>;

class PackageFaultWorkspace : public Shell::WorkspaceWindow {
public:
    explicit PackageFaultWorkspace(PackageFaultEngine engine = &RunPackageFaults);
    ~PackageFaultWorkspace() override;

    void OnCalculate() override;
    // "Создать": faults digitised in the view, as one network.
    void EditFaultNetwork();
    void OnFaultNetworkDrawn(FaultScenes::FaultScene& scene);
    // "подобрать по данным": the mean point spacing of the root's surfaces'
    // Z marks on the grid with its networks.
    float AutoPointSpacing();

    FaultPanels::FaultGridGroup& Grid() noexcept { return gridNetworks_.Grid(); }
    FaultScenes::FaultNetworkEditor& Networks() noexcept { return gridNetworks_.Networks(); }
    FaultPanels::SurfaceTemplatePanel& Template() noexcept { return template_; }
    PackageStructureEditor& Structure() noexcept { return structure_; }
    PackageFaultViewPage& ViewPage() noexcept { return viewPage_; }
    FaultScenes::PackageFaultScene& Scene() noexcept { return viewPage_.Scene(); }
    PackageMeshes& Meshes() noexcept { return viewPage_.Meshes(); }
    KVW::CommandLink& SaveButton() noexcept { return static_cast<Box3D::LinkCommandPanel&>(Panel()).SaveLink(); }

protected:
    bool InitWorkspace(KVW::Window* focus) override;

private:
    void OnCreate(KVW::Dialog*) { EditFaultNetwork(); }
    void OnGridChanged(const KVG::TsroGridMetricHolder* metric);

    PackageFaultEngine engine_;
    FaultPanels::FaultGridNetworks gridNetworks_;
    GridSource source_;
    FaultPanels::SurfaceTemplatePanel template_;
    PackageStructureEditor structure_;
    KVW::BoxLayout page0_;
    PackageFaultViewPage viewPage_;
};

} // namespace PackageFaults
