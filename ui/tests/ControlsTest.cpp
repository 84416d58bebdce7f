/*
 * Runs check boxes, radio buttons, push buttons, tabs, colour swatches and group boxes inside
 * scripted modal dialogs and compares what the windows show with what the objects store. A test
 * builds its controls as locals, lists them in a ScriptDialog and sets a script; RunModal runs
 * that script while the windows exist, and the script ends the dialog with OnOK. The scripts
 * capture the locals by reference, so RunModal has to be called in the same scope. What is checked
 * after RunModal is what outlives the windows. The group tests also call Measure and Place by
 * hand, with no dialog around them.
 */
#include <gtest/gtest.h>

#include "ui/Buttons.h"
#include "ui/GroupBox.h"
#include "ui/tests/FrameworkTestSupport.h"

namespace {

using FwTest::Framework;
using FwTest::ScriptDialog;

class Controls : public Framework {};

// The plain box flips on each click, so two clicks bring it back to checked. The handled box gets
// two clicks as well, but its handler only counts them and never sets a state, so the box stays
// unchecked in both the object and the window.
TEST_F(Controls, CheckBoxTogglesItselfOnlyWithoutAHandler)
{
    KVW::CheckBox plain(true, u"plain", KVW::CheckBoxPreset::Toggle60x24);
    KVW::CheckBox handled(false, u"handled", KVW::Sized(60, 12, 2));
    int calls = 0;
    // The first parameter is the pointer bound by CreateFunction, here &calls. The unary plus
    // below turns the captureless lambda into a plain function pointer; a lambda with captures
    // would not convert.
    auto onChange = [](int* n, KVW::CheckBox*) { ++*n; };
    handled.SetChangeHandler(KVS::Closure::CreateFunction(&calls, +onChange));
    ScriptDialog d(1, {&plain, &handled});
    d.script = [&](ScriptDialog& self) {
        EXPECT_TRUE(plain.IsChecked()) << "the stored state reaches the window at initialisation";
        Click(plain);
        EXPECT_FALSE(plain.State());
        EXPECT_FALSE(plain.IsChecked());
        Click(plain);
        EXPECT_TRUE(plain.State());
        Click(handled);
        Click(handled);
        EXPECT_FALSE(handled.State()) << "the handler decides";
        EXPECT_FALSE(handled.IsChecked());
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(plain.WindowStyle(), 0x40013002u);
}

// Two clicks are made but one call is expected: r1 is checked already, and when r2 takes the check
// only r2 reports.
TEST_F(Controls, RadioHandlerRunsOnlyForTheNewlyCheckedButton)
{
    KVW::RadioButton r1(true, u"1", KVW::Sized(40, 12, 2), true), r2(false, u"2", KVW::Sized(40, 12, 2), false),
        r3(false, u"3", KVW::Sized(40, 12, 2), false);
    std::vector<std::pair<int, bool>> calls;
    // Each button gets its own context, so a record tells which handler ran, while all three write
    // to the one vector and keep the order of the calls.
    struct Ctx {
        std::vector<std::pair<int, bool>>* calls;
        int which;
    } c1{&calls, 1}, c2{&calls, 2}, c3{&calls, 3};
    auto onChange = [](Ctx* c, KVW::RadioButton*, bool state) { c->calls->push_back({c->which, state}); };
    r1.SetChangeHandler(KVS::Closure::CreateFunction(&c1, +onChange));
    r2.SetChangeHandler(KVS::Closure::CreateFunction(&c2, +onChange));
    r3.SetChangeHandler(KVS::Closure::CreateFunction(&c3, +onChange));
    ScriptDialog d(1, {&r1, &r2, &r3});
    d.script = [&](ScriptDialog& self) {
        EXPECT_TRUE(r1.IsChecked());
        Click(r1);
        EXPECT_TRUE(calls.empty()) << "the checked button clicked again calls nothing";
        Click(r2);
        EXPECT_TRUE(r2.IsChecked());
        EXPECT_FALSE(r1.IsChecked());
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    // The single entry also shows that r1 losing its check is not reported: a {1, false} would
    // make the vectors differ.
    EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{2, true}}));
    EXPECT_EQ(r1.WindowStyle(), 0x40030009u);
}

