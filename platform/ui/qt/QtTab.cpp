// Tab controls: a tab strip over a frame; the pages are sibling windows that
// the program shows and hides.
#include <QPainter>
#include <QTabBar>
#include <algorithm>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// Draws a tab strip above a frame and translates between TCM_ messages and the tab bar. The peer's
// tabCurrent is the selection the program knows, and it lags behind the bar while the program is
// being asked about a user's change. A user's change runs from currentChanged through
// TCN_SELCHANGING to TCN_SELCHANGE. Changes by message go through ChangeTabs, where the syncing
// flag silences that handler.
class TabFrame : public QWidget {
public:
    explicit TabFrame(QWidget* parent) : QWidget(parent)
    {
        bar = new QTabBar(this);
        bar->setExpanding(false);
        bar->setDrawBase(false);
    }
    QTabBar* bar;

protected:
    void resizeEvent(QResizeEvent*) override { bar->setGeometry(0, 0, width(), bar->sizeHint().height()); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int top = bar->sizeHint().height();
        p.setPen(palette().color(QPalette::Mid));
        // The top edge lies on the strip's last pixel row. drawRect reaches one pixel past the
        // given size: with height 200 and a strip of 30, the frame covers rows 29 to 199.
        p.drawRect(0, top - 1, width() - 1, height() - top);
    }
};

// A change of the tab bar from the program: quietly, and the current tab as
// the program knows it follows what the bar did.
template <class F>
void ChangeTabs(Peer& p, F&& change)
{
    Quietly(p.syncing, change);
    // Read after the change, since inserting or removing a tab can shift the current index; it is
    // -1 once no tab is left.
    p.tabCurrent = p.tabs->currentIndex();
}

} // namespace

QWidget* CreateTab(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const HWND hwnd = d.hwnd;
    auto* t = new TabFrame(parent);
    p.tabs = t->bar;
    t->bar->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    QObject::connect(t->bar, &QTabBar::currentChanged, t, [hwnd](int index) {
        Peer* q = FindPeer(hwnd);
        if (!q || q->syncing)
            return;
        NMHDR h{};
        // The bar has already moved when this is asked. A nonzero answer refuses the change, and
        // the bar goes back to tabCurrent. The peer is looked up again after the call because the
        // parent's handler may have destroyed the window.
        if (NotifyParent(hwnd, h, TCN_SELCHANGING)) {
            if ((q = FindPeer(hwnd)) != nullptr)
                Quietly(q->syncing, [q] { q->tabs->setCurrentIndex(q->tabCurrent); });
            return;
        }
        if ((q = FindPeer(hwnd)) == nullptr)
            return;
        // Set between the two notifications, so TCM_GETCURSEL gives the old tab during
        // TCN_SELCHANGING and the new one during TCN_SELCHANGE.
        q->tabCurrent = index;
        NMHDR done{};
        NotifyParent(hwnd, done, TCN_SELCHANGE);
    });
    return t;
}

LRESULT TabProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    QTabBar* bar = p.tabs;
    const int count = bar->count();
    switch (msg) {
    case TCM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        const int at = static_cast<int>(static_cast<intptr_t>(wParam));
        if (!item || at < 0)
            return -1;
        // An index past the end appends: with 3 tabs, index 10 becomes 3, and 3 is returned.
        const int pos = std::min(at, count);
        ChangeTabs(p, [&] {
            bar->insertTab(pos, (item->mask & TCIF_TEXT) ? ToQ(item->pszText) : QString());
            if (item->mask & TCIF_PARAM)
                bar->setTabData(pos, static_cast<qlonglong>(item->lParam));
        });
        return pos;
    }
    case TCM_DELETEITEM: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= count)
            return FALSE;
        ChangeTabs(p, [&] { bar->removeTab(at); });
        return TRUE;
    }
    case TCM_DELETEALLITEMS:
        ChangeTabs(p, [&] {
            while (bar->count())
                bar->removeTab(0);
        });
        return TRUE;
    case TCM_GETITEMCOUNT:
        return count;
    case TCM_GETCURSEL:
        return p.tabCurrent;
    case TCM_SETCURSEL: {
        const int at = static_cast<int>(static_cast<intptr_t>(wParam));
        if (at < 0 || at >= count)
            return -1;
        const int old = p.tabCurrent;
        // No notification is sent for a selection set by message; the caller gets the previous
        // index instead.
        ChangeTabs(p, [&] { bar->setCurrentIndex(at); });
        return old;
    }
    case TCM_GETITEMW: {
        auto* item = reinterpret_cast<TCITEMW*>(lParam);
        const int at = static_cast<int>(wParam);
        if (!item || at < 0 || at >= count)
            return FALSE;
        if (item->mask & TCIF_TEXT)
            CopyOut(bar->tabText(at), item->pszText, item->cchTextMax);
        if (item->mask & TCIF_PARAM)
            item->lParam = static_cast<LPARAM>(bar->tabData(at).toLongLong());
        return TRUE;
    }
    case TCM_SETITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        const int at = static_cast<int>(wParam);
        if (!item || at < 0 || at >= count)
            return FALSE;
        if (item->mask & TCIF_TEXT)
            bar->setTabText(at, ToQ(item->pszText));
        if (item->mask & TCIF_PARAM)
            bar->setTabData(at, static_cast<qlonglong>(item->lParam));
        return TRUE;
    }
    case TCM_ADJUSTRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r)
            return 0;
        // Both directions use the same margins and undo each other. With a strip of 24, the window
        // rectangle (0, 0, 200, 100) becomes the display rectangle (2, 24, 198, 98).
        const int top = bar->sizeHint().height();
        if (wParam) { // display rectangle to window rectangle
            r->top -= top;
            r->left -= 2;
            r->right += 2;
            r->bottom += 2;
        } else {
            r->top += top;
            r->left += 2;
            r->right -= 2;
            r->bottom -= 2;
        }
        return 0;
    }
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

} // namespace Ui::QtDetail
