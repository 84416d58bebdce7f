/*
 * Drives a virtual list view over its owner's points: the control keeps the row count and the row
 * states, while cell texts are fetched on demand through PointRows and PointCellText. Selection
 * sticks to row indexes, not to points, so RowInserted and DeleteSelected carry it along. The
 * point must be in the array before RowInserted is called, whereas DeleteSelected removes the
 * points itself through its callback.
 */
#include "workspaces/editors/PointListView.h"

#include "ui/WindowErrors.h"

namespace Editors {

PointListView::PointListView(PointTable& owner, const PointColumn* columns, int32_t count) noexcept
    // Seven columns (the normals) need the wider list to show them all.
    : VirtualListView(KVW::Sized(count > 5 ? 390 : 300, 200, 2, true, true)),
      owner_(owner),
      columns_(columns),
      columnCount_(count)
{
}

LPCWSTR PointListView::ItemText(int32_t row, int32_t column)
{
    if (column < 0 || column >= columnCount_)
        return u"";
    // One buffer per column keeps the texts of a whole row valid together; the next call for the
    // same column overwrites its text.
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
    // Bottom up, so that a state is read before it is overwritten: with 5 rows after an insert at
    // 2, row 3's state goes to row 4, then row 2's to row 3.
    for (int32_t r = rows - 2; r >= row; --r) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED;
        item.state = static_cast<UINT>(Send(LVM_GETITEMSTATE, static_cast<WPARAM>(r), LVIS_SELECTED));
        Send(LVM_SETITEMSTATE, static_cast<WPARAM>(r + 1), reinterpret_cast<LPARAM>(&item));
    }
    SelectAndFocus(row);
}

} // namespace Editors

namespace Editors {

void PointListView::DeleteSelected(const std::function<void(int32_t)>& remove)
{
    int32_t n = owner_.PointRows();
    int32_t mark = SelectionMark();
    if (n <= 0 || Send(LVM_GETSELECTEDCOUNT) <= 0)
        return;
    int32_t deletedMark = -1;
    for (int32_t j = 0; j < n;) {
        if (!(Send(LVM_GETITEMSTATE, static_cast<WPARAM>(j), LVIS_SELECTED) & LVIS_SELECTED)) {
            ++j;
            continue;
        }
        // The control's row goes first, so a failure throws while its point is still in the array.
        if (!Send(LVM_DELETEITEM, static_cast<WPARAM>(j)))
            throw KVW::EControlFail();
        remove(j);
        --n;
        if (j == mark)
            deletedMark = j;
        else if (j < mark)
            --mark;
    }
    // With rows 1 and 3 of 5 selected and the mark on 3, deleting row 1 moves the mark to 2;
    // deleting there leaves 3 rows, and row 2, formerly row 4, is selected.
    if (deletedMark >= 0) {
        const int32_t k = deletedMark < n - 1 ? deletedMark : n - 1;
        if (k >= 0)
            SelectAndFocus(k);
    } else if (mark >= 0) {
        Send(LVM_SETSELECTIONMARK, 0, mark);
    }
}

} // namespace Editors
