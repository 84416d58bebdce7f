/*
 * Keeps one ProjGridDomain in step with the two settings pages that edit it, and pairs those pages
 * with a 3D view in a workspace window. ProjGridPages owns the domain and hooks its handlers to
 * the controls in its constructor; the handlers store accepted input in the domain first and then
 * refresh the edits that depend on it. In rectangular mode two corners are typed and the other two
 * follow from them, while in projective mode all four are typed. The cell counts drive each other:
 * new columns set the rows, and new rows set the columns.
 */
#include "workspaces_extra/projgrid/ProjGridWorkspace.h"

#include <memory>

#include "workspaces_extra/projgrid/ProjGridRun.h"

namespace ProjGrid {

namespace {

// The spin buttons and the range checks of the params page both take their upper limits from here,
// so the two cannot drift apart.
constexpr int32_t kMaxCells = 1000;
constexpr int32_t kMaxMultiplier = 6;

KVW::ControlGeometry Edit(int16_t width, int16_t before) { return KVW::ControlGeometry{width, 12, before, 2, 2, 2, false, false}; }
KVW::ControlGeometry Caption(int16_t width, int16_t after = 2)
{
    return KVW::ControlGeometry{width, 12, 2, after, 2, 2, false, false};
}

KVW::NumberEdit FloatEdit80(const WCHAR* caption)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, Edit(80, 2), Caption(80));
}

// The captions of the counts are wider than 60 units in DejaVu Sans, which
// stands in for the dialog font here.
KVW::NumberEdit IntEdit(const WCHAR* caption, int16_t before)
{
    return KVW::NumberEdit(KVW::EditForm::Int, caption, Edit(40, before), Caption(90, 30));
}

