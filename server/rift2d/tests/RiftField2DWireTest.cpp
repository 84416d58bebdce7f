// The rifted 2D field task stream and its record, and the rifted outcome
// buffer: hand-written streams in F and D, round trips, streams cut short
// and counts that lie.
#include "server/rift2d/RiftField2DTaskWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "server/rift2d/RiftField2DOutcome.h"
#include "server/common/tests/WireTestSupport.h"

using namespace wiretest;

namespace {

#define F0 "00000000 "
#define F1 "0000803f "
#define F2 "00000040 "
#define F3 "00004040 "
#define F4 "00008040 "
#define F6 "0000c040 "
#define FH "0000003f "
#define F15 "0000c03f "
#define F30 "0000f041 "
#define FM1 "000080bf "
#define FM25 "000020c0 "
#define FPINF "0000807f "
#define FNINF "000080ff "
#define D0 "0000000000000000 "
#define D1 "000000000000f03f "
#define D2 "0000000000000040 "
#define D3 "0000000000000840 "
#define D4 "0000000000001040 "
#define D5 "0000000000001440 "
#define DH "000000000000e03f "
#define DQ "000000000000d03f "
#define DM1 "000000000000f0bf "
#define D100 "0000000000005940 "
#define DNAN "000000000000f87f "
#define DPINF "000000000000f07f "
#define DNINF "000000000000f0ff "
#define I0 "00000000 "
#define I1 "01000000 "
#define I2 "02000000 "
#define I3 "03000000 "
#define I4 "04000000 "
#define PAD3 "000000 "
#define PAD7 "00000000000000 "

// Mode 3; origin (1, 2), step 0.5, 30 degrees; cells [0, 1] to [2, 3); a
// rift of one segment and an empty rift; one value layer of one point; one
// area limit of one triangle; two coherence weights; then ratio 4, six
// resampling weights, switch -2.5, 2 threads, no properties.
const char* const kGoldenTaskF =
    I3                                    // mode
    F1 F2 FH F30                          // origin, step, angle
    I0 I1 I2 I3                           // window low (row, col), high
    I2                                    // rifts: 2
    I1 F0 FH F4 F15                       //   one segment: ax ay bx by
    I0                                    //   an empty rift
    I1 I1 F1 F2 FH F4 "01" PAD3           // value layers: 1 of 1: x y value weight exact
    I0                                    // normal layers
    I0                                    // point limit layers
    I1                                    // area limits: 1
    I1 F0 F0 F1 F0 F0 F1                  //   one triangle
    F2 FM1 "01 00"                        //   upper, lower, invert upper, invert lower
    F1 F2 FH F4                           // ws wg wd wp
    F1 F0                                 // anisotropy
    I2 FH FM1                             // coherence weights
    FNINF FPINF FH "00 01"                // bounds, precision, cut excess, AVX
    I4                                    // cell ratio
    F1 FH F2 F4 F6 F3                     // resampling parameters
    FM25                                  // resampling switch
    I2                                    // threads
    I0 I0 I0 I0 I0 I0;                    // the six property arrays

// Mode 2; origin (0, 0), step 1, angle 0; cells [0, 0] to [1, 1); one rift
// of two segments; no value layer; one normal layer of one point; one point
// limit layer of one point; no area; one coherence weight; ratio 1, switch
// NaN, 1 thread; one stochastic property with ratio 2 and slope weight 0.5.
const char* const kGoldenTaskD =
    I2
    D0 D0 D1 D0                           // origin, step, angle
    I0 I0 I1 I1                           // window
    I1 I2                                 // rifts: 1, of two segments
    D0 D0 DH DH
    DH DH D1 D0
    I0                                    // value layers
    I1 I1 D1 D2 D0 D0 D1 D3 D4 D5 "00" PAD7 // normals: x y nx ny nz gradient weight, value, value weight, exact
    I1 I1 D1 D1 D2 "01" PAD7              // point limits: x y value upper
    I0                                    // area limits
    D4 DH D2 D1                           // ws wg wd wp
    D1 D0                                 // anisotropy
    I1 DM1                                // coherence weights
    DNINF D100 DQ "01 00"                 // bounds, precision, cut excess, AVX
    I1                                    // cell ratio
    DH D1 D2 D4 D0 DM1                    // resampling parameters
    DNAN                                  // resampling switch
    I1                                    // threads
    I0 I0 I0                              // deterministic: records, ratios, weights
    I1                                    // stochastic records: 1
    D0 D0 D1 D0                           //   origin, step, angle
    I0                                    //   trend layers
    I1 I1 D1 D1 D2 D1 "00" PAD7           //   condition layers: 1 of 1
    I0 I0 I1 I1                           //   window
    D4 DH D2 D1 D1 D0                     //   ws wg wd wp, anisotropy
    I3 DH "01"                            //   realisations, sigma factor, AVX
    I1 I2                                 // stochastic ratios
    I1 DH;                                // stochastic slope weights

RiftField2DTaskDataF GoldenTaskF()
{
    RiftField2DTaskDataF t;
    t.mode = 3;
    t.cellRatio = 4;
    t.threadCount = 2;
    t.resampling = {{1, 0.5f, 2, 4, 6, 3}};
    t.resamplingSwitch = -2.5f;
    auto* r = static_cast<RiftField2DInputF*>(KVS::MemAlloc(sizeof(RiftField2DInputF)));
    *r = RiftField2DInputF{};
    r->origin = {1, 2};
    r->cellStep = 0.5f;
    r->angle = 30;
    r->windowLow = {0, 1};
    r->windowHigh = {2, 3};
    r->rifts = HeapDynArray({HeapArray({RiftSegmentF{0, 0.5f, 4, 1.5f}}), KVS::Array<RiftSegmentF>{}});
    r->valueLayers = HeapDynArray({HeapArray({ValuePointF{1, 2, 0.5f, 4, 1}})});
    r->areaLimits = HeapDynArray({AreaLimitF{HeapArray({AreaTriangleF{0, 0, 1, 0, 0, 1}}), 2, -1, 1, 0}});
    r->weights = {1, 2, 0.5f, 4};
    r->anisotropy = {1, 0};
    r->coherenceWeights = HeapDynArray({0.5f, -1.0f});
    r->lowerBound = -INFINITY;
    r->upperBound = INFINITY;
    r->constraintPrecision = 0.5f;
    r->cutExcess = 0;
    r->useAvx = 1;
    t.input = r;
    return t;
}

RiftField2DTaskDataD GoldenTaskD()
{
    RiftField2DTaskDataD t;
    t.mode = 2;
    t.cellRatio = 1;
    t.threadCount = 1;
    t.resampling = {{0.5, 1, 2, 4, 0, -1}};
    t.resamplingSwitch = std::nan("");
    auto* r = static_cast<RiftField2DInputD*>(KVS::MemAlloc(sizeof(RiftField2DInputD)));
    *r = RiftField2DInputD{};
    r->cellStep = 1;
    r->windowHigh = {1, 1};
    r->rifts = HeapDynArray({HeapArray({RiftSegmentD{0, 0, 0.5, 0.5}, RiftSegmentD{0.5, 0.5, 1, 0}})});
    r->normalLayers = HeapDynArray({HeapArray({NormalPointD{1, 2, 0, 0, 1, 3, 4, 5, 0}})});
    r->pointLimitLayers = HeapDynArray({HeapArray({PointLimitD{1, 1, 2, 1}})});
    r->weights = {4, 0.5, 2, 1};
    r->anisotropy = {1, 0};
    r->coherenceWeights = HeapDynArray({-1.0});
    r->lowerBound = -INFINITY;
    r->upperBound = 100;
    r->constraintPrecision = 0.25;
    r->cutExcess = 1;
    r->useAvx = 0;
    t.input = r;

    StochasticPropertyInputD s{};
    s.cellStep = 1;
    s.conditionLayers = HeapDynArray({HeapArray({ValuePointD{1, 1, 2, 1, 0}})});
    s.windowHigh = {1, 1};
    s.weights = {4, 0.5, 2, 1};
    s.anisotropy = {1, 0};
    s.realisationCount = 3;
    s.sigmaFactor = 0.5;
    s.useAvx = 1;
    t.properties.stochastic = HeapDynArray({s});
    t.properties.stochasticRatios = HeapDynArray({int32_t(2)});
    t.properties.stochasticSlopeWeights = HeapDynArray({0.5});
    return t;
}

template <class Task>
std::vector<uint8_t> Written(const Task& task)
{
    TestStream s;
    WriteRiftField2DTask(&s, task);
    return s.data;
}

template <class Task>
void ExpectReadFails(const std::vector<uint8_t>& bytes, HRESULT expected, const std::string& what)
{
    const int64_t live = Live();
    Task task;
    TestStream s(bytes);
    EXPECT_EQ(CodeOf([&] { ReadRiftField2DTask(&s, task); }), expected) << what;
    EXPECT_EQ(task.input, nullptr) << what;
    EXPECT_EQ(task.properties.stochastic.items, nullptr) << what;
    EXPECT_EQ(Live(), live) << what;
}

class RiftField2DWireTest : public LeakCheckedTest {};

} // namespace

