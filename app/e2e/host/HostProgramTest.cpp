// The workspace host as a user meets it: the fracture workspace opened by
// name, an inclined fault entered by clicks in its 3D view, the calculation
// in this process with its results drawn; a failing calculation that is
// reported and leaves the workspace as it was; and a name the host does not
// have yet. Every step leaves a picture tessaro_host_<step>.png in the build
// folder.
#include <QAbstractButton>
#include <QApplication>
#include <QCommandLinkButton>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QTableView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>

#include "app/e2e/host/HostWatch.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "workspaces_extra/fracture/FractureWorkspace.h"
#include "workspaces_extra/box3d/InclinedFaultDialog.h"
#include "workspaces_extra/host/WorkspaceHost.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using Fracture::FractureWorkspace;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

bool Picture(QWidget* w, const char* step) { return QtTest::SavePicture(w, std::string("tessaro_host_") + step + ".png"); }

// Lit pixels of the scene as drawn now.
int LitPixels(FractureWorkspace& ws)
{
    QWidget* scene = Peer(ws.Scene());
    QApplication::processEvents();
    scene->repaint();
    const QImage image = scene->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() > 40 || c.green() > 40 || c.blue() > 40;
        }
    return n;
}

class WorkspaceHost_ : public e2e::ProgramFixture {
protected:
    WorkspaceHost_() : ProgramFixture("host", 240s) {}
};

TEST_F(WorkspaceHost_, AFaultPickedByClicksIsComputedAndItsFaultSpaceDrawn)
{
    TemplateStore templates;
    FractureWorkspace* ws = nullptr;
    QString saveNote;
    bool pictured = true, firstToggleDown = false, pickRan = false;
    size_t faultsAfterPick = 0, panelsAfterPick = 0, segmentsEntered = 0;
    int32_t gridRows = 0, topRows = 0;
    size_t traces = 0;
    int litBefore = 0, litAfter = 0, bars = 0, shownPage = -1;
    std::u16string faultName;
    QString abortCaption;
    QSize opened;
    bool spaceShown = false;
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) {
            ws = ObjectOf<FractureWorkspace>(w);
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            opened = w->size();
            pictured &= Picture(w, "fracture");
            // "Сохранить" is a command link with its note; the first page is down.
            if (auto* link = qobject_cast<QCommandLinkButton*>(Peer(ws->SaveButton())))
                saveNote = link->description();
            firstToggleDown = ws->Toggle(0).IsChecked();
            // "Создать" shows the view with the point pick tool running.
            Click(ws->FaultsGroup().CreateButton());
            pickRan = ws->Scene().PickRunning();
            QWidget* scene = Peer(ws->Scene());
            scene->repaint();
            const int wd = scene->width(), ht = scene->height();
            // Three quick clicks along a line across the box, the third a
            // double click that starts the next polyline; a right double
            // click ends the tool.
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 3 / 8, ht * 3 / 8));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            // A double click as the system delivers it: down, up, the
            // double click, up.
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 5 / 8, ht * 5 / 8));
            QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 5 / 8, ht * 5 / 8));
            if (ws->Scene().Tool())
                for (const auto& line : ws->Scene().Tool()->Polylines())
                    segmentsEntered += line.size();
            scene->repaint();
            pictured &= Picture(w, "fracture_picking");
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            faultsAfterPick = ws->FaultsGroup().Faults().size();
            if (faultsAfterPick == 1) {
                panelsAfterPick = ws->FaultsGroup().Faults()[0].panels.size();
                faultName = ws->FaultsGroup().Faults()[0].name;
            }
            pictured &= Picture(w, "fracture_fault");
            Click(ws->Toggle(1));
            Click(ws->ScenePage().SourceFaultsBox());
            // Seen from aside, where the walls of the fault show.
            ws->Scene().Camera().tilt = 60.0f;
            ws->Scene().Camera().turn = 30.0f;
            litBefore = LitPixels(*ws);
            pictured &= Picture(w, "fracture_walls");
            Click(ws->CalculateLink());
        },
        [&](QWidget* w) {
            bars = int(w->findChildren<QProgressBar*>().size());
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                abortCaption += b->text();
            pictured &= Picture(w, "fracture_calculation");
        },
        [&](QWidget* w) {
            shownPage = ws->CurrentPage();
            gridRows = ws->Results().bottom.rows;
            topRows = ws->Results().top.rows;
            traces = ws->Results().traces.size();
            // What was computed is on view as the calculation ends.
            spaceShown = Peer(ws->ScenePage().FaultSpaceBox())->property("checked").toBool() &&
                         ws->ScenePage().FaultSpaceBox().State();
            litAfter = LitPixels(*ws);
            pictured &= Picture(w, "fracture_result");
            Click(ws->FinishButton());
        },
    };
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps(std::move(steps)));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("fracture");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(saveNote, QStringLiteral("посчитали и хватит"));
    EXPECT_TRUE(firstToggleDown);
    EXPECT_TRUE(pickRan);
    EXPECT_EQ(segmentsEntered, 3u);
    ASSERT_EQ(faultsAfterPick, 1u);
    EXPECT_EQ(panelsAfterPick, 2u);
    EXPECT_EQ(faultName, u"Fracture 3D Network");
    EXPECT_EQ(bars, 1);
    EXPECT_TRUE(abortCaption.contains(QString::fromUtf16(u"Прервать")));
    EXPECT_EQ(shownPage, 1);
    // The result slots: both grids of the fault space and one fault's traces.
    EXPECT_EQ(gridRows, 25 * Box3D::kGridRefinement + 1);
    EXPECT_EQ(topRows, gridRows);
    EXPECT_EQ(traces, 1u);
    EXPECT_TRUE(spaceShown) << "the fault space is shown without ticking its box";
    EXPECT_GT(litAfter, litBefore);
    // The window opens large enough for its scene and fault list.
    EXPECT_GE(opened.width(), FractureWorkspace::kOpeningWidth) << opened.width();
    EXPECT_GE(opened.height(), FractureWorkspace::kOpeningHeight) << opened.height();
}

