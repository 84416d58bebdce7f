// The scene's mouse rotation and its two digitising tools in a dialog on
// the framework's test backend, driven by the messages the system sends:
// rays from clicks seen from above, faults made by double clicks, the
// 200 ms press that turns the view, a geometry failure that is shown while
// the tool and the loop go on, polygons of the area tool, the end of
// either tool on a right double click, a second tool that goes in front of
// a running one, and a scene put away while its tools run.
#include <gtest/gtest.h>

#include <cmath>

#include "base/Exceptions.h"
#include "ui/tests/FrameworkTestSupport.h"
#include "ui/tests/WglRecord.h"
#include "workspaces_extra/faultscene/FaultTools.h"
#include "workspaces_extra/faultscene/tests/GlRecorder.h"
#include "ui/tests/PointerFakes.h"

namespace {

using namespace FaultScenes;
using FwTest::Pointer;
using FwTest::Framework;
using FwTest::ScriptDialog;

class Grid final : public GridSource {
public:
    SceneExtent Extent() override { return extent; }
    KVG::TsroGridMetricHolder Metric() override { return metric; }
    SceneExtent extent{0, 40, 0, 30, 0, 64};
    KVG::TsroGridMetricHolder metric = KVG::TsroGridMetricHolder::Create({3, 4}, 10.0f, {0, 0, 0}, 64.0f, nullptr);
};

class Tools : public Framework {
protected:
    void SetUp() override
    {
        Framework::SetUp();
        FwTest::Wgl() = FwTest::WglRecord{};
        Pointer().Clear();
    }
    static void Send(KVW::Window& w, UINT msg, int x = 0, int y = 0, WPARAM wParam = 0)
    {
        SendMessageW(w.GetHandle(), msg, wParam, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    }
    static void Click(KVW::Window& w, int x, int y)
    {
        Send(w, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        Send(w, WM_LBUTTONUP, x, y);
    }
    Grid grid;
    NetworkSource networks;
    FaultSceneTest::GlRecorder gl;
    std::vector<HRESULT> failures;
};

TEST_F(Tools, TheSceneTurnsWithTheLeftButtonAloneAndOnlyInsideItsWindow)
{
    FaultScene scene(grid, networks);
    ScriptDialog d(0, {&scene});
    d.script = [&](ScriptDialog& self) {
        RECT r{};
        GetClientRect(scene.GetHandle(), &r);
        Send(scene, WM_MOUSEMOVE, 10, 10, 0);
        Send(scene, WM_MOUSEMOVE, 18, 2, MK_LBUTTON);
        EXPECT_FLOAT_EQ(scene.turn, 1.0f);
        EXPECT_FLOAT_EQ(scene.tilt, 1.0f);
        Send(scene, WM_MOUSEMOVE, 26, 2, MK_LBUTTON | MK_SHIFT);
        EXPECT_FLOAT_EQ(scene.turn, 1.0f);
        // Outside the client area nothing happens, not even the position update.
        Send(scene, WM_MOUSEMOVE, r.right, 2, MK_LBUTTON);
        Send(scene, WM_MOUSEMOVE, 34, 2, MK_LBUTTON);
        EXPECT_FLOAT_EQ(scene.turn, 2.0f);
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(Tools, TheFaultToolMakesAFaultOfTheRaysOfItsClicksSeenFromAbove)
{
    FaultScene scene(grid, networks);
    scene.SetGl(&gl);
    scene.failureHook = [&](HRESULT c) { failures.push_back(c); };
    int done = 0;
    ScriptDialog d(0, {&scene});
    d.script = [&](ScriptDialog& self) {
        RECT r{};
        GetClientRect(scene.GetHandle(), &r);
        const int w = r.right, h = r.bottom;
        ASSERT_GT(w, 0);
        // The listener hears of the end while the tool still stands in the
        // chain, the cursor and the pointer already given back.
        FwTest::Gdi().cursor = LoadCursorW(nullptr, IDC_IBEAM);
        bool linkedAtDelivery = false, clippedAtDelivery = true;
        HCURSOR cursorAtDelivery = nullptr;
        scene.StartFaultDigitising([&](FaultScene& s) {
            done += &s == &scene;
            linkedAtDelivery = s.FirstHandler() != &s;
            clippedAtDelivery = Pointer().clipped;
            cursorAtDelivery = FwTest::Gdi().cursor;
        });
        FaultDigitisingTool* tool = scene.FaultTool();
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(Pointer().capture, scene.GetHandle());
        EXPECT_TRUE(Pointer().clipped);
        RECT wr{};
        GetWindowRect(scene.GetHandle(), &wr);
        EXPECT_EQ(Pointer().cursorPos.x, (wr.left + wr.right) / 2);

        // A double click with one ray makes no fault but drops the ray.
        Click(scene, w / 4, h / 2);
        ASSERT_EQ(tool->Rays().size(), 1u);
        Send(scene, WM_LBUTTONDBLCLK, w / 4, h / 2, MK_LBUTTON);
        EXPECT_TRUE(tool->Rays().empty());
        EXPECT_TRUE(scene.Model().Faults().empty());

        // Two quick clicks, then a double click: one fault of two rays
        // through the box from top to bottom.
        Click(scene, 3 * w / 8, h / 2);
        Click(scene, 5 * w / 8, h / 2);
        ASSERT_EQ(tool->Rays().size(), 2u);
        Send(scene, WM_LBUTTONDBLCLK, 5 * w / 8, h / 2, MK_LBUTTON);
        ASSERT_EQ(scene.Model().Faults().size(), 1u);
        EXPECT_EQ(scene.Model().Processed(), 1);
        const auto& rays = scene.Model().Faults()[0].rays;
        ASSERT_EQ(rays.size(), 2u);
        // The box's longer plan side fills the middle half of the view's
        // shorter side; across the longer one a unit takes as many pixels.
        const double across = w > h ? double(w) / h : 1.0;
        ASSERT_NE(w, h) << "a window of another shape than the box";
        EXPECT_NEAR(rays[0].first.x, (2.0 * (3 * w / 8) / w - 1) * across * 40 + 20, 1e-3);
        EXPECT_NEAR(rays[1].first.x, (2.0 * (5 * w / 8) / w - 1) * across * 40 + 20, 1e-3);
        EXPECT_NEAR(rays[0].first.y, 15.0, 30.0 / h);
        EXPECT_FLOAT_EQ(rays[0].first.z, 0.0f);
        EXPECT_FLOAT_EQ(rays[0].second.z, 64.0f);
        EXPECT_FLOAT_EQ(rays[0].second.x, rays[0].first.x);

        // A press held past the timer turns the tool's view; a right click
        // then does nothing; the release ends the turn.
        Click(scene, w / 2, h / 4);
        ASSERT_EQ(tool->Rays().size(), 1u);
        Send(scene, WM_LBUTTONDOWN, w / 2, h / 2, MK_LBUTTON);
        EXPECT_TRUE(tool->Pending());
        Send(scene, WM_TIMER, 0, 0, 0);
        EXPECT_TRUE(tool->Rotating());
        Send(scene, WM_MOUSEMOVE, w / 2 + 8, h / 2 - 16, MK_LBUTTON);
        EXPECT_FLOAT_EQ(tool->turn, 1.0f);
        EXPECT_FLOAT_EQ(tool->tilt, 2.0f);
        Send(scene, WM_RBUTTONDOWN, w / 2, h / 2);
        EXPECT_EQ(tool->Rays().size(), 1u);
        Send(scene, WM_LBUTTONUP, w / 2, h / 2);
        EXPECT_FALSE(tool->Rotating());
        EXPECT_EQ(tool->Rays().size(), 1u);
        // A press and a move before the timer: the press position is a click.
        Send(scene, WM_LBUTTONDOWN, w / 3, h / 3, MK_LBUTTON);
        Send(scene, WM_MOUSEMOVE, w / 3 + 5, h / 3, MK_LBUTTON);
        EXPECT_EQ(tool->Rays().size(), 2u);
        EXPECT_FALSE(tool->Pending());
        Send(scene, WM_RBUTTONDOWN, w / 2, h / 2);
        EXPECT_EQ(tool->Rays().size(), 1u);
        Send(scene, WM_RBUTTONDOWN, w / 2, h / 2);
        EXPECT_TRUE(tool->Rays().empty());
        EXPECT_TRUE(failures.empty());

        // A box far outside the grid's fine range: the new fault is refused
        // and reported, the tool, the first fault and the loop go on.
        grid.extent.zmax = 1e30f;
        Click(scene, w / 4, h / 3);
        Click(scene, 3 * w / 4, h / 3);
        Send(scene, WM_LBUTTONDBLCLK, 3 * w / 4, h / 3, MK_LBUTTON);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], KVG::EFineOverflow().code);
        EXPECT_EQ(scene.Model().Faults().size(), 1u);
        EXPECT_EQ(scene.FaultTool(), tool);
        EXPECT_EQ(TakeQuit(), -1);
        grid.extent.zmax = 64;

        // A right double click ends the tool (its first press took nothing back).
        Send(scene, WM_RBUTTONDBLCLK, w / 2, h / 2);
        EXPECT_FALSE(scene.ToolRunning());
        EXPECT_EQ(done, 1);
        EXPECT_TRUE(linkedAtDelivery);
        EXPECT_FALSE(clippedAtDelivery);
        EXPECT_EQ(cursorAtDelivery, LoadCursorW(nullptr, IDC_IBEAM));
        EXPECT_EQ(scene.FirstHandler(), static_cast<KVW::Handler*>(&scene));
        EXPECT_FALSE(Pointer().clipped);
        EXPECT_EQ(scene.Model().Faults().size(), 1u);
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(Tools, AToolWhoseFirstDrawingFailsLeavesNothingBehind)
{
    FaultScene scene(grid, networks);
    ScriptDialog d(0, {&scene});
    d.script = [&](ScriptDialog& self) {
        FwTest::Wgl().failCreate = true;
        EXPECT_THROW(scene.StartFaultDigitising(nullptr), KVW::EOpenGLFail);
        EXPECT_THROW(scene.StartAreaDigitising(nullptr), KVW::EOpenGLFail);
        EXPECT_FALSE(scene.ToolRunning());
        EXPECT_EQ(Pointer().capture, nullptr);
        EXPECT_FALSE(Pointer().clipped);
        EXPECT_EQ(scene.FirstHandler(), static_cast<KVW::Handler*>(&scene));
        FwTest::Wgl().failCreate = false;
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(Tools, ASecondToolGoesInFrontOfTheRunningOneAndTheFirstRunsOnBehindIt)
{
    FaultScene scene(grid, networks);
    scene.SetGl(&gl);
    scene.failureHook = [&](HRESULT c) { failures.push_back(c); };
    ScriptDialog d(0, {&scene});
    const auto body = [&] {
        RECT r{};
        GetClientRect(scene.GetHandle(), &r);
        const int w = r.right, h = r.bottom;
        int faultsDone = 0, areas = 0;
        size_t areaSegments = 0;
        bool faultToolRunningAtAreaEnd = false;
        scene.StartFaultDigitising([&](FaultScene&) { ++faultsDone; });
        FaultDigitisingTool* first = scene.FaultTool();
        ASSERT_NE(first, nullptr);
        Click(scene, w / 4, h / 2);
        ASSERT_EQ(first->Rays().size(), 1u);

        ASSERT_NO_THROW(scene.StartAreaDigitising([&](const std::vector<AreaSegment>& s) {
            ++areas;
            areaSegments = s.size();
            faultToolRunningAtAreaEnd = scene.FaultTool() == first;
        }));
        AreaDigitisingTool* second = scene.AreaTool();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(scene.FirstHandler(), static_cast<KVW::Handler*>(second));
        EXPECT_EQ(scene.FaultTool(), nullptr) << "the tool in front is the running one";
        EXPECT_EQ(Pointer().capture, scene.GetHandle());
        // The clicks go to the tool in front and the view is its own: a
        // closed triangle, filled, and no new ray behind it.
        Send(scene, WM_LBUTTONDOWN, w / 4, h / 4, MK_LBUTTON);
        Send(scene, WM_LBUTTONDOWN, 3 * w / 4, h / 4, MK_LBUTTON);
        Send(scene, WM_LBUTTONDOWN, w / 2, 3 * h / 4, MK_LBUTTON);
        Send(scene, WM_LBUTTONDOWN, w / 4, h / 4, MK_LBUTTON);
        EXPECT_EQ(second->Segments().size(), 3u);
        EXPECT_EQ(gl.Triangles({0.2f, 0.2f, 0.2f}), 1);
        EXPECT_EQ(first->Rays().size(), 1u);
        // Its end hands its segments over; the fault tool is then the
        // running one again, with its ray, and hears nothing yet.
        Send(scene, WM_RBUTTONDBLCLK, 0, 0);
        EXPECT_EQ(areas, 1);
        EXPECT_EQ(areaSegments, 3u);
        EXPECT_TRUE(faultToolRunningAtAreaEnd);
        EXPECT_EQ(faultsDone, 0);
        ASSERT_EQ(scene.FaultTool(), first);
        EXPECT_EQ(scene.FirstHandler(), static_cast<KVW::Handler*>(first));
        EXPECT_EQ(first->Rays().size(), 1u);
        // The events reach it: a second ray and a fault.
        Click(scene, 3 * w / 4, h / 2);
        EXPECT_EQ(first->Rays().size(), 2u);
        Send(scene, WM_LBUTTONDBLCLK, 3 * w / 4, h / 2, MK_LBUTTON);
        EXPECT_EQ(scene.Model().Faults().size(), 1u);
        // Losing the mouse ends it.
        Pointer().capture = scene.GetHandle();
        ReleaseCapture();
        EXPECT_EQ(faultsDone, 1);
        EXPECT_FALSE(scene.ToolRunning());
        EXPECT_EQ(scene.FirstHandler(), static_cast<KVW::Handler*>(&scene));
        EXPECT_TRUE(failures.empty());
    };
    d.script = [&](ScriptDialog& self) {
        body();
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(Tools, ASecondToolThatCannotDrawLeavesTheMouseToTheRunningOne)
{
    FaultScene scene(grid, networks);
    scene.SetGl(&gl);
    ScriptDialog d(0, {&scene});
    const auto body = [&] {
        int faultsDone = 0, areas = 0;
        scene.StartFaultDigitising([&](FaultScene&) { ++faultsDone; });
        FaultDigitisingTool* first = scene.FaultTool();
        ASSERT_NE(first, nullptr);
        const HCURSOR toolCursor = FwTest::Gdi().cursor;
        FwTest::Wgl().failMakeCurrent = true;
        EXPECT_THROW(scene.StartAreaDigitising([&](const std::vector<AreaSegment>&) { ++areas; }), KVW::EOpenGLFail);
        FwTest::Wgl().failMakeCurrent = false;
        EXPECT_EQ(scene.FaultTool(), first);
        EXPECT_EQ(scene.FirstHandler(), static_cast<KVW::Handler*>(first));
        EXPECT_EQ(Pointer().capture, scene.GetHandle());
        EXPECT_TRUE(Pointer().clipped);
        EXPECT_EQ(FwTest::Gdi().cursor, toolCursor);
        EXPECT_EQ(areas, 0);
        Send(scene, WM_RBUTTONDBLCLK, 0, 0);
        EXPECT_EQ(faultsDone, 1);
        EXPECT_EQ(areas, 0);
        EXPECT_FALSE(scene.ToolRunning());
    };
    d.script = [&](ScriptDialog& self) {
        body();
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(Tools, AScenePutAwayWithToolsRunningFreesThemAndThePointerWithoutTellingTheirListeners)
{
    int heard = 0;
    {
        FaultScene scene(grid, networks);
        scene.SetGl(&gl);
        ScriptDialog d(0, {&scene});
        d.script = [&](ScriptDialog& self) {
            scene.StartFaultDigitising([&](FaultScene&) { ++heard; });
            scene.StartAreaDigitising([&](const std::vector<AreaSegment>&) { ++heard; });
            EXPECT_TRUE(Pointer().clipped);
            self.OnOK();
        };
        ASSERT_TRUE(d.RunModal(u"", nullptr));
        EXPECT_NE(scene.AreaTool(), nullptr);
    }
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(Pointer().clipped);
}

TEST_F(Tools, TheAreaToolClosesPolygonsOnTheirFirstPointOrByADoubleClickAndHandsThemOverAtTheEnd)
{
    FaultScene scene(grid, networks);
    scene.SetGl(&gl);
    scene.failureHook = [&](HRESULT c) { failures.push_back(c); };
    std::vector<AreaSegment> result;
    int results = 0;
    ScriptDialog d(0, {&scene});
    d.script = [&](ScriptDialog& self) {
        RECT r{};
        GetClientRect(scene.GetHandle(), &r);
        const int w = r.right, h = r.bottom;
        bool linkedAtDelivery = false;
        scene.StartAreaDigitising([&](const std::vector<AreaSegment>& s) {
            result = s;
            ++results;
            linkedAtDelivery = scene.FirstHandler() != static_cast<KVW::Handler*>(&scene);
        });
        AreaDigitisingTool* tool = scene.AreaTool();
        ASSERT_NE(tool, nullptr);
        auto press = [&](int x, int y) { Send(scene, WM_LBUTTONDOWN, x, y, MK_LBUTTON); };
        press(w / 4, h / 4);
        ASSERT_EQ(tool->Segments().size(), 1u);
        press(3 * w / 4, h / 4);
        press(w / 2, 3 * h / 4);
        EXPECT_EQ(tool->Segments().size(), 2u);
        // Back on the first point exactly: closed.
        press(w / 4, h / 4);
        ASSERT_EQ(tool->Segments().size(), 3u);
        EXPECT_EQ(tool->Segments()[2].x1, tool->Segments()[0].x0);
        EXPECT_EQ(tool->Segments()[2].y1, tool->Segments()[0].y0);
        // Its triangle is filled.
        EXPECT_EQ(gl.Triangles({0.2f, 0.2f, 0.2f}), 1);
        // A right click takes nothing from a closed polygon.
        Send(scene, WM_RBUTTONDOWN, 0, 0);
        EXPECT_EQ(tool->Segments().size(), 3u);

        // A second chain: a right click takes its last segment back, a
        // double click closes it where it stands.
        press(w / 8, h / 8);
        press(w / 8, h / 3);
        press(w / 5, h / 3);
        EXPECT_EQ(tool->Segments().size(), 5u);
        Send(scene, WM_RBUTTONDOWN, 0, 0);
        EXPECT_EQ(tool->Segments().size(), 4u);
        press(w / 5, h / 3);
        Send(scene, WM_LBUTTONDBLCLK, w / 5, h / 3, MK_LBUTTON);
        ASSERT_EQ(tool->Segments().size(), 5u);
        EXPECT_EQ(tool->Segments()[4].x1, tool->Segments()[3].x0);
        EXPECT_EQ(tool->Segments()[4].y1, tool->Segments()[3].y0);
        EXPECT_TRUE(failures.empty());

        // A chain crossing the first polygon cannot be triangulated: shown,
        // and the tool goes on.
        press(w / 2, h / 8);
        press(w / 2, 7 * h / 8);
        press(w / 2 + 10, 7 * h / 8);
        EXPECT_FALSE(failures.empty());
        EXPECT_EQ(scene.AreaTool(), tool);
        EXPECT_EQ(TakeQuit(), -1);

        Send(scene, WM_RBUTTONDOWN, 0, 0);
        Send(scene, WM_RBUTTONDBLCLK, 0, 0);
        EXPECT_FALSE(scene.ToolRunning());
        EXPECT_TRUE(linkedAtDelivery);
        EXPECT_EQ(scene.FirstHandler(), static_cast<KVW::Handler*>(&scene));
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_EQ(results, 1);
    // The open third chain lost its last segment to the first press of the
    // right double click.
    EXPECT_EQ(result.size(), 6u);
}

} // namespace
