/*
 * Checks the byte form of a flat field outcome in both directions: results are serialized into a
 * buffer, read back through a stream reader and compared with a second, equal record, which is
 * needed because serializing empties its source. Small golden buffers fix the layout, and the
 * float one is then cut, altered and read with failing allocations to show that a failed read
 * leaves its target untouched. The last tests look at the buffer itself, which serves copied bytes
 * and large blocks left in place as one sequence and frees those blocks as reading passes them.
 */
#include "server/field2d/FlatField2DOutcome.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/common/tests/WireTestSupport.h"

using namespace wiretest;

namespace {

// Each macro is one value in little-endian hex, with H for 0.5 and M for -1: 1.0f is 3f800000 and
// so appears as 0000803f. Being string literals, neighbouring macros join into one long string.
#define F0 "00000000 "
#define F1 "0000803f "
#define F2 "00000040 "
#define FH "0000003f "
#define F4 "00008040 "
#define FM "000080bf "
#define D2 "0000000000000040 "
#define DH "000000000000e03f "
#define DM "000000000000f0bf "
// I0 has the same bytes as F0. The separate name shows in the golden text whether a zero is a
// count or a real.
#define I0 "00000000 "
#define I1 "01000000 "
#define I2 "02000000 "
#define I3 "03000000 "
#define I4 "04000000 "
#define I5 "05000000 "

// An F outcome of a 1 x 1-cell window at ratio 1 with every list used once.
const char* const kGoldenF =
    F1 F2 FH F0 I0 I0 I1 I1 I1                // origin, step, angle, low, high, ratio
    I2 I2                                     // relief nodes: 2 x 2
    F0 F0 F1 F0 F0 F1                         //   x y z nx ny nz
    F1 F0 F2 F0 F0 F1                         //
    F0 F1 FM FH F0 F1                         //
    F1 F1 FH F0 FM F1                         //
    I2 I2 F1 F2 I0                            // value layer fits: [1, 2], []
    I0                                        // normal layer fits: none
    I1 I1 FH FM F1                            // normal layer normals: [(0.5, -1, 1)]
    I1 I1 I1 F1 F2 FH F0 F0 F1                // property nodes: one 1 x 1 table
    I1 I1 I1 F2                               // property values: one 1 x 1 table
    I1 I5 I0                                  // stochastic nodes: one 5 x 0 table
    I1 I2 I1 I3                               // stochastic values: one 2 x 1 x 3 table,
    F1 F2 FH                                  //   realisation 0, row 0
    FM F4 F0;                                 //   realisation 1, row 0

FlatField2DOutcomeDataF GoldenOutcomeF()
{
    using Node = SurfaceNodeT<float>;
    // Holds the values of kGoldenF in the same order, so a change to one needs the same change in
    // the other. normalLayerFits stays empty, which gives the single zero count in its place.
    FlatField2DOutcomeDataF o;
    o.geometry = {{1, 2}, 0.5f, 0, {0, 0}, {1, 1}, 1};
    o.reliefNodes = {Rows({Row({Node{0, 0, 1, 0, 0, 1}, Node{1, 0, 2, 0, 0, 1}}),
                           Row({Node{0, 1, -1, 0.5f, 0, 1}, Node{1, 1, 0.5f, 0, -1, 1}})}),
                     2, 2};
    // The second layer has no points and no block, and it appears in the buffer as nothing but its
    // count of zero.
    o.valueLayerFits = HeapArray({HeapArray({1.0f, 2.0f}), KVS::Array<float>{}});
    o.normalLayerNormals = HeapArray({HeapArray({TripleT<float>{0.5f, -1, 1}})});
    o.propertyNodes = HeapArray({RowTable<Node>{Rows({Row({Node{1, 2, 0.5f, 0, 0, 1}})}), 1, 1}});
    o.propertyValues = HeapArray({RowTable<float>{Rows({Row({2.0f})}), 1, 1}});
    // Five rows of no columns hold no elements, so no row block exists. Both dimensions are still
    // written, as 5 and 0.
    o.stochasticPropertyNodes = HeapArray({RowTable<Node>{nullptr, 5, 0}});
    // A block of realisation pointers stands above the usual row pointers and rows, which makes
    // three levels: two realisations of one row with three values.
    float*** realisations = static_cast<float***>(KVS::MemAlloc(2 * sizeof(float**)));
    realisations[0] = Rows({Row({1.0f, 2.0f, 0.5f})});
    realisations[1] = Rows({Row({-1.0f, 4.0f, 0.0f})});
    o.stochasticPropertyValues = HeapArray({RowTable3D<float>{realisations, 2, 1, 3}});
    return o;
}

// A D outcome without properties: geometry, an empty relief table, a value
// layer without points, and the four empty property lists.
const char* const kGoldenD = DH DM D2 DM I1 I2 I3 I4 I2 // geometry
    I0 I0                                               // relief nodes: 0 x 0
    I1 I0 I0 I0                                         // value fits [[]], normal fits, normals
    I0 I0 I0 I0;                                        // property lists

// ---------------------------------------------------------------------------

template <class T>
void ExpectSame(const KVS::Array<T>& a, const KVS::Array<T>& b);

// The order of the arguments matters: a is the record as it was built and b the one read back,
// since just b is held to the 0 x 0 form with a null pointer.
template <class T>
void ExpectSame(const RowTable<T>& a, const RowTable<T>& b)
{
    // Tables without elements come back as 0 x 0.
    if (a.rowCount == 0 || a.colCount == 0) {
        EXPECT_EQ(b.rowCount, 0);
        EXPECT_EQ(b.colCount, 0);
        EXPECT_EQ(b.rows, nullptr);
        return;
    }
    // A failed ASSERT leaves this helper at once, so the loop below does not index rows that one
    // of the tables lacks.
    ASSERT_EQ(a.rowCount, b.rowCount);
    ASSERT_EQ(a.colCount, b.colCount);
    for (int32_t i = 0; i < a.rowCount; ++i)
        EXPECT_EQ(std::memcmp(a.rows[i], b.rows[i], sizeof(T) * size_t(a.colCount)), 0) << "row " << i;
}

template <class T>
void ExpectSame(const RowTable3D<T>& a, const RowTable3D<T>& b)
{
    if (a.d0 == 0 || a.d1 == 0 || a.d2 == 0) {
        EXPECT_TRUE(b.d0 == 0 && b.d1 == 0 && b.d2 == 0 && !b.tables);
        return;
    }
    ASSERT_TRUE(a.d0 == b.d0 && a.d1 == b.d1 && a.d2 == b.d2);
    for (int32_t k = 0; k < a.d0; ++k)
        for (int32_t i = 0; i < a.d1; ++i)
            EXPECT_EQ(std::memcmp(a.tables[k][i], b.tables[k][i], sizeof(T) * size_t(a.d2)), 0);
}

// Handles nested lists by calling the overload for the element type, so a list of layers ends in
// plain numbers or triples and a list of tables in one of the overloads above.
template <class T>
void ExpectSame(const KVS::Array<T>& a, const KVS::Array<T>& b)
{
    ASSERT_EQ(a.count, b.count);
    if (a.count == 0) {
        EXPECT_EQ(b.items, nullptr);
        return;
    }
    // Numbers and triples lie next to each other without gaps and can be compared by bytes. The
    // choice has to be made at compile time, because no ExpectSame overload takes a single number
    // or triple.
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, TripleT<float>> || std::is_same_v<T, TripleT<double>>)
        EXPECT_EQ(std::memcmp(a.items, b.items, sizeof(T) * size_t(a.count)), 0);
    else
        for (int32_t i = 0; i < a.count; ++i)
            ExpectSame(a.items[i], b.items[i]);
}

