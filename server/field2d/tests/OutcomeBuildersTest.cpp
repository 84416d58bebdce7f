// The outcome array builders: element-by-element arrays that clean up after
// a failed element, the relief at the data points, attribute properties on
// their own node grids, node tables handed to the outcome, and the geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "engine/field2d/InputOwnership.h"
#include "server/field2d/OutcomeBuilders.h"
#include "server/common/tests/WireTestSupport.h"

namespace {

using wiretest::HeapArray;
using wiretest::HeapDynArray;
using wiretest::Live;

// The callback gets each element by reference together with its index and fills it in place. The
// counts 4, 0 and -1 stand for the ordinary, the empty and the refused request.
TEST(GenerateArray, BuildsInOrderAndFreesWhatWasBuiltWhenAnElementFails)
{
    std::vector<int32_t> order;
    KVS::Array<int32_t> plain = GenerateArray<int32_t>(4, [&](int32_t& e, int32_t i) {
        order.push_back(i);
        e = 10 * i;
    });
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3}));
    ASSERT_EQ(plain.count, 4);
    EXPECT_EQ(plain.items[3], 30);
    FreeContainer(plain);

    // With a count of zero the callback must not run, and FAIL() inside it would report a call.
    // The result then has a null block, which later code can tell from an allocated one.
    KVS::Array<int32_t> none = GenerateArray<int32_t>(0, [](int32_t&, int32_t) { FAIL(); });
    EXPECT_EQ(none.items, nullptr);
    EXPECT_EQ(none.count, 0);
    EXPECT_THROW(GenerateArray<int32_t>(-1, [](int32_t&, int32_t) {}), KVS::ERange);

    // A list whose third element fails half-built: nothing is left behind.
    const int64_t before = Live();
    using Inner = KVS::Array<double>;
    // The element at index 2 takes its heap block before it throws, so three inner blocks and the
    // outer one exist at that moment. Freeing just the finished elements 0 and 1 would lose the
    // third inner block and leave the live count above its starting value.
    EXPECT_THROW(GenerateArray<Inner>(5,
                                      [](Inner& e, int32_t i) {
                                          e = HeapArray<double>({1.0, 2.0});
                                          if (i == 2)
                                              throw KVS::EParam();
                                      }),
                 KVS::EParam);
    EXPECT_EQ(Live(), before);
}

// ---------------------------------------------------------------------------

using Quad = FlatFieldEngine<double, 2>;

// A quadratic field over cells [1, 4) x [0, 5) with coefficients that vary
// along both axes.
SplineField2DD TiltedField()
{
    GridMetric2DRef metric(GridMetric2D::CreateD({3, 1}, 2.0, 20));
    SplineField2DD field{};
    SplineField2DD::InitQuad(field, metric.get(), {1, 0}, {4, 5}, 0.0);
    // The i * j term makes the slope along one axis depend on the other index, so swapped indices
    // show up: row 2, column 3 holds 1 - 0.75 + 0.6 = 0.85, while row 3, column 2 holds 1.5 - 0.5
    // + 0.6 = 1.6.
    for (int32_t i = 0; i < field.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < field.coefficients.colCount; ++j)
            field.coefficients.rows[i][j] = 0.5 * i - 0.25 * j + 0.1 * i * j;
    return field;
}

