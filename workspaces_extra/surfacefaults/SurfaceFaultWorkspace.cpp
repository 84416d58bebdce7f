#include "workspaces_extra/surfacefaults/SurfaceFaultWorkspace.h"

#include <GL/gl.h>

#include "base/Exceptions.h"
#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/editors/RandomPointsDialog.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces_extra/surfacefaults/SurfaceFaultRun.h"

namespace SurfaceFaults {

namespace {

constexpr WCHAR kErrorCaption[] = u"Ошибка!!!";
constexpr char16_t kNetworkName[] = u"Fracture 3D Network";
constexpr char16_t kAreaLimitName[] = u"square limit set";

class SurfaceFaultCommandPanel final : public Shell::CommandPanel {
public:
    SurfaceFaultCommandPanel()
        : CommandPanel({{u"Параметры", KVW::Sized(60, 30, 2, true), false},
                        {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                       KVW::Sized(60, 30, 2, true),
                       // Nothing is saved in this workspace: the button is shown disabled.
                       {{u"Сохранить", KVW::Sized(60, 30, 2, true), true}}, KVW::Sized(100, 30, 2, true))
    {
    }
};

void CopyInto(const std::u16string& text, WCHAR* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return;
    const size_t n = text.size() < size_t(capacity - 1) ? text.size() : size_t(capacity - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
}

void Vertex(const KVG::WorldPoint3F& v) { glVertex3f(v.x, v.y, v.z); }

} // namespace

// ---------------------------------------------------------------------------
// The Z-layer dialogs of the point limits and the floating marks

ZLimitKindGroup::ZLimitKindGroup(bool depth, bool upper)
    : GroupBox(u"Вид ограничений для слоя", 2, 2, 10, 2, 6, {&upper_, &lower_}),
      upper_(upper, depth ? u"максимальная глубина" : u"максимальная высота", KVW::Sized(100, 12, 2), true),
      lower_(!upper, depth ? u"минимальная глубина" : u"минимальная высота", KVW::Sized(100, 12, 2, true), false)
{
}

PointZLimitLayerDialog::PointZLimitLayerDialog(const FaultPanels::WorldBox& box, bool depth,
                                               const PointZLimitLayer& layer)
    : ZPointListDialog(box, layer.name, layer.points, &group_), group_(depth, layer.upper != 0)
{
    layer_.upper = layer.upper;
}

void PointZLimitLayerDialog::OnOK()
{
    if (!StoreListName())
        return;
    layer_.upper = group_.UpperButton().IsChecked() ? 1 : 0;
    layer_.name = Name();
    layer_.points = Points();
    LayoutDialog::OnOK();
}

FloatingLayerParamsGroup::FloatingLayerParamsGroup(float weightValue, bool exactFlag)
    : ValueLayerParamsControls(weightValue, exactFlag),
      GroupBox(u"Параметры плавающего слоя значений", 2, 2, 10, 2, 6,
               {&weight, &weight.Caption(), KVW::RowBreak(), &exact})
{
}

FloatingZLayerDialog::FloatingZLayerDialog(const FaultPanels::WorldBox& box, const FloatingZLayer& layer)
    : ZPointListDialog(box, layer.name, layer.points, &group_), group_(layer.weight, layer.exact != 0)
{
    layer_.weight = layer.weight;
    layer_.exact = layer.exact;
    layer_.reference = layer.reference;
}

void FloatingZLayerDialog::OnOK()
{
    if (!Editors::AcceptableNumbers(GetHandle(), {&group_.WeightEdit()}) || !StoreListName())
        return;
    layer_.weight = group_.WeightEdit().FloatValue();
    layer_.exact = group_.ExactBox().State() ? 1 : 0;
    layer_.name = Name();
    layer_.points = Points();
    LayoutDialog::OnOK();
}

// ---------------------------------------------------------------------------
// SurfaceZDataPage

SurfaceZDataPage::SurfaceZDataPage(FaultPanels::GridSource& grid)
    : DataGroupBox(nullptr, u"Исходные данные", 9,
                   {&zMarks_, &floating_, &derivatives_, &extrema_, &integral_, &limits_, &areaLimit_, &amplitudes_,
                    &delete_, &gap_, KVW::RowBreak(), &list_}),
      grid_(grid), zMarks_(u"Отметки Z", KVW::Sized(100, 12, 2)), floating_(u"Плавающие Z", KVW::Sized(100, 12, 2)),
      // The four kinds of data the engine has no terms for are shown disabled.
      derivatives_(u"Производные", KVW::Sized(100, 12, 2), false, true),
      extrema_(u"Экстремумы", KVW::Sized(100, 12, 2), false, true),
      integral_(u"Интеграл по области", KVW::Sized(100, 12, 2), false, true),
      limits_(u"Точечные ограничения Z", KVW::Sized(100, 12, 2)),
      areaLimit_(u"Площадное ограничение Z", KVW::Sized(100, 12, 2)),
      amplitudes_(u"Амплитуды разлома", KVW::Sized(100, 12, 2), false, true),
      delete_(u"Удалить", KVW::ControlGeometry{100, 12, 2, 2, 10, 2, false, false}),
      buttons_{&zMarks_, &floating_, &derivatives_, &extrema_, &integral_, &limits_, &areaLimit_, &amplitudes_, &delete_},
      list_(KVW::Sized(200, 40, 2, true, true), KVS::Closure::CreateMember(this, &SurfaceZDataPage::RowCount),
            KVS::Closure::CreateMember(this, &SurfaceZDataPage::RowText), true)
{
    zMarks_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnZMarks));
    floating_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnFloating));
    limits_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnLimits));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnDelete));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnEdit));
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnEdit));
}

