/*
 * Replaces the system's capture, cursor and message-box functions with versions that write into
 * one shared PointerRecord, reached through Pointer().
 */
#include "ui/tests/PointerFakes.h"

#include "platform/ui/Shell.h"
#include "platform/ui/User.h"

namespace FwTest {

PointerRecord& Pointer()
{
    static PointerRecord r;
    return r;
}

} // namespace FwTest

using FwTest::Pointer;

HWND SetCapture(HWND hwnd)
{
    HWND old = Pointer().capture;
    Pointer().capture = hwnd;
    return old;
}

HWND GetCapture() { return Pointer().capture; }

BOOL ReleaseCapture()
{
    HWND old = Pointer().capture;
    // Cleared before the message goes out, so a handler that calls ReleaseCapture again finds no
    // owner and sends nothing more.
    Pointer().capture = nullptr;
    if (old)
        SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

BOOL ClipCursor(const RECT* rect)
{
    // A null rect lifts the clipping; clip then keeps the last rectangle.
    Pointer().clipped = rect != nullptr;
    if (rect)
        Pointer().clip = *rect;
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    Pointer().cursorPos = POINT{x, y};
    return TRUE;
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR, UINT)
{
    Pointer().boxes.emplace_back(text);
    return IDOK;
}
