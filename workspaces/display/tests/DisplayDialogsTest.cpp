// The fill levels, their generator dialog and the surface display dialog on
// the real Qt controls, scripted as a user works them; pictures of each
// dialog land in the build folder.
#include <deque>

#include <QAbstractButton>
#include <QColorDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QStyle>
#include <QTableView>
#include <QTest>

#include "base/Exceptions.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "workspaces/display/FillLevels.h"
#include "workspaces/display/FillLevelsDialog.h"
#include "workspaces/display/SurfaceDisplayDialog.h"

namespace {

using QtTest::Script;

QString Q(const char16_t* text) { return QString::fromUtf16(text); }

// Reaches the Qt widget behind a control through its handle. The result is null when that widget
// is not a W, so callers check it before use.
template <class W>
W* Peer(KVW::Window& control)
{
    return qobject_cast<W*>(Ui::PeerWidget(control.GetHandle()));
}

// A failed ASSERT here leaves only this helper, and the calling step goes on. click() returns
// after the handler has run, so a handler that opens a modal window keeps the caller waiting until
// a later step closes it.
void Click(KVW::Window& control)
{
    auto* b = Peer<QAbstractButton>(control);
    ASSERT_NE(b, nullptr);
    b->click();
}

void Type(QLineEdit* edit, const QString& text)
{
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // With the old text selected, the first key replaces it instead of adding to it.
    edit->selectAll();
    // Real key events let the field's own input handling take part, which setText would bypass.
    // toLatin1 limits the text to Latin-1 characters; the tests type digits.
    for (QChar c : text)
        QTest::keyClick(edit, c.toLatin1());
}

// A step that picks `colour` in the colour chooser and confirms it.
QtTest::Step ChooseColour(QColor colour, QColor* initial = nullptr)
{
    // The step runs long after this function has returned, so colour and pointer are captured by
    // value. The variable behind `initial` must live until then; it receives the colour the
    // chooser opened with, read before the new one is set.
    return [colour, initial](QWidget* w) {
        auto* d = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        if (initial)
            *initial = d->currentColor();
        d->setCurrentColor(colour);
        d->accept();
    };
}

// Asks the model for its display text, the string the view draws, so number formatting is tested
// along with the value.
QString Cell(QTableView* view, int row, int column)
{
    return view->model()->data(view->model()->index(row, column)).toString();
}

TEST(FillLevels, GeneratedBandsMeetExactlyAndTheRampStopsShortOfTheEndColour)
{
    KVS::Array<FillLevel> levels{};
    FillLevels::Generate(levels, 0.0f, 100.0f, 10, 0x002080, 0x00C0FF);
    // Level i stands i tenths of the way along the ramp in each channel, with the fraction
    // dropped. The low byte goes from 128 to 255: level 1 has 128 + 12.7, cut to 140 (0x8C), and
    // level 9 has 128 + 114.3, cut to 242 (0xF2), short of 0xFF.
    const COLORREF colours[] = {0x002080, 0x00308C, 0x004099, 0x0050A6, 0x0060B2,
                                0x0070BF, 0x0080CC, 0x0090D8, 0x00A0E5, 0x00B0F2};
    ASSERT_EQ(levels.count, 10);
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(levels[i].from, 10.0f * float(i)) << i;
        EXPECT_EQ(levels[i].colour, colours[i]) << i;
        if (i + 1 < 10) {
            // Exact equality, not a tolerance: a value on the border must not fall into a gap
            // between two bands.
            EXPECT_EQ(levels[i].to, levels[i + 1].from) << i;
        }
    }
    EXPECT_EQ(levels[9].to, 100.0f);

    // The array still holds ten levels; generating again replaces them rather than adding to them.
    // A single band takes the full range and the start colour, since its step along the ramp is 0.
    FillLevels::Generate(levels, -3.5f, 7.25f, 1, 0x0A0B0C, 0xFFFFFF);
    ASSERT_EQ(levels.count, 1);
    EXPECT_EQ(levels[0].from, -3.5f);
    EXPECT_EQ(levels[0].to, 7.25f);
    EXPECT_EQ(levels[0].colour, 0x0A0B0Cu);

    // A failed assignment leaves the array empty, not half built.
    EXPECT_THROW(FillLevels::Assign(levels, levels.items, -1), KVS::ERange);
    EXPECT_EQ(levels.count, 0);
    EXPECT_EQ(levels.items, nullptr);
}

