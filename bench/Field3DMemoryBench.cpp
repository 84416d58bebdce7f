// The peak memory of a flat 3D fit against its estimate: for every box, a
// child process runs what the server's flat 3D task runs (the fit with 500
// random values, then the value and gradient grids at the multiplier) and
// reports how far its peak resident size (VmHWM) rose above what it held
// before; the parent prints it beside EstimateFlatField3DFit's parts and
// peak. Each child's address space is capped (--cap GB, default 6) so that a
// wrong size fails its allocation instead of taking the machine.
//
// With --estimate only the estimates are printed (nothing is run).
//
//   field3d_memory_bench [--cap GB] [--threads N] [--order 3|4] [--solver 3|2|1] [--estimate] nx,ny,nz,multiplier ...
//                                                    (default 40,40,20,2 60,60,30,2 90,90,30,2)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/ThreadPool.h"
#include "engine/field2d/InputOwnership.h"
#include "engine/field3d/FlatField3DFit.h"
#include "engine/field3d/GridSampling3D.h"
#include "engine/field3d/MemoryEstimate3D.h"
#include "engine/progress/StageProgress.h"
#include "interfaces/TaskInputs.h"

namespace {

// Cells along x, y and z as typed on the command line, then the grid multiplier. The engine calls
// take the counts in the opposite order, z first.
struct Case {
    int32_t nx, ny, nz, multiplier;
};

// The key must include its colon, as in "VmRSS:", because the number is parsed right behind it;
// strtol skips the blanks and stops before the unit. The result is -1 if the file can't be opened
// or no line matches.
long StatusKb(const char* key)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0)
            kb = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return kb;
}

