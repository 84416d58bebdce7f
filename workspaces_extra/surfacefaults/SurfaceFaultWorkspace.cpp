/*
 * Runs the window of the workspace: one page for the grid, the networks, the template and the data
 * layers, and one for the scene. Changes to the layers go out through the data page's listeners,
 * which adjust the grid extent and keep the scene up to date. A calculation gathers a separate
 * input, builds and runs the task from that input alone, and hands the finished mesh to the view
 * page. Fault networks and area limits are drawn in the scene, so those commands switch to the
 * view page and come back to the parameters when the drawing ends. The spacing estimate takes a
 * shorter path, building a task of Z marks without a job.
 */
#include "workspaces_extra/surfacefaults/SurfaceFaultWorkspace.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/editors/RandomPointsDialog.h"
#include "workspaces/editors/ZAreaLimitDialog.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces_extra/box3d/LinkCommandPanel.h"
#include "workspaces_extra/surfacefaults/SurfaceFaultRun.h"

namespace SurfaceFaults {

namespace {

// Drawn areas all start with this name, so several of them look alike in the list.
constexpr char16_t kAreaLimitName[] = u"square limit set";

// The two links stand in the order of the pages given to WorkspaceWindow: parameters are page 0,
// the view is page 1. The SelectPage calls below rely on those numbers.
class SurfaceFaultCommandPanel final : public Box3D::LinkCommandPanel {
public:
    SurfaceFaultCommandPanel()
        : LinkCommandPanel({{u"Параметры", KVW::Sized(60, 30, 2, true), false},
                            {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                           Box3D::kCalculateLink, Box3D::kSaveLink, KVW::Sized(100, 30, 2, true))
    {
    }
};

void CopyInto(const std::u16string& text, WCHAR* buffer, int32_t capacity)
{
    // Without this test a capacity of 0 would turn capacity - 1 into a huge size_t, and the text
    // would be copied unbounded.
    if (capacity <= 0)
        return;
    // One place is kept for the terminator. With a capacity of 5, a text of 8 characters is cut to
    // 4 and the zero lands in buffer[4]; with a capacity of 1 just the zero is written.
    const size_t n = text.size() < size_t(capacity - 1) ? text.size() : size_t(capacity - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The Z-layer dialogs of the point limits and the floating marks

ZLimitKindGroup::ZLimitKindGroup(bool depth, bool upper)
    : GroupBox(u"Вид ограничений для слоя", 2, 2, 10, 2, 6, {&upper_, &lower_}),
      upper_(upper, depth ? u"максимальная глубина" : u"максимальная высота", KVW::Sized(100, 12, 2), true),
      lower_(!upper, depth ? u"минимальная глубина" : u"минимальная высота", KVW::Sized(100, 12, 2, true), false)
{
}

// The base class is built before group_, so it receives the address of a group not yet
// constructed. It may keep that pointer but must not use the group in its constructor.
PointZLimitLayerDialog::PointZLimitLayerDialog(const FaultPanels::WorldBox& box, bool depth,
                                               const PointZLimitLayer& layer)
    : ZLayerPointsDialog(box, layer.name, layer.points, &group_), group_(depth, layer.upper != 0)
{
    // Just the direction is taken over here; the name and the points reach layer_ in OnOK.
    layer_.upper = layer.upper;
}

void PointZLimitLayerDialog::OnOK()
{
    // The direction is read before the base's OnOK, the name and points after it. Callers take
    // layer_ only when RunModal returns true, so what it holds after a cancel does not matter.
    layer_.upper = group_.UpperButton().IsChecked() ? 1 : 0;
    ZPointListDialog::OnOK();
    layer_.name = Name();
    layer_.points = Points();
}

FloatingLayerParamsGroup::FloatingLayerParamsGroup(float weightValue, bool exactFlag)
    : ValueLayerParamsControls(weightValue, exactFlag),
      GroupBox(u"Параметры плавающего слоя значений", 2, 2, 10, 2, 6,
               {&weight, &weight.Caption(), KVW::RowBreak(), &exact})
{
}

FloatingZLayerDialog::FloatingZLayerDialog(const FaultPanels::WorldBox& box, const FloatingZLayer& layer)
    : ZLayerPointsDialog(box, layer.name, layer.points, &group_), group_(layer.weight, layer.exact != 0)
{
    layer_.weight = layer.weight;
    layer_.exact = layer.exact;
    // The dialog's group has no control for the reference, yet EditLayer replaces the whole layer
    // with the dialog's. Without this copy, an edit would lose the reference.
    layer_.reference = layer.reference;
}

void FloatingZLayerDialog::OnOK()
{
    // A weight that is not acceptable ends the attempt before anything is stored and before the
    // base's OnOK is reached, so FloatValue is read from checked text.
    if (!Editors::AcceptableNumbers(GetHandle(), {&group_.WeightEdit()}))
        return;
    layer_.weight = group_.WeightEdit().FloatValue();
    layer_.exact = group_.ExactBox().State() ? 1 : 0;
    ZPointListDialog::OnOK();
    layer_.name = Name();
    layer_.points = Points();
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
    // The area limit button gets no handler here, because drawing needs the scene on the other
    // page; SurfaceFaultWorkspace connects it. The disabled buttons are left without one.
    // Activating a row and pressing Enter in the list both open the editor.
    zMarks_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnZMarks));
    floating_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnFloating));
    limits_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnLimits));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnDelete));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnEdit));
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &SurfaceZDataPage::OnEdit));
}

