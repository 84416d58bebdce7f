#include "workspaces_extra/cube/CubeWorkspace.h"

#include <GL/gl.h>

#include <memory>

#include "base/Exceptions.h"
#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "workspaces_extra/cube/CubeLayerDialogs.h"
#include "workspaces_extra/cube/CubeRun.h"

namespace Cube {

using Fracture::kCalculateLink;
using Fracture::kViewCheck;

namespace {

class CubeCommandPanel final : public Shell::CommandPanel {
public:
    CubeCommandPanel()
        : CommandPanel({{u"Параметры куба", KVW::Sized(60, 30, 2, true), false},
                        {u"Параметры сплайна", KVW::Sized(60, 30, 2, true), false},
                        {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                       kCalculateLink,
                       // Nothing is saved in this workspace: the button is shown disabled.
                       {{u"Сохранить", KVW::Sized(60, 30, 2), true}}, KVW::Sized(100, 30, 2, true))
    {
    }
};

KVW::NumberEdit TransformWeightEdit()
{
    return KVW::NumberEdit(KVW::EditForm::Float, u"вес трансформации", KVW::ControlGeometry{80, 12, 2, 2, 2, 2, false, false},
                           KVW::ControlGeometry{80, 12, 2, 2, 2, 2, true, false});
}

void Vertex(const InProcess::DisplayVertex& v)
{
    glNormal3f(v.nx, v.ny, v.nz);
    glVertex3f(v.x, v.y, v.z);
}

} // namespace

// ---------------------------------------------------------------------------
// CubeSceneWindow

CubeSceneWindow::CubeSceneWindow(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                                 const CubeResults& results)
    : SceneWindow(faults, domain, results.space), cube_(results)
{
}

void CubeSceneWindow::Render(int width, int height)
{
    SceneWindow::Render(width, height);
    // A running tool draws the box from its own angles; without a box there
    // is no model view to draw in. Otherwise the base leaves the box's in place.
    if (PickRunning() || Fracture::BoxProblem(Domain()))
        return;
    glDisable(GL_CULL_FACE);
    if (showTriangleSurface && !cube_.mesh.empty()) {
        glColor3f(0.2f, 0.6f, 0.9f);
        glBegin(GL_TRIANGLES);
        for (const InProcess::DisplayTriangle& t : cube_.mesh)
            for (const InProcess::DisplayVertex& v : t.v)
                Vertex(v);
        glEnd();
    }
    if (showTriangleMesh && !cube_.mesh.empty()) {
        glDisable(GL_LIGHTING);
        glColor3f(1.0f, 1.0f, 1.0f);
        glBegin(GL_LINES);
        for (const InProcess::DisplayTriangle& t : cube_.mesh)
            for (int k = 0; k < 3; ++k) {
                const InProcess::DisplayVertex &a = t.v[k], &b = t.v[(k + 1) % 3];
                glVertex3f(a.x, a.y, a.z);
                glVertex3f(b.x, b.y, b.z);
            }
        glEnd();
        glEnable(GL_LIGHTING);
    }
    const QuadSurface& quads = cube_.quads;
    if (showSurface && !quads.Empty()) {
        // Both sides lie in one plane: only the side facing the viewer is drawn.
        glEnable(GL_CULL_FACE);
        glBegin(GL_QUADS);
        for (const InProcess::QuadCorners& q : quads.quads) {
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
            for (int k = 4; k-- > 0;)
                glVertex3f(p[k]->x, p[k]->y, p[k]->z);
        }
        glEnd();
        glDisable(GL_CULL_FACE);
    }
    if (showSurfaceMesh && !quads.Empty()) {
        glDisable(GL_LIGHTING);
        glBegin(GL_LINES);
        for (int32_t r = 0; r < quads.rows; ++r)
            for (int32_t c = 0; c < quads.columns; ++c) {
                const InProcess::QuadCorners& q = quads.At(r, c);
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
    if (!cube_.sticks.empty()) {
        glDisable(GL_LIGHTING);
        glColor3f(1.0f, 0.5f, 0.0f);
        glBegin(GL_LINES);
        for (const ValueStick& s : cube_.sticks) {
            glVertex3f(s.x0, s.y0, s.z0);
            glVertex3f(s.x1, s.y1, s.z1);
        }
        glEnd();
        glPointSize(4.0f);
        glBegin(GL_POINTS);
        for (const ValueStick& s : cube_.sticks)
            glVertex3f(s.x1, s.y1, s.z1);
        glEnd();
        glEnable(GL_LIGHTING);
    }
    glEnable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------
// TransformParamsGroup

TransformParamsGroup::TransformParamsGroup(float weight)
    : initial_(weight), weight_(TransformWeightEdit()), fixBorders_(false, u"фиксировать границы", KVW::Sized(80, 12, 2)),
      group_(u"Параметры трансформации", 2, 2, 2, 2, 6,
             {&weight_, &weight_.Caption(), KVW::RowBreak(), &fixBorders_})
{
    fixBorders_.SetChangeHandler(KVS::Closure::CreateMember(this, &TransformParamsGroup::OnFixBorders));
}

void TransformParamsGroup::ShowAll()
{
    weight_.SetFloat(initial_);
}

void TransformParamsGroup::OnFixBorders(KVW::CheckBox* box)
{
    box->SetState(!box->State());
    box->SetCheck(box->State());
}

// ---------------------------------------------------------------------------
// ValueLayersGroup

ValueLayersGroup::ValueLayersGroup(const CubeDomain& domain)
    : domain_(domain), values_(u"Отметки Z", KVW::Sized(100, 12, 2)), floating_(u"Плавающие Z", KVW::Sized(100, 12, 2)),
      limits_(u"Точечные ограничения Z", KVW::Sized(100, 12, 2)),
      area_(u"Площадное ограничение Z", KVW::Sized(100, 12, 2), false, true),
      delete_(u"Удалить", KVW::ControlGeometry{100, 12, 2, 2, 100, 2, false, false}),
      list_(KVW::Sized(200, 40, 2, true, true), KVS::Closure::CreateMember(this, &ValueLayersGroup::RowCount),
            KVS::Closure::CreateMember(this, &ValueLayersGroup::RowText), true),
      group_(u"Исходные данные", 2, 2, 12, 2, 9,
             {&values_, &floating_, &limits_, &area_, &delete_, &gap_, KVW::RowBreak(), &list_})
{
    values_.SetClickHandler(KVS::Closure::CreateMember(this, &ValueLayersGroup::OnValues));
    floating_.SetClickHandler(KVS::Closure::CreateMember(this, &ValueLayersGroup::OnFloating));
    limits_.SetClickHandler(KVS::Closure::CreateMember(this, &ValueLayersGroup::OnLimits));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &ValueLayersGroup::OnDelete));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &ValueLayersGroup::OnEdit));
}

int32_t ValueLayersGroup::AddLayer(ValueLayer layer)
{
    if (layers_.size() >= size_t(INT32_MAX))
        throw KVS::EOverflow();
    layers_.push_back(std::move(layer));
    if (list_.GetHandle())
        list_.AppendLastRow();
    return RowCount() - 1;
}

bool ValueLayersGroup::RunEditor(ValueLayer& layer, bool create, KVW::Window* owner)
{
    if (layer.kind == kPointLimitLayer) {
        PointLimitLayerDialog dialog(domain_, layer);
        if (!dialog.RunModal(create ? u"Создать слой ограничений в точках" : u"Редактировать слой ограничений в точках",
                             owner))
            return false;
        layer = dialog.Result();
        return true;
    }
    const bool floating = layer.kind == kFloatingLayer;
    const WCHAR* title = create ? (floating ? u"Создать плавающий слой значений Z в точках"
                                            : u"Создать слой значений Z в точках")
                                : (floating ? u"Редактировать плавающий слой значений Z в точках"
                                            : u"Редактировать слой значений Z в точках");
    ValueLayerDialog dialog(domain_, layer);
    if (!dialog.RunModal(title, owner))
        return false;
    layer = dialog.Result();
    return true;
}

void ValueLayersGroup::CreateLayer(int32_t kind, KVW::Window* owner)
{
    ValueLayer layer = NewLayer(kind);
    if (RunEditor(layer, true, owner))
        AddLayer(std::move(layer));
}

void ValueLayersGroup::EditLayer(int32_t row, KVW::Window* owner)
{
    if (row < 0 || row >= RowCount())
        return;
    ValueLayer copy = layers_[size_t(row)];
    if (!RunEditor(copy, false, owner))
        return;
    layers_[size_t(row)] = std::move(copy);
    list_.InvalidateItem(row);
}

void ValueLayersGroup::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return;
    buffer[0] = 0;
    if (row < 0 || row >= RowCount())
        return;
    const ValueLayer& l = layers_[size_t(row)];
    std::u16string text = l.name + u" (";
    for (char c : std::to_string(l.kind == kPointLimitLayer ? l.limits.size() : l.points.size()))
        text += char16_t(c);
    text += u")";
    const size_t k = text.size() < size_t(capacity - 1) ? text.size() : size_t(capacity - 1);
    text.copy(buffer, k);
    buffer[k] = 0;
}

void ValueLayersGroup::OnDelete(KVW::Dialog*)
{
    Fracture::DeleteSelectedRows(list_, RowCount(), [this](int32_t r) { layers_.erase(layers_.begin() + r); });
}

// ---------------------------------------------------------------------------
// CubeScenePage

CubeScenePage::CubeScenePage(const std::vector<InclinedFault>& faults, const CubeDomain& domain)
    : TableLayout(2, 2, 2, 2, 9,
                  {&sourceFaults_, &faultSpace_, &triangleMesh_, &triangleSurface_, &surfaceMesh_, &surface_, &gap_,
                   KVW::RowBreak(), &scene_}),
      sourceFaults_(false, u"Исходные разломы", kViewCheck),
      faultSpace_(false, u"Пространство разломов", kViewCheck),
      triangleMesh_(false, u"Сетка треугольников", kViewCheck),
      triangleSurface_(true, u"Поверхность треугольников", kViewCheck),
      surfaceMesh_(false, u"Сетка поверхности", kViewCheck), surface_(false, u"Поверхность", kViewCheck),
      boxes_{&sourceFaults_, &faultSpace_, &triangleMesh_, &triangleSurface_, &surfaceMesh_, &surface_},
      scene_(faults, domain, results_)
{
    for (KVW::CheckBox* box : boxes_)
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &CubeScenePage::OnBox));
}

