// The searches for a ring that crosses itself, along its sides and at a point
// it passes twice: a table of rings that do and do not, and random rings on
// small grids (collinear, vertical and repeated points everywhere) against
// the tests of every two segments and every two passages.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/exact/ExactKernels.h"
#include "engine/exact/RingCrossings.h"
#include "engine/exact/tests/PolygonRings.h"

using namespace KVG;

namespace {

using polygonrings::Ring;
using polygonrings::RingSegments;
using polygonrings::Square;

SegmentPair Find(const std::vector<IntSegment2>& s)
{
    return FindCrossingSegments(s.data(), int32_t(s.size()));
}

// Whether some two segments meet, by testing every two.
bool AnyTwoMeet(const std::vector<IntSegment2>& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        for (size_t j = i + 1; j < s.size(); ++j)
            if (SegmentsIntersectExact(s[i], s[j]))
                return true;
    return false;
}

// Whether the counter-clockwise turn from u to a is less than from u to b
// (turns in [0, 2 pi), u itself at 0).
bool TurnLess(IntPoint2 u, IntPoint2 a, IntPoint2 b)
{
    const auto cross = [](IntPoint2 p, IntPoint2 q) { return int64_t(p.x) * q.y - int64_t(p.y) * q.x; };
    const auto dot = [](IntPoint2 p, IntPoint2 q) { return int64_t(p.x) * q.x + int64_t(p.y) * q.y; };
    const auto second = [&](IntPoint2 v) { return !(cross(u, v) > 0 || (cross(u, v) == 0 && dot(u, v) > 0)); };
    if (second(a) != second(b))
        return second(b);
    return cross(a, b) > 0;
}

// Whether two passages of the ring through one point cross there, by
// testing every two passages: one crosses another when exactly one of its
// ends lies between the other's two ends, turning one way round.
bool AnyTwoPassagesCross(const Ring& ring)
{
    Ring r;
    for (IntPoint2 p : ring)
        if (r.empty() || p.x != r.back().x || p.y != r.back().y)
            r.push_back(p);
    while (r.size() > 1 && r.front().x == r.back().x && r.front().y == r.back().y)
        r.pop_back();
    struct Passage {
        IntPoint2 at, in, out;
    };
    std::vector<Passage> passages;
    const size_t n = r.size();
    for (size_t i = 0; n >= 4 && i < n; ++i) {
        const IntPoint2 at = r[i], prev = r[(i + n - 1) % n], next = r[(i + 1) % n];
        const IntPoint2 in{prev.x - at.x, prev.y - at.y}, out{next.x - at.x, next.y - at.y};
        if (!(TurnLess(in, out, in) || TurnLess(in, in, out))) // out and back the same way
            continue;
        passages.push_back({at, in, out});
    }
    const auto same = [](IntPoint2 a, IntPoint2 b) { return !TurnLess(a, b, a) && !TurnLess(a, a, b); };
    const auto at = [](const Passage& a, const Passage& b) { return a.at.x == b.at.x && a.at.y == b.at.y; };
    // A point where two passages share a direction is passed over.
    const auto shared = [&](const Passage& p) {
        std::vector<IntPoint2> ends;
        for (const Passage& q : passages)
            if (at(p, q))
                ends.insert(ends.end(), {q.in, q.out});
        for (size_t i = 0; i < ends.size(); ++i)
            for (size_t j = i + 1; j < ends.size(); ++j)
                if (same(ends[i], ends[j]))
                    return true;
        return false;
    };
    for (size_t i = 0; i < passages.size(); ++i) {
        for (size_t j = i + 1; j < passages.size(); ++j) {
            const Passage& a = passages[i];
            const Passage& b = passages[j];
            if (!at(a, b) || shared(a))
                continue;
            const bool inBetween = TurnLess(a.in, b.in, a.out);
            const bool outBetween = TurnLess(a.in, b.out, a.out);
            if (inBetween != outBetween)
                return true;
        }
    }
    return false;
}

Ring Circle(int n, double r, int step = 1)
{
    Ring ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * double(i * step % n) / n;
        ring.push_back({int32_t(std::lround(r * std::cos(a))), int32_t(std::lround(r * std::sin(a)))});
    }
    return ring;
}

