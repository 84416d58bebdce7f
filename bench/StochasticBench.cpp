// The stochastic workspace on a large run, driven as a user drives it: from
// the start screen into "2D-аппроксимация со стохастическим трендом", a
// model layer and a reference layer of random points, a grid of N x N cells
// at a cell ratio with R realisations, "Вычислить" through the real
// job-control server and computation module, until the realisations are
// shown or a box says why not. Printed: the time from the click to the
// realisations stored, what the box said if one came, the peak resident size
// of the program (this process) and of the job-control server (VmHWM), the
// largest sum of the two resident sizes seen at one moment (sampled every
// 10 ms), a timeline of both resident sizes, and the workspace's memory
// estimate of the run (EstimateProcessRun) beside them. Run it on a display:
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/stochastic_bench
//   STOCH_BENCH_CELLS=500 STOCH_BENCH_RATIO=4 STOCH_BENCH_REALISATIONS=100
//   STOCH_BENCH_MODULE=path/libtessaro64.so   (the computation module to register, another build's)
//
// It is a program of the test framework's kind (private registry, registered
// servers) but no test: it checks nothing beyond its script reaching the end.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/start/StartScreen.h"
#include "e2e/tests/ChildProcesses.h"
#include "bench/ProgramProbe.h"
#include "e2e/tests/ProgramFixture.h"
#include "engine/process/ProcessMemory.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "ui/ProgramIcons.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/stochastic/StochCalcDialog.h"
#include "workspaces/stochastic/StochTaskInput.h"
#include "workspaces/stochastic/StochWorkspace.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using BenchProbe::EnvInt;
using BenchProbe::Seconds;
using BenchProbe::ProcFile;
using BenchProbe::FindServer;
using QtTest::Click;
using QtTest::ObjectOf;

double LoadAverage()
{
    return std::atof(ProcFile("/proc/loadavg").c_str());
}

// A field of /proc/PID/status in kB; -1 when unreadable.
long long StatusKb(const std::string& path, const char* key)
{
    const std::string text = ProcFile(path);
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + std::strlen(key));
}

// Every 10 ms: the resident sizes of the program and of the server, their
// peaks as the system keeps them, and the largest sum seen.
class MemorySampler {
public:
    struct Sample {
        double at; // seconds from the start
        long long program, server; // kB resident, -1 for no server
    };

    MemorySampler() : start_(Clock::now()), thread_([this] { Loop(); }) {}
    ~MemorySampler()
    {
        stop_ = true;
        thread_.join();
    }

