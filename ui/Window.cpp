/*
 * Routes window messages to C++ objects. CreateHookProc finds the object waiting for a new window
 * and calls Bind, which records the pair in the window table and swaps in CommonWindowProc. That
 * procedure looks the object up for an incoming message and runs its handler chain, which ends at
 * the window's previous procedure. The Dispatch functions unpack messages for delegate callbacks.
 * The registry must be attached and the hook installed before windows are created; at WM_NCDESTROY
 * the object is unbound, not deleted.
 */
#include "ui/Window.h"

#include "platform/ui/Gdi.h"
#include "platform/win/Kernel.h"

namespace KVW {

namespace {

HHOOK g_createHook = nullptr;

constexpr UINT kReflectedNotify = WM_REFLECT_NOTIFY;

} // namespace

Message MakeMessage(UINT msg, WPARAM wParam, LPARAM lParam) noexcept
{
    uint32_t code = 0;
    // The notification code is the high word: a wParam of 0x03000065 gives 0x0300.
    if (msg == WM_REFLECT_COMMAND)
        code = HIWORD(wParam);
    else if (msg == kReflectedNotify && lParam) {
        // The NMHDR's code follows its window handle and identifier.
        struct Header {
            HWND from;
            UINT_PTR id;
            UINT code;
        };
        code = reinterpret_cast<const Header*>(lParam)->code;
    }
    return Message{msg, code, wParam, lParam};
}

// Rethrows in order to sort the active exception by type. Called with none active, the throw would
// end the process through std::terminate.
void QuitWithCurrentException() noexcept
{
    try {
        throw;
    } catch (const KVS::Exception& e) {
        PostQuitMessage(e.code);
    } catch (...) {
        PostQuitMessage(KVS::kCodeFatal);
    }
}

// Works only while the node is linked: the chain is a ring back to the window, and Unlink clears
// next_.
LRESULT Handler::PassOn(Window* window, Message* message) { return next_->Handle(window, message); }

Window::~Window()
{
    // Comes first, so that messages stop reaching an object whose chain is being deleted.
    Unbind();
    while (next_ != this) {
        Handler* node = next_;
        next_ = node->next_;
        delete node;
    }
}

LRESULT Window::DefaultHandle(Message* message)
{
    if (!previous_)
        return 0;
    return CallWindowProcW(previous_, handle_, message->msg, message->wParam, message->lParam);
}

// With A linked, linking B gives window, B, A, window: the newest handler sees a message first.
void Window::Link(Handler* node) noexcept
{
    node->next_ = next_;
    next_ = node;
}

bool Window::Unlink(Handler* node) noexcept
{
    Handler* before = this;
    while (before->next_ != this && before->next_ != node)
        before = before->next_;
    // The walk stops at the node's predecessor or at the last node. The window closes its own
    // ring, so passing the window itself would match; it is refused here.
    if (before->next_ != node || node == this)
        return false;
    before->next_ = node->next_;
    node->next_ = nullptr;
    return true;
}

void Window::RepaintErase()
{
    if (handle_)
        InvalidateRect(handle_, nullptr, TRUE);
}

void Window::Repaint()
{
    if (handle_)
        InvalidateRect(handle_, nullptr, FALSE);
}

// Erases the background as well; InvalidateIfVisible is the same without erasing.
void Window::RepaintIfVisible()
{
    if (handle_ && IsWindowVisible(handle_))
        InvalidateRect(handle_, nullptr, TRUE);
}

void Window::InvalidateIfVisible()
{
    if (handle_ && IsWindowVisible(handle_))
        InvalidateRect(handle_, nullptr, FALSE);
}

void Window::MoveTo(const RECT& rect, bool repaint)
{
    if (handle_)
        MoveWindow(handle_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
}

Window* Window::FindOwner() const
{
    HWND parent = reinterpret_cast<HWND>(GetWindowLongPtrW(handle_, GWLP_HWNDPARENT));
    if (!parent)
        return nullptr;
    return Windows().Find(parent);
}

void Window::Bind(HWND hwnd)
{
    WindowTable& table = Windows();
    // The entry goes in before the procedure is swapped, because CommonWindowProc treats a handle
    // missing from the table as fatal.
    const int32_t at = table.IndexOf(hwnd);
    if (table.FindOrNull(hwnd))
        table.Insert(hwnd, this); // a stale entry of a dead window
    else
        table.InsertAt(at, WindowTableEntry{hwnd, this});
    handle_ = hwnd;
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CommonWindowProc)));
    // Both steps are undone, so the object reads as unbound when the exception leaves.
    if (!previous_) {
        table.Remove(hwnd);
        handle_ = nullptr;
        throw EWindowFail();
    }
}