// Bounds are the quotients rounded once: 20 of 0 … 100 in 15 bands and the
// end of 7 bands are round, where a float reciprocal made them 20.000002
// and 100.000008.
TEST(FillLevels, GeneratedBoundsAreTheQuotientsRoundedOnce)
{
    // An inner bound is the weighted mean of the two ends. For -30 … 12.5 in 17 bands, level 0
    // ends at (12.5 - 480) / 17 = -27.5 and level 16 starts at (200 - 30) / 17 = 10. The expected
    // values are worked out in double and rounded to float at the end, or are one float division
    // of exact operands.
    const struct {
        float lo, hi;
        int32_t n, i;
        float from, to;
    } cases[] = {{0.0f, 100.0f, 15, 3, 20.0f, 80.0f / 3.0f},
                 {0.0f, 100.0f, 7, 6, float(600.0 / 7.0), 100.0f},
                 {0.0f, 100.0f, 14, 7, 50.0f, float(800.0 / 14.0)},
                 {-30.0f, 12.5f, 17, 0, -30.0f, float((12.5 - 16 * 30.0) / 17.0)},
                 {-30.0f, 12.5f, 17, 16, float((16 * 12.5 - 30.0) / 17.0), 12.5f}};
    for (const auto& c : cases) {
        const FillLevel level = FillLevels::Make(c.lo, c.hi, c.n, 0x000000, 0xFFFFFF, c.i);
        EXPECT_EQ(level.from, c.from) << c.n << " bands, level " << c.i;
        EXPECT_EQ(level.to, c.to) << c.n << " bands, level " << c.i;
    }
}

TEST(FillLevels, AssignCopiesTheRecordsIntoABufferOfItsOwn)
{
    const FillLevel source[] = {{1, 2, 0x010203}, {2, 4.5f, 0x0A0B0C}, {4.5f, 9, 0x112233}};
    KVS::Array<FillLevel> levels{};
    EXPECT_EQ(FillLevels::Assign(levels, source, 3), 3);
    ASSERT_EQ(levels.count, 3);
    // A separate buffer matters because the dialog and the document each free their own list.
    EXPECT_NE(levels.items, source);
    EXPECT_EQ(levels[1].to, 4.5f);
    EXPECT_EQ(levels[2].colour, 0x112233u);
    EXPECT_EQ(FillLevels::Assign(levels, source, 0), 0);
    // Assigning no records also drops the old buffer, so the test ends with nothing left to free.
    EXPECT_EQ(levels.items, nullptr);
    FillLevel slice[2];
    // The two numbers are a half-open range of source indices: 1 to 3 takes records 1 and 2, which
    // just fill the slice.
    FillLevels::Copy(slice, source, 1, 3);
    EXPECT_EQ(slice[0].from, 2.0f);
    EXPECT_EQ(slice[1].colour, 0x112233u);
}

// The count is held to its range: "Принять" with 100000 says why it keeps
// the dialog open.
TEST(FillLevelsDialog, TakesACountInRangeAndTheChosenColours)
{
    // No count or limits are given, so the defaults apply: the field opens on 10 and the refusal
    // names 1 to 20.
    FillLevelsDialog dialog(0x002080, 0x00C0FF);
    QString shown, refusal;
    QColor initial;
    bool stayed = false;
    // The steps must be in place before RunModal, which does not return until the dialog closes.
    // They are taken in order as windows come up: the dialog, the refusal, the colour chooser and
    // the dialog again.
    Script script({
        [&](QWidget* w) {
            shown = Peer<QLineEdit>(dialog.CountEdit())->text();
            Type(Peer<QLineEdit>(dialog.CountEdit()), QStringLiteral("100000"));
            Click(dialog.Accept()); // the refusal's step runs meanwhile
            // Read after the message box has gone, so it tells whether the refusal left the dialog
            // open for another try.
            stayed = w->isVisible();
            Type(Peer<QLineEdit>(dialog.CountEdit()), QStringLiteral("7"));
            Click(dialog.StartButton());
        },
        QtTest::AnswerMessageBox(&refusal),
        ChooseColour(QColor(200, 10, 20), &initial),
        [&](QWidget* w) {
            QtTest::SavePicture(w, "tessaro_display_fill_levels.png");
            Click(dialog.Accept());
        },
    });
    ASSERT_TRUE(dialog.RunModal(u"Создать новые уровни заливки", nullptr));
    EXPECT_EQ(shown, QStringLiteral("10"));
    EXPECT_EQ(refusal, Q(u"Неверное значение в поле «Количество уровней разбиения»: нужно число от 1 до 20."));
    EXPECT_TRUE(stayed);
    // A COLORREF keeps red in its low byte, so 0x002080 is red 0x80, green 0x20 and blue 0.
    EXPECT_EQ(initial, QColor(0x80, 0x20, 0x00)) << "the chooser opens on the start colour";
    EXPECT_EQ(dialog.Count(), 7);
    // The same byte order the other way: 200, 10, 20 are 0xC8, 0x0A, 0x14, which gives 0x140AC8.
    EXPECT_EQ(dialog.StartColor(), 0x00140AC8u);
    EXPECT_EQ(dialog.EndColor(), 0x00C0FFu);
}

