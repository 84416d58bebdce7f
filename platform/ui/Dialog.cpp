// The dialog manager: dialogs from in-memory templates, the modal loop, the
// dialog keyboard interface and dialog units.
#include <limits>
#include <new>

#include "base/Exceptions.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/UiInternal.h"

using namespace Ui::Detail;

namespace {

// Font of the template whose dialog window this thread is creating.
struct PendingFont {
    bool active = false;
    std::u16string face;
    int points = 0;
};
// Points at a local of CreateFromTemplate, and only around its CreateWindowExW call. It carries
// the font to InitDialogState, which takes no parameter for it; null means no template window is
// being created.
thread_local PendingFont* t_pendingFont = nullptr;

// Modal loops of this thread waiting in GetMessageW: a dialog ended from a
// call served inside that wait must wake its loop.
thread_local int t_modalWaits = 0;

constexpr int kDefaultDialogPoints = 8;

// DejaVu Sans: units per em, Windows ascent and descent, and the advances of
// a..z and A..Z, from which dialog base units follow as on Windows (average
// width of the 52 letters rounded, and the cell height).
constexpr int kUnitsPerEm = 2048;
constexpr int kAscent = 1901;
constexpr int kDescent = 483;
constexpr int kLetterAdvances[52] = {
    1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253, 1300, 1300, 842,
    1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,
    1343, 1141, 1767, 1532, 1612, 1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403};

// Font units to pixels, rounded to nearest: 1255 at an em of 11 gives (13805 + 1024) / 2048 = 7.
int Scale(int units, int em) { return (units * em + kUnitsPerEm / 2) / kUnitsPerEm; }

// Null for an unknown window as well as for one without dialog state. Callers hold Lock() across
// the call and every use of the pointer.
DialogState* StateLocked(HWND hwnd)
{
    WindowObject* w = FindLocked(hwnd);
    return w ? w->dialog.get() : nullptr;
}

// For these messages DefDlgProcW passes on the dialog procedure's own return value, such as the
// brush for WM_CTLCOLORSTATIC. For others a nonzero return only means "handled", and the result is
// taken from DWLP_MSGRESULT.
bool IsMessageReturnedDirectly(UINT msg)
{
    return (msg >= 0x0132 && msg <= WM_CTLCOLORSTATIC) || msg == 0x0039 /* WM_COMPAREITEM */ ||
           msg == 0x002E /* WM_VKEYTOITEM */ || msg == 0x002F /* WM_CHARTOITEM */ ||
           msg == 0x0037 /* WM_QUERYDRAGICON */ || msg == WM_INITDIALOG;
}

// The bits in `need` are required on top of being visible and enabled; 0 asks for nothing more.
bool Focusable(HWND hwnd, DWORD need)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    return (style & WS_VISIBLE) && !(style & WS_DISABLED) && (style & need) == need;
}

