// The memory estimate of a flat fit: against what a real fit through the
// sparse tree solver holds at its peak, and the refusal against a set limit.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "base/ThreadPool.h"
#include "engine/field2d/MemoryEstimate.h"
#include "engine/solver/PackedFront.h"
#include "engine/solver/TreeSolver.h"
#include "engine/field2d/tests/FitTestSupport.h"

namespace {

using namespace FitTest;

// The sanitizers' allocators keep no glibc arenas to look into.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// Heap bytes in use now (small blocks and mapped ones), with the solver's
// blocks that are mapped for themselves.
uint64_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return uint64_t(m.uordblks) + uint64_t(m.hblkhd) + AlignedBlocksMappedBytes();
}

// Reports at every chance and keeps the most heap seen meanwhile.
class PeakSampler final : public StageProgress {
public:
    bool IsDue() override
    {
        Sample();
        return true;
    }
    bool Report(double) override
    {
        Sample();
        return false;
    }
    uint32_t Interval() override { return 0; }
    void Sample() { peak = std::max(peak, HeapInUse()); }
    uint64_t peak = 0;
};

// The peak heap of a cubic double fit over cells x cells with a few points,
// above what was in use before it.
uint64_t MeasuredFitPeak(int32_t cells)
{
    ThreadPool pool(1);
    InputBuilder<double> in({0, 0}, {cells, cells});
    for (int k = 0; k < 12; ++k) {
        double x, y;
        in.World(cells * (k % 4 + 0.5) / 4, cells * (k / 4 + 0.5) / 3, x, y);
        in.values.push_back({x, y, double(k % 5) - 2.0, 1.0, 0});
    }
    const FlatField2DInputD& record = in.Record();
    SplineField2DD field;
    PeakSampler sampler;
    const uint64_t before = HeapInUse();
    FitField2D<4, double>(field, pool, record, {}, sampler, 0, 490, kTreeSolverFactories);
    SplineField2DD::Destroy(field);
    return sampler.peak > before ? sampler.peak - before : 0;
}

// What the fit alone takes: no node outputs (ratio 0).
uint64_t EstimatedFit(int32_t cells)
{
    const FitMemoryEstimate e = EstimateFlatFieldFit(4, {0, 0}, {cells, cells}, 0, sizeof(double));
    EXPECT_EQ(e.outputs, 0u);
    EXPECT_FALSE(e.partial);
    return e.Total();
}

TEST(MemoryEstimate, FollowsWhatARealFitHolds)
{
    for (const int32_t cells : {10, 250}) {
        SCOPED_TRACE(cells);
        const double estimate = double(EstimatedFit(cells));
        const double measured = double(MeasuredFitPeak(cells));
        ASSERT_GT(measured, 0.0);
        // The estimate leaves out the constraint rows and the scratch of the
        // factorisation, and counts every front as held at once.
        EXPECT_GT(estimate, measured * 0.7) << estimate << " estimated, " << measured << " measured";
        EXPECT_LT(estimate, measured * 1.4) << estimate << " estimated, " << measured << " measured";
    }
}
#endif

TEST(MemoryEstimate, PartsGrowWithTheirSizes)
{
    const FitMemoryEstimate cubic = EstimateFlatFieldFit(4, {0, 0}, {100, 60}, 2, sizeof(double));
    // 103 x 63 coefficients of 8 bytes and their row pointers.
    EXPECT_EQ(cubic.coefficients, 103u * 63u * 8u + 103u * 8u);
    // 25 neighbour tables of the lower half and the right-hand side.
    EXPECT_EQ(cubic.band, 26u * (103u * 63u * 8u + 103u * 8u));
    // 201 x 121 nodes of six reals, held once (the outcome reads them in place).
    EXPECT_EQ(cubic.outputs, 201u * 121u * 48u + 201u * 8u);
    EXPECT_GT(cubic.solver, cubic.coefficients);

    const FitMemoryEstimate quadratic = EstimateFlatFieldFit(3, {0, 0}, {100, 60}, 2, sizeof(double));
    EXPECT_LT(quadratic.band, cubic.band);
    EXPECT_LT(quadratic.solver, cubic.solver);
    const FitMemoryEstimate single = EstimateFlatFieldFit(4, {0, 0}, {100, 60}, 2, sizeof(float));
    EXPECT_EQ(single.outputs, 201u * 121u * 24u + 201u * 8u) << "nodes of floats";
    EXPECT_EQ(single.band, cubic.band) << "the normal equations are doubles either way";

    // A window shifted keeps its size.
    EXPECT_EQ(EstimateFlatFieldFit(4, {-50, 7}, {50, 67}, 2, 8).Total(), cubic.Total());
    // Windows the engine refuses count as nothing.
    EXPECT_EQ(EstimateFlatFieldFit(4, {0, 0}, {0, 60}, 2, 8).Total(), 0u);
    EXPECT_EQ(EstimateFlatFieldFit(4, {5, 5}, {2, 9}, 2, 8).Total(), 0u);
    EXPECT_EQ(EstimateFlatFieldFit(4, {0, 0}, {10, 10}, 0, 8).outputs, 0u);
}

