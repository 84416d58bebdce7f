// Up-down controls: two arrow buttons that step a position, kept in a buddy
// edit's text when asked, and drawn against the buddy.
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <charconv>
#include <functional>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// Two arrow buttons; the up arrow moves towards the maximum. A step comes
// when an arrow goes down and then again while it is held; the end of the
// scroll when it comes up.
class UpDownWidget : public QWidget {
public:
    UpDownWidget(bool horizontal, QWidget* parent) : QWidget(parent), horizontal_(horizontal)
    {
        up = new QToolButton(this);
        down = new QToolButton(this);
        up->setArrowType(horizontal ? Qt::RightArrow : Qt::UpArrow);
        down->setArrowType(horizontal ? Qt::LeftArrow : Qt::DownArrow);
        // Both arrows share these handlers. The buttons refuse focus so that a click on an arrow
        // leaves the caret where it was, for instance in the buddy edit.
        for (QToolButton* b : {up, down}) {
            b->setFocusPolicy(Qt::NoFocus);
            const int direction = b == up ? 1 : -1;
            QObject::connect(b, &QToolButton::pressed, this, [this, direction] {
                held_ = direction;
                if (step)
                    step(direction);
                // The first repeat waits 400 ms, counted from the end of the first step; the
                // timeout handler then shortens the interval to 100 ms. A short click therefore
                // steps once.
                repeat_.start(400);
            });
            QObject::connect(b, &QToolButton::released, this, [this] {
                repeat_.stop();
                held_ = 0;
                if (end)
                    end();
            });
        }
        QObject::connect(&repeat_, &QTimer::timeout, this, [this] {
            repeat_.setInterval(100);
            if (held_ && step)
                step(held_);
        });
    }
    QToolButton* up;
    QToolButton* down;
    // CreateUpDown fills in both callbacks after construction, so the handlers above test them
    // before a call.
    std::function<void(int)> step;
    std::function<void()> end;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int w = width(), h = height();
        // The second button takes what the integer division leaves over: a width of 17 splits into
        // 8 and 9, with no gap between the arrows.
        if (horizontal_) {
            down->setGeometry(0, 0, w / 2, h);
            up->setGeometry(w / 2, 0, w - w / 2, h);
        } else {
            up->setGeometry(0, 0, w, h / 2);
            down->setGeometry(0, h / 2, w, h - h / 2);
        }
    }

private:
    bool horizontal_ = false;
    int held_ = 0;
    QTimer repeat_;
};

// Reads a number as FormatInt writes it: "1,234" gives 1234. Characters outside ASCII become '?',
// which makes the parse fail instead of being dropped unnoticed. Empty text, trailing characters
// and values beyond int return false and leave *out as it was.
bool ParseInt(const QString& text, int* out)
{
    std::string s;
    for (QChar c : text.trimmed())
        if (c != u',' && c != u' ')
            s.push_back(static_cast<char>(c.unicode() < 128 ? c.unicode() : '?'));
    if (s.empty())
        return false;
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    *out = v;
    return true;
}

std::u16string FormatInt(int v, bool thousands)
{
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string digits(buf, r.ptr);
    if (thousands) {
        const size_t start = digits[0] == '-' ? 1 : 0;
        // Inserts separators from the right, stopping before the sign: "1234567" becomes
        // "1234,567" at i = 7, then "1,234,567" at i = 4. For "-123456" start is 1, so the loop
        // ends after "-123,456" and no comma follows the minus.
        for (size_t i = digits.size(); i > start + 3; i -= 3)
            digits.insert(i - 3, 1, ',');
    }
    return std::u16string(digits.begin(), digits.end());
}

// With UDS_SETBUDDYINT the buddy's text is the authority, since the user may have typed in it: a
// valid number in range replaces udPos. Otherwise udPos keeps the last good value and error
// reports the mismatch.
int UpDownPos(Peer& p, bool* error)
{
    if (error)
        *error = false;
    if ((p.style & UDS_SETBUDDYINT) && p.buddy && IsWindow(p.buddy)) {
        WCHAR buf[64];
        GetWindowTextW(p.buddy, buf, 64);
        int v = 0;
        if (ParseInt(ToQ(buf), &v) && v >= std::min(p.udMin, p.udMax) && v <= std::max(p.udMin, p.udMax))
            p.udPos = v;
        else if (error)
            *error = true;
    }
    return p.udPos;
}

