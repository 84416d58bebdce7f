#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/PackedDots.h"

namespace {

using TileFn = void (*)(const double* const*, int32_t, const double*, int32_t, int32_t, double*, int32_t) noexcept;

struct Build {
    const char* name;
    TileFn negated;
    TileFn add;
};

std::vector<Build> UsableBuilds()
{
    std::vector<Build> builds;
    if (IsPackedDotsUsable())
        builds.push_back({"AVX2", &NegatedPackedDotsAvx2, &AddPackedDotsAvx2});
    if (IsPackedDotsAvx512())
        builds.push_back({"AVX-512", &NegatedPackedDotsAvx512, &AddPackedDotsAvx512});
    return builds;
}

// The dot as one chain of fused multiply-adds, element after element: what
// every tile of every build must give, bit for bit.
double Chain(const double* x, const double* const* y, int32_t c, int32_t len)
{
    double s = 0;
    for (int32_t k = 0; k < len; ++k)
        s = std::fma(x[k], y[c][k], s);
    return s;
}

} // namespace

// Every tile shape of each usable build, on rows followed by NaN (nothing past
// the length may be read): the packed columns are the rows transposed with
// zeros past the last, each dot is the one fused chain, the negated form sets
// exactly its cells and the adding form adds to them, leaving the rest alone.
TEST(PackedDotsTest, EveryShapeGivesTheFusedChainOfEachDot)
{
    const std::vector<Build> builds = UsableBuilds();
    if (builds.empty())
        GTEST_SKIP() << "no AVX2 with FMA here";
    std::mt19937 gen(4242);
    std::uniform_real_distribution<double> dist(-1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int32_t len : {1, 3, 4, 7, 29, kPackedSegment}) {
        std::vector<std::vector<double>> rows(kPackedTileRows + kPackedColumns);
        for (size_t r = 0; r < rows.size(); ++r) {
            rows[r].resize(size_t(len) + 8, nan);
            for (int32_t k = 0; k < len; ++k)
                rows[r][size_t(k)] = dist(gen) + 0.125 * double(r);
        }
        const double* x[kPackedTileRows];
        const double* y[kPackedColumns];
        for (int32_t r = 0; r < kPackedTileRows; ++r)
            x[r] = rows[size_t(r)].data();
        for (int32_t c = 0; c < kPackedColumns; ++c)
            y[c] = rows[size_t(kPackedTileRows + c)].data();
        for (const int32_t ny : {1, 5, 8, 13, kPackedColumns}) {
            std::vector<double> packed(size_t(len) * kPackedColumns, nan);
            PackDotColumns(y, ny, len, packed.data());
            for (int32_t k = 0; k < len; ++k)
                for (int32_t c = 0; c < kPackedColumns; ++c)
                    ASSERT_EQ(packed[size_t(k * kPackedColumns + c)], c < ny ? y[c][k] : 0.0)
                        << "len " << len << " ny " << ny << " k " << k << " c " << c;
            for (const Build& b : builds) {
                for (int32_t nx = 1; nx <= kPackedTileRows; ++nx) {
                    SCOPED_TRACE(testing::Message() << b.name << " len " << len << " " << nx << "x" << ny);
                    constexpr int32_t ld = kPackedColumns + 3;
                    std::vector<double> out(size_t(kPackedTileRows * ld), 42.0), sum(out.size(), 0.5);
                    b.negated(x, nx, packed.data(), ny, len, out.data(), ld);
                    b.add(x, nx, packed.data(), ny, len, sum.data(), ld);
                    for (int32_t r = 0; r < kPackedTileRows; ++r)
                        for (int32_t c = 0; c < ld; ++c) {
                            const size_t at = size_t(r * ld + c);
                            const bool inside = r < nx && c < ny;
                            const double s = inside ? Chain(x[r], y, c, len) : 0.0;
                            EXPECT_EQ(out[at], inside ? -s : 42.0) << r << "," << c;
                            EXPECT_EQ(sum[at], inside ? 0.5 + s : 0.5) << r << "," << c;
                        }
                }
            }
        }
    }
}
