// Package levels: noisy surfaces kept their gaps apart, the member limit,
// malformed similarity links, the similarity pulling a surface without data
// towards its neighbour, the gaps of nested packages, fault-cut levels with
// their coherence, exact points, the smoothing weights, a stop asked through
// the progress item, malformed counts and the neighbour rule of the limit
// scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "base/Exceptions.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/rift/RiftPredicates.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_inproc/package/PackageLevel.h"

using namespace InProcess;

namespace {

FaultSurface Cut(int32_t n, const std::vector<FaultSegment>& segments, double step = 1.0)
{
    FaultSegmentList faults{};
    // One fault, possibly of no segments.
    faults.Assign(int32_t(segments.size()), 1, [&](FaultSegment* items, KVS::IntPair* g) {
        // The single range {0, count} gives every segment to fault 0, so tests that set fault
        // weights pass exactly one. With no segments the range is {0, 0} and the mesh has no cuts.
        std::copy(segments.begin(), segments.end(), items);
        g[0] = KVS::IntPair{0, int32_t(segments.size())};
    });
    FaultSurface s{};
    BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, step, 0.0)),
                                 CellPair{0, 0}, CellPair{n, n}, faults);
    faults.Release();
    return s;
}

// Holds one surface for a test's scope and gives its shared tables back at the end, also when an
// ASSERT leaves the test early. The constructor takes the surface over without a further
// reference, so the caller must not release it as well.
struct Level {
    FaultSurface s{};
    explicit Level(FaultSurface surface) : s(surface) {}
    ~Level() { FaultSurface::ReleaseShared(s); }
};

// The surface of coefficients c at (u, v), in the cut cell holding it.
double At(const FaultSurface& s, const std::vector<float>& c, double u, double v)
{
    // The clamp puts a point on the high edge into the last cell: v = 4 in a window of 4 rows
    // gives row 3, and the local offset v - row is then 1, the end of that cell's range.
    const int32_t row = std::clamp(int32_t(std::floor(v)), s.window.lower.row, s.window.upper.row - 1);
    const int32_t col = std::clamp(int32_t(std::floor(u)), s.window.lower.col, s.window.upper.col - 1);
    int32_t coef[3][3];
    // The start is the uncut case: each of the 3 x 3 nodes gives its first coefficient. A cut that
    // holds the point replaces all nine below.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            coef[i][j] = s.nodes.rows[row + i][col + j].first;
    const CutCellRange cuts = s.cells.rows[row][col];
    // The triangles of the cuts are tested in fine units counted from the origin, so this fits
    // only windows whose cells are numbered from there, as Cut makes them.
    const KVG::IntPoint2 fine{int32_t(u * 15360), int32_t(v * 15360)};
    for (int32_t p = cuts.first; p < cuts.end; ++p)
        for (const RationalTriangle2& t : s.cutCells.items[p].triangles)
            if (KVG::FineTriangleContainsPoint(t, fine))
                std::memcpy(coef, s.cutCells.items[p].coef, sizeof coef);
    // The weights take the offset within the cell, from 0 to 1. The value is the product sum over
    // the 3 x 3 coefficients, rows weighted by v and columns by u.
    double bu[3], bv[3];
    BSplineWeights::QuadValues(u - col, bu);
    BSplineWeights::QuadValues(v - row, bv);
    double z = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            z += bv[i] * bu[j] * c[coef[i][j]];
    return z;
}

// Owns the records a level is solved from.
struct Package {
    SurfacePackageSpec spec{};
    std::vector<PackageSurfaceSpec> surfaces;
    // By surface, then layer, then point. Tests edit these vectors directly; the engine sees them
    // only through the views that Get makes.
    std::vector<std::vector<std::vector<DepthValuePoint>>> points;
    std::vector<std::vector<KVS::Array<DepthValuePoint>>> layers;
    std::vector<std::vector<PackageSimilarityLink>> links;
    // One entry per member, while surfaces, points and links have one per surface. With an
    // interlayer between two surfaces the second one is member 2 but surface 1, so links[1] is its
    // list.
    std::vector<int32_t> kinds;
    std::vector<PackageMemberSpec> members;
    std::vector<float> faultWeights;

    Package()
    {
        spec.weights[0] = 0.01f;
        spec.weights[1] = 0.0f;
        spec.weights[2] = 1.0f;
        spec.weights[3] = 1.0f;
        // The checks on gaps allow 0.0011: this tolerance plus 0.0001 for the rounding of float
        // coefficients.
        spec.limitTolerance = 0.001f;
    }
    // A surface member with its points (one layer); its index.
    int32_t AddSurface(std::vector<DepthValuePoint> layer, PackageSurfaceSpec s = {.weight = 1.0f})
    {
        surfaces.push_back(s);
        points.push_back({});
        // An empty vector leaves the surface with no layer at all, not with one layer of no
        // points.
        if (!layer.empty())
            points.back().push_back(std::move(layer));
        links.push_back({});
        kinds.push_back(kPackageSurface);
        return int32_t(kinds.size()) - 1;
    }
    int32_t AddOther(int32_t kind)
    {
        kinds.push_back(kind);
        return int32_t(kinds.size()) - 1;
    }
    // Rebuilds the views and returns the spec that points into this object's vectors. Call it
    // after the last change: adding a surface, point or link can move a vector's storage and leave
    // the earlier views dangling. Settings placed directly in spec, such as its weights, are kept.
    SurfacePackageSpec& Get()
    {
        // Starting from empty lists lets Get be called repeatedly without doubling the layers. The
        // outer vector has its full size before any inner data pointer is taken.
        layers.assign(surfaces.size(), {});
        members.clear();
        size_t s = 0;
        for (int32_t kind : kinds) {
            if (kind != kPackageSurface) {
                members.push_back(PackageMemberSpec{kind, nullptr});
                continue;
            }
            for (auto& l : points[s])
                layers[s].push_back(KVS::Array<DepthValuePoint>{l.data(), int32_t(l.size())});
            surfaces[s].layers = {layers[s].data(), int32_t(layers[s].size())};
            surfaces[s].links = {links[s].data(), int32_t(links[s].size())};
            members.push_back(PackageMemberSpec{kind, &surfaces[s]});
            ++s;
        }
        // Set last, because members may move its storage while it grows in the loop.
        spec.members = {members.data(), int32_t(members.size())};
        return spec;
    }
};

