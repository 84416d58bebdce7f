/*
 * Turns the results of a field calculation into drawable triangles and renders them with
 * fixed-function OpenGL. Field3dResults owns the grids, the surfaces and any prepared drawing
 * arrays, and takes a new serial when its contents are replaced. The scene compares that serial
 * with the one its cached arrays were made for, so changed results drop the cache without a direct
 * call. Render first draws the frame, which sets projection, rotation and light, and then adds the
 * coloured box or the level surfaces according to the mode. The view keeps the angles and the zoom
 * that mouse and wheel change.
 */
#include "workspaces/volume/Field3dScene.h"

#include <GL/gl.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

constexpr float kDegreesPerPixel = 0.125f;
constexpr float kDegreesToRadians = 0.017453294f;
constexpr float kChannel = 0.003921569f; // 1 / 255

struct Vec3 {
    float x, y, z;
};

struct Rgb {
    float r, g, b;
};
Rgb RgbOf(COLORREF c)
{
    // A COLORREF holds red in its lowest byte: 0x000080FF gives red 1, green about 0.502 and blue
    // 0.
    return {static_cast<float>(c & 0xFF) * kChannel, static_cast<float>((c >> 8) & 0xFF) * kChannel,
            static_cast<float>((c >> 16) & 0xFF) * kChannel};
}

// The projection, the light and the box frame; the direction towards the
// viewer in model coordinates, also the normal of the lines.
Vec3 DrawFrame(int width, int height, float tilt, float turn, float zoom, bool showGrid, const CubeParams& cube)
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // GL clamps these to 1 and 0, which reverses the depth. Together with the swapped planes in
    // glOrtho below, eye z = 1 gets depth 0 and z = -1 gets depth 1, so points with the larger z
    // lie in front. The two settings have to change together.
    glDepthRange(1.0, -1.0);
    glClearDepth(1.0);
    glEnable(GL_CULL_FACE);
    // The model-view scale below changes the length of the normals too; this brings them back to
    // unit length before lighting.
    glEnable(GL_NORMALIZE);
    // Lets glColor set the material, which lighting would otherwise take from glMaterial.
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
    // GL applies these calls to a vertex in reverse: the box is centred on the origin, scaled,
    // turned about z and then tilted about x. Another order would make it rotate about a point
    // other than its centre.
    glRotatef(-tilt, 1, 0, 0);
    glRotatef(turn, 0, 0, 1);
    // Fits the largest extent to length 1 in a view 2 high, with x allowed the extra width of the
    // window. At aspect 1, a box of 10 by 10 by 5 cells gets k = 0.1 and spans -0.5 to 0.5 in x at
    // zoom 1.
    const float k = 1.0f / std::fmax(std::fmax(ex / a, ey), ez);
    glScalef(k, k, k);
    const float x0 = cube.x0, y0 = cube.y0, z0 = cube.z0;
    glTranslatef(-x0 - ex * 0.5f, -y0 - ey * 0.5f, -z0 - ez * 0.5f);

    const float t = tilt * kDegreesToRadians, u = turn * kDegreesToRadians;
    // This is the third row of the rotation times k, the model direction that ends up along eye z;
    // with tilt 0 it is (0, 0, k). Lines with this normal face the light at every angle and keep
    // an even brightness. It must follow any change to the rotations above.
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
        // The floor at z0 is grey, the wall at x1 bluish and the wall at y1 greenish.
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
    // The three edges that meet at (x1, y1, z0) are drawn even with the grid off. They run along
    // outer grid lines, and GL_LEQUAL lets the later yellow win at equal depth.
    glColor3f(1, 1, 0);
    line(x1, y0, z0, x1, y1, z0);
    line(x0, y1, z0, x1, y1, z0);
    line(x1, y1, z1, x1, y1, z0);
    glEnd();
    return n;
}

} // namespace

// Maps a value to its place in the range, limited to 0..1: 15 in 10..20 gives 0.5, and 25 gives 1.
float VolumeColourFraction(float v, float vmin, float vmax) noexcept
{
    const float t = (v - vmin) * (1.0f / (vmax - vmin));
    // Written as a negation so that NaN gives 0 as well, for example when v, vmin and vmax are all
    // equal and 0 is multiplied by infinity.
    if (!(t > 0.0f))
        return 0.0f;
    return t < 1.0f ? t : 1.0f;
}

