// The package workspace as a user meets it: from the start screen's link,
// three surfaces with points and an interlayer placed in the structure
// tree (one through the placement menu, with a similarity link to the
// surface above), a nested package put before the first surface and
// deleted again and the first surface renamed, each walk checked on the
// links; then the calculation by the real job-control server and the drawn
// surfaces, read back pixel by pixel. Every step leaves a picture
// tessaro_package_<step>.png in the build folder.
#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
#include "workspaces/editors/RandomPointsDialog.h"
#include "workspaces/package/PackageCalc.h"
#include "workspaces/package/PackageWorkspace.h"
#include "workspaces/package/SurfaceDialog.h"
#include "workspaces/pages/PageSupport.h"
#include "ui/ProgramIcons.h"

// The setting has to be made while globals are initialised, ahead of the environment line below:
// globals of one source file are initialised from top to bottom. With DISPLAY set, "xcb" replaces
// any QT_QPA_PLATFORM already there, since the last argument allows overwriting; without DISPLAY
// the && stops early and the variable stays as it was. Nobody reads the bool, it exists for its
// initialiser.
[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace Package;
using QtTest::Script;

using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

// The button of a dialog with this caption (for buttons a dialog keeps
// to itself).
void ClickText(QWidget* dialog, const QString& text)
{
    // The search covers children at every depth, and the first enabled match wins.
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isEnabled()) {
            // Leaves the loop right after the click: its handlers may close the dialog, and the
            // remaining pointers in the list must not be touched then.
            b->click();
            return;
        }
    // Not fatal: the calling step goes on after this failure.
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Replaces the whole content of a field by typing. A failed assertion here returns from this
// helper, not from the step that called it.
void Type(KVW::Window& edit, const QString& text)
{
    // Peer gives the Qt widget behind a control, and the cast gives null when it is of another
    // kind.
    auto* line = qobject_cast<QLineEdit*>(Peer(edit));
    ASSERT_NE(line, nullptr);
    line->setFocus();
    // With the old text selected, the first key replaces it. An empty text sends no key, so it
    // would leave the old content in place.
    line->selectAll();
    // The test keyboard knows only Latin keys: other letters come as key
    // events that carry their text.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Callers collect the result with &=, which, unlike &&, still evaluates the right side: after one
// failed picture the later ones are still taken.
bool Picture(QWidget* w, const char* step)
{
    return QtTest::SavePicture(w, std::string("tessaro_package_") + step + ".png");
}

// Selects the top-level item of the structure tree (-1: none).
void SelectTop(PackageWorkspace& ws, int index)
{
    auto* tree = qobject_cast<QTreeWidget*>(Peer(ws.Structure().Tree()));
    ASSERT_NE(tree, nullptr);
    // A null current item clears the selection. topLevelItem also gives null for an index past the
    // end, so a wrong index ends as "nothing selected" and not as a failure here.
    tree->setCurrentItem(index < 0 ? nullptr : tree->topLevelItem(index));
}

// Selects the child of a top-level item.
void SelectChild(PackageWorkspace& ws, int top, int child)
{
    auto* tree = qobject_cast<QTreeWidget*>(Peer(ws.Structure().Tree()));
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* parent = tree->topLevelItem(top);
    // Unlike SelectTop, a missing top-level item fails here, because its child is asked for next.
    ASSERT_NE(parent, nullptr);
    // A child index out of range gives null and so clears the selection.
    tree->setCurrentItem(parent->child(child));
}

// Gives -1 when the tree or the top item is missing, to tell that apart from an item with 0
// children.
int ChildCount(PackageWorkspace& ws, int top)
{
    auto* tree = qobject_cast<QTreeWidget*>(Peer(ws.Structure().Tree()));
    QTreeWidgetItem* parent = tree ? tree->topLevelItem(top) : nullptr;
    return parent ? parent->childCount() : -1;
}

// Reads the captions from the control, while RootNames reads the model. The tests compare both
// with the same expected names to see that the two agree.
QStringList TopTexts(PackageWorkspace& ws)
{
    QStringList out;
    auto* tree = qobject_cast<QTreeWidget*>(Peer(ws.Structure().Tree()));
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

// Takes the root's direct members in order; what stands inside a nested package is not listed.
std::vector<std::u16string> RootNames(PackageWorkspace& ws)
{
    std::vector<std::u16string> out;
    for (const PackageItem& item : ws.Model().root.members)
        out.push_back(item.Name());
    return out;
}

// The first similarity link of the root item at index, as "depth:index:name".
std::u16string LinkOf(PackageWorkspace& ws, size_t index)
{
    const auto& items = ws.Model().root.members;
    // "-" means that no surface stands at this index, "none" further down that a surface is there
    // but has no similarity layer.
    if (index >= items.size() || !items[index].Surface())
        return u"-";
    // The layers are searched in order and values layers are skipped, so a link is found wherever
    // it stands among them.
    for (const SurfaceLayer& l : items[index].surface->layers)
        if (const SimilarityLink* link = l.Similarity()) {
            // The target's name stands between the caption's quotes.
            const std::u16string& c = link->caption;
            // The outermost quotes count, so a name with a quote inside stays whole. Without
            // quotes find gives npos, from wraps to 0, and the whole caption is taken.
            const size_t from = c.find(u'\'') + 1, to = c.rfind(u'\'');
            // Each number becomes one character, so this form holds for 0 to 9. Level 0 and target
            // 1 with the name верхняя give "0:1:верхняя".
            return std::u16string(1, char16_t(u'0' + link->level)) + u":" +
                   std::u16string(1, char16_t(u'0' + link->target)) + u":" + c.substr(from, to - from);
        }
    return u"none";
}

// The menu's action with this text, chosen with the keyboard.
void Choose(QWidget* popup, const QString& text, QStringList* shown)
{
    // The popup must be a Qt menu; on failure the message names the class that came instead.
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_NE(menu, nullptr) << popup->metaObject()->className();
    QAction* pick = nullptr;
    // Goes through all actions without stopping at the match, so that shown receives the full menu
    // for the later comparison.
    for (QAction* a : menu->actions()) {
        *shown << a->text();
        if (a->text() == text)
            pick = a;
    }
    ASSERT_NE(pick, nullptr);
    // Return triggers the active action, so it has to be set first. This takes the same way as a
    // user at the keyboard, including the closing of the menu.
    menu->setActiveAction(pick);
    QTest::keyClick(menu, Qt::Key_Return);
}

// Holds its own copy of the picture, so two states of the scene can be compared after the window
// is gone.
struct Probe {
    QImage image;
    // Pixels that differ from the top left corner, the clear colour.
    int Drawn() const
    {
        // Taken once for the whole picture. In a Probe that was never filled the image is null
        // with no rows, so the count is 0.
        const QColor clear = image.pixelColor(0, 0);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The three channel differences are added before the comparison, which then adds 0
                // or 1. A pixel off by 10, 10 and 10 sums to 30 and is not counted; 11, 10 and 10
                // make 31 and are. Slight shading of the background thus does not count as drawn.
                n += std::abs(c.red() - clear.red()) + std::abs(c.green() - clear.green()) +
                         std::abs(c.blue() - clear.blue()) > 30;
            }
        return n;
    }
};

Probe Grab(PackageWorkspace& ws)
{
    QWidget* scene = Peer(ws.ScenePage().Scene());
    // repaint works at once instead of waiting for the event loop, so the picture shows the state
    // at the moment of the call.
    scene->repaint();
    return Probe{scene->grab().toImage()};
}

class PackageProgram : public e2e::ProgramFixture {
protected:
    PackageProgram() : ProgramFixture("package", 280s) {}
    void SetUp() override
    {
        // The base must be set up first, since Ready() is asked right after it.
        ProgramFixture::SetUp();
        // Without a ready base neither the icons nor the module are loaded. Failing to load the
        // icons is fatal in SetUp, and the test body is then not run.
        if (!Ready())
            return;
        // As the program does at start-up.
        ASSERT_TRUE(LoadProgramIcons());
        RegisterModule();
    }
};

// The three steps of one values layer: the table, its random points between
// two values, and Accept.
void AddValues(std::deque<QtTest::Step>& steps, float from, float to, bool& pictured, const char* picture)
{
    // The steps are queued here and run long after this function has returned. What they need from
    // its parameters is therefore copied, except pictured, which must outlive the script.
    steps.push_back([](QWidget* w) {
        auto* layer = ObjectOf<ValueLayerDialog>(w);
        ASSERT_NE(layer, nullptr) << w->metaObject()->className();
        // The random points dialog is expected as the window of the next step.
        layer->FillRandom();
    });
    // from and to are captured by value, as they are gone when the step runs.
    steps.push_back([from, to](QWidget* w) {
        auto* random = ObjectOf<Editors::RandomPointsDialog>(w);
        ASSERT_NE(random, nullptr) << w->metaObject()->className();
        Type(random->CountEdit(), QStringLiteral("12"));
        // The number is typed as text: 70 becomes "70".
        Type(random->FromEdit(), QString::number(double(from)));
        Type(random->ToEdit(), QString::number(double(to)));
        ClickText(w, QStringLiteral("Принять"));
    });
    steps.push_back([&pictured, picture](QWidget* w) {
        auto* layer = ObjectOf<ValueLayerDialog>(w);
        ASSERT_NE(layer, nullptr) << w->metaObject()->className();
        // A null name means that this layer is not pictured.
        if (picture)
            pictured &= Picture(w, picture);
        ClickText(w, QStringLiteral("Принять"));
    });
}

// The steps are queued first and play while RunLoop blocks further down. They cannot return
// anything, so they write their readings into the locals captured by reference, and the
// expectations compare these after the loop. The locals therefore have to be declared before the
// script and live longer than it.
TEST_F(PackageProgram, FromTheStartScreenThroughTheStructureTreeToDrawnSurfaces)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    // Set by the second step and used by the later ones. It may be used until the step that
    // presses the finish button.
    PackageWorkspace* ws = nullptr;
    bool pictured = true, exportEnabled = true, pinchEnabled = true;
    // Start values differ from the expected ones where possible, so that a reading never taken
    // fails its check. Where they are equal, as for the sum of toggles, the check that the script
    // is done covers it.
    int32_t startPage = -1, togglesAtStart = 0, scenePage = -1, meshes = -1, candidates = -1, rows2 = -1;
    QString firstNext, firstPrevious, secondNext, secondPrevious, thirdNext, thirdPrevious;
    QStringList afterMenu, beforeMenu, treeAfterBuild, treeAfterRename;
    std::vector<std::u16string> built, withNested, afterDelete;
    std::u16string linkBuilt, linkShifted, linkDropped, linkRenamed;
    Probe before, after;

    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) {
        QAbstractButton* link = QtTest::TaskButton(w, StartScreen::kPackage);
        ASSERT_NE(link, nullptr);
        link->click();
    });
    steps.push_back([&](QWidget* w) {
        // The assertion guards this step alone; the following steps use the pointer without asking
        // again.
        ws = ObjectOf<PackageWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        pictured &= Picture(w, "workspace");
        pictured &= e2e::ExpectWorkspaceKeepsItsMinimum(*ws, w, "tessaro_package_workspace_small.png");
        // Asks for the icon by window message, as native code does; the next line asks the Qt
        // window for the same thing.
        EXPECT_NE(SendMessageW(ws->GetHandle(), WM_GETICON, ICON_SMALL, 0), 0) << "the workspace shows the program's icons";
        EXPECT_FALSE(w->windowIcon().isNull());
        startPage = ws->CurrentPage();
        // Adding the states lets one number cover the three toggles: 0 says that none is pressed
        // at the start.
        for (int32_t t = 0; t < 3; ++t)
            togglesAtStart += ws->Toggle(t).State();
        exportEnabled = Peer(ws->ExportButton())->isEnabled();
        Type(ws->Grid().CellsX().Edit(), QStringLiteral("20"));
        SelectTop(*ws, -1);
        Click(ws->Structure().SurfaceButton()); // nothing selected: no menu
    });
    // The first surface, at the end of the empty root.
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        // Read before anything is typed: the neighbours follow from the place in the tree, not
        // from input in this dialog.
        firstNext = QString::fromStdU16String(d->NextLink().NameField().Text());
        firstPrevious = QString::fromStdU16String(d->PreviousLink().NameField().Text());
        pinchEnabled = Peer(d->Data().PinchOutButton())->isEnabled();
        Type(d->Current().NameField(), QStringLiteral("верхняя"));
        // Opens the values layer, which the three steps queued by AddValues fill and accept. After
        // them the same surface dialog is on top again.
        Click(d->Data().ValuesButton());
    });
    // The three surfaces take ranges that do not overlap, 70 to 75, 40 to 45 and 10 to 15, falling
    // from the upper to the lower one in the order of the tree.
    AddValues(steps, 70, 75, pictured, "values");
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        pictured &= Picture(w, "surface");
        Click(d->Bar().Accept());
    });
    // The second, after the first through the menu, similar to the first.
    steps.push_back([&](QWidget*) {
        // With the first item selected the button opens the placement menu, which the next step
        // receives as its window.
        SelectTop(*ws, 0);
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) { Choose(w, QStringLiteral("Разместить после"), &afterMenu); });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        // The new surface is not in the model yet, but its place after the first one is already
        // chosen, so its neighbours are known here.
        secondNext = QString::fromStdU16String(d->NextLink().NameField().Text());
        secondPrevious = QString::fromStdU16String(d->PreviousLink().NameField().Text());
        Type(d->Current().NameField(), QStringLiteral("средняя"));
        Click(d->Data().SimilarityButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* s = ObjectOf<SimilarityDialog>(w);
        ASSERT_NE(s, nullptr) << w->metaObject()->className();
        // Expected to be 1: the first surface is offered, the one being made is not.
        candidates = s->List().RowCount();
        // Row 0 is that single candidate, the first surface, so the link made here has target 0.
        Pages::SelectAndMark(s->List(), 0);
        pictured &= Picture(w, "similarity");
        Click(s->Accept());
    });
    // Back in the dialog of the second surface, which now has its link; the values layer follows
    // as the second row, and rows2 counts both.
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        Click(d->Data().ValuesButton());
    });
    AddValues(steps, 40, 45, pictured, nullptr);
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        rows2 = d->Data().List().RowCount();
        pictured &= Picture(w, "surface_links");
        Click(d->Bar().Accept());
    });
    // An interlayer after the second (not first: no menu), the third
    // surface after the interlayer.
    steps.push_back([&](QWidget*) {
        // Both placements fit in one step because the interlayer opens no window. It lands after
        // index 1, so at index 2, and selecting 2 puts the third surface at index 3.
        SelectTop(*ws, 1);
        Click(ws->Structure().StratumButton());
        SelectTop(*ws, 2);
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        // Index 2, right before this place, holds the interlayer, yet the name expected is that of
        // the surface at index 1.
        thirdNext = QString::fromStdU16String(d->NextLink().NameField().Text());
        thirdPrevious = QString::fromStdU16String(d->PreviousLink().NameField().Text());
        Type(d->Current().NameField(), QStringLiteral("нижняя"));
        Click(d->Data().ValuesButton());
    });
    AddValues(steps, 10, 15, pictured, nullptr);
    steps.push_back([&](QWidget* w) { Click(ObjectOf<SurfaceDialog>(w)->Bar().Accept()); });
    // A nested package before the first surface: the link moves with it.
    steps.push_back([&](QWidget*) {
        // Read at the start of this step, when the last surface dialog has closed and its surface
        // is in the model.
        built = RootNames(*ws);
        linkBuilt = LinkOf(*ws, 1);
        treeAfterBuild = TopTexts(*ws);
        // The first item is selected because it is the one for which the menu offers the place
        // before it.
        SelectTop(*ws, 0);
        Click(ws->Structure().NestedButton());
    });
    steps.push_back([&](QWidget* w) { Choose(w, QStringLiteral("Разместить перед"), &beforeMenu); });
    steps.push_back([&](QWidget* w) {
        auto* n = ObjectOf<NestedPackageDialog>(w);
        ASSERT_NE(n, nullptr) << w->metaObject()->className();
        pictured &= Picture(w, "nested");
        Click(n->Accept());
    });
    // Delete it again, then rename the first surface.
    steps.push_back([&](QWidget*) {
        // The nested package now stands at 0 and moves the rest up by one. The linked surface is
        // therefore read at index 2 here and at index 1 again after the deletion.
        withNested = RootNames(*ws);
        linkShifted = LinkOf(*ws, 2);
        // The deletion is done when the click returns, with no window in between, so the model can
        // be read on the next line.
        SelectTop(*ws, 0);
        Click(ws->Structure().DeleteButton());
        afterDelete = RootNames(*ws);
        linkDropped = LinkOf(*ws, 1);
        // Selects again because the item that was current is gone; index 0 is now the first
        // surface.
        SelectTop(*ws, 0);
        Click(ws->Structure().EditButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        Type(d->Current().NameField(), QStringLiteral("кровля"));
        Click(d->Bar().Accept());
    });
    steps.push_back([&](QWidget* w) {
        // The link is read from the second surface, whose dialog was not opened for the rename:
        // the new name has to reach it through the model.
        linkRenamed = LinkOf(*ws, 1);
        treeAfterRename = TopTexts(*ws);
        pictured &= Picture(w, "structure");
        // Toggle 1 shows the rift page and toggle 2 the scene.
        Click(ws->Toggle(1));
        pictured &= Picture(w, "rifts");
        Click(ws->Toggle(2));
        // The reference picture has to be taken with the scene page shown and before the
        // calculation, otherwise there is nothing to measure the drawn surfaces against.
        before = Grab(*ws);
        Click(ws->CalculateLink());
    });
    steps.push_back([&](QWidget* w) {
        // Nothing is pressed in this dialog: the calculation runs to its end without help from the
        // script.
        ASSERT_NE(ObjectOf<PackageCalcDialog>(w), nullptr) << w->metaObject()->className();
        pictured &= Picture(w, "calculation");
    });
    steps.push_back([&](QWidget* w) {
        // Not set by the script after the calculation, so it tells which page the workspace shows
        // by itself.
        scenePage = ws->CurrentPage();
        meshes = ws->ScenePage().Results().meshes.count;
        after = Grab(*ws);
        pictured &= Picture(w, "scene");
        // Leads back to the start screen, where the last step finds the link to quit.
        Click(ws->FinishButton());
    });
    steps.push_back([&](QWidget* w) {
        QAbstractButton* quit = QtTest::TaskButton(w, StartScreen::kQuit);
        ASSERT_NE(quit, nullptr);
        quit->click();
    });
    // The script has to exist before RunLoop, since that call returns only when the program is
    // left. The step list is moved into it and not used afterwards.
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    // Without this check a script that stopped halfway could pass those expectations whose start
    // values already match.
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);

    EXPECT_EQ(startPage, 0);
    EXPECT_EQ(togglesAtStart, 0);
    EXPECT_FALSE(exportEnabled) << "export is not available";
    EXPECT_FALSE(pinchEnabled) << "pinch-out is not available";
    EXPECT_TRUE(firstNext.isEmpty() && firstPrevious.isEmpty()) << "an empty package has no neighbours";
    EXPECT_EQ(afterMenu, (QStringList{QStringLiteral("Разместить перед"), QStringLiteral("Разместить после")}));
    EXPECT_EQ(secondNext, QStringLiteral("верхняя")) << "the surface above is the next neighbour";
    EXPECT_TRUE(secondPrevious.isEmpty());
    EXPECT_EQ(candidates, 1);
    EXPECT_EQ(rows2, 2);
    EXPECT_EQ(thirdNext, QStringLiteral("средняя")) << "the interlayer is passed over";
    EXPECT_TRUE(thirdPrevious.isEmpty());
    // The name of the interlayer was not typed by the script: it is the one it receives when
    // placed.
    EXPECT_EQ(built, (std::vector<std::u16string>{u"верхняя", u"средняя", u"прослойка", u"нижняя"}));
    EXPECT_EQ(treeAfterBuild,
              (QStringList{QStringLiteral("верхняя"), QStringLiteral("средняя"), QStringLiteral("прослойка"),
                           QStringLiteral("нижняя")}));
    // Depth 0 and index 0: the target stands in the root as its first item.
    EXPECT_EQ(linkBuilt, u"0:0:верхняя");
    EXPECT_EQ(beforeMenu, (QStringList{QStringLiteral("Разместить перед"), QStringLiteral("Разместить после")}));
    // Fatal because the next line reads element 0, which an empty list does not have.
    ASSERT_EQ(withNested.size(), 5u);
    EXPECT_EQ(withNested[0], u"вложенный пакет");
    EXPECT_EQ(linkShifted, u"0:1:верхняя") << "the insertion before the target shifts the link";
    EXPECT_EQ(afterDelete, built);
    EXPECT_EQ(linkDropped, u"0:0:верхняя") << "the deletion before the target shifts it back";
    EXPECT_EQ(linkRenamed, u"0:0:кровля") << "the rename reaches the link";
    // value(0) gives an empty string for an empty list, so a missing item fails the comparison
    // instead of stopping the program.
    EXPECT_EQ(treeAfterRename.value(0), QStringLiteral("кровля"));
    EXPECT_EQ(scenePage, 2);
    EXPECT_EQ(meshes, 3) << "one mesh per surface";
    const int drawnBefore = before.Drawn(), drawnAfter = after.Drawn();
    // Compares with the earlier picture because the scene may already show something without
    // surfaces. With 1200 pixels drawn before, at least 6201 are needed after.
    EXPECT_GT(drawnAfter, drawnBefore + 5000) << drawnBefore << " " << drawnAfter;
}

