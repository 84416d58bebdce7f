// The rifted package task stream and outcome buffer, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/package/tests/PackageTestSupport.h"
#include "server/package/RiftPackageOutcomeWire.h"
#include "server/package/RiftPackageTaskWire.h"
#include "server/common/tests/WireTestSupport.h"

using namespace wiretest;

namespace {

// Each macro is a four-byte integer written low byte first. The trailing space keeps neighbouring
// literals apart once the compiler joins them into one string.
#define I0 "00000000 "
#define I1 "01000000 "
#define I2 "02000000 "
#define I3 "03000000 "
#define I4 "04000000 "

// Mode 3, the record (origin (1, 2), step 0.5, 30 degrees, cells [0, 0] to
// [2, 3), no rifts, a root of one interlayer, no coherence weights), cell
// ratio 2, resampling {1, 0, 0.5, 2, 0.25, 4}, switch 0.125, 4 threads.
const char* const kGoldenTaskF =
    I3                                               // mode
    "0000803f 00000040 0000003f 0000f041 "           // origin, step, angle
    I0 I0 I2 I3                                      // window
    I0                                               // no rifts
    "00000000 0000803f 0000003f 00008040 "           // weights
    "0000803f 00000000 000080ff 0000807f 0000803e "  // anisotropy, bounds, precision
    "01 00 "                                         // cut excess, AVX
    I1 I2 I1                                         // one interlayer
    I0 I0 I2 I3                                      // second window
    I0                                               // no coherence weights
    I2                                               // cell ratio
    "0000803f 00000000 0000003f 00000040 0000803e 00008040 "
    "0000003e "                                      // switch
    I4;                                              // threads

// The same fields in the same order as the F stream, with each real eight bytes wide. Integers
// stay at four bytes and the two flags at one, so only the 20 reals make this stream longer.
const char* const kGoldenTaskD =
    I3
    "000000000000f03f 0000000000000040 000000000000e03f 0000000000003e40 "
    I0 I0 I2 I3
    I0
    "0000000000000000 000000000000f03f 000000000000e03f 0000000000001040 "
    "000000000000f03f 0000000000000000 000000000000f0ff 000000000000f07f 000000000000d03f "
    "01 00 "
    I1 I2 I1
    I0 I0 I2 I3
    I0
    I2
    "000000000000f03f 0000000000000000 000000000000e03f 0000000000000040 000000000000d03f 0000000000001040 "
    "000000000000c03f "
    I4;

// Builds the task both golden streams describe. Every real used here is exact in float as well as
// double, so the bytes can be compared without rounding. The task owns the heap record it is
// given, and the caller has to release it with DestroyRiftPackageTaskData.
template <class Real>
RiftPackageTaskDataOf<Real> GoldenTask()
{
    RiftPackageTaskDataOf<Real> task;
    task.mode = 3;
    task.cellRatio = 2;
    task.threadCount = 4;
    task.resampling = {{Real(1), Real(0), Real(0.5), Real(2), Real(0.25), Real(4)}};
    task.resamplingSwitch = Real(0.125);
    PackageRecord<Real> r(2, 3);
    r.record.origin = {Real(1), Real(2)};
    r.record.cellStep = Real(0.5);
    r.record.angle = Real(30);
    r.Root().constraintPrecision = Real(0.25);
    r.Root().cutExcess = 1;
    AppendInterlayer(r.Root());
    using Record = RiftPackageInputOf<Real>;
    // The choice has to be made at compile time: each move function belongs to one precision, and
    // the branch for the other one would not compile.
    if constexpr (std::is_same_v<Real, float>)
        task.input = MoveRiftPackageInputF(&r.record);
    else
        task.input = MoveRiftPackageInputD(&r.record);
    static_assert(std::is_same_v<std::remove_pointer_t<decltype(task.input)>, Record>);
    return task;
}

// Checks the size function against the real stream length on each call, so every golden comparison
// made through this helper also tests that sizing and writing agree.
template <class Task>
std::vector<uint8_t> Written(const Task& task)
{
    TestStream s;
    WriteRiftPackageTask(&s, task);
    EXPECT_EQ(RiftPackageTaskStreamSize(task), s.data.size());
    return s.data;
}

template <class Task>
void ExpectTaskReadFails(const std::vector<uint8_t>& bytes, HRESULT code, const std::string& what)
{
    // The count is taken before the read and compared after the failure, which shows that a record
    // built halfway has been freed. The null input and zero mode show that the task itself was not
    // touched, although the mode comes first in the stream.
    const int64_t live = Live();
    TestStream in(bytes);
    Task task;
    EXPECT_EQ(CodeOf([&] { ReadRiftPackageTask(&in, task); }), code) << what;
    EXPECT_EQ(task.input, nullptr) << what;
    EXPECT_EQ(task.mode, 0) << what;
    EXPECT_EQ(Live(), live) << what;
}

class RiftPackageWireTest : public LeakCheckedTest {};

TEST_F(RiftPackageWireTest, GoldenTaskStreamsAndBack)
{
    auto f = GoldenTask<float>();
    auto d = GoldenTask<double>();
    const std::vector<uint8_t> goldenF = Hex(kGoldenTaskF), goldenD = Hex(kGoldenTaskD);
    // Comparing hex text instead of raw vectors makes a mismatch readable in the failure message.
    EXPECT_EQ(ToHex(Written(f)), ToHex(goldenF));
    EXPECT_EQ(ToHex(Written(d)), ToHex(goldenD));
    // The D stream: every Real twice as wide, the 48-byte resampling block and
    // the 8-byte switch among them.
    EXPECT_EQ(goldenD.size() - goldenF.size(), 4u * 4 + 9 * 4 + 7 * 4);

    RiftPackageTaskDataF backF;
    TestStream inF(goldenF);
    ReadRiftPackageTask(&inF, backF);
    EXPECT_EQ(backF.mode, 3);
    EXPECT_EQ(backF.cellRatio, 2);
    EXPECT_EQ(backF.threadCount, 4);
    EXPECT_EQ(backF.resampling.item[3], 2.0f);
    EXPECT_EQ(backF.resamplingSwitch, 0.125f);
    ASSERT_NE(backF.input, nullptr);
    EXPECT_EQ(backF.input->angle, 30.0f);
    ASSERT_EQ(backF.input->rootPackage.members.count, 1);
    EXPECT_EQ(backF.input->rootPackage.members.items[0].kind, kPackageMemberInterlayer);
    // Writing the task that was read must give the golden bytes again, which covers the fields not
    // compared one by one above.
    EXPECT_EQ(ToHex(Written(backF)), ToHex(goldenF));

    RiftPackageTaskDataD backD;
    TestStream inD(goldenD);
    ReadRiftPackageTask(&inD, backD);
    EXPECT_EQ(backD.resamplingSwitch, 0.125);
    EXPECT_EQ(backD.input->rootPackage.constraintPrecision, 0.25);
    EXPECT_EQ(ToHex(Written(backD)), ToHex(goldenD));

    // Writing takes the task as const and leaves its record in place, so all four tasks still own
    // one here, the two built by hand and the two read back.
    for (auto* t : {&f, &backF})
        DestroyRiftPackageTaskData(*t);
    for (auto* t : {&d, &backD})
        DestroyRiftPackageTaskData(*t);
}

TEST_F(RiftPackageWireTest, TaskCutAtEveryByteLeavesNothing)
{
    // A shortened stream must fail with kRange wherever it ends, even when only the final thread
    // count is incomplete.
    ForEveryCut(Hex(kGoldenTaskF), "F", [](const auto& bytes, const auto& what) {
        ExpectTaskReadFails<RiftPackageTaskDataF>(bytes, kRange, what);
    });
    ForEveryCut(Hex(kGoldenTaskD), "D", [](const auto& bytes, const auto& what) {
        ExpectTaskReadFails<RiftPackageTaskDataD>(bytes, kRange, what);
    });
    // An unknown member kind in the record.
    std::vector<uint8_t> bytes = Hex(kGoldenTaskF);
    // The offset adds up mode 4, first reals 16, window 16, rift count 4, nine reals 36, flags 2
    // and member count 4. That gives 82, the kind of the single member. The stream keeps its full
    // length, so the failure is kInternal and not the kRange of a short read.
    PutInt32At(bytes, 4 + 16 + 16 + 4 + 36 + 2 + 4, 5);
    ExpectTaskReadFails<RiftPackageTaskDataF>(bytes, kInternal, "kind 5");
}

TEST_F(RiftPackageWireTest, WithoutInputNothingIsWrittenOrSizedAndAHeldInputRefusesARead)
{
    RiftPackageTaskDataF none;
    TestStream s;
    // The missing record has to be noticed before the mode is written, otherwise the stream would
    // be left with a partial task.
    EXPECT_EQ(CodeOf([&] { WriteRiftPackageTask(&s, none); }), kInternal);
    EXPECT_TRUE(s.data.empty());
    EXPECT_EQ(CodeOf([&] { (void)RiftPackageTaskStreamSize(none); }), kInternal);
    auto held = GoldenTask<float>();
    TestStream in(Hex(kGoldenTaskF));
    // Reading over a held record would lose the only pointer to it. The refusal comes before any
    // byte is consumed, so the position stays at 0 and the record is still there to be destroyed
    // below.
    EXPECT_EQ(CodeOf([&] { ReadRiftPackageTask(&in, held); }), kInternal);
    EXPECT_EQ(in.position, 0u);
    DestroyRiftPackageTaskData(held);
}

TEST_F(RiftPackageWireTest, MoveKeepsTheScalarsAndTakesTheArrays)
{
    PackageRecord<double> r(2, 3);
    r.record.angle = 12.5;
    // The second argument is the rift's weight, which is found again as the first coherence weight
    // after the move.
    r.AddRift({RiftSegmentT<double>{0.5, 0, 1.5, 2}}, 3.0);
    AppendInterlayer(r.Root());
    RiftPackageInputD* moved = MoveRiftPackageInputD(&r.record);
    EXPECT_EQ(r.record.angle, 12.5);
    EXPECT_EQ(r.record.windowHigh.col, 3);
    // The source must give up its array pointers, or both records would own the same blocks. Plain
    // values such as the angle and the window stay readable in it.
    EXPECT_EQ(r.record.rifts.items, nullptr);
    EXPECT_EQ(r.record.rootPackage.members.items, nullptr);
    EXPECT_EQ(r.record.coherenceWeights.items, nullptr);
    EXPECT_EQ(moved->angle, 12.5);
    EXPECT_EQ(moved->rifts.count, 1);
    EXPECT_EQ(moved->rootPackage.members.count, 1);
    EXPECT_EQ(moved->coherenceWeights.items[0], 3.0);
    RiftPackageInputD* holder = nullptr;
    // The holder takes over the moved record, and the second call with null lets go of it again.
    ResetRiftPackageInputD(&holder, moved);
    ResetRiftPackageInputD(&holder, nullptr);
    EXPECT_EQ(holder, nullptr);
}

// ---------------------------------------------------------------------------
// The outcome buffer.

// Little-endian bytes of the layout, value by value.
struct Bytes {
    std::vector<uint8_t> data;
    // The type sets the width, so callers name it: Put<int32_t>(2) appends 02 00 00 00, while
    // Put<uint8_t>(1) appends one byte. Nothing is padded or aligned.
    template <class T>
    Bytes& Put(T v)
    {
        uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        data.insert(data.end(), b, b + sizeof(T));
        return *this;
    }
};

template <class Real>
SurfaceTriangleT<Real> Triangle(Real base)
{
    SurfaceTriangleT<Real> t;
    // Walks the three corners of six reals as one run of 18. Value k is base + k / 2, so a swapped
    // or skipped field shows up; the last one, corner[2].nz, is base + 8.5.
    Real* v = &t.corner[0].x;
    for (int k = 0; k < 18; ++k)
        v[k] = base + Real(k) * Real(0.5);
    return t;
}

template <class Real>
PackageCellT<Real> Cell(Real base)
{
    PackageCellT<Real> c;
    // Eight vertices of three reals, filled as one run of 24 and falling by a quarter each time.
    // The marks are 1 at indices 1, 4 and 7 and 0 elsewhere.
    for (int k = 0; k < 24; ++k)
        (&c.vertices[0][0])[k] = base - Real(k) * Real(0.25);
    for (int k = 0; k < 8; ++k)
        c.marks[k] = uint8_t(k % 3 == 1 ? 1 : 0);
    return c;
}

// Two meshes (two triangles, none), two grids (1 x 1 x 2 cells, 2 x 0 x 3).
template <class Real>
RiftPackageOutcomeDataT<Real> GoldenOutcome()
{
    RiftPackageOutcomeDataT<Real> o;
    o.surfaceMeshes = HeapArray({HeapArray({Triangle<Real>(1), Triangle<Real>(-7)}), KVS::Array<SurfaceTriangleT<Real>>{}});
    PackageCellGridT<Real> grid{};
    // Only the block pointer is kept, because a grid stores its three extents itself and they must
    // be set to match: one table, one row, two cells.
    grid.tables = HeapArray({Rows({Row({Cell<Real>(3), Cell<Real>(40)})})}).items;
    grid.d0 = 1;
    grid.d1 = 1;
    grid.d2 = 2;
    // The middle extent of 0 makes the grid empty although the other two are not, so it needs no
    // block.
    PackageCellGridT<Real> empty{nullptr, 2, 0, 3};
    o.interlayerGrids = HeapArray({grid, empty});
    o.surfaceMeshCapacity = 2;
    o.interlayerGridCapacity = 2;
    return o;
}

template <class Real>
std::vector<uint8_t> GoldenOutcomeBytes()
{
    // The expected bytes are put together by hand, without the serializer under test. The first 2
    // is the mesh count, the second the triangle count of the first mesh.
    Bytes b;
    b.Put<int32_t>(2).Put<int32_t>(2);
    for (Real base : {Real(1), Real(-7)})
        for (int k = 0; k < 18; ++k)
            b.Put<Real>(base + Real(k) * Real(0.5));
    // The second mesh is empty and consists of its count alone.
    b.Put<int32_t>(0);
    // The grid count, followed by the extents 1, 1, 2 of the first grid.
    b.Put<int32_t>(2).Put<int32_t>(1).Put<int32_t>(1).Put<int32_t>(2);
    for (Real base : {Real(3), Real(40)}) {
        for (int k = 0; k < 24; ++k)
            b.Put<Real>(base - Real(k) * Real(0.25));
        for (int k = 0; k < 8; ++k)
            b.Put<uint8_t>(k % 3 == 1 ? 1 : 0);
    }
    // An empty grid still writes its extents as they stand, here 2, 0, 3, with no cells after
    // them.
    b.Put<int32_t>(2).Put<int32_t>(0).Put<int32_t>(3);
    return b.data;
}

// Serializing empties the outcome passed in, which is why it is not const. The buffer belongs to
// the caller and is freed once its bytes are copied.
template <class Data>
std::vector<uint8_t> Serialized(Data& d)
{
    OutcomeBuffer buffer;
    SerializeRiftPackageOutcome(d, buffer);
    std::vector<uint8_t> bytes = wiretest::OutcomeBufferBytes(buffer);
    FreeOutcomeBuffer(buffer);
    return bytes;
}

template <class Data>
void ReadOutcomeFrom(const std::vector<uint8_t>& bytes, Data& d)
{
    TestStream s(bytes);
    StreamReaderHolder reader(&s);
    ReadRiftPackageOutcome(*reader, d);
}

template <class Data>
void ExpectOutcomeReadFails(const std::vector<uint8_t>& bytes, const std::string& what)
{
    const int64_t live = Live();
    Data d;
    EXPECT_EQ(CodeOf([&] { ReadOutcomeFrom(bytes, d); }), kRange) << what;
    EXPECT_EQ(d.surfaceMeshes.items, nullptr) << what;
    EXPECT_EQ(d.interlayerGrids.items, nullptr) << what;
    EXPECT_EQ(Live(), live) << what;
}

template <class Real>
class RiftPackageOutcomeWire : public LeakCheckedTest {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RiftPackageOutcomeWire, Reals);

TYPED_TEST(RiftPackageOutcomeWire, GoldenBufferAndBack)
{
    using Real = TypeParam;
    auto o = GoldenOutcome<Real>();
    const std::vector<uint8_t> golden = GoldenOutcomeBytes<Real>();
    const size_t triangle = 18 * sizeof(Real), cell = 24 * sizeof(Real) + 8;
    // In float a triangle takes 72 bytes and a cell 104, so the sum is 4 + 148 + 4 + 4 + 220 + 12
    // = 392; in double it is 728.
    ASSERT_EQ(golden.size(), 4 + (4 + 2 * triangle) + 4 + 4 + (12 + 2 * cell) + 12);
    EXPECT_EQ(RiftPackageOutcomeBufferSize(o), golden.size());
    EXPECT_EQ(ToHex(Serialized(o)), ToHex(golden));
    // The arrays were moved into the buffer, so the outcome holds nothing that would need freeing.
    EXPECT_EQ(o.surfaceMeshes.items, nullptr);
    EXPECT_EQ(o.interlayerGrids.items, nullptr);

    RiftPackageOutcomeDataT<Real> back;
    ReadOutcomeFrom(golden, back);
    ASSERT_EQ(back.surfaceMeshes.count, 2);
    EXPECT_EQ(back.surfaceMeshCapacity, 2);
    EXPECT_EQ(back.surfaceMeshes.items[0].items[1].corner[2].nz, Real(-7) + Real(8.5));
    EXPECT_EQ(back.surfaceMeshes.items[1].items, nullptr);
    ASSERT_EQ(back.interlayerGrids.count, 2);
    const PackageCellGridT<Real>& grid = back.interlayerGrids.items[0];
    EXPECT_EQ(grid.d2, 2);
    EXPECT_EQ(grid.tables[0][0][1].vertices[7][2], Real(40) - Real(23) * Real(0.25));
    EXPECT_EQ(grid.tables[0][0][1].marks[4], 1);
    const PackageCellGridT<Real>& empty = back.interlayerGrids.items[1];
    EXPECT_EQ(empty.tables, nullptr);
    EXPECT_EQ(empty.d0 + empty.d1 + empty.d2, 0);
    // The empty grid comes back as {null, 0, 0, 0}.
    std::vector<uint8_t> again(golden.begin(), golden.end() - 12);
    again.resize(golden.size(), 0);
    EXPECT_EQ(ToHex(Serialized(back)), ToHex(again));
}

TYPED_TEST(RiftPackageOutcomeWire, EveryCutAndEveryNegativeCountFails)
{
    using Real = TypeParam;
    const std::vector<uint8_t> golden = GoldenOutcomeBytes<Real>();
    ForEveryCut(golden, "buffer", ExpectOutcomeReadFails<RiftPackageOutcomeDataT<Real>>);
    const size_t triangle = 18 * sizeof(Real);
    // Offset of the grid count, 156 in float. The positions tried are the mesh count, the first
    // triangle count, the grid count, the first and last extent of the first grid, and the last
    // extent of the empty grid. That last one must fail even though a zero extent already makes
    // the grid empty.
    const size_t grids = 4 + 4 + 2 * triangle + 4;
    for (size_t at : {size_t(0), size_t(4), grids, grids + 4, grids + 12, golden.size() - 4}) {
        std::vector<uint8_t> bytes = golden;
        PutInt32At(bytes, at, -1);
        ExpectOutcomeReadFails<RiftPackageOutcomeDataT<Real>>(bytes, "-1 at " + std::to_string(at));
    }
}

} // namespace
