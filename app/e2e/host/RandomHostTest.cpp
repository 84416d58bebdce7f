// The random-data workspace as a user meets it in the workspace host: ten
// random points, their view over the grid, the calculation in this process
// and its level lines drawn; "Вычислить" pressed again while checked does
// nothing; a failing calculation is reported and the lines stay; an input the
// check refuses is reported before anything runs. Pictures
// tessaro_random_<step>.png in the build folder.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QWidget>
#include <QTest>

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
#include "workspaces_extra/host/WorkspaceHost.h"
#include "workspaces_extra/random/RandomWorkspace.h"

// Drives the random-data workspace through point creation, calculation, refusal, failure and layer
// deletion with scripted clicks. The first test goes through the workspace host; the others
// construct the workspace themselves, three of them with a substitute job that counts its runs and
// forwards to RunRandomJob unless it is meant to fail. Steps are queued in the order the windows
// appear, so a calculation dialog or a message box takes a step of its own even where nothing is
// done in it. The steps record into captured locals, which are checked after the modal run has
// ended.
[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::TypeInto;
using QtTest::Peer;
using RandomData::RandomDataWorkspace;

bool Picture(QWidget* w, const char* step) { return QtTest::SavePicture(w, std::string("tessaro_random_") + step + ".png"); }

struct Pixels {
    int points = 0, lines = 0, grid = 0;
};

// The view's pixels in the points' dark red, the lines' dark gold and the
// grid's grey.
Pixels CountPixels(KVW::Direct2DCanvas& view)
{
    QWidget* w = Peer(view);
    QApplication::processEvents();
    w->repaint();
    const QImage image = w->grab().toImage();
    Pixels n;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int r = c.red(), g = c.green(), b = c.blue();
            // The comparison adds 0 or 1. Dark red needs both other channels below 60, which keeps
            // it apart from the gold of the lines, where green is above 100.
            n.points += r > 100 && g < 60 && b < 60;
            // Green has to stay more than 20 below red, which leaves out plain yellow: (180, 130,
            // 20) counts, (200, 200, 40) does not.
            n.lines += r > 150 && g > 100 && g < r - 20 && b < 80;
            // Exactly equal channels from 121 to 219, so white, black and tinted edge pixels are
            // not taken for the grid.
            n.grid += r == g && g == b && r < 220 && r > 120;
        }
    return n;
}

class RandomHost : public e2e::ProgramFixture {
protected:
    RandomHost() : ProgramFixture("random", 180s) {}
};

TEST_F(RandomHost, TenRandomPointsAreFittedAndTheirLevelLinesDrawn)
{
    TemplateStore templates;
    RandomDataWorkspace* ws = nullptr;
    bool pictured = true, floatingDisabled = false, stayed = false;
    size_t layers = 0;
    int32_t points = 0, lines = 0, pageAfter = -1;
    // Addresses of the line block, compared and not read through: equal lines from a second run
    // could look the same, the block's address tells whether it was replaced.
    const void* resultBefore = nullptr;
    const void* resultAfter = nullptr;
    Pixels data, result;
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) {
            ws = ObjectOf<RandomDataWorkspace>(w);
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            floatingDisabled = !Peer(ws->Params().Data().FloatingButton())->isEnabled();
            Click(ws->Params().Data().RandomButton());
            layers = ws->Params().Data().Layers().size();
            // The first layer is read only if it is the single one; otherwise the point count
            // stays 0 and its expectation fails as well.
            if (layers == 1)
                points = ws->Params().Data().Layers()[0]->set.points.count;
            pictured &= Picture(w, "params");
            Click(ws->Toggle(1));
            data = CountPixels(ws->DataView());
            pictured &= Picture(w, "data");
            // Starts the calculation, whose dialog gets the next step. That step just takes a
            // picture, and the step after it finds the workspace again with its result.
            Click(ws->Toggle(2));
        },
        [&](QWidget* w) { pictured &= Picture(w, "calculation"); },
        [&](QWidget* w) {
            lines = ws->Result().lines.count;
            pageAfter = ws->CurrentPage();
            result = CountPixels(ws->ResultView());
            pictured &= Picture(w, "result");
            // Checked already: no second calculation (no dialog comes up,
            // the lines are the same block).
            resultBefore = ws->Result().lines.items;
            Click(ws->Toggle(2));
            QApplication::processEvents();
            // The active modal widget may be the workspace's own window or none; anything else
            // would be a dialog opened by the second press.
            stayed = QApplication::activeModalWidget() == nullptr || QApplication::activeModalWidget() == w;
            resultAfter = ws->Result().lines.items;
            Click(ws->CreateButton());
        },
    };
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps(std::move(steps)));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("random");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(floatingDisabled);
    EXPECT_EQ(layers, 1u);
    EXPECT_EQ(points, 10);
    EXPECT_GT(data.points, 10 * 2); // rings of radius 2 pixels
    EXPECT_GT(data.grid, 1000);
    // Nothing has been calculated when the data view is counted, so gold there would mean that the
    // colour test matches something other than level lines.
    EXPECT_EQ(data.lines, 0);
    EXPECT_EQ(pageAfter, 2);
    EXPECT_GE(lines, 5);
    EXPECT_GT(result.lines, 500);
    EXPECT_GT(result.points, 10 * 2);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(resultAfter, resultBefore);
}

