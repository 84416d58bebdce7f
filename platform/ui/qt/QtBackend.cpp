// The Qt backend: one widget per window, kept in step with the window core,
// the routing of toolkit input into window messages, and the pump that
// keeps Qt's events flowing while the GUI thread waits for window messages.
#include <QLibraryInfo>
#include <QTranslator>
#include <QIcon>
#include <QImage>
#include <cstring>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/Exceptions.h"
#include "platform/ui/qt/QtPeer.h"
#include "platform/ui/qt/QtUi.h"

namespace Ui::QtDetail {
void RegisterFileDialogClasses();
void RevokeFileDialogClasses();
}

namespace {

using namespace Ui;
using namespace Ui::QtDetail;

class QtBackend;
QtBackend* g_backend = nullptr;
DWORD g_guiThread = 0;
int g_argc = 1;
char g_arg0[] = "tessaro";
char* g_argv[] = {g_arg0, nullptr};
QApplication* g_ownApp = nullptr;

thread_local int t_pumpDepth = 0;

// The focus moves the core asks for, and those Qt reports, must not chase
// each other.
bool g_focusSync = false;

WORD VirtualKeyOf(int key)
{
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    default: break;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<WORD>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<WORD>('A' + (key - Qt::Key_A));
    return 0;
}

int QtKeyOf(WPARAM vk, bool shift)
{
    switch (vk) {
    case VK_TAB: return shift ? Qt::Key_Backtab : Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_BACK: return Qt::Key_Backspace;
    case VK_SPACE: return Qt::Key_Space;
    case VK_LEFT: return Qt::Key_Left;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_UP: return Qt::Key_Up;
    case VK_DOWN: return Qt::Key_Down;
    default: break;
    }
    if (vk >= '0' && vk <= '9')
        return Qt::Key_0 + static_cast<int>(vk - '0');
    if (vk >= 'A' && vk <= 'Z')
        return Qt::Key_A + static_cast<int>(vk - 'A');
    return 0;
}

// Routes the toolkit's input on every peer widget (and the widgets inside
// it) into the window layer.
class InputFilter : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override;
    bool delivering = false; // a key the dialog manager handed back is on its way
};
InputFilter* g_filter = nullptr;

class QtBackend final : public NullUiBackend {
public:
    std::unordered_map<HWND, std::unique_ptr<Peer>> peers;
    std::unordered_map<const QWidget*, HWND> widgets;

    bool CreatePeer(const PeerDescription& d) override
    {
        try {
            auto peer = std::make_unique<Peer>();
            peer->hwnd = d.hwnd;
            peer->kind = d.kind;
            peer->style = d.style;
            QWidget* parent = nullptr;
            if (d.parent) {
                parent = Widget(d.parent);
                if (!parent) {
                    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                    return false;
                }
            }
            peer->topLevel = !d.parent;
            QWidget* w = nullptr;
            if (peer->topLevel && d.kind == SystemClass::Dialog) {
                peer->frame = CreateDialogFrame(d.hwnd);
                w = CreateWindowWidget(*peer, peer->frame, false);
                static_cast<QScrollArea*>(peer->frame.data())->setWidget(w);
            } else if (d.kind == SystemClass::None || d.kind == SystemClass::Dialog) {
                w = CreateWindowWidget(*peer, parent, peer->topLevel);
            } else {
                w = CreateControlWidget(*peer, d, parent);
            }
            if (!w) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return false;
            }
            peer->widget = w;
            QWidget* top = peer->frame ? peer->frame.data() : w;
            if (peer->topLevel) {
                top->setWindowTitle(ToQ(d.text));
                if (d.owner) {
                    if (QWidget* owner = TopWidget(GetAncestor(d.owner, GA_ROOT))) {
                        // Owned windows stay above their owner.
                        top->setParent(owner, top->windowFlags() | Qt::Window);
                    }
                }
            }
            if (d.fontFace) {
                QFont font(QStringLiteral("DejaVu Sans"));
                font.setPointSize(d.fontPoints > 0 ? d.fontPoints : 8);
                if (d.kind == SystemClass::Dialog || peer->topLevel)
                    top->setFont(font);
            }
            peer->rect = d.rect;
            PlaceControlWidget(*peer);
            top->setEnabled(!(d.style & WS_DISABLED));
            InstallFilter(top);
            widgets[w] = d.hwnd;
            if (top != w)
                widgets[top] = d.hwnd;
            Peer* raw = peer.get();
            peers[d.hwnd] = std::move(peer);
            if (d.kind != SystemClass::None && d.kind != SystemClass::Dialog)
                SyncControlText(*raw, d.text);
            top->setVisible((d.style & WS_VISIBLE) != 0);
            if (top != w)
                w->show(); // shown with its frame
            // A group box frames the controls made before it; it stays
            // behind them.
            if (d.kind == SystemClass::Button && (d.style & BS_TYPEMASK) == BS_GROUPBOX)
                w->lower();
            return true;
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
    }

