// Fits whose value limits bind over a real part of the window, each run once
// without its limits and once with them, through each engine's own entry
// point:
//   flat        the flat cubic fit (FitField2D): 20000 scattered points of a
//               surface of values 0..148 over [0, 1000]^2, an upper limit of
//               60 over the whole window (about half of it above); one thread,
//               as the connector asks of the server.
//   package     the rifted package (BuildRiftPackage, cubic): two surfaces
//               whose data cross over 40 % of the box, a wavy rift across it;
//               without: each surface may cross the other.
//   level       one in-process package level (SolveSurfacePackageLevel): three
//               surfaces whose data come closer than their gaps over 40 % of
//               the window; without: unconformable.
//   subrange    the first-generation subrange field (SubFieldCreate): an upper
//               limit field at the 95th percentile of the data, so it binds on
//               patches of about 5 % of the area; without: no limit field.
//   gen1package the first-generation package (ApproximatePackage): three
//               surfaces thinner than their thickness limits over 40 % of the
//               window; without: unconformable.
// Each measurement runs in a child process of its own, under a time limit
// and a cap on its address space. Printed per run: the wall time of the
// entry point alone (not the making of its input), the passes of the active-
// set loops (LimitPassesRun before and after), the peak resident size of the
// child, and how much of the window the limits concern: for the run without
// them, the share of coefficients (of surface pairs) beyond the limit; with
// them, the share held at it; and, with them, the tree solvers' paths
// (SolverCountersRun before and after): whole factorisations / re-solves
// with the factor modified (the local rows those modifications added or
// took out); with them also the floor, the passes times one forward and
// back substitution (the mean of the run's back substitutions plus its
// forward substitutions taken up to the whole tree by the entries they
// read, from the solvers' statistics), the time against it, what the
// modifications of a modified pass changed in factors (Outcome) and the
// call's processor seconds.
//
//   limits_bench [--timeout S] [--threads N] [--memory-limit MB] [--stop-after S] [JOB[=SIZE,SIZE...] ...]
//   (defaults: 120 s, 1 thread, 8192 MB, every job at its own sizes: flat=50,100,200,500
//   package=40,80,160 level=40x50,120x150 subrange=120,240 gen1package=30,90;
//   a size is cells per side, or X x Y cells; --memory-limit 0: no cap)
// With --stop-after S only the runs with limits are made, and each is asked
// to stop S seconds after its call began (through its own progress item,
// as the user's stop reaches it): printed are how long after the request
// the call returned, how (stopped, or failed with a code, or done before
// the request), the passes it began and the longest stretch without a poll
// of the progress item before the request (S may be a fraction).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "base/ThreadPool.h"
#include "engine/field2d/FlatField2DFit.h"
#include "engine/package/PackageBuild.h"
#include "engine/package/PackageTreeSolver.h"
#include "engine/solver/TreeSolver.h"
#include "engine/solver/ValueLimits.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/problems/ApproximatePackage.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "engine_gen1/problems/TsroSurface.h"
#include "engine_inproc/package/PackageLevel.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// What a child sends back: the call's seconds, its limit passes and the
// share of the window the limits concern (a fraction; NaN when not taken).
struct Outcome {
    double seconds = 0.0;
    int64_t passes = 0;
    double share = std::numeric_limits<double>::quiet_NaN();
    int32_t failure = 0; // the failure's code; 0: none
    // The tree solvers' paths (SolverCountersRun before and after).
    int64_t factorisations = 0, modifiedResolves = 0, rowsModified = 0;
    // Processor seconds of the call (user and system), and the floor: the
    // passes times one forward and back substitution, from the solvers'
    // statistics (NaN without modified re-solves).
    double cpuSeconds = 0.0;
    double floorSeconds = std::numeric_limits<double>::quiet_NaN();
    // What the factor modifications of a pass touch, in factors: the entries
    // they changed, once per vector, over the entries of the whole factor
    // (those a whole forward substitution reads). A substitution pair does
    // one multiply-add per entry each way; a vector's change of an entry
    // takes two, so past about one this work, not the floor, bounds a pass.
    double changedFactors = std::numeric_limits<double>::quiet_NaN();
    // With --stop-after: the seconds from the request to stop to the entry
    // point's return (NaN: it returned before the request), and whether it
    // ended by the stop (EAborted) or as if none had come.
    double stopLatency = std::numeric_limits<double>::quiet_NaN();
    uint8_t aborted = 0;
    // The longest stretch without a poll before the request, and the time
    // it ended (from the call's start).
    double longestGap = 0.0, longestGapEnd = 0.0;
};

// With --stop-after S (seconds, < 0: none): the progress item of every
// entry point asks to stop from S seconds after the call began, as the
// user's stop would be heard: a report is due at once and its answer is
// to cancel. Without, it is silent as before.
double g_stopAfter = -1.0;

