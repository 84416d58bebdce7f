/*
 * Runs one mouse pick on a field scene, from taking the capture to handing over the result. Handle
 * queues left clicks as pixels; ConvertPending turns them into model points or rays once Render
 * has drawn the scene and saved that view's matrices. Render must run with the scene's GL context
 * current, since it both draws the overlay and refreshes the view the conversion relies on. Losing
 * the capture leads to Deliver, which empties the slot before it calls the completion.
 */
#include "workspaces/scene/PickTools.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <string>

#include "base/Exceptions.h"
#include "workspaces/scene/SceneField.h"

PickTool::PickTool(Kind kind, FieldScene& scene, PickTool*& slot, Completion completion)
    : MouseCapture(scene), kind_(kind), scene_(scene), slot_(slot), completion_(std::move(completion))
{
}

PickTool::~PickTool()
{
    RestoreCaption();
    // The completion may already have put a new pick in the same slot, so only a slot that still
    // points here is cleared.
    if (slot_ == this)
        slot_ = nullptr;
}

// The mouse is the tool's until the pick ends, so the window's caption tells
// how it ends for as long as it lasts.
void PickTool::ShowHint(HWND scene)
{
    top_ = GetAncestor(scene, GA_ROOT);
    if (!top_)
        return;
    const int n = GetWindowTextLengthW(top_);
    std::u16string title(size_t(n > 0 ? n : 0) + 1, u'\0');
    title.resize(size_t(GetWindowTextW(top_, title.data(), int(title.size()))));
    caption_ = title;
    const char16_t* hint = kind_ == Kind::Point
                               ? u" — ввод: двойной щелчок левой кнопкой ставит точку; "
                                 u"Esc или двойной щелчок правой кнопкой завершает ввод"
                               : u" — ввод: щелчок левой кнопкой ставит точку, правой снимает последнюю; "
                                 u"Esc или двойной щелчок правой кнопкой завершает ввод";
    SetWindowTextW(top_, (title + hint).c_str());
}

void PickTool::RestoreCaption() noexcept
{
    if (top_ && IsWindow(top_))
        SetWindowTextW(top_, caption_.c_str());
    top_ = nullptr;
}

PickTool* PickTool::Start(Kind kind, FieldScene& scene, PickTool*& slot, Completion completion)
{
    // ReleaseCapture sends WM_CAPTURECHANGED before it returns, so a pick that holds the mouse has
    // delivered its result and cleared the slot by the next test.
    if (slot)
        ReleaseCapture();
    if (slot) // the capture was no longer the scene's: end the pick all the same
        static_cast<KVW::MouseCapture*>(slot)->End();
    auto* tool = new PickTool(kind, scene, slot, std::move(completion));
    KVW::StartMouseCapture(tool);
    slot = tool;
    HWND h = scene.GetHandle();
    tool->ShowHint(h);
    // The remembered position starts at the middle of the client area, 400, 300 for 800 × 600, so
    // the first movement has a point to be measured from.
    RECT client{};
    GetClientRect(h, &client);
    POINT middle{client.right / 2, client.bottom / 2};
    tool->lastX_ = middle.x;
    tool->lastY_ = middle.y;
    scene.Repaint();
    return tool;
}

PickTool* PickTool::StartArea(FieldScene& scene, PickTool*& slot, Completion completion)
{
    return Start(Kind::Area, scene, slot, std::move(completion));
}

PickTool* PickTool::StartPolyline(FieldScene& scene, PickTool*& slot, Completion completion)
{
    return Start(Kind::Polyline, scene, slot, std::move(completion));
}

PickTool* PickTool::StartPoint(FieldScene& scene, PickTool*& slot, PointCompletion completion)
{
    PickTool* tool = Start(Kind::Point, scene, slot, Completion{});
    tool->pointCompletion_ = std::move(completion);
    return tool;
}

const std::vector<PickSegment>& PickTool::Segments() const noexcept
{
    return kind_ == Kind::Area ? area_.Segments() : polyline_.Segments();
}

