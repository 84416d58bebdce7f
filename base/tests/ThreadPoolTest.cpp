/*
 * Exercises a ThreadPool from the outside: how many workers it has, which of them run a task, how
 * failures reach the caller, and whether threads and memory are given back. A run test builds a
 * FakeTask, hands it to the pool and then reads a Record, which the task fills during the run and
 * which stays on the test's stack after the task is destroyed. The task's hooks and flags are
 * plain members read during the run, so they must be set before the pool gets the task. Several
 * tests hold workers in a loop until a flag or the pool's status changes.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>

#include "base/ThreadPool.h"
#include "platform/win/FaultInjection.h"

namespace {

using Win::FaultInjection::FailAfter;
using Win::FaultInjection::Site;

// The top bit is set, so the value is negative as an HRESULT. Loops that spin while Status() >= 0
// depend on that to end.
constexpr HRESULT kAborted = static_cast<HRESULT>(0x852102C9u);

// What a task saw; outlives the task, which the pool destroys.
struct Record {
    // Indexed by worker number, which starts at 1. Slot 0 and the last slot are never written,
    // because Run checks the range first.
    std::atomic<int> runs[MAXIMUM_WAIT_OBJECTS + 2] = {};
    std::atomic<int> totalRuns{0};
    std::atomic<int> running{0}; // workers inside Run right now
    std::atomic<int> ticks{0};
    std::atomic<int> ticksWhileRunning{0};
    std::atomic<int> timeouts{0};
    std::atomic<int> destroyed{0};
    // Stays -1 until the destructor stores the number of workers then inside Run, so a 0 shows
    // both that the task was destroyed and that nobody was still using it.
    std::atomic<int> runningAtDestroy{-1};
    std::atomic<int> finalTickTotalRuns{-1}; // total runs seen by the last tick
};

// Keeps only a reference to its Record, so the Record must be declared in a scope that lasts until
// the pool has destroyed the task.
class FakeTask : public ParallelTask {
public:
    FakeTask(Record& r, int32_t count) : r_(r), count_(count) {}
    ~FakeTask() override
    {
        r_.runningAtDestroy = r_.running.load();
        ++r_.destroyed;
    }
    int32_t Count() override
    {
        if (countThrows)
            throw KVS::EParam();
        return count_;
    }
    DWORD TimeoutMs() override
    {
        // Counted before the possible throw, so a call that fails is counted as well.
        ++r_.timeouts;
        if (timeoutThrows)
            throw KVS::EParam();
        return timeout;
    }
    void Run(int32_t worker) override
    {
        ++r_.running;
        // A number outside the range is left out of runs but still raises totalRuns, so the array
        // is never overrun and the two counts disagree.
        if (worker >= 1 && worker <= static_cast<int32_t>(MAXIMUM_WAIT_OBJECTS))
            ++r_.runs[worker];
        // A throwing worker must be counted as finished too. Without the catch block, running
        // would stay above 0 and runningAtDestroy would report a worker that had already left.
        try {
            if (work)
                work(worker);
        } catch (...) {
            ++r_.totalRuns;
            --r_.running;
            throw;
        }
        // The total goes up before running goes down, so whoever sees running back at 0 finds each
        // worker that entered already in the total.
        ++r_.totalRuns;
        --r_.running;
    }
    void Tick() override
    {
        ++r_.ticks;
        if (r_.running.load() > 0)
            ++r_.ticksWhileRunning;
        // Overwritten by each tick, so after the run it holds what the final one saw.
        r_.finalTickTotalRuns = r_.totalRuns.load();
        // The hook comes last because it may throw, and the tick must be recorded by then. It
        // receives the tick's number, starting at 1.
        if (tick)
            tick(r_.ticks.load());
    }

    DWORD timeout = INFINITE;
    bool countThrows = false;
    bool timeoutThrows = false;
    std::function<void(int32_t)> work;
    std::function<void(int)> tick;

private:
    Record& r_;
    int32_t count_;
};

// The smallest of the request, the processor count and 64, but at least 1. With 8 processors,
// INT_MAX gives 8, 3 gives 3 and -5 gives 1.
int ExpectedWorkers(int32_t requested)
{
    int n = Win::ProcessorCount();
    if (n > 64)
        n = 64;
    if (requested < n)
        n = requested;
    return n < 1 ? 1 : n;
}

// Turns a run's outcome into a code, S_OK if nothing was thrown. Tests that expect the task's own
// exception type call pool.Run directly instead, as the type check here accepts only the base
// class.
HRESULT RunAndCatch(ThreadPool& pool, ParallelTask* task)
{
    try {
        pool.Run(task);
        return S_OK;
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(typeid(e), typeid(KVS::Exception)); // the stored code, rethrown as the base
        return e.code;
    }
}

// Linux lists each thread of the process as an entry of this directory. Names starting with a dot
// are the directory's own "." and "..". The result is 0 if the directory can't be opened.
int ProcessThreads()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The thread count once the threads of earlier pools have gone and the
// runtime's own helpers (a sanitizer's background thread) exist.
int SettledThreads()
{
    { ThreadPool warmUp(1); }
    int last = ProcessThreads(), stable = 0;
    // The count must stay the same for 20 readings in a row, and a change starts the series again.
    // After 2000 rounds the last reading is returned even if it never settled.
    for (int i = 0; i < 2000 && stable < 20; ++i) {
        Sleep(1);
        const int now = ProcessThreads();
        stable = now == last ? stable + 1 : 0;
        last = now;
    }
    return last;
}

// Threads end just after their handles are signalled: allow them a moment.
bool ThreadsSettleAt(int expected)
{
    // Waits only while there are too many threads. A count below the expected one ends the loop at
    // once and makes the result false.
    for (int i = 0; i < 2000 && ProcessThreads() > expected; ++i)
        Sleep(1);
    return ProcessThreads() == expected;
}

TEST(ThreadPool, WorkerCountFollowsRequestProcessorsAndTheWaitLimit)
{
    for (int32_t requested : {INT_MIN, -5, 0, 1, 2, 3, INT_MAX}) {
        ThreadPool pool(requested);
        EXPECT_EQ(pool.WorkerCount(), ExpectedWorkers(requested)) << requested;
        EXPECT_EQ(pool.Status(), S_OK);
    }
}

TEST(ThreadPool, EachStartedWorkerRunsOnceWithItsNumber)
{
    ThreadPool pool(INT_MAX);
    const int n = pool.WorkerCount();
    // With 4 workers the counts are 1, 3, 3, 4 and 9, and the workers expected to run are 1, 3, 3,
    // 4 and 4. On a single worker n - 1 is 0, which is skipped because an empty task gets no tick.
    for (int count : {1, 3, n - 1, n, n + 5}) {
        if (count < 1)
            continue;
        Record r;
        ASSERT_EQ(RunAndCatch(pool, MakeParallelTask<FakeTask>(r, count)), S_OK);
        const int k = count < n ? count : n;
        // Goes past the pool's own size up to the highest recordable number, so that a worker
        // number which should not exist is noticed.
        for (int w = 1; w <= static_cast<int>(MAXIMUM_WAIT_OBJECTS); ++w)
            EXPECT_EQ(r.runs[w].load(), w <= k ? 1 : 0) << "count " << count << " worker " << w;
        EXPECT_EQ(r.totalRuns.load(), k);
        // The default time-out gives one tick, after every worker.
        EXPECT_EQ(r.ticks.load(), 1);
        EXPECT_EQ(r.finalTickTotalRuns.load(), k);
        EXPECT_EQ(r.destroyed.load(), 1);
        EXPECT_EQ(r.runningAtDestroy.load(), 0);
    }
}

TEST(ThreadPool, ShortTimeOutTicksWhileWorkersRun)
{
    ThreadPool pool(2);
    Record r;
    std::atomic<bool> released{false};
    auto* task = MakeParallelTask<FakeTask>(r, pool.WorkerCount());
    task->timeout = 1;
    // Workers cannot finish before three ticks came in during the run.
    task->work = [&](int32_t) {
        while (!released.load())
            std::this_thread::yield();
    };
    // The first ticks may come before the workers are inside Run; count only
    // those that saw them running (and give up after many, so a pool that
    // never ticks during the run fails instead of hanging).
    task->tick = [&](int ticks) {
        // Leaving through the 10000 limit releases the workers without three ticks seen during the
        // run, and the check after the run then fails.
        if (r.ticksWhileRunning.load() >= 3 || ticks >= 10000)
            released = true;
    };
    ASSERT_EQ(RunAndCatch(pool, task), S_OK);
    EXPECT_GE(r.ticksWhileRunning.load(), 3);
    EXPECT_EQ(r.timeouts.load(), r.ticks.load()); // one TimeoutMs per wait, the final tick has none
    EXPECT_EQ(r.finalTickTotalRuns.load(), pool.WorkerCount());
    EXPECT_EQ(r.destroyed.load(), 1);
}

TEST(ThreadPool, ATickFailureCancelsWorkersThatWatchTheStatus)
{
    ThreadPool pool(INT_MAX);
    Record r;
    auto* task = MakeParallelTask<FakeTask>(r, pool.WorkerCount());
    task->timeout = 1;
    task->work = [&](int32_t) {
        // Nothing else ends this loop, so the run can return only if the tick's failure shows in
        // Status() while the workers are still running.
        while (pool.Status() >= 0)
            std::this_thread::yield();
    };
    // Every tick throws the same code, the final one included, so it does not matter which of them
    // is stored last.
    task->tick = [](int) { throw KVS::Exception(kAborted); };
    EXPECT_EQ(RunAndCatch(pool, task), kAborted);
    EXPECT_EQ(r.totalRuns.load(), pool.WorkerCount());
    EXPECT_EQ(r.destroyed.load(), 1);
    EXPECT_EQ(r.runningAtDestroy.load(), 0);
    EXPECT_EQ(pool.Status(), kAborted);
}

TEST(ThreadPool, FailuresAreRethrownAfterEveryWorkerAndTheTaskAreDone)
{
    struct Case {
        std::function<void()> fail;
        HRESULT code;
    };
    // A KVS exception keeps its own code, while a thrown int or a standard exception carries none
    // and is reported as E_FAIL.
    const Case cases[] = {
        {[] { throw KVS::ERange(); }, static_cast<HRESULT>(0x85210007u)},
        {[] { throw 42; }, E_FAIL},
        {[] { throw std::bad_alloc(); }, E_FAIL},
    };
    ThreadPool pool(INT_MAX);
    if (pool.WorkerCount() < 2)
        GTEST_SKIP() << "needs two processors";
    // Between 2 and 4 workers: worker 2 must exist, since it is the one that fails.
    const int k = pool.WorkerCount() < 4 ? pool.WorkerCount() : 4;
    for (const Case& c : cases) {
        Record r;
        auto* task = MakeParallelTask<FakeTask>(r, k);
        task->work = [&](int32_t worker) {
            if (worker == 2)
                c.fail();
        };
        EXPECT_EQ(RunAndCatch(pool, task), c.code);
        EXPECT_EQ(r.totalRuns.load(), k); // the others were not stopped
        EXPECT_EQ(r.destroyed.load(), 1);
        EXPECT_EQ(r.runningAtDestroy.load(), 0);
        EXPECT_EQ(r.ticks.load(), 1);
    }
}

TEST(ThreadPool, TheLastStoredFailureWinsAndTheNextRunStartsClean)
{
    ThreadPool pool(1);
    Record r;
    auto* task = MakeParallelTask<FakeTask>(r, 1);
    task->work = [](int32_t) { throw KVS::ERange(); };
    task->tick = [](int) { throw KVS::EParam(); }; // the final tick comes after the worker
    // The worker stores the ERange code first and the final tick's EParam replaces it.
    EXPECT_EQ(RunAndCatch(pool, task), KVS::EParam().code);

    Record ok;
    EXPECT_EQ(RunAndCatch(pool, MakeParallelTask<FakeTask>(ok, 1)), S_OK);
    EXPECT_EQ(pool.Status(), S_OK);

    // A task with nothing to do reports no failure, not even an old one.
    auto* failing = MakeParallelTask<FakeTask>(r, 1);
    // Leaves a fresh failure in the pool, so that the S_OK of the empty tasks below can't come
    // from an earlier clean run. The counters of r add up over both runs and are not checked here.
    failing->work = [](int32_t) { throw KVS::ERange(); };
    EXPECT_EQ(RunAndCatch(pool, failing), KVS::ERange().code);
    for (int32_t count : {0, -3}) {
        Record empty;
        EXPECT_EQ(RunAndCatch(pool, MakeParallelTask<FakeTask>(empty, count)), S_OK);
        EXPECT_EQ(empty.totalRuns.load(), 0);
        EXPECT_EQ(empty.ticks.load(), 0);
        EXPECT_EQ(empty.destroyed.load(), 1);
    }
}

TEST(ThreadPool, IsReusedForManyRuns)
{
    ThreadPool pool(INT_MAX);
    const int n = pool.WorkerCount();
    for (int run = 0; run < 50; ++run) {
        Record r;
        // Cycles through 1 to n, so the number of workers left idle keeps changing between runs.
        // With 4 workers, runs 0 to 4 use 1, 2, 3, 4 and 1.
        const int count = 1 + run % n;
        auto* task = MakeParallelTask<FakeTask>(r, count);
        ASSERT_EQ(RunAndCatch(pool, task), S_OK);
        // Run returned only after every worker of this run was done.
        ASSERT_EQ(r.totalRuns.load(), count) << run;
        ASSERT_EQ(r.runningAtDestroy.load(), 0) << run;
    }
}

TEST(ThreadPool, IdlePoolsEndTheirWorkers)
{
    const int before = SettledThreads();
    // The pool lives for one pass of the loop only, so each is destroyed without ever having run a
    // task.
    for (int32_t requested : {1, 3, INT_MAX})
        ThreadPool pool(requested);
    EXPECT_TRUE(ThreadsSettleAt(before));
}

TEST(ThreadPool, ThrowingCountOrTimeOutLeavesOnlyAfterTheWorkers)
{
    ThreadPool pool(2);
    Record counted;
    auto* task = MakeParallelTask<FakeTask>(counted, 1);
    task->countThrows = true;
    // Count() throws before any worker has started, yet the pool still owns the task and must
    // destroy it.
    EXPECT_THROW(pool.Run(task), KVS::EParam);
    EXPECT_EQ(counted.destroyed.load(), 1);
    EXPECT_EQ(counted.totalRuns.load(), 0);

    Record r;
    std::atomic<bool> released{false};
    task = MakeParallelTask<FakeTask>(r, pool.WorkerCount());
    task->timeoutThrows = true;
    task->work = [&](int32_t) {
        while (!released.load())
            std::this_thread::yield();
    };
    // Lets the workers go only after a delay, by which time the time-out has normally thrown. A
    // Run that left early would show up below as missing runs or as a task destroyed under its
    // workers.
    std::thread releaser([&] {
        Sleep(20);
        released = true;
    });
    EXPECT_THROW(pool.Run(task), KVS::EParam); // the task's own exception
    // Must come before released goes out of scope, as the thread refers to it. EXPECT_THROW
    // catches the exception, so this line is reached.
    releaser.join();
    EXPECT_EQ(r.totalRuns.load(), pool.WorkerCount());
    EXPECT_EQ(r.destroyed.load(), 1);
    EXPECT_EQ(r.runningAtDestroy.load(), 0);

    // The pool is still in step for the next run.
    Record next;
    EXPECT_EQ(RunAndCatch(pool, MakeParallelTask<FakeTask>(next, pool.WorkerCount())), S_OK);
    EXPECT_EQ(next.totalRuns.load(), pool.WorkerCount());
}

TEST(ThreadPool, AFailedWaitStillWaitsForTheWorkers)
{
    ThreadPool pool(2);
    Record r;
    std::atomic<bool> released{false};
    auto* task = MakeParallelTask<FakeTask>(r, pool.WorkerCount());
    task->work = [&](int32_t) {
        while (!released.load())
            std::this_thread::yield();
    };
    std::thread releaser([&] {
        Sleep(20);
        released = true;
    });
    // Armed once the pool exists. The 0 means that no wait succeeds first: the very next one
    // fails, while the workers are still held by released.
    FailAfter(Site::WaitMultiple, 0);
    EXPECT_EQ(RunAndCatch(pool, task), KVS::EFatal().code);
    releaser.join();
    EXPECT_EQ(r.totalRuns.load(), pool.WorkerCount());
    EXPECT_EQ(r.runningAtDestroy.load(), 0);
    // Its handshake is lost: the pool refuses further work but still ends.
    Record refused;
    EXPECT_THROW(pool.Run(MakeParallelTask<FakeTask>(refused, 1)), KVS::EFatal);
    EXPECT_EQ(refused.destroyed.load(), 1);
    EXPECT_EQ(refused.totalRuns.load(), 0);
}

TEST(ThreadPool, AStartThatCannotBeSignalledRunsTheOthersAndFails)
{
    ThreadPool pool(INT_MAX);
    if (pool.WorkerCount() < 2)
        GTEST_SKIP() << "needs two processors";
    Record r;
    // Armed after the pool is built, so only the run's own signals count: the first succeeds and
    // the second fails.
    FailAfter(Site::SetEvent, 1); // worker 2's start
    EXPECT_EQ(RunAndCatch(pool, MakeParallelTask<FakeTask>(r, 2)), KVS::EFatal().code);
    EXPECT_EQ(r.runs[1].load(), 1);
    EXPECT_EQ(r.runs[2].load(), 0);
    EXPECT_EQ(r.destroyed.load(), 1);
    Record next;
    // Uses both workers again, which shows that the one that missed its start has not fallen out
    // of step.
    EXPECT_EQ(RunAndCatch(pool, MakeParallelTask<FakeTask>(next, 2)), S_OK);
    EXPECT_EQ(next.totalRuns.load(), 2);
}

TEST(ThreadPool, CreationFailuresCleanUpAndThrow)
{
    struct Case {
        Site site;
        // How many calls at the site go through before the one that fails.
        int successes;
        HRESULT code;
        int leftSuspended; // threads that could never be started
    };
    const Case cases[] = {
        {Site::CreateEvent, 0, KVS::EOutOfResource().code, 0},
        {Site::CreateEvent, 3, KVS::EOutOfResource().code, 0}, // worker 1's done event
        {Site::CreateThread, 1, KVS::EThread().code, 0},
        {Site::SetThreadPriority, 1, KVS::EThread().code, 0},
        {Site::ResumeThread, 1, KVS::EThread().code, 0}, // retried by the clean-up
    };
    if (ExpectedWorkers(INT_MAX) < 2)
        GTEST_SKIP() << "needs two processors";
    int base = SettledThreads();
    for (const Case& c : cases) {
        FailAfter(c.site, c.successes);
        HRESULT code = S_OK;
        try {
            // A constructor that throws gets no destructor call, so the threads and handles made
            // up to then have to be released by the constructor itself.
            ThreadPool pool(2);
        } catch (const KVS::Exception& e) {
            code = e.code;
        }
        // Disarms the site even if the failure was never reached, so that it can't hit the next
        // case or the pool made at the end.
        Win::FaultInjection::Reset();
        EXPECT_EQ(code, c.code) << static_cast<int>(c.site);
        base += c.leftSuspended;
        EXPECT_TRUE(ThreadsSettleAt(base)) << static_cast<int>(c.site);
    }
    ThreadPool pool(2);
    Record r;
    EXPECT_EQ(RunAndCatch(pool, MakeParallelTask<FakeTask>(r, 2)), S_OK);
}

TEST(ThreadPool, ArraysThatCannotBeSizedLeaveNothingBehind)
{
    // Fails the first, second, third and fourth allocation in turn. The live block count is taken
    // before each attempt and must be the same afterwards.
    for (int successes = 0; successes < 4; ++successes) {
        const int64_t live = KVS::TestHooks::LiveBlocks();
        KVS::TestHooks::FailAllocationAfter(successes);
        EXPECT_THROW(ThreadPool pool(2), KVS::EOutOfMemory) << successes;
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live) << successes;
    }
    // Switches the hook off again, so that later allocations are not made to fail.
    KVS::TestHooks::FailAllocationAfter(-1);
}

TEST(ThreadPool, PoolsAndTasksAre64ByteAligned)
{
    static_assert(alignof(ThreadPool) == 64);
    static_assert(sizeof(ThreadPool) >= 128);
    Record r;
    ParallelTask* task = MakeParallelTask<FakeTask>(r, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(task) % 64, 0u);
    // This task never went to a pool, so the test has to destroy it itself.
    DestroyParallelTask(task);
    EXPECT_EQ(r.destroyed.load(), 1);
    auto* heap = new ThreadPool(1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap) % 64, 0u);
    delete heap;
}

} // namespace

// The failure a run throws keeps the note of the failure whose code it
// carries: where the worker (or the tick) threw it and why, so the log line
// names the worker's throw site, not the pool's.
TEST(ThreadPool, TheRethrownFailureKeepsTheNoteOfItsCode)
{
    ThreadPool pool(2);
    int workerLine = 0, tickLine = 0;
    struct Case {
        bool tickFails;
        const char* reason;
    };
    // The worker throws in both cases. In the second the tick throws after it, and as the last
    // failure stored it must supply both the code and the note.
    for (const Case c : {Case{false, "the worker's reason"}, Case{true, "the tick's reason"}}) {
        Record r;
        auto* task = MakeParallelTask<FakeTask>(r, 1);
        task->work = [&](int32_t) {
            // Holds the line of the throw, so the throw must stay directly below. The same goes
            // for tickLine and causeLine.
            workerLine = __LINE__ + 1;
            throw KVS::ERange("the worker's reason");
        };
        if (c.tickFails)
            task->tick = [&](int) {
                tickLine = __LINE__ + 1;
                throw KVS::EParam("the tick's reason");
            };
        try {
            pool.Run(task);
            ADD_FAILURE() << "no failure";
        } catch (const KVS::Exception& e) {
            EXPECT_STREQ(e.reason, c.reason);
            EXPECT_EQ(e.where.line(), unsigned(c.tickFails ? tickLine : workerLine));
            // Only part of the name is compared, because the compiler may record the file with a
            // path in front.
            EXPECT_NE(std::string(e.where.file_name()).find("ThreadPoolTest.cpp"), std::string::npos);
        }
    }
    // A failure that is no member of the family has no note to keep.
    Record r;
    auto* task = MakeParallelTask<FakeTask>(r, 1);
    task->work = [](int32_t) { throw 7; };
    try {
        pool.Run(task);
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.code, E_FAIL);
        EXPECT_EQ(e.reason, nullptr);
        EXPECT_EQ(e.where.line(), 0u);
    }
}

// A worker that stops on seeing another's failure throws the same code from
// its own place; the run's failure still names the first one's.
TEST(ThreadPool, AnEchoOfAFailureKeepsTheFirstOnesNote)
{
    ThreadPool pool(2);
    if (pool.WorkerCount() < 2)
        GTEST_SKIP() << "needs two processors";
    Record r;
    auto* task = MakeParallelTask<FakeTask>(r, 2);
    // A plain int is enough, as worker 1 writes it and the test reads it only after Run has
    // returned.
    int causeLine = 0;
    task->work = [&](int32_t worker) {
        if (worker == 1) {
            causeLine = __LINE__ + 1;
            throw KVS::ERange("the cause");
        }
        // Makes sure worker 2 throws second. The last stored failure normally wins, but here both
        // codes are equal, so the note must remain that of worker 1.
        while (pool.Status() >= 0)
            Sleep(1);
        throw KVS::Exception(pool.Status());
    };
    try {
        pool.Run(task);
        ADD_FAILURE() << "no failure";
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.code, KVS::ERange().code);
        EXPECT_STREQ(e.reason, "the cause");
        EXPECT_EQ(e.where.line(), unsigned(causeLine));
    }
}
