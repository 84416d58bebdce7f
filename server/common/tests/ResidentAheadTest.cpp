#include "server/common/ResidentAhead.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "server/common/OutcomeWire.h"
#include "server/common/tests/WireTestSupport.h"

using namespace wiretest;

namespace {

constexpr size_t kPage = 4096;

// Rows of fresh pages, each a mapping of its own, so that which of them a
// helper made resident shows.
struct FreshRows {
    FreshRows(int32_t count, size_t bytes) : bytes(bytes), rows(size_t(count))
    {
        for (void*& row : rows) {
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            row = p == MAP_FAILED ? nullptr : p;
        }
    }
    ~FreshRows()
    {
        for (void* row : rows)
            if (row)
                munmap(row, bytes);
    }
    bool Resident(int32_t k) const
    {
        std::vector<unsigned char> v(bytes / kPage);
        if (mincore(rows[size_t(k)], bytes, v.data()) != 0)
            return false;
        for (unsigned char c : v)
            if (!(c & 1))
                return false;
        return true;
    }
    bool Untouched(int32_t k) const
    {
        std::vector<unsigned char> v(bytes / kPage);
        if (mincore(rows[size_t(k)], bytes, v.data()) != 0)
            return false;
        for (unsigned char c : v)
            if (c & 1)
                return false;
        return true;
    }
    void Fill(int32_t k)
    {
        auto* p = static_cast<uint8_t*>(rows[size_t(k)]);
        for (size_t i = 0; i < bytes; ++i)
            p[i] = uint8_t(1 + (i * 13 + size_t(k)) % 251);
    }
    bool Filled(int32_t k) const
    {
        const auto* p = static_cast<const uint8_t*>(rows[size_t(k)]);
        for (size_t i = 0; i < bytes; ++i)
            if (p[i] != uint8_t(1 + (i * 13 + size_t(k)) % 251))
                return false;
        return true;
    }
    size_t bytes;
    std::vector<void*> rows;
};

template <class Cond>
bool Eventually(Cond&& cond)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ResidentAhead, MakesOfferedRowsResidentAndNeverWritesARowTheReaderHolds)
{
    constexpr int32_t kRows = 48;
    FreshRows rows(kRows, 16 * kPage);
    for (void* row : rows.rows)
        ASSERT_NE(row, nullptr);
    {
        ResidentAhead ahead(kRows, rows.bytes);
        ahead.Offer(rows.rows.data(), 24);
        ahead.Claim(0);
        rows.Fill(0);
        // Every row offered but the reader's own becomes resident; none past
        // the offer is touched.
        EXPECT_TRUE(Eventually([&] {
            for (int32_t k = 1; k < 24; ++k)
                if (!rows.Resident(k))
                    return false;
            return true;
        }));
        for (int32_t k = 24; k < kRows; ++k)
            EXPECT_TRUE(rows.Untouched(k)) << k;
        ahead.Offer(rows.rows.data(), kRows);
        for (int32_t k = 1; k < kRows; ++k) {
            ahead.Claim(k);
            rows.Fill(k);
        }
    }
    // After the helpers went: what the reader wrote is all there.
    for (int32_t k = 0; k < kRows; ++k)
        EXPECT_TRUE(rows.Filled(k)) << k;
}

TEST(ResidentAhead, GoesAtOnceWithRowsNeverOfferedOrNeverClaimed)
{
    FreshRows rows(8, 4 * kPage);
    {
        ResidentAhead unused(8, rows.bytes);
    }
    {
        ResidentAhead ahead(8, rows.bytes);
        ahead.Offer(rows.rows.data(), 3);
    }
    for (int32_t k = 3; k < 8; ++k)
        EXPECT_TRUE(rows.Untouched(k)) << k;
}

TEST(ResidentAhead, LeavesTheRowsMadeResidentBeforeItAlone)
{
    FreshRows rows(12, 4 * kPage);
    {
        ResidentAhead ahead(12, rows.bytes, 5);
        ahead.Offer(rows.rows.data(), 12);
        EXPECT_TRUE(Eventually([&] {
            for (int32_t k = 5; k < 12; ++k)
                if (!rows.Resident(k))
                    return false;
            return true;
        }));
    }
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_TRUE(rows.Untouched(k)) << k;
}

