// The cube workspace as a user meets it in the workspace host: a box of 10 x
// 10 cells, one inclined fault entered by clicks in its 3D view, a value
// layer read from a point file chosen in the open-file dialog and one typed
// point by point, a surface template of the program's chosen, the calculation in this process with its display mesh and
// value sticks drawn; a layer of each kind made, edited and deleted on the
// data page and reaching the calculation; and a malformed point file and a failing calculation
// that are reported and leave the workspace as it was. Every step leaves a picture
// tessaro_cube_<step>.png in the build folder.
#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QApplication>
#include <QCommandLinkButton>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/e2e/host/HostWatch.h"
#include "app/e2e/host/ScenePlan.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "workspaces/editors/IntervalsLayerDialog.h"
#include "workspaces/editors/PointTables.h"
#include "workspaces/pages/Anisotropy.h"
#include "workspaces_extra/cube/CubeLayerDialogs.h"
#include "workspaces_extra/cube/CubeWorkspace.h"
#include "workspaces_extra/host/WorkspaceHost.h"

// Drives the cube workspace through scripted steps and then checks what they saw. A step is handed
// a window, clicks and types in it, and copies what the checks need into the test's locals; its
// last action often opens or closes a window, which brings on the next step. The modal call blocks
// until the finish button is clicked, so most checks come after it. The first test goes through
// the workspace host, while the others build the workspace themselves and may hand it an engine
// that records its input or throws. What the scene draws is judged by counting pixels of known
// colours.
[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
// Kept below g_onDisplay, because variables at namespace scope in one source file are dynamically
// initialised in order of definition: QT_QPA_PLATFORM is already xcb for anything this line
// defines. With no DISPLAY the && stops before setenv, and the platform stays as the environment
// has it.
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using Cube::CubeWorkspace;
using ScenePlan::DrawnBounds;
using ScenePlan::ExpectSquare;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::TypeInto;
using QtTest::Peer;

// The result is gathered with &= in the tests. On a bool that operator still evaluates its right
// side, so later pictures are attempted after one has failed, and a single check at the end covers
// them.
bool Picture(QWidget* w, const char* step) { return QtTest::SavePicture(w, std::string("tessaro_cube_") + step + ".png"); }

// Pixels of the scene as drawn now in the brown of the triangle surface's
// front: red ahead, green between three and six tenths of it, little blue
// (the quad surface's orange has more green, the sticks' pink more blue).
int SurfacePixels(CubeWorkspace& ws)
{
    QWidget* scene = Peer(ws.Scene());
    // Pending events go first and the repaint is immediate, so the grab shows a camera or flag
    // that the caller changed just before. The other pixel counters follow the same order.
    QApplication::processEvents();
    scene->repaint();
    const QImage image = scene->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 0 or 1, and tenths are compared in whole numbers. A pixel of
            // (200, 90, 40) counts: 900 lies between 600 and 1200, and 400 is under 540. A
            // quad-like (200, 150, 50) does not, as 1500 is over 1200.
            n += c.red() > 100 && c.green() * 10 > c.red() * 3 && c.green() * 10 < c.red() * 6 &&
                 c.blue() * 10 < c.green() * 6;
        }
    return n;
}

// Pixels in a light neutral grey, as the back of a surface is drawn.
int GreyPixels(CubeWorkspace& ws)
{
    QWidget* scene = Peer(ws.Scene());
    QApplication::processEvents();
    scene->repaint();
    const QImage image = scene->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Neighbouring channels may differ by 7 at most, which lets slightly tinted greys
            // through; red above 90 leaves out black and dark lines. Other grey things in the
            // scene count too, so a caller after the surface alone has to subtract a count taken
            // with it hidden.
            n += c.red() > 90 && std::abs(c.red() - c.green()) < 8 && std::abs(c.green() - c.blue()) < 8;
        }
    return n;
}

// Pixels in the orange of the quad surface's front.
int QuadPixels(CubeWorkspace& ws)
{
    QWidget* scene = Peer(ws.Scene());
    QApplication::processEvents();
    scene->repaint();
    const QImage image = scene->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Takes (200, 150, 50): 1500 is over 1200, 150 is below 200 and 50 is below 75. The
            // green bound is the one SurfacePixels ends at, with both comparisons strict, so no
            // pixel is counted by both and either surface can be shown to be absent.
            n += c.red() > 120 && c.green() * 10 > c.red() * 6 && c.green() < c.red() && c.blue() < c.green() / 2;
        }
    return n;
}

// Pixels of the scene in the saturated green of an area limit's upper side
// (first) and in its red (second).
std::pair<int, int> AreaPixels(CubeWorkspace& ws)
{
    QWidget* scene = Peer(ws.Scene());
    QApplication::processEvents();
    scene->repaint();
    const QImage image = scene->grab().toImage();
    std::pair<int, int> n{0, 0};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The two conditions exclude each other, since green needs red below 60 and red needs
            // it above 200. Shaded or blended pixels fall into neither, so the counts are a lower
            // bound of the area drawn.
            n.first += c.green() > 200 && c.red() < 60 && c.blue() < 60;
            n.second += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    return n;
}

// A point file of 100 values, 20 left of x = 50 and 30 right of it, as
// "x;y;z" lines with decimal commas.
std::string WritePointFile()
{
    const std::string path = HostWatch::TmpPath("cube_values.csv");
    // The stream is local and closes when the function returns, so the file is complete before the
    // dialog is given its path.
    std::ofstream out(path);
    // This line is no value: the loader has to pass over it, as the test expects 100 rows from a
    // file of 101 lines.
    out << "/ x; y; z\n";
    // With i = 4 and j = 1 the line is "45,0;15;20", with i = 5 it is "55,0;15;30". The points are
    // the middles of 10 x 10 cells on a 100 x 100 box, so none falls on x = 50. The semicolon
    // separates the fields because the comma is taken by the decimals.
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            out << 5 + 10 * i << ",0;" << 5 + 10 * j << ";" << (i < 5 ? 20 : 30) << '\n';
    return path;
}

