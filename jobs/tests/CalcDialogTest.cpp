#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "engine_gen1/solver/LsqProblems.h"
#include "jobs/CalcDialog.h"
#include "jobs/CalcReport.h"
#include "jobs/EngineJob.h"
#include "jobs/JobControlServer.h"
#include "jobs/JobGlobals.h"
#include "jobs/tests/BarsBackend.h"
#include "jobs/tests/JobTestDoubles.h"
#include "platform/com/ProxyStub.h"
#include "platform/ui/Shell.h"
#include "platform/win/FaultInjection.h"
#include "platform/win/Kernel.h"
#include "ui/tests/FrameworkTestSupport.h"

// Message boxes are recorded, never shown: no test waits for a person.
namespace {
struct BoxCall {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT type;
};
std::vector<BoxCall>& Boxes()
{
    static std::vector<BoxCall> boxes;
    return boxes;
}
} // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    Boxes().push_back(BoxCall{owner, text ? text : u"", caption ? caption : u"", type});
    return IDOK;
}

namespace {

namespace fs = std::filesystem;
using Com::Wire;
using GTSR::Exeptions::kCodeAborted;
using Site = Win::FaultInjection::Site;

constexpr HRESULT kInternal = static_cast<HRESULT>(0x85210002u);

// Lets a worker step the GUI: it posts a tick and waits until the dialog has
// run it, so each report is seen by its own tick without waiting for the
// 500 ms timer. Once the task is about to end, every tick asks for the next
// one, so the end of the worker is seen at once.
struct Pace {
    std::atomic<HWND> dialog{nullptr};
    std::atomic<int> ticks{0};
    std::atomic<bool> finishing{false};

    void Step()
    {
        const int seen = ticks.load();
        if (!PostMessageW(dialog.load(), WM_TIMER, 0, 0))
            return;
        for (int i = 0; i < 20000 && ticks.load() == seen; ++i)
            Sleep(1);
    }
    // From the worker, just before its task returns.
    void Finishing()
    {
        finishing = true;
        PostMessageW(dialog.load(), WM_TIMER, 0, 0);
    }
    void OnTick(HWND self)
    {
        ++ticks;
        if (finishing)
            PostMessageW(self, WM_TIMER, 0, 0);
    }
};

std::u16string TextOf(HWND hwnd)
{
    WCHAR text[64] = {};
    GetWindowTextW(hwnd, text, 64);
    return text;
}

bool LooksLikeElapsed(const std::u16string& s)
{
    const size_t colon = s.find(u':');
    if (colon == std::u16string::npos || colon == 0 || s.size() != colon + 3)
        return false;
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c == u':' || (c >= u'0' && c <= u'9'); });
}

// The ready-made dialog with a task and a tick hook given by the test.
class TaskDialog final : public AbortableCalcDialog {
public:
    ~TaskDialog() override { StopWorker(); }

    std::function<HRESULT(TaskDialog&)> task;         // worker thread
    std::function<void(TaskDialog&)> onTick;          // GUI thread, after the base Tick
    Pace pace;
    std::atomic<int> tasks{0};
    std::atomic<bool> armed{false}; // set by a task that wants "Прервать" pressed
    std::u16string finalLabel;
    HWND barWindow = nullptr;
    bool buttonChecked = false;
    bool buttonEnabled = true;

    HRESULT RunTask(uint64_t) override
    {
        ++tasks;
        const HRESULT hr = task ? task(*this) : S_OK;
        pace.Finishing();
        return hr;
    }
    bool Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** label, uint64_t run) override
    {
        pace.dialog = GetHandle();
        return AbortableCalcDialog::Prepare(bars, label, run);
    }
    bool Tick(uint64_t run) override
    {
        const bool abort = AbortableCalcDialog::Tick(run);
        pace.OnTick(GetHandle());
        if (onTick)
            onTick(*this);
        return abort;
    }
    void Finish(uint64_t run, HRESULT code) override
    {
        finalLabel = TextOf(TimeLabel().GetHandle());
        barWindow = ProgressBarItem().GetHandle();
        buttonChecked = AbortButton().IsChecked();
        buttonEnabled = IsWindowEnabled(AbortButton().GetHandle()) != FALSE;
        AbortableCalcDialog::Finish(run, code);
    }
    void PressAbort() { SendMessageW(AbortButton().GetHandle(), BM_CLICK, 0, 0); }
};

class CalcDialogTest : public FwTest::Framework {
protected:
    void SetUp() override
    {
        Framework::SetUp();
        Ui::SetUiBackend(&bars_);
        Boxes().clear();
    }
    void TearDown() override
    {
        Win::FaultInjection::Reset();
        Framework::TearDown();
    }
    std::vector<int32_t> HistoryOf(HWND bar) { return bars_.bars[bar].history; }

    BarsBackend bars_;
};

// ---------------------------------------------------------------------------
// Pieces

TEST(CalcPieces, ElapsedTimeShowsMinutesAndSeconds)
{
    struct Case {
        DWORD ms;
        const char16_t* text;
    } cases[] = {
        {0, u"0:00"},          {999, u"0:00"},          {65000, u"1:05"},
        {3599999, u"59:59"},   {3600000, u"60:00"},     {0xFFFFFFFFu, u"71582:47"},
    };
    for (const Case& c : cases) {
        WCHAR text[16];
        FormatElapsed(c.ms, text, 16);
        EXPECT_EQ(std::u16string(text), c.text) << c.ms;
    }
    WCHAR small[3];
    FormatElapsed(65000, small, 3);
    EXPECT_EQ(std::u16string(small), u"1:") << "a short buffer is cut and terminated";
}

