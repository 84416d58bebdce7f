// The whole program on a large flat result, driven as a user drives it: from
// the start screen into the 2D field workspace, a values layer of random
// points over a fine grid, "Вычислить" through the real job-control server
// and computation module, and then what the user waits for: the time from
// the server's end to the relief shown, a rotation step of the scene, a
// paint of the map, "Завершить" back to the start screen, and, in a second
// round, "Прервать" pressed while the server computes until the dialog has
// closed. The server's end is read from outside, as a user watching the
// processes sees it: the last moment the job-control server process still
// used the processor. Run it on a display (xvfb-run for Mesa's software
// renderer):
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/program_bench
//   PROGRAM_BENCH_CELLS=1000 PROGRAM_BENCH_POINTS=100000 PROGRAM_BENCH_RATIO=4 PROGRAM_BENCH_ABORT_AFTER=5
//   (PROGRAM_BENCH_ABORT_AFTER=-n: "Прервать" n tenths of a second after the relief's bar is full)
//   PROGRAM_BENCH_SMOOTH=1   (values on gentle hills instead of random ones)
//
// It is a program of the test framework's kind (the frame of the program
// tests: private registry, registered servers) but no test: it prints its
// figures and checks nothing beyond its script reaching the end.
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "app/start/StartScreen.h"
#include "e2e/tests/ChildProcesses.h"
#include "bench/ProgramProbe.h"
#include "e2e/tests/ProgramFixture.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "project/TemplateStore.h"
#include "ui/ProgramIcons.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/field2d/Field2DCalcDialogs.h"
#include "workspaces/field2d/Field2DWorkspace.h"

[[maybe_unused]] const bool g_onDisplay = std::getenv("DISPLAY") && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using BenchProbe::EnvInt;
using BenchProbe::Seconds;
using BenchProbe::FindServer;
using QtTest::Click;
using QtTest::ObjectOf;
using QtTest::Peer;

