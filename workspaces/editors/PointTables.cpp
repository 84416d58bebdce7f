#include "workspaces/editors/PointTables.h"

#include <cmath>

#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

namespace {

const PointColumn kTableValueColumns[] = {
    {u"№", 32}, {u"Координата X", 60}, {u"Координата Y", 60}, {u"Значение", 60}, {u"Ошибка", -1}};

} // namespace

TablePointDialog::TablePointDialog(float x, float y, float value)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      edits_{FloatEdit(u"Координата X"), FloatEdit(u"Координата Y"), FloatEdit(u"Значение")}
{
    const float values[3] = {x, y, value};
    for (int i = 0; i < 3; ++i)
        edits_[i].SetFloat(values[i]);
    KVW::LayoutItem* const items[] = {&edits_[0], &edits_[0].Caption(), KVW::RowBreak(),
                                      &edits_[1], &edits_[1].Caption(), KVW::RowBreak(),
                                      &edits_[2], &edits_[2].Caption(), KVW::RowBreak(),
                                      &gap_, KVW::RowBreak(),
                                      &cancel_, &accept_, nullptr};
    Root().SetItems(items);
}

void TablePointDialog::OnOK()
{
    if (AcceptableNumbers(GetHandle(), {&edits_[0], &edits_[1], &edits_[2]}))
        LayoutDialog::OnOK();
}

ValuePointsTable::ValuePointsTable(KVS::WideString& name, const RandomPoints::Box& area, float minValue,
                                   float maxValue, KVS::DynArray<TableValuePoint>& points,
                                   KVW::LayoutItem* extraRow)
    // Reading point lines from files is not offered by this table yet.
    : PointEditor(kTableValueColumns, name.Text(), false),
      name_text_(name),
      area_(area),
      minValue_(minValue),
      maxValue_(maxValue),
      points_(points),
      decimals_(list_)
{
    if (extraRow)
        SetRows({&decimals_.spring, &decimals_.edit.Caption(), &decimals_.edit, &decimals_.spin, KVW::RowBreak(),
                 extraRow, KVW::RowBreak(), &cancel_, &accept_});
    else
        SetRows({&decimals_.spring, &decimals_.edit.Caption(), &decimals_.edit, &decimals_.spin, KVW::RowBreak(),
                 &cancel_, &accept_});
}

void ValuePointsTable::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    const TableValuePoint& p = points_[row];
    WriteValueCell(decimals_.format, column, p.id, p.x, p.y, p.value, p.fit, buffer, capacity);
}

void ValuePointsTable::FillRandom()
{
    FillRandomValues(points_, area_, minValue_, maxValue_);
}

void ValuePointsTable::AddPoint()
{
    const int32_t mark = MarkedRow();
    const TableValuePoint start = mark >= 0 ? points_[mark] : TableValuePoint{0, 0.0f, 0.0f, 0.0f, 0.0f};
    TablePointDialog dialog(start.x, start.y, start.value);
    if (!dialog.RunModal(u"Добавить точку", this))
        return;
    KVS::InsertAt(points_, mark + 1, TableValuePoint{0, dialog.X(), dialog.Y(), dialog.Value(), NotComputed()});
    list_.RowInserted(mark + 1);
}

void ValuePointsTable::EditPoint(int32_t row)
{
    const TableValuePoint p = points_[row];
    TablePointDialog dialog(p.x, p.y, p.value);
    if (!dialog.RunModal(u"Редактировать точку", this))
        return;
    points_.items[row] = TableValuePoint{0, dialog.X(), dialog.Y(), dialog.Value(), NotComputed()};
    list_.RedrawItem(row);
}

void ValuePointsTable::OnOK()
{
    KVS::WideString::AssignName(name_text_, name_.Name());
    LayoutDialog::OnOK();
}

} // namespace Editors
