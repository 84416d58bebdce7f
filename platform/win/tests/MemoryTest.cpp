#include <gtest/gtest.h>

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Memory.h"

namespace {

constexpr size_t kPage = 4096;

// A fresh mapping of `pages` pages, none of them touched yet.
struct Fresh {
    explicit Fresh(size_t pages) : bytes(pages * kPage)
    {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~Fresh()
    {
        if (base)
            munmap(base, bytes);
    }
    // Which pages are resident now.
    std::vector<bool> Resident() const
    {
        std::vector<unsigned char> v(bytes / kPage);
        EXPECT_EQ(mincore(base, bytes, v.data()), 0);
        std::vector<bool> r(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            r[i] = v[i] & 1;
        return r;
    }
    size_t bytes;
    uint8_t* base;
};

bool CanPrepare()
{
    Fresh probe(1);
    return probe.base && madvise(probe.base, kPage, 23 /* MADV_POPULATE_WRITE */) == 0;
}

// Resident pages as a string, '#' resident, '.' not, for readable failures.
std::string Map(const std::vector<bool>& r)
{
    std::string s;
    for (bool b : r)
        s += b ? '#' : '.';
    return s;
}

TEST(PrepareForWriting, MakesTheWholePagesOfTheBlockResidentAndKeepsTheirContents)
{
    if (!CanPrepare())
        GTEST_SKIP() << "the kernel cannot populate pages for writing";
    Fresh m(16);
    ASSERT_NE(m.base, nullptr);
    m.base[5 * kPage + 7] = 0x5a;
    // From inside page 1 to inside page 12: pages 2..11 whole, 1 and 12 partial.
    Win::PrepareForWriting(m.base + kPage + 100, 12 * kPage - 200);
    EXPECT_EQ(Map(m.Resident()), "..##########....");
    EXPECT_EQ(m.base[5 * kPage + 7], 0x5a);
    EXPECT_EQ(m.base[9 * kPage], 0);
    // A block of a few pages is left to fault on its own.
    Fresh small(16);
    Win::PrepareForWriting(small.base, 3 * kPage);
    EXPECT_EQ(Map(small.Resident()), "................");
    Win::PrepareForWriting(nullptr, 16 * kPage); // nothing to do, no crash
}

// Cut among threads, the block is made present as by one call: every whole
// page, none past its ends, the contents kept; the pieces number what the
// block's size and the processors allow, and a block too small for two
// pieces is made on the caller's thread.
TEST(PrepareForWritingInParts, MakesTheWholeBlockResidentOnAsManyThreadsAsItAllows)
{
    if (!CanPrepare())
        GTEST_SKIP() << "the kernel cannot populate pages for writing";
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int processors = CPU_COUNT(&allowed);
    constexpr size_t kPart = Win::kPreparedPartBytes / kPage;
    struct Case {
        size_t pages;    // of the mapping; the block starts inside page 1, ends inside the last but one
        int parts;       // asked for
        int expected;    // pieces on a machine of enough processors
    } const cases[] = {{5 * kPart + 3, 4, 4}, {5 * kPart + 3, 8, 5}, {2 * kPart + 3, 3, 2},
                       {2 * kPart - 7, 4, 1}, {3 * kPart + 5, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages, " << c.parts << " parts asked");
        Fresh m(c.pages);
        ASSERT_NE(m.base, nullptr);
        m.base[kPage + 50] = 0x11;
        m.base[(c.pages / 2) * kPage + 9] = 0x22;
        m.base[(c.pages - 2) * kPage + 10] = 0x33;
        const size_t bytes = (c.pages - 3) * kPage + 200 - 100;
        const int made = Win::PrepareForWritingInParts(m.base + kPage + 100, bytes, c.parts);
        EXPECT_EQ(made, std::min(c.expected, std::max(processors, 1)));
        const std::vector<bool> r = m.Resident();
        EXPECT_FALSE(r[0]);
        EXPECT_TRUE(r[1]) << "written before, not by the call";
        EXPECT_EQ(std::count(r.begin() + 2, r.end() - 2, false), 0) << "a whole page left out";
        EXPECT_TRUE(r[c.pages - 2]) << "written before";
        EXPECT_FALSE(r[c.pages - 1]);
        EXPECT_EQ(m.base[kPage + 50], 0x11);
        EXPECT_EQ(m.base[(c.pages / 2) * kPage + 9], 0x22);
        EXPECT_EQ(m.base[(c.pages - 2) * kPage + 10], 0x33);
        EXPECT_EQ(m.base[(c.pages / 2 + 1) * kPage], 0);
    }
    EXPECT_EQ(Win::PrepareForWritingInParts(nullptr, 64 * kPart * kPage, 4), 1);
}

TEST(PrepareForWriting, BlocksOverLargePagesKeepEveryByteAndEndsOnTheirWholePages)
{
    if (!CanPrepare())
        GTEST_SKIP() << "the kernel cannot populate pages for writing";
    constexpr size_t kLarge = size_t(2) << 20;
    // 7 MB from inside the mapping's second page: at least two large pages
    // lie whole inside, with small pages before and after them.
    Fresh m(2048);
    ASSERT_NE(m.base, nullptr);
    uint8_t* const block = m.base + kPage + 300;
    const size_t bytes = 7 * kLarge / 2;
    const uintptr_t firstLarge = (reinterpret_cast<uintptr_t>(block) + kLarge - 1) & ~uintptr_t(kLarge - 1);
    // Values already written where the large pages start (the bytes a large
    // page is brought in by), inside one of them and in the small pages.
    std::vector<uint8_t*> marked;
    for (uintptr_t p = firstLarge; p + kLarge <= reinterpret_cast<uintptr_t>(block) + bytes; p += kLarge)
        marked.push_back(reinterpret_cast<uint8_t*>(p));
    ASSERT_GE(marked.size(), 2u);
    marked.push_back(marked[0] + kLarge / 2 + 17);
    marked.push_back(block + 5);
    marked.push_back(block + bytes - 9);
    for (size_t k = 0; k < marked.size(); ++k)
        *marked[k] = uint8_t(0x41 + k);
    Win::PrepareForWriting(block, bytes);
    for (size_t k = 0; k < marked.size(); ++k)
        EXPECT_EQ(*marked[k], uint8_t(0x41 + k)) << "mark " << k;
    // Resident: every whole page of the block, and its partial pages only
    // because a mark was written there; nothing outside it.
    const std::vector<bool> r = m.Resident();
    const size_t firstPage = (kPage + 300 + kPage - 1) / kPage, endPage = (kPage + 300 + bytes) / kPage;
    size_t missing = 0, outside = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        if (i >= firstPage && i < endPage)
            missing += r[i] ? 0 : 1;
        else if (i != firstPage - 1 && i != endPage)
            outside += r[i] ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(m.base[firstPage * kPage + 1], 0);
}

TEST(DiscardPages, GivesBackTheWholePagesInsideTheRangeAndKeepsThePartialOnes)
{
    Fresh m(8);
    ASSERT_NE(m.base, nullptr);
    for (size_t i = 0; i < m.bytes; ++i)
        m.base[i] = uint8_t(1 + i % 251);
    // From inside page 1 to inside page 6: pages 2..5 whole, 1 and 6 partial.
    Win::DiscardPages(m.base + kPage + 100, 5 * kPage);
    EXPECT_EQ(Map(m.Resident()), "##....##");
    EXPECT_EQ(m.base[kPage + 100], uint8_t(1 + (kPage + 100) % 251));
    EXPECT_EQ(m.base[6 * kPage + 99], uint8_t(1 + (6 * kPage + 99) % 251));
    EXPECT_EQ(m.base[2 * kPage], 0);
    EXPECT_EQ(m.base[6 * kPage - 1], 0);
    // Less than a page inside: nothing goes.
    Win::DiscardPages(m.base + 7 * kPage + 1, kPage);
    EXPECT_EQ(m.base[7 * kPage + 1], uint8_t(1 + (7 * kPage + 1) % 251));
    Win::DiscardPages(nullptr, 8 * kPage); // nothing to do, no crash
}

TEST(PreparedReach, PreparesWhatIsWrittenUpToAndNeverTheRoomBeyond)
{
    if (!CanPrepare())
        GTEST_SKIP() << "the kernel cannot populate pages for writing";
    Fresh m(32);
    ASSERT_NE(m.base, nullptr);
    Win::PreparedReach reach;
    struct Step {
        size_t end;
        const char* resident;
    } steps[] = {
        {6 * kPage + 10, "######.........................."}, // the partial page 6 waits
        {8 * kPage, "######.........................."},      // two pages more: not worth a call yet
        {12 * kPage + 1, "############...................."},  // from page 6 on
        {30 * kPage, "##############################.."},
        {29 * kPage, "##############################.."}, // behind the reach: nothing
    };
    for (const Step& s : steps) {
        reach.Reach(m.base, s.end);
        EXPECT_EQ(Map(m.Resident()), s.resident) << "reach " << s.end;
    }
    // A buffer that moved starts over from what the new one holds.
    Fresh moved(32);
    reach.Reset(moved.base, 20 * kPage);
    reach.Reach(moved.base, 28 * kPage);
    EXPECT_EQ(Map(moved.Resident()), "....................########....");
}

} // namespace

namespace {

// Waits (a few seconds at most) until the stock has made `count` blocks.
bool MadeAtLeast(const Win::BlocksAhead& stock, int32_t count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stock.Made() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stock.Made() >= count;
}

bool WholeBlockResident(void* block, size_t bytes)
{
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPage - 1);
    std::vector<unsigned char> v((end - start) / kPage);
    if (mincore(reinterpret_cast<void*>(start), end - start, v.data()) != 0)
        return false;
    for (unsigned char c : v)
        if (!(c & 1))
            return false;
    return true;
}

size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

TEST(BlocksAhead, HandsItsResidentBlocksOnceToTheTakerOfTheirSizeAndCount)
{
    constexpr size_t kBytes = 64 << 10;
    constexpr int32_t kCount = 160; // 10 MB
    Win::BlocksAhead other(kBytes, kCount + 1);
    Win::BlocksAhead stock(kBytes, kCount);
    ASSERT_TRUE(MadeAtLeast(stock, kCount));
    std::vector<void*> taken(kCount + 1, nullptr);
    // Another size or count is not this stock.
    EXPECT_EQ(Win::BlocksAhead::Take(kBytes / 2, kCount, taken.data()), 0);
    EXPECT_EQ(Win::BlocksAhead::Take(kBytes, kCount - 1, taken.data()), 0);
    EXPECT_EQ(stock.Made(), kCount);
    ASSERT_EQ(Win::BlocksAhead::Take(kBytes, kCount, taken.data()), kCount);
    EXPECT_EQ(stock.Made(), 0);
    bool resident = true, apart = true;
    for (int32_t k = 0; k < kCount; ++k) {
        resident = resident && WholeBlockResident(taken[size_t(k)], kBytes);
        std::memset(taken[size_t(k)], k & 0xff, kBytes);
        if (k > 0)
            apart = apart && static_cast<uint8_t*>(taken[size_t(k - 1)])[kBytes - 1] == ((k - 1) & 0xff);
    }
    EXPECT_TRUE(resident);
    EXPECT_TRUE(apart) << "a block overlaps the next one";
    // Once only: the next taker makes its own.
    EXPECT_EQ(Win::BlocksAhead::Take(kBytes, kCount, taken.data() + kCount), 0);
    for (int32_t k = 0; k < kCount; ++k)
        std::free(taken[size_t(k)]);
    // The other stock is still there for its own taker.
    ASSERT_TRUE(MadeAtLeast(other, 1));
    const int32_t others = Win::BlocksAhead::Take(kBytes, kCount + 1, taken.data());
    EXPECT_GT(others, 0);
    for (int32_t k = 0; k < others; ++k)
        std::free(taken[size_t(k)]);
}

TEST(BlocksAhead, MakesNothingForASmallStockAndFreesWhatNoOneTook)
{
    {
        Win::BlocksAhead small(4096, 1000); // 4 MB
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(small.Made(), 0);
        void* into[1000];
        EXPECT_EQ(Win::BlocksAhead::Take(4096, 1000, into), 0);
    }
    const size_t before = HeapInUse();
    {
        Win::BlocksAhead stock(256 << 10, 64); // 16 MB
        ASSERT_TRUE(MadeAtLeast(stock, 8));
        EXPECT_GE(HeapInUse(), before + (2u << 20));
    }
    EXPECT_LT(HeapInUse(), before + (256u << 10));
}
