/*
 * Checks the stream primitives against TestStream, which records the size and buffer address of
 * its calls, so the tests can assert on chunking and avoided copies as well as on the bytes. The
 * StreamTransfer tests cover the unbuffered functions, WireSizeTotal the size arithmetic, and the
 * BufferedReaderTest fixture the buffered reader and ReadBlockArray under a leak check. Failures
 * are provoked through the stream's settings or the allocation hook, and CodeOf turns what is
 * thrown into an HRESULT to compare.
 */
#include "server/common/StreamPrimitives.h"

#include <gtest/gtest.h>

#include <numeric>

#include "server/common/tests/WireTestSupport.h"

using namespace wiretest;

namespace {

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> bytes(n);
    // i * 7 alone repeats after 256 bytes, so 64 KiB pieces would look alike and a swapped or
    // repeated piece would pass. The i / 251 term shifts them apart: byte 0 is 0, while byte 65536
    // is 0 + 261, stored as 5.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// Takes the requested sizes, not the moved ones, so the result shows how a run was cut up whatever
// the stream answered.
std::vector<ULONG> Asked(const std::vector<Call>& calls)
{
    std::vector<ULONG> out;
    for (const Call& c : calls)
        out.push_back(c.asked);
    return out;
}

} // namespace

TEST(StreamTransfer, MovesRunsInPiecesOf64KiB)
{
    // 20,000 doubles go out in three pieces and come back the same way.
    const std::vector<uint8_t> source = Pattern(160000);
    TestStream out;
    StreamWriteBytes(&out, source.data(), source.size());
    // 160,000 - 2 * 65,536 leaves 28,928 for the last piece.
    EXPECT_EQ(Asked(out.writes), (std::vector<ULONG>{65536, 65536, 28928}));
    EXPECT_EQ(out.data, source);

    TestStream in(source);
    std::vector<uint8_t> back(source.size());
    StreamReadBytes(&in, back.data(), back.size());
    EXPECT_EQ(Asked(in.reads), (std::vector<ULONG>{65536, 65536, 28928}));
    EXPECT_EQ(back, source);

    // An empty run must not reach the stream, and its pointer may be null: the call counts stay at
    // three.
    StreamReadBytes(&in, nullptr, 0);
    StreamWriteBytes(&out, nullptr, 0);
    EXPECT_EQ(in.reads.size(), 3u);
    EXPECT_EQ(out.writes.size(), 3u);
}

TEST(StreamTransfer, ScalarsAreTheirLittleEndianBytes)
{
    TestStream s(Hex("fe ff ff ff | 00 00 c0 3f | 00 00 00 00 00 00 f8 bf | 02"));
    EXPECT_EQ(StreamReadInt32(&s), -2);
    EXPECT_EQ(StreamReadFloat(&s), 1.5f);
    EXPECT_EQ(StreamReadDouble(&s), -1.5);
    EXPECT_EQ(StreamReadBool(&s), 2); // kept as sent

    // Writing the same four values must reproduce the input bytes, which ties the writing side to
    // the layout the reads accepted.
    TestStream out;
    StreamWriteScalar<int32_t>(&out, -2);
    StreamWriteScalar<float>(&out, 1.5f);
    StreamWriteScalar<double>(&out, -1.5);
    StreamWriteScalar<uint8_t>(&out, 2);
    EXPECT_EQ(out.data, s.data);
}