    std::vector<Sample> Samples()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    long long ProgramPeakKb() const { return programPeak_; }
    long long ServerPeakKb() const { return serverPeak_; }
    long long BothPeakKb() const { return bothPeak_; }
    double BothPeakAt() const { return bothPeakAt_; }
    double SecondsFromStart(Clock::time_point t) const { return Seconds(start_, t); }

private:
    void Loop()
    {
        int server = -1;
        while (!stop_) {
            std::error_code gone;
            if (server < 0 || !fs::exists("/proc/" + std::to_string(server), gone))
                server = FindServer(TESSARO_PROGRAM_PATH);
            const std::string status = server < 0 ? std::string() : "/proc/" + std::to_string(server) + "/status";
            const long long program = StatusKb("/proc/self/status", "VmRSS:");
            const long long resident = server < 0 ? -1 : StatusKb(status, "VmRSS:");
            programPeak_ = std::max(programPeak_.load(), StatusKb("/proc/self/status", "VmHWM:"));
            if (server >= 0)
                serverPeak_ = std::max(serverPeak_.load(), StatusKb(status, "VmHWM:"));
            const double at = Seconds(start_, Clock::now());
            const long long both = program + std::max(resident, 0LL);
            if (both > bothPeak_) {
                bothPeak_ = both;
                bothPeakAt_ = at;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                samples_.push_back({at, program, resident});
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    Clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> programPeak_{0}, serverPeak_{0}, bothPeak_{0};
    std::atomic<double> bothPeakAt_{0};
    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::thread thread_;
};

// The scripted user, without the program tests' half-minute limit on a
// window: each step runs on the first window after the previous step's
// that is of the kind it wants; a message box, whenever one comes, is read
// and answered.
class Driver {
public:
    struct Step {
        std::function<bool(QWidget*)> wants;
        std::function<void(QWidget*)> act;
    };
    Driver(std::deque<Step> steps, std::function<void(const QString&)> box)
        : steps_(std::move(steps)), box_(std::move(box))
    {
        Schedule();
    }
    bool Done() const { return steps_.empty(); }

private:
    void Schedule()
    {
        QTimer::singleShot(10, &context_, [this] { Tick(); });
    }
    void Tick()
    {
        Schedule();
        QWidget* w = QtTest::CurrentWindow();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            box_(box->text());
            box->buttons().front()->click();
            return;
        }
        if (steps_.empty() || !w || w == last_.data() || !steps_.front().wants(w))
            return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        last_ = w;
        step.act(w);
    }

    std::deque<Step> steps_;
    std::function<void(const QString&)> box_;
    QObject context_;
    QPointer<QWidget> last_;
};

template <class Layer>
void AddRandomLayer(StochWorkspace& ws, int32_t kind, const char* name, int32_t n, float lo, float hi)
{
    auto* layer = new Layer();
    AssignName(layer->name, name);
    RandomPoints::Fill(*layer, n, RandomPoints::Box{0, 0, 100, 100}, RandomPoints::Range{lo, hi});
    ws.Model().layers.AppendMove(kind, layer);
    ws.Data().List().Reload();
}

bool IsStart(QWidget* w) { return QtTest::TaskButton(w, StartScreen::kStochastic) != nullptr; }
bool IsWorkspace(QWidget* w) { return ObjectOf<StochWorkspace>(w) != nullptr; }

double Gib(long long kb) { return double(kb) / double(1 << 20); }

class StochasticBench : public e2e::ProgramFixture {
protected:
    StochasticBench() : ProgramFixture("stochastic_bench", 7200s) {}
};

TEST_F(StochasticBench, LargeRun)
{
    ASSERT_TRUE(LoadProgramIcons());
    const char* module = std::getenv("STOCH_BENCH_MODULE");
    ASSERT_EQ(e2e::RunChild({TESSARO_REGSVR_PATH, module && *module ? module : TESSARO64_MODULE_PATH}, 60s), 0);
    const int cells = EnvInt("STOCH_BENCH_CELLS", 500), ratio = EnvInt("STOCH_BENCH_RATIO", 4),
              realisations = EnvInt("STOCH_BENCH_REALISATIONS", 100);
    std::printf("stochastic_bench: %d x %d cells, ratio %d, %d realisations, module %s; load average %.1f\n", cells,
                cells, ratio, realisations, module && *module ? module : "of this build", LoadAverage());
    std::fflush(stdout);
    MemorySampler memory;
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    StochWorkspace* ws = nullptr;
    QString told;
    Clock::time_point click, dialog, stored;
    int32_t shown = -1;
    std::deque<Driver::Step> steps;
    steps.push_back({IsStart, [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kStochastic)->click(); }});
    steps.push_back({IsWorkspace, [&](QWidget* w) {
        ws = ObjectOf<StochWorkspace>(w);
        StochModel& model = ws->Model();
        model.settings.cells.cellsX = model.settings.cells.cellsY = cells;
        model.settings.cells.cellsMul = ratio;
        model.dependence.varCount = realisations;
        AddRandomLayer<ModelValuesLayer>(*ws, kModelValuesKind, "модельные значения в точках 1", 20, 10, 90);
        AddRandomLayer<ApproxValuesLayer>(*ws, kApproxValuesKind, "опорные значения в точках 1", 10, 10, 90);
        {
            FlatProcess2DInputF input{};
            AssembleStochTaskInput(input, model, false);
            const ProcessMemoryEstimate e =
                EstimateProcessRun<float>(input, model.settings.cells.basePower + 1, ratio);
            const uint64_t drawing = StochDrawingBytes(model);
            std::printf("  estimate: peak %.2f GiB (fit %.2f GiB, outputs %.2f GiB); with the drawing arrays "
                        "(%.2f GiB) the workspace asks for %.2f GiB\n",
                        double(e.Peak()) / (1 << 30), double(e.Fit()) / (1 << 30), double(e.outputs) / (1 << 30),
                        double(drawing) / (1 << 30), double(std::max(e.Fit(), e.outputs + drawing)) / (1 << 30));
            FlatProcess2DInputF::DestroyMembers(&input);
        }
        click = Clock::now();
        Click(ws->CalculateLink());
        stored = Clock::now();
        shown = ws->View().Shown().count;
        Click(ws->FinishButton());
    }});
    steps.push_back({[](QWidget* w) { return ObjectOf<StochCalcDialog>(w) != nullptr; },
                     [&](QWidget*) { dialog = Clock::now(); }});
    steps.push_back({IsStart, [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kQuit)->click(); }});
    Driver driver(std::move(steps), [&](const QString& text) { told = text; });
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(driver.Done());

    std::printf("  click -> realisations stored %8.1f s (dialog up after %.1f s)\n", Seconds(click, stored),
                Seconds(click, dialog));
    std::printf("  realisations shown           %8d\n", shown);
    if (!told.isEmpty())
        std::printf("  the box said: %s\n", told.toStdString().c_str());
    std::printf("  program peak (VmHWM)         %8.2f GiB\n", Gib(memory.ProgramPeakKb()));
    std::printf("  server peak (VmHWM)          %8.2f GiB\n", Gib(memory.ServerPeakKb()));
    std::printf("  both resident at once, most  %8.2f GiB (at %.1f s; the click at %.1f s)\n", Gib(memory.BothPeakKb()),
                memory.BothPeakAt(), memory.SecondsFromStart(click));
    std::printf("  timeline (s: program GiB + server GiB), every 5 s, at every change of 1 GiB and at the most:\n");
    double next = 0;
    long long printed = 0;
    bool peakPrinted = false;
    for (const MemorySampler::Sample& s : memory.Samples()) {
        const long long both = s.program + std::max(s.server, 0LL);
        const bool peak = both == memory.BothPeakKb() && !peakPrinted;
        peakPrinted = peakPrinted || peak;
        if (s.at < next && !peak && std::llabs(both - printed) < (1LL << 20))
            continue;
        next = s.at + 5;
        printed = both;
        std::printf("    %7.1f: %6.2f + %6.2f%s\n", s.at, Gib(s.program), Gib(std::max(s.server, 0LL)),
                    peak ? "  (most at once)" : "");
    }
    std::printf("  load average %.1f at the end\n", LoadAverage());
    std::fflush(stdout);
}

} // namespace
