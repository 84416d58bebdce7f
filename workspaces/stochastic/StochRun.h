// How the start screen opens the stochastic workspace, without the window
// headers of the workspace itself.
#pragma once

#include "platform/win/WinTypes.h"

class TemplateStore;

namespace Stochastic {

// Builds a new workspace, runs it modally under the title and destroys it.
void RunWorkspace(TemplateStore& templates, const WCHAR* title);

} // namespace Stochastic
