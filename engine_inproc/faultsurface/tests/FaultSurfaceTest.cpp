// Fault-cut surfaces fitted to planes: recovered on each side of a fault
// with a jump, tied by the coherence when the sides differ in slope, exact
// points met, bounds held, the smoothing weight taken from the data spacing,
// a stop asked through the progress item, and malformed layers refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "base/Exceptions.h"
#include "engine/rift/RiftPredicates.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_inproc/cutmesh/MeanDataSpacing.h"
#include "engine_inproc/faultsurface/FittedFaultSurface.h"

using namespace InProcess;

namespace {

using Plane = std::function<double(double, double)>;

// The surface at reference (u, v): the nine coefficients of the cut cell
// that holds the point.
double SurfaceAt(const FittedFaultSurface& s, double u, double v)
{
    // The clamp puts a point on the far edge into the last cell: with 5 columns, u = 5.0 is
    // evaluated in column 4 at fraction 1. Without it the node and cell tables would be read past
    // their ends.
    const int32_t row = std::clamp(int32_t(std::floor(v)), s.window.lower.row, s.window.upper.row - 1);
    const int32_t col = std::clamp(int32_t(std::floor(u)), s.window.lower.col, s.window.upper.col - 1);
    // Starts from the first copy of each node, which is right for a plain cell and is replaced
    // below when a cut cell holds the point.
    int32_t coef[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            coef[i][j] = s.nodes.rows[row - s.window.lower.row + i][col - s.window.lower.col + j].first;
    const CutCellRange cuts = s.cells.rows[row - s.window.lower.row][col - s.window.lower.col];
    // Whole fine units, because the cut cells' triangles are tested in them; u = 3.49 becomes
    // 53606, still left of the fault at 53760.
    const KVG::IntPoint2 fine{int32_t(u * 15360), int32_t(v * 15360)};
    // A cell with no cut cells needs no search, so it counts as found from the start.
    bool found = cuts.first == cuts.end;
    for (int32_t p = cuts.first; p < cuts.end && !found; ++p)
        for (const RationalTriangle2& t : s.cutCells.items[p].triangles)
            if (KVG::FineTriangleContainsPoint(t, fine)) {
                // Copies the nine indices as one block, so this relies on CutCell::coef being a 3
                // x 3 array of the same integer type.
                std::memcpy(coef, s.cutCells.items[p].coef, sizeof coef);
                found = true;
                break;
            }
    // A point that no cut cell holds fails the test here, but the evaluation still goes on with
    // the first copies, so the value printed afterwards means little.
    EXPECT_TRUE(found);
    double bu[3], bv[3];
    BSplineWeights::QuadValues(u - col, bu);
    BSplineWeights::QuadValues(v - row, bv);
    double z = 0.0;
    // Rows go with v and columns with u, the same pairing SurfaceVertexAt uses; swapping them
    // would still pass for surfaces symmetric in x and y.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            z += bv[i] * bu[j] * s.values.items[coef[i][j]];
    return z;
}

// Owns what a test hands to the fit.
struct Input {
    // Holds only views: its layer arrays point into the vectors below, so it is ready for a fit
    // only after Get has filled them.
    FaultSurfaceInput in{};
    // One inner vector per layer; the KVS arrays beside them carry a pointer and a count and own
    // nothing.
    std::vector<std::vector<DepthValuePoint>> values;
    std::vector<KVS::Array<DepthValuePoint>> valueArrays;
    std::vector<std::vector<DepthLimitPoint>> limits;
    std::vector<KVS::Array<DepthLimitPoint>> limitArrays;
    std::vector<std::vector<DepthMeanPoint>> means;
    std::vector<KVS::Array<DepthMeanPoint>> meanArrays;
    std::vector<LimitArea> areas;
    std::vector<float> faultWeights;

    Input()
    {
        // Curvature only: a plane costs nothing.
        in.weights[0] = 0.0f;
        in.weights[1] = 0.0f;
        in.weights[2] = 1.0f;
        in.weights[3] = 1.0f;
        in.smoothFactor = 1.0f;
        in.limitTolerance = 0.001f;
        // Tests that compare single coefficients with a bound, not only the surface, run with this
        // switched on.
        in.clampAfterSolve = 1;
    }
    void AddValues(std::vector<DepthValuePoint> layer) { values.push_back(std::move(layer)); }
    // Rebuilds the views on each call, because adding a layer or a point may move a vector's
    // buffer. The result holds until the vectors change again, and a second call undoes changes
    // made to the counts and pointers set here.
    FaultSurfaceInput& Get()
    {
        valueArrays.clear();
        for (auto& l : values)
            valueArrays.push_back(KVS::Array<DepthValuePoint>{l.data(), int32_t(l.size())});
        limitArrays.clear();
        for (auto& l : limits)
            limitArrays.push_back(KVS::Array<DepthLimitPoint>{l.data(), int32_t(l.size())});
        meanArrays.clear();
        for (auto& l : means)
            meanArrays.push_back(KVS::Array<DepthMeanPoint>{l.data(), int32_t(l.size())});
        in.valueLayers = {valueArrays.data(), int32_t(valueArrays.size())};
        in.limitPointLayers = {limitArrays.data(), int32_t(limitArrays.size())};
        in.meanLayers = {meanArrays.data(), int32_t(meanArrays.size())};
        in.limitAreas = {areas.data(), int32_t(areas.size())};
        in.faultWeights = {faultWeights.data(), int32_t(faultWeights.size())};
        return in;
    }
};

// The fault of the tests runs through the middle of a column of cells.
constexpr float kFaultX = 3.5f;

// Points at the centres of quarter cells over [0, n]^2 (none on the fault),
// of one plane left of the fault and the other right of it.
std::vector<DepthValuePoint> Sampled(int32_t n, const Plane& left, const Plane& right)
{
    // Gives 16 * n * n points, so 576 for n = 6. The sample columns nearest the fault are x =
    // 3.375 and x = 3.625, which leaves no point whose side is in doubt.
    std::vector<DepthValuePoint> out;
    for (int a = 0; a < 4 * n; ++a)
        for (int b = 0; b < 4 * n; ++b) {
            const float x = 0.125f + 0.25f * float(b);
            const float y = 0.125f + 0.25f * float(a);
            const double z = x < kFaultX ? left(x, y) : right(x, y);
            // Weight 1 and not exact, so these points pull on the surface without fixing it.
            out.push_back(DepthValuePoint{x, y, 0.5f, float(z), 1.0f, 0});
        }
    return out;
}

// A window of n x n unit cells cut from its bottom to its top edge. For n = 6 the segment runs
// from (53760, 0) to (53760, 92160) in fine units; n has to be at least 4 for the fault to lie
// inside.
FaultSurface CutAlongTheFault(int32_t n)
{
    FaultSegmentList faults{};
    faults.Assign(1, 1, [&](FaultSegment* items, KVS::IntPair* groups) {
        items[0] = FaultSegment{int32_t(kFaultX * 15360), 0, int32_t(kFaultX * 15360), n * 15360};
        // The single segment forms group 0, so the first entry of the fault weights is the one
        // that applies to it.
        groups[0] = KVS::IntPair{0, 1};
    });
    FaultSurface s{};
    BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                 CellPair{0, 0}, CellPair{n, n}, faults);
    faults.Release();
    return s;
}

// An uncut window of rows x cols cells whose side is step in world units.
FaultSurface Plain(int32_t rows, int32_t cols, double step = 1.0)
{
    FaultSegmentList none{};
    // The list still has one group, with an empty range, so these surfaces pass through the same
    // mesh builder as the cut ones.
    none.Assign(0, 1, [](FaultSegment*, KVS::IntPair* groups) { groups[0] = KVS::IntPair{0, 0}; });
    FaultSurface s{};
    BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, step, 0.0)),
                                 CellPair{0, 0}, CellPair{rows, cols}, none);
    none.Release();
    return s;
}

