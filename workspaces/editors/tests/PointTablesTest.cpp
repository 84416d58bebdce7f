/*
 * Drives the point tables through their real controls: opening and scrolling a very long list,
 * loading and exporting text files, and adding, editing, deleting, numbering and randomly filling
 * rows. Unlike dialogs that work on a copy, these tables write straight into the arrays passed to
 * them, so the tests read those arrays while the window is still open. Script steps are used up in
 * the order the windows appear, so the list of steps must follow the clicks of the main step,
 * including the message boxes and file dialogs they bring up.
 */
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "platform/win/Crt.h"

#include "workspaces/editors/PointTables.h"
#include "workspaces/editors/tests/EditorTestSupport.h"
#include <QLabel>

namespace {

using namespace Editors;
using namespace EditorTest;
using QtTest::Script;

// Records the rows whose cells the list asks for.
class CountingTable : public ValuePointsTable {
public:
    using ValuePointsTable::ValuePointsTable;
    // Kept sorted and without duplicates, so the first and last elements bound the stretch of rows
    // asked for and the size counts distinct rows, however many cells each one has.
    std::set<int32_t> asked;

protected:
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override
    {
        // Records the row, then lets the base class fill in the text, so the list shows its normal
        // contents.
        asked.insert(row);
        ValuePointsTable::PointCellText(row, column, buffer, capacity);
    }
};

TEST(PointTables, AMillionRowsOpenAndScrollAskingOnlyForTheRowsOnScreen)
{
    constexpr int32_t kRows = 1000000;
    KVS::DynArray<TableValuePoint> points{};
    // The values grow by one per row, and only the last but one has a fitted value. The floats
    // stay exact up here: row 999998 holds 1.25 + 999998 = 999999.25.
    for (int32_t i = 0; i < kRows; ++i)
        KVS::Append(points, TableValuePoint{i + 1, 0.5f * static_cast<float>(i), 3.0f, 1.25f + static_cast<float>(i),
                                            i == kRows - 2 ? 1.0f : NotComputed()});
    KVS::WideString name(u"Скважины");
    CountingTable table(name, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 80.0f, points);
    Script script({[&](QWidget* w) {
        auto* view = Peer<QTableView>(table.List());
        ASSERT_NE(view, nullptr);
        QtTest::SavePicture(w, "tessaro_editor_value_points_table.png");
        // Opened on the last row, marked and selected.
        EXPECT_EQ(table.List().SelectionMark(), kRows - 1);
        view->viewport()->grab(); // paints the rows on screen
        ASSERT_FALSE(table.asked.empty());
        // The bound is loose, as the number of visible rows depends on the window and font. It
        // only has to be far below a million, which a list that fetched its rows up front would
        // reach.
        EXPECT_LT(table.asked.size(), 100u);
        EXPECT_GE(*table.asked.begin(), kRows - 100);

        // Emptied so that the rows painted at the end of the list do not count towards those
        // painted at the top.
        table.asked.clear();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->minimum());
        view->viewport()->grab(); // paints the rows on screen
        ASSERT_FALSE(table.asked.empty());
        EXPECT_LT(*table.asked.rbegin(), 100);
        EXPECT_EQ(Cell(view, 0, 1), QStringLiteral("0.00"));

        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
        // Emptied after the jump, so only the rows of the paint that follows are counted.
        table.asked.clear();
        view->viewport()->grab(); // paints the rows on screen
        ASSERT_FALSE(table.asked.empty());
        EXPECT_LT(table.asked.size(), 100u);
        // Half of the scroll range is near the middle row but not exactly on it, because the
        // maximum also depends on how much fits in the view. Hence the thousand rows of slack on
        // either side.
        EXPECT_GT(*table.asked.begin(), kRows / 2 - 1000);
        EXPECT_LT(*table.asked.rbegin(), kRows / 2 + 1000);

        // Whole numbers, then the fitted point's error.
        Type(Peer<QLineEdit>(table.DecimalsEdit()), QStringLiteral("0"));
        EXPECT_EQ(Cell(view, kRows - 2, 3), QStringLiteral("999999")); // 999999.25
        // The error is the value less the fitted value: 999999.25 - 1 = 999998.25, shown without
        // decimals. The last row has no fit, so its error cell is blank.
        EXPECT_EQ(Cell(view, kRows - 2, 4), QStringLiteral("999998"));
        EXPECT_EQ(Cell(view, kRows - 1, 4), QString());

        // The marked last row goes; the new last row takes the mark.
        ButtonIn(w, u"-")->click();
        // The row has left the caller's own array already, before the dialog is accepted.
        EXPECT_EQ(points.count, kRows - 1);
        EXPECT_EQ(table.List().SelectionMark(), kRows - 2);
        EXPECT_EQ(view->model()->rowCount(), kRows - 1);
        Type(Peer<QLineEdit>(table.NameControl()), Q(u"Разрез"));
        ButtonIn(w, u"Принять")->click();
    }});
    EXPECT_TRUE(table.RunModal(u"Слой значений", nullptr));
    EXPECT_TRUE(name.Text() == std::u16string_view(u"Разрез"));
    KVS::DynArrayFree(points);
}