TEST(CalcPieces, SetPositionStoresTheFloorAndAnswersTheAbortFlag)
{
    TaskDialog d;
    ProgressCallback& cb = d.ProgressBarItem().Callback();
    EXPECT_EQ(cb.Range(), 500);
    EXPECT_FALSE(cb.ShouldUpdate()) << "the last update is taken at construction";
    struct Case {
        double position;
        int32_t target;
    } cases[] = {
        {12.7, 12},
        {-0.5, -1},
        {2147483647.9, 2147483647},
        {-2147483648.0, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-3e9, INT32_MIN},
        {std::nan(""), INT32_MIN},
        {INFINITY, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(cb.SetPosition(c.position));
        EXPECT_EQ(cb.Target(), c.target) << c.position;
    }
    cb.Restart(GetTickCount());
    EXPECT_EQ(cb.Target(), 0);
}

TEST(CalcPieces, DialogsLiveOnACacheLineBoundary)
{
    auto* d = new TaskDialog;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&d->ProgressBarItem().Callback()) % 64, 0u);
    delete d;
}

TEST_F(CalcDialogTest, EachReportPolicySpeaksForTheFailuresItNamesAndNeverForSuccess)
{
    using P = CalcFailureReport;
    struct Case {
        HRESULT code;
        P policy;
        bool shown;
    };
    const Case cases[] = {
        {S_OK, P::Always, false},          {1, P::Always, false},
        {kCodeAborted, P::Always, true},   {E_FAIL, P::Always, true},
        {S_OK, P::UnlessAborted, false},   {1, P::UnlessAborted, false},
        {kCodeAborted, P::UnlessAborted, false}, {E_FAIL, P::UnlessAborted, true},
        {kCodeAborted, P::Never, false},   {E_FAIL, P::Never, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " policy " << static_cast<int>(c.policy));
        Boxes().clear();
        EXPECT_EQ(ReportCalcFailure(nullptr, c.code, c.policy), c.shown);
        ASSERT_EQ(Boxes().size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(Boxes()[0].text, u"Ошибка вычисления.");
            EXPECT_EQ(Boxes()[0].caption, u"Ошибка!!!");
            EXPECT_EQ(Boxes()[0].type, MB_ICONERROR);
        }
    }
}

// A failure that knows the unknown its factorisation stopped at writes it to
// the log whatever the policy, and the box, where the policy shows one,
// names the cell and the layer on a second line.
TEST_F(CalcDialogTest, AFailedPivotsCellAndLayerGoToTheLogAndTheBoxesSecondLine)
{
    using P = CalcFailureReport;
    using GTSR::Exeptions::PivotPlace;
    struct Case {
        HRESULT code;
        PivotPlace place;
        P policy;
        const char16_t* text; // null: no box
        const char* log;      // null: nothing logged
    };
    const Case cases[] = {
        {GTSR::Exeptions::kCodeCalcImpossible, {12, 7, 3}, P::UnlessAborted,
         u"Ошибка вычисления.\nЯчейка: строка 12, столбец 7; слой 3.",
         "tessaro: the calculation failed with 0x852102BD: no positive pivot at cell (row 12, col 7), layer 3\n"},
        {E_FAIL, {-2, 40, 0}, P::Always, u"Ошибка вычисления.\nЯчейка: строка -2, столбец 40; слой 0.",
         "tessaro: the calculation failed with 0x80004005: no positive pivot at cell (row -2, col 40), layer 0\n"},
        {E_FAIL, {5, 6, 1}, P::Never, nullptr,
         "tessaro: the calculation failed with 0x80004005: no positive pivot at cell (row 5, col 6), layer 1\n"},
        {GTSR::Exeptions::kCodeCalcImpossible, {}, P::Always, u"Ошибка вычисления.", nullptr},
        {S_OK, {4, 4, 4}, P::Always, nullptr, nullptr},
        // The server's refusal of a fit its memory cannot hold says so.
        {KVS::EOutOfMemory().code, {}, P::UnlessAborted,
         u"Ошибка вычисления.\nНе хватает памяти: уменьшите размеры задачи.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " layer " << c.place.layer);
        Boxes().clear();
        testing::internal::CaptureStderr();
        KVS::FailureNote note{};
        note.place = c.place;
        if (c.place.Known())
            note.reason = GTSR::Exeptions::kNoPositivePivot;
        const bool shown = ReportCalcFailure(nullptr, c.code, c.policy, note);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown, c.text != nullptr);
        ASSERT_EQ(Boxes().size(), c.text ? 1u : 0u);
        if (c.text) {
            EXPECT_EQ(Boxes()[0].text, c.text);
        }
        EXPECT_EQ(log, c.log ? c.log : "");
    }
}

// What make or take throws on the GUI thread reaches the report with its
// place, from either engine's ECalcImpossible; other exceptions have none.
TEST_F(CalcDialogTest, ARunCalculationReportsThePlaceOfAThrownPivotFailure)
{
    using GTSR::Exeptions::PivotPlace;
    const std::function<void()> throws[] = {
        [] { throw GTSR::Exeptions::ECalcImpossible(PivotPlace{9, 2, 1}); },
        [] {
            TSRO::SOLV::ECalcImpossible e;
            e.place = PivotPlace{9, 2, 1};
            throw e;
        },
        [] { throw GTSR::Exeptions::ECalcImpossible(); },
        [] { throw KVS::ERange(); },
    };
    for (size_t k = 0; k < std::size(throws); ++k) {
        SCOPED_TRACE(k);
        Boxes().clear();
        testing::internal::CaptureStderr();
        const bool taken = RunCalculation(
            nullptr, CalcFailureReport::Always,
            [&] {
                throws[k]();
                return std::make_unique<TaskDialog>();
            },
            [](TaskDialog&) { return true; });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(taken);
        ASSERT_EQ(Boxes().size(), 1u);
        const bool located = k < 2;
        EXPECT_EQ(Boxes()[0].text, located ? u"Ошибка вычисления.\nЯчейка: строка 9, столбец 2; слой 1."
                                           : u"Ошибка вычисления.");
        EXPECT_EQ(log.find("(row 9, col 2), layer 1") != std::string::npos, located) << log;
    }
}

