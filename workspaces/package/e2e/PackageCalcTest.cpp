// The package calculation as the workspace runs it: the record assembled
// from a small package of two surfaces with an interlayer between them, the
// job run by the real job-control server (a second program started by the
// runtime), the lists checked and taken, and the scene drawing them on a
// real OpenGL context as surfaces, interlayer volumes and fill bands. The
// scene is read back pixel by pixel; pictures tessaro_package_scene_*.png
// go to the build folder.
#include <QAbstractButton>
#include <QColorDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/tests/ChildProcesses.h"
#include "e2e/tests/ProgramFixture.h"
#include "engine/spline/Containers.h"
#include "platform/registry/Registry.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "project/TemplateStore.h"
#include "workspaces/core/AvxState.h"
#include "ui/WindowTable.h"
#include "workspaces/display/FillLevelsDialog.h"
#include "workspaces/display/ReliefDisplay.h"
#include "workspaces/package/PackageCalc.h"
#include "workspaces/package/PackageScene.h"

// The window system on the display (the virtual X server's) when there is
// one; the common environment takes offscreen only when nothing is chosen.
[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace Package;

constexpr float kTop = 70.0f, kBottom = 30.0f;

using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

PackageSurface Flat(const char16_t* name, float value, float tilt)
{
    PackageSurface s;
    s.name = name;
    auto layer = std::make_unique<ValueLayerData>(NewValuesLayer());
    int32_t n = 0;
    for (float x : {10.0f, 50.0f, 90.0f})
        for (float y : {10.0f, 50.0f, 90.0f})
            layer->points.push_back({++n, x, y, value + tilt * (x - 50.0f) / 40.0f, NAN});
    s.layers.emplace_back(kValueLayer, std::move(layer));
    return s;
}

// "верх" over "низ" with an interlayer between them.
NestedPackage TwoSurfaces()
{
    NestedPackage root;
    root.members.push_back(PackageItem::Of(Flat(u"верх", kTop, 2.0f)));
    root.members.push_back(MakeInterlayer());
    root.members.push_back(PackageItem::Of(Flat(u"низ", kBottom, 0.0f)));
    return root;
}

double MeanZ(const SurfaceMesh& m)
{
    double sum = 0;
    for (const Triangle& t : m)
        for (const auto& v : t.corner)
            sum += v.z;
    return m.count > 0 ? sum / (3.0 * m.count) : NAN;
}

// The page in a dialog of its own; `shown` runs once it is up.
class SceneHost : public KVW::LayoutDialog {
public:
    explicit SceneHost(PackageScenePage& page) : LayoutDialog(4, 4, 4, 4, 9, {&page}) {}
    std::function<void()> shown;
    bool OnInitDialog(KVW::Window* focus) override
    {
        LayoutDialog::OnInitDialog(focus);
        SetTimer(GetHandle(), 7, 50, nullptr);
        return true;
    }
    INT_PTR DialogProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_TIMER && wParam == 7) {
            KillTimer(GetHandle(), 7);
            if (shown)
                shown();
            OnOK();
            return TRUE;
        }
        return LayoutDialog::DialogProc(msg, wParam, lParam);
    }
};

struct Shot {
    QImage image;
    // A point of the grid seen from straight above: the 100 x 100 box fills
    // the middle half of the view's height.
    QColor Above(float x, float y) const
    {
        const double a = double(image.width()) / image.height();
        const double fx = ((x - 50.0) / 100.0 + a) / (2 * a), fy = (1.0 - (y - 50.0) / 100.0) / 2;
        return image.pixelColor(int(fx * (image.width() - 1)), int(fy * (image.height() - 1)));
    }
    int Count(const std::function<bool(const QColor&)>& wanted) const
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += wanted(image.pixelColor(x, y));
        return n;
    }
};