// Releases the fitted surface at the end of the scope, also when a failed ASSERT returns early or
// the fit throws before s is assigned. Assign s only once, since an earlier result would not be
// released.
struct Fitted {
    FittedFaultSurface s{};
    ~Fitted() { FittedFaultSurface::ReleaseShared(s); }
};

// Nothing is released here, because FitFaultSurface takes the surface over; the tests for stopped
// and refused fits check that it is emptied even on a throw.
FittedFaultSurface Fit(FaultSurface surface, Input& input)
{
    SilentStageProgress progress;
    return FitFaultSurface(surface, input.Get(), progress, 0.0, 1.0);
}

// The largest error of the surface against the plane over the points of a
// side.
double LargestError(const FittedFaultSurface& s, const std::vector<DepthValuePoint>& points, bool leftSide,
                    const Plane& plane)
{
    // Points of the other side are skipped. With no point on the asked side the result is 0, which
    // would satisfy an upper limit, so callers pass samples that cover both sides.
    double worst = 0.0;
    for (const DepthValuePoint& p : points)
        if ((p.x < kFaultX) == leftSide)
            worst = std::max(worst, std::abs(SurfaceAt(s, p.x, p.y) - plane(p.x, p.y)));
    return worst;
}

// At the fault x = 3.5, y = 0 this plane is 2.75, the parallel one 5.75 and the steeper one 6.375.
// The jump is therefore 3 along the whole fault in one case and 3.625 in the other.
const Plane kLeft = [](double x, double y) { return 0.5 * x + 0.25 * y + 1.0; };
const Plane kRightJump = [](double x, double y) { return 0.5 * x + 0.25 * y + 4.0; };
const Plane kRightSteeper = [](double x, double y) { return -0.75 * x + 0.25 * y + 9.0; };

} // namespace

// Besides the plane, this pins the count: a 5 x 4 window has 7 x 6 = 42 nodes, and without a fault
// no node gets a second copy.
TEST(FaultSurface, APlainWindowHasOneCoefficientPerNodeAndRecoversAPlane)
{
    const Plane plane = [](double x, double y) { return 0.3 * x - 0.2 * y + 5.0; };
    Input input;
    // The samples cover 5 x 5 units while the window has only 4 columns, so the fit also has to
    // cope with points beyond x = 4.
    input.AddValues(Sampled(5, plane, plane));
    Fitted f;
    f.s = Fit(Plain(5, 4), input);
    EXPECT_EQ(f.s.coefficientCount, (5 + 2) * (4 + 2));
    EXPECT_EQ(f.s.values.count, f.s.coefficientCount);
    EXPECT_EQ(f.s.cutCells.count, 0);
    // The points include one in the last cell, (3.9, 4.6), and one on the border between two
    // columns, (2.0, 2.5).
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0.3, 0.7}, {3.9, 4.6}, {2.0, 2.5}})
        EXPECT_NEAR(SurfaceAt(f.s, x, y), plane(x, y), 2e-4);
}

