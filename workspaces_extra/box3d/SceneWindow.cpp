/*
 * Draws the box, its faults and the fitted fault space with OpenGL, and runs the mouse tools that
 * pick points, a polygon or a dragged grid on top of it. Without a running tool the scene draws
 * through its own camera, which mouse and wheel change. With one, Render hands over to the tool's
 * Draw, which first calls DrawBase with its own angles and then adds its overlay. DrawBase sets
 * the matrices and the shared normal_ that the overlays use, so it has to come first. When a tool
 * ends, its Deliver passes the picked data to the callback given at the start.
 */
#include "workspaces_extra/box3d/SceneWindow.h"

#include <algorithm>
#include <GL/gl.h>

#include <cmath>

#include "base/Exceptions.h"
#include "platform/ui/Shell.h"
#include "platform/win/Crt.h"
#include "ui/WindowErrors.h"

namespace Box3D {

const char kToolFailureFormat[] = "Ошибка построения разлома (0x%08X).";

namespace {

// Eight pixels of mouse travel make one degree.
constexpr float kDegreesPerPixel = 0.125f;
// A left press held this long in the point tool becomes a rotation; one released sooner is a
// click.
constexpr UINT kClickMs = 200;
constexpr UINT_PTR kClickTimer = 0;

struct Rgb {
    float r, g, b;
};

void Line(float x0, float y0, float z0, float x1, float y1, float z1)
{
    glVertex3f(x0, y0, z0);
    glVertex3f(x1, y1, z1);
}

// A wall between two vertical segments from z0 to z1, in strips about one
// cell wide, front and back in their own colours.
void DrawWall(const FaultQuad& q, float z0, float z1, double h, Rgb front, Rgb back)
{
    const double mx0 = (q.a0.x + q.b0.x) / 2.0, my0 = (q.a0.y + q.b0.y) / 2.0;
    const double mx1 = (q.a1.x + q.b1.x) / 2.0, my1 = (q.a1.y + q.b1.y) / 2.0;
    // The strip count comes from the wall's length at mid-height: a length of 95 with cells of 10
    // gives ceil(9.5) = 10 strips, each 9.5 long.
    const int k = static_cast<int>(std::ceil(std::hypot(mx1 - mx0, my1 - my0) / h));
    // A wall of zero length gives no strips, and the upper bound keeps a tiny cell size from
    // producing an endless drawing.
    if (k <= 0 || k > 100000)
        return;
    auto lerp = [](float a, float b, double t) { return static_cast<float>(a + (b - a) * t); };
    glBegin(GL_QUADS);
    for (int i = 0; i < k; ++i) {
        const double t0 = double(i) / k, t1 = double(i + 1) / k;
        const float bx0 = lerp(q.a0.x, q.a1.x, t0), by0 = lerp(q.a0.y, q.a1.y, t0);
        const float tx0 = lerp(q.b0.x, q.b1.x, t0), ty0 = lerp(q.b0.y, q.b1.y, t0);
        const float bx1 = lerp(q.a0.x, q.a1.x, t1), by1 = lerp(q.a0.y, q.a1.y, t1);
        const float tx1 = lerp(q.b0.x, q.b1.x, t1), ty1 = lerp(q.b0.y, q.b1.y, t1);
        // This is the strip's lower edge turned a quarter clockwise: an edge along (1, 0) gives
        // the normal (0, -1). Its length is that of the edge, so it depends on GL_NORMALIZE, which
        // DrawBase enables.
        const float nx = by1 - by0, ny = bx0 - bx1;
        glNormal3f(nx, ny, 0.0f);
        glColor3f(front.r, front.g, front.b);
        glVertex3f(bx0, by0, z0);
        glVertex3f(bx1, by1, z0);
        glVertex3f(tx1, ty1, z1);
        glVertex3f(tx0, ty0, z1);
        // The same four corners follow in the opposite winding with the opposite normal. With face
        // culling on, just one of the two quads shows from either side, which is how each side
        // gets its own colour.
        glNormal3f(-nx, -ny, 0.0f);
        glColor3f(back.r, back.g, back.b);
        glVertex3f(bx0, by0, z0);
        glVertex3f(tx0, ty0, z1);
        glVertex3f(tx1, ty1, z1);
        glVertex3f(bx1, by1, z0);
    }
    glEnd();
}

// Every fourth row and column of a grid of points.
void DrawGridLines(const PointGrid& g)
{
    glBegin(GL_LINES);
    // Only the choice of lines skips by four; along a line each point is used, so it follows the
    // bends of the surface. With 10 rows, rows 0, 4 and 8 are drawn.
    for (int32_t r = 0; r < g.rows; r += 4)
        for (int32_t c = 0; c + 1 < g.columns; ++c) {
            const auto &a = g.At(r, c), &b = g.At(r, c + 1);
            Line(a.x, a.y, a.z, b.x, b.y, b.z);
        }
    for (int32_t c = 0; c < g.columns; c += 4)
        for (int32_t r = 0; r + 1 < g.rows; ++r) {
            const auto &a = g.At(r, c), &b = g.At(r + 1, c);
            Line(a.x, a.y, a.z, b.x, b.y, b.z);
        }
    glEnd();
}

} // namespace

SceneWindow::SceneWindow(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                         const FaultSpace& results)
    : GlScene(-60, -60, 2, 2, 2, 2), faults_(faults), domain_(domain), results_(results)
{
}

SceneWindow::~SceneWindow()
{
    // Tools still running go before the tool list does; none of them hands
    // anything to a workspace that is going away.
    if (!tools_.empty())
        ClipCursor(nullptr);
    while (!tools_.empty()) {
        SceneTool* tool = tools_.front();
        Unlink(&tool->node_);
        // The SceneTool destructor takes the pointer out of tools_, which is what lets this loop
        // end.
        delete tool;
    }
}

LRESULT SceneWindow::Handle(KVW::Window* window, KVW::Message* m)
{
    switch (m->msg) {
    case WM_MOUSEMOVE: return MouseHandler::Dispatch(this, this, m);
    case WM_MOUSEWHEEL: return WheelHandler::Dispatch(this, this, m);
    default: return GlScene::Handle(window, m);
    }
}

void SceneWindow::OnMouse(KVW::Window*, int x, int y, DWORD keys)
{
    HWND self = GetHandle();
    // Wheel messages go to the window with the focus, so moving the mouse over the scene takes it
    // and makes zooming work without a click.
    if (GetFocus() != self)
        SetFocus(self);
    RECT client{};
    GetClientRect(self, &client);
    if (x < 0 || y < 0 || x >= client.right || y >= client.bottom)
        return;
    // The comparison is exact, so a drag with Ctrl, Shift or another button held does not rotate.
    // Moving 16 pixels right adds 2 degrees of turn, and 8 pixels up adds 1 degree of tilt.
    if (keys == MK_LBUTTON) {
        camera_.turn += static_cast<float>(x - lastX_) * kDegreesPerPixel;
        camera_.tilt += static_cast<float>(lastY_ - y) * kDegreesPerPixel;
        Repaint();
    }
    // The position is stored on plain moves too, so a drag starts from where the mouse last was
    // and the view does not jump.
    lastX_ = x;
    lastY_ = y;
}

void SceneWindow::OnWheel(KVW::Window*, int, int, int delta, UINT)
{
    // The second factor is 1 / 1.2, so a step in and a step out cancel apart from rounding. The
    // size of delta is ignored; its sign decides.
    camera_.zoom = static_cast<float>(double(camera_.zoom) * (delta > 0 ? 1.2 : 0.8333333333333334));
    Repaint();
}

void SceneWindow::Render(int width, int height)
{
    if (SceneTool* tool = RunningTool())
        tool->Draw(width, height);
    else
        DrawBase(camera_.tilt, camera_.turn, width, height);
}

void SceneWindow::DrawGridOutline(const GridDomain& g)
{
    if (g.columns < 1 || g.rows < 1)
        return;
    // Grid frame to world: turned back by the grid's angle.
    const double a = double(g.angle) * 0.017453292519943295, ca = std::cos(a), sa = std::sin(a);
    const float z = (domain_.z0 + domain_.z1) / 2;
    // With an angle of 90 the grid point (1, 0) lands on (0, -1), a clockwise turn about the world
    // origin.
    auto at = [&](double x, double y) { glVertex3f(float(x * ca + y * sa), float(-x * sa + y * ca), z); };
    auto outline = [&](double x0, double y0, double x1, double y1) {
        glBegin(GL_LINE_LOOP);
        at(x0, y0);
        at(x1, y0);
        at(x1, y1);
        at(x0, y1);
        glEnd();
    };
    glDisable(GL_LIGHTING);
    glColor3f(1.0f, 1.0f, 0.0f);
    const double cx = (double(g.x1) - g.x0) / g.columns, cy = (double(g.y1) - g.y0) / g.rows;
    // The first cell is outlined as well as the whole grid, which shows the cell size and the
    // corner where the grid starts. A grid from 0 to 100 with 10 columns has a first cell 10 wide.
    outline(g.x0, g.y0, g.x0 + cx, g.y0 + cy);
    outline(g.x0, g.y0, g.x1, g.y1);
    glEnable(GL_LIGHTING);
}

void SceneWindow::DrawBase(float tilt, float turn, int width, int height)
{
    const CubeDomain& d = domain_;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // The projection below is a plain scale that does not flip z, so points nearer the viewer have
    // the larger z. The reversed range gives them the smaller depth, which GL_LEQUAL and the clear
    // value 1.0 expect.
    glDepthRange(1.0, 0.0);
    glClearDepth(1.0);
    glEnable(GL_CULL_FACE);
    glEnable(GL_NORMALIZE);
    // Lighting normally ignores glColor; this makes the current colour the material, so the
    // colours set below also work while lighting is on.
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The test comes after the clear, so a domain with a problem leaves an empty black view
    // instead of the previous picture.
    if (BoxProblem(d))
        return; // nothing to lay a frame over
    const double h = d.CellSize();
    const float sx = static_cast<float>(d.columns * h), sy = static_cast<float>(d.rows * h), sz = d.z1 - d.z0;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A square box stays square in a window of any shape.
    const ViewAspectScale aspect = AspectOfView(width, height);
    glScalef(camera_.zoom * float(aspect.sx), camera_.zoom * float(aspect.sy), camera_.zoom);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // OpenGL applies these calls to a vertex from last to first: the box is centred on the origin,
    // scaled, turned about z and then tilted about x. A plan of 200 by 100 becomes 1 by 0.5, and
    // the height becomes 1.
    glRotatef(-tilt, 1, 0, 0);
    glRotatef(turn, 0, 0, 1);
    const float plan = std::max(sx, sy); // one scale across, as the plan is
    glScalef(1.0f / plan, 1.0f / plan, 1.0f / sz);
    glTranslatef(-d.x0 - sx / 2, -d.y0 - sy / 2, -d.z0 - sz / 2);
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // The matrix is stored by columns, so these elements form its third row. Used as a normal,
    // that row comes out pointing straight at the viewer at any tilt and turn, so lines keep an
    // even brightness while the view rotates.
    normal_[0] = m[2];
    normal_[1] = m[6];
    normal_[2] = m[10];

    const float x0 = d.x0, y0 = d.y0, x1 = d.x0 + sx, y1 = d.y0 + sy, z0 = d.z0, z1 = d.z1;
    glBegin(GL_LINES);
    glNormal3f(normal_[0], normal_[1], normal_[2]);
    const PointGrid &lo = results_.bottom, &hi = results_.top;
    // The walls join bottom and top points by the same indices, so both grids must exist and have
    // equal dimensions; otherwise the plain box is drawn.
    const bool fitted = !lo.Empty() && !hi.Empty() && lo.rows == hi.rows && lo.columns == hi.columns;
    if (!fitted) {
        glColor3f(0.5f, 0.5f, 0.5f);
        for (int32_t c = 0; c <= d.columns; ++c)
            Line(float(x0 + c * h), y0, z0, float(x0 + c * h), y1, z0);
        for (int32_t r = 0; r <= d.rows; ++r)
            Line(x0, float(y0 + r * h), z0, x1, float(y0 + r * h), z0);
        glColor3f(0.3f, 0.3f, 0.5f);
        for (int32_t r = 0; r <= d.rows; ++r)
            Line(x1, float(y0 + r * h), z0, x1, float(y0 + r * h), z1);
        for (int k = 0; k <= 4; ++k)
            Line(x1, y0, z0 + k * sz / 4, x1, y1, z0 + k * sz / 4);
        glColor3f(0.3f, 0.5f, 0.3f);
        for (int32_t c = 0; c <= d.columns; ++c)
            Line(float(x0 + c * h), y1, z0, float(x0 + c * h), y1, z1);
        for (int k = 0; k <= 4; ++k)
            Line(x0, y1, z0 + k * sz / 4, x1, y1, z0 + k * sz / 4);
    } else {
        glColor3f(0.5f, 0.5f, 0.5f);
        // DrawGridLines opens its own glBegin, and these cannot be nested, so the current one is
        // closed here and reopened afterwards.
        glEnd();
        DrawGridLines(lo);
        glBegin(GL_LINES);
        auto wall = [&](bool lastColumn, Rgb colour) {
            glColor3f(colour.r, colour.g, colour.b);
            const int32_t n = lastColumn ? lo.rows : lo.columns;
            auto at = [&](const PointGrid& g, int32_t i) {
                // The lambda returns a copy of the point; the const references that take it below
                // keep that copy alive to the end of their scope.
                return lastColumn ? g.At(i, g.columns - 1) : g.At(g.rows - 1, i);
            };
            for (int32_t i = 0; i < n; i += 4) {
                const auto &a = at(lo, i), &b = at(hi, i);
                Line(a.x, a.y, a.z, b.x, b.y, b.z);
            }
            // Five lines run along the wall at 0, 1/4, 1/2, 3/4 and the full way from the bottom
            // point to the top one, so they follow both surfaces.
            for (int k = 0; k <= 4; ++k) {
                const float t = k / 4.0f;
                for (int32_t i = 0; i + 1 < n; ++i) {
                    const auto &a0 = at(lo, i), &b0 = at(hi, i), &a1 = at(lo, i + 1), &b1 = at(hi, i + 1);
                    Line(a0.x + (b0.x - a0.x) * t, a0.y + (b0.y - a0.y) * t, a0.z + (b0.z - a0.z) * t,
                         a1.x + (b1.x - a1.x) * t, a1.y + (b1.y - a1.y) * t, a1.z + (b1.z - a1.z) * t);
                }
            }
        };
        wall(true, {0.3f, 0.3f, 0.5f});
        wall(false, {0.3f, 0.5f, 0.3f});
    }
    glColor3f(1.0f, 1.0f, 0.0f);
    // Three box edges leave the corner (x1, y1, z0), one along each axis.
    Line(x1, y1, z0, x1, y0, z0);
    Line(x1, y1, z0, x0, y1, z0);
    Line(x1, y1, z0, x1, y1, z1);
    glEnd();

    if (showSourceFaults)
        for (const InclinedFault& f : faults_)
            for (const FaultQuad& q : f.panels)
                DrawWall(q, z0, z1, h, {0.5f, 0.0f, 0.0f}, {0.0f, 0.3f, 0.5f});
    if (showFaultSpace && fitted) {
        glColor3f(1.0f, 1.0f, 1.0f);
        // DrawWall leaves its own normal current, so the one for lines is set again.
        glNormal3f(normal_[0], normal_[1], normal_[2]);
        DrawGridLines(lo);
        DrawGridLines(hi);
        glColor3f(1.0f, 0.0f, 0.0f);
        glBegin(GL_LINES);
        for (const auto& trace : results_.traces)
            for (const InProcess::FaultStick& s : trace)
                Line(s.x0, s.y0, s.z0, s.x1, s.y1, s.z1);
        glEnd();
    }
}

template <class T, class R>
void SceneWindow::Start(R result)
{
    // The SceneTool constructor enters the tool in tools_, so the first Redraw already finds it as
    // the running tool.
    auto* tool = new T(*this, std::move(result));
    KVW::StartMouseCapture(tool);
    try {
        tool->Redraw();
    } catch (const KVS::Exception& e) {
        // The tool runs on; its view comes with the next change or paint.
        tool->Failed(e.code);
    }
}

void SceneWindow::StartPointPick(PickResult result) { Start<PointPickTool>(std::move(result)); }
void SceneWindow::StartPolygonPick(PolygonResult result) { Start<PolygonPickTool>(std::move(result)); }
void SceneWindow::StartDragPick(DragResult result) { Start<DragPickTool>(std::move(result)); }

SceneTool* SceneWindow::RunningTool() const noexcept
{
    // New tools go to the front of the list, so the newest unfinished one is found. Finished tools
    // may still be listed and are passed over.
    for (SceneTool* t : tools_)
        if (!t->Finished())
            return t;
    return nullptr;
}

// The cast gives null when no tool runs and also when the running one is of another kind.
PointPickTool* SceneWindow::Tool() const noexcept { return dynamic_cast<PointPickTool*>(RunningTool()); }
PolygonPickTool* SceneWindow::PolygonTool() const noexcept { return dynamic_cast<PolygonPickTool*>(RunningTool()); }
DragPickTool* SceneWindow::DragTool() const noexcept { return dynamic_cast<DragPickTool*>(RunningTool()); }

// ---------------------------------------------------------------------------
// SceneTool

SceneTool::SceneTool(SceneWindow& scene, KVW::MouseCapture& node) : scene_(scene), node_(node)
{
    scene_.tools_.insert(scene_.tools_.begin(), this);
}

SceneTool::~SceneTool() { std::erase(scene_.tools_, this); }

void SceneTool::Redraw()
{
    KVW::RenderWith(scene_, [this](int width, int height) {
        // Drawing goes through the scene's Render, so an immediate redraw and an ordinary paint
        // give the same picture.
        scene_.Render(width, height);
        return true;
    });
}

void SceneTool::Failed(HRESULT code) const noexcept { ShowToolFailure(scene_.GetHandle(), code); }

bool SceneTool::TopViewPoint(int x, int y, double z, PlanePoint& out) const
{
    RECT client{};
    GetClientRect(scene_.GetHandle(), &client);
    if (client.right <= 0 || client.bottom <= 0 || BoxProblem(scene_.domain_))
        return false;
    SceneCamera top;
    // Only the zoom comes from the scene's camera. The tools that call this draw with tilt and
    // turn 0, and the ray has to match that picture, not the angles the scene had before.
    top.zoom = scene_.camera_.zoom;
    return RayAtHeight(RayOfPixel(scene_.domain_, top, x, y, client.right, client.bottom), z, out);
}

void ShowToolFailure(HWND owner, HRESULT code)
{
    WCHAR text[128];
    Win::CFormatW(text, sizeof text / sizeof text[0], kToolFailureFormat, static_cast<unsigned>(code));
    MessageBoxW(owner, text, u"Ошибка!!!", MB_ICONERROR);
}

// ---------------------------------------------------------------------------
// PointPickTool

PointPickTool::PointPickTool(SceneWindow& scene, SceneWindow::PickResult result)
    : FiveEventCapture(scene), SceneTool(scene, *this), result_(std::move(result))
{
    // The tool starts with the scene's zoom but its own angles, and its rotations leave the
    // scene's camera alone.
    view_.zoom = scene.camera_.zoom;
}

PointPickTool::~PointPickTool() = default;

void PointPickTool::KillClickTimer()
{
    if (!timerPending_)
        return;
    // The flag is cleared before the call that may throw, so a failure does not leave a click
    // pending.
    timerPending_ = false;
    if (!KillTimer(scene_.GetHandle(), kClickTimer))
        throw KVW::EMessageFail();
}

void PointPickTool::ShowHitCursor(bool crossWhenOff)
{
    // On a marker the cursor is the help arrow. Elsewhere it is a cross when the caller asks for
    // it or the current line is empty, and a hand while a line is in progress.
    LPCWSTR id = hit_ ? IDC_HELP : crossWhenOff || polylines_.back().empty() ? IDC_CROSS : IDC_HAND;
    SetCursor(LoadCursorW(nullptr, id));
}

void PointPickTool::OnLeftClick(bool doubleClick, int x, int y, DWORD)
{
    if (rotating_)
        return;
    if (doubleClick) {
        // The last entry of polylines_ is the line in progress and those before it are finished. A
        // double click finishes a line of two or more segments by opening a new empty one; a
        // single segment stays in progress.
        if (polylines_.back().size() > 1)
            polylines_.emplace_back();
        KillClickTimer();
        lastX_ = x;
        lastY_ = y;
        Redraw();
        hit_ = MarkerAt(x, y) != nullptr;
        ShowHitCursor(true);
        return;
    }
    // A press only records its position. A release before the timer commits it as a click, the
    // timer turns it into a rotation, and a move commits it if the line already has a segment.
    pressX_ = x;
    pressY_ = y;
    lastX_ = x;
    lastY_ = y;
    timerPending_ = true;
    SetTimer(scene_.GetHandle(), kClickTimer, kClickMs, nullptr);
}

void PointPickTool::OnTimer(UINT_PTR id)
{
    // KillTimer does not remove a timer message already in the queue, so a late one must be
    // ignored here, or a finished click would start a rotation.
    if (id != kClickTimer || !timerPending_)
        return;
    KillClickTimer();
    rotating_ = true;
    SetCursor(LoadCursorW(nullptr, IDC_SIZEALL));
}

void PointPickTool::OnLeftButtonUp(int, int, DWORD)
{
    if (timerPending_) {
        KillClickTimer();
        Commit(pressX_, pressY_);
        return;
    }
    if (rotating_) {
        rotating_ = false;
        Redraw();
        // The rotation moved the markers under a resting mouse, so the hit is tested again in the
        // new view.
        hit_ = MarkerAt(lastX_, lastY_) != nullptr;
        ShowHitCursor(false);
    }
}

// A click becomes a segment at once, through the view the tool shows: a
// copy of the segment whose marker it hits, else the vertical segment
// under it.
void PointPickTool::Commit(int x, int y)
{
    RECT client{};
    GetClientRect(scene_.GetHandle(), &client);
    const CubeDomain& d = scene_.domain_;
    if (client.right <= 0 || client.bottom <= 0 || BoxProblem(d))
        return;
    if (const PickSegment* marker = MarkerAt(x, y)) {
        // The marker points into polylines_, so its segment is copied before the lists are
        // changed.
        const PickSegment copy = *marker;
        polylines_.back().push_back(copy);
        // Hitting a marker as the second or a later segment joins the line to an existing one and
        // finishes it. As the first segment it only gives the new line its start.
        if (polylines_.back().size() > 1)
            polylines_.emplace_back();
        Redraw();
        hit_ = MarkerAt(lastX_, lastY_) != nullptr;
        ShowHitCursor(true);
        return;
    }
    PickSegment s{};
    if (!PickSegmentOf(RayOfPixel(d, view_, x, y, client.right, client.bottom), d, s))
        return; // a view along the planes: no segment to take
    polylines_.back().push_back(s);
    Redraw();
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
}

const PickSegment* PointPickTool::MarkerAt(int x, int y) const noexcept
{
    RECT client{};
    GetClientRect(scene_.GetHandle(), &client);
    const CubeDomain& d = scene_.domain_;
    if (client.right <= 0 || client.bottom <= 0 || BoxProblem(d))
        return nullptr;
    PlanePoint p{};
    // Markers are drawn at mid-height, so the mouse ray is cut with that plane before the
    // distances are compared.
    if (!RayAtHeight(RayOfPixel(d, view_, x, y, client.right, client.bottom), (double(d.z0) + d.z1) / 2, p))
        return nullptr;
    // Half a marker is one hundredth of the box along each axis: 100 columns of size 10 give 10,
    // so the marker is 20 wide. Draw uses the same sizes, and the two must change together.
    const double h = d.CellSize(), hx = 0.01 * d.columns * h, hy = 0.01 * d.rows * h;
    const PickSegment* hit = nullptr;
    // The line in progress is left out, so a click cannot hit its own segments.
    for (size_t i = 0; i + 1 < polylines_.size(); ++i)
        for (const PickSegment& s : polylines_[i]) {
            const double mx = (s.bottomX + s.topX) / 2, my = (s.bottomY + s.topY) / 2;
            if (std::fabs(p.x - mx) <= hx && std::fabs(p.y - my) <= hy)
                hit = &s; // the last marker drawn wins
        }
    return hit;
}

void PointPickTool::OnRightClick(bool doubleClick, int, int, DWORD)
{
    if (doubleClick) {
        ReleaseCapture();
        return;
    }
    // Undo works within the line in progress; finished lines stay as they are.
    if (rotating_ || polylines_.back().empty())
        return;
    polylines_.back().pop_back();
    Redraw();
    if (polylines_.back().empty()) {
        KillClickTimer();
        SetCursor(LoadCursorW(nullptr, IDC_CROSS));
    }
}

void PointPickTool::OnMouseMove(int x, int y, DWORD)
{
    // With an empty line the press stays pending during a move, so holding and dragging still
    // leads to a rotation. The press position is committed, not the current one.
    if (timerPending_ && !polylines_.back().empty()) {
        // Moving on after a press counts as the click.
        KillClickTimer();
        Commit(pressX_, pressY_);
        return;
    }
    if (rotating_) {
        view_.turn += static_cast<float>(x - lastX_) * kDegreesPerPixel;
        view_.tilt += static_cast<float>(lastY_ - y) * kDegreesPerPixel;
        lastX_ = x;
        lastY_ = y;
        Redraw();
        return;
    }
    lastX_ = x;
    lastY_ = y;
    Redraw();
    const bool hit = MarkerAt(x, y) != nullptr;
    // The cursor is set only when the mouse enters or leaves a marker.
    if (hit != hit_) {
        hit_ = hit;
        ShowHitCursor(false);
    }
}

void PointPickTool::Draw(int width, int height)
{
    scene_.DrawBase(view_.tilt, view_.turn, width, height);
    const CubeDomain& d = scene_.domain_;
    if (BoxProblem(d))
        return;
    const double h = d.CellSize();
    const float z0 = d.z0, z1 = d.z1, zm = (z0 + z1) / 2;
    const float* n = scene_.normal_;
    glDisable(GL_LIGHTING);
    const float hx = float(0.01 * d.columns * h), hy = float(0.01 * d.rows * h);
    // Each segment of a finished line gets a square marker at mid-height and a grey line from
    // bottom to top; a white strip then joins the midpoints.
    for (size_t i = 0; i + 1 < polylines_.size(); ++i) {
        const PickPolyline& line = polylines_[i];
        glBegin(GL_LINES);
        glNormal3f(n[0], n[1], n[2]);
        for (size_t j = 0; j < line.size(); ++j) {
            const PickSegment& s = line[j];
            const float mx = float(s.bottomX + s.topX) / 2, my = float(s.bottomY + s.topY) / 2;
            glColor3f(1, 1, 1);
            Line(mx - hx, my - hy, zm, mx + hx, my - hy, zm);
            Line(mx + hx, my - hy, zm, mx + hx, my + hy, zm);
            Line(mx + hx, my + hy, zm, mx - hx, my + hy, zm);
            Line(mx - hx, my + hy, zm, mx - hx, my - hy, zm);
            glColor3f(0.7f, 0.7f, 0.7f);
            Line(float(s.bottomX), float(s.bottomY), z0, float(s.topX), float(s.topY), z1);
        }
        glEnd();
        glColor3f(1, 1, 1);
        glBegin(GL_LINE_STRIP);
        for (const PickSegment& s : line)
            glVertex3f(float(s.bottomX + s.topX) / 2, float(s.bottomY + s.topY) / 2, zm);
        glEnd();
    }
    glEnable(GL_LIGHTING);
    // The walls need the lighting that the plain lines around them do without, so it is switched
    // on just for them.
    for (const FaultQuad& q : PanelsOf(polylines_))
        DrawWall(q, z0, z1, h, {0.5f, 0.0f, 0.0f}, {0.5f, 0.3f, 0.0f});
    glDisable(GL_LIGHTING);
    const PickPolyline& current = polylines_.back();
    glColor3f(1, 1, 0);
    glBegin(GL_LINES);
    for (const PickSegment& s : current)
        Line(float(s.bottomX), float(s.bottomY), z0, float(s.topX), float(s.topY), z1);
    glEnd();
    glBegin(GL_LINE_STRIP);
    for (const PickSegment& s : current)
        glVertex3f(float(s.bottomX + s.topX) / 2, float(s.bottomY + s.topY) / 2, zm);
    PlanePoint mouse{};
    // The strip through the current midpoints gets one more vertex under the mouse, which previews
    // the next segment. It needs a first segment to start from.
    if (!current.empty() && RayAtHeight(RayOfPixel(d, view_, lastX_, lastY_, width, height), zm, mouse))
        glVertex3f(float(mouse.x), float(mouse.y), zm);
    glEnd();
    glEnable(GL_LIGHTING);
}

void PointPickTool::Deliver()
{
    if (timerPending_) {
        // The timer is stopped here without KillClickTimer, whose exception on failure would keep
        // the result from being delivered.
        timerPending_ = false;
        KillTimer(scene_.GetHandle(), kClickTimer);
    }
    scene_.Repaint();
    // The last list is the line still in progress, so the receiver may get an empty or
    // single-segment entry at the end.
    if (result_)
        result_(polylines_);
}

// ---------------------------------------------------------------------------
// PolygonPickTool

PolygonPickTool::PolygonPickTool(SceneWindow& scene, SceneWindow::PolygonResult result)
    : PolylineCapture(scene, std::move(result)), SceneTool(scene, *this)
{
}

void PolygonPickTool::TakeClicks()
{
    const double z1 = scene_.domain_.z1;
    for (const POINT& c : clicks_) {
        PlanePoint p{};
        // Clicks arrive in pixels and are taken to the top plane of the box. One whose ray gives
        // no point there is dropped with the rest when the list is cleared.
        if (TopViewPoint(c.x, c.y, z1, p))
            PolygonClick(segments_, p);
    }
    clicks_.clear();
}

void PolygonPickTool::OnLeftClick(bool doubleClick, int x, int y, DWORD)
{
    if (doubleClick) {
        PolygonClose(segments_);
        clicks_.clear();
    } else {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        clicks_.push_back(POINT{x, y});
        TakeClicks();
        lastX_ = x;
        lastY_ = y;
    }
    Redraw();
    // A closed chain has no line following the mouse, so the cursor returns to the cross.
    if (PolygonChainClosed(segments_))
        SetCursor(LoadCursorW(nullptr, IDC_CROSS));
}

void PolygonPickTool::OnRightClick(bool doubleClick, int, int, DWORD)
{
    if (doubleClick) {
        ReleaseCapture();
        return;
    }
    if (PolygonUndo(segments_))
        Redraw();
}

void PolygonPickTool::OnMouseMove(int x, int y, DWORD)
{
    // Before the first segment nothing on the picture depends on the mouse, so no redraw is
    // needed.
    if (segments_.empty())
        return;
    lastX_ = x;
    lastY_ = y;
    Redraw();
}

void PolygonPickTool::Deliver()
{
    // The segments are completed first, because the base Deliver comes last and works with the
    // finished state.
    PolygonFinish(segments_);
    scene_.Repaint();
    PolylineCapture::Deliver();
}

void PolygonPickTool::Draw(int width, int height)
{
    scene_.DrawBase(0.0f, 0.0f, width, height);
    const CubeDomain& d = scene_.domain_;
    if (BoxProblem(d))
        return;
    const float z1 = d.z1;
    const float* n = scene_.normal_;
    glDisable(GL_LIGHTING);
    glColor3f(1.0f, 1.0f, 0.5f);
    glBegin(GL_LINES);
    glNormal3f(n[0], n[1], n[2]);
    for (const PlaneSegment& g : segments_)
        Line(g.x0, g.y0, z1, g.x1, g.y1, z1);
    PlanePoint mouse{};
    // An open chain is continued from the end of its last segment to the mouse as a preview.
    if (!segments_.empty() && !PolygonChainClosed(segments_) && TopViewPoint(lastX_, lastY_, z1, mouse))
        Line(segments_.back().x1, segments_.back().y1, z1, float(mouse.x), float(mouse.y), z1);
    glEnd();
    glEnable(GL_LIGHTING);
    (void)height;
}

// ---------------------------------------------------------------------------
// DragPickTool

DragPickTool::DragPickTool(SceneWindow& scene, SceneWindow::DragResult result)
    : MouseCapture(scene), SceneTool(scene, *this), result_(std::move(result)), grid_(InitialDragGrid(scene.domain_))
{
}

LRESULT DragPickTool::Handle(KVW::Window* window, KVW::Message* m)
{
    RequireLinked();
    if (MouseCapture::Finished() || m->code != 0)
        return PassOn(window, m);
    const PixelPoint at{MessageX(m), MessageY(m)};
    switch (m->msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return Guarded([&] {
            // The click that completes the pick releases the capture. Windows answers with
            // WM_CAPTURECHANGED, so End runs in that one case below, whether the user finished or
            // another window took the capture.
            if (DragClick(points_, at))
                ReleaseCapture();
            else
                Redraw();
        });
    // Points are set by presses, so releasing the button is swallowed and changes nothing.
    case WM_LBUTTONUP: return 0;
    case WM_MOUSEMOVE:
        return Guarded([&] {
            // State 0 means no point has been set, so there is nothing to drag or redraw.
            if (points_.state > 0) {
                DragMove(points_, at, MessageKeys(m));
                Redraw();
            }
        });
    case WM_CAPTURECHANGED: End(); return 0;
    default: return PassOn(window, m);
    }
}

void DragPickTool::Draw(int width, int height)
{
    scene_.DrawBase(0.0f, 0.0f, width, height);
    const CubeDomain& d = scene_.domain_;
    if (BoxProblem(d) || points_.state == 0)
        return;
    const float z1 = d.z1;
    PlanePoint p1{}, p2{}, q{};
    // The points are kept in pixels and converted at each drawing. If one of them has no place on
    // the top plane, the overlay is left out.
    if (!TopViewPoint(points_.p1.x, points_.p1.y, z1, p1) || !TopViewPoint(points_.p2.x, points_.p2.y, z1, p2) ||
        !TopViewPoint(points_.q.x, points_.q.y, z1, q))
        return;
    const float* n = scene_.normal_;
    glDisable(GL_LIGHTING);
    glBegin(GL_LINES);
    glNormal3f(n[0], n[1], n[2]);
    auto line = [&](double ax, double ay, double bx, double by) { Line(float(ax), float(ay), z1, float(bx), float(by), z1); };
    if (points_.state == 1) {
        glColor3f(0.0f, 1.0f, 0.0f);
        line(p1.x, p1.y, p2.x, p2.y);
    } else {
        // Drawing also computes the result: grid_ is filled here, and Deliver later hands over
        // what it holds. A change that skips this drawing would change the delivered grid.
        const bool offLine = (points_.q.x != points_.p2.x || points_.q.y != points_.p2.y) &&
                             DragPickGrid(p1, p2, q, d.CellSize(), grid_);
        if (offLine) {
            const DragGrid& g = grid_;
            // u from the stored {h * ux, -h * uy}; the grid's y axis is u
            // turned counter-clockwise.
            const double ux = g.axisX / g.cellSize, uy = -g.axisY / g.cellSize;
            const double vx = -uy, vy = ux, h = g.cellSize;
            auto rect = [&](double a, double b) {
                const double ox = g.originX, oy = g.originY;
                const double ax = ox + ux * a, ay = oy + uy * a;
                const double cx = ax + vx * b, cy = ay + vy * b;
                const double bx = ox + vx * b, by = oy + vy * b;
                line(ox, oy, ax, ay);
                line(ax, ay, cx, cy);
                line(cx, cy, bx, by);
                line(bx, by, ox, oy);
            };
            glColor3f(1.0f, 1.0f, 0.0f);
            // One cell at the origin, then the whole grid: 5 cells along and 3 across of size 10
            // give 50 by 30.
            rect(h, h);
            rect(g.along * h, g.across * h);
            // The loop P1, P1 + b, Q, P1 + a.
            const double dx = p2.x - p1.x, dy = p2.y - p1.y, wx = q.x - p1.x, wy = q.y - p1.y;
            // This is the share of P1P2 at which Q projects onto it. For P1 (0, 0), P2 (10, 0) and
            // Q (4, 3), t is 0.4, so a ends at (4, 0) and b at (0, 3), and the loop is the
            // rectangle between P1 and Q.
            const double t = (wx * dx + wy * dy) / (dx * dx + dy * dy);
            const double ax = p1.x + t * dx, ay = p1.y + t * dy;
            const double bx = p1.x + (wx - t * dx), by = p1.y + (wy - t * dy);
            glColor3f(0.0f, 1.0f, 0.0f);
            line(p1.x, p1.y, bx, by);
            line(bx, by, q.x, q.y);
            line(q.x, q.y, ax, ay);
            line(ax, ay, p1.x, p1.y);
        } else {
            // Red marks a third point that gives no grid.
            glColor3f(1.0f, 0.0f, 0.0f);
            line(p1.x, p1.y, p2.x, p2.y);
        }
    }
    glEnd();
    glEnable(GL_LIGHTING);
    (void)width;
    (void)height;
}

void DragPickTool::Deliver()
{
    scene_.Repaint();
    // The frame holds the axis first and then the origin. It is a local array, so a receiver that
    // needs it later must copy it. The counts go out as across, then along.
    const double frame[4] = {grid_.axisX, grid_.axisY, grid_.originX, grid_.originY};
    if (result_)
        result_(grid_.across, grid_.along, frame);
}

} // namespace Box3D