// Solves the level; one coefficient vector per surface.
std::vector<std::vector<float>> Solve(const FaultSurface& s, Package& p, PackageNeighbour next = {},
                                      PackageNeighbour previous = {})
{
    const SurfacePackageSpec& spec = p.Get();
    // One empty list stands for the level itself, as when a top-level package is built. A link may
    // then name members of this level but nothing further out.
    const KVS::Array<PackageMemberResult> none{};
    const PackageLevelSimilarity sim = BuildPackageLevelSimilarity(spec, PackageLevelStack{&none, 1});
    std::vector<std::vector<float>> c(size_t(sim.surfaceCount), std::vector<float>(size_t(s.coefficientCount), 0.0f));
    // The solver takes one row pointer per surface, in surface order and not member order. The
    // vectors in c are not resized afterwards, so the pointers hold through the solve.
    std::vector<float*> rows;
    for (auto& v : c)
        rows.push_back(v.data());
    SilentStageProgress progress;
    SolveSurfacePackageLevel(s, sim, rows.data(), {p.faultWeights.data(), int32_t(p.faultWeights.size())}, spec,
                             next, previous, progress);
    return c;
}

// Points at the centres of half cells over [0, n]^2 with z from f.
template <class F>
std::vector<DepthValuePoint> Sampled(int32_t n, F&& f)
{
    // Gives 4 n * n points, four to a cell, each of weight 1 and not exact. For n = 4 that is 64
    // points at 0.25, 0.75, up to 3.75 in each direction. None lies on a cell border, the window
    // edge or a fault at x = 2.5, so each belongs clearly to one cell and one side.
    std::vector<DepthValuePoint> out;
    for (int a = 0; a < 2 * n; ++a)
        for (int b = 0; b < 2 * n; ++b) {
            const float x = 0.25f + 0.5f * float(b), y = 0.25f + 0.5f * float(a);
            out.push_back(DepthValuePoint{x, y, 0.0f, float(f(x, y)), 1.0f, 0});
        }
    return out;
}

TEST(PackageLevel, ThreeNoisyParallelSurfacesEndAtLeastTheirGapsApart)
{
    Level level(Cut(5, {}));
    // Planes 0.3 apart with noise of +-0.4; every pair must keep 0.25 + 0.25.
    PackageRandom random(7);
    auto noisy = [&](double base) {
        return Sampled(5, [&](double x, double y) {
            return base + 0.1 * x - 0.05 * y + 0.8 * (random.Next() / 32767.0 - 0.5);
        });
    };
    for (const bool conform : {true, false}) {
        Package p;
        // The flag opens both sides of every surface, which takes the limits away. That second
        // pass shows that the noisy data alone breaks the gaps, so the first pass is a real test
        // of the limits.
        const uint8_t u = conform ? 0 : 1;
        for (int k = 0; k < 3; ++k)
            p.AddSurface(noisy(0.3 * k), PackageSurfaceSpec{.weight = 1.0f, .unconformPrev = u, .unconformNext = u,
                                                            .offsetPrev = 0.25f, .offsetNext = 0.25f});
        const auto c = Solve(level.s, p);
        // Coefficients are compared rather than surface values. The spline weights are not
        // negative and sum to 1, so coefficients at least 0.5 apart keep the surfaces at least 0.5
        // apart at every point.
        double closest = 1e30;
        for (int k = 1; k < 3; ++k)
            for (int32_t q = 0; q < level.s.coefficientCount; ++q)
                closest = std::min(closest, double(c[k][q]) - double(c[k - 1][q]));
        if (conform) {
            EXPECT_GE(closest, 0.5 - 0.0011);
            // The limits hold, not the data: some pair lies at its gap.
            EXPECT_LT(closest, 0.5 + 0.01);
        } else {
            EXPECT_LT(closest, 0.45);
        }
    }
}

TEST(PackageLevel, BothKernelSetsGiveTheSameFitAndKeepTheGaps)
{
    if (!IsAvxUsable())
        GTEST_SKIP() << "no AVX here: both settings run the SSE2 kernels";
    Level level(Cut(12, {}));
    PackageRandom random(11);
    // The data is drawn once, before either fit. Drawing it inside the loop would move the random
    // sequence on and give the two settings different points.
    std::vector<std::vector<DepthValuePoint>> data;
    for (int k = 0; k < 3; ++k)
        data.push_back(Sampled(12, [&](double x, double y) {
            return 0.3 * k + 0.07 * x + 0.02 * y + 0.6 * (random.Next() / 32767.0 - 0.5);
        }));
    std::vector<std::vector<float>> fits[2];
    // The loop value is both the setting and the index of its result: fits[0] is solved with
    // useAvx off, fits[1] with it on.
    for (const uint8_t avx : {uint8_t(0), uint8_t(1)}) {
        Package p;
        for (int k = 0; k < 3; ++k)
            p.AddSurface(data[size_t(k)], PackageSurfaceSpec{.weight = 1.0f + 0.5f * float(k), .offsetPrev = 0.25f,
                                                             .offsetNext = 0.25f});
        p.spec.useAvx = avx;
        fits[avx] = Solve(level.s, p);
    }
    double diff = 0.0, gap = 1e30;
    for (int k = 0; k < 3; ++k)
        for (int32_t q = 0; q < level.s.coefficientCount; ++q) {
            // The largest difference of any coefficient. The bound of 1e-4 is a tenth of the limit
            // tolerance, so the two fits must agree more closely than the limits themselves are
            // kept.
            diff = std::max(diff, std::fabs(double(fits[0][size_t(k)][size_t(q)]) - fits[1][size_t(k)][size_t(q)]));
            if (k > 0)
                gap = std::min(gap, double(fits[1][size_t(k)][size_t(q)]) - fits[1][size_t(k - 1)][size_t(q)]);
        }
    // Rounding apart, not another solution; and the AVX fit holds its limits too.
    EXPECT_LT(diff, 1e-4);
    EXPECT_GE(gap, 0.5 - 0.0011);
}