    void InstallFilter(QWidget* w)
    {
        w->installEventFilter(g_filter);
        for (QWidget* child : w->findChildren<QWidget*>())
            child->installEventFilter(g_filter);
    }

    void DestroyPeer(HWND hwnd) override
    {
        auto it = peers.find(hwnd);
        if (it == peers.end())
            return;
        std::unique_ptr<Peer> peer = std::move(it->second);
        peers.erase(it);
        if (QWidget* w = peer->widget) {
            widgets.erase(w);
            if (QWidget::mouseGrabber() == w)
                w->releaseMouse();
            w->hide();
            w->disconnect();
            // A widget may be destroyed from inside one of its own signals
            // (a click that ends the dialog): it goes once control is back
            // in the event loop.
            w->deleteLater();
        }
        if (QWidget* f = peer->frame) {
            widgets.erase(f);
            f->hide();
            f->deleteLater(); // with the widget it holds
        }
        // The model outlives the widget until it is gone; it is emptied
        // first so that the view never asks for rows that no longer exist.
        if (peer->list && peer->list->model) {
            ListData& d = *peer->list;
            d.quiet = true;
            d.model->BeginReset();
            d.rows.clear();
            d.itemCount = 0;
            d.columns.clear();
            d.model->EndReset();
            d.model.release()->deleteLater();
        }
    }

    void MovePeer(HWND hwnd, const RECT& r, bool) override
    {
        Peer* p = FindPeer(hwnd);
        if (!p || !p->widget)
            return;
        p->rect = r;
        p->syncing = true;
        PlaceControlWidget(*p);
        p->syncing = false;
    }

    void ShowPeer(HWND hwnd, bool visible) override
    {
        Peer* p = FindPeer(hwnd);
        if (!p || !p->widget)
            return;
        p->syncing = true;
        (p->frame ? p->frame.data() : p->widget.data())->setVisible(visible);
        if (visible && p->kind == SystemClass::Button && (p->style & BS_TYPEMASK) == BS_GROUPBOX)
            p->widget->lower();
        p->syncing = false;
    }

    void EnablePeer(HWND hwnd, bool enabled) override
    {
        Peer* p = FindPeer(hwnd);
        if (!p || !p->widget)
            return;
        QWidget* top = p->frame ? p->frame.data() : p->widget.data();
        top->setEnabled(enabled);
        if (p->topLevel)
            KeepOwnedWindowsEnabled(top);
    }

