#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "base/Array.h"
#include "engine/kernels/FrontTiles.h"
#include "engine/kernels/PackedDots.h"

namespace {

using TileFn = void (*)(const double* const*, int32_t, const double*, int32_t, int32_t, double*, int32_t) noexcept;

struct Build {
    const char* name;
    TileFn negated;
    TileFn add;
    TileFn continued;
};

std::vector<Build> UsableBuilds()
{
    std::vector<Build> builds;
    if (IsPackedDotsUsable())
        builds.push_back({"AVX2", &NegatedPackedDotsAvx2, &AddPackedDotsAvx2, &ContinueNegatedPackedDotsAvx2});
    if (IsPackedDotsAvx512())
        builds.push_back(
            {"AVX-512", &NegatedPackedDotsAvx512, &AddPackedDotsAvx512, &ContinueNegatedPackedDotsAvx512});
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

// Every tile shape of each usable build (1 to kPackedTileRows rows by 1 to
// kPackedColumns columns), on rows followed by NaN (nothing past the length
// may be read): the packed columns are the rows transposed with zeros past
// the last, each dot is the one fused chain, the negated form sets
// exactly its cells and the adding form adds to them, leaving the rest alone;
// a dot cut in two, its second part going on from the first's result, is
// the same chain to the bit.
TEST(PackedDotsTest, EveryShapeGivesTheFusedChainOfEachDot)
{
    const std::vector<Build> builds = UsableBuilds();
    if (builds.empty())
        GTEST_SKIP() << "no AVX2 with FMA here";
    std::mt19937 gen(4242);
    std::uniform_real_distribution<double> dist(-1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int32_t len : {1, 3, 4, 7, 29, kPackedSegment, 301}) {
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
        // Every column count: each of a vector's four places is the last one
        // filled in some shape, in each of the four vectors.
        for (int32_t ny = 1; ny <= kPackedColumns; ++ny) {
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
                    // Cut after a third of the elements (none for len 1,
                    // then the second part is the whole dot from zero).
                    const int32_t cut = len / 3;
                    std::vector<double> pieces(out.size(), 42.0);
                    const double* later[kPackedTileRows];
                    for (int32_t r = 0; r < kPackedTileRows; ++r)
                        later[r] = x[r] + cut;
                    if (cut > 0)
                        b.negated(x, nx, packed.data(), ny, cut, pieces.data(), ld);
                    else
                        for (int32_t r = 0; r < nx; ++r)
                            for (int32_t c = 0; c < ny; ++c)
                                pieces[size_t(r * ld + c)] = -0.0;
                    b.continued(later, nx, packed.data() + size_t(cut) * kPackedColumns, ny, len - cut,
                                pieces.data(), ld);
                    for (int32_t r = 0; r < kPackedTileRows; ++r)
                        for (int32_t c = 0; c < ld; ++c) {
                            const size_t at = size_t(r * ld + c);
                            const bool inside = r < nx && c < ny;
                            const double s = inside ? Chain(x[r], y, c, len) : 0.0;
                            EXPECT_EQ(out[at], inside ? -s : 42.0) << r << "," << c;
                            EXPECT_EQ(sum[at], inside ? 0.5 + s : 0.5) << r << "," << c;
                            EXPECT_EQ(std::memcmp(&pieces[at], &out[at], sizeof(double)), 0) << r << "," << c;
                        }
                }
            }
        }
    }
}

