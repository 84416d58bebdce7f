/*
 * Checks the basis tables against an independent spline reference, against rows worked out by
 * hand, and for what they do with their buffer on rebuild and failure. One list of builders drives
 * the general comparison, while the ownership tests count live memory blocks before and after.
 */
#include "engine/spline/BasisTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "engine/spline/tests/SplineReference.h"

namespace {

// The table owns its buffer: neither copied nor copied out as a plain Array.
static_assert(!std::is_copy_constructible_v<BasisTable>);
static_assert(!std::is_constructible_v<KVS::Array<double>, const BasisTable&>);
static_assert(!std::is_assignable_v<KVS::Array<double>&, const BasisTable&>);
static_assert(std::is_convertible_v<const BasisTable&, const KVS::Array<double>&>);

// One builder with what its table must contain: the order gives the row length, atNodes the sample
// positions, and derivative whether values (0) or slopes (1) are expected.
struct Builder {
    const char* name;
    void (*build)(BasisTable&, int32_t);
    int order;
    bool atNodes;
    int derivative;
};

const Builder kBuilders[] = {
    {"QuadValuesAtNodes", &BasisTable::QuadValuesAtNodes, 3, true, 0},
    {"QuadSlopesAtNodes", &BasisTable::QuadSlopesAtNodes, 3, true, 1},
    {"QuadValuesAtCentres", &BasisTable::QuadValuesAtCentres, 3, false, 0},
    {"QuadSlopesAtCentres", &BasisTable::QuadSlopesAtCentres, 3, false, 1},
    {"CubicValuesAtNodes", &BasisTable::CubicValuesAtNodes, 4, true, 0},
    {"CubicSlopesAtNodes", &BasisTable::CubicSlopesAtNodes, 4, true, 1},
    {"CubicValuesAtCentres", &BasisTable::CubicValuesAtCentres, 4, false, 0},
    {"CubicSlopesAtCentres", &BasisTable::CubicSlopesAtCentres, 4, false, 1},
};

TEST(BasisTable, EntriesMatchTheTruncatedPowerBSplineAtEverySample)
{
    for (const Builder& b : kBuilders) {
        for (int32_t a : {1, 2, 3, 7, 16}) {
            SCOPED_TRACE(std::string(b.name) + " a=" + std::to_string(a));
            BasisTable table;
            b.build(table, a);
            // Nodes include both ends of the cell, so there is one more of them than there are
            // sub-cells.
            const int samples = b.atNodes ? a + 1 : a;
            ASSERT_EQ(table.count, samples * b.order);
            for (int i = 0; i < samples; ++i) {
                // For a = 2 the nodes lie at 0, 0.5 and 1, the centres at 0.25 and 0.75.
                const double t = b.atNodes ? double(i) / a : double(2 * i + 1) / (2.0 * a);
                double sum = 0.0;
                for (int m = 0; m < b.order; ++m) {
                    const double w = table.Row(i, b.order)[m];
                    EXPECT_NEAR(w, SplineReference::Piece(b.order, m, t, b.derivative), 1e-14) << "sample " << i << " m " << m;
                    sum += w;
                }
                // The pieces sum to 1 at every t, so their slopes must sum to 0.
                EXPECT_NEAR(sum, b.derivative ? 0.0 : 1.0, 1e-15);
            }
            if (b.atNodes) {
                // Neighbouring cells meet at their common node: t = 1 of this cell
                // is t = 0 of the next, one coefficient further on.
                const double* first = table.Row(0, b.order);
                const double* last = table.Row(a, b.order);
                // The function whose support ends with this cell has run out at t = 1, for its
                // value as well as its slope.
                EXPECT_NEAR(last[0], 0.0, 1e-15);
                for (int m = 1; m < b.order; ++m)
                    EXPECT_NEAR(last[m], first[m - 1], 1e-15);
            }
        }
    }
}

// With a = 1 a node table has just the rows t = 0 and t = 1, and a centre table the single row t =
// 0.5. The quadratic values there are 0.5^2 / 2 = 1/8 at both ends and 3/4 in the middle.
TEST(BasisTable, ExactRowsOfTheSingleSubCell)
{
    struct Case {
        void (*build)(BasisTable&, int32_t);
        std::vector<double> expected;
    };
    const Case cases[] = {
        {&BasisTable::QuadValuesAtNodes, {0.5, 0.5, 0, 0, 0.5, 0.5}},
        {&BasisTable::QuadSlopesAtNodes, {-1, 1, 0, 0, -1, 1}},
        {&BasisTable::CubicValuesAtNodes, {1.0 / 6, 2.0 / 3, 1.0 / 6, 0, 0, 1.0 / 6, 2.0 / 3, 1.0 / 6}},
        {&BasisTable::CubicSlopesAtNodes, {-0.5, 0, 0.5, 0, 0, -0.5, 0, 0.5}},
        {&BasisTable::QuadValuesAtCentres, {1.0 / 8, 3.0 / 4, 1.0 / 8}},
        {&BasisTable::QuadSlopesAtCentres, {-0.5, 0, 0.5}},
        {&BasisTable::CubicValuesAtCentres, {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48}},
        {&BasisTable::CubicSlopesAtCentres, {-1.0 / 8, -5.0 / 8, 5.0 / 8, 1.0 / 8}},
    };
    for (const Case& c : cases) {
        BasisTable table;
        c.build(table, 1);
        ASSERT_EQ(table.count, static_cast<int32_t>(c.expected.size()));
        for (int32_t k = 0; k < table.count; ++k)
            EXPECT_NEAR(table.items[k], c.expected[k], 1e-15) << k;
    }
}

TEST(BasisTable, LargestRatioAndRebuildReleaseTheOldBuffer)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        BasisTable table;
        BasisTable::CubicValuesAtNodes(table, 15360);
        // 15361 nodes of four entries each.
        EXPECT_EQ(table.count, 4 * 15360 + 4);
        // The last cubic piece is t^3 / 6, which reaches 1/6 at the final node.
        EXPECT_DOUBLE_EQ(table.Row(15360, 4)[3], 1.0 / 6);
        BasisTable::QuadSlopesAtNodes(table, 15360);
        EXPECT_EQ(table.count, 3 * 15360 + 3);
        // Still a single block after the rebuild: the new buffer has replaced the old one and not
        // joined it.
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before + 1);
        BasisTable::QuadValuesAtCentres(table, 2);
        // Two centres of three entries; going from a large table to a small one must keep the
        // block count at one too.
        EXPECT_EQ(table.count, 6);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before + 1);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

// Each table is filled before the failing call, so the empty result shows that the old contents
// were dropped and not merely that nothing was built.
TEST(BasisTable, FailuresLeaveTheTableEmpty)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    for (int32_t a : {0, -1, -5}) {
        BasisTable table;
        BasisTable::CubicValuesAtNodes(table, 4);
        EXPECT_THROW(BasisTable::CubicValuesAtNodes(table, a), KVS::ERange);
        EXPECT_EQ(table.items, nullptr);
        EXPECT_EQ(table.count, 0);
        // This second refusal meets a table that is already empty, which must stay so.
        EXPECT_THROW(BasisTable::QuadSlopesAtCentres(table, a), KVS::ERange);
        EXPECT_EQ(table.count, 0);
    }
    BasisTable table;
    BasisTable::QuadValuesAtNodes(table, 4);
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(BasisTable::QuadValuesAtNodes(table, 8), KVS::EOutOfMemory);
    // The hook is reset before the checks, so it does not reach into later allocations.
    KVS::TestHooks::FailAllocationAfter(-1);
    EXPECT_EQ(table.items, nullptr);
    EXPECT_EQ(table.count, 0);
    // The table is still in scope here, so the count can match only if the failed rebuild itself
    // gave the old buffer back.
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

} // namespace
