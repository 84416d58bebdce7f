// How a program opens the random-data workspace, without its window headers.
#pragma once

#include "platform/win/WinTypes.h"

namespace RandomData {

// Builds the workspace, runs it modally under the title and destroys it;
// true when it ended with "Создать".
bool RunWorkspace(const WCHAR* title);

} // namespace RandomData
