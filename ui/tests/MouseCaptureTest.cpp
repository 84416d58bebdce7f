// Mouse tools on a scene window of the framework's test backend: the start
// takes the mouse (cross cursor, cursor confined and centred) and puts the
// node in front of the chain; the dispatchers hand their events on and pass
// the rest; the end gives cursor and pointer back and hands the result over
// while the node is still linked, then unlinks and deletes it; the redraw
// through a callback draws once and never inside a drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "ui/MouseCapture.h"
#include "ui/tests/FrameworkTestSupport.h"
#include "ui/tests/PointerFakes.h"
#include "ui/tests/WglRecord.h"

namespace {

using FwTest::Framework;
using FwTest::Gdi;
using FwTest::Pointer;
using FwTest::ScriptDialog;
using FwTest::Wgl;

class Scene final : public KVW::GlScene {
public:
    Scene() : GlScene(120, 80, 2, 2, 2, 2) {}
    void Render(int, int) override {}
};

// What reaches the chain behind a tool.
class Behind final : public KVW::Handler {
public:
    LRESULT Handle(KVW::Window* window, KVW::Message* m) override
    {
        seen.push_back(m->msg);
        return PassOn(window, m);
    }
    std::vector<uint32_t> seen;
};

// What a tool was told, and what it saw of itself when it delivered.
struct Journal {
    std::vector<std::string> events;
    bool deleted = false;
    bool delivered = false;
    bool finishedAtDelivery = false, linkedAtDelivery = false, clippedAtDelivery = true;
    HCURSOR cursorAtDelivery = nullptr;
    HWND capturedAtDelivery = nullptr;
    // A message the tool sends its own window while it delivers.
    UINT sendWhileDelivering = 0;
    HRESULT throwOnMove = 0;
};

std::string Event(const char* what, int x, int y) { return std::string(what) + ' ' + std::to_string(x) + ',' + std::to_string(y); }

template <class Base>
class Recorder : public Base {
public:
    Recorder(KVW::Window& owner, Journal& j, bool malformed = false) : Base(owner), j_(j)
    {
        if (malformed)
            this->next_ = this; // a node that claims to be linked already
    }
    ~Recorder() override { j_.deleted = true; }

protected:
    void Deliver() override
    {
        j_.delivered = true;
        j_.finishedAtDelivery = this->Finished();
        j_.linkedAtDelivery = this->Linked();
        j_.clippedAtDelivery = Pointer().clipped;
        j_.cursorAtDelivery = Gdi().cursor;
        j_.capturedAtDelivery = this->CapturedWindow();
        if (j_.sendWhileDelivering)
            SendMessageW(this->Owner().GetHandle(), j_.sendWhileDelivering, 0, MAKELPARAM(5, 6));
    }
    void OnLeftClick(bool dbl, int x, int y, DWORD) override { j_.events.push_back(Event(dbl ? "ldbl" : "ldown", x, y)); }
    void OnRightClick(bool dbl, int x, int y, DWORD) override { j_.events.push_back(Event(dbl ? "rdbl" : "rdown", x, y)); }
    void OnMouseMove(int x, int y, DWORD) override
    {
        if (j_.throwOnMove)
            throw KVS::Exception(j_.throwOnMove);
        j_.events.push_back(Event("move", x, y));
    }
    Journal& j_;
};

class Three final : public Recorder<KVW::ThreeEventCapture> {
public:
    using Recorder::Recorder;
};

class Five final : public Recorder<KVW::FiveEventCapture> {
public:
    using Recorder::Recorder;

private:
    void OnLeftButtonUp(int x, int y, DWORD) override { j_.events.push_back(Event("lup", x, y)); }
    void OnTimer(UINT_PTR id) override { j_.events.push_back("timer " + std::to_string(id)); }
};

class MouseCaptures : public Framework {
protected:
    void SetUp() override
    {
        Framework::SetUp();
        Wgl() = FwTest::WglRecord{};
        Pointer().Clear();
    }
    static void Send(KVW::Window& w, UINT msg, int x = 0, int y = 0, WPARAM wParam = 0)
    {
        SendMessageW(w.GetHandle(), msg, wParam, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    }
};

TEST_F(MouseCaptures, AToolHoldsTheMouseAndGivesItBackBeforeItGoes)
{
    Scene scene;
    ScriptDialog d(0, {&scene});
    const auto body = [&] {
        const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
        SetCursor(arrow);
        RECT wr{};
        GetWindowRect(scene.GetHandle(), &wr);
        ASSERT_GT(wr.right - wr.left, 1);
        Journal j;
        auto* tool = new Five(scene, j);
        KVW::StartMouseCapture(tool);
        EXPECT_EQ(scene.FirstHandler(), tool);
        EXPECT_EQ(Pointer().capture, scene.GetHandle());
        EXPECT_EQ(tool->CapturedWindow(), scene.GetHandle());
        EXPECT_EQ(Gdi().cursor, LoadCursorW(nullptr, IDC_CROSS));
        EXPECT_EQ(tool->SavedCursor(), arrow);
        ASSERT_TRUE(Pointer().clipped);
        EXPECT_EQ(Pointer().clip.left, wr.left);
        EXPECT_EQ(Pointer().clip.bottom, wr.bottom);
        EXPECT_EQ(Pointer().cursorPos.x, (wr.left + wr.right) / 2);
        EXPECT_EQ(Pointer().cursorPos.y, (wr.top + wr.bottom) / 2);

        // The end: the cursor and the pointer are given back and the
        // result handed over while the node still stands in the chain;
        // a move sent meanwhile passes the finished node by.
        j.sendWhileDelivering = WM_MOUSEMOVE;
        ReleaseCapture();
        EXPECT_TRUE(j.delivered);
        EXPECT_TRUE(j.finishedAtDelivery);
        EXPECT_TRUE(j.linkedAtDelivery);
        EXPECT_FALSE(j.clippedAtDelivery);
        EXPECT_EQ(j.cursorAtDelivery, arrow);
        EXPECT_EQ(j.capturedAtDelivery, scene.GetHandle());
        EXPECT_TRUE(j.events.empty());
        EXPECT_TRUE(j.deleted);
        EXPECT_EQ(scene.FirstHandler(), &scene);

        // Without the centre flag the cursor stays where it is.
        Journal k;
        Three node(scene, k);
        Pointer().Clear();
        EXPECT_TRUE(KVW::BeginMouseCapture(node, scene.GetHandle(), false));
        EXPECT_TRUE(Pointer().clipped);
        EXPECT_EQ(Pointer().cursorPos.x, -1);
        Pointer().capture = nullptr;
        ClipCursor(nullptr);
    };
    // An assertion that fails inside the body still closes the dialog.
    d.script = [&](ScriptDialog& self) {
        body();
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(MouseCaptures, DispatchersHandTheirOwnEventsOnAndPassTheRest)
{
    Scene scene;
    ScriptDialog d(0, {&scene});
    const auto body = [&] {
        struct Case {
            UINT msg;
            int x, y;
            WPARAM wParam;
            const char* three; // what a three-event tool hears, null: passed on
            const char* five;
        };
        const Case cases[] = {
            {WM_LBUTTONDOWN, 3, 4, MK_LBUTTON, "ldown 3,4", "ldown 3,4"},
            {WM_LBUTTONDBLCLK, 5, 6, MK_LBUTTON, "ldbl 5,6", "ldbl 5,6"},
            {WM_RBUTTONDOWN, 7, 8, MK_RBUTTON, "rdown 7,8", "rdown 7,8"},
            {WM_RBUTTONDBLCLK, 9, 10, MK_RBUTTON, "rdbl 9,10", "rdbl 9,10"},
            {WM_LBUTTONUP, 11, 12, 0, nullptr, "lup 11,12"},
            // Left of and above the window: the unsigned words.
            {WM_MOUSEMOVE, -3, -2, 0, "move 65533,65534", "move 65533,65534"},
            {WM_TIMER, 0, 0, 7, nullptr, "timer 7"},
            {WM_KEYDOWN, 0, 0, 0, nullptr, nullptr},
        };
        for (bool five : {false, true}) {
            Journal j;
            auto* behind = new Behind;
            scene.Link(behind);
            KVW::MouseCapture* tool = five ? static_cast<KVW::MouseCapture*>(new Five(scene, j))
                                           : static_cast<KVW::MouseCapture*>(new Three(scene, j));
            KVW::StartMouseCapture(tool);
            for (const Case& c : cases) {
                j.events.clear();
                behind->seen.clear();
                Send(scene, c.msg, c.x, c.y, c.wParam);
                const char* heard = five ? c.five : c.three;
                if (heard) {
                    EXPECT_EQ(j.events, std::vector<std::string>{heard}) << five << ' ' << c.msg;
                    EXPECT_TRUE(behind->seen.empty()) << five << ' ' << c.msg;
                } else {
                    EXPECT_TRUE(j.events.empty()) << five << ' ' << c.msg;
                    EXPECT_EQ(behind->seen, std::vector<uint32_t>{c.msg}) << five << ' ' << c.msg;
                }
            }
            // A failing event is the failure's business (the loop ends with
            // its code); the tool stays.
            j.throwOnMove = static_cast<HRESULT>(0x85210007u);
            Send(scene, WM_MOUSEMOVE, 1, 1);
            EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210007u));
            EXPECT_EQ(scene.FirstHandler(), tool);
            ReleaseCapture();
            EXPECT_TRUE(j.deleted);
            EXPECT_EQ(scene.FirstHandler(), behind);
            scene.Unlink(behind);
            delete behind;
        }

        // A dispatcher is never called on a node outside a chain.
        Journal j;
        Three loose(scene, j);
        KVW::Message m = KVW::MakeMessage(WM_MOUSEMOVE, 0, 0);
        EXPECT_THROW(loose.Handle(&scene, &m), KVS::EInternal);
    };
    // An assertion that fails inside the body still closes the dialog.
    d.script = [&](ScriptDialog& self) {
        body();
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(MouseCaptures, ASecondToolGoesInFrontAndAMalformedOneIsRefused)
{
    Scene scene;
    ScriptDialog d(0, {&scene});
    const auto body = [&] {
        Journal first, second, bad;
        auto* a = new Five(scene, first);
        KVW::StartMouseCapture(a);
        auto* b = new Three(scene, second);
        KVW::StartMouseCapture(b);
        EXPECT_EQ(scene.FirstHandler(), b);
        Send(scene, WM_LBUTTONDOWN, 1, 2, MK_LBUTTON);
        EXPECT_EQ(second.events, std::vector<std::string>{"ldown 1,2"});
        EXPECT_TRUE(first.events.empty());
        // The end of the capture reaches the tool in front only.
        ReleaseCapture();
        EXPECT_TRUE(second.deleted);
        EXPECT_FALSE(first.deleted);
        EXPECT_EQ(scene.FirstHandler(), a);

        EXPECT_THROW(KVW::StartMouseCapture(new Three(scene, bad, true)), KVW::ESystemFail);
        EXPECT_TRUE(bad.deleted);
        EXPECT_EQ(scene.FirstHandler(), a);

        KVW::StartMouseCapture(new Three(scene, bad));
        ReleaseCapture();
        Pointer().capture = scene.GetHandle();
        ReleaseCapture();
        EXPECT_TRUE(first.deleted);
        EXPECT_EQ(scene.FirstHandler(), &scene);
    };
    // An assertion that fails inside the body still closes the dialog.
    d.script = [&](ScriptDialog& self) {
        body();
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(MouseCaptures, RenderWithDrawsAtOnceButNeverInsideADrawing)
{
    Scene scene;
    ScriptDialog d(0, {&scene});
    const auto body = [&] {
        RECT client{};
        GetClientRect(scene.GetHandle(), &client);
        ASSERT_GT(client.right, 0);
        int outer = 0, inner = 0, width = 0, height = 0;
        bool current = false, nested = true;
        const bool drawn = KVW::RenderWith(scene, [&](int w, int h) {
            ++outer;
            width = w;
            height = h;
            current = scene.Context().Current();
            nested = KVW::RenderWith(scene, [&](int, int) {
                ++inner;
                return true;
            });
            return true;
        });
        EXPECT_TRUE(drawn);
        EXPECT_EQ(outer, 1);
        EXPECT_EQ(inner, 0);
        EXPECT_FALSE(nested);
        EXPECT_TRUE(current);
        EXPECT_FALSE(scene.Context().Current());
        EXPECT_EQ(width, client.right);
        EXPECT_EQ(height, client.bottom);
        EXPECT_EQ(Wgl().validated.right, client.right);
        EXPECT_EQ(Wgl().validated.bottom, client.bottom);
        // The callback's answer comes back.
        EXPECT_FALSE(KVW::RenderWith(scene, [](int, int) { return false; }));
    };
    // An assertion that fails inside the body still closes the dialog.
    d.script = [&](ScriptDialog& self) {
        body();
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

} // namespace
