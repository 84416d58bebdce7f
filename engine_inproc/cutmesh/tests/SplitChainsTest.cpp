// The split-edge chains of hand-made flag tables: the walks and their cut
// into chains of one value, the rotation that joins a run the walk's start
// cut in two, and the refusals of inconsistent tables.
#include <gtest/gtest.h>

#include <climits>
#include <tuple>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "engine/spline/Containers.h"
#include "engine_inproc/cutmesh/SplitChains.h"

using namespace InProcess;

namespace {

enum Side { L = 0, T = 1, R = 2, B = 3 };

struct Flags {
    OwnedTable2D<SplitFlags> table;
    Flags(int32_t rows, int32_t cols) : table(AllocTable2DFilled<SplitFlags>(rows, cols, SplitFlags{}), rows, cols) {}
    void Set(int32_t r, int32_t c, Side s, int32_t v) { table.rows[r][c].side[s] = v; }
};

struct Chains {
    KVS::Array<SplitChain> list{};
    ~Chains() { ReleaseSplitChains(list); }
};

struct Expected {
    int32_t value;
    std::vector<SplitEdge> segments;
};

void ExpectChains(const KVS::Array<SplitChain>& got, const std::vector<Expected>& want)
{
    ASSERT_EQ(got.count, int32_t(want.size()));
    for (int32_t k = 0; k < got.count; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got.items[k].value, want[k].value);
        ASSERT_EQ(got.items[k].segments.count, int32_t(want[k].segments.size()));
        for (int32_t s = 0; s < got.items[k].segments.count; ++s) {
            const SplitEdge& g = got.items[k].segments.items[s];
            const SplitEdge& w = want[k].segments[s];
            EXPECT_EQ(g.x0, w.x0) << s;
            EXPECT_EQ(g.y0, w.y0) << s;
            EXPECT_EQ(g.x1, w.x1) << s;
            EXPECT_EQ(g.y1, w.y1) << s;
        }
    }
}

// Fine points of node (row, col) with h = 10 from (100, 200).
constexpr int32_t kH = 10;
constexpr KVS::IntPair kOrigin{100, 200};
SplitEdge E(int32_t c0, int32_t r0, int32_t c1, int32_t r1)
{
    return SplitEdge{100 + kH * c0, 200 + kH * r0, 100 + kH * c1, 200 + kH * r1};
}

} // namespace

