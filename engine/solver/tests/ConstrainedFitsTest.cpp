// Constrained fits of every kind that drives the value-limit loop, on set-ups
// whose constraints no field meets (they must be refused with
// ECalcImpossible, not returned as a field that breaks them) and on feasible
// ones whose rows turn dependent on each other up to rounding (they must be
// solved, and the result must keep its constraints within the precision).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/ThreadPool.h"
#include "engine/field2d/tests/FitTestSupport.h"
#include "engine/rift/RiftField2DFit.h"
#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/RiftTreeSolver.h"
#include "engine/rift/tests/RiftFitInput.h"
#include "engine/solver/TreeSolver.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "engine_inproc/faultsurface/FittedFaultSurface.h"

namespace {

const HRESULT kImpossible = GTSR::Exeptions::ECalcImpossible().code;

// ---------------------------------------------------------------------------
// The flat and the rifted field over an 8 x 10 cell window of unit cells

// A rectangle in grid units (u along the columns, v along the rows).
struct Rect {
    double u0, v0, u1, v1;
};
constexpr Rect kEverywhere{-1.0, -1.0, 11.0, 9.0};

struct ExactAt {
    double u, v, value;
};
struct PointLimitAt {
    double u, v, value;
    bool upper;
};
struct AreaAt {
    Rect r;
    double value;
    bool upper;
};
struct IntegralAt {
    Rect r;
    double value;
};

// One set-up: smooth data of about 0.5 (80 points, one a cell, of distinct
// weights) and the constraints.
struct FitSetup {
    std::vector<ExactAt> exact;
    std::vector<PointLimitAt> points;
    std::vector<AreaAt> areas;
    std::vector<IntegralAt> integrals;
    double precision = 1e-3;
};

template <class Real>
std::vector<AreaTriangleT<Real>> Triangles(const FitTest::InputBuilder<Real>& in, const Rect& r)
{
    double x[4], y[4];
    in.World(r.u0, r.v0, x[0], y[0]);
    in.World(r.u1, r.v0, x[1], y[1]);
    in.World(r.u1, r.v1, x[2], y[2]);
    in.World(r.u0, r.v1, x[3], y[3]);
    return {{Real(x[0]), Real(y[0]), Real(x[1]), Real(y[1]), Real(x[2]), Real(y[2])},
            {Real(x[0]), Real(y[0]), Real(x[2]), Real(y[2]), Real(x[3]), Real(y[3])}};
}

// The input of a set-up, with the storage its record points into.
template <class Real>
struct FlatInput {
    FitTest::InputBuilder<Real> in{CellPair{0, 0}, CellPair{8, 10}};
    std::vector<std::vector<AreaTriangleT<Real>>> triangles;
    std::vector<AreaIntegralT<Real>> integrals;

