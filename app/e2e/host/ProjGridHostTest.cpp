// The projective-grid workspace as the workspace host shows it: the grid
// page's counts and step follow typed values, the projective mode frees two
// corners and its grid is drawn into the quadrilateral, the display
// settings dialog cancelled changes nothing, and the rectangular mode snaps
// the corners back. Pictures tessaro_projgrid_<step>.png in the build folder.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/e2e/host/HostWatch.h"
#include "app/e2e/host/ScenePlan.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "workspaces/display/ReliefDisplay.h"
#include "workspaces_extra/host/WorkspaceHost.h"
#include "workspaces_extra/projgrid/ProjGridView.h"
#include "workspaces_extra/projgrid/ProjGridWorkspace.h"

// Plays scripted users against the projective-grid workspace and checks its settings, its drawn
// scene and its display dialog. Each test queues steps, wraps them in a HostWatch, hands them to a
// script and runs the workspace through the host; the steps act on the windows as they come up and
// note what they saw in the test's locals. Those locals are checked once RunEntry has returned.
// CountPixels reduces the scene to colour counts and a bounding box, so no stored image is needed.
// The platform is set in this initialiser because Qt reads QT_QPA_PLATFORM when the application
// object is constructed.
[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using ProjGrid::ProjGridWorkspace;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::TypeInto;
using QtTest::Peer;

// Callers and the result into one flag, so a picture that could not be saved fails the test at its
// end without cutting the script short.
bool Picture(QWidget* w, const char* step) { return QtTest::SavePicture(w, std::string("tessaro_projgrid_") + step + ".png"); }

// Gives a null string if the peer is no QLineEdit, so a comparison with the expected text fails
// instead of the step crashing.
QString TextOf(KVW::EditBox& edit)
{
    auto* line = qobject_cast<QLineEdit*>(Peer(edit));
    return line ? line->text() : QString();
}

// The box starts inside out, so the first grey pixel sets all four sides; with no grey pixel right
// stays below left.
struct Pixels {
    int grey = 0, yellow = 0, walls = 0; // walls: the coordinate cube's blue and green lines
    // The grey pixels' bounding box.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

// Handles pending events and repaints before grabbing, so fields set directly on the scene, such
// as tilt, are in the picture. A pixel goes into at most one of the three counts.
Pixels CountPixels(ProjGrid::ProjGridScene& scene)
{
    QWidget* w = Peer(scene);
    QApplication::processEvents();
    w->repaint();
    const QImage image = w->grab().toImage();
    Pixels n;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int r = c.red(), g = c.green(), b = c.blue();
            if (r > 150 && g > 150 && b < 80) {
                ++n.yellow;
            } else if ((b > r + 30 && b > g + 30) || (g > r + 30 && g > b + 30)) {
                // Blue or green has to lead both other channels by more than 30: (40, 60, 120)
                // counts, (100, 110, 130) does not, as 130 is below 140.
                ++n.walls;
            } else if (r > 60 && std::abs(r - g) < 12 && std::abs(g - b) < 12) {
                // Nearly equal channels with red above 60. There is no upper limit, so white would
                // count as grey too, while a black background does not.
                ++n.grey;
                n.left = std::min(n.left, x);
                n.right = std::max(n.right, x);
                n.top = std::min(n.top, y);
                n.bottom = std::max(n.bottom, y);
            }
        }
    return n;
}

class ProjGridHost : public e2e::ProgramFixture {
protected:
    ProjGridHost() : ProgramFixture("projgrid", 120s) {}
};

TEST_F(ProjGridHost, TheSettingsFollowTheEditsAndTheGridIsDrawnIntoItsQuadrilateral)
{
    TemplateStore templates;
    ProjGridWorkspace* ws = nullptr;
    // The picture flag starts true because it is and-ed; the others start false, so a step that
    // was not reached shows up as a failed expectation.
    bool pictured = true, calculateDisabled = false, exportDisabled = false, derivedDisabled = false;
    bool derivedEnabled = false, snappedBack = false;
    QString startRows, startStep, startMultiplier, rowsAfter, stepAfter;
    int32_t rowsAfterCorner = 0, columnsAfterCorner = 0;
    Pixels square, quad, noCube;
    bool cubeHidden = false;
    // Different start values keep the equality check below from passing when the steps did not
    // run.
    COLORREF frontBefore = 0, frontAfter = 1;
    QStringList displayPages;
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) {
            ws = ObjectOf<ProjGridWorkspace>(w);
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            ProjGrid::ProjGridPages& s = ws->Settings();
            // Read before anything is typed or clicked, so these are the states and texts the
            // workspace opens with.
            calculateDisabled = !Peer(ws->CalculateLink())->isEnabled();
            // In rectangular mode these two coordinates follow from other corners: the upper-left
            // x equals the lower-left one, the lower-right y the lower-left one.
            derivedDisabled = !Peer(s.DomainPage().UpperLeft().X())->isEnabled() &&
                              !Peer(s.DomainPage().LowerRight().Y())->isEnabled();
            startRows = TextOf(s.GridPage().Rows());
            startStep = TextOf(s.GridPage().Step());
            startMultiplier = TextOf(s.GridPage().Multiplier());
            pictured &= Picture(w, "settings");
            // 10 columns over a rectangle 100 wide and 35 high.
            TypeInto(s.DomainPage().UpperRight().Y(), QStringLiteral("35"));
            TypeInto(s.GridPage().Columns(), QStringLiteral("10"));
            rowsAfter = TextOf(s.GridPage().Rows());
            stepAfter = TextOf(s.GridPage().Step());
            // Back to a square of 10 x 10 cells for the picture.
            TypeInto(s.DomainPage().UpperRight().Y(), QStringLiteral("100"));
            Click(ws->Toggle(1));
            ProjGrid::ProjGridScene& scene = ws->View().Scene();
            // Set straight on the scene, without a control; it shows from the repaint in
            // CountPixels on.
            scene.tilt = 30.0f;
            square = CountPixels(scene);
            exportDisabled = !Peer(ws->View().Model().Export())->isEnabled();
            pictured &= Picture(w, "square");
            Click(scene.CubeCheckBox());
            noCube = CountPixels(scene);
            cubeHidden = !scene.cubeShown;
            // The cube comes back so that the quadrilateral is later counted under the same walls
            // as the square; otherwise the two grey counts would not be comparable.
            Click(scene.CubeCheckBox());
            // A quadrilateral: the upper-left corner moved right, the
            // lower-right one up.
            Click(ws->Toggle(0));
            Click(s.DomainPage().Projective());
            derivedEnabled = Peer(s.DomainPage().UpperLeft().X())->isEnabled();
            TypeInto(s.DomainPage().UpperLeft().X(), QStringLiteral("40"));
            TypeInto(s.DomainPage().LowerRight().Y(), QStringLiteral("30"));
            // Taken from the domain itself, not from the edits' texts, to see that the corner
            // moves left the counts alone.
            rowsAfterCorner = s.Domain().rows;
            columnsAfterCorner = s.Domain().columns;
            pictured &= Picture(w, "projective");
            Click(ws->Toggle(1));
            quad = CountPixels(scene);
            pictured &= Picture(w, "quadrilateral");
            frontBefore = scene.decoration.frontFieldColor;
            // Last in the step, since the dialog it opens is the window the next step works on.
            Click(ws->View().Model().Decoration());
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<ProjGrid::ProjGridDisplayDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            for (QGroupBox* g : w->findChildren<QGroupBox*>())
                displayPages << g->title();
            // The group boxes come in the order of the widget tree, so the titles are sorted and
            // the expected list below is in sorted order, not in page order.
            displayPages.sort();
            pictured &= Picture(w, "display");
            Click(dialog->Cancel());
        },
        [&](QWidget* w) {
            ProjGrid::ProjGridPages& s = ws->Settings();
            frontAfter = ws->View().Scene().decoration.frontFieldColor;
            Click(ws->Toggle(0));
            Click(s.DomainPage().Rectangular());
            const ProjGrid::ProjGridDomain& d = s.Domain();
            // Tests both the corners and the page: the 40 typed into the upper-left x must have
            // given way to the lower-left corner's 0, and its edit must be disabled again.
            snappedBack = d.upperLeft.x == d.lowerLeft.x && d.upperLeft.y == d.upperRight.y &&
                          d.lowerRight.x == d.upperRight.x && d.lowerRight.y == d.lowerLeft.y &&
                          TextOf(s.DomainPage().UpperLeft().X()) == QStringLiteral("0.000000") &&
                          !Peer(s.DomainPage().UpperLeft().X())->isEnabled();
            pictured &= Picture(w, "rectangular_again");
            Click(ws->FinishButton());
        },
    };
    // Declared before the script, so it is destroyed after it; the script holds the steps this
    // object has wrapped.
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps(std::move(steps)));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("projgrid");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(calculateDisabled);
    EXPECT_TRUE(exportDisabled);
    EXPECT_TRUE(derivedDisabled);
    EXPECT_TRUE(derivedEnabled);
    EXPECT_EQ(startRows, QStringLiteral("50"));
    // Agrees with side / count / multiplier: 100 / 50 / 2 = 1.
    EXPECT_EQ(startStep, QStringLiteral("1.000000"));
    EXPECT_EQ(startMultiplier, QStringLiteral("2"));
    // Cells are 100 / 10 = 10 wide, and a height of 35 holds 3.5 of them, which becomes 4 rows.
    EXPECT_EQ(rowsAfter, QStringLiteral("4"));
    // The same cell width over the multiplier: 10 / 2 = 5.
    EXPECT_EQ(stepAfter, QStringLiteral("5.000000"));
    // A corner moved in projective mode leaves the counts: the square's
    // 10 x 10 after 100 was typed back.
    EXPECT_EQ(rowsAfterCorner, 10);
    EXPECT_EQ(columnsAfterCorner, 10);
    EXPECT_GT(square.grey, 1000);
    EXPECT_GT(square.yellow, 100);
    EXPECT_GT(square.walls, 200);
    EXPECT_TRUE(cubeHidden);
    EXPECT_EQ(noCube.walls, 0);
    // Hiding the walls can uncover grid pixels behind them, so the grey count may grow but must
    // not shrink.
    EXPECT_GE(noCube.grey, square.grey);
    EXPECT_GT(quad.grey, 500);
    // The upper-left corner moved in by 40 of 100: the grid's top edge is
    // shorter, so it covers fewer pixels than the square's.
    EXPECT_LT(quad.grey, square.grey);
    EXPECT_EQ(frontAfter, frontBefore);
    // The display dialog's pages under this workspace's own captions.
    EXPECT_EQ(displayPages, (QStringList{QStringLiteral("Каркас"), QStringLiteral("Сплошная заливка"),
                                         QStringLiteral("Уровни заливки")}))
        << displayPages.join(u'/').toStdString();
    EXPECT_TRUE(snappedBack);
}