TEST(StreamTransfer, FailuresOfEveryKind)
{
    // SIZE_MAX, -1 and 0 switch a setting off, so each row provokes one failure. Calls count from
    // 0, so failAt 2 is the third and last piece; with a limit of 65536 the first piece arrives
    // whole and the second moves nothing.
    struct Case {
        const char* what;
        size_t limit;
        int failAt;
        ULONG overReport;
        HRESULT expected;
    } cases[] = {
        {"failing HRESULT on the first piece", SIZE_MAX, 0, 0, static_cast<HRESULT>(0x8003001Eu)},
        {"failing HRESULT on the last piece", SIZE_MAX, 2, 0, static_cast<HRESULT>(0x8003001Eu)},
        {"the data ends inside the last piece", 160000 - 1, -1, 0, kRange},
        {"the data ends on a piece boundary", 65536, -1, 0, kRange},
        {"a read claims more than it moved", SIZE_MAX, -1, 1, kRange},
    };
    for (const Case& c : cases) {
        TestStream in(Pattern(160000));
        in.limit = c.limit;
        in.failAt = c.failAt;
        in.overReport = c.overReport;
        std::vector<uint8_t> back(160000);
        EXPECT_EQ(CodeOf([&] { StreamReadBytes(&in, back.data(), back.size()); }), c.expected) << c.what;
    }

    const std::vector<uint8_t> source = Pattern(100);
    TestStream full;
    // The stream takes 99 of the 100 bytes and answers STG_E_MEDIUMFULL, which must reach the
    // caller unchanged.
    full.writeCapacity = 99; // a partial write
    EXPECT_EQ(CodeOf([&] { StreamWriteBytes(&full, source.data(), source.size()); }),
              static_cast<HRESULT>(STG_E_MEDIUMFULL));
    TestStream failing;
    failing.failAt = 0;
    failing.failCode = static_cast<HRESULT>(0x80070005u);
    EXPECT_EQ(CodeOf([&] { StreamWriteScalar<int32_t>(&failing, 1); }), static_cast<HRESULT>(0x80070005u));
}

TEST(StreamTransfer, BlockPaddingGoesOutAsZeros)
{
    // 4,000 blocks of 20 bytes, 17 of them meaningful, all bytes set: the run
    // keeps the chunking of one plain write and clears every padding byte,
    // also where a block straddles two pieces.
    std::vector<uint8_t> blocks(4000 * 20, 0xCC);
    // Padding keeps the 0xCC fill, so a padding byte copied through would show up as nonzero in
    // the output.
    for (size_t i = 0; i < blocks.size(); ++i)
        if (i % 20 < 17)
            blocks[i] = uint8_t(i);
    TestStream out;
    StreamWriteBlocks(&out, blocks.data(), 4000, 20, 17);
    // 65,536 is not a multiple of 20: block 3276 starts at byte 65,520, so its first 16 bytes end
    // the first piece and its last meaningful byte and padding open the second.
    EXPECT_EQ(Asked(out.writes), (std::vector<ULONG>{65536, 14464}));
    ASSERT_EQ(out.data.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(out.data[i], i % 20 < 17 ? blocks[i] : 0) << "byte " << i;
    EXPECT_EQ(blocks[17], 0xCC); // the caller's blocks are not touched
}

TEST(WireSizeTotal, CarriesAndLimits)
{
    WireSize size;
    size.Add(UINT64_MAX - 1);
    // UINT64_MAX - 1 plus 2 is exactly 2^64, the smallest sum that carries out of 64 bits.
    EXPECT_EQ(CodeOf([&] { size.Add(2); }), kOverflow);
    WireSize blocks;
    EXPECT_EQ(CodeOf([&] { blocks.AddBlocks(-1, 4); }), kRange);
    // The count is valid here; it is the product of count and block size that does not fit.
    EXPECT_EQ(CodeOf([&] { blocks.AddBlocks(INT32_MAX, UINT64_MAX / 2); }), kOverflow);

    WireSize edge;
    // A task stream's size has to fit in 32 bits: 0xFFFFFFFF is the last total accepted, and one
    // byte more overflows.
    edge.Add(0xFFFFFFFFu);
    EXPECT_EQ(TaskStreamSize(edge), 0xFFFFFFFFu);
    edge.Add(1);
    EXPECT_EQ(CodeOf([&] { TaskStreamSize(edge); }), kOverflow);
}

// Compares the base heap's live block count before and after each test. TearDown runs once the
// test body's locals are gone, so blocks held by a StreamReaderHolder must be freed by then.
class BufferedReaderTest : public ::testing::Test {
protected:
    void SetUp() override { live_ = Live(); }
    void TearDown() override { EXPECT_EQ(Live(), live_); }
    int64_t live_ = 0;
};

TEST_F(BufferedReaderTest, LargeRequestsGoStraightIntoTheDestination)
{
    // 200,000 bytes from an empty buffer: three direct reads of 64 KiB, then
    // one refill that serves the last 3,392 bytes.
    TestStream in(Pattern(400000));
    StreamReaderHolder reader(&in);
    // One reference is the test's own, the other is held by the reader.
    EXPECT_EQ(in.refs, 2);
    std::vector<uint8_t> back(200000);
    (*reader).Read(back.data(), back.size());
    ASSERT_EQ(in.reads.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(in.reads[i].asked, 65536u);
        // The recorded address lies inside the destination, which proves these bytes did not pass
        // through the reader's buffer.
        EXPECT_EQ(in.reads[i].buffer, back.data() + 65536 * i);
    }
    EXPECT_EQ(in.reads[3].asked, 65536u);
    EXPECT_EQ(in.reads[3].buffer, (*reader).buffer);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), in.data.begin()));

    // A row that starts in what is left of the buffer: the rest of the
    // buffer, one direct read, then the buffer again.
    std::vector<uint8_t> row(150000);
    (*reader).Read(row.data(), row.size());
    ASSERT_EQ(in.reads.size(), 6u);
    // The buffer still holds 65,536 - 3,392 = 62,144 bytes, so the direct read lands right behind
    // them. Of the 150,000 bytes, 22,320 then remain for the refill.
    EXPECT_EQ(in.reads[4].buffer, row.data() + (65536 - 3392));
    EXPECT_EQ(in.reads[5].buffer, (*reader).buffer);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), in.data.begin() + 200000));
}

