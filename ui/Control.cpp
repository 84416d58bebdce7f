/*
 * Holds what controls share: it splits the geometry into a horizontal and a vertical axis, adds
 * the control's template entry, and passes show, enable and message calls to its window.
 */
#include "ui/Control.h"

namespace KVW {

Control::Control(const ControlGeometry& g) noexcept
{
    geometry[0] = AxisGeometry{g.width, g.left, g.right, g.stretchX};
    geometry[1] = AxisGeometry{g.height, g.top, g.bottom, g.stretchY};
}

void Control::Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden)
{
    DWORD style = WindowStyle();
    style = hidden ? (style & ~WS_VISIBLE) : (style | WS_VISIBLE);
    AppendEntry(list, TemplateEntry{topLeft.y, topLeft.x, bottomRight.y, bottomRight.x, InitialText(), style, 0,
                                    this});
}

void Control::SetHidden(bool hidden)
{
    // Without a window there is nothing to switch; Place writes the starting visibility into the
    // template.
    if (HWND h = GetHandle())
        ShowWindow(h, hidden ? SW_HIDE : SW_SHOW);
}

void Control::Enable(bool enable) { EnableWindow(GetHandle(), enable ? TRUE : FALSE); }

LRESULT Control::Send(UINT msg, WPARAM wParam, LPARAM lParam) { return SendMessageW(GetHandle(), msg, wParam, lParam); }

} // namespace KVW
