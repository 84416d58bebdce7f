// The fault scene and the fault-network editor of the first-generation
// fault workspaces as a user meets them, on their own in a window of the
// test: a network and a drawn fault shown in the 3D view, the network
// edited in its dialog (a surface turned into a rift, a new name), and the
// editor holding the result. Every step leaves a picture
// tessaro_faultscene_<step>.png in the build folder.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>

#include "app/e2e/host/HostWatch.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "ui/Dialog.h"
#include "workspaces_extra/faultscene/FaultNetworkDialog.h"
#include "workspaces_extra/faultscene/FaultNetworkEditor.h"
#include "workspaces_extra/faultscene/FaultScene.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using namespace FaultScenes;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

bool Picture(QWidget* w, const char* step)
{
    return QtTest::SavePicture(w, std::string("tessaro_faultscene_") + step + ".png");
}

// A 4 x 3 grid of step 10 from the origin, 0 to 64 in z.
class Grid final : public GridSource {
public:
    SceneExtent Extent() override { return {0, 40, 0, 30, 0, 64}; }
    KVG::TsroGridMetricHolder Metric() override { return metric; }
    KVG::TsroGridMetricHolder metric = KVG::TsroGridMetricHolder::Create({3, 4}, 10.0f, {0, 0, 0}, 64.0f, nullptr);
};

FaultSurface Wall(float x0, float y0, float x1, float y1)
{
    FaultSurface s;
    s.segments = {{{x0, y0, 0}, {x0, y0, 64}}, {{x1, y1, 0}, {x1, y1, 64}}};
    return s;
}

class Window final : public KVW::LayoutDialog {
public:
    Window(FaultNetworkEditor& editor, FaultScene& scene) : LayoutDialog(4, 4, 4, 4, 9, {&editor, &scene}) {}
};

// Pixels of the scene in the colours of shaded fault faces (dark red or
// dark blue, little green).
int FaultPixels(QWidget* scene)
{
    QApplication::processEvents();
    scene->repaint();
    const QImage image = scene->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += (c.red() > 40 || c.blue() > 40) && c.green() < 30;
        }
    return n;
}

class FaultSceneWindow : public e2e::ProgramFixture {
protected:
    FaultSceneWindow() : ProgramFixture("faultscene", 120s) {}
};

TEST_F(FaultSceneWindow, ANetworkIsShownAndEditedInItsDialog)
{
    Grid grid;
    FaultNetworkEditor editor(grid);
    SurfaceFaultScene scene(grid, editor.Networks(), -300, -220);
    Window window(editor, scene);
    bool pictured = true, boxesAtStart = false, riftAfterClick = false, treeRenamed = false, loadInert = false;
    int emptyPixels = -1, faultPixels = 0;
    std::deque<QtTest::Step> steps{
        [&](QWidget* w) {
            scene.tilt = 60.0f;
            scene.turn = 30.0f;
            emptyPixels = FaultPixels(Peer(scene));
            editor.AddNetwork(u"Сеть 1", {Wall(5, 5, 35, 25), Wall(10, 28, 30, 2)});
            scene.Model().AddFault({{{5, 25, 0}, {5, 25, 64}}, {{35, 5, 0}, {35, 5, 64}}}, *grid.metric);
            faultPixels = FaultPixels(Peer(scene));
            pictured &= Picture(w, "scene");
            editor.OnEditNetwork(&editor.List(), 0);
        },
        [&](QWidget* w) {
            auto* dialog = ObjectOf<FaultNetworkDialog>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            boxesAtStart = !Peer(dialog->FaultBox())->isEnabled() && !Peer(dialog->RiftBox())->isEnabled();
            auto* tree = w->findChild<QTreeWidget*>();
            ASSERT_NE(tree, nullptr);
            ASSERT_EQ(tree->topLevelItemCount(), 2);
            QTreeWidgetItem* first = tree->topLevelItem(0);
            first->setExpanded(true);
            ASSERT_GT(first->childCount(), 0);
            tree->setCurrentItem(first->child(0));
            QApplication::processEvents();
            Click(dialog->LoadButton());
            loadInert = dialog->Surfaces()[0].flag == 0;
            Click(dialog->RiftBox());
            riftAfterClick = dialog->Surfaces()[0].flag == 1 && Peer(dialog->FaultBox())->isEnabled() &&
                             !Peer(dialog->RiftBox())->isEnabled();
            treeRenamed = first->text(0) == QStringLiteral("поверхность разрыва");
            auto* name = qobject_cast<QLineEdit*>(Peer(dialog->NameEdit()));
            ASSERT_NE(name, nullptr);
            name->setFocus();
            name->selectAll();
            // Typed as one insertion: the test keyboard knows no Cyrillic keys.
            name->insert(QStringLiteral("Сеть с разрывом"));
            pictured &= Picture(w, "dialog");
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->text() == QStringLiteral("Принять")) {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no accept button";
        },
        [&](QWidget* w) {
            pictured &= Picture(w, "edited");
            window.OnOK();
        },
    };
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps(std::move(steps)));
    ASSERT_TRUE(window.RunModal(u"Сети разломов", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(boxesAtStart);
    EXPECT_TRUE(loadInert);
    EXPECT_TRUE(riftAfterClick);
    EXPECT_TRUE(treeRenamed);
    EXPECT_EQ(emptyPixels, 0);
    EXPECT_GT(faultPixels, 1000);
    ASSERT_EQ(editor.Items().size(), 1u);
    EXPECT_EQ(editor.Items()[0].name, u"Сеть с разрывом");
    EXPECT_EQ(editor.Items()[0].surfaces[0].flag, 1);
    EXPECT_EQ(editor.Items()[0].surfaces[1].flag, 0);
    // The edit rebuilt the network on the grid, its first surface a rift now.
    ASSERT_EQ(editor.Networks().Entries().count, 1);
    EXPECT_EQ(editor.Networks().Entries()[0].network->faultFlags[0], 1);
}

} // namespace
