// The fracture workspace: a box of cells ("Параметры куба"), inclined faults
// entered by clicking in the 3D view ("Наклонные разломы", "Создать"), and
// the calculation of the fault space of the network in this process through
// the deformation fit; the view shows the box, the faults and the fitted
// bottom and top grids with the fault traces. Nothing is saved.
#pragma once

#include <functional>
#include <vector>

#include "jobs/EngineJob.h"
#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces_extra/box3d/BoxPanels.h"
#include "workspaces_extra/box3d/LinkCommandPanel.h"
#include "workspaces_extra/box3d/SceneWindow.h"
#include "workspaces_extra/fracture/FractureModel.h"

namespace Fracture {

// The calculation's worker body; the workspace is given another one only by
// tests.
using FractureEngine = void (*)(const FractureJobInput& input, StageProgress& progress, FractureResults& out);

// The calculation dialog: the input moved in, the results filled by the
// worker and taken by the workspace after IDOK.
using FractureJob = EngineJob<FractureJobInput, FractureResults>;

// "Просмотр": the two display check boxes and the scene window.
class FractureScenePage : public KVW::TableLayout {
public:
    FractureScenePage(const std::vector<InclinedFault>& faults, const CubeDomain& domain);
    SceneWindow& Scene() noexcept { return scene_; }
    FractureResults& Results() noexcept { return results_; }
    KVW::CheckBox& SourceFaultsBox() noexcept { return sourceFaults_; }
    KVW::CheckBox& FaultSpaceBox() noexcept { return faultSpace_; }
    // A calculation's fault space is shown: "Пространство разломов" goes on.
    void ShowComputed();

private:
    void OnBox(KVW::CheckBox* box);

    FractureResults results_;
    KVW::CheckBox sourceFaults_;
    KVW::CheckBox faultSpace_;
    Gap gap_;
    SceneWindow scene_;
};

class FractureWorkspace : public Shell::WorkspaceWindow {
public:
    // The least size, in pixels, the window opens at.
    static constexpr int kOpeningWidth = 960, kOpeningHeight = 720;

    explicit FractureWorkspace(FractureEngine engine = &RunFracture);
    ~FractureWorkspace() override;

    void OnCalculate() override;
    void OnCreateFault(KVW::Dialog* dialog);

    CubeParamsPanel& Cube() noexcept { return cube_; }
    InclinedFaultsGroup& FaultsGroup() noexcept { return faults_; }
    FractureScenePage& ScenePage() noexcept { return scenePage_; }
    SceneWindow& Scene() noexcept { return scenePage_.Scene(); }
    FractureResults& Results() noexcept { return scenePage_.Results(); }
    KVW::CommandLink& SaveButton() noexcept { return static_cast<LinkCommandPanel&>(Panel()).SaveLink(); }

protected:
    bool InitWorkspace(KVW::Window* focus) override;

private:
    FractureEngine engine_;
    CubeParamsPanel cube_;
    InclinedFaultsGroup faults_;
    KVW::TableLayout page0_;
    FractureScenePage scenePage_;
};

} // namespace Fracture
