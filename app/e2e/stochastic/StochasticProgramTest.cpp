// The stochastic workspace as a user meets it: from the start screen's
// link, a model layer and a reference layer of random points, the
// computation by the real job-control server, the realisations in the
// scene (one after another by number, then as fill levels), a second run
// that the user aborts and that keeps the earlier realisations, a run that
// cannot start, a run too large for the machine that is refused before it
// starts, and a run that fails in a stage of its job. Every step leaves
// tessaro_stochastic_<step>.png in the build folder.
#include <QAbstractButton>
#include <QColorDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableView>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "app/e2e/WorkspaceResize.h"
#include "app/start/StartScreen.h"
#include "e2e/tests/ChildProcesses.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/registry/Registry.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "project/TemplateStore.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/display/FillLevelsDialog.h"
#include "workspaces/display/ReliefDisplay.h"
#include "workspaces/editors/RandomPointsDialog.h"
#include "workspaces/editors/VariationValuesDialog.h"
#include "workspaces/stochastic/StochCalcDialog.h"
#include "workspaces/stochastic/StochWorkspace.h"
#include "ui/ProgramIcons.h"

// Namespace-scope initialisers of one file run in order of definition, before main, so the
// platform is chosen before the line below and before a test body runs. With DISPLAY set, the last
// argument 1 makes xcb replace a value already in the environment. Without DISPLAY the && stops
// early and the platform variable is left as it was.
[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using QtTest::Script;

using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

// The callers join the result into pictured_ with &=, which still evaluates its right side after
// an earlier failure: one picture that cannot be saved fails the test at its end, but the later
// ones are still written.
bool Picture(QWidget* w, const std::string& step)
{
    return QtTest::SavePicture(w, "tessaro_stochastic_" + step + ".png");
}

// repaint() paints at once, where update() would only queue a paint event, so the image shows a
// state set on the line before. Some steps drop the image and call this just to bring the scene up
// to date before Picture().
QImage Grab(KVW::Window& view)
{
    QWidget* w = Peer(view);
    w->repaint();
    return w->grab().toImage();
}

// Pixels that are neither the black clear colour of the scene nor grey.
int ColouredPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 1 or 0. A grey such as (120, 120, 120) has no spread and is not
            // counted; (200, 200, 150) is, because green and red stand 50 above blue. Lighting
            // that only changes the brightness of a grey therefore leaves the count alone.
            n += std::abs(c.red() - c.blue()) > 40 || std::abs(c.green() - c.blue()) > 40;
        }
    return n;
}

// Counts each pixel that is not exactly equal, however small the change. Images of different size
// give -1, which avoids reading outside the smaller one and also fails a check for "more than N
// pixels".
int DifferentPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Puts a layer into the model without the point editor, so a script using it needs no editor
// steps. Layer and kind are separate arguments and nothing here compares them: the caller must
// pass a pair that belongs together. The layer is not touched again here once AppendMove has it,
// and the list must be reloaded because the model changed behind it.
template <class Layer>
void AddRandomLayer(StochWorkspace& ws, int32_t kind, const char* name, int32_t n, float lo, float hi)
{
    auto* layer = new Layer();
    AssignName(layer->name, name);
    RandomPoints::Fill(*layer, n, RandomPoints::Box{0, 0, 100, 100}, RandomPoints::Range{lo, hi});
    ws.Model().layers.AppendMove(kind, layer);
    ws.Data().List().Reload();
}

// Sends real key presses, so the field reacts as it does to a user. Without selectAll() the digits
// would be added to the old text: "4" typed into a field holding "1" could give "14". The ASSERT
// leaves only this helper, so a step that calls it goes on after a failure.
void TypeNumber(KVW::Window& edit, const QString& text)
{
    auto* line = qobject_cast<QLineEdit*>(Peer(edit));
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, text);
}

// Reads the first column as the list displays it. A widget that is no table view gives an empty
// string, so the caller's comparison fails and nothing is dereferenced.
QString RowTextOf(KVW::Window& list, int row)
{
    auto* t = qobject_cast<QTableView*>(Peer(list));
    return t ? t->model()->index(row, 0).data().toString() : QString();
}

