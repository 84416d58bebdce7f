#include "workspaces/package/PackageScene.h"

#include <GL/gl.h>

#include "workspaces/display/ReliefDisplay.h"
#include "workspaces/scene/CoordinateCube.h"
#include "workspaces/scene/SceneField.h"
#include "workspaces/scene/SurfaceDrawing.h"
#include "workspaces/shell/WorkspaceShell.h"

namespace Package {

namespace {

constexpr float kChannel = 1.0f / 255.0f;
constexpr Rgba kGrey = {0.3f, 0.3f, 0.3f, 1.0f};
constexpr Rgba kDarkRed = {0.54f, 0.0f, 0.0f, 1.0f};

void ColourOf(COLORREF c, Rgba& out) noexcept
{
    out[0] = static_cast<float>(c & 0xFF) * kChannel;
    out[1] = static_cast<float>((c >> 8) & 0xFF) * kChannel;
    out[2] = static_cast<float>((c >> 16) & 0xFF) * kChannel;
    out[3] = 1.0f;
}

void Sub(const float (&a)[3], const float (&b)[3], float (&out)[3]) noexcept
{
    for (int k = 0; k < 3; ++k)
        out[k] = a[k] - b[k];
}

float Dot(const float (&a)[3]) noexcept { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }

// (b - a) x (c - a), not normalised.
void FaceNormal(const float (&a)[3], const float (&b)[3], const float (&c)[3], float (&n)[3]) noexcept
{
    float u[3], v[3];
    Sub(b, a, u);
    Sub(c, a, v);
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
}

void Vertex(const SurfaceNodeT<float>& v, float sign) noexcept
{
    glNormal3f(sign * v.nx, sign * v.ny, sign * v.nz);
    glVertex3f(v.x, v.y, v.z);
}

// The triangle in front, then its reverse with negated normals behind.
void TwoSidedTriangle(const Triangle& t, const Rgba& front, const Rgba& back) noexcept
{
    glColor3f(front[0], front[1], front[2]);
    Vertex(t.corner[0], 1.0f);
    Vertex(t.corner[1], 1.0f);
    Vertex(t.corner[2], 1.0f);
    glColor3f(back[0], back[1], back[2]);
    Vertex(t.corner[0], -1.0f);
    Vertex(t.corner[2], -1.0f);
    Vertex(t.corner[1], -1.0f);
}

// A triangle whose corners all lie below `from` or all above `to` cannot
// reach the band.
bool Reaches(const Triangle& t, float from, float to) noexcept
{
    bool below = true, above = true;
    for (const SurfaceNodeT<float>& v : t.corner) {
        below = below && v.z < from;
        above = above && v.z > to;
    }
    return !below && !above;
}

void DrawMesh(const SurfaceMesh& mesh, const Rgba& front, const Rgba& back, const FillLevel* band) noexcept
{
    if (!mesh.items || mesh.count <= 0)
        return;
    glBegin(GL_TRIANGLES);
    for (const Triangle& t : mesh)
        if (!band || Reaches(t, band->from, band->to))
            TwoSidedTriangle(t, front, back);
    glEnd();
}

void Quad(const Cell& c, int a, int b, int d, int e, const Rgba& front, const Rgba& back) noexcept
{
    DrawTwoSidedQuad(c.vertices[a], c.vertices[b], c.vertices[d], c.vertices[e], front, back);
}

// The side faces of a cell as quads, and the byte of the cell's rift marks
// that says a rift runs along the face.
enum Side { LowQ, LowP, HighP, HighQ };
constexpr int kSideQuad[4][4] = {{0, 5, 4, 1}, {0, 3, 6, 5}, {7, 2, 1, 4}, {7, 6, 3, 2}};
constexpr int kSideMark[4] = {1, 2, 3, 4};

void SideFace(const Cell& c, Side s, const Rgba& front, const Rgba& back) noexcept
{
    Quad(c, kSideQuad[s][0], kSideQuad[s][1], kSideQuad[s][2], kSideQuad[s][3], front, back);
}

} // namespace

void DrawTwoSidedQuad(const float (&p0)[3], const float (&p1)[3], const float (&p2)[3], const float (&p3)[3],
                      const Rgba& front, const Rgba& back)
{
    const float* t[2][3];
    float n[2][3];
    float d02[3], d13[3];
    Sub(p2, p0, d02);
    Sub(p3, p1, d13);
    if (Dot(d02) >= Dot(d13)) {
        t[0][0] = p1, t[0][1] = p2, t[0][2] = p3;
        t[1][0] = p3, t[1][1] = p0, t[1][2] = p1;
        FaceNormal(p1, p2, p3, n[0]);
        FaceNormal(p3, p0, p1, n[1]);
    } else {
        t[0][0] = p0, t[0][1] = p1, t[0][2] = p2;
        t[1][0] = p2, t[1][1] = p3, t[1][2] = p0;
        FaceNormal(p0, p1, p2, n[0]);
        FaceNormal(p2, p3, p0, n[1]);
    }
    glBegin(GL_TRIANGLES);
    if (front[3] == 1.0f) {
        glColor3f(front[0], front[1], front[2]);
        for (int k = 0; k < 2; ++k) {
            glNormal3f(n[k][0], n[k][1], n[k][2]);
            for (int v = 0; v < 3; ++v)
                glVertex3fv(t[k][v]);
        }
    }
    if (back[3] == 1.0f) {
        glColor3f(back[0], back[1], back[2]);
        for (int k = 0; k < 2; ++k) {
            glNormal3f(-n[k][0], -n[k][1], -n[k][2]);
            glVertex3fv(t[k][0]);
            glVertex3fv(t[k][2]);
            glVertex3fv(t[k][1]);
        }
    }
    glEnd();
}

void DrawInterlayerVolume(const CellGrid& grid, const Rgba& front, const Rgba& back)
{
    const int32_t L = grid.d0, nI = grid.d1, nJ = grid.d2;
    if (!grid.tables || L <= 0 || nI <= 0 || nJ <= 0)
        return;
    Cell*** c = grid.tables;
    for (int32_t p = 0; p < nI; ++p)
        for (int32_t q = 0; q < nJ; ++q) {
            Quad(c[0][p][q], 0, 1, 2, 3, front, back);
            Quad(c[L - 1][p][q], 7, 4, 5, 6, front, back);
        }
    for (int32_t l = 0; l < L; ++l)
        for (int32_t p = 0; p < nI; ++p) {
            SideFace(c[l][p][0], LowQ, kGrey, kGrey);
            SideFace(c[l][p][nJ - 1], HighQ, kGrey, kGrey);
        }
    for (int32_t l = 0; l < L; ++l)
        for (int32_t q = 0; q < nJ; ++q) {
            SideFace(c[l][0][q], LowP, kGrey, kGrey);
            SideFace(c[l][nI - 1][q], HighP, kGrey, kGrey);
        }
    for (int32_t l = 0; l < L; ++l)
        for (int32_t p = 0; p < nI; ++p)
            for (int32_t q = 0; q < nJ; ++q) {
                const Cell& cell = c[l][p][q];
                for (Side s : {LowQ, LowP, HighP, HighQ})
                    if (cell.marks[kSideMark[s]])
                        SideFace(cell, s, kDarkRed, kGrey);
            }
}

// ---------------------------------------------------------------------------
// PackageScene

PackageScene::PackageScene(const CellsInfo& cells, FieldDecoration& decoration, const PackageResults& results)
    : FieldScene(&cells, -60, -60, 2, 2, 2, 2), cells_(cells), decoration_(decoration), results_(results)
{
}

PackageScene::~PackageScene()
{
    if (tool_) {
        Unlink(tool_);
        delete tool_;
    }
}

void PackageScene::Repaint() { InvalidateIfVisible(); }

void PackageScene::Render(int width, int height)
{
    if (tool_) {
        tool_->Render(width, height);
        return;
    }
    const SceneField f = SceneFieldOf(results_.Empty() ? cells_ : results_.cells);
    SceneViewFrame frame{};
    Draw(&frame, width, height, Camera().tilt, Camera().azimuth, f.box, f.cells, f.step);
}

void PackageScene::Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
                        uint64_t cells, float step)
{
    DrawCoordinateCube(Camera(), frame, width, height, tilt, azimuth, box, cells, step);
    Rgba front, back;
    ColourOf(decoration_.frontFieldColor, front);
    ColourOf(decoration_.backFieldColor, back);
    const KVS::Array<SurfaceMesh>& meshes = results_.meshes;
    const KVS::Array<CellGrid>& grids = results_.grids;
    if (showSurface) {
        if (grids.count > 0) {
            for (const CellGrid& g : grids)
                DrawInterlayerVolume(g, front, back);
        } else {
            for (const SurfaceMesh& m : meshes)
                DrawMesh(m, front, back, nullptr);
        }
    }
    if (showLevels && meshes.count > 0) {
        for (const FillLevel& level : decoration_.fillLevels) {
            ClipToBand(level.from, level.to);
            Rgba colour;
            ColourOf(level.colour, colour);
            for (const SurfaceMesh& m : meshes)
                DrawMesh(m, colour, back, &level);
            EndBandClip();
        }
    }
}

