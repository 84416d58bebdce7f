/*
 * Provides the common frame of the point editors: a name, a point list and buttons for loading,
 * random filling, adding, deleting and renumbering. Derived classes hold the records and expose
 * them through methods such as PointRows, RemovePoint and RenumberRecords, so the frame needs no
 * knowledge of their type. Their constructors must call SetRows, which installs the layout. The
 * free functions write cell texts into buffers of limited capacity, and the two row helpers
 * repaint the list after a valid change of decimals or variation.
 */
#include "workspaces/editors/PointEditor.h"

#include <vector>

#include "platform/ui/Shell.h"
#include "platform/win/Crt.h"
#include "ui/Pickers.h"
#include "workspaces/core/SourceLayers.h"

namespace Editors {

void CopyText(const WCHAR* text, WCHAR* buffer, int capacity) noexcept
{
    if (capacity <= 0)
        return;
    // One place is kept for the terminator, so longer text is cut: "abc" with capacity 3 gives
    // "ab".
    int i = 0;
    for (; text[i] && i < capacity - 1; ++i)
        buffer[i] = text[i];
    buffer[i] = 0;
}

bool ImportSucceeded(const KVS::NarrowString& message)
{
    // An empty message stands for success; any other text is shown to the user and reported as
    // false.
    if (message.IsEmpty())
        return true;
    const KVS::WideString text = KVS::Utf8::ToWide(message.Text());
    MessageBoxW(nullptr, text.Text(), u"Ошибка чтения файла", MB_ICONERROR | MB_OK);
    return false;
}

void WriteId(int32_t id, WCHAR* buffer, int capacity) noexcept
{
    // Ids below 1 belong to points that have no number yet, such as those just typed in.
    if (id < 1)
        CopyText(u"+", buffer, capacity);
    else if (capacity > 0 && Win::CFormatW(buffer, static_cast<size_t>(capacity), "%d", id) < 0)
        buffer[0] = 0;
}

void WriteFixed2(float value, WCHAR* buffer, int capacity) noexcept
{
    if (capacity > 0 && Win::CFormatW(buffer, static_cast<size_t>(capacity), "%.2f", static_cast<double>(value)) < 0)
        buffer[0] = 0;
}

void NumberFormat::SetDecimals(int32_t decimals) noexcept
{
    // A value out of range keeps the former format. The limit of one digit also bounds the length
    // of the format string built below.
    if (decimals < 0 || decimals > 9)
        return;
    decimals_ = decimals;
    // The doubled percent sign survives as one: 3 decimals give "%.03f", which writes 1.5 as
    // "1.500".
    Win::CFormat(format_, sizeof format_, "%%.0%df", decimals);
}

void NumberFormat::Write(float value, WCHAR* buffer, int capacity) const noexcept
{
    if (capacity <= 0)
        return;
    if (Win::CFormatW(buffer, static_cast<size_t>(capacity), format_, static_cast<double>(value)) < 0)
        buffer[0] = 0;
}

DecimalsRow::DecimalsRow(PointListView& list)
    : edit(KVW::EditForm::Int, u"Знаков за запятой", kDecimalsEdit, kDecimalsLabel),
      spin(edit, 0, kMaxDecimals),
      list_(list)
{
    edit.SetInt(format.Decimals());
    KVW::NumberEdit::BindIntRange(check_, edit, 0, kMaxDecimals);
    check_.SetHandler(KVS::Closure::CreateMember(this, &DecimalsRow::OnChange));
}

void DecimalsRow::OnChange(KVW::EditBox* box, bool valid)
{
    // Unfinished or out-of-range input is ignored, so the list keeps the last valid format while
    // the user types.
    if (!valid || box->IsInvalid())
        return;
    format.SetDecimals(box->IntValue());
    list_.Repaint();
}

VariationRow::VariationRow(PointListView& list)
    : exportButton(u"Экспорт", KVW::Sized(40, 24, 2)),
      edit(KVW::EditForm::Int, u"№ вариации", KVW::Sized(40, 12, 2), KVW::Sized(60, 12, 2, true), WS_DISABLED),
      spin(edit, 1, 1),
      list_(list)
{
    edit.SetInt(0);
}

void VariationRow::Start(int32_t most)
{
    // With no variations the range still has to hold one number, so it becomes 1 to 1 and the edit
    // and export button are disabled. With most = 12 it is 1 to 12 and both are enabled.
    const int32_t top = most > 0 ? most : 1;
    KVW::NumberEdit::BindIntRange(check_, edit, 1, top);
    check_.SetHandler(KVS::Closure::CreateMember(this, &VariationRow::OnChange));
    spin.SetRange(1, top);
    variation_ = 1;
    edit.SetInt(variation_);
    spin.SetPos(variation_);
    EnableWindow(edit.GetHandle(), most > 0);
    EnableWindow(exportButton.GetHandle(), most > 0);
}

void VariationRow::OnChange(KVW::EditBox* box, bool valid)
{
    if (!valid || box->IsInvalid())
        return;
    variation_ = box->IntValue();
    list_.Repaint();
}

void WriteValueCell(const NumberFormat& format, int32_t column, int32_t id, float x, float y, float value, float fit,
                    WCHAR* buffer, int capacity) noexcept
{
    switch (column) {
    case 0: WriteId(id, buffer, capacity); break;
    case 1: format.Write(x, buffer, capacity); break;
    case 2: format.Write(y, buffer, capacity); break;
    case 3: format.Write(value, buffer, capacity); break;
    case 4:
        // NaN, the only value unequal to itself, means there is no fit, and the buffer is left
        // untouched; the caller must have put the text of an empty cell there. Otherwise the cell
        // shows the difference: value 5 and fit 4.5 give 0.5.
        if (fit == fit) // not NaN
            format.Write(value - fit, buffer, capacity);
        break;
    default: break;
    }
}

bool PointEditor::ChooseCsv(KVS::WideString& path)
{
    return KVW::ShowOpenFileDialog(this, PointFiles::kFilterName, PointFiles::kFilterPattern, path);
}

PointEditor::PointEditor(const PointColumn* columns, int32_t columnCount, const WCHAR* name, bool loadEnabled)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      load_(u"Загрузить из файла", kLoadButton, !loadEnabled),
      random_(u"*", kSmallButton),
      add_(u"+", kSmallButton),
      remove_(u"-", kSmallButton),
      renumber_(u"№", kSmallButton),
      name_(kNameEdit),
      list_(*this, columns, columnCount)
{
    name_.SetName(name);
    // Without loading, the button is created disabled and gets no handler.
    if (loadEnabled)
        load_.SetClickHandler(KVS::Closure::CreateMember(this, &PointEditor::OnLoad));
    random_.SetClickHandler(KVS::Closure::CreateMember(this, &PointEditor::OnRandom));
    add_.SetClickHandler(KVS::Closure::CreateMember(this, &PointEditor::OnAdd));
    remove_.SetClickHandler(KVS::Closure::CreateMember(this, &PointEditor::OnDelete));
    renumber_.SetClickHandler(KVS::Closure::CreateMember(this, &PointEditor::OnRenumber));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &PointEditor::OnActivate));
}