TEST(PackageLevel, ALevelStaysBetweenItsNeighbours)
{
    Level level(Cut(4, {}));
    const int32_t P = level.s.coefficientCount;
    FittedFaultSurface below{}, above{};
    // A neighbour has to bring one value per coefficient of the level; a different count is
    // refused with KVS::ERange. Constant values make a level plane, here at 0 below and at 1
    // above.
    below.values = SharedFloatArray::Zeros(P);
    above.values = SharedFloatArray::Zeros(P);
    std::fill(above.values.items, above.values.items + P, 1.0f);
    Package p;
    // Data at 2 and -1 would leave [0, 1]; the gaps keep 0.25 to each side.
    p.AddSurface(Sampled(4, [](double x, double) { return x < 2 ? 2.0 : -1.0; }),
                 PackageSurfaceSpec{.weight = 1.0f, .offsetPrev = 0.0f, .offsetNext = 0.0f});
    // The next neighbour is the upper one and the previous the lower. The surface's own offsets
    // are 0, so the range left is 0 + 0.25 to 1 - 0.25, that is [0.25, 0.75].
    const auto c = Solve(level.s, p, PackageNeighbour{&above, 0.25f}, PackageNeighbour{&below, 0.25f});
    const auto [lo, hi] = std::minmax_element(c[0].begin(), c[0].end());
    EXPECT_GE(*lo, 0.25f - 0.0011f);
    EXPECT_LE(*hi, 0.75f + 0.0011f);
    // The data pulls past both bounds, so the fit must also reach them. Without these two checks a
    // surface lying flat at 0.5 would pass.
    EXPECT_LT(*lo, 0.26f);
    EXPECT_GT(*hi, 0.74f);
    below.values.Release();
    above.values.Release();
}

TEST(PackageLevel, OnlyTheConformableSideOfASurfaceIsBounded)
{
    Level level(Cut(4, {}));
    const int32_t P = level.s.coefficientCount;
    FittedFaultSurface above{};
    above.values = SharedFloatArray::Zeros(P);
    // The samples run from -1.75 to 1.75 and the neighbour at 0 asks for 0.5, so a bounded surface
    // ends at -0.5. With the side unconformable the fit follows its data above 1.
    for (const uint8_t unconform : {0, 1}) {
        Package p;
        p.AddSurface(Sampled(4, [](double x, double) { return x - 2.0; }),
                     PackageSurfaceSpec{.weight = 1.0f, .unconformNext = unconform});
        const auto c = Solve(level.s, p, PackageNeighbour{&above, 0.5f});
        const float hi = *std::max_element(c[0].begin(), c[0].end());
        const float lo = *std::min_element(c[0].begin(), c[0].end());
        if (unconform) {
            EXPECT_GT(hi, 1.0f);
        } else {
            EXPECT_LE(hi, -0.5f + 0.0011f);
            EXPECT_GT(hi, -0.51f);
        }
        // Nothing holds it from below.
        EXPECT_LT(lo, -1.5f);
    }
    above.values.Release();
}

TEST(PackageLevel, EachSideReadsItsOwnConformity)
{
    // A level of one surface over a lower neighbour at 0 with a gap of 0.5,
    // its data at -2: the side towards the previous surface is bounded when
    // that side conforms, whatever the other side says.
    Level level(Cut(4, {}));
    const int32_t P = level.s.coefficientCount;
    FittedFaultSurface below{};
    below.values = SharedFloatArray::Zeros(P);
    struct Case {
        uint8_t unconformPrev, unconformNext;
        bool bounded;
    };
    // In all four cases the bound follows from unconformPrev alone. The first two decide the test:
    // reading the other side's flag, or requiring both, would give the opposite answer in at least
    // one of them.
    for (const Case& k : {Case{0, 1, true}, Case{1, 0, false}, Case{0, 0, true}, Case{1, 1, false}}) {
        SCOPED_TRACE(testing::Message() << int(k.unconformPrev) << int(k.unconformNext));
        Package p;
        p.AddSurface(Sampled(4, [](double, double) { return -2.0; }),
                     PackageSurfaceSpec{.weight = 1.0f, .unconformPrev = k.unconformPrev,
                                        .unconformNext = k.unconformNext});
        const auto c = Solve(level.s, p, PackageNeighbour{}, PackageNeighbour{&below, 0.5f});
        const float lo = *std::min_element(c[0].begin(), c[0].end());
        if (k.bounded) {
            EXPECT_GE(lo, 0.5f - 0.0011f);
            EXPECT_LT(lo, 0.51f);
        } else {
            EXPECT_LT(lo, -1.9f);
        }
    }
    below.values.Release();
}