// The dots added straight into target rows, in every tile shape, each row
// its own block with its own values and NaN past the columns (which must
// stay untouched): every entry is the target plus the negated chain, the
// bits of the negated dots formed into a buffer and added from there; a
// chain taken up from a buffer's first part (the buffer only read) ends the
// same way.
TEST(PackedDotsTest, DotsAddIntoTheirTargetRowsAsFromABuffer)
{
    if (!IsPackedDotsUsable())
        GTEST_SKIP() << "no AVX2 with FMA here";
    std::mt19937 gen(977);
    std::uniform_real_distribution<double> dist(-1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int32_t len : {1, 6, 33, kPackedSegment + 5}) {
        std::vector<std::vector<double>> rows(kPackedTileRows + kPackedColumns);
        for (size_t r = 0; r < rows.size(); ++r) {
            rows[r].resize(size_t(len));
            for (double& v : rows[r])
                v = dist(gen) * (1.0 + 0.3 * double(r));
        }
        const double* x[kPackedTileRows];
        const double* y[kPackedColumns];
        for (int32_t r = 0; r < kPackedTileRows; ++r)
            x[r] = rows[size_t(r)].data();
        for (int32_t c = 0; c < kPackedColumns; ++c)
            y[c] = rows[size_t(kPackedTileRows + c)].data();
        std::vector<double> packed(size_t(len) * kPackedColumns);
        PackDotColumns(y, kPackedColumns, len, packed.data());
        const int32_t cut = len / 2;
        const double* later[kPackedTileRows];
        for (int32_t r = 0; r < kPackedTileRows; ++r)
            later[r] = x[r] + cut;
        for (int32_t nc = 1; nc <= kPackedColumns; ++nc)
            for (int32_t nx = 1; nx <= kPackedTileRows; ++nx)
                for (const bool continued : {false, true}) {
                    if (continued && cut == 0)
                        continue;
                    SCOPED_TRACE(testing::Message() << "len " << len << " " << nx << "x" << nc
                                                    << (continued ? " continued" : ""));
                    constexpr int32_t ld = kPackedColumns + 1;
                    std::vector<double> buffer(size_t(kPackedTileRows * ld), 7.0), first(buffer.size(), 7.0);
                    if (continued) {
                        NegatedPackedDotsAvx2(x, nx, packed.data(), nc, cut, first.data(), ld);
                        buffer = first;
                        ContinueNegatedPackedDotsAvx2(later, nx, packed.data() + size_t(cut) * kPackedColumns, nc,
                                                      len - cut, buffer.data(), ld);
                    } else {
                        NegatedPackedDotsAvx2(x, nx, packed.data(), nc, len, buffer.data(), ld);
                    }
                    std::vector<std::vector<double>> targets{size_t(nx)};
                    double* places[kPackedTileRows];
                    for (int32_t r = 0; r < nx; ++r) {
                        targets[size_t(r)].assign(size_t(nc) + 4, nan);
                        for (int32_t c = 0; c < nc; ++c)
                            targets[size_t(r)][size_t(c)] = 3.0 * dist(gen) + double(r - c);
                        places[r] = targets[size_t(r)].data();
                    }
                    const std::vector<std::vector<double>> before = targets;
                    const std::vector<double> kept = first;
                    if (continued)
                        AddNegatedPackedDotsToRows(later, nx, packed.data() + size_t(cut) * kPackedColumns, nc,
                                                   len - cut, places, first.data(), ld);
                    else
                        AddNegatedPackedDotsToRows(x, nx, packed.data(), nc, len, places, nullptr, 0);
                    EXPECT_EQ(std::memcmp(first.data(), kept.data(), first.size() * sizeof(double)), 0);
                    for (int32_t r = 0; r < nx; ++r)
                        for (int32_t c = 0; c < nc + 4; ++c) {
                            const double got = targets[size_t(r)][size_t(c)];
                            if (c >= nc) {
                                EXPECT_TRUE(std::isnan(got)) << r << "," << c;
                                continue;
                            }
                            const double want = before[size_t(r)][size_t(c)] + buffer[size_t(r * ld + c)];
                            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << r << "," << c;
                            EXPECT_NE(got, before[size_t(r)][size_t(c)]) << r << "," << c;
                        }
                }
    }
}