    // Owned windows are Qt children of their owner, and Qt disables a
    // widget's child windows with it; a disabled owner (the owner of a
    // running modal dialog) must leave its owned windows as they were.
    void KeepOwnedWindowsEnabled(QWidget* owner)
    {
        for (QObject* child : owner->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w || !w->isWindow())
                continue;
            auto it = widgets.find(w);
            if (it == widgets.end())
                continue;
            w->setEnabled(IsWindowEnabled(it->second));
            KeepOwnedWindowsEnabled(w);
        }
    }

    void SetPeerText(HWND hwnd, LPCWSTR text) override
    {
        Peer* p = FindPeer(hwnd);
        if (!p || !p->widget)
            return;
        if (p->kind == SystemClass::None || p->kind == SystemClass::Dialog) {
            if (p->topLevel)
                (p->frame ? p->frame.data() : p->widget.data())->setWindowTitle(ToQ(text));
            return;
        }
        SyncControlText(*p, text);
    }

    void SetPeerStyle(HWND hwnd, DWORD style, DWORD) override
    {
        Peer* p = FindPeer(hwnd);
        if (!p)
            return;
        p->style = style;
        ApplyControlStyle(*p, style);
    }

    void SetPeerIcons(HWND hwnd, HICON big, HICON small) override
    {
        Peer* p = FindPeer(hwnd);
        if (!p || !p->widget || !p->topLevel)
            return;
        QIcon icon;
        for (HICON h : {big, small})
            if (const QPixmap pixmap = IconPixmap(h); !pixmap.isNull())
                icon.addPixmap(pixmap);
        (p->frame ? p->frame.data() : p->widget.data())->setWindowIcon(icon);
    }

    // Qt hands the limits on to the window manager (WM_NORMAL_HINTS) and
    // keeps its own resizing of the window within them.
    void SetPeerSizeLimits(HWND hwnd, const SIZE& minimum, const SIZE& maximum) override
    {
        Peer* p = FindPeer(hwnd);
        if (!p || !p->widget || !p->topLevel)
            return;
        const auto bound = [](LONG v) { return static_cast<int>(std::clamp<LONG>(v, 0, QWIDGETSIZE_MAX)); };
        const QSize least(bound(minimum.cx), bound(minimum.cy));
        const QSize most(maximum.cx >= 0x7FFF ? QWIDGETSIZE_MAX : bound(maximum.cx),
                         maximum.cy >= 0x7FFF ? QWIDGETSIZE_MAX : bound(maximum.cy));
        if (p->frame) {
            LimitFramedWindow(*p, least, most);
            return;
        }
        p->widget->setMinimumSize(least);
        p->widget->setMaximumSize(most);
    }

    void FocusPeer(HWND hwnd) override
    {
        if (!hwnd || g_focusSync)
            return;
        Peer* p = FindPeer(hwnd);
        if (!p || !p->widget)
            return;
        g_focusSync = true;
        QWidget* target = p->widget->focusProxy() ? p->widget->focusProxy() : p->widget.data();
        target->setFocus(Qt::OtherFocusReason);
        g_focusSync = false;
    }

    LRESULT ControlMessage(SystemClass kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        Peer* p = FindPeer(hwnd);
        if (!p || !p->widget)
            return DefaultControlProc(kind, hwnd, msg, wParam, lParam);
        return ControlProc(*p, msg, wParam, lParam);
    }

    UINT_PTR ShowPopupMenu(const PopupItem* items, int count, int x, int y, HWND owner) override
    {
        return RunPopupMenu(items, count, x, y, owner);
    }
};

