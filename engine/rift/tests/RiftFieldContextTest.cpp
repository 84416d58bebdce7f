#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "engine/rift/RiftFieldContext.h"
#include "engine/rift/tests/RiftTestSupport.h"

using rifttest::LineSlice;
using rifttest::LineSliceOf;
using rifttest::Lines;
using rifttest::UnitMetric;

namespace {

template <int K, class Real>
void Make(RiftFieldContextT<K, Real>& out, const Lines& lines, CellPair lo, CellPair hi, Real initial)
{
    LineSliceOf<Real> slice(lines);
    RiftFieldContextT<K, Real>::FromRifts(out, UnitMetric(), slice.Slice(), lo, hi, initial);
}

// Ranges follow each other from 0 in row-major node order, the store holds
// one value per slot.
template <int K, class Real>
void ExpectContiguous(const RiftFieldContextT<K, Real>& f, Real initial)
{
    ASSERT_EQ(f.nodeBlocks.rowCount, f.hi.row - f.lo.row + K - 1);
    ASSERT_EQ(f.nodeBlocks.colCount, f.hi.col - f.lo.col + K - 1);
    int32_t next = 0;
    for (int32_t r = 0; r < f.nodeBlocks.rowCount; ++r) {
        for (int32_t c = 0; c < f.nodeBlocks.colCount; ++c) {
            EXPECT_EQ(f.nodeBlocks.rows[r][c].first, next);
            EXPECT_GT(f.nodeBlocks.rows[r][c].end, next);
            next = f.nodeBlocks.rows[r][c].end;
        }
    }
    ASSERT_EQ(f.coefficients.count, next);
    for (Real v : f.coefficients)
        EXPECT_EQ(v, initial);
}

template <int K, class Real>
void ExpectNoRiftNumbering()
{
    SCOPED_TRACE(::testing::Message() << "order " << K << (sizeof(Real) == 4 ? " float" : " double"));
    RiftFieldContextT<K, Real> f;
    const CellPair lo{2, -3}, hi{6, 2};
    Make<K, Real>(f, {}, lo, hi, Real(0.75));
    ExpectContiguous(f, Real(0.75));
    const int32_t cols = 5 + K - 1;
    EXPECT_EQ(f.coefficients.count, (4 + K - 1) * cols);
    for (int32_t r = 0; r < f.nodeBlocks.rowCount; ++r)
        for (int32_t c = 0; c < cols; ++c)
            EXPECT_EQ(f.CoefficientIndex(RiftBasisKey{lo.row + r, lo.col + c, 0}), r * cols + c);
}

} // namespace

TEST(RiftFieldContext, WindowWithoutRiftsNumbersNodesRowByRow)
{
    ExpectNoRiftNumbering<3, float>();
    ExpectNoRiftNumbering<3, double>();
    ExpectNoRiftNumbering<4, float>();
    ExpectNoRiftNumbering<4, double>();
}

