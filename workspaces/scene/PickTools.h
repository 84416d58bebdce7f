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
#include "workspaces/scene/FieldScene.h"

struct PickSegment {
    float x0, y0, x1, y1;
};
struct PickPoint {
    float x, y;
};

// The segments of the area tool: chains of segments whose end and start
// coincide; a chain is closed when its last end is its first start.
class AreaPicks {
public:
    // Where the last chain starts (0 when every segment continues its
    // predecessor).
    int32_t ChainStart() const noexcept;
    bool LastChainClosed() const noexcept;
    // A click at p.
    void Add(PickPoint p);
    // A double click: the open chain closes onto its start.
    void Close() noexcept;
    // A right click: the last segment of an open chain goes.
    void RemoveLast() noexcept;
    const std::vector<PickSegment>& Segments() const noexcept { return segments_; }

private:
    std::vector<PickSegment> segments_;
};

// The segments of the polyline tool. A click with an end mark (a double
// click or a snap onto an existing vertex) finishes the open polyline.
class PolylinePicks {
public:
    bool Open() const noexcept { return static_cast<int32_t>(segments_.size()) > chainStart_; }
    void Add(PickPoint p, bool endMark);
    // A right click: the last segment of the open polyline goes.
    void RemoveLast() noexcept;
    // The first vertex (starts before ends, in segment order) whose snap
    // square around it holds p; corner offsets of the square in model units.
    bool Snap(PickPoint& p, const PickPoint (&square)[4]) const noexcept;
    const std::vector<PickSegment>& Segments() const noexcept { return segments_; }

private:
    std::vector<PickSegment> segments_;
    int32_t chainStart_ = 0;
};

// Whether p lies in the square of corner offsets `square` around v: the two
// triangles 1-2-3 and 3-4-1, inside when right of or on every edge.
bool InSnapSquare(PickPoint p, PickPoint v, const PickPoint (&square)[4]) noexcept;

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