void SurfaceZDataPage::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < RowCount())
        CopyInto(NameOf(layers_[size_t(row)]), buffer, capacity);
}

FaultPanels::WorldBox SurfaceZDataPage::Box() { return FaultPanels::WorldBoxOf(*grid_.MetricRef()); }

void SurfaceZDataPage::AddAreaLimit(AreaZLimit area)
{
    layers_.emplace_back(std::move(area));
    if (list_.GetHandle()) {
        list_.AppendLastRow();
        Pages::SelectAndMark(list_, RowCount() - 1);
    }
}

void SurfaceZDataPage::AddLayer(SurfaceZLayer layer)
{
    if (layers_.size() >= size_t(INT32_MAX))
        throw KVS::EOverflow();
    layers_.push_back(std::move(layer));
    if (list_.GetHandle()) {
        list_.AppendLastRow();
        Pages::SelectAndMark(list_, RowCount() - 1);
    }
    Notify();
}

void SurfaceZDataPage::LoadZMarks()
{
    FaultPanels::ZValueLayerDialog dialog(Box(), ZValueLayer{});
    if (dialog.RunModal(u"Загрузить слой отметок по Z", Owner()))
        AddLayer(std::move(dialog.Layer()));
}

void SurfaceZDataPage::LoadFloatingZ()
{
    FloatingZLayerDialog dialog(Box(), FloatingZLayer{});
    if (dialog.RunModal(u"Загрузить слой плавающих отметок по Z", Owner()))
        AddLayer(std::move(dialog.Layer()));
}

void SurfaceZDataPage::LoadPointLimits()
{
    PointZLimitLayerDialog dialog(Box(), grid_.IsDepth(), PointZLimitLayer{});
    if (dialog.RunModal(u"Загрузить слой ограничений в точках по Z", Owner()))
        AddLayer(std::move(dialog.Layer()));
}

void SurfaceZDataPage::EditLayer(int32_t row)
{
    if (row < 0 || row >= RowCount())
        return;
    SurfaceZLayer& layer = layers_[size_t(row)];
    bool accepted = false;
    if (ZValueLayer* z = std::get_if<ZValueLayer>(&layer)) {
        FaultPanels::ZValueLayerDialog dialog(Box(), *z);
        if ((accepted = dialog.RunModal(u"Редактировать слой отметок по Z", Owner())))
            *z = std::move(dialog.Layer());
    } else if (PointZLimitLayer* l = std::get_if<PointZLimitLayer>(&layer)) {
        PointZLimitLayerDialog dialog(Box(), grid_.IsDepth(), *l);
        if ((accepted = dialog.RunModal(u"Редактировать слой ограничений в точках по Z", Owner())))
            *l = std::move(dialog.Layer());
    } else if (FloatingZLayer* f = std::get_if<FloatingZLayer>(&layer)) {
        FloatingZLayerDialog dialog(Box(), *f);
        if ((accepted = dialog.RunModal(u"Редактировать слой плавающих отметок по Z", Owner())))
            *f = std::move(dialog.Layer());
    }
    if (!accepted)
        return;
    list_.InvalidateItem(row);
    Notify();
}