// Fits keep the nesting of the input: result [l][j] belongs to point j of layer l, so an empty
// layer has to stay in its place. Results are compared exactly, because the builder is expected to
// run the same evaluation as the direct call.
TEST(PointFits, OneElementPerLayerAndPointAtEachPointsPosition)
{
    SplineField2DD field = TiltedField();
    FlatField2DInputD input{};
    // The layers hold three points, none and one. The z of 99 is there to be ignored, since a fit
    // is the field's own value at x and y, and the point (-50, 80) lies far outside the field's
    // cells.
    input.valueLayers = HeapDynArray<KVS::Array<ValuePointD>>(
        {HeapArray<ValuePointD>({{4, 2, 99, 1, 0}, {7, 5, 99, 1, 1}, {-50, 80, 99, 1, 0}}),
         KVS::Array<ValuePointD>{}, HeapArray<ValuePointD>({{6, 6, 0, 0, 0}})});
    // The position is the record's first two reals, not its normal.
    input.normalLayers =
        HeapDynArray<KVS::Array<NormalPointD>>({HeapArray<NormalPointD>({{5, 4, 100, 100, 1, 1, 0, 1, 0}})});

    // Taken after the input layers are allocated, so the later comparison covers what the builders
    // allocate and not the input.
    const int64_t before = Live();
    auto values = BuildValueLayerFits<Quad>(field, input);
    auto normalValues = BuildNormalLayerFits<Quad>(field, input);
    auto normals = BuildNormalLayerNormals<Quad>(field, input);
    ASSERT_EQ(values.count, 3);
    ASSERT_EQ(values.items[0].count, 3);
    EXPECT_EQ(values.items[1].count, 0);
    EXPECT_EQ(values.items[1].items, nullptr);
    ASSERT_EQ(values.items[2].count, 1);
    for (int32_t l : {0, 2})
        for (int32_t j = 0; j < values.items[l].count; ++j) {
            const ValuePointD& p = input.valueLayers.items[l].items[j];
            EXPECT_EQ(values.items[l].items[j], EvaluateField2DQuadD(field, {p.x, p.y})) << l << "," << j;
        }
    // Guards the comparisons above: if the field were constant, a builder that mixed up the points
    // would still match.
    EXPECT_NE(values.items[0].items[0], values.items[0].items[1]) << "the field is not level";
    ASSERT_EQ(normalValues.count, 1);
    ASSERT_EQ(normals.count, 1);
    ASSERT_EQ(normals.items[0].count, 1);
    EXPECT_EQ(normalValues.items[0].items[0], EvaluateField2DQuadD(field, {5, 4}));
    SurfaceNormalD n{};
    EvaluateField2DGradQuadD(field, {5, 4}, n);
    EXPECT_EQ(normals.items[0].items[0].a, n.nx);
    EXPECT_EQ(normals.items[0].items[0].b, n.ny);
    // The third component is exactly 1 although nx is not zero, so the triple is (nx, ny, 1) and
    // has not been scaled to unit length.
    EXPECT_EQ(normals.items[0].items[0].c, 1.0);
    EXPECT_NE(n.nx, 0.0);
    FreeContainer(values);
    FreeContainer(normalValues);
    FreeContainer(normals);
    EXPECT_EQ(Live(), before);

    // Counts that do not match their blocks are refused, not walked (the
    // block is kept aside and put back for the record's own release).
    NormalPointD* const block = input.normalLayers.items[0].items;
    // Five points with no block behind them contradict each other. The builder has to notice this
    // from the count and the null pointer before it reads a point.
    input.normalLayers.items[0].count = 5;
    input.normalLayers.items[0].items = nullptr;
    EXPECT_THROW(BuildNormalLayerNormals<Quad>(field, input), KVS::ERange);
    // The outer layer count is tried as well: a negative count must raise ERange and not pass for
    // an empty list.
    input.valueLayers.count = -1;
    EXPECT_THROW(BuildValueLayerFits<Quad>(field, input), KVS::ERange);
    EXPECT_EQ(Live(), before);
    input.valueLayers.count = 3;
    input.normalLayers.items[0].count = 1;
    input.normalLayers.items[0].items = block;
    FlatField2DInputD::DestroyMembers(&input);
    SplineField2DD::Destroy(field);
}

// ---------------------------------------------------------------------------

// A record over cells [0, 10) x [0, 10) of the relief's grid.
FlatField2DInputD PropertyRecord(double base)
{
    // The returned record owns its heap layer, so the caller either destroys its members or hands
    // it to a property list.
    FlatField2DInputD r{};
    r.origin = {0, 0};
    r.cellStep = 1;
    r.angle = 0;
    // The base moves the four heights together and keeps their shape: 100 gives 100, 101, 103 and
    // 99, and 2 gives 2, 3, 5 and 1.
    r.valueLayers = HeapDynArray<KVS::Array<ValuePointD>>({HeapArray<ValuePointD>(
        {{1, 1, base, 1, 0}, {8, 2, base + 1, 1, 0}, {5, 5, base + 3, 1, 1}, {2, 9, base - 1, 1, 0}})});
    r.windowLow = {0, 0};
    r.windowHigh = {10, 10};
    r.weights = {1, 1, 1, 1};
    r.anisotropy = {1, 0};
    // No finite value can cross infinite bounds, so the bounds do not shape the fitted surface.
    r.lowerBound = -std::numeric_limits<double>::infinity();
    r.upperBound = std::numeric_limits<double>::infinity();
    r.constraintPrecision = 1e-6;
    return r;
}

