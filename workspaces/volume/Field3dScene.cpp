#include "workspaces/volume/Field3dScene.h"

#include <GL/gl.h>

#include <atomic>
#include <cmath>

namespace {

constexpr float kDegreesPerPixel = 0.125f;
constexpr float kDegreesToRadians = 0.017453294f;
constexpr float kChannel = 0.003921569f; // 1 / 255

struct Vec3 {
    float x, y, z;
};
Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Rgb {
    float r, g, b;
};
Rgb RgbOf(COLORREF c)
{
    return {static_cast<float>(c & 0xFF) * kChannel, static_cast<float>((c >> 8) & 0xFF) * kChannel,
            static_cast<float>((c >> 16) & 0xFF) * kChannel};
}

// Two triangles of a quad split along its shorter diagonal, each with its
// face normal and the colours of its corners; the back side in `back` when
// backAlpha is 1.
void DrawShadedQuad(const Vec3 (&p)[4], const Rgb (&c)[4], Rgb back, float backAlpha)
{
    static const int kSplit13[2][3] = {{1, 2, 3}, {3, 0, 1}};
    static const int kSplit02[2][3] = {{0, 1, 2}, {2, 3, 0}};
    const Vec3 d02 = Sub(p[2], p[0]), d13 = Sub(p[3], p[1]);
    const auto& tri = Dot(d02, d02) >= Dot(d13, d13) ? kSplit13 : kSplit02;
    glBegin(GL_TRIANGLES);
    for (const auto& t : tri) {
        const Vec3 n = Cross(Sub(p[t[1]], p[t[0]]), Sub(p[t[2]], p[t[0]]));
        glNormal3f(n.x, n.y, n.z);
        for (int k : t) {
            glColor3f(c[k].r, c[k].g, c[k].b);
            glVertex3f(p[k].x, p[k].y, p[k].z);
        }
    }
    if (backAlpha == 1.0f) {
        glColor3f(back.r, back.g, back.b);
        for (const auto& t : tri) {
            const Vec3 n = Cross(Sub(p[t[1]], p[t[0]]), Sub(p[t[2]], p[t[0]]));
            glNormal3f(-n.x, -n.y, -n.z);
            for (int k : {t[0], t[2], t[1]})
                glVertex3f(p[k].x, p[k].y, p[k].z);
        }
    }
    glEnd();
}

// The six faces of the value grid, each quad ordered so that its right-hand
// normal points out of the box.
void DrawVolume(const RowTable3D<float>& grid, const CubeParams& cube, float step, Rgb lo, Rgb hi)
{
    const int32_t n0 = grid.d0, n1 = grid.d1, n2 = grid.d2;
    auto pos = [&](int32_t i, int32_t j, int32_t k) {
        return Vec3{cube.x0 + static_cast<float>(i) * step, cube.y0 + static_cast<float>(j) * step,
                    cube.z0 + static_cast<float>(k) * step};
    };
    auto colour = [&](int32_t i, int32_t j, int32_t k) {
        const float t = VolumeColourFraction(grid.tables[k][j][i], cube.vmin, cube.vmax);
        return Rgb{hi.r * t + lo.r * (1 - t), hi.g * t + lo.g * (1 - t), hi.b * t + lo.b * (1 - t)};
    };
    const Rgb grey{0.5f, 0.5f, 0.5f};
    struct Node {
        int32_t i, j, k;
    };
    auto quad = [&](const Node (&q)[4]) {
        Vec3 p[4];
        Rgb c[4];
        for (int s = 0; s < 4; ++s) {
            p[s] = pos(q[s].i, q[s].j, q[s].k);
            c[s] = colour(q[s].i, q[s].j, q[s].k);
        }
        DrawShadedQuad(p, c, grey, 1.0f);
    };
    if (n1 > 1 && n2 > 1)
        for (int32_t j = 1; j < n1; ++j)
            for (int32_t i = 1; i < n2; ++i) {
                const int32_t k = n0 - 1;
                quad({{i - 1, j - 1, 0}, {i - 1, j, 0}, {i, j, 0}, {i, j - 1, 0}});
                quad({{i, j, k}, {i - 1, j, k}, {i - 1, j - 1, k}, {i, j - 1, k}});
            }
    if (n0 > 1 && n1 > 1)
        for (int32_t k = 1; k < n0; ++k)
            for (int32_t j = 1; j < n1; ++j) {
                const int32_t i = n2 - 1;
                quad({{0, j - 1, k - 1}, {0, j - 1, k}, {0, j, k}, {0, j, k - 1}});
                quad({{i, j, k}, {i, j - 1, k}, {i, j - 1, k - 1}, {i, j, k - 1}});
            }
    if (n0 > 1 && n2 > 1)
        for (int32_t k = 1; k < n0; ++k)
            for (int32_t i = 1; i < n2; ++i) {
                const int32_t j = n1 - 1;
                quad({{i, 0, k}, {i - 1, 0, k}, {i - 1, 0, k - 1}, {i, 0, k - 1}});
                quad({{i - 1, j, k - 1}, {i - 1, j, k}, {i, j, k}, {i, j, k - 1}});
            }
}

// The projection, the light and the box frame; the direction towards the
// viewer in model coordinates, also the normal of the lines.
Vec3 DrawFrame(int width, int height, float tilt, float turn, float zoom, bool showGrid, const CubeParams& cube)
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthRange(1.0, -1.0);
    glClearDepth(1.0);
    glEnable(GL_CULL_FACE);
    glEnable(GL_NORMALIZE);
    glEnable(GL_COLOR_MATERIAL);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const float a = static_cast<float>(width) / static_cast<float>(height);
    glOrtho(-a, a, -1.0, 1.0, 1.0, -1.0);
    glScalef(zoom, zoom, zoom);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float direction[4] = {0, 0, -1, 0};
    const float ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, direction);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);

    const float ex = static_cast<float>(cube.cellsX), ey = static_cast<float>(cube.cellsY),
                ez = static_cast<float>(cube.cellsZ);
    glRotatef(-tilt, 1, 0, 0);
    glRotatef(turn, 0, 0, 1);
    const float k = 1.0f / std::fmax(std::fmax(ex / a, ey), ez);
    glScalef(k, k, k);
    const float x0 = cube.x0, y0 = cube.y0, z0 = cube.z0;
    glTranslatef(-x0 - ex * 0.5f, -y0 - ey * 0.5f, -z0 - ez * 0.5f);

    const float t = tilt * kDegreesToRadians, u = turn * kDegreesToRadians;
    const Vec3 n{-std::sin(t) * std::sin(u) * k, -std::sin(t) * std::cos(u) * k, std::cos(t) * k};
    const float x1 = x0 + ex, y1 = y0 + ey, z1 = z0 + ez;
    auto xs = [&](int32_t i) { return static_cast<float>(i) * (1.0f / ex) * ex + x0; };
    auto ys = [&](int32_t j) { return static_cast<float>(j) * (1.0f / ey) * ey + y0; };
    auto zs = [&](int32_t q) { return static_cast<float>(q) * (1.0f / ez) * ez + z0; };
    auto line = [](float ax, float ay, float az, float bx, float by, float bz) {
        glVertex3f(ax, ay, az);
        glVertex3f(bx, by, bz);
    };
    if (showGrid) {
        glBegin(GL_LINES);
        glNormal3f(n.x, n.y, n.z);
        glColor3f(0.5f, 0.5f, 0.5f);
        for (int32_t i = 0; i <= cube.cellsX; ++i)
            line(xs(i), y0, z0, xs(i), y1, z0);
        for (int32_t j = 0; j <= cube.cellsY; ++j)
            line(x0, ys(j), z0, x1, ys(j), z0);
        glColor3f(0.3f, 0.3f, 0.5f);
        for (int32_t j = 0; j <= cube.cellsY; ++j)
            line(x1, ys(j), z0, x1, ys(j), z1);
        for (int32_t q = 0; q <= cube.cellsZ; ++q)
            line(x1, y0, zs(q), x1, y1, zs(q));
        glColor3f(0.3f, 0.5f, 0.3f);
        for (int32_t i = 0; i <= cube.cellsX; ++i)
            line(xs(i), y1, z0, xs(i), y1, z1);
        for (int32_t q = 0; q <= cube.cellsZ; ++q)
            line(x0, y1, zs(q), x1, y1, zs(q));
        glEnd();
    }
    glBegin(GL_LINES);
    glNormal3f(n.x, n.y, n.z);
    glColor3f(1, 1, 0);
    line(x1, y0, z0, x1, y1, z0);
    line(x0, y1, z0, x1, y1, z0);
    line(x1, y1, z1, x1, y1, z0);
    glEnd();
    return n;
}

} // namespace