    explicit FlatInput(const FitSetup& s)
    {
        in.record.origin = {Real(0), Real(0)};
        in.record.cellStep = Real(1);
        in.record.angle = Real(0);
        in.record.weights = {Real(0.02), Real(0.5), Real(1.0), Real(1.2)};
        in.record.constraintPrecision = Real(s.precision);
        for (int32_t a = 0; a < 8; ++a)
            for (int32_t b = 0; b < 10; ++b) {
                const double u = b + 0.5 + 0.2 * std::sin(1.1 * a + 0.6 * b);
                const double v = a + 0.5 + 0.2 * std::cos(0.7 * a - 1.3 * b);
                const double z = 0.5 + 0.05 * std::sin(0.8 * u) * std::cos(0.6 * v);
                in.values.push_back({Real(u), Real(v), Real(z), Real(0.7 + 0.04 * ((5 * a + 3 * b) % 13)), 0});
            }
        for (const ExactAt& e : s.exact)
            in.values.push_back({Real(e.u), Real(e.v), Real(e.value), Real(1), 1});
        for (const PointLimitAt& p : s.points)
            in.pointLimits.push_back({Real(p.u), Real(p.v), Real(p.value), uint8_t(p.upper)});
        triangles.reserve(s.areas.size() + s.integrals.size());
        for (const AreaAt& a : s.areas) {
            triangles.push_back(Triangles(in, a.r));
            AreaLimitT<Real> limit{};
            limit.triangles = {triangles.back().data(), int32_t(triangles.back().size())};
            limit.upper = a.upper ? Real(a.value) : Real(std::nan(""));
            limit.lower = a.upper ? Real(std::nan("")) : Real(a.value);
            in.areaLimits.push_back(limit);
        }
        for (const IntegralAt& i : s.integrals) {
            triangles.push_back(Triangles(in, i.r));
            AreaIntegralT<Real> integral{};
            integral.triangles = {triangles.back().data(), int32_t(triangles.back().size())};
            integral.value = Real(i.value);
            integrals.push_back(integral);
        }
    }
};

// What a fit gave: its code and, when it succeeded, the worst miss of its
// constraints (exact points, point limits, area limits at the coefficients
// of cells inside the area) in the field's units.
struct Outcome {
    HRESULT code = S_OK;
    double worstMiss = 0.0;
};

double Miss(double value, double limit, bool upper) { return std::max(0.0, upper ? value - limit : limit - value); }

bool Inside(const Rect& r, double u, double v) { return u > r.u0 && u < r.u1 && v > r.v0 && v < r.v1; }

template <class At>
double WorstPointMiss(const FitSetup& s, At&& at)
{
    double worst = 0.0;
    for (const ExactAt& e : s.exact)
        worst = std::max(worst, std::fabs(at(e.u, e.v) - e.value));
    for (const PointLimitAt& p : s.points)
        worst = std::max(worst, Miss(at(p.u, p.v), p.value, p.upper));
    // An area limit holds the field at every point of its cells.
    for (const AreaAt& a : s.areas)
        for (double v = 0.25; v < 8.0; v += 0.5)
            for (double u = 0.25; u < 10.0; u += 0.5)
                if (Inside(a.r, std::floor(u) + 0.5, std::floor(v) + 0.5))
                    worst = std::max(worst, Miss(at(u, v), a.value, a.upper));
    return worst;
}

template <int N, class Real>
Outcome FitFlat(const FitSetup& s)
{
    FlatInput<Real> input(s);
    input.in.Record();
    input.in.record.areaIntegrals = {input.integrals.empty() ? nullptr : input.integrals.data(),
                                     int32_t(input.integrals.size()), int32_t(input.integrals.size())};
    ThreadPool pool(2);
    SilentStageProgress progress;
    SplineField2D<Real> field;
    Outcome o;
    o.code = KVS::GuardedCall([&] {
        FitField2D<N, Real>(field, pool, input.in.record, {}, progress, 0, 490, kTreeSolverFactories);
    });
    if (o.code != S_OK)
        return o;
    o.worstMiss = WorstPointMiss(s, [&](double u, double v) {
        return double(EvaluateField2D<N, Real>(field, {Real(u), Real(v)}));
    });
    SplineField2D<Real>::Destroy(field);
    return o;
}

// The rifted kind with a rift across the low rows, away from every
// constraint.
template <int N>
Outcome FitRifted(const FitSetup& s)
{
    FlatInput<double> input(s);
    RiftInput<double> rift({0, 0}, {8, 10});
    rift.flat = input.in;
    rift.AddRift({{-1.0, 1.3}, {11.0, 1.6}}, 0.5);
    ThreadPool pool(2);
    SilentStageProgress progress;
    RiftFieldContextT<N, double> f;
    Outcome o;
    o.code = KVS::GuardedCall(
        [&] { BuildRiftField2D<N, double>(f, pool, rift.Record(), progress, 0.0, 500.0, kRiftTreeSolverFactories); });
    if (o.code != S_OK)
        return o;
    o.worstMiss = WorstPointMiss(s, [&](double u, double v) { return rift.At(f, u, v); });
    return o;
}

enum class Kind { FlatQuadD, FlatCubicD, FlatQuadF, FlatCubicF, RiftQuad, RiftCubic };

Outcome Fit(Kind k, const FitSetup& s)
{
    switch (k) {
    case Kind::FlatQuadD:
        return FitFlat<3, double>(s);
    case Kind::FlatCubicD:
        return FitFlat<4, double>(s);
    case Kind::FlatQuadF:
        return FitFlat<3, float>(s);
    case Kind::FlatCubicF:
        return FitFlat<4, float>(s);
    case Kind::RiftQuad:
        return FitRifted<3>(s);
    case Kind::RiftCubic:
        return FitRifted<4>(s);
    }
    return {};
}

const char* KindName(Kind k)
{
    switch (k) {
    case Kind::FlatQuadD:
        return "FlatQuadD";
    case Kind::FlatCubicD:
        return "FlatCubicD";
    case Kind::FlatQuadF:
        return "FlatQuadF";
    case Kind::FlatCubicF:
        return "FlatCubicF";
    case Kind::RiftQuad:
        return "RiftQuad";
    case Kind::RiftCubic:
        return "RiftCubic";
    }
    return "";
}

constexpr Kind kAllKinds[] = {Kind::FlatQuadD, Kind::FlatCubicD, Kind::FlatQuadF,
                              Kind::FlatCubicF, Kind::RiftQuad,   Kind::RiftCubic};
constexpr Kind kFlatKinds[] = {Kind::FlatQuadD, Kind::FlatCubicD, Kind::FlatQuadF, Kind::FlatCubicF};

// P = (4, 5), on a node.
constexpr double kPu = 4.0, kPv = 5.0;

struct ImpossibleCase {
    const char* name;
    FitSetup setup;
    bool flatOnly; // the rifted record has no integrals
};

const std::vector<ImpossibleCase>& ImpossibleCases()
{
    static const std::vector<ImpossibleCase> cases = {
        {"ExactOverAnUpperLimitEverywhere", {{{kPu, kPv, 3.0}}, {}, {{kEverywhere, 1.0, true}}, {}}, false},
        {"ExactOverAnUpperLimitAroundIt",
         {{{kPu, kPv, 3.0}}, {}, {{Rect{kPu - 1.0, kPv - 1.0, kPu + 1.0, kPv + 1.0}, 1.0, true}}, {}},
         false},
        {"ExactOverAPointUpperBound", {{{kPu, kPv, 3.0}}, {{kPu, kPv, 1.0, true}}, {}, {}}, false},
        {"ExactUnderALowerLimitEverywhere", {{{kPu, kPv, -3.0}}, {}, {{kEverywhere, 0.0, false}}, {}}, false},
        {"IntegralOverAnUpperLimit", {{}, {}, {{kEverywhere, 1.0, true}}, {{Rect{2.0, 2.0, 6.0, 6.0}, 80.0}}}, true},
        {"PointBoundsThatCross", {{}, {{kPu, kPv, 2.0, false}, {kPu, kPv, 1.0, true}}, {}, {}}, false},
        // The precision's other side: an exact point 1.5 precisions above its
        // point bound cannot be met; one half a precision above is (below).
        {"ExactJustOverItsBound", {{{kPu, kPv, 1.0015}}, {{kPu, kPv, 1.0, true}}, {}, {}}, false},
    };
    return cases;
}

TEST(ConstrainedFits, ImpossibleConstraintsAreRefusedInEveryKind)
{
    for (const ImpossibleCase& c : ImpossibleCases())
        for (Kind k : kAllKinds) {
            if (c.flatOnly && (k == Kind::RiftQuad || k == Kind::RiftCubic))
                continue;
            const Outcome o = Fit(k, c.setup);
            EXPECT_EQ(uint32_t(o.code), uint32_t(kImpossible))
                << c.name << " " << KindName(k) << ": a field missing its constraints by " << o.worstMiss;
        }
}

// The three failures that share ECalcImpossible each have their own log
// line (what KVS::LogCurrentFailure writes at a run's boundary), naming what
// it was and where it was thrown: a loop that still changes its rows after
// its last pass, exact data whose constraint rows depend on each other, and
// a pivot that is not a positive number (a data weight whose square
// overflows makes the pivots of its cell infinite, and the elimination
// below them NaN).
TEST(ConstrainedFits, EachCauseOfAnImpossibleFitHasItsOwnLogLine)
{
    struct Case {
        const char* name;
        FitSetup setup;
        int32_t passLimit;
        double pointWeight; // the first data point's, when not 0
        const char* reason;
        const char* thrownIn;
        const char* also; // the rest of the line: the pass or row, the cell
    };
    const Case cases[] = {
        {"cycle", {{}, {}, {{kEverywhere, 0.45, true}}, {}}, 1, 0.0, GTSR::Exeptions::kActiveSetCycles,
         "engine/solver/ActiveSetLoop.h:", "pass 1 ["},
        {"dependent rows", {{{kPu, kPv, 1.0}, {kPu, kPv, 2.0}}, {}, {}, {}}, kDefaultLimitPassLimit, 0.0,
         GTSR::Exeptions::kDependentRows, "engine/solver/", "row "},
        {"pivot", {}, kDefaultLimitPassLimit, 1.0e200, GTSR::Exeptions::kNoPositivePivot, "engine/solver/",
         " at cell (row "},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlatInput<double> input(c.setup);
        if (c.pointWeight != 0.0)
            input.in.values.front().weight = c.pointWeight;
        input.in.Record();
        ThreadPool pool(2);
        SilentStageProgress progress;
        SplineField2D<double> field;
        std::string line;
        try {
            FitField2D<3, double>(field, pool, input.in.record, {}, progress, 0, 490, kTreeSolverFactories,
                                  c.passLimit);
            SplineField2D<double>::Destroy(field);
            ADD_FAILURE() << "solved";
        } catch (...) {
            EXPECT_EQ(KVS::CurrentExceptionCode(), kImpossible);
            testing::internal::CaptureStderr();
            KVS::LogCurrentFailure("the calculation");
            line = testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(line.rfind("tessaro: the calculation failed with 0x852102BD: ", 0), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_NE(line.find(c.thrownIn), std::string::npos) << line;
        EXPECT_NE(line.find(c.also), std::string::npos) << line;
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u);
    // Each line names its own cause and none of the others'.
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = 0; b < 3; ++b)
            EXPECT_EQ(lines[a].find(cases[b].reason) != std::string::npos, a == b) << lines[a];
}

// Within the precision the same set-ups are fields: the exact point at
// bound + precision / 2 is met and the bound kept within the precision;
// bounds that cross by half the precision hold the point between them.
TEST(ConstrainedFits, AMissWithinThePrecisionIsAField)
{
    const FitSetup setups[] = {{{{kPu, kPv, 1.0005}}, {{kPu, kPv, 1.0, true}}, {}, {}},
                               {{}, {{kPu, kPv, 1.0005, false}, {kPu, kPv, 1.0, true}}, {}, {}}};
    for (const FitSetup& s : setups)
        for (Kind k : kAllKinds) {
            const Outcome o = Fit(k, s);
            ASSERT_EQ(o.code, S_OK) << KindName(k);
            EXPECT_LE(o.worstMiss, s.precision + 1e-5) << KindName(k);
        }
}

// Point upper limits `gap` below an upper area limit over the whole window,
// at the places where the data rise above it: their rows and the area's
// coefficient rows hold the same places once both are active, dependent up
// to rounding. Every such set-up is feasible (the area's limit minus the gap
// everywhere holds them all).
FitSetup PointsUnderAnArea(double gap)
{
    FitSetup s;
    s.areas.push_back({kEverywhere, 0.52, true});
    for (const auto& [u, v] : std::vector<std::pair<double, double>>{
             {1.5, 3.3}, {2.3, 3.7}, {4.0, 5.0}, {6.4, 2.2}, {7.1, 6.6}, {8.8, 3.9}, {3.3, 6.1}, {5.5, 1.2}})
        s.points.push_back({u, v, 0.52 - gap, true});
    return s;
}

// ---------------------------------------------------------------------------
// The larger feasible set-ups of the issue: a wavy surface on a square of
// N x N cells of side 1000 / N, point upper limits `gap` below an area upper
// limit of 60 over everything, where the surface is above 70.

struct WavyCase {
    int32_t cells;
    double gap;
    int order;
};

double Wavy(double x, double y) { return 120.0 * std::sin(x / 160.0) * std::cos(y / 210.0) + 0.08 * x - 0.05 * y; }

// A small linear congruential generator: the same points on every machine.
struct Lcg {
    uint64_t state;
    double Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    }
};

template <int N>
Outcome FitWavy(const WavyCase& c, std::vector<PointLimitAt>& limits)
{
    FitTest::InputBuilder<double> in(CellPair{0, 0}, CellPair{c.cells, c.cells});
    in.record.origin = {0.0, 0.0};
    in.record.cellStep = 1000.0 / c.cells;
    in.record.angle = 0.0;
    in.record.weights = {0.0, 0.3, 1.0, 1.0};
    in.record.constraintPrecision = 1e-3;
    Lcg data{3};
    for (int32_t n = 0; n < 1500; ++n) {
        const double x = 1000.0 * data.Next(), y = 1000.0 * data.Next();
        in.values.push_back({x, y, Wavy(x, y), 1.0, 0});
    }
    Lcg places{7};
    limits.clear();
    while (limits.size() < 20) {
        const double x = 5.0 + 990.0 * places.Next(), y = 5.0 + 990.0 * places.Next();
        if (Wavy(x, y) > 70.0)
            limits.push_back({x, y, 60.0 - c.gap, true});
    }
    for (const PointLimitAt& p : limits)
        in.pointLimits.push_back({p.u, p.v, p.value, 1});
    std::vector<AreaTriangleD> tri = {{-1.0, -1.0, 1001.0, -1.0, 1001.0, 1001.0},
                                      {-1.0, -1.0, 1001.0, 1001.0, -1.0, 1001.0}};
    AreaLimitD area{};
    area.triangles = {tri.data(), int32_t(tri.size())};
    area.upper = 60.0;
    area.lower = std::nan("");
    in.areaLimits.push_back(area);
    ThreadPool pool(2);
    SilentStageProgress progress;
    SplineField2DD field;
    Outcome o;
    o.code = KVS::GuardedCall(
        [&] { FitField2D<N, double>(field, pool, in.Record(), {}, progress, 0, 490, kTreeSolverFactories); });
    if (o.code != S_OK)
        return o;
    for (const PointLimitAt& p : limits)
        o.worstMiss = std::max(o.worstMiss, Miss(EvaluateField2D<N, double>(field, {p.u, p.v}), p.value, true));
    for (int32_t i = 0; i < field.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < field.coefficients.colCount; ++j)
            o.worstMiss = std::max(o.worstMiss, Miss(field.coefficients.rows[i][j], 60.0, true));
    SplineField2DD::Destroy(field);
    return o;
}

// The set-ups of the wavy surface the loop solves: before, each of these
// ended in ECalcImpossible from a block or local-row pivot lost in the
// rounding. The second group was refused after that as a bound missed: a
// point row the factor left inert leaned on held rows that the neighbourhood
// of its own unknowns did not reach (a point row next to it and the
// coefficient rows between them), or the held row that gave way was the one
// of the largest share, whose going turned the multipliers of others, or
// the row conflicted once more after it was taken back. The last, the cubic
// fit with the gap 0.01, cycled until the pass limit, releasing every row of
// a positive multiplier at once; past half the limit the loop releases one
// row a pass. (The larger windows with that gap take the same road, at 6 to
// 12 s each here.)
const WavyCase kSolvedWavy[] = {{20, 5.0, 3},  {20, 1.0, 3},  {20, 0.1, 3},  {20, 5.0, 4},  {20, 1.0, 4},
                                {30, 5.0, 3},  {30, 1.0, 3},  {30, 0.1, 3},  {30, 0.01, 3}, {30, 5.0, 4},
                                {40, 5.0, 3},  {40, 5.0, 4},  {40, 1.0, 4},  {40, 0.1, 4},
                                {20, 0.1, 4},  {20, 0.01, 3}, {25, 5.0, 4},  {30, 1.0, 4},  {30, 0.1, 4},
                                {40, 1.0, 3},  {40, 0.1, 3},  {40, 0.01, 3}, {20, 0.01, 4}};

TEST(ConstrainedFits, PointLimitsJustUnderAnAreaLimitAreSolved)
{
    for (Kind k : kAllKinds)
        for (double gap : {0.1, 0.01, 0.001}) {
            const FitSetup s = PointsUnderAnArea(gap);
            const Outcome o = Fit(k, s);
            EXPECT_EQ(o.code, S_OK) << KindName(k) << " gap " << gap;
            EXPECT_LE(o.worstMiss, s.precision + 1e-5) << KindName(k) << " gap " << gap;
        }
    std::vector<PointLimitAt> limits;
    for (const WavyCase& c : kSolvedWavy) {
        const Outcome o = c.order == 3 ? FitWavy<3>(c, limits) : FitWavy<4>(c, limits);
        EXPECT_EQ(o.code, S_OK) << "order " << c.order << ", " << c.cells << " cells, gap " << c.gap;
        EXPECT_LE(o.worstMiss, 1e-3 + 1e-6 * 60.0) << "order " << c.order << ", " << c.cells << " cells, gap " << c.gap;
    }
}

// ---------------------------------------------------------------------------
// The in-process fault-cut surface: 6 x 6 cells of side 1, a fault along
// x = 3.5, data near -25 that rise to the east.

InProcess::FaultSurface CutCells(int32_t n, const std::vector<InProcess::FaultSegment>& segments)
{
    InProcess::FaultSegmentList faults{};
    faults.Assign(int32_t(segments.size()), 1, [&](InProcess::FaultSegment* items, KVS::IntPair* groups) {
        std::copy(segments.begin(), segments.end(), items);
        groups[0] = KVS::IntPair{0, int32_t(segments.size())};
    });
    InProcess::FaultSurface s{};
    InProcess::BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                            CellPair{0, 0}, CellPair{n, n}, faults);
    faults.Release();
    return s;
}

