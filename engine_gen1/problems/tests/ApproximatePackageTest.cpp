// The fit of a package: two crossing surfaces fitted the gap apart with a
// stratum between them, a nested package kept inside the room its parent's
// surfaces leave, the gaps through nested packages, and the refusals of bad
// links, pinch-out targets and too many surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/Owned.h"
#include "engine_gen1/problems/ApproximatePackage.h"
#include "engine_gen1/problems/PackageProblem.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"

using namespace TSRO;
using namespace surffix;

namespace {

const TsroSurfaceWeights kWeights{{0.0f, 0.1f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f}};

void AddPoints(TsroPackageSurface& s, const std::function<double(double, double)>& f, bool exact = false)
{
    const auto at = Lattice(0, 0, 40, 40, 5);
    KVG::GridValueLayer layer;
    layer.interpolate = exact ? 1 : 0;
    KVS::AssignFilled(layer.points, int32_t(at.size()), [&](KVG::GridValuePoint* p, int32_t n) {
        for (int32_t k = 0; k < n; ++k)
            p[k] = KVG::GridValuePoint{Fine(at[k].first), Fine(at[k].second), Z / 2,
                                       float(f(Snap(at[k].first), Snap(at[k].second))), 1.0f};
    });
    KVS::Append(s.valueLayers, layer);
}

double Thinnest(const TsroSurfaceField& upper, const TsroSurfaceField& lower)
{
    double least = 1e9;
    for (int32_t id = 0; id < upper.coefficients.count; ++id)
        least = std::min(least, double(lower.coefficients.items[id]) - upper.coefficients.items[id]);
    return least;
}

struct PackageRun {
    KVS::OwnedArray<TsroPackageField*> stack;
    SilentStageProgress progress;
    void Fit(TsroPackageField& result, const TsroPackage& d)
    {
        ApproximatePackage(result, d, stack, nullptr, 0.0f, nullptr, 0.0f, progress);
        EXPECT_EQ(stack.count, 0);
    }
};

} // namespace

TEST(ApproximatePackage, CrossingSurfacesEndTheGapApartWithAStratumBetween)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 1e-6f, 1);
    d.AddStratum(); // nothing above it: stays empty
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 1.0f)), [](double x, double) { return 30 + (x - 20) / 2; });
    d.AddStratum();
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 2.0f, 0)), [](double x, double) { return 30 - (x - 20) / 2; });
    d.AddStratum(); // nothing below it: stays empty
    TsroPackageField result(d);
    PackageRun run;
    run.Fit(result, d);
    ASSERT_EQ(result.MemberCount(), 5);
    EXPECT_EQ(result.KindAt(0), kPackageEmpty);
    EXPECT_EQ(result.KindAt(2), kPackageStratum);
    EXPECT_EQ(result.KindAt(4), kPackageEmpty);
    const TsroSurfaceField &upper = result.SurfaceAt(1), &lower = result.SurfaceAt(3);
    EXPECT_GE(Thinnest(upper, lower), 3.0 - 1e-4);
    EXPECT_LT(Thinnest(upper, lower), 3.0 + 1e-3);
    // Far from the crossing the data decide.
    EXPECT_NEAR(upper.ValueAt(KVG::IntPoint3{Fine(0), Fine(20), Z / 2}), 20.0, 0.5);
    EXPECT_NEAR(lower.ValueAt(KVG::IntPoint3{Fine(0), Fine(20), Z / 2}), 40.0, 0.5);
    const TsroStratum& stratum = result.StratumAt(2);
    EXPECT_EQ(stratum.DepthNode(0, 7), upper.coefficients.items[7]);
    EXPECT_EQ(stratum.DepthNode(2, 7), lower.coefficients.items[7]);
}

// A progress item that asks to stop, every time it is asked.
class StopAsked final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double) override
    {
        ++asked;
        return true;
    }
    uint32_t Interval() override { return 0; }
    int asked = 0;
};

