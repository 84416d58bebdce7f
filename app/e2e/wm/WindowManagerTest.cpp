// Windows as a window manager frames, places, maximises and exposes them:
// the test starts openbox on its virtual screen (and is skipped, saying so,
// where openbox is not installed), then looks at the screen itself, not at
// fresh paints of the widgets:
//  - the 2D workspace's 3D scene stays drawn around and behind the display
//    settings dialog, where the manager placed it and after it is moved;
//  - the clipping demonstration's canvas takes the room of a window the
//    manager maximises, and is drawn over it.
// The screens are tessaro_wm_<step>.png in the build folder.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "app/e2e/host/HostWatch.h"
#include "app/start/StartScreen.h"
#include "e2e/tests/ChildProcesses.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/display/SurfaceDisplayDialog.h"
#include "workspaces/field2d/Field2DCalcDialogs.h"
#include "workspaces/field2d/Field2DWorkspace.h"
#include "workspaces_extra/clipdemo/ClipDemoWindow.h"
#include "workspaces_extra/host/WorkspaceHost.h"
#include "ui/ProgramIcons.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

constexpr const char* kWindowManager = "/usr/bin/openbox";

// The whole screen as it is shown now, window manager's frames included.
QImage Screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

bool SaveScreen(const QImage& screen, const std::string& step)
{
    return screen.save(QString::fromStdString(QtTest::PicturePath("tessaro_wm_" + step + ".png")));
}

QRect OnScreen(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Pixels of `area` whose colour is clearly not grey: the relief's yellows
// and browns, never the black clear colour of the scene.
int ColouredPixels(const QImage& image, const QRegion& area)
{
    int n = 0;
    for (const QRect& r : area)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                if (!image.valid(x, y))
                    continue;
                const QColor c = image.pixelColor(x, y);
                n += std::abs(c.red() - c.blue()) > 40 || std::abs(c.green() - c.blue()) > 40;
            }
    return n;
}

// Pixels of `area` that are neither the canvas's background (245, 245,
// 245) nor the window's lighter grey: the lines of the clipping
// demonstration.
int DrawnPixels(const QImage& image, const QRegion& area)
{
    int n = 0;
    for (const QRect& r : area)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                if (!image.valid(x, y))
                    continue;
                const QColor c = image.pixelColor(x, y);
                n += std::min({c.red(), c.green(), c.blue()}) < 215;
            }
    return n;
}

// Waits up to `limit` for `done`, letting Qt and the window manager work.
template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A program test with openbox managing the screen while it runs.
class UnderWindowManager : public e2e::ProgramFixture {
protected:
    UnderWindowManager() : ProgramFixture("wm", 240s) {}
    void SetUp() override
    {
        if (access(kWindowManager, X_OK) != 0)
            GTEST_SKIP() << kWindowManager << " is not installed (scripts/deps.sh installs it): "
                         << "the windows are not looked at under a window manager";
        ProgramFixture::SetUp();
        if (!Ready())
            return;
        ASSERT_TRUE(LoadProgramIcons());
        // openbox runs its start-up command once it manages the screen.
        const std::string started = dir_ + "/wm-started";
        wm_ = e2e::Spawn({kWindowManager, "--sm-disable", "--startup", "/usr/bin/touch '" + started + "'"},
                         (dir_ + "/openbox.err").c_str());
        ASSERT_GT(wm_, 0) << "openbox did not start";
        ASSERT_TRUE(WaitFor([&] { return fs::exists(started); }, 20s)) << "openbox did not take the screen";
    }
    void TearDown() override
    {
        if (wm_ > 0) {
            kill(wm_, SIGTERM);
            EXPECT_GE(e2e::WaitChild(wm_, 10s), -1);
        }
        ProgramFixture::TearDown();
    }

    pid_t wm_ = -1;
};

void AddRandomValues(Field2DWorkspace& ws, int32_t n)
{
    auto* layer = new ValuesLayer();
    AssignName(layer->name, "случайные значения");
    RandomPoints::Fill(*layer, n, RandomPoints::Box{0, 0, 100, 100}, RandomPoints::Range{10, 90});
    ws.Model().settings.sourceLayers.AppendMove(kValuesKind, layer);
    ws.Source().List().Reload();
}

// What the screen shows of the scene outside a dialog, against what it
// showed there before the dialog came up.
struct Shown {
    int before = -1; // coloured pixels of that part before the dialog
    int now = -1;    // and with the dialog up
};

Shown SceneAround(const QImage& before, const QImage& now, const QRect& scene, const QRect& dialog)
{
    // The dialog's frame, shadow or border included.
    const QRegion part = QRegion(scene).subtracted(QRegion(dialog.adjusted(-8, -8, 8, 8)));
    return Shown{ColouredPixels(before, part), ColouredPixels(now, part)};
}

// The screen once the scene around `dialog` is drawn again, or as it is after
// 5 s: a loaded machine may take more than a few tenths of a second to
// repaint what the manager exposed, a scene that is never repainted stays
// black for good.
QImage SceneShownAround(const QImage& before, const QRect& scene, QWidget* dialog, Shown& shown)
{
    QImage now;
    WaitFor(
        [&] {
            now = Screen();
            shown = SceneAround(before, now, scene, dialog->frameGeometry());
            return shown.now >= shown.before * 9 / 10;
        },
        5s);
    return now;
}