TEST(PackageLevel, ExactPointsAreMet)
{
    Level level(Cut(4, {}));
    auto plane = [](double x, double y) { return 0.5 * x + 0.25 * y; };
    // The same points are fitted twice, first as ordinary data of weight 1 and then as exact. The
    // first pass shows that the plane's samples outweigh them, so meeting them in the second comes
    // from the flag.
    for (const uint8_t exact : {0, 1}) {
        Package p;
        auto layer = Sampled(4, plane);
        layer.push_back(DepthValuePoint{2.1f, 2.2f, 0.0f, float(plane(2.1, 2.2) + 1.0), 1.0f, exact});
        layer.push_back(DepthValuePoint{0.7f, 3.1f, 0.0f, float(plane(0.7, 3.1) - 0.5), 1.0f, exact});
        p.AddSurface(std::move(layer));
        // A third exact point in a layer of its own.
        p.points[0].push_back({DepthValuePoint{3.3f, 0.6f, 0.0f, float(plane(3.3, 0.6) + 0.75), 1.0f, exact}});
        const auto c = Solve(level.s, p);
        // Each entry is the surface's distance from its exact point: the height above the plane
        // less the shift the point was given, +1, -0.5 and +0.75. The three points lie in
        // different cells.
        const double d[3] = {At(level.s, c[0], 2.1, 2.2) - plane(2.1, 2.2) - 1.0,
                             At(level.s, c[0], 0.7, 3.1) - plane(0.7, 3.1) + 0.5,
                             At(level.s, c[0], 3.3, 0.6) - plane(3.3, 0.6) - 0.75};
        for (const double e : d)
            if (exact)
                EXPECT_NEAR(e, 0.0, 1e-4);
            else
                EXPECT_GT(std::fabs(e), 0.1);
    }
}

TEST(PackageLevel, SmoothingWeightsAndTheWindowEdge)
{
    Level level(Cut(4, {}));
    auto plane = [](double x, double y) { return 0.5 * x + 0.25 * y + 0.1 * x * y; };
    // Fits the same samples with the gradient weight wg and the curvature weight wd, the first
    // weight being off. The extra points are appended after them, so the order of the shared data
    // does not change between calls.
    auto fit = [&](float wg, float wd, std::vector<DepthValuePoint> extra) {
        Package p;
        p.spec.weights[0] = 0.0f;
        p.spec.weights[1] = wg;
        p.spec.weights[2] = wd;
        auto layer = Sampled(4, plane);
        layer.insert(layer.end(), extra.begin(), extra.end());
        p.AddSurface(std::move(layer));
        return Solve(level.s, p)[0];
    };
    // A curvature weight of 0 beside a gradient weight of 1 stands for 4.
    EXPECT_EQ(fit(1.0f, 0.0f, {}), fit(1.0f, 4.0f, {}));
    EXPECT_NE(fit(2.0f, 0.0f, {}), fit(1.0f, 4.0f, {}));
    EXPECT_NE(fit(1.0f, 4.0f, {}), fit(1.0f, 1.0f, {}));
    // A point on the high edge is used, one just beyond it is not.
    const auto plain = fit(0.0f, 1.0f, {});
    // The surface lies near 0.5 * 4 + 0.25 * 2 + 0.1 * 8 = 3.3 at this point, so a value of 9 with
    // weight 5 visibly moves it. The points outside must leave the coefficients equal to the last
    // bit, as if they had not been given.
    EXPECT_NE(fit(0.0f, 1.0f, {{4.0f, 2.0f, 0.0f, 9.0f, 5.0f, 0}}), plain);
    EXPECT_EQ(fit(0.0f, 1.0f, {{4.001f, 2.0f, 0.0f, 9.0f, 5.0f, 0}}), plain);
    EXPECT_EQ(fit(0.0f, 1.0f, {{2.0f, -0.001f, 0.0f, 9.0f, 5.0f, 0}}), plain);
}

// A 1000 x 1000 map of n x n cells: an exact point on its far edges (the
// corner maps to 49.00000000000001 cells at 49) is met; one a millionth of
// the map out is not used.
TEST(PackageLevel, AnExactPointOnTheEdgeWithinRoundingIsMet)
{
    for (int32_t n : {10, 30, 49}) {
        SCOPED_TRACE(n);
        const double step = 1000.0 / n;
        Level level(Cut(n, {}, step));
        auto plane = [](double x, double y) { return 80.0 + 0.04 * x + 0.03 * y; };
        auto fit = [&](std::vector<DepthValuePoint> extra) {
            Package p;
            std::vector<DepthValuePoint> layer;
            for (int a = 0; a < 10; ++a)
                for (int b = 0; b < 10; ++b) {
                    // The samples run from 37 to 937 and from 41 to 941, so the far edges have no
                    // ordinary data. They are in map units, unlike the cell units that At takes.
                    const float x = 37.0f + 100.0f * float(b), y = 41.0f + 100.0f * float(a);
                    layer.push_back(DepthValuePoint{x, y, 0.0f, float(plane(x, y)), 1.0f, 0});
                }
            layer.insert(layer.end(), extra.begin(), extra.end());
            p.AddSurface(std::move(layer));
            return Solve(level.s, p)[0];
        };
        const auto plain = fit({});
        for (const auto& [x, y] : std::vector<std::pair<float, float>>{{1000.0f, 1000.0f}, {1000.0f, 500.0f}}) {
            // The exact value 0 is far from the plane, which is 80 + 40 + 30 = 150 at the corner
            // and 135 at the other point. An edge point dropped through rounding would therefore
            // miss by far more than the tolerance.
            const auto c = fit({DepthValuePoint{x, y, 0.0f, 0.0f, 1.0f, 1}});
            EXPECT_NEAR(At(level.s, c, x / step, y / step), 0.0, 1e-3) << x << " " << y;
        }
        EXPECT_EQ(fit({DepthValuePoint{1000.001f, 500.0f, 0.0f, 0.0f, 1.0f, 1}}), plain);
    }
}

