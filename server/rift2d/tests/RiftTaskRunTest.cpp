// Runs of the rifted 2D field task object in this process: filled through
// its setters and run through IBSJob with a progress sink that records what
// it hears; the surfaces it hands out in both output modes, and what it
// refuses before any stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "server/rift2d/RiftOutputs.h"
#include "server/rift2d/RiftTasks.h"
#include "server/rift2d/tests/RiftTestSupport.h"
#include "server/common/tests/ServerTestSupport.h"

namespace {

using servertest::HeapArray;
using servertest::RecordingSink;
using rifttasktest::Kinds;
using rifttasktest::NewTask;

// The code Run is expected to return for parameters it refuses, such as a cell ratio of 7 or fewer
// coherence weights than rifts. The value exceeds the largest positive HRESULT, hence the unsigned
// literal and the cast.
constexpr HRESULT kParamCode = static_cast<HRESULT>(0x8521000Bu);
// The code Run is expected to return once the sink has asked it to stop.
constexpr HRESULT kAbortedCode = static_cast<HRESULT>(0x852102C9u);

// The two ends of a rift, in double for both precisions; MakeInput converts them to Real.
struct Segment {
    double ax, ay, bx, by;
};

// A record over cells [0, 4) x [0, 6) of the unit grid (world = grid), its
// rifts each of one segment with a coherence weight, value points on both
// sides, the smoothing weights of a fit that has no data everywhere.
template <class Real>
RiftInputOf<Real> MakeInput(const std::vector<Segment>& rifts, int coherenceWeights)
{
    // The window set below spans 4 rows and 6 columns, that is x from 0 to 6 and y from 0 to 4.
    // The counts in the tests start from its 24 cells.
    RiftInputOf<Real> r{};
    r.cellStep = 1;
    r.windowLow = {0, 0};
    r.windowHigh = {4, 6};
    for (const Segment& s : rifts)
        KVS::Append(r.rifts, HeapArray({RiftSegmentT<Real>{Real(s.ax), Real(s.ay), Real(s.bx), Real(s.by)}}));
    // The number of weights is a parameter of its own, not taken from the rifts, so that a test
    // can build a mismatch such as two rifts with one weight.
    for (int k = 0; k < coherenceWeights; ++k)
        KVS::Append(r.coherenceWeights, Real(0.01));
    // The points at x 1 and 1.5 have the values 2 and 2.5, those at x 4.5 and 5 have 7 and 8. A
    // rift near x 3 therefore has low data on its left and data about 5 higher on its right.
    KVS::Append(r.valueLayers, HeapArray({ValuePointT<Real>{1, 1, 2, 1, 0}, ValuePointT<Real>{1.5, 3, 2.5, 2, 0},
                                          ValuePointT<Real>{4.5, 1, 7, 1, 0}, ValuePointT<Real>{5, 3.5, 8, 0.5, 0}}));
    KVS::Append(r.normalLayers, HeapArray({NormalPointT<Real>{2, 2, 0, 0, 1, 1, 2, 1, 0}}));
    r.weights = {Real(0.01), Real(0.1), 1, 1};
    r.anisotropy = {1, 0};
    // Infinite bounds leave the finite values of the surface unlimited.
    r.lowerBound = -Real(INFINITY);
    r.upperBound = Real(INFINITY);
    r.constraintPrecision = Real(0.001);
    return r;
}

// A deterministic property over the relief's window: one exact value, so
// its fit is that constant everywhere.
template <class Real>
FlatInputOf<Real> ConstantProperty(double value)
{
    FlatInputOf<Real> p{};
    p.cellStep = 1;
    // The window has to match the one in MakeInput: Run refuses a property over another window, as
    // a test further down shows.
    p.windowLow = {0, 0};
    p.windowHigh = {4, 6};
    // The last field is 1 here and 0 for the relief's points; this is the exact value the constant
    // fit rests on.
    KVS::Append(p.valueLayers, HeapArray({ValuePointT<Real>{3, 2, Real(value), 1, 1}}));
    p.weights = {0, 1, 1, 1};
    p.anisotropy = {1, 0};
    p.lowerBound = -Real(INFINITY);
    p.upperBound = Real(INFINITY);
    p.constraintPrecision = Real(0.001);
    return p;
}

template <class Real>
StochasticInputOf<Real> StochasticProperty(int realisations)
{
    StochasticInputOf<Real> s{};
    s.cellStep = 1;
    s.windowLow = {0, 0};
    s.windowHigh = {4, 6};
    KVS::Append(s.trendLayers, HeapArray({ValuePointT<Real>{1, 1, 3, 1, 0}, ValuePointT<Real>{5, 3, 4, 1, 0}}));
    s.weights = {Real(0.1), 1, 1, 1};
    s.anisotropy = {1, 0};
    // This number comes back as the row count of the property's corner values.
    s.realisationCount = realisations;
    s.sigmaFactor = Real(0.5);
    return s;
}



// A task of the record and the properties, run with `sink`.
template <class Real>
HRESULT RunTask(typename Kinds<Real>::Own* task, IJobProgress* sink, RiftField2DOutcomeDataT<Real>& out)
{
    // The job interface is a second reference, given back right after the run, so that the
    // caller's own stays the last one and its Release can be checked against 0.
    IBSJob* job = nullptr;
    EXPECT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
    // Null before the run, so that the check in the failure branch can tell whether Run wrote an
    // outcome it should not have.
    IUnknown* outcome = nullptr;
    const HRESULT hr = job->Run(sink, &outcome);
    job->Release();
    // On failure the function leaves here without touching `out`, so the caller's data stays as it
    // was constructed.
    if (hr != S_OK) {
        EXPECT_EQ(outcome, nullptr);
        return hr;
    }
    typename Kinds<Real>::OutcomeOwn* own = nullptr;
    EXPECT_EQ(outcome->QueryInterface(Kinds<Real>::outcomeOwn, reinterpret_cast<void**>(&own)), S_OK);
    // The getters move their results, so after these calls `out` owns the blocks and the caller
    // has to free them with DestroyRiftField2DOutcomeData. Both output modes are taken; the lists
    // of the mode that was not run come back empty.
    own->TakeReliefTriangles(&out.reliefTriangles);
    own->TakeTriangleMesh(&out.reliefMesh);
    own->TakeValueLayerFits(&out.valueLayerFits);
    own->TakeNormalLayerFits(&out.normalLayerFits);
    own->TakeNormalLayerNormals(&out.normalLayerNormals);
    own->TakePropertyTriangles(&out.propertyTriangles);
    own->TakePropertyTriangleValues(&out.propertyTriangleValues);
    own->TakeStochasticPropertyTriangles(&out.stochasticPropertyTriangles);
    own->TakeStochasticPropertyTriangleValues(&out.stochasticPropertyTriangleValues);
    own->TakePropertyMeshes(&out.propertyMeshes);
    own->TakePropertyMeshValues(&out.propertyMeshValues);
    own->TakeStochasticPropertyMeshes(&out.stochasticPropertyMeshes);
    own->TakeStochasticPropertyMeshValues(&out.stochasticPropertyMeshValues);
    own->Release();
    // With the typed interface released, this has to be the last reference; the moved results
    // outlive the outcome.
    EXPECT_EQ(outcome->Release(), 0u);
    return hr;
}

// Twice the signed area of a triangle's corners in the grid frame (which is
// the world frame here).
template <class Real>
double Winding(const SurfaceTriangleT<Real>& t)
{
    // This is the cross product of the edges a to b and a to c. For the corners (0, 0), (1, 0),
    // (0, 1) it gives 1 * 1 - 0 * 0 = 1, so a positive result means counter-clockwise, and 0 a
    // triangle without area. The casts make float coordinates subtract in double, which keeps thin
    // triangles from being rounded to the wrong sign.
    const auto& a = t.corner[0];
    const auto& b = t.corner[1];
    const auto& c = t.corner[2];
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// Holds no state; it is there so that the typed tests run once in float and once in double.
template <class Real>
class RiftRun : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RiftRun, Reals);

} // namespace

