// The rifted 2D fit next to the flat fit of the same data: a square window
// of cells, seeded scattered value points, and for the rifted fit wavy rift
// polylines across the whole window (each of `segments` segments, none
// meeting another), both on the sparse tree solver of their kind. Prints
// the wall time of each whole fit (input check, geometry, assembly, solve,
// store) in seconds, the fastest of the repeats, and their ratio.
//
//   rift_fit_bench [--threads N] [--order 3|4] [--points N] [--rifts N] [--segments N] [--repeat N] [cells]
//   (defaults: 4 threads, cubic, 100000 points, 5 rifts of 100 segments, 1 repeat, 500 cells)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/field2d/FlatField2DFit.h"
#include "engine/solver/TreeSolver.h"
#include "engine/rift/RiftTreeSolver.h"
#include "engine/rift/RiftField2DFit.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Options {
    int threads = 4;
    int order = 4;
    int points = 100000;
    int rifts = 5;
    int segments = 100;
    int repeat = 1;
    int cells = 500;
};

// The record parts both fits share, over the bench's vectors.
struct Data {
    std::vector<ValuePointD> values;
    KVS::Array<ValuePointD> valueLayer{};
    std::vector<std::vector<RiftSegmentD>> lines;
    std::vector<KVS::Array<RiftSegmentD>> lineArrays;
    std::vector<double> coherence;
};

void MakeData(Data& d, const Options& o)
{
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> position(0.0, double(o.cells)), weight(0.5, 1.5), noise(-0.2, 0.2);
    const double gap = double(o.cells) / (o.rifts + 1);
    d.values.resize(size_t(o.points));
    for (auto& p : d.values) {
        const double x = position(random), y = position(random);
        // A throw of 3 across every rift on top of a smooth surface.
        const double side = std::floor(y / gap);
        p = ValuePointD{x, y, std::sin(x * 0.02) * 5.0 + y * 0.01 + 3.0 * side + noise(random), weight(random), 0};
    }
    d.valueLayer = KVS::Array<ValuePointD>{d.values.data(), int32_t(d.values.size())};
    // Wavy lines at distinct heights, their amplitude well below the gap;
    // they start and end outside the window.
    for (int r = 0; r < o.rifts; ++r) {
        std::vector<RiftSegmentD> line;
        const double base = gap * (r + 1), amplitude = gap * 0.2;
        const double from = -1.0, to = o.cells + 1.0, step = (to - from) / o.segments;
        const auto at = [&](double x) { return base + amplitude * std::sin(x * 0.031 + r); };
        for (int s = 0; s < o.segments; ++s) {
            const double x0 = from + s * step, x1 = x0 + step;
            line.push_back(RiftSegmentD{x0, at(x0), x1, at(x1)});
        }
        d.lines.push_back(std::move(line));
        d.coherence.push_back(0.5);
    }
    for (auto& l : d.lines)
        d.lineArrays.push_back(KVS::Array<RiftSegmentD>{l.data(), int32_t(l.size())});
}

template <class Record>
void Common(Record& r, Data& d, const Options& o)
{
    r.origin.x = 0.0;
    r.origin.y = 0.0;
    r.cellStep = 1.0;
    r.angle = 0.0;
    r.windowLow = CellPair{0, 0};
    r.windowHigh = CellPair{o.cells, o.cells};
    r.valueLayers = KVS::DynArray<KVS::Array<ValuePointD>>{&d.valueLayer, 1, 1};
    r.weights = {1.0, 1.0, 1.0, 1.0};
    r.anisotropy = {1.0, 0.0};
    r.lowerBound = -std::numeric_limits<double>::infinity();
    r.upperBound = std::numeric_limits<double>::infinity();
    r.constraintPrecision = 1e-6;
    r.cutExcess = 0;
    r.useAvx = 1;
}

template <int K>
void Run(const Options& o)
{
    Data d;
    MakeData(d, o);
    FlatField2DInputD flat{};
    Common(flat, d, o);
    RiftField2DInputD rifted{};
    Common(rifted, d, o);
    rifted.rifts = KVS::DynArray<KVS::Array<RiftSegmentD>>{d.lineArrays.data(), int32_t(d.lineArrays.size()),
                                                           int32_t(d.lineArrays.size())};
    rifted.coherenceWeights = KVS::DynArray<double>{d.coherence.data(), int32_t(d.coherence.size()),
                                                   int32_t(d.coherence.size())};

    ThreadPool pool(o.threads);
    SilentStageProgress progress;
    double bestFlat = 1e300, bestRift = 1e300;
    int32_t coefficients = 0;
    for (int k = 0; k < o.repeat; ++k) {
        {
            SplineField2DD field;
            const Clock::time_point t = Clock::now();
            FitField2D<K, double>(field, pool, flat, {}, progress, 0.0, 500.0, kTreeSolverFactories);
            bestFlat = std::min(bestFlat, Seconds(t));
            SplineField2DD::Destroy(field);
        }
        {
            RiftFieldContextT<K, double> context;
            const Clock::time_point t = Clock::now();
            BuildRiftField2D<K, double>(context, pool, rifted, progress, 0.0, 500.0, kRiftTreeSolverFactories);
            bestRift = std::min(bestRift, Seconds(t));
            coefficients = context.coefficients.count;
        }
    }
    std::printf("order %d, %d^2 cells, %d points, %d rifts x %d segments, %d threads\n", K, o.cells, o.points,
                o.rifts, o.segments, o.threads);
    std::printf("flat   %8.2f s  (%d coefficients)\n", bestFlat, (o.cells + K - 1) * (o.cells + K - 1));
    std::printf("rifted %8.2f s  (%d coefficients)\n", bestRift, coefficients);
    std::printf("rifted / flat %.2f\n", bestRift / bestFlat);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const auto next = [&](int& target) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", argv[i]);
                std::exit(2);
            }
            target = std::atoi(argv[++i]);
        };
        if (!std::strcmp(argv[i], "--threads"))
            next(o.threads);
        else if (!std::strcmp(argv[i], "--order"))
            next(o.order);
        else if (!std::strcmp(argv[i], "--points"))
            next(o.points);
        else if (!std::strcmp(argv[i], "--rifts"))
            next(o.rifts);
        else if (!std::strcmp(argv[i], "--segments"))
            next(o.segments);
        else if (!std::strcmp(argv[i], "--repeat"))
            next(o.repeat);
        else
            o.cells = std::atoi(argv[i]);
    }
    if (o.cells < 1 || o.threads < 1 || o.points < 0 || o.rifts < 0 || o.segments < 1 || o.repeat < 1 ||
        (o.order != 3 && o.order != 4)) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    try {
        if (o.order == 3)
            Run<3>(o);
        else
            Run<4>(o);
    } catch (...) {
        std::fprintf(stderr, "failed: 0x%08x\n", unsigned(KVS::CurrentExceptionCode()));
        return 1;
    }
    return 0;
}