TEST(PackageLevel, ThirtyOneSurfacesAreAcceptedThirtyTwoAreNot)
{
    Level level(Cut(2, {}));
    for (const int n : {31, 32}) {
        Package p;
        for (int k = 0; k < n; ++k)
            p.AddSurface(Sampled(2, [k](double, double) { return double(k); }));
        if (n == 31) {
            // Surface k has its data at height k, so the first and the last result also show that
            // the rows come back in the order of the surfaces.
            const auto c = Solve(level.s, p);
            EXPECT_NEAR(At(level.s, c[30], 1.0, 1.0), 30.0, 0.01);
            EXPECT_NEAR(At(level.s, c[0], 1.0, 1.0), 0.0, 0.01);
            continue;
        }
        try {
            // The try covers both the similarity table and the solve, since Solve runs the two; it
            // does not matter to the test which of them refuses the level.
            Solve(level.s, p);
            ADD_FAILURE() << "32 surfaces solved";
        } catch (const KVS::Exception& e) {
            EXPECT_EQ(uint32_t(e.code), 0x852102C3u);
        }
    }
}

TEST(PackageLevel, SimilarityLinksAreChecked)
{
    // Members: surface, interlayer, surface; the stack's outer level holds
    // {interlayer, surface}.
    FittedFaultSurface outerSurface{};
    // Entry 0 of the stack is the level being built, whose results are still empty, so links of
    // level 0 are checked against the spec's members. Links of level 1 are checked against these
    // two finished entries.
    const PackageMemberResult outerEntries[2] = {{kPackageInterlayer, nullptr}, {kPackageSurface, &outerSurface}};
    const KVS::Array<PackageMemberResult> levels[2] = {{}, {const_cast<PackageMemberResult*>(outerEntries), 2}};
    struct Case {
        PackageSimilarityLink link;
        bool valid;
        float diagonal; // C[0][0] when valid
        float across;   // C[0][1]
    };
    // Without the link the first row is 1.0 on the diagonal, the surface's own weight, and 0.25
    // across, its similarityNext. A link to itself gives 1.0 + 0.5 = 1.5; a link to member 2,
    // which is surface 1, gives 0.25 + 0.75 = 1.0 across.
    const Case cases[] = {
        {{0, 0, 0.5f}, true, 1.5f, 0.25f},  // its own index: the diagonal
        {{0, 2, 0.75f}, true, 1.0f, 1.0f},  // the other surface
        {{1, 1, 0.5f}, true, 1.0f, 0.25f},  // a surface further out adds nothing
        {{0, 1, 0.5f}, false, 0, 0},        // the interlayer
        {{0, 3, 0.5f}, false, 0, 0},        // past the members
        {{0, -1, 0.5f}, false, 0, 0},
        {{-1, 0, 0.5f}, false, 0, 0},
        {{1, 0, 0.5f}, false, 0, 0},        // an interlayer further out
        {{1, 2, 0.5f}, false, 0, 0},        // past the outer members
        {{2, 0, 0.5f}, false, 0, 0},        // past the stack
    };
    for (const Case& c : cases) {
        Package p;
        // The surfaces have no points because only the similarity table is built here; nothing is
        // solved.
        p.AddSurface({}, PackageSurfaceSpec{.weight = 1.0f, .similarityNext = 0.25f});
        p.AddOther(kPackageInterlayer);
        p.AddSurface({}, PackageSurfaceSpec{.similarityPrev = 0.125f, .weight = 2.0f});
        p.links[0].push_back(c.link);
        const SurfacePackageSpec& spec = p.Get();
        SCOPED_TRACE(testing::Message() << c.link.level << " " << c.link.member);
        if (!c.valid) {
            try {
                BuildPackageLevelSimilarity(spec, PackageLevelStack{levels, 2});
                ADD_FAILURE() << "accepted";
            } catch (const KVS::Exception& e) {
                EXPECT_EQ(uint32_t(e.code), 0x852102D0u);
            }
            continue;
        }
        const PackageLevelSimilarity sim = BuildPackageLevelSimilarity(spec, PackageLevelStack{levels, 2});
        ASSERT_EQ(sim.surfaceCount, 2);
        EXPECT_EQ(sim.memberToSurface[0], 0);
        // INT_MAX marks a member that is not a surface. The interlayer takes no row of the table,
        // and the surfaces on its two sides still count as neighbours of each other.
        EXPECT_EQ(sim.memberToSurface[1], INT_MAX);
        EXPECT_EQ(sim.memberToSurface[2], 1);
        EXPECT_EQ(sim.surfaceToMember[1], 2);
        // The 2 x 2 table is stored row by row. The second row does not depend on the link: 0.125
        // is that surface's similarityPrev and 2.0 its weight.
        EXPECT_FLOAT_EQ(sim.weights[0], c.diagonal);
        EXPECT_FLOAT_EQ(sim.weights[1], c.across);
        EXPECT_FLOAT_EQ(sim.weights[2], 0.125f);
        EXPECT_FLOAT_EQ(sim.weights[3], 2.0f);
    }
    // At the top level the stack holds only the level itself.
    Package p;
    p.AddSurface({}, PackageSurfaceSpec{.similarityPrev = 0.5f, .weight = 1.0f, .similarityNext = 0.25f});
    // The same link is valid above with two levels in the stack. Here the count is 1, so level 1
    // is out of range although the array has a second entry.
    p.links[0].push_back({1, 1, 1.0f});
    EXPECT_THROW(BuildPackageLevelSimilarity(p.Get(), PackageLevelStack{levels, 1}), GTSR::Exeptions::EInvalidParam);
    p.links[0].clear();
    const PackageLevelSimilarity one = BuildPackageLevelSimilarity(p.Get(), PackageLevelStack{levels, 1});
    // With no surface on either side both neighbour weights are added to the diagonal: 1.0 + 0.5 +
    // 0.25 = 1.75.
    EXPECT_FLOAT_EQ(one.weights[0], 1.75f);
}