// The widget of dialogs, program windows and owner-drawn statics: it paints
// by messages and reports the mouse as messages.
class WindowWidget : public QWidget {
public:
    WindowWidget(Peer& peer, QWidget* parent) : QWidget(parent), hwnd_(peer.hwnd) { setMouseTracking(true); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override { Mouse(e, e->type()); }
    void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, e->type()); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, e->type()); }
    void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, e->type()); }
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        Reported();
    }
    void moveEvent(QMoveEvent* e) override
    {
        QWidget::moveEvent(e);
        Reported();
    }
    void closeEvent(QCloseEvent* e) override
    {
        // The window decides itself whether it closes.
        e->ignore();
        if (IsWindow(hwnd_))
            SendMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

private:
    void Mouse(QMouseEvent* e, QEvent::Type type);
    void Reported()
    {
        Peer* p = FindPeer(hwnd_);
        if (!p || p->syncing || !isWindow())
            return;
        const QRect g = geometry();
        PeerGeometryChanged(hwnd_, RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
    }
    HWND hwnd_;
};

// The window of a top-level dialog. The dialog's widget inside keeps the
// client size the window core has (at least the layout's minimum); the
// frame shows it whole where the screen has room and scrolls it where the
// screen is too small, so that no part of a dialog is out of reach.
class DialogFrame : public QScrollArea {
public:
    explicit DialogFrame(HWND hwnd) : hwnd_(hwnd)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(false);
        setWindowFlags(Qt::Dialog);
        setAttribute(Qt::WA_DeleteOnClose, false);
        // A click on the dialog leaves the focus where it is.
        setFocusPolicy(Qt::NoFocus);
        viewport()->setFocusPolicy(Qt::NoFocus);
        horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
        verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    }

    // The core's rectangle: the client at its size, the frame as much of it
    // as the screen takes, on the screen.
    void Place(Peer& p, const QRect& client)
    {
        if (!widget())
            return;
        const bool was = p.syncing;
        p.syncing = true;
        // The window's frame (its title bar, once it has one) needs room too.
        const QRect room = Room(client.center());
        ApplyLimits(room.size());
        const QSize shown = Shown(client.size(), room.size());
        QPoint at = client.topLeft();
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - shown.width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - shown.height())));
        setGeometry(QRect(at, shown));
        widget()->resize(client.size());
        p.syncing = was;
        Report();
    }

    void Limit(const QSize& minimum, const QSize& maximum)
    {
        minimum_ = minimum;
        maximum_ = maximum;
        ApplyLimits(Room(geometry().center()).size());
        Fill();
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QScrollArea::resizeEvent(e);
        Peer* p = FindPeer(hwnd_);
        if (p && !p->syncing)
            Fill();
    }
    void moveEvent(QMoveEvent* e) override
    {
        QScrollArea::moveEvent(e);
        Peer* p = FindPeer(hwnd_);
        if (p && !p->syncing)
            Report();
    }
    void showEvent(QShowEvent* e) override
    {
        QScrollArea::showEvent(e);
        // Its frame is known once the window is shown: placed again where
        // the frame would leave the screen.
        QTimer::singleShot(0, this, [this] {
            Peer* p = FindPeer(hwnd_);
            if (p && isVisible() && !Room(geometry().center()).contains(geometry()))
                Place(*p, QRect(p->rect.left, p->rect.top, p->rect.right - p->rect.left,
                                p->rect.bottom - p->rect.top));
        });
    }
    void closeEvent(QCloseEvent* e) override
    {
        // The window decides itself whether it closes.
        e->ignore();
        if (IsWindow(hwnd_))
            SendMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

private:
    // The part of the screen the window's client may take: the window's
    // frame (its title bar, once it has one) needs room too.
    QRect Room(const QPoint& near) const
    {
        QScreen* screen = QGuiApplication::screenAt(near);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        return screen ? screen->availableGeometry().marginsRemoved(frame) : QRect(0, 0, 0x7FFF, 0x7FFF);
    }

    // The client's limits as the frame's, within the room.
    void ApplyLimits(const QSize& room)
    {
        setMinimumSize(minimum_.boundedTo(room));
        const QSize most = Shown(maximum_.boundedTo(QSize(0x7FFF, 0x7FFF)), room);
        setMaximumSize(maximum_.width() >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : most.width(),
                       maximum_.height() >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : most.height());
    }
    int BarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

    // The frame that shows a client of this size within room: the client
    // itself when it fits, else the room it has, scroll bars included.
    QSize Shown(const QSize& client, const QSize& room) const
    {
        const int bar = BarExtent();
        bool across = false, down = false;
        for (int pass = 0; pass < 2; ++pass) {
            across = client.width() + (down ? bar : 0) > room.width();
            down = client.height() + (across ? bar : 0) > room.height();
        }
        return QSize(std::min(client.width() + (down ? bar : 0), room.width()),
                     std::min(client.height() + (across ? bar : 0), room.height()));
    }

    // The frame was resized (by the user, or to its limits): the client
    // takes its room within the client's limits, the scroll bars the rest.
    void Fill()
    {
        if (!widget())
            return;
        const QSize frame = size();
        const int bar = BarExtent();
        const auto width = [&](int v) { return std::max(std::min(v, maximum_.width()), minimum_.width()); };
        const auto height = [&](int v) { return std::max(std::min(v, maximum_.height()), minimum_.height()); };
        QSize client(width(frame.width()), height(frame.height()));
        bool across = false, down = false;
        for (int pass = 0; pass < 2; ++pass) {
            across = client.width() > frame.width() - (down ? bar : 0);
            down = client.height() > frame.height() - (across ? bar : 0);
            client = QSize(width(frame.width() - (down ? bar : 0)), height(frame.height() - (across ? bar : 0)));
        }
        if (client != widget()->size())
            widget()->resize(client);
        Report();
    }

    // The core learns the client's rectangle when it is not the one it has
    // (before the window is in the table, it has the one it asked for).
    void Report()
    {
        Peer* p = FindPeer(hwnd_);
        if (!p || !widget())
            return;
        const QRect g = geometry();
        const QSize c = widget()->size();
        const RECT r{g.left(), g.top(), g.left() + c.width(), g.top() + c.height()};
        if (r.left == p->rect.left && r.top == p->rect.top && r.right == p->rect.right && r.bottom == p->rect.bottom)
            return;
        p->rect = r;
        PeerGeometryChanged(hwnd_, r);
    }

    HWND hwnd_;
    QSize minimum_{0, 0};
    QSize maximum_{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
};

bool IsOwnerDrawStatic(const Peer& p)
{
    return p.kind == SystemClass::Static && (p.style & SS_TYPEMASK) == SS_OWNERDRAW;
}

void WindowWidget::paintEvent(QPaintEvent* e)
{
    Peer* p = FindPeer(hwnd_);
    if (!p)
        return;
    QPainter painter(this);
    p->inPaint = true;
    const QRect r = rect();
    if (IsOwnerDrawStatic(*p)) {
        HWND parent = GetParent(hwnd_);
        if (parent) {
            HDC dc = CreatePaintDc(hwnd_, &painter);
            DRAWITEMSTRUCT di{};
            di.CtlType = ODT_STATIC;
            di.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd_));
            di.itemAction = ODA_DRAWENTIRE;
            di.itemState = isEnabled() ? 0 : ODS_DISABLED;
            di.hwndItem = hwnd_;
            di.hDC = dc;
            di.rcItem = RECT{0, 0, r.width(), r.height()};
            SendMessageW(parent, WM_DRAWITEM, static_cast<WPARAM>(di.CtlID), reinterpret_cast<LPARAM>(&di));
            FreeDc(dc);
        }
    } else {
        painter.fillRect(e->rect(), palette().window());
        PaintScope scope(hwnd_, &painter);
        SendMessageW(hwnd_, WM_PAINT, 0, 0);
    }
    if ((p = FindPeer(hwnd_)) != nullptr) {
        if (!p->image.isNull())
            painter.drawImage(0, 0, p->image);
        p->inPaint = false;
    }
}

