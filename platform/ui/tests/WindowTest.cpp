/*
 * These tests create, subclass, size, focus and destroy windows, then compare the messages that
 * arrived with the expected sequence. The fixture installs a CBT hook on the test thread; for each
 * new window the hook swaps in CALLBACK_Log, which records the message in g_log and forwards it to
 * the old procedure kept in g_previous. A test usually clears g_log just before the step it
 * checks, so that earlier traffic does not count. The globals are shared by the tests, so SetUp
 * resets them before it installs the hook and TearDown removes the hook again.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/ui/UiBackend.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

// One logged message. The defaulted equality lets a test compare the whole log, order included, in
// a single EXPECT_EQ.
struct Seen {
    HWND hwnd;
    UINT msg;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> g_log;
// Entries stay until the next SetUp, even after their window is destroyed, because WM_NCDESTROY
// still has to find its way to the old procedure.
std::vector<std::pair<HWND, WNDPROC>> g_previous; // subclassed windows and their old procedures
HHOOK g_hook = nullptr;
bool g_refuseCreation = false;
// Nonzero replaces the answer to WM_CREATE; zero means the message is forwarded as usual.
LRESULT g_createResult = 0;

// Gives the procedure a window had before the hook bound it, or null for a window the hook has not
// seen.
WNDPROC PreviousOf(HWND h)
{
    for (auto& [hwnd, proc] : g_previous)
        if (hwnd == h)
            return proc;
    return nullptr;
}

// Bound through the hook, like the window framework's common procedure.
LRESULT CALLBACK_Log(HWND h, UINT m, WPARAM w, LPARAM l)
{
    // Logged before forwarding, so messages that the old procedure sends in turn land after this
    // one.
    g_log.push_back({h, m});
    // Returning here keeps WM_CREATE from the old procedure, but the message is already in the
    // log.
    if (m == WM_CREATE && g_createResult)
        return g_createResult;
    return CallWindowProcW(PreviousOf(h), h, m, w, l);
}

LRESULT HookProc(int code, WPARAM w, LPARAM l)
{
    // For HCBT_CREATEWND, w is the handle of the window being created, and a nonzero return
    // refuses the creation. The refusal comes before the logging and the binding, so a refused
    // window leaves no trace in either vector.
    if (code == HCBT_CREATEWND) {
        if (g_refuseCreation)
            return 1;
        HWND h = reinterpret_cast<HWND>(w);
        // Pushed before the procedure is swapped, so it comes first among the window's entries.
        g_log.push_back({h, 0xFFFF}); // marks the binding
        // SetWindowLongPtrW returns the procedure it replaces, which is exactly what CALLBACK_Log
        // must forward to later.
        g_previous.push_back(
            {h, reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CALLBACK_Log)))});
    }
    return CallNextHookEx(g_hook, code, w, l);
}

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A window class outlives a single test while the fixture is built anew for each one, so
        // registration happens once. The flag is set only after success, so a failed attempt is
        // repeated by the next test. The 16 is the number of extra bytes per window, which the
        // subclassing test relies on.
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{sizeof(WNDCLASSEXW), 0, &PlainProc, 0, 16, nullptr, nullptr, nullptr, nullptr, nullptr,
                           u"TestWindow", nullptr};
            ASSERT_NE(RegisterClassExW(&wc), 0);
            registered = true;
        }
        g_log.clear();
        g_previous.clear();
        g_refuseCreation = false;
        g_createResult = 0;
        // The current thread's id limits the hook to this thread, so windows created on another
        // thread are neither bound nor logged.
        g_hook = SetWindowsHookExW(WH_CBT, &HookProc, nullptr, GetCurrentThreadId());
        ASSERT_NE(g_hook, nullptr);
    }
    void TearDown() override
    {
        UnhookWindowsHookEx(g_hook);
        UiTest::DrainQueue();
    }
    // Builds a window of the test class at a fixed place and size. With a parent it adds WS_CHILD,
    // unless WS_POPUP is given, in which case the parent argument makes an owner instead. The id
    // travels in the menu parameter, which is the control id for a child window.
    static HWND Make(HWND parent = nullptr, DWORD style = 0, int id = 0)
    {
        return CreateWindowExW(0, u"TestWindow", u"t", style | (parent && !(style & WS_POPUP) ? WS_CHILD : 0), 1,
                               2, 30, 40, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr,
                               nullptr);
    }
    // Picks one window's messages out of the shared log and keeps their order, so that traffic of
    // relatives does not disturb the comparison.
    static std::vector<UINT> MessagesOf(HWND h)
    {
        std::vector<UINT> out;
        for (const Seen& s : g_log)
            if (s.hwnd == h)
                out.push_back(s.msg);
        return out;
    }
};

TEST_F(WindowTest, HookBindsBeforeTheFirstMessageAndDestructionRunsInOrder)
{
    HWND top = Make();
    ASSERT_NE(top, nullptr);
    HWND child = Make(top, 0, 7);
    HWND grandchild = Make(child, 0, 8);
    ASSERT_NE(grandchild, nullptr);

    // The binding precedes every message; creation messages run in Win32's order.
    const std::vector<UINT> created = {0xFFFF, WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE,
                                       WM_MOVE};
    std::vector<UINT> topSeen = created;
    topSeen.push_back(WM_PARENTNOTIFY); // its child was created
    EXPECT_EQ(MessagesOf(top), topSeen);
    // The same sequence without WM_GETMINMAXINFO, which is expected for top-level windows only.
    std::vector<UINT> childCreated = {0xFFFF, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE};
    EXPECT_EQ(MessagesOf(grandchild), childCreated);
    EXPECT_EQ(GetParent(grandchild), child);
    EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), top);
    EXPECT_TRUE(IsChild(top, grandchild));
    EXPECT_EQ(GetWindowLongPtrW(child, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(top));
    EXPECT_EQ(GetDlgCtrlID(child), 7);
    EXPECT_EQ(GetWindow(top, GW_CHILD), child);

    // Creation traffic is dropped here, so the comparison below covers the destruction of all
    // three windows and nothing else.
    g_log.clear();
    ASSERT_TRUE(DestroyWindow(top));
    // WM_DESTROY parents first, WM_NCDESTROY children first; children that
    // go with their parent send it no WM_PARENTNOTIFY.
    const std::vector<Seen> expected = {{top, WM_DESTROY},         {child, WM_DESTROY},
                                        {grandchild, WM_DESTROY},  {grandchild, WM_NCDESTROY},
                                        {child, WM_NCDESTROY},     {top, WM_NCDESTROY}};
    EXPECT_EQ(g_log, expected);
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(grandchild));
    // A dead handle is never handed out again.
    HWND next = Make();
    EXPECT_NE(next, top);
    EXPECT_NE(next, child);
    EXPECT_NE(next, grandchild);
    DestroyWindow(next);
    // Messages to a dead window go nowhere.
    g_log.clear();
    EXPECT_EQ(SendMessageW(top, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(PostMessageW(top, WM_USER, 0, 0));
    EXPECT_TRUE(g_log.empty());
}

TEST_F(WindowTest, RefusedAndFailedCreationsLeaveNothing)
{
    UiTest::CountingBackend backend;
    // Declared after the backend it points to, so it is destroyed first.
    UiTest::BackendScope scope(&backend);
    HWND top = Make();
    // The top window was created under this backend and must survive the three failures below; its
    // own creation messages are dropped.
    g_log.clear();

    g_refuseCreation = true; // the hook says no: no message at all
    EXPECT_EQ(Make(top, 0, 1), nullptr);
    EXPECT_TRUE(g_log.empty());
    g_refuseCreation = false;

    g_createResult = -1; // WM_CREATE fails: the window is destroyed in order
    EXPECT_EQ(Make(top, 0, 2), nullptr);
    // The size check must be fatal, because the next line indexes the second entry from the end.
    ASSERT_GE(g_log.size(), 2u);
    EXPECT_EQ(g_log[g_log.size() - 2].msg, static_cast<UINT>(WM_DESTROY));
    EXPECT_EQ(g_log.back().msg, static_cast<UINT>(WM_NCDESTROY));
    g_createResult = 0;

    backend.refuse = true; // no peer: no window
    EXPECT_EQ(Make(top, 0, 3), nullptr);
    backend.refuse = false;

    // None of the three failed children may stay linked to the parent, and the one live peer left
    // is the top window's own.
    EXPECT_EQ(GetWindow(top, GW_CHILD), nullptr);
    EXPECT_EQ(backend.live.size(), 1u);
    DestroyWindow(top);
    EXPECT_TRUE(backend.live.empty());
}

// A second subclass layer on top of CALLBACK_Log. It logs each message with 0x7000 added, so one
// message passing through both layers gives two distinguishable entries. Whatever it does not
// consume goes to the procedure stored at offset 8 of the window's extra bytes.
LRESULT Outer(HWND h, UINT m, WPARAM w, LPARAM l)
{
    g_log.push_back({h, 0x7000 + m});
    if (m == WM_USER + 1)
        return 42; // consumed: nothing further down sees it
    return CallWindowProcW(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(h, 8)), h, m, w, l);
}

TEST_F(WindowTest, SubclassChainAndWindowLongs)
{
    HWND h = Make();
    auto prev = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Outer));
    EXPECT_EQ(prev, reinterpret_cast<LONG_PTR>(&CALLBACK_Log));
    // Outer reads this slot for each message it forwards, so it has to be filled before the first
    // message is sent to the window.
    SetWindowLongPtrW(h, 8, prev); // the extra bytes carry the next procedure
    g_log.clear();
    EXPECT_EQ(SendMessageW(h, WM_USER + 1, 0, 0), 42);
    EXPECT_EQ(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"новый")), TRUE);
    // WM_USER + 1 appears once because Outer answers it; WM_SETTEXT appears twice because it
    // travels on to CALLBACK_Log.
    const std::vector<Seen> expected = {{h, 0x7000 + WM_USER + 1}, {h, 0x7000 + WM_SETTEXT}, {h, WM_SETTEXT}};
    EXPECT_EQ(g_log, expected);
    WCHAR text[8];
    // A size of 3 leaves room for two characters and the terminator, while the stored text keeps
    // its full length of 5.
    EXPECT_EQ(GetWindowTextW(h, text, 3), 2); // cut to the buffer
    EXPECT_EQ(std::u16string(text), u"но");
    EXPECT_EQ(GetWindowTextLengthW(h), 5);

    // Longs: user data, extra bytes within bounds only, style changes announced.
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 99), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 99);
    // Cleared so that the error code read below must come from these lookups. With an eight-byte
    // LONG_PTR, offset 9 would end at 17, past the 16 extra bytes; offset 16 starts beyond them,
    // and -100 is no known index.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(h, 9), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, 16), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, -100), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    // The four-byte variant has its own bound: 13 + 4 = 17 is again one past the end.
    EXPECT_EQ(GetWindowLongW(h, 13), 0);
    // A null procedure is refused, and the following line checks that Outer is still in place.
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_WNDPROC, 0), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Outer));
    g_log.clear();
    SetWindowLongPtrW(h, GWL_STYLE, WS_CAPTION);
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE), static_cast<LONG_PTR>(WS_CAPTION));
    EXPECT_EQ(MessagesOf(h), (std::vector<UINT>{0x7000 + WM_STYLECHANGING, WM_STYLECHANGING,
                                                0x7000 + WM_STYLECHANGED, WM_STYLECHANGED}));
    DestroyWindow(h);
}

TEST_F(WindowTest, OwnedWindowsGoBeforeTheirOwnerAndShowEnableMoveNotify)
{
    HWND owner = Make();
    HWND owned = Make(owner, WS_POPUP);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    EXPECT_EQ(GetParent(owned), owner); // a popup's parent is its owner

    // The calls below map to the expected list in this way: showing gives WM_SHOWWINDOW and
    // WM_GETMINMAXINFO, the two EnableWindow calls give one WM_ENABLE each, the first move gives
    // WM_GETMINMAXINFO, WM_MOVE and WM_SIZE, and the repeated move gives only the last
    // WM_GETMINMAXINFO.
    g_log.clear();
    EXPECT_FALSE(ShowWindow(owner, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(owner));
    // EnableWindow returns whether the window was disabled before the call, hence false here and
    // true when it is enabled again.
    EXPECT_FALSE(EnableWindow(owner, FALSE));
    EXPECT_FALSE(IsWindowEnabled(owner));
    EXPECT_TRUE(EnableWindow(owner, TRUE));
    EXPECT_TRUE(MoveWindow(owner, 5, 6, 70, 80, FALSE));
    EXPECT_TRUE(MoveWindow(owner, 5, 6, 70, 80, FALSE)); // no change, no message
    // A top-level window is asked for its tracking limits when it shows and
    // whenever it is sized.
    EXPECT_EQ(MessagesOf(owner), (std::vector<UINT>{WM_SHOWWINDOW, WM_GETMINMAXINFO, WM_ENABLE, WM_ENABLE,
                                                    WM_GETMINMAXINFO, WM_MOVE, WM_SIZE, WM_GETMINMAXINFO}));
    RECT r;
    GetClientRect(owner, &r);
    EXPECT_EQ(r.right, 70);
    EXPECT_EQ(r.bottom, 80);

    g_log.clear();
    DestroyWindow(owner);
    ASSERT_FALSE(g_log.empty());
    // Only the two ends of the log are pinned: the owned window starts going first and the owner
    // finishes last.
    EXPECT_EQ(g_log.front(), (Seen{owned, WM_DESTROY}));
    EXPECT_EQ(g_log.back(), (Seen{owner, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(owned));
}

// Answers WM_GETMINMAXINFO with a minimum of 200 x 100 and a maximum width of 500.
LRESULT LimitedProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_GETMINMAXINFO) {
        auto* info = reinterpret_cast<MINMAXINFO*>(l);
        info->ptMinTrackSize = POINT{200, 100};
        // Only x is set, so the maximum height stays as the sender of the message filled it in.
        info->ptMaxTrackSize.x = 500;
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

// Records each report of size limits, so the test can check which window reported, how often and
// with what values.
struct LimitsBackend : UiTest::CountingBackend {
    std::vector<std::pair<HWND, std::pair<SIZE, SIZE>>> limits;
    void SetPeerSizeLimits(HWND h, const SIZE& minimum, const SIZE& maximum) override
    {
        limits.push_back({h, {minimum, maximum}});
    }
};

TEST_F(WindowTest, TopLevelWindowsStayWithinTheirTrackingLimits)
{
    LimitsBackend backend;
    UiTest::BackendScope scope(&backend);
    // Both windows are created with the plain class procedure and get LimitedProc afterwards, so
    // their initial 30 x 40 is not subject to these limits.
    HWND top = Make();
    HWND child = Make(top, WS_CHILD);
    ASSERT_NE(child, nullptr);
    for (HWND h : {top, child})
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LimitedProc));

    struct Case {
        HWND hwnd;
        int width, height;
        LONG wantWidth, wantHeight;
    };
    const Case cases[] = {
        {top, 50, 40, 200, 100},    // below the minimum in both directions
        {top, 900, 300, 500, 300},  // only the width has a maximum
        {top, 320, 180, 320, 180},  // inside: as asked
        {top, 199, 101, 200, 101},  // one short of the minimum width
        {child, 50, 40, 50, 40},    // a child window has no limits
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(MoveWindow(c.hwnd, 3, 4, c.width, c.height, FALSE));
        RECT r;
        GetClientRect(c.hwnd, &r);
        EXPECT_EQ(r.right, c.wantWidth) << c.width << " x " << c.height;
        EXPECT_EQ(r.bottom, c.wantHeight) << c.width << " x " << c.height;
    }

    // The toolkit learns them when the top-level window shows, not a child.
    ShowWindow(child, SW_SHOW);
    EXPECT_TRUE(backend.limits.empty());
    ShowWindow(top, SW_SHOW);
    // Fatal, since the lines below read the first entry.
    ASSERT_EQ(backend.limits.size(), 1u);
    EXPECT_EQ(backend.limits[0].first, top);
    const auto [minimum, maximum] = backend.limits[0].second;
    EXPECT_EQ(minimum.cx, 200);
    EXPECT_EQ(minimum.cy, 100);
    EXPECT_EQ(maximum.cx, 500);
    EXPECT_EQ(maximum.cy, 0x7FFF);
    DestroyWindow(top);
}

TEST_F(WindowTest, FocusMovesWithMessagesAndLeavesWithTheWindow)
{
    HWND top = Make();
    HWND a = Make(top, 0, 1);
    HWND b = Make(top, 0, 2);
    g_log.clear();
    // SetFocus returns the window that had the focus before: none at first, then a.
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    const std::vector<Seen> expected = {{a, WM_SETFOCUS}, {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}};
    EXPECT_EQ(g_log, expected);
    // Destroying the focused window leaves the thread with no focus; it does not pass to the
    // parent or the sibling.
    DestroyWindow(b);
    EXPECT_EQ(GetFocus(), nullptr);
    // Another thread's window cannot take this thread's focus.
    HWND other = nullptr;
    // The join makes sure that the handle is written before it is used below.
    std::thread([&] {
        other = CreateWindowExW(0, u"TestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    }).join();
    EXPECT_EQ(SetFocus(other), nullptr);
    DestroyWindow(top);
}

} // namespace