// Two rules side by side: a sub-cell ratio has to divide 7680, a triangulation ratio 15360. Since
// 15360 is twice 7680, the second admits a few more. 1024 is one of them: 15360 / 1024 = 15, but
// 7680 / 1024 = 7.5.
TEST(RiftRunRatios, EachOutputTakesTheDivisorsOfItsRule)
{
    // The range runs from below zero to one past 15360, so it holds all the positive divisors of
    // both numbers. The test for a > 0 has to come first, as it keeps the remainder from dividing
    // by zero.
    for (int32_t a = -2; a <= 15361; ++a) {
        const bool subcell = a > 0 && 7680 % a == 0;
        const bool triangulation = a > 0 && 15360 % a == 0;
        ASSERT_EQ(IsRiftSubcellRatio(a), subcell) << a;
        ASSERT_EQ(IsRiftTriangulationRatio(a), triangulation) << a;
    }
    // Values far outside the sweep: 30720 is a multiple of 15360 and not a divisor, and doubling
    // 0x40000000 or INT32_MAX would overflow 32 bits.
    for (int32_t a : {0x40000000, INT32_MAX, INT32_MIN, 30720}) {
        EXPECT_FALSE(IsRiftSubcellRatio(a)) << a;
        EXPECT_FALSE(IsRiftTriangulationRatio(a)) << a;
    }
}

