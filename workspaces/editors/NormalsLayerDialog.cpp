/*
 * Edits a layer of points with a surface normal and a value, together with the layer's two
 * weights. NormalsLayerDialog changes only its own copy, from which the list also reads its cells.
 * Typed points pass from NormalPointDialog through AskNormal to AskPoint, which turns them into
 * full records for AddPoint and EditPoint. NormalRule is applied when the form's result is read,
 * so a typed normal is stored with unit length and pointing up, whatever length or direction was
 * entered.
 */
#include "workspaces/editors/NormalsLayerDialog.h"

#include <cmath>

#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

const PointColumn kNormalColumns[7] = {{u"№", 32},        {u"Координата X", 60}, {u"Координата Y", 60},
                                       {u"Нормаль X", 50}, {u"Нормаль Y", 50},    {u"Нормаль Z", 50},
                                       {u"Значение", -1}};

NormalAndValue NormalRule(float a, float b, float c, float value) noexcept
{
    // This case also catches the zero vector, so the divisions below never see a length of 0 from
    // it.
    if (c == 0.0f)
        return {0.0f, 0.0f, 1.0f, value};
    const float length = std::sqrt(a * a + b * b + c * c);
    if (c > 0.0f)
        return {a / length, b / length, c / length, value};
    // A downward normal is reversed as a whole, which keeps its line in space: (2, 1, -2) has
    // length 3 and becomes about (-0.67, -0.33, 0.67).
    return {-a / length, -b / length, -c / length, value};
}

NormalPointDialog::NormalPointDialog(float x, float y, const NormalAndValue& start)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      edits_{FloatEdit(u"Координата X"), FloatEdit(u"Координата Y"), FloatEdit(u"Нормаль X"),
             FloatEdit(u"Нормаль Y"),    FloatEdit(u"Нормаль Z"),    FloatEdit(u"Значение")}
{
    // The order must match the captions of edits_ and the indexes used by X, Y and Result.
    const float values[6] = {x, y, start.nx, start.ny, start.nz, start.value};
    // Six rows of edit, caption and row break take 18 entries; the two buttons and the closing
    // null make 21.
    KVW::LayoutItem* items[6 * 3 + 3];
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        edits_[i].SetFloat(values[i]);
        items[n++] = &edits_[i];
        items[n++] = &edits_[i].Caption();
        items[n++] = KVW::RowBreak();
    }
    items[n++] = &cancel_;
    items[n++] = &accept_;
    items[n] = nullptr;
    Root().SetItems(items);
}

void NormalPointDialog::OnOK()
{
    // One unacceptable number keeps the form open, so Result is read only from checked edits after
    // an accepted run.
    if (AcceptableNumbers(GetHandle(), {&edits_[0], &edits_[1], &edits_[2], &edits_[3], &edits_[4], &edits_[5]}))
        LayoutDialog::OnOK();
}

NormalAndValue NormalPointDialog::Result() const noexcept
{
    return NormalRule(edits_[2].FloatValue(), edits_[3].FloatValue(), edits_[4].FloatValue(),
                      edits_[5].FloatValue());
}

NormalsLayerDialog::NormalsLayerDialog(const FieldDomain& domain, const NormalsLayer& layer)
    : PointEditor(kNormalColumns, LayerNameText(layer.name).Text(), false),
      domain_(domain),
      // The captions are longer than a point's: their labels are wider.
      normalWeight_(KVW::EditForm::Float, u"вес нормалей слоя ", kSpacedEdit, kWeightLabel),
      valueWeight_(KVW::EditForm::Float, u"вес значений слоя ", kSpacedEdit, kWeightLabel),
      params_(u"Параметры слоя нормалей", 2, 2, 10, 2, 0,
              {&normalWeight_, &normalWeight_.Caption(), &valueWeight_, &valueWeight_.Caption()})
{
    // The points, name and weights are copied here, so cancelling leaves the source layer as it
    // was.
    KVS::AssignCopy(copy_.points, layer.points.count, layer.points.items);
    ::AssignName(copy_.name, layer.name.Text());
    copy_.defNormalWeight = layer.defNormalWeight;
    copy_.defValueWeight = layer.defValueWeight;
    normalWeight_.SetFloat(layer.defNormalWeight);
    valueWeight_.SetFloat(layer.defValueWeight);
    SetRows({&params_, KVW::RowBreak(), &cancel_, &accept_});
}

