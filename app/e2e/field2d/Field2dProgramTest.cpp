// The 2D field workspace as a user meets it: from the start screen's link,
// a values layer of random points, the calculation by the real job-control
// server, the relief in the scene, the fill levels and contour lines, the
// map, the project saved and read again; and the same with a rift drawn
// with the pick tool. Every step leaves tessaro_2d_<step>.png in the build
// folder.
#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <QPushButton>
#include <QTableView>

#include <chrono>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/e2e/WorkspaceResize.h"
#include "app/start/StartScreen.h"
#include "e2e/tests/ChildProcesses.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "project/TemplateStore.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/display/FillLevelsDialog.h"
#include "workspaces/display/SurfaceDisplayDialog.h"
#include "workspaces/field2d/Field2DCalcDialogs.h"
#include "workspaces/field2d/Field2DWorkspace.h"
#include "ui/ProgramIcons.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using QtTest::Script;

using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

bool Picture(QWidget* w, const std::string& step) { return QtTest::SavePicture(w, "tessaro_2d_" + step + ".png"); }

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
            n += std::abs(c.red() - c.blue()) > 40 || std::abs(c.green() - c.blue()) > 40;
        }
    return n;
}

// Pixels in which blue stands clearly above red and green.
int BluePixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.blue() > c.red() + 60 && c.blue() > c.green() + 60;
        }
    return n;
}

// Pixels of two equal-sized pictures that differ by more than 60 in a channel.
int ChangedPixels(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height() && y < b.height(); ++y)
        for (int x = 0; x < a.width() && x < b.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            n += std::abs(p.red() - q.red()) > 60 || std::abs(p.green() - q.green()) > 60 ||
                 std::abs(p.blue() - q.blue()) > 60;
        }
    return n;
}

void Type(KVW::Window& edit, const QString& text)
{
    auto* line = qobject_cast<QLineEdit*>(Peer(edit));
    ASSERT_NE(line, nullptr);
    line->setFocus();
    line->selectAll();
    for (QChar c : text)
        QTest::keyClick(line, c.toLatin1());
}

void AddRandomValues(Field2DWorkspace& ws, int32_t n)
{
    auto* layer = new ValuesLayer();
    AssignName(layer->name, "случайные значения");
    RandomPoints::Fill(*layer, n, RandomPoints::Box{0, 0, 100, 100}, RandomPoints::Range{10, 90});
    ws.Model().settings.sourceLayers.AppendMove(kValuesKind, layer);
    ws.Source().List().Reload();
}

struct Seen {
    int32_t surfaceKind = -1;
    int32_t fillLevels = -1;
    int32_t contourSets = -1;
    int32_t layerPoints = -1;
    int32_t rifts = -1;
    int32_t riftEdges = -1;
    int relief = 0;
    bool fitsStored = false;
    int32_t designedLevels = -1;
    COLORREF designedFront = 0;
    int blueBefore = -1;
    int blueAfter = -1;
    bool snapCursor = false;
    int snapWhite = 0;
    KVS::NarrowString saveError;
};

class Field2dProgram : public e2e::ProgramFixture {
protected:
    Field2dProgram() : ProgramFixture("field2d", 240s) {}
    void SetUp() override
    {
        ProgramFixture::SetUp();
        // As the program does at start-up.
        if (Ready()) {
            ASSERT_TRUE(LoadProgramIcons());
        }
    }

