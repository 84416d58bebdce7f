// A data cube on the real Qt controls: the one built from a stratum, and
// which layers "Удалить" takes and which row holds the selection mark
// afterwards.
#include <QTableView>

#include <vector>

#include "base/Owned.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "ui/Buttons.h"
#include "workspaces/editors/tests/EditorTestSupport.h"
#include "workspaces_extra/package3d/Package3DWorkspace.h"

TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using EditorTest::ButtonIn;
using Package3D::DataCubeGroup;

// The mask covers both focus and selection, so each call sets or clears the two together:
// LVIS_SELECTED alone also takes the focus away from the row. Row -1 addresses all rows at once.
void SetRowState(KVW::ListView& list, int32_t row, UINT state)
{
    LVITEMW item{};
    item.state = state;
    item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    list.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// The list hands over an array the caller has to free; the owner does so after the rows are copied
// out.
std::vector<int32_t> SelectedRows(KVW::ListView& list)
{
    const KVS::OwnedExactArray<int32_t> rows(list.GetSelectedRows());
    return std::vector<int32_t>(rows.items, rows.items + rows.count);
}

TEST(DataCubeGroup, DeletingMovesTheMarkToTheRowTakingItsPlace)
{
    struct Case {
        std::vector<int32_t> selected;
        int32_t mark;
        std::u16string left; // one letter a layer
        int32_t markAfter;
        std::vector<int32_t> selectedAfter;
    };
    // In the first case B and D go. The mark stood on D, so it passes to E, the next layer kept,
    // which moves from row 4 to row 2 and becomes selected. When no layer follows the mark, the
    // new last row takes it, as in the third and fourth cases.
    const Case cases[] = {
        {{1, 3}, 3, u"ACE", 2, {2}},   // the former row 4 takes the place of row 3
        {{1, 3}, 1, u"ACE", 1, {1}},   // the former row 2
        {{4}, 4, u"ABCD", 3, {3}},     // the last row went: the new last row
        {{2, 3, 4}, 2, u"AB", 1, {1}},
        {{0, 1}, 4, u"CDE", 2, {}},    // a kept row: the mark follows it
        {{0, 1, 2, 3, 4}, 2, u"", -1, {}}, // nothing left, nothing selected
        {{}, 2, u"ABCDE", 2, {}},      // nothing selected: nothing goes
    };
    Box3D::CubeDomain box;
    DataCubeGroup cube(u"Куб данных 1", box);
    KVW::CancelButton close;
    KVW::LayoutDialog dialog(40, 40, 40, 40, 9, {&cube, &close});
    // The controls exist only while the dialog runs, so the cases are worked through inside the
    // step.
    QtTest::Script script({[&](QWidget* w) {
        EXPECT_EQ(cube.DepthEdit().IntValue(), DataCubeGroup::kDefaultDepthCells);
        for (const Case& c : cases) {
            cube.Layers().clear();
            for (char16_t name : std::u16string_view(u"ABCDE"))
                cube.Layers().push_back({std::u16string(1, name), {}});
            // The layers were changed behind the list's back; it has to take up the new row count
            // before rows can be selected.
            cube.List().Reload();
            // Clears what the case before left selected.
            SetRowState(cube.List(), -1, 0);
            for (int32_t row : c.selected)
                SetRowState(cube.List(), row, LVIS_SELECTED);
            // The mark is independent of the selection, which lets a case put it on a row that is
            // not selected.
            cube.List().Send(LVM_SETSELECTIONMARK, 0, c.mark);
            ButtonIn(w, u"Удалить")->click();
            std::u16string left;
            for (const Package3D::ZLevelLayer& l : cube.Layers())
                left += l.name;
            // Names the case in a failure message, as the loop runs the same expectations for
            // each.
            const std::string what = "mark " + std::to_string(c.mark) + ", " + std::to_string(c.selected.size()) +
                                     " selected";
            EXPECT_EQ(left, c.left) << what;
            EXPECT_EQ(cube.List().RowCount(), static_cast<int32_t>(c.left.size())) << what;
            // The list view answers -1 when no row holds the mark.
            EXPECT_EQ(cube.List().Send(LVM_GETSELECTIONMARK), c.markAfter) << what;
            EXPECT_EQ(SelectedRows(cube.List()), c.selectedAfter) << what;
        }
        ButtonIn(w, u"Отмена")->click();
    }});
    EXPECT_FALSE(dialog.RunModal(u"Куб данных", nullptr));
    // Without this a step that never ran would let its expectations pass unnoticed.
    EXPECT_TRUE(script.Done());
}

TEST(DataCubeGroup, ACubeFromAStratumShowsItsCellsAndNamesOnItsOwnCopy)
{
    Package3D::PackageStratum stratum;
    stratum.depthCells = 7;
    // The point's 0.5 is the value compared at the end of the test.
    stratum.levels.push_back({u"Кровля", {{1, 1.0f, 2.0f, 3.0f, 0.5f, 0.0f}}});
    stratum.levels.push_back({u"Подошва", {}});
    Box3D::CubeDomain box;
    DataCubeGroup cube = DataCubeGroup::DataCubeGroupFromStratum(u"Куб данных 1", box, stratum);
    KVW::CancelButton close;
    KVW::LayoutDialog dialog(40, 40, 40, 40, 9, {&cube, &close});
    QtTest::Script script({[&](QWidget* w) {
        EXPECT_EQ(cube.DepthEdit().IntValue(), 7);
        auto* view = EditorTest::Peer<QTableView>(cube.List());
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->model()->rowCount(), 2);
        EXPECT_EQ(EditorTest::Cell(view, 0, 0), EditorTest::Q(u"Кровля"));
        EXPECT_EQ(EditorTest::Cell(view, 1, 0), EditorTest::Q(u"Подошва"));
        ButtonIn(w, u"Отмена")->click();
    }});
    EXPECT_FALSE(dialog.RunModal(u"Куб данных", nullptr));
    EXPECT_TRUE(script.Done());
    // Changes a point inside the group's layer: the stratum keeps 0.5 only if the points were
    // copied along with the layers and are not shared.
    cube.Layers()[0].points[0].value = 2.0f;
    EXPECT_EQ(stratum.levels[0].points[0].value, 0.5f);
}

} // namespace