double FaultData(double x, double y) { return -25.0 + 0.4 * x + 0.2 * std::sin(1.3 * y); }

struct FaultCase {
    float exactValue;      // NaN: no exact point
    bool lowerOverPart;    // a lower bound -33 over the box's low half
    int32_t upperPoints;   // upper limit points 1 below min(data, -28)
    float exactX = 1.6f, exactY = 2.3f;
    float faultWeight = 0.5f;
};

// Fits the case; the worst miss of its limits (every coefficient under -28,
// the points' values) and of its exact point.
Outcome FitFaultCase(const FaultCase& c)
{
    std::vector<InProcess::DepthValuePoint> data;
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 12; ++b) {
            const float x = 0.25f + 0.5f * float(b), y = 0.25f + 0.5f * float(a);
            if (std::fabs(x - 3.5f) < 0.1f)
                continue;
            data.push_back({x, y, 0.5f, float(FaultData(x, y)), 0.8f + 0.03f * float((5 * a + 3 * b) % 11), 0});
        }
    const bool exact = !std::isnan(c.exactValue);
    if (exact)
        data.push_back({c.exactX, c.exactY, 0.5f, c.exactValue, 1.0f, 1});
    std::vector<InProcess::DepthLimitPoint> points;
    for (int32_t n = 0; n < c.upperPoints; ++n) {
        // West of the fault's cells, then east of them.
        const float x = n < 10 ? 0.3f + 0.27f * float(n) : 4.1f + 0.18f * float(n - 10);
        const float y = 0.4f + 0.73f * float(n % 7) + 0.1f * float(n / 10);
        points.push_back({x, y, 0.5f, float(std::min(FaultData(x, y), -28.0) - 1.0), 1});
    }
    KVS::Array<InProcess::DepthValuePoint> values{data.data(), int32_t(data.size())};
    KVS::Array<InProcess::DepthLimitPoint> limitPoints{points.data(), int32_t(points.size())};
    std::vector<InProcess::LimitTriangle> lowHalf = {{{{-0.5f, -0.5f}, {6.5f, -0.5f}, {6.5f, 3.0f}}},
                                                     {{{-0.5f, -0.5f}, {6.5f, 3.0f}, {-0.5f, 3.0f}}}};
    InProcess::LimitArea areas[2]{};
    areas[0].upper = -28.0f;
    areas[0].lower = std::nanf("");
    areas[0].invertUpper = 1;
    areas[1].triangles = {lowHalf.data(), int32_t(lowHalf.size())};
    areas[1].upper = std::nanf("");
    areas[1].lower = -33.0f;
    const float faultWeights[1] = {c.faultWeight};
    InProcess::FaultSurfaceInput input{};
    input.weights[0] = 0.0f;
    input.weights[1] = 0.0f;
    input.weights[2] = 1.0f;
    input.weights[3] = 1.0f;
    input.smoothFactor = 1.0f;
    input.limitTolerance = 1e-3f;
    input.clampAfterSolve = 0;
    input.valueLayers = {&values, 1};
    if (!points.empty())
        input.limitPointLayers = {&limitPoints, 1};
    input.limitAreas = {areas, c.lowerOverPart ? 2 : 1};
    input.faultWeights = {const_cast<float*>(faultWeights), 1};

    Outcome o;
    InProcess::FaultSurface cut = CutCells(6, {InProcess::FaultSegment{int32_t(3.5 * 15360), 0, int32_t(3.5 * 15360), 6 * 15360}});
    InProcess::FittedFaultSurface fitted{};
    SilentStageProgress progress;
    o.code = KVS::GuardedCall([&] { fitted = InProcess::FitFaultSurface(cut, input, progress, 0.0, 1.0); });
    if (o.code != S_OK) {
        InProcess::FaultSurface::ReleaseShared(cut);
        return o;
    }
    const float* v = fitted.values.items;
    for (int32_t k = 0; k < fitted.values.count; ++k)
        o.worstMiss = std::max(o.worstMiss, Miss(v[k], -28.0, true));
    // The value where every coefficient of the cell has one copy (NaN
    // elsewhere: the solver's own measure covers those).
    const auto at = [&](double x, double y) {
        const int32_t row = int32_t(std::floor(y)) - fitted.window.lower.row;
        const int32_t col = int32_t(std::floor(x)) - fitted.window.lower.col;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (fitted.nodes.rows[row + i][col + j].end != fitted.nodes.rows[row + i][col + j].first + 1)
                    return std::nan("");
        double bu[3], bv[3];
        BSplineWeights::QuadValues(x - std::floor(x), bu);
        BSplineWeights::QuadValues(y - std::floor(y), bv);
        double z = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                z += bv[i] * bu[j] * v[fitted.nodes.rows[row + i][col + j].first];
        return z;
    };
    int32_t measured = 0;
    for (const InProcess::DepthLimitPoint& p : points) {
        const double z = at(p.x, p.y);
        if (z == z) {
            o.worstMiss = std::max(o.worstMiss, Miss(z, p.value, true));
            ++measured;
        }
    }
    EXPECT_TRUE(points.empty() || measured > 0);
    if (exact && at(c.exactX, c.exactY) == at(c.exactX, c.exactY))
        o.worstMiss = std::max(o.worstMiss, std::fabs(at(c.exactX, c.exactY) - c.exactValue));
    InProcess::FittedFaultSurface::ReleaseShared(fitted);
    InProcess::FaultSurface::ReleaseShared(cut);
    return o;
}

