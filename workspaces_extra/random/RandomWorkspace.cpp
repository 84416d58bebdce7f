/*
 * Runs a modal dialog that collects a grid, two smoothing weights and layers of Z points, fits a
 * field to them and draws its level lines. The layers belong to the data page, which edits them in
 * separate point-list dialogs, while the grid panel supplies the extent for those dialogs, for
 * random layers and for drawing. A calculation copies all of this into a job input, lets the
 * engine work on that copy, and moves the finished lines into the workspace's result. Both
 * canvases share one drawing routine, which reads the current grid and layers at each paint.
 */
#include "workspaces_extra/random/RandomWorkspace.h"

#include <limits>
#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "ui/ProgramIcons.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces_extra/random/RandomRun.h"

namespace RandomData {

namespace {

// Maps channels of 0 to 255 onto Direct2D's 0 to 1 floats with full opacity, so 245 becomes about
// 0.961.
D2D1_COLOR_F Rgb(int r, int g, int b) { return D2D1_COLOR_F{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

} // namespace

// ---------------------------------------------------------------------------
// ZMarkParamsRow and ZMarkLayerDialog

ZMarkParamsRow::ZMarkParamsRow(float weight, bool exact)
    : TableLayout(0, 0, 0, 0, 6, {&weight_, &weight_.Caption(), KVW::RowBreak(), &exact_}),
      weight_(KVW::EditForm::Float, u"вес слоя", KVW::Sized(60, 12, 2), KVW::Sized(60, 12, 2, true)),
      exact_(exact, u"Точное прохождение в точках", KVW::Sized(240, 12, 2, true))
{
    weight_.SetFloat(weight);
    exact_.SetChangeHandler(KVS::Closure::CreateMember(this, &ZMarkParamsRow::OnExact));
}

// The handler flips the box itself: SetState keeps the value and SetCheck shows it. Both are
// needed, because the dialog's OnOK reads State() and not the visible mark.
void ZMarkParamsRow::OnExact(KVW::CheckBox* box)
{
    box->SetState(!box->State());
    box->SetCheck(box->State());
}

// The dialog keeps a reference to the layer, so the caller's layer must outlive it. While the base
// is being built, &row_ is no more than an address, as row_ is constructed afterwards.
ZMarkLayerDialog::ZMarkLayerDialog(const ZPoints::WorldBox& box, ZMarkLayer& layer)
    : ZPointListDialog(box, layer.set, &row_), row_(layer.weight, layer.exact != 0), layer_(layer)
{
}

void ZMarkLayerDialog::OnOK()
{
    KVW::NumberEdit& weight = row_.WeightEdit();
    // Comparisons with NaN are false, so the negated >= refuses NaN together with negative
    // weights, while 0 passes. Returning without calling the base leaves the dialog open and both
    // layer fields as they were.
    if (weight.IsInvalid() || !(weight.FloatValue() >= 0.0f)) {
        MessageBoxW(GetHandle(), u"Вес слоя должен быть неотрицательным числом.", u"Ошибка", MB_ICONERROR);
        return;
    }
    layer_.weight = weight.FloatValue();
    layer_.exact = row_.ExactBox().State() ? 1 : 0;
    ZPointListDialog::OnOK();
}

// ---------------------------------------------------------------------------
// RandomDataPage

RandomDataPage::RandomDataPage(FaultPanels::FaultGridGroup& grid)
    : GroupBox(u"Исходные данные", 2, 2, 12, 2, 9,
               {&zmarks_, &floating_, &delete_, &random_, &spacer_, KVW::RowBreak(), &list_}),
      grid_(grid), zmarks_(u"Отметки Z", KVW::Sized(60, 12, 2)),
      // Floating marks have no action in this workspace: shown disabled.
      floating_(u"Плавающие Z", KVW::Sized(60, 12, 2), false, true), delete_(u"Удалить", KVW::Sized(60, 12, 2)),
      random_(u"Случайные", KVW::ControlGeometry{60, 12, 10, 10, 20, 2, false, false}),
      list_(KVW::Sized(0, 40, 2, true, true), KVS::Closure::CreateMember(this, &RandomDataPage::RowCount),
            KVS::Closure::CreateMember(this, &RandomDataPage::RowText), true)
{
    zmarks_.SetClickHandler(KVS::Closure::CreateMember(this, &RandomDataPage::CreateZMarkLayer));
    random_.SetClickHandler(KVS::Closure::CreateMember(this, &RandomDataPage::CreateRandomLayer));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &RandomDataPage::DeleteSelected));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &RandomDataPage::EditLayer));
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &RandomDataPage::EditLayer));
}

