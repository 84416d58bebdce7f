// Dialogs opened from the buttons of pages and of other dialogs, driven
// window by window as a user goes through them.
#include "workspaces/pages/AttributePages.h"
#include "workspaces/pages/RiftPages.h"
#include "workspaces/pages/SurfacePanels.h"
#include "workspaces/pages/tests/PagesTestSupport.h"

namespace {

using namespace Pages;
using namespace PagesTest;

// Drives modal dialogs that open other modal dialogs. In the tests a script is set up first and
// then the outermost window is run; each scripted step acts on the window that is up at that
// point. A click that opens a dialog is therefore followed by a step for that dialog, and its
// closing by a step for the window beneath. The small helpers find buttons by caption and edits by
// index, since a nested dialog is reached only as a bare widget. Records and stores live outside
// the windows, so they can be compared both between steps and after the run.
QAbstractButton* ButtonNamed(QWidget* window, const QString& text)
{
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->text().simplified() == text) // long captions wrap onto lines
            return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// A missing button has already been reported by ButtonNamed as a non-fatal failure, so the press
// is just skipped and the script goes on.
void Press(QWidget* window, const QString& text)
{
    if (QAbstractButton* b = ButtonNamed(window, text))
        b->click();
}

// Replaces the text through key events rather than setText, so the edit's own input handling takes
// part. It takes a raw line edit, because the nested dialogs offer no page object to pass to Type.
void TypeLine(QLineEdit* line, const QString& text)
{
    line->setFocus();
    // Select all, then delete: without this the new characters would be inserted into the old
    // value.
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(line, Qt::Key_Delete);
    for (const QChar c : text) {
        // The event carries the character as its text with no key code, so digits, signs and
        // Cyrillic letters all go the same way.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(line, &press);
    }
}

// The index counts line edits in findChildren order, through all levels of the window. Adding an
// edit to a dialog can shift the indices used by the tests below.
QLineEdit* LineAt(QWidget* window, int index)
{
    const QList<QLineEdit*> lines = window->findChildren<QLineEdit*>();
    EXPECT_GT(lines.size(), index);
    return lines.size() > index ? lines[index] : nullptr;
}

// gtest constructs the fixture before SetUp names the fresh registry, so the store exists first
// and the tests add their templates afterwards, when the variable is set.
class NestedDialogs : public RegistryFixture {
protected:
    TemplateStore store;
};

// The dialog is opened twice on the same record: the first time it is cancelled with 45 typed, the
// second time accepted with -30 and 0.25.
TEST_F(NestedDialogs, AnisotropyButtonChangesThePairOnlyOnAccept)
{
    FieldAnisotropy record;
    record.alpha = 10.0f;
    record.power = 0.5f;
    AnisotropyPage page(u"Поверхность", record);
    Host host({&page});
    QString title;
    QtTest::Script script({
        [&](QWidget*) { Click(page.AnisotropyButton()); },
        [&](QWidget* w) {
            title = w->windowTitle();
            TypeLine(LineAt(w, 0), "45");
            Press(w, "Отмена");
        },
        [&](QWidget*) {
            // Checked between the two openings. After the second one is accepted, a value leaked
            // by the cancelled one would be overwritten and go unnoticed.
            EXPECT_EQ(record.alpha, 10.0f);
            Click(page.AnisotropyButton());
        },
        [&](QWidget* w) {
            TypeLine(LineAt(w, 0), "-30");
            TypeLine(LineAt(w, 1), "0.25");
            Press(w, "Принять");
        },
        [&](QWidget*) { host.OnOK(); },
    });
    host.RunModal(u"Поверхность", nullptr);
    EXPECT_EQ(title, QString::fromUtf16(kAnisotropyTitle));
    EXPECT_EQ(record.alpha, -30.0f);
    EXPECT_EQ(record.power, 0.25f);
}

// Two panels share one store, but only the first one's button is used. It takes the new template
// as its choice, while the second gets the longer list and keeps its own choice.
TEST_F(NestedDialogs, TemplateAddedInTheEditorIsChosenAndEveryPanelRefills)
{
    ASSERT_GE(store.Add(u"старый", TemplateWeights{1, 2, 3, 4}), 0);
    FieldAnisotropy field;
    field.templates = &store;
    StochDependence other;
    other.templates = &store;
    float angle = 0, strength = 1;
    AnisotropyPage page(u"Поверхность", field);
    StochasticModelPanel panel(other, angle, strength);
    Host host({&page, KVW::RowBreak(), &panel});
    QtTest::Script script({
        [&](QWidget*) { Click(page.Choice().EditButton()); },
        [&](QWidget* editor) {
            EXPECT_EQ(editor->windowTitle(), QStringLiteral("Редактор шаблонов"));
            Press(editor, "Добавить");
        },
        [&](QWidget* params) {
            EXPECT_EQ(params->windowTitle(), QStringLiteral("Создаем новый шаблон параметров поверхности"));
            // Only the name is typed; the weights stay as the dialog offers them, which the last
            // check relies on.
            TypeLine(LineAt(params, 0), QStringLiteral("мой"));
            QtTest::SavePicture(params, "tessaro_page_template_params_nested.png");
            Press(params, "Принять");
        },
        [&](QWidget* editor) {
            QtTest::SavePicture(editor, "tessaro_page_template_editor_nested.png");
            Press(editor, "Принять");
        },
        [&](QWidget*) {
            EXPECT_EQ(std::u16string(field.templateName.Text()), u"мой");
            // The combo has one row ahead of the templates, for no template. Store index 1 is
            // therefore combo row 2, and two templates make three rows.
            EXPECT_EQ(Peer<QComboBox>(page.Choice().Combo())->currentIndex(), 2);
            EXPECT_EQ(Peer<QComboBox>(panel.Choice().Combo())->count(), 3); // refilled too
            // Row 0 is the choice of no template: a refill must not pass the first panel's choice
            // on to this one.
            EXPECT_EQ(Peer<QComboBox>(panel.Choice().Combo())->currentIndex(), 0);
            host.OnOK();
        },
    });
    host.RunModal(u"Поверхность", nullptr);
    ASSERT_EQ(store.Count(), 2);
    EXPECT_EQ(std::u16string(store.At(1).name.Text()), u"мой");
    EXPECT_EQ(store.At(1).weights.wg, 1.0f);
}

// Accepting the inner dialog writes the template straight away, so cancelling the editor around it
// takes nothing back. The editor is itself the outermost window here, with no host.
TEST_F(NestedDialogs, TemplateEditedByDoubleClickIsWrittenAtOnce)
{
    ASSERT_GE(store.Add(u"первый", TemplateWeights{1, 2, 3, 4}), 0);
    ASSERT_GE(store.Add(u"второй", TemplateWeights{5, 6, 7, 8}), 0);
    TemplateEditorDialog editor(store, nullptr);
    QtTest::Script script({
        [&](QWidget*) { DoubleClickRow(editor.List(), 0); },
        [&](QWidget* params) {
            EXPECT_EQ(params->windowTitle(), QStringLiteral("Редактируем шаблон параметров поверхности"));
            // An existing template keeps its name: edit 0 is the name and is locked, so the typing
            // goes to edit 1.
            EXPECT_TRUE(LineAt(params, 0)->isReadOnly());
            TypeLine(LineAt(params, 1), "9.5");
            Press(params, "Принять");
        },
        [&](QWidget* w) { Press(w, "Отмена"); },
    });
    EXPECT_FALSE(editor.RunModal(u"Редактор шаблонов", nullptr));
    EXPECT_EQ(store.At(0).weights.ws, 9.5f);
    // The third weight is still the 3 it was added with, so accepting changed only the edited one.
    EXPECT_EQ(store.At(0).weights.wd, 3.0f);
    // A second store loaded from the registry shows that the change was written out and is not
    // just held in memory by the first one.
    TemplateStore reread;
    reread.Load();
    ASSERT_EQ(reread.Count(), 2);
    TemplateWeights w{};
    ASSERT_TRUE(reread.FindWeights(u"первый", w));
    EXPECT_EQ(w.ws, 9.5f);
}

TEST_F(NestedDialogs, RiftEditedFromThePageTakesOverNameAndCoherence)
{
    RiftSettings settings;
    const RiftEdge edge{0, 0, 1, 1};
    // Starts at 2.5 so that the later 0 can only come from the dialog; the second rift is there to
    // show that its name stays.
    AppendRift(settings.rifts, "один", &edge, 1, 2.5f);
    AppendRift(settings.rifts, "два", &edge, 1, 0.0f);
    RiftsPage page(settings);
    Host host({&page});
    QtTest::Script script({
        [&](QWidget*) { DoubleClickRow(page.List(), 0); },
        [&](QWidget* editor) {
            EXPECT_EQ(editor->windowTitle(), QStringLiteral("Редактировать сеть разрывных нарушений"));
            // The name is the second line edit of this dialog, not the first as in the template
            // dialog.
            TypeLine(LineAt(editor, 1), QStringLiteral("главный"));
            // This button alone brings the coherence from 2.5 to 0; no number is typed for it.
            Press(editor, "Разрыв");
            Press(editor, "Принять");
        },
        [&](QWidget*) {
            // The list must show the new name as soon as the inner dialog is accepted, while the
            // host is still open.
            EXPECT_EQ(RowText(page.List(), 0), QStringLiteral("главный"));
            host.OnOK();
        },
    });
    host.RunModal(u"Разрывы", nullptr);
    EXPECT_STREQ(settings.rifts[0].name.Text(), "главный");
    EXPECT_EQ(settings.rifts[0].coherence, 0.0f);
    EXPECT_STREQ(settings.rifts[1].name.Text(), "два");
}

// One panel's editor deletes the template that the other panel has chosen. Both must then show the
// shorter list, the loser must fall back to no template, and angle and power must stay separate.
TEST_F(NestedDialogs, OlderPanelsRefreshEachOtherAfterTheEditorAndKeepTheirOwnValues)
{
    ASSERT_GE(store.Add(u"старый", TemplateWeights{1, 2, 3, 4}), 0);
    ASSERT_GE(store.Add(u"второй", TemplateWeights{5, 6, 7, 8}), 0);
    SurfaceParamPanel relief(u"Рельеф", &store, u"старый", 2.5f, 12.0f, 0.5f, nullptr);
    // Takes the address of the other panel, which is why that one is built first; the other gets
    // nullptr in its own last argument.
    SurfaceParamPanel plain(u"Поверхность", &store, &relief);
    relief.SetAnisotropyForm(SurfaceParamPanel::AnisotropyForm::Relief);
    Host host({&plain, KVW::RowBreak(), &relief});
    QtTest::Script script({
        [&](QWidget* w) {
            EXPECT_EQ(Peer<QComboBox>(relief.Choice().Combo())->currentIndex(), 1);
            EXPECT_EQ(Position(relief.Slider().Track()), 197);
            Drag(plain.Slider().Track(), 250);
            // Position 250 stands for e to the fourth power, about 54.6. The comparison is exact,
            // with the value computed in double and narrowed to float once.
            EXPECT_EQ(plain.Weight(), static_cast<float>(std::exp(4.0)));
            EXPECT_EQ(store.TemplateListeners.Count(), 0); // this form does not listen
            QtTest::SavePicture(w, "tessaro_page_surface_panels.png");
            Click(plain.Choice().EditButton());
        },
        [&](QWidget* editor) {
            QTableView* list = editor->findChild<QTableView*>();
            // ASSERT leaves only this step's lambda, not the whole test.
            ASSERT_NE(list, nullptr);
            const QRect first = list->visualRect(list->model()->index(0, 0));
            // visualRect gives viewport coordinates, so the click must go to the viewport and not
            // to the table itself.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
            Press(editor, "Удалить"); // "старый", the sibling's template
            Press(editor, "Принять");
        },
        [&](QWidget*) {
            // This panel began with no template. With the first one deleted, the remaining
            // template is what the accepted editor hands back, now at combo row 1.
            EXPECT_EQ(std::u16string(plain.TemplateName().Text()), u"второй");
            EXPECT_EQ(Peer<QComboBox>(plain.Choice().Combo())->currentIndex(), 1);
            EXPECT_TRUE(relief.TemplateName().IsEmpty());
            EXPECT_EQ(Peer<QComboBox>(relief.Choice().Combo())->currentIndex(), 0);
            // The row for no template and the one template left.
            EXPECT_EQ(Peer<QComboBox>(relief.Choice().Combo())->count(), 2);
            Click(relief.AnisotropyButton());
        },
        [&](QWidget* dialog) {
            Press(dialog, QStringLiteral("Использовать рельеф как поле анизотропии"));
            Press(dialog, "Принять");
        },
        [&](QWidget*) { host.OnOK(); },
    });
    host.RunModal(u"Панели", nullptr);
    EXPECT_TRUE(relief.Relief());
    // Switching to the relief as the field leaves the angle and power given to the constructor
    // untouched.
    EXPECT_EQ(relief.Angle(), 12.0f);
    EXPECT_EQ(relief.Power(), 0.5f);
    EXPECT_FALSE(plain.Relief());
    EXPECT_EQ(plain.Power(), 1.0f);
}

// Accepts without changing the layer, so what ends up in the slot is the dialog's own work. The
// counter tells how often an editor was asked for.
struct AcceptingEditors : LayerEditors {
    int calls = 0;
    bool EditValues(KVW::Window*, const WCHAR*, ValuesLayer&, const LayerEditArea&) override { return ++calls, true; }
    bool EditIntervals(KVW::Window*, const WCHAR*, IntervalsLayer&, const LayerEditArea&) override
    {
        return ++calls, true;
    }
    bool EditVariations(KVW::Window*, const WCHAR*, VariationValuesLayer&, const LayerEditArea&) override
    {
        return ++calls, true;
    }
};

TEST_F(NestedDialogs, AttributeDialogFromThePageReplacesTheSlotOnAcceptOnly)
{
    Field2DModel model(&store);
    // Set before the page is built: the button of a slot with no kind is disabled and could not be
    // clicked.
    model.stochSlots[1].isStochastic = true;
    AcceptingEditors editors;
    AttributeFieldsPage page(model.settings, model.detSlots, model.stochSlots, editors);
    Host host({&page});
    QString title;
    QtTest::Script script({
        [&](QWidget*) { Click(page.Row(1).Button()); },
        [&](QWidget* dialog) {
            title = dialog->windowTitle();
            Press(dialog, QStringLiteral("Опорные значения для простой аппроксимации"));
            Press(dialog, "Отмена");
        },
        [&](QWidget*) {
            // The layer created before the cancel went into the dialog's working copy and was
            // dropped with it.
            EXPECT_EQ(model.stochSlots[1].layers.Count(), 0);
            Click(page.Row(1).Button());
        },
        [&](QWidget* dialog) {
            Press(dialog, QStringLiteral("Опорные значения для простой аппроксимации"));
            Press(dialog, "Принять");
        },
        [&](QWidget*) { host.OnOK(); },
    });
    host.RunModal(u"Атрибуты", nullptr);
    // Titles count slots from one, so index 1 reads as 2.
    EXPECT_EQ(title, QStringLiteral("Моделировать стохастический анизотропный атрибут скалярного поля 2"));
    ASSERT_EQ(model.stochSlots[1].layers.Count(), 1);
    // Numbered 1 again, not 2: the cancelled dialog's counter was dropped together with its layer.
    EXPECT_STREQ(model.stochSlots[1].layers.refs.items[0].layer->name.Text(), "опорные значения в точках 1");
    EXPECT_EQ(model.stochSlots[1].layers.created[0], 1);
    // One call for each opening; cancelling the dialog does not undo the call made inside it.
    EXPECT_EQ(editors.calls, 2);
}

} // namespace
