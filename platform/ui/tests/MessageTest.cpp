/*
 * Tests message delivery between and within threads, the life of timers, the order in which a
 * queue hands out its messages, and the rounding of MulDiv. ProcA and ProcB are the window
 * procedures: they answer fixed numbers or note what arrives in the globals, which the tests then
 * compare. The cross-thread test runs a second message loop in its own thread, while the timer
 * tests pump the queue of the test thread by hand.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/ui/User.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

// Set before the second thread starts, since ProcB reads it on that thread.
HWND g_callerWindow = nullptr;
// The identifiers of the WM_TIMER messages that ProcA received, in order of arrival.
std::vector<UINT_PTR> g_timerIds;
int g_timerProcCalls = 0;

LRESULT ProcA(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_USER + 1)
        return 10;
    if (m == WM_TIMER)
        g_timerIds.push_back(w);
    return DefWindowProcW(h, m, w, l);
}

LRESULT ProcB(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_USER)
        return SendMessageW(g_callerWindow, WM_USER + 1, 0, 0) + 1; // back into the waiting sender
    // The quit goes to the thread that destroys the window, and so ends that thread's loop with
    // code 3.
    if (m == WM_DESTROY)
        PostQuitMessage(3);
    return DefWindowProcW(h, m, w, l);
}

// Several tests share a class name within one process, so a name already known is left as it is.
void Register(const char16_t* name, WNDPROC proc)
{
    WNDCLASSW wc{0, proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, name};
    WNDCLASSEXW existing;
    if (!GetClassInfoExW(nullptr, name, &existing)) {
        ASSERT_NE(RegisterClassW(&wc), 0);
    }
}

TEST(Messages, CrossThreadSendWaitsAndServesCallsBack)
{
    Register(u"ProcA", &ProcA);
    Register(u"ProcB", &ProcB);
    g_callerWindow = CreateWindowExW(0, u"ProcA", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(g_callerWindow, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND other = nullptr;
    int exitCode = -1;
    // The window is created inside the thread because a window belongs to its creating thread,
    // whose loop must serve it.
    std::thread t([&] {
        other = CreateWindowExW(0, u"ProcB", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        SetEvent(ready);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0)
            DispatchMessageW(&m);
        // The loop ends with WM_QUIT in m, whose wParam is the exit code.
        exitCode = static_cast<int>(m.wParam);
    });
    // Makes sure that `other` has been written before it is read here.
    WaitForSingleObject(ready, INFINITE);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(other, nullptr), GetWindowThreadProcessId(other, nullptr));
    EXPECT_NE(GetWindowThreadProcessId(other, nullptr), GetCurrentThreadId());
    // This thread waits while ProcB sends WM_USER + 1 back to it. ProcA answers 10 from within the
    // wait, and ProcB returns 10 + 1 = 11. A wait that served no incoming sends would leave both
    // threads stuck.
    EXPECT_EQ(SendMessageW(other, WM_USER, 0, 0), 11);
    // Another thread's window is destroyed by its own thread only.
    EXPECT_FALSE(DestroyWindow(other));
    // Default handling of WM_CLOSE destroys the window on its own thread, which leads to
    // WM_DESTROY, the quit and exit code 3.
    EXPECT_TRUE(PostMessageW(other, WM_CLOSE, 0, 0));
    t.join();
    EXPECT_EQ(exitCode, 3);
    EXPECT_FALSE(IsWindow(other));
    DestroyWindow(g_callerWindow);
    CloseHandle(ready);
}

void CALLBACK_Timer(HWND, UINT, UINT_PTR, DWORD) { ++g_timerProcCalls; }

TEST(Messages, TimersPostCoalescedMessagesAndKilledOnesAreDropped)
{
    Register(u"ProcA", &ProcA);
    HWND h = CreateWindowExW(0, u"ProcA", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    g_timerIds.clear();
    // The 1 means success and is not the identifier; the timer 5 set below answers 1 too.
    ASSERT_EQ(SetTimer(h, 0, 10, nullptr), 1u); // identifier 0 is a valid window timer
    MSG m;
    // Takes the tick out of the queue without dispatching it; other messages on the way are
    // discarded.
    while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER) {
    }
    EXPECT_EQ(m.hwnd, h);
    DispatchMessageW(&m);
    EXPECT_EQ(g_timerIds, std::vector<UINT_PTR>{0});

    // Wait for the next one, kill the timer, then dispatch it: dropped.
    while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER) {
    }
    ASSERT_TRUE(KillTimer(h, 0));
    EXPECT_FALSE(KillTimer(h, 0));
    DispatchMessageW(&m);
    // Still one entry: the tick was fetched before the kill, yet dispatching it no longer reached
    // ProcA.
    EXPECT_EQ(g_timerIds.size(), 1u);

    // A posted WM_TIMER cannot name a procedure to call.
    ASSERT_EQ(SetTimer(h, 5, USER_TIMER_MAXIMUM, nullptr), 1u);
    // The longest period keeps timer 5 from ticking by itself, so the message read next is this
    // posted one.
    PostMessageW(h, WM_TIMER, 5, reinterpret_cast<LPARAM>(&CALLBACK_Timer));
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    DispatchMessageW(&m);
    EXPECT_EQ(g_timerProcCalls, 0);
    // ProcA got the message as a plain WM_TIMER; only the procedure address in it was ignored.
    EXPECT_EQ(g_timerIds, (std::vector<UINT_PTR>{0, 5}));

    // A thread timer gets its own identifier and runs its procedure.
    const UINT_PTR id = SetTimer(nullptr, 0, 10, &CALLBACK_Timer);
    // Without a window the identifier passed in does not count; the returned one names the timer
    // in wParam and in KillTimer.
    ASSERT_NE(id, 0u);
    while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER) {
    }
    EXPECT_EQ(m.wParam, id);
    DispatchMessageW(&m);
    EXPECT_EQ(g_timerProcCalls, 1);
    EXPECT_TRUE(KillTimer(nullptr, id));

    // Destroying the window ends its timers.
    DestroyWindow(h);
    // Timer 5 was never killed by hand, so it must have ended with the window.
    EXPECT_FALSE(KillTimer(h, 5));
    UiTest::DrainQueue();
}

TEST(Messages, TimerTicksComeAfterThePostedMessagesAndTheQuit)
{
    Register(u"ProcA", &ProcA);
    HWND h = CreateWindowExW(0, u"ProcA", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    UiTest::DrainQueue();
    // A tick queued first, then two messages and the quit: the loop that was
    // told to end sees no tick before it ends.
    ASSERT_TRUE(PostMessageW(h, WM_TIMER, 7, 0));
    ASSERT_TRUE(PostMessageW(h, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessageW(h, WM_USER + 2, 0, 0));
    PostQuitMessage(9);
    MSG m;
    ASSERT_GT(GetMessageW(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
    ASSERT_GT(GetMessageW(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, UINT(WM_USER + 2));
    // 0 is the answer for WM_QUIT, given although the tick is still waiting.
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, WPARAM(9));
    // The tick is still there for the next loop, and a filter finds it.
    ASSERT_TRUE(PostMessageW(h, WM_USER + 3, 0, 0));
    // The filter reaches the tick past the newer WM_USER + 3, which stays queued for the next
    // read.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_EQ(m.wParam, WPARAM(7));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 3));
    DestroyWindow(h);
    UiTest::DrainQueue();
}

TEST(Messages, MulDivRoundsLikeKernel32)
{
    // 960 / 72 is 13.33 and gives 13; halves go away from zero, so 1.5 gives 2 and -1.5 gives -2.
    EXPECT_EQ(MulDiv(10, 96, 72), 13);
    EXPECT_EQ(MulDiv(3, 1, 2), 2);
    EXPECT_EQ(MulDiv(-3, 1, 2), -2);
    // A zero divisor and a result too large for 32 bits both answer -1.
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    EXPECT_EQ(MulDiv(INT32_MAX, 2, 1), -1);
}

} // namespace