// The pointers do not own the layers. They survive later appends and edits, since every layer has
// its own heap block and an edit assigns in place, but deleting a layer leaves its pointer
// dangling.
std::vector<const ZMarkLayer*> RandomDataPage::LayerPointers() const
{
    std::vector<const ZMarkLayer*> out;
    for (const auto& l : layers_)
        out.push_back(l.get());
    return out;
}

ZPoints::WorldBox RandomDataPage::GridWorldBox()
{
    const FaultPanels::WorldBox b = FaultPanels::WorldBoxOf(*grid_.MetricRef());
    return ZPoints::WorldBox{b.x0, b.y0, b.z0, b.x1, b.y1, b.z1};
}

int32_t RandomDataPage::AddLayer(std::unique_ptr<ZMarkLayer> layer)
{
    // Rows are int32_t while the vector counts in size_t. Refusing at INT32_MAX layers keeps the
    // cast in RowCount exact, with INT32_MAX - 1 as the highest possible index.
    if (layers_.size() >= size_t(INT32_MAX))
        throw KVS::EOverflow();
    layers_.push_back(std::move(layer));
    const int32_t row = RowCount() - 1;
    // The list gets its row count and texts through closures over layers_, so the layer has to be
    // stored before the row is announced. Without a window handle just the vector grows.
    if (list_.GetHandle()) {
        list_.AppendLastRow();
        list_.SelectOnly(row);
    }
    return row;
}

void RandomDataPage::CreateZMarkLayer(KVW::Dialog* owner)
{
    // The dialog edits a layer that is not yet in the list. On cancel the unique_ptr destroys it
    // and the page is unchanged; on acceptance AddLayer takes over the ownership.
    auto working = std::make_unique<ZMarkLayer>(ZMarkLayer::Blank());
    ZMarkLayerDialog dialog(GridWorldBox(), *working);
    if (!dialog.RunModal(u"Загрузить слой отметок по Z", owner))
        return;
    AddLayer(std::move(working));
}

void RandomDataPage::CreateRandomLayer(KVW::Dialog*)
{
    const FaultPanels::Extent e = grid_.GridExtent();
    // No dialog opens here: ten points are drawn at once within the grid's extent. CreateRandom
    // takes the low corner x0, y0 before the high corner x1, y1, and then the z range, so the
    // extent's fields must not be passed in pairs by axis.
    AddLayer(std::make_unique<ZMarkLayer>(ZMarkLayer::CreateRandom(u"random", 10, e.x0, e.y0, e.x1, e.y1, e.z0, e.z1)));
}

void RandomDataPage::EditLayer(KVW::ListView*, int32_t row)
{
    if (row < 0 || row >= RowCount())
        return;
    ZMarkLayer& stored = *layers_[size_t(row)];
    // The dialog writes into a copy, so cancelling leaves the stored layer alone. The three fields
    // are copied one by one; a field added to ZMarkLayer has to be copied here too, or an accepted
    // edit would reset it.
    ZMarkLayer working;
    working.set = stored.set;
    working.weight = stored.weight;
    working.exact = stored.exact;
    ZMarkLayerDialog dialog(GridWorldBox(), working);
    if (!dialog.RunModal(u"Редактировать слой отметок по Z", FindOwner()))
        return;
    stored = std::move(working);
    list_.InvalidateItem(row);
}

