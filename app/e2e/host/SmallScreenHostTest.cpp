// Dialogs on a screen of 1280 x 800, as a user with a small display meets
// them: the package-with-faults surface dialog ("Поверхность +") and the
// values-layer editor opened from low in a workspace. Each window lies on
// the screen and its "Принять" is reached there (scrolled to where the
// dialog needs more room than the screen has) and accepts. Pictures:
// tessaro_small_screen_<dialog>.png in the build folder.
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>

#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "workspaces/editors/ValuesLayerDialog.h"
#include "workspaces_extra/host/WorkspaceHost.h"
#include "workspaces_extra/packagefaults/PackageFaultWorkspace.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using PackageFaults::PackageFaultWorkspace;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

// What a user sees of one dialog: whether its window lies on the screen and
// whether its accept button can be brought into view there.
struct Fit {
    QRect window;
    QRect screen;
    bool acceptReached = false;
};

QAbstractButton* AcceptIn(QWidget* window)
{
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->text() == QString::fromUtf16(u"Принять"))
            return b;
    return nullptr;
}

Fit Measure(QWidget* window, const char* picture)
{
    Fit fit;
    fit.window = window->frameGeometry();
    fit.screen = window->screen()->availableGeometry();
    QWidget* button = AcceptIn(window);
    if (!button)
        return fit;
    if (auto* area = qobject_cast<QScrollArea*>(window))
        area->ensureWidgetVisible(button);
    QApplication::processEvents();
    const QRect shown(button->mapTo(window, QPoint(0, 0)), button->size());
    fit.acceptReached = button->isVisible() && window->rect().contains(shown);
    QtTest::SavePicture(window, std::string("tessaro_small_screen_") + picture + ".png");
    // The whole screen as the user sees it, the window's frame included.
    window->screen()->grabWindow(0).save(
        QString::fromStdString(QtTest::PicturePath(std::string("tessaro_small_screen_") + picture + "_screen.png")));
    return fit;
}

void ExpectFits(const Fit& fit, const char* name)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(fit.screen.size(), QSize(1280, 800)) << "the test runs on a small screen";
    EXPECT_TRUE(fit.screen.contains(fit.window))
        << fit.window.x() << ", " << fit.window.y() << " " << fit.window.width() << " x " << fit.window.height();
    EXPECT_TRUE(fit.acceptReached) << "\"Принять\" is out of reach";
}

class SmallScreen : public e2e::ProgramFixture {
protected:
    SmallScreen() : ProgramFixture("small-screen", 240s) {}
};

TEST_F(SmallScreen, EveryDialogLiesOnTheScreenAndIsAcceptedThere)
{
    TemplateStore templates;
    PackageFaultWorkspace* ws = nullptr;
    Fit surface, values;
    bool surfaceAccepted = false, valuesAccepted = false;
    int members = 0;
    ValuesLayer layer;
    AssignName(layer.name, "Скважины");
    const Editors::FieldDomain domain{{0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 50.0f};
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<PackageFaultWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        Click(ws->Structure().SurfaceButton()); // an empty tree: no menu
        auto* tree = qobject_cast<QTreeWidget*>(Peer(ws->Structure().Tree()));
        ASSERT_NE(tree, nullptr);
        members = tree->topLevelItemCount();
        // The values editor placed from a control low in the workspace, as
        // the data pages place it from their lists.
        Editors::ValuesLayerDialog editor(domain, layer);
        valuesAccepted = editor.RunModal(u"Создать слой значений в точках", &ws->Structure().Tree());
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<PackageFaults::PackageSurfaceDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        surface = Measure(w, "surface");
        QWidget* accept = AcceptIn(w);
        ASSERT_NE(accept, nullptr);
        QTest::mouseClick(accept, Qt::LeftButton);
        surfaceAccepted = true;
    });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<Editors::ValuesLayerDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        values = Measure(w, "values");
        QWidget* accept = AcceptIn(w);
        ASSERT_NE(accept, nullptr);
        QTest::mouseClick(accept, Qt::LeftButton);
    });
    steps.push_back([&](QWidget*) { Click(ws->FinishButton()); });
    QtTest::Script script(std::move(steps));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("package-faults");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    EXPECT_TRUE(script.Done());
    ExpectFits(surface, "the package surface dialog");
    ExpectFits(values, "the values editor");
    EXPECT_TRUE(surfaceAccepted);
    EXPECT_EQ(members, 1) << "the surface was accepted into the tree";
    EXPECT_TRUE(valuesAccepted);
}

} // namespace
