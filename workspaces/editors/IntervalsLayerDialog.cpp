/*
 * Edits a layer of points that each carry a lower and an upper bound. IntervalsLayerDialog keeps a
 * copy of the layer and changes it from the buttons of PointEditor, while the list reads its cells
 * back from that copy. Adding and editing both go through AskInterval, which runs
 * IntervalEditDialog and returns a fresh record. An infinity marks a missing bound throughout: the
 * form turns it into a pressed toggle box, and the cells show it as a word.
 */
#include "workspaces/editors/IntervalsLayerDialog.h"

#include <cmath>
#include <limits>

#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

// The order must match the cases of WriteIntervalCell, which picks the field by column index.
const PointColumn kIntervalColumns[5] = {
    {u"№", 32}, {u"Координата X", 60}, {u"Координата Y", 60}, {u"Минимум", 60}, {u"Максимум", -1}};

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

} // namespace

// An infinite bound of either sign counts as missing. With lower = -inf and minValue = 10, the
// toggle starts pressed and the edit holds 10, which becomes the bound once the toggle is
// released.
IntervalEditDialog::IntervalEditDialog(float x, float y, float lower, float upper, float minValue, float maxValue)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      x_(KVW::EditForm::Float, u"Координата X", kIndentedEdit, kBoundLabel),
      y_(KVW::EditForm::Float, u"Координата Y", kIndentedEdit, kBoundLabel),
      lowerOff_(std::isinf(lower), u"откл", kToggleBox, BS_PUSHLIKE),
      lower_(BoundEdit(u"Минимальное значение")),
      upperOff_(std::isinf(upper), u"откл", kToggleBox, BS_PUSHLIKE),
      upper_(BoundEdit(u"Максимальное значение"))
{
    x_.SetFloat(x);
    y_.SetFloat(y);
    lower_.SetFloat(std::isinf(lower) ? minValue : lower);
    upper_.SetFloat(std::isinf(upper) ? maxValue : upper);
    lowerOff_.SetChangeHandler(KVS::Closure::CreateMember(this, &IntervalEditDialog::OnToggle));
    upperOff_.SetChangeHandler(KVS::Closure::CreateMember(this, &IntervalEditDialog::OnToggle));
    KVW::LayoutItem* const items[] = {&x_, &x_.Caption(), KVW::RowBreak(),
                                      &y_, &y_.Caption(), KVW::RowBreak(),
                                      &lowerOff_, &lower_, &lower_.Caption(), KVW::RowBreak(),
                                      &upperOff_, &upper_, &upper_.Caption(), KVW::RowBreak(),
                                      &accept_, &cancel_, nullptr};
    Root().SetItems(items);
}

bool IntervalEditDialog::OnInitDialog(KVW::Window* focus)
{
    const bool result = LayoutDialog::OnInitDialog(focus);
    // The edits can be disabled only after the base call, when their windows exist. From then on
    // OnToggle keeps each edit disabled while its box is pressed.
    EnableWindow(lower_.GetHandle(), !lowerOff_.State());
    EnableWindow(upper_.GetHandle(), !upperOff_.State());
    return result;
}

void IntervalEditDialog::OnToggle(KVW::CheckBox* box)
{
    // The state is flipped by hand first; the drawn check and the edit's enabling then both follow
    // the new state.
    box->SetState(!box->State());
    box->SetCheck(box->State());
    EnableWindow(EditOf(box).GetHandle(), !box->State());
}

float IntervalEditDialog::Lower() const noexcept { return lowerOff_.State() ? -kInf : lower_.FloatValue(); }
float IntervalEditDialog::Upper() const noexcept { return upperOff_.State() ? kInf : upper_.FloatValue(); }

void IntervalEditDialog::OnOK()
{
    // A bound that is switched off is not checked, so unusable text in its disabled edit cannot
    // block acceptance.
    if (!AcceptableNumbers(GetHandle(), {&x_, &y_}) ||
        (!lowerOff_.State() && !AcceptableNumbers(GetHandle(), {&lower_})) ||
        (!upperOff_.State() && !AcceptableNumbers(GetHandle(), {&upper_})))
        return;
    LayoutDialog::OnOK();
}

