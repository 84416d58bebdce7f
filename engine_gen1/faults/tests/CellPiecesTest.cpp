#include <gtest/gtest.h>

#include <climits>

#include "base/Owned.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/faults/tests/NetworkFixtures.h"

using namespace KVG;
using namespace netfix;

namespace {

FaultSurfaceCells Surface(const FaultCellIncidence& inc, GridCounts start, GridCounts end)
{
    return FaultSurfaceCells{start, end, MakeScaledCellBox(start, end), &inc};
}

std::vector<int32_t> Group(const KVS::GroupedList<int32_t>& list, int32_t g)
{
    return std::vector<int32_t>(list.items + list.groups[g].first, list.items + list.groups[g].second);
}

} // namespace

// Without faults every coefficient is one virtual coefficient and every cell
// one part whose numbers are its nine coefficients; the subrange starts away
// from the grid's corner.
TEST(FaultCellPieces, NoFaultsOneVirtualCoefficientEach)
{
    const TsroGridMetricHolder metric = Metric({4, 5});
    FaultCellIncidence inc;
    BuildFaultCellIncidence(inc, *metric, {});
    const GridCounts start{1, 1}, end{4, 3};
    const int32_t R = 3, C = 2;
    FaultCellPieces pieces;
    BuildFaultCellPieces(pieces, Surface(inc, start, end), {});
    EXPECT_EQ(pieces.virtualCount, (R + 2) * (C + 2));
    ASSERT_EQ(pieces.coefficientIds.rowCount, R + 2);
    ASSERT_EQ(pieces.coefficientIds.colCount, C + 2);
    for (int32_t i = 0; i < R + 2; ++i)
        for (int32_t j = 0; j < C + 2; ++j) {
            EXPECT_EQ(pieces.coefficientIds.rows[i][j].first, i * (C + 2) + j);
            EXPECT_EQ(pieces.coefficientIds.rows[i][j].second, i * (C + 2) + j + 1);
        }
    ASSERT_EQ(pieces.partPieces.groupCount, R * C);
    EXPECT_EQ(pieces.partPieces.itemCount, 0);
    for (int32_t r = 0; r < R; ++r) {
        for (int32_t c = 0; c < C; ++c) {
            const KVS::IntPair parts = pieces.cellParts.rows[r][c];
            ASSERT_EQ(parts.second - parts.first, 1);
            EXPECT_EQ(parts.first, r * C + c);
            EXPECT_TRUE(Group(pieces.partPieces, parts.first).empty());
            const std::vector<int32_t> numbers = Group(pieces.partCoefficients, parts.first);
            ASSERT_EQ(numbers.size(), 9u);
            for (int32_t u = 0; u < 3; ++u)
                for (int32_t v = 0; v < 3; ++v)
                    EXPECT_EQ(numbers[3 * u + v], pieces.coefficientIds.rows[r + u][c + v].first);
        }
    }
}

// A vertical fault through the middle column (normal +x): every support that
// reaches across it has two virtual coefficients, the behind side (x below
// the fault) numbered 0 and the front side 1.
TEST(FaultCellPieces, FaultSplitsSupportsBehindFirst)
{
    const TsroGridMetricHolder metric = Metric({3, 3});
    Network n(*metric, {PlaneX(S + S / 2, 0, 3 * S)});
    Incidence in(metric, n.net);
    ASSERT_EQ(in.inc.pieceCount, 12);
    const FaultSurfaceCells surface = Surface(in.inc, {0, 0}, {3, 3});

    KVS::OwnedExactArray<SupportEntry> labels;
    LabelCoefficientSupport(surface, labels, 2, 2);
    ASSERT_EQ(labels.count, 12);
    for (int32_t k = 0; k < 12; ++k) {
        EXPECT_EQ(labels[k].node, k);
        // Per row: the column-0 piece and the behind piece of column 1 lie
        // behind; the front piece and the column-2 piece in front.
        const int32_t inRow = k % 4;
        EXPECT_EQ(labels[k].label, inRow < 2 ? 0 : 1) << k;
    }

    FaultCellPieces pieces;
    BuildFaultCellPieces(pieces, surface, KVS::ArraySlice<const FaultNetworkEntry>{0, 1, &in.entry});
    // Coefficient columns 0 and 4 see one side only, columns 1 to 3 both.
    EXPECT_EQ(pieces.virtualCount, 5 * (1 + 2 + 2 + 2 + 1));
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t widths[5] = {1, 2, 2, 2, 1};
        for (int32_t j = 0; j < 5; ++j)
            EXPECT_EQ(pieces.coefficientIds.rows[i][j].second - pieces.coefficientIds.rows[i][j].first, widths[j]);
    }
    // The split cell (1, 1) has a part per side; its centre coefficient (2, 2)
    // gives the behind part the lower number.
    const KVS::IntPair parts = pieces.cellParts.rows[1][1];
    ASSERT_EQ(parts.second - parts.first, 2);
    const int32_t centre = pieces.coefficientIds.rows[2][2].first;
    EXPECT_EQ(Group(pieces.partPieces, parts.first), std::vector<int32_t>{5});
    EXPECT_EQ(Group(pieces.partPieces, parts.first + 1), std::vector<int32_t>{6});
    EXPECT_EQ(Group(pieces.partCoefficients, parts.first)[4], centre);
    EXPECT_EQ(Group(pieces.partCoefficients, parts.first + 1)[4], centre + 1);
    // One part for a whole cell beside the fault.
    EXPECT_EQ(pieces.cellParts.rows[1][0].second - pieces.cellParts.rows[1][0].first, 1);
    // The fault's bounding box: every row, and column 1 only.
    ASSERT_EQ(pieces.faultCellRanges.groupCount, 1);
    ASSERT_EQ(pieces.faultCellRanges.itemCount, 1);
    const CellRange box = pieces.faultCellRanges.items[0];
    EXPECT_EQ(box.start.rows, 0);
    EXPECT_EQ(box.end.rows, 3);
    EXPECT_EQ(box.start.columns, 1);
    EXPECT_EQ(box.end.columns, 2);
}

