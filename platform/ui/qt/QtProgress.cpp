// Progress bars.
#include <QProgressBar>
#include <algorithm>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// Keeps a progress bar's range, position and step in the peer and copies range and position to a
// Qt bar that is not read back. CreateProgress stores the bar in the peer before the first
// ShowProgress, which needs it. ProgressProc answers from the peer's fields, and a message that
// changes range or position clamps the position, then calls ShowProgress.
void ShowProgress(Peer& p)
{
    if (p.pbMax > p.pbMin) {
        p.progress->setRange(p.pbMin, p.pbMax);
        p.progress->setValue(p.pbPos);
    } else {
        p.progress->setRange(0, 1); // an empty range shows an empty bar, never a busy one
        p.progress->setValue(0);
    }
}

} // namespace

QWidget* CreateProgress(Peer& p, const PeerDescription& d, QWidget* parent)
{
    auto* b = new QProgressBar(parent);
    b->setTextVisible(false);
    p.progress = b;
    ShowProgress(p);
    return b;
}

LRESULT ProgressProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const int old = p.pbPos;
    switch (msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        // Packed before the limits are overwritten. Each limit keeps 16 bits, so an old maximum of
        // 100000 comes back as 34464.
        const LRESULT prev = MAKELONG(static_cast<WORD>(p.pbMin), static_cast<WORD>(p.pbMax));
        if (msg == PBM_SETRANGE) {
            // These words are unsigned, so negative limits need PBM_SETRANGE32.
            p.pbMin = LOWORD(static_cast<uintptr_t>(lParam));
            p.pbMax = HIWORD(static_cast<uintptr_t>(lParam));
        } else {
            p.pbMin = static_cast<int>(static_cast<intptr_t>(wParam));
            p.pbMax = static_cast<int>(lParam);
        }
        // The limits may arrive reversed, and std::clamp needs the lower one first.
        p.pbPos = std::clamp(p.pbPos, std::min(p.pbMin, p.pbMax), std::max(p.pbMin, p.pbMax));
        ShowProgress(p);
        return prev;
    }
    case PBM_SETPOS:
        p.pbPos = std::clamp(static_cast<int>(static_cast<intptr_t>(wParam)), std::min(p.pbMin, p.pbMax),
                             std::max(p.pbMin, p.pbMax));
        ShowProgress(p);
        return old;
    case PBM_DELTAPOS:
        // The sum is made in 64 bits and clamped before it is narrowed, so a large delta cannot
        // overflow.
        p.pbPos = static_cast<int>(std::clamp<long long>(static_cast<long long>(p.pbPos) +
                                                             static_cast<int>(static_cast<intptr_t>(wParam)),
                                                         std::min(p.pbMin, p.pbMax), std::max(p.pbMin, p.pbMax)));
        ShowProgress(p);
        return old;
    case PBM_SETSTEP: {
        const int prev = p.pbStep;
        p.pbStep = static_cast<int>(static_cast<intptr_t>(wParam));
        return prev;
    }
    case PBM_STEPIT: {
        // With 0..100, position 95 and step 10, next is 105 and becomes 5. A step longer than the
        // range can still land outside, which the final clamp catches.
        long long next = static_cast<long long>(p.pbPos) + p.pbStep;
        // Past the end the bar starts over, as the system's does.
        if (next > p.pbMax)
            next = p.pbMin + (next - p.pbMax);
        // A negative step wraps the other way: from 5 by -10 gives -5, which becomes 95.
        if (next < p.pbMin)
            next = p.pbMax - (p.pbMin - next);
        p.pbPos = static_cast<int>(std::clamp<long long>(next, std::min(p.pbMin, p.pbMax), std::max(p.pbMin, p.pbMax)));
        ShowProgress(p);
        return old;
    }
    case PBM_GETPOS:
        return p.pbPos;
    case PBM_GETRANGE: {
        if (auto* r = reinterpret_cast<PBRANGE*>(lParam)) {
            r->iLow = p.pbMin;
            r->iHigh = p.pbMax;
        }
        return wParam ? p.pbMin : p.pbMax;
    }
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

} // namespace Ui::QtDetail