    // The whole run; `drawRift` draws one rift polyline with the pick tool
    // before the calculation; `design` then sets a blue front side and four
    // fill levels in the display settings.
    Seen Run(const std::string& prefix, bool drawRift, const fs::path& project, bool design = false)
    {
        RegisterModule();
        TemplateStore templates;
        StartScreen::ProgramWorkspaces workspaces(templates);
        Field2DWorkspace* ws = nullptr;
        Seen seen;
        std::deque<QtTest::Step> steps;
        steps.push_back([&](QWidget* w) {
            pictured_ &= Picture(w, prefix + "start");
            QtTest::TaskButton(w, StartScreen::kField2D)->click();
        });
        steps.push_back([&, drawRift](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            AddRandomValues(*ws, 60);
            pictured_ &= Picture(w, prefix + "data");
            pictured_ &= e2e::ExpectWorkspaceKeepsItsMinimum(*ws, w, "tessaro_2d_" + prefix + "workspace_small.png");
            EXPECT_NE(SendMessageW(ws->GetHandle(), WM_GETICON, ICON_SMALL, 0), 0) << "the workspace shows the program's icons";
            EXPECT_FALSE(w->windowIcon().isNull());
            if (drawRift) {
                Click(ws->Rifts().SetButton());
                QWidget* scene = Peer(ws->Scene());
                scene->repaint();
                const int wd = scene->width(), ht = scene->height();
                QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 2, ht / 5));
                QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 2 + 10, ht / 2));
                // Back over the first vertex: its snap square is drawn and the
                // cursor says a click there would snap.
                QTest::mouseMove(scene, QPoint(wd / 2 + 1, ht / 5 + 1));
                const QImage over = Grab(ws->Scene());
                seen.snapCursor = scene->cursor().shape() == Qt::WhatsThisCursor;
                for (int y = ht / 5 - 8; y <= ht / 5 + 8; ++y)
                    for (int x = wd / 2 - 8; x <= wd / 2 + 8; ++x)
                        seen.snapWhite += over.valid(x, y) && over.pixel(x, y) == 0xFFFFFFFFu;
                pictured_ &= Picture(w, prefix + "snap");
                QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 2, ht * 4 / 5));
                scene->repaint();
                pictured_ &= Picture(w, prefix + "pick");
                QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
                seen.rifts = ws->Model().settings.rifts.rifts.Count();
                if (seen.rifts > 0)
                    seen.riftEdges = ws->Model().settings.rifts.rifts[0].edges.count;
                pictured_ &= Picture(w, prefix + "rift");
            }
            Click(ws->CalculateLink());
        });
        steps.push_back([&](QWidget* w) {
            ASSERT_NE(ObjectOf<Field2DCalcDialog>(w), nullptr) << w->metaObject()->className();
            pictured_ &= Picture(w, prefix + "calculation");
            e2e::ExpectBarsOfOneHeight(w, 4);
        });
        steps.push_back([&](QWidget* w) {
            seen.surfaceKind = ws->Results().surface.GetKind();
            seen.fillLevels = ws->Model().decoration.fillLevels.count;
            seen.contourSets = int32_t(ws->Results().contours.size());
            const SourceLayerRef& ref = ws->Model().settings.sourceLayers.refs[0];
            const auto* layer = static_cast<const ValuesLayer*>(ref.layer);
            seen.layerPoints = layer->points.count;
            seen.fitsStored = layer->points.count > 0 && layer->points[0].fit == layer->points[0].fit &&
                              layer->points[0].fit != 0.0f;
            const QImage relief = Grab(ws->Scene());
            seen.relief = ColouredPixels(relief);
            pictured_ &= Picture(w, prefix + "relief");
            seen.blueBefore = BluePixels(relief);
            Click(ws->FillLevelsBox());
            Grab(ws->Scene());
            pictured_ &= Picture(w, prefix + "levels");
            if (design)
                Click(ws->DesignButton());
            else
                MapSaveFinish(w, *ws, seen, prefix, project);
        });
        if (design) {
            SurfaceDisplayDialog* display = nullptr;
            steps.push_back([&](QWidget* w) {
                display = ObjectOf<SurfaceDisplayDialog>(w);
                ASSERT_NE(display, nullptr) << w->metaObject()->className();
                pictured_ &= Picture(w, prefix + "design");
                Click(display->Front().Button());
            });
            steps.push_back([&](QWidget* w) {
                auto* chooser = qobject_cast<QColorDialog*>(w);
                ASSERT_NE(chooser, nullptr) << w->metaObject()->className();
                chooser->setCurrentColor(QColor(0, 0, 255));
                chooser->accept();
            });
            steps.push_back([&](QWidget*) { Click(display->LevelsPage().SetLevelsButton()); });
            steps.push_back([&](QWidget* w) {
                auto* levels = ObjectOf<FillLevelsDialog>(w);
                ASSERT_NE(levels, nullptr) << w->metaObject()->className();
                Type(levels->CountEdit(), QStringLiteral("4"));
                pictured_ &= Picture(w, prefix + "design_levels");
                Click(levels->Accept());
            });
            steps.push_back([&](QWidget* w) {
                pictured_ &= Picture(w, prefix + "design_accept");
                Click(display->Accept());
            });
            steps.push_back([&](QWidget* w) {
                seen.designedLevels = ws->Model().decoration.fillLevels.count;
                seen.designedFront = ws->Model().decoration.frontFieldColor;
                Grab(ws->Scene());
                pictured_ &= Picture(w, prefix + "designed_levels");
                Click(ws->SurfaceBox());
                seen.blueAfter = BluePixels(Grab(ws->Scene()));
                pictured_ &= Picture(w, prefix + "designed_surface");
                MapSaveFinish(w, *ws, seen, prefix, project);
            });
        }
        steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); });
        Script script(std::move(steps));
        EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
        EXPECT_TRUE(script.Done());
        return seen;
    }

    void MapSaveFinish(QWidget* w, Field2DWorkspace& ws, Seen& seen, const std::string& prefix,
                       const fs::path& project)
    {
        Click(ws.MapButton());
        Grab(ws.Map());
        pictured_ &= Picture(w, prefix + "map");
        seen.saveError = ws.SaveTo(reinterpret_cast<const WCHAR*>(project.u16string().c_str()));
        Click(ws.FinishButton());
    }

    bool pictured_ = true;
};

// The saved project read again: the same box, grid, layer and rifts.
void ExpectSameDocument(const fs::path& project, int32_t points, int32_t rifts, int32_t levels = 10)
{
    TemplateStore templates;
    Field2DWorkspace reopened(templates, ProgramVersionWords{}, reinterpret_cast<const WCHAR*>(project.u16string().c_str()));
    const Field2DModel& m = reopened.Model();
    EXPECT_STREQ(m.errorText.Text(), "");
    EXPECT_EQ(m.settings.cells.cellsX, 50);
    EXPECT_EQ(m.settings.cells.cellsMul, 4);
    ASSERT_EQ(m.settings.sourceLayers.refs.count, 1);
    EXPECT_EQ(static_cast<const ValuesLayer*>(m.settings.sourceLayers.refs[0].layer)->points.count, points);
    EXPECT_EQ(m.settings.rifts.rifts.Count(), rifts);
    EXPECT_EQ(m.decoration.fillLevels.count, levels) << "the levels are saved";
}

