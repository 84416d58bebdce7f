/*
 * Parses, formats and colours typed values. A keystroke arrives first as EN_UPDATE, where a
 * numeric edit parses its text and stores the number or marks itself invalid, then as EN_CHANGE,
 * where the owner's handler or a range check reads that result. Programmatic sets go from value to
 * text with updating_ raised, so that neither notification is taken for typing. Limits, ranges and
 * first texts are sent in OnInit, when the windows exist.
 */
#include "ui/Edits.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/Owned.h"
#include "ui/Dialog.h"

namespace KVW {

namespace {

constexpr int kFloatChars = 23;
constexpr int kIntChars = 11;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kGrey = 0x7F7F7F;

// The ASCII form of a text made only of '-', '.' and digits; false for any
// other character.
bool ToAscii(const WCHAR* text, size_t length, char* out)
{
    for (size_t i = 0; i < length; ++i) {
        const WCHAR c = text[i];
        if (!(c == u'-' || c == u'.' || (c >= u'0' && c <= u'9')))
            return false;
        out[i] = static_cast<char>(c);
    }
    return true;
}

} // namespace

// Looks at no more than the first 23 characters. The loop checks the shape because from_chars
// alone would accept ".5" and "5.". In "-1.5" digitsFrom is 1 and the point is at index 2, so it
// passes; in "-.5" the point is at digitsFrom and is refused.
bool ParseFloatText(const WCHAR* text, size_t length, float* value)
{
    if (length > kFloatChars)
        length = kFloatChars;
    char ascii[kFloatChars + 1];
    if (!ToAscii(text, length, ascii))
        return false;
    size_t i = 0;
    if (i < length && ascii[i] == '-')
        ++i;
    const size_t digitsFrom = i;
    bool point = false;
    for (; i < length; ++i) {
        if (ascii[i] == '.') {
            if (point || i == 0 || i == digitsFrom)
                return false;
            point = true;
        } else if (ascii[i] == '-') {
            return false;
        }
    }
    if (digitsFrom == length) { // empty, or a lone '-'
        *value = 0.0f;
        return true;
    }
    // While 12.5 is being typed, the step "12." fails here, so the edit is invalid for one
    // keystroke and keeps the value 12.
    if (ascii[length - 1] == '.')
        return false;
    double d = 0;
    const auto r = std::from_chars(ascii, ascii + length, d, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != ascii + length)
        return false;
    const float f = static_cast<float>(d);
    if (std::isinf(f))
        return false;
    *value = f;
    return true;
}

// The 11 characters just hold -2147483648. 2147483648 is refused as out of range, and *value is
// then left alone.
bool ParseIntText(const WCHAR* text, size_t length, int32_t* value)
{
    if (length > kIntChars)
        length = kIntChars;
    char ascii[kIntChars + 1];
    if (!ToAscii(text, length, ascii))
        return false;
    size_t i = 0;
    if (i < length && ascii[i] == '-')
        ++i;
    for (size_t k = i; k < length; ++k)
        if (ascii[k] < '0' || ascii[k] > '9')
            return false;
    if (i == length) {
        *value = 0;
        return true;
    }
    int32_t v = 0;
    const auto r = std::from_chars(ascii, ascii + length, v, 10);
    if (r.ec != std::errc() || r.ptr != ascii + length)
        return false;
    *value = v;
    return true;
}

namespace {

// Copies [from, to) and terminates it, cutting to capacity - 1 characters: "2.500000" into a
// capacity of 5 becomes "2.50" and returns 4. Without capacity not even the terminator is written.
int Widen(const char* from, const char* to, WCHAR* buffer, int capacity)
{
    const int n = static_cast<int>(to - from);
    if (capacity <= 0)
        return 0;
    const int kept = n < capacity - 1 ? n : capacity - 1;
    for (int i = 0; i < kept; ++i)
        buffer[i] = static_cast<WCHAR>(from[i]);
    buffer[kept] = 0;
    return kept;
}

} // namespace

int FormatFloatText(float value, WCHAR* buffer, int capacity)
{
    // The widest finite float fits: a sign, 39 digits, the point and 6 decimals make 47
    // characters.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        throw KVS::EInternal();
    return Widen(text, r.ptr, buffer, capacity);
}

int FormatIntText(int32_t value, WCHAR* buffer, int capacity)
{
    char text[16];
    const auto r = std::to_chars(text, text + sizeof text, value, 10);
    return Widen(text, r.ptr, buffer, capacity);
}

// ---------------------------------------------------------------------------
// EditBox

LRESULT EditBox::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_COMMAND, EN_CHANGE)) {
        if (updating_)
            return 0;
        // Windows sends EN_UPDATE ahead of EN_CHANGE, so OnUpdate has already stored the value and
        // validity that the handler reads.
        return RunEvent(0, [&] {
            if (change_)
                change_(this);
            return LRESULT{0};
        });
    }
    if (Is(m, WM_REFLECT_COMMAND, EN_UPDATE)) {
        if (updating_)
            return 0;
        return RunEvent(0, [&] {
            OnUpdate();
            return LRESULT{0};
        });
    }
    if (Is(m, WM_REFLECT_CTLCOLOREDIT)) {
        return RunEvent(0, [&] {
            HDC dc = reinterpret_cast<HDC>(m->wParam);
            // A colour handler replaces the default entirely, the red for invalid text included,
            // so it has to test IsInvalid itself.
            if (color_)
                return static_cast<LRESULT>(color_(this, dc));
            SetTextColor(dc, invalid_ ? kRed : kBlack);
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        });
    }
    return DefaultHandle(m);
}

