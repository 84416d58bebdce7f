// The 3D field workspace as a user meets it: from the start screen's link,
// through a layer of points and a smaller grid, the calculation by the real
// job-control server (a second program started by the runtime) and the
// level surfaces, to the display dialog that retraces fewer levels. The
// scene is read back pixel by pixel and every step leaves a picture
// tessaro_3d_<step>.png in the build folder.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <span>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/e2e/WorkspaceResize.h"
#include "app/start/StartScreen.h"
#include "workspaces/pages/TemplateEditor.h"
#include "e2e/tests/ChildProcesses.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/registry/Registry.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "project/TemplateStore.h"
#include "workspaces/display/FillLevelsDialog.h"
#include "workspaces/volume/Field3dDialogs.h"
#include "workspaces/volume/Field3dWorkspace.h"

// The window system on the display (the virtual X server's) when there is
// one; the common environment takes offscreen only when nothing is chosen.
[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Field3d::Field3dWorkspace;
using QtTest::Script;

using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

// The pointer moved over w without a button, as the toolkit tells a widget.
// Not QTest::mouseMove: without a button it moves the X server's real
// pointer, whose motion events reach the widget whenever the server sends
// them, under load in the middle of the drag that follows.
void Hover(QWidget* w, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Types as a user does: everything selected, then the keys.
void TypeInto(QLineEdit* line, const QString& text)
{
    ASSERT_NE(line, nullptr);
    line->setFocus();
    line->selectAll();
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(line, c.toLatin1());
        else // keys without a Latin key code: the character alone
            QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void Type(KVW::Window& edit, const QString& text)
{
    TypeInto(qobject_cast<QLineEdit*>(Peer(edit)), text);
}

QString TextOf(KVW::Window& edit)
{
    auto* line = qobject_cast<QLineEdit*>(Peer(edit));
    return line ? line->text() : QString();
}

// A button of a dialog by its caption.
void ClickCaption(QWidget* dialog, const char16_t* caption)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf16(caption)) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << QString::fromUtf16(caption).toStdString();
}

// The edits of a dialog from the top.
QLineEdit* EditAt(QWidget* dialog, int index)
{
    auto edits = dialog->findChildren<QLineEdit*>();
    std::sort(edits.begin(), edits.end(), [](QLineEdit* a, QLineEdit* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    return index < edits.size() ? edits[index] : nullptr;
}

QString EditTextAt(QWidget* dialog, int index)
{
    QLineEdit* e = EditAt(dialog, index);
    return e ? e->text() : QString();
}

void TypeAt(QWidget* dialog, int index, const QString& text)
{
    TypeInto(EditAt(dialog, index), text);
}

// The test library leaves the button down after a double click, which would
// make the next plain move a drag: the release that follows it.
void DoubleClick(QWidget* widget, QPoint at)
{
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

bool Picture(QWidget* w, const char* step)
{
    return QtTest::SavePicture(w, std::string("tessaro_3d_") + step + ".png");
}

struct Probe {
    QImage image;
    bool Lit(double fx, double fy) const
    {
        const QColor c = image.pixelColor(int(fx * (image.width() - 1)), int(fy * (image.height() - 1)));
        return c.red() > 40 || c.green() > 40 || c.blue() > 40;
    }
    QColor At(double fx, double fy) const
    {
        return image.pixelColor(int(fx * (image.width() - 1)), int(fy * (image.height() - 1)));
    }
    int LitCount() const
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 40 || c.green() > 40 || c.blue() > 40;
            }
        return n;
    }
};

Probe Grab(Field3dWorkspace& w)
{
    QWidget* scene = Peer(w.Scene());
    scene->repaint();
    return Probe{scene->grab().toImage()};
}

class Field3dProgram : public e2e::ProgramFixture {
protected:
    Field3dProgram() : ProgramFixture("field3d", 240s) {}

    bool pictured_ = false;
};

// Points of the distance from the centre of the box: 0 there, 1 at the
// corners, 0.5 at the centres of the faces.
struct Seed {
    float x, y, z, v;
};
const Seed kSeeds[] = {{50, 50, 50, 0},   {0, 0, 0, 1},     {100, 0, 0, 1},    {0, 100, 0, 1},  {100, 100, 0, 1},
                       {0, 0, 100, 1},    {100, 0, 100, 1}, {0, 100, 100, 1},  {100, 100, 100, 1},
                       {50, 50, 0, 0.5f}, {50, 50, 100, 0.5f}, {0, 50, 50, 0.5f}, {100, 50, 50, 0.5f},
                       {50, 0, 50, 0.5f}, {50, 100, 50, 0.5f}};

// The point dialogs that the layer dialog's "+" opened, one per seed, each
// typed and accepted in turn.
void AnswerPointDialogs(std::deque<QtTest::Step>& steps, std::span<const Seed> seeds)
{
    for (const Seed& s : seeds)
        steps.push_back([s](QWidget* w) {
            const float v[] = {s.x, s.y, s.z, s.v};
            for (int axis = 0; axis < 4; ++axis)
                TypeAt(w, axis, QString::number(double(v[axis]), 'f', 2));
            ClickCaption(w, u"Принять");
        });
}

TEST_F(Field3dProgram, FromTheStartScreenToDrawnLevelSurfacesAndARetraceOfFewerLevels)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field3dWorkspace* ws = nullptr;
    Probe volume, surfaces, level, retraced;
    bool pictured = true;
    int32_t cellsYShown = 0, layerPoints = 0, gridNodes = 0, surfaceCount = 0, shownPage = -1;
    int32_t retracedCount = 0, levelCount = 0, rangeTop = 0;
    int32_t editShownPoints = 0, editedId = -1, chosenItem = -1, clearedItem = -1;
    std::u16string chosenReference, clearedReference = u"?";
    ASSERT_GE(templates.Add(u"первый", TemplateWeights{1, 2, 3, 4}), 0);
    ASSERT_GE(templates.Add(u"гладкий", TemplateWeights{2, 3, 4, 5}), 0);
    QString editShownWeight, editPointShown;
    std::u16string layerName;
    float layerWeight = 0.0f;
    bool layerExact = true;
    float tilt = 0, turn = 0;
    int32_t startPage = -1, togglesAtStart = 0, otherPage = -1;
    bool otherChecked = false;
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) {
            pictured &= Picture(w, "start");
            QAbstractButton* link = QtTest::TaskButton(w, StartScreen::kField3D);
            ASSERT_NE(link, nullptr);
            link->click();
        },
        [&](QWidget* w) {
            ws = ObjectOf<Field3dWorkspace>(w);
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            pictured &= Picture(w, "workspace");
            pictured &= e2e::ExpectWorkspaceKeepsItsMinimum(*ws, w, "tessaro_3d_workspace_small.png");
            // The grid page's right column: the edits start at one x.
            for (KVW::Window* edit : {static_cast<KVW::Window*>(&ws->Cube().VerticalStepEdit()),
                                      static_cast<KVW::Window*>(&ws->Cube().LateralStepEdit())})
                EXPECT_EQ(Peer(*edit)->x(), Peer(ws->Cube().CellsY())->x());
            startPage = ws->CurrentPage();
            for (int32_t t = 0; t < 3; ++t)
                togglesAtStart += ws->Toggle(t).State();
            Type(ws->Cube().CellsX(), QStringLiteral("8"));
            cellsYShown = ws->Cube().CellsY().IntValue();
            Type(ws->Cube().CellsZ(), QStringLiteral("8"));
            // A template chosen in the editor, then the grid step again in
            // the combo, by which the calculation below runs.
            Click(ws->Volume().EditTemplatesButton());
            chosenReference = ws->Volume().Reference();
            chosenItem = qobject_cast<QComboBox*>(Peer(ws->Volume().Combo()))->currentIndex();
            auto* combo = qobject_cast<QComboBox*>(Peer(ws->Volume().Combo()));
            combo->setFocus();
            QTest::keyClick(combo, Qt::Key_Home);
            clearedReference = ws->Volume().Reference();
            clearedItem = combo->currentIndex();
            Click(ws->Data().ValuesButton());
        },
        [&](QWidget* w) {
            auto* editor = ObjectOf<Pages::TemplateEditorDialog>(w);
            ASSERT_NE(editor, nullptr) << w->metaObject()->className();
            auto* list = qobject_cast<QTableView*>(Peer(editor->List()));
            ASSERT_NE(list, nullptr);
            const QRect r = list->visualRect(list->model()->index(1, 0));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            pictured &= Picture(w, "templates");
            ClickCaption(w, u"Принять");
        },

        [&](QWidget* w) {
            auto* layer = ObjectOf<Field3dValueLayerDialog>(w);
            ASSERT_NE(layer, nullptr) << w->metaObject()->className();
            // Each "+" opens the point dialog, answered by the steps below.
            for (size_t i = 0; i < std::size(kSeeds); ++i)
                ClickCaption(w, u"+");
            pictured &= Picture(w, "layer");
            ClickCaption(w, u"Принять");
        },
    };
    AnswerPointDialogs(steps, kSeeds);
    steps.insert(steps.end(), {
        // The layer again, through a double click on its row: renamed, one
        // point opened and kept, renumbered; weight and mark as they were.
        [&](QWidget*) {
            auto* view = qobject_cast<QTableView*>(Peer(ws->Data().List()));
            ASSERT_NE(view, nullptr);
            const QRect r = view->visualRect(view->model()->index(0, 0));
            DoubleClick(view->viewport(), r.center());
        },
        [&](QWidget* w) {
            auto* layer = ObjectOf<Field3dValueLayerDialog>(w);
            ASSERT_NE(layer, nullptr) << w->metaObject()->className();
            editShownPoints = layer->Points().count;
            editShownWeight = qobject_cast<QLineEdit*>(Peer(layer->Params().WeightEdit()))->text();
            Type(layer->NameControl(), QString::fromUtf16(u"центр и углы"));
            auto* points = qobject_cast<QTableView*>(Peer(layer->List()));
            ASSERT_NE(points, nullptr);
            const QRect r = points->visualRect(points->model()->index(0, 1));
            DoubleClick(points->viewport(), r.center());
            editedId = layer->Points()[0].id;
            ClickCaption(w, u"№");
            pictured &= Picture(w, "layer_edit");
            ClickCaption(w, u"Принять");
        },
        [&](QWidget* w) { // the point dialog of row 0, accepted as shown
            editPointShown = EditTextAt(w, 2);
            ClickCaption(w, u"Принять");
        },
        [&](QWidget* w) {
            if (!ws->Data().Layers().empty()) {
                const Field3dValueLayer& layer = ws->Data().Layers().front();
                layerPoints = int32_t(layer.points.size());
                layerName = layer.name;
                layerWeight = layer.weight;
                layerExact = layer.exact;
            }
            pictured &= Picture(w, "data");
            Click(ws->Toggle(1));
            Click(ws->Toggle(1)); // a second click changes nothing
            otherPage = ws->CurrentPage();
            otherChecked = ws->Toggle(1).State() && !ws->Toggle(0).State() && !ws->Toggle(2).State();
            pictured &= Picture(w, "solver");
            Click(ws->CalculateLink());
        },
        [&](QWidget* w) {
            ASSERT_NE(ObjectOf<Field3dCalcDialog>(w), nullptr) << w->metaObject()->className();
            pictured &= Picture(w, "calculation");
            // The field's bar is 24 dialog units high, the tracing's 12.
            QList<QProgressBar*> bars = w->findChildren<QProgressBar*>();
            ASSERT_EQ(bars.size(), 2);
            std::sort(bars.begin(), bars.end(), [](QProgressBar* a, QProgressBar* b) {
                return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
            });
            EXPECT_LE(std::abs(bars[0]->height() - 2 * bars[1]->height()), 2)
                << bars[0]->height() << " against " << bars[1]->height();
        },
        [&](QWidget* w) {
            shownPage = ws->CurrentPage();
            const Field3dResults& r = ws->Results();
            if (r.HasGrid())
                gridNodes = r.values.d0 * r.values.d1 * r.values.d2;
            surfaceCount = r.surfaces.count;
            volume = Grab(*ws);
            pictured &= Picture(w, "volume");
            // A drag with the left button turns the box: 1/8 degree a pixel.
            QWidget* scene = Peer(ws->Scene());
            const QPoint from = scene->rect().center();
            Hover(scene, from + QPoint(1, 0));
            Hover(scene, from);
            QTest::mousePress(scene, Qt::LeftButton, Qt::NoModifier, from);
            QTest::mouseMove(scene, from + QPoint(40, -80));
            QTest::mouseMove(scene, from + QPoint(80, -160));
            QTest::mouseRelease(scene, Qt::LeftButton, Qt::NoModifier, from + QPoint(80, -160));
            tilt = ws->Scene().Tilt();
            turn = ws->Scene().Turn();
            Click(ws->ModeBox(Field3dMode::Surfaces));
            surfaces = Grab(*ws);
            pictured &= Picture(w, "surfaces");
            Click(ws->ModeBox(Field3dMode::Level));
            Type(ws->LevelNumber(), QStringLiteral("3"));
            level = Grab(*ws);
            pictured &= Picture(w, "level");
            Click(ws->DesignButton());
        },
        [&](QWidget* w) {
            auto* display = ObjectOf<LevelSurfaceDialog>(w);
            ASSERT_NE(display, nullptr) << w->metaObject()->className();
            pictured &= Picture(w, "display");
            Click(display->SetLevelsButton());
        },
        [&](QWidget* w) {
            auto* count = ObjectOf<FillLevelsDialog>(w);
            ASSERT_NE(count, nullptr) << w->metaObject()->className();
            Type(count->CountEdit(), QStringLiteral("5"));
            pictured &= Picture(w, "levels");
            Click(count->Accept());
        },
        [&](QWidget* w) {
            auto* display = ObjectOf<LevelSurfaceDialog>(w);
            ASSERT_NE(display, nullptr) << w->metaObject()->className();
            pictured &= Picture(w, "retrace");
            Click(display->AcceptToggle());
        },
        [&](QWidget* w) {
            retracedCount = ws->Results().surfaces.count;
            levelCount = int32_t(ws->Display().levels.size());
            rangeTop = ws->LevelRange().Maximum();
            Click(ws->ModeBox(Field3dMode::Surfaces));
            retraced = Grab(*ws);
            pictured &= Picture(w, "retraced");
            Click(ws->FinishButton());
        },
        [&](QWidget* w) {
            QAbstractButton* quit = QtTest::TaskButton(w, StartScreen::kQuit);
            ASSERT_NE(quit, nullptr);
            quit->click();
        },
    });
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);

    EXPECT_EQ(startPage, 0);
    EXPECT_EQ(togglesAtStart, 0) << "no page toggle is checked at first";
    EXPECT_EQ(otherPage, 1);
    EXPECT_TRUE(otherChecked);
    EXPECT_EQ(cellsYShown, 8) << "the square cells follow cells across X";
    EXPECT_EQ(layerPoints, 15);
    EXPECT_TRUE(chosenReference == u"гладкий");
    EXPECT_EQ(chosenItem, 2) << "after \"По шагу сетки сплайна\" and the first template";
    EXPECT_TRUE(clearedReference.empty());
    EXPECT_EQ(clearedItem, 0);
    EXPECT_EQ(editShownPoints, 15);
    EXPECT_EQ(editShownWeight, QStringLiteral("1.000000"));
    EXPECT_EQ(editPointShown, QStringLiteral("50.000000")) << "row 0 is the first seed";
    EXPECT_EQ(editedId, 0) << "an edited point shows \"+\" until renumbered";
    EXPECT_TRUE(layerName == std::u16string(u"центр и углы"));
    EXPECT_EQ(layerWeight, 1.0f);
    EXPECT_FALSE(layerExact);
    EXPECT_EQ(shownPage, 2) << "the calculation shows the scene";
    EXPECT_EQ(gridNodes, 17 * 17 * 17) << "8 cells of each axis at multiplier 2";
    EXPECT_EQ(surfaceCount, 11);
    EXPECT_FLOAT_EQ(tilt, 20.0f);
    EXPECT_NEAR(turn, 10.0f, 0.125f) << "80 pixels, give or take the one the pointer was put in place with";

    // Seen from above the box fills the middle of the scene; the volume's
    // faces are coloured between the colours at vmin (dark red) and vmax
    // (orange): red above blue.
    ASSERT_FALSE(volume.image.isNull());
    const QColor middle = volume.At(0.5, 0.5);
    EXPECT_GT(middle.red(), middle.blue() + 60) << middle.name().toStdString();
    EXPECT_FALSE(volume.Lit(0.02, 0.5)) << "the clear colour left of the box";
    // The closed surfaces around the centre: the middle is lit, the corners
    // of the box (distance 1 from the centre) are outside every level below 1.
    EXPECT_TRUE(surfaces.Lit(0.5, 0.5));
    EXPECT_GT(surfaces.LitCount(), 1000);
    EXPECT_TRUE(level.Lit(0.5, 0.5)) << "level 3 (0.2) encloses the centre";
    EXPECT_LT(level.LitCount(), surfaces.LitCount() + 1);
    // Fewer levels, traced again on the grid of the calculation.
    EXPECT_EQ(retracedCount, 5);
    EXPECT_EQ(levelCount, 5);
    EXPECT_EQ(rangeTop, 5);
    EXPECT_TRUE(retraced.Lit(0.5, 0.5));
}

} // namespace