void WindowWidget::Mouse(QMouseEvent* e, QEvent::Type type)
{
    if (!IsWindow(hwnd_)) {
        e->ignore();
        return;
    }
    const QPoint local = e->position().toPoint();
    const QPoint global = e->globalPosition().toPoint();
    const bool captured = QWidget::mouseGrabber() == this;
    if (!captured) {
        const LRESULT hit = SendMessageW(hwnd_, WM_NCHITTEST, 0,
                                         MAKELPARAM(static_cast<WORD>(global.x()), static_cast<WORD>(global.y())));
        if (hit == HTTRANSPARENT) {
            e->ignore(); // the window underneath (the parent) gets it
            return;
        }
    }
    UINT msg = 0;
    const Qt::MouseButton button = e->button();
    switch (type) {
    case QEvent::MouseButtonPress:
        msg = button == Qt::LeftButton ? WM_LBUTTONDOWN : button == Qt::RightButton ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
        break;
    case QEvent::MouseButtonRelease:
        msg = button == Qt::LeftButton ? WM_LBUTTONUP : button == Qt::RightButton ? WM_RBUTTONUP : WM_MBUTTONUP;
        break;
    case QEvent::MouseButtonDblClick:
        msg = button == Qt::LeftButton ? WM_LBUTTONDBLCLK : button == Qt::RightButton ? WM_RBUTTONDBLCLK : WM_MBUTTONDOWN;
        break;
    default: {
        msg = WM_MOUSEMOVE;
        // The pointer stays inside the rectangle ClipCursor set; the move
        // that left it is answered by the move back.
        if (ConfineCursor(global)) {
            e->accept();
            return;
        }
        const LRESULT handled = SendMessageW(hwnd_, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd_),
                                             MAKELPARAM(static_cast<WORD>(HTCLIENT), static_cast<WORD>(WM_MOUSEMOVE)));
        if (!handled)
            unsetCursor();
        break;
    }
    }
    e->accept();
    SendMessageW(hwnd_, msg, MouseKeys(e->buttons(), e->modifiers()),
                 MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(local.x())),
                            static_cast<WORD>(static_cast<int16_t>(local.y()))));
}