// Resets the peak to the present resident size.
void ResetPeak()
{
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Runs in the forked child and sends one text line through the descriptor out; the return value
// becomes the exit code. The spline order is a template argument, so the caller has to pick the
// instantiation.
template <int Order>
int RunChild(const Case& c, int32_t threads, int32_t solver, int out)
{
    FlatField3DInputF in{};
    // Counts go z, y, x, while the corners go x, y, z. A cell measures 10 by 10 by 5, so the box
    // 40,40,20 spans 400 by 400 by 100.
    in.cellCounts = {c.nz, c.ny, c.nx};
    in.lowCorner = {0.0f, 0.0f, 0.0f};
    in.highCorner = {float(c.nx) * 10.0f, float(c.ny) * 10.0f, float(c.nz) * 5.0f};
    in.angle = 0.0f;
    in.weights = {1.0f, 1.0f, 0.1f, 1.0f};
    in.solver = NewSolverOption3D(solver, 1e-6);
    in.useAvx = 1;
    KVS::Array<Point3DT<float>> layer;
    layer.count = 500;
    layer.items = static_cast<Point3DT<float>*>(KVS::MemAlloc(sizeof(Point3DT<float>) * 500));
    // The fixed seed repeats the same relative positions in every run, scaled to the box.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 500; ++i)
        layer.items[i] = Point3DT<float>{in.highCorner.x * u(rng), in.highCorner.y * u(rng),
                                         in.highCorner.z * u(rng), 100.0f * u(rng), 1.0f, 0};
    KVS::Append(in.pointLayers, layer);
    ThreadPool pool(threads);
    // The input and the thread pool already exist here, so they belong to the baseline and not to
    // the measured rise. The peak is reset only after this reading, and the fit starts after both.
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    SilentStageProgress progress;
    // Declared outside the guarded call, so the field and both grids are held together and the
    // peak covers their sum.
    SplineField3DF field{};
    RowTable3D<float> values{};
    RowTable3D<TripleT<float>> gradients{};
    HRESULT code = KVS::GuardedCall([&] {
        BuildField3D<Order, float>(field, pool, in, progress, 0.0, 490.0);
        SampleField3DValues<Order, float>(field, values, c.multiplier);
        SampleField3DGradients<Order, float>(field, gradients, c.multiplier);
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKb("VmHWM:");
    char line[128];
    // The fields are kilobytes, seconds and the result code in hexadecimal, in the order and
    // formats the parent scans. A rise of 200 MB starts the line with 204800.
    const int n = std::snprintf(line, sizeof line, "%ld %.2f %08X\n", (peak - before), seconds, unsigned(code));
    if (write(out, line, size_t(n)) != n)
        return 1;
    return 0;
}

double Mb(uint64_t bytes) { return double(bytes) / double(1 << 20); }

} // namespace

int main(int argc, char** argv)
{
    double capGb = 6.0;
    int32_t threads = 4, order = 3, solver = kSolver3DDirect;
    bool estimateOnly = false;
    std::vector<Case> cases;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option without its value is not matched here and ends up as a malformed box, which
        // stops the program with code 2.
        if (a == "--cap" && i + 1 < argc)
            capGb = std::atof(argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--order" && i + 1 < argc)
            order = std::atoi(argv[++i]);
        else if (a == "--estimate")
            estimateOnly = true;
        else if (a == "--solver" && i + 1 < argc)
            solver = std::atoi(argv[++i]);
        else {
            Case c{};
            // All four numbers must be present and at least 1: "40,40,20" is refused because only
            // three are read.
            if (std::sscanf(a.c_str(), "%d,%d,%d,%d", &c.nx, &c.ny, &c.nz, &c.multiplier) != 4 || c.nx < 1 ||
                c.ny < 1 || c.nz < 1 || c.multiplier < 1) {
                std::fprintf(stderr, "a box is nx,ny,nz,multiplier: %s\n", a.c_str());
                return 2;
            }
            cases.push_back(c);
        }
    }
    // RunChild is instantiated for these two orders only, and the choice below treats anything
    // other than 3 as 4.
    if (order != 3 && order != 4)
        return 2;
    if (cases.empty())
        cases = {{40, 40, 20, 2}, {60, 60, 30, 2}, {90, 90, 30, 2}};
    std::printf("%-16s %9s %9s %9s %9s %9s %9s %8s %6s %s\n", "box x,y,z,mult", "coef MB", "system", "solver",
                "grids", "estimate", "measured", "est/meas", "s", "result");
    for (const Case& c : cases) {
        // The element size is that of float because the child fits and samples in float; the
        // estimate would otherwise describe a different run.
        const Field3DMemoryEstimate e =
            EstimateFlatField3DFit(order, c.nz, c.ny, c.nx, c.multiplier, sizeof(float), solver);
        char box[32];
        std::snprintf(box, sizeof box, "%d,%d,%d,%d", c.nx, c.ny, c.nz, c.multiplier);
        if (estimateOnly) {
            std::printf("%-16s %9.1f %9.1f %9.1f %9.1f %9.1f%s\n", box, Mb(e.coefficients), Mb(e.system),
                        Mb(e.solver), Mb(e.grids), Mb(e.Peak()), e.partial ? " (partial)" : "");
            continue;
        }
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            // The limit is set in the child, so the parent stays unrestricted and every box gets
            // the full allowance. The default 6 becomes 6442450944 bytes, counted in address space
            // rather than resident memory.
            const rlim_t cap = rlim_t(capGb * double(uint64_t(1) << 30));
            const rlimit limit{cap, cap};
            setrlimit(RLIMIT_AS, &limit);
            // _exit skips the flushing of stdio buffers. The child inherits a copy of any table
            // text still buffered by the parent, and a normal exit would print it a second time.
            _exit(order == 3 ? RunChild<3>(c, threads, solver, pipeEnds[1]) : RunChild<4>(c, threads, solver, pipeEnds[1]));
        }
        // The parent must drop its own write end before reading. Otherwise a child that dies
        // silently would leave the read waiting forever instead of returning 0.
        close(pipeEnds[1]);
        // Reading one byte less than the zeroed buffer holds keeps the text terminated for sscanf.
        char text[128] = {};
        const ssize_t got = read(pipeEnds[0], text, sizeof text - 1);
        close(pipeEnds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        long peakKb = 0;
        double seconds = 0;
        unsigned code = 0;
        // This catches a child that died or sent no complete line. A fit that returned an error
        // code still delivers its line and gets a normal row ending in "failed".
        if (got <= 0 || std::sscanf(text, "%ld %lf %X", &peakKb, &seconds, &code) != 3) {
            // The status is the raw value from waitpid, so on Linux an exit code of 1 appears as
            // 256.
            std::printf("%d,%d,%d,%d: the child failed (status %d)\n", c.nx, c.ny, c.nz, c.multiplier, status);
            continue;
        }
        // Kilobytes over 1024 give the same 2^20-byte megabytes as Mb, so the ratio compares like
        // with like: an estimate of 240 against 200 measured prints 1.200, and values below 1 mean
        // the estimate was too low.
        const double measured = double(peakKb) / 1024.0;
        std::printf("%-16s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %8.3f %6.1f %s\n", box, Mb(e.coefficients),
                    Mb(e.system), Mb(e.solver), Mb(e.grids), Mb(e.Peak()), measured, Mb(e.Peak()) / measured,
                    seconds, code == 0 ? "ok" : "failed");
        std::fflush(stdout);
    }
    return 0;
}
