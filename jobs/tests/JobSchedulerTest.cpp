#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "jobs/JobScheduler.h"
#include "base/Exceptions.h"
#include "platform/win/Kernel.h"
#include "platform/win/MessageQueue.h"

namespace {

// A scheduler with a few job events and its server loop running on a thread
// of its own, as in the server.
class JobSchedulerTest : public ::testing::Test {
protected:
    JobSchedulerTest()
    {
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        settled_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        loop_ = std::thread([this] {
            Win::EnsureMessageQueue();
            loopThread_ = GetCurrentThreadId();
            s_.ServerLoop(stop_);
        });
        while (loopThread_ == 0)
            Sleep(0);
    }
    ~JobSchedulerTest() override
    {
        SetEvent(stop_);
        loop_.join();
        for (HANDLE e : events_)
            CloseHandle(e);
        CloseHandle(settled_);
        CloseHandle(stop_);
    }
    HANDLE NewEvent()
    {
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        events_.push_back(e);
        return e;
    }
    static bool Signalled(HANDLE e) { return WaitForSingleObject(e, 0) == WAIT_OBJECT_0; }
    // Returns once the loop has handled every wake-up so far. The loop looks
    // at its events before its queue, so work handed to it runs after a
    // pending wake-up, unless a queue look already under way picks it up:
    // then the work finds the wake event still set, puts it back and the
    // barrier is tried again.
    void Settle()
    {
        for (;;) {
            std::atomic<int> outcome{0};
            ASSERT_TRUE(Win::SendWorkToThread(
                loopThread_,
                [&] {
                    const bool pending = WaitForSingleObject(s_.WakeEvent(), 0) == WAIT_OBJECT_0;
                    if (pending)
                        SetEvent(s_.WakeEvent());
                    outcome = pending ? 2 : 1;
                    SetEvent(settled_);
                },
                [] {}));
            ASSERT_EQ(WaitForSingleObject(settled_, INFINITE), WAIT_OBJECT_0);
            if (outcome == 1)
                return;
        }
    }
    int32_t State(HANDLE e) const { return s_.Query(e).state; }
    // Runs f while holding the scheduler's (recursive) mutex, so that the
    // loop cannot start a job before f has queued all it wants.
    template <class F>
    void Atomically(F&& f)
    {
        ASSERT_EQ(WaitForSingleObject(s_.Mutex(), INFINITE), WAIT_OBJECT_0);
        f();
        ReleaseMutex(s_.Mutex());
    }