bool Lit(const QColor& c) { return c.red() > 40 || c.green() > 40 || c.blue() > 40; }
// The walls of an interlayer volume.
bool Grey(const QColor& c)
{
    return c.red() > 30 && std::abs(c.red() - c.green()) < 10 && std::abs(c.green() - c.blue()) < 10;
}
bool Reddish(const QColor& c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 60; }
bool Greenish(const QColor& c) { return c.green() > c.red() + 60 && c.green() > c.blue() + 60; }
bool Bluish(const QColor& c) { return c.blue() > c.red() + 60 && c.blue() > c.green() + 60; }

class PackageCalc : public e2e::ProgramFixture {
protected:
    PackageCalc() : ProgramFixture("package", 240s) {}
    void SetUp() override
    {
        ProgramFixture::SetUp();
        cells_.cellsX = 8;
        cells_.cellsY = 8;
        cells_.cellsMul = 2;
    }
    bool Run(const NestedPackage& root, PackageResults& results, FieldDecoration& decoration)
    {
        TemplateStore store;
        return Calculate(nullptr, cells_, root, rifts_, store, IsAvxStateEnabled(), 4, results, decoration);
    }

    CellsInfo cells_;
    RiftSettings rifts_;
};

// Closes every message box that comes up and keeps what it said.
struct BoxWatch {
    QString caption, text;
    int boxes = 0;
    QTimer timer;
    BoxWatch()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++boxes;
                caption = box->windowTitle();
                text = box->text();
                QtTest::SavePicture(box, "tessaro_package_calc_failure.png");
                box->buttons().front()->click();
            }
        });
        timer.start(20);
    }
};

