/*
 * Gives buttons, check boxes, radio buttons, a progress bar, a colour swatch and a tab control
 * their behaviour inside a dialog. Notifications reach a control as reflected messages: Handle
 * picks out its own, runs the reaction inside RunEvent and leaves the rest to DefaultHandle. A
 * reaction calls the dialog, a stored callback or the control's own state change. OnInit calls the
 * base version first and then sends the starting state to the window. The tab control also takes
 * part in layout, where Measure sizes it around its pages and Place positions them using those
 * sizes.
 */
#include "ui/Buttons.h"

#include "ui/Dialog.h"

namespace KVW {

namespace {

// The reflected click carries the dialog's window handle in lParam. An unknown handle and a window
// that is not a Dialog both end in the internal error, so callers need no null check.
Dialog* DialogOf(LPARAM handle)
{
    Dialog* d = dynamic_cast<Dialog*>(Windows().Find(reinterpret_cast<HWND>(handle)));
    if (!d)
        KVS::ThrowInternalError();
    return d;
}

// 80 by 24 with a margin of 2 on each side, stretching in width but not in height.
constexpr ControlGeometry kDialogButton{80, 24, 2, 2, 2, 2, true, false};

} // namespace

Label::Label(const WCHAR* caption, const ControlGeometry& g, bool rightAligned)
    : Control(g), caption_(caption), rightAligned_(rightAligned)
{
}

AcceptButton::AcceptButton() : Control(kDialogButton), caption_(u"Принять") {}

LRESULT AcceptButton::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_COMMAND, BN_CLICKED))
        return RunEvent(0, [&] {
            DialogOf(m->lParam)->OnAcceptButton();
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

void AcceptButton::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    HWND d = dialog ? dialog->GetHandle() : nullptr;
    // DM_GETDEFID puts DC_HASDEFID in the high word when a default button exists. This button
    // becomes the default only if there is none, so an earlier choice is kept.
    if (d && GetHandle() && HIWORD(static_cast<uintptr_t>(SendMessageW(d, DM_GETDEFID, 0, 0))) != DC_HASDEFID)
        SendMessageW(d, DM_SETDEFID, Id(), 0);
}

CancelButton::CancelButton() : Control(kDialogButton), caption_(u"Отмена") {}

LRESULT CancelButton::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_COMMAND, BN_CLICKED))
        return RunEvent(0, [&] {
            DialogOf(m->lParam)->OnCancelButton();
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

CommandButton::CommandButton(const WCHAR* caption, const ControlGeometry& g, bool disabled)
    : Control(g), caption_(caption), disabled_(disabled)
{
}

LRESULT CommandButton::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_COMMAND, BN_CLICKED))
        return RunEvent(0, [&] {
            // A click without a callback still counts as handled.
            if (click_)
                click_(this, m);
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

PushButton::PushButton(const WCHAR* caption, const ControlGeometry& g, bool multiline, bool disabled)
    : Control(g), caption_(caption), multiline_(multiline), disabled_(disabled)
{
}

LRESULT PushButton::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_COMMAND, BN_CLICKED))
        return RunEvent(0, [&] {
            // Unlike CommandButton, the callback receives the window found from lParam, not the
            // button or the message.
            if (click_)
                click_(Windows().Find(reinterpret_cast<HWND>(m->lParam)));
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

CommandLink::CommandLink(const WCHAR* caption, const ControlGeometry& g) : Control(g), caption_(caption) {}

LRESULT CommandLink::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_COMMAND, BN_CLICKED))
        return RunEvent(0, [&] {
            if (click_)
                click_(this, m);
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

void CommandLink::SetNote(const WCHAR* text) { Send(BCM_SETNOTE, 0, reinterpret_cast<LPARAM>(text)); }

// ---------------------------------------------------------------------------
// Check boxes

namespace {

struct Preset {
    ControlGeometry geometry;
    DWORD style;
};

Preset PresetOf(CheckBoxPreset p)
{
    // There is no default case, so a value outside the enumeration falls through to the internal
    // error.
    switch (p) {
    case CheckBoxPreset::Toggle60x24:
        return {Sized(60, 24, 2), BS_PUSHLIKE | BS_MULTILINE};
    case CheckBoxPreset::Toggle45x30:
        return {Sized(45, 30, 2, true), BS_PUSHLIKE | BS_MULTILINE};
    case CheckBoxPreset::Toggle60x12:
        return {Sized(60, 12, 2), BS_PUSHLIKE | BS_MULTILINE};
    case CheckBoxPreset::Toggle60x30:
        return {Sized(60, 30, 2, true), BS_PUSHLIKE | BS_MULTILINE};
    case CheckBoxPreset::DisabledToggle40x24:
        return {Sized(40, 24, 2), BS_PUSHLIKE | WS_DISABLED};
    case CheckBoxPreset::Toggle60x24Wide:
        return {Sized(60, 24, 2, true), BS_PUSHLIKE};
    }
    KVS::ThrowInternalError();
}

} // namespace

CheckBox::CheckBox(bool checked, const WCHAR* caption, const ControlGeometry& g, DWORD extraStyle)
    : Control(g), caption_(caption), extraStyle_(extraStyle), state_(checked)
{
}

// PresetOf depends on nothing but its argument, so the two calls give a matching geometry and
// style.
CheckBox::CheckBox(bool checked, const WCHAR* caption, CheckBoxPreset preset)
    : CheckBox(checked, caption, PresetOf(preset).geometry, PresetOf(preset).style)
{
}

LRESULT CheckBox::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_COMMAND, BN_CLICKED))
        return RunEvent(0, [&] {
            OnClick();
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

void CheckBox::OnClick()
{
    // With a callback, neither state_ nor the check mark is changed here; that is left to the
    // callback. Without one, state_ flips and is then sent to the window.
    if (change_) {
        change_(this);
        return;
    }
    state_ = !state_;
    SetCheck(state_);
}

void CheckBox::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    SetCheck(state_);
}

void CheckBox::SetCheck(bool checked) { Send(BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED); }

// Asks the window rather than state_. An indeterminate box counts as not checked.
bool CheckBox::IsChecked() { return Send(BM_GETCHECK) == static_cast<LRESULT>(BST_CHECKED); }

RadioButton::RadioButton(bool checked, const WCHAR* caption, const ControlGeometry& g, bool firstOfGroup)
    : Control(g), caption_(caption), first_(firstOfGroup), state_(checked)
{
}

LRESULT RadioButton::Handle(Window* window, Message* m)
{
    // The old check mark is recorded before DefaultHandle applies the new one. OnClick relies on
    // this order to see a change.
    if (Is(m, BM_SETCHECK)) {
        OnSetCheck();
        return DefaultHandle(m);
    }
    if (Is(m, WM_REFLECT_COMMAND, BN_CLICKED))
        return RunEvent(0, [&] {
            OnClick();
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

void RadioButton::OnSetCheck() { state_ = IsChecked(); }

void RadioButton::OnClick()
{
    const bool current = IsChecked();
    // If the button was off, state_ was recorded as false and the window now says true, so the
    // callback runs with true. Clicking a button that was already on finds both true and reports
    // nothing.
    if (current != state_ && change_)
        change_(this, current);
}

void RadioButton::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    SetCheck(state_);
}

void RadioButton::SetCheck(bool checked) { Send(BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED); }

bool RadioButton::IsChecked() { return Send(BM_GETCHECK) == static_cast<LRESULT>(BST_CHECKED); }

// ---------------------------------------------------------------------------

void ProgressBar::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    // Going through uint32_t stops sign extension to 64 bits: a minimum of -1 is passed as
    // 0xFFFFFFFF.
    Send(PBM_SETRANGE32, static_cast<WPARAM>(static_cast<uint32_t>(minimum_)), maximum_);
}

void ProgressBar::SetPos(int32_t position) { Send(PBM_SETPOS, static_cast<WPARAM>(static_cast<uint32_t>(position))); }

ColorSwatch::ColorSwatch(const WCHAR* caption, COLORREF color, const ControlGeometry& g)
    : Control(g), caption_(caption), color_(color)
{
}

LRESULT ColorSwatch::Handle(Window* window, Message* m)
{
    // Windows paints the background with the returned brush but does not take ownership, so it has
    // to stay alive in brush_.
    if (Is(m, WM_REFLECT_CTLCOLORSTATIC))
        return reinterpret_cast<LRESULT>(brush_);
    return DefaultHandle(m);
}

void ColorSwatch::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    // Frees the brush of an earlier OnInit, which would otherwise leak.
    DeleteBrush();
    CreateBrush();
}

void ColorSwatch::CreateBrush()
{
    brush_ = CreateSolidBrush(color_);
    if (!brush_)
        throw KVS::EOutOfMemory();
}

void ColorSwatch::DeleteBrush() noexcept
{
    if (brush_) {
        DeleteObject(reinterpret_cast<HGDIOBJ>(brush_));
        // Clearing the pointer makes a repeated call harmless, and leaves no stale handle if
        // CreateBrush then throws.
        brush_ = nullptr;
    }
}

void ColorSwatch::SetColor(COLORREF color)
{
    color_ = color;
    // Before OnInit there is no brush, so only the colour is stored and OnInit builds the brush
    // from it.
    if (brush_) {
        DeleteBrush();
        CreateBrush();
    }
}

// ---------------------------------------------------------------------------
// Tab control

namespace {

// The sign of a size carries the stretch flag: 200 is fixed, -200 is at least 200 and may stretch,
// and 0 may stretch from nothing. INT16_MIN has no positive counterpart in 16 bits and becomes
// 32767.
ControlGeometry TabGeometry(int16_t width, int16_t height, int16_t l, int16_t r, int16_t t, int16_t b)
{
    auto abs16 = [](int16_t v) { return static_cast<int16_t>(v < 0 ? (v == INT16_MIN ? INT16_MAX : -v) : v); };
    return ControlGeometry{abs16(width), abs16(height), l, r, t, b, width <= 0, height <= 0};
}

} // namespace

TabControl::TabControl(int16_t width, int16_t height, int16_t left, int16_t right, int16_t top, int16_t bottom,
                       TabPage* const* pages, LayoutItem* const* items)
    : Control(TabGeometry(width, height, left, right, top, bottom)), pages_(0, 0, 12, 0, items)
{
    // The page list ends with a null pointer, and a null list means no tabs.
    int32_t n = 0;
    while (pages && pages[n])
        ++n;
    KVS::AssignCopy(tabs_, n, pages);
    // Measure overwrites geometry, so the requested limits are kept apart. Otherwise a second
    // Measure would take the previous result as its minimum.
    minWidth_ = geometry[0].size;
    minHeight_ = geometry[1].size;
    mayStretchX_ = geometry[0].stretch;
    mayStretchY_ = geometry[1].stretch;
}

TabControl::~TabControl() { KVS::DynArrayFree(tabs_); }

LRESULT TabControl::Handle(Window* window, Message* m)
{
    // This notification arrives after the selection has changed, so the index asked for is the new
    // one.
    if (Is(m, WM_REFLECT_NOTIFY, TCN_SELCHANGE))
        return RunEvent(0, [&] {
            OnSelChange(static_cast<int>(Send(TCM_GETCURSEL)));
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

void TabControl::Measure()
{
    pages_.Measure();
    const int16_t minimum[2] = {minWidth_, minHeight_};
    const bool may[2] = {mayStretchX_, mayStretchY_};
    for (int axis = 0; axis < 2; ++axis) {
        const AxisGeometry& p = pages_.geometry[axis];
        // With a minimum of 100 and pages of 120 plus margins of 4 and 4, the size becomes 128.
        // Stretching needs the consent of both the control and its pages.
        const int16_t inner = CheckedSum16(int32_t{p.size} + p.before + p.after);
        geometry[axis].size = std::max(minimum[axis], inner);
        geometry[axis].stretch = may[axis] && p.stretch;
    }
}

void TabControl::Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden)
{
    Control::Place(list, topLeft, bottomRight, hidden);
    const int32_t start[2] = {topLeft.x, topLeft.y};
    const int32_t extent[2] = {bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};
    int32_t from[2], to[2];
    for (int axis = 0; axis < 2; ++axis) {
        const AxisGeometry& p = pages_.geometry[axis];
        // Uses the sizes from Measure, which must have run. For an extent of 200 and margins of 4
        // and 6 the room is 190: fixed pages of 100 start 4 + 45 = 49 in and end at 149, while
        // stretching pages fill all 190. The sums stay in 32 bits until CheckedSum16 narrows them.
        const int32_t available = std::max<int32_t>(geometry[axis].size, extent[axis]);
        const int32_t room = available - p.before - p.after;
        const int32_t size = p.stretch ? room : p.size;
        from[axis] = start[axis] + p.before + (room - size) / 2;
        to[axis] = from[axis] + size;
    }
    pages_.Place(list, LayoutPoint{CheckedSum16(from[0]), CheckedSum16(from[1])},
                 LayoutPoint{CheckedSum16(to[0]), CheckedSum16(to[1])}, hidden);
}

void TabControl::InsertTab(int index, const WCHAR* caption)
{
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    // The structure also serves for reading captions back, so its text pointer is not const;
    // inserting only reads the text.
    item.pszText = const_cast<LPWSTR>(caption);
    if (Send(TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) < 0)
        throw EControlFail();
}

void TabControl::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    // Tabs go in by array position, so a tab's index is also its page's index, which OnSelChange
    // depends on.
    for (int32_t i = 0; i < tabs_.count; ++i)
        InsertTab(i, tabs_.items[i]->TabCaption());
    pages_.OnInit(dialog);
}

void TabControl::SetHidden(bool hidden)
{
    pages_.SetHidden(hidden);
    Control::SetHidden(hidden);
}

void TabControl::OnSelChange(int index)
{
    // The index is -1 when no tab is selected. Tabs and pages come from separate arrays, so a tab
    // without a page is ignored too.
    if (index >= 0 && index < pages_.PageCount())
        pages_.SelectPage(index);
}

} // namespace KVW
