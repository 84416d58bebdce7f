// Window classes, window objects and their relations, longs, text, show,
// enable, move and focus; the default window procedure.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/ui/UiInternal.h"

namespace Ui::Detail {

namespace {

// Keeps the process's windows and classes in one registry and carries out creation, changes and
// destruction on it. Calls read or change a WindowObject under the shared lock, let the lock go,
// and then run the window procedure, the hooks or the backend, because those call back into the
// functions here. A window is linked before its hook and first messages run, so its handle works
// inside them; IsWindow is asked again afterwards because a handler may have destroyed it. Focus
// is kept per thread, while key states and the backend pointer are process-wide atomics outside
// the lock.
struct Registry {
    std::unordered_map<HWND, WindowRef> windows;
    std::vector<HWND> topLevel; // creation order
    std::vector<std::shared_ptr<WindowClass>> classes;
    // Handles are counter values, not addresses. The counter goes up by 4 for each window linked
    // (0x10010, 0x10014 and so on), so a stale handle is not found again as some later window.
    uintptr_t nextHandle = 0x10010;
    // The twelve system classes take 0xC000 to 0xC00B, so the first class a program registers gets
    // 0xC00C.
    ATOM nextAtom = 0xC000;
    bool systemClassesMade = false;
};

// Made on first use and deliberately not deleted, so it stays usable while static objects are
// destroyed at exit. Callers hold Lock() while they touch the contents.
Registry& Reg()
{
    static auto* r = new Registry;
    return *r;
}

// A WNDPROC has no room for the control kind, so the kind is a template argument and each system
// control class gets its own function. The backend is looked up on each message rather than stored
// with the class.
template <SystemClass K>
LRESULT SystemClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return CurrentUiBackend().ControlMessage(K, hwnd, msg, wParam, lParam);
}

void AddSystemClass(const char16_t* name, SystemClass kind, WNDPROC proc, int wndExtra)
{
    auto c = std::make_shared<WindowClass>();
    c->name = name;
    c->atom = Reg().nextAtom++;
    c->proc = proc;
    c->wndExtra = wndExtra;
    c->system = kind;
    Reg().classes.push_back(std::move(c));
}

// Under the lock.
void MakeSystemClasses()
{
    Registry& r = Reg();
    if (r.systemClassesMade)
        return;
    // Controls get one pointer-sized slot, reached with index 0 of the window long calls.
    constexpr int controlExtra = static_cast<int>(sizeof(LONG_PTR));
    // Dialogs go to the dialog manager and not through the backend. Their extra bytes must hold
    // the three DWLP_ values, hence the larger size.
    AddSystemClass(u"#32770", SystemClass::Dialog, &DefDlgProcW, DLGWINDOWEXTRA);
    AddSystemClass(u"Button", SystemClass::Button, &SystemClassProc<SystemClass::Button>, controlExtra);
    AddSystemClass(u"Edit", SystemClass::Edit, &SystemClassProc<SystemClass::Edit>, controlExtra);
    AddSystemClass(u"Static", SystemClass::Static, &SystemClassProc<SystemClass::Static>, controlExtra);
    AddSystemClass(u"ListBox", SystemClass::ListBox, &SystemClassProc<SystemClass::ListBox>, controlExtra);
    AddSystemClass(u"ComboBox", SystemClass::ComboBox, &SystemClassProc<SystemClass::ComboBox>, controlExtra);
    AddSystemClass(u"msctls_trackbar32", SystemClass::Trackbar, &SystemClassProc<SystemClass::Trackbar>,
                   controlExtra);
    AddSystemClass(u"msctls_updown32", SystemClass::UpDown, &SystemClassProc<SystemClass::UpDown>, controlExtra);
    AddSystemClass(u"msctls_progress32", SystemClass::Progress, &SystemClassProc<SystemClass::Progress>,
                   controlExtra);
    AddSystemClass(u"SysTabControl32", SystemClass::Tab, &SystemClassProc<SystemClass::Tab>, controlExtra);
    AddSystemClass(u"SysListView32", SystemClass::ListView, &SystemClassProc<SystemClass::ListView>, controlExtra);
    AddSystemClass(u"SysTreeView32", SystemClass::TreeView, &SystemClassProc<SystemClass::TreeView>, controlExtra);
    r.systemClassesMade = true;
}

// Under the lock.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name)
{
    // The system classes are made by the first lookup, and registering a class looks its name up
    // first, so a program cannot take one of their names.
    MakeSystemClasses();
    if (!name)
        return nullptr;
    for (auto& c : Reg().classes) {
        // A name may be an atom packed into the pointer, which must be compared as a number and
        // not dereferenced: MAKEINTATOM(0xC001) finds "Button".
        if (IS_INTRESOURCE(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                                 : SameClassName(c->name, name))
            return c;
    }
    return nullptr;
}

// Folds ASCII letters alone: 'B' becomes 'b', while an accented capital stays as it is and has to
// match exactly.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The focus window of this thread. It may briefly name a window that is gone, which is why
// GetFocus checks it before handing it out.
thread_local HWND t_focus = nullptr;
std::atomic<bool> g_keys[256];

NullUiBackend g_nullBackend;
// Points at the null backend from the start and is not set to null later, so CurrentUiBackend can
// dereference it unchecked.
std::atomic<UiBackend*> g_backend{&g_nullBackend};

// Under the lock: removes a window from every list. Its memory lives on
// while references to it remain.
void UnlinkLocked(HWND hwnd)
{
    Registry& r = Reg();
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end())
        return;
    // This reference keeps the object alive after the map entry, possibly its last owner, is
    // erased; the style, parent and class are still needed below.
    WindowRef w = it->second;
    r.windows.erase(it);
    // WS_CHILD tells which list holds the handle. This works because SetStyle keeps that bit as it
    // was at creation.
    if (w->style & WS_CHILD) {
        if (WindowObject* p = FindLocked(w->parent))
            std::erase(p->children, hwnd);
    } else {
        std::erase(r.topLevel, hwnd);
    }
    w->cls->windows--;
}

void Unlink(HWND hwnd)
{
    std::lock_guard lock(Lock());
    UnlinkLocked(hwnd);
}

// Returns a copy, because the callers run window procedures while looping and those may change the
// real list.
std::vector<HWND> ChildrenOf(HWND hwnd)
{
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    return w ? w->children : std::vector<HWND>{};
}

// Marks the whole subtree before any destroy message goes out. From then on DestroyWindow on one
// of these windows returns at once and CreateWindowExW refuses them as a parent. The stack of
// handles replaces recursion, so the lock is taken once.
void MarkDestroying(HWND hwnd)
{
    std::lock_guard lock(Lock());
    std::vector<HWND> todo{hwnd};
    while (!todo.empty()) {
        WindowObject* w = FindLocked(todo.back());
        todo.pop_back();
        if (!w)
            continue;
        w->state = WindowState::Destroying;
        todo.insert(todo.end(), w->children.begin(), w->children.end());
    }
}

// WM_DESTROY to the window, then to its children, parents first.
void SendDestroyMessages(HWND hwnd)
{
    if (WindowRef w = Find(hwnd)) {
        CallProc(w, WM_DESTROY, 0, 0);
        for (HWND child : ChildrenOf(hwnd))
            SendDestroyMessages(child);
    }
}

// Children first; WM_NCDESTROY is each window's last message.
void FreeWindow(HWND hwnd)
{
    WindowRef w = Find(hwnd);
    if (!w)
        return;
    // Each level frees its children before its own last message, so a parent's WM_NCDESTROY finds
    // them already unlinked.
    for (HWND child : ChildrenOf(hwnd))
        FreeWindow(child);
    KillWindowTimers(hwnd);
    // The window is still registered here, so its procedure can use the handle and its longs one
    // last time.
    CallProc(w, WM_NCDESTROY, 0, 0);
    bool peer;
    {
        std::lock_guard lock(Lock());
        UnlinkLocked(hwnd);
        peer = w->peer;
        // Clearing the flag while the lock is held ties one DestroyPeer to each successful
        // CreatePeer.
        w->peer = false;
    }
    if (peer)
        CurrentUiBackend().DestroyPeer(hwnd);
}

// Width goes in the low word and height in the high word, each cut to 16 bits: 300 by 200 gives
// 0x00C8012C.
LPARAM SizeParam(const RECT& r)
{
    return MAKELPARAM(static_cast<WORD>(r.right - r.left), static_cast<WORD>(r.bottom - r.top));
}

// Negative coordinates survive the packing: a left of -5 becomes 0xFFFB, which GET_X_LPARAM reads
// back as -5.
LPARAM PosParam(const RECT& r) { return MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top)); }