TEST(MemoryEstimate, HugeSizesStopAtTheLimitAtOnce)
{
    // Beyond any machine: the walk of the solver tree stops at the limit.
    const uint64_t limit = uint64_t(64) << 30;
    for (const int32_t cells : {5000, 100000, 2000000000}) {
        SCOPED_TRACE(cells);
        const FitMemoryEstimate e = EstimateFlatFieldFit(4, {0, 0}, {cells, cells}, 2, 8, limit);
        EXPECT_GT(e.Total(), limit);
    }
    const FitMemoryEstimate e = EstimateFlatFieldFit(4, {0, 0}, {5000, 5000}, 2, 8, limit);
    EXPECT_TRUE(e.partial);
    EXPECT_EQ(DescribeFitMemory(e).rfind("at least ", 0), 0u) << DescribeFitMemory(e);
}

class MemoryLimit : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("TESSARO_MEMORY_LIMIT"); }
    static void Set(const char* bytes) { setenv("TESSARO_MEMORY_LIMIT", bytes, 1); }
};

TEST_F(MemoryLimit, IsTheMachinesUnlessSet)
{
    const uint64_t machine = UsableMemoryBytes();
    EXPECT_GT(machine, uint64_t(64) << 20);
    Set("12345");
    EXPECT_EQ(UsableMemoryBytes(), 12345u);
    for (const char* ignored : {"", "-5", "12k", "lots"}) {
        Set(ignored);
        EXPECT_EQ(UsableMemoryBytes(), machine) << '"' << ignored << '"';
    }
}

TEST_F(MemoryLimit, ATaskBeyondItIsRefused)
{
    const uint64_t need = EstimateFlatFieldFit(4, {0, 0}, {40, 30}, 2, 8).Total();
    Set(std::to_string(need).c_str());
    EXPECT_NO_THROW(RequireMemoryForFlatFieldTask(3, {0, 0}, {40, 30}, 2, 8));
    Set(std::to_string(need - 1).c_str());
    EXPECT_THROW(RequireMemoryForFlatFieldTask(3, {0, 0}, {40, 30}, 2, 8), KVS::EOutOfMemory);
    // The quadratic fit takes less; a mode the run refuses is not judged here.
    EXPECT_NO_THROW(RequireMemoryForFlatFieldTask(2, {0, 0}, {40, 30}, 2, 8));
    Set("1");
    EXPECT_NO_THROW(RequireMemoryForFlatFieldTask(5, {0, 0}, {40, 30}, 2, 8));
}

TEST(MemoryEstimate, SizesForPeople)
{
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {uint64_t(3) << 30, "3.0 GB"},
        {uint64_t(1) << 62, "4.0 EB"},
        {UINT64_MAX, "more than 16 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemorySizeText(c.bytes), c.text) << c.bytes;
}

} // namespace

// The 3D fit's least need, worked out by hand: a quadratic fit (K = 2) of
// 4 x 5 x 6 cells has 6 x 7 x 8 = 336 coefficients, 3 x 5 x 5 + 1 = 76
// double tables over them; 2 nodes per cell give 9 x 11 x 13 nodes of four
// floats; the direct solver's first separator is K = 2 layers across the
// longest axis (8): 2 x 6 x 7 = 84 rows, 84 x 85 / 2 packed doubles.
TEST(MemoryEstimate3D, CountsTheTablesTheGridsAndTheFirstSeparator)
{
    const uint64_t coefficients = 336 * 4 + 336 * 76 * 8;
    const uint64_t grids = uint64_t(9 * 11 * 13) * 16;
    const uint64_t separator = uint64_t(84 * 85 / 2) * 8;
    EXPECT_EQ(LeastFlatField3DFitBytes(3, 4, 5, 6, 2, 4, false), coefficients + grids);
    EXPECT_EQ(LeastFlatField3DFitBytes(3, 4, 5, 6, 2, 4, true), coefficients + grids + separator);
    // The longest axis along z: the separator spans y and x (7 x 8).
    EXPECT_EQ(LeastFlatField3DFitBytes(3, 9, 5, 6, 0, 4, true) - LeastFlatField3DFitBytes(3, 9, 5, 6, 0, 4, false),
              uint64_t(112 * 113 / 2) * 8);
    // Cubic: K = 3, 4 x 7 x 7 + 1 = 197 tables.
    EXPECT_EQ(LeastFlatField3DFitBytes(4, 1, 1, 1, 0, 8, false), uint64_t(64) * 8 + uint64_t(64) * 197 * 8);
    EXPECT_EQ(LeastFlatField3DFitBytes(3, 0, 5, 6, 2, 4, true), 0u);
    EXPECT_EQ(LeastFlatField3DFitBytes(1, 4, 5, 6, 2, 4, true), 0u);
    // Counts no machine holds: petabytes, and beyond 64 bits the saturated count.
    EXPECT_GT(LeastFlatField3DFitBytes(3, 1000, 100000, 100000, 2, 4, true), uint64_t(1) << 50);
    EXPECT_EQ(LeastFlatField3DFitBytes(3, INT32_MAX, INT32_MAX, INT32_MAX, 6, 4, true), UINT64_MAX);
    // 1000 x 1000 x 100 cells need more than 128 GB.
    EXPECT_GT(LeastFlatField3DFitBytes(3, 100, 1000, 1000, 2, 4, true), uint64_t(1) << 37);
}
