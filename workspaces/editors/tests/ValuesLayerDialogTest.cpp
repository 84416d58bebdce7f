/*
 * Runs the values layer editor through its real controls: table, buttons, sub-dialogs, file import
 * and message boxes. The dialog edits a copy of the layer, which the tests read through Copy()
 * while it is open, and the caller's layer stays as it was. Script steps are listed in the order
 * their windows appear, and a click that opens a window returns only after the later steps have
 * dealt with it. Row numbers, ids and expected values build on the steps before them, so moving
 * one action changes the numbers further down. The last test checks the wrapper that turns an
 * exception into a message box.
 */
#include <QHeaderView>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "workspaces/editors/tests/EditorTestSupport.h"
#include "platform/win/Crt.h"
#include "workspaces/editors/RandomPointsDialog.h"
#include "workspaces/editors/ValuesLayerDialog.h"

TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace Editors;
using namespace EditorTest;
using QtTest::Script;

// Gives each test a directory of its own and a layer of five points, of which only the second has
// been fitted.
class ValuesEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        dir_ = (tmp ? fs::path(tmp) : fs::temp_directory_path()) /
               ("values-editor-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        AssignName(layer.name, "Скважины");
        // The columns are x, y, fit and value. The fit is used for the second row alone; the zeros
        // in the others are replaced by "not computed" below.
        const float values[5][4] = {{10, 5, 0, 2}, {20, 15, 1.25f, 2}, {30, 25, 0, 4.5f}, {40, 35, 0, 6}, {50, 45, 0, 8}};
        for (int i = 0; i < 5; ++i)
            KVS::Append(layer.points, ValuePoint{i + 1, values[i][0], values[i][1],
                                                 i == 1 ? values[i][2] : NotComputed(), values[i][3]});
        layer.defWeight = 0.5f;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    ValuesLayer layer;
    // x runs from 0 to 100, y from 0 to 50 and values from 0 to 80. The random fill scales its
    // draws to the x and y ranges.
    const FieldDomain domain{{0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 80.0f};
};

TEST_F(ValuesEditorTest, PointsAreEditedThroughTheRealControlsAndTakenOnAccept)
{
    Win::CrtSrand(1); // the fill below takes the first draws of a run
    ValuesLayerDialog dialog(domain, layer);
    QTableView* view = nullptr;
    bool pictured = false;
    // The first step drives the layer dialog to its end. The others serve, in order, the "+"
    // button, the double click, the random points dialog and the message box which that one opens.
    Script script({
        [&](QWidget* w) {
            view = Peer<QTableView>(dialog.List());
            ASSERT_NE(view, nullptr);
            pictured = QtTest::SavePicture(w, "tessaro_editor_values.png");
            EXPECT_EQ(view->model()->headerData(4, Qt::Horizontal).toString(), Q(u"Ошибка"));
            EXPECT_EQ(Cell(view, 1, 0), QStringLiteral("2"));
            EXPECT_EQ(Cell(view, 1, 3), QStringLiteral("2.00"));
            // The second point has value 2 and fit 1.25, which gives 0.75.
            EXPECT_EQ(Cell(view, 1, 4), QStringLiteral("0.75")); // value - fit
            EXPECT_EQ(Cell(view, 0, 4), QString());              // not fitted yet

            Type(Peer<QLineEdit>(dialog.DecimalsEdit()), QStringLiteral("3"));
            EXPECT_EQ(Cell(view, 2, 3), QStringLiteral("4.500"));
            Type(Peer<QLineEdit>(dialog.DecimalsEdit()), QStringLiteral("7")); // outside 0..6: nothing changes
            EXPECT_EQ(Cell(view, 2, 3), QStringLiteral("4.500"));
            Type(Peer<QLineEdit>(dialog.DecimalsEdit()), QStringLiteral("0"));
            // 4.5 is exact in binary and lies halfway, so printf rounds it to the even neighbour,
            // 4 and not 5.
            EXPECT_EQ(Cell(view, 2, 3), QStringLiteral("4")); // %.00f
            // Back to two decimals, the setting the dialog began with.
            Type(Peer<QLineEdit>(dialog.DecimalsEdit()), QStringLiteral("2"));

            // Rows 1 and 3 selected, the mark on 3: three rows are left and
            // the mark goes to the former row 4, now row 2.
            ClickRow(view, 1);
            ClickRow(view, 3, Qt::ControlModifier);
            ButtonIn(w, u"-")->click();
            ASSERT_EQ(dialog.Copy().points.count, 3);
            // Deleting keeps the ids: the points left are 1, 3 and 5, until "№" renumbers them.
            EXPECT_EQ(dialog.Copy().points[2].id, 5);
            EXPECT_EQ(dialog.List().SelectionMark(), 2);

            // "+" starts from the marked row and inserts after it.
            ButtonIn(w, u"+")->click(); // the sub-dialog's step runs meanwhile
            ASSERT_EQ(dialog.Copy().points.count, 4);
            // Refers to an element inside the copy's array, so it is used only before the buttons
            // below change that array.
            const ValuePoint& added = dialog.Copy().points[3];
            // A new point has id 0, which the table shows as "+" until the points are numbered.
            EXPECT_EQ(added.id, 0);
            // x comes unchanged from the marked point (50, 45, 8), while y and the value were
            // typed over. The value -3 is taken although the domain's values start at 0.
            EXPECT_EQ(added.x, 50.0f);
            EXPECT_EQ(added.y, 12.5f);
            EXPECT_EQ(added.value, -3.0f);
            EXPECT_EQ(Cell(view, 3, 0), QStringLiteral("+"));
            EXPECT_EQ(dialog.List().SelectionMark(), 3);

            // Numbers the points by row from 1: the new one becomes 4, and the one that kept id 5
            // becomes 3.
            ButtonIn(w, u"№")->click();
            EXPECT_EQ(Cell(view, 3, 0), QStringLiteral("4"));
            EXPECT_EQ(dialog.Copy().points[2].id, 3);

            // A double click edits the row in place; its fit is dropped.
            const QRect r = view->visualRect(view->model()->index(1, 2));
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            // The row was (30, 25, 4.5). An edit also resets its id to 0, as for a new point.
            EXPECT_EQ(dialog.Copy().points[1].value, 9.5f);
            EXPECT_EQ(dialog.Copy().points[1].id, 0);
            EXPECT_TRUE(std::isnan(dialog.Copy().points[1].fit));

            ButtonIn(w, u"*")->click();
            // The 25 random points replace the four that were there.
            ASSERT_EQ(dialog.Copy().points.count, 25);
            const float K = RandomPoints::kDrawScale;
            // 41, 18467 and 6334 are the first three numbers of the C runtime's generator after
            // seed 1. They go to the value, then y, then x, so a change in the order of drawing
            // breaks these checks. The value range 15 to 65 typed in the dialog gives the factor
            // 50 and the offset 15.
            EXPECT_EQ(dialog.Copy().points[0].value, 50.0f * (41.0f * K) + 15.0f);
            EXPECT_EQ(dialog.Copy().points[0].y, 50.0f * (18467.0f * K));
            EXPECT_EQ(dialog.Copy().points[0].x, 100.0f * (6334.0f * K));
            EXPECT_EQ(dialog.Copy().points[24].id, 25);

            Type(Peer<QLineEdit>(dialog.NameControl()), Q(u"Новые скважины"));
            Type(Peer<QLineEdit>(dialog.WeightEdit()), QStringLiteral("2.5"));
            // A click toggles the box, and the layer began without interpolation, so this turns it
            // on.
            Peer<QAbstractButton>(dialog.InterpolateBox())->click();
            ButtonIn(w, u"Принять")->click();
        },
        // "+": the marked row's point, changed.
        [&](QWidget* w) {
            EXPECT_EQ(EditAt(w, 0)->text(), QStringLiteral("50.000000"));
            Type(EditAt(w, 1), QStringLiteral("12.5"));
            Type(EditAt(w, 2), QStringLiteral("-3"));
            ButtonIn(w, u"Принять")->click();
        },
        // The double click's point dialog.
        [&](QWidget* w) {
            EXPECT_EQ(EditAt(w, 0)->text(), QStringLiteral("30.000000"));
            Type(EditAt(w, 2), QStringLiteral("9.5"));
            ButtonIn(w, u"Принять")->click();
        },
        // The random points dialog: its starting values, a count it refuses,
        // then one it takes.
        [&](QWidget* w) {
            EXPECT_EQ(EditAt(w, 0)->text(), QStringLiteral("10"));
            EXPECT_EQ(EditAt(w, 1)->text(), QStringLiteral("10.000000"));
            EXPECT_EQ(EditAt(w, 2)->text(), QStringLiteral("70.000000"));
            Type(EditAt(w, 0), QStringLiteral("-5"));
            ButtonIn(w, u"Принять")->click(); // refused: the box's step runs
            // The message box has been closed by its own step by now, and the random points dialog
            // is still open with its fields ready to correct.
            EXPECT_TRUE(w->isVisible());
            Type(EditAt(w, 0), QStringLiteral("25"));
            Type(EditAt(w, 1), QStringLiteral("15"));
            Type(EditAt(w, 2), QStringLiteral("65"));
            QtTest::SavePicture(w, "tessaro_editor_random_points.png");
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), Q(u"Неверное значение в поле «количество»: нужно число от 1 до 1000000."));
            box->buttons().front()->click();
        },
    });
    ASSERT_TRUE(dialog.RunModal(u"Редактировать слой значений в точках", nullptr));
    EXPECT_TRUE(pictured);
    // The copy can still be read after the dialog has closed, which is how a caller takes the
    // result.
    EXPECT_STREQ(dialog.Copy().name.Text(), "Новые скважины");
    EXPECT_EQ(dialog.Copy().defWeight, 2.5f);
    EXPECT_TRUE(dialog.Copy().interpolate);
    EXPECT_EQ(dialog.Copy().points.count, 25);
    // The caller's layer is untouched until it takes the copy.
    EXPECT_STREQ(layer.name.Text(), "Скважины");
    EXPECT_EQ(layer.points.count, 5);
}

