/*
 * Exercises events, mutexes, threads, waits, the last-error value, clocks and system information
 * through the Win32 calls of Kernel.h. Handle closes what a test creates, and OnThread runs a
 * callable on a new thread and returns its result as the exit code, so behaviour seen from another
 * thread can be checked here. States are probed with zero-timeout waits, and a successful probe
 * itself resets an auto-reset event or takes a mutex, so the order of the waits in a test matters.
 * Work across threads is ordered by events and joins, not by delays.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/FaultInjection.h"
#include "platform/win/Kernel.h"

namespace {

// Owns one handle and closes it at the end of the scope unless it is null. The conversion to
// HANDLE lends the value without giving up ownership.
struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE v) : h(v) {}
    // Clearing the source keeps a growing vector, as in ArgumentLimits, from closing the same
    // handle twice.
    Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (h)
            CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

// The second argument of CreateEventW is the manual-reset flag, the one difference between these
// two helpers.
HANDLE AutoEvent(bool initial = false) { return CreateEventW(nullptr, FALSE, initial, nullptr); }
HANDLE ManualEvent(bool initial = false) { return CreateEventW(nullptr, TRUE, initial, nullptr); }

// Runs f on a thread of our own and waits for it.
template <class F>
DWORD OnThread(F f)
{
    // The new thread works on this box in the caller's frame, so the function must not return
    // before the infinite wait below has seen the thread end.
    struct Box {
        F f;
        static DWORD Start(LPVOID p) { return static_cast<Box*>(p)->f(); }
    } box{f};
    Handle t(CreateThread(nullptr, 0, &Box::Start, &box, 0, nullptr));
    EXPECT_NE(t.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    return code;
}

TEST(KernelEvents, ManualAndAutoResetSemantics)
{
    Handle manual(ManualEvent(true)), automatic(AutoEvent(true)), off(AutoEvent(false));
    // A manual event stays set for every waiter until it is reset.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    // An auto-reset event satisfies exactly one wait.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    // The short timeout makes this wait block and then give up, unlike the zero-timeout probes.
    EXPECT_EQ(WaitForSingleObject(off, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(off));
    EXPECT_TRUE(SetEvent(off)); // setting twice still releases one wait
    EXPECT_EQ(WaitForSingleObject(off, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(off, 0), WAIT_TIMEOUT);
}

TEST(KernelEvents, SetOnAnotherThreadWakesTheWaiter)
{
    Handle go(AutoEvent()), back(AutoEvent());
    std::thread other([&] {
        EXPECT_EQ(WaitForSingleObject(go, INFINITE), WAIT_OBJECT_0);
        SetEvent(back);
    });
    // It does not matter whether the other thread is waiting yet: an auto-reset event stays set
    // until a wait takes it.
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(back, INFINITE), WAIT_OBJECT_0);
    other.join();
}

TEST(KernelEvents, NamedObjectsAreSharedWithinTheProcess)
{
    Handle a(CreateEventW(nullptr, TRUE, FALSE, u"tessaro-test-event"));
    ASSERT_NE(a.h, nullptr);
    // A successful create has to clear the last error, because that value is how a caller tells a
    // new object from an existing one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    Handle b(CreateEventW(nullptr, TRUE, FALSE, u"tessaro-test-event"));
    ASSERT_NE(b.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Two distinct handles refer to one object, so setting it through a must be visible through b.
    EXPECT_NE(a.h, b.h);
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    // The name belongs to an event: a mutex cannot take it.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"tessaro-test-event"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelHandles, InvalidAndClosedHandlesFail)
{
    // A raw HANDLE, since the test closes it itself and Handle would close it again.
    HANDLE e = AutoEvent();
    ASSERT_TRUE(CloseHandle(e));
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(nullptr));
    // The value refers to no object, so the call must recognise it as unknown without reading
    // through it.
    EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(uintptr_t{0x12345})));
    Handle m(CreateMutexW(nullptr, FALSE, nullptr));
    EXPECT_FALSE(SetEvent(m)); // not an event
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelWaits, WaitAnyReturnsTheLowestSignalledIndex)
{
    Handle a(AutoEvent()), b(AutoEvent(true)), c(ManualEvent(true));
    const HANDLE hs[] = {a, b, c};
    // b and c are both set; index 1 wins and b is reset, which leaves c for the second call.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT); // consumed by the first wait only
}

TEST(KernelWaits, WaitAllTakesEverythingAtOnceOrNothing)
{
    Handle a(AutoEvent(true)), b(AutoEvent(false)), c(ManualEvent(true));
    const HANDLE hs[] = {a, b, c};
    // Not all set: nothing is consumed.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_TIMEOUT);
    // Repeated with a real timeout to cover the path that blocks before giving up.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 5), WAIT_TIMEOUT);
    // Succeeds because neither failed wait reset a. It consumes the signal itself, so a is set
    // again below.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_OBJECT_0);
    // Auto-reset events were reset exactly once, the manual one stays set.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
}

TEST(KernelWaits, WaitAllDoesNotStealFromACompetingWaiter)
{
    // Events set one at a time while another thread grabs `a` alone: an
    // all-wait must never hold `a` while waiting for `b`.
    constexpr int kRounds = 200;
    // took tells the main thread that single has consumed a, and done that the all-wait has
    // finished.
    Handle a(AutoEvent()), b(AutoEvent()), took(AutoEvent()), done(AutoEvent());
    std::atomic<int> singles{0};
    std::thread single([&] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(WaitForSingleObject(a, INFINITE), WAIT_OBJECT_0);
            ++singles;
            SetEvent(took);
        }
    });
    std::thread both([&] {
        const HANDLE hs[] = {a, b};
        EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, INFINITE), WAIT_OBJECT_0);
        SetEvent(done);
    });
    for (int i = 0; i < kRounds; ++i) {
        // Two sets with no wait in between would merge into one signal and leave single short of
        // its 200 rounds, so the loop waits for took before setting a again.
        SetEvent(a);
        // A bound only so that a stolen event fails instead of hanging.
        ASSERT_EQ(WaitForSingleObject(took, 20000), WAIT_OBJECT_0);
    }
    single.join();
    EXPECT_EQ(singles.load(), kRounds);
    // By now single has been joined, so nobody else competes for a, and setting both events must
    // complete the all-wait.
    SetEvent(b);
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    both.join();
    // The all-wait reset b as well as a.
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
}

TEST(KernelWaits, ArgumentLimits)
{
    std::vector<Handle> events;
    std::vector<HANDLE> hs;
    // One more than the 64 handles a single wait accepts; they are manual and set, so a valid call
    // succeeds at once.
    for (int i = 0; i < 65; ++i) {
        events.emplace_back(ManualEvent(true));
        hs.push_back(events.back());
    }
    EXPECT_EQ(WaitForMultipleObjects(64, hs.data(), TRUE, 0), WAIT_OBJECT_0);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(65, hs.data(), TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(0, hs.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Duplicates are an error just for a wait on all handles; the same array is accepted for a
    // wait on any.
    const HANDLE twice[] = {hs[0], hs[0]};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    // The first handle is already set, yet the call fails, so a bad handle later in the array is
    // noticed before a result is returned.
    const HANDLE bad[] = {hs[0], nullptr};
    EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelMutexes, RecursiveOwnershipAndRelease)
{
    // Created as owned, which counts as the first acquisition; the wait below makes it two, so two
    // releases succeed and the third fails.
    Handle m(CreateMutexW(nullptr, TRUE, nullptr));
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // owner again: count 2
    EXPECT_EQ(OnThread([&]() -> DWORD {
                  const DWORD r = WaitForSingleObject(m, 0);
                  const BOOL released = ReleaseMutex(m);
                  // The error is read inside the thread that caused it because last-error values
                  // are per thread.
                  return r == WAIT_TIMEOUT && !released && GetLastError() == ERROR_NOT_OWNER;
              }),
              1u);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    // After the matching releases another thread can take the mutex; it releases it again so that
    // it does not end as the owner.
    EXPECT_EQ(OnThread([&]() -> DWORD {
                  const DWORD r = WaitForSingleObject(m, 0);
                  return r == WAIT_OBJECT_0 && ReleaseMutex(m);
              }),
              1u);
}

TEST(KernelMutexes, OwnerThatEndsAbandonsTheMutex)
{
    Handle m(CreateMutexW(nullptr, FALSE, nullptr));
    // The thread returns its wait result and ends while still owning m.
    EXPECT_EQ(OnThread([&]() -> DWORD { return WaitForSingleObject(m, 0); }), WAIT_OBJECT_0);
    Handle other(AutoEvent());
    const HANDLE hs[] = {other, m};
    // The index is added to WAIT_ABANDONED_0 just as it is to WAIT_OBJECT_0; m sits at index 1.
    EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_ABANDONED_0 + 1);
    // The abandonment is reported once; the mutex is now ours.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // Two releases, because the wait that reported the abandonment granted ownership too and the
    // next one added to the count.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    // A thread not created here (std::thread) abandons its mutexes too.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
}

// Start routine and argument in one. ran shows whether the body was entered, and release, when
// set, holds the thread until that event fires. The object must outlive the thread, which uses it
// by address.
struct Flag {
    std::atomic<int> ran{0};
    HANDLE release = nullptr;
    static DWORD Start(LPVOID p)
    {
        auto* f = static_cast<Flag*>(p);
        f->ran = 1;
        if (f->release)
            WaitForSingleObject(f->release, INFINITE);
        // A recognisable exit code for the tests to look for.
        return 42;
    }
};

TEST(KernelThreads, SuspendedStartExitCodeAndIdentifier)
{
    Flag flag;
    DWORD id = 0;
    Handle t(CreateThread(nullptr, 0, &Flag::Start, &flag, CREATE_SUSPENDED, &id));
    ASSERT_NE(t.h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    // A thread that has not started yet reports the same code as a running one.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    // Shows that the suspended thread has not entered Start.
    EXPECT_EQ(flag.ran.load(), 0);
    // ResumeThread returns the suspend count from before the call: 1 for a thread created
    // suspended, 0 later on.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(flag.ran.load(), 1);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(t), 0u); // an ended thread stays waitable and queryable until closed
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
}

TEST(KernelThreads, ClosingTheHandleOfARunningThreadLeavesItRunning)
{
    Handle release(AutoEvent()), finished(AutoEvent());
    struct Ctx {
        HANDLE release, finished;
        static DWORD Start(LPVOID p)
        {
            auto* c = static_cast<Ctx*>(p);
            WaitForSingleObject(c->release, INFINITE);
            // Nothing may use c after this, since the test can return and destroy ctx as soon as
            // it wakes.
            SetEvent(c->finished);
            return 0;
        }
    } ctx{release, finished};
    HANDLE t = CreateThread(nullptr, 0, &Ctx::Start, &ctx, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(CloseHandle(t));
    // Set after the handle is closed, so the thread is still blocked or starting at the moment of
    // closing.
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(finished, INFINITE), WAIT_OBJECT_0);
}

TEST(KernelThreads, BeginThreadExStackSizeAndIdentifier)
{
    struct Ctx {
        size_t stack = 0;
        DWORD id = 0;
        static unsigned Start(void* p)
        {
            auto* c = static_cast<Ctx*>(p);
            pthread_attr_t attr;
            // Asks for the stack the thread really runs on. If this fails, stack stays 0 and the
            // lower bound below reports it.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &c->stack);
                pthread_attr_destroy(&attr);
            }
            c->id = GetCurrentThreadId();
            return 7;
        }
    } ctx;
    unsigned id = 0;
    // Returns an integer and signals failure with 0, hence the cast before Handle takes over.
    const uintptr_t h = _beginthreadex(nullptr, 65536, &Ctx::Start, &ctx, 0, &id);
    ASSERT_NE(h, 0u);
    Handle t(reinterpret_cast<HANDLE>(h));
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ctx.id, id);
    // A lower bound, because the size may be rounded up from the 65536 requested.
    EXPECT_GE(ctx.stack, 65536u);
    EXPECT_LT(ctx.stack, size_t{4} << 20); // a small stack, not the platform default
}

TEST(KernelThreads, PriorityIsRecordedPerThread)
{
    Flag flag;
    Handle release(AutoEvent());
    flag.release = release;
    // Suspended and then gated by release, so the thread is alive throughout the priority checks.
    Handle t(CreateThread(nullptr, 0, &Flag::Start, &flag, CREATE_SUSPENDED, nullptr));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_BELOW_NORMAL);
    // 3 is not one of the defined priority levels, so it must be refused.
    EXPECT_FALSE(SetThreadPriority(t, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    // Raises the priority from within the new thread; the check after it shows that this thread's
    // own is unchanged.
    EXPECT_EQ(OnThread([]() -> DWORD {
                  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
                  return static_cast<DWORD>(GetThreadPriority(GetCurrentThread()));
              }),
              static_cast<DWORD>(THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
    ResumeThread(t);
    SetEvent(release);
    // flag lives in this frame, so the thread must be finished before the test returns.
    WaitForSingleObject(t, INFINITE);
}

TEST(KernelThreads, CreationFailureIsReported)
{
    Flag flag;
    // Armed before each of the two creation calls, so both entry points meet the injected failure.
    Win::FaultInjection::FailAfter(Win::FaultInjection::Site::CreateThread, 0);
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, &Flag::Start, &flag, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    Win::FaultInjection::FailAfter(Win::FaultInjection::Site::CreateThread, 0);
    errno = 0;
    // The same failure is reported differently here: 0 and errno instead of null and the last
    // error.
    EXPECT_EQ(_beginthreadex(nullptr, 0, [](void*) -> unsigned { return 0; }, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(errno, EAGAIN);
    // A missing start routine is an argument error, distinct from the memory error above.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Neither the injected failure nor the refused call may have run Start.
    EXPECT_EQ(flag.ran.load(), 0);
}

TEST(KernelThreads, LastErrorAndIdentifiersArePerThread)
{
    SetLastError(1234);
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(mine, GetCurrentThreadId());
    EXPECT_EQ(OnThread([mine]() -> DWORD {
                  // A new thread begins with a last error of 0, whatever its creator had set.
                  const bool fresh = GetLastError() == 0;
                  SetLastError(99);
                  return fresh && GetCurrentThreadId() != mine && GetCurrentThreadId() != 0;
              }),
              1u);
    // The other thread's 99 does not show here, and the successful calls inside OnThread have left
    // the 1234 alone.
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(KernelTime, TickCountsAndSleep)
{
    const ULONGLONG a = GetTickCount64();
    // Taken between two 64-bit readings, so its value must lie between their low halves.
    const DWORD b = GetTickCount();
    const ULONGLONG c = GetTickCount64();
    EXPECT_LE(a, c);
    // The 32-bit count wraps after about 49.7 days; if that falls between a and c, the bounds
    // would be reversed.
    if (static_cast<DWORD>(a) <= static_cast<DWORD>(c)) { // no 32-bit wrap in between
        EXPECT_GE(b, static_cast<DWORD>(a));
        EXPECT_LE(b, static_cast<DWORD>(c));
    }
    Sleep(15);
    // c was read before the sleep, so the difference covers at least the full 15 ms.
    EXPECT_GE(GetTickCount64() - c, 15u);
    Sleep(0);
}

TEST(KernelSystem, ProcessorCountFollowsTheAffinityMask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask of allowed processors, which may be fewer than the machine has, is the reference
    // for the count.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int allowed = CPU_COUNT(&set);
    EXPECT_EQ(Win::ProcessorCount(), allowed);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // The active mask has 64 bits, so SYSTEM_INFO stops at 64 processors while ProcessorCount does
    // not.
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(allowed > 64 ? 64 : allowed));
    // One mask bit is expected per reported processor.
    EXPECT_EQ(__builtin_popcountll(info.dwActiveProcessorMask), static_cast<int>(info.dwNumberOfProcessors));
    EXPECT_GE(info.dwPageSize, 4096u);
}

} // namespace
