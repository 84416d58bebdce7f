/*
 * Keeps a cube or grid record, a fault list and a transformation weight in step with the edits
 * that show them. An edit's handler checks the input, passes it to a Set function that updates the
 * record, and on success the follow-up handler shows the dependent count and step from the record.
 * The record is therefore always changed before the edits are rewritten. GridDomainPage shares its
 * record with the GridParamsPanel that owns it and reports range changes back to it. The two pick
 * functions start a scene tool and pass its result to a panel through a callback.
 */
#include "workspaces_extra/box3d/BoxPanels.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "platform/ui/Shell.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces_extra/box3d/InclinedFaultDialog.h"

namespace Box3D {

namespace {

// Upper limit of both cell counts in the cube and the grid panel. The spin buttons and the range
// checks take it separately, so a limit changed for one must be changed for the other.
constexpr int32_t kMaxCells = 1000;

KVW::NumberEdit IntEdit(const WCHAR* caption)
{
    return KVW::NumberEdit(KVW::EditForm::Int, caption, KVW::ControlGeometry{40, 12, 2, 2, 2, 2, false, false},
                           KVW::ControlGeometry{80, 12, 2, 2, 2, 2, true, false});
}

// `before`: the margin on the edit's left (30 for the second edit of a row).
KVW::NumberEdit FloatEdit(const WCHAR* caption, int16_t before, DWORD style = 0)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, KVW::ControlGeometry{80, 12, before, 2, 2, 2, false, false},
                           KVW::ControlGeometry{60, 12, 2, 2, 2, 2, true, false}, style);
}

// The weight beside its slider, without a label of its own.
KVW::NumberEdit TransformWeightEdit()
{
    return KVW::NumberEdit(KVW::EditForm::Float, u"", KVW::ControlGeometry{80, 12, 2, 2, 2, 2, true, false},
                           KVW::ControlGeometry{0, 12, 0, 0, 0, 0, false, false});
}

} // namespace

// ---------------------------------------------------------------------------
// CubeParamsPanel

CubeParamsPanel::CubeParamsPanel()
    : cellsX_(IntEdit(u"ячеек по горизонтали")), cellsY_(IntEdit(u"ячеек по вертикали")),
      cellsXSpin_(cellsX_, 1, kMaxCells), cellsYSpin_(cellsY_, 1, kMaxCells), x0_(FloatEdit(u"Х начало области", 2)),
      x1_(FloatEdit(u"X конец области", 30)), y0_(FloatEdit(u"Y начало области", 2)),
      y1_(FloatEdit(u"Y конец области", 30)), z0_(FloatEdit(u"Z начало области", 2)),
      z1_(FloatEdit(u"Z конец области", 30)), step_(FloatEdit(u"Шаг", 2, ES_READONLY)),
      ranges_{{&x0_, &x1_}, {&y0_, &y1_}, {&z0_, &z1_}}, xPair_(x0_, x1_), yPair_(y0_, y1_), zPair_(z0_, z1_),
      group_(u"Параметры куба", 2, 2, 2, 2, 6,
             {&cellsX_, &cellsXSpin_, &cellsX_.Caption(), &cellsY_, &cellsYSpin_, &cellsY_.Caption(), KVW::RowBreak(),
              &x0_, &x0_.Caption(), &x1_, &x1_.Caption(), KVW::RowBreak(), &y0_, &y0_.Caption(), &y1_,
              &y1_.Caption(), KVW::RowBreak(), &z0_, &z0_.Caption(), &z1_, &z1_.Caption(), KVW::RowBreak(), &step_,
              &step_.Caption()})
{
    // The handlers are attached before ShowAll fills the edits. A count handler set off by that
    // filling finds the number equal to the one in domain_ and does nothing.
    KVW::NumberEdit::BindIntRange(cellsXRange_, cellsX_, 1, kMaxCells);
    cellsXRange_.SetHandler(KVS::Closure::CreateMember(this, &CubeParamsPanel::OnCellsX));
    KVW::NumberEdit::BindIntRange(cellsYRange_, cellsY_, 1, kMaxCells);
    cellsYRange_.SetHandler(KVS::Closure::CreateMember(this, &CubeParamsPanel::OnCellsY));
    // One handler serves the three pairs; OnRange tells them apart by address.
    for (KVW::EditPair* p : {&xPair_, &yPair_, &zPair_})
        p->SetHandler(KVS::Closure::CreateMember(this, &CubeParamsPanel::OnRange));
    ShowAll();
}