// Pixels whose red clearly leads: the front side chosen in the display
// settings.
int RedPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The ratio keeps shaded red in the count while the floor of 60 drops near-black
            // pixels: (100, 45, 40) counts since 100 is above 90 and 80, (100, 60, 20) does not
            // since 120 is more than 100, and (3, 1, 1) fails the floor.
            n += c.red() > 60 && c.red() > 2 * c.green() && c.red() > 2 * c.blue();
        }
    return n;
}

// The steps of a layer made in the point editor: random points, accepted.
void AddEditorSteps(std::deque<QtTest::Step>& steps, const std::string& name, const QString& count, bool& pictured)
{
    // A pointer captured by value could not be assigned inside a lambda that is not mutable; the
    // shared slot can, and copies of the step use the same one.
    auto editor = std::make_shared<Editors::VariationValuesDialog*>(nullptr);
    // FillRandom() opens the random points dialog, and the second step answers it before the call
    // returns. The picture therefore shows the filled editor, and OnOK() accepts the new points.
    // pictured is held by reference and must outlive the script; name is copied.
    steps.push_back([editor, name, &pictured](QWidget* w) {
        *editor = ObjectOf<Editors::VariationValuesDialog>(w);
        ASSERT_NE(*editor, nullptr) << w->metaObject()->className();
        (*editor)->FillRandom();
        pictured &= Picture(w, name);
        (*editor)->OnOK();
    });
    // Runs while the first step is still inside FillRandom(), so it has to stand directly behind
    // it in the queue.
    steps.push_back([count](QWidget* w) {
        auto* random = ObjectOf<Editors::RandomPointsDialog>(w);
        ASSERT_NE(random, nullptr) << w->metaObject()->className();
        TypeNumber(random->CountEdit(), count);
        random->OnOK();
    });
}

// Carries what the steps read out of the windows to the checks after the loop, when the workspace
// is gone. The starting values are chosen to fail those checks, so a step that was never reached
// cannot pass unnoticed: -1 for counts, 0 for pixels, false for flags.
struct Seen {
    int32_t realisations = -1;
    int32_t current = -1;
    QString number, numberAfterBadNumber;
    int32_t fillLevels = -1;
    int32_t modelVariations = -1;
    int32_t referenceVariations = -1;
    int relief = 0;
    int changedByNumber = 0;
    int32_t currentAfterBadNumber = -1;
    int levels = 0;
    bool levelsOn = false, surfaceOff = false;
    QString abortCaption, abortText;
    int32_t designedLevels = -1;
    COLORREF designedFront = 0;
    int red = 0;
    bool surfaceBack = false;
    int32_t modelPoints = -1, referencePoints = -1;
    QString modelRow, referenceRow;
    int32_t realisationsAfterAbort = -1;
    int32_t variationsAfterEdit = -1;
    bool variationEditEnabled = false;
    // The two start out different on purpose: they are compared for equality, and equal defaults
    // would pass even if neither value had been read.
    float variationAfterAbort = 0, variationBefore = 1;
};

class StochasticProgram : public e2e::ProgramFixture {
protected:
    StochasticProgram() : ProgramFixture("stochastic", 240s) {}
    void SetUp() override
    {
        // The base set-up comes first because Ready() is asked about its outcome. A fatal failure
        // here keeps the test body from running. The icon checks in the first test depend on the
        // icons loaded here.
        ProgramFixture::SetUp();
        // As the program does at start-up.
        if (Ready()) {
            ASSERT_TRUE(LoadProgramIcons());
        }
    }

    // GoogleTest builds a new fixture object for each test, so a picture that failed in one test
    // does not count against the next.
    bool pictured_ = true;
};