// ---------------------------------------------------------------------------
// PackageViewOptions

PackageViewOptions::PackageViewOptions(PackageScene& scene, const CellsInfo& cells, FieldDecoration& decoration)
    : GroupBox(u"Модель", 2, 2, 2, 2, 3, {&wireframe_, &surface_, &levels_, &design_, &export_}), scene_(scene),
      cells_(cells), decoration_(decoration),
      wireframe_(scene.showWireframe, u"Каркас", KVW::Sized(80, 12, 2), WS_DISABLED),
      surface_(scene.showSurface, u"Поверхность", KVW::Sized(80, 24, 2)),
      levels_(scene.showLevels, u"Уровни поверхности", KVW::Sized(80, 24, 2)),
      design_(u"Оформление", KVW::Sized(80, 12, 2)), export_(u"Экспорт", KVW::Sized(80, 24, 2), false, true)
{
    wireframe_.SetChangeHandler(KVS::Closure::CreateMember(this, &PackageViewOptions::OnWireframe));
    surface_.SetChangeHandler(KVS::Closure::CreateMember(this, &PackageViewOptions::OnSurface));
    levels_.SetChangeHandler(KVS::Closure::CreateMember(this, &PackageViewOptions::OnLevels));
    design_.SetClickHandler(KVS::Closure::CreateMember(this, &PackageViewOptions::OnDesign));
}