// Copies the record to the edits and never the other way, so changes made through Domain() show up
// after this call.
void CubeParamsPanel::ShowAll()
{
    cellsX_.SetInt(domain_.columns);
    cellsY_.SetInt(domain_.rows);
    x0_.SetFloat(domain_.x0);
    x1_.SetFloat(domain_.x1);
    y0_.SetFloat(domain_.y0);
    y1_.SetFloat(domain_.y1);
    z0_.SetFloat(domain_.z0);
    z1_.SetFloat(domain_.z1);
    // The step starts at 1.0, whatever the defaults give, until a count or a range changes.
    step_.SetFloat(1.0f);
}

void CubeParamsPanel::OnCellsX(KVW::EditBox* edit, bool valid)
{
    if (valid && !edit->IsInvalid() && edit->IntValue() != domain_.columns && SetColumns(domain_, edit->IntValue()))
        OnColumnsSet();
}

// The mirror of OnCellsX: here the rows lead, so the follow-up is OnRowsSet, which shows the
// columns.
void CubeParamsPanel::OnCellsY(KVW::EditBox* edit, bool valid)
{
    if (valid && !edit->IsInvalid() && edit->IntValue() != domain_.rows && SetRows(domain_, edit->IntValue()))
        OnRowsSet();
}

// X and Y ranges both continue as if the columns had been set: the rows edit and the step are
// shown anew. The Z range is only stored, since neither the counts nor the step shown here are
// refreshed from it.
void CubeParamsPanel::OnRange(KVW::EditPair* pair)
{
    if (pair == &xPair_) {
        if (SetXRange(domain_, x0_.FloatValue(), x1_.FloatValue()))
            OnColumnsSet();
    } else if (pair == &yPair_) {
        if (SetYRange(domain_, y0_.FloatValue(), y1_.FloatValue()))
            OnColumnsSet();
    } else if (pair == &zPair_) {
        SetZRange(domain_, z0_.FloatValue(), z1_.FloatValue());
    }
}

// Expects domain_ to be up to date already. The rows edit is written only if its number differs,
// so an edit that already shows the right count is left alone.
void CubeParamsPanel::OnColumnsSet()
{
    if (cellsY_.IntValue() != domain_.rows)
        cellsY_.SetInt(domain_.rows);
    step_.SetFloat(ColumnStep(domain_));
}

// Reached only from OnCellsY, so the step is the one taken from the rows, not from the columns.
void CubeParamsPanel::OnRowsSet()
{
    if (cellsX_.IntValue() != domain_.columns)
        cellsX_.SetInt(domain_.columns);
    step_.SetFloat(RowStep(domain_));
}

// ---------------------------------------------------------------------------
// GridDomainPage

namespace {

KVW::NumberEdit GenerationEdit(const WCHAR* caption, int16_t before, int16_t after)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, KVW::ControlGeometry{80, 12, before, 2, 2, 2, false, false},
                           KVW::ControlGeometry{42, 12, 2, after, 2, 2, true, false});
}

// Shared by the multiplier's spin button and its range check, like kMaxCells for the counts.
constexpr int32_t kMaxMultiplier = 16;

} // namespace