void SurfaceZDataPage::DeleteSelected()
{
    Pages::DeleteSelectedRows(list_, RowCount(), [&](int32_t j) {
        if (j < 0 || j >= RowCount())
            throw KVS::ERange();
        layers_.erase(layers_.begin() + j);
        return true;
    });
    Notify();
}

// ---------------------------------------------------------------------------
// FaultNetworksPage

FaultNetworksPage::FaultNetworksPage(FaultPanels::GridSource& grid)
    : TableLayout(2, 2, 2, 2, 9, {&create_, &delete_, &gap_, KVW::RowBreak(), &list_}), grid_(grid),
      create_(u"Создать", KVW::Sized(60, 12, 2)), delete_(u"Удалить", KVW::Sized(60, 12, 2)),
      list_(KVW::Sized(0, 24, 2, true, true), KVS::Closure::CreateMember(this, &FaultNetworksPage::RowCount),
            KVS::Closure::CreateMember(this, &FaultNetworksPage::RowText), true)
{
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &FaultNetworksPage::OnDelete));
}

void FaultNetworksPage::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < RowCount())
        CopyInto(records_[size_t(row)].name, buffer, capacity);
}

const std::vector<KVG::FaultNetworkEntry>& FaultNetworksPage::BuildNetworks()
{
    while (built_.size() < records_.size())
        built_.push_back(BuildFaultNetwork(grid_.MetricRef(), records_[built_.size()].surfaces));
    return built_;
}

void FaultNetworksPage::AddNetwork(FaultNetworkRecord record)
{
    if (records_.size() >= size_t(INT32_MAX))
        throw KVS::EOverflow();
    records_.push_back(std::move(record));
    if (list_.GetHandle()) {
        list_.AppendLastRow();
        Pages::SelectAndMark(list_, RowCount() - 1);
    }
}

void FaultNetworksPage::OnDelete(KVW::Dialog*)
{
    const bool removed = Pages::DeleteSelectedRows(list_, RowCount(), [&](int32_t j) {
        records_.erase(records_.begin() + j);
        return true;
    });
    // The networks after a removed one moved: all are built again when needed.
    if (removed)
        built_.clear();
}

// ---------------------------------------------------------------------------
// SurfaceFaultScene

SurfaceFaultScene::SurfaceFaultScene(const std::vector<FaultNetworkRecord>& networks,
                                     const std::vector<SurfaceZLayer>& layers, const SurfaceResults& results)
    : SurfaceSceneData(), SceneWindow(noFaults, box, noSpace), networks_(networks), layers_(layers), results_(results)
{
}

void SurfaceFaultScene::SetGrid(const KVG::TsroGridMetric& m)
{
    const FaultPanels::WorldBox w = FaultPanels::WorldBoxOf(m);
    box.columns = m.colCount;
    box.rows = m.rowCount;
    box.x0 = w.x0;
    box.y0 = w.y0;
    box.x1 = w.x1;
    box.y1 = w.y1;
    box.z0 = w.z0;
    box.z1 = w.z1;
    Repaint();
}