// The placement menu's other choices and the ways out of it, editing that
// does nothing or is cancelled, and deletions inside a nested package: the
// control and the model stay in step, and links go with their target.
TEST_F(PackageProgram, PlacementChoicesCancelsAndDeletionsKeepTreeAndModelInStep)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    PackageWorkspace* ws = nullptr;
    // 99 and -1 cannot be the result of these few steps, so a reading that was never taken shows
    // up in the checks.
    size_t afterDismiss = 99, innerCount = 99, innerAfterDelete = 99, rootAfterDelete = 99;
    int treeInner = -1, treeInnerAfterDelete = -1, treeTopAfterDelete = -1;
    QStringList nestedMenu, insideMenu, dismissed;
    QString innerNext, keptName, editedNext, editedPrevious;
    bool paramsStayed = false, linkDropped = false, linkMade = false;
    std::u16string nameAfterCancel;
    int32_t pickPage = -1, emptyPickPage = -1, emptyPickRifts = -1, pickedPage = -1, pickedRifts = -1;
    int32_t riftEdges = -1;
    float riftCoherence = -1;
    std::string riftName;
    bool pictured = true;
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kPackage)->click(); });
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<PackageWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        // In the empty root the interlayer goes in directly as item 0. Being first, it then brings
        // up the menu for the surface.
        SelectTop(*ws, -1);
        Click(ws->Structure().StratumButton()); // no menu, no dialog
        SelectTop(*ws, 0);
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* menu = qobject_cast<QMenu*>(w);
        ASSERT_NE(menu, nullptr) << w->metaObject()->className();
        // It opens over the button that asked for it.
        QWidget* button = Peer(ws->Structure().SurfaceButton());
        // A popup's geometry is in screen coordinates, so the button's rectangle is moved to them
        // before the two are compared.
        const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QPoint corner = menu->geometry().topLeft();
        EXPECT_TRUE(at.contains(corner)) << "menu at " << corner.x() << "," << corner.y() << ", button from "
                                         << at.left() << "," << at.top() << " to " << at.right() << ","
                                         << at.bottom();
        // A menu is a window of its own, so the whole screen is taken to show it together with the
        // button below.
        if (QScreen* screen = menu->screen())
            pictured &= screen->grabWindow(0).save(
                QString::fromStdString(QtTest::PicturePath("tessaro_package_placement_menu.png")));
        // The texts are read before Escape, as the menu must not be used once it is closed.
        for (QAction* a : menu->actions())
            dismissed << a->text();
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    steps.push_back([&](QWidget* w) {
        // The window of this step is the workspace itself; a dialog opened in spite of Escape
        // would stand here instead.
        ASSERT_EQ(ObjectOf<PackageWorkspace>(w), ws) << "a dismissed menu opens no dialog";
        afterDismiss = ws->Model().root.members.size();
        SelectTop(*ws, 0);
        Click(ws->Structure().NestedButton());
    });
    steps.push_back([&](QWidget* w) { Choose(w, QStringLiteral("Разместить после"), &nestedMenu); });
    steps.push_back([&](QWidget* w) {
        auto* n = ObjectOf<NestedPackageDialog>(w);
        ASSERT_NE(n, nullptr) << w->metaObject()->className();
        Click(n->Accept());
    });
    steps.push_back([&](QWidget*) {
        // Index 1 is the nested package just placed after the interlayer. As it is not first, its
        // menu offers the places inside and after, but not before.
        SelectTop(*ws, 1);
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) { Choose(w, QStringLiteral("Разместить внутрь"), &insideMenu); });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        Type(d->Current().NameField(), QStringLiteral("первая"));
        Click(d->Bar().Accept());
    });
    // A second surface inside, after the first, similar to it.
    steps.push_back([&](QWidget*) {
        SelectTop(*ws, 1);
        Click(ws->Structure().SurfaceButton());
    });
    // This is the same menu whose texts were kept above, so the list goes into a local that is
    // dropped with the step.
    steps.push_back([&](QWidget* w) {
        QStringList ignored;
        Choose(w, QStringLiteral("Разместить внутрь"), &ignored);
    });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        // A surface placed inside goes to the end of the nested package, so the surface already
        // there is its next neighbour.
        innerNext = QString::fromStdU16String(d->NextLink().NameField().Text());
        Type(d->Current().NameField(), QStringLiteral("вторая"));
        Click(d->Data().SimilarityButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* s = ObjectOf<SimilarityDialog>(w);
        ASSERT_NE(s, nullptr) << w->metaObject()->className();
        // Row 0 is the first surface of the nested package, so the link's target is its item 0.
        Pages::SelectAndMark(s->List(), 0);
        Click(s->Accept());
    });
    steps.push_back([&](QWidget* w) { Click(ObjectOf<SurfaceDialog>(w)->Bar().Accept()); });
    // Editing the interlayer does nothing; an edit of the first surface is
    // cancelled.
    steps.push_back([&](QWidget*) {
        // The root now holds the interlayer at 0 and the nested package at 1.
        NestedPackage& inner = *ws->Model().root.members[1].nested;
        innerCount = inner.members.size();
        treeInner = ChildCount(*ws, 1);
        // The size is asked first, so members[1] is not read when it is missing. The single layer
        // is the similarity link, as this surface was given no values.
        linkMade = inner.members.size() == 2 && inner.members[1].surface->layers.size() == 1;
        SelectTop(*ws, 0);
        Click(ws->Structure().EditButton()); // an interlayer: no dialog
        // Can follow in the same step because the edit of the interlayer opened nothing. Child 0
        // is the surface named первая.
        SelectChild(*ws, 1, 0);
        Click(ws->Structure().EditButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        editedNext = QString::fromStdU16String(d->NextLink().NameField().Text());
        editedPrevious = QString::fromStdU16String(d->PreviousLink().NameField().Text());
        // Params is already pressed when the dialog opens. Pressing it again must neither release
        // it nor switch on View.
        Click(d->Bar().Params());
        paramsStayed = d->Bar().Params().State() && !d->Bar().View().State();
        Type(d->Current().NameField(), QStringLiteral("другая"));
        Click(d->Bar().Cancel());
    });
    // Deleting the link's target drops the link; deleting the nested
    // package takes its subtree.
    steps.push_back([&](QWidget* w) {
        // The reference stays good while only the package's own members change. Deleting the
        // nested package from the root further down ends its life, and it is not used after that.
        NestedPackage& inner = *ws->Model().root.members[1].nested;
        nameAfterCancel = inner.members[0].Name();
        SelectChild(*ws, 1, 0);
        Click(ws->Structure().DeleteButton());
        innerAfterDelete = inner.members.size();
        treeInnerAfterDelete = ChildCount(*ws, 1);
        // The similarity link was the only layer of the surface that remains, so an empty layer
        // list means that the link is gone. It has moved up to index 0.
        linkDropped = inner.members.size() == 1 && inner.members[0].surface->layers.empty();
        keptName = QString::fromStdU16String(inner.members[0].Name());
        SelectTop(*ws, 1);
        Click(ws->Structure().DeleteButton());
        rootAfterDelete = ws->Model().root.members.size();
        treeTopAfterDelete = int(TopTexts(*ws).size());
        // Rifts picked in the scene: a capture ended at once adds nothing,
        // one of two segments adds one rift; both end on the rift page.
        Click(ws->Toggle(1));
        // Starts the capture and switches to the scene, so the page is read right after it.
        Click(ws->Rifts().SetButton());
        pickPage = ws->CurrentPage();
        QWidget* scene = Peer(ws->ScenePage().Scene());
        scene->repaint();
        const int wd = scene->width(), ht = scene->height();
        // A right double click ends the capture. No left click came before it, so there is no
        // point to make a rift from.
        QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
        emptyPickPage = ws->CurrentPage();
        emptyPickRifts = ws->Model().settings.rifts.rifts.Count();
        // The first capture has ended and the rift page is back, so the button has to be pressed
        // again for the second.
        Click(ws->Rifts().SetButton());
        scene->repaint();
        // Three points give two segments. In a scene of 400 by 300 they are (200, 60), (210, 150)
        // and (200, 240); the shift by 10 bends the line in the middle. The last product
        // multiplies before dividing, since 4 / 5 alone would be 0 in whole numbers.
        QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 2, ht / 5));
        QTest::mouseClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 2 + 10, ht / 2));
        QTest::mouseDClick(scene, Qt::LeftButton, Qt::NoModifier, QPoint(wd / 2, ht * 4 / 5));
        QTest::mouseDClick(scene, Qt::RightButton, Qt::NoModifier, QPoint(wd / 2, ht / 2));
        pickedPage = ws->CurrentPage();
        const RiftList& rifts = ws->Model().settings.rifts.rifts;
        pickedRifts = rifts.Count();
        // Element 0 is read only when there is exactly one rift; otherwise the start values stay
        // and fail the checks.
        if (pickedRifts == 1) {
            // The text may be null, and a std::string must not be made from a null pointer.
            riftName = rifts[0].name.Text() ? rifts[0].name.Text() : "";
            riftEdges = rifts[0].edges.count;
            riftCoherence = rifts[0].coherence;
        }
        pictured &= Picture(w, "picked_rift");
        Click(ws->FinishButton());
    });
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); });
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());

    EXPECT_EQ(dismissed, (QStringList{QStringLiteral("Разместить перед"), QStringLiteral("Разместить после")}));
    EXPECT_EQ(afterDismiss, 1u);
    EXPECT_EQ(insideMenu, (QStringList{QStringLiteral("Разместить внутрь"), QStringLiteral("Разместить после")}))
        << "a nested package that is not first";
    EXPECT_EQ(innerCount, 2u);
    EXPECT_EQ(treeInner, 2);
    EXPECT_EQ(innerNext, QStringLiteral("первая"));
    EXPECT_TRUE(linkMade);
    // The edited surface was the first of two, so the other one is its previous neighbour.
    EXPECT_EQ(editedPrevious, QStringLiteral("вторая")) << "an edited surface skips itself";
    EXPECT_TRUE(editedNext.isEmpty()) << "nothing above it in its package, only an interlayer beside the package";
    EXPECT_TRUE(paramsStayed) << "pressing a checked toggle changes nothing";
    EXPECT_EQ(nameAfterCancel, u"первая") << "Cancel leaves the surface as it was";
    EXPECT_EQ(innerAfterDelete, 1u);
    EXPECT_EQ(treeInnerAfterDelete, 1);
    EXPECT_TRUE(linkDropped) << "the link to a deleted surface goes with it";
    EXPECT_EQ(keptName, QStringLiteral("вторая"));
    EXPECT_EQ(rootAfterDelete, 1u);
    EXPECT_EQ(treeTopAfterDelete, 1);
    EXPECT_EQ(pickPage, 2) << "the pick shows the scene";
    EXPECT_EQ(emptyPickPage, 1);
    EXPECT_EQ(emptyPickRifts, 0);
    EXPECT_EQ(pickedPage, 1);
    EXPECT_EQ(pickedRifts, 1);
    EXPECT_EQ(riftName, "сеть разрывных нарушений");
    // One fewer than the three points clicked.
    EXPECT_EQ(riftEdges, 2);
    EXPECT_EQ(riftCoherence, 0.0f);
    EXPECT_TRUE(pictured);
}