// The page is built while its GridParamsPanel is still under construction, so the constructor may
// only store `panel` and must not call it. Both references point into the owner, which has to
// outlive the page.
GridDomainPage::GridDomainPage(GridDomain& domain, GridParamsPanel& panel)
    : TableLayout(2, 2, 2, 2, 6,
                  {&x0_, &x0_.Caption(), &x1_, &x1_.Caption(), KVW::RowBreak(), &y0_, &y0_.Caption(), &y1_,
                   &y1_.Caption(), KVW::RowBreak(), &angle_, &angle_.Caption(), &frame_}),
      domain_(domain), panel_(panel), x0_(FloatEdit(u"Х начало области", 2)), x1_(FloatEdit(u"X конец области", 30)),
      y0_(FloatEdit(u"Y начало области", 2)), y1_(FloatEdit(u"Y конец области", 30)),
      angle_(FloatEdit(u"Угол поворота", 2, ES_READONLY)), ranges_{{&x0_, &x1_}, {&y0_, &y1_}}, xPair_(x0_, x1_),
      yPair_(y0_, y1_), frame_(u"Задать", KVW::Sized(80, 12, 2))
{
    // The angle has no handler because its edit is read-only; it changes only through ShowFrame.
    for (KVW::EditPair* p : {&xPair_, &yPair_})
        p->SetHandler(KVS::Closure::CreateMember(this, &GridDomainPage::OnRange));
}

void GridDomainPage::ShowFrame()
{
    x0_.SetFloat(domain_.x0);
    x1_.SetFloat(domain_.x1);
    y0_.SetFloat(domain_.y0);
    y1_.SetFloat(domain_.y1);
    angle_.SetFloat(domain_.angle);
}

// The counts are read from domain_, so a caller with new counts must store them there first, as
// GridParamsPanel::SetFrame does. On refusal the edits keep what they show.
bool GridDomainPage::SetFromFrame(const double (&frame)[4])
{
    if (!SetGridFrame(domain_, domain_.rows, domain_.columns, frame))
        return false;
    ShowFrame();
    return true;
}

// Only two pairs are bound to this handler, so whatever is not X is Y. The panel is told only
// after the record took the range, because it reads the rows, the step and the margin limits from
// that record.
void GridDomainPage::OnRange(KVW::EditPair* pair)
{
    const bool set = pair == &xPair_ ? SetGridXRange(domain_, x0_.FloatValue(), x1_.FloatValue())
                                     : SetGridYRange(domain_, y0_.FloatValue(), y1_.FloatValue());
    if (set)
        panel_.OnColumnsSet();
}

// ---------------------------------------------------------------------------
// GridParamsPanel

GridParamsPanel::GridParamsPanel()
    : cellsX_(IntEdit(u"ячеек по горизонтали")), cellsY_(IntEdit(u"ячеек по вертикали")),
      step_(FloatEdit(u"Шаг", 2, ES_READONLY)), multiplier_(IntEdit(u"Множитель сетки")),
      cellsXSpin_(cellsX_, 1, kMaxCells), cellsYSpin_(cellsY_, 1, kMaxCells), multiplierSpin_(multiplier_, 1, kMaxMultiplier),
      domainPage_(domain_, *this), marginsPage_(MarginsPanel::MarginsPanelFromDomain(domain_)),
      curvature_(GenerationEdit(u"вес минимума кривизны линий", 2, 30)),
      residual_(GenerationEdit(u"макс. невязка", 30, 2)), curveInertia_(GenerationEdit(u"вес инертности кривой", 2, 30)),
      gridInertia_(GenerationEdit(u"вес инертности сетки", 2, 30)),
      generation_{&curvature_, &residual_, &curveInertia_, &gridInertia_},
      generationPage_(2, 2, 2, 2, 6,
                      {&curvature_, &curvature_.Caption(), &residual_, &residual_.Caption(), KVW::RowBreak(),
                       &curveInertia_, &curveInertia_.Caption(), KVW::RowBreak(), &gridInertia_,
                       &gridInertia_.Caption()}),
      generationTab_(u"генерация сетки"), tabCaptions_{&domainPage_, &marginsPage_, &generationTab_, nullptr},
      tabItems_{&domainPage_, &marginsPage_, &generationPage_, nullptr}, tabs_(0, 0, 2, 2, 2, 2, tabCaptions_, tabItems_),
      group_(u"Параметры сетки", 2, 2, 2, 2, 6,
             {&cellsX_, &cellsXSpin_, &cellsX_.Caption(), &cellsY_, &cellsYSpin_, &cellsY_.Caption(), KVW::RowBreak(),
              &step_, &step_.Caption(), &multiplier_, &multiplierSpin_, &multiplier_.Caption(), KVW::RowBreak(),
              &tabs_})
{
    // Each range check repeats the limits given to the spin button of the same edit in the
    // initializer list.
    KVW::NumberEdit::BindIntRange(cellsXRange_, cellsX_, 1, kMaxCells);
    cellsXRange_.SetHandler(KVS::Closure::CreateMember(this, &GridParamsPanel::OnCellsX));
    KVW::NumberEdit::BindIntRange(cellsYRange_, cellsY_, 1, kMaxCells);
    cellsYRange_.SetHandler(KVS::Closure::CreateMember(this, &GridParamsPanel::OnCellsY));
    KVW::NumberEdit::BindIntRange(multiplierRange_, multiplier_, 1, kMaxMultiplier);
    multiplierRange_.SetHandler(KVS::Closure::CreateMember(this, &GridParamsPanel::OnMultiplier));
    ShowAll();
}

