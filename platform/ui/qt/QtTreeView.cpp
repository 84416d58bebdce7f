// Tree views: the items the program sees as handles, the selection it knows
// and the notifications of its changes.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeWidget>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// Serves the tree view messages with a QTreeWidget whose item pointers are the program's handles.
// The live set holds the existing items, and TreeItem checks a handle against it before anything
// dereferences it. The caret is the selection the program knows; TreeSelectionChanged moves it,
// asking with TVN_SELCHANGING first and reporting with TVN_SELCHANGED afterwards. Changes by
// message move the view under the quiet flag where its own signal must not reach the program. The
// action field tells the notifications what caused the change.
QTreeWidgetItem* TreeItem(Peer& p, HTREEITEM h)
{
    auto* item = reinterpret_cast<QTreeWidgetItem*>(h);
    return p.tree->live.count(item) ? item : nullptr;
}
HTREEITEM Handle(QTreeWidgetItem* item) { return reinterpret_cast<HTREEITEM>(item); }

// Takes the item and its whole subtree out of the live set, and drops the caret if it was among
// them. It walks the children, so it must run before the item is deleted.
void Forget(TreeData& t, QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i)
        Forget(t, item->child(i));
    t.live.erase(item);
    if (t.caret == item)
        t.caret = nullptr;
}

// A null item gives 0, so a notification can have no old or no new selection.
LPARAM ItemParam(QTreeWidgetItem* item)
{
    return item ? static_cast<LPARAM>(item->data(0, Qt::UserRole).toLongLong()) : 0;
}

void TreeSelectionChanged(HWND hwnd, QTreeWidgetItem* current)
{
    Peer* p = FindPeer(hwnd);
    if (!p || !p->tree || p->tree->quiet)
        return;
    TreeData& t = *p->tree;
    QTreeWidgetItem* old = t.caret;
    // Lets callers report a selection the view's signal may already have reported: the second call
    // ends here.
    if (current == old)
        return;
    NMTREEVIEWW n{};
    n.action = t.action;
    n.itemOld.mask = n.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    n.itemOld.hItem = Handle(old);
    n.itemOld.lParam = ItemParam(old);
    n.itemNew.hItem = Handle(current);
    n.itemNew.lParam = ItemParam(current);
    n.itemNew.state = TVIS_SELECTED;
    if (NotifyParent(hwnd, n.hdr, TVN_SELCHANGINGW)) {
        // The program refused the change: the old selection comes back.
        if ((p = FindPeer(hwnd)) != nullptr) {
            TreeData& t = *p->tree;
            // The program may have deleted the old item while it was being asked, so the pointer
            // is checked against the live set before it is used. The quiet flag keeps this step
            // back from being announced as a new change.
            Quietly(t.quiet, [&] { t.view->setCurrentItem(old && t.live.count(old) ? old : nullptr); });
        }
        return;
    }
    if ((p = FindPeer(hwnd)) == nullptr)
        return;
    // Moved between the two notifications: TVGN_CARET gives the old item during TVN_SELCHANGING
    // and the new one during TVN_SELCHANGED.
    p->tree->caret = current;
    NMTREEVIEWW done = n;
    NotifyParent(hwnd, done.hdr, TVN_SELCHANGEDW);
}

class TreeWidget : public QTreeWidget {
public:
    TreeWidget(HWND hwnd, QWidget* parent) : QTreeWidget(parent), hwnd_(hwnd) {}

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        // The current item changes inside the base class handler, so the cause is set around that
        // call and reset afterwards. keyPressEvent does the same.
        if (Peer* p = FindPeer(hwnd_); p && p->tree)
            p->tree->action = TVC_BYMOUSE;
        QTreeWidget::mousePressEvent(e);
        if (Peer* p = FindPeer(hwnd_); p && p->tree)
            p->tree->action = TVC_UNKNOWN;
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (Peer* p = FindPeer(hwnd_); p && p->tree)
            p->tree->action = TVC_BYKEYBOARD;
        QTreeWidget::keyPressEvent(e);
        if (Peer* p = FindPeer(hwnd_); p && p->tree)
            p->tree->action = TVC_UNKNOWN;
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        // The base class goes first, so an item it expands or collapses is already in its new
        // state when the program hears NM_DBLCLK.
        QTreeWidget::mouseDoubleClickEvent(e);
        if (IsWindow(hwnd_)) {
            NMHDR h{};
            NotifyParent(hwnd_, h, NM_DBLCLK);
        }
    }

private:
    HWND hwnd_;
};

} // namespace

QWidget* CreateTree(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const HWND hwnd = d.hwnd;
    auto* t = new TreeWidget(hwnd, parent);
    t->setHeaderHidden(true);
    t->setColumnCount(1);
    t->setRootIsDecorated((d.style & TVS_LINESATROOT) != 0);
    t->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    p.tree = std::make_unique<TreeData>();
    p.tree->view = t;
    // Qt's previous item is ignored; the old selection comes from the caret, which is what the
    // program was last told.
    QObject::connect(t, &QTreeWidget::currentItemChanged, t,
                     [hwnd](QTreeWidgetItem* current, QTreeWidgetItem*) { TreeSelectionChanged(hwnd, current); });
    return t;
}

