// The surface-with-faults workspace run as a top-level window under the
// title given; true when it ended with "Завершить".
#pragma once

#include "platform/win/WinTypes.h"

namespace SurfaceFaults {

bool RunWorkspace(const WCHAR* title);

} // namespace SurfaceFaults
