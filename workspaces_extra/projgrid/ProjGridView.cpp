/*
 * Shows the grid in an OpenGL scene beside groups of controls whose check boxes write straight
 * into the scene's public fields. Mouse and wheel input changes angles, scales or a gathered pan
 * and asks for a repaint; the next Render reads the domain afresh, and Draw turns those values
 * into matrices and sends the lines as one GL_LINES batch. The domain is held by reference, so it
 * must outlive the scene and the groups. The display dialog works on copies and changes the
 * scene's decoration on acceptance.
 */
#include "workspaces_extra/projgrid/ProjGridView.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <memory>

#include "workspaces/scene/SceneCamera.h"
#include "workspaces_extra/box3d/BoxModel.h"

namespace ProjGrid {

namespace {

// A drag of 80 pixels turns the view by 10 degrees.
constexpr float kDegreesPerPixel = 0.125f;

// Red goes in the low byte, as COLORREF has it: Rgb(178, 128, 25) is 0x1980B2. The parts are not
// masked, so each must be within 0..255.
constexpr COLORREF Rgb(int r, int g, int b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }

} // namespace

// ---------------------------------------------------------------------------
// ProjGridScene

ProjGridScene::ProjGridScene(const ProjGridDomain& domain)
    : GlScene(-60, -60, 2, 2, 2, 2), domain_(domain),
      cube_(true, u"Координатный куб", KVW::CheckBoxPreset::Toggle60x24),
      sceneGroup_(u"Сцена", 2, 2, 2, 2, 3, {&cube_})
{
    decoration.cageColor = Rgb(0, 0, 0);
    decoration.frontFieldColor = Rgb(178, 128, 25);
    decoration.backFieldColor = Rgb(128, 128, 128);
    decoration.levelStartColor = Rgb(0, 0, 128);
    decoration.levelEndColor = Rgb(255, 255, 0);
    cube_.SetChangeHandler(KVS::Closure::CreateMember(this, &ProjGridScene::OnCube));
}

ProjGridScene::~ProjGridScene() = default;

LRESULT ProjGridScene::Handle(KVW::Window* window, KVW::Message* m)
{
    switch (m->msg) {
    case WM_MOUSEMOVE:
        return MouseHandler::Dispatch(this, this, m);
    case WM_MOUSEWHEEL:
        return WheelHandler::Dispatch(this, this, m);
    default:
        return GlScene::Handle(window, m);
    }
}

void ProjGridScene::Render(int, int)
{
    // Draw reports the direction to its caller; a paint has no further use for it.
    float direction[3];
    Draw(tilt, turn, BoxOf(domain_), direction);
}

void ProjGridScene::Draw(float tiltAngle, float turnAngle, const GridBox& box, float (&direction)[3])
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // The projection below is a plain scaling that does not flip z, so a larger eye z is nearer to
    // the viewer. The swapped range gives the nearest point depth 0, which lets it pass GL_LEQUAL
    // against the cleared 1.0.
    glDepthRange(1.0, 0.0);
    glClearDepth(1.0);
    glEnable(GL_CULL_FACE);
    // The model matrix scales, which would otherwise change the length of normals and with it the
    // brightness.
    glEnable(GL_NORMALIZE);
    // Lets glColor set the material, since lighting would otherwise ignore it.
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const GLfloat ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const float width = box.maxX - box.minX, height = box.maxY - box.minY, depth = box.maxZ - box.minZ;
    const float larger = std::max(width, height);
    // The longer side is drawn with length 1: a box of 100 by 50 gets f = 0.01 and appears as 1 by
    // 0.5. A box without extent keeps the factor 1.
    const float f = larger > 0.0f ? 1.0f / larger : 1.0f;
    // heightScale divides, so a value of 2 draws the box half as high.
    const float h = depth > 0.0f ? 1.0f / (depth * heightScale) : 1.0f;
    // The box keeps its proportions in a window of any shape.
    GLint frame[4] = {};
    glGetIntegerv(GL_VIEWPORT, frame);
    const Box3D::ViewAspectScale aspect = Box3D::AspectOfView(frame[2], frame[3]);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(scale * float(aspect.sx), scale * float(aspect.sy), scale);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // OpenGL applies the last matrix call to a vertex first: the translation further down, then
    // the scaling, the turn about z and the tilt about x.
    glRotatef(-tiltAngle, 1.0f, 0.0f, 0.0f);
    glRotatef(turnAngle, 0.0f, 0.0f, 1.0f);
    glScalef(f, f, h);
    // Has to receive the same angles and factors as the matrix calls above, or the normal set
    // below no longer fits the view.
    ViewDirection(tiltAngle, turnAngle, f, h, direction);

