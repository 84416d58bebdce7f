// The cube workspace as a user meets it in the workspace host: a box of 10 x
// 10 cells, one inclined fault entered by clicks in its 3D view, a value
// layer read from a point file, the calculation in this process with its
// display mesh and value sticks drawn; and a malformed point file and a
// failing calculation that are reported and leave the workspace as it was. Every step leaves a picture
// tessaro_cube_<step>.png in the build folder.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>

#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "workspaces_extra/cube/CubeWorkspace.h"
#include "workspaces_extra/host/WorkspaceHost.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using Cube::CubeWorkspace;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

bool Picture(QWidget* w, const char* step) { return QtTest::SavePicture(w, std::string("tessaro_cube_") + step + ".png"); }

// Pixels of the scene as drawn now in the light blue of the triangle surface
// (the frame's walls are darker).
int SurfacePixels(CubeWorkspace& ws)
{
    QWidget* scene = Peer(ws.Scene());
    QApplication::processEvents();
    scene->repaint();
    const QImage image = scene->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.blue() > 180 && c.green() > 100 && c.red() < c.green();
        }
    return n;
}

void TypeInto(KVW::EditBox& edit, const QString& text)
{
    auto* line = qobject_cast<QLineEdit*>(Peer(edit));
    ASSERT_NE(line, nullptr);
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, text);
}

// A point file of 100 values, 20 left of x = 50 and 30 right of it.
std::string WritePointFile()
{
    const char* dir = std::getenv("TESSARO_TEST_TMP");
    const std::string path = std::string(dir && *dir ? dir : ".") + "/cube_values.txt";
    std::ofstream out(path);
    out << "100\n";
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            out << 5 + 10 * i << ' ' << 5 + 10 * j << ' ' << (i < 5 ? 20 : 30) << '\n';
    return path;
}

class CubeHost : public e2e::ProgramFixture {
protected:
    CubeHost() : ProgramFixture("cube", 240s) {}
};

TEST_F(CubeHost, AFaultedBoxWithAValueLayerIsComputedAndItsMeshAndSticksDrawn)
{
    const std::string points = WritePointFile();
    TemplateStore templates;
    CubeWorkspace* ws = nullptr;
    bool pictured = true, saveDisabled = false, quadBoxesDisabled = false;
    int32_t columns = 0, rows = 0;
    size_t faults = 0, layers = 0, layerPoints = 0, mesh = 0, sticks = 0, traces = 0;
    int surfaceBefore = -1, surfaceAfter = 0, shownPage = -1;
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) {
            ws = ObjectOf<CubeWorkspace>(w);
            ASSERT_NE(ws, nullptr) << w->metaObject()->className();
            saveDisabled = !Peer(ws->SaveButton())->isEnabled();
            TypeInto(ws->CubePanel().CellsX(), QStringLiteral("10"));
            columns = ws->CubePanel().Domain().columns;
            rows = ws->CubePanel().Domain().rows;
            pictured &= Picture(w, "box");
            // "Создать": three clicks across the box from above, a right
            // double click ends the tool.
            Click(ws->FaultsGroup().CreateButton());
            QWidget* scene = Peer(ws->Scene());
            scene->repaint();
            const int wd = scene->width(), ht = scene->height();
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 5 / 8, ht / 8));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd * 3 / 8, ht * 7 / 8));
            QTest::qWait(300);
            QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
            faults = ws->FaultsGroup().Faults().size();
            pictured &= Picture(w, "fault");
            Click(ws->Toggle(1));
            TypeInto(ws->Layers().PathEdit(), QString::fromStdString(points));
            Click(ws->Layers().LoadButton());
            layers = ws->Layers().Layers().size();
            if (layers == 1)
                layerPoints = ws->Layers().Layers()[0].points.size();
            pictured &= Picture(w, "layers");
            Click(ws->Toggle(2));
            quadBoxesDisabled = !Peer(ws->ScenePage().Box(4))->isEnabled() && !Peer(ws->ScenePage().Box(5))->isEnabled();
            surfaceBefore = SurfacePixels(*ws);
            Click(ws->CalculateLink());
        },
        [&](QWidget* w) { pictured &= Picture(w, "calculation"); },
        [&](QWidget* w) {
            shownPage = ws->CurrentPage();
            mesh = ws->Results().mesh.size();
            sticks = ws->Results().sticks.size();
            traces = ws->Results().space.traces.size();
            ws->Scene().Camera().tilt = 60.0f;
            ws->Scene().Camera().turn = 30.0f;
            surfaceAfter = SurfacePixels(*ws);
            pictured &= Picture(w, "result");
            Click(ws->ScenePage().Box(2));
            Click(ws->ScenePage().Box(0));
            Peer(ws->Scene())->repaint();
            pictured &= Picture(w, "result_mesh");
            Click(ws->FinishButton());
        },
    };
    QtTest::Script script(std::move(steps));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("cube");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(saveDisabled);
    EXPECT_TRUE(quadBoxesDisabled);
    EXPECT_EQ(columns, 10);
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(faults, 1u);
    EXPECT_EQ(layers, 1u);
    EXPECT_EQ(layerPoints, 100u);
    EXPECT_EQ(shownPage, 2);
    // Two triangles a sub-cell of the 10 x 10 grid at multiplier 2, and more
    // where the fault cuts them.
    EXPECT_GT(mesh, size_t(10 * 10 * 4 * 2));
    EXPECT_EQ(sticks, 100u);
    EXPECT_EQ(traces, 1u);
    EXPECT_EQ(surfaceBefore, 0);
    EXPECT_GT(surfaceAfter, 1000);
}