// It also keeps the longest stretch between two polls (IsDue) before the
// request, and where that stretch ended, to find what does not hear it.
class StopProgress final : public StageProgress {
public:
    bool IsDue() override
    {
        if (g_stopAfter < 0.0 || !started_)
            return false;
        const double now = Seconds(start_);
        if (now < g_stopAfter && now - lastPoll_ > longestGap_) {
            longestGap_ = now - lastPoll_;
            longestGapEnd_ = now;
        }
        lastPoll_ = now;
        return now >= g_stopAfter;
    }
    bool Report(double) override { return IsDue(); }
    uint32_t Interval() override { return g_stopAfter >= 0.0 ? 0u : 0xFFFFFFFFu; }
    void Start()
    {
        start_ = Clock::now();
        started_ = true;
    }
    Clock::time_point start_{};
    bool started_ = false;
    double lastPoll_ = 0.0, longestGap_ = 0.0, longestGapEnd_ = 0.0;
};

// A run that ended by the stop: its outcome, with nothing of the result to
// look at.
struct Stopped {
    Outcome outcome;
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Size {
    int32_t x = 0, y = 0; // cells along x (columns) and along y (rows)
};

std::string SizeText(Size s)
{
    char text[32];
    if (s.x == s.y)
        std::snprintf(text, sizeof text, "%d^2", s.x);
    else
        std::snprintf(text, sizeof text, "%dx%d", s.x, s.y);
    return text;
}

// Runs the call, counting the passes of every active-set loop it begins.
template <class F>
Outcome Measure(StopProgress& progress, F&& call)
{
    Outcome o;
    const int64_t passes = LimitPassesRun();
    const SolverCounters counters = SolverCountersRun();
    const double cpu = CpuSeconds();
    progress.Start();
    const Clock::time_point start = progress.start_;
    const auto stopped = [&] {
        o.seconds = Seconds(start);
        o.passes = LimitPassesRun() - passes;
        if (g_stopAfter >= 0.0 && o.seconds >= g_stopAfter)
            o.stopLatency = o.seconds - g_stopAfter;
        o.longestGap = progress.longestGap_;
        o.longestGapEnd = progress.longestGapEnd_;
    };
    try {
        call();
    } catch (const GTSR::Exeptions::EAborted&) {
        stopped();
        o.aborted = 1;
        throw Stopped{o};
    } catch (...) {
        // Another failure after the request is its answer too, under its
        // own code.
        stopped();
        if (std::isnan(o.stopLatency))
            throw;
        o.failure = int32_t(KVS::CurrentExceptionCode());
        throw Stopped{o};
    }
    stopped();
    if (g_stopAfter >= 0.0)
        throw Stopped{o};
    o.cpuSeconds = CpuSeconds() - cpu;
    o.passes = LimitPassesRun() - passes;
    const SolverCounters after = SolverCountersRun();
    o.factorisations = after.factorisations - counters.factorisations;
    o.modifiedResolves = after.modifiedResolves - counters.modifiedResolves;
    o.rowsModified = after.rowsModified - counters.rowsModified;
    // A modified re-solve's back substitution covers the whole tree; its
    // forward substitution only the nodes whose factor changed, so its time
    // is taken up to the whole tree by the entries it read.
    const double back = 1e-9 * double(after.backNanoseconds - counters.backNanoseconds);
    const double forward = 1e-9 * double(after.forwardNanoseconds - counters.forwardNanoseconds);
    const double read = double(after.forwardWork - counters.forwardWork);
    const double whole = double(after.fullForwardWork - counters.fullForwardWork);
    if (o.modifiedResolves > 0 && read > 0.0)
        o.floorSeconds = double(o.passes) * (back + forward * whole / read) / double(o.modifiedResolves);
    if (o.modifiedResolves > 0 && whole > 0.0)
        o.changedFactors = double(after.modificationWork - counters.modificationWork) /
                           (whole / double(o.modifiedResolves)) / double(o.modifiedResolves);
    return o;
}

template <class T>
KVS::DynArray<T> View(std::vector<T>& v)
{
    return KVS::DynArray<T>{v.empty() ? nullptr : v.data(), int32_t(v.size()), int32_t(v.size())};
}

// ---------------------------------------------------------------------------
// flat: the connector's gridding case with an upper limit over the window

constexpr double kExtent = 1000.0;
constexpr double kFlatLimit = 60.0;
constexpr int32_t kFlatPoints = 20000;

// Values 0..148, about half the window above 60 (bench/limits.py has the
// same surface).
double FlatSurface(double x, double y)
{
    const double g = 0.5 + 0.5 * std::sin(x / 170.0 + 0.3) * std::cos(y / 230.0 - 0.2);
    return 148.0 * std::pow(g, 1.3);
}

Outcome RunFlat(Size size, bool limited, int threads)
{
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> position(0.0, kExtent);
    std::vector<ValuePointD> points(kFlatPoints);
    for (ValuePointD& p : points) {
        const double x = position(random), y = position(random);
        p = ValuePointD{x, y, FlatSurface(x, y), 1.0, 0};
    }
    std::vector<KVS::Array<ValuePointD>> layers{KVS::Array<ValuePointD>{points.data(), int32_t(points.size())}};
    // The window's rectangle as two clockwise triangles, as the connector
    // sends a rectangle area.
    std::vector<AreaTriangleD> triangles{{0.0, 0.0, 0.0, kExtent, kExtent, 0.0},
                                         {kExtent, kExtent, kExtent, 0.0, 0.0, kExtent}};
    std::vector<AreaLimitD> areas;
    if (limited)
        areas.push_back(AreaLimitD{{triangles.data(), int32_t(triangles.size())}, kFlatLimit,
                                   std::numeric_limits<double>::quiet_NaN(), 0, 0});
    FlatField2DInputD r{};
    r.origin.x = 0.0;
    r.origin.y = 0.0;
    r.cellStep = kExtent / size.x;
    r.angle = 0.0;
    r.windowLow = CellPair{0, 0};
    r.windowHigh = CellPair{size.y, size.x};
    r.valueLayers = View(layers);
    r.areaLimits = View(areas);
    r.weights = {1.0, 1.0, 0.01, 1.0};
    r.anisotropy = {1.0, 0.0};
    r.lowerBound = -std::numeric_limits<double>::infinity();
    r.upperBound = std::numeric_limits<double>::infinity();
    r.constraintPrecision = 0.001;
    r.cutExcess = 0;
    r.useAvx = 1;

    ThreadPool pool(threads);
    StopProgress progress;
    SplineField2DD field;
    Outcome o = Measure(progress, [&] {
        FitField2D<4, double>(field, pool, r, {}, progress, 0.0, 500.0, kTreeSolverFactories);
    });
    int64_t counted = 0, all = 0;
    for (int32_t i = 0; i < field.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < field.coefficients.colCount; ++j, ++all) {
            const double c = field.coefficients.rows[i][j];
            counted += limited ? c > kFlatLimit - 0.01 : c > kFlatLimit + 0.001;
        }
    o.share = double(counted) / double(std::max<int64_t>(all, 1));
    SplineField2DD::Destroy(field);
    return o;
}

// ---------------------------------------------------------------------------
// package: two surfaces of the rifted package crossing over 40 % of the box

constexpr double kPackageGap = 0.15; // the upper surface's prevOffset plus the lower one's nextOffset

Outcome RunPackage(Size size, bool limited, int threads)
{
    const int32_t nx = size.x, ny = size.y;
    RiftPackageInputD record{};
    record.origin = {0.0, 0.0};
    record.cellStep = 1.0;
    record.angle = 0.0;
    record.windowLow = CellPair{0, 0};
    record.windowHigh = CellPair{ny, nx};
    record.secondWindowLow = record.windowLow;
    record.secondWindowHigh = record.windowHigh;
    PackageInputD& root = record.rootPackage;
    root.weights = SurfaceWeightsT<double>{0.0, 1.0, 0.5, 4.0};
    root.anisotropy = AnisotropyT<double>{1.0, 0.0};
    root.lowerBound = -std::numeric_limits<double>::infinity();
    root.upperBound = std::numeric_limits<double>::infinity();
    root.constraintPrecision = 0.001;
    root.cutExcess = 0;
    root.useAvx = 1;

    // A wavy rift from the left edge at 30 % of the height to the right edge
    // at 70 %, starting and ending outside the window.
    const auto riftY = [&](double x) { return ny * (0.3 + 0.4 * x / nx) + 0.04 * ny * std::sin(x * 6.0 / nx); };
    {
        const int32_t segments = 4 * nx;
        KVS::Array<RiftSegmentD> line{};
        KVS::AssignFilled(line, segments, [&](RiftSegmentD* s, int32_t n) {
            for (int32_t k = 0; k < n; ++k) {
                const double x0 = -1.0 + (nx + 2.0) * k / n, x1 = -1.0 + (nx + 2.0) * (k + 1) / n;
                s[k] = RiftSegmentD{x0, riftY(x0), x1, riftY(x1)};
            }
        });
        KVS::Append(record.rifts, line);
        KVS::Append(record.coherenceWeights, 0.5);
    }
    // Both surfaces throw by 0.5 across the rift; the upper one lies above
    // the lower by 2 (u - 0.4), u the wavy fraction of the width: below it
    // left of u = 0.4.
    const auto base = [&](double x, double y) {
        const double u = x / nx, v = y / ny;
        return 1.5 * std::sin(6.0 * u + 0.4) * std::cos(5.0 * v - 0.3) + 0.5 * v + (y > riftY(x) ? 0.5 : 0.0);
    };
    const auto apart = [&](double x, double y) {
        const double u = x / nx + 0.06 * std::sin(6.283185307179586 * y / ny);
        return 2.0 * (u - 0.4);
    };
    for (int member = 0; member < 2; ++member) {
        auto* s = static_cast<PackageSurfaceInputD*>(KVS::MemAllocZeroed(1, sizeof(PackageSurfaceInputD)));
        KVS::Append(root.members, PackageMemberInput{kPackageMemberSurface, s});
        s->prevSimilarityWeight = 0.25;
        s->independenceWeight = 0.5;
        s->nextSimilarityWeight = 0.25;
        if (member == 0) {
            s->prevOffset = 0.1;
            s->prevDisagreement = limited ? 0 : 1;
        } else {
            s->nextOffset = kPackageGap - 0.1;
            s->nextDisagreement = limited ? 0 : 1;
        }
        // Points at the centres of the half cells.
        KVS::Array<ValuePointD> layer{};
        KVS::AssignFilled(layer, 4 * nx * ny, [&](ValuePointD* p, int32_t) {
            int32_t n = 0;
            for (int32_t a = 0; a < 2 * ny; ++a)
                for (int32_t b = 0; b < 2 * nx; ++b, ++n) {
                    const double x = 0.25 + 0.5 * b, y = 0.25 + 0.5 * a;
                    p[n] = ValuePointD{x, y, base(x, y) + (member == 0 ? apart(x, y) : 0.0), 1.0, 0};
                }
        });
        KVS::Append(s->valueLayers, layer);
    }

    ThreadPool pool(threads);
    StopProgress progress;
    Outcome o;
    {
        PackageNodeT<4, double> result;
        o = Measure(progress, [&] {
            BuildRiftPackage<4, double>(result, pool, record, progress, 0.0, 500.0, kPackageTreeSolverFactories);
        });
        const auto& upper = *static_cast<const PackageSurfaceResultT<4, double>*>(result.members.items[0].result);
        const auto& lower = *static_cast<const PackageSurfaceResultT<4, double>*>(result.members.items[1].result);
        int64_t counted = 0;
        for (int32_t n = 0; n < upper.coefficients.count; ++n) {
            const double d = upper.coefficients.items[n] - lower.coefficients.items[n];
            counted += limited ? d < kPackageGap + 0.005 : d < kPackageGap - 0.001;
        }
        o.share = double(counted) / std::max(1, upper.coefficients.count);
    }
    RiftPackageInputD::DestroyMembers(&record);
    return o;
}

// ---------------------------------------------------------------------------
// level: three surfaces of one in-process package level

constexpr float kLevelOffset = 0.25f; // each side: 0.5 between neighbours

Outcome RunLevel(Size size, bool limited, int)
{
    using namespace InProcess;
    const int32_t nx = size.x, ny = size.y;
    FaultSurface level{};
    {
        FaultSegmentList faults{};
        faults.Assign(0, 1, [](FaultSegment*, KVS::IntPair* g) { g[0] = KVS::IntPair{0, 0}; });
        BuildCutCellMeshFromSegments(level, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                     CellPair{0, 0}, CellPair{ny, nx}, faults);
        faults.Release();
    }
    // Surface k lies s(u) above surface k - 1, s below the gap of 0.5 left
    // of u = 0.4.
    std::vector<std::vector<DepthValuePoint>> points(3);
    for (int k = 0; k < 3; ++k)
        for (int32_t a = 0; a < 2 * ny; ++a)
            for (int32_t b = 0; b < 2 * nx; ++b) {
                const float x = 0.25f + 0.5f * float(b), y = 0.25f + 0.5f * float(a);
                const double u = x / nx + 0.06 * std::sin(6.283185307179586 * y / ny), v = double(y) / ny;
                const double z = std::sin(6.0 * u) * std::cos(5.0 * v) + k * (0.5 + 1.25 * (u - 0.4));
                points[size_t(k)].push_back(DepthValuePoint{x, y, 0.0f, float(z), 1.0f, 0});
            }
    std::vector<KVS::Array<DepthValuePoint>> layers;
    for (auto& p : points)
        layers.push_back(KVS::Array<DepthValuePoint>{p.data(), int32_t(p.size())});
    const uint8_t free = limited ? 0 : 1;
    std::vector<PackageSurfaceSpec> surfaces(3);
    std::vector<PackageMemberSpec> members;
    for (int k = 0; k < 3; ++k) {
        surfaces[size_t(k)] = PackageSurfaceSpec{.layers = {&layers[size_t(k)], 1},
                                                 .weight = 1.0f,
                                                 .unconformPrev = free,
                                                 .unconformNext = free,
                                                 .offsetPrev = kLevelOffset,
                                                 .offsetNext = kLevelOffset};
        members.push_back(PackageMemberSpec{kPackageSurface, &surfaces[size_t(k)]});
    }
    SurfacePackageSpec spec{};
    spec.weights[0] = 0.01f;
    spec.weights[1] = 0.0f;
    spec.weights[2] = 1.0f;
    spec.weights[3] = 1.0f;
    spec.limitTolerance = 0.001f;
    spec.useAvx = 1;
    spec.members = {members.data(), int32_t(members.size())};

    const KVS::Array<InProcess::PackageMemberResult> none{};
    const PackageLevelSimilarity similarity = BuildPackageLevelSimilarity(spec, PackageLevelStack{&none, 1});
    std::vector<std::vector<float>> c(size_t(similarity.surfaceCount),
                                      std::vector<float>(size_t(level.coefficientCount), 0.0f));
    std::vector<float*> rows;
    for (auto& v : c)
        rows.push_back(v.data());
    StopProgress progress;
    Outcome o = Measure(progress, [&] {
        SolveSurfacePackageLevel(level, similarity, rows.data(), KVS::Array<float>{}, spec, PackageNeighbour{},
                                 PackageNeighbour{}, progress);
    });
    const double gap = 2.0 * kLevelOffset;
    int64_t counted = 0, all = 0;
    for (size_t k = 1; k < c.size(); ++k)
        for (int32_t q = 0; q < level.coefficientCount; ++q, ++all) {
            const double d = double(c[k][size_t(q)]) - double(c[k - 1][size_t(q)]);
            counted += limited ? d < gap + 0.005 : d < gap - 0.001;
        }
    o.share = double(counted) / double(std::max<int64_t>(all, 1));
    FaultSurface::ReleaseShared(level);
    return o;
}

// ---------------------------------------------------------------------------
// subrange: an upper limit field binding on patches

constexpr int32_t kFine = KVG::kFineCellSide;

Outcome RunSubrange(Size size, bool limited, int)
{
    using namespace TSRO;
    const int32_t nx = size.x, ny = size.y;
    const KVG::TsroGridMetricHolder metric =
        KVG::TsroGridMetricHolder::Create(KVG::GridCounts{ny, nx}, 10.0f, KVG::WorldPoint3F{0.0f, 0.0f, 0.0f}, 1.0f,
                                          nullptr);
    const CellPair low{0, 0}, high{ny, nx};
    // Two points per cell side, off the cell corners; hills whose tops pass
    // the 95th percentile in a few patches.
    std::vector<SubFieldPoint> points;
    std::vector<float> values;
    for (int32_t Y = kFine / 4; Y < ny * kFine; Y += kFine / 2)
        for (int32_t X = kFine / 4; X < nx * kFine; X += kFine / 2) {
            const double u = double(X) / (double(nx) * kFine), v = double(Y) / (double(ny) * kFine);
            const float z = float(10.0 * std::sin(9.4 * u + 0.4) * std::cos(7.5 * v - 0.3) + 3.0 * u);
            points.push_back(SubFieldPoint{X, Y, z, 1.0f});
            values.push_back(z);
        }
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(values.size() * 95 / 100), values.end());
    const float limit = values[values.size() * 95 / 100];
    SubFieldLayer layer;
    layer.interpolate = 0;
    KVS::AssignCopy(layer.points, int32_t(points.size()), points.data());

