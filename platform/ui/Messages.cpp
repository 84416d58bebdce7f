// Sending, posting and dispatching window messages; the hook chains.
#include <memory>
#include <new>
#include <vector>

#include "platform/ui/UiInternal.h"

using namespace Ui::Detail;

namespace {

// One cross-thread SendMessageW; shared with the work handed to the owner
// thread so that either side may finish last.
struct SentCall {
    HANDLE done = nullptr;
    LRESULT result = 0;
    bool cancelled = false;
    ~SentCall()
    {
        if (done)
            CloseHandle(done);
    }
};

LRESULT SendToOtherThread(DWORD thread, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!Win::EnsureMessageQueue())
        return 0;
    std::shared_ptr<SentCall> call;
    try {
        call = std::make_shared<SentCall>();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    call->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!call->done)
        return 0;
    auto work = [call, hwnd, msg, wParam, lParam] {
        if (WindowRef w = Find(hwnd))
            call->result = CallProc(w, msg, wParam, lParam);
        SetEvent(call->done);
    };
    auto cancel = [call] {
        call->cancelled = true;
        SetEvent(call->done);
    };
    bool handed;
    try {
        handed = Win::SendWorkToThread(thread, work, cancel);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (!handed)
        return 0;
    // Calls sent to this thread meanwhile are served, so two threads sending
    // to each other do not deadlock.
    for (;;) {
        const HANDLE h = call->done;
        const DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0)
            break;
        if (r == WAIT_OBJECT_0 + 1) {
            Win::RunSentWork();
            continue;
        }
        return 0;
    }
    if (call->cancelled) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return call->result;
}

struct Hook {
    uint64_t seq;
    int type;
    HOOKPROC proc;
    DWORD thread; // 0: every thread
};

std::vector<Hook>& Hooks()
{
    static auto* hooks = new std::vector<Hook>;
    return *hooks;
}

uint64_t g_nextHookSeq = 1;

// The newest hook of the type for this thread installed before `before`.
bool NextHook(int type, uint64_t before, Hook& out)
{
    const DWORD self = GetCurrentThreadId();
    std::lock_guard lock(Lock());
    const auto& hooks = Hooks();
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        if (it->seq < before && it->type == type && (it->thread == 0 || it->thread == self)) {
            out = *it;
            return true;
        }
    }
    return false;
}

} // namespace

namespace Ui::Detail {

LRESULT CallCbtHooks(int code, WPARAM wParam, LPARAM lParam)
{
    Hook h;
    if (!NextHook(WH_CBT, UINT64_MAX, h))
        return 0;
    return h.proc(code, wParam, lParam);
}

} // namespace Ui::Detail

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WindowRef w = Find(hwnd);
    if (!w)
        return 0;
    if (w->thread == GetCurrentThreadId())
        return CallProc(w, msg, wParam, lParam);
    return SendToOtherThread(w->thread, hwnd, msg, wParam, lParam);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!hwnd)
        return PostThreadMessageW(GetCurrentThreadId(), msg, wParam, lParam);
    WindowRef w = Find(hwnd);
    if (!w)
        return FALSE;
    return Win::PostMessageToThread(w->thread, MSG{hwnd, msg, wParam, lParam, GetTickCount(), {0, 0}});
}

LRESULT DispatchMessageW(const MSG* msg)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER) {
        // The procedure comes from the timer itself, never from lParam: a
        // posted WM_TIMER cannot make this thread call an arbitrary address.
        TIMERPROC proc = nullptr;
        if (!TakeTimerMessage(msg->hwnd, msg->wParam, &proc))
            return 0;
        if (proc) {
            proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
            return 0;
        }
    }
    if (!msg->hwnd)
        return 0; // thread messages have no procedure
    WindowRef w = FindOwn(msg->hwnd);
    if (!w)
        return 0;
    return CallProc(w, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    const WCHAR ch = Ui::CurrentUiBackend().KeyChar(*msg);
    if (!ch)
        return FALSE;
    return PostMessageW(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, msg->lParam);
}

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId)
{
    if (idHook != WH_CBT) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!proc) {
        SetLastError(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    try {
        std::lock_guard lock(Lock());
        const uint64_t seq = g_nextHookSeq++;
        Hooks().push_back(Hook{seq, idHook, proc, threadId});
        return reinterpret_cast<HHOOK>(static_cast<uintptr_t>(seq));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL UnhookWindowsHookEx(HHOOK hook)
{
    const auto seq = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hook));
    std::lock_guard lock(Lock());
    auto& hooks = Hooks();
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        if (it->seq == seq) {
            hooks.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam)
{
    // The chain continues below the caller's hook even when that hook was
    // removed meanwhile; the handle is its installation number.
    const auto seq = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hook));
    Hook h;
    if (!NextHook(WH_CBT, seq ? seq : UINT64_MAX, h))
        return 0;
    return h.proc(code, wParam, lParam);
}
