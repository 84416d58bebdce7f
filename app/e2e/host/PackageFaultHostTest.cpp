// The package-with-faults workspace as a user meets it in the workspace
// host: a grid of 10 x 10 cells, one fault entered by clicks in its 3D view,
// a package of a surface, a stratum, a second surface and a nested package
// with a surface of its own built in the structure editor, each surface with
// a Z-value layer, the second one linked to the first by similarity and
// pinched out onto it inside an area drawn in its dialog's view,
// the calculation in this process with its surface and volume meshes drawn,
// and the computed stratum shown in its dialog, whose "Сохранить" asks for a
// name and writes nothing. Then a failing calculation that is reported and
// leaves the previous results in place. Every step leaves a picture
// tessaro_pfault_<step>.png in the build folder.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCommandLinkButton>
#include <QDialog>
#include <QListView>
#include <QTableView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/e2e/host/HostWatch.h"
#include "app/e2e/host/ScenePlan.h"
#include "e2e/tests/ProgramFixture.h"
#include "engine/spline/EngineExceptions.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "workspaces_extra/faultpanels/ZValueLayerDialog.h"
#include "workspaces_extra/faultscene/FaultTools.h"
#include "workspaces_extra/host/WorkspaceHost.h"
#include "workspaces_extra/packagefaults/PackageFaultWorkspace.h"