    SubFieldDefinition d;
    d.metric = metric;
    d.low = low;
    d.high = high;
    d.weights = TsroSurfaceWeights{{0.0f, 0.0f, 1e-4f, 1.0f, 0.0f, 0.0f, 0.0f}};
    d.anisotropy = AnisotropyVector{1.0f, 0.0f};
    d.layers = SubFieldList<SubFieldLayer>{&layer, 1};
    const SubField upper(metric, low, high, limit);
    if (limited)
        d.upperLimits = SubFieldList<SubField>{&upper, 1};
    StopProgress progress;
    Outcome o;
    {
        std::unique_ptr<SubField> field;
        o = Measure(progress, [&] { field = std::make_unique<SubField>(SubFieldCreate(d, progress, 0.0, 500.0)); });
        int64_t counted = 0, all = 0;
        for (int32_t r = 0; r < field->CoefficientRows(); ++r)
            for (int32_t c = 0; c < field->CoefficientCols(); ++c, ++all) {
                const float z = field->coefficients.rows[r][c];
                counted += limited ? z > limit - 0.01f : z > limit + 0.001f;
            }
        o.share = double(counted) / double(std::max<int64_t>(all, 1));
    }
    layer.Release();
    return o;
}

// ---------------------------------------------------------------------------
// gen1package: three first-generation package surfaces with thickness limits