// The handler's second argument is the dialog, not the button clicked. got starts as null, so a
// handler that never ran fails the last check too.
TEST_F(Controls, PushButtonHandlerReceivesTheDialog)
{
    KVW::PushButton push(u"p", KVW::Sized(40, 12, 2));
    KVW::Window* got = nullptr;
    auto onClick = [](KVW::Window** out, KVW::Window* dialog) { *out = dialog; };
    push.SetClickHandler(KVS::Closure::CreateFunction(&got, +onClick));
    ScriptDialog d(1, {&push});
    d.script = [&](ScriptDialog& self) {
        Click(push);
        self.OnOK();
    };
    d.RunModal(u"", nullptr);
    EXPECT_EQ(got, &d);
}

class Page : public KVW::TabPage {
public:
    // Keeps the pointer and not a copy of the text, so the caption has to outlive the page; the
    // literals used here do.
    explicit Page(const char16_t* c) : caption(c) {}
    LPCWSTR TabCaption() override { return caption; }
    const char16_t* caption;
};

TEST_F(Controls, TabSelectionShowsItsPageAndHidesTheOther)
{
    KVW::CommandButton b0(u"0", KVW::Sized(40, 12, 2)), b1(u"1", KVW::Sized(40, 12, 2));
    Page p0(u"Первая"), p1(u"Вторая");
    // Both lists end with a null and run in parallel: page 0 shows b0 and page 1 shows b1.
    KVW::TabPage* pages[] = {&p0, &p1, nullptr};
    KVW::LayoutItem* items[] = {&b0, &b1, nullptr};
    KVW::TabControl tab(0, 60, 2, 2, 2, 2, pages, items);
    ScriptDialog d(1, {&tab});
    d.script = [&](ScriptDialog& self) {
        EXPECT_EQ(backend_.tabs[tab.GetHandle()], (std::vector<std::u16string>{u"Первая", u"Вторая"}));
        EXPECT_LT(tab.Id(), b0.Id()) << "the tab control precedes its pages";
        // (The dialog itself shows only after its initialisation.)
        auto visible = [](KVW::Control& c) { return (GetWindowLongPtrW(c.GetHandle(), GWL_STYLE) & WS_VISIBLE) != 0; };
        EXPECT_TRUE(visible(b0));
        EXPECT_FALSE(visible(b1)) << "created hidden";
        NMHDR h{};
        // The selection is set before the notification is sent, because TCN_SELCHANGE carries no
        // tab index and the new page can only be learned from the tab window.
        backend_.tabSelection[tab.GetHandle()] = 1;
        Notify(tab, TCN_SELCHANGE, &h);
        EXPECT_FALSE(visible(b0));
        EXPECT_TRUE(visible(b1));
        // -1 is what a tab control reports when no tab is selected; it must not be used as a page
        // index, and the page last shown stays.
        backend_.tabSelection[tab.GetHandle()] = -1;
        Notify(tab, TCN_SELCHANGE, &h);
        EXPECT_TRUE(visible(b1)) << "no selection changes nothing";
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    // A width of 0 may stretch, but only along with pages that stretch.
    EXPECT_FALSE(tab.geometry[0].stretch);
    // The width comes from the pages: 40 units for a button plus 2 on either side make 44.
    EXPECT_EQ(tab.geometry[0].size, 44);
    EXPECT_EQ(tab.geometry[1].size, 60) << "the minimum height";

    // The same objects are run a second time, now with a backend that refuses to add tabs. The
    // failure reaches the caller as a false result and a quit code, not as an exception.
    backend_.refuseTabs = true;
    EXPECT_FALSE(d.RunModal(u"", nullptr));
    EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210001u)) << "a refused tab fails the initialisation";
}