LRESULT TreeProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    TreeData& t = *p.tree;
    QTreeWidget* v = t.view;
    switch (msg) {
    case TVM_INSERTITEMW: {
        const auto* ins = reinterpret_cast<const TVINSERTSTRUCTW*>(lParam);
        if (!ins)
            return 0;
        QTreeWidgetItem* parent = nullptr;
        // Null and TVI_ROOT both mean the top level. An unknown parent handle fails the insert
        // instead of putting the item there.
        if (ins->hParent && ins->hParent != TVI_ROOT) {
            parent = TreeItem(p, ins->hParent);
            if (!parent)
                return 0;
        }
        QTreeWidgetItem* root = parent ? parent : v->invisibleRootItem();
        // LPSTR_TEXTCALLBACKW is a marker and not a string, so it must not be read; such an item
        // starts with empty text.
        const QString text = (ins->item.mask & TVIF_TEXT) && ins->item.pszText &&
                                     ins->item.pszText != LPSTR_TEXTCALLBACKW
                                 ? ToQ(ins->item.pszText)
                                 : QString();
        int at = root->childCount();
        if (ins->hInsertAfter == TVI_FIRST) {
            at = 0;
        } else if (ins->hInsertAfter == TVI_SORT) {
            at = 0;
            // Stops at the first sibling that sorts after the text, which relies on the siblings
            // being in order already. Equal texts go behind: "APPLE" put among "Apple" and "cat"
            // gets index 1.
            while (at < root->childCount() && root->child(at)->text(0).compare(text, Qt::CaseInsensitive) <= 0)
                ++at;
        } else if (ins->hInsertAfter && ins->hInsertAfter != TVI_LAST) {
            QTreeWidgetItem* after = TreeItem(p, ins->hInsertAfter);
            // The item to insert after must have the same parent. For top-level items parent() is
            // null, which matches the null parent here.
            if (!after || after->parent() != parent)
                return 0;
            at = root->indexOfChild(after) + 1;
        }
        auto* item = new QTreeWidgetItem;
        item->setText(0, text);
        if (ins->item.mask & TVIF_PARAM)
            item->setData(0, Qt::UserRole, static_cast<qlonglong>(ins->item.lParam));
        t.live.insert(item);
        Quietly(t.quiet, [&] { root->insertChild(at, item); });
        // Expansion is a property of the view, so it is applied once the item is in the tree.
        if ((ins->item.mask & TVIF_STATE) && (ins->item.stateMask & TVIS_EXPANDED) &&
            (ins->item.state & TVIS_EXPANDED))
            item->setExpanded(true);
        return reinterpret_cast<LRESULT>(item);
    }
    case TVM_DELETEITEM: {
        auto h = reinterpret_cast<HTREEITEM>(lParam);
        if (!h || h == TVI_ROOT) {
            // Deleting everything sends no selection notification, and the caret is simply
            // cleared.
            Quietly(t.quiet, [&] { v->clear(); });
            t.live.clear();
            t.caret = nullptr;
            return TRUE;
        }
        QTreeWidgetItem* item = TreeItem(p, h);
        if (!item)
            return FALSE;
        // Done before the delete, so that a notification sent during it finds no caret pointing
        // into the deleted subtree.
        Forget(t, item);
        // Copied because the notifications sent during the delete may destroy the window, and the
        // peer with it.
        const HWND hwnd = p.hwnd;
        t.action = TVC_UNKNOWN;
        delete item; // the view moves the current item on and reports it
        if (Peer* q = FindPeer(hwnd); q && q->tree) {
            QTreeWidgetItem* now = q->tree->view->currentItem();
            // Reports the view's current item if the caret does not match it yet after the delete.
            if (now != q->tree->caret)
                TreeSelectionChanged(hwnd, now);
        }
        return TRUE;
    }
    case TVM_GETNEXTITEM: {
        QTreeWidgetItem* item = lParam ? TreeItem(p, reinterpret_cast<HTREEITEM>(lParam)) : nullptr;
        const UINT flag = static_cast<UINT>(wParam);
        // TVGN_ROOT and TVGN_CARET do not use the item, so they answer even with an unknown
        // handle.
        if (lParam && !item && flag != TVGN_ROOT && flag != TVGN_CARET)
            return 0;
        switch (flag) {
        case TVGN_ROOT:
            return reinterpret_cast<LRESULT>(v->topLevelItemCount() ? v->topLevelItem(0) : nullptr);
        case TVGN_CARET:
            return reinterpret_cast<LRESULT>(t.caret);
        case TVGN_CHILD: {
            // Without an item this gives the first top-level item.
            QTreeWidgetItem* root = item ? item : v->invisibleRootItem();
            return reinterpret_cast<LRESULT>(root->childCount() ? root->child(0) : nullptr);
        }
        case TVGN_PARENT:
            return reinterpret_cast<LRESULT>(item ? item->parent() : nullptr);
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
            if (!item)
                return 0;
            QTreeWidgetItem* root = item->parent() ? item->parent() : v->invisibleRootItem();
            // The neighbour's index may fall outside: from the first item, TVGN_PREVIOUS gives -1,
            // and from the last of three, TVGN_NEXT gives 3. Both answer null.
            const int i = root->indexOfChild(item) + (flag == TVGN_NEXT ? 1 : -1);
            return reinterpret_cast<LRESULT>(i >= 0 && i < root->childCount() ? root->child(i) : nullptr);
        }
        default:
            return 0;
        }
    }
    case TVM_SELECTITEM: {
        if (wParam != TVGN_CARET)
            return FALSE;
        // Null clears the selection, while an unknown handle is refused.
        QTreeWidgetItem* item = lParam ? TreeItem(p, reinterpret_cast<HTREEITEM>(lParam)) : nullptr;
        if (lParam && !item)
            return FALSE;
        t.action = TVC_UNKNOWN;
        // The view moves quietly first and the change is reported afterwards. If the program
        // refuses it, TreeSelectionChanged moves the view back, yet the message still returns
        // TRUE.
        Quietly(t.quiet, [&] {
            v->setCurrentItem(item);
            if (item)
                for (QTreeWidgetItem* a = item->parent(); a; a = a->parent())
                    a->setExpanded(true);
        });
        TreeSelectionChanged(p.hwnd, item);
        return TRUE;
    }
    case TVM_EXPAND: {
        QTreeWidgetItem* item = TreeItem(p, reinterpret_cast<HTREEITEM>(lParam));
        if (!item)
            return FALSE;
        // The low two bits hold the action; further flags are ignored. Anything but expand or
        // collapse toggles.
        const UINT how = static_cast<UINT>(wParam) & 0x3;
        item->setExpanded(how == TVE_EXPAND ? true : how == TVE_COLLAPSE ? false : !item->isExpanded());
        return TRUE;
    }
    case TVM_ENSUREVISIBLE: {
        QTreeWidgetItem* item = TreeItem(p, reinterpret_cast<HTREEITEM>(lParam));
        if (!item)
            return FALSE;
        // The ancestors are opened first so that the item has a row to scroll to.
        for (QTreeWidgetItem* a = item->parent(); a; a = a->parent())
            a->setExpanded(true);
        v->scrollToItem(item);
        return TRUE;
    }
    case TVM_GETCOUNT:
        // Counts the items of all levels without walking the tree.
        return static_cast<LRESULT>(t.live.size());
    case TVM_GETITEMW: {
        auto* it = reinterpret_cast<TVITEMW*>(lParam);
        if (!it)
            return FALSE;
        QTreeWidgetItem* item = TreeItem(p, it->hItem);
        if (!item)
            return FALSE;
        if (it->mask & TVIF_TEXT)
            CopyOut(item->text(0), it->pszText, it->cchTextMax);
        if (it->mask & TVIF_PARAM)
            it->lParam = ItemParam(item);
        // Selected means the caret, not the view's current item, so an item still being asked
        // about is not selected yet.
        if (it->mask & TVIF_STATE)
            it->state = ((item == t.caret) ? TVIS_SELECTED : 0) | (item->isExpanded() ? TVIS_EXPANDED : 0);
        if (it->mask & TVIF_CHILDREN)
            it->cChildren = item->childCount() ? 1 : 0;
        return TRUE;
    }
    case TVM_SETITEMW: {
        const auto* it = reinterpret_cast<const TVITEMW*>(lParam);
        if (!it)
            return FALSE;
        QTreeWidgetItem* item = TreeItem(p, it->hItem);
        if (!item)
            return FALSE;
        if ((it->mask & TVIF_TEXT) && it->pszText != LPSTR_TEXTCALLBACKW)
            item->setText(0, ToQ(it->pszText));
        if (it->mask & TVIF_PARAM)
            item->setData(0, Qt::UserRole, static_cast<qlonglong>(it->lParam));
        // Only the expanded bit is taken from the state; selecting goes through TVM_SELECTITEM.
        if ((it->mask & TVIF_STATE) && (it->stateMask & TVIS_EXPANDED))
            item->setExpanded((it->state & TVIS_EXPANDED) != 0);
        return TRUE;
    }
    case WM_KEYDOWN:
        // Return becomes NM_RETURN and does not reach the widget; other keys are handed on to it.
        if (wParam == VK_RETURN) {
            NMHDR h{};
            NotifyParent(p.hwnd, h, NM_RETURN);
            return 0;
        }
        DeliverKeyToWidget(p, wParam, true);
        return 0;
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

} // namespace Ui::QtDetail