// The steps are queued first and then run one by one, each with the window it is to act on, while
// RunLoop() blocks. A step whose click opens a modal window is still running when the following
// steps answer that window, so the queue follows the order in which windows open, not the order in
// which steps end. The locals captured by reference live in this body, which outlasts the loop.
TEST_F(StochasticProgram, FromTheStartScreenToTheRealisationsAndAnAbortThatKeepsThem)
{
    // The run needs the computation module; without it the calculation ends in the error box that
    // AFailedComputationIsToldAndTheWorkspaceStays expects.
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    StochWorkspace* ws = nullptr;
    Seen seen;
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) {
        pictured_ &= Picture(w, "start");
        QtTest::TaskButton(w, StartScreen::kStochastic)->click();
    });
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<StochWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        pictured_ &= e2e::ExpectWorkspaceKeepsItsMinimum(*ws, w, "tessaro_stochastic_workspace_small.png");
        // Six realisations are asked for here, and the later figures follow from it: six
        // variations at a point, 5 as the last index, and "6" as the highest number the field
        // shows.
        TypeNumber(ws->ModelPanel().Variations().Edit(), QStringLiteral("6"));
        // Each of the two clicks opens the point editor and returns only after a pair of editor
        // steps has answered it, so both layers can be counted right below.
        Click(ws->Data().ModelButton());
        Click(ws->Data().ReferenceButton());
        const StochasticLayerList& layers = ws->Model().layers;
        ASSERT_EQ(layers.Count(), 2);
        // The model button was clicked first, so the model layer is at index 0 and the reference
        // layer at index 1. The later steps and the row texts rely on this order.
        seen.modelPoints = static_cast<const VariationValuesLayer*>(layers.refs[0].layer)->points.count;
        seen.referencePoints = static_cast<const VariationValuesLayer*>(layers.refs[1].layer)->points.count;
        seen.modelRow = RowTextOf(ws->Data().List(), 0);
        seen.referenceRow = RowTextOf(ws->Data().List(), 1);
        pictured_ &= Picture(w, "data");
        EXPECT_NE(SendMessageW(ws->GetHandle(), WM_GETICON, ICON_SMALL, 0), 0) << "the workspace shows the program's icons";
        EXPECT_FALSE(w->windowIcon().isNull());
        Click(ws->CalculateLink());
    });
    // Queued after the step that clicks the layer buttons but run inside it: the first pair
    // answers the model button, the second the reference button. Swapping the two lines would swap
    // the counts 40 and 15.
    AddEditorSteps(steps, "model_layer", QStringLiteral("40"), pictured_);
    AddEditorSteps(steps, "reference_layer", QStringLiteral("15"), pictured_);
    // Nothing is clicked here, so the run goes on to its end and the next step meets the workspace
    // again, now with results.
    steps.push_back([&](QWidget* w) {
        ASSERT_NE(ObjectOf<StochCalcDialog>(w), nullptr) << w->metaObject()->className();
        pictured_ &= Picture(w, "calculation");
    });
    steps.push_back([&](QWidget* w) {
        StochViewPage& view = ws->View();
        seen.realisations = view.Shown().count;
        seen.current = view.Scene().Current();
        seen.number = qobject_cast<QLineEdit*>(Peer(view.NumberEdit()))->text();
        seen.fillLevels = ws->Model().decoration.fillLevels.count;
        const auto* model = static_cast<const VariationValuesLayer*>(ws->Model().layers.refs[0].layer);
        const auto* reference = static_cast<const VariationValuesLayer*>(ws->Model().layers.refs[1].layer);
        seen.modelVariations = model->points[0].variations.count;
        // Index 14 is the last of the 15 reference points, so the variations are shown to reach
        // the end of the layer and not just its first point.
        seen.referenceVariations = reference->points[14].variations.count;
        // An empty list has no first item to read. The default then stays and the count check
        // reports the failure.
        if (seen.modelVariations > 0)
            seen.variationBefore = model->points[0].variations.items[0];
        // Taken before another number is typed, because it is the image the fourth realisation is
        // compared with.
        const QImage first = Grab(view.Scene());
        seen.relief = ColouredPixels(first);
        pictured_ &= Picture(w, "realisation_1");
        {
            // The spin stands against its edit's right side, on its line.
            const QWidget* edit = Peer(view.NumberEdit());
            // x() and y() are relative to the parent widget, so the comparison needs both controls
            // under one parent. For an edit at x 100 with width 40, the spin may start anywhere
            // from 138 to 142.
            const QWidget* spin = Peer(view.NumberSpin());
            EXPECT_LE(std::abs(spin->x() - (edit->x() + edit->width())), 2);
            EXPECT_LT(std::abs(spin->y() - edit->y()), edit->height() / 2);
        }
        TypeNumber(view.NumberEdit(), QStringLiteral("4"));
        const QImage fourth = Grab(view.Scene());
        seen.changedByNumber = DifferentPixels(first, fourth);
        pictured_ &= Picture(w, "realisation_4");
        // The field counts from 1 and Current() from 0. With six realisations, 9 is beyond the
        // end, so index 5 is chosen and the field is rewritten to "6".
        TypeNumber(view.NumberEdit(), QStringLiteral("9"));
        seen.currentAfterBadNumber = view.Scene().Current();
        seen.numberAfterBadNumber = qobject_cast<QLineEdit*>(Peer(view.NumberEdit()))->text();
        // The levels and surface boxes exclude each other: this click must turn the levels on and
        // the surface off, and the click on the surface box after the display settings must do the
        // reverse.
        Click(view.LevelsBox());
        seen.levelsOn = view.Scene().Flags().realisationLevels;
        seen.surfaceOff = !view.Scene().Flags().realisationSurface;
        seen.levels = ColouredPixels(Grab(view.Scene()));
        pictured_ &= Picture(w, "levels");
        Click(view.DisplayButton());
    });
    // Declared outside the steps because three of them use it. It may be used only until the last
    // of them accepts the dialog.
    ReliefDisplayDialog* display = nullptr;
    steps.push_back([&](QWidget* w) {
        display = ObjectOf<ReliefDisplayDialog>(w);
        ASSERT_NE(display, nullptr) << w->metaObject()->className();
        pictured_ &= Picture(w, "display");
        Click(display->Front().Button());
    });
    steps.push_back([&](QWidget* w) {
        auto* chooser = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(chooser, nullptr) << w->metaObject()->className();
        chooser->setCurrentColor(QColor(255, 0, 0));
        chooser->accept();
    });
    // Runs once the colour chooser has closed and the display dialog is in front again; its click
    // opens the fill levels dialog, which the next step answers.
    steps.push_back([&](QWidget*) { Click(display->LevelsPage().SetLevelsButton()); });
    steps.push_back([&](QWidget* w) {
        auto* levels = ObjectOf<FillLevelsDialog>(w);
        ASSERT_NE(levels, nullptr) << w->metaObject()->className();
        // Must differ from the 10 levels present after the first run, or the later check could not
        // tell that the new number was taken over.
        TypeNumber(levels->CountEdit(), QStringLiteral("4"));
        Click(levels->Accept());
    });
    steps.push_back([&](QWidget* w) {
        pictured_ &= Picture(w, "display_accept");
        Click(display->Accept());
    });
    steps.push_back([&](QWidget* w) {
        StochViewPage& view = ws->View();
        seen.designedLevels = ws->Model().decoration.fillLevels.count;
        seen.designedFront = ws->Model().decoration.frontFieldColor;
        Grab(view.Scene());
        pictured_ &= Picture(w, "designed_levels");
        Click(view.SurfaceBox());
        seen.surfaceBack = view.Scene().Flags().realisationSurface && !view.Scene().Flags().realisationLevels;
        seen.red = RedPixels(Grab(view.Scene()));
        pictured_ &= Picture(w, "designed_surface");
        // A run big enough that the abort reaches it: a fine grid, whose
        // solves report their progress (and so take the abort) many times.
        // Few realisations: their noise is made, and the realisations are
        // sampled, without a report, so many of them would keep the abort
        // waiting for as long as that takes (over half a minute under load).
        ws->Model().settings.cells.cellsX = ws->Model().settings.cells.cellsY = 400;
        // 20 is also different from the 6 realisations already shown, so the count read after the
        // abort tells which run they belong to.
        ws->Model().dependence.varCount = 20;
        Click(ws->CalculateLink());
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<StochCalcDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // The click comes before the picture, since saving the image first would give the run more
        // time to finish before it is aborted.
        Click(dialog->AbortButton());
        pictured_ &= Picture(w, "abort");
    });
    steps.push_back([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << w->metaObject()->className();
        // Caption and text are copied before the button is clicked, because the click closes the
        // box.
        seen.abortCaption = box->windowTitle();
        seen.abortText = box->text();
        pictured_ &= Picture(w, "aborted");
        box->buttons().front()->click();
    });
    steps.push_back([&](QWidget* w) {
        seen.realisationsAfterAbort = ws->View().Shown().count;
        const auto* model = static_cast<const VariationValuesLayer*>(ws->Model().layers.refs[0].layer);
        if (model->points[0].variations.count > 0)
            seen.variationAfterAbort = model->points[0].variations.items[0];
        Grab(ws->View().Scene());
        pictured_ &= Picture(w, "after_abort");
        ws->SelectPage(0);
        // Returns only after the step below has accepted the editor, so the next line counts the
        // variations of the edited layer. The finish button must stay behind it, or the workspace
        // would close before the edit.
        ws->Data().EditLayer(ws, 0);
        seen.variationsAfterEdit = model->points[0].variations.count;
        Click(ws->FinishButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* editor = ObjectOf<Editors::VariationValuesDialog>(w);
        ASSERT_NE(editor, nullptr) << w->metaObject()->className();
        seen.variationEditEnabled = Peer(editor->VariationEdit())->isEnabled();
        TypeNumber(editor->VariationEdit(), QStringLiteral("2"));
        pictured_ &= Picture(w, "edit_layer");
        editor->OnOK();
    });
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); });
    // The script has to exist before RunLoop(), which does not return until the last step has
    // clicked quit. The queue is moved into it and is not used afterwards.
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured_);

    EXPECT_EQ(seen.modelPoints, 40);
    EXPECT_EQ(seen.referencePoints, 15);
    EXPECT_EQ(seen.modelRow, QString::fromUtf16(u"модельные значения в точках 1"));
    EXPECT_EQ(seen.referenceRow, QString::fromUtf16(u"опорные значения в точках 1"));
    EXPECT_EQ(seen.realisations, 6);
    EXPECT_EQ(seen.current, 0) << "the first realisation is shown after the first run";
    EXPECT_EQ(seen.number, QStringLiteral("1"));
    EXPECT_EQ(seen.fillLevels, 10);
    EXPECT_EQ(seen.modelVariations, 6);
    EXPECT_EQ(seen.referenceVariations, 6);
    EXPECT_GT(seen.relief, 2000) << "the realisation's front colour fills part of the scene";
    EXPECT_GT(seen.changedByNumber, 500) << "another realisation is another surface";
    EXPECT_EQ(seen.currentAfterBadNumber, 5) << "a number above the count chooses the last realisation";
    EXPECT_EQ(seen.numberAfterBadNumber, QStringLiteral("6")) << "and the field shows the one chosen";
    EXPECT_TRUE(seen.levelsOn);
    EXPECT_TRUE(seen.surfaceOff);
    EXPECT_GT(seen.levels, 2000);
    EXPECT_EQ(seen.designedLevels, 4);
    // COLORREF keeps red in its lowest byte, so the chosen QColor(255, 0, 0) becomes 0x0000FF;
    // 0xFF0000 would be blue.
    EXPECT_EQ(seen.designedFront, 0x0000FFu);
    EXPECT_TRUE(seen.surfaceBack);
    EXPECT_GT(seen.red, 2000) << "the surface is drawn in the new front colour";
    EXPECT_EQ(seen.abortCaption, QString::fromUtf16(u"Ошибка!!!"));
    // An abort by the user ends in the same box as a failed computation, without a line naming a
    // stage.
    EXPECT_EQ(seen.abortText, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_EQ(seen.realisationsAfterAbort, 6) << "the earlier realisations stay";
    // Compared exactly although they are floats: the value must be the untouched one from the
    // first run, not one computed again.
    EXPECT_EQ(seen.variationAfterAbort, seen.variationBefore);
    EXPECT_TRUE(seen.variationEditEnabled) << "the editor offers the computed variations";
    EXPECT_EQ(seen.variationsAfterEdit, 6) << "an accepted edit keeps the variations";
}

