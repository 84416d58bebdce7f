// The clipping demonstration as the workspace host shows it: the window is
// drawn with its deformed grid, the node vectors and the curve, and
// "Завершить" ends it. The picture is tessaro_clipdemo_window.png in the
// build folder.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/e2e/host/HostWatch.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "ui/ProgramIcons.h"
#include "workspaces_extra/clipdemo/ClipDemoWindow.h"
#include "workspaces_extra/host/WorkspaceHost.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

struct Counts {
    int grid = 0, vectors = 0, curve = 0, background = 0;
};

// Pixels of the canvas in the grid's slate grey, the vectors' red and the
// curve's violet, told apart by their hue, since lines of one pixel are
// blended with the background.
Counts CountColours(const QImage& image)
{
    Counts n;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int r = c.red(), g = c.green(), b = c.blue();
            n.background += r == 245 && g == 245 && b == 245;
            n.grid += b < 225 && b > r + 8 && g > r && b > g;
            n.vectors += r > g + 60 && r > b + 60;
            n.curve += r > g + 40 && b > g + 40;
        }
    return n;
}

Counts CountColours(ClipDemo::ClipDemoWindow& window)
{
    QWidget* canvas = Peer(window);
    QApplication::processEvents();
    canvas->repaint();
    return CountColours(canvas->grab().toImage());
}

// What the screen shows of the canvas now, without painting it again.
QImage OnScreen(QWidget* top, ClipDemo::ClipDemoWindow& window)
{
    QWidget* canvas = Peer(window);
    const QPoint at = canvas->mapTo(top, QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(top->winId(), at.x(), at.y(), canvas->width(), canvas->height())
        .toImage();
}

class ClipDemoHost : public e2e::ProgramFixture {
protected:
    ClipDemoHost() : ProgramFixture("clipdemo", 120s) {}
};

TEST_F(ClipDemoHost, TheWindowDrawsTheDeformedGridTheVectorsAndTheCurve)
{
    TemplateStore templates;
    bool pictured = false;
    Counts counts;
    int width = 0, height = 0;
    QSize window, larger, grown;
    Counts shown;
    bool pictured2 = false, icon = false;
    size_t chain = 0;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget* w) {
            auto* dialog = ObjectOf<ClipDemo::ClipDemoDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            chain = dialog->Window().Model().path.size();
            icon = !w->windowIcon().isNull();
            counts = CountColours(dialog->Window());
            width = Peer(dialog->Window())->width();
            height = Peer(dialog->Window())->height();
            pictured = QtTest::SavePicture(w, "tessaro_clipdemo_window.png");
            // The user drags the window larger: the canvas takes what the
            // window gains and the screen shows it drawn at its new size.
            window = w->size();
            w->resize(window + QSize(240, 160));
            QTest::qWait(300);
            larger = w->size();
            grown = Peer(dialog->Window())->size();
            const QImage screen = OnScreen(w, dialog->Window());
            shown = CountColours(screen);
            pictured2 = screen.save(QString::fromUtf8(TESSARO_PICTURE_DIR "/tessaro_clipdemo_window_larger.png"));
            Click(dialog->FinishButton());
        },
    }));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("clipdemo");
    ASSERT_NE(entry, nullptr);
    // As the host program has them before it opens a workspace.
    ASSERT_TRUE(LoadProgramIcons());
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    FreeProgramIcons();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(chain, 4u);
    EXPECT_TRUE(icon) << "the program's icon in the title bar";
    EXPECT_GT(width, 300);
    EXPECT_GT(height, 300);
    // 21 + 21 grid lines across the smaller side.
    EXPECT_GT(counts.grid, 40 * std::min(width, height));
    EXPECT_GT(counts.curve, std::min(width, height) / 2);
    EXPECT_GT(counts.vectors, 0);
    EXPECT_GT(counts.background, width * height / 2);

    EXPECT_TRUE(pictured2);
    EXPECT_EQ(larger, window + QSize(240, 160));
    EXPECT_EQ(grown, QSize(width, height) + QSize(240, 160)) << "the canvas follows the window";
    EXPECT_GT(shown.background, grown.width() * grown.height() / 2);
    EXPECT_GT(shown.grid, 40 * std::min(grown.width(), grown.height()));
    // The drawing scales with the canvas's smaller side, 160 pixels more.
    EXPECT_GT(shown.curve, counts.curve);
}

} // namespace