void UpDownSetPos(Peer& p, int pos)
{
    // The range may be given backwards (minimum above maximum), while std::clamp needs its bounds
    // in order, hence the min and max here and elsewhere. udPos is stored before the buddy's text
    // changes, because that change can run program code.
    p.udPos = std::clamp(pos, std::min(p.udMin, p.udMax), std::max(p.udMin, p.udMax));
    if ((p.style & UDS_SETBUDDYINT) && p.buddy && IsWindow(p.buddy)) {
        const std::u16string text = FormatInt(p.udPos, !(p.style & UDS_NOTHOUSANDS));
        SetWindowTextW(p.buddy, text.c_str());
    }
}

void UpDownStep(HWND hwnd, int direction)
{
    // Messages sent during a step can destroy the control. The peer is therefore looked up again
    // after each call that may run program code, and the step ends quietly when it is gone.
    Peer* p = FindPeer(hwnd);
    if (!p)
        return;
    const int pos = UpDownPos(*p, nullptr);
    NMUPDOWN n{};
    n.iPos = pos;
    // The up arrow moves towards udMax even in a reversed range: with minimum 100 and maximum 0,
    // direction 1 gives a delta of -1, and 50 becomes 49.
    n.iDelta = p->udMin <= p->udMax ? direction : -direction;
    if (NotifyParent(hwnd, n.hdr, UDN_DELTAPOS))
        return; // the program refused the change
    if (!(p = FindPeer(hwnd)))
        return;
    const int lo = std::min(p->udMin, p->udMax), hi = std::max(p->udMin, p->udMax);
    // iDelta is read after the notification, so a handler may change the size of the step. The sum
    // is done in 64 bits because a position near the end of int would overflow.
    long long next = static_cast<long long>(pos) + n.iDelta;
    // In a range of 0 to 10, a step up from 10 gives 11, which wraps to 0; without UDS_WRAP the
    // clamp below holds it at 10.
    if (p->style & UDS_WRAP) {
        if (next > hi)
            next = lo;
        else if (next < lo)
            next = hi;
    }
    next = std::clamp<long long>(next, lo, hi);
    UpDownSetPos(*p, static_cast<int>(next));
    if (!(p = FindPeer(hwnd)))
        return;
    // The scroll message goes out last, so a handler that reads the control or its buddy finds the
    // new value. The message has room for 16 bits of position: 70000 arrives as 4464, and
    // UDM_GETPOS32 gives the whole number.
    HWND parent = GetParent(hwnd);
    if (parent)
        SendMessageW(parent, (p->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                     MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(p->udPos)), reinterpret_cast<LPARAM>(hwnd));
}

void UpDownReleased(HWND hwnd)
{
    Peer* p = FindPeer(hwnd);
    HWND parent = GetParent(hwnd);
    if (p && parent)
        SendMessageW(parent, (p->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                     MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(p->udPos)), reinterpret_cast<LPARAM>(hwnd));
}

// The widget rectangles of an up-down and its buddy edit, from the
// rectangles the core has for them. UDS_ALIGNRIGHT and UDS_ALIGNLEFT take
// the up-down's width off the buddy's side, as the system does; without
// them the up-down keeps its width and moves against the buddy's right edge
// when it lies to the right of it on the same line, so that the pair reads
// as one control.
void AttachedRects(const Peer& upDown, const Peer& buddy, QRect* upRect, QRect* buddyRect)
{
    const QRect u = RectOf(upDown.rect);
    const QRect b = OneLine(buddy, RectOf(buddy.rect));
    *upRect = u;
    *buddyRect = b;
    // Limiting the width to the buddy's own keeps the remaining buddy width from going negative.
    const int w = std::min(u.width(), b.width());
    // For a buddy at left 10, width 100, and an up-down 16 wide, right alignment leaves the buddy
    // 84 and puts the arrows at 94. Left alignment puts the arrows at 10 and the buddy at 26.
    // Without either style, arrows lying to the right move to 108 and become 18 wide, and the
    // buddy keeps its size.
    if (upDown.style & UDS_ALIGNRIGHT) {
        *buddyRect = QRect(b.left(), b.top(), b.width() - w, b.height());
        *upRect = QRect(b.left() + b.width() - w, b.top(), w, b.height());
    } else if (upDown.style & UDS_ALIGNLEFT) {
        *buddyRect = QRect(b.left() + w, b.top(), b.width() - w, b.height());
        *upRect = QRect(b.left(), b.top(), w, b.height());
    } else if (u.left() >= b.left() + b.width() && u.top() < b.top() + b.height() && b.top() < u.top() + u.height()) {
        // The arrow buttons draw their frame inside a pixel of margin: the
        // up-down reaches over the buddy's border by that much more, so the
        // two frames meet instead of standing apart.
        constexpr int kFrameInset = 2;
        *upRect = QRect(b.left() + b.width() - kFrameInset, b.top(), u.width() + kFrameInset, b.height());
    }
}

} // namespace

