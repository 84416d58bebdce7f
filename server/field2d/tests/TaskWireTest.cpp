/*
 * Checks the byte stream of 2D field tasks from both ends: hand-written hex streams pin the exact
 * layout, and generated tasks go through write, read and structural comparison. Tasks are built on
 * the KVS heap, written to an in-memory TestStream and read into an empty task, which
 * ExpectSameTask compares with the source. The malformed-stream tests start from the same golden
 * bytes and cut or patch them, or make a read or an allocation fail. Tasks own raw heap blocks and
 * the fixture checks for leaks, so a test must destroy each task it built or read successfully.
 */
#include "server/field2d/TaskWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "server/common/tests/WireTestSupport.h"

using namespace wiretest;

namespace {

// Maps a real type to its flat record, stochastic record and task, so that the typed tests can be
// written once. There is no general definition, so another real type fails to compile until it
// gets its own specialisation.
template <class Real>
struct Kinds;
template <>
struct Kinds<float> {
    using Flat = FlatField2DInputF;
    using Stoch = StochasticPropertyInputF;
    using Task = FlatField2DTaskDataF;
};
template <>
struct Kinds<double> {
    using Flat = FlatField2DInputD;
    using Stoch = StochasticPropertyInputD;
    using Task = FlatField2DTaskDataD;
};

// Blocks as clients fill them: whatever the padding holds (here 0xCC) must
// not reach the stream.
template <class Block>
Block Padded(Block b)
{
    // Blocks without a trailing flag, such as the area triangles, count as meaningful over their
    // whole size.
    size_t meaningful = sizeof(Block);
    // The requires test runs at compile time, so offsetof is formed just for a member that exists.
    // It relies on the flag being the last member: in a ValuePointF four floats and the flag make
    // 17 meaningful bytes, and the other 3 of its 20 are padding.
    if constexpr (requires { b.exact; })
        meaningful = offsetof(Block, exact) + 1;
    else if constexpr (requires { b.isUpper; })
        meaningful = offsetof(Block, isUpper) + 1;
    Block out;
    // The fill has to come before the copy, which then overwrites the meaningful bytes and leaves
    // 0xCC behind the flag. The golden streams hold zeros there, so a writer that copied blocks
    // whole would fail the comparison.
    std::memset(static_cast<void*>(&out), 0xCC, sizeof(out));
    std::memcpy(static_cast<void*>(&out), &b, meaningful);
    return out;
}

// Fills the window, weights and anisotropy that flat and stochastic records have in common. The
// four window indices differ from each other, and so do the four weights, so two fields swapped on
// the wire change the bytes.
template <class Record>
void SetShape(Record& r)
{
    r.windowLow = {0, 1};
    r.windowHigh = {2, 3};
    r.weights = {1, 2, 0.5f, 4};
    r.anisotropy = {1, 0};
}

// ---------------------------------------------------------------------------
// Hand-written streams. Reals as hex: F 1 = 0000803f, 2 = 00000040,
// 0.5 = 0000003f, 4 = 00008040, -1 = 000080bf, +inf = 0000807f, -inf = 000080ff.
#define F0 "00000000 "
#define F1 "0000803f "
#define F2 "00000040 "
#define FH "0000003f "
#define F4 "00008040 "
#define FM "000080bf "
#define FPINF "0000807f "
#define FNINF "000080ff "
// Doubles are little-endian as well: 1 is 3ff0000000000000 and so reads 000000000000f03f. Each
// macro ends in a space, which keeps the values apart when the adjacent literals are joined.
#define D0 "0000000000000000 "
#define D1 "000000000000f03f "
#define D2 "0000000000000040 "
#define DH "000000000000e03f "
#define D4 "0000000000001040 "
#define DM "000000000000f0bf "
// This is the quiet NaN with no payload bits. The comparison is by bytes, so the NaN in the task
// must have exactly this pattern and must not be replaced by another NaN on the way.
#define DNAN "000000000000f87f "
#define DPINF "000000000000f07f "
#define DNINF "000000000000f0ff "
#define I0 "00000000 "
#define I1 "01000000 "
#define I2 "02000000 "
#define I3 "03000000 "
#define I4 "04000000 "
// Padding after a one-byte flag. PAD3 fills a float value point from 17 to 20 bytes; PAD7 fills a
// double point limit from 25 to 32 and a double value point from 33 to 40.
#define PAD3 "000000 "
#define PAD7 "00000000000000 "

// An F task: mode 3, cell ratio 4, one value layer of three points, nothing
// else, two threads.
const char* const kGoldenF =
    I3 I4                                     // mode, cell ratio
    F1 F2 FH F0                               // origin, cell step, angle
    I1 I3                                     // value layers: 1, of 3 points
    F1 F2 FH F1 "01" PAD3                     //   x y value weight exact
    F2 F1 FM FH "00" PAD3                     //
    F0 F0 F2 F1 "02" PAD3                     //   a flag of 2 travels as 2
    I0 I0 I0 I0                               // normals, limits, area limits, integrals
    I0 I1 I2 I3                               // window low, high (row, column)
    F1 F2 FH F4 F1 F0                         // ws wg wd wp, anisotropy
    FNINF FPINF FH "00 01"                    // bounds, precision, cut excess, AVX
    I0 I0 I0 I0 I0 I0                         // the six property arrays
    I2;                                       // threads

// Builds in memory the task that kGoldenF spells out, so the two must be changed together. The
// caller owns the result and releases it with DestroyFlatField2DTaskData.
FlatField2DTaskDataF GoldenTaskF()
{
    FlatField2DTaskDataF t;
    t.mode = 3;
    t.cellRatio = 4;
    t.threadCount = 2;
    // The record comes from the KVS heap because the task owns it through a raw pointer. The block
    // is uninitialised, so an empty record is assigned over it before any field is set; the arrays
    // left untouched then go out with a count of zero.
    auto* r = static_cast<FlatField2DInputF*>(KVS::MemAlloc(sizeof(FlatField2DInputF)));
    *r = FlatField2DInputF{};
    r->origin = {1, 2};
    r->cellStep = 0.5f;
    r->angle = 0;
    r->valueLayers = HeapDynArray({HeapArray({Padded(ValuePointF{1, 2, 0.5f, 1, 1}),
                                              Padded(ValuePointF{2, 1, -1, 0.5f, 0}),
                                              Padded(ValuePointF{0, 0, 2, 1, 2})})});
    SetShape(*r);
    r->lowerBound = -INFINITY;
    r->upperBound = INFINITY;
    r->constraintPrecision = 0.5f;
    r->cutExcess = 0;
    r->useAvx = 1;
    t.input = r;
    return t;
}

// A D task: mode 2, cell ratio 1; a value layer without points, one point
// limit, one area limit (upper bound none), one area integral without
// triangles; one stochastic property; one thread.
const char* const kGoldenD =
    I2 I1                                     // mode, cell ratio
    D0 D0 D1 D0                               // origin, cell step, angle
    I1 I0                                     // value layers: 1, of 0 points
    I0                                        // normal layers
    I1 I1 D1 D1 D2 "01" PAD7                  // limit layers: 1 of 1: x y value upper
    I1                                        // area limits: 1
    I1 D0 D0 D1 D0 D0 D1                      //   1 triangle
    DNAN DM "00 01"                           //   upper, lower, invert upper, invert lower
    I1                                        // area integrals: 1
    I0 DH "01"                                //   no triangles, value, invert
    I0 I0 I1 I1                               // window
    D1 D2 DH D4 D1 D0                         // ws wg wd wp, anisotropy
    DNINF DPINF DH "01 00"                    // bounds, precision, cut excess, AVX
    I0 I0 I0                                  // deterministic: records, ratios, weights
    I1                                        // stochastic records: 1
    D0 D0 D1 D0                               //   origin, step, angle
    I0                                        //   trend layers
    I1 I1 D1 D1 D2 D1 "00" PAD7               //   condition layers: 1 of 1
    I0 I0 I1 I1                               //   window
    D4 DH D2 D1 D1 D0                         //   ws wg wd wp, anisotropy
    I3 DH "01"                                //   realisations, sigma factor, AVX
    I1 I2                                     // stochastic ratios
    I1 DH                                     // stochastic slope weights
    I1;                                       // threads

// Counterpart of kGoldenD, using the parts that the F task leaves empty. Both zero-length cases
// occur here: a value layer without points and an area integral without triangles.
FlatField2DTaskDataD GoldenTaskD()
{
    FlatField2DTaskDataD t;
    t.mode = 2;
    t.cellRatio = 1;
    t.threadCount = 1;
    auto* r = static_cast<FlatField2DInputD*>(KVS::MemAlloc(sizeof(FlatField2DInputD)));
    *r = FlatField2DInputD{};
    r->origin = {0, 0};
    r->cellStep = 1;
    r->valueLayers = HeapDynArray({KVS::Array<ValuePointD>{}});
    r->pointLimitLayers = HeapDynArray({HeapArray({Padded(PointLimitD{1, 1, 2, 1})})});
    // The NaN stands for an absent upper bound and travels as an ordinary value. The last two
    // numbers are invert upper 0 and invert lower 1, which appear as "00 01" in the stream.
    r->areaLimits =
        HeapDynArray({AreaLimitD{HeapArray({AreaTriangleD{0, 0, 1, 0, 0, 1}}), std::nan(""), -1, 0, 1}});
    r->areaIntegrals = HeapDynArray({AreaIntegralD{{}, 0.5, 1}});
    r->windowLow = {0, 0};
    r->windowHigh = {1, 1};
    r->weights = {1, 2, 0.5, 4};
    r->anisotropy = {1, 0};
    r->lowerBound = -INFINITY;
    r->upperBound = INFINITY;
    r->constraintPrecision = 0.5;
    r->cutExcess = 1;
    r->useAvx = 0;
    t.input = r;

    // The weights are those of the input record in another order, and the AVX flag is 1 here
    // against 0 there, so values taken from the wrong record would show up in the bytes.
    StochasticPropertyInputD s{};
    s.cellStep = 1;
    s.conditionLayers = HeapDynArray({HeapArray({Padded(ValuePointD{1, 1, 2, 1, 0})})});
    s.windowLow = {0, 0};
    s.windowHigh = {1, 1};
    s.weights = {4, 0.5, 2, 1};
    s.anisotropy = {1, 0};
    s.realisationCount = 3;
    s.sigmaFactor = 0.5;
    s.useAvx = 1;
    // The array takes over the blocks s points to, so s is not released separately. The ratios and
    // slope weights run parallel to the records and need the same count, here one each.
    t.properties.stochastic = HeapDynArray({s});
    t.properties.stochasticRatios = HeapDynArray({int32_t(2)});
    t.properties.stochasticSlopeWeights = HeapDynArray({0.5});
    return t;
}

// ---------------------------------------------------------------------------
// Structural comparison: every scalar by its bytes (NaN equals NaN), every
// block by its meaningful bytes.

template <class T>
bool SameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Takes the source as a and the array that was read as b; the roles are not interchangeable, since
// just b must have a null pointer when the count is zero. Padding is left out because the source
// holds 0xCC there and the stream holds zeros.
template <class Block>
void ExpectSameBlocks(const KVS::Array<Block>& a, const KVS::Array<Block>& b, const char* what)
{
    // A failed ASSERT leaves this function alone, not the caller. It has to come first, because
    // the loop below indexes both arrays by the count of a.
    ASSERT_EQ(a.count, b.count) << what;
    if (a.count == 0) {
        EXPECT_EQ(b.items, nullptr) << what;
        return;
    }
    size_t meaningful = sizeof(Block);
    if constexpr (requires { a.items->exact; })
        meaningful = offsetof(Block, exact) + 1;
    else if constexpr (requires { a.items->isUpper; })
        meaningful = offsetof(Block, isUpper) + 1;
    for (int32_t i = 0; i < a.count; ++i)
        EXPECT_EQ(std::memcmp(&a.items[i], &b.items[i], meaningful), 0) << what << " element " << i;
}

template <class Layer>
void ExpectSameLayers(const KVS::DynArray<Layer>& a, const KVS::DynArray<Layer>& b, const char* what)
{
    ASSERT_EQ(a.count, b.count) << what;
    // An array that was read is allocated at exactly its count. The source is not held to this, as
    // MakeTask builds some of its arrays by appending.
    EXPECT_EQ(b.capacity, b.count) << what;
    for (int32_t i = 0; i < a.count; ++i)
        ExpectSameBlocks(a.items[i], b.items[i], what);
}

template <class Record>
void ExpectSameShape(const Record& a, const Record& b)
{
    // Bytes are compared even for plain reals, so a value that was converted or rounded on its way
    // through the stream is noticed.
    EXPECT_TRUE(SameBytes(a.origin, b.origin));
    EXPECT_TRUE(SameBytes(a.cellStep, b.cellStep));
    EXPECT_TRUE(SameBytes(a.angle, b.angle));
    EXPECT_TRUE(SameBytes(a.windowLow, b.windowLow));
    EXPECT_TRUE(SameBytes(a.windowHigh, b.windowHigh));
    EXPECT_TRUE(SameBytes(a.weights, b.weights));
    EXPECT_TRUE(SameBytes(a.anisotropy, b.anisotropy));
    EXPECT_EQ(a.useAvx, b.useAvx);
}

template <class Record>
void ExpectSameFlat(const Record& a, const Record& b)
{
    ExpectSameShape(a, b);
    ExpectSameLayers(a.valueLayers, b.valueLayers, "value layers");
    ExpectSameLayers(a.normalLayers, b.normalLayers, "normal layers");
    ExpectSameLayers(a.pointLimitLayers, b.pointLimitLayers, "point limit layers");
    // The counts are asserted before the loop so that a shorter array in b is never indexed past
    // its end.
    ASSERT_EQ(a.areaLimits.count, b.areaLimits.count);
    for (int32_t i = 0; i < a.areaLimits.count; ++i) {
        const auto &x = a.areaLimits.items[i], &y = b.areaLimits.items[i];
        ExpectSameBlocks(x.triangles, y.triangles, "area limit triangles");
        // The bounds may be NaN, which a comparison with == would report as different even after a
        // perfect round trip.
        EXPECT_TRUE(SameBytes(x.upper, y.upper) && SameBytes(x.lower, y.lower));
        EXPECT_EQ(x.invertUpper, y.invertUpper);
        EXPECT_EQ(x.invertLower, y.invertLower);
    }
    ASSERT_EQ(a.areaIntegrals.count, b.areaIntegrals.count);
    for (int32_t i = 0; i < a.areaIntegrals.count; ++i) {
        const auto &x = a.areaIntegrals.items[i], &y = b.areaIntegrals.items[i];
        ExpectSameBlocks(x.triangles, y.triangles, "area integral triangles");
        EXPECT_TRUE(SameBytes(x.value, y.value));
        EXPECT_EQ(x.invert, y.invert);
    }
    EXPECT_TRUE(SameBytes(a.lowerBound, b.lowerBound));
    EXPECT_TRUE(SameBytes(a.upperBound, b.upperBound));
    EXPECT_TRUE(SameBytes(a.constraintPrecision, b.constraintPrecision));
    EXPECT_EQ(a.cutExcess, b.cutExcess);
}

template <class Record>
void ExpectSameStochastic(const Record& a, const Record& b)
{
    ExpectSameShape(a, b);
    ExpectSameLayers(a.trendLayers, b.trendLayers, "trend layers");
    ExpectSameLayers(a.conditionLayers, b.conditionLayers, "condition layers");
    EXPECT_EQ(a.realisationCount, b.realisationCount);
    EXPECT_TRUE(SameBytes(a.sigmaFactor, b.sigmaFactor));
}

// Serves the ratio and slope weight arrays, whose elements are single numbers without padding.
template <class A>
void ExpectSamePlain(const A& a, const A& b)
{
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(b.capacity, b.count);
    for (int32_t i = 0; i < a.count; ++i)
        EXPECT_TRUE(SameBytes(a.items[i], b.items[i]));
}

// Walks the whole task, input record first and then the six property arrays. The counts of the
// ratios and weights are not compared with those of the records here; each array is only matched
// with its counterpart in the other task.
template <class Task>
void ExpectSameTask(const Task& a, const Task& b)
{
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.cellRatio, b.cellRatio);
    EXPECT_EQ(a.threadCount, b.threadCount);
    // Both inputs are dereferenced on the next line, so a missing one has to end the comparison
    // here.
    ASSERT_TRUE(a.input && b.input);
    ExpectSameFlat(*a.input, *b.input);
    const auto &p = a.properties, &q = b.properties;
    ASSERT_EQ(p.determined.count, q.determined.count);
    for (int32_t i = 0; i < p.determined.count; ++i)
        ExpectSameFlat(p.determined.items[i], q.determined.items[i]);
    ExpectSamePlain(p.determinedRatios, q.determinedRatios);
    ExpectSamePlain(p.determinedSlopeWeights, q.determinedSlopeWeights);
    ASSERT_EQ(p.stochastic.count, q.stochastic.count);
    for (int32_t i = 0; i < p.stochastic.count; ++i)
        ExpectSameStochastic(p.stochastic.items[i], q.stochastic.items[i]);
    ExpectSamePlain(p.stochasticRatios, q.stochasticRatios);
    ExpectSamePlain(p.stochasticSlopeWeights, q.stochasticSlopeWeights);
}

