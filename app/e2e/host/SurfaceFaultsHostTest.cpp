// The surface-with-faults workspace as a user meets it in the workspace
// host: a layer of Z marks entered in its dialog, a fault curtain picked in
// the 3D view into a fault network, a template made in the editor with its
// curvature fitted from the data, margins, an area limit drawn on the box,
// the first-generation surface fitted over the working cells and its quads drawn; and a failing calculation that is
// reported and leaves the previous surface in place. Every step leaves a
// picture tessaro_surface_faults_<step>.png in the build folder.
#include <QAbstractButton>
#include <QApplication>
#include <QCommandLinkButton>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTabBar>
#include <QTimer>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "app/e2e/host/HostWatch.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "workspaces_extra/faultscene/FaultTools.h"
#include "workspaces_extra/host/WorkspaceHost.h"
#include "workspaces_extra/surfacefaults/SurfaceFaultWorkspace.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::TypeInto;
using QtTest::Peer;
using SurfaceFaults::SurfaceFaultWorkspace;

bool Picture(QWidget* w, const char* step)
{
    return QtTest::SavePicture(w, std::string("tessaro_surface_faults_") + step + ".png");
}

// The scene as drawn now.
QImage SceneImage(SurfaceFaultWorkspace& ws)
{
    QWidget* scene = Peer(ws.Scene());
    QApplication::processEvents();
    scene->repaint();
    return scene->grab().toImage();
}

// Pixels that differ between two pictures of one size.
int ChangedPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

void ShowTab(KVW::TabControl& tabs, int index)
{
    auto* bar = Peer(tabs)->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    bar->setCurrentIndex(index);
    QApplication::processEvents();
}

// Z marks of the plane z = 20 + 0.3 x over the default box.
SurfaceFaults::ZValueLayer Plane()
{
    SurfaceFaults::ZValueLayer layer;
    for (int i = 0; i <= 10; ++i)
        for (int j = 0; j <= 10; ++j)
            layer.points.push_back(SurfaceFaults::ZPoint{0, 10.0f * i, 10.0f * j, 20.0f + 3.0f * i, 0, 0.0f});
    return layer;
}

class SurfaceFaultsHost : public e2e::ProgramFixture {
protected:
    SurfaceFaultsHost() : ProgramFixture("surface_faults", 240s) {}
};