void SurfaceFaultScene::Render(int width, int height)
{
    SceneWindow::Render(width, height);
    if (PickRunning() || Fracture::BoxProblem(box))
        return;
    glDisable(GL_CULL_FACE);
    for (const FaultNetworkRecord& n : networks_)
        for (const FaultSurface& f : n.surfaces) {
            if (showShaded) {
                glColor3f(f.rift ? 0.9f : 0.8f, f.rift ? 0.3f : 0.7f, 0.2f);
                glBegin(GL_QUAD_STRIP);
                for (const KVG::FaultPointPair& s : f.segments) {
                    Vertex(s.first);
                    Vertex(s.second);
                }
                glEnd();
            }
            if (showWire) {
                glDisable(GL_LIGHTING);
                glColor3f(1, 1, 1);
                glBegin(GL_LINES);
                for (size_t k = 0; k < f.segments.size(); ++k) {
                    Vertex(f.segments[k].first);
                    Vertex(f.segments[k].second);
                    if (k + 1 < f.segments.size()) {
                        Vertex(f.segments[k].first);
                        Vertex(f.segments[k + 1].first);
                        Vertex(f.segments[k].second);
                        Vertex(f.segments[k + 1].second);
                    }
                }
                glEnd();
                glEnable(GL_LIGHTING);
            }
        }
    const KVG::TsroQuadMesh& q = results_.quads;
    if (showQuadrature && q.quads.count > 0) {
        glColor3f(0.2f, 0.6f, 0.9f);
        glBegin(GL_QUADS);
        for (int32_t i = 0; i < q.quads.count; ++i) {
            const KVG::MeshQuad& c = q.quads.items[i];
            bool inside = true;
            for (int k = 0; k < 4; ++k)
                inside = inside && c.corners[k] >= 0 && c.corners[k] < q.vertices.count;
            if (!inside)
                continue;
            const KVG::WorldPoint3F &a = q.vertices.items[c.corners[0]], &b = q.vertices.items[c.corners[1]],
                                    &d = q.vertices.items[c.corners[3]];
            const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, wx = d.x - a.x, wy = d.y - a.y, wz = d.z - a.z;
            glNormal3f(uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx);
            for (int k = 0; k < 4; ++k)
                Vertex(q.vertices.items[c.corners[k]]);
        }
        glEnd();
        glDisable(GL_LIGHTING);
        glColor3f(0.05f, 0.2f, 0.4f);
        glBegin(GL_LINES);
        for (int32_t i = 0; i < q.quads.count; ++i) {
            const KVG::MeshQuad& c = q.quads.items[i];
            for (int k = 0; k < 4; ++k) {
                const int32_t a = c.corners[k], b = c.corners[(k + 1) % 4];
                if (a < 0 || b < 0 || a >= q.vertices.count || b >= q.vertices.count)
                    continue;
                Vertex(q.vertices.items[a]);
                Vertex(q.vertices.items[b]);
            }
        }
        glEnd();
        glEnable(GL_LIGHTING);
    }
    if (showPoints) {
        glDisable(GL_LIGHTING);
        glPointSize(4.0f);
        glColor3f(1.0f, 0.5f, 0.0f);
        glBegin(GL_POINTS);
        for (const SurfaceZLayer& l : layers_)
            if (const ZValueLayer* z = std::get_if<ZValueLayer>(&l))
                for (const ZPoint& p : z->points)
                    glVertex3f(p.x, p.y, p.z);
        glEnd();
        glEnable(GL_LIGHTING);
    }
    glEnable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------
// SurfaceViewPage

SurfaceViewPage::SurfaceViewPage(const std::vector<FaultNetworkRecord>& networks,
                                 const std::vector<SurfaceZLayer>& layers)
    : TableLayout(2, 2, 2, 2, 9,
                  {&sourceFaults_, &digitisedFaults_, &surface_, &quadrature_, &points_, &constructions_, &gap_,
                   KVW::RowBreak(), &scene_}),
      sourceFaults_(false, u"Исходные разломы", KVW::CheckBoxPreset::Toggle60x24),
      digitisedFaults_(true, u"Оцифрованные разломы", KVW::CheckBoxPreset::Toggle60x24),
      surface_(true, u"Поверхность", KVW::CheckBoxPreset::Toggle60x12),
      quadrature_(false, u"Квадратура", KVW::CheckBoxPreset::Toggle60x12),
      points_(true, u"Точки", KVW::CheckBoxPreset::Toggle60x12),
      constructions_(false, u"Построения", KVW::CheckBoxPreset::Toggle60x12),
      toggles_{&sourceFaults_, &digitisedFaults_, &surface_, &quadrature_, &points_, &constructions_},
      scene_(networks, layers, results_)
{
    for (KVW::CheckBox* box : toggles_)
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &SurfaceViewPage::OnToggle));
}

