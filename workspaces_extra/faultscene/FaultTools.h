// The two mouse tools of the fault scenes. While one runs it sits at the
// head of the scene window's handler chain, holds the mouse (the cursor
// confined to the window) and draws the scene from view angles of its own;
// it ends when the capture is lost, a right double click releasing it.
//
// The fault tool: a quick left click (released within 200 ms, or followed by
// a move once a ray exists) adds the viewing ray under the pointer, cut by
// the bottom and top of the box; holding the button turns the tool's view;
// a left double click makes the rays one fault of the scene's model; a right
// click takes the last ray back. The area tool draws closed polygons on the
// top face seen from above: clicks add points, a click on a chain's first
// point or a double click closes it, a right click takes the last segment
// of an open chain back. A failure inside either is shown and the tool goes
// on.
#pragma once

#include <vector>

#include "ui/MouseCapture.h"
#include "workspaces_extra/faultscene/FaultScene.h"

namespace FaultScenes {

// The window position's viewing ray cut by z = zmin and z = zmax of the
// view's box; false for a ray along those planes.
bool RayThroughBox(const SceneView& view, double x, double y, Vec3& bottom, Vec3& top);

class FaultDigitisingTool final : public KVW::FiveEventCapture {
public:
    FaultDigitisingTool(FaultScene& scene, FaultScene::DigitisingDone done);
    ~FaultDigitisingTool() override;
    // Takes the mouse (the cursor centred) and draws the first view.
    void Begin();
    void Draw(int width, int height);

    struct DoubleRay {
        Vec3 bottom, top;
    };
    const std::vector<DoubleRay>& Rays() const noexcept { return rays_; }
    const std::vector<POINT>& Clicks() const noexcept { return clicks_; }
    bool Pending() const noexcept { return pending_; }
    bool Rotating() const noexcept { return rotationCursor_ != nullptr; }
    float tilt = 0.0f;
    float turn = 0.0f;

private:
    void OnLeftClick(bool doubleClick, int x, int y, DWORD keys) override;
    void OnRightClick(bool doubleClick, int x, int y, DWORD keys) override;
    void OnLeftButtonUp(int x, int y, DWORD keys) override;
    void OnMouseMove(int x, int y, DWORD keys) override;
    void OnTimer(UINT_PTR id) override;
    void KillClickTimer();
    void Redraw();
    // Stops a pending click, repaints the scene and tells the listener.
    void Deliver() override;
    void OnFailure(HRESULT code) noexcept override;

    FaultScene& scene_;
    FaultScene::DigitisingDone done_;
    HCURSOR rotationCursor_ = nullptr;
    bool pending_ = false;
    int lastX_ = 0, lastY_ = 0;
    std::vector<POINT> clicks_;
    std::vector<DoubleRay> rays_;
};

class AreaDigitisingTool final : public KVW::PolylineCapture<AreaSegment> {
public:
    AreaDigitisingTool(FaultScene& scene, FaultScene::AreaResult result);
    ~AreaDigitisingTool() override;
    void Begin();
    void Draw(int width, int height);

    // Adds the point as a click seen from above would (the drawing's step).
    void AddPoint(float x, float y);

private:
    void OnLeftClick(bool doubleClick, int x, int y, DWORD keys) override;
    void OnRightClick(bool doubleClick, int x, int y, DWORD keys) override;
    void OnMouseMove(int x, int y, DWORD keys) override;
    size_t ChainStart() const noexcept;
    bool ChainClosed(size_t start) const noexcept;
    void Redraw();
    // Hands the segments over.
    void Deliver() override;
    void OnFailure(HRESULT code) noexcept override;

    FaultScene& scene_;
};

} // namespace FaultScenes
