/*
 * Turns entered cell counts, a multiplier and an extent into the grid metric that listeners
 * receive. Valid edits pass through SetColumns, SetRows or SetMultiplier to Rebuild, which
 * replaces the metric and notifies the listeners last. The extent page holds the box and calls
 * back into the grid panel when it changes, and the margins page follows the new counts as a
 * listener. FaultGridGroup puts these pages into one tab control together with those its caller
 * adds. A refused count or metric leaves the previous metric in force.
 */
#include "workspaces_extra/faultpanels/GridCellsPanel.h"

#include "base/Exceptions.h"
#include "platform/ui/Gdi.h"
#include "workspaces/editors/EditorControls.h"

namespace FaultPanels {

namespace {

constexpr KVW::ControlGeometry Geometry(int16_t w, int16_t before, bool stretch)
{
    return KVW::ControlGeometry{w, 12, before, 2, 2, 2, stretch, false};
}

KVW::NumberEdit IntEdit(const WCHAR* caption, int16_t before)
{
    return KVW::NumberEdit(KVW::EditForm::Int, caption, Geometry(40, before, false), Geometry(60, 2, true));
}

// Read-only, since the step follows from the extent and the counts.
KVW::NumberEdit MakeStepEdit()
{
    return KVW::NumberEdit(KVW::EditForm::Float, u"Шаг", Geometry(80, 2, false), Geometry(42, 2, false), ES_READONLY);
}

// The start edits of the extent page, then their ends indented by 30.
KVW::NumberEdit RangeStart(const WCHAR* caption)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, Geometry(80, 2, false),
                           KVW::ControlGeometry{80, 12, 2, 30, 2, 2, false, false});
}
KVW::NumberEdit RangeEnd(const WCHAR* caption)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, Geometry(80, 30, false), Geometry(60, 2, true));
}

} // namespace

// ---------------------------------------------------------------------------
// GridCellsPanel

GridCellsPanel::GridCellsPanel(const WCHAR* caption, KVW::LayoutItem* extra)
    : DataGroupBox(nullptr, caption, 6,
                   {&columnsEdit_, &columnsSpin_, &columnsEdit_.Caption(), &rowsEdit_, &rowsSpin_, &rowsEdit_.Caption(),
                    KVW::RowBreak(), &stepEdit_, &stepEdit_.Caption(), &multiplierEdit_, &multiplierSpin_,
                    &multiplierEdit_.Caption(), KVW::RowBreak(), extra}),
      metric_(KVG::TsroGridMetricHolder::Create(KVG::GridCounts{15, 15}, 10.0f, KVG::WorldPoint3F{-25.0f, -25.0f, 0.0f},
                                                100.0f, nullptr)),
      columnsEdit_(IntEdit(u"ячеек по горизонтали", 2)), rowsEdit_(IntEdit(u"ячеек по вертикали", 30)),
      columnsSpin_(columnsEdit_, 1, kMaxCells), rowsSpin_(rowsEdit_, 1, kMaxCells), stepEdit_(MakeStepEdit()),
      multiplierEdit_(IntEdit(u"Множитель сетки", 30)), multiplierSpin_(multiplierEdit_, 1, kMaxMultiplier)
{
    // The metric from the initialiser list is the source of the first counts: 15 cells of step 10
    // from -25 reach 125, and the shown step is 10 / 2 = 5.
    cells_.columns = metric_->colCount;
    cells_.rows = metric_->rowCount;
    cells_.multiplier = 2;
    // "Шаг" is the metric's step over the multiplier, from the start: shown as
    // the whole step it would double the grid at the first rebuild that keeps
    // the counts (the default region, a Z range), leaving the data outside.
    cells_.shownStep = metric_->step / static_cast<float>(cells_.multiplier);
    KVW::NumberEdit::BindIntRange(columnsCheck_, columnsEdit_, 1, kMaxCells);
    columnsCheck_.SetHandler(KVS::Closure::CreateMember(this, &GridCellsPanel::OnColumnsEdited));
    KVW::NumberEdit::BindIntRange(rowsCheck_, rowsEdit_, 1, kMaxCells);
    rowsCheck_.SetHandler(KVS::Closure::CreateMember(this, &GridCellsPanel::OnRowsEdited));
    KVW::NumberEdit::BindIntRange(multiplierCheck_, multiplierEdit_, 1, kMaxMultiplier);
    multiplierCheck_.SetHandler(KVS::Closure::CreateMember(this, &GridCellsPanel::OnMultiplierEdited));
    ShowCells();
}

