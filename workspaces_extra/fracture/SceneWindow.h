// The OpenGL view of the fracture workspace: the workspace's box as a lit
// wire frame, turned with the left button and zoomed with the wheel, with
// the inclined faults and the fault space of the last calculation on
// request. Three pick tools are started on it; while one runs, it sits at
// the head of the window's handler chain and holds the mouse. The point
// pick tool shows the box from angles of its own (straight from above at its
// start) and turns clicks into vertical segments through the box; the
// polygon pick tool turns clicks in a view from above into closed chains of
// plane segments; the drag pick tool lays a rotated grid of whole cells by
// an origin, a direction and a far corner. Each hands what was entered to
// the workspace when it ends.
#pragma once

#include <functional>
#include <vector>

#include "ui/Buttons.h"
#include "ui/GlScene.h"
#include "workspaces_extra/fracture/FractureModel.h"

namespace Fracture {

class SceneTool;
class PointPickTool;
class PolygonPickTool;
class DragPickTool;

// The message of a failure inside a tool or in what it hands over ("%08X":
// the code), shown with the error icon under "Ошибка!!!".
extern const char kToolFailureFormat[];
void ShowToolFailure(HWND owner, HRESULT code);

class SceneWindow : public KVW::GlScene, private KVW::MouseHandler, private KVW::WheelHandler {
public:
    using PickResult = std::function<void(const std::vector<PickPolyline>&)>;
    using PolygonResult = std::function<void(const PolygonSegments&)>;
    // Cells across and along, and the frame {h * ux, -h * uy, origin x,
    // origin y} of the grid's x axis.
    using DragResult = std::function<void(int32_t across, int32_t along, const double (&frame)[4])>;

    SceneWindow(const std::vector<InclinedFault>& faults, const CubeDomain& domain, const FractureResults& results);
    ~SceneWindow() override;

    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    void Render(int width, int height) override;
    // The frame, the faults and the fault space from the given angles.
    void DrawBase(float tilt, float turn, int width, int height);

    // Starts the point pick tool with its result. KVW::ESystemFail while a
    // tool runs.
    void StartPointPick(PickResult result);
    // The other two tools, with the same rule.
    void StartPolygonPick(PolygonResult result);
    void StartDragPick(DragResult result);
    bool PickRunning() const noexcept { return tool_ != nullptr; }
    // The running tool of each kind, or null.
    PointPickTool* Tool() const noexcept;
    PolygonPickTool* PolygonTool() const noexcept;
    DragPickTool* DragTool() const noexcept;

    void Repaint() { InvalidateIfVisible(); }
    SceneCamera& Camera() noexcept { return camera_; }
    const CubeDomain& Domain() const noexcept { return domain_; }
    bool showSourceFaults = false;
    bool showFaultSpace = false;

protected:
    // After the base: the outlines of the grid's first cell and of the whole
    // grid, turned by its angle, at the box's mid height.
    void DrawGridOutline(const GridDomain& grid);

private:
    friend class SceneTool;
    friend class PointPickTool;
    friend class PolygonPickTool;
    friend class DragPickTool;
    void Start(SceneTool* tool);
    void OnMouse(KVW::Window* window, int x, int y, DWORD keys) override;
    void OnWheel(KVW::Window* window, int x, int y, int delta, UINT keys) override;

    const std::vector<InclinedFault>& faults_;
    const CubeDomain& domain_;
    const FractureResults& results_;
    SceneCamera camera_;
    int lastX_ = 0;
    int lastY_ = 0;
    SceneTool* tool_ = nullptr;
    float normal_[3] = {0, 0, 1};
};

// What the three tools share: a failure in a handler is shown and the tool
// goes on; the end of the capture unlinks and deletes the tool, then hands
// its result over.
class SceneTool : public KVW::Handler {
public:
    explicit SceneTool(SceneWindow& scene) : scene_(scene) {}
    LRESULT Handle(KVW::Window* window, KVW::Message* message) final;
    virtual void Render(int width, int height) = 0;

protected:
    virtual LRESULT Dispatch(KVW::Window* window, KVW::Message* message) = 0;
    // Unlinks and deletes the tool, repaints the scene and then runs deliver,
    // which must not refer to the tool.
    void Finish(std::function<void()> deliver);
    // The plane point of a client pixel at height z in a view from above.
    bool TopViewPoint(int x, int y, double z, PlanePoint& out) const;

    SceneWindow& scene_;
    bool ended_ = false;
};

// The point pick tool: a quick left click (released within 200 ms) adds the
// vertical segment under the pointer to the current polyline, or a copy of
// the segment whose marker it hits; holding the button turns the tool's
// view; a left double click starts a new polyline; a right click takes the
// last segment back; a right double click ends the tool.
class PointPickTool final : public SceneTool {
public:
    PointPickTool(SceneWindow& scene, SceneWindow::PickResult result);
    ~PointPickTool() override;
    void Render(int width, int height) override;

    const std::vector<PickPolyline>& Polylines() const noexcept { return polylines_; }
    bool Rotating() const noexcept { return rotating_; }

private:
    LRESULT Dispatch(KVW::Window* window, KVW::Message* message) override;
    void OnLeftDown(bool doubleClick, int x, int y);
    void OnLeftUp(int x, int y);
    void OnRight(bool doubleClick);
    void OnMove(int x, int y, DWORD keys);
    void OnTimer();
    void Commit(int x, int y);
    void KillClickTimer();
    void End();
    int HitMarker(PlanePoint p) const noexcept;

    SceneWindow::PickResult result_;
    SceneCamera view_;
    bool timerPending_ = false;
    bool rotating_ = false;
    int pressX_ = 0, pressY_ = 0, lastX_ = 0, lastY_ = 0;
    std::vector<PickPolyline> polylines_{PickPolyline{}};
    // (polyline, segment) of every marker, in drawing order.
    std::vector<std::pair<size_t, size_t>> markers_;
};

// The polygon pick tool, in a view from above: a left click adds a corner,
// a left double click closes the chain, a right click takes the last
// segment of an open chain back, a right double click ends the tool.
class PolygonPickTool final : public SceneTool {
public:
    PolygonPickTool(SceneWindow& scene, SceneWindow::PolygonResult result);
    void Render(int width, int height) override;
    const PolygonSegments& Segments() const noexcept { return segments_; }

private:
    LRESULT Dispatch(KVW::Window* window, KVW::Message* message) override;
    void End();

    SceneWindow::PolygonResult result_;
    int lastX_ = 0, lastY_ = 0;
    PolygonSegments segments_;
};

// The drag pick tool, in a view from above: the first click sets the
// origin, the second the direction, the third ends the tool; the mouse
// then sets the far corner (shift moves the frame, control turns it).
class DragPickTool final : public SceneTool {
public:
    DragPickTool(SceneWindow& scene, SceneWindow::DragResult result);
    void Render(int width, int height) override;
    const DragPoints& Points() const noexcept { return points_; }
    // The grid the tool would hand over now.
    const DragGrid& Grid() const noexcept { return grid_; }

private:
    LRESULT Dispatch(KVW::Window* window, KVW::Message* message) override;
    void End();

    SceneWindow::DragResult result_;
    DragPoints points_;
    DragGrid grid_;
};

} // namespace Fracture
