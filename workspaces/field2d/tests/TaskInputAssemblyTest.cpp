/*
 * Assembles solver input from a small document and compares the resulting record with values
 * worked out by hand. The fixture fills the grid, the surface settings and the source layers; each
 * test then changes what it needs, assembles and reads the flat or the rifted record, and the
 * property records beside it. Several tests assemble repeatedly into one input object, which also
 * shows that a new run replaces the earlier content and that a refused one leaves it empty. Two
 * helpers serve the checks: a signed triangle area and a fixed set of solver settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/spline/EngineExceptions.h"
#include "project/TemplateStore.h"
#include "workspaces/field2d/TaskInputAssembly.h"

namespace {

// A document on a 50 x 20 cell box of x extent 100 (step 2) with one layer of
// every kind, distinct values everywhere.
struct Document {
    // Has to stay declared above the model, which is initialised with its address.
    TemplateStore templates;
    Field2DModel model{&templates};

    Document()
    {
        CellsInfo& c = model.settings.cells;
        c.cellsX = 50;
        c.cellsY = 20;
        c.minX = 0;
        c.maxX = 100;
        // The step comes from x alone, 100 / 50 = 2, where y would give 12 / 20 = 0.6. Twenty rows
        // of step 2 therefore reach from y = 5 to 45, well past maxY, and the layers and rifts
        // below are placed by that extent.
        c.minY = 5;
        c.maxY = 17; // not used for the step
        c.cellsMul = 3;
        c.basePower = 3;
        model.settings.surface.wDivGrad = 1.5f;
        model.settings.surface.alpha = 90;
        model.settings.surface.power = 0.5f;

        // The order of the appends matters: tests reach the area integral as list item 1 and the
        // area limit as item 4, so a layer put in before them shifts those indices.
        SourceLayerList& layers = model.settings.sourceLayers;
        auto* values = new ValuesLayer();
        KVS::Append(values->points, ValuePoint{1, 3, 7, 0, 11});
        KVS::Append(values->points, ValuePoint{2, 13, 9, 0, -4});
        values->defWeight = 2.5f;
        values->interpolate = true;
        layers.AppendMove(kValuesKind, values);

        // A closed ring, each edge starting where the last one ended. It is 20 wide and 4 high,
        // hence the area of 80 expected later.
        const Segment square[] = {{10, 10, 30, 10}, {30, 10, 30, 14}, {30, 14, 10, 14}, {10, 14, 10, 10}};
        layers.AppendMove(kAreaIntegralKind, AreaIntegralLayer::FromEdges("i", square, 4, 6.5f, true));

        auto* normals = new NormalsLayer();
        NormalPoint n{};
        n.id = 1;
        n.x = 40;
        n.y = 12;
        n.nx = 0.25f;
        n.ny = -0.5f;
        n.nz = 2;
        n.value = 8;
        KVS::Append(normals->points, n);
        normals->defNormalWeight = 3;
        normals->defValueWeight = 0.75f;
        layers.AppendMove(kNormalsKind, normals);

        auto* intervals = new IntervalsLayer();
        KVS::Append(intervals->points, IntervalPoint{1, 50, 8, -2, 5});
        KVS::Append(intervals->points, IntervalPoint{2, 60, 9, 1, 9});
        layers.AppendMove(kIntervalsKind, intervals);

        // Half of 20 by 10, hence the area of 100 expected later.
        const Segment triangle[] = {{70, 6, 90, 6}, {90, 6, 70, 16}, {70, 16, 70, 6}};
        layers.AppendMove(kAreaLimitKind, AreaLimitLayer::FromEdges("l", triangle, 3, 42, true, true));

        // A second values layer after the others keeps its place among values.
        auto* more = new ValuesLayer();
        KVS::Append(more->points, ValuePoint{1, 80, 15, 0, 3});
        more->defWeight = 0.5f;
        layers.AppendMove(kValuesKind, more);
    }

    void AddRift()
    {
        RiftSettings& r = model.settings.rifts;
        const int32_t k = r.rifts.AppendEmpty();
        // The second edge starts at the end of the first, so the rift is one broken line of two
        // segments.
        const RiftEdge edges[] = {{20, 5, 25, 25}, {25, 25, 26, 30}};
        KVS::AssignCopy(r.rifts.rifts.items[k].edges, 2, edges);
        r.rifts.rifts.items[k].coherence = 0.125f;
        r.use = true;
        r.smoothS = 0.02f;
        r.smoothP = 2;
        r.smoothK = 30;
        r.calcEps = 0.004f;
    }
};

// Sums signed areas from the cross product of two sides of each triangle. Triangles wound in
// opposite directions would cancel and miss the expected total, so callers that take the absolute
// value still check that all of them turn the same way.
double Area(const KVS::Array<AreaTriangleF>& t)
{
    double sum = 0;
    for (int32_t i = 0; i < t.count; ++i) {
        const AreaTriangleF& a = t.items[i];
        sum += 0.5 * ((a.x2 - a.x1) * double(a.y3 - a.y1) - (a.x3 - a.x1) * double(a.y2 - a.y1));
    }
    return sum;
}

const SolverSettings2D kSolver{0.004f, true, true, 3};

} // namespace

TEST(TaskInputAssembly, AFlatFieldCarriesEveryLayerInKindOrder)
{
    Document d;
    Field2DTaskInput in;
    AssembleField2DTaskInput(in, d.model, kSolver);
    ASSERT_FALSE(in.rifted);
    const FlatField2DInputF& r = in.flat;
    EXPECT_EQ(r.origin.x, 0.0f);
    EXPECT_EQ(r.origin.y, 5.0f);
    EXPECT_EQ(r.cellStep, 2.0f);
    EXPECT_EQ(r.angle, 0.0f);
    EXPECT_EQ(r.windowLow, (CellPair{0, 0}));
    EXPECT_EQ(r.windowHigh, (CellPair{20, 50})); // rows along y, columns along x

    ASSERT_EQ(r.valueLayers.count, 2);
    ASSERT_EQ(r.valueLayers.items[0].count, 2);
    const ValuePointF& v = r.valueLayers.items[0].items[1];
    EXPECT_EQ(v.x, 13.0f);
    EXPECT_EQ(v.y, 9.0f);
    EXPECT_EQ(v.value, -4.0f);
    // The weight and the exact flag come from the layer, not the point: defWeight 2.5 and
    // interpolate here, 0.5 and no interpolation in the second values layer.
    EXPECT_EQ(v.weight, 2.5f);
    EXPECT_EQ(v.exact, 1);
    EXPECT_EQ(r.valueLayers.items[1].items[0].weight, 0.5f);
    EXPECT_EQ(r.valueLayers.items[1].items[0].exact, 0);

    ASSERT_EQ(r.normalLayers.count, 1);
    const NormalPointF& n = r.normalLayers.items[0].items[0];
    EXPECT_EQ(n.nx, 0.25f);
    EXPECT_EQ(n.ny, -0.5f);
    EXPECT_EQ(n.nz, 2.0f);
    EXPECT_EQ(n.normalWeight, 3.0f);
    EXPECT_EQ(n.value, 8.0f);
    EXPECT_EQ(n.valueWeight, 0.75f);
    EXPECT_EQ(n.exact, 0);

    // Two records a point, the lower bound first.
    ASSERT_EQ(r.pointLimitLayers.count, 1);
    // Two intervals make four records, so the upper bound of point i is at 2 * i + 1; record 3
    // below belongs to the point at x = 60.
    ASSERT_EQ(r.pointLimitLayers.items[0].count, 4);
    const PointLimitF* b = r.pointLimitLayers.items[0].items;
    EXPECT_EQ(b[0].value, -2.0f);
    EXPECT_EQ(b[0].isUpper, 0);
    EXPECT_EQ(b[1].value, 5.0f);
    EXPECT_EQ(b[1].isUpper, 1);
    EXPECT_EQ(b[3].x, 60.0f);

    // An upper limit: NaN below, its triangles turned the other way.
    ASSERT_EQ(r.areaLimits.count, 1);
    const AreaLimitF& limit = r.areaLimits.items[0];
    EXPECT_EQ(limit.upper, 42.0f);
    EXPECT_TRUE(std::isnan(limit.lower));
    EXPECT_EQ(limit.invertUpper, 1);
    EXPECT_EQ(limit.invertLower, 0);
    ASSERT_GT(limit.triangles.count, 0);
    // The stored cache keeps its own order; the record swaps each triangle.
    const auto* limitLayer = static_cast<AreaLimitLayer*>(d.model.settings.sourceLayers.refs.items[4].layer);
    ASSERT_EQ(limitLayer->TriangleCount(), limit.triangles.count);
    const AreaTriangle& cached = limitLayer->triangles->triangles[0];
    // Corners 1 and 2 must differ in x, otherwise exchanging those two would also satisfy the next
    // check. The expected exchange is of corners 1 and 3, with corner 2 left in place.
    EXPECT_NE(cached.x1, cached.x2);
    EXPECT_EQ(limit.triangles.items[0].x2, cached.x2);
    EXPECT_EQ(limit.triangles.items[0].x3, cached.x1);
    EXPECT_NEAR(std::fabs(Area(limit.triangles)), 100.0, 1e-3);

    ASSERT_EQ(r.areaIntegrals.count, 1);
    EXPECT_EQ(r.areaIntegrals.items[0].value, 6.5f);
    EXPECT_EQ(r.areaIntegrals.items[0].invert, 1);
    EXPECT_NEAR(std::fabs(Area(r.areaIntegrals.items[0].triangles)), 80.0, 1e-3);

    // No template: the grid-step weights, trend 0, curvature step x wDivGrad.
    EXPECT_EQ(r.weights.ws, 0.0f);
    EXPECT_EQ(r.weights.wg, 1.0f);
    // Step 2 times the surface's wDivGrad of 1.5.
    EXPECT_EQ(r.weights.wd, 3.0f);
    EXPECT_EQ(r.weights.wp, 4.0f);
    // The dial stands at 90 degrees with power 0.5, which points wholly along x.
    EXPECT_NEAR(r.anisotropy.x, 0.5f, 1e-6);
    EXPECT_NEAR(r.anisotropy.y, 0.0f, 1e-6);
    // The surface itself has no value limits here, and infinities in the record express that.
    EXPECT_EQ(r.lowerBound, -INFINITY);
    EXPECT_EQ(r.upperBound, INFINITY);
    EXPECT_EQ(r.constraintPrecision, 0.004f);
    EXPECT_EQ(r.cutExcess, 1);
    EXPECT_EQ(r.useAvx, 1);
    EXPECT_EQ(in.propertyCount, 0);
    // The grid multiplier and the base power travel beside the record, not within it.
    EXPECT_EQ(in.cellsMul, 3);
    EXPECT_EQ(in.basePower, 3);
}

TEST(TaskInputAssembly, ARiftSendsTheRiftedRecordWithoutAreaIntegrals)
{
    Document d;
    d.AddRift();
    Field2DTaskInput in;
    AssembleField2DTaskInput(in, d.model, kSolver);
    ASSERT_TRUE(in.rifted);
    const RiftField2DInputF& r = in.rift;
    EXPECT_EQ(r.windowHigh, (CellPair{20, 50}));
    ASSERT_EQ(r.rifts.count, 1);
    // One rift stays one item with its two segments in order; its coherence is at the same index
    // in the parallel weight array.
    ASSERT_EQ(r.rifts.items[0].count, 2);
    EXPECT_EQ(r.rifts.items[0].items[1].ax, 25.0f);
    EXPECT_EQ(r.rifts.items[0].items[1].by, 30.0f);
    ASSERT_EQ(r.coherenceWeights.count, 1);
    EXPECT_EQ(r.coherenceWeights.items[0], 0.125f);
    EXPECT_EQ(r.valueLayers.count, 2);
    EXPECT_EQ(r.normalLayers.count, 1);
    EXPECT_EQ(r.pointLimitLayers.count, 1);
    EXPECT_EQ(r.areaLimits.count, 1);
    EXPECT_EQ(r.weights.wd, 3.0f);
    // The block is smoothS, three ones, smoothP and smoothK, in that order. The switch that turns
    // resampling on is kept apart from it and equals calcEps.
    const float want[6] = {0.02f, 1, 1, 1, 2, 30};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(in.resampling[i], want[i]) << i;
    EXPECT_EQ(in.resamplingSwitch, 0.004f);
    // With rifts the area-integral layer is not even triangulated.
    EXPECT_EQ(static_cast<AreaLayer*>(d.model.settings.sourceLayers.refs.items[1].layer)->triangles, nullptr);

    // The rift is still in the list, but with use off the switch has to fall to 0 instead of
    // keeping the value from the run above.
    d.model.settings.rifts.use = false;
    AssembleField2DTaskInput(in, d.model, kSolver);
    EXPECT_EQ(in.resamplingSwitch, 0.0f);
}

TEST(TaskInputAssembly, TemplatesAndAttributeSlots)
{
    Document d;
    // The four numbers are ws, wg, wd and wp. They are chosen all different, so that a mix-up
    // between weights shows in the checks below.
    d.templates.Append(u"Т1", TemplateWeights{2, 3, 5, 7});
    d.model.settings.surface.templateName = KVS::SharedString(u"Т1");
    // Slot 0 stochastic, slot 1 nothing, slot 2 deterministic and limited.
    StochAttributeSlot& s = d.model.stochSlots[0];
    s.isStochastic = true;
    s.dependence.templateName = KVS::SharedString(u"Т1");
    s.dependence.wStohastic = 0.5f;
    s.dependence.wDivGrad = 2;
    s.dependence.varCount = 17;
    s.dependence.sigmaFactor = 1.25f;
    s.dependence.reliefAnizotropy = 0.3f;
    s.propCells.cellsMul = 5;
    // Appended ahead of the approximated values on purpose, against the order the record is
    // expected to have.
    auto* model = new ModelValuesLayer();
    auto* approx = new ApproxValuesLayer();
    // One default point is enough to tell the two layers apart by count: 1 for the approximated
    // values, 0 for the model values.
    KVS::Append(approx->points, VariationPoint{});
    s.layers.AppendMove(kModelValuesKind, model);
    s.layers.AppendMove(kApproxValuesKind, approx);
    DetAttributeSlot& t = d.model.detSlots[2];
    t.isDeterministic = true;
    t.dependence.limited = true;
    t.dependence.wDivGrad = 0.25f;
    // The lower bound, the upper bound and the slot's own grid multiplier.
    t.propCells = {-1.5f, 9.5f, 4};
    auto* bounds = new IntervalsLayer();
    KVS::Append(bounds->points, IntervalPoint{1, 5, 6, 0, 1});
    t.layers.AppendMove(kAttributeIntervalsKind, bounds);

    Field2DTaskInput in;
    AssembleField2DTaskInput(in, d.model, kSolver);
    // The main surface drops the template's trend weight of 2, while wg and wp pass through
    // unchanged.
    EXPECT_EQ(in.flat.weights.ws, 0.0f);
    EXPECT_EQ(in.flat.weights.wg, 3.0f);
    // Template weight 5 times the surface's wDivGrad of 1.5.
    EXPECT_EQ(in.flat.weights.wd, 7.5f);
    EXPECT_EQ(in.flat.weights.wp, 7.0f);

    // Unused slots get no record, so the records are packed: record 1 describes slot 2, and the
    // slot field is what ties a record back to the document.
    ASSERT_EQ(in.propertyCount, 2);
    const PropertyTaskRecord& p0 = in.properties[0];
    EXPECT_TRUE(p0.stochastic);
    EXPECT_EQ(p0.slot, 0);
    EXPECT_EQ(p0.cellsMul, 5);
    EXPECT_EQ(p0.reliefAnizotropy, 0.3f);
    // Unlike the main surface, a stochastic slot keeps the trend: 2 times wStohastic 0.5 is 1. Its
    // curvature weight is 5 times 2, which is 10.
    EXPECT_EQ(p0.random.weights.ws, 1.0f);
    EXPECT_EQ(p0.random.weights.wd, 10.0f);
    // Approximated values first, whatever the list order.
    EXPECT_EQ(p0.random.trendLayers.count, 1);
    EXPECT_EQ(p0.random.trendLayers.items[0].count, 1);
    EXPECT_EQ(p0.random.conditionLayers.count, 1);
    EXPECT_EQ(p0.random.conditionLayers.items[0].count, 0);
    EXPECT_EQ(p0.random.realisationCount, 17);
    EXPECT_EQ(p0.random.sigmaFactor, 1.25f);
    EXPECT_EQ(p0.random.windowHigh, (CellPair{20, 50}));

    const PropertyTaskRecord& p2 = in.properties[1];
    EXPECT_FALSE(p2.stochastic);
    EXPECT_EQ(p2.slot, 2);
    EXPECT_EQ(p2.cellsMul, 4);
    // An unnamed template: grid-step weights with the slot's curvature factor.
    EXPECT_EQ(p2.deterministic.weights.wd, 0.5f);
    EXPECT_EQ(p2.deterministic.lowerBound, -1.5f);
    EXPECT_EQ(p2.deterministic.upperBound, 9.5f);
    EXPECT_EQ(p2.deterministic.anisotropy.x, 1.0f);
    EXPECT_EQ(p2.deterministic.anisotropy.y, 0.0f);
    // The slot's single interval becomes two limit records, just as on the main surface.
    EXPECT_EQ(p2.deterministic.pointLimitLayers.items[0].count, 2);
    EXPECT_EQ(p2.deterministic.normalLayers.count, 0);
    EXPECT_EQ(p2.deterministic.areaIntegrals.count, 0);

    // A template deleted since behaves like the grid-step item.
    d.model.settings.surface.templateName = KVS::SharedString(u"gone");
    AssembleField2DTaskInput(in, d.model, kSolver);
    // Falls from the template's 3 back to the grid-step value, and wd from 7.5 to 2 * 1.5 = 3.
    EXPECT_EQ(in.flat.weights.wg, 1.0f);
    EXPECT_EQ(in.flat.weights.wd, 3.0f);
}

TEST(TaskInputAssembly, RefusalsLeaveNothingBehind)
{
    Document d;
    Field2DTaskInput in;
    // A successful run comes first, so that the empty arrays after the refusal prove the old
    // content was released and not merely that nothing was filled in.
    AssembleField2DTaskInput(in, d.model, kSolver);
    // An x extent of zero gives no usable cell step.
    d.model.settings.cells.maxX = d.model.settings.cells.minX;
    EXPECT_THROW(AssembleField2DTaskInput(in, d.model, kSolver), GTSR::GRID::EInvalidMetric);
    EXPECT_EQ(in.flat.valueLayers.count, 0);
    EXPECT_EQ(in.flat.areaLimits.items, nullptr);

    d.model.settings.cells.maxX = 100;
    // The store holds no templates here, yet a name of 65 characters is refused as an overflow and
    // not treated like a deleted template.
    std::u16string longName(65, u'x');
    d.model.settings.surface.templateName = KVS::SharedString(longName.c_str());
    EXPECT_THROW(AssembleField2DTaskInput(in, d.model, kSolver), KVS::EOverflow);
    EXPECT_EQ(in.flat.valueLayers.items, nullptr);

    // An area limit whose ring crosses itself bounds no area: the task is
    // refused as the calculation's internal error, after the area limit
    // before it was built.
    Document crossed;
    AssembleField2DTaskInput(in, crossed.model, kSolver);
    EXPECT_EQ(in.flat.areaLimits.count, 1);
    // The edges (10,10)-(30,20) and (30,10)-(10,20) cross at (20,15). The two lobes wind in
    // opposite directions and their signed areas cancel to 0.
    const Segment bowTie[] = {{10, 10, 30, 20}, {30, 20, 30, 10}, {30, 10, 10, 20}, {10, 20, 10, 10}};
    // Goes to the end of the list, behind the valid triangle limit, so the failure comes when part
    // of the record already exists and has to be undone.
    crossed.model.settings.sourceLayers.AppendMove(kAreaLimitKind,
                                                   AreaLimitLayer::FromEdges("x", bowTie, 4, 42, true, true));
    EXPECT_THROW(AssembleField2DTaskInput(in, crossed.model, kSolver), KVS::EInternal);
    EXPECT_EQ(in.flat.areaLimits.items, nullptr);
}

TEST(TaskInputAssembly, AnisotropyFollowsTheDial)
{
    // The angle is measured from the y axis towards x: x is power * sin(alpha) and y is power *
    // cos(alpha). For 30 degrees and power 1 that is 0.5 and 0.866.
    struct Case {
        float alpha, power, x, y;
    } cases[] = {{0, 0.5f, 0, 0.5f}, {90, 0.5f, 0.5f, 0}, {180, 1, 0, -1}, {-90, 0.25f, -0.25f, 0}, {30, 1, 0.5f, 0.8660254f}};
    for (const Case& c : cases) {
        const AnisotropyT<float> a = AnisotropyVector(c.alpha, c.power);
        EXPECT_NEAR(a.x, c.x, 1e-6) << c.alpha;
        EXPECT_NEAR(a.y, c.y, 1e-6) << c.alpha;
    }
}
