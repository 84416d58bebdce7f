// How a program opens the package-with-faults workspace, without its window
// headers.
#pragma once

#include "platform/win/WinTypes.h"

namespace PackageFaults {

// Builds the workspace, runs it modally under the title and destroys it;
// true when it ended with "Завершить".
bool RunWorkspace(const WCHAR* title);

} // namespace PackageFaults
