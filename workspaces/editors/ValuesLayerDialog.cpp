/*
 * Edits the points, name, weight and exact flag of a values layer on a private copy. The list
 * draws its cells from copy_.points, so each change goes into that array first and the list is
 * told afterwards. A point that is added or edited passes through the modal point sub-dialog, and
 * a cancelled sub-dialog changes nothing. The weight, the flag and the name reach the copy only in
 * OnOK, whereas point changes are in it at once.
 */
#include "workspaces/editors/ValuesLayerDialog.h"

#include <cmath>

#include "platform/ui/Shell.h"
#include "platform/win/Crt.h"
#include "ui/Pickers.h"
#include "workspaces/editors/PointTextFiles.h"
#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

namespace {

const PointColumn kValueColumns[] = {
    {u"№", 32}, {u"Координата X", 60}, {u"Координата Y", 60}, {u"Значение", 60}, {u"Ошибка", -1}};

} // namespace

// The limit is checked after the conversion, so it counts wide characters and not UTF-8 bytes: a
// Cyrillic name takes two bytes a letter but only one unit here.
KVS::WideString LayerNameText(const KVS::NarrowString& name)
{
    KVS::WideString text = KVS::Utf8::ToWide(name.Text());
    if (text.Length() >= KVS::WideString::kNameLimit)
        throw KVS::EOverflow();
    return text;
}

// ---- the point sub-dialog ----

PointEditDialog::PointEditDialog(float x, float y, float value)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      x_(FloatEdit(u"Координата X")),
      y_(FloatEdit(u"Координата Y")),
      value_(FloatEdit(u"Значение"))
{
    x_.SetFloat(x);
    y_.SetFloat(y);
    value_.SetFloat(value);
    KVW::LayoutItem* const items[] = {&x_, &x_.Caption(), KVW::RowBreak(), &y_, &y_.Caption(), KVW::RowBreak(),
                                      &value_, &value_.Caption(), KVW::RowBreak(), &gap_, KVW::RowBreak(),
                                      &accept_, &cancel_, nullptr};
    Root().SetItems(items);
}

// Closes only when all three edits hold numbers, so after an accepted RunModal the callers can
// read X(), Y() and Value() without checking again.
void PointEditDialog::OnOK()
{
    if (AcceptableNumbers(GetHandle(), {&x_, &y_, &value_}))
        LayoutDialog::OnOK();
}

// ---- the editor ----

ValuesLayerDialog::ValuesLayerDialog(const FieldDomain& domain, const ValuesLayer& layer)
    : PointEditor(kValueColumns, LayerNameText(layer.name).Text(), true),
      domain_(domain),
      decimals_(list_),
      params_(layer.defWeight, layer.interpolate)
{
    // The points get an array of their own, so inserting, erasing or retyping them leaves the
    // caller's layer as it is.
    KVS::AssignCopy(copy_.points, layer.points.count, layer.points.items);
    ::AssignName(copy_.name, layer.name.Text());
    copy_.defWeight = layer.defWeight;
    copy_.interpolate = layer.interpolate;
    SetRows({&decimals_.spring, &decimals_.edit.Caption(), &decimals_.edit, &decimals_.spin, KVW::RowBreak(),
             &params_,
             KVW::RowBreak(),
             &accept_, &cancel_});
}

void ValuesLayerDialog::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    const ValuePoint& p = copy_.points[row];
    WriteValueCell(decimals_.format, column, p.id, p.x, p.y, p.value, p.fit, buffer, capacity);
}

void ValuesLayerDialog::LoadFromFile()
{
    // A cancelled file choice leaves the points as they are.
    KVS::WideString path;
    if (ChooseCsv(path))
        LoadFromPath(path.Text());
}

void ValuesLayerDialog::LoadFromPath(const WCHAR* path)
{
    ImportCsv(path, copy_);
}

void ValuesLayerDialog::FillRandom()
{
    FillRandomValues(copy_, domain_.box, domain_.minValue, domain_.maxValue);
}

void ValuesLayerDialog::AddPoint()
{
    const int32_t mark = MarkedRow();
    const bool marked = mark >= 0;
    // The marked point serves as the template for the new one; without a mark the sub-dialog
    // starts with zeros.
    const ValuePoint at = marked ? copy_.points[mark] : ValuePoint{0, 0.0f, 0.0f, 0.0f, 0.0f};
    PointEditDialog dialog(at.x, at.y, at.value);
    if (!dialog.RunModal(u"Добавить точку", this))
        return;
    // The new point goes right below the marked one: mark 2 gives row 3. With nothing marked it
    // becomes the first row.
    const int32_t row = marked ? mark + 1 : 0;
    // The fit stands before the value in this initializer, the reverse of the order in
    // WriteValueCell. A new point has no fit yet, hence NotComputed.
    KVS::InsertAt(copy_.points, row, ValuePoint{0, dialog.X(), dialog.Y(), NotComputed(), dialog.Value()});
    list_.RowInserted(row);
}

void ValuesLayerDialog::EditPoint(int32_t row)
{
    const ValuePoint p = copy_.points[row];
    PointEditDialog dialog(p.x, p.y, p.value);
    if (!dialog.RunModal(u"Редактировать точку", this))
        return;
    // The whole record is replaced, even if the numbers were accepted unchanged: the old fit
    // belonged to the old point, so it is dropped.
    copy_.points.items[row] = ValuePoint{0, dialog.X(), dialog.Y(), NotComputed(), dialog.Value()};
    list_.RedrawItem(row);
}

void ValuesLayerDialog::OnOK()
{
    // A refused weight returns before the name is stored and before the base closes the dialog, so
    // the user can correct it and accept again.
    if (!params_.Store(GetHandle(), copy_.defWeight, copy_.interpolate))
        return;
    StoreName(copy_.name);
    LayoutDialog::OnOK();
}

} // namespace Editors