void WindowWidget::wheelEvent(QWheelEvent* e)
{
    if (!IsWindow(hwnd_)) {
        e->ignore();
        return;
    }
    const int delta = e->angleDelta().y();
    if (delta == 0) {
        e->ignore();
        return;
    }
    // A dialog its frame scrolls: the wheel over it scrolls the frame.
    if (Peer* p = FindPeer(hwnd_); p && p->frame) {
        auto* area = static_cast<QScrollArea*>(p->frame.data());
        QScrollBar* bar = area->verticalScrollBar()->isVisible() ? area->verticalScrollBar()
                          : area->horizontalScrollBar()->isVisible() ? area->horizontalScrollBar()
                                                                       : nullptr;
        if (bar) {
            QCoreApplication::sendEvent(bar, e);
            e->accept();
            return;
        }
    }
    const QPoint global = e->globalPosition().toPoint();
    e->accept();
    SendMessageW(hwnd_, WM_MOUSEWHEEL,
                 MAKEWPARAM(static_cast<WORD>(MouseKeys(e->buttons(), e->modifiers())),
                            static_cast<WORD>(static_cast<int16_t>(delta))),
                 MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(global.x())),
                            static_cast<WORD>(static_cast<int16_t>(global.y()))));
}

bool InputFilter::eventFilter(QObject* object, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !g_backend)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn: {
        Peer* p = PeerOfWidget(widget);
        if (p && !g_focusSync && GetFocus() != p->hwnd && IsWindow(p->hwnd)) {
            g_focusSync = true;
            SetFocus(p->hwnd);
            g_focusSync = false;
        }
        return false;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        if (delivering)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        Peer* p = PeerOfWidget(widget);
        if (!p)
            return false;
        const WORD vk = VirtualKeyOf(key->key());
        if (vk)
            SetKeyState(vk, event->type() == QEvent::KeyPress);
        return PostKeyToQueue(*p, key->key(), key->modifiers(), event->type() == QEvent::KeyPress);
    }
    default:
        return false;
    }
}

// While the GUI thread waits for window messages, a helper thread hands it
// a short turn of Qt's event processing every few milliseconds: the window
// queue and Qt's event loop have no common wait, and input, repaints and
// Qt's timers must not stop while a modal loop waits.
class Pump {
public:
    void Start(DWORD guiThread)
    {
        stop_ = false;
        thread_ = std::thread([this, guiThread] { Run(guiThread); });
    }
    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Run(DWORD guiThread)
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            cv_.wait_for(lock, std::chrono::milliseconds(8), [this] { return stop_; });
            if (stop_)
                break;
            if (busy_)
                continue; // the previous turn has not run yet
            busy_ = true;
            lock.unlock();
            // The turn counts as taken once it starts: an event it serves
            // may run a modal loop of its own (a dialog opened from a
            // dialog), whose wait needs the next turn before this one ends.
            const bool sent = Win::SendWorkToThread(
                guiThread,
                [this] {
                    {
                        std::lock_guard l(mutex_);
                        busy_ = false;
                    }
                    ProcessQtEvents();
                },
                [this] {
                    std::lock_guard l(mutex_);
                    busy_ = false;
                });
            lock.lock();
            if (!sent)
                busy_ = false;
        }
    }
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool busy_ = false;
};
Pump g_pump;

} // namespace

namespace Ui::QtDetail {

Peer* FindPeer(HWND hwnd)
{
    if (!g_backend || !hwnd)
        return nullptr;
    auto it = g_backend->peers.find(hwnd);
    return it == g_backend->peers.end() ? nullptr : it->second.get();
}

Peer* PeerOfWidget(const QWidget* widget)
{
    if (!g_backend)
        return nullptr;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        auto it = g_backend->widgets.find(w);
        if (it != g_backend->widgets.end())
            return FindPeer(it->second);
    }
    return nullptr;
}

