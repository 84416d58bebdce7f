/*
 * Checks a modal dialog from the bytes of its template to the end of its message loop. The
 * template tests call BuildTemplate directly and compare the words produced and the entries pushed
 * on the creation stack. The others call RunModal with a script that clicks, posts keys or quits,
 * and then look at the result, the quit code left over and the counts of accepts, cancels and
 * layout closes. Where a dialog may stay open, the script also posts a quit message, since the
 * loop would otherwise not end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/tests/FrameworkTestSupport.h"

namespace {

using FwTest::Framework;
using FwTest::ScriptDialog;

// A control of any class, text and style.
class AnyControl : public KVW::Control {
public:
    // Stores the pointers as given, so the texts must outlive the control. A null class is allowed
    // and is one of the cases tested.
    AnyControl(LPCWSTR cls, LPCWSTR text, const KVW::ControlGeometry& g) : Control(g), cls_(cls), text_(text) {}
    LPCWSTR ClassName() override { return cls_; }
    LPCWSTR InitialText() override { return text_; }
    DWORD WindowStyle() override { return WS_CHILD; }

private:
    LPCWSTR cls_;
    LPCWSTR text_;
};

// A window object that is never created. It serves as an owner for BuildTemplate and as a foreign
// entry on the creation stack, where only its address matters.
class OwnerStub : public KVW::Window {
public:
    LPCWSTR ClassName() override { return nullptr; }
};

// b.size counts bytes and must be even, since the vector has room for size / 2 words and the copy
// takes size bytes.
std::vector<WORD> Words(const KVW::TemplateBuffer& b)
{
    std::vector<WORD> w(b.size / 2);
    std::memcpy(w.data(), b.data, b.size);
    return w;
}

// "MS Shell Dlg" and its terminator.
#define FACE 'M', 'S', ' ', 'S', 'h', 'e', 'l', 'l', ' ', 'D', 'l', 'g', 0

struct TemplateCase {
    const char* name;
    std::vector<WORD> expected;
    // Byte offsets from the start of the buffer to the creation-data word of each control; added
    // to the buffer's address they give the keys expected on the stack.
    std::vector<size_t> creationOffsets; // of the kept entries, first control first
};

class DialogTemplate : public Framework {};

TEST_F(DialogTemplate, BytesFollowTheTemplateRules)
{
    // Even title, no owner, fixed size; two static labels, the second with
    // an odd text and hence a padding word.
    KVW::Label hi(u"Hi", KVW::Sized(20, 10, 2));
    KVW::Label abc(u"abc", KVW::Sized(20, 10, 2));
    ScriptDialog fixed(1, {&hi, &abc});
    // Odd title (padding after the font), an owner, a dialog that stretches;
    // a class that only differs from "Button" in case is a name, and a
    // control without a class is a static by ordinal and is not bound.
    AnyControl named(u"button", u"x", KVW::Sized(30, 12, 0, true));
    AnyControl unnamed(nullptr, u"", KVW::Sized(10, 12, 0));
    ScriptDialog stretching(7, {&named, &unnamed}, 3);
    OwnerStub owner;

    // The offsets follow from the words. The first header takes 28 words, or 56 bytes, and the
    // fields before the first creation-data word take 14 words, so the key is at 56 + 28. The
    // second control starts at 88 and its longer text puts the word 30 bytes further on. With the
    // title "Abc" the header has 29 words and needs one of padding, because a control has to start
    // on a 4-byte boundary; hence 60.
    const TemplateCase cases[] = {
        {"fixed",
         {0x0040, 0x00CB, 0, 0, 2, 4, 4, 46, 14, 0, 0, 'A', 'b', 0, 10, FACE,
          0x0000, 0x5000, 0, 0, 2, 2, 20, 10, 1, 0xFFFF, 0x0082, 'H', 'i', 0, 2, 0,
          0x0000, 0x5000, 0, 0, 24, 2, 20, 10, 2, 0xFFFF, 0x0082, 'a', 'b', 'c', 0, 2, 0, 0},
         {56 + 28, 88 + 30}},
        {"stretching",
         {0x0040, 0x00CC, 0, 0, 2, 3, 3, 40, 12, 0, 0, 'A', 'b', 'c', 0, 10, FACE, 0,
          0x0000, 0x5000, 0, 0, 0, 0, 30, 12, 1, 'b', 'u', 't', 't', 'o', 'n', 0, 'x', 0, 2, 0,
          0x0000, 0x5000, 0, 0, 30, 0, 10, 12, 2, 0xFFFF, 0x0082, 0, 2, 0},
         {60 + 36}},
    };
    KVW::Dialog* dialogs[] = {&fixed, &stretching};
    const char16_t* titles[] = {u"Ab", u"Abc"};
    KVW::Window* owners[] = {nullptr, &owner};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        KVW::TemplateBuffer buffer;
        // BuildTemplate fills the buffer and pushes the creation entries as well. The keys are
        // addresses inside the buffer, so it must stay in place until they have been compared.
        dialogs[i]->BuildTemplate(titles[i], owners[i], buffer);
        EXPECT_EQ(Words(buffer), cases[i].expected);
        // The controls are pushed so that the first lies nearest the top,
        // under the dialog's own entry.
        ASSERT_EQ(stack_.Count(), static_cast<int32_t>(cases[i].creationOffsets.size() + 1));
        // The dialog's own entry is on top with key 0. With two controls the count is 3: index 2
        // is the dialog, index 1 the first control and index 0 the second, which is why the loop
        // below reads Count() - 2 - k.
        EXPECT_EQ(stack_.Entries().items[stack_.Count() - 1].key, 0u);
        EXPECT_EQ(stack_.Entries().items[stack_.Count() - 1].object, dialogs[i]);
        for (size_t k = 0; k < cases[i].creationOffsets.size(); ++k)
            EXPECT_EQ(stack_.Entries().items[stack_.Count() - 2 - k].key,
                      reinterpret_cast<uint64_t>(buffer.data + cases[i].creationOffsets[k]));
        // No window is created here, so nothing takes the entries off. Left in place they would
        // break the next dialog's count, and their keys would point into a buffer that ends with
        // this pass.
        stack_.Clear();
    }
    // Identifiers count from 1 in template order. The control without a class still uses up a
    // number, although it has no entry on the stack.
    EXPECT_EQ(hi.Id(), 1);
    EXPECT_EQ(abc.Id(), 2);
    EXPECT_EQ(unnamed.Id(), 2);
}

// Appends more entries than a template can count.
class Crowd : public KVW::LayoutItem {
public:
    void Measure() override {}
    void Place(KVW::TemplateList& list, KVW::LayoutPoint, KVW::LayoutPoint, bool) override
    {
        // A template holds its number of items in 16 bits, at most 65535, so this is one more than
        // fits.
        for (int i = 0; i < 65536; ++i)
            KVW::AppendEntry(list, KVW::TemplateEntry{0, 0, 1, 1, nullptr, 0, 0, nullptr});
    }
    void OnInit(KVW::Dialog*) override {}
    void OnClose(KVW::Dialog*) override {}
    void SetHidden(bool) override {}
    void OnDisplayChange() override {}
};

// Both ways in throw to the caller, since the error arises before any window or message loop
// exists. Neither may leave creation entries on the stack, where a later dialog would meet them.
TEST_F(DialogTemplate, TooManyItemsLeaveNothingBehind)
{
    Crowd crowd;
    ScriptDialog d(0, {&crowd});
    KVW::TemplateBuffer buffer;
    EXPECT_THROW(d.BuildTemplate(u"", nullptr, buffer), KVS::EOverflow);
    EXPECT_THROW(d.RunModal(u"", nullptr), KVS::EOverflow);
    EXPECT_EQ(stack_.Count(), 0);
}

class DialogRun : public Framework {};

TEST_F(DialogRun, AcceptClosesTheLayoutAndEndsWithOk)
{
    FwTest::CloseCounter counter;
    KVW::AcceptButton accept;
    KVW::CancelButton cancel;
    ScriptDialog d(1, {&counter, &accept, &cancel});
    // The script can be replaced between runs, which is how the same dialog is first accepted and
    // then cancelled. The close count of 2 at the end shows that the layout is closed on either
    // way out.
    d.script = [&](ScriptDialog&) { Click(accept); };
    EXPECT_TRUE(d.RunModal(u"Диалог", nullptr));
    EXPECT_EQ(counter.inits, 1);
    EXPECT_EQ(counter.closes, 1);
    EXPECT_TRUE(d.Initialised());
    EXPECT_EQ(d.GetHandle(), nullptr) << "the window is gone, the object stays";
    // The table lists live windows only, so destroying the dialog has to take out its own entry
    // and those of its controls.
    EXPECT_EQ(table_.Count(), 0);

    d.script = [&](ScriptDialog&) { Click(cancel); };
    EXPECT_FALSE(d.RunModal(u"Диалог", nullptr)) << "a dialog runs again with the same objects";
    EXPECT_EQ(counter.closes, 2);
}

TEST_F(DialogRun, EscPressesTheDialogsOwnCancelButtonAndNothingElse)
{
    // Items 1 and 2 are plain command buttons: identifiers IDOK and IDCANCEL.
    // "Отмена" sits last, so that no identifier leads Esc to it.
    KVW::CommandButton one(u"1", KVW::Sized(40, 12, 2)), two(u"2", KVW::Sized(40, 12, 2));
    int ones = 0, twos = 0;
    auto count = [](int* n, KVW::CommandButton*, KVW::Message*) { ++*n; };
    one.SetClickHandler(KVS::Closure::CreateFunction(&ones, +count));
    two.SetClickHandler(KVS::Closure::CreateFunction(&twos, +count));
    KVW::CancelButton cancel;
    FwTest::CloseCounter counter;
    // Both dialogs list the same one, two and counter objects. That works because they run one
    // after the other, never at the same time.
    ScriptDialog withCancel(1, {&one, &two, &counter, &cancel});
    // A window that ends only by its own commands, such as a workspace.
    ScriptDialog withoutCancel(1, {&one, &two, &counter});

    struct Case {
        const char* name;
        ScriptDialog* dialog;
        bool disableCancel;
        int cancels;
    } const cases[] = {
        {"the cancel button is pressed", &withCancel, false, 1},
        {"a disabled cancel button is not", &withCancel, true, 0},
        {"no cancel button: Esc is a stray key", &withoutCancel, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is shared by all cases and has to start from 0 in each. ones and twos are
        // not reset, as they must stay 0 throughout.
        counter.closes = 0;
        c.dialog->cancels = 0;
        c.dialog->script = [&](ScriptDialog&) {
            if (c.disableCancel)
                EnableWindow(cancel.GetHandle(), FALSE);
            SetFocus(one.GetHandle());
            // The key is posted, not sent, so that it passes through the message loop, where
            // dialog keys are handled. The quit message is taken from the queue only after posted
            // messages, so Esc has had its effect by then.
            PostMessageW(one.GetHandle(), WM_KEYDOWN, VK_ESCAPE, 0);
            PostQuitMessage(99); // ends the dialog when Esc left it open
        };
        // Cancelling and quitting both give false, so the result does not tell them apart; the
        // counts below do. They also show that a dialog ended by a quit message does not close its
        // layout.
        EXPECT_FALSE(c.dialog->RunModal(u"", nullptr));
        EXPECT_EQ(TakeQuit(), 99);
        EXPECT_EQ(c.dialog->cancels, c.cancels);
        EXPECT_EQ(counter.closes, c.cancels);
        EXPECT_EQ(ones + twos, 0) << "nothing else is clicked for Esc";
    }
}

TEST_F(DialogRun, KeyboardActivatesByFocusNotByIdentifier)
{
    KVW::CommandButton one(u"1", KVW::Sized(40, 12, 2)), two(u"2", KVW::Sized(40, 12, 2));
    int ones = 0, twos = 0;
    auto count = [](int* n, KVW::CommandButton*, KVW::Message*) { ++*n; };
    one.SetClickHandler(KVS::Closure::CreateFunction(&ones, +count));
    two.SetClickHandler(KVS::Closure::CreateFunction(&twos, +count));
    FwTest::CloseCounter counter;
    ScriptDialog d(1, {&one, &two, &counter});

    d.script = [&](ScriptDialog& self) {
        SetFocus(two.GetHandle());
        // The three messages are handled in this order. Enter has to click the button with the
        // focus, and a command with identifier IDOK but no control window in lParam has to be
        // ignored. The close command comes last because it ends the dialog.
        PostMessageW(two.GetHandle(), WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(self.GetHandle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        PostMessageW(self.GetHandle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    };
    EXPECT_FALSE(d.RunModal(u"", nullptr));
    EXPECT_EQ(twos, 1) << "Enter clicks the focused button";
    EXPECT_EQ(ones, 0) << "and not whatever carries identifier 1";
    EXPECT_EQ(d.accepts, 0);
    EXPECT_EQ(d.cancels, 1) << "the close box cancels once";
    EXPECT_EQ(counter.closes, 1);
}

// Enter typed in a field presses "Принять", the dialog's default button,
// through the dialog's own procedure; a dialog without one (a workspace) or
// with a disabled one stays open, and no other button is pressed.
TEST_F(DialogRun, EnterInAFieldPressesTheAcceptButton)
{
    KVW::CommandButton one(u"1", KVW::Sized(40, 12, 2));
    int ones = 0;
    one.SetClickHandler(KVS::Closure::CreateFunction(
        &ones, +[](int* n, KVW::CommandButton*, KVW::Message*) { ++*n; }));
    KVW::EditBox field(KVW::Sized(60, 12, 2));
    KVW::CancelButton cancel;
    KVW::AcceptButton accept, second;
    // The accept buttons come after the others, so neither has identifier 1; "one" has it. With
    // two accept buttons listed, the first is expected to be the default.
    ScriptDialog withAccept(1, {&one, &field, &cancel, &accept, &second});
    ScriptDialog withoutAccept(1, {&one, &field, &cancel});

    struct Case {
        const char* name;
        ScriptDialog* dialog;
        bool disableAccept;
        int accepts;
    } const cases[] = {
        {"the accept button is the default", &withAccept, false, 1},
        {"a disabled accept button is not pressed", &withAccept, true, 0},
        {"no accept button: Enter does nothing", &withoutAccept, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.dialog->accepts = 0;
        c.dialog->cancels = 0;
        c.dialog->script = [&](ScriptDialog& self) {
            if (c.dialog == &withAccept) {
                const LRESULT def = SendMessageW(self.GetHandle(), DM_GETDEFID, 0, 0);
                // The answer to DM_GETDEFID has the identifier in the low word and DC_HASDEFID in
                // the high word, which is how a default button is told from none.
                EXPECT_EQ(def, static_cast<LRESULT>(MAKELONG(accept.Id(), DC_HASDEFID)));
            }
            if (c.disableAccept)
                EnableWindow(accept.GetHandle(), FALSE);
            SetFocus(field.GetHandle());
            PostMessageW(field.GetHandle(), WM_KEYDOWN, VK_RETURN, 0);
            PostQuitMessage(99); // ends the dialog when Enter left it open
        };
        EXPECT_EQ(c.dialog->RunModal(u"", nullptr), c.accepts == 1);
        // The quit message was posted behind the key, so it is still there when the accept button
        // has already closed the dialog.
        EXPECT_EQ(TakeQuit(), 99);
        EXPECT_EQ(c.dialog->accepts, c.accepts);
        EXPECT_EQ(c.dialog->cancels, 0);
        EXPECT_EQ(ones, 0);
    }
}

TEST_F(DialogRun, FailedCreationLeavesNoEntriesForTheNextDialog)
{
    KVW::AcceptButton accept;
    ScriptDialog d(1, {&accept});
    d.script = [&](ScriptDialog&) { Click(accept); };
    // The refusal comes after the template was built and its entries were pushed, so RunModal has
    // to take them off again itself. The next dialog reuses the same accept button and would
    // otherwise find stale entries for it.
    backend_.refuseDialogs = true;
    EXPECT_FALSE(d.RunModal(u"", nullptr));
    EXPECT_EQ(stack_.Count(), 0);
    backend_.refuseDialogs = false;
    ScriptDialog next(1, {&accept});
    next.script = [&](ScriptDialog&) { Click(accept); };
    EXPECT_TRUE(next.RunModal(u"", nullptr));
    // -1 means that no quit message is waiting: a refused creation is reported by the false result
    // alone.
    EXPECT_EQ(TakeQuit(), -1);
}

TEST_F(DialogRun, EntriesOutOfStepFailAtInitialisation)
{
    KVW::AcceptButton accept;
    ScriptDialog d(1, {&accept});
    OwnerStub stray;
    // The foreign entry lies below those the run pushes, and its key matches no control. The run
    // has to fail on the mismatch, yet leave this entry, which it did not push, where it was.
    stack_.Push(0xDEAD, &stray);
    EXPECT_FALSE(d.RunModal(u"", nullptr));
    EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210001u));
    EXPECT_EQ(stack_.Count(), 1) << "only this run's entries are cleared";
}

TEST_F(DialogRun, QuitEndsTheInnermostLoopFirstThenTheOuter)
{
    KVW::AcceptButton a1, a2;
    ScriptDialog outer(1, {&a1}), inner(1, {&a2});
    // Starts as true so that the false expected later can only come from the inner RunModal.
    bool innerResult = true;
    inner.script = [&](ScriptDialog&) { PostQuitMessage(7); };
    // The inner loop runs inside the outer one's script. The quit message ends the inner loop, is
    // passed on to end the outer one, and is still there with code 7 for TakeQuit.
    outer.script = [&](ScriptDialog& self) { innerResult = inner.RunModal(u"inner", &self); };
    EXPECT_FALSE(outer.RunModal(u"outer", nullptr));
    EXPECT_FALSE(innerResult);
    EXPECT_EQ(TakeQuit(), 7);
}

// An exception thrown while the loop runs does not reach the caller of RunModal. It ends the loop
// with a false result, and the code of ERange becomes the quit code.
TEST_F(DialogRun, HandlerExceptionEndsTheLoopWithItsCode)
{
    KVW::CommandButton b(u"b", KVW::Sized(40, 12, 2));
    auto fail = [](int*, KVW::CommandButton*, KVW::Message*) { throw KVS::ERange(); };
    int unused = 0;
    b.SetClickHandler(KVS::Closure::CreateFunction(&unused, +fail));
    ScriptDialog d(1, {&b});
    d.script = [&](ScriptDialog&) { Click(b); };
    EXPECT_FALSE(d.RunModal(u"", nullptr));
    EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210007u));
}

TEST_F(DialogRun, TrackingSizeFollowsTheRootStretch)
{
    // The button may stretch in width only. Of the two kinds of dialog below only kind 6 passes
    // that on to the window; kind 1 keeps its size even so.
    KVW::CommandButton b(u"b", KVW::Sized(40, 12, 2, true));
    const struct {
        int kind;
        bool growsX;
    } cases[] = {{1, false}, {6, true}};
    for (const auto& c : cases) {
        ScriptDialog d(c.kind, {&b});
        MINMAXINFO info{};
        d.script = [&](ScriptDialog& self) {
            // Filled in beforehand so that the checks can tell a limit left alone, still 5000,
            // from one set to the minimum.
            info.ptMaxTrackSize = POINT{5000, 5000};
            SendMessageW(self.GetHandle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
            self.OnOK();
        };
        d.RunModal(u"", nullptr);
        SIZE base = Ui::DialogBaseUnits(10);
        // Dialog units become pixels by base / 4 across and base / 8 down. The layout needs 40 + 2
        // + 2 = 44 by 12 + 2 + 2 = 16 units; with a base width of 8, for example, 44 units are 88
        // pixels.
        EXPECT_EQ(info.ptMinTrackSize.x, MulDiv(44, base.cx, 4)) << c.kind;
        EXPECT_EQ(info.ptMinTrackSize.y, MulDiv(16, base.cy, 8));
        EXPECT_EQ(info.ptMaxTrackSize.x, c.growsX ? 5000 : info.ptMinTrackSize.x);
        EXPECT_EQ(info.ptMaxTrackSize.y, info.ptMinTrackSize.y) << "the height is fixed";
    }
}

TEST_F(DialogRun, ResizingPlacesTheControlsAgain)
{
    KVW::CommandButton b(u"b", KVW::Sized(40, 12, 2, true));
    ScriptDialog d(6, {&b}, 0);
    int before = 0, after = 0, erased = 0;
    d.script = [&](ScriptDialog& self) {
        RECT r;
        GetWindowRect(b.GetHandle(), &r);
        before = r.right - r.left;
        RECT client;
        GetClientRect(self.GetHandle(), &client);
        // Doubles the width only. The last argument asks for no repaint, so the erasing
        // invalidation checked later has to come from the dialog's own layout.
        MoveWindow(self.GetHandle(), 0, 0, client.right * 2, client.bottom, FALSE);
        GetWindowRect(b.GetHandle(), &r);
        after = r.right - r.left;
        erased = FwTest::InvalidationsOf(self.GetHandle(), true);
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_GT(before, 0);
    // Doubling 44 units gives 88, which leaves about 84 for a button that had 40. The bound of one
    // and a half times allows for rounding to pixels.
    EXPECT_GT(after, before + before / 2) << "the stretching button took the new width";
    EXPECT_GE(erased, 1) << "the dialog is repainted with erasing";
}

} // namespace