TEST(FaultSurface, EachSideOfAFaultKeepsItsPlane)
{
    struct Case {
        const char* name;
        Plane right;
        float faultWeight;
    };
    // The coherence ties the curvature of the sides; of two planes it costs
    // nothing, whatever their jump and slopes.
    const std::vector<Case> cases = {
        {"a jump, independent sides", kRightJump, 0.0f},
        {"a jump, coherent sides", kRightJump, 3.0f},
        {"another slope, independent sides", kRightSteeper, 0.0f},
        {"another slope, coherent sides", kRightSteeper, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input input;
        const std::vector<DepthValuePoint> points = Sampled(6, kLeft, c.right);
        input.AddValues(points);
        input.faultWeights = {c.faultWeight};
        Fitted f;
        f.s = Fit(CutAlongTheFault(6), input);
        // 64 is the node count of a 6 x 6 window. More coefficients than that means nodes near the
        // fault have separate copies for its sides.
        EXPECT_GT(f.s.coefficientCount, 8 * 8);
        // Each side is measured against its own plane, so a fit that smeared the jump over the
        // fault's column would fail at the samples next to it.
        EXPECT_LT(LargestError(f.s, points, true, kLeft), 5e-4);
        EXPECT_LT(LargestError(f.s, points, false, c.right), 5e-4);
        // Across the fault the surface jumps.
        EXPECT_NEAR(SurfaceAt(f.s, kFaultX - 0.01, 1.5) - SurfaceAt(f.s, kFaultX + 0.01, 1.5),
                    kLeft(kFaultX - 0.01, 1.5) - c.right(kFaultX + 0.01, 1.5), 2e-3);
    }
}

// Planes cannot show whether the coherence acts, as they have no curvature to tie. A curved side
// against a flat one can, and the error on the curved side has to grow with the fault weight.
TEST(FaultSurface, TheCoherenceTiesTheShapesOfTheSides)
{
    // A wave right of the fault, a plane left of it: the coherence pulls
    // the right side toward the left one's shape.
    const Plane wave = [](double x, double y) { return std::sin(0.9 * x) * std::cos(0.8 * y); };
    const std::vector<DepthValuePoint> points = Sampled(6, kLeft, wave);
    auto rightError = [&](std::vector<float> weights) {
        Input input;
        // Little smoothing lets the untied side follow the wave closely, so the growth in error
        // below is due to the fault weight alone.
        input.in.smoothFactor = 0.01f;
        input.AddValues(points);
        input.faultWeights = weights;
        Fitted f;
        f.s = Fit(CutAlongTheFault(6), input);
        return LargestError(f.s, points, false, wave);
    };
    const double free = rightError({0.0f});
    EXPECT_LT(free, 0.01);
    // The three weights 0, 30 and 1000 have to give rising errors; the factors 1.2 and 3 keep
    // rounding from passing as an effect.
    const double tied = rightError({30.0f});
    EXPECT_GT(tied, 1.2 * free);
    EXPECT_GT(rightError({1000.0f}), 3.0 * free);
    EXPECT_GT(rightError({1000.0f}), tied);
    // A fault the weights do not reach is not tied.
    EXPECT_EQ(rightError({}), free);
}

// Here the cut comes from the fit settings' fault line instead of ready-made segments, so the path
// from the deformation fit to the cut mesh is covered too.
TEST(FaultSurface, BuildFaultSurfaceFitsThroughAVerticalFaultOfTheDeformationFit)
{
    // The corners coincide in pairs, two at (3.5, 0) and two at (3.5, 6), so the fault has the
    // same trace at its two depths and stands vertical.
    FaultQuad quad{{kFaultX, 0.0f}, {kFaultX, 0.0f}, {kFaultX, 6.0f}, {kFaultX, 6.0f}};
    Input input;
    FitSettings& fs = input.in.settings;
    fs.rows = 6;
    fs.cols = 6;
    // The low corner followed by the high corner: 6 x 6 units in the plane and a depth from 0 to
    // 1, which contains the samples' depth of 0.5.
    const float box[6] = {0.0f, 0.0f, 0.0f, 6.0f, 6.0f, 1.0f};
    std::copy(box, box + 6, fs.box);
    for (float& w : fs.fitWeights)
        w = 1.0f;
    fs.dataWeight = 1.0f;
    // Only points at quad, which therefore has to stay alive until the surface is built.
    FaultLine line{&quad, 1};
    KVS::Append(fs.faultLines, line);
    input.in.counts = CellPair{6, 6};
    input.in.rect = GridRect{0.0f, 0.0f, 6.0f, 6.0f};
    input.in.lowCorner = CellPair{0, 0};
    input.in.highCorner = CellPair{6, 6};
    const std::vector<DepthValuePoint> points = Sampled(6, kLeft, kRightJump);
    input.AddValues(points);
    input.faultWeights = {1.0f};
    SilentStageProgress progress;
    Fitted f;
    f.s = BuildFaultSurface(input.Get(), progress, 0.0, 1.0);
    // Freed before the first ASSERT, which would otherwise return past it and leak the list.
    KVS::DynArrayFree(fs.faultLines);
    ASSERT_NE(f.s.fit, nullptr);
    EXPECT_GT(f.s.cutCells.count, 0);
    // The surface is read at the samples' own coordinates, so this also requires the deformation
    // to leave them in place. The limit is four times that of the tests without a deformation fit.
    EXPECT_LT(LargestError(f.s, points, true, kLeft), 2e-3);
    EXPECT_LT(LargestError(f.s, points, false, kRightJump), 2e-3);
}

TEST(FaultSurface, ExactPointsAreMet)
{
    // Data off a plane by a wave, with one point that must hold.
    const Plane wavy = [](double x, double y) { return 0.2 * x + std::sin(2.0 * x) * std::cos(1.5 * y); };
    // The same point is fitted once as ordinary data and once as exact, so the only difference
    // between the runs is the flag.
    for (const uint8_t exact : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(exact));
        Input input;
        // Three times the default curvature weight, so a single ordinary point cannot bend the
        // surface up to itself.
        input.in.weights[2] = 3.0f;
        std::vector<DepthValuePoint> points = Sampled(5, wavy, wavy);
        // The wave is about 1.14 at (2.2, 1.6), so a value of 7 lies far off the neighbouring
        // data. As ordinary data it has to lose against them and stay below 6; as an exact point
        // it has to be met.
        points.push_back(DepthValuePoint{2.2f, 1.6f, 0.5f, 7.0f, 1.0f, exact});
        input.AddValues(points);
        Fitted f;
        f.s = Fit(Plain(5, 5), input);
        const double at = SurfaceAt(f.s, 2.2f, 1.6f);
        if (exact)
            EXPECT_NEAR(at, 7.0, 1e-4);
        else
            EXPECT_LT(at, 6.0);
    }
}