// Writes to a fresh stream and returns the bytes. The task is taken by const reference and stays
// with the caller.
template <class Task>
std::vector<uint8_t> Written(const Task& task)
{
    TestStream s;
    WriteFlatField2DTask(&s, task);
    return s.data;
}

// Every test leaves the heap as it found it.
class TaskWireTest : public LeakCheckedTest {};

} // namespace

// ---------------------------------------------------------------------------

TEST_F(TaskWireTest, GoldenStreams)
{
    FlatField2DTaskDataF f = GoldenTaskF();
    const std::vector<uint8_t> goldenF = Hex(kGoldenF);
    ASSERT_EQ(goldenF.size(), 190u); // the record's 154 bytes and 36 of the task
    // Hex strings are compared instead of byte vectors, so a mismatch is printed in the notation
    // of the golden text.
    EXPECT_EQ(ToHex(Written(f)), ToHex(goldenF));
    EXPECT_EQ(FlatField2DTaskStreamSize(f), goldenF.size());

    FlatField2DTaskDataD d = GoldenTaskD();
    const std::vector<uint8_t> goldenD = Hex(kGoldenD);
    // 8 bytes of mode and ratio, 265 of the input record, 12 of empty deterministic arrays, 4 of
    // the stochastic count, 161 of its record, 8 of ratios, 12 of slope weights and 4 of threads.
    ASSERT_EQ(goldenD.size(), 474u);
    EXPECT_EQ(ToHex(Written(d)), ToHex(goldenD));
    EXPECT_EQ(FlatField2DTaskStreamSize(d), goldenD.size());

    // And back: the same task, arrays at exactly their counts, a zero-point
    // layer with no block, the flag byte 2 as sent.
    FlatField2DTaskDataF backF;
    TestStream inF(goldenF);
    ReadFlatField2DTask(&inF, backF);
    ExpectSameTask(f, backF);
    EXPECT_EQ(backF.input->valueLayers.items[0].items[2].exact, 2);
    FlatField2DTaskDataD backD;
    TestStream inD(goldenD);
    ReadFlatField2DTask(&inD, backD);
    ExpectSameTask(d, backD);
    EXPECT_EQ(backD.input->valueLayers.items[0].items, nullptr);

    for (auto* t : {&f, &backF})
        DestroyFlatField2DTaskData(*t);
    for (auto* t : {&d, &backD})
        DestroyFlatField2DTaskData(*t);
}