TEST_F(BufferedReaderTest, CopesWithShortReads)
{
    TestStream in(Pattern(200000));
    // Each read moves at most 1,000 bytes yet answers S_OK, so a short count alone must not be
    // taken for the end of the data. The 10-byte request first leaves the buffer partly used.
    in.maxPerRead = 1000;
    StreamReaderHolder reader(&in);
    std::vector<uint8_t> back(199999);
    (*reader).Read(back.data(), 10);
    (*reader).Read(back.data() + 10, back.size() - 10);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), in.data.begin()));
}

TEST_F(BufferedReaderTest, FailuresOfEveryKind)
{
    // A request of 140,000 starts with direct reads, so failAt 1 hits the second of them. An
    // overReport of 65536 makes a full refill claim 131,072 bytes, twice what was asked.
    struct Case {
        const char* what;
        size_t available;
        size_t request;
        int failAt;
        ULONG overReport;
        HRESULT expected;
    } cases[] = {
        {"the data ends before a small request", 10, 11, -1, 0, kRange},
        {"the data ends inside a direct read", 70000, 140000, -1, 0, kRange},
        {"no data at all", 0, 1, -1, 0, kRange},
        {"failing HRESULT on a refill", 100, 10, 0, 0, static_cast<HRESULT>(0x8003001Eu)},
        {"failing HRESULT on a direct read", 200000, 140000, 1, 0, static_cast<HRESULT>(0x8003001Eu)},
        {"a refill claims more than 64 KiB", 200000, 10, -1, 65536, kRange},
    };
    for (const Case& c : cases) {
        TestStream in(Pattern(c.available));
        in.failAt = c.failAt;
        in.overReport = c.overReport;
        StreamReaderHolder reader(&in);
        std::vector<uint8_t> back(c.request);
        EXPECT_EQ(CodeOf([&] { (*reader).Read(back.data(), back.size()); }), c.expected) << c.what;
    }
}

TEST_F(BufferedReaderTest, HoldsItsStreamAndFailsCleanly)
{
    TestStream in;
    BufferedStreamReader* reader = NewStreamReadBuffer(&in);
    EXPECT_EQ(in.refs, 2);
    DeleteStreamReadBuffer(reader);
    EXPECT_EQ(in.refs, 1);
    // Deleting a null reader is allowed and does nothing to the stream.
    DeleteStreamReadBuffer(nullptr);

    // Lets no allocation through: creation must fail without keeping a reference to the stream.
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_EQ(CodeOf([&] { NewStreamReadBuffer(&in); }), kOutOfMemory);
    EXPECT_EQ(in.refs, 1);
}