TEST(ApproximatePackage, AStopAskedWhileALevelSolvesEndsTheFit)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 1e-6f, 1);
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 1.0f)), [](double x, double) { return 30 + (x - 20) / 2; });
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 2.0f, 0)), [](double x, double) { return 30 - (x - 20) / 2; });
    TsroPackageField result(d);
    KVS::OwnedArray<TsroPackageField*> stack;
    StopAsked stop;
    EXPECT_THROW(ApproximatePackage(result, d, stack, nullptr, 0.0f, nullptr, 0.0f, stop), GTSR::Exeptions::EAborted);
    EXPECT_GT(stop.asked, 0);
}

// A nested package between two surfaces is fitted inside them, whatever its
// data say; its gaps count in the room its parent keeps.
TEST(ApproximatePackage, NestedPackageStaysBetweenItsParentsSurfaces)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 1e-6f, 1);
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 1.0f)), [](double, double) { return 20.0; });
    TsroPackage& nested = d.AddNestedPackage(kWeights, 1.0f, {1, 0});
    AddPoints(nested.SurfaceAt(nested.AddSurface(0, 1, 0, 0, 0, 0.5f, 0.25f)), [](double, double) { return 10.0; });
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 2.0f, 0)), [](double, double) { return 40.0; });
    EXPECT_EQ(PackageGapBelow(d, 0), 1.0 + 0.25);
    EXPECT_EQ(PackageGapAbove(d, 2), 2.0 + 0.5);
    TsroPackageField result(d);
    PackageRun run;
    run.Fit(result, d);
    const TsroSurfaceField& inner = result.NestedAt(1).SurfaceAt(0);
    const TsroSurfaceField& top = result.SurfaceAt(0);
    for (int32_t id = 0; id < inner.coefficients.count; ++id) {
        EXPECT_GE(inner.coefficients.items[id], top.coefficients.items[id] + 1.5f - 1e-4f);
        EXPECT_LT(inner.coefficients.items[id], top.coefficients.items[id] + 1.5f + 1e-3f);
    }
    EXPECT_NEAR(top.coefficients.items[0], 20.0, 0.1);

    const TsroPackageField copy(result);
    EXPECT_EQ(copy.NestedAt(1).SurfaceAt(0).coefficients.items[4], inner.coefficients.items[4]);
}

TEST(ApproximatePackage, RefusesBadLinksTargetsAndCounts)
{
    SurfaceFixture f({2, 2}, {0, 0}, {2, 2});
    struct Case {
        int32_t level, target;
        bool ok;
    };
    // Member 1 is a stratum mark; the nested package sees the top level as
    // its level 1, whose member 0 is a surface.
    const Case links[] = {{0, 0, true}, {0, 1, false}, {0, 5, false}, {-1, 0, false}, {0, -1, false},
                          {1, 0, false}};
    for (const Case& c : links) {
        TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 0.0f, 0);
        AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 0)), [](double, double) { return 10.0; });
        d.AddStratum();
        KVS::Append(d.SurfaceAt(0).similarities, SimilarityLink{c.level, c.target, 0.5f});
        TsroPackageField result(d);
        PackageRun run;
        if (c.ok)
            EXPECT_NO_THROW(run.Fit(result, d)) << c.level << " " << c.target;
        else
            EXPECT_THROW(run.Fit(result, d), SOLV::EInvalidParam) << c.level << " " << c.target;
    }
    {
        TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 0.0f, 0);
        AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 0)), [](double, double) { return 10.0; });
        TsroPackage& nested = d.AddNestedPackage(kWeights, 1.0f, {1, 0});
        AddPoints(nested.SurfaceAt(nested.AddSurface(0, 1, 0, 0, 0, 0, 0)), [](double, double) { return 20.0; });
        KVS::Append(nested.SurfaceAt(0).similarities, SimilarityLink{1, 0, 0.5f});
        TsroPackageField result(d);
        PackageRun run;
        EXPECT_NO_THROW(run.Fit(result, d));
    }
    // Pinch-out targets: the surface above at the top level is ignored, a
    // stratum mark is refused.
    for (const int32_t target : {INT_MIN, INT_MAX, 1}) {
        TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 0.0f, 0);
        AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 0)), [](double, double) { return 10.0; });
        d.AddStratum();
        PinchOutArea area;
        KVS::AssignRepeated(area.triangles, 1,
                            KVG::IntTriangle2{{0, 0}, {0, Fine(20)}, {Fine(20), 0}});
        area.target = target;
        KVS::Append(d.SurfaceAt(0).pinchOuts, area);
        TsroPackageField result(d);
        PackageRun run;
        if (target == 1)
            EXPECT_THROW(run.Fit(result, d), SOLV::EInvalidParam);
        else
            EXPECT_NO_THROW(run.Fit(result, d));
    }
    {
        TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 0.0f, 0);
        for (int n = 0; n < 32; ++n)
            d.AddSurface(0, 1, 0, 0, 0, 0, 0);
        TsroPackageField result(d);
        PackageRun run;
        EXPECT_THROW(run.Fit(result, d), SOLV::EPackLimOverflow);
    }
}

