// Edits: one line (its colours asked with WM_CTLCOLOREDIT) or several.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// The colours a WM_CTLCOLOR* answer asks for go into the widget's palette
// just before it paints.
void ApplyColors(QWidget* w, HWND hwnd, UINT message, QPalette::ColorRole text, QPalette::ColorRole back)
{
    const CtlColors c = AskCtlColors(hwnd, message);
    QPalette pal = w->palette();
    QColor t = ToColor(c.text);
    // setPalette schedules a repaint, and this runs from paintEvent; setting the palette only on a
    // real change keeps the edit from repainting without end.
    bool changed = false;
    if (pal.color(text) != t) {
        pal.setColor(text, t);
        changed = true;
    }
    // Without a brush in the answer the background keeps its present colour.
    if (c.hasBrush && pal.color(back) != ToColor(c.brush)) {
        pal.setColor(back, ToColor(c.brush));
        changed = true;
    }
    if (changed)
        w->setPalette(pal);
}

// A one-line edit that asks for its colours at each paint, so a changed answer from the program
// shows at the next repaint.
class EditLine : public QLineEdit {
public:
    EditLine(HWND hwnd, QWidget* parent) : QLineEdit(parent), hwnd_(hwnd) {}

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // Windows asks for the colours of read-only and disabled edits with the message for
        // statics, and programs answer the two differently.
        const bool ro = isReadOnly() || !isEnabled();
        ApplyColors(this, hwnd_, ro ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, QPalette::Text, QPalette::Base);
        QLineEdit::paintEvent(e);
    }

private:
    HWND hwnd_;
};

// Carries a change made in the widget over to the window's text, then tells the parent. The
// program can destroy the window at each of these steps, so only the handle is relied on from one
// to the next.
void EditChanged(HWND hwnd, const QString& text)
{
    Peer* p = FindPeer(hwnd);
    if (!p)
        return;
    // The window's text follows what the user typed, without going back to
    // the widget.
    const std::u16string t = FromQ(text);
    // Not Quietly: the window may be gone once its text is set, so the peer
    // is looked up again.
    p->syncing = true;
    // Goes straight to DefWindowProcW because WM_SETTEXT through EditProc would send EN_UPDATE and
    // EN_CHANGE as well, and the parent would hear of the change twice.
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
    if ((p = FindPeer(hwnd)) != nullptr)
        p->syncing = false;
    CommandParent(hwnd, EN_UPDATE);
    // The EN_UPDATE handler may have destroyed the window.
    if (IsWindow(hwnd))
        CommandParent(hwnd, EN_CHANGE);
}

} // namespace

QWidget* CreateEdit(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const HWND hwnd = d.hwnd;
    if (d.style & ES_MULTILINE) {
        auto* m = new QPlainTextEdit(parent);
        m->setReadOnly(d.style & ES_READONLY);
        p.multi = m;
        QObject::connect(m, &QPlainTextEdit::textChanged, m, [hwnd] {
            Peer* q = FindPeer(hwnd);
            // textChanged is also emitted when SyncControlText sets the text; the flag tells the
            // two cases apart.
            if (q && !q->syncing && q->multi)
                EditChanged(hwnd, q->multi->toPlainText());
        });
        return m;
    }
    auto* e = new EditLine(hwnd, parent);
    e->setReadOnly(d.style & ES_READONLY);
    e->setFrame((d.style & WS_BORDER) != 0);
    e->setMaxLength(p.limit);
    if (d.style & ES_PASSWORD)
        e->setEchoMode(QLineEdit::Password);
    // The pattern also accepts an empty text, so the user can clear the edit. The validator is a
    // child of the edit and is deleted with it.
    if (d.style & ES_NUMBER)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    // The two low bits are one number: 0 left, 1 centre, 2 right.
    const DWORD align = d.style & 0x3;
    e->setAlignment(align == ES_RIGHT ? Qt::AlignRight | Qt::AlignVCenter
                    : align == ES_CENTER ? Qt::AlignHCenter | Qt::AlignVCenter
                                         : Qt::AlignLeft | Qt::AlignVCenter);
    p.line = e;
    // Unlike textChanged, textEdited is not emitted for setText, so no syncing test is needed
    // here.
    QObject::connect(e, &QLineEdit::textEdited, e, [hwnd](const QString& text) { EditChanged(hwnd, text); });
    return e;
}