namespace fs = std::filesystem;

// A folder of the test's own under the test temporary folder.
fs::path TestFolder()
{
    // The environment variable takes precedence over the system's temporary folder. The process id
    // keeps runs in parallel apart and the test name keeps the tests of one run apart. GoogleTest
    // has a current test only while one is running, so this must be called from a test body.
    const char* tmp = std::getenv("TESSARO_TEST_TMP");
    const fs::path dir = (tmp ? fs::path(tmp) : fs::temp_directory_path()) /
                         ("point-tables-" + std::to_string(getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same process id would otherwise bring its files
    // into this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

fs::path WriteFile(const fs::path& path, const std::string& bytes)
{
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is returned. Binary mode writes the line ends as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

QtTest::Step Choose(const fs::path& file)
{
    // The path is captured by value because the step runs later, inside the dialog's event loop,
    // when the argument may be gone.
    return [file](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr) << w->metaObject()->className();
        EXPECT_EQ(fd->nameFilters(), QStringList{Q(u"текстовый (*.csv)")});
        QtTest::ChooseFile(fd, QString::fromStdString(file.string()));
    };
}

QtTest::Step Refusal(const char16_t* text)
{
    // Only the pointer is captured, so the text must outlive the script; the callers pass string
    // literals.
    return [text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << w->metaObject()->className() << " " << w->windowTitle().toStdString();
        EXPECT_EQ(box->windowTitle(), Q(u"Ошибка чтения файла"));
        EXPECT_EQ(box->text(), Q(text));
        // Closing the box lets the refused load return to the click or call that started it.
        box->buttons().front()->click();
    };
}

// The boxes of a point dialog in order, typed, then accepted.
QtTest::Step TypePoint(std::vector<QString> values, std::vector<QString>* shown = nullptr,
                       const char* picture = nullptr)
{
    // The values are copied into the step, but shown is written through its pointer, so that
    // vector has to outlive the script.
    return [values, shown, picture](QWidget* w) {
        if (picture)
            QtTest::SavePicture(w, picture);
        for (size_t i = 0; i < values.size(); ++i) {
            QLineEdit* edit = EditAt(w, static_cast<int>(i));
            ASSERT_NE(edit, nullptr);
            // Read before typing, as this is the text the dialog opened with.
            if (shown)
                shown->push_back(edit->text());
            Type(edit, values[i]);
        }
        ButtonIn(w, u"Принять")->click();
    };
}

void DoubleClickRow(QTableView* view, int row)
{
    // The rectangle is in viewport coordinates, which is why the click goes to the viewport and
    // not to the view. The row has to be scrolled into sight.
    const QRect r = view->visualRect(view->model()->index(row, 1));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

TEST(PointTables, Values3DTableLoadsEditsAndFillsTheCallersArrayInPlace)
{
    const fs::path dir = TestFolder();
    // Covers what the reader accepts: a comment line, blanks or semicolons between numbers, a
    // comma as decimal sign, and a fifth number, which is ignored. The second point reads as 5.5,
    // 6, 7 with value 8.
    const fs::path good = WriteFile(dir / "good.csv", "// x y z value\n1 2 3 4\n5,5;6;7;8 9\n");
    // The second line has three numbers where four are needed, and the refusal names that line.
    const fs::path bad = WriteFile(dir / "bad.csv", "1 2 3 4\n5 6 7\n");
    fs::path deep = dir;
    // Counts UTF-16 units, not bytes: in UTF-8 each of these Cyrillic letters takes two bytes, so
    // a byte count would stop at a shorter path.
    while (deep.u16string().size() < 140)
        deep /= "каталог";
    fs::create_directories(deep);
    const fs::path tooLong = WriteFile(deep / "long.csv", "1 2 3 4\n");

    KVS::WideString name(u"Куб");
    KVS::DynArray<ValuePoint3D> points{};
    KVS::Append(points, ValuePoint3D{5, 9.0f, 9.0f, 9.0f, 9.0f, 8.5f});
    // The six numbers are the minimum corner and then the maximum corner: x 0 to 100, y 10 to 60,
    // z -5 to 5. The values range from 20 to 40.
    Values3DTable table(name, {0.0f, 10.0f, -5.0f, 100.0f, 60.0f, 5.0f}, 20.0f, 40.0f, points);
    QTableView* view = nullptr;
    std::vector<QString> shown;
    Script script({
        [&](QWidget* w) {
            view = Peer<QTableView>(table.List());
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->model()->headerData(3, Qt::Horizontal).toString(), Q(u"Координата Z"));
            EXPECT_EQ(Cell(view, 0, 4), QStringLiteral("9.00"));
            ButtonIn(w, u"Загрузить из файла")->click(); // the bad file: refused
            // The first line of the bad file was valid, yet the old point is still the only one: a
            // refused file changes nothing.
            EXPECT_EQ(points.count, 1);
            // A long path: refused before reading.
            table.LoadFromPath(reinterpret_cast<const WCHAR*>(tooLong.u16string().c_str()));
            // Called with a path directly, the load opens no file dialog, so this call uses up
            // only the refusal step.
            EXPECT_EQ(points.count, 1);
            EXPECT_TRUE(name.Text() == std::u16string_view(u"Куб"));
            ButtonIn(w, u"Загрузить из файла")->click();
            // The loaded points replace the old one and are not added to it.
            ASSERT_EQ(points.count, 2);
            EXPECT_EQ(points[1].x, 5.5f);
            EXPECT_EQ(points[1].value, 8.0f);
            EXPECT_TRUE(std::isnan(points[1].fit));
            // A successful load also renames the layer to the file's path, both in the edit and in
            // the caller's string.
            EXPECT_EQ(Peer<QLineEdit>(table.NameControl())->text(), QString::fromStdString(good.string()));
            EXPECT_EQ(QString::fromUtf16(name.Text()), QString::fromStdString(good.string()));
            EXPECT_EQ(table.List().SelectionMark(), 1);
            EXPECT_EQ(Cell(view, 1, 0), QStringLiteral("2"));
            EXPECT_EQ(Cell(view, 1, 1), QStringLiteral("5.50"));
            QtTest::SavePicture(w, "tessaro_editor_values3d_table.png");

            // "+" after the marked first row, from its point.
            ClickRow(view, 0);
            ButtonIn(w, u"+")->click();
            ASSERT_EQ(points.count, 3);
            EXPECT_EQ(shown, (std::vector<QString>{"1.000000", "2.000000", "3.000000", "4.000000"}));
            EXPECT_EQ(points[1].id, 0);
            EXPECT_EQ(points[1].z, -1.5f);
            EXPECT_EQ(points[1].value, 0.25f);
            EXPECT_EQ(Cell(view, 1, 0), QStringLiteral("+"));
            EXPECT_EQ(points[2].x, 5.5f);
            EXPECT_EQ(table.List().SelectionMark(), 1);

            // A double click rewrites its row only.
            points.items[2].fit = 1.0f;
            // The fit of this row was set to 1 just above because a loaded row has none anyway.
            // The NaN found afterwards therefore comes from the edit, which also clears the id.
            DoubleClickRow(view, 2);
            EXPECT_EQ(points[2].id, 0);
            EXPECT_EQ(points[2].z, 30.0f);
            EXPECT_TRUE(std::isnan(points[2].fit));
            EXPECT_EQ(points[0].id, 1);

            ButtonIn(w, u"№")->click();
            // Numbering follows the row order from 1, so the added and the edited row, both with
            // id 0 until now, become 2 and 3.
            EXPECT_EQ(points[1].id, 2);
            EXPECT_EQ(points[2].id, 3);

            // Two selected rows go at once.
            ClickRow(view, 0);
            ClickRow(view, 2, Qt::ControlModifier);
            ButtonIn(w, u"-")->click();
            // The rows to delete are not adjacent, so removing one must not shift the other
            // target. What remains is the middle row, the one with z -1.5.
            ASSERT_EQ(points.count, 1);
            EXPECT_EQ(points[0].z, -1.5f);

            // The random values start at the range itself.
            Win::CrtSrand(1);
            // The generator is seeded just before, so earlier use of it cannot change the numbers
            // below.
            ButtonIn(w, u"*")->click();
            ASSERT_EQ(points.count, 3);
            const float K = RandomPoints::kDrawScale;
            // The first draws of the generator: 41, 18467, 6334, 26500.
            EXPECT_EQ(points[0].value, 20.0f * (41.0f * K) + 20.0f);
            // Each point draws its value first, then z, y and x. Here 18467 is scaled into the z
            // range, 10 wide from -5, and the next two draws into y, 50 wide from 10, and x, 100
            // wide from 0.
            EXPECT_EQ(points[0].z, 10.0f * (18467.0f * K) + -5.0f);
            EXPECT_EQ(points[0].y, 50.0f * (6334.0f * K) + 10.0f);
            EXPECT_EQ(points[0].x, 100.0f * (26500.0f * K));
            EXPECT_EQ(points[2].id, 3);
            ButtonIn(w, u"Принять")->click();
        },
        Choose(bad),
        Refusal(u"Недостаточно чисел в строке 2"),
        Refusal(u"Слишком длинный путь к файлу"),
        Choose(good),
        TypePoint({"-2", "0.5", "-1.5", "0.25"}, &shown, "tessaro_editor_table_point3d.png"),
        TypePoint({"1", "2", "30", "4"}),
        [&](QWidget* w) {
            // The first box is the number of points and the next two are the value range, proposed
            // at its full width of 20 to 40.
            auto* count = EditAt(w, 0);
            ASSERT_NE(count, nullptr);
            EXPECT_EQ(EditAt(w, 1)->text(), QStringLiteral("20.000000"));
            EXPECT_EQ(EditAt(w, 2)->text(), QStringLiteral("40.000000"));
            Type(count, QStringLiteral("3"));
            ButtonIn(w, u"Принять")->click();
        },
    });
    EXPECT_TRUE(table.RunModal(u"Слой значений", nullptr));
    EXPECT_EQ(points.count, 3);
    KVS::DynArrayFree(points);
    fs::remove_all(dir);
}

// The members without loading, and the z-level table, on an empty array.
TEST(PointTables, TheOtherMembersStartFromTheirBlankPoint)
{
    KVS::WideString name(u"Слой");
    KVS::DynArray<IntervalPoint> intervals{};
    {
        IntervalsTable table(name, {3.0f, 4.0f, 10.0f, 10.0f}, -8.0f, 8.0f, intervals);
        Script script({
            [&](QWidget* w) {
                EXPECT_FALSE(ButtonIn(w, u"Загрузить из файла")->isEnabled());
                ButtonIn(w, u"+")->click();
                ASSERT_EQ(intervals.count, 1);
                // With no row to start from, the point takes the corner's x and the minimum of the
                // value range, -8. Its upper bound is infinite because the sub-dialog switched it
                // off.
                EXPECT_EQ(intervals[0].x, 3.0f);
                EXPECT_EQ(intervals[0].lower, -8.0f);
                EXPECT_TRUE(std::isinf(intervals[0].upper));
                auto* view = Peer<QTableView>(table.List());
                EXPECT_EQ(Cell(view, 0, 3), QStringLiteral("-8.00"));
                EXPECT_EQ(Cell(view, 0, 4), Q(u"нет"));
                QtTest::SavePicture(w, "tessaro_editor_intervals_table.png");
                ButtonIn(w, u"Отмена")->click();
            },
            [&](QWidget* w) { // the interval dialog: the upper bound switched off
                EXPECT_EQ(EditAt(w, 0)->text(), QStringLiteral("3.000000"));
                // Both bounds have a switch with this caption. Only the upper one lies below the
                // lower bound's edit, so comparing heights picks it out.
                for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                    if (b->text() == Q(u"откл") && b->y() > EditAt(w, 2)->y())
                        b->click();
                ButtonIn(w, u"Принять")->click();
            },
        });
        EXPECT_FALSE(table.RunModal(u"Интервалы", nullptr));
    }
    KVS::DynArrayFree(intervals);

    KVS::DynArray<TableNormalPoint> normals{};
    {
        // No separate value range is passed: the third and sixth numbers, 10 and 90, serve as one.
        // An eighth of its width is 10, so the random dialog proposes 20 to 80.
        NormalsTable table(name, {0.0f, 0.0f, 10.0f, 80.0f, 40.0f, 90.0f}, normals);
        Script script({
            [&](QWidget* w) {
                EXPECT_FALSE(ButtonIn(w, u"Загрузить из файла")->isEnabled());
                ButtonIn(w, u"+")->click();
                ASSERT_EQ(normals.count, 1);
                EXPECT_EQ(normals[0].nz, 1.0f);
                EXPECT_EQ(normals[0].value, 5.0f);
                Win::CrtSrand(1);
                ButtonIn(w, u"*")->click();
                // The count box was left as proposed, which gives ten points, and they replace the
                // one added before.
                ASSERT_EQ(normals.count, 10);
                EXPECT_EQ(normals[0].nx, 0.0f);
                EXPECT_EQ(normals[0].nz, 1.0f);
                // The draw 41 scaled into 20 to 80, which is 60 wide.
                EXPECT_EQ(normals[0].value, 60.0f * (41.0f * RandomPoints::kDrawScale) + 20.0f);
                EXPECT_TRUE(std::isnan(normals[0].fitValue));
                QtTest::SavePicture(w, "tessaro_editor_normals_table.png");
                ButtonIn(w, u"Принять")->click();
            },
            [&](QWidget* w) { // starts with the upright normal and value 0
                EXPECT_EQ(EditAt(w, 4)->text(), QStringLiteral("1.000000"));
                Type(EditAt(w, 5), QStringLiteral("5"));
                ButtonIn(w, u"Принять")->click();
            },
            [&](QWidget* w) {
                EXPECT_EQ(w->windowTitle(), Q(u"Случайные нормали в точках"));
                EXPECT_EQ(EditAt(w, 1)->text(), QStringLiteral("20.000000"));
                EXPECT_EQ(EditAt(w, 2)->text(), QStringLiteral("80.000000"));
                ButtonIn(w, u"Принять")->click();
            },
        });
        EXPECT_TRUE(table.RunModal(u"Нормали", nullptr));
    }
    KVS::DynArrayFree(normals);

    KVS::DynArray<ValuePoint3D> levels{};
    {
        ZLevelValuesTable table(name, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}, levels);
        Script script({
            [&](QWidget* w) {
                EXPECT_TRUE(ButtonIn(w, u"Загрузить из файла")->isEnabled());
                ButtonIn(w, u"*")->click();
                // The random dialog was cancelled, so the array stays empty.
                EXPECT_EQ(levels.count, 0);
                ButtonIn(w, u"Отмена")->click();
            },
            [&](QWidget* w) {
                QStringList labels;
                for (QLabel* l : w->findChildren<QLabel*>())
                    labels << l->text();
                EXPECT_TRUE(labels.contains(Q(u"Минимальное значение")));
                EXPECT_TRUE(labels.contains(Q(u"Максимальное значение")));
                // The range is proposed at its full width; an eighth in from each end would read
                // 0.125 and 0.875.
                EXPECT_EQ(EditAt(w, 1)->text(), QStringLiteral("0.000000"));
                EXPECT_EQ(EditAt(w, 2)->text(), QStringLiteral("1.000000"));
                ButtonIn(w, u"Отмена")->click();
            },
        });
        EXPECT_FALSE(table.RunModal(u"Точки уровней", nullptr));
    }
    KVS::DynArrayFree(levels);
}

TEST(PointTables, VariationValuesTableShowsAndExportsTheChosenVariation)
{
    const fs::path dir = TestFolder();
    const fs::path out = dir / "variation.csv";
    KVS::WideString name(u"Вариации");
    KVS::DynArray<TableVariationPoint> points{};
    const float first[] = {5.0f, 6.0f};
    const float third[] = {1.0f, 2.0f, 3.5f};
    // The arguments are id, x, y, value, then the fitted values, one per variation. The three
    // points have two, none and three of them, so a chosen variation may be missing for some rows.
    TablePoints::AppendVariation(points, 1, 10.0f, 20.0f, 7.0f, first, 2);
    TablePoints::AppendVariation(points, 2, 11.0f, 21.0f, 8.0f, nullptr, 0);
    TablePoints::AppendVariation(points, 3, 12.0f, 22.0f, 9.0f, third, 3);
    VariationValuesTable table(name, {0.0f, 0.0f, 50.0f, 50.0f}, 0.0f, 10.0f, points);
    QTableView* view = nullptr;
    Script script({
        [&](QWidget* w) {
            view = Peer<QTableView>(table.List());
            ASSERT_NE(view, nullptr);
            EXPECT_TRUE(Peer<QLineEdit>(table.VariationEdit())->isEnabled());
            EXPECT_TRUE(ButtonIn(w, u"Экспорт")->isEnabled());
            EXPECT_EQ(table.Variation(), 1);
            // The error for variation 1: 7 - 5 = 2 in the first row and 9 - 1 = 8 in the third.
            // The second row has no fitted values and stays blank.
            EXPECT_EQ(Cell(view, 0, 4), QStringLiteral("2.00"));
            EXPECT_EQ(Cell(view, 1, 4), QString());
            EXPECT_EQ(Cell(view, 2, 4), QStringLiteral("8.00"));
            QtTest::SavePicture(w, "tessaro_editor_variation_values_table.png");
            Type(Peer<QLineEdit>(table.VariationEdit()), QStringLiteral("3"));
            EXPECT_EQ(table.Variation(), 3);
            EXPECT_EQ(Cell(view, 0, 4), QString()); // two variations only
            // The third row's value 9 less its third fitted value 3.5.
            EXPECT_EQ(Cell(view, 2, 4), QStringLiteral("5.50"));
            Type(Peer<QLineEdit>(table.VariationEdit()), QStringLiteral("4")); // outside 1..3: kept
            // The upper limit is the longest set of fitted values among the points, here three. A
            // number beyond it leaves the previous choice in force.
            EXPECT_EQ(table.Variation(), 3);
            // Exports while variation 3 is chosen; the later switch to 2 must not affect the file.
            ButtonIn(w, u"Экспорт")->click();
            Type(Peer<QLineEdit>(table.VariationEdit()), QStringLiteral("2"));
            DoubleClickRow(view, 0); // the edited point drops its fitted values
            // Fitted values belong to the point as it was, so an edit discards them and the id.
            // The third row keeps its own: 9 - 2 = 7 for variation 2.
            EXPECT_EQ(points[0].variations.count, 0);
            EXPECT_EQ(points[0].id, 0);
            EXPECT_EQ(Cell(view, 0, 4), QString());
            EXPECT_EQ(Cell(view, 2, 4), QStringLiteral("7.00"));
            ButtonIn(w, u"Принять")->click();
        },
        Choose(out),
        TypePoint({"1", "2", "3"}),
    });
    EXPECT_TRUE(table.RunModal(u"Слой вариаций", nullptr));
    std::ifstream in(out, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One line for the one point that has a third variation: x, y and the fitted value itself, not
    // the error. The file is read as raw bytes, so the line ending is compared too.
    EXPECT_EQ(written, "12.00; 22.00; 3.50\r\n");
    // These points carry arrays of their own, so they are released through this call and not
    // through the plain array free used for the other point types.
    TablePoints::ClearVariations(points);

    // Without fitted values the choice and the export are off.
    KVS::DynArray<TableVariationPoint> plain{};
    // A null pointer with a count of zero makes a point without fitted values.
    TablePoints::AppendVariation(plain, 1, 1.0f, 2.0f, 3.0f, nullptr, 0);
    VariationValuesTable none(name, {0.0f, 0.0f, 50.0f, 50.0f}, 0.0f, 10.0f, plain);
    Script again({[&](QWidget* w) {
        EXPECT_FALSE(Peer<QLineEdit>(none.VariationEdit())->isEnabled());
        EXPECT_FALSE(ButtonIn(w, u"Экспорт")->isEnabled());
        EXPECT_EQ(Cell(Peer<QTableView>(none.List()), 0, 4), QString());
        ButtonIn(w, u"Отмена")->click();
    }});
    EXPECT_FALSE(none.RunModal(u"Слой вариаций", nullptr));
    TablePoints::ClearVariations(plain);
    fs::remove_all(dir);
}

} // namespace