// Stage names may come from another process: at most kMaxStageNameUnits
// units are kept, and nothing in them can start a line of its own.
TEST(CalcPieces, StageNamesAreBoundedAndKeptToOneLine)
{
    const std::u16string eighty(80, u'я');
    const std::u16string longer = std::u16string(79, u'a') + u"bcdef";
    // A pair that would be split by the cut goes whole.
    const std::u16string pairAtCut = std::u16string(78, u'a') + u"\xD83D\xDE00zz";
    struct Case {
        const char* name;
        const WCHAR* in;
        std::u16string out;
    };
    const Case cases[] = {
        {"null", nullptr, u""},
        {"plain", u"Relief stage", u"Relief stage"},
        {"Russian", u"сборка системы", u"сборка системы"},
        {"controls become spaces, ends trimmed", u"\tRelief\nstage\r\x1B\x85", u"Relief stage"},
        {"line separators too", u"a\u2028b\u2029c", u"a b c"},
        {"only spaces and controls", u" \n\t ", u""},
        {"unpaired surrogates", u"a\xD800" u"b\xDC00", u"a\uFFFDb\uFFFD"},
        {"a pair stays", u"x\xD83D\xDE00y", u"x\xD83D\xDE00y"},
        {"exactly the limit", eighty.c_str(), eighty},
        {"one past the limit is cut", longer.c_str(), std::u16string(79, u'a') + u"…"},
        {"the cut keeps a pair whole", pairAtCut.c_str(), std::u16string(78, u'a') + u"…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckedStageName(c.in), c.out) << c.name;
}

// The stage a run is in: stage 0 once the stages are declared, the one a
// report comes from, a stage of the worker's own, and back to a declared
// one when its report comes again; indices outside the declared stages and
// unnamed stages leave the last name.
TEST_F(CalcDialogTest, TheLastStageFollowsTheReports)
{
    TaskDialog d;
    EXPECT_EQ(d.LastStage(), u"");
    const WCHAR* names[] = {u"Relief stage", u"Attrib\nstage", nullptr};
    d.DeclareStages(3, names);
    EXPECT_EQ(d.LastStage(), u"Relief stage");
    d.EnterStage(1);
    EXPECT_EQ(d.LastStage(), u"Attrib stage");
    for (int32_t outside : {-1, 3, 32767})
        d.EnterStage(outside);
    d.EnterStage(2);
    EXPECT_EQ(d.LastStage(), u"Attrib stage") << "an unnamed stage keeps the last name";
    d.EnterStage(u"получение результатов");
    EXPECT_EQ(d.LastStage(), u"получение результатов");
    d.EnterStage(1);
    EXPECT_EQ(d.LastStage(), u"Attrib stage");
    d.EnterStage(static_cast<const WCHAR*>(nullptr));
    EXPECT_EQ(d.LastStage(), u"Attrib stage");
    d.DeclareStages(2, nullptr);
    d.EnterStage(0);
    EXPECT_EQ(d.LastStage(), u"Attrib stage") << "stages declared without names name nothing";
}

// Where a failure was thrown and why go to the log line, whatever the policy,
// and never into the box, which says what the code (and a pivot's cell)
// tells the user; an abort logs nothing.
TEST_F(CalcDialogTest, TheLogLineCarriesThePlaceAndReasonTheBoxDoesNot)
{
    struct Case {
        const char* name;
        std::function<void()> body;
        CalcFailureReport policy;
        const char16_t* box; // null: none
        const char* reason;  // null: none in the log
        bool logged;
    };
    int line = 0;
    const Case cases[] = {
        {"internal with a reason",
         [&] {
             line = __LINE__ + 1;
             throw KVS::EInternal("the layer list has no such entry");
         },
         CalcFailureReport::Always, u"Ошибка вычисления.", "the layer list has no such entry", true},
        {"bare internal, reported never",
         [&] {
             line = __LINE__ + 1;
             throw KVS::EInternal();
         },
         CalcFailureReport::Never, nullptr, nullptr, true},
        {"pivot with its cell",
         [&] {
             line = __LINE__ + 1;
             throw GTSR::Exeptions::ECalcImpossible(GTSR::Exeptions::PivotPlace{4, 11, 2});
         },
         CalcFailureReport::UnlessAborted, u"Ошибка вычисления.\nЯчейка: строка 4, столбец 11; слой 2.",
         "no positive pivot at cell (row 4, col 11), layer 2", true},
        {"uncoded, with its place",
         [&] {
             line = __LINE__ + 1;
             throw TSRO::SOLV::EInvalidParam("order below 2");
         },
         CalcFailureReport::Always, u"Ошибка вычисления.", "order below 2", true},
        {"abort",
         [&] {
             line = __LINE__ + 1;
             throw GTSR::Exeptions::EAborted();
         },
         CalcFailureReport::Always, u"Ошибка вычисления.", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boxes().clear();
        testing::internal::CaptureStderr();
        RunCalculation(
            nullptr, c.policy,
            [&] {
                c.body();
                return std::make_unique<TaskDialog>();
            },
            [](TaskDialog&) { return true; });
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string place = "jobs/tests/CalcDialogTest.cpp:" + std::to_string(line);
        if (c.logged) {
            EXPECT_EQ(log.rfind("tessaro: the calculation failed with 0x", 0), 0u) << log;
            EXPECT_NE(log.find(place), std::string::npos) << log;
            if (c.reason) {
                EXPECT_NE(log.find(c.reason), std::string::npos) << log;
            }
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        ASSERT_EQ(Boxes().size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(Boxes()[0].text, c.box);
        }
    }
}

// A failure in a named stage says so on the line under the first; an abort,
// which stops wherever the run was, does not; nor does a success.
TEST_F(CalcDialogTest, AFailureInANamedStageNamesItOnTheSecondLine)
{
    using P = CalcFailureReport;
    struct Case {
        HRESULT code;
        GTSR::Exeptions::PivotPlace place;
        P policy;
        const char16_t* stage;
        const char16_t* text; // null: no box
    };
    const Case cases[] = {
        {E_FAIL, {}, P::UnlessAborted, u"Stage 0", u"Ошибка вычисления.\nЭтап: Stage 0"},
        {KVS::EOutOfMemory().code, {}, P::Always, u"получение результатов",
         u"Ошибка вычисления.\nЭтап: получение результатов\nНе хватает памяти: уменьшите размеры задачи."},
        {GTSR::Exeptions::kCodeCalcImpossible, {12, 7, 3}, P::Always, u"Relief stage",
         u"Ошибка вычисления.\nЭтап: Relief stage\nЯчейка: строка 12, столбец 7; слой 3."},
        {E_FAIL, {}, P::Always, u"", u"Ошибка вычисления."},
        {kCodeAborted, {}, P::Always, u"Stage 0", u"Ошибка вычисления."},
        {kCodeAborted, {}, P::UnlessAborted, u"Stage 0", nullptr},
        {S_OK, {}, P::Always, u"Stage 0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        Boxes().clear();
        testing::internal::CaptureStderr();
        KVS::FailureNote note{};
        note.place = c.place;
        EXPECT_EQ(ReportCalcFailure(nullptr, c.code, c.policy, note, c.stage), c.text != nullptr);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(Boxes().size(), c.text ? 1u : 0u);
        if (c.text) {
            EXPECT_EQ(Boxes()[0].text, c.text);
        }
    }
}

// A run whose task declares its stages through the sink and fails in the
// second: the calculation's box names that stage; a second run of the
// same kind that fails before any stage names none.
TEST_F(CalcDialogTest, ARunCalculationNamesTheStageItsJobFailedIn)
{
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared);
        Boxes().clear();
        const bool taken = RunCalculation(
            nullptr, CalcFailureReport::UnlessAborted,
            [&] {
                auto d = std::make_unique<TaskDialog>();
                d->task = [declared](TaskDialog& self) -> HRESULT {
                    if (!declared)
                        return E_FAIL;
                    ProgressSink* sink = nullptr;
                    ProgressSink::Create(&sink, &self);
                    const WCHAR* names[] = {u"сборка системы"};
                    int command = 0;
                    EXPECT_EQ(sink->BeginStages(u"Calculate", 1, names), S_OK);
                    EXPECT_EQ(sink->Progress(0, 120, &command), S_OK);
                    sink->Release();
                    self.EnterStage(u"разложение");
                    return KVS::EOutOfMemory().code;
                };
                return d;
            },
            [](TaskDialog&) { return true; });
        EXPECT_FALSE(taken);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, declared ? u"Ошибка вычисления.\nЭтап: разложение\nНе хватает памяти: уменьшите размеры задачи."
                                            : u"Ошибка вычисления.");
        EXPECT_EQ(TakeQuit(), -1);
    }
}

// One calculation from its dialog's making to the results the workspace
// takes: which ends are failures, and what each policy says of them.
TEST_F(CalcDialogTest, ARunCalculationTakesResultsOnlyFromADialogThatEndsWithOk)
{
    using P = CalcFailureReport;
    enum class End { Ok, Refused, Failed, Aborted, MakeThrows, TakeThrows };
    struct Case {
        End end;
        P policy;
        bool taken;
        bool shown;
    };
    const Case cases[] = {
        {End::Ok, P::UnlessAborted, true, false},     {End::Refused, P::UnlessAborted, false, true},
        {End::Failed, P::UnlessAborted, false, true}, {End::Aborted, P::UnlessAborted, false, false},
        {End::Aborted, P::Always, false, true},       {End::Failed, P::Never, false, false},
        {End::MakeThrows, P::UnlessAborted, false, true}, {End::TakeThrows, P::Always, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end) * 10 + static_cast<int>(c.policy));
        Boxes().clear();
        int takes = 0;
        const bool taken = RunCalculation(
            nullptr, c.policy,
            [&] {
                if (c.end == End::MakeThrows)
                    throw KVS::EOutOfMemory();
                auto d = std::make_unique<TaskDialog>();
                d->task = [&c](TaskDialog&) {
                    return c.end == End::Failed ? E_FAIL : c.end == End::Aborted ? kCodeAborted : S_OK;
                };
                return d;
            },
            [&](TaskDialog& d) {
                ++takes;
                EXPECT_EQ(d.ExitCode(), S_OK);
                if (c.end == End::TakeThrows)
                    throw KVS::EInternal();
                return c.end != End::Refused;
            });
        EXPECT_EQ(taken, c.taken);
        const bool ok = c.end == End::Ok || c.end == End::Refused || c.end == End::TakeThrows;
        EXPECT_EQ(takes, ok ? 1 : 0) << "results are taken from a dialog that ended with IDOK only";
        ASSERT_EQ(Boxes().size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(Boxes()[0].text, c.end == End::MakeThrows ? u"Ошибка вычисления.\nНе хватает памяти: уменьшите размеры задачи." : u"Ошибка вычисления.");
        }
        EXPECT_EQ(TakeQuit(), -1);
    }
}

// An engine job's input: what the engine is handed, and what its Check()
// says of it.
struct CheckedInput {
    std::u16string problem;
    std::vector<int> values;
    std::u16string Check() const { return problem; }
};

// One engine job from the window's values to its results: a refusal stops it
// before the worker starts, with the refusal's message; an engine exception
// thrown while the input is made stands for its message; the engine sees the
// values as they were when the run started.
TEST_F(CalcDialogTest, AnEngineJobChecksItsInputBeforeAnyWork)
{
    enum class Make { Values, CheckRefuses, EmptySubrange, CodedFailure, WindowSaidWhy };
    struct Case {
        const char* name;
        Make make;
        const char16_t* box; // null: none
        bool runs;
    };
    const Case cases[] = {
        {"accepted", Make::Values, nullptr, true},
        {"refused by its check", Make::CheckRefuses, u"Веса должны быть неотрицательными.", false},
        {"grid without cells", Make::EmptySubrange, u"Сетка не содержит ячеек.", false},
        {"other failure", Make::CodedFailure, u"Ошибка вычисления.", false},
        {"window said why", Make::WindowSaidWhy, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boxes().clear();
        std::vector<int> window{3, 1, 4};
        std::atomic<int> engineCalls{0};
        std::vector<int> taken;
        const bool done = RunEngineJob<std::vector<int>>(
            nullptr, CalcFailureReport::UnlessAborted,
            [&]() -> std::optional<CheckedInput> {
                switch (c.make) {
                case Make::EmptySubrange:
                    throw TSRO::GRID::EInvalidSubrange{};
                case Make::CodedFailure:
                    throw KVS::ERange();
                case Make::WindowSaidWhy:
                    return std::nullopt;
                case Make::CheckRefuses:
                    return CheckedInput{u"Веса должны быть неотрицательными.", window};
                case Make::Values:
                    break;
                }
                CheckedInput input{u"", window};
                window = {9, 9}; // the window moves on; the job keeps its copy
                return input;
            },
            [&](const CheckedInput& in, StageProgress&, std::vector<int>& out) {
                ++engineCalls;
                for (int v : in.values)
                    out.push_back(v * 10);
            },
            [&](EngineJob<CheckedInput, std::vector<int>>& job) {
                taken = std::move(job.Results());
                return true;
            });
        EXPECT_EQ(done, c.runs);
        EXPECT_EQ(engineCalls.load(), c.runs ? 1 : 0);
        EXPECT_EQ(taken, (c.runs ? std::vector<int>{30, 10, 40} : std::vector<int>{}));
        ASSERT_EQ(Boxes().size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(Boxes()[0].text, c.box);
            EXPECT_EQ(Boxes()[0].caption, u"Ошибка!!!");
            EXPECT_EQ(Boxes()[0].type, static_cast<UINT>(MB_ICONERROR));
        }
        EXPECT_EQ(TakeQuit(), -1);
    }
}

// ---------------------------------------------------------------------------
// The sink, called the way the server calls it, from the worker.

TEST_F(CalcDialogTest, SinkChecksStageCountsIndicesAndInterfaces)
{
    TaskDialog d;
    d.onTick = [](TaskDialog& self) {
        if (self.armed && !self.AbortButton().State())
            self.PressAbort();
    };
    d.task = [](TaskDialog& self) -> HRESULT {
        ProgressSink* sink = nullptr;
        ProgressSink::Create(&sink, &self);
        const WCHAR* names[] = {u"Relief stage", u"Attrib stage"};
        EXPECT_EQ(sink->BeginStages(u"Calculate", 1, names), S_OK);
        EXPECT_EQ(sink->BeginStages(u"Calculate", 2, names), kInternal) << "two stages, one bar";
        EXPECT_EQ(sink->BeginStages(u"Calculate", 0, names), kInternal);

        for (int16_t stage : {int16_t{-1}, int16_t{1}, int16_t{32767}}) {
            int command = 7;
            EXPECT_EQ(sink->Progress(stage, 100, &command), E_INVALIDARG) << stage;
            EXPECT_EQ(command, 7);
        }
        EXPECT_EQ(sink->Progress(0, 100, nullptr), E_POINTER);
        int command = 7;
        EXPECT_EQ(sink->Progress(0, 250.9, &command), S_OK);
        EXPECT_EQ(command, kJobGoOn);
        EXPECT_EQ(self.ProgressBarItem().Callback().Target(), 250);
        command = 5;
        EXPECT_EQ(sink->QueueStatus(1, 0, 288, &command), S_OK);
        EXPECT_EQ(command, 5) << "the GUI neither holds nor abandons a queued job";

        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(sink->QueryInterface(IID_IBSJob, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(sink->QueryInterface(IID_IJobCallback, &out), S_OK);
        EXPECT_EQ(out, static_cast<IJobCallback*>(sink));
        EXPECT_EQ(sink->Release(), 1u) << "a refused query leaves the count as it was";

        // A tick presses "Прервать", the next raises the flag, the report
        // after it answers stop.
        self.armed = true;
        self.pace.Step();
        self.pace.Step();
        EXPECT_EQ(sink->Progress(0, 300, &command), S_OK);
        EXPECT_EQ(command, kJobAbandon);
        EXPECT_EQ(sink->Release(), 0u);
        return kCodeAborted;
    };
    EXPECT_FALSE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(d.tasks, 1);
    EXPECT_EQ(d.ExitCode(), kCodeAborted);
    EXPECT_TRUE(d.buttonChecked);
    EXPECT_FALSE(d.buttonEnabled);
    EXPECT_EQ(TakeQuit(), -1);
}

// ---------------------------------------------------------------------------
// Several runs, and workers that cannot be started.

// Two runs: the first with one bar, the second with two. Each task moves the
// first bar forward, then reports a lower position.
class PhasedDialog final : public CalcDialog {
public:
    PhasedDialog()
        : CalcDialog(4, 4, 4, 4, 3, {&first, &second, &label}),
          first(this, KVW::Sized(100, 12, 2)),
          second(this, KVW::Sized(100, 12, 2)),
          label(u"", KVW::Sized(60, 12, 2))
    {
    }
    ~PhasedDialog() override { StopWorker(); }

    CalcProgressBar first;
    CalcProgressBar second;
    KVW::Label label;
    Pace pace;
    int runs = 2;
    bool untilAborted = false;         // the task runs until it is asked to stop
    std::atomic<bool>* sawAbort = nullptr;
    std::atomic<bool> started{false};
    std::atomic<int> tasks{0};
    std::function<void(uint64_t)> onFinish;
    std::vector<uint64_t> prepared;
    std::vector<uint64_t> finished;
    std::vector<HRESULT> codes;
    std::vector<std::u16string> labels;
    HWND firstWindow = nullptr;
    HWND secondWindow = nullptr;

    HRESULT RunTask(uint64_t run) override
    {
        ++tasks;
        if (untilAborted) {
            started = true;
            PostMessageW(pace.dialog.load(), WM_TIMER, 0, 0);
            for (int i = 0; i < 600000; ++i) {
                if (first.Callback().SetPosition(i % 500)) {
                    *sawAbort = true;
                    return kCodeAborted;
                }
                Sleep(1);
            }
            return E_FAIL;
        }
        first.Callback().SetPosition(200);
        pace.Step();
        first.Callback().SetPosition(100);
        pace.Step();
        pace.Finishing();
        return run == 0 ? S_OK : 1;
    }
    bool Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run) override
    {
        prepared.push_back(run);
        firstWindow = first.GetHandle();
        secondWindow = second.GetHandle();
        pace.dialog = GetHandle();
        pace.finishing = false;
        if (run >= static_cast<uint64_t>(runs))
            return false;
        KVS::Append(bars, &first);
        if (run == 1)
            KVS::Append(bars, &second);
        *timeLabel = &label;
        return true;
    }
    bool Tick(uint64_t) override
    {
        pace.OnTick(GetHandle());
        if (untilAborted && started)
            OnCancel(); // the close box, while the worker still runs
        return false;
    }
    void Finish(uint64_t run, HRESULT code) override
    {
        finished.push_back(run);
        codes.push_back(code);
        labels.push_back(TextOf(label.GetHandle()));
        if (onFinish)
            onFinish(run);
        if (run + 1 == static_cast<uint64_t>(runs))
            OnOK();
        else
            PostMessageW(GetHandle(), WM_TIMER, 0, 0); // the next run without waiting for the timer
    }
};

TEST_F(CalcDialogTest, EachRunRestartsItsBarsWhichOnlyMoveForward)
{
    PhasedDialog d;
    EXPECT_TRUE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(d.prepared, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(d.finished, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(d.codes, (std::vector<HRESULT>{S_OK, 1}));
    EXPECT_EQ(d.RunCounter(), 2u);
    EXPECT_FALSE(d.HasWorker());
    // Start at the minimum, 200 at its tick, never back to 100, the maximum at the end.
    EXPECT_EQ(HistoryOf(d.firstWindow), (std::vector<int32_t>{0, 200, 500, 0, 200, 500}));
    EXPECT_EQ(HistoryOf(d.secondWindow), (std::vector<int32_t>{0, 500})) << "a bar only for the run that hands it out";
    for (const std::u16string& l : d.labels)
        EXPECT_TRUE(LooksLikeElapsed(l)) << std::string(l.begin(), l.end());
    EXPECT_EQ(TakeQuit(), -1);
}

// Threads of this process.
int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A worker that was let go ends soon; one left suspended never does.
bool ThreadsBackTo(int count)
{
    for (int i = 0; i < 5000 && ThreadCount() > count; ++i)
        Sleep(1);
    return ThreadCount() <= count;
}

TEST_F(CalcDialogTest, AWorkerThatCannotStartIsNeitherRunNorLeftSuspended)
{
    {
        PhasedDialog warmUp; // the timer service's thread, once per process
        warmUp.runs = 1;
        ASSERT_TRUE(warmUp.RunModal(u"", nullptr));
    }
    ASSERT_TRUE(ThreadsBackTo(ThreadCount()));
    const int threads = ThreadCount();
    struct Case {
        Site site;
        const char* name;
    } cases[] = {
        {Site::CreateThread, "create"},
        {Site::SetThreadPriority, "priority"},
        {Site::ResumeThread, "resume"},
    };
    for (const Case& c : cases) {
        // At the first tick, inside the dialog's initialisation: the dialog
        // procedure ends the loop with the fatal code.
        {
            PhasedDialog d;
            d.runs = 1;
            Win::FaultInjection::FailAfter(c.site, 0);
            EXPECT_FALSE(d.RunModal(u"", nullptr)) << c.name;
            EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210001u)) << c.name;
            EXPECT_EQ(d.tasks, 0) << c.name;
            EXPECT_FALSE(d.HasWorker()) << c.name;
            EXPECT_TRUE(d.finished.empty()) << c.name;
            Win::FaultInjection::Reset();
        }
        EXPECT_TRUE(ThreadsBackTo(threads)) << c.name;
        // At a timer tick: the timer delegate ends the loop with EThread's code.
        {
            PhasedDialog d;
            d.onFinish = [&](uint64_t run) {
                if (run == 0)
                    Win::FaultInjection::FailAfter(c.site, 0);
            };
            EXPECT_FALSE(d.RunModal(u"", nullptr)) << c.name;
            EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210011u)) << c.name;
            EXPECT_EQ(d.tasks, 1) << c.name;
            EXPECT_EQ(d.prepared, (std::vector<uint64_t>{0, 1})) << c.name;
            EXPECT_FALSE(d.HasWorker()) << c.name;
            Win::FaultInjection::Reset();
        }
        EXPECT_TRUE(ThreadsBackTo(threads)) << c.name;
    }
}

TEST_F(CalcDialogTest, ClosingWhileTheWorkerRunsLeavesItToTheDestructorWhichStopsIt)
{
    std::atomic<bool> sawAbort{false};
    auto* d = new PhasedDialog;
    d->runs = 1;
    d->untilAborted = true;
    d->sawAbort = &sawAbort;
    EXPECT_FALSE(d->RunModal(u"", nullptr));
    EXPECT_TRUE(d->HasWorker()) << "the window is gone, the worker still runs";
    EXPECT_FALSE(sawAbort);
    delete d;
    EXPECT_TRUE(sawAbort) << "the destructor raised the flag and waited for the worker";
}

// ---------------------------------------------------------------------------
// Polls without the timer.

// The ready-made dialog whose timer is stopped as soon as it has started its
// worker, so that whatever follows comes from the dialog's own polls. Should
// the dialog not end by itself, a watchdog polls it in the timer's place
// after a long while, which ends the run and fails the test instead of
// hanging it.
class UntimedDialog final : public AbortableCalcDialog {
public:
    ~UntimedDialog() override { StopWorker(); }

    std::function<HRESULT(UntimedDialog&)> task;
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> rescued{false};

    bool OnInitDialog(KVW::Window* focus) override
    {
        const bool r = AbortableCalcDialog::OnInitDialog(focus);
        KillTimer(GetHandle(), 0);
        window = GetHandle();
        return r;
    }
    HRESULT RunTask(uint64_t) override { return task(*this); }

    bool RunWatched()
    {
        std::mutex lock;
        std::condition_variable over;
        bool ended = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (over.wait_for(hold, std::chrono::seconds(30), [&] { return ended; }))
                return;
            rescued = true;
            while (!ended) {
                PostMessageW(window.load(), kCalcPollNowMessage, 0, 0);
                over.wait_for(hold, std::chrono::milliseconds(100));
            }
        });
        const bool ok = RunModal(u"", nullptr);
        {
            const std::lock_guard<std::mutex> hold(lock);
            ended = true;
        }
        over.notify_all();
        watchdog.join();
        return ok;
    }
};