// The resampling switch is not set here, which leaves the run in its triangulated mode. The
// deterministic property has the relief's ratio of 2 and so has to land on the very same
// triangles; the stochastic one, at ratio 1, gets a coarser set of its own.
TYPED_TEST(RiftRun, TriangulatedWithoutRiftsTwoTrianglesPerSubCellAndPropertiesOnTheSameTriangles)
{
    using Real = TypeParam;
    auto* task = NewTask<Real>();
    auto relief = MakeInput<Real>({}, 0);
    ASSERT_EQ(task->SetParameters(2, &relief, 2, 2), S_OK);
    auto det = ConstantProperty<Real>(6.5);
    ASSERT_EQ(task->AddDeterminedProperty(&det, 2, Real(0)), S_OK);
    auto stoch = StochasticProperty<Real>(2);
    ASSERT_EQ(task->AddStochasticProperty(&stoch, 1, Real(1.5)), S_OK);
    RecordingSink sink;
    RiftField2DOutcomeDataT<Real> out;
    ASSERT_EQ(RunTask<Real>(task, &sink, out), S_OK);

    EXPECT_EQ(sink.title, u"Calculate");
    // One stage for the relief and one for each of the two properties, numbered from 0 in that
    // order.
    EXPECT_EQ(sink.names, (std::vector<std::u16string>{u"Relief stage", u"Attrib stage", u"Attrib stage"}));
    for (const auto& r : sink.reports) {
        EXPECT_LE(r.stage, 2);
        EXPECT_GE(r.position, 0.0);
        EXPECT_LE(r.position, 500.0);
    }
    // The reports must not be empty before back() may be called. The last one has to close stage 2
    // at 500, the full scale of a stage.
    ASSERT_FALSE(sink.reports.empty());
    EXPECT_EQ(sink.reports.back().stage, 2);
    EXPECT_EQ(sink.reports.back().position, 500.0);

    // 24 cells of 2 x 2 sub-cells, two triangles each, all counter-clockwise.
    ASSERT_EQ(out.reliefTriangles.count, 24 * 2 * 2 * 2);
    for (const auto& t : out.reliefTriangles) {
        ASSERT_GT(Winding(t), 0.0);
        for (const auto& c : t.corner)
            ASSERT_EQ(c.nz, Real(1));
    }
    // The mesh results belong to the resampled mode and have to stay empty in this one.
    EXPECT_EQ(out.reliefMesh.vertices, nullptr);
    EXPECT_EQ(out.propertyMeshes.count, 0);
    EXPECT_EQ(out.propertyMeshValues.count, 0);
    EXPECT_EQ(out.stochasticPropertyMeshes.count, 0);
    EXPECT_EQ(out.stochasticPropertyMeshValues.count, 0);
    ASSERT_EQ(out.valueLayerFits.count, 1);
    EXPECT_EQ(out.valueLayerFits.items[0].count, 4);
    ASSERT_EQ(out.normalLayerNormals.count, 1);
    EXPECT_EQ(out.normalLayerNormals.items[0].items[0].c, Real(1));

    // The property on the relief's own triangles, element by element, and
    // its constant at every corner.
    ASSERT_EQ(out.propertyTriangles.count, 1);
    // These counts are asserted, not just expected, because the loop below uses the relief's index
    // to read the property's lists.
    ASSERT_EQ(out.propertyTriangles.items[0].count, out.reliefTriangles.count);
    ASSERT_EQ(out.propertyTriangleValues.items[0].count, out.reliefTriangles.count);
    for (int32_t i = 0; i < out.reliefTriangles.count; ++i) {
        // Comparing the bytes asks for identical triangles, with no tolerance for coordinates
        // computed a second time with slightly different rounding.
        EXPECT_EQ(std::memcmp(&out.propertyTriangles.items[0].items[i], &out.reliefTriangles.items[i],
                              sizeof(SurfaceTriangleT<Real>)),
                  0)
            << i;
        const TripleT<Real>& v = out.propertyTriangleValues.items[0].items[i];
        for (Real corner : {v.a, v.b, v.c})
            ASSERT_NEAR(double(corner), 6.5, 1e-3) << i;
    }
    // The stochastic property at ratio 1: 24 x 2 triangles, a row of corner
    // values per realisation.
    ASSERT_EQ(out.stochasticPropertyTriangles.count, 1);
    // At ratio 1 a cell is not divided, which gives 48 triangles against the relief's 192.
    EXPECT_EQ(out.stochasticPropertyTriangles.items[0].count, 24 * 2);
    ASSERT_EQ(out.stochasticPropertyTriangleValues.count, 1);
    EXPECT_EQ(out.stochasticPropertyTriangleValues.items[0].rowCount, 2);
    EXPECT_EQ(out.stochasticPropertyTriangleValues.items[0].colCount, 24 * 2);

    DestroyRiftField2DOutcomeData(out);
    EXPECT_EQ(task->Release(), 0u);
}

