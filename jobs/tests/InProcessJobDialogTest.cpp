// The dialog of engine calls made in the program's own process: how each
// way a worker's engine call ends becomes the dialog's result, the
// cooperative stop through the progress item that the engine is handed,
// which "Прервать" and the close box reach at once, and the bar that shows
// the engine's position as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>

#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/solver/LsqProblems.h"
#include "jobs/CalcReport.h"
#include "jobs/InProcessJobDialog.h"
#include "jobs/tests/BarsBackend.h"
#include "platform/win/Kernel.h"
#include "ui/tests/FrameworkTestSupport.h"

namespace {

class EngineDialog final : public InProcessJobDialog {
public:
    ~EngineDialog() override { StopWorker(); }

    std::function<void(StageProgress&)> body; // worker thread
    // At every tick while the worker runs, after the bar was updated.
    std::function<void(EngineDialog&)> onTick;
    bool pressAbortAtFirstTick = false;
    bool abortSeenAtOnce = false;
    bool buttonChecked = false;
    bool buttonEnabled = false;
    int32_t finalBar = -1;
    int ticks = 0;

    bool Tick(uint64_t run) override
    {
        ++ticks;
        if (pressAbortAtFirstTick && !AbortButton().State()) {
            SendMessageW(AbortButton().GetHandle(), BM_CLICK, 0, 0);
            abortSeenAtOnce = AbortWanted();
        }
        if (onTick)
            onTick(*this);
        return InProcessJobDialog::Tick(run);
    }
    void Finish(uint64_t run, HRESULT code) override
    {
        buttonChecked = AbortButton().IsChecked();
        buttonEnabled = IsWindowEnabled(AbortButton().GetHandle()) != FALSE;
        finalBar = static_cast<int32_t>(ProgressBarItem().Send(PBM_GETPOS));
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

class InProcessJobDialogTest : public FwTest::Framework {
protected:
    void SetUp() override
    {
        Framework::SetUp();
        Ui::SetUiBackend(&bars_);
    }
    int32_t BarPosition(EngineDialog& d) { return bars_.bars[d.ProgressBarItem().GetHandle()].position; }

    BarsBackend bars_;
};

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
        EXPECT_FALSE(d.buttonChecked) << c.name;
    }
}

// The place where the engine's factorisation stopped outlives the worker for
// the report, from either engine; a failure of another kind has none.
TEST_F(InProcessJobDialogTest, APivotFailureKeepsItsCellAndLayerForTheReport)
{
    using GTSR::Exeptions::PivotPlace;
    EngineDialog d;
    d.body = [](StageProgress&) { throw GTSR::Exeptions::ECalcImpossible(PivotPlace{3, 11, 2}); };
    EXPECT_FALSE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(d.ExitCode(), GTSR::Exeptions::kCodeCalcImpossible);
    EXPECT_EQ(d.FailurePlace().row, 3);
    EXPECT_EQ(d.FailurePlace().col, 11);
    EXPECT_EQ(d.FailurePlace().layer, 2);

    EngineDialog gen1;
    gen1.body = [](StageProgress&) {
        TSRO::SOLV::ECalcImpossible e;
        e.place = PivotPlace{-1, 6, 0};
        throw e;
    };
    EXPECT_FALSE(gen1.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(gen1.ExitCode(), static_cast<HRESULT>(0x85210001u)); // outside the family, as before
    EXPECT_EQ(gen1.FailurePlace().row, -1);
    EXPECT_EQ(gen1.FailurePlace().col, 6);
    EXPECT_EQ(gen1.FailurePlace().layer, 0);

    EngineDialog other;
    other.body = [](StageProgress&) { throw KVS::ERange(); };
    EXPECT_FALSE(other.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_FALSE(other.FailurePlace().Known());
}

// A stage the engine call names outlives the worker for the report, beside
// the place of its failure; a call that names none leaves none.
TEST_F(InProcessJobDialogTest, TheStageTheEngineCallFailedInIsKeptForTheReport)
{
    using GTSR::Exeptions::PivotPlace;
    EngineDialog d;
    d.body = [&d](StageProgress&) {
        d.EnterStage(u"сборка системы");
        d.EnterStage(u"разложение\n");
        throw GTSR::Exeptions::ECalcImpossible(PivotPlace{3, 11, 2});
    };
    EXPECT_FALSE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(d.ExitCode(), GTSR::Exeptions::kCodeCalcImpossible);
    EXPECT_EQ(d.LastStage(), u"разложение");
    EXPECT_TRUE(d.FailurePlace().Known());

    EngineDialog unnamed;
    unnamed.body = [](StageProgress&) { throw KVS::ERange(); };
    EXPECT_FALSE(unnamed.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(unnamed.LastStage(), u"");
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
    // The flag is up as the click returns, not at the next tick.
    EXPECT_TRUE(d.abortSeenAtOnce);
    // Still pressable: a second click changes nothing.
    EXPECT_TRUE(d.buttonEnabled);
}

TEST_F(InProcessJobDialogTest, TheCloseBoxStopsTheEngineAsPrervatDoesAndIsNoFailureToReport)
{
    EngineDialog d;
    std::atomic<bool> ranOut{false};
    d.body = [&](StageProgress& progress) {
        for (int i = 0; i < 6000; ++i) {
            ReportOrStop(progress, i / 6000.0);
            Sleep(10);
        }
        ranOut = true;
    };
    int closesWhileRunning = 0;
    d.onTick = [&](EngineDialog& self) {
        // The close box, twice: the dialog waits for the worker all the same.
        if (closesWhileRunning < 2) {
            ++closesWhileRunning;
            SendMessageW(self.GetHandle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
    };
    EXPECT_FALSE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_FALSE(ranOut.load());
    EXPECT_EQ(d.ExitCode(), GTSR::Exeptions::kCodeAborted);
    EXPECT_TRUE(d.buttonChecked);
    EXPECT_FALSE(ReportCalcFailure(nullptr, d.ExitCode(), CalcFailureReport::UnlessAborted));
}

TEST_F(InProcessJobDialogTest, TheBarShowsThePositionAsItIsAndStaysWhereTheEngineLeftIt)
{
    EngineDialog d;
    // The worker and the ticks take turns: each report is shown by a tick
    // before the next one comes.
    std::atomic<int> turn{0};
    auto await = [&](int t) {
        for (int i = 0; i < 20000 && turn.load() != t; ++i)
            Sleep(1);
    };
    d.body = [&](StageProgress& progress) {
        progress.Report(400.0);
        turn = 1;
        await(2);
        progress.Report(150.7);
        turn = 3;
        await(4);
        progress.Report(250.0);
    };
    std::vector<int32_t> shown;
    d.onTick = [&](EngineDialog& self) {
        if (turn == 1 || turn == 3) {
            shown.push_back(BarPosition(self));
            turn = turn + 1;
        }
    };
    EXPECT_TRUE(d.RunModal(u"Вычисление !!!", nullptr));
    // 400 and then 150.7 on the 0..500 bar: it goes back.
    EXPECT_EQ(shown, (std::vector<int32_t>{400, 150}));
    // The last report (250) is what the bar shows at the end, not full.
    EXPECT_EQ(d.finalBar, 250);
}

// The bar's item keeps a position as the engine gives it (a fit reports in
// the bar's range); a share item spreads an engine's 0..1 over a part of it.
TEST_F(InProcessJobDialogTest, TheBarKeepsPositionsAsGivenAndAShareItemSpreadsThem)
{
    EngineDialog d;
    ProgressCallback& bar = d.ProgressBarItem().Callback();
    BarStageProgress progress(bar);
    EXPECT_EQ(progress.Interval(), 500u);
    const struct {
        double position;
        int32_t target;
    } cases[] = {{0.0, 0}, {0.75, 0}, {1.0, 1}, {250.9, 250}, {500.0, 500}, {-0.001, -1}};
    for (const auto& c : cases) {
        EXPECT_FALSE(progress.Report(c.position)) << c.position;
        EXPECT_EQ(bar.Target(), c.target) << c.position;
    }
    ShareStageProgress share(progress, 100.0, 300.0);
    EXPECT_EQ(share.Interval(), 500u);
    const struct {
        double share;
        int32_t target;
    } shares[] = {{0.0, 100}, {0.25, 150}, {0.999, 299}, {1.0, 300}};
    for (const auto& c : shares) {
        EXPECT_FALSE(share.Report(c.share)) << c.share;
        EXPECT_EQ(bar.Target(), c.target) << c.share;
    }
}

} // namespace
