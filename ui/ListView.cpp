/*
 * Mirrors a model's rows in a list control while the cell text stays with the model. OnInit
 * inserts the columns and then fills the rows; that order matters because the filling looks at
 * columns_, the count of columns that exist so far. Ordinary rows hold text callbacks, so the
 * control asks for each text when it needs it, and Handle answers from ItemText. The virtual form
 * passes on just a row count. Each refill or append that leaves rows ends by selecting the last
 * one.
 */
#include "ui/ListView.h"

#include "base/Owned.h"
#include "ui/Dialog.h"

namespace KVW {

DWORD ListView::WindowStyle()
{
    return WS_CHILD | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER |
           (multiSelect_ ? 0 : LVS_SINGLESEL);
}

// A column keeps its given width only if that is not negative and the column is not the last. With
// widths 40, -1 and 60, column 0 is fixed while 1 and 2 are sized by the control, which stretches
// the last over the remaining room.
void ListView::InsertColumns(Dialog* dialog)
{
    columns_ = 0;
    const int32_t n = ColumnCount();
    for (int32_t i = 0; i < n; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT;
        column.pszText = const_cast<LPWSTR>(ColumnTitle(i));
        const int16_t width = ColumnWidth(i);
        const bool fixed = width >= 0 && i != n - 1;
        if (fixed) {
            // MapDialogRect converts in place from dialog units to pixels; as left is 0, right
            // comes back as the pixel width.
            RECT r{0, 0, width, 1};
            dialog->MapDialogRect(r);
            column.cx = r.right;
        }
        if (Send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)) == -1)
            throw EControlFail();
        // Counted once the insertion has succeeded, so columns_ stays right even if the sizing
        // below throws.
        ++columns_;
        if (!fixed && !Send(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), LVSCW_AUTOSIZE_USEHEADER))
            throw EControlFail();
    }
}

void ListView::SelectOnly(int32_t row)
{
    LVITEMW clear{};
    clear.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    // Index -1 addresses all items, and a zero state under this mask clears both focus and
    // selection.
    Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    // The mark is the anchor from which a Shift selection extends, so it has to follow the
    // selected row.
    Send(LVM_SETSELECTIONMARK, 0, row);
    LVITEMW item{};
    item.state = LVIS_FOCUSED | LVIS_SELECTED;
    item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    Send(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Adds rows without removing old ones, so a list that already has rows must be emptied first, as
// Reload does.
void ListView::Fill()
{
    const int32_t rows = RowCount();
    if (columns_ == 0 || rows <= 0)
        return;
    for (int32_t r = 0; r < rows; ++r) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = r;
        item.pszText = LPSTR_TEXTCALLBACKW;
        if (Send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)) == -1)
            throw EControlFail();
        // The insertion itself covers column 0. With three columns a row takes one insertion and
        // two LVM_SETITEMW calls, for subitems 1 and 2.
        for (int32_t c = 1; c < columns_; ++c) {
            item.iSubItem = c;
            if (!Send(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
                throw EControlFail();
        }
    }
    SelectOnly(rows - 1);
}

void ListView::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    // The mask of all ones makes ExtendedStyle() replace the whole set of extended styles rather
    // than add to it.
    Send(LVM_SETEXTENDEDLISTVIEWSTYLE, static_cast<WPARAM>(~DWORD{0}), ExtendedStyle());
    InsertColumns(dialog);
    Fill();
}

// The columns stay, but the user's selection is lost: Fill selects the last row.
void ListView::Reload()
{
    if (!Send(LVM_DELETEALLITEMS))
        throw EControlFail();
    Fill();
}