// A rift that crosses cells at a slant forces them to be cut into further triangles. The cut must
// not flip a triangle, must open the relief along the rift, and must leave a constant property
// constant on both sides.
TYPED_TEST(RiftRun, CutAlongASlantedRiftEveryTriangleKeepsTheWindingAndTheProperty)
{
    using Real = TypeParam;
    auto* task = NewTask<Real>();
    // The rift begins below the window at y -1 and ends above it at y 5, so it divides the window
    // from edge to edge: it enters at x 2.45 for y 0 and leaves at x 3.45 for y 4.
    auto relief = MakeInput<Real>({{2.2, -1, 3.7, 5}}, 1);
    ASSERT_EQ(task->SetParameters(2, &relief, 2, 1), S_OK);
    auto det = ConstantProperty<Real>(3.25);
    ASSERT_EQ(task->AddDeterminedProperty(&det, 2, Real(2)), S_OK);
    RiftField2DOutcomeDataT<Real> out;
    ASSERT_EQ(RunTask<Real>(task, nullptr, out), S_OK);

    // Without a rift there would be 192 triangles, as in the test before.
    EXPECT_GT(out.reliefTriangles.count, 24 * 2 * 2 * 2) << "the cut cells hold more triangles";
    for (int32_t i = 0; i < out.reliefTriangles.count; ++i)
        ASSERT_GT(Winding(out.reliefTriangles.items[i]), 0.0) << i;
    // The sides of the rift share corner positions but not values (the data
    // jump by 5 across it): the surface opens there.
    double widest = 0;
    // Compares the corners of all pairs of triangles and keeps the largest gap in z between two at
    // the same place. Exact equality of x and y is enough, because corners that meet are expected
    // to have identical coordinates. A surface without an opening would give a gap near 0.
    for (const auto& t : out.reliefTriangles)
        for (const auto& u : out.reliefTriangles)
            for (const auto& p : t.corner)
                for (const auto& q : u.corner)
                    if (p.x == q.x && p.y == q.y)
                        widest = std::max(widest, std::fabs(double(p.z) - double(q.z)));
    EXPECT_GT(widest, 0.5);
    ASSERT_EQ(out.propertyTriangles.count, 1);
    // The counts have to agree first, since the comparison below reads that many triangles from
    // both lists.
    ASSERT_EQ(out.propertyTriangles.items[0].count, out.reliefTriangles.count);
    EXPECT_EQ(std::memcmp(out.propertyTriangles.items[0].items, out.reliefTriangles.items,
                          sizeof(SurfaceTriangleT<Real>) * size_t(out.reliefTriangles.count)),
              0);
    for (const TripleT<Real>& v : out.propertyTriangleValues.items[0])
        for (Real corner : {v.a, v.b, v.c})
            ASSERT_NEAR(double(corner), 3.25, 1e-3);
    DestroyRiftField2DOutcomeData(out);
    EXPECT_EQ(task->Release(), 0u);
}

