/*
 * Checks how a job splits an index range into parts, how long it waits between progress ticks,
 * which positions it reports, and how a stop or a failure ends the run. FakeProgress plays the
 * sink, and its interval decides whether ticks come while the caller waits or just once at the
 * end. The tests of early stops cut the range into one-index parts and hold them in WaitForFailure
 * until the pool's status is set, so the number of started parts shows that the rest were dropped.
 * A last test covers the overflow and empty-window checks of WindowCellCount.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "engine/spline/EngineExceptions.h"
#include "engine/solver/ProgressJob.h"

namespace {

// A stage item whose sink the test controls: every tick is due (or none
// while waiting), positions are recorded, and it may ask to stop or fail.
class FakeProgress final : public StageProgress {
public:
    explicit FakeProgress(uint32_t interval = 0) : interval_(interval) {}
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        // Recorded before the failure and stop checks, so the report that throws or asks to stop
        // is in the list too.
        positions.push_back(position);
        reports.fetch_add(1);
        if (failWith)
            throw KVS::Exception(failWith);
        // The size already includes this report: cancelAfter 0 stops at the first, 2 lets two pass
        // and stops at the third, -1 never stops.
        return cancelAfter >= 0 && int(positions.size()) > cancelAfter;
    }
    uint32_t Interval() override { return interval_; }

    // Has no lock, so reports must not overlap, and the tests read it once the run is over.
    std::vector<double> positions;
    std::atomic<int> reports{0};
    int cancelAfter = -1; // reports before the sink asks to stop
    HRESULT failWith = 0;

private:
    uint32_t interval_;
};

// Until the pool holds a failure (bounded, so a fault fails instead of hanging).
void WaitForFailure(const ThreadPool& pool)
{
    // At most 20000 sleeps of 1 ms, so about 20 seconds or somewhat more.
    for (int k = 0; k < 20000 && pool.Status() == 0; ++k)
        Sleep(1);
}

// Built just to read the values worked out at construction; it is never run.
class NoopJob final : public ProgressJob {
public:
    using ProgressJob::ProgressJob;
    void RunPart(int32_t, int32_t) override {}
};

class ProgressJobTest : public ::testing::Test {
protected:
    // Made anew for each test, so a failure stored by one test cannot end WaitForFailure early in
    // another.
    ThreadPool pool{4};
};

TEST_F(ProgressJobTest, PartsAreAsEvenAsTheChunkAllows)
{
    FakeProgress progress;
    // Parts are the length over the chunk, rounded up, and the size is the length over the parts,
    // rounded up: 5 to 4006 is 4001 indices, so 2 parts of at most 2001, not 4000 and 1. The last
    // case has 2^32 - 1 indices, a length that does not fit in int32_t.
    struct Case {
        int32_t first, end, chunk, parts, size;
    } cases[] = {
        {0, 1, 4000, 1, 1},        {0, 8000, 4000, 2, 4000}, {0, 8001, 4000, 3, 2667},
        {5, 4006, 4000, 2, 2001},  {-10, 10, 3, 7, 3},       {INT32_MIN, INT32_MAX, 1 << 30, 4, 1 << 30},
    };
    for (const Case& c : cases) {
        NoopJob job(pool, {c.first, c.end}, c.chunk, progress, 0, 1);
        EXPECT_EQ(job.Count(), c.parts) << c.end;
        EXPECT_EQ(job.PartSize(), c.size) << c.end;
    }
    EXPECT_THROW(NoopJob(pool, {3, 3}, 4000, progress, 0, 1), KVS::ERange);
    EXPECT_THROW(NoopJob(pool, {0, 3}, 0, progress, 0, 1), KVS::ERange);
}

TEST_F(ProgressJobTest, WaitFollowsTheItemsInterval)
{
    // The wait is a tenth of the interval, rounded down and at least 20 ms: 209 gives 20, 210
    // gives 21, 1 is raised to 20. Interval 0 waits 200 ms, and 0xFFFFFFFF waits without a
    // timeout.
    struct Case {
        uint32_t interval;
        DWORD wait;
    } cases[] = {{0xFFFFFFFFu, INFINITE}, {300, 30}, {1000, 100}, {500, 50},
                 {209, 20},          {210, 21}, {1, 20},     {0, 200}};
    for (const Case& c : cases) {
        FakeProgress progress(c.interval);
        NoopJob job(pool, {0, 10}, 4000, progress, 0, 1);
        EXPECT_EQ(job.TimeoutMs(), c.wait) << c.interval;
    }
}

TEST_F(ProgressJobTest, EveryIndexRunsOnceAndProgressEndsAtHi)
{
    const int32_t n = 10007;
    // The 50 slots below the range must stay 0, which shows a part that starts too early.
    std::vector<int> hits(n + 50, 0);
    auto kernel = [&hits](int32_t begin, int32_t stop) {
        for (int32_t i = begin; i < stop; ++i)
            ++hits[size_t(i)]; // each index belongs to one part only
    };
    FakeProgress progress;
    RunProgressJob(pool, kernel, {50, n + 50}, progress, 100, 490, 97);
    for (int32_t i = 0; i < n + 50; ++i)
        ASSERT_EQ(hits[size_t(i)], i < 50 ? 0 : 1) << i;
    ASSERT_FALSE(progress.positions.empty());
    for (size_t k = 0; k < progress.positions.size(); ++k) {
        EXPECT_GE(progress.positions[k], 100);
        EXPECT_LE(progress.positions[k], 490);
        if (k > 0) {
            EXPECT_GE(progress.positions[k], progress.positions[k - 1]);
        }
    }
    EXPECT_DOUBLE_EQ(progress.positions.back(), 490);
}

TEST_F(ProgressJobTest, FractionRunsFromZeroToOne)
{
    FakeProgress progress(0xFFFFFFFFu);
    struct Probe final : ProgressJob {
        using ProgressJob::ProgressJob;
        std::atomic<double>* seen;
        // Runs inside the only part, which is not yet counted as done, so the fraction is still 0.
        void RunPart(int32_t, int32_t) override { seen->store(Fraction()); }
    };
    std::atomic<double> seen{-1};
    auto* job = MakeParallelTask<Probe>(pool, IndexRange{0, 1}, 4000, progress, 0, 500);
    // Must be set before the run, since RunPart stores through this pointer.
    job->seen = &seen;
    EXPECT_EQ(job->Fraction(), 0);
    pool.Run(job);
    EXPECT_EQ(seen.load(), 0);
    ASSERT_EQ(progress.positions.size(), 1u); // only the final tick
    EXPECT_EQ(progress.positions[0], 500);
}

TEST_F(ProgressJobTest, CancelThroughTheSinkAborts)
{
    std::atomic<int> parts{0};
    FakeProgress progress(0); // a tick every 200 ms
    progress.cancelAfter = 0;
    // No part finishes before the tick has stored the cancel.
    auto slow = [&](int32_t, int32_t) {
        ++parts;
        WaitForFailure(pool);
    };
    try {
        RunProgressJob(pool, slow, {0, 2000}, progress, 0, 1, 1);
        FAIL() << "no abort";
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.code, GTSR::Exeptions::kCodeAborted);
    }
    EXPECT_LE(parts.load(), pool.WorkerCount()); // each worker stopped after its part
}

TEST_F(ProgressJobTest, CancelAtTheFinalCheckStillAborts)
{
    int32_t sum = 0;
    std::mutex m;
    auto kernel = [&](int32_t begin, int32_t stop) {
        std::lock_guard<std::mutex> lock(m);
        sum += stop - begin;
    };
    // No tick comes during the wait, so the stop is first asked for at the end, when all 100
    // indices are summed; the run must still abort.
    FakeProgress progress(0xFFFFFFFFu);
    progress.cancelAfter = 0;
    try {
        RunProgressJob(pool, kernel, {0, 100}, progress, 0, 1, 10);
        FAIL() << "no abort";
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.code, GTSR::Exeptions::kCodeAborted);
    }
    EXPECT_EQ(sum, 100);
    EXPECT_EQ(progress.positions, std::vector<double>{1});
}

TEST_F(ProgressJobTest, FailuresOfKernelsAndSinksReachTheCaller)
{
    std::atomic<int> parts{0};
    // Part 0 (always the first claimed) fails; the others wait until the
    // pool has stored that failure, so the workers must stop.
    auto failing = [&](int32_t begin, int32_t) {
        ++parts;
        if (begin == 0)
            throw KVS::EOverflow();
        WaitForFailure(pool);
    };
    FakeProgress quiet(0xFFFFFFFFu);
    try {
        RunProgressJob(pool, failing, {0, 100000}, quiet, 0, 1, 1);
        FAIL() << "no failure";
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.code, KVS::EOverflow().code);
    }
    EXPECT_LE(parts.load(), pool.WorkerCount());

    // Runs on the pool that has just held the overflow: this run must give the sink's own code,
    // not the earlier one.
    FakeProgress broken(0xFFFFFFFFu);
    broken.failWith = static_cast<HRESULT>(0x80010108u);
    try {
        RunProgressJob(pool, [](int32_t, int32_t) {}, {0, 10}, broken, 0, 1);
        FAIL() << "no failure";
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.code, static_cast<HRESULT>(0x80010108u));
    }
}

TEST(WindowCellCountTest, ChecksTheProduct)
{
    // The upper corner is exclusive: 5 - (-2) = 7 rows by 7 - 3 = 4 columns.
    EXPECT_EQ(WindowCellCount({-2, 3}, {5, 7}), 28);
    EXPECT_THROW(WindowCellCount({0, 0}, {70000, 70000}), KVS::EOverflow);
    // One side alone is 2^32 - 1 here, so the side lengths need a wider type than int32_t before
    // they are multiplied.
    EXPECT_THROW(WindowCellCount({INT32_MIN, 0}, {INT32_MAX, 1}), KVS::EOverflow);
    EXPECT_THROW(WindowCellCount({0, 0}, {0, 5}), GTSR::GRID::EInvalidMetric);
}

} // namespace
