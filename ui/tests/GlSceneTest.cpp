#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/Canvas.h"
#include "ui/GlScene.h"
#include "ui/WindowSystem.h"
#include "ui/tests/FrameworkTestSupport.h"

namespace GlSceneTestField {
CellsInfo* Make(int cellsX, int cellsY, float minValue, float maxValue);
void SetCellsX(CellsInfo* field, int cellsX);
} // namespace GlSceneTestField

// ---------------------------------------------------------------------------
// The OpenGL calls of the window layer, recorded. The rendering context is a
// token: the gl* calls of a paint go to the OpenGL library with no context
// current, which ignores them.

namespace {

struct WglRecord {
    std::vector<std::string> calls;
    PIXELFORMATDESCRIPTOR requested{};
    RECT validated{-1, -1, -1, -1};
    int liveDcs = 0;
    int liveContexts = 0;
    bool failCreate = false;
    bool failChoose = false;
};

WglRecord& Wgl()
{
    static WglRecord r;
    return r;
}

uintptr_t g_nextHandle = 0x70000;

} // namespace

HDC GetDCEx(HWND, HRGN, DWORD flags)
{
    Wgl().calls.push_back(flags == DCX_CACHE ? "GetDCEx(cache)" : "GetDCEx");
    ++Wgl().liveDcs;
    return reinterpret_cast<HDC>(g_nextHandle++);
}

int ChoosePixelFormat(HDC, const PIXELFORMATDESCRIPTOR* pfd)
{
    Wgl().calls.push_back("ChoosePixelFormat");
    Wgl().requested = *pfd;
    return Wgl().failChoose ? 0 : 1;
}

BOOL SetPixelFormat(HDC, int format, const PIXELFORMATDESCRIPTOR*)
{
    Wgl().calls.push_back("SetPixelFormat");
    return format == 1;
}

HGLRC wglCreateContext(HDC)
{
    Wgl().calls.push_back("wglCreateContext");
    if (Wgl().failCreate)
        return nullptr;
    ++Wgl().liveContexts;
    return reinterpret_cast<HGLRC>(g_nextHandle++);
}

BOOL wglDeleteContext(HGLRC)
{
    Wgl().calls.push_back("wglDeleteContext");
    --Wgl().liveContexts;
    return TRUE;
}

BOOL wglMakeCurrent(HDC dc, HGLRC rc)
{
    Wgl().calls.push_back(rc ? "wglMakeCurrent" : "wglMakeCurrent(null)");
    return TRUE;
}

BOOL ValidateRect(HWND, const RECT* rect)
{
    Wgl().calls.push_back("ValidateRect");
    Wgl().validated = rect ? *rect : RECT{};
    return TRUE;
}

// ReleaseDC is the framework fake's; the live count goes by the calls seen.