// The property's window is one column short, 4 by 5 against the relief's 4 by 6.
TEST(RiftRunFailures, APropertyOverAnotherWindowIsRefusedBeforeItIsRead)
{
    auto* task = NewTask<double>();
    auto relief = MakeInput<double>({}, 0);
    ASSERT_EQ(task->SetParameters(2, &relief, 1, 1), S_OK);
    auto det = ConstantProperty<double>(1);
    det.windowHigh = {4, 5};
    ASSERT_EQ(task->AddDeterminedProperty(&det, 1, 0), S_OK);
    RecordingSink sink;
    RiftField2DOutcomeDataD out;
    EXPECT_EQ(RunTask<double>(task, &sink, out), kParamCode);
    // Unlike the refusals further down, this one comes after the sink has been told of the start,
    // so one begin call is expected.
    EXPECT_EQ(sink.beginCalls, 1);
    EXPECT_EQ(task->Release(), 0u);
}

// With the rift exactly on a column of nodes no sub-cell is cut. The mesh opens by giving the
// nodes on the rift two vertices, one for each side, and the quads on either side name their own.
TYPED_TEST(RiftRun, ResampledAlongAGridLineRiftTheMeshOpensThere)
{
    using Real = TypeParam;
    auto* task = NewTask<Real>();
    // A rift along column line 3 through the whole window.
    auto relief = MakeInput<Real>({{3, -1, 3, 5}}, 1);
    ASSERT_EQ(task->SetParameters(3, &relief, 2, 2), S_OK);
    const ResamplingParametersT<Real> block{{1, 1, 1, 1, 1, 1}};
    // A small negative switch is enough to turn resampling on: the results below are meshes, and
    // the triangle lists are empty.
    ASSERT_EQ(task->SetResamplingParameters(&block, Real(-0.001)), S_OK);
    auto det = ConstantProperty<Real>(-2);
    ASSERT_EQ(task->AddDeterminedProperty(&det, 2, Real(0.5)), S_OK);
    RecordingSink sink;
    RiftField2DOutcomeDataT<Real> out;
    ASSERT_EQ(RunTask<Real>(task, &sink, out), S_OK);

    EXPECT_EQ(out.reliefTriangles.count, 0);
    EXPECT_EQ(out.propertyTriangles.count, 0);
    EXPECT_EQ(out.propertyTriangleValues.count, 0);
    // 9 x 13 nodes, the 9 on the rift twice; 8 x 12 quads.
    ASSERT_EQ(out.reliefMesh.vertexCount, 9 * 13 + 9);
    ASSERT_EQ(out.reliefMesh.quads.rowCount, 8);
    ASSERT_EQ(out.reliefMesh.quads.colCount, 12);
    // The two sides of the rift hold vertices of their own.
    const QuadIndices& left = out.reliefMesh.quads.rows[3][5];
    const QuadIndices& right = out.reliefMesh.quads.rows[3][6];
    EXPECT_NE(left.a, right.d) << "node (3, 6), on the rift, seen from both sides";
    EXPECT_EQ(out.reliefMesh.quads.rows[3][4].a, left.d) << "node (3, 5), off the rift, is one vertex";
    // A rift along a grid line leaves every vertex where the sub-grid has it.
    for (int32_t i = 0; i < out.reliefMesh.vertexCount; ++i) {
        const auto& v = out.reliefMesh.vertices[i];
        // The sub-grid has a step of 1/2, so twice a coordinate has to be a whole number, up to
        // rounding.
        ASSERT_NEAR(double(v.x) * 2, std::round(double(v.x) * 2), 1e-5) << i;
        ASSERT_NEAR(double(v.y) * 2, std::round(double(v.y) * 2), 1e-5) << i;
    }
    ASSERT_EQ(out.propertyMeshes.count, 1);
    // The property's mesh has the doubled vertices too, and a value for each of them, so values
    // and vertices can be paired by index.
    EXPECT_EQ(out.propertyMeshes.items[0].vertexCount, out.reliefMesh.vertexCount);
    ASSERT_EQ(out.propertyMeshValues.count, 1);
    ASSERT_EQ(out.propertyMeshValues.items[0].count, out.reliefMesh.vertexCount);
    for (Real v : out.propertyMeshValues.items[0])
        ASSERT_NEAR(double(v), -2.0, 1e-3);
    DestroyRiftField2DOutcomeData(out);
    EXPECT_EQ(task->Release(), 0u);
}