void Window::Unbind() noexcept
{
    if (handle_ && previous_) {
        if (IsWindow(handle_))
            SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        // A reused handle may by now be recorded for another object, so the entry goes only if it
        // is this one's. The attachment check comes first because Windows() throws without a
        // registry, which noexcept would turn into termination.
        if (WindowRegistryAttached() && Windows().FindOrNull(handle_) == this)
            Windows().Remove(handle_);
    }
    handle_ = nullptr;
    previous_ = nullptr;
}

// Exceptions must not travel through the system code that calls this, so they are turned into a
// quit message here.
LRESULT CommonWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Window* window = nullptr;
    try {
        window = Windows().Find(hwnd);
    } catch (...) {
        PostQuitMessage(KVS::kCodeFatal);
        return 0;
    }
    Message m = MakeMessage(msg, wParam, lParam);
    if (msg != WM_NCDESTROY) {
        try {
            // The object is not touched once the chain returns. For WM_NCDESTROY it is, so there
            // neither the chain nor OnDestroy may delete it: Unbind still follows.
            return window->FirstHandler()->Handle(window, &m);
        } catch (...) {
            PostQuitMessage(KVS::kCodeFatal);
            return 0;
        }
    }
    // The last message: whatever the chain does, the object ends unbound, so
    // a dead handle is never looked up again.
    bool failed = false;
    LRESULT result = 0;
    try {
        result = window->FirstHandler()->Handle(window, &m);
    } catch (...) {
        failed = true;
    }
    // Runs even when the chain has failed, and while the object is still bound to its handle.
    try {
        window->OnDestroy();
    } catch (...) {
        failed = true;
    }
    window->Unbind();
    if (failed) {
        PostQuitMessage(KVS::kCodeFatal);
        return 0;
    }
    return result;
}

LRESULT CreateHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    // At this point the window exists but has not yet received WM_NCCREATE, so an object bound
    // here sees that message too.
    if (code == HCBT_CREATEWND && WindowRegistryAttached()) {
        try {
            CreationStack& stack = PendingCreations();
            if (stack.Count() > 0) {
                const auto* cbt = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
                const auto key = reinterpret_cast<uint64_t>(cbt->lpcs->lpCreateParams);
                const int32_t at = stack.FindFromTop(key);
                // Without a matching entry the window is simply created unbound.
                if (at >= 0) {
                    Window* object = stack.Entries().items[at].object;
                    object->Bind(reinterpret_cast<HWND>(wParam));
                    stack.RemoveAt(at);
                }
            }
        } catch (...) {
            // A window that cannot be recorded would run unbound: refuse it
            // and end the loop, which the program treats as fatal.
            QuitWithCurrentException();
            // A nonzero answer makes the system cancel the creation.
            return 1;
        }
    }
    return CallNextHookEx(g_createHook, code, wParam, lParam);
}

void InstallCreateHook()
{
    if (g_createHook)
        return;
    // The hook covers the calling thread only; windows created on other threads do not pass
    // through it.
    g_createHook = SetWindowsHookExW(WH_CBT, &CreateHookProc, nullptr, GetCurrentThreadId());
    if (!g_createHook)
        throw ESystemFail();
}

void RemoveCreateHook() noexcept
{
    if (g_createHook) {
        UnhookWindowsHookEx(g_createHook);
        g_createHook = nullptr;
    }
}

bool CreateHookInstalled() noexcept { return g_createHook != nullptr; }

// ---------------------------------------------------------------------------
// Delegates