float VolumeColourFraction(float v, float vmin, float vmax) noexcept
{
    const float t = (v - vmin) * (1.0f / (vmax - vmin));
    if (!(t > 0.0f))
        return 0.0f;
    return t < 1.0f ? t : 1.0f;
}

// ---------------------------------------------------------------------------
// Field3dResults

namespace {

std::atomic<uint64_t> g_surfacesSerial{0};

uint64_t NextSurfacesSerial() noexcept { return g_surfacesSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

} // namespace

void Field3dResults::Clear() noexcept
{
    FreeContainer(values);
    FreeContainer(gradients);
    FreeLevelSurfaces(surfaces);
    serial = NextSurfacesSerial();
}

void Field3dResults::TakeFrom(Field3dResults& other) noexcept
{
    Clear();
    grid = other.grid;
    values = other.values;
    gradients = other.gradients;
    surfaces = other.surfaces;
    other.values = {};
    other.gradients = {};
    other.surfaces = {};
    serial = NextSurfacesSerial();
    other.serial = NextSurfacesSerial();
}

void Field3dResults::TakeSurfaces(KVS::Array<KVS::Array<SurfaceTriangle>>& list) noexcept
{
    FreeLevelSurfaces(surfaces);
    surfaces = list;
    list = {};
    serial = NextSurfacesSerial();
}

Array3D<float> Field3dResults::ValueView() const noexcept
{
    return Array3D<float>{values.tables, values.d0, values.d1, values.d2};
}

Array3D<Float3> Field3dResults::GradientView() const noexcept
{
    static_assert(sizeof(Float3) == sizeof(TripleT<float>) && alignof(Float3) == alignof(TripleT<float>));
    return Array3D<Float3>{reinterpret_cast<Float3***>(gradients.tables), gradients.d0, gradients.d1,
                           gradients.d2};
}

// ---------------------------------------------------------------------------
// Field3dView

Field3dView::Field3dView(const CubeParams& cube, bool& showGrid)
    : GlScene(-200, -160, 2, 2, 2, 2), cube_(cube), showGrid_(showGrid),
      gridBox_(false, u"Координатный куб", KVW::Sized(80, 16, 2))
{
    gridBox_.SetChangeHandler(KVS::Closure::CreateMember(this, &Field3dView::OnGridClicked));
}

Field3dView::~Field3dView() = default;

LRESULT Field3dView::Handle(KVW::Window* window, KVW::Message* m)
{
    switch (m->msg) {
    case WM_MOUSEMOVE: return MouseHandler::Dispatch(this, this, m);
    case WM_MOUSEWHEEL: return WheelHandler::Dispatch(this, this, m);
    default: return GlScene::Handle(window, m);
    }
}

void Field3dView::Repaint() { InvalidateIfVisible(); }

void Field3dView::OnGridClicked(KVW::CheckBox* box)
{
    gridBox_.SetState(!gridBox_.State());
    gridBox_.SetCheck(gridBox_.State());
    showGrid_ = gridBox_.State();
    Repaint();
}

void Field3dView::DrawFrame(int width, int height, const CubeParams& cube)
{
    ::DrawFrame(width, height, tilt_, turn_, zoom_, showGrid_, cube);
}

void Field3dView::OnMouse(KVW::Window*, int x, int y, DWORD keys)
{
    HWND self = GetHandle();
    if (GetFocus() != self)
        SetFocus(self);
    RECT client{};
    GetClientRect(self, &client);
    if (x < 0 || y < 0 || x >= client.right || y >= client.bottom)
        return;
    if (keys == MK_LBUTTON) {
        turn_ += static_cast<float>(x - lastX_) * kDegreesPerPixel;
        tilt_ += static_cast<float>(lastY_ - y) * kDegreesPerPixel;
        Repaint();
    }
    lastX_ = x;
    lastY_ = y;
}

void Field3dView::OnWheel(KVW::Window*, int, int, int delta, UINT)
{
    zoom_ = static_cast<float>(static_cast<double>(zoom_) * (delta > 0 ? 1.2 : 0.8333333333333334));
    Repaint();
}

// ---------------------------------------------------------------------------
// Field3dScene

Field3dScene::Field3dScene(const CubeParams& cube, const Field3dResults& results, Field3dDisplay& display)
    : Field3dView(cube, display.showGrid), results_(results), display_(display)
{
}

Field3dScene::~Field3dScene() = default;

const SurfaceArrays& Field3dScene::SurfaceArraysOf(int32_t s)
{
    if (arraysOf_ != results_.serial || arrays_.size() != static_cast<size_t>(results_.surfaces.count)) {
        arrays_.clear();
        arrays_.resize(static_cast<size_t>(results_.surfaces.count));
        arraysOf_ = results_.serial;
        arrayBuilds_ = 0;
    }
    std::unique_ptr<SurfaceArrays>& a = arrays_[static_cast<size_t>(s)];
    if (!a) {
        const KVS::Array<SurfaceTriangle>& list = results_.surfaces.items[s];
        a = std::make_unique<SurfaceArrays>(TriangleSurfaceArrays(
            list.items, list.count, [](const SurfaceTriangle& t, int32_t k) -> const SurfaceVertex& {
                return k == 0 ? t.a : k == 1 ? t.b : t.c;
            }));
        ++arrayBuilds_;
    }
    return *a;
}

const CubeParams& Field3dScene::ShownCube() const noexcept { return results_.HasGrid() ? results_.grid : cube_; }

void Field3dScene::Render(int width, int height)
{
    // The geometry of the computed grid, coloured over the page's value range.
    CubeParams cube = ShownCube();
    cube.vmin = cube_.vmin;
    cube.vmax = cube_.vmax;
    DrawFrame(width, height, cube);
    const float step = 1.0f / static_cast<float>(cube.multiplier);
    if (display_.mode == Field3dMode::Volume && results_.HasGrid())
        DrawVolume(results_.values, cube, step, RgbOf(display_.colourMin), RgbOf(display_.colourMax));
    const int32_t count = results_.surfaces.count;
    auto surface = [&](int32_t s) {
        const Rgb front = s < static_cast<int32_t>(display_.levels.size())
                              ? RgbOf(display_.levels[static_cast<size_t>(s)].colour)
                              : RgbOf(display_.colourMax);
        const Rgb back = display_.oneSided ? RgbOf(display_.backColour) : front;
        const float f[3] = {front.r, front.g, front.b}, b[3] = {back.r, back.g, back.b};
        DrawSurfaceFaces(SurfaceArraysOf(s), f, b);
    };
    if (display_.mode == Field3dMode::Surfaces)
        for (int32_t s = 0; s < count; ++s)
            surface(s);
    if (display_.mode == Field3dMode::Level && display_.level >= 1 && display_.level <= count)
        surface(display_.level - 1);
}
