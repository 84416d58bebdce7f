// The workspace of "Совместная аппроксимация пакета скалярных полей": the
// grid and the package structure, the rifts and the solver settings, and
// the scene of the last calculation on three pages, with the command panel
// that switches them, calculates and closes. Nothing is saved.
#pragma once

#include "ui/Layout.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/package/PackageScene.h"
#include "workspaces/package/PackageTreePanel.h"
#include "workspaces/pages/GridPages.h"
#include "workspaces/pages/RiftPages.h"
#include "workspaces/pages/SettingsPages.h"
#include "workspaces/pages/SurfacePanels.h"
#include "workspaces/shell/WorkspaceShell.h"

class TemplateStore;

namespace Package {

// The document of the workspace. The grid, the root level's surface
// parameters (as the parameter page edits them) and the rifts live in the
// settings record the pages are built on; its other parts are unused here.
struct PackageWorkspaceModel {
    explicit PackageWorkspaceModel(TemplateStore* store);
    NestedPackage root;
    Field2DSettings settings;
    FieldDecoration decoration;
};

class PackageWorkspace : public Shell::WorkspaceWindow {
public:
    explicit PackageWorkspace(TemplateStore& store);
    ~PackageWorkspace() override;

    void OnCalculate() override;
    void PickRiftsInScene();

    // For the program's tests.
    PackageWorkspaceModel& Model() noexcept { return model_; }
    PackageStructurePanel& Structure() noexcept { return structure_; }
    PackageScenePage& ScenePage() noexcept { return scenePage_; }
    Pages::RiftsPage& Rifts() noexcept { return rifts_; }
    Pages::GridParamsPage& Grid() noexcept { return grid_; }
    KVW::PushButton& ExportButton() noexcept { return Panel().Button(0); }

private:
    void AddPickedRift(const std::vector<RiftEdge>& edges);

    TemplateStore& store_;
    PackageWorkspaceModel model_;
    Pages::DomainPage domain_;
    Pages::GridParamsPage grid_;
    Pages::AnisotropyPage surfacePage_;
    PackageStructurePanel structure_;
    KVW::TableLayout page0_;
    Pages::RiftsPage rifts_;
    Pages::SolverSettingsPage solver_;
    KVW::TableLayout page1_;
    PackageScenePage scenePage_;
};

} // namespace Package
