/*
 * Wraps the system's modal file and colour dialogs. The caller's path or colour changes only when
 * the user confirms; a cancelled dialog returns false and leaves it alone. Failing COM calls of
 * the file dialogs throw KVS::Exception, and the calling thread must have COM initialised for
 * them.
 */
#include "ui/Pickers.h"

#include "base/Held.h"

namespace KVW {

namespace {

void Check(HRESULT hr)
{
    if (hr < 0)
        throw KVS::Exception(hr);
}

bool ShowFileDialog(const CLSID& clsid, DWORD option, Window* owner, const WCHAR* filterName,
                    const WCHAR* filterPattern, KVS::WideString& path)
{
    Held<IFileDialog> dialog;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog, reinterpret_cast<void**>(&dialog.p)));
    DWORD options = 0;
    Check(dialog.p->GetOptions(&options));
    // Added to the dialog's own defaults, which a plain assignment would drop.
    Check(dialog.p->SetOptions(options | option));
    const COMDLG_FILTERSPEC type{filterName, filterPattern};
    Check(dialog.p->SetFileTypes(1, &type));
    Check(dialog.p->SetFileTypeIndex(1));
    const HRESULT shown = dialog.p->Show(owner ? owner->GetHandle() : nullptr);
    // Cancelling arrives as a failure code, so it must be tested before Check would throw it.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return false;
    Check(shown);
    Held<IShellItem> item;
    Check(dialog.p->GetResult(&item.p));
    LPWSTR name = nullptr;
    Check(item.p->GetDisplayName(SIGDN_FILESYSPATH, &name));
    // The shell allocates the name and the caller frees it, here also when creating the string
    // throws.
    struct Free {
        LPWSTR& n;
        ~Free() { CoTaskMemFreeIfSet(reinterpret_cast<void**>(&n)); }
    } free{name};
    const size_t n = name ? KVS::WideLength(name) : 0;
    path = n ? KVS::WideString::Create(name, n) : KVS::WideString();
    return true;
}

} // namespace

bool ShowOpenFileDialog(Window* owner, const WCHAR* filterName, const WCHAR* filterPattern, KVS::WideString& path)
{
    return ShowFileDialog(CLSID_FileOpenDialog, FOS_FILEMUSTEXIST, owner, filterName, filterPattern, path);
}

bool ShowSaveFileDialog(Window* owner, const WCHAR* filterName, const WCHAR* filterPattern, KVS::WideString& path)
{
    return ShowFileDialog(CLSID_FileSaveDialog, FOS_OVERWRITEPROMPT, owner, filterName, filterPattern, path);
}

bool ChooseColorDialog(Window* owner, COLORREF& color)
{
    // Starts black on each call; custom colours mixed by the user are not kept.
    COLORREF custom[16] = {};
    CHOOSECOLORW choose{};
    choose.lStructSize = sizeof choose;
    choose.hwndOwner = owner ? owner->GetHandle() : nullptr;
    choose.rgbResult = color;
    choose.lpCustColors = custom;
    choose.Flags = CC_FULLOPEN | CC_RGBINIT;
    if (!ChooseColorW(&choose))
        return false;
    color = choose.rgbResult;
    return true;
}

void CoTaskMemFreeIfSet(void** pointer) noexcept
{
    if (*pointer) {
        // Clearing the pointer afterwards makes a second call harmless.
        CoTaskMemFree(*pointer);
        *pointer = nullptr;
    }
}

} // namespace KVW