// Captions are compared whole, after line breaks in them have become spaces, and the first match
// is clicked. Nothing of the dialog is used after the click, which may close it. A missing button
// is recorded as a failure without stopping the step.
void ClickButton(QWidget* dialog, const char16_t* caption)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (QString(b->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')) == QString::fromUtf16(caption)) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << QString::fromUtf16(caption).toStdString();
}

// Overloads the imported TypeInto. The inner call passes a QString, which picks the imported one,
// so it does not call itself.
void TypeInto(KVW::EditBox& edit, const char* text) { TypeInto(edit, QString::fromUtf8(text)); }

// The index is set directly rather than by a click on the tab, and events are processed so that
// the page is in place before a caller types into it. A failed ASSERT leaves this helper alone;
// the calling step carries on.
void ShowTabOf(KVW::TabControl& tabs, int index)
{
    auto* bar = Peer(tabs)->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    bar->setCurrentIndex(index);
    QApplication::processEvents();
}


// The fixture adds no members of its own. What passes from a step to the checks lives in the
// test's locals or in g_recorded.
class CubeHost : public e2e::ProgramFixture {
protected:
    CubeHost() : ProgramFixture("cube", 240s) {}
};

// The workspace belongs to the host here, so its pointer is taken from the first window and is
// used only inside the steps. After RunEntry has returned the checks read nothing but the copies
// made on the way.
TEST_F(CubeHost, AFaultedBoxWithAValueLayerIsComputedAndItsMeshAndSticksDrawn)
{
    const std::string points = WritePointFile();
    TemplateStore templates;
    templates.Append(u"гладкий", TemplateWeights{0.0f, 1.0f, 2.0f, 4.0f});
    templates.Append(u"жёсткий", TemplateWeights{0.0f, 0.5f, 8.0f, 2.0f});
    CubeWorkspace* ws = nullptr;
    QStringList templateItems;
    std::u16string chosenTemplate;
    float chosenWeight = 0.0f;
    QString saveNote;
    bool pictured = true, firstToggleDown = false, quadBoxesEnabled = false;
    int32_t columns = 0, rows = 0;
    size_t faults = 0, layers = 0, layerPoints = 0, mesh = 0, sticks = 0, traces = 0;
    // Counts and pages start at values the equality checks do not expect. surfaceBefore and
    // trianglePixelsWithQuads have to be 0 in the end and therefore start at -1; otherwise a step
    // that never ran would pass.
    int surfaceBefore = -1, surfaceAfter = 0, shownPage = -1, loadedRows = -1, typedRows = -1;
    int quadPixels = 0, trianglePixelsWithQuads = -1, dragPage = -1, framedPage = -1;
    int surfaceBelow = -1, backBelow = 0;
    Box3D::GridDomain grid;
    QRect planBox;
    QSize planWindow;
    size_t quads = 0;
    QStringList filters, titleFonts;
    Cube::ValueLayerData typed;
    // The steps capture the locals above by reference, which holds because the script runs them
    // while this function is still waiting in RunEntry.
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) {
            ws = ObjectOf<CubeWorkspace>(w);
            // An ASSERT inside a step returns from that lambda only, not from the test. It guards
            // the uses of the pointer that follow in the same step, and the failure is still
            // recorded.
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            // "Сохранить" is a command link with its note; the first page is down.
            if (auto* link = qobject_cast<QCommandLinkButton*>(Peer(ws->SaveButton())))
                saveNote = link->description();
            firstToggleDown = ws->Toggle(0).IsChecked();
            // Only the X count is typed, yet the checks want 10 rows as well as 10 columns.
            TypeInto(ws->CubePanel().CellsX(), QStringLiteral("10"));
            columns = ws->CubePanel().Domain().columns;
            rows = ws->CubePanel().Domain().rows;
            pictured &= Picture(w, "box");
            // "Создать": three clicks across the box from above, a right
            // double click ends the tool.
            Click(ws->FaultsGroup().CreateButton());
            QWidget* scene = Peer(ws->Scene());
            scene->repaint();
            // Click points are fractions of the view, so they hold at different window sizes. In
            // an 800 x 600 view they are (500, 75), (400, 300) and (300, 525). Seen from above the
            // box spans 150 to 450 in height, so both ends lie outside it and the fault cuts it
            // from edge to edge.
            const int wd = scene->width(), ht = scene->height();
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 5 / 8, ht / 8));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 3 / 8, ht * 7 / 8));
            QTest::qWait(300);
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            faults = ws->FaultsGroup().Faults().size();
            pictured &= Picture(w, "fault");
            // Toggle 1 shows the page with the layers, surface and grid, toggle 2 the page with
            // the scene's check boxes. The page numbers compared further down follow the same
            // numbering.
            Click(ws->Toggle(1));
            // "Отметки Z": the layer editor, its points from a file.
            Click(ws->Layers().ValuesButton());
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<Cube::ValueLayerDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            pictured &= Picture(w, "layer_editor");
            ClickButton(w, u"Загрузить из файла");
        },
        [&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(fd, nullptr) << w->metaObject()->className();
            // Read before the file is chosen, because choosing ends the dialog and its widget is
            // of no more use to the checks.
            filters = fd->nameFilters();
            QtTest::ChooseFile(fd, QString::fromStdString(points));
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<Cube::ValueLayerDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            // The rows are counted in the editor before it is accepted, and the points are counted
            // again in the workspace later. Together they tell a loading error from points lost on
            // acceptance.
            loadedRows = dialog->List().RowCount();
            pictured &= Picture(w, "layer_loaded");
            ClickButton(w, u"Принять");
        },
        [&](QWidget* w) {
            // The same workspace has to be in front again after the editor; a new instance would
            // have lost the fault and the first layer.
            ASSERT_EQ(ObjectOf<CubeWorkspace>(w), ws);
            // A second layer typed point by point, with its own weight.
            Click(ws->Layers().ValuesButton());
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<Cube::ValueLayerDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            TypeInto(dialog->ValueParams()->WeightEdit(), "2.5");
            ClickButton(w, u"+");
        },
        [&](QWidget* w) {
            auto* point = ObjectOf<Editors::TablePointDialog>(w);
            ASSERT_NE(point, nullptr) << w->metaObject()->className();
            TypeInto(point->BoxEdit(0), "45");
            TypeInto(point->BoxEdit(1), "55");
            TypeInto(point->BoxEdit(2), "25");
            pictured &= Picture(w, "layer_point");
            ClickButton(w, u"Принять");
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<Cube::ValueLayerDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            typedRows = dialog->List().RowCount();
            pictured &= Picture(w, "layer_typed");
            ClickButton(w, u"Принять");
        },
        [&](QWidget* w) {
            layers = ws->Layers().Layers().size();
            // The list is indexed only when it holds exactly two layers, and a layer of another
            // kind gives null. A lost layer therefore appears as a wrong count in the checks and
            // not as a read past the end.
            const auto* loaded = layers == 2 ? ws->Layers().Layers()[0].As<Cube::ValueLayerData>() : nullptr;
            const auto* second = layers == 2 ? ws->Layers().Layers()[1].As<Cube::ValueLayerData>() : nullptr;
            if (loaded && second) {
                layerPoints = loaded->points.size();
                // Copied, because the layer belongs to the workspace and the checks run after the
                // host has finished with it.
                typed = *second;
            }
            pictured &= Picture(w, "layers");
            // "Параметры поверхности": the second template and a weight.
            auto* combo = qobject_cast<QComboBox*>(Peer(ws->Surface().Choice().Combo()));
            ASSERT_NE(combo, nullptr);
            for (int i = 0; i < combo->count(); ++i)
                templateItems << combo->itemText(i);
            // Item 0 is the choice by the grid's step and the store's templates follow in the
            // order they were appended, so index 2 is the second of them.
            combo->setCurrentIndex(2);
            TypeInto(ws->Surface().Slider().Edit(), "0.5");
            chosenTemplate = ws->Surface().TemplateName().Text();
            chosenWeight = ws->Surface().Weight();
            pictured &= Picture(w, "surface_panel");
            Click(ws->Toggle(2));
            // Asked before the calculation is started, so both boxes have to be usable while there
            // is no result yet.
            quadBoxesEnabled = Peer(ws->ScenePage().Box(4))->isEnabled() && Peer(ws->ScenePage().Box(5))->isEnabled();
            // The zero expected here gives the later counts their meaning: neither the box nor the
            // fault nor the layers are drawn in a colour that passes for the surface.
            surfaceBefore = SurfacePixels(*ws);
            {
                // Camera() gives a reference to the live camera. A copy is kept, the scene is
                // drawn once from straight above, and the copy is put back, so the calculation
                // begins with the view the user had.
                const Box3D::SceneCamera kept = ws->Scene().Camera();
                ws->Scene().Camera().tilt = 0.0f;
                ws->Scene().Camera().turn = 0.0f;
                QWidget* scene = Peer(ws->Scene());
                scene->repaint();
                const QImage plan = scene->grab().toImage();
                planBox = DrawnBounds(plan);
                // The window's size is kept with the bounds, since the check on the square drawn
                // needs both and the image is gone by then.
                planWindow = plan.size();
                pictured &= Picture(w, "plan");
                ws->Scene().Camera() = kept;
            }
            Click(ws->CalculateLink());
        },
        [&](QWidget* w) { pictured &= Picture(w, "calculation"); },
        [&](QWidget* w) {
            shownPage = ws->CurrentPage();
            mesh = ws->Results().mesh.size();
            sticks = ws->Results().sticks.size();
            traces = ws->Results().space.traces.size();
            // A slanting view from above, in which the front of the surface covers enough pixels
            // to count. The count from below is compared with this one.
            ws->Scene().Camera().tilt = 60.0f;
            ws->Scene().Camera().turn = 30.0f;
            surfaceAfter = SurfacePixels(*ws);
            pictured &= Picture(w, "result");
            // From straight below the triangle surface shows its grey back.
            ws->Scene().Camera().tilt = 180.0f;
            surfaceBelow = SurfacePixels(*ws);
            backBelow = GreyPixels(*ws);
            pictured &= Picture(w, "result_below");
            // The grey count holds more than the surface's back, so it is taken again with the
            // surface hidden and subtracted: 9000 with it and 2000 without would leave 7000 for
            // the back. The flag is set again at once because later pictures need the surface.
            ws->Scene().showTriangleSurface = false;
            backBelow -= GreyPixels(*ws);
            ws->Scene().showTriangleSurface = true;
            ws->Scene().Camera().tilt = 60.0f;
            // A click flips a box. Box 2 is clicked here and once more below, which restores it
            // before the quads are looked at, while box 0 stays as this click leaves it.
            Click(ws->ScenePage().Box(2));
            Click(ws->ScenePage().Box(0));
            Peer(ws->Scene())->repaint();
            pictured &= Picture(w, "result_mesh");
            // The quad surface with its mesh instead of the triangles.
            Click(ws->ScenePage().Box(2));
            Click(ws->ScenePage().Box(3));
            Click(ws->ScenePage().Box(4));
            Click(ws->ScenePage().Box(5));
            quads = ws->Results().quads.quads.size();
            // Both counters look at the same scene, one for the quads' orange and one for the
            // triangles' brown. The second has to be 0, which proves that the triangles were
            // switched off and not merely covered in part.
            quadPixels = QuadPixels(*ws);
            trianglePixelsWithQuads = SurfacePixels(*ws);
            pictured &= Picture(w, "result_quads");
            // "Задать": a grid of cells of the box's size laid by the drag
            // pick tool from (25, 25) to the right and up to about (70, 70):
            // 4.5 cells each way make 5.
            Click(ws->Toggle(1));
            pictured &= Picture(w, "grid_panel");
            // Collects the distinct fonts of the group boxes that have a title. Exactly one is
            // wanted, so a group in another font fails the check, and so does finding no titled
            // group at all.
            for (QGroupBox* g : w->findChildren<QGroupBox*>())
                if (!g->title().isEmpty() && !titleFonts.contains(g->font().toString()))
                    titleFonts << g->font().toString();
            Click(ws->Grid().FrameButton());
            // Starting the tool has to bring the view forward by itself. The page is read again
            // after the last click, when the panel should be back.
            dragPage = ws->CurrentPage();
            QWidget* scene = Peer(ws->Scene());
            const int wd = scene->width(), ht = scene->height();
            // The 100 x 100 box seen from above: a square of half the
            // window's shorter side around its centre.
            const auto at = [&](double x, double y) {
                // In an 800 x 600 view the side is 300, so (25, 25) maps to pixel (325, 375) and
                // (70, 70) to (460, 240). The y term is subtracted because pixel rows count
                // downwards while the box's y grows upwards.
                const double side = std::min(wd, ht) / 2.0;
                return QPoint(int(wd / 2.0 + (x - 50) / 100 * side), int(ht / 2.0 - (y - 50) / 100 * side));
            };
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(25, 25));
            QTest::mouseMove(scene, at(50, 25));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(70, 25));
            // The pointer is at the far corner but the last click has not been made, so the
            // picture shows the grid while it is still being dragged.
            QTest::mouseMove(scene, at(70, 70));
            scene->repaint();
            pictured &= Picture(w, "grid_drag");
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(70, 70));
            framedPage = ws->CurrentPage();
            grid = ws->Grid().Domain();
            pictured &= Picture(w, "grid_framed");
            Click(ws->Toggle(2));
            pictured &= Picture(w, "grid_outline");
            Click(ws->FinishButton());
        },
    };
    HostWatch::Watch watch;
    // The script has to exist before the modal call, which does not come back until the steps have
    // closed the workspace. The watch is declared first and so is destroyed after the script that
    // was built from its steps.
    QtTest::Script script(watch.Steps(std::move(steps)));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("cube");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    // Shows that the steps were used up. Without it a workspace that closed early would be seen
    // only through the values left unset.
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(titleFonts.size(), 1) << "group captions in " << titleFonts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(pictured);
    EXPECT_EQ(saveNote, QStringLiteral("посчитали и хватит"));
    EXPECT_TRUE(firstToggleDown);
    EXPECT_TRUE(quadBoxesEnabled);
    EXPECT_EQ(columns, 10);
    EXPECT_EQ(rows, 10);
    ExpectSquare(planBox, planWindow);
    EXPECT_EQ(faults, 1u);
    EXPECT_EQ(filters, QStringList{QString::fromUtf16(u"текстовый (*.csv)")});
    EXPECT_EQ(loadedRows, 100);
    EXPECT_EQ(typedRows, 1);
    EXPECT_EQ(layers, 2u);
    EXPECT_EQ(layerPoints, 100u);
    // An ASSERT, because the lines below index the first point and there must be one.
    ASSERT_EQ(typed.points.size(), 1u);
    // The numbers typed (45, 55, 25 and 2.5) are exact in binary floating point, so plain equality
    // is right for them.
    EXPECT_EQ(typed.points[0].x, 45.0f);
    EXPECT_EQ(typed.points[0].y, 55.0f);
    EXPECT_EQ(typed.points[0].value, 25.0f);
    EXPECT_EQ(typed.weight, 2.5f);
    EXPECT_EQ(typed.name, u"значения Z в точках");
    EXPECT_EQ(templateItems, (QStringList{QString::fromUtf16(u"По шагу сетки сплайна"), QString::fromUtf16(u"гладкий"),
                                          QString::fromUtf16(u"жёсткий")}));
    EXPECT_EQ(chosenTemplate, u"жёсткий");
    EXPECT_EQ(chosenWeight, 0.5f);
    EXPECT_EQ(shownPage, 2);
    // Two triangles a sub-cell of the 10 x 10 grid at multiplier 2, and more
    // where the fault cuts them.
    EXPECT_GT(mesh, size_t(10 * 10 * 4 * 2));
    // One stick for a value point: 100 from the file and 1 typed.
    EXPECT_EQ(sticks, 101u);
    EXPECT_EQ(traces, 1u);
    EXPECT_EQ(surfaceBefore, 0);
    EXPECT_GT(surfaceAfter, 1000);
    // A small remainder is allowed instead of zero: with 20000 pixels counted from above, anything
    // below 1000 passes.
    EXPECT_LT(surfaceBelow, surfaceAfter / 20);
    EXPECT_GT(backBelow, 1000);
    // 2 x 2 quads a cell of the grid panel's 50 x 50, drawn in their own colour
    // while the triangles are off.
    EXPECT_EQ(quads, size_t(100 * 100));
    EXPECT_GT(quadPixels, 1000);
    EXPECT_EQ(trianglePixelsWithQuads, 0);
    // The tool ran on the view and handed its grid to the panel's page.
    EXPECT_EQ(dragPage, 2);
    EXPECT_EQ(framedPage, 1);
    EXPECT_EQ(grid.columns, 5);
    EXPECT_EQ(grid.rows, 5);
    // Five cells of 10 from 25 end at 75, not at the 70 that was clicked. The tolerance of 1
    // covers rounding to whole pixels: with a side of 300 pixels for 100 units, one pixel is a
    // third of a unit.
    EXPECT_NEAR(grid.x0, 25.0f, 1.0f);
    EXPECT_NEAR(grid.x1, 75.0f, 1.0f);
    EXPECT_NEAR(grid.y0, 25.0f, 1.0f);
    EXPECT_NEAR(grid.y1, 75.0f, 1.0f);
    EXPECT_EQ(grid.angle, 0.0f);
}

