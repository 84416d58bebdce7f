#include "workspaces_extra/cube/CubeWorkspace.h"

#include <GL/gl.h>

#include <fstream>
#include <memory>

#include "base/Exceptions.h"
#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "platform/win/Utf.h"
#include "workspaces_extra/cube/CubeRun.h"

namespace Cube {

using Fracture::kCalculateLink;
using Fracture::kViewCheck;

namespace {

constexpr WCHAR kReadFailureCaption[] = u"Ошибка!!!";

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

ValueLayersGroup::ValueLayersGroup()
    : path_(KVW::Sized(-120, 12, 2, true)), load_(u"Загрузить", KVW::Sized(60, 12, 2)),
      delete_(u"Удалить", KVW::Sized(60, 12, 2)),
      list_(KVW::Sized(0, 24, 2, true, true), KVS::Closure::CreateMember(this, &ValueLayersGroup::RowCount),
            KVS::Closure::CreateMember(this, &ValueLayersGroup::RowText), true),
      group_(u"Слои значений в точках", 2, 2, 2, 2, 9,
             {&path_, &load_, &delete_, KVW::RowBreak(), &list_})
{
    load_.SetClickHandler(KVS::Closure::CreateMember(this, &ValueLayersGroup::OnLoad));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &ValueLayersGroup::OnDelete));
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

void ValueLayersGroup::OnLoad(KVW::Dialog*)
{
    WCHAR text[1024];
    const int n = path_.GetText(text, 1024);
    if (n <= 0)
        return;
    char path[4096];
    const size_t bytes = Win::Detail::Utf16ToUtf8(text, size_t(n), path, sizeof path - 1);
    if (bytes >= sizeof path)
        return;
    path[bytes] = 0;
    std::ifstream in(path);
    if (!in) {
        MessageBoxW(load_.FindOwner() ? load_.FindOwner()->GetHandle() : nullptr, u"Файл точек не открывается.",
                    kReadFailureCaption, MB_ICONERROR);
        return;
    }
    ValueLayer layer;
    try {
        layer.points = ReadValuePoints(in);
    } catch (const KVS::EFileFormat& e) {
        std::u16string message = u"Ошибка в файле точек, строка ";
        for (char c : std::to_string(e.line))
            message += char16_t(c);
        message += u".";
        MessageBoxW(load_.FindOwner() ? load_.FindOwner()->GetHandle() : nullptr, message.c_str(),
                    kReadFailureCaption, MB_ICONERROR);
        return;
    }
    // The layer is named after the file.
    std::u16string name(text, text + n);
    const size_t slash = name.find_last_of(u'/');
    if (slash != std::u16string::npos)
        name.erase(0, slash + 1);
    if (name.size() > Fracture::kMaxNameLength)
        name.resize(Fracture::kMaxNameLength);
    layer.name = std::move(name);
    AddLayer(std::move(layer));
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
    for (char c : std::to_string(l.points.size()))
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
      // The quad surface is not computed: nothing for these two to show.
      surfaceMesh_(false, u"Сетка поверхности", kViewCheck, WS_DISABLED),
      surface_(false, u"Поверхность", kViewCheck, WS_DISABLED),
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
    scene_.Repaint();
}

// ---------------------------------------------------------------------------
// CubeWorkspace

CubeWorkspace::CubeWorkspace(CubeEngine engine)
    : WorkspaceWindow({&page0_, &page1_, &scenePage_}, std::make_unique<CubeCommandPanel>(), u"calculate note"),
      engine_(engine), transform_(0.01f), page0_(0, 0, 0, 0, 10, {&cube_.Group(), &transform_.Group(), &faults_.Group()}),
      page1_(0, 0, 0, 0, 10, {&layers_.Group()}), scenePage_(faults_.Faults(), cube_.Domain())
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