LRESULT PickTool::Handle(KVW::Window* window, KVW::Message* m)
{
    RequireLinked();
    if (Finished())
        return PassOn(window, m);
    const int x = GET_X_LPARAM(m->lParam), y = GET_Y_LPARAM(m->lParam);
    switch (m->msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        OnLeft(m->msg == WM_LBUTTONDBLCLK, x, y);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        OnRight(m->msg == WM_RBUTTONDBLCLK);
        return 0;
    case WM_MOUSEMOVE:
        OnMove(x, y, static_cast<DWORD>(m->wParam));
        return 0;
    case WM_CAPTURECHANGED:
        End();
        return 0;
    default:
        return PassOn(window, m);
    }
}

void PickTool::OnLeft(bool doubleClick, int x, int y)
{
    if (kind_ == Kind::Point) {
        lastX_ = x;
        lastY_ = y;
        if (doubleClick) {
            pending_.push_back({x, y, true});
            scene_.Repaint();
        }
        return;
    }
    // With segments present, a double click adds no corner of its own: Windows has already sent
    // its first press as WM_LBUTTONDOWN. Waiting clicks are converted before the chain closes, so
    // that they belong to it.
    if (kind_ == Kind::Area && doubleClick && !area_.Segments().empty()) {
        ConvertPending();
        area_.Close();
        pending_.clear();
    } else {
        lastX_ = x;
        lastY_ = y;
        pending_.push_back({x, y, doubleClick});
        ConvertPending();
    }
    scene_.Repaint();
}

void PickTool::OnRight(bool doubleClick)
{
    if (doubleClick) {
        // The capture change comes back through Handle within this call and ends the pick, which
        // destroys the tool, so no member may be touched afterwards.
        ReleaseCapture();
        return;
    }
    if (kind_ == Kind::Point)
        return;
    ConvertPending();
    if (kind_ == Kind::Area)
        area_.RemoveLast();
    else
        polyline_.RemoveLast();
    pending_.clear();
    scene_.Repaint();
}

void PickTool::OnMove(int x, int y, DWORD keys)
{
    if (kind_ == Kind::Point) {
        // The view turns only while the left button is down with no other key, starting from the
        // press that OnLeft stored. A pixel is an eighth of a degree: 80 pixels to the right add
        // 10 degrees of azimuth, 80 upwards add 10 of tilt.
        if (keys != MK_LBUTTON)
            return;
        azimuth_ += static_cast<float>(x - lastX_) * 0.125f;
        tilt_ += static_cast<float>(lastY_ - y) * 0.125f;
        lastX_ = x;
        lastY_ = y;
        scene_.Repaint();
        return;
    }
    if (keys == MK_SHIFT) {
        scene_.Camera().pendingPanX += x - lastX_;
        scene_.Camera().pendingPanY += lastY_ - y;
        // The saved matrices no longer match the panned scene, so clicks wait in pending_ until
        // the next Render saves new ones.
        haveView_ = false;
    }
    lastX_ = x;
    lastY_ = y;
    scene_.Repaint();
}

void PickTool::Deliver()
{
    ConvertPending();
    if (kind_ == Kind::Area)
        area_.Finish();
    Completion completion = std::move(completion_);
    PointCompletion pointCompletion = std::move(pointCompletion_);
    const std::vector<PickSegment> segments = Segments();
    const std::vector<PickRay> rays = rays_;
    FieldScene& scene = scene_;
    // The old caption goes back before the completion runs; a pick started there would otherwise
    // save this tool's hint as the caption to restore.
    RestoreCaption();
    // The scene draws itself again, and a completion may start a new pick.
    slot_ = nullptr;
    scene.Repaint();
    if (completion)
        completion(segments);
    if (pointCompletion)
        pointCompletion(rays);
}

bool PickTool::UnProject(double x, double y, double depth, double out[3]) const noexcept
{
    // Mouse y counts from the top, OpenGL's from the bottom: in a viewport 600 high, y = 10
    // becomes 590. The result is false when the matrices cannot be inverted.
    return gluUnProject(x, viewport_[3] - y, depth, model_, projection_, viewport_, &out[0], &out[1], &out[2]) ==
           GL_TRUE;
}

