// The OpenGL view of the fracture workspace: the workspace's box as a lit
// wire frame, turned with the left button and zoomed with the wheel, with
// the inclined faults and the fault space of the last calculation on
// request. The point pick tool is started on it: while it runs, it sits at
// the head of the window's handler chain, holds the mouse, shows the box
// from angles of its own (straight from above at its start) and turns clicks
// into vertical segments through the box; a right double click ends it and
// hands the polylines entered to the workspace.
#pragma once

#include <functional>
#include <vector>

#include "ui/Buttons.h"
#include "ui/GlScene.h"
#include "workspaces_extra/fracture/FractureModel.h"

namespace Fracture {

class PointPickTool;

// The message of a failure inside a tool or in what it hands over ("%08X":
// the code), shown with the error icon under "Ошибка!!!".
extern const char kToolFailureFormat[];
void ShowToolFailure(HWND owner, HRESULT code);

class SceneWindow : public KVW::GlScene, private KVW::MouseHandler, private KVW::WheelHandler {
public:
    using PickResult = std::function<void(const std::vector<PickPolyline>&)>;

    SceneWindow(const std::vector<InclinedFault>& faults, const CubeDomain& domain, const FractureResults& results);
    ~SceneWindow() override;

    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    void Render(int width, int height) override;
    // The frame, the faults and the fault space from the given angles.
    void DrawBase(float tilt, float turn, int width, int height);

    // Starts the point pick tool with its result. KVW::ESystemFail while a
    // tool runs.
    void StartPointPick(PickResult result);
    bool PickRunning() const noexcept { return tool_ != nullptr; }
    PointPickTool* Tool() const noexcept { return tool_; }

    void Repaint() { InvalidateIfVisible(); }
    SceneCamera& Camera() noexcept { return camera_; }
    const CubeDomain& Domain() const noexcept { return domain_; }
    bool showSourceFaults = false;
    bool showFaultSpace = false;

private:
    friend class PointPickTool;
    void OnMouse(KVW::Window* window, int x, int y, DWORD keys) override;
    void OnWheel(KVW::Window* window, int x, int y, int delta, UINT keys) override;

    const std::vector<InclinedFault>& faults_;
    const CubeDomain& domain_;
    const FractureResults& results_;
    SceneCamera camera_;
    int lastX_ = 0;
    int lastY_ = 0;
    PointPickTool* tool_ = nullptr;
    float normal_[3] = {0, 0, 1};
};

// The point pick tool: a quick left click (released within 200 ms) adds the
// vertical segment under the pointer to the current polyline, or a copy of
// the segment whose marker it hits; holding the button turns the tool's
// view; a left double click starts a new polyline; a right click takes the
// last segment back; a right double click ends the tool.
class PointPickTool final : public KVW::Handler {
public:
    PointPickTool(SceneWindow& scene, SceneWindow::PickResult result);
    ~PointPickTool() override;
    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    void Render(int width, int height);

    const std::vector<PickPolyline>& Polylines() const noexcept { return polylines_; }
    bool Rotating() const noexcept { return rotating_; }

private:
    LRESULT Dispatch(KVW::Window* window, KVW::Message* message);
    void OnLeftDown(bool doubleClick, int x, int y);
    void OnLeftUp(int x, int y);
    void OnRight(bool doubleClick);
    void OnMove(int x, int y, DWORD keys);
    void OnTimer();
    void Commit(int x, int y);
    void KillClickTimer();
    void End();
    int HitMarker(PlanePoint p) const noexcept;

    SceneWindow& scene_;
    SceneWindow::PickResult result_;
    SceneCamera view_;
    bool timerPending_ = false;
    bool rotating_ = false;
    bool ended_ = false;
    int pressX_ = 0, pressY_ = 0, lastX_ = 0, lastY_ = 0;
    std::vector<PickPolyline> polylines_{PickPolyline{}};
    // (polyline, segment) of every marker, in drawing order.
    std::vector<std::pair<size_t, size_t>> markers_;
};

} // namespace Fracture