// Enter typed in a field accepts the dialog it is in: the point typed into
// "Добавить точку", the random points, then the layer itself.
TEST_F(ValuesEditorTest, EnterInAFieldAcceptsEachDialog)
{
    Win::CrtSrand(1);
    ValuesLayerDialog dialog(domain, layer);
    // -1 is no possible count, so a step that did not get that far shows in the checks below.
    int32_t afterPoint = -1, afterRandom = -1;
    Script script({
        [&](QWidget* w) {
            ButtonIn(w, u"+")->click(); // the point dialog's step runs meanwhile
            afterPoint = dialog.Copy().points.count;
            ButtonIn(w, u"*")->click();
            afterRandom = dialog.Copy().points.count;
            Type(Peer<QLineEdit>(dialog.NameControl()), Q(u"Набранные скважины"));
            // Return in the name field accepts the whole layer dialog, so it has to be the last
            // action of this step.
            QTest::keyClick(Peer<QLineEdit>(dialog.NameControl()), Qt::Key_Return);
        },
        [&](QWidget* w) {
            Type(EditAt(w, 0), QStringLiteral("11"));
            Type(EditAt(w, 1), QStringLiteral("22"));
            Type(EditAt(w, 2), QStringLiteral("33"));
            QTest::keyClick(EditAt(w, 2), Qt::Key_Return);
        },
        [&](QWidget* w) {
            Type(EditAt(w, 0), QStringLiteral("7"));
            // Key_Enter is the keypad's key, unlike the Key_Return used elsewhere. It is pressed
            // in a field other than the one just typed in.
            QTest::keyClick(EditAt(w, 1), Qt::Key_Enter);
        },
    });
    ASSERT_TRUE(dialog.RunModal(u"Редактировать слой значений в точках", nullptr));
    // Confirms that the steps were used up, so both sub-dialogs did open.
    EXPECT_TRUE(script.Done());
    // The five points of the fixture and the one typed in.
    EXPECT_EQ(afterPoint, 6);
    EXPECT_EQ(afterRandom, 7) << "the random points replace the layer's";
    ASSERT_GE(dialog.Copy().points.count, 1);
    EXPECT_STREQ(dialog.Copy().name.Text(), "Набранные скважины");
}