TEST_F(RiftField2DWireTest, GoldenTaskStreamsAndBack)
{
    auto f = GoldenTaskF();
    const std::vector<uint8_t> goldenF = Hex(kGoldenTaskF);
    // mode; the record's 70 fixed bytes, rifts 28, values 28, normals and
    // limits 8, areas 42, coherence 12; ratio, 7 reals, threads, 6 counts.
    ASSERT_EQ(goldenF.size(), 4u + 70 + 28 + 28 + 8 + 42 + 12 + 4 + 28 + 4 + 24);
    EXPECT_EQ(ToHex(Written(f)), ToHex(goldenF));
    EXPECT_EQ(RiftField2DTaskStreamSize(f), goldenF.size());

    auto d = GoldenTaskD();
    const std::vector<uint8_t> goldenD = Hex(kGoldenTaskD);
    // mode; the record's 122 fixed bytes, rifts 72, values 4, normals 80,
    // limits 40, areas 4, coherence 12; ratio, 7 reals, threads; the
    // deterministic counts 12, the stochastic record 4 + 161, ratios 8,
    // weights 12.
    ASSERT_EQ(goldenD.size(), 4u + 122 + 72 + 4 + 80 + 40 + 4 + 12 + 4 + 56 + 4 + 12 + 4 + 161 + 8 + 12);
    EXPECT_EQ(ToHex(Written(d)), ToHex(goldenD));
    EXPECT_EQ(RiftField2DTaskStreamSize(d), goldenD.size());

    RiftField2DTaskDataF backF;
    TestStream inF(goldenF);
    ReadRiftField2DTask(&inF, backF);
    EXPECT_EQ(inF.position, goldenF.size());
    EXPECT_EQ(backF.mode, 3);
    EXPECT_EQ(backF.cellRatio, 4);
    EXPECT_EQ(backF.threadCount, 2);
    EXPECT_EQ(backF.resamplingSwitch, -2.5f);
    EXPECT_EQ(backF.resampling.item[4], 6.0f);
    ASSERT_NE(backF.input, nullptr);
    const RiftField2DInputF& rf = *backF.input;
    EXPECT_EQ(rf.windowLow.col, 1);
    EXPECT_EQ(rf.windowHigh.row, 2);
    ASSERT_EQ(rf.rifts.count, 2);
    EXPECT_EQ(rf.rifts.capacity, 2);
    EXPECT_EQ(rf.rifts.items[0].items[0].by, 1.5f);
    EXPECT_EQ(rf.rifts.items[1].count, 0);
    EXPECT_EQ(rf.rifts.items[1].items, nullptr);
    ASSERT_EQ(rf.coherenceWeights.count, 2);
    EXPECT_EQ(rf.coherenceWeights.items[1], -1.0f);
    EXPECT_EQ(rf.areaLimits.items[0].invertUpper, 1);
    EXPECT_EQ(rf.upperBound, INFINITY);
    EXPECT_EQ(ToHex(Written(backF)), ToHex(goldenF));

    RiftField2DTaskDataD backD;
    TestStream inD(goldenD);
    ReadRiftField2DTask(&inD, backD);
    EXPECT_EQ(inD.position, goldenD.size());
    EXPECT_TRUE(std::isnan(backD.resamplingSwitch));
    EXPECT_EQ(backD.input->rifts.items[0].count, 2);
    EXPECT_EQ(backD.input->rifts.items[0].items[1].bx, 1.0);
    EXPECT_EQ(backD.input->normalLayers.items[0].items[0].valueWeight, 5.0);
    EXPECT_EQ(backD.input->upperBound, 100.0);
    ASSERT_EQ(backD.properties.stochastic.count, 1);
    EXPECT_EQ(backD.properties.stochastic.items[0].realisationCount, 3);
    EXPECT_EQ(backD.properties.stochasticRatios.items[0], 2);
    EXPECT_EQ(ToHex(Written(backD)), ToHex(goldenD));

    for (auto* t : {&f, &backF})
        DestroyRiftField2DTaskData(*t);
    for (auto* t : {&d, &backD})
        DestroyRiftField2DTaskData(*t);
}