void GridParamsPanel::ShowAll()
{
    cellsX_.SetInt(domain_.columns);
    cellsY_.SetInt(domain_.rows);
    step_.SetFloat(GridColumnStep(domain_));
    multiplier_.SetInt(domain_.multiplier);
    domainPage_.ShowFrame();
    // These four values are fixed here and not read from domain_, so another call of ShowAll
    // discards whatever was typed into them.
    curvature_.SetFloat(200.0f);
    residual_.SetFloat(0.001f);
    curveInertia_.SetFloat(10.0f);
    gridInertia_.SetFloat(0.01f);
}

// Works like the cube panel's handler: the test against domain_ stops the echo from the rows edit,
// and a refused count leaves the display as it is.
void GridParamsPanel::OnCellsX(KVW::EditBox* edit, bool valid)
{
    if (valid && !edit->IsInvalid() && edit->IntValue() != domain_.columns && SetGridColumns(domain_, edit->IntValue()))
        OnColumnsSet();
}

void GridParamsPanel::OnCellsY(KVW::EditBox* edit, bool valid)
{
    if (valid && !edit->IsInvalid() && edit->IntValue() != domain_.rows && SetGridRows(domain_, edit->IntValue()))
        OnRowsSet();
}

// An invalid entry keeps the previous multiplier in force. A valid one must be stored before the
// step is computed, since GridColumnStep gets the whole record; the counts and the margin limits
// are not touched.
void GridParamsPanel::OnMultiplier(KVW::EditBox* edit, bool valid)
{
    if (!valid || edit->IsInvalid())
        return;
    domain_.multiplier = edit->IntValue();
    step_.SetFloat(GridColumnStep(domain_));
}

// Public because GridDomainPage::OnRange calls it too, after a change of extent. domain_ must
// already hold the new values, as the step and the margin limits are brought up to date from here.
void GridParamsPanel::OnColumnsSet()
{
    if (cellsY_.IntValue() != domain_.rows)
        cellsY_.SetInt(domain_.rows);
    step_.SetFloat(GridColumnStep(domain_));
    marginsPage_.RefreshLimits();
}

void GridParamsPanel::OnRowsSet()
{
    if (cellsX_.IntValue() != domain_.columns)
        cellsX_.SetInt(domain_.columns);
    step_.SetFloat(GridRowStep(domain_));
    marginsPage_.RefreshLimits();
}