    JobScheduler s_;
    HANDLE stop_ = nullptr;
    HANDLE settled_ = nullptr;
    std::atomic<DWORD> loopThread_{0};
    std::thread loop_;
    std::vector<HANDLE> events_;
};

TEST_F(JobSchedulerTest, ServerLoopStartsTheBestWaitingJobTiesGoToTheEarliest)
{
    HANDLE a = NewEvent(), b = NewEvent(), c = NewEvent();
    Atomically([&] {
        s_.Add(a, 4 * 64 + 32);
        s_.Add(b, 4 * 64 + 32);
        s_.Add(c, 5 * 64 + 32);
    });
    EXPECT_TRUE(Signalled(a)) << "Add signals the job's event";
    Settle();
    EXPECT_EQ(State(c), kJobRunning);
    EXPECT_TRUE(Signalled(c));
    EXPECT_EQ(State(a), kJobWaiting);

    // Nothing else starts while one runs.
    SetEvent(s_.WakeEvent());
    Settle();
    EXPECT_EQ(State(a), kJobWaiting);
    EXPECT_EQ(State(b), kJobWaiting);

    s_.Remove(c);
    Settle();
    EXPECT_EQ(State(a), kJobRunning) << "the earlier of two equal priorities";
    EXPECT_EQ(State(b), kJobWaiting);
    EXPECT_EQ(s_.Query(b).position, 1);
}

TEST_F(JobSchedulerTest, PrioritiesOfZeroOrLessNeverRun)
{
    HANDLE zero = NewEvent(), negative = NewEvent();
    s_.Add(zero, 0);
    s_.Add(negative, -32);
    Settle();
    EXPECT_EQ(State(zero), kJobWaiting);
    EXPECT_EQ(State(negative), kJobWaiting);
    // Nor does one pre-empt anything.
    HANDLE low = NewEvent();
    s_.Add(low, 1);
    Settle();
    EXPECT_EQ(State(low), kJobRunning);
    EXPECT_EQ(s_.Update(low, false), kJobRunning);
}

// Update applied to a job with the others in given states: pre-emption first,
// then the hold request.
TEST_F(JobSchedulerTest, UpdateRules)
{
    struct Case {
        const char* what;
        int32_t priority, state;             // the updated job E, as set up
        int32_t otherPriority, otherState;   // one other job W
        bool hold;
        int32_t expectE, expectW;
    };
    const Case cases[] = {
        {"higher waiting job pre-empts", 288, kJobRunning, 352, kJobWaiting, false, kJobWaiting, kJobRunning},
        {"equal priority never pre-empts", 288, kJobRunning, 288, kJobWaiting, false, kJobRunning, kJobWaiting},
        {"lower priority never pre-empts", 352, kJobRunning, 288, kJobWaiting, false, kJobRunning, kJobWaiting},
        {"a held job does not pre-empt", 288, kJobRunning, 352, kJobHeld, false, kJobRunning, kJobHeld},
        {"hold the running job", 288, kJobRunning, 100, kJobWaiting, true, kJobHeld, kJobWaiting},
        {"pre-empted then held", 288, kJobRunning, 352, kJobWaiting, true, kJobHeld, kJobRunning},
        {"hold a waiting job", 288, kJobWaiting, 352, kJobRunning, true, kJobHeld, kJobRunning},
        {"a held job stays held", 288, kJobHeld, 352, kJobRunning, true, kJobHeld, kJobRunning},
        {"release the hold", 288, kJobHeld, 352, kJobRunning, false, kJobWaiting, kJobRunning},
        {"a waiting job is not started by Update", 352, kJobWaiting, 288, kJobWaiting, false, kJobWaiting,
         kJobWaiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobScheduler s;
        HANDLE e = NewEvent(), w = NewEvent();
        // Reach the wanted states through the public operations only.
        auto setUp = [&](HANDLE job, int32_t priority) { s.Add(job, priority); };
        setUp(e, c.priority);
        setUp(w, c.otherPriority);
        auto makeRunning = [&](HANDLE job, HANDLE other) {
            // Hold the other one so that the loop's choice falls on job.
            s.Update(other, true);
            HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            SetEvent(s.WakeEvent());
            std::thread loop([&] { s.ServerLoop(stop); });
            while (s.Query(job).state != kJobRunning)
                Sleep(0);
            SetEvent(stop);
            loop.join();
            CloseHandle(stop);
            s.Update(other, false);
        };
        if (c.state == kJobRunning)
            makeRunning(e, w);
        if (c.otherState == kJobRunning)
            makeRunning(w, e);
        if (c.state == kJobHeld)
            s.Update(e, true);
        if (c.otherState == kJobHeld)
            s.Update(w, true);
        ASSERT_EQ(s.Query(e).state, c.state);
        ASSERT_EQ(s.Query(w).state, c.otherState);
        WaitForSingleObject(e, 0);
        WaitForSingleObject(w, 0);
        WaitForSingleObject(s.WakeEvent(), 0);

        EXPECT_EQ(s.Update(e, c.hold), c.expectE);
        EXPECT_EQ(s.Query(e).state, c.expectE);
        EXPECT_EQ(s.Query(w).state, c.expectW);
        EXPECT_EQ(Signalled(e), c.expectE != c.state) << "its event is set when its state changed";
        EXPECT_EQ(Signalled(w), c.expectW != c.otherState);
        EXPECT_TRUE(Signalled(s.WakeEvent()));
    }
}

TEST_F(JobSchedulerTest, HeldJobsKeepTheirPlaceAndHoldingTheRunningJobFreesTheTurn)
{
    HANDLE a = NewEvent(), b = NewEvent(), c = NewEvent();
    Atomically([&] {
        s_.Add(a, 288);
        s_.Add(b, 352);
        s_.Add(c, 288);
        EXPECT_EQ(s_.Update(b, true), kJobHeld);
    });
    Settle();
    EXPECT_EQ(State(a), kJobRunning) << "the held job is skipped";
    EXPECT_EQ(s_.Query(b).position, 1);

    EXPECT_EQ(s_.Update(a, true), kJobHeld);
    Settle();
    EXPECT_EQ(State(c), kJobRunning) << "holding the running job lets the next one start";
    EXPECT_EQ(s_.Query(c).position, 2) << "held entries ahead still count";

    EXPECT_EQ(s_.Update(b, false), kJobWaiting);
    EXPECT_EQ(s_.Update(c, false), kJobWaiting) << "the released 352 job pre-empts at the next report";
    EXPECT_EQ(State(b), kJobRunning);

    s_.Remove(a);
    EXPECT_EQ(s_.Query(b).position, 0) << "later entries move down";
    EXPECT_EQ(s_.Query(c).position, 1);
    EXPECT_EQ(s_.Count(), 2);
}

TEST_F(JobSchedulerTest, UnknownOrDuplicateEventsAreInternalErrorsAndChangeNothing)
{
    HANDLE a = NewEvent(), stranger = NewEvent();
    s_.Add(a, 288);
    EXPECT_THROW(s_.Add(a, 352), KVS::EInternal);
    EXPECT_THROW(s_.Update(stranger, true), KVS::EInternal);
    EXPECT_THROW(s_.Remove(stranger), KVS::EInternal);
    EXPECT_THROW(s_.Query(stranger), KVS::EInternal);
    ASSERT_EQ(s_.Count(), 1);
    EXPECT_EQ(s_.Query(a).priority, 288);
    // The mutex was released on every path: another thread can take it.
    std::thread other([&] { s_.Remove(a); });
    other.join();
    EXPECT_EQ(s_.Count(), 0);
    EXPECT_THROW(s_.Query(a), KVS::EInternal);
}

TEST_F(JobSchedulerTest, ServerLoopServesCallsHandedToItsThreadAndReturnsOnStop)
{
    std::atomic<DWORD> ranOn{0};
    ASSERT_TRUE(Win::SendWorkToThread(
        loopThread_, [&] { ranOn = GetCurrentThreadId(); }, [] {}));
    PostThreadMessageW(loopThread_, WM_USER, 0, 0);
    Settle();
    EXPECT_EQ(ranOn.load(), loopThread_.load());
    SetEvent(stop_);
    loop_.join();
    loop_ = std::thread([] {});
}

} // namespace