// These tests drive a modal workspace through queues of steps. A step is handed a window, casts it
// to the dialog expected there, reads or types, and usually ends with a click that opens or closes
// a window for the next step. The steps run while RunEntry or RunModal blocks, so the queue is
// built first and must follow the order in which windows appear. What the steps see is kept in
// locals captured by reference and checked after the modal call returns. One test opens the
// registered entry and builds its data by clicks; the others fill the tree directly, and two of
// them pass in their own calculation function, which reports back through file-level variables.
[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using PackageFaults::PackageFaultWorkspace;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::TypeInto;
using QtTest::Peer;

// The result is handed back rather than asserted, so steps gather it with &= into one flag and a
// picture that could not be saved does not cut the script short.
bool Picture(QWidget* w, const char* step)
{
    return QtTest::SavePicture(w, std::string("tessaro_pfault_") + step + ".png");
}

using HostWatch::TmpPath;
using ScenePlan::DrawnBounds;
using ScenePlan::ExpectSquare;

// The first row of the window's list clicked, as a user chooses it.
void ClickFirstRow(QWidget* w)
{
    // Other item views, such as trees, are passed over, and of several lists or tables the first
    // one found is taken. The ASSERTs leave only this helper, so the calling step goes on after a
    // failure here.
    QAbstractItemView* view = nullptr;
    for (QAbstractItemView* v : w->findChildren<QAbstractItemView*>())
        if (!view && (qobject_cast<QListView*>(v) || qobject_cast<QTableView*>(v)))
            view = v;
    ASSERT_NE(view, nullptr);
    ASSERT_GT(view->model()->rowCount(), 0);
    // visualRect answers in viewport coordinates, which is why the click goes to the viewport and
    // not to the view itself.
    const QRect r = view->visualRect(view->model()->index(0, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

// The menu's action with this text, chosen with the keyboard.
void Choose(QWidget* popup, const QString& text)
{
    // The cast also checks that the step really got a menu: any other window fails here with its
    // class name in the message.
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_NE(menu, nullptr) << popup->metaObject()->className();
    QAction* pick = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == text)
            pick = a;
    ASSERT_NE(pick, nullptr);
    // Return triggers the menu's active action, so the wanted one has to be made active before the
    // key is sent.
    menu->setActiveAction(pick);
    QTest::keyClick(menu, Qt::Key_Return);
}

QTreeWidget* TreeOf(PackageFaultWorkspace& ws)
{
    // Gives null when the peer is not a QTreeWidget; SelectTop checks for that.
    return qobject_cast<QTreeWidget*>(Peer(ws.Structure().Tree()));
}

// Makes a root member the current item, which decides where the structure editor's buttons insert
// or what they edit. A negative index clears the current item, and so does one past the end, since
// topLevelItem then returns null.
void SelectTop(PackageFaultWorkspace& ws, int index)
{
    QTreeWidget* tree = TreeOf(ws);
    ASSERT_NE(tree, nullptr);
    tree->setCurrentItem(index < 0 ? nullptr : tree->topLevelItem(index));
}

// The scene as drawn now.
QImage ScenePixels(PackageFaultWorkspace& ws)
{
    QWidget* scene = Peer(ws.Scene());
    // Pending events are handled first, so that changes made by earlier clicks are in the widget
    // before it is repainted and grabbed.
    QApplication::processEvents();
    scene->repaint();
    return scene->grab().toImage();
}

// Pixels unlike the top-left corner (the clear colour).
int Drawn(const QImage& image)
{
    int n = 0;
    // The count means something only while nothing is drawn in the top-left corner, because that
    // pixel is taken as the background.
    const QColor clear = image.pixelColor(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) != clear;
    return n;
}

// Pixels that differ between two pictures of one size.
int Changed(const QImage& a, const QImage& b)
{
    // Pictures of different sizes give -1, which fails the lower bounds the tests set on this
    // count instead of passing as a large change.
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixelColor(x, y) != b.pixelColor(x, y);
    return n;
}

// 100 marks of the surface z(x, y) over the grid's box, 7.5 apart.
std::vector<FaultPanels::ZPoint> Marks(const std::function<float(float, float)>& z)
{
    // x grows with the outer loop and y with the inner one. The ids run from 1: the first mark is
    // 1 at (3.75, 3.75), the second 2 at (3.75, 11.25) and the last 100 at (71.25, 71.25).
    std::vector<FaultPanels::ZPoint> points;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            const float x = 3.75f + 7.5f * float(i), y = 3.75f + 7.5f * float(j);
            points.push_back(FaultPanels::ZPoint{int32_t(points.size()) + 1, x, y, z(x, y), 0, 1.0f});
        }
    return points;
}

// A surface dialog given a Z-value layer through its dialog and accepted.
void SurfaceSteps(std::deque<QtTest::Step>& steps, const QString& name, std::vector<FaultPanels::ZPoint> points,
                  size_t* layers, bool* pictured, const char* picture)
{
    // Queues three steps: name the surface and open the layer dialog, fill and accept that dialog,
    // then count the layers and accept the surface. The lambdas copy the name and the points
    // because they run long after this function has returned; layers and pictured are copied as
    // pointers, so what they point to must outlive the script.
    steps.push_back([=](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::PackageSurfaceDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        TypeInto(dialog->NameField(), name);
        Click(dialog->ZLayerButton());
    });
    steps.push_back([=](QWidget* w) {
        auto* dialog = ObjectOf<FaultPanels::ZValueLayerDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // The points are set on the dialog directly; only the accepting is done by a click.
        dialog->SetPoints(points);
        if (picture)
            *pictured &= Picture(w, (std::string(picture) + "_layer").c_str());
        Click(dialog->Accept());
    });
    steps.push_back([=](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::PackageSurfaceDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        *layers += dialog->Layers().size();
        // A null picture skips both pictures of this surface, so a caller that has no use for them
        // passes nullptr.
        if (picture)
            *pictured &= Picture(w, picture);
        Click(dialog->Accept());
    });
}

class PackageFaultHost : public e2e::ProgramFixture {
protected:
    PackageFaultHost() : ProgramFixture("package-faults", 300s) {}
};

TEST_F(PackageFaultHost, APackageWithFaultsIsBuiltFromATreeComputedAndDrawn)
{
    TemplateStore templates;
    // Set by the first step and used by the later ones, so that step has to stay first. The
    // workspace belongs to the entry being run and not to this test, which is why the checks after
    // RunEntry read copied values and never go through ws.
    PackageFaultWorkspace* ws = nullptr;
    QString saveNote, notSavedText;
    bool pictured = true, firstToggleDown = false, stratumSaveEnabled = false, surfaceSwitchOn = false;
    size_t faults = 0, layers = 0, surfaceMeshes = 0, volumeMeshes = 0, stratumTriangles = 0;
    QStringList stratumMenu, insideMenu;
    // Starts at a value no page has, so a step that never ran cannot look like a correct result.
    // The -1 values below serve the same end.
    int shownPage = -1;
    int32_t columns = 0, rows = 0;
    QImage before, volumesShown, bothShown;
    QRect planBox;
    QSize planWindow;
    bool stratumTaken = false;
    // The edited second surface's dialog and links.
    QString previousName, nextName;
    bool floatingDisabled = false, viewPageShown = false, backOnParams = false;
    int pointsSwitchedOff = 0;
    size_t pinchRings = 0;
    std::vector<int32_t> linkKinds;
    // The target and level expected at the end are both 0, so the starting -1 makes the checks
    // fail if the definition holds no single similarity link.
    TSRO::SimilarityLink similarity{-1, -1, 0.0f};
    int32_t pinchTarget = -1, pinchTriangles = 0;
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<PackageFaultWorkspace>(w);
        // An ASSERT in a step returns from that lambda only; the script and the modal loop go on.
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        // "Сохранить" is a command link with its note; the first page is down.
        if (auto* link = qobject_cast<QCommandLinkButton*>(Peer(ws->SaveButton())))
            saveNote = link->description();
        firstToggleDown = ws->Toggle(0).IsChecked();
        // Only the column count is typed. The row count is read back from the grid as well, and
        // the test expects it to be 10 too.
        TypeInto(ws->Grid().ColumnsEdit(), QStringLiteral("10"));
        columns = ws->Grid().MetricRef()->colCount;
        rows = ws->Grid().MetricRef()->rowCount;
        // "Создать": three clicks across the box from above, a right double
        // click ends the tool.
        Click(ws->Networks().CreateButton());
        QWidget* scene = Peer(ws->Scene());
        scene->repaint();
        const int wd = scene->width(), ht = scene->height();
        // The clicks go from near the top, through the centre, to near the bottom. In a scene of
        // 800 x 600 they land on (450, 75), (400, 300) and (350, 525).
        for (const QPoint& p : {QPoint(wd * 9 / 16, ht / 8), QPoint(wd / 2, ht / 2), QPoint(wd * 7 / 16, ht * 7 / 8)}) {
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, p);
            QTest::qWait(300);
        }
        // A left double click on the last point comes before the right one that ends the tool; the
        // whole sequence must still leave exactly one fault.
        QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 7 / 16, ht * 7 / 8));
        QTest::qWait(300);
        QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
        QTest::qWait(100);
        // Read only after the tool has been ended and the wait is over, so that the finished fault
        // is in the list.
        faults = ws->Networks().Items().size();
        pictured &= Picture(w, "fault");
        // An empty tree: the surface goes to the end of the root, no menu.
        SelectTop(*ws, -1);
        Click(ws->Structure().SurfaceButton());
    });
    // The heights are chosen so that the three surfaces do not cross: this one runs from 30.375 at
    // x = 3.75 to 37.125 at x = 71.25, the second is flat at 60, and the inner one lies between
    // 80.1875 and 83.5625.
    SurfaceSteps(steps, QStringLiteral("roof"), Marks([](float x, float) { return 30 + x / 10; }), &layers,
                 &pictured, "surface_dialog");
    steps.push_back([&](QWidget*) {
        // The first member offers a place before it and one after it.
        SelectTop(*ws, 0);
        Click(ws->Structure().StratumButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* menu = qobject_cast<QMenu*>(w);
        ASSERT_NE(menu, nullptr) << w->metaObject()->className();
        // The texts are copied before the choice is made, because choosing closes the menu. The
        // final check compares both the wording and the order.
        for (QAction* a : menu->actions())
            stratumMenu << a->text();
        // "After" puts the stratum at place 1 of the root, between the first surface and the one
        // added next. Later steps rely on that place when they select the stratum.
        Choose(w, QString::fromUtf16(u"Штырить после"));
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::FaultStratumDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        stratumSaveEnabled = Peer(dialog->SaveButton())->isEnabled();
        pictured &= Picture(w, "new_stratum");
        Click(dialog->Accept());
    });
    steps.push_back([&](QWidget*) {
        // A later member that is not a package: straight after it.
        SelectTop(*ws, 1);
        // No menu step follows this click: the next window in the queue is already the surface
        // dialog. The new surface becomes member 2.
        Click(ws->Structure().SurfaceButton());
    });
    SurfaceSteps(steps, QStringLiteral("floor"), Marks([](float, float) { return 60.0f; }), &layers, &pictured,
                 nullptr);
    steps.push_back([&](QWidget*) {
        // With the second surface current, the nested package goes in behind it and becomes member
        // 3. The root is then surface, stratum, surface, package.
        SelectTop(*ws, 2);
        Click(ws->Structure().NestedButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::NestedPackageDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        pictured &= Picture(w, "nested_package");
        Click(dialog->Accept());
    });
    steps.push_back([&](QWidget*) {
        SelectTop(*ws, 3);
        // The current member is a package, so there are two possible places, inside it or after
        // it, and the menu comes up again.
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* menu = qobject_cast<QMenu*>(w);
        ASSERT_NE(menu, nullptr) << w->metaObject()->className();
        for (QAction* a : menu->actions())
            insideMenu << a->text();
        // "Inside" makes the surface a member of the nested package, so the root keeps its four
        // members and the places used later stay valid.
        Choose(w, QString::fromUtf16(u"Штырить внутрь"));
    });
    SurfaceSteps(steps, QStringLiteral("inner"), Marks([](float, float y) { return 80 + y / 20; }), &layers,
                 &pictured, nullptr);
    // The second surface, edited: a similarity link to the first and a
    // pinch-out onto it inside a square drawn in the dialog's view.
    steps.push_back([&](QWidget*) {
        // Place 2 is "floor", the second surface of the root.
        SelectTop(*ws, 2);
        Click(ws->Structure().EditButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::PackageSurfaceDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // The stratum lies directly before this surface, yet the previous name has to be "roof":
        // strata are passed over. The next name has to be empty, although a package with a surface
        // in it follows.
        previousName = qobject_cast<QLineEdit*>(Peer(dialog->PreviousName()))->text();
        nextName = qobject_cast<QLineEdit*>(Peer(dialog->NextName()))->text();
        floatingDisabled = !Peer(dialog->FloatingButton())->isEnabled();
        Click(dialog->SimilarityButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageSurfaceDialogs::SimilarityDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // The first row is expected to be "roof"; the target of 0 found later in the definition
        // confirms it.
        ClickFirstRow(w);
        TypeInto(dialog->WeightEdit(), QStringLiteral("0.5"));
        pictured &= Picture(w, "similarity_dialog");
        Click(dialog->Accept());
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::PackageSurfaceDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // Starts the drawing: the dialog must turn to its view page and its scene must have an
        // area tool, which is then fed directly instead of through mouse clicks.
        Click(dialog->PinchOutButton());
        viewPageShown = dialog->CurrentPage() == 1;
        FaultScenes::AreaDigitisingTool* tool = dialog->Scene().AreaTool();
        ASSERT_NE(tool, nullptr);
        // Five points make a square of side 30, from (20, 20) to (50, 50); the last repeats the
        // first to close the ring.
        for (const QPointF& p : {QPointF(20, 20), QPointF(50, 20), QPointF(50, 50), QPointF(20, 50), QPointF(20, 20)})
            tool->AddPoint(float(p.x()), float(p.y()));
        // The angles are set before the first grab and left alone until the second, so the two
        // pictures differ only by the points switch.
        dialog->Scene().tilt = 60.0f;
        dialog->Scene().turn = 30.0f;
        QWidget* scene = Peer(dialog->Scene());
        scene->repaint();
        const QImage withPoints = scene->grab().toImage();
        pictured &= Picture(w, "surface_view");
        Click(dialog->PointsSwitch());
        scene->repaint();
        pointsSwitchedOff = Changed(withPoints, scene->grab().toImage());
        // The second click turns the points on again, leaving the view as it was before the
        // measurement.
        Click(dialog->PointsSwitch());
        // Ending the tool opens the pinch-out dialog.
        QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(scene->width() / 2, scene->height() / 2));
        QTest::qWait(100);
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageSurfaceDialogs::PinchOutDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // Taken before the dialog is accepted: the one ring drawn in the view must have reached
        // it.
        pinchRings = dialog->Rings().size();
        ClickFirstRow(w);
        pictured &= Picture(w, "pinchout_dialog");
        Click(dialog->Accept());
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::PackageSurfaceDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // Once the pinch-out has been accepted, the surface dialog must be back on its first page
        // without a click on anything else.
        backOnParams = dialog->CurrentPage() == 0;
        // The kinds are kept in list order, and the check expects the order of adding: values,
        // similarity, pinch-out.
        for (const PackageFaults::SurfaceLayer& l : dialog->Layers())
            linkKinds.push_back(l.kind);
        pictured &= Picture(w, "surface_links");
        Click(dialog->Accept());
    });
    steps.push_back([&](QWidget* w) {
        // What the calculation will be handed.
        const TSRO::TsroSurfacePart base =
            PackageFaults::WholeGridBase(ws->Grid().MetricRef(), PackageFaults::BuiltNetworks(ws->Networks()));
        const auto d = PackageFaults::BuildPackageDefinition(base, ws->Structure().Root(), {});
        // Member 2 is the edited surface. If the tree came out differently, nothing is read and
        // the starting values make the checks below fail.
        if (d->MemberCount() > 2 && d->KindAt(2) == TSRO::kPackageSurface) {
            const TSRO::TsroPackageSurface& s = d->SurfaceAt(2);
            if (s.similarities.count == 1)
                similarity = s.similarities.items[0];
            if (s.pinchOuts.count == 1) {
                pinchTarget = s.pinchOuts.items[0].target;
                pinchTriangles = s.pinchOuts.items[0].triangles.count;
            }
        }
        QTreeWidget* tree = TreeOf(*ws);
        tree->expandAll();
        pictured &= Picture(w, "tree");
        // Leaves the first page for the second. The test comes back with Toggle(0) before it uses
        // the structure editor again.
        Click(ws->Toggle(1));
        // The grid alone from straight above: the fault and the points off.
        ws->Scene().tilt = 0.0f;
        ws->Scene().turn = 0.0f;
        // These switches are flipped, not set: the same two clicks after the picture bring the
        // fault and the points back.
        Click(ws->ViewPage().Switch(1));
        Click(ws->ViewPage().Switch(4));
        const QImage plan = ScenePixels(*ws);
        // With only the grid drawn and no tilt or turn, the bounds of the drawn pixels are the
        // outline of the 10 x 10 cells, which ExpectSquare checks against the window's size at the
        // end.
        planBox = DrawnBounds(plan);
        planWindow = plan.size();
        pictured &= Picture(w, "plan");
        Click(ws->ViewPage().Switch(1));
        Click(ws->ViewPage().Switch(4));
        // The same tilt and turn are set again before the pictures of the results, so that pixel
        // counts before and after the calculation compare one view.
        ws->Scene().tilt = 60.0f;
        ws->Scene().turn = 30.0f;
        before = ScenePixels(*ws);
        Click(ws->CalculateLink());
    });
    // This step takes the calculation's own window. Without it the next step would be handed that
    // window and would read the results too early.
    steps.push_back([&](QWidget* w) { pictured &= Picture(w, "calculation"); });
    steps.push_back([&](QWidget* w) {
        shownPage = ws->CurrentPage();
        surfaceMeshes = ws->Meshes().surfaces.size();
        volumeMeshes = ws->Meshes().volumes.size();
        surfaceSwitchOn = ws->ViewPage().Switch(2).State();
        // The size is tested before member 1, the stratum, is touched; a shorter tree leaves
        // stratumTaken false instead of reading past the end.
        const auto* stratum = ws->Structure().Root().members.size() > 1
                                  ? PackageFaults::StratumOf(ws->Structure().Root().members[1])
                                  : nullptr;
        stratumTaken = stratum && stratum->computed;
        ws->Scene().tilt = 60.0f;
        ws->Scene().turn = 30.0f;
        // Taken while the surfaces are still switched on. The click below hides them, so the next
        // picture shows the strata without them.
        bothShown = ScenePixels(*ws);
        pictured &= Picture(w, "result_surfaces");
        Click(ws->ViewPage().Switch(2));
        volumesShown = ScenePixels(*ws);
        pictured &= Picture(w, "result_strata");
        // The stratum dialog shows what was computed.
        Click(ws->Toggle(0));
        SelectTop(*ws, 1);
        Click(ws->Structure().EditButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::FaultStratumDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        stratumSaveEnabled = Peer(dialog->SaveButton())->isEnabled();
        stratumTriangles = dialog->Triangles().size();
        // Turns the dialog to its view before the scene is posed, repainted and pictured.
        Click(dialog->ViewToggle());
        dialog->Scene().tilt = 60.0f;
        dialog->Scene().turn = 30.0f;
        Peer(dialog->Scene())->repaint();
        pictured &= Picture(w, "stratum_view");
        // Saving brings up two more windows, the file dialog and then the message box; after those
        // the queue expects this same dialog again.
        Click(dialog->SaveButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* files = qobject_cast<QDialog*>(w);
        ASSERT_NE(files, nullptr) << w->metaObject()->className();
        QtTest::ChooseFile(w, QString::fromStdString(TmpPath("pfault_stratum.boundf3d")));
    });
    // The name is not kept without a word: the box says nothing is written.
    steps.push_back(QtTest::AnswerMessageBox(&notSavedText, nullptr,
                                             [&](QWidget* w) { pictured &= Picture(w, "stratum_not_saved"); }));
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::FaultStratumDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // Closes the stratum dialog, so that the next step can finish the workspace itself.
        Click(dialog->Accept());
    });
    steps.push_back([&](QWidget*) { Click(ws->FinishButton()); });
    HostWatch::Watch watch;
    // The script must exist before RunEntry is called, because that call returns only after the
    // workspace has been closed by the last step.
    QtTest::Script script(watch.Steps(std::move(steps)));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("package-faults");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    // Without this check a queue that stopped halfway could show up only through whichever values
    // it had not filled in.
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(saveNote, QStringLiteral("посчитали и хватит"));
    EXPECT_TRUE(firstToggleDown);
    EXPECT_EQ(columns, 10);
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(faults, 1u);
    // One Z-value layer for each of "roof", "floor" and "inner", counted as their dialogs were
    // accepted and before the links were added.
    EXPECT_EQ(layers, 3u);
    EXPECT_EQ(stratumMenu, (QStringList{QString::fromUtf16(u"Штырить перед"), QString::fromUtf16(u"Штырить после")}));
    EXPECT_EQ(insideMenu, (QStringList{QString::fromUtf16(u"Штырить внутрь"), QString::fromUtf16(u"Штырить после")}));
    EXPECT_EQ(previousName, QStringLiteral("roof"));
    EXPECT_EQ(nextName, QString());
    EXPECT_TRUE(floatingDisabled);
    EXPECT_TRUE(viewPageShown);
    // The view shows the surface's 100 points: "Точки" takes them away.
    EXPECT_GE(pointsSwitchedOff, 50);
    EXPECT_EQ(pinchRings, 1u);
    EXPECT_TRUE(backOnParams);
    EXPECT_EQ(linkKinds, (std::vector<int32_t>{PackageFaults::kValueLayer, PackageFaults::kSimilarityLayer,
                                               PackageFaults::kPinchOutLayer}));
    // Target 0 is "roof", the first member of the root; the pinch-out below has to name the same
    // one.
    EXPECT_EQ(similarity.level, 0);
    EXPECT_EQ(similarity.target, 0);
    EXPECT_EQ(similarity.weight, 0.5f);
    EXPECT_EQ(pinchTarget, 0);
    EXPECT_GT(pinchTriangles, 0);
    EXPECT_EQ(shownPage, 1);
    // Three surfaces, the nested one included, but one volume, since only one stratum was put into
    // the tree.
    EXPECT_EQ(surfaceMeshes, 3u);
    EXPECT_EQ(volumeMeshes, 1u);
    EXPECT_TRUE(surfaceSwitchOn) << "the computed surfaces are shown";
    ExpectSquare(planBox, planWindow);
    EXPECT_TRUE(stratumTaken);
    EXPECT_TRUE(stratumSaveEnabled);
    EXPECT_GT(stratumTriangles, 100u);
    // The strata fill much of the view; the surfaces, shown as the
    // calculation ends, change it and go when switched off.
    EXPECT_GT(Drawn(volumesShown), Drawn(before) + 2000);
    EXPECT_GT(Changed(volumesShown, bothShown), 500);
    // The name asked for is not written.
    EXPECT_FALSE(std::filesystem::exists(TmpPath("pfault_stratum.boundf3d")));
    EXPECT_EQ(notSavedText, QString::fromUtf16(PackageFaults::kStratumNotSaved));
}

// The real calculation once, then a failure.
int g_runs = 0;
// The counter is read before it is raised: 0 on the first run, which calculates, and 1 on the
// second, which throws. The throw comes before field and meshes are touched, so the failing run
// hands over no partial results.
void SecondRunFails(const TSRO::TsroPackage& d, StageProgress& progress, KVS::Owned<TSRO::TsroPackageField>& field,
                    PackageFaults::PackageMeshes& meshes)
{
    if (g_runs++ > 0)
        throw KVS::ERange();
    PackageFaults::RunPackageFaults(d, progress, field, meshes);
}

TEST_F(PackageFaultHost, AFailedCalculationIsReportedAndThePreviousResultsStay)
{
    using namespace PackageFaults;
    // The counter is file-level because the workspace is given a plain function. It is reset so
    // that the first calculation also succeeds when the test is repeated in one process.
    g_runs = 0;
    PackageFaultWorkspace ws(&SecondRunFails);
    NestedPackage& root = ws.Structure().Root();
    // Builds the tree without dialogs: a flat surface at 30, the stratum, a flat surface at 60.
    // The stratum is added in the first round only, which puts it at place 1, between the two.
    for (float z : {30.0f, 60.0f}) {
        ZValueLayer layer;
        // 100 points in steps of 10 from 5 to 95 both ways, all at the height z.
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j)
                layer.points.push_back(FaultPanels::ZPoint{0, 5.0f + 10 * i, 5.0f + 10 * j, z, 0, 1.0f});
        PackageSurface s;
        s.name = u"s";
        s.layers.push_back(MakeZLayer(std::move(layer)));
        root.members.push_back(PackageItem::Of(std::move(s)));
        if (z == 30.0f)
            root.members.push_back(MakeStratum(u"between"));
    }
    QString text, caption;
    bool pictured = true, stillOpen = false;
    size_t firstSurfaces = 0, afterSurfaces = 0;
    // Addresses are kept rather than contents: an equal address after the failure shows that the
    // workspace still holds the same objects and has not rebuilt them.
    const void* firstMesh = nullptr;
    const void* afterMesh = nullptr;
    const void* firstStratum = nullptr;
    const void* afterStratum = nullptr;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) {
            TypeInto(ws.Grid().ColumnsEdit(), QStringLiteral("10"));
            Click(ws.CalculateLink());
        },
        [&](QWidget*) {},
        [&](QWidget*) {
            // The empty step before this one takes the first run's calculation window, so these
            // lines see the finished results.
            firstSurfaces = ws.Meshes().surfaces.size();
            // With no surfaces the address stays null and the final check fails, instead of the
            // first element of an empty list being read.
            firstMesh = firstSurfaces ? ws.Meshes().surfaces[0].get() : nullptr;
            firstStratum = StratumOf(root.members[1])->computed.get();
            Click(ws.CalculateLink());
        },
        [&](QWidget* w) { pictured &= Picture(w, "failing_calculation"); },
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "failure"); }),
        [&](QWidget* w) {
            // The window that follows the message box must be the same workspace; a closed or
            // replaced one would not compare equal.
            stillOpen = ObjectOf<PackageFaultWorkspace>(w) == &ws;
            afterSurfaces = ws.Meshes().surfaces.size();
            afterMesh = afterSurfaces ? ws.Meshes().surfaces[0].get() : nullptr;
            afterStratum = StratumOf(root.members[1])->computed.get();
            pictured &= Picture(w, "after_failure");
            // The failure must leave the workspace usable: it can still be finished normally, and
            // RunModal must return true.
            Click(ws.FinishButton());
        },
    }, true));
    EXPECT_TRUE(ws.RunModal(u"Пакет с разломами", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    // Two calls show that the second press really reached the calculation, so the message does not
    // come from an earlier refusal.
    EXPECT_EQ(g_runs, 2);
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(firstSurfaces, 2u);
    EXPECT_EQ(afterSurfaces, 2u);
    EXPECT_NE(firstMesh, nullptr);
    EXPECT_EQ(afterMesh, firstMesh);
    EXPECT_NE(firstStratum, nullptr);
    EXPECT_EQ(afterStratum, firstStratum);
}

// The real calculation, started once the user has pressed "Прервать": the
// press reaches the calculation through the dialog's progress item.
bool g_abortHeard = false, g_engineAborted = false;
void RunAfterAbort(const TSRO::TsroPackage& d, StageProgress& progress, KVS::Owned<TSRO::TsroPackageField>& field,
                   PackageFaults::PackageMeshes& meshes)
{
    // Waits for the user's press, not for a time: the bound only keeps a
    // broken dialog from hanging the run.
    for (int i = 0; i < 6000 && !g_abortHeard; ++i) {
        // Report returning true is how the press is heard. The loop asks every 10 ms for at most
        // 6000 rounds, about 60 seconds, and after that calculates anyway with the flag still
        // false, which the test then catches.
        g_abortHeard = progress.Report(0.0);
        if (!g_abortHeard)
            std::this_thread::sleep_for(10ms);
    }
    try {
        // Called even after the press was heard, so it is the real calculation that has to notice
        // the stop and throw.
        PackageFaults::RunPackageFaults(d, progress, field, meshes);
    } catch (const GTSR::Exeptions::EAborted&) {
        g_engineAborted = true;
        // The exception is only noted here. Rethrowing it unchanged lets the workspace tell an
        // abort from a failure.
        throw;
    }
}

// "Прервать" and the calculation window's close box alike: the calculation
// stops and no failure is reported.
TEST_F(PackageFaultHost, AbortStopsTheCalculationAndKeepsTheWorkspace)
{
    using namespace PackageFaults;
    // Both ways of stopping go through the same script; only the second step differs.
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Прервать");
        // Reset for each round: with g_abortHeard left true, the second round would not wait for
        // its own press.
        g_abortHeard = g_engineAborted = false;
        PackageFaultWorkspace ws(&RunAfterAbort);
        NestedPackage& root = ws.Structure().Root();
        for (float z : {30.0f, 60.0f}) {
            ZValueLayer layer;
            for (int i = 0; i < 10; ++i)
                for (int j = 0; j < 10; ++j)
                    layer.points.push_back(FaultPanels::ZPoint{0, 5.0f + 10 * i, 5.0f + 10 * j, z, 0, 1.0f});
            PackageSurface s;
            s.name = u"s";
            s.layers.push_back(MakeZLayer(std::move(layer)));
            root.members.push_back(PackageItem::Of(std::move(s)));
            if (z == 30.0f)
                root.members.push_back(MakeStratum(u"between"));
        }
        bool pictured = true, pressed = false, stillOpen = false, noMeshes = false, noStratum = false;
        HostWatch::Watch watch;
        QtTest::Script script(watch.Steps({
            [&](QWidget*) {
                TypeInto(ws.Grid().ColumnsEdit(), QStringLiteral("10"));
                Click(ws.CalculateLink());
            },
            [&](QWidget* w) {
                // The picture comes before the press, while the window is still there to be drawn.
                pictured &= Picture(w, "abort");
                if (closeBox) {
                    // close() returns false when a window ignores the close event, so its result
                    // is dropped. Whether the request arrived is judged by g_abortHeard.
                    pressed = w->close() || true;
                    return;
                }
                // The button is found by its text; if no button carries it, pressed stays false
                // and the test fails.
                for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                    if (b->text() == QString::fromUtf16(u"Прервать")) {
                        b->click();
                        pressed = true;
                    }
            },
            [&](QWidget* w) {
                // No failure is reported for a stop the user asked for.
                stillOpen = ObjectOf<PackageFaultWorkspace>(w) == &ws;
                // The workspace had no results before this run, so empty lists mean that the
                // stopped calculation left nothing half done behind.
                noMeshes = ws.Meshes().surfaces.empty() && ws.Meshes().volumes.empty();
                noStratum = StratumOf(root.members[1])->computed == nullptr;
                Click(ws.FinishButton());
            },
        }));
        EXPECT_TRUE(ws.RunModal(u"Пакет с разломами", nullptr));
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(pictured);
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(g_abortHeard);
        EXPECT_TRUE(g_engineAborted);
        EXPECT_TRUE(stillOpen);
        EXPECT_TRUE(noMeshes);
        EXPECT_TRUE(noStratum);
    }
}

