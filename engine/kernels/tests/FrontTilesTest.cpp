#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/kernels/FrontTiles.h"
#include "engine/solver/PackedFront.h"

namespace {

struct Rows {
    std::vector<std::vector<double>> data;
    const double* operator()(int32_t i) const { return i % 7 == 3 ? nullptr : data[size_t(i)].data(); }
};

Rows MakeRows(int32_t count, int32_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1, 1);
    Rows rows;
    rows.data.assign(size_t(count), std::vector<double>(size_t(n)));
    for (auto& row : rows.data)
        for (double& v : row)
            v = dist(gen);
    return rows;
}

} // namespace

// A delivery with a prefetcher gets the same sums, bit for bit, as a plain
// one, and every pair it is handed was named to the prefetcher first; the
// absent rows are neither prefetched nor delivered. Both builds where the
// processor runs them (the tiled one has no prefetch: it only must not mind).
TEST(FrontTilesTest, APrefetchedDeliveryIsToldEveryTargetBeforeItsSums)
{
    const int32_t rows = 40, n = 300;
    const Rows a = MakeRows(rows, n, 5), b = MakeRows(rows, n, 6);
    const auto triangle = [](int32_t last) { return last + 1; };
    const auto run = [&](auto build, bool withPrefetch) {
        using B = decltype(build);
        std::vector<double> sums(size_t(rows * rows), 0.0);
        std::set<std::pair<int32_t, int32_t>> named;
        int32_t early = 0;
        const auto deliver = [&](int32_t i, const int32_t* js, const double* v, int32_t count) {
            for (int32_t k = 0; k < count; ++k) {
                if (withPrefetch && DotPairsArePacked<B>() && !named.count({i, js[k]}))
                    ++early;
                sums[size_t(i * rows + js[k])] += v[k];
            }
        };
        const auto prefetch = [&](int32_t i, const int32_t* js, int32_t count) {
            for (int32_t k = 0; k < count; ++k)
                named.insert({i, js[k]});
        };
        if (withPrefetch)
            DotPairs<B>(0, rows, a, 0, triangle, b, n, WithPrefetch(deliver, prefetch));
        else
            DotPairs<B>(0, rows, a, 0, triangle, b, n, deliver);
        EXPECT_EQ(early, 0);
        for (const auto& [i, j] : named)
            EXPECT_TRUE(a(i) && b(j)) << i << "," << j;
        return sums;
    };
    EXPECT_EQ(run(Sse2Build{}, true), run(Sse2Build{}, false));
    if (IsAvxUsable()) {
        const std::vector<double> plain = run(AvxBuild{}, false);
        EXPECT_EQ(run(AvxBuild{}, true), plain);
        // Some sums were formed at all (the rows are not all absent).
        EXPECT_NE(plain[size_t(5 * rows + 4)], 0.0);
    }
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
