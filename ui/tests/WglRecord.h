// The OpenGL calls of the window layer, recorded for the scene tests. The
// rendering context is a token: the gl* calls of a paint go to the OpenGL
// library with no context current, which ignores them.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Gdi.h"

namespace FwTest {

struct WglRecord {
    std::vector<std::string> calls;
    PIXELFORMATDESCRIPTOR requested{};
    RECT validated{-1, -1, -1, -1};
    int liveDcs = 0;
    int liveContexts = 0;
    bool failCreate = false;
    bool failChoose = false;
    // A context that exists but cannot be made current.
    bool failMakeCurrent = false;
};

WglRecord& Wgl();

} // namespace FwTest
