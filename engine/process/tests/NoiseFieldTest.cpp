// The noise field: its draws against an independent generator on fresh
// threads, the window numbering, entry addition inside and across the window
// edge, and the refusals before anything is allocated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/Array.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/process/NoiseField.h"

namespace {

// The runtime generator written out again, from its documented recurrence.
struct Lcg {
    // Starts at 1, as the runtime's rand does on a thread that never seeded it. The first step
    // gives 214013 + 2531011 = 2745024, whose bits from 16 up are 41.
    uint32_t state = 1;
    int Next()
    {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFF);
    }
};

// The generator's state belongs to the thread, so a new thread makes each call start from the same
// seed. Values come out field by field, then realisation by realisation. An exception leaving the
// thread function would end the process instead of failing the test.
std::vector<double> NoiseOnFreshThread(int32_t realisations, CellPair low, CellPair high, int fields = 1)
{
    std::vector<double> out;
    std::thread([&] {
        std::vector<KnownCoefficientTable> grids(static_cast<size_t>(realisations));
        for (int f = 0; f < fields; ++f) {
            NoiseField field;
            field.NoiseFieldQuad(grids.data(), realisations, low, low, high);
            for (int32_t k = 0; k < field.Noise().rowCount; ++k)
                out.insert(out.end(), field.Noise().rows[k], field.Noise().rows[k] + field.Size());
        }
    }).join();
    return out;
}

TEST(NoiseField, DrawsSixGeneratorOutputsPerValueFromAFreshThread)
{
    // Each 4 by 5 window has 20 points, so 2 fields of 3 realisations hold 120 values made from
    // 720 generator outputs.
    const std::vector<double> noise = NoiseOnFreshThread(3, CellPair{0, 0}, CellPair{4, 5}, 2);
    ASSERT_EQ(noise.size(), 2u * 3u * 20u);
    Lcg lcg;
    for (size_t i = 0; i < noise.size(); ++i) {
        int sum = 0;
        for (int d = 0; d < 6; ++d)
            sum += lcg.Next();
        // The second field on the thread continues the sequence.
        EXPECT_EQ(noise[i], sum * 4.315969000436705e-05 - 4.242640687119286) << i;
        // Six outputs of at most 32767 sum to at most 196602, which the scale turns into about
        // 8.485, twice the offset. The values therefore lie evenly around zero.
        EXPECT_LE(std::fabs(noise[i]), 4.242640687119286);
    }
    EXPECT_EQ(NoiseOnFreshThread(3, CellPair{0, 0}, CellPair{4, 5}, 2), noise);
}

TEST(NoiseField, EmptyWindowsAndNoRealisationsDrawNothing)
{
    std::thread([] {
        NoiseField field;
        // This window is empty because both column limits are 3; the one below is empty by its
        // rows. The second still reports its two realisations although it has no noise table.
        field.NoiseFieldCubic(nullptr, 0, CellPair{2, 3}, CellPair{2, 3}, CellPair{9, 3});
        EXPECT_EQ(field.Size(), 0);
        EXPECT_EQ(field.RhsCount(), 0);
        EXPECT_EQ(field.BandPlace(0).rows, nullptr);
        KnownCoefficientTable grids[2]{};
        field.NoiseFieldQuad(grids, 2, CellPair{0, 0}, CellPair{0, 0}, CellPair{0, 4});
        EXPECT_EQ(field.RhsCount(), 2);
        EXPECT_EQ(field.Noise().rows, nullptr);
        // Nothing was drawn: the next value is still the thread's first.
        Lcg lcg;
        int sum = 0;
        for (int d = 0; d < 6; ++d)
            sum += lcg.Next();
        EXPECT_EQ(DrawNoiseValue(), sum * kNoiseScale - kNoiseOffset);
    }).join();
}