namespace {

// The edit whose caption (to its right, on its row) reads `caption`.
QLineEdit* EditCaptioned(QWidget* window, const char16_t* caption)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() != QString::fromUtf16(caption))
            continue;
        QLineEdit* nearest = nullptr;
        const QPoint at = label->mapTo(window, QPoint(0, label->height() / 2));
        for (QLineEdit* e : window->findChildren<QLineEdit*>()) {
            const QPoint right = e->mapTo(window, QPoint(e->width(), e->height() / 2));
            if (std::abs(right.y() - at.y()) > 4 || right.x() > at.x() + 4)
                continue;
            if (!nearest || right.x() > nearest->mapTo(window, QPoint(nearest->width(), 0)).x())
                nearest = e;
        }
        return nearest;
    }
    return nullptr;
}

// A box half as deep (Y) as it is wide: its square cells come to half as many
// across Y, and the calculation runs on that grid.
TEST_F(Field3dProgram, ABoxHalfAsDeepAsWideIsComputedOnItsOwnGrid)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field3dWorkspace* ws = nullptr;
    int32_t cellsYShown = 0;
    int32_t dims[3] = {0, 0, 0};
    CubeParams computed;
    const Seed seeds[] = {{50, 25, 50, 0}, {0, 0, 0, 1}, {100, 50, 100, 1}, {100, 0, 0, 1}, {0, 50, 100, 1}};
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField3D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field3dWorkspace>(w);
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            TypeInto(EditCaptioned(w, u"Y конец области"), QStringLiteral("50"));
            Type(ws->Cube().CellsX(), QStringLiteral("8"));
            cellsYShown = ws->Cube().CellsY().IntValue();
            Type(ws->Cube().CellsZ(), QStringLiteral("6"));
            Click(ws->Data().ValuesButton());
        },
        [&](QWidget* w) {
            ASSERT_NE(ObjectOf<Field3dValueLayerDialog>(w), nullptr) << w->metaObject()->className();
            for (size_t i = 0; i < std::size(seeds); ++i)
                ClickCaption(w, u"+");
            ClickCaption(w, u"Принять");
        },
    };
    AnswerPointDialogs(steps, seeds);
    steps.insert(steps.end(), {
        [&](QWidget*) { Click(ws->CalculateLink()); },
        [&](QWidget* w) { ASSERT_NE(ObjectOf<Field3dCalcDialog>(w), nullptr) << w->metaObject()->className(); },
        [&](QWidget*) {
            const Field3dResults& r = ws->Results();
            if (r.HasGrid()) {
                dims[0] = r.values.d0;
                dims[1] = r.values.d1;
                dims[2] = r.values.d2;
            }
            computed = r.grid;
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(cellsYShown, 4) << "square cells: 8 across 100, so 4 across 50";
    EXPECT_EQ(computed.cellsX, 8);
    EXPECT_EQ(computed.cellsY, 4);
    EXPECT_EQ(computed.cellsZ, 6);
    EXPECT_FLOAT_EQ(computed.y1, 50.0f);
    std::sort(std::begin(dims), std::end(dims));
    EXPECT_EQ(dims[0], 9) << "4 cells across Y at multiplier 2";
    EXPECT_EQ(dims[1], 13);
    EXPECT_EQ(dims[2], 17);
}

} // namespace

namespace {

// A calculation that cannot run: the computation module was never
// registered, so the task cannot be made. The user is told, the workspace
// stays, and it holds no results.
// A box beyond the machine's memory is refused before anything runs, with
// its size and the memory it needs; no calculation dialog opens and the
// workspace stays. The machine is the reports' 23 GB one: 300 x 300 x 100
// at the grid multiplier 2 passed the old lower bound (about 22 GB) and grew
// in the server until the kernel killed it; its fit needs hundreds of GB.
TEST_F(Field3dProgram, ABoxTooLargeForTheMemoryIsRefusedBeforeTheRun)
{
    setenv("TESSARO_MEMORY_LIMIT", "24696061952", 1);
    const struct {
        const char* x;
        const char* z;
        const char16_t* size;
        const char* picture;
    } boxes[] = {
        {"1000", "100", u"1000 × 1000 × 100 ячеек", "too_large"},
        {"300", "100", u"300 × 300 × 100 ячеек", "too_large_300"},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.x);
        TemplateStore templates;
        StartScreen::ProgramWorkspaces workspaces(templates);
        Field3dWorkspace* ws = nullptr;
        QString caption, text;
        bool stayed = false;
        int32_t cellsY = 0, multiplier = 0;
        pictured_ = false;
        Script script({
            [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField3D)->click(); },
            [&](QWidget* w) {
                ws = ObjectOf<Field3dWorkspace>(w);
                ASSERT_NE(ws, nullptr);
                Type(ws->Cube().CellsX(), QString::fromLatin1(b.x));
                Type(ws->Cube().CellsZ(), QString::fromLatin1(b.z));
                cellsY = ws->Cube().Params().cellsY;
                multiplier = ws->Cube().Params().multiplier;
                Click(ws->CalculateLink());
            },
            [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                ASSERT_NE(box, nullptr) << "refused before the run, not " << w->metaObject()->className();
                caption = box->windowTitle();
                text = box->text();
                pictured_ = Picture(w, b.picture);
                box->buttons().front()->click();
            },
            [&](QWidget* w) {
                stayed = ObjectOf<Field3dWorkspace>(w) == ws;
                Click(ws->FinishButton());
            },
            [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
        });
        EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(cellsY, std::atoi(b.x)) << "the square cells carry the width over to the depth";
        EXPECT_EQ(multiplier, 2);
        EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
        EXPECT_TRUE(text.contains(QString::fromUtf16(b.size))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf16(u"требует около "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf16(u" ГБ памяти, а доступно 23.0 ГБ"))) << text.toStdString();
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(pictured_);
    }
    unsetenv("TESSARO_MEMORY_LIMIT");
}

// Counts out of their range typed into the cube page: the run would take
// other counts than the page shows, so it is refused, naming the first such
// edit, what it shows and its range.
TEST_F(Field3dProgram, ACountTheBoxDidNotTakeIsRefusedBeforeTheRun)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field3dWorkspace* ws = nullptr;
    QStringList texts;
    int pageTyped = -1, pageRefused = -1;
    int32_t heldAfterWide = -1;
    QString depthAfterWide, depthAfterForty;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField3D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field3dWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            // Out of range across X: its first digits (1000) are not left
            // carried over to the depth; a count in range still is.
            Type(ws->Cube().CellsX(), QStringLiteral("100000"));
            depthAfterWide = TextOf(ws->Cube().CellsY());
            heldAfterWide = ws->Cube().Params().cellsX;
            Type(ws->Cube().CellsX(), QStringLiteral("40"));
            depthAfterForty = TextOf(ws->Cube().CellsY());
            Type(ws->Cube().CellsZ(), QStringLiteral("100000"));
            pageTyped = ws->CurrentPage();
            Click(ws->CalculateLink());
        },
        QtTest::AnswerMessageBox(nullptr, nullptr, [&](QWidget* w) {
            texts << qobject_cast<QMessageBox*>(w)->text();
            // The edit refused stays in sight behind the box.
            pageRefused = ws->CurrentPage();
            pictured_ = Picture(w, "count_refused");
            QtTest::SavePicture(ws ? Peer(*ws)->window() : w, "tessaro_3d_count_refused_page.png");
        }),
        [&](QWidget*) {
            Type(ws->Cube().CellsZ(), QStringLiteral("8"));
            Type(ws->Cube().CellsY(), QStringLiteral("abc"));
            Click(ws->CalculateLink());
        },
        QtTest::AnswerMessageBox(nullptr, nullptr, [&](QWidget* w) { texts << qobject_cast<QMessageBox*>(w)->text(); }),
        [&](QWidget* w) {
            EXPECT_EQ(ObjectOf<Field3dWorkspace>(w), ws);
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QString::fromUtf16(u"Вычисление невозможно: «ячеек по высоте»: «100000» — допустимо целое от 1 до 100."));
    EXPECT_EQ(texts[1], QString::fromUtf16(u"Вычисление невозможно: «ячеек по глубине»: «abc» — допустимо целое от 1 до 1000."));
    EXPECT_EQ(pageRefused, pageTyped) << "the refusal keeps the cube page on screen";
    EXPECT_EQ(depthAfterWide, QStringLiteral("25"));
    EXPECT_EQ(heldAfterWide, 25);
    EXPECT_EQ(depthAfterForty, QStringLiteral("40"));
    EXPECT_TRUE(pictured_);
}

