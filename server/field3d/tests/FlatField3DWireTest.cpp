// The by-value forms of the flat 3D field task and outcome, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/field2d/InputOwnership.h"
#include "engine/field3d/tests/Field3DTestSupport.h"
#include "server/field3d/FlatField3DOutcome.h"
#include "server/field3d/FlatField3DTaskWire.h"
#include "server/common/tests/WireTestSupport.h"

using namespace wiretest;

namespace {

// Little-endian floats, doubles and ints.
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
#define FMH "000000bf "
#define FM1 "000080bf "
#define D0 "0000000000000000 "
#define D1 "000000000000f03f "
#define D2 "0000000000000040 "
#define D4 "0000000000001040 "
#define D6 "0000000000001840 "
#define D7 "0000000000001c40 "
#define DH "000000000000e03f "
#define DQ "000000000000d03f "
#define D15 "000000000000f83f "
#define D25 "0000000000000440 "
#define D30 "0000000000003e40 "
#define DMH "000000000000e0bf "
#define DRES "8dedb5a0f7c6b03e " // 1e-6
#define I0 "00000000 "
#define I1 "01000000 "
#define I2 "02000000 "
#define I3 "03000000 "
#define I4 "04000000 "
// Fills a point up to the alignment of its reals after the one-byte exact flag: 5 * 4 + 1 + 3 = 24
// bytes with floats, and 5 * 8 + 1 + 7 = 48 with PAD7 for doubles.
#define PAD3 "000000 "
#define PAD7 "00000000000000 "

// Mode 3, ratio 2; 1 x 2 x 3 cells from (1, 2, -0.5) to (4, 6, 1.5) at 30
// degrees; one layer of two points; weights (1, 0.5, 0.25, 2); conjugate
// gradients to 1e-6; AVX allowed; 4 threads.
const char* const kGoldenTaskF =
    I3 I2                                 // mode, cell ratio
    I1 I2 I3                              // nz, ny, nx
    F1 F2 FMH F4 F6 F15 F30               // low corner, high corner, angle
    I1 I2                                 // one layer of two points
    F15 F25 F0 F7 F2 "00" PAD3            //   x y z value weight exact, padding
    F3 F5 F1 FM1 FH "01" PAD3             //
    F1 FH FQ F2                           // ws wg wd wp
    I1 DRES                               // kind 1 and its residual, a double
    "01"                                  // useAvx
    I4;                                   // threads

// Mode 2, ratio 1; the same box; a layer of one point and an empty layer;
// direct factorisation (kind 3, no cell on the wire); no AVX; 1 thread.
const char* const kGoldenTaskD =
    I2 I1
    I1 I2 I3
    D1 D2 DMH D4 D6 D15 D30
    I2 I1                                 // two layers, the first of one point
    D15 D25 D0 D7 D2 "00" PAD7
    I0                                    // the second empty
    D1 DH DQ D2
    I3                                    // kind 3 alone
    "00"
    I1;

using field3dtest::AddLayer;
using field3dtest::ExpectSameGrid;
using field3dtest::PointSpec;

// Builds in memory the task that the golden text spells out, the float variant for kGoldenTaskF
// and the double one for kGoldenTaskD. Any change here needs the same change in the text. The
// input record is a raw heap block, so the caller must pass the task to
// DestroyFlatField3DTaskData.
template <class Data>
Data GoldenTask()
{
    using Input = std::remove_pointer_t<decltype(Data::input)>;
    using Real = typename Input::RealType;
    constexpr bool f = std::is_same_v<Real, float>;
    Data t;
    t.mode = f ? 3 : 2;
    t.cellRatio = f ? 2 : 1;
    t.threadCount = f ? 4 : 1;
    t.input = static_cast<Input*>(KVS::MemAlloc(sizeof(Input)));
    // Clears the fresh block so that pointLayers starts with no items and a zero count before
    // AddLayer extends it.
    std::memset(static_cast<void*>(t.input), 0, sizeof(Input));
    Input& r = *t.input;
    r.cellCounts = {1, 2, 3};
    r.lowCorner = {1, 2, Real(-0.5)};
    r.highCorner = {4, 6, Real(1.5)};
    r.angle = 30;
    if (f) {
        // A spec lists x, y, z, value and weight only. The exact flags that the golden text
        // expects, 0 for the first point and 1 for the second, have to come from the helper.
        AddLayer(r, {{Real(1.5), Real(2.5), 0, 7, 2}, {3, 5, 1, -1, Real(0.5)}});
    } else {
        AddLayer(r, {{Real(1.5), Real(2.5), 0, 7, 2}});
        AddLayer(r, {});
    }
    r.weights = {1, Real(0.5), Real(0.25), 2};
    r.solver = f ? NewSolverOption3D(kSolver3DConjugateGradients, 1e-6) : NewSolverOption3D(kSolver3DDirect);
    r.useAvx = f ? 1 : 0;
    return t;
}

template <class Task>
std::vector<uint8_t> Written(const Task& task)
{
    TestStream s;
    WriteFlatField3DTask(&s, task);
    return s.data;
}

// Compares two records by content, never by address, since each owns its own blocks. The plain
// groups of numbers are compared as bytes, while points go field by field so that the padding
// behind the exact flag plays no part.
template <class Input>
void ExpectSameRecord(const Input& a, const Input& b)
{
    EXPECT_EQ(std::memcmp(&a.cellCounts, &b.cellCounts, sizeof a.cellCounts), 0);
    EXPECT_EQ(std::memcmp(&a.lowCorner, &b.lowCorner, sizeof a.lowCorner), 0);
    EXPECT_EQ(std::memcmp(&a.highCorner, &b.highCorner, sizeof a.highCorner), 0);
    EXPECT_EQ(a.angle, b.angle);
    // Fatal, because the loops index both records by the count of the first. It leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(a.pointLayers.count, b.pointLayers.count);
    for (int32_t i = 0; i < a.pointLayers.count; ++i) {
        const auto& la = a.pointLayers.items[i];
        const auto& lb = b.pointLayers.items[i];
        ASSERT_EQ(la.count, lb.count);
        for (int32_t j = 0; j < la.count; ++j) {
            const auto &p = la.items[j], &q = lb.items[j];
            EXPECT_EQ(p.x, q.x);
            EXPECT_EQ(p.y, q.y);
            EXPECT_EQ(p.z, q.z);
            EXPECT_EQ(p.value, q.value);
            EXPECT_EQ(p.weight, q.weight);
            EXPECT_EQ(p.exact, q.exact);
        }
    }
    EXPECT_EQ(std::memcmp(&a.weights, &b.weights, sizeof a.weights), 0);
    ASSERT_EQ(a.solver.kind, b.solver.kind);
    EXPECT_EQ(a.solver.cell != nullptr, b.solver.cell != nullptr);
    // The cell is read as a double only for kinds that carry a residual; for the others only its
    // presence is compared.
    if (SolverKindHasResidual(a.solver.kind)) {
        EXPECT_EQ(*static_cast<double*>(a.solver.cell), *static_cast<double*>(b.solver.cell));
    }
    EXPECT_EQ(a.useAvx, b.useAvx);
}

// Reads bytes that must be refused with the given code, and checks that the task received no
// record and that the live count is back where it began.
template <class Task>
void ExpectReadFails(const std::vector<uint8_t>& bytes, HRESULT expected, const std::string& what)
{
    // Taken before the task and stream exist and compared while both are still in scope, so a
    // block still hanging from the task would show up too.
    const int64_t live = Live();
    Task task;
    TestStream s(bytes);
    EXPECT_EQ(CodeOf([&] { ReadFlatField3DTask(&s, task); }), expected) << what;
    EXPECT_EQ(task.input, nullptr) << what;
    EXPECT_EQ(Live(), live) << what;
}

class FlatField3DWireTest : public LeakCheckedTest {};

} // namespace