constexpr float kGen1Gap = 1.0f; // each side: 2 between neighbours
constexpr double kGen1Step = 10.0;

int32_t Gen1Fine(double world) { return int32_t(std::lround(world / kGen1Step * kFine)); }

// The cells of an uncut grid as the fit's base surface.
struct Gen1Base {
    KVG::TsroGridMetricHolder metric;
    KVG::FaultCellIncidence* incidence = KVS::MakeOwned<KVG::FaultCellIncidence>().release();
    KVG::FaultCellPieces* pieces = KVS::MakeOwned<KVG::FaultCellPieces>().release();
    std::unique_ptr<TSRO::TsroSurface> surface;

    explicit Gen1Base(Size size)
        : metric(KVG::TsroGridMetricHolder::Create(KVG::GridCounts{size.y, size.x}, float(kGen1Step), {0, 0, 0},
                                                   100.0f, nullptr))
    {
        const KVS::ArraySlice<const KVG::FaultNetworkEntry> none{0, 0, nullptr};
        KVG::BuildFaultCellIncidence(*incidence, *metric, none);
        const KVG::GridCounts start{0, 0}, end{size.y, size.x};
        KVG::BuildFaultCellPieces(
            *pieces, KVG::FaultSurfaceCells{start, end, KVG::MakeScaledCellBox(start, end), incidence}, none);
        surface = std::make_unique<TSRO::TsroSurface>(CellPair{0, 0}, CellPair{size.y, size.x}, incidence, pieces,
                                                      metric);
    }
    ~Gen1Base()
    {
        surface.reset();
        KVG::FaultCellPieces::Release(pieces);
        KVG::FaultCellIncidence::Release(incidence);
    }
};

