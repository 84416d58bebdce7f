#include <gtest/gtest.h>

#include <vector>

#include "engine/kernels/FrontTiles.h"

// The packed rows kept in cache: three quarters of the second-level cache
// in doubles, 1 MB where the size is unknown, within bounds either way; the
// figure in use is one of them.
TEST(FrontTilesTest, PackedBlocksTakeThreeQuartersOfTheSecondLevelCache)
{
    const struct {
        int64_t bytes, doubles;
    } cases[] = {{0, 98304},           {-1, 98304},           {int64_t(1) << 20, 98304}, {int64_t(2) << 20, 196608},
                 {256 * 1024, 24576}, {16 * 1024, 16 * 1024}, {int64_t(1) << 31, int64_t(1) << 20}};
    for (const auto& c : cases)
        EXPECT_EQ(PackedCacheDoublesFor(c.bytes), c.doubles) << c.bytes;
    EXPECT_GE(PackedCacheDoubles(), 16 * 1024);
    EXPECT_LE(PackedCacheDoubles(), int64_t(1) << 20);
}

// The adding of a run of sums into a row: consecutive runs of every length
// up to past two vectors, starting on either parity, and a run with gaps.
TEST(FrontTilesTest, SumsAddIntoTheirColumnsOnly)
{
    std::vector<int32_t> gapped = {1, 2, 4, 7, 8, 9};
    std::vector<std::vector<int32_t>> runs = {gapped};
    for (int32_t start : {0, 3})
        for (int32_t count = 1; count <= 9; ++count) {
            std::vector<int32_t> js;
            for (int32_t k = 0; k < count; ++k)
                js.push_back(start + k);
            runs.push_back(js);
        }
    for (const auto& js : runs) {
        std::vector<double> row(16), want(16), v(js.size());
        for (size_t c = 0; c < row.size(); ++c)
            row[c] = want[c] = 0.25 * double(c) - 1.0;
        for (size_t k = 0; k < v.size(); ++k) {
            v[k] = 1.0 + 0.5 * double(k);
            want[size_t(js[k])] += v[k];
        }
        AddAtColumns(row.data(), js.data(), v.data(), int32_t(js.size()));
        EXPECT_EQ(row, want) << "first " << js.front() << " count " << js.size();
    }
}
