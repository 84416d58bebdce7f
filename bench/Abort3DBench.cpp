// How soon a flat 3D fit stops when the user asks it to: the fit and the
// sampling of a box of n^3 cells run as the computation server runs them,
// with a progress item that is due every time; the figures are the longest
// stretch without a stop check, and the time from a stop wanted at shares of
// the fit's time to the run's end, split into the wait for the check that
// answers "stop", the wait for the workers (the pool's last tick) and the
// unwinding after them (freeing the solver's tree and the system). A fit
// that runs to its end prints a hash of its coefficients and of the sampled
// values, so that a change to the checks can be seen to leave them alone.
// The run returns before the tree is back with the system (the engine's
// releaser gives it back meanwhile): the bench says how much was still on
// its way then and when it was all back. With a report interval (in ms) the
// stopping runs report as the computation server's items do, so a stop
// waits for the next due report, as the user's press does.
//   abort3d_bench [n=60] [order=3|4] [solver=3 direct|1 cg|2 pcg] [shares=1,3,10,...,98] [report ms=0]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Array.h"
#include "base/ThreadPool.h"
#include "engine/field3d/FlatField3DFit.h"
#include "engine/field3d/GridSampling3D.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/PackedFront.h"
#include "interfaces/TaskInputs.h"
#include "platform/win/Kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct TimingProgress final : StageProgress {
    Clock::time_point last = Clock::now();
    double longest = 0, longestAt = -1, lastPosition = -1;
    int reports = 0;
    double stopAfter = -1; // seconds from the start; negative: never
    Clock::time_point start = Clock::now(), asked{}, lastAfterStop{};
    int afterStop = 0; // reports after the one that answered "stop"
    // 0: due at every look; else due as the computation server's items are,
    // once more than this many milliseconds have passed since the last
    // report, so that the stop waits for the next report as a user's does.
    uint32_t interval = 0;
    DWORD lastDue = GetTickCount();
    bool IsDue() override
    {
        // After the stop every look reports, so that the workers' end is seen.
        if (interval == 0 || asked != Clock::time_point{})
            return true;
        const DWORD now = GetTickCount();
        if (DWORD(now - lastDue) <= interval)
            return false;
        lastDue = now;
        return true;
    }
    bool Report(double position) override
    {
        const Clock::time_point now = Clock::now();
        if (asked != Clock::time_point{}) {
            ++afterStop;
            lastAfterStop = now;
            return true;
        }
        if (Seconds(last, now) > longest) {
            longest = Seconds(last, now);
            longestAt = lastPosition;
        }
        last = now;
        lastPosition = position;
        ++reports;
        if (stopAfter >= 0 && Seconds(start, now) >= stopAfter) {
            asked = now;
            return true;
        }
        return false;
    }
    uint32_t Interval() override { return interval; }
};

