// Edits and value controls: the edit control, its numeric forms that parse
// as the user types (always in the C locale), range checks that colour and
// report values outside their bounds, and the combo box, track bar and
// up-down controls.
#pragma once

#include "ui/Buttons.h"

namespace KVW {

// The number type an edit holds.
enum class EditForm { Text, Float, Int };

class EditBox : public Control {
public:
    // extraStyle: ES_READONLY and/or WS_DISABLED.
    EditBox(const ControlGeometry& g, DWORD extraStyle = 0, EditForm form = EditForm::Text) noexcept
        : Control(g), extraStyle_(extraStyle), form_(form)
    {
    }
    LPCWSTR ClassName() override { return u"Edit"; }
    DWORD WindowStyle() override { return WS_CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | extraStyle_; }
    LRESULT Handle(Window* window, Message* message) override;

    // EControlFail while another programmatic set of this edit runs.
    void SetText(const WCHAR* text);
    int GetText(WCHAR* buffer, int capacity);
    void SetLimit(int count);
    // EControlFail when the control refuses.
    void SetReadOnly(bool readOnly);

    // handler(edit, device context) → brush: replaces the default colouring.
    void SetColorHandler(KVS::Closure* handler) noexcept { color_.Set(handler); }
    // handler(edit): after every change the user makes.
    void SetChangeHandler(KVS::Closure* handler) noexcept { change_.Set(handler); }

    EditForm Form() const noexcept { return form_; }
    bool IsInvalid() const noexcept { return invalid_; }
    float FloatValue() const noexcept { return floatValue_; }
    int32_t IntValue() const noexcept { return intValue_; }
    bool Updating() const noexcept { return updating_; }

protected:
    // EN_UPDATE from the user: numeric forms parse their text.
    virtual void OnUpdate();
    void SetValidity(bool valid);

    DWORD extraStyle_;
    EditForm form_;
    bool updating_ = false;
    bool invalid_ = false;
    float floatValue_ = 0.0f;
    int32_t intValue_ = 0;
    ClosureSlot color_;
    ClosureSlot change_;
};

// Parses a float edit's text: optional '-', digits, at most one '.' that
// neither starts the number nor ends it; no exponent. The empty text and a
// lone '-' give 0. False for an invalid text or one out of range.
bool ParseFloatText(const WCHAR* text, size_t length, float* value);
// The same for int edits: optional '-' and digits, within int32.
bool ParseIntText(const WCHAR* text, size_t length, int32_t* value);
// "%f" (C locale) and decimal digits; the text's length.
int FormatFloatText(float value, WCHAR* buffer, int capacity);
int FormatIntText(int32_t value, WCHAR* buffer, int capacity);

template <class T>
class BasicRangeCheck;
using RangeCheck = BasicRangeCheck<float>;
using IntRangeCheck = BasicRangeCheck<int32_t>;

// A numeric edit and its caption label, which the caller places as two
// items of its layout.
class NumberEdit : public EditBox {
public:
    // form: Float or Int.
    NumberEdit(EditForm form, const WCHAR* caption, const ControlGeometry& edit, const ControlGeometry& label,
               DWORD extraStyle = 0);
    void OnInit(Dialog* dialog) override;

    // Store the value and show it; no handler runs and nothing is re-parsed.
    void SetFloat(float value);
    void SetInt(int32_t value);

    Label& Caption() noexcept { return caption_; }

    static void BindFloatRange(RangeCheck& check, NumberEdit& edit, float minimum, float maximum);
    static void BindIntRange(IntRangeCheck& check, NumberEdit& edit, int32_t minimum, int32_t maximum);

protected:
    void OnUpdate() override;

private:
    Label caption_;
};

// A name edit: its text lives in a buffer of 128 characters in the object.
class NameEdit : public EditBox {
public:
    explicit NameEdit(const ControlGeometry& g, DWORD extraStyle = 0) noexcept : EditBox(g, extraStyle) {}
    void OnInit(Dialog* dialog) override;
    // Keeps at most 127 characters.
    void SetName(const WCHAR* text) noexcept;
    const WCHAR* Name() const noexcept { return buffer_; }

protected:
    void OnUpdate() override;

private:
    WCHAR buffer_[128] = {};
};

// Colours an edit whose value leaves [minimum, maximum] grey, and reports
// every change with its validity to the owner's handler(edit, valid).
template <class T>
class BasicRangeCheck {
public:
    BasicRangeCheck() noexcept = default;
    BasicRangeCheck(const BasicRangeCheck&) = delete;
    BasicRangeCheck& operator=(const BasicRangeCheck&) = delete;