// Takes the counts and the frame together or not at all. Counts below 1 are dropped before
// anything is changed.
void GridParamsPanel::SetFrame(int32_t rows, int32_t columns, const double (&frame)[4])
{
    if (rows < 1 || columns < 1)
        return;
    // SetFromFrame works with the counts in domain_, so the new ones go in first and the old ones
    // are kept for a refusal. With 10 rows and 20 columns stored, a call with 5 and 8 and a
    // refused frame ends at 10 and 20 again, with the count edits never rewritten.
    const int32_t keptRows = domain_.rows, keptColumns = domain_.columns;
    domain_.rows = rows;
    domain_.columns = columns;
    if (!domainPage_.SetFromFrame(frame)) {
        domain_.rows = keptRows;
        domain_.columns = keptColumns;
        return;
    }
    // Both counts are in domain_ by now, so a handler set off by either SetInt sees an equal
    // number and does not recompute the other count.
    cellsX_.SetInt(domain_.columns);
    cellsY_.SetInt(domain_.rows);
    marginsPage_.RefreshLimits();
}

// ---------------------------------------------------------------------------
// InclinedFaultsGroup

InclinedFaultsGroup::InclinedFaultsGroup()
    : create_(u"Создать", KVW::Sized(60, 12, 2)), delete_(u"Удалить", KVW::Sized(60, 12, 2)),
      list_(KVW::Sized(0, 24, 2, true, true), KVS::Closure::CreateMember(this, &InclinedFaultsGroup::RowCount),
            KVS::Closure::CreateMember(this, &InclinedFaultsGroup::RowText), true),
      group_(u"Наклонные разломы", 2, 2, 2, 2, 9, {&create_, &delete_, &gap_, KVW::RowBreak(), &list_})
{
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &InclinedFaultsGroup::OnDelete));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &InclinedFaultsGroup::OnEdit));
}

// The dialog edits its own copy, so cancelling leaves the list's fault as it was. On acceptance
// the copy is moved back into the same row and only that row is redrawn.
void InclinedFaultsGroup::OnEdit(KVW::ListView* list, int32_t row)
{
    if (row < 0 || row >= RowCount())
        return;
    InclinedFaultDialog dialog(faults_[static_cast<size_t>(row)]);
    if (!dialog.RunModal(u"Редактировать сеть разломов", list->FindOwner()))
        return;
    faults_[static_cast<size_t>(row)] = std::move(dialog.Fault());
    list->InvalidateItem(row);
}

// `capacity` counts the closing zero. With a capacity of 5, a name of nine characters gives its
// first four and the zero at buffer[4]. A row outside the list gives an empty string.
void InclinedFaultsGroup::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return;
    buffer[0] = 0;
    if (row < 0 || row >= RowCount())
        return;
    const std::u16string& name = faults_[static_cast<size_t>(row)].name;
    const size_t n = name.size() < size_t(capacity - 1) ? name.size() : size_t(capacity - 1);
    name.copy(buffer, n);
    buffer[n] = 0;
}

// Rows are numbered with int32_t, so the size is checked before it could outgrow RowCount. The
// fault is stored before the list is told, because the list gets its count and text from faults_;
// without a window there is no list to tell.
int32_t InclinedFaultsGroup::AddFault(InclinedFault fault)
{
    if (faults_.size() >= size_t(INT32_MAX))
        throw KVS::EOverflow();
    faults_.push_back(std::move(fault));
    if (list_.GetHandle())
        list_.AppendLastRow();
    return RowCount() - 1;
}

// The callback removes one fault by index. Every erase moves the later faults down by one, so `r`
// must be an index into the vector as it stands at that moment.
void InclinedFaultsGroup::OnDelete(KVW::Dialog*)
{
    Pages::DeleteSelectedRows(list_, RowCount(), [this](int32_t r) {
        faults_.erase(faults_.begin() + r);
        return true;
    });
}

// ---------------------------------------------------------------------------
// TransformParamsGroup