    // Pixels become a model-space shift here, while the matrices hold the current rotation and
    // scale but not yet the translation.
    if (panX != 0 || panY != 0) {
        GLint viewport[4];
        GLdouble model[16], projection[16];
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetDoublev(GL_MODELVIEW_MATRIX, model);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        GLdouble a[3] = {}, b[3] = {};
        // The difference of two unprojected window points is used, so any constant offset cancels
        // and only the shift for panX, panY pixels remains.
        if (gluUnProject(0.0, 0.0, 0.0, model, projection, viewport, &a[0], &a[1], &a[2]) == GL_TRUE &&
            gluUnProject(panX, panY, 0.0, model, projection, viewport, &b[0], &b[1], &b[2]) == GL_TRUE)
            for (int k = 0; k < 3; ++k)
                modelPan[k] += static_cast<float>(b[k] - a[k]);
        // Cleared so that the next paint does not add the same movement again.
        panX = panY = 0;
    }
    // The box's middle at the origin, so a domain away from (0, 0) is seen
    // as well as one that starts there.
    glTranslatef(modelPan[0] - (box.minX + 0.5f * width), modelPan[1] - (box.minY + 0.5f * height),
                 modelPan[2] - (box.minZ + 0.5f * depth));

    // One normal serves all the lines. The normal transformation carries this direction back onto
    // the eye's z axis, where GL_LIGHT0 shines from by default, so the brightness stays the same
    // at every angle.
    glNormal3fv(direction);
    glBegin(GL_LINES);
    glColor3f(0.5f, 0.5f, 0.5f);
    for (const GridSegment& s : GridLines(domain_)) {
        glVertex3d(s.from.x, s.from.y, box.minZ);
        glVertex3d(s.to.x, s.to.y, box.minZ);
    }
    glColor3f(1.0f, 1.0f, 0.0f);
    const float floor[5][2] = {
        {box.minX, box.minY}, {box.maxX, box.minY}, {box.maxX, box.maxY}, {box.minX, box.maxY}, {box.minX, box.minY}};
    // The fifth corner repeats the first, so the pair k, k + 1 also closes the outline.
    for (int k = 0; k < 4; ++k) {
        glVertex3f(floor[k][0], floor[k][1], box.minZ);
        glVertex3f(floor[k + 1][0], floor[k + 1][1], box.minZ);
    }
    // The one upright edge, at the corner of the largest x and y, still in the floor's yellow.
    glVertex3f(box.maxX, box.maxY, box.minZ);
    glVertex3f(box.maxX, box.maxY, box.maxZ);
    // Called between glBegin and glEnd, so it may issue vertices and colours but no matrix or
    // state changes.
    if (cubeShown)
        DrawCubeWalls(box);
    glEnd();
}

void ProjGridScene::DrawCubeWalls(const GridBox& box)
{
    // The field scenes' cube over cells of one unit, stretched onto the box;
    // its floor grid and corner marker are left out, since the grid and the
    // box's floor stand there.
    const int32_t columns = std::max(domain_.columns, 1), rows = std::max(domain_.rows, 1);
    SceneCamera camera;
    camera.showCube = true;
    const SceneBox cells{0.0f, 0.0f, box.minZ, static_cast<float>(columns), static_cast<float>(rows), box.maxZ};
    // Cell units to box units, for x and y alone as z is already in the box's range. With 50
    // columns over x from 200 to 300 the factor is 2, and cell 10 lands at 220.
    const float sx = (box.maxX - box.minX) / static_cast<float>(columns);
    const float sy = (box.maxY - box.minY) / static_cast<float>(rows);
    for (const CubeLine& line : CoordinateCubeLines(camera, cells, PackSceneCells(columns, rows), 1.0f)) {
        // An exact comparison: it relies on floor lines carrying box.minZ unchanged.
        const bool floor = line.from[2] == box.minZ && line.to[2] == box.minZ;
        // The marker is told apart by its pure yellow alone, so a wall line in that colour would
        // be dropped too.
        const bool marker = line.color[0] == 1.0f && line.color[1] == 1.0f && line.color[2] == 0.0f;
        if (floor || marker)
            continue;
        glColor3fv(line.color);
        glVertex3f(box.minX + line.from[0] * sx, box.minY + line.from[1] * sy, line.from[2]);
        glVertex3f(box.minX + line.to[0] * sx, box.minY + line.to[1] * sy, line.to[2]);
    }
}