TEST_F(SurfaceFaultsHost, ZMarksAndAPickedFaultCurtainGiveASurfaceWhoseQuadsAreDrawn)
{
    TemplateStore templates;
    SurfaceFaultWorkspace* ws = nullptr;
    QString saveNote;
    bool pictured = true, firstToggleDown = false, idleDisabled = false, activeEnabled = false;
    size_t layers = 0, networks = 0, curtainSegments = 0, rays = 0;
    int32_t quads = -1, quadsBefore = -1;
    int shownPixels = 0, shadedPixels = 0, shownPage = -1;
    float fromData[4] = {};
    FaultPanels::CellRange margins{};
    bool fitEnabled = false;
    float fitted = 0.0f;
    std::u16string templateName, comboText;
    int32_t built = 0;
    size_t areaSegments = 0;
    std::u16string areaName;
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) {
            ws = ObjectOf<SurfaceFaultWorkspace>(w);
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            // "Сохранить" is a command link with its note; the first page is down.
            if (auto* link = qobject_cast<QCommandLinkButton*>(Peer(ws->SaveButton())))
                saveNote = link->description();
            firstToggleDown = ws->Toggle(0).IsChecked();
            SurfaceFaults::SurfaceZDataPage& data = ws->Params().Data();
            idleDisabled = true;
            for (int i : {2, 3, 4, 7})
                idleDisabled &= !Peer(data.Button(i))->isEnabled();
            activeEnabled = true;
            for (int i : {0, 1, 5, 6, 8})
                activeEnabled &= Peer(data.Button(i))->isEnabled();
            pictured &= Picture(w, "params");
            Click(data.Button(0)); // "Отметки Z"
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<FaultPanels::ZValueLayerDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            dialog->SetPoints(Plane().points);
            pictured &= Picture(w, "zmarks");
            Click(dialog->Accept());
        },
        [&](QWidget* w) {
            layers = ws->Params().Data().Layers().size();
            const FaultPanels::Extent& box = ws->Params().Grid().ExtentPage().Box();
            fromData[0] = box.x0;
            fromData[1] = box.x1;
            fromData[2] = box.y0;
            fromData[3] = box.y1;
            pictured &= Picture(w, "layers");
            // "Создать" of "3D разломы": a curtain of three clicks across the
            // box from above, a left double click makes it a fault, a right
            // double click ends the tool.
            Click(ws->Params().Networks().CreateButton());
            QWidget* scene = Peer(ws->Scene());
            scene->repaint();
            const int wd = scene->width(), ht = scene->height();
            for (const QPoint& p : {QPoint(wd * 9 / 16, ht / 8), QPoint(wd / 2, ht / 2), QPoint(wd * 7 / 16, ht * 7 / 8)}) {
                QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, p);
                QTest::qWait(300);
            }
            rays = ws->Scene().FaultTool() ? ws->Scene().FaultTool()->Rays().size() : 0;
            pictured &= Picture(w, "picking");
            QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 7 / 16, ht * 7 / 8));
            QTest::qWait(300);
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            QTest::qWait(100);
            networks = ws->Params().Networks().Items().size();
            if (networks == 1 && ws->Params().Networks().Items()[0].surfaces.size() == 1)
                curtainSegments = ws->Params().Networks().Items()[0].surfaces[0].segments.size();
            ShowTab(ws->Params().Grid().Tabs(), 2);
            pictured &= Picture(w, "network");
            // One cell off the left and two off the back of the working cells.
            ShowTab(ws->Params().Grid().Tabs(), 1);
            TypeInto(ws->Params().Grid().MarginsPage().Edit(0), QStringLiteral("1"));
            TypeInto(ws->Params().Grid().MarginsPage().Edit(3), QStringLiteral("2"));
            margins = ws->Params().Grid().Working();
            pictured &= Picture(w, "margins");
            Click(ws->Params().Template().EditButton());
        },
        [&](QWidget* w) {
            auto* editor = ObjectOf<FaultPanels::SurfaceTemplateEditorDialog>(w);
            ASSERT_NE(editor, nullptr) << w->metaObject()->className();
            Click(editor->AddButton());
        },
        [&](QWidget* w) {
            auto* params = ObjectOf<FaultPanels::SurfaceTemplateParamsDialog>(w);
            ASSERT_NE(params, nullptr) << w->metaObject()->className();
            fitEnabled = Peer(params->FitButton())->isEnabled();
            Click(params->FitButton()); // "подобрать по данным"
            fitted = params->WeightEdit(2).FloatValue();
            pictured &= Picture(w, "template");
            Click(params->Accept());
        },
        [&](QWidget* w) {
            auto* editor = ObjectOf<FaultPanels::SurfaceTemplateEditorDialog>(w);
            ASSERT_NE(editor, nullptr) << w->metaObject()->className();
            pictured &= Picture(w, "templates");
            Click(editor->Accept());
        },
        [&](QWidget* w) {
            templateName = ws->Params().Template().TemplateName();
            comboText = ws->Params().Template().Combo().GetSelectedText().Text();
            pictured &= Picture(w, "template_chosen");
            // "Площадное ограничение Z": a square drawn on the top face, closed
            // on its first point; a right double click ends the tool.
            Click(ws->Params().Data().AreaLimitButton());
            FaultScenes::AreaDigitisingTool* tool = ws->Scene().AreaTool();
            ASSERT_NE(tool, nullptr);
            for (const QPointF& p : {QPointF(30, 30), QPointF(70, 30), QPointF(70, 70), QPointF(30, 70), QPointF(30, 30)})
                tool->AddPoint(float(p.x()), float(p.y()));
            areaSegments = tool->Segments().size();
            pictured &= Picture(w, "area");
            QWidget* scene = Peer(ws->Scene());
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(scene->width() / 2, scene->height() / 2));
            QTest::qWait(100);
            const auto& layers = ws->Params().Data().Layers();
            if (layers.size() == 2 && SurfaceFaults::KindOf(layers[1]) == 4)
                areaName = SurfaceFaults::NameOf(layers[1]);
            pictured &= Picture(w, "area_added");
            quadsBefore = ws->View().Results().quads.quads.count;
            Click(ws->CalculateLink());
        },
        [&](QWidget* w) { pictured &= Picture(w, "calculation"); },
        [&](QWidget* w) {
            shownPage = ws->CurrentPage();
            quads = ws->View().Results().quads.quads.count;
            built = ws->Params().Networks().Networks().Entries().count;
            ws->Scene().tilt = 60.0f;
            ws->Scene().turn = 30.0f;
            const QImage shaded = SceneImage(*ws);
            pictured &= Picture(w, "result_shaded");
            Click(ws->View().Toggle(2)); // "Поверхность" off
            const QImage hidden = SceneImage(*ws);
            shadedPixels = ChangedPixels(hidden, shaded);
            pictured &= Picture(w, "result_hidden");
            Click(ws->View().Toggle(3)); // "Квадратура"
            shownPixels = ChangedPixels(hidden, SceneImage(*ws));
            pictured &= Picture(w, "result");
            Click(ws->View().Toggle(0)); // "Исходные разломы"
            Peer(ws->Scene())->repaint();
            pictured &= Picture(w, "result_wire");
            Click(ws->FinishButton());
        },
    };
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps(std::move(steps)));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("surface-faults");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(saveNote, QStringLiteral("посчитали и хватит"));
    EXPECT_TRUE(firstToggleDown);
    EXPECT_TRUE(idleDisabled);
    EXPECT_TRUE(activeEnabled);
    EXPECT_EQ(layers, 1u);
    // "определить по данным с" is set at start: the extent became the points' box.
    EXPECT_EQ(fromData[0], 0.0f);
    EXPECT_EQ(fromData[1], 100.0f);
    EXPECT_EQ(fromData[3], 100.0f);
    EXPECT_EQ(rays, 3u);
    EXPECT_EQ(networks, 1u);
    EXPECT_EQ(curtainSegments, 3u);
    EXPECT_EQ(quadsBefore, 0);
    EXPECT_EQ(shownPage, 1);
    EXPECT_EQ(margins.firstRow, 0);
    EXPECT_EQ(margins.firstColumn, 1);
    EXPECT_EQ(margins.rowEnd, 13);
    EXPECT_EQ(margins.columnEnd, 15);
    // "подобрать по данным": half the mean spacing of the 10-apart marks.
    EXPECT_TRUE(fitEnabled);
    EXPECT_GT(fitted, 2.0f);
    EXPECT_LT(fitted, 10.0f);
    EXPECT_EQ(templateName, u"новый шаблон");
    EXPECT_EQ(comboText, u"новый шаблон");
    EXPECT_EQ(areaSegments, 4u);
    EXPECT_EQ(areaName, u"square limit set");
    // The cells the margins leave, 14 x 13, of 2 x 2 sub-cells each, cut by
    // the one network built on the grid.
    EXPECT_EQ(quads, 14 * 13 * 4);
    EXPECT_EQ(built, 1);
    // The computed surface is on view as the calculation ends ("Поверхность"
    // is on), and goes with it; "Квадратура" draws its cells over much of
    // the scene.
    EXPECT_GT(shadedPixels, 5000);
    EXPECT_GT(shownPixels, 5000);
}

