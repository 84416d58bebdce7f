#include <QApplication>
#include <QScrollBar>
#include <set>

#include "workspaces/editors/PointTables.h"
#include "workspaces/editors/tests/EditorTestSupport.h"

namespace {

using namespace Editors;
using namespace EditorTest;
using QtTest::Script;

// Records the rows whose cells the list asks for.
class CountingTable : public ValuePointsTable {
public:
    using ValuePointsTable::ValuePointsTable;
    std::set<int32_t> asked;

protected:
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override
    {
        asked.insert(row);
        ValuePointsTable::PointCellText(row, column, buffer, capacity);
    }
};

TEST(PointTables, AMillionRowsOpenAndScrollAskingOnlyForTheRowsOnScreen)
{
    constexpr int32_t kRows = 1000000;
    KVS::DynArray<TableValuePoint> points{};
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
        EXPECT_LT(table.asked.size(), 100u);
        EXPECT_GE(*table.asked.begin(), kRows - 100);

        table.asked.clear();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->minimum());
        view->viewport()->grab(); // paints the rows on screen
        ASSERT_FALSE(table.asked.empty());
        EXPECT_LT(*table.asked.rbegin(), 100);
        EXPECT_EQ(Cell(view, 0, 1), QStringLiteral("0.00"));

        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
        table.asked.clear();
        view->viewport()->grab(); // paints the rows on screen
        ASSERT_FALSE(table.asked.empty());
        EXPECT_LT(table.asked.size(), 100u);
        EXPECT_GT(*table.asked.begin(), kRows / 2 - 1000);
        EXPECT_LT(*table.asked.rbegin(), kRows / 2 + 1000);

        // Whole numbers, then the fitted point's error.
        Type(Peer<QLineEdit>(table.DecimalsEdit()), QStringLiteral("0"));
        EXPECT_EQ(Cell(view, kRows - 2, 3), QStringLiteral("999999")); // 999999.25
        EXPECT_EQ(Cell(view, kRows - 2, 4), QStringLiteral("999998"));
        EXPECT_EQ(Cell(view, kRows - 1, 4), QString());

        // The marked last row goes; the new last row takes the mark.
        ButtonIn(w, u"-")->click();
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

} // namespace
