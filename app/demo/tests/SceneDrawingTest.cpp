// The scene and the canvas on the real window system: OpenGL draws the
// coordinate cube where the camera puts it (read back from the frame
// buffer), and a Direct2D canvas keeps, resizes and remakes its target.
#include <GL/gl.h>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/qt/QtUi.h"
#include "ui/Canvas.h"
#include "ui/Dialog.h"
#include "ui/WindowSystem.h"
#include "ui/WindowTable.h"
#include "app/demo/DemoDialog.h"
#include "workspaces/scene/FieldScene.h"

namespace {

// Qt on the display when there is one (the virtual X server of the OpenGL
// runs), else offscreen; 96 DPI either way.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Qt reads these variables when it starts, so they are set before StartQtUi. The 0 keeps a
        // platform already chosen in the environment, while the 1 below forces the DPI whatever
        // the machine has set.
        if (!std::getenv("DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_FONT_DPI", "96", 1);
        // The table and the stack must be in place before windows can be made; TearDown undoes the
        // steps in reverse and detaches them last.
        KVW::AttachWindowRegistry(&windows_, &creations_);
        ASSERT_TRUE(Ui::StartQtUi());
        KVW::InitWindowSystem();
    }
    void TearDown() override
    {
        KVW::ShutdownWindowSystem();
        Ui::StopQtUi();
        KVW::AttachWindowRegistry(nullptr, nullptr);
    }

private:
    KVW::WindowTable windows_;
    KVW::CreationStack creations_;
};

// Registered during static initialisation, before the tests run. googletest owns the object and
// deletes it, so the pointer is kept only to give the initialiser a place.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs `shown` once the dialog is up, then closes it.
class TimedDialog : public KVW::LayoutDialog {
public:
    TimedDialog(std::initializer_list<KVW::LayoutItem*> items) : LayoutDialog(4, 4, 4, 4, 0, items) {}
    std::function<void()> shown;
    bool OnInitDialog(KVW::Window* focus) override
    {
        LayoutDialog::OnInitDialog(focus);
        // The timer message is delivered by the modal loop, so shown runs while RunModal is still
        // in progress.
        SetTimer(GetHandle(), 7, 50, nullptr);
        return true;
    }
    INT_PTR DialogProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_TIMER && wParam == 7) {
            // Grabbing and painting in shown can outlast 50 ms, and a timer still running could
            // call it a second time.
            KillTimer(GetHandle(), 7);
            if (shown)
                shown();
            // Reached also when an ASSERT in shown fails, since that returns only from the lambda;
            // the modal loop therefore still ends.
            OnOK();
            return TRUE;
        }
        return LayoutDialog::DialogProc(msg, wParam, lParam);
    }
};

