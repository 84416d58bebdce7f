// How the start screen opens the 3D field workspace, without the window
// headers of the workspace itself.
#pragma once

#include "platform/win/WinTypes.h"

class TemplateStore;

namespace Field3d {

// Builds the workspace, runs it modally under the title and destroys it.
void RunWorkspace(TemplateStore& templates, const WCHAR* title);

} // namespace Field3d
