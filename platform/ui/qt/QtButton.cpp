// Buttons: push buttons (their captions wrapped to fit), check boxes, radio
// buttons, group boxes and command links.
#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QCommandLinkButton>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// Makes Qt widgets for the button styles and keeps them in step with their windows, whose check
// state is the one that counts. CreateButton picks the widget from the type bits and turns its
// clicked signal into BM_CLICK; for check messages ButtonProc lets DefaultControlProc act first,
// then SyncCheck reads the mark back and shows it on the widget. Code that runs after a message
// works from the window handle and looks the peer up again, since the program may destroy the
// window while it answers. Push button captions are kept unwrapped and fitted anew when the text,
// size or font changes.
bool IsCheckKind(DWORD t)
{
    // The type is one number, not a set of flags, so it is compared whole; callers mask it with
    // BS_TYPEMASK first.
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE || t == BS_RADIOBUTTON ||
           t == BS_AUTORADIOBUTTON;
}

// Check marks change only through BM_SETCHECK: the button's own click
// toggles nothing.
template <class B>
class NoAutoButton : public B {
public:
    using B::B;

protected:
    // Qt calls this on a click, before it emits clicked. Doing nothing keeps the old mark while
    // the signal still goes out, and setChecked and setCheckState do not pass through here, so
    // SyncCheck can still set the mark.
    void nextCheckState() override {}
};

// A push button whose caption wraps onto further lines at its spaces when
// it is wider than the button and the button is tall enough for the lines:
// the program's buttons are sized for the narrower fonts of the system it
// was made on, and a caption cut at both ends says nothing.
class CaptionButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Captions must come through here: text set directly on the button would be replaced by
    // caption_ at the next Fit.
    void SetCaption(const QString& caption)
    {
        caption_ = caption;
        Fit();
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QPushButton::resizeEvent(e);
        Fit();
    }
    void changeEvent(QEvent* e) override
    {
        QPushButton::changeEvent(e);
        if (e->type() == QEvent::FontChange)
            Fit();
    }

private:
    void Fit()
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        // With no text and contents of zero size, the style's answer is just the space it adds
        // around a caption.
        option.text.clear();
        const QSize frame = style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), this);
        const QFontMetrics fm(font());
        const int room = width() - frame.width();
        QString shown = caption_;
        // A caption that fits, or that brings its own line breaks, is shown as it is.
        if (fm.horizontalAdvance(caption_) > room && !caption_.contains(QLatin1Char('\n'))) {
            QStringList lines;
            QString line;
            for (const QString& word : caption_.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                // With room for 100, a space of 5 and words 60, 50 and 30 wide, the second word
                // would reach 115 and starts a new line, and the third joins it at 85. The test
                // for an empty line keeps a single word that is too wide from leaving a blank line
                // before it.
                if (!line.isEmpty() && fm.horizontalAdvance(longer) > room) {
                    lines << line;
                    line = word;
                } else {
                    line = longer;
                }
            }
            if (!line.isEmpty())
                lines << line;
            // Half a line of overrun is accepted. With a line spacing of 16 and a frame height of
            // 8, two lines need 32 and fit a button at least 32 high. If they do not fit, the
            // caption stays on one line.
            if (lines.size() > 1 && lines.size() * fm.lineSpacing() <= height() - frame.height() + fm.lineSpacing() / 2)
                shown = lines.join(QLatin1Char('\n'));
        }
        if (text() != shown)
            setText(shown);
    }

    // The caption as the program gave it; text() may hold the wrapped form, which could not be
    // refitted to a wider button.
    QString caption_;
};

void ButtonClicked(HWND hwnd)
{
    // A click does what BM_CLICK does: the check marks change through
    // BM_SETCHECK (which the program may watch), then BN_CLICKED.
    if (IsWindow(hwnd))
        DefaultControlProc(SystemClass::Button, hwnd, BM_CLICK, 0, 0);
}

void SyncCheck(Peer& p)
{
    auto* b = p.button;
    if (!b || !b->isCheckable())
        return;
    // The state is asked of DefaultControlProc directly, so the program's window procedure does
    // not see this query.
    const LRESULT s = DefaultControlProc(SystemClass::Button, p.hwnd, BM_GETCHECK, 0, 0);
    Quietly(p.syncing, [&] {
        // A check box can show all three states; the other checkable kinds show BST_INDETERMINATE
        // as unchecked. Setting a mark does not emit clicked, so no new BM_CLICK follows from it.
        if (auto* c = qobject_cast<QCheckBox*>(b))
            c->setCheckState(s == BST_CHECKED         ? Qt::Checked
                             : s == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                      : Qt::Unchecked);
        else
            b->setChecked(s == BST_CHECKED);
    });
}

} // namespace

