/*
 * Keeps one queue object per thread and passes three things through it: posted messages, a quit
 * flag, and callables handed over by other threads. Other threads find a queue in a map keyed by
 * thread id; the owner reaches its own through a thread-local, which also takes the queue out of
 * the map when the thread ends. Senders append under KernelLock and wake the waiters. The owner
 * runs handed-over work first, then looks for a message, and sleeps in WaitForObjects with the
 * queue itself among the objects. The wait fields it sets just before sleeping decide what counts
 * as input.
 */
#include "platform/win/MessageQueue.h"

#include <deque>
#include <map>
#include <memory>
#include <new>

#include "platform/win/KernelObjects.h"

namespace {

using namespace Win::Detail;

// An item taken from the queue runs work and drops cancel. cancel is called only for items still
// queued when the owner thread ends, and may be empty.
struct SentItem {
    std::function<void()> work;
    std::function<void()> cancel;
};

// What the owner is waiting for; only the owner thread ever waits on its queue.
enum class WaitMode { NewInput, AnyInput, Filtered };

class QueueObject final : public WaitableObject {
public:
    QueueObject() : WaitableObject(ObjectKind::Other) {}

    // All members below are guarded by KernelLock.
    std::deque<MSG> posted;
    std::deque<SentItem> sent;
    bool quit = false;
    int quitCode = 0;
    bool newPosted = false; // posted since the owner last looked
    bool closed = false;

    // Set by the owner under the lock right before a wait and read by IsSignalledFor. They keep
    // the last wait's values afterwards, so a new wait must set those its mode reads.
    WaitMode mode = WaitMode::NewInput;
    DWORD mask = 0;
    HWND filterWindow = nullptr;
    UINT filterMin = 0, filterMax = 0;

    bool IsSignalledFor(const Waiter&) const override
    {
        if ((mask & QS_SENDMESSAGE) && !sent.empty())
            return true;
        const bool postedKinds = (mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0;
        switch (mode) {
        case WaitMode::NewInput:
            return postedKinds && newPosted;
        // The quit flag counts as input here although it is not in posted; NewInput sees it
        // through newPosted, which PostQuitMessage sets.
        case WaitMode::AnyInput:
            return postedKinds && (!posted.empty() || quit);
        case WaitMode::Filtered:
            return quit || FindMatch(filterWindow, filterMin, filterMax) >= 0;
        }
        return false;
    }
    bool Acquire(Waiter&) override { return false; }

    static bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi)
    {
        if (hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
            if (m.hwnd)
                return false;
        } else if (hwnd && m.hwnd != hwnd) {
            return false;
        }
        // A posted WM_QUIT passes any range but not the window test above: one sent with
        // PostThreadMessageW has no window, so a look for one particular window leaves it queued.
        // Otherwise both ends of the range count.
        if ((lo == 0 && hi == 0) || m.message == WM_QUIT)
            return true;
        return m.message >= lo && m.message <= hi;
    }
    // The first match of the kind asked: timer ticks or the other messages.
    ptrdiff_t FindMatch(HWND hwnd, UINT lo, UINT hi, bool ticks) const
    {
        for (size_t i = 0; i < posted.size(); ++i)
            if ((posted[i].message == WM_TIMER) == ticks && Matches(posted[i], hwnd, lo, hi))
                return static_cast<ptrdiff_t>(i);
        return -1;
    }
    ptrdiff_t FindMatch(HWND hwnd, UINT lo, UINT hi) const
    {
        // With {WM_TIMER, WM_USER} queued and no filter this gives 1, and after that message is
        // removed, 0: order of arrival holds only within each kind.
        const ptrdiff_t i = FindMatch(hwnd, lo, hi, false);
        return i >= 0 ? i : FindMatch(hwnd, lo, hi, true);
    }
};

using QueueRef = std::shared_ptr<QueueObject>;

std::map<DWORD, QueueRef>& Queues()
{
    // Allocated and never deleted, so a thread that ends while static objects are being destroyed
    // can still erase its entry.
    static auto* queues = new std::map<DWORD, QueueRef>;
    return *queues;
}

// Ends the thread's queue when the thread ends.
struct QueueOwner {
    QueueRef queue;
    DWORD id = 0;
    ~QueueOwner()
    {
        if (!queue)
            return;
        // The items are swapped out under the lock and cancelled after it is released, so a cancel
        // callable may itself post or send. By then the id is gone from the map, and no new work
        // can arrive.
        std::deque<SentItem> orphans;
        {
            std::lock_guard lock(KernelLock());
            Queues().erase(id);
            queue->closed = true;
            orphans.swap(queue->sent);
            queue->posted.clear();
        }
        for (SentItem& item : orphans)
            if (item.cancel)
                item.cancel();
    }
};

thread_local QueueOwner t_queue;

QueueObject* OwnQueue()
{
    if (t_queue.queue)
        return t_queue.queue.get();
    QueueRef q;
    try {
        // The thread-local gets its reference only after the map entry exists. If either
        // allocation throws, the thread still has no queue and a later call tries again.
        q = std::make_shared<QueueObject>();
        const DWORD id = GetCurrentThreadId();
        std::lock_guard lock(KernelLock());
        Queues()[id] = q;
        t_queue.id = id;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t_queue.queue = std::move(q);
    return t_queue.queue.get();
}

QueueRef QueueOf(DWORD threadId)
{
    auto& queues = Queues();
    auto it = queues.find(threadId);
    return it == queues.end() ? nullptr : it->second;
}

DWORD MessageTime() { return GetTickCount(); }

// Looks at the queue once (sent work first). true with *msg filled when a
// message was found.
bool LookOnce(QueueObject* q, LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove)
{
    // Runs before the lock is taken and before the scan, so a message that handed-over work posts
    // to this thread can be found in the same look.
    Win::RunSentWork();
    std::lock_guard lock(KernelLock());
    // Cleared by a look that finds nothing or removes nothing too: a message left behind by a
    // filter no longer ends a NewInput wait until something else is posted.
    q->newPosted = false;
    const auto take = [&](ptrdiff_t i) {
        *msg = q->posted[static_cast<size_t>(i)];
        if (remove & PM_REMOVE)
            q->posted.erase(q->posted.begin() + i);
        return true;
    };
    // Timer ticks come last, after the quit: a loop told to end does not
    // run another tick first (a tick that starts work the ending loop would
    // leave behind).
    if (const ptrdiff_t i = q->FindMatch(hwnd, lo, hi, false); i >= 0)
        return take(i);
    // Reached only when no posted message other than a tick matches, and whatever the filters are.
    // The code is widened with its sign, so -1 reads back as -1 when wParam is cast to int.
    // Without PM_REMOVE the flag stays and the next look reports the quit again.
    if (q->quit) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(q->quitCode)), 0, MessageTime(), {0, 0}};
        if (remove & PM_REMOVE)
            q->quit = false;
        return true;
    }
    if (const ptrdiff_t i = q->FindMatch(hwnd, lo, hi, true); i >= 0)
        return take(i);
    return false;
}

} // namespace