TEST_F(Field2dProgram, FromTheStartScreenToTheReliefContoursAndTheSavedProject)
{
    const fs::path project = fs::path(dir_) / "поле";
    const Seen seen = Run("", false, project);
    EXPECT_TRUE(pictured_);
    EXPECT_EQ(seen.layerPoints, 60);
    EXPECT_EQ(seen.surfaceKind, ResultRef::kGrid);
    EXPECT_EQ(seen.fillLevels, 10);
    EXPECT_EQ(seen.contourSets, 11);
    EXPECT_TRUE(seen.fitsStored) << "the fits went back into the layer";
    EXPECT_GT(seen.relief, 2000) << "the relief's front colour fills part of the scene";
    EXPECT_STREQ(seen.saveError.Text(), "");
    ASSERT_TRUE(fs::exists(fs::path(dir_) / "поле.tsro"));
    ExpectSameDocument(fs::path(dir_) / "поле.tsro", 60, 0);
}

// "Оформление": a blue front side and four new fill levels reach the
// document and the scene when accepted, and the project keeps them.
TEST_F(Field2dProgram, TheDisplaySettingsRedrawTheReliefAndAreSaved)
{
    const fs::path project = fs::path(dir_) / "оформление.tsro";
    const Seen seen = Run("design_", false, project, true);
    EXPECT_TRUE(pictured_);
    EXPECT_EQ(seen.fillLevels, 10);
    EXPECT_EQ(seen.designedLevels, 4);
    EXPECT_EQ(seen.designedFront, 0xFF0000u);
    EXPECT_LT(seen.blueBefore, 2000) << "the default front side is not blue";
    EXPECT_GT(seen.blueAfter, 50000) << "the relief is redrawn in the new front colour";
    EXPECT_STREQ(seen.saveError.Text(), "");
    ExpectSameDocument(project, 60, 0, 4);
}

TEST_F(Field2dProgram, ARiftDrawnWithThePickToolGivesARiftedFieldWithoutContours)
{
    const fs::path project = fs::path(dir_) / "разрыв.tsro";
    const Seen seen = Run("rift_", true, project);
    EXPECT_TRUE(pictured_);
    EXPECT_EQ(seen.rifts, 1);
    EXPECT_EQ(seen.riftEdges, 2) << "three points, the last a double click";
    EXPECT_TRUE(seen.snapCursor) << "over a vertex the cursor asks whether to snap";
    EXPECT_GE(seen.snapWhite, 8) << "white snap squares around the vertices";
    EXPECT_TRUE(seen.surfaceKind == ResultRef::kTriangles || seen.surfaceKind == ResultRef::kMesh) << seen.surfaceKind;
    EXPECT_EQ(seen.contourSets, 0);
    EXPECT_GT(seen.relief, 2000);
    ExpectSameDocument(project, 60, 1);
}

// A deterministic attribute in slot 2 chosen on the attributes page, its
// dialog seen on the way, computed with the relief and painted on it with
// the slot's blue-to-orange scale; a deterministic field has no variations.
TEST_F(Field2dProgram, AnAttributeFieldIsComputedAndPaintedOnTheRelief)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    int32_t kind = -1, surfaceKind = -1;
    int bluePlain = -1, blueAttribute = -1, changed = -1;
    bool variationEnabled = true;
    QString variationText;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 60);
            Click(ws->Toggle(1));
            Click(ws->Attributes().Row(1).Deterministic());
            auto* layer = new ValuesLayer();
            AssignName(layer->name, "значения атрибута");
            RandomPoints::Fill(*layer, 40, RandomPoints::Box{0, 0, 100, 100}, RandomPoints::Range{0, 1});
            ws->Model().detSlots[1].layers.AppendMove(kAttributeValuesKind, layer);
            pictured_ &= Picture(w, "attribute_page");
            Click(ws->Attributes().Row(1).Button());
        },
        [&](QWidget* w) {
            ASSERT_NE(ObjectOf<Pages::DeterministicAttributeDialog>(w), nullptr) << w->metaObject()->className();
            pictured_ &= Picture(w, "attribute_dialog");
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->text() == QString::fromUtf16(u"Принять")) {
                    b->click();
                    break;
                }
        },
        [&](QWidget*) { Click(ws->CalculateLink()); },
        [&](QWidget*) {}, // the calculation
        [&](QWidget* w) {
            surfaceKind = ws->Results().surface.GetKind();
            kind = ws->Results().detResults[1].GetKind();
            const QImage plain = Grab(ws->Scene());
            bluePlain = BluePixels(plain);
            Click(ws->AttributeBox(1));
            const QImage painted = Grab(ws->Scene());
            blueAttribute = BluePixels(painted);
            changed = ChangedPixels(plain, painted);
            variationEnabled = Peer(ws->VariationEdit())->isEnabled();
            variationText = qobject_cast<QLineEdit*>(Peer(ws->VariationEdit()))->text();
            pictured_ &= Picture(w, "attribute");
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(surfaceKind, ResultRef::kGrid);
    EXPECT_EQ(kind, ResultRef::kGrid);
    EXPECT_GT(blueAttribute, bluePlain + 300) << "the low end of the scale is blue";
    EXPECT_GT(changed, 20000) << "the attribute's colours replace the relief's";
    EXPECT_FALSE(variationEnabled);
    EXPECT_EQ(variationText, QStringLiteral("0"));
    EXPECT_TRUE(pictured_);
}

// Pixels whose `channel` (0 red, 1 green, 2 blue) stands clearly above the other two.
int PixelsOf(const QImage& image, int channel)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int v[3] = {c.red(), c.green(), c.blue()};
            n += v[channel] > v[(channel + 1) % 3] + 40 && v[channel] > v[(channel + 2) % 3] + 40;
        }
    return n;
}

int Yellow(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() > 150 && c.green() > 150 && c.blue() < 100;
        }
    return n;
}