LRESULT EditProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_SETTEXT: {
        const LRESULT r = DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
        // Text the program sets is announced like typed text.
        if (r && IsWindow(p.hwnd)) {
            // Copied because the peer may be gone after the first notification.
            const HWND hwnd = p.hwnd;
            CommandParent(hwnd, EN_UPDATE);
            if (IsWindow(hwnd))
                CommandParent(hwnd, EN_CHANGE);
        }
        return r;
    }
    case EM_LIMITTEXT: {
        const auto n = static_cast<intptr_t>(wParam);
        // Zero asks for the largest limit, and so do negative values and those above 0x7FFFFFFE.
        // The result fits an int.
        p.limit = n <= 0 || n > 0x7FFFFFFE ? 0x7FFFFFFE : static_cast<int>(n);
        if (p.line)
            p.line->setMaxLength(p.limit);
        return 0;
    }
    case EM_GETLIMITTEXT:
        return p.limit;
    case EM_SETREADONLY: {
        const bool ro = wParam != 0;
        if (p.line)
            p.line->setReadOnly(ro);
        if (p.multi)
            p.multi->setReadOnly(ro);
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(p.hwnd, GWL_STYLE));
        // The style bit is kept in step with the widget, because ApplyControlStyle sets the
        // read-only state from it and would otherwise undo this.
        SetWindowLongPtrW(p.hwnd, GWL_STYLE, static_cast<LONG_PTR>(ro ? style | ES_READONLY : style & ~ES_READONLY));
        return TRUE;
    }
    case EM_SETSEL: {
        if (!p.line)
            return 0;
        const int len = static_cast<int>(p.line->text().size());
        int start = static_cast<int>(static_cast<intptr_t>(wParam));
        int end = static_cast<int>(lParam);
        // A negative start removes the selection, whatever the end is.
        if (start < 0) {
            p.line->deselect();
            return 0;
        }
        // An end of -1 stands for the end of the text: 0 and -1 on a text of 5 characters select
        // all 5.
        if (end < 0 || end > len)
            end = len;
        start = std::min(start, len);
        // The length may be negative, which Qt accepts: start 4 and end 1 give -3 and select
        // characters 1 to 3, with the cursor at 1.
        p.line->setSelection(start, end - start);
        return 0;
    }
    case EM_GETSEL: {
        int start = 0, end = 0;
        if (p.line) {
            // With nothing selected, start and end are both the cursor position.
            start = p.line->hasSelectedText() ? p.line->selectionStart() : p.line->cursorPosition();
            end = p.line->hasSelectedText() ? p.line->selectionEnd() : start;
        }
        // Either pointer may be null when the caller does not want that value.
        if (auto* s = reinterpret_cast<DWORD*>(wParam))
            *s = static_cast<DWORD>(start);
        if (auto* e = reinterpret_cast<DWORD*>(lParam))
            *e = static_cast<DWORD>(end);
        // The packed answer has 16 bits for each position; beyond 65535 only the values written
        // through the pointers are whole.
        return MAKELONG(static_cast<WORD>(start), static_cast<WORD>(end));
    }
    case EM_REPLACESEL: {
        if (!p.line)
            return 0;
        // The new text replaces the selection, or goes in at the cursor when there is none, and is
        // held to the edit's maximum length. The window's text is therefore taken from the widget
        // afterwards, not from lParam.
        p.line->insert(ToQ(reinterpret_cast<LPCWSTR>(lParam)));
        EditChanged(p.hwnd, p.line->text());
        return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
        DeliverKeyToWidget(p, wParam, msg == WM_KEYDOWN);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The parent hears of the focus change as WM_COMMAND, and the message ends here without
        // reaching DefaultControlProc.
        CommandParent(p.hwnd, msg == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
        return 0;
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

} // namespace Ui::QtDetail
