// The package-3D workspace as a user meets it in the workspace host: a box
// of 10 x 10 cells with one inclined fault entered by clicks in its 3D view,
// a spline grid of its own with margins and a surface template chosen on the
// package page, a package tree of two surfaces with a stratum between them
// and a nested package with a third surface built through the structure
// panel and its dialogs (value layers read from point files; a Z-level layer
// of the stratum's data cube added, edited and deleted again), the
// calculation in this process with the grid's outline, the surfaces, their
// grid lines and the stratum drawn; and a failing calculation that is
// reported and leaves the workspace as it was.
// Every step leaves a picture tessaro_package3d_<step>.png in the build
// folder.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCommandLinkButton>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/Owned.h"
#include "app/e2e/host/HostWatch.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "workspaces_extra/host/WorkspaceHost.h"
#include "workspaces_extra/package3d/Package3DWorkspace.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using Package3D::Package3DWorkspace;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

bool Picture(QWidget* w, const char* step)
{
    return QtTest::SavePicture(w, std::string("tessaro_package3d_") + step + ".png");
}

QString Q(const char16_t* text) { return QString::fromUtf16(text); }

QAbstractButton* ButtonIn(QWidget* w, const char16_t* caption)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (QString(b->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')) == Q(caption))
            return b;
    ADD_FAILURE() << "no button " << Q(caption).toStdString();
    return nullptr;
}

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

// The rows of a data cube's list, the row under its selection mark and
// the selected rows.
struct CubeRows {
    std::vector<std::u16string> names;
    int mark = -2;
    std::vector<int> selected;
};

CubeRows RowsOf(Package3D::DataCubeGroup& cube)
{
    CubeRows r;
    for (const Package3D::ZLevelLayer& l : cube.Layers())
        r.names.push_back(l.name);
    r.mark = static_cast<int>(cube.List().Send(LVM_GETSELECTIONMARK));
    const KVS::OwnedExactArray<int32_t> picked(cube.List().GetSelectedRows());
    for (int32_t i = 0; i < picked.count; ++i)
        r.selected.push_back(picked.items[i]);
    return r;
}

// A click (double: a double click as the system delivers it) on row `row` of a list.
void ClickRow(KVW::ListView& list, int row, bool twice)
{
    auto* view = qobject_cast<QTableView*>(Peer(list));
    ASSERT_NE(view, nullptr);
    const QRect r = view->visualRect(view->model()->index(row, 0));
    if (twice) {
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    } else {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
}

// Runs `then` once `ready` holds, looking again from the event loop: the
// step after a table may come up while the handler that ran the table has
// not yet gone on to take its layer.
void WhenReady(QObject* context, std::function<bool()> ready, std::function<void()> then, int tries = 3000)
{
    if (ready()) {
        then();
        return;
    }
    if (tries == 0) {
        ADD_FAILURE() << "the data cube never reached the state the step waits for";
        return;
    }
    QTimer::singleShot(10, context, [=] { WhenReady(context, ready, then, tries - 1); });
}

// Pixels of the scene as drawn now whose colour is near `rgb` (each
// channel closer than `tolerance`).
int PixelsNear(Package3DWorkspace& ws, int r, int g, int b, int tolerance = 60)
{
    QWidget* scene = Peer(ws.Scene());
    QApplication::processEvents();
    scene->repaint();
    const QImage image = scene->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - r) < tolerance && std::abs(c.green() - g) < tolerance &&
                 std::abs(c.blue() - b) < tolerance;
        }
    return n;
}

// A point file of 100 points at height z; with `value`, each line also
// holds that value after z.
std::string WritePoints(const char* name, int z, const char* value = nullptr)
{
    const std::string path = HostWatch::TmpPath(name);
    std::ofstream out(path);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            out << 5 + 10 * i << ' ' << 5 + 10 * j << ' ' << z;
            if (value)
                out << ' ' << value;
            out << '\n';
        }
    return path;
}