TEST_F(ValuesEditorTest, ImportThroughTheLoadButtonReportsDefectsAndKeepsThePoints)
{
    const fs::path bad = dir_ / "bad.csv";
    std::ofstream(bad, std::ios::binary) << "1,2,3\r\n4,5,6\r\n7,8";
    const fs::path good = dir_ / "good.csv";
    std::ofstream(good, std::ios::binary) << "1,2,3\r\n4,5,6\r\n";
    auto choose = [](const fs::path& file) {
        // The file is captured by value because the step runs long after choose has returned, when
        // its reference parameter is gone.
        return [file](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(fd, nullptr);
            EXPECT_EQ(fd->nameFilters(), QStringList{Q(u"текстовый (*.csv)")});
            QtTest::ChooseFile(fd, QString::fromStdString(file.string()));
        };
    };
    ValuesLayerDialog dialog(domain, layer);
    Script script({
        [&](QWidget* w) {
            // Opens the file dialog and then the error box. Both are handled by their steps before
            // this click returns.
            ButtonIn(w, u"Загрузить из файла")->click();
            EXPECT_EQ(dialog.Copy().points.count, 5);
            EXPECT_EQ(dialog.Copy().points[0].x, 10.0f);
            ButtonIn(w, u"Загрузить из файла")->click();
            // The two rows of the good file replace the five points instead of joining them.
            ASSERT_EQ(dialog.Copy().points.count, 2);
            EXPECT_EQ(dialog.Copy().points[1].value, 6.0f);
            EXPECT_EQ(dialog.List().SelectionMark(), 1); // the last row
            ButtonIn(w, u"Отмена")->click();
        },
        choose(bad),
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), Q(u"Ошибка чтения файла"));
            EXPECT_EQ(box->text(), Q(u"Неожиданный конец файла в строке 3"));
            box->buttons().front()->click();
        },
        choose(good),
    });
    EXPECT_FALSE(dialog.RunModal(u"Редактировать слой значений в точках", nullptr));
}

// A failing button shows why and leaves the editor and its loop running.
TEST(EditorGuard, AFailureIsShownAndDoesNotEndTheLoop)
{
    Script script({[](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), Q(u"Действие не выполнено: ошибка 0x8521000F."));
        box->buttons().front()->click();
    }});
    bool after = false;
    // If the exception got past Guarded, the line after it would not run and the test would fail
    // there.
    Guarded(nullptr, [] { throw KVS::EFileFormat(3); });
    after = true;
    EXPECT_TRUE(after);
    MSG m;
    // The filter lets only WM_QUIT through. False means that none was posted, as one left in the
    // queue would end the next message loop.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

} // namespace
