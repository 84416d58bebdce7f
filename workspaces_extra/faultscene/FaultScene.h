// The OpenGL scene of the first-generation fault workspaces: the box of the
// current grid with its grid lines, the fault networks of the workspace,
// the faults digitised in the scene, and per scene kind the computed
// surfaces, volumes and source data. Drawn in immediate mode through a
// small call interface, so that what a drawing emits can be recorded.
// The left button alone turns the view; there is no zoom and no pan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine_gen1/meshes/FaultCutMesh.h"
#include "engine_gen1/meshes/FieldTessellation.h"
#include "engine_gen1/meshes/VolumeMesh.h"
#include "ui/GlScene.h"
#include "workspaces_extra/faultscene/FaultModel.h"
#include "workspaces_extra/faultscene/FaultNetworkEditor.h"
#include "workspaces_extra/faultscene/SceneGl.h"

namespace KVW {
class MouseCapture;
}

namespace FaultScenes {

class FaultDigitisingTool;
class AreaDigitisingTool;

// {xmin, xmax, ymin, ymax, zmin, zmax} in world units.
struct SceneExtent {
    float xmin, xmax, ymin, ymax, zmin, zmax;
};

// What the scene asks of the workspace's grid panel: the box (margins
// applied) and the current grid metric.
class GridSource : public MetricSource {
public:
    virtual SceneExtent Extent() = 0;
};

// A segment of the area tool on the top face: {x0, y0, x1, y1}.
struct AreaSegment {
    float x0, y0, x1, y1;
    bool operator==(const AreaSegment&) const = default;
};

// The message of a failure in a tool or a drawing ("%08X": the code), shown
// under "Ошибка!!!"; the loop and the workspace's data go on.
extern const char kSceneFailureFormat[];
void ShowSceneFailure(HWND owner, HRESULT code);

// The line that tells which fault of which network (both counted from 1)
// has no surface parameters and why; shown under "Ошибка!!!" when the
// networks are drawn with their parameter lines.
std::u16string FaultParamFailureText(int32_t network, int32_t fault, KVG::FaultParamFailure reason);

class FaultScene : public KVW::GlScene, private KVW::MouseHandler {
public:
    using DigitisingDone = std::function<void(FaultScene&)>;
    using AreaResult = std::function<void(const std::vector<AreaSegment>&)>;

    FaultScene(GridSource& grid, NetworkSource& networks, int16_t width = -60, int16_t height = -60);
    ~FaultScene() override;

    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    void Render(int width, int height) override;

    // The drawing slot: the frame, then what the kind adds.
    virtual void Draw(SceneGl& gl, float tilt, float turn, const SceneExtent& e) { DrawFrame(gl, tilt, turn, e); }
    // Lighting, view, grid box, networks and drawn faults.
    void DrawFrame(SceneGl& gl, float tilt, float turn, const SceneExtent& e);
    // A drawing failure is shown once (until a drawing succeeds again).
    void DrawGuarded(SceneGl& gl, float tilt, float turn, const SceneExtent& e);

    // The fault tool: every double click adds one fault to Model(); `done`
    // hears when the tool ends. The tool takes the mouse with the cursor
    // centred and shows its first view; a tool started while another runs
    // goes in front of it and holds the mouse in its place. A tool whose
    // first view cannot be drawn (KVW::EOpenGLFail) leaves nothing behind
    // and its listener hears nothing.
    void StartFaultDigitising(DigitisingDone done);
    // The area tool, in the same way: `result` receives its segments when
    // it ends.
    void StartAreaDigitising(AreaResult result);
    bool ToolRunning() const noexcept { return RunningTool() != nullptr; }
    // The running tool of each kind (the one in front), or null.
    FaultDigitisingTool* FaultTool() const noexcept;
    AreaDigitisingTool* AreaTool() const noexcept;

    // Where failures go instead of the message box (tests).
    std::function<void(HRESULT)> failureHook;
    // Where the notices of networks without parameters go instead of the
    // message box (tests).
    std::function<void(const std::u16string&)> noticeHook;

    FaultModel& Model() noexcept { return model_; }
    GridSource& Grid() noexcept { return grid_; }
    NetworkSource& Networks() noexcept { return networks_; }
    SceneGl& Gl() noexcept { return *gl_; }
    // Tests draw through a recorder; null restores the real calls.
    void SetGl(SceneGl* gl) noexcept;

