// The scene window's three pick tools on the framework's test backend,
// driven by the messages the system sends: each takes the mouse with the
// cursor confined and centred and gives back the cursor it found, handing
// its result over before it leaves the chain; the point pick tool shows the
// question mark over a marker and copies the segment of a marker clicked;
// a second tool goes in front of a running one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui/tests/FrameworkTestSupport.h"
#include "ui/tests/PointerFakes.h"
#include "ui/tests/WglRecord.h"
#include "workspaces_extra/box3d/SceneWindow.h"

namespace {

using namespace Box3D;
using FwTest::Framework;
using FwTest::Gdi;
using FwTest::Pointer;
using FwTest::ScriptDialog;

HCURSOR Cursor(LPCWSTR id) { return LoadCursorW(nullptr, id); }

class SceneTools : public Framework {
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
    // A quick click: released before the 200 ms timer.
    static void Click(KVW::Window& w, int x, int y)
    {
        Send(w, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        Send(w, WM_LBUTTONUP, x, y);
    }
    static void RightDoubleClick(KVW::Window& w)
    {
        Send(w, WM_RBUTTONDOWN, 1, 1, MK_RBUTTON);
        Send(w, WM_RBUTTONDBLCLK, 1, 1, MK_RBUTTON);
    }

    std::vector<InclinedFault> faults;
    CubeDomain domain; // 25 x 25 cells over 100 x 100, heights 0 to 100
    FaultSpace results;
};

TEST_F(SceneTools, EachToolHoldsTheMouseAndGivesBackTheCursorItFound)
{
    SceneWindow scene(faults, domain, results);
    ScriptDialog d(0, {&scene});
    const auto body = [&] {
        RECT client{}, wr{};
        GetClientRect(scene.GetHandle(), &client);
        GetWindowRect(scene.GetHandle(), &wr);
        const int w = client.right, h = client.bottom;
        ASSERT_GT(w, 40);
        ASSERT_GT(h, 40);
        struct Case {
            const char* tool;
            std::function<void(std::function<void()> delivered)> start;
            std::function<void()> finish;
        };
        const Case cases[] = {
            {"point",
             [&](std::function<void()> delivered) {
                 scene.StartPointPick([delivered](const std::vector<PickPolyline>&) { delivered(); });
             },
             [&] { RightDoubleClick(scene); }},
            {"polygon",
             [&](std::function<void()> delivered) {
                 scene.StartPolygonPick([delivered](const PolygonSegments&) { delivered(); });
             },
             [&] { RightDoubleClick(scene); }},
            {"drag",
             [&](std::function<void()> delivered) {
                 scene.StartDragPick([delivered](int32_t, int32_t, const double (&)[4]) { delivered(); });
             },
             [&] {
                 Click(scene, w / 4, h / 2);
                 Send(scene, WM_MOUSEMOVE, w / 2, h / 2);
                 Click(scene, w / 2, h / 2);
                 Send(scene, WM_MOUSEMOVE, w / 2, h / 4);
                 Click(scene, w / 2, h / 4);
             }},
        };
        for (const Case& c : cases) {
            Pointer().Clear();
            SetCursor(Cursor(IDC_IBEAM));
            int deliveries = 0;
            bool linkedAtDelivery = false, clippedAtDelivery = true;
            c.start([&] {
                ++deliveries;
                linkedAtDelivery = scene.FirstHandler() != &scene;
                clippedAtDelivery = Pointer().clipped;
            });
            ASSERT_TRUE(scene.PickRunning()) << c.tool;
            EXPECT_EQ(Pointer().capture, scene.GetHandle()) << c.tool;
            EXPECT_TRUE(Pointer().clipped) << c.tool;
            EXPECT_EQ(Pointer().clip.left, wr.left) << c.tool;
            EXPECT_EQ(Pointer().clip.right, wr.right) << c.tool;
            EXPECT_EQ(Pointer().cursorPos.x, (wr.left + wr.right) / 2) << c.tool;
            EXPECT_EQ(Pointer().cursorPos.y, (wr.top + wr.bottom) / 2) << c.tool;
            EXPECT_EQ(Gdi().cursor, Cursor(IDC_CROSS)) << c.tool;
            c.finish();
            EXPECT_FALSE(scene.PickRunning()) << c.tool;
            EXPECT_EQ(deliveries, 1) << c.tool;
            EXPECT_TRUE(linkedAtDelivery) << c.tool << ": delivered while the tool still stands in the chain";
            EXPECT_FALSE(clippedAtDelivery) << c.tool;
            EXPECT_EQ(Gdi().cursor, Cursor(IDC_IBEAM)) << c.tool;
            EXPECT_EQ(scene.FirstHandler(), &scene) << c.tool;
        }
    };
    // An assertion that fails inside the body still closes the dialog.
    d.script = [&](ScriptDialog& self) {
        body();
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(SceneTools, ThePointPickShowsTheQuestionMarkOverAMarkerAndCopiesItsSegment)
{
    SceneWindow scene(faults, domain, results);
    ScriptDialog d(0, {&scene});
    const auto body = [&] {
        RECT client{};
        GetClientRect(scene.GetHandle(), &client);
        const int w = client.right, h = client.bottom;
        ASSERT_GT(w, 40);
        std::vector<PickPolyline> delivered;
        scene.StartPointPick([&](const std::vector<PickPolyline>& p) { delivered = p; });
        PointPickTool* tool = scene.Tool();
        ASSERT_NE(tool, nullptr);
        // A polyline of two points, closed by a double click: its two
        // markers stand at the clicked places.
        const int ax = 3 * w / 8, bx = 5 * w / 8, y = h / 2;
        Click(scene, ax, y);
        EXPECT_EQ(Gdi().cursor, Cursor(IDC_HAND));
        Click(scene, bx, y);
        Send(scene, WM_LBUTTONDBLCLK, bx, y, MK_LBUTTON);
        Send(scene, WM_LBUTTONUP, bx, y);
        ASSERT_EQ(tool->Polylines().size(), 2u);
        ASSERT_EQ(tool->Polylines()[0].size(), 2u);
        EXPECT_EQ(Gdi().cursor, Cursor(IDC_HELP)) << "the double click's place is a marker now";

        // The pointer off a marker and over one.
        Send(scene, WM_MOUSEMOVE, w / 2, h / 4);
        EXPECT_FALSE(tool->OverMarker());
        EXPECT_EQ(Gdi().cursor, Cursor(IDC_CROSS));
        Send(scene, WM_MOUSEMOVE, ax, y);
        EXPECT_TRUE(tool->OverMarker());
        EXPECT_EQ(Gdi().cursor, Cursor(IDC_HELP));

        // A click on a marker appends that very segment; the second makes
        // the polyline two long and starts a new one.
        Click(scene, ax, y);
        ASSERT_EQ(tool->Polylines().size(), 2u);
        ASSERT_EQ(tool->Polylines()[1].size(), 1u);
        EXPECT_EQ(tool->Polylines()[1][0].bottomX, tool->Polylines()[0][0].bottomX);
        EXPECT_EQ(tool->Polylines()[1][0].topY, tool->Polylines()[0][0].topY);
        EXPECT_EQ(Gdi().cursor, Cursor(IDC_HELP));
        Send(scene, WM_MOUSEMOVE, w / 2, h / 4);
        EXPECT_EQ(Gdi().cursor, Cursor(IDC_HAND)) << "off the markers with a segment entered";
        Send(scene, WM_MOUSEMOVE, bx, y);
        Click(scene, bx, y);
        ASSERT_EQ(tool->Polylines().size(), 3u);
        EXPECT_EQ(tool->Polylines()[1][1].bottomX, tool->Polylines()[0][1].bottomX);
        EXPECT_EQ(Gdi().cursor, Cursor(IDC_HELP));

        // A turn that ends over a marker shows the question mark too.
        Send(scene, WM_LBUTTONDOWN, bx, y, MK_LBUTTON);
        Send(scene, WM_TIMER, 0, 0, 0); // the click timer, 0
        ASSERT_TRUE(tool->Rotating());
        EXPECT_EQ(Gdi().cursor, Cursor(IDC_SIZEALL));
        Send(scene, WM_LBUTTONUP, bx, y);
        EXPECT_FALSE(tool->Rotating());
        EXPECT_EQ(Gdi().cursor, Cursor(IDC_HELP));

        RightDoubleClick(scene);
        ASSERT_EQ(delivered.size(), 3u);
        EXPECT_TRUE(delivered.back().empty());
    };
    // An assertion that fails inside the body still closes the dialog.
    d.script = [&](ScriptDialog& self) {
        body();
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(SceneTools, ASecondToolGoesInFrontOfTheRunningOne)
{
    SceneWindow scene(faults, domain, results);
    ScriptDialog d(0, {&scene});
    const auto body = [&] {
        RECT client{};
        GetClientRect(scene.GetHandle(), &client);
        const int w = client.right, h = client.bottom;
        int points = 0, polygons = 0;
        size_t corners = 0;
        scene.StartPointPick([&](const std::vector<PickPolyline>&) { ++points; });
        ASSERT_NE(scene.Tool(), nullptr);
        ASSERT_NO_THROW(scene.StartPolygonPick([&](const PolygonSegments& s) {
            ++polygons;
            corners = s.size();
        }));
        ASSERT_NE(scene.PolygonTool(), nullptr);
        EXPECT_EQ(scene.Tool(), nullptr) << "the tool in front is the running one";
        // The clicks go to the tool in front: a closed triangle.
        Click(scene, w / 4, h / 4);
        Click(scene, w / 2, h / 4);
        Click(scene, w / 2, h / 2);
        Send(scene, WM_LBUTTONDBLCLK, w / 2, h / 2, MK_LBUTTON);
        const size_t entered = scene.PolygonTool()->Segments().size();
        EXPECT_GE(entered, 2u);
        RightDoubleClick(scene);
        EXPECT_EQ(polygons, 1);
        EXPECT_EQ(corners, entered);
        EXPECT_EQ(points, 0);
        // The first tool runs on behind it.
        PointPickTool* first = scene.Tool();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->Polylines().back().empty());
        Pointer().capture = scene.GetHandle();
        ReleaseCapture();
        EXPECT_EQ(points, 1);
        EXPECT_FALSE(scene.PickRunning());
        EXPECT_EQ(scene.FirstHandler(), &scene);
    };
    // An assertion that fails inside the body still closes the dialog.
    d.script = [&](ScriptDialog& self) {
        body();
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

} // namespace