void PackageViewOptions::OnWireframe(KVW::CheckBox* box)
{
    ShowCheck(wireframe_, !wireframe_.State());
    scene_.showWireframe = wireframe_.State();
    scene_.Repaint();
}

void PackageViewOptions::OnSurface(KVW::CheckBox*)
{
    if (scene_.showSurface)
        return;
    ShowCheck(surface_, true);
    scene_.showSurface = true;
    if (scene_.showLevels) {
        ShowCheck(levels_, false);
        scene_.showLevels = false;
    }
    scene_.Repaint();
}

void PackageViewOptions::OnLevels(KVW::CheckBox*)
{
    if (scene_.showLevels)
        return;
    if (scene_.showSurface) {
        ShowCheck(surface_, false);
        scene_.showSurface = false;
    }
    ShowCheck(levels_, true);
    scene_.showLevels = true;
    scene_.Repaint();
}

void PackageViewOptions::OnDesign(KVW::Dialog* owner)
{
    const float range[2] = {cells_.minValue, cells_.maxValue};
    if (ReliefDisplayDialog::Open(owner, u"Параметры отображения поверхности",
                                  ReliefDisplayDialog::Arrangement::kPageRow, range, decoration_))
        scene_.Repaint();
}

// ---------------------------------------------------------------------------
// PackageScenePage

PackageScenePage::PackageScenePage(const CellsInfo& cells, FieldDecoration& decoration)
    : TableLayout(2, 2, 2, 2, 9, {&sceneGroup_, &options_, &filler_, KVW::RowBreak(), &scene_}),
      scene_(cells, decoration, results_), sceneGroup_(u"Сцена", 2, 2, 2, 2, 3, {&scene_.CubeCheckBox()}),
      options_(scene_, cells, decoration)
{
}

PackageScenePage::~PackageScenePage() = default;

} // namespace Package