// Builds the six outer faces of the grid; inner nodes are not drawn. The grid is indexed z, y, x,
// so d0 counts the nodes along z and d2 those along x. DrawnGridLines picks the node lines used on
// each axis, which limits the number of quads on fine grids.
SurfaceArrays VolumeArrays(const RowTable3D<float>& grid, float x0, float y0, float z0, float step)
{
    SurfaceArrays a;
    const int32_t n0 = grid.d0, n1 = grid.d1, n2 = grid.d2;
    // A row number combines z and y, so the product of the two counts has to fit int32_t. An
    // unusable grid gives empty arrays.
    if (!grid.tables || n0 < 1 || n1 < 1 || n2 < 1 || int64_t(n0) * n1 > INT32_MAX)
        return a;
    const std::vector<int32_t> is = DrawnGridLines(n2, kMaxDrawnCellsPerSide),
                               js = DrawnGridLines(n1, kMaxDrawnCellsPerSide),
                               ks = DrawnGridLines(n0, kMaxDrawnCellsPerSide);
    struct Node {
        int32_t i, j, k;
    };
    auto quad = [&](const Node (&q)[4]) {
        float p[4][3];
        int32_t row[4], col[4];
        for (int s = 0; s < 4; ++s) {
            p[s][0] = x0 + static_cast<float>(q[s].i) * step;
            p[s][1] = y0 + static_cast<float>(q[s].j) * step;
            p[s][2] = z0 + static_cast<float>(q[s].k) * step;
            // Packs z and y into one row number that VolumeValue takes apart again. With n1 = 21,
            // k = 2 and j = 5 give row 47.
            row[s] = q[s].k * n1 + q[s].j;
            col[s] = q[s].i;
        }
        AppendSplitQuad(a, p, row, col);
    };
    const int32_t k1 = n0 - 1, j1 = n1 - 1, i1 = n2 - 1;
    for (size_t b = 1; b < js.size(); ++b)
        for (size_t c = 1; c < is.size(); ++c) {
            const int32_t j = js[b], jp = js[b - 1], i = is[c], ip = is[c - 1];
            // In all six faces the corners run counter-clockwise as seen from outside, which GL
            // treats as the front by default. Changing the order of one quad would turn that face
            // inside out.
            quad({{ip, jp, 0}, {ip, j, 0}, {i, j, 0}, {i, jp, 0}});
            quad({{i, j, k1}, {ip, j, k1}, {ip, jp, k1}, {i, jp, k1}});
        }
    for (size_t b = 1; b < ks.size(); ++b)
        for (size_t c = 1; c < js.size(); ++c) {
            const int32_t k = ks[b], kp = ks[b - 1], j = js[c], jp = js[c - 1];
            quad({{0, jp, kp}, {0, jp, k}, {0, j, k}, {0, j, kp}});
            quad({{i1, j, k}, {i1, jp, k}, {i1, jp, kp}, {i1, j, kp}});
        }
    for (size_t b = 1; b < ks.size(); ++b)
        for (size_t c = 1; c < is.size(); ++c) {
            const int32_t k = ks[b], kp = ks[b - 1], i = is[c], ip = is[c - 1];
            quad({{i, 0, k}, {ip, 0, k}, {ip, 0, kp}, {i, 0, kp}});
            quad({{ip, j1, kp}, {ip, j1, k}, {i, j1, k}, {i, j1, kp}});
        }
    return a;
}

float VolumeValue(const RowTable3D<float>& grid, int32_t row, int32_t col) noexcept
{
    // Undoes the packing of VolumeArrays: with d1 = 21, row 47 is z index 47 / 21 = 2 and y index
    // 47 % 21 = 5. The indices are not checked.
    return grid.tables[row / grid.d1][row % grid.d1][col];
}

SurfaceArrays LevelSurfaceArrays(const KVS::Array<SurfaceTriangle>& list)
{
    // The callback picks corner k of a triangle: 0 is a, 1 is b and anything else is c.
    return TriangleSurfaceArrays(list.items, list.count, [](const SurfaceTriangle& t, int32_t k) -> const SurfaceVertex& {
        return k == 0 ? t.a : k == 1 ? t.b : t.c;
    });
}

// ---------------------------------------------------------------------------
// Field3dResults

