// "Прервать" in the 3D calculation dialog, the way a user meets it: the
// dialog of the 3D workspace fits a box of n^3 cells (2000 points, direct
// solver, as abort3d_bench) through the real job-control server and
// computation module; the button is pressed a given number of seconds after
// the dialog started, and the figure is the time from the press to the end
// of the dialog's modal loop (the workspace usable again). The press is
// posted from another thread, as the platform delivers a user's click.
//
//   xvfb-run -a build/bench/abort3d_dialog_bench
//   ABORT3D_DIALOG_CELLS=60 ABORT3D_DIALOG_AFTER=20,40 (seconds; several, one run each)
//
// It is a program of the test framework's kind (the frame of the program
// tests: private registry, registered servers) but no test: it prints its
// figures and checks nothing beyond each run ending aborted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Owned.h"
#include "bench/ProgramProbe.h"
#include "e2e/tests/ProgramFixture.h"
#include "engine/spline/EngineExceptions.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "project/TemplateStore.h"
#include "workspaces/volume/Field3dDialogs.h"
#include "workspaces/volume/VolumeModel.h"

TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using BenchProbe::Seconds;

std::vector<double> EnvSeconds(const char* name, std::vector<double> fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    std::vector<double> out;
    for (const char* p = v; *p;) {
        char* end = nullptr;
        const double s = std::strtod(p, &end);
        if (end == p || !(s >= 0) || s > 3600)
            return fallback;
        out.push_back(s);
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != 0)
            return fallback;
    }
    return out;
}

class Abort3DDialogBench : public e2e::ProgramFixture {
protected:
    Abort3DDialogBench() : ProgramFixture("tessaro-abort3d-dialog-bench", 3600s) {}
    void SetUp() override
    {
        ProgramFixture::SetUp();
        if (Ready())
            RegisterModule();
    }
};

TEST_F(Abort3DDialogBench, PressToClose)
{
    if (!Ready())
        return;
    const char* cellsText = std::getenv("ABORT3D_DIALOG_CELLS");
    const int n = cellsText && *cellsText ? std::atoi(cellsText) : 60;
    ASSERT_TRUE(n >= 1 && n <= 100) << "ABORT3D_DIALOG_CELLS from 1 to 100";
    CubeParams cube;
    cube.cellsX = cube.cellsY = cube.cellsZ = n;
    Field3dValueLayer layer;
    uint32_t s = 12345;
    auto next = [&] {
        s = s * 1103515245u + 12345u;
        return float((s >> 8) & 0xFFFF) / 65535.0f;
    };
    for (int i = 0; i < 2000; ++i) {
        const float x = 100 * next(), y = 100 * next(), z = 100 * next();
        layer.points.push_back(Field3dPoint{x, y, z, std::sin(x * 0.05f) + z * 0.01f});
    }
    SolverChoice3D solver;
    solver.useAvx = false;
    solver.threads = 4;
    for (const double after : EnvSeconds("ABORT3D_DIALOG_AFTER", {20, 40})) {
        FlatField3DInputF record{};
        FillFlatField3DInput(record, cube, TemplateWeights{1, 1, 0, 1}, solver, {layer});
        std::unique_ptr<Field3dCalcDialog> dialog;
        {
            KVS::OwnedRecord<FlatField3DInputF> owned(record);
            dialog = std::make_unique<Field3dCalcDialog>(*owned, std::vector<float>{}, cube, solver.threads);
        }
        std::mutex lock;
        std::condition_variable over;
        bool ended = false;
        Clock::time_point pressed{};
        const Clock::time_point start = Clock::now();
        std::thread user([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (over.wait_until(hold, start + std::chrono::duration<double>(after), [&] { return ended; }))
                return;
            pressed = Clock::now();
            PostMessageW(dialog->AbortButton().GetHandle(), BM_CLICK, 0, 0);
        });
        const bool ok = dialog->RunModal(u"Вычисление", nullptr);
        const Clock::time_point closed = Clock::now();
        {
            const std::lock_guard<std::mutex> hold(lock);
            ended = true;
        }
        over.notify_all();
        user.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(dialog->ExitCode(), GTSR::Exeptions::kCodeAborted);
        if (pressed == Clock::time_point{})
            std::printf("%d^3 cells: the run ended after %.2f s, before the press at %.1f s\n", n,
                        Seconds(start, closed), after);
        else
            std::printf("%d^3 cells: \"Прервать\" pressed after %.2f s, the dialog closed %.3f s later\n", n,
                        Seconds(start, pressed), Seconds(pressed, closed));
        std::fflush(stdout);
    }
}

} // namespace