// Records a new rectangle and sends WM_MOVE and WM_SIZE as they apply.
void ApplyRect(const WindowRef& w, RECT rect, bool toBackend, bool repaint)
{
    RECT old;
    {
        std::lock_guard lock(Lock());
        // The old rectangle is taken in the same locked step that stores the new one, as the
        // comparisons below decide which messages are due.
        old = w->rect;
        w->rect = rect;
    }
    // The peer moves before the messages go out, so handlers find it in place. Reports from the
    // toolkit pass toBackend as false, as the peer is already there.
    if (toBackend && w->peer)
        CurrentUiBackend().MovePeer(w->hwnd, rect, repaint);
    // Position and size are compared apart. Going from {0,0,100,50} to {10,0,110,50} sends WM_MOVE
    // alone, since the width stays 100.
    if (old.left != rect.left || old.top != rect.top)
        CallProc(w, WM_MOVE, 0, PosParam(rect));
    if (old.right - old.left != rect.right - rect.left || old.bottom - old.top != rect.bottom - rect.top)
        CallProc(w, WM_SIZE, SIZE_RESTORED, SizeParam(rect));
}

// Screen position of the window's client origin; under the lock.
POINT OriginLocked(WindowObject* w)
{
    // Adds up the offsets until it has passed a top-level window, whose rectangle is already in
    // screen coordinates. A child at (5,5) in a parent at (10,20) of a window at (100,100) has its
    // origin at (115,125).
    POINT p{0, 0};
    while (w) {
        p.x += w->rect.left;
        p.y += w->rect.top;
        w = (w->style & WS_CHILD) ? FindLocked(w->parent) : nullptr;
    }
    return p;
}

// The FALSE result doubles as the 0 that the window long calls return on failure.
BOOL InvalidHandle()
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

BOOL OutOfMemory()
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

} // namespace

// The mutex is not recursive. Code that holds it must use the functions ending in Locked; calling
// Find, IsWindow or IsChild there would lock it a second time on the same thread.
std::mutex& Lock()
{
    static auto* m = new std::mutex;
    return *m;
}