namespace {

using FwTest::Framework;
using FwTest::ScriptDialog;
using Calls = std::vector<std::string>;

// Records what the paint hands to the drawing, and consumes the pan as every
// drawing must.
class RecordingScene : public KVW::GlScene {
public:
    using GlScene::GlScene;
    void Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
              uint64_t cells, float step) override
    {
        ++draws;
        lastWidth = width;
        lastHeight = height;
        lastTilt = tilt;
        lastAzimuth = azimuth;
        lastBox = box;
        lastCells = cells;
        lastStep = step;
        lastShowCube = Camera().showCube;
        Camera().pendingPanX = Camera().pendingPanY = 0;
    }
    int draws = 0;
    int lastWidth = 0, lastHeight = 0;
    float lastTilt = 0, lastAzimuth = 0, lastStep = 0;
    SceneBox lastBox{};
    uint64_t lastCells = 0;
    bool lastShowCube = false;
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
        Wgl() = WglRecord{};
        field = GlSceneTestField::Make(50, 25, -10, 30);
    }
    // The dialog's WM_DRAWITEM for the item rectangle {0, 0, w, h}; the
    // answer is the one the scene gave.
    static LRESULT PaintItem(KVW::Control& c, int w, int h)
    {
        DRAWITEMSTRUCT di{};
        di.CtlType = ODT_STATIC;
        di.CtlID = c.Id();
        di.itemAction = ODA_DRAWENTIRE;
        di.hwndItem = c.GetHandle();
        di.rcItem = RECT{0, 0, w, h};
        HWND dialog = GetParent(c.GetHandle());
        // The dialog manager answers with the result the procedure stored.
        return SendMessageW(dialog, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
    }
    static void Move(KVW::Control& c, int x, int y, WPARAM keys)
    {
        SendMessageW(c.GetHandle(), WM_MOUSEMOVE, keys, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    }
    static void Wheel(KVW::Control& c, int delta, WORD keys)
    {
        SendMessageW(c.GetHandle(), WM_MOUSEWHEEL, MAKEWPARAM(keys, static_cast<WORD>(delta)), 0);
    }
    CellsInfo* field = nullptr;
};

TEST_F(GlScenes, PaintMakesTheContextOnceAndDrawsTheFieldBoxWithItsStep)
{
    RecordingScene scene(field, -200, 150, 2, 2, 2, 2);
    EXPECT_TRUE(scene.geometry[0].stretch);
    EXPECT_FALSE(scene.geometry[1].stretch);
    EXPECT_EQ(scene.geometry[0].size, 200);
    CountingHooks hooks;
    scene.Context().SetHooks(&hooks);
    ScriptDialog d(0, {&scene, &scene.CubeCheckBox()});
    d.script = [&](ScriptDialog& self) {
        EXPECT_EQ(PaintItem(scene, 120, 80), TRUE);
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
        EXPECT_EQ(scene.lastWidth, 120);
        EXPECT_EQ(scene.lastHeight, 80);
        EXPECT_FLOAT_EQ(scene.lastStep, 3.0f);
        EXPECT_EQ(scene.lastCells, (uint64_t(50) << 32) | 25u);
        EXPECT_FLOAT_EQ(scene.lastBox.minValue, -10);
        EXPECT_FLOAT_EQ(scene.lastBox.maxX, 100);
        EXPECT_EQ(Wgl().validated.right, 120);

        // Later paints reuse the context; a zero-sized one draws nothing but
        // still validates its rectangle.
        Wgl().calls.clear();
        EXPECT_EQ(PaintItem(scene, 0, 80), TRUE);
        EXPECT_EQ(Wgl().calls, (Calls{"wglMakeCurrent", "wglMakeCurrent(null)", "ValidateRect"}));
        EXPECT_EQ(scene.draws, 1);

        // Clearing the cube box hides the cube at the next paint, with the same context.
        ShowWindow(self.GetHandle(), SW_SHOW); // repaints go only to visible scenes
        FwTest::Gdi().Clear();
        Click(scene.CubeCheckBox());
        EXPECT_FALSE(scene.Camera().showCube);
        EXPECT_FALSE(scene.CubeCheckBox().IsChecked());
        EXPECT_EQ(FwTest::InvalidationsOf(scene.GetHandle(), false), 1);
        PaintItem(scene, 120, 80);
        EXPECT_FALSE(scene.lastShowCube);
        EXPECT_EQ(hooks.created, 1);

        // A display change drops the context; the next paint makes a new one.
        Wgl().calls.clear();
        scene.OnDisplayChange();
        EXPECT_EQ(Wgl().calls, (Calls{"wglDeleteContext"}));
        EXPECT_EQ(hooks.released, 1);
        EXPECT_EQ(scene.Context().DeviceContext(), nullptr);
        PaintItem(scene, 120, 80);
        EXPECT_EQ(hooks.created, 2);
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_EQ(Wgl().liveContexts, 0) << "the window's destruction deletes the context";
    EXPECT_EQ(hooks.released, 2);
    EXPECT_EQ(TakeQuit(), -1);
}

TEST_F(GlScenes, SetUpFailuresEndTheLoopWithTheOpenGLCodeAndLeaveNothingBehind)
{
    RecordingScene scene(field, 100, 100, 0, 0, 0, 0);
    ScriptDialog d(0, {&scene});
    d.script = [&](ScriptDialog& self) {
        Wgl().failCreate = true;
        EXPECT_EQ(PaintItem(scene, 50, 50), FALSE);
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210397u));
        EXPECT_EQ(scene.Context().DeviceContext(), nullptr) << "the device context went back";
        EXPECT_EQ(scene.draws, 0);
        Wgl().failCreate = false;
        Wgl().failChoose = true;
        EXPECT_EQ(PaintItem(scene, 50, 50), FALSE);
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210397u));
        Wgl().failChoose = false;
        EXPECT_EQ(PaintItem(scene, 50, 50), TRUE) << "the next paint tries again";
        EXPECT_EQ(scene.draws, 1);

        // A field without cells cannot be drawn; the context is not left current.
        GlSceneTestField::SetCellsX(field, 0);
        PaintItem(scene, 50, 50);
        EXPECT_NE(TakeQuit(), -1);
        EXPECT_FALSE(scene.Context().Current());
        EXPECT_EQ(Wgl().calls.back(), "wglMakeCurrent(null)");
        self.OnOK();
    };
    d.RunModal(u"", nullptr);
}

