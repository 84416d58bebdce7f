/*
 * Checks how a plot's domain is derived from layer bounds, then drives the source data page
 * through its real buttons and list. The page works directly on the settings and the layer list it
 * is given, so the test reads both while the dialog is still open. A script holds one step per
 * window in the order the windows need handling: the first step runs in the page's dialog, and a
 * click there that opens an editor returns once a later step has closed it. Adding or removing a
 * click that opens a window therefore means changing the list of steps as well.
 */
#include <QListView>
#include <QTableView>

#include "ui/Dialog.h"
#include "workspaces/editors/SourceDataPage.h"
#include "workspaces/editors/tests/EditorTestSupport.h"

namespace {

using namespace Editors;
using namespace EditorTest;
using QtTest::Script;

TEST(SourceDataDomain, SelectedBoundsAreWidenedOrRefusedWhenARangeIsEmpty)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        // The order is the three minima, then the three maxima: x, y, value. The first case spans
        // x 0 to 10, y 0 to 5 and values 1 to 3.
        LayerBounds united;
        bool taken;
        // Refused cases leave these at 0, and the loop does not compare them.
        float minX = 0, maxX = 0, minY = 0, maxY = 0, minValue = 0, maxValue = 0;
    } const cases[] = {
        {{0, 0, 1, 10, 5, 3}, true, -2, 12, -1, 6, 0.8f, 3.2f},
        {{0, 0, 2, 10, 5, 2}, false},             // one value everywhere
        {{0, 0, inf, 10, 5, -inf}, false},        // only area integrals
        {{4, 0, 1, 4, 5, 3}, false},              // no width
        {{-5, 10, -1, 5, 30, 1}, true, -7, 7, 6, 34, -1.2f, 1.2f},
    };
    for (const Case& c : cases) {
        CellsInfo cells;
        // A refusal must leave the cells as they were, so the defaults are kept to compare with.
        const CellsInfo before = cells;
        EXPECT_EQ(SetDomainFromBounds(c.united, cells), c.taken);
        if (!c.taken) {
            EXPECT_EQ(cells.minX, before.minX);
            EXPECT_EQ(cells.maxValue, before.maxValue);
            continue;
        }
        // The widened bounds, such as 0.8, have no exact binary form, so they are compared within
        // float rounding.
        EXPECT_FLOAT_EQ(cells.minX, c.minX);
        EXPECT_FLOAT_EQ(cells.maxX, c.maxX);
        EXPECT_FLOAT_EQ(cells.minY, c.minY);
        EXPECT_FLOAT_EQ(cells.maxY, c.maxY);
        EXPECT_FLOAT_EQ(cells.minValue, c.minValue);
        EXPECT_FLOAT_EQ(cells.maxValue, c.maxValue);
    }
}

// The page inside a dialog of its own, as a workspace hosts it.
class PageHost : public KVW::LayoutDialog {
public:
    PageHost(Field2DSettings& settings, SourceLayerList& layers)
        : LayoutDialog(10, 10, 10, 10, 0, {}), page(settings, layers)
    {
        // The list ends with a null pointer, and the row break puts the button below the page. It
        // is built in the constructor's body because page and cancel exist only after the base
        // class has been constructed.
        KVW::LayoutItem* const items[] = {&page, KVW::RowBreak(), &cancel, nullptr};
        Root().SetItems(items);
    }
    SourceDataPage page;
    KVW::CancelButton cancel;
};

QString RowName(QAbstractItemView* view, int row)
{
    return view->model()->data(view->model()->index(row, 0)).toString();
}