// The coupling across a fault follows the package's fault weight and the
// fault's flag: a strong coupling pulls the slopes of the two sides
// together, a flagged fault is not coupled.
TEST(ApproximatePackage, FaultCouplingFollowsWeightAndFlag)
{
    const auto data = [](double x, double) { return x < 25 ? 1.0 + 0.1 * x : 9.0 - 0.1 * x; };
    struct Case {
        float w6;
        uint8_t flag;
    };
    const Case cases[] = {{0.0f, 0}, {300.0f, 0}, {300.0f, 1}};
    std::vector<std::vector<float>> results;
    std::vector<double> slopeGaps;
    for (const Case& c : cases) {
        SurfaceFixture f({5, 5}, {0, 0}, {5, 5}, {netfix::PlaneX(Fine(25), 0, 5 * S)}, {c.flag});
        TsroPackage d(*f.surface, TsroSurfaceWeights{{1.0f, 0.05f, 1.0f, 1.0f, 0.0f, 0.0f, c.w6}}, 1.0f, {1, 0},
                      0.0f, 0);
        TsroPackageSurface& s = d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 0));
        const auto at = Lattice(1, 1, 49, 49, 3);
        KVG::GridValueLayer layer;
        KVS::AssignFilled(layer.points, int32_t(at.size()), [&](KVG::GridValuePoint* p, int32_t n) {
            for (int32_t k = 0; k < n; ++k)
                p[k] = KVG::GridValuePoint{Fine(at[k].first), Fine(at[k].second), Z / 2,
                                           float(data(Snap(at[k].first), Snap(at[k].second))), 1.0f};
        });
        KVS::Append(s.valueLayers, layer);
        TsroPackageField result(d);
        PackageRun run;
        run.Fit(result, d);
        const TsroSurfaceField& field = result.SurfaceAt(0);
        results.emplace_back(field.coefficients.items, field.coefficients.items + field.coefficients.count);
        const auto At = [&](double x) { return field.ValueAt(KVG::IntPoint3{Fine(x), Fine(25), Z / 2}); };
        slopeGaps.push_back((At(24.9) - At(22.9)) / 2 - (At(27.1) - At(25.1)) / 2);
    }
    EXPECT_GT(slopeGaps[0], 0.1);
    EXPECT_LT(slopeGaps[1], 0.5 * slopeGaps[0]);
    EXPECT_EQ(results[2], results[0]);
}

