/*
 * Runs the area integral and area limit dialogs modally while a script works their Qt controls,
 * then checks what reached the dialog's copy. The script is created before RunModal, which returns
 * only once the dialog is closed. Each test also checks that the caller's layer keeps its old
 * flag, since the dialogs must edit nothing but their copy.
 */
#include <QRadioButton>
#include <QTreeView>

#include "workspaces/editors/AreaLayerDialogs.h"
#include "workspaces/editors/tests/EditorTestSupport.h"

namespace {

using namespace Editors;
using namespace EditorTest;
using QtTest::Script;

// Two rings: a triangle and a single vertex.
template <class Layer>
void AddRings(Layer& layer)
{
    // The first three segments run from (0.5, 1.25) over (4, 1) and (2, 3.75) back to the start
    // and close the triangle. The fourth starts and ends at (-7, 8), which makes a ring with one
    // vertex.
    const Segment segments[] = {{0.5f, 1.25f, 4, 1}, {4, 1, 2, 3.75f}, {2, 3.75f, 0.5f, 1.25f}, {-7, 8, -7, 8}};
    // A temporary limit layer turns the edges into polygons, whichever layer type is being filled.
    // It is deleted below, so the target must hold its own polygons and name by then.
    AreaLimitLayer* made = AreaLimitLayer::FromEdges("Купол", segments, 4, 0.0f, false, false);
    PolygonList::Assign(layer.polygons, made->polygons.count, made->polygons.items);
    ::AssignName(layer.name, made->name.Text());
    delete made;
    // These numbers belong to neither ring; the last one, 6, is looked for later as y2 of the
    // copied triangle.
    const AreaTriangle t{1, 2, 3, 4, 5, 6};
    layer.ReplaceTriangles(TriangleCache::Create(&t, 1));
}

QString TreeText(QTreeView* tree, int ring, int vertex = -1)
{
    // Rings are the top rows of the tree and vertices their children; a negative vertex asks for
    // the caption of the ring itself.
    const QModelIndex top = tree->model()->index(ring, 0);
    return (vertex < 0 ? top : tree->model()->index(vertex, 0, top)).data().toString();
}

TEST(AreaEditors, TheIntegralEditorShowsTheRingsAndTakesValueFlagAndName)
{
    AreaIntegralLayer layer;
    AddRings(layer);
    layer.integralValue = 2.5f;
    layer.invert = true;
    AreaIntegralDialog dialog(layer);
    Script script({[&](QWidget* w) {
        QtTest::SavePicture(w, "tessaro_editor_area_integral.png");
        auto* tree = w->findChild<QTreeView*>();
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->model()->rowCount(), 2);
        // The last closed run comes first.
        EXPECT_EQ(TreeText(tree, 0), Q(u"штриховка"));
        EXPECT_EQ(tree->model()->rowCount(tree->model()->index(0, 0)), 1);
        // A vertex is shown with two decimals, x before y. This is the ring made from the fourth
        // segment.
        EXPECT_EQ(TreeText(tree, 0, 0), QStringLiteral("-7.00; 8.00"));
        ASSERT_EQ(tree->model()->rowCount(tree->model()->index(1, 0)), 3);
        // Each vertex is the start of its segment, in drawing order: vertex 0 is (0.5, 1.25) and
        // vertex 2 is (2, 3.75), the start of the closing edge.
        EXPECT_EQ(TreeText(tree, 1, 0), QStringLiteral("0.50; 1.25"));
        EXPECT_EQ(TreeText(tree, 1, 2), QStringLiteral("2.00; 3.75"));
        EXPECT_FALSE(ButtonIn(w, u"Загрузить из файла")->isEnabled());
        EXPECT_EQ(Peer<QLineEdit>(dialog.ValueEdit())->text(), QStringLiteral("2.500000"));
        auto* invert = Peer<QAbstractButton>(dialog.InvertBox());
        EXPECT_TRUE(invert->isChecked());
        // The box starts checked, so one click clears it, and the copy must end up with invert
        // false.
        invert->click();
        Type(Peer<QLineEdit>(dialog.ValueEdit()), QStringLiteral("-7.25"));
        Type(Peer<QLineEdit>(dialog.NameControl()), Q(u"Свод"));
        ButtonIn(w, u"Принять")->click();
    }});
    ASSERT_TRUE(dialog.RunModal(u"Редактировать интеграл по области", nullptr));
    // -7.25 has an exact float form, so the typed text can be compared without a tolerance.
    EXPECT_EQ(dialog.Copy().integralValue, -7.25f);
    EXPECT_FALSE(dialog.Copy().invert);
    EXPECT_STREQ(dialog.Copy().name.Text(), "Свод");
    // The copy holds its own polygons and triangles.
    ASSERT_EQ(dialog.Copy().polygons.count, 2);
    // Different addresses show that the arrays were duplicated; equal contents alone would also
    // pass if both layers shared them.
    EXPECT_NE(dialog.Copy().polygons[1].items, layer.polygons[1].items);
    ASSERT_EQ(dialog.Copy().TriangleCount(), 1);
    EXPECT_NE(dialog.Copy().triangles, layer.triangles);
    EXPECT_EQ(dialog.Copy().Triangle(0).y2, 6.0f);
    // Acceptance changes the copy alone: the source layer still has its flag and its first name.
    EXPECT_TRUE(layer.invert);
    EXPECT_STREQ(layer.name.Text(), "Купол");
}

TEST(AreaEditors, TheLimitEditorTurnsAnUpperLimitIntoALowerOne)
{
    AreaLimitLayer layer;
    layer.value = 55.0f;
    layer.above = true;
    AreaLimitDialog dialog(layer);
    Script script({[&](QWidget* w) {
        QtTest::SavePicture(w, "tessaro_editor_area_limit.png");
        auto* tree = w->findChild<QTreeView*>();
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->model()->rowCount(), 0); // no rings: an empty tree
        QRadioButton* maximum = nullptr;
        QRadioButton* minimum = nullptr;
        // Any button not captioned as the maximum is taken for the minimum; the assertion below
        // catches the case where one of them was not found.
        for (QRadioButton* r : w->findChildren<QRadioButton*>())
            (r->text() == Q(u"максимум") ? maximum : minimum) = r;
        ASSERT_TRUE(maximum && minimum);
        EXPECT_TRUE(maximum->isChecked());
        EXPECT_FALSE(minimum->isChecked());
        // Only the minimum is clicked, so the cleared maximum shows that the two buttons form one
        // exclusive group.
        QTest::mouseClick(minimum, Qt::LeftButton, Qt::NoModifier, QPoint(6, minimum->height() / 2)); // on its mark
        EXPECT_TRUE(minimum->isChecked());
        EXPECT_FALSE(maximum->isChecked());
        Type(Peer<QLineEdit>(dialog.ValueEdit()), QStringLiteral("12.5"));
        ButtonIn(w, u"Принять")->click();
    }});
    ASSERT_TRUE(dialog.RunModal(u"Редактировать ограничение в области", nullptr));
    EXPECT_FALSE(dialog.Copy().above);
    EXPECT_EQ(dialog.Copy().value, 12.5f);
    // A layer without rings can be edited and accepted as well, and its copy stays without
    // polygons.
    EXPECT_EQ(dialog.Copy().polygons.count, 0);
    EXPECT_TRUE(layer.above);
}

} // namespace