// The two captions stand in the order in which ProjGridWorkspace hands over its pages, settings
// before view; keep both lists in the same order.
class ProjGridCommandPanel final : public Shell::CommandPanel {
public:
    ProjGridCommandPanel()
        : CommandPanel({{u"Параметры сплайна", KVW::Sized(60, 30, 2, true), false},
                        {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                       KVW::Sized(60, 30, 2, true), {}, KVW::Sized(100, 30, 2, true))
    {
    }
};

} // namespace

// ---------------------------------------------------------------------------
// CornerEditPair

CornerEditPair::CornerEditPair(const WCHAR* xCaption, const WCHAR* yCaption, bool left)
    : TableLayout(left ? 2 : 30, left ? 30 : 2, 1, 1, 6, {&x_, &x_.Caption(), KVW::RowBreak(), &y_, &y_.Caption()}),
      x_(FloatEdit80(xCaption)), y_(FloatEdit80(yCaption))
{
}

void CornerEditPair::Show(Corner c)
{
    x_.SetFloat(c.x);
    y_.SetFloat(c.y);
}

void CornerEditPair::Enable(bool enable)
{
    x_.Enable(enable);
    y_.Enable(enable);
}

bool CornerEditPair::Read(Corner& c) const noexcept
{
    // All or nothing: with a number in X and none in Y, c keeps both of its old coordinates, so a
    // caller may pass a stored corner directly.
    if (x_.IsInvalid() || y_.IsInvalid())
        return false;
    c = Corner{x_.FloatValue(), y_.FloatValue()};
    return true;
}

// ---------------------------------------------------------------------------
// ProjDomainPage

ProjDomainPage::ProjDomainPage()
    : GroupBox(u"Область определения", 2, 2, 2, 2, 6,
               {&rectangular_, &projective_, KVW::RowBreak(), &upperLeft_, &upperRight_, KVW::RowBreak(), &lowerLeft_,
                &lowerRight_, KVW::RowBreak(), &valueMin_, &valueMin_.Caption(), &valueMax_, &valueMax_.Caption()}),
      rectangular_(true, u"прямоугольная сетка", KVW::Sized(100, 12, 2), true),
      projective_(false, u"проективная сетка", KVW::Sized(100, 12, 2), false),
      upperLeft_(u"левый верхний X", u"левый верхний Y", true),
      upperRight_(u"правый верхний X", u"правый верхний Y", false),
      lowerLeft_(u"левый нижний X", u"левый нижний Y", true),
      lowerRight_(u"правый нижний X", u"правый нижний Y", false),
      valueMin_(KVW::EditForm::Float, u"значение минимум", Edit(80, 2), Caption(80, 30)),
      valueMax_(KVW::EditForm::Float, u"значение максимум", Edit(80, 30), Caption(80)),
      xBinding_(lowerLeft_.X(), upperRight_.X()), yBinding_(lowerLeft_.Y(), upperRight_.Y()),
      valueBinding_(valueMin_, valueMax_)
{
}

// ---------------------------------------------------------------------------
// ProjGridParamsPage

ProjGridParamsPage::ProjGridParamsPage()
    : GroupBox(u"Параметры сетки", 2, 2, 2, 2, 6,
               {&quadratic_, &cubic_, KVW::RowBreak(), &columns_, &columnsSpin_, &columns_.Caption(), &rows_,
                &rowsSpin_, &rows_.Caption(), KVW::RowBreak(), &step_, &step_.Caption(), &multiplier_,
                &multiplierSpin_, &multiplier_.Caption()}),
      quadratic_(true, u"квадратичный B-сплайн", KVW::Sized(100, 12, 2), true),
      cubic_(false, u"кубический B-сплайн", KVW::Sized(100, 12, 2), false),
      columns_(IntEdit(u"ячеек по горизонтали", 2)), columnsSpin_(columns_, 1, kMaxCells),
      rows_(IntEdit(u"ячеек по вертикали", 30)), rowsSpin_(rows_, 1, kMaxCells),
      step_(KVW::EditForm::Float, u"Шаг", Edit(80, 2), Caption(42), ES_READONLY),
      multiplier_(IntEdit(u"множитель сетки", 30)), multiplierSpin_(multiplier_, 1, kMaxMultiplier)
{
    // The checks get the same limits as the spins, 1 up to the maximum. Their verdict reaches the
    // ProjGridPages handlers as the valid argument.
    KVW::NumberEdit::BindIntRange(columnsRange_, columns_, 1, kMaxCells);
    KVW::NumberEdit::BindIntRange(rowsRange_, rows_, 1, kMaxCells);
    KVW::NumberEdit::BindIntRange(multiplierRange_, multiplier_, 1, kMaxMultiplier);
}

// ---------------------------------------------------------------------------
// ProjGridPages

ProjGridPages::ProjGridPages()
    : TableLayout(0, 0, 0, 0, 10, {&domainPage_, &gridPage_})
{
    ProjDomainPage& d = domainPage_;
    d.rectangular_.SetChangeHandler(KVS::Closure::CreateMember(this, &ProjGridPages::OnRectangularSelected));
    d.projective_.SetChangeHandler(KVS::Closure::CreateMember(this, &ProjGridPages::OnProjectiveSelected));
    d.xBinding_.SetOwnerHandler(KVS::Closure::CreateMember(this, &ProjGridPages::OnXRangeEdited));
    d.yBinding_.SetOwnerHandler(KVS::Closure::CreateMember(this, &ProjGridPages::OnYRangeEdited));
    d.valueBinding_.SetOwnerHandler(KVS::Closure::CreateMember(this, &ProjGridPages::OnValueRangeEdited));
    // The lower left and upper right corners report through the X and Y bindings above, so only
    // the four edits of the other two corners need a handler of their own.
    for (KVW::NumberEdit* e : {&d.upperLeft_.X(), &d.upperLeft_.Y(), &d.lowerRight_.X(), &d.lowerRight_.Y()})
        e->SetChangeHandler(KVS::Closure::CreateMember(this, &ProjGridPages::OnCornerEdited));
    ProjGridParamsPage& g = gridPage_;
    g.columnsRange_.SetHandler(KVS::Closure::CreateMember(this, &ProjGridPages::OnColumnsEdited));
    g.rowsRange_.SetHandler(KVS::Closure::CreateMember(this, &ProjGridPages::OnRowsEdited));
    g.multiplierRange_.SetHandler(KVS::Closure::CreateMember(this, &ProjGridPages::OnMultiplierEdited));
}

void ProjGridPages::OnInit(KVW::Dialog* dialog)
{
    TableLayout::OnInit(dialog);
    ProjDomainPage& d = domainPage_;
    d.lowerLeft_.Show(domain_.lowerLeft);
    d.upperRight_.Show(domain_.upperRight);
    ShowDerivedCorners();
    d.valueMin_.SetFloat(domain_.valueMin);
    d.valueMax_.SetFloat(domain_.valueMax);
    gridPage_.columns_.SetInt(domain_.columns);
    gridPage_.multiplier_.SetInt(domain_.multiplier);
    // Fills in the step as well as the rows, so it comes last, when the rest of the domain is
    // already on the pages.
    ShowRows();
}

// Shows the stored upper left and lower right corners, so the domain must be up to date before the
// call. The edits are open for typing only in projective mode, because in rectangular mode
// SnapToRectangle decides their values.
void ProjGridPages::ShowDerivedCorners()
{
    domainPage_.upperLeft_.Show(domain_.upperLeft);
    domainPage_.lowerRight_.Show(domain_.lowerRight);
    domainPage_.upperLeft_.Enable(!rectangularMode_);
    domainPage_.lowerRight_.Enable(!rectangularMode_);
}

// Leaves the columns edit alone, since that is the one being typed in when the columns change. For
// an extent of 100 by 35, 10 columns give 4 rows (3.5 rounded up) and a step of 5.
void ProjGridPages::ShowRows()
{
    gridPage_.rows_.SetInt(domain_.rows);
    gridPage_.step_.SetFloat(domain_.ColumnStep());
}

// The mirror of ShowRows, with the step taken along the other axis: for the same 100 by 35 extent,
// 7 rows give 20 columns.
void ProjGridPages::ShowColumns()
{
    gridPage_.columns_.SetInt(domain_.columns);
    gridPage_.step_.SetFloat(domain_.RowStep());
}

void ProjGridPages::OnRectangularSelected(KVW::RadioButton*, bool checked)
{
    // Only the button that becomes checked switches the mode; a call for the one being cleared is
    // ignored.
    if (!checked)
        return;
    rectangularMode_ = true;
    // The results are not needed: a corner with an edit that holds no number keeps its stored
    // value, and the rectangle is then built from that. For example, (-5, 2) and (40, 70) give an
    // upper left of (-5, 70) and a lower right of (40, 2).
    domainPage_.lowerLeft_.Read(domain_.lowerLeft);
    domainPage_.upperRight_.Read(domain_.upperRight);
    domain_.SnapToRectangle();
    ShowDerivedCorners();
}

void ProjGridPages::OnProjectiveSelected(KVW::RadioButton*, bool checked)
{
    if (!checked)
        return;
    // The corners are not touched, so the quadrilateral starts as the rectangle that was stored
    // and is then pulled out of shape by typing.
    rectangularMode_ = false;
    ShowDerivedCorners();
}

void ProjGridPages::OnXRangeEdited(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid)
{
    if (!valid)
        return;
    // The binding was built from the lower left and upper right X edits in that order, so the
    // minimum belongs to the lower left corner.
    domain_.lowerLeft.x = minimum->FloatValue();
    domain_.upperRight.x = maximum->FloatValue();
    if (!rectangularMode_)
        return;
    domain_.SnapToRectangle();
    ShowDerivedCorners();
    // Passing the current column count back in recomputes the rows for the new width. When the
    // domain refuses, the rows and step edits keep what they show.
    if (domain_.SetColumns(domain_.columns))
        ShowRows();
}

void ProjGridPages::OnYRangeEdited(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid)
{
    if (!valid)
        return;
    domain_.lowerLeft.y = minimum->FloatValue();
    domain_.upperRight.y = maximum->FloatValue();
    // In projective mode the two corners are all that changes; the other corners, the counts and
    // the step stay as they are.
    if (!rectangularMode_)
        return;
    domain_.SnapToRectangle();
    ShowDerivedCorners();
    // The columns are kept and the rows follow the height: at a width of 100 with 10 columns,
    // lowering the height from 100 to 35 takes the rows from 10 to 4.
    if (domain_.SetColumns(domain_.columns))
        ShowRows();
}

void ProjGridPages::OnValueRangeEdited(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid)
{
    if (!valid)
        return;
    domain_.valueMin = minimum->FloatValue();
    domain_.valueMax = maximum->FloatValue();
}

void ProjGridPages::OnCornerEdited(KVW::EditBox*)
{
    // In rectangular mode these edits only display snapped corners, so they must not be read back
    // into the domain.
    if (rectangularMode_)
        return;
    // Each corner is read on its own, so an unfinished number in one does not hold back the other.
    domainPage_.upperLeft_.Read(domain_.upperLeft);
    domainPage_.lowerRight_.Read(domain_.lowerRight);
}

void ProjGridPages::OnColumnsEdited(KVW::EditBox* edit, bool valid)
{
    // IntValue is read only after both validity tests pass. If SetColumns refuses the count,
    // nothing is redrawn and the domain keeps its old counts.
    if (valid && !edit->IsInvalid() && domain_.SetColumns(edit->IntValue()))
        ShowRows();
}

void ProjGridPages::OnRowsEdited(KVW::EditBox* edit, bool valid)
{
    // Here the rows lead and the columns follow, so it is the columns edit that gets rewritten.
    if (valid && !edit->IsInvalid() && domain_.SetRows(edit->IntValue()))
        ShowColumns();
}

void ProjGridPages::OnMultiplierEdited(KVW::EditBox* edit, bool valid)
{
    if (!valid || edit->IsInvalid())
        return;
    // The multiplier changes the step but neither count, so only the step edit needs refreshing.
    domain_.multiplier = edit->IntValue();
    gridPage_.step_.SetFloat(domain_.ColumnStep());
}

// ---------------------------------------------------------------------------
// ProjGridWorkspace

ProjGridWorkspace::ProjGridWorkspace()
    : WorkspaceWindow({&settings_, &view_}, std::make_unique<ProjGridCommandPanel>(), u"скалярное поле"),
      view_(settings_.Domain())
{
}

bool ProjGridWorkspace::InitWorkspace(KVW::Window*)
{
    // OnCalculate is empty, so the link is disabled rather than left to do nothing when clicked.
    CalculateLink().Enable(false);
    return true;
}

bool RunWorkspace(const WCHAR* title)
{
    // The workspace lives on the stack for the length of the modal run, so the settings start from
    // their defaults at each call.
    ProjGridWorkspace workspace;
    return workspace.RunModal(title, nullptr);
}

} // namespace ProjGrid