// A fault inside one cell column splits it, but its two pieces meet again
// through the ring around it: no support is divided, and the cell's two
// pieces share one part.
TEST(FaultCellPieces, PiecesJoinedAroundAFaultShareAPart)
{
    const TsroGridMetricHolder metric = Metric({3, 3});
    const IntPoint3 a{S + 1000, S + 1000, Z / 2}, b{2 * S - 1000, S + 1000, Z / 2 + 5000},
        c{2 * S - 1000, 2 * S - 1000, Z / 2 + 9000};
    Network n(*metric, {{Tri{a, b, c}}});
    Incidence in(metric, n.net);
    ASSERT_EQ(in.Pieces(1, 1), 2);
    FaultCellPieces pieces;
    BuildFaultCellPieces(pieces, Surface(in.inc, {0, 0}, {3, 3}),
                         KVS::ArraySlice<const FaultNetworkEntry>{0, 1, &in.entry});
    EXPECT_EQ(pieces.virtualCount, 25);
    const KVS::IntPair parts = pieces.cellParts.rows[1][1];
    ASSERT_EQ(parts.second - parts.first, 1);
    EXPECT_EQ(Group(pieces.partPieces, parts.first), (std::vector<int32_t>{2, 3}));
}

// An empty subrange keeps its coefficients, one virtual coefficient each,
// and has no parts.
TEST(FaultCellPieces, EmptySubrange)
{
    const TsroGridMetricHolder metric = Metric({2, 2});
    FaultCellIncidence inc;
    BuildFaultCellIncidence(inc, *metric, {});
    FaultCellPieces pieces;
    BuildFaultCellPieces(pieces, Surface(inc, {1, 0}, {1, 2}), {});
    EXPECT_EQ(pieces.virtualCount, 2 * 4);
    EXPECT_EQ(pieces.partPieces.groupCount, 0);
    EXPECT_THROW(BuildFaultCellPieces(pieces, Surface(inc, {0, 0}, {3, 2}), {}), KVS::ERange);
    EXPECT_THROW(BuildFaultCellPieces(pieces, Surface(inc, {1, 1}, {0, 2}), {}), KVS::ERange);
}

TEST(FaultCellPieces, FaultWithoutTrianglesIsRefused)
{
    const TsroGridMetricHolder metric = Metric({2, 2});
    Network n(*metric, {std::vector<Tri>{}});
    Incidence in(metric, n.net);
    FaultCellPieces pieces;
    EXPECT_THROW(BuildFaultCellPieces(pieces, Surface(in.inc, {0, 0}, {2, 2}),
                                      KVS::ArraySlice<const FaultNetworkEntry>{0, 1, &in.entry}),
                 KVS::ERange);
    EXPECT_EQ(pieces.virtualCount, 0);
    EXPECT_EQ(pieces.faultCellRanges.groupCount, 0);
}

// Every allocation of the two builds may fail: each failure passes on as
// KVS::EOutOfMemory and leaves nothing allocated behind.
TEST(FaultCellPieces, AllocationFailuresLeaveNothing)
{
    const TsroGridMetricHolder metric = Metric({3, 3});
    Network n(*metric, {PlaneX(S + S / 2, 0, 3 * S)});
    const FaultNetworkEntry entry(n.net, metric.get());
    const KVS::ArraySlice<const FaultNetworkEntry> entries{0, 1, &entry};
    int failures = 0;
    for (int k = 0;; ++k) {
        const int64_t before = KVS::TestHooks::LiveBlocks();
        bool done = false;
        KVS::TestHooks::FailAllocationAfter(k);
        try {
            FaultCellIncidence inc;
            BuildFaultCellIncidence(inc, *metric, entries);
            FaultCellPieces pieces;
            BuildFaultCellPieces(pieces, FaultSurfaceCells{{0, 0}, {3, 3}, metric->FineBox(), &inc}, entries);
            done = true;
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << k;
        if (done)
            break;
    }
    EXPECT_GT(failures, 20);
}

// The blocks the tasks share are the runtime heap's, and they go with their
// last reference, whatever they hold by then.
TEST(FaultCellPieces, SharedBlocksGoWithTheirLastReference)
{
    const TsroGridMetricHolder metric = Metric({3, 3});
    Network n(*metric, {PlaneX(S + S / 2, 0, 3 * S)});
    const FaultNetworkEntry entry(n.net, metric.get());
    const KVS::ArraySlice<const FaultNetworkEntry> entries{0, 1, &entry};
    const int64_t before = KVS::TestHooks::LiveBlocks();
    FaultCellIncidence* inc = KVS::MakeOwned<FaultCellIncidence>().release();
    FaultCellPieces* pieces = KVS::MakeOwned<FaultCellPieces>().release();
    EXPECT_EQ(KVS::TestHooks::LiveBlocks() - before, 2);
    BuildFaultCellIncidence(*inc, *metric, entries);
    BuildFaultCellPieces(*pieces, FaultSurfaceCells{{0, 0}, {3, 3}, metric->FineBox(), inc}, entries);
    const int64_t built = KVS::TestHooks::LiveBlocks();
    EXPECT_GT(built - before, 4);
    inc->AddRef();
    pieces->AddRef();
    FaultCellPieces::Release(pieces);
    FaultCellIncidence::Release(inc);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), built) << "a reference still holds them";
    EXPECT_GT(pieces->virtualCount, 16);
    FaultCellPieces::Release(pieces);
    FaultCellIncidence::Release(inc);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}