TEST_F(TaskWireTest, EmptyRecordIsItsFixedBytesAndFiveCounts)
{
    FlatField2DInputF f{};
    FlatField2DInputD d{};
    WireSize sf, sd;
    AddFieldsSize(sf, f);
    AddFieldsSize(sd, d);
    // The float record has 13 reals (52 bytes), four window indices (16) and two flag bytes, which
    // makes 70. With doubles the reals take 104, hence 122. The 20 are five empty arrays at 4
    // bytes per count.
    EXPECT_EQ(sf.total, 70u + 20u);
    EXPECT_EQ(sd.total, 122u + 20u);
    StochasticPropertyInputF s{};
    WireSize ss;
    AddFieldsSize(ss, s);
    // 11 reals (44 bytes), the window (16), the realisation count (4) and one flag byte make 65;
    // the trend and condition layer counts add 8.
    EXPECT_EQ(ss.total, 65u + 8u);
}

// ---------------------------------------------------------------------------
// Round trips with every optional part present and absent.

template <class Real>
class TaskRoundTrip : public TaskWireTest {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TaskRoundTrip, Reals);

namespace {

// Bits that select the optional parts of a flat record. kAllParts is the sum of the six single
// bits, so a new part has to be added to it and to the list of part sets in the round trip test.
enum Part : unsigned {
    kValues = 1,
    kEmptyLayer = 2,
    kNormals = 4,
    kLimits = 8,
    kAreaLimits = 16,
    kIntegrals = 32,
    kAllParts = 63,
};

// Fills a flat record with the chosen parts. Whatever r held is overwritten without being
// released, so r must be raw memory or own nothing. The seed makes records distinguishable: seed 1
// gives origin (1, -1), cell step 0.5 and cut excess 1, while seed 2 gives (2, -2), 0.75 and 0.
template <class Record>
void FillFlat(Record& r, unsigned parts, int seed)
{
    using Real = typename Record::RealType;
    r = Record{};
    r.origin = {Real(seed), Real(-seed)};
    r.cellStep = Real(0.25) * Real(seed + 1);
    r.angle = Real(30);
    // Both bits act on the value layers: together they give a full layer followed by an empty one,
    // alone just the one named.
    if (parts & (kValues | kEmptyLayer)) {
        using Layer = KVS::Array<ValuePointT<Real>>;
        Layer full = HeapArray({Padded(ValuePointT<Real>{1, 2, 3, 4, 1}), Padded(ValuePointT<Real>{5, 6, 7, 8, 0})});
        if ((parts & kValues) && (parts & kEmptyLayer))
            r.valueLayers = HeapDynArray({full, Layer{}});
        else if (parts & kValues)
            r.valueLayers = HeapDynArray({full});
        else {
            // Nothing takes over the full layer when only the empty one is wanted, so its points
            // must be freed here or the fixture's leak check would fail.
            KVS::MemFree(full.items);
            r.valueLayers = HeapDynArray({Layer{}});
        }
    }
    if (parts & kNormals)
        r.normalLayers = HeapDynArray({HeapArray({Padded(NormalPointT<Real>{1, 2, 0, 0, 1, 3, 4, 5, 1})}),
                                       HeapArray({Padded(NormalPointT<Real>{6, 7, 1, 1, 0, 1, 2, 3, 0})})});
    if (parts & kLimits)
        r.pointLimitLayers = HeapDynArray({HeapArray({Padded(PointLimitT<Real>{1, 1, Real(INFINITY), 1}),
                                                      Padded(PointLimitT<Real>{2, 2, -1, 0})})});
    // The first limit has no upper bound and the second no lower one, with opposite invert flags,
    // so exchanged bounds or flags are seen. The second also has no triangles.
    if (parts & kAreaLimits)
        r.areaLimits = HeapDynArray({AreaLimitT<Real>{HeapArray({AreaTriangleT<Real>{0, 0, 1, 0, 0, 1},
                                                                 AreaTriangleT<Real>{1, 1, 2, 1, 1, 2}}),
                                                      Real(NAN), Real(-2), 1, 0},
                                     AreaLimitT<Real>{{}, Real(3), Real(NAN), 0, 1}});
    if (parts & kIntegrals)
        r.areaIntegrals = HeapDynArray({AreaIntegralT<Real>{HeapArray({AreaTriangleT<Real>{0, 0, 4, 0, 0, 4}}), 9, 1},
                                        AreaIntegralT<Real>{{}, -1, 0}});
    SetShape(r);
    r.lowerBound = Real(-INFINITY);
    r.upperBound = Real(100);
    r.constraintPrecision = Real(0.001);
    r.cutExcess = uint8_t(seed & 1);
    r.useAvx = 1;
}

// Trend and condition layers can be left out independently. The trend part ends with an empty
// layer, so a count of zero is also covered inside a stochastic record. As in FillFlat, the old
// contents of s are not released.
template <class Record>
void FillStochastic(Record& s, bool trend, bool condition)
{
    using Real = typename Record::RealType;
    s = Record{};
    s.origin = {10, 20};
    s.cellStep = 2;
    s.angle = -15;
    using Point = ValuePointT<Real>;
    if (trend)
        s.trendLayers = HeapDynArray({HeapArray({Padded(Point{1, 2, 3, 1, 0})}), KVS::Array<Point>{}});
    if (condition)
        s.conditionLayers = HeapDynArray({HeapArray({Padded(Point{4, 5, 6, 1, 1}), Padded(Point{7, 8, 9, 2, 0})})});
    SetShape(s);
    s.realisationCount = 7;
    s.sigmaFactor = Real(1.5);
    s.useAvx = 0;
}

// Builds a task whose property lists have the requested lengths. The caller destroys it.
template <class Real>
typename Kinds<Real>::Task MakeTask(unsigned parts, int determined, int stochastic)
{
    using K = Kinds<Real>;
    typename K::Task t;
    t.mode = 3;
    t.cellRatio = 5;
    t.threadCount = 8;
    t.input = static_cast<typename K::Flat*>(KVS::MemAlloc(sizeof(typename K::Flat)));
    FillFlat(*t.input, parts, 1);
    for (int i = 0; i < determined; ++i) {
        typename K::Flat r;
        // The first deterministic record has all parts whatever the argument says, and later ones
        // follow it. Seeds start at 2 because the input record uses 1.
        FillFlat(r, i ? parts : kAllParts, i + 2);
        // The record's blocks go to the list, so r is not destroyed here. One ratio and one weight
        // are appended with each record, since lists of unequal length are refused by the writer.
        KVS::AppendMove(t.properties.determined, r);
        KVS::Append(t.properties.determinedRatios, 2 + i);
        KVS::Append(t.properties.determinedSlopeWeights, Real(0.5) * Real(i));
    }
    for (int i = 0; i < stochastic; ++i) {
        typename K::Stoch s;
        // Record 0 has both kinds of layer, record 1 no trend and record 2 no condition, so a
        // count of three covers all of these.
        FillStochastic(s, i != 1, i != 2);
        KVS::AppendMove(t.properties.stochastic, s);
        KVS::Append(t.properties.stochasticRatios, 4 + i);
        KVS::Append(t.properties.stochasticSlopeWeights, Real(i));
    }
    return t;
}

} // namespace

