// The mouse-capture, cursor-position and message-box calls of the scene
// tools, recorded for the tests (the framework's test backend has no
// pointer of its own). Losing the capture sends WM_CAPTURECHANGED as the
// system does.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Gdi.h"

namespace FwTest {

struct PointerRecord {
    HWND capture = nullptr;
    RECT clip{};
    bool clipped = false;
    POINT cursorPos{-1, -1};
    std::vector<std::u16string> boxes;
    void Clear() { *this = PointerRecord{}; }
};

PointerRecord& Pointer();

} // namespace FwTest