// Gives each test a newly fitted relief with data near 100, while the properties use small bases
// such as 2 and 5, so a result that took its values from the wrong field stands out. TearDown
// releases the lists and the field, so tests free just what they build themselves.
struct PropertyFixture : ::testing::Test {
    void SetUp() override
    {
        // The relief record is needed just for the fit and is released before the test body
        // starts. What the tests use afterwards is the fitted field.
        FlatField2DInputD relief = PropertyRecord(100);
        Quad::Fit(field, pool, relief, Quad::Slopes{}, silent, 0, 490);
        FlatField2DInputD::DestroyMembers(&relief);
    }
    void TearDown() override
    {
        DestroyPropertyLists(lists);
        SplineField2DD::Destroy(field);
    }
    void Add(double base, int32_t ratio, double weight)
    {
        // The three lists run in parallel: index i in each describes the same property. The
        // appends therefore belong together, as a missing ratio or weight would shift the settings
        // of the properties that follow.
        FlatField2DInputD record = PropertyRecord(base);
        DeterminedPropertyInputDArray::Append(lists.determined, &record);
        KVS::Append(lists.determinedRatios, ratio);
        KVS::Append(lists.determinedSlopeWeights, weight);
    }

    ThreadPool pool{2};
    SilentStageProgress silent;
    SplineField2DD field{};
    PropertyListsD lists{};
};

// Five properties are built through the outcome builder, then compared bit for bit with direct
// engine calls made with the same base, ratio and weight.
TEST_F(PropertyFixture, EachPropertyOnItsOwnGridAndStageWithSlopesOnlyForPositiveWeights)
{
    // Zero, a negative weight and NaN must each mean a fit without slopes. NaN settles how the
    // condition has to be written: w > 0 is false for it, but so is w <= 0, so a test for
    // non-positive weights would let it through to the slope sampling.
    const double weights[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 0.5};
    for (double w : weights)
        Add(2, 2, w);
    // A different base and ratio in the last place shows that a property is sampled on its own
    // grid and not on that of its neighbours.
    Add(5, 4, 0);
    const int32_t n = lists.determined.count;
    StageProgressList stages(nullptr, n);
    int32_t counter = 0;
    // The context refers to the local counter, so the increments made inside the builder can be
    // read here between calls.
    const FlatPropertyContext<Quad> context{lists, field, pool, stages, counter, 500.0};
    // The values list must have its n elements before the nodes are built, because one call
    // produces both: it fills the node table through its reference argument and puts the values at
    // the same index of this list.
    auto values = GenerateArray<RowTable<double>>(n, [](RowTable<double>&, int32_t) {});
    std::vector<int32_t> counterSeen;
    auto nodes = GenerateArray<RowTable<SurfaceNodeT<double>>>(n, [&](RowTable<SurfaceNodeT<double>>& e, int32_t i) {
        // Noted before the build, so the sequence 0 to 4 shows that a finished property moves the
        // counter on by exactly one, in index order.
        counterSeen.push_back(counter);
        BuildFlatDeterminedProperty(context, i, e, values);
    });
    EXPECT_EQ(counter, n);
    EXPECT_EQ(counterSeen, (std::vector<int32_t>{0, 1, 2, 3, 4}));

    // The same property fitted directly, with and without the relief's slopes.
    auto direct = [&](double base, int32_t ratio, double w, Table2D<double>& vals) {
        FlatField2DInputD record = PropertyRecord(base);
        // Slopes left empty make the fit run without them, which is the reference for the first
        // three weights.
        Quad::Slopes slopes{};
        if (w > 0)
            Quad::SampleSlopes(field, slopes, ratio, w);
        SplineField2DD fit{};
        Quad::Fit(fit, pool, record, slopes, silent, 0, 490);
        Quad::Nodes out{};
        Quad::SampleProperty(field, out, pool, vals, ratio, fit, silent, 490, 500);
        // The comparison needs just the values, which leave through vals. The nodes, the fit, the
        // slopes and the record belong to this call and are released here.
        FreeNodeTable(out);
        SplineField2DD::Destroy(fit);
        FreeSlopeTable(slopes);
        FlatField2DInputD::DestroyMembers(&record);
    };
    Table2D<double> flat{}, sloped{};
    direct(2, 2, 0, flat);
    direct(2, 2, 0.5, sloped);
    // The dimensions are compared first so that the row loop cannot run past the smaller table.
    // The comparison by bytes is stricter than ==, as it also tells 0.0 from -0.0.
    auto same = [](const RowTable<double>& a, const Table2D<double>& b) {
        if (a.rowCount != b.rowCount || a.colCount != b.colCount)
            return false;
        for (int32_t i = 0; i < a.rowCount; ++i)
            if (std::memcmp(a.rows[i], b.rows[i], sizeof(double) * size_t(a.colCount)) != 0)
                return false;
        return true;
    };
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(same(values.items[i], flat)) << "weight " << weights[i] << " fits without slopes";
    EXPECT_TRUE(same(values.items[3], sloped)) << "weight 0.5 fits along the relief's slopes";
    // Shows that the slopes change the result. Without this check, a builder and a direct fit that
    // both ignored the slopes would pass the line above.
    EXPECT_FALSE(same(values.items[3], flat));

    ASSERT_EQ(nodes.count, n);
    // A window of 10 cells at ratio 2 has 10 * 2 + 1 = 21 nodes along an axis, counting both ends.
    // At ratio 4 it has 41.
    EXPECT_EQ(nodes.items[0].rowCount, 21);
    EXPECT_EQ(nodes.items[0].colCount, 21);
    EXPECT_EQ(values.items[0].rowCount, 21);
    EXPECT_EQ(nodes.items[4].rowCount, 41);
    EXPECT_EQ(nodes.items[4].colCount, 41);
    EXPECT_EQ(values.items[4].colCount, 41);
    // The nodes carry the relief, not the property.
    Quad::Nodes reliefNodes{};
    // The relief is sampled at ratio 4 to match the last property, whose grid has the same 41 x 41
    // nodes.
    Quad::SampleNodes(field, reliefNodes, pool, 4, silent, 0, 500);
    for (int32_t i = 0; i < 41; ++i)
        ASSERT_EQ(std::memcmp(nodes.items[4].rows[i], reliefNodes.rows[i], sizeof(SurfaceNodeT<double>) * 41), 0);
    FreeNodeTable(reliefNodes);
    FreeNodeTable(flat);
    FreeNodeTable(sloped);
    FreeContainer(nodes);
    FreeContainer(values);
}

