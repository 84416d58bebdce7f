#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// A lower triangle of dots between rows with gaps (absent rows), short and
// long dots (over one length block and over several), gathered into a
// packed triangle once through deliver alone and once with the targets'
// places: the same bits in every entry, nothing written above the diagonal
// or into the absent rows, and (in AVX2) the places taken for most of the
// groups (the consecutive ones below the diagonal), deliver for the rest.
TEST(FrontTilesTest, DotsGoToTheirPlacesWithTheBitsOfDeliver)
{
    if (!IsPackedDotsUsable())
        GTEST_SKIP() << "no AVX2 with FMA here";
    constexpr int32_t m = 200;
    const auto absent = [](int32_t i) { return i == 5 || i == 40 || i == 41; };
    for (const int32_t n : {37, kDotLengthBlock * 2 + 11}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        std::vector<std::vector<double>> rows(m, std::vector<double>(size_t(n)));
        for (int32_t i = 0; i < m; ++i)
            for (int32_t k = 0; k < n; ++k)
                rows[size_t(i)][size_t(k)] = std::sin(0.37 * i + 1.3 * k) * (1.0 + 0.01 * k);
        const auto row = [&](int32_t i) -> const double* { return absent(i) ? nullptr : rows[size_t(i)].data(); };
        const auto end = [](int32_t last) { return last + 1; };
        // The triangle row after row, one spare entry past each row's end.
        std::vector<size_t> starts(m + 1, 0);
        for (int32_t i = 0; i < m; ++i)
            starts[size_t(i) + 1] = starts[size_t(i)] + size_t(i) + 2;
        std::vector<double> seed(starts[m]);
        for (size_t k = 0; k < seed.size(); ++k)
            seed[k] = 0.5 + 0.001 * double(k);
        std::vector<double> viaDeliver = seed, viaPlaces = seed;
        int32_t delivered[2] = {0, 0};
        const auto run = [&](std::vector<double>& tri, int32_t& calls, bool places) {
            const auto deliver = [&](int32_t i, const int32_t* js, const double* v, int32_t count) {
                ++calls;
                AddAtColumns(tri.data() + starts[size_t(i)], js, v, CountUpTo(js, count, i));
            };
            const auto place = [&](int32_t i, int32_t j, int32_t count) -> double* {
                return j + count - 1 <= i ? tri.data() + starts[size_t(i)] + j : nullptr;
            };
            if (places)
                ASSERT_TRUE(DotPairsPacked(0, m, row, 0, end, row, n, deliver, {}, place));
            else
                ASSERT_TRUE(DotPairsPacked(0, m, row, 0, end, row, n, deliver));
        };
        run(viaDeliver, delivered[0], false);
        run(viaPlaces, delivered[1], true);
        EXPECT_EQ(std::memcmp(viaDeliver.data(), viaPlaces.data(), seed.size() * sizeof(double)), 0);
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j <= i + 1; ++j) {
                const size_t at = starts[size_t(i)] + size_t(j);
                const bool written = j <= i && !absent(i) && !absent(j);
                EXPECT_EQ(viaPlaces[at] != seed[at], written) << i << "," << j;
            }
        // The AVX-512 tiles keep the buffer (their kernel has no such form).
        if (IsPackedDotsAvx512()) {
            EXPECT_EQ(delivered[1], delivered[0]);
        } else {
            EXPECT_GT(delivered[1], 0);
            EXPECT_LT(delivered[1] * 2, delivered[0]);
        }
    }
}