void PointEditor::SetRows(std::initializer_list<KVW::LayoutItem*> rest)
{
    SetRows(std::vector<KVW::LayoutItem*>(rest));
}

void PointEditor::SetRows(const std::vector<KVW::LayoutItem*>& rest)
{
    std::vector<KVW::LayoutItem*> items{&load_, &random_, &add_, &remove_, &renumber_, KVW::RowBreak(),
                                        &name_, KVW::RowBreak(), &list_, KVW::RowBreak()};
    items.insert(items.end(), rest.begin(), rest.end());
    // The null entry ends the item list, so it must stay behind the rows of the derived class.
    items.push_back(nullptr);
    Root().SetItems(items.data());
}

int32_t PointEditor::MarkedRow()
{
    const int32_t mark = list_.SelectionMark();
    // A mark beyond the last record counts as none: with 5 points, mark 5 gives -1. Callers can
    // therefore index the records with any result that is not negative, and insert at the result
    // plus one.
    return mark >= 0 && mark < PointRows() ? mark : -1;
}

void PointEditor::StoreName(KVS::NarrowString& name) const
{
    // The edit holds wide text while layers store UTF-8, so the name is converted before it is
    // assigned.
    const KVS::NarrowString text = KVS::Utf8::FromWide(name_.Name());
    ::AssignName(name, text.Text());
}

void PointEditor::DeletePoints()
{
    // The list knows the selected rows and the derived class owns the records, so each deletion is
    // passed on to RemovePoint.
    list_.DeleteSelected([this](int32_t row) { RemovePoint(row); });
}

void PointEditor::RenumberPoints()
{
    RenumberRecords();
    // Only the ids change and the row count stays, so a repaint is enough.
    list_.Repaint();
}

} // namespace Editors
