// Message boxes, the task dialog, the common file and colour dialogs and the
// shell's opening of documents and links, shown with Qt dialogs. Every
// dialog here is modal: it disables its owner's top-level window while it
// runs and keeps serving the thread's window messages.
#pragma once

#include "platform/com/Com.h"
#include "platform/ui/CommCtrl.h"

// Message boxes.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;
constexpr UINT MB_DEFBUTTON1 = 0x0;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFMASK = 0xF00;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDCLOSE = 8;

// 0 (last error ERROR_INVALID_PARAMETER) for an unknown button set.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Task dialog.
using PFTASKDIALOGCALLBACK = HRESULT (*)(HWND, UINT, WPARAM, LPARAM, LONG_PTR);
struct TASKDIALOG_BUTTON {
    int nButtonID;
    LPCWSTR pszButtonText;
};
struct TASKDIALOGCONFIG {
    UINT cbSize;
    HWND hwndParent;
    HINSTANCE hInstance;
    DWORD dwFlags;
    DWORD dwCommonButtons;
    LPCWSTR pszWindowTitle;
    union {
        HICON hMainIcon;
        LPCWSTR pszMainIcon;
    };
    LPCWSTR pszMainInstruction;
    LPCWSTR pszContent;
    UINT cButtons;
    const TASKDIALOG_BUTTON* pButtons;
    int nDefaultButton;
    UINT cRadioButtons;
    const TASKDIALOG_BUTTON* pRadioButtons;
    int nDefaultRadioButton;
    LPCWSTR pszVerificationText;
    LPCWSTR pszExpandedInformation;
    LPCWSTR pszExpandedControlText;
    LPCWSTR pszCollapsedControlText;
    union {
        HICON hFooterIcon;
        LPCWSTR pszFooterIcon;
    };
    LPCWSTR pszFooter;
    PFTASKDIALOGCALLBACK pfCallback;
    LONG_PTR lpCallbackData;
    UINT cxWidth;
};
constexpr DWORD TDF_ENABLE_HYPERLINKS = 0x0001;
constexpr DWORD TDF_USE_HICON_MAIN = 0x0002;
constexpr DWORD TDF_USE_HICON_FOOTER = 0x0004;
constexpr DWORD TDF_ALLOW_DIALOG_CANCELLATION = 0x0008;
constexpr DWORD TDF_USE_COMMAND_LINKS = 0x0010;
constexpr DWORD TDF_USE_COMMAND_LINKS_NO_ICON = 0x0020;
constexpr DWORD TDF_POSITION_RELATIVE_TO_WINDOW = 0x1000;
constexpr DWORD TDCBF_OK_BUTTON = 0x01;
constexpr DWORD TDCBF_YES_BUTTON = 0x02;
constexpr DWORD TDCBF_NO_BUTTON = 0x04;
constexpr DWORD TDCBF_CANCEL_BUTTON = 0x08;
constexpr DWORD TDCBF_RETRY_BUTTON = 0x10;
constexpr DWORD TDCBF_CLOSE_BUTTON = 0x20;
constexpr UINT TDN_CREATED = 0;
constexpr UINT TDN_BUTTON_CLICKED = 2;
constexpr UINT TDN_HYPERLINK_CLICKED = 3;
constexpr UINT TDN_DESTROYED = 5;
constexpr UINT TDN_DIALOG_CONSTRUCTED = 7;
constexpr UINT TDM_CLICK_BUTTON = WM_USER + 102;
// The chosen button in *button. In the footer and the content, when
// TDF_ENABLE_HYPERLINKS is set, <A HREF="target">text</A> is a link whose
// target reaches the callback (TDN_HYPERLINK_CLICKED); everything else is
// plain text.
HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton, BOOL* verification);

// Colour dialog.
using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct CHOOSECOLORW {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;
    COLORREF* lpCustColors;
    DWORD Flags;
    LPARAM lCustData;
    LPCCHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
};
constexpr DWORD CC_RGBINIT = 0x1;
constexpr DWORD CC_FULLOPEN = 0x2;
// TRUE and rgbResult (and the sixteen custom colours) updated on OK; FALSE
// on cancel.
BOOL ChooseColorW(CHOOSECOLORW* choose);

// Opening documents and links: "open" (or no verb) starts xdg-open with the
// target as its one argument, never through a shell. The result is above 32
// on success, as the system's is.
constexpr int SW_SHOWMAXIMIZED = 3;
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand);

// The common item dialogs for opening and saving files, created with
// CoCreateInstance(CLSID_FileOpenDialog / CLSID_FileSaveDialog,
// CLSCTX_INPROC_SERVER, IID_IFileDialog) once Ui::StartQtUi has registered
// their classes on the thread.
struct COMDLG_FILTERSPEC {
    LPCWSTR pszName;
    LPCWSTR pszSpec;
};
constexpr DWORD FOS_OVERWRITEPROMPT = 0x2;
constexpr DWORD FOS_NOCHANGEDIR = 0x8;
constexpr DWORD FOS_PICKFOLDERS = 0x20;
constexpr DWORD FOS_FORCEFILESYSTEM = 0x40;
constexpr DWORD FOS_PATHMUSTEXIST = 0x800;
constexpr DWORD FOS_FILEMUSTEXIST = 0x1000;
using SIGDN = int32_t;
constexpr SIGDN SIGDN_FILESYSPATH = static_cast<SIGDN>(0x80058000u);
constexpr LONG ERROR_CANCELLED = 1223;

struct IShellItem : IUnknown {
    virtual HRESULT GetDisplayName(SIGDN form, LPWSTR* name) = 0;

protected:
    ~IShellItem() = default;
};
struct IModalWindow : IUnknown {
    // HRESULT_FROM_WIN32(ERROR_CANCELLED) when the user cancels.
    virtual HRESULT Show(HWND owner) = 0;

protected:
    ~IModalWindow() = default;
};
struct IFileDialog : IModalWindow {
    virtual HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* types) = 0;
    virtual HRESULT SetFileTypeIndex(UINT index) = 0; // 1-based
    virtual HRESULT GetFileTypeIndex(UINT* index) = 0;
    virtual HRESULT SetOptions(DWORD options) = 0;
    virtual HRESULT GetOptions(DWORD* options) = 0;
    virtual HRESULT SetFileName(LPCWSTR name) = 0;
    virtual HRESULT GetFileName(LPWSTR* name) = 0;
    virtual HRESULT SetTitle(LPCWSTR title) = 0;
    virtual HRESULT SetDefaultExtension(LPCWSTR extension) = 0;
    // The chosen item after Show returned S_OK.
    virtual HRESULT GetResult(IShellItem** item) = 0;

protected:
    ~IFileDialog() = default;
};

inline constexpr CLSID CLSID_FileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE,
                                               {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
inline constexpr CLSID CLSID_FileSaveDialog = {0xC0B4E2F3, 0xBA21, 0x4773,
                                               {0x8D, 0xBA, 0x33, 0x5E, 0xC9, 0x46, 0xEB, 0x8B}};
inline constexpr IID IID_IFileDialog = {0x42F85136, 0xDB7E, 0x439C,
                                        {0x85, 0xF1, 0xE4, 0x07, 0x5D, 0x13, 0x5F, 0xC8}};
inline constexpr IID IID_IModalWindow = {0xB4DB1657, 0x70D7, 0x485E,
                                         {0x8E, 0x3E, 0x6F, 0xCB, 0x5A, 0x5C, 0x18, 0x02}};
inline constexpr IID IID_IShellItem = {0x43826D1E, 0xE718, 0x42EE,
                                       {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
