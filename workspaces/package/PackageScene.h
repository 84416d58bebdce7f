// Page "Просмотр" of the package workspace: the OpenGL scene of the last
// calculation (the surfaces as two-sided meshes, the interlayers as volumes
// of cells, or the surfaces cut into bands by the fill levels), its "Сцена"
// group with the coordinate cube box and the view options "Модель". The
// faces are drawn from arrays made once per result away from the message
// loop and handed over with it (else made at the first paint); the faces of
// each fill level are kept until the result or the levels change.
#pragma once

#include <memory>
#include <vector>

#include "ui/Buttons.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/package/PackageResults.h"
#include "workspaces/scene/FieldScene.h"
#include "workspaces/scene/PickTools.h"

namespace Package {

// A colour {r, g, b, a}; a side whose alpha is not 1 is not drawn.
using Rgba = float[4];

// Two triangles of the quad p0 p1 p2 p3 split along its shorter diagonal
// (p1-p3 when the two are equal), front side in `front`, the reversed side
// with negated normals in `back`.
void DrawTwoSidedQuad(const float (&p0)[3], const float (&p1)[3], const float (&p2)[3], const float (&p3)[3],
                      const Rgba& front, const Rgba& back);

// The faces of one interlayer volume: the bottom and the top in the front
// and back colours, the outer walls grey, the walls along rifts dark red
// (in that order, each group front sides first).
void DrawInterlayerVolume(const InterlayerArrays& volume, const Rgba& front, const Rgba& back);
void DrawInterlayerVolume(const CellGrid& grid, const Rgba& front, const Rgba& back);

class PackageScene : public FieldScene {
public:
    // cells: the pages' grid, whose box is drawn before the first
    // calculation. Nothing is owned.
    PackageScene(const CellsInfo& cells, FieldDecoration& decoration, const PackageResults& results);
    ~PackageScene() override;

    // The box of the results' grid when there are results.
    void Render(int width, int height) override;
    void Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
              uint64_t cells, float step) override;
    // InvalidateRect of the whole client area, no erase, when visible.
    void Repaint();
    // The pick tool that draws in place of the scene while a pick lasts.
    PickTool*& Tool() noexcept { return tool_; }

    bool showWireframe = false; // stored only: nothing draws a wireframe
    bool showSurface = true;
    bool showLevels = false;

    // How many drawing arrays (of a mesh, of a grid) the scene had to make
    // itself since the results last changed: none when they came prepared.
    int32_t ArrayBuilds() const noexcept { return arrayBuilds_; }

private:
    // What the scene keeps of the results goes when they changed.
    void Follow();
    const SurfaceArrays& MeshArraysOf(int32_t mesh);
    const InterlayerArrays& GridArraysOf(int32_t grid);
    const SurfaceBand& Band(int32_t mesh, float from, float to);

    const CellsInfo& cells_;
    FieldDecoration& decoration_;
    const PackageResults& results_;
    PickTool* tool_ = nullptr;
    uint64_t arraysOf_ = 0;
    std::vector<std::unique_ptr<SurfaceArrays>> meshes_;
    std::vector<std::unique_ptr<InterlayerArrays>> grids_;
    std::vector<std::vector<SurfaceBand>> bands_;
    int32_t arrayBuilds_ = 0;
};

// "Модель": "Каркас" (disabled: the flag is kept but draws nothing),
// "Поверхность" and "Уровни поверхности" (a pair that acts as radio
// buttons), "Оформление" (the display settings) and "Экспорт" (disabled).
class PackageViewOptions : public KVW::GroupBox {
public:
    PackageViewOptions(PackageScene& scene, const CellsInfo& cells, FieldDecoration& decoration);

    void OnWireframe(KVW::CheckBox* box);
    void OnSurface(KVW::CheckBox* box);
    void OnLevels(KVW::CheckBox* box);
    void OnDesign(KVW::Dialog* owner);

    KVW::CheckBox& Wireframe() noexcept { return wireframe_; }
    KVW::CheckBox& Surface() noexcept { return surface_; }
    KVW::CheckBox& Levels() noexcept { return levels_; }
    KVW::PushButton& Design() noexcept { return design_; }
    KVW::PushButton& Export() noexcept { return export_; }

private:
    PackageScene& scene_;
    const CellsInfo& cells_;
    FieldDecoration& decoration_;
    KVW::CheckBox wireframe_;
    KVW::CheckBox surface_;
    KVW::CheckBox levels_;
    KVW::PushButton design_;
    KVW::PushButton export_;
};

// The page: "Сцена" and "Модель" side by side above the stretching scene.
// It owns the results of the last calculation.
class PackageScenePage : public KVW::TableLayout {
public:
    PackageScenePage(const CellsInfo& cells, FieldDecoration& decoration);
    ~PackageScenePage() override;

    PackageScene& Scene() noexcept { return scene_; }
    PackageViewOptions& Options() noexcept { return options_; }
    PackageResults& Results() noexcept { return results_; }

private:
    PackageResults results_;
    PackageScene scene_;
    KVW::GroupBox sceneGroup_;
    PackageViewOptions options_;
    KVW::Filler filler_{false, true};
};

} // namespace Package
