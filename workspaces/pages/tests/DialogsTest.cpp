// The dialogs opened on their own: anisotropy, relief anisotropy, the
// template editor and its template dialog, and the rift editor.
#include <QCheckBox>

#include "workspaces/pages/Anisotropy.h"
#include "workspaces/pages/RiftPages.h"
#include "workspaces/pages/TemplateEditor.h"
#include "workspaces/pages/tests/PagesTestSupport.h"

namespace {

using namespace Pages;
using namespace PagesTest;

// Packs client coordinates the way mouse messages carry them: x in the low word, y in the high
// word.
LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

class Dialogs : public RegistryFixture {};

// Each keystroke is judged by itself: a value in range is stored at once, one out of range leaves
// the last stored value standing. A refused entry can therefore leave a valid beginning of itself
// behind instead of the value from before the typing.
TEST_F(Dialogs, AnisotropyTypedInRangeIsStoredOutOfRangeIsNot)
{
    AnisotropyDialog dialog(30.0f, 0.5f);
    AnisotropyPanel& panel = dialog.Panel();
    EXPECT_TRUE(RunScripted(dialog, kAnisotropyTitle, "anisotropy_dialog", [&](QWidget*) {
        EXPECT_EQ(Shown(panel.AngleEdit()), "30.000000");
        Type(panel.AngleEdit(), "95");
        EXPECT_EQ(panel.Angle(), 9.0f); // "9" was in range on the way
        Type(panel.AngleEdit(), "-90");
        EXPECT_EQ(panel.Angle(), -90.0f);
        Type(panel.AngleEdit(), "-91");
        EXPECT_EQ(panel.Angle(), -9.0f); // "-9" on the way; -91 is not stored
        // No beginning of this text reaches 1/16 either, so nothing is taken on the way and the
        // 0.5 given to the constructor stays.
        Type(panel.CoefficientEdit(), "0.06");
        EXPECT_EQ(panel.Coefficient(), 0.5f); // below 1/16
        // The lower bound itself is in range. 1/16 has an exact float form, so the comparison
        // needs no tolerance.
        Type(panel.CoefficientEdit(), "0.0625");
        EXPECT_EQ(panel.Coefficient(), 0.0625f);
        // The "1" is taken first; the finished 1.5 is too large and leaves that 1 in place.
        Type(panel.CoefficientEdit(), "1.5");
        EXPECT_EQ(panel.Coefficient(), 1.0f);
    }));
    EXPECT_EQ(dialog.Panel().Angle(), -9.0f); // the last valid angle, not the text
    EXPECT_EQ(dialog.Panel().Coefficient(), 1.0f);
}

// The button starts pointing, moves then set angle and coefficient together, and a click ends it.
// The angle is measured from the vertical: 90 to the right of the centre, -90 to the left. It
// stays within that interval, so a direction in the lower half is folded onto its opposite.
TEST_F(Dialogs, PointingOnTheDialFollowsThePointerUntilAClick)
{
    AnisotropyDialog dialog(10.0f, 0.25f);
    AnisotropyPanel& panel = dialog.Panel();
    RunScripted(dialog, kAnisotropyTitle, "anisotropy_pointing", [&](QWidget*) {
        HWND dial = panel.Dial().GetHandle();
        RECT client{};
        GetClientRect(dial, &client);
        // The last pixel of the shorter side, so the circle is centred at (m/2, m/2) and touches 0
        // and m. With m = 100 its right, bottom and left points are (100, 50), (50, 100) and (0,
        // 50).
        const int m = std::min(client.right - 1, client.bottom - 1);
        // A radius above 32 pixels keeps the one-pixel offset used below close to the centre.
        ASSERT_GT(m, 64);
        // Before pointing a move means nothing.
        SendMessageW(dial, WM_MOUSEMOVE, 0, At(m, m / 2));
        EXPECT_EQ(panel.Angle(), 10.0f);
        Click(panel.PointButton());
        ASSERT_TRUE(panel.Pointing());
        // With the capture, moves and the closing click reach the dial even when the pointer has
        // left its window.
        EXPECT_EQ(GetCapture(), dial);
        SendMessageW(dial, WM_MOUSEMOVE, 0, At(m, m / 2)); // right, on the circle
        EXPECT_NEAR(panel.Angle(), 90.0f, 1e-4);
        EXPECT_EQ(panel.Coefficient(), 1.0f);
        EXPECT_EQ(Shown(panel.AngleEdit()), "90.000000");
        SendMessageW(dial, WM_MOUSEMOVE, 0, At(m / 2 + 1, m / 2)); // inside the dead zone
        EXPECT_NEAR(panel.Angle(), 90.0f, 1e-4);
        SendMessageW(dial, WM_MOUSEMOVE, 0, At(m / 2, m)); // straight down folds to 0
        EXPECT_NEAR(panel.Angle(), 0.0f, 1e-4);
        // A right double click gives back the values of the moment pointing began.
        SendMessageW(dial, WM_RBUTTONDOWN, 0, At(0, 0));
        // Windows sends a plain button-down before the double click, so the first press must not
        // end pointing, or the double click would find nothing left to undo.
        EXPECT_TRUE(panel.Pointing());
        SendMessageW(dial, WM_RBUTTONDBLCLK, 0, At(0, 0));
        EXPECT_FALSE(panel.Pointing());
        // Both halves of the pair are restored, however many moves came in between.
        EXPECT_EQ(panel.Angle(), 10.0f);
        EXPECT_EQ(panel.Coefficient(), 0.25f);
        // A left click keeps what the pointer set.
        Click(panel.PointButton());
        SendMessageW(dial, WM_MOUSEMOVE, 0, At(0, m / 2));
        SendMessageW(dial, WM_LBUTTONDOWN, 0, At(0, m / 2));
        EXPECT_FALSE(panel.Pointing());
        EXPECT_NEAR(panel.Angle(), -90.0f, 1e-4);
        // This point lies straight above the centre, so the angle would jump to 0 if the dial were
        // still following the pointer.
        SendMessageW(dial, WM_MOUSEMOVE, 0, At(m / 2, 0));
        EXPECT_NEAR(panel.Angle(), -90.0f, 1e-4);
    });
}

TEST_F(Dialogs, CancelLeavesTheCallersPairAlone)
{
    float angle = 20.0f, power = 0.75f;
    // The script has to be in place before the call, because EditAnisotropy returns only after its
    // dialog has been closed.
    QtTest::Script script({[&](QWidget* w) {
        // The dialog is built inside the call: its edits are found by the widget tree.
        const QList<QLineEdit*> edits = w->findChildren<QLineEdit*>();
        ASSERT_GE(edits.size(), 2);
        // Selecting the old text first makes the typed digits replace it instead of being added to
        // it.
        edits[0]->selectAll();
        QTest::keyClicks(edits[0], "45");
        for (QAbstractButton* b : edits[0]->window()->findChildren<QAbstractButton*>())
            if (b->text() == QStringLiteral("Отмена"))
                b->click();
    }});
    // The false result and the untouched pair go together: the references are the caller's own
    // variables, and a cancelled dialog must not write to them.
    EXPECT_FALSE(EditAnisotropy(nullptr, angle, power));
    EXPECT_EQ(angle, 20.0f);
    EXPECT_EQ(power, 0.75f);
}

// The dialog opens with relief mode on, which disables the dial, its edits and the pointing
// button; clearing the check box enables them again. The mode is read from the panel after the
// dialog has closed.
TEST_F(Dialogs, ReliefModeEmptiesTheDialUntilItIsCleared)
{
    ReliefAnisotropyDialog dialog(5.0f, 0.5f, true);
    AnisotropyPanel& panel = dialog.Panel();
    EXPECT_TRUE(RunScripted(dialog, kAnisotropyTitle, "relief_anisotropy_dialog", [&](QWidget* w) {
        QtTest::SavePicture(w, "tessaro_page_relief_anisotropy_on.png");
        EXPECT_TRUE(Checked(dialog.ReliefCheck()));
        EXPECT_FALSE(Enabled(panel.Dial()));
        EXPECT_FALSE(Enabled(panel.AngleEdit()));
        EXPECT_FALSE(Enabled(panel.PointButton()));
        Click(dialog.ReliefCheck());
        EXPECT_FALSE(Checked(dialog.ReliefCheck()));
        EXPECT_TRUE(Enabled(panel.Dial()));
        EXPECT_TRUE(Enabled(panel.CoefficientEdit()));
        EXPECT_FALSE(panel.ReliefMode());
    }));
    EXPECT_FALSE(dialog.Panel().ReliefMode());
}

// Hands out the weight it was built with, so a test chooses the value the button receives, 0
// included.
struct FixedStep : GridStepWeightSource {
    float weight;
    explicit FixedStep(float w) : weight(w) {}
    float Weight() override { return weight; }
};

TEST_F(Dialogs, NewTemplateNeedsAFreshNameAndTheGridStepSetsCurvature)
{
    TemplateStore store;
    store.Append(u"новый шаблон", TemplateWeights{1, 1, 1, 1});
    store.Append(u"Гладкий", TemplateWeights{1, 1, 1, 1});
    FixedStep step(0.125f);
    // The proposed name is already in the store, so a new template starts with acceptance blocked
    // until the user types another one.
    TemplateParamsDialog dialog(store, &step, u"новый шаблон", TemplateWeights{1, 1, 1, 1}, true);
    EXPECT_TRUE(RunScripted(dialog, u"Создаем новый шаблон параметров поверхности", "template_params", [&](QWidget*) {
        EXPECT_FALSE(Enabled(dialog.Accept())); // the name is taken from the start
        Type(dialog.NameEdit(), "");
        EXPECT_FALSE(Enabled(dialog.Accept()));
        Type(dialog.NameEdit(), QStringLiteral("Гладкий"));
        EXPECT_FALSE(Enabled(dialog.Accept()));
        // Names are compared with regard to letter case, so this one counts as free beside the
        // stored one.
        Type(dialog.NameEdit(), QStringLiteral("гладкий")); // differs in letter case only
        EXPECT_TRUE(Enabled(dialog.Accept()));
        EXPECT_TRUE(Enabled(dialog.GridStepButton()));
        Click(dialog.GridStepButton());
        EXPECT_EQ(Shown(dialog.CurvatureEdit()), "0.125000");
        // The edit's buffer has 65 units, one of them for the terminating null, so 64 of the 70
        // letters remain.
        Type(dialog.NameEdit(), QString(70, QChar('x')));
        EXPECT_EQ(std::u16string(dialog.Name()).size(), 64u);
    }));
    // The button changes the curvature weight alone; the other weights keep what the constructor
    // was given.
    EXPECT_EQ(dialog.Weights().wd, 0.125f);
    EXPECT_EQ(dialog.Weights().wg, 1.0f);

    // Without a source the button has nothing to ask and is disabled, while the unused name "x"
    // leaves acceptance open.
    TemplateParamsDialog noSource(store, nullptr, u"x", TemplateWeights{1, 1, 3, 1}, true);
    RunScripted(noSource, u"Шаблон", "template_params_no_source", [&](QWidget*) {
        EXPECT_FALSE(Enabled(noSource.GridStepButton()));
        EXPECT_TRUE(Enabled(noSource.Accept()));
    });
    FixedStep zero(0.0f);
    // When an existing template is edited, its own name is in the store by nature. The name must
    // not count as taken here, and the edit is read-only so it cannot become another entry's name.
    TemplateParamsDialog existing(store, &zero, u"Гладкий", TemplateWeights{2, 3, 4, 5}, false);
    RunScripted(existing, u"Редактируем шаблон параметров поверхности", "template_params_existing", [&](QWidget*) {
        EXPECT_TRUE(Enabled(existing.Accept()));
        EXPECT_TRUE(Peer<QLineEdit>(existing.NameEdit())->isReadOnly());
        Click(existing.GridStepButton());
        EXPECT_EQ(Shown(existing.CurvatureEdit()), "4.000000"); // a weight of 0 changes nothing
    });
}

struct Counter {
    int calls = 0;
    static void Count(Counter* c) { ++c->calls; }
};

// Two deletions in one session: each reaches the store and the registry at once, but the listeners
// are told a single time, when the editor closes.
TEST_F(Dialogs, EditorDeletesSelectedTemplatesAndPassesTheMarkOn)
{
    TemplateStore store;
    for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"})
        ASSERT_GE(store.Add(name, TemplateWeights{1, 2, 3, 4}), 0);
    Counter heard;
    // Added after the store is filled, so the count covers the editor's work and not the
    // preparation.
    store.TemplateListeners.Add(KVS::Closure::CreateFunction(&heard, &Counter::Count));
    TemplateEditorDialog editor(store, nullptr);
    EXPECT_TRUE(RunScripted(editor, u"Редактор шаблонов", "template_editor", [&](QWidget*) {
        ASSERT_EQ(Rows(editor.List()), 5);
        EXPECT_EQ(RowText(editor.List(), 3), "d");
        ClickRow(editor.List(), 1);
        ClickRow(editor.List(), 3, true); // single selection: only d stays selected
        Click(editor.DeleteButton());
        ASSERT_EQ(store.Count(), 4);
        EXPECT_EQ(std::u16string(store.At(3).name.Text()), u"e");
        EXPECT_EQ(Rows(editor.List()), 4);
        EXPECT_EQ(SelectionMark(editor.List()), 3); // e moved into its place
        // Row 3 is now the last one. Its deletion leaves rows 0 to 2, so the mark cannot keep its
        // number and moves back to 2.
        ClickRow(editor.List(), 3);
        Click(editor.DeleteButton());
        EXPECT_EQ(store.Count(), 3);
        EXPECT_EQ(SelectionMark(editor.List()), 2); // the new last row
        // The row marked at acceptance is the editor's result: index 1 and the name "b".
        ClickRow(editor.List(), 1);
    }));
    EXPECT_EQ(editor.SelectedIndex(), 1);
    EXPECT_EQ(std::u16string(editor.SelectedName().Text()), u"b");
    EXPECT_EQ(heard.calls, 1);
    // A second store that shares no memory with the first, so its three entries can only come from
    // what was saved.
    TemplateStore reread;
    reread.Load();
    EXPECT_EQ(reread.Count(), 3); // written at once
}

// Cancelling does not bring deleted templates back. The store has changed, so its listeners must
// hear of it just as after acceptance.
TEST_F(Dialogs, EditorCancelStillTellsTheListenersAndEmptyListGivesNoName)
{
    TemplateStore store;
    ASSERT_GE(store.Add(u"только", TemplateWeights{1, 2, 3, 4}), 0);
    Counter heard;
    store.TemplateListeners.Add(KVS::Closure::CreateFunction(&heard, &Counter::Count));
    {
        TemplateEditorDialog editor(store, nullptr);
        EXPECT_FALSE(RunScripted(
            editor, u"Редактор шаблонов", "template_editor_cancel",
            [&](QWidget*) {
                ClickRow(editor.List(), 0);
                Click(editor.DeleteButton());
                EXPECT_EQ(Rows(editor.List()), 0);
                EXPECT_EQ(SelectedCount(editor.List()), 0);
            },
            false));
    }
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(store.Count(), 0);
    // Uses the same store and counter: with no row to mark, the name comes back empty, and a
    // session without changes sends no notification.
    TemplateEditorDialog empty(store, nullptr);
    EXPECT_TRUE(RunScripted(empty, u"Редактор шаблонов", "template_editor_empty", [](QWidget*) {}));
    EXPECT_TRUE(empty.SelectedName().IsEmpty());
    EXPECT_EQ(heard.calls, 1); // nothing changed this time
}

// Coherence tells the kinds apart: a nonzero value opens as a fault, 0 as a break. The dialog
// remembers the fault's value while a break is chosen, so switching there and back loses nothing.
TEST_F(Dialogs, RiftEditorSwitchesKindsAndRestoresTheCoherence)
{
    RiftList list;
    const RiftEdge edges[] = {{1, 2, 3, 4}, {3, 4, -5.5f, 6.25f}};
    AppendRift(list, "сеть разрывных нарушений", edges, 2, 2.5f);
    RiftEditorDialog editor(list[0]);
    EXPECT_TRUE(RunScripted(editor, u"Редактировать сеть разрывных нарушений", "rift_editor", [&](QWidget*) {
        EXPECT_TRUE(Checked(editor.FaultCheck()));
        // The box of the current kind is disabled, so it cannot be cleared and leave the rift
        // without a kind; the choice changes through the other box.
        EXPECT_FALSE(Enabled(editor.FaultCheck()));
        EXPECT_TRUE(Enabled(editor.CoherenceEdit()));
        EXPECT_EQ(Shown(editor.CoherenceEdit()), "2.500000");
        QTreeWidget* tree = Peer<QTreeWidget>(editor.Edges());
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("линии нарушений"));
        ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
        EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(0), "(3.00; 4.00) - (-5.50; 6.25)");
        tree->expandAll();
        Click(editor.BreakCheck());
        EXPECT_EQ(Shown(editor.CoherenceEdit()), "0.000000");
        EXPECT_FALSE(Enabled(editor.CoherenceEdit()));
        Click(editor.FaultCheck());
        EXPECT_EQ(Shown(editor.CoherenceEdit()), "2.500000");
        Click(editor.BreakCheck());
        // Each of these letters takes two bytes in UTF-8, so the name is 254 bytes long although
        // it counts 127 characters.
        Type(editor.NameEdit(), QString(127, QChar(0x0416))); // 127 Cyrillic letters
    }));
    // The edits wait in the dialog until TakeOver writes them to the rift. The break was chosen
    // last, so the coherence becomes 0; the edges stay as they were.
    editor.TakeOver(list[0]);
    EXPECT_EQ(list[0].coherence, 0.0f);
    EXPECT_EQ(KVS::Utf8::Measure(list[0].name.Text()).characters, 127u);
    EXPECT_EQ(list[0].edges.count, 2);
    EXPECT_EQ(list[0].edges[1].bx, -5.5f);
}

// TakeOver is not called after a cancel, so neither the typed name nor the coherence of 3 reaches
// the rift.
TEST_F(Dialogs, RiftEditorCancelKeepsTheRiftAndABreakShowsNoChildren)
{
    RiftList list;
    AppendRift(list, "пустой", nullptr, 0, 0.0f);
    RiftEditorDialog editor(list[0]);
    EXPECT_FALSE(RunScripted(
        editor, u"Редактировать сеть разрывных нарушений", "rift_editor_break",
        [&](QWidget*) {
            EXPECT_TRUE(Checked(editor.BreakCheck()));
            EXPECT_FALSE(Enabled(editor.CoherenceEdit()));
            QTreeWidget* tree = Peer<QTreeWidget>(editor.Edges());
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
            Click(editor.FaultCheck());
            // There is no earlier fault value to restore for a rift that began as a break, so the
            // edit opens up with 0.
            EXPECT_EQ(Shown(editor.CoherenceEdit()), "0.000000"); // created as a break
            Type(editor.CoherenceEdit(), "3");
            Type(editor.NameEdit(), "другой");
        },
        false));
    EXPECT_STREQ(list[0].name.Text(), "пустой");
    EXPECT_EQ(list[0].coherence, 0.0f);
}

} // namespace