TEST(NoiseField, NumbersTheWindowXMajorAndKeepsTheLowerHalfOfTheBand)
{
    NoiseField field;
    field.NoiseFieldQuad(nullptr, 0, CellPair{5, 7}, CellPair{5, 7}, CellPair{8, 10});
    EXPECT_EQ(field.Order(), 3);
    // In this 3 by 3 window the place is (6 - 5) * 3 + (9 - 7) = 5.
    EXPECT_EQ(field.Index(CellPair{6, 9}), 5);
    CellPair lo, hi;
    field.LowCorner(&lo);
    field.HighCorner(&hi);
    EXPECT_EQ(lo.row, 5);
    EXPECT_EQ(hi.col, 10);

    const CellPair p{7, 8}, q{6, 9}; // q before p, offset (-1, +1)
    field.AddEntryQuadD(p, q, 1.5);
    field.AddEntryQuadD(q, p, 0.25); // the same pair the other way round
    field.AddEntryQuadD(p, p, 4.0);
    EXPECT_EQ(field.MatrixEntry(p, q), 1.75);
    EXPECT_EQ(field.MatrixEntry(q, p), 1.75);
    EXPECT_EQ(field.MatrixEntry(p, p), 4.0);
    // Both additions land in one entry, kept under the later point p at (7 - 5, 8 - 7) = (2, 1).
    // Place 12, the middle of the 25 offsets from -2 to 2 in each direction, is the diagonal.
    EXPECT_EQ(field.BandPlace(BandMatrix2D::OffsetPlace(3, -1, 1)).rows[2][1], 1.75);
    EXPECT_EQ(field.BandPlace(12).rows[2][1], 4.0);
    // Rows 7 and 4 are 3 apart, while order 3 reaches only 2.
    EXPECT_THROW(field.AddEntryQuadD(p, CellPair{4, 8}, 1.0), KVS::ERange); // beyond the band
    EXPECT_THROW(field.AddEntryCubicD(p, p, 1.0), KVS::EParam);             // wrong order
}

TEST(NoiseField, MovesKnownValuesOfOutsideCoefficientsIntoEveryNoiseRow)
{
    std::thread([] {
        // Grid element [0][0] stands for coefficient (1, 1); the window is
        // [(2, 2), (4, 4)).
        float g0[4][4]{}, g1[4][4]{};
        // Element [0][2] stands for coefficient (1, 3), one row outside the window.
        g0[0][2] = 2.0f;
        g1[0][2] = -3.0f;
        const float* rows0[4] = {g0[0], g0[1], g0[2], g0[3]};
        const float* rows1[4] = {g1[0], g1[1], g1[2], g1[3]};
        SharedTable2DF t0{nullptr, const_cast<float**>(rows0), 4, 4}, t1{nullptr, const_cast<float**>(rows1), 4, 4};
        const KnownCoefficientTable grids[2] = {KnownCoefficientTable::Of(t0), KnownCoefficientTable::Of(t1)};
        NoiseField field;
        field.NoiseFieldQuad(grids, 2, CellPair{1, 1}, CellPair{2, 2}, CellPair{4, 4});
        const double b0 = field.Rhs(0, CellPair{2, 3}), b1 = field.Rhs(1, CellPair{2, 3});
        // The known term moves to the right-hand side as minus entry times value, with each
        // realisation's own table: 0.5 * 2 comes off the first row, and 0.5 * -3 coming off the
        // second raises it by 1.5.
        field.AddEntryQuadF(CellPair{2, 3}, CellPair{1, 3}, 0.5);
        EXPECT_EQ(field.Rhs(0, CellPair{2, 3}), b0 - 0.5 * 2.0);
        EXPECT_EQ(field.Rhs(1, CellPair{2, 3}), b1 + 0.5 * 3.0);
        field.AddEntryQuadF(CellPair{1, 3}, CellPair{2, 3}, 0.5); // outside first
        EXPECT_EQ(field.Rhs(0, CellPair{2, 3}), b0 - 2.0);
        // Both outside: nothing; a known value outside its grid is refused.
        field.AddEntryQuadF(CellPair{1, 1}, CellPair{1, 2}, 7.0);
        EXPECT_EQ(field.Rhs(0, CellPair{2, 3}), b0 - 2.0);
        // Coefficient (0, 2) would be row -1 of a grid that starts at (1, 1).
        EXPECT_THROW(field.AddEntryQuadF(CellPair{2, 2}, CellPair{0, 2}, 1.0), KVS::ERange);
        EXPECT_THROW(field.AddEntryQuadD(CellPair{2, 3}, CellPair{1, 3}, 1.0), KVS::EParam);
    }).join();
}