TYPED_TEST(TaskRoundTrip, EveryPartPresentAndAbsent)
{
    // No part, each part alone, then all together. With the four property sets this makes 32 tasks
    // for each real type.
    const unsigned partSets[] = {0, kValues, kEmptyLayer, kNormals, kLimits, kAreaLimits, kIntegrals, kAllParts};
    const int propertySets[][2] = {{0, 0}, {2, 0}, {0, 3}, {1, 3}};
    for (unsigned parts : partSets) {
        for (const auto& props : propertySets) {
            SCOPED_TRACE(::testing::Message() << "parts " << parts << ", properties " << props[0] << "/" << props[1]);
            auto task = MakeTask<TypeParam>(parts, props[0], props[1]);
            TestStream s;
            WriteFlatField2DTask(&s, task);
            EXPECT_EQ(FlatField2DTaskStreamSize(task), s.data.size());
            // Writing again must give the same bytes, which shows that the first write did not
            // change the task.
            EXPECT_EQ(Written(task), s.data) << "a second write differs";
            typename Kinds<TypeParam>::Task back;
            ReadFlatField2DTask(&s, back);
            // The reader must stop exactly at the end; bytes left over would mean that writer and
            // reader disagree about the layout.
            EXPECT_EQ(s.position, s.data.size());
            ExpectSameTask(task, back);
            DestroyFlatField2DTaskData(task);
            DestroyFlatField2DTaskData(back);
        }
    }
}