// An empty package: "Вычислить" says there is nothing to compute and stays
// on its page. A surface whose weight is no number is not accepted: the
// field is named and the dialog stays.
TEST_F(PackageProgram, NothingIsComputedOrAcceptedSilently)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    PackageWorkspace* ws = nullptr;
    QString empty, weight;
    int32_t pageAfter = -1;
    size_t items = 99;
    bool stayed = false;
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kPackage)->click(); });
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<PackageWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        // No surface was placed, so the answer is a message box, which the next step reads and
        // closes.
        Click(ws->CalculateLink());
    });
    steps.push_back(QtTest::AnswerMessageBox(&empty));
    steps.push_back([&](QWidget*) {
        pageAfter = ws->CurrentPage();
        SelectTop(*ws, -1);
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        Type(d->Current().IndependenceEdit(), QStringLiteral("abc"));
        Click(d->Bar().Accept()); // the refusal's step runs meanwhile
        // Accept returns after its message box has been answered by the step queued next, so this
        // tells whether the dialog outlived the refusal.
        stayed = w->isVisible();
        Click(d->Bar().Cancel());
    });
    steps.push_back(QtTest::AnswerMessageBox(&weight));
    steps.push_back([&](QWidget*) {
        // The dialog was cancelled after the refusal, so the root must still be empty.
        items = ws->Model().root.members.size();
        Click(ws->FinishButton());
    });
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); });
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(empty, QString::fromUtf16(u"В пакете нет ни одной поверхности: вычислять нечего."));
    EXPECT_EQ(pageAfter, 0);
    EXPECT_EQ(weight, QString::fromUtf16(u"Неверное значение в поле «вес на независимость от соседних поверхностей»."));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(items, 0u);
}

