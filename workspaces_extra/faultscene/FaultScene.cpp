/*
 * Draws fault scenes through a replaceable SceneGl and turns mouse drags into tilt and turn.
 * Render hands the view to a running digitising tool if there is one, and otherwise calls the
 * virtual Draw of the scene kind under a guard. Each scene kind first calls DrawFrame, which sets
 * up the matrices, light, grid box and faults, and then adds its own points, surfaces or volumes
 * in world coordinates. Failures and notices are remembered, so that repeated paints do not repeat
 * a message, and are posted to the window or given to a hook.
 */
#include "workspaces_extra/faultscene/FaultScene.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "engine/exact/PolygonTriangulation.h"
#include "engine_gen1/meshes/QuadOutlines.h"
#include "engine_gen1/meshes/SurfaceLevelLines.h"
#include "platform/ui/Shell.h"
#include "platform/win/Crt.h"
#include "ui/WindowErrors.h"
#include "workspaces_extra/faultscene/FaultTools.h"

namespace FaultScenes {

const char kSceneFailureFormat[] = "Ошибка построения (0x%08X).";

// Both numbers are printed as given, so callers pass them counted from one. A reason that matches
// no case, and None, keep the "not recorded" wording set beforehand.
std::u16string FaultParamFailureText(int32_t network, int32_t fault, KVG::FaultParamFailure reason)
{
    const auto number = [](int32_t n) {
        std::u16string out;
        for (const char c : std::to_string(n))
            out += char16_t(c);
        return out;
    };
    const char16_t* why = u"причина не записана";
    switch (reason) {
    case KVG::FaultParamFailure::None: break;
    case KVG::FaultParamFailure::NoBottomChain: why = u"у контура разлома нет ребра на нижней границе (z ≤ 0)"; break;
    case KVG::FaultParamFailure::NoTopChain: why = u"у контура разлома нет ребра на верхней границе"; break;
    case KVG::FaultParamFailure::NoSideChain: why = u"у контура разлома нет боковой стороны"; break;
    case KVG::FaultParamFailure::OutlineLeft:
        why = u"контур разлома не состоит из нижней, верхней и двух боковых сторон";
        break;
    case KVG::FaultParamFailure::SystemVNotPositive:
        why = u"система для параметра по вертикали не положительно определена";
        break;
    case KVG::FaultParamFailure::SystemUNotPositive:
        why = u"система для параметра по горизонтали не положительно определена";
        break;
    }
    return u"Сеть разломов " + number(network) + u", разлом " + number(fault) +
           u": параметры поверхности не построены: " + why + u".";
}

void ShowSceneFailure(HWND owner, HRESULT code)
{
    WCHAR text[128];
    // The code is passed as unsigned, so a failure code prints as its eight hex digits, for
    // example 0x80004005, and not as a negative number.
    Win::CFormatW(text, sizeof text / sizeof text[0], kSceneFailureFormat, static_cast<unsigned>(code));
    MessageBoxW(owner, text, u"Ошибка!!!", MB_ICONERROR);
}

namespace {

// Eight pixels of dragging make one degree, and 2880 pixels a full turn.
constexpr float kDegreesPerPixel = 0.125f;
// Posted to the scene when a drawing failed, so the message box is shown
// outside the paint.
constexpr UINT kShowFailure = WM_APP + 40;
// Likewise for a notice; its text waits in noticeShown_.
constexpr UINT kShowNotice = WM_APP + 41;

Vec3 V(const KVG::WorldPoint3F& p) { return {p.x, p.y, p.z}; }

// The integer coordinates pass through float, which holds whole numbers exactly only up to
// 16777216 in size; beyond that neighbouring fine points can fall together.
Vec3 FineToWorld(const KVG::TsroGridMetric& m, const KVG::IntPoint3& p)
{
    const KVG::FinePoint3F f{float(p.x), float(p.y), float(p.z)};
    return V(m.ToWorld(f));
}

void Line(SceneGl& gl, float x0, float y0, float z0, float x1, float y1, float z1)
{
    gl.Vertex(x0, y0, z0);
    gl.Vertex(x1, y1, z1);
}

void Line(SceneGl& gl, const Vec3& a, const Vec3& b)
{
    gl.Vertex(float(a.x), float(a.y), float(a.z));
    gl.Vertex(float(b.x), float(b.y), float(b.z));
}

bool ExtentDrawable(const SceneExtent& e)
{
    const float d[3] = {e.xmax - e.xmin, e.ymax - e.ymin, e.zmax - e.zmin};
    // The test is written as a negation so that NaN fails it too, along with zero and negative
    // sizes. An infinite size is caught by isfinite.
    for (float v : d)
        if (!(v > 0.0f) || !std::isfinite(v))
            return false;
    return true;
}

constexpr Rgba kSourceFront{0.5f, 0.2f, 0.0f, 1.0f}, kSourceBack{0.5f, 0.2f, 1.0f, 1.0f};
constexpr Rgba kDrawnFront{0.5f, 0.0f, 0.0f, 1.0f}, kDrawnBack{0.5f, 0.0f, 1.0f, 1.0f};

// Wire frames need the parameters for their lines: a network without them
// adds its line to `notice`.
void DrawSourceNetworks(SceneGl& gl, const KVS::Array<KVG::FaultNetworkEntry>& entries, bool shaded,
                        std::u16string& notice)
{
    for (int32_t e = 0; e < entries.count; ++e) {
        const KVG::FaultNetworkEntry& entry = entries.items[e];
        if (!entry.network || !entry.metric)
            continue;
        // The shaded view does not use the parameters, so their absence is reported for wire
        // frames only. Indices are stored from zero and shown from one: entry 0 with failing fault
        // 2 reads as network 1, fault 3.
        if (!shaded && entry.network->faults.count > 0 && !entry.network->HasParameters()) {
            if (!notice.empty())
                notice += u"\n";
            notice += FaultParamFailureText(e + 1, entry.network->paramFailureFault + 1, entry.network->paramFailure);
        }
        const KVG::TsroGridMetric& m = *entry.metric;
        const KVG::FaultNetwork& net = *entry.network;
        for (int32_t i = 0; i < net.faults.count; ++i) {
            KVG::SourceFault tris;
            // The guard stands before the call that fills the triangles, so they are released on
            // every way out of this pass of the loop, a throw included.
            struct Guard {
                KVG::SourceFault& t;
                ~Guard() { t.Release(); }
            } guard{tris};
            KVG::FaultNetwork::FaultTriangleCoords(entry, tris, i);
            for (int32_t k = 0; k < tris.itemCount; ++k) {
                const KVG::IntTriangle3& t = tris.items[k];
                const Vec3 a = FineToWorld(m, t.A), b = FineToWorld(m, t.B), c = FineToWorld(m, t.C);
                if (shaded)
                    DrawTwoSidedTriangle(gl, a, b, c, kSourceFront, kSourceBack);
                gl.Begin(GL_LINES);
                gl.Color(1, 1, 1);
                Line(gl, a, b);
                Line(gl, b, c);
                Line(gl, c, a);
                gl.End();
            }
            // A network without parameters still gets its white triangle edges above; only the red
            // parameter lines are left out.
            if (shaded || !net.HasParameters())
                continue;
            KVS::Array<KVG::TriangleRefs<const KVG::IntPoint3*>> refs;
            struct RefGuard {
                KVS::Array<KVG::TriangleRefs<const KVG::IntPoint3*>>& r;
                ~RefGuard() { KVS::DynArrayFree(r); }
            } refGuard{refs};
            KVG::FaultNetwork::FaultTriangleRefs(entry, refs, i);
            gl.Begin(GL_LINES);
            gl.Color(0.7f, 0.0f, 0.0f);
            // The first pass draws the lines of equal u and the second those of equal v, each at
            // the nine levels 0.1 to 0.9. The levels 0 and 1 are not drawn.
            for (int pass = 0; pass < 2; ++pass)
                for (int l = 1; l <= 9; ++l) {
                    const float level = 0.1f * float(l);
                    for (const auto& r : refs) {
                        KVG::FaultNodeParam uv[3];
                        KVG::WorldPoint3F p[3];
                        bool ok = true;
                        for (int v = 0; v < 3 && ok; ++v) {
                            // The references are pointers into the network's node array, so the
                            // distance from its start is the node number, which also picks the
                            // node's parameters. A triangle with a pointer outside the array gives
                            // no line.
                            const ptrdiff_t node = r.r[v] - net.nodes.items;
                            ok = node >= 0 && node < net.nodes.count;
                            if (ok) {
                                uv[v] = net.nodeParams.items[node];
                                const KVG::IntPoint3& q = net.nodes.items[node];
                                p[v] = m.ToWorld(KVG::FinePoint3F{float(q.x), float(q.y), float(q.z)});
                            }
                        }
                        KVG::WorldPoint3F s0{}, s1{};
                        if (ok && LevelSegment(pass == 1, level, uv, p, s0, s1))
                            Line(gl, V(s0), V(s1));
                    }
                }
            gl.End();
        }
    }
}

} // namespace

// Finds where a parameter line crosses one triangle and returns the two ends in world coordinates.
// It returns false, leaving a and b untouched, when the line misses the triangle or the parameter
// triangle has no area. Example: for u = 0.2, 0.8, 0.6 and level 0.5 the ends lie halfway along
// edge 0-1 and three quarters along edge 0-2.
bool LevelSegment(bool useV, float level, const KVG::FaultNodeParam uv[3], const KVG::WorldPoint3F p[3],
                  KVG::WorldPoint3F& a, KVG::WorldPoint3F& b)
{
    auto q = [&](int i) { return useV ? uv[i].v : uv[i].u; };
    int first = -1;
    // Looks for the edge that rises through the level in corner order. A corner exactly on the
    // level counts as above it, so an edge lying on the level is drawn by the neighbour below it
    // and not again by the one above.
    for (int i = 0; i < 3 && first < 0; ++i)
        if (q(i) < level && level <= q((i + 1) % 3))
            first = i;
    if (first < 0)
        return false;
    const int P = first, Q = (first + 1) % 3, R = (first + 2) % 3;
    // Parameter edges from corner 0, with their determinant. Zero means the three parameter points
    // lie on one line, so the map to world coordinates cannot be inverted.
    const double du1 = double(uv[1].u) - uv[0].u, dv1 = double(uv[1].v) - uv[0].v;
    const double du2 = double(uv[2].u) - uv[0].u, dv2 = double(uv[2].v) - uv[0].v;
    const double det = du1 * dv2 - du2 * dv1;
    if (det == 0.0)
        return false;
    // The point of edge i-j where the parameter reaches the level, mapped
    // through the affine map of the parameter triangle onto the world one.
    auto onEdge = [&](int i, int j) {
        // The divisor cannot be zero: each edge passed in has one end below the level and the
        // other at or above it.
        const double t = (double(level) - q(i)) / (double(q(j)) - q(i));
        const double u = uv[i].u + t * (double(uv[j].u) - uv[i].u);
        const double v = uv[i].v + t * (double(uv[j].v) - uv[i].v);
        const double ru = u - uv[0].u, rv = v - uv[0].v;
        // Solves by Cramer's rule for the weights of the two edges leaving corner 0. Corner 1
        // gives alpha 1 and beta 0, corner 2 the reverse, and the same weights are then applied to
        // the world corners.
        const double alpha = (ru * dv2 - du2 * rv) / det, beta = (du1 * rv - ru * dv1) / det;
        auto c = [&](float p0, float p1, float p2) {
            return static_cast<float>(p0 + alpha * (double(p1) - p0) + beta * (double(p2) - p0));
        };
        return KVG::WorldPoint3F{c(p[0].x, p[1].x, p[2].x), c(p[0].y, p[1].y, p[2].y), c(p[0].z, p[1].z, p[2].z)};
    };
    a = onEdge(P, Q);
    // P is below the level and Q is not, so the third corner decides the second crossing: R at or
    // above the level puts it on P-R, R below on Q-R.
    b = level <= q(R) ? onEdge(P, R) : onEdge(Q, R);
    return true;
}

FaultScene::FaultScene(GridSource& grid, NetworkSource& networks, int16_t width, int16_t height)
    : GlScene(width, height, 2, 2, 2, 2), grid_(grid), networks_(networks), gl_(&RealGl())
{
}

FaultScene::~FaultScene()
{
    // Tools still running go before the tool list does; none of them tells
    // a workspace that is going away.
    if (!tools_.empty())
        ClipCursor(nullptr);
    // The loop ends only because Unlink takes the tool out of tools_. Unlinking has to come before
    // the delete, or the list would hold a dangling pointer.
    while (!tools_.empty()) {
        KVW::MouseCapture* tool = tools_.front();
        Unlink(tool);
        delete tool;
    }
}

// Null switches back to the real OpenGL, so gl_ is never null.
void FaultScene::SetGl(SceneGl* gl) noexcept { gl_ = gl ? gl : &RealGl(); }

LRESULT FaultScene::Handle(KVW::Window* window, KVW::Message* m)
{
    switch (m->msg) {
    case WM_MOUSEMOVE: return MouseHandler::Dispatch(this, this, m);
    case kShowFailure: ShowSceneFailure(GetHandle(), static_cast<HRESULT>(m->wParam)); return 0;
    case kShowNotice:
        // The text may have been cleared by a later drawing between the posting and the handling
        // of the message; then there is nothing to show.
        if (!noticeShown_.empty())
            MessageBoxW(GetHandle(), noticeShown_.c_str(), u"Ошибка!!!", MB_ICONERROR);
        return 0;
    default: return GlScene::Handle(window, m);
    }
}

void FaultScene::OnMouse(KVW::Window*, int x, int y, DWORD keys)
{
    RECT client{};
    GetClientRect(GetHandle(), &client);
    // Positions outside the client area are dropped without being remembered, so a drag that
    // leaves and returns is measured from the last point inside.
    if (x < 0 || y < 0 || x >= client.right || y >= client.bottom)
        return;
    // An exact comparison: with Shift, Ctrl or another button held as well the scene does not
    // turn. The position is still stored below, so the next plain drag starts without a jump.
    if (keys == MK_LBUTTON) {
        turn += static_cast<float>(x - lastX_) * kDegreesPerPixel;
        tilt += static_cast<float>(lastY_ - y) * kDegreesPerPixel;
        RepaintIfVisible();
    }
    lastX_ = x;
    lastY_ = y;
}

// With `always` false, only the first failure of a run is reported; failureShown_ stays set until
// DrawGuarded completes a drawing. Otherwise a scene failing at each paint would bring up a
// message box every time. With `always` true that flag is neither read nor set.
void FaultScene::Failed(HRESULT code, bool always) noexcept
{
    if (!always) {
        if (failureShown_)
            return;
        failureShown_ = true;
    }
    if (failureHook) {
        failureHook(code);
        return;
    }
    PostMessageW(GetHandle(), kShowFailure, static_cast<WPARAM>(code), 0);
}

void FaultScene::Notice(const std::u16string& text)
{
    // DrawFrame calls this at each drawing that reaches the faults, so an unchanged text is
    // ignored. An empty text is stored without a message, which lets the same notice appear again
    // if its cause returns.
    if (text == noticeShown_)
        return;
    noticeShown_ = text;
    if (text.empty())
        return;
    if (noticeHook) {
        noticeHook(text);
        return;
    }
    PostMessageW(GetHandle(), kShowNotice, 0, 0);
}

void FaultScene::DrawGuarded(SceneGl& gl, float t, float b, const SceneExtent& e)
{
    try {
        Draw(gl, t, b, e);
        // Reached only when Draw did not throw, so the next failure after a good drawing is
        // reported again.
        failureShown_ = false;
    } catch (const KVS::Exception& x) {
        Failed(x.code, false);
    }
}

void FaultScene::Render(int width, int height)
{
    // Stored before anything is drawn, because DrawFrame takes the aspect of the view from these
    // two fields.
    viewWidth_ = width;
    viewHeight_ = height;
    // DrawGuarded deals with the failures of Draw itself. This outer handler takes those of the
    // tools and of grid_.Extent(), which is evaluated before DrawGuarded is entered.
    try {
        KVW::MouseCapture* tool = RunningTool();
        if (auto* fault = dynamic_cast<FaultDigitisingTool*>(tool))
            fault->Draw(width, height);
        else if (auto* area = dynamic_cast<AreaDigitisingTool*>(tool))
            area->Draw(width, height);
        else
            DrawGuarded(*gl_, tilt, turn, grid_.Extent());
    } catch (const KVS::Exception& x) {
        Failed(x.code, false);
    }
}

void FaultScene::RedrawTool()
{
    KVW::RenderWith(*this, [this](int width, int height) {
        Render(width, height);
        return false;
    });
}

// Sets up the view and draws what the scene kinds share. The angles are tilt, then turn, in
// degrees. For an extent that cannot be drawn it returns before scaling, so each Draw repeats the
// ExtentDrawable test before adding anything. Without a grid metric the box is set up but no
// faults are drawn.
void FaultScene::DrawFrame(SceneGl& gl, float a, float b, const SceneExtent& e)
{
    gl.Enable(GL_DEPTH_TEST);
    // Less-or-equal lets outlines drawn after a filled triangle with the same corners show on top
    // of it; a strict comparison would drop points of equal depth.
    gl.DepthFunc(GL_LEQUAL);
    // The reversed range makes a larger z after the transformations the nearer one. No perspective
    // or depth flip is set in the projection, so this line decides what hides what.
    gl.DepthRange(1.0, 0.0);
    gl.ClearDepth(1.0);
    gl.Enable(GL_CULL_FACE);
    // The box is scaled differently along z than in plan, which changes the length of normals;
    // OpenGL has to bring them back to unit length for the lighting.
    gl.Enable(GL_NORMALIZE);
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    // A square box stays square in a window of any shape.
    const ViewAspect aspect = ViewAspectOf(viewWidth_, viewHeight_);
    if (aspect.sx != 1.0f || aspect.sy != 1.0f)
        gl.Scale(aspect.sx, aspect.sy, 1.0f);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    const float spot[4] = {0, 0, -1, 0};
    gl.Light(GL_LIGHT0, GL_SPOT_DIRECTION, spot);
    gl.Enable(GL_COLOR_MATERIAL);
    gl.Enable(GL_LIGHTING);
    gl.Enable(GL_LIGHT0);
    if (!ExtentDrawable(e))
        return; // a box without extent has nothing to scale into view
    const float dx = e.xmax - e.xmin, dy = e.ymax - e.ymin, dz = e.zmax - e.zmin;
    // OpenGL applies the last matrix call to the points first: the box centre is moved to the
    // origin, the box scaled, then turned about its vertical axis and finally tilted. Another
    // order would turn the box about a point off its centre or skew it.
    gl.Rotate(-a, 1, 0, 0);
    gl.Rotate(b, 0, 0, 1);
    // x and y on one scale, so that the box keeps its plan's proportions.
    const float plan = std::max(dx, dy);
    // A box of 200 by 100 by 50 becomes 1 by 0.5 by 1. No side exceeds 1, so the corners stay
    // within about 0.87 of the centre and inside the -1 to 1 clipping range at any angle, before
    // the aspect scaling.
    gl.Scale(1 / plan, 1 / plan, 1 / dz);
    gl.Translate(-(e.xmin + dx / 2), -(e.ymin + dy / 2), -(e.zmin + dz / 2));
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    gl.Light(GL_LIGHT0, GL_AMBIENT, grey);
    gl.Light(GL_LIGHT0, GL_DIFFUSE, grey);
    const float light[4] = {(e.xmin + e.xmax) / 2, (e.ymin + e.ymax) / 2, e.zmax + dz, 0};
    // OpenGL transforms a light position by the matrix in force when it is set. Set here, after
    // the rotations, the light turns with the box; set before them it would stay fixed to the
    // viewer.
    gl.Light(GL_LIGHT0, GL_POSITION, light);
    gl.Begin(GL_POINTS);
    gl.Color(0.1f, 0.1f, 0.0f);
    gl.Vertex(light[0], light[1], light[2]);
    gl.End();

    const KVG::TsroGridMetricHolder metric = grid_.Metric();
    const int32_t nx = metric ? metric->colCount : 0, ny = metric ? metric->rowCount : 0;
    gl.Begin(GL_LINES);
    gl.Color(0.5f, 0.5f, 0.5f);
    for (int32_t i = 0; i <= nx; ++i) {
        const float x = e.xmin + float(i) * dx / float(nx);
        Line(gl, x, e.ymin, e.zmin, x, e.ymax, e.zmin);
    }
    for (int32_t j = 0; j <= ny; ++j) {
        const float y = e.ymin + float(j) * dy / float(ny);
        Line(gl, e.xmin, y, e.zmin, e.xmax, y, e.zmin);
    }
    gl.Color(0.3f, 0.3f, 0.5f);
    for (int32_t j = 0; j <= ny; ++j) {
        const float y = e.ymin + float(j) * dy / float(ny);
        Line(gl, e.xmax, y, e.zmin, e.xmax, y, e.zmax);
    }
    // Five lines divide the height into quarters: for z from 0 to 100 they lie at 0, 25, 50, 75
    // and 100.
    for (int k = 0; k <= 4; ++k) {
        const float z = e.zmin + float(k) * 0.25f * dz;
        Line(gl, e.xmax, e.ymin, z, e.xmax, e.ymax, z);
    }
    gl.Color(0.5f, 0.5f, 0.3f);
    for (int32_t i = 0; i <= nx; ++i) {
        const float x = e.xmin + float(i) * dx / float(nx);
        Line(gl, x, e.ymax, e.zmin, x, e.ymax, e.zmax);
    }
    for (int k = 0; k <= 4; ++k) {
        const float z = e.zmin + float(k) * 0.25f * dz;
        Line(gl, e.xmin, e.ymax, z, e.xmax, e.ymax, z);
    }
    gl.End();
    if (!metric)
        return;

    // If both flags are set, showDigitisedFaults wins and the networks are drawn shaded, which
    // adds no notice. The notice is passed on even when empty, as that clears the one remembered.
    std::u16string notice;
    if (showDigitisedFaults)
        DrawSourceNetworks(gl, networks_.Networks(metric), true, notice);
    else if (showSourceFaults)
        DrawSourceNetworks(gl, networks_.Networks(metric), false, notice);
    Notice(notice);

    for (const DisplayFault& f : model_.Display()) {
        // A group is a half-open range of triangle numbers: (2, 5) draws triangles 2, 3 and 4.
        for (const KVS::IntPair g : f.groups)
            for (int32_t k = g.first; k < g.second; ++k) {
                const DisplayTriangle& t = f.triangles[size_t(k)];
                const Vec3 p[3] = {FineToWorld(*metric, t.v[0]), FineToWorld(*metric, t.v[1]),
                                   FineToWorld(*metric, t.v[2])};
                DrawTwoSidedTriangle(gl, p[0], p[1], p[2], kDrawnFront, kDrawnBack);
                gl.Begin(GL_LINES);
                gl.Color(1, 1, 0);
                // Side s runs from corner s to the next one, with side 2 closing back to corner 0.
                // Only sides marked as outline are drawn, so the inner edges of a fault stay
                // hidden.
                for (int s = 0; s < 3; ++s)
                    if (t.outline[s])
                        Line(gl, p[s], p[(s + 1) % 3]);
                gl.End();
            }
    }
}

// Creates a tool, gives it the mouse and draws it at once. Render already reports a
// KVS::Exception, so the handler below is for whatever still leaves RedrawTool; it undoes the
// start and passes the exception on to the caller.
template <class T, class R>
void FaultScene::Start(R result)
{
    auto* tool = new T(*this, std::move(result));
    KVW::StartMouseCapture(tool);
    try {
        RedrawTool();
    } catch (...) {
        // A tool that cannot show itself goes without a word to its
        // listener; a tool behind it keeps the mouse.
        const HCURSOR saved = tool->SavedCursor();
        Unlink(tool);
        delete tool;
        if (saved)
            SetCursor(saved);
        // Capture and cursor clipping are given up only when no other unfinished tool is left, and
        // the capture only if this window holds it, so another window's capture is not broken.
        if (!RunningTool()) {
            if (GetCapture() == GetHandle())
                ReleaseCapture();
            ClipCursor(nullptr);
        }
        throw;
    }
}

void FaultScene::StartFaultDigitising(DigitisingDone done) { Start<FaultDigitisingTool>(std::move(done)); }
void FaultScene::StartAreaDigitising(AreaResult result) { Start<AreaDigitisingTool>(std::move(result)); }

// Finished tools can still be in the list and are passed over; the first unfinished one in list
// order is the one that draws. Null when there is none.
KVW::MouseCapture* FaultScene::RunningTool() const noexcept
{
    for (KVW::MouseCapture* t : tools_)
        if (!t->Finished())
            return t;
    return nullptr;
}

// Null both when no tool runs and when the running one is of the other kind, since dynamic_cast of
// a null pointer gives null.
FaultDigitisingTool* FaultScene::FaultTool() const noexcept
{
    return dynamic_cast<FaultDigitisingTool*>(RunningTool());
}

AreaDigitisingTool* FaultScene::AreaTool() const noexcept { return dynamic_cast<AreaDigitisingTool*>(RunningTool()); }

// ---------------------------------------------------------------------------
// The scene kinds

namespace {

void DrawPoints(SceneGl& gl, const std::vector<KVG::WorldPoint3F>& points)
{
    gl.Begin(GL_POINTS);
    gl.Color(1, 1, 1);
    for (const KVG::WorldPoint3F& p : points)
        gl.Vertex(p.x, p.y, p.z);
    gl.End();
}

// Fills a layer's rings as a flat area at the height area.value. The rings are turned into
// segments in fine grid coordinates, triangulated together, and the triangles mapped back to world
// x and y.
void DrawArea(SceneGl& gl, const KVG::TsroGridMetric& m, const SceneLayer& area)
{
    // The triangulation takes an int32_t count, so the ring sizes are summed with an overflow
    // check before anything is reserved.
    int32_t total = 0;
    for (const auto& ring : area.rings) {
        if (ring.size() > size_t(INT32_MAX) || KVS::AddInt32Checked(&total, total, static_cast<int32_t>(ring.size())))
            throw KVS::EOverflow();
    }
    std::vector<KVG::IntSegment2> segments;
    segments.reserve(size_t(total));
    auto fine = [&](const KVG::WorldPoint2F& p) {
        return KVG::IntPoint2{KVG::TruncateToInt32<KVG::EFineOverflow>(m.ToFineX(p.x, p.y)),
                              KVG::TruncateToInt32<KVG::EFineOverflow>(m.ToFineY(p.x, p.y))};
    };
    for (const auto& ring : area.rings)
        for (size_t i = 0; i < ring.size(); ++i) {
            // The remainder closes the ring: four points give the segments 0-1, 1-2, 2-3 and 3-0.
            // An empty ring adds none, so the number of segments equals the total counted above.
            const KVG::IntPoint2 a = fine(ring[i]), b = fine(ring[(i + 1) % ring.size()]);
            segments.push_back(KVG::IntSegment2{a.x, a.y, b.x, b.y});
        }
    KVS::Array<KVG::IntTriangle2> tris =
        KVG::TriangulateAreaPolygons(KVS::ArraySlice<KVG::IntSegment2>{0, total, segments.data()});
    struct Guard {
        KVS::Array<KVG::IntTriangle2>& t;
        ~Guard() { KVS::DynArrayFree(t); }
    } guard{tris};
    const Rgba dark{0.2f, 0.0f, 0.0f, 1.0f}, grey{0.2f, 0.2f, 0.2f, 1.0f};
    for (const KVG::IntTriangle2& t : tris) {
        Vec3 p[3];
        const KVG::IntPoint2 v[3] = {t.A, t.B, t.C};
        for (int i = 0; i < 3; ++i)
            p[i] = {m.ToWorldX(float(v[i].x), float(v[i].y)), m.ToWorldY(float(v[i].x), float(v[i].y)), area.value};
        // The two colours change sides with `upper`, so an upper and a lower area show opposite
        // faces in the same colour.
        DrawTwoSidedTriangle(gl, p[0], p[1], p[2], area.upper ? dark : grey, area.upper ? grey : dark);
        gl.Begin(GL_LINE_LOOP);
        gl.Color(1.0f, 0.5f, 0.5f);
        for (const Vec3& q : p)
            gl.Vertex(float(q.x), float(q.y), float(q.z));
        gl.End();
    }
}

// Areas need the metric for their conversion to fine coordinates and are left out without a grid.
// Points are already in world coordinates and depend only on the flag.
void DrawLayers(SceneGl& gl, const KVG::TsroGridMetric* m, const std::vector<SceneLayer>& layers, bool points)
{
    for (const SceneLayer& l : layers) {
        if (l.kind == SceneLayer::Points && points)
            DrawPoints(gl, l.points);
        else if (l.kind == SceneLayer::Area && m)
            DrawArea(gl, *m, l);
    }
}

// White for INT_MAX; otherwise red or green by the parity of the code's
// distance from the triangle count (`redOnEven`: red when it is even).
void EdgeColour(SceneGl& gl, int32_t code, int32_t count, bool fromTop)
{
    if (code == INT_MAX) {
        gl.Color(1, 1, 1);
        return;
    }
    // Taken in 64 bits because a negative code would overflow the 32-bit subtraction. With fromTop
    // false and 10 triangles, code 10 has distance 0 and is red, and code 11 is green.
    const int64_t d = fromTop ? int64_t(INT_MAX) - code : int64_t(code) - count;
    const bool even = d % 2 == 0;
    if (fromTop ? !even : even)
        gl.Color(1, 0, 0);
    else
        gl.Color(0, 1, 0);
}

// Callers test this before using the corners as vertex numbers; a triangle that fails is left out
// and the rest of the mesh is still drawn.
bool ValidTriangle(const KVG::TsroTriMesh& mesh, const KVG::MeshTriangle& t)
{
    for (int32_t c : t.corners)
        if (c < 0 || c >= mesh.vertices.count)
            return false;
    return true;
}

// Copies the mesh into the vertex and triangle form the tracer takes, then draws its lines level
// by level. The surface holds pointers into both vectors, so they have to stay alive and unchanged
// through the loop.
void DrawLevelLines(SceneGl& gl, const KVG::TsroTriMesh& mesh)
{
    std::vector<KVG::SurfaceVertex3F> vertices(size_t(mesh.vertices.count));
    for (int32_t i = 0; i < mesh.vertices.count; ++i)
        vertices[size_t(i)] = {mesh.vertices[i].x, mesh.vertices[i].y, mesh.vertices[i].z};
    std::vector<KVG::SurfaceTriangle> triangles(size_t(mesh.triangles.count));
    for (int32_t i = 0; i < mesh.triangles.count; ++i) {
        const KVG::MeshTriangle& t = mesh.triangles[i];
        triangles[size_t(i)] = {{t.corners[0], t.corners[1], t.corners[2]}, {t.links[0], t.links[1], t.links[2]}};
    }
    const KVG::TriangleSurface surface{vertices.data(), mesh.vertices.count, triangles.data(), mesh.triangles.count};
    for (int k = 0; k < 8; ++k) {
        // The levels are fixed heights from 0 to 87.5, not spread over the range of the surface.
        // The colour goes from pure blue at 0 to a pale blue with red and green 0.875 at the top
        // one.
        const float level = 12.5f * float(k);
        KVS::DynArray<Polyline> lines{};
        struct Guard {
            KVS::DynArray<Polyline>& l;
            ~Guard() { PolylineList::Clear(l); }
        } guard{lines};
        KVG::TraceSurfaceLevelLines(lines, surface, level);
        gl.Color(level * 0.01f, level * 0.01f, 1.0f);
        for (const Polyline& line : lines) {
            gl.Begin(GL_LINE_STRIP);
            for (const Point2F& p : line)
                gl.Vertex(p.x, p.y, level);
            gl.End();
        }
    }
}

} // namespace

// Adds the layers, then the quad cells, then the surface and its edges to the frame. The show
// flags are independent, so several of these can be drawn over one another. A missing grid only
// drops the area layers here.
void SurfaceFaultScene::Draw(SceneGl& gl, float a, float b, const SceneExtent& e)
{
    DrawFrame(gl, a, b, e);
    if (!ExtentDrawable(e))
        return;
    const KVG::TsroGridMetricHolder metric = Grid().Metric();
    if (layers)
        DrawLayers(gl, metric.get(), *layers, showPoints);

    if (showQuadrature && cells && cells->quads.count > 0) {
        const KVG::TsroQuadMesh& q = *cells;
        // A vertex number out of range throws, which ends this drawing and is reported through
        // DrawGuarded. Triangles of the surface mesh are treated differently: ValidTriangle just
        // skips the bad ones.
        auto corner = [&](int32_t i) {
            if (i < 0 || i >= q.vertices.count)
                throw KVS::ERange();
            return V(q.vertices[i]);
        };
        gl.Begin(GL_LINES);
        gl.Color(1, 1, 0);
        // Only sides linked to another quad are drawn in yellow. Sides whose link gives INT_MAX
        // are left to the region outline that follows.
        for (const KVG::MeshQuad& c : q.quads)
            for (int s = 0; s < 4; ++s)
                if (KVG::LinkedQuad(c.links[s]) != INT_MAX)
                    Line(gl, corner(c.corners[s]), corner(c.corners[(s + 1) % 4]));
        gl.End();
        KVG::QuadOutline outline{};
        struct Guard {
            KVG::QuadOutline& o;
            ~Guard() { o.Clear(); }
        } guard{outline};
        KVG::TraceCellRegionOutline(outline, q.quads.items, q.quads.count);
        static constexpr float kBelow[3][3] = {{0.8f, 0.2f, 0.2f}, {0.2f, 0.8f, 0.2f}, {0.2f, 0.2f, 0.8f}};
        static constexpr float kAbove[3][3] = {{0.8f, 0.6f, 0.6f}, {0.6f, 0.8f, 0.6f}, {0.6f, 0.6f, 0.8f}};
        gl.Begin(GL_LINES);
        for (int32_t g = 0; g < outline.groupCount; ++g) {
            const KVG::OutlineRun& r = outline.groups[g];
            // INT_MAX is the largest value, so the lower link equals it only when both do, and the
            // run is white. Otherwise the lower link picks the table row and the order of the two
            // picks the table: linkA 1 with linkB INT_MAX takes kBelow[1], a green.
            const int32_t low = r.linkA < r.linkB ? r.linkA : r.linkB;
            if (low == INT_MAX)
                gl.Color(1, 1, 1);
            else if (low >= 0 && low < 3) {
                const float* c = r.linkA < r.linkB ? kBelow[low] : kAbove[low];
                gl.Color(c[0], c[1], c[2]);
            } else
                gl.Color(0.5f, 0.5f, 0.5f); // region codes past the table have no colour of their own
            // The run's end is also held to the number of edges in the outline, so a range
            // reaching past it is cut short.
            for (int32_t k = r.firstEdge; k < r.endEdge && k < outline.itemCount; ++k)
                if (k >= 0)
                    Line(gl, corner(outline.items[k].first), corner(outline.items[k].second));
        }
        gl.End();
    }

    // The triangle mesh takes precedence. The quads stand in for it only when it is absent or has
    // no triangles, and level lines are drawn only for the mesh.
    const bool mesh = surface && surface->triangles.count > 0;
    if (showSurface && !mesh && cells && cells->quads.count > 0) {
        // A calculation that leaves only the tessellated surface: its quads
        // are the surface to show, shaded as the triangle mesh would be.
        const KVG::TsroQuadMesh& q = *cells;
        auto corner = [&](int32_t i) {
            if (i < 0 || i >= q.vertices.count)
                throw KVS::ERange();
            return V(q.vertices[i]);
        };
        for (const KVG::MeshQuad& c : q.quads) {
            const Vec3 p[4] = {corner(c.corners[0]), corner(c.corners[1]), corner(c.corners[2]), corner(c.corners[3])};
            // The quad is split along the diagonal between corners 0 and 2. Both halves keep the
            // corner order of the quad, so they show the same side to the viewer.
            DrawTwoSidedTriangle(gl, p[0], p[1], p[2], {0.4f, 0.4f, 0.4f, 1.0f}, {0.2f, 0.2f, 0.4f, 1.0f});
            DrawTwoSidedTriangle(gl, p[2], p[3], p[0], {0.4f, 0.4f, 0.4f, 1.0f}, {0.2f, 0.2f, 0.4f, 1.0f});
        }
    }
    if (showSurface && mesh) {
        const KVG::TsroTriMesh& s = *surface;
        const int32_t T = s.triangles.count;
        for (const KVG::MeshTriangle& t : s.triangles)
            if (ValidTriangle(s, t))
                DrawTwoSidedTriangle(gl, V(s.vertices[t.corners[0]]), V(s.vertices[t.corners[1]]),
                                     V(s.vertices[t.corners[2]]), {0.4f, 0.4f, 0.4f, 1.0f}, {0.2f, 0.2f, 0.4f, 1.0f});
        gl.Begin(GL_LINES);
        // A link from 0 to T - 1 names a neighbouring triangle. Any other value is a code for an
        // edge without one, and only those edges are drawn here, coloured by the code.
        for (const KVG::MeshTriangle& t : s.triangles)
            if (ValidTriangle(s, t))
                for (int k = 0; k < 3; ++k)
                    if (t.links[k] >= T || t.links[k] < 0) {
                        EdgeColour(gl, t.links[k], T, false);
                        Line(gl, V(s.vertices[t.corners[k]]), V(s.vertices[t.corners[(k + 1) % 3]]));
                    }
        gl.End();
        DrawLevelLines(gl, s);
    }
    if (showConstructions && mesh) {
        const KVG::TsroTriMesh& s = *surface;
        const int32_t T = s.triangles.count;
        gl.Begin(GL_LINES);
        // Unlike the surface view, all edges are drawn: grey between neighbouring triangles,
        // coloured by the code elsewhere. An inner edge is drawn once from each of its two
        // triangles when their links name each other.
        for (const KVG::MeshTriangle& t : s.triangles)
            if (ValidTriangle(s, t))
                for (int k = 0; k < 3; ++k) {
                    if (t.links[k] >= 0 && t.links[k] < T)
                        gl.Color(0.7f, 0.7f, 0.7f);
                    else
                        EdgeColour(gl, t.links[k], T, false);
                    Line(gl, V(s.vertices[t.corners[k]]), V(s.vertices[t.corners[(k + 1) % 3]]));
                }
        gl.End();
    }
}

namespace {

// Walks a package and the packages nested in it, emitting the points of surface members. It makes
// only Vertex calls, because the caller has already opened the GL_POINTS block and set the colour.
// The outermost list has depth 0, so 65 levels pass and the next one throws.
void EmitPackagePoints(SceneGl& gl, const std::vector<ScenePackageItem>& members, int depth)
{
    if (depth > 64)
        throw KVS::EInternal(); // a package nested in itself
    for (const ScenePackageItem& m : members) {
        if (m.kind == ScenePackageItem::Surface && m.layers) {
            for (const SceneLayer& l : *m.layers)
                if (l.kind == SceneLayer::Points)
                    for (const KVG::WorldPoint3F& p : l.points)
                        gl.Vertex(p.x, p.y, p.z);
        } else if (m.kind == ScenePackageItem::Nested && m.members) {
            EmitPackagePoints(gl, *m.members, depth + 1);
        }
    }
}

} // namespace

// Draws the points, surfaces and volumes of a package, each under its own flag and only when its
// pointer is set. Null entries in the surface and volume lists are skipped.
void PackageFaultScene::Draw(SceneGl& gl, float a, float b, const SceneExtent& e)
{
    DrawFrame(gl, a, b, e);
    if (!ExtentDrawable(e))
        return;
    if (showPoints && members) {
        gl.Begin(GL_POINTS);
        gl.Color(1, 1, 1);
        EmitPackagePoints(gl, *members, 0);
        gl.End();
    }
    if (showSurfaces && surfaces) {
        for (const KVG::TsroTriMesh* s : *surfaces) {
            if (!s)
                continue;
            for (const KVG::MeshTriangle& t : s->triangles)
                if (ValidTriangle(*s, t))
                    DrawTwoSidedTriangle(gl, V(s->vertices[t.corners[0]]), V(s->vertices[t.corners[1]]),
                                         V(s->vertices[t.corners[2]]), {0.4f, 0.4f, 0.4f, 1.0f},
                                         {0.2f, 0.2f, 0.4f, 1.0f});
            DrawLevelLines(gl, *s);
        }
        // The red border edges come in a second pass of their own, because DrawLevelLines opens
        // its own Begin and End blocks, which may not be nested in this one.
        gl.Begin(GL_LINES);
        gl.Color(1, 0, 0);
        for (const KVG::TsroTriMesh* s : *surfaces) {
            if (!s)
                continue;
            for (const KVG::MeshTriangle& t : s->triangles)
                if (ValidTriangle(*s, t))
                    for (int k = 0; k < 3; ++k)
                        if (t.links[k] >= s->triangles.count || t.links[k] < 0)
                            Line(gl, V(s->vertices[t.corners[k]]), V(s->vertices[t.corners[(k + 1) % 3]]));
        }
        gl.End();
    }
    if (showVolumes && volumes) {
        for (const KVG::TsroVolumeMesh* v : *volumes) {
            if (!v)
                continue;
            KVS::Array<KVG::HexFacePatch> patches{};
            // Each patch owns an array of faces, so those are freed before the array of patches.
            // The guard exists before the patches are built and also covers a throw from
            // BuildHexMeshFaces or corner.
            struct Guard {
                KVS::Array<KVG::HexFacePatch>& p;
                ~Guard()
                {
                    for (KVG::HexFacePatch& x : p)
                        KVS::DynArrayFree(x.faces);
                    KVS::DynArrayFree(p);
                }
            } guard{patches};
            KVG::BuildHexMeshFaces(*v, patches);
            auto corner = [&](int32_t i) {
                if (i < 0 || i >= v->vertices.count)
                    throw KVS::ERange();
                return V(v->vertices[i]);
            };
            for (const KVG::HexFacePatch& patch : patches) {
                // One random colour per patch, used for the back of all its faces, tells the
                // patches apart. The colours are not kept, so each drawing draws new numbers for
                // them.
                const float d1 = float(Win::CrtRand()) / 32767.0f, d2 = float(Win::CrtRand()) / 32767.0f,
                            d3 = float(Win::CrtRand()) / 32767.0f;
                const Rgba back{d3, d2, d1, 1.0f}, front{0.5f, 0.5f, 0.5f, 1.0f};
                for (const KVG::HexFace& f : patch.faces) {
                    const Vec3 c[4] = {corner(f.corners[0]), corner(f.corners[1]), corner(f.corners[2]),
                                       corner(f.corners[3])};
                    DrawTwoSidedTriangle(gl, c[0], c[1], c[2], front, back);
                    DrawTwoSidedTriangle(gl, c[2], c[3], c[0], front, back);
                    gl.Begin(GL_LINES);
                    for (int s = 0; s < 4; ++s) {
                        const KVG::FaceLink l = f.links[s];
                        // An edge is white when the two values of its link differ or the first is
                        // INT_MAX, and grey when both are the same other value.
                        const float grey = (l.first != l.second || l.first == INT_MAX) ? 1.0f : 0.5f;
                        gl.Color(grey, grey, grey);
                        Line(gl, c[s], c[(s + 1) % 4]);
                    }
                    gl.End();
                }
            }
        }
    }
}

// Without an interlayer only the frame is shown. The triangles carry their own world points, so no
// vertex numbers need checking and no grid is needed.
void StratumScene::Draw(SceneGl& gl, float a, float b, const SceneExtent& e)
{
    DrawFrame(gl, a, b, e);
    if (!ExtentDrawable(e) || !interlayer)
        return;
    for (const SceneTriangle& t : *interlayer)
        DrawTwoSidedTriangle(gl, V(t.p[0]), V(t.p[1]), V(t.p[2]), {0.7f, 0.4f, 0.7f, 1.0f}, {0.3f, 0.2f, 0.3f, 1.0f});
}

// Shows only the point layers; area layers in the list are passed over, so the metric is not used
// beyond the frame.
void MemberSurfaceScene::Draw(SceneGl& gl, float a, float b, const SceneExtent& e)
{
    DrawFrame(gl, a, b, e);
    if (!ExtentDrawable(e) || !layers || !showPoints)
        return;
    for (const SceneLayer& l : *layers)
        if (l.kind == SceneLayer::Points)
            DrawPoints(gl, l.points);
}

} // namespace FaultScenes