void RandomDataPage::DeleteSelected(KVW::Dialog*)
{
    // The walk goes over the rows the list shows; one the layers lack is a
    // fault of the page, not a row to pass over.
    Pages::DeleteSelectedRows(list_, static_cast<int32_t>(list_.Send(LVM_GETITEMCOUNT)), [this](int32_t r) {
        if (r < 0 || r >= RowCount())
            throw KVS::ERange();
        // Later layers move down one index: after erasing row 1 of four, the former row 3 is row
        // 2. The list row has to go along with its layer, or the two would no longer match.
        layers_.erase(layers_.begin() + r);
        return true;
    });
}

void RandomDataPage::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return;
    buffer[0] = 0;
    if (row < 0 || row >= RowCount())
        return;
    const KVS::WideString& name = layers_[size_t(row)]->set.name;
    const WCHAR* text = name.Text();
    int32_t k = 0;
    // The capacity includes the terminator. With capacity 4 the name "random" is cut to "ran" and
    // the zero goes to index 3; a null text gives an empty string.
    for (; text && text[k] && k < capacity - 1; ++k)
        buffer[k] = text[k];
    buffer[k] = 0;
}

// ---------------------------------------------------------------------------
// SurfaceWeightsGroup and RandomParamsPage

SurfaceWeightsGroup::SurfaceWeightsGroup()
    : GroupBox(u"Параметры поверхности", 2, 2, 10, 2, 6,
               {&surface_, &surface_.Caption(), KVW::RowBreak(), &curvature_, &curvature_.Caption()}),
      surface_(KVW::EditForm::Float, u"минимум поверхности", KVW::Sized(80, 12, 2), KVW::Sized(100, 12, 2, true)),
      curvature_(KVW::EditForm::Float, u"минимум кривизны", KVW::Sized(80, 12, 2), KVW::Sized(100, 12, 2, true))
{
}

void SurfaceWeightsGroup::OnInit(KVW::Dialog* dialog)
{
    GroupBox::OnInit(dialog);
    surface_.SetFloat(1.0f);
    curvature_.SetFloat(1.0f);
}

// The data page keeps a reference to its sibling grid_. Both are members of this page, and data_
// is declared last, so it is destroyed before the grid it refers to.
RandomParamsPage::RandomParamsPage()
    : TableLayout(0, 0, 0, 0, 9, {&grid_, &weights_, &data_}), grid_(u"Параметры сетки"), data_(grid_)
{
}

// ---------------------------------------------------------------------------
// RandomDataWorkspace

RandomDataWorkspace::RandomDataWorkspace(RandomEngine engine)
    : engine_(engine), dataView_(KVW::ControlGeometry{60, 60, 2, 2, 2, 2, true, true}),
      resultView_(KVW::ControlGeometry{60, 60, 2, 2, 2, 2, true, true}),
      pages_(0, 0, 0, 0, {&params_, &dataView_, &resultView_}),
      paramsBox_(true, u"Параметры", KVW::Sized(60, 30, 2, true), BS_PUSHLIKE),
      viewBox_(false, u"Просмотр", KVW::Sized(60, 30, 2, true), BS_PUSHLIKE),
      calculateBox_(false, u"Вычислить", KVW::Sized(60, 30, 2, true), BS_PUSHLIKE),
      toggles_{&paramsBox_, &viewBox_, &calculateBox_}, create_(u"Создать", KVW::Sized(100, 30, 2, true)),
      panel_(2, 2, 2, 2, 6, {&paramsBox_, &viewBox_, &calculateBox_, &create_}), root_(40, 40, 40, 40, 9, {&pages_, &panel_})
{
    dataView_.SetDrawHandler(KVS::Closure::CreateMember(this, &RandomDataWorkspace::DrawDataView));
    resultView_.SetDrawHandler(KVS::Closure::CreateMember(this, &RandomDataWorkspace::DrawResultView));
    paramsBox_.SetChangeHandler(KVS::Closure::CreateMember(this, &RandomDataWorkspace::SelectParamsPage));
    viewBox_.SetChangeHandler(KVS::Closure::CreateMember(this, &RandomDataWorkspace::SelectViewPage));
    calculateBox_.SetChangeHandler(KVS::Closure::CreateMember(this, &RandomDataWorkspace::OnCalculate));
    // The captureless lambda adapts the signature: a click passes a dialog argument, which
    // OnAcceptButton does not take.
    create_.SetClickHandler(
        KVS::Closure::CreateFunction(this, +[](RandomDataWorkspace* w, KVW::Dialog*) { w->OnAcceptButton(); }));
}