void GridCellsPanel::OnInit(KVW::Dialog* dialog)
{
    DataGroupBox::OnInit(dialog);
    ShowCells();
}

void GridCellsPanel::ShowCells()
{
    columnsEdit_.SetInt(cells_.columns);
    rowsEdit_.SetInt(cells_.rows);
    multiplierEdit_.SetInt(cells_.multiplier);
    stepEdit_.SetFloat(cells_.shownStep);
}

void GridCellsPanel::SetColumns(int32_t n)
{
    // The new values are worked out on a copy, and cells_ takes the typed count alone until
    // Rebuild succeeds. A later SetMultiplier therefore starts from the typed count even if it was
    // refused.
    GridCells next = cells_;
    const bool set = FaultPanels::SetColumns(next, GridExtent(), n);
    cells_.columns = n;
    // The spins stop typed counts at kMaxCells; one that follows the extent
    // is held to it as well.
    if (!set || next.rows > kMaxCells)
        return;
    Rebuild(GridExtent(), next);
}

void GridCellsPanel::SetRows(int32_t n)
{
    // Here the columns are the derived count, so they are the ones held to kMaxCells.
    GridCells next = cells_;
    const bool set = FaultPanels::SetRows(next, GridExtent(), n);
    cells_.rows = n;
    if (!set || next.columns > kMaxCells)
        return;
    Rebuild(GridExtent(), next);
}

void GridCellsPanel::SetMultiplier(int32_t n)
{
    if (n < 1 || n > kMaxMultiplier)
        return;
    // Stored first because SetColumns copies cells_. The metric step does not change with the
    // multiplier: going from 2 to 4 on a width of 150 with 15 columns moves the shown step from 5
    // to 2.5, while the metric step stays 10.
    cells_.multiplier = n;
    SetColumns(cells_.columns);
}

void GridCellsPanel::RebuildFromExtent(const Extent& region) { Rebuild(region, cells_); }

void GridCellsPanel::Rebuild(const Extent& region, const GridCells& next)
{
    // A metric the engine refuses leaves the old one and the counts shown.
    KVG::TsroGridMetricHolder metric;
    // The new metric is built in a local before any member changes, and the old context is carried
    // into it.
    try {
        metric = GridMetricOf(next, region, metric_->context);
    } catch (...) {
        Editors::ShowFailure(GetHandle(), static_cast<uint32_t>(KVS::CurrentExceptionCode()));
        return;
    }
    // next may be cells_ itself, passed on by RebuildFromExtent; the self-assignment changes
    // nothing.
    cells_ = next;
    ShowCells();
    metric_ = std::move(metric);
    // Sent last, so that a listener finds the new counts and metric in place. It receives the
    // address of the holder, not of the metric inside it.
    listeners_.Notify(reinterpret_cast<KVS::ClosureWord>(&metric_));
}

void GridCellsPanel::OnColumnsEdited(KVW::EditBox* edit, bool valid)
{
    // Invalid text is ignored, so the last accepted grid stays while the user corrects it.
    if (valid && !edit->IsInvalid())
        SetColumns(edit->IntValue());
}

void GridCellsPanel::OnRowsEdited(KVW::EditBox* edit, bool valid)
{
    if (valid && !edit->IsInvalid())
        SetRows(edit->IntValue());
}

void GridCellsPanel::OnMultiplierEdited(KVW::EditBox* edit, bool valid)
{
    if (valid && !edit->IsInvalid())
        SetMultiplier(edit->IntValue());
}

// ---------------------------------------------------------------------------
// GridInfoPanel

namespace {

// Integer, 40 wide, read-only, its label 60 wide; `second` is the second of
// its row (30 before it, 2 after the label).
KVW::NumberEdit ReadOnlyCount(const WCHAR* caption, bool second)
{
    return KVW::NumberEdit(KVW::EditForm::Int, caption,
                           KVW::ControlGeometry{40, 12, int16_t(second ? 30 : 2), 2, 2, 2, false, false},
                           KVW::ControlGeometry{60, 12, 2, int16_t(second ? 2 : 30), 2, 2, true, false},
                           ES_READONLY);
}

} // namespace