TEST_F(FlatField3DWireTest, GoldenTaskStreams)
{
    auto f = GoldenTask<FlatField3DTaskDataF>();
    const std::vector<uint8_t> goldenF = Hex(kGoldenTaskF);
    // The 61 bytes are 12 for the cell counts, 28 for the box and angle, 16 for the weights, 4 for
    // the solver kind and 1 for useAvx. The layers take 4 + 4 + 2 * 24 = 56. The task adds 8 bytes
    // in front and 4 behind.
    ASSERT_EQ(goldenF.size(), 137u); // 61 fixed, 8 residual, 56 layers; 12 of the task
    EXPECT_EQ(ToHex(Written(f)), ToHex(goldenF));
    // The size is computed apart from the writing, so it has to be held against the true length.
    EXPECT_EQ(FlatField3DTaskStreamSize(f), goldenF.size());

    auto d = GoldenTask<FlatField3DTaskDataD>();
    const std::vector<uint8_t> goldenD = Hex(kGoldenTaskD);
    // The doubles widen the box to 56 and the weights to 32, so 12 + 56 + 32 + 4 + 1 = 105. The
    // layers take 4 + (4 + 48) + 4 = 60, the last 4 being the zero count of the empty layer.
    ASSERT_EQ(goldenD.size(), 177u); // 105 fixed, 60 layers; 12 of the task
    EXPECT_EQ(ToHex(Written(d)), ToHex(goldenD));
    EXPECT_EQ(FlatField3DTaskStreamSize(d), goldenD.size());

    // And back: kind 3 with a fresh one-byte cell, the empty layer without a
    // block.
    FlatField3DTaskDataF backF;
    TestStream inF(goldenF);
    ReadFlatField3DTask(&inF, backF);
    EXPECT_EQ(backF.mode, 3);
    EXPECT_EQ(backF.cellRatio, 2);
    EXPECT_EQ(backF.threadCount, 4);
    ExpectSameRecord(*f.input, *backF.input);
    FlatField3DTaskDataD backD;
    TestStream inD(goldenD);
    ReadFlatField3DTask(&inD, backD);
    EXPECT_EQ(backD.mode, 2);
    ExpectSameRecord(*d.input, *backD.input);
    EXPECT_NE(backD.input->solver.cell, nullptr);
    EXPECT_EQ(backD.input->pointLayers.items[1].items, nullptr);

    // The tasks read back own records of their own, so all four are destroyed, each pair by its
    // type.
    for (auto* t : {&f, &backF})
        DestroyFlatField3DTaskData(*t);
    for (auto* t : {&d, &backD})
        DestroyFlatField3DTaskData(*t);
}