TEST(NoiseField, RefusesBadWindowsAndOversizedRequestsBeforeAllocating)
{
    NoiseField field;
    const int64_t live = KVS::TestHooks::LiveBlocks();
    // The high corner's row 2 lies before the low corner's row 3.
    EXPECT_THROW(field.NoiseFieldQuad(nullptr, 0, CellPair{}, CellPair{3, 3}, CellPair{2, 5}), KVS::ERange);
    // 70000 * 70000 is 4.9e9, above the largest int32_t, 2147483647.
    EXPECT_THROW(field.NoiseFieldQuad(nullptr, 0, CellPair{}, CellPair{0, 0}, CellPair{70000, 70000}),
                 KVS::EOverflow);
    std::vector<KnownCoefficientTable> many(100000);
    // 100000 realisations of a 4000 x 4000 window: far beyond any memory.
    EXPECT_THROW(field.NoiseFieldQuad(many.data(), 100000, CellPair{}, CellPair{0, 0}, CellPair{4000, 4000}),
                 KVS::EOutOfMemory);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);

    // A failure halfway leaves the field empty and nothing behind.
    KnownCoefficientTable grids[3]{};
    // Some allocations succeed before the failure, so this exercises the clean-up of a half-built
    // field.
    KVS::TestHooks::FailAllocationAfter(5);
    EXPECT_THROW(field.NoiseFieldCubic(grids, 3, CellPair{}, CellPair{0, 0}, CellPair{6, 6}), KVS::EOutOfMemory);
    EXPECT_EQ(field.Size(), 0);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

TEST(NoiseField, AppendedGroupsAreTakenOverAndChecked)
{
    NoiseField field;
    field.NoiseFieldQuad(nullptr, 0, CellPair{}, CellPair{0, 0}, CellPair{2, 3});
    ProcessGroup group;
    // Six columns, one for each point of the 2 by 3 window; point (1, 2) reads the last, 1 * 3 + 2
    // = 5.
    group.vectors.rows = AllocTable2DFilled<double>(2, 6, 0.5);
    group.vectors.rowCount = 2;
    group.vectors.colCount = 6;
    group.diagonal.items = DoubleArrayAllocZeroed(2);
    group.diagonal.count = 2;
    group.values.items = DoubleArrayAllocZeroed(2);
    group.values.count = 2;
    group.values.items[1] = 9.0;
    field.AppendGroup(group);
    EXPECT_EQ(group.vectors.rows, nullptr);
    EXPECT_EQ(field.GroupCount(), 1);
    EXPECT_EQ(field.GroupRowCount(0), 2);
    EXPECT_EQ(field.ConstraintCoefficient(0, 1, CellPair{1, 2}), 0.5);
    EXPECT_EQ(field.ConstraintRhs(0, 0, 1), 9.0);
    // Realisation 7 reads the same 9, as this group's single set of values serves every
    // realisation.
    EXPECT_EQ(field.ConstraintRhs(0, 7, 1), 9.0);

    ProcessGroup bad;
    // A diagonal term without a matching row is refused, and the group count of 2 below shows that
    // the refused group was not kept.
    bad.diagonal.count = 1;
    EXPECT_THROW(field.AppendGroup(bad), KVS::ERange);
    ProcessGroup empty;
    field.AppendGroup(empty);
    EXPECT_EQ(field.GroupCount(), 2);
    EXPECT_EQ(field.GroupRowCount(1), 0);
}

} // namespace
