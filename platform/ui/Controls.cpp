// The toolkit-free part of the system controls: what they tell the dialog
// manager about themselves, their check states and BM_CLICK.
#include "platform/ui/UiInternal.h"

namespace {

constexpr int kCheckState = 0; // extra-byte offset of a button's check state

// Expects a type already masked with BS_TYPEMASK; other style bits would make each comparison
// fail. Buttons outside this list read as unchecked and ignore BM_SETCHECK.
bool IsCheckType(DWORD type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_3STATE ||
           type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

// RadioGroup depends on the radio answer, since it finds members by DLGC_RADIOBUTTON. Check boxes
// have no case and get plain DLGC_BUTTON.
LRESULT ButtonCode(DWORD type)
{
    switch (type) {
    case BS_PUSHBUTTON:
    case BS_SPLITBUTTON:
    case BS_COMMANDLINK:
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BS_DEFPUSHBUTTON:
    case BS_DEFSPLITBUTTON:
    case BS_DEFCOMMANDLINK:
        return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return DLGC_BUTTON | DLGC_RADIOBUTTON;
    case BS_GROUPBOX:
        return DLGC_STATIC;
    default:
        return DLGC_BUTTON;
    }
}

// The other radio buttons of hwnd's group (from the WS_GROUP control at or
// before it up to the next WS_GROUP control).
std::vector<HWND> RadioGroup(HWND hwnd)
{
    std::vector<HWND> siblings;
    HWND parent = GetParent(hwnd);
    for (HWND c = parent ? GetWindow(parent, GW_CHILD) : hwnd; c; c = GetWindow(c, GW_HWNDNEXT))
        siblings.push_back(c);
    size_t at = 0;
    while (at < siblings.size() && siblings[at] != hwnd)
        ++at;
    size_t first = at;
    // Stops at index 0 when no earlier control has WS_GROUP. With siblings A (WS_GROUP), B, C
    // (WS_GROUP), D and hwnd B, first goes from 1 to 0, the loop below ends at C, and the result
    // is A alone.
    while (first > 0 && !(GetWindowLongPtrW(siblings[first], GWL_STYLE) & WS_GROUP))
        --first;
    std::vector<HWND> group;
    for (size_t i = first; i < siblings.size(); ++i) {
        // The first control normally carries WS_GROUP itself, so without i > first the group would
        // end before it began.
        if (i > first && (GetWindowLongPtrW(siblings[i], GWL_STYLE) & WS_GROUP))
            break;
        // Asking by message leaves out labels and other controls that stand among the radio
        // buttons.
        if (siblings[i] != hwnd && (SendMessageW(siblings[i], WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
            group.push_back(siblings[i]);
    }
    return group;
}

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const DWORD type = style & BS_TYPEMASK;
    switch (msg) {
    case WM_GETDLGCODE:
        return ButtonCode(type);
    case BM_GETCHECK:
        return IsCheckType(type) ? GetWindowLongPtrW(hwnd, kCheckState) : BST_UNCHECKED;
    case BM_SETCHECK:
        // Values above BST_INDETERMINATE are stored as checked, so 7 becomes 1 and the stored
        // state stays within 0 to 2.
        if (IsCheckType(type))
            SetWindowLongPtrW(hwnd, kCheckState,
                              static_cast<LONG_PTR>(wParam > BST_INDETERMINATE ? BST_CHECKED : wParam));
        return 0;
    case BM_GETSTATE:
        return IsCheckType(type) ? GetWindowLongPtrW(hwnd, kCheckState) : 0;
    case BM_SETSTYLE:
        // Only the low word, with the button's type and flags, is replaced. The high word holds
        // window bits such as WS_DISABLED and WS_GROUP, which must survive: 0x50010000 with wParam
        // 1 gives 0x50010001.
        SetWindowLongPtrW(hwnd, GWL_STYLE,
                          static_cast<LONG_PTR>((style & 0xFFFF0000u) | (static_cast<DWORD>(wParam) & 0xFFFFu)));
        return 0;
    case BM_CLICK: {
        if (style & WS_DISABLED)
            return 0;
        if (type == BS_AUTOCHECKBOX) {
            // Read and set by message, so a window procedure placed in front of this one sees the
            // change. An indeterminate box becomes checked.
            const LRESULT s = SendMessageW(hwnd, BM_GETCHECK, 0, 0);
            SendMessageW(hwnd, BM_SETCHECK, s == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
        } else if (type == BS_AUTO3STATE) {
            const LRESULT s = SendMessageW(hwnd, BM_GETCHECK, 0, 0);
            // Cycles 0, 1, 2 and back to 0.
            SendMessageW(hwnd, BM_SETCHECK, static_cast<WPARAM>((s + 1) % 3), 0);
        } else if (type == BS_AUTORADIOBUTTON) {
            // RadioGroup leaves hwnd out, so clearing the others can't undo this.
            SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
            for (HWND other : RadioGroup(hwnd))
                SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
        }
        HWND parent = GetParent(hwnd);
        // The messages above may run handlers that destroy the button, hence IsWindow. The command
        // goes out last, so the parent already reads the new check state.
        if (parent && IsWindow(hwnd))
            SendMessageW(parent, WM_COMMAND,
                         MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), BN_CLICKED),
                         reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

} // namespace

namespace Ui {

LRESULT DefaultControlProc(SystemClass kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (kind == SystemClass::Button)
        return ButtonProc(hwnd, msg, wParam, lParam);
    // Apart from buttons, the dialog code is the one message answered here; the rest takes the
    // default path.
    if (msg != WM_GETDLGCODE)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (kind) {
    case SystemClass::Static:
        return DLGC_STATIC;
    case SystemClass::Edit:
        // A multi-line edit also claims all keys, so Enter reaches the text instead of the
        // dialog's default button.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
               ((GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case SystemClass::ComboBox:
    case SystemClass::ListBox:
    case SystemClass::ListView:
    case SystemClass::TreeView:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case SystemClass::Trackbar:
    case SystemClass::UpDown:
    case SystemClass::Tab:
        return DLGC_WANTARROWS;
    default:
        return 0;
    }
}

} // namespace Ui