TEST_F(RiftField2DWireTest, WithoutInputNothingIsWrittenOrSizedOrRead)
{
    RiftField2DTaskDataF none;
    TestStream s;
    EXPECT_EQ(CodeOf([&] { WriteRiftField2DTask(&s, none); }), kInternal);
    EXPECT_TRUE(s.data.empty());
    EXPECT_EQ(CodeOf([&] { (void)RiftField2DTaskStreamSize(none); }), kInternal);
    auto held = GoldenTaskF();
    TestStream in(Hex(kGoldenTaskF));
    EXPECT_EQ(CodeOf([&] { ReadRiftField2DTask(&in, held); }), kInternal);
    EXPECT_EQ(in.position, 0u);
    // Lists of unequal lengths are refused before the first byte.
    KVS::Append(held.properties.determinedRatios, 3);
    TestStream out;
    EXPECT_EQ(CodeOf([&] { WriteRiftField2DTask(&out, held); }), kInternal);
    EXPECT_TRUE(out.data.empty());
    DestroyRiftField2DTaskData(held);
}

TEST_F(RiftField2DWireTest, TruncatedAtEveryByte)
{
    const std::vector<uint8_t> f = Hex(kGoldenTaskF), d = Hex(kGoldenTaskD);
    ForEveryCut(f, "F", [](const auto& bytes, const auto& what) {
        ExpectReadFails<RiftField2DTaskDataF>(bytes, kRange, what);
    });
    ForEveryCut(d, "D", [](const auto& bytes, const auto& what) {
        ExpectReadFails<RiftField2DTaskDataD>(bytes, kRange, what);
    });
}