// ---------------------------------------------------------------------------
// Malformed streams

namespace {

// Reads bytes that must be refused with the expected code. The task has to come out empty and the
// heap unchanged, so the reader must release whatever it had built before the failure; that is why
// no destroy call follows.
template <class Task>
void ExpectReadFails(const std::vector<uint8_t>& bytes, HRESULT expected, const std::string& what)
{
    const int64_t live = Live();
    Task task;
    TestStream s(bytes);
    EXPECT_EQ(CodeOf([&] { ReadFlatField2DTask(&s, task); }), expected) << what;
    EXPECT_EQ(task.input, nullptr) << what;
    EXPECT_EQ(task.properties.determined.items, nullptr) << what;
    EXPECT_EQ(task.properties.stochastic.items, nullptr) << what;
    EXPECT_EQ(Live(), live) << what;
}

} // namespace

TEST_F(TaskWireTest, TruncatedAtEveryByte)
{
    const std::vector<uint8_t> f = Hex(kGoldenF), d = Hex(kGoldenD);
    // The full length is left out because it would succeed. A cut of 0 is an empty stream, and one
    // a byte short ends inside the thread count, after everything else has been read.
    for (size_t cut = 0; cut < f.size(); ++cut)
        ExpectReadFails<FlatField2DTaskDataF>({f.begin(), f.begin() + cut}, kRange, "F cut at " + std::to_string(cut));
    for (size_t cut = 0; cut < d.size(); ++cut)
        ExpectReadFails<FlatField2DTaskDataD>({d.begin(), d.begin() + cut}, kRange, "D cut at " + std::to_string(cut));
}