TEST_F(CalcDialogTest, TheWorkersEndAndTheAbortButtonArePolledAtOnceNotAtTheNextTick)
{
    // The end of a task that returns at once.
    {
        UntimedDialog d;
        d.task = [](UntimedDialog&) -> HRESULT { return 7; };
        EXPECT_TRUE(d.RunWatched());
        EXPECT_FALSE(d.rescued) << "the worker's end waited for a tick";
        EXPECT_EQ(d.ExitCode(), 7);
        EXPECT_FALSE(d.HasWorker());
    }
    // "Прервать" pressed while the task runs: its tick raises the flag,
    // the task stops, its end closes the dialog.
    {
        UntimedDialog d;
        d.task = [](UntimedDialog& self) -> HRESULT {
            PostMessageW(self.AbortButton().GetHandle(), BM_CLICK, 0, 0);
            while (!self.AbortWanted())
                Sleep(1);
            return kCodeAborted;
        };
        EXPECT_FALSE(d.RunWatched());
        EXPECT_FALSE(d.rescued) << "the press reached the task only at a tick";
        EXPECT_EQ(d.ExitCode(), kCodeAborted);
    }
    EXPECT_EQ(TakeQuit(), -1);
}

// ---------------------------------------------------------------------------
// Through the job-control server of this process.