void SurfaceViewPage::OnToggle(KVW::CheckBox* box)
{
    ShowCheck(*box, !box->State());
    scene_.showWire = sourceFaults_.State();
    scene_.showShaded = digitisedFaults_.State();
    scene_.showSurface = surface_.State();
    scene_.showQuadrature = quadrature_.State();
    scene_.showPoints = points_.State();
    scene_.showConstructions = constructions_.State();
    scene_.Repaint();
}

void SurfaceViewPage::TakeResults(KVG::TsroQuadMesh& quads)
{
    results_.quads.Clear();
    results_.quads.vertices = quads.vertices;
    results_.quads.quads = quads.quads;
    results_.quads.extra = quads.extra;
    quads.vertices = {};
    quads.quads = {};
    quads.extra = {};
    results_.present = true;
    scene_.Repaint();
}

// ---------------------------------------------------------------------------
// SurfaceFaultParamsPanel

SurfaceFaultParamsPanel::SurfaceFaultParamsPanel()
    : BoxLayout(0, 0, 0, 0, 10, {&grid_, &template_, &data_}), networks_(grid_),
      grid_(u"Параметры сетки с 3D разломами", {&networks_}, {&networks_}),
      template_(u"Параметры поверхности", nullptr), data_(grid_)
{
    grid_.Listeners().Add(KVS::Closure::CreateMember(&networks_, &FaultNetworksPage::OnGridChanged));
    data_.Listeners().Add(KVS::Closure::CreateMember(this, &SurfaceFaultParamsPanel::ExtentFromData));
}

SurfaceSettings SurfaceFaultParamsPanel::Settings() const
{
    SurfaceSettings s;
    s.weights = FaultPanels::SurfaceTemplateList::Program().WeightsFor(template_.TemplateName());
    s.balance = template_.Balance();
    template_.AnisotropyVector(s.anisotropy);
    return s;
}

void SurfaceFaultParamsPanel::ExtentFromData(const std::vector<SurfaceZLayer>* layers)
{
    if (layers)
        grid_.ExtentFromData(ZMarkLayers(*layers));
}

// ---------------------------------------------------------------------------
// SurfaceFaultWorkspace

SurfaceFaultWorkspace::SurfaceFaultWorkspace(SurfaceEngine engine)
    : WorkspaceWindow({&params_, &view_}, std::make_unique<SurfaceFaultCommandPanel>(), u"calculate note"),
      engine_(engine), view_(params_.Networks().Records(), params_.Data().Layers())
{
    params_.Networks().CreateButton().SetClickHandler(
        KVS::Closure::CreateMember(this, &SurfaceFaultWorkspace::OnCreate));
    params_.Data().AreaLimitButton().SetClickHandler(
        KVS::Closure::CreateMember(this, &SurfaceFaultWorkspace::OnAreaLimit));
    params_.Template().SetDataFitProvider([this] { return AutoPointSpacing(); });
    params_.Grid().Listeners().Add(KVS::Closure::CreateMember(this, &SurfaceFaultWorkspace::OnGridChanged));
    Scene().SetGrid(*params_.Grid().MetricRef());
}

SurfaceFaultWorkspace::~SurfaceFaultWorkspace() = default;

bool SurfaceFaultWorkspace::InitWorkspace(KVW::Window*) { return true; }

void SurfaceFaultWorkspace::OnGridChanged(const KVG::TsroGridMetricHolder* metric)
{
    if (metric && *metric)
        Scene().SetGrid(**metric);
}

bool SurfaceFaultWorkspace::Refuse(const char16_t* problem)
{
    if (!problem)
        return false;
    MessageBoxW(GetHandle(), problem, kErrorCaption, MB_ICONERROR);
    return true;
}

