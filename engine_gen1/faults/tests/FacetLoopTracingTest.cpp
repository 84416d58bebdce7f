/*
 * Checks that TraceFacetLoops joins a flat facet's directed, flagged edges into closed loops, and
 * checks the predicates TurnsLeft and EdgeOnOutline on small integer figures at z = 0. Edge lists
 * become exact edge arrays through Edges, the trace moves them into loops, and Chains flattens
 * those to plain integers that can be compared whole. Degenerate input must throw EInternal,
 * except an empty facet, which yields an empty range.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/Owned.h"
#include "engine_gen1/faults/FacetLoopTracing.h"

using namespace KVG;

namespace {

const IntNormal3 kUp{0, 0, 1};

ExactPoint3 P(int32_t x, int32_t y)
{
    return ToExactPoint3(IntPoint3{x, y, 0});
}

struct E {
    int32_t x0, y0, x1, y1;
    uint8_t flag;
};

// The caller owns the result and has to Clear it, also after a trace that threw.
FlaggedExactEdgeArray Edges(std::initializer_list<E> list)
{
    FlaggedExactEdgeArray a;
    for (const E& e : list)
        a.AppendPoints(P(e.x0, e.y0), P(e.x1, e.y1), e.flag);
    return a;
}

// The loops as vertex chains (x, y of every start) with their flags.
std::vector<std::vector<int32_t>> Chains(const KVS::DynArray<FacetLoop>& loops)
{
    std::vector<std::vector<int32_t>> out;
    for (const FacetLoop& loop : loops) {
        std::vector<int32_t> chain;
        for (const FlaggedExactEdge& e : loop) {
            const IntPoint3 p = ToIntPoint(e.start);
            chain.push_back(p.x);
            chain.push_back(p.y);
            // The flag belongs to the edge leaving this vertex, not the one arriving. z is dropped
            // because every point here has z = 0.
            chain.push_back(e.flag);
        }
        out.push_back(chain);
    }
    return out;
}

// Each loop is an array of its own, so the destructor frees them one by one, also when a test
// leaves early.
struct Traced {
    KVS::DynArray<FacetLoop> loops;
    KVS::OwnedArray<int32_t> candidates;
    ~Traced()
    {
        KVS::FreeEach(loops, [](FacetLoop& l) noexcept { KVS::DynArrayFree(l); });
    }
};

} // namespace

TEST(FacetLoopTracing, LoopsAreTheFacesOfTheCutFacet)
{
    using Chain = std::vector<int32_t>;
    // Expected numbers come in threes: 2, 0, 1 is the flagged edge leaving (2, 0). Where several
    // edges leave a vertex, the leftmost wins: in the second case the first loop turns from (2, 0)
    // to (2, 4) instead of going on to (4, 0). Each loop starts with the first input edge no
    // earlier loop used.
    struct Case {
        const char* what;
        std::initializer_list<E> edges;
        std::vector<Chain> loops;
    } cases[] = {
        {"outline only",
         {{0, 0, 4, 0, 0}, {4, 0, 4, 4, 0}, {4, 4, 0, 4, 0}, {0, 4, 0, 0, 0}},
         {{0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0}}},
        {"a cut from outline to outline",
         {{0, 0, 2, 0, 0}, {2, 0, 4, 0, 0}, {4, 0, 4, 4, 0}, {4, 4, 2, 4, 0}, {2, 4, 0, 4, 0}, {0, 4, 0, 0, 0},
          {2, 4, 2, 0, 1}, {2, 0, 2, 4, 1}},
         {{0, 0, 0, 2, 0, 1, 2, 4, 0, 0, 4, 0}, {2, 0, 0, 4, 0, 0, 4, 4, 0, 2, 4, 1}}},
        {"a dangling cut runs out and back",
         {{0, 0, 2, 0, 0}, {2, 0, 4, 0, 0}, {4, 0, 4, 4, 0}, {4, 4, 0, 4, 0}, {0, 4, 0, 0, 0}, {2, 0, 2, 2, 1},
          {2, 2, 2, 0, 1}},
         {{0, 0, 0, 2, 0, 1, 2, 2, 1, 2, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0}}},
        {"of two equal continuations the first is taken",
         {{0, 0, 2, 0, 0}, {2, 0, 2, 4, 1}, {2, 0, 2, 4, 0}, {2, 4, 0, 4, 0}, {0, 4, 0, 0, 0}, {2, 4, 2, 0, 0},
          {2, 4, 2, 0, 0}, {2, 0, 4, 0, 0}, {4, 0, 4, 4, 0}, {4, 4, 2, 4, 0}},
         {{0, 0, 0, 2, 0, 1, 2, 4, 0, 0, 4, 0}, {2, 0, 0, 2, 4, 0}, {2, 4, 0, 2, 0, 0, 4, 0, 0, 4, 4, 0}}},
    };
    for (const Case& c : cases) {
        Traced t;
        FlaggedExactEdgeArray facet = Edges(c.edges);
        // The range is half-open over the loops array, so two loops traced into an empty array
        // give 0 and 2.
        const KVS::IntPair range = TraceFacetLoops(t.candidates, facet, kUp, t.loops);
        EXPECT_EQ(range.first, 0) << c.what;
        EXPECT_EQ(range.second, int32_t(c.loops.size())) << c.what;
        EXPECT_EQ(Chains(t.loops), c.loops) << c.what;
        // Tracing consumes its input: each edge ends up in exactly one loop, as the eight edges of
        // the second case fill two loops of four.
        EXPECT_EQ(facet.count, 0);
        EXPECT_EQ(t.candidates.count, 0);
        facet.Clear();
    }
}

TEST(FacetLoopTracing, DegenerateFacetsAreRefused)
{
    {
        // No normal: no turn could be told apart, so no loop is traced at all.
        Traced t;
        FlaggedExactEdgeArray facet = Edges({{0, 0, 4, 0, 0}, {4, 0, 0, 4, 0}, {0, 4, 0, 0, 0}});
        EXPECT_THROW(TraceFacetLoops(t.candidates, facet, IntNormal3{0, 0, 0}, t.loops), KVS::EInternal);
        EXPECT_EQ(t.loops.count, 0);
        facet.Clear();
    }
    {
        // An open chain cannot close.
        Traced t;
        FlaggedExactEdgeArray facet = Edges({{0, 0, 4, 0, 0}, {4, 0, 4, 4, 0}, {4, 4, 0, 4, 0}});
        // The chain stops at (0, 4), where no edge starts.
        EXPECT_THROW(TraceFacetLoops(t.candidates, facet, kUp, t.loops), KVS::EInternal);
        facet.Clear();
    }
    Traced t;
    FlaggedExactEdgeArray none;
    // The zero normal is harmless here, since without edges there is no turn to judge.
    const KVS::IntPair r = TraceFacetLoops(t.candidates, none, IntNormal3{0, 0, 0}, t.loops);
    EXPECT_EQ(r.first, r.second);
}

TEST(FacetLoopTracing, TurnsAndOutlineEdges)
{
    const FlaggedExactEdge east{P(0, 0), P(4, 0), 0}, north{P(4, 0), P(4, 4), 0}, south{P(4, 0), P(4, -4), 0};
    EXPECT_TRUE(TurnsLeft(kUp, east, north));
    EXPECT_FALSE(TurnsLeft(kUp, east, south));
    // Left is relative to the normal, so flipping it swaps the sides; its length of 5 plays no
    // part.
    EXPECT_TRUE(TurnsLeft(IntNormal3{0, 0, -5}, east, south));
    // Going straight on does not count as a left turn.
    EXPECT_FALSE(TurnsLeft(kUp, east, FlaggedExactEdge{P(4, 0), P(8, 0), 0}));

    KVS::OwnedArray<ExactEdge> outline;
    KVS::Append(outline, ExactEdge{P(0, 0), P(8, 0)});
    KVS::Append(outline, ExactEdge{P(8, 0), P(8, 8)});
    struct Case {
        FlaggedExactEdge e;
        bool on;
    } cases[] = {
        {{P(2, 0), P(6, 0), 0}, true},
        {{P(0, 0), P(8, 0), 1}, true},
        {{P(6, 0), P(2, 0), 0}, false},   // against the outline's direction
        {{P(6, 0), P(9, 0), 0}, false},   // runs past the outline edge's end
        {{P(8, 2), P(8, 8), 0}, true},
        {{P(2, 1), P(6, 1), 0}, false},
    };
    // An edge must lie within a single outline edge and run the same way; its flag is ignored, as
    // the second case shows.
    for (const Case& c : cases)
        EXPECT_EQ(EdgeOnOutline(outline, c.e), c.on);
}
