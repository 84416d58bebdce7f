#include "workspaces/editors/PointListView.h"

namespace Editors {

PointListView::PointListView(PointTable& owner, const PointColumn (&columns)[kColumns]) noexcept
    : VirtualListView(KVW::Sized(300, 200, 2, true, true)), owner_(owner)
{
    for (int32_t i = 0; i < kColumns; ++i)
        columns_[i] = columns[i];
}

LPCWSTR PointListView::ItemText(int32_t row, int32_t column)
{
    if (column < 0 || column >= kColumns)
        return u"";
    WCHAR* text = text_[column];
    text[0] = 0;
    if (row >= 0 && row < owner_.PointRows())
        owner_.PointCellText(row, column, text, kTextCapacity);
    text[kTextCapacity - 1] = 0;
    return text;
}

int32_t PointListView::SelectionMark()
{
    return static_cast<int32_t>(Send(LVM_GETSELECTIONMARK));
}

void PointListView::SelectAndFocus(int32_t row)
{
    Send(LVM_SETSELECTIONMARK, 0, row);
    LVITEMW item{};
    item.state = LVIS_FOCUSED | LVIS_SELECTED;
    item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    Send(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void PointListView::RowInserted(int32_t row)
{
    const int32_t rows = RowCount();
    Send(LVM_SETITEMCOUNT, static_cast<WPARAM>(rows < 0 ? 0 : rows));
    if (row < 0 || row >= rows)
        return;
    Send(LVM_SETSELECTIONMARK, 0, row);
    for (int32_t r = rows - 2; r >= row; --r) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED;
        item.state = static_cast<UINT>(Send(LVM_GETITEMSTATE, static_cast<WPARAM>(r), LVIS_SELECTED));
        Send(LVM_SETITEMSTATE, static_cast<WPARAM>(r + 1), reinterpret_cast<LPARAM>(&item));
    }
    SelectAndFocus(row);
}

} // namespace Editors