// Follows one brush through its life: none before the window exists, one made from the stored
// colour, a replacement on SetColor, and none once the window is gone. The colour given to the
// constructor never reaches a brush, since SetColor replaces it first.
TEST_F(Controls, ColorSwatchBrushFollowsItsColour)
{
    KVW::ColorSwatch swatch(u"", RGB(1, 2, 3), KVW::Sized(20, 12, 2));
    swatch.SetColor(RGB(10, 20, 30)); // before the dialog: no brush yet
    EXPECT_EQ(swatch.Brush(), nullptr);
    ScriptDialog d(1, {&swatch});
    d.script = [&](ScriptDialog& self) {
        HBRUSH first = swatch.Brush();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(FwTest::Gdi().brushes[first], RGB(10, 20, 30));
        // The message goes to the dialog, as Windows sends it to the parent of a static control,
        // and the dialog has to answer with the brush of the swatch named in lParam.
        EXPECT_EQ(SendMessageW(self.GetHandle(), WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(swatch.GetHandle())),
                  reinterpret_cast<LRESULT>(first));
        swatch.SetColor(RGB(40, 50, 60));
        // From here on the first handle serves only as a lookup key. Using count instead of []
        // keeps the lookup from adding an entry, which would spoil the check for an empty map at
        // the end.
        EXPECT_EQ(FwTest::Gdi().brushes.count(first), 0u) << "the old brush is deleted";
        EXPECT_EQ(FwTest::Gdi().brushes[swatch.Brush()], RGB(40, 50, 60));
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_EQ(swatch.Brush(), nullptr) << "deleted with the window";
    EXPECT_TRUE(FwTest::Gdi().brushes.empty());
}

TEST_F(Controls, GroupFrameFollowsItsContentsAndCentresThem)
{
    KVW::CommandButton inside(u"in", KVW::Sized(40, 12, 0));
    KVW::GroupBox group(u"Группа", 2, 2, 2, 2, 1, {&inside});
    FwTest::FixedItem wide(200, 10);
    ScriptDialog d(1, {&group, KVW::RowBreak(), &wide});
    d.script = [&](ScriptDialog& self) {
        EXPECT_LT(inside.Id(), group.Id()) << "contents first in the template";
        // Exactly one WM_SETFONT may reach the frame, and it has to carry the dialog's note font.
        const auto fonts = backend_.Of(group.GetHandle(), WM_SETFONT);
        ASSERT_EQ(fonts.size(), 1u);
        EXPECT_EQ(reinterpret_cast<HFONT>(fonts[0].wParam), self.NoteFont());
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    // 10 * 96 / 72 is 13.3, rounded to 13; the minus sign asks for a character height rather than
    // a cell height. The vector has one element, so one font was made for the whole run.
    EXPECT_EQ(FwTest::Gdi().fontHeights, std::vector<int>{-13}) << "10 points at 96 DPI";
    // Contents that do not stretch stay centred in a larger cell; the frame
    // covers the whole cell.
    KVW::TemplateList list{};
    // Place relies on the sizes that Measure works out, so the two are called in this order, as
    // for any layout item.
    group.Measure();
    group.Place(list, {0, 0}, {200, 40}, false);
    ASSERT_EQ(list.count, 2);
    const KVW::TemplateEntry& button = list.items[0];
    const KVW::TemplateEntry& frame = list.items[1];
    EXPECT_EQ(frame.object, &group);
    EXPECT_EQ(frame.right - frame.left, 200);
    EXPECT_EQ(frame.bottom - frame.top, 40);
    // Worked out, left is 2 + 156 / 2 = 80 and top is 10 + 16 / 2 = 18. The 12 taken from the
    // height is the 10 units above the contents and the 2 below.
    EXPECT_EQ(button.left, 2 + (200 - 4 - 40) / 2);
    EXPECT_EQ(button.top, 10 + (40 - 12 - 12) / 2);
    // The list does not free its storage itself. The references button and frame point into that
    // storage and must not be used after this.
    KVS::DynArrayFree(list);
}

// A missing caption and an empty one are the same shared empty text; a
// group placed with margins 2 lays a stretching item out 10 units below its
// frame's top edge and 2 inside its other edges.
TEST_F(Controls, GroupCaptionsAndInnerMargins)
{
    KVW::CommandButton a(u"a", KVW::Sized(40, 12, 0, true, true));
    KVW::CommandButton b(u"b", KVW::Sized(40, 12, 0, true, true));
    // One group gets no caption and the other an empty one. The later comparison is of pointers,
    // so equal contents in two separate buffers would not pass.
    KVW::GroupBox none(nullptr, 2, 2, 2, 2, 6, {&a});
    KVW::GroupBox empty(u"", 2, 2, 2, 2, 6, {&b});
    ASSERT_NE(none.InitialText(), nullptr);
    EXPECT_EQ(none.InitialText()[0], u'\0');
    EXPECT_EQ(none.InitialText(), empty.InitialText()) << "one shared empty caption";
    none.Measure();
    EXPECT_EQ(none.geometry[0].size, 40 + 2 + 2);
    // 12 for the button, 10 above it and 2 below make 24; the frame's top edge needs more room
    // than the other three.
    EXPECT_EQ(none.geometry[1].size, 12 + 10 + 2);
    KVW::TemplateList list{};
    none.Place(list, {2, 2}, {202, 62}, false);
    ASSERT_EQ(list.count, 2);
    const KVW::TemplateEntry& inner = list.items[0];
    const KVW::TemplateEntry& frame = list.items[1];
    // The inner edges are compared with the frame and not with fixed coordinates, so the checks
    // hold wherever the group is placed.
    EXPECT_EQ(inner.left - frame.left, 2);
    EXPECT_EQ(inner.top - frame.top, 10);
    EXPECT_EQ(frame.right - inner.right, 2);
    EXPECT_EQ(frame.bottom - inner.bottom, 2);
    KVS::DynArrayFree(list);
}

// Two selectable groups in the column that holds them: an accordion.
struct Accordion {
    // The last two arguments let the buttons stretch in height but not in width, so a group can
    // take over spare height.
    KVW::CommandButton a{u"a", KVW::Sized(40, 12, 0, false, true)};
    KVW::CommandButton b{u"b", KVW::Sized(40, 12, 0, false, true)};
    // Members are built in the order of their declaration, so the groups receive the column's
    // address before the column is constructed. A group's constructor may store that pointer but
    // not use what it points to.
    KVW::DataGroupBox g1{&column, u"Один", 1, {&a}};
    KVW::DataGroupBox g2{&column, u"Два", 1, {&b}};
    KVW::BoxLayout column{0, 0, 0, 0, 10, {&g1, &g2}};
};

TEST_F(Controls, DataGroupClickSelectsItAndShowsTheHandOtherwise)
{
    Accordion acc;
    ScriptDialog d(1, {&acc.column});
    d.script = [&](ScriptDialog& self) {
        const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND), arrow = LoadCursorW(nullptr, IDC_ARROW);
        // Sends what Windows sends when the mouse moves over the client area and returns the
        // cursor that was set. The TRUE answer matters: it stops further processing, which could
        // put the class cursor back.
        auto cursorOver = [&](KVW::Control& g) {
            EXPECT_EQ(SendMessageW(g.GetHandle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(g.GetHandle()),
                                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
                      TRUE);
            return FwTest::Gdi().cursor;
        };
        EXPECT_EQ(cursorOver(acc.g1), hand);
        RECT r;
        GetClientRect(self.GetHandle(), &r);
        // The client rectangle starts at 0,0, so right and bottom are its size. Without the
        // doubled height there would be nothing for the selected group to gain.
        MoveWindow(self.GetHandle(), 0, 0, r.right, r.bottom * 2, FALSE); // room to give away
        SendMessageW(acc.g2.GetHandle(), WM_LBUTTONDOWN, 0, 0);
        EXPECT_TRUE(acc.column.IsSelected(&acc.g2));
        EXPECT_EQ(cursorOver(acc.g2), arrow);
        EXPECT_EQ(cursorOver(acc.g1), hand);
        RECT r1, r2;
        GetWindowRect(acc.g1.GetHandle(), &r1);
        GetWindowRect(acc.g2.GetHandle(), &r2);
        // Both groups hold a button of the same size and start out equally high. If each is h
        // high, the doubled dialog has room for about 4h; g1 keeps h and g2 gets near 3h, well
        // over the factor of 2 asked for.
        EXPECT_GT(r2.bottom - r2.top, 2 * (r1.bottom - r1.top)) << "the selected panel took the spare room";
        // Layout work shows up as erasing invalidations of the dialog, so an unchanged count means
        // that no second layout took place.
        const int layouts = FwTest::InvalidationsOf(self.GetHandle(), true);
        SendMessageW(acc.g2.GetHandle(), WM_LBUTTONDOWN, 0, 0);
        EXPECT_EQ(FwTest::InvalidationsOf(self.GetHandle(), true), layouts) << "selecting it again changes nothing";
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

} // namespace