// Draws the default scene and reads the frame back.
class PixelScene : public FieldScene {
public:
    using FieldScene::FieldScene;
    void Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
              uint64_t cells, float step) override
    {
        FieldScene::Draw(frame, width, height, tilt, azimuth, box, cells, step);
        // Copied after the base class has drawn, so the scale it used is available to the test.
        lastFrame = *frame;
        w = width;
        h = height;
        // Four bytes per pixel make each row a multiple of four, which matches OpenGL's default
        // pack alignment, so the rows have no padding.
        pixels.assign(size_t(width) * size_t(height) * 4, 0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // Asked after the read-back, so an error from either the drawing or glReadPixels shows
        // here.
        glError = glGetError();
        ++draws;
    }
    struct Rgb {
        int r, g, b;
    };
    // Bottom-up rows, as OpenGL counts them.
    Rgb At(int x, int y) const
    {
        // With w = 100, pixel (3, 2) starts at byte (200 + 3) * 4 = 812. There is no range check,
        // so the caller must keep x and y inside the frame.
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
        return Rgb{pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    SceneViewFrame lastFrame{};
    int w = 0, h = 0, draws = 0;
    GLenum glError = GL_NO_ERROR;
    std::vector<unsigned char> pixels;
};

// These predicates compare with margins instead of exact colours, so shading and rounding do not
// upset them. (100, 110, 150) is bluish, as blue exceeds red by 50 and green is within 20 of red;
// (200, 200, 200) is grey and none of the others.
bool IsBlack(PixelScene::Rgb c) { return c.r < 20 && c.g < 20 && c.b < 20; }
bool IsGrey(PixelScene::Rgb c) { return c.r > 150 && std::abs(c.r - c.g) < 20 && std::abs(c.r - c.b) < 20; }
bool IsBluish(PixelScene::Rgb c) { return c.b > c.r + 40 && std::abs(c.r - c.g) < 20; }
bool IsGreenish(PixelScene::Rgb c) { return c.g > c.r + 40 && std::abs(c.r - c.b) < 20; }
bool IsYellow(PixelScene::Rgb c) { return c.r > 150 && c.g > 150 && c.b < 80; }

// Any pixel within one of (x, y) along the given axis that matches.
template <class P>
bool Near(const PixelScene& s, double x, double y, bool alongX, P pred)
{
    // A thin line may land one pixel beside the rounded position. x = 10.4 along X tries columns
    // 9, 10 and 11 of one row; places outside the frame are skipped, which keeps At in range.
    const int cx = int(std::lround(x)), cy = int(std::lround(y));
    for (int d = -1; d <= 1; ++d) {
        const int px = alongX ? cx + d : cx, py = alongX ? cy : cy + d;
        if (px >= 0 && py >= 0 && px < s.w && py < s.h && pred(s.At(px, py)))
            return true;
    }
    return false;
}

// A paint without OpenGL ends the dialog's loop with the OpenGL code; the
// quit must not end the next test's dialog as well.
int DrainQuit()
{
    // -1 means that no quit was waiting. The other pending messages are removed too, without being
    // dispatched.
    int code = -1;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        if (m.message == WM_QUIT)
            code = static_cast<int>(m.wParam);
    return code;
}

TEST(SceneGl, CoordinateCubeLandsWhereTheCameraPutsItAndTheMarkerStaysWhenPanned)
{
    // 4 × 4 cells of 25 over [0, 100]², values 0..50.
    PixelScene scene(UiDemo::DemoField(4, 4), 200, 160, 0, 0, 0, 0);
    QImage shown;
    TimedDialog d({&scene});
    // Turns model coordinates into frame pixels for a view centred on (50, 50), where x spans -a
    // to a and y spans -1 to 1 after scaling. With a = 1.25, scale = 100 and w = 500, x = 100
    // gives (0.5 + 1.25) / 2.5 * 500 = 350.
    struct Probe {
        double a, scale;
        int w, h;
        double X(double x) const { return ((x - 50) / scale + a) / (2 * a) * w; }
        double Y(double y) const { return ((y - 50) / scale + 1) / 2 * h; }
    };
    Probe p{};
    bool ok = false, panned = false, hidden = false;
    d.shown = [&] {
        QWidget* widget = Ui::PeerWidget(scene.GetHandle());
        ASSERT_NE(widget, nullptr);
        shown = widget->grab().toImage();
        // Without a draw there is nothing to compare; the end of the test decides whether that is
        // a failure or a skip.
        if (scene.draws == 0)
            return;
        EXPECT_EQ(scene.glError, GLenum(GL_NO_ERROR));
        p = Probe{double(scene.w) / scene.h, scene.lastFrame.scaleXY, scene.w, scene.h};
        const double row = p.Y(12.5); // between the first two floor lines
        ok = true;
        // Stops at x = 75, because at x = 100 the wall is expected, and it is checked for blue
        // below.
        for (int i = 0; i < 4; ++i)
            ok &= Near(scene, p.X(25.0 * i), row, true, IsGrey);
        EXPECT_TRUE(ok) << "the floor lines x = 0, 25, 50, 75";
        EXPECT_TRUE(IsBlack(scene.At(int(p.X(12.5)), int(row)))) << "between floor lines";
        EXPECT_TRUE(IsBlack(scene.At(1, 1))) << "the clear colour outside the box";
        EXPECT_TRUE(Near(scene, p.X(100), row, true, IsBluish)) << "the wall x = xEnd, seen from above";
        EXPECT_TRUE(Near(scene, p.X(12.5), p.Y(100), false, IsGreenish)) << "the wall y = yEnd";
        // The window shows what was drawn (its rows run top-down).
        const QColor c = shown.pixelColor(int(p.X(12.5)), scene.h - 1 - int(std::lround(p.Y(100))));
        // Frame row r is picture row h - 1 - r; the rows on either side are accepted as well. With
        // h = 400 and r = 300 these are 98, 99 and 100.
        const QColor c2 = shown.pixelColor(int(p.X(12.5)), scene.h - int(std::lround(p.Y(100))));
        const QColor c3 = shown.pixelColor(int(p.X(12.5)), scene.h - 2 - int(std::lround(p.Y(100))));
        EXPECT_TRUE(c.green() > 100 || c2.green() > 100 || c3.green() > 100);

        // A drag of one cell to the left moves the walls; the marker stays.
        const int cell = int(std::lround(p.X(25) - p.X(0)));
        // Stands in for a mouse drag; the grab that follows forces the paint that applies it.
        scene.Camera().pendingPanX = -cell;
        widget->grab();
        EXPECT_EQ(scene.Camera().pendingPanX, 0) << "the draw consumed the pan";
        // One pixel is 2 * a * scale / w model units. With a = 1.25, scale = 100 and w = 500 that
        // is 0.5, so a cell of 50 pixels pans by -25.
        EXPECT_NEAR(scene.Camera().pan[0], -cell * (2 * p.a * p.scale / p.w), 1e-3);
        panned = Near(scene, p.X(100), row, true, IsYellow);
        EXPECT_TRUE(panned) << "the corner marker where the corner was";
        EXPECT_TRUE(Near(scene, p.X(100) - cell, row, true, IsBluish)) << "the wall moved with the model";

        // Without the cube only the marker is left.
        scene.ToggleCube();
        widget->grab();
        // The floor line x = 50 would now lie one cell further left, so the search for grey is
        // made there.
        EXPECT_FALSE(Near(scene, p.X(50) - cell, row, true, IsGrey));
        hidden = Near(scene, p.X(100), row, true, IsYellow);
        EXPECT_TRUE(hidden);
    };
    d.RunModal(u"", nullptr);
    DrainQuit();
    // Where TESSARO_GL_REQUIRED is set, a missing context fails the test instead of letting it
    // pass unnoticed as skipped.
    if (scene.draws == 0) {
        if (std::getenv("TESSARO_GL_REQUIRED"))
            FAIL() << "the scene never drew: no OpenGL context";
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    // The flags start false, so this also fails when the callback left before its last checks.
    EXPECT_TRUE(ok && panned && hidden);
}

TEST(SceneGl, TheDemoShowsItsSceneAndSavesAPicture)
{
    bool hadContext = false;
    struct Watch : KVW::OpenGLContextHooks {
        bool* had = nullptr;
        void OnCreate() override { *had = true; }
    } watch;
    watch.had = &hadContext;
    // The demo closes itself through its screenshot timer.
    const std::string path = testing::TempDir() + "tessaro-ui-demo-test.png";
    UiDemo::DemoDialog demo(path.c_str());
    // Installed before the dialog runs, so that the creation of the context is noticed.
    demo.Scene().Context().SetHooks(&watch);
    demo.RunModal(u"demo", nullptr);
    DrainQuit();
    demo.Scene().Context().SetHooks(nullptr);
    if (!hadContext) {
        if (std::getenv("TESSARO_GL_REQUIRED"))
            FAIL() << "no OpenGL context";
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    EXPECT_TRUE(demo.Saved());
    EXPECT_GT(demo.ScenePixels(), 0);
}

struct CountingHooks : KVW::RenderTargetHooks {
    int created = 0, released = 0;
    void OnCreate() override { ++created; }
    void OnRelease() override { ++released; }
};

void FillRed(int* draws, ID2D1HwndRenderTarget* target)
{
    // Counting the calls and filling with one plain colour let the test tell that the handler ran
    // and that its output reached the window.
    ++*draws;
    target->Clear(D2D1_COLOR_F{1, 0, 0, 1});
}

TEST(Canvas, KeepsItsTargetResizesItAndRemakesItAfterADisplayChangeOrANewWindow)
{
    KVW::Direct2DCanvas canvas(KVW::Sized(60, 40, 2));
    CountingHooks hooks;
    canvas.Holder().SetHooks(&hooks);
    int draws = 0;
    canvas.SetDrawHandler(KVS::Closure::CreateFunction(&draws, &FillRed));
    TimedDialog d({&canvas});
    d.shown = [&] {
        QWidget* widget = Ui::PeerWidget(canvas.GetHandle());
        ASSERT_NE(widget, nullptr);
        const QImage first = widget->grab().toImage();
        EXPECT_GE(draws, 1);
        EXPECT_EQ(first.pixelColor(3, 3), QColor(255, 0, 0)) << "the drawing reaches the window";
        canvas.Paint();
        EXPECT_EQ(hooks.created, 1) << "later paints keep the target";

        RECT r{};
        GetClientRect(canvas.GetHandle(), &r);
        // The client rectangle starts at 0, so right and bottom are its width and height. Growing
        // it makes the old target's size wrong for the check below.
        MoveWindow(canvas.GetHandle(), 0, 0, r.right + 30, r.bottom + 10, TRUE);
        canvas.Paint();
        EXPECT_EQ(hooks.created, 1) << "a resize resizes the target, it does not remake it";
        ASSERT_NE(canvas.Holder().target, nullptr);
        EXPECT_EQ(canvas.Holder().target->GetPixelSize().width, UINT(r.right + 30));

        canvas.OnDisplayChange();
        // The display change drops the target at once; a replacement is made only by the next
        // paint.
        EXPECT_EQ(hooks.released, 1);
        EXPECT_EQ(canvas.Holder().target, nullptr);
        canvas.Paint();
        EXPECT_EQ(hooks.created, 2) << "painted after a display change: a new target";
    };
    d.RunModal(u"", nullptr);
    // -1 shows that painting the canvas posted no quit.
    EXPECT_EQ(DrainQuit(), -1);
    // One release came from the display change and one from the window.
    EXPECT_EQ(hooks.released, 2) << "the window's destruction releases the target";
    // The same dialog and canvas objects run again, and the grab forces a paint. That makes the
    // third target, after the first one and the one that followed the display change.
    d.shown = [&] { Ui::PeerWidget(canvas.GetHandle())->grab(); };
    d.RunModal(u"", nullptr);
    EXPECT_EQ(DrainQuit(), -1);
    EXPECT_EQ(hooks.created, 3) << "the dialog shown again: a new window, a new target";
    // hooks is declared after canvas and destroyed before it, so the canvas must let go of the
    // pointer first.
    canvas.Holder().SetHooks(nullptr);
}

} // namespace