// Selects row `row` under `parent` of the structure tree.
void SelectTreeRow(Package3DWorkspace& ws, int row, int parentRow = -1)
{
    auto* tree = qobject_cast<QTreeView*>(Peer(ws.Structure().Tree()));
    ASSERT_NE(tree, nullptr);
    const QModelIndex parent = parentRow < 0 ? QModelIndex() : tree->model()->index(parentRow, 0);
    const QModelIndex at = tree->model()->index(row, 0, parent);
    ASSERT_TRUE(at.isValid()) << row;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(at).center());
}

void ChooseMenu(QWidget* popup, const char16_t* text, QStringList* shown)
{
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_NE(menu, nullptr) << popup->metaObject()->className();
    QAction* pick = nullptr;
    for (QAction* a : menu->actions()) {
        *shown << a->text();
        if (a->text() == Q(text))
            pick = a;
    }
    ASSERT_NE(pick, nullptr);
    menu->setActiveAction(pick);
    QTest::keyClick(menu, Qt::Key_Return);
}

// The steps of a new surface named `name` with one value layer from `file`.
void SurfaceSteps(std::deque<QtTest::Step>& steps, const char16_t* name, const std::string& file, bool& pictured,
                  const char* picture = nullptr)
{
    steps.push_back([=, &pictured](QWidget* w) {
        if (picture)
            pictured &= Picture(w, picture);
        ButtonIn(w, u"Отметки Z")->click();
        // The name edit of the current surface holds "new surface".
        for (QLineEdit* e : w->findChildren<QLineEdit*>())
            if (e->text() == QStringLiteral("new surface"))
                TypeInto(e, Q(name));
        ButtonIn(w, u"Принять")->click();
    });
    steps.push_back([](QWidget* w) {
        ButtonIn(w, u"Загрузить из файла")->click();
        ButtonIn(w, u"Принять")->click();
    });
    steps.push_back([file](QWidget* w) { QtTest::ChooseFile(w, QString::fromStdString(file)); });
}

class Package3DHost : public e2e::ProgramFixture {
protected:
    Package3DHost() : ProgramFixture("package3d", 300s) {}
};