// The model must have grown before the call, since the new row's index is taken as RowCount() - 1.
void ListView::AppendLastRow()
{
    const int32_t rows = RowCount();
    if (rows < 1)
        return;
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = rows - 1;
    item.pszText = LPSTR_TEXTCALLBACKW;
    const LRESULT at = Send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    if (at == -1)
        throw EControlFail();
    for (int32_t c = 1; c < columns_; ++c) {
        // The subitems go to the index the control reported, not to the one asked for.
        item.iItem = static_cast<int>(at);
        item.iSubItem = c;
        if (!Send(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
            throw EControlFail();
    }
    SelectOnly(static_cast<int32_t>(at));
}

void ListView::InvalidateItem(int32_t row)
{
    RECT r{};
    // LVM_GETITEMRECT reads the wanted part from left and then overwrites the whole rectangle with
    // the result.
    r.left = LVIR_BOUNDS;
    if (!Send(LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)))
        throw EControlFail();
    InvalidateRect(GetHandle(), &r, TRUE);
}

// Walks the selection from -1, each search starting after the last hit. With rows 2 and 5 selected
// the count is 2 and the walk goes 2, 5, -1.
KVS::Array<int32_t> ListView::GetSelectedRows()
{
    const LRESULT count = Send(LVM_GETSELECTEDCOUNT);
    if (count < 0 || count > INT32_MAX)
        KVS::ThrowInternalError();
    KVS::Array<int32_t> rows{};
    if (count == 0)
        return rows;
    rows.items = static_cast<int32_t*>(KVS::MemAllocArray(static_cast<size_t>(count), sizeof(int32_t)));
    int32_t found = 0;
    LRESULT at = -1;
    // Frees the array if the walk throws; dismissed once the number found matches the announced
    // count.
    KVS::ScopeGuard undo([&] { KVS::MemFree(rows.items); });
    for (;;) {
        const LRESULT next = Send(LVM_GETNEXTITEM, static_cast<WPARAM>(at), LVNI_SELECTED);
        if (next == -1)
            break;
        // Ascending and no more than announced, or the control is not
        // telling the truth.
        if (next <= at || next > INT32_MAX || found == count)
            KVS::ThrowInternalError();
        rows.items[found++] = static_cast<int32_t>(next);
        at = next;
    }
    if (found != count)
        KVS::ThrowInternalError();
    undo.Dismiss();
    rows.count = found;
    return rows;
}

LRESULT ListView::Handle(Window* window, Message* m)
{
    if (m->msg == WM_SIZE) {
        // The control takes its new size first, so that the last column is fitted to the new
        // width.
        const LRESULT result = DefaultHandle(m);
        // A size message may come before OnInit has inserted columns; there is no last column to
        // fit then.
        if (RefitsOnSize() && columns_ > 0)
            RunEvent(0, [&] {
                if (!Send(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(columns_ - 1), LVSCW_AUTOSIZE_USEHEADER))
                    throw EControlFail();
                return LRESULT{0};
            });
        return result;
    }
    if (m->msg != WM_REFLECT_NOTIFY)
        return DefaultHandle(m);
    switch (m->code) {
    case LVN_GETDISPINFOW:
        return RunEvent(0, [&] {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(m->lParam);
            if (info->item.mask & LVIF_TEXT)
                info->item.pszText = const_cast<LPWSTR>(ItemText(info->item.iItem, info->item.iSubItem));
            return LRESULT{0};
        });
    case NM_CUSTOMDRAW:
        return OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(m->lParam), m);
    case NM_DBLCLK:
        return RunEvent(0, [&] {
            const auto* item = reinterpret_cast<const NMITEMACTIVATE*>(m->lParam);
            // A double click on empty space reports item -1 and opens nothing.
            if (activate_ && item->iItem >= 0)
                activate_(this, static_cast<int32_t>(item->iItem));
            return LRESULT{0};
        });
    case NM_RETURN:
        return RunEvent(0, [&] {
            // The notification names no row: Enter opens the focused one.
            const LRESULT row = Send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
            if (enter_ && row >= 0 && row <= INT32_MAX)
                enter_(this, static_cast<int32_t>(row));
            return LRESULT{0};
        });
    default:
        return DefaultHandle(m);
    }
}

int32_t DelegateListView::RowCount() { return static_cast<int32_t>(rows_()); }

// All cells share one buffer, so each call overwrites the text returned before. The first zero
// gives an empty string if the closure writes nothing, the last one ends a text that fills all 260
// characters.
LPCWSTR DelegateListView::ItemText(int32_t row, int32_t)
{
    buffer_[0] = 0;
    text_(row, static_cast<WCHAR*>(buffer_), kTextCapacity);
    buffer_[kTextCapacity - 1] = 0;
    return buffer_;
}

// Inserts no items: the control learns the count, with a negative one sent as 0, and asks for
// texts by index.
void VirtualListView::Fill()
{
    const int32_t rows = RowCount();
    Send(LVM_SETITEMCOUNT, static_cast<WPARAM>(rows < 0 ? 0 : rows));
    if (InsertedColumns() > 0 && rows > 0)
        SelectOnly(rows - 1);
}

void VirtualListView::SetRowCount()
{
    // This zero stands if the model has no rows or no column was inserted.
    Send(LVM_SETITEMCOUNT, 0);
    const int32_t rows = RowCount();
    if (InsertedColumns() >= 1 && rows >= 1) {
        Send(LVM_SETITEMCOUNT, static_cast<WPARAM>(rows));
        SelectOnly(rows - 1);
    }
}

// Each stage's answer requests the next: the list's prepaint asks for items, an item's for its
// subitems, and only then does DrawCell see a cell. A cell that DrawCell declines is drawn by the
// control.
LRESULT VirtualListView::OnCustomDraw(NMLVCUSTOMDRAW* draw, Message*)
{
    return RunEvent(0, [&]() -> LRESULT {
        const DWORD stage = draw->nmcd.dwDrawStage;
        if (stage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (stage == CDDS_ITEMPREPAINT)
            return CDRF_NOTIFYSUBITEMDRAW;
        if (stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
            const bool drawn = DrawCell(static_cast<int32_t>(draw->nmcd.dwItemSpec), draw->iSubItem, draw->nmcd.hdc,
                                        draw->nmcd.rc);
            return drawn ? CDRF_SKIPDEFAULT : CDRF_DODEFAULT;
        }
        return CDRF_DODEFAULT;
    });
}

} // namespace KVW