TEST(ConstrainedFits, FaultCutSurface)
{
    // An exact point far above an upper bound everywhere, in a plain cell
    // and in cut cells on either side of the fault.
    for (const auto& [x, y] : std::vector<std::pair<float, float>>{{1.6f, 2.3f}, {3.4f, 2.3f}, {3.6f, 4.1f}})
        for (float w : {0.5f, 5.0f}) {
            FaultCase c{-20.0f, false, 0};
            c.exactX = x;
            c.exactY = y;
            c.faultWeight = w;
            const Outcome refused = FitFaultCase(c);
            EXPECT_EQ(uint32_t(refused.code), uint32_t(kImpossible))
                << "at " << x << ", " << y << ", fault weight " << w << ": a field missing by " << refused.worstMiss;
        }
    // The upper bound, a lower bound over part of the box and upper points
    // below both the data and the bound: a constant -30 holds them all.
    for (int32_t count : {10, 20})
        for (bool lower : {false, true})
            for (float w : {0.5f, 5.0f}) {
                FaultCase c{std::nanf(""), lower, count};
                c.faultWeight = w;
                const Outcome solved = FitFaultCase(c);
                EXPECT_EQ(solved.code, S_OK) << count << " points, lower " << lower << ", fault weight " << w;
                EXPECT_LE(solved.worstMiss, 1e-3 + 1e-5) << count << " points, lower " << lower << ", weight " << w;
            }
}