using namespace jobtest;

// A slow task: it declares its stages, reports the given positions one by
// one, each seen by a tick of its own, and then, when asked to, goes on
// reporting until it is told to stop.
class SlowJob final : public TestJob {
public:
    HRESULT Run(IJobProgress* progress, IUnknown** outcome) override
    {
        const WCHAR* names[] = {firstName.c_str(), u"Attrib stage"};
        HRESULT hr = progress->BeginStages(u"Calculate", stages, names);
        if (FAILED(hr))
            return hr;
        for (int i = 0; i < static_cast<int>(positions.size()) || (untilStopped && i < 20000); ++i) {
            const double p = i < static_cast<int>(positions.size()) ? positions[i] : 100 + i % 300;
            int32_t command = 0;
            if (FAILED(hr = progress->Progress(0, p, &command)))
                return hr;
            ++reports;
            if (command == kJobCommandStop)
                return kCodeAborted;
            if (pace)
                pace->Step();
        }
        if (untilStopped || fail)
            return E_FAIL;
        *outcome = static_cast<IBSOutcome*>(new Outcome);
        return S_OK;
    }
    HRESULT CreateEmptyOutcome(IUnknown** outcome) override
    {
        *outcome = new Outcome;
        return S_OK;
    }

    uint16_t stages = 1;
    std::u16string firstName = u"Relief stage";
    std::vector<double> positions;
    bool untilStopped = false;
    bool fail = false;
    Pace* pace = nullptr;
    std::atomic<int> reports{0};
};