Outcome RunGen1Package(Size size, bool limited, int)
{
    using namespace TSRO;
    Gen1Base base(size);
    const double width = kGen1Step * size.x, height = kGen1Step * size.y;
    const TsroSurfaceWeights weights{{0.0f, 0.1f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f}};
    // The product's threshold and final push apart; the push ignores the
    // unconformities (PackageProblem::EnforceGaps), so the run without limits
    // leaves it out too.
    TsroPackage d(*base.surface, weights, 1.0f, {1, 0}, 0.001f, limited ? 1 : 0);
    const uint8_t free = limited ? 0 : 1;
    // Member k lies t(u) below member k - 1 (depths grow downward), t below
    // the thickness of 2 left of u = 0.4.
    for (int k = 0; k < 3; ++k) {
        TsroPackageSurface& s = d.SurfaceAt(d.AddSurface(0.0f, 1.0f, 0.0f, free, free, kGen1Gap, kGen1Gap));
        KVG::GridValueLayer layer;
        layer.interpolate = 0;
        const int32_t cols = 2 * size.x + 1, rows = 2 * size.y + 1;
        KVS::AssignFilled(layer.points, cols * rows, [&](KVG::GridValuePoint* p, int32_t) {
            int32_t n = 0;
            for (int32_t a = 0; a < rows; ++a)
                for (int32_t b = 0; b < cols; ++b, ++n) {
                    const double x = 0.5 * kGen1Step * b, y = 0.5 * kGen1Step * a;
                    const double u = x / width + 0.06 * std::sin(6.283185307179586 * y / height), v = y / height;
                    const double z = 30.0 + 5.0 * std::sin(6.0 * u) * std::cos(5.0 * v) + k * (2.0 + 5.0 * (u - 0.4));
                    p[n] = KVG::GridValuePoint{Gen1Fine(x), Gen1Fine(y), KVG::kFineZStep / 2, float(z), 1.0f};
                }
        });
        KVS::Append(s.valueLayers, layer);
    }
    TsroPackageField result(d);
    KVS::DynArray<TsroPackageField*> stack{};
    StopProgress progress;
    Outcome o = Measure(progress, [&] { ApproximatePackage(result, d, stack, nullptr, 0.0f, nullptr, 0.0f, progress); });
    KVS::DynArrayFree(stack);
    const double gap = 2.0 * kGen1Gap;
    int64_t counted = 0, all = 0;
    for (int32_t k = 1; k < 3; ++k) {
        const TsroSurfaceField &above = result.SurfaceAt(k - 1), &below = result.SurfaceAt(k);
        for (int32_t id = 0; id < above.coefficients.count; ++id, ++all) {
            const double t = double(below.coefficients.items[id]) - double(above.coefficients.items[id]);
            counted += limited ? t < gap + 0.005 : t < gap - 0.001;
        }
    }
    o.share = double(counted) / double(std::max<int64_t>(all, 1));
    return o;
}