void EditBox::OnUpdate() {}

void EditBox::SetValidity(bool valid)
{
    if (invalid_ == !valid)
        return;
    invalid_ = !valid;
    RepaintErase();
}

void EditBox::SetText(const WCHAR* text)
{
    if (updating_)
        throw EControlFail();
    // SetWindowTextW sends its notifications before it returns, so the flag covers just this call.
    // The destructor lowers it on every way out; left raised, it would make the edit ignore
    // typing.
    updating_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{updating_};
    SetWindowTextW(GetHandle(), text);
}

int EditBox::GetText(WCHAR* buffer, int capacity) { return GetWindowTextW(GetHandle(), buffer, capacity); }

void EditBox::SetLimit(int count) { Send(EM_LIMITTEXT, static_cast<WPARAM>(count)); }

void EditBox::SetReadOnly(bool readOnly)
{
    if (!Send(EM_SETREADONLY, readOnly ? TRUE : FALSE))
        throw EControlFail();
}

// ---------------------------------------------------------------------------
// NumberEdit

NumberEdit::NumberEdit(EditForm form, const WCHAR* caption, const ControlGeometry& edit,
                       const ControlGeometry& label, DWORD extraStyle)
    : EditBox(edit, extraStyle, form), caption_(caption, label)
{
}

void NumberEdit::OnInit(Dialog* dialog)
{
    EditBox::OnInit(dialog);
    SetLimit(form_ == EditForm::Float ? kFloatChars : kIntChars);
    if (form_ == EditForm::Float)
        SetFloat(floatValue_);
    else
        SetInt(intValue_);
}

// On an invalid text the stored number stays as it was, so readers of FloatValue or IntValue must
// look at IsInvalid as well.
void NumberEdit::OnUpdate()
{
    WCHAR text[kFloatChars + 1];
    const int limit = form_ == EditForm::Float ? kFloatChars : kIntChars;
    int n = GetText(text, limit + 1);
    if (n < 0)
        n = 0;
    bool valid;
    if (form_ == EditForm::Float) {
        float v;
        valid = ParseFloatText(text, static_cast<size_t>(n), &v);
        if (valid)
            floatValue_ = v;
    } else {
        int32_t v;
        valid = ParseIntText(text, static_cast<size_t>(n), &v);
        if (valid)
            intValue_ = v;
    }
    SetValidity(valid);
}

void NumberEdit::SetFloat(float value)
{
    floatValue_ = value;
    // Wider than the typing limit: a large value is shown whole, not cut.
    WCHAR text[64];
    FormatFloatText(value, text, 64);
    if (GetHandle())
        SetText(text);
}

void NumberEdit::SetInt(int32_t value)
{
    intValue_ = value;
    WCHAR text[12];
    FormatIntText(value, text, 12);
    if (GetHandle())
        SetText(text);
}