// A computation that cannot run (the computation module was never
// registered): the user is told, the workspace and its layer stay, and
// there are no realisations.
TEST_F(StochasticProgram, AFailedComputationIsToldAndTheWorkspaceStays)
{
    // RegisterModule() is not called in this test, and the expected error depends on that.
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    StochWorkspace* ws = nullptr;
    QString caption, text;
    int32_t realisations = -1, layers = -1;
    bool stayed = false;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kStochastic)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<StochWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomLayer<ModelValuesLayer>(*ws, kModelValuesKind, "модельные значения в точках 1", 20, 10, 90);
            Click(ws->CalculateLink());
        },
        [&](QWidget*) {}, // the computation
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured_ &= Picture(w, "failure"); }),
        [&](QWidget* w) {
            // Compares addresses, so a newly opened workspace would not pass for the one that
            // started the run.
            stayed = ObjectOf<StochWorkspace>(w) == ws;
            realisations = ws->View().Shown().count;
            layers = ws->Model().layers.refs.count;
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    // The exact comparison also excludes a second line: a stage is named only when the job itself
    // fails, as in ARunThatFailsInItsJobNamesTheStage.
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(realisations, 0);
    EXPECT_EQ(layers, 1);
    EXPECT_TRUE(pictured_);
}

// 100000 model points typed into the point editor: the dense block of
// their conditioning alone is 40 GB, so the run is refused with the numbers
// before its job starts (no computation dialog opens), and the workspace
// stays on its settings.
TEST_F(StochasticProgram, ARunTooLargeForTheMachineIsRefusedBeforeItsJobStarts)
{
    // The machine this runs on does not decide the figures.
    ASSERT_EQ(setenv("TESSARO_MEMORY_LIMIT", std::to_string(uint64_t(16) << 30).c_str(), 1), 0);
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    StochWorkspace* ws = nullptr;
    QString caption, text;
    int32_t points = -1, realisations = -1, page = -1;
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kStochastic)->click(); });
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<StochWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        Click(ws->Data().ModelButton());
        Click(ws->CalculateLink());
    });
    AddEditorSteps(steps, "many_model_points", QStringLiteral("100000"), pictured_);
    QRect box, window;
    // No step for a computation dialog stands between the editor steps and this one, so such a
    // dialog would upset the order of the script.
    steps.push_back(QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) {
        pictured_ &= Picture(w, "too_large");
        // Both frames are taken while the box is open, as neither window is there after the loop.
        // The centres may then lie 4 pixels apart, adding both directions: an offset of (2, 2)
        // passes, (3, 2) does not.
        box = w->frameGeometry();
        if (ws)
            window = Peer(*ws)->window()->frameGeometry();
    }));
    steps.push_back([&](QWidget* w) {
        points = static_cast<const VariationValuesLayer*>(ws->Model().layers.refs[0].layer)->points.count;
        realisations = ws->View().Shown().count;
        page = ws->CurrentPage();
        pictured_ &= Picture(w, "after_too_large");
        Click(ws->FinishButton());
    });
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); });
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    // The variable belongs to the whole process, so left in place it would also limit the tests
    // that run after this one.
    unsetenv("TESSARO_MEMORY_LIMIT");
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured_);
    EXPECT_EQ(points, 100000);
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    // Only the beginning and the end of the message are compared; the required amount between them
    // is left open, so a change in the estimate does not break the test.
    EXPECT_TRUE(text.startsWith(QString::fromUtf16(
        u"Вычисление невозможно: модельные точки в области (100000) требуют не менее ")))
        << text.toStdString();
    // The limit is set in bytes, 16 << 30 = 17179869184, which the message shows as 16.0. The cast
    // to uint64_t is needed because that value does not fit in 32 bits.
    EXPECT_TRUE(text.endsWith(QString::fromUtf16(u" ГБ памяти, а доступно 16.0 ГБ. Уменьшите число модельных точек.")))
        << text.toStdString();
    EXPECT_EQ(realisations, 0);
    EXPECT_EQ(page, 0) << "the settings stay on screen";
    // The refusal opens over the workspace, not at the screen's edge.
    EXPECT_LE((box.center() - window.center()).manhattanLength(), 4)
        << box.x() << "," << box.y() << " " << box.width() << "x" << box.height() << " over " << window.x() << ","
        << window.y() << " " << window.width() << "x" << window.height();
}