// With a rift the attributes come back as triangles or quad meshes of the
// rifted outputs; they are checked, stored and painted like the flat ones.
TEST_F(Field2dProgram, ARiftedFieldCarriesItsAttributeToo)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    int32_t surfaceKind = -1, kind = -1;
    int changed = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 60);
            const RiftEdge edge{50, 10, 50, 90};
            ws->Rifts().AddRift("разлом", &edge, 1, 0.0f);
            Click(ws->Toggle(1));
            Click(ws->Attributes().Row(0).Deterministic());
            auto* layer = new ValuesLayer();
            AssignName(layer->name, "значения атрибута");
            RandomPoints::Fill(*layer, 40, RandomPoints::Box{0, 0, 100, 100}, RandomPoints::Range{0, 1});
            ws->Model().detSlots[0].layers.AppendMove(kAttributeValuesKind, layer);
            // A scale far from the relief's yellow: blue to green.
            ws->Model().propDecorations[0].minPropColor = 0xFF0000;
            ws->Model().propDecorations[0].maxPropColor = 0x00FF00;
            Click(ws->CalculateLink());
        },
        [&](QWidget*) {}, // the calculation
        [&](QWidget* w) {
            surfaceKind = ws->Results().surface.GetKind();
            kind = ws->Results().detResults[0].GetKind();
            const QImage plain = Grab(ws->Scene());
            Click(ws->AttributeBox(0));
            changed = ChangedPixels(plain, Grab(ws->Scene()));
            pictured_ &= Picture(w, "rift_attribute");
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(surfaceKind == ResultRef::kTriangles || surfaceKind == ResultRef::kMesh) << surfaceKind;
    EXPECT_TRUE(kind == ResultRef::kTriangles || kind == ResultRef::kMesh) << kind;
    EXPECT_GT(changed, 20000);
    EXPECT_TRUE(pictured_);
}

// A stochastic attribute's realisations: after the calculation its choice
// offers "№ вариации" from 1 to the realisation count, starting at 1, and a
// typed number paints that realisation.
TEST_F(Field2dProgram, AStochasticAttributeShowsTheChosenRealisation)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    int32_t count = -1, top = -1, shown = -1;
    bool enabled = false;
    QString first;
    int changed = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 40);
            Click(ws->Toggle(1));
            Click(ws->Attributes().Row(2).Stochastic());
            StochAttributeSlot& slot = ws->Model().stochSlots[2];
            slot.dependence.varCount = 4;
            auto* layer = new ApproxValuesLayer();
            AssignName(layer->name, "опорные значения");
            RandomPoints::Fill(*layer, 30, RandomPoints::Box{0, 0, 100, 100}, RandomPoints::Range{0, 1});
            slot.layers.AppendMove(kApproxValuesKind, layer);
            Click(ws->CalculateLink());
        },
        [&](QWidget*) {}, // the calculation
        [&](QWidget* w) {
            count = ws->Results().stochResults[2].VariationCount();
            Click(ws->AttributeBox(2));
            enabled = Peer(ws->VariationEdit())->isEnabled();
            first = qobject_cast<QLineEdit*>(Peer(ws->VariationEdit()))->text();
            top = ws->VariationRange().Maximum();
            const QImage one = Grab(ws->Scene());
            pictured_ &= Picture(w, "realisation_1");
            Type(ws->VariationEdit(), QStringLiteral("3"));
            shown = ws->Scene().Switches().shownVariation[2];
            const QImage three = Grab(ws->Scene());
            changed = ChangedPixels(one, three);
            pictured_ &= Picture(w, "realisation_3");
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(first, QStringLiteral("1"));
    EXPECT_EQ(top, 4);
    EXPECT_EQ(shown, 2);
    EXPECT_GT(changed, 1000) << "another realisation, other colours";
    EXPECT_TRUE(pictured_);
}

// An area limit drawn with the area tool becomes a layer that the scene
// shows flat at its value, green on its upper side; the point tool picks a
// ray on the floor of the box and hands the field page back when it ends.
TEST_F(Field2dProgram, AnAreaLimitDrawnInTheSceneIsShownAndThePointToolPicks)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    int32_t layers = -1, kind = -1, page = -1, rays = -1, edges = -1, ringCorners = -1;
    bool above = false;
    float value = 0;
    int green = -1, red = -1, yellow = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            Click(ws->Source().AreaLimitButton());
            QWidget* scene = Peer(ws->Scene());
            // The tool turns clicks into points once it has drawn its view:
            // let the page switch settle first, also on a loaded machine.
            auto settle = [scene] {
                QTest::qWait(100);
                scene->repaint();
            };
            settle();
            const int wd = scene->width(), ht = scene->height();
            const QPoint corners[] = {{wd * 2 / 5, ht * 2 / 5}, {wd * 3 / 5, ht * 2 / 5}, {wd * 3 / 5, ht * 3 / 5},
                                      {wd * 2 / 5, ht * 3 / 5}};
            for (const QPoint& p : corners)
                QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, p);

            // A user's double click at the last corner: its first press
            // adds the corner once more, the double click closes the ring.
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, corners[3]);
            QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, corners[3]);
            edges = int32_t(ws->Scene().Tool()->Segments().size());
            scene->repaint();
            pictured_ &= Picture(w, "limit_pick");
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            const SourceLayerList& list = ws->Model().settings.sourceLayers;
            layers = list.refs.count;
            if (layers == 1) {
                kind = list.refs[0].kind;
                const auto* limit = static_cast<const AreaLimitLayer*>(list.refs[0].layer);
                above = limit->above;
                value = limit->value;
                ringCorners = limit->polygons.count == 1 ? limit->polygons[0].count : -1;
            }
            Click(ws->Toggle(2));
            settle();
            const QImage shown = Grab(ws->Scene());
            green = PixelsOf(shown, 1);
            red = PixelsOf(shown, 0);
            pictured_ &= Picture(w, "limit");
            ws->OnPickPoints();
            settle();
            // Beside the limit area, which lies above the floor and would hide the pick.
            QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 3 / 10, ht * 7 / 10));
            scene->repaint();
            rays = ws->Scene().Tool() ? int32_t(ws->Scene().Tool()->Rays().size()) : -1;
            const QImage picked = Grab(ws->Scene());
            yellow = Yellow(picked) - Yellow(shown);
            pictured_ &= Picture(w, "points");
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            page = ws->CurrentPage();
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(edges, 4);
    EXPECT_EQ(layers, 1);
    EXPECT_EQ(kind, kAreaLimitKind);
    EXPECT_EQ(ringCorners, 4);
    EXPECT_TRUE(above);
    EXPECT_EQ(value, 100.0f);
    EXPECT_GT(green, 1000) << "the upper side of the limit area faces the viewer";
    EXPECT_LT(red, 100);
    EXPECT_EQ(rays, 1);
    EXPECT_GT(yellow, 20) << "the picked ray's arrow";
    EXPECT_EQ(page, 0);
    EXPECT_TRUE(pictured_);
}