RandomDataWorkspace::~RandomDataWorkspace() = default;

bool RandomDataWorkspace::OnInitDialog(KVW::Window*)
{
    ShowProgramIcons(GetHandle());
    root_.OnInit(this);
    return true;
}

void RandomDataWorkspace::OnOK()
{
    // OnOK and OnCancel both mirror OnInitDialog: the layout that received OnInit there receives
    // OnClose here, ahead of the base handler.
    root_.OnClose(this);
    Dialog::OnOK();
}

void RandomDataWorkspace::OnCancel()
{
    root_.OnClose(this);
    Dialog::OnCancel();
}

// The index k serves both toggles_ and pages_, so their orders must agree: 0 parameters, 1 view, 2
// result. Pressing the button of the page on show changes nothing and returns false. Otherwise all
// three boxes are set, which unchecks the previous one.
bool RandomDataWorkspace::ShowPage(int k)
{
    if (toggles_[k]->State())
        return false;
    for (int i = 0; i < 3; ++i) {
        toggles_[i]->SetState(i == k);
        toggles_[i]->SetCheck(i == k);
    }
    pages_.SelectPage(k);
    return true;
}

void RandomDataWorkspace::SelectParamsPage(KVW::CheckBox*) { ShowPage(0); }
void RandomDataWorkspace::SelectViewPage(KVW::CheckBox*) { ShowPage(1); }

void RandomDataWorkspace::OnCalculate(KVW::CheckBox*)
{
    // The fit starts on the switch to the result page. A second press while that page is on show
    // does not start it again; the user has to visit another page first.
    if (ShowPage(2))
        Calculate();
}

void RandomDataWorkspace::Calculate()
{
    FaultPanels::FaultGridGroup& grid = params_.Grid();
    // The panels' values go over as they stand, an edit without a number as
    // NaN: the input's check says what the fit cannot take.
    const auto value = [](const KVW::NumberEdit& edit) {
        return edit.IsInvalid() ? std::numeric_limits<float>::quiet_NaN() : edit.FloatValue();
    };
    // The first function gathers the input from the controls, the second does the work and the
    // third takes the result. The worker function captures a copy of the engine pointer and
    // otherwise uses its arguments, so it does not touch the controls or the workspace.
    RunEngineJob<OwnedLevelLines>(
        this, CalcFailureReport::UnlessAborted,
        [&] {
            const FaultPanels::CellRange cells = grid.Working();
            const FaultPanels::Extent extent = grid.GridExtent();
            RandomJobInput input;
            input.metric = grid.MetricRef();
            // GridCounts takes rows before columns, and the end is exclusive: rows 2 to 14 mean
            // the cells 2 through 13.
            input.start = KVG::GridCounts{cells.firstRow, cells.firstColumn};
            input.end = KVG::GridCounts{cells.rowEnd, cells.columnEnd};
            input.surfaceWeight = value(params_.Weights().SurfaceEdit());
            input.curvatureWeight = value(params_.Weights().CurvatureEdit());
            input.z0 = extent.z0;
            input.z1 = extent.z1;
            // Layers are copied by value, which keeps the job's input independent of the objects
            // the page owns.
            for (const auto& layer : params_.Data().Layers())
                input.layers.push_back(*layer);
            return input;
        },
        [engine = engine_](const RandomJobInput& in, StageProgress& progress, OwnedLevelLines& out) {
            const std::unique_ptr<SubFieldTask> task = BuildSubFieldTask(in);
            engine(*task, in.z0, in.z1, progress, out);
        },
        [&](RandomJob& done) {
            result_ = std::move(done.Results());
            resultView_.InvalidateIfVisible();
            return true;
        });
}

