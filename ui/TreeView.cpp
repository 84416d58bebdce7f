/*
 * Wraps the system tree control: requests go out as TVM_ messages, and reflected notifications
 * come back through Handle to the two closures. ModelTreeView adds a copy of a two-level model,
 * inserted in OnInit, and an array of top-level handles. That array is what links items to model
 * indexes, so both lookups depend on it matching the tree.
 */
#include "ui/TreeView.h"

namespace KVW {

LRESULT TreeView::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_NOTIFY, TVN_SELCHANGEDW))
        return RunEvent(0, [&] {
            const auto* info = reinterpret_cast<const NMTREEVIEWW*>(m->lParam);
            if (selection_)
                selection_(this, info->itemNew.hItem);
            return LRESULT{0};
        });
    if (Is(m, WM_REFLECT_NOTIFY, NM_DBLCLK))
        return RunEvent(0, [&] {
            if (doubleClick_)
                doubleClick_(this, m);
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

HTREEITEM TreeView::GetSelection()
{
    return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_CARET, 0));
}

HTREEITEM TreeView::InsertItem(const WCHAR* text, HTREEITEM parent, HTREEITEM after)
{
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = TVIF_TEXT;
    // The structure wants a writable pointer, but inserting only reads the text; hence the
    // const_cast.
    insert.item.pszText = const_cast<LPWSTR>(text);
    auto item = reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    if (!item)
        throw EControlFail();
    return item;
}

HTREEITEM TreeView::InsertItemVisible(const WCHAR* text, HTREEITEM parent, HTREEITEM after)
{
    HTREEITEM item = InsertItem(text, parent, after);
    Send(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    return item;
}

void TreeView::DeleteItem(HTREEITEM item)
{
    // The item's children go with it. When a top-level item of a ModelTreeView is deleted, its
    // handle also has to leave TopItems(), or later indexes no longer match.
    if (!Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)))
        throw EControlFail();
}

void TreeView::SetItemText(HTREEITEM item, const WCHAR* text)
{
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = const_cast<LPWSTR>(text);
    Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
}

void ModelTreeView::OnInit(Dialog* dialog)
{
    TreeView::OnInit(dialog);
    const int32_t n = TopCount();
    if (n < 0)
        throw KVS::ERange();
    WCHAR buffer[kTextCapacity];
    // Appending in model order makes the position in top_ equal to the model index, given that
    // top_ starts out empty.
    for (int32_t i = 0; i < n; ++i) {
        // Cleared before and cut off after the call: a model that writes nothing gives an empty
        // label, and one that fills the whole buffer still ends in a terminator.
        buffer[0] = 0;
        TopText(i, buffer, kTextCapacity);
        buffer[kTextCapacity - 1] = 0;
        HTREEITEM top = InsertItem(buffer, TVI_ROOT, TVI_LAST);
        KVS::Append(top_, top);
        const int32_t children = ChildCount(i);
        for (int32_t j = 0; j < children; ++j) {
            buffer[0] = 0;
            ChildText(i, j, buffer, kTextCapacity);
            buffer[kTextCapacity - 1] = 0;
            InsertItem(buffer, top, TVI_LAST);
        }
    }
}

int32_t ModelTreeView::ItemIndexFromParent(HTREEITEM item)
{
    auto parent = reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)));
    // With top_ holding A and B, both B and a child of B give 1. An item two levels below B has a
    // parent that is not in top_ and gives INT32_MAX.
    const HTREEITEM key = parent ? parent : item;
    for (int32_t i = 0; i < top_.count; ++i)
        if (top_.items[i] == key)
            return i;
    return INT32_MAX;
}

void ModelTreeView::SetItemTextFromModel(int32_t index)
{
    // Checked against the stored handles, not TopCount(), because top_ is what gets indexed below.
    if (index < 0 || index >= top_.count)
        throw KVS::ERange();
    WCHAR buffer[kTextCapacity];
    buffer[0] = 0;
    TopText(index, buffer, kTextCapacity);
    buffer[kTextCapacity - 1] = 0;
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = top_.items[index];
    tv.pszText = buffer;
    if (!Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv)))
        throw EControlFail();
}

} // namespace KVW