void ProjGridScene::OnMouse(KVW::Window*, int x, int y, DWORD keys)
{
    HWND self = GetHandle();
    // Windows sends wheel messages to the window with the focus, so the scene takes it as soon as
    // the mouse moves over it.
    if (GetFocus() != self)
        SetFocus(self);
    RECT client{};
    GetClientRect(self, &client);
    // Outside the client area the last position is kept, and the next move inside is measured from
    // it.
    if (x < 0 || y < 0 || x >= client.right || y >= client.bottom)
        return;
    // The key state is compared as a whole: the left button alone turns, Shift alone pans, and
    // both together do neither.
    if (keys == MK_LBUTTON) {
        turn += static_cast<float>(x - lastX_) * kDegreesPerPixel;
        tilt += static_cast<float>(lastY_ - y) * kDegreesPerPixel;
        InvalidateIfVisible();
    } else if (keys == MK_SHIFT) {
        panX += x - lastX_;
        // Window y grows downwards and OpenGL's upwards, hence the reversed difference.
        panY += lastY_ - y;
        InvalidateIfVisible();
    }
    // Updated on moves without a key as well, so a drag starts from the current position and does
    // not jump.
    lastX_ = x;
    lastY_ = y;
}

void ProjGridScene::OnWheel(KVW::Window*, int, int, int delta, UINT keys)
{
    // Each message is one step whatever the size of delta, and a step up followed by a step down
    // restores the value apart from rounding.
    const double factor = delta > 0 ? 1.2 : 1.0 / 1.2;
    float& value = (keys & MK_SHIFT) ? heightScale : scale;
    value = static_cast<float>(value * factor);
    InvalidateIfVisible();
}

void ProjGridScene::OnCube(KVW::CheckBox* box)
{
    ToggleShown(*box, cubeShown);
    InvalidateIfVisible();
}

void ToggleShown(KVW::CheckBox& box, bool& flag)
{
    // The flag is copied from the box, not flipped by itself, so the two agree afterwards even if
    // they differed before.
    box.SetState(!box.State());
    box.SetCheck(box.State());
    flag = box.State();
}

// ---------------------------------------------------------------------------
// ProjGridDisplayDialog

ProjGridDisplayDialog::ProjGridDisplayDialog(const float (&range)[2], const FieldDecoration& decoration)
    : relief_(range, decoration), root_(40, 40, 40, 40, 9,
                                        {&relief_.WireframePage(), &relief_.FaceFillPage(), &relief_.LevelsPage(),
                                         KVW::RowBreak(), &cancel_, &accept_})
{
}

bool ProjGridDisplayDialog::OnInitDialog(KVW::Window*)
{
    // Comes before the captions, which are set through the pages' window handles.
    root_.OnInit(this);
    // The pages are those of every relief dialog; here they carry the
    // captions of this workspace.
    SetWindowTextW(relief_.FaceFillPage().GetHandle(), u"Сплошная заливка");
    SetWindowTextW(relief_.LevelsPage().GetHandle(), u"Уровни заливки");
    return true;
}

void ProjGridDisplayDialog::OnOK()
{
    // The layout is closed before the base class handles the button; OnCancel keeps the same
    // order.
    root_.OnClose(this);
    Dialog::OnOK();
}

void ProjGridDisplayDialog::OnCancel()
{
    root_.OnClose(this);
    Dialog::OnCancel();
}

bool ProjGridDisplayDialog::Open(KVW::Window* owner, const float (&range)[2], FieldDecoration& decoration)
{
    auto dialog = std::make_unique<ProjGridDisplayDialog>(range, decoration);
    if (!dialog->RunModal(u"Параметры отображения поверхности", owner))
        return false;
    // The dialog object outlives its modal run, so the pages can still be read here; after a
    // cancel the decoration stays untouched.
    dialog->Pages().WriteBack(decoration);
    return true;
}

// ---------------------------------------------------------------------------
// ProjGridModelGroup

