// Combo boxes: drop-down lists, with or without an edit.
#include <QComboBox>
#include <algorithm>
#include <climits>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// Lets a QComboBox hold the items and the selection, and answers the CB_ messages from it. Changes
// the program makes by message run inside Quietly, which sets the peer's syncing flag, so the
// index signal connected in CreateCombo reports only other changes, such as the user's choice, as
// CBN_SELCHANGE. Opening and closing the list is reported to the parent from the two popup
// overrides.
class Combo : public QComboBox {
public:
    Combo(HWND hwnd, QWidget* parent) : QComboBox(parent), hwnd_(hwnd) {}
    void showPopup() override
    {
        // The parent is told first and the call waits for it, so a handler that fills the list on
        // CBN_DROPDOWN is done before the list is shown.
        CommandParent(hwnd_, CBN_DROPDOWN);
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        CommandParent(hwnd_, CBN_CLOSEUP);
    }

private:
    HWND hwnd_;
};

} // namespace

QWidget* CreateCombo(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const HWND hwnd = d.hwnd;
    auto* c = new Combo(hwnd, parent);
    // The two low bits hold one number: 2 is CBS_DROPDOWN, 3 is CBS_DROPDOWNLIST. Testing the bit
    // alone would make the list-only kind editable as well.
    c->setEditable((d.style & 0x3) == CBS_DROPDOWN);
    c->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    p.combo = c;
    QObject::connect(c, &QComboBox::currentIndexChanged, c, [hwnd](int) {
        Peer* q = FindPeer(hwnd);
        if (q && !q->syncing)
            CommandParent(hwnd, CBN_SELCHANGE);
    });
    return c;
}

LRESULT ComboProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    QComboBox* c = p.combo;
    const int count = c->count();
    switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        // Qt counts items with an int, so one more would overflow it.
        if (count == INT_MAX)
            return CB_ERRSPACE;
        // Going through intptr_t keeps a -1 passed in the unsigned wParam as -1, which means
        // append. With three items, 0 to 3 are valid places and 4 gives CB_ERR.
        int at = msg == CB_ADDSTRING ? count : static_cast<int>(static_cast<intptr_t>(wParam));
        if (at == -1)
            at = count;
        if (at < 0 || at > count)
            return CB_ERR;
        // Qt may select the first item put into an empty box by itself; syncing keeps that from
        // going out as CBN_SELCHANGE.
        Quietly(p.syncing, [&] { c->insertItem(at, ToQ(reinterpret_cast<LPCWSTR>(lParam))); });
        return at;
    }
    case CB_DELETESTRING: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= count)
            return CB_ERR;
        Quietly(p.syncing, [&] { c->removeItem(at); });
        // Asked again, because count was taken before the removal.
        return c->count();
    }
    case CB_RESETCONTENT:
        Quietly(p.syncing, [&] { c->clear(); });
        return CB_OKAY;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        return c->currentIndex() < 0 ? CB_ERR : c->currentIndex();
    case CB_SETCURSEL: {
        const int at = static_cast<int>(static_cast<intptr_t>(wParam));
        if (at < 0 || at >= count) {
            // An index of -1 is how a program clears the selection, and CB_ERR is the regular
            // answer to that too, not only to a bad index.
            Quietly(p.syncing, [&] { c->setCurrentIndex(-1); });
            return CB_ERR;
        }
        Quietly(p.syncing, [&] { c->setCurrentIndex(at); });
        return at;
    }
    case CB_GETLBTEXTLEN: {
        const int at = static_cast<int>(wParam);
        return at < 0 || at >= count ? CB_ERR : static_cast<LRESULT>(c->itemText(at).size());
    }
    case CB_GETLBTEXT: {
        const int at = static_cast<int>(wParam);
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (at < 0 || at >= count || !buffer)
            return CB_ERR;
        const QString t = c->itemText(at);
        // The caller sized its buffer with CB_GETLBTEXTLEN.
        std::copy_n(reinterpret_cast<const char16_t*>(t.utf16()), t.size(), buffer);
        // The terminator comes on top of the returned length: for "Open" five characters are
        // written and 4 is returned.
        buffer[t.size()] = 0;
        return static_cast<LRESULT>(t.size());
    }
    case CB_SETITEMDATA: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= count)
            return CB_ERR;
        // Stored as 64 bits so that a pointer passed as item data survives.
        c->setItemData(at, static_cast<qlonglong>(lParam));
        return TRUE;
    }
    case CB_GETITEMDATA: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= count)
            return CB_ERR;
        // An item whose data was never set answers 0, as an empty QVariant converts to that.
        return static_cast<LRESULT>(c->itemData(at).toLongLong());
    }
    case WM_GETTEXT: {
        // In an editable box the typed text counts even when no item is selected; a list-only box
        // without a selection gives an empty text.
        if (c->isEditable())
            return CopyOut(c->currentText(), reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
        return CopyOut(c->currentIndex() >= 0 ? c->currentText() : QString(), reinterpret_cast<LPWSTR>(lParam),
                       static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(c->currentText().size());
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        CommandParent(p.hwnd, msg == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
        return 0;
    case WM_KEYDOWN:
        DeliverKeyToWidget(p, wParam, true);
        return 0;
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

} // namespace Ui::QtDetail
