// The by-value forms of the flat process task and outcome, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/field2d/InputOwnership.h"
#include "server/process2d/FlatProcess2DOutcome.h"
#include "server/process2d/FlatProcess2DTaskWire.h"
#include "server/common/tests/WireTestSupport.h"

using namespace wiretest;

namespace {

// Pins the task's stream format to literal bytes and checks how reading fails. The macros are
// fragments of hex text in little-endian order, each ending in a space, so that adjacent string
// literals join into one stream that Hex turns into bytes. GoldenTask builds the record that must
// produce those bytes, so a change to a value has to be made in both places. The remaining tests
// cut the stream, alter its counts or fail allocations, and expect the reader to leave nothing
// behind.
#define F0 "00000000 "
#define F1 "0000803f "
#define F2 "00000040 "
#define F3 "00004040 "
#define F4 "00008040 "
#define F5 "0000a040 "
#define F6 "0000c040 "
#define F7 "0000e040 "
#define FH "0000003f "
#define FQ "0000803e "
#define F15 "0000c03f "
#define F25 "00002040 "
#define F30 "0000f041 "
#define FM1 "000080bf "
#define D0 "0000000000000000 "
#define D1 "000000000000f03f "
#define D2 "0000000000000040 "
#define D7 "0000000000001c40 "
#define DH "000000000000e03f "
#define DQ "000000000000d03f "
#define D15 "000000000000f83f "
#define D25 "0000000000000440 "
#define D30 "0000000000003e40 "
#define I0 "00000000 "
#define I1 "01000000 "
#define I2 "02000000 "
#define I3 "03000000 "
#define I4 "04000000 "
// A point ends in a one-byte flag, and padding fills it up to the size of its scalars: 16 + 1 + 3
// = 20 bytes in float, 32 + 1 + 7 = 40 in double.
#define PAD3 "000000 "
#define PAD7 "00000000000000 "

// Mode 3; origin (1, 2), step 0.5, 30 degrees; one trend layer of two
// points; two conditioning layers, of one point and of none; cells [1, 0]
// to [4, 3); weights (1, 0.5, 0.25, 2); anisotropy (1, 0); 3 realisations,
// sigma factor 1.5, AVX allowed; then ratio 2 and 4 threads.
const char* const kGoldenTaskF =
    I3                                    // mode
    F1 F2 FH F30                          // origin, step, angle
    I1 I2                                 // one trend layer of two points
    F15 F25 F7 F2 "00" PAD3               //   x y value weight exact, padding
    F3 F5 FM1 FH "01" PAD3                //
    I2 I1                                 // two conditioning layers, the first of one point
    F4 F6 F1 FQ "00" PAD3
    I0                                    //   the second empty
    I1 I0 I4 I3                           // window low (row, col), high
    F1 FH FQ F2                           // ws wg wd wp
    F1 F0                                 // anisotropy
    I3 F15 "01"                           // realisations, sigma factor, useAvx
    I2 I4;                                // cell ratio, threads

// Mode 2; the same grid in double; no trend layer; one conditioning layer of
// one exact point; cells [0, 0] to [2, 2); no realisation, no AVX; ratio 1,
// 1 thread.
const char* const kGoldenTaskD =
    I2
    D1 D2 DH D30
    I0                                    // no trend layer
    I1 I1                                 // one conditioning layer of one point
    D15 D25 D7 D2 "01" PAD7
    I0 I0 I2 I2
    D1 DH DQ D2
    D1 D0
    I0 D15 "00"
    I1 I1;

// Returns a layer that owns a KVS block, or null items with count 0 for an empty list, which is
// the form the reader is expected to give back too.
template <class Real>
KVS::Array<ValuePointT<Real>> Layer(std::vector<ValuePointT<Real>> points)
{
    KVS::Array<ValuePointT<Real>> layer{};
    if (points.empty())
        return layer;
    layer.items = static_cast<ValuePointT<Real>*>(KVS::MemAlloc(points.size() * sizeof(ValuePointT<Real>)));
    // Padding that is not zero: the writer must not send it.
    std::memset(static_cast<void*>(layer.items), 0xAB, points.size() * sizeof(ValuePointT<Real>));
    // Assigned field by field because copying a whole point could overwrite the filled padding
    // with that of the source.
    for (size_t i = 0; i < points.size(); ++i) {
        layer.items[i].x = points[i].x;
        layer.items[i].y = points[i].y;
        layer.items[i].value = points[i].value;
        layer.items[i].weight = points[i].weight;
        layer.items[i].exact = points[i].exact;
    }
    layer.count = int32_t(points.size());
    return layer;
}

// Moves layer headers into a KVS block. The bytewise copy takes over each layer's items pointer,
// so the points have one owner afterwards: the returned list.
template <class L>
KVS::DynArray<L> Layers(std::vector<L> layers)
{
    KVS::DynArray<L> out{};
    if (layers.empty())
        return out;
    out.items = static_cast<L*>(KVS::MemAlloc(layers.size() * sizeof(L)));
    std::memcpy(static_cast<void*>(out.items), layers.data(), layers.size() * sizeof(L));
    out.count = out.capacity = int32_t(layers.size());
    return out;
}

// Builds the record behind the golden streams; the two precisions differ in content so that one
// has trend layers and the other none. The result owns its input and is freed with
// DestroyFlatProcess2DTaskData.
template <class Data>
Data GoldenTask()
{
    using Input = std::remove_pointer_t<decltype(Data::input)>;
    using Real = typename Input::RealType;
    using P = ValuePointT<Real>;
    constexpr bool f = std::is_same_v<Real, float>;
    Data t;
    t.mode = f ? 3 : 2;
    t.cellRatio = f ? 2 : 1;
    t.threadCount = f ? 4 : 1;
    t.input = static_cast<Input*>(KVS::MemAlloc(sizeof(Input)));
    // The block comes back raw, and the double variant sets no trend layers, so zeroing is what
    // makes that list empty.
    std::memset(static_cast<void*>(t.input), 0, sizeof(Input));
    Input& r = *t.input;
    r.origin.x = 1;
    r.origin.y = 2;
    r.cellStep = Real(0.5);
    r.angle = 30;
    if (f) {
        r.trendLayers = Layers(std::vector{Layer<Real>({P{1.5, 2.5, 7, 2, 0}, P{3, 5, -1, 0.5, 1}})});
        r.conditionLayers = Layers(std::vector{Layer<Real>({P{4, 6, 1, 0.25, 0}}), Layer<Real>({})});
        // Given as (row, column), and asymmetric on purpose: swapping the two on the wire would
        // change the bytes.
        r.windowLow = {1, 0};
        r.windowHigh = {4, 3};
        r.realisationCount = 3;
    } else {
        r.conditionLayers = Layers(std::vector{Layer<Real>({P{1.5, 2.5, 7, 2, 1}})});
        r.windowLow = {0, 0};
        r.windowHigh = {2, 2};
        r.realisationCount = 0;
    }
    r.weights = {1, Real(0.5), Real(0.25), 2};
    r.anisotropy = {1, 0};
    r.sigmaFactor = Real(1.5);
    r.useAvx = f ? 1 : 0;
    return t;
}

template <class Task>
std::vector<uint8_t> Written(const Task& task)
{
    TestStream s;
    WriteFlatProcess2DTask(&s, task);
    return s.data;
}

// Requires three things of a failed read: the expected code, no input left in the task, and the
// same live count as before, which means that whatever had been allocated on the way was freed.
template <class Task>
void ExpectReadFails(const std::vector<uint8_t>& bytes, HRESULT expected, const std::string& what)
{
    const int64_t live = Live();
    Task task;
    TestStream s(bytes);
    EXPECT_EQ(CodeOf([&] { ReadFlatProcess2DTask(&s, task); }), expected) << what;
    EXPECT_EQ(task.input, nullptr) << what;
    EXPECT_EQ(Live(), live) << what;
}

class FlatProcess2DWireTest : public LeakCheckedTest {};

} // namespace