TEST_F(PropertyFixture, AFailingPropertyLeavesItsElementEmptyAndTheCounterWhereItWas)
{
    Add(2, 7, 0);   // a ratio the sampler refuses
    Add(2, 7, 0.5); // refused by the slope sampling, before the fit
    StageProgressList stages(nullptr, 2);
    int32_t counter = 0;
    const FlatPropertyContext<Quad> context{lists, field, pool, stages, counter, 500.0};
    // Taken after the records and the progress list are in place, so just the work of the failing
    // calls and the values list is measured.
    const int64_t before = Live();
    auto values = GenerateArray<RowTable<double>>(2, [](RowTable<double>&, int32_t) {});
    for (int32_t i : {0, 1}) {
        // A new table in each pass makes the null check below speak for this call alone. The two
        // passes fail at different points, after the fit and before it, and must look the same
        // from outside.
        RowTable<SurfaceNodeT<double>> nodes;
        EXPECT_THROW(BuildFlatDeterminedProperty(context, i, nodes, values), KVS::EParam);
        EXPECT_EQ(nodes.rows, nullptr);
        EXPECT_EQ(counter, 0);
    }
    RowTable<SurfaceNodeT<double>> nodes;
    // Index 2 is one past the last of the two properties. It is a range error, unlike the refused
    // ratios, which are parameter errors.
    EXPECT_THROW(BuildFlatDeterminedProperty(context, 2, nodes, values), KVS::ERange);
    FreeContainer(values);
    EXPECT_EQ(Live(), before) << "a failed property leaves nothing behind";
}

// ---------------------------------------------------------------------------
// Stochastic properties. The noise comes from the fitting thread's generator,
// so whatever is compared bit for bit is fitted on a fresh thread each.

template <class F>
void OnFreshThread(F&& f)
{
    // The join keeps the caller waiting until f is done, so lambdas that capture locals by
    // reference stay valid. f must not let an exception out, as that would end the process through
    // std::terminate.
    std::thread(std::forward<F>(f)).join();
}

