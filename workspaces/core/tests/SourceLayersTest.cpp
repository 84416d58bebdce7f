/*
 * Checks the source layers and the document that holds them: what they report through their
 * interfaces, how polygons are cut from edges, and who owns points, names and lists. Layers are
 * filled directly through their public fields and then read back, often through a base reference
 * as other code would see them. Ownership is checked by comparing buffers and by counting live
 * blocks around a scope. The last test changes a document, resets it and looks at what survives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "workspaces/core/Field2DModel.h"
#include "workspaces/core/SourceLayers.h"

namespace {

constexpr float kInf = INFINITY;

// The expected bounds list the three minima first, then the three maxima, each as x, y, value.
// Exact comparison suits infinities, which equal themselves; a NaN in a bound would fail.
void ExpectBounds(const LayerBounds& b, LayerBounds e)
{
    EXPECT_EQ(b.minX, e.minX);
    EXPECT_EQ(b.minY, e.minY);
    EXPECT_EQ(b.minValue, e.minValue);
    EXPECT_EQ(b.maxX, e.maxX);
    EXPECT_EQ(b.maxY, e.maxY);
    EXPECT_EQ(b.maxValue, e.maxValue);
}

TEST(SourceLayers, NewLayersAreEmptyWithDefaultWeights)
{
    ValuesLayer values;
    NormalsLayer normals;
    IntervalsLayer intervals;
    ApproxValuesLayer approx;
    AreaIntegralLayer integral;
    AreaLimitLayer limit;
    EXPECT_TRUE(values.name.IsStaticEmpty());
    EXPECT_EQ(values.defWeight, 1.0f);
    EXPECT_FALSE(values.interpolate);
    EXPECT_EQ(normals.defNormalWeight, 1.0f);
    EXPECT_EQ(normals.defValueWeight, 1.0f);
    EXPECT_EQ(integral.TriangleCount(), 0);
    EXPECT_FALSE(limit.above);
    const LayerBounds empty{kInf, kInf, kInf, -kInf, -kInf, -kInf};
    // The casts give the braced list one element type, which the loop needs, and make the calls go
    // through the base class.
    for (const SourceLayer* l : {static_cast<const SourceLayer*>(&values), static_cast<const SourceLayer*>(&normals),
                                 static_cast<const SourceLayer*>(&intervals), static_cast<const SourceLayer*>(&approx),
                                 static_cast<const SourceLayer*>(&integral)})
        ExpectBounds(l->Bounds(), empty);
    // The limit layer stands apart because its value bounds are its single value, 0 by default,
    // even without an area.
    ExpectBounds(limit.Bounds(), {kInf, kInf, 0, -kInf, -kInf, 0});
    EXPECT_STREQ(approx.KindCaption(), "слой аппроксимационных значений в точках");
}

TEST(SourceLayers, IntervalsPresentTwoEntriesPerPoint)
{
    IntervalsLayer layer;
    KVS::Append(layer.points, IntervalPoint{1, 1, 2, -kInf, 5});
    KVS::Append(layer.points, IntervalPoint{2, 3, 4, 0, kInf});
    const IntervalSource& source = layer;
    // Entry i belongs to point i / 2; even entries are lower ends and odd ones upper. An infinite
    // end is still presented: entry 3 is the upper end of the second point, at (3, 4).
    ASSERT_EQ(source.Count(), 4);
    const struct { float x, y, value; bool upper; } want[4] = {
        {1, 2, -kInf, false}, {1, 2, 5, true}, {3, 4, 0, false}, {3, 4, kInf, true}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(source.Position(i).x, want[i].x) << i;
        EXPECT_EQ(source.Position(i).y, want[i].y) << i;
        EXPECT_EQ(source.Value(i), want[i].value) << i;
        EXPECT_EQ(source.IsUpper(i), want[i].upper) << i;
    }
}

TEST(SourceLayers, ValuesLayersReadThroughThePointSource)
{
    ValuesLayer values;
    values.defWeight = 2.5f;
    values.interpolate = true;
    KVS::Append(values.points, ValuePoint{1, 7, 8, NotComputed(), 9});
    // The interface yields the record's last member, 9, not the uncomputed fit before it, and one
    // weight for the whole layer, taken from defWeight.
    const PointSource& source = values;
    EXPECT_EQ(source.Count(), 1);
    EXPECT_EQ(source.Position(0).y, 8);
    EXPECT_EQ(source.Value(0), 9);
    EXPECT_EQ(source.Weight(), 2.5f);
    EXPECT_TRUE(source.Interpolate());
}

TEST(SourceLayers, NanNeverWidensLaterBounds)
{
    ValuesLayer layer;
    KVS::Append(layer.points, ValuePoint{1, 0, 0, NotComputed(), 1});
    // Each coordinate counts by itself: the NaN x and value leave their bounds alone, while y = 3
    // of the same point still raises maxY.
    KVS::Append(layer.points, ValuePoint{2, NAN, 3, NotComputed(), NAN});
    ExpectBounds(layer.Bounds(), {0, 0, 1, 0, 3, 1});
}

TEST(SourceLayers, AreaLimitSidesAndWinding)
{
    AreaLimitLayer layer;
    layer.value = 7;
    layer.above = true;
    layer.invert = true;
    const AreaTriangle t{0, 0, 1, 0, 0, 1};
    layer.ReplaceTriangles(TriangleCache::Create(&t, 1));
    // The triangle does not affect the x and y bounds, which stay empty; only the value counts.
    ExpectBounds(layer.Bounds(), {kInf, kInf, 7, -kInf, -kInf, 7});
    // With above set, the value is the upper limit and the lower one is NaN, meaning none. The
    // invert flag is likewise reported for the upper side alone.
    EXPECT_EQ(layer.UpperLimit(), 7);
    EXPECT_TRUE(std::isnan(layer.LowerLimit()));
    EXPECT_TRUE(layer.InvertUpper());
    EXPECT_FALSE(layer.InvertLower());
    // Exchanging the last two corners reverses the winding: (0,0), (1,0), (0,1) comes back as
    // (0,0), (0,1), (1,0).
    const AreaTriangle r = layer.Triangle(0);
    EXPECT_EQ(r.x1, 0); // (a, b, c) reads back as (a, c, b)
    EXPECT_EQ(r.y1, 1);
    EXPECT_EQ(r.x2, 1);
}

TEST(SourceLayers, FromEdgesCutsClosedRunsFromTheEnd)
{
    // Each segment starts where the one before ends, and the third returns to (0,0). That makes
    // one polygon of three points, the closing point not being repeated.
    const Segment abca[] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 0}};
    AreaIntegralLayer* one = AreaIntegralLayer::FromEdges("area", abca, 3, 5, false);
    ASSERT_EQ(one->polygons.count, 1);
    EXPECT_EQ(one->polygons[0].count, 3);
    EXPECT_EQ(one->polygons[0][1].x, 1);
    delete one;

    // X->Y never closes and is dropped; two closed runs come out last first.
    const Segment runs[] = {{9, 9, 8, 8}, {0, 0, 1, 0}, {1, 0, 0, 0}, {5, 5, 6, 6}, {6, 6, 5, 5}};
    // Two edges are enough for a closed run. Cutting from the end finds 5-6-5 first, then 0-1-0,
    // and leaves 9-8 over. The null name becomes an empty one.
    AreaLimitLayer* two = AreaLimitLayer::FromEdges(nullptr, runs, 5, 1, true, false);
    ASSERT_EQ(two->polygons.count, 2);
    EXPECT_EQ(two->polygons[0][0].x, 5);
    EXPECT_EQ(two->polygons[1][0].x, 0);
    EXPECT_TRUE(two->name.IsEmpty());
    delete two;

    // 127 bytes is the longest name accepted; one more overflows.
    const std::string ok(127, 'n'), tooLong(128, 'n');
    delete AreaIntegralLayer::FromEdges(ok.c_str(), abca, 3, 0, false);
    EXPECT_THROW(AreaIntegralLayer::FromEdges(tooLong.c_str(), abca, 3, 0, false), KVS::EOverflow);
    // 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte, so the name is refused
    // as malformed.
    EXPECT_THROW(AreaIntegralLayer::FromEdges("\xC3", abca, 3, 0, false), KVS::EUTF8);
}

TEST(SourceLayers, VariationPointsMoveOnAppendAndCopyDeeply)
{
    ModelValuesLayer layer;
    VariationPoint p{0, 1, 2, {}, 3};
    const float v[3] = {1, 2, 3};
    KVS::AssignCopy(p.variations, 3, v);
    // The append takes the list over and leaves p with a null one, so the list has one owner, the
    // layer's record.
    VariationPoints::Append(layer.points, p);
    EXPECT_EQ(p.variations.count, 0);
    EXPECT_EQ(p.variations.items, nullptr);
    ASSERT_EQ(layer.points[0].variations.count, 3);
    layer.name = KVS::NarrowString("m");
    ModelValuesLayer* copy = ModelValuesLayer::Clone(layer);
    EXPECT_STREQ(copy->name.Text(), "m");
    ASSERT_EQ(copy->points[0].variations.count, 3);
    // The clone needs a list of its own, since deleting it must leave the original's list usable
    // for the erasure below.
    EXPECT_NE(copy->points[0].variations.items, layer.points[0].variations.items);
    EXPECT_EQ(copy->points[0].variations[2], 3);
    delete copy;
    VariationPoints::EraseAt(layer.points, 0);
    EXPECT_EQ(layer.points.count, 0);
    EXPECT_THROW(VariationPoints::EraseAt(layer.points, 0), KVS::ERange);
}

TEST(SourceLayers, ListsOwnTheirLayersAndFreeThemAll)
{
    const int64_t live = KVS::TestHooks::LiveBlocks();
    {
        SourceLayerList list;
        auto* area = new AreaIntegralLayer();
        const Point2F pts[2] = {{0, 0}, {1, 1}};
        PolylineList::AppendFromDeque(area->polygons, {pts, 2});
        // From here the list owns the layer, so the test never deletes it.
        list.AppendMove(kAreaIntegralKind, area);
        list.AppendMove(kValuesKind, new ValuesLayer());
        // The list stores base pointers; this cast is valid because entry 1 was appended as a
        // ValuesLayer.
        static_cast<ValuesLayer*>(list.refs[1].layer)->name = KVS::NarrowString("v");
        RiftList rifts;
        const int32_t i = rifts.AppendEmpty();
        rifts[i].name = KVS::NarrowString("r");
        const RiftEdge e{0, 0, 1, 1};
        KVS::AssignCopy(rifts[i].edges, 1, &e);
        // Proves that the hook counts these allocations; otherwise the equality after the scope
        // would hold trivially. The lists are destroyed at the closing brace, before that check.
        EXPECT_GT(KVS::TestHooks::LiveBlocks(), live);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

TEST(Field2DModel, DefaultsOfANewDocument)
{
    Field2DModel m(nullptr);
    EXPECT_EQ(m.settings.cells.cellsX, 50);
    EXPECT_EQ(m.settings.cells.cellsMul, 4);
    EXPECT_EQ(m.settings.cells.maxValue, 100.0f);
    EXPECT_EQ(m.settings.cells.basePower, 2);
    EXPECT_EQ(m.settings.rifts.smoothK, 20.0f);
    EXPECT_EQ(m.decoration.frontFieldColor, 0x0080AFu);
    EXPECT_EQ(m.stochSlots[1].dependence.varCount, 100);
    EXPECT_EQ(m.stochSlots[1].dependence.sigmaFactor, 1.0f);
    EXPECT_EQ(m.detSlots[2].index, 2);
    EXPECT_EQ(m.propDecorations[2].maxPropColor, 0x20C0C0u);
    // A plain setting, an owned list and a slot's flag are changed, so the reset has to restore
    // all three kinds of state.
    m.settings.cells.cellsX = 7;
    m.settings.sourceLayers.AppendMove(kValuesKind, new ValuesLayer());
    m.stochSlots[0].isStochastic = true;
    // The pages' listeners are not the document's: they outlive a reload.
    int told = 0;
    // The unary plus turns the lambda into a plain function pointer, and &told is bound as its
    // first argument.
    m.settings.domainListeners.Add(KVS::Closure::CreateFunction(&told, +[](int* n) { ++*n; }));
    m.settings.cellsXListeners.Add(KVS::Closure::CreateFunction(&told, +[](int* n, int32_t, int32_t) { ++*n; }));
    m.SetDefaults(nullptr);
    EXPECT_EQ(m.settings.cells.cellsX, 50);
    EXPECT_EQ(m.settings.sourceLayers.Count(), 0);
    EXPECT_FALSE(m.stochSlots[0].isStochastic);
    m.settings.domainListeners.Notify();
    m.settings.cellsXListeners.Notify(1, 2);
    // One call from each listener. Exactly 2 also shows that the reset itself notified neither of
    // them.
    EXPECT_EQ(told, 2);
}

} // namespace
