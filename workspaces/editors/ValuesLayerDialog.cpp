#include "workspaces/editors/ValuesLayerDialog.h"

#include <cmath>

#include "platform/ui/Shell.h"
#include "platform/win/Crt.h"
#include "ui/Pickers.h"
#include "workspaces/editors/PointTextFiles.h"
#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

namespace {

const PointColumn kValueColumns[PointListView::kColumns] = {
    {u"№", 32}, {u"Координата X", 60}, {u"Координата Y", 60}, {u"Значение", 60}, {u"Ошибка", -1}};

void CopyText(const WCHAR* text, WCHAR* buffer, int capacity)
{
    int i = 0;
    for (; text[i] && i < capacity - 1; ++i)
        buffer[i] = text[i];
    buffer[i] = 0;
}

} // namespace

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

void PointEditDialog::OnOK()
{
    if (AcceptableNumbers(GetHandle(), {&x_, &y_, &value_}))
        LayoutDialog::OnOK();
}

// ---- number format ----

void NumberFormat::SetDecimals(int32_t decimals) noexcept
{
    if (decimals < 0 || decimals > 9)
        return;
    decimals_ = decimals;
    Win::CFormat(format_, sizeof format_, "%%.0%df", decimals);
}

void NumberFormat::Write(float value, WCHAR* buffer, int capacity) const noexcept
{
    if (capacity <= 0)
        return;
    if (Win::CFormatW(buffer, static_cast<size_t>(capacity), format_, static_cast<double>(value)) < 0)
        buffer[0] = 0;
}

// ---- the editor ----

ValuesLayerDialog::ValuesLayerDialog(const FieldDomain& domain, const ValuesLayer& layer)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      domain_(domain),
      load_(u"Загрузить из файла", kLoadButton),
      random_(u"*", kSmallButton),
      add_(u"+", kSmallButton),
      remove_(u"-", kSmallButton),
      renumber_(u"№", kSmallButton),
      name_(kNameEdit),
      list_(*this, kValueColumns),
      decimals_(KVW::EditForm::Int, u"Знаков за запятой", kDecimalsEdit, kDecimalsLabel),
      decimalsSpin_(decimals_, 0, kMaxDecimals),
      weight_(FloatEdit(u"вес слоя")),
      interpolate_(layer.interpolate, u"точное прохождение в точках", kWideCheck),
      params_(u"Параметры слоя значений", 2, 2, 2, 2, 0,
              {&weight_, &weight_.Caption(), KVW::RowBreak(), &interpolate_})
{
    const KVS::WideString name = KVS::Utf8::ToWide(layer.name.Text());
    if (name.Length() >= KVS::WideString::kNameLimit)
        throw KVS::EOverflow();
    name_.SetName(name.Text());
    KVS::AssignCopy(copy_.points, layer.points.count, layer.points.items);
    ::AssignName(copy_.name, layer.name.Text());
    copy_.defWeight = layer.defWeight;
    copy_.interpolate = layer.interpolate;
    weight_.SetFloat(layer.defWeight);
    decimals_.SetInt(format_.Decimals());
    KVW::NumberEdit::BindIntRange(decimalsCheck_, decimals_, 0, kMaxDecimals);
    decimalsCheck_.SetHandler(KVS::Closure::CreateMember(this, &ValuesLayerDialog::OnDecimals));
    interpolate_.SetChangeHandler(KVS::Closure::CreateMember(this, &ValuesLayerDialog::OnInterpolate));
    load_.SetClickHandler(KVS::Closure::CreateMember(this, &ValuesLayerDialog::OnLoad));
    random_.SetClickHandler(KVS::Closure::CreateMember(this, &ValuesLayerDialog::OnRandom));
    add_.SetClickHandler(KVS::Closure::CreateMember(this, &ValuesLayerDialog::OnAdd));
    remove_.SetClickHandler(KVS::Closure::CreateMember(this, &ValuesLayerDialog::OnDelete));
    renumber_.SetClickHandler(KVS::Closure::CreateMember(this, &ValuesLayerDialog::OnRenumber));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &ValuesLayerDialog::OnActivate));
    KVW::LayoutItem* const items[] = {&load_, &random_, &add_, &remove_, &renumber_, KVW::RowBreak(),
                                      &name_, KVW::RowBreak(),
                                      &list_, KVW::RowBreak(),
                                      &spring_, &decimals_.Caption(), &decimals_, &decimalsSpin_, KVW::RowBreak(),
                                      &params_, KVW::RowBreak(),
                                      &accept_, &cancel_, nullptr};
    Root().SetItems(items);
}

bool ValuesLayerDialog::OnInitDialog(KVW::Window* focus)
{
    return LayoutDialog::OnInitDialog(focus);
}

