/*
 * Drives the point list dialog through real Qt widgets, from loading a file to accepting the
 * result. A script prepared before RunModal acts on the windows in turn: the list, the point
 * dialog, the list again, the message box, the list once more. The steps store what they see in
 * locals, which are compared after the dialog has closed, together with the set it edited in
 * place.
 */
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "workspaces_extra/zpoints/ZPointListDialog.h"

TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace ZPoints;

// Looks through all nested children for an exact caption and records a test failure before
// returning null.
QPushButton* Button(QWidget* dialog, const char16_t* caption)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf16(caption))
            return b;
    ADD_FAILURE() << "no button " << QString::fromUtf16(caption).toStdString();
    return nullptr;
}

// Selecting the old text first makes the typed keys replace it. A failed ASSERT_NE leaves this
// helper but not the step that called it.
void Type(KVW::EditBox& edit, const char* text)
{
    auto* line = qobject_cast<QLineEdit*>(Ui::PeerWidget(edit.GetHandle()));
    ASSERT_NE(line, nullptr);
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, QString::fromUtf8(text));
}

// A file of three points loaded into a set, a typed point outside the box
// refused on "Принять" with its row named, then taken away with "-".
TEST(ZPointListDialog, LoadsAFileAndRefusesToAcceptAPointOutsideItsBox)
{
    const char* dir = std::getenv("TESSARO_TEST_TMP");
    const std::string path = std::string(dir && *dir ? dir : ".") + "/zpoints_dialog.csv";
    std::ofstream(path) << "1;2;3\n4;5;6\n7;8;9\n";
    // Widening byte by byte keeps the path right as long as it is ASCII.
    const std::u16string wide(path.begin(), path.end());
    ZPointSet set(u"до");
    // The file's coordinates run from 1 to 9 and fit this box, so the typed point alone can cause
    // a refusal.
    ZPointListDialog dialog(WorldBox{0, 0, 0, 100, 100, 100}, set);
    // Starting at -1 lets a step that did not run show up as a mismatch.
    int rowsLoaded = -1, rowsTyped = -1;
    QString shownName, firstId, typedId, renumbered, refusal;
    QtTest::Script script({
        [&](QWidget* w) {
            dialog.LoadFromPath(wide.c_str());
            rowsLoaded = dialog.List().RowCount();
            shownName = qobject_cast<QLineEdit*>(Ui::PeerWidget(dialog.NameControl().GetHandle()))->text();
            firstId = QString::fromUtf16(dialog.List().ItemText(0, 0));
            // The click comes last because it opens the point dialog, which the next step handles.
            Button(w, u"+")->click();
        },
        [&](QWidget* w) {
            auto* point = QtTest::ObjectOf<Editors::TablePointDialog>(w);
            ASSERT_NE(point, nullptr);
            // The edits stand for x, y and z in that order; x = 500 is beyond the box's 100.
            Type(point->BoxEdit(0), "500");
            Type(point->BoxEdit(1), "1");
            Type(point->BoxEdit(2), "2");
            Button(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            rowsTyped = dialog.List().RowCount();
            // The typed point follows the three loaded ones, so it is row 3 from 0 and row 4 in
            // the message.
            typedId = QString::fromUtf16(dialog.List().ItemText(3, 0));
            Button(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << w->metaObject()->className();
            refusal = box->text();
            box->buttons().front()->click();
        },
        [&](QWidget* w) {
            Button(w, u"№")->click();
            // Renumbering gives row 3 the id 3 + 1 = 4 in place of "+".
            renumbered = QString::fromUtf16(dialog.List().ItemText(3, 0));
            // The new row is still the selected one.
            Button(w, u"-")->click();
            // With the typed point gone this second attempt passes the check and closes the
            // dialog.
            Button(w, u"Принять")->click();
        },
    });
    EXPECT_TRUE(dialog.RunModal(u"Точки", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(rowsLoaded, 3);
    EXPECT_EQ(shownName, QString::fromStdString(path));
    EXPECT_EQ(firstId, QStringLiteral("1"));
    EXPECT_EQ(rowsTyped, 4);
    EXPECT_EQ(typedId, QStringLiteral("+"));
    EXPECT_EQ(refusal, QString::fromUtf16(u"Точка в строке 4 лежит вне области."));
    EXPECT_EQ(renumbered, QStringLiteral("4"));
    // The caller's own set is read here: three points remain, and the last z is the 9 that ends
    // the file's third line.
    ASSERT_EQ(set.points.count, 3);
    EXPECT_EQ(set.points[2].z, 9.0f);
    EXPECT_EQ(std::u16string(set.name.Text()), wide);
}

} // namespace