// The bytes of a row table on the wire: rows, columns, then every row.
std::vector<uint8_t> TableBytes(int32_t rows, int32_t cols, int32_t rowsSent)
{
    std::vector<uint8_t> bytes(8 + size_t(rowsSent) * size_t(cols) * sizeof(double));
    std::memcpy(bytes.data(), &rows, 4);
    std::memcpy(bytes.data() + 4, &cols, 4);
    for (int32_t i = 0; i < rowsSent; ++i)
        for (int32_t j = 0; j < cols; ++j) {
            const double v = i * 1000.0 + j * 0.5 + 0.125;
            std::memcpy(bytes.data() + 8 + (size_t(i) * size_t(cols) + size_t(j)) * sizeof(double), &v, 8);
        }
    return bytes;
}

int64_t ResidentKb(const char* key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    int64_t kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0)
            kb = std::atoll(line + std::strlen(key));
    std::fclose(f);
    return kb;
}

void ResetPeakResident()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The values TableBytes writes, row by row.
bool HoldsTheTableWritten(const RowTable<double>& table, int32_t rows, int32_t cols)
{
    if (table.rowCount != rows || table.colCount != cols)
        return false;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            if (table.rows[i][j] != i * 1000.0 + j * 0.5 + 0.125)
                return false;
    return true;
}

class LargeTableRead : public LeakCheckedTest {};

TEST_F(LargeTableRead, ALargeTableReadWhileItsRowsAreMadeResidentIsTheTableWritten)
{
    // 9.6 MB: read with the helpers, through the reader's buffer in pieces
    // that cut across the rows.
    constexpr int32_t kRows = 300, kCols = 4000;
    static_assert(uint64_t(kRows) * kCols * sizeof(double) >= ResidentAhead::kWorthIt);
    TestStream in(TableBytes(kRows, kCols, kRows));
    in.maxPerRead = 100000;
    RowTable<double> table{};
    {
        StreamReaderHolder reader(&in);
        ReadOutcome(*reader, table);
    }
    ASSERT_EQ(table.rowCount, kRows);
    ASSERT_EQ(table.colCount, kCols);
    EXPECT_TRUE(HoldsTheTableWritten(table, kRows, kCols));
    FreeRows(table.rows, table.rowCount);
}

TEST_F(LargeTableRead, RowsMadeAheadForTheTableAreFilledFirstAndTheRestMadeAsItComes)
{
    constexpr int32_t kRows = 300, kCols = 4000;
    TestStream in(TableBytes(kRows, kCols, kRows));
    in.maxPerRead = 100000;
    RowTable<double> table{};
    {
        // Read while the stock is still making (most likely part of it made).
        Win::BlocksAhead stock(kCols * sizeof(double), kRows);
        ASSERT_TRUE(Eventually([&] { return stock.Made() > 0; }));
        StreamReaderHolder reader(&in);
        ReadOutcome(*reader, table);
        void* none[kRows];
        EXPECT_EQ(Win::BlocksAhead::Take(kCols * sizeof(double), kRows, none), 0) << "the reader took the stock";
    }
    ASSERT_EQ(table.rowCount, kRows);
    EXPECT_TRUE(HoldsTheTableWritten(table, kRows, kCols));
    // The rows taken over are freed as the reader's own (the fixture counts).
    FreeRows(table.rows, table.rowCount);
}

TEST_F(LargeTableRead, AStreamThatHoldsLessThanItAnnouncesEndsAfterAFewRowsMade)
{
    // 60,000 rows of 1 MB announced, two and a half sent: the read ends in a
    // short read, having made no more rows than the window ahead, and
    // leaves nothing behind.
    constexpr int32_t kCols = 131072;
    std::vector<uint8_t> bytes = TableBytes(60000, kCols, 3);
    bytes.resize(bytes.size() - size_t(kCols) * 4);
    TestStream in(bytes);
    RowTable<double> table{};
    ResetPeakResident();
    const int64_t before = ResidentKb("VmHWM:");
    EXPECT_EQ(CodeOf([&] {
                  StreamReaderHolder reader(&in);
                  ReadOutcome(*reader, table);
              }),
              kRange);
    EXPECT_EQ(table.rows, nullptr);
    // The helpers make what is offered resident: the window (16 MB), not the
    // 60 GB announced.
    EXPECT_LT(ResidentKb("VmHWM:") - before, 48 * 1024);
}

} // namespace
