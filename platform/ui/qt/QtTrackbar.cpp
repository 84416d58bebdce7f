// Track bars over a slider: the scroll codes the slider's actions stand for,
// tics, page and line sizes.
#include <QSlider>
#include <algorithm>
#include <numeric>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// Turns the actions of a slider into the scroll messages a track bar sends its parent, and serves
// the TBM_ messages. The slider holds range and position, while the peer holds the tics, page size
// and line size. A user's action reaches TrackScroll through the two signals connected in
// CreateTrackbar. TrackProc changes range and position with syncing set, which the action handler
// checks.
void TrackScroll(HWND hwnd, WORD code, int pos)
{
    Peer* p = FindPeer(hwnd);
    HWND parent = GetParent(hwnd);
    if (!p || !parent)
        return;
    // Only the two thumb codes carry the position, cut to 16 bits: 70000 arrives as 4464. For the
    // others the parent can ask with TBM_GETPOS.
    const bool withPos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION;
    SendMessageW(parent, (p->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL,
                 MAKEWPARAM(code, withPos ? static_cast<WORD>(pos) : 0), reinterpret_cast<LPARAM>(hwnd));
}

void ApplyTics(Peer& p)
{
    // The slider draws evenly spaced ticks, so the step is the greatest common divisor of the
    // distances from the minimum. Tics at 10, 25 and 40 over a minimum of 0 give 5. Starting from
    // 0 lets the first distance set the step.
    int step = 0;
    for (int t : p.tics)
        step = std::gcd(step, t - p.slider->minimum());
    p.slider->setTickPosition(step > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
    p.slider->setTickInterval(step);
}

int PageSize(const Peer& p)
{
    // A size of 0 counts as set. The default for 0..100 is 20, and a range shorter than 5 still
    // gives 1.
    return p.pageSize >= 0 ? p.pageSize : std::max(1, (p.slider->maximum() - p.slider->minimum()) / 5);
}

} // namespace

QWidget* CreateTrackbar(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const HWND hwnd = d.hwnd;
    auto* s = new QSlider((d.style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
    s->setRange(0, 100);
    s->setPageStep(20);
    s->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    p.slider = s;
    QObject::connect(s, &QAbstractSlider::actionTriggered, s, [hwnd](int action) {
        Peer* q = FindPeer(hwnd);
        if (!q || q->syncing)
            return;
        // Qt emits actionTriggered after moving the slider position but before updating the value,
        // so value() would still be the old one here. TBM_GETPOS reads sliderPosition for the same
        // reason.
        const int pos = q->slider->sliderPosition();
        WORD code;
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = TB_LINEDOWN; break;
        case QAbstractSlider::SliderSingleStepSub: code = TB_LINEUP; break;
        case QAbstractSlider::SliderPageStepAdd: code = TB_PAGEDOWN; break;
        case QAbstractSlider::SliderPageStepSub: code = TB_PAGEUP; break;
        case QAbstractSlider::SliderToMinimum: code = TB_TOP; break;
        case QAbstractSlider::SliderToMaximum: code = TB_BOTTOM; break;
        case QAbstractSlider::SliderMove: code = TB_THUMBTRACK; break;
        default: return;
        }
        TrackScroll(hwnd, code, pos);
        // Steps, pages and jumps to an end are finished at once, while a drag ends in
        // sliderReleased. The parent may have destroyed the control during the first message,
        // hence the check.
        if (code != TB_THUMBTRACK && IsWindow(hwnd))
            TrackScroll(hwnd, TB_ENDTRACK, pos);
    });
    QObject::connect(s, &QAbstractSlider::sliderReleased, s, [hwnd] {
        Peer* q = FindPeer(hwnd);
        if (!q)
            return;
        const int pos = q->slider->sliderPosition();
        TrackScroll(hwnd, TB_THUMBPOSITION, pos);
        if (IsWindow(hwnd))
            TrackScroll(hwnd, TB_ENDTRACK, pos);
    });
    return s;
}

LRESULT TrackProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    QSlider* s = p.slider;
    switch (msg) {
    case TBM_GETPOS:
        return s->sliderPosition();
    case TBM_SETPOS:
        Quietly(p.syncing, [&] { s->setValue(static_cast<int>(lParam)); });
        return 0;
    case TBM_GETRANGEMIN:
        return s->minimum();
    case TBM_GETRANGEMAX:
        return s->maximum();
    case TBM_SETRANGE:
        Quietly(p.syncing, [&] {
            // The words are signed: a low word of 0xFFF6 is a minimum of -10.
            s->setRange(static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam))),
                        static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam))));
        });
        // Tick spacing is measured from the minimum, so it is worked out again after a range
        // change.
        ApplyTics(p);
        return 0;
    case TBM_SETRANGEMIN:
        Quietly(p.syncing, [&] { s->setMinimum(static_cast<int>(lParam)); });
        ApplyTics(p);
        return 0;
    case TBM_SETRANGEMAX:
        Quietly(p.syncing, [&] { s->setMaximum(static_cast<int>(lParam)); });
        ApplyTics(p);
        return 0;
    case TBM_SETTIC: {
        const int t = static_cast<int>(lParam);
        if (t < s->minimum() || t > s->maximum())
            return FALSE;
        if (std::find(p.tics.begin(), p.tics.end(), t) == p.tics.end())
            p.tics.push_back(t);
        // TBM_GETTIC takes an index into this list, so it is kept in ascending order.
        std::sort(p.tics.begin(), p.tics.end());
        ApplyTics(p);
        return TRUE;
    }
    case TBM_CLEARTICS:
        p.tics.clear();
        ApplyTics(p);
        return 0;
    case TBM_GETNUMTICS:
        return static_cast<LRESULT>(p.tics.size() + 2); // the two ends count
    case TBM_GETTIC: {
        const auto i = static_cast<size_t>(wParam);
        return i < p.tics.size() ? p.tics[i] : -1;
    }
    case TBM_SETPAGESIZE: {
        const int old = PageSize(p);
        // Negative sizes become 0, so once a size has been set the default of a fifth does not
        // return.
        p.pageSize = std::max(0, static_cast<int>(lParam));
        s->setPageStep(PageSize(p));
        return old;
    }
    case TBM_GETPAGESIZE:
        return PageSize(p);
    case TBM_SETLINESIZE: {
        const int old = p.lineSize;
        p.lineSize = std::max(0, static_cast<int>(lParam));
        s->setSingleStep(p.lineSize);
        return old;
    }
    case TBM_GETLINESIZE:
        return p.lineSize;
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

} // namespace Ui::QtDetail
