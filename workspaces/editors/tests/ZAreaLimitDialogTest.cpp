/*
 * Checks how loose edges become the rings of a NamedArea, and how the Z limit dialog shows and
 * edits such an area. The first test works on the class alone; the others run the dialog modally
 * with a Script whose steps press its widgets, and then compare the dialog's copy with the
 * caller's area. They share kEdges, whose ring order and coordinates reappear as rows of the
 * dialog's tree.
 */
#include <QMessageBox>
#include <QRadioButton>
#include <QTreeView>

#include "workspaces/editors/ZAreaLimitDialog.h"
#include "workspaces/editors/tests/EditorTestSupport.h"

namespace {

using namespace Editors;
using namespace EditorTest;
using QtTest::Script;

// Edges of a square ring, a triangle ring after it and a run in front that
// never closes.
const Segment kEdges[] = {
    {90, 90, 91, 91},                                                          // dangling
    {0, 0, 10, 0},    {10, 0, 10, 10}, {10, 10, 0, 10}, {0, 10, 0, 0},         // square
    {20, 20, 30, 20}, {30, 20, 25.25f, 27.5f}, {25.25f, 27.5f, 20, 20},      // triangle
};

// The eight edges are one dangling, four of the square and three of the triangle. Cutting from the
// end finds the triangle first, so it is ring 0 and the square ring 1; the dangling edge makes no
// ring.
TEST(NamedArea, EdgesAreCutIntoRingsFromTheEndAndLongNamesRefused)
{
    const NamedArea area(u"Купол", kEdges, 8, 1250.5f, true);
    ASSERT_EQ(area.RingCount(), 2);
    EXPECT_EQ(area.RingPointCount(0), 3); // the last ring first
    EXPECT_EQ(area.RingPointCount(1), 4);
    // Points within a ring keep the order of the edges' starts: the triangle's third edge starts
    // at x = 25.25, the square's second at x = 10.
    EXPECT_EQ(area.RingPoint(0, 2).x, 25.25f);
    EXPECT_EQ(area.RingPoint(1, 1).x, 10.0f);
    EXPECT_EQ(area.Value(), 1250.5f);
    EXPECT_TRUE(area.Flag());

    // Copies are deep.
    NamedArea copy(area);
    copy.rings.items[0].items[0].x = -1.0f;
    EXPECT_EQ(area.RingPoint(0, 0).x, 20.0f);
    // Assignment has to replace the rings the copy already holds, so the -1.0 written above gives
    // way to 20.0 again.
    copy = area;
    EXPECT_EQ(copy.RingPoint(0, 0).x, 20.0f);

    // 127 characters are the longest name accepted; one more throws instead of being cut short.
    const std::u16string longest(127, u'я');
    EXPECT_NO_THROW(NamedArea(reinterpret_cast<const WCHAR*>(longest.c_str()), kEdges, 8, 0.0f, false));
    const std::u16string tooLong(128, u'я');
    EXPECT_THROW(NamedArea(reinterpret_cast<const WCHAR*>(tooLong.c_str()), kEdges, 8, 0.0f, false), KVS::EOverflow);
    EXPECT_THROW(NamedArea(u"", kEdges, -1, 0.0f, false), KVS::ERange);
}

QString TreeText(QTreeView* tree, int ring, int vertex = -1)
{
    // A negative vertex asks for the ring's own row; otherwise the vertex is looked up as a child
    // of that ring.
    const QModelIndex top = tree->model()->index(ring, 0);
    return (vertex < 0 ? top : tree->model()->index(vertex, 0, top)).data().toString();
}

TEST(ZAreaLimitDialog, ShowsTheRingsAndStoresValueFlagAndNameIntoItsCopy)
{
    const NamedArea area(u"Купол", kEdges, 8, 1250.5f, true);
    ZAreaLimitDialog dialog(true, area);
    Script script({
        [&](QWidget* w) {
            auto* tree = w->findChild<QTreeView*>();
            ASSERT_NE(tree, nullptr);
            ASSERT_EQ(tree->model()->rowCount(), 2);
            EXPECT_EQ(TreeText(tree, 1), Q(u"штриховка"));
            EXPECT_EQ(tree->model()->rowCount(tree->model()->index(1, 0)), 4);
            // Vertices are shown as "x; y" with two decimals, so 27.5 reads 27.50; the tree keeps
            // the ring order of the area, triangle first.
            EXPECT_EQ(TreeText(tree, 0, 2), QStringLiteral("25.25; 27.50"));
            EXPECT_EQ(TreeText(tree, 1, 1), QStringLiteral("10.00; 0.00"));
            auto* maximum = Peer<QRadioButton>(dialog.MaximumButton());
            auto* minimum = Peer<QRadioButton>(dialog.MinimumButton());
            ASSERT_NE(maximum, nullptr);
            // The constructor's first argument picks the wording: true gives depth here, false
            // gives height in the test below.
            EXPECT_EQ(maximum->text(), Q(u"максимальная глубина"));
            EXPECT_EQ(minimum->text(), Q(u"минимальная глубина"));
            // A set flag corresponds to the maximum button, a cleared one to the minimum button.
            EXPECT_TRUE(maximum->isChecked());
            EXPECT_FALSE(ButtonIn(w, u"Загрузить из файла")->isEnabled());
            EXPECT_EQ(Peer<QLineEdit>(dialog.ValueEdit())->text(), QStringLiteral("1250.500000"));
            QtTest::SavePicture(w, "tessaro_editor_z_area_limit.png");

            // The trailing letter makes the whole text invalid: the number in front of it is not
            // taken, the dialog stays open and the copy keeps 1250.5.
            Type(Peer<QLineEdit>(dialog.ValueEdit()), QStringLiteral("-7.5x"));
            ButtonIn(w, u"Принять")->click(); // refused
            EXPECT_EQ(dialog.Copy().value, 1250.5f);
            Type(Peer<QLineEdit>(dialog.ValueEdit()), QStringLiteral("-7.5"));
            minimum->click();
            Type(Peer<QLineEdit>(dialog.NameControl()), Q(u"Свод"));
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            // The refusal shows a message box, and it has to be dismissed before the first step
            // can go on to type the valid value.
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            box->buttons().front()->click();
        },
    });
    EXPECT_TRUE(dialog.RunModal(u"Редактировать площадное ограничение по Z", nullptr));
    EXPECT_EQ(dialog.Copy().value, -7.5f);
    EXPECT_FALSE(dialog.Copy().flag);
    EXPECT_TRUE(dialog.Copy().name.Text() == std::u16string_view(u"Свод"));
    EXPECT_EQ(dialog.Copy().RingCount(), 2);
    // The caller's area is untouched until it takes the copy back.
    EXPECT_EQ(area.Value(), 1250.5f);
    EXPECT_TRUE(area.Flag());
}

TEST(ZAreaLimitDialog, AnAreaWithoutRingsStillStoresItsValueAndTheHeightWording)
{
    // Null edges with a count of zero are a valid area without rings, unlike the negative count
    // refused above.
    const NamedArea area(u"Пусто", nullptr, 0, 3.0f, false);
    ZAreaLimitDialog dialog(false, area);
    Script script({[&](QWidget* w) {
        auto* tree = w->findChild<QTreeView*>();
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->model()->rowCount(), 0);
        auto* maximum = Peer<QRadioButton>(dialog.MaximumButton());
        EXPECT_EQ(maximum->text(), Q(u"максимальная высота"));
        EXPECT_TRUE(Peer<QRadioButton>(dialog.MinimumButton())->isChecked());
        maximum->click();
        Type(Peer<QLineEdit>(dialog.ValueEdit()), QStringLiteral("4.25"));
        ButtonIn(w, u"Принять")->click();
    }});
    EXPECT_TRUE(dialog.RunModal(u"Площадное ограничение", nullptr));
    EXPECT_EQ(dialog.Copy().value, 4.25f);
    EXPECT_TRUE(dialog.Copy().flag);
}

} // namespace
