// The Z-value layer dialog over the shared point-list editor: the layer's
// points go in and come back whole, its parameters with them, and a point
// outside the grid's box keeps the dialog open.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "workspaces_extra/faultpanels/ZValueLayerDialog.h"

TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace FaultPanels;

// Compares the whole caption and returns the first match. A missing button is recorded as a
// failure with its caption.
QPushButton* Button(QWidget* dialog, const char16_t* caption)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf16(caption))
            return b;
    ADD_FAILURE() << "no button " << QString::fromUtf16(caption).toStdString();
    return nullptr;
}

TEST(ZValueLayerDialog, HandsTheLayerBackWholeAndRefusesAPointOutsideTheBox)
{
    ZValueLayer layer;
    layer.name = u"скважины";
    layer.points = {ZPoint{3, 10.0f, 20.0f, 5.0f, 1, 0.5f}, ZPoint{7, 40.0f, 60.0f, 9.0f, 0, 0.0f}};
    layer.weight = 2.5f;
    layer.exact = 1;
    // The box ends at z = 10, so both points of the layer, at 5 and 9, lie inside it.
    ZValueLayerDialog dialog(WorldBox{0, 0, 0, 100, 100, 10}, layer);
    // Starts at a value no list can have, so a script that never ran fails the check for 2 rows.
    int rowsShown = -1;
    QString refusal;
    // Each step gets the window open at its turn: the dialog, then the message box raised by the
    // refusal, then the dialog again, still open.
    QtTest::Script script({
        [&](QWidget* w) {
            rowsShown = dialog.List().RowCount();
            // A third point above the box's top.
            std::vector<ZPoint> more = dialog.Points();
            // At z = 11 it lies 1 above the box. It is the third in the list, and the message
            // counts rows from 1, hence "строке 3".
            more.push_back(ZPoint{0, 50.0f, 50.0f, 11.0f, 0, 0.0f});
            dialog.SetPoints(more);
            Button(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << w->metaObject()->className();
            refusal = box->text();
            box->buttons().front()->click();
        },
        [&](QWidget* w) {
            // The two original points fit the box, so this time the same button closes the dialog
            // with success.
            dialog.SetPoints(layer.points);
            Button(w, u"Принять")->click();
        },
    });
    ASSERT_TRUE(dialog.RunModal(u"Загрузить слой отметок по Z", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(rowsShown, 2);
    EXPECT_EQ(refusal, QString::fromUtf16(u"Точка в строке 3 лежит вне области."));
    const ZValueLayer& got = dialog.Layer();
    EXPECT_EQ(got.name, u"скважины");
    EXPECT_EQ(got.weight, 2.5f);
    EXPECT_EQ(got.exact, 1);
    // Has to stop the test on a mismatch, as the loop below indexes both lists up to 2.
    ASSERT_EQ(got.points.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const ZPoint &a = got.points[i], &b = layer.points[i];
        EXPECT_EQ(a.id, b.id) << i;
        EXPECT_EQ(a.x, b.x) << i;
        EXPECT_EQ(a.y, b.y) << i;
        EXPECT_EQ(a.z, b.z) << i;
        EXPECT_EQ(a.flag, b.flag) << i;
        EXPECT_EQ(a.weight, b.weight) << i;
    }
}

} // namespace
