// The product version, a build constant in place of the version resource.
#pragma once

#include "platform/win/WinTypes.h"

namespace Win {
struct ProductVersion { WORD major, minor, build, revision; };
ProductVersion GetProductVersion();
} // namespace Win
