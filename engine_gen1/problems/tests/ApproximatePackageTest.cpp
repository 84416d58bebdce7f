// The fit of a package: two crossing surfaces fitted the gap apart with a
// stratum between them, a nested package kept inside the room its parent's
// surfaces leave, the gaps through nested packages, and the refusals of bad
// links, pinch-out targets and too many surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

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
    KVS::DynArray<TsroPackageField*> stack{};
    SilentStageProgress progress;
    ~PackageRun() { KVS::DynArrayFree(stack); }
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
