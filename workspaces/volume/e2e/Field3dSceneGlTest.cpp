// The 3D scene on a real OpenGL context: the faces of a value grid coloured
// by value, a level surface traced from it, one level at a time, and the
// box of the grid that was computed rather than the one the page shows now.
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "engine/spline/Containers.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "ui/Dialog.h"
#include "workspaces/volume/Field3dDialogs.h"

namespace {

// A real OpenGL context needs the display's platform, not the offscreen one.
[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

class Quiet : public ProgressCallback {
public:
    Quiet() : ProgressCallback(nullptr) {}
    bool SetPosition(double) override { return false; }
};

// Runs `shown` once the dialog is up, then closes it.
class SceneDialog : public KVW::LayoutDialog {
public:
    explicit SceneDialog(Field3dScene& scene) : LayoutDialog(4, 4, 4, 4, 0, {&scene}) {}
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

// Where a point of the box's top view lands: the box of 8 units a side
// centred at (14, 24), fitted to the view of aspect a as the scene fits it.
struct TopView {
    const QImage& image;
    QColor At(float x, float y) const
    {
        const double a = double(image.width()) / image.height();
        const double k = 1.0 / std::fmax(8.0 / a, 8.0);
        const double fx = ((x - 14.0) * k + a) / (2 * a), fy = (1.0 - (y - 24.0) * k) / 2;
        return image.pixelColor(int(fx * (image.width() - 1)), int(fy * (image.height() - 1)));
    }
    bool Lit(float x, float y) const
    {
        const QColor c = At(x, y);
        return c.red() > 40 || c.green() > 40 || c.blue() > 40;
    }
};

// 8 cells a side at multiplier 2 from (10, 20, 30): the distance from the
// centre of the box over 4 display units, 0 there and 1 at the face centres.
void MakeSphereGrid(Field3dResults& r)
{
    r.grid.cellsX = r.grid.cellsY = r.grid.cellsZ = 8;
    r.grid.multiplier = 2;
    r.grid.x0 = 10;
    r.grid.y0 = 20;
    r.grid.z0 = 30;
    r.grid.vmin = 0;
    r.grid.vmax = 2;
    const int32_t n = 17;
    r.values = RowTable3D<float>{AllocTable3D<float>(n, n, n), n, n, n};
    r.gradients = RowTable3D<TripleT<float>>{AllocTable3D<TripleT<float>>(n, n, n), n, n, n};
    for (int32_t k = 0; k < n; ++k)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) {
                const float x = i * 0.5f - 4, y = j * 0.5f - 4, z = k * 0.5f - 4;
                const float d = std::sqrt(x * x + y * y + z * z);
                r.values.tables[k][j][i] = d / 4;
                r.gradients.tables[k][j][i] = d > 0 ? TripleT<float>{x / d, y / d, z / d} : TripleT<float>{0, 0, 1};
            }
}

TEST(Field3dSceneGl, FacesSurfacesAndLevelsLandWhereTheComputedGridPutsThem)
{
    Field3dResults results;
    MakeSphereGrid(results);
    Quiet quiet;
    TraceResultLevels(results, {0.5f}, quiet, results.surfaces);
    ASSERT_EQ(results.surfaces.count, 1);
    ASSERT_GT(results.surfaces.items[0].count, 100);
    // Every vertex of the level 0.5 lies at 2 display units from the centre (14, 24, 34).
    double worst = 0;
    for (int32_t t = 0; t < results.surfaces.items[0].count; ++t) {
        const SurfaceVertex& v = results.surfaces.items[0].items[t].a;
        const double d = std::sqrt((v.x - 14.0) * (v.x - 14.0) + (v.y - 24.0) * (v.y - 24.0) + (v.z - 34.0) * (v.z - 34.0));
        worst = std::fmax(worst, std::fabs(d - 2.0));
    }
    EXPECT_LT(worst, 0.1);

    // The page has moved on since: twice as many cells across X. The scene
    // keeps drawing the grid that was computed.
    CubeParams page;
    page.cellsX = 16;
    page.cellsY = 8;
    page.cellsZ = 8;
    page.vmax = 2;
    Field3dDisplay display;
    display.levels = Levels::Generate(2, 0.0f, 2.0f, 0x0000FF, 0x00FF00);
    Field3dScene scene(page, results, display);
    SceneDialog dialog(scene);
    QImage volume, surfaces, oneLevel, noLevel;
    bool drew = false;
    auto grab = [&] {
        QWidget* w = Ui::PeerWidget(scene.GetHandle());
        return w ? w->grab().toImage() : QImage();
    };
    dialog.shown = [&] {
        volume = grab();
        display.mode = Field3dMode::Surfaces;
        surfaces = grab();
        display.mode = Field3dMode::Level;
        display.level = 1;
        oneLevel = grab();
        display.level = 2;
        noLevel = grab();
        drew = scene.Context().RenderingContext() != nullptr;
        QtTest::SavePicture(Ui::PeerWidget(dialog.GetHandle()), "tessaro_3d_scene_gl.png");
    };
    dialog.RunModal(u"сцена", nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (!drew) {
        if (std::getenv("TESSARO_GL_REQUIRED"))
            FAIL() << "no OpenGL context";
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    ASSERT_FALSE(volume.isNull());
    // Seen from above: the top face, its middle (half the value range) red
    // over blue; the box is the computed one, 8 units deep, not the page's.
    const TopView v{volume}, all{surfaces}, one{oneLevel}, none{noLevel};
    const QColor middle = v.At(14, 24);
    EXPECT_GT(middle.red(), middle.blue() + 60) << middle.name().toStdString();
    EXPECT_TRUE(v.Lit(14, 27));
    EXPECT_TRUE(v.Lit(11, 24));
    EXPECT_FALSE(v.Lit(14, 29.5f)) << "outside the box";
    EXPECT_FALSE(v.Lit(9, 24)) << "outside the box";
    // The sphere of radius 2 around the centre.
    EXPECT_TRUE(all.Lit(14, 24));
    EXPECT_TRUE(all.Lit(15.5f, 24));
    EXPECT_FALSE(all.Lit(17, 24)) << "inside the box, outside the sphere";
    EXPECT_TRUE(one.Lit(14, 24));
    EXPECT_FALSE(none.Lit(14, 24)) << "level 2 has no surface: only the frame";
}

} // namespace

namespace {

TEST(PointRows, TheLayerDialogLoadsAFileOrSaysWhyNot)
{
    // Named by the process, so runs side by side do not read each other's files.
    const std::string stem = testing::TempDir() + "field3d-points-" + std::to_string(getpid());
    const std::string good = stem + "-good.csv";
    const std::string bad = stem + "-bad.csv";
    std::ofstream(good) << "10 20 30 0,5\n40; 50; 60; 0.75\n";
    std::ofstream(bad) << "10 20 30 0.5\n40; 50; 60\n";
    auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    CubeParams cube;
    Field3dValueLayer start;
    start.weight = 0.5f;
    start.points.push_back(Field3dPoint{1.0f, 2.0f, 3.0f, 4.0f});
    Field3dValueLayerDialog dialog(start, cube);
    QString refusal;
    QtTest::Script script({
        [&](QWidget* w) {
            dialog.LoadFromPath(reinterpret_cast<const WCHAR*>(wide(bad).c_str()));
            EXPECT_EQ(dialog.Points().count, 1) << "a failed load keeps the points";
            dialog.LoadFromPath(reinterpret_cast<const WCHAR*>(wide(good).c_str()));
            ASSERT_EQ(dialog.Points().count, 2);
            EXPECT_EQ(dialog.Points()[0].value, 0.5f);
            EXPECT_EQ(dialog.Points()[1].z, 60.0f);
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == QString::fromUtf16(u"Принять"))
                    b->click();
        },
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            refusal = box->text();
            box->buttons().front()->click();
        },
    });
    EXPECT_TRUE(dialog.RunModal(u"Редактировать слой значений в точках", nullptr));
    EXPECT_EQ(refusal, QString::fromUtf16(u"Недостаточно чисел в строке 2"));
    ASSERT_EQ(dialog.Layer().points.size(), 2u);
    EXPECT_EQ(dialog.Layer().points[1].y, 50.0f);
    EXPECT_TRUE(dialog.Layer().name == wide(good)) << "the file names the layer";
    EXPECT_EQ(dialog.Layer().weight, 0.5f);
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

} // namespace