    float tilt = 0.0f;
    float turn = 0.0f;
    // "Исходные разломы": networks as wire frames with parameter lines.
    bool showSourceFaults = false;
    // "Оцифрованные разломы": networks shaded (wins over the wire frames).
    bool showDigitisedFaults = true;

private:
    friend class FaultDigitisingTool;
    friend class AreaDigitisingTool;
    template <class T, class R>
    void Start(R result);
    // The first tool that has not finished, in chain order; null for none.
    KVW::MouseCapture* RunningTool() const noexcept;
    // Draws the running tool's view at once; nothing while a drawing is in
    // progress.
    void RedrawTool();
    void OnMouse(KVW::Window* window, int x, int y, DWORD keys) override;
    // A drawing failure is reported once until a drawing succeeds; `always`
    // for the failures of events.
    void Failed(HRESULT code, bool always) noexcept;
    // A notice is shown once, until a drawing has none or another one.
    void Notice(const std::u16string& text);

    GridSource& grid_;
    NetworkSource& networks_;
    FaultModel model_;
    SceneGl* gl_;
    int lastX_ = 0, lastY_ = 0;
    // The tools that exist, the one in front first: each is here from its
    // construction to its destruction.
    std::vector<KVW::MouseCapture*> tools_;
    // The window's size at the drawing under way: the frame keeps its aspect.
    int viewWidth_ = 0, viewHeight_ = 0;
    bool failureShown_ = false;
    std::u16string noticeShown_;
};

// The iso-line segment of `level` in one triangle with parameters q[3] at
// world vertices p[3] (its parameter pairs uv[3]); false when the level does
// not cross it or its parameter triangle is degenerate. `useV`: the level is
// in the second parameter.
bool LevelSegment(bool useV, float level, const KVG::FaultNodeParam uv[3], const KVG::WorldPoint3F p[3],
                  KVG::WorldPoint3F& a, KVG::WorldPoint3F& b);

// One layer of source data of a scene.
struct SceneLayer {
    enum Kind : int32_t { Points = 1, Area = 4 };
    Kind kind = Points;
    std::vector<KVG::WorldPoint3F> points;
    // Area: rings of x, y points, the limit value and whether it is an upper limit.
    std::vector<std::vector<KVG::WorldPoint2F>> rings;
    float value = 0.0f;
    bool upper = false;
};

// The surface-with-faults scene: data layers, the computed surface as its
// quad mesh ("Квадратура") and the triangle mesh ("Поверхность") with its
// level lines, and the edges of that mesh ("Построения"). Without a triangle
// mesh "Поверхность" shades the quads: they are then the computed surface.
class SurfaceFaultScene : public FaultScene {
public:
    using FaultScene::FaultScene;
    void Draw(SceneGl& gl, float tilt, float turn, const SceneExtent& e) override;

    const std::vector<SceneLayer>* layers = nullptr;
    const KVG::TsroTriMesh* surface = nullptr;
    const KVG::TsroQuadMesh* cells = nullptr;
    bool showSurface = true;
    bool showQuadrature = false;
    bool showPoints = true;
    bool showConstructions = false;
};

// A member of a package as its scene walks it: a surface's layers or a
// nested package's members.
struct ScenePackageItem {
    enum Kind : int32_t { Surface = 1, Nested = 3 };
    Kind kind = Surface;
    const std::vector<SceneLayer>* layers = nullptr;
    const std::vector<ScenePackageItem>* members = nullptr;
};

class PackageFaultScene : public FaultScene {
public:
    using FaultScene::FaultScene;
    void Draw(SceneGl& gl, float tilt, float turn, const SceneExtent& e) override;

    const std::vector<ScenePackageItem>* members = nullptr;
    const std::vector<const KVG::TsroTriMesh*>* surfaces = nullptr;
    const std::vector<const KVG::TsroVolumeMesh*>* volumes = nullptr;
    bool showSurfaces = false;
    bool showVolumes = true;
    bool showPoints = true;
};

struct SceneTriangle {
    KVG::WorldPoint3F p[3];
};

class StratumScene : public FaultScene {
public:
    using FaultScene::FaultScene;
    void Draw(SceneGl& gl, float tilt, float turn, const SceneExtent& e) override;
    const std::vector<SceneTriangle>* interlayer = nullptr;
    bool showInterlayer = true;
    bool showPoints = true;
};

class MemberSurfaceScene : public FaultScene {
public:
    using FaultScene::FaultScene;
    void Draw(SceneGl& gl, float tilt, float turn, const SceneExtent& e) override;
    const std::vector<SceneLayer>* layers = nullptr;
    bool showSurface = true;
    bool showPoints = true;
};

} // namespace FaultScenes