// A nested package whose parent leaves it less room than its gaps (here the
// parent's surfaces are unconformable and the gaps not enforced: 1 of room
// for 1.5 of gaps) keeps its surfaces in order between the parent's: each
// is held at its share of the room, in the ratio of the gaps above and
// below it, rather than fitted across the surface that bounds it.
TEST(ApproximatePackage, ANestedPackageWithoutRoomSharesItByItsGaps)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 1e-3f, 0);
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 1, 0, 0)), [](double, double) { return 20.0; });
    TsroPackage& nested = d.AddNestedPackage(kWeights, 1.0f, {1, 0});
    AddPoints(nested.SurfaceAt(nested.AddSurface(0, 1, 0, 0, 0, 0.5f, 0.25f)), [](double, double) { return 20.2; });
    AddPoints(nested.SurfaceAt(nested.AddSurface(0, 1, 0, 0, 0, 0.5f, 0.25f)), [](double, double) { return 20.4; });
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 1, 0, 0, 0)), [](double, double) { return 21.0; });
    TsroPackageField result(d);
    PackageRun run;
    run.Fit(result, d);
    const TsroSurfaceField &top = result.SurfaceAt(0), &bottom = result.SurfaceAt(2);
    const TsroSurfaceField &first = result.NestedAt(1).SurfaceAt(0), &second = result.NestedAt(1).SurfaceAt(1);
    for (int32_t id = 0; id < top.coefficients.count; ++id) {
        SCOPED_TRACE(id);
        const double t = top.coefficients.items[id], b = bottom.coefficients.items[id];
        ASSERT_NEAR(b - t, 1.0, 1e-3);
        // 0.5 above the first, 0.25 + 0.5 between them, 0.25 below the second.
        EXPECT_NEAR(first.coefficients.items[id], t + (b - t) * 0.5 / 1.5, 1e-5);
        EXPECT_NEAR(second.coefficients.items[id], t + (b - t) * 1.25 / 1.5, 1e-5);
    }
}

// Weights whose smoothing or coupling energy overflows make no system to
// solve: the level is refused, never fitted without that energy.
TEST(ApproximatePackage, EnergiesThatOverflowAreRefused)
{
    struct Case {
        const char* name;
        TsroSurfaceWeights weights;
        float curvatureFactor;
        bool refused;
    };
    const Case cases[] = {
        {"large curvature weight and factor", {{1.0f, 0.05f, 30.0f, 1.0f, 0, 0, 1.0f}}, 20.0f, false},
        {"curvature weight times factor overflows", {{1.0f, 0.05f, 1e20f, 1.0f, 0, 0, 1.0f}}, 1e20f, true},
        {"gradient weight is infinite", {{1.0f, INFINITY, 1.0f, 1.0f, 0, 0, 1.0f}}, 1.0f, true},
        {"coupling weight is infinite", {{1.0f, 0.05f, 1.0f, 1.0f, 0, 0, INFINITY}}, 1.0f, true},
        // The data weight scales every point: one that is not finite must not
        // leave the fit without data.
        {"data weight is NaN", {{1.0f, 0.05f, 1.0f, NAN, 0, 0, 1.0f}}, 1.0f, true},
        {"data weight is infinite", {{1.0f, 0.05f, 1.0f, -INFINITY, 0, 0, 1.0f}}, 1.0f, true},
        {"data weight is large but finite", {{1.0f, 0.05f, 1.0f, 3.5e15f, 0, 0, 1.0f}}, 1.0f, false},
    };
    for (const Case& c : cases) {
        SurfaceFixture f({5, 5}, {0, 0}, {5, 5}, {netfix::PlaneX(Fine(25), 0, 5 * S)}, {0});
        TsroPackage d(*f.surface, c.weights, c.curvatureFactor, {1, 0}, 0.0f, 0);
        AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 0)), [](double x, double y) { return 0.1 * x - y / 20; });
        TsroPackageField result(d);
        PackageRun run;
        if (c.refused) {
            EXPECT_THROW(ApproximatePackage(result, d, run.stack, nullptr, 0.0f, nullptr, 0.0f, run.progress),
                         SOLV::ECalcImpossible)
                << c.name;
        } else {
            run.Fit(result, d);
            const TsroSurfaceField& field = result.SurfaceAt(0);
            for (int32_t k = 0; k < field.coefficients.count; ++k)
                EXPECT_TRUE(std::isfinite(field.coefficients.items[k])) << c.name;
        }
    }
}

