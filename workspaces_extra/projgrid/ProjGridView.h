// Page "Просмотр" of the projective-grid workspace: an OpenGL scene that
// draws the grid of the workspace's settings mapped into its quadrilateral,
// on the floor of the box of the corners and the value range, beside the
// groups "Сцена", "Модель" and "Данные". The wireframe, surface, level and
// data options are kept as the state of a field this workspace never
// computes; "Оформление" edits the display colours and fill levels.
#pragma once

#include "ui/Buttons.h"
#include "ui/GlScene.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/display/ReliefDisplay.h"
#include "workspaces_extra/projgrid/ProjGridModel.h"

namespace ProjGrid {

class ProjGridScene final : public KVW::GlScene, private KVW::MouseHandler, private KVW::WheelHandler {
public:
    // domain: the workspace's settings, read on every paint.
    explicit ProjGridScene(const ProjGridDomain& domain);
    ~ProjGridScene() override;

    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    // The box of the settings, then Draw.
    void Render(int width, int height) override;
    // Clears and draws the grid lines and the box's floor and corner edge;
    // the direction the view looks along into `direction`.
    void Draw(float tilt, float turn, const GridBox& box, float (&direction)[3]);
    void Repaint() { InvalidateIfVisible(); }

    KVW::GroupBox& SceneGroup() noexcept { return sceneGroup_; }
    KVW::CheckBox& CubeCheckBox() noexcept { return cube_; }

    int32_t panX = 0, panY = 0; // pixels gathered since the last draw
    float turn = 0.0f, tilt = 0.0f;
    float modelPan[3] = {0.0f, 0.0f, 0.0f};
    float scale = 1.0f, heightScale = 1.0f;
    bool cubeShown = true;
    // The colours and levels "Оформление" edits.
    FieldDecoration decoration;
    bool showWireframe = false, showSurface = true, showLevels = false;
    bool showValues = true, showNormals = true, showIntegrals = true, showIntervals = true, showLimits = true;

private:
    void OnMouse(KVW::Window* window, int x, int y, DWORD keys) override;
    void OnWheel(KVW::Window* window, int x, int y, int delta, UINT keys) override;
    void OnCube(KVW::CheckBox* box);
    // Inside glBegin(GL_LINES): the walls of the coordinate cube at the
    // box's far x and y sides.
    void DrawCubeWalls(const GridBox& box);

    const ProjGridDomain& domain_;
    int32_t lastX_ = 0, lastY_ = 0;
    KVW::CheckBox cube_;
    KVW::GroupBox sceneGroup_;
};

// Flips the box's state and its mark, and the flag with it.
void ToggleShown(KVW::CheckBox& box, bool& flag);

// "Параметры отображения поверхности" of the projective grid: the relief's
// pages "Каркас", "Сплошная заливка" and "Уровни заливки" in one column,
// then "Отмена" and "Принять", on copies of the scene's colours and levels.
class ProjGridDisplayDialog final : public KVW::Dialog {
public:
    ProjGridDisplayDialog(const float (&range)[2], const FieldDecoration& decoration);

    KVW::LayoutItem* RootLayout() override { return &root_; }
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;
    void OnCancel() override;

    // Accepted: the colours and levels replace the decoration's and the
    // answer is true.
    static bool Open(KVW::Window* owner, const float (&range)[2], FieldDecoration& decoration);

    ReliefDisplayPages& Pages() noexcept { return relief_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }

private:
    ReliefDisplayPages relief_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
    KVW::TableLayout root_;
};

// "Модель": "Каркас", "Поверхность" and "Уровни поверхности" (the last two
// turn each other over), "Оформление" and "Экспорт" (no action: disabled).
class ProjGridModelGroup : public KVW::GroupBox {
public:
    ProjGridModelGroup(ProjGridScene& scene, const ProjGridDomain& domain);

    // "Параметры отображения поверхности" on the scene's colours and levels;
    // accepted, they replace the scene's and it is redrawn.
    void OnDecoration(KVW::Dialog* owner);

    KVW::CheckBox& Wireframe() noexcept { return wireframe_; }
    KVW::CheckBox& Surface() noexcept { return surface_; }
    KVW::CheckBox& Levels() noexcept { return levels_; }
    KVW::PushButton& Decoration() noexcept { return decoration_; }
    KVW::PushButton& Export() noexcept { return export_; }

private:
    void OnWireframe(KVW::CheckBox* box);
    void OnSurfaceOrLevels(KVW::CheckBox* box);

    ProjGridScene& scene_;
    const ProjGridDomain& domain_;
    KVW::CheckBox wireframe_;
    KVW::CheckBox surface_;
    KVW::CheckBox levels_;
    KVW::PushButton decoration_;
    KVW::PushButton export_;
};

// "Данные": "Значения", "Нормали", "Интегралы", "Интервалы", "Ограничения".
class ProjGridDataGroup : public KVW::GroupBox {
public:
    explicit ProjGridDataGroup(ProjGridScene& scene);
    KVW::CheckBox& Box(int32_t k) noexcept { return boxes_[k]; }

private:
    void OnBox(KVW::CheckBox* box);
    bool& FlagOf(int32_t k) noexcept;

    ProjGridScene& scene_;
    KVW::CheckBox boxes_[5];
};

class ProjGridViewPage : public KVW::TableLayout {
public:
    explicit ProjGridViewPage(const ProjGridDomain& domain);
    ~ProjGridViewPage() override;

    ProjGridScene& Scene() noexcept { return scene_; }
    ProjGridModelGroup& Model() noexcept { return model_; }
    ProjGridDataGroup& Data() noexcept { return data_; }

private:
    ProjGridScene scene_;
    ProjGridModelGroup model_;
    ProjGridDataGroup data_;
    KVW::Filler filler_{false, true};
};

} // namespace ProjGrid