namespace Win {

bool EnsureMessageQueue() { return OwnQueue() != nullptr; }

BOOL PostMessageToThread(DWORD threadId, const MSG& msg)
{
    std::lock_guard lock(KernelLock());
    QueueRef q = QueueOf(threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    if (q->posted.size() >= kMessageQueueLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    try {
        q->posted.push_back(msg);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    q->newPosted = true;
    q->WakeWaiters();
    return TRUE;
}

bool SendWorkToThread(DWORD threadId, std::function<void()> work, std::function<void()> cancel)
{
    std::lock_guard lock(KernelLock());
    QueueRef q = QueueOf(threadId);
    if (!q || q->closed) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    try {
        // The callables are moved in, and kMessageQueueLimit does not apply to them. newPosted
        // stays as it is, since waits look at sent directly.
        q->sent.push_back(SentItem{std::move(work), std::move(cancel)});
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    q->WakeWaiters();
    return true;
}

size_t RunSentWork()
{
    QueueObject* q = t_queue.queue.get();
    if (!q)
        return 0;
    size_t ran = 0;
    // Takes one item at a time and runs it without the lock, so work may post, send or look at the
    // queue itself. The item is popped before it runs: a nested call goes on with the items after
    // it instead of repeating it. Work added meanwhile is run by this same loop.
    for (;;) {
        SentItem item;
        {
            std::lock_guard lock(KernelLock());
            if (q->sent.empty())
                return ran;
            item = std::move(q->sent.front());
            q->sent.pop_front();
        }
        item.work();
        ++ran;
    }
}

bool HasSentWork()
{
    QueueObject* q = t_queue.queue.get();
    if (!q)
        return false;
    std::lock_guard lock(KernelLock());
    return !q->sent.empty();
}

} // namespace Win

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Win::PostMessageToThread(threadId, MSG{nullptr, message, wParam, lParam, MessageTime(), {0, 0}});
}

void PostQuitMessage(int exitCode)
{
    QueueObject* q = OwnQueue();
    if (!q)
        return;
    std::lock_guard lock(KernelLock());
    // A flag, not a queued message: calling twice before the loop sees it gives one WM_QUIT with
    // the later code, and a full queue cannot refuse it.
    q->quit = true;
    q->quitCode = exitCode;
    q->newPosted = true;
    q->WakeWaiters();
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QueueObject* q = OwnQueue();
    if (!q)
        return FALSE;
    return LookOnce(q, msg, hwnd, filterMin, filterMax, removeMsg) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    QueueObject* q = OwnQueue();
    if (!q)
        return -1;
    for (;;) {
        if (LookOnce(q, msg, hwnd, filterMin, filterMax, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        {
            std::lock_guard lock(KernelLock());
            // Filtered tests the queue's contents rather than newPosted, so a message posted
            // between the look above and this wait is not missed. Handed-over work also ends the
            // wait; the next look runs it and, if no message matches, the loop sleeps again.
            q->mode = WaitMode::Filtered;
            q->mask = QS_ALLINPUT;
            q->filterWindow = hwnd;
            q->filterMin = filterMin;
            q->filterMax = filterMax;
        }
        WaitableObject* self = q;
        if (WaitForObjects(&self, 1, false, INFINITE) == WAIT_FAILED)
            return -1;
    }
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags)
{
    // count must stay below the maximum because the queue takes one more slot, raw[count].
    if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) ||
        (flags & ~(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    QueueObject* q = OwnQueue();
    if (!q)
        return WAIT_FAILED;
    // Holds a reference to each object until the wait returns, so a handle closed meanwhile does
    // not leave raw with a dangling pointer.
    ObjectRef refs[MAXIMUM_WAIT_OBJECTS];
    WaitableObject* raw[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        refs[i] = ReferenceObject(handles[i]);
        if (!refs[i])
            return WAIT_FAILED;
        raw[i] = refs[i].get();
    }
    raw[count] = q;
    {
        std::lock_guard lock(KernelLock());
        // Handed-over work is not run here. It keeps ending waits whose mask has QS_SENDMESSAGE
        // until GetMessageW, PeekMessageW or RunSentWork takes it out.
        q->mode = (flags & MWMO_INPUTAVAILABLE) ? WaitMode::AnyInput : WaitMode::NewInput;
        q->mask = wakeMask;
    }
    return WaitForObjects(raw, count + 1, (flags & MWMO_WAITALL) != 0, milliseconds);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask)
{
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}