int g_runs = 0;
void FailingSecondTime(const SurfaceFaults::SurfaceTask& task, StageProgress& progress, KVG::TsroQuadMesh& out)
{
    if (++g_runs > 1)
        throw KVS::ERange();
    SurfaceFaults::RunSurfaceFault(task, progress, out);
}

TEST_F(SurfaceFaultsHost, AFailedCalculationIsReportedAndThePreviousSurfaceStays)
{
    g_runs = 0;
    SurfaceFaultWorkspace ws(&FailingSecondTime);
    ws.Params().Data().AddLayer(Plane());
    QString text, caption;
    bool pictured = true, stillOpen = false;
    int32_t first = -1, after = -1;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) { Click(ws.CalculateLink()); },
        [&](QWidget*) {},
        [&](QWidget*) {
            first = ws.View().Results().quads.quads.count;
            Click(ws.CalculateLink());
        },
        [&](QWidget* w) { pictured &= Picture(w, "failing_calculation"); },
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "failure"); }),
        [&](QWidget* w) {
            stillOpen = ObjectOf<SurfaceFaultWorkspace>(w) == &ws;
            after = ws.View().Results().quads.quads.count;
            ws.Scene().tilt = 60.0f;
            ws.Scene().turn = 30.0f;
            Click(ws.View().Toggle(3));
            Peer(ws.Scene())->repaint();
            pictured &= Picture(w, "after_failure");
            Click(ws.FinishButton());
        },
    }, true));
    EXPECT_TRUE(ws.RunModal(u"Поверхность с разломами", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(g_runs, 2);
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(first, 15 * 15 * 4);
    EXPECT_EQ(after, first);
}

// The bar of the calculation follows the fit: the worker is held at the
// fit's first report well inside the bar's range until the dialog's
// next tick has shown it, and the bar stands there, in between.
std::atomic<bool> g_held{false}, g_release{false};
std::atomic<double> g_heldAt{-1.0};
class HoldingProbe final : public StageProgress {
public:
    explicit HoldingProbe(StageProgress& item) : item_(item) {}
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        const bool stop = item_.Report(position);
        if (!g_held && position >= 50.0 && position < 450.0) {
            g_heldAt = position;
            g_held = true;
            for (int i = 0; i < 2000 && !g_release; ++i)
                std::this_thread::sleep_for(10ms);
        }
        return stop;
    }
    uint32_t Interval() override { return item_.Interval(); }

private:
    StageProgress& item_;
};