TYPED_TEST(RiftRun, ResampledWithoutRiftsTheQuadsFollowTheNodeNumbering)
{
    using Real = TypeParam;
    auto* task = NewTask<Real>();
    auto relief = MakeInput<Real>({}, 0);
    ASSERT_EQ(task->SetParameters(2, &relief, 3, 1), S_OK);
    const ResamplingParametersT<Real> block{{2, 0, 1, 1, 3, 0.5}};
    ASSERT_EQ(task->SetResamplingParameters(&block, Real(5)), S_OK);
    RiftField2DOutcomeDataT<Real> out;
    ASSERT_EQ(RunTask<Real>(task, nullptr, out), S_OK);
    // 12 x 18 sub-cells, one vertex per node numbered row by row; quad (R, C)
    // names the corners (R, C + 1), (R + 1, C + 1), (R + 1, C), (R, C).
    const int32_t rows = 12, cols = 18, width = cols + 1;
    ASSERT_EQ(out.reliefMesh.vertexCount, (rows + 1) * width);
    ASSERT_EQ(out.reliefMesh.quads.rowCount, rows);
    ASSERT_EQ(out.reliefMesh.quads.colCount, cols);
    for (int32_t R = 0; R < rows; ++R)
        for (int32_t C = 0; C < cols; ++C) {
            // For R = 1 and C = 2 the four corners are the vertices 22, 41, 40 and 21. Code that
            // reads the mesh may rely on this order of corners, so a change to it shows here.
            const QuadIndices& q = out.reliefMesh.quads.rows[R][C];
            ASSERT_EQ(q.a, R * width + C + 1);
            ASSERT_EQ(q.b, (R + 1) * width + C + 1);
            ASSERT_EQ(q.c, (R + 1) * width + C);
            ASSERT_EQ(q.d, R * width + C);
        }
    // Index 20 is node (1, 1), one sub-step of 1/3 from the origin in both directions.
    const auto& corner = out.reliefMesh.vertices[width + 1];
    EXPECT_NEAR(double(corner.x), 1.0 / 3, 1e-5);
    EXPECT_NEAR(double(corner.y), 1.0 / 3, 1e-5);
    DestroyRiftField2DOutcomeData(out);
    EXPECT_EQ(task->Release(), 0u);
}

