// The Z layers as a calculation reads them, and the data page that holds
// them: the operations of each kind, the names of new layers, and every
// kind of layer on the page reaching the job input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "base/Exceptions.h"
#include "workspaces_extra/cube/CubeModel.h"
#include "workspaces_extra/cube/ZLayerDataPage.h"

using namespace Cube;

namespace {

// Entry k belongs to point k / 2, with the lower limit at even k and the upper at odd k, so three
// points make six entries. Entry 3, for example, is the upper limit 8 of the point at (5, 6).
TEST(ZLayers, APointLimitLayerReadsAsTwoEntriesAPointLowerFirst)
{
    PointLimitLayer l;
    l.limits = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, NAN, 12}};
    ASSERT_EQ(l.Count(), 6);
    struct Case {
        int32_t k;
        float x, y, limit;
        bool upper;
    };
    // Entry 4 is missing from the table because its limit is NAN, which compares unequal even to
    // itself; isnan checks it after the loop.
    const Case cases[] = {{0, 1, 2, 3, false}, {1, 1, 2, 4, true}, {2, 5, 6, 7, false},
                          {3, 5, 6, 8, true},  {5, 9, 10, 12, true}};
    for (const Case& c : cases) {
        const Cube::ValuePoint p = l.Entry(c.k);
        EXPECT_EQ(p.x, c.x) << c.k;
        EXPECT_EQ(p.y, c.y) << c.k;
        EXPECT_EQ(p.value, c.limit) << c.k;
        EXPECT_EQ(l.Limit(c.k), c.limit) << c.k;
        EXPECT_EQ(PointLimitLayer::IsUpper(c.k), c.upper) << c.k;
    }
    EXPECT_TRUE(std::isnan(l.Limit(4)));
    EXPECT_THROW(l.Limit(6), std::out_of_range);
}

TEST(ZLayers, AnAreaLimitHoldsOneSideAndLeavesTheOtherWithoutALimit)
{
    NamedPolyline a;
    a.value = 42.5f;
    for (bool upper : {true, false}) {
        a.upper = upper;
        const float held = upper ? a.UpperLimit() : a.LowerLimit();
        const float other = upper ? a.LowerLimit() : a.UpperLimit();
        EXPECT_EQ(held, 42.5f) << upper;
        // The bits are compared because a NaN does not equal itself, and isnan would accept other
        // patterns than the quiet NaN with its sign bit set.
        EXPECT_EQ(std::bit_cast<uint32_t>(other), 0xFFC00000u) << upper;
    }
}

TEST(ZLayers, NewLayersHaveTheirKindsNamesAndNoPoints)
{
    struct Case {
        int32_t kind;
        const char16_t* name;
    };
    // The area kind and the unknown kind 7 both give a reference of kind kNoLayer with an empty
    // name. The page test below gets its area layer from AddAreaLimitLayer instead.
    const Case cases[] = {{kValueLayer, u"значения Z в точках"},
                          {kFloatingLayer, u"плавающие значения Z в точках"},
                          {kPointLimitLayer, u"ограничение значений в точках"},
                          {kAreaLimitLayer, u""},
                          {7, u""}};
    for (const Case& c : cases) {
        const ZLayerRef l = NewLayer(c.kind);
        EXPECT_EQ(l.Kind(), c.kind == kAreaLimitLayer || c.kind == 7 ? kNoLayer : c.kind) << c.kind;
        EXPECT_EQ(l.Name(), c.name) << c.kind;
    }
    const ZLayerRef v = NewLayer(kValueLayer);
    EXPECT_EQ(v.As<ValueLayerData>()->Count(), 0);
    EXPECT_EQ(v.As<ValueLayerData>()->Weight(), 1.0f);
    EXPECT_FALSE(v.As<ValueLayerData>()->Exact());
    EXPECT_EQ(NewLayer(kFloatingLayer).As<FloatingValueLayer>()->Weight(), 1.0f);
}

// The z1 value later serves as the area limit, so 50 must turn up again in the job input.
CubeDomain Box()
{
    CubeDomain d;
    d.columns = 10;
    d.rows = 10;
    d.z1 = 50.0f;
    return d;
}