// The surface dialog's "Удалить": the mark goes to the row that took the
// marked row's place; a row the list shows but the layers lack is ERange.
TEST_F(PackageFaultHost, DeletingLayersOfASurfaceMarksTheRowTakingTheirPlace)
{
    using namespace PackageFaults;
    PackageFaultWorkspace ws;
    PackageSurface s;
    s.name = u"s";
    // Five layers with names of one letter and a single point each, so the list's content can be
    // compared as a short string such as "ABCDE".
    for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E"}) {
        ZValueLayer layer;
        layer.name = name;
        layer.points.push_back(FaultPanels::ZPoint{1, 5.0f, 5.0f, 30.0f, 0, 1.0f});
        s.layers.push_back(MakeZLayer(std::move(layer)));
    }
    ws.Structure().Root().members.push_back(PackageItem::Of(std::move(s)));
    auto rowsOf = [](KVW::ListView& list) {
        QString rows;
        auto* view = qobject_cast<QAbstractItemView*>(Peer(list));
        // The null test on the view sits in the loop condition: a peer of another kind gives an
        // empty string, which no check accepts.
        for (int r = 0; view && r < view->model()->rowCount(); ++r)
            rows += view->model()->data(view->model()->index(r, 0)).toString().left(1); // "A (1)": name, points
        return rows;
    };
    auto select = [](KVW::ListView& list, std::initializer_list<int32_t> rows, int32_t mark) {
        // State 0 under the mask for selected and focused, sent to item -1, clears both on all
        // rows, so nothing is left from the previous selection.
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        list.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
        // The mask still includes the focus bit while the state does not, so the rows are selected
        // without being focused.
        item.state = LVIS_SELECTED;
        for (int32_t r : rows)
            list.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&item));
        // The selection mark is kept apart from the selected state and does not follow it, so it
        // is set by its own message.
        list.Send(LVM_SETSELECTIONMARK, 0, mark);
    };
    QString afterFirst, afterSecond;
    // LVM_GETSELECTIONMARK answers -1 when there is no mark, so -2 stands for a step that never
    // got this far.
    int32_t markAfterFirst = -2, markAfterSecond = -2;
    QString failure;
    bool stayed = false, pictured = true;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) {
            SelectTop(ws, 0);
            Click(ws.Structure().EditButton());
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<PackageSurfaceDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            KVW::ListView& list = dialog->List();
            // From A B C D E, row 1 is B. Removing it leaves A C D E with the mark still on row 1.
            select(list, {1}, 1);
            Click(dialog->DeleteButton());
            afterFirst = rowsOf(list);
            markAfterFirst = static_cast<int32_t>(list.Send(LVM_GETSELECTIONMARK));
            // Rows 1 and 3 of A C D E are C and E, leaving A D. The mark on row 3 moves up by the
            // one row removed above it to 2, which is past the end of two rows, and so ends on row
            // 1.
            select(list, {1, 3}, 3);
            Click(dialog->DeleteButton());
            afterSecond = rowsOf(list);
            markAfterSecond = static_cast<int32_t>(list.Send(LVM_GETSELECTIONMARK));
            pictured &= Picture(w, "surface_deleted");
            // A layer gone behind the list's back: its row is no row to pass
            // over, and the failure is shown over the dialog, which stays.
            dialog->Layers().pop_back();
            select(list, {1}, 1);
            Click(dialog->DeleteButton()); // the failure's step runs meanwhile
            // Click returns only after the message box has been answered, so this tells whether
            // the dialog outlived the failure.
            stayed = w->isVisible();
            Click(dialog->Cancel());
        },
        QtTest::AnswerMessageBox(&failure),
        [&](QWidget*) { Click(ws.FinishButton()); },
    }));
    EXPECT_TRUE(ws.RunModal(u"Пакет с разломами", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(afterFirst, QStringLiteral("ACDE"));
    EXPECT_EQ(markAfterFirst, 1); // C, which took B's place
    EXPECT_EQ(afterSecond, QStringLiteral("AD"));
    EXPECT_EQ(markAfterSecond, 1); // E went last: the new last row
    EXPECT_TRUE(stayed);
    // The expected text is built from the code of ERange itself, so the test pins the kind of
    // error and not a number written by hand.
    EXPECT_EQ(failure, QString::asprintf("Действие не выполнено: ошибка 0x%08X.", uint32_t(KVS::ERange().code)));
}

} // namespace