template <class Real>
void ExpectSameGeometry(const GridGeometryT<Real>& a, const GridGeometryT<Real>& b)
{
    // Exact equality is right even for reals, as the values travel as raw bytes and are not
    // converted.
    EXPECT_EQ(a.origin.x, b.origin.x);
    EXPECT_EQ(a.origin.y, b.origin.y);
    EXPECT_EQ(a.step, b.step);
    EXPECT_EQ(a.angle, b.angle);
    EXPECT_TRUE(a.low == b.low && a.high == b.high);
    EXPECT_EQ(a.cellRatio, b.cellRatio);
}

template <class Data>
void ExpectSameOutcome(const Data& a, const Data& b)
{
    ExpectSameGeometry(a.geometry, b.geometry);
    ExpectSame(a.reliefNodes, b.reliefNodes);
    ExpectSame(a.valueLayerFits, b.valueLayerFits);
    ExpectSame(a.normalLayerFits, b.normalLayerFits);
    ExpectSame(a.normalLayerNormals, b.normalLayerNormals);
    ExpectSame(a.propertyNodes, b.propertyNodes);
    ExpectSame(a.propertyValues, b.propertyValues);
    ExpectSame(a.stochasticPropertyNodes, b.stochasticPropertyNodes);
    ExpectSame(a.stochasticPropertyValues, b.stochasticPropertyValues);
}