ProjGridModelGroup::ProjGridModelGroup(ProjGridScene& scene, const ProjGridDomain& domain)
    : GroupBox(u"Модель", 2, 2, 2, 2, 3, {&wireframe_, &surface_, &levels_, &decoration_, &export_}), scene_(scene),
      domain_(domain), wireframe_(scene.showWireframe, u"Каркас", KVW::CheckBoxPreset::Toggle60x12),
      surface_(scene.showSurface, u"Поверхность", KVW::CheckBoxPreset::Toggle60x12),
      levels_(scene.showLevels, u"Уровни поверхности", KVW::CheckBoxPreset::Toggle60x24),
      decoration_(u"Оформление", KVW::Sized(60, 24, 2)),
      // Nothing is computed that could be exported: shown disabled.
      export_(u"Экспорт", KVW::Sized(60, 24, 2), false, true)
{
    wireframe_.SetChangeHandler(KVS::Closure::CreateMember(this, &ProjGridModelGroup::OnWireframe));
    surface_.SetChangeHandler(KVS::Closure::CreateMember(this, &ProjGridModelGroup::OnSurfaceOrLevels));
    levels_.SetChangeHandler(KVS::Closure::CreateMember(this, &ProjGridModelGroup::OnSurfaceOrLevels));
    decoration_.SetClickHandler(KVS::Closure::CreateMember(this, &ProjGridModelGroup::OnDecoration));
}

void ProjGridModelGroup::OnWireframe(KVW::CheckBox* box)
{
    ToggleShown(*box, scene_.showWireframe);
    scene_.Repaint();
}

// Either box flips both. Exactly one stays on because the scene starts with the surface shown and
// the levels hidden; if both started alike, they would go on and off together.
void ProjGridModelGroup::OnSurfaceOrLevels(KVW::CheckBox*)
{
    ToggleShown(surface_, scene_.showSurface);
    ToggleShown(levels_, scene_.showLevels);
    scene_.Repaint();
}

void ProjGridModelGroup::OnDecoration(KVW::Dialog* owner)
{
    // Read at each click, so the dialog opens with the domain's current value range.
    const float range[2] = {domain_.valueMin, domain_.valueMax};
    if (ProjGridDisplayDialog::Open(owner, range, scene_.decoration))
        scene_.Repaint();
}

// ---------------------------------------------------------------------------
// ProjGridDataGroup

ProjGridDataGroup::ProjGridDataGroup(ProjGridScene& scene)
    : GroupBox(u"Данные", 2, 2, 2, 2, 3, {&boxes_[0], &boxes_[1], &boxes_[2], &boxes_[3], &boxes_[4]}), scene_(scene),
      boxes_{{scene.showValues, u"Значения", KVW::CheckBoxPreset::Toggle60x12},
             {scene.showNormals, u"Нормали", KVW::CheckBoxPreset::Toggle60x12},
             {scene.showIntegrals, u"Интегралы", KVW::CheckBoxPreset::Toggle60x12},
             {scene.showIntervals, u"Интервалы", KVW::CheckBoxPreset::Toggle60x12},
             {scene.showLimits, u"Ограничения", KVW::CheckBoxPreset::Toggle60x12}}
{
    for (KVW::CheckBox& box : boxes_)
        box.SetChangeHandler(KVS::Closure::CreateMember(this, &ProjGridDataGroup::OnBox));
}

// The order must match that of boxes_ in the constructor, or a box would switch another's option.
// k must be within 0..4; it is not checked.
bool& ProjGridDataGroup::FlagOf(int32_t k) noexcept
{
    bool* const flags[5] = {&scene_.showValues, &scene_.showNormals, &scene_.showIntegrals, &scene_.showIntervals,
                            &scene_.showLimits};
    return *flags[k];
}

void ProjGridDataGroup::OnBox(KVW::CheckBox* box)
{
    // The five boxes share this handler, so the sender is found by its address.
    for (int32_t k = 0; k < 5; ++k)
        if (box == &boxes_[k])
            ToggleShown(*box, FlagOf(k));
    scene_.Repaint();
}

// ---------------------------------------------------------------------------
// ProjGridViewPage

ProjGridViewPage::ProjGridViewPage(const ProjGridDomain& domain)
    : TableLayout(2, 2, 2, 2, 9, {&scene_.SceneGroup(), &model_, &data_, &filler_, KVW::RowBreak(), &scene_}),
      scene_(domain), model_(scene_, domain), data_(scene_)
{
}

ProjGridViewPage::~ProjGridViewPage() = default;

} // namespace ProjGrid
