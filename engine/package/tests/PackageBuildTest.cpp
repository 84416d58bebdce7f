#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/package/tests/PackageTestSupport.h"
#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/solver/tests/StopAtOnce.h"

namespace {

// The smallest of before - after over the coefficients, and over the nodes
// of the window at half-cell steps.
template <int K, class Real>
double SmallestCoefficientGap(const PackageSurfaceResultT<K, Real>& above, const PackageSurfaceResultT<K, Real>& below)
{
    double least = INFINITY;
    for (int32_t n = 0; n < above.coefficients.count; ++n)
        least = std::min(least, double(above.coefficients.items[n]) - double(below.coefficients.items[n]));
    return least;
}

template <int K, class Real>
double ValueAt(const PackageSurfaceResultT<K, Real>& s, double x, double y)
{
    return double(EvaluateRiftField<K, Real>(s, WorldPointOf<Real>{Real(x), Real(y)}));
}

template <int K, class Real>
double SmallestNodeGap(const PackageSurfaceResultT<K, Real>& above, const PackageSurfaceResultT<K, Real>& below,
                       int32_t rows, int32_t cols)
{
    double least = INFINITY;
    for (int32_t a = 0; a <= 2 * rows; ++a)
        for (int32_t b = 0; b <= 2 * cols; ++b)
            least = std::min(least, ValueAt(above, b * 0.5, a * 0.5) - ValueAt(below, b * 0.5, a * 0.5));
    return least;
}

struct CrossingCase {
    uint8_t cutExcess;
    double slack; // how far below the gap a node may stay
    uint8_t upperPrevDisagreement;
    uint8_t lowerNextDisagreement;
};

class CrossingSurfaces : public ::testing::TestWithParam<CrossingCase> {};

// Upper data falls from 1 to -0.5 across the window, lower data rises from
// -0.5 to 0.5: they cross near x = 1.8, and the limits hold them apart by
// the two offsets unless one side of the link disagrees.
TEST_P(CrossingSurfaces, EndOrderedByTheirGap)
{
    const CrossingCase c = GetParam();
    PackageRecord<double> r(2, 3);
    r.Root().cutExcess = c.cutExcess;
    SurfaceSpec<double> upper, lower;
    upper.points = SampledPoints<double>(2, 3, [](double x, double) { return 1.0 - 0.5 * x; });
    upper.prevOffset = 0.1;
    upper.prevDisagreement = c.upperPrevDisagreement;
    lower.points = SampledPoints<double>(2, 3, [](double x, double y) { return -0.5 + x / 3.0 + 0.01 * y; });
    lower.nextOffset = 0.05;
    lower.nextDisagreement = c.lowerNextDisagreement;
    AppendSurface(r.Root(), upper);
    AppendSurface(r.Root(), lower);
    PackageNodeT<3, double> result;
    BuildWithDense<3, double>(result, r.record);
    const auto& A = SurfaceAt(result, 0);
    const auto& B = SurfaceAt(result, 1);
    const double gap = 0.15;
    if (c.upperPrevDisagreement || c.lowerNextDisagreement) {
        // Free to cross, each follows its data.
        EXPECT_LT(SmallestNodeGap(A, B, 2, 3), -0.5);
        EXPECT_NEAR(ValueAt(A, 3.0, 1.0), -0.5, 0.05);
        return;
    }
    EXPECT_GE(SmallestCoefficientGap(A, B), gap - c.slack);
    EXPECT_GE(SmallestNodeGap(A, B, 2, 3), gap - c.slack);
    // The limits bite where the data cross, and the data rule elsewhere.
    EXPECT_LT(SmallestCoefficientGap(A, B), gap + 0.01);
    EXPECT_NEAR(ValueAt(A, 0.0, 1.0), 1.0, 0.05);
    EXPECT_NEAR(ValueAt(B, 0.0, 1.0), -0.49, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Tolerance, CrossingSurfaces,
                         ::testing::Values(CrossingCase{0, 0.001 + 1e-9, 0, 0}, CrossingCase{1, 1e-12, 0, 0},
                                           CrossingCase{0, 0.0, 1, 0}, CrossingCase{0, 0.0, 0, 1}));

// Data that never cross (0.5 over 0) but lie closer than the lower
// surface's next offset of 1: the gap, not the data, keeps the two apart,
// so the pair opens to the offset everywhere and no further, each side
// giving up half of what the data want.
TEST(PackageBuild, AnOffsetWiderThanTheDataOpensThePairToIt)
{
    for (uint8_t cut : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(testing::Message() << "cut " << int(cut));
        PackageRecord<double> r(2, 3);
        r.Root().cutExcess = cut;
        SurfaceSpec<double> upper, lower;
        upper.points = SampledPoints<double>(2, 3, [](double, double) { return 0.5; });
        lower.points = SampledPoints<double>(2, 3, [](double, double) { return 0.0; });
        lower.nextOffset = 1.0;
        AppendSurface(r.Root(), upper);
        AppendSurface(r.Root(), lower);
        PackageNodeT<3, double> result;
        BuildWithDense<3, double>(result, r.record);
        const auto& A = SurfaceAt(result, 0);
        const auto& B = SurfaceAt(result, 1);
        const double slack = cut ? 1e-9 : 0.001 + 1e-9;
        EXPECT_GE(SmallestNodeGap(A, B, 2, 3), 1.0 - slack);
        EXPECT_LE(SmallestNodeGap(A, B, 2, 3), 1.0 + 0.01);
        EXPECT_NEAR(ValueAt(A, 1.5, 1.0), 0.75, 0.01);
        EXPECT_NEAR(ValueAt(B, 1.5, 1.0), -0.25, 0.01);
    }
}

// Three surfaces, the middle one known only at its corners and tied to one
// neighbour far more than it is free: it takes the shape of the neighbour it
// is tied to, the bumped one below (its previous) or the flat one above (its
// next), and still passes through its own corners.
TEST(PackageBuild, AStronglyTiedSurfaceCarriesItsNeighboursBump)
{
    const auto bump = [](double x, double y) { return 0.6 * std::exp(-((x - 1.5) * (x - 1.5) + (y - 1.0) * (y - 1.0)) / 0.3); };
    struct Case {
        const char* name;
        double previous, next;
        double carriedLo, carriedHi; // of the bump's height, at its top
    };
    const Case cases[] = {
        {"tied to the one below", 4.0, 0.25, 0.75, 1.05},
        {"tied to the one above", 0.25, 4.0, -0.05, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRecord<double> r(2, 3);
        SurfaceSpec<double> top, middle, bottom;
        top.points = SampledPoints<double>(2, 3, [](double, double) { return 3.0; });
        for (double x : {0.0, 3.0})
            for (double y : {0.0, 2.0})
                middle.points.push_back(ValuePointT<double>{x, y, 1.5, 1.0, 0});
        middle.prevWeight = c.previous;
        middle.independence = 0.01;
        middle.nextWeight = c.next;
        bottom.points = SampledPoints<double>(2, 3, bump);
        AppendSurface(r.Root(), top);
        AppendSurface(r.Root(), middle);
        AppendSurface(r.Root(), bottom);
        PackageNodeT<3, double> result;
        BuildWithDense<3, double>(result, r.record);
        const auto& M = SurfaceAt(result, 1);
        const auto& B = SurfaceAt(result, 2);
        const double below = ValueAt(B, 1.5, 1.0) - ValueAt(B, 0.0, 0.0);
        ASSERT_GT(below, 0.3);
        const double carried = (ValueAt(M, 1.5, 1.0) - ValueAt(M, 0.0, 0.0)) / below;
        EXPECT_GE(carried, c.carriedLo);
        EXPECT_LE(carried, c.carriedHi);
        for (double x : {0.0, 3.0})
            for (double y : {0.0, 2.0})
                EXPECT_NEAR(ValueAt(M, x, y), 1.5, 0.1) << x << "," << y;
    }
}

// Equal data on the left, the lower surface's data above the upper one's on
// the right: the two pinch out to one surface there and stay one on the
// left, never crossing.
TEST(PackageBuild, SurfacesPinchOutWhereTheDataAreEqual)
{
    PackageRecord<double> r(2, 3);
    SurfaceSpec<double> upper, lower;
    upper.points = SampledPoints<double>(2, 3, [](double x, double) { return 0.5 * x; });
    lower.points = SampledPoints<double>(2, 3, [](double x, double) { return 0.5 * x + std::max(0.0, x - 1.5); });
    AppendSurface(r.Root(), upper);
    AppendSurface(r.Root(), lower);
    PackageNodeT<3, double> result;
    BuildWithDense<3, double>(result, r.record);
    const auto& A = SurfaceAt(result, 0);
    const auto& B = SurfaceAt(result, 1);
    EXPECT_GE(SmallestNodeGap(A, B, 2, 3), -0.001 - 1e-9);
    for (double x : {0.0, 0.5, 1.0, 2.5, 3.0})
        EXPECT_NEAR(ValueAt(A, x, 1.0), ValueAt(B, x, 1.0), 0.01) << x;
    // Pinched on the right, the pair sits between the two data sets.
    EXPECT_GT(ValueAt(A, 3.0, 1.0), 1.5 + 0.2);
    EXPECT_LT(ValueAt(A, 3.0, 1.0), 3.0 - 0.2);
}

template <int K, class Real>
void NestedPackageStaysBetween()
{
    PackageRecord<Real> r(2, 3);
    SurfaceSpec<Real> top, bottom, inner;
    top.points = SampledPoints<Real>(2, 3, [](double x, double) { return 2.0 + 0.1 * x; });
    top.prevOffset = Real(0.2);
    bottom.points = SampledPoints<Real>(2, 3, [](double, double y) { return 0.1 * y; });
    bottom.nextOffset = Real(0.3);
    inner.points = SampledPoints<Real>(2, 3, [](double x, double) { return x < 1.5 ? 5.0 : -5.0; });
    AppendSurface(r.Root(), top);
    PackageInputT<Real>* nested = AppendNested(r.Root());
    AppendSurface(r.Root(), bottom);
    AppendSurface(*nested, inner);
    PackageNodeT<K, Real> result;
    BuildWithDense<K, Real>(result, r.record);
    ASSERT_EQ(result.members.count, 3);
    ASSERT_EQ(result.members.items[1].kind, kPackageMemberNested);
    const auto& child = *static_cast<const PackageNodeT<K, Real>*>(result.members.items[1].result);
    const auto& A = SurfaceAt(result, 0);
    const auto& C = SurfaceAt(child, 0);
    const auto& B = SurfaceAt(result, 2);
    const double slack = 0.001 + 1e-5;
    EXPECT_GE(SmallestCoefficientGap(A, C), 0.2 - slack);
    EXPECT_GE(SmallestCoefficientGap(C, B), 0.3 - slack);
    EXPECT_GE(SmallestNodeGap(A, C, 2, 3), 0.2 - slack);
    EXPECT_GE(SmallestNodeGap(C, B, 2, 3), 0.3 - slack);
    // Pressed against the top on the left and the bottom on the right.
    EXPECT_NEAR(ValueAt(C, 0.0, 1.0), ValueAt(A, 0.0, 1.0) - 0.2, 0.02);
    EXPECT_NEAR(ValueAt(C, 3.0, 1.0), ValueAt(B, 3.0, 1.0) + 0.3, 0.02);
}

TEST(PackageBuild, NestedPackageStaysBetweenItsBoundingSurfaces)
{
    NestedPackageStaysBetween<3, double>();
    NestedPackageStaysBetween<4, float>();
}

template <class Real>
void AppendLevelSurfaces(PackageInputT<Real>& level, int32_t count)
{
    // Member n (from the top) at height count - n, already in order.
    for (int32_t n = 0; n < count; ++n) {
        SurfaceSpec<Real> s;
        const double z = double(count - n);
        s.points = {ValuePointT<Real>{Real(0.25), Real(0.25), Real(z), Real(1), 0},
                    ValuePointT<Real>{Real(0.75), Real(0.5), Real(z + 0.1), Real(2), 0}};
        AppendSurface(level, s);
    }
}

TEST(PackageBuild, ThirtyOneSurfacesOnALevelAndNotThirtyTwo)
{
    {
        PackageRecord<float> r(1, 1);
        AppendLevelSurfaces(r.Root(), 31);
        PackageNodeT<3, float> result;
        BuildWithDense<3, float>(result, r.record);
        ASSERT_EQ(result.members.count, 31);
        EXPECT_NEAR(ValueAt(SurfaceAt(result, 30), 0.25, 0.25), 1.0, 0.1);
        EXPECT_NEAR(ValueAt(SurfaceAt(result, 0), 0.25, 0.25), 31.0, 0.1);
    }
    PackageRecord<float> r(1, 1);
    AppendLevelSurfaces(r.Root(), 32);
    PackageNodeT<3, float> result;
    try {
        BuildWithDense<3, float>(result, r.record);
        FAIL() << "32 surfaces were accepted";
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(uint32_t(e.code), 0x852102C3u);
    }
    EXPECT_EQ(result.members.count, 0);
}

TEST(PackageBuild, InterlayersSpanTheSurfacesAroundThem)
{
    PackageRecord<float> r(2, 2);
    SurfaceSpec<float> top, bottom;
    top.points = SampledPoints<float>(2, 2, [](double x, double) { return 3.0 + x; });
    bottom.points = SampledPoints<float>(2, 2, [](double, double y) { return y - 1.0; });
    AppendInterlayer(r.Root()); // nothing above it
    AppendSurface(r.Root(), top);
    AppendInterlayer(r.Root());
    AppendSurface(r.Root(), bottom);
    PackageNodeT<3, float> result;
    BuildWithDense<3, float>(result, r.record);
    ASSERT_EQ(result.members.count, 4);
    EXPECT_EQ(result.members.items[0].kind, kPackageMemberEmpty);
    EXPECT_EQ(result.members.items[0].result, nullptr);
    ASSERT_EQ(result.members.items[2].kind, kPackageMemberInterlayer);
    const auto& layer = *static_cast<const PackageInterlayerResultT<3, float>*>(result.members.items[2].result);
    const auto& A = SurfaceAt(result, 1);
    const auto& B = SurfaceAt(result, 3);
    ASSERT_EQ(layer.rows->rowLength, A.coefficients.count);
    for (int32_t n = 0; n < A.coefficients.count; ++n) {
        EXPECT_EQ(layer.rows->Row(0)[n], B.coefficients.items[n]);
        EXPECT_EQ(layer.rows->Row(2)[n], A.coefficients.items[n]);
        EXPECT_NEAR(layer.rows->Row(1)[n], 0.5f * (A.coefficients.items[n] + B.coefficients.items[n]), 1e-5f);
    }
}

struct LinkCase {
    const char* name;
    bool inNested;
    int32_t level;
    int32_t target;
};

class BadSimilarityLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(BadSimilarityLink, IsRefused)
{
    const LinkCase c = GetParam();
    PackageRecord<double> r(1, 2);
    SurfaceSpec<double> s;
    s.points = SampledPoints<double>(1, 2, [](double x, double) { return x; });
    AppendSurface(r.Root(), s); // member 0
    AppendInterlayer(r.Root()); // member 1
    PackageInputT<double>* nested = AppendNested(r.Root()); // member 2
    SurfaceSpec<double> linked = s;
    linked.links = {SimilarityLinkT<double>{c.level, c.target, 0.25}};
    AppendSurface(c.inNested ? *nested : r.Root(), linked);
    PackageNodeT<3, double> result;
    SCOPED_TRACE(c.name);
    EXPECT_THROW((BuildWithDense<3, double>(result, r.record)), GTSR::Exeptions::EInvalidParam);
    EXPECT_EQ(result.members.count, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, BadSimilarityLink,
                         ::testing::Values(LinkCase{"own package, an interlayer", false, 0, 1},
                                           LinkCase{"own package, past the end", false, 0, 4},
                                           LinkCase{"own package, negative", false, 0, -1},
                                           LinkCase{"outward from the top", false, 1, 0},
                                           LinkCase{"negative depth", true, -1, 0},
                                           LinkCase{"outward, a nested package", true, 1, 2},
                                           LinkCase{"too far outward", true, 2, 0}));

// A valid link to a surface of the enclosing package is accepted and, as
// links outward do, leaves the equations as they were.
TEST(PackageBuild, OutwardSimilarityAddsNoTerm)
{
    auto build = [](bool withLink, PackageNodeT<3, double>& result) {
        PackageRecord<double> r(1, 2);
        SurfaceSpec<double> s;
        s.points = SampledPoints<double>(1, 2, [](double x, double) { return 4.0 + x; });
        AppendSurface(r.Root(), s);
        PackageInputT<double>* nested = AppendNested(r.Root());
        SurfaceSpec<double> inner;
        inner.points = SampledPoints<double>(1, 2, [](double x, double y) { return x * y; });
        if (withLink)
            inner.links = {SimilarityLinkT<double>{1, 0, 0.75}};
        AppendSurface(*nested, inner);
        BuildWithDense<3, double>(result, r.record);
    };
    PackageNodeT<3, double> plain, linked;
    build(false, plain);
    build(true, linked);
    const auto& a = SurfaceAt(*static_cast<const PackageNodeT<3, double>*>(plain.members.items[1].result), 0);
    const auto& b = SurfaceAt(*static_cast<const PackageNodeT<3, double>*>(linked.members.items[1].result), 0);
    ASSERT_EQ(a.coefficients.count, b.coefficients.count);
    for (int32_t n = 0; n < a.coefficients.count; ++n)
        EXPECT_EQ(a.coefficients.items[n], b.coefficients.items[n]);
}

// A rift across the window: without coherence each side follows its own
// data; the smoothing of the jump (slopes and curvature, the package having
// no value term) pulls the slopes of the two sides together.
TEST(PackageBuild, RiftSeparatesASurfaceAsFarAsItsCoherenceAllows)
{
    struct Sides {
        double jump, slopeLeft, slopeRight;
    };
    auto fit = [](float coherence) {
        PackageRecord<float> r(2, 3);
        r.AddRift({RiftSegmentT<float>{1.375f, -0.5f, 1.375f, 2.5f}}, coherence);
        SurfaceSpec<float> s;
        s.points = SampledPoints<float>(2, 3, [](double x, double) { return x < 1.375 ? x : 5.0 - x; });
        AppendSurface(r.Root(), s);
        PackageNodeT<3, float> result;
        BuildWithDense<3, float>(result, r.record);
        const auto& A = SurfaceAt(result, 0);
        return Sides{ValueAt(A, 1.45, 1.0) - ValueAt(A, 1.3, 1.0),
                     (ValueAt(A, 1.3, 1.0) - ValueAt(A, 1.1, 1.0)) / 0.2,
                     (ValueAt(A, 1.65, 1.0) - ValueAt(A, 1.45, 1.0)) / 0.2};
    };
    const Sides free = fit(0.0f), held = fit(30.0f);
    EXPECT_NEAR(free.jump, 3.55 - 1.3, 0.1);
    EXPECT_NEAR(free.slopeLeft, 1.0, 0.25);
    EXPECT_NEAR(free.slopeRight, -1.0, 0.25);
    EXPECT_LT(std::fabs(held.slopeLeft - held.slopeRight), 0.5 * std::fabs(free.slopeLeft - free.slopeRight));
    // A jump costs nothing in the smoothing: it stays.
    EXPECT_GT(held.jump, 0.5);
}

TEST(PackageBuild, ANumberThatIsNotFiniteIsRefused)
{
    const double nan = std::nan(""), inf = INFINITY;
    struct Case {
        const char* what;
        void (*spoil)(PackageRecord<double>&, PackageSurfaceInputT<double>&, double);
        double value;
    } cases[] = {
        {"independence weight", [](auto&, auto& s, double v) { s.independenceWeight = v; }, nan},
        {"next offset", [](auto&, auto& s, double v) { s.nextOffset = v; }, inf},
        {"link weight", [](auto&, auto& s, double v) { s.similarityLinks.items[0].weight = v; }, nan},
        {"point value", [](auto&, auto& s, double v) { s.valueLayers.items[0].items[3].value = v; }, -inf},
        {"precision", [](auto& r, auto&, double v) { r.Root().constraintPrecision = v; }, nan},
    };
    for (const Case& c : cases) {
        PackageRecord<double> r(1, 2);
        SurfaceSpec<double> s;
        s.points = SampledPoints<double>(1, 2, [](double x, double) { return x; });
        s.links = {SimilarityLinkT<double>{0, 0, 0.5}};
        PackageSurfaceInputT<double>* surface = AppendSurface(r.Root(), s);
        c.spoil(r, *surface, c.value);
        PackageNodeT<3, double> result;
        SCOPED_TRACE(c.what);
        EXPECT_THROW((BuildWithDense<3, double>(result, r.record)), GTSR::Exeptions::EInvalidParam);
        EXPECT_EQ(result.members.count, 0);
    }
}

TEST(PackageBuild, AnEmptyWindowIsAnInvalidMetric)
{
    PackageRecord<double> r(2, 2);
    r.record.windowHigh.row = 0;
    PackageNodeT<3, double> result;
    EXPECT_THROW((BuildWithDense<3, double>(result, r.record)), GTSR::GRID::EInvalidMetric);
    r.record.windowHigh = CellPair{2, -1};
    EXPECT_THROW((BuildWithDense<3, double>(result, r.record)), GTSR::GRID::EInvalidMetric);
}

TEST(PackageBuild, EmptyPackageGivesAnEmptyRoot)
{
    PackageRecord<double> r(1, 1);
    PackageNodeT<4, double> result;
    BuildWithDense<4, double>(result, r.record);
    EXPECT_EQ(result.members.count, 0);
    EXPECT_TRUE(result.lo == (CellPair{0, 0}));
    EXPECT_TRUE(result.hi == (CellPair{1, 1}));
}

} // namespace

namespace {

// Two surfaces over 2 x 3 cells of side h from the origin, their data at the
// same grid positions whatever the step, values in [0, 1].
HRESULT BuildInCellUnits(double h, double wd, double wp, PackageNodeT<3, double>& result)
{
    PackageRecord<double> r(2, 3);
    r.record.cellStep = h;
    r.Root().weights = {0.0, 1.0, wd, wp};
    SurfaceSpec<double> upper, lower;
    // Apart: no limit between them has a say.
    upper.points = SampledPoints<double>(2, 3, [](double x, double) { return 0.9 - 0.1 * x; });
    lower.points = SampledPoints<double>(2, 3, [](double x, double y) { return 0.1 + x / 9.0 + 0.01 * y; });
    // Inside the window: a point on its edge could round to either side.
    for (auto* s : {&upper, &lower}) {
        std::vector<ValuePointT<double>> inside;
        for (auto p : s->points) {
            if (p.x <= 0 || p.x >= 3 || p.y <= 0 || p.y >= 2)
                continue;
            p.x *= h;
            p.y *= h;
            inside.push_back(p);
        }
        s->points = inside;
    }
    AppendSurface(r.Root(), upper);
    AppendSurface(r.Root(), lower);
    return KVS::GuardedCall([&] { BuildWithDense<3, double>(result, r.record); });
}

} // namespace

// In cell units the step enters only through the curvature term, as in the
// flat fit: a package at step h with curvature weight w is the package at
// step 1 with weight w / h, the points weighted to make up for the other
// normalisation. It is that package wherever the fit resolves its data,
// and refused with the flat fit's error where the curvature would drown
// them (stiffness w^2 / ((1 + w^2) 16 h^2) at point weight 4, beyond 1e8).
TEST(PackageBuild, TheSameInCellUnitsWhateverTheStepOrRefused)
{
    struct Case {
        double h, w;
        bool refused;
        double tolerance;
    };
    const Case cases[] = {
        {1e-12, 1e-9, false, 1e-8},
        {1e-12, 0.5, true, 0},
        {1e-6, std::sqrt(1.44e-3 / (1 - 1.44e-3)), false, 2e-6}, // 0.9e8
        {1e-6, std::sqrt(1.76e-3 / (1 - 1.76e-3)), true, 0},     // 1.1e8
        {1e-150, 0.5, true, 0},
        {1.0, 0.5, false, 1e-12},
        {1e150, 0.5, false, 1e-12},
    };
    const HRESULT invalidParam = KVS::GuardedCall([] { throw GTSR::Exeptions::EInvalidParam(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.h << " curvature weight " << c.w);
        PackageNodeT<3, double> result;
        const HRESULT code = BuildInCellUnits(c.h, c.w, 4.0, result);
        if (c.refused) {
            EXPECT_EQ(code, invalidParam);
            continue;
        }
        ASSERT_EQ(code, S_OK);
        const double wd = c.w / c.h, lambda = (1.0 + c.w * c.w) / (1.0 + wd * wd);
        PackageNodeT<3, double> reference;
        ASSERT_EQ(BuildInCellUnits(1.0, wd, 4.0 * std::sqrt(lambda), reference), S_OK);
        double worst = 0;
        for (int32_t member = 0; member < 2; ++member)
            for (double x = 0.1; x < 3; x += 0.4)
                for (double y = 0.1; y < 2; y += 0.4)
                    worst = std::max(worst, std::fabs(ValueAt(SurfaceAt(result, member), x * c.h, y * c.h) -
                                                      ValueAt(SurfaceAt(reference, member), x, y)));
        EXPECT_LT(worst, c.tolerance);
    }
}

namespace {

int gSolversMade = 0;

KVS::Owned<PackageTreeSolver> CountedDenseSolver(ThreadPool& pool, int32_t chunk)
{
    ++gSolversMade;
    return kDensePackageSolvers.sse2(pool, chunk);
}

} // namespace

// The assembly of a level hears a stop before its solver is made: a large
// level takes seconds to assemble. Stopped, the build leaves no members and
// reported the level's start; not stopped, the level's one solver is made.
TEST(PackageBuild, AStopIsHeardWhileTheLevelIsAssembled)
{
    const PackageTreeSolverFactories counted{&CountedDenseSolver, &CountedDenseSolver};
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "silent");
        PackageRecord<double> r(3, 4);
        SurfaceSpec<double> upper, lower;
        upper.points = SampledPoints<double>(3, 4, [](double x, double) { return 0.5 + 0.1 * x; });
        lower.points = SampledPoints<double>(3, 4, [](double, double y) { return 0.25 * y; });
        AppendSurface(r.Root(), upper);
        AppendSurface(r.Root(), lower);
        PackageNodeT<3, double> result;
        ThreadPool pool(1);
        gSolversMade = 0;
        if (stop) {
            StopAtOnce progress;
            EXPECT_THROW((BuildRiftPackage<3, double>(result, pool, r.record, progress, 100.0, 500.0, counted)),
                         GTSR::Exeptions::EAborted);
            EXPECT_EQ(result.members.count, 0);
            ASSERT_EQ(progress.positions.size(), 1u);
            EXPECT_EQ(progress.positions[0], 100.0);
            EXPECT_EQ(gSolversMade, 0);
        } else {
            SilentStageProgress progress;
            BuildRiftPackage<3, double>(result, pool, r.record, progress, 100.0, 500.0, counted);
            EXPECT_EQ(result.members.count, 2);
            EXPECT_EQ(gSolversMade, 1);
        }
    }
}