GridInfoPanel::GridInfoPanel(KVW::BoxLayout* data, const WCHAR* caption, const KVG::TsroGridMetricHolder& metric)
    : DataGroupBox(data, caption, 6,
                   {&columns_, &columns_.Caption(), &rows_, &rows_.Caption(), KVW::RowBreak(), &step_,
                    &step_.Caption()}),
      bounds_(metric), columns_(ReadOnlyCount(u"ячеек по горизонтали", false)),
      rows_(ReadOnlyCount(u"ячеек по вертикали", true)), step_(MakeStepEdit())
{
    Show();
}

void GridInfoPanel::OnInit(KVW::Dialog* dialog)
{
    DataGroupBox::OnInit(dialog);
    Show();
}

void GridInfoPanel::Show()
{
    // Without a metric the fields keep their content. The step shown is the metric's whole step,
    // whereas GridCellsPanel shows it divided by the multiplier.
    const KVG::TsroGridMetric* m = bounds_.MetricRef().get();
    if (!m)
        return;
    columns_.SetInt(m->colCount);
    rows_.SetInt(m->rowCount);
    step_.SetFloat(m->step);
}

// ---------------------------------------------------------------------------
// CubeExtentPanel

CubeExtentPanel::CubeExtentPanel(GridCellsPanel& grid)
    : TableLayout(2, 2, 2, 2, 6,
                  {&x0_, &x0_.Caption(), &x1_, &x1_.Caption(), KVW::RowBreak(), &y0_, &y0_.Caption(), &y1_,
                   &y1_.Caption(), KVW::RowBreak(), &z0_, &z0_.Caption(), &z1_, &z1_.Caption(), KVW::RowBreak(),
                   &fromData_, &percentEdit_, &percentSpin_, &percentEdit_.Caption(), &gap_, &heights_, &depths_}),
      grid_(grid), x0_(RangeStart(u"Х начало области")), x1_(RangeEnd(u"X конец области")),
      y0_(RangeStart(u"Y начало области")), y1_(RangeEnd(u"Y конец области")), z0_(RangeStart(u"Z начало области")),
      z1_(RangeEnd(u"Z конец области")), edits_{{&x0_, &x1_}, {&y0_, &y1_}, {&z0_, &z1_}}, xPair_(x0_, x1_),
      yPair_(y0_, y1_), zPair_(z0_, z1_), fromData_(true, u"определить по данным с", KVW::Sized(100, 12, 2)),
      percentEdit_(KVW::EditForm::Int, u"% запасом", KVW::Sized(40, 12, 2), KVW::Sized(40, 12, 2, true)),
      percentSpin_(percentEdit_, 0, 1000), heights_(false, u"высоты", KVW::Sized(40, 12, 2), true),
      depths_(true, u"глубины", KVW::Sized(40, 12, 2, true), false)
{
    for (KVW::EditPair* p : {&xPair_, &yPair_, &zPair_})
        p->SetHandler(KVS::Closure::CreateMember(this, &CubeExtentPanel::OnRange));
    KVW::NumberEdit::BindIntRange(percentCheck_, percentEdit_, 0, 1000);
    percentCheck_.SetHandler(KVS::Closure::CreateMember(this, &CubeExtentPanel::OnPercentEdited));
    fromData_.SetChangeHandler(KVS::Closure::CreateMember(this, &CubeExtentPanel::OnFromData));
    ShowBox();
}

void CubeExtentPanel::OnInit(KVW::Dialog* dialog)
{
    TableLayout::OnInit(dialog);
    ShowBox();
}

void CubeExtentPanel::ShowBox()
{
    x0_.SetFloat(box_.x0);
    x1_.SetFloat(box_.x1);
    y0_.SetFloat(box_.y0);
    y1_.SetFloat(box_.y1);
    z0_.SetFloat(box_.z0);
    z1_.SetFloat(box_.z1);
    percentEdit_.SetInt(percent_);
}

// Stops the box from being taken from the data once a range is typed by hand. The state changes
// even without a window, but the check mark is set only when the control has a handle.
void CubeExtentPanel::ClearFromData()
{
    if (!fromData_.State())
        return;
    fromData_.SetState(false);
    if (fromData_.GetHandle())
        fromData_.SetCheck(false);
}

void CubeExtentPanel::OnFromData(KVW::CheckBox* box)
{
    // The state is flipped here and then copied to the check mark; the box is not recomputed at
    // this point.
    box->SetState(!box->State());
    box->SetCheck(box->State());
}