void CubeScenePage::OnBox(KVW::CheckBox* box)
{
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

CubeWorkspace::CubeWorkspace(CubeEngine engine)
    : WorkspaceWindow({&page0_, &page1_, &scenePage_}, std::make_unique<CubeCommandPanel>(), u"calculate note"),
      engine_(engine), transform_(0.01f), page0_(0, 0, 0, 0, 10, {&cube_.Group(), &transform_.Group(), &faults_.Group()}),
      layers_(cube_.Domain()), page1_(0, 0, 0, 0, 10, {&layers_.Group()}), scenePage_(faults_.Faults(), cube_.Domain())
{
    faults_.CreateButton().SetClickHandler(KVS::Closure::CreateMember(this, &CubeWorkspace::OnCreateFault));
}

CubeWorkspace::~CubeWorkspace() = default;

bool CubeWorkspace::InitWorkspace(KVW::Window*)
{
    cube_.ShowAll();
    transform_.ShowAll();
    return true;
}

void CubeWorkspace::OnCalculate()
{
    SelectPage(2);
    CubeSettings settings;
    KVW::NumberEdit& weight = transform_.WeightEdit();
    // What the fit cannot take is refused here, before a task is built.
    const char16_t* problem = InputProblem(cube_.Domain(), layers_.Layers(), settings);
    if (!problem && (weight.IsInvalid() || !(weight.FloatValue() >= 0.0f)))
        problem = u"Вес трансформации должен быть неотрицательным числом.";
    if (problem) {
        MessageBoxW(GetHandle(), problem, u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    settings.transformWeight = weight.FloatValue();
    settings.fixBorders = transform_.FixBordersBox().State() ? 1 : 0;
    CubeJobInput input = BuildCubeJobInput(cube_.Domain(), faults_.Faults(), layers_.Layers(), settings, nullptr);
    RunCalculation(
        this, CalcFailureReport::UnlessAborted,
        [&] { return std::make_unique<CubeJob>(std::move(input), engine_); },
        [&](CubeJob& done) {
            scenePage_.Results() = std::move(done.Results());
            done.Results() = CubeResults{};
            Scene().Repaint();
            return true;
        });
}

void CubeWorkspace::OnCreateFault(KVW::Dialog*)
{
    SelectPage(2);
    if (Scene().PickRunning())
        return;
    Scene().StartPointPick([this](const std::vector<Fracture::PickPolyline>& polylines) {
        try {
            SelectPage(0);
            faults_.AddFault(Fracture::MakeFault(Fracture::kPickedFaultName, Fracture::PanelsOf(polylines), true));
        } catch (const KVS::Exception& e) {
            Fracture::ShowToolFailure(GetHandle(), e.code);
        }
    });
}

} // namespace Cube

bool Cube::RunWorkspace(const WCHAR* title)
{
    CubeWorkspace workspace;
    return workspace.RunModal(title, nullptr);
}