// Seen from straight above, the domain keeps its proportions in the view's
// window, which is not square: 100 x 100 is drawn square, 150 x 100 one and
// a half times as wide as high.
TEST_F(ProjGridHost, TheSceneKeepsTheDomainsProportions)
{
    TemplateStore templates;
    ProjGridWorkspace* ws = nullptr;
    bool pictured = true;
    Pixels square, wide;
    QSize window;
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) {
            ws = ObjectOf<ProjGridWorkspace>(w);
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            ProjGrid::ProjGridPages& s = ws->Settings();
            Click(ws->Toggle(1));
            ProjGrid::ProjGridScene& scene = ws->View().Scene();
            // With tilt and turn both zero the scene is seen from straight above, so the grey box
            // has the domain's own proportions.
            scene.tilt = 0.0f;
            scene.turn = 0.0f;
            Click(scene.CubeCheckBox()); // no walls over the floor
            square = CountPixels(scene);
            // ExpectSquare needs the window's size because it also demands that the window is not
            // square; in a square one, a plan stretched to fit would pass.
            window = Peer(scene)->size();
            pictured &= Picture(w, "plan_square");
            Click(ws->Toggle(0));
            // The workspace is still in rectangular mode, so one typed coordinate widens the whole
            // domain to 150 x 100.
            TypeInto(s.DomainPage().UpperRight().X(), QStringLiteral("150"));
            Click(ws->Toggle(1));
            wide = CountPixels(scene);
            pictured &= Picture(w, "plan_wide");
            Click(ws->FinishButton());
        },
    };
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps(std::move(steps)));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("projgrid");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    // QRect takes both corners as inclusive, so its width is right - left + 1, the same reckoning
    // as in the ratio below.
    const QRect plan(QPoint(square.left, square.top), QPoint(square.right, square.bottom));
    ScenePlan::ExpectSquare(plan, window);
    const double ratio = double(wide.right - wide.left + 1) / double(wide.bottom - wide.top + 1);
    // The tolerance takes up whole-pixel edges: 301 x 200 gives 1.505 and passes, while a plan
    // stretched to 320 x 200 gives 1.6 and fails.
    EXPECT_NEAR(ratio, 1.5, 0.05) << wide.right - wide.left + 1 << " x " << wide.bottom - wide.top + 1;
}

} // namespace