TEST(FillLevelsDialog, CancelKeepsTheCallersCountAndRange)
{
    FillLevelsDialog dialog(0x000000, 0xFFFFFF, 11, 2, 21);
    QString shown;
    Script script({[&](QWidget*) {
        shown = Peer<QLineEdit>(dialog.CountEdit())->text();
        Type(Peer<QLineEdit>(dialog.CountEdit()), QStringLiteral("4"));
        Click(dialog.Cancel());
    }});
    EXPECT_FALSE(dialog.RunModal(u"Создать новые поверхности уровня", nullptr));
    EXPECT_EQ(shown, QStringLiteral("11"));
    // The typed 4 stays in the edit field; Count() still gives the 11 passed to the constructor.
    EXPECT_EQ(dialog.Count(), 11);
}

// The records a caller would own, handed to Open by reference. The two levels and the six
// attribute colours all differ, so a value written to the wrong place shows up. The other
// decoration fields keep their defaults, which some tests rely on.
struct Document {
    FieldDecoration decoration;
    PropDecoration props[3] = {{0, 0x000010, 0x000020}, {1, 0x001000, 0x002000}, {2, 0x100000, 0x200000}};
    float rect[4] = {0, 0, 100, 100};
    float range[2] = {0, 100};
    Document()
    {
        const FillLevel two[] = {{0, 50, 0x0000AA}, {50, 100, 0x00AA00}};
        FillLevels::Assign(decoration.fillLevels, two, 2);
    }
};

// Levels made from the count in the dialog show round bounds where the
// quotients are round: 15 bands of 0 … 100 start level 3 at 20, 7 end at 100.
TEST(SurfaceDisplayDialog, GeneratedLevelsShowTheirRoundBounds)
{
    Document doc;
    QStringList shown;
    // Points into the dialog that Open creates and destroys, so it may be used only inside the
    // steps, while Open is still running.
    SurfaceDisplayDialog* seen = nullptr;
    const auto generate = [&](const QString& count) {
        // One step opens the generator from the levels page and the next fills it in. The second
        // keeps its own copy of `count`, because the temporary passed in is gone by the time the
        // step runs.
        return std::deque<QtTest::Step>{
            [&](QWidget* w) {
                seen = dynamic_cast<SurfaceDisplayDialog*>(KVW::Windows().FindOrNull(Ui::WindowOfWidget(w)));
                ASSERT_NE(seen, nullptr);
                Click(seen->LevelsPage().SetLevelsButton());
            },
            [count](QWidget* w) {
                // The generator dialog belongs to the page and the test has no pointer to it, so
                // its controls are found among the window's children, the button by its caption.
                Type(w->findChild<QLineEdit*>(), count);
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->text() == Q(u"Принять"))
                        b->click();
            },
        };
    };
    std::deque<QtTest::Step> steps = generate(QStringLiteral("15"));
    steps.push_back([&](QWidget* w) {
        auto* view = Peer<QTableView>(seen->LevelsPage().List());
        ASSERT_NE(view, nullptr);
        // The start of level 3 is 3 · 100 / 15 = 20, and row 14 is the last of the 15 bands.
        shown << Cell(view, 3, 0) << Cell(view, 14, 1);
        QtTest::SavePicture(w, "tessaro_display_levels_15.png");
        // This click opens the generator a second time within the step that read the table, so the
        // next step has only to fill it in.
        Click(seen->LevelsPage().SetLevelsButton());
    });
    steps.push_back([](QWidget* w) {
        Type(w->findChild<QLineEdit*>(), QStringLiteral("7"));
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == Q(u"Принять"))
                b->click();
    });
    steps.push_back([&](QWidget*) {
        auto* view = Peer<QTableView>(seen->LevelsPage().List());
        ASSERT_NE(view, nullptr);
        shown << Cell(view, 6, 1);
        Click(seen->Cancel());
    });
    Script script(std::move(steps));
    EXPECT_FALSE(SurfaceDisplayDialog::Open(nullptr, doc.rect, doc.range, doc.decoration, doc.props));
    // Six decimals are enough to expose a bound that is off in the last float digits, such as
    // 20.000002.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("20.000000"), QStringLiteral("100.000000"),
                                  QStringLiteral("100.000000")}));
}