// Model points of weight 0 condition with an infinite variance: the job
// refuses them inside its stage, and the box says which stage failed on its
// second line.
TEST_F(StochasticProgram, ARunThatFailsInItsJobNamesTheStage)
{
    // The module must be registered here so that the job really starts and fails inside its stage;
    // otherwise the box would lack the second line.
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    StochWorkspace* ws = nullptr;
    QString caption, text;
    int32_t realisations = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kStochastic)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<StochWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomLayer<ModelValuesLayer>(*ws, kModelValuesKind, "модельные значения в точках 1", 20, 10, 90);
            // The layer just added is the only one, so it is at index 0. The weight must be
            // changed before the calculation is started by the next line.
            static_cast<VariationValuesLayer*>(ws->Model().layers.refs[0].layer)->defWeight = 0.0f;
            Click(ws->CalculateLink());
        },
        [&](QWidget*) {}, // the computation
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured_ &= Picture(w, "stage_failure"); }),
        [&](QWidget* w) {
            realisations = ws->View().Shown().count;
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления.\nЭтап: Stage 0"));
    EXPECT_EQ(realisations, 0);
    EXPECT_TRUE(pictured_);
}

} // namespace

namespace {

// A run of the defaults (100 realisations of 201 x 201 nodes: 447 MB at
// least, their tables and drawing arrays) computed, then the same run again
// on a machine of 700 MB: it fits that machine, but not beside the earlier
// realisations, which the workspace keeps until new ones replace them (446
// MB of tables and arrays). It is refused before its job starts, with what
// is left, and the earlier realisations stay.
TEST_F(StochasticProgram, ARunThatFitsOnlyWithoutTheEarlierRealisationsIsRefused)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    StochWorkspace* ws = nullptr;
    QString caption, text;
    int32_t first = -1, after = -1, page = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kStochastic)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<StochWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomLayer<ModelValuesLayer>(*ws, kModelValuesKind, "модельные значения в точках 1", 20, 10, 90);
            Click(ws->CalculateLink());
        },
        [&](QWidget* w) { ASSERT_NE(ObjectOf<StochCalcDialog>(w), nullptr) << w->metaObject()->className(); },
        [&](QWidget*) {
            first = ws->View().Shown().count;
            // Set only now, after the first run has finished, so that the limit applies to the
            // second run alone. 700 << 20 is 734003200 bytes, or 700 MB.
            ASSERT_EQ(setenv("TESSARO_MEMORY_LIMIT", std::to_string(uint64_t(700) << 20).c_str(), 1), 0);
            // Going back to the settings page first gives the later page check its meaning: the
            // refused run must leave page 0 on screen.
            ws->SelectPage(0);
            Click(ws->CalculateLink());
        },
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured_ &= Picture(w, "earlier_held"); }),
        [&](QWidget*) {
            unsetenv("TESSARO_MEMORY_LIMIT");
            after = ws->View().Shown().count;
            page = ws->CurrentPage();
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    // Repeats the call made in the last workspace step, which a script that stopped early would
    // not have reached. Removing a variable that is already gone does no harm.
    unsetenv("TESSARO_MEMORY_LIMIT");
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured_);
    EXPECT_EQ(first, 100);
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    // The 254 MB are the limit of 700 less the 446 held by the earlier realisations. 447 would fit
    // into 700 but not into 254, hence the refusal. The grid is 50 cells times the multiplier 4,
    // plus 1, which gives 201 nodes a side.
    EXPECT_EQ(text, QString::fromUtf16(u"Вычисление невозможно: реализации (100) на сетке 50 × 50 ячеек с множителем "
                                       u"сетки 4 требуют не менее 447 МБ памяти, а доступно 254 МБ. Уменьшите число "
                                       u"ячеек, реализаций или множитель сетки."))
        << text.toStdString();
    EXPECT_EQ(after, 100) << "the earlier realisations stay";
    EXPECT_EQ(page, 0) << "the settings stay on screen";
}

} // namespace