TEST_F(TaskWireTest, BadCounts)
{
    // Offsets into the golden streams of the counts they hold.
    struct Case {
        // Selects the stream to patch: kGoldenD when true, kGoldenF when false.
        bool d;
        // Must be recomputed when a golden stream changes. In the F stream, mode and ratio (8) and
        // four floats (16) put the layer count at 24 and the point count at 28; three points of 20
        // bytes from 32 on put the normal layer count at 92.
        size_t offset;
        // Replaces the count at the offset. Large values promise more elements than the stream
        // holds and must give kRange, not kOutOfMemory. 1 << 30 triangles of 48 bytes are 3 * 2^34
        // bytes, which a 32-bit product would turn into 0.
        int32_t value;
        const char* what;
    } cases[] = {
        {false, 24, -1, "value layer count"},
        {false, 24, INT32_MAX, "value layer count"},
        {false, 28, -1, "point count"},
        {false, 28, INT32_MIN, "point count"},
        {false, 28, INT32_MAX, "point count"},
        {false, 92, -1, "normal layer count"},
        {false, 92, INT32_MAX, "normal layer count"},
        {false, 96, -1, "limit layer count"},
        {false, 100, -1, "area limit count"},
        {false, 100, INT32_MAX, "area limit count"},
        {false, 104, -1, "area integral count"},
        {false, 104, INT32_MAX, "area integral count"},
        {false, 162, -1, "deterministic count"},
        {false, 162, INT32_MAX, "deterministic count"},
        {false, 166, 1, "deterministic ratios unlike the records"},
        {false, 166, -1, "deterministic ratios"},
        {false, 170, 1, "deterministic weights unlike the records"},
        {false, 174, -1, "stochastic count"},
        {false, 174, INT32_MAX, "stochastic count"},
        {false, 178, 1, "stochastic ratios unlike the records"},
        {false, 182, 1, "stochastic weights unlike the records"},
        {true, 56, INT32_MAX, "limit count"},
        {true, 96, -1, "area limit triangle count"},
        {true, 96, INT32_MAX, "area limit triangle count"},
        {true, 170, -1, "area integral triangle count"},
        {true, 170, 1 << 30, "area integral triangle count"},
        {true, 321, -1, "trend layer count"},
        {true, 321, INT32_MAX, "trend layer count"},
        {true, 329, -1, "condition point count"},
        {true, 450, 2, "stochastic ratios unlike the records"},
        {true, 450, 0, "stochastic ratios unlike the records"},
        {true, 458, 0, "stochastic weights unlike the records"},
    };
    for (const Case& c : cases) {
        // Each case patches a fresh copy, so exactly one count is wrong at a time.
        std::vector<uint8_t> bytes = Hex(c.d ? kGoldenD : kGoldenF);
        PutInt32At(bytes, c.offset, c.value);
        const std::string what = std::string(c.what) + " = " + std::to_string(c.value);
        if (c.d)
            ExpectReadFails<FlatField2DTaskDataD>(bytes, kRange, what);
        else
            ExpectReadFails<FlatField2DTaskDataF>(bytes, kRange, what);
    }
}