namespace {

std::atomic<uint64_t> g_surfacesSerial{0};

// One counter serves all result objects, so two different contents do not share a number. Relaxed
// order is enough because just the uniqueness of the number matters, not the order of other memory
// accesses.
uint64_t NextSurfacesSerial() noexcept { return g_surfacesSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

} // namespace

// Frees what the object owns and renews the serial, so that the scene drops arrays built from the
// old contents. The grid parameters stay as they are.
void Field3dResults::Clear() noexcept
{
    FreeContainer(values);
    FreeContainer(gradients);
    FreeLevelSurfaces(surfaces);
    volumeArrays = SurfaceArrays{};
    surfaceArrays.clear();
    serial = NextSurfacesSerial();
}

// Moves everything over without copying the grids. `other` must be a different object, since Clear
// would free its tables first.
void Field3dResults::TakeFrom(Field3dResults& other) noexcept
{
    Clear();
    grid = other.grid;
    values = other.values;
    gradients = other.gradients;
    surfaces = other.surfaces;
    volumeArrays = std::move(other.volumeArrays);
    surfaceArrays = std::move(other.surfaceArrays);
    // The table pointers were copied as they are, so the source has to forget them or both objects
    // would free the same memory.
    other.values = {};
    other.gradients = {};
    other.surfaces = {};
    other.volumeArrays = SurfaceArrays{};
    other.surfaceArrays.clear();
    serial = NextSurfacesSerial();
    other.serial = NextSurfacesSerial();
}

void Field3dResults::TakeSurfaces(KVS::Array<KVS::Array<SurfaceTriangle>>& list) noexcept
{
    // An empty array list makes the scene build the drawing arrays on demand.
    std::vector<SurfaceArrays> none;
    TakeSurfaces(list, none);
}

void Field3dResults::TakeSurfaces(KVS::Array<KVS::Array<SurfaceTriangle>>& list,
                                  std::vector<SurfaceArrays>& arrays) noexcept
{
    FreeLevelSurfaces(surfaces);
    surfaces = list;
    list = {};
    surfaceArrays.clear();
    // Arrays are kept if there is exactly one per surface; otherwise they are dropped and the
    // scene builds its own. With 5 surfaces and 4 arrays, none are kept.
    if (arrays.size() == static_cast<size_t>(surfaces.count))
        surfaceArrays.swap(arrays);
    arrays.clear();
    serial = NextSurfacesSerial();
}

Array3D<float> Field3dResults::ValueView() const noexcept
{
    // The view borrows the tables, so it must not be used after Clear or TakeFrom has released
    // them.
    return Array3D<float>{values.tables, values.d0, values.d1, values.d2};
}

Array3D<Float3> Field3dResults::GradientView() const noexcept
{
    // The cast below reads the same memory as another type, which needs both types to agree in
    // size and alignment.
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

// The leading :: reaches the free function, which this member's name would otherwise hide.
void Field3dView::DrawFrame(int width, int height, const CubeParams& cube)
{
    ::DrawFrame(width, height, tilt_, turn_, zoom_, showGrid_, cube);
}

void Field3dView::OnMouse(KVW::Window*, int x, int y, DWORD keys)
{
    HWND self = GetHandle();
    // Windows sends wheel messages to the window with the focus, so zooming needs the focus here.
    if (GetFocus() != self)
        SetFocus(self);
    RECT client{};
    GetClientRect(self, &client);
    if (x < 0 || y < 0 || x >= client.right || y >= client.bottom)
        return;
    // An exact comparison: with Shift, Ctrl or another button held as well, the box does not turn.
    // A drag of 80 pixels turns it by 10 degrees, and moving up raises the tilt.
    if (keys == MK_LBUTTON) {
        turn_ += static_cast<float>(x - lastX_) * kDegreesPerPixel;
        tilt_ += static_cast<float>(lastY_ - y) * kDegreesPerPixel;
        Repaint();
    }
    // Stored on moves without a button too, so a drag starts from the current position and the box
    // does not jump.
    lastX_ = x;
    lastY_ = y;
}

void Field3dView::OnWheel(KVW::Window*, int, int, int delta, UINT)
{
    // The factors are reciprocal, so a step in and a step out lead back to the same zoom, up to
    // rounding. The sign of delta decides; its size has no effect.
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

// Brings the cache in line with the results and has to run before any cached array is used.
void Field3dScene::Follow()
{
    if (arraysOf_ == results_.serial && arrays_.size() == static_cast<size_t>(results_.surfaces.count))
        return;
    arrays_.clear();
    // Leaves one empty pointer per surface, to be filled when that surface is first drawn.
    arrays_.resize(static_cast<size_t>(results_.surfaces.count));
    volume_.reset();
    colours_ = Colours{};
    arraysOf_ = results_.serial;
    arrayBuilds_ = 0;
}

// Prefers arrays prepared together with the results and otherwise builds them on first use. s must
// lie between 0 and the surface count less one, and the reference holds until the results change.
const SurfaceArrays& Field3dScene::SurfaceArraysOf(int32_t s)
{
    Follow();
    if (results_.surfaceArrays.size() == static_cast<size_t>(results_.surfaces.count))
        return results_.surfaceArrays[static_cast<size_t>(s)];
    std::unique_ptr<SurfaceArrays>& a = arrays_[static_cast<size_t>(s)];
    if (!a) {
        a = std::make_unique<SurfaceArrays>(LevelSurfaceArrays(results_.surfaces.items[s]));
        ++arrayBuilds_;
    }
    return *a;
}

const SurfaceArrays& Field3dScene::Volume()
{
    Follow();
    if (!results_.volumeArrays.Empty())
        return results_.volumeArrays;
    if (!volume_) {
        // Uses the grid stored with the results, because the page's cube may have been edited
        // since the calculation.
        const CubeParams& g = results_.grid;
        volume_ = std::make_unique<SurfaceArrays>(
            VolumeArrays(results_.values, g.x0, g.y0, g.z0, 1.0f / static_cast<float>(g.multiplier)));
        ++arrayBuilds_;
    }
    return *volume_;
}

// Call this after Volume(), whose Follow discards colours that belong to earlier results. The
// colours are rebuilt when the value range, an end colour or the vertex count differs from the
// stored one, so turning or zooming reuses them.
const std::vector<float>& Field3dScene::VolumeColours(const SurfaceArrays& volume, const CubeParams& cube)
{
    Colours& c = colours_;
    if (c.made && c.vmin == cube.vmin && c.vmax == cube.vmax && c.lo == display_.colourMin &&
        c.hi == display_.colourMax && c.rgb.size() == volume.vertices.size() * 3)
        return c.rgb;
    const Rgb lo = RgbOf(display_.colourMin), hi = RgbOf(display_.colourMax);
    c.rgb = VertexColours(
        volume, [&](int32_t row, int32_t col) { return VolumeValue(results_.values, row, col); },
        [&](float v, float* out) {
            // Blends linearly between the end colours: t = 0.25 gives a quarter of the maximum
            // colour and three quarters of the minimum one.
            const float t = VolumeColourFraction(v, cube.vmin, cube.vmax);
            out[0] = hi.r * t + lo.r * (1 - t);
            out[1] = hi.g * t + lo.g * (1 - t);
            out[2] = hi.b * t + lo.b * (1 - t);
        });
    c.made = true;
    c.vmin = cube.vmin;
    c.vmax = cube.vmax;
    c.lo = display_.colourMin;
    c.hi = display_.colourMax;
    return c.rgb;
}

const CubeParams& Field3dScene::ShownCube() const noexcept { return results_.HasGrid() ? results_.grid : cube_; }

void Field3dScene::Render(int width, int height)
{
    // The geometry of the computed grid, coloured over the page's value range.
    CubeParams cube = ShownCube();
    // Taking the range from the page lets a change of vmin or vmax recolour the volume without a
    // new calculation.
    cube.vmin = cube_.vmin;
    cube.vmax = cube_.vmax;
    DrawFrame(width, height, cube);
    if (display_.mode == Field3dMode::Volume && results_.HasGrid()) {
        const SurfaceArrays& volume = Volume();
        const float grey[3] = {0.5f, 0.5f, 0.5f};
        DrawSurfaceFaces(volume, grey, grey, &VolumeColours(volume, cube));
    }
    const int32_t count = results_.surfaces.count;
    // A surface without a matching level takes the maximum colour, which also keeps the index
    // within display_.levels. Unless filling is one-sided, both sides get the same colour.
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
    // The level number counts from 1, so level 3 draws surface 2; a number outside 1..count draws
    // no surface.
    if (display_.mode == Field3dMode::Level && display_.level >= 1 && display_.level <= count)
        surface(display_.level - 1);
}
