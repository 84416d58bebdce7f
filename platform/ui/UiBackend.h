// What the window core asks of the toolkit that shows its windows, and what
// the toolkit tells the core back. The core owns every window's state
// (styles, rectangles, text, relations, focus); a backend keeps one native
// peer per window in step with it and supplies the procedures of the system
// control classes. The core ships NullUiBackend, which has no peers: it runs
// windows and dialogs without a display.
#pragma once

#include "platform/ui/User.h"

namespace Ui {

// The system window classes whose procedures a backend provides.
enum class SystemClass {
    None, // a class the program registered
    Dialog,
    Button,
    Edit,
    Static,
    ListBox,
    ComboBox,
    Trackbar,
    UpDown,
    Progress,
    Tab,
    ListView,
    TreeView,
};

struct PopupItem {
    UINT flags; // MF_*
    UINT_PTR id;
    LPCWSTR text; // never null for a string item
};

struct PeerDescription {
    HWND hwnd;
    HWND parent; // null for a top-level window
    HWND owner;  // top-level windows only
    SystemClass kind;
    LPCWSTR className;
    DWORD style;
    DWORD exStyle;
    RECT rect;      // in the parent's client coordinates, or on the screen for a top-level window
    LPCWSTR text;   // never null
    LPCWSTR fontFace; // the dialog font of dialogs and their controls; null otherwise
    int fontPoints;
};

class UiBackend {
public:
    virtual ~UiBackend() = default;

    // Makes the peer of a new window before the window's first message; false
    // (last error set) refuses the creation.
    virtual bool CreatePeer(const PeerDescription& peer) = 0;
    // After the window's WM_NCDESTROY; children go before their parent.
    virtual void DestroyPeer(HWND hwnd) = 0;
    virtual void MovePeer(HWND hwnd, const RECT& rect, bool repaint) = 0;
    virtual void ShowPeer(HWND hwnd, bool visible) = 0;
    virtual void EnablePeer(HWND hwnd, bool enabled) = 0;
    virtual void SetPeerText(HWND hwnd, LPCWSTR text) = 0;
    virtual void SetPeerStyle(HWND hwnd, DWORD style, DWORD exStyle) = 0;
    // The keyboard focus moved to hwnd (null: to no window of this thread).
    virtual void FocusPeer(HWND hwnd) = 0;
    // WM_SETICON: the window's two icons as they now are (null for none).
    virtual void SetPeerIcons(HWND, HICON /*big*/, HICON /*small*/) {}
    // The smallest and largest client size of a top-level window (its
    // WM_GETMINMAXINFO tracking sizes), before it shows.
    virtual void SetPeerSizeLimits(HWND, const SIZE& /*minimum*/, const SIZE& /*maximum*/) {}

    // The class procedure of a system control class (never SystemClass::None
    // or Dialog). A backend passes what it does not handle itself to
    // Ui::DefaultControlProc.
    virtual LRESULT ControlMessage(SystemClass kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;

    // The character a WM_KEYDOWN produces (TranslateMessage), 0 for none.
    virtual WCHAR KeyChar(const MSG& keyDown) = 0;

    // Shows a popup menu at (x, y) on the screen over owner and returns the
    // command of the item chosen, 0 when it was dismissed. A backend without
    // a display shows nothing: it sets ERROR_NOT_SUPPORTED and returns 0.
    virtual UINT_PTR ShowPopupMenu(const PopupItem* items, int count, int x, int y, HWND owner);
};

// The null backend: no peers; system controls run on Ui::DefaultControlProc;
// keys produce the characters of their own code for Enter, Esc, Tab,
// Backspace, Space, digits and letters (lower case).
class NullUiBackend : public UiBackend {
public:
    bool CreatePeer(const PeerDescription&) override { return true; }
    void DestroyPeer(HWND) override {}
    void MovePeer(HWND, const RECT&, bool) override {}
    void ShowPeer(HWND, bool) override {}
    void EnablePeer(HWND, bool) override {}
    void SetPeerText(HWND, LPCWSTR) override {}
    void SetPeerStyle(HWND, DWORD, DWORD) override {}
    void FocusPeer(HWND) override {}
    LRESULT ControlMessage(SystemClass kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    WCHAR KeyChar(const MSG& keyDown) override;
};

// Installs the backend of the process (null: the null backend). Call it
// before the first window is created; the backend must outlive every window.
void SetUiBackend(UiBackend* backend);
UiBackend& CurrentUiBackend();

// The toolkit-free behaviour of the system controls: dialog codes, check
// states, BM_CLICK (auto check boxes toggle, auto radio buttons check
// themselves and clear their group with BM_SETCHECK, then BN_CLICKED goes to
// the parent), BM_SETSTYLE; everything else goes to DefWindowProcW.
LRESULT DefaultControlProc(SystemClass kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

SystemClass SystemClassOf(HWND hwnd);

// Reports from the toolkit. The user moved or resized a window: the core
// records it and sends WM_MOVE and WM_SIZE as they apply.
void PeerGeometryChanged(HWND hwnd, const RECT& rect);
// A key went down or up (for GetKeyState).
void SetKeyState(int virtualKey, bool down);

// Dialog base units of a font at 96 DPI. Every face is measured as DejaVu
// Sans, the face "MS Shell Dlg" maps to.
SIZE DialogBaseUnits(int points);

// A modal loop that ran inside an enclosing dialog loop's wait (a message box
// opened from a click) may have taken the wake-up of a dialog ended meanwhile;
// when it returns, the enclosing loops look again whether their dialog ended.
void WakeEnclosingModalLoops();

} // namespace Ui