TEST_F(FlatField3DWireTest, KindZeroTravelsAloneAndArrivesWithoutACell)
{
    auto d = GoldenTask<FlatField3DTaskDataD>();
    // The cell of the direct option must go first; the assignment below overwrites the only
    // pointer to it.
    KVS::MemFree(d.input->solver.cell);
    d.input->solver = NewSolverOption3D(kSolver3DNoChoice);
    const std::vector<uint8_t> bytes = Written(d);
    std::vector<uint8_t> expected = Hex(kGoldenTaskD);
    // The kind sits behind mode and ratio (8), cell counts (12), box (56), layers (60) and weights
    // (32), at byte 168. Kind 3 also travels without a cell, so the length stays 177 and these
    // four bytes are the only difference.
    PutInt32At(expected, 8 + 12 + 56 + 60 + 32, 0);
    EXPECT_EQ(ToHex(bytes), ToHex(expected));
    FlatField3DTaskDataD back;
    TestStream in(bytes);
    ReadFlatField3DTask(&in, back);
    EXPECT_EQ(back.input->solver.kind, 0);
    EXPECT_EQ(back.input->solver.cell, nullptr);
    DestroyFlatField3DTaskData(back);
    DestroyFlatField3DTaskData(d);
}

TEST_F(FlatField3DWireTest, TruncatedAtEveryByte)
{
    const std::vector<uint8_t> f = Hex(kGoldenTaskF), d = Hex(kGoldenTaskD);
    // Each proper prefix is tried, from the empty stream to one byte short. The full length is
    // left out because it reads successfully.
    for (size_t cut = 0; cut < f.size(); ++cut)
        ExpectReadFails<FlatField3DTaskDataF>({f.begin(), f.begin() + cut}, kRange, "F cut at " + std::to_string(cut));
    for (size_t cut = 0; cut < d.size(); ++cut)
        ExpectReadFails<FlatField3DTaskDataD>({d.begin(), d.begin() + cut}, kRange, "D cut at " + std::to_string(cut));
}

