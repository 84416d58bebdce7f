// Drawing geometry with the mouse on a field scene: polygons (area tool),
// polyline networks with snapping (polyline tool) and rays onto the floor of
// the box (point tool). A tool is a mouse capture of the scene window, as
// the other scenes' tools are: while one pick lasts it holds the mouse (the
// cursor confined to the scene and centred at the start), shows the scene
// from straight above, turns clicks into model points by un-projecting
// them, draws what has been entered over the scene, and when the capture is
// lost (a right double click, Esc, another tool, or anything else taking
// the mouse) gives the cursor back, hands its segments to the completion and
// destroys itself. An area pick that ends with its last ring open closes it.
// While it lasts the caption of the scene's top window tells how it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/MouseCapture.h"
#include "ui/Window.h"
#include "workspaces/scene/PickSegments.h"
#include "workspaces/scene/FieldScene.h"

class PickTool : public KVW::MouseCapture {
public:
    using Completion = std::function<void(const std::vector<PickSegment>&)>;
    using PointCompletion = std::function<void(const std::vector<PickRay>&)>;

    // Links the tool into the scene's chain, captures the mouse and has the
    // scene draw through the tool (slot is the scene's pointer to its tool).
    // A pick that still runs on the scene ends first, as any lost capture
    // ends it.
    static PickTool* StartArea(FieldScene& scene, PickTool*& slot, Completion completion);
    static PickTool* StartPolyline(FieldScene& scene, PickTool*& slot, Completion completion);
    // The point tool views the scene with angles of its own, turned by
    // dragging with the left button; a left double click picks.
    static PickTool* StartPoint(FieldScene& scene, PickTool*& slot, PointCompletion completion);

    ~PickTool() override;
    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    // With the scene's context current: the plan view, the pending clicks,
    // the overlay.
    void Render(int width, int height);
    const std::vector<PickSegment>& Segments() const noexcept;
    const std::vector<PickRay>& Rays() const noexcept { return rays_; }
    float Tilt() const noexcept { return tilt_; }
    float Azimuth() const noexcept { return azimuth_; }

private:
    enum class Kind { Area, Polyline, Point };
    struct Click {
        int x, y;
        bool doubleClick;
    };
    PickTool(Kind kind, FieldScene& scene, PickTool*& slot, Completion completion);
    static PickTool* Start(Kind kind, FieldScene& scene, PickTool*& slot, Completion completion);
    void OnLeft(bool doubleClick, int x, int y);
    void OnRight(bool doubleClick);
    void OnMove(int x, int y, DWORD keys);
    // The end of the capture (MouseCapture::End): the result handed over.
    void Deliver() override;
    void ShowHint(HWND scene);
    void RestoreCaption() noexcept;
    void ConvertPending();
    void RenderRays(float floor);
    void RenderSnapSquares(float z) const;
    bool OnSnapSquare(PickPoint p) const noexcept;
    bool UnProject(double x, double y, double depth, double out[3]) const noexcept;
    PickPoint Cursor() const noexcept;

    Kind kind_;
    FieldScene& scene_;
    PickTool*& slot_;
    Completion completion_;
    PointCompletion pointCompletion_;
    AreaPicks area_;
    PolylinePicks polyline_;
    std::vector<PickRay> rays_;
    float tilt_ = 0.0f, azimuth_ = 0.0f, floor_ = 0.0f;
    std::vector<Click> pending_;
    int lastX_ = 0, lastY_ = 0;
    bool haveView_ = false;
    HWND top_ = nullptr;
    std::u16string caption_;
    double model_[16] = {}, projection_[16] = {};
    int viewport_[4] = {};
    float normal_[3] = {0, 0, 1};
    // The corners of an 8 × 8 pixel square around a vertex, in model units
    // of the last plan view.
    PickPoint square_[4] = {};
};