// A rifted document whose ratio the rifted outputs cannot take (a document
// that bypassed the page) is refused before anything is computed, with the
// reason, and stays as it was.
TEST_F(Field2dProgram, ARatioTheRiftedOutputsCannotTakeIsRefused)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QString text;
    int32_t kind = -1, ratio = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 20);
            const RiftEdge edge{50, 10, 50, 90};
            ws->Rifts().AddRift("разлом", &edge, 1, 0.0f);
            ws->Model().settings.cells.cellsMul = 7;
            Click(ws->CalculateLink());
        },
        QtTest::AnswerMessageBox(&text, nullptr, [&](QWidget* w) { pictured_ &= Picture(w, "ratio_refused"); }),
        [&](QWidget*) {
            kind = ws->Results().surface.GetKind();
            ratio = ws->Model().settings.cells.cellsMul;
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(text.contains(QStringLiteral("от 1 до 6"))) << text.toStdString();
    EXPECT_EQ(kind, ResultRef::kNone);
    EXPECT_EQ(ratio, 7);
    EXPECT_TRUE(pictured_);
}

// "Сохранить параметры" while the grid page shows a count it refused: the
// user is told which field, and no file dialog comes (nothing is written).
TEST_F(Field2dProgram, SavingWhileAPageShowsARefusedValueIsRefused)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QString text;
    int32_t cellsY = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            Type(ws->Grid().CellsY().Edit(), QStringLiteral("3000"));
            Click(ws->SaveButton());
        },
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << w->metaObject()->className() << ": the save was not refused";
            text = box->text();
            pictured_ &= Picture(w, "save_refused");
            box->buttons().front()->click();
        },
        [&](QWidget*) {
            cellsY = ws->Model().settings.cells.cellsY;
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(text, QString::fromUtf16(u"Неверное значение в поле «ячеек по вертикали»: параметры не сохранены."));
    EXPECT_EQ(cellsY, 300) << "the settings keep the last count the page took";
    EXPECT_TRUE(pictured_);
}

// "Вычислить" while the grid page shows a count it did not take (no number,
// a negative one): the user is told which field, and nothing is computed
// with the count the settings still hold.
TEST_F(Field2dProgram, CalculatingWhileAPageShowsARefusedValueIsRefused)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QString notANumber, negative;
    int32_t kind = -1, cellsX = -1, page = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 20);
            Type(ws->Grid().CellsX().Edit(), QStringLiteral("abc"));
            Click(ws->CalculateLink());
        },
        QtTest::AnswerMessageBox(&notANumber, nullptr, [&](QWidget* w) { pictured_ &= Picture(w, "calc_refused"); }),
        [&](QWidget*) {
            Type(ws->Grid().CellsX().Edit(), QStringLiteral("-5"));
            Click(ws->CalculateLink());
        },
        QtTest::AnswerMessageBox(&negative),
        [&](QWidget*) {
            kind = ws->Results().surface.GetKind();
            cellsX = ws->Model().settings.cells.cellsX;
            page = ws->CurrentPage();
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    const QString expected =
        QString::fromUtf16(u"Неверное значение в поле «ячеек по горизонтали»: вычисление не выполнено.");
    EXPECT_EQ(notANumber, expected);
    EXPECT_EQ(negative, expected);
    EXPECT_EQ(kind, ResultRef::kNone) << "nothing was computed";
    EXPECT_EQ(cellsX, 50);
    EXPECT_EQ(page, 0) << "the page with the field stays in view";
    EXPECT_TRUE(pictured_);
}

// A box no grid can be laid over (its step overflows float) is told as a
// failed calculation; the scene shows nothing instead of failing its paint,
// and the workspace and its unsaved layer stay.
TEST_F(Field2dProgram, ABoxNoGridFitsIsToldAndTheWorkspaceStays)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QString text;
    bool stayed = false;
    int32_t layers = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 20);
            ws->Model().settings.cells.minX = -3.0e38f;
            ws->Model().settings.cells.maxX = 3.0e38f;
            Click(ws->CalculateLink());
        },
        QtTest::AnswerMessageBox(&text),
        [&](QWidget* w) {
            stayed = ObjectOf<Field2DWorkspace>(w) == ws;
            Grab(ws->Scene());
            layers = ws->Model().settings.sourceLayers.refs.count;
            pictured_ &= Picture(w, "no_grid");
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(layers, 1);
    EXPECT_TRUE(pictured_);
}

