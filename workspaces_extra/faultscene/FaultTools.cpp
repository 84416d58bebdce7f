/*
 * Turns mouse input over the scene into faults and area outlines. Both tools work in two stages:
 * an event handler queues pixel positions in clicks_ and asks for a redraw, and Draw, which knows
 * the view's size, converts them to world coordinates. The fault tool keeps sight lines through
 * the box as rays_ and hands them to the scene's model on a left double click; the area tool keeps
 * a flat list of segments in which consecutive ones form chains. Begin takes the mouse before the
 * first redraw, and Deliver ends a tool by notifying its listener and then making the scene forget
 * it.
 */
#include "workspaces_extra/faultscene/FaultTools.h"

#include "base/Exceptions.h"
#include "engine/exact/PolygonTriangulation.h"
#include "ui/WindowErrors.h"

namespace FaultScenes {

namespace {

constexpr float kDegreesPerPixel = 0.125f;
// A press still pending after this time becomes a rotation; one released earlier is a click.
constexpr UINT kClickMs = 200;
constexpr UINT_PTR kClickTimer = 0;

// Picking must use the same tilt, turn and extent as the drawing, or clicks would land beside what
// the user sees.
SceneView ViewOf(const SceneExtent& e, float tilt, float turn, int width, int height)
{
    return SceneView{tilt, turn, e.xmin, e.xmax, e.ymin, e.ymax, e.zmin, e.zmax, width, height};
}

void SetStandardCursor(LPCWSTR id) { SetCursor(LoadCursorW(nullptr, id)); }

} // namespace

// Finds where the sight line through pixel (x, y) meets the planes z = zmin and z = zmax. Returns
// false if either intersection fails, and then leaves both outputs untouched.
bool RayThroughBox(const SceneView& view, double x, double y, Vec3& bottom, Vec3& top)
{
    // Two depths at the same pixel give two points that fix the sight line; the three points of
    // each array below merely span a horizontal plane.
    const Vec3 s0 = UnProject(view, x, y, 0.3), s1 = UnProject(view, x, y, 0.7);
    const Vec3 low[3] = {{0, 0, view.zmin}, {1, 0, view.zmin}, {0, 1, view.zmin}};
    const Vec3 high[3] = {{0, 0, view.zmax}, {1, 0, view.zmax}, {0, 1, view.zmax}};
    Vec3 b{}, t{};
    if (!IntersectRayWithPlane(b, low, s0, s1) || !IntersectRayWithPlane(t, high, s0, s1))
        return false;
    bottom = b;
    top = t;
    return true;
}

// ---------------------------------------------------------------------------
// The fault tool

FaultDigitisingTool::FaultDigitisingTool(FaultScene& scene, FaultScene::DigitisingDone done)
    : FiveEventCapture(scene), scene_(scene), done_(std::move(done))
{
}

FaultDigitisingTool::~FaultDigitisingTool() = default;

void FaultDigitisingTool::Begin()
{
    KVW::BeginMouseCapture(*this, scene_.GetHandle(), true);
    Redraw();
}

// Shown, and the tool goes on.
void FaultDigitisingTool::OnFailure(HRESULT code) noexcept { scene_.Failed(code, true); }

// Does nothing without a pending press. The flag is cleared before KillTimer, so a throw does not
// leave the tool waiting for a click.
void FaultDigitisingTool::KillClickTimer()
{
    if (!pending_)
        return;
    pending_ = false;
    if (!KillTimer(scene_.GetHandle(), kClickTimer))
        throw KVW::EMessageFail();
}

void FaultDigitisingTool::Redraw()
{
    KVW::RenderWith(scene_, [this](int width, int height) {
        scene_.Render(width, height);
        return false;
    });
}

// A single press is not yet a point: it waits for the release, a movement or the timer to decide
// between click and rotation. A double click closes the current fault.
void FaultDigitisingTool::OnLeftClick(bool doubleClick, int x, int y, DWORD)
{
    if (Rotating())
        return;
    if (!doubleClick) {
        pending_ = true;
        SetTimer(scene_.GetHandle(), kClickTimer, kClickMs, nullptr);
        lastX_ = x;
        lastY_ = y;
        return;
    }
    // The chain is emptied before anything below can throw, so the next fault starts afresh even
    // after a failure.
    std::vector<DoubleRay> rays = std::move(rays_);
    rays_.clear();
    KillClickTimer();
    // One ray spans no surface, so a double click with fewer than two rays adds no fault.
    if (rays.size() > 1) {
        std::vector<Ray> records;
        records.reserve(rays.size());
        for (const DoubleRay& r : rays)
            records.push_back(Ray{{float(r.bottom.x), float(r.bottom.y), float(r.bottom.z)},
                                  {float(r.top.x), float(r.top.y), float(r.top.z)}});
        FaultModel& model = scene_.Model();
        model.Append(std::move(records));
        const KVG::TsroGridMetricHolder metric = scene_.Grid().Metric();
        try {
            // Thrown inside the try so that the record just appended is dropped here too.
            if (!metric)
                throw KVS::EInvalidPtr();
            model.Update(*metric);
        } catch (...) {
            // The fault the geometry refused goes; the ones before stay.
            model.DropUnprocessed();
            Redraw();
            SetStandardCursor(IDC_CROSS);
            throw;
        }
    }
    Redraw();
    SetStandardCursor(IDC_CROSS);
}

void FaultDigitisingTool::OnTimer(UINT_PTR id)
{
    // KillTimer does not remove a WM_TIMER already posted, so a late one is recognised by pending_
    // being false.
    if (id != kClickTimer || !pending_)
        return;
    KillClickTimer();
    // SetCursor returns the previous cursor, or null if there was none. The fallback keeps the
    // member non-null, because the button release tests it to restore the cursor.
    rotationCursor_ = SetCursor(LoadCursorW(nullptr, IDC_SIZEALL));
    if (!rotationCursor_)
        rotationCursor_ = LoadCursorW(nullptr, IDC_CROSS);
}

void FaultDigitisingTool::OnLeftButtonUp(int, int, DWORD)
{
    // Without a pending press this release ends a rotation or follows a press already dealt with,
    // so it adds no point.
    if (!pending_) {
        if (rotationCursor_) {
            SetCursor(rotationCursor_);
            rotationCursor_ = nullptr;
        }
        return;
    }
    KillClickTimer();
    SetStandardCursor(IDC_HAND);
    clicks_.push_back(POINT{lastX_, lastY_});
    Redraw();
}

void FaultDigitisingTool::OnMouseMove(int x, int y, DWORD)
{
    // Once a chain exists, moving with a press pending settles it as a click at the pressed
    // position, without waiting for the release. Later moves then drag the preview line.
    if (pending_ && !rays_.empty()) {
        KillClickTimer();
        SetStandardCursor(IDC_HAND);
        clicks_.push_back(POINT{lastX_, lastY_});
        Redraw();
        return;
    }
    if (Rotating()) {
        // Moving 80 pixels to the right adds 80 * 0.125 = 10 degrees to turn; moving 80 pixels up
        // adds 10 to tilt, since y grows downwards.
        tilt += static_cast<float>(lastY_ - y) * kDegreesPerPixel;
        turn += static_cast<float>(x - lastX_) * kDegreesPerPixel;
        lastX_ = x;
        lastY_ = y;
        Redraw();
        return;
    }
    lastX_ = x;
    lastY_ = y;
    if (!rays_.empty())
        Redraw();
}

void FaultDigitisingTool::OnRightClick(bool doubleClick, int, int, DWORD)
{
    if (doubleClick) {
        ReleaseCapture();
        return;
    }
    if (rays_.empty() || Rotating())
        return;
    rays_.pop_back();
    Redraw();
    // Tested after the redraw because Draw may turn queued clicks into new rays.
    if (rays_.empty()) {
        KillClickTimer();
        SetStandardCursor(IDC_CROSS);
    }
}

void FaultDigitisingTool::Draw(int width, int height)
{
    SceneGl& gl = scene_.Gl();
    const SceneExtent e = scene_.Grid().Extent();
    scene_.DrawGuarded(gl, tilt, turn, e);
    const SceneView view = ViewOf(e, tilt, turn, width, height);
    // Rays are stored in world coordinates, so they stay in place when the view is turned later. A
    // click whose sight line misses a plane is dropped with the queue.
    for (const POINT& c : clicks_) {
        DoubleRay r{};
        if (RayThroughBox(view, c.x, c.y, r.bottom, r.top))
            rays_.push_back(r);
    }
    clicks_.clear();
    // Each pair of neighbouring rays spans a quad drawn as two triangles sharing the diagonal from
    // p.bottom to c.top; three rays give two quads.
    if (rays_.size() > 1)
        for (size_t i = 1; i < rays_.size(); ++i) {
            const DoubleRay &p = rays_[i - 1], &c = rays_[i];
            DrawTwoSidedTriangle(gl, p.bottom, p.top, c.top, {0.5f, 0.0f, 0.0f, 1.0f}, {0.5f, 0.3f, 0.0f, 1.0f});
            DrawTwoSidedTriangle(gl, c.top, c.bottom, p.bottom, {0.5f, 0.0f, 0.0f, 1.0f}, {0.5f, 0.3f, 0.0f, 1.0f});
        }
    // The strip follows the upper ends and finishes at the cursor. With no rays it has at most one
    // vertex, which draws nothing.
    gl.Begin(GL_LINE_STRIP);
    gl.Color(1, 1, 0);
    for (const DoubleRay& r : rays_)
        gl.Vertex(float(r.top.x), float(r.top.y), float(r.top.z));
    Vec3 b{}, t{};
    if (RayThroughBox(view, lastX_, lastY_, b, t))
        gl.Vertex(float(t.x), float(t.y), float(t.z));
    gl.End();
}

void FaultDigitisingTool::Deliver()
{
    // The scene forgets the tool once the listener has heard of its end.
    struct Forget {
        FaultScene& scene;
        KVW::Handler* tool;
        ~Forget() { scene.ToolEnded(tool); }
    } forget{scene_, this};
    // KillTimer is called directly and its result ignored, so a failure here cannot keep the
    // listener from being called. Rays of an unfinished fault are not added to the model.
    if (pending_) {
        pending_ = false;
        KillTimer(scene_.GetHandle(), kClickTimer);
    }
    scene_.InvalidateIfVisible();
    if (done_)
        done_(scene_);
}

// ---------------------------------------------------------------------------
// The area tool

AreaDigitisingTool::AreaDigitisingTool(FaultScene& scene, FaultScene::AreaResult result)
    : PolylineCapture(scene, std::move(result)), scene_(scene)
{
}

AreaDigitisingTool::~AreaDigitisingTool() = default;

void AreaDigitisingTool::Begin()
{
    KVW::BeginMouseCapture(*this, scene_.GetHandle(), true);
    Redraw();
}

void AreaDigitisingTool::Redraw()
{
    KVW::RenderWith(scene_, [this](int width, int height) {
        scene_.Render(width, height);
        return false;
    });
}

void AreaDigitisingTool::OnFailure(HRESULT code) noexcept { scene_.Failed(code, true); }

void AreaDigitisingTool::Deliver()
{
    struct Forget {
        FaultScene& scene;
        KVW::Handler* tool;
        ~Forget() { scene.ToolEnded(tool); }
    } forget{scene_, this};
    PolylineCapture::Deliver();
}

// Index of the first segment of the last chain, found by walking back while each start equals the
// previous end. For A-B, B-C, C-A, D-E it returns 3. Exact float comparison works because AddPoint
// and the closing double click copy coordinates instead of recomputing them.
size_t AreaDigitisingTool::ChainStart() const noexcept
{
    if (segments_.empty())
        return 0;
    size_t i = segments_.size() - 1;
    while (i > 0 && segments_[i].x0 == segments_[i - 1].x1 && segments_[i].y0 == segments_[i - 1].y1)
        --i;
    return i;
}

// At least two segments are required, so the zero-length segment left by a first click does not
// count as a closed ring.
bool AreaDigitisingTool::ChainClosed(size_t start) const noexcept
{
    if (segments_.empty() || segments_.size() - start < 2)
        return false;
    return segments_.back().x1 == segments_[start].x0 && segments_.back().y1 == segments_[start].y0;
}

// A first point is stored as a zero-length segment that the second one completes: (1,1), (4,1),
// (4,5) give {1,1,1,1}, then {1,1,4,1}, then a new {4,1,4,5}. After a closed ring the next point
// opens a new chain.
void AreaDigitisingTool::AddPoint(float x, float y)
{
    const size_t start = ChainStart();
    if (segments_.empty() || ChainClosed(start)) {
        segments_.push_back(AreaSegment{x, y, x, y});
        return;
    }
    AreaSegment& last = segments_.back();
    if (last.x0 == last.x1 && last.y0 == last.y1)
        last.x1 = x, last.y1 = y;
    else
        segments_.push_back(AreaSegment{last.x1, last.y1, x, y});
}

void AreaDigitisingTool::OnLeftClick(bool doubleClick, int x, int y, DWORD)
{
    // Closes the chain by moving its last end onto its start. After points A, B, C, D the segment
    // C-D becomes C-A, so D disappears. With no segments yet, a double click counts as an ordinary
    // point.
    if (doubleClick && !segments_.empty()) {
        const size_t start = ChainStart();
        segments_.back().x1 = segments_[start].x0;
        segments_.back().y1 = segments_[start].y0;
        clicks_.clear();
        Redraw();
        return;
    }
    SetStandardCursor(IDC_HAND);
    lastX_ = x;
    lastY_ = y;
    clicks_.push_back(POINT{x, y});
    Redraw();
}

void AreaDigitisingTool::OnRightClick(bool doubleClick, int, int, DWORD)
{
    if (doubleClick) {
        ReleaseCapture();
        return;
    }
    // Undo takes back one segment of the open chain; closed rings stay.
    if (!segments_.empty() && !ChainClosed(ChainStart()))
        segments_.pop_back();
    clicks_.clear();
    Redraw();
}

void AreaDigitisingTool::OnMouseMove(int x, int y, DWORD)
{
    if (segments_.empty())
        return;
    lastX_ = x;
    lastY_ = y;
    Redraw();
}

void AreaDigitisingTool::Draw(int width, int height)
{
    SceneGl& gl = scene_.Gl();
    const SceneExtent e = scene_.Grid().Extent();
    scene_.DrawGuarded(gl, 0.0f, 0.0f, e);
    const SceneView view = ViewOf(e, 0.0f, 0.0f, width, height);
    // Takes the midpoint in x and y of two points on the sight line; z is discarded because the
    // outline is drawn at zmax.
    auto planar = [&](int x, int y) {
        const Vec3 a = UnProject(view, x, y, 0.3), b = UnProject(view, x, y, 0.7);
        return std::pair<float, float>{float((a.x + b.x) / 2), float((a.y + b.y) / 2)};
    };
    for (const POINT& c : clicks_) {
        const auto [px, py] = planar(c.x, c.y);
        AddPoint(px, py);
    }
    clicks_.clear();
    const float top = e.zmax;
    gl.Begin(GL_LINES);
    gl.Color(1.0f, 1.0f, 0.5f);
    for (const AreaSegment& s : segments_) {
        gl.Vertex(s.x0, s.y0, top);
        gl.Vertex(s.x1, s.y1, top);
    }
    gl.End();
    if (segments_.empty())
        return;
    // An open chain gets a preview line from its last end to the cursor; a closed one shows the
    // cross, as the next click starts a new ring.
    if (!ChainClosed(ChainStart())) {
        const auto [cx, cy] = planar(lastX_, lastY_);
        DrawColouredSegment(gl, {segments_.back().x1, segments_.back().y1, top}, {cx, cy, top}, 1.0f, 1.0f, 0.5f);
    } else {
        SetStandardCursor(IDC_CROSS);
    }
    const KVG::TsroGridMetricHolder metric = scene_.Grid().Metric();
    // Without a metric the outline stays visible, but there is no filling.
    if (!metric)
        return;
    // The triangulation takes integer fine coordinates. Truncation means the filled corners can
    // differ slightly from the outline, which uses the original floats.
    std::vector<KVG::IntSegment2> fine;
    fine.reserve(segments_.size());
    for (const AreaSegment& s : segments_)
        fine.push_back(KVG::IntSegment2{KVG::TruncateToInt32<KVG::EFineOverflow>(metric->ToFineX(s.x0, s.y0)),
                                        KVG::TruncateToInt32<KVG::EFineOverflow>(metric->ToFineY(s.x0, s.y0)),
                                        KVG::TruncateToInt32<KVG::EFineOverflow>(metric->ToFineX(s.x1, s.y1)),
                                        KVG::TruncateToInt32<KVG::EFineOverflow>(metric->ToFineY(s.x1, s.y1))});
    KVS::Array<KVG::IntTriangle2> tris = KVG::TriangulateAreaPolygons(
        KVS::ArraySlice<KVG::IntSegment2>{0, static_cast<int32_t>(fine.size()), fine.data()});
    // Frees the triangles on every way out, including an exception while drawing them.
    struct Guard {
        KVS::Array<KVG::IntTriangle2>& t;
        ~Guard() { KVS::DynArrayFree(t); }
    } guard{tris};
    for (const KVG::IntTriangle2& t : tris) {
        Vec3 p[3];
        const KVG::IntPoint2 v[3] = {t.A, t.B, t.C};
        for (int i = 0; i < 3; ++i)
            p[i] = {metric->ToWorldX(float(v[i].x), float(v[i].y)), metric->ToWorldY(float(v[i].x), float(v[i].y)),
                    top};
        DrawTwoSidedTriangle(gl, p[0], p[1], p[2], {0.2f, 0.2f, 0.2f, 1.0f}, {0.2f, 0.0f, 0.0f, 1.0f});
        gl.Begin(GL_LINE_LOOP);
        gl.Color(1.0f, 0.5f, 0.5f);
        for (const Vec3& q : p)
            gl.Vertex(float(q.x), float(q.y), float(q.z));
        gl.End();
    }
}

} // namespace FaultScenes