    void SetHandler(KVS::Closure* handler) noexcept { handler_.Set(handler); }
    bool Contains(T value) const noexcept { return minimum_ <= value && value <= maximum_; }
    bool OutOfRange() const noexcept { return outOfRange_; }
    T Minimum() const noexcept { return minimum_; }
    T Maximum() const noexcept { return maximum_; }

    // The closures installed in the edit.
    HBRUSH OnColor(EditBox* edit, HDC dc);
    void OnChange(EditBox* edit);

private:
    friend class NumberEdit;
    static T ValueOf(const EditBox* edit) noexcept;

    T minimum_{};
    T maximum_{};
    bool outOfRange_ = false;
    ClosureSlot handler_;
};

// A drop-down list. The items are the caller's; SetItems hands them over.
class ComboBox : public Control {
public:
    explicit ComboBox(const ControlGeometry& g) noexcept : Control(g) {}
    LPCWSTR ClassName() override { return u"ComboBox"; }
    DWORD WindowStyle() override { return WS_CHILD | CBS_DROPDOWNLIST | CBS_DISABLENOSCROLL; }
    LRESULT Handle(Window* window, Message* message) override;

    // handler(combo, message) on a selection change.
    void SetSelectionHandler(KVS::Closure* handler) noexcept { selection_.Set(handler); }
    int32_t SetItems(const KVS::SharedString* items, int32_t count, int32_t selection);
    void SetSelection(int32_t index);
    int32_t GetSelection();
    KVS::SharedString GetSelectedText();

private:
    ClosureSlot selection_;
};

struct TrackRange {
    int32_t minimum;
    int32_t maximum;
    int32_t start;
};

// A track bar between two captions; the caller places left caption, bar and
// right caption in a row.
class TrackBar : public Control {
public:
    // height: 24, or 18 for the stochastic groups.
    TrackBar(const WCHAR* leftCaption, const WCHAR* rightCaption, int16_t height = 24);
    LPCWSTR ClassName() override { return u"msctls_trackbar32"; }
    DWORD WindowStyle() override { return WS_CHILD | WS_TABSTOP; }
    LRESULT Handle(Window* window, Message* message) override;
    void OnInit(Dialog* dialog) override;

    virtual TrackRange Range() { return TrackRange{0, 300, 150}; }
    // handler(track bar, scroll code, position).
    void SetScrollHandler(KVS::Closure* handler) noexcept { scroll_.Set(handler); }
    int32_t GetPos();
    void SetPos(int32_t position);

    Label& LeftCaption() noexcept { return left_; }
    Label& RightCaption() noexcept { return right_; }

private:
    ClosureSlot scroll_;
    Label left_;
    Label right_;
};

// Spin arrows bound to an int edit; the range is applied at OnInit.
class UpDown : public Control {
public:
    UpDown(NumberEdit& buddy, int32_t minimum, int32_t maximum) noexcept
        : Control(Sized(20, 12, 2)), buddy_(&buddy), minimum_(minimum), maximum_(maximum)
    {
    }
    LPCWSTR ClassName() override { return u"msctls_updown32"; }
    DWORD WindowStyle() override { return WS_CHILD | UDS_SETBUDDYINT | UDS_NOTHOUSANDS; }
    void OnInit(Dialog* dialog) override;

    void SetBuddy(NumberEdit& edit);
    void SetRange(int32_t minimum, int32_t maximum);
    void SetPos(int32_t position);

private:
    NumberEdit* buddy_;
    int32_t minimum_;
    int32_t maximum_;
};

} // namespace KVW