// A stochastic record over cells [low, high) of the relief's grid, with a
// spread of trend values and one conditioning point.
StochasticPropertyInputD StochasticRecord(double base, int32_t realisations, CellPair low = {0, 0},
                                          CellPair high = {10, 10})
{
    StochasticPropertyInputD r{};
    r.origin = {0, 0};
    r.cellStep = 1;
    r.angle = 0;
    // With a base of 2 the trend values are 2, 4, 5 and 1, and the conditioning point is 3, within
    // their spread.
    r.trendLayers = HeapDynArray<KVS::Array<ValuePointD>>({HeapArray<ValuePointD>(
        {{1, 1, base, 1, 0}, {8, 2, base + 2, 1, 0}, {5, 5, base + 3, 1, 0}, {2, 9, base - 1, 1, 0}})});
    r.conditionLayers = HeapDynArray<KVS::Array<ValuePointD>>({HeapArray<ValuePointD>({{6, 7, base + 1, 1, 0}})});
    r.windowLow = low;
    r.windowHigh = high;
    r.weights = {1, 1, 1, 1};
    r.anisotropy = {1, 0};
    // Stored without a check, so that tests can pass zero or a negative count on to the builder.
    r.realisationCount = realisations;
    r.sigmaFactor = 1;
    return r;
}

struct StochasticFixture : PropertyFixture {
    void AddStochastic(StochasticPropertyInputD record, int32_t ratio, double weight)
    {
        // As with the determined properties, the three lists share one index and must grow
        // together.
        StochasticPropertyInputDArray::Append(lists.stochastic, &record);
        KVS::Append(lists.stochasticRatios, ratio);
        KVS::Append(lists.stochasticSlopeWeights, weight);
    }
};

// Rows are separate blocks, so they are compared one by one. The function relies on the given
// size, and callers check the dimensions of both tables beforehand.
template <class T>
bool SameRows(T* const* a, T* const* b, int32_t rows, int32_t cols)
{
    for (int32_t i = 0; i < rows; ++i)
        if (std::memcmp(a[i], b[i], sizeof(T) * size_t(cols)) != 0)
            return false;
    return true;
}