TransformParamsGroup::TransformParamsGroup(float weight)
    : initial_(weight), low_(u"минимум трансформации", KVW::Sized(65, 24, 2), true),
      high_(u"минимум кривизны", KVW::Sized(50, 24, 2)), track_(u"", u""), weight_(TransformWeightEdit()),
      fixBorders_(true, u"фиксировать границы", KVW::Sized(120, 12, 2)),
      group_(u"Параметры трансформации", 2, 2, 2, 2, 6,
             {&low_, &track_, &high_, &weight_, KVW::RowBreak(), &gap_, &fixBorders_})
{
    fixBorders_.SetChangeHandler(KVS::Closure::CreateMember(this, &TransformParamsGroup::OnFixBorders));
    track_.SetScrollHandler(KVS::Closure::CreateMember(this, &TransformParamsGroup::OnTrack));
    weight_.SetChangeHandler(KVS::Closure::CreateMember(this, &TransformParamsGroup::OnWeight));
}

// Sets the edit and the slider from the same initial weight, dropping any weight chosen since.
void TransformParamsGroup::ShowAll()
{
    weight_.SetFloat(initial_);
    track_.SetPos(TransformSliderPosition(initial_));
}

// The two skipped codes mark the end of a movement, when the weight has already followed it. The
// message carries a position only while the thumb is dragged: a drag to 40 arrives as
// TB_THUMBTRACK with 40, whereas for arrow or page keys the position is asked from the bar.
void TransformParamsGroup::OnTrack(KVW::TrackBar* bar, int32_t code, int32_t position)
{
    if (code == TB_ENDTRACK || code == TB_THUMBPOSITION)
        return;
    const int32_t p = code == TB_THUMBTRACK ? position : bar->GetPos();
    weight_.SetFloat(TransformWeightAt(p));
}

// Text that is not a valid number leaves the slider at its last position.
void TransformParamsGroup::OnWeight(KVW::EditBox* edit)
{
    if (!edit->IsInvalid())
        track_.SetPos(TransformSliderPosition(edit->FloatValue()));
}

// The box does not flip by itself: the stored state is inverted first, and the check mark is then
// drawn from it.
void TransformParamsGroup::OnFixBorders(KVW::CheckBox* box)
{
    box->SetState(!box->State());
    box->SetCheck(box->State());
}

// ---------------------------------------------------------------------------
// Picks

void PickFaultInto(Shell::WorkspaceWindow& workspace, SceneWindow& scene, int32_t scenePage,
                   InclinedFaultsGroup& faults, int32_t faultsPage)
{
    // The scene's page is shown even if a pick is running already; that pick then goes on with its
    // own callback.
    workspace.SelectPage(scenePage);
    if (scene.PickRunning())
        return;
    // The callback holds `workspace` and `faults` by reference, so both must still exist when the
    // pick ends.
    scene.StartPointPick([&workspace, &faults, faultsPage](const std::vector<PickPolyline>& polylines) {
        try {
            // The page is changed before the fault is built, so a failure message appears over the
            // faults page. If MakeFault or PanelsOf throws, AddFault is not reached and the list
            // stays as it was.
            workspace.SelectPage(faultsPage);
            faults.AddFault(MakeFault(kPickedFaultName, PanelsOf(polylines), true));
        } catch (const KVS::Exception& e) {
            ShowToolFailure(workspace.GetHandle(), e.code);
        }
    });
}

void PickGridFrameInto(Shell::WorkspaceWindow& workspace, SceneWindow& scene, int32_t scenePage,
                       GridParamsPanel& grid, int32_t gridPage)
{
    workspace.SelectPage(scenePage);
    if (scene.PickRunning())
        return;
    // As with the fault pick, the captured references must outlive the tool. A frame that SetFrame
    // refuses still leaves the grid page shown, with its values unchanged.
    scene.StartDragPick([&workspace, &grid, gridPage](int32_t across, int32_t along, const double (&frame)[4]) {
        workspace.SelectPage(gridPage);
        grid.SetFrame(across, along, frame);
    });
}

} // namespace Box3D