// Regenerated levels and a recoloured level are only the dialog's until
// "Принять": after "Отмена" the document keeps its own.
TEST(SurfaceDisplayDialog, CancelLeavesTheDocumentAsItWas)
{
    Document doc;
    // Start values that no correct run produces, so a step that did not run fails the checks
    // below.
    int rows = -1, selected = -1;
    QString from, to, colourText, lastTo;
    bool cancelledOpen = true;
    SurfaceDisplayDialog* seen = nullptr;
    COLORREF recoloured = 0, neighbour = 0;
    float recolouredFrom = -1;
    Script script({
        [&](QWidget* w) {
            seen = dynamic_cast<SurfaceDisplayDialog*>(KVW::Windows().FindOrNull(Ui::WindowOfWidget(w)));
            ASSERT_NE(seen, nullptr);
            QtTest::SavePicture(w, "tessaro_display_surface_relief.png");
            Click(seen->LevelsPage().SetLevelsButton());
        },
        [&](QWidget* w) {
            auto* edit = w->findChild<QLineEdit*>();
            Type(edit, QStringLiteral("4"));
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == Q(u"Принять"))
                    b->click();
        },
        [&](QWidget* w) {
            auto* view = Peer<QTableView>(seen->LevelsPage().List());
            ASSERT_NE(view, nullptr);
            rows = view->model()->rowCount();
            // An empty selection is reported as -1, since front() on an empty list is not allowed.
            selected = view->selectionModel()->selectedRows().isEmpty()
                           ? -1
                           : view->selectionModel()->selectedRows().front().row();
            from = Cell(view, 1, 0);
            to = Cell(view, 1, 1);
            colourText = Cell(view, 1, 2);
            // The widest bound a 0 … 100 range gives is shown whole, and so
            // is one of five integer digits.
            const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 1;
            // The text needs its own width plus the style's margin on both sides and one pixel
            // more; a narrower column would cut the number short. Both bound columns are measured
            // with both texts, and a failure names the pair.
            for (const QString& text : {Cell(view, 3, 1), QStringLiteral("-10000.000000")})
                for (int column : {0, 1})
                    EXPECT_LE(view->fontMetrics().horizontalAdvance(text) + margin, view->columnWidth(column))
                        << text.toStdString() << " in column " << column;
            lastTo = Cell(view, 3, 1);
            const QRect r = view->visualRect(view->model()->index(2, 0));
            // The event goes to the viewport because that is the widget that receives a table's
            // mouse input, and visualRect is in its coordinates. Double-clicking row 2 opens the
            // colour chooser for that level, which the next step answers.
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        },
        ChooseColour(QColor(1, 2, 3)),
        [&](QWidget* w) {
            // Taken while the dialog is still open: its list goes away with it after the cancel.
            recoloured = seen->Levels()[2].colour;
            neighbour = seen->Levels()[1].colour;
            recolouredFrom = seen->Levels()[2].from;
            QtTest::SavePicture(w, "tessaro_display_surface_levels.png");
            Click(seen->Cancel());
        },
    });
    cancelledOpen = SurfaceDisplayDialog::Open(nullptr, doc.rect, doc.range, doc.decoration, doc.props);
    EXPECT_FALSE(cancelledOpen);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(selected, 3) << "the last new row is selected";
    EXPECT_EQ(from, QStringLiteral("25.000000"));
    EXPECT_EQ(to, QStringLiteral("50.000000"));
    EXPECT_EQ(colourText, QStringLiteral("color"));
    EXPECT_EQ(lastTo, QStringLiteral("100.000000"));
    EXPECT_EQ(recoloured, 0x030201u);
    // Level 1 of 4 still has its generated colour, a quarter of the way along the default ramp, so
    // the choice touched only the row that was double-clicked.
    EXPECT_EQ(neighbour, MakeFillLevel(0, 100, 4, 0x002080, 0x00C0FF, 1).colour);
    EXPECT_EQ(recolouredFrom, 50.0f);
    // Four levels were generated in the dialog, yet the document keeps its own two with their
    // colours.
    ASSERT_EQ(doc.decoration.fillLevels.count, 2);
    EXPECT_EQ(doc.decoration.fillLevels[1].colour, 0x00AA00u);
}