TEST_F(FlatProcess2DWireTest, GoldenTaskStreamsAndBack)
{
    auto f = GoldenTask<FlatProcess2DTaskDataF>();
    const std::vector<uint8_t> goldenF = Hex(kGoldenTaskF);
    // The fixed 65 bytes are origin, step and angle 16, window 16, weights 16, anisotropy 8, and
    // realisations, sigma and flag 9. The trend list takes 4 + 4 + 2 * 20 = 48, the conditioning
    // lists 4 + 24 + 4 = 32.
    ASSERT_EQ(goldenF.size(), 4u + 65 + 48 + 32 + 8); // mode, fixed record, two layer lists, ratio and threads
    EXPECT_EQ(ToHex(Written(f)), ToHex(goldenF));
    // The size is computed apart from the writing, so it is checked against the bytes really
    // written.
    EXPECT_EQ(FlatProcess2DTaskStreamSize(f), goldenF.size());

    auto d = GoldenTask<FlatProcess2DTaskDataD>();
    const std::vector<uint8_t> goldenD = Hex(kGoldenTaskD);
    // In double the fixed part grows to 32 + 16 + 32 + 16 + 13 = 109. The empty trend list is just
    // its count, and the one-point conditioning list takes 4 + 4 + 40 = 48.
    ASSERT_EQ(goldenD.size(), 4u + 109 + 4 + 48 + 8);
    EXPECT_EQ(ToHex(Written(d)), ToHex(goldenD));
    EXPECT_EQ(FlatProcess2DTaskStreamSize(d), goldenD.size());

    // Read back and written again: the same bytes, the same fields.
    FlatProcess2DTaskDataF backF;
    TestStream inF(goldenF);
    ReadFlatProcess2DTask(&inF, backF);
    EXPECT_EQ(backF.mode, 3);
    EXPECT_EQ(backF.cellRatio, 2);
    EXPECT_EQ(backF.threadCount, 4);
    ASSERT_NE(backF.input, nullptr);
    EXPECT_EQ(backF.input->realisationCount, 3);
    EXPECT_EQ(backF.input->sigmaFactor, 1.5f);
    EXPECT_EQ(backF.input->windowLow.row, 1);
    EXPECT_EQ(backF.input->windowHigh.col, 3);
    ASSERT_EQ(backF.input->conditionLayers.count, 2);
    // A layer without points comes back with a null pointer, not an empty block.
    EXPECT_EQ(backF.input->conditionLayers.items[1].items, nullptr);
    EXPECT_EQ(backF.input->trendLayers.items[0].items[1].exact, 1);
    EXPECT_EQ(backF.input->trendLayers.items[0].items[1].value, -1.0f);
    EXPECT_EQ(ToHex(Written(backF)), ToHex(goldenF));
    FlatProcess2DTaskDataD backD;
    TestStream inD(goldenD);
    ReadFlatProcess2DTask(&inD, backD);
    EXPECT_EQ(backD.mode, 2);
    EXPECT_EQ(backD.input->trendLayers.count, 0);
    EXPECT_EQ(ToHex(Written(backD)), ToHex(goldenD));

    for (auto* t : {&f, &backF})
        DestroyFlatProcess2DTaskData(*t);
    for (auto* t : {&d, &backD})
        DestroyFlatProcess2DTaskData(*t);
}