TEST_F(Package3DHost, ATreeOfTwoSurfacesAStratumAndANestedPackageIsComputedAndDrawn)
{
    const std::string low = WritePoints("package3d_low.txt", 30);
    const std::string high = WritePoints("package3d_high.txt", 70);
    const std::string top = WritePoints("package3d_top.txt", 85);
    const std::string cubeFile = WritePoints("package3d_level.txt", 50, "0.75");
    TemplateStore templates;
    templates.Append(u"пологий", TemplateWeights{0.0f, 2.0f, 0.5f, 8.0f});
    Package3DWorkspace* ws = nullptr;
    Box3D::GridDomain grid;
    std::u16string rootTemplate, calculatedTemplate;
    QString saveNote;
    bool pictured = true, firstToggleDown = false, previewShown = false, previewStays = false, paramsBack = false;
    // The stratum group's cells in depth and divisor with their spins' ranges.
    int32_t stratumSpins[2][3]{};
    int32_t stratumCells[2]{}, previewPage = -1, cubeDepth = 0, editedRows = -1;
    bool frameGreyed = false;
    QString tableTitle;
    std::u16string tableName;
    size_t loadedPoints = 0, keptPoints = 0;
    ValuePoint3D keptPoint{};
    CubeRows afterAdd, afterEdit, afterCancel, afterSecond, afterDelete, afterLast;
    size_t faults = 0, members = 0, nestedMembers = 0, surfaces = 0, lines = 0, strata = 0;
    int shownPage = -1, gridOutline = 0, surfaceGridBefore = -1, surfaceGridAfter = 0, surfacePixels = 0,
        volumePixels = 0;
    QStringList firstMenu, nestedMenu;
    std::deque<QtTest::Step> steps;
    steps.push_back([&](QWidget* w) {
        ws = ObjectOf<Package3DWorkspace>(w);
        ASSERT_NE(ws, nullptr) << w->metaObject()->className();
        // "Сохранить" is a command link with its note; the first page is down.
        if (auto* link = qobject_cast<QCommandLinkButton*>(Peer(ws->SaveButton())))
            saveNote = link->description();
        firstToggleDown = ws->Toggle(0).IsChecked();
        TypeInto(qobject_cast<QLineEdit*>(Peer(ws->CubePanel().CellsX())), QStringLiteral("10"));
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
        pictured &= Picture(w, "cube");
        Click(ws->Toggle(1));
        // The grid: 20 cells each way over the box, one cell of margin left
        // and front; the root's template from the program's store.
        TypeInto(qobject_cast<QLineEdit*>(Peer(ws->Grid().CellsX())), QStringLiteral("20"));
        auto* tabs = Peer(ws->Grid().Tabs())->findChild<QTabBar*>();
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentIndex(1); // the margins
        QApplication::processEvents();
        TypeInto(qobject_cast<QLineEdit*>(Peer(ws->Grid().Margin(0))), QStringLiteral("1"));
        TypeInto(qobject_cast<QLineEdit*>(Peer(ws->Grid().Margin(1))), QStringLiteral("1"));
        auto* combo = qobject_cast<QComboBox*>(Peer(ws->SurfaceParams().Choice().Combo()));
        ASSERT_NE(combo, nullptr);
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        grid = ws->Grid().Domain();
        rootTemplate = ws->SurfaceParams().TemplateName().Text();
        pictured &= Picture(w, "package_page");
        // Nothing selected: the first surface goes to the end of the root.
        Click(ws->Structure().SurfaceButton());
    });
    SurfaceSteps(steps, u"Подошва", low, pictured, "surface_dialog");
    steps.push_back([&](QWidget*) {
        SelectTreeRow(*ws, 0);
        Click(ws->Structure().StratumButton());
    });
    steps.push_back([&](QWidget* w) { ChooseMenu(w, u"Штырить после", &firstMenu); });
    // The stratum dialog; its data cube gets a layer from a point file,
    // renamed by a double click, an edit cancelled, a second layer as it
    // comes, then both deleted. Each step ends with what opens the next
    // window: a step that went on after a table had closed would let the
    // script hand the dialog its next step. The steps after a table wait
    // for the layers it leaves.
    auto cubeOf = [](QWidget* w) -> Package3D::DataCubeGroup* {
        auto* dialog = ObjectOf<Package3D::StratumCubeDialog>(w);
        EXPECT_NE(dialog, nullptr) << w->metaObject()->className();
        return dialog ? &dialog->Cube1() : nullptr;
    };
    steps.push_back([&, cubeOf](QWidget* w) {
        auto* dialog = ObjectOf<Package3D::StratumCubeDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        stratumCells[0] = dialog->Cells().HorizontalEdit().IntValue();
        stratumCells[1] = dialog->Cells().VerticalEdit().IntValue();
        Pages::SpinField* spins[2] = {&dialog->Cells().Depth(), &dialog->Cells().Divisor()};
        for (int i = 0; i < 2; ++i) {
            INT lo = 0, hi = 0;
            spins[i]->Spin().Send(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
            stratumSpins[i][0] = spins[i]->Value();
            stratumSpins[i][1] = lo;
            stratumSpins[i][2] = hi;
        }
        Package3D::DataCubeGroup& cube = *cubeOf(w);
        cubeDepth = cube.DepthEdit().IntValue();
        frameGreyed = !Peer(cube)->isEnabled() && Peer(cube.AddButton())->isEnabled() &&
                      Peer(cube.List())->isEnabled() && Peer(cube.DepthEdit())->isEnabled();
        Click(cube.AddButton());
    });
    // "Добавить": the table on "Point LeveL", its points from a file.
    steps.push_back([&](QWidget* w) {
        auto* table = ObjectOf<Package3D::ZLevelLayerDialog>(w);
        ASSERT_NE(table, nullptr) << w->metaObject()->className();
        tableTitle = w->windowTitle();
        tableName = table->NameControl().Name();
        pictured &= Picture(w, "zlevel_table");
        ButtonIn(w, u"Загрузить из файла")->click();
        ButtonIn(w, u"Принять")->click();
    });
    steps.push_back([cubeFile](QWidget* w) { QtTest::ChooseFile(w, QString::fromStdString(cubeFile)); });
    steps.push_back([&, cubeOf](QWidget* w) {
        Package3D::DataCubeGroup* cube = cubeOf(w);
        ASSERT_NE(cube, nullptr);
        WhenReady(w, [cube] { return cube->Layers().size() == 1; }, [&, cube, w] {
            afterAdd = RowsOf(*cube);
            loadedPoints = cube->Layers()[0].points.size();
            pictured &= Picture(w, "stratum_dialog");
            ClickRow(cube->List(), 0, true);
        });
    });
    steps.push_back([&](QWidget* w) {
        auto* table = ObjectOf<Package3D::ZLevelLayerDialog>(w);
        ASSERT_NE(table, nullptr) << w->metaObject()->className();
        editedRows = table->List().RowCount();
        TypeInto(qobject_cast<QLineEdit*>(Peer(table->NameControl())), Q(u"Пласт"));
        ButtonIn(w, u"Принять")->click();
    });
    steps.push_back([&, cubeOf](QWidget* w) {
        Package3D::DataCubeGroup* cube = cubeOf(w);
        ASSERT_NE(cube, nullptr);
        WhenReady(w, [cube] { return cube->Layers().size() == 1 && cube->Layers()[0].name == u"Пласт"; },
                  [&, cube] {
                      afterEdit = RowsOf(*cube);
                      ClickRow(cube->List(), 0, true);
                  });
    });
    steps.push_back([&](QWidget* w) {
        auto* table = ObjectOf<Package3D::ZLevelLayerDialog>(w);
        ASSERT_NE(table, nullptr) << w->metaObject()->className();
        TypeInto(qobject_cast<QLineEdit*>(Peer(table->NameControl())), QStringLiteral("other"));
        ButtonIn(w, u"Отмена")->click();
    });
    steps.push_back([&, cubeOf](QWidget* w) {
        Package3D::DataCubeGroup* cube = cubeOf(w);
        ASSERT_NE(cube, nullptr);
        afterCancel = RowsOf(*cube);
        if (!cube->Layers().empty() && !cube->Layers()[0].points.empty()) {
            keptPoints = cube->Layers()[0].points.size();
            keptPoint = cube->Layers()[0].points.back();
        }
        Click(cube->AddButton());
    });
    steps.push_back([&](QWidget* w) { ButtonIn(w, u"Принять")->click(); });
    steps.push_back([&](QWidget* w) {
        auto* dialog = ObjectOf<Package3D::StratumCubeDialog>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        Package3D::DataCubeGroup* cube = &dialog->Cube1();
        WhenReady(w, [cube] { return cube->Layers().size() == 2; }, [&, dialog, cube, w] {
            afterSecond = RowsOf(*cube);
            ClickRow(cube->List(), 0, false);
            Click(cube->DeleteButton());
            afterDelete = RowsOf(*cube);
            Click(cube->DeleteButton());
            afterLast = RowsOf(*cube);
            // "Просмотр": the box, the fault and the grid's outline.
            Click(dialog->ViewToggle());
            QApplication::processEvents();
            previewPage = dialog->CurrentPage();
            previewShown = Peer(dialog->Preview().Scene())->isVisible();
            pictured &= Picture(w, "stratum_preview");
            Click(dialog->ViewToggle()); // already shown: nothing changes
            previewStays = dialog->CurrentPage() == 1 && Peer(dialog->ViewToggle())->property("checked").toBool();
            Click(dialog->ParamsToggle());
            QApplication::processEvents();
            paramsBack = dialog->CurrentPage() == 0 && !Peer(dialog->Preview().Scene())->isVisible();
            ButtonIn(w, u"Принять")->click();
        });
    });
    steps.push_back([&](QWidget*) {
        SelectTreeRow(*ws, 1);
        Click(ws->Structure().SurfaceButton());
    });
    SurfaceSteps(steps, u"Кровля", high, pictured);
    steps.push_back([&](QWidget*) {
        SelectTreeRow(*ws, 2);
        Click(ws->Structure().NestedButton());
    });
    steps.push_back([&](QWidget* w) {
        pictured &= Picture(w, "package_dialog");
        ButtonIn(w, u"Принять")->click();
    });
    steps.push_back([&](QWidget*) {
        SelectTreeRow(*ws, 3);
        Click(ws->Structure().SurfaceButton());
    });
    steps.push_back([&](QWidget* w) { ChooseMenu(w, u"Штырить внутрь", &nestedMenu); });
    SurfaceSteps(steps, u"Верх", top, pictured);
    steps.push_back([&](QWidget* w) {
        members = ws->Structure().Root().members.size();
        if (members == 4 && ws->Structure().Root().members[3].Nested())
            nestedMembers = ws->Structure().Root().members[3].Nested()->members.size();
        pictured &= Picture(w, "tree");
        Click(ws->Toggle(2));
        surfaceGridBefore = PixelsNear(*ws, 77, 77, 77);
        // The grid's outline is drawn unlit in pure yellow.
        gridOutline = PixelsNear(*ws, 255, 255, 0, 16);
        Click(ws->CalculateLink());
    });
    steps.push_back([&](QWidget* w) { pictured &= Picture(w, "calculation"); });
    steps.push_back([&](QWidget* w) {
        shownPage = ws->CurrentPage();
        calculatedTemplate = ws->Structure().Root().templateName;
        surfaces = ws->Results().surfaces.size();
        lines = ws->Results().surfaceLines.size();
        strata = ws->Results().plainStrata.size();
        ws->Scene().Camera().tilt = 70.0f;
        ws->Scene().Camera().turn = 30.0f;
        surfaceGridAfter = PixelsNear(*ws, 77, 77, 77);
        pictured &= Picture(w, "result_grid");
        Click(ws->ScenePage().Box(4)); // "Поверхность"
        surfacePixels = PixelsNear(*ws, 179, 77, 26);
        pictured &= Picture(w, "result_surface");
        Click(ws->ScenePage().Box(2)); // "Объем"
        Click(ws->ScenePage().Box(0)); // "Исходные разломы"
        volumePixels = PixelsNear(*ws, 179, 179, 51) + PixelsNear(*ws, 51, 51, 179);
        pictured &= Picture(w, "result_volume");
        Click(ws->FinishButton());
    });
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps(std::move(steps)));
    const WorkspaceHost::Entry* entry = WorkspaceHost::Find("package3d");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkspaceHost::RunEntry(*entry, templates), WorkspaceHost::kClosed);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(saveNote, QStringLiteral("посчитали и хватит"));
    EXPECT_TRUE(firstToggleDown);
    EXPECT_EQ(faults, 1u);
    EXPECT_EQ(grid.columns, 20);
    EXPECT_EQ(grid.rows, 20);
    EXPECT_EQ(grid.marginLeft, 1);
    EXPECT_EQ(grid.marginFront, 1);
    EXPECT_EQ(rootTemplate, u"пологий");
    EXPECT_EQ(calculatedTemplate, u"пологий");
    EXPECT_EQ(stratumCells[0], 40);
    EXPECT_EQ(stratumCells[1], 40);
    EXPECT_EQ((std::vector<int32_t>{stratumSpins[0], stratumSpins[0] + 3}), (std::vector<int32_t>{12, 1, 500}));
    EXPECT_EQ((std::vector<int32_t>{stratumSpins[1], stratumSpins[1] + 3}), (std::vector<int32_t>{2, 1, 16}));
    EXPECT_EQ(cubeDepth, 10);
    EXPECT_TRUE(frameGreyed);
    EXPECT_EQ(tableTitle, Q(u"Загрузить слой значений в точках"));
    EXPECT_EQ(tableName, u"Point LeveL");
    // Loading names the layer by its file; the double click edits it.
    ASSERT_EQ(afterAdd.names.size(), 1u);
    EXPECT_EQ(afterAdd.names[0], std::u16string(cubeFile.begin(), cubeFile.end()));
    EXPECT_EQ(afterAdd.mark, 0);
    EXPECT_EQ(loadedPoints, 100u);
    EXPECT_EQ(editedRows, 100);
    EXPECT_EQ(afterEdit.names, (std::vector<std::u16string>{u"Пласт"}));
    EXPECT_EQ(afterCancel.names, (std::vector<std::u16string>{u"Пласт"}));
    EXPECT_EQ(keptPoints, 100u);
    // The file's last point, its value kept through the edit.
    EXPECT_EQ(keptPoint.x, 95.0f);
    EXPECT_EQ(keptPoint.y, 95.0f);
    EXPECT_EQ(keptPoint.z, 50.0f);
    EXPECT_EQ(keptPoint.value, 0.75f);
    EXPECT_EQ(afterSecond.names, (std::vector<std::u16string>{u"Пласт", u"Point LeveL"}));
    EXPECT_EQ(afterSecond.mark, 1);
    EXPECT_EQ(afterSecond.selected, (std::vector<int>{1}));
    // The marked row went: the row now in its place is marked and selected.
    EXPECT_EQ(afterDelete.names, (std::vector<std::u16string>{u"Point LeveL"}));
    EXPECT_EQ(afterDelete.mark, 0);
    EXPECT_EQ(afterDelete.selected, (std::vector<int>{0}));
    EXPECT_TRUE(afterLast.names.empty());
    EXPECT_TRUE(afterLast.selected.empty());
    EXPECT_EQ(previewPage, 1);
    EXPECT_TRUE(previewShown);
    EXPECT_TRUE(previewStays);
    EXPECT_TRUE(paramsBack);
    EXPECT_EQ(firstMenu, (QStringList{Q(u"Штырить перед"), Q(u"Штырить после")}));
    EXPECT_EQ(nestedMenu, (QStringList{Q(u"Штырить внутрь"), Q(u"Штырить после")}));
    EXPECT_EQ(members, 4u);
    EXPECT_EQ(nestedMembers, 1u);
    EXPECT_EQ(shownPage, 2);
    EXPECT_EQ(surfaces, 3u);
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(strata, 1u);
    EXPECT_GT(gridOutline, 200);
    EXPECT_GT(surfaceGridAfter, surfaceGridBefore + 500);
    EXPECT_GT(surfacePixels, 1000);
    EXPECT_GT(volumePixels, 500);
}