TEST_F(FlatField3DWireTest, CountsAndKindsAreCheckedBeforeUse)
{
    const std::vector<uint8_t> f = Hex(kGoldenTaskF);
    // Byte 48, behind mode and ratio, cell counts, and box with angle. The first layer's point
    // count follows at 52, and the solver kind at 48 + 56 + 16 = 120.
    const size_t layers = 8 + 12 + 28;      // the layer count
    const size_t kind = layers + 56 + 16;   // the solver kind
    // Counts must fail with the range code and unknown kinds with the internal one. The values 4
    // and -1 lie just outside 0 and 3, the lowest and highest kinds these tests accept.
    const struct {
        size_t at;
        int32_t value;
        HRESULT code;
        const char* what;
    } cases[] = {
        {layers, -1, kRange, "negative layer count"},
        {layers + 4, -2, kRange, "negative point count"},
        {layers, 0x7fffffff, kRange, "a count far beyond the stream"},
        {kind, 4, kInternal, "kind 4"},
        {kind, -1, kInternal, "kind -1"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that exactly one field is wrong at a time.
        std::vector<uint8_t> bytes = f;
        PutInt32At(bytes, c.at, c.value);
        ExpectReadFails<FlatField3DTaskDataF>(bytes, c.code, c.what);
    }
    // Every allocation of the read failing in turn frees what was read.
    for (int64_t n = 0; n < 4; ++n) {
        // Lets n allocations succeed before one fails. Expecting a failure for n from 0 to 3 means
        // the read must make at least four: the golden task has a record, a layer list, one layer
        // of points and a residual.
        KVS::TestHooks::FailAllocationAfter(n);
        ExpectReadFails<FlatField3DTaskDataF>(f, kOutOfMemory, "allocation " + std::to_string(n));
        // Switches the failing off again, or it would reach into the next round and the tests that
        // follow.
        KVS::TestHooks::FailAllocationAfter(-1);
    }
}

TEST_F(FlatField3DWireTest, WritersRefuseWhatNoReaderTakes)
{
    auto f = GoldenTask<FlatField3DTaskDataF>();
    // Kept aside because the loop overwrites the solver option. It is put back afterwards so that
    // destroying the task frees it.
    void* residual = f.input->solver.cell;
    // Two kinds that do not exist, then two that need a residual but have no cell to take it from.
    const SolverOption3D bad[] = {{4, nullptr}, {-1, nullptr}, {kSolver3DConjugateGradients, nullptr},
                                  {kSolver3DPreconditioned, nullptr}};
    for (const SolverOption3D& option : bad) {
        f.input->solver = option;
        TestStream s;
        EXPECT_EQ(CodeOf([&] { WriteFlatField3DTask(&s, f); }), kInternal) << option.kind;
        // The solver comes late in the stream, behind the layers and weights, so an empty stream
        // shows that the option is checked before the first byte is written.
        EXPECT_TRUE(s.data.empty()) << "nothing written";
        EXPECT_EQ(CodeOf([&] { FlatField3DTaskStreamSize(f); }), kInternal);
    }
    f.input->solver = {kSolver3DConjugateGradients, residual};
    // A task without its record.
    FlatField3DTaskDataF none;
    TestStream s;
    EXPECT_EQ(CodeOf([&] { WriteFlatField3DTask(&s, none); }), kInternal);
    EXPECT_EQ(CodeOf([&] { FlatField3DTaskStreamSize(none); }), kInternal);
    // Reading into a task that holds a record.
    TestStream in(Hex(kGoldenTaskF));
    // The refusal comes before any byte is consumed, as the position shows, and the record already
    // held by f remains there for the destroy call below.
    EXPECT_EQ(CodeOf([&] { ReadFlatField3DTask(&in, f); }), kInternal);
    EXPECT_EQ(in.position, 0u);
    DestroyFlatField3DTaskData(f);
}

// ---------------------------------------------------------------------------
// Outcomes

namespace {

// A 1 x 2 x 2 value grid and its gradients.
const char* const kGoldenOutcomeF =
    I1 I2 I2                 // value grid d0 d1 d2
    F1 F2 FH FM1             //   rows (0, 0) and (0, 1)
    I1 I2 I2                 // gradient grid
    F1 F0 F2 FH FQ F0        //   (0, 0): two triples
    FM1 F1 F0 F3 F4 F5;      //   (0, 1)
// The same shape in doubles, with a different last value and a different second gradient row.
const char* const kGoldenOutcomeD =
    I1 I2 I2
    D1 D2 DH D0
    I1 I2 I2
    D1 D0 D2 DH DQ D0
    D0 D1 D0 D4 D6 D7;

// Builds a 1 x 2 x 2 outcome from flat arrays in stream order: four values and twelve gradient
// components, three to a cell. The caller owns the grids until they are serialized or destroyed.
template <class Real>
FlatField3DOutcomeDataT<Real> GoldenOutcome(const Real (&values)[4], const Real (&gradients)[12])
{
    FlatField3DOutcomeDataT<Real> d;
    // Serves both grids: tables is a triple pointer, so stripping three pointer levels gives the
    // cell type, a real or a triple.
    auto table = [](auto& t, const auto* items) {
        using T = std::remove_pointer_t<std::remove_pointer_t<std::remove_pointer_t<decltype(t.tables)>>>;
        t.tables = AllocTable3D<T>(1, 2, 2);
        t.d0 = 1, t.d1 = 2, t.d2 = 2;
        // Copies through the row pointers, two cells a row; row 1 takes items 2 and 3.
        for (int j = 0; j < 2; ++j)
            std::memcpy(static_cast<void*>(t.tables[0][j]), items + 2 * j, 2 * sizeof(T));
    };
    table(d.valueGrid, values);
    // Views twelve reals as four triples, which requires TripleT to be exactly three reals without
    // padding.
    table(d.gradientGrid, reinterpret_cast<const TripleT<Real>*>(gradients));
    return d;
}

// Takes the outcome by non-const reference because serializing strips its grids. The bytes are
// copied out before the buffer is freed.
template <class Data>
std::vector<uint8_t> Serialized(Data& d)
{
    OutcomeBuffer buffer;
    SerializeFlatField3DOutcome(d, buffer);
    std::vector<uint8_t> bytes = wiretest::OutcomeBufferBytes(buffer);
    FreeOutcomeBuffer(buffer);
    return bytes;
}

// Turns a throwing read into its code, S_OK when nothing is thrown. On success the caller owns the
// grids in d.
template <class Data>
HRESULT ReadBack(const std::vector<uint8_t>& bytes, Data& d)
{
    TestStream s(bytes);
    StreamReaderHolder reader(&s);
    return CodeOf([&] { ReadFlatField3DOutcome(*reader, d); });
}

} // namespace

TEST_F(FlatField3DWireTest, GoldenOutcomeBuffers)
{
    const float vf[4] = {1, 2, 0.5f, -1};
    const float gf[12] = {1, 0, 2, 0.5f, 0.25f, 0, -1, 1, 0, 3, 4, 5};
    auto f = GoldenOutcome(vf, gf);
    // A second copy to compare with, since serializing f empties it. That is also why f is missing
    // from the clean-up at the end.
    auto expectF = GoldenOutcome(vf, gf);
    const std::vector<uint8_t> goldenF = Hex(kGoldenOutcomeF);
    // Two headers of 12 bytes, 4 values of 4 and 4 triples of 12: 24 + 16 + 48 = 88. With doubles
    // it is 24 + 32 + 96 = 152.
    ASSERT_EQ(goldenF.size(), 88u);
    // Must be asked before Serialized, which takes the grids away.
    EXPECT_EQ(FlatField3DOutcomeBufferSize(f), goldenF.size());
    EXPECT_EQ(ToHex(Serialized(f)), ToHex(goldenF));
    EXPECT_EQ(f.valueGrid.tables, nullptr) << "the grids leave the outcome as they are serialized";
    EXPECT_EQ(f.gradientGrid.tables, nullptr);
    FlatField3DOutcomeDataF backF;
    ASSERT_EQ(ReadBack(goldenF, backF), S_OK);
    ExpectSameGrid(expectF.valueGrid, backF.valueGrid);
    ExpectSameGrid(expectF.gradientGrid, backF.gradientGrid);

    const double vd[4] = {1, 2, 0.5, 0};
    const double gd[12] = {1, 0, 2, 0.5, 0.25, 0, 0, 1, 0, 4, 6, 7};
    auto d = GoldenOutcome(vd, gd);
    auto expectD = GoldenOutcome(vd, gd);
    const std::vector<uint8_t> goldenD = Hex(kGoldenOutcomeD);
    ASSERT_EQ(goldenD.size(), 152u);
    EXPECT_EQ(ToHex(Serialized(d)), ToHex(goldenD));
    FlatField3DOutcomeDataD backD;
    ASSERT_EQ(ReadBack(goldenD, backD), S_OK);
    ExpectSameGrid(expectD.valueGrid, backD.valueGrid);
    ExpectSameGrid(expectD.gradientGrid, backD.gradientGrid);

    // An empty outcome is its six zero dimensions.
    FlatField3DOutcomeDataD none;
    EXPECT_EQ(ToHex(Serialized(none)), ToHex(Hex(I0 I0 I0 I0 I0 I0)));

    for (auto* o : {&expectF, &backF})
        DestroyFlatField3DOutcomeData(*o);
    for (auto* o : {&expectD, &backD})
        DestroyFlatField3DOutcomeData(*o);
}

TEST_F(FlatField3DWireTest, OutcomeReadersCheckEveryDimension)
{
    const std::vector<uint8_t> golden = Hex(kGoldenOutcomeF);
    for (size_t cut = 0; cut < golden.size(); ++cut) {
        FlatField3DOutcomeDataF d;
        EXPECT_EQ(ReadBack({golden.begin(), golden.begin() + cut}, d), kRange) << cut;
        EXPECT_EQ(d.valueGrid.tables, nullptr);
    }
    // The first three offsets are the dimensions of the value grid. The gradient header starts at
    // 12 + 16 = 28, with its last dimension at 36. At 28 and 36 the value grid has already
    // arrived, so its null tables show that a half-read outcome is not handed over.
    for (size_t at : {0u, 4u, 8u, 28u, 36u}) {
        std::vector<uint8_t> bytes = golden;
        PutInt32At(bytes, at, -3);
        FlatField3DOutcomeDataF d;
        EXPECT_EQ(ReadBack(bytes, d), kRange) << at;
        EXPECT_EQ(d.valueGrid.tables, nullptr);
    }
    // A zero dimension: headers only, empty grids.
    FlatField3DOutcomeDataF d;
    // The value header is 3 x 0 x 2 and the gradient header 0 x 1 x 1, with no cells behind them.
    // The nonzero dimensions are not kept: d0 comes back as 0 rather than 3, and d2 as 0 rather
    // than 1. With no tables there is nothing to destroy.
    ASSERT_EQ(ReadBack(Hex(I3 I0 I2 I0 I1 I1), d), S_OK);
    EXPECT_EQ(d.valueGrid.tables, nullptr);
    EXPECT_EQ(d.valueGrid.d0, 0);
    EXPECT_EQ(d.gradientGrid.d2, 0);
}