// The lane-wise triangular solve against a small lower block with two dead
// columns: within rounding of a plain forward substitution, dead columns
// kept and still taking part, and each row the same bits whether solved
// alone or with fifteen others.
TEST(PackedDotsTest, TheLaneSolveMatchesForwardSubstitutionAndIgnoresItsCompanions)
{
    if (!IsPackedDotsUsable())
        GTEST_SKIP() << "no AVX2 with FMA here";
    constexpr int32_t w = 37;
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<std::vector<double>> block(w, std::vector<double>(w, 0.0));
    std::vector<uint8_t> live(w, 1);
    live[3] = live[20] = 0;
    std::vector<const double*> l(w);
    for (int32_t j = 0; j < w; ++j) {
        for (int32_t i = 0; i < j; ++i)
            block[size_t(j)][size_t(i)] = 0.3 * dist(gen);
        block[size_t(j)][size_t(j)] = 2.0 + dist(gen);
        l[size_t(j)] = live[size_t(j)] ? block[size_t(j)].data() : nullptr;
    }
    std::vector<std::vector<double>> rows(kPackedSolveRows, std::vector<double>(w));
    for (auto& r : rows)
        for (double& v : r)
            v = dist(gen) * 10;
    auto together = rows;
    std::vector<double*> ptrs;
    for (auto& r : together)
        ptrs.push_back(r.data());
    SolveRowsAgainstLower(ptrs.data(), kPackedSolveRows, l.data(), live.data(), w);
    for (int32_t r = 0; r < kPackedSolveRows; ++r) {
        std::vector<double> alone = rows[size_t(r)], plain = rows[size_t(r)];
        double* one = alone.data();
        SolveRowsAgainstLower(&one, 1, l.data(), live.data(), w);
        for (int32_t j = 0; j < w; ++j) {
            if (!live[size_t(j)])
                continue;
            double s = plain[size_t(j)];
            for (int32_t i = 0; i < j; ++i)
                s -= plain[size_t(i)] * block[size_t(j)][size_t(i)];
            plain[size_t(j)] = s / block[size_t(j)][size_t(j)];
        }
        for (int32_t j = 0; j < w; ++j) {
            EXPECT_EQ(alone[size_t(j)], together[size_t(r)][size_t(j)]) << r << "," << j;
            EXPECT_NEAR(alone[size_t(j)], plain[size_t(j)], 1e-12 * (1 + std::fabs(plain[size_t(j)]))) << r << "," << j;
        }
        EXPECT_EQ(alone[3], rows[size_t(r)][3]);
        EXPECT_EQ(alone[20], rows[size_t(r)][20]);
    }
}

// A thread's scratch and packing buffer are aligned blocks of the runtime
// heap's: a test's refusal reaches them (none made, or the old buffer kept),
// each is made once and the buffer grows by whole lines with room for a
// quarter more. The thread holds them outside the live blocks, and they are
// counted back in as they go with it.
TEST(PackedDotsTest, ThreadBuffersAreTheThreadsAndGoWithIt)
{
    using KVS::TestHooks::FailAllocationAfter;
    using KVS::TestHooks::LiveBlocks;
    const int64_t live = LiveBlocks();
    std::thread([live] {
        FailAllocationAfter(0);
        EXPECT_EQ(ThreadPackedDotScratch(), nullptr);
        PackedDotScratch* const scratch = ThreadPackedDotScratch();
        ASSERT_NE(scratch, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch) % 64, 0u);
        EXPECT_EQ(ThreadPackedDotScratch(), scratch) << "made once";

        // 100 doubles ask for 128.
        double* const small = ThreadPackedColumns(100);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 64, 0u);
        EXPECT_EQ(ThreadPackedColumns(128), small);
        small[127] = 1.5;
        FailAllocationAfter(0);
        EXPECT_EQ(ThreadPackedColumns(129), nullptr);
        EXPECT_EQ(ThreadPackedColumns(128), small) << "the old buffer stays";
        EXPECT_EQ(small[127], 1.5);
        double* const large = ThreadPackedColumns(129);
        ASSERT_NE(large, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 64, 0u);
        large[167] = 2.5; // (129 + 32 + 7) / 8 * 8 doubles
        EXPECT_EQ(LiveBlocks(), live) << "the thread's own blocks are not counted live";
    }).join();
    EXPECT_EQ(LiveBlocks(), live) << "counted back in as they went";
}