// FNV-1a over bytes.
uint64_t Hash(uint64_t h, const void* data, size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

constexpr uint64_t kHashStart = 14695981039346656037ull;

template <class T>
uint64_t TableHash(T*** tables, int32_t d0, int32_t d1, int32_t d2)
{
    uint64_t h = kHashStart;
    for (int32_t i = 0; i < d0; ++i)
        for (int32_t j = 0; j < d1; ++j)
            h = Hash(h, tables[i][j], sizeof(T) * size_t(d2));
    return h;
}

void MakeInput(FlatField3DInputF& r, int n, int solver)
{
    r.cellCounts = {n, n, n};
    r.lowCorner = {0, 0, 0};
    r.highCorner = {100, 100, 100};
    r.angle = 0;
    KVS::Array<Point3DF> layer;
    const int points = 2000;
    layer.count = points;
    layer.items = static_cast<Point3DF*>(KVS::MemAlloc(sizeof(Point3DF) * points));
    uint32_t s = 12345;
    auto next = [&] {
        s = s * 1103515245u + 12345u;
        return float((s >> 8) & 0xFFFF) / 65535.0f;
    };
    for (int i = 0; i < points; ++i) {
        Point3DF& p = layer.items[i];
        p = Point3DF{};
        p.x = 100 * next(), p.y = 100 * next(), p.z = 100 * next();
        p.value = std::sin(p.x * 0.05f) + p.z * 0.01f;
        p.weight = 1.0f + 0.5f * float(i % 3);
    }
    KVS::Append(r.pointLayers, layer);
    r.weights = {1.0f, 1.0f, 0.0f, 1.0f};
    r.solver = SolverOption3D{solver, nullptr};
    if (solver == kSolver3DConjugateGradients || solver == kSolver3DPreconditioned) {
        auto* cell = static_cast<double*>(std::malloc(sizeof(double)));
        *cell = 1e-6;
        r.solver.cell = cell;
    } else if (solver == kSolver3DDirect)
        r.solver.cell = std::malloc(1);
    r.useAvx = 0;
}

template <int Order>
void Run(int n, int solver, uint32_t interval, double stopAfter, double* total)
{
    FlatField3DInputF input{};
    MakeInput(input, n, solver);
    ThreadPool pool(4);
    TimingProgress progress;
    progress.stopAfter = stopAfter;
    progress.interval = interval;
    SplineField3DF field{};
    const Clock::time_point start = progress.start;
    bool stopped = false;
    try {
        BuildField3D<Order, float>(field, pool, input, progress, 0.0, 490.0);
    } catch (const GTSR::Exeptions::EAborted&) {
        stopped = true;
    }
    const Clock::time_point fitted = Clock::now();
    // The solver's tree goes back to the system on the releaser's thread
    // after the run has returned: how much was still on its way then, and
    // when it was all back.
    const double pendingMb = double(AlignedBlocksPendingBytes()) / (1024.0 * 1024.0);
    if (stopped) {
        WaitForPendingReleases();
        const Clock::time_point released = Clock::now();
        // From the moment the stop was wanted: the wait for the next check
        // and the unwinding after it.
        // The workers are done at the pool's last tick after the stop (none:
        // the stop came from a check on the calling thread outside a run).
        const Clock::time_point workers =
            progress.afterStop > 0 ? progress.lastAfterStop : progress.asked;
        std::printf("order %d, %d^3 cells: a stop wanted after %.2f s of %.2f s took %.3f s (%.3f s to the check, "
                    "%.3f s to the workers' end, %d reports after it, %.3f s unwinding)\n",
                    Order, n, stopAfter, *total, Seconds(start, fitted) - stopAfter,
                    Seconds(start, progress.asked) - stopAfter, Seconds(progress.asked, workers), progress.afterStop,
                    Seconds(workers, fitted));
        std::printf("  the run returned with %.0f MB still being given back, all back %.3f s later\n", pendingMb,
                    Seconds(fitted, released));
    } else {
        RowTable3D<float> values{};
        RowTable3D<TripleT<float>> gradients{};
        SampleField3DValues<Order, float>(field, values, 2);
        const Clock::time_point sampled = Clock::now();
        SampleField3DGradients<Order, float>(field, gradients, 2);
        const Clock::time_point end = Clock::now();
        // The sampling runs while the tree is given back, as in the server.
        WaitForPendingReleases();
        const Clock::time_point released = Clock::now();
        std::printf("order %d, %d^3 cells: fit %.3f s, %d checks, longest gap %.3f s (after position %.1f), after the last %.3f s; "
                    "values %.3f s, gradients %.3f s\n",
                    Order, n, Seconds(start, fitted), progress.reports, progress.longest, progress.longestAt,
                    Seconds(progress.last, fitted), Seconds(fitted, sampled), Seconds(sampled, end));
        std::printf("  the fit returned with %.0f MB still being given back, all back %.3f s later\n", pendingMb,
                    Seconds(fitted, released));
        std::printf("coefficients hash %016llx, values hash %016llx, gradients hash %016llx\n",
                    static_cast<unsigned long long>(
                        TableHash(field.coefficients, field.countZ, field.countY, field.countX)),
                    static_cast<unsigned long long>(TableHash(values.tables, values.d0, values.d1, values.d2)),
                    static_cast<unsigned long long>(
                        TableHash(gradients.tables, gradients.d0, gradients.d1, gradients.d2)));
        *total = Seconds(start, fitted);
        FreeContainer(values);
        FreeContainer(gradients);
    }
    SplineField3DF::Destroy(field);
    FlatField3DInputF::DestroyMembers(&input);
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 60;
    const int order = argc > 2 ? std::atoi(argv[2]) : 3;
    const int solver = argc > 3 ? std::atoi(argv[3]) : kSolver3DDirect;
    std::vector<int> shares{1, 3, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 98};
    if (argc > 4) {
        shares.clear();
        for (const char* p = argv[4]; *p;) {
            char* end = nullptr;
            const long v = std::strtol(p, &end, 10);
            if (end == p || v < 0 || v > 100) {
                shares.clear();
                break;
            }
            shares.push_back(int(v));
            p = *end == ',' ? end + 1 : end;
            if (*end != ',' && *end != 0) {
                shares.clear();
                break;
            }
        }
    }
    long interval = 0;
    if (argc > 5) {
        char* end = nullptr;
        interval = std::strtol(argv[5], &end, 10);
        if (end == argv[5] || *end != 0 || interval < 0 || interval > 60000)
            interval = -1;
    }
    if (n < 1 || n > 400 || (order != 3 && order != 4) || (argc > 4 && shares.empty()) || interval < 0) {
        std::fprintf(stderr, "usage: abort3d_bench [n] [3|4] [solver kind] [shares, e.g. 10,50,90] [report ms]\n");
        return 2;
    }
    double total = 0;
    auto run = order == 3 ? &Run<3> : &Run<4>;
    run(n, solver, 0, -1, &total);
    const double fit = total;
    for (int share : shares)
        run(n, solver, uint32_t(interval), fit * share / 100, &total);
    return 0;
}