void ValuesLayerDialog::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    const ValuePoint& p = copy_.points[row];
    switch (column) {
    case 0:
        if (p.id < 1)
            CopyText(u"+", buffer, capacity);
        else
            Win::CFormatW(buffer, static_cast<size_t>(capacity), "%d", p.id);
        break;
    case 1: format_.Write(p.x, buffer, capacity); break;
    case 2: format_.Write(p.y, buffer, capacity); break;
    case 3: format_.Write(p.value, buffer, capacity); break;
    case 4:
        if (!std::isnan(p.fit))
            format_.Write(p.value - p.fit, buffer, capacity);
        break;
    default: break;
    }
}

void ValuesLayerDialog::LoadFromFile()
{
    KVS::WideString path;
    if (KVW::ShowOpenFileDialog(this, PointFiles::kFilterName, PointFiles::kFilterPattern, path))
        LoadFromPath(path.Text());
}

void ValuesLayerDialog::LoadFromPath(const WCHAR* path)
{
    const KVS::NarrowString message = PointFiles::ImportCsvFile(path, copy_);
    if (!message.IsEmpty()) {
        const KVS::WideString text = KVS::Utf8::ToWide(message.Text());
        MessageBoxW(nullptr, text.Text(), u"Ошибка чтения файла", MB_ICONERROR | MB_OK);
        return;
    }
    list_.SetRowCount();
}

void ValuesLayerDialog::FillRandom()
{
    RandomPointsDialog dialog(domain_.minValue, domain_.maxValue);
    if (!dialog.RunModal(u"Случайные точки", this))
        return;
    RandomPoints::Fill(copy_, dialog.Count(), domain_.box, RandomPoints::Range{dialog.From(), dialog.To()});
    list_.SetRowCount();
}

void ValuesLayerDialog::AddPoint()
{
    const int32_t mark = list_.SelectionMark();
    const bool marked = mark >= 0 && mark < copy_.points.count;
    const ValuePoint at = marked ? copy_.points[mark] : ValuePoint{0, 0.0f, 0.0f, 0.0f, 0.0f};
    PointEditDialog dialog(at.x, at.y, at.value);
    if (!dialog.RunModal(u"Добавить точку", this))
        return;
    const int32_t row = marked ? mark + 1 : 0;
    KVS::InsertAt(copy_.points, row, ValuePoint{0, dialog.X(), dialog.Y(), NotComputed(), dialog.Value()});
    list_.RowInserted(row);
}

void ValuesLayerDialog::DeletePoints()
{
    KVS::Array<int32_t> rows = list_.GetSelectedRows();
    struct Free {
        KVS::Array<int32_t>& r;
        ~Free() { KVS::MemFree(r.items); }
    } free{rows};
    if (rows.count == 0 || copy_.points.count == 0)
        return;
    int32_t mark = list_.SelectionMark();
    bool markDeleted = false;
    int32_t removed = 0;
    const int32_t oldMark = mark;
    for (int32_t i = 0; i < rows.count; ++i) {
        const int32_t row = rows.items[i];
        if (row - removed >= copy_.points.count)
            break;
        PointArrays::EraseAt(copy_.points, row - removed);
        if (row == oldMark)
            markDeleted = true;
        else if (row < oldMark)
            --mark;
        ++removed;
    }
    list_.Send(LVM_SETITEMCOUNT, static_cast<WPARAM>(copy_.points.count));
    LVITEMW clear{};
    clear.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    list_.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    if (copy_.points.count == 0)
        return;
    if (markDeleted && mark >= copy_.points.count)
        mark = copy_.points.count - 1;
    if (mark >= 0)
        list_.SelectAndFocus(mark);
}

void ValuesLayerDialog::Renumber()
{
    for (int32_t i = 0; i < copy_.points.count; ++i)
        copy_.points.items[i].id = i + 1;
    list_.Repaint();
}

void ValuesLayerDialog::EditPoint(int32_t row)
{
    if (row < 0 || row >= copy_.points.count)
        return;
    const ValuePoint p = copy_.points[row];
    PointEditDialog dialog(p.x, p.y, p.value);
    if (!dialog.RunModal(u"Редактировать точку", this))
        return;
    copy_.points.items[row] = ValuePoint{0, dialog.X(), dialog.Y(), NotComputed(), dialog.Value()};
    list_.RedrawItem(row);
}

void ValuesLayerDialog::OnDecimals(KVW::EditBox* edit, bool valid)
{
    if (!valid || edit->IsInvalid())
        return;
    format_.SetDecimals(edit->IntValue());
    list_.Repaint();
}

void ValuesLayerDialog::OnInterpolate(KVW::CheckBox* box)
{
    box->SetState(!box->State());
    box->SetCheck(box->State());
}

void ValuesLayerDialog::OnOK()
{
    if (!AcceptableNumbers(GetHandle(), {&weight_}))
        return;
    copy_.defWeight = weight_.FloatValue();
    copy_.interpolate = interpolate_.State();
    const KVS::NarrowString name = KVS::Utf8::FromWide(name_.Name());
    ::AssignName(copy_.name, name.Text());
    LayoutDialog::OnOK();
}

} // namespace Editors