// A 1000 x 1000 map of n x n cells, fitted to a plane rising from 80 to
// 150: an exact value 0 or an upper limit 60 on its edges (the corner maps to
// 49.00000000000001 cells at 49) holds; a millionth of the map out it is
// ignored, the fit the free one.
TEST(FaultSurface, AConstraintOnTheEdgeWithinRoundingIsKept)
{
    const Plane plane = [](double x, double y) { return 80.0 + 0.04 * x + 0.03 * y; };
    struct Place {
        float x, y;
        bool kept;
    };
    // The far corner, one point on each of two edges, then two points just outside, past the right
    // and the top edge in turn.
    const Place places[] = {{1000.0f, 1000.0f, true},
                            {1000.0f, 500.0f, true},
                            {0.0f, 300.0f, true},
                            {1000.001f, 500.0f, false},
                            {500.0f, 1000.001f, false}};
    for (int32_t n : {10, 30, 49}) {
        // The map keeps its size while the cell count changes, so 10, 30 and 49 cells test
        // different roundings of the same world position.
        const double step = 1000.0 / n;
        std::vector<DepthValuePoint> data;
        for (int a = 0; a < 10; ++a)
            for (int b = 0; b < 10; ++b) {
                // The samples run from 37 to 937 in x and from 41 to 941 in y, so no ordinary data
                // lie on the edges where the constraints are placed.
                const float x = 37.0f + 100.0f * float(b), y = 41.0f + 100.0f * float(a);
                data.push_back(DepthValuePoint{x, y, 0.5f, float(plane(x, y)), 1.0f, 0});
            }
        Input freeInput;
        freeInput.AddValues(data);
        Fitted free;
        // The fit without a constraint, made once per grid; the ignored points are compared with
        // it.
        free.s = Fit(Plain(n, n, step), freeInput);
        for (const Place& p : places) {
            SCOPED_TRACE(testing::Message() << n << " cells at " << p.x << " " << p.y);
            const double u = p.x / step, v = p.y / step;
            for (const bool exact : {true, false}) {
                Input input;
                std::vector<DepthValuePoint> values = data;
                // The plane is nowhere below 80 on the map, so both the exact 0 and the upper
                // limit of 60 really have to pull the surface down.
                if (exact)
                    values.push_back(DepthValuePoint{p.x, p.y, 0.5f, 0.0f, 1.0f, 1});
                else
                    input.limits.push_back({DepthLimitPoint{p.x, p.y, 0.5f, 60.0f, 1}});
                input.AddValues(values);
                Fitted f;
                f.s = Fit(Plain(n, n, step), input);
                // SurfaceAt clamps the cell but not the fraction, so a position just past the edge
                // would be extrapolated. Cutting u and v to n reads the surface at the edge
                // itself.
                const double at = SurfaceAt(f.s, std::min(u, double(n)), std::min(v, double(n)));
                if (!p.kept)
                    EXPECT_EQ(at, SurfaceAt(free.s, std::min(u, double(n)), std::min(v, double(n))));
                else if (exact)
                    EXPECT_NEAR(at, 0.0, 1e-3);
                else
                    EXPECT_LE(at, 60.0 + 0.002);
            }
        }
    }
}

