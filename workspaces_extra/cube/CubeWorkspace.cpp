/*
 * Runs the cube workspace, from its buttons and panels through the calculation to the OpenGL
 * picture. OnCalculate copies the panel values into CubeSettings, turns them with the box, grid,
 * faults and layers into a job input, and moves the finished CubeResults into the view page. The
 * scene keeps references to those results and to the grid, and a pointer to the layer list, so a
 * repaint is enough to show new data. The drawing tools switch to the view page, and an accepted
 * area outline is added to the layer list. Objects handed out by reference or pointer have to live
 * as long as the scene.
 */
#include "workspaces_extra/cube/CubeWorkspace.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "base/Exceptions.h"
#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "project/TemplateStore.h"
#include "workspaces/pages/Fields.h"
#include "workspaces_extra/cube/CubeRun.h"
#include "workspaces_extra/box3d/LinkCommandPanel.h"

namespace Cube {

using Box3D::kCalculateLink;
using Box3D::kViewCheck;

namespace {

class CubeCommandPanel final : public Box3D::LinkCommandPanel {
public:
    // The three links stand in the order of the pages given to WorkspaceWindow, so the index 2
    // used with SelectPage is the view page.
    CubeCommandPanel()
        : LinkCommandPanel({{u"Параметры куба", KVW::Sized(60, 30, 2, true), false},
                            {u"Параметры сплайна", KVW::Sized(60, 30, 2, true), false},
                            {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                           kCalculateLink, Box3D::kSaveLink, KVW::Sized(100, 30, 2, true))
    {
    }
};

// The normal goes first because glVertex3f takes the normal that is current at the moment of the
// call.
void Vertex(const InProcess::DisplayVertex& v)
{
    glNormal3f(v.nx, v.ny, v.nz);
    glVertex3f(v.x, v.y, v.z);
}

} // namespace

// ---------------------------------------------------------------------------
// CubeSceneWindow

CubeSceneWindow::CubeSceneWindow(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                                 const Box3D::GridDomain& grid, const CubeResults& results)
    : SceneWindow(faults, domain, results.space), grid_(grid), cube_(results)
{
}

// Needs areaLayers to be set, which Render checks. Expects lighting on and culling off, and leaves
// both that way on either path through the loop.
void CubeSceneWindow::DrawAreaLimits()
{
    // Every area's triangles at the height of its limit, green on the side
    // its limit holds the surface to (up for an upper limit) and red on the
    // other; the colours are given beyond 1 so that the lit faces saturate.
    for (const ZLayerRef& entry : *areaLayers) {
        // As gives null for a layer of another kind, so point layers are passed over here.
        const NamedPolyline* area = entry.As<NamedPolyline>();
        if (!area || area->rings.empty())
            continue;
        const NamedPolyline& l = *area;
        std::vector<InProcess::LimitTriangle> triangles;
        try {
            triangles = AreaLimitTriangles(Domain(), l.rings, l.upper);
        } catch (const KVS::Exception&) {
            // Rings that cannot be triangulated: only their outline, in the
            // red of the back; the calculation reports them.
            glDisable(GL_LIGHTING);
            glColor3f(1.0f, 0.0f, 0.0f);
            // Plain lines carry no normals, hence the lighting is off around them. GL_LINE_LOOP
            // joins the last point to the first, so the rings need not repeat their start.
            for (const Ring& r : l.rings) {
                glBegin(GL_LINE_LOOP);
                for (const RingPoint& p : r)
                    glVertex3f(p.x, p.y, l.value);
                glEnd();
            }
            glEnable(GL_LIGHTING);
            continue;
        }
        const float z = l.value;
        // Both sides lie in one plane: only the one facing the viewer is drawn.
        glEnable(GL_CULL_FACE);
        glBegin(GL_TRIANGLES);
        for (const InProcess::LimitTriangle& t : triangles) {
            // The sign of the cross product tells which way the triangle winds as seen from above.
            // For (0,0), (1,0), (0,1) it is 1*1 - 0*0 = 1, so the normal points up; with the last
            // two points swapped it is -1 and the normal points down. The green side therefore
            // follows the order in which AreaLimitTriangles returns the corners.
            const float ax = t.p[1].x - t.p[0].x, ay = t.p[1].y - t.p[0].y;
            const float bx = t.p[2].x - t.p[0].x, by = t.p[2].y - t.p[0].y;
            const float nz = ax * by - ay * bx > 0.0f ? 1.0f : -1.0f;
            glColor3f(0.0f, 5.0f, 0.0f);
            glNormal3f(0.0f, 0.0f, nz);
            for (int k = 0; k < 3; ++k)
                glVertex3f(t.p[k].x, t.p[k].y, z);
            glColor3f(5.0f, 0.0f, 0.0f);
            glNormal3f(0.0f, 0.0f, -nz);
            // Counts 2, 1, 0: the reversed winding makes this the opposite face for the culling,
            // and its normal is negated to match.
            for (int k = 3; k-- > 0;)
                glVertex3f(t.p[k].x, t.p[k].y, z);
        }
        glEnd();
        glDisable(GL_CULL_FACE);
    }
}

// The base draws first and leaves the model view that everything below relies on. Each block
// afterwards sets the state it needs and returns to lighting on and culling off, so that blocks
// can be skipped or reordered without affecting each other's state.
void CubeSceneWindow::Render(int width, int height)
{
    SceneWindow::Render(width, height);
    // A running tool draws the box from its own angles; without a box there
    // is no model view to draw in. Otherwise the base leaves the box's in place.
    if (PickRunning() || Box3D::BoxProblem(Domain()))
        return;
    DrawGridOutline(grid_);
    glDisable(GL_CULL_FACE);
    if (areaLayers)
        DrawAreaLimits();
    if (!cube_.sticks.empty()) {
        // A line between the stick's ends, each end a white point.
        glDisable(GL_LIGHTING);
        // The colour is set once per batch, since OpenGL keeps it for all following vertices.
        // Lines and points need separate glBegin blocks, which is why the sticks are walked twice.
        glColor3f(1.0f, 0.5f, 0.5f);
        glBegin(GL_LINES);
        for (const ValueStick& s : cube_.sticks) {
            glVertex3f(s.x0, s.y0, s.z0);
            glVertex3f(s.x1, s.y1, s.z1);
        }
        glEnd();
        glColor3f(1.0f, 1.0f, 1.0f);
        glPointSize(4.0f);
        glBegin(GL_POINTS);
        for (const ValueStick& s : cube_.sticks) {
            glVertex3f(s.x0, s.y0, s.z0);
            glVertex3f(s.x1, s.y1, s.z1);
        }
        glEnd();
        glEnable(GL_LIGHTING);
    }
    if (showTriangleSurface && !cube_.mesh.empty()) {
        // Two passes over one plane: the front with the vertex normals, the
        // back turned round with them negated; the culling keeps the side
        // that faces the viewer.
        glEnable(GL_CULL_FACE);
        glBegin(GL_TRIANGLES);
        glColor3f(0.7f, 0.3f, 0.1f);
        for (const InProcess::DisplayTriangle& t : cube_.mesh)
            for (const InProcess::DisplayVertex& v : t.v)
                Vertex(v);
        glColor3f(0.5f, 0.5f, 0.5f);
        // The corner order 0, 2, 1 reverses the winding, so this grey pass survives the culling
        // exactly where the first pass is dropped.
        for (const InProcess::DisplayTriangle& t : cube_.mesh)
            for (int k : {0, 2, 1}) {
                const InProcess::DisplayVertex& v = t.v[k];
                glNormal3f(-v.nx, -v.ny, -v.nz);
                glVertex3f(v.x, v.y, v.z);
            }
        glEnd();
        glDisable(GL_CULL_FACE);
    }
    const QuadSurface& quads = cube_.quads;
    if (showSurface && !quads.Empty()) {
        // Both sides lie in one plane: only the side facing the viewer is drawn.
        glEnable(GL_CULL_FACE);
        glBegin(GL_QUADS);
        for (const InProcess::QuadCorners& q : quads.quads) {
            // Corners are indices into the shared vertex array; the pointers only save repeating
            // the lookup for the normal and for both faces.
            const InProcess::MeshVertex* p[4];
            for (int k = 0; k < 4; ++k)
                p[k] = &quads.vertices[size_t(q.v[k])];
            // One face normal from the diagonals, front and back in their colours.
            const float ax = p[2]->x - p[0]->x, ay = p[2]->y - p[0]->y, az = p[2]->z - p[0]->z;
            const float bx = p[3]->x - p[1]->x, by = p[3]->y - p[1]->y, bz = p[3]->z - p[1]->z;
            const float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
            glNormal3f(nx, ny, nz);
            glColor3f(0.7f, 0.5f, 0.1f);
            for (int k = 0; k < 4; ++k)
                glVertex3f(p[k]->x, p[k]->y, p[k]->z);
            glNormal3f(-nx, -ny, -nz);
            glColor3f(0.5f, 0.5f, 0.5f);
            // Corners 3, 2, 1, 0, the reverse of the front face.
            for (int k = 4; k-- > 0;)
                glVertex3f(p[k]->x, p[k]->y, p[k]->z);
        }
        glEnd();
        glDisable(GL_CULL_FACE);
    }
    if (showTriangleMesh && !cube_.mesh.empty()) {
        glDisable(GL_LIGHTING);
        glColor3f(0.3f, 0.3f, 0.5f);
        glBegin(GL_LINES);
        for (const InProcess::DisplayTriangle& t : cube_.mesh)
            for (int k = 0; k < 3; ++k) {
                // The remainder closes the triangle: the edges are 0-1, 1-2 and 2-0. An edge
                // shared by two triangles is drawn by both.
                const InProcess::DisplayVertex &a = t.v[k], &b = t.v[(k + 1) % 3];
                glVertex3f(a.x, a.y, a.z);
                glVertex3f(b.x, b.y, b.z);
            }
        glEnd();
        glEnable(GL_LIGHTING);
    }
    if (showSurfaceMesh && !quads.Empty()) {
        glDisable(GL_LIGHTING);
        glBegin(GL_LINES);
        for (int32_t r = 0; r < quads.rows; ++r)
            for (int32_t c = 0; c < quads.columns; ++c) {
                const InProcess::QuadCorners& q = quads.At(r, c);
                // Edge k runs from corner k to corner (k + 1) % 4, so edge 3 goes back to corner
                // 0. The colour is chosen before both ends are sent, which keeps each line in a
                // single colour.
                for (int k = 0; k < 4; ++k) {
                    // Grey where the quads join, red along the faults.
                    if (QuadEdgeCut(quads, r, c, k))
                        glColor3f(1.0f, 0.1f, 0.1f);
                    else
                        glColor3f(0.3f, 0.3f, 0.3f);
                    const InProcess::MeshVertex &a = quads.vertices[size_t(q.v[k])],
                                                &b = quads.vertices[size_t(q.v[(k + 1) % 4])];
                    glVertex3f(a.x, a.y, a.z);
                    glVertex3f(b.x, b.y, b.z);
                }
            }
        glEnd();
        glEnable(GL_LIGHTING);
    }
    // Culling was switched off before the optional parts, so it is turned on again here whichever
    // of them were drawn.
    glEnable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------
// CubeScenePage

CubeScenePage::CubeScenePage(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                             const Box3D::GridDomain& grid)
    : TableLayout(2, 2, 2, 2, 9,
                  {&sourceFaults_, &faultSpace_, &triangleMesh_, &triangleSurface_, &surfaceMesh_, &surface_, &gap_,
                   KVW::RowBreak(), &scene_}),
      sourceFaults_(false, u"Исходные разломы", kViewCheck),
      faultSpace_(false, u"Пространство разломов", kViewCheck),
      triangleMesh_(false, u"Сетка треугольников", kViewCheck),
      triangleSurface_(true, u"Поверхность треугольников", kViewCheck),
      surfaceMesh_(false, u"Сетка поверхности", kViewCheck), surface_(false, u"Поверхность", kViewCheck),
      boxes_{&sourceFaults_, &faultSpace_, &triangleMesh_, &triangleSurface_, &surfaceMesh_, &surface_},
      scene_(faults, domain, grid, results_)
{
    // All six boxes share one handler. The starting states above agree with the defaults of the
    // four surface flags in CubeSceneWindow, and nothing copies them across before the first
    // click, so a changed default has to be changed in both places.
    for (KVW::CheckBox* box : boxes_)
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &CubeScenePage::OnBox));
}

void CubeScenePage::OnBox(KVW::CheckBox* box)
{
    // The state is flipped here and then put on the control by SetCheck. After that all six flags
    // are copied, so the handler need not find out which box was clicked.
    box->SetState(!box->State());
    box->SetCheck(box->State());
    scene_.showSourceFaults = sourceFaults_.State();
    scene_.showFaultSpace = faultSpace_.State();
    scene_.showTriangleMesh = triangleMesh_.State();
    scene_.showTriangleSurface = triangleSurface_.State();
    scene_.showSurfaceMesh = surfaceMesh_.State();
    scene_.showSurface = surface_.State();
    scene_.Repaint();
}

// ---------------------------------------------------------------------------
// CubeWorkspace

CubeWorkspace::CubeWorkspace(TemplateStore& templates, CubeEngine engine)
    : WorkspaceWindow({&page0_, &page1_, &scenePage_}, std::make_unique<CubeCommandPanel>(), u"calculate note"),
      engine_(engine), transform_(0.01f), templates_(templates),
      surface_(u"Параметры поверхности", &templates, nullptr), layers_(&page1_, &cube_.Domain()),
      page0_(0, 0, 0, 0, 10, {&cube_.Group(), &transform_.Group(), &faults_.Group()}),
      page1_(0, 0, 0, 0, 10, {&grid_.Group(), &surface_, &layers_}),
      scenePage_(faults_.Faults(), cube_.Domain(), grid_.Domain())
{
    // These three buttons belong to panels that cannot reach the scene, so the workspace handles
    // them itself.
    faults_.CreateButton().SetClickHandler(KVS::Closure::CreateMember(this, &CubeWorkspace::OnCreateFault));
    grid_.FrameButton().SetClickHandler(KVS::Closure::CreateMember(this, &CubeWorkspace::OnSetGridFrame));
    layers_.AreaButton().SetClickHandler(KVS::Closure::CreateMember(this, &CubeWorkspace::OnDrawAreaLimit));
    // The scene looks at the live list inside layers_, so an added, edited or deleted area limit
    // appears at the next repaint without being copied.
    Scene().areaLayers = &layers_.Layers();
}

CubeWorkspace::~CubeWorkspace() = default;

bool CubeWorkspace::InitWorkspace(KVW::Window*)
{
    cube_.ShowAll();
    transform_.ShowAll();
    grid_.ShowAll();
    return true;
}

// Works in a fixed order: refuse red margins, show the view page, take a snapshot of the panels,
// then start the job. The refusal comes before the page change so that the user still sees the
// margins in question.
void CubeWorkspace::OnCalculate()
{
    // A margin shown red is not what the fit would get: refused, with the
    // page that shows it left in sight.
    const auto [red, redToo] = grid_.MarginsPage().RedMargins();
    if (red) {
        ShowRefusal(this, Pages::RefusedCalcMessage(Pages::ShownRefusal{red, redToo}));
        return;
    }
    SelectPage(2);
    // The panels' values go over as they stand, an edit without a number as
    // NaN: the input's check says what the fit cannot take.
    const auto value = [](const KVW::NumberEdit& edit) {
        return edit.IsInvalid() ? std::numeric_limits<float>::quiet_NaN() : edit.FloatValue();
    };
    CubeSettings settings;
    settings.multiplier = grid_.Domain().multiplier;
    // The order of the pointers has to match the indices of Generation: 0 is lineCurvature, 1
    // maxResidual, 2 curveInertia and 3 gridInertia. Swapping two entries would silently feed one
    // edit into the other setting.
    float* generation[4] = {&settings.lineCurvature, &settings.maxResidual, &settings.curveInertia,
                            &settings.gridInertia};
    for (int i = 0; i < 4; ++i)
        *generation[i] = value(grid_.Generation(i));
    settings.transformWeight = value(transform_.WeightEdit());
    settings.fixBorders = transform_.FixBordersBox().State() ? 1 : 0;
    const KVS::SharedString& name = surface_.TemplateName();
    settings.templateName.assign(name.Text(), name.Length());
    settings.surfaceWeight = surface_.Weight();
    settings.anisotropyAngle = surface_.Angle();
    settings.anisotropyStrength = surface_.Power();
    // Unlike the values above, an invalid step is not passed as NaN; shownStep then keeps the
    // default that CubeSettings gives it.
    if (!grid_.Step().IsInvalid())
        settings.shownStep = grid_.Step().FloatValue();
    // The input lambda reads the local settings by reference, so it may run only before this
    // method returns.
    RunEngineJob<CubeResults>(
        this, CalcFailureReport::UnlessAborted,
        [&] {
            // A name the store cannot hold names no template; the check refuses it.
            std::optional<SurfaceTemplateWeights> chosen;
            if (settings.templateName.size() <= size_t(TemplateStore::kNameLimit))
                chosen = ChosenTemplate(templates_, settings.templateName);
            // The pointer to the chosen weights is good only during this call, because the
            // optional ends with the lambda. Null stands for no template found or a name that is
            // too long.
            return BuildCubeJobInput(cube_.Domain(), grid_.Domain(), faults_.Faults(), layers_.Layers(), settings,
                                     chosen ? &*chosen : nullptr);
        },
        engine_,
        [&](CubeJob& done) {
            // The move fills the object the scene already refers to, so that object must not be
            // replaced by another one.
            scenePage_.Results() = std::move(done.Results());
            // A moved-from value has no specified content, so the job's results are set to a
            // defined empty state.
            done.Results() = CubeResults{};
            Scene().Repaint();
            return true;
        });
}

void CubeWorkspace::OnCreateFault(KVW::Dialog*)
{
    // The 2 and the 0 match the places of the view page and of page0_, which holds the faults
    // group, in the page list.
    Box3D::PickFaultInto(*this, Scene(), 2, faults_, 0);
}

void CubeWorkspace::OnDrawAreaLimit(KVW::Dialog*)
{
    // The page is switched before the check, so a click while a tool is running only brings the
    // view back into sight.
    SelectPage(2);
    if (Scene().PickRunning())
        return;
    // Captures only this, as the outline arrives after the handler may have returned.
    Scene().StartPolygonPick([this](const Box3D::PolygonSegments& segments) {
        SelectPage(1);
        if (segments.empty())
            return;
        const std::vector<Ring> rings = RingsOfSegments(segments);
        // At least one ring must have three points. Going from a to b and back closes a ring of
        // two and is refused; so is an outline that closes no ring, since none_of is true for an
        // empty list.
        if (std::none_of(rings.begin(), rings.end(), [](const Ring& r) { return r.size() >= 3; })) {
            ShowRefusal(this, u"Область не добавлена: обведите её не менее чем тремя точками.");
            return;
        }
        try {
            // The top of the box is read when the outline is finished; the layer keeps that height
            // if the box is changed later.
            layers_.AddAreaLimitLayer(u"square limit set", segments, cube_.Domain().z1, true);
        } catch (const KVS::Exception& e) {
            Box3D::ShowToolFailure(GetHandle(), e.code);
        }
    });
}

void CubeWorkspace::OnSetGridFrame(KVW::Dialog*)
{
    // Here the second index is 1, the place of page1_, where the grid panel stands.
    Box3D::PickGridFrameInto(*this, Scene(), 2, grid_, 1);
}

} // namespace Cube

// The workspace lives on the stack for the length of the modal run and keeps a reference to
// templates, which must outlast the call.
bool Cube::RunWorkspace(TemplateStore& templates, const WCHAR* title)
{
    CubeWorkspace workspace(templates);
    return workspace.RunModal(title, nullptr);
}