TEST_F(FlatProcess2DWireTest, WithoutInputNothingIsWrittenOrSized)
{
    FlatProcess2DTaskDataF none;
    TestStream s;
    // The check has to come before the first byte; otherwise the receiver would be left with a
    // mode and no record.
    EXPECT_EQ(CodeOf([&] { WriteFlatProcess2DTask(&s, none); }), kInternal);
    EXPECT_TRUE(s.data.empty());
    EXPECT_EQ(CodeOf([&] { (void)FlatProcess2DTaskStreamSize(none); }), kInternal);
    // A task that already holds an input reads nothing.
    auto held = GoldenTask<FlatProcess2DTaskDataF>();
    TestStream in(Hex(kGoldenTaskF));
    EXPECT_EQ(CodeOf([&] { ReadFlatProcess2DTask(&in, held); }), kInternal);
    // The refusal comes before the stream is touched, and the input already held stays valid for
    // the destroy call below.
    EXPECT_EQ(in.position, 0u);
    DestroyFlatProcess2DTaskData(held);
}

TEST_F(FlatProcess2DWireTest, TruncatedAtEveryByte)
{
    const std::vector<uint8_t> f = Hex(kGoldenTaskF), d = Hex(kGoldenTaskD);
    // The full length is left out, as it would succeed. The last cuts fall within ratio and thread
    // count, when the whole input has been read already and has to be dropped again.
    for (size_t cut = 0; cut < f.size(); ++cut)
        ExpectReadFails<FlatProcess2DTaskDataF>({f.begin(), f.begin() + cut}, kRange, "F cut at " + std::to_string(cut));
    for (size_t cut = 0; cut < d.size(); ++cut)
        ExpectReadFails<FlatProcess2DTaskDataD>({d.begin(), d.begin() + cut}, kRange, "D cut at " + std::to_string(cut));
}

TEST_F(FlatProcess2DWireTest, CountsAreCheckedBeforeUse)
{
    const std::vector<uint8_t> f = Hex(kGoldenTaskF);
    // The mode takes 4 bytes; origin, step and angle are four floats.
    const size_t trend = 4 + 16;            // the trend layer count
    // The trend list is 48 bytes long, so this count sits at offset 68 and the first conditioning
    // layer's point count at 72.
    const size_t condition = trend + 48;    // the conditioning layer count
    // The huge counts must give the range error, not an out-of-memory one. 0x7fffffff points of 20
    // bytes would need about 43 GB, more than a 32-bit size can hold, so the count has to be
    // refused before memory is asked for.
    const struct {
        size_t at;
        int32_t value;
        const char* what;
    } cases[] = {
        {trend, -1, "negative trend layer count"},
        {trend + 4, -2, "negative point count"},
        {condition, -1, "negative conditioning layer count"},
        {condition + 4, 0x7fffffff, "a point count far beyond the stream"},
        {trend, 0x7fffffff, "a layer count far beyond the stream"},
    };
    for (const auto& c : cases) {
        // Each case starts from the intact stream, so one altered count is tested at a time.
        std::vector<uint8_t> bytes = f;
        PutInt32At(bytes, c.at, c.value);
        ExpectReadFails<FlatProcess2DTaskDataF>(bytes, kRange, c.what);
    }
    // The golden float record consists of five blocks: the input, the trend layer list and its
    // points, the conditioning layer list and its one filled layer. Each in turn is made the one
    // that fails.
    for (int64_t n = 0; n < 5; ++n) {
        KVS::TestHooks::FailAllocationAfter(n);
        ExpectReadFails<FlatProcess2DTaskDataF>(f, kOutOfMemory, "allocation " + std::to_string(n));
        // Switches the hook off before the next round, so the failure does not reach allocations
        // outside the read under test.
        KVS::TestHooks::FailAllocationAfter(-1);
    }
}