// An area pick holds the mouse as the scene tools do (the cursor centred on
// the scene and kept in it, given back at the end) and ends as its caption
// says: Esc and a right double click keep the ring of the corners clicked;
// two corners make no area and are refused aloud; another pick started
// meanwhile is not refused but ends the running one.
TEST_F(Field2dProgram, AnAreaPickEndedAsItsCaptionSaysKeepsItsRing)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    int32_t layersAfterEsc = -1, layersAfterRight = -1, layersAfterTwo = -1, layersAtEnd = -1, rifts = -1;
    int32_t cornersEsc = -1, cornersRight = -1;
    QPoint centre, started, clamped, freed;
    QRect sceneRect;
    QString refusal;
    const auto ringCorners = [&](int32_t index) {
        const SourceLayerList& list = ws->Model().settings.sourceLayers;
        if (index >= list.refs.count || list.refs[index].kind != kAreaLimitKind)
            return -1;
        const auto* limit = static_cast<const AreaLimitLayer*>(list.refs[index].layer);
        return limit->polygons.count == 1 ? limit->polygons[0].count : -limit->polygons.count;
    };
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            QWidget* scene = Peer(ws->Scene());
            auto settle = [scene] {
                QTest::qWait(100);
                scene->repaint();
            };
            auto start = [&] {
                Click(ws->Source().AreaLimitButton());
                settle();
            };
            const auto corners = [&](int n) {
                const int wd = scene->width(), ht = scene->height();
                const QPoint at[] = {{wd * 2 / 5, ht * 2 / 5}, {wd * 3 / 5, ht * 2 / 5}, {wd * 3 / 5, ht * 3 / 5},
                                     {wd * 2 / 5, ht * 3 / 5}};
                for (int i = 0; i < n; ++i)
                    QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, at[i]);
                scene->repaint();
            };
            const auto escape = [&] {
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : w, Qt::Key_Escape);
                QApplication::processEvents();
            };
            QCursor::setPos(5, 5);
            start();
            started = QCursor::pos();
            sceneRect = QRect(scene->mapToGlobal(QPoint(0, 0)), scene->size());
            centre = sceneRect.center();
            SetCursorPos(0, 0); // the pointer stays on the scene while the pick lasts
            clamped = QCursor::pos();
            corners(4);
            pictured_ &= Picture(w, "area_four_corners");
            escape();
            layersAfterEsc = ws->Model().settings.sourceLayers.refs.count;
            cornersEsc = ringCorners(0);
            start();
            corners(4);
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(scene->width() / 2, scene->height() / 2));
            layersAfterRight = ws->Model().settings.sourceLayers.refs.count;
            cornersRight = ringCorners(1);
            start();
            corners(2);
            escape(); // the refusal
        },
        QtTest::AnswerMessageBox(&refusal, nullptr, [&](QWidget* w) { pictured_ &= Picture(w, "area_refused"); }),
        [&](QWidget* w) {
            ASSERT_EQ(ObjectOf<Field2DWorkspace>(w), ws);
            QWidget* scene = Peer(ws->Scene());
            layersAfterTwo = ws->Model().settings.sourceLayers.refs.count;
            // A rift pick started while an area pick runs.
            Click(ws->Source().AreaLimitButton());
            QTest::qWait(100);
            scene->repaint();
            Click(ws->Toggle(1));
            Click(ws->Rifts().SetButton());
            QTest::qWait(100);
            scene->repaint();
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(scene->width() / 3, scene->height() / 3));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(scene->width() / 2, scene->height() / 3));
            scene->repaint();
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(scene->width() / 2, scene->height() / 2));
            QApplication::processEvents();
            rifts = ws->Model().settings.rifts.rifts.Count();
            layersAtEnd = ws->Model().settings.sourceLayers.refs.count;
            SetCursorPos(3, 4);
            freed = QCursor::pos();
            Click(ws->Toggle(0));
            pictured_ &= Picture(w, "area_rings");
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_LE((started - centre).manhattanLength(), 2) << started.x() << "," << started.y();
    EXPECT_TRUE(sceneRect.adjusted(-1, -1, 1, 1).contains(clamped)) << clamped.x() << "," << clamped.y();
    EXPECT_EQ(freed, QPoint(3, 4)) << "the cursor is free once the pick has ended";
    EXPECT_EQ(layersAfterEsc, 1);
    EXPECT_EQ(cornersEsc, 4) << "Esc keeps the ring of the four corners";
    EXPECT_EQ(layersAfterRight, 2);
    EXPECT_EQ(cornersRight, 4) << "a right double click keeps it too";
    EXPECT_EQ(layersAfterTwo, 2) << "two corners make no area";
    EXPECT_EQ(refusal, QString::fromUtf16(u"Область не добавлена: обведите её не менее чем тремя точками."));
    EXPECT_EQ(rifts, 1) << "the rift pick ran in place of the area pick";
    EXPECT_EQ(layersAtEnd, 2);
    EXPECT_TRUE(pictured_);
}