void WriteNormalCell(int32_t id, const float (&fields)[6], int32_t column, WCHAR* buffer, int capacity) noexcept
{
    // Column 0 is the id and columns 1 to 6 map to fields 0 to 5, so column 4 shows fields[3], the
    // y part of the normal. Other columns leave the buffer alone.
    if (column == 0)
        WriteId(id, buffer, capacity);
    else if (column >= 1 && column <= 6)
        WriteFixed2(fields[column - 1], buffer, capacity);
}

void NormalsLayerDialog::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    const NormalPoint& p = copy_.points[row];
    WriteNormalCell(p.id, {p.x, p.y, p.nx, p.ny, p.nz, p.value}, column, buffer, capacity);
}

bool AskNormal(KVW::Window* owner, const WCHAR* title, const NormalAtPoint& start, NormalAtPoint& out)
{
    NormalPointDialog dialog(start.x, start.y, start.normal);
    if (!dialog.RunModal(title, owner))
        return false;
    out = NormalAtPoint{dialog.X(), dialog.Y(), dialog.Result()};
    return true;
}

bool NormalsLayerDialog::AskPoint(const WCHAR* title, const NormalPoint& start, NormalPoint& out)
{
    NormalAtPoint typed;
    if (!AskNormal(this, title, {start.x, start.y, {start.nx, start.ny, start.nz, start.value}}, typed))
        return false;
    const NormalAndValue& r = typed.normal;
    // The record is built from scratch: the id becomes 0, shown as "+", and the members between
    // position and normal are reset, so an edit keeps none of the old point's contents there.
    out = NormalPoint{0, typed.x, typed.y, 0.0f, 0.0f, 0.0f, NotComputed(), r.nx, r.ny, r.nz, r.value};
    return true;
}

void NormalsLayerDialog::AddPoint()
{
    const int32_t mark = MarkedRow();
    NormalPoint start{};
    // Without a marked row the form starts at the origin with a normal straight up, since an
    // all-zero normal would not be a direction.
    start.nz = 1.0f;
    if (mark >= 0)
        start = copy_.points[mark];
    NormalPoint point;
    if (!AskPoint(u"Добавить нормаль в точке", start, point))
        return;
    // Inserts behind the marked row, or at the front when there is none, because MarkedRow then
    // gave -1.
    KVS::InsertAt(copy_.points, mark + 1, point);
    list_.RowInserted(mark + 1);
}

void NormalsLayerDialog::EditPoint(int32_t row)
{
    NormalPoint point;
    if (!AskPoint(u"Редактировать нормаль в точке", copy_.points[row], point))
        return;
    copy_.points.items[row] = point;
    list_.RedrawItem(row);
}

void NormalsLayerDialog::FillRandom()
{
    // The proposed values leave out an eighth of the range at each end: for 0 to 8, d is 1 and the
    // form offers 1 to 7.
    const float d = (domain_.maxValue - domain_.minValue) * 0.125f;
    RandomPointsDialog dialog(domain_.minValue + d, domain_.maxValue - d, RandomPointsDialog::kExactValues);
    if (!dialog.RunModal(u"Случайные нормали в точках", &random_))
        return;
    // The first three entries are equal in both arrays, so the normals get no spread and point
    // straight up; only the last entry, the value, varies.
    const float low[4] = {0.0f, 0.0f, 1.0f, dialog.From()};
    const float high[4] = {0.0f, 0.0f, 1.0f, dialog.To()};
    RandomPoints::Fill(copy_, dialog.Count(), domain_.box, low, high);
    list_.SetRowCount();
}

void NormalsLayerDialog::OnOK()
{
    // Both weights are checked before anything is written, so a rejected number leaves the copy's
    // weights and name unchanged.
    if (!AcceptableNumbers(GetHandle(), {&normalWeight_, &valueWeight_}))
        return;
    copy_.defNormalWeight = normalWeight_.FloatValue();
    copy_.defValueWeight = valueWeight_.FloatValue();
    StoreName(copy_.name);
    LayoutDialog::OnOK();
}

} // namespace Editors