QWidget* CreateUpDown(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const HWND hwnd = d.hwnd;
    auto* u = new UpDownWidget((d.style & UDS_HORZ) != 0, parent);
    // The callbacks hold the window handle, not the peer, so that every step looks the peer up
    // afresh.
    u->step = [hwnd](int direction) { UpDownStep(hwnd, direction); };
    u->end = [hwnd] { UpDownReleased(hwnd); };
    return u;
}

LRESULT UpDownProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case UDM_SETRANGE:
        // The maximum is in the low word and the minimum in the high word, both signed: 0xFFFB
        // reads as -5.
        p.udMax = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
        p.udMin = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
        p.udPos = std::clamp(p.udPos, std::min(p.udMin, p.udMax), std::max(p.udMin, p.udMax));
        return 0;
    case UDM_SETRANGE32:
        p.udMin = static_cast<int>(static_cast<intptr_t>(wParam));
        p.udMax = static_cast<int>(lParam);
        p.udPos = std::clamp(p.udPos, std::min(p.udMin, p.udMax), std::max(p.udMin, p.udMax));
        return 0;
    case UDM_GETRANGE:
        return MAKELONG(static_cast<WORD>(p.udMax), static_cast<WORD>(p.udMin));
    case UDM_GETRANGE32:
        if (auto* lo = reinterpret_cast<int*>(wParam))
            *lo = p.udMin;
        if (auto* hi = reinterpret_cast<int*>(lParam))
            *hi = p.udMax;
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        // The old position is read first, from the buddy if it holds the number, since setting the
        // new one overwrites that text.
        const int old = UpDownPos(p, nullptr);
        UpDownSetPos(p, msg == UDM_SETPOS ? static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)))
                                          : static_cast<int>(lParam));
        return old;
    }
    case UDM_GETPOS: {
        bool error = false;
        const int pos = UpDownPos(p, &error);
        // A high word of 1 tells that the buddy's text was no valid position; the low word then
        // carries the last good one.
        return MAKELONG(static_cast<WORD>(pos), error ? 1 : 0);
    }
    case UDM_GETPOS32: {
        bool error = false;
        const int pos = UpDownPos(p, &error);
        if (auto* e = reinterpret_cast<BOOL*>(lParam))
            *e = error ? TRUE : FALSE;
        return pos;
    }
    case UDM_SETBUDDY: {
        const HWND old = p.buddy;
        // The old buddy is released only if it still names this control, as another up-down may
        // have claimed it since. Placing it again gives back the width the arrows had taken.
        if (Peer* before = FindPeer(old); before && before->upDown == p.hwnd) {
            before->upDown = nullptr;
            PlaceControlWidget(*before);
        }
        p.buddy = reinterpret_cast<HWND>(wParam);
        // Both links must be set before the placing below: PlaceAttached treats the two as a pair
        // only when each names the other.
        if (Peer* now = FindPeer(p.buddy))
            now->upDown = p.hwnd;
        PlaceControlWidget(p);
        return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(p.buddy);
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

void PlaceAttached(Peer& upDown)
{
    Peer* buddy = FindPeer(upDown.buddy);
    // Both rectangles are relative to the parent widget, so a pair under different parents cannot
    // be laid out together. In that case, or with a missing widget or a one-sided link, the
    // up-down goes to its own rectangle.
    if (!buddy || buddy->upDown != upDown.hwnd || !buddy->widget || !upDown.widget ||
        buddy->widget->parentWidget() != upDown.widget->parentWidget()) {
        SetWidgetRect(upDown, RectOf(upDown.rect));
        return;
    }
    QRect u, b;
    AttachedRects(upDown, *buddy, &u, &b);
    SetWidgetRect(upDown, u);
    SetWidgetRect(*buddy, b);
    upDown.widget->raise(); // over the buddy's border
}

} // namespace Ui::QtDetail