TEST_F(BufferedReaderTest, AnnouncedBlocksGrowOnlyWithTheirData)
{
    // A count that the stream cannot back ends in a short read after the
    // first step of the block, not in an allocation of what it announces.
    for (int32_t count : {INT32_MAX, 1 << 26, 200000}) {
        TestStream in(Pattern(100000));
        StreamReaderHolder reader(&in);
        EXPECT_EQ(CodeOf([&] {
                      ReadBlockArray<double>(count, [&](void* to, uint64_t n) { (*reader).Read(to, n); });
                  }),
                  kRange)
            << count;
    }
    // A block larger than the first step is read across several steps and
    // lands at exactly its size.
    const int32_t count = int32_t(kFirstBlockStepBytes / 8) * 3 + 5;
    // Five doubles beyond three first steps, so the block does not end on a multiple of the step.
    std::vector<uint8_t> bytes(size_t(count) * 8);
    std::iota(bytes.begin(), bytes.end(), uint8_t(0));
    TestStream in(bytes);
    double* items = ReadBlockArray<double>(count, [&](void* to, uint64_t n) { StreamReadBytes(&in, to, n); });
    EXPECT_EQ(std::memcmp(items, bytes.data(), bytes.size()), 0);
    // The block belongs to the caller, who returns it to the base heap.
    KVS::MemFree(items);
    // A count of zero gives null without calling the reader function; a negative count is refused.
    EXPECT_EQ(ReadBlockArray<double>(0, [](void*, uint64_t) { FAIL(); }), nullptr);
    EXPECT_EQ(CodeOf([] { ReadBlockArray<double>(-1, [](void*, uint64_t) {}); }), kRange);
}

TEST_F(BufferedReaderTest, ABlockTheStreamHoldsWholeIsAllocatedOnce)
{
    // Three steps' worth of doubles: in steps they take three allocations,
    // so one allowed allocation tells the two ways apart.
    const int32_t count = int32_t(kFirstBlockStepBytes / 8) * 3 + 5;
    std::vector<uint8_t> bytes = Pattern(size_t(count) * 8);
    struct Case {
        uint64_t available;
        HRESULT expected;
    };
    // The stream holds the whole block each time, so only the announced figure decides. One byte
    // too few, or 0 for unknown, falls back to steps and fails at the second allocation.
    for (const Case& c : {Case{bytes.size(), S_OK}, Case{bytes.size() + 1, S_OK}, Case{bytes.size() - 1, kOutOfMemory},
                          Case{0, kOutOfMemory}}) {
        TestStream in(bytes);
        double* items = nullptr;
        KVS::TestHooks::FailAllocationAfter(1);
        EXPECT_EQ(CodeOf([&] {
                      items = ReadBlockArray<double>(
                          count, [&](void* to, uint64_t n) { StreamReadBytes(&in, to, n); }, c.available);
                  }),
                  c.expected)
            << c.available;
        // Switched off before the next round, which needs its own allowance.
        KVS::TestHooks::FailAllocationAfter(-1);
        if (items) {
            EXPECT_EQ(std::memcmp(items, bytes.data(), bytes.size()), 0) << c.available;
        }
        KVS::MemFree(items);
    }
}

TEST(StreamTransfer, BytesLeftAreThoseOfAStreamThatKnowsItsSize)
{
    IStream* memory = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &memory), S_OK);
    const std::vector<uint8_t> bytes = Pattern(100);
    StreamWriteBytes(memory, bytes.data(), bytes.size());
    // The position stands at the end after the write, so nothing is left until the seek back.
    EXPECT_EQ(StreamBytesLeft(memory), 0u);
    LARGE_INTEGER to{};
    to.QuadPart = 30;
    ASSERT_EQ(memory->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(StreamBytesLeft(memory), 70u);
    // Seeking past the end is legal; the answer must be 0, not 100 - 130 wrapped around to a huge
    // unsigned number.
    to.QuadPart = 130;
    ASSERT_EQ(memory->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(StreamBytesLeft(memory), 0u);
    memory->Release();
    TestStream sequential(bytes); // no IStream: nothing is known
    EXPECT_EQ(StreamBytesLeft(&sequential), 0u);
    EXPECT_EQ(StreamBytesLeft(nullptr), 0u);
}