IntervalsLayerDialog::IntervalsLayerDialog(const FieldDomain& domain, const IntervalsLayer& layer)
    : PointEditor(kIntervalColumns, LayerNameText(layer.name).Text(), false), domain_(domain)
{
    KVS::AssignCopy(copy_.points, layer.points.count, layer.points.items);
    ::AssignName(copy_.name, layer.name.Text());
    SetRows({&accept_, &cancel_});
}

void WriteIntervalCell(const IntervalPoint& p, int32_t column, WCHAR* buffer, int capacity) noexcept
{
    switch (column) {
    case 0: WriteId(p.id, buffer, capacity); break;
    case 1: WriteFixed2(p.x, buffer, capacity); break;
    case 2: WriteFixed2(p.y, buffer, capacity); break;
    case 3:
    case 4: {
        // Columns 3 and 4 share one path: 3 takes the lower bound, 4 the upper. A column outside 0
        // to 4 leaves the buffer as it was.
        const float bound = column == 3 ? p.lower : p.upper;
        if (std::isinf(bound))
            CopyText(u"нет", buffer, capacity);
        else
            WriteFixed2(bound, buffer, capacity);
        break;
    }
    default: break;
    }
}

void IntervalsLayerDialog::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    WriteIntervalCell(copy_.points[row], column, buffer, capacity);
}

bool AskInterval(KVW::Window* owner, const WCHAR* title, const IntervalPoint& start, float minValue, float maxValue,
                 IntervalPoint& out)
{
    IntervalEditDialog dialog(start.x, start.y, start.lower, start.upper, minValue, maxValue);
    // On cancel out is left unchanged, so callers can return without touching their records.
    if (!dialog.RunModal(title, owner))
        return false;
    // The id 0 makes WriteId show "+" until the points are renumbered. This also applies to an
    // edited point, which loses its former number.
    out = IntervalPoint{0, dialog.X(), dialog.Y(), dialog.Lower(), dialog.Upper()};
    return true;
}

void IntervalsLayerDialog::AddPoint()
{
    const int32_t mark = MarkedRow();
    // A marked row serves as the template for the new point; otherwise the form starts at the
    // lower corner of the domain with its full value range.
    const IntervalPoint start = mark >= 0 ? copy_.points[mark]
                                          : IntervalPoint{0, domain_.box.minX, domain_.box.minY, domain_.minValue,
                                                          domain_.maxValue};
    IntervalPoint point;
    if (!AskInterval(this, u"Добавить интервал", start, domain_.minValue, domain_.maxValue, point))
        return;
    // The new point goes right behind the marked one: mark 2 gives index 3, and no mark (-1) gives
    // index 0, the front. The record is inserted before the list is told, because PointRows counts
    // the records.
    KVS::InsertAt(copy_.points, mark + 1, point);
    list_.RowInserted(mark + 1);
}

void IntervalsLayerDialog::EditPoint(int32_t row)
{
    IntervalPoint point;
    if (!AskInterval(this, u"Редактировать интервал", copy_.points[row], domain_.minValue, domain_.maxValue, point))
        return;
    copy_.points.items[row] = point;
    list_.RedrawItem(row);
}

void IntervalsLayerDialog::FillRandom()
{
    RandomIntervalsDialog dialog(domain_.minValue, domain_.maxValue);
    if (!dialog.RunModal(u"Случайные интервалы", this))
        return;
    RandomPoints::Fill(copy_, dialog.Count(), domain_.box, dialog.Lower(), dialog.Upper());
    // Fill changes the records behind the list's back, so the list has to take the row count anew.
    list_.SetRowCount();
}

void IntervalsLayerDialog::OnOK()
{
    StoreName(copy_.name);
    LayoutDialog::OnOK();
}

} // namespace Editors