// The raw pointer is good just as long as the lock is held, because another thread may unlink the
// window and free the object afterwards.
WindowObject* FindLocked(HWND hwnd)
{
    auto& windows = Reg().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

// The reference returned keeps the object's memory alive, not the window. After running a
// procedure, ask IsWindow whether the window still exists.
WindowRef Find(HWND hwnd)
{
    {
        std::lock_guard lock(Lock());
        auto& windows = Reg().windows;
        auto it = windows.find(hwnd);
        if (it != windows.end())
            return it->second;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

WindowRef FindOwn(HWND hwnd)
{
    WindowRef w = Find(hwnd);
    if (w && w->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return nullptr;
    }
    return w;
}

LRESULT CallProc(const WindowRef& w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc;
    {
        std::lock_guard lock(Lock());
        // The procedure is read afresh for each message, so a subclass set through GWLP_WNDPROC
        // takes effect with the next one. The call itself runs unlocked because procedures call
        // back into this code.
        proc = w->proc;
    }
    return proc ? proc(w->hwnd, msg, wParam, lParam) : 0;
}

// The tracking limits a top-level window gives for itself (WM_GETMINMAXINFO);
// child windows have none.
bool TrackLimits(const WindowRef& w, POINT* minimum, POINT* maximum)
{
    {
        std::lock_guard lock(Lock());
        if (w->style & WS_CHILD)
            return false;
    }
    MINMAXINFO mmi{};
    // A procedure that ignores the message leaves these values, so the limits are then 0 to 32767
    // in both directions.
    mmi.ptMaxTrackSize = POINT{0x7FFF, 0x7FFF};
    mmi.ptMaxSize = mmi.ptMaxTrackSize;
    // The answer is put right below: a minimum under 0 becomes 0, and a maximum under the minimum
    // is raised to it. A minimum of 200 with a maximum of 100 gives 200 to 200, which keeps the
    // range valid for std::clamp.
    CallProc(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    *minimum = POINT{std::max<LONG>(mmi.ptMinTrackSize.x, 0), std::max<LONG>(mmi.ptMinTrackSize.y, 0)};
    *maximum = POINT{std::max(mmi.ptMaxTrackSize.x, minimum->x), std::max(mmi.ptMaxTrackSize.y, minimum->y)};
    return true;
}

bool SameClassName(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    // The test for the terminator comes first, so b is not read past its end when it is the
    // shorter name. When a runs out, b must end as well: "Edit" does not match "EditX".
    for (; i < a.size(); ++i)
        if (b[i] == 0 || Fold(a[i]) != Fold(b[i]))
            return false;
    return b[i] == 0;
}

std::u16string ToString(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

void DropFocusWithin(HWND hwnd)
{
    // Unlike SetFocus, this asks no hook and sends no WM_KILLFOCUS. It must run while the subtree
    // is still linked, because IsChild climbs the parent chain.
    HWND f = t_focus;
    if (!f)
        return;
    if (f == hwnd || IsChild(hwnd, f)) {
        t_focus = nullptr;
        CurrentUiBackend().FocusPeer(nullptr);
    }
}

} // namespace Ui::Detail

using namespace Ui::Detail;

namespace Ui {

void SetUiBackend(UiBackend* backend) { g_backend.store(backend ? backend : &g_nullBackend); }

UiBackend& CurrentUiBackend() { return *g_backend.load(); }

SystemClass SystemClassOf(HWND hwnd)
{
    WindowRef w = Find(hwnd);
    // None stands both for a program's own class and for a handle that is not a window; in the
    // second case Find has set the last error.
    return w ? w->cls->system : SystemClass::None;
}

void PeerGeometryChanged(HWND hwnd, const RECT& rect)
{
    // The rectangle is taken as reported, without the clamping MoveWindow does. A call from a
    // thread that does not own the window changes nothing.
    if (WindowRef w = FindOwn(hwnd))
        ApplyRect(w, rect, false, false);
}

void SetKeyState(int virtualKey, bool down)
{
    // Codes outside the table are dropped, matching GetKeyState, which reports them as up.
    if (virtualKey >= 0 && virtualKey < 256)
        g_keys[virtualKey].store(down);
}

WCHAR NullUiBackend::KeyChar(const MSG& m)
{
    const WPARAM vk = m.wParam;
    switch (vk) {
    case VK_RETURN: return u'\r';
    case VK_ESCAPE: return 0x1B;
    case VK_TAB: return u'\t';
    case VK_BACK: return 0x08;
    case VK_SPACE: return u' ';
    default: break;
    }
    if (vk >= '0' && vk <= '9')
        return static_cast<WCHAR>(vk);
    // Letter key codes are the capitals, so 'A' (0x41) yields 'a' (0x61). Shift is not looked at.
    if (vk >= 'A' && vk <= 'Z')
        return static_cast<WCHAR>(vk - 'A' + 'a');
    return 0;
}

LRESULT NullUiBackend::ControlMessage(SystemClass kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefaultControlProc(kind, hwnd, msg, wParam, lParam);
}

} // namespace Ui

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    // The product is formed in 64 bits, where two 32-bit factors cannot overflow.
    int64_t p = static_cast<int64_t>(number) * numerator;
    const bool negative = (p < 0) != (denominator < 0);
    const int64_t a = p < 0 ? -p : p;
    // The denominator is widened before it is negated, because the smallest int has no positive
    // counterpart in 32 bits.
    const int64_t d = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
    // Rounding works on magnitudes and the sign is put back after it: 7 * 3 / 2 is (21 + 1) / 2 =
    // 11, and -7 * 3 / 2 gives -11.
    const int64_t q = (a + d / 2) / d; // halves round away from zero
    const int64_t r = negative ? -q : q;
    // A true result of -1 looks the same as this failure, so callers cannot tell the two apart by
    // the value.
    if (r > INT32_MAX || r < INT32_MIN)
        return -1;
    return static_cast<int>(r);
}

// ---- Classes ----

ATOM RegisterClassExW(const WNDCLASSEXW* wc)
{
    // The name must be a real, non-empty string, since atoms are handed out here and not chosen by
    // the caller. Extra bytes may be 0 to 40000.
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpfnWndProc || !wc->lpszClassName ||
        IS_INTRESOURCE(wc->lpszClassName) || wc->lpszClassName[0] == 0 || wc->cbWndExtra < 0 ||
        wc->cbClsExtra < 0 || wc->cbWndExtra > 40000 || wc->cbClsExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        std::lock_guard lock(Lock());
        // The check and the insertion share one lock, so two threads cannot both register a name.
        // The instance plays no part: names are unique in the whole process, ignoring ASCII case.
        if (FindClassLocked(wc->lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        // Atom 0xFFFE is the last one given out. Going further would wrap the counter to 0, which
        // means failure to callers.
        if (Reg().nextAtom == 0xFFFF) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        auto c = std::make_shared<WindowClass>();
        c->name = wc->lpszClassName;
        c->style = wc->style;
        c->proc = wc->lpfnWndProc;
        c->clsExtra = wc->cbClsExtra;
        c->wndExtra = wc->cbWndExtra;
        c->instance = wc->hInstance;
        c->icon = wc->hIcon;
        c->iconSmall = wc->hIconSm;
        c->cursor = wc->hCursor;
        c->background = wc->hbrBackground;
        Reg().classes.push_back(c);
        // The atom is drawn after the insertion, so an allocation failure there uses none up.
        c->atom = Reg().nextAtom++;
        return c->atom;
    } catch (const std::bad_alloc&) {
        return static_cast<ATOM>(OutOfMemory());
    }
}

ATOM RegisterClassW(const WNDCLASSW* wc)
{
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The wider structure adds a small icon, passed as null. The menu name is carried along, but
    // RegisterClassExW does not store it.
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,         wc->lpfnWndProc,  wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,     wc->hIcon,        wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName,  wc->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* out)
{
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(Lock());
    // The instance argument is ignored. The class name handed out points into the class record,
    // which stays valid because classes are not removed from the registry.
    std::shared_ptr<WindowClass> c = FindClassLocked(className);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *out = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style,      c->proc,       c->clsExtra,
                       c->wndExtra,         c->instance,   c->icon,       c->cursor,
                       c->background,       nullptr,       c->name.c_str(), c->iconSmall};
    // The atom serves as the TRUE value; it is nonzero for a registered class.
    return static_cast<BOOL>(c->atom);
}

// ---- Creation and destruction ----

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    // Creation sends messages, so the thread needs its queue before anything else happens.
    if (!Win::EnsureMessageQueue())
        return nullptr;
    const DWORD self = GetCurrentThreadId();
    const bool child = (style & WS_CHILD) != 0;
    // CW_USEDEFAULT in x also overrides y: x = CW_USEDEFAULT with y = 50 places the window at
    // (0,0). Width governs height in the same way.
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (width == CW_USEDEFAULT)
        width = height = 0;
    width = std::max(width, 0);
    height = std::max(height, 0);
    WindowRef w;
    HWND hwnd;
    try {
        std::lock_guard lock(Lock());
        std::shared_ptr<WindowClass> cls = FindClassLocked(className);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        HWND owner = nullptr;
        if (child) {
            WindowObject* p = parent ? FindLocked(parent) : nullptr;
            // A parent that is being destroyed is refused, since its teardown is already under
            // way. The error tells a missing parent from an invalid one.
            if (!p || p->state == WindowState::Destroying) {
                SetLastError(parent ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            if (p->thread != self) {
                SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
                return nullptr;
            }
        } else {
            // For a child the menu argument is its control identifier, so it is an error for
            // top-level windows alone.
            if (menu) {
                SetLastError(ERROR_NOT_SUPPORTED); // windows here have no menu bars
                return nullptr;
            }
            if (parent) {
                WindowObject* o = FindLocked(parent);
                // An owner must be top-level, so a child passed as parent is replaced by the
                // window at the root above it: a button stands for its dialog.
                while (o && (o->style & WS_CHILD))
                    o = FindLocked(o->parent);
                if (!o) {
                    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                    return nullptr;
                }
                owner = o->hwnd;
            }
        }
        w = std::make_shared<WindowObject>();
        Registry& r = Reg();
        hwnd = reinterpret_cast<HWND>(r.nextHandle);
        w->hwnd = hwnd;
        w->thread = self;
        w->cls = cls;
        w->proc = cls->proc;
        // WS_VISIBLE is held back until the end. If it were set now, the closing ShowWindow would
        // see no change and neither send WM_SHOWWINDOW nor show the peer.
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        w->id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
        w->instance = instance;
        w->parent = child ? parent : nullptr;
        w->owner = owner;
        w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
        w->rect = RECT{x, y, x + width, y + height};
        if (cls->system == Ui::SystemClass::Dialog) {
            w->dialog = std::make_unique<DialogState>();
            // This runs with the lock held, so InitDialogState must not take it.
            InitDialogState(*w->dialog);
        }
        // Reserve first so that linking cannot fail half-way.
        r.windows.reserve(r.windows.size() + 1);
        if (child)
            FindLocked(parent)->children.reserve(FindLocked(parent)->children.size() + 1);
        else
            r.topLevel.reserve(r.topLevel.size() + 1);
        // emplace still allocates its node and may throw, so it comes before the push_back calls,
        // which have their room reserved. On failure no list has been touched.
        r.windows.emplace(hwnd, w);
        if (child)
            FindLocked(parent)->children.push_back(hwnd);
        else
            r.topLevel.push_back(hwnd);
        r.nextHandle += 4;
        cls->windows++;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    CBT_CREATEWNDW cbt{&cs, nullptr};
    // The hook sees a window that is registered but has had no message from here and has no peer,
    // so a refusal needs no more than Unlink.
    if (CallCbtHooks(HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&cbt)) != 0) {
        Unlink(hwnd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    {
        std::lock_guard lock(Lock());
        // The hook may have changed the position and size in cs. They are taken over before the
        // peer is made, with negative sizes raised to 0 again.
        w->rect = RECT{cs.x, cs.y, cs.x + std::max(cs.cx, 0), cs.y + std::max(cs.cy, 0)};
    }
    if (!IsWindow(hwnd))
        return nullptr; // the hook destroyed it

    try {
        Ui::PeerDescription peer{hwnd,        w->parent, w->owner, w->cls->system, w->cls->name.c_str(),
                                 w->style,    exStyle,   w->rect,  windowName && !IS_INTRESOURCE(windowName)
                                                                       ? windowName
                                                                       : u"",
                                 nullptr,     0};
        // Holds a copy of the font name, because peer.fontFace points into it during CreatePeer,
        // when the lock is no longer held.
        std::u16string face;
        {
            std::lock_guard lock(Lock());
            // A dialog brings its own font and another window takes that of its direct parent, if
            // this is a dialog. Otherwise fontFace stays null.
            WindowObject* font = w->dialog ? w.get() : FindLocked(w->parent);
            if (font && font->dialog && !font->dialog->fontFace.empty()) {
                face = font->dialog->fontFace;
                peer.fontPoints = font->dialog->fontPoints;
            }
        }
        if (!face.empty())
            peer.fontFace = face.c_str();
        if (!Ui::CurrentUiBackend().CreatePeer(peer)) {
            // The backend's error is saved before Unlink and set again after it. A backend that
            // gave no reason is reported as out of memory.
            const DWORD error = GetLastError();
            Unlink(hwnd);
            SetLastError(error ? error : ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        Unlink(hwnd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // From here on a failure must go through FreeWindow, which destroys the peer; the exits above
    // only had to unlink.
    w->peer = true;

    if (!child) {
        MINMAXINFO mmi{};
        mmi.ptMaxTrackSize = POINT{0x7FFF, 0x7FFF};
        mmi.ptMaxSize = mmi.ptMaxTrackSize;
        // A top-level window gets this before WM_NCCREATE, so its procedure must cope before it
        // has set up any state of its own. The answer is not kept; ShowWindow and MoveWindow ask
        // again.
        CallProc(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    }
    // DefWindowProcW records the window text on this message, so a procedure that answers it alone
    // starts with empty text. On refusal the window gets WM_NCDESTROY but no WM_DESTROY, because
    // WM_CREATE has not run.
    if (!CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        if (IsWindow(hwnd)) {
            MarkDestroying(hwnd);
            FreeWindow(hwnd);
        }
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;
    // The procedure works on a copy, so it cannot change the recorded rectangle.
    RECT client = w->rect;
    CallProc(w, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
    // At this point a refusal takes the full DestroyWindow path, so the procedure sees both
    // WM_DESTROY and WM_NCDESTROY.
    if (CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;
    {
        std::lock_guard lock(Lock());
        if (w->state == WindowState::Creating)
            w->state = WindowState::Alive;
    }
    // Both messages go out whatever the values are, unlike in ApplyRect, so a procedure can do its
    // first layout here.
    CallProc(w, WM_SIZE, SIZE_RESTORED, SizeParam(w->rect));
    CallProc(w, WM_MOVE, 0, PosParam(w->rect));
    if (child && !(exStyle & WS_EX_NOPARENTNOTIFY) && IsWindow(parent))
        SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, LOWORD(static_cast<uintptr_t>(w->id))),
                     reinterpret_cast<LPARAM>(hwnd));
    // The caller's style is tested, because the recorded one has had WS_VISIBLE removed.
    if ((style & WS_VISIBLE) && IsWindow(hwnd))
        ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd)
{
    WindowRef w = Find(hwnd);
    if (!w)
        return FALSE;
    if (w->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        std::lock_guard lock(Lock());
        // A handler that destroys its own window again during teardown ends here, which keeps the
        // messages from being sent twice.
        if (w->state == WindowState::Destroying)
            return TRUE; // already on its way
    }
    // The hook is asked before anything has changed, so a refusal leaves the window as it was.
    if (CallCbtHooks(HCBT_DESTROYWND, reinterpret_cast<WPARAM>(hwnd), 0) != 0)
        return FALSE;

    // Owned windows go first.
    std::vector<HWND> owned;
    try {
        // The owned windows are gathered first and destroyed without the lock, since DestroyWindow
        // takes the lock itself and edits the list walked here.
        std::lock_guard lock(Lock());
        for (HWND t : Reg().topLevel)
            if (WindowObject* o = FindLocked(t); o && o->owner == hwnd)
                owned.push_back(t);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    for (HWND o : owned)
        DestroyWindow(o);
    // Destroying an owned window runs its handlers, and one of them may have destroyed this window
    // too.
    if (!IsWindow(hwnd))
        return TRUE;

    MarkDestroying(hwnd);
    bool wasVisible;
    {
        std::lock_guard lock(Lock());
        wasVisible = (w->style & WS_VISIBLE) != 0;
        // The bit is cleared directly, without WM_SHOWWINDOW, and the peer is hidden before its
        // children are taken down.
        w->style &= ~WS_VISIBLE;
    }
    if (wasVisible && w->peer)
        Ui::CurrentUiBackend().ShowPeer(hwnd, false);
    if ((w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY) && IsWindow(w->parent))
        SendMessageW(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, LOWORD(static_cast<uintptr_t>(w->id))),
                     reinterpret_cast<LPARAM>(hwnd));
    // The focus goes before WM_DESTROY, so handlers that ask GetFocus no longer find a window of
    // this subtree.
    DropFocusWithin(hwnd);
    // Two passes over the tree: for a dialog D with a button B the order is WM_DESTROY to D,
    // WM_DESTROY to B, WM_NCDESTROY to B, WM_NCDESTROY to D. Every handle of the tree still works
    // during the first pass.
    SendDestroyMessages(hwnd);
    FreeWindow(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    std::lock_guard lock(Lock());
    return FindLocked(hwnd) ? TRUE : FALSE;
}

// True at any depth, but a window is not its own child. The climb stops at a top-level window, so
// owned windows do not count.
BOOL IsChild(HWND parent, HWND hwnd)
{
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    while (w && (w->style & WS_CHILD)) {
        if (w->parent == parent)
            return TRUE;
        w = FindLocked(w->parent);
    }
    return FALSE;
}

HWND GetParent(HWND hwnd)
{
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->style & WS_CHILD)
        return w->parent;
    // An overlapped window reports no parent even when it has an owner; GetWindow with GW_OWNER
    // does return it.
    return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND GetAncestor(HWND hwnd, UINT flags)
{
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    switch (flags) {
    case GA_PARENT:
        return (w->style & WS_CHILD) ? w->parent : nullptr;
    case GA_ROOT:
    case GA_ROOTOWNER:
        while (w->style & WS_CHILD)
            w = FindLocked(w->parent);
        // From the root the walk goes on through the owners until one is null or no longer a
        // window.
        if (flags == GA_ROOTOWNER)
            while (WindowObject* o = FindLocked(w->owner))
                w = o;
        return w->hwnd;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetWindow(HWND hwnd, UINT cmd)
{
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (cmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER)
        return (w->style & WS_CHILD) ? nullptr : w->owner;
    // Siblings are kept in creation order, so first, last, next and previous follow that order and
    // not the stacking on the screen. With children A, B, C, the next of B is C and the next of C
    // is null.
    const std::vector<HWND>* siblings = &Reg().topLevel;
    if (w->style & WS_CHILD) {
        WindowObject* p = FindLocked(w->parent);
        if (!p)
            return nullptr;
        siblings = &p->children;
    }
    auto it = std::find(siblings->begin(), siblings->end(), hwnd);
    switch (cmd) {
    case GW_HWNDFIRST: return siblings->empty() ? nullptr : siblings->front();
    case GW_HWNDLAST: return siblings->empty() ? nullptr : siblings->back();
    case GW_HWNDNEXT: return (it == siblings->end() || it + 1 == siblings->end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return (it == siblings->end() || it == siblings->begin()) ? nullptr : *(it - 1);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId)
{
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Handles found in the registry belong to this process, so its own identifier is the answer.
    if (processId)
        *processId = GetCurrentProcessId();
    return w->thread;
}

// ---- Longs ----

namespace {

bool ExtraRange(const WindowObject* w, int index, size_t bytes)
{
    // The index is checked against the size before the subtraction, which therefore cannot wrap.
    // With 8 extra bytes an 8-byte value fits at index 0, while index 4 leaves 4 bytes and is
    // refused.
    return index >= 0 && static_cast<size_t>(index) <= w->extra.size() &&
           w->extra.size() - static_cast<size_t>(index) >= bytes;
}

LONG_PTR InvalidIndex()
{
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

} // namespace

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w)
        return InvalidHandle();
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWLP_ID: return w->id;
    // The style passes through the signed LONG, so one with WS_POPUP comes back negative,
    // sign-extended to the wider type.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA: return w->userData;
    default:
        if (!ExtraRange(w, index, sizeof(LONG_PTR)))
            return InvalidIndex();
        LONG_PTR v;
        // Copied byte by byte because the index need not be aligned for a LONG_PTR.
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
    }
}

namespace {

LONG_PTR SetStyle(HWND hwnd, int index, DWORD value)
{
    WindowRef w = Find(hwnd);
    if (!w)
        return 0;
    STYLESTRUCT ss;
    {
        std::lock_guard lock(Lock());
        ss.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
    }
    ss.styleNew = value;
    // Procedures run on the owner's thread alone, so a change made from another thread is recorded
    // without messages and without telling the backend.
    const bool own = w->thread == GetCurrentThreadId();
    // The procedure may alter styleNew in its answer; what is stored below is that value and not
    // the caller's.
    if (own)
        CallProc(w, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    DWORD style, exStyle;
    {
        std::lock_guard lock(Lock());
        // The caller's values for the two kept bits are ignored: a visible child with 0x50000000
        // that is given 0x00010000 ends up with 0x50010000.
        if (index == GWL_STYLE) {
            // Visibility changes go through ShowWindow, the tree shape never changes.
            w->style = (ss.styleNew & ~(WS_VISIBLE | WS_CHILD)) | (w->style & (WS_VISIBLE | WS_CHILD));
        } else {
            w->exStyle = ss.styleNew;
        }
        style = w->style;
        exStyle = w->exStyle;
    }
    if (own) {
        if (w->peer)
            Ui::CurrentUiBackend().SetPeerStyle(hwnd, style, exStyle);
        CallProc(w, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    }
    return static_cast<LONG_PTR>(static_cast<LONG>(ss.styleOld));
}

} // namespace

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    // Styles branch off before the lock is taken, because SetStyle sends messages. The other longs
    // are swapped silently under the lock.
    if (index == GWL_STYLE || index == GWL_EXSTYLE)
        return SetStyle(hwnd, index, static_cast<DWORD>(value));
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w)
        return InvalidHandle();
    LONG_PTR old;
    switch (index) {
    case GWLP_WNDPROC:
        if (!value) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The old procedure is returned so that a subclass can pass messages on to it through
        // CallWindowProcW.
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
    case GWLP_HWNDPARENT: {
        // Only the owner of a top-level window can change; reparenting a
        // child this way is not offered.
        HWND owner = reinterpret_cast<HWND>(value);
        // The new owner must be an existing window other than this one; null clears the owner.
        if ((w->style & WS_CHILD) || (owner && (!FindLocked(owner) || owner == hwnd))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = owner;
        return old;
    }
    case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
    case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        return old;
    default:
        // Unknown negative indexes also end here, because ExtraRange refuses anything below 0.
        if (!ExtraRange(w, index, sizeof(LONG_PTR)))
            return InvalidIndex();
        std::memcpy(&old, w->extra.data() + index, sizeof old);
        std::memcpy(w->extra.data() + index, &value, sizeof value);
        return old;
    }
}

LONG GetWindowLongW(HWND hwnd, int index)
{
    // These three hold pointers, which a 32-bit LONG would cut short, so they are refused instead
    // of truncated.
    if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT)
        return static_cast<LONG>(InvalidIndex());
    if (index < 0)
        return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w)
        return InvalidHandle();
    // Just a LONG is read, so with 8 extra bytes index 4 works here although GetWindowLongPtrW
    // refuses it.
    if (!ExtraRange(w, index, sizeof(LONG)))
        return static_cast<LONG>(InvalidIndex());
    LONG v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
}

// ---- Text ----

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    if (!IsWindow(hwnd))
        return InvalidHandle();
    // Text is changed by message, so a subclass can see or replace it; DefWindowProcW does the
    // storing.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount)
{
    if (!buffer || maxCount <= 0)
        return 0;
    WindowRef w = Find(hwnd);
    if (!w) {
        buffer[0] = 0;
        return 0;
    }
    if (w->thread == GetCurrentThreadId())
        return static_cast<int>(CallProc(w, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                         reinterpret_cast<LPARAM>(buffer)));
    // Another thread's window: its text as recorded, without a message.
    std::lock_guard lock(Lock());
    // The buffer size includes the terminator: "Hello" with maxCount 4 copies "Hel" and returns 3.
    const int count = std::min(static_cast<int>(w->text.size()), maxCount - 1);
    std::copy_n(w->text.data(), count, buffer);
    buffer[count] = 0;
    return count;
}

int GetWindowTextLengthW(HWND hwnd)
{
    WindowRef w = Find(hwnd);
    if (!w)
        return 0;
    if (w->thread == GetCurrentThreadId())
        return static_cast<int>(CallProc(w, WM_GETTEXTLENGTH, 0, 0));
    std::lock_guard lock(Lock());
    return static_cast<int>(w->text.size());
}

// ---- Show, enable, move ----

BOOL ShowWindow(HWND hwnd, int cmd)
{
    WindowRef w = FindOwn(hwnd);
    if (!w)
        return FALSE;
    // Any command other than SW_HIDE counts as showing; the variants are not told apart.
    const bool show = cmd != SW_HIDE;
    bool was;
    {
        std::lock_guard lock(Lock());
        was = (w->style & WS_VISIBLE) != 0;
    }
    if (show != was) {
        // Sent before the style bit changes, so a handler that asks IsWindowVisible still gets the
        // old state.
        CallProc(w, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        {
            std::lock_guard lock(Lock());
            if (show)
                w->style |= WS_VISIBLE;
            else
                w->style &= ~WS_VISIBLE;
        }
        // The toolkit keeps the user's resizing inside the window's own
        // limits, which it learns when the window first shows.
        POINT minimum, maximum;
        if (show && w->peer && TrackLimits(w, &minimum, &maximum))
            Ui::CurrentUiBackend().SetPeerSizeLimits(hwnd, SIZE{minimum.x, minimum.y}, SIZE{maximum.x, maximum.y});
        if (w->peer)
            Ui::CurrentUiBackend().ShowPeer(hwnd, show);
    }
    // The result is the earlier visibility, so FALSE from showing a hidden window is no failure.
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd)
{
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w)
        return FALSE;
    // The window and all its ancestors need the bit; a child of a hidden parent counts as hidden
    // although its own bit is set.
    for (; w; w = (w->style & WS_CHILD) ? FindLocked(w->parent) : nullptr)
        if (!(w->style & WS_VISIBLE))
            return FALSE;
    return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    WindowRef w = FindOwn(hwnd);
    if (!w)
        return FALSE;
    bool wasDisabled;
    {
        std::lock_guard lock(Lock());
        wasDisabled = (w->style & WS_DISABLED) != 0;
    }
    // The state is already as asked, so no message is sent. The negation turns any nonzero enable
    // into a plain bool for the comparison.
    if (wasDisabled == !enable)
        return wasDisabled ? TRUE : FALSE;
    {
        std::lock_guard lock(Lock());
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    if (!enable) {
        // A disabled window must not keep the keyboard, nor may a window inside it. SetFocus is
        // used so that the focused window gets WM_KILLFOCUS.
        HWND f = GetFocus();
        if (f && (f == hwnd || IsChild(hwnd, f)))
            SetFocus(nullptr);
    }
    if (w->peer)
        Ui::CurrentUiBackend().EnablePeer(hwnd, enable != FALSE);
    CallProc(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd)
{
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    // Looks at the window's own bit alone; a disabled parent does not count, unlike in
    // IsWindowVisible.
    return (w && !(w->style & WS_DISABLED)) ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    WindowRef w = FindOwn(hwnd);
    if (!w)
        return FALSE;
    width = std::max(width, 0);
    height = std::max(height, 0);
    // A top-level window is never sized beyond its tracking limits.
    POINT minimum, maximum;
    if (TrackLimits(w, &minimum, &maximum)) {
        // With a minimum width of 200, a request for 150 gives 200. TrackLimits has made sure that
        // the minimum does not exceed the maximum, which std::clamp requires.
        width = std::clamp<int>(width, minimum.x, maximum.x);
        height = std::clamp<int>(height, minimum.y, maximum.y);
    }
    ApplyRect(w, RECT{x, y, x + width, y + height}, true, repaint != FALSE);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w)
        return InvalidHandle();
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w)
        return InvalidHandle();
    // The size is added to the screen origin: a child with {5,5,25,15} in a window at (100,100)
    // gives {105,105,125,115}.
    const POINT o = OriginLocked(w);
    *rect = RECT{o.x, o.y, o.x + w->rect.right - w->rect.left, o.y + w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point)
{
    if (!point)
        return FALSE;
    std::lock_guard lock(Lock());
    WindowObject* w = FindLocked(hwnd);
    if (!w)
        return InvalidHandle();
    const POINT o = OriginLocked(w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD, BOOL menu, DWORD)
{
    if (!rect || menu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE; // no non-client area: the toolkit frames windows outside them
}

// ---- Focus and keys ----

HWND SetFocus(HWND hwnd)
{
    // Null is allowed and takes the focus from all windows of this thread.
    if (hwnd && !FindOwn(hwnd))
        return nullptr;
    const HWND old = t_focus;
    if (old == hwnd)
        return old;
    // Null is returned for a refusal too, so the result alone does not tell it from a thread that
    // had no focus before.
    if (CallCbtHooks(HCBT_SETFOCUS, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(old)) != 0)
        return nullptr;
    if (old && IsWindow(old))
        SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The WM_KILLFOCUS handler may have destroyed the window that was to get the focus.
    if (hwnd && !IsWindow(hwnd))
        return nullptr;
    // The focus is recorded and the peer told before WM_SETFOCUS, so a handler that calls GetFocus
    // or moves the focus on starts from the new state.
    t_focus = hwnd;
    Ui::CurrentUiBackend().FocusPeer(hwnd);
    if (hwnd)
        SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus()
{
    const HWND f = t_focus;
    return (f && IsWindow(f)) ? f : nullptr;
}

SHORT GetKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey >= 256)
        return 0;
    // As a signed SHORT the pressed state is -32768, so callers can test for a negative value or
    // for the high bit.
    return g_keys[virtualKey].load() ? static_cast<SHORT>(0x8000) : 0;
}

// ---- Default procedure ----

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_NCCREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
            try {
                // The text is copied before the lock is taken. The backend needs no call, as it
                // got the text in the peer description.
                std::u16string text = cs->lpszName;
                std::lock_guard lock(Lock());
                if (WindowObject* w = FindLocked(hwnd))
                    w->text = std::move(text);
            } catch (const std::bad_alloc&) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
        }
        return TRUE;
    }
    case WM_SETICON:
    case WM_GETICON: {
        HICON old = nullptr, big = nullptr, small = nullptr;
        {
            std::lock_guard lock(Lock());
            WindowObject* w = FindLocked(hwnd);
            if (!w)
                return 0;
            // Any wParam other than ICON_BIG addresses the small icon.
            HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
            old = slot;
            if (msg == WM_GETICON)
                return reinterpret_cast<LRESULT>(old);
            // Just the handle is stored. The previous one goes back to the caller and is not
            // destroyed here.
            slot = reinterpret_cast<HICON>(lParam);
            big = w->bigIcon;
            small = w->smallIcon;
        }
        Ui::CurrentUiBackend().SetPeerIcons(hwnd, big, small);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_SETTEXT: {
        try {
            std::u16string text = ToString(reinterpret_cast<LPCWSTR>(lParam));
            {
                std::lock_guard lock(Lock());
                WindowObject* w = FindLocked(hwnd);
                if (!w)
                    return InvalidHandle();
                // The local copy stays behind for the backend call, which runs without the lock,
                // when w->text may already be changing again.
                w->text = text;
                // There is no peer yet while the creation hook runs, so the text is recorded and
                // nothing else is due.
                if (!w->peer)
                    return TRUE;
            }
            Ui::CurrentUiBackend().SetPeerText(hwnd, text.c_str());
            return TRUE;
        } catch (const std::bad_alloc&) {
            return OutOfMemory();
        }
    }
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (!buffer || wParam == 0)
            return 0;
        std::lock_guard lock(Lock());
        WindowObject* w = FindLocked(hwnd);
        if (!w) {
            buffer[0] = 0;
            return 0;
        }
        // wParam counts the terminator. Zero was refused above, so the subtraction cannot wrap.
        const size_t count = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
        std::copy_n(w->text.data(), count, buffer);
        buffer[count] = 0;
        return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard lock(Lock());
        WindowObject* w = FindLocked(hwnd);
        return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_NCHITTEST:
        return 1; // HTCLIENT: windows have no non-client area of their own
    case WM_CLOSE:
        // This is the default answer to a close request; a procedure that wants to ask the user
        // first handles WM_CLOSE itself.
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of the command are masked off because the system uses them itself, so
        // 0xF063 still counts as SC_CLOSE. The close goes out as WM_CLOSE, which the procedure can
        // intercept.
        if ((wParam & 0xFFF0) == SC_CLOSE)
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
        return 0;
    default:
        return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The given procedure runs directly on the calling thread, without looking hwnd up.
    return proc(hwnd, msg, wParam, lParam);
}
