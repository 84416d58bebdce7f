// The start screen's entry into the package workspace.
#pragma once

#include "platform/ui/User.h"

class TemplateStore;

namespace Package {

// Builds the workspace, runs it modally under the title and destroys it.
void RunWorkspace(TemplateStore& templates, const WCHAR* title);

} // namespace Package