QWidget* Widget(HWND hwnd)
{
    Peer* p = FindPeer(hwnd);
    return p ? p->widget.data() : nullptr;
}

QWidget* TopWidget(HWND hwnd)
{
    Peer* p = FindPeer(hwnd);
    return !p ? nullptr : p->frame ? p->frame.data() : p->widget.data();
}

QWidget* CreateDialogFrame(HWND hwnd) { return new DialogFrame(hwnd); }

void PlaceFramedWindow(Peer& peer)
{
    if (auto* f = static_cast<DialogFrame*>(peer.frame.data()))
        f->Place(peer, QRect(peer.rect.left, peer.rect.top, peer.rect.right - peer.rect.left,
                             peer.rect.bottom - peer.rect.top));
}

void LimitFramedWindow(Peer& peer, const QSize& minimum, const QSize& maximum)
{
    if (auto* f = static_cast<DialogFrame*>(peer.frame.data())) {
        const bool was = peer.syncing;
        f->Limit(minimum, maximum);
        peer.syncing = was;
    }
}

void SetPeerImage(HWND hwnd, const QImage& image)
{
    Peer* p = FindPeer(hwnd);
    if (!p)
        return;
    p->image = image;
    if (!p->inPaint && p->widget)
        p->widget->update();
}

QSize ClientSize(HWND hwnd)
{
    RECT r{};
    if (!GetClientRect(hwnd, &r))
        return QSize();
    return QSize(r.right - r.left, r.bottom - r.top);
}

int PeerPixelFormat(HWND hwnd)
{
    Peer* p = FindPeer(hwnd);
    return p ? p->pixelFormat : 0;
}

bool SetPeerPixelFormat(HWND hwnd, int format)
{
    Peer* p = FindPeer(hwnd);
    if (!p)
        return false;
    if (p->pixelFormat && p->pixelFormat != format)
        return false; // a window's pixel format is set once
    p->pixelFormat = format;
    return true;
}