void SurfaceZDataPage::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    // Emptied first, so a row outside the list reads as an empty text instead of leaving the
    // buffer as it came.
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < RowCount())
        CopyInto(NameOf(layers_[size_t(row)]), buffer, capacity);
}

// Worked out anew on each call, so a dialog gets the box of the grid as it is when the dialog
// opens. The grid must have a metric by then.
FaultPanels::WorldBox SurfaceZDataPage::Box() { return FaultPanels::WorldBoxOf(*grid_.MetricRef()); }

// Unlike AddLayer, this does not notify the listeners, so the caller has to refresh the scene
// itself, as OnAreaLimitDrawn does. The grid extent loses nothing by it, since ExtentFromData
// looks at Z marks alone.
void SurfaceZDataPage::AddAreaLimit(AreaZLimit area)
{
    layers_.emplace_back(std::move(area));
    // Before the list has a window there is no row to append or select, and just the vector
    // changes.
    if (list_.GetHandle()) {
        list_.AppendLastRow();
        Pages::SelectAndMark(list_, RowCount() - 1);
    }
}

void SurfaceZDataPage::AddLayer(SurfaceZLayer layer)
{
    // Rows are numbered with int32_t, so the list may not outgrow that type.
    if (layers_.size() >= size_t(INT32_MAX))
        throw KVS::EOverflow();
    layers_.push_back(std::move(layer));
    if (list_.GetHandle()) {
        list_.AppendLastRow();
        Pages::SelectAndMark(list_, RowCount() - 1);
    }
    // Comes last, so listeners see the new layer both in the vector and in the list.
    Notify();
}

void SurfaceZDataPage::LoadZMarks()
{
    // The dialog starts from a default layer and works on its own copy. A cancel therefore adds no
    // row and sends no notification; the other two loaders work the same way.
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
    // IsDepth changes the captions of the two buttons, between depth and height. The stored flag
    // follows the same button in both cases.
    PointZLimitLayerDialog dialog(Box(), grid_.IsDepth(), PointZLimitLayer{});
    if (dialog.RunModal(u"Загрузить слой ограничений в точках по Z", Owner()))
        AddLayer(std::move(dialog.Layer()));
}

void SurfaceZDataPage::EditLayer(int32_t row)
{
    if (row < 0 || row >= RowCount())
        return;
    // This reference stays in use while a modal dialog runs, so layers_ must not grow or shrink
    // until the dialog has closed.
    SurfaceZLayer& layer = layers_[size_t(row)];
    bool accepted = false;
    // Each branch writes back to the alternative it opened, so an edit never changes a layer's
    // kind. The layer is touched after acceptance alone; until then the changes live in the
    // dialog.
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
    } else if (AreaZLimit* a = std::get_if<AreaZLimit>(&layer)) {
        Editors::ZAreaLimitDialog dialog(grid_.IsDepth(), *a);
        if ((accepted = dialog.RunModal(u"Редактировать площадное ограничение по Z", Owner())))
            *a = dialog.Copy();
    }
    // A cancelled edit has changed nothing, so neither the row is redrawn nor the listeners
    // called.
    if (!accepted)
        return;
    list_.InvalidateItem(row);
    Notify();
}