void RandomDataWorkspace::DrawDataView(ID2D1HwndRenderTarget* target) { DrawView(target, false); }

void RandomDataWorkspace::DrawResultView(ID2D1HwndRenderTarget* target) { DrawView(target, true); }

void RandomDataWorkspace::DrawView(ID2D1HwndRenderTarget* target, bool lines)
{
    target->Clear(Rgb(245, 245, 245));
    // Until a calculation has delivered lines the result page stays an empty background, without
    // grid or points.
    if (lines && result_.Empty())
        return;
    FaultPanels::FaultGridGroup& grid = params_.Grid();
    const FaultPanels::Extent extent = grid.GridExtent();
    const std::vector<const ZMarkLayer*> layers = params_.Data().LayerPointers();
    ViewTransform v{};
    if (!ViewTransformOf(DataViewBox(extent, layers), target->GetPixelSize().width, target->GetPixelSize().height, v))
        return;
    ID2D1SolidColorBrush *points = nullptr, *gridBrush = nullptr, *lineBrush = nullptr;
    if (SUCCEEDED(target->CreateSolidColorBrush(Rgb(139, 0, 0), &points)) &&
        SUCCEEDED(target->CreateSolidColorBrush(Rgb(169, 169, 169), &gridBrush)) &&
        SUCCEEDED(target->CreateSolidColorBrush(Rgb(184, 134, 11), &lineBrush))) {
        // World coordinates go straight to the draw calls from here on. Widths and radii are
        // scaled as well, so they are given in multiples of v.pixel, the world size of one pixel:
        // at a scale of 2 that is 0.5.
        target->SetTransform(D2D1_MATRIX_3X2_F{v.t, 0.0f, 0.0f, v.t, v.dx, v.dy});
        const float p = v.pixel;
        const int32_t columns = grid.Cells().columns, rows = grid.Cells().rows;
        for (int32_t i = 0; i <= columns; ++i) {
            // Counting to columns inclusive also draws the closing edge. With 15 columns from -25
            // to 125 there are 16 lines, and i = 3 lies at -25 + 10 * 3 = 5.
            const float x = extent.x0 + (extent.x1 - extent.x0) / static_cast<float>(columns) * static_cast<float>(i);
            target->DrawLine(D2D1_POINT_2F{x, extent.y0}, D2D1_POINT_2F{x, extent.y1}, gridBrush, p);
        }
        for (int32_t i = 0; i <= rows; ++i) {
            const float y = extent.y0 + (extent.y1 - extent.y0) / static_cast<float>(rows) * static_cast<float>(i);
            target->DrawLine(D2D1_POINT_2F{extent.x0, y}, D2D1_POINT_2F{extent.x1, y}, gridBrush, p);
        }
        for (const ZMarkLayer* layer : layers)
            for (const ZPoints::ZPoint& q : layer->set.points)
                target->DrawEllipse(D2D1_ELLIPSE{{q.x, q.y}, 2.0f * p, 2.0f * p}, points, p);
        if (lines)
            for (const Polyline& line : result_.lines)
                for (int32_t k = 1; k < line.count; ++k)
                    target->DrawLine(D2D1_POINT_2F{line.items[k - 1].x, line.items[k - 1].y},
                                     D2D1_POINT_2F{line.items[k].x, line.items[k].y}, lineBrush, p);
        // A render target keeps its transform between draws, so it goes back to identity for
        // whatever is drawn next.
        target->SetTransform(D2D1_MATRIX_3X2_F{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
    }
    // The chain of && stops at the first brush that fails and leaves the later pointers null. The
    // release therefore stands outside the if and tests each pointer.
    for (ID2D1SolidColorBrush* b : {points, gridBrush, lineBrush})
        if (b)
            b->Release();
}

bool RunWorkspace(const WCHAR* title)
{
    RandomDataWorkspace workspace;
    return workspace.RunModal(title, nullptr);
}

} // namespace RandomData
