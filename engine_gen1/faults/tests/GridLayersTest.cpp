#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "base/Array.h"
#include "engine_gen1/faults/GridLayers.h"

using namespace KVG;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Points : PointLayerSource {
    std::vector<WorldPoint3F> points;
    uint8_t interpolate = 0;
    KVS::SharedString name;
    int32_t Count() const override { return int32_t(points.size()); }
    WorldPoint3F Point(int32_t i) const override { return points[i]; }
    float Value(int32_t i) const override { return 100.0f + float(i); }
    float Weight(int32_t i) const override { return 0.5f * float(i); }
    uint8_t Flag(int32_t) const override { return 3; }
    uint8_t InterpolateFlag() const override { return interpolate; }
    KVS::SharedString Name() const override { return name; }
};

struct Rings : AreaLayerSource {
    std::vector<std::vector<WorldPoint2F>> rings;
    std::vector<int32_t> claimedCounts;  // overrides the true counts when set
    int32_t RingCount() const override { return int32_t(rings.size()); }
    int32_t VertexCount(int32_t r) const override
    {
        return claimedCounts.empty() ? int32_t(rings[r].size()) : claimedCounts[r];
    }
    WorldPoint2F Vertex(int32_t r, int32_t j) const override { return rings[r][j]; }
    float Weight() const override { return 2.5f; }
    uint8_t Flag() const override { return 1; }
};

// Step 1 from the origin, Z step 1: 2 rows by 3 columns, so X runs to 46080
// and Y to 30720.
TsroGridMetricHolder Metric()
{
    return TsroGridMetricHolder::Create({2, 3}, 1.0f, {0, 0, 0}, 1.0f, nullptr);
}

} // namespace

TEST(GridLayers, PointsInsideTheGridAreKept)
{
    TsroGridMetricHolder m = Metric();
    Points layer;
    layer.interpolate = 1;
    layer.points = {
        {0.0f, 0.0f, 0.5f},       // corner, kept
        {3.0f, 2.0f, -4.0f},      // opposite corner, kept; Z raised to 0
        {3.001f, 1.0f, 0.0f},     // just right of the grid
        {-0.0001f, 1.0f, 0.0f},   // just left
        {1.0f, 2.0001f, 0.0f},    // just above
        {kNaN, 1.0f, 0.0f},       // no position
        {1.5f, 0.25f, 7.0f},      // kept; Z lowered to one Z step
        {2.0f, 1.0f, kNaN},       // kept; Z 0
    };
    GridValueLayer out;
    PointLayerToGrid2(out, m, layer);
    EXPECT_EQ(out.interpolate, 1);
    ASSERT_EQ(out.points.count, 4);
    struct Want {
        int32_t X, Y, Z;
        float value, weight;
    } want[] = {{0, 0, 7864320, 100, 0}, {46080, 30720, 0, 101, 0.5f}, {23040, 3840, 15728640, 106, 3},
                {30720, 15360, 0, 107, 3.5f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out.points[i].X, want[i].X) << i;
        EXPECT_EQ(out.points[i].Y, want[i].Y) << i;
        EXPECT_EQ(out.points[i].Z, want[i].Z) << i;
        EXPECT_EQ(out.points[i].value, want[i].value) << i;
        EXPECT_EQ(out.points[i].weight, want[i].weight) << i;
    }
    out.Release();

    GridPointLayer flags;
    PointLayerToGrid(flags, m, layer);
    ASSERT_EQ(flags.points.count, 4);
    EXPECT_EQ(flags.points[2].flag, 3);
    EXPECT_EQ(flags.points[2].value, 106.0f);
    flags.Release();

    GridSubFieldLayer sub;
    PointLayerToSubField(sub, m, layer);
    ASSERT_EQ(sub.points.count, 4);
    EXPECT_EQ(sub.points[3].X, 30720);
    EXPECT_EQ(sub.points[3].weight, 3.5f);
    sub.Release();
}