// ---------------------------------------------------------------------------
// The table

struct Job {
    const char* name;
    Outcome (*run)(Size, bool, int);
    std::vector<Size> sizes;
};

std::vector<Job> AllJobs()
{
    return {
        {"flat", &RunFlat, {{50, 50}, {100, 100}, {200, 200}, {500, 500}}},
        {"package", &RunPackage, {{40, 40}, {80, 80}, {160, 160}}},
        {"level", &RunLevel, {{40, 50}, {120, 150}}},
        {"subrange", &RunSubrange, {{120, 120}, {240, 240}}},
        {"gen1package", &RunGen1Package, {{30, 30}, {90, 90}}},
    };
}

struct Options {
    int timeout = 120;
    int threads = 1;
    long memoryMb = 8192;
    double stopAfter = -1.0;
};

// A child's run as the parent saw it.
struct Run {
    enum { Done, Failed, TimedOut, Crashed } state = Crashed;
    Outcome outcome;
    double peakMb = 0.0;
    int signal = 0;
};

Run InChild(const Job& job, Size size, bool limited, const Options& options)
{
    Run run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_stopAfter = options.stopAfter;
        if (options.memoryMb > 0) {
            const rlim_t bytes = rlim_t(options.memoryMb) << 20;
            const rlimit cap{bytes, bytes};
            setrlimit(RLIMIT_AS, &cap);
        }
        Outcome o;
        try {
            o = job.run(size, limited, options.threads);
        } catch (const Stopped& stopped) {
            o = stopped.outcome;
        } catch (const std::bad_alloc&) {
            o.failure = int32_t(KVS::EOutOfMemory().code);
        } catch (...) {
            o.failure = int32_t(KVS::CurrentExceptionCode());
            if (o.failure == 0)
                o.failure = int32_t(E_FAIL);
        }
        const ssize_t w = write(fds[1], &o, sizeof o);
        _exit(w == ssize_t(sizeof o) ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return run;
    }
    const Clock::time_point start = Clock::now();
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            break;
        if (Seconds(start) > options.timeout) {
            kill(pid, SIGKILL);
            while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
            }
            run.state = Run::TimedOut;
            break;
        }
        usleep(20000);
    }
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    if (run.state != Run::TimedOut) {
        if (WIFEXITED(status) && read(fds[0], &run.outcome, sizeof run.outcome) == ssize_t(sizeof run.outcome))
            run.state = run.outcome.failure && std::isnan(run.outcome.stopLatency) ? Run::Failed : Run::Done;
        else if (WIFSIGNALED(status))
            run.signal = WTERMSIG(status);
    }
    close(fds[0]);
    return run;
}

