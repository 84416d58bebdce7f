// The OpenGL view of the workspaces built on a box of cells: the box as a lit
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
#include "ui/MouseCapture.h"
#include "workspaces_extra/box3d/BoxModel.h"

namespace Box3D {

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

    SceneWindow(const std::vector<InclinedFault>& faults, const CubeDomain& domain, const FaultSpace& results);
    ~SceneWindow() override;

    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    // The running tool's view, else the frame from the window's camera.
    void Render(int width, int height) override;
    // The frame, the faults and the fault space from the given angles.
    void DrawBase(float tilt, float turn, int width, int height);

    // Starts the point pick tool with its result: it takes the mouse with
    // the cursor centred and shows its first view. A tool started while
    // another runs goes in front of it and holds the mouse in its place.
    void StartPointPick(PickResult result);
    // The other two tools, in the same way.
    void StartPolygonPick(PolygonResult result);
    void StartDragPick(DragResult result);
    bool PickRunning() const noexcept { return RunningTool() != nullptr; }
    // The running tool of each kind (the one in front), or null.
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
    template <class T, class R>
    void Start(R result);
    // The first tool that has not finished, in chain order; null for none.
    SceneTool* RunningTool() const noexcept;
    void OnMouse(KVW::Window* window, int x, int y, DWORD keys) override;
    void OnWheel(KVW::Window* window, int x, int y, int delta, UINT keys) override;

    const std::vector<InclinedFault>& faults_;
    const CubeDomain& domain_;
    const FaultSpace& results_;
    SceneCamera camera_;
    int lastX_ = 0;
    int lastY_ = 0;
    // The tools that exist, the one in front first.
    std::vector<SceneTool*> tools_;
    float normal_[3] = {0, 0, 1};
};

// What the three tools share: the scene they work on, their view drawn at
// once after each change, a failure shown while the tool goes on. A tool is
// known to its scene from its construction to its destruction.
class SceneTool {
public:
    virtual ~SceneTool();
    SceneTool(const SceneTool&) = delete;
    SceneTool& operator=(const SceneTool&) = delete;
    // The tool's view, drawn with the scene's context current.
    virtual void Draw(int width, int height) = 0;
    bool Finished() const noexcept { return node_.Finished(); }

protected:
    SceneTool(SceneWindow& scene, KVW::MouseCapture& node);
    // Draws the scene through the tool at once; nothing while a drawing is
    // in progress.
    void Redraw();
    // The message of a failure (the tool goes on).
    void Failed(HRESULT code) const noexcept;
    // The plane point of a client pixel at height z in a view from above.
    bool TopViewPoint(int x, int y, double z, PlanePoint& out) const;

    SceneWindow& scene_;

private:
    friend class SceneWindow;
    KVW::MouseCapture& node_;
};

// The point pick tool: a quick left click (released within 200 ms) adds the
// vertical segment under the pointer to the current polyline, or a copy of
// the segment whose marker it hits; holding the button turns the tool's
// view; a left double click starts a new polyline; a right click takes the
// last segment back; a right double click ends the tool. The cursor is the
// question mark over a marker.
class PointPickTool final : public KVW::FiveEventCapture, public SceneTool {
public:
    PointPickTool(SceneWindow& scene, SceneWindow::PickResult result);
    ~PointPickTool() override;
    void Draw(int width, int height) override;
    using SceneTool::Finished;

    const std::vector<PickPolyline>& Polylines() const noexcept { return polylines_; }
    bool Rotating() const noexcept { return rotating_; }
    bool TimerPending() const noexcept { return timerPending_; }
    // Whether the pointer was over a marker at the last event.
    bool OverMarker() const noexcept { return hit_; }

private:
    void OnLeftClick(bool doubleClick, int x, int y, DWORD keys) override;
    void OnRightClick(bool doubleClick, int x, int y, DWORD keys) override;
    void OnLeftButtonUp(int x, int y, DWORD keys) override;
    void OnMouseMove(int x, int y, DWORD keys) override;
    void OnTimer(UINT_PTR id) override;
    void Deliver() override;
    void OnFailure(HRESULT code) noexcept override { Failed(code); }
    void Commit(int x, int y);
    void KillClickTimer();
    // The segment of the last marker under the pixel, or null; markers
    // belong to every polyline but the current one.
    const PickSegment* MarkerAt(int x, int y) const noexcept;
    // Over a marker: the question mark; else the cross while the current
    // polyline is empty, the hand once it has a segment (or the cross with
    // crossWhenOff).
    void ShowHitCursor(bool crossWhenOff);

    SceneWindow::PickResult result_;
    SceneCamera view_;
    bool timerPending_ = false;
    bool rotating_ = false;
    bool hit_ = false;
    int pressX_ = 0, pressY_ = 0, lastX_ = 0, lastY_ = 0;
    std::vector<PickPolyline> polylines_{PickPolyline{}};
};

// The polygon pick tool, in a view from above: a left click adds a corner,
// a left double click closes the chain, a right click takes the last
// segment of an open chain back, a right double click ends the tool.
class PolygonPickTool final : public KVW::PolylineCapture<PlaneSegment>, public SceneTool {
public:
    PolygonPickTool(SceneWindow& scene, SceneWindow::PolygonResult result);
    void Draw(int width, int height) override;
    using SceneTool::Finished;

private:
    void OnLeftClick(bool doubleClick, int x, int y, DWORD keys) override;
    void OnRightClick(bool doubleClick, int x, int y, DWORD keys) override;
    void OnMouseMove(int x, int y, DWORD keys) override;
    void Deliver() override;
    void OnFailure(HRESULT code) noexcept override { Failed(code); }
    // The pending clicks become corners; seen from above their plane points
    // need no drawing.
    void TakeClicks();
};

// The drag pick tool, in a view from above: the first click sets the
// origin, the second the direction, the third ends the tool; the mouse
// then sets the far corner (shift moves the frame, control turns it). It
// hears left presses, left releases (and ignores them), moves and the end
// of the capture.
class DragPickTool final : public KVW::MouseCapture, public SceneTool {
public:
    DragPickTool(SceneWindow& scene, SceneWindow::DragResult result);
    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    void Draw(int width, int height) override;
    using SceneTool::Finished;
    const DragPoints& Points() const noexcept { return points_; }
    // The grid the tool would hand over now.
    const DragGrid& Grid() const noexcept { return grid_; }

private:
    void Deliver() override;
    void OnFailure(HRESULT code) noexcept override { Failed(code); }

    SceneWindow::DragResult result_;
    DragPoints points_;
    DragGrid grid_;
};

} // namespace Box3D