QWidget* CreateButton(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const DWORD type = d.style & BS_TYPEMASK;
    const HWND hwnd = d.hwnd;
    QAbstractButton* b = nullptr;
    if (type == BS_GROUPBOX) {
        auto* g = new QGroupBox(parent);
        // The controls inside a group box are separate windows beside it, not its children, so the
        // mouse must pass through. The early return leaves p.button unset for group boxes, and
        // SetButtonText reaches them through p.widget.
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        g->setFocusPolicy(Qt::NoFocus);
        return g;
    }
    if (type == BS_COMMANDLINK || type == BS_DEFCOMMANDLINK) {
        b = new QCommandLinkButton(parent);
    } else if (IsCheckKind(type) && (d.style & BS_PUSHLIKE)) {
        // Tested before the plain check and radio kinds, because BS_PUSHLIKE changes only the
        // look: the button stays pressed while it is checked.
        auto* pb = new NoAutoButton<CaptionButton>(parent);
        pb->setCheckable(true);
        b = pb;
    } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
        auto* c = new NoAutoButton<QCheckBox>(parent);
        c->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
        b = c;
    } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        auto* r = new NoAutoButton<QRadioButton>(parent);
        // Qt would otherwise uncheck the other radio buttons of the same parent by itself, without
        // a BM_SETCHECK.
        r->setAutoExclusive(false);
        b = r;
    } else {
        auto* pb = new CaptionButton(parent);
        pb->setAutoDefault(false);
        pb->setDefault(type == BS_DEFPUSHBUTTON || type == BS_DEFSPLITBUTTON);
        b = pb;
    }
    b->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    p.button = b;
    // The lambda holds the handle, not the peer, so a late click on a destroyed window ends at the
    // IsWindow test in ButtonClicked.
    QObject::connect(b, &QAbstractButton::clicked, b, [hwnd] { ButtonClicked(hwnd); });
    return b;
}

LRESULT ButtonProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == BCM_SETNOTE) {
        // A null text clears the note.
        p.note = reinterpret_cast<LPCWSTR>(lParam) ? std::u16string(reinterpret_cast<LPCWSTR>(lParam))
                                                   : std::u16string();
        auto* link = qobject_cast<QCommandLinkButton*>(p.button);
        if (!link) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        link->setDescription(ToQ(p.note));
        return TRUE;
    }
    if (msg == BCM_GETNOTELENGTH)
        return static_cast<LRESULT>(p.note.size());
    if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
        DeliverKeyToWidget(p, wParam, msg == WM_KEYDOWN);
        return 0;
    }
    // Copied because the program may destroy the window, and the peer with it, while it handles
    // BN_CLICKED; p must not be used after the next call.
    const HWND hwnd = p.hwnd;
    const LRESULT r = DefaultControlProc(p.kind, hwnd, msg, wParam, lParam);
    if (msg == BM_SETCHECK || msg == BM_CLICK) {
        if (Peer* q = FindPeer(hwnd))
            SyncCheck(*q);
    } else if (msg == BM_SETSTYLE) {
        // The style is read back from the window, so the widget follows what was stored rather
        // than what the message asked for.
        if (Peer* q = FindPeer(hwnd))
            ApplyControlStyle(*q, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)));
    }
    return r;
}

// The caption of a button or the title of a group box.
void SetButtonText(Peer& p, const QString& t)
{
    if (auto* g = qobject_cast<QGroupBox*>(p.widget.data())) {
        g->setTitle(t);
    } else if (auto* link = qobject_cast<QCommandLinkButton*>(p.button)) {
        link->setText(t);
    } else if (auto* fitted = dynamic_cast<CaptionButton*>(p.button)) {
        // CaptionButton has no Q_OBJECT, so qobject_cast cannot tell it from a plain QPushButton.
        // The checkable push-like buttons derive from it and match here too.
        fitted->SetCaption(t);
    } else if (p.button) {
        p.button->setText(t);
    }
}

} // namespace Ui::QtDetail