// The two sides of a similarity are one term: the upper surface's next and
// the lower surface's previous similarity, and a link from either, are
// averaged, so (2, 0), (0, 2) and (1, 1) fit alike, and a link of weight 2
// from one side adds 1 to the term.
TEST(ApproximatePackage, SimilarityWeightsOfBothSidesAreAveraged)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    struct Case {
        float next, previous, link;
    };
    const Case cases[] = {{2, 0, 0}, {0, 2, 0}, {1, 1, 0}, {0, 0, 2}, {0.5f, 0.5f, 0}};
    std::vector<std::vector<float>> results;
    for (const Case& c : cases) {
        TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 0.0f, 0);
        AddPoints(d.SurfaceAt(d.AddSurface(0, 1, c.next, 1, 1, 0, 0)),
                  [](double x, double y) { return 10 + 0.2 * x * y / 10; });
        AddPoints(d.SurfaceAt(d.AddSurface(c.previous, 1, 0, 1, 1, 0, 0)), [](double, double) { return 30.0; });
        if (c.link != 0)
            KVS::Append(d.SurfaceAt(1).similarities, SimilarityLink{0, 0, c.link});
        TsroPackageField result(d);
        PackageRun run;
        run.Fit(result, d);
        std::vector<float> both(result.SurfaceAt(0).coefficients.items,
                                result.SurfaceAt(0).coefficients.items + result.SurfaceAt(0).coefficients.count);
        both.insert(both.end(), result.SurfaceAt(1).coefficients.items,
                    result.SurfaceAt(1).coefficients.items + result.SurfaceAt(1).coefficients.count);
        results.push_back(both);
    }
    for (size_t k = 0; k < results[0].size(); ++k) {
        EXPECT_NEAR(results[1][k], results[0][k], 1e-4) << k;
        EXPECT_NEAR(results[2][k], results[0][k], 1e-4) << k;
        EXPECT_NEAR(results[3][k], results[0][k], 1e-4) << k;
    }
    // A weaker similarity fits otherwise.
    double differs = 0;
    for (size_t k = 0; k < results[0].size(); ++k)
        differs = std::max(differs, double(std::fabs(results[4][k] - results[0][k])));
    EXPECT_GT(differs, 1e-3);
}

// The room kept around a nested package: each side sums the gaps of the
// nested package's surfaces in member order, a package nested in it adding
// its own sum to the next surface, and a stratum mark in between changes
// nothing.
TEST(ApproximatePackage, GapsThroughNestedPackages)
{
    SurfaceFixture f({2, 2}, {0, 0}, {2, 2});
    TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 0.0f, 0);
    d.AddSurface(0, 1, 0, 0, 0, 1.0f, 2.0f);
    d.AddStratum();
    TsroPackage& n = d.AddNestedPackage(kWeights, 1.0f, {1, 0});
    n.AddSurface(0, 1, 0, 0, 0, 0.5f, 0.25f);
    n.AddNestedPackage(kWeights, 1.0f, {1, 0}).AddSurface(0, 1, 0, 0, 0, 4.0f, 8.0f);
    n.AddSurface(0, 1, 0, 0, 0, 0.125f, 16.0f);
    d.AddSurface(0, 1, 0, 0, 0, 3.0f, 5.0f);
    EXPECT_EQ(PackageGapAbove(d, 0), 1.0);
    EXPECT_EQ(PackageGapBelow(d, 0), 0.25 + 8 + 16 + 2.0);
    EXPECT_EQ(PackageGapAbove(d, 3), 0.5 + 4 + 0.125 + 3.0);
    EXPECT_EQ(PackageGapBelow(d, 3), 5.0);
    EXPECT_THROW(PackageGapAbove(d, 1), KVS::EInternal);
}