// "Прервать" pressed while a large box is being fitted through the servers:
// the dialog closes without a message, the workspace stays and holds no
// results, and a calculation that follows runs to its end.
TEST_F(Field3dProgram, AbortEndsALargeFitWithoutAMessageAndTheNextRunComputes)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field3dWorkspace* ws = nullptr;
    const Seed seeds[] = {kSeeds[0], kSeeds[1], kSeeds[8], kSeeds[9]};
    bool sawDialog = false, abortedQuietly = false, hasGridAfterAbort = true, hasGridAtEnd = false;
    QString shownAfterAbort;
    bool pictured = true;
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField3D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field3dWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            Click(ws->Data().ValuesButton());
        },
        [&](QWidget* w) {
            for (size_t i = 0; i < std::size(seeds); ++i)
                ClickCaption(w, u"+");
            ClickCaption(w, u"Принять");
        },
    };
    AnswerPointDialogs(steps, seeds);
    steps.insert(steps.end(), {
        [&](QWidget*) {
            // Some tens of seconds of fitting on two processors: the press
            // lands in the middle of it.
            Type(ws->Cube().CellsX(), QStringLiteral("48"));
            Type(ws->Cube().CellsZ(), QStringLiteral("48"));
            Click(ws->CalculateLink());
        },
        [&](QWidget* w) {
            sawDialog = ObjectOf<Field3dCalcDialog>(w) != nullptr;
            ASSERT_TRUE(sawDialog) << w->metaObject()->className();
            QTimer::singleShot(1500, w, [w] { ClickCaption(w, u"Прервать"); });
        },
        [&](QWidget* w) {
            // A message box here would be a failure reported for a stop.
            shownAfterAbort = w->metaObject()->className();
            abortedQuietly = ObjectOf<Field3dWorkspace>(w) == ws;
            hasGridAfterAbort = ws->Results().HasGrid();
            pictured &= Picture(w, "aborted");
            // Large enough for its dialog to stay up for the script's look.
            Type(ws->Cube().CellsX(), QStringLiteral("20"));
            Type(ws->Cube().CellsZ(), QStringLiteral("20"));
            Click(ws->CalculateLink());
        },
        [&](QWidget*) {}, // the second calculation, left to run
        [&](QWidget* w) {
            hasGridAtEnd = ObjectOf<Field3dWorkspace>(w) == ws && ws->Results().HasGrid();
            pictured &= Picture(w, "after_abort");
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(abortedQuietly) << "after the press: " << shownAfterAbort.toStdString();
    EXPECT_FALSE(hasGridAfterAbort);
    EXPECT_TRUE(hasGridAtEnd);
    EXPECT_TRUE(pictured);
}

TEST_F(Field3dProgram, AFailedCalculationIsToldAndTheWorkspaceStays)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field3dWorkspace* ws = nullptr;
    QString caption, text;
    bool hasGrid = true, stayed = false;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField3D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field3dWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            Type(ws->Cube().CellsX(), QStringLiteral("4"));
            Type(ws->Cube().CellsZ(), QStringLiteral("4"));
            Click(ws->CalculateLink());
        },
        [&](QWidget*) {}, // the calculation
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << w->metaObject()->className();
            caption = box->windowTitle();
            text = box->text();
            pictured_ = Picture(w, "failure");
            box->buttons().front()->click();
        },
        [&](QWidget* w) {
            stayed = ObjectOf<Field3dWorkspace>(w) == ws;
            hasGrid = ws->Results().HasGrid();
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(hasGrid);
    EXPECT_TRUE(pictured_);
}

} // namespace
