/*
 * Checks the rule for when a progress report is due, and the two objects that announce stages to
 * an IJobProgress sink and pass reports on to it. A recording sink on the stack stands in for the
 * client: it stores what it is told and returns the results and the command the test sets. Most
 * tests build a list or a single stage on it, or on no sink at all, then compare titles, stage
 * names, reports and error codes. The sink's reference count, read after the object has gone,
 * shows whether its hold was given back.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "server/common/ProgressStages.h"
#include "server/common/tests/WireTestSupport.h"

namespace {

// A sink that records what it hears and answers as told.
class RecordingSink final : public IJobProgress {
public:
    // Holds copies of the strings, so the checks don't depend on the caller's buffers after
    // BeginStages returns.
    struct Declared {
        std::u16string title;
        std::vector<std::u16string> names;
    };
    std::vector<Declared> declared;
    std::vector<std::pair<uint16_t, double>> reports;
    HRESULT beginResult = S_OK;
    HRESULT progressResult = S_OK;
    int32_t command = 0;
    // Starts at 1 for the test's own reference. Release never deletes, because the sinks live on
    // the stack; a count back at 1 means every reference taken was returned.
    int refs = 1;

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    HRESULT BeginStages(const WCHAR* title, uint16_t count, const WCHAR** names) override
    {
        Declared d{title, {}};
        for (uint16_t i = 0; i < count; ++i)
            d.names.push_back(names[i]);
        // Recorded before the result is returned, so a declaration answered with a failure is
        // listed too.
        declared.push_back(d);
        return beginResult;
    }
    HRESULT Progress(uint16_t stage, double position, int32_t* answer) override
    {
        reports.emplace_back(stage, position);
        *answer = command;
        return progressResult;
    }
};

TEST(ProgressStages, TheDueRuleOnAWrappingTickCount)
{
    struct Case {
        DWORD last, now;
        bool due;
    } cases[] = {
        {1000, 1100, false},
        {1000, 1500, false}, // exactly the interval is not yet due
        {1000, 1501, true},
        {0xFFFFFF00u, 0xF0, false}, // 496 ms across the wrap
        {0xFFFFFF00u, 0x100, true}, // 512 ms across the wrap
        {5, 5, false},
    };
    for (const Case& c : cases) {
        // A copy, because the call moves it to the current tick when the interval is due. When it
        // is not due the old tick must stay, or frequent checks would keep pushing the next report
        // away.
        DWORD last = c.last;
        EXPECT_EQ(TickIntervalDue(last, c.now, 500), c.due) << c.last << " " << c.now;
        EXPECT_EQ(last, c.due ? c.now : c.last);
    }
}

TEST(ProgressStages, ListDeclaresReliefAndOneStagePerProperty)
{
    // With 0 properties only the relief stage is declared; with 3 there are four names, and valid
    // stage indexes run from 0 to 3.
    for (int n : {0, 3}) {
        RecordingSink sink;
        {
            StageProgressList list(&sink, n);
            EXPECT_EQ(sink.refs, 2);
            ASSERT_EQ(sink.declared.size(), 1u);
            const auto& d = sink.declared[0];
            EXPECT_EQ(d.title, u"Calculate");
            ASSERT_EQ(d.names.size(), size_t(n + 1));
            EXPECT_EQ(d.names[0], u"Relief stage");
            for (int k = 1; k <= n; ++k)
                EXPECT_EQ(d.names[k], u"Attrib stage");
            ASSERT_EQ(list.StageCount(), n + 1);
            for (int k = 0; k <= n; ++k)
                EXPECT_EQ(list.Stage(k).Scale(), 500.0) << "each stage closes at full scale";
            EXPECT_EQ(list.Stage(n).Interval(), 500u);
            EXPECT_EQ(wiretest::CodeOf([&] { list.Stage(n + 1); }), wiretest::kRange);

            sink.command = 2;
            EXPECT_FALSE(list.Stage(n).Report(490.0)) << "only command 1 stops the job";
            sink.command = kJobCommandStop;
            EXPECT_TRUE(list.Stage(0).Report(500.0));
            // Both reports arrive although they follow each other at once: Report itself does not
            // wait for the interval.
            ASSERT_EQ(sink.reports.size(), 2u);
            EXPECT_EQ(sink.reports[0], (std::pair<uint16_t, double>(uint16_t(n), 490.0)));
            EXPECT_EQ(sink.reports[1].first, 0);
            // A failure returned by the sink's Progress must come out of Report as an error with
            // the same code, not as a request to stop.
            sink.progressResult = wiretest::kInternal;
            EXPECT_EQ(wiretest::CodeOf([&] { list.Stage(0).Report(1.0); }), wiretest::kInternal);
        }
        EXPECT_EQ(sink.refs, 1) << "the list lets the sink go";
    }
}

// A null sink is allowed: two properties still give three numbered stages, and a report then never
// asks to stop.
TEST(ProgressStages, ListWithoutSinkStillHasItsStages)
{
    StageProgressList list(nullptr, 2);
    ASSERT_EQ(list.StageCount(), 3);
    EXPECT_FALSE(list.Stage(2).Report(100.0));
    EXPECT_EQ(list.Stage(1).StageNumber(), 1);
}

TEST(ProgressStages, RefusedDeclarationsAndCounts)
{
    const int64_t live = wiretest::Live();
    RecordingSink sink;
    sink.beginResult = wiretest::kInternal;
    EXPECT_EQ(wiretest::CodeOf([&] { StageProgressList list(&sink, 1); }), wiretest::kInternal);
    EXPECT_EQ(wiretest::CodeOf([&] { SingleStageProgress single(&sink); }), wiretest::kInternal);
    // Both constructors failed after the sink refused, so no destructor ran; the count shows that
    // the reference was still given back.
    EXPECT_EQ(sink.refs, 1);
    sink.beginResult = S_OK;
    EXPECT_EQ(wiretest::CodeOf([&] { StageProgressList list(&sink, -1); }), wiretest::kRange);
    // Stage numbers are 16 bits wide.
    EXPECT_EQ(wiretest::CodeOf([&] { StageProgressList list(&sink, 65535); }), wiretest::kOverflow);
    EXPECT_EQ(sink.refs, 1);
    // Moves the failing allocation along the construction, so that each partly built state is
    // unwound; the checks after the loop find any block or reference left behind.
    for (int failAfter = 0; failAfter < 4; ++failAfter) {
        KVS::TestHooks::FailAllocationAfter(failAfter);
        EXPECT_EQ(wiretest::CodeOf([&] { StageProgressList list(&sink, 2); }), wiretest::kOutOfMemory);
        KVS::TestHooks::FailAllocationAfter(-1);
    }
    EXPECT_EQ(sink.refs, 1);
    EXPECT_EQ(wiretest::Live(), live);
}

TEST(ProgressStages, TheIntervalCanBeSetForTests)
{
    const struct {
        const char* setting;
        // Zero is a valid interval, not a missing one. A sign, a trailing unit or a number beyond
        // 32 bits makes the whole setting count for nothing, so "10ms" gives 500 and not 10.
        uint32_t interval;
    } cases[] = {{"0", 0}, {"25", 25}, {"", 500}, {"-1", 500}, {"10ms", 500}, {"99999999999", 500}};
    for (const auto& c : cases) {
        setenv("TESSARO_STAGE_REPORT_MS", c.setting, 1);
        StageProgressList list(nullptr, 1);
        SingleStageProgress single(nullptr);
        EXPECT_EQ(list.Stage(0).Interval(), c.interval) << '"' << c.setting << '"';
        EXPECT_EQ(list.Stage(1).Interval(), c.interval) << '"' << c.setting << '"';
        EXPECT_EQ(single.Interval(), c.interval) << '"' << c.setting << '"';
    }
    // The environment belongs to the whole process; a setting left here would reach later tests
    // that expect 500.
    unsetenv("TESSARO_STAGE_REPORT_MS");
    EXPECT_EQ(StageReportInterval(), kStageReportInterval);
}

TEST(ProgressStages, SingleStage)
{
    RecordingSink sink;
    {
        SingleStageProgress single(&sink);
        ASSERT_EQ(sink.declared.size(), 1u);
        EXPECT_EQ(sink.declared[0].title, u"Calculate");
        ASSERT_EQ(sink.declared[0].names.size(), 1u);
        EXPECT_EQ(sink.declared[0].names[0], u"Stage 0");
        // Unlike the stages of a list, which have a scale of 500, a single stage has a scale of 0.
        EXPECT_EQ(single.Scale(), 0.0);
        sink.command = kJobCommandStop;
        EXPECT_TRUE(single.Report(250.0));
        EXPECT_EQ(sink.reports.back(), (std::pair<uint16_t, double>(0, 250.0)));
        EXPECT_EQ(single.Interval(), 500u);
    }
    EXPECT_EQ(sink.refs, 1);
    SingleStageProgress silent(nullptr);
    EXPECT_FALSE(silent.Report(1.0));
}

} // namespace