// Throws before touching the results, so anything found in them afterwards would have come from
// the workspace itself.
void FailingEngine(const Cube::CubeJobInput&, StageProgress&, Cube::CubeResults&) { throw KVS::ERange(); }

// What the calculations were given, in order.
std::vector<Cube::CubeJobInput> g_recorded;
// Stores a copy of the input and leaves the results empty. The list outlives a single test, so the
// tests that read it clear it before they run.
void RecordingEngine(const Cube::CubeJobInput& in, StageProgress&, Cube::CubeResults&) { g_recorded.push_back(in); }

// The surface panel's template, weight and anisotropy as the calculation is
// given them: a template's weights, then, back on "По шагу сетки сплайна",
// the weights of the grid's step.
TEST_F(CubeHost, TheSurfacePanelsTemplateWeightAndAnisotropyReachTheCalculation)
{
    TemplateStore templates;
    templates.Append(u"первый", TemplateWeights{0.0f, 3.0f, 5.0f, 7.0f});
    templates.Append(u"второй", TemplateWeights{0.0f, 0.5f, 40.0f, 2.0f});
    // The workspace is a local of the test here, so steps and checks can use it directly, and the
    // engine given to the constructor stands in for the calculation.
    CubeWorkspace ws(templates, &RecordingEngine);
    g_recorded.clear();
    bool pictured = true;
    // Found in the first step and used again after the first calculation. The panel belongs to ws,
    // which outlives the script.
    QComboBox* combo = nullptr;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) {
            Click(ws.Toggle(1));
            combo = qobject_cast<QComboBox*>(Peer(ws.Surface().Choice().Combo()));
            ASSERT_NE(combo, nullptr);
            combo->setCurrentIndex(2);
            TypeInto(ws.Surface().Slider().Edit(), "0.25");
            Click(ws.Surface().AnisotropyButton());
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<Pages::AnisotropyDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            TypeInto(dialog->Panel().AngleEdit(), "30");
            TypeInto(dialog->Panel().CoefficientEdit(), "0.5");
            pictured &= Picture(w, "anisotropy");
            ClickButton(w, u"Принять");
        },
        [&](QWidget* w) {
            pictured &= Picture(w, "surface_chosen");
            Click(ws.CalculateLink());
        },
        [&](QWidget*) {}, // the calculation
        [&](QWidget*) {
            // The empty step above is spent on the calculation's window. Without it this step
            // would be run while that window is still in front.
            Click(ws.Toggle(1));
            // Only the template changes between the two runs; the weight of 0.25 and the
            // anisotropy are left alone and have to appear in the second input as well.
            combo->setCurrentIndex(0);
            Click(ws.CalculateLink());
        },
        [&](QWidget*) {},
        [&](QWidget*) { Click(ws.FinishButton()); },
    }));
    EXPECT_TRUE(ws.RunModal(u"Куб", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    ASSERT_EQ(g_recorded.size(), 2u);
    const Cube::CubeJobInput &chosen = g_recorded[0], &byStep = g_recorded[1];
    EXPECT_EQ(chosen.surface.a, 0.5f);
    // Of the three weights only b is multiplied by the panel's weight, 0.25 * 40 = 10; a and c
    // arrive as the template has them.
    EXPECT_EQ(chosen.surface.b, 0.25f * 40.0f);
    EXPECT_EQ(chosen.surface.c, 2.0f);
    EXPECT_EQ(chosen.w, 0.25f);
    EXPECT_FLOAT_EQ(chosen.anisotropy[0], 0.25f); // 0.5 sin 30°
    // The direction is passed as the coefficient times sine and cosine: 0.5 at 30 degrees gives
    // 0.25 and about 0.433. These go through rounding, so they are compared with a float tolerance
    // and not for equality.
    EXPECT_FLOAT_EQ(chosen.anisotropy[1], 0.5f * std::sqrt(3.0f) / 2.0f);
    // "Шаг" shows 1 for the grid panel's 50 cells of 100 at multiplier 2.
    EXPECT_EQ(byStep.surface.a, 1.0f);
    // The template's 40 must be gone: b comes from the step alone, 0.25 * 2 * 1 = 0.5.
    EXPECT_EQ(byStep.surface.b, 0.25f * 2.0f * 1.0f);
    EXPECT_EQ(byStep.surface.c, 4.0f);
    EXPECT_FLOAT_EQ(byStep.anisotropy[0], 0.25f);
}

// What the calculations were given, each then computed.
void RecordingRun(const Cube::CubeJobInput& in, StageProgress& progress, Cube::CubeResults& out)
{
    // Recorded before the computation starts, so the input is kept even if the run throws.
    g_recorded.push_back(in);
    Cube::RunCube(in, progress, out);
}

// Reads the first column only, from the model, so rows scrolled out of sight are included. If the
// list has no table view behind it the result is empty, and the comparison in the test fails.
QStringList RowTexts(KVW::ListView& list)
{
    QStringList rows;
    auto* view = qobject_cast<QTableView*>(Peer(list));
    if (!view)
        return rows;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        rows << view->model()->index(r, 0).data().toString();
    return rows;
}

void ClickRow(KVW::ListView& list, int row, bool twice)
{
    auto* view = qobject_cast<QTableView*>(Peer(list));
    ASSERT_NE(view, nullptr);
    // visualRect gives viewport coordinates, which is why the events below go to the viewport and
    // not to the view itself.
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    if (twice) {
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        // The double click gets its closing release, as a real one would, so the table is not left
        // with a button held down.
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    } else {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
}

// "Исходные данные" on the spline page: a layer of each kind made through
// its button (an area drawn in the view, an outline of no segments making
// none), a spare one deleted, the first edited from its row, and all four
// kinds reaching the calculation with what was typed for them.
TEST_F(CubeHost, EachKindOfLayerMadeOnTheDataPageReachesTheCalculation)
{
    TemplateStore templates;
    CubeWorkspace ws(templates, &RecordingRun);
    g_recorded.clear();
    bool pictured = true;
    QStringList titles, rowsBefore, rowsAfter;
    size_t layersAfterEmptyOutline = 0, mesh = 0, sticks = 0;
    int emptyOutlinePage = -1;
    // Notes the title before looking at the type, so a wrong window still leaves its caption in
    // the list compared at the end.
    auto dialogStep = [&](QWidget* w) {
        titles << w->windowTitle();
        return ObjectOf<Cube::ValueLayerDialog>(w);
    };
    // Builds a step that fills the point dialog. It captures by value because the parameters are
    // gone when the step runs; the pointers stay good since they are given string literals.
    auto addPoint = [&](const char* x, const char* y, const char* z) {
        return [=](QWidget* w) {
            auto* point = ObjectOf<Editors::TablePointDialog>(w);
            ASSERT_NE(point, nullptr) << w->metaObject()->className();
            TypeInto(point->BoxEdit(0), x);
            TypeInto(point->BoxEdit(1), y);
            TypeInto(point->BoxEdit(2), z);
            ClickButton(w, u"Принять");
        };
    };
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) {
            TypeInto(ws.CubePanel().CellsX(), QStringLiteral("10"));
            Click(ws.Toggle(1));
            pictured &= Picture(Peer(ws), "zpage");
            Click(ws.Layers().ValuesButton());
        },
        [&](QWidget* w) {
            ASSERT_NE(dialogStep(w), nullptr) << w->metaObject()->className();
            ClickButton(w, u"+");
        },
        addPoint("30", "30", "20"),
        [&](QWidget* w) { ClickButton(w, u"Принять"); },
        [&](QWidget*) { Click(ws.Layers().FloatingButton()); },
        [&](QWidget* w) {
            Cube::ValueLayerDialog* dialog = dialogStep(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            // The parameters belong to the kind of layer: this dialog must have the floating ones,
            // and the value layer's editor further down is asked for the others.
            ASSERT_NE(dialog->FloatingParams(), nullptr);
            TypeInto(dialog->FloatingParams()->WeightEdit(), "0.5");
            pictured &= Picture(w, "zpage_floating");
            ClickButton(w, u"+");
        },
        addPoint("70", "70", "30"),
        [&](QWidget* w) { ClickButton(w, u"Принять"); },
        [&](QWidget*) { Click(ws.Layers().LimitsButton()); },
        [&](QWidget* w) {
            // Noted by hand, because this editor is of another class than the one dialogStep casts
            // to.
            titles << w->windowTitle();
            ASSERT_NE(ObjectOf<Cube::PointLimitLayerDialog>(w), nullptr) << w->metaObject()->className();
            ClickButton(w, u"+");
        },
        [&](QWidget* w) {
            auto* interval = ObjectOf<Editors::IntervalEditDialog>(w);
            ASSERT_NE(interval, nullptr) << w->metaObject()->className();
            // Only the upper bound is typed. The lower one and the position keep what the dialog
            // offers, and the calculation is expected to get 0 as the minimum.
            TypeInto(interval->UpperEdit(), "45");
            ClickButton(w, u"Принять");
        },
        [&](QWidget* w) {
            pictured &= Picture(w, "zpage_limits");
            ClickButton(w, u"Принять");
        },
        // A spare value layer, deleted below.
        [&](QWidget*) { Click(ws.Layers().ValuesButton()); },
        [&](QWidget* w) {
            // Accepted without any points: an empty layer is still added, which makes it the
            // fourth row.
            ASSERT_NE(dialogStep(w), nullptr) << w->metaObject()->className();
            ClickButton(w, u"Принять");
        },
        [&](QWidget* w) {
            // "Площадное ограничение Z": ended at once, then a square.
            Click(ws.Layers().AreaButton());
            QWidget* scene = Peer(ws.Scene());
            const int wd = scene->width(), ht = scene->height();
            // Ends the tool before a corner was set. Nothing may be added and the data page has to
            // come back, so the count stays at the four layers made above.
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            emptyOutlinePage = ws.CurrentPage();
            layersAfterEmptyOutline = ws.Layers().Layers().size();
            Click(ws.Layers().AreaButton());
            // In an 800 x 600 view the corners are (300, 375), (500, 375), (500, 225) and (300,
            // 225), inside the box's square, in counter-clockwise order starting at the lower
            // left.
            const QPoint corners[] = {{wd * 3 / 8, ht * 5 / 8}, {wd * 5 / 8, ht * 5 / 8}, {wd * 5 / 8, ht * 3 / 8},
                                      {wd * 3 / 8, ht * 3 / 8}};
            for (const QPoint& p : corners)
                QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, p);
            // Closes the ring on the corner just clicked. That must not add a fifth corner: the
            // check wants four. The right double click that follows ends the tool and makes the
            // layer.
            QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, corners[3]);
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, corners[0]);
            rowsBefore = RowTexts(ws.Layers().List());
            // Layers are listed in the order they were made, so row 3 is the spare one. It has to
            // be selected first, as the delete button is not told which row is meant.
            ClickRow(ws.Layers().List(), 3, false);
            Click(ws.Layers().DeleteButton());
            rowsAfter = RowTexts(ws.Layers().List());
            pictured &= Picture(w, "zpage_layers");
            // Left to the end of the step because it opens the editor, which is the next step's
            // window.
            ClickRow(ws.Layers().List(), 0, true);
        },
        [&](QWidget* w) {
            Cube::ValueLayerDialog* dialog = dialogStep(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            ASSERT_NE(dialog->ValueParams(), nullptr);
            // Changes the weight of an existing layer. The calculation must receive 3 for it,
            // while the point typed earlier stays as it was.
            TypeInto(dialog->ValueParams()->WeightEdit(), "3");
            pictured &= Picture(w, "zpage_edit");
            ClickButton(w, u"Принять");
        },
        [&](QWidget*) { Click(ws.CalculateLink()); },
        [&](QWidget* w) { pictured &= Picture(w, "zpage_calculation"); },
        [&](QWidget* w) {
            mesh = ws.Results().mesh.size();
            sticks = ws.Results().sticks.size();
            ws.Scene().Camera().tilt = 60.0f;
            ws.Scene().Camera().turn = 30.0f;
            Peer(ws.Scene())->repaint();
            pictured &= Picture(w, "zpage_result");
            Click(ws.FinishButton());
        },
    }));
    EXPECT_TRUE(ws.RunModal(u"Куб", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    // The last caption differs from the first although the class is the same: opened from its row,
    // the editor speaks of editing and not of creating.
    EXPECT_EQ(titles, (QStringList{QString::fromUtf16(u"Создать слой значений Z в точках"),
                                   QString::fromUtf16(u"Создать плавающий слой значений Z в точках"),
                                   QString::fromUtf16(u"Создать слой ограничений в точках"),
                                   QString::fromUtf16(u"Создать слой значений Z в точках"),
                                   QString::fromUtf16(u"Редактировать слой значений Z в точках")}));
    EXPECT_EQ(emptyOutlinePage, 1);
    EXPECT_EQ(layersAfterEmptyOutline, 4u);
    const QString values = QString::fromUtf16(u"значения Z в точках"),
                  floating = QString::fromUtf16(u"плавающие значения Z в точках"),
                  limits = QString::fromUtf16(u"ограничение значений в точках"), area = QStringLiteral("square limit set");
    EXPECT_EQ(rowsBefore, (QStringList{values, floating, limits, values, area}));
    EXPECT_EQ(rowsAfter, (QStringList{values, floating, limits, area}));
    ASSERT_EQ(g_recorded.size(), 1u);
    const Cube::CubeJobInput& in = g_recorded[0];
    // One value layer, not two: the deleted spare must not reach the calculation, even as an empty
    // entry.
    ASSERT_EQ(in.valueLayers.size(), 1u);
    ASSERT_EQ(in.valueLayers[0].size(), 1u);
    EXPECT_EQ(in.valueLayers[0][0].x, 30.0f);
    EXPECT_EQ(in.valueLayers[0][0].value, 20.0f);
    // The weights stand in a list of their own beside the layers, one for a layer, so deleting a
    // layer has to drop its weight too.
    EXPECT_EQ(in.valueWeights, std::vector<float>{3.0f});
    ASSERT_EQ(in.floatingLayers.size(), 1u);
    ASSERT_EQ(in.floatingLayers[0].size(), 1u);
    EXPECT_EQ(in.floatingLayers[0][0].y, 70.0f);
    EXPECT_EQ(in.floatingLayers[0][0].value, 30.0f);
    EXPECT_EQ(in.floatingWeights, std::vector<float>{0.5f});
    ASSERT_EQ(in.limitLayers.size(), 1u);
    ASSERT_EQ(in.limitLayers[0].size(), 1u);
    EXPECT_EQ(in.limitLayers[0][0].minimum, 0.0f);
    EXPECT_EQ(in.limitLayers[0][0].maximum, 45.0f);
    ASSERT_EQ(in.areaLimits.size(), 1u);
    // Nothing was typed for the area, so this is the limit it gets on being drawn: the top of the
    // box.
    EXPECT_EQ(in.areaLimits[0].limit, 100.0f);
    EXPECT_TRUE(in.areaLimits[0].upper);
    ASSERT_EQ(in.areaLimits[0].rings.size(), 1u);
    EXPECT_EQ(in.areaLimits[0].rings[0].size(), 4u);
    EXPECT_GT(mesh, size_t(10 * 10 * 4 * 2));
    // Only the value layer's point gets a stick; the floating point and the limit point get none.
    EXPECT_EQ(sticks, 1u);
}

TEST_F(CubeHost, AFailedCalculationIsReportedAndTheWorkspaceKeepsWhatItHad)
{
    TemplateStore templates;
    CubeWorkspace ws(templates, &FailingEngine);
    // Added directly and not by clicks, so that there is something to lose in the failure. The
    // quad's corners coincide in pairs, which leaves a plain line from (10, 10) to (90, 90).
    ws.FaultsGroup().AddFault(Box3D::MakeFault(u"f", {Box3D::FaultQuad{{10, 10}, {10, 10}, {90, 90}, {90, 90}}}, true));
    // A point file whose third line is short.
    const std::string bad = HostWatch::TmpPath("cube_bad_values.csv");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // dialog opens it. Two good lines stand before the short one, so a loader that kept what it
    // had read so far would be noticed.
    std::ofstream(bad) << "1 2 3\n4 5 6\n7 8\n";
    QString text, caption, fileText;
    bool pictured = true, stillOpen = false, resultsEmpty = false;
    // The layer count starts at 1 because 0 is what the check expects.
    size_t faults = 0, layers = 1;
    int rowsAfterBadFile = -1;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) {
            Click(ws.Toggle(1));
            Click(ws.Layers().ValuesButton());
        },
        [&](QWidget* w) { ClickButton(w, u"Загрузить из файла"); },
        [&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(fd, nullptr) << w->metaObject()->className();
            QtTest::ChooseFile(fd, QString::fromStdString(bad));
        },
        QtTest::AnswerMessageBox(&fileText, nullptr, [&](QWidget* w) { pictured &= Picture(w, "bad_file"); }),
        [&](QWidget* w) {
            auto* dialog = ObjectOf<Cube::ValueLayerDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            // Must be 0 and not 2: the two good lines are dropped together with the bad one.
            rowsAfterBadFile = dialog->List().RowCount();
            // Cancelling must leave no layer behind, which the next step counts.
            ClickButton(w, u"Отмена");
        },
        [&](QWidget*) {
            layers = ws.Layers().Layers().size();
            Click(ws.CalculateLink());
        },
        [&](QWidget* w) { pictured &= Picture(w, "failing_calculation"); },
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "failure"); }),
        [&](QWidget* w) {
            // The object in front after the message has to be this very workspace: the failure is
            // reported over it and does not close it.
            stillOpen = ObjectOf<CubeWorkspace>(w) == &ws;
            resultsEmpty = ws.Results().Empty();
            faults = ws.FaultsGroup().Faults().size();
            pictured &= Picture(w, "after_failure");
            Click(ws.FinishButton());
        },
    }, true));
    EXPECT_TRUE(ws.RunModal(u"Куб", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    // Lines are counted from 1 in the message, and "7 8" is the third.
    EXPECT_EQ(fileText, QString::fromUtf16(u"Недостаточно чисел в строке 3"));
    EXPECT_EQ(rowsAfterBadFile, 0);
    EXPECT_EQ(layers, 0u);
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(resultsEmpty);
    EXPECT_EQ(faults, 1u);
}

// An area limit drawn in the view over the box: it joins the layers as an
// upper limit at the box's top, its editor changes the limit, and the view
// shows it filled at that height, green on its upper side and red below,
// the other way round for a lower limit.
TEST_F(CubeHost, AnAreaLimitDrawnInTheViewJoinsTheLayersAndItsEditorChangesIt)
{
    TemplateStore templates;
    // Built without an engine of the test's own; no calculation is started in this test.
    CubeWorkspace ws(templates);
    bool pictured = true;
    int areaPage = -1;
    size_t areaLayers = 0;
    double shownLimit = 0.0;
    std::pair<int, int> fromAbove{-1, -1}, fromBelow{-1, -1}, lowerFromAbove{-1, -1};
    QStringList ringItems, cornerItems;
    Cube::NamedPolyline area;
    int32_t areaKind = -1;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget* w) {
            ASSERT_EQ(ObjectOf<CubeWorkspace>(w), &ws);
            Click(ws.Toggle(1));
            // "Площадное ограничение Z": a square drawn from above in the
            // view, closed by a double click; a right double click ends it.
            Click(ws.Layers().AreaButton());
            // Read while the tool is running: choosing it must have switched to the page with the
            // view, where the clicks below go.
            areaPage = ws.CurrentPage();
            QWidget* scene = Peer(ws.Scene());
            const int wd = scene->width(), ht = scene->height();
            const QPoint corners[] = {{wd * 3 / 8, ht * 5 / 8}, {wd * 5 / 8, ht * 5 / 8}, {wd * 5 / 8, ht * 3 / 8},
                                      {wd * 3 / 8, ht * 3 / 8}};
            // A double click on the last corner as the system delivers it:
            // down, up, the double click, up.
            for (const QPoint& p : corners)
                QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, p);
            QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, corners[3]);
            scene->repaint();
            pictured &= Picture(w, "area_drawn");
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, corners[0]);
            areaLayers = ws.Layers().Layers().size();
            // Its editor, by a double click on its row.
            auto* view = qobject_cast<QTableView*>(Peer(ws.Layers().List()));
            ASSERT_NE(view, nullptr);
            const QRect r = view->visualRect(view->model()->index(0, 0));
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<Cube::AreaZLimitDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            // Read as text from the Qt field, before the step types a new limit. Text that is no
            // number would give 0 and fail the check for 100.
            shownLimit = qobject_cast<QLineEdit*>(Peer(dialog->LimitEdit()))->text().toDouble();
            auto* tree = qobject_cast<QTreeWidget*>(Peer(dialog->Rings()));
            ASSERT_NE(tree, nullptr);
            tree->expandAll();
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QTreeWidgetItem* ring = tree->topLevelItem(i);
                ringItems << ring->text(0);
                for (int j = 0; j < ring->childCount(); ++j)
                    cornerItems << ring->child(j)->text(0);
            }
            // Below the box's top of 100, so the new value can be told from the one the area was
            // drawn with.
            TypeInto(dialog->LimitEdit(), "90");
            pictured &= Picture(w, "area_editor");
            ClickButton(w, u"Принять");
        },
        [&](QWidget* w) {
            // Copied for the checks. The copy is made before this step turns the live layer into a
            // lower limit, so it still says upper when it is checked.
            if (ws.Layers().Layers().size() == 1 && ws.Layers().Layers()[0].As<Cube::NamedPolyline>()) {
                area = *ws.Layers().Layers()[0].As<Cube::NamedPolyline>();
                areaKind = ws.Layers().Layers()[0].Kind();
            }
            pictured &= Picture(w, "area_layer");
            // In the view: the area filled at its height, green from above.
            Click(ws.Toggle(2));
            ws.Scene().Camera().tilt = 30.0f;
            ws.Scene().Camera().turn = 20.0f;
            fromAbove = AreaPixels(ws);
            pictured &= Picture(w, "area_filled");
            // 150 is 180 - 30: the same slant, now from underneath, so the area fills much the
            // same part of the view and shows its other side.
            ws.Scene().Camera().tilt = 150.0f;
            fromBelow = AreaPixels(ws);
            pictured &= Picture(w, "area_filled_below");
            // A lower limit turns its sides over.
            ws.Layers().Layers()[0].As<Cube::NamedPolyline>()->upper = false;
            // The flag above is set on the layer itself, without its editor, so the scene has to
            // read the layer anew when it draws. With the camera back at 30 degrees, only that
            // flag differs from the first count.
            ws.Scene().Camera().tilt = 30.0f;
            lowerFromAbove = AreaPixels(ws);
            pictured &= Picture(w, "area_lower");
            Click(ws.FinishButton());
        },
    }));
    EXPECT_TRUE(ws.RunModal(u"Куб", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(areaPage, 2);
    EXPECT_EQ(areaLayers, 1u);
    EXPECT_EQ(shownLimit, 100.0);
    EXPECT_EQ(area.name, u"square limit set");
    EXPECT_EQ(areaKind, Cube::kAreaLimitLayer);
    ASSERT_EQ(area.rings.size(), 1u);
    EXPECT_EQ(area.rings[0].size(), 4u);
    EXPECT_EQ(area.value, 90.0f);
    EXPECT_TRUE(area.upper);
    // The editor's tree: the ring and its corners as "x; y".
    EXPECT_EQ(ringItems, QStringList{QString::fromUtf16(u"штриховка")});
    ASSERT_EQ(cornerItems.size(), 4);
    // The tree's texts are compared with the stored ring corner by corner, so order and rounding
    // to two decimals are checked together; the exact positions depend on the window's size and
    // are not fixed here.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(cornerItems[k], QString::asprintf("%.2f; %.2f", double(area.rings[0][size_t(k)].x),
                                                    double(area.rings[0][size_t(k)].y)));
    EXPECT_GT(fromAbove.first, 1000);
    // Zero on the hidden side matters as much as the large count on the visible one: it shows that
    // the two sides are not drawn through each other.
    EXPECT_EQ(fromAbove.second, 0);
    EXPECT_EQ(fromBelow.first, 0);
    EXPECT_GT(fromBelow.second, 1000);
    EXPECT_EQ(lowerFromAbove.first, 0);
    EXPECT_GT(lowerFromAbove.second, 1000);
}