void FailingEngine(const Cube::CubeJobInput&, StageProgress&, Cube::CubeResults&) { throw KVS::ERange(); }

TEST_F(CubeHost, AFailedCalculationIsReportedAndTheWorkspaceKeepsWhatItHad)
{
    CubeWorkspace ws(&FailingEngine);
    ws.FaultsGroup().AddFault(Fracture::MakeFault(u"f", {Fracture::FaultQuad{{10, 10}, {10, 10}, {90, 90}, {90, 90}}}, true));
    // A point file whose second point is short.
    const char* dir = std::getenv("TESSARO_TEST_TMP");
    const std::string bad = std::string(dir && *dir ? dir : ".") + "/cube_bad_values.txt";
    std::ofstream(bad) << "2\n1 2 3\n4 5\n";
    QString text, caption, fileText;
    bool pictured = true, stillOpen = false, resultsEmpty = false;
    size_t faults = 0, layers = 1;
    QtTest::Script script({
        [&](QWidget*) {
            Click(ws.Toggle(1));
            TypeInto(ws.Layers().PathEdit(), QString::fromStdString(bad));
            Click(ws.Layers().LoadButton());
        },
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << w->metaObject()->className();
            fileText = box->text();
            pictured &= Picture(w, "bad_file");
            box->buttons().front()->click();
        },
        [&](QWidget*) {
            layers = ws.Layers().Layers().size();
            Click(ws.CalculateLink());
        },
        [&](QWidget* w) { pictured &= Picture(w, "failing_calculation"); },
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << w->metaObject()->className();
            text = box->text();
            caption = box->windowTitle();
            pictured &= Picture(w, "failure");
            box->buttons().front()->click();
        },
        [&](QWidget* w) {
            stillOpen = ObjectOf<CubeWorkspace>(w) == &ws;
            resultsEmpty = ws.Results().Empty();
            faults = ws.FaultsGroup().Faults().size();
            pictured &= Picture(w, "after_failure");
            Click(ws.FinishButton());
        },
    });
    EXPECT_TRUE(ws.RunModal(u"Куб", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(fileText, QString::fromUtf16(u"Ошибка в файле точек, строка 3."));
    EXPECT_EQ(layers, 0u);
    EXPECT_EQ(text, QString::fromUtf16(u"Ошибка вычисления."));
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(resultsEmpty);
    EXPECT_EQ(faults, 1u);
}

} // namespace