TEST_F(RiftField2DWireTest, CountsAreCheckedBeforeUse)
{
    const std::vector<uint8_t> f = Hex(kGoldenTaskF);
    const size_t rifts = 4 + 16 + 16;
    const size_t values = rifts + 28;
    const size_t areas = values + 28 + 8;
    const size_t coherence = areas + 42 + 24;
    const size_t properties = coherence + 12 + 14 + 4 + 28 + 4;
    const struct {
        size_t at;
        int32_t value;
        const char* what;
    } cases[] = {
        {rifts, -1, "negative rift count"},
        {rifts + 4, -1, "negative segment count"},
        {rifts + 24, 0x7fffffff, "a segment count far beyond the stream"},
        {values, -3, "negative value layer count"},
        {values + 4, -1, "negative point count"},
        {areas, -1, "negative area count"},
        {areas + 4, -1, "negative triangle count"},
        {coherence, -1, "negative coherence count"},
        {coherence, 0x7fffffff, "a coherence count far beyond the stream"},
        {properties, -1, "negative property count"},
        {properties + 4, 1, "ratios that do not pair with the records"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = f;
        PutInt32At(bytes, c.at, c.value);
        ExpectReadFails<RiftField2DTaskDataF>(bytes, kRange, c.what);
    }
    // Every allocation of the read failing in turn, until none is left to fail.
    for (int64_t n = 0;; ++n) {
        RiftField2DTaskDataF task;
        TestStream s(f);
        KVS::TestHooks::FailAllocationAfter(n);
        const HRESULT hr = CodeOf([&] { ReadRiftField2DTask(&s, task); });
        KVS::TestHooks::FailAllocationAfter(-1);
        if (hr == S_OK) {
            EXPECT_GE(n, 8) << "the record, its five lists and their elements are each a block";
            DestroyRiftField2DTaskData(task);
            break;
        }
        ASSERT_EQ(hr, kOutOfMemory) << "allocation " << n;
        EXPECT_EQ(task.input, nullptr);
    }
}

// ---------------------------------------------------------------------------
// The outcome buffer

namespace {

// Triangulation mode in F: one relief triangle, one value layer of one fit,
// one normals layer, one deterministic property of one triangle, one
// stochastic property of one triangle in two realisations; the relief mesh
// and the four mesh lists empty.
const char* const kGoldenOutcomeF =
    I1                                    // relief triangles: 1
    F0 F0 F1 F0 F0 F1                     //   corner x y z nx ny nz
    F1 F0 F2 FH F0 F1                     //
    F0 F1 F3 F0 FM1 F1                    //
    I0 I0 I0                              // relief mesh: no vertices, no quads
    I1 I1 F15                             // value layer fits: [[1.5]]
    I0                                    // normal layer fits: none
    I1 I1 FH FM1 F1                       // normal layer normals: [[(0.5, -1, 1)]]
    I1 I1                                 // property triangles: one list of one
    F4 F4 F1 F0 F0 F1
    F6 F4 F2 F0 F0 F1
    F4 F6 F3 F0 F0 F1
    I1 I1 F1 F2 F3                        // property corner values
    I1 I0                                 // stochastic triangles: one property, none
    I1 I2 I1 F4 F6 FH FM1 F0 F15          // stochastic corner values: 2 realisations x 1
    I0 I0 I0 I0;                          // the mesh lists

// Resampling mode in D: a relief mesh of three vertices and one quad, one
// normal layer fit, one deterministic property mesh with vertices but no
// quads and a value per vertex; the triangle lists empty.
const char* const kGoldenOutcomeD =
    I0                                    // relief triangles
    I3 I1 I1                              // relief mesh: V R C
    D0 D0 D1 D0 D0 D1                     //   vertices
    D1 D0 D2 DH D0 DQ
    D1 D1 D3 D0 DM1 D1
    I0 I1 I2 I1                           //   quad
    I0                                    // value layer fits
    I1 I1 D2                              // normal layer fits: [[2]]
    I0                                    // normal layer normals
    I0 I0 I0 I0                           // the triangle lists
    I1 I2 I0 I0                           // property meshes: one, V 2, no quads
    D4 D4 D1 D0 D0 D1
    D5 D4 D2 D0 D0 D1
    I1 I2 DH DM1                          // property mesh values
    I0 I0;                                // stochastic meshes and values

RiftField2DOutcomeDataF GoldenOutcomeF()
{
    using N = SurfaceNodeT<float>;
    using T = SurfaceTriangleT<float>;
    RiftField2DOutcomeDataF o;
    o.reliefTriangles = HeapArray({T{{N{0, 0, 1, 0, 0, 1}, N{1, 0, 2, 0.5f, 0, 1}, N{0, 1, 3, 0, -1, 1}}}});
    o.valueLayerFits = HeapArray({HeapArray({1.5f})});
    o.normalLayerNormals = HeapArray({HeapArray({TripleT<float>{0.5f, -1, 1}})});
    o.propertyTriangles =
        HeapArray({HeapArray({T{{N{4, 4, 1, 0, 0, 1}, N{6, 4, 2, 0, 0, 1}, N{4, 6, 3, 0, 0, 1}}}})});
    o.propertyTriangleValues = HeapArray({HeapArray({TripleT<float>{1, 2, 3}})});
    o.stochasticPropertyTriangles = HeapArray({KVS::Array<T>{}});
    o.stochasticPropertyTriangleValues = HeapArray(
        {RowTable<TripleT<float>>{Rows({Row({TripleT<float>{4, 6, 0.5f}}), Row({TripleT<float>{-1, 0, 1.5f}})}), 2, 1}});
    return o;
}

RiftField2DOutcomeDataD GoldenOutcomeD()
{
    using N = SurfaceNodeT<double>;
    RiftField2DOutcomeDataD o;
    o.reliefMesh.vertices = HeapArray({N{0, 0, 1, 0, 0, 1}, N{1, 0, 2, 0.5, 0, 0.25}, N{1, 1, 3, 0, -1, 1}}).items;
    o.reliefMesh.vertexCount = 3;
    o.reliefMesh.quads = {Rows({Row({QuadIndices{0, 1, 2, 1}})}), 1, 1};
    o.normalLayerFits = HeapArray({HeapArray({2.0})});
    SurfaceMeshT<double> property;
    property.vertices = HeapArray({N{4, 4, 1, 0, 0, 1}, N{5, 4, 2, 0, 0, 1}}).items;
    property.vertexCount = 2;
    o.propertyMeshes = HeapArray({property});
    o.propertyMeshValues = HeapArray({HeapArray({0.5, -1.0})});
    return o;
}

template <class Data>
std::vector<uint8_t> Serialized(Data& d)
{
    OutcomeBuffer buffer;
    SerializeRiftField2DOutcome(d, buffer);
    std::vector<uint8_t> bytes = wiretest::OutcomeBufferBytes(buffer);
    FreeOutcomeBuffer(buffer);
    return bytes;
}

template <class Data>
void ReadOutcomeFrom(TestStream& s, Data& d)
{
    StreamReaderHolder reader(&s);
    ReadRiftField2DOutcome(*reader, d);
}

template <class Data>
void ExpectOutcomeReadFails(const std::vector<uint8_t>& bytes, const std::string& what)
{
    const int64_t live = Live();
    TestStream s(bytes);
    Data d;
    EXPECT_EQ(CodeOf([&] { ReadOutcomeFrom(s, d); }), kRange) << what;
    EXPECT_EQ(d.reliefTriangles.items, nullptr) << what;
    EXPECT_EQ(d.reliefMesh.vertices, nullptr) << what;
    EXPECT_EQ(Live(), live) << what;
}

} // namespace

TEST_F(RiftField2DWireTest, GoldenOutcomeBuffersAndBack)
{
    RiftField2DOutcomeDataF f = GoldenOutcomeF();
    const std::vector<uint8_t> goldenF = Hex(kGoldenOutcomeF);
    ASSERT_EQ(goldenF.size(), 4u + 72 + 12 + 12 + 4 + 20 + 8 + 72 + 20 + 8 + 36 + 16);
    EXPECT_EQ(RiftField2DOutcomeBufferSize(f), goldenF.size());
    EXPECT_EQ(ToHex(Serialized(f)), ToHex(goldenF));
    EXPECT_EQ(f.reliefTriangles.items, nullptr) << "the results leave the outcome as they are serialized";
    EXPECT_EQ(f.stochasticPropertyTriangleValues.items, nullptr);

    TestStream inF(goldenF);
    RiftField2DOutcomeDataF backF;
    ReadOutcomeFrom(inF, backF);
    EXPECT_EQ(inF.position, goldenF.size());
    ASSERT_EQ(backF.reliefTriangles.count, 1);
    EXPECT_EQ(backF.reliefTriangles.items[0].corner[2].z, 3.0f);
    EXPECT_EQ(backF.reliefMesh.vertices, nullptr);
    EXPECT_EQ(backF.propertyTriangles.items[0].items[0].corner[1].x, 6.0f);
    EXPECT_EQ(backF.propertyTriangleValues.items[0].items[0].c, 3.0f);
    ASSERT_EQ(backF.stochasticPropertyTriangles.count, 1);
    EXPECT_EQ(backF.stochasticPropertyTriangles.items[0].items, nullptr);
    const auto& realisations = backF.stochasticPropertyTriangleValues.items[0];
    ASSERT_EQ(realisations.rowCount, 2);
    EXPECT_EQ(realisations.rows[1][0].c, 1.5f);
    EXPECT_EQ(ToHex(Serialized(backF)), ToHex(goldenF));

    RiftField2DOutcomeDataD d = GoldenOutcomeD();
    const std::vector<uint8_t> goldenD = Hex(kGoldenOutcomeD);
    ASSERT_EQ(goldenD.size(), 4u + 12 + 144 + 16 + 4 + 16 + 4 + 16 + 4 + 12 + 96 + 24 + 8);
    EXPECT_EQ(ToHex(Serialized(d)), ToHex(goldenD));
    TestStream inD(goldenD);
    RiftField2DOutcomeDataD backD;
    ReadOutcomeFrom(inD, backD);
    ASSERT_EQ(backD.reliefMesh.vertexCount, 3);
    EXPECT_EQ(backD.reliefMesh.vertices[1].nz, 0.25);
    ASSERT_EQ(backD.reliefMesh.quads.rowCount, 1);
    EXPECT_EQ(backD.reliefMesh.quads.rows[0][0].c, 2);
    ASSERT_EQ(backD.propertyMeshes.count, 1);
    EXPECT_EQ(backD.propertyMeshes.items[0].vertexCount, 2) << "vertices travel without quads";
    EXPECT_EQ(backD.propertyMeshes.items[0].quads.rows, nullptr);
    EXPECT_EQ(backD.propertyMeshValues.items[0].items[1], -1.0);
    EXPECT_EQ(ToHex(Serialized(backD)), ToHex(goldenD));
}

TEST_F(RiftField2DWireTest, OutcomeCutShortOrWithBadCounts)
{
    const std::vector<uint8_t> f = Hex(kGoldenOutcomeF), d = Hex(kGoldenOutcomeD);
    ForEveryCut(f, "F", ExpectOutcomeReadFails<RiftField2DOutcomeDataF>);
    ForEveryCut(d, "D", ExpectOutcomeReadFails<RiftField2DOutcomeDataD>);

    const size_t mesh = 4;         // the relief mesh's V, R, C in the D buffer
    const size_t quad = 16 + 144;  // its one quad
    const size_t propertyMesh = quad + 16 + 4 + 12 + 4 + 16 + 4;
    const struct {
        size_t at;
        int32_t value;
        const char* what;
    } cases[] = {
        {0, -1, "negative triangle count"},
        {mesh, -1, "negative vertex count"},
        {mesh, INT32_MAX, "a vertex count far beyond the buffer"},
        {mesh + 4, -1, "negative quad rows"},
        {mesh + 8, -1, "negative quad columns"},
        {quad + 8, 3, "a quad naming a vertex past the last"},
        {quad + 12, -1, "a quad naming a negative vertex"},
        {propertyMesh, -2, "negative mesh list count"},
        {propertyMesh + 4, -1, "negative vertex count in a list"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = d;
        PutInt32At(bytes, c.at, c.value);
        ExpectOutcomeReadFails<RiftField2DOutcomeDataD>(bytes, c.what);
    }
}