namespace {

template <class T>
void InstallRangeClosures(BasicRangeCheck<T>& check, NumberEdit& edit)
{
    KVS::Closure* color = KVS::Closure::CreateMember(&check, &BasicRangeCheck<T>::OnColor);
    KVS::Closure* change;
    // Until both closures exist, nothing but this guard would free the first one if creating the
    // second throws.
    KVS::ScopeGuard undo([&] { KVS::Closure::Delete(color); });
    change = KVS::Closure::CreateMember(&check, &BasicRangeCheck<T>::OnChange);
    undo.Dismiss();
    edit.SetColorHandler(color);
    edit.SetChangeHandler(change);
}

} // namespace

// The closures put into the edit hold the address of check, so it must outlive their use. Binding
// clears the check's own handler: call SetHandler afterwards, and on the check, since a new change
// handler on the edit would displace the range tracking.
void NumberEdit::BindFloatRange(RangeCheck& check, NumberEdit& edit, float minimum, float maximum)
{
    check.minimum_ = minimum;
    check.maximum_ = maximum;
    check.outOfRange_ = false;
    check.handler_.Set(nullptr);
    InstallRangeClosures(check, edit);
}

void NumberEdit::BindIntRange(IntRangeCheck& check, NumberEdit& edit, int32_t minimum, int32_t maximum)
{
    check.minimum_ = minimum;
    check.maximum_ = maximum;
    check.outOfRange_ = false;
    check.handler_.Set(nullptr);
    InstallRangeClosures(check, edit);
}

template <>
float BasicRangeCheck<float>::ValueOf(const EditBox* edit) noexcept
{
    return edit->FloatValue();
}

template <>
int32_t BasicRangeCheck<int32_t>::ValueOf(const EditBox* edit) noexcept
{
    return edit->IntValue();
}

// The two signals are independent: red text means the text did not parse, a grey ground means the
// last number that did parse is outside the bounds. SetBkColor colours the ground behind the
// characters and the brush fills the rest.
template <class T>
HBRUSH BasicRangeCheck<T>::OnColor(EditBox* edit, HDC dc)
{
    SetTextColor(dc, edit->IsInvalid() ? kRed : kBlack);
    if (Contains(ValueOf(edit))) {
        SetBkColor(dc, kWhite);
        return reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    }
    SetBkColor(dc, kGrey);
    return reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
}

// outOfRange_ remembers the last state, so a repaint happens only when a change crosses a bound,
// while the handler hears of every change. With bounds 1 and 10, typing "12" gives 1, in range,
// then 12, which repaints and reports false.
template <class T>
void BasicRangeCheck<T>::OnChange(EditBox* edit)
{
    const bool valid = Contains(ValueOf(edit)); // NaN compares false: invalid
    if (valid && outOfRange_) {
        edit->RepaintErase();
        outOfRange_ = false;
    } else if (!valid && !outOfRange_) {
        edit->RepaintErase();
        outOfRange_ = true;
    }
    if (handler_)
        handler_(edit, valid);
}

template class BasicRangeCheck<float>;
template class BasicRangeCheck<int32_t>;

// ---------------------------------------------------------------------------
// NameEdit

void NameEdit::OnInit(Dialog* dialog)
{
    EditBox::OnInit(dialog);
    SetLimit(127);
    SetText(buffer_);
}

// Changes the buffer alone: a window already open keeps its text, as the buffer is shown in
// OnInit. text must not point into buffer_, because memcpy forbids overlap.
void NameEdit::SetName(const WCHAR* text) noexcept
{
    size_t n = text ? KVS::WideLength(text) : 0;
    if (n > 127)
        n = 127;
    std::memcpy(buffer_, text, n * sizeof(WCHAR));
    buffer_[n] = 0;
}

void NameEdit::OnUpdate()
{
    const int n = GetText(buffer_, 128);
    buffer_[n >= 0 && n < 128 ? n : 0] = 0;
}

// ---------------------------------------------------------------------------
// ComboBox

LRESULT ComboBox::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_COMMAND, CBN_SELCHANGE))
        return RunEvent(0, [&] {
            if (selection_)
                selection_(this, m);
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

// The list style has no CBS_SORT, so positions follow the order of items. A selection outside 0 to
// count - 1, such as -1, selects nothing, and GetSelection then throws until an item is picked. A
// failed add throws with the earlier items still in the list.
int32_t ComboBox::SetItems(const KVS::SharedString* items, int32_t count, int32_t selection)
{
    if (count < 0)
        throw KVS::ERange();
    Send(CB_RESETCONTENT);
    for (int32_t i = 0; i < count; ++i) {
        const LRESULT r = Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i].Text()));
        if (r == CB_ERR || r == CB_ERRSPACE)
            throw EControlFail();
    }
    if (selection >= 0 && selection < count)
        Send(CB_SETCURSEL, static_cast<WPARAM>(selection));
    return count;
}