TEST(SplitChains, WalksAndChainsOfHandMadeTables)
{
    struct Case {
        const char* name;
        int32_t rows, cols;
        std::vector<std::tuple<int32_t, int32_t, Side, int32_t>> flags;
        std::vector<Expected> chains;
    };
    // Node coordinates in E(...) are (column, row).
    const std::vector<Case> cases = {
        {"no flag", 3, 4, {}, {}},
        {"one sub-cell ringed, the ring first (it is met first in the scan)",
         3,
         3,
         {{1, 1, L, 1}, {1, 1, T, 1}, {1, 1, R, 1}, {1, 1, B, 1},
          {1, 0, R, -1}, {2, 1, B, -1}, {1, 2, L, -1}, {0, 1, T, -1}},
         {{-1, {E(1, 1, 2, 1), E(2, 1, 2, 2), E(2, 2, 1, 2), E(1, 2, 1, 1)}},
          {1, {E(1, 1, 1, 2), E(1, 2, 2, 2), E(2, 2, 2, 1), E(2, 1, 1, 1)}}}},
        {"a straight split between two rows, border to border",
         2,
         3,
         {{0, 0, T, 1}, {0, 1, T, 1}, {0, 2, T, 1}, {1, 0, B, -1}, {1, 1, B, -1}, {1, 2, B, -1}},
         {{1, {E(0, 1, 1, 1), E(1, 1, 2, 1), E(2, 1, 3, 1)}},
          {-1, {E(3, 1, 2, 1), E(2, 1, 1, 1), E(1, 1, 0, 1)}}}},
        {"a split ending inside the window turns back at its end",
         2,
         3,
         {{0, 0, T, 1}, {0, 1, T, 1}, {1, 0, B, -1}, {1, 1, B, -1}},
         {{1, {E(0, 1, 1, 1), E(1, 1, 2, 1)}}, {-1, {E(2, 1, 1, 1), E(1, 1, 0, 1)}}}},
        // The walk starts half-way along the split, going down: it passes its
        // start point once coming up the other side, and closes only back at
        // its first side; the rotation then joins the +1 run it cut in two.
        {"a split across the rows, started from its lowest sub-cell",
         3,
         2,
         {{0, 0, R, 1}, {1, 0, R, 1}, {2, 0, R, 1}, {0, 1, L, -1}, {1, 1, L, -1}, {2, 1, L, -1}},
         {{1, {E(1, 3, 1, 2), E(1, 2, 1, 1), E(1, 1, 1, 0)}},
          {-1, {E(1, 0, 1, 1), E(1, 1, 1, 2), E(1, 2, 1, 3)}}}},
        {"walks starting inside a run: the run's two parts joined",
         3,
         3,
         {{0, 1, T, 1}, {1, 2, L, -1}, {2, 1, B, -1}, {1, 0, R, 1},
          {1, 1, L, -1}, {1, 1, T, 1}, {1, 1, R, 1}, {1, 1, B, -1}},
         {{1, {E(1, 2, 1, 1), E(1, 1, 2, 1)}},
          {-1, {E(2, 1, 2, 2), E(2, 2, 1, 2)}},
          {-1, {E(2, 1, 1, 1), E(1, 1, 1, 2)}},
          {1, {E(1, 2, 2, 2), E(2, 2, 2, 1)}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flags f(c.rows, c.cols);
        for (const auto& [r, col, side, v] : c.flags)
            f.Set(r, col, side, v);
        Chains out;
        TraceSplitChains(out.list, f.table, kH, kOrigin);
        ExpectChains(out.list, c.chains);
    }
}

TEST(SplitChains, SecondCallReplacesTheResult)
{
    Flags f(2, 3);
    f.Set(0, 0, T, 1);
    f.Set(1, 0, B, -1);
    Chains out;
    TraceSplitChains(out.list, f.table, kH, kOrigin);
    ASSERT_EQ(out.list.count, 2);
    Flags none(2, 3);
    TraceSplitChains(out.list, none.table, kH, kOrigin);
    EXPECT_EQ(out.list.count, 0);
}

// At the middle node (1, 1) of a 2 x 2 table the four edges leaving it are:
// right = top of (0, 1), up = left of (1, 1), left = bottom of (1, 0), down =
// right of (0, 0). Each entry point turns at its own corner of the sub-cell
// it is given, tries its named direction first and goes on right, up, left,
// down.
TEST(SplitChains, TurningSearchStartsAtItsNamedDirection)
{
    using Pair = std::pair<int32_t, int32_t>;
    const auto P = [](KVS::IntPair p) { return Pair{p.first, p.second}; };
    struct Case {
        const char* edges;  // which of the edges at (1, 1) are flagged: R U L D
        Pair fromUp, fromLeft, fromDown, fromRight;
    };
    const Case cases[] = {
        {"RULD", {1, 1}, {1, 0}, {0, 0}, {0, 1}},
        {"R--D", {0, 0}, {0, 0}, {0, 0}, {0, 1}},
        {"-U--", {1, 1}, {1, 1}, {1, 1}, {1, 1}},
        {"--L-", {1, 0}, {1, 0}, {1, 0}, {1, 0}},
        {"R-L-", {1, 0}, {1, 0}, {0, 1}, {0, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.edges);
        Flags f(2, 2);
        if (k.edges[0] == 'R')
            f.Set(0, 1, T, 3);
        if (k.edges[1] == 'U')
            f.Set(1, 1, L, 5);
        if (k.edges[2] == 'L')
            f.Set(1, 0, B, 7);
        if (k.edges[3] == 'D')
            f.Set(0, 0, R, 9);
        SplitChainTracer tracer(f.table, kH, kOrigin);
        // The sub-cell whose named corner is node (1, 1).
        EXPECT_EQ(P(tracer.NextFromUp(1, 1)), k.fromUp);
        EXPECT_EQ(P(tracer.NextFromLeft(1, 0)), k.fromLeft);
        EXPECT_EQ(P(tracer.NextFromDown(0, 0)), k.fromDown);
        EXPECT_EQ(P(tracer.NextFromRight(0, 1)), k.fromRight);
    }
    Flags none(2, 2);
    SplitChainTracer tracer(none.table, kH, kOrigin);
    EXPECT_THROW(tracer.NextFromUp(1, 1), KVS::EInternal);
}

TEST(SplitChains, InconsistentTablesAndBadArgumentsAreRefused)
{
    {
        // A side whose mirror is missing: the walk finds no edge on.
        Flags f(1, 1);
        f.Set(0, 0, T, 1);
        Chains out;
        EXPECT_THROW(TraceSplitChains(out.list, f.table, kH, kOrigin), KVS::EInternal);
        EXPECT_EQ(out.list.count, 0);
    }
    {
        // A tail into a ring that never leads back to the tail's start: the
        // walk would go round the ring for ever.
        Flags f(3, 3);
        f.Set(0, 0, T, 1);
        f.Set(0, 1, T, 1);
        f.Set(1, 2, L, 1);
        f.Set(2, 1, B, 1);
        f.Set(1, 0, R, 1);
        Chains out;
        EXPECT_THROW(TraceSplitChains(out.list, f.table, kH, kOrigin), KVS::EInternal);
    }
    Flags f(2, 2);
    Chains out;
    EXPECT_THROW(TraceSplitChains(out.list, f.table, 0, kOrigin), KVS::EParam);
    EXPECT_NO_THROW(TraceSplitChains(out.list, f.table, 1, kOrigin));
    EXPECT_THROW(TraceSplitChains(out.list, f.table, 1, KVS::IntPair{INT32_MAX - 1, 0}), KVS::EOverflow);
    EXPECT_NO_THROW(TraceSplitChains(out.list, f.table, 1, KVS::IntPair{INT32_MAX - 2, 0}));
    Table2D<SplitFlags> negative{nullptr, -1, 2};
    EXPECT_THROW(TraceSplitChains(out.list, negative, 1, kOrigin), KVS::ERange);
    Table2D<SplitFlags> missing{nullptr, 2, 2};
    EXPECT_THROW(TraceSplitChains(out.list, missing, 1, kOrigin), KVS::EInvalidPtr);
}