// Looks just at what owns memory. The geometry is left out because it keeps its values after
// serialization, which the golden test relies on.
template <class Data>
bool AllEmpty(const Data& d)
{
    return !d.reliefNodes.rows && !d.reliefNodes.rowCount && !d.valueLayerFits.items && !d.normalLayerFits.items &&
           !d.normalLayerNormals.items && !d.propertyNodes.items && !d.propertyValues.items &&
           !d.stochasticPropertyNodes.items && !d.stochasticPropertyValues.items;
}

// Empties d, so a test that needs the contents afterwards builds a second record first. The bytes
// are copied out before the buffer is released, as some of them lie in result blocks that go with
// it.
template <class Data>
std::vector<uint8_t> Serialized(Data& d)
{
    OutcomeBuffer buffer;
    SerializeFlatField2DOutcome(d, buffer);
    std::vector<uint8_t> bytes = wiretest::OutcomeBufferBytes(buffer);
    FreeOutcomeBuffer(buffer);
    return bytes;
}

template <class Data>
void ReadFrom(TestStream& s, Data& d)
{
    StreamReaderHolder reader(&s);
    ReadFlatField2DOutcome(*reader, d);
}

// Every test leaves the heap as it found it.
class OutcomeWireTest : public LeakCheckedTest {};

} // namespace

TEST_F(OutcomeWireTest, GoldenBuffers)
{
    FlatField2DOutcomeDataF f = GoldenOutcomeF();
    // Serializing f takes its contents away, so the comparison after reading needs this second
    // copy.
    FlatField2DOutcomeDataF expected = GoldenOutcomeF();
    const std::vector<uint8_t> goldenF = Hex(kGoldenF);
    // The parts add up to 36 bytes of geometry, 104 of relief, 20 + 4 + 20 for the layers, 36 + 16
    // for the properties and 12 + 40 for the stochastic ones.
    ASSERT_EQ(goldenF.size(), 288u);
    // The size has to be asked for before serializing, while the results are still in f.
    EXPECT_EQ(FlatField2DOutcomeBufferSize(f), goldenF.size());
    EXPECT_EQ(ToHex(Serialized(f)), ToHex(goldenF));
    EXPECT_TRUE(AllEmpty(f)) << "the results leave the outcome as they are serialized";

    TestStream in(goldenF);
    FlatField2DOutcomeDataF back;
    ReadFrom(in, back);
    ExpectSameOutcome(expected, back); // the 5 x 0 table comes back 0 x 0
    DestroyFlatField2DOutcomeData(back);
    DestroyFlatField2DOutcomeData(expected);

    FlatField2DOutcomeDataD d;
    d.geometry = {{0.5, -1}, 2, -1, {1, 2}, {3, 4}, 2};
    d.valueLayerFits = HeapArray({KVS::Array<double>{}});
    const std::vector<uint8_t> goldenD = Hex(kGoldenD);
    // Four doubles and five integers make 52 bytes, and the ten counts that follow add 40.
    ASSERT_EQ(goldenD.size(), 92u);
    EXPECT_EQ(ToHex(Serialized(d)), ToHex(goldenD));
    TestStream inD(goldenD);
    FlatField2DOutcomeDataD backD;
    ReadFrom(inD, backD);
    // The geometry of d is still readable here although its layers have gone to the buffer, so no
    // third record is needed.
    ExpectSameGeometry(d.geometry, backD.geometry);
    ASSERT_EQ(backD.valueLayerFits.count, 1);
    EXPECT_EQ(backD.valueLayerFits.items[0].items, nullptr);
    DestroyFlatField2DOutcomeData(backD);
}

// ---------------------------------------------------------------------------

