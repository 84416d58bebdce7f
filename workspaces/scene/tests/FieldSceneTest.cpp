// The field scene in its window on the framework's fake backend: what a paint
// hands to the drawing, the cube check box, and the camera that the mouse
// and the wheel move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tests/FrameworkTestSupport.h"
#include "ui/tests/WglRecord.h"
#include "workspaces/scene/FieldScene.h"

namespace FieldSceneTestField {
CellsInfo* Make(int cellsX, int cellsY, float minValue, float maxValue);
void SetCellsX(CellsInfo* field, int cellsX);
} // namespace FieldSceneTestField

namespace {

using FwTest::Framework;
using FwTest::ScriptDialog;
using FwTest::Wgl;

// Records what the paint hands to the drawing, and consumes the pan as every
// drawing must.
class RecordingScene : public FieldScene {
public:
    using FieldScene::FieldScene;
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

class FieldScenes : public Framework {
protected:
    void SetUp() override
    {
        Framework::SetUp();
        Wgl() = FwTest::WglRecord{};
        field = FieldSceneTestField::Make(50, 25, -10, 30);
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

TEST_F(FieldScenes, PaintDrawsTheFieldBoxWithItsStepAndTheCubeBoxHidesTheCube)
{
    RecordingScene scene(field, -200, 150, 2, 2, 2, 2);
    EXPECT_TRUE(scene.geometry[0].stretch);
    EXPECT_EQ(scene.geometry[0].size, 200);
    ScriptDialog d(0, {&scene, &scene.CubeCheckBox()});
    d.script = [&](ScriptDialog& self) {
        EXPECT_EQ(PaintItem(scene, 120, 80), TRUE);
        EXPECT_EQ(scene.draws, 1);
        EXPECT_EQ(scene.lastWidth, 120);
        EXPECT_EQ(scene.lastHeight, 80);
        EXPECT_FLOAT_EQ(scene.lastStep, 3.0f);
        EXPECT_EQ(scene.lastCells, (uint64_t(50) << 32) | 25u);
        EXPECT_FLOAT_EQ(scene.lastBox.minValue, -10);
        EXPECT_FLOAT_EQ(scene.lastBox.maxValue, 30);
        EXPECT_FLOAT_EQ(scene.lastBox.maxX, 100);
        EXPECT_TRUE(scene.lastShowCube);
        EXPECT_TRUE(scene.CubeCheckBox().IsChecked());

        // Clearing the cube box hides the cube at the next paint, with the same context.
        ShowWindow(self.GetHandle(), SW_SHOW); // repaints go only to visible scenes
        FwTest::Gdi().Clear();
        Wgl().calls.clear();
        Click(scene.CubeCheckBox());
        EXPECT_FALSE(scene.Camera().showCube);
        EXPECT_FALSE(scene.CubeCheckBox().IsChecked());
        EXPECT_EQ(FwTest::InvalidationsOf(scene.GetHandle(), false), 1);
        PaintItem(scene, 120, 80);
        EXPECT_FALSE(scene.lastShowCube);
        EXPECT_EQ(Wgl().calls, (std::vector<std::string>{"wglMakeCurrent", "wglMakeCurrent(null)", "ValidateRect"}));
        Click(scene.CubeCheckBox());
        EXPECT_TRUE(scene.Camera().showCube);

        // A field without cells cannot be drawn: the scene stays empty, the
        // window and its loop go on, and the context is not left current.
        FieldSceneTestField::SetCellsX(field, 0);
        const int draws = scene.draws;
        Wgl().calls.clear();
        EXPECT_EQ(PaintItem(scene, 50, 50), TRUE);
        EXPECT_EQ(TakeQuit(), -1);
        EXPECT_EQ(scene.draws, draws);
        EXPECT_FALSE(scene.Context().Current());
        EXPECT_EQ(Wgl().calls, (std::vector<std::string>{"wglMakeCurrent", "wglMakeCurrent(null)", "ValidateRect"}));
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_EQ(Wgl().liveContexts, 0);
}

TEST_F(FieldScenes, MouseRotatesWithTheLeftButtonAndPansWithShiftOnly)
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

        // The framework's scene still answers what it always did.
        EXPECT_EQ(SendMessageW(scene.GetHandle(), WM_NCHITTEST, 0, 0), HTCLIENT);
        EXPECT_EQ(SendMessageW(scene.GetHandle(), WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
        self.OnOK();
    };
    d.RunModal(u"", nullptr);
}

TEST_F(FieldScenes, WheelZoomsOrScalesTheValueAxisAndTurnsBackRestore)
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

} // namespace