TEST(PackageLevel, TheSimilarityPullsASurfaceWithoutDataTowardsItsNeighbour)
{
    Level level(Cut(4, {}));
    auto bowl = [](double x, double y) { return 0.2 * (x - 2) * (x - 2) + 0.1 * y; };
    // How far the middle of a row lies below its ends.
    auto bend = [&](const std::vector<float>& c) {
        // Both ends and the middle lie on the row y = 2, so the bowl's slope in y cancels. For the
        // bowl itself this gives 0.2 * 1.75 * 1.75 = 0.6125, and for a flat surface 0.
        return (At(level.s, c, 0.25, 2.0) + At(level.s, c, 3.75, 2.0)) / 2 - At(level.s, c, 2.0, 2.0);
    };
    for (const float sigma : {0.0f, 20.0f}) {
        Package p;
        // The gradient term fixes all but a constant: the second surface has
        // one point only, which fixes its height.
        p.spec.weights[0] = 0.0f;
        p.spec.weights[1] = 0.1f;
        p.spec.weights[3] = 10.0f;
        // The similarity is given on the first surface only, yet it is the second that must
        // change: the first is held by its 64 samples. Facing sides are unconformable so that no
        // gap limit takes part in the result.
        p.AddSurface(Sampled(4, bowl), PackageSurfaceSpec{.weight = 1.0f, .similarityNext = sigma,
                                                          .unconformNext = 1});
        p.AddSurface({DepthValuePoint{2.0f, 2.0f, 0.0f, 5.0f, 1.0f, 0}},
                     PackageSurfaceSpec{.weight = 1.0f, .unconformPrev = 1});
        const auto c = Solve(level.s, p);
        const double own = bend(c[0]);
        EXPECT_NEAR(own, 0.2 * 1.75 * 1.75, 0.05);
        // The height must stay at the point's 5 for both weights, so the similarity carries over
        // the neighbour's shape and not its level.
        EXPECT_NEAR(At(level.s, c[1], 2.0, 2.0), 5.0, 0.05);
        SCOPED_TRACE(sigma);
        if (sigma == 0.0f)
            EXPECT_LT(std::fabs(bend(c[1])), 0.05 * own);
        else
            EXPECT_NEAR(bend(c[1]), own, 0.1 * own);
    }
}

TEST(PackageLevel, TheGapsCountTheDeepestNestedPackages)
{
    // inner: surfaces of next gaps 0.25 and 0.5 (prev 1 and 2); deep: one
    // surface with next gap 1 (prev 0.125) and a nested package after it,
    // which does not count.
    PackageSurfaceSpec a{.offsetPrev = 1.0f, .offsetNext = 0.25f}, b{.offsetPrev = 2.0f, .offsetNext = 0.5f},
        d{.offsetPrev = 0.125f, .offsetNext = 1.0f}, top{.offsetPrev = 8.0f, .offsetNext = 4.0f},
        bottom{.offsetPrev = 16.0f, .offsetNext = 32.0f};
    // If this package after the last surface of `deep` were counted, its offsets of 4 and 8 would
    // change the results to 4 + 5 = 9 and 16 + 8.125 = 24.125.
    SurfacePackageSpec trailing{};
    PackageMemberSpec trailingMembers[] = {{kPackageSurface, &top}};
    trailing.members = {trailingMembers, 1};
    SurfacePackageSpec inner{}, deep{};
    PackageMemberSpec innerMembers[] = {{kPackageSurface, &a}, {kPackageSurface, &b}};
    PackageMemberSpec deepMembers[] = {{kPackageSurface, &d}, {kPackageNested, &trailing}};
    inner.members = {innerMembers, 2};
    deep.members = {deepMembers, 2};
    SurfacePackageSpec level{};
    // The interlayer neither adds a gap nor ends the run of nested packages, so both `inner` and
    // `deep` lie between the surfaces `top` and `bottom`. The gaps are powers of two, which keeps
    // every sum exact.
    PackageMemberSpec members[] = {{kPackageSurface, &top},   {kPackageNested, &inner}, {kPackageInterlayer, nullptr},
                                   {kPackageNested, &deep},   {kPackageSurface, &bottom}};
    level.members = {members, 5};
    // Gaps add up along one nested package and the largest total counts: `inner` needs 0.25 + 0.5
    // = 0.75 and `deep` needs 1, so 1 is added to the surface's own 4. Looking backwards, `inner`
    // needs 1 + 2 = 3.
    EXPECT_DOUBLE_EQ(PackageGapAfter(level, 0), 4.0 + 1.0);   // max(0.75, 1)
    EXPECT_DOUBLE_EQ(PackageGapBefore(level, 4), 16.0 + 3.0); // max(3, 0.125)
    EXPECT_DOUBLE_EQ(PackageGapAfter(level, 4), 32.0);
    EXPECT_DOUBLE_EQ(PackageGapBefore(level, 0), 8.0);
    // Only a surface has a gap of its own. Member 1 is a nested package and is refused, and index
    // 5 is one past the five members.
    EXPECT_THROW(PackageGapAfter(level, 1), KVS::EInvalidPtr);
    EXPECT_THROW(PackageGapAfter(level, 5), KVS::ERange);
}

TEST(PackageLevel, AFaultCutLevelFitsEachSideAndKeepsTheGapOnBoth)
{
    // A vertical fault through the middle of column 2 and a jump of 1.
    Level level(Cut(5, {FaultSegment{int32_t(2.5 * 15360), 0, int32_t(2.5 * 15360), 5 * 15360}}));
    // Without cut cells the rest would test a plain level, so the test stops here if the fault
    // missed the mesh.
    ASSERT_GT(level.s.cutCells.count, 0);
    auto jump = [](double base) {
        return [base](double x, double) { return base + (x < 2.5 ? 0.0 : 1.0) + 0.1 * x; };
    };
    Package p;
    // One weight for the one fault. With 0 nothing ties the two sides together, and the jump of 1
    // can stay open.
    p.faultWeights = {0.0f};
    // The data puts the surfaces 0.2 apart while the offsets ask for 0.5 + 0.5 = 1.0, so the
    // limits must act. They are checked on every coefficient, those of the cut cells on both sides
    // of the fault included.
    p.AddSurface(Sampled(5, jump(0.0)), PackageSurfaceSpec{.weight = 1.0f, .offsetNext = 0.5f});
    p.AddSurface(Sampled(5, jump(0.2)), PackageSurfaceSpec{.weight = 1.0f, .offsetPrev = 0.5f});
    const auto c = Solve(level.s, p);
    for (int32_t q = 0; q < level.s.coefficientCount; ++q)
        EXPECT_GE(c[1][q] - c[0][q], 1.0f - 0.0011f);
    // The jump is kept: each side of the fault follows its own data.
    EXPECT_NEAR(At(level.s, c[0], 4.25, 2.5) - At(level.s, c[0], 0.75, 2.5), 1.35, 0.1);
}