// Three cells of the table: seconds, passes, MB; a run that did not end
// says why in the first and still gives its peak.
std::string Cells(const Run& r, const Options& o)
{
    char text[128];
    switch (r.state) {
    case Run::Done:
        std::snprintf(text, sizeof text, "%.2f | %lld | %.0f", r.outcome.seconds, (long long)r.outcome.passes,
                      r.peakMb);
        break;
    case Run::TimedOut:
        std::snprintf(text, sizeof text, "not done after %d s | - | %.0f", o.timeout, r.peakMb);
        break;
    case Run::Failed:
        if (uint32_t(r.outcome.failure) == uint32_t(KVS::EOutOfMemory().code))
            std::snprintf(text, sizeof text, "out of memory (%ld MB cap) | - | %.0f", o.memoryMb, r.peakMb);
        else
            std::snprintf(text, sizeof text, "failed 0x%08x | - | %.0f", unsigned(r.outcome.failure), r.peakMb);
        break;
    default:
        std::snprintf(text, sizeof text, "crashed (signal %d) | - | %.0f", r.signal, r.peakMb);
        break;
    }
    return text;
}

// The floor of a run with limits and the run's time against it, its
// processor seconds.
std::string Floor(const Run& r)
{
    if (r.state != Run::Done || std::isnan(r.outcome.floorSeconds) || !(r.outcome.floorSeconds > 0.0))
        return "- | - | - | -";
    char text[80];
    std::snprintf(text, sizeof text, "%.2f | %.1f | %.1f | %.2f", r.outcome.floorSeconds,
                  r.outcome.seconds / r.outcome.floorSeconds, r.outcome.changedFactors, r.outcome.cpuSeconds);
    return text;
}

// The tree solvers' paths of a run: whole factorisations / re-solves with
// the factor modified (local rows that came or went).
std::string Paths(const Run& r)
{
    if (r.state != Run::Done)
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%lld / %lld (%lld)", (long long)r.outcome.factorisations,
                  (long long)r.outcome.modifiedResolves, (long long)r.outcome.rowsModified);
    return text;
}

std::string Share(const Run& r)
{
    if (r.state != Run::Done || std::isnan(r.outcome.share))
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 100.0 * r.outcome.share);
    return text;
}