TEST(FaultSurface, BoundsAreHeld)
{
    const Plane rising = [](double x, double y) { return x + 0.5 * y; };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool upperArea;
        std::vector<DepthLimitPoint> limits;
    };
    // The plane is 1.5 at (1, 1) and 5.5 at (4, 3), so the lower point at 3 and the upper point at
    // 4 each contradict the data by 1.5.
    const std::vector<Case> cases = {
        {"none", false, {}},
        {"an upper area over every cell", true, {}},
        {"a lower point", false, {{1.0f, 1.0f, 0.5f, 3.0f, 0}}},
        {"an upper point", false, {{4.0f, 3.0f, 0.5f, 4.0f, 1}}},
        {"an infinite point bounds nothing", false, {{4.0f, 3.0f, 0.5f, float(inf), 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input input;
        input.AddValues(Sampled(5, rising, rising));
        if (c.upperArea) {
            LimitArea area{};
            area.upper = 4.0f;
            // NaN stands for no bound on this side, so the area acts only from above.
            area.lower = std::numeric_limits<float>::quiet_NaN();
            area.invertUpper = 1; // no triangle: every cell lies outside
            input.areas.push_back(area);
        }
        // For the cases without points this adds a layer of zero points, which the fit has to
        // accept as well.
        input.limits.push_back(c.limits);
        Fitted f;
        f.s = Fit(Plain(5, 5), input);
        // Looks at the coefficients, not the surface: the weights are non-negative and sum to 1,
        // so coefficients no higher than 4 keep the surface there too.
        float largest = -1e30f;
        for (int32_t k = 0; k < f.s.values.count; ++k)
            largest = std::max(largest, f.s.values.items[k]);
        if (c.upperArea)
            EXPECT_LE(largest, 4.0f);
        else
            EXPECT_GT(largest, 5.0f);
        for (const DepthLimitPoint& p : c.limits) {
            const double at = SurfaceAt(f.s, p.x, p.y);
            if (std::isinf(p.value))
                EXPECT_NEAR(at, rising(p.x, p.y), 1e-3);
            else if (p.upper)
                EXPECT_LE(at, p.value + 0.001);
            else
                EXPECT_GE(at, p.value - 0.001);
            // The bound moved the surface there.
            if (!std::isinf(p.value)) {
                // Guards against a bound that was met by chance: the data alone would put the
                // surface 1.5 away from either limit.
                EXPECT_GT(std::abs(at - rising(p.x, p.y)), 0.5);
            }
        }
    }
}

TEST(FaultSurface, LimitAreasBoundTheCoefficientsOfTheirCells)
{
    const Plane rising = [](double x, double y) { return x + 0.5 * y; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Counter-clockwise: an upper-bound area; clockwise: a lower one. Both
    // cover the cells whose centres have x + y < 5.
    const std::vector<LimitTriangle> ccw{{{{-1.0f, -1.0f}, {6.0f, -1.0f}, {-1.0f, 6.0f}}}};
    // The same three corners in the opposite order. Their long side is the line x + y = 5, so the
    // centre (0.5, 0.5) of the first cell is inside and (4.5, 4.5) of the last one is outside.
    const std::vector<LimitTriangle> cw{{{{-1.0f, -1.0f}, {-1.0f, 6.0f}, {6.0f, -1.0f}}}};
    struct Case {
        const char* name;
        std::vector<std::vector<LimitTriangle>> triangles;
        std::vector<std::pair<float, float>> bounds; // upper, lower of each area
        std::vector<uint8_t> invert;                // upper and lower alike
        // Limits for the two opposite corner coefficients; 1e30 and -1e30 leave that side open.
        float firstLow, firstHigh;                   // node (0, 0)
        float lastLow, lastHigh;                     // node (6, 6)
    };
    // Unbounded, the plane gives about -0.75 at node (0, 0) and 8.25 at node (6, 6). So the lower
    // area must lift the first node to 4 and the inverted one must press the last down to 2.
    // Crossing bounds of 2 and 3 must give exactly 2.5, as both limits of that case are equal.
    const std::vector<Case> cases = {
        {"an upper area", {ccw}, {{2.0f, nan}}, {0}, -1e30f, 2.0f, 4.0f, 1e30f},
        {"a lower area", {cw}, {{nan, 4.0f}}, {0}, 4.0f, 1e30f, 4.0f, 1e30f},
        {"the tighter of two upper areas", {ccw, ccw}, {{3.0f, nan}, {2.0f, nan}}, {0, 0}, -1e30f, 2.0f, 4.0f, 1e30f},
        {"inverted: the cells outside", {ccw}, {{2.0f, nan}}, {1}, -1e30f, 1e30f, -1e30f, 2.0f},
        {"bounds that cross fix at their middle", {ccw, cw}, {{2.0f, nan}, {nan, 3.0f}}, {0, 0}, 2.5f, 2.5f, 4.0f,
         1e30f},
        {"no bound", {ccw}, {{nan, nan}}, {0}, -1e30f, 1e30f, 6.0f, 1e30f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input input;
        input.AddValues(Sampled(5, rising, rising));
        // A copy that can be written to, because the areas take plain pointers; it has to outlive
        // the fit that reads them.
        std::vector<std::vector<LimitTriangle>> triangles = c.triangles;
        for (size_t k = 0; k < triangles.size(); ++k) {
            LimitArea area{};
            area.triangles = {triangles[k].data(), int32_t(triangles[k].size())};
            area.upper = c.bounds[k].first;
            area.lower = c.bounds[k].second;
            area.invertUpper = area.invertLower = c.invert[k];
            input.areas.push_back(area);
        }
        Fitted f;
        f.s = Fit(Plain(5, 5), input);
        // A cell reaches nodes from its own row and column up to two further, so node (0, 0)
        // belongs to cell (0, 0) alone and node (6, 6) to cell (4, 4) alone. Each value thus shows
        // the bound of a single cell.
        const float first = f.s.values.items[0], last = f.s.values.items[f.s.values.count - 1];
        EXPECT_GE(first, c.firstLow);
        EXPECT_LE(first, c.firstHigh);
        EXPECT_GE(last, c.lastLow);
        EXPECT_LE(last, c.lastHigh);
    }
}

TEST(FaultSurface, ALimitPointInsideABoundedAreaKeepsTheTighterOfTheTwo)
{
    // Every cell's coefficients bounded on one side at 0, a limit point on
    // the same side at 5 beyond it, data pulling the other way: the point's
    // own bound holds the surface there, the area's bound everywhere else.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "upper" : "lower");
        // Mirrors the problem, so one set of checks serves both directions. For a lower bound the
        // data sit at -1, the area at 0 and the point at 5; for an upper bound at 1, 0 and -5.
        const double sign = upper ? -1.0 : 1.0;
        const Plane pull = [sign](double, double) { return -sign; };
        Input input;
        input.AddValues(Sampled(3, pull, pull));
        LimitArea area{};
        area.upper = upper ? 0.0f : nan;
        area.lower = upper ? nan : 0.0f;
        area.invertUpper = area.invertLower = 1; // no triangle: every cell lies outside
        input.areas.push_back(area);
        input.limits.push_back({{1.5f, 1.5f, 0.5f, float(5.0 * sign), uint8_t(upper)}});
        Fitted f;
        f.s = Fit(Plain(3, 3), input);
        // Multiplied by sign, an upper bound of -5 reads as a lower bound of 5.
        const double at = sign * SurfaceAt(f.s, 1.5, 1.5);
        EXPECT_GE(at, 5.0 - 0.001);
        // The data pull back toward the bound, so the surface should rest on it and not overshoot.
        EXPECT_LT(at, 5.1);
        // The point's bound must add to the area's, not replace it: the coefficients around the
        // point still have to respect 0.
        for (int32_t k = 0; k < f.s.values.count; ++k)
            EXPECT_GE(sign * f.s.values.items[k], -0.001) << k;
        // Far from the point the area's bound holds the pulled surface.
        EXPECT_LT(sign * SurfaceAt(f.s, 0.1, 2.9), 1.0);
    }
}

TEST(FaultSurface, AMeanLayerHoldsTheMeanOfItsValues)
{
    const Plane plane = [](double x, double y) { return 0.5 * x - 0.25 * y; };
    // Mean points one above the plane on a patch.
    std::vector<DepthMeanPoint> patch, outside;
    // A 3 x 3 patch over x from 1.2 to 1.8 and y from 1.3 to 1.9. The same points moved by 20 in x
    // fall outside the 4 x 4 window.
    for (int k = 0; k < 9; ++k) {
        const float x = 1.2f + 0.3f * float(k % 3), y = 1.3f + 0.3f * float(k / 3);
        patch.push_back(DepthMeanPoint{x, y, 0.5f, float(plane(x, y) + 1.0), 1.0f});
        outside.push_back(DepthMeanPoint{x + 20.0f, y, 0.5f, 9.0f, 1.0f});
    }
    auto fit = [&](std::vector<std::vector<DepthMeanPoint>> means) {
        Input input;
        // Weaker smoothing than the default, so the surface can rise over the patch while the
        // ordinary data hold it down around it.
        input.in.smoothFactor = 0.1f;
        input.AddValues(Sampled(4, plane, plane));
        input.means = std::move(means);
        Fitted f;
        f.s = Fit(Plain(4, 4), input);
        // The average deviation from the plane over the patch, not the error at single points,
        // because a mean layer constrains only the average.
        double shift = 0.0;
        for (const DepthMeanPoint& p : patch)
            shift += (SurfaceAt(f.s, p.x, p.y) - plane(p.x, p.y)) / double(patch.size());
        return std::make_pair(shift, std::vector<float>(f.s.values.items, f.s.values.items + f.s.values.count));
    };
    const auto none = fit({});
    EXPECT_NEAR(none.first, 0.0, 1e-4);
    // Outside the window: no term at all.
    EXPECT_EQ(fit({outside}).second, none.second);
    // The ordinary samples on the patch ask for a shift of 0, yet the mean has to come out as 1,
    // so the layer acts as a condition and not as one more weighted pull.
    EXPECT_NEAR(fit({patch}).first, 1.0, 1e-3);
}

TEST(FaultSurface, ASurfaceWhoseCutCellsNameOtherCopiesIsRefused)
{
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        FaultSurface s = CutAlongTheFault(6);
        ASSERT_GT(s.cutCells.count, 0);
        if (k == 0)
            s.cutCells.items[0].coef[1][1] = s.coefficientCount;
        else
            s.cutCells.items[0].coef[0][0] = s.cutCells.items[0].coef[0][1];
        Input input;
        input.AddValues(Sampled(6, kLeft, kLeft));
        SilentStageProgress progress;
        // Called directly and not through Fit, so the exception is checked at the function itself.
        EXPECT_THROW(FitFaultSurface(s, input.Get(), progress, 0.0, 1.0), KVS::EInternal);
    }
}

TEST(FaultSurface, TheSmoothingWeightComesFromTheDataSpacingWhenAsked)
{
    const Plane wavy = [](double x, double y) { return std::sin(x) + std::cos(1.3 * y); };
    // Returns the coefficients, so that two weightings can be compared bit for bit.
    auto fit = [&](float w1, float w2) {
        Input input;
        input.in.weights[1] = w1;
        input.in.weights[2] = w2;
        input.AddValues(Sampled(5, wavy, wavy));
        // Points outside the window take no part in the spacing.
        input.AddValues({{-3.0f, -3.0f, 0.5f, 0.0f, 1.0f, 0}});
        Fitted f;
        f.s = Fit(Plain(5, 5), input);
        return std::vector<float>(f.s.values.items, f.s.values.items + f.s.values.count);
    };
    // This surface only serves to measure the spacing and is not handed to a fit, so it is
    // released by hand below.
    FaultSurface probe = Plain(5, 5);
    std::vector<KVG::IntPoint2> fine;
    // Adding 0.5 before the cast rounds to the nearest fine unit; the first sample, 0.125, is
    // exactly 1920.
    for (const DepthValuePoint& p : Sampled(5, wavy, wavy))
        fine.push_back(KVG::IntPoint2{int32_t(p.x * 15360 + 0.5), int32_t(p.y * 15360 + 0.5)});
    const float spacing =
        float(MeanDataSpacing(probe, KVS::ArraySlice<const KVG::IntPoint2>{0, int32_t(fine.size()), fine.data()}));
    FaultSurface::ReleaseShared(probe);
    // A curvature weight of 0 beside a gradient weight of 1 has to be replaced by the spacing.
    // Passing that spacing explicitly must therefore give the identical fit.
    EXPECT_EQ(fit(1.0f, 0.0f), fit(1.0f, spacing));
    // The gradient weight has to count in the derived case too, so doubling it must change the
    // result.
    EXPECT_NE(fit(1.0f, 0.0f), fit(2.0f, 0.0f));
}

TEST(FaultSurface, AStopAskedThroughTheProgressItemEndsTheFit)
{
    // Is due at each query and answers each report with a request to stop, so the fit has to end
    // at the first report it makes.
    struct Stopping final : StageProgress {
        bool IsDue() override { return true; }
        bool Report(double) override { return true; }
        uint32_t Interval() override { return 0; }
    };
    // Run with and without a limit point, since a bounded fit has further work to do and has to
    // honour the stop as well.
    for (const bool bounded : {false, true}) {
        Input input;
        input.AddValues(Sampled(4, kLeft, kLeft));
        if (bounded)
            input.limits.push_back({{1.0f, 1.0f, 0.5f, 9.0f, 0}});
        Stopping stop;
        FaultSurface s = Plain(4, 4);
        EXPECT_THROW(FitFaultSurface(s, input.Get(), stop, 0.0, 1.0), GTSR::Exeptions::EAborted);
        // A null reference count shows that the surface was released and cleared despite the
        // exception, so the test must not release it again.
        EXPECT_EQ(s.cutCells.refCount, nullptr);
    }
}

TEST(FaultSurface, MalformedCountsAreRefused)
{
    // One valid point, so that the second entry of the list below has a layer whose count it can
    // spoil.
    std::vector<DepthValuePoint> one{{1.0f, 1.0f, 0.5f, 1.0f, 1.0f, 0}};
    // A negative number of layers, a negative number of points in a layer, a null pointer with a
    // count of 3, and a negative number of areas.
    const std::vector<std::function<void(FaultSurfaceInput&)>> breaks = {
        [](FaultSurfaceInput& in) { in.valueLayers.count = -1; },
        [](FaultSurfaceInput& in) { in.valueLayers.items[0].count = -2; },
        [](FaultSurfaceInput& in) { in.faultWeights = {nullptr, 3}; },
        [](FaultSurfaceInput& in) { in.limitAreas.count = -1; },
    };
    for (size_t k = 0; k < breaks.size(); ++k) {
        SCOPED_TRACE(k);
        Input input;
        input.AddValues(one);
        FaultSurfaceInput& in = input.Get();
        // Spoiled after Get and passed on as the same reference, because another call of Get would
        // restore the counts.
        breaks[k](in);
        SilentStageProgress progress;
        FaultSurface s = Plain(3, 3);
        EXPECT_THROW(FitFaultSurface(s, in, progress, 0.0, 1.0), KVS::ERange);
    }
}

TEST(FaultSurface, DataPointsWithNumbersThatAreNotFiniteAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Plane plane = [](double x, double y) { return 0.5 * x - 0.25 * y + 2.0; };
    struct Case {
        const char* name;
        std::function<void(Input&)> spoil;
    };
    // Each case spoils one number of the data in the test's own vectors, so it survives the
    // repeated calls of Get. Index 7 is an ordinary sample among the 144 that a 3 x 3 window gets.
    const std::vector<Case> cases = {
        {"a NaN value", [&](Input& in) { in.values[0][7].value = nan; }},
        {"an infinite value", [&](Input& in) { in.values[0][7].value = -inf; }},
        {"a NaN weight", [&](Input& in) { in.values[0][7].weight = nan; }},
        {"a NaN x", [&](Input& in) { in.values[0][7].x = nan; }},
        {"an infinite depth", [&](Input& in) { in.values[0][7].z = inf; }},
        {"a NaN mean value", [&](Input& in) { in.means.push_back({{1.5f, 1.5f, 0.5f, nan, 1.0f}}); }},
        {"an infinite mean weight", [&](Input& in) { in.means.push_back({{1.5f, 1.5f, 0.5f, 1.0f, inf}}); }},
        {"a NaN mean y", [&](Input& in) { in.means.push_back({{1.5f, nan, 0.5f, 1.0f, 1.0f}}); }},
        {"a limit point at NaN x", [&](Input& in) { in.limits.push_back({{nan, 1.0f, 0.5f, 3.0f, 0}}); }},
    };
    // Taken before the first surface is made; the same count after the loop shows that the refused
    // fits left no block behind.
    const int64_t live = KVS::TestHooks::LiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input input;
        input.AddValues(Sampled(3, plane, plane));
        c.spoil(input);
        FaultSurface s = Plain(3, 3);
        SilentStageProgress progress;
        EXPECT_THROW(FitFaultSurface(s, input.Get(), progress, 0.0, 1.0), GTSR::Exeptions::EInvalidParam);
        // The refusal comes before any fitting, but the surface still has to be taken over and
        // released.
        EXPECT_EQ(s.cutCells.refCount, nullptr);
        // Refused before the deformation fit, which these settings would fail.
        EXPECT_THROW(BuildFaultSurface(input.Get(), progress, 0.0, 1.0), GTSR::Exeptions::EInvalidParam);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);

    // A limit point's NaN or infinite bound is no bound: the fit is the one
    // without it.
    auto fit = [&](std::vector<DepthLimitPoint> limits) {
        Input input;
        input.AddValues(Sampled(3, plane, plane));
        input.limits.push_back(std::move(limits));
        Fitted f;
        f.s = Fit(Plain(3, 3), input);
        return std::vector<float>(f.s.values.items, f.s.values.items + f.s.values.count);
    };
    const std::vector<float> free = fit({});
    for (float x : free)
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(fit({{1.5f, 1.5f, 0.5f, nan, 0}}), free);
    EXPECT_EQ(fit({{1.5f, 1.5f, 0.5f, inf, 1}}), free);
    // The surface is 2.375 at this point, so a finite lower bound of 9 must change the fit. This
    // shows that the two equalities above are not met merely because limit points have no effect.
    EXPECT_NE(fit({{1.5f, 1.5f, 0.5f, 9.0f, 0}}), free);
}

TEST(FaultSurface, SettingsThatAreNotFiniteAreRefused)
{
    const float inf = std::numeric_limits<float>::infinity();
    const Plane plane = [](double x, double y) { return 0.5 * x - 0.25 * y + 2.0; };
    // Every number distinct and valid.
    auto valid = [&] {
        auto input = std::make_unique<Input>();
        input->AddValues(Sampled(3, plane, plane));
        const float w[] = {0.05f, 0.4f, 1.3f, 1.7f};
        std::copy(w, w + 4, input->in.weights);
        input->in.smoothFactor = 0.9f;
        input->in.anisotropyU = 1.2f;
        input->in.anisotropyV = 0.3f;
        input->in.limitTolerance = 0.002f;
        // The plain window has only one fault group, so the second weight belongs to no fault, yet
        // a value that is not finite is refused there too.
        input->faultWeights = {0.6f, 0.8f};
        return input;
    };
    struct Case {
        const char* name;
        // Returns a reference into the input, so one loop body can overwrite whichever setting the
        // case names.
        std::function<float&(Input&)> number;
    };
    const std::vector<Case> cases = {
        {"value weight", [](Input& in) -> float& { return in.in.weights[0]; }},
        {"gradient weight", [](Input& in) -> float& { return in.in.weights[1]; }},
        {"curvature weight", [](Input& in) -> float& { return in.in.weights[2]; }},
        {"data weights' factor", [](Input& in) -> float& { return in.in.weights[3]; }},
        {"smoothing factor", [](Input& in) -> float& { return in.in.smoothFactor; }},
        {"anisotropy u", [](Input& in) -> float& { return in.in.anisotropyU; }},
        {"anisotropy v", [](Input& in) -> float& { return in.in.anisotropyV; }},
        {"limit tolerance", [](Input& in) -> float& { return in.in.limitTolerance; }},
        {"second fault weight", [](Input& in) -> float& { return in.faultWeights[1]; }},
    };
    {
        // First shows that the settings pass as they are, so each refusal below can only come from
        // the one number changed.
        auto input = valid();
        Fitted f;
        f.s = Fit(Plain(3, 3), *input);
        ASSERT_GT(f.s.values.count, 0);
        for (int32_t k = 0; k < f.s.values.count; ++k)
            EXPECT_TRUE(std::isfinite(f.s.values.items[k])) << k;
    }
    const int64_t live = KVS::TestHooks::LiveBlocks();
    // Nine settings with three bad values each, 27 refusals in all, each one tried on both entry
    // points.
    for (const Case& c : cases)
        for (const float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << bad);
            auto input = valid();
            c.number(*input) = bad;
            FaultSurface s = Plain(3, 3);
            SilentStageProgress progress;
            EXPECT_THROW(FitFaultSurface(s, input->Get(), progress, 0.0, 1.0), GTSR::Exeptions::EInvalidParam);
            EXPECT_EQ(s.cutCells.refCount, nullptr);
            // Refused before the deformation fit, which these settings would fail.
            EXPECT_THROW(BuildFaultSurface(input->Get(), progress, 0.0, 1.0), GTSR::Exeptions::EInvalidParam);
        }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

namespace {

// Item i of kind-distinct fields, so that a field filled from another slot
// shows.
struct TableSource final : LayerSource {
    // Has no initial value, so a test sets it before the source is used.
    int32_t n;
    int32_t Count() const override { return n; }
    void Position(int32_t i, float& x, float& y, float& z) const override
    {
        // The bases lie 10 apart, so for fewer than ten items no two of these fields share a
        // value: 42 can only be the value of item 2.
        x = 10.0f + i;
        y = 20.0f + i;
        z = 30.0f + i;
    }
    float Value(int32_t i) const override { return 40.0f + i; }
    float Weight(int32_t i) const override { return 50.0f + i; }
    // Odd items have the flag set, so a flag read from a neighbouring item shows as well.
    uint8_t Flag(int32_t i) const override { return uint8_t(i % 2); }
    LimitTriangle Triangle(int32_t i) const override
    {
        // The item number appears in the first corner's x and the second corner's y, so swapped
        // corners or coordinates are noticed.
        return LimitTriangle{{{float(i), 1.0f}, {2.0f, float(i)}, {3.0f, 4.0f}}};
    }
    float UpperBound() const override { return 7.0f; }
    float LowerBound() const override { return -7.0f; }
    uint8_t InvertUpper() const override { return 1; }
    uint8_t InvertLower() const override { return 0; }
};

} // namespace

TEST(FaultSurfaceLayers, FilledByFieldName)
{
    TableSource source;
    source.n = 3;
    // Read at items 1 and 2 and not at 0, where an offset of the item number would not show.
    KVS::Array<DepthValuePoint> values = BuildDepthValueLayer(source);
    ASSERT_EQ(values.count, 3);
    EXPECT_EQ(values.items[2].x, 12.0f);
    EXPECT_EQ(values.items[2].y, 22.0f);
    EXPECT_EQ(values.items[2].z, 32.0f);
    EXPECT_EQ(values.items[2].value, 42.0f);
    EXPECT_EQ(values.items[2].weight, 52.0f);
    // Item 1 is odd and item 2 even, so the pair proves that the flag follows the item.
    EXPECT_EQ(values.items[1].exact, 1);
    EXPECT_EQ(values.items[2].exact, 0);
    FreeLayer(values);
    KVS::Array<DepthMeanPoint> means = BuildDepthMeanLayer(source);
    EXPECT_EQ(means.items[1].value, 41.0f);
    EXPECT_EQ(means.items[1].weight, 51.0f);
    FreeLayer(means);
    KVS::Array<DepthLimitPoint> limits = BuildDepthLimitLayer(source);
    EXPECT_EQ(limits.items[1].value, 41.0f);
    // The same source flag that fills exact in a value layer fills upper here.
    EXPECT_EQ(limits.items[1].upper, 1);
    EXPECT_EQ(limits.items[0].upper, 0);
    FreeLayer(limits);
    LimitArea area = BuildLimitArea(source);
    ASSERT_EQ(area.triangles.count, 3);
    EXPECT_EQ(area.triangles.items[2].p[0].x, 2.0f);
    EXPECT_EQ(area.triangles.items[2].p[1].y, 2.0f);
    EXPECT_EQ(area.upper, 7.0f);
    EXPECT_EQ(area.lower, -7.0f);
    // The two switches differ in the source, so an exchange of one for the other would fail.
    EXPECT_EQ(area.invertUpper, 1);
    EXPECT_EQ(area.invertLower, 0);
    FreeLimitArea(area);

    source.n = 0;
    // Zero items are a valid empty layer, while a negative count is refused by each of the four
    // builders.
    EXPECT_EQ(BuildDepthValueLayer(source).count, 0);
    source.n = -1;
    EXPECT_THROW(BuildDepthValueLayer(source), KVS::ERange);
    EXPECT_THROW(BuildDepthMeanLayer(source), KVS::ERange);
    EXPECT_THROW(BuildDepthLimitLayer(source), KVS::ERange);
    EXPECT_THROW(BuildLimitArea(source), KVS::ERange);
}

// The fillers of the builders write their range only, item i from source
// item i.
TEST(FaultSurfaceLayers, FillersWriteTheirRangeOnly)
{
    TableSource source;
    source.n = 4;
    DepthValuePoint values[4]{};
    DepthMeanPoint means[4]{};
    DepthLimitPoint limits[4]{};
    LimitTriangle triangles[4]{};
    // Marks the entries just outside the range with -1, which the source cannot produce, as its
    // coordinates here are 0 or more.
    for (int i : {0, 3}) {
        values[i].x = means[i].x = limits[i].x = triangles[i].p[0].x = -1.0f;
    }
    // The range is half-open: 1 to 3 writes items 1 and 2 and must leave 0 and 3 alone.
    PointPairFlagSource::FillRange(values, 1, 3, source);
    PointPairSource::FillRange(means, 1, 3, source);
    PointFlagSource::FillRange(limits, 1, 3, source);
    RecordSource::FillRange(triangles, 1, 3, source);
    for (int i : {0, 3}) {
        EXPECT_EQ(values[i].x, -1.0f);
        EXPECT_EQ(means[i].x, -1.0f);
        EXPECT_EQ(limits[i].x, -1.0f);
        EXPECT_EQ(triangles[i].p[0].x, -1.0f);
    }
    for (int i : {1, 2}) {
        // Entry i has to come from source item i and not from i minus the start of the range:
        // entry 1 gets 21, where counting from the start would give 20.
        EXPECT_EQ(values[i].y, 20.0f + i);
        EXPECT_EQ(values[i].weight, 50.0f + i);
        EXPECT_EQ(values[i].exact, i % 2);
        EXPECT_EQ(means[i].z, 30.0f + i);
        EXPECT_EQ(means[i].value, 40.0f + i);
        EXPECT_EQ(limits[i].value, 40.0f + i);
        EXPECT_EQ(limits[i].upper, i % 2);
        EXPECT_EQ(triangles[i].p[0].x, float(i));
        EXPECT_EQ(triangles[i].p[1].y, float(i));
    }
}