// Two rifts picked across each other: the rifted fit cannot take them, so
// the user is told as the second one is picked, and the calculation is
// refused with the same reason before any job starts.
TEST_F(Field2dProgram, CrossingRiftsAreToldWhenPickedAndRefusedBeforeTheRun)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QString picked, refused;
    int32_t riftsAfterFirst = -1, rifts = -1;
    bool noResults = false;
    const auto pickRift = [&](QPoint a, QPoint b) {
        Click(ws->Toggle(1));
        Click(ws->Rifts().SetButton());
        QWidget* scene = Peer(ws->Scene());
        QTest::qWait(100);
        scene->repaint();
        QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, a);
        QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, b);
        scene->repaint();
        QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(scene->width() / 2, scene->height() / 2));
        QApplication::processEvents();
    };
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 30);
            QWidget* scene = Peer(ws->Scene());
            Click(ws->Toggle(2));
            const int wd = scene->width(), ht = scene->height();
            pickRift(QPoint(wd / 4, ht / 2), QPoint(wd * 3 / 4, ht / 2));
            riftsAfterFirst = ws->Model().settings.rifts.rifts.Count();
            pickRift(QPoint(wd / 2, ht / 4), QPoint(wd / 2, ht * 3 / 4)); // across the first
        },
        QtTest::AnswerMessageBox(&picked, nullptr, [&](QWidget* w) { pictured_ &= Picture(w, "rifts_cross"); }),
        [&](QWidget* w) {
            ASSERT_EQ(ObjectOf<Field2DWorkspace>(w), ws);
            rifts = ws->Model().settings.rifts.rifts.Count();
            Click(ws->CalculateLink());
        },
        QtTest::AnswerMessageBox(&refused, nullptr, [&](QWidget* w) { pictured_ &= Picture(w, "rifts_cross_refused"); }),
        [&](QWidget* w) {
            ASSERT_EQ(ObjectOf<Field2DWorkspace>(w), ws);
            noResults = ws->Results().surface.GetKind() == ResultRef::kNone;
            Click(ws->Toggle(2));
            Grab(ws->Scene());
            pictured_ &= Picture(w, "rifts_crossing");
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(riftsAfterFirst, 1) << "one rift alone is no crossing";
    EXPECT_EQ(rifts, 2);
    EXPECT_EQ(picked, QString::fromUtf16(u"Разрывные нарушения пересекаются: линии разрывов могут сходиться только "
                                         u"концами."));
    EXPECT_EQ(refused, QString::fromUtf16(u"Разрывные нарушения пересекаются: линии разрывов могут сходиться только "
                                          u"концами. Вычисление не выполнено."));
    EXPECT_TRUE(noResults);
    EXPECT_TRUE(pictured_);
}

// A rift picked while the map is on screen: the pick happens in the 3D scene,
// so the scene is shown; the caption says how a pick ends while it lasts;
// Esc ends it with what was entered, and the window answers clicks again.
TEST_F(Field2dProgram, APickStartedFromTheMapShowsItsSceneAndEndsOnEsc)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QString title, hinted, restored;
    bool sceneShown = false, mapHidden = false, toolGone = false, captureFree = false;
    int32_t rifts = -1, edges = -1;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 30);
            Click(ws->CalculateLink());
        },
        [&](QWidget*) {}, // the calculation
        [&](QWidget* w) {
            ASSERT_EQ(ObjectOf<Field2DWorkspace>(w), ws);
            title = w->windowTitle();
            Click(ws->MapButton());
            Grab(ws->Map());
            pictured_ &= Picture(w, "pick_map");
            Click(ws->Toggle(1));
            Click(ws->Rifts().SetButton());
            QApplication::processEvents();
            QWidget* scene = Peer(ws->Scene());
            sceneShown = scene->isVisible();
            mapHidden = !Peer(ws->Map())->isVisible();
            hinted = w->windowTitle();
            const int wd = scene->width(), ht = scene->height();
            scene->repaint();
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 3, ht / 3));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 2 / 3, ht * 2 / 3));
            Grab(ws->Scene());
            pictured_ &= Picture(w, "pick_from_map");
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : w, Qt::Key_Escape);
            QApplication::processEvents();
            toolGone = ws->Scene().Tool() == nullptr;
            captureFree = GetCapture() == nullptr;
            restored = w->windowTitle();
            rifts = ws->Model().settings.rifts.rifts.Count();
            if (rifts > 0)
                edges = ws->Model().settings.rifts.rifts[0].edges.count;
            pictured_ &= Picture(w, "pick_escaped");
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done()) << "the workspace closed on its button after the pick";
    EXPECT_TRUE(sceneShown) << "the pick shows the scene it works in";
    EXPECT_TRUE(mapHidden);
    EXPECT_TRUE(hinted.startsWith(title) && hinted.contains(QStringLiteral("Esc")) &&
                hinted.contains(QString::fromUtf16(u"двойной щелчок правой кнопкой")))
        << hinted.toStdString();
    EXPECT_TRUE(toolGone) << "Esc ends the pick";
    EXPECT_TRUE(captureFree);
    EXPECT_EQ(restored, title);
    EXPECT_EQ(rifts, 1) << "what was entered is kept";
    EXPECT_EQ(edges, 1);
    EXPECT_TRUE(pictured_);
}

