// Window objects and their handler chains. Every window of the program is
// bound to one object: the creation hook matches each new window against the
// creation stack, enters it in the window table and subclasses it with
// CommonWindowProc, which runs each message down the window's chain of
// handler nodes; the window object itself ends the chain.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "platform/ui/User.h"
#include "ui/WindowErrors.h"
#include "ui/WindowTable.h"

namespace KVW {

class Window;

// One message on its way down a chain. code: the notification code of a
// reflected WM_COMMAND (WM_APP) or WM_NOTIFY (WM_APP + 1), else 0.
struct Message {
    uint32_t msg;
    uint32_t code;
    WPARAM wParam;
    LPARAM lParam;
};

// Reflected notifications, sent by a dialog to the control that caused them.
constexpr UINT WM_REFLECT_COMMAND = WM_APP;
constexpr UINT WM_REFLECT_NOTIFY = WM_APP + 1;
constexpr UINT WM_REFLECT_CTLCOLORSTATIC = WM_APP + 2;
constexpr UINT WM_REFLECT_CTLCOLOREDIT = WM_APP + 3;
constexpr UINT WM_REFLECT_HSCROLL = WM_APP + 4;
constexpr UINT WM_REFLECT_DRAWITEM = WM_APP + 5;

Message MakeMessage(UINT msg, WPARAM wParam, LPARAM lParam) noexcept;

// A node of a handler chain. Nodes live on the C runtime heap and belong to
// the window whose chain holds them.
class Handler {
public:
    Handler() noexcept = default;
    virtual ~Handler() = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // Hands the message to the next node.
    LRESULT PassOn(Window* window, Message* message);
    virtual LRESULT Handle(Window* window, Message* message) = 0;

    static void* operator new(size_t bytes) { return KVS::MemAlloc(bytes); }
    static void operator delete(void* block) noexcept { KVS::MemFree(block); }

protected:
    friend class Window;
    Handler* next_ = nullptr; // in a window: its first handler
};

class Window : public Handler {
public:
    Window() noexcept { next_ = this; }
    // Unbinds a still bound window and destroys the chain; the window itself
    // is left alone.
    ~Window() override;

    // Base: the previous window procedure.
    LRESULT Handle(Window* window, Message* message) override { return DefaultHandle(message); }
    LRESULT DefaultHandle(Message* message);
    // Once, at WM_NCDESTROY.
    virtual void OnDestroy() {}
    // The system class of the window's template item; null for none.
    virtual LPCWSTR ClassName() = 0;

    HWND GetHandle() const noexcept { return handle_; }
    WNDPROC PreviousProc() const noexcept { return previous_; }
    Handler* FirstHandler() const noexcept { return next_; }

    // Chain maintenance: a node goes in at the front and belongs to the
    // window from then on; Unlink gives it back to the caller.
    void Link(Handler* node) noexcept;
    bool Unlink(Handler* node) noexcept;

    void RepaintErase();
    void Repaint();
    void RepaintIfVisible();
    void InvalidateIfVisible();
    void MoveTo(const RECT& rect, bool repaint);
    // The object of the parent window; null without a parent; EInternal when
    // the parent is not bound.
    Window* FindOwner() const;

    // Binding, for the creation hook and for windows made outside templates.
    void Bind(HWND hwnd);
    void Unbind() noexcept;

private:
    WNDPROC previous_ = nullptr;
    HWND handle_ = nullptr;
};

LRESULT CommonWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CreateHookProc(int code, WPARAM wParam, LPARAM lParam);
// ESystemFail when the hook cannot be installed; needs an attached registry.
void InstallCreateHook();
void RemoveCreateHook() noexcept;
bool CreateHookInstalled() noexcept;

// Ends the running message loop with the code of the exception being handled
// (EFatal's for anything outside the family). For catch handlers.
void QuitWithCurrentException() noexcept;

// Event delegates: one-operation objects called by dispatch functions that
// unpack a message. A KVS::Exception from the callback ends the message loop
// with its code and the dispatch returns its fixed result; other exceptions
// go on to CommonWindowProc.
struct SizeHandler {
    virtual void OnSize(Window* window, UINT type, int width, int height) = 0;
    static LRESULT Dispatch(SizeHandler* d, Window* w, Message* m);
};
struct MouseHandler {
    virtual void OnMouse(Window* window, int x, int y, DWORD keys) = 0;
    static LRESULT Dispatch(MouseHandler* d, Window* w, Message* m);
};
struct MouseUpHandler {
    virtual void OnMouseUp(Window* window, int x, int y, DWORD keys) = 0;
    static LRESULT Dispatch(MouseUpHandler* d, Window* w, Message* m);
};
struct MouseLeftClickHandler {
    virtual void OnLeftClick(Window* window, bool doubleClick, int x, int y, DWORD keys) = 0;
    static LRESULT Dispatch(MouseLeftClickHandler* d, Window* w, Message* m);
};
struct MouseRightClickHandler {
    virtual void OnRightClick(Window* window, bool doubleClick, int x, int y, DWORD keys) = 0;
    static LRESULT Dispatch(MouseRightClickHandler* d, Window* w, Message* m);
};
struct WheelHandler {
    virtual void OnWheel(Window* window, int x, int y, int delta, UINT keys) = 0;
    static LRESULT Dispatch(WheelHandler* d, Window* w, Message* m);
};
struct HitTestHandler {
    virtual LRESULT OnHitTest(Window* window, int x, int y) = 0;
    static LRESULT Dispatch(HitTestHandler* d, Window* w, Message* m);
};
struct DlgCodeHandler {
    virtual LRESULT OnGetDlgCode(Window* window, Message* message) = 0;
    static LRESULT Dispatch(DlgCodeHandler* d, Window* w, Message* m);
};
struct SetCursorHandler {
    virtual bool OnSetCursor(Window* window, WPARAM wParam, UINT hitTest, UINT mouseMessage) = 0;
    static LRESULT Dispatch(SetCursorHandler* d, Window* w, Message* m);
};
struct CaptureChangedHandler {
    virtual void OnCaptureChanged(Window* window, LPARAM gaining) = 0;
    static LRESULT Dispatch(CaptureChangedHandler* d, Window* w, Message* m);
};
struct TimerHandler {
    virtual void OnTimer(Window* window, UINT_PTR id) = 0;
    static LRESULT Dispatch(TimerHandler* d, Window* w, Message* m);
};
struct PassThroughHandler {
    virtual void OnMessage(Window* window, Message* message) = 0;
    static LRESULT Dispatch(PassThroughHandler* d, Window* w, Message* m);
};

} // namespace KVW
