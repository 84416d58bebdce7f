/*
 * Edits a values layer whose points carry a list of fitted values, one per variation, and shows
 * one chosen variation at a time. The chosen number decides which fitted value PointCellText
 * passes on and which variation Export writes. As in the plain values editor, all work is done on
 * a copy, points change at once, and weight, flag and name are stored on acceptance. Typing a
 * point anew discards its variations, so points with and without them can stand side by side in
 * the list.
 */
#include "workspaces/editors/VariationValuesDialog.h"

#include <algorithm>

#include "platform/ui/Shell.h"
#include "ui/Pickers.h"
#include "workspaces/editors/PointTextFiles.h"
#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

namespace {

const PointColumn kVariationColumns[] = {
    {u"№", 32}, {u"Координата X", 60}, {u"Координата Y", 60}, {u"Значение", 60}, {u"Ошибка", -1}};


// The point as typed: its variation values are dropped.
VariationPoint TypedPoint(const PointEditDialog& dialog)
{
    return VariationPoint{0, dialog.X(), dialog.Y(), KVS::Array<float>{}, dialog.Value()};
}

} // namespace

VariationValuesDialog::VariationValuesDialog(const FieldDomain& domain, const VariationValuesLayer& layer)
    : PointEditor(kVariationColumns, LayerNameText(layer.name).Text(), true),
      domain_(domain),
      variation_(list_),
      decimals_(list_),
      params_(layer.defWeight, layer.interpolate)
{
    copy_.CopyFrom(layer);
    variation_.exportButton.SetClickHandler(KVS::Closure::CreateMember(this, &VariationValuesDialog::OnExport));
    SetRows({&variation_.exportButton, &variation_.edit, &variation_.spin, &variation_.edit.Caption(),
             &decimals_.edit.Caption(),
             &decimals_.edit, &decimals_.spin, KVW::RowBreak(), &params_, KVW::RowBreak(), &accept_,
             &cancel_});
}

bool VariationValuesDialog::OnInitDialog(KVW::Window* focus)
{
    const bool result = PointEditor::OnInitDialog(focus);
    // The range is fixed once, from the variations the layer came with.
    int32_t most = 0;
    // Points may hold different numbers of variations, so the longest list decides: counts of 0, 5
    // and 3 give 5. A layer without points gives 0.
    for (int32_t i = 0; i < copy_.points.count; ++i)
        most = std::max(most, copy_.points.items[i].variations.count);
    variation_.Start(most);
    return result;
}

void VariationValuesDialog::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    const VariationPoint& p = copy_.points[row];
    const int32_t v = variation_.Variation();
    // Variations are numbered from 1 while the array starts at 0, so variation 3 reads items[2]. A
    // point with only two variations, or a freshly typed one with none, shows NotComputed instead
    // of reading past its array.
    const float fit = p.variations.count >= v ? p.variations.items[v - 1] : NotComputed();
    WriteValueCell(decimals_.format, column, p.id, p.x, p.y, p.value, fit, buffer, capacity);
}

void VariationValuesDialog::LoadFromFile()
{
    KVS::WideString path;
    if (ChooseCsv(path))
        ImportCsv(path.Text(), copy_);
}

void VariationValuesDialog::Export()
{
    KVS::WideString path;
    // Writes from the dialog's copy, so points that were changed but not yet accepted are exported
    // too. A cancelled choice writes nothing.
    if (KVW::ShowSaveFileDialog(this, PointFiles::kFilterName, PointFiles::kFilterPattern, path))
        PointFiles::ExportVariation(path.Text(), copy_.points, variation_.Variation());
}

void VariationValuesDialog::FillRandom()
{
    FillRandomValues(copy_, domain_.box, domain_.minValue, domain_.maxValue);
}

void VariationValuesDialog::AddPoint()
{
    const int32_t mark = MarkedRow();
    // This points into the array itself, so it is read only to fill the sub-dialog and must not be
    // used once InsertAt has changed the array.
    const VariationPoint* at = mark >= 0 ? &copy_.points.items[mark] : nullptr;
    PointEditDialog dialog(at ? at->x : 0.0f, at ? at->y : 0.0f, at ? at->value : 0.0f);
    if (!dialog.RunModal(u"Добавить точку", this))
        return;
    VariationPoint point = TypedPoint(dialog);
    // A mark of 2 inserts at row 3, and a mark of -1 at row 0, so the missing mark needs no case
    // of its own.
    VariationPoints::InsertAt(copy_.points, mark + 1, point);
    list_.RowInserted(mark + 1);
}

void VariationValuesDialog::EditPoint(int32_t row)
{
    const VariationPoint& p = copy_.points.items[row];
    PointEditDialog dialog(p.x, p.y, p.value);
    if (!dialog.RunModal(u"Редактировать точку", this))
        return;
    VariationPoint& target = copy_.points.items[row];
    // The typed point brings an empty variation array that overwrites the old one, so the old
    // values are released while target still refers to them. This waits until the sub-dialog is
    // accepted, because a cancelled edit must keep them.
    KVS::DynArrayFree(target.variations);
    target = TypedPoint(dialog);
    list_.RedrawItem(row);
}

void VariationValuesDialog::OnOK()
{
    // The weight is the only input that can be refused here; the name is stored after it, so a
    // refusal leaves the copy's name unchanged.
    if (!params_.Store(GetHandle(), copy_.defWeight, copy_.interpolate))
        return;
    StoreName(copy_.name);
    LayoutDialog::OnOK();
}

} // namespace Editors
