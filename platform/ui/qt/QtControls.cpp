// The system control classes over Qt widgets: what each class's file
// (QtButton.cpp, QtEdit.cpp, ... QtTreeView.cpp) makes and answers, chosen
// by the window's class, and what they share. Each sends its notifications
// to its parent in the order the program expects.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

// Chooses by window class which widget a control gets and which procedure answers its messages,
// and holds what the classes share: notifications, placement, text and style. ControlProc answers
// font and hit-test messages itself and hands the rest on by p.kind. Text and moves that come from
// the window reach the widget with p.syncing set, so that signal handlers which test the flag do
// not report them as the user's doing. Notifications are sent, not posted, so the parent has
// handled them when the call returns.
LRESULT NotifyParent(HWND hwnd, NMHDR& header, UINT code)
{
    HWND parent = GetParent(hwnd);
    header.hwndFrom = hwnd;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    header.code = code;
    if (!parent)
        return 0;
    // The parent gets the address of header itself, so a caller can pass the NMHDR at the start of
    // a larger structure and read back what the parent wrote there.
    return SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

void CommandParent(HWND hwnd, WORD code)
{
    HWND parent = GetParent(hwnd);
    // The control's ID goes into the low word and the code into the high one: ID 1001 with
    // EN_CHANGE (0x0300) gives 0x030003E9.
    if (parent)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
}

int CopyOut(const QString& text, LPWSTR buffer, int capacity)
{
    if (!buffer || capacity <= 0)
        return 0;
    // The capacity includes the terminator: "Hello" into a buffer of 4 copies "Hel" and returns 3.
    const int n = std::min<int>(static_cast<int>(text.size()), capacity - 1);
    std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), n, buffer);
    buffer[n] = 0;
    return n;
}

QRect RectOf(const RECT& r)
{
    // A rectangle turned inside out gets size 0 instead of a negative one.
    return QRect(r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top));
}

QRect OneLine(const Peer& p, QRect r)
{
    int line = 0;
    if (p.combo)
        line = p.combo->sizeHint().height();
    else if (auto* e = qobject_cast<QLineEdit*>(p.widget.data()))
        line = e->sizeHint().height();
    // Only ever shrinks: with a line of 24, a height of 200 becomes 24 and one of 18 stays. A line
    // of 0 means that the widget is neither of the two kinds.
    if (line > 0 && r.height() > line)
        r.setHeight(line);
    return r;
}

void SetWidgetRect(Peer& p, const QRect& r)
{
    if (!p.widget)
        return;
    // Quietly would leave the flag false at the end. Putting the old value back lets this run
    // inside another quiet change without ending it early.
    const bool was = p.syncing;
    p.syncing = true;
    p.widget->setGeometry(r);
    p.syncing = was;
}

void PlaceControlWidget(Peer& p)
{
    if (!p.widget)
        return;
    if (p.frame) {
        PlaceFramedWindow(p);
        return;
    }
    if (p.kind == SystemClass::UpDown) {
        PlaceAttached(p);
        return;
    }
    // The link counts only when both sides name each other; otherwise the control takes its own
    // rectangle. The pair is placed through the up-down, since PlaceAttached sets both.
    if (Peer* upDown = FindPeer(p.upDown); upDown && upDown->buddy == p.hwnd) {
        PlaceAttached(*upDown);
        return;
    }
    SetWidgetRect(p, OneLine(p, RectOf(p.rect)));
}

QWidget* CreateControlWidget(Peer& p, const PeerDescription& d, QWidget* parent)
{
    switch (d.kind) {
    case SystemClass::Button:
        return CreateButton(p, d, parent);
    case SystemClass::Edit:
        return CreateEdit(p, d, parent);
    case SystemClass::Static:
        return CreateStatic(p, d, parent);
    case SystemClass::ComboBox:
        return CreateCombo(p, d, parent);
    case SystemClass::Trackbar:
        return CreateTrackbar(p, d, parent);
    case SystemClass::UpDown:
        return CreateUpDown(p, d, parent);
    case SystemClass::Progress:
        return CreateProgress(p, d, parent);
    case SystemClass::Tab:
        return CreateTab(p, d, parent);
    case SystemClass::ListView:
        return CreateList(p, parent);
    case SystemClass::TreeView:
        return CreateTree(p, d, parent);
    default:
        return new QWidget(parent);
    }
}

void SyncControlText(Peer& p, LPCWSTR text)
{
    // The text came from the widget itself: EditChanged sets the flag while it stores what was
    // typed. Writing it back would disturb the cursor.
    if (p.syncing)
        return;
    const QString t = ToQ(text);
    Quietly(p.syncing, [&] {
        if (p.line) {
            // Setting even an equal text would move the cursor to the end and drop the undo
            // history.
            if (p.line->text() != t)
                p.line->setText(t);
        } else if (p.multi) {
            if (p.multi->toPlainText() != t)
                p.multi->setPlainText(t);
        } else if (p.label) {
            p.label->setText(t);
        } else {
            SetButtonText(p, t);
        }
    });
}

void ApplyControlStyle(Peer& p, DWORD style)
{
    // The cast gives null for a null button as well, so peers of other classes pass through
    // unharmed.
    if (auto* pb = qobject_cast<QPushButton*>(p.button)) {
        const DWORD t = style & BS_TYPEMASK;
        pb->setDefault(t == BS_DEFPUSHBUTTON || t == BS_DEFSPLITBUTTON);
    }
    if (p.line)
        p.line->setReadOnly(style & ES_READONLY);
}

LRESULT ControlProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_SETFONT: {
        p.font = reinterpret_cast<HFONT>(wParam);
        QFont f;
        // A handle that is not a font leaves the widget's font alone, though WM_GETFONT will still
        // return it. A new font also makes a push button wrap its caption again, through its
        // changeEvent.
        if (FontOfHandle(p.font, &f))
            p.widget->setFont(f);
        return 0;
    }
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(p.font);
    case WM_NCHITTEST:
        // Statics and group boxes let the mouse through to what lies
        // beneath them, unless a static asks for clicks.
        if ((p.kind == SystemClass::Static && !(p.style & SS_NOTIFY)) ||
            (p.kind == SystemClass::Button && (p.style & BS_TYPEMASK) == BS_GROUPBOX))
            return HTTRANSPARENT;
        return HTCLIENT;
    default:
        break;
    }
    switch (p.kind) {
    case SystemClass::Button:
        return ButtonProc(p, msg, wParam, lParam);
    case SystemClass::Edit:
        return EditProc(p, msg, wParam, lParam);
    case SystemClass::ComboBox:
        return ComboProc(p, msg, wParam, lParam);
    case SystemClass::Trackbar:
        return TrackProc(p, msg, wParam, lParam);
    case SystemClass::UpDown:
        return UpDownProc(p, msg, wParam, lParam);
    case SystemClass::Progress:
        return ProgressProc(p, msg, wParam, lParam);
    case SystemClass::Tab:
        return TabProc(p, msg, wParam, lParam);
    case SystemClass::ListView:
        return ListProc(p, msg, wParam, lParam);
    case SystemClass::TreeView:
        return TreeProc(p, msg, wParam, lParam);
    // Statics end up here, having no procedure of their own.
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

} // namespace Ui::QtDetail
