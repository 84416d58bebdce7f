// How the start screen opens the 2D field workspace, without the window
// headers of the workspace itself.
#pragma once

#include <cstdint>

#include "base/Strings.h"
#include "platform/win/WinTypes.h"

class TemplateStore;

namespace Field2D {

// Builds a new workspace, runs it modally under the title and destroys it.
void RunWorkspace(TemplateStore& templates, uint32_t versionMost, uint32_t versionLeast, const WCHAR* title);
// The same from a project file; a file that cannot be read leaves its
// message in loadError and runs nothing.
void RunProject(TemplateStore& templates, uint32_t versionMost, uint32_t versionLeast, const WCHAR* path,
                const WCHAR* title, KVS::NarrowString& loadError);

} // namespace Field2D