void SurfaceFaultWorkspace::OnCalculate()
{
    SelectPage(1);
    FaultPanels::FaultGridGroup& grid = params_.Grid();
    const CellRange range = grid.Working();
    if (Refuse(RangeProblem(range, *grid.MetricRef())))
        return;
    std::unique_ptr<SurfaceTask> task;
    try {
        task = BuildSurfaceTask(grid.MetricRef(), range, params_.Networks().BuildNetworks(), params_.Settings(),
                                params_.Data().Layers());
    } catch (...) {
        ReportCalcFailure(GetHandle(), KVS::CurrentExceptionCode(), CalcFailureReport::UnlessAborted);
        return;
    }
    RunCalculation(
        this, CalcFailureReport::UnlessAborted, [&] { return std::make_unique<SurfaceFaultJob>(*task, engine_); },
        [&](SurfaceFaultJob& done) {
            view_.TakeResults(done.Quads());
            return true;
        });
}

void SurfaceFaultWorkspace::EditFaultNetwork()
{
    SelectPage(1);
    if (Scene().PickRunning())
        return;
    Scene().StartPointPick([this](const std::vector<Fracture::PickPolyline>& p) { OnFaultNetworkDrawn(p); });
}

void SurfaceFaultWorkspace::OnFaultNetworkDrawn(const std::vector<Fracture::PickPolyline>& polylines)
{
    SelectPage(0);
    try {
        const Fracture::CubeDomain& box = Scene().Box();
        FaultNetworkRecord record{kNetworkName, {}};
        for (const Fracture::PickPolyline& line : polylines) {
            if (line.size() < 2)
                continue;
            FaultSurface surface;
            for (const Fracture::PickSegment& s : line)
                surface.segments.push_back(KVG::FaultPointPair{
                    {float(s.bottomX), float(s.bottomY), box.z0}, {float(s.topX), float(s.topY), box.z1}});
            record.surfaces.push_back(std::move(surface));
        }
        if (!record.surfaces.empty())
            params_.Networks().AddNetwork(std::move(record));
    } catch (const KVS::Exception& e) {
        Fracture::ShowToolFailure(GetHandle(), e.code);
    }
}

void SurfaceFaultWorkspace::EditAreaLimit()
{
    SelectPage(1);
    if (Scene().PickRunning())
        return;
    Scene().StartPointPick([this](const std::vector<Fracture::PickPolyline>& p) { OnAreaLimitDrawn(p); });
}

void SurfaceFaultWorkspace::OnAreaLimitDrawn(const std::vector<Fracture::PickPolyline>& polylines)
{
    SelectPage(0);
    try {
        for (const Fracture::PickPolyline& line : polylines) {
            if (line.size() < 3)
                continue;
            std::vector<KVG::FaultPointPair> segments;
            for (const Fracture::PickSegment& s : line)
                segments.push_back(KVG::FaultPointPair{{float(s.bottomX), float(s.bottomY), 0.0f},
                                                       {float(s.topX), float(s.topY), 0.0f}});
            params_.Data().AddAreaLimit(AreaLimitOf(kAreaLimitName, segments, 0.0f, 1));
            return;
        }
    } catch (const KVS::Exception& e) {
        Fracture::ShowToolFailure(GetHandle(), e.code);
    }
}

float SurfaceFaultWorkspace::AutoPointSpacing()
{
    FaultPanels::FaultGridGroup& grid = params_.Grid();
    const CellRange range = grid.Working();
    if (RangeProblem(range, *grid.MetricRef()))
        return 0.0f;
    SurfaceSettings zero;
    zero.weights = FaultPanels::SurfaceTemplateWeights{0, 0, 0, 0, 0, 0, 0};
    zero.balance = 0.0f;
    params_.Template().AnisotropyVector(zero.anisotropy);
    zero.tolerance = 0.0f;
    zero.flag = 0;
    const auto task =
        BuildSurfaceTask(grid.MetricRef(), range, params_.Networks().BuildNetworks(), zero, params_.Data().Layers(), true);
    return MeanPointSpacing(*task);
}

} // namespace SurfaceFaults

bool SurfaceFaults::RunWorkspace(const WCHAR* title)
{
    SurfaceFaultWorkspace workspace;
    return workspace.RunModal(title, nullptr);
}
