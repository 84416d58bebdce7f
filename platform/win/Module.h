// Module handles and paths. A module handle is the lowest address at which
// the executable or shared object is mapped.
#pragma once

#include "platform/win/WinTypes.h"

// The full path of a module (null: the executable) in UTF-16. Returns the
// length without the terminator; when the buffer is too small the path is cut
// to size - 1 units and terminated, size is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER. Unknown module: 0 and ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

namespace Win {
// The module that contains the address, or null.
HMODULE ModuleFromAddress(const void* address);
// The executable's module.
HMODULE MainModule();
} // namespace Win
