// Timers: one service thread posts WM_TIMER to the owner thread's queue when
// a timer is due, at most one message per timer until it is dispatched.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/ui/UiInternal.h"

namespace {

using Clock = std::chrono::steady_clock;

// One running timer. With a window, hwnd and id identify it; without one, id and the owner thread
// do. pending is set once a WM_TIMER has been posted and cleared by TakeTimerMessage, and no
// further message is posted in between.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    DWORD thread;
    UINT period;
    TIMERPROC proc;
    Clock::time_point due;
    bool pending;
};

// The lock guards all the fields below. wake tells the service thread that a timer was added or
// changed.
struct TimerService {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Timer> timers;
    UINT_PTR nextThreadTimerId = 1;
    bool started = false;

    // Holds the lock except while waiting. Every pass looks at all timers afresh, so an early or
    // spurious wake does no harm, and a timer killed during the wait is simply no longer found.
    void Run()
    {
        std::unique_lock l(lock);
        for (;;) {
            if (timers.empty()) {
                wake.wait(l);
                continue;
            }
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (Timer& t : timers) {
                if (t.due <= now) {
                    // If posting fails, pending stays false and the next period tries again.
                    if (!t.pending &&
                        Win::PostMessageToThread(t.thread, MSG{t.hwnd, WM_TIMER, t.id, 0, GetTickCount(), {0, 0}}))
                        t.pending = true;
                    // A timer that fell behind does not catch up in a burst.
                    t.due += std::chrono::milliseconds(t.period);
                    // With a period of 100, a timer due at 1000 and seen at 1040 moves to 1100 and
                    // keeps its rhythm. Seen at 1350, 1100 is already past, so it restarts from
                    // now, at 1450.
                    if (t.due <= now)
                        t.due = now + std::chrono::milliseconds(t.period);
                }
                if (t.due < next)
                    next = t.due;
            }
            wake.wait_until(l, next);
        }
    }
};

TimerService& Service()
{
    static auto* s = new TimerService; // lives as long as the process; its thread never ends
    return *s;
}

// The caller must hold the service lock. The pointer goes stale as soon as timers is added to or
// erased from.
Timer* FindTimer(TimerService& s, HWND hwnd, UINT_PTR id, DWORD thread)
{
    for (Timer& t : s.timers)
        if (t.hwnd == hwnd && t.id == id && (hwnd || t.thread == thread))
            return &t;
    return nullptr;
}

} // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    const DWORD self = GetCurrentThreadId();
    if (hwnd) {
        Ui::Detail::WindowRef w = Ui::Detail::FindOwn(hwnd);
        if (!w)
            return 0;
    } else if (!Win::EnsureMessageQueue()) {
        return 0;
    }
    // The lower bound also keeps the period above 0; with 0 a timer would stay due and Run would
    // spin.
    if (elapse < USER_TIMER_MINIMUM)
        elapse = USER_TIMER_MINIMUM;
    if (elapse > USER_TIMER_MAXIMUM)
        elapse = USER_TIMER_MAXIMUM;
    TimerService& s = Service();
    try {
        std::lock_guard l(s.lock);
        // started is set only after the thread exists, so if creating it throws, the next SetTimer
        // tries again. The new thread blocks on the lock until this call has added its timer.
        if (!s.started) {
            std::thread([&s] { s.Run(); }).detach();
            s.started = true;
        }
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(elapse);
        // Setting an existing timer again replaces its period, procedure and due time but keeps
        // pending, as its message may still be queued.
        Timer* t = (hwnd || id) ? FindTimer(s, hwnd, id, self) : nullptr;
        if (t) {
            t->period = elapse;
            t->proc = proc;
            t->due = due;
        } else {
            // An id that matched no thread timer is discarded: asking for 7 when there is no timer
            // 7 yields the next counter value, so callers must use the returned id.
            if (!hwnd) {
                // A fresh identifier for a new thread timer, never 0.
                do {
                    id = s.nextThreadTimerId++;
                } while (id == 0 || FindTimer(s, nullptr, id, self));
            }
            s.timers.push_back(Timer{hwnd, id, self, elapse, proc, due, false});
        }
        // The new due time may be earlier than the one Run is waiting for.
        s.wake.notify_one();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // A window timer may have id 0, which would read as failure, hence the fixed 1.
    return hwnd ? 1 : id;
}

// A WM_TIMER already queued isn't removed, but TakeTimerMessage no longer finds its timer and
// DispatchMessageW drops it.
BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    if (hwnd && !Ui::Detail::FindOwn(hwnd))
        return FALSE;
    TimerService& s = Service();
    std::lock_guard l(s.lock);
    const DWORD self = GetCurrentThreadId();
    for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
        if (it->hwnd == hwnd && it->id == id && (hwnd || it->thread == self)) {
            s.timers.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

namespace Ui::Detail {

// Needs a non-null window: null would match the thread timers of every thread.
void KillWindowTimers(HWND hwnd)
{
    TimerService& s = Service();
    std::lock_guard l(s.lock);
    std::erase_if(s.timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

bool TakeTimerMessage(HWND hwnd, UINT_PTR id, TIMERPROC* proc)
{
    TimerService& s = Service();
    std::lock_guard l(s.lock);
    Timer* t = FindTimer(s, hwnd, id, GetCurrentThreadId());
    // FindTimer ignores the thread for window timers, so it is checked here.
    if (!t || t->thread != GetCurrentThreadId())
        return false;
    // From here on Run may post the next message for this timer.
    t->pending = false;
    *proc = t->proc;
    return true;
}

} // namespace Ui::Detail