template <class Real>
class OutcomeRoundTrip : public OutcomeWireTest {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(OutcomeRoundTrip, Reals);

namespace {

template <class T>
RowTable<T> Table(int32_t rows, int32_t cols, double seed)
{
    RowTable<T> t{AllocTable2D<T>(rows, cols), rows, cols};
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) {
            T& cell = t.rows[i][j];
            // Fills the node as a run of reals, which requires that T consists of members of the
            // type of x and nothing else.
            auto* reals = reinterpret_cast<std::remove_all_extents_t<decltype(cell.x)>*>(&cell);
            // Row, column and member can be read off the value: with seed 1, row 2, column 3,
            // member 4 holds 1 + 200 + 3 + 0.5 = 204.5.
            for (size_t k = 0; k < sizeof(T) / sizeof(*reals); ++k)
                reals[k] = decltype(cell.x)(seed + i * 100 + j + k * 0.125);
        }
    return t;
}

template <class Real>
RowTable<Real> RealTable(int32_t rows, int32_t cols, double seed)
{
    // Falls from the seed where the node tables rise, so values and nodes cannot be confused: with
    // seed 5, row 2, column 3 holds -18.
    RowTable<Real> t{AllocTable2D<Real>(rows, cols), rows, cols};
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            t.rows[i][j] = Real(seed - i * 10 - j);
    return t;
}

// The parts are bits to be combined with |, except that kRelief and kWideRelief fill the same
// table. Asking for both would overwrite the first table without freeing it.
enum OutcomePart : unsigned {
    kRelief = 1,
    kWideRelief = 2, // one row of more than 64 KB
    kLayerFits = 4,
    kProperties = 8,
    kStochastic = 16,
};

// A 2 x 3-cell window at ratio 2 (5 x 7 nodes) with the parts asked for.
template <class Real>
FlatField2DOutcomeDataT<Real> MakeOutcome(unsigned parts)
{
    using Node = SurfaceNodeT<Real>;
    FlatField2DOutcomeDataT<Real> o;
    o.geometry = {{Real(12.5), Real(-3)}, Real(10), Real(30), {4, 5}, {6, 8}, 2};
    if (parts & kRelief)
        o.reliefNodes = Table<Node>(5, 7, 1);
    // A float node takes 24 bytes, so 3001 of them come to 72,024 bytes in a single row, and a
    // double row is twice as long.
    if (parts & kWideRelief)
        o.reliefNodes = Table<Node>(1, 3001, 2);
    if (parts & kLayerFits) {
        o.valueLayerFits = HeapArray({HeapArray({Real(1), Real(2), Real(3)}), KVS::Array<Real>{}});
        o.normalLayerFits = HeapArray({HeapArray({Real(-1)})});
        o.normalLayerNormals = HeapArray({HeapArray({TripleT<Real>{1, 2, 1}})});
    }
    if (parts & kProperties) {
        // The second table has the size of the same window at ratio 4: 2 * 4 + 1 = 9 rows and 3 *
        // 4 + 1 = 13 columns.
        o.propertyNodes = HeapArray({Table<Node>(5, 7, 3), Table<Node>(9, 13, 4)});
        o.propertyValues = HeapArray({RealTable<Real>(5, 7, 5), RealTable<Real>(9, 13, 6)});
    }
    if (parts & kStochastic) {
        o.stochasticPropertyNodes = HeapArray({Table<Node>(3, 4, 7)});
        Real*** realisations = AllocTable3D<Real>(3, 3, 4);
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 4; ++j)
                    realisations[k][i][j] = Real(k * 1000 + i * 10 + j);
        // The empty second table checks that a table without elements keeps its place in the list.
        o.stochasticPropertyValues = HeapArray({RowTable3D<Real>{realisations, 3, 3, 4}, RowTable3D<Real>{}});
    }
    return o;
}

} // namespace