// Blocks per node of a 4 x 4 window for each kind of rift, against what the
// rift's place says: a node has two blocks exactly where the rift runs
// through the inside of its support (clipped to the window) from border to
// border.
template <int K>
void ExpectBlockCounts()
{
    SCOPED_TRACE(::testing::Message() << "order " << K);
    // The support of node i along one axis, clipped to the window 0..4.
    const auto low = [](int i) { return std::max(0, i - K + 1); };
    const auto high = [](int i) { return std::min(4, i + 1); };
    const auto across = [&](int i, double v) { return low(i) < v && v < high(i); };
    struct Case {
        const char* name;
        Lines lines;
        std::function<int(int, int)> blocks;
    };
    const Case cases[] = {
        {"no rift", {}, [](int, int) { return 1; }},
        {"straight through cells", {{{-1, 1.5, 5, 1.5}}}, [&](int i, int) { return across(i, 1.5) ? 2 : 1; }},
        {"ends inside a cell", {{{-1, 1.5, 1.5, 1.5}}},
         [&](int i, int j) { return across(i, 1.5) && high(j) <= 1.5 ? 2 : 1; }},
        {"touches cell corners", {{{0.5, 0.5, 1.5, 1.5}}}, [](int, int) { return 1; }},
        {"on a cell edge", {{{-1, 2, 5, 2}}}, [&](int i, int) { return across(i, 2.0) ? 2 : 1; }},
        // P -> M and Q -> M: two parts of opposite direction meeting at M
        // still give one block per side, not one for both.
        {"opposite parts meeting", {{{-1, 1.5, 1.7, 1.5}}, {{5, 1.5, 1.7, 1.5}}},
         [&](int i, int) { return across(i, 1.5) ? 2 : 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiftFieldContextT<K, double> f;
        Make<K, double>(f, c.lines, CellPair{0, 0}, CellPair{4, 4}, -1.5);
        ExpectContiguous(f, -1.5);
        int total = 0;
        for (int i = 0; i < 4 + K - 1; ++i) {
            for (int j = 0; j < 4 + K - 1; ++j) {
                const NodeBlockRange range = f.NodeRange(CellPair{i, j});
                EXPECT_EQ(range.end - range.first, c.blocks(i, j)) << "node " << i << "," << j;
                total += c.blocks(i, j);
            }
        }
        EXPECT_EQ(f.coefficients.count, total);
        // Float and double stores number alike.
        RiftFieldContextT<K, float> g;
        Make<K, float>(g, c.lines, CellPair{0, 0}, CellPair{4, 4}, 2.0f);
        EXPECT_EQ(g.coefficients.count, total);
    }
}

TEST(RiftFieldContext, BlockCountsFollowTheRifts)
{
    ExpectBlockCounts<3>();
    ExpectBlockCounts<4>();
}

TEST(RiftFieldContext, KeysOutsideTheNumberingAreRefused)
{
    RiftFieldContextT<3, double> f;
    Make<3, double>(f, {{{-1, 1.5, 5, 1.5}}}, CellPair{0, 0}, CellPair{4, 4}, 0.0);
    EXPECT_EQ(f.CoefficientIndex(RiftBasisKey{1, 0, 1}), f.NodeRange(CellPair{1, 0}).first + 1);
    for (const RiftBasisKey k : {RiftBasisKey{1, 0, 2}, RiftBasisKey{0, 0, 1}, RiftBasisKey{0, 0, -1},
                                 RiftBasisKey{-1, 0, 0}, RiftBasisKey{6, 0, 0}, RiftBasisKey{0, 6, 0}})
        EXPECT_EQ(uint32_t(KVS::GuardedCall([&] { f.CoefficientIndex(k); })), 0x85210007u);
}

// Contexts sharing one geometry keep its tables alive until the last goes;
// each has its own numbering and store.
TEST(RiftFieldContext, SharedGeometryLivesUntilTheLastContext)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        auto* first = new RiftFieldContextT<4, double>;
        Make<4, double>(*first, {{{-1, 1.5, 5, 1.5}}}, CellPair{0, 0}, CellPair{4, 4}, 0.0);
        RiftFieldContextT<4, double> second;
        RiftFieldContextT<4, double>::FromShared(second, *first, CellPair{0, 0}, CellPair{4, 4}, 3.0);
        EXPECT_EQ(first->geometry.entries, second.geometry.entries);
        EXPECT_EQ(second.geometry.entries->refCount, 2);
        EXPECT_EQ(second.geometry.ranges->refCount, 2);
        EXPECT_EQ(second.geometry.metric.get()->refCount, 2);
        EXPECT_NE(first->geometry.segments.segments.items, second.geometry.segments.segments.items);
        EXPECT_NE(first->coefficients.items, second.coefficients.items);
        EXPECT_EQ(first->coefficients.count, second.coefficients.count);
        const int32_t entries = first->geometry.entries->entries.count;
        delete first;
        ASSERT_EQ(second.geometry.entries->refCount, 1);
        EXPECT_EQ(second.geometry.entries->entries.count, entries);
        EXPECT_GT(second.geometry.entries->entries.items[entries - 1].triangles.count, 0);
        EXPECT_EQ(second.geometry.ranges->refCount, 1);
        EXPECT_EQ(second.coefficients.items[0], 3.0);
        // A sub-window of the shared geometry numbers its own nodes.
        RiftFieldContextT<4, double> third;
        RiftFieldContextT<4, double>::FromShared(third, second, CellPair{1, 1}, CellPair{3, 4}, 1.0);
        EXPECT_EQ(third.nodeBlocks.rowCount, 5);
        EXPECT_EQ(third.nodeBlocks.colCount, 6);
        // Only cells of the sub-window count: node (1, 1) sees cell (1, 1),
        // which the rift splits; node (5, 1) sees cell row 2 only.
        EXPECT_EQ(third.NodeRange(CellPair{1, 1}).end - third.NodeRange(CellPair{1, 1}).first, 2);
        EXPECT_EQ(third.NodeRange(CellPair{5, 1}).end - third.NodeRange(CellPair{5, 1}).first, 1);
        // A window the geometry does not cover.
        RiftFieldContextT<4, double> outside;
        EXPECT_EQ(uint32_t(KVS::GuardedCall([&] {
                      RiftFieldContextT<4, double>::FromShared(outside, second, CellPair{0, 0}, CellPair{5, 4}, 0.0);
                  })),
                  0x85210007u);
        EXPECT_EQ(outside.geometry.entries, nullptr);
        EXPECT_EQ(second.geometry.entries->refCount, 2);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

TEST(RiftFieldContext, FailuresLeaveTheContextEmpty)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    RiftFieldContextT<3, float> f;
    // A reversed window is refused before any geometry.
    EXPECT_NE(KVS::GuardedCall([&] { Make<3, float>(f, {{{-1, 1.5, 5, 1.5}}}, CellPair{0, 4}, CellPair{4, 0}, 0.0f); }),
              S_OK);
    EXPECT_EQ(f.geometry.entries, nullptr);
    EXPECT_EQ(f.coefficients.items, nullptr);
    // Every allocation of the build in turn fails; nothing stays behind.
    for (int n = 0;; ++n) {
        RiftFieldContextT<3, float> g;
        KVS::TestHooks::FailAllocationAfter(n);
        const HRESULT hr =
            KVS::GuardedCall([&] { Make<3, float>(g, {{{-1, 1.5, 5, 1.5}}}, CellPair{0, 0}, CellPair{4, 4}, 0.0f); });
        KVS::TestHooks::FailAllocationAfter(-1);
        if (hr == S_OK) {
            EXPECT_GT(n, 10);
            break;
        }
        EXPECT_EQ(uint32_t(hr), 0x85210004u);
        EXPECT_EQ(g.geometry.entries, nullptr);
        EXPECT_EQ(g.nodeBlocks.rows, nullptr);
        EXPECT_EQ(g.coefficients.items, nullptr);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}