TEST_F(TaskWireTest, FailedReadsAndAllocations)
{
    const std::vector<uint8_t> d = Hex(kGoldenD);
    // A failing HRESULT at every call of the read carries its code out.
    TestStream probe(d);
    FlatField2DTaskDataD full;
    ReadFlatField2DTask(&probe, full);
    DestroyFlatField2DTaskData(full);
    // A successful read shows how many calls the stream receives. The same bytes lead to the same
    // calls, so failing each index in turn reaches every one of them.
    const int calls = int(probe.reads.size());
    for (int i = 0; i < calls; ++i) {
        const int64_t live = Live();
        TestStream s(d);
        s.failAt = i;
        FlatField2DTaskDataD task;
        EXPECT_EQ(CodeOf([&] { ReadFlatField2DTask(&s, task); }), static_cast<HRESULT>(0x8003001Eu)) << i;
        EXPECT_EQ(task.input, nullptr);
        EXPECT_EQ(Live(), live) << i;
    }
    // So does a refused allocation at every step.
    for (int k = 0;; ++k) {
        const int64_t live = Live();
        TestStream s(d);
        FlatField2DTaskDataD task;
        // The stream and the task are built before the hook is armed. It is switched off right
        // after the read, so that the checks and the destroy call run with normal allocation.
        KVS::TestHooks::FailAllocationAfter(k);
        const HRESULT hr = CodeOf([&] { ReadFlatField2DTask(&s, task); });
        KVS::TestHooks::FailAllocationAfter(-1);
        if (hr == S_OK) {
            // The loop ends with the first k that lets the read finish. Requiring more than 5
            // means that at least six allocations were refused before that, so a hook that never
            // fires cannot pass.
            EXPECT_GT(k, 5);
            DestroyFlatField2DTaskData(task);
            break;
        }
        EXPECT_EQ(hr, kOutOfMemory) << k;
        EXPECT_EQ(task.input, nullptr);
        EXPECT_EQ(Live(), live) << k;
    }
}

