// How a program opens the package-3D workspace, without its window headers.
#pragma once

#include "platform/win/WinTypes.h"

class TemplateStore;

namespace Package3D {

// Builds the workspace over the program's templates, runs it modally under
// the title and destroys it; true when it ended with "Завершить".
bool RunWorkspace(TemplateStore& store, const WCHAR* title);

} // namespace Package3D