TEST(PackageLevel, TheFaultWeightTiesTheShapeAcrossTheFault)
{
    Level level(Cut(5, {FaultSegment{int32_t(2.5 * 15360), 0, int32_t(2.5 * 15360), 5 * 15360}}));
    auto bowl = [](double x, double) { return 0.3 * (x - 1.0) * (x - 1.0); };
    // The slope of the right side just beyond the fault.
    auto slope = [&](const std::vector<float>& c) {
        // Both points lie beyond the fault at x = 2.5, so the jump in height across it does not
        // enter the slope.
        return (At(level.s, c, 3.0, 2.5) - At(level.s, c, 2.6, 2.5)) / 0.4;
    };
    double slopes[2];
    for (const int weighted : {0, 1}) {
        Package p;
        p.spec.weights[0] = 0.0f;
        p.spec.weights[1] = 0.1f;
        p.spec.weights[3] = 10.0f;
        p.faultWeights = {weighted ? 3.0f : 0.0f};
        auto left = Sampled(5, bowl);
        // Takes the bowl's samples off the right side. The single point added next fixes the
        // height there but says nothing about the slope.
        std::erase_if(left, [](const DepthValuePoint& q) { return q.x > 2.5f; });
        left.push_back(DepthValuePoint{4.0f, 2.5f, 0.0f, 5.0f, 1.0f, 0});
        p.AddSurface(std::move(left));
        slopes[weighted] = slope(Solve(level.s, p)[0]);
    }
    // The left side climbs at 0.9 at the fault; the right side has one
    // point and is flat unless the fault's weight ties it to the left.
    EXPECT_LT(std::fabs(slopes[0]), 0.01);
    EXPECT_GT(slopes[1], 0.3);
    EXPECT_LT(slopes[1], 0.9);
}

TEST(PackageLevel, AStopAskedThroughTheProgressItemEndsTheSolve)
{
    // Is always due and answers every report with true, the request to stop, so the solve ends at
    // the first report it makes.
    struct Stopping final : StageProgress {
        bool IsDue() override { return true; }
        bool Report(double) override { return true; }
        uint32_t Interval() override { return 0; }
    };
    Level level(Cut(3, {}));
    // A level of one surface and one of two are both stopped, and in both the caller's rows must
    // still hold the zeros they were given.
    for (const int n : {1, 2}) {
        Package p;
        for (int k = 0; k < n; ++k)
            p.AddSurface(Sampled(3, [](double x, double) { return x; }));
        const SurfacePackageSpec& spec = p.Get();
        const PackageLevelSimilarity sim = BuildPackageLevelSimilarity(spec, PackageLevelStack{});
        std::vector<std::vector<float>> c(size_t(n), std::vector<float>(size_t(level.s.coefficientCount), 0.0f));
        float* rows[2] = {c[0].data(), n > 1 ? c[1].data() : nullptr};
        Stopping stop;
        EXPECT_THROW(SolveSurfacePackageLevel(level.s, sim, rows, {}, spec, {}, {}, stop),
                     GTSR::Exeptions::EAborted);
        for (const auto& v : c)
            EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; }));
    }
}

TEST(PackageLevel, ADataPointThatIsNotFiniteIsRefusedAndLeavesTheCoefficients)
{
    Level level(Cut(2, {}));
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        for (float DepthValuePoint::*field : {&DepthValuePoint::value, &DepthValuePoint::weight, &DepthValuePoint::x}) {
            Package p;
            p.AddSurface(Sampled(2, [](double x, double) { return x; }));
            p.AddSurface(Sampled(2, [](double x, double) { return x + 1.0; }));
            // The bad point is in the second surface while the first is in order. This shows that
            // all surfaces are checked before the coefficients of any are written.
            p.points[1][0][3].*field = bad;
            const SurfacePackageSpec& spec = p.Get();
            const PackageLevelSimilarity sim = BuildPackageLevelSimilarity(spec, PackageLevelStack{});
            // The start value is 0.5 and not 0, so that clearing the rows before the refusal would
            // be noticed too.
            std::vector<std::vector<float>> c(2, std::vector<float>(size_t(level.s.coefficientCount), 0.5f));
            float* rows[2] = {c[0].data(), c[1].data()};
            SilentStageProgress progress;
            EXPECT_THROW(SolveSurfacePackageLevel(level.s, sim, rows, {}, spec, {}, {}, progress),
                         GTSR::Exeptions::EInvalidParam);
            for (const auto& v : c)
                EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](float x) { return x == 0.5f; }));
        }
}

