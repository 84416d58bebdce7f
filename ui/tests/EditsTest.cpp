/*
 * Checks the conversion between numbers and text, and then the edit, combo, track bar and up-down
 * controls that sit on top of it. The NumberText tests call the parse and format functions
 * directly and need no window. The Edits tests run a scripted dialog in which typed text is parsed
 * first, the value is stored if the text is valid, and the change handler runs after that. Values
 * set by the program take the other way, from the object to the window, and run no handler.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "ui/Edits.h"
#include "ui/tests/FrameworkTestSupport.h"

namespace {

using FwTest::Framework;
using FwTest::ScriptDialog;

// An empty text and a lone minus sign count as 0. Otherwise digits are needed on both sides of a
// decimal point, and no exponent, plus sign, space or comma is accepted.
TEST(NumberText, FloatParseAcceptsOnlyPlainDecimals)
{
    const struct {
        const char16_t* text;
        bool valid;
        float value;
    } cases[] = {
        {u"", true, 0.0f},        {u"-", true, 0.0f},       {u"-0", true, 0.0f},
        {u"12.5", true, 12.5f},   {u"-0.25", true, -0.25f}, {u"007", true, 7.0f},
        {u".5", false, 0},        {u"-.5", false, 0},       {u"5.", false, 0},
        {u"1.2.3", false, 0},     {u"1e5", false, 0},       {u"--1", false, 0},
        {u"1-", false, 0},        {u"1,5", false, 0},       {u" 1", false, 0},
        {u"+1", false, 0},        {u"١", false, 0}, // a digit of another script
        // No number a field or a point can take, typed as words.
        {u"nan", false, 0},       {u"-nan", false, 0},      {u"NaN", false, 0},
        {u"inf", false, 0},       {u"-infinity", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so that a parser which accepts a text without storing
        // the result is noticed.
        float v = 99.0f;
        const size_t n = std::char_traits<char16_t>::length(c.text);
        EXPECT_EQ(KVW::ParseFloatText(c.text, n, &v), c.valid) << std::string(c.text, c.text + n);
        if (c.valid) {
            EXPECT_EQ(v, c.value);
        }
    }
    // Only the first 23 characters count: the 24th digit is cut away.
    float v = 0;
    // The 23 characters kept are a 1 followed by 22 zeros, which is 1e22. All 24 would give a
    // number ten times as large.
    ASSERT_TRUE(KVW::ParseFloatText(u"100000000000000000000001", 24, &v));
    EXPECT_EQ(v, 1e22f);
}

// 2147483648 is refused, neither wrapped nor cut to the maximum. -2147483648 has to pass although
// its digits alone do not fit an int32_t, so the sign must be taken into account before the range
// is checked.
TEST(NumberText, IntParseStaysInsideInt32)
{
    const struct {
        const char16_t* text;
        bool valid;
        int32_t value;
    } cases[] = {
        {u"", true, 0},           {u"-", true, 0},         {u"2147483647", true, INT32_MAX},
        {u"-2147483648", true, INT32_MIN}, {u"2147483648", false, 0}, {u"1.0", false, 0},
        {u"12a", false, 0},       {u"-1-", false, 0},
    };
    for (const auto& c : cases) {
        int32_t v = 99;
        const size_t n = std::char_traits<char16_t>::length(c.text);
        EXPECT_EQ(KVW::ParseIntText(c.text, n, &v), c.valid) << std::string(c.text, c.text + n);
        if (c.valid) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// Switches to a locale with a decimal comma for one test, if one exists.
class CommaLocale {
public:
    CommaLocale()
    {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        // Copied at once, because the string setlocale returns may be overwritten by the next
        // call, and the loop below makes such calls.
        saved_ = previous ? previous : "C";
        for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                active_ = true;
                return;
            }
        // A name may have been accepted without having a decimal comma, which leaves that locale
        // set; this goes back to the one found at the start.
        std::setlocale(LC_ALL, saved_.c_str());
    }
    // The locale belongs to the whole process. Restoring it here covers the early returns of a
    // skipped test and of a failed ASSERT as well.
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool Active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

TEST(NumberText, PrintingAndParsingIgnoreTheUserLocale)
{
    CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    WCHAR text[64];
    KVW::FormatFloatText(1.5f, text, 64);
    EXPECT_EQ(std::u16string(text), u"1.500000");
    // A float holds each integer up to 16777216 exactly, so this value prints without a rounding
    // error.
    KVW::FormatFloatText(-1234567.0f, text, 64);
    EXPECT_EQ(std::u16string(text), u"-1234567.000000");
    KVW::FormatIntText(-42, text, 64);
    EXPECT_EQ(std::u16string(text), u"-42");
    float v = 0;
    ASSERT_TRUE(KVW::ParseFloatText(u"2.25", 4, &v));
    EXPECT_EQ(v, 2.25f);
    // Even where the user's locale writes a decimal comma, a text with one is no number.
    EXPECT_FALSE(KVW::ParseFloatText(u"2,25", 4, &v));
}

TEST(NumberText, LargeValuesPrintWhole)
{
    WCHAR text[64];
    const int n = KVW::FormatFloatText(3.0e38f, text, 64);
    // 39 digits before the point, the point and 6 decimals make 46 characters. The longest float
    // text, with a sign and the terminator, takes 48, so 64 is enough.
    EXPECT_EQ(n, 46);
    EXPECT_EQ(std::u16string(text).substr(n - 7), u".000000");
}

class Edits : public Framework {};

TEST_F(Edits, TypingParsesBeforeTheChangeHandlerAndProgramSetsAreQuiet)
{
    KVW::NumberEdit edit(KVW::EditForm::Float, u"Вес", KVW::Sized(40, 12, 4), KVW::Sized(120, 12, 4, true));
    // Set before any window exists: the value is kept in the object and becomes the window's text
    // when the dialog starts.
    edit.SetFloat(2.5f);
    struct Seen {
        std::vector<float> values;
    } seen;
    // Reads the value back from the control instead of taking it as an argument, so what it
    // records shows that parsing was finished before the call.
    auto onChange = [](Seen* s, KVW::EditBox* e) { s->values.push_back(e->FloatValue()); };
    edit.SetChangeHandler(KVS::Closure::CreateFunction(&seen, +onChange));
    ScriptDialog d(1, {&edit.Caption(), &edit});
    d.script = [&](ScriptDialog& self) {
        WCHAR text[32];
        edit.GetText(text, 32);
        EXPECT_EQ(std::u16string(text), u"2.500000") << "the stored value reaches the new window";
        // The field takes no more characters than ParseFloatText looks at, so no typed digit is
        // dropped unseen.
        EXPECT_EQ(backend_.Of(edit.GetHandle(), EM_LIMITTEXT).back().wParam, 23u);
        EXPECT_TRUE(seen.values.empty()) << "the program's own text runs no handler";

        Type(edit, u"7.75");
        EXPECT_EQ(seen.values, std::vector<float>{7.75f});
        const int erasedBefore = FwTest::InvalidationsOf(edit.GetHandle(), true);
        Type(edit, u"7.");
        EXPECT_TRUE(edit.IsInvalid());
        EXPECT_EQ(edit.FloatValue(), 7.75f) << "an invalid text keeps the last value";
        // Turning from valid to invalid changes the text colour, so one erasing repaint is due. A
        // further invalid text leaves the colour as it is and must add none.
        EXPECT_EQ(FwTest::InvalidationsOf(edit.GetHandle(), true), erasedBefore + 1);
        Type(edit, u"7.x");
        EXPECT_EQ(FwTest::InvalidationsOf(edit.GetHandle(), true), erasedBefore + 1) << "still invalid: no repaint";
        Type(edit, u"8");
        EXPECT_FALSE(edit.IsInvalid());

        edit.SetFloat(1.0f);
        EXPECT_EQ(edit.FloatValue(), 1.0f);
        // The four calls belong to the four typed texts. The handler also ran for "7." and "7.x",
        // where it read 7.75, the last valid value.
        EXPECT_EQ(seen.values.size(), 4u) << "SetFloat calls no handler";
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_EQ(edit.FloatValue(), 1.0f) << "the value outlives the window";
}

TEST_F(Edits, ColoursShowInvalidTextAndValuesOutOfRange)
{
    KVW::NumberEdit plain(KVW::EditForm::Int, u"a", KVW::Sized(40, 12, 2), KVW::Sized(60, 12, 2));
    KVW::NumberEdit ranged(KVW::EditForm::Int, u"b", KVW::Sized(40, 12, 2), KVW::Sized(60, 12, 2));
    KVW::IntRangeCheck check;
    // Both limits belong to the range: 16 is accepted further down. The plain field has no check
    // bound to it and so never adds to the reports.
    KVW::NumberEdit::BindIntRange(check, ranged, 1, 16);
    std::vector<std::pair<int32_t, bool>> reports;
    auto onReport = [](std::vector<std::pair<int32_t, bool>>* r, KVW::EditBox* e, bool valid) {
        r->push_back({e->IntValue(), valid});
    };
    check.SetHandler(KVS::Closure::CreateFunction(&reports, +onReport));
    ScriptDialog d(1, {&plain, &ranged});
    d.script = [&](ScriptDialog& self) {
        HDC dc = GetDC(self.GetHandle());
        // Asks the dialog, as Windows does before it paints a field. The returned brush is the
        // background; the text colour is set in dc as a side effect, so it has to be read after
        // this call.
        auto colour = [&](KVW::Control& e) {
            return reinterpret_cast<HBRUSH>(SendMessageW(self.GetHandle(), WM_CTLCOLOREDIT,
                                                         reinterpret_cast<WPARAM>(dc),
                                                         reinterpret_cast<LPARAM>(e.GetHandle())));
        };
        const HBRUSH white = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        const HBRUSH grey = reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        Type(plain, u"x");
        EXPECT_EQ(colour(plain), white);
        EXPECT_EQ(FwTest::Gdi().textColor[dc], RGB(255, 0, 0));
        Type(plain, u"3");
        // Called only for its effect on dc, where the red of the previous text would otherwise
        // remain.
        colour(plain);
        EXPECT_EQ(FwTest::Gdi().textColor[dc], RGB(0, 0, 0));

        Type(ranged, u"20");
        EXPECT_EQ(colour(ranged), grey);
        EXPECT_EQ(FwTest::Gdi().textColor[dc], RGB(0, 0, 0)) << "out of range but a number: black text";
        EXPECT_EQ(FwTest::Gdi().bkColor[dc], 0x7F7F7Fu);
        EXPECT_TRUE(check.OutOfRange());
        // The text is invalid, so the value stays 20 and is still out of range: the two states are
        // kept apart, one shown by the text colour and one by the background.
        Type(ranged, u"20x");
        EXPECT_EQ(colour(ranged), grey);
        EXPECT_EQ(FwTest::Gdi().textColor[dc], RGB(255, 0, 0)) << "both at once";
        Type(ranged, u"16");
        EXPECT_EQ(colour(ranged), white);
        EXPECT_FALSE(check.OutOfRange());
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    // One report for each typed text, not for each change of state. "20x" repeats {20, false},
    // since the value behind it is still 20.
    EXPECT_EQ(reports, (std::vector<std::pair<int32_t, bool>>{{20, false}, {20, false}, {16, true}}));
}

TEST_F(Edits, ComboTrackBarAndUpDownTalkToTheirWindows)
{
    KVW::ComboBox combo(KVW::Sized(80, 12, 2));
    KVW::TrackBar track(u"меньше", u"больше");
    KVW::NumberEdit count(KVW::EditForm::Int, u"n", KVW::Sized(40, 12, 2), KVW::Sized(60, 12, 2));
    count.SetInt(5);
    // The up-down works on the edit's value, so its starting position is expected to be the 5
    // stored above.
    KVW::UpDown spin(count, 1, 1000);
    std::vector<int32_t> scrolls;
    auto onScroll = [](std::vector<int32_t>* s, KVW::TrackBar*, int32_t code, int32_t pos) {
        s->push_back(code);
        s->push_back(pos);
    };
    track.SetScrollHandler(KVS::Closure::CreateFunction(&scrolls, +onScroll));
    int selections = 0;
    auto onSelect = [](int* n, KVW::ComboBox*, KVW::Message*) { ++*n; };
    combo.SetSelectionHandler(KVS::Closure::CreateFunction(&selections, +onSelect));
    ScriptDialog d(1, {&combo, &track.LeftCaption(), &track, &track.RightCaption(), &count, &spin});
    d.script = [&](ScriptDialog& self) {
        const KVS::SharedString items[] = {KVS::SharedString(u"Один"), KVS::SharedString(u"Два")};
        // Puts in two items and selects index 1; the result is the number of items.
        EXPECT_EQ(combo.SetItems(items, 2, 1), 2);
        EXPECT_EQ(std::u16string(combo.GetSelectedText().Text()), u"Два");
        combo.SetSelection(2);
        EXPECT_EQ(combo.GetSelection(), 1) << "an index equal to the count changes nothing";
        // The notification is sent by hand. The count of 1 afterwards shows that filling the list
        // and selecting from the program ran no handler.
        SendMessageW(self.GetHandle(), WM_COMMAND, MAKEWPARAM(combo.Id(), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo.GetHandle()));
        EXPECT_EQ(selections, 1);

        std::vector<UINT> trackInit;
        for (const auto& s : backend_.log)
            if (s.hwnd == track.GetHandle() && s.msg >= WM_USER && s.msg < WM_USER + 16)
                trackInit.push_back(s.msg);
        // The order matters: a track bar starts with a range of 0 to 100, and the tick at 150 fits
        // only once the range has been widened.
        EXPECT_EQ(trackInit, (std::vector<UINT>{TBM_SETRANGEMIN, TBM_SETRANGEMAX, TBM_SETPOS, TBM_SETTIC}));
        EXPECT_EQ(backend_.Of(track.GetHandle(), TBM_SETTIC).back().lParam, 150);
        // The low word is the scroll code and the high word the position; the handler has to
        // receive both, in that order.
        SendMessageW(self.GetHandle(), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 200),
                     reinterpret_cast<LPARAM>(track.GetHandle()));
        EXPECT_EQ(scrolls, (std::vector<int32_t>{TB_THUMBTRACK, 200}));

        std::vector<FwTest::Sent> spinInit;
        for (const auto& s : backend_.log)
            if (s.hwnd == spin.GetHandle() && s.msg >= WM_USER + 100)
                spinInit.push_back(s);
        // Just three messages are expected, with the buddy set last, when the range and the
        // position are already in place.
        ASSERT_EQ(spinInit.size(), 3u);
        EXPECT_EQ(spinInit[0].msg, UDM_SETRANGE32);
        EXPECT_EQ(spinInit[0].lParam, 1000);
        EXPECT_EQ(spinInit[1].msg, UDM_SETPOS32);
        EXPECT_EQ(spinInit[1].lParam, 5);
        EXPECT_EQ(spinInit[2].msg, UDM_SETBUDDY);
        EXPECT_EQ(reinterpret_cast<HWND>(spinInit[2].wParam), count.GetHandle());
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

} // namespace