TYPED_TEST(OutcomeRoundTrip, EveryPartPresentAndAbsent)
{
    // Each part goes alone first, so that a failure points to its code, and then together with the
    // others to check that one part ends where the next begins.
    const unsigned partSets[] = {0, kRelief, kWideRelief, kLayerFits, kProperties, kStochastic,
                                 kRelief | kLayerFits | kProperties | kStochastic};
    for (unsigned parts : partSets) {
        // The first limit is too large to matter. The second, 777, is no multiple of 4 or 8, so
        // reads break off in the middle of numbers and the reader has to join the halves.
        for (ULONG piece : {0xFFFFFFFFu, 777u}) {
            SCOPED_TRACE(::testing::Message() << "parts " << parts << ", pieces of " << piece);
            FlatField2DOutcomeDataT<TypeParam> sent = MakeOutcome<TypeParam>(parts);
            FlatField2DOutcomeDataT<TypeParam> expected = MakeOutcome<TypeParam>(parts);
            const uint64_t size = FlatField2DOutcomeBufferSize(sent);
            TestStream s(Serialized(sent));
            EXPECT_EQ(s.data.size(), size);
            s.maxPerRead = piece;
            FlatField2DOutcomeDataT<TypeParam> back;
            ReadFrom(s, back);
            ExpectSameOutcome(expected, back);
            DestroyFlatField2DOutcomeData(back);
            DestroyFlatField2DOutcomeData(expected);
        }
    }
}

// ---------------------------------------------------------------------------

namespace {

// Checks the whole contract of a failed read: the right error code, no results, an unchanged
// geometry and no memory left allocated.
void ExpectReadFails(const std::vector<uint8_t>& bytes, HRESULT expected, const std::string& what)
{
    const int64_t live = Live();
    FlatField2DOutcomeDataF d;
    // The geometry comes first in the buffer and is often read without trouble before a later part
    // fails. The 77 must survive all the same, so the reader may not store the geometry before the
    // rest has arrived.
    d.geometry.cellRatio = 77;
    TestStream s(bytes);
    EXPECT_EQ(CodeOf([&] { ReadFrom(s, d); }), expected) << what;
    EXPECT_TRUE(AllEmpty(d)) << what;
    EXPECT_EQ(d.geometry.cellRatio, 77) << what;
    EXPECT_EQ(Live(), live) << what;
}

} // namespace

TEST_F(OutcomeWireTest, TruncatedAtEveryByte)
{
    const std::vector<uint8_t> f = Hex(kGoldenF);
    // Runs from the empty buffer up to one byte short of the whole, so cuts inside a number,
    // between parts and in front of a count are covered.
    for (size_t cut = 0; cut < f.size(); ++cut)
        ExpectReadFails({f.begin(), f.begin() + cut}, kRange, "cut at " + std::to_string(cut));
}

TEST_F(OutcomeWireTest, BadCounts)
{
    // Offsets into the F golden buffer of the counts and dimensions it holds.
    struct Case {
        // Offsets follow from the layout: nine 4-byte values of geometry put the relief rows at
        // 36, and two counts with four nodes of 24 bytes then put the number of value layers at 44
        // + 96 = 140.
        size_t offset;
        const char* what;
        bool hugeIsValid = false; // a huge dimension beside a zero one announces no elements
    } cases[] = {
        {36, "relief rows"},          {40, "relief columns"},
        {140, "value fit layers"},    {144, "value fit points"},
        {156, "empty value fit"},     {160, "normal fit layers"},
        {164, "normal layers"},       {168, "normal points"},
        {184, "property node tables"}, {188, "property node rows"},
        {192, "property node columns"}, {220, "property value tables"},
        {228, "property value columns"}, {236, "stochastic node tables"},
        {240, "stochastic node rows", true}, {244, "stochastic node columns"},
        {248, "stochastic value tables"}, {252, "realisations"},
        {256, "stochastic value rows"}, {260, "stochastic value columns"},
    };
    for (const Case& c : cases) {
        // The negative values test the sign check. INT32_MAX has a valid sign but announces more
        // than the buffer holds, and it must give a range error and not a failed allocation.
        for (int32_t value : {-1, INT32_MIN, INT32_MAX}) {
            std::vector<uint8_t> bytes = Hex(kGoldenF);
            PutInt32At(bytes, c.offset, value);
            const std::string what = std::string(c.what) + " = " + std::to_string(value);
            // The column count next to these rows is 0, so even INT32_MAX rows announce no
            // elements. The read succeeds and yields an empty table.
            if (value == INT32_MAX && c.hugeIsValid) {
                TestStream s(bytes);
                FlatField2DOutcomeDataF d;
                ReadFrom(s, d);
                EXPECT_EQ(d.stochasticPropertyNodes.items[0].rows, nullptr);
                DestroyFlatField2DOutcomeData(d);
                continue;
            }
            ExpectReadFails(bytes, kRange, what);
        }
    }
}