PickPoint PickTool::Cursor() const noexcept
{
    // Takes the midpoint of depths 0.3 and 0.7, as ConvertPending does for area clicks, so the
    // line to the cursor ends where an area click would place its corner.
    double a[3], b[3];
    if (!UnProject(lastX_, lastY_, 0.3, a) || !UnProject(lastX_, lastY_, 0.7, b))
        return {0, 0};
    return {static_cast<float>((a[0] + b[0]) * 0.5), static_cast<float>((a[1] + b[1]) * 0.5)};
}

// Clicks wait until a plan view has been drawn; after that each is turned
// into a model point at once with the matrices of that view.
void PickTool::ConvertPending()
{
    if (!haveView_)
        return;
    if (kind_ == Kind::Polyline) {
        // An 8 × 8 pixel square is un-projected at the window's corner and its mean subtracted,
        // which leaves offsets that can be laid around any vertex. At half a model unit per pixel
        // they come out at ±2. The order of the corners matters, since InSnapSquare splits them
        // into the triangles 1-2-3 and 3-4-1.
        const double corners[4][2] = {{0, 0}, {0, 8}, {8, 8}, {8, 0}};
        double p[4][3], mx = 0, my = 0;
        for (int i = 0; i < 4; ++i) {
            UnProject(corners[i][0], corners[i][1], 1.0, p[i]);
            mx += p[i][0] * 0.25;
            my += p[i][1] * 0.25;
        }
        for (int i = 0; i < 4; ++i)
            square_[i] = {static_cast<float>(p[i][0] - mx), static_cast<float>(p[i][1] - my)};
    }
    for (const Click& c : pending_) {
        if (kind_ == Kind::Point) {
            double a[3], b[3];
            PickRay ray{};
            if (UnProject(c.x, c.y, 0.3, a) && UnProject(c.x, c.y, 0.7, b) && RayOnFloor(a, b, floor_, ray))
                rays_.push_back(ray);
        } else if (kind_ == Kind::Area) {
            double a[3], b[3];
            UnProject(c.x, c.y, 0.3, a);
            UnProject(c.x, c.y, 0.7, b);
            area_.Add({static_cast<float>((a[0] + b[0]) * 0.5), static_cast<float>((a[1] + b[1]) * 0.5)});
        } else {
            double a[3];
            UnProject(c.x, c.y, 1.0, a);
            PickPoint p{static_cast<float>(a[0]), static_cast<float>(a[1])};
            const bool snapped = polyline_.Snap(p, square_);
            polyline_.Add(p, snapped || c.doubleClick);
        }
    }
    pending_.clear();
}