// Fits as the workspace does the first time, fails every time after.
int g_runs = 0;
// The test looks at the counter's old value: the first run sees 0 and does the real job, the
// second sees 1 and throws before it touches the output. ERange stands for any failure inside the
// calculation.
void FailsAfterTheFirstRun(const RandomData::SubFieldTask& task, float z0, float z1, StageProgress& progress,
                           RandomData::OwnedLevelLines& out)
{
    if (g_runs++ > 0)
        throw KVS::ERange();
    RandomData::RunRandomJob(task, z0, z1, progress, out);
}

TEST_F(RandomHost, AFailedCalculationIsReportedAndTheLinesStay)
{
    // The counter outlives a test, so it must be zero here for the first calculation to succeed,
    // also when the tests are repeated in one process.
    g_runs = 0;
    // Constructed here so that the job can be passed in; the steps reach it by reference instead
    // of looking it up from a window.
    RandomDataWorkspace ws(&FailsAfterTheFirstRun);
    QString text, caption;
    bool pictured = true, stillOpen = false;
    int32_t first = 0, after = -1;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) {
            Click(ws.Params().Data().RandomButton());
            Click(ws.Toggle(2));
        },
        [&](QWidget*) {},
        [&](QWidget*) {
            first = ws.Result().lines.count;
            // Leaves the result page first, because pressing its toggle while it is checked does
            // not calculate again.
            Click(ws.Toggle(1));
            Click(ws.Toggle(2));
        },
        [&](QWidget*) {},
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "failure"); }),
        [&](QWidget* w) {
            stillOpen = ObjectOf<RandomDataWorkspace>(w) == &ws;
            after = ws.Result().lines.count;
            // Called for its event handling and repaint, so the picture shows the current lines;
            // the counts are dropped.
            CountPixels(ws.ResultView());
            pictured &= Picture(w, "after_failure");
            Click(ws.CreateButton());
        },
    }, true));
    EXPECT_TRUE(ws.RunModal(u"Случайные данные", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    // Both calculations reached the job, so the message came from the failing second run and not
    // from a check made before it.
    EXPECT_EQ(g_runs, 2);
    // Keeps the next comparison from passing as 0 equal to 0.
    EXPECT_GT(first, 0);
    EXPECT_EQ(after, first);
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_TRUE(stillOpen);
}

// Shared by the two tests on refused input; each sets it to zero before its workspace is built.
int g_engineRuns = 0;
// Counts before it forwards, so a run that throws is counted too.
void CountedRun(const RandomData::SubFieldTask& task, float z0, float z1, StageProgress& progress,
                RandomData::OwnedLevelLines& out)
{
    ++g_engineRuns;
    RandomData::RunRandomJob(task, z0, z1, progress, out);
}

// A negative curvature weight typed over random points: the input's check
// refuses it in a message box before any dialog of the calculation opens,
// the engine never runs and no lines appear; with the weight mended the
// same points are fitted.
TEST_F(RandomHost, ARefusedInputShowsItsMessageAndRunsNothing)
{
    g_engineRuns = 0;
    RandomDataWorkspace ws(&CountedRun);
    QString text, caption;
    bool pictured = true, stillOpen = false;
    // Zero is the expected value for two of these, so they start at -1 to tell "none" from "step
    // not reached".
    int32_t refusedLines = -1, fittedLines = 0, runsAfterRefusal = -1;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) {
            Click(ws.Params().Data().RandomButton());
            TypeInto(ws.Params().Weights().CurvatureEdit(), QStringLiteral("-0.5"));
            // The next step answers a message box: the sequence has no place for a calculation
            // dialog between this click and the refusal.
            Click(ws.Toggle(2));
        },
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "refusal"); }),
        [&](QWidget* w) {
            stillOpen = ObjectOf<RandomDataWorkspace>(w) == &ws;
            refusedLines = ws.Result().lines.count;
            // Taken before the weight is mended, since the later, successful calculation raises
            // the counter to 1.
            runsAfterRefusal = g_engineRuns;
            pictured &= Picture(w, "after_refusal");
            TypeInto(ws.Params().Weights().CurvatureEdit(), QStringLiteral("0.5"));
            // Goes to another page before pressing the result toggle again, as the failure test
            // does.
            Click(ws.Toggle(1));
            Click(ws.Toggle(2));
        },
        [&](QWidget*) {},
        [&](QWidget*) {
            fittedLines = ws.Result().lines.count;
            Click(ws.CreateButton());
        },
    }, true));
    EXPECT_TRUE(ws.RunModal(u"Случайные данные", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(text, QString::fromUtf16(u"Веса минимума поверхности и кривизны должны быть неотрицательными числами."));
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(runsAfterRefusal, 0);
    EXPECT_EQ(refusedLines, 0);
    // The single run belongs to the mended weight; the refused attempt added none.
    EXPECT_EQ(g_engineRuns, 1);
    EXPECT_GT(fittedLines, 0);
}

// A fresh workspace has one layer without points: "Вычислить" is refused
// with the reason before the engine runs, where the fit would only fail.
TEST_F(RandomHost, ACalculationWithoutPointsIsRefusedBeforeItRuns)
{
    g_engineRuns = 0;
    RandomDataWorkspace ws(&CountedRun);
    QString text, caption;
    bool pictured = true;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) { Click(ws.Toggle(2)); },
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "no_points"); }),
        [&](QWidget*) { Click(ws.CreateButton()); },
    }, true));
    EXPECT_TRUE(ws.RunModal(u"Случайные данные", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(text, QString::fromUtf16(u"Нет ни одной точки данных."));
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    // Together with the message this shows the refusal came from the check: a failure inside the
    // fit would have counted one run.
    EXPECT_EQ(g_engineRuns, 0);
    EXPECT_EQ(ws.Result().lines.count, 0);
}

// "Удалить" of the data page: the mark goes to the row that took the marked
// row's place, not to the last row.
TEST_F(RandomHost, DeletingLayersMarksTheRowTakingTheirPlace)
{
    RandomDataWorkspace ws;
    // Puts the list into a known state with Win32 messages: selection and focus cleared, the given
    // rows selected, the selection mark set. The mark is a value of its own in a list view, so it
    // has to be sent separately.
    auto select = [](KVW::ListView& list, std::initializer_list<int32_t> rows, int32_t mark) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        // Item index -1 applies the change to every row; with a state of 0 under this mask it
        // clears both selection and focus.
        list.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
        item.state = LVIS_SELECTED;
        // The mask still includes focus while the state holds just the selected bit, so rows
        // become selected without getting the focus.
        for (int32_t r : rows)
            list.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&item));
        list.Send(LVM_SETSELECTIONMARK, 0, mark);
    };
    std::vector<const void*> before, afterFirst, afterSecond;
    // LVM_GETSELECTIONMARK gives -1 when there is no mark, so -2 stands apart as "not read yet".
    int32_t markAfterFirst = -2, markAfterSecond = -2;
    // Lists the layers by address. This identifies them across deletions because no layer is
    // created once the first list has been taken.
    auto layers = [&] {
        std::vector<const void*> out;
        for (const auto& l : ws.Params().Data().Layers())
            out.push_back(l.get());
        return out;
    };
    QtTest::Script script({
        [&](QWidget*) {
            RandomData::RandomDataPage& data = ws.Params().Data();
            // A fresh workspace already has one empty layer, yet five clicks must leave five
            // layers and not six, as the size check below demands.
            for (int i = 0; i < 5; ++i)
                Click(data.RandomButton());
            before = layers();
            select(data.List(), {1}, 1);
            Click(data.DeleteButton());
            afterFirst = layers();
            markAfterFirst = static_cast<int32_t>(data.List().Send(LVM_GETSELECTIONMARK));
            // Rows count within the four layers that remain, so 0 and 3 are the first and fifth of
            // the original five, with the mark on the first.
            select(data.List(), {0, 3}, 0);
            Click(data.DeleteButton());
            afterSecond = layers();
            markAfterSecond = static_cast<int32_t>(data.List().Send(LVM_GETSELECTIONMARK));
            Click(ws.CreateButton());
        },
    });
    EXPECT_TRUE(ws.RunModal(u"Случайные данные", nullptr));
    EXPECT_TRUE(script.Done());
    // Stops the test here if the layers are not five, since the lines below index up to before[4].
    ASSERT_EQ(before.size(), 5u);
    EXPECT_EQ(afterFirst, (std::vector<const void*>{before[0], before[2], before[3], before[4]}));
    EXPECT_EQ(markAfterFirst, 1); // the third layer, which took the second's place
    EXPECT_EQ(afterSecond, (std::vector<const void*>{before[2], before[3]}));
    // Row 0 was both marked and deleted; the original third layer moved up into it, so the mark
    // stays at 0.
    EXPECT_EQ(markAfterSecond, 0);
}

} // namespace
