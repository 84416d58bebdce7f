/*
 * Checks the double-precision row kernels by running them on small aligned rows and comparing the
 * results with plain loops written in the tests. The kernels are reached through sets of function
 * pointers, one per instruction set, and a set joins the run only if the processor and system
 * allow it. Sums are compared within a tolerance that grows with length, because lanes add in a
 * different order, while elementwise updates must match exactly. The remaining tests cover refused
 * pivots, the choice of AVX from raw processor bits, and dot tiles, whose entries must not depend
 * on the tile shape.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/kernels/VectorKernels.h"
#include "platform/win/Cpu.h"

namespace {

// Rows on a 32-byte boundary, as the solvers keep them.
struct Row {
    // The byte count is rounded up to a multiple of 32, as aligned_alloc wants for this alignment,
    // and one further 32-byte block is added. For n = 5, 40 bytes become 64, then 96. The doubles
    // start out uninitialised.
    explicit Row(size_t n) : data(static_cast<double*>(std::aligned_alloc(32, ((n * 8 + 31) / 32) * 32 + 32))) {}
    ~Row() { std::free(data); }
    // The destructor frees the pointer, so a copy would free it twice. Declaring this also
    // suppresses the implicit move, which is why the tile test keeps its rows behind unique_ptr.
    Row(const Row&) = delete;
    double& operator[](size_t i) { return data[i]; }
    double* data;
};

// An absolute floor of 1e-13 plus a part proportional to the scale. Callers pass the length, so
// 1037 elements allow about 1.04e-10.
double Tol(double scale) { return 1e-13 * (1 + std::fabs(scale)); }

struct Named {
    const char* name;
    const VectorKernelSet* set;
};

// SSE2 is listed unconditionally and AVX only where it can run, since calling an AVX kernel
// elsewhere would stop the test with an illegal instruction.
std::vector<Named> UsableSets()
{
    std::vector<Named> sets{{"SSE2", &Sse2KernelSet()}};
    if (IsAvxUsable())
        sets.push_back({"AVX", &AvxKernelSet()});
    return sets;
}

// Every kernel of each usable set against a plain loop, for the tails
// (lengths 0 to 9) and one long row.
TEST(VectorKernelsTest, SetsAgreeWithPlainLoops)
{
    // The fixed seed makes a failure repeatable with the same rows.
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<int32_t> lengths{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1037};
    for (const Named& named : UsableSets()) {
        const VectorKernelSet& k = *named.set;
        for (int32_t n : lengths) {
            SCOPED_TRACE(testing::Message() << named.name << " n=" << n);
            // One element more than the length: position n holds the pivot or the entry being
            // solved for, and the n before it feed the sums.
            const size_t m = size_t(n) + 1;
            Row a(m), b(m), s(m), c(m);
            for (size_t i = 0; i < m; ++i) {
                a[i] = dist(gen);
                // The last entry of b serves as divisor below, so it is shifted into 2 to 4, well
                // away from zero.
                b[i] = dist(gen) + (i == size_t(n) ? 3 : 0);
                s[i] = dist(gen) < 0 ? -1.0 : 1.0;
            }
            double dot = 0, sq = 0, sdot = 0, ssq = 0;
            for (int32_t i = 0; i < n; ++i) {
                dot += a[i] * b[i];
                sq += a[i] * a[i];
                sdot += a[i] * b[i] * s[i];
                ssq += a[i] * a[i] * s[i];
            }
            EXPECT_NEAR(k.negatedDot(a.data, b.data, n), -dot, Tol(n));
            EXPECT_NEAR(k.negatedSquaredNorm(a.data, n), -sq, Tol(n));
            // The starting value must survive when the row's norm is smaller, as for n = 0, where
            // the norm is 0 and 0.25 stays.
            double p = 0.25;
            k.maxRowNorm(&p, a.data, n);
            EXPECT_NEAR(p, std::max(0.25, std::sqrt(sq)), Tol(n));

            auto reset = [&] {
                for (size_t i = 0; i < m; ++i)
                    c[i] = a[i];
            };
            // Pivots on a row made positive definite at position n.
            reset();
            // The kernel takes the squares of the first n entries off position n, so 2 is left and
            // its root is stored. A false return means the pivot was accepted.
            c[size_t(n)] = sq + 2;
            EXPECT_FALSE(k.choleskyPivot(c.data, n));
            EXPECT_NEAR(c[size_t(n)], std::sqrt(2.0), Tol(n));
            reset();
            // Without the shift this pivot would be -1; adding 1.5 leaves 0.5.
            c[size_t(n)] = sq - 1;
            EXPECT_FALSE(k.choleskyPivotShifted(c.data, 1.5, n));
            EXPECT_NEAR(c[size_t(n)], std::sqrt(0.5), Tol(n));
            // The signed pivot writes the new sign at position n, so it gets a copy; s itself is
            // still needed unchanged by the signed kernels below.
            Row sc(m);
            for (size_t i = 0; i < m; ++i)
                sc[i] = s[i];
            reset();
            // The signed sum leaves -4: the root of its magnitude, 2, goes into the row and the
            // sign -1 into sc.
            c[size_t(n)] = ssq - 4;
            EXPECT_FALSE(k.signedCholeskyPivot(c.data, sc.data, n));
            EXPECT_NEAR(c[size_t(n)], 2, Tol(n));
            EXPECT_EQ(sc[size_t(n)], -1.0);

            reset();
            k.choleskyOffDiagonal(c.data, b.data, n);
            EXPECT_NEAR(c[size_t(n)], (a[size_t(n)] - dot) / b[size_t(n)], Tol(n));
            reset();
            k.signedCholeskyOffDiagonal(c.data, b.data, s.data, n);
            EXPECT_NEAR(c[size_t(n)], (a[size_t(n)] - sdot) * s[size_t(n)] / b[size_t(n)], Tol(n));

            // Updates are exact elementwise in both sets.
            const double x = a[size_t(n)] / b[size_t(n)];
            reset();
            k.divideAndEliminate(c.data, b.data, n);
            EXPECT_EQ(c[size_t(n)], x);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(c[i], a[i] - x * b[i]) << i;
            // Signs are 1 or -1, so multiplying by them never rounds and their place in the
            // product cannot spoil the exact comparison.
            const double xs = a[size_t(n)] * s[size_t(n)] / b[size_t(n)];
            reset();
            k.signedDivideAndEliminate(c.data, b.data, s.data, n);
            EXPECT_EQ(c[size_t(n)], xs);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(c[i], a[i] - xs * b[i] * s[i]) << i;
            reset();
            k.subtractScaled(c.data, b.data, 0.75, n);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(c[i], a[i] - 0.75 * b[i]) << i;
            EXPECT_EQ(c[size_t(n)], a[size_t(n)]); // position n untouched
            reset();
            k.signedSubtractScaled(c.data, b.data, s.data, -1.25, n);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(c[i], a[i] - -1.25 * b[i] * s[i]) << i;
            // The filler 7 lies outside the range of a, so a copy running one element too far
            // would show at position n.
            for (size_t i = 0; i < m; ++i)
                c[i] = 7;
            k.copyDoubles(a.data, c.data, n);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(c[i], a[i]);
            EXPECT_EQ(c[size_t(n)], 7);
        }
    }
}

TEST(VectorKernelsTest, PivotFailuresLeaveTheRow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Named& named : UsableSets()) {
        SCOPED_TRACE(named.name);
        const VectorKernelSet& k = *named.set;
        alignas(32) double a[4] = {9, 0, 0, 0};
        EXPECT_FALSE(k.choleskyPivot(a, 0));
        EXPECT_EQ(a[0], 3);
        // d exactly zero, negative, NaN: failure, nothing written.
        alignas(32) double b[4] = {3, 4, 25, 0};
        // 25 - 9 - 16 is exactly 0, and these small integers carry no rounding that could tip the
        // result. With 24 the pivot is -1, and a shift of 1 brings it back to 0, which is still
        // refused.
        EXPECT_TRUE(k.choleskyPivot(b, 2));
        EXPECT_EQ(b[2], 25);
        b[2] = 24;
        EXPECT_TRUE(k.choleskyPivot(b, 2));
        EXPECT_TRUE(k.choleskyPivotShifted(b, 1, 2));
        b[2] = nan;
        EXPECT_TRUE(k.choleskyPivot(b, 2));
        // 0.5 is no valid sign, so a sign written despite the failure would be noticed.
        alignas(32) double s[4] = {1, 1, 0.5, 0};
        alignas(32) double c[4] = {3, 4, 25, 0};
        EXPECT_TRUE(k.signedCholeskyPivot(c, s, 2));
        EXPECT_EQ(c[2], 25);
        EXPECT_EQ(s[2], 0.5);
        // A negative pivot is an indefinite row, not a failure.
        alignas(32) double d[4] = {-4, 0, 0, 0};
        EXPECT_FALSE(k.signedCholeskyPivot(d, s, 0));
        EXPECT_EQ(d[0], 2);
        EXPECT_EQ(s[0], -1.0);
        // n = 0: sums are 0, divide-and-eliminate still sets the quotient.
        EXPECT_EQ(k.negatedDot(a, b, 0), 0.0);
        alignas(32) double e[4] = {6, 0, 0, 0}, f[4] = {4, 0, 0, 0};
        k.divideAndEliminate(e, f, 0);
        EXPECT_EQ(e[0], 1.5);
    }
}

TEST(VectorKernelsTest, AvxDecisionFollowsProcessorAndSystem)
{
    // The feature bits of CPUID leaf 1. The usable cases need that leaf, both bits, and XCR0 bits
    // 1 and 2 (value 6), by which the system says it saves the SSE and AVX registers; 3 and 5 each
    // lack one of the two.
    const uint32_t osxsave = 1u << 27, avx = 1u << 28;
    struct Case {
        uint32_t maxLeaf, ecx;
        uint64_t xcr0;
        bool usable;
    } cases[] = {
        {0, osxsave | avx, 7, false},  {13, avx, 7, false},           {13, osxsave, 7, false},
        {13, osxsave | avx, 3, false}, {13, osxsave | avx, 5, false}, {13, osxsave | avx, 6, true},
        {1, osxsave | avx | 1, 0xE7, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAvxUsableFrom(c.maxLeaf, c.ecx, c.xcr0), c.usable) << c.maxLeaf << " " << c.ecx << " " << c.xcr0;
    EXPECT_EQ(IsAvxUsable(), Win::CpuHasAvx());
    // A request of 0 turns AVX off whatever the machine offers, while 1 still yields to what is
    // usable.
    EXPECT_FALSE(UseAvxKernels(0));
    EXPECT_EQ(UseAvxKernels(1), IsAvxUsable());
    EXPECT_EQ(Sse2KernelSet().rowPadding, 2);
    EXPECT_EQ(AvxKernelSet().rowPadding, 4);
}

TEST(VectorKernelsTest, AvxOnlyWeightedNorm)
{
    if (!IsAvxUsable())
        GTEST_SKIP() << "no AVX on this machine";
    // Seven elements make one full vector of four and a tail of three; the alternating signs give
    // a sum of 28.
    alignas(32) double a[7] = {1, 2, 3, 4, 5, 6, 7};
    alignas(32) double s[7] = {1, -1, 1, -1, 1, -1, 1};
    EXPECT_DOUBLE_EQ(NegatedWeightedSquaredNormAvx(a, s, 7), -(1 - 4 + 9 - 16 + 25 - 36 + 49));
    alignas(32) double z[7] = {1, 1, 1, 1, 1, 1, 1};
    ZeroDoublesAvx(z, 6);
    ZeroDoublesSse2(z, 1);
    EXPECT_EQ(z[5], 0);
    EXPECT_EQ(z[6], 1);
}

// Every tile shape of each usable tile kernel: each entry the plain dot
// within rounding and, bit for bit, the entry the 1 x 1 tile forms, so a
// caller may cut its dots into tiles any way. Rows are followed by NaN: no
// kernel may read past the length it is given.
TEST(VectorKernelsTest, DotTilesOfEveryShapeFormTheSameSums)
{
    using TileFn = void (*)(const double* const*, int32_t, const double* const*, int32_t, int32_t, double*) noexcept;
    struct NamedTile {
        const char* name;
        TileFn tile;
    };
    // Each kernel is later held to its own 1 x 1 results, not to another kernel's, since a fused
    // multiply-add rounds once where separate steps round twice.
    std::vector<NamedTile> tiles{{"SSE2", &NegatedDotTileSse2}};
    if (IsAvxUsable())
        tiles.push_back({"AVX", &NegatedDotTileAvxPlain});
    if (IsFmaUsable())
        tiles.push_back({"FMA", &NegatedDotTileFma});
    std::mt19937 gen(977);
    std::uniform_real_distribution<double> dist(-1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int32_t n : {0, 1, 2, 3, 5, 7, 8, 13, 1037}) {
        std::vector<std::unique_ptr<Row>> rows;
        for (int r = 0; r < kTileRows + kTileColumns; ++r) {
            rows.push_back(std::make_unique<Row>(size_t(n) + 8));
            // A NaN that enters a sum makes the entry NaN, which fails both the near and the equal
            // comparison.
            for (int32_t i = 0; i < n + 8; ++i)
                (*rows.back())[size_t(i)] = i < n ? dist(gen) + 0.25 * r : nan;
        }
        const double* a[kTileRows];
        const double* b[kTileColumns];
        for (int i = 0; i < kTileRows; ++i)
            a[i] = rows[size_t(i)]->data;
        for (int j = 0; j < kTileColumns; ++j)
            b[j] = rows[size_t(kTileRows + j)]->data;
        for (const NamedTile& t : tiles) {
            SCOPED_TRACE(testing::Message() << t.name << " n=" << n);
            double single[kTileRows][kTileColumns];
            for (int i = 0; i < kTileRows; ++i) {
                for (int j = 0; j < kTileColumns; ++j) {
                    // Entry (i, j) lies at i * 4 + j however few columns the tile has, so the
                    // buffer takes four places per row.
                    double out[4 * kTileRows];
                    t.tile(&a[i], 1, &b[j], 1, n, out);
                    single[i][j] = out[0];
                    double plain = 0;
                    for (int32_t k = 0; k < n; ++k)
                        plain += a[i][k] * b[j][k];
                    EXPECT_NEAR(out[0], -plain, Tol(double(n)));
                }
            }
            for (int32_t ma = 1; ma <= kTileRows; ++ma) {
                for (int32_t nb = 1; nb <= kTileColumns; ++nb) {
                    double out[4 * kTileRows];
                    // Cells outside the ma x nb tile must still hold this filler afterwards, which
                    // the loop below checks over the whole buffer.
                    std::fill(std::begin(out), std::end(out), 42.0);
                    t.tile(a, ma, b, nb, n, out);
                    for (int i = 0; i < kTileRows; ++i)
                        for (int j = 0; j < 4; ++j) {
                            if (i < ma && j < nb)
                                EXPECT_EQ(out[i * 4 + j], single[i][j]) << ma << "x" << nb << " " << i << "," << j;
                            else
                                EXPECT_EQ(out[i * 4 + j], 42.0) << ma << "x" << nb << " " << i << "," << j;
                        }
                }
            }
        }
    }
}

} // namespace
