/*
 * Checks the rule that turns typed normals into stored ones, then drives the normals and intervals
 * layer dialogs through their real controls. Each dialog test hands a Script one step per modal
 * window, in the order the windows open: the first step works the main dialog, and a click there
 * that opens a sub-dialog returns only after the next step has accepted it. So results are checked
 * straight after the click, while the typing that produced them stands further down. The dialogs
 * edit their own copy of the layer, read through Copy(), and leave the caller's layer as it was.
 */
#include <QMessageBox>
#include <cmath>
#include <limits>

#include "platform/win/Crt.h"
#include "workspaces/editors/IntervalsLayerDialog.h"
#include "workspaces/editors/NormalsLayerDialog.h"
#include "workspaces/editors/tests/EditorTestSupport.h"

namespace {

using namespace Editors;
using namespace EditorTest;
using QtTest::Script;

constexpr float kInf = std::numeric_limits<float>::infinity();
// x runs from 10 to 110, y from 20 to 70 and the values from 0 to 80. The numbers expected below
// derive from these, so a change here shifts them: an eighth of the value range is 10, which puts
// the proposed random values between 10 and 70.
const FieldDomain kDomain{{10.0f, 20.0f, 110.0f, 70.0f}, 0.0f, 80.0f};

TEST(NormalRule, TypedNormalsAreStoredUnitAndPointingUp)
{
    // Each row is the typed vector, then the stored one. The vector is divided by its length and
    // negated when its vertical part is below zero: (1, 2, -2) has length 3 and becomes (-1/3,
    // -2/3, 2/3), and (-6, 0, -8) has length 10 and becomes (0.6, 0, 0.8). With a zero vertical
    // part neither sign points up, so the horizontal parts are dropped.
    struct Case {
        float a, b, c;
        float nx, ny, nz;
    } const cases[] = {
        {5, 5, 0, 0, 0, 1},                            // no vertical part: straight up
        {0, 0, 5, 0, 0, 1},                            // made unit
        {3, 0, 4, 0.6f, 0, 0.8f},                      //
        {1, 2, -2, -1.0f / 3, -2.0f / 3, 2.0f / 3},    // turned up
        {-6, 0, -8, 0.6f, 0, 0.8f},                    //
    };
    for (const Case& c : cases) {
        const NormalAndValue r = NormalRule(c.a, c.b, c.c, 7.5f);
        EXPECT_FLOAT_EQ(r.nx, c.nx) << c.a << " " << c.b << " " << c.c;
        EXPECT_FLOAT_EQ(r.ny, c.ny) << c.a << " " << c.b << " " << c.c;
        EXPECT_FLOAT_EQ(r.nz, c.nz) << c.a << " " << c.b << " " << c.c;
        // The value passes through untouched, hence the exact comparison where the components
        // allow for rounding.
        EXPECT_EQ(r.value, 7.5f);
    }
}

TEST(NormalsEditor, PointsAreAddedEditedAndFilledThroughTheControls)
{
    NormalsLayer layer;
    AssignName(layer.name, "Падение");
    // The last four numbers of each point are the normal and the value that the list shows. For
    // row 1 that gives 0.6 + 0.1 * 1 = 0.70 in column 4 and 10 + 1 = 11.00 in column 6.
    for (int i = 0; i < 3; ++i)
        KVS::Append(layer.points, NormalPoint{i + 1, 1.0f + i, 2.0f * i, 0.1f, 0.2f, 0.3f, 4.0f, 0.0f, 0.6f + 0.1f * i,
                                              0.8f, 10.0f + i});
    layer.defNormalWeight = 2.0f;
    // Fixes the draws that "*" makes later. Adding and editing rows in between draws nothing, so
    // "*" still begins with the first number after the seed, 41.
    Win::CrtSrand(1);
    NormalsLayerDialog dialog(kDomain, layer);
    QTableView* view = nullptr;
    Script script({
        [&](QWidget* w) {
            view = Peer<QTableView>(dialog.List());
            ASSERT_NE(view, nullptr);
            QtTest::SavePicture(w, "tessaro_editor_normals.png");
            EXPECT_EQ(view->model()->columnCount(), 7);
            EXPECT_EQ(Cell(view, 1, 4), QStringLiteral("0.70"));
            EXPECT_EQ(Cell(view, 1, 6), QStringLiteral("11.00"));
            EXPECT_FALSE(ButtonIn(w, u"Загрузить из файла")->isEnabled());

            // "+" on row 0: starts from its point, inserts after it.
            ClickRow(view, 0);
            ButtonIn(w, u"+")->click();
            ASSERT_EQ(dialog.Copy().points.count, 4);
            // Rows are now ids 1, 0, 2, 3. The sub-dialog left x alone, so it is still that of row
            // 0, while (3, 0, 4) was divided by its length 5. Id 0 marks a point without a number
            // yet, shown as "+" in the list.
            const NormalPoint& added = dialog.Copy().points[1];
            EXPECT_EQ(added.id, 0);
            EXPECT_EQ(added.x, 1.0f);
            EXPECT_FLOAT_EQ(added.nx, 0.6f);
            EXPECT_EQ(added.ny, 0.0f);
            EXPECT_FLOAT_EQ(added.nz, 0.8f);
            EXPECT_EQ(added.value, 12.5f);
            // NaN means no fit has been computed: the new point does not take over the fitted
            // value of the point it started from.
            EXPECT_TRUE(std::isnan(added.fitValue));
            EXPECT_EQ(Cell(view, 1, 0), QStringLiteral("+"));
            EXPECT_EQ(dialog.List().SelectionMark(), 1);

            // A double click rewrites the row; the others stay.
            const QRect r = view->visualRect(view->model()->index(3, 2));
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            // Row 3 was the point with id 3. Accepting the edit puts its id back to 0, as for a
            // new point, and its neighbour in row 2 keeps id 2.
            EXPECT_FLOAT_EQ(dialog.Copy().points[3].nx, -1.0f / 3);
            EXPECT_FLOAT_EQ(dialog.Copy().points[3].nz, 2.0f / 3);
            EXPECT_EQ(dialog.Copy().points[3].id, 0);
            EXPECT_EQ(dialog.Copy().points[2].id, 2);

            ButtonIn(w, u"*")->click();
            ASSERT_EQ(dialog.Copy().points.count, 5);
            // The random fill replaces the four existing points instead of adding to them, numbers
            // the new ones from 1 and stands every normal upright.
            for (int i = 0; i < 5; ++i) {
                const NormalPoint& p = dialog.Copy().points[i];
                EXPECT_EQ(p.id, i + 1);
                EXPECT_EQ(p.nx, 0.0f);
                EXPECT_EQ(p.ny, 0.0f);
                EXPECT_EQ(p.nz, 1.0f);
            }
            const float K = RandomPoints::kDrawScale;
            // The first draw, 41, is scaled into the range 10 to 70, which is 60 wide. The product
            // is grouped this way because the comparison is exact and another order of float
            // operations could round differently.
            EXPECT_EQ(dialog.Copy().points[0].value, 60.0f * (41.0f * K) + 10.0f);

            Type(Peer<QLineEdit>(dialog.NormalWeightEdit()), QStringLiteral("3"));
            Type(Peer<QLineEdit>(dialog.ValueWeightEdit()), QStringLiteral("0.25"));
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) { // "+": the typed normal (3, 0, 4)
            // The boxes run x, y, the three normal components, value. The 0.8 comes from the
            // selected row 0, which shows that the dialog starts from that point.
            EXPECT_EQ(EditAt(w, 4)->text(), QStringLiteral("0.800000"));
            Type(EditAt(w, 2), QStringLiteral("3"));
            Type(EditAt(w, 3), QStringLiteral("0"));
            Type(EditAt(w, 4), QStringLiteral("4"));
            Type(EditAt(w, 5), QStringLiteral("12.5"));
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) { // the double click: (1, 2, -2) turns up
            Type(EditAt(w, 2), QStringLiteral("1"));
            Type(EditAt(w, 3), QStringLiteral("2"));
            Type(EditAt(w, 4), QStringLiteral("-2"));
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) { // the random dialog proposes an eighth in from each end
            EXPECT_EQ(EditAt(w, 1)->text(), QStringLiteral("10.000000"));
            EXPECT_EQ(EditAt(w, 2)->text(), QStringLiteral("70.000000"));
            Type(EditAt(w, 0), QStringLiteral("5"));
            ButtonIn(w, u"Принять")->click();
        },
    });
    ASSERT_TRUE(dialog.RunModal(u"Редактировать слой нормалей в точках", nullptr));
    EXPECT_EQ(dialog.Copy().defNormalWeight, 3.0f);
    EXPECT_EQ(dialog.Copy().defValueWeight, 0.25f);
    EXPECT_STREQ(dialog.Copy().name.Text(), "Падение");
    EXPECT_EQ(layer.points.count, 3); // the caller's layer waits for the copy
}

TEST(NormalsEditor, AddingToAnEmptyLayerStartsStraightUpAndCancelKeepsTheLayer)
{
    // With no point to start from, the sub-dialog opens on zeros and an upright normal. The point
    // added to the copy must vanish with it when the main dialog is cancelled.
    NormalsLayer layer;
    NormalsLayerDialog dialog(kDomain, layer);
    Script script({
        [&](QWidget* w) {
            ButtonIn(w, u"+")->click();
            ASSERT_EQ(dialog.Copy().points.count, 1);
            EXPECT_EQ(dialog.Copy().points[0].nz, 1.0f);
            ButtonIn(w, u"Отмена")->click();
        },
        [&](QWidget* w) {
            // In box order: x, y, the normal, the value. The position is (0, 0) and not the domain
            // corner (10, 20), unlike a new interval point.
            const char* expected[] = {"0.000000", "0.000000", "0.000000", "0.000000", "1.000000", "0.000000"};
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(EditAt(w, i)->text(), QString::fromLatin1(expected[i])) << i;
            ButtonIn(w, u"Принять")->click();
        },
    });
    EXPECT_FALSE(dialog.RunModal(u"Создать слой нормалей в точках", nullptr));
    EXPECT_EQ(layer.points.count, 0);
}

// Finds a bound's off switch by its caption, counted from the top of the dialog: 0 is the lower
// bound, 1 the upper. Checked means that the bound is missing. An index past the last switch gives
// null.
QAbstractButton* Toggle(QWidget* dialog, int index)
{
    QList<QAbstractButton*> toggles;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->text() == Q(u"откл"))
            toggles.push_back(b);
    // Sorted by height on screen, so the index does not depend on the order in which the widgets
    // were created.
    std::sort(toggles.begin(), toggles.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    return index < toggles.size() ? toggles[index] : nullptr;
}

TEST(IntervalsEditor, MissingBoundsShowAsNoneAndStayMissingUnlessSwitchedOn)
{
    IntervalsLayer layer;
    AssignName(layer.name, "Интервалы");
    // An infinite bound stands for a missing one: minus infinity below, plus infinity above. Row 0
    // lacks the lower bound, row 2 the upper, and row 1 has both.
    KVS::Append(layer.points, IntervalPoint{1, 1.0f, 2.0f, -kInf, 5.0f});
    KVS::Append(layer.points, IntervalPoint{2, 4.0f, 0.0f, -1.0f, 2.0f});
    KVS::Append(layer.points, IntervalPoint{3, 7.0f, 3.0f, 0.5f, kInf});
    Win::CrtSrand(1);
    IntervalsLayerDialog dialog(kDomain, layer);
    Script script({
        [&](QWidget* w) {
            auto* view = Peer<QTableView>(dialog.List());
            ASSERT_NE(view, nullptr);
            QtTest::SavePicture(w, "tessaro_editor_intervals.png");
            EXPECT_EQ(Cell(view, 0, 3), Q(u"нет"));
            EXPECT_EQ(Cell(view, 0, 4), QStringLiteral("5.00"));
            EXPECT_EQ(Cell(view, 2, 3), QStringLiteral("0.50"));
            EXPECT_EQ(Cell(view, 2, 4), Q(u"нет"));
            EXPECT_FALSE(ButtonIn(w, u"Загрузить из файла")->isEnabled());

            const QRect r = view->visualRect(view->model()->index(0, 2));
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            const IntervalPoint& edited = dialog.Copy().points[0];
            EXPECT_EQ(edited.id, 0);
            // Only x was typed. The lower bound was switched on and off again and so stays
            // infinite, and the upper one, 5 before, became infinite when switched off.
            EXPECT_EQ(edited.x, 1.5f);
            EXPECT_EQ(edited.lower, -kInf);
            EXPECT_EQ(edited.upper, kInf);
            EXPECT_EQ(dialog.Copy().points[1].lower, -1.0f); // the others keep their values
            EXPECT_EQ(dialog.Copy().points[2].id, 3);

            ButtonIn(w, u"*")->click();
            ASSERT_EQ(dialog.Copy().points.count, 3);
            const float K = RandomPoints::kDrawScale;
            // The draws go upper bound, lower bound, y: 41 is scaled into 40 to 70, 18467 into 10
            // to 40 and 6334 into the domain's y range of 20 to 70.
            EXPECT_EQ(dialog.Copy().points[0].upper, 30.0f * (41.0f * K) + 40.0f);
            EXPECT_EQ(dialog.Copy().points[0].lower, 30.0f * (18467.0f * K) + 10.0f);
            EXPECT_EQ(dialog.Copy().points[0].y, 50.0f * (6334.0f * K) + 20.0f);
            Type(Peer<QLineEdit>(dialog.NameControl()), QStringLiteral("B"));
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            // Lower missing: switched off, its edit disabled on the range's minimum.
            QAbstractButton* lowerOff = Toggle(w, 0);
            QAbstractButton* upperOff = Toggle(w, 1);
            ASSERT_TRUE(lowerOff && upperOff);
            EXPECT_TRUE(lowerOff->isChecked());
            EXPECT_FALSE(upperOff->isChecked());
            EXPECT_FALSE(EditAt(w, 2)->isEnabled());
            EXPECT_EQ(EditAt(w, 2)->text(), QStringLiteral("0.000000"));
            EXPECT_TRUE(EditAt(w, 3)->isEnabled());
            EXPECT_EQ(EditAt(w, 3)->text(), QStringLiteral("5.000000"));
            // On and off again: still missing, the edit's value unused.
            lowerOff->click();
            EXPECT_TRUE(EditAt(w, 2)->isEnabled());
            lowerOff->click();
            EXPECT_FALSE(EditAt(w, 2)->isEnabled());
            upperOff->click();
            EXPECT_TRUE(upperOff->isChecked());
            Type(EditAt(w, 0), QStringLiteral("1.5"));
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) { // the random intervals dialog and its ranges
            // The count, then the ranges of the lower and the upper bound. The value range 0 to 80
            // less an eighth at each end is 10 to 70, split at its middle, 40, so a drawn lower
            // bound cannot exceed its upper one.
            const char* expected[] = {"10", "10.000000", "40.000000", "40.000000", "70.000000"};
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(EditAt(w, i)->text(), QString::fromLatin1(expected[i])) << i;
            QtTest::SavePicture(w, "tessaro_editor_random_intervals.png");
            Type(EditAt(w, 0), QStringLiteral("3"));
            ButtonIn(w, u"Принять")->click();
        },
    });
    ASSERT_TRUE(dialog.RunModal(u"Редактировать слой интервалов значений в точках", nullptr));
    EXPECT_STREQ(dialog.Copy().name.Text(), "B");
    // The random fill gave the copy's first point a finite lower bound, so the infinity found here
    // shows that the caller's layer was not written to.
    EXPECT_EQ(layer.points[0].lower, -kInf);
}

TEST(IntervalsEditor, AddingWithoutSelectionStartsAtTheDomainCornerWithTheValueRange)
{
    IntervalsLayer layer;
    IntervalsLayerDialog dialog(kDomain, layer);
    Script script({
        [&](QWidget* w) {
            ButtonIn(w, u"+")->click();
            ASSERT_EQ(dialog.Copy().points.count, 1);
            const IntervalPoint& p = dialog.Copy().points[0];
            // The position is the domain's minimum corner and the lower bound the minimum of the
            // value range. The upper bound would have been 80, but the sub-dialog switched it off.
            EXPECT_EQ(p.x, 10.0f);
            EXPECT_EQ(p.y, 20.0f);
            EXPECT_EQ(p.lower, 0.0f);
            EXPECT_EQ(p.upper, kInf);
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            QtTest::SavePicture(w, "tessaro_editor_interval_point.png");
            // A new point starts with both bounds present, set to the ends of the value range.
            EXPECT_FALSE(Toggle(w, 0)->isChecked());
            EXPECT_FALSE(Toggle(w, 1)->isChecked());
            const char* expected[] = {"10.000000", "20.000000", "0.000000", "80.000000"};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(EditAt(w, i)->text(), QString::fromLatin1(expected[i])) << i;
            Toggle(w, 1)->click();
            ButtonIn(w, u"Принять")->click();
        },
    });
    EXPECT_TRUE(dialog.RunModal(u"Создать слой интервалов значений в точках", nullptr));
}

} // namespace