// utime + stime of a /proc stat line, in clock ticks; -1 when unreadable.
long long CpuTicks(const std::string& statPath)
{
    std::ifstream in(statPath);
    std::string line;
    if (!std::getline(in, line))
        return -1;
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14)
            utime = std::atoll(field.c_str());
        if (k == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// Samples, every 5 ms, the processor time of the server and of the GUI's
// main thread.
class Sampler {
public:
    struct Sample {
        Clock::time_point at;
        long long server, mainThread;
    };

    explicit Sampler(long mainTid) : mainStat_("/proc/self/task/" + std::to_string(mainTid) + "/stat")
    {
        thread_ = std::thread([this] { Loop(); });
    }
    ~Sampler()
    {
        stop_ = true;
        thread_.join();
    }

    std::vector<Sample> Samples()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.clear();
    }

    // The last moment before `before` at which the server used more than
    // a tick of processor time within 50 ms.
    Clock::time_point ServerEnd(Clock::time_point before)
    {
        const std::vector<Sample> s = Samples();
        Clock::time_point end{};
        for (size_t i = 0, j = 0; i < s.size() && s[i].at <= before; ++i) {
            while (s[i].at - s[j].at > 50ms)
                ++j;
            if (s[i].server >= 0 && s[j].server >= 0 && s[i].server - s[j].server > 1)
                end = s[i].at;
        }
        return end;
    }
    // Ticks of the main thread between the two moments.
    double MainThreadSeconds(Clock::time_point from, Clock::time_point to)
    {
        const std::vector<Sample> s = Samples();
        long long a = -1, b = -1;
        for (const Sample& x : s) {
            if (x.at <= from || a < 0)
                a = x.mainThread;
            if (x.at <= to)
                b = x.mainThread;
        }
        return a < 0 || b < 0 ? 0.0 : static_cast<double>(b - a) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    void Loop()
    {
        int server = -1;
        while (!stop_) {
            if (server < 0 || !fs::exists("/proc/" + std::to_string(server)))
                server = FindServer(TESSARO_PROGRAM_PATH);
            Sample s{Clock::now(), server < 0 ? -1 : CpuTicks("/proc/" + std::to_string(server) + "/stat"),
                     CpuTicks(mainStat_)};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                samples_.push_back(s);
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    std::string mainStat_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::thread thread_;
};

double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// Random points; with `smooth` their values lie on gentle hills (a surveyed
// field) rather than being random too (noise, whose contours fill the map).
void AddRandomValues(Field2DWorkspace& ws, int32_t n, bool smooth)
{
    auto* layer = new ValuesLayer();
    AssignName(layer->name, "случайные значения");
    RandomPoints::Fill(*layer, n, RandomPoints::Box{0, 0, 100, 100}, RandomPoints::Range{10, 90});
    if (smooth)
        for (ValuePoint& p : layer->points)
            p.value = 50.0f + 30.0f * std::sin(p.x / 9.0f) * std::cos(p.y / 13.0f);
    ws.Model().settings.sourceLayers.AppendMove(kValuesKind, layer);
    ws.Source().List().Reload();
}

// The ms of one paint of the window, forced at once.
double PaintMs(KVW::Window& view)
{
    QWidget* w = Peer(view);
    const Clock::time_point t = Clock::now();
    w->repaint();
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The scripted user of the program tests, without their half-minute limit
// on a window (a large calculation keeps its dialog up for minutes): each
// step runs on the first window that comes up after the previous step's
// and is of the kind the step wants.
class Driver {
public:
    struct Step {
        std::function<bool(QWidget*)> wants;
        std::function<void(QWidget*)> act;
    };
    explicit Driver(std::deque<Step> steps) : steps_(std::move(steps)) { Schedule(); }
    bool Done() const { return steps_.empty(); }

private:
    // A timer of its own for every turn, as the program tests' script does:
    // a step that opens a dialog is still being handled while it runs.
    void Schedule()
    {
        QTimer::singleShot(10, &context_, [this] { Tick(); });
    }
    void Tick()
    {
        Schedule();
        if (steps_.empty())
            return;
        QWidget* w = QtTest::CurrentWindow();
        if (!w || w == last_.data() || !steps_.front().wants(w))
            return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        last_ = w;
        step.act(w);
    }

    std::deque<Step> steps_;
    QObject context_;
    QPointer<QWidget> last_;
};

bool IsStart(QWidget* w) { return QtTest::TaskButton(w, StartScreen::kField2D) != nullptr; }
bool IsWorkspace(QWidget* w) { return ObjectOf<Field2DWorkspace>(w) != nullptr; }
bool IsCalculation(QWidget* w) { return ObjectOf<Field2DCalcDialog>(w) != nullptr; }

class ProgramBench : public e2e::ProgramFixture {
protected:
    ProgramBench() : ProgramFixture("program_bench", 3600s) {}
};

TEST_F(ProgramBench, LargeFlatResult)
{
    ASSERT_TRUE(LoadProgramIcons());
    RegisterModule();
    const int cells = EnvInt("PROGRAM_BENCH_CELLS", 1000), points = EnvInt("PROGRAM_BENCH_POINTS", 100000),
              ratio = EnvInt("PROGRAM_BENCH_RATIO", 4), abortAfter = EnvInt("PROGRAM_BENCH_ABORT_AFTER", 5);
    const bool smooth = EnvInt("PROGRAM_BENCH_SMOOTH", 0) != 0;
    std::printf("program_bench: %d x %d cells, ratio %d, %d points with %s values; load average %.1f at the start\n",
                cells, cells, ratio, points, smooth ? "smooth" : "random", LoadAverage());
    Sampler sampler(static_cast<long>(syscall(SYS_gettid)));
    TemplateStore templates;
    StartScreen::ProgramWorkspaces workspaces(templates);
    Field2DWorkspace* ws = nullptr;
    Clock::time_point click, dialog, finish, abortAt;
    // Sets the document up and calculates; back here once the dialog has
    // closed and the result is stored (or the abort taken).
    auto calculate = [&](QWidget* w) {
        ws = ObjectOf<Field2DWorkspace>(w);
        ws->Model().settings.cells.cellsX = ws->Model().settings.cells.cellsY = cells;
        ws->Model().settings.cells.cellsMul = ratio;
        AddRandomValues(*ws, points, smooth);
        sampler.Clear();
        click = Clock::now();
        Click(ws->CalculateLink());
        return Clock::now();
    };
    auto rotation = [&](const char* what) {
        double sum = 0, worst = 0;
        for (int k = 0; k < 10; ++k) {
            ws->Scene().Camera().azimuth += 4.0f;
            const double ms = PaintMs(ws->Scene());
            sum += ms;
            worst = std::max(worst, ms);
        }
        std::printf("  %-36s %8.0f ms (worst %.0f), load average %.1f\n", what, sum / 10, worst, LoadAverage());
    };
    std::deque<Driver::Step> steps;
    steps.push_back({IsStart, [&](QWidget* w) { QtTest::TaskButton(w, StartScreen::kField2D)->click(); }});
    steps.push_back({IsWorkspace, [&](QWidget* w) {
        const Clock::time_point stored = calculate(w);
        const double firstPaint = PaintMs(ws->Scene());
        const Clock::time_point shown = Clock::now();
        const Clock::time_point serverEnd = sampler.ServerEnd(stored);
        if (ws->Results().surface.GetKind() != ResultRef::kGrid) {
            ADD_FAILURE() << "the calculation failed";
            Click(ws->FinishButton());
            return;
        }
        std::printf("  %-36s %8.2f s\n", "dialog up after the click", Seconds(click, dialog));
        std::printf("  %-36s %8.2f s\n", "server busy (from the dialog)", Seconds(dialog, serverEnd));
        std::printf("  %-36s %8.2f s (main thread busy %.2f s of it)\n", "server's end -> result stored",
                    Seconds(serverEnd, stored), sampler.MainThreadSeconds(serverEnd, stored));
        std::printf("  %-36s %8.0f ms\n", "first paint of the scene", firstPaint);
        std::printf("  %-36s %8.2f s\n", "server's end -> result shown", Seconds(serverEnd, shown));
        rotation("rotation step, relief (mean of 10)");
        QtTest::SavePicture(w, "program_bench_relief.png");
        Click(ws->FillLevelsBox());
        // In turns: the generated levels, equal bands drawn in one pass with
        // the band texture, then the same with the first one's bottom a
        // thousandth of the range lower, no longer equal, so one pass per
        // level under the clip planes (below the surface, the same picture).
        KVS::Array<FillLevel>& levels = ws->Model().decoration.fillLevels;
        if (levels.count > 0) {
            const float bottom = levels[0].from;
            const float lowered = bottom - (levels[levels.count - 1].to - bottom) * 1e-3f;
            for (int turn = 0; turn < 4; ++turn) {
                const bool planes = turn % 2 == 1;
                levels[0].from = planes ? lowered : bottom;
                rotation(planes ? "rotation step, levels by clip planes" : "rotation step, levels in one pass");
            }
            // The two pictures of the same view, to compare.
            levels[0].from = lowered;
            QtTest::SavePicture(w, "program_bench_levels_planes.png");
            levels[0].from = bottom;
            QtTest::SavePicture(w, "program_bench_levels_one_pass.png");
        }
        Click(ws->MapButton());
        std::printf("  %-36s %8.0f ms\n", "first paint of the map", PaintMs(ws->Map()));
        std::printf("  %-36s %8.0f ms\n", "next paint of the map", PaintMs(ws->Map()));
        QtTest::SavePicture(w, "program_bench_map.png");
        finish = Clock::now();
        Click(ws->FinishButton());
    }});
    steps.push_back({IsCalculation, [&](QWidget*) { dialog = Clock::now(); }});
    // The second round: "Прервать" while the server computes.
    steps.push_back({IsStart, [&](QWidget* w) {
        std::printf("  \"Завершить\" -> start screen %16.2f s\n", Seconds(finish, Clock::now()));
        std::fflush(stdout);
        QtTest::TaskButton(w, StartScreen::kField2D)->click();
    }});
    steps.push_back({IsWorkspace, [&](QWidget* w) {
        const Clock::time_point closed = calculate(w);
        std::printf("  \"Прервать\" %d s after the dialog came (-n: n/10 s after the full bar): closed %.2f s later (server busy "
                    "%.2f s after it)\n",
                    abortAfter, Seconds(abortAt, closed),
                    std::max(0.0, Seconds(abortAt, sampler.ServerEnd(Clock::now()))));
        finish = Clock::now();
        Click(ws->FinishButton());
    }});
    steps.push_back({IsCalculation, [&](QWidget* w) {
        auto* d = ObjectOf<Field2DCalcDialog>(w);
        if (abortAfter >= 0) {
            QTimer::singleShot(abortAfter * 1000, w, [&, d] {
                abortAt = Clock::now();
                Click(d->AbortButton());
            });
            return;
        }
        // A negative delay -n: pressed n tenths of a second after the
        // relief's bar is full, when the server's computation is (nearly)
        // over and its outcome is what is left.
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [&, d, poll, w] {
            if (d->BarCount() < 1 || d->Bar(0)->Callback().Target() < kCalcBarRange)
                return;
            poll->stop();
            QTimer::singleShot(-abortAfter * 100, w, [&, d] {
                abortAt = Clock::now();
                Click(d->AbortButton());
            });
        });
        poll->start(5);
    }});
    steps.push_back({IsStart, [&](QWidget* w) {
        std::printf("  \"Завершить\" without a result %14.2f s\n", Seconds(finish, Clock::now()));
        std::printf("  load average %.1f at the end\n", LoadAverage());
        std::fflush(stdout);
        QtTest::TaskButton(w, StartScreen::kQuit)->click();
    }});
    Driver driver(std::move(steps));
    EXPECT_EQ(StartScreen::RunLoop(workspaces, templates), 0);
    EXPECT_TRUE(driver.Done());
}

} // namespace