TEST_F(StochasticFixture, EachPropertyIsTheEnginesFitAndSamplingOnItsOwnStage)
{
    // The two properties differ in base, realisation count, ratio and slope weight, so settings
    // taken from the wrong index would change the result.
    AddStochastic(StochasticRecord(2, 5), 1, 0);
    AddStochastic(StochasticRecord(4, 3), 2, 0.5);
    const int32_t n = lists.stochastic.count;
    StageProgressList stages(nullptr, n);
    int32_t counter = 0;
    const FlatPropertyContext<Quad> context{lists, field, pool, stages, counter, 500.0};
    KVS::Array<RowTable3D<double>> values{};
    KVS::Array<RowTable<SurfaceNodeT<double>>> nodes{};
    std::vector<int32_t> counterSeen;
    // Both properties are fitted on one thread, so the noise of the second follows on from the
    // draws of the first. The arrays are declared outside, which lets the assertions run on the
    // test's own thread.
    OnFreshThread([&] {
        values = GenerateArray<RowTable3D<double>>(n, [](RowTable3D<double>&, int32_t) {});
        nodes = GenerateArray<RowTable<SurfaceNodeT<double>>>(n, [&](RowTable<SurfaceNodeT<double>>& e, int32_t j) {
            counterSeen.push_back(counter);
            BuildFlatStochasticProperty(context, j, e, values);
        });
    });
    EXPECT_EQ(counter, n);
    EXPECT_EQ(counterSeen, (std::vector<int32_t>{0, 1}));

    // The same two fits in the same order on a fresh thread, the second along
    // the relief's slopes.
    Quad::Realizations direct[2]{};
    Quad::Nodes directNodes[2]{};
    OnFreshThread([&] {
        const int32_t ratios[] = {1, 2};
        const double weights[] = {0, 0.5};
        for (int32_t j = 0; j < 2; ++j) {
            Quad::Slopes slopes{};
            if (weights[j] > 0)
                Quad::SampleSlopes(field, slopes, ratios[j], weights[j]);
            Quad::Process fit{};
            // The fit reads the very records the builder has already used, so the builder must
            // have left them intact.
            Quad::FitProcess(fit, pool, lists.stochastic.items[j], slopes, silent, 0, 490);
            Quad::SampleStochastic(field, directNodes[j], pool, direct[j], ratios[j], fit, silent, 490, 500);
            Quad::Process::Destroy(fit);
            FreeSlopeTable(slopes);
        }
    });

    ASSERT_EQ(values.count, 2);
    ASSERT_EQ(nodes.count, 2);
    // Realisations, rows and columns: 10 cells at ratio 1 give 11 nodes along an axis and at ratio
    // 2 they give 21.
    const int32_t sizes[][3] = {{5, 11, 11}, {3, 21, 21}};
    for (int32_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        const RowTable3D<double>& v = values.items[j];
        ASSERT_EQ(v.d0, sizes[j][0]);
        ASSERT_EQ(v.d1, sizes[j][1]);
        ASSERT_EQ(v.d2, sizes[j][2]);
        ASSERT_EQ(direct[j].count, v.d0);
        ASSERT_EQ(direct[j].rowCount, v.d1);
        ASSERT_EQ(direct[j].colCount, v.d2);
        for (int32_t k = 0; k < v.d0; ++k)
            EXPECT_TRUE(SameRows(v.tables[k], direct[j].tables[k], v.d1, v.d2)) << "realisation " << k;
        // The realisations are really drawn: no two alike.
        EXPECT_FALSE(SameRows(v.tables[0], v.tables[1], v.d1, v.d2));
        ASSERT_EQ(nodes.items[j].rowCount, v.d1);
        ASSERT_EQ(nodes.items[j].colCount, v.d2);
        // The outcome and the engine name their node types differently but lay them out alike, so
        // the cast allows a comparison of the same bytes.
        EXPECT_TRUE(SameRows(reinterpret_cast<GridNode<double>* const*>(nodes.items[j].rows), directNodes[j].rows,
                             v.d1, v.d2));
    }
    // The nodes carry the relief.
    Quad::Nodes reliefNodes{};
    Quad::SampleNodes(field, reliefNodes, pool, 2, silent, 0, 500);
    EXPECT_TRUE(SameRows(reinterpret_cast<GridNode<double>* const*>(nodes.items[1].rows), reliefNodes.rows, 21, 21));
    FreeNodeTable(reliefNodes);
    for (int32_t j = 0; j < 2; ++j) {
        FreeRealizationTable(direct[j]);
        FreeNodeTable(directNodes[j]);
    }
    FreeContainer(nodes);
    FreeContainer(values);
}

TEST_F(StochasticFixture, FailuresLeaveTheElementEmptyAndTheCounterWhereItWas)
{
    AddStochastic(StochasticRecord(2, 3, {0, 0}, {10, 8}), 1, 0); // not over the relief's window
    AddStochastic(StochasticRecord(2, 3), 7, 0);                   // a ratio the sampler refuses
    AddStochastic(StochasticRecord(2, -1), 1, 0);                  // a negative realisation count
    AddStochastic(StochasticRecord(2, 0), 3, 0);                   // no realisations: nothing to sample
    StageProgressList stages(nullptr, 4);
    int32_t counter = 0;
    const FlatPropertyContext<Quad> context{lists, field, pool, stages, counter, 500.0};
    const int64_t before = Live();
    auto values = GenerateArray<RowTable3D<double>>(4, [](RowTable3D<double>&, int32_t) {});
    // The flag picks the expected exception: a window or ratio that does not fit is a parameter
    // error, a negative realisation count a range error.
    const struct {
        int32_t j;
        bool param;
    } failing[] = {{0, true}, {1, true}, {2, false}};
    for (const auto& f : failing) {
        SCOPED_TRACE(f.j);
        RowTable<SurfaceNodeT<double>> nodes;
        // EXPECT_THROW needs the exception type at compile time, so the choice takes two branches.
        if (f.param)
            EXPECT_THROW(BuildFlatStochasticProperty(context, f.j, nodes, values), KVS::EParam);
        else
            EXPECT_THROW(BuildFlatStochasticProperty(context, f.j, nodes, values), KVS::ERange);
        EXPECT_EQ(nodes.rows, nullptr);
        EXPECT_EQ(counter, 0);
    }
    RowTable<SurfaceNodeT<double>> nodes;
    // Zero realisations are valid input, unlike the three cases above: the call returns normally,
    // leaves both results empty and moves the counter on, so that later properties keep their
    // stages.
    BuildFlatStochasticProperty(context, 3, nodes, values);
    EXPECT_EQ(counter, 1) << "an empty property still takes its stage";
    EXPECT_EQ(nodes.rows, nullptr);
    EXPECT_EQ(values.items[3].tables, nullptr);
    EXPECT_EQ(values.items[3].d0, 0);
    EXPECT_THROW(BuildFlatStochasticProperty(context, 4, nodes, values), KVS::ERange);
    EXPECT_THROW(BuildFlatStochasticProperty(context, -1, nodes, values), KVS::ERange);
    // The companion list must have one element per property.
    KVS::Array<RowTable3D<double>> shortList{};
    // Index 0 is valid for the properties here, and what is wrong is the empty values list. That
    // is a mistake in the calling code, hence EInternal and not ERange.
    EXPECT_THROW(BuildFlatStochasticProperty(context, 0, nodes, shortList), KVS::EInternal);
    FreeContainer(values);
    EXPECT_EQ(Live(), before) << "a failed property leaves nothing behind";
}