TEST(SourceDataPage, LayersAreCreatedNamedEditedDeletedAndGiveTheDomain)
{
    Field2DSettings settings;
    SourceLayerList layers;
    PageHost host(settings, layers);
    // A closed triangle given as three segments, each starting where the one before it ends.
    const Segment ring[] = {{0, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 0}};
    QAbstractItemView* view = nullptr;
    // Accepts an editor without touching its fields, so the layer keeps the name the page
    // proposed.
    auto acceptEditor = [](QWidget* w) { ButtonIn(w, u"Принять")->click(); };
    Script script({
        [&](QWidget* w) {
            QtTest::SavePicture(w, "tessaro_editor_source_data_page.png");
            view = Peer<QAbstractItemView>(host.page.List());
            ASSERT_NE(view, nullptr);
            ButtonIn(w, u"Значения")->click();   // accepted: "значения 1"
            ButtonIn(w, u"Значения")->click();   // cancelled: the counter stays
            ButtonIn(w, u"Значения")->click();   // "значения 2"
            ButtonIn(w, u"Нормали")->click();    // "нормали 1"
            // Adds the layer without opening an editor, so it has no step in the script.
            host.page.AddAreaIntegralLayer(ring, 3, 0.0f, false);
            // Five layers were asked for and one was cancelled, which adds nothing to the list.
            ASSERT_EQ(layers.Count(), 4);
            EXPECT_EQ(RowName(view, 0), Q(u"значения 1"));
            EXPECT_EQ(RowName(view, 1), Q(u"значения 2"));
            EXPECT_EQ(RowName(view, 2), Q(u"нормали 1"));
            EXPECT_EQ(RowName(view, 3), Q(u"интеграл 1"));
            // The cast on the next line is not checked at run time, so the kind has to be
            // confirmed first.
            EXPECT_EQ(layers.refs[3].kind, kAreaIntegralKind);
            EXPECT_EQ(static_cast<AreaIntegralLayer*>(layers.refs[3].layer)->polygons.count, 1);

            // The two values layers span x 0..10, y 0..5 and values 1..3.
            auto& first = static_cast<ValuesLayer&>(*layers.refs[0].layer);
            auto& second = static_cast<ValuesLayer&>(*layers.refs[1].layer);
            // Each layer gets a single point, which has no width by itself and would be refused.
            // Only both together give the ranges of the first domain case, hence -2, 6 and 3.2
            // below.
            KVS::Append(first.points, ValuePoint{1, 0.0f, 5.0f, NotComputed(), 1.0f});
            KVS::Append(second.points, ValuePoint{1, 10.0f, 0.0f, NotComputed(), 3.0f});
            // visualRect gives viewport coordinates, so the click goes to the viewport and not to
            // the view. The Ctrl click after it adds the second row to the selection.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                              view->visualRect(view->model()->index(0, 0)).center());
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              view->visualRect(view->model()->index(1, 0)).center());
            ButtonIn(w, u"Задать область определения по выделенному")->click();
            EXPECT_FLOAT_EQ(settings.cells.minX, -2.0f);
            EXPECT_FLOAT_EQ(settings.cells.maxY, 6.0f);
            EXPECT_FLOAT_EQ(settings.cells.maxValue, 3.2f);

            // A double click edits the layer; its name comes back changed.
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                               view->visualRect(view->model()->index(2, 0)).center());
            EXPECT_STREQ(layers.refs[2].layer->name.Text(), "N");
            EXPECT_EQ(RowName(view, 2), QStringLiteral("N"));

            // Rows 1 and 3 selected, the mark on 3: the former row... 2 is left marked.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                              view->visualRect(view->model()->index(1, 0)).center());
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              view->visualRect(view->model()->index(3, 0)).center());
            ButtonIn(w, u"Удалить выделенное")->click();
            // Rows 0 and 2 are left, so the former row 2 is now row 1 and carries the mark.
            ASSERT_EQ(layers.Count(), 2);
            EXPECT_EQ(RowName(view, 1), QStringLiteral("N"));
            EXPECT_EQ(host.page.List().Send(LVM_GETSELECTIONMARK), 1);
            ButtonIn(w, u"Значения")->click(); // numbering goes on: "значения 3"
            // Deleting "значения 2" does not free its number. The new layer goes to the end of the
            // list, at index 2.
            EXPECT_STREQ(layers.refs[2].layer->name.Text(), "значения 3");
            ButtonIn(w, u"Отмена")->click();
        },
        acceptEditor,
        [](QWidget* w) { ButtonIn(w, u"Отмена")->click(); },
        acceptEditor,
        acceptEditor,
        [](QWidget* w) {
            // The name is the editor's first line edit.
            Type(w->findChildren<QLineEdit*>().front(), QStringLiteral("N"));
            ButtonIn(w, u"Принять")->click();
        },
        acceptEditor,
    });
    // False because the dialog was left through its cancel button.
    EXPECT_FALSE(host.RunModal(u"Поле", nullptr));
}

} // namespace
