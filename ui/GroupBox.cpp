/*
 * Sizes and places a frame around an inner table of controls and routes mouse messages for the
 * frame itself. Measure has to run before Place, because Place reads the sizes that Measure left
 * in both the inner table and the frame. Hit testing, cursor and click handling all ask
 * SelectionLayout first: a box that has one behaves as a clickable choice, while a plain box falls
 * back to the stock window procedure.
 */
#include "ui/GroupBox.h"

#include <algorithm>

#include "ui/Dialog.h"

namespace KVW {

namespace {

// The caller owns the returned array and must free it with KVS::MemFree.
LayoutItem** NullTerminated(std::initializer_list<LayoutItem*> list)
{
    auto** items = static_cast<LayoutItem**>(KVS::MemAllocArray(list.size() + 1, sizeof(LayoutItem*)));
    std::copy(list.begin(), list.end(), items);
    items[list.size()] = nullptr;
    return items;
}

// Used as a temporary in the delegating constructors: it lives until the target constructor
// returns, by which time inner_ has copied the pointers into its own arrays.
struct ListHolder {
    explicit ListHolder(std::initializer_list<LayoutItem*> list) : items(NullTerminated(list)) {}
    ~ListHolder() { KVS::MemFree(items); }
    LayoutItem** items;
};

} // namespace

GroupBox::GroupBox(const WCHAR* caption, int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
                   LayoutItem* const* items, bool disabled)
    : Control(ControlGeometry{0, 0, left, right, top, bottom, true, true}), inner_(2, 2, 10, 2, kind, items),
      minWidth_(0), minHeight_(0), mayStretchX_(true), mayStretchY_(true), caption_(caption), disabled_(disabled)
{
}

GroupBox::GroupBox(const WCHAR* caption, int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
                   std::initializer_list<LayoutItem*> items, bool disabled)
    : GroupBox(caption, left, right, top, bottom, kind, ListHolder(items).items, disabled)
{
}

GroupBox::GroupBox(const WCHAR* caption, int kind, LayoutItem* const* items, int16_t innerTop)
    : Control(ControlGeometry{0, 0, 2, 2, 2, 2, true, true}), inner_(2, 2, innerTop, 2, kind, items), minWidth_(0),
      minHeight_(0), mayStretchX_(true), mayStretchY_(true), caption_(caption), disabled_(false)
{
}

// The frame's size is the inner size plus the inner margins: an inner width of 50 with margins 2
// and 2 gives 54. A sum outside int16_t throws EOverflow.
void GroupBox::Measure()
{
    inner_.Measure();
    const int16_t minimum[2] = {minWidth_, minHeight_};
    const bool may[2] = {mayStretchX_, mayStretchY_};
    for (int axis = 0; axis < 2; ++axis) {
        const AxisGeometry& g = inner_.geometry[axis];
        geometry[axis].size = std::max(minimum[axis], CheckedSum16(int32_t{g.size} + g.before + g.after));
        geometry[axis].stretch = may[axis] && g.stretch;
    }
}

void GroupBox::Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden)
{
    const int32_t start[2] = {topLeft.x, topLeft.y};
    const int32_t extent[2] = {bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};
    int32_t from[2], to[2], available[2];
    for (int axis = 0; axis < 2; ++axis) {
        const AxisGeometry& g = inner_.geometry[axis];
        // An area smaller than the measured size is widened to it, so the contents may run past
        // bottomRight but are not squeezed.
        available[axis] = std::max<int32_t>(geometry[axis].size, extent[axis]);
        const int32_t room = available[axis] - g.before - g.after;
        // Contents that do not stretch are centred. With 100 available, margins 2 and 2 and size
        // 50, room is 96 and the contents start at 2 + 23 = 25.
        const int32_t size = g.stretch ? room : g.size;
        from[axis] = start[axis] + g.before + (room - size) / 2;
        to[axis] = from[axis] + size;
    }
    // The contents come first: they are created before the frame and lead
    // the tab order.
    inner_.Place(list, LayoutPoint{CheckedSum16(from[0]), CheckedSum16(from[1])},
                 LayoutPoint{CheckedSum16(to[0]), CheckedSum16(to[1])}, hidden);
    Control::Place(list, topLeft,
                   LayoutPoint{CheckedSum16(start[0] + available[0]), CheckedSum16(start[1] + available[1])}, hidden);
}

HFONT GroupBox::CaptionFont(Dialog* dialog) { return dialog->NoteFont(); }

void GroupBox::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    // FALSE asks for no immediate redraw. CaptionFont is virtual, so a derived box changes its
    // caption font without repeating this sequence.
    Send(WM_SETFONT, reinterpret_cast<WPARAM>(CaptionFont(dialog)), FALSE);
    inner_.OnInit(dialog);
}

void GroupBox::SetHidden(bool hidden)
{
    // Contents and frame are separate entries in the same template list, so each has to be hidden
    // on its own.
    inner_.SetHidden(hidden);
    Control::SetHidden(hidden);
}

LRESULT GroupBox::Handle(Window* window, Message* m)
{
    switch (m->msg) {
    case WM_NCHITTEST:
        return HitTestHandler::Dispatch(this, this, m);
    case WM_SETCURSOR:
        return SetCursorHandler::Dispatch(this, this, m);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return MouseLeftClickHandler::Dispatch(this, this, m);
    default:
        return DefaultHandle(m);
    }
}

LRESULT GroupBox::OnHitTest(Window*, int x, int y)
{
    // The stock group box procedure answers HTTRANSPARENT, which would keep clicks away.
    // DefWindowProcW reports the client area instead, so a selectable box gets its button
    // messages.
    if (SelectionLayout())
        return DefWindowProcW(GetHandle(), WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    // Plain group boxes let the mouse through to what lies underneath.
    return CallWindowProcW(PreviousProc(), GetHandle(), WM_NCHITTEST, 0,
                           MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
}

bool GroupBox::OnSetCursor(Window*, WPARAM wParam, UINT hitTest, UINT mouseMessage)
{
    if (BoxLayout* layout = SelectionLayout()) {
        SetCursor(LoadCursorW(nullptr, layout->IsSelected(this) ? IDC_ARROW : IDC_HAND));
        // True marks the message as handled, so the cursor set here stays.
        return true;
    }
    return CallWindowProcW(PreviousProc(), GetHandle(), WM_SETCURSOR, wParam,
                           MAKELPARAM(static_cast<WORD>(hitTest), static_cast<WORD>(mouseMessage))) != 0;
}

void GroupBox::OnLeftClick(Window*, bool, int, int, DWORD)
{
    // Double clicks arrive here too; selecting the box that is already selected changes nothing in
    // Select.
    if (BoxLayout* layout = SelectionLayout())
        layout->Select(this);
}

// The mouse handlers read the selection layout on each message, so it must exist as long as the
// box receives any. Null makes the box behave like a plain one.
DataGroupBox::DataGroupBox(BoxLayout* selection, const WCHAR* caption, int kind, LayoutItem* const* items)
    : GroupBox(caption, kind, items, 12), selection_(selection)
{
}

DataGroupBox::DataGroupBox(BoxLayout* selection, const WCHAR* caption, int kind,
                           std::initializer_list<LayoutItem*> items)
    : DataGroupBox(selection, caption, kind, ListHolder(items).items)
{
}

HFONT DataGroupBox::CaptionFont(Dialog* dialog) { return dialog->NoteFontLarge(); }

} // namespace KVW