// ---------------------------------------------------------------------------

TEST(MoveNodeTable, TakesEveryRowOverAndFreesBothTablesOnFailure)
{
    auto make = [] {
        // The height i * 10 + j names its own cell, so row 2, column 3 holds 23 and a row moved to
        // the wrong place would show.
        Table2D<GridNodeF> t{};
        t.rows = AllocTable2D<GridNodeF>(3, 4);
        t.rowCount = 3;
        t.colCount = 4;
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 4; ++j)
                t.rows[i][j] = GridNodeF{float(i), float(j), float(i * 10 + j), 0.5f, -0.5f, 1};
        return t;
    };
    const int64_t before = Live();
    Table2D<GridNodeF> source = make();
    RowTable<SurfaceNodeT<float>> moved = MoveNodeTable(source);
    // The source is emptied by the move, so releasing it later cannot free the rows a second time.
    EXPECT_EQ(source.rows, nullptr);
    EXPECT_EQ(source.rowCount, 0);
    ASSERT_EQ(moved.rowCount, 3);
    ASSERT_EQ(moved.colCount, 4);
    EXPECT_EQ(moved.rows[2][3].z, 23.0f);
    EXPECT_EQ(moved.rows[1][0].ny, -0.5f);
    FreeContainer(moved);
    EXPECT_EQ(Live(), before);

    // A table of three rows needs a block of row pointers and three row blocks. Letting 0 to 3
    // allocations succeed makes each of these four fail in turn.
    for (int fail = 0; fail < 4; ++fail) {
        // Built anew before the failure is armed, because the previous failed move has consumed
        // the table and building one allocates memory too.
        source = make();
        KVS::TestHooks::FailAllocationAfter(fail);
        EXPECT_THROW(MoveNodeTable(source), KVS::EOutOfMemory) << fail;
        EXPECT_EQ(source.rows, nullptr);
        EXPECT_EQ(Live(), before) << fail;
    }
}

TEST(FlatGridGeometry, TheMetricsTranslationTermsStepAngleWindowAndRatio)
{
    GridMetric2DRef metric(GridMetric2D::CreateD({3, 1}, 2.0, 20));
    SplineField2DF field{};
    SplineField2DF::InitQuad(field, metric.get(), {1, -2}, {4, 5}, 0.0f);
    const GridGeometryT<float> g = FlatGridGeometry(field, 3);
    // The metric takes its angle in degrees, while the standard functions need radians.
    const double a = 20 * std::acos(-1.0) / 180;
    // The origin is not the point (3, 1) given to the metric but that point turned by -20 degrees,
    // about (3.161, -0.086). It is worked out in double and rounded to float once, which makes the
    // exact comparison possible.
    EXPECT_EQ(g.origin.x, float(3 * std::cos(a) + 1 * std::sin(a)));
    EXPECT_EQ(g.origin.y, float(1 * std::cos(a) - 3 * std::sin(a)));
    EXPECT_EQ(g.step, 2.0f);
    EXPECT_EQ(g.angle, 20.0f);
    EXPECT_TRUE(g.low == (CellPair{1, -2}));
    EXPECT_TRUE(g.high == (CellPair{4, 5}));
    EXPECT_EQ(g.cellRatio, 3);
    SplineField2DF::Destroy(field);
    // A destroyed field has no grid left to describe, and the call must report that with an
    // exception.
    EXPECT_THROW(FlatGridGeometry(field, 3), KVS::EInternal);
}

} // namespace