QWidget* CreateWindowWidget(Peer& peer, QWidget* parent, bool topLevel)
{
    auto* w = new WindowWidget(peer, topLevel ? nullptr : parent);
    if (topLevel) {
        w->setWindowFlags(peer.kind == SystemClass::Dialog ? Qt::Dialog : Qt::Window);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    if (peer.style & WS_TABSTOP)
        w->setFocusPolicy(Qt::StrongFocus);
    return w;
}

WPARAM MouseKeys(Qt::MouseButtons b, Qt::KeyboardModifiers m)
{
    WPARAM keys = 0;
    if (b & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (b & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (b & Qt::MiddleButton)
        keys |= MK_MBUTTON;
    if (m & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (m & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

bool PostKeyToQueue(Peer& peer, int qtKey, Qt::KeyboardModifiers, bool down)
{
    // A window that holds the mouse (a pick in a scene) lets go of it on Esc,
    // wherever the keyboard focus is: the holder ends on WM_CAPTURECHANGED as
    // it does when anything else takes the mouse, and the key goes no further.
    if (qtKey == Qt::Key_Escape && GetCapture()) {
        if (down)
            ReleaseCapture();
        return true;
    }
    // The dialog manager sees the keys it acts on (Tab, Enter, Esc) before
    // the control, as it does with posted input; every other key is the
    // control's own and goes straight to its widget. Windows that draw
    // themselves get all their keys as messages.
    const bool drawn = peer.kind == SystemClass::None || peer.kind == SystemClass::Dialog ||
                       (peer.kind == SystemClass::Static && (peer.style & SS_TYPEMASK) == SS_OWNERDRAW);
    const bool dialogKey = qtKey == Qt::Key_Tab || qtKey == Qt::Key_Backtab || qtKey == Qt::Key_Return ||
                           qtKey == Qt::Key_Enter || qtKey == Qt::Key_Escape;
    if (!dialogKey && !drawn)
        return false;
    WORD vk = VirtualKeyOf(qtKey);
    if (!vk)
        return false;
    MSG m{};
    m.hwnd = peer.hwnd;
    m.message = down ? WM_KEYDOWN : WM_KEYUP;
    m.wParam = vk;
    m.lParam = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    m.time = GetTickCount();
    Win::PostMessageToThread(GetCurrentThreadId(), m);
    return true;
}

void DeliverKeyToWidget(Peer& peer, WPARAM vk, bool down)
{
    if (!peer.widget || !g_filter)
        return;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const int key = QtKeyOf(vk, shift);
    if (!key)
        return;
    QWidget* target = peer.widget->focusWidget() ? peer.widget->focusWidget() : peer.widget.data();
    QString text;
    if (key == Qt::Key_Return)
        text = QStringLiteral("\r");
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, key, shift ? Qt::ShiftModifier : Qt::NoModifier,
                    text);
    g_filter->delivering = true;
    QCoreApplication::sendEvent(target, &event);
    g_filter->delivering = false;
}

} // namespace Ui::QtDetail

namespace Ui {

bool QtDisplayAvailable()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (set("QT_QPA_PLATFORM")) {
        const std::string platform = std::getenv("QT_QPA_PLATFORM");
        if (platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0)
            return true;
    }
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Qt's own dialogs (files, colours, the buttons of message boxes) speak the
// program's Russian: Qt's translations as the system installs them. Without
// them those dialogs stay in English, nothing else changes.
static void InstallQtTranslations()
{
    QCoreApplication* app = QCoreApplication::instance();
    const QString name = QStringLiteral("tessaroQtTranslations");
    if (!app || app->findChild<QTranslator*>(name))
        return;
    auto* translator = new QTranslator(app);
    translator->setObjectName(name);
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

bool StartQtUi()
{
    if (g_backend)
        return true;
    if (!QCoreApplication::instance()) {
        if (!std::getenv("QT_FONT_DPI"))
            setenv("QT_FONT_DPI", "96", 0);
        g_ownApp = new (std::nothrow) QApplication(g_argc, g_argv);
        if (!g_ownApp) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
    } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        SetLastError(ERROR_NOT_SUPPORTED); // a Qt core application cannot show widgets
        return false;
    }
    if (!Win::EnsureMessageQueue())
        return false;
    InstallQtTranslations();
    g_filter = new InputFilter;
    g_backend = new QtBackend;
    g_guiThread = GetCurrentThreadId();
    SetUiBackend(g_backend);
    QtDetail::RegisterFileDialogClasses();
    g_pump.Start(g_guiThread);
    return true;
}

void StopQtUi()
{
    if (!g_backend)
        return;
    g_pump.Stop();
    std::vector<HWND> tops;
    for (auto& [hwnd, peer] : g_backend->peers)
        if (peer->topLevel)
            tops.push_back(hwnd);
    for (HWND h : tops)
        if (IsWindow(h))
            DestroyWindow(h);
    QtDetail::RevokeFileDialogClasses();
    SetUiBackend(nullptr);
    delete g_backend;
    g_backend = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete g_filter;
    g_filter = nullptr;
}

QWidget* PeerWidget(HWND hwnd) { return QtDetail::TopWidget(hwnd); }

HWND WindowOfWidget(const QWidget* widget)
{
    if (!g_backend)
        return nullptr;
    auto it = g_backend->widgets.find(widget);
    return it == g_backend->widgets.end() ? nullptr : it->second;
}

void ProcessQtEvents()
{
    // Turns nest where a handler of an event waits in a modal loop; a
    // painter in use must not see another paint start under it, and the
    // widgets deleted later may still be on the stack of an outer turn.
    constexpr int kDeepestTurn = 32;
    if (!QCoreApplication::instance() || QtDetail::CurrentPaint() || t_pumpDepth >= kDeepestTurn)
        return;
    ++t_pumpDepth;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (t_pumpDepth == 1)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    --t_pumpDepth;
}

} // namespace Ui

namespace Ui::QtDetail {

QPixmap IconPixmap(HICON icon)
{
    int w = 0, h = 0;
    const uint32_t* argb = nullptr;
    if (!icon || !Ui::IconPixels(icon, &w, &h, &argb))
        return QPixmap();
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), argb + static_cast<size_t>(y) * w, static_cast<size_t>(w) * 4);
    return QPixmap::fromImage(image);
}

} // namespace Ui::QtDetail