std::vector<HWND> Controls(HWND dialog)
{
    std::vector<HWND> out;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

// Horizontal units are quarters of the base width, vertical ones eighths of the base height. Edges
// are rounded, not sizes, so equal widths can differ by a pixel: with a base width of 7, 50 units
// from x = 7 run from 12 to 100 (88 pixels), but from x = 1 they run from 2 to 89 (87).
void MapWithUnits(RECT& r, SIZE base)
{
    r.left = MulDiv(r.left, base.cx, 4);
    r.right = MulDiv(r.right, base.cx, 4);
    r.top = MulDiv(r.top, base.cy, 8);
    r.bottom = MulDiv(r.bottom, base.cy, 8);
}

void SetDefaultId(HWND dialog, WORD id)
{
    WORD old;
    {
        // The lock covers only the exchange of identifiers; the messages below run window
        // procedures and are sent after it is released.
        std::lock_guard lock(Lock());
        DialogState* d = StateLocked(dialog);
        if (!d)
            return;
        old = d->defId;
        d->defId = id;
    }
    if (old == id)
        return;
    // The old button loses its default look before the new one gains it. Each is asked for its
    // dialog code first, because BM_SETSTYLE sent to a check box or another control that is no
    // push button would change what it is.
    if (HWND b = old ? GetDlgItem(dialog, old) : nullptr;
        b && (SendMessageW(b, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
        SendMessageW(b, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    if (HWND b = id ? GetDlgItem(dialog, id) : nullptr;
        b && (SendMessageW(b, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON))
        SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

// Enter: the focused push button, else the default button. Nothing is
// clicked merely because it carries identifier 1.
void PressEnter(HWND dialog, HWND focus, LRESULT code)
{
    HWND button = nullptr;
    // `code` is the focused control's answer to WM_GETDLGCODE, so either flag means that the focus
    // is on a push button, which then wins over the default one.
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
        button = focus;
    } else {
        const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
        if (HIWORD(static_cast<uintptr_t>(def)) == DC_HASDEFID) {
            button = GetDlgItem(dialog, LOWORD(static_cast<uintptr_t>(def)));
        } else {
            // Without a default identifier, a button that was created with the default style still
            // counts; the first one in child order is taken.
            for (HWND c : Controls(dialog))
                if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) {
                    button = c;
                    break;
                }
        }
    }
    // A disabled button swallows Enter: no command is sent, and no other button is tried.
    if (button && IsWindowEnabled(button))
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(button)), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
}

// Creates the dialog hidden, then its controls, then sends WM_INITDIALOG; showing it is left to
// the callers. Null means no dialog is left behind: each failure after the window exists either
// destroys it or follows its destruction by a handler. A dialog ended during WM_INITDIALOG is
// still returned, so callers test Ended.
HWND CreateFromTemplate(HINSTANCE instance, const DLGTEMPLATE* tpl, HWND owner, DLGPROC proc, LPARAM init,
                        bool modal)
{
    Ui::DialogTemplate t;
    try {
        // The call carries no size: the template runs to its last item.
        const size_t bound = std::numeric_limits<size_t>::max() - reinterpret_cast<uintptr_t>(tpl);
        if (!Ui::ParseDialogTemplate(tpl, bound, t))
            return nullptr;
    } catch (const KVS::EOutOfMemory&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (t.menu.present) {
        SetLastError(ERROR_NOT_SUPPORTED); // no menu bars
        return nullptr;
    }
    if (owner && !IsWindow(owner))
        return nullptr;

    PendingFont font;
    font.active = true;
    font.points = (t.style & DS_SETFONT) ? t.fontPoints : kDefaultDialogPoints;
    const SIZE base = Ui::DialogBaseUnits(font.points);
    try {
        if (t.style & DS_SETFONT)
            font.face = t.fontFace;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    // Widened to LONG corners before mapping, so that x + cx is not confined to the 16 bits of the
    // template fields.
    RECT r{t.x, t.y, t.x + t.cx, t.y + t.cy};
    MapWithUnits(r, base);
    if (owner && !(t.style & WS_CHILD)) {
        // A top-level dialog is placed from its owner's client origin.
        POINT origin{0, 0};
        ClientToScreen(owner, &origin);
        r.left += origin.x;
        r.right += origin.x;
        r.top += origin.y;
        r.bottom += origin.y;
    }
    LPCWSTR cls = u"#32770";
    if (t.className.present)
        cls = t.className.ordinal ? MAKEINTATOM(t.className.ordinal) : t.className.text.c_str();

    // Creating the window can run code that creates another dialog on this thread, so the previous
    // pointer is saved and put back rather than cleared.
    PendingFont* outer = t_pendingFont;
    t_pendingFont = &font;
    // WS_VISIBLE is held back so that the dialog does not appear before its controls exist and
    // WM_INITDIALOG has run.
    HWND dialog = CreateWindowExW(t.exStyle, cls, t.title.text.c_str(), t.style & ~WS_VISIBLE, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, owner, nullptr, instance,
                                  reinterpret_cast<LPVOID>(init));
    t_pendingFont = outer;
    if (!dialog)
        return nullptr;
    bool isDialog;
    {
        std::lock_guard lock(Lock());
        DialogState* d = StateLocked(dialog);
        if (d)
            d->modal = modal;
        isDialog = d != nullptr;
    }
    if (!isDialog) {
        // A template class that is no dialog class.
        DestroyWindow(dialog);
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Set only now, once the window is known to have dialog state. DefDlgProcW finds no procedure
    // before this, so messages sent during CreateWindowExW do not reach it, while those sent
    // during the creation of the controls do.
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));

    for (const Ui::DialogItemTemplate& item : t.items) {
        LPCWSTR itemClass = item.className.ordinal ? Ui::ItemClassNameOfOrdinal(item.className.ordinal)
                                                   : item.className.text.c_str();
        RECT ir{item.x, item.y, item.x + item.cx, item.y + item.cy};
        MapWithUnits(ir, base);
        // An ordinal title names an image resource; controls here start without text then.
        LPCWSTR title = item.title.ordinal ? u"" : item.title.text.c_str();
        // The creation parameter is the address of the size word inside the template, not a copy,
        // so the template must stay valid while the controls are created.
        HWND control =
            itemClass ? CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, itemClass, title, item.style | WS_CHILD,
                                        ir.left, ir.top, ir.right - ir.left, ir.bottom - ir.top, dialog,
                                        reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance,
                                        const_cast<WORD*>(item.creationData))
                      : nullptr;
        if (!itemClass)
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        // Creating a control can run the dialog procedure, which may destroy the dialog; the
        // handle must not be used after that.
        if (!IsWindow(dialog))
            return nullptr;
        // With DS_NOFAILCREATE a control that cannot be created is left out and the dialog goes on
        // without it. Otherwise the error is saved first, as DestroyWindow may overwrite it.
        if (!control && !(t.style & DS_NOFAILCREATE)) {
            const DWORD error = GetLastError();
            DestroyWindow(dialog);
            SetLastError(error);
            return nullptr;
        }
    }

    // The first usable tab stop, else the first child, or null for a dialog without controls. The
    // procedure gets it in wParam; a nonzero result lets the focus go there, and 0 means that the
    // procedure has placed the focus itself.
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    const LRESULT setFocus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init);
    if (!IsWindow(dialog))
        return nullptr;
    if (setFocus && first && IsWindow(first))
        SetFocus(first);
    return dialog;
}

// Without dialog state this is false and *result stays untouched. Otherwise *result is written
// even when the dialog has not ended, so callers must look at the return value before using it.
bool Ended(const WindowRef& w, INT_PTR* result)
{
    std::lock_guard lock(Lock());
    if (!w->dialog)
        return false;
    if (result)
        *result = w->dialog->result;
    return w->dialog->ended;
}

} // namespace

namespace Ui {

// For 8 points the em is 11 pixels and the 52 scaled advances add up to 359. 359 / 26 = 13 is
// twice the average width, and (13 + 1) / 2 rounds it to 7. The height is 10 + 3 = 13, giving base
// units of 7 by 13. Zero or negative sizes count as 8 points.
SIZE DialogBaseUnits(int points)
{
    if (points <= 0)
        points = kDefaultDialogPoints;
    const int em = MulDiv(points, 96, 72);
    int sum = 0;
    for (int advance : kLetterAdvances)
        sum += Scale(advance, em);
    return SIZE{(sum / 26 + 1) / 2, Scale(kAscent, em) + Scale(kDescent, em)};
}

} // namespace Ui

namespace Ui::Detail {

// CreateFromTemplate computes its rectangles from the same point size, so MapDialogRect later
// agrees with the layout. With no template being created, the state gets 8 points and an empty
// face.
void InitDialogState(DialogState& state)
{
    const PendingFont* f = t_pendingFont;
    state.fontPoints = f ? f->points : kDefaultDialogPoints;
    state.fontFace = f ? f->face : std::u16string();
    state.baseUnits = DialogBaseUnits(state.fontPoints);
}

} // namespace Ui::Detail

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC dialogProc,
                                LPARAM initParam)
{
    HWND dialog = CreateFromTemplate(instance, dialogTemplate, owner, dialogProc, initParam, false);
    // The template is read again here, so it must outlive the creation. A dialog that was already
    // ended in WM_INITDIALOG is not shown.
    if (dialog && (dialogTemplate->style & WS_VISIBLE)) {
        WindowRef w = Find(dialog);
        if (w && !Ended(w, nullptr))
            ShowWindow(dialog, SW_SHOW);
    }
    return dialog;
}

// Returns the value given to EndDialog, 0 for an invalid owner or a dialog that went away without
// EndDialog, and -1 when creation or the message wait fails.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC dialogProc,
                                LPARAM initParam)
{
    if (owner && !IsWindow(owner))
        return 0;
    if (!dialogTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    HWND dialog = CreateFromTemplate(instance, dialogTemplate, owner, dialogProc, initParam, true);
    if (!dialog)
        return -1; // nothing was created or disabled
    WindowRef w = Find(dialog);
    if (!w)
        return -1;
    // The whole top-level window is disabled, even when the owner is a control inside it. One that
    // is already disabled is left alone and not enabled afterwards, so a nested dialog does not
    // release a window that an outer dialog still blocks.
    HWND ownerRoot = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    const bool disableOwner = ownerRoot && IsWindowEnabled(ownerRoot) && !Ended(w, nullptr);
    if (disableOwner)
        EnableWindow(ownerRoot, FALSE);
    if (!Ended(w, nullptr))
        ShowWindow(dialog, SW_SHOW);

    bool quit = false;
    int quitCode = 0;
    bool failed = false;
    // Tested before each wait, since the dialog may have been ended in WM_INITDIALOG or by the
    // message just dispatched; waiting first could block with nothing left to arrive.
    while (IsWindow(dialog) && !Ended(w, nullptr)) {
        MSG m;
        // Counts only the wait itself. While a message is being dispatched the loop will test
        // Ended anyway, and EndDialog needs no wake-up.
        ++t_modalWaits;
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        --t_modalWaits;
        if (got == 0) {
            quit = true;
            quitCode = static_cast<int>(m.wParam);
            break;
        }
        if (got == -1) {
            failed = true;
            break;
        }
        // Messages for the dialog and its children are dispatched inside IsDialogMessageW. Those
        // for other windows of the thread come back FALSE and are dispatched here, so modeless
        // windows keep working.
        if (!IsDialogMessageW(dialog, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    INT_PTR result = 0;
    // `w` still gives access to the state when the window itself is gone, so this comes before any
    // use of the handle.
    const bool ended = Ended(w, &result);
    if (!ended)
        result = failed ? -1 : 0;
    // The owner is enabled before the dialog is destroyed: a disabled window cannot take the
    // activation, which would pass to some other window.
    if (disableOwner && IsWindow(ownerRoot))
        EnableWindow(ownerRoot, TRUE);
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    // An outer dialog may have been ended while this loop ran. This loop reads all messages of the
    // thread and may have taken the WM_NULL meant to wake the outer one, so another is posted.
    Ui::WakeEnclosingModalLoops();
    // The quit request ends the innermost loop first; posting it again ends
    // every enclosing loop in turn.
    if (quit)
        PostQuitMessage(quitCode);
    return result;
}

void Ui::WakeEnclosingModalLoops()
{
    // The message has no window, so IsDialogMessageW declines it and its only effect is that
    // GetMessageW returns and the loop tests Ended again.
    if (t_modalWaits > 0)
        PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

// Marks the dialog as ended and hides it but does not destroy it: the modal loop does that once it
// sees the mark, while a modeless dialog stays until its creator destroys it. A second call
// replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    WindowRef w = Find(dialog);
    if (!w)
        return FALSE;
    bool modal;
    {
        std::lock_guard lock(Lock());
        if (!w->dialog) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->dialog->ended = true;
        w->dialog->result = result;
        modal = w->dialog->modal;
    }
    const bool own = w->thread == GetCurrentThreadId();
    if (own)
        ShowWindow(dialog, SW_HIDE);
    // t_modalWaits belongs to the calling thread and says nothing about a dialog of another
    // thread, so in that case the wake-up is always posted.
    if (modal && (!own || t_modalWaits > 0))
        PostMessageW(dialog, WM_NULL, 0, 0);
    return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WindowRef w = Find(dialog);
    if (!w)
        return 0;
    bool isDialog;
    {
        std::lock_guard lock(Lock());
        isDialog = w->dialog != nullptr;
    }
    if (!isDialog)
        return DefWindowProcW(dialog, msg, wParam, lParam);
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
    if (proc) {
        // A message handled inside the procedure keeps its own result apart
        // from the one of the message that is running.
        const LONG_PTR outer = GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
        // Cleared so that a procedure which handles the message without setting a result yields 0.
        // If it had stored 1 for an outer message and then sent this one, the 1 is put back below.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(dialog, msg, wParam, lParam);
        // The procedure may have destroyed the dialog, so the handle is checked before each use
        // from here on.
        const LONG_PTR result = IsWindow(dialog) ? GetWindowLongPtrW(dialog, DWLP_MSGRESULT) : 0;
        if (IsWindow(dialog))
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, outer);
        if (handled)
            return IsMessageReturnedDirectly(msg) ? handled : result;
    }
    if (!IsWindow(dialog))
        return 0;
    switch (msg) {
    // Nothing is destroyed here: the dialog stays open unless its procedure acts on IDCANCEL.
    case WM_CLOSE:
        // As Esc: a cancel command from no control.
        if (!Ended(w, nullptr))
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    // Identifier 0 stands for "none". Otherwise the identifier is in the low word and DC_HASDEFID
    // in the high word, which is how PressEnter tells the two apart.
    case DM_GETDEFID: {
        std::lock_guard lock(Lock());
        const WORD id = w->dialog->defId;
        return id ? static_cast<LRESULT>(MAKELONG(id, DC_HASDEFID)) : 0;
    }
    case DM_SETDEFID:
        SetDefaultId(dialog, static_cast<WORD>(wParam));
        return TRUE;
    // With a nonzero lParam, wParam is the control to focus; with 0 it is a direction, nonzero
    // meaning backwards from the current focus.
    case WM_NEXTDLGCTL: {
        HWND target = lParam ? reinterpret_cast<HWND>(wParam)
                             : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0 ? TRUE : FALSE);
        if (target && IsChild(dialog, target))
            SetFocus(target);
        return 0;
    }
    // For WM_INITDIALOG, 0 makes CreateFromTemplate leave the focus alone, which is also what a
    // dialog without a procedure gets.
    case WM_INITDIALOG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
        return 0;
    default:
        return DefWindowProcW(dialog, msg, wParam, lParam);
    }
}

// TRUE means the message is finished, whether used as a dialog key or dispatched here, and the
// caller must not dispatch it again. FALSE is returned only before anything was done with it.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg)
{
    if (!msg || !IsWindow(dialog))
        return FALSE;
    HWND target = msg->hwnd;
    if (!target || (target != dialog && !IsChild(dialog, target)))
        return FALSE;
    switch (msg->message) {
    case WM_KEYDOWN: {
        // The control sees the key first and can claim it. Each `break` below leads to the normal
        // dispatch at the end, and each `return TRUE` keeps the key from the control.
        const LRESULT code = SendMessageW(target, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        if (code & DLGC_WANTMESSAGE)
            break;
        switch (msg->wParam) {
        case VK_TAB:
            if (code & DLGC_WANTTAB)
                break;
            if (HWND next = GetNextDlgTabItem(dialog, target == dialog ? nullptr : target,
                                              GetKeyState(VK_SHIFT) < 0 ? TRUE : FALSE))
                SetFocus(next);
            return TRUE;
        case VK_RETURN:
            PressEnter(dialog, target, code);
            return TRUE;
        case VK_ESCAPE:
            // Cancel, from no control: identifier 2 may be any item here.
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            if ((code & DLGC_WANTARROWS) || target == dialog)
                break;
            const BOOL back = (msg->wParam == VK_LEFT || msg->wParam == VK_UP) ? TRUE : FALSE;
            HWND next = GetNextDlgGroupItem(dialog, target, back);
            if (next && next != target) {
                SetFocus(next);
                // Moving to a radio button with the arrows also clicks it, so the selection
                // follows the focus.
                if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
                    SendMessageW(next, BM_CLICK, 0, 0);
            }
            return TRUE;
        }
        default:
            break;
        }
        break;
    }
    case WM_CHAR: {
        const LRESULT code = SendMessageW(target, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        if (code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE))
            break;
        if (msg->wParam == u'\r' || msg->wParam == 0x1B || (msg->wParam == u'\t' && !(code & DLGC_WANTTAB)))
            return TRUE; // the key itself was handled above
        break;
    }
    default:
        break;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Searches direct children only, and the first match wins. Template identifiers are stored as
    // 16 bits, so -1 finds a control stored as 65535 through the first comparison; the second
    // finds one whose stored identifier is the full value -1.
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetWindowLongPtrW(c, GWLP_ID) == static_cast<LONG_PTR>(static_cast<WORD>(id)) ||
            GetWindowLongPtrW(c, GWLP_ID) == id)
            return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
    if (!IsWindow(hwnd))
        return static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID)); // sets the error
    if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD))
        return 0;
    return static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID));
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> all = Controls(dialog);
    if (all.empty())
        return nullptr;
    const ptrdiff_t n = static_cast<ptrdiff_t>(all.size());
    ptrdiff_t at = -1;
    for (ptrdiff_t i = 0; i < n; ++i)
        if (all[static_cast<size_t>(i)] == control)
            at = i;
    const ptrdiff_t step = previous ? -1 : 1;
    // Without a known control the start lies one step before the wanted end: forwards from n - 1
    // tests index 0 first, backwards from 0 tests n - 1.
    ptrdiff_t i = at >= 0 ? at : (previous ? 0 : n - 1);
    for (ptrdiff_t k = 0; k < n; ++k) {
        // Adding n keeps the left side from going negative: with 4 controls, stepping back from 0
        // gives (0 - 1 + 4) % 4 = 3. After n steps the starting control itself has been tested
        // last.
        i = (i + step + n) % n;
        if (Focusable(all[static_cast<size_t>(i)], WS_TABSTOP))
            return all[static_cast<size_t>(i)];
    }
    // No tab stop: the control stays, or the first control when none was named.
    return control ? control : all.front();
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> all = Controls(dialog);
    ptrdiff_t at = -1;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == control)
            at = static_cast<ptrdiff_t>(i);
    if (at < 0)
        return control;
    auto style = [&](ptrdiff_t i) { return static_cast<DWORD>(GetWindowLongPtrW(all[static_cast<size_t>(i)], GWL_STYLE)); };
    // A group runs from a control with WS_GROUP up to the one before the next WS_GROUP. With the
    // style on controls 2 and 5 and the start at 3, first is 2 and last is 4.
    ptrdiff_t first = at;
    while (first > 0 && !(style(first) & WS_GROUP))
        --first;
    ptrdiff_t last = at;
    while (last + 1 < static_cast<ptrdiff_t>(all.size()) && !(style(last + 1) & WS_GROUP))
        ++last;
    const ptrdiff_t n = last - first + 1;
    ptrdiff_t i = at;
    for (ptrdiff_t k = 1; k < n; ++k) {
        // Wraps inside the group: in the group 2 to 4, going back from 2 gives 2 + (0 - 1 + 3) % 3
        // = 4.
        i = first + ((i - first + (previous ? -1 : 1) + n) % n);
        // No tab stop is required, since arrows must also reach group members that Tab skips.
        if (Focusable(all[static_cast<size_t>(i)], 0))
            return all[static_cast<size_t>(i)];
    }
    return control;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE base;
    {
        std::lock_guard lock(Lock());
        DialogState* d = StateLocked(dialog);
        if (!d) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        base = d->baseUnits;
    }
    MapWithUnits(*rect, base);
    return TRUE;
}

LONG GetDialogBaseUnits()
{
    const SIZE s = Ui::DialogBaseUnits(kDefaultDialogPoints);
    // Width in the low word, height in the high word: 7 and 13 give 13 * 65536 + 7 = 851975.
    return static_cast<LONG>(MAKELONG(static_cast<WORD>(s.cx), static_cast<WORD>(s.cy)));
}
