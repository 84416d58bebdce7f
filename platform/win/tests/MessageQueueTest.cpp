#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/MessageQueue.h"

namespace {

// A thread with a queue that signals `ready` once it has one and then runs body.
template <class F>
std::thread QueueThread(DWORD& id, HANDLE ready, F body)
{
    return std::thread([&id, ready, body] {
        Win::EnsureMessageQueue();
        id = GetCurrentThreadId();
        SetEvent(ready);
        body();
    });
}

TEST(MessageQueue, PostPeekGetAndQuitOrder)
{
    MSG m{};
    // No queue yet on a fresh thread: posting to it fails.
    DWORD otherId = 0;
    std::thread([&] { otherId = GetCurrentThreadId(); }).join();
    EXPECT_FALSE(PostThreadMessageW(otherId, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    const DWORD self = GetCurrentThreadId();
    PostQuitMessage(7);
    ASSERT_TRUE(PostThreadMessageW(self, WM_APP + 1, 11, 12));
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER, 21, 22));

    // A range filter skips earlier messages; NOREMOVE leaves them in place.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER);
    EXPECT_EQ(m.wParam, 21u);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_REMOVE));
    // Posted messages come before the quit request, in order.
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_APP + 1);
    EXPECT_EQ(m.lParam, 12);
    EXPECT_EQ(m.hwnd, nullptr);
    // WM_QUIT is returned whatever the filter, stays until removed.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
}

TEST(MessageQueue, GetMessageBlocksUntilAnotherThreadPosts)
{
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    UINT got = 0;
    BOOL quitResult = -2;
    std::thread t = QueueThread(id, ready, [&] {
        MSG m;
        // A message outside the filter does not wake GetMessage for good.
        while (GetMessageW(&m, nullptr, WM_APP, WM_APP) > 0)
            got = m.message;
        quitResult = GetMessageW(&m, nullptr, 0, 0);
    });
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(id, WM_APP, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 0, 0)); // a posted WM_QUIT is an ordinary message here
    t.join();
    EXPECT_EQ(got, WM_APP);
    EXPECT_EQ(quitResult, TRUE); // the WM_USER message left behind
    CloseHandle(ready);
}

TEST(MessageQueue, MsgWaitSeesObjectsNewInputAndSentWork)
{
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE); // make the queue
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    SetEvent(ev);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);

    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_SENDMESSAGE), WAIT_TIMEOUT);
    // Once the queue was looked at, the message is no longer new input...
    EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE) == FALSE);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    // ...unless the caller asks for any queued input.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
    EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));

    // Work from another thread wakes a waiter and runs inside its queue look,
    // without being returned as a message.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    std::atomic<int> ran{0};
    DWORD waitResult = 0;
    BOOL peeked = TRUE;
    std::thread t = QueueThread(id, ready, [&] {
        waitResult = MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT);
        MSG local;
        peeked = PeekMessageW(&local, nullptr, 0, 0, PM_REMOVE);
    });
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(Win::SendWorkToThread(id, [&] { ran = GetCurrentThreadId() == id ? 1 : -1; }, nullptr));
    t.join();
    EXPECT_EQ(waitResult, WAIT_OBJECT_0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(peeked);

    EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, &ev, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    CloseHandle(ev);
    CloseHandle(ready);
}

TEST(MessageQueue, WorkLeftInAnEndedThreadIsCancelled)
{
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    std::thread t = QueueThread(id, ready, [&] { WaitForSingleObject(go, 5000); });
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    std::atomic<int> ran{0}, cancelled{0};
    ASSERT_TRUE(Win::SendWorkToThread(id, [&] { ++ran; }, [&] { ++cancelled; }));
    SetEvent(go);
    t.join();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_FALSE(Win::SendWorkToThread(id, [] {}, nullptr));
    CloseHandle(ready);
    CloseHandle(go);
}

} // namespace