TEST(SurfaceDisplayDialog, AcceptWritesEveryCopyBack)
{
    Document doc;
    // The end colour set here is replaced during the run, so the checks can tell the chosen one
    // from the one the dialog started with.
    doc.decoration.levelStartColor = 0x000000;
    doc.decoration.levelEndColor = 0x0000FF;
    SurfaceDisplayDialog* seen = nullptr;
    Script script({
        [&](QWidget* w) {
            seen = dynamic_cast<SurfaceDisplayDialog*>(KVW::Windows().FindOrNull(Ui::WindowOfWidget(w)));
            ASSERT_NE(seen, nullptr);
            Click(seen->Front().Button());
        },
        ChooseColour(QColor(0x11, 0x22, 0x33)),
        [&](QWidget* w) {
            auto* bar = w->findChild<QTabBar*>();
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->tabText(0), Q(u"Рельеф"));
            EXPECT_EQ(bar->tabText(1), Q(u"Атрибуты"));
            bar->setCurrentIndex(1);
            // A widget counts as visible only if its parents are shown too, so this pair of checks
            // proves that the tab change swapped the pages.
            EXPECT_TRUE(Peer<QWidget>(seen->Attribute(1).Max().Button())->isVisible());
            EXPECT_FALSE(Peer<QWidget>(seen->Cage().Button())->isVisible());
            QtTest::SavePicture(w, "tessaro_display_surface_attributes.png");
            Click(seen->Attribute(1).Max().Button());
        },
        ChooseColour(QColor(0x44, 0x55, 0x66)),
        [&](QWidget*) { Click(seen->LevelsPage().SetLevelsButton()); },
        [&](QWidget* w) {
            // The count is typed before the colour button is pressed, and it has to survive the
            // chooser opening and closing over the dialog.
            Type(w->findChild<QLineEdit*>(), QStringLiteral("2"));
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == Q(u"Конечный цвет"))
                    b->click();
        },
        ChooseColour(QColor(0, 0xFF, 0)),
        [&](QWidget* w) {
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == Q(u"Принять"))
                    b->click();
        },
        [&](QWidget*) { Click(seen->Accept()); },
    });
    ASSERT_TRUE(SurfaceDisplayDialog::Open(nullptr, doc.rect, doc.range, doc.decoration, doc.props));
    EXPECT_EQ(doc.decoration.frontFieldColor, 0x332211u);
    EXPECT_EQ(doc.decoration.backFieldColor, 0x808080u);
    // The colour chosen in the generator reaches the page's ramp and, with the write-back, the
    // document, so the next generation would start from it.
    EXPECT_EQ(doc.decoration.levelEndColor, 0x00FF00u);
    ASSERT_EQ(doc.decoration.fillLevels.count, 2);
    EXPECT_EQ(doc.decoration.fillLevels[0].colour, 0x000000u);
    // Level 1 of 2 has green 255 / 2 = 127.5, cut to 127 (0x7F).
    EXPECT_EQ(doc.decoration.fillLevels[1].colour, 0x007F00u) << "half way to the chosen end colour";
    EXPECT_EQ(doc.decoration.fillLevels[1].from, 50.0f);
    EXPECT_EQ(doc.props[1].maxPropColor, 0x665544u);
    // Only the maximum of slot 1 was chosen; its minimum and the neighbouring slots must come back
    // as they went in.
    EXPECT_EQ(doc.props[1].minPropColor, 0x001000u);
    // index has no control in the dialog and survives because the whole record is copied in and
    // out.
    EXPECT_EQ(doc.props[2].index, 2);
    EXPECT_EQ(doc.props[0].maxPropColor, 0x000020u);
}

} // namespace