void ComboBox::SetSelection(int32_t index)
{
    if (index >= 0 && index < Send(CB_GETCOUNT))
        Send(CB_SETCURSEL, static_cast<WPARAM>(index));
}

int32_t ComboBox::GetSelection()
{
    const LRESULT r = Send(CB_GETCURSEL);
    if (r == CB_ERR)
        throw EControlFail();
    return static_cast<int32_t>(r);
}

KVS::SharedString ComboBox::GetSelectedText()
{
    const LRESULT index = Send(CB_GETCURSEL);
    if (index == CB_ERR)
        throw EControlFail();
    const LRESULT length = Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (length == CB_ERR || length < 0 || length >= INT32_MAX)
        throw EControlFail();
    if (length == 0)
        return KVS::SharedString();
    auto* buffer = static_cast<WCHAR*>(KVS::MemAllocArray(static_cast<size_t>(length) + 1, sizeof(WCHAR)));
    struct Free {
        WCHAR* p;
        ~Free() { KVS::MemFree(p); }
    } guard{buffer};
    buffer[0] = 0;
    const LRESULT got = Send(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
    if (got == CB_ERR || got < 0 || got > length)
        throw EControlFail();
    // CB_GETLBTEXTLEN may report more than the text needs, so the string is built from the count
    // that CB_GETLBTEXT returned.
    buffer[got] = 0;
    return got == 0 ? KVS::SharedString() : KVS::SharedString::Create(buffer, static_cast<size_t>(got));
}

// ---------------------------------------------------------------------------
// TrackBar and UpDown

TrackBar::TrackBar(const WCHAR* leftCaption, const WCHAR* rightCaption, int16_t height)
    : Control(Sized(140, height, 2)), left_(leftCaption, Sized(45, height, 2), true),
      right_(rightCaption, Sized(45, height, 2))
{
}

LRESULT TrackBar::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_HSCROLL))
        return RunEvent(0, [&] {
            // The high word is a position only for TB_THUMBPOSITION and TB_THUMBTRACK; for other
            // codes the handler has to call GetPos.
            if (scroll_)
                scroll_(this, static_cast<int32_t>(LOWORD(m->wParam)), static_cast<int32_t>(HIWORD(m->wParam)));
            return LRESULT{0};
        });
    return DefaultHandle(m);
}

void TrackBar::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    // The bounds go first because the control clamps a position to its current range: against the
    // standard 0 to 100, the default start of 150 would end up as 100.
    const TrackRange r = Range();
    Send(TBM_SETRANGEMIN, FALSE, r.minimum);
    Send(TBM_SETRANGEMAX, FALSE, r.maximum);
    Send(TBM_SETPOS, TRUE, r.start);
    Send(TBM_SETTIC, 0, r.start);
}

int32_t TrackBar::GetPos() { return static_cast<int32_t>(Send(TBM_GETPOS)); }

void TrackBar::SetPos(int32_t position) { Send(TBM_SETPOS, TRUE, position); }

void UpDown::OnInit(Dialog* dialog)
{
    Control::OnInit(dialog);
    // The range precedes the position, which would otherwise be clamped to the old one. The buddy
    // comes last: with UDS_SETBUDDYINT, a position set after it rewrites the edit's text, and the
    // edit takes that for typing because its updating_ is not raised.
    SetRange(minimum_, maximum_);
    SetPos(buddy_->IntValue());
    SetBuddy(*buddy_);
}

void UpDown::SetBuddy(NumberEdit& edit)
{
    buddy_ = &edit;
    Send(UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit.GetHandle()));
}

void UpDown::SetRange(int32_t minimum, int32_t maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
    Send(UDM_SETRANGE32, static_cast<WPARAM>(static_cast<uint32_t>(minimum)), maximum);
}

void UpDown::SetPos(int32_t position) { Send(UDM_SETPOS32, 0, position); }

} // namespace KVW