// ---------------------------------------------------------------------------
// The first-generation subrange field: an exact point of 9 under an upper
// limit field of 4 over the whole window.

TEST(ConstrainedFits, FirstGenerationSubrangeExactPointOverItsLimit)
{
    constexpr int32_t side = KVG::kFineCellSide;
    const KVG::TsroGridMetricHolder m = KVG::TsroGridMetricHolder::Create(
        KVG::GridCounts{8, 8}, 2.0f, KVG::WorldPoint3F{10.0f, 20.0f, 0.0f}, 1.0f, nullptr);
    for (float exactValue : {9.0f, 3.0f}) {
        std::vector<TSRO::SubFieldPoint> points;
        int32_t n = 0;
        for (int32_t Y = side / 6; Y < 8 * side; Y += side / 3)
            for (int32_t X = side / 6; X < 8 * side; X += side / 3, ++n)
                points.push_back({X, Y, 2.0f + 0.1f * float(n % 7), 0.7f + 0.05f * float(n % 9)});
        TSRO::SubFieldLayer layers[2];
        KVS::AssignCopy(layers[0].points, int32_t(points.size()), points.data());
        const TSRO::SubFieldPoint exact{4 * side + side / 2, 3 * side + side / 3, exactValue, 1.0f};
        layers[1].interpolate = 1;
        KVS::AssignCopy(layers[1].points, 1, &exact);
        TSRO::SubFieldDefinition d;
        d.metric = m;
        d.low = CellPair{0, 0};
        d.high = CellPair{8, 8};
        d.weights = TSRO::TsroSurfaceWeights{{0.0f, 0.0f, 1e-4f, 1.0f, 0.0f, 0.0f, 0.0f}};
        d.anisotropy = TSRO::AnisotropyVector{1.0f, 0.0f};
        d.layers = {layers, 2};
        const TSRO::SubField upper(m, CellPair{0, 0}, CellPair{8, 8}, 4.0f);
        d.upperLimits = {&upper, 1};
        SilentStageProgress progress;
        const HRESULT code = KVS::GuardedCall([&] { const TSRO::SubField f = TSRO::SubFieldCreate(d, progress, 0.0, 1.0); });
        // 3 is under the limit and is met; 9 cannot be.
        EXPECT_EQ(uint32_t(code), uint32_t(exactValue > 4.0f ? kImpossible : S_OK)) << "exact " << exactValue;
        layers[0].Release();
        layers[1].Release();
    }
}

} // namespace