TEST_F(OutcomeWireTest, FailedReadsAndAllocations)
{
    const std::vector<uint8_t> f = Hex(kGoldenF);
    TestStream failing(f);
    // The first read fails with a code of the stream's own, which must reach the caller unchanged
    // and not be replaced by the range error used for short data.
    failing.failAt = 0;
    failing.failCode = static_cast<HRESULT>(0x80010108u);
    FlatField2DOutcomeDataF d;
    EXPECT_EQ(CodeOf([&] { ReadFrom(failing, d); }), static_cast<HRESULT>(0x80010108u));

    // Lets k allocations succeed before one fails, and raises k until the read gets through. In
    // this way each allocation of a read fails once, without the test knowing their number.
    for (int k = 0;; ++k) {
        const int64_t live = Live();
        TestStream s(f);
        FlatField2DOutcomeDataF back;
        // The reader itself is the first allocation.
        KVS::TestHooks::FailAllocationAfter(k);
        const HRESULT hr = CodeOf([&] { ReadFrom(s, back); });
        // Disarmed before anything else runs, because after a successful read the failure would
        // still be waiting for a later allocation.
        KVS::TestHooks::FailAllocationAfter(-1);
        if (hr == S_OK) {
            // Makes sure that failures really were injected: a hook without effect would end the
            // loop at k = 0.
            EXPECT_GT(k, 10);
            DestroyFlatField2DOutcomeData(back);
            break;
        }
        EXPECT_EQ(hr, kOutOfMemory) << k;
        EXPECT_TRUE(AllEmpty(back));
        EXPECT_EQ(Live(), live) << k;
    }
}

TEST_F(OutcomeWireTest, SerializedOnceAndOnlyWhenWhole)
{
    FlatField2DOutcomeDataF d = GoldenOutcomeF();
    OutcomeBuffer buffer;

    // A refused buffer leaves the results where they were.
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_EQ(CodeOf([&] { SerializeFlatField2DOutcome(d, buffer); }), kOutOfMemory);
    EXPECT_EQ(buffer.results, nullptr);
    // The relief is still in d, so the caller may try again or release it as usual.
    EXPECT_EQ(d.reliefNodes.rowCount, 2);

    // So does a container with impossible counts.
    d.valueLayerFits.items[0].count = -2;
    EXPECT_EQ(CodeOf([&] { SerializeFlatField2DOutcome(d, buffer); }), kRange);
    // Restored before the next case, so that each refusal has one cause and the record is whole
    // again for the final serialization.
    d.valueLayerFits.items[0].count = 2;
    float** rows = d.propertyValues.items[0].rows;
    d.propertyValues.items[0].rows = nullptr;
    // One row and one column with no row pointers is the table's form of an impossible count: the
    // size promises an element that is not there.
    EXPECT_EQ(CodeOf([&] { SerializeFlatField2DOutcome(d, buffer); }), kRange);
    d.propertyValues.items[0].rows = rows;
    EXPECT_EQ(buffer.results, nullptr);

    // Succeeds on the same record and buffer after three refusals, which shows that those left
    // nothing behind in either.
    SerializeFlatField2DOutcome(d, buffer);
    EXPECT_EQ(buffer.size, Hex(kGoldenF).size());
    EXPECT_TRUE(AllEmpty(d));
    const std::vector<uint8_t> first = wiretest::OutcomeBufferBytes(buffer);
    // The buffer already holds results, and a second use would replace them. The call is refused
    // even though d is empty by now, and the bytes stay as they were.
    EXPECT_EQ(CodeOf([&] { SerializeFlatField2DOutcome(d, buffer); }), kInternal);
    EXPECT_EQ(wiretest::OutcomeBufferBytes(buffer), first);
    FreeOutcomeBuffer(buffer);
}