// A surface's values from a file as a spreadsheet writes it (commas between
// the numbers) under the "*.csv" filter: a file with nan is refused naming
// its line; the comma-separated file is taken.
TEST_F(PackageProgram, ASurfacesValuesComeFromACommaSeparatedFile)
{
    // The files go beside the pictures. create_directories does not mind a folder left by an
    // earlier run.
    const fs::path dir = fs::path(QtTest::PicturePath("e2e_package_files"));
    fs::create_directories(dir);
    const fs::path bad = dir / "nan.csv", good = dir / "roof.csv";
    // Binary mode keeps the \r\n as written on every platform. The stream is a temporary that
    // closes at the end of the statement, so the file is complete before the dialog opens it. The
    // nan stands in the second line, the number the message must name.
    std::ofstream(bad, std::ios::binary) << "10,20,30\r\n40,50,nan\r\n";
    // Three lines make three points. The decimal point in 60.5 and the negative last value are
    // part of what must be read.
    std::ofstream(good, std::ios::binary) << "10,20,30\r\n40,50,60.5\r\n70,80,-5\r\n";
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    PackageWorkspace* ws = nullptr;
    QString caption, text, shownName;
    std::u16string layerName;
    int32_t layerPoints = -1;
    float lastValue = 0.0f;
    bool pictured = true;
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kPackage)->click(); });
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<PackageWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        SelectTop(*ws, -1);
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        Click(d->Data().ValuesButton());
    });
    steps.push_back([&](QWidget* w) { ClickText(w, QString::fromUtf16(u"Загрузить из файла")); });
    steps.push_back([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr) << w->metaObject()->className();
        EXPECT_EQ(fd->nameFilters(), QStringList{QString::fromUtf16(u"текстовый (*.csv)")});
        QtTest::ChooseFile(w, QString::fromStdString(bad.string()));
    });
    steps.push_back(QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "values_nan"); }));
    // After the refusal the layer dialog is still there, so its button can be pressed again.
    steps.push_back([&](QWidget* w) { ClickText(w, QString::fromUtf16(u"Загрузить из файла")); });
    steps.push_back([&](QWidget* w) { QtTest::ChooseFile(w, QString::fromStdString(good.string())); });
    steps.push_back([&](QWidget* w) {
        auto* layer = ObjectOf<ValueLayerDialog>(w);
        ASSERT_NE(layer, nullptr) << w->metaObject()->className();
        shownName = qobject_cast<QLineEdit*>(Peer(layer->NameControl()))->text();
        pictured &= Picture(w, "values_from_file");
        ClickText(w, QStringLiteral("Принять"));
    });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        // Read from the open dialog, before Cancel drops the surface. Unless there is exactly one
        // layer and it holds values, the start values stay and fail the checks.
        if (d->Data().Layers().size() == 1 && d->Data().Layers()[0].Values()) {
            const ValueLayerData& values = *d->Data().Layers()[0].Values();
            layerName = values.name;
            layerPoints = values.PointCount();
            // back() must not be called on an empty list, hence the count is asked first.
            lastValue = layerPoints > 0 ? values.points.back().value : 0.0f;
        }
        pictured &= Picture(w, "surface_from_file");
        Click(d->Bar().Cancel());
    });
    steps.push_back([&](QWidget*) { Click(ws->FinishButton()); });
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); });
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка чтения файла"));
    EXPECT_EQ(text, QString::fromUtf16(u"Недопустимое число (nan, inf или слишком большое) в строке 2"));
    // The layer takes the file's path as its name, as every point table does.
    EXPECT_EQ(shownName, QString::fromStdString(good.string()));
    EXPECT_EQ(layerName, good.u16string());
    EXPECT_EQ(layerPoints, 3);
    // -5 has an exact float value, so the comparison needs no tolerance.
    EXPECT_EQ(lastValue, -5.0f);
    EXPECT_TRUE(pictured);
}