// The workspace with an engine that fails as the fit does for a box it
// refuses.
void FailingEngine(const Fracture::FractureJobInput&, StageProgress&, Fracture::FractureResults&)
{
    throw KVS::ERange();
}

TEST_F(WorkspaceHost_, AFailedCalculationIsReportedAndTheWorkspaceKeepsWhatItHad)
{
    FractureWorkspace ws(&FailingEngine);
    ws.FaultsGroup().AddFault(Box3D::MakeFault(u"f", {Box3D::FaultQuad{{10, 10}, {10, 10}, {90, 90}, {90, 90}}}, true));
    QString text, caption, weightShown;
    bool pictured = true, stillOpen = false, resultsEmpty = false, weightEnabled = true;
    size_t faults = 0;
    std::u16string editedName;
    float editedWeight = -1.0f;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) {
            // The fault's dialog, by a double click on its row.
            auto* view = qobject_cast<QTableView*>(Peer(ws.FaultsGroup().List()));
            ASSERT_NE(view, nullptr);
            const QRect r = view->visualRect(view->model()->index(0, 0));
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<Box3D::InclinedFaultDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            auto* name = qobject_cast<QLineEdit*>(Peer(dialog->NameEdit()));
            ASSERT_NE(name, nullptr);
            name->setFocus();
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("north"));
            Click(dialog->RuptureBox());
            weightShown = qobject_cast<QLineEdit*>(Peer(dialog->WeightEdit()))->text();
            weightEnabled = Peer(dialog->WeightEdit())->isEnabled();
            pictured &= Picture(w, "fracture_fault_dialog");
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == QString::fromUtf16(u"Принять")) {
                    b->click();
                    break;
                }
        },
        [&](QWidget*) {
            editedName = ws.FaultsGroup().Faults()[0].name;
            editedWeight = ws.FaultsGroup().Faults()[0].weight;
            Click(ws.CalculateLink());
        },
        [&](QWidget* w) { pictured &= Picture(w, "fracture_failing_calculation"); },
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "fracture_failure"); }),
        [&](QWidget* w) {
            stillOpen = ObjectOf<FractureWorkspace>(w) == &ws;
            resultsEmpty = ws.Results().Empty();
            faults = ws.FaultsGroup().Faults().size();
            pictured &= Picture(w, "fracture_after_failure");
            Click(ws.FinishButton());
        },
    }, true));
    EXPECT_TRUE(ws.RunModal(u"Сеть наклонных разломов", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(resultsEmpty);
    EXPECT_EQ(faults, 1u);
    EXPECT_EQ(editedName, u"north");
    EXPECT_EQ(editedWeight, 0.0f);
    EXPECT_EQ(weightShown.toDouble(), 0.0);
    EXPECT_FALSE(weightEnabled);
}

// The scene's other two tools, started on the fracture workspace's view: a
// triangle drawn with the polygon tool from above, then a grid laid with the
// drag tool by an origin, a direction to the right and a far corner above.
TEST_F(WorkspaceHost_, APolygonAndADragPickInTheSceneHandOverWhatWasDrawn)
{
    FractureWorkspace ws;
    Box3D::PolygonSegments polygon;
    bool polygonDelivered = false, dragDelivered = false, pictured = true, endedPolygon = false, endedDrag = false;
    int32_t across = 0, along = 0;
    double frame[4] = {-1, -1, -1, -1};
    int wd = 0, ht = 0;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget* w) {
            Click(ws.Toggle(1));
            QWidget* scene = Peer(ws.Scene());
            scene->repaint();
            wd = scene->width();
            ht = scene->height();
            // The box's 0..100 seen from above: a square of half the view's
            // shorter side around its centre.
            const auto at = [&](double x, double y) {
                const double side = std::min(wd, ht) / 2.0;
                return QPoint(int(wd / 2.0 + (x - 50) / 100 * side), int(ht / 2.0 - (y - 50) / 100 * side));
            };
            ws.Scene().StartPolygonPick([&](const Box3D::PolygonSegments& s) {
                polygon = s;
                polygonDelivered = true;
            });
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(25, 25));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(75, 25));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(50, 75));
            QTest::mouseMove(scene, at(25, 50));
            pictured &= Picture(w, "fracture_polygon_open");
            // A double click as the system delivers it: down, up, the double
            // click, up.
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(25, 50));
            QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, at(25, 50));
            // Closed: a right click takes nothing back.
            QTest::mouseClick(scene, Qt::RightButton, Qt::NoModifier, at(50, 50));
            scene->repaint();
            pictured &= Picture(w, "fracture_polygon");
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, at(50, 50));
            endedPolygon = !ws.Scene().PickRunning();

            ws.Scene().StartDragPick([&](int32_t a, int32_t b, const double (&f)[4]) {
                across = a;
                along = b;
                std::copy(f, f + 4, frame);
                dragDelivered = true;
            });
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(25, 25));
            QTest::mouseMove(scene, at(50, 25));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(75, 25));
            QTest::mouseMove(scene, at(75, 50));
            QTest::mouseMove(scene, at(75, 75));
            scene->repaint();
            pictured &= Picture(w, "fracture_drag");
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at(75, 75));
            endedDrag = !ws.Scene().PickRunning();
            Click(ws.FinishButton());
        },
    }));
    EXPECT_TRUE(ws.RunModal(u"Сеть наклонных разломов", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(endedPolygon);
    ASSERT_TRUE(polygonDelivered);
    // The clicks were made at quarters of the extent, the box kept square in
    // a view of another shape. The double click's own press is the last
    // corner, which the double click joins to the first.
    EXPECT_NE(wd, ht);
    ASSERT_EQ(polygon.size(), 4u);
    EXPECT_TRUE(Box3D::PolygonChainClosed(polygon));
    const float corners[4][2] = {{25, 25}, {75, 25}, {50, 75}, {25, 50}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(polygon[i].x0, corners[i][0], 1.0) << i;
        EXPECT_NEAR(polygon[i].y0, corners[i][1], 1.0) << i;
    }
    EXPECT_EQ(polygon[3].x1, polygon[0].x0);
    EXPECT_TRUE(endedDrag);
    ASSERT_TRUE(dragDelivered);
    // 50 units each way over cells of 4: 12.5, so 13 cells, the x axis along
    // the direction to the right.
    EXPECT_EQ(along, 13);
    EXPECT_EQ(across, 13);
    EXPECT_DOUBLE_EQ(frame[0], 4.0);
    EXPECT_EQ(frame[1], 0.0);
    EXPECT_NEAR(frame[2], 25.0, 1.0);
    EXPECT_NEAR(frame[3], 25.0, 1.0);
}

// The host run as a program, its standard error read back.
int RunHost(const char* name, std::string& err)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1000;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        execl(TESSARO_HOST_PATH, TESSARO_HOST_PATH, name, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipefd[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0)
        err.append(buffer, size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

TEST(WorkspaceHostNames, AnUnknownNameListsTheNamesAndExitsWithTwo)
{
    for (const char* name : {"no-such-workspace", "Cube", "package"}) {
        std::string err;
        EXPECT_EQ(RunHost(name, err), 2) << name;
        EXPECT_NE(err.find(std::string(name) + ": no such workspace"), std::string::npos) << err;
        for (const char* known : {"fracture", "cube", "package3d", "surface-faults", "package-faults", "random",
                                  "projgrid", "clipdemo"})
            EXPECT_NE(err.find(std::string("  ") + known + "\n"), std::string::npos) << name << ": " << known << "\n"
                                                                                       << err;
        // Every workspace is built: none is offered as a name to come.
        EXPECT_EQ(err.find("not built yet"), std::string::npos) << err;
    }
}

} // namespace
