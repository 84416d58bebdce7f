// Drawing geometry with the mouse on a field scene: polygons (area tool) and
// polyline networks with snapping (polyline tool). A tool sits at the head of
// the scene window's handler chain while one pick lasts: it captures the
// mouse, shows the scene from straight above, turns clicks into model points
// by un-projecting them, draws what has been entered over the scene, and
// when the capture is lost (a right double click, or anything else taking
// the mouse) hands its segments to the completion and destroys itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/Window.h"
#include "workspaces/scene/PickSegments.h"
#include "workspaces/scene/FieldScene.h"

class PickTool : public KVW::Handler {
public:
    using Completion = std::function<void(const std::vector<PickSegment>&)>;

    // Links the tool into the scene's chain, captures the mouse and has the
    // scene draw through the tool (slot is the scene's pointer to its tool).
    static PickTool* StartArea(FieldScene& scene, PickTool*& slot, Completion completion);
    static PickTool* StartPolyline(FieldScene& scene, PickTool*& slot, Completion completion);

    ~PickTool() override;
    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    // With the scene's context current: the plan view, the pending clicks,
    // the overlay.
    void Render(int width, int height);
    const std::vector<PickSegment>& Segments() const noexcept;

private:
    enum class Kind { Area, Polyline };
    struct Click {
        int x, y;
        bool doubleClick;
    };
    PickTool(Kind kind, FieldScene& scene, PickTool*& slot, Completion completion);
    static PickTool* Start(Kind kind, FieldScene& scene, PickTool*& slot, Completion completion);
    void OnLeft(bool doubleClick, int x, int y);
    void OnRight(bool doubleClick);
    void OnMove(int x, int y, DWORD keys);
    void End();
    void ConvertPending();
    bool UnProject(double x, double y, double depth, double out[3]) const noexcept;
    PickPoint Cursor() const noexcept;

    Kind kind_;
    FieldScene& scene_;
    PickTool*& slot_;
    Completion completion_;
    AreaPicks area_;
    PolylinePicks polyline_;
    std::vector<Click> pending_;
    int lastX_ = 0, lastY_ = 0;
    bool haveView_ = false;
    bool ended_ = false;
    double model_[16] = {}, projection_[16] = {};
    int viewport_[4] = {};
    float normal_[3] = {0, 0, 1};
};