class CalcDialogServerTest : public CalcDialogTest {
public:
    void SetUp() override
    {
        CalcDialogTest::SetUp();
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        dir_ = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / ("calcdialog-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all);
        setenv("TESSARO_REGISTRY", (dir_ / "registry.sqlite3").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ASSERT_EQ(JobGlobals::Start(), S_OK);
        Com::RegisterProxyStub({IID_IBSJob, &MakeProxy<JobProxy>, &JobStub});
        Com::RegisterProxyStub({IID_IBSOutcome, &MakeProxy<OutcomeProxy>, &OutcomeStub});
        server_ = std::thread([this] { serverExit_ = RunJobControlServer(); });
    }
    void TearDown() override
    {
        // The dialog's worker released its job-control object, so the server ends by itself.
        server_.join();
        EXPECT_EQ(serverExit_, 0);
        JobGlobals::Stop();
        fs::remove_all(dir_);
        CalcDialogTest::TearDown();
    }

    // What a computation dialog's worker does: its own apartment, the
    // job-control object, the job run with the dialog's sink.
    static HRESULT RunThroughServer(TaskDialog& dialog, IBSJob* job)
    {
        HRESULT hr = CoInitialize(nullptr);
        if (FAILED(hr))
            return hr;
        IRemoteJobControl* control = nullptr;
        while ((hr = CoCreateInstance(CLSID_RemoteJobControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IRemoteJobControl,
                                      reinterpret_cast<void**>(&control))) == REGDB_E_CLASSNOTREG)
            Sleep(1);
        if (SUCCEEDED(hr)) {
            ProgressSink* sink = nullptr;
            ProgressSink::Create(&sink, &dialog);
            IUnknown* outcome = nullptr;
            hr = control->RunJob(job, u"internal", nullptr, 4, sink, &outcome);
            if (SUCCEEDED(hr) && !outcome)
                hr = E_POINTER;
            if (outcome)
                outcome->Release();
            sink->Release();
            control->Release();
        }
        CoUninitialize();
        return hr;
    }

protected:
    fs::path dir_;
    std::thread server_;
    int serverExit_ = -2;
};

TEST_F(CalcDialogServerTest, ASlowJobMovesTheBarForwardAndEndsWithOk)
{
    auto* job = new SlowJob;
    TaskDialog d;
    job->pace = &d.pace;
    job->positions = {100, 300, 200, 450};
    d.task = [job](TaskDialog& self) { return RunThroughServer(self, job); };
    EXPECT_TRUE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(d.ExitCode(), S_OK);
    EXPECT_EQ(job->reports, 4);
    EXPECT_EQ(HistoryOf(d.barWindow), (std::vector<int32_t>{0, 100, 300, 450, 500}))
        << "200 after 300 does not move the bar back";
    EXPECT_TRUE(LooksLikeElapsed(d.finalLabel)) << std::string(d.finalLabel.begin(), d.finalLabel.end());
    EXPECT_FALSE(d.buttonChecked);
    EXPECT_FALSE(ReportCalcFailure(nullptr, d.ExitCode(), CalcFailureReport::UnlessAborted));
    EXPECT_TRUE(Boxes().empty());
    job->Release();
}

TEST_F(CalcDialogServerTest, AbortStopsTheJobAndShowsNoMessage)
{
    auto* job = new SlowJob;
    TaskDialog d;
    job->pace = &d.pace;
    job->untilStopped = true;
    d.onTick = [job](TaskDialog& self) {
        if (job->reports >= 1 && !self.AbortButton().State())
            self.PressAbort();
    };
    d.task = [job](TaskDialog& self) { return RunThroughServer(self, job); };
    EXPECT_FALSE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(d.ExitCode(), kCodeAborted);
    // Pressed after the first report; the flag rises at the tick after the
    // press, and the report after that is answered with stop.
    EXPECT_GE(job->reports, 2);
    EXPECT_LE(job->reports, 3);
    EXPECT_TRUE(d.buttonChecked);
    EXPECT_FALSE(d.buttonEnabled);
    EXPECT_EQ(d.LastStage(), u"Relief stage");
    EXPECT_FALSE(ReportCalcFailure(nullptr, d.ExitCode(), CalcFailureReport::UnlessAborted, {}, d.LastStage()));
    EXPECT_TRUE(Boxes().empty());
    // Where the workspace reports aborts too, the box has the first line only.
    EXPECT_TRUE(ReportCalcFailure(nullptr, d.ExitCode(), CalcFailureReport::Always, {}, d.LastStage()));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, u"Ошибка вычисления.");
    job->Release();
}

TEST_F(CalcDialogServerTest, TheCloseBoxIsAbortAndShowsNoMessage)
{
    auto* job = new SlowJob;
    TaskDialog d;
    job->pace = &d.pace;
    job->untilStopped = true;
    int closes = 0;
    d.onTick = [job, &closes](TaskDialog& self) {
        if (job->reports >= 1 && closes < 2) {
            // Twice: a second close while the stop is on its way changes nothing.
            ++closes;
            SendMessageW(self.GetHandle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
    };
    d.task = [job](TaskDialog& self) { return RunThroughServer(self, job); };
    EXPECT_FALSE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(d.ExitCode(), kCodeAborted) << "the job was stopped, not left running behind a closed window";
    EXPECT_GE(job->reports, 2);
    EXPECT_TRUE(d.buttonChecked);
    EXPECT_FALSE(d.buttonEnabled);
    EXPECT_FALSE(ReportCalcFailure(nullptr, d.ExitCode(), CalcFailureReport::UnlessAborted));
    EXPECT_TRUE(Boxes().empty());
    job->Release();
}

// A failed job ends the dialog with Cancel and its code; the workspace's
// report of it is the error box. One job per test: the server of the
// fixture stops once its first client is gone.
// The stage the job failed in crossed with its names, checked on the way
// in: a stage refused with its count names none.
void ExpectFailureWithTheErrorBox(uint16_t stages, bool fail, HRESULT code, const std::u16string& name,
                                  const std::u16string& text)
{
    auto* job = new SlowJob;
    TaskDialog d;
    job->pace = &d.pace;
    job->stages = stages;
    job->fail = fail;
    job->firstName = name;
    job->positions = {250};
    d.task = [job](TaskDialog& self) { return CalcDialogServerTest::RunThroughServer(self, job); };
    EXPECT_FALSE(d.RunModal(u"Вычисление !!!", nullptr));
    EXPECT_EQ(d.ExitCode(), code);
    EXPECT_EQ(job->reports, fail ? 1 : 0);
    EXPECT_TRUE(ReportCalcFailure(nullptr, d.ExitCode(), CalcFailureReport::UnlessAborted, {}, d.LastStage()));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, text);
    EXPECT_EQ(Boxes()[0].caption, u"Ошибка!!!");
    EXPECT_EQ(Boxes()[0].type, MB_ICONERROR);
    job->Release();
}

TEST_F(CalcDialogServerTest, ATaskAnnouncingTwoStagesToOneBarFailsAtOnce)
{
    ExpectFailureWithTheErrorBox(2, false, kInternal, u"Relief stage", u"Ошибка вычисления.");
}

TEST_F(CalcDialogServerTest, AFailedTaskEndsWithCancelAndTheErrorBoxNamingItsStage)
{
    ExpectFailureWithTheErrorBox(1, true, E_FAIL, u"Relief stage", u"Ошибка вычисления.\nЭтап: Relief stage");
}

TEST_F(CalcDialogServerTest, AStageNameFromTheServerIsCheckedBeforeItIsShown)
{
    const std::u16string name = u"Relief\r\nstage " + std::u16string(200, u'x');
    ExpectFailureWithTheErrorBox(1, true, E_FAIL, name,
                                 u"Ошибка вычисления.\nЭтап: Relief  stage " + std::u16string(65, u'x') + u"…");
}

} // namespace
