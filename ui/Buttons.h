// Controls that show text or act on clicks: labels, accept and cancel
// buttons, command and push buttons, command links, check boxes, radio
// buttons, progress bars, colour swatches and the tab control.
#pragma once

#include "ui/Control.h"

namespace KVW {

class Label : public Control {
public:
    Label(const WCHAR* caption, const ControlGeometry& g, bool rightAligned = false);
    LPCWSTR ClassName() override { return u"Static"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override { return WS_CHILD | (rightAligned_ ? SS_RIGHT : SS_LEFT); }

private:
    KVS::SharedString caption_;
    bool rightAligned_;
};

// "Принять": a click calls the dialog's OnAcceptButton. It is the dialog's
// default button (the first one of a dialog that has several), so Enter
// pressed in a field accepts the dialog.
class AcceptButton : public Control {
public:
    AcceptButton();
    LPCWSTR ClassName() override { return u"Button"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override { return WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON; }
    LRESULT Handle(Window* window, Message* message) override;
    void OnInit(Dialog* dialog) override;

private:
    KVS::SharedString caption_;
};

// "Отмена": a click calls the dialog's OnCancelButton.
class CancelButton : public Control {
public:
    CancelButton();
    LPCWSTR ClassName() override { return u"Button"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override { return WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON; }
    LRESULT Handle(Window* window, Message* message) override;

private:
    KVS::SharedString caption_;
};

// A click calls handler(button, message).
class CommandButton : public Control {
public:
    CommandButton(const WCHAR* caption, const ControlGeometry& g, bool disabled = false);
    LPCWSTR ClassName() override { return u"Button"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override { return WS_CHILD | WS_TABSTOP | (disabled_ ? WS_DISABLED : 0); }
    LRESULT Handle(Window* window, Message* message) override;
    void SetClickHandler(KVS::Closure* handler) noexcept { click_.Set(handler); }

private:
    KVS::SharedString caption_;
    bool disabled_;
    ClosureSlot click_;
};

// A click calls handler(the dialog that holds the button).
class PushButton : public Control {
public:
    PushButton(const WCHAR* caption, const ControlGeometry& g, bool multiline = false, bool disabled = false);
    LPCWSTR ClassName() override { return u"Button"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override
    {
        return WS_CHILD | WS_TABSTOP | (multiline_ ? BS_MULTILINE : 0) | (disabled_ ? WS_DISABLED : 0);
    }
    LRESULT Handle(Window* window, Message* message) override;
    void SetClickHandler(KVS::Closure* handler) noexcept { click_.Set(handler); }

private:
    KVS::SharedString caption_;
    bool multiline_;
    bool disabled_;
    ClosureSlot click_;
};

// A command link with a second line of text; a click calls handler(link, message).
class CommandLink : public Control {
public:
    CommandLink(const WCHAR* caption, const ControlGeometry& g);
    LPCWSTR ClassName() override { return u"Button"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override { return WS_CHILD | WS_TABSTOP | BS_COMMANDLINK; }
    LRESULT Handle(Window* window, Message* message) override;
    void SetClickHandler(KVS::Closure* handler) noexcept { click_.Set(handler); }
    void SetNote(const WCHAR* text);

private:
    KVS::SharedString caption_;
    ClosureSlot click_;
};

// Geometry and style presets of the toggles that switch panels and view options.
enum class CheckBoxPreset {
    Toggle60x24,
    Toggle45x30,
    Toggle60x12,
    Toggle60x30,
    DisabledToggle40x24,
    Toggle60x24Wide,
};

// A check box that is never an automatic one: its mark changes only when the
// program sets it. The stored state is what the program shows and reads.
class CheckBox : public Control {
public:
    // style: the BS_ and WS_DISABLED bits beyond WS_CHILD | WS_TABSTOP | BS_CHECKBOX.
    CheckBox(bool checked, const WCHAR* caption, const ControlGeometry& g, DWORD extraStyle = 0);
    CheckBox(bool checked, const WCHAR* caption, CheckBoxPreset preset);
    LPCWSTR ClassName() override { return u"Button"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override { return WS_CHILD | WS_TABSTOP | BS_CHECKBOX | extraStyle_; }
    LRESULT Handle(Window* window, Message* message) override;
    void OnInit(Dialog* dialog) override;

    // handler(check box): decides the new state itself.
    void SetChangeHandler(KVS::Closure* handler) noexcept { change_.Set(handler); }
    // BM_SETCHECK; the stored state is not changed.
    void SetCheck(bool checked);
    bool IsChecked();
    bool State() const noexcept { return state_; }
    void SetState(bool state) noexcept { state_ = state; }

protected:
    void OnClick();

    KVS::SharedString caption_;
    DWORD extraStyle_;
    bool state_;
    ClosureSlot change_;
};

// An automatic radio button. The stored state is the check mark as it was
// before the last BM_SETCHECK that reached the window.
class RadioButton : public Control {
public:
    RadioButton(bool checked, const WCHAR* caption, const ControlGeometry& g, bool firstOfGroup);
    LPCWSTR ClassName() override { return u"Button"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override { return WS_CHILD | WS_TABSTOP | BS_AUTORADIOBUTTON | (first_ ? WS_GROUP : 0); }
    LRESULT Handle(Window* window, Message* message) override;
    void OnInit(Dialog* dialog) override;

    // handler(radio button, new state).
    void SetChangeHandler(KVS::Closure* handler) noexcept { change_.Set(handler); }
    void SetCheck(bool checked);
    bool IsChecked();
    bool State() const noexcept { return state_; }

private:
    // Before every BM_SETCHECK: the mark as it was.
    void OnSetCheck();
    // The handler runs only when the click changed the mark.
    void OnClick();

    KVS::SharedString caption_;
    bool first_;
    bool state_;
    ClosureSlot change_;
};

class ProgressBar : public Control {
public:
    ProgressBar(int32_t minimum, int32_t maximum, const ControlGeometry& g) noexcept
        : Control(g), minimum_(minimum), maximum_(maximum)
    {
    }
    LPCWSTR ClassName() override { return u"msctls_progress32"; }
    DWORD WindowStyle() override { return WS_CHILD; }
    void OnInit(Dialog* dialog) override;
    void SetPos(int32_t position);
    int32_t Minimum() const noexcept { return minimum_; }
    int32_t Maximum() const noexcept { return maximum_; }

private:
    int32_t minimum_;
    int32_t maximum_;
};

// A framed static whose background is a colour.
class ColorSwatch : public Control {
public:
    ColorSwatch(const WCHAR* caption, COLORREF color, const ControlGeometry& g);
    LPCWSTR ClassName() override { return u"Static"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override { return WS_CHILD | WS_BORDER; }
    LRESULT Handle(Window* window, Message* message) override;
    void OnInit(Dialog* dialog) override;
    void OnDestroy() override { DeleteBrush(); }
    ~ColorSwatch() override { DeleteBrush(); }

    // The caller repaints the swatch.
    void SetColor(COLORREF color);
    COLORREF Color() const noexcept { return color_; }
    HBRUSH Brush() const noexcept { return brush_; }

private:
    void CreateBrush();
    void DeleteBrush() noexcept;

    KVS::SharedString caption_;
    COLORREF color_;
    HBRUSH brush_ = nullptr;
};

// A page of a tab control: its caption and the layout item shown under it.
class TabPage {
public:
    virtual ~TabPage() = default;
    virtual LPCWSTR TabCaption() = 0;
};

class TabControl : public Control {
public:
    // A width or height of 0 or less makes that axis stretch, its absolute
    // value the minimum. pages and items: null-terminated, in the same order.
    TabControl(int16_t width, int16_t height, int16_t left, int16_t right, int16_t top, int16_t bottom,
               TabPage* const* pages, LayoutItem* const* items);
    ~TabControl() override;
    LPCWSTR ClassName() override { return u"SysTabControl32"; }
    DWORD WindowStyle() override { return WS_CHILD | WS_TABSTOP | TCS_MULTILINE; }
    LRESULT Handle(Window* window, Message* message) override;

    void Measure() override;
    void Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden) override;
    void OnInit(Dialog* dialog) override;
    void SetHidden(bool hidden) override;
    void OnDisplayChange() override { pages_.OnDisplayChange(); }

    // EControlFail when the control refuses the tab.
    void InsertTab(int index, const WCHAR* caption);
    void OnSelChange(int index);
    PageLayout& Pages() noexcept { return pages_; }

private:
    PageLayout pages_;
    KVS::Array<TabPage*> tabs_{};
    int16_t minWidth_;
    int16_t minHeight_;
    bool mayStretchX_;
    bool mayStretchY_;
};

} // namespace KVW