// The page starts with copies of the layers it is given, takes an area
// drawn elsewhere, and a calculation reads all four kinds from it in list
// order, each with its parameters.
TEST(ZLayerDataPage, EveryKindOnThePageReachesTheJobInput)
{
    const CubeDomain d = Box();
    // The numbers differ across coordinates and layers, so a swapped member or a mixed-up layer
    // shows up in the checks below.
    ValueLayerData values;
    values.name = u"v";
    values.points = {{11, 12, 13}, {14, 15, 16}};
    values.weight = 2.5f;
    values.exact = true;
    FloatingValueLayer floating;
    floating.name = u"f";
    floating.points = {{21, 22, 23}};
    floating.weight = 0.75f;
    PointLimitLayer limits;
    limits.name = u"l";
    limits.limits = {{31, 32, NAN, 33}, {34, 35, 5, 36}};
    std::vector<ZLayerRef> initial{values, floating, limits};
    // The page is given the addresses of owner and d, so both are declared before it and destroyed
    // after it.
    KVW::BoxLayout owner(0, 0, 0, 0, 10, {});
    ZLayerDataPage page(&owner, &d, initial);
    EXPECT_EQ(page.Owner(), &owner);
    // The page holds copies.
    initial[0].As<ValueLayerData>()->points.clear();
    // Each segment starts where the one before ends, and the last ends at the first start. The
    // ring checked below has one point per segment, its start, so point 2 is (60, 60).
    const Box3D::PolygonSegments square{{20, 20, 60, 20}, {60, 20, 60, 60}, {60, 60, 20, 60}, {20, 60, 20, 20}};
    page.AddAreaLimitLayer(u"square limit set", square, d.z1, true);
    // A name of 128 characters is refused, and the size check that follows shows that the refused
    // call added no layer.
    EXPECT_THROW(page.AddAreaLimitLayer(std::u16string(128, u'a'), square, d.z1, true), KVS::EOverflow);
    ASSERT_EQ(page.Layers().size(), 4u);
    EXPECT_EQ(page.Layers()[3].Name(), u"square limit set");

    const CubeJobInput in = BuildCubeJobInput(d, {}, page.Layers(), CubeSettings{}, nullptr);
    ASSERT_EQ(in.valueLayers.size(), 1u);
    ASSERT_EQ(in.valueLayers[0].size(), 2u);
    EXPECT_EQ(in.valueLayers[0][1].x, 14.0f);
    EXPECT_EQ(in.valueLayers[0][1].y, 15.0f);
    EXPECT_EQ(in.valueLayers[0][1].value, 16.0f);
    EXPECT_EQ(in.valueWeights, std::vector<float>{2.5f});
    EXPECT_EQ(in.valueExact, std::vector<uint8_t>{1});
    ASSERT_EQ(in.floatingLayers.size(), 1u);
    ASSERT_EQ(in.floatingLayers[0].size(), 1u);
    EXPECT_EQ(in.floatingLayers[0][0].value, 23.0f);
    EXPECT_EQ(in.floatingWeights, std::vector<float>{0.75f});
    ASSERT_EQ(in.limitLayers.size(), 1u);
    ASSERT_EQ(in.limitLayers[0].size(), 2u);
    // A missing lower limit must arrive as NaN; a zero here would be a real limit.
    EXPECT_TRUE(std::isnan(in.limitLayers[0][0].minimum));
    EXPECT_EQ(in.limitLayers[0][0].maximum, 33.0f);
    EXPECT_EQ(in.limitLayers[0][1].x, 34.0f);
    EXPECT_EQ(in.limitLayers[0][1].minimum, 5.0f);
    EXPECT_EQ(in.limitLayers[0][1].maximum, 36.0f);
    ASSERT_EQ(in.areaLimits.size(), 1u);
    EXPECT_EQ(in.areaLimits[0].limit, 50.0f);
    EXPECT_TRUE(in.areaLimits[0].upper);
    ASSERT_EQ(in.areaLimits[0].rings.size(), 1u);
    EXPECT_EQ(in.areaLimits[0].rings[0].size(), 4u);
    EXPECT_EQ(in.areaLimits[0].rings[0][2].x, 60.0f);
    EXPECT_EQ(in.areaLimits[0].rings[0][2].y, 60.0f);

    // A lower limit comes over as one.
    page.Layers()[3].As<NamedPolyline>()->upper = false;
    // The layer is edited through the reference the page returns, and the second input is built
    // from the page again. Since d.z1 is still 50, the 7 can come from the layer alone.
    page.Layers()[3].As<NamedPolyline>()->value = 7.0f;
    const CubeJobInput lower = BuildCubeJobInput(d, {}, page.Layers(), CubeSettings{}, nullptr);
    ASSERT_EQ(lower.areaLimits.size(), 1u);
    EXPECT_EQ(lower.areaLimits[0].limit, 7.0f);
    EXPECT_FALSE(lower.areaLimits[0].upper);
}

} // namespace