TEST(PackageLevel, MalformedCountsAreRefused)
{
    Level level(Cut(2, {}));
    Package p;
    p.AddSurface(Sampled(2, [](double, double) { return 0.0; }));
    SurfacePackageSpec& spec = p.Get();
    const PackageLevelSimilarity sim = BuildPackageLevelSimilarity(spec, PackageLevelStack{});
    std::vector<float> c(size_t(level.s.coefficientCount));
    float* rows[1] = {c.data()};
    SilentStageProgress progress;
    // The spec's layer list points at p.layers, so changing the count here changes what the solver
    // reads without another Get. It is put back at once, so that the next call can fail only for
    // its own reason.
    p.layers[0][0].count = -1;
    EXPECT_THROW(SolveSurfacePackageLevel(level.s, sim, rows, {}, spec, {}, {}, progress), KVS::ERange);
    p.layers[0][0].count = int32_t(p.points[0][0].size());
    const KVS::Array<float> badWeights{nullptr, 2};
    EXPECT_THROW(SolveSurfacePackageLevel(level.s, sim, rows, badWeights, spec, {}, {}, progress), KVS::ERange);
    FittedFaultSurface shortNeighbour{};
    // Three values are fewer than the level has coefficients; reading the neighbour by coefficient
    // index would run past its end.
    shortNeighbour.values = SharedFloatArray::Zeros(3);
    EXPECT_THROW(SolveSurfacePackageLevel(level.s, sim, rows, {}, spec, {&shortNeighbour, 0.0f}, {}, progress),
                 KVS::ERange);
    shortNeighbour.values.Release();
    spec.members.count = -1;
    EXPECT_THROW(BuildPackageLevelSimilarity(spec, PackageLevelStack{}), KVS::ERange);
    // The call to Get restores the member count set to -1 above, which leaves the stack of one
    // level without a list as the only fault.
    EXPECT_THROW(BuildPackageLevelSimilarity(p.Get(), PackageLevelStack{nullptr, 1}), KVS::ERange);
}

} // namespace

// The neighbour rule against the walk read straight: coefficient p wins
// when its excess is the first largest among the coefficients of the cut
// cells that hold it (an uncut cell: its nine nodes), met cell by cell,
// cut by cut and row by row. Excesses on a coarse grid make equal ones
// common, so the order that decides between them is tested too; some
// coefficients have none; a fault cuts cells on both sides of its column.
TEST(PackageLevel, TheLimitScanChoosesTheFirstLargestExcessOfItsCutCells)
{
    // The fault leans from x = 2.5 at the bottom to x = 3.5 at the top, so it cuts cells of
    // columns 2 and 3.
    Level level(Cut(6, {FaultSegment{int32_t(2.5 * 15360), 0, int32_t(3.5 * 15360), 6 * 15360}}));
    const FaultSurface& s = level.s;
    ASSERT_GT(s.cutCells.count, 0);
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::vector<double> excess(size_t(s.coefficientCount));
        // About a third of the coefficients get no excess. The others get one of six values, 0.125
        // to 0.75, which a double holds exactly, so equal ones compare equal.
        for (double& e : excess)
            e = rng() % 3 == 0 ? none : 0.125 * double(1 + rng() % 6);
        int chosen = 0, ties = 0, inCutCells = 0;
        for (int32_t r = 0; r < s.nodes.rowCount; ++r)
            for (int32_t c = 0; c < s.nodes.colCount; ++c) {
                const int32_t row = s.window.lower.row + r, col = s.window.lower.col + c;
                // A node beside the fault can have several coefficients, one for each part of the
                // surface that it serves. Each is tested as a candidate of its own.
                for (int32_t p = s.nodes.rows[r][c].first; p < s.nodes.rows[r][c].end; ++p) {
                    if (std::isnan(excess[size_t(p)]))
                        continue;
                    double best = 0.0;
                    int32_t at = -1, equal = 0;
                    bool cut = false;
                    // Only a strictly larger excess replaces the best, so the first one met wins a
                    // tie. NaN fails both comparisons and is passed over. Neighbouring cells share
                    // coefficients, so the check on `at` keeps the winner, met again, from
                    // counting as a tie with itself.
                    const auto consider = [&](int32_t q) {
                        const double e = excess[size_t(q)];
                        equal += e == best && q != at ? 1 : 0;
                        if (e > best) {
                            best = e;
                            at = q;
                            equal = 0;
                        }
                    };
                    // A cell uses the nodes from its own row to two further on, and likewise for
                    // columns, so a node is held by the cells from row - 2 to row. At the borders
                    // fewer remain: node row 0 has only cell row 0, and node row 7 only cell row
                    // 5.
                    for (int32_t cr = std::max(row - 2, 0); cr <= row && cr < 6; ++cr)
                        for (int32_t cc = std::max(col - 2, 0); cc <= col && cc < 6; ++cc) {
                            const CutCellRange cuts = s.cells.rows[cr][cc];
                            if (cuts.first == cuts.end) {
                                for (int k = 0; k < 9; ++k)
                                    consider(s.nodes.rows[cr + k / 3][cc + k % 3].first);
                                continue;
                            }
                            for (int32_t q = cuts.first; q < cuts.end; ++q) {
                                // The node sits at (row - cr, col - cc) in the cell's 3 x 3 block.
                                // A cut whose coefficient there is another one lies on a different
                                // side of the fault and must not compete with p.
                                if (s.cutCells.items[q].coef[row - cr][col - cc] != p)
                                    continue;
                                cut = true;
                                for (int k = 0; k < 9; ++k)
                                    consider(s.cutCells.items[q].coef[k / 3][k % 3]);
                            }
                        }
                    ties += equal > 0 ? 1 : 0;
                    chosen += at == p ? 1 : 0;
                    inCutCells += cut && at == p ? 1 : 0;
                    EXPECT_EQ(FirstLargestOfItsCutCells(s, row, col, p, excess.data()), at == p)
                        << "coefficient " << p << " of node (" << row << ", " << col << ")";
                }
            }
        // These counts guard the test itself: if the random values gave no winners, no ties or no
        // winner in a cut cell, the comparison above would prove little about those cases.
        EXPECT_GE(chosen, 3);
        EXPECT_GE(ties, 3);
        EXPECT_GT(inCutCells, 0);
    }
}
