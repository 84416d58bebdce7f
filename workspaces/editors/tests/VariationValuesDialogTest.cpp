/*
 * Drives the variation values dialog through its live Qt widgets and compares the table cells, the
 * dialog's copy, the caller's layer and the exported text with worked numbers. AddPoint fills a
 * layer, then a Script holds one step for each window the run opens, in the order they appear. The
 * script has to exist before RunModal, which returns only once the dialog is closed. A click that
 * opens a further window lets the next step run before the clicking step goes on.
 */
#include <QFileDialog>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "workspaces/editors/VariationValuesDialog.h"
#include "workspaces/editors/tests/EditorTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace Editors;
using namespace EditorTest;
using QtTest::Script;

const FieldDomain kDomain{{0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 80.0f};

void AddPoint(VariationValuesLayer& layer, int32_t id, float x, float y, float value, std::initializer_list<float> v)
{
    VariationPoint p{id, x, y, KVS::Array<float>{}, value};
    if (v.size() > 0) {
        // Allocated once at the full length, so the loop below can append without growing the
        // array; an empty list skips the allocation.
        p.variations.items = static_cast<float*>(KVS::MemAllocArray(v.size(), sizeof(float)));
        for (float f : v)
            p.variations.items[p.variations.count++] = f;
    }
    VariationPoints::Append(layer.points, p);
}

TEST(VariationEditor, ErrorsFollowTheChosenVariationAndTheExportWritesIt)
{
    ModelValuesLayer layer;
    AddPoint(layer, 1, 1.5f, 2.0f, 10.0f, {9.0f, 8.5f, 7.25f});
    AddPoint(layer, 2, 3.0f, 4.25f, 20.0f, {19.0f, 18.0f, 17.5f});
    AddPoint(layer, 3, 5.0f, 6.0f, 30.0f, {31.0f, 32.0f, 33.0f});
    const char* tmp = std::getenv("TESSARO_TEST_TMP");
    // The process id in the name keeps test processes running side by side from writing the same
    // file.
    const fs::path out = (tmp ? fs::path(tmp) : fs::temp_directory_path()) /
                         ("variation-export-" + std::to_string(getpid()) + ".csv");
    fs::remove(out);
    VariationValuesDialog dialog(kDomain, layer);
    Script script({
        [&](QWidget* w) {
            QtTest::SavePicture(w, "tessaro_editor_variation_values.png");
            auto* view = Peer<QTableView>(dialog.List());
            ASSERT_NE(view, nullptr);
            EXPECT_TRUE(Peer<QLineEdit>(dialog.VariationEdit())->isEnabled());
            EXPECT_TRUE(Peer<QPushButton>(dialog.ExportButton())->isEnabled());
            // Column 4 is the point's value minus the chosen variation: 10.00 - 9.00 = 1.00 for
            // the first one.
            EXPECT_EQ(Cell(view, 0, 4), QStringLiteral("1.00"));
            Type(Peer<QLineEdit>(dialog.VariationEdit()), QStringLiteral("3"));
            EXPECT_EQ(dialog.Variation(), 3);
            // With the third variation the errors are 10.00 - 7.25 = 2.75 and 30.00 - 33.00 =
            // -3.00, so the sign is kept.
            EXPECT_EQ(Cell(view, 0, 4), QStringLiteral("2.75"));
            EXPECT_EQ(Cell(view, 2, 4), QStringLiteral("-3.00"));
            Type(Peer<QLineEdit>(dialog.VariationEdit()), QStringLiteral("4")); // beyond the variations
            EXPECT_EQ(dialog.Variation(), 3);
            EXPECT_EQ(Cell(view, 0, 4), QStringLiteral("2.75"));

            // An edited point drops its variations; the others keep theirs.
            const QRect r = view->visualRect(view->model()->index(1, 2));
            // The double click opens the point's own window, which the second step fills with 21;
            // the checks below see the state after it was accepted.
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            EXPECT_EQ(dialog.Copy().points[1].variations.count, 0);
            EXPECT_EQ(dialog.Copy().points[1].value, 21.0f);
            EXPECT_EQ(Cell(view, 1, 4), QString());
            EXPECT_EQ(Cell(view, 2, 4), QStringLiteral("-3.00"));

            // Opens the file chooser answered by the third step; the third variation is still
            // chosen, and the second point has none left to write.
            ButtonIn(w, u"Экспорт")->click();
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            Type(EditAt(w, 2), QStringLiteral("21"));
            ButtonIn(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            QtTest::ChooseFile(w, QString::fromStdString(out.string()));
        },
    });
    ASSERT_TRUE(dialog.RunModal(u"Слой значений", nullptr));
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // One line per point that still has the variation, as x, y and variation with two decimals;
    // the binary read keeps the CR LF pairs visible.
    EXPECT_EQ(text.str(), "1.50; 2.00; 7.25\r\n5.00; 6.00; 33.00\r\n");
    fs::remove(out);
    // Accepting changes the dialog's copy, not the caller's layer, so the edited point still has
    // its three variations here.
    EXPECT_EQ(layer.points[1].variations.count, 3);
}

TEST(VariationEditor, WithoutVariationsTheChoiceAndTheExportAreOff)
{
    ModelValuesLayer layer;
    AddPoint(layer, 1, 1.0f, 2.0f, 10.0f, {});
    VariationValuesDialog dialog(kDomain, layer);
    Script script({[&](QWidget* w) {
        auto* view = Peer<QTableView>(dialog.List());
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(Peer<QLineEdit>(dialog.VariationEdit())->isEnabled());
        EXPECT_FALSE(Peer<QPushButton>(dialog.ExportButton())->isEnabled());
        EXPECT_EQ(Cell(view, 0, 3), QStringLiteral("10.00"));
        // Without a variation there is nothing to subtract, so the error stays blank while the
        // value is shown.
        EXPECT_EQ(Cell(view, 0, 4), QString());
        ButtonIn(w, u"Отмена")->click();
    }});
    EXPECT_FALSE(dialog.RunModal(u"Слой значений", nullptr));
}

} // namespace