TEST_F(GlScenes, MouseRotatesWithTheLeftButtonAndPansWithShiftOnly)
{
    RecordingScene scene(field, 100, 100, 0, 0, 0, 0);
    ScriptDialog d(0, {&scene});
    d.script = [&](ScriptDialog& self) {
        RECT client{};
        GetClientRect(scene.GetHandle(), &client);
        ASSERT_GT(client.right, 20);
        ASSERT_GT(client.bottom, 20);
        SceneCamera& cam = scene.Camera();
        Move(scene, 10, 10, 0);
        EXPECT_EQ(GetFocus(), scene.GetHandle()) << "a move gives the scene the focus";
        Move(scene, 18, 2, MK_LBUTTON);
        EXPECT_FLOAT_EQ(cam.azimuth, 1.0f);
        EXPECT_FLOAT_EQ(cam.tilt, 1.0f) << "moving up raises the view";
        Move(scene, 30, 30, MK_LBUTTON | MK_SHIFT);
        EXPECT_FLOAT_EQ(cam.azimuth, 1.0f) << "two keys match neither gesture";
        Move(scene, 25, 40, MK_SHIFT);
        EXPECT_EQ(cam.pendingPanX, -5);
        EXPECT_EQ(cam.pendingPanY, -10);
        EXPECT_FLOAT_EQ(cam.azimuth, 1.0f);

        // Out of the client area and back: the last inside point stays.
        Move(scene, -3, 40, MK_LBUTTON);
        Move(scene, client.right, 40, MK_LBUTTON);
        EXPECT_EQ(cam.lastMouseX, 25);
        Move(scene, 33, 40, MK_LBUTTON);
        EXPECT_FLOAT_EQ(cam.azimuth, 2.0f);

        // A paint hands the pan to the drawing, which consumes it.
        PaintItem(scene, 50, 50);
        EXPECT_EQ(cam.pendingPanX, 0);
        EXPECT_FLOAT_EQ(scene.lastTilt, 1.0f);
        EXPECT_FLOAT_EQ(scene.lastAzimuth, 2.0f);

        EXPECT_EQ(SendMessageW(scene.GetHandle(), WM_NCHITTEST, 0, 0), HTCLIENT);
        EXPECT_EQ(SendMessageW(scene.GetHandle(), WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
        self.OnOK();
    };
    d.RunModal(u"", nullptr);
}

TEST_F(GlScenes, WheelZoomsOrScalesTheValueAxisAndTurnsBackRestore)
{
    RecordingScene scene(field, 100, 100, 0, 0, 0, 0);
    ScriptDialog d(0, {&scene});
    d.script = [&](ScriptDialog& self) {
        SceneCamera& cam = scene.Camera();
        for (int i = 0; i < 3; ++i)
            Wheel(scene, WHEEL_DELTA, 0);
        EXPECT_FLOAT_EQ(cam.zoom, 1.728f);
        for (int i = 0; i < 3; ++i)
            Wheel(scene, -WHEEL_DELTA, 0);
        EXPECT_NEAR(cam.zoom, 1.0f, 1e-6f);
        for (int i = 0; i < 10; ++i)
            Wheel(scene, WHEEL_DELTA, MK_SHIFT);
        EXPECT_NEAR(cam.verticalScale, 6.1917364f, 1e-5f);
        for (int i = 0; i < 10; ++i)
            Wheel(scene, -WHEEL_DELTA, MK_SHIFT | MK_LBUTTON);
        EXPECT_NEAR(cam.verticalScale, 1.0f, 1e-5f);
        EXPECT_NEAR(cam.zoom, 1.0f, 1e-6f) << "Shift moves the value axis only";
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
    auto onDraw = [](int* n, ID2D1HwndRenderTarget*) { ++*n; };
    canvas.SetDrawHandler(KVS::Closure::CreateFunction(&draws, +onDraw));
    EXPECT_EQ(canvas.WindowStyle(), 0x4000000Du);
    ScriptDialog d(0, {&canvas});
    d.script = [&](ScriptDialog& self) {
        EXPECT_EQ(PaintItem(canvas, 60, 40), FALSE) << "no factory before the window system starts";
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210395u));
        KVW::InitWindowSystem();
        EXPECT_EQ(PaintItem(canvas, 60, 40), FALSE) << "the factory refuses the target";
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210395u));
        EXPECT_EQ(canvas.Holder().target, nullptr);
        self.OnOK();
    };
    d.RunModal(u"", nullptr);
    KVW::ShutdownWindowSystem();
    KVW::InstallCreateHook();
    EXPECT_EQ(draws, 0);
}

} // namespace