void PickTool::Render(int width, int height)
{
    SceneField f{};
    if (!TrySceneFieldOf(*scene_.Data(), f)) {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    SceneViewFrame frame{};
    const bool point = kind_ == Kind::Point;
    scene_.Draw(&frame, width, height, point ? tilt_ : 0.0f, point ? azimuth_ : 0.0f, f.box, f.cells, f.step);
    floor_ = f.box.minValue;
    // Read after Draw, so these are the matrices of the frame just drawn. ConvertPending follows
    // before the overlay, which lets clicks that were waiting show in this same frame.
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetDoublev(GL_MODELVIEW_MATRIX, model_);
    glGetDoublev(GL_PROJECTION_MATRIX, projection_);
    for (int i = 0; i < 3; ++i)
        normal_[i] = frame.normal[i];
    haveView_ = true;
    ConvertPending();
    if (point) {
        RenderRays(f.box.minValue);
        return;
    }
    const float z = f.box.maxValue;
    glDisable(GL_LIGHTING);
    glBegin(GL_LINES);
    glNormal3f(normal_[0], normal_[1], normal_[2]);
    glColor3f(1.0f, 1.0f, 0.5f);
    for (const PickSegment& s : Segments()) {
        glVertex3f(s.x0, s.y0, z);
        glVertex3f(s.x1, s.y1, z);
    }
    const bool open = kind_ == Kind::Area ? !area_.Segments().empty() && !area_.LastChainClosed() : polyline_.Open();
    if (open) {
        // An open chain has at least one segment, so back() has something to return; the line to
        // the cursor previews the next segment.
        const PickSegment& last = Segments().back();
        const PickPoint c = Cursor();
        glVertex3f(last.x1, last.y1, z);
        glVertex3f(c.x, c.y, z);
    }
    glEnd();
    bool snap = false;
    if (kind_ == Kind::Polyline) {
        RenderSnapSquares(z);
        snap = OnSnapSquare(Cursor());
    }
    glEnable(GL_LIGHTING);
    // Windows sends no WM_SETCURSOR while the mouse is captured, so the shape is set with the
    // frame: help over a snap vertex, hand while a chain is open, cross otherwise.
    SetCursor(LoadCursorW(nullptr, snap ? IDC_HELP : open ? IDC_HAND : IDC_CROSS));
}

// The vertices a click would snap to: the start of every polyline and the
// end of every segment.
void PickTool::RenderSnapSquares(float z) const
{
    glColor3f(1.0f, 1.0f, 1.0f);
    const std::vector<PickSegment>& segments = Segments();
    auto square = [&](float x, float y) {
        glBegin(GL_LINE_LOOP);
        glNormal3f(normal_[0], normal_[1], normal_[2]);
        for (const PickPoint& c : square_)
            glVertex3f(x + c.x, y + c.y, z);
        glEnd();
    };
    for (size_t i = 0; i < segments.size(); ++i) {
        const PickSegment& s = segments[i];
        // A start equal to the previous end has its square already: segments (0,0)–(4,0) and
        // (4,0)–(4,3) give three squares, not four.
        if (i == 0 || s.x0 != segments[i - 1].x1 || s.y0 != segments[i - 1].y1)
            square(s.x0, s.y0);
        square(s.x1, s.y1);
    }
}

bool PickTool::OnSnapSquare(PickPoint p) const noexcept { return polyline_.Snap(p, square_); }

// Each pick as an arrow up its ray from the floor with a small square
// around its foot, in yellow, every stroke a batch of its own.
void PickTool::RenderRays(float floor)
{
    glDisable(GL_LIGHTING);
    glColor3f(1.0f, 1.0f, 0.0f);
    auto stroke = [this](float x0, float y0, float z0, float x1, float y1, float z1) {
        glBegin(GL_LINES);
        glNormal3f(normal_[0], normal_[1], normal_[2]);
        glVertex3f(x0, y0, z0);
        glVertex3f(x1, y1, z1);
        glEnd();
    };
    for (const PickRay& r : rays_) {
        const float d[3] = {r.dx, r.dy, r.dz};
        const float base[3] = {r.x, r.y, floor};
        // The shaft is 10 model units long, and two barbs run from its tip back to the 8 unit
        // mark, 2 to either side. side is ray × view normal: ray (0,0,1) and normal (1,0,0) give
        // (0,1,0), so the barbs end at (0,±2,8) from the foot. When the two are parallel, side is
        // zero and the barbs fall onto the shaft.
        const float tip[3] = {base[0] + 10 * d[0], base[1] + 10 * d[1], base[2] + 10 * d[2]};
        const float side[3] = {d[1] * normal_[2] - d[2] * normal_[1], d[2] * normal_[0] - d[0] * normal_[2],
                               d[0] * normal_[1] - d[1] * normal_[0]};
        stroke(base[0], base[1], base[2], tip[0], tip[1], tip[2]);
        for (float sign : {1.0f, -1.0f})
            stroke(tip[0], tip[1], tip[2], base[0] + 8 * d[0] + sign * 2 * side[0],
                   base[1] + 8 * d[1] + sign * 2 * side[1], base[2] + 8 * d[2] + sign * 2 * side[2]);
        const float cx[4] = {r.x - 1, r.x + 1, r.x + 1, r.x - 1}, cy[4] = {r.y - 1, r.y - 1, r.y + 1, r.y + 1};
        for (int k = 0; k < 4; ++k)
            stroke(cx[k], cy[k], floor, cx[(k + 1) % 4], cy[(k + 1) % 4], floor);
    }
    glEnable(GL_LIGHTING);
}