TEST_F(TaskWireTest, StateMisuseAndSizeLimits)
{
    // A task without input is neither sized nor written.
    FlatField2DTaskDataF empty;
    TestStream out;
    EXPECT_EQ(CodeOf([&] { FlatField2DTaskStreamSize(empty); }), kInternal);
    EXPECT_EQ(CodeOf([&] { WriteFlatField2DTask(&out, empty); }), kInternal);
    // The refusal has to come before the first write, so that the receiver never sees the start of
    // a task that cannot be completed.
    EXPECT_TRUE(out.writes.empty());

    // A task that already has its input is not read into.
    FlatField2DTaskDataF filled = GoldenTaskF();
    TestStream in(Hex(kGoldenF));
    // Reading over an existing input would lose its blocks. The check comes before any byte is
    // consumed, so the stream stays at its start.
    EXPECT_EQ(CodeOf([&] { ReadFlatField2DTask(&in, filled); }), kInternal);
    EXPECT_TRUE(in.reads.empty());

    // Lists whose parallel arrays differ are not sent.
    KVS::Append(filled.properties.determinedRatios, 1);
    EXPECT_EQ(CodeOf([&] { FlatField2DTaskStreamSize(filled); }), kInternal);
    EXPECT_EQ(CodeOf([&] { WriteFlatField2DTask(&out, filled); }), kInternal);
    // The pointer is freed and then cleared, because the final destroy call would otherwise find
    // it again.
    KVS::MemFree(filled.properties.determinedRatios.items);
    filled.properties.determinedRatios = {};

    // A negative count in memory is refused, not sized or copied.
    filled.input->valueLayers.items[0].count = -3;
    // A bad count gives kRange, while the wrong states above give kInternal.
    EXPECT_EQ(CodeOf([&] { FlatField2DTaskStreamSize(filled); }), kRange);
    EXPECT_EQ(CodeOf([&] { WriteFlatField2DTask(&out, filled); }), kRange);
    filled.input->valueLayers.items[0].count = 3;

    // 4 GiB and more cannot be reported; the size pass never touches points.
    ValuePointF* points = filled.input->valueLayers.items[0].items;
    // The layer claims 107374182 points but still has memory for three, so the task may be sized
    // but not written. The result, 2147483770, is already above INT32_MAX and needs an unsigned
    // type.
    filled.input->valueLayers.items[0].count = INT32_MAX / 20;
    EXPECT_EQ(FlatField2DTaskStreamSize(filled), 190u + 20u * uint32_t(INT32_MAX / 20 - 3));
    // At 20 bytes each this comes to about 43 billion bytes, well past the 4294967295 that 32 bits
    // can hold.
    filled.input->valueLayers.items[0].count = INT32_MAX;
    EXPECT_EQ(CodeOf([&] { FlatField2DTaskStreamSize(filled); }), kOverflow);
    // The true count has to be back before the writes below, which do read the points.
    filled.input->valueLayers.items[0] = {points, 3};

    // A stream that fails half-way ends the write with its code.
    TestStream failing;
    failing.failAt = 5;
    EXPECT_EQ(CodeOf([&] { WriteFlatField2DTask(&failing, filled); }), static_cast<HRESULT>(0x8003001Eu));
    TestStream full;
    // Room for 100 of the 190 bytes, so the medium fills up partway through the task.
    full.writeCapacity = 100;
    EXPECT_EQ(CodeOf([&] { WriteFlatField2DTask(&full, filled); }), static_cast<HRESULT>(STG_E_MEDIUMFULL));
    DestroyFlatField2DTaskData(filled);
}

TEST_F(TaskWireTest, ThroughTheMemoryStream)
{
    // The same bytes through the runtime's own stream, which ends a short
    // read with S_FALSE.
    FlatField2DTaskDataD task = GoldenTaskD();
    IStream* stream = nullptr;
    // TRUE makes the stream free its memory block when it is released.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    WriteFlatField2DTask(stream, task);
    LARGE_INTEGER zero{};
    // This stream has one position for reading and writing, and after the write it stands at the
    // end.
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    FlatField2DTaskDataD back;
    ReadFlatField2DTask(stream, back);
    ExpectSameTask(task, back);
    FlatField2DTaskDataD again;
    // The previous read used up all bytes, so this one gets nothing. It must report kRange like a
    // truncated stream, although the stream itself returns no error code.
    EXPECT_EQ(CodeOf([&] { ReadFlatField2DTask(stream, again); }), kRange);
    stream->Release();
    DestroyFlatField2DTaskData(task);
    DestroyFlatField2DTaskData(back);
}
