// The cube workspace: the box, the transformation weight and the inclined
// faults ("Параметры куба"), the spline grid, the surface's template, weight
// and anisotropy and the Z layers ("Параметры сплайна"), and the fault-cut surface fitted in this process,
// shown in the 3D view ("Просмотр") as its exact triangle mesh with the
// sticks of its value points. Nothing is saved.
#pragma once

#include <vector>

#include "jobs/EngineJob.h"
#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "workspaces/pages/SurfacePanels.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces_extra/cube/CubeModel.h"
#include "workspaces_extra/cube/ZLayerDataPage.h"
#include "workspaces_extra/box3d/BoxPanels.h"
#include "workspaces_extra/box3d/LinkCommandPanel.h"
#include "workspaces_extra/box3d/SceneWindow.h"

namespace Cube {

using Box3D::Gap;
using Box3D::TransformParamsGroup;

// The box scene with the surface of the last calculation over it.
class CubeSceneWindow final : public Box3D::SceneWindow {
public:
    CubeSceneWindow(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                    const Box3D::GridDomain& grid, const CubeResults& results);
    void Render(int width, int height) override;

    bool showTriangleMesh = false;
    bool showTriangleSurface = true;
    bool showSurfaceMesh = false;
    bool showSurface = false;
    // The workspace's layers, whose area limits are drawn as their triangles
    // at the height of their limit; none when null.
    const std::vector<ZLayerRef>* areaLayers = nullptr;

private:
    void DrawAreaLimits();

    const Box3D::GridDomain& grid_;
    const CubeResults& cube_;
};

// The calculation's worker body; the workspace is given another one only by
// tests.
using CubeEngine = void (*)(const CubeJobInput& input, StageProgress& progress, CubeResults& out);

using CubeJob = EngineJob<CubeJobInput, CubeResults>;

// "Просмотр": the six display check boxes and the scene window.
class CubeScenePage : public KVW::TableLayout {
public:
    CubeScenePage(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                  const Box3D::GridDomain& grid);
    CubeSceneWindow& Scene() noexcept { return scene_; }
    CubeResults& Results() noexcept { return results_; }
    KVW::CheckBox& Box(int i) noexcept { return *boxes_[i]; }

private:
    void OnBox(KVW::CheckBox* box);

    CubeResults results_;
    KVW::CheckBox sourceFaults_, faultSpace_, triangleMesh_, triangleSurface_, surfaceMesh_, surface_;
    KVW::CheckBox* boxes_[6];
    Gap gap_;
    CubeSceneWindow scene_;
};

class CubeWorkspace : public Shell::WorkspaceWindow {
public:
    // The surface panel chooses among the program's templates.
    explicit CubeWorkspace(TemplateStore& templates, CubeEngine engine = &RunCube);
    ~CubeWorkspace() override;

    void OnCalculate() override;
    // The captions of its data groups in the note font of its other groups:
    // the pages mix both kinds of group, and two caption sizes side by side
    // read as a mistake.
    HFONT NoteFontLarge() override { return NoteFont(); }
    void OnCreateFault(KVW::Dialog* dialog);
    // "Задать": the drag pick tool, whose grid goes to the grid panel.
    void OnSetGridFrame(KVW::Dialog* dialog);
    // "Площадное ограничение Z": the polygon pick tool, whose outline becomes
    // an upper area limit at the box's top, "square limit set", on the data
    // page; none for an outline of no segments.
    void OnDrawAreaLimit(KVW::Dialog* dialog);

    Box3D::CubeParamsPanel& CubePanel() noexcept { return cube_; }
    TransformParamsGroup& Transform() noexcept { return transform_; }
    Box3D::InclinedFaultsGroup& FaultsGroup() noexcept { return faults_; }
    ZLayerDataPage& Layers() noexcept { return layers_; }
    Box3D::GridParamsPanel& Grid() noexcept { return grid_; }
    Pages::SurfaceParamPanel& Surface() noexcept { return surface_; }
    CubeScenePage& ScenePage() noexcept { return scenePage_; }
    CubeSceneWindow& Scene() noexcept { return scenePage_.Scene(); }
    CubeResults& Results() noexcept { return scenePage_.Results(); }
    KVW::CommandLink& SaveButton() noexcept { return static_cast<Box3D::LinkCommandPanel&>(Panel()).SaveLink(); }

protected:
    bool InitWorkspace(KVW::Window* focus) override;

private:
    CubeEngine engine_;
    Box3D::CubeParamsPanel cube_;
    TransformParamsGroup transform_;
    Box3D::InclinedFaultsGroup faults_;
    Box3D::GridParamsPanel grid_;
    TemplateStore& templates_;
    Pages::SurfaceParamPanel surface_;
    ZLayerDataPage layers_;
    KVW::TableLayout page0_;
    KVW::BoxLayout page1_;
    CubeScenePage scenePage_;
};

} // namespace Cube