// The close box of the progress dialog of a long calculation (2000 x 2000
// cells) is "Прервать": the button goes down, the job is stopped through the
// job control, the dialog stays until it has, and the abort is no failure, so
// no error box comes and the workspace has no results.
TEST_F(Field2dProgram, TheProgressDialogsCloseBoxAbortsWithoutAnError)
{
    RegisterModule();
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QString boxText;
    bool pressed = false, stayedOpen = false, stayed = false;
    int32_t kind = -1;
    const auto finish = [&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxText = box->text();
            box->buttons().front()->click();
            return;
        }
        stayed = ObjectOf<Field2DWorkspace>(w) == ws;
        kind = ws->Results().surface.GetKind();
        Click(ws->FinishButton());
    };
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 40);
            ws->Model().settings.cells.cellsX = 2000;
            ws->Model().settings.cells.cellsY = 2000;
            ws->Model().settings.cells.cellsMul = 1;
            Click(ws->CalculateLink());
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<Field2DCalcDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            w->close();
            pressed = dialog->AbortButton().State();
            stayedOpen = w->isVisible();
            pictured_ &= Picture(w, "closed_calculation");
        },
        finish,
        [&](QWidget* w) {
            if (QAbstractButton* quit = QtTest::TaskButton(w, StartScreen::kQuit)) {
                quit->click();
                return;
            }
            // An error box came between: the workspace is left and the start
            // screen ended too, so that the loop returns.
            finish(w);
            QTimer::singleShot(500, [] {
                if (QWidget* m = QApplication::activeModalWidget())
                    if (QAbstractButton* quit = QtTest::TaskButton(m, StartScreen::kQuit))
                        quit->click();
            });
        },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pressed) << "the close box presses \"Прервать\"";
    EXPECT_TRUE(stayedOpen) << "the dialog waits for the job to stop";
    EXPECT_EQ(boxText, QString()) << "an abort is not a failure";
    EXPECT_TRUE(stayed);
    EXPECT_EQ(kind, ResultRef::kNone);
    EXPECT_TRUE(pictured_);
}

// A calculation that cannot run (the computation module was never
// registered): the user is told, the workspace and its unsaved layer stay,
// and there are no results.
TEST_F(Field2dProgram, AFailedCalculationIsToldAndTheWorkspaceStays)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QString caption, text;
    int32_t kind = -1, layers = -1;
    bool stayed = false;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            AddRandomValues(*ws, 20);
            Click(ws->CalculateLink());
        },
        [&](QWidget*) {}, // the calculation
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured_ &= Picture(w, "failure"); }),
        [&](QWidget* w) {
            stayed = ObjectOf<Field2DWorkspace>(w) == ws;
            kind = ws->Results().surface.GetKind();
            layers = ws->Model().settings.sourceLayers.refs.count;
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(kind, ResultRef::kNone);
    EXPECT_EQ(layers, 1);
    EXPECT_TRUE(pictured_);
}

// A button of a window by its caption.
QPushButton* ButtonCaptioned(QWidget* window, const char16_t* caption)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf16(caption))
            return b;
    ADD_FAILURE() << "no button " << QString::fromUtf16(caption).toStdString();
    return nullptr;
}

// "Значения" -> "Загрузить из файла" with a CSV whose rows hold nan and inf:
// the file is refused naming the first such row, as a syntax error is, and
// the editor keeps its points; a file of finite rows is then taken and
// becomes the layer.
TEST_F(Field2dProgram, ValuesFromAFileWithNanOrInfAreRefusedNamingTheRow)
{
    const fs::path dir = fs::path(QtTest::PicturePath("e2e_2d_files"));
    fs::create_directories(dir);
    const fs::path bad = dir / "nan_inf.csv", good = dir / "finite.csv";
    std::ofstream(bad, std::ios::binary) << "1,2,3\r\n4,5,nan\r\n7,8,inf\r\n";
    std::ofstream(good, std::ios::binary) << "1,2,3\r\n4,5,6.5\r\n7,8,-9\r\n";
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    QString caption, text;
    int32_t shownAfterRefusal = -1, layers = -1, points = -1;
    float lastValue = 0.0f;
    Script script({
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); },
        [&](QWidget* w) {
            ws = ObjectOf<Field2DWorkspace>(w);
            ASSERT_NE(ws, nullptr);
            ButtonCaptioned(w, u"Значения")->click();
        },
        [&](QWidget* w) { ButtonCaptioned(w, u"Загрузить из файла")->click(); },
        [&](QWidget* w) { QtTest::ChooseFile(w, QString::fromStdString(bad.string())); },
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured_ &= Picture(w, "values_nan"); }),
        [&](QWidget* w) {
            auto* table = w->findChild<QTableView*>();
            shownAfterRefusal = table && table->model() ? table->model()->rowCount() : -1;
            ButtonCaptioned(w, u"Загрузить из файла")->click();
        },
        [&](QWidget* w) { QtTest::ChooseFile(w, QString::fromStdString(good.string())); },
        [&](QWidget* w) {
            pictured_ &= Picture(w, "values_finite");
            ButtonCaptioned(w, u"Принять")->click();
        },
        [&](QWidget* w) {
            layers = ws->Model().settings.sourceLayers.refs.count;
            if (layers == 1) {
                const auto* layer = static_cast<const ValuesLayer*>(ws->Model().settings.sourceLayers.refs[0].layer);
                points = layer->points.count;
                lastValue = points > 0 ? layer->points[points - 1].value : 0.0f;
            }
            Click(ws->FinishButton());
        },
        [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); },
    });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка чтения файла"));
    EXPECT_EQ(text, QString::fromUtf16(u"Недопустимое число (nan, inf или слишком большое) в строке 2"));
    EXPECT_EQ(shownAfterRefusal, 0) << "the refused file left the new layer empty";
    EXPECT_EQ(layers, 1);
    EXPECT_EQ(points, 3);
    EXPECT_EQ(lastValue, -9.0f);
    EXPECT_TRUE(pictured_);
}

} // namespace