void HeldMidFit(const SurfaceFaults::SurfaceTask& task, StageProgress& progress, KVG::TsroQuadMesh& out)
{
    HoldingProbe probe(progress);
    SurfaceFaults::RunSurfaceFault(task, probe, out);
}

TEST_F(SurfaceFaultsHost, TheProgressBarStandsWhereTheFitHasGot)
{
    g_held = false;
    g_release = false;
    g_heldAt = -1.0;
    SurfaceFaultWorkspace ws(&HeldMidFit);
    ws.Params().Data().AddLayer(Plane());
    bool pictured = true, held = false;
    int shown = -1, maximum = -1, polls = 0;
    std::function<void()> look;
    int32_t quads = -1;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) { Click(ws.CalculateLink()); },
        [&](QWidget* w) {
            // The dialog's own loop runs its ticks: the looks at the bar come
            // from it, on timers of the dialog's window.
            look = [&, w] {
                if (!g_held && ++polls < 400) {
                    QTimer::singleShot(50, w, look);
                    return;
                }
                if (!held) {
                    held = g_held;
                    QTimer::singleShot(1200, w, look); // two ticks of the dialog
                    return;
                }
                if (auto* bar = w->findChild<QProgressBar*>()) {
                    shown = bar->value();
                    maximum = bar->maximum();
                }
                pictured &= Picture(w, "progress_mid_fit");
                g_release = true;
            };
            QTimer::singleShot(50, w, look);
        },
        [&](QWidget* w) {
            ASSERT_EQ(ObjectOf<SurfaceFaultWorkspace>(w), &ws);
            quads = ws.View().Results().quads.quads.count;
            Click(ws.FinishButton());
        },
    }, true));
    EXPECT_TRUE(ws.RunModal(u"Поверхность с разломами", nullptr));
    g_release = true;
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    ASSERT_TRUE(held) << "the fit made no report inside the bar's range";
    EXPECT_EQ(maximum, 500);
    EXPECT_EQ(shown, int(std::floor(g_heldAt.load()))) << "the fit stood at " << g_heldAt.load();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 500);
    EXPECT_EQ(quads, 15 * 15 * 4);
}

} // namespace