bool ParseSize(const char* text, Size& s)
{
    char* end = nullptr;
    const long x = std::strtol(text, &end, 10);
    long y = x;
    if (end && (*end == 'x' || *end == 'X'))
        y = std::strtol(end + 1, &end, 10);
    if (!end || (*end && *end != ',') || x < 1 || y < 1 || x > 100000 || y > 100000)
        return false;
    s = Size{int32_t(x), int32_t(y)};
    return true;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: limits_bench [--timeout S] [--threads N] [--memory-limit MB] [--stop-after S] "
                 "[JOB[=SIZE,SIZE...] ...]\n"
                 "jobs: flat package level subrange gen1package; a size: N (N x N cells) or XxY\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const std::vector<Job> all = AllJobs();
    std::vector<Job> jobs;
    for (int i = 1; i < argc; ++i) {
        const auto number = [&]() -> long {
            if (i + 1 >= argc)
                Usage();
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (!end || *end || v < 0)
                Usage();
            return v;
        };
        if (!std::strcmp(argv[i], "--timeout"))
            options.timeout = int(std::max(1L, number()));
        else if (!std::strcmp(argv[i], "--threads"))
            options.threads = int(std::max(1L, number()));
        else if (!std::strcmp(argv[i], "--memory-limit"))
            options.memoryMb = number();
        else if (!std::strcmp(argv[i], "--stop-after")) {
            char* end = nullptr;
            options.stopAfter = i + 1 < argc ? std::strtod(argv[++i], &end) : -1.0;
            if (!end || *end || !(options.stopAfter >= 0.0))
                Usage();
        }
        else {
            const char* eq = std::strchr(argv[i], '=');
            const std::string name = eq ? std::string(argv[i], size_t(eq - argv[i])) : std::string(argv[i]);
            const auto found = std::find_if(all.begin(), all.end(), [&](const Job& j) { return name == j.name; });
            if (found == all.end())
                Usage();
            Job job = *found;
            if (eq) {
                job.sizes.clear();
                for (const char* p = eq + 1; *p;) {
                    Size s;
                    if (!ParseSize(p, s))
                        Usage();
                    job.sizes.push_back(s);
                    p = std::strchr(p, ',');
                    if (!p)
                        break;
                    ++p;
                }
            }
            jobs.push_back(job);
        }
    }
    if (jobs.empty())
        jobs = all;

    double load[1] = {0.0};
    getloadavg(load, 1);
    std::printf("%d thread(s), time limit %d s, address space cap %ld MB; load average %.1f at the start\n\n",
                options.threads, options.timeout, options.memoryMb, load[0]);
    if (options.stopAfter >= 0.0) {
        std::printf("stop requested %.2f s after each call began\n\n", options.stopAfter);
        std::printf("| job | size | returned at s | request to return s | how | passes | MB |"
                    " longest without a poll s (ending at s) |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (const Job& job : jobs)
            for (const Size size : job.sizes) {
                const Run with = InChild(job, size, true, options);
                const Outcome& o = with.outcome;
                if (with.state != Run::Done) {
                    std::printf("| %s | %s | %s | - | - |\n", job.name, SizeText(size).c_str(),
                                Cells(with, options).c_str());
                } else {
                    char how[48];
                    if (std::isnan(o.stopLatency))
                        std::snprintf(how, sizeof how, "done before the request");
                    else if (o.aborted)
                        std::snprintf(how, sizeof how, "stopped");
                    else if (o.failure)
                        std::snprintf(how, sizeof how, "failed 0x%08x", unsigned(o.failure));
                    else
                        std::snprintf(how, sizeof how, "done, the stop unheard");
                    std::printf("| %s | %s | %.2f | %.3f | %s | %lld | %.0f | %.3f (%.2f) |\n", job.name,
                                SizeText(size).c_str(), o.seconds, o.stopLatency, how, (long long)o.passes, with.peakMb,
                                o.longestGap, o.longestGapEnd);
                }
                std::fflush(stdout);
            }
        return 0;
    }
    std::printf("| job | size | without s | passes | MB | with s | passes | MB | with / without | floor s | with / floor |"
                " changed factors a pass | with cpu s | over %% | held %% | factorised / modified (rows) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Job& job : jobs)
        for (const Size size : job.sizes) {
            const Run without = InChild(job, size, false, options);
            const Run with = InChild(job, size, true, options);
            std::string ratio = "-";
            if (without.state == Run::Done && with.state == Run::Done && without.outcome.seconds > 0.0) {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f", with.outcome.seconds / without.outcome.seconds);
                ratio = text;
            }
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", job.name, SizeText(size).c_str(),
                        Cells(without, options).c_str(), Cells(with, options).c_str(), ratio.c_str(),
                        Floor(with).c_str(), Share(without).c_str(), Share(with).c_str(), Paths(with).c_str());
            std::fflush(stdout);
        }
    getloadavg(load, 1);
    std::printf("\nload average %.1f at the end\n", load[0]);
    return 0;
}