TEST_F(OutcomeWireTest, BufferReadServesWhatIsLeftAcrossItsPieces)
{
    const uint8_t kept[6] = {0, 1, 2, 7, 8, 9};
    OutcomeBuffer buffer;
    buffer.own = {3, 4, 5, 6};
    // A piece with a null pointer takes its bytes from own, the others from the block they point
    // to. Three bytes of kept, four of own and three of kept give 0 to 9 in order.
    buffer.pieces = {{kept, 0, 3}, {nullptr, 0, 4}, {kept + 3, 0, 3}};
    buffer.size = 10;
    uint8_t out[16] = {};
    ULONG n = 99;
    // Four bytes reach one byte into the second piece, so a single call has to continue across the
    // boundary.
    EXPECT_EQ(OutcomeBufferRead(buffer, out, 4, &n), S_OK);
    EXPECT_EQ(n, 4u);
    // The count of bytes read is optional, and the position moves on just the same without it.
    EXPECT_EQ(OutcomeBufferRead(buffer, out + 4, 2, nullptr), S_OK);
    EXPECT_EQ(buffer.position, 6u);
    // Ten bytes are asked for and four are left: a short read delivers those and reports S_FALSE,
    // which is not an error code.
    EXPECT_EQ(OutcomeBufferRead(buffer, out + 6, 10, &n), S_FALSE);
    EXPECT_EQ(n, 4u);
    const uint8_t whole[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(out, whole, 10), 0);
    // At the end a further read gives no bytes and leaves the position alone, so a reader may ask
    // again without harm.
    EXPECT_EQ(OutcomeBufferRead(buffer, out, 1, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buffer.position, 10u);
}

// The large blocks are read in place and each is freed, and its pointer in
// the results nulled, as soon as the reader has passed its last byte; the
// small ones and the copied bytes go with the buffer.
TEST_F(OutcomeWireTest, LargeBlocksAreReadWhereTheyAreAndFreedOnceRead)
{
    using Node = SurfaceNodeT<double>;
    const int64_t before = Live();
    // Rows of 120 nodes (5,760 bytes) and a layer of 600 fits stay in the
    // results; the 3-fit layer and every count are copied.
    FlatField2DOutcomeDataD d;
    d.geometry = {{0.5, -1}, 2, -1, {1, 2}, {3, 4}, 2};
    constexpr int32_t kRows = 3, kCols = 120;
    d.reliefNodes = {static_cast<Node**>(KVS::MemAlloc(kRows * sizeof(Node*))), kRows, kCols};
    for (int32_t i = 0; i < kRows; ++i) {
        d.reliefNodes.rows[i] = static_cast<Node*>(KVS::MemAlloc(kCols * sizeof(Node)));
        for (int32_t j = 0; j < kCols; ++j)
            d.reliefNodes.rows[i][j] = Node{double(j), double(i), 0.25 * i - j, 0.5, -0.125 * j, 1};
    }
    KVS::Array<double> many{static_cast<double*>(KVS::MemAlloc(600 * sizeof(double))), 600};
    for (int32_t k = 0; k < 600; ++k)
        many.items[k] = std::sqrt(double(k) + 0.5);
    d.valueLayerFits = HeapArray({many, HeapArray({-1.5, 2.25, 7.0})});
    // Remembered from before serialization, to show later that a piece points at this very block
    // and not at a copy.
    Node* const firstRow = d.reliefNodes.rows[0];
    const int64_t held = Live();

    OutcomeBuffer buffer;
    SerializeFlatField2DOutcome(d, buffer);
    EXPECT_TRUE(AllEmpty(d));
    EXPECT_EQ(Live(), held + 1) << "only the record of the results taken over is new";
    // The copied part is small: 60 bytes up to the relief counts, 36 for the value layers with
    // their three small fits and 24 for the six empty lists, 120 in total.
    EXPECT_LT(buffer.own.size(), 200u);
    bool rowInPlace = false;
    for (const OutcomePiece& p : buffer.pieces)
        rowInPlace = rowInPlace || p.at == reinterpret_cast<const uint8_t*>(firstRow);
    EXPECT_TRUE(rowInPlace);
    constexpr uint64_t kRowBytes = kCols * sizeof(Node), kManyBytes = 600 * sizeof(double);
    // Counts just the blocks left in place: three rows of 5,760 bytes and 4,800 bytes of fits,
    // 22,080 together.
    EXPECT_EQ(buffer.heldBytes, kRows * kRowBytes + kManyBytes);
    // A view of the results inside the buffer, through which the test watches pointers turn null.
    // It is valid until FreeOutcomeBuffer.
    const auto& results = *static_cast<const FlatField2DOutcomeDataD*>(buffer.results);
    // Copies the contents without using them up: the reads below still start at the first byte and
    // find the blocks in place.
    const std::vector<uint8_t> whole = OutcomeBufferBytes(buffer);
    FlatField2DOutcomeDataD expected;
    {
        TestStream in(whole);
        ReadFrom(in, expected);
    }
    ExpectSameOutcome(results, expected);
    const int64_t beforeReading = Live();

    // Read in pieces that cross the buffer's own: the same bytes. A row is
    // freed by the call that copies its last byte, not before.
    std::vector<uint8_t> read(buffer.size + 5);
    ULONG n = 0;
    size_t at = 0;
    const uint64_t headBytes = 4 * 8 + 5 * 4 + 8; // geometry, then the relief table's counts
    // Stops one byte short of the end of the first row, at 60 + 5,760 - 1 = 5,819 bytes, so the
    // row must still be there. The next call fetches that one byte and triggers the release.
    ASSERT_EQ(OutcomeBufferRead(buffer, read.data(), ULONG(headBytes + kRowBytes - 1), &n), S_OK);
    at += n;
    EXPECT_NE(results.reliefNodes.rows[0], nullptr);
    EXPECT_EQ(buffer.heldBytes, kRows * kRowBytes + kManyBytes);
    ASSERT_EQ(OutcomeBufferRead(buffer, read.data() + at, 1, &n), S_OK);
    at += n;
    EXPECT_EQ(results.reliefNodes.rows[0], nullptr);
    EXPECT_NE(results.reliefNodes.rows[1], nullptr);
    EXPECT_EQ(buffer.heldBytes, (kRows - 1) * kRowBytes + kManyBytes);
    EXPECT_EQ(Live(), beforeReading - 1);
    // The loop ends with the call that returns S_FALSE, and that call can still deliver bytes. Its
    // count is therefore added after the loop.
    while (OutcomeBufferRead(buffer, read.data() + at, 1000, &n) == S_OK)
        at += n;
    at += n;
    ASSERT_EQ(at, buffer.size);
    read.resize(at);
    EXPECT_EQ(read, whole);
    EXPECT_EQ(buffer.heldBytes, 0u);
    EXPECT_EQ(results.valueLayerFits.items[0].items, nullptr);
    EXPECT_NE(results.valueLayerFits.items[1].items, nullptr) << "a block under 4 KB was copied and stays";
    // Four blocks are gone, the three rows and the long layer. The row pointers and the small
    // layer stay until the buffer is released.
    EXPECT_EQ(Live(), beforeReading - (kRows + 1));
    DestroyFlatField2DOutcomeData(expected);

    FreeOutcomeBuffer(buffer);
    EXPECT_EQ(Live(), before);
    EXPECT_EQ(buffer.results, nullptr);
    EXPECT_TRUE(buffer.pieces.empty());
}

// A buffer let go part way (the receiver failed) frees what is left, and
// only that, whichever blocks went already.
TEST_F(OutcomeWireTest, ABufferLetGoPartWayFreesWhatIsLeft)
{
    using Node = SurfaceNodeT<double>;
    const int64_t before = Live();
    FlatField2DOutcomeDataD d;
    // Rows of 100 nodes take 4,800 bytes, enough to be left in place and freed one at a time.
    constexpr int32_t kRows = 4, kCols = 100;
    d.reliefNodes = {static_cast<Node**>(KVS::MemAlloc(kRows * sizeof(Node*))), kRows, kCols};
    for (int32_t i = 0; i < kRows; ++i) {
        d.reliefNodes.rows[i] = static_cast<Node*>(KVS::MemAlloc(kCols * sizeof(Node)));
        for (int32_t j = 0; j < kCols; ++j)
            d.reliefNodes.rows[i][j] = Node{double(j), double(i), 0.5 * i + j, 0, 0, 1};
    }
    OutcomeBuffer buffer;
    SerializeFlatField2DOutcome(d, buffer);
    std::vector<uint8_t> read(buffer.size);
    ULONG n = 0;
    // The geometry, the counts and two rows and a half.
    ASSERT_EQ(OutcomeBufferRead(buffer, read.data(), ULONG(60 + 5 * kCols * sizeof(Node) / 2), &n), S_OK);
    // Reading stops at 12,060 bytes, halfway through the third row. That row still counts in full,
    // so 9,600 bytes are held.
    EXPECT_EQ(buffer.heldBytes, (kRows - 2) * kCols * sizeof(Node));
    FreeOutcomeBuffer(buffer);
    // A row freed twice or forgotten would upset this balance, whether it was read fully, partly
    // or not at all.
    EXPECT_EQ(Live(), before);
}
