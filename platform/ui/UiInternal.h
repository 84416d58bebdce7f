// State shared by the files of the window core. One lock guards every
// structure here; it is never held while a window procedure, a hook or the
// backend runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/UiBackend.h"

namespace Ui::Detail {

struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    SystemClass system = SystemClass::None;
    int windows = 0; // live windows of the class
};

enum class WindowState { Creating, Alive, Destroying };

struct DialogState {
    bool ended = false;
    bool modal = false;
    INT_PTR result = 0;
    WORD defId = 0; // 0: none set
    SIZE baseUnits{};
    std::u16string fontFace;
    int fontPoints = 0;
};

struct WindowObject {
    HWND hwnd = nullptr;
    DWORD thread = 0;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::vector<HWND> children; // in creation order (tab order)
    std::vector<BYTE> extra;
    std::u16string text;
    RECT rect{}; // parent client coordinates (screen for top-level windows)
    WindowState state = WindowState::Creating;
    bool peer = false;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    std::unique_ptr<DialogState> dialog;
};

using WindowRef = std::shared_ptr<WindowObject>;

std::mutex& Lock();
// Under the lock.
WindowObject* FindLocked(HWND hwnd);
// Takes the lock; null (last error ERROR_INVALID_WINDOW_HANDLE) when hwnd is
// not a window.
WindowRef Find(HWND hwnd);
// As Find, and the window belongs to the calling thread (else
// ERROR_WINDOW_OF_OTHER_THREAD).
WindowRef FindOwn(HWND hwnd);

// Runs the window's current procedure on the calling thread.
LRESULT CallProc(const WindowRef& w, UINT msg, WPARAM wParam, LPARAM lParam);

// Hooks.
LRESULT CallCbtHooks(int code, WPARAM wParam, LPARAM lParam);

// Timers.
void KillWindowTimers(HWND hwnd);
// A WM_TIMER is being dispatched: false when its timer is gone (the message
// is dropped); otherwise *proc is the timer's procedure.
bool TakeTimerMessage(HWND hwnd, UINT_PTR id, TIMERPROC* proc);

// Dialogs.
// Fills the font and base units of a new dialog window: those of the
// template being created on this thread, else the default dialog font.
void InitDialogState(DialogState& state);

bool SameClassName(const std::u16string& a, const char16_t* b);
std::u16string ToString(LPCWSTR text);

// Ends the calling thread's keyboard focus when it lies in hwnd's subtree.
void DropFocusWithin(HWND hwnd);

} // namespace Ui::Detail