// The setters accept these values with S_OK; the checks are made in Run, before the sink hears of
// a start. That is why the cases assert success while filling the task and look for the failure in
// the run.
TEST(RiftRunFailures, RefusedBeforeAnyStage)
{
    struct Case {
        const char* name;
        int32_t mode;
        int32_t cellRatio;
        double resamplingSwitch;
        int32_t propertyRatio; // 0: no property
        double slopeWeight;
        int rifts;
        int coherence;
        HRESULT expected;
    };
    // Most rows change one thing in an otherwise plain run at ratio 2. The two rows with 1024 show
    // that the rule depends on the use: it divides 15360 but not 7680, and it is refused for a
    // property once a slope weight or resampling is asked for.
    const Case cases[] = {
        {"mode 4", 4, 2, 0, 0, 0, 0, 0, E_NOTIMPL},
        {"mode 1", 1, 2, 0, 0, 0, 0, 0, E_NOTIMPL},
        {"cell ratio 0", 2, 0, 0, 0, 0, 0, 0, kParamCode},
        {"cell ratio 7", 2, 7, 0, 0, 0, 0, 0, kParamCode},
        {"cell ratio 0x40000000", 2, 0x40000000, 0, 0, 0, 0, 0, kParamCode},
        {"resampled at 15360", 2, 15360, 1, 0, 0, 0, 0, kParamCode},
        {"resampled at 7, switch NaN is no resampling but 7 is no divisor", 2, 7, NAN, 0, 0, 0, 0, kParamCode},
        {"property ratio 7", 2, 2, 0, 7, 0, 0, 0, kParamCode},
        {"slopes at ratio 1024", 2, 2, 0, 1024, 1.5, 0, 0, kParamCode},
        {"resampled property at 1024", 2, 2, 2.5, 1024, 0, 0, 0, kParamCode},
        {"fewer coherence weights than rifts", 2, 2, 0, 0, 0, 2, 1, kParamCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* task = NewTask<double>();
        // The rifts of a case are copies of one segment; for the last case it is their number
        // against the weights that matters, not where they lie.
        auto relief = MakeInput<double>(std::vector<Segment>(size_t(c.rifts), Segment{2.5, -1, 2.5, 5}), c.coherence);
        ASSERT_EQ(task->SetParameters(c.mode, &relief, c.cellRatio, 1), S_OK);
        // The block is set even where the switch is 0, so its presence alone must not turn
        // resampling on.
        const ResamplingParametersD block{{1, 1, 1, 1, 1, 1}};
        ASSERT_EQ(task->SetResamplingParameters(&block, c.resamplingSwitch), S_OK);
        if (c.propertyRatio) {
            auto det = ConstantProperty<double>(1);
            ASSERT_EQ(task->AddDeterminedProperty(&det, c.propertyRatio, c.slopeWeight), S_OK);
        }
        RecordingSink sink;
        RiftField2DOutcomeDataD out;
        EXPECT_EQ(RunTask<double>(task, &sink, out), c.expected);
        // No begin call means that the refusal came before any work was announced.
        EXPECT_EQ(sink.beginCalls, 0);
        EXPECT_EQ(task->Release(), 0u);
    }
}

// The size of the surfaces is weighed up before the work starts, so a request that cannot fit ends
// in an error code at once. At ratio 15360 the whole window would take 24 * 2 * 15360 * 15360
// triangles, more than 11 thousand million, which no 32-bit count can hold.
TEST(RiftRunFailures, SurfacesBeyondMemoryAreRefusedBeforeAnyStage)
{
    // 24 cells: at ratio 15360, 2 x 15360^2 triangles a cell; resampled at
    // 7680, 4 x 10^8 nodes. Under a limit of 16 MB: at ratio 64 some 40 MB
    // of sub-grid nodes, or 33 MB of triangles, against a few hundred kB at
    // ratios 2 and 8.
    const struct {
        // Under the same limit of 16777216 bytes one ratio is refused and a smaller one accepted
        // in either mode, which shows that size decides. Ratio 64 means 257 * 385 = 98945 nodes or
        // 196608 triangles; ratio 8 means 3072 triangles.
        int32_t ratio;
        double resamplingSwitch;
        const char* limit; // TESSARO_MEMORY_LIMIT, or none
        HRESULT expected;
    } cases[] = {
        {15360, 0, nullptr, wiretest::kOutOfMemory},
        {7680, 1, nullptr, wiretest::kOutOfMemory},
        {64, 1, "16777216", wiretest::kOutOfMemory},
        {2, 1, "16777216", S_OK},
        {64, 0, "16777216", wiretest::kOutOfMemory},
        {8, 0, "16777216", S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ratio << " " << c.resamplingSwitch);
        // Set before the task is made, so that the limit is in force for the whole case.
        if (c.limit)
            setenv("TESSARO_MEMORY_LIMIT", c.limit, 1);
        auto* task = NewTask<double>();
        auto relief = MakeInput<double>({}, 0);
        ASSERT_EQ(task->SetParameters(2, &relief, c.ratio, 1), S_OK);
        const ResamplingParametersD block{{1, 1, 1, 1, 1, 1}};
        ASSERT_EQ(task->SetResamplingParameters(&block, c.resamplingSwitch), S_OK);
        RecordingSink sink;
        RiftField2DOutcomeDataD out;
        EXPECT_EQ(RunTask<double>(task, &sink, out), c.expected);
        EXPECT_EQ(sink.beginCalls, c.expected == S_OK ? 1 : 0);
        // Also called after a refused run, where RunTask has left `out` empty.
        DestroyRiftField2DOutcomeData(out);
        EXPECT_EQ(task->Release(), 0u);
        // The variable belongs to the whole process; left set, it would limit the cases and tests
        // that follow.
        unsetenv("TESSARO_MEMORY_LIMIT");
    }
}

TEST(RiftRunFailures, AStopAskedAfterAStagesWorkEndsTheRunBeforeItsClosingReport)
{
    // The relief's stage, then the property's, hears the stop only at full
    // scale, once its work is done; the run ends there instead of handing
    // out its outcome, and the stage is never closed.
    for (int stage : {0, 1}) {
        SCOPED_TRACE(stage);
        auto* task = NewTask<float>();
        auto relief = MakeInput<float>({{3, -1, 3, 5}}, 1);
        ASSERT_EQ(task->SetParameters(2, &relief, 2, 1), S_OK);
        auto det = ConstantProperty<float>(1);
        ASSERT_EQ(task->AddDeterminedProperty(&det, 1, 0), S_OK);
        RecordingSink sink;
        // Stage 0 is the relief and stage 1 the property, so the loop tries a stop at the end of
        // the first stage and of the last.
        sink.stopAtFullScaleOf = stage;
        RiftField2DOutcomeDataF out;
        EXPECT_EQ(RunTask<float>(task, &sink, out), kAbortedCode);
        ASSERT_FALSE(sink.reports.empty());
        // For stage 0 this also says that the property's stage was not started after the stop.
        EXPECT_EQ(sink.reports.back().stage, stage);
        EXPECT_EQ(sink.reports.back().position, 500.0);
        // Counts the reports of this stage at full scale. A second one would mean that the run
        // went on to close the stage after it had been told to stop.
        const auto full = std::count_if(sink.reports.begin(), sink.reports.end(), [&](const auto& r) {
            return r.stage == stage && r.position >= 500.0;
        });
        EXPECT_EQ(full, 1) << "stopped at its first report of full scale";
        EXPECT_EQ(task->Release(), 0u);
    }
}

TEST(RiftRunFailures, AStopThroughTheSinkEndsTheRunWithoutOutcome)
{
    // The relief's build, then the property's fit, asks to stop at its first
    // report.
    for (int stopStage : {0, 1}) {
        SCOPED_TRACE(stopStage);
        auto* task = NewTask<float>();
        auto relief = MakeInput<float>({{3, -1, 3, 5}}, 1);
        ASSERT_EQ(task->SetParameters(2, &relief, 2, 1), S_OK);
        auto det = ConstantProperty<float>(1);
        ASSERT_EQ(task->AddDeterminedProperty(&det, 1, 0), S_OK);
        RecordingSink sink;
        // Here the stop comes with the stage's first report, while its work is still going on, and
        // not at full scale as in the test before.
        sink.stopFromStage = stopStage;
        sink.beginDelayMs = 520;
        RiftField2DOutcomeDataF out;
        EXPECT_EQ(RunTask<float>(task, &sink, out), kAbortedCode);
        ASSERT_FALSE(sink.reports.empty());
        EXPECT_EQ(sink.reports.back().stage, stopStage);
        // A last position below 500 shows that the run broke off inside the stage; had the stage
        // been finished first, its last report would read 500.
        EXPECT_LT(sink.reports.back().position, 500.0);
        // An aborted run must not keep a reference to the task, so the test's own is still the
        // last one.
        EXPECT_EQ(task->Release(), 0u);
    }
}
