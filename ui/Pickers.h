// The system pickers: open file, save file and colour.
#pragma once

#include "base/Strings.h"
#include "platform/ui/Shell.h"
#include "ui/Window.h"

namespace KVW {

// One file type {display name, pattern}. True with the chosen path; false
// when the user cancelled, leaving path as it was. Other failures throw the
// failing HRESULT as a KVS::Exception.
bool ShowOpenFileDialog(Window* owner, const WCHAR* filterName, const WCHAR* filterPattern, KVS::WideString& path);
bool ShowSaveFileDialog(Window* owner, const WCHAR* filterName, const WCHAR* filterPattern, KVS::WideString& path);
// Opens on the caller's colour with no custom colours; true with the choice.
bool ChooseColorDialog(Window* owner, COLORREF& color);
// CoTaskMemFree when *pointer is set; *pointer is cleared.
void CoTaskMemFreeIfSet(void** pointer) noexcept;

} // namespace KVW