// A stratum mark after the last surface of a nested package reaches down to
// the parent's next surface; the same mark at the end of the top level has
// nothing below it and stays empty.
TEST(ApproximatePackage, StratumMarksAtTheEndOfANestedPackage)
{
    SurfaceFixture f({2, 2}, {0, 0}, {2, 2});
    TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 0.0f, 1);
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 0)), [](double, double) { return 10.0; });
    TsroPackage& n = d.AddNestedPackage(kWeights, 1.0f, {1, 0});
    AddPoints(n.SurfaceAt(n.AddSurface(0, 1, 0, 0, 0, 0, 0)), [](double, double) { return 20.0; });
    n.AddStratum();
    AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 0)), [](double, double) { return 30.0; });
    d.AddStratum();
    TsroPackageField result(d);
    PackageRun run;
    run.Fit(result, d);
    ASSERT_EQ(result.KindAt(1), kPackageNested);
    const TsroPackageField& nested = result.NestedAt(1);
    ASSERT_EQ(nested.KindAt(1), kPackageStratum);
    const TsroStratum& s = nested.StratumAt(1);
    EXPECT_EQ(s.DepthNode(0, 4), nested.SurfaceAt(0).coefficients.items[4]);
    EXPECT_EQ(s.DepthNode(2, 4), result.SurfaceAt(2).coefficients.items[4]);
    EXPECT_NEAR(s.DepthNode(0, 4), 20.0, 0.1);
    EXPECT_NEAR(s.DepthNode(2, 4), 30.0, 0.1);
    EXPECT_EQ(result.KindAt(3), kPackageEmpty);
}

// A gap that is not finite, of a surface of the level, of a surface of a
// nested package (it enters the room its parent keeps), or towards the
// surface that bounds the level, is a bad parameter: it would make every
// limit of the level and so every coefficient NaN. A finite gap fits.
TEST(ApproximatePackage, AGapThatIsNotFiniteIsRefused)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    struct Case {
        const char* name;
        float previousGap, nextGap, nestedGap, boundGap;
        bool refused;
    };
    const Case cases[] = {
        {"finite gaps", 0.5f, 2.0f, 0.25f, 0.75f, false},
        {"NaN gap above a surface", NAN, 2.0f, 0.25f, 0.75f, true},
        {"infinite gap below a surface", 0.5f, INFINITY, 0.25f, 0.75f, true},
        {"minus infinite gap above a surface", -INFINITY, 2.0f, 0.25f, 0.75f, true},
        {"NaN gap in a nested package", 0.5f, 2.0f, NAN, 0.75f, true},
        {"infinite gap of a nested package's surface", 0.5f, 2.0f, INFINITY, 0.75f, true},
        {"NaN gap towards the bounding surface", 0.5f, 2.0f, 0.25f, NAN, true},
    };
    const TsroSurfaceField below(*f.surface, 60.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsroPackage d(*f.surface, kWeights, 1.0f, {1, 0}, 1e-6f, 1);
        AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, c.previousGap, 1.0f)), [](double, double) { return 20.0; });
        TsroPackage& nested = d.AddNestedPackage(kWeights, 1.0f, {1, 0});
        AddPoints(nested.SurfaceAt(nested.AddSurface(0, 1, 0, 0, 0, c.nestedGap, 0.5f)),
                  [](double, double) { return 23.0; });
        AddPoints(d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 1.5f, c.nextGap)), [](double, double) { return 27.0; });
        TsroPackageField result(d);
        PackageRun run;
        if (c.refused) {
            EXPECT_THROW(ApproximatePackage(result, d, run.stack, &below, c.boundGap, nullptr, 0.0f, run.progress),
                         SOLV::EInvalidParam);
            continue;
        }
        ApproximatePackage(result, d, run.stack, &below, c.boundGap, nullptr, 0.0f, run.progress);
        const TsroSurfaceField &top = result.SurfaceAt(0), &bottom = result.SurfaceAt(2);
        const TsroSurfaceField& inner = result.NestedAt(1).SurfaceAt(0);
        for (int32_t id = 0; id < top.coefficients.count; ++id) {
            for (const TsroSurfaceField* s : {&top, &bottom, &inner})
                ASSERT_TRUE(std::isfinite(s->coefficients.items[id])) << id;
            // 1 + 0.25 above the nested surface and 0.5 + 1.5 below it.
            EXPECT_GE(inner.coefficients.items[id], top.coefficients.items[id] + 1.25f - 1e-4f) << id;
            EXPECT_GE(bottom.coefficients.items[id], inner.coefficients.items[id] + 2.0f - 1e-4f) << id;
        }
        EXPECT_NEAR(top.coefficients.items[4], 20.0, 0.1);
        EXPECT_NEAR(inner.coefficients.items[4], 23.0, 0.1);
    }
}