void FailingEngine(const Package3D::Package3DJobInput&, StageProgress&, Package3D::Package3DResults&)
{
    throw KVS::ERange();
}

TEST_F(Package3DHost, AFailedCalculationIsReportedAndTheWorkspaceKeepsWhatItHad)
{
    TemplateStore templates;
    Package3DWorkspace ws(templates, &FailingEngine);
    ws.FaultsGroup().AddFault(Box3D::MakeFault(u"f", {Box3D::FaultQuad{{10, 10}, {10, 10}, {90, 90}, {90, 90}}}, true));
    PackageModel::PackageSurface s;
    s.name = u"S";
    ws.Structure().Root().members.push_back(PackageModel::PackageItem::Of(std::move(s)));
    QString text, caption;
    bool pictured = true, stillOpen = false, resultsEmpty = false;
    size_t faults = 0, members = 0;
    HostWatch::Watch watch;
    QtTest::Script script(watch.Steps({
        [&](QWidget*) { Click(ws.CalculateLink()); },
        [&](QWidget* w) { pictured &= Picture(w, "failing_calculation"); },
        QtTest::AnswerMessageBox(&text, &caption, [&](QWidget* w) { pictured &= Picture(w, "failure"); }),
        [&](QWidget* w) {
            stillOpen = ObjectOf<Package3DWorkspace>(w) == &ws;
            resultsEmpty = ws.Results().Empty();
            faults = ws.FaultsGroup().Faults().size();
            members = ws.Structure().Root().members.size();
            Click(ws.FinishButton());
        },
    }, true));
    EXPECT_TRUE(ws.RunModal(u"Пакет в кубе", nullptr));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_EQ(text, Q(u"Ошибка вычисления."));
    EXPECT_EQ(caption, Q(u"Ошибка!!!"));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(resultsEmpty);
    EXPECT_EQ(faults, 1u);
    EXPECT_EQ(members, 1u);
}

} // namespace