// "Площадное ограничение Z" ended by the right double click its tool names:
// the four corners clicked close into the layer's ring; two corners make no
// area and are refused aloud. Margins shown red (30 and 25 of 50 cells) are
// refused as well, before anything runs and with their page in sight.
TEST_F(CubeHost, AnAreaEndedByARightDoubleClickKeepsItsRingAndRedMarginsAreRefused)
{
    TemplateStore templates;
    // Cleared because other tests fill the same list, and this one ends by expecting it to be
    // empty.
    g_recorded.clear();
    CubeWorkspace ws(templates, &RecordingEngine);
    bool pictured = true, bothRed = false;
    size_t layersAfterFour = 0, layersAfterTwo = 0, ringCorners = 0;
    int pageAfterRefusal = -1, pageBefore = -1;
    QString areaText, marginText;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget* w) {
            ASSERT_EQ(ObjectOf<CubeWorkspace>(w), &ws);
            Click(ws.Toggle(1));
            Click(ws.Layers().AreaButton());
            QWidget* scene = Peer(ws.Scene());
            const int wd = scene->width(), ht = scene->height();
            const QPoint corners[] = {{wd * 3 / 8, ht * 5 / 8}, {wd * 5 / 8, ht * 5 / 8}, {wd * 5 / 8, ht * 3 / 8},
                                      {wd * 3 / 8, ht * 3 / 8}};
            for (const QPoint& p : corners)
                QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, p);
            scene->repaint();
            pictured &= Picture(w, "area_open");
            // No left double click comes before this one, so ending the tool has to close the open
            // ring. The point under the right button is not taken as a corner: the ring is
            // expected to have four, not five.
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            layersAfterFour = ws.Layers().Layers().size();
            // The corner count is read only from a single layer with a single ring. Otherwise it
            // stays 0 and the check fails without indexing an empty list.
            if (layersAfterFour == 1)
                if (const auto* area = ws.Layers().Layers()[0].As<Cube::NamedPolyline>(); area && area->rings.size() == 1)
                    ringCorners = area->rings[0].size();
            Click(ws.Layers().AreaButton());
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, corners[0]);
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, corners[1]);
            // Brings up a message, so it is the last action here and the next step answers it.
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2)); // the refusal
        },
        QtTest::AnswerMessageBox(&areaText, nullptr, [&](QWidget* w) { pictured &= Picture(w, "area_refused"); }),
        [&](QWidget* w) {
            ASSERT_EQ(ObjectOf<CubeWorkspace>(w), &ws);
            layersAfterTwo = ws.Layers().Layers().size();
            Click(ws.Toggle(1));
            // The margins are judged against this number of cells, so it is typed before them, and
            // their tab is opened before its fields are used.
            TypeInto(ws.Grid().CellsX(), "50");
            ShowTabOf(ws.Grid().Tabs(), 1);
            // Neither margin is too large alone, but 30 + 25 = 55 is more than the 50 cells there
            // are, which is why both fields are expected to turn red.
            TypeInto(ws.Grid().MarginsPage().Edit(0), "30");
            TypeInto(ws.Grid().MarginsPage().Edit(1), "25");
            bothRed = ws.Grid().MarginsPage().ColumnPair().FirstInvalid() &&
                      ws.Grid().MarginsPage().ColumnPair().SecondInvalid();
            // Taken just before the click on calculate, so the later comparison shows that the
            // refusal did not move the user away from the red fields.
            pageBefore = ws.CurrentPage();
            pictured &= Picture(w, "red_margins");
            Click(ws.CalculateLink());
        },
        QtTest::AnswerMessageBox(&marginText, nullptr, [&](QWidget* w) { pictured &= Picture(w, "margins_refused"); }),
        [&](QWidget* w) {
            ASSERT_EQ(ObjectOf<CubeWorkspace>(w), &ws);
            pageAfterRefusal = ws.CurrentPage();
            pictured &= Picture(w, "after_margins_refused");
            Click(ws.FinishButton());
        },
    }));
    EXPECT_TRUE(ws.RunModal(u"Куб", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(layersAfterFour, 1u);
    EXPECT_EQ(ringCorners, 4u);
    // Still the one layer from the first outline: the refused one neither joins the list nor
    // disturbs what was there.
    EXPECT_EQ(layersAfterTwo, 1u);
    EXPECT_EQ(areaText, QString::fromUtf16(u"Область не добавлена: обведите её не менее чем тремя точками."));
    EXPECT_TRUE(bothRed);
    EXPECT_EQ(marginText, QString::fromUtf16(u"Неверные значения в полях «отступ слева» и «отступ справа»: "
                                             u"вычисление не выполнено."));
    EXPECT_EQ(pageAfterRefusal, pageBefore);
    // The recording engine would have left an entry, so an empty list proves that the refusal came
    // before the engine was called.
    EXPECT_TRUE(g_recorded.empty()) << "nothing was computed";
}

} // namespace