// The package ties the two sides of a fault as the single surface does,
// wherever the fault lies: on a column side (every contact between parts of
// neighbouring cells, in a band three nodes wide) and inside a cell.
TEST(ApproximatePackage, FaultCouplingOnACellSideAndInsideACell)
{
    struct Placement {
        const char* name;
        int32_t X; // fine x of the vertical fault
    };
    const Placement placements[] = {{"on a column side", 3 * S}, {"3 fine units inside a cell", 3 * S + 3}};
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.name);
        const double X = p.X * 10.0 / S;
        const auto data = [&](double x, double y) {
            return x < X ? 1.0 + 0.1 * (x - X) + 0.002 * y : 4.0 - 0.1 * (x - X) + 0.002 * y;
        };
        std::vector<double> gaps;
        std::vector<std::vector<float>> results;
        for (const float w6 : {0.0f, 3.0f, 10.0f}) {
            SurfaceFixture f({6, 6}, {0, 0}, {6, 6}, {netfix::PlaneX(p.X, 0, 6 * S)});
            TsroPackage d(*f.surface, TsroSurfaceWeights{{1.0f, 0.05f, 1.0f, 1.0f, 0.0f, 0.0f, w6}}, 1.0f, {1, 0},
                          0.0f, 0);
            TsroPackageSurface& s = d.SurfaceAt(d.AddSurface(0, 1, 0, 0, 0, 0, 0));
            std::vector<std::pair<double, double>> at;
            for (const auto& q : Lattice(1, 1, 59, 59, 2))
                if (std::fabs(q.first - X) > 0.5)
                    at.push_back(q);
            KVG::GridValueLayer layer;
            KVS::AssignFilled(layer.points, int32_t(at.size()), [&](KVG::GridValuePoint* pt, int32_t n) {
                for (int32_t k = 0; k < n; ++k)
                    pt[k] = KVG::GridValuePoint{Fine(at[k].first), Fine(at[k].second), Z / 2,
                                                float(data(Snap(at[k].first), Snap(at[k].second))), 1.0f};
            });
            KVS::Append(s.valueLayers, layer);
            TsroPackageField result(d);
            PackageRun run;
            run.Fit(result, d);
            const TsroSurfaceField& field = result.SurfaceAt(0);
            results.emplace_back(field.coefficients.items, field.coefficients.items + field.coefficients.count);
            double gap = 0.0;
            for (const double y : {20.0, 30.0, 40.0}) {
                const auto V = [&](double x) { return field.ValueAt(KVG::IntPoint3{Fine(x), Fine(y), Z / 2}); };
                gap += (V(X - 0.1) - V(X - 2.1)) / 2 - (V(X + 2.1) - V(X + 0.1)) / 2;
            }
            gaps.push_back(gap / 3);
        }
        EXPECT_NEAR(gaps[0], 0.2, 0.01);
        EXPECT_NE(results[1], results[0]);
        EXPECT_GT(gaps[1] / gaps[0], 0.8);
        EXPECT_LT(gaps[1] / gaps[0], 0.98);
        EXPECT_GT(gaps[2] / gaps[0], 0.3);
        EXPECT_LT(gaps[2] / gaps[0], 0.7);
    }
}