// Surfaces without data (the second with a values layer of no point): the
// run failed in the server with "Ошибка вычисления."; now "Вычислить" says
// there is no data before any job starts (no calculation dialog), as for a
// package without surfaces, and the workspace stays on its page.
TEST_F(PackageProgram, SurfacesWithoutDataAreToldBeforeTheRun)
{
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    PackageWorkspace* ws = nullptr;
    QString caption, text;
    QStringList menu;
    int32_t pageAfter = -1;
    // Two are expected, so starting at 0 makes a step that never ran visible.
    size_t items = 0;
    bool pictured = true;
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kPackage)->click(); });
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<PackageWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        SelectTop(*ws, -1);
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        // Accepted as it opened, so the first surface has no layer at all.
        Click(d->Bar().Accept());
    });
    steps.push_back([&](QWidget*) {
        SelectTop(*ws, 0);
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) { Choose(w, QStringLiteral("Разместить после"), &menu); });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        Click(d->Data().ValuesButton());
    });
    steps.push_back([&](QWidget* w) {
        // The layer is accepted without a table, so the second surface has a values layer with no
        // point in it: a layer being present is not enough to count as data.
        ASSERT_NE(ObjectOf<ValueLayerDialog>(w), nullptr) << w->metaObject()->className();
        ClickText(w, QStringLiteral("Принять"));
    });
    steps.push_back([&](QWidget* w) {
        auto* d = ObjectOf<SurfaceDialog>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        Click(d->Bar().Accept());
    });
    steps.push_back([&](QWidget*) {
        // Two surfaces are in the model at this moment, so the refusal cannot come from an empty
        // package.
        items = ws->Model().root.members.size();
        Click(ws->CalculateLink());
    });
    // A message box is expected directly after the click, with no step for a calculation dialog in
    // between.
    steps.push_back(QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "no_data"); }));
    steps.push_back([&](QWidget*) {
        pageAfter = ws->CurrentPage();
        Click(ws->FinishButton());
    });
    steps.push_back([&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); });
    Script script(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(items, 2u);
    EXPECT_EQ(caption, QString::fromUtf16(u"Ошибка!!!"));
    // The text differs from the one for a package without surfaces, so the check also tells the
    // two refusals apart.
    EXPECT_EQ(text, QString::fromUtf16(u"В пакете нет данных: ни у одной поверхности нет значений в точках."));
    EXPECT_EQ(pageAfter, 0);
    EXPECT_TRUE(pictured);
}

} // namespace
