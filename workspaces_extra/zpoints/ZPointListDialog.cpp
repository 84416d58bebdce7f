/*
 * Lets the user edit a set of Z points in a modal table: a random fill, a typed point, a final
 * check against the world box. points_ is the array inside set_, so a change made through either
 * is seen by both, and the list has to be told afterwards that its rows changed. Accepting goes
 * through OutsideMessage, which turns the index from FirstPointOutside into a refusal.
 */
#include "workspaces_extra/zpoints/ZPointListDialog.h"

#include "platform/ui/Shell.h"
#include "platform/win/Crt.h"

namespace ZPoints {

namespace {

// The order here is the column number that PointCellText switches on, and the constructor passes
// the length 4 by hand; change the three together.
const Editors::PointColumn kColumns[] = {
    {u"№", 32}, {u"Координата X", 60}, {u"Координата Y", 60}, {u"Значение Z", -1}};

} // namespace

RandomCountDialog::RandomCountDialog() : LayoutDialog(40, 40, 40, 40, 0, {})
{
    KVW::LayoutItem* const items[] = {&count_.edit,   &count_.spin, &count_.edit.Caption(), KVW::RowBreak(),
                                      &cancel_, &accept_,     nullptr};
    Root().SetItems(items);
}

void RandomCountDialog::OnOK()
{
    if (!Editors::AcceptableCount(GetHandle(), count_))
        return;
    LayoutDialog::OnOK();
}

ZPointListDialog::ZPointListDialog(const WorldBox& box, ZPointSet& set, KVW::LayoutItem* extra)
    : RecordTable(kColumns, 4, set.name, Editors::TableLoad::PointLines, set.points), box_(box), set_(set)
{
    LayOut({}, extra);
}

void ZPointListDialog::FillRandom()
{
    RandomCountDialog dialog;
    if (!dialog.RunModal(u"Случайные точки", this))
        return;
    // WorldBox keeps x, y, z per corner, while FillRandom wants both plane corners first and the
    // heights last, so the fields are picked one by one.
    set_.FillRandom(dialog.Count(), box_.x0, box_.y0, box_.x1, box_.y1, box_.z0, box_.z1);
    list_.SetRowCount();
}

void ZPointListDialog::AddPoint()
{
    const int32_t mark = MarkedRow();
    ZPoint point;
    // The marked row supplies the starting values, which makes a near copy quick to type; with no
    // row marked they are zeros.
    if (!Ask(AddTitle(), mark >= 0 ? points_[mark] : Blank(), point))
        return;
    const int32_t row = KVS::Append(points_, point);
    list_.RowInserted(row);
}

KVS::WideString ZPointListDialog::OutsideMessage(const ZPointSet& set, const WorldBox& box)
{
    const int32_t row = FirstPointOutside(set, box);
    if (row < 0)
        return KVS::WideString();
    // In UTF-8 the sentence takes 61 bytes without the number; ten digits and the closing zero
    // make 72, within the 96.
    char text[96];
    Win::CFormat(text, sizeof text, "Точка в строке %d лежит вне области.", row + 1);
    return KVS::Utf8::ToWide(text);
}

void ZPointListDialog::OnOK()
{
    const KVS::WideString problem = OutsideMessage(set_, box_);
    if (!problem.IsEmpty()) {
        MessageBoxW(GetHandle(), problem.Text(), u"Ошибка", MB_ICONERROR);
        return;
    }
    TableDialog::OnOK();
}

void ZPointListDialog::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    if (row < 0 || row >= points_.count) {
        Editors::CopyText(u"", buffer, capacity);
        return;
    }
    const ZPoint& p = points_[row];
    switch (column) {
    // An id of 0, as a typed point has, is shown as "+" until renumbering.
    case 0: Editors::WriteId(p.id, buffer, capacity); break;
    case 1: Editors::WriteFixed2(p.x, buffer, capacity); break;
    case 2: Editors::WriteFixed2(p.y, buffer, capacity); break;
    case 3: Editors::WriteFixed2(p.z, buffer, capacity); break;
    default: Editors::CopyText(u"", buffer, capacity); break;
    }
}

bool ZPointListDialog::Ask(const WCHAR* title, const ZPoint& start, ZPoint& out)
{
    Editors::TablePointDialog dialog(start.x, start.y, start.z);
    if (!dialog.RunModal(title, this))
        return false;
    // The id, flag and weight go back to 0 whatever start held; on cancel out is left untouched.
    out = ZPoint{0, dialog.X(), dialog.Y(), dialog.Value(), 0, 0.0f};
    return true;
}

} // namespace ZPoints
