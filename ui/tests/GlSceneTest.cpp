/*
 * Checks how the OpenGL scene and the Direct2D canvas paint, fail and clean up inside a real modal
 * dialog. Each test does its main work in the ScriptDialog's script, which runs during
 * initialisation, when the item already has a window. There PaintItem triggers a paint, Wgl()
 * shows which calls it made, and TakeQuit reads the code that a failed paint posted. The script
 * ends with OnOK so that RunModal returns, and checks after that see what the window's destruction
 * left.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/Canvas.h"
#include "ui/GlScene.h"
#include "ui/WindowSystem.h"
#include "ui/tests/FrameworkTestSupport.h"
#include "ui/tests/WglRecord.h"

namespace {

using FwTest::Framework;
using FwTest::ScriptDialog;
using FwTest::Wgl;
using Calls = std::vector<std::string>;

// Records what the paint hands to the drawing; throws when told to.
class RecordingScene : public KVW::GlScene {
public:
    using GlScene::GlScene;
    void Render(int width, int height) override
    {
        // Throws before anything is recorded, so draws counts only the renders that completed.
        if (failRender)
            throw KVS::EInternal();
        ++draws;
        lastWidth = width;
        lastHeight = height;
        // Sampled during the drawing, since the context is no longer current once the paint
        // returns.
        lastCurrent = Context().Current();
    }
    int draws = 0;
    int lastWidth = 0, lastHeight = 0;
    bool lastCurrent = false;
    bool failRender = false;
};

struct CountingHooks : KVW::OpenGLContextHooks {
    int created = 0, released = 0;
    void OnCreate() override { ++created; }
    void OnRelease() override { ++released; }
};

class GlScenes : public Framework {
protected:
    void SetUp() override
    {
        Framework::SetUp();
        // The base SetUp does not reset this record, so calls and failure flags from an earlier
        // test would otherwise carry over.
        Wgl() = FwTest::WglRecord{};
    }
};

TEST_F(GlScenes, PaintMakesTheContextOnceAndDrawsWithItCurrent)
{
    // A negative size asks for stretching: -200 becomes size 200 with stretch on, while 150 stays
    // fixed.
    RecordingScene scene(-200, 150, 2, 2, 2, 2);
    EXPECT_TRUE(scene.geometry[0].stretch);
    EXPECT_FALSE(scene.geometry[1].stretch);
    EXPECT_EQ(scene.geometry[0].size, 200);
    EXPECT_EQ(scene.geometry[1].size, 150);
    CountingHooks hooks;
    // Set before the first paint, because that paint creates the context and fires OnCreate. The
    // hooks must outlive the dialog, whose end fires OnRelease.
    scene.Context().SetHooks(&hooks);
    ScriptDialog d(0, {&scene});
    d.script = [&](ScriptDialog& self) {
        EXPECT_EQ(PaintItem(scene, 120, 80), TRUE);
        // The whole sequence is compared: the pixel format has to be set before the context is
        // created, and the context is released from the thread before the rectangle is validated.
        EXPECT_EQ(Wgl().calls, (Calls{"GetDCEx(cache)", "ChoosePixelFormat", "SetPixelFormat", "wglCreateContext",
                                      "wglMakeCurrent", "wglMakeCurrent(null)", "ValidateRect"}));
        const PIXELFORMATDESCRIPTOR& pfd = Wgl().requested;
        EXPECT_EQ(pfd.nSize, 40);
        EXPECT_EQ(pfd.nVersion, 1);
        EXPECT_EQ(pfd.dwFlags, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL) << "single-buffered";
        EXPECT_EQ(pfd.cColorBits, 32);
        EXPECT_EQ(pfd.cDepthBits, 32);
        EXPECT_EQ(hooks.created, 1);
        EXPECT_FALSE(scene.Context().Current()) << "current only inside a paint";
        EXPECT_EQ(scene.draws, 1);
        EXPECT_TRUE(scene.lastCurrent);
        EXPECT_EQ(scene.lastWidth, 120);
        EXPECT_EQ(scene.lastHeight, 80);
        EXPECT_EQ(Wgl().validated.right, 120);

        // Later paints reuse the context; a zero-sized one draws nothing but
        // still validates its rectangle.
        Wgl().calls.clear();
        EXPECT_EQ(PaintItem(scene, 0, 80), TRUE);
        EXPECT_EQ(Wgl().calls, (Calls{"wglMakeCurrent", "wglMakeCurrent(null)", "ValidateRect"}));
        EXPECT_EQ(scene.draws, 1);
        EXPECT_EQ(PaintItem(scene, 60, 40), TRUE);
        EXPECT_EQ(scene.draws, 2);
        EXPECT_EQ(hooks.created, 1);

        // A display change drops the context; the next paint makes a new one.
        Wgl().calls.clear();
        scene.OnDisplayChange();
        EXPECT_EQ(Wgl().calls, (Calls{"wglDeleteContext"}));
        EXPECT_EQ(hooks.released, 1);
        EXPECT_EQ(scene.Context().DeviceContext(), nullptr);
        PaintItem(scene, 120, 80);
        EXPECT_EQ(hooks.created, 2);

        // A plain static control answers HTTRANSPARENT, which would send mouse input to the dialog
        // instead of the scene.
        EXPECT_EQ(SendMessageW(scene.GetHandle(), WM_NCHITTEST, 0, 0), HTCLIENT);
        EXPECT_EQ(SendMessageW(scene.GetHandle(), WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_EQ(Wgl().liveContexts, 0) << "the window's destruction deletes the context";
    // One release came from the display change and one from the window's destruction, matching the
    // two creations.
    EXPECT_EQ(hooks.released, 2);
    // No paint in this test posted a failure code.
    EXPECT_EQ(TakeQuit(), -1);
}

TEST_F(GlScenes, SetUpFailuresEndTheLoopWithTheOpenGLCodeAndLeaveNothingBehind)
{
    RecordingScene scene(100, 100, 0, 0, 0, 0);
    ScriptDialog d(0, {&scene});
    d.script = [&](ScriptDialog& self) {
        // Fails after the device context has been obtained, so the paint has something to give
        // back.
        Wgl().failCreate = true;
        EXPECT_EQ(PaintItem(scene, 50, 50), FALSE);
        // Reading the code also empties the queue, so each check sees only the paint just before
        // it.
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210397u));
        EXPECT_EQ(scene.Context().DeviceContext(), nullptr) << "the device context went back";
        EXPECT_EQ(scene.draws, 0);
        Wgl().failCreate = false;
        // Fails at an earlier step than failCreate, yet must end with the same code.
        Wgl().failChoose = true;
        EXPECT_EQ(PaintItem(scene, 50, 50), FALSE);
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210397u));
        Wgl().failChoose = false;
        EXPECT_EQ(PaintItem(scene, 50, 50), TRUE) << "the next paint tries again";
        EXPECT_EQ(scene.draws, 1);

        // A drawing that fails ends the loop with its code; the context is
        // not left current.
        scene.failRender = true;
        // The exception from Render must not escape through the window procedure; the paint turns
        // it into FALSE and a quit code.
        EXPECT_EQ(PaintItem(scene, 50, 50), FALSE);
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210002u));
        EXPECT_FALSE(scene.Context().Current());
        EXPECT_EQ(Wgl().calls.back(), "wglMakeCurrent(null)");
        self.OnOK();
    };
    d.RunModal(u"", nullptr);
}

// Without a render target from the factory the canvas cannot paint: the loop
// ends with the Direct2D code and the paint answers FALSE.
TEST_F(GlScenes, CanvasWhoseTargetCannotBeMadeEndsTheLoop)
{
    KVW::Direct2DCanvas canvas(KVW::Sized(60, 40, 2));
    int draws = 0;
    // The unary plus turns the lambda into a plain function pointer, and &draws becomes its first
    // argument.
    auto onDraw = [](int* n, ID2D1HwndRenderTarget*) { ++*n; };
    canvas.SetDrawHandler(KVS::Closure::CreateFunction(&draws, +onDraw));
    EXPECT_EQ(canvas.WindowStyle(), 0x4000000Du);
    ScriptDialog d(0, {&canvas});
    d.script = [&](ScriptDialog& self) {
        EXPECT_EQ(PaintItem(canvas, 60, 40), FALSE) << "no factory before the window system starts";
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210395u));
        KVW::InitWindowSystem();
        // The factory now exists but answers E_NOTIMPL for the target, so a different step fails
        // with the same code as before.
        EXPECT_EQ(PaintItem(canvas, 60, 40), FALSE) << "the factory refuses the target";
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210395u));
        EXPECT_EQ(canvas.Holder().target, nullptr);
        self.OnOK();
    };
    d.RunModal(u"", nullptr);
    KVW::ShutdownWindowSystem();
    // Installed again after the shutdown so that the fixture's TearDown has a hook to remove.
    KVW::InstallCreateHook();
    // The handler must not run without a target, in either of the two paints.
    EXPECT_EQ(draws, 0);
}

} // namespace