void CubeExtentPanel::OnRange(KVW::EditPair* pair)
{
    if (pair == &xPair_) {
        box_.x0 = x0_.FloatValue();
        box_.x1 = x1_.FloatValue();
    } else if (pair == &yPair_) {
        box_.y0 = y0_.FloatValue();
        box_.y1 = y1_.FloatValue();
    } else {
        box_.z0 = z0_.FloatValue();
        box_.z1 = z1_.FloatValue();
        ClearFromData();
        // The counts and the step stay; only the origin and the Z step move.
        grid_.RebuildFromExtent(MarginExtent());
        return;
    }
    ClearFromData();
    // Passing the current column count again makes the grid derive the rows and the step from the
    // new width and depth.
    grid_.SetColumns(grid_.Cells().columns);
}

void CubeExtentPanel::OnPercentEdited(KVW::EditBox* edit, bool valid)
{
    if (!valid || edit->IsInvalid())
        return;
    // The from-data setting is left on, because the margin widens a box from the data as well as a
    // typed one.
    percent_ = edit->IntValue();
    grid_.SetColumns(grid_.Cells().columns);
}

void CubeExtentPanel::SetExtent(const Extent& box)
{
    // Each range must be strictly increasing, so a single point or points at one height leave the
    // old box in place. The negated form also turns away NaN, for which the comparisons are false.
    if (!(box.x0 < box.x1 && box.y0 < box.y1 && box.z0 < box.z1))
        return;
    box_ = box;
    ShowBox();
    grid_.SetColumns(grid_.Cells().columns);
}

// ---------------------------------------------------------------------------
// MarginsPanel

namespace {

constexpr int32_t kNoMargins[4] = {0, 0, 0, 0};

} // namespace

MarginsPanel::MarginsPanel(GridCellsPanel& grid)
    : Box3D::MarginsPanel(kNoMargins, grid.Cells().columns, grid.Cells().rows)
{
}

void MarginsPanel::OnGridChanged(const KVG::TsroGridMetricHolder* metric)
{
    if (!metric || !*metric)
        return;
    SetLimits((*metric)->colCount, (*metric)->rowCount);
}

CellRange WorkingCells(const MarginsPanel& margins, const KVG::TsroGridMetric& metric) noexcept
{
    // The order is first row, first column, end row, end column. With 15 by 15 cells and margins
    // front 2, left 1, back 3 and right 4 the result is {2, 1, 12, 11}. It relies on margins
    // limited to this metric's counts.
    return CellRange{margins.Front(), margins.Left(), metric.rowCount - margins.Back(),
                     metric.colCount - margins.Right()};
}

// ---------------------------------------------------------------------------
// FaultGridGroup

namespace {

// Puts the group's own entries ahead of the caller's and closes the list with the null that marks
// its end. Pages and items are both built this way, extent and margins first, so that the two
// lists match.
template <class T>
std::vector<T*> NullTerminated(std::initializer_list<T*> first, std::initializer_list<T*> rest)
{
    std::vector<T*> v(first);
    v.insert(v.end(), rest.begin(), rest.end());
    v.push_back(nullptr);
    return v;
}

} // namespace

FaultGridGroup::FaultGridGroup(const WCHAR* caption, std::initializer_list<KVW::TabPage*> pages,
                               std::initializer_list<KVW::LayoutItem*> items)
    : GridCellsPanel(caption, &tabs_), extent_(*this), margins_(*this),
      pageList_(NullTerminated<KVW::TabPage>({&extent_, &margins_}, pages)),
      itemList_(NullTerminated<KVW::LayoutItem>({&extent_, &margins_}, items)),
      tabs_(0, 0, 2, 2, 2, 2, pageList_.data(), itemList_.data())
{
    // Added before the rebuild below so that the margins take their limits from that metric as
    // well. The rebuild waits for the constructor body, when extent_ and margins_ exist; the base
    // class is constructed before them.
    Listeners().Add(KVS::Closure::CreateMember(&margins_, &MarginsPanel::OnGridChanged));
    // The default region with its margin: -25 to 125.
    RebuildFromExtent(GridExtent());
}

FaultGridGroup::~FaultGridGroup() = default;

void FaultGridGroup::ExtentFromData(const std::vector<const ZValueLayer*>& layers)
{
    // A box typed by hand is kept. Layers without points make PointExtent return false and leave
    // the box alone too.
    if (!extent_.FromData())
        return;
    Extent box{};
    if (PointExtent(layers, &box))
        extent_.SetExtent(box);
}

} // namespace FaultPanels
