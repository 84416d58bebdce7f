// The dialog of engine calls made in the program's own process: how each
// way a worker's engine call ends becomes the dialog's result, and the
// cooperative stop through the progress item that the engine is handed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>

#include "engine/spline/EngineExceptions.h"
#include "jobs/InProcessJobDialog.h"
#include "platform/win/Kernel.h"
#include "ui/tests/FrameworkTestSupport.h"

namespace {

class EngineDialog final : public InProcessJobDialog {
public:
    ~EngineDialog() override { StopWorker(); }

    std::function<void(StageProgress&)> body; // worker thread
    bool pressAbortAtFirstTick = false;
    std::atomic<int> reports{0};
    std::u16string finalLabel;
    bool buttonChecked = false;

    bool Tick(uint64_t run) override
    {
        if (pressAbortAtFirstTick && !AbortButton().State())
            SendMessageW(AbortButton().GetHandle(), BM_CLICK, 0, 0);
        return InProcessJobDialog::Tick(run);
    }
    void Finish(uint64_t run, HRESULT code) override
    {
        WCHAR text[64] = {};
        GetWindowTextW(TimeLabel().GetHandle(), text, 64);
        finalLabel = text;
        buttonChecked = AbortButton().IsChecked();
        InProcessJobDialog::Finish(run, code);
    }

protected:
    void Compute(StageProgress& progress) override
    {
        if (body)
            body(progress);
    }
};

struct Foreign {}; // an exception outside the coded family, as the engine's invalid metric

class InProcessJobDialogTest : public FwTest::Framework {};

TEST_F(InProcessJobDialogTest, EachEndOfTheEngineCallGivesItsResultAndCode)
{
    struct Case {
        const char* name;
        std::function<void(StageProgress&)> body;
        bool ok;
        HRESULT code;
    };
    const Case cases[] = {
        {"success", [](StageProgress&) {}, true, S_OK},
        {"coded error", [](StageProgress&) { throw KVS::ERange(); }, false, KVS::ERange().code},
        {"engine refusal", [](StageProgress&) { throw GTSR::Exeptions::EInvalidParam(); }, false,
         GTSR::Exeptions::EInvalidParam().code},
        {"foreign exception", [](StageProgress&) { throw Foreign{}; }, false, static_cast<HRESULT>(0x85210001u)},
        {"grid metric", [](StageProgress&) { throw GTSR::GRID::EInvalidMetric{}; }, false,
         static_cast<HRESULT>(0x85210001u)},
        {"allocation", [](StageProgress&) { throw std::bad_alloc(); }, false, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        EngineDialog d;
        d.body = c.body;
        EXPECT_EQ(d.RunModal(u"Вычисление !!!", nullptr), c.ok) << c.name;
        EXPECT_EQ(d.ExitCode(), c.code) << c.name;
        // No elapsed time in these dialogs: the bar and "Прервать" alone.
        EXPECT_EQ(d.finalLabel, u"") << c.name;
        EXPECT_FALSE(d.buttonChecked) << c.name;
    }
}

TEST_F(InProcessJobDialogTest, PrervatStopsAnEngineThatReportsThroughItsProgressItem)
{
    EngineDialog d;
    d.pressAbortAtFirstTick = true;
    std::atomic<bool> ranOut{false};
    d.body = [&](StageProgress& progress) {
        // An engine loop that reports when a report is due; it would run
        // for a minute if nothing stopped it.
        for (int i = 0; i < 6000; ++i) {
            ReportOrStop(progress, i / 6000.0);
            Sleep(10);
        }
        ranOut = true;
    };
    EXPECT_FALSE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(d.ExitCode(), GTSR::Exeptions::kCodeAborted);
    EXPECT_FALSE(ranOut.load());
    EXPECT_TRUE(d.buttonChecked);
}

TEST_F(InProcessJobDialogTest, TheProgressItemSpreadsTheEnginesShareOverTheBar)
{
    EngineDialog d;
    ProgressCallback& bar = d.ProgressBarItem().Callback();
    BarStageProgress progress(bar);
    EXPECT_EQ(progress.Interval(), 500u);
    const struct {
        double share;
        int32_t target;
    } cases[] = {{0.0, 0}, {0.5014, 250}, {1.0, 500}, {-0.001, -1}};
    for (const auto& c : cases) {
        EXPECT_FALSE(progress.Report(c.share)) << c.share;
        EXPECT_EQ(bar.Target(), c.target) << c.share;
    }
}

} // namespace