// A 1000 x 1000 map of n x n cells: a point on its far edges (the corner as
// given, or as n steps of the float step) maps a few float units past the
// fine box and is on the edge; one a millionth of the map out is not.
TEST(GridLayers, PointsOnTheGridsEdgesWithinRoundingAreKeptOnThem)
{
    for (int32_t n : {10, 30, 49}) {
        SCOPED_TRACE(n);
        const float step = 1000.0f / float(n);
        TsroGridMetricHolder m = TsroGridMetricHolder::Create({n, n}, step, {0, 0, 0}, 1.0f, nullptr);
        const int32_t edge = n * kFineCellSide;
        const float last = float(n) * step;
        struct Case {
            WorldPoint3F p;
            bool kept;
            int32_t X, Y;
        } cases[] = {
            {{1000.0f, 1000.0f, 0}, true, edge, edge}, {{last, last, 0}, true, edge, edge},
            {{1000.0f, 500.0f, 0}, true, edge, -1},    {{500.0f, 1000.0f, 0}, true, -1, edge},
            {{1000.0001f, 500.0f, 0}, true, edge, -1}, // 0.06 fine units out
            {{1000.001f, 500.0f, 0}, false, 0, 0},     // 0.45 fine units out
            {{500.0f, -0.0001f, 0}, true, -1, 0},      {{500.0f, -0.001f, 0}, false, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y);
            Points layer;
            layer.points = {c.p};
            GridValueLayer out;
            PointLayerToGrid2(out, m, layer);
            ASSERT_EQ(out.points.count, c.kept ? 1 : 0);
            // On the edge, or a point rounded just inside it truncated to
            // the fine unit below (the conversion truncates).
            if (c.kept) {
                if (c.X >= 0)
                    EXPECT_TRUE(out.points[0].X == c.X || out.points[0].X == c.X - 1) << out.points[0].X;
                if (c.Y >= 0)
                    EXPECT_TRUE(out.points[0].Y == c.Y || out.points[0].Y == c.Y - 1) << out.points[0].Y;
                EXPECT_LE(out.points[0].X, edge);
                EXPECT_LE(out.points[0].Y, edge);
            }
            out.Release();
        }
    }
}

TEST(GridLayers, AnEmptyLayerKeepsItsFlagAndName)
{
    TsroGridMetricHolder m = Metric();
    Points layer;
    layer.interpolate = 1;
    const WCHAR text[] = u"Кровля";
    layer.name = KVS::SharedString(text);
    GridNamedValueLayer out;
    PointLayerToGrid3(out, m, layer);
    EXPECT_EQ(out.points.count, 0);
    EXPECT_EQ(out.interpolate, 1);
    EXPECT_EQ(std::u16string(out.name.Text()), std::u16string(text));
    EXPECT_EQ(layer.name.RefCount(), 2);
    out.Release();
    EXPECT_EQ(layer.name.RefCount(), 1);
}

TEST(GridLayers, AreaRingsBecomeFineTriangles)
{
    TsroGridMetricHolder m = Metric();
    Rings layer;
    layer.rings = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{2, 1}}, {}};
    GridAreaLayer out;
    AreaLayerToGrid(out, m, layer);
    EXPECT_EQ(out.weight, 2.5f);
    EXPECT_EQ(out.flag, 1);
    ASSERT_EQ(out.triangles.count, 2);
    int64_t twiceArea = 0;
    for (const IntTriangle2& t : out.triangles) {
        for (const IntPoint2& p : {t.A, t.B, t.C}) {
            EXPECT_TRUE(p.x == 0 || p.x == 15360);
            EXPECT_TRUE(p.y == 0 || p.y == 15360);
        }
        twiceArea += std::abs(int64_t(t.B.x - t.A.x) * (t.C.y - t.A.y) - int64_t(t.B.y - t.A.y) * (t.C.x - t.A.x));
    }
    EXPECT_EQ(twiceArea, 2 * int64_t(15360) * 15360);

    // A ring of one vertex is a zero-length segment, dropped.
    layer.rings = {{{2, 1}}};
    GridAreaWeightLayer weightOnly;
    AreaLayerToGrid2(weightOnly, m, layer);
    EXPECT_EQ(weightOnly.triangles.count, 0);
    EXPECT_EQ(weightOnly.weight, 2.5f);
    weightOnly.Release();
    out.Release();
}

TEST(GridLayers, AreaVerticesThatCannotBeFineAreRefused)
{
    TsroGridMetricHolder m = Metric();
    const int64_t before = KVS::TestHooks::LiveBlocks();
    struct Case {
        std::vector<std::vector<WorldPoint2F>> rings;
        std::vector<int32_t> counts;
        HRESULT code;
    } cases[] = {
        // 140000 world units is past INT32_MAX fine units; a NaN has no value.
        {{{{0, 0}, {140000, 0}, {0, 1}}}, {}, KVS::EOverflow().code},
        {{{{0, 0}, {1, kNaN}, {0, 1}}}, {}, KVS::EOverflow().code},
        {{{{0, 0}, {1, 0}, {0, 1}}}, {-1}, KVS::ERange().code},
        // A bow-tie crosses itself.
        {{{{0, 0}, {1, 1}, {1, 0}, {0, 1}}}, {}, KVS::EInternal().code},
    };
    for (const Case& c : cases) {
        Rings layer;
        layer.rings = c.rings;
        layer.claimedCounts = c.counts;
        GridAreaLayer out;
        try {
            AreaLayerToGrid(out, m, layer);
            ADD_FAILURE() << "accepted";
        } catch (const KVS::Exception& e) {
            EXPECT_EQ(e.code, c.code);
        }
        EXPECT_EQ(out.triangles.items, nullptr);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}