TEST(FindCrossingSegments, RingsThatCrossThemselvesAndRingsThatDoNot)
{
    struct Case {
        std::string name;
        Ring ring;
        bool crosses;
    };
    Ring spike = Square(0, 0, 10);
    spike.insert(spike.begin() + 2, {{10, 5}, {15, 5}, {10, 5}}); // out from the right side and back the same way
    const std::vector<Case> cases = {
        {"square", Square(0, 0, 10), false},
        {"square clockwise", Square(-5, 3, 7, true), false},
        {"concave", {{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}}, false},
        {"circle of 1000", Circle(1000, 1e6), false},
        {"two lobes touching at a vertex", {{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}, false},
        {"repeated vertices", {{0, 0}, {0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 0}}, false},
        {"two vertices", {{0, 0}, {7, 3}}, false},
        {"one vertex", {{4, 4}}, false},
        {"vertical sides", {{0, 0}, {0, 10}, {0, 20}, {5, 20}, {5, 0}}, false},
        {"spike out and back", spike, false},
        {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, true},
        {"pentagram", Circle(5, 1000, 2), true},
        {"figure eight", {{0, 0}, {10, 10}, {20, 0}, {30, 10}, {30, 0}, {20, 10}, {10, 0}, {0, 10}}, true},
        {"vertex on a side", {{0, 0}, {6, 0}, {6, 4}, {3, 0}, {0, 4}}, true},
        {"spike back along a side", {{0, 0}, {10, 0}, {10, 10}, {10, 4}, {0, 10}}, true},
        {"vertical overlap", {{0, 0}, {0, 10}, {5, 10}, {0, 5}, {-5, 5}}, true},
        {"crossing at the far end of a long ring",
         [] {
             Ring r = Circle(2000, 1e6);
             r.back() = {-2000000, 1000}; // back across the whole ring
             return r;
         }(),
         true},
    };
    for (const Case& c : cases) {
        const SegmentPair found = Find(RingSegments({c.ring}));
        if (!c.crosses) {
            EXPECT_EQ(found.first, -1) << c.name << ": " << found.first << ", " << found.second;
            EXPECT_EQ(found.second, -1) << c.name;
        } else {
            const std::vector<IntSegment2> s = RingSegments({c.ring});
            ASSERT_GE(found.first, 0) << c.name;
            EXPECT_LT(found.first, found.second) << c.name;
            EXPECT_TRUE(SegmentsIntersectExact(s[size_t(found.first)], s[size_t(found.second)])) << c.name;
        }
    }
    // The only two sides of a bow tie that cross: from vertex 0 to 1, and from 2 to 3.
    const SegmentPair bowTie = Find(RingSegments({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}));
    EXPECT_TRUE(bowTie.first == 1 && bowTie.second == 3) << bowTie.first << ", " << bowTie.second;
    EXPECT_EQ(Find({}).first, -1);
    EXPECT_THROW(Find(RingSegments({{{INT32_MIN, 0}, {INT32_MAX, 0}, {0, 5}}})), KVS::ERange);
}

TEST(FindCrossingAtVertex, PassagesThroughOnePointThatCrossAndThatOnlyTouch)
{
    struct Case {
        std::string name;
        Ring ring;
        SegmentPair expected; // {-1, -1}: no crossing
    };
    const std::vector<Case> cases = {
        {"square", Square(0, 0, 10), {-1, -1}},
        {"two lobes touching", {{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}, {-1, -1}},
        // Segment k comes into vertex k: into (2, 2) come segments 1 and 4.
        {"figure eight through a vertex", {{0, 0}, {2, 2}, {4, 4}, {4, 0}, {2, 2}, {0, 4}}, {1, 4}},
        {"figure eight, repeated points", {{0, 0}, {0, 0}, {2, 2}, {4, 4}, {4, 0}, {2, 2}, {2, 2}, {0, 4}}, {2, 5}},
        {"three passages, the last crossing the first",
         {{0, 0}, {3, 3}, {6, 0}, {6, 1}, {3, 3}, {6, 6}, {0, 6}, {3, 3}, {3, 0}}, {1, 7}},
        {"keyhole: a bridge run both ways", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}, {3, 5}, {3, 7}, {5, 7}, {5, 3},
                                             {3, 3}, {3, 5}, {0, 5}},
         {-1, -1}},
        {"spike", {{0, 0}, {10, 0}, {10, 5}, {15, 5}, {10, 5}, {10, 10}, {0, 10}}, {-1, -1}},
    };
    for (const Case& c : cases) {
        const std::vector<IntSegment2> s = RingSegments({c.ring});
        const SegmentPair found = FindCrossingAtVertex(s.data(), int32_t(s.size()));
        EXPECT_EQ(found.first >= 0, c.expected.second >= 0) << c.name << ": " << found.first << ", " << found.second;
        if (c.expected.first >= 0) {
            EXPECT_TRUE(found.first == c.expected.first && found.second == c.expected.second)
                << c.name << ": " << found.first << ", " << found.second;
        }
        EXPECT_EQ(found.first >= 0, AnyTwoPassagesCross(c.ring)) << c.name;
    }
}

TEST(FindCrossingSegments, AgreesWithTestingEveryTwoOnRandomRings)
{
    int crossing = 0, vertexCrossing = 0;
    for (uint64_t seed = 0; seed < 20000; ++seed) {
        std::mt19937_64 g(seed);
        const int half = 1 + int(seed % 4);
        const int n = 3 + int(g() % 7);
        Ring r;
        for (int i = 0; i < n; ++i)
            r.push_back({int32_t(g() % uint64_t(2 * half + 1)) - half, int32_t(g() % uint64_t(2 * half + 1)) - half});
        const std::vector<IntSegment2> s = RingSegments({r});
        const SegmentPair found = Find(s);
        const bool meet = AnyTwoMeet(s);
        ASSERT_EQ(found.first >= 0, meet) << "seed " << seed;
        if (meet) {
            ++crossing;
            EXPECT_TRUE(SegmentsIntersectExact(s[size_t(found.first)], s[size_t(found.second)])) << "seed " << seed;
        } else {
            // Rings whose sides do not cross may still cross at a point they pass twice.
            const SegmentPair atVertex = FindCrossingAtVertex(s.data(), int32_t(s.size()));
            const bool cross = AnyTwoPassagesCross(r);
            ASSERT_EQ(atVertex.first >= 0, cross) << "seed " << seed;
            vertexCrossing += cross;
            if (cross) {
                EXPECT_TRUE(s[size_t(atVertex.first)].x2 == s[size_t(atVertex.second)].x2 &&
                            s[size_t(atVertex.first)].y2 == s[size_t(atVertex.second)].y2)
                    << "seed " << seed;
            }
        }
    }
    EXPECT_GT(vertexCrossing, 20);
    // Both answers came often enough to mean something.
    EXPECT_GT(crossing, 2000);
    EXPECT_LT(crossing, 18000);
}

} // namespace