void SurfaceZDataPage::DeleteSelected()
{
    // The callback removes one layer per call, and each erase shifts the later ones down. The
    // index is therefore checked against the count at that moment, not the one passed at the
    // start.
    Pages::DeleteSelectedRows(list_, RowCount(), [&](int32_t j) {
        if (j < 0 || j >= RowCount())
            throw KVS::ERange();
        layers_.erase(layers_.begin() + j);
        return true;
    });
    // One notification covers the whole batch, so the extent and the scene are not recomputed for
    // each row. It is sent even if no row was selected.
    Notify();
}

// ---------------------------------------------------------------------------
// The scene's layers

std::vector<FaultScenes::SceneLayer> SceneLayersOf(const std::vector<SurfaceZLayer>& layers)
{
    // Just Z marks and area limits have a picture in the scene; point limits and floating marks
    // are passed over. Positions in the result therefore differ from list rows: for Z marks,
    // floating marks and an area, the area is row 2 but scene layer 1.
    std::vector<FaultScenes::SceneLayer> out;
    for (const SurfaceZLayer& l : layers) {
        if (const ZValueLayer* z = std::get_if<ZValueLayer>(&l)) {
            FaultScenes::SceneLayer s;
            s.kind = FaultScenes::SceneLayer::Points;
            for (const ZPoint& p : z->points)
                s.points.push_back(KVG::WorldPoint3F{p.x, p.y, p.z});
            out.push_back(std::move(s));
        } else if (const AreaZLimit* a = std::get_if<AreaZLimit>(&l)) {
            FaultScenes::SceneLayer s;
            s.kind = FaultScenes::SceneLayer::Area;
            for (int32_t i = 0; i < a->RingCount(); ++i) {
                std::vector<KVG::WorldPoint2F> ring;
                for (int32_t j = 0; j < a->RingPointCount(i); ++j)
                    ring.push_back(KVG::WorldPoint2F{a->RingPoint(i, j).x, a->RingPoint(i, j).y});
                s.rings.push_back(std::move(ring));
            }
            s.value = a->Value();
            s.upper = a->Flag();
            out.push_back(std::move(s));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// SurfaceViewPage

SurfaceViewPage::SurfaceViewPage(FaultScenes::GridSource& grid, FaultScenes::NetworkSource& networks)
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
      scene_(grid, networks)
{
    for (KVW::CheckBox* box : toggles_)
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &SurfaceViewPage::OnToggle));
    // The scene keeps pointers to layers_ and, below, to results_.quads. Both members must be
    // changed in place, as SetLayers and TakeResults do, and must live as long as the scene draws.
    scene_.layers = &layers_;
    // The calculation fills the quads alone: "Поверхность" shades them,
    // "Квадратура" draws their cells.
    scene_.surface = nullptr;
    scene_.cells = &results_.quads;
    // The scene's own settings decide the first state of the boxes, overriding the values given in
    // the initialiser list, so boxes and picture agree from the start.
    sourceFaults_.SetState(scene_.showSourceFaults);
    digitisedFaults_.SetState(scene_.showDigitisedFaults);
    surface_.SetState(scene_.showSurface);
    quadrature_.SetState(scene_.showQuadrature);
    points_.SetState(scene_.showPoints);
    constructions_.SetState(scene_.showConstructions);
}

void SurfaceViewPage::Repaint()
{
    // The page can receive layers before the scene has a window; there is nothing to redraw then.
    if (scene_.GetHandle())
        scene_.InvalidateIfVisible();
}

void SurfaceViewPage::OnToggle(KVW::CheckBox* box)
{
    // The clicked box is flipped before the states are read below, otherwise the scene would get
    // the old value. One handler serves all six boxes, so it copies every state without asking
    // which box changed.
    ShowCheck(*box, !box->State());
    scene_.showSourceFaults = sourceFaults_.State();
    scene_.showDigitisedFaults = digitisedFaults_.State();
    scene_.showSurface = surface_.State();
    scene_.showQuadrature = quadrature_.State();
    scene_.showPoints = points_.State();
    scene_.showConstructions = constructions_.State();
    Repaint();
}

void SurfaceViewPage::TakeResults(KVG::TsroQuadMesh& quads)
{
    // The previous mesh is cleared before the new arrays are assigned. The source's fields are
    // then blanked, so the caller's mesh is empty afterwards and results_ alone refers to the
    // arrays.
    results_.quads.Clear();
    results_.quads.vertices = quads.vertices;
    results_.quads.quads = quads.quads;
    results_.quads.extra = quads.extra;
    quads.vertices = {};
    quads.quads = {};
    quads.extra = {};
    results_.present = true;
    Repaint();
}

void SurfaceViewPage::SetLayers(const std::vector<SurfaceZLayer>& layers)
{
    // The scene draws from this converted copy, not from the page's layers, so each change of the
    // list needs another call.
    layers_ = SceneLayersOf(layers);
    Repaint();
}

// ---------------------------------------------------------------------------
// SurfaceFaultParamsPanel

SurfaceFaultParamsPanel::SurfaceFaultParamsPanel()
    : BoxLayout(0, 0, 0, 0, 10, {&Grid(), &template_, &data_}), template_(u"Параметры поверхности", nullptr),
      data_(Grid())
{
    // Each notified change of the layers offers the Z marks to the grid's extent again.
    data_.Listeners().Add(KVS::Closure::CreateMember(this, &SurfaceFaultParamsPanel::ExtentFromData));
}

SurfaceSettings SurfaceFaultParamsPanel::Settings() const
{
    // The tolerance and the flag have no control here and keep their defaults, 0.001 and 1. The
    // weights are looked up by the name of the chosen template.
    SurfaceSettings s;
    s.weights = FaultPanels::SurfaceTemplateList::Program().WeightsFor(template_.TemplateName());
    s.balance = template_.Balance();
    template_.AnisotropyVector(s.anisotropy);
    return s;
}

void SurfaceFaultParamsPanel::ExtentFromData(const std::vector<SurfaceZLayer>* layers)
{
    // The pointers handed over lead into *layers, so they hold just while that list stays
    // unchanged.
    if (layers)
        Grid().ExtentFromData(ZMarkLayers(*layers));
}

// ---------------------------------------------------------------------------
// SurfaceFaultWorkspace

SurfaceFaultWorkspace::SurfaceFaultWorkspace(SurfaceEngine engine)
    : WorkspaceWindow({&params_, &view_}, std::make_unique<SurfaceFaultCommandPanel>(), u"calculate note"),
      engine_(engine), view_(params_.GridSource(), params_.Networks().Networks())
{
    // The buttons sit on the parameters page while the drawing happens in the scene of the view
    // page, so the window that owns both pages connects them.
    params_.Networks().CreateButton().SetClickHandler(
        KVS::Closure::CreateMember(this, &SurfaceFaultWorkspace::OnCreate));
    params_.Data().AreaLimitButton().SetClickHandler(
        KVS::Closure::CreateMember(this, &SurfaceFaultWorkspace::OnAreaLimit));
    params_.Data().Listeners().Add(KVS::Closure::CreateMember(this, &SurfaceFaultWorkspace::OnLayersChanged));
    params_.Template().SetDataFitProvider([this] { return AutoPointSpacing(); });
}

SurfaceFaultWorkspace::~SurfaceFaultWorkspace() = default;

bool SurfaceFaultWorkspace::InitWorkspace(KVW::Window*)
{
    // Listeners hear about changes alone, so the layers present at the start have to be passed to
    // the scene here.
    view_.SetLayers(params_.Data().Layers());
    return true;
}

void SurfaceFaultWorkspace::OnCalculate()
{
    // The view page is shown first, so the result appears where the user is already looking.
    SelectPage(1);
    RunEngineJob<KVG::TsroQuadMesh>(
        this, CalcFailureReport::UnlessAborted,
        [&] {
            FaultPanels::FaultGridGroup& grid = params_.Grid();
            SurfaceJobInput input;
            input.metric = grid.MetricRef();
            // Without a metric the range stays empty and the input goes on as it is;
            // SurfaceJobInput::Check then refuses it with a message.
            if (input.metric)
                input.range = grid.Working();
            const KVS::Array<KVG::FaultNetworkEntry>& networks = params_.Networks().BuildNetworks();
            // A negative count would become a huge size_t in the cast, so it is raised to 0 first.
            input.networks.reserve(size_t(std::max(networks.count, 0)));
            for (const KVG::FaultNetworkEntry& entry : networks)
                input.networks.push_back(entry);
            input.settings = params_.Settings();
            input.layers = JobLayersOf(params_.Data().Layers());
            return input;
        },
        [engine = engine_](const SurfaceJobInput& in, StageProgress& progress, KVG::TsroQuadMesh& out) {
            // The engine pointer is captured by value and the rest comes from the input, so this
            // step does not touch the window. The task lives for the engine's call and releases
            // its blocks afterwards, also when the engine throws.
            const std::unique_ptr<SurfaceTask> task = BuildSurfaceTask(in);
            engine(*task, progress, out);
        },
        [&](SurfaceFaultJob& done) {
            view_.TakeResults(done.Results());
            return true;
        });
}

void SurfaceFaultWorkspace::EditFaultNetwork()
{
    SelectPage(1);
    // A drawing tool already at work is left alone, so a repeated command just brings its page to
    // the front. EditAreaLimit behaves the same way.
    if (Scene().ToolRunning())
        return;
    Scene().StartFaultDigitising([this](FaultScenes::FaultScene& scene) { OnFaultNetworkDrawn(scene); });
}

void SurfaceFaultWorkspace::OnFaultNetworkDrawn(FaultScenes::FaultScene& scene)
{
    // Called when the drawing is done: the user returns to the parameters, and the network is
    // taken from the scene that drew it.
    SelectPage(0);
    params_.GridNetworks().AddDrawnNetwork(scene, GetHandle());
}

void SurfaceFaultWorkspace::EditAreaLimit()
{
    SelectPage(1);
    if (Scene().ToolRunning())
        return;
    Scene().StartAreaDigitising(
        [this](const std::vector<FaultScenes::AreaSegment>& segments) { OnAreaLimitDrawn(segments); });
}

void SurfaceFaultWorkspace::OnAreaLimitDrawn(const std::vector<FaultScenes::AreaSegment>& segments)
{
    SelectPage(0);
    // Drawing that yields no segments brings the user back to the parameters and adds nothing.
    if (segments.empty())
        return;
    // An engine exception is shown as a message here instead of passing out through the scene's
    // callback.
    try {
        std::vector<Segment> edges;
        for (const FaultScenes::AreaSegment& a : segments)
            edges.push_back(Segment{a.x0, a.y0, a.x1, a.y1});
        if (edges.size() > size_t(INT32_MAX))
            throw KVS::EOverflow();
        // The new limit starts as an upper one at the value 0; EditLayer can change both later.
        params_.Data().AddAreaLimit(
            AreaZLimit(kAreaLimitName, edges.data(), static_cast<int32_t>(edges.size()), 0.0f, true));
        // Needed because AddAreaLimit sends no notification; without it the new area would be
        // missing from the scene.
        view_.SetLayers(params_.Data().Layers());
    } catch (const KVS::Exception& e) {
        FaultScenes::ShowSceneFailure(GetHandle(), e.code);
    }
}

float SurfaceFaultWorkspace::AutoPointSpacing()
{
    FaultPanels::FaultGridGroup& grid = params_.Grid();
    const CellRange range = grid.Working();
    // A range without cells gives 0 here, where BuildSurfaceTask would throw EInvalidSubrange.
    if (RangeProblem(range, *grid.MetricRef()))
        return 0.0f;
    // No fit follows, and MeanPointSpacing does not read the weights, the balance or the
    // tolerance, so zeros will do. A tolerance of 0 would not pass SurfaceJobInput::Check, but
    // this path goes to BuildSurfaceTask directly.
    SurfaceSettings zero;
    zero.weights = FaultPanels::SurfaceTemplateWeights{0, 0, 0, 0, 0, 0, 0};
    zero.balance = 0.0f;
    params_.Template().AnisotropyVector(zero.anisotropy);
    zero.tolerance = 0.0f;
    zero.flag = 0;
    const KVS::Array<KVG::FaultNetworkEntry>& networks = params_.Networks().BuildNetworks();
    // The task is built and used within this call, so the networks and layers are passed as they
    // are, without the copies a job needs. The last argument keeps the Z marks alone.
    const auto task = BuildSurfaceTask(grid.MetricRef(), range, {0, networks.count, networks.items}, zero,
                                       params_.Data().Layers(), true);
    return MeanPointSpacing(*task);
}

} // namespace SurfaceFaults

bool SurfaceFaults::RunWorkspace(const WCHAR* title)
{
    // The layers and the mesh belong to this local object and go with it once the modal run
    // returns.
    SurfaceFaultWorkspace workspace;
    return workspace.RunModal(title, nullptr);
}
