// How a program opens the cube workspace, without its window headers.
#pragma once

#include "platform/win/WinTypes.h"

class TemplateStore;

namespace Cube {

// Builds the workspace over the program's templates, runs it modally under
// the title and destroys it; true when it ended with "Завершить".
bool RunWorkspace(TemplateStore& templates, const WCHAR* title);

} // namespace Cube