TEST_F(UnderWindowManager, TheSceneOfThe2DWorkspaceStaysDrawnAroundAndBehindAModalDialog)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QImage relief;
    QRect scene;
    Shown placed, moved;
    int reliefPixels = -1;
    bool pictured = true, framed = false;
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); });
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<Field2DWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        AddRandomValues(*ws, 60);
        Click(ws->CalculateLink());
    });
    steps.push_back([&](QWidget* w) {
        // The calculation dialog ends by itself.
        ASSERT_NE(ObjectOf<Field2DCalcDialog>(w), nullptr) << w->metaObject()->className();
    });
    steps.push_back([&](QWidget* w) {
        // Framed by the manager: it has a title bar above its client.
        framed = WaitFor([&] { return w->frameGeometry().top() < w->geometry().top(); }, 5s);
        QTest::qWait(300);
        scene = OnScreen(Peer(ws->Scene()));
        relief = Screen();
        reliefPixels = ColouredPixels(relief, QRegion(scene));
        pictured &= SaveScreen(relief, "2d_scene");
        Click(ws->DesignButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* display = ObjectOf<SurfaceDisplayDialog>(w);
        ASSERT_NE(display, nullptr) << w->metaObject()->className();
        // Where the manager put it.
        WaitFor([&] { return w->frameGeometry().top() < w->geometry().top(); }, 5s);
        QImage now = SceneShownAround(relief, scene, w, placed);
        pictured &= SaveScreen(now, "2d_dialog_placed");
        // Dragged down, so that most of the relief it covered is shown again.
        const QPoint to(w->frameGeometry().left(), scene.bottom() - 80);
        w->move(to);
        WaitFor([&] { return w->frameGeometry().topLeft() == to; }, 5s);
        now = SceneShownAround(relief, scene, w, moved);
        pictured &= SaveScreen(now, "2d_dialog_moved");
        Click(display->Cancel());
    });
    steps.push_back([&](QWidget*) { Click(ws->FinishButton()); });
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); });
    QtTest::Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(framed) << "openbox did not frame the workspace";
    EXPECT_GT(reliefPixels, scene.width() * scene.height() / 10) << "the relief is on the screen";
    // Around the dialog where the manager placed it, and over most of the
    // relief once it is moved down: the scene as it was, not black.
    EXPECT_GE(placed.now, placed.before * 9 / 10);
    EXPECT_GT(moved.before, reliefPixels / 2) << "the moved dialog leaves most of the relief free";
    EXPECT_GE(moved.now, moved.before * 9 / 10);
}

TEST_F(UnderWindowManager, TheClipDemonstrationCanvasTakesTheRoomOfAMaximisedWindow)
{
    TemplateStore templates;
    QSize window, maximised, canvas, grown;
    QRect shownAt;
    int drawnBefore = -1, drawnMaximised = -1, gainedDrawn = -1;
    bool pictured = true, didMaximise = false;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget* w) {
            auto* dialog = ObjectOf<ClipDemo::ClipDemoDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            WaitFor([&] { return w->frameGeometry().top() < w->geometry().top(); }, 5s);
            QTest::qWait(300);
            QWidget* view = Peer(dialog->Window());
            window = w->size();
            canvas = view->size();
            QImage screen = Screen();
            drawnBefore = DrawnPixels(screen, QRegion(OnScreen(view)));
            pictured &= SaveScreen(screen, "clipdemo_window");
            // The manager maximises it, as its title bar's button does.
            w->showMaximized();
            didMaximise = WaitFor([&] { return w->width() > window.width() + 200 && w->height() > window.height() + 200; }, 5s);
            QTest::qWait(500);
            maximised = w->size();
            grown = view->size();
            shownAt = OnScreen(view);
            screen = Screen();
            drawnMaximised = DrawnPixels(screen, QRegion(shownAt));
            // The part of the drawing's square beyond the canvas it had:
            // drawn over, not left as the window's background.
            const int side = std::min(shownAt.width(), shownAt.height());
            const QRegion gained = QRegion(shownAt.left() + canvas.width(), shownAt.top(), side - canvas.width(), side)
                                       .united(QRect(shownAt.left(), shownAt.top() + canvas.height(), side,
                                                     side - canvas.height()));
            gainedDrawn = DrawnPixels(screen, gained);
            pictured &= SaveScreen(screen, "clipdemo_maximised");
            w->showNormal();
            WaitFor([&] { return w->size() == window; }, 5s);
            Click(dialog->FinishButton());
        },
    }));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("clipdemo");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    ASSERT_TRUE(didMaximise) << "openbox did not maximise the window: " << window.width() << " x " << window.height();
    // What the window gains, the canvas gains (to a pixel: dialog units
    // round to pixels where the canvas stands).
    const QSize gain = grown - canvas, windowGain = maximised - window;
    EXPECT_LE(std::abs(gain.width() - windowGain.width()), 1) << gain.width() << " of " << windowGain.width();
    EXPECT_LE(std::abs(gain.height() - windowGain.height()), 1) << gain.height() << " of " << windowGain.height();
    EXPECT_GT(drawnMaximised, drawnBefore * 3 / 2) << "the drawing is scaled to the larger canvas";
    EXPECT_GT(gainedDrawn, drawnBefore / 2) << "the part of the canvas the window gained is drawn";
}

} // namespace