namespace {

// The halves are signed: a low word of 0xFFF6 gives -10, as when a captured mouse is left of the
// client area.
int X(LPARAM lp) { return GET_X_LPARAM(lp); }
int Y(LPARAM lp) { return GET_Y_LPARAM(lp); }
DWORD Keys(WPARAM wp) { return static_cast<DWORD>(wp & 0xFFFFFFFFu); }

// Catching here keeps the exception's own code; in CommonWindowProc it would become kCodeFatal.
template <class F>
LRESULT Guard(LRESULT failed, F&& f)
{
    try {
        return f();
    } catch (const KVS::Exception& e) {
        PostQuitMessage(e.code);
        return failed;
    }
}

} // namespace

LRESULT SizeHandler::Dispatch(SizeHandler* d, Window* w, Message* m)
{
    return Guard(0, [&] {
        d->OnSize(w, static_cast<UINT>(Keys(m->wParam)), X(m->lParam), Y(m->lParam));
        return LRESULT{0};
    });
}

LRESULT MouseHandler::Dispatch(MouseHandler* d, Window* w, Message* m)
{
    return Guard(0, [&] {
        d->OnMouse(w, X(m->lParam), Y(m->lParam), Keys(m->wParam));
        return LRESULT{0};
    });
}

LRESULT MouseUpHandler::Dispatch(MouseUpHandler* d, Window* w, Message* m)
{
    return Guard(0, [&] {
        d->OnMouseUp(w, X(m->lParam), Y(m->lParam), Keys(m->wParam));
        return LRESULT{0};
    });
}

LRESULT MouseLeftClickHandler::Dispatch(MouseLeftClickHandler* d, Window* w, Message* m)
{
    return Guard(0, [&] {
        d->OnLeftClick(w, m->msg == WM_LBUTTONDBLCLK, X(m->lParam), Y(m->lParam), Keys(m->wParam));
        return LRESULT{0};
    });
}

LRESULT MouseRightClickHandler::Dispatch(MouseRightClickHandler* d, Window* w, Message* m)
{
    return Guard(0, [&] {
        d->OnRightClick(w, m->msg == WM_RBUTTONDBLCLK, X(m->lParam), Y(m->lParam), Keys(m->wParam));
        return LRESULT{0};
    });
}

LRESULT WheelHandler::Dispatch(WheelHandler* d, Window* w, Message* m)
{
    return Guard(0, [&] {
        // The wheel delta is signed: a high word of 0xFF88 gives -120, one notch towards the user.
        d->OnWheel(w, X(m->lParam), Y(m->lParam), static_cast<int16_t>(HIWORD(m->wParam)), LOWORD(m->wParam));
        return LRESULT{0};
    });
}

LRESULT HitTestHandler::Dispatch(HitTestHandler* d, Window* w, Message* m)
{
    return Guard(-2 /* HTERROR */, [&] { return d->OnHitTest(w, X(m->lParam), Y(m->lParam)); });
}

LRESULT DlgCodeHandler::Dispatch(DlgCodeHandler* d, Window* w, Message* m)
{
    return Guard(DLGC_STATIC, [&] { return d->OnGetDlgCode(w, m); });
}

LRESULT SetCursorHandler::Dispatch(SetCursorHandler* d, Window* w, Message* m)
{
    // A failed callback answers 1, as if the cursor had been set, which ends further processing of
    // the message.
    return Guard(1, [&] {
        return LRESULT{d->OnSetCursor(w, m->wParam, LOWORD(static_cast<uintptr_t>(m->lParam)),
                                      HIWORD(static_cast<uintptr_t>(m->lParam)))
                           ? 1
                           : 0};
    });
}

LRESULT CaptureChangedHandler::Dispatch(CaptureChangedHandler* d, Window* w, Message* m)
{
    return Guard(0, [&] {
        d->OnCaptureChanged(w, m->lParam);
        return LRESULT{0};
    });
}

LRESULT TimerHandler::Dispatch(TimerHandler* d, Window* w, Message* m)
{
    return Guard(0, [&] {
        // Keys() keeps the low 32 bits, so timer ids have to fit into them.
        d->OnTimer(w, static_cast<UINT_PTR>(Keys(m->wParam)));
        return LRESULT{0};
    });
}

LRESULT PassThroughHandler::Dispatch(PassThroughHandler* d, Window* w, Message* m)
{
    return Guard(0, [&] {
        d->OnMessage(w, m);
        return LRESULT{0};
    });
}

} // namespace KVW