TEST_F(PackageCalc, TwoSurfacesComeBackAsMeshesAndTheInterlayerAsAVolumeTheSceneDraws)
{
    RegisterModule();
    BoxWatch watch;
    FieldDecoration decoration;
    decoration.frontFieldColor = 0x00FF00; // green
    decoration.backFieldColor = 0xFF0000;  // blue
    PackageScenePage page(cells_, decoration);
    PackageResults& results = page.Results();

    // Without the adaptive grid: the surfaces only, and ten levels over the
    // value range.
    ASSERT_TRUE(Run(TwoSurfaces(), results, decoration));
    ASSERT_EQ(results.meshes.count, 2);
    EXPECT_EQ(results.grids.count, 0);
    EXPECT_GT(results.meshes[0].count, 8 * 8);
    EXPECT_NEAR(MeanZ(results.meshes[0]), kTop, 1.0) << "the first member is the upper surface";
    EXPECT_NEAR(MeanZ(results.meshes[1]), kBottom, 1.0);
    ASSERT_EQ(decoration.fillLevels.count, 10);
    EXPECT_FLOAT_EQ(decoration.fillLevels[0].from, 0.0f);
    EXPECT_FLOAT_EQ(decoration.fillLevels[9].to, 100.0f);
    EXPECT_EQ(decoration.fillLevels[0].colour, 0x002080u);
    EXPECT_EQ(results.meshArrays.size(), 2u) << "the drawing arrays came made with the lists";

    Shot surfaces, volumes, bands, surfacesTilted, volumesTilted, bandsTilted, noLevels, evenBands, cutBands;
    bool drew = false;
    auto grab = [&] {
        QWidget* w = Peer(page.Scene());
        w->repaint();
        return Shot{w->grab().toImage()};
    };
    // The page as the workspace window gives it room: wider than high.
    auto widen = [&](KVW::Dialog& host) {
        Peer(host)->resize(900, 600);
        QApplication::processEvents();
    };
    auto tilt = [&](float degrees) {
        page.Scene().Camera().tilt = degrees;
        page.Scene().Camera().azimuth = degrees * 0.5f;
    };
    {
        SceneHost host(page);
        host.shown = [&] {
            widen(host);
            surfaces = grab();
            tilt(60);
            surfacesTilted = grab();
            tilt(0);
            drew = page.Scene().Context().RenderingContext() != nullptr;
            QtTest::SavePicture(Peer(host), "tessaro_package_scene_surfaces.png");
            // Three equal bands across the upper surface, which rises from
            // 67.5 to 72.5 along x: red, green and blue stripes from above
            // (half bright, so that the light shows and no channel is
            // clamped), drawn in one pass with the band texture; then the
            // same with the middle bounds moved by 1e-3 (a twentieth of a
            // pixel here, but the bands no longer equal), drawn under the
            // clip planes; then the surfaces again, as the rounds below expect.
            KVS::DynArrayFree(decoration.fillLevels);
            decoration.fillLevels.items = static_cast<FillLevel*>(KVS::MemAlloc(3 * sizeof(FillLevel)));
            decoration.fillLevels.count = 3;
            decoration.fillLevels[0] = FillLevel{68.5f, 69.5f, 0x000080};
            decoration.fillLevels[1] = FillLevel{69.5f, 70.5f, 0x008000};
            decoration.fillLevels[2] = FillLevel{70.5f, 71.5f, 0x800000};
            Click(page.Options().Levels());
            evenBands = grab();
            QtTest::SavePicture(Peer(host), "tessaro_package_scene_even_bands.png");
            decoration.fillLevels[0].to = decoration.fillLevels[1].from = 69.501f;
            decoration.fillLevels[1].to = decoration.fillLevels[2].from = 70.501f;
            cutBands = grab();
            Click(page.Options().Surface());
        };
        host.RunModal(u"Просмотр", nullptr);
    }

    // With the adaptive grid the interlayer is sampled. The user's own
    // levels stay.
    KVS::DynArrayFree(decoration.fillLevels);
    decoration.fillLevels.items = static_cast<FillLevel*>(KVS::MemAlloc(2 * sizeof(FillLevel)));
    decoration.fillLevels.count = 2;
    decoration.fillLevels[0] = FillLevel{0.0f, 50.0f, 0xFF0000};   // blue
    decoration.fillLevels[1] = FillLevel{50.0f, 100.0f, 0x0000FF}; // red
    rifts_.use = true;
    ASSERT_TRUE(Run(TwoSurfaces(), results, decoration));
    ASSERT_EQ(results.meshes.count, 2);
    ASSERT_EQ(results.grids.count, 1);
    EXPECT_EQ(decoration.fillLevels.count, 2) << "a later calculation keeps the levels";
    const CellGrid& g = results.grids[0];
    ASSERT_GT(g.d0, 0);
    float lo = INFINITY, hi = -INFINITY;
    for (int32_t l = 0; l < g.d0; ++l)
        for (int32_t p = 0; p < g.d1; ++p)
            for (int32_t q = 0; q < g.d2; ++q)
                for (const auto& v : g.tables[l][p][q].vertices) {
                    lo = std::fmin(lo, v[2]);
                    hi = std::fmax(hi, v[2]);
                }
    EXPECT_NEAR(lo, kBottom, 1.5) << "the volume stands on the lower surface";
    EXPECT_NEAR(hi, kTop + 2.0f, 1.5) << "and reaches the upper one";
    EXPECT_EQ(results.gridArrays.size(), 1u);
    EXPECT_FALSE(results.gridArrays[0].caps.Empty());
    {
        SceneHost host(page);
        host.shown = [&] {
            widen(host);
            volumes = grab();
            tilt(60);
            volumesTilted = grab();
            QtTest::SavePicture(Peer(host), "tessaro_package_scene_volumes.png");
            Click(page.Options().Levels());
            bandsTilted = grab();
            QtTest::SavePicture(Peer(host), "tessaro_package_scene_bands.png");
            tilt(0);
            bands = grab();
            // No levels: only the cube.
            KVS::DynArrayFree(decoration.fillLevels);
            decoration.fillLevels = {};
            noLevels = grab();
        };
        host.RunModal(u"Просмотр", nullptr);
    }
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (!drew) {
        if (std::getenv("TESSARO_GL_REQUIRED"))
            FAIL() << "no OpenGL context";
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    EXPECT_TRUE(page.Scene().showLevels && !page.Scene().showSurface) << "the two act as radio buttons";
    EXPECT_TRUE(page.Options().Levels().State() && !page.Options().Surface().State());
    EXPECT_EQ(page.Scene().ArrayBuilds(), 0) << "no paint made drawing arrays of its own";

    // The bands in one pass where the clip planes put them, in the colours
    // they give: only a few pixels along the stripes' four edges differ.
    ASSERT_EQ(evenBands.image.size(), cutBands.image.size());
    EXPECT_TRUE(Reddish(evenBands.Above(30, 50))) << evenBands.Above(30, 50).name().toStdString();
    EXPECT_TRUE(Greenish(evenBands.Above(50, 50))) << evenBands.Above(50, 50).name().toStdString();
    EXPECT_TRUE(Bluish(evenBands.Above(70, 50))) << evenBands.Above(70, 50).name().toStdString();
    EXPECT_GT(evenBands.Count(Reddish), 5000);
    EXPECT_GT(evenBands.Count(Greenish), 5000);
    EXPECT_GT(evenBands.Count(Bluish), 5000);
    int differ = 0;
    for (int y = 0; y < evenBands.image.height(); ++y)
        for (int x = 0; x < evenBands.image.width(); ++x) {
            const QColor a = evenBands.image.pixelColor(x, y), b = cutBands.image.pixelColor(x, y);
            differ += std::abs(a.red() - b.red()) > 2 || std::abs(a.green() - b.green()) > 2 ||
                      std::abs(a.blue() - b.blue()) > 2;
        }
    EXPECT_LT(differ, evenBands.image.height() / 4)
        << "pixels that differ between the one pass and the clip planes (a quarter of one edge's length)";

    // From above: the front of the upper surface over the whole box, black
    // outside it.
    EXPECT_TRUE(Greenish(surfaces.Above(50, 50))) << surfaces.Above(50, 50).name().toStdString();
    EXPECT_TRUE(Greenish(surfaces.Above(15, 85)));
    EXPECT_FALSE(Lit(surfaces.Above(-20, 50))) << "outside the box";
    const int frameGrey = surfacesTilted.Count(Grey); // the lines of the coordinate cube
    // The volume in place of the surfaces: its top seen from above, its grey
    // walls from the side.
    EXPECT_TRUE(Lit(volumes.Above(50, 50)));
    EXPECT_TRUE(Lit(volumes.Above(15, 85)));
    EXPECT_FALSE(Lit(volumes.Above(-20, 50)));
    EXPECT_GT(volumesTilted.Count(Grey), frameGrey + 5000) << "the walls of the interlayer";
    // The bands: the upper surface lies in the red band, the lower in the
    // blue one, which shows from the side; no volume.
    EXPECT_TRUE(Reddish(bands.Above(50, 50))) << bands.Above(50, 50).name().toStdString();
    EXPECT_FALSE(Greenish(bands.Above(50, 50)));
    EXPECT_GT(bandsTilted.Count(Reddish), 2000);
    EXPECT_GT(bandsTilted.Count(Bluish), 500) << "the lower surface in its band";
    EXPECT_LT(bandsTilted.Count(Grey), frameGrey + 200) << "no walls";
    EXPECT_TRUE(Lit(bands.Above(44, 56)));
    EXPECT_FALSE(Lit(noLevels.Above(44, 56))) << "no levels: only the cube, whose grid lines miss this point";
    EXPECT_LT(noLevels.Count([](const QColor& c) { return Reddish(c) || Bluish(c) || Greenish(c); }), 2000);
    EXPECT_EQ(watch.boxes, 0) << watch.text.toStdString();
}

// Interlayers at the edges of the tree and inside a nested package: the
// server samples exactly those the record's count says, or the lists would
// be refused.
TEST_F(PackageCalc, TheServerSamplesTheInterlayersTheRecordCounts)
{
    RegisterModule();
    BoxWatch watch;
    NestedPackage root;
    root.members.push_back(MakeInterlayer());
    root.members.push_back(PackageItem::Of(Flat(u"верх", kTop, 0.0f)));
    root.members.push_back(MakeInterlayer());
    NestedPackage inner;
    inner.members.push_back(MakeInterlayer());
    inner.members.push_back(PackageItem::Of(Flat(u"середина", 50.0f, 0.0f)));
    inner.members.push_back(MakeInterlayer());
    root.members.push_back(PackageItem::Of(std::move(inner)));
    root.members.push_back(PackageItem::Of(Flat(u"низ", kBottom, 0.0f)));
    root.members.push_back(MakeInterlayer());
    rifts_.use = true;
    FieldDecoration decoration;
    PackageResults results;
    ASSERT_TRUE(Run(root, results, decoration)) << watch.text.toStdString();
    EXPECT_EQ(results.meshes.count, 3);
    ASSERT_EQ(results.grids.count, 3) << "the first and the last interlayer have a surface on one side only";
    EXPECT_NEAR(MeanZ(results.meshes[1]), 50.0, 1.0) << "depth-first member order";
    EXPECT_EQ(watch.boxes, 0);
}

TEST_F(PackageCalc, AnAbortEndsWithoutAMessageAndKeepsTheLastResults)
{
    RegisterModule();
    FieldDecoration decoration;
    PackageResults results;
    ASSERT_TRUE(Run(TwoSurfaces(), results, decoration));
    const SurfaceMesh* before = results.meshes.items;
    ASSERT_EQ(results.meshes.count, 2);

    // Packages nested deep on a grid large enough that the job is still
    // running, level after level, when "Прервать" reaches it.
    NestedPackage deep = TwoSurfaces();
    NestedPackage* at = &deep;
    for (int level = 0; level < 8; ++level) {
        NestedPackage inner;
        inner.members.push_back(PackageItem::Of(Flat(u"слой", kBottom - 2.0f * float(level + 1), 0.0f)));
        at->members.push_back(PackageItem::Of(std::move(inner)));
        at = at->members.back().nested.get();
    }
    cells_.cellsX = cells_.cellsY = 200;
    cells_.cellsMul = 2;
    BoxWatch watch;
    bool clicked = false;
    QtTest::Script script({
        [&](QWidget* w) {
            auto* dialog = ObjectOf<PackageCalcDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            QtTest::SavePicture(w, "tessaro_package_calc.png");
            Click(dialog->AbortButton());
            clicked = true;
        },
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Run(deep, results, decoration));
    std::fprintf(stderr, "aborted after %lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - started).count());
    EXPECT_TRUE(clicked);
    EXPECT_EQ(watch.boxes, 0) << "an abort is not an error";
    EXPECT_EQ(results.meshes.items, before) << "the results of the last calculation stay";
    EXPECT_EQ(results.meshes.count, 2);
    EXPECT_EQ(results.grids.count, 0);
}

// The computation module was never registered, so the task cannot be made.
TEST_F(PackageCalc, AFailedCalculationIsToldAndChangesNothing)
{
    FieldDecoration decoration;
    PackageResults results;
    KVS::DynArray<SurfaceMesh> one{};
    KVS::Append(one, SurfaceMesh{KVS::AllocBlock<Triangle>(3), 3});
    results.TakeMeshes(one);
    const SurfaceMesh* before = results.meshes.items;
    BoxWatch watch;
    EXPECT_FALSE(Run(TwoSurfaces(), results, decoration));
    EXPECT_EQ(watch.boxes, 1);
    EXPECT_EQ(watch.caption, QString::fromUtf8("Ошибка!!!"));
    EXPECT_EQ(watch.text, QString::fromUtf8("Ошибка вычисления."));
    EXPECT_EQ(results.meshes.items, before);
    EXPECT_EQ(results.meshes.count, 1);
    EXPECT_EQ(decoration.fillLevels.count, 0) << "no levels from a failed calculation";

    // A document the record cannot be built from is told the same way.
    NestedPackage bad = TwoSurfaces();
    NestedPackage nested;
    nested.templateName = std::u16string(TemplateStore::kNameLimit + 1, u'x');
    bad.members.push_back(PackageItem::Of(std::move(nested)));
    EXPECT_FALSE(Run(bad, results, decoration));
    EXPECT_EQ(watch.boxes, 2);
    EXPECT_EQ(results.meshes.items, before);
}

// A host that stays until its first step closes it.
class PageHost : public KVW::LayoutDialog {
public:
    explicit PageHost(PackageScenePage& page) : LayoutDialog(4, 4, 4, 4, 9, {&page}) {}
};

QtTest::Step ChooseColour(QColor colour)
{
    return [colour](QWidget* w) {
        auto* d = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        d->setCurrentColor(colour);
        d->accept();
    };
}

// "Оформление" of the view options: the dialog works on copies; "Принять"
// moves them into the decoration and redraws, "Отмена" changes nothing.
TEST(PackageDisplay, TheDesignDialogWritesItsCopiesBackOnlyWhenAccepted)
{
    CellsInfo cells;
    cells.minValue = 10.0f;
    cells.maxValue = 50.0f;
    FieldDecoration decoration;
    PackageScenePage page(cells, decoration);
    PageHost host(page);
    ReliefDisplayDialog* seen = nullptr;
    bool accepted = false;
    int levelsAfterCancel = -1;
    COLORREF frontAfterCancel = 0;
    std::string radio;
    QtTest::Script script({
        [&](QWidget*) {
            // "Поверхность" and "Уровни поверхности" act as radio buttons:
            // a click on the checked one changes nothing.
            PackageViewOptions& o = page.Options();
            PackageScene& scene = page.Scene();
            Click(o.Surface());
            radio += scene.showSurface && !scene.showLevels && o.Surface().State() ? "S" : "-";
            Click(o.Levels());
            Click(o.Levels());
            radio += !scene.showSurface && scene.showLevels && !o.Surface().State() && o.Levels().State() ? "L" : "-";
            Click(o.Surface());
            radio += scene.showSurface && !scene.showLevels && !o.Levels().State() ? "S" : "-";
            radio += Peer(o.Wireframe())->isEnabled() || Peer(o.Export())->isEnabled() ? "enabled" : "";
            Click(page.Options().Design());
            accepted = decoration.fillLevels.count == 3;
            Click(page.Options().Design());
            levelsAfterCancel = decoration.fillLevels.count;
            frontAfterCancel = decoration.frontFieldColor;
            host.OnOK();
        },
        [&](QWidget* w) {
            seen = ObjectOf<ReliefDisplayDialog>(w);
            ASSERT_NE(seen, nullptr) << w->metaObject()->className();
            EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Параметры отображения поверхности"));
            Click(seen->Front().Button());
        },
        ChooseColour(QColor(0x11, 0x22, 0x33)),
        [&](QWidget*) { Click(seen->LevelsPage().SetLevelsButton()); },
        [&](QWidget* w) {
            auto* levels = ObjectOf<FillLevelsDialog>(w);
            ASSERT_NE(levels, nullptr) << w->metaObject()->className();
            EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Создать новые уровни заливки"));
            auto* edit = qobject_cast<QLineEdit*>(Peer(levels->CountEdit()));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, '3');
            Click(levels->Accept());
        },
        [&](QWidget* w) {
            EXPECT_EQ(seen->Levels().count, 3) << "the dialog's own copy";
            EXPECT_EQ(decoration.fillLevels.count, 0) << "nothing reaches the scene before Принять";
            QtTest::SavePicture(w, "tessaro_package_display.png");
            Click(seen->Accept());
        },
        [&](QWidget* w) {
            seen = ObjectOf<ReliefDisplayDialog>(w);
            ASSERT_NE(seen, nullptr) << w->metaObject()->className();
            Click(seen->Back().Button());
        },
        ChooseColour(QColor(0x44, 0x55, 0x66)),
        [&](QWidget*) { Click(seen->LevelsPage().SetLevelsButton()); },
        [&](QWidget* w) {
            auto* levels = ObjectOf<FillLevelsDialog>(w);
            ASSERT_NE(levels, nullptr);
            Click(levels->Accept());
        },
        [&](QWidget*) { Click(seen->Cancel()); },
    });
    host.RunModal(u"Просмотр", nullptr);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(radio, "SLS") << "\"Каркас\" and \"Экспорт\" are shown disabled";
    EXPECT_TRUE(accepted);
    ASSERT_EQ(decoration.fillLevels.count, 3);
    EXPECT_FLOAT_EQ(decoration.fillLevels[0].from, 10.0f) << "over the value range of the grid";
    EXPECT_FLOAT_EQ(decoration.fillLevels[2].to, 50.0f);
    EXPECT_EQ(decoration.frontFieldColor, 0x332211u);
    EXPECT_EQ(levelsAfterCancel, 3);
    EXPECT_EQ(frontAfterCancel, 0x332211u);
    EXPECT_EQ(decoration.backFieldColor, 0x808080u) << "the cancelled choice is dropped";
}

// What the drawing sends to OpenGL, caught in feedback mode with the model
// coordinates as window coordinates: each triangle's corners (x, y) and
// colour, in the order drawn.
struct Fed {
    float x[3], y[3];
    float r, g, b;
};

std::vector<Fed> Feed(KVW::GlScene& scene, const std::function<void()>& draw)
{
    std::vector<Fed> out;
    scene.Context().Begin(scene.GetHandle(), 20, 20);
    static GLfloat buffer[1 << 16];
    glFeedbackBuffer(GLsizei(std::size(buffer)), GL_3D_COLOR, buffer);
    glRenderMode(GL_FEEDBACK);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, 20, 20);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 20, 0, 20, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    draw();
    const GLint n = glRenderMode(GL_RENDER);
    for (GLint i = 0; i < n;) {
        if (buffer[i] != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected token " << buffer[i];
            break;
        }
        const int corners = int(buffer[i + 1]);
        EXPECT_EQ(corners, 3);
        Fed t{};
        for (int k = 0; k < corners && k < 3; ++k) {
            const GLfloat* v = &buffer[i + 2 + 7 * k];
            t.x[k] = v[0];
            t.y[k] = v[1];
            t.r = v[3];
            t.g = v[4];
            t.b = v[5];
        }
        out.push_back(t);
        i += 2 + 7 * corners;
    }
    scene.Context().End(false);
    return out;
}

std::string Corners(const Fed& t)
{
    std::string s;
    for (int k = 0; k < 3; ++k)
        s += "(" + std::to_string(int(std::lround(t.x[k]))) + "," + std::to_string(int(std::lround(t.y[k]))) + ")";
    return s;
}

TEST(PackageSceneGl, QuadsSplitAlongTheShorterDiagonalAndVolumesShowTheirRiftWalls)
{
    CellsInfo cells;
    FieldDecoration decoration;
    PackageScenePage page(cells, decoration);
    SceneHost host(page);
    std::vector<Fed> square, wide, frontOff, volume;
    bool drew = false;
    const Rgba front = {0, 1, 0, 1}, back = {0, 0, 1, 1}, off = {1, 1, 1, 0.5f};
    host.shown = [&] {
        const float p0[3] = {2, 2, 0}, p1[3] = {6, 2, 0}, p2[3] = {6, 6, 0}, p3[3] = {2, 6, 0};
        square = Feed(page.Scene(), [&] { DrawTwoSidedQuad(p0, p1, p2, p3, front, back); });
        // p0-p2 now shorter than p1-p3.
        const float q1[3] = {10, 1, 0}, q3[3] = {1, 10, 0};
        wide = Feed(page.Scene(), [&] { DrawTwoSidedQuad(p0, q1, p2, q3, front, back); });
        frontOff = Feed(page.Scene(), [&] { DrawTwoSidedQuad(p0, p1, p2, p3, off, back); });
        // One cell between two levels, a rift along its low-q side.
        Cell*** tables = AllocTable3D<Cell>(1, 1, 1);
        Cell& c = tables[0][0][0];
        const float corner[8][3] = {{2, 2, 0}, {2, 8, 0}, {8, 8, 0}, {8, 2, 0},
                                    {2, 8, 5}, {2, 2, 5}, {8, 2, 5}, {8, 8, 5}};
        std::memcpy(c.vertices, corner, sizeof corner);
        std::memset(c.marks, 0, sizeof c.marks);
        c.marks[1] = 1;
        const CellGrid grid{tables, 1, 1, 1};
        volume = Feed(page.Scene(), [&] { DrawInterlayerVolume(grid, front, back); });
        FreeTable3DOf(tables, 1, 1);
        drew = page.Scene().Context().RenderingContext() != nullptr;
    };
    host.RunModal(u"сцена", nullptr);
    if (!drew) {
        if (std::getenv("TESSARO_GL_REQUIRED"))
            FAIL() << "no OpenGL context";
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    // Equal diagonals: along p1-p3; the back side repeats both triangles
    // with their last two corners swapped.
    ASSERT_EQ(square.size(), 4u);
    EXPECT_EQ(Corners(square[0]), "(6,2)(6,6)(2,6)");
    EXPECT_EQ(Corners(square[1]), "(2,6)(2,2)(6,2)");
    EXPECT_EQ(Corners(square[2]), "(6,2)(2,6)(6,6)");
    EXPECT_EQ(Corners(square[3]), "(2,6)(6,2)(2,2)");
    EXPECT_FLOAT_EQ(square[0].g, 1.0f);
    EXPECT_FLOAT_EQ(square[3].b, 1.0f);
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(Corners(wide[0]), "(2,2)(10,1)(6,6)");
    EXPECT_EQ(Corners(wide[1]), "(6,6)(1,10)(2,2)");
    ASSERT_EQ(frontOff.size(), 2u) << "a colour whose alpha is not 1 switches its side off";
    EXPECT_FLOAT_EQ(frontOff[0].b, 1.0f);
    // Bottom and top in the face colours (the front sides of both, then
    // their backs), four grey outer walls on both sides, then the rift wall
    // dark red in front of grey.
    ASSERT_EQ(volume.size(), 28u);
    auto colour = [](const Fed& t) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f,%.2f,%.2f", double(t.r), double(t.g), double(t.b));
        return std::string(b);
    };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(colour(volume[i]), "0.00,1.00,0.00") << i;
    for (size_t i = 4; i < 8; ++i)
        EXPECT_EQ(colour(volume[i]), "0.00,0.00,1.00") << i;
    for (size_t i = 8; i < 24; ++i)
        EXPECT_EQ(colour(volume[i]), "0.30,0.30,0.30") << i;
    EXPECT_EQ(colour(volume[24]), "0.54,0.00,0.00");
    EXPECT_EQ(colour(volume[25]), "0.54,0.00,0.00");
    EXPECT_EQ(colour(volume[26]), "0.30,0.30,0.30");
    // The rift wall is the low-q face (V0, V5, V4, V1): the x = 2 side.
    for (size_t i = 24; i < 28; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(volume[i].x[k], 2.0f, 1e-4f) << i;
}

} // namespace
